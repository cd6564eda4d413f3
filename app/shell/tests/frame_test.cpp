// Tests of the running shell on the headless screen: start-up to the frame with its culled
// menu, track view and status bar (and a screenshot of it), Exit with its protocol and the
// NOWINDOW switch, the order of the UI change broadcast and its merging while suspended,
// a modal job on the worker (progress, overlay, cancel, "Complete:"), nested modal loops
// with a re-entrant close, the late job at shutdown, a second start as an instance of its own,
// serialised start-ups and the start-up failures.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/project/media/bgops.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/prefsui/prefsheet.h"
#include "app/chrome/menus.h"
#include "app/shell/apputil.h"
#include "app/shell/frame.h"
#include "app/shell/instance.h"
#include "app/shell/shell.h"
#include "app/shell/standins.h"
#include "app/shell/explorerpane.h"
#include "app/chrome/skins.h"
#include "app/shell/statusbar.h"
#include "app/shell/videopane.h"
#include "app/shell/tests/shellrig.h"
#include "app/video/videodrv.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/explorer/explorer.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/msgbox.h"
#include "platform/clock.h"
#include "platform/commctrl.h"
#include "platform/controls.h"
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

// Boxes recorded and answered with one button.
template <int kAnswer>
int RecordAndAnswer(void* data, HWND, const char* text, const char*, unsigned) {
    static_cast<Boxes*>(data)->texts.emplace_back(text);
    return kAnswer;
}

void RegisterTestClass(const char* name, WNDPROC proc) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = name;
    RegisterClassA(&wc);
}

using shelltest::PumpUntil;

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
        // A test that stopped early leaves its frame up: it ends the way the user ends it.
        if (frame_ && IsWindow(frame_)) Close();
        if (frame_) App_Shutdown(GetModuleHandleA(nullptr), 0);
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
    EXPECT_TRUE(kwtest::SaveWindowPng(frame_, (kwtest::TestRoot() + "/trel40_frame_headless.png").c_str()));

    EXPECT_EQ(Close(), 0);
    EXPECT_TRUE(boxes_.texts.empty()) << boxes_.texts[0];
    // The window placement and the preferences were stored at exit, the run's end with them.
    HKWMETRIC settings = nullptr;
    ASSERT_EQ(KwMetric_Open(&settings, "TREL", kAppVersion, nullptr), S_OK);
    EXPECT_EQ(KwDoesMetricExist(settings, kSetFramePlacement, 3), S_OK);
    EXPECT_EQ(KwGetMetricEx(settings, 10000, -1, 100000, -1), 117);
    EXPECT_EQ(KwGetMetricEx(settings, 10005, -1, 100000, -1), 0);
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
    EXPECT_EQ(KwGetMetricEx(settings, 10000, -1, 100000, -1), -1);
    KwMetric_Close(settings);
}

