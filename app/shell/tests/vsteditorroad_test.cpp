// The instrument's own editor in the soft synth pane, on a virtual X display with the SDL back
// end, as a user sees the program: the test instrument chosen for the tune's synth bus, the pane
// opened on the bus shows the program row, the line and below it the instrument's editor (a
// coloured area with the program's name, which the instrument draws through Xlib). This file is
// a program of its own whose display is up before the program's start-up makes its first
// window. Skipped without Xvfb, xdpyinfo and ImageMagick's import.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/shell/tests/e2erig.h"
#include "app/shell/tests/vstroadrig.h"
#include "platform/winsys.h"
#include "testing/tools.h"

// SDL's start under X leaves the session bus library's buffers; the built-in synth's first bus
// leaves the layer's DLS reader's (as in the synth road's program).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:ipatch_dls2_info_get_property\nleak:libglib-2.0.so\nleak:libdb-5.3.so\n";
}

namespace vsteditorroad {
namespace {

using namespace vstroad;

e2etest::Display* g_display = nullptr;

// Registered before the program's environment (this file comes first in the program).
[[maybe_unused]] ::testing::Environment* const kDisplayEnvironment = ::testing::AddGlobalTestEnvironment(
    new e2etest::DisplayEnvironment(&g_display, {"Xvfb", "xdpyinfo", "import"}));

class VstEditorRoad : public VstRoad {
protected:
    void SetUp() override {
        if (!g_display) GTEST_SKIP() << "no virtual display (Xvfb, xdpyinfo and import are needed)";
        if (std::string(kwplat::WinBackendName()) != "sdl") GTEST_SKIP() << "the back end was chosen before";
        VstRoad::SetUp();
    }
};

TEST_F(VstEditorRoad, ThePaneShowsTheInstrumentsEditorBelowTheProgramRow) {
    std::vector<std::string> names, paths;
    ShowPage("sine.so", &names, &paths);
    DropTune();
    ChooseForTheBus("Test Sine", "vsti_chooser_x11.png");
    IKWMixerIn* bus = FirstSynthBus();
    ASSERT_NE(bus, nullptr);
    ASSERT_EQ(SynthProps_ShowPane(p, frame_, bus, FALSE), 1);
    bus->Release();
    ASSERT_TRUE(shelltest::PumpUntil([] {
        SynthPropsState pane{};
        return SynthProps_GetState(&pane) && pane.page && pane.siteVisible;
    }));
    SynthPropsState pane{};
    ASSERT_TRUE(SynthProps_GetState(&pane));
    HWND host = FindControl(pane.pageSite, 1238), line = FindControl(pane.pageSite, 1239);
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(IsWindowVisible(host)) << "the editor's host window shows";
    RECT hostRect{}, lineRect{};
    GetWindowRect(host, &hostRect);
    GetWindowRect(line, &lineRect);
    EXPECT_GE(hostRect.top, lineRect.bottom);
    EXPECT_EQ(hostRect.right - hostRect.left, 320);
    // The page took the editor's size: the row, the line and the editor's 200 pixels.
    EXPECT_GE(pane.pageSize.cy, 200 + 14);
    for (int i = 0; i < 20; ++i) {
        kwtest::PumpMessages();
        Sleep(20);
    }
    EXPECT_TRUE(g_display->Screenshot(kwtest::ScreenshotDir("shell") + "/vsti_pane_editor_x11.png"));
    SynthProps_ShowPane(p, frame_, nullptr, TRUE);
}

}  // namespace
}  // namespace vsteditorroad
