// The track-at-once dialog on the disc-image drive, driven by scripts that run inside its
// modal loop: what it enables, the space check, the drive list, cancel rules, the test that
// never erases, the option word, the polling pace, and pictures of its states.
#include <functional>

#include "cddrvs/kwcdx/dialogs/burnpoll.h"
#include "cddrvs/kwcdx/dialogs/taodlg.h"
#include "cddrvs/kwcdx/tests/burnrig.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/foundation/msgbox.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/module.h"
#include "platform/window.h"
#include "testing/wintest.h"

using namespace cdrig;

namespace {

// The timer callbacks find the dialog by this title, so it has to match the dialog's caption
// exactly.
constexpr const char* kCaption = "Burn Track-at-Once Audio CD";

std::vector<std::string> g_boxes;
// Takes the place of the message boxes, which would otherwise wait for a user. It keeps each text
// in order and answers at once: Yes where the box asks yes or no, OK otherwise. Questions such as
// the one before a cancel are therefore always confirmed. The low four bits of the flags hold the
// set of buttons.
int RecordBox(void*, HWND, const char* text, const char*, unsigned flags) {
    g_boxes.push_back(text ? text : "");
    return (flags & 0xF) == MB_YESNO || (flags & 0xF) == 4 ? IDYES : IDOK;
}

std::function<void(HWND)> g_script;
// Runs the pending script once from the dialog's own modal loop, then presses Cancel so that the
// dialog closes and Run can return. The IsWindow check covers scripts that have closed the dialog
// themselves.
void ScriptTick(HWND, UINT, UINT_PTR id, DWORD) {
    // Timers repeat, and a script that starts a burn lets messages run for a long time, so the
    // timer goes first.
    KillTimer(nullptr, id);
    HWND dlg = FindWindowA(nullptr, kCaption);
    if (!dlg) return;
    // Taken out of the global before the call, so a nested message loop cannot start the same
    // script again.
    auto script = std::move(g_script);
    g_script = nullptr;
    if (script) script(dlg);
    if (IsWindow(dlg)) SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(2, BN_CLICKED), 0);
}

// Holds one pending call at a time; a second Later before the first has run would replace it.
std::function<void(HWND)> g_later;
void LaterTick(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    // Emptied before the call, because the function may use Later to schedule itself again, as the
    // polling test does.
    auto later = std::move(g_later);
    g_later = nullptr;
    if (later) later(FindWindowA(nullptr, kCaption));
}
// Runs fn from the modal loop after ms (while an operation polls, too).
void Later(int ms, std::function<void(HWND)> fn) {
    g_later = std::move(fn);
    SetTimer(nullptr, 0, UINT(ms), LaterTick);
}

// SendMessage returns only when the dialog has handled the click. For the start button that is
// after the whole operation, so whatever has to happen during a burn must be scheduled with Later
// before the click.
void Click(HWND dlg, int id) { SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(GetDlgItem(dlg, id))); }
// CB_SETCURSEL does not notify the parent, so the selection change is sent by hand; without it the
// dialog would not react to the new choice.
void Select(HWND dlg, int id, int index) {
    SendDlgItemMessageA(dlg, id, CB_SETCURSEL, WPARAM(index), 0);
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), LPARAM(GetDlgItem(dlg, id)));
}
std::string Text(HWND dlg, int id) {
    char text[256] = {};
    GetDlgItemTextA(dlg, id, text, sizeof text);
    return text;
}
// Paints what is pending first: the picture shows what the user sees.
void Shoot(HWND dlg, const std::string& path) {
    kwtest::PumpMessages();
    EXPECT_TRUE(kwtest::SaveWindowPng(dlg, path));
}
// Comparing with FALSE turns the BOOL into a plain bool, whatever non-zero value it has.
bool Enabled(HWND dlg, int id) { return IsWindowEnabled(GetDlgItem(dlg, id)) != FALSE; }