// The main track view is real (its reaction is the track view's tests); the video device
// manager counts the device checks that reach it.
TEST_F(Shell, BroadcastReachesTheViewsInTheirFixedOrderAndMergesWhileSuspended) {
    Start({"trel40", "/NOLOGO"});
    const VideoOutputManager* devices = VideoDrv_Manager();
    LONG checks = devices->checks;
    App_SetUiChanged(kUiToolbar | kUiTempo | kUiVideoDevices);
    UiDirtyFlags.project |= kProjTracksRemoved | kProjMixerConfig | kProjPannerTarget;
    App_FlushUiChanges();
    EXPECT_EQ(devices->checks, checks + 1);

    // Suspended: held back and merged; resumed: one delivery with both changes.
    checks = devices->checks;
    Frame_SuspendUi(g_app.context, TRUE);
    ASSERT_TRUE(Frame_IsSuspended());
    App_SetUiChanged(kUiToolbar);
    App_FlushUiChanges();
    App_SetUiChanged(kUiTempo | kUiVideoDevices);
    App_FlushUiChanges();
    EXPECT_EQ(devices->checks, checks);
    // The main view raises 0x4000 of its own when the time format changes (its grid follows);
    // the device check of the first delivery raises the layout (0x800), and the layout a refresh.
    EXPECT_EQ(g_app.context->accumulatedA & ~(0x4000u | 0x800u | kUiRefresh), kUiToolbar | kUiTempo | kUiVideoDevices);
    Frame_ResumeUi(g_app.context);
    App_SetUiChanged(0x8000);
    App_FlushUiChanges();
    // The held device change comes with the later one.
    EXPECT_EQ(devices->checks, checks + 1);
    EXPECT_EQ(g_app.context->accumulatedA, 0u);

    // A forced delivery goes through while suspended.
    checks = devices->checks;
    Frame_SuspendUi(g_app.context, TRUE);
    App_SetUiChanged(kUiVideoDevices);
    App_FlushUiChangesNow();
    EXPECT_EQ(devices->checks, checks + 1);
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
    RegisterTestClass("ShellTestPopup", PopupProc);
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

// A second start is an instance of its own: it runs its own command line, so a switch that is
// answered by a box shows that one box in the new instance and nothing is handed over.
TEST_F(Shell, ASecondStartRunsAsAnInstanceOfItsOwn) {
    App_BeginStartup();
    App_EndStartup();
    EXPECT_FALSE(App_IsAnotherInstanceRunning());
    // Another process runs: it counts itself among the running ones and stays up.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t other = fork();
    if (other == 0) {
        App_ReleaseInstanceLock();  // the child does not share this process's locks
        App_BeginStartup();
        App_EndStartup();
        const char one = 1;
        if (write(ready[1], &one, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char got = 0;
    ASSERT_EQ(read(ready[0], &got, 1), 1);
    close(ready[0]);
    close(ready[1]);
    App_BeginStartup();
    EXPECT_TRUE(App_IsAnotherInstanceRunning());
    // Its own command line is its own: the response file it names is read (and found missing)
    // here.
    Start({"trel40", "/NOLOGO", "@/nonexistent-folder/no-such-line.txt"});
    App_EndStartup();
    EXPECT_TRUE(g_app.anotherInstance);
    EXPECT_EQ(boxes_.texts.size(), 1u);
    if (!boxes_.texts.empty()) {
        EXPECT_NE(boxes_.texts[0].find("opening"), std::string::npos) << boxes_.texts[0];
    }
    kill(other, SIGTERM);
    int status = 0;
    waitpid(other, &status, 0);
    Close();
    // With the other one gone this process is the only one again.
    App_BeginStartup();
    App_EndStartup();
    EXPECT_FALSE(App_IsAnotherInstanceRunning());
    App_ReleaseInstanceLock();
}

// Start-ups wait for one another: a start that begins while another is starting waits until
// that one has its frame up (here: until it lets go), never longer than ten seconds.
TEST_F(Shell, StartUpsAreSerialised) {
    App_BeginStartup();
    const pid_t second = fork();
    if (second == 0) {
        App_ReleaseInstanceLock();
        const DWORD begun = GetTickCount();
        App_BeginStartup();
        _exit(GetTickCount() - begun >= 250 ? 0 : 1);
    }
    Sleep(400);
    App_EndStartup();
    int status = 0;
    waitpid(second, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    App_ReleaseInstanceLock();
}

TEST_F(Shell, StartsTheEngineAndEndsItAtShutdown) {
    Start({"trel40", "/NOLOGO"});
    EXPECT_TRUE(TransportUI_IsEngineRunning());
    EXPECT_TRUE(Transport_IsStopped());
    Close();
    EXPECT_FALSE(TransportUI_IsEngineRunning());
}

TEST_F(Shell, TheSplashStaysItsMinimumTimeBesideTheFrameAfterASlowStart) {
    HKWMETRIC settings = nullptr;
    ASSERT_EQ(KwMetric_Open(&settings, "TREL", kAppVersion, nullptr), S_OK);
    // "Min Splash Time (ms)": long enough that the rest of the start-up, on a loaded machine,
    // cannot use it up before the frame is seen started.
    KwSetMetric(settings, 10041, 2000);
    KwSetMetric(settings, 10000, 117);  // a store of this release: no reset
    KwMetric_Close(settings);
    App_SetMsgBoxHook(AnswerBox, &boxes_);
    App_SetArguments({"trel40", "/LOGO"});
    frame_ = App_Init(GetModuleHandleA(nullptr), SW_SHOWNORMAL);
    ASSERT_NE(frame_, nullptr);
    HWND splash = g_app.splash;
    ASSERT_NE(splash, nullptr);
    Sleep(2100);  // start-up took longer than the splash's minimum time
    ASSERT_TRUE(PumpUntil([] { return (g_app.flags & kAppFrameStarted) != 0; }));
    ASSERT_EQ(g_app.splash, splash);
    EXPECT_TRUE(IsWindowVisible(splash));
    EXPECT_TRUE(IsWindowVisible(frame_));
    // It is what shows at its centre, over the frame.
    RECT r;
    GetWindowRect(splash, &r);
    EXPECT_EQ(WindowFromPoint(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}), splash);
    EXPECT_TRUE(kwtest::SaveScreenPng((kwtest::TestRoot() + "/trel40_splash_headless.png").c_str()));
    // Then its timer ends it.
    ASSERT_TRUE(PumpUntil([] { return g_app.splash == nullptr; }));
    EXPECT_FALSE(IsWindow(splash));
    Close();
}

TEST_F(Shell, TheMenusShortcutsAreTheFramesAccelerators) {
    Start({"trel40", "/NOLOGO"});
    ASSERT_NE(g_app.context->accelerators, nullptr);
    SetActiveWindow(frame_);
    SetFocus(g_app.context->trackViewWindow);
    kwtest::PumpMessages();
    // With Ctrl held, Z is Undo; Y (Repeat) is handled elsewhere and Q is nobody's.
    kwplat::WinInjectKey(VK_CONTROL, true, 0);
    kwtest::PumpMessages();
    for (const auto& [key, taken] : std::vector<std::pair<WPARAM, bool>>{{'Z', true}, {'Y', false}, {'Q', false}}) {
        MSG m{g_app.context->trackViewWindow, WM_KEYDOWN, key, 1, 0, {}};
        EXPECT_EQ(TranslateAcceleratorA(frame_, g_app.context->accelerators, &m) != 0, taken) << char(key);
    }
    kwplat::WinInjectKey(VK_CONTROL, false, 0);
    kwtest::PumpMessages();
    Close();
}

TEST_F(Shell, MenuHelpOfNumberedItemRangesSharesOneText) {
    Start({"trel40", "/NOLOGO"});
    HMENU menu = GetMenu(frame_);
    const struct {
        UINT id;
        const char* text;
    } cases[] = {
        {41475, "Moves the cursor to marker 1."},        {41506, "Moves the cursor to marker 32."},
        {41551, "Moves the cursor to region B."},        {41675, "Places marker 1 at the cursor."},
        {41775, "Places region Z over the selection."},  {6000, "Opens this recent project."},
        {7023, "Applies this effect to the selection."}, {7020, ""},  // between the ranges: its own text
        {8499, "Applies this effect chain."},            {40113, "Quits TREL."},
    };
    for (const auto& c : cases) {
        SendMessageA(frame_, WM_MENUSELECT, MAKEWPARAM(c.id, 0), reinterpret_cast<LPARAM>(menu));
        EXPECT_STREQ(StatusBar_GetText(), c.text) << c.id;
    }
    // A pop-up or a closed menu clears the text.
    SendMessageA(frame_, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    EXPECT_STREQ(StatusBar_GetText(), "");
    Close();
}

TEST_F(Shell, FrameAnswersDeviceSessionAndUnknownPrivateMessages) {
    Start({"trel40", "/NOLOGO"});
    // A video device interface that arrives or goes re-checks the video devices.
    DWORD header[3] = {sizeof header, 5, 0};
    LONG checks = VideoDrv_Manager()->checks;
    EXPECT_EQ(SendMessageA(frame_, kWmDeviceChange, 0x8000, reinterpret_cast<LPARAM>(header)), TRUE);
    App_FlushUiChanges();
    EXPECT_EQ(VideoDrv_Manager()->checks, checks + 1);
    // A volume (type 2) is not a video device.
    header[1] = 2;
    checks = VideoDrv_Manager()->checks;
    EXPECT_EQ(SendMessageA(frame_, kWmDeviceChange, 0x8000, reinterpret_cast<LPARAM>(header)), TRUE);
    App_FlushUiChanges();
    EXPECT_EQ(VideoDrv_Manager()->checks, checks);
    // Session changes: connects and logons are acknowledged, disconnects stop the transport.
    const std::pair<WPARAM, LRESULT> sessions[] = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 0}, {6, 1}, {7, 0}};
    for (const auto& [code, answer] : sessions)
        EXPECT_EQ(SendMessageA(frame_, kWmSessionChange, code, 0), answer) << code;
    // Private messages outside the table answer 0 unprocessed.
    EXPECT_EQ(SendMessageA(frame_, 0x690, 1, 2), 0);
    EXPECT_EQ(SendMessageA(frame_, 0x6C8, 1, 2), 0);
    // Palette messages realise the default palette and answer its count (none here).
    EXPECT_EQ(SendMessageA(frame_, WM_QUERYNEWPALETTE, 0, 0), 0);
    Close();
}

TEST_F(Shell, EndingTheSessionAsksBeforeCancellingABusyWorker) {
    Start({"trel40", "/NOLOGO"});
    std::atomic<int> steps{0};
    QueueDemo(&steps, KWBGJOB_MODAL);
    // No: the session may not end and the job runs on.
    boxes_.texts.clear();
    App_SetMsgBoxHook(RecordAndAnswer<IDNO>, &boxes_);
    EXPECT_EQ(SendMessageA(frame_, kWmQueryEndSession, 0, 0), 0);
    ASSERT_EQ(boxes_.texts.size(), 1u);
    EXPECT_NE(boxes_.texts[0].find("A background operation is currently in progress."), std::string::npos);
    EXPECT_TRUE(BgOps_IsBusy());
    // Yes: the job is cancelled and waited for; nothing unsaved, so the session may end.
    App_SetMsgBoxHook([](void*, HWND, const char*, const char*, unsigned) { return IDYES; }, nullptr);
    EXPECT_EQ(SendMessageA(frame_, kWmQueryEndSession, 0, 0), 1);
    EXPECT_FALSE(BgOps_IsBusy());
    App_SetMsgBoxHook(AnswerBox, &boxes_);
    Close();
}

// The toolbars of the open panes that take a skin's images: the Video pane's transport bar and
// the media explorer's. Their image lists are emptied first, so that only a new look's
// broadcast can give them back.
struct SkinToolbars {
    HWND video = nullptr;
    HWND explorer = nullptr;
    void Forget() const {
        for (HWND t : {video, explorer})
            if (t) SendMessageA(t, TB_SETIMAGELIST, 0, 0);
    }
    void ExpectSkinImages() const {
        EXPECT_EQ(reinterpret_cast<HIMAGELIST>(SendMessageA(video, TB_GETIMAGELIST, 0, 0)), Skin_Get()->mainButtons.lists[0]);
        // A skin without the explorer's strip keeps the images shown.
        if (const HIMAGELIST strip = Skin_Get()->explorerButtons.lists[0]) {
            EXPECT_EQ(reinterpret_cast<HIMAGELIST>(SendMessageA(explorer, TB_GETIMAGELIST, 0, 0)), strip);
        }
    }
};

SkinToolbars OpenSkinnedPanes(HWND frame) {
    // The commands toggle: a pane the default layout already shows stays.
    if (!VideoPreview_GetPane()) SendMessageA(frame, WM_COMMAND, 40414, 0);  // View > Video
    if (!MediaExplorer_Window()) SendMessageA(frame, WM_COMMAND, 40411, 0);  // View > Explorer
    PumpUntil([] { return VideoPreview_GetPane() && MediaExplorer_Window(); });
    SkinToolbars t;
    // The transport bar's toolbar sits in a host window of its own.
    const std::function<HWND(HWND)> findToolbar = [&](HWND parent) -> HWND {
        for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            char name[64] = {};
            GetClassNameA(child, name, sizeof name);
            if (std::string(name) == TOOLBARCLASSNAMEA) return child;
            if (HWND inner = findToolbar(child)) return inner;
        }
        return nullptr;
    };
    if (const VideoPreviewPane* pane = VideoPreview_GetPane()) t.video = findToolbar(pane->transportBar);
    if (HWND explorer = MediaExplorer_Window()) t.explorer = GetDlgItem(explorer, EXPPART_TOOLBAR);
    t.Forget();
    return t;
}

// A new look (system colours or settings changed) reaches the track view and every open tool
// window; a closed one is not called.
TEST_F(Shell, ANewLookReachesTheOpenViews) {
    Start({"trel40", "/NOLOGO"});
    const SkinToolbars panes = OpenSkinnedPanes(frame_);
    ASSERT_NE(panes.video, nullptr);
    ASSERT_NE(panes.explorer, nullptr);
    SendMessageA(frame_, WM_SYSCOLORCHANGE, 0, 0);
    panes.ExpectSkinImages();
    Close();
}

// A skin chosen from the View menu or on the preferences sheet reaches the same views as a new
// look of the system, and the toolbar takes the skin's images.
TEST_F(Shell, AChosenSkinReachesTheOpenViews) {
    Start({"trel40", "/NOLOGO"});
    const SkinToolbars panes = OpenSkinnedPanes(frame_);
    const DWORD skin = Prefs_Get()->skinID0To9;
    SendMessageA(frame_, WM_COMMAND, 50662 + (skin == 1 ? 2 : 1), 0);
    panes.ExpectSkinImages();
    panes.Forget();
    AppPrefs working = *Prefs_Get();
    working.skinID0To9 = skin;
    Prefs_ApplyChanges(&working, Prefs_Get());
    EXPECT_EQ(Prefs_Get()->skinID0To9, skin);
    panes.ExpectSkinImages();
    Close();
}

// An open video output device that counts its closes.
class ClosingDevice final : public IKwVideoOutDevice {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG n = --refs;
        if (n == 0) delete this;
        return ULONG(n);
    }
    HRESULT STDMETHODCALLTYPE SetFrameFormat(const SIZE*, double) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetOutputInfo(KwVideoOutInfo*, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DrawFrame(const BITMAPINFOHEADER*, const void*, int, double, BOOL) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckHardware() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Open(const BITMAPINFOHEADER*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close() override {
        ++*closes;
        return S_OK;
    }
    LONG STDMETHODCALLTYPE GetPageCount() override { return 0; }
    HRESULT STDMETHODCALLTYPE GetPropertyPage(int, IPropertyPage**) override { return E_NOINTERFACE; }
    HRESULT STDMETHODCALLTYPE GetPropertyPageLcid(int, IPropertyPage**, LCID) override { return E_NOINTERFACE; }
    LONG STDMETHODCALLTYPE GetSettingsSize() override { return 0; }
    HRESULT STDMETHODCALLTYPE GetSettings(void**) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetSettings(const void*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResetSettings() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetOutputDelay(int*, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DrawFrameNoWait(const BITMAPINFOHEADER*, const void*, int, double, BOOL) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FlushFrames() override { return E_NOTIMPL; }
    LONG refs = 1;
    int* closes = nullptr;
};

// Leaving the program holds the selected video device and closes it; coming back releases the
// hold before the changed media are looked at.
TEST_F(Shell, LeavingAndComingBackHandsTheVideoOutputOver) {
    Start({"trel40", "/NOLOGO"});
    Prefs_Get()->closeMediaWhenInactive = TRUE;
    VideoOutputManager* devices = VideoDrv_Manager();
    int closes = 0;
    auto* object = new ClosingDevice;
    object->closes = &closes;
    auto record = std::make_unique<VideoOutputDevice>();
    *record = VideoOutputDevice{};
    record->flags = VDEV_AVAILABLE | VDEV_OPEN;
    record->device = object;
    VideoOutputDevice* device = record.get();
    devices->devices.push_back(std::move(record));
    devices->selected = LONG(devices->devices.size()) - 1;
    SendMessageA(frame_, WM_ACTIVATEAPP, FALSE, 0);
    EXPECT_EQ(device->hold, 1);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(device->flags & VDEV_OPEN);
    SendMessageA(frame_, WM_ACTIVATEAPP, TRUE, 0);
    ASSERT_TRUE(PumpUntil([device] { return device->hold == 0; }));
    // A check already running is not started again from inside it.
    g_app.context->flags |= kFrameNoMediaCheck;
    Frame_CheckMediaChanged(g_app.context);
    EXPECT_TRUE(g_app.context->flags & kFrameNoMediaCheck);
    g_app.context->flags &= ~kFrameNoMediaCheck;
    Frame_CheckMediaChanged(g_app.context);
    EXPECT_FALSE(g_app.context->flags & kFrameNoMediaCheck);
    Close();
}

TEST_F(Shell, WaitingForTheWorkerKeepsTheFrameAliveAndEscapeCancels) {
    Start({"trel40", "/NOLOGO"});
    // Start-up's device check (the layout, then the main view's refresh) settles first.
    App_FlushUiChanges();
    App_FlushUiChanges();
    std::atomic<int> steps{0};
    QueueDemo(&steps, KWBGJOB_MODAL);
    // A message posted before the wait is handled during it; Escape ends the job.
    PostMessageA(frame_, WM_FRAME_REFRESH, 0, 0);
    PostMessageA(frame_, WM_KEYDOWN, VK_ESCAPE, 1);
    BgOps_WaitUntilIdle();
    EXPECT_FALSE(BgOps_IsBusy());
    EXPECT_EQ(BgOps_GetLastOutcome(), 1);
    EXPECT_FALSE(Frame_IsSuspended());
    // The refresh was handled: its change waits (raised, or held while the frame was
    // suspended) for the next delivery, which goes through.
    EXPECT_TRUE((UiDirtyFlags.ui | g_app.context->accumulatedA) & kUiRefresh);
    App_FlushUiChanges();
    EXPECT_EQ((UiDirtyFlags.ui | g_app.context->accumulatedA) & kUiRefresh, 0u);
    Close();
}

TEST_F(Shell, AFailedJobShowsItsErrorBoxWithItsFileAndHoldsTheNextOne) {
    Start({"trel40", "/NOLOGO"});
    boxes_.texts.clear();
    auto* failing = BgOps_AllocJob(sizeof(BackgroundJob));
    failing->result = static_cast<HRESULT>(0x8004E007u);  // the file cannot be opened
    failing->error_op = 5;
    failing->flags = KWBGJOB_PATH;
    lstrcpynA(failing->path, "/music/songs/late night.trd", sizeof failing->path);
    std::atomic<int> steps{0};
    ASSERT_EQ(BgOps_QueueJob(failing), S_OK);
    QueueDemo(&steps, 0);
    ASSERT_TRUE(PumpUntil([] { return !BgOps_IsBusy(); }));
    ASSERT_EQ(boxes_.texts.size(), 1u);
    EXPECT_NE(boxes_.texts[0].find("late night.trd"), std::string::npos) << boxes_.texts[0];
    EXPECT_EQ(boxes_.texts[0].find("/music/songs"), std::string::npos) << boxes_.texts[0];
    // Its completion (the stored failure) cancelled the job that waited behind it.
    EXPECT_EQ(steps.load(), 0);
    EXPECT_EQ(BgOps_GetLastOutcome(), 2);  // the exit code names the failure, not the jobs it cancelled
    Close();
}

class ShellIndicators : public Shell {
protected:
    void SetUp() override {
        Shell::SetUp();
        HKWMETRIC settings = nullptr;
        ASSERT_EQ(KwMetric_Open(&settings, "TREL", kAppVersion, nullptr), S_OK);
        KwSetMetric(settings, 10336, 1);    // "Show Status Bar Circbuf"
        KwSetMetric(settings, 10000, 117);  // a store of this release: no reset
        KwMetric_Close(settings);
    }
};

TEST(StatusBarBuffer, ReadingOfTheSelectedOrMeanRatio) {
    const double two[] = {0.5, 0.25};
    const double odd[] = {1.7, -0.2, std::nan("")};
    EXPECT_EQ(StatusBar_BufferPercent(two, 2, -1), 37);
    EXPECT_EQ(StatusBar_BufferPercent(two, 2, 1), 25);
    EXPECT_EQ(StatusBar_BufferPercent(two, 2, 2), 37);  // out of range: the mean
    EXPECT_EQ(StatusBar_BufferPercent(odd, 1, 0), 100);
    EXPECT_EQ(StatusBar_BufferPercent(odd, 2, 1), 0);
    EXPECT_EQ(StatusBar_BufferPercent(odd, 3, 2), 0);
    EXPECT_EQ(StatusBar_BufferPercent(two, 0, -1), 0);
    EXPECT_EQ(StatusBar_BufferPercent(nullptr, 2, -1), 0);
}

TEST_F(ShellIndicators, OverloadLatchesUntilClickedAndPanesHaveTooltips) {
    Start({"trel40", "/NOLOGO"});
    HWND bar = g_app.context->statusBar;
    ASSERT_NE(bar, nullptr);
    StatusBar_ShowBufferReading(TRUE, 40);
    EXPECT_STREQ(StatusBar_GetBufferText(), "Circ: 40 %");
    EXPECT_FALSE(StatusBar_IsOverloaded());
    StatusBar_ShowBufferReading(TRUE, 0);  // the ring ran dry while playing
    EXPECT_TRUE(StatusBar_IsOverloaded());
    StatusBar_ShowBufferReading(FALSE, 0);  // playback stopped: the mark stays
    EXPECT_STREQ(StatusBar_GetBufferText(), "Circ: 00 %");
    EXPECT_TRUE(StatusBar_IsOverloaded());
    RECT overload;
    ASSERT_TRUE(StatusBar_PaneRect(2, &overload));
    const LPARAM at = MAKELPARAM((overload.left + overload.right) / 2, (overload.top + overload.bottom) / 2);
    SendMessageA(bar, WM_LBUTTONDOWN, MK_LBUTTON, at);
    EXPECT_FALSE(StatusBar_IsOverloaded());

    // Each pane names itself in its tooltip; the text area has none.
    for (const auto& [kind, text] : std::vector<std::pair<int, std::string>>{
             {1, "Buffer Usage"}, {2, "CPU Overload Status"}, {4, "Memory Usage"}}) {
        RECT r;
        ASSERT_TRUE(StatusBar_PaneRect(kind, &r)) << kind;
        SendMessageA(bar, WM_MOUSEMOVE, 0, MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
        NMTTDISPINFOA info{};
        info.hdr.code = TTN_GETDISPINFOA;
        SendMessageA(bar, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
        EXPECT_EQ(std::string(info.lpszText ? info.lpszText : ""), text) << kind;
    }
    EXPECT_EQ(StatusBar_PaneKindAt(POINT{5, 5}), 0);
    Close();
}

// What the user does once the in-place edit is up, sent from a timer the edit's loop runs.
enum class EditAction { Type, TypeAndEscape, TypeAndClickAway };
EditAction g_editAction;
HWND g_clickTarget = nullptr;
int g_clicks = 0;

void CALLBACK ActOnEdit(HWND window, UINT, UINT_PTR id, DWORD) {
    KillTimer(window, id);
    HWND edit = GetFocus();
    SendMessageA(edit, EM_SETSEL, 0, -1);
    for (char ch : std::string("Bass 2")) PostMessageA(edit, WM_CHAR, static_cast<WPARAM>(ch), 1);
    switch (g_editAction) {
        case EditAction::Type:
            PostMessageA(edit, WM_KEYDOWN, VK_RETURN, 1);
            break;
        case EditAction::TypeAndEscape:
            PostMessageA(edit, WM_KEYDOWN, VK_ESCAPE, 1);
            break;
        case EditAction::TypeAndClickAway:
            PostMessageA(g_clickTarget, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
            break;
    }
}

LRESULT CALLBACK CountClicks(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_LBUTTONDOWN) ++g_clicks;
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST_F(Shell, InPlaceEditAcceptsWithEnterOrAClickAwayAndCancelsWithEscape) {
    Start({"trel40", "/NOLOGO"});
    RegisterTestClass("EditClickTarget", CountClicks);
    g_clickTarget = CreateWindowExA(0, "EditClickTarget", "", WS_CHILD | WS_VISIBLE, 300, 300, 50, 50, frame_, nullptr,
                                    GetModuleHandleA(nullptr), nullptr);
    const struct {
        EditAction action;
        HRESULT outcome;
        const char* text;
        int clicks;
    } cases[] = {
        {EditAction::Type, 0, "Bass 2", 0},
        {EditAction::TypeAndEscape, 1, "Track 1", 0},
        {EditAction::TypeAndClickAway, 0, "Bass 2", 1},  // the click still reaches its window
    };
    for (const auto& c : cases) {
        g_editAction = c.action;
        g_clicks = 0;
        char name[32] = "Track 1";
        const RECT r{20, 20, 220, 40};
        SetTimer(frame_, 77, 10, ActOnEdit);
        EXPECT_EQ(App_InPlaceEditText(frame_, 500, &r, 100, name, sizeof name), c.outcome);
        EXPECT_STREQ(name, c.text);
        EXPECT_EQ(GetDlgItem(frame_, 500), nullptr);  // the edit is gone
        kwtest::PumpMessages();
        EXPECT_EQ(g_clicks, c.clicks);
    }
    DestroyWindow(g_clickTarget);
    Close();
}

TEST_F(Shell, PopupMenusComeFromTheLanguageModule) {
    Start({"trel40", "/NOLOGO"});
    HMENU file = App_LoadPopupMenu(100, 0);
    ASSERT_NE(file, nullptr);
    EXPECT_NE(GetMenuState(file, 40100, MF_BYCOMMAND), static_cast<UINT>(-1));
    EXPECT_EQ(GetMenuState(file, 40909, MF_BYCOMMAND), static_cast<UINT>(-1));  // Help's item stayed behind
    DestroyMenu(file);
    EXPECT_EQ(App_LoadPopupMenu(100, 40), nullptr);
    EXPECT_EQ(App_TrackPopupMenu(frame_, nullptr, nullptr, 0), 0u);
    Close();
}

// The context menus the views load by position: each position holds the commands its menu
// prepares (a missing one would leave the menu short or load none at all).
TEST_F(Shell, ContextMenusHoldTheCommandsTheViewsPrepare) {
    Start({"trel40", "/NOLOGO"});
    struct Case {
        UINT menu;
        int position;
        std::vector<UINT> ids;
    };
    const Case cases[] = {
        {126, 0, {41217, 40203, 40204, 40205, 40207, 41199, 41225, 41218, 41219}},
        {126, 1, {41216, 41203, 41204, 41205, 41220}},
        {126, 2, {40203, 40204, 40205, 40207, 41650, 41651, 51017, 41450, 41451}},
        {126, 5, {51015, 8804, 8805, 8806, 8807, 8808}},
        {126, 6, {51016, 8804, 8805, 8806, 8807, 8808}},
        {126, 8, {40203, 40204, 40205, 40207, 41650, 41651, 51017, 41450, 41451}},
        {125, 8, {41159, 41153, 41154, 41650, 41651, 51017, 51019, 40598}},
        {934, 0, {41805, 41806, 41810, 41817}},
        {5303, 0, {50855, 50857, 50862, 50864, 50875}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "menu " << c.menu << " position " << c.position);
        HMENU popup = App_LoadPopupMenu(c.menu, c.position);
        ASSERT_NE(popup, nullptr);
        for (UINT id : c.ids) EXPECT_NE(GetMenuState(popup, id, MF_BYCOMMAND), static_cast<UINT>(-1)) << id;
        DestroyMenu(popup);
    }
    // The envelope submenus are found by their first command, as the views look them up.
    HMENU bus = App_LoadPopupMenu(126, 8);
    ASSERT_NE(bus, nullptr);
    HMENU insert = KwGetSubmenuByID(bus, 41650, nullptr);
    HMENU show = KwGetSubmenuByID(bus, 41450, nullptr);
    ASSERT_NE(insert, nullptr);
    ASSERT_NE(show, nullptr);
    EXPECT_NE(insert, show);
    EXPECT_EQ(GetMenuItemID(insert, 0), 41650u);
    EXPECT_EQ(GetMenuItemID(show, 0), 41450u);
    DestroyMenu(bus);
    // The keyframe curve items run 8804 + curve for curves 0 to 4; the sharp curve has none.
    HMENU keyframe = App_LoadPopupMenu(126, 5);
    ASSERT_NE(keyframe, nullptr);
    EXPECT_EQ(GetMenuState(keyframe, 8809, MF_BYCOMMAND), static_cast<UINT>(-1));
    DestroyMenu(keyframe);
    Close();
}

TEST_F(Shell, TheEditorHandOffAsksToCloseMediaAndNamesAnEditorThatDoesNotStart) {
    Start({"trel40", "/NOLOGO"});
    lstrcpynA(Prefs_Get()->externalEditor1, "/nonexistent/wave-editor", MAX_PATH);
    Prefs_Get()->closeMediaWhenInactive = FALSE;
    // Declining to close media while inactive starts nothing and asks nothing more.
    boxes_.texts.clear();
    App_SetMsgBoxHook(RecordAndAnswer<IDNO>, &boxes_);
    EXPECT_EQ(App_EditInEditor("/music/a.wav", 0, 0, 0, 0), S_FALSE);
    ASSERT_EQ(boxes_.texts.size(), 1u);
    EXPECT_NE(boxes_.texts[0].find("Close media files whenever TREL is not the active application?"),
              std::string::npos);
    EXPECT_FALSE(Prefs_Get()->closeMediaWhenInactive);
    // Agreeing turns the setting on; the editor that cannot start is named.
    boxes_.texts.clear();
    App_SetMsgBoxHook(RecordAndAnswer<IDYES>, &boxes_);
    EXPECT_EQ(App_EditInEditor("/music/a.wav", 0, 0, 0, 0), S_FALSE);
    ASSERT_EQ(boxes_.texts.size(), 2u);
    EXPECT_TRUE(Prefs_Get()->closeMediaWhenInactive);
    EXPECT_NE(boxes_.texts[1].find("The specified audio editor can not be opened"), std::string::npos);
    EXPECT_NE(boxes_.texts[1].find("/nonexistent/wave-editor"), std::string::npos);
    // A program that starts: no box at all.
    boxes_.texts.clear();
    lstrcpynA(Prefs_Get()->externalEditor1, "true", MAX_PATH);
    EXPECT_EQ(App_EditInEditor("/music/a.wav", 0, 10, 20, 1), S_OK);
    EXPECT_TRUE(boxes_.texts.empty());
    App_SetMsgBoxHook(AnswerBox, &boxes_);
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
