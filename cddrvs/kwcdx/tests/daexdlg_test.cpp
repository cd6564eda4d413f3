// The CD audio extraction dialog on a mixed disc in the image drive (data track 1, audio
// tracks 2 to 5), driven by scripts inside its modal loop: the track list, the selection's
// times, range limits and spinners, OK without a selection, the speed after a drive change,
// the items it makes, refusing a record without an item list, the preview, and a picture.
#include <functional>

#include "cddrvs/kwcdi/tests/mixeddisc.h"
#include "cddrvs/kwcdx/kwcdx.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/foundation/kwlist.h"
#include "platform/commctrl_views.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/mmvirtual.h"
#include "platform/module.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/window.h"
#include "testing/wintest.h"

using namespace cdmixed;

namespace {

// The timer callback finds the modal dialog by this exact caption. If the two differ, no script
// runs and nothing closes the dialog, so the test would wait in the modal loop.
constexpr const char* kDaeCaption = "Extract Audio from CD";

// Handed from Run to the timer callback, which takes it out again, so one script serves one
// dialog.
std::function<void(HWND)> g_daeScript;
bool g_daeScriptRan = false;
bool g_daeEnded = false;  // the script ended the dialog itself
// Runs in the dialog's modal loop, which dispatches the WM_TIMER. Killing the timer first makes it
// fire once, even if the script pumps messages for longer than the 5 ms period.
void DaeScriptTick(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    HWND dlg = FindWindowA(nullptr, kDaeCaption);
    if (!dlg) return;
    g_daeScriptRan = true;
    // Moved to a local so that the global is already empty, and the function object stays alive,
    // while the script runs.
    auto script = std::move(g_daeScript);
    g_daeScript = nullptr;
    if (script) script(dlg);
    // A script that pressed neither OK nor Cancel leaves the dialog open, so it is cancelled here
    // and the modal call can return. After such a press the handle may be dead, hence the flag.
    if (!g_daeEnded) SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

std::string DaeText(HWND dlg, int id) {
    char text[256] = {};
    GetDlgItemTextA(dlg, id, text, sizeof text);
    return text;
}
std::string Msf(DWORD frames) {
    char text[32];
    cdr_FormatLBA(text, frames, FALSE);
    return text;
}
// Rows count from 0 over the listed audio tracks, so row 0 reads "02".
std::string RowText(HWND dlg, int row) {
    char text[64] = {};
    LVITEMA item{};
    item.iSubItem = 0;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    SendDlgItemMessageA(dlg, 3710, LVM_GETITEMTEXTA, WPARAM(row), LPARAM(&item));
    return text;
}
// Only the selected bit is in the mask, so rows add to the present selection and other state bits
// stay. No command is sent: the dialog has to react to the list's own notifications.
void SelectRows(HWND dlg, std::initializer_list<int> rows) {
    for (int r : rows) {
        LVITEMA item{};
        item.stateMask = LVIS_SELECTED;
        item.state = LVIS_SELECTED;
        SendDlgItemMessageA(dlg, 3710, LVM_SETITEMSTATE, WPARAM(r), LPARAM(&item));
    }
}
// CB_SETCURSEL changes the selection without a CBN_SELCHANGE, so the notification a user's choice
// would bring is sent by hand.
void Choose(HWND dlg, int id, int index) {
    SendDlgItemMessageA(dlg, id, CB_SETCURSEL, WPARAM(index), 0);
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), LPARAM(GetDlgItem(dlg, id)));
}
// Finds an entry by its data, not its position or text: data -1 marks the entry without a drive, 0
// the first drive. The result -1 means no match, and Choose would then clear the selection.
int FindItemData(HWND dlg, int id, LPARAM data) {
    const int n = int(SendDlgItemMessageA(dlg, id, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i)
        if (SendDlgItemMessageA(dlg, id, CB_GETITEMDATA, WPARAM(i), 0) == data) return i;
    return -1;
}
// CB_GETLBTEXT takes no buffer size, so the entry's text must fit in 64 bytes with its terminator.
std::string Chosen(HWND dlg, int id) {
    char text[64] = {};
    const LRESULT sel = SendDlgItemMessageA(dlg, id, CB_GETCURSEL, 0, 0);
    SendDlgItemMessageA(dlg, id, CB_GETLBTEXT, WPARAM(sel), LPARAM(text));
    return text;
}
// Setting the text does not move the focus, so EN_KILLFOCUS is sent by hand to make the dialog
// take over and correct the value.
void TypeRange(HWND dlg, int id, const std::string& text) {
    SetDlgItemTextA(dlg, id, text.c_str());
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, EN_KILLFOCUS), LPARAM(GetDlgItem(dlg, id)));
}
void DaeClick(HWND dlg, int id) {
    // Set before the send, because the timer callback reads the flag as soon as the script
    // returns.
    if (id == IDOK || id == IDCANCEL) g_daeEnded = true;
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(GetDlgItem(dlg, id)));
}

