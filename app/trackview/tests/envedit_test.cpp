// Envelope editing in a lane: the pixel mapping, a point added with Shift and dragged under one
// "Edit Envelope" step that undo takes back, drags that change nothing or are cancelled, the
// neighbour limits, selection moves that scale gains, the rubber band, the value field, the
// context menus of points and segments and a picture of an envelope with selected points.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <string>
#include <tuple>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "app/trackview/envedit.h"
#include "app/trackview/envelopes/envelope.h"
#include "app/trackview/envelopes/envelope_services.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvtempobar.h"
#include "platform/gdi.h"
#include "platform/menu.h"
#include "platform/module.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

constexpr LONGLONG kView = 393216;

LRESULT CALLBACK PlainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

LPARAM At(int x, int y) {
    return MAKELPARAM(x, y);
}

const char* g_typed = "";
int TypeText(HWND, UINT, const RECT*, int, char* text, int size) {
    std::snprintf(text, size_t(size), "%s", g_typed);
    return 0;
}

struct EnvEdit : ::testing::Test {
    tKWPROJECT* p = nullptr;
    tKWTRACK* t = nullptr;
    TrackViewWnd view;
    HWND window = nullptr;
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ oldBitmap = nullptr;
    DWORD* bits = nullptr;

    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        Prefs_Get()->setting10103 = 0;  // no snapping: times are the mouse's
        Envelope_SetDefaultPrefs(Envelope_GetPrefs());
        WNDCLASSA wc{};
        wc.lpfnWndProc = PlainProc;
        wc.lpszClassName = "EnvEditLane";
        RegisterClassA(&wc);
        window = CreateWindowExA(0, "EnvEditLane", "", WS_POPUP | WS_VISIBLE, 0, 0, 1024, 102, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(window, nullptr);
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ProjectModel_SetCurrent(p);
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "t"), S_OK);
        TrackView_InitObject(&view, nullptr);
        view.project = p;
        view.hwnd = window;
        TrackView_BindEnvelopeEditor(&view);
        ASSERT_EQ(Envelope_InsertDefault(p, &t->envelopes, 2, KWENV_ID_VOLUME), S_OK);
        Undo_Reset(Project_GetUndoStore(p));
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = 1024;
        bi.bmiHeader.biHeight = -102;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
        oldBitmap = SelectObject(dc, bitmap);
        Draw();
    }
    void TearDown() override {
        TrackView_SetEditTextProc(nullptr);
        SelectObject(dc, oldBitmap);
        DeleteObject(bitmap);
        DeleteDC(dc);
        TrackView_UnbindEnvelopeEditor(&view);
        ProjectModel_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
        DestroyWindow(window);
        Prefs_SetDefaults(Prefs_Get());
    }
    EnvelopeSet* Set() { return &t->envelopes; }
    Envelope* Volume() { return Envelope_Find(Set(), KWENV_ID_VOLUME); }
    void Draw() {
        RECT all = {0, 0, 1024, 102};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        RECT lane = {0, 0, 1024, 102};
        Envelope_DrawSet(Set(), dc, &view.dropTarget, &lane, 0, kView, &lane);
    }
    int Mouse(UINT msg, WPARAM keys, int x, int y) { return Envelope_MouseProc(Set(), msg, keys, At(x, y)); }
    void Drag(WPARAM keys, std::vector<POINT> path) {
        Mouse(WM_LBUTTONDOWN, keys | MK_LBUTTON, path[0].x, path[0].y);
        for (size_t i = 1; i < path.size(); ++i) Mouse(WM_MOUSEMOVE, keys | MK_LBUTTON, path[i].x, path[i].y);
        Mouse(WM_LBUTTONUP, keys, path.back().x, path.back().y);
    }
    DWORD Records() { return Undo_GetRecordCount(&Project_GetUndoStore(p)->undo); }
    std::string TopName() {
        char name[128] = "";
        Undo_GetRecordName(&Project_GetUndoStore(p)->undo, 0, name, sizeof name);
        return name;
    }
    std::vector<std::pair<LONGLONG, float>> Points() {
        std::vector<std::pair<LONGLONG, float>> out;
        for (LONG i = 0; i < Envelope_GetPointCount(Volume()); ++i)
            out.emplace_back(Envelope_GetPoints(Volume())[i].time, Envelope_GetPoints(Volume())[i].value);
        return out;
    }
    void SetPoints(std::vector<std::pair<LONGLONG, float>> pts) {
        Envelope* e = Volume();
        Envelope_DeletePoints(e, 0, Envelope_GetPointCount(e));
        for (auto& [time, value] : pts) {
            EnvelopePoint q{};
            q.time = time;
            q.value = value;
            q.curve = KWENV_CURVE_LINEAR;
            Envelope_InsertPoint(e, -1, &q);
        }
        Draw();
    }
};

