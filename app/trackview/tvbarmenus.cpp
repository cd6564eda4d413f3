// The marker bars' context menus (built here: the language module carries no resource for
// them), their snap and grid items, the lists a bar shows, the loop region commands of the bars
// and the view's keys, and the bars' exported help and class hooks. UI thread.
#include <cstring>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/markers.h"
#include "app/project/model/project.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvmouse.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/langres.h"
#include "platform/memory.h"
#include "platform/menu.h"

namespace {

// The view's own project wins and the current project is only the fallback. The result can still
// be null, so callers test it before use.
tKWPROJECT* MenuProject(TrackViewWnd* view) {
    return view->project ? view->project : Project_GetCurrent();
}

// Needs lo <= hi, since the lower bound is tested first and the two bounds are not compared with
// each other. MarkerBar_SetLoopStartAtCursor therefore raises a negative upper bound to 0 before
// it calls this.
LONGLONG MenuClamp(LONGLONG v, LONGLONG lo, LONGLONG hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// The loop follows the time selection: "Slave Loop to Selection" 2, or 1 with a selection.
bool MenuLoopSlaved(TrackViewWnd* view) {
    LONGLONG s = 0, n = 0;
    TrackView_GetSelection(view, &s, &n);
    return view->loopFollowsSelection == 2 || (view->loopFollowsSelection == 1 && n != 0);
}

// The play position counts only while playing; when stopped, the loop commands work from the edit
// cursor instead.
LONGLONG CurrentPosition(TrackViewWnd* view) {
    return TrackView_IsPlaying(view) ? view->playPos : view->cursor;
}

// The ids leave out 40513 and 40514, which match the two -1 rows of MarkerBar_GridRows. An id
// added here needs a row at index id - 40510 there, or its radio mark cannot be found.
constexpr BarMenuItem kGridItems[] = {
    {40510, "&Milliseconds"},       {40511, "&Seconds"},          {40512, "M&inutes"},
    {40515, "&Ruler Marks"},        {40516, "&Frames"},           {40517, "M&easures"},
    {40518, "&Half Notes"},         {40519, "&Quarter Notes"},    {40520, "Quarter Note &Triplets"},
    {40521, "&Eighth Notes"},       {40522, "Eighth Note Triplets"}, {40523, "Si&xteenth Notes"},
    {40524, "Sixteenth Note Triplets"}, {40525, "Thirty-Second Notes"}, {40526, "Thirty-Second Note Triplets"},
    {40527, "Sixty-Fourth Notes"},  {40528, "Sixty-Fourth Note Triplets"},
};

// Sub-menus of the bars' menu, by what was clicked (KWBARMENU_*).
constexpr BarMenuItem kBackground[] = {
    {41304, "Insert &Marker"},       {41307, "Insert &Region"},        {41300, "Insert &Time Marker"},
    {42911, "Insert &Command"},      {0, nullptr},                     {40955, "&Delete All"},
    {40956, "Delete All in &Selection"}, {0, nullptr},                 {40314, "&Loop Playback"},
    {50656, "Select L&oop Region"},  {0, nullptr},                     {40503, "&Enable Snapping"},
    {40504, "Snap to &Grid"},
};
constexpr BarMenuItem kLoopStrip[] = {
    {40314, "&Loop Playback"},      {50656, "&Select Loop Region"},  {0, nullptr},
    {41301, "Loop &Project"},       {41302, "Loop &View"},           {40404, "&Zoom to Loop Region"},
    {0, nullptr},                   {41400, "Co&mmands Ruler"},      {42864, "&New Loop"},
    {42900, "&Render to New Track"},
};
constexpr BarMenuItem kMarker[] = {
    {41303, "&Go to Marker"}, {41306, "&Rename"}, {41305, "&Delete"},
};
constexpr BarMenuItem kTimeMarker[] = {
    {41303, "&Go to Time Marker"}, {41306, "&Rename"}, {41305, "&Delete"}, {0, nullptr},
    {50742, "&Fit Tempo to Cursor"},
};
constexpr BarMenuItem kCommand[] = {
    {42880, "&Edit Command..."}, {41303, "&Go to Command"}, {41305, "&Delete"},
};
constexpr BarMenuItem kRegionStart[] = {
    {41399, "&Select Region"}, {41308, "Go to &Start"}, {41306, "&Rename"}, {41305, "&Delete"},
};
constexpr BarMenuItem kRegionEnd[] = {
    {41399, "&Select Region"}, {41309, "Go to &End"}, {41306, "&Rename"}, {41305, "&Delete"},
};

struct SubMenu {
    const BarMenuItem* items;
    int count;
};
// Takes the count from the array type, so a menu table can grow or shrink without a separate
// length to keep in step.
template <int N>
constexpr SubMenu Sub(const BarMenuItem (&items)[N]) {
    return {items, N};
}
// The subMenu argument of MarkerBar_BuildMenu indexes this table directly, so its order has to
// match the KWBARMENU_* values. kMarker stands at indexes 2 and 5 because two menu kinds share the
// same items.
constexpr SubMenu kSubMenus[] = {Sub(kBackground), Sub(kLoopStrip),   Sub(kMarker),     Sub(kTimeMarker),
                                 Sub(kCommand),    Sub(kMarker),      Sub(kRegionStart), Sub(kRegionEnd)};

void CheckItem(HMENU menu, UINT id, bool on) {
    CheckMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

void GreyItem(HMENU menu, UINT id, bool grey) {
    EnableMenuItem(menu, id, MF_BYCOMMAND | (grey ? MF_GRAYED : MF_ENABLED));
}

// Passes on at most seven ids and silently drops the rest, so the last of the eight slots stays
// zero. A call that needs more ids has to enlarge both the array and the limit.
void CullItems(HMENU menu, std::initializer_list<UINT> ids) {
    UINT list[8] = {};
    int n = 0;
    for (UINT id : ids)
        if (n < 7) list[n++] = id;
    KwCullMenu(menu, list, n, TRUE);
}

// The grid sub-menu of the background menu, its items radio-checked by the current grid.
void AppendGridMenu(HMENU menu) {
    // Built as a separate popup and marked before it is attached. Once appended with MF_POPUP it
    // belongs to the parent menu, and destroying the parent destroys it too.
    HMENU grid = TrackView_BuildBarMenu(kGridItems, static_cast<int>(sizeof kGridItems / sizeof kGridItems[0]));
    if (!grid) return;
    MarkerBar_CheckGridMenuItem(grid, Prefs_Get()->setting10045, 0);
    AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(grid), "Grid &Spacing");
}

// The marker a bar's menu opened over (the hit test of the menu's point), its code.
DWORD MenuHit(TrackViewWnd* view, TrackViewPane* pane, LPARAM lParam, _kwtrelmarker** marker) {
    // The message packs screen coordinates as two 16-bit halves. The cast to short keeps the sign
    // for monitors left of or above the primary one: 0xFFF6 becomes -10, not 65526.
    POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    if (view->hwnd) ScreenToClient(view->hwnd, &pt);
    // Kept in client coordinates because MarkerBar_ContextMenu hands this point to the chosen
    // command after the menu has closed, when the mouse may be elsewhere.
    view->menuPoint = pt;
    // Only the low byte is the hit code. The hit test has to run before the marker lookup, which
    // reads its index from pane->paneWord. The lookup is done for every hit code, so the caller
    // must drop the marker when the hit is not on one.
    const DWORD hit = MarkerBar_HitTest(view, pane, pt.x, pt.y) & 0xFF;
    *marker = Marker_Get(MarkerBar_ListOf(view, pane), static_cast<LONG>(pane->paneWord));
    return hit;
}

}  // namespace

// Forwards the command to the owner's callback. With no view, owner or callback the command is
// dropped without notice.
void Chopper_OnCommand(TrackViewWnd* view, UINT command) {
    if (view && view->owner && view->owner->onCommand) view->owner->onCommand(view, command, 0);
}

// Builds a popup from a table in which id 0 stands for a separator. The caller owns the returned
// menu; null means that nothing is left to free.
HMENU TrackView_BuildBarMenu(const BarMenuItem* items, int count) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return nullptr;
    for (int i = 0; i < count; ++i) {
        const BOOL ok = items[i].id ? AppendMenuA(menu, MF_STRING, items[i].id, items[i].text)
                                    : AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        // A half-filled menu is not returned: the first item that cannot be appended destroys the
        // whole popup.
        if (!ok) {
            DestroyMenu(menu);
            return nullptr;
        }
    }
    return menu;
}