// Each test fills job_ with MakeJob and then calls Run once. MakeJob obtains the device list and
// Run frees it, so the two go in pairs, also inside loops. The message box hook is set for each
// test and taken away after it.
class TaoDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(KwControls_Initialize(GetModuleHandleA(nullptr)), 1);
        KwCdx_SetMsgBoxHook(RecordBox, nullptr);
        g_boxes.clear();
    }
    void TearDown() override { KwCdx_SetMsgBoxHook(nullptr, nullptr); }

    // A job over the image drive's device list; the source (may be null) is the caller's.
    void MakeJob(ImageDisc& disc, PcmSource* source, DWORD action, DWORD options) {
        ASSERT_EQ(cdr_AutoFindDevices(&devices_, 2), S_OK);
        job_ = _kwtaoxburntag{};
        job_.devices = devices_;
        job_.device = disc.des;
        job_.speed = CDR_SPEED_MAX;
        job_.source = source ? static_cast<IKwCDAudioSource*>(source) : nullptr;
        job_.flags = 1;
        job_.action = action;
        job_.options = options;
    }
    // The timer is set before the dialog opens because KwTAOX_Dialog returns only once it has
    // closed. The timer belongs to no window, so the dialog's message loop delivers it. Results
    // the script collects in captured variables, and what the dialog wrote to job_, can be checked
    // afterwards.
    void Run(std::function<void(HWND)> script) {
        g_script = std::move(script);
        SetTimer(nullptr, 0, 5, ScriptTick);
        EXPECT_EQ(KwTAOX_Dialog(nullptr, &job_), S_OK);
        // job_.devices points to this list, so it is freed only after the dialog has returned.
        cdr_KillAutoFindDevices(devices_);
        devices_ = nullptr;
    }

    tKWLIST* devices_ = nullptr;
    _kwtaoxburntag job_{};
};

// Four bytes a sample at 44100 samples a second; 5 seconds are 882000 bytes, or 375 frames. The
// cast comes before the multiplication, so the result is always a whole number of samples.
std::string Seconds(double s) { return std::string(size_t(s * 44100) * 4, '\x05'); }

TEST(TaoDialogTexts, FramesNeededTimesAndEstimates) {
    // Samples are rounded up to frames of 588, raised to at least 300 frames, and 150 are added.
    // One sample gives 300 + 150 = 450; 441001 samples are 751 frames and give 901. A source
    // without samples needs just the 150.
    const struct {
        size_t samples;
        DWORD frames;
    } needs[] = {{0, 150}, {1, 450}, {44100 * 4, 450}, {44100 * 10 + 1, 901}};
    for (const auto& n : needs) {
        PcmSource* src = NewSource(std::string(n.samples * 4, '\0'));
        EXPECT_EQ(TaoDlg_FramesNeeded(src), n.frames) << n.samples;
        src->Release();
    }
    char text[128];
    // 75 frames make a second. With rounding on, a part of a second counts as a whole one: 4576
    // frames are just over 61 seconds and show as 1 minute 2 seconds, and 8999 become 120 seconds,
    // shown without a seconds part.
    const struct {
        DWORD frames;
        BOOL round;
        const char* text;
    } times[] = {{0, FALSE, "0 second(s)"},       {74, TRUE, "1 second(s)"},
                 {4500, FALSE, "1 minute(s)"},    {4575 + 1, TRUE, "1 minute(s) 2 second(s)"},
                 {360000, FALSE, "80 minute(s)"}, {4500 * 2 - 1, TRUE, "2 minute(s)"}};
    for (const auto& t : times) {
        CdFormatCdTime(text, t.frames, t.round);
        EXPECT_STREQ(text, t.text) << t.frames;
    }
    // One frame a millisecond from the first update: what is left, in minutes and seconds.
    const struct {
        DWORD left;
        const char* text;
    } estimates[] = {{61000, "1 Minute"}, {1000, "0 Seconds"}, {125000, "2 Minutes 5 Seconds"}, {30000, "30 Seconds"},
                     {90000, "1 Minute 30 Seconds"}, {120000, "2 Minutes"}};
    for (const auto& e : estimates) {
        // 1000 frames were done between time 1000 and time 2000, so the frames left equal the
        // milliseconds left. Small remainders are dropped: 61 seconds show as "1 Minute" and a
        // single second as "0 Seconds", while 125 keep their 5.
        CdProgressBox_TimeLeftText(text, 1000, 0, 2000, 1000, 1000 + e.left);
        EXPECT_STREQ(text, e.text) << e.left;
    }
    // No time has passed in this call and no frame was written in the next. Neither gives a rate
    // to divide by, so no estimate is shown.
    CdProgressBox_TimeLeftText(text, 1000, 500, 1000, 600, 2000);
    EXPECT_STREQ(text, "Calculating...");
    CdProgressBox_TimeLeftText(text, 1000, 500, 2000, 500, 2000);
    EXPECT_STREQ(text, "Calculating...");
}