using Pts = std::vector<std::pair<LONGLONG, float>>;

// A Shift press on the segment adds a point on the curve; the drag with Shift takes it to the
// mouse unsnapped; the release leaves one step, and undo takes it back.
TEST_F(EnvEdit, ShiftPressAddsAPointThatDragsUnderOneStep) {
    int x = -1, y = -1;
    Envelope_PointToPixel(Set(), Volume(), 0, &x, &y, 1);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 51);
    EXPECT_EQ(Envelope_HitTest(Set(), 512, 51, -1), 2);
    EXPECT_EQ(Mouse(WM_LBUTTONDOWN, MK_SHIFT | MK_LBUTTON, 512, 51), 1);
    EXPECT_EQ(Points(), (Pts{{0, 1.0f}, {196608, 1.0f}}));
    Mouse(WM_MOUSEMOVE, MK_SHIFT | MK_LBUTTON, 640, 26);
    Mouse(WM_LBUTTONUP, MK_SHIFT, 640, 26);
    EXPECT_EQ(Points(), (Pts{{0, 1.0f}, {245760, 1.5f}}));
    EXPECT_EQ(GetCapture(), nullptr);
    Draw();
    Envelope_PointToPixel(Set(), Volume(), 1, &x, &y, 1);
    EXPECT_EQ(x, 640);
    EXPECT_EQ(y, 26);
    EXPECT_NE(bits[26 * 1024 + 640] & 0xFFFFFF, 0xFFFFFFu);  // the handle is drawn there
    EXPECT_EQ(Envelope_HitTest(Set(), 640, 26, -1), 1);
    ASSERT_EQ(Records(), 1u);
    EXPECT_EQ(TopName(), "Edit Envelope");

    // The curves at the segment's middle, by the first point's curve.
    struct Case {
        LONG curve;
        float value;
    } cases[] = {{KWENV_CURVE_LINEAR, 1.25f}, {KWENV_CURVE_HOLD, 1.0f},   {KWENV_CURVE_FAST, 1.375f},
                 {KWENV_CURVE_SLOW, 1.125f},  {KWENV_CURVE_SMOOTH, 1.25f}, {KWENV_CURVE_SHARP, 1.25f}};
    for (const Case& c : cases) {
        Envelope_GetPoints(Volume())[0].curve = c.curve;
        EXPECT_FLOAT_EQ(Envelope_ValueAt(Volume(), 122880, -1), c.value) << c.curve;
    }
    Envelope_GetPoints(Volume())[0].curve = KWENV_CURVE_LINEAR;

    DWORD mask = 0;
    ASSERT_EQ(Project_Undo(p, &mask), S_OK);
    EXPECT_EQ(Points(), (Pts{{0, 1.0f}}));
}