// Takes over the menu: it goes either to the track service, after which this code no longer
// touches it, or to DestroyMenu when no service can show it. Callers must not use the handle
// afterwards. A null menu gives 0, so the result of a failed build can be passed straight in.
UINT TrackView_TrackBarMenu(TrackViewWnd* view, HMENU menu, const POINT* screenPoint) {
    if (!menu) return 0;
    const TrackViewMenuServices* services = TrackView_GetMenuServices();
    if (services && services->track) return services->track(view->hwnd, menu, screenPoint, TPM_RIGHTBUTTON);
    DestroyMenu(menu);
    return 0;
}

// Picks the item table by subMenu, then adjusts the fresh menu to the current state: items culled
// by bar kind, check marks, greyed items and the default item. An index outside the table gives
// null. The state is read once here, so a menu should be built right before it is shown.
HMENU MarkerBar_BuildMenu(TrackViewWnd* view, TrackViewPane* pane, int subMenu, int chopper) {
    if (subMenu < 0 || subMenu >= static_cast<int>(sizeof kSubMenus / sizeof kSubMenus[0])) return nullptr;
    HMENU menu = TrackView_BuildBarMenu(kSubMenus[subMenu].items, kSubMenus[subMenu].count);
    if (!menu) return nullptr;
    const bool rangeTool = TrackView_IsTimeRangeTool(TrackView_GetEditTool(view)) != 0;
    LONGLONG s = 0, n = 0;
    TrackView_GetSelection(view, &s, &n);
    // Start and length must both match. The loop menu uses this to avoid making "Select Loop
    // Region" the default when the selection already equals the loop.
    const bool selectionIsLoop = s == view->loopStart && n == view->loopLength;
    switch (subMenu) {
    case KWBARMENU_BACKGROUND: {
        const int kind = MarkerBar_Kind(pane);
        // The chopper test comes first and so overrides the bar's kind. Each list names the insert
        // commands that do not belong to the bar: kind 2 spares only 41300, kind 3 only 42911, and
        // the other cases spare 41304 and 41307.
        if (chopper)
            CullItems(menu, {41300, 42911});
        else if (kind == 2)
            CullItems(menu, {41304, 41307, 42911});
        else if (kind == 3)
            CullItems(menu, {41304, 41307, 41300});
        else
            CullItems(menu, {41300, 42911});
        CheckItem(menu, 40314, TrackView_IsLoopOn(view) != 0);
        // Deleting inside the selection needs a selection, so a length of zero greys the item.
        GreyItem(menu, 40956, n == 0);
        GreyItem(menu, 50656, !rangeTool);
        MarkerBar_UpdateSnapMenu(menu, view);
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        AppendGridMenu(menu);
        break;
    }
    case KWBARMENU_LOOP: {
        tKWPROJECT* p = MenuProject(view);
        CheckItem(menu, 40314, TrackView_IsLoopOn(view) != 0);
        // Greyed without a project and also for a project whose length is zero.
        GreyItem(menu, 41400, !p || p->lengthTicks <= 0);
        GreyItem(menu, 40404, view->loopLength == 0);
        GreyItem(menu, 50656, !rangeTool);
        // The default item is what a double-click would do, and it is set only if the command is
        // enabled and would change something. Otherwise the menu has no default.
        if (rangeTool && !selectionIsLoop) SetMenuDefaultItem(menu, 50656, FALSE);
        break;
    }
    case KWBARMENU_MARKER:
    case KWBARMENU_TIMEMARKER:
    case KWBARMENU_TRACKMARKER:
        SetMenuDefaultItem(menu, 41306, FALSE);
        break;
    case KWBARMENU_COMMAND:
        SetMenuDefaultItem(menu, 42880, FALSE);
        break;
    default:
        SetMenuDefaultItem(menu, 41399, FALSE);
        break;
    }
    // The chopper's own two commands are not offered on its marker menus.
    if (chopper && subMenu >= KWBARMENU_TRACKMARKER) CullItems(menu, {41303, 41306});
    return menu;
}

