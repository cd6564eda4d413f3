// Tests of the kernel's message boxes on the headless back end: the drawn box with its extra
// button sets, the unfolding details and the check box, driven by a script that runs inside
// the box's modal loop; the answering hooks; the plain box through the platform; and the
// error box drawn with its details.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kernel/foundation/errors.h"
#include "kernel/foundation/msgbox.h"
#include "platform/dialog.h"
#include "platform/window.h"
#include "platform/winsys.h"

namespace {

// Runs `script` on the box once its modal loop runs; gives up on a box the script left open.
std::function<void(HWND)> g_script;
// Counts the timer's calls since WithScript began; 0 means the script has not run yet.
int g_ticks = 0;
// Time stamp for injected keys. It is not reset between tests, so each event is later than the one
// before.
DWORD g_time = 1000;
// Raises the counter before the script runs, so ticks that arrive while the script itself handles
// messages do not start it again. At 5 ms a tick, a box still open after 400 of them is ended
// after about two seconds with -2, a result no test expects, so the test fails instead of hanging.
void ScriptTimer(HWND, UINT, UINT_PTR id, DWORD) {
    HWND box = GetActiveWindow();
    if (g_ticks++ == 0) {
        if (g_script) g_script(box);
    } else if (g_ticks > 400) {
        KillTimer(nullptr, id);
        EndDialog(box, -2);
    }
}
// The timer belongs to the thread and needs a message loop to fire, so the script starts only when
// `show` opens a box. The scripts capture locals of the tests by reference, so the global copy is
// cleared before returning.
int WithScript(const std::function<void(HWND)>& script, const std::function<int()>& show) {
    g_script = script;
    g_ticks = 0;
    const UINT_PTR timer = SetTimer(nullptr, 0, 5, ScriptTimer);
    const int r = show();
    KillTimer(nullptr, timer);
    g_script = nullptr;
    return r;
}
// Each key is released before the next is pressed, with the time moving on by 10 for every event.
void Keys(const std::vector<UINT>& keys) {
    for (UINT vk : keys) {
        kwplat::WinInjectKey(vk, true, g_time += 10);
        kwplat::WinInjectKey(vk, false, g_time += 10);
    }
}
// Sends the notification a button would send and returns once the box has handled it, so the
// result can be read at once. The button itself is not pressed, so a check box would not change;
// the tests send it BM_CLICK instead.
void Click(HWND box, int id) {
    SendMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
}
std::string Text(HWND w) {
    char buffer[4096] = {};
    GetWindowTextA(w, buffer, sizeof buffer);
    return buffer;
}
int Height(HWND w) {
    RECT r;
    GetWindowRect(w, &r);
    return r.bottom - r.top;
}

class MsgBox : public ::testing::Test {
protected:
    // Supplies the caption used when a call gives none, and makes the test's thread the one that
    // may hook and show boxes. The tests do not remove the hooks they set.
    void SetUp() override { KwMsgBoxSetAppData(nullptr, nullptr, "Trel Studio"); }
    void TearDown() override { KwMsgBoxSetAppData(nullptr, nullptr, nullptr); }
};

}  // namespace

