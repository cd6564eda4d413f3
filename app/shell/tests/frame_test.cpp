// Tests of the running shell on the headless screen: start-up to the frame with its culled
// menu, track view and status bar (and a screenshot of it), Exit with its protocol and the
// NOWINDOW switch, the order of the UI change broadcast and its merging while suspended,
// a modal job on the worker (progress, overlay, cancel, "Complete:"), nested modal loops
// with a re-entrant close, the late job at shutdown, the hand-off from a second start and
// the start-up failures.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <functional>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/project/media/bgops.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/shell/frame.h"
#include "app/shell/instance.h"
#include "app/shell/shell.h"
#include "app/shell/standins.h"
#include "app/shell/statusbar.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/msgbox.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/menu.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

struct Boxes {
    std::vector<std::string> texts;
    std::function<void()> onBox;
};

int AnswerBox(void* data, HWND, const char* text, const char*, unsigned flags) {
    auto* boxes = static_cast<Boxes*>(data);
    boxes->texts.emplace_back(text);
    if (boxes->onBox) boxes->onBox();
    return KwMsgBox_UnattendedAnswer(flags);  // the default button
}

// Pumps the thread's messages until `done` or about five seconds.
template <class F>
bool PumpUntil(F done) {
    for (int i = 0; i < 500; ++i) {
        kwtest::PumpMessages();
        App_FlushUiChanges();
        if (done()) return true;
        Sleep(10);
    }
    return false;
}

class Shell : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings of their own: what one test stores at exit another must not see.
        setenv("VANTOREL_REGISTRY_DIR", kwtest::MakeTempDir("registry").c_str(), 1);
    }
    void Start(std::vector<std::string> args) {
        App_SetMsgBoxHook(AnswerBox, &boxes_);
        App_SetArguments(args);
        frame_ = App_Init(GetModuleHandleA(nullptr), SW_SHOWNORMAL);
        ASSERT_NE(frame_, nullptr) << (boxes_.texts.empty() ? "" : boxes_.texts[0]);
        ASSERT_TRUE(PumpUntil([] { return (g_app.flags & kAppFrameStarted) != 0; }));
    }
    // Closes through the frame's own protocol and runs the loop to its end and the shutdown.
    int Close() {
        PostMessageA(frame_, WM_COMMAND, kCmdIdExit, 0);
        const int code = App_RunMessageLoop();
        App_Shutdown(GetModuleHandleA(nullptr), code);
        frame_ = nullptr;
        return code;
    }
    void TearDown() override {
        if (frame_) {
            DestroyWindow(frame_);
            App_Shutdown(GetModuleHandleA(nullptr), 0);
        }
        StandIns_SetOpen(0);
        StandIns_Trace().clear();
        App_SetMsgBoxHook(nullptr, nullptr);
    }
    Boxes boxes_;
    HWND frame_ = nullptr;
};

