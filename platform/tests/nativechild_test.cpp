// Native child windows on an X display of the test's own with the SDL back end: a child made
// for a window inside a dialog covers that window's client rectangle, follows its move, its
// size and its hiding, is cut by its parent, and goes with NativeChild_Destroy. Skipped without
// Xvfb, xdpyinfo and xwininfo.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/nativechild.h"
#include "platform/sync.h"
#include "platform/window.h"
#include "platform/winsys.h"
#include "testing/tools.h"

// (The session bus library's buffers that SDL's start leaves are suppressed for the whole
// program by the SDL back end's test.)

namespace nativechildtest {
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

// What the X server says of a window: "x,y wxh mapped|unmapped", or "" when it has none.
std::string XState(const std::string& display, void* id) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(id)));
    const std::string out = Shell("xwininfo -display " + display + " -id " + hex + " 2>/dev/null");
    auto field = [&out](const char* name) {
        const size_t at = out.find(name);
        return at == std::string::npos ? std::string("?")
                                       : std::to_string(std::atoi(out.c_str() + at + std::string(name).size()));
    };
    if (out.find("Window id:") == std::string::npos) return "";
    return field("Relative upper-left X:") + "," + field("Relative upper-left Y:") + " " + field("Width:") + "x" +
           field("Height:") + (out.find("IsUnMapped") != std::string::npos ? " unmapped" : " mapped");
}

TEST(NativeChild, FollowsItsWindowInADialogAndGoesWithIt) {
    if (Shell("command -v Xvfb >/dev/null && command -v xdpyinfo >/dev/null && command -v xwininfo >/dev/null && "
              "echo found")
            .find("found") == std::string::npos)
        GTEST_SKIP() << "needs Xvfb, xdpyinfo and xwininfo";
    const std::string display = kwtest::FreeDisplay(120, 150);
    ASSERT_FALSE(display.empty());
    const pid_t server = fork();
    if (server == 0) {
        execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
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
        if (std::string(kwplat::WinBackendName()) != "sdl") {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
            GTEST_SKIP() << "the back end was chosen before the display was up";
        }
        HWND dialog = CreateWindowExA(0, "STATIC", "Native Dialog", WS_POPUP | WS_VISIBLE, 60, 40, 500, 400, nullptr,
                                      nullptr, nullptr, nullptr);
        HWND panel = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 20, 30, 300, 200, dialog, nullptr, nullptr,
                                     nullptr);
        HWND area =
            CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 10, 10, 120, 80, panel, nullptr, nullptr, nullptr);
        Pump(300);
        NativeChild* child = NativeChild_Create(area);
        ASSERT_NE(child, nullptr);
        void* id = NativeChild_Handle(child);
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(XState(display, id), "30,40 120x80 mapped");

        // Moved and resized inside its parent; then partly outside it, where the parent cuts it.
        SetWindowPos(area, nullptr, 50, 60, 200, 100, SWP_NOZORDER);
        NativeChild_Update(child);
        EXPECT_EQ(XState(display, id), "70,90 200x100 mapped");
        SetWindowPos(area, nullptr, 250, 150, 200, 100, SWP_NOZORDER);
        NativeChild_Update(child);
        EXPECT_EQ(XState(display, id), "270,180 50x50 mapped");
        RECT placed{};
        BOOL shown = FALSE;
        ASSERT_TRUE(NativeChild_GetPlacement(child, &placed, &shown));
        EXPECT_TRUE(shown);
        EXPECT_EQ(placed.right - placed.left, 50);

        // Hidden with its parent, shown again with it.
        ShowWindow(panel, SW_HIDE);
        NativeChild_Update(child);
        const std::string hidden = XState(display, id);
        EXPECT_EQ(hidden.substr(hidden.find(' ') == std::string::npos ? 0 : hidden.rfind(' ')), " unmapped") << hidden;
        ShowWindow(panel, SW_SHOW);
        NativeChild_Update(child);
        EXPECT_EQ(XState(display, id), "270,180 50x50 mapped");

        NativeChild_Destroy(child);
        EXPECT_EQ(XState(display, id), "");
        DestroyWindow(dialog);
        Pump(100);
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    ASSERT_TRUE(up) << "Xvfb did not start on " << display;
}

}  // namespace
}  // namespace nativechildtest
