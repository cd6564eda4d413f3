// The Other page: envelope colours (default or custom per kind) and the media explorer's
// preview counts.
#include <gtest/gtest.h>

#include <string>

#include "app/prefsui/prefspages.h"
#include "app/prefsui/tests/sheetfixture.h"
#include "kernel/controls/kwcontrols.h"
#include "platform/controls_list.h"
#include "platform/text.h"

using namespace prefstest;

namespace {

std::string Text(HWND page, int id) {
    char text[300] = {};
    GetDlgItemTextA(page, id, text, sizeof text);
    return text;
}
// The notification code goes into the high word, so one helper serves buttons and combo boxes
// alike.
void Command(HWND page, int id, UINT code) {
    SendMessageA(page, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
}
// CB_SETCURSEL does not notify the parent, so the CBN_SELCHANGE a user's choice would cause is
// sent by hand. Without it the page would still show the kind chosen before.
void ChooseKind(HWND page, int kind) {
    SendDlgItemMessageA(page, kPrefsIdEnvelopeKind, CB_SETCURSEL, static_cast<WPARAM>(kind), 0);
    Command(page, kPrefsIdEnvelopeKind, CBN_SELCHANGE);
}

using OtherPage = SheetFixture;

// One visit to the page edits two kinds: kind 1 goes from its default to a custom colour, and kind
// 2 from a custom colour to its default. The values are compared only after OK, so the edit of
// kind 1 has to survive the switch to kind 2.
TEST_F(OtherPage, ACustomColourIsTakenFromTheTrackbarsAndDefaultPutsTheDefaultBack) {
    const AppPrefs* d = Prefs_GetDefaults();
    // Set before the page opens, so that kind 2 is found as custom when it is chosen.
    live.envelopeColors[2] = RGB(1, 2, 3);  // a custom colour already
    bool panDefault = false, fxCustom = false, barsDisabled = false;
    std::string redShown;
    Run(kPrefsPageOther, {[&] {
                              ChooseKind(Page(), 1);  // Pan: its default colour
                              panDefault = IsDlgButtonChecked(Page(), kPrefsIdColourDefault) == BST_CHECKED;
                              // The trackbars are disabled while the default is in use, so Custom
                              // is clicked before the red one is moved.
                              barsDisabled = !IsWindowEnabled(GetDlgItem(Page(), kPrefsIdRed));
                              Command(Page(), kPrefsIdColourCustom, BN_CLICKED);
                              HWND red = GetDlgItem(Page(), kPrefsIdRed);
                              // The bar is set to 199 and one line down makes 200, the value
                              // expected both in the text beside it and in the stored red.
                              SendMessageA(red, KWCM_SETPOS, FALSE, 199);
                              SendMessageA(Page(), WM_HSCROLL, SB_LINEDOWN, reinterpret_cast<LPARAM>(red));
                              redShown = Text(Page(), 3671);
                              ChooseKind(Page(), 2);
                              fxCustom = IsDlgButtonChecked(Page(), kPrefsIdColourCustom) == BST_CHECKED;
                              Command(Page(), kPrefsIdColourDefault, BN_CLICKED);
                          },
                          [] { Press(PSBTN_OK); }});
    EXPECT_TRUE(panDefault);
    EXPECT_TRUE(barsDisabled);
    EXPECT_TRUE(fxCustom);
    EXPECT_EQ(redShown, "200");
    const COLORREF pan = live.envelopeColors[1], panDefaultColour = d->envelopeColors[1];
    EXPECT_EQ(GetRValue(pan), 200);
    // Only red was moved. Green and blue must equal the default's, which shows that a new custom
    // colour starts from the default one.
    EXPECT_EQ(GetGValue(pan), GetGValue(panDefaultColour));
    EXPECT_EQ(GetBValue(pan), GetBValue(panDefaultColour));
    EXPECT_EQ(live.envelopeColors[2], d->envelopeColors[2]);
    // Kind 0 was never chosen, so it must come through the apply unchanged.
    EXPECT_EQ(live.envelopeColors[0], d->envelopeColors[0]);
}

TEST_F(OtherPage, TypedPreviewCountsAreAtLeastOne) {
    struct Case {
        int edit;
        const char* typed;
        // A pointer to a member lets one loop check a different field of the record in each row;
        // live.*c.field reads it.
        LONG AppPrefs::*field;
        LONG stored;
    };
    // Both "0" and an empty field become 1, while 12 is kept, so the correction is a lower bound
    // and not a reset.
    const Case cases[] = {
        {kPrefsIdLoopRepeats, "0", &AppPrefs::explorerLoopRepeats, 1},
        {kPrefsIdOneShotSeconds, "", &AppPrefs::explorerOneShotSeconds, 1},
        {kPrefsIdBeatmappedMeasures, "12", &AppPrefs::explorerBeatmappedMeasures, 12},
    };
    for (const Case& c : cases) {
        // The counts can be edited only while multiple preview is on, as the next test shows for
        // the loop repeats.
        live.explorerMultiPreview = TRUE;
        std::string shown;
        Run(kPrefsPageOther, {[&] {
                                  SetFocus(GetDlgItem(Page(), c.edit));
                                  SetDlgItemTextA(Page(), c.edit, c.typed);
                                  // Leaving the field corrects its text, which is read before OK;
                                  // the record is checked separately afterwards.
                                  SetFocus(GetDlgItem(Page(), kPrefsIdMultiPreview));
                                  shown = Text(Page(), c.edit);
                              },
                              [] { Press(PSBTN_OK); }});
        EXPECT_EQ(shown, std::to_string(c.stored)) << c.typed;
        EXPECT_EQ(live.*c.field, c.stored) << c.typed;
    }
}

TEST_F(OtherPage, TheMultiplePreviewBoxEnablesItsCounts) {
    live.explorerMultiPreview = FALSE;
    bool before = true, after = false;
    Run(kPrefsPageOther, {[&] {
                              before = IsWindowEnabled(GetDlgItem(Page(), kPrefsIdLoopRepeats));
                              // CheckDlgButton sets the mark without notifying the page, so the
                              // click is sent as well; otherwise the counts would stay disabled.
                              CheckDlgButton(Page(), kPrefsIdMultiPreview, BST_CHECKED);
                              Command(Page(), kPrefsIdMultiPreview, BN_CLICKED);
                              after = IsWindowEnabled(GetDlgItem(Page(), kPrefsIdLoopRepeats));
                          },
                          [] { Press(PSBTN_OK); }});
    EXPECT_FALSE(before);
    EXPECT_TRUE(after);
    EXPECT_TRUE(live.explorerMultiPreview);
}

}  // namespace

namespace {

// Two devices: the program's own preview (never listed) and a hot-pluggable monitor.
UINT TwoDevices() {
    return 2;
}
// Answers for indexes 0 and 1 as TwoDevices promises; for a higher one it returns FALSE and leaves
// out untouched.
BOOL DeviceAt(UINT i, PrefsVideoDevice* out) {
    const PrefsVideoDevice devices[] = {
        {"Preview Window", "{8637B6A2-792E-4DA4-BDAD-40BB5A36F0DD}", 0},
        {"FireWire Monitor", "{11111111-2222-3333-4444-555555555555}", 0x1 | 0x2 | 0x200},
    };
    if (i >= 2) return FALSE;
    *out = devices[i];
    return TRUE;
}

using VideoPage = SheetFixture;

// Opens the page with the monitor's class id already in the record and reads what is preselected.
// It then switches to "(None)" and to a frame number format, and checks after OK that both reached
// the record.
TEST_F(VideoPage, TheMonitorIsChosenByClassIdAndFrameNumbersByTheirFormat) {
    tKWPREFSAPPLYHOOKS hooks{};
    hooks.videoDeviceCount = TwoDevices;
    hooks.videoDevice = DeviceAt;
    Prefs_InstallApplyHooks(&hooks);
    lstrcpynA(live.externalMonitorDeviceGUID, "{11111111-2222-3333-4444-555555555555}",
              sizeof live.externalMonitorDeviceGUID);
    live.drawVideoFrameNums = FALSE;
    // Neither start value is an expected one, so a step that did not run cannot pass.
    LRESULT listed = 0, selected = -1;
    std::string details, detailsWithout;
    bool recompressEnabled = true;
    Run(kPrefsPageVideo, {[&] {
                              HWND combo = GetDlgItem(Page(), kPrefsIdVideoDevice);
                              listed = SendMessageA(combo, CB_GETCOUNT, 0, 0);
                              selected = SendMessageA(combo, CB_GETCURSEL, 0, 0);
                              details = Text(Page(), kPrefsIdVideoDetails);
                              recompressEnabled = IsWindowEnabled(GetDlgItem(Page(), kPrefsIdRecompress));
                              // Row 0 is "(None)": the details must go empty, and after OK the
                              // monitor's id must be gone from the record.
                              SendMessageA(combo, CB_SETCURSEL, 0, 0);
                              Command(Page(), kPrefsIdVideoDevice, CBN_SELCHANGE);
                              detailsWithout = Text(Page(), kPrefsIdVideoDetails);
                              // Row 2 is stored as two fields: drawing turned on, and format 1,
                              // one less than the row.
                              SendDlgItemMessageA(Page(), kPrefsIdFrameNumbers, CB_SETCURSEL, 2, 0);
                              Command(Page(), kPrefsIdFrameNumbers, CBN_SELCHANGE);
                          },
                          [] { Press(PSBTN_OK); }});
    Prefs_InstallApplyHooks(nullptr);
    EXPECT_EQ(listed, 2);  // "(None)" and the monitor
    // The monitor stands at row 1 because "(None)" takes row 0 and the preview window is left out.
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(details, "This device supports recompression\r\nHot pluggable device\r\nDevice connected\r\n");
    EXPECT_FALSE(recompressEnabled);
    EXPECT_EQ(detailsWithout, "");
    EXPECT_STREQ(live.externalMonitorDeviceGUID, "{00000000-0000-0000-0000-000000000000}");
    EXPECT_TRUE(live.drawVideoFrameNums);
    EXPECT_EQ(live.videoFrameNumFormat, 1);
}

}  // namespace