// Runs the whole menu: hit test, choice of sub-menu, display, then dispatch of the chosen id.
// Commands from the chopper's background menu go to the owner through Chopper_OnCommand; the
// others go to MarkerBar_OnCommand with the stored client point and the marker.
void MarkerBar_ContextMenu(TrackViewWnd* view, TrackViewPane* pane, LPARAM lParam, int chopper) {
    _kwtrelmarker* marker = nullptr;
    const DWORD hit = MenuHit(view, pane, lParam, &marker);
    const int kind = MarkerBar_Kind(pane);
    int sub = KWBARMENU_BACKGROUND;
    switch (hit) {
    case KWBAR_HIT_LOOP:
    case KWBAR_HIT_LOOPSTART:
    case KWBAR_HIT_LOOPEND:
        sub = KWBARMENU_LOOP;
        break;
    case KWBAR_HIT_FLAG:
    case KWBAR_HIT_LABEL:
        // The order of these tests matters. The chopper wins over the bar kind, and a command bar
        // over the marker's flags. An absolute-time marker gets the time marker menu even on a bar
        // that is not of kind 2. Only then does it count whether the pane has a list.
        sub = chopper ? KWBARMENU_TRACKMARKER
                      : kind == 3 ? KWBARMENU_COMMAND
                      : (kind == 2 || (marker && (marker->flags & KWMARKER_ABSTIME))) ? KWBARMENU_TIMEMARKER
                      : pane->data ? KWBARMENU_TRACKMARKER
                                   : KWBARMENU_MARKER;
        break;
    case KWBAR_HIT_REGIONSTART:
    case KWBAR_HIT_REGION:
    case KWBAR_HIT_REGIONLABEL:
        sub = kind == 3 ? KWBARMENU_COMMAND : KWBARMENU_REGIONSTART;
        break;
    case KWBAR_HIT_REGIONEND:
        sub = kind == 3 ? KWBARMENU_COMMAND : KWBARMENU_REGIONEND;
        break;
    default:
        // MenuHit fetched a marker whatever was hit, so it is cleared here to keep background
        // commands from acting on it.
        marker = nullptr;
        break;
    }
    // The popup is placed in screen coordinates, unlike view->menuPoint, which was converted to
    // the client area.
    const POINT at = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    const UINT chosen = TrackView_TrackBarMenu(view, MarkerBar_BuildMenu(view, pane, sub, chopper), &at);
    // Zero covers a dismissed menu, a menu that could not be built and an absent track service; in
    // each case no command runs.
    if (!chosen) return;
    if (chopper && sub == KWBARMENU_BACKGROUND) {
        Chopper_OnCommand(view, chosen);
        return;
    }
    MarkerBar_OnCommand(view, pane, chosen, &view->menuPoint, marker);
}