TEST_F(MsgBox, AllButtonsDetailsAndCheckBox) {
    // Scripts only record what they see; the expectations run after the box has closed.
    struct Seen {
        std::string caption, text, details, detailsButton, detailsButtonOpen, check;
        std::vector<std::string> buttons;
        int closedHeight = 0, openHeight = 0, refoldedHeight = 0;
        bool editHidden = false, editShown = false;
    } seen;
    BOOL state = FALSE;
    const int r = WithScript(
        [&](HWND box) {
            seen.caption = Text(box);
            // The box uses fixed control ids: 1003 for the text, 200 for the details button, 201
            // for the details, 300 for the check box.
            seen.text = Text(GetDlgItem(box, 1003));
            for (int id : {6, 100, 7, 102, 2}) {
                HWND b = GetDlgItem(box, id);
                seen.buttons.push_back(b ? Text(b) : "(none)");
            }
            seen.detailsButton = Text(GetDlgItem(box, 200));
            seen.check = Text(GetDlgItem(box, 300));
            seen.details = Text(GetDlgItem(box, 201));
            seen.editHidden = !IsWindowVisible(GetDlgItem(box, 201));
            seen.closedHeight = Height(box);
            Click(box, 200);
            seen.openHeight = Height(box);
            seen.editShown = IsWindowVisible(GetDlgItem(box, 201)) != 0;
            seen.detailsButtonOpen = Text(GetDlgItem(box, 200));
            Click(box, 200);
            seen.refoldedHeight = Height(box);
            // The third click unfolds the details again, so the box is also closed from its open
            // state.
            Click(box, 200);
            SendDlgItemMessageA(box, 300, BM_CLICK, 0, 0);
            Click(box, KWID_NOTOALL);
        },
        [&] {
            // Set 13 has all five buttons and 0x20 is the question icon. The null after the
            // details asks for the standard check box text, and 3 fills the %d.
            return KwMsgBox_CustomEx(nullptr, 13 | 0x20 | KWMB_CHECKBOX | KWMB_DETAILS, "line one\r\nline two", nullptr,
                                     &state, "Replace %d files?", 3);
        });
    EXPECT_EQ(KWID_NOTOALL, r);
    EXPECT_TRUE(state);
    EXPECT_EQ("Trel Studio", seen.caption);
    EXPECT_EQ("Replace 3 files?", seen.text);
    EXPECT_EQ((std::vector<std::string>{"&Yes", "Yes to &All", "&No", "N&o to All", "Cancel"}), seen.buttons);
    EXPECT_EQ("&Details >>", seen.detailsButton);
    EXPECT_EQ("No &Details", seen.detailsButtonOpen);
    EXPECT_EQ("Do no&t show this message again.", seen.check);
    EXPECT_EQ("line one\r\nline two", seen.details);
    EXPECT_TRUE(seen.editHidden);
    EXPECT_TRUE(seen.editShown);
    EXPECT_GT(seen.openHeight, seen.closedHeight);
    EXPECT_EQ(seen.closedHeight, seen.refoldedHeight);
}

TEST_F(MsgBox, CheckStateComesBackOnlyFromChoices) {
    // The caller's state checks the box; Yes to All writes the (cleared) state back.
    BOOL state = TRUE;
    bool wasChecked = false;
    std::string customText;
    int r = WithScript(
        [&](HWND box) {
            wasChecked = IsDlgButtonChecked(box, 300) == BST_CHECKED;
            customText = Text(GetDlgItem(box, 300));
            // Clears the box that the caller's TRUE had checked, so a FALSE afterwards can only
            // come from the write-back.
            SendDlgItemMessageA(box, 300, BM_CLICK, 0, 0);
            Click(box, KWID_YESTOALL);
        },
        [&] { return KwMsgBox_CustomEx(nullptr, 10 | KWMB_CHECKBOX, nullptr, "&Remember", &state, "Overwrite?"); });
    EXPECT_EQ(KWID_YESTOALL, r);
    EXPECT_TRUE(wasChecked);
    EXPECT_EQ("&Remember", customText);
    EXPECT_FALSE(state);

    // Cancel leaves the caller's variable alone.
    state = TRUE;
    r = WithScript(
        [&](HWND box) {
            // The box is unchecked before Escape, so a state still TRUE proves that Cancel writes
            // nothing back.
            SendDlgItemMessageA(box, 300, BM_CLICK, 0, 0);
            Keys({VK_ESCAPE});
        },
        [&] { return KwMsgBox_CustomEx(nullptr, 12 | KWMB_CHECKBOX, nullptr, nullptr, &state, "Delete?"); });
    EXPECT_EQ(IDCANCEL, r);
    EXPECT_TRUE(state);
}

TEST_F(MsgBox, EscapeEnterAndTheDefaultButton) {
    // The low digit of the flags selects the button set, and the 0x100 steps give the default
    // button, counted from 0. For 13 | 0x300 that is the fourth of Yes, Yes to All, No, No to All,
    // Cancel: No to All. In the row with details, Tab goes round from the last button to Yes, so
    // Enter gives IDYES although 200 is the default.
    struct Case {
        unsigned flags;
        const char* details;
        std::vector<UINT> keys;
        int result;
        int defId;
    } cases[] = {
        {0, nullptr, {VK_ESCAPE}, IDOK, IDOK},                      // OK only: Escape is OK
        {4, nullptr, {VK_ESCAPE, VK_RETURN}, IDYES, IDYES},         // Yes/No: Escape does nothing
        {11 | 0x100, nullptr, {VK_ESCAPE, VK_RETURN}, IDNO, IDNO},  // Yes/No/Delete has no Cancel either
        {3 | 0x200, nullptr, {VK_RETURN}, IDCANCEL, IDCANCEL},
        {13 | 0x300, nullptr, {VK_RETURN}, KWID_NOTOALL, KWID_NOTOALL},
        {2, nullptr, {VK_ESCAPE, VK_RETURN}, IDABORT, IDABORT},
        // an index past the buttons makes the last one (here the details button) the default
        {4 | 0x500 | KWMB_DETAILS, "more", {VK_ESCAPE, VK_TAB, VK_RETURN}, IDYES, 200},
        {7, nullptr, {VK_RETURN}, IDOK, IDOK},  // an unknown set is OK only
    };
    for (const Case& c : cases) {
        int defId = 0;
        const int r = WithScript(
            [&](HWND box) {
                // Asked before any key is sent, since the keys may close the box. The id is in the
                // low word of the answer.
                defId = LOWORD(SendMessageA(box, DM_GETDEFID, 0, 0));
                Keys(c.keys);
            },
            [&] { return KwMsgBox_Custom(nullptr, c.flags, c.details, "Question"); });
        EXPECT_EQ(c.result, r) << c.flags;
        EXPECT_EQ(c.defId, defId) << c.flags;
    }
}