// The mixing thread reads a track's envelopes under the project's read lock, block after
// block, while the lane adds, drags, deletes and undoes points 500 times: every change of the
// points (a growing list moves them) waits for the block in progress, and no block ever sees
// a point out of order or a value that is not a number.
TEST_F(EnvEdit, EditsWhileTheMixReadsTheEnvelope) {
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0}, bad{0};
    std::thread mix([&] {
        while (!stop.load()) {
            if (!Project_Lock(p, 0)) continue;
            if (const Envelope* e = Envelope_Find(Set(), KWENV_ID_VOLUME)) {
                const EnvelopePoint* pts = Envelope_GetPoints(e);
                const LONG n = Envelope_GetPointCount(e);
                for (LONG i = 0; i < n; ++i)
                    if (!std::isfinite(pts[i].value) || (i > 0 && pts[i].time <= pts[i - 1].time)) ++bad;
                for (LONGLONG time = 0; time < kView; time += kView / 64)
                    if (!std::isfinite(Envelope_ValueAt(e, time, -1))) ++bad;
            }
            Project_Unlock(p, 0);
            ++blocks;
        }
    });
    // A y on the envelope's line at x, where a Shift press adds a point.
    auto lineAt = [&](int x) {
        for (int y = 0; y < 102; ++y)
            if (Envelope_HitTest(Set(), x, y, -1) != 0) return y;
        return -1;
    };
    DWORD mask = 0;
    for (int i = 0; i < 500; ++i) {
        const int x = 8 + (i * 37) % 1000;
        const int y = lineAt(x);
        if (y < 0) continue;
        Mouse(WM_LBUTTONDOWN, MK_SHIFT | MK_LBUTTON, x, y);
        Mouse(WM_MOUSEMOVE, MK_SHIFT | MK_LBUTTON, x + 3, 10 + (i * 13) % 80);
        Mouse(WM_LBUTTONUP, MK_SHIFT, x + 3, 10 + (i * 13) % 80);
        if (i % 5 == 4) {
            // Shift and a double click on the point just placed delete it.
            const int py = lineAt(x + 3);
            if (py >= 0) Mouse(WM_LBUTTONDBLCLK, MK_SHIFT | MK_LBUTTON, x + 3, py);
        }
        if (i % 7 == 6) {
            Project_Undo(p, &mask);
            Draw();  // the lane is painted again after an undo, binding its editor
        }
    }
    stop = true;
    mix.join();
    EXPECT_GT(blocks.load(), 0);
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(Envelope_GetPointCount(Volume()), 50);
}

// Drags that end where they began leave no step; a cancel restores the points exactly and
// leaves none; a point stops a tick before its neighbour; the first point keeps time 0.
TEST_F(EnvEdit, DragLimitsAndDragsThatLeaveNoStep) {
    struct Case {
        const char* name;
        std::vector<POINT> path;
        bool cancel;
        Pts after;
        DWORD records;
    } cases[] = {
        {"back to the start", {{256, 26}, {300, 60}, {256, 26}}, false, {{0, 1.0f}, {98304, 1.5f}, {196608, 0.5f}}, 0},
        {"cancelled", {{256, 26}, {300, 60}}, true, {{0, 1.0f}, {98304, 1.5f}, {196608, 0.5f}}, 0},
        {"past the neighbour", {{256, 26}, {900, 26}}, false, {{0, 1.0f}, {196607, 1.5f}, {196608, 0.5f}}, 1},
        {"before the first", {{256, 26}, {-40, 26}}, false, {{0, 1.0f}, {1, 1.5f}, {196608, 0.5f}}, 1},
        {"the first point only vertically", {{0, 51}, {200, 1}}, false, {{0, 2.0f}, {98304, 1.5f}, {196608, 0.5f}}, 1},
    };
    for (const Case& c : cases) {
        SetPoints({{0, 1.0f}, {98304, 1.5f}, {196608, 0.5f}});
        Undo_Reset(Project_GetUndoStore(p));
        Mouse(WM_LBUTTONDOWN, MK_SHIFT | MK_LBUTTON, c.path[0].x, c.path[0].y);
        for (size_t i = 1; i < c.path.size(); ++i) Mouse(WM_MOUSEMOVE, MK_SHIFT | MK_LBUTTON, c.path[i].x, c.path[i].y);
        if (c.cancel)
            Mouse(WM_CANCELMODE, 0, 0, 0);
        else
            Mouse(WM_LBUTTONUP, MK_SHIFT, c.path.back().x, c.path.back().y);
        EXPECT_EQ(Points(), c.after) << c.name;
        EXPECT_EQ(Records(), c.records) << c.name;
        EXPECT_EQ(GetCapture(), nullptr) << c.name;
    }
}