void MarkerBar_UpdateSnapMenu(HMENU menu, TrackViewWnd*) {
    const AppPrefs* prefs = Prefs_Get();
    CheckItem(menu, 40503, prefs->setting10103 != 0);
    CheckItem(menu, 40504, prefs->setting10044 == 1);
    // The grid item keeps its check mark while greyed, so the stored choice stays visible when
    // snapping is off.
    GreyItem(menu, 40504, !prefs->setting10103);
}

// Rows in the order of commands 40510 to 40528: milliseconds, seconds and minutes as times
// (key 1, 100-ns units), two unused rows, ruler marks (value 0), frames (key 2), then the note
// values as the grid codes of the snapping code.
const MarkerBarGridRow* MarkerBar_GridRows() {
    // The index is the command id minus 40510, so rows must not be removed or reordered. The two
    // -1 rows only hold the places of 40513 and 40514.
    static const MarkerBarGridRow kRows[19] = {
        {10000, 1}, {10000000, 1}, {600000000, 1}, {-1, -1}, {-1, -1}, {0, 0}, {1, 2},  {-2, 0},  {-3, 0},  {-4, 0},
        {-5, 0},    {-8, 0},       {-9, 0},        {-16, 0}, {-17, 0}, {-32, 0}, {-33, 0}, {-64, 0}, {-65, 0},
    };
    return kRows;
}