class DaeDialogTest : public ::testing::Test {
protected:
    // The disc goes in before the device search, which has to find the image drive for ImageDevice
    // to return it.
    void SetUp() override {
        ASSERT_EQ(KwControls_Initialize(GetModuleHandleA(nullptr)), 1);
        disc_ = MakeMixedDisc("daexdlg");
        InsertDisc(disc_);
        ASSERT_EQ(cdr_AutoFindDevices(&devices_, 0), S_OK);
        ASSERT_NE(ImageDevice(devices_), nullptr);
        ASSERT_EQ(KwList_CreateExZ(&items_, sizeof(void*), 4, 4, KWLIST_HEAPITEMS, 0, 0, 0), S_OK);
    }
    void TearDown() override {
        KwList_Destroy(items_);
        cdr_KillAutoFindDevices(devices_);
        KwCdiImage_Reset();
        // The environment belongs to the whole process, so the variable must not reach tests that
        // run later.
        unsetenv("VANTOREL_VIRTUAL_CD");
    }
    // Action 0 takes the selected tracks, 1 the whole disc and 2 a range. Level 2 is the one the
    // optimisation dialog shows as "Partial".
    _kwdaextag Record(DWORD action, DWORD speed = CDR_SPEED_MAX) {
        _kwdaextag r{};
        r.devices = devices_;
        r.items = items_;
        r.device = ImageDevice(devices_)->des;
        r.speed = speed;
        r.level = 2;
        r.action = action;
        return r;
    }
    // The timer has to be set before the modal call, which returns only when the dialog has
    // closed. The record goes in by reference because the dialog writes the level back to it. The
    // result is 0 after OK and 1 after Cancel.
    HRESULT Run(_kwdaextag& record, std::function<void(HWND)> script) {
        g_daeScript = std::move(script);
        g_daeScriptRan = false;
        g_daeEnded = false;
        SetTimer(nullptr, 0, 5, DaeScriptTick);
        const HRESULT hr = KwDAEX_Dialog(nullptr, &record);
        // Without this check a dialog that never ran its script would pass, as the expectations
        // inside the script would be skipped silently.
        EXPECT_TRUE(g_daeScriptRan || FAILED(hr));
        return hr;
    }
    // Callers assert nItems first, so that the index is known to exist.
    const tKWCDRIPITEM& Item(LONG i) const { return *static_cast<const tKWCDRIPITEM*>(KwList_Word(items_, i)); }

    // The arrays count from 0 with the data track first: track 2 is at index 1 and track 5 at
    // index 4.
    MixedDisc disc_;
    // Null from the start, since gtest calls TearDown even when an assertion in SetUp has failed.
    tKWLIST* devices_ = nullptr;
    tKWLIST* items_ = nullptr;
};