TEST_F(Shell, StartsToTheFrameWithCulledMenuAndStatusBarAndExitsCleanly) {
    Start({"trel40", "/NOLOGO"});
    EXPECT_TRUE(IsWindowVisible(frame_));
    EXPECT_TRUE(IsZoomed(frame_));  // no stored placement: maximised
    HMENU menu = GetMenu(frame_);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(GetMenuItemCount(menu), 7);
    int culled = 0;
    const UINT* ids = Frame_CulledCommands(&culled);
    for (int i = 0; i < culled; ++i)
        EXPECT_EQ(GetMenuState(menu, ids[i], MF_BYCOMMAND), static_cast<UINT>(-1)) << ids[i];
    EXPECT_NE(GetMenuState(menu, kCmdIdExit, MF_BYCOMMAND), static_cast<UINT>(-1));
    EXPECT_NE(GetMenuState(menu, kCmdIdAbout, MF_BYCOMMAND), static_cast<UINT>(-1));
    ASSERT_NE(g_app.context, nullptr);
    EXPECT_NE(g_app.context->statusBar, nullptr);
    EXPECT_NE(g_app.context->trackViewWindow, nullptr);
    EXPECT_NE(std::string(StatusBar_GetMemoryText()).find(" MB"), std::string::npos);
    // Menu help reaches the status bar.
    SendMessageA(frame_, WM_MENUSELECT, MAKEWPARAM(kCmdIdExit, 0), reinterpret_cast<LPARAM>(menu));
    EXPECT_STREQ(StatusBar_GetText(), "Quits TREL.");
    char label[32] = "";
    GetMenuStringA(menu, 0, label, sizeof label, MF_BYPOSITION);
    EXPECT_STREQ(label, "&File");
    for (int i = 0; i < 30; ++i, Sleep(10)) kwtest::PumpMessages();  // the frame's paint and timers pass
    EXPECT_TRUE(kwtest::SaveWindowPng(frame_, "/tmp/trel40_frame_headless.png"));

    EXPECT_EQ(Close(), 0);
    EXPECT_TRUE(boxes_.texts.empty()) << boxes_.texts[0];
    // The window placement and the preferences were stored at exit.
    HKWMETRIC settings = nullptr;
    ASSERT_EQ(KwMetric_Open(&settings, "TREL", kAppVersion, nullptr), S_OK);
    EXPECT_EQ(KwDoesMetricExist(settings, kSetFramePlacement, 3), S_OK);
    EXPECT_EQ(KwGetMetricEx(settings, kSetMinSplashMs, -1, 100000, -1), 1500);
    KwMetric_Close(settings);
}

TEST_F(Shell, NoWindowSavesNothingAtExitAndAsksNothing) {
    Start({"trel40", "/NOLOGO", "/NOWINDOW"});
    EXPECT_TRUE(g_app.flags & kAppNoWindow);
    EXPECT_EQ(Close(), 0);
    EXPECT_TRUE(boxes_.texts.empty());
    HKWMETRIC settings = nullptr;
    ASSERT_EQ(KwMetric_Open(&settings, "TREL", kAppVersion, nullptr), S_OK);
    EXPECT_NE(KwDoesMetricExist(settings, kSetFramePlacement, 3), S_OK);
    EXPECT_EQ(KwGetMetricEx(settings, kSetMinSplashMs, -1, 100000, -1), -1);
    KwMetric_Close(settings);
}

TEST_F(Shell, BroadcastReachesTheViewsInTheirFixedOrderAndMergesWhileSuspended) {
    Start({"trel40", "/NOLOGO"});
    StandIns_SetOpen(0xFFFFFFFF);
    StandIns_Trace().clear();
    App_SetUiChanged(kUiToolbar | kUiTempo | kUiVideoDevices);
    UiDirtyFlags.project |= kProjTracksRemoved | kProjMixerConfig | kProjPannerTarget;
    App_FlushUiChanges();
    const std::vector<std::string> order = {
        "Cmd_OnTracksRemoved",  "MixerWnd_OnUiChange",     "TrackView_OnUiChange",    "VideoDrv_CheckDevices",
        "Chopper_OnUiChange",   "TrackProps_OnUiChange",   "EventProps_OnUiChange",   "SynthProps_OnUiChange",
        "VideoPreview_OnUiChanges", "Panner_OnMixerChange", "Panner_RevalidateTarget", "Panner_OnUiChange",
        "Toolbar_UpdateButtonStates", "TimeDisp_Reformat", "FxChain_OnUiChange",      "BeatMapper_OnUiChange"};
    EXPECT_EQ(StandIns_Trace(), order);

    // Suspended: held back and merged; resumed: one delivery with both changes.
    StandIns_SetOpen(1u << 3);  // only the mixer is open
    StandIns_Trace().clear();
    Frame_SuspendUi(g_app.context, TRUE);
    ASSERT_TRUE(Frame_IsSuspended());
    App_SetUiChanged(kUiToolbar);
    App_FlushUiChanges();
    App_SetUiChanged(kUiTempo);
    App_FlushUiChanges();
    EXPECT_TRUE(StandIns_Trace().empty());
    EXPECT_EQ(g_app.context->accumulatedA, kUiToolbar | kUiTempo);
    Frame_ResumeUi(g_app.context);
    App_SetUiChanged(0x8000);
    App_FlushUiChanges();
    EXPECT_EQ(StandIns_Trace(),
              (std::vector<std::string>{"MixerWnd_OnUiChange", "TrackView_OnUiChange", "FxChain_OnUiChange",
                                        "BeatMapper_OnUiChange"}));
    EXPECT_EQ(g_app.context->accumulatedA, 0u);

    // A forced delivery goes through while suspended.
    StandIns_Trace().clear();
    Frame_SuspendUi(g_app.context, TRUE);
    App_SetUiChanged(kUiToolbar);
    App_FlushUiChangesNow();
    EXPECT_FALSE(StandIns_Trace().empty());
    Frame_ResumeUi(g_app.context);
    Close();
}

