// Fade and gain handles: where each kind is caught, the drag (a click in the dead zone records
// nothing, a drag is one "Event Fade Change" step, a cancel rolls it back, the other fade is
// shortened and stays short), the tip texts and their bounds, the menus (the 5 x 5 grid of a
// cross-fade changes only the clicked event's fade-in; building a menu again frees the old
// pictures), and pictures of a drag with its tip and of the grid.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "app/trackview/tests/onetrackview.h"
#include "app/trackview/tvfades.h"
#include "app/trackview/tvpaintevent.h"
#include "platform/gdi.h"
#include "platform/menu.h"
#include "platform/module.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

constexpr LONGLONG kTicksPerPixel = 96;

LRESULT CALLBACK PlainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

struct FadeEdit : ::testing::Test {
    tKWPROJECT* p = nullptr;
    tKWTRACK* t = nullptr;
    tKWEVENT* e = nullptr;  // [9600, 86400): x 100 .. 900, fades of 100 px
    TrackViewWnd view;
    HWND window = nullptr;

    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        Prefs_Get()->setting10103 = 0;  // no snapping
        WNDCLASSA wc{};
        wc.lpfnWndProc = PlainProc;
        wc.lpszClassName = "FadeEditArea";
        RegisterClassA(&wc);
        window = CreateWindowExA(0, "FadeEditArea", "", WS_POPUP | WS_VISIBLE, 0, 0, 1024, 200, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(window, nullptr);
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ProjectModel_SetCurrent(p);
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "t"), S_OK);
        ASSERT_EQ(Event_Create(&e, p, t, 9600, 76800, 0, FALSE), S_OK);
        tKWFADEBLOCK f = e->fades;
        f.gain = 1.0f;
        f.fadeIn = f.fadeOut = 9600;
        f.curveIn = f.curveOut = 1;
        ASSERT_EQ(Event_SetFades(e, &f), S_OK);
        tvtest::ViewOverFirstEvent(view, p, window, kTicksPerPixel, t, e);
        Undo_Reset(Project_GetUndoStore(p));
    }
    void TearDown() override {
        Fade_FreeMenuBitmaps();
        ProjectModel_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
        DestroyWindow(window);
        Prefs_SetDefaults(Prefs_Get());
    }
    int Hit(int x, int y) {
        TrackDrawLayout L{};
        Fade_GetLayout(&view, e, &L);
        tKWTIMELINEENTRY entry{};
        entry.event = e;
        return Fade_HitTestHandles(&view, &entry, &L, y, x * kTicksPerPixel);
    }
    void Send(UINT msg, WPARAM keys, int x, int y) { Fade_HandleDragProc(&view, msg, keys, MAKELPARAM(x, y)); }
    void Grab(int kind) { view.hitCode = 0x300u | DWORD(kind); }
    DWORD Records() { return Undo_GetRecordCount(&Project_GetUndoStore(p)->undo); }
    std::string TopName() {
        char name[128] = "";
        Undo_GetRecordName(&Project_GetUndoStore(p)->undo, 0, name, sizeof name);
        return name;
    }
};