// Both value and key must match, since the key tells times, frames and note codes apart. For
// example, value -8 with key 0 matches row 11, which gives 40510 + 11 = 40521, "Eighth Notes".
void MarkerBar_CheckGridMenuItem(HMENU menu, LONGLONG value, LONG key) {
    const MarkerBarGridRow* rows = MarkerBar_GridRows();
    // A pair that matches no row falls back to the last id, 40528.
    UINT checked = 40528;
    for (int i = 0; i < 19; ++i)
        if (rows[i].value == value && rows[i].key == key) {
            checked = 40510 + static_cast<UINT>(i);
            break;
        }
    // Item by item: a menu may hold only some of the spacings (the track lane's has no times).
    for (UINT id = 40510; id <= 40528; ++id) {
        // The radio range is a single item, so this call clears no neighbours. The other branch
        // unchecks them, which also removes an old mark when the menu is used again.
        if (id == checked)
            CheckMenuRadioItem(menu, id, id, id, MF_BYCOMMAND);
        else
            CheckMenuItem(menu, id, MF_BYCOMMAND | MF_UNCHECKED);
    }
}

// --- The lists a bar shows ---

namespace {

// Empties a list with the markers' parameter blocks (no undo: the list is the bar's own).
void EmptyList(tKWLIST* list) {
    // Null is accepted, as a pane may have no list yet.
    if (!list) return;
    for (LONG i = 0; i < list->nItems; ++i) {
        _kwtrelmarker* m = Marker_Get(list, i);
        // The block has to be freed before the items are deleted, because the marker holds the
        // pointer to it. It must come from the global heap, since GlobalFree releases it.
        if (m->comment) GlobalFree(m->comment);
        m->comment = nullptr;
    }
    KwList_DeleteList(list, 0, list->nItems, TRUE);
}

void DestroyOwnedList(tKWLIST* list) {
    EmptyList(list);
    if (list) KwList_Destroy(list);
}

// Makes an empty list of pointer-sized items, or returns null if creation fails. The caller
// becomes its owner.
tKWLIST* NewMarkerList() {
    tKWLIST* list = nullptr;
    return SUCCEEDED(KwList_CreateExZ(&list, sizeof(void*), 0, 16, KWLIST_ANYTHREAD | KWLIST_HEAPITEMS, 0, 0, 0)) ? list
                                                                                                                : nullptr;
}

// Replaces the pane's list: an owned one is emptied and destroyed; null gives a fresh one.
void ReplaceList(TrackViewWnd* view, TrackViewPane* pane, tKWLIST* list, int borrowed) {
    // The old list is released before the new one is stored, so a list the pane already owns must
    // not be passed in again: it would be destroyed first. Whether to release depends on the flag
    // left by the previous call, which is why the flag is cleared only afterwards.
    auto* old = static_cast<tKWLIST*>(pane->data);
    if (old && !(pane->paneFlags & KWBAR_BORROWEDLIST)) DestroyOwnedList(old);
    pane->data = nullptr;
    pane->paneFlags &= ~KWBAR_BORROWEDLIST;
    if (!list) {
        // A fresh list belongs to the pane whatever the caller passed. Without the reset of
        // borrowed it would be flagged as lent and never freed.
        list = NewMarkerList();
        borrowed = 0;
    }
    pane->data = list;
    if (borrowed) pane->paneFlags |= KWBAR_BORROWEDLIST;
    // The sort comes before the rebuild of the marker times, and the redraw comes last so that it
    // shows the new state.
    MarkerBar_SortList(list);
    MarkerBar_RebuildMarkerTimes(view);
    TrackView_Invalidate(view, 1023);
}

}  // namespace

