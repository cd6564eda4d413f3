// Two track views at once, each over its own project, track and event: a gesture left half
// done in one view (its capture taken by a press in the other) neither steers, swallows nor
// ends the other view's gesture, and each view then finishes or cancels its own.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "app/trackview/envedit.h"
#include "app/trackview/envelopes/envelope.h"
#include "app/trackview/envelopes/envelope_services.h"
#include "app/trackview/tests/onetrackview.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvfades.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvpaintevent.h"
#include "kernel/foundation/kwlist.h"
#include "platform/gdi.h"
#include "platform/module.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

constexpr LONGLONG kTicksPerPixel = 96;
constexpr LONGLONG kEnvelopeSpan = 393216;  // the envelope lane's 1024 pixels
constexpr LONGLONG kStart = 9600, kLength = 76800, kFade = 9600;

using Pts = std::vector<std::pair<LONGLONG, float>>;

LRESULT CALLBACK PlainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// One view in its own window over its own project: a track whose event spans x 100 .. 900 with
// fades of 100 pixels, and a volume envelope of one point drawn into a 1024 x 102 lane.
struct Side {
    tKWPROJECT* p = nullptr;
    tKWTRACK* t = nullptr;
    tKWEVENT* e = nullptr;
    TrackViewWnd view;
    HWND window = nullptr;

    void Open() {
        window = CreateWindowExA(0, "TwoViewsArea", "", WS_POPUP | WS_VISIBLE, 0, 0, 1024, 200, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(window, nullptr);
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "t"), S_OK);
        ASSERT_EQ(Event_Create(&e, p, t, kStart, kLength, 0, FALSE), S_OK);
        tKWFADEBLOCK f = e->fades;
        f.gain = 1.0f;
        f.fadeIn = f.fadeOut = kFade;
        f.curveIn = f.curveOut = 1;
        ASSERT_EQ(Event_SetFades(e, &f), S_OK);
        ASSERT_EQ(Envelope_InsertDefault(p, &t->envelopes, 2, KWENV_ID_VOLUME), S_OK);
        tvtest::ViewOverFirstEvent(view, p, window, kTicksPerPixel, t, e);
        TrackView_BindEnvelopeEditor(&view);
        HDC dc = CreateCompatibleDC(nullptr);
        const RECT lane = {0, 0, 1024, 102};
        Envelope_DrawSet(&t->envelopes, dc, &view.dropTarget, &lane, 0, kEnvelopeSpan, &lane);
        DeleteDC(dc);
        Undo_Reset(Project_GetUndoStore(p));
    }
    void Close() {
        TrackView_UnbindEnvelopeEditor(&view);
        if (p) Project_Destroy(p, FALSE);
        if (window) DestroyWindow(window);
    }
    DWORD Records() { return Undo_GetRecordCount(&Project_GetUndoStore(p)->undo); }
    std::string TopName() {
        char name[128] = "";
        Undo_GetRecordName(&Project_GetUndoStore(p)->undo, 0, name, sizeof name);
        return name;
    }
    int Envelope(UINT msg, WPARAM keys, int x, int y) {
        return Envelope_MouseProc(&t->envelopes, msg, keys, MAKELPARAM(x, y));
    }
    Pts Volume() {
        Pts out;
        const ::Envelope* v = Envelope_Find(&t->envelopes, KWENV_ID_VOLUME);
        for (LONG i = 0; i < Envelope_GetPointCount(v); ++i)
            out.emplace_back(Envelope_GetPoints(v)[i].time, Envelope_GetPoints(v)[i].value);
        return out;
    }
    void Fade(UINT msg, WPARAM keys, int x, int y, int kind) {
        view.hitCode = 0x300u | DWORD(kind);
        Fade_HandleDragProc(&view, msg, keys, MAKELPARAM(x, y));
    }
    // The width of the fade drag tip the view draws now (0: it draws none).
    int FadeTipWidth() {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = 1024;
        bi.bmiHeader.biHeight = -200;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(dc, bitmap);
        Fade_DrawDragTip(&view, dc);
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        const RECT tip = Fade_GetDragTipRect(&view);
        return tip.right - tip.left;
    }
};

struct TwoViews : ::testing::Test {
    Side a, b;
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        Prefs_Get()->setting10103 = 0;  // no snapping: times are the mouse's
        Envelope_SetDefaultPrefs(Envelope_GetPrefs());
        WNDCLASSA wc{};
        wc.lpfnWndProc = PlainProc;
        wc.lpszClassName = "TwoViewsArea";
        RegisterClassA(&wc);
        a.Open();
        if (HasFatalFailure()) return;
        b.Open();
        if (HasFatalFailure()) return;
        ProjectModel_SetCurrent(a.p);
    }
    void TearDown() override {
        ProjectModel_SetCurrent(nullptr);
        b.Close();
        a.Close();
        Prefs_SetDefaults(Prefs_Get());
    }
};