struct DemoJob : BackgroundJob {
    std::atomic<int>* steps;
};

HRESULT DemoWork(BackgroundJob* base, LONG phase) {
    if (phase != 0) return base->result;
    auto* job = static_cast<DemoJob*>(base);
    for (int i = 0; i < 100000; ++i) {
        if (BgOps_IsCancelRequested()) return KWBGJOB_E_CANCELLED;
        BgOps_SetProgress(base, (i / 10) % 100);
        ++*job->steps;
        Sleep(1);
        if (!(base->flags.load() & KWBGJOB_MODAL) && i >= 5) break;  // the quick one
    }
    return S_OK;
}

void DemoText(BackgroundJob*, char* buffer, int size) {
    lstrcpynA(buffer, "Demo job", size);
}

DemoJob* QueueDemo(std::atomic<int>* steps, DWORD flags) {
    auto* job = BgOps_AllocJobOf<DemoJob>();
    job->steps = steps;
    job->work = DemoWork;
    job->text = DemoText;
    job->flags.fetch_or(flags);
    EXPECT_EQ(BgOps_QueueJob(job), S_OK);
    return job;
}

TEST_F(Shell, ModalJobShowsProgressSwallowsInputCancelsAndCompletes) {
    Start({"trel40", "/NOLOGO"});
    std::atomic<int> steps{0};
    QueueDemo(&steps, KWBGJOB_MODAL);
    ASSERT_TRUE(Frame_IsSuspended());  // at once, when queued
    ASSERT_TRUE(PumpUntil([&] { return steps.load() > 3 && StatusBar_IsJobMode(); }))
        << steps.load() << StatusBar_IsJobMode() << BgOps_IsBusy() << Frame_IsSuspended();
    EXPECT_STREQ(StatusBar_GetText(), "Demo job");
    // The overlay is what lies under the mouse over the track view: clicks go nowhere.
    RECT tv;
    GetWindowRect(g_app.context->trackViewWindow, &tv);
    POINT inside = {(tv.left + tv.right) / 2, (tv.top + tv.bottom) / 2};
    EXPECT_EQ(WindowFromPoint(inside), g_app.context->overlay);
    kwplat::WinInjectMouseButton(0, true, inside.x, inside.y, GetTickCount());
    kwplat::WinInjectMouseButton(0, false, inside.x, inside.y, GetTickCount());
    kwtest::PumpMessages();
    EXPECT_NE(GetFocus(), g_app.context->trackViewWindow);
    // The status bar's Cancel button.
    SendMessageA(g_app.context->statusBar, WM_COMMAND, IDCANCEL, 0);
    EXPECT_TRUE(BgOps_IsCancelRequested());
    const bool idle = PumpUntil([] { return !BgOps_IsBusy() && !StatusBar_IsJobMode(); });
    if (!idle) BgOps_CancelAll();
    ASSERT_TRUE(idle) << steps.load() << StatusBar_IsJobMode() << BgOps_IsBusy() << Frame_IsSuspended();
    EXPECT_FALSE(Frame_IsSuspended());
    EXPECT_EQ(std::string(StatusBar_GetText()).rfind("Cancelled: ", 0), 0u) << StatusBar_GetText();

    QueueDemo(&steps, 0);
    QueueDemo(&steps, 0);
    ASSERT_TRUE(PumpUntil([] { return !BgOps_IsBusy() && !StatusBar_IsJobMode(); }));
    EXPECT_EQ(std::string(StatusBar_GetText()).rfind("Complete: ", 0), 0u) << StatusBar_GetText();
    Close();
}