TEST_F(DaeDialogTest, TracksSelectionRangesAndItems) {
    // The first frame after track 5, so the end is exclusive and end minus start gives a length.
    const DWORD discEnd = disc_.starts[4] + disc_.lengths[4];
    // Tracks 2 and 5 selected: their lengths summed, the span from the start of 2 to the end of 5.
    _kwdaextag r = Record(0);
    EXPECT_EQ(Run(r,
                  [&](HWND dlg) {
                      // Four rows for five tracks: the data track is left out.
                      EXPECT_EQ(SendDlgItemMessageA(dlg, 3710, LVM_GETITEMCOUNT, 0, 0), 4);
                      EXPECT_EQ(RowText(dlg, 0), "02");
                      EXPECT_EQ(RowText(dlg, 3), "05");
                      EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, IDOK)));
                      SelectRows(dlg, {0, 3});
                      EXPECT_EQ(DaeText(dlg, 3711), Msf(disc_.lengths[1] + disc_.lengths[4]));
                      // 3713 is the start, 3716 the end and 3719 the length between them. That
                      // length includes the unselected tracks 3 and 4, unlike the sum in 3711.
                      EXPECT_EQ(DaeText(dlg, 3713), Msf(disc_.starts[1]));
                      EXPECT_EQ(DaeText(dlg, 3716), Msf(discEnd));
                      EXPECT_EQ(DaeText(dlg, 3719), Msf(discEnd - disc_.starts[1]));
                      EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, IDOK)));
                      const std::string shots = kwtest::ScreenshotDir("daexdlg");
                      // Lets pending paint messages run before the picture is taken.
                      kwtest::PumpMessages();
                      EXPECT_TRUE(kwtest::SaveWindowPng(dlg, shots + "/daexdlg_mixed.png"));
                      DaeClick(dlg, IDOK);
                  }),
              0);
    ASSERT_EQ(items_->nItems, 2);
    EXPECT_EQ(Item(0).start, disc_.starts[1]);
    EXPECT_EQ(Item(0).length, disc_.lengths[1]);
    // Zero-based over all tracks, the data track included, so track 2 has index 1.
    EXPECT_EQ(Item(0).trackIndex, 1u);
    EXPECT_EQ(Item(1).start, disc_.starts[4]);
    EXPECT_EQ(Item(1).kind, KWCDRIP_TRACK);
    EXPECT_EQ(Item(1).level, 2u);
    EXPECT_NE(Item(1).discId, 0u);

    // OK with nothing selected ends like Cancel.
    r = Record(0);
    // The button is disabled, but a WM_COMMAND sent straight to the dialog still arrives, so the
    // handler itself has to cope with an empty selection.
    EXPECT_EQ(Run(r, [&](HWND dlg) { DaeClick(dlg, IDOK); }), 1);
    // The previous run left two items in this list, so a count of 0 shows that they were removed.
    EXPECT_EQ(items_->nItems, 0);

    // The whole disc: one item over the audio tracks only.
    r = Record(1);
    // No row is selected here: this action needs no selection for OK to succeed.
    EXPECT_EQ(Run(r, [&](HWND dlg) { DaeClick(dlg, IDOK); }), 0);
    ASSERT_EQ(items_->nItems, 1);
    EXPECT_EQ(Item(0).start, disc_.starts[1]);
    EXPECT_EQ(Item(0).length, discEnd - disc_.starts[1]);
    EXPECT_EQ(Item(0).kind, KWCDRIP_DISC);
    EXPECT_EQ(Item(0).trackIndex, 0u);

    // A range: a start before the first audio track is pulled to it, a length past the end cut;
    // the start spinner keeps the end where it was and never makes the length negative.
    r = Record(2);
    // Each step below starts from the range the step before it left behind, so their order
    // matters.
    EXPECT_EQ(Run(r,
                  [&](HWND dlg) {
                      TypeRange(dlg, 3713, "00:01:00");
                      EXPECT_EQ(DaeText(dlg, 3713), Msf(disc_.starts[1]));
                      // 90 minutes are 90 * 60 * 75 = 405000 frames, more than the disc holds, so
                      // the length is cut to what remains after the start.
                      TypeRange(dlg, 3719, "90:00:00");
                      EXPECT_EQ(DaeText(dlg, 3719), Msf(discEnd - disc_.starts[1]));
                      TypeRange(dlg, 3719, Msf(300));
                      const DWORD end = disc_.starts[1] + 300;
                      // The text is set without a focus loss, and the end-scroll message from
                      // spinner 3714 makes the dialog read it. The end stays at start + 300, so
                      // moving the start by 75 leaves 300 - 75 = 225.
                      SetDlgItemTextA(dlg, 3713, Msf(disc_.starts[1] + 75).c_str());
                      SendMessageA(dlg, WM_VSCROLL, MAKEWPARAM(SB_ENDSCROLL, 0), LPARAM(GetDlgItem(dlg, 3714)));
                      EXPECT_EQ(DaeText(dlg, 3716), Msf(end));
                      EXPECT_EQ(DaeText(dlg, 3719), Msf(225));
                      // The start is now 100 frames past the end. The difference would be -100,
                      // and the length has to show 0 instead.
                      SetDlgItemTextA(dlg, 3713, Msf(end + 100).c_str());
                      SendMessageA(dlg, WM_VSCROLL, MAKEWPARAM(SB_ENDSCROLL, 0), LPARAM(GetDlgItem(dlg, 3714)));
                      EXPECT_EQ(DaeText(dlg, 3719), Msf(0));
                      TypeRange(dlg, 3713, Msf(disc_.starts[2]));
                      // 80 frames are one second and 5 frames, so a length rounded to whole
                      // seconds would show in the item.
                      TypeRange(dlg, 3719, Msf(80));
                      DaeClick(dlg, IDOK);
                  }),
              0);
    ASSERT_EQ(items_->nItems, 1);
    EXPECT_EQ(Item(0).start, disc_.starts[2]);
    EXPECT_EQ(Item(0).length, 80u);
    EXPECT_EQ(Item(0).kind, KWCDRIP_RANGE);
}