// A selection of gains with differing values scales; the factor stops where the largest
// reaches the maximum. A rubber band around one point selects nothing, around two selects both.
TEST_F(EnvEdit, SelectionMovesScaleGainsAndBandsSelect) {
    SetPoints({{0, 1.0f}, {98304, 0.5f}, {196608, 1.0f}});
    Set()->hit = 0;
    Set()->selFirst = 1;
    Set()->selCount = 2;
    EXPECT_EQ(Envelope_MovePoints(Set(), Volume(), 0, 0.25f, 1.0f, 0), 1);
    EXPECT_EQ(Points(), (Pts{{0, 1.0f}, {98304, 0.625f}, {196608, 1.25f}}));
    EXPECT_EQ(Envelope_MovePoints(Set(), Volume(), 0, 4.0f, 1.0f, 0), 1);
    EXPECT_EQ(Points(), (Pts{{0, 1.0f}, {98304, 1.0f}, {196608, 2.0f}}));
    EXPECT_EQ(Envelope_MovePoints(Set(), Volume(), 0, 1.0f, 1.0f, 0), 0);  // nothing left to give

    struct Band {
        RECT r;
        LONG first, count;
    } bands[] = {{{200, 0, 300, 101}, 1, 0}, {{200, 0, 600, 101}, 1, 2}, {{700, 0, 800, 101}, -1, 0}};
    for (const Band& b : bands) {
        Drag(0, {{b.r.left, 101}, {b.r.right, 0}});
        EXPECT_EQ(Set()->selFirst, b.first) << b.r.left << "-" << b.r.right;
        EXPECT_EQ(Set()->selCount, b.count) << b.r.left << "-" << b.r.right;
    }
    EXPECT_EQ(Records(), 0u);  // bands are no edits
}

// The value field reads decibels for gains: -6 dB, -100 dB (below the floor), and text that is
// no number.
TEST_F(EnvEdit, TypedDecibelsBecomeGains) {
    TrackView_SetEditTextProc(TypeText);
    struct Case {
        const char* typed;
        float value;
        int changed;
    } cases[] = {{"-6", 0.501187f, 1}, {"-100", 0.0f, 1}, {"loud", 0.0f, 0}, {"+20", 2.0f, 1}};
    for (const Case& c : cases) {
        g_typed = c.typed;
        EXPECT_EQ(Envelope_OnCommand(Set(), 41220, Volume(), 0, 0, 51), c.changed) << c.typed;
        EXPECT_NEAR(Envelope_GetPoints(Volume())[0].value, c.value, 1e-5) << c.typed;
    }
}

// The envelope's context menus as the program's resource lays them out (menu 126).
HMENU EnvelopePopup(UINT, int position) {
    HMENU m = CreatePopupMenu();
    auto add = [m](UINT id, const char* text) { AppendMenuA(m, MF_STRING, id, text); };
    if (position == KWENV_MENU_SEGMENT) {
        add(41217, "&Add Point");
        for (UINT id : {40203u, 40204u, 40205u, 40207u}) add(id, "edit");
    } else {
        add(41216, "&Delete Point");
        for (UINT id : {40203u, 40204u, 40205u}) add(id, "edit");
        add(41203, "Set to Maximum");
        add(41204, "Set to Default");
        add(41205, "Set to Minimum");
        add(41220, "&Edit Value...");
    }
    for (UINT id : {41199u, 41200u, 41201u, 41202u, 41224u, 41225u}) add(id, "curve");
    add(41218, "Select A&ll");
    add(41219, "&Reset All");
    return m;
}

// What the shown menu held, and the command the user picks.
struct ShownMenu {
    int position = -1;
    std::vector<UINT> ids;
    std::vector<UINT> grey;
    UINT checked = 0;
    UINT defaultItem = 0;
    std::string texts[3];  // 41205, 41203, 41204
    std::string selectText;
    POINT at{};
};
ShownMenu g_shown;
UINT g_pick = 0;
int g_lastPosition = -1;