HRESULT WaitForCancel(BackgroundJob*, LONG phase) {
    while (phase == 0 && !BgOps_IsCancelRequested()) Sleep(1);
    return phase == 0 ? KWBGJOB_E_CANCELLED : S_OK;
}

struct Popup {
    HWND frame;
    LONG_PTR nested;
};
constexpr UINT kRunInside = WM_USER + 1;

LRESULT CALLBACK PopupProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRunInside) {
        auto* p = reinterpret_cast<Popup*>(lParam);
        HWND other = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
        p->nested = App_RunModalLoop(other, FALSE, FALSE, nullptr, nullptr, nullptr);
        DestroyWindow(other);
        SendMessageA(p->frame, WM_CLOSE, 0, 0);
        App_EndModalLoop(window, 42);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST_F(Shell, NestedModalLoopsAndReentrantCloseAreSafe) {
    Start({"trel40", "/NOLOGO"});
    WNDCLASSA wc{};
    wc.lpfnWndProc = PopupProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "ShellTestPopup";
    RegisterClassA(&wc);
    HWND popup = CreateWindowExA(0, "ShellTestPopup", "", WS_POPUP, 10, 10, 50, 50, frame_, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    // A job runs, so closing asks first; a second close arrives while that question is up.
    auto* job = BgOps_AllocJob(sizeof(BackgroundJob));
    job->work = WaitForCancel;
    ASSERT_EQ(BgOps_QueueJob(job), S_OK);
    boxes_.onBox = [&] {
        boxes_.onBox = nullptr;
        SendMessageA(frame_, WM_CLOSE, 0, 0);
    };
    Popup inside{frame_, 0};
    PostMessageA(popup, kRunInside, 0, reinterpret_cast<LPARAM>(&inside));
    EXPECT_EQ(App_RunModalLoop(popup, FALSE, FALSE, nullptr, nullptr, nullptr), 42);
    EXPECT_EQ(inside.nested, -1);  // a second modal loop is refused
    EXPECT_TRUE(IsWindow(frame_));  // both closes were declined (the default answer is No)
    EXPECT_EQ(boxes_.texts.size(), 2u);
    EXPECT_FALSE(App_IsModalLoopRunning());
    EXPECT_TRUE(IsWindowEnabled(frame_));
    BgOps_CancelAll();
    ASSERT_TRUE(PumpUntil([] { return !BgOps_IsBusy(); }));
    Close();
}

struct LateJob : BackgroundJob {
    tKWPROJECT* project;
    std::atomic<bool>* started;
};

HRESULT LateWork(BackgroundJob* base, LONG phase) {
    auto* job = static_cast<LateJob*>(base);
    if (phase != 0) return base->result;
    job->started->store(true);
    while (!BgOps_IsCancelRequested()) Sleep(1);
    Sleep(20);  // a job that finishes its step after the cancel, as an autosave would
    return job->project->lengthTime >= 0 ? S_OK : E_FAIL;  // reads the project
}

// Shutdown drains and stops the worker before the project is destroyed: the late job's read
// of the project is still valid (the address sanitizer reports a read of freed memory).
TEST_F(Shell, ShutdownStopsTheWorkerBeforeTheProjectGoes) {
    Start({"trel40", "/NOLOGO"});
    std::atomic<bool> started{false};
    auto* job = BgOps_AllocJobOf<LateJob>();
    job->work = LateWork;
    job->project = g_app.project;
    job->started = &started;
    ASSERT_EQ(BgOps_QueueJob(job), S_OK);
    while (!started.load()) Sleep(1);
    DestroyWindow(frame_);
    frame_ = nullptr;
    App_Shutdown(GetModuleHandleA(nullptr), 0);
    EXPECT_EQ(g_app.project, nullptr);
}

TEST_F(Shell, ASecondStartHandsItsFilesToTheRunningOne) {
    ASSERT_EQ(App_HandOffToRunningInstance({"trel40", "/NOLOGO"}), 0);  // the first start takes the lock
    EXPECT_FALSE(App_IsAnotherInstanceRunning());
    Start({"trel40", "/NOLOGO"});
    StandIns_OpenedFiles().clear();
    // Another process's start: it finds the lock taken and hands its arguments over.
    std::atomic<int> handed{-1};
    std::thread second([&] {
        const pid_t pid = fork();
        // The child's own start: it does not share this process's hold of the lock.
        if (pid == 0) App_ReleaseInstanceLock();
        if (pid == 0) _exit(App_HandOffToRunningInstance({"trel40", "/tmp/from-second.wav"}) == 1 ? 0 : 1);
        int status = 0;
        waitpid(pid, &status, 0);
        handed = WIFEXITED(status) ? WEXITSTATUS(status) : 2;
    });
    ASSERT_TRUE(PumpUntil([&] { return handed.load() >= 0; }));
    second.join();
    EXPECT_EQ(handed.load(), 0);
    EXPECT_EQ(StandIns_OpenedFiles(), (std::vector<std::string>{"/tmp/from-second.wav"}));
    Close();
}

TEST(ShellStartup, MissingLanguageModuleGivesTheStartupMessage) {
    Boxes boxes;
    App_SetMsgBoxHook(AnswerBox, &boxes);
    App_SetArguments({"trel40", "/NOLOGO"});
    // A module that carries none of the program's texts and menus.
    HMODULE platform = GetModuleHandleA("libplatform.so");
    ASSERT_NE(platform, nullptr);
    EXPECT_EQ(App_Init(platform, SW_SHOWNORMAL), nullptr);
    App_Shutdown(platform, 0);
    App_SetMsgBoxHook(nullptr, nullptr);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("An error occurred starting TREL."), std::string::npos) << boxes.texts[0];
    EXPECT_NE(boxes.texts[0].find("necessary resource is missing"), std::string::npos) << boxes.texts[0];
}

TEST(ShellStartup, UnwritableSettingsFolderGivesTheStartupMessage) {
    const std::string dir = kwtest::MakeTempDir("settings");
    const std::string blocker = dir + "/file";
    FILE* f = std::fopen(blocker.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    const char* old = std::getenv("VANTOREL_REGISTRY_DIR");
    const std::string saved = old ? old : "";
    setenv("VANTOREL_REGISTRY_DIR", (blocker + "/registry").c_str(), 1);  // below a file: never made
    Boxes boxes;
    App_SetMsgBoxHook(AnswerBox, &boxes);
    App_SetArguments({"trel40", "/NOLOGO"});
    EXPECT_EQ(App_Init(GetModuleHandleA(nullptr), SW_SHOWNORMAL), nullptr);
    App_Shutdown(GetModuleHandleA(nullptr), 0);
    App_SetMsgBoxHook(nullptr, nullptr);
    setenv("VANTOREL_REGISTRY_DIR", saved.c_str(), 1);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("An error occurred starting TREL."), std::string::npos) << boxes.texts[0];
}

}  // namespace
