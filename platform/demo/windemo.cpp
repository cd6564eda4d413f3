// windemo: a small program that shows the window system at work. It opens a frame window with
// two child panels, paints shapes and text through GDI, and follows the mouse with a marker.
// On the SDL back end it runs until closed (or for --seconds N); on the headless back end it
// renders once and exits. --screenshot FILE saves the frame window as a PNG before leaving.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/window.h"
#include "platform/winsys.h"

namespace {

// Last mouse position in client coordinates, set by WM_MOUSEMOVE and read by WM_PAINT. It starts
// outside the client area, so no marker shows until the mouse moves.
POINT g_mouse{-100, -100};

// Draws everything afresh on each WM_PAINT, so other messages only change state and invalidate.
// Closing runs through DestroyWindow to WM_DESTROY, whose quit message ends the loop in main.
LRESULT CALLBACK FrameProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT client;
            GetClientRect(hwnd, &client);
            HBRUSH blue = CreateSolidBrush(RGB(40, 90, 200));
            HBRUSH orange = CreateSolidBrush(RGB(240, 150, 30));
            HPEN pen = CreatePen(PS_SOLID, 3, RGB(20, 20, 20));
            // The original pen and brush are kept because they must be back in the device context
            // before the new ones are deleted; a selected object must not be deleted.
            HGDIOBJ oldPen = SelectObject(dc, pen);
            HGDIOBJ oldBrush = SelectObject(dc, blue);
            Rectangle(dc, 20, 20, 140, 100);
            // The return value is the blue brush, not the original, so it must not overwrite
            // oldBrush.
            SelectObject(dc, orange);
            Ellipse(dc, 160, 20, 280, 100);
            MoveToEx(dc, 20, 120, nullptr);
            LineTo(dc, 280, 180);
            SelectObject(dc, oldBrush);
            SelectObject(dc, oldPen);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(0, 0, 0));
            // The strip follows the client size: at a height of 280 it spans 240 to 270.
            RECT text{20, client.bottom - 40, client.right - 20, client.bottom - 10};
            // DT_VCENTER works only together with DT_SINGLELINE; -1 means the text ends at its
            // null.
            DrawTextA(dc, "Window system demo", -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            RECT marker{g_mouse.x - 4, g_mouse.y - 4, g_mouse.x + 4, g_mouse.y + 4};
            // FillRect leaves out the right and bottom edges, so the marker is 8 by 8 pixels. It
            // still needs the orange brush, hence the deletes come after it.
            FillRect(dc, &marker, orange);
            DeleteObject(blue);
            DeleteObject(orange);
            DeleteObject(pen);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_MOUSEMOVE: {
            // The old square must be worked out before g_mouse changes, or the previous marker
            // would stay on screen. A move from (50, 60) to (70, 60) invalidates x 46 to 54 and x
            // 66 to 74.
            RECT old{g_mouse.x - 4, g_mouse.y - 4, g_mouse.x + 4, g_mouse.y + 4};
            // These macros keep the sign, which a plain LOWORD would lose for positions left of or
            // above the client area.
            g_mouse = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            RECT now{g_mouse.x - 4, g_mouse.y - 4, g_mouse.x + 4, g_mouse.y + 4};
            InvalidateRect(hwnd, &old, TRUE);
            InvalidateRect(hwnd, &now, TRUE);
            return 0;
        }
        // The one timer is set in main for --seconds, so its first tick ends the program.
        case WM_TIMER: DestroyWindow(hwnd); return 0;
        case WM_DESTROY: PostQuitMessage(0); return 0;
        default: return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

// Returns true only when the whole image was written and the file closed without error.
bool SavePng(const char* path, HWND hwnd) {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    if (!kwplat::WinReadWindowPixels(hwnd, px, w, h) || w <= 0 || h <= 0) return false;
    FILE* volatile f = std::fopen(path, "wb");  // volatile: used again after a longjmp
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Reached a second time, with a nonzero setjmp value, when libpng reports an error in a call
    // below. A partly written file stays on disk.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // For example 0x285AC8 gives the bytes 40, 90, 200, the blue of the rectangle.
            uint32_t p = px[static_cast<size_t>(y) * w + x];
            row[x * 3] = static_cast<png_byte>(p >> 16);
            row[x * 3 + 1] = static_cast<png_byte>(p >> 8);
            row[x * 3 + 2] = static_cast<png_byte>(p);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered data may only reach the disk on closing, so a failed close counts as a failed save.
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* screenshot = nullptr;
    int seconds = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--screenshot") && i + 1 < argc) screenshot = argv[++i];
        else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: windemo [--seconds N] [--screenshot FILE.png]\n");
            return 2;
        }
    }
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    // Resizing repaints the whole client area, which the centred text at the bottom depends on.
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = FrameProc;
    // A system colour is passed as its index plus one, so that index 0 differs from a null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<UINT_PTR>(COLOR_WINDOW + 1));
    wc.lpszClassName = "DemoFrame";
    // The copy keeps the size and style; only the procedure, background and name differ.
    WNDCLASSEXA panel = wc;
    panel.lpfnWndProc = DefWindowProcA;
    panel.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<UINT_PTR>(COLOR_HIGHLIGHT + 1));
    panel.lpszClassName = "DemoPanel";
    if (!RegisterClassExA(&wc) || !RegisterClassExA(&panel)) return 1;
    // WS_CLIPCHILDREN keeps the frame's painting off the two panels, which are destroyed along
    // with it.
    HWND frame = CreateWindowExA(0, "DemoFrame", "Window demo", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 60, 60, 480,
                                 320, nullptr, nullptr, nullptr, nullptr);
    if (!frame) return 1;
    CreateWindowExA(WS_EX_CLIENTEDGE, "DemoPanel", "", WS_CHILD | WS_VISIBLE, 310, 20, 140, 60, frame, nullptr,
                    nullptr, nullptr);
    CreateWindowExA(0, "DemoPanel", "", WS_CHILD | WS_VISIBLE | WS_BORDER, 310, 100, 140, 60, frame, nullptr, nullptr,
                    nullptr);
    ShowWindow(frame, SW_SHOW);
    UpdateWindow(frame);

    bool headless = std::strcmp(kwplat::WinBackendName(), "headless") == 0;
    std::printf("windemo: %s back end\n", kwplat::WinBackendName());
    if (headless) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    } else {
        // Timers count in milliseconds: --seconds 5 gives 5000.
        if (seconds > 0) SetTimer(frame, 1, static_cast<UINT>(seconds) * 1000u, nullptr);
        MSG msg;
        // GetMessageA gives 0 for the quit message and -1 for an error; both end the loop.
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            // The screenshot is taken just before the timed end, with everything painted.
            if (msg.message == WM_TIMER && screenshot && IsWindow(frame)) {
                UpdateWindow(frame);
                if (!SavePng(screenshot, frame)) std::fprintf(stderr, "windemo: cannot write %s\n", screenshot);
                // Keeps the check after the loop from saving again.
                screenshot = nullptr;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    if (screenshot && IsWindow(frame) && !SavePng(screenshot, frame)) {
        std::fprintf(stderr, "windemo: cannot write %s\n", screenshot);
        return 1;
    }
    // The timer or the user may already have destroyed the frame.
    if (IsWindow(frame)) DestroyWindow(frame);
    return 0;
}