// With borrowed nonzero the caller keeps the list and must keep it alive while the pane holds it.
// With zero the pane takes it over and destroys it later.
void MarkerBar_SetMarkerList(TrackViewWnd* view, tKWLIST* list, int borrowed) {
    ReplaceList(view, view->panes[KWTV_PANE_MARKERBAR], list, borrowed);
}

void MarkerBar_SetTimeMarkerList(TrackViewWnd* view, tKWLIST* list, int borrowed) {
    ReplaceList(view, view->panes[11], list, borrowed);
}

// An index outside 0 to 15 is replaced by pane 12. Ownership is not a parameter here: it follows
// from comparing the list with the project's, so any other list passes to the pane.
void MarkerBar_SetCommandMarkerList(TrackViewWnd* view, tKWLIST* list, int barIndex) {
    if (barIndex < 0 || barIndex > 15) barIndex = 12;
    // The project's own command list is lent, never owned.
    tKWPROJECT* p = MenuProject(view);
    const int borrowed = list && p && list == Project_GetCommandMarkers(p) ? 1 : 0;
    ReplaceList(view, view->panes[barIndex], list, borrowed);
}

// For teardown: unlike ReplaceList it puts no new list in place and neither rebuilds times nor
// redraws. A second call does nothing, because the pointer is already null.
void MarkerBar_ReleasePaneList(TrackViewPane* pane) {
    auto* list = static_cast<tKWLIST*>(pane->data);
    if (list && !(pane->paneFlags & KWBAR_BORROWEDLIST)) DestroyOwnedList(list);
    pane->data = nullptr;
    pane->paneFlags &= ~KWBAR_BORROWEDLIST;
}

void MarkerBar_ClearMarkers(TrackViewWnd* view) {
    // Only a list of the view's own: the project's markers change through undo steps.
    TrackViewPane* pane = view->panes[KWTV_PANE_MARKERBAR];
    // The emptied list stays attached to the pane and can take new markers at once.
    if (!(pane->paneFlags & KWBAR_BORROWEDLIST)) EmptyList(static_cast<tKWLIST*>(pane->data));
    MarkerBar_RebuildMarkerTimes(view);
}

HRESULT MarkerBar_InsertMarkerAt(TrackViewWnd* view, int region, LONG number, LONGLONG position, LONGLONG length,
                                 int absoluteTime, const char* name, _kwtrelmarker** out) {
    return MarkerBar_InsertMarker(view, view->panes[KWTV_PANE_MARKERBAR], region, number, position, length, absoluteTime,
                                  name, out);
}

// --- Loop region commands ---

void MarkerBar_SelectRangeAndScroll(TrackViewWnd* view, LONGLONG start, LONGLONG length) {
    // The selection is set first, with the flag that lets the loop follow it, and only then does
    // the view scroll to the cursor.
    TrackView_SetSelection(view, start, length, KWSEL_SEEK | KWSEL_LOOPFOLLOWS);
    TrackView_ScrollToCursor(view, 15);
}

