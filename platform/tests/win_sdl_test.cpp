// The SDL back end on an X display without a window manager (a virtual one of the test's own):
// the keyboard stays with the active window after a message box closes. SDL gives every window
// it shows the input focus there, and the focus went to none when that window went. Files
// dropped from the desktop, of which SDL tells only the drop, land at the pointer. A blit from
// the screen reads our own windows as they compose it. A click on another top-level window
// activates it and gives it the keyboard. What a worker draws through GetDC reaches the display
// at the next pump. A window resized from outside or by a drag of its corner is laid out at
// its new size. Skipped without Xvfb and xdpyinfo.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/menu.h"
#include "platform/oleidl.h"
#include "platform/shellapi.h"
#include "platform/sync.h"
#include "platform/window.h"
#include "platform/winsys.h"
#include "testing/tools.h"

// SDL's video start connects to the session bus, whose library keeps its buffers until it is
// shut down, which a process that never ends SDL does not do: not a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

namespace {

std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
    }
    return out;
}

void Pump(int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        Sleep(10);
    }
}

// The X window that has the input focus ("None" when none), as the server reports it.
std::string FocusOf(const std::string& display) {
    const std::string line = Shell("xdpyinfo -display " + display + " 2>/dev/null | grep '^focus:'");
    // "focus:  window 0x200008, revert to None", or "focus:  None".
    const size_t at = line.find("window 0x");
    if (at == std::string::npos) return line.find("None") != std::string::npos ? "None" : "";
    return line.substr(at + 7, line.find_first_of(", \n", at + 7) - at - 7);
}

std::string WindowNamed(const std::string& display, const std::string& title) {
    const std::string out = Shell("xwininfo -display " + display + " -name '" + title + "' 2>/dev/null");
    const size_t at = out.find("Window id: ");
    return at == std::string::npos ? "" : out.substr(at + 11, out.find(' ', at + 11) - at - 11);
}