TEST_F(TaoDialogTest, WithoutASourceOnlyCloseAndEraseCanStart) {
    ImageDisc disc("dlgnosource");
    for (DWORD action : {0u, 1u, 2u, 4u}) {
        MakeJob(disc, nullptr, action, 0);
        bool start = true;
        std::string needed;
        Run([&](HWND dlg) {
            start = Enabled(dlg, 1);
            needed = Text(dlg, 1140);
        });
        EXPECT_EQ(start, action == 4) << action;  // a blank rewritable disc can be erased, not closed
        // Without a source the text is plain zero, not the 150 frames that a source with no
        // samples would need.
        EXPECT_EQ(needed, "0 second(s)");
    }
}

TEST_F(TaoDialogTest, FreeSpaceCheckPassesAtExactlyEnoughFrames) {
    PcmSource* src = NewSource(Seconds(5));
    const DWORD needed = TaoDlg_FramesNeeded(src);
    // 375 frames of audio are above the minimum of 300, so only the 150 are added, 525 in all. The
    // loop then tries a disc of 525 blocks and one of 524.
    EXPECT_EQ(needed, 375u + 150u);
    for (DWORD blocks : {needed, needed - 1}) {
        ImageDisc disc("dlgspace", "blocks=" + std::to_string(blocks));
        MakeJob(disc, src, 2, 0);  // test only: the check, then a test write
        Run([&](HWND dlg) { Click(dlg, 1); });
        if (blocks == needed) {
            // Exactly one box: the check let the burn through without a word, and only its outcome
            // was reported.
            EXPECT_EQ(g_boxes, std::vector<std::string>{"The test burn finished without errors."});
        } else {
            ASSERT_EQ(g_boxes.size(), 1u);
            EXPECT_EQ(g_boxes[0], KwCdi_ErrorText(KWERR_CDX_NOTENOUGHSPACE));
        }
        // Each disc is judged by its own boxes, so those of the first must not stay for the
        // second.
        g_boxes.clear();
    }
    src->Release();
}

TEST_F(TaoDialogTest, NoneDriveShowsNoDeviceAndOnlyMax) {
    ImageDisc disc("dlgnone");
    PcmSource* src = NewSource(Seconds(5));
    MakeJob(disc, src, 0, 0);
    std::string before, after, speed;
    LRESULT speeds = 0, speedsBefore = 0;
    Run([&](HWND dlg) {
        before = Text(dlg, 1142);
        speedsBefore = SendDlgItemMessageA(dlg, 1001, CB_GETCOUNT, 0, 0);
        // The first entry of the drive list stands for no drive. Choosing it has to refresh the
        // free space and the speeds, which is why both are read before and after.
        Select(dlg, 1000, 0);
        after = Text(dlg, 1142);
        speeds = SendDlgItemMessageA(dlg, 1001, CB_GETCOUNT, 0, 0);
        char text[32] = {};
        SendDlgItemMessageA(dlg, 1001, CB_GETLBTEXT, 0, LPARAM(text));
        speed = text;
        EXPECT_FALSE(Enabled(dlg, 1));
        EXPECT_FALSE(Enabled(dlg, 218));
    });
    EXPECT_EQ(before, "80 minute(s)");
    EXPECT_EQ(speedsBefore, 8);
    EXPECT_EQ(after, "No Device");
    EXPECT_EQ(speeds, 1);
    EXPECT_EQ(speed, "Max");
    // The choice is written back to the job even though the dialog was left through Cancel.
    for (LONG id : job_.device.ids) EXPECT_EQ(id, 0);
    src->Release();
}

TEST_F(TaoDialogTest, CloseWhileErasingWarnsAndTheEraseGoesOn) {
    ImageDisc disc("dlgerase", "capacity=80;rewritable=yes;erasems=600");
    MakeJob(disc, nullptr, 4, 0);
    Run([&](HWND dlg) {
        // Scheduled before the click, since the click does not return until the erase is over. 150
        // ms falls well inside the 600 ms that this disc takes to erase.
        Later(150, [](HWND d) { Click(d, 2); });
        Click(dlg, 1);
    });
    // Two boxes in this order: the warning raised by the close attempt, then the report of the
    // finished erase. A close that got through would leave out the second.
    ASSERT_EQ(g_boxes.size(), 2u);
    EXPECT_NE(g_boxes[0].find("cannot be cancelled"), std::string::npos);
    EXPECT_EQ(g_boxes[1], "The disc was erased.");
    EXPECT_FALSE(disc.Media().flags & CDRMEDIA_NOTBLANK);
}