TEST_F(MsgBox, InconsistentFlagsAndOneDetailsBit) {
    // Details without a text, or a check box without a variable for its state, are refused with 0
    // and no box. These calls run without a script, so a box that did open would wait for input.
    EXPECT_EQ(0, KwMsgBox_Custom(nullptr, 0x4000, nullptr, "x"));
    EXPECT_EQ(0, KwMsgBox_Custom(nullptr, 0x8000, nullptr, "x"));
    EXPECT_EQ(0, KwMsgBox_CustomEx(nullptr, KWMB_CHECKBOX, nullptr, nullptr, nullptr, "x"));
    // One details bit with a text: valid, but no details button; the plain form shows no check box.
    bool detailsButton = true, checkBox = true;
    // Both flags start as true, so a script that never ran cannot pass for missing controls.
    const int r = WithScript(
        [&](HWND box) {
            detailsButton = GetDlgItem(box, 200) != nullptr;
            checkBox = GetDlgItem(box, 300) != nullptr;
            Keys({VK_RETURN});
        },
        [&] { return KwMsgBox_Custom(nullptr, 0x4000 | KWMB_CHECKBOX, "hidden", "x"); });
    EXPECT_EQ(IDOK, r);
    EXPECT_FALSE(detailsButton);
    EXPECT_FALSE(checkBox);
}

namespace {
struct HookLog {
    int calls = 0;
    std::string text, caption;
    unsigned flags = 0;
    // The button id to return in place of the box; -1 lets the box appear.
    int answer = -1;
};
// The log travels through the pointer given when the hook was set, so no global is needed. Null
// strings are stored as empty ones, as std::string cannot be built from null.
int Hook(void* data, HWND, const char* text, const char* caption, unsigned flags) {
    auto* log = static_cast<HookLog*>(data);
    ++log->calls;
    log->text = text ? text : "";
    log->caption = caption ? caption : "";
    log->flags = flags;
    return log->answer;
}
// Global, because this callback receives the text alone and no data pointer.
std::vector<std::string> g_noUiTexts;
void NoUiCallback(const char* text) {
    g_noUiTexts.push_back(text);
}
}  // namespace

TEST_F(MsgBox, HookAnswersOrLetsTheBoxShow) {
    HookLog log;
    ASSERT_EQ(1, KwMsgBoxSetHook(Hook, &log));
    log.answer = KWID_YESTOALL;
    EXPECT_EQ(KWID_YESTOALL, KwMsgBox_Custom(nullptr, 10 | KWMB_DETAILS, "why", "Copy %s?", "a.wav"));
    // The hook gets one text: the message with its arguments filled in, then the details between
    // marker lines.
    EXPECT_EQ("Copy a.wav?\r\n-----DETAILS START-----\r\nwhy\r\n-----DETAILS END-----", log.text);
    EXPECT_EQ("Trel Studio", log.caption);
    EXPECT_EQ(10u | KWMB_DETAILS, log.flags);

    // -1: the box is shown after all.
    log.answer = -1;
    // The hook is asked first and counts a second call. Then Right moves from Yes to No, and Enter
    // takes it.
    int r = WithScript(
        [](HWND) {
            Keys({VK_RIGHT, VK_RETURN});
        },
        [] { return KwMsgBox_Custom(nullptr, 4, nullptr, "Sure?"); });
    EXPECT_EQ(IDNO, r);
    EXPECT_EQ(2, log.calls);

    // Only the thread that set the application data may hook.
    int foreign = -5;
    // Joined at once, so the result is read only after the thread has finished.
    std::thread([&] { foreign = KwMsgBoxSetHook(Hook, &log); }).join();
    EXPECT_EQ(0, foreign);
}

