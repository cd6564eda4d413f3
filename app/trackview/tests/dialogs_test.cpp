// The small dialogs of the edit commands and the bars, driven as a user would: a timer finds
// the dialog, types into it and presses a button; each dialog is photographed once.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/undo/undostore.h"
#include "app/trackview/tvclip.h"
#include "app/trackview/tvdialogs.h"
#include "app/trackview/tvtempobar.h"
#include "kernel/foundation/printf.h"
#include "app/trackview/tvruler.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/window.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

constexpr LONGLONG kQuarter = 24576;

// What the user does once the dialog with `caption` is up; a second step may answer a box the
// first one brought up.
struct Script {
    std::string caption;
    std::function<void(HWND)> act;
    bool seen = false;
};
Script* g_script = nullptr;
int g_answer = 0;

// The message box of that caption (a window without the dialog's edit box).
BOOL CALLBACK FindBox(HWND hwnd, LPARAM found) {
    char caption[64] = {};
    GetWindowTextA(hwnd, caption, sizeof caption);
    if (std::string(caption) != "Fit to Time" || GetDlgItem(hwnd, 1000) || !IsWindowVisible(hwnd)) return TRUE;
    *reinterpret_cast<HWND*>(found) = hwnd;
    return FALSE;
}

void CALLBACK RunScript(HWND, UINT, UINT_PTR timer, DWORD) {
    if (!g_script || g_script->seen) return;
    HWND dialog = FindWindowA(nullptr, g_script->caption.c_str());
    if (!dialog || !IsWindowVisible(dialog)) return;
    KillTimer(nullptr, timer);
    g_script->seen = true;
    g_script->act(dialog);
}

// Runs `call` with the user's script acting on the dialog it opens.
template <typename Call>
auto WithUser(const std::string& caption, std::function<void(HWND)> act, Call call) {
    Script script{caption, std::move(act)};
    g_script = &script;
    SetTimer(nullptr, 0, 20, RunScript);
    auto result = call();
    g_script = nullptr;
    EXPECT_TRUE(script.seen) << caption;
    return result;
}

std::string Text(HWND dialog, int id) {
    char text[256] = {};
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

std::string ComboText(HWND dialog, int id) {
    const LRESULT sel = SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0);
    char text[128] = {};
    if (sel >= 0) SendDlgItemMessageA(dialog, id, CB_GETLBTEXT, WPARAM(sel), reinterpret_cast<LPARAM>(text));
    return text;
}

void SelectComboText(HWND dialog, int id, const char* text) {
    SendDlgItemMessageA(dialog, id, CB_SELECTSTRING, WPARAM(-1), reinterpret_cast<LPARAM>(text));
}

void Shoot(const char* name) {
    kwtest::PumpMessages();
    kwtest::SaveScreenPng(kwtest::ScreenshotDir("trackview") + "/" + name + ".png");
}

void Type(HWND dialog, int id, const char* text) {
    SetDlgItemTextA(dialog, id, text);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, EN_KILLFOCUS), LPARAM(GetDlgItem(dialog, id)));
}

struct Dialogs : ::testing::Test {
    tKWPROJECT* p = nullptr;
    TrackViewWnd view;
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ProjectModel_SetCurrent(p);
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, 127, 4u | (4u << 16)), S_OK);
        TrackView_InitObject(&view, nullptr);
        view.project = p;
    }
    void TearDown() override {
        ProjectModel_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
    }
    DWORD Records() { return Undo_GetRecordCount(&Project_GetUndoStore(p)->undo); }
};