TEST_F(TaoDialogTest, TestOnlyNeverErasesEvenWithTheEraseBoxChecked) {
    ImageDisc disc("dlgtestonly");
    PcmSource* src = NewSource(Seconds(5));
    {
        // First a real burn without the dialog, so that the disc holds something an erase would
        // destroy. The burner is released before the dialog takes over the drive.
        IKwCDBurnAudioTAO* tao = nullptr;
        ASSERT_EQ(KwCDGetIKwCDBurnAudioTAO(&tao), S_OK);
        KWCDBURNSETTINGS s{disc.device, cdr_SpeedIndexToDataRate(CDR_SPEED_MAX), 0};
        tao->Init(&s);
        tao->AddSource(src);
        ASSERT_EQ(tao->Start(), S_OK);
        ASSERT_EQ(WaitFinished(tao).result, S_OK);
        tao->Release();
    }
    // A copy of the image as the real burn left it; the test burn must not change a byte of it.
    const std::string bin = ReadAll(disc.Bin());
    MakeJob(disc, src, 2, 1);
    Run([&](HWND dlg) { Click(dlg, 1); });
    EXPECT_EQ(g_boxes, std::vector<std::string>{"The test burn finished without errors."});
    EXPECT_TRUE(disc.Media().flags & CDRMEDIA_NOTBLANK);
    // Compared inside EXPECT_TRUE, so a difference does not print the whole image.
    EXPECT_TRUE(ReadAll(disc.Bin()) == bin);
    src->Release();
}

TEST_F(TaoDialogTest, OptionWordKeepsOnlyItsFourBits) {
    ImageDisc disc("dlgoptions");
    MakeJob(disc, nullptr, 0, 0xFFFF00F5u);
    Run([](HWND) {});
    // 0xFFFF00F5 keeps only its lowest four bits, 0101, which is 5. The dialog is cancelled at
    // once, so the cleaned word comes back without any burn.
    EXPECT_EQ(job_.options, 0x5u);
}

TEST_F(TaoDialogTest, PollingWaitsWhileTheDriveIsHeldAndShowsItsStages) {
    ImageDisc disc("dlgpace", "capacity=80;pace=4");
    PcmSource* src = NewSource(Seconds(12));
    MakeJob(disc, src, 0, 2);  // burn, then close the disc
    const std::string shots = kwtest::ScreenshotDir("taodlg");
    // Stays at -1 if the holder thread gives up before it holds the drive, so the lower bound
    // checked at the end fails.
    std::atomic<LONG> polls{-1};
    std::atomic<bool> held{false}, shot{false};
    std::thread holder([&] {
        // Once the track is being written, hold the drive still for a second.
        if (!WaitFor([&] { return BurnPoll_StatusPolls(FALSE) > 2 && Exists(disc.Bin()); })) return;
        KwCdiImage_Hold(TRUE);
        // Sets the counter back to zero once the drive is held, so polls counts only what happens
        // during the second that follows.
        BurnPoll_StatusPolls(TRUE);
        held = true;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        polls = BurnPoll_StatusPolls(FALSE);
        // The drive stays held until the picture is taken, so the burn cannot finish first. The
        // wait has a limit, after which the hold is released all the same and the burn can end.
        WaitFor([&] { return shot.load(); }, 10);
        KwCdiImage_Hold(FALSE);
    });
    // Runs on the dialog's thread and puts itself off by 20 ms until the holder reports the drive
    // as held. Later takes a copy of the function, but the copy refers to this variable, which
    // must therefore outlive Run.
    std::function<void(HWND)> shoot = [&](HWND d) {
        if (!held) {
            Later(20, shoot);
            return;
        }
        Shoot(d, shots + "/taodlg_writing.png");
        shot = true;
    };
    Run([&](HWND dlg) {
        Shoot(dlg, shots + "/taodlg_idle.png");
        Later(20, shoot);
        Click(dlg, 1);
        // The click has returned, so this picture shows the dialog after the burn.
        Shoot(dlg, shots + "/taodlg_closed.png");
    });
    // The thread uses disc and the flags by reference, and polls has its final value only after
    // the join.
    holder.join();
    EXPECT_EQ(g_boxes, std::vector<std::string>{"The disc was burned."});
    // At least one poll shows that the dialog went on asking; at most 15 in a second shows that it
    // waits between polls.
    EXPECT_GE(polls, 1);
    EXPECT_LE(polls, 15);
    EXPECT_TRUE(disc.Media().flags & CDRMEDIA_READONLY);
    src->Release();
}