TEST_F(FadeEdit, HandlesAreCaughtByKind) {
    ASSERT_EQ(TrackView_TimeToX(&view, e->start), 100);
    struct Case {
        int x, y, kind;
    } cases[] = {
        {200, 100, KWFADE_IN},       {204, 100, KWFADE_IN},     {200, 3, KWFADE_IN_GAIN}, {800, 100, KWFADE_OUT},
        {800, 2, KWFADE_OUT_GAIN},   {500, 2, KWFADE_GAIN},     {500, 100, 0},           {207, 100, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Hit(c.x, c.y), c.kind) << c.x << "," << c.y;
    // Without fades the top corners hold the handles.
    tKWFADEBLOCK f = e->fades;
    f.fadeIn = f.fadeOut = 0;
    ASSERT_EQ(Event_SetFades(e, &f), S_OK);
    EXPECT_EQ(Hit(100, 1), KWFADE_IN_GAIN);
    EXPECT_EQ(Hit(900, 1), KWFADE_OUT_GAIN);
    EXPECT_EQ(Hit(100, 100), 0);
}

TEST_F(FadeEdit, DragsAreOneStepAndCancelsRollBack) {
    Grab(KWFADE_IN);
    // A click that stays in the dead zone records nothing.
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 200, 100);
    Send(WM_MOUSEMOVE, MK_LBUTTON, 201, 101);
    Send(WM_LBUTTONUP, 0, 201, 101);
    EXPECT_EQ(Records(), 0u);
    EXPECT_EQ(e->fades.fadeIn, 9600);
    EXPECT_EQ(GetCapture(), nullptr);

    // Past the fade-out's start the fade-out shortens, and stays short when the handle comes back.
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 200, 100);
    Send(WM_MOUSEMOVE, MK_LBUTTON | MK_SHIFT, 850, 100);
    EXPECT_EQ(e->fades.fadeIn, 72000);
    EXPECT_EQ(e->fades.fadeOut, 4800);
    Send(WM_MOUSEMOVE, MK_LBUTTON | MK_SHIFT, 300, 100);
    EXPECT_EQ(e->fades.fadeIn, 19200);
    EXPECT_EQ(e->fades.fadeOut, 4800);
    Send(WM_LBUTTONUP, MK_SHIFT, 300, 100);
    ASSERT_EQ(Records(), 1u);
    EXPECT_EQ(TopName(), "Event Fade Change");

    // The handle cannot leave the event; a cancel restores the block and leaves no step.
    Undo_Reset(Project_GetUndoStore(p));
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 200, 100);
    Send(WM_MOUSEMOVE, MK_LBUTTON | MK_SHIFT, 1000, 100);
    EXPECT_EQ(e->fades.fadeIn, 76800);
    Send(WM_MOUSEMOVE, MK_LBUTTON | MK_SHIFT, -50, 100);
    EXPECT_EQ(e->fades.fadeIn, 0);
    Send(WM_CANCELMODE, 0, 0, 0);
    e = Track_GetEvent(t, 0);  // the rollback may have put back another record
    view.hit.event = e;
    EXPECT_EQ(e->fades.fadeIn, 19200);
    EXPECT_EQ(e->fades.fadeOut, 4800);
    EXPECT_EQ(Records(), 0u);
    EXPECT_EQ(GetCapture(), nullptr);

    // The gain line: half way down is -6 dB; the bottom is silence.
    Grab(KWFADE_GAIN);
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 500, 2);
    Send(WM_MOUSEMOVE, MK_LBUTTON, 500, 101);
    EXPECT_FLOAT_EQ(e->fades.gain, 0.5f);
    EXPECT_EQ(e->fades.fadeIn, 19200);
    Send(WM_MOUSEMOVE, MK_LBUTTON, 500, 400);
    EXPECT_EQ(e->fades.gain, 0.0f);
    char tip[256] = "";
    EXPECT_GT(Fade_FormatHandleTip(&view, tip, sizeof tip, e, KWFADE_GAIN), 0);
    EXPECT_STREQ(tip, "Gain is -Inf. dB");
    Send(WM_LBUTTONUP, 0, 500, 400);
    EXPECT_EQ(Records(), 1u);
}