TEST_F(DaeDialogTest, SpeedAfterADriveChangeAndRecordsWithoutLists) {
    _kwdaextag r = Record(0, CDRDEV_SPEED_BITS[2]);
    EXPECT_EQ(Run(r,
                  [&](HWND dlg) {
                      EXPECT_EQ(Chosen(dlg, 3703), "4x");
                      // Without a drive there are no tracks to list and nothing that OK could act
                      // on.
                      Choose(dlg, 3702, FindItemData(dlg, 3702, -1));
                      EXPECT_EQ(SendDlgItemMessageA(dlg, 3710, LVM_GETITEMCOUNT, 0, 0), 0);
                      EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, IDOK)));
                      // Coming back to the drive selects "Max" and not the "4x" from the record.
                      Choose(dlg, 3702, FindItemData(dlg, 3702, 0));
                      EXPECT_EQ(Chosen(dlg, 3703), "Max");
                      EXPECT_EQ(SendDlgItemMessageA(dlg, 3710, LVM_GETITEMCOUNT, 0, 0), 4);
                  }),
              1);
    EXPECT_EQ(r.speed, CDRDEV_SPEED_BITS[2]);  // kept until the user picks one

    // The first pass clears the item list, the second the device list.
    for (int which = 0; which < 2; ++which) {
        r = Record(0);
        (which ? r.devices : r.items) = nullptr;
        g_daeScriptRan = false;
        g_daeScript = nullptr;
        // A dialog shown anyway would be found and closed by the timer.
        const UINT_PTR timer = SetTimer(nullptr, 0, 5, DaeScriptTick);
        EXPECT_EQ(KwDAEX_Dialog(nullptr, &r), E_INVALIDARG);
        // A refused call runs no message loop, so the timer is still pending and would fire in a
        // later test's dialog.
        KillTimer(nullptr, timer);
        EXPECT_FALSE(g_daeScriptRan);
    }
    EXPECT_EQ(KwDAEX_Dialog(nullptr, nullptr), E_INVALIDARG);
}

// Runs inside the optimisation dialog's own modal loop.
std::function<void(HWND)> g_configScript;
// Unlike the main script's callback this one does not close the dialog afterwards, so the script
// has to send IDOK or IDCANCEL itself.
void ConfigTick(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    HWND dlg = FindWindowA(nullptr, "Extraction Optimization");
    if (!dlg) return;
    auto script = std::move(g_configScript);
    g_configScript = nullptr;
    if (script) script(dlg);
}