// Beats are held to 1..99 as typed; the beat value comes from the list; cancel and a missing
// output give 0x8004E00C.
TEST_F(Dialogs, TimeSignature) {
    struct Case {
        const char* typed;
        const char* beatValue;
        DWORD expected;
    };
    const Case cases[] = {{"150", "4", 99u | (4u << 16)}, {"0", "4", 1u | (4u << 16)}, {"7", "8", 7u | (8u << 16)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        DWORD out = 0;
        const HRESULT hr = WithUser(
            "Time Signature",
            [&](HWND d) {
                EXPECT_EQ(Text(d, 2006), "3");
                EXPECT_EQ(ComboText(d, 2008), "4");
                Type(d, 2006, c.typed);
                SelectComboText(d, 2008, c.beatValue);
                if (c.expected == (99u | (4u << 16))) Shoot("time_signature_dialog");
                SendMessageA(d, WM_COMMAND, IDOK, 0);
            },
            [&] { return TvEdit_TimeSignatureDlg(nullptr, 3u | (4u << 16), &out); });
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(out, c.expected);
    }
    DWORD out = 5;
    EXPECT_EQ(WithUser("Time Signature", [](HWND d) { SendMessageA(d, WM_COMMAND, IDCANCEL, 0); },
                       [&] { return TvEdit_TimeSignatureDlg(nullptr, 3u | (4u << 16), &out); }),
              HRESULT(0x8004E00C));
    EXPECT_EQ(out, 5u);
    EXPECT_EQ(TvEdit_TimeSignatureDlg(nullptr, 3u | (4u << 16), nullptr), HRESULT(0x8004E00C));
}

// The unit a length opens in, and what OK hands back.
TEST_F(Dialogs, NoteLength) {
    Prefs_Get()->defaultTimeSignature = 4u | (4u << 16);
    struct Case {
        LONGLONG ticks;
        LONG unit;
        double value;
    };
    const Case cases[] = {
        {kQuarter, 2, 1.5},       // a quarter: 1.500 quarter note triplets
        {4 * kQuarter, 1, 4.0},   // a 4/4 measure: 4.000 quarter notes
        {0, 0, 1.0},              // nothing: 1.000 measures
        {1024, 10, 1.0},          // nothing shorter: 64th note triplets
        {5 * kQuarter, 0, 1.25},  // longer than a measure
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticks);
        LONG unit = -1;
        double value = 0;
        TvDlg_LengthUnit(c.ticks, &unit, &value);
        EXPECT_EQ(unit, c.unit);
        EXPECT_DOUBLE_EQ(value, c.value);
    }
    LONGLONG length = kQuarter;
    EXPECT_EQ(WithUser(
                  "Custom Length",
                  [](HWND d) {
                      EXPECT_EQ(Text(d, 1650), "1.500");
                      EXPECT_EQ(ComboText(d, 1652), "Quarter Note Triplets");
                      Type(d, 1650, "250");  // held to 100
                      EXPECT_EQ(Text(d, 1650), "100.000");
                      Type(d, 1650, "2.5");
                      SelectComboText(d, 1652, "8th Note Triplets");
                      Shoot("note_length_dialog");
                      SendMessageA(d, WM_COMMAND, IDOK, 0);
                  },
                  [&] { return TvEdit_NoteLengthDlg(nullptr, &length); }),
              0);
    EXPECT_EQ(length, 20480);  // 2.5 x 8192
    EXPECT_EQ(WithUser("Custom Length", [](HWND d) { SendMessageA(d, WM_COMMAND, IDCANCEL, 0); },
                       [&] { return TvEdit_NoteLengthDlg(nullptr, &length); }),
              1);
    EXPECT_EQ(length, 20480);
}

// A tempo typed beyond the range is held to it: 500 BPM in a project of 70..200 BPM with a
// range of 40..300 is stored as 300 BPM, as one step. OK without a change records nothing.
// Asking for the dialog while it is open closes it.
TEST_F(Dialogs, TempoChange) {
    Prefs_Get()->minTempo = 40;
    Prefs_Get()->maxTempo = 300;
    // 120 BPM from the start, then changes 0 (70 BPM) and 1 (200 BPM).
    ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 8 * kQuarter, 857143, 0, 0), S_OK);
    ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 16 * kQuarter, 300000, 0, 0), S_OK);
    LONG low = 0, high = 0;
    TvDlg_TempoSpinRange(p, &low, &high);
    EXPECT_EQ(low, 40000);
    EXPECT_EQ(high, 300000);

    const DWORD before = Records();
    EXPECT_EQ(WithUser(
                  "Tempo, Key and Time Signature",
                  [](HWND d) {
                      EXPECT_EQ(Text(d, 2001), "70.000");
                      EXPECT_EQ(IsDlgButtonChecked(d, 2004), BST_CHECKED);
                      // No key or signature change: their controls show what is in force, disabled.
                      EXPECT_EQ(IsDlgButtonChecked(d, 2005), BST_UNCHECKED);
                      EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, 2006)));
                      EXPECT_EQ(Text(d, 2006), "4");
                      EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, 2000)));
                      Type(d, 2001, "500");
                      EXPECT_EQ(Text(d, 2001), "300.000");
                      Shoot("tempo_change_dialog");
                      SendMessageA(d, WM_COMMAND, IDOK, 0);
                  },
                  [&] { return TvEdit_TempoChangeDlg(&view, 0, 1); }),
              0);
    EXPECT_EQ(TempoMap_GetChange(&p->tempoMap, 0)->tempo, 200000u);
    EXPECT_EQ(Records(), before + 1);

    // Unchanged: the map and the history stay.
    EXPECT_EQ(WithUser("Tempo, Key and Time Signature", [](HWND d) { SendMessageA(d, WM_COMMAND, IDOK, 0); },
                       [&] { return TvEdit_TempoChangeDlg(&view, 1, 1); }),
              0);
    EXPECT_EQ(TempoMap_GetChange(&p->tempoMap, 1)->tempo, 300000u);
    EXPECT_EQ(Records(), before + 1);

    // A second call closes the open dialog and is itself refused; so is an index outside the map.
    int second = 0;
    EXPECT_EQ(WithUser("Tempo, Key and Time Signature",
                       [&](HWND) { second = TvEdit_TempoChangeDlg(&view, 1, 1); },
                       [&] { return TvEdit_TempoChangeDlg(&view, 1, 1); }),
              int(0x8004E00C));
    EXPECT_EQ(second, int(0x8004E00C));
    EXPECT_EQ(TvEdit_TempoChangeDlg(&view, 9, 1), int(0x8004E00C));
}