// A moves its event while B drags its event's end: each step moves only its own view's event,
// from where that event was at its own press, and each drag is one step of its own project.
TEST_F(TwoViews, EventDragsEachMoveTheirOwnEvent) {
    tKWLIST* list = nullptr;
    ASSERT_EQ(KwList_CreateExZ(&list, sizeof(void*), 1, 4, 0, 0, 0, 0), S_OK);
    void* word = a.e;
    KwList_InsertList(list, -1, &word, 1);
    a.view.pressTime = kStart;
    ASSERT_EQ(TvEdit_BeginMoveEvents(&a.view, list), 1);
    b.view.pressTime = kStart + kLength;
    ASSERT_EQ(TvEdit_BeginEdgeDrag(&b.view, KWDRAG_ENDEDGE), 1);

    EXPECT_EQ(TvEdit_MoveEventsStep(&a.view, 4800, 1), 4800);
    EXPECT_EQ(TvEdit_EdgeDragStep(&b.view, KWDRAG_ENDEDGE, -9600, 1), -9600);
    EXPECT_EQ(TvEdit_MoveEventsStep(&a.view, 9600, 1), 9600);
    EXPECT_EQ(a.e->start, kStart + 9600);
    EXPECT_EQ(Event_GetLengthTicks(a.e), kLength);
    EXPECT_EQ(b.e->start, kStart);
    EXPECT_EQ(Event_GetLengthTicks(b.e), kLength - 9600);

    TvEdit_EndEdgeDrag(&b.view, 0);
    TvEdit_EndMoveEvents(&a.view, 0);
    KwList_Destroy(list);
    EXPECT_EQ(a.Records(), 1u);
    EXPECT_EQ(b.Records(), 1u);
    EXPECT_EQ(a.view.dragOrigins, nullptr);
    EXPECT_EQ(b.view.dragOrigins, nullptr);
}

// A adds a point and drags it; before it releases, B does the same on its own lane. B's drag
// is an "Edit Envelope" step of B's project although A's transaction is still open, and A's
// lost capture then cancels only A's drag: its point goes and its project keeps no step.
TEST_F(TwoViews, EnvelopeDragHalfDoneInOneViewLeavesTheOtherItsOwnStep) {
    const Pts start = {{0, 1.0f}};
    const Pts moved = {{0, 1.0f}, {245760, 1.5f}};
    ASSERT_EQ(a.Envelope(WM_LBUTTONDOWN, MK_SHIFT | MK_LBUTTON, 512, 51), 1);
    a.Envelope(WM_MOUSEMOVE, MK_SHIFT | MK_LBUTTON, 640, 26);
    EXPECT_EQ(a.Volume(), moved);

    ASSERT_EQ(b.Envelope(WM_LBUTTONDOWN, MK_SHIFT | MK_LBUTTON, 512, 51), 1);
    EXPECT_EQ(GetCapture(), b.window);
    b.Envelope(WM_MOUSEMOVE, MK_SHIFT | MK_LBUTTON, 640, 26);
    b.Envelope(WM_LBUTTONUP, MK_SHIFT, 640, 26);
    EXPECT_EQ(b.Volume(), moved);
    ASSERT_EQ(b.Records(), 1u);
    EXPECT_EQ(b.TopName(), "Edit Envelope");
    EXPECT_EQ(a.Volume(), moved);  // untouched by B's release

    a.Envelope(WM_CANCELMODE, 0, 640, 26);
    EXPECT_EQ(a.Volume(), start);
    EXPECT_EQ(a.Records(), 0u);
    EXPECT_FALSE(Envelope_IsUndoOpen(&a.t->envelopes));
    EXPECT_EQ(b.Volume(), moved);
    ASSERT_EQ(b.Records(), 1u);
}

// A drags its fade-in with its tip shown; B, pressed meanwhile, drags its own fade-out from its
// own handle and releases. B never draws A's tip, and B's release leaves A's tip up; A's cancel
// then puts A's fade back and leaves B's change.
TEST_F(TwoViews, FadeDragTipsBelongToTheirOwnView) {
    EXPECT_EQ(b.FadeTipWidth(), 0);
    a.Fade(WM_LBUTTONDOWN, MK_LBUTTON, 200, 100, KWFADE_IN);
    a.Fade(WM_MOUSEMOVE, MK_LBUTTON | MK_SHIFT, 300, 100, KWFADE_IN);
    EXPECT_EQ(a.e->fades.fadeIn, kFade + 9600);
    EXPECT_GT(a.FadeTipWidth(), 0);
    EXPECT_EQ(b.FadeTipWidth(), 0);

    b.Fade(WM_LBUTTONDOWN, MK_LBUTTON, 800, 100, KWFADE_OUT);
    b.Fade(WM_MOUSEMOVE, MK_LBUTTON | MK_SHIFT, 700, 100, KWFADE_OUT);
    EXPECT_EQ(b.e->fades.fadeOut, kFade + 9600);
    EXPECT_EQ(b.e->fades.fadeIn, kFade);
    b.Fade(WM_LBUTTONUP, MK_SHIFT, 700, 100, KWFADE_OUT);
    EXPECT_EQ(b.FadeTipWidth(), 0);
    EXPECT_GT(a.FadeTipWidth(), 0);
    ASSERT_EQ(b.Records(), 1u);
    EXPECT_EQ(b.TopName(), "Event Fade Change");

    a.Fade(WM_CANCELMODE, 0, 300, 100, KWFADE_IN);
    EXPECT_EQ(a.Records(), 0u);
    EXPECT_EQ(a.FadeTipWidth(), 0);
    ASSERT_EQ(Track_GetEventCount(a.t), 1);
    EXPECT_EQ(Track_GetEvent(a.t, 0)->fades.fadeIn, kFade);
    EXPECT_EQ(b.e->fades.fadeOut, kFade + 9600);
}

}  // namespace
