// The tempo bar: the editor's text rules, edits under one undo step with the transport told,
// a dragged time signature landing on whole measures, and tempo fits out of range refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/undo/undostore.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/tvtempobar.h"
#include "kernel/foundation/msgbox.h"
#include "platform/dialog.h"
#include "platform/window.h"

namespace {

constexpr LONGLONG kQuarter = 24576;
constexpr DWORD k44 = 4u | (4u << 16);
constexpr DWORD Sig(DWORD n, DWORD d) {
    return n | (d << 16);
}
DWORD Tempo(double bpm) {
    return static_cast<DWORD>(60000000.0 / bpm + 0.5);
}

struct TempoBar : ::testing::Test {
    TrackViewWnd view;
    TrackListState list{};
    tKWPROJECT* p = nullptr;
    TrackViewPane* bar = nullptr;
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        Prefs_Get()->setting10103 = 0;
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ProjectModel_SetCurrent(p);
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, Tempo(120), KW_KEY_NONE, k44), S_OK);
        TrackView_InitObject(&view, nullptr);
        view.project = p;
        view.trackListState = &list;
        bar = view.panes[KWTV_PANE_TEMPOBAR];
        bar->ops = TempoBar_Ops();
        // 40 ticks a pixel from x 100 (a 4/4 measure is 2,457.6 pixels... a quarter 614.4).
        view.trackArea.pane.rect = {100, 40, 900, 300};
        view.spanPixels = 800;
        view.visibleSpan = 32 * kQuarter;  // a quarter note is 25 pixels
        view.hscrollPane.timeExtent = 400 * kQuarter;
        bar->rect = {100, 0, 900, 20};
        bar->width = 800;
        bar->height = 20;
        TvFrontEnd_Trace().clear();
    }
    void TearDown() override {
        TrackView_SetEditTextProc(nullptr);
        TrackView_SetClock(nullptr);
        KwMsgBoxSetHook(nullptr, nullptr);
        ProjectModel_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
    }
    DWORD Steps() const { return Undo_GetRecordCount(&Project_GetUndoStore(p)->undo); }
};

TEST(TempoBarText, EditorTextRules) {
    const TempoBarEdit old{Tempo(120), 48, k44};
    struct Case {
        const char* text;
        TempoBarEdit expected;
        int changed;
    } cases[] = {
        {"98, 7/8", {Tempo(98), 0, Sig(7, 8)}, 1},           // tempo and signature, the key taken off
        {"7/8", {Tempo(120), 0, Sig(7, 8)}, 1},               // the numerator is no tempo
        {"3/5", {Tempo(120), 0, Sig(3, 4)}, 1},               // the denominator falls to a power of two
        {"120/4", {Tempo(120), 0, Sig(99, 4)}, 1},            // at most 99 beats
        {"4/4 100", {Tempo(100), 0, k44}, 1},                 // the tempo after the signature
        {"120.000, C, 4/4", {Tempo(120), 48, k44}, 0},        // the editor's own text changes nothing
        {"0, C", {0, 48, k44}, 1},                            // 0 takes the tempo off
        {"250, C", {Tempo(200), 48, k44}, 1},                 // clamped to the maximum tempo setting
        {"12, C", {Tempo(70), 48, k44}, 1},                   // and to the minimum
        {"C#", {Tempo(120), 49, k44}, 1},                     // no number: the tempo stays
        {"None", {Tempo(120), 127, k44}, 1},
        {"1/0", {Tempo(120), 0, Sig(1, 2)}, 1},               // never a zero denominator
    };
    for (const Case& c : cases) {
        TempoBarEdit got{};
        EXPECT_EQ(TempoBar_ParseEditText(c.text, old, &got), c.changed) << c.text;
        EXPECT_EQ(got.tempo, c.expected.tempo) << c.text;
        EXPECT_EQ(got.key, c.expected.key) << c.text;
        EXPECT_EQ(got.timeSig, c.expected.timeSig) << c.text;
    }
}

TEST_F(TempoBar, AnEditIsOneUndoStepWithTheTransportTold) {
    ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 8 * kQuarter, Tempo(120), 48, 0), S_OK);
    const DWORD before = Steps();
    EXPECT_EQ(TempoBar_ApplyText(&view, 0, "120.000, C", 1), 0);  // nothing changed: no step
    EXPECT_EQ(Steps(), before);
    EXPECT_TRUE(TvFrontEnd_Trace().empty());
    EXPECT_EQ(TempoBar_ApplyText(&view, 0, "98, 7/8", 1), 1);
    EXPECT_EQ(Steps(), before + 1);
    const KwTrel_TempoEvent* c = TempoMap_GetChange(&p->tempoMap, 0);
    EXPECT_EQ(c->tempo, Tempo(98));
    EXPECT_EQ(c->key, 0);
    EXPECT_EQ(c->timeSig, Sig(7, 8));
    const std::vector<std::string> calls = {"begin tempo change " + std::to_string(8 * kQuarter), "end tempo change"};
    EXPECT_EQ(TvFrontEnd_Trace(), calls);
    DWORD mask = 0;
    ASSERT_EQ(Project_Undo(p, &mask), S_OK);
    c = TempoMap_GetChange(&p->tempoMap, 0);
    EXPECT_EQ(c->tempo, Tempo(120));
    EXPECT_EQ(c->key, 48);
    EXPECT_EQ(c->timeSig, 0u);
}