const TrackViewMenuServices kEnvelopeMenus = {
    [](UINT id, int position) {
        g_lastPosition = id == KWENV_MENU_CONTEXT ? position : -1;
        return EnvelopePopup(id, position);
    },
    [](HWND, HMENU m, const POINT* at, UINT) -> UINT {
        g_shown = ShownMenu{};
        g_shown.position = g_lastPosition;
        if (at) g_shown.at = *at;
        for (int i = 0; i < GetMenuItemCount(m); ++i) {
            const UINT id = GetMenuItemID(m, i);
            g_shown.ids.push_back(id);
            const UINT state = GetMenuState(m, id, MF_BYCOMMAND);
            if (state & MF_GRAYED) g_shown.grey.push_back(id);
            if (state & MF_CHECKED) g_shown.checked = id;
        }
        g_shown.defaultItem = GetMenuDefaultItem(m, FALSE, 0);
        const UINT labelled[] = {41205, 41203, 41204};
        for (int i = 0; i < 3; ++i) {
            char text[64] = "";
            if (GetMenuStringA(m, labelled[i], text, sizeof text, MF_BYCOMMAND) > 0) g_shown.texts[i] = text;
        }
        char text[64] = "";
        if (GetMenuStringA(m, 41218, text, sizeof text, MF_BYCOMMAND) > 0) g_shown.selectText = text;
        DestroyMenu(m);
        return g_pick;
    },
};