// Keeps the old loop end if the new start lies before it, otherwise moves the loop with its
// length. With a loop from 100 to 300, a cursor at 150 gives 150 to 300. A cursor at 400 keeps the
// length of 200, which an extent of 500 then cuts to 100. Exactly at the old end the loop becomes
// empty.
void MarkerBar_SetLoopStartAtCursor(TrackViewWnd* view) {
    if (MenuLoopSlaved(view)) {
        // In slaved mode the loop is changed through the selection, and only during playback; when
        // stopped the command does nothing.
        if (!TrackView_IsPlaying(view)) return;
        LONGLONG s = 0, n = 0;
        TrackView_GetSelection(view, &s, &n);
        // With no selection the end equals the play position, which leaves an empty selection
        // there. With one from 100 to 300 and playback at 150, the new length is 150.
        const LONGLONG end = n != 0 ? s + n : view->playPos;
        TrackView_SetSelection(view, view->playPos, end - view->playPos, KWSEL_LOOPFOLLOWS | KWSEL_NOHISTORY);
        return;
    }
    const LONGLONG cur = CurrentPosition(view);
    const LONGLONG oldEnd = view->loopStart + view->loopLength;
    LONGLONG length = cur > oldEnd ? view->loopLength : oldEnd - cur;
    const LONGLONG extent = view->hscrollPane.timeExtent;
    // Cuts the length so that the loop ends within the time extent; a start beyond the extent gets
    // length 0.
    length = MenuClamp(length, 0, extent - cur > 0 ? extent - cur : 0);
    TrackView_SetLoopRegion(view, cur, length);
}

// The counterpart for the end: a cursor at or after the loop start keeps that start, while one
// before it moves the loop back by its length. With a loop at 100 of length 200 and a cursor at
// 50, the start becomes -150, is clamped to 0, and the loop runs from 0 to 50.
void MarkerBar_SetLoopEndAtCursor(TrackViewWnd* view) {
    if (MenuLoopSlaved(view)) {
        // Here the selection runs from the edit cursor to the play position, so the cursor serves
        // as the start, not the old selection.
        if (TrackView_IsPlaying(view))
            TrackView_SetSelection(view, view->cursor, view->playPos - view->cursor, KWSEL_SEEK | KWSEL_LOOPFOLLOWS);
        return;
    }
    const LONGLONG cur = CurrentPosition(view);
    LONGLONG start = cur >= view->loopStart ? view->loopStart : cur - view->loopLength;
    start = MenuClamp(start, 0, view->hscrollPane.timeExtent);
    TrackView_SetLoopRegion(view, start, cur - start > 0 ? cur - start : 0);
}

// The start stays fixed and only the end moves. Like the halving and shifting commands it goes
// through the selection, not through TrackView_SetLoopRegion.
void MarkerBar_DoubleLoopRegion(TrackViewWnd* view) {
    MarkerBar_SelectRangeAndScroll(view, view->loopStart, 2 * view->loopLength);
}

// Lengths below 4 are left alone, so repeated halving stops at 2 or 3. Odd lengths round down: 5
// becomes 2.
void MarkerBar_HalveLoopRegion(TrackViewWnd* view) {
    if (view->loopLength >= 4) MarkerBar_SelectRangeAndScroll(view, view->loopStart, view->loopLength / 2);
}

// Moves by exactly one loop length, so the old start becomes the new end: a loop from 400 to 500
// goes to 300 to 400.
void MarkerBar_ShiftLoopRegionLeft(TrackViewWnd* view) {
    MarkerBar_SelectRangeAndScroll(view, view->loopStart - view->loopLength, view->loopLength);
}

// The old end becomes the new start, so repeated calls step through adjoining stretches of equal
// length.
void MarkerBar_ShiftLoopRegionRight(TrackViewWnd* view) {
    MarkerBar_SelectRangeAndScroll(view, view->loopStart + view->loopLength, view->loopLength);
}

// --- Help and class hooks ---

void MarkerBar_HelpMarkers(TrackViewWnd* view, TrackViewPane*, int, int) {
    // Pane and position are ignored, so the same help topic opens wherever on the bar it was asked
    // for. The other two help functions differ only in the topic number.
    KwHelp_ContextHelp(0, view->hwnd, 37850, 8, nullptr);
}

void MarkerBar_HelpTimeMarkers(TrackViewWnd* view, TrackViewPane*, int, int) {
    KwHelp_ContextHelp(0, view->hwnd, 37860, 8, nullptr);
}

void MarkerBar_HelpCommands(TrackViewWnd* view, TrackViewPane*, int, int) {
    KwHelp_ContextHelp(0, view->hwnd, 38050, 8, nullptr);
}

void MarkerBar_OnClassInit() {}

void MarkerBar_OnClassExit(TrackViewWnd*) {}