TEST_F(TempoBar, InPlaceEditorGoesThroughTheShellsEditor) {
    ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 4 * kQuarter, Tempo(120), 0, 0), S_OK);
    static std::string shown;
    TrackView_SetEditTextProc([](HWND, UINT id, const RECT*, int font, char* text, int size) {
        shown = text;
        EXPECT_EQ(id, 41606u);
        EXPECT_EQ(font, 110);
        EXPECT_GE(size, 41);
        std::snprintf(text, static_cast<size_t>(size), "%s", "90");
        return 0;
    });
    POINT pt = {200, 10};
    EXPECT_EQ(Ruler_OnTempoBarCommand(&view, bar, 41606, &pt, 0, 0), 1);
    EXPECT_EQ(shown, "120.000");
    EXPECT_EQ(TempoMap_GetChange(&p->tempoMap, 0)->tempo, Tempo(90));
    // The dialog flag opens the dialog instead (cancelled here: nothing changes).
    static bool dialogSeen;
    dialogSeen = false;
    SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR timer, DWORD) {
        HWND d = FindWindowA(nullptr, "Tempo, Key and Time Signature");
        if (!d) return;
        KillTimer(nullptr, timer);
        dialogSeen = true;
        SendMessageA(d, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(Ruler_OnTempoBarCommand(&view, bar, 41606, &pt, 0, 1), 0);
    EXPECT_TRUE(dialogSeen);
    EXPECT_EQ(TempoMap_GetChange(&p->tempoMap, 0)->tempo, Tempo(90));
}

TEST_F(TempoBar, ADraggedTimeSignatureLandsOnWholeMeasures) {
    ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 8 * kQuarter, 0, 0, Sig(3, 4)), S_OK);
    ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 14 * kQuarter, 0, 0, k44), S_OK);  // two 3/4 measures later
    const DWORD before = Steps();
    HDC dc = GetDC(nullptr);
    TempoBar_Draw(&view, bar, dc, nullptr);
    ReleaseDC(nullptr, dc);
    const int x = TrackView_TimeToX(&view, 8 * kQuarter);
    ASSERT_EQ(TempoBar_HitTest(&view, bar, x + 1, 10) & 0xFF, 1u);
    TempoBar_OnMouse(&view, bar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x + 1, 10));
    // 1.4 quarter notes right: the nearest whole 4/4 measure is the same one... 2.6 more: the next.
    TempoBar_OnMouse(&view, bar, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x + 1 + 35, 10));
    TempoBar_OnMouse(&view, bar, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x + 1 + 65, 10));
    TempoBar_OnMouse(&view, bar, WM_LBUTTONUP, 0, MAKELPARAM(x + 1 + 65, 10));
    EXPECT_EQ(Steps(), before + 1);
    ASSERT_EQ(TempoMap_GetChangeCount(&p->tempoMap), 2);
    EXPECT_EQ(TempoMap_GetChange(&p->tempoMap, 0)->tick, 12 * kQuarter);  // 8 + 2.6 quarters: measure 4
    // The later signature follows to whole 3/4 measures from it: 14 is 2/3 of a measure on.
    EXPECT_EQ((TempoMap_GetChange(&p->tempoMap, 1)->tick - 12 * kQuarter) % (3 * kQuarter), 0);
    // A time signature change moved no tempo: the transport's positions were left alone.
    for (const std::string& call : TvFrontEnd_Trace()) EXPECT_EQ(call.find("positions"), std::string::npos) << call;
}

TEST_F(TempoBar, FitsBeyondTheTempoRangeAreRefused) {
    static int shown = 0;
    shown = 0;
    KwMsgBoxSetAppData(nullptr, nullptr, "tempobar");  // hooks belong to the box's thread
    ASSERT_TRUE(KwMsgBoxSetHook([](void*, HWND, const char*, const char*, unsigned) -> int {
        ++shown;
        return IDOK;
    }, nullptr));
    static DWORD now = 0;
    now = 0;
    TrackView_SetClock([] { return now += 100; });
    // 4 quarters at 120 BPM are 2 s; landing them at 1 s needs 240 BPM, at 4 s 60 BPM.
    for (LONGLONG target : {10000000LL, 40000000LL}) {
        EXPECT_EQ(MarkerBar_FitTempoAnimated(p, &view, 4 * kQuarter, target, 0), E_INVALIDARG);
        EXPECT_EQ(p->tempoMap.defaultTempo, Tempo(120));
    }
    EXPECT_EQ(shown, 2);
    // 3 s: 80 BPM, inside the range, reached over the animation in one undo step.
    const DWORD before = Steps();
    EXPECT_EQ(MarkerBar_FitTempoAnimated(p, &view, 4 * kQuarter, 30000000, 0), S_OK);
    EXPECT_EQ(p->tempoMap.defaultTempo, Tempo(80));
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(Steps(), before + 1);
}

}  // namespace