bool Has(const std::vector<UINT>& ids, UINT id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A right press on a point shows the point's menu: the first point cannot be deleted or cut,
// the "Set to" items carry the range labels, the point's curve is checked; the chosen value
// is one "Edit Envelope" step. On a segment: "Add Point" is the default item, a curve chosen
// there changes the segment's start; a menu closed without a choice leaves no step.
TEST_F(EnvEdit, ContextMenusOnPointsAndSegments) {
    TrackView_SetMenuServices(&kEnvelopeMenus);
    SetPoints({{0, 1.0f}, {196608, 0.5f}});
    const float maximum = Volume()->maximum;

    g_pick = 41203;
    EXPECT_EQ(Mouse(WM_RBUTTONDOWN, MK_RBUTTON, 0, 51), 1);
    EXPECT_EQ(g_shown.position, KWENV_MENU_POINT);
    EXPECT_TRUE(Has(g_shown.grey, 41216));  // never offered for the first point
    EXPECT_TRUE(Has(g_shown.grey, 40203));
    EXPECT_EQ(g_shown.checked, 41200u);     // linear
    EXPECT_EQ(g_shown.defaultItem, 41204u);
    EXPECT_EQ(g_shown.texts[0], "Set to -&Inf dB");
    EXPECT_EQ(g_shown.texts[1], "Set to &6.0 dB");
    EXPECT_EQ(g_shown.texts[2], "Set to &0.0 dB");
    EXPECT_EQ(g_shown.selectText, "Select A&ll");
    POINT origin{0, 51};
    ClientToScreen(window, &origin);
    EXPECT_EQ(g_shown.at.x, origin.x);  // at the mouse, in screen coordinates
    EXPECT_EQ(g_shown.at.y, origin.y);
    EXPECT_EQ(Points(), (Pts{{0, maximum}, {196608, 0.5f}}));
    ASSERT_EQ(Records(), 1u);
    EXPECT_EQ(TopName(), "Edit Envelope");

    // The second point can be deleted; nothing chosen: no step.
    Draw();
    g_pick = 0;
    int x = 0, y = 0;
    Envelope_PointToPixel(Set(), Volume(), 1, &x, &y, 1);
    Mouse(WM_RBUTTONDOWN, MK_RBUTTON, x, y);
    EXPECT_EQ(g_shown.position, KWENV_MENU_POINT);
    EXPECT_FALSE(Has(g_shown.grey, 41216));
    EXPECT_EQ(Records(), 1u);

    // On the segment: add point is the default; a fast curve for the segment's start.
    g_pick = 41201;
    int x0 = 0, y0 = 0;
    Envelope_PointToPixel(Set(), Volume(), 0, &x0, &y0, 1);
    const int mx = (x0 + x) / 2, my = (y0 + y) / 2;
    ASSERT_EQ(Envelope_HitTest(Set(), mx, my, -1), 2);
    Mouse(WM_RBUTTONDOWN, MK_RBUTTON, mx, my);
    EXPECT_EQ(g_shown.position, KWENV_MENU_SEGMENT);
    EXPECT_EQ(g_shown.defaultItem, 41217u);
    EXPECT_FALSE(Has(g_shown.grey, 41217));
    EXPECT_EQ(Envelope_GetPoints(Volume())[0].curve, KWENV_CURVE_FAST);
    EXPECT_EQ(Records(), 2u);
    // The menu answered the right press: the view's own menu does not follow.
    EXPECT_EQ(Mouse(WM_CONTEXTMENU, 0, mx, my), 1);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(Envelope_GetPoints(Volume())[0].curve, KWENV_CURVE_LINEAR);
    TrackView_SetMenuServices(nullptr);
}

// The menu's preparation by kind: a point already at the mouse's time greys "Add Point"; a
// selection turns "Select All" into "Select None"; effect parameters lose the smooth and sharp
// curves, and switches that only jump lose every curve and the value field.
TEST_F(EnvEdit, ContextMenuItemsFollowTheEnvelopesKind) {
    auto prepared = [&](Envelope* e, int position, LONG index, LONGLONG time) {
        HMENU m = EnvelopePopup(KWENV_MENU_CONTEXT, position);
        Envelope_PrepareContextMenu(Set(), e, m, position == KWENV_MENU_POINT, index, time, FALSE, FALSE);
        std::vector<UINT> ids, grey;
        for (int i = 0; i < GetMenuItemCount(m); ++i) {
            ids.push_back(GetMenuItemID(m, i));
            if (GetMenuState(m, ids.back(), MF_BYCOMMAND) & MF_GRAYED) grey.push_back(ids.back());
        }
        char text[64] = "";
        GetMenuStringA(m, 41218, text, sizeof text, MF_BYCOMMAND);
        DestroyMenu(m);
        return std::make_tuple(ids, grey, std::string(text));
    };
    SetPoints({{0, 1.0f}, {196608, 0.5f}});
    auto [ids, grey, select] = prepared(Volume(), KWENV_MENU_SEGMENT, 0, 196608);
    EXPECT_TRUE(Has(grey, 41217));
    EXPECT_TRUE(Has(grey, 40203) && Has(grey, 40204) && Has(grey, 40207) && Has(grey, 40205));  // nothing to copy
    Set()->selFirst = 0;
    Set()->selCount = 2;
    std::tie(ids, grey, select) = prepared(Volume(), KWENV_MENU_SEGMENT, 0, 1000);
    EXPECT_FALSE(Has(grey, 41217));
    EXPECT_EQ(select, "Select None");
    Set()->selFirst = -1;
    Set()->selCount = 0;

    EnvelopePoint first{};
    first.curve = KWENV_CURVE_HOLD;
    Envelope* fx = nullptr;
    ASSERT_EQ(Envelope_Create(&fx, 0.0f, 1.0f, 0.0f, KWENV_ID_FXPARAM_FIRST, 1, &first), S_OK);
    struct Case {
        LONG valueType;
        DWORD caps;
        std::vector<UINT> gone, kept;
    } cases[] = {
        {KWENV_VALUE_REAL, 31, {41224, 41225}, {41199, 41200, 41201, 41202, 41220}},
        {KWENV_VALUE_BOOL, 1, {41224, 41225, 41199, 41200, 41201, 41202, 41220}, {41203, 41204}},
        {KWENV_VALUE_ENUM, 3, {41224, 41225}, {41199, 41202, 41220}},
    };
    for (const Case& c : cases) {
        fx->valueType = c.valueType;
        fx->caps = c.caps;
        std::tie(ids, grey, select) = prepared(fx, KWENV_MENU_POINT, 0, 0);
        for (UINT id : c.gone) EXPECT_FALSE(Has(ids, id)) << c.valueType << " " << id;
        for (UINT id : c.kept) EXPECT_TRUE(Has(ids, id)) << c.valueType << " " << id;
        // The minimum equals the default: its item goes.
        EXPECT_FALSE(Has(ids, 41205)) << c.valueType;
    }
    Envelope_Free(fx);
}

// A long envelope zoomed to its last hundredth draws the pixels of the points in view alone.
TEST_F(EnvEdit, ALongEnvelopeZoomedInDrawsOnlyWhatIsInView) {
    constexpr LONG kPoints = 100000;
    constexpr LONGLONG kStep = 4096;
    auto fill = [](Envelope* e, LONG first) {
        Envelope_DeletePoints(e, 0, Envelope_GetPointCount(e));
        for (LONG i = first; i < kPoints; ++i) {
            EnvelopePoint q{};
            q.time = i * kStep;
            q.value = float((i * 37) % 200) / 100.0f;
            q.curve = (i % 3 == 0) ? KWENV_CURVE_HOLD : (i % 3 == 1) ? KWENV_CURVE_SMOOTH : KWENV_CURVE_LINEAR;
            Envelope_InsertPoint(e, -1, &q);
        }
    };
    const LONGLONG length = kPoints * kStep, start = length - length / 100;
    RECT lane = {0, 0, 1024, 102};
    std::vector<std::vector<uint32_t>> pictures;
    for (LONG first : {LONG(0), LONG(kPoints - kPoints / 100 - 8)}) {
        fill(Volume(), first);
        FillRect(dc, &lane, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        Envelope_DrawSet(Set(), dc, &view.dropTarget, &lane, start, length / 100, &lane);
        pictures.emplace_back(bits, bits + 1024 * 102);
    }
    EXPECT_TRUE(pictures[0] == pictures[1]);
    EXPECT_NE(std::count(pictures[0].begin(), pictures[0].end(), 0xFFFFFFFFu), 1024 * 102);  // something drawn
}

// The picture of an envelope whose middle points are selected, with a hold and a smooth segment.
TEST_F(EnvEdit, PictureOfSelectedPoints) {
    SetPoints({{0, 1.0f}, {65536, 1.8f}, {131072, 0.4f}, {196608, 1.2f}, {262144, 0.2f}, {327680, 1.0f}});
    Envelope_GetPoints(Volume())[1].curve = KWENV_CURVE_HOLD;
    Envelope_GetPoints(Volume())[3].curve = KWENV_CURVE_SMOOTH;
    Envelope_GetPoints(Volume())[4].curve = KWENV_CURVE_FAST;
    Set()->hit = 0;
    Set()->selFirst = 2;
    Set()->selCount = 2;
    Draw();
    std::vector<uint32_t> pixels(bits, bits + 1024 * 102);
    for (auto& px : pixels) px &= 0xFFFFFF;
    EXPECT_TRUE(kwtest::SavePng(kwtest::ScreenshotDir("trackview") + "/envelope_selected_points.png", pixels, 1024, 102));
    // A selected handle is white inside a black edge; the others are filled with the colour.
    auto at = [&](int x, int y) { return bits[y * 1024 + x] & 0xFFFFFF; };
    int x = 0, y = 0;
    Envelope_PointToPixel(Set(), Volume(), 2, &x, &y, 1);
    EXPECT_EQ(at(x, y), 0xFFFFFFu);
    EXPECT_TRUE(at(x - 3, y) == 0 || at(x - 4, y) == 0);
    Envelope_PointToPixel(Set(), Volume(), 1, &x, &y, 1);
    EXPECT_NE(at(x, y), 0xFFFFFFu);
    EXPECT_NE(at(x - 3, y), 0u);
}

}  // namespace