TEST_F(DaeDialogTest, TheOptimisationLevelIsStoredOnOkOnly) {
    const char* names[] = {"None", "Minimal", "Partial", "Full"};
    for (bool ok : {true, false}) {
        _kwdaextag r = Record(0);  // level 2
        std::string shown, moved;
        int level = -1;
        // The main dialog is cancelled in both passes, since the script never presses its OK. The
        // level therefore has to reach the record from the inner dialog's OK alone.
        Run(r, [&](HWND dlg) {
            g_configScript = [&](HWND config) {
                shown = DaeText(config, 3722);
                HWND bar = GetDlgItem(config, 3610);
                SendMessageA(config, WM_HSCROLL, MAKEWPARAM(SB_LINEDOWN, 0), LPARAM(bar));
                moved = DaeText(config, 3722);
                level = int(SendMessageA(bar, KWCM_GETPOS, 0, 0));
                SendMessageA(config, WM_COMMAND, MAKEWPARAM(ok ? IDOK : IDCANCEL, BN_CLICKED), 0);
            };
            // Set before the click, which does not return until the inner dialog has closed. That
            // also keeps the locals captured by reference alive.
            SetTimer(nullptr, 0, 5, ConfigTick);
            DaeClick(dlg, 214);
        });
        EXPECT_EQ(shown, "Partial");
        // The step may go either way from level 2. The assertion also guards the index into names,
        // as level is still -1 if the inner script never ran.
        ASSERT_TRUE(level == 1 || level == 3) << level;
        EXPECT_EQ(moved, names[level]);
        EXPECT_EQ(r.level, ok ? DWORD(level) : 2u);
    }
}

TEST_F(DaeDialogTest, PlayPreviewsTheSelectionAndStopEndsIt) {
    // The output goes to memory, where the test can read back what was played.
    ASSERT_TRUE(VirtualAudio_Configure("output=memory;alsa=no"));
    _kwdaextag r = Record(0);
    std::vector<std::string> positions;
    bool stoppedByItself = false;
    std::string capture;
    Run(r, [&](HWND dlg) {
        SelectRows(dlg, {0});
        DaeClick(dlg, 3704);
        EXPECT_EQ(DaeText(dlg, 3704), "&Stop");
        // The play position moves until the track's end stops it.
        const DWORD until = GetTickCount() + 20000;
        // The script runs inside a timer callback and holds up the dialog's own loop, so messages
        // have to be dispatched here for the dialog to go on. The time limit keeps a preview that
        // never stops from hanging the test.
        while (GetTickCount() < until && DaeText(dlg, 3704) == "&Stop") {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            const std::string p = DaeText(dlg, 3705);
            // Keeps a position only when it differs from the last one, so two entries prove that
            // the display moved.
            if (!p.empty() && (positions.empty() || positions.back() != p)) positions.push_back(p);
            Sleep(10);
        }
        stoppedByItself = DaeText(dlg, 3704) == "&Play";
        // The first call asks for the size, the second copies the data. Both come before the
        // second play, so that only the first is compared.
        capture.resize(VirtualAudio_ReadCapture(0, nullptr, 0));
        VirtualAudio_ReadCapture(0, capture.data(), capture.size());
        // A second play is stopped by the button.
        DaeClick(dlg, 3704);
        EXPECT_EQ(DaeText(dlg, 3704), "&Stop");
        DaeClick(dlg, 3704);
        EXPECT_EQ(DaeText(dlg, 3704), "&Play");
        EXPECT_EQ(DaeText(dlg, 3705), "");
    });
    EXPECT_TRUE(stoppedByItself);
    EXPECT_GE(positions.size(), 2u);
    // What played is track 2's audio, with silence at most before it.
    const std::string slice = disc_.Slice(disc_.starts[1], disc_.lengths[1]);
    const size_t at = capture.find(slice);
    ASSERT_NE(at, std::string::npos);
    // The first non-zero byte must be where the track's audio begins, so all bytes before it are
    // zero. This needs audio that starts with a non-zero byte.
    EXPECT_EQ(capture.find_first_not_of('\0'), at);
    VirtualAudio_Configure(nullptr);
}

}  // namespace