std::string ClockText(LONGLONG t) {
    AppPosFormat f{};
    f.format = 1;
    f.sampleRate = 44100;
    char text[KW_PRINTF_MAXTEXT] = "";
    RulerText_Time(text, &f, t, 0);
    return text;
}

// A 60 s project of constant 120 BPM fitted to 10 s: the shortest it may become is 24 s (300
// BPM); the user is asked, and yes fits it to that.
TEST_F(Dialogs, FitToTime) {
    constexpr LONGLONG kSecond = 10000000;
    struct Case {
        const char* name;
        LONGLONG typed;
        int answer;  // to the question; 0 for none
        int result;
        double ratio;
    };
    const Case cases[] = {
        {"inside the range", 30 * kSecond, 0, 0, 0.5},
        {"too short, yes", 10 * kSecond, IDYES, 0, 0.4},
        {"too short, no", 10 * kSecond, IDNO, 1, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double ratio = -1;
        const int r = WithUser(
            "Fit to Time",
            [&](HWND d) {
                EXPECT_NE(Text(d, 1001).find(ClockText(24 * kSecond)), std::string::npos) << Text(d, 1001);
                EXPECT_EQ(Text(d, 1000), ClockText(60 * kSecond));
                SetDlgItemTextA(d, 1000, ClockText(c.typed).c_str());
                if (c.answer == IDYES) Shoot("fit_to_time_dialog");
                if (c.answer) {
                    // The question comes up from inside the OK press.
                    SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR timer, DWORD) {
                        HWND box = nullptr;
                        EnumWindows(FindBox, reinterpret_cast<LPARAM>(&box));
                        if (!box) return;
                        KillTimer(nullptr, timer);
                        SendMessageA(box, WM_COMMAND, g_answer, 0);
                    });
                    g_answer = c.answer;
                }
                SendMessageA(d, WM_COMMAND, IDOK, 0);
            },
            [&] { return TvEdit_FitToTimeDlg(nullptr, 60 * kSecond, &ratio); });
        EXPECT_EQ(r, c.result);
        EXPECT_NEAR(ratio, c.ratio, 1e-9);
    }
}

// The insert time dialog shows and reads the view's musical time.
TEST_F(Dialogs, InsertTime) {
    char two[KW_PRINTF_MAXTEXT] = "";
    TrackView_TimeToText(&view, two, 8 * kQuarter, 0, 0);
    LONGLONG length = 4 * kQuarter;
    EXPECT_EQ(WithUser(
                  "Insert Time",
                  [&](HWND d) {
                      char one[KW_PRINTF_MAXTEXT] = "";
                      TrackView_TimeToText(&view, one, 4 * kQuarter, 0, 0);
                      EXPECT_EQ(Text(d, 1129), one);
                      SetDlgItemTextA(d, 1129, two);
                      Shoot("insert_time_dialog");
                      SendMessageA(d, WM_COMMAND, IDOK, 0);
                  },
                  [&] { return TvEdit_InsertTimeDlg(nullptr, &view, &length); }),
              0);
    EXPECT_EQ(length, 8 * kQuarter);
}

}  // namespace