void CALLBACK CloseBox(HWND, UINT, UINT_PTR timer, DWORD) {
    if (HWND box = FindWindowA(nullptr, "Note")) {
        KillTimer(nullptr, timer);
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
}

// A drop target that notes each phase with the files it carries and the point.
class NoteTarget final : public IDropTarget {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL pt, DWORD* effect) override {
        FORMATETC fmt{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM m{};
        std::string files;
        if (data && data->GetData(&fmt, &m) == S_OK) {
            auto drop = static_cast<HDROP>(m.hGlobal);
            char name[1024];
            for (UINT i = 0; i < DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0); ++i)
                if (DragQueryFileA(drop, i, name, sizeof name)) files += std::string(name) + ";";
            ReleaseStgMedium(&m);
        }
        Note("enter " + files, pt);
        *effect = DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL pt, DWORD* effect) override {
        Note("over", pt);
        *effect = DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override {
        notes.push_back("leave");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL pt, DWORD* effect) override {
        Note("drop", pt);
        *effect = DROPEFFECT_COPY;
        return S_OK;
    }
    void Note(const std::string& what, POINTL pt) {
        notes.push_back(what + " " + std::to_string(pt.x) + "," + std::to_string(pt.y));
    }
    std::vector<std::string> notes;
};

// A sizable frame that paints a green square at a fixed place of its client area and notes
// the client sizes its WM_SIZE messages carry.
std::vector<SIZE> g_sizes;
LRESULT CALLBACK SquareFrame(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_SIZE) g_sizes.push_back(SIZE{LOWORD(lParam), HIWORD(lParam)});
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT all{};
        GetClientRect(hwnd, &all);
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        RECT square{40, 40, 60, 60};
        HBRUSH green = CreateSolidBrush(RGB(20, 180, 60));
        FillRect(dc, &square, green);
        DeleteObject(green);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

HWND g_activeDuringMenu = nullptr;
void CALLBACK EndTheMenu(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    g_activeDuringMenu = GetActiveWindow();
    EndMenu();
}

TEST(SdlBackEnd, TheKeyboardReturnsToTheOwnerAfterAMessageBox) {
    if (Shell("command -v Xvfb >/dev/null && command -v xdpyinfo >/dev/null && command -v xwininfo >/dev/null && "
              "echo found")
            .find("found") == std::string::npos)
        GTEST_SKIP() << "needs Xvfb, xdpyinfo and xwininfo";
    const std::string display = kwtest::FreeDisplay(150, 200);
    ASSERT_FALSE(display.empty());
    const pid_t server = fork();
    if (server == 0) {
        execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
        up = Shell("xdpyinfo -display " + display + " >/dev/null 2>&1 && echo up").find("up") != std::string::npos;
        if (!up) usleep(100 * 1000);
    }
    if (up) {
        setenv("DISPLAY", display.c_str(), 1);
        setenv("VANTOREL_BACKEND", "sdl", 1);
        ASSERT_STREQ(kwplat::WinBackendName(), "sdl");
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "SdlFocusFrame";
        RegisterClassA(&wc);
        HWND frame = CreateWindowExA(0, "SdlFocusFrame", "Focus Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 500,
                                     400, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(frame, nullptr);
        SetActiveWindow(frame);
        Pump(500);
        const std::string native = WindowNamed(display, "Focus Frame");
        ASSERT_FALSE(native.empty());
        EXPECT_EQ(FocusOf(display), native);
        SetTimer(nullptr, 0, 300, CloseBox);
        EXPECT_EQ(MessageBoxA(frame, "Closed by the test.", "Note", MB_OK), IDOK);
        Pump(500);
        EXPECT_EQ(GetActiveWindow(), frame);
        EXPECT_EQ(FocusOf(display), native);

        // A pop-up menu does not take the activation from its frame (its title stays active),
        // and the keyboard is the frame's again when it closes.
        HMENU menu = CreatePopupMenu();
        AppendMenuA(menu, MF_STRING, 100, "Item");
        g_activeDuringMenu = nullptr;
        SetTimer(nullptr, 0, 400, EndTheMenu);
        TrackPopupMenu(menu, TPM_RETURNCMD, 100, 100, 0, frame, nullptr);
        DestroyMenu(menu);
        EXPECT_EQ(g_activeDuringMenu, frame);
        Pump(300);
        EXPECT_EQ(FocusOf(display), native);

        // A file dropped from the desktop: the whole drag is played at the pointer, over the
        // window there.
        NoteTarget target;
        ASSERT_EQ(RegisterDragDrop(frame, &target), S_OK);
        SetCursorPos(260, 210);
        Pump(300);
        SDL_Event e{};
        e.type = SDL_DROPBEGIN;
        SDL_PushEvent(&e);
        e = SDL_Event{};
        e.type = SDL_DROPFILE;
        e.drop.file = SDL_strdup("/tmp/loops/Kick Loop 01.wav");
        SDL_PushEvent(&e);
        e = SDL_Event{};
        e.type = SDL_DROPCOMPLETE;
        SDL_PushEvent(&e);
        Pump(300);
        POINT cursor{};
        GetCursorPos(&cursor);
        EXPECT_EQ(cursor.x, 260);
        EXPECT_EQ(cursor.y, 210);
        EXPECT_EQ(target.notes, (std::vector<std::string>{"enter /tmp/loops/Kick Loop 01.wav; 260,210", "over 260,210",
                                                     "drop 260,210"}));
        RevokeDragDrop(frame);

        // The display's other programs cannot be read here: the screen DC, read as a blit
        // source, is our own windows as they compose it, which is what an eyedropper samples.
        WNDCLASSA sw{};
        sw.lpfnWndProc = DefWindowProcA;
        sw.lpszClassName = "SdlSwatch";
        sw.hbrBackground = CreateSolidBrush(RGB(10, 200, 30));
        RegisterClassA(&sw);
        HWND swatch = CreateWindowExA(WS_EX_TOPMOST, "SdlSwatch", "Swatch", WS_POPUP | WS_VISIBLE, 600, 500, 40, 30,
                                      frame, nullptr, nullptr, nullptr);
        Pump(300);
        HDC screen = GetDC(nullptr);
        HDC mem = CreateCompatibleDC(screen);
        HBITMAP bm = CreateCompatibleBitmap(screen, 4, 4);
        HGDIOBJ old = SelectObject(mem, bm);
        EXPECT_TRUE(BitBlt(mem, 0, 0, 4, 4, screen, 610, 510, SRCCOPY));
        EXPECT_EQ(GetPixel(mem, 1, 1), RGB(10, 200, 30));
        BitBlt(mem, 0, 0, 4, 4, screen, 260, 210, SRCCOPY);
        EXPECT_NE(GetPixel(mem, 1, 1), RGB(10, 200, 30)) << "the frame there";
        SelectObject(mem, old);
        DeleteObject(bm);
        DeleteDC(mem);
        ReleaseDC(nullptr, screen);
        DestroyWindow(swatch);

        // A worker draws into the frame through GetDC while this thread pumps (and the frame
        // paints): what it drew is on the display after the next pump, as X reads it back.
        if (Shell("command -v import >/dev/null && echo found").find("found") != std::string::npos) {
            std::atomic<bool> workerDone{false};
            std::thread worker([&] {
                for (int k = 0; k < 40; ++k) {
                    HDC dc = GetDC(frame);
                    RECT r{0, 0, 60, 40};
                    HBRUSH b = CreateSolidBrush(k == 39 ? RGB(20, 180, 60) : RGB(k * 6, 0, 0));
                    FillRect(dc, &r, b);
                    DeleteObject(b);
                    ReleaseDC(frame, dc);
                    Sleep(2);
                }
                workerDone = true;
            });
            while (!workerDone) {
                InvalidateRect(frame, nullptr, FALSE);
                Pump(10);
            }
            worker.join();
            Pump(50);
            POINT spot{30, 20};
            ClientToScreen(frame, &spot);
            const std::string pixel = Shell("import -display " + display + " -window root -crop 1x1+" +
                                            std::to_string(spot.x) + "+" + std::to_string(spot.y) +
                                            " txt:- 2>/dev/null");
            EXPECT_NE(pixel.find("srgb(20,180,60)"), std::string::npos) << pixel;
        }

        // Another top-level window clicked through the display takes the activation, the
        // keyboard focus and the X input focus, as a window manager would give them; a click
        // back on the frame gives them back.
        if (Shell("command -v xdotool >/dev/null && echo found").find("found") != std::string::npos) {
            HWND other = CreateWindowExA(0, "SdlFocusFrame", "Other Window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 620, 100,
                                         300, 200, nullptr, nullptr, nullptr, nullptr);
            ASSERT_NE(other, nullptr);
            SetActiveWindow(frame);
            Pump(400);
            const std::string otherNative = WindowNamed(display, "Other Window");
            ASSERT_FALSE(otherNative.empty());
            ASSERT_EQ(GetActiveWindow(), frame);
            auto click = [&](int x, int y) {
                Shell("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) +
                      " click 1 2>/dev/null; echo");
                Pump(400);
            };
            RECT r{};
            GetClientRect(other, &r);
            POINT inside{r.right / 2, r.bottom / 2};
            ClientToScreen(other, &inside);
            click(inside.x, inside.y);
            EXPECT_EQ(GetActiveWindow(), other);
            EXPECT_EQ(GetFocus(), other);
            EXPECT_EQ(FocusOf(display), otherNative);
            GetClientRect(frame, &r);
            POINT back{r.right / 2, r.bottom / 2};
            ClientToScreen(frame, &back);
            click(back.x, back.y);
            EXPECT_EQ(GetActiveWindow(), frame);
            EXPECT_EQ(GetFocus(), frame);
            EXPECT_EQ(FocusOf(display), native);
            DestroyWindow(other);
        }

        // The desktop resizes a window (as a window manager does, here xdotool): the window is
        // laid out at its new size and draws its picture unscaled, as X shows it. A drag of
        // its bottom-right corner resizes it too.
        if (Shell("command -v xdotool >/dev/null && command -v import >/dev/null && echo found").find("found") !=
            std::string::npos) {
            WNDCLASSA sq{};
            sq.lpfnWndProc = SquareFrame;
            sq.lpszClassName = "SdlSquareFrame";
            RegisterClassA(&sq);
            HWND sized = CreateWindowExA(0, "SdlSquareFrame", "Sized Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 30, 40,
                                         640, 480, nullptr, nullptr, nullptr, nullptr);
            ASSERT_NE(sized, nullptr);
            SetActiveWindow(sized);
            // Maximized first, as the program's frame starts: sized from outside it becomes a
            // normal window of that size, whose corner can be dragged.
            ShowWindow(sized, SW_MAXIMIZE);
            Pump(400);
            ASSERT_TRUE(IsZoomed(sized));
            const std::string sizedNative = WindowNamed(display, "Sized Frame");
            ASSERT_FALSE(sizedNative.empty());
            auto pixelAt = [&](POINT client) {
                ClientToScreen(sized, &client);
                return Shell("import -display " + display + " -window root -crop 1x1+" + std::to_string(client.x) +
                             "+" + std::to_string(client.y) + " txt:- 2>/dev/null");
            };
            struct Case {
                const char* how;
                int width, height;  // the window's size afterwards
            };
            for (const Case& c : {Case{"xdotool windowsize", 480, 310}, Case{"xdotool windowsize", 700, 520},
                                  Case{"corner drag", 600, 440}}) {
                SCOPED_TRACE(std::string(c.how) + " to " + std::to_string(c.width) + "x" + std::to_string(c.height));
                g_sizes.clear();
                RECT before{};
                GetWindowRect(sized, &before);
                if (std::string(c.how) == "corner drag") {
                    const int x = before.right - 2, y = before.bottom - 2;
                    const int dx = c.width - (before.right - before.left), dy = c.height - (before.bottom - before.top);
                    // The press starts the frame's sizing loop on this thread: the pointer is
                    // moved from another while this one pumps.
                    std::atomic<bool> dragged{false};
                    std::thread hand([&] {
                        Shell("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) +
                              " mousedown 1");
                        usleep(200 * 1000);
                        for (int step = 1; step <= 4; ++step) {
                            Shell("xdotool mousemove --sync " + std::to_string(x + dx * step / 4) + " " +
                                  std::to_string(y + dy * step / 4));
                            usleep(150 * 1000);
                        }
                        Shell("xdotool mouseup 1");
                        dragged = true;
                    });
                    while (!dragged) Pump(20);
                    hand.join();
                } else {
                    Shell("xdotool windowsize " + sizedNative + " " + std::to_string(c.width) + " " +
                          std::to_string(c.height));
                }
                Pump(600);
                RECT after{};
                GetWindowRect(sized, &after);
                EXPECT_EQ(after.right - after.left, c.width);
                EXPECT_EQ(after.bottom - after.top, c.height);
                EXPECT_EQ(after.left, before.left) << "the top-left corner stays";
                EXPECT_EQ(after.top, before.top);
                EXPECT_FALSE(IsZoomed(sized));
                RECT client{};
                GetClientRect(sized, &client);
                ASSERT_FALSE(g_sizes.empty()) << "no WM_SIZE";
                EXPECT_EQ(g_sizes.back().cx, client.right);
                EXPECT_EQ(g_sizes.back().cy, client.bottom);
                EXPECT_LT(client.right, c.width);
                EXPECT_GT(client.right, c.width - 20) << "the client area follows the window";
                // The square where it was drawn, its edges sharp: a scaled picture moves it.
                EXPECT_NE(pixelAt(POINT{41, 41}).find("srgb(20,180,60)"), std::string::npos);
                EXPECT_NE(pixelAt(POINT{58, 58}).find("srgb(20,180,60)"), std::string::npos);
                EXPECT_NE(pixelAt(POINT{61, 61}).find("#FFFFFF"), std::string::npos);
                EXPECT_NE(pixelAt(POINT{38, 38}).find("#FFFFFF"), std::string::npos);
            }
            DestroyWindow(sized);
        }
        DestroyWindow(frame);
        Pump(100);
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    ASSERT_TRUE(up) << "Xvfb did not start on " << display;
}

}  // namespace