// A key as the modal loop hands it to the dialog: to the control with the focus.
bool DialogKey(HWND dlg, WPARAM key) {
    // Built by hand instead of being taken from the queue. With no focus the window is null and
    // the function reports false.
    MSG m{GetFocus(), WM_KEYDOWN, key, 0, 0, {}};
    return m.hwnd && IsDialogMessageA(dlg, &m) != FALSE;
}

// A burn interrupted while it writes, by the user's Cancel or by a quit message (the program
// closing): the dialog says so, no track is left on the disc and the disc is not closed though
// the close box is checked; a quit goes on to the loop that posted it.
TEST_F(TaoDialogTest, AnInterruptedBurnSaysSoAndClosesNothing) {
    PcmSource* src = NewSource(Seconds(12));
    for (const char* how : {"cancel", "quit"}) {
        SCOPED_TRACE(how);
        g_boxes.clear();
        ImageDisc disc(std::string("dlgstop") + how, "capacity=80;pace=4");  // three seconds of writing
        MakeJob(disc, src, 0, 2);  // burn, then close the disc
        const bool quit = std::string(how) == "quit";
        Run([&](HWND dlg) {
            // 300 ms falls inside the three seconds of writing, and the timer is set first because
            // the click returns only when the burn has ended.
            Later(300, [quit](HWND d) {
                // 7 is an arbitrary exit code, looked for again in the message that comes back.
                if (quit) PostQuitMessage(7);
                else Click(d, 2);
            });
            Click(dlg, 1);
        });
        MSG m{};
        // The loop that polls the burn takes the quit message off the queue, so the dialog must
        // post it again for the outer loop. Removing it here keeps it from ending the next dialog.
        // After a cancel there must be none.
        const bool quitCame = PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
        EXPECT_EQ(quitCame, quit);
        if (quitCame) {
            EXPECT_EQ(m.wParam, 7u);
        }
        // front and back of an empty vector are undefined, so the test stops here if no box came
        // up.
        ASSERT_FALSE(g_boxes.empty());
        EXPECT_EQ(g_boxes.back(), KwCdi_ErrorText(KWERR_CDX_CANCELLED));
        // Only the user's Cancel asks first, and the hook answers Yes. A quit message goes
        // straight to the report.
        if (!quit) {
            EXPECT_NE(g_boxes.front().find("Are you sure you want to cancel?"), std::string::npos);
        }
        const _mediainfo media = disc.Media();
        EXPECT_FALSE(media.flags & CDRMEDIA_READONLY);
        EXPECT_FALSE(media.flags & CDRMEDIA_NOTBLANK);
    }
    src->Release();
}

// After a run the focus is back on a control of the dialog: Tab moves it and Escape reaches
// Cancel, for a burn that ended well and for one that failed.
TEST_F(TaoDialogTest, AfterARunTheKeysWorkAgain) {
    PcmSource* src = NewSource(Seconds(5));
    // A null box means that the message for too little space is expected: 100 blocks cannot hold
    // the 525 frames that five seconds need.
    const struct {
        const char* what;
        const char* options;
        DWORD action;
        const char* box;
    } cases[] = {
        {"a burn", "capacity=80", 0, "The disc was burned."},
        {"a disc too small", "blocks=100", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_boxes.clear();
        ImageDisc disc("dlgkeys", c.options);
        MakeJob(disc, src, c.action, 0);
        bool inside = false, tabbed = false, escaped = false;
        HWND before = nullptr, after = nullptr;
        Run([&](HWND dlg) {
            Click(dlg, 1);
            // The click returns after the run and its message box, so this is the focus the user
            // is left with. It must be an enabled child of the dialog, or IsDialogMessage would
            // have nothing to move from.
            before = GetFocus();
            inside = before && IsChild(dlg, before) && IsWindowEnabled(before);
            tabbed = DialogKey(dlg, VK_TAB);
            after = GetFocus();
            // Escape comes last because it presses Cancel and may close the dialog, after which
            // the focus tells nothing more.
            escaped = DialogKey(dlg, VK_ESCAPE);
        });
        EXPECT_TRUE(inside);
        EXPECT_TRUE(tabbed);
        EXPECT_NE(after, before);
        EXPECT_TRUE(escaped);
        ASSERT_FALSE(g_boxes.empty());
        EXPECT_EQ(g_boxes.back(), c.box ? c.box : KwCdi_ErrorText(KWERR_CDX_NOTENOUGHSPACE));
    }
    src->Release();
}

}  // namespace