TEST_F(FadeEdit, TipsFollowTheToolAndStayInTheirBuffers) {
    struct Case {
        int tool, kind, size;
        const char* text;
    } cases[] = {
        {KWTV_TOOL_DRAW, KWFADE_GAIN, 256, "Gain is 0.0 dB"},
        {KWTV_TOOL_TIMESELECT, KWFADE_GAIN, 256, "Gain is 0.0 dB"},
        {KWTV_TOOL_SELECT, KWFADE_GAIN, 256, ""},
        {KWTV_TOOL_DRAW, KWFADE_GAIN, 6, "Gain "},
        {KWTV_TOOL_DRAW, 9, 256, "unchanged"},
    };
    for (const Case& c : cases) {
        view.trackArea.editTool = c.tool;
        char text[256] = "unchanged";
        Fade_FormatHandleTip(&view, text, c.size, e, c.kind);
        EXPECT_STREQ(text, c.text) << c.tool << " " << c.kind << " " << c.size;
    }
    view.trackArea.editTool = KWTV_TOOL_DRAW;
    char text[256] = "";
    ASSERT_GT(Fade_FormatHandleTip(&view, text, sizeof text, e, KWFADE_IN), 0);
    EXPECT_EQ(std::string(text).rfind("Fade offset ", 0), 0u) << text;
    ASSERT_GT(Fade_FormatHandleTip(&view, text, sizeof text, e, KWFADE_OUT_GAIN), 0);
    EXPECT_EQ(std::string(text).rfind("Gain at ", 0), 0u) << text;
}

UINT ItemType(HMENU menu, int index) {
    MENUITEMINFOA mii{};
    mii.cbSize = sizeof mii;
    mii.fMask = MIIM_FTYPE | MIIM_ID;
    GetMenuItemInfoA(menu, static_cast<UINT>(index), TRUE, &mii);
    return mii.fType;
}

std::string g_menuShot;
bool g_menuSaved = false;
void SaveMenuThenLeave(HWND window, UINT, UINT_PTR id, DWORD) {
    KillTimer(window, id);
    g_menuSaved = kwtest::SaveScreenPng(g_menuShot);
    EndMenu();
}

TEST_F(FadeEdit, CrossFadeGridChangesOnlyTheClickedFadeIn) {
    tKWEVENT* later = nullptr;  // [76800, 124800): overlaps the first event's end
    ASSERT_EQ(Event_Create(&later, p, t, 76800, 48000, 0, FALSE), S_OK);
    tKWFADEBLOCK f = later->fades;
    f.fadeIn = 9600;
    f.curveIn = f.curveOut = 1;
    ASSERT_EQ(Event_SetFades(later, &f), S_OK);
    Project_UpdateLength(p, FALSE);  // the timeline that finds the earlier event
    Undo_Reset(Project_GetUndoStore(p));
    const tKWFADEBLOCK before = e->fades;

    int cross = 0;
    EXPECT_EQ(Fade_BuildFadeMenu(&view, later, 48000 / 2, 0, &cross), nullptr);  // between the fades: none
    HMENU grid = Fade_BuildFadeMenu(&view, later, 100, 0, &cross);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(cross, 1);
    ASSERT_EQ(GetMenuItemCount(grid), 25);
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(GetMenuItemID(grid, i), 41250u + i);
        EXPECT_EQ((ItemType(grid, i) & MFT_MENUBARBREAK) != 0, i > 0 && i % 5 == 0) << i;
        EXPECT_NE(ItemType(grid, i) & MFT_BITMAP, 0u) << i;
    }
    // Building again frees the pictures of the first menu before making new ones.
    MENUITEMINFOA mii{};
    mii.cbSize = sizeof mii;
    mii.fMask = MIIM_BITMAP | MIIM_TYPE | MIIM_DATA;
    GetMenuItemInfoA(grid, 0, TRUE, &mii);
    HBITMAP first = mii.hbmpItem ? mii.hbmpItem : reinterpret_cast<HBITMAP>(mii.dwTypeData);
    BITMAP info{};
    ASSERT_NE(GetObjectA(first, sizeof info, &info), 0);
    HMENU again = Fade_BuildFadeMenu(&view, later, 100, 0, &cross);
    ASSERT_NE(again, nullptr);
    // Gone, unless one of the new menu's pictures took the freed handle's number again.
    bool reused = false;
    for (int i = 0; i < GetMenuItemCount(again); ++i) {
        MENUITEMINFOA next{};
        next.cbSize = sizeof next;
        next.fMask = MIIM_BITMAP | MIIM_TYPE | MIIM_DATA;
        GetMenuItemInfoA(again, UINT(i), TRUE, &next);
        reused = reused || (next.hbmpItem ? next.hbmpItem : reinterpret_cast<HBITMAP>(next.dwTypeData)) == first;
    }
    if (!reused) {
        EXPECT_EQ(GetObjectA(first, sizeof info, &info), 0);
    }
    DestroyMenu(grid);
    DestroyMenu(again);

    Fade_OnFadeTypeCommand(later, 41250 + 5 * 2 + 3, KWFADE_IN);
    EXPECT_EQ(later->fades.curveIn, -2);
    EXPECT_EQ(later->fades.curveOut, 1);
    EXPECT_EQ(std::memcmp(&e->fades, &before, sizeof before), 0);
    EXPECT_EQ(Records(), 1u);
    EXPECT_EQ(TopName(), "Event Fade Change");

    // The single-sided menus: five pictures each; the picture of the grid, looked at.
    HMENU in = Fade_BuildFadeMenu(&view, e, 100, 0, &cross);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(cross, 0);
    EXPECT_EQ(GetMenuItemCount(in), 5);
    EXPECT_EQ(GetMenuItemID(in, 0), 41276u);
    DestroyMenu(in);
    g_menuShot = kwtest::ScreenshotDir("trackview") + "/fade_crossfade_menu.png";
    g_menuSaved = false;
    SetTimer(window, 79, 1, SaveMenuThenLeave);
    Fade_ShowFadeMenu(window, 801, 50, KWFADE_IN, &view, later);
    kwtest::PumpMessages();
    EXPECT_TRUE(g_menuSaved);
    EXPECT_EQ(later->fades.curveIn, -2);  // leaving the menu changes nothing
}