TEST_F(MsgBox, UnattendedAnswers) {
    ASSERT_EQ(1, KwMsgBoxSetNoUIHook(NoUiCallback));
    g_noUiTexts.clear();
    // The answer is the id of the default button: 2 | 0x200 is the third of Abort, Retry, Ignore,
    // so 5. With the OK-only set and the unknown set 7 the answer is 1, whatever the index.
    const struct {
        unsigned flags;
        int answer;
    } cases[] = {
        {0, 1},
        {0x400, 1},
        {7, 1},
        {0x101, 2},
        {2 | 0x200, 5},
        {3 | 0x100, 7},
        {0x105, 2},
        {10 | 0x100, 100},
        {11 | 0x200, 101},
        {12 | 0x200, 102},
        {13 | 0x400, 2},
        {13 | 0x300, 102},
    };
    for (const auto& c : cases) EXPECT_EQ(c.answer, KwMsgBox(nullptr, c.flags, "Go on?")) << c.flags;
    // One report for each call, none skipped and none doubled.
    EXPECT_EQ(std::size(cases), g_noUiTexts.size());

    // An index past the buttons needs a person: the box shows (with the last button as default).
    g_noUiTexts.clear();
    // Yes/No has only the indexes 0 and 1, so index 2 cannot be answered unattended. The callback
    // receives the question and then the notice, and Enter takes the last button, No.
    const int r = WithScript([](HWND) { Keys({VK_RETURN}); },
                             [] { return KwMsgBox_Custom(nullptr, 4 | 0x200, nullptr, "Keep?"); });
    EXPECT_EQ(IDNO, r);
    ASSERT_EQ(2u, g_noUiTexts.size());
    EXPECT_EQ("Keep?", g_noUiTexts[0]);
    EXPECT_EQ("Invalid Message Box parameter...User intervention is needed!!!!", g_noUiTexts[1]);

    // Another thread gets 0 at once.
    int foreign = -5;
    // The application data was set on the test's thread, so a call from this one is turned away.
    std::thread([&] { foreign = KwMsgBox(nullptr, 4, "x"); }).join();
    EXPECT_EQ(0, foreign);
}

TEST_F(MsgBox, PlainBoxTakesTheApplicationCaption) {
    std::string caption, own;
    int r = WithScript(
        [&](HWND box) {
            caption = Text(box);
            // Yes has the focus at first; Tab moves it to No.
            Keys({VK_TAB, VK_RETURN});
        },
        [] { return KwMsgBox(reinterpret_cast<HWND>(-1), 4 | 0x20, "100%% sure?"); });
    EXPECT_EQ(IDNO, r);
    EXPECT_EQ("Trel Studio", caption);
    r = WithScript(
        [&](HWND box) {
            own = Text(box);
            Keys({VK_RETURN});
        },
        [] { return KwMessageBox(nullptr, "Done.", "Render", 0x40); });
    // A caption given by the caller wins over the application's.
    EXPECT_EQ(IDOK, r);
    EXPECT_EQ("Render", own);
}

TEST_F(MsgBox, ErrorBoxDrawnWithItsDetails) {
    KwErrorHandler_DetailsInit();
    // The path holds characters with a meaning in format strings. It is passed as an argument, so
    // it must reach the details unchanged, as must the "%d" in the project's name in the message
    // below.
    KwErrorHandler_DetailsAddString(static_cast<HRESULT>(0x8004E007u), "opening %s", "/tmp/50% $(x).wav");
    std::string text, details;
    const int r = WithScript(
        [&](HWND box) {
            text = Text(GetDlgItem(box, 1003));
            details = Text(GetDlgItem(box, 201));
            Keys({VK_RETURN});
        },
        [] { return KwErrorHandler_MsgBox(nullptr, 48, 5, static_cast<HRESULT>(0x8004E007u), "/tmp/%d.trd", FALSE); });
    EXPECT_EQ(IDOK, r);
    EXPECT_EQ(
        "An error occurred while loading the project file /tmp/%d.trd.\n\nThe file could not be opened. Make sure the "
        "file exists and that you have access to the file/folder.",
        text);
    // Each detail ends with its own line break.
    EXPECT_EQ("opening /tmp/50% $(x).wav\r\n", details);
}