// A fade-in drag with its tip beside the mouse, drawn over a plain event picture.
TEST_F(FadeEdit, PictureOfAFadeDragWithItsTip) {
    Grab(KWFADE_IN);
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 200, 100);
    Send(WM_MOUSEMOVE, MK_LBUTTON | MK_SHIFT, 330, 100);
    EXPECT_EQ(e->fades.fadeIn, 22080);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = 1024;
    bi.bmiHeader.biHeight = -200;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    DWORD* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all = {0, 0, 1024, 200};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    TrackDrawLayout L{};
    Fade_GetLayout(&view, e, &L);
    HBRUSH body = CreateSolidBrush(RGB(120, 170, 220));
    FillRect(dc, &L.rect, body);
    DeleteObject(body);
    const int inEnd = Fade_EventTimeToX(&L, e, e->fades.fadeIn);
    const int outStart = Fade_EventTimeToX(&L, e, Event_GetLengthTicks(e) - e->fades.fadeOut);
    MoveToEx(dc, L.rect.left, L.rect.bottom - 2, nullptr);
    RECT in = {L.rect.left, L.rect.bottom - 2, inEnd, L.rect.top};
    Fade_DrawCurve(dc, &in, e->fades.curveIn);
    MoveToEx(dc, outStart, L.rect.top, nullptr);
    RECT out = {outStart, L.rect.top, L.rect.right, L.rect.bottom - 2};
    Fade_DrawCurve(dc, &out, e->fades.curveOut);
    Fade_DrawDragTip(&view, dc);
    const RECT tip = Fade_GetDragTipRect(&view);
    EXPECT_GT(tip.right - tip.left, 20);
    EXPECT_EQ(tip.left, 330 - 3);
    EXPECT_EQ(bits[tip.top * 1024 + tip.left] & 0xFFFFFF, 0u);  // the tip's black edge
    std::vector<uint32_t> pixels(bits, bits + 1024 * 200);
    for (auto& px : pixels) px &= 0xFFFFFF;
    EXPECT_TRUE(kwtest::SavePng(kwtest::ScreenshotDir("trackview") + "/fade_drag_tip.png", pixels, 1024, 200));
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    Send(WM_LBUTTONUP, MK_SHIFT, 330, 100);
    EXPECT_EQ(Fade_GetDragTipRect(&view).left, Fade_GetDragTipRect(&view).right);  // hidden after the release
}

}  // namespace
