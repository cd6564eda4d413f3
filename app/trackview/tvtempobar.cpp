// The main view's tempo, key and time signature bar (tvtempobar.h): a flag per change of the
// tempo map with what it sets, dragged under one undo step (time signatures in whole
// measures), edited in place or in the dialog, toggled, inserted and deleted; the tempo fit of
// a marker to the cursor. Every write of the map holds the project write lock, and the
// transport is told before and after a tempo edit. UI thread.
#include "app/trackview/tvtempobar.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/musictext.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/undo_services.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvruler.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/printf.h"
#include "kernel/foundation/uilook.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/menu.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Lays out, draws and hit-tests the tempo bar and carries out its edits. The hit test leaves the
// index of the change under the pointer in the pane word, and the mouse handler and context menu
// read it from there. Menu choices and double clicks meet in Ruler_OnTempoBarCommand; typed text
// goes on through the parser to TempoBar_ApplyEdit, which writes the map. A drag instead lives in
// view->tempoDrag and view->dragKind from press to release and moves the change step by step.
// Writes are followed by a new project length, rebuilt marker times and a repaint.
constexpr int kTempoLabelMax = 96;
// On this message a running drag repeats its step at the last x. The change moves if that x has
// come to stand for another time, as after a scroll under a still pointer.
constexpr UINT kRepeatStep = 0x404;

tKWPROJECT* TempoProject(TrackViewWnd* view) {
    return view->project ? view->project : Project_GetCurrent();
}

TEXTMETRICA Metrics110() {
    return TrackView_UIFontMetrics(110);
}

// The width of a change's flag. Drawing, hit testing and the in-place edit box share it, so they
// stay aligned; an average character width of 6 gives 9 pixels.
int CellWidth() {
    return Metrics110().tmAveCharWidth + 3;
}

// The tempo as the bar shows it: whole BPM without decimals.
void FormatBpm(char* out, int size, DWORD tempo) {
    // The tolerance is half of the third decimal, so a value that would print as ".000" is shown
    // whole: 120.0003 gives "120" and 120.5 gives "120.500".
    const double bpm = TempoMap_BpmOf(tempo);
    if (std::fabs(bpm - std::round(bpm)) < 0.0005)
        KwPrintFN(out, size, "%d", static_cast<int>(std::lround(bpm)));
    else
        KwPrintFN(out, size, "%.3f", bpm);
}

// What an entry sets, joined by ", " into a bounded buffer.
int FormatEntry(char* out, int size, DWORD tempo, LONG key, DWORD timeSig) {
    // A zero field means the entry does not set it and adds neither text nor separator. An entry
    // with nothing set gives an empty string, and the drawing code then skips its label.
    std::string text;
    char part[64];
    if (tempo) {
        FormatBpm(part, sizeof part, tempo);
        text = part;
    }
    if (key) {
        part[0] = 0;
        TempoMap_FormatKey(part, sizeof part, key);
        text += (text.empty() ? "" : ", ") + std::string(part);
    }
    if (timeSig) {
        part[0] = 0;
        TempoMap_FormatTimeSig(part, sizeof part, timeSig);
        text += (text.empty() ? "" : ", ") + std::string(part);
    }
    return KwPrintFN(out, size, "%s", text.c_str());
}

// The tempo bar keeps the index of the change under the pointer in its pane word.
LONG HoverIndex(const TrackViewPane* pane) { return static_cast<LONG>(pane->paneWord); }
void SetHoverIndex(TrackViewPane* pane, LONG index) { pane->paneWord = index; }

// The common follow-up to a map write; p must not be null. The marker times are rebuilt before the
// repaint is asked for, so the repaint finds the new ones.
void AfterMapChange(TrackViewWnd* view, tKWPROJECT* p) {
    Project_SetChanged(p, 0x200000);
    Project_UpdateLength(p, FALSE);
    MarkerBar_RebuildMarkerTimes(view);
    TrackView_Invalidate(view, 0x1003FF);
}

double Clamp(double v, double lo, double hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Both hooks are null until installed. Without an editor the in-place edit reports failure;
// without a clock the system tick count is used.
TrackViewEditTextProc g_editText = nullptr;
TrackViewClockProc g_clock = nullptr;

}  // namespace

void TrackView_SetEditTextProc(TrackViewEditTextProc proc) {
    g_editText = proc;
}
KW_INSTALL_SLOTS("track view's in-place edit", g_editText);

// Returns -1 when no editor is installed. TempoBar_EditChange takes any nonzero answer as "not
// accepted" and changes nothing.
int TrackView_EditTextInPlace(TrackViewWnd* view, UINT id, const RECT* rect, int font, char* text, int size) {
    return g_editText ? g_editText(view->hwnd, id, rect, font, text, size) : -1;
}

void TrackView_SetClock(TrackViewClockProc clock) {
    g_clock = clock;
}

DWORD TrackView_Clock() {
    return g_clock ? g_clock() : GetTickCount();
}

// Unset or negative limits fall back to 70 and 200, and the upper limit is raised to the lower one
// if they cross: a minimum of 250 with no maximum gives 250 to 250. Clamp can therefore rely on
// low not exceeding high.
void TempoBar_TempoRange(double* low, double* high) {
    const AppPrefs* prefs = Prefs_Get();
    *low = prefs->minTempo > 0 ? prefs->minTempo : 70;
    *high = prefs->maxTempo > 0 ? prefs->maxTempo : 200;
    if (*high < *low) *high = *low;
}

// Starts from the old values and returns 1 if the text changes one of them. For "3/4 120" the
// slash yields 3 over 4, stored as 0x40003; the first number is that numerator, so the search
// resumes behind the 4 and finds 120, stored as 500000 if the tempo range allows it. In "120, 6/8"
// the first number is already the tempo.
int TempoBar_ParseEditText(const char* text, const TempoBarEdit& old, TempoBarEdit* out) {
    *out = old;
    if (!text) return 0;
    const char* slash = std::strchr(text, '/');
    const char* numStart = nullptr;
    const char* denEnd = nullptr;
    if (slash) {
        // The digits right before the slash and the number after it.
        const char* p = slash;
        while (p > text && std::isdigit(static_cast<unsigned char>(p[-1]))) --p;
        char* end = nullptr;
        const long den = std::strtol(slash + 1, &end, 10);
        // The slash counts as a time signature when digits stand directly before it and a number
        // follows; otherwise the old signature stays.
        if (p < slash && end != slash + 1) {
            numStart = p;
            denEnd = end;
            long num = std::strtol(p, nullptr, 10);
            // The numerator is held to 1 through 99. The denominator is lowered to a power of two
            // and held to 2 through 64, so 7 becomes 4 and 1 becomes 2.
            num = num < 1 ? 1 : num > 99 ? 99 : num;
            long d = 1;
            while (d * 2 <= den) d *= 2;
            d = d < 2 ? 2 : d > 64 ? 64 : d;
            out->timeSig = static_cast<DWORD>(num) | (static_cast<DWORD>(d) << 16);
        }
    }
    // The first number, skipping the signature's numerator when it comes first.
    const char* p = text;
    while (*p && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
    // The first number is the signature's numerator, so it must not be read as a tempo. If no
    // digit follows the denominator, the old tempo stays.
    if (*p && p == numStart) {
        p = denEnd;
        while (*p && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
    }
    if (*p) {
        const double bpm = std::strtod(p, nullptr);
        if (bpm > 0) {
            double low, high;
            TempoBar_TempoRange(&low, &high);
            // Clamped in BPM first, then stored as microseconds per quarter note: 120 BPM becomes
            // 500000.
            out->tempo = static_cast<DWORD>(std::lround(60000000.0 / Clamp(bpm, low, high)));
        } else {
            // A typed 0 clears the tempo, so the change no longer sets one. This differs from text
            // without a number, which keeps the old tempo.
            out->tempo = 0;
        }
    }
    // The key: the text after its leading digits.
    const char* k = text;
    while (*k && std::isdigit(static_cast<unsigned char>(*k))) ++k;
    // The key is replaced by whatever the parser answers, even if the text names none. The text
    // handed over begins at the first non-digit, so for "120.000, ..." it still holds the decimals
    // and the comma.
    out->key = TempoMap_ParseKeyName(k);
    return out->tempo != old.tempo || out->key != old.key || out->timeSig != old.timeSig;
}

// Moves the time signature changes from `first` on to the nearest measure line; a negative `first`
// starts at 0. The walk goes upward so that an earlier change has its new place before a later one
// is rounded. Changes without a signature keep their ticks, and the times are recomputed once at
// the end.
void Ruler_RealignTempoEvents(TrackViewWnd* view, KwTrel_TempoMap* map, LONG first) {
    if (!map) return;
    for (LONG i = first < 0 ? 0 : first; i < TempoMap_GetChangeCount(map); ++i) {
        KwTrel_TempoEvent* e = TempoMap_GetChange(map, i);
        if (!e->timeSig) continue;
        const LONGLONG to = Snap_RoundToGrid(view, i, e->tick, 0);
        if (to != e->tick) TempoMap_SetChangeTick(map, i, to);
    }
    TempoMap_RecomputeTimes(map);
}

// The buffer must hold kTempoTipMax characters. The result is the text's length, which also
// decides whether the key needs a leading comma. A change with neither tempo nor key gives an
// empty text and 0.
int TempoBar_FormatTooltip(const KwTrel_TempoEvent* change, char* out, TrackViewWnd*) {
    char key[32] = "";
    int n = 0;
    if (change->tempo) {
        const double v = TempoMap_BpmOf(change->tempo);
        if (std::fabs(v - std::round(v)) < 0.0005)
            n = KwPrintFN(out, kTempoTipMax, "Tempo: %d BPM", static_cast<int>(std::lround(v)));
        else
            n = KwPrintFN(out, kTempoTipMax, "Tempo: %.3f BPM", v);
    } else {
        out[0] = 0;
    }
    if (change->key) {
        TempoMap_FormatKey(key, sizeof key, change->key);
        n += KwPrintFN(out + n, kTempoTipMax - n, n ? ", Key: %s" : "Key: %s", key);
    }
    return n;
}

int TempoBar_Layout(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining) {
    const int h = Metrics110().tmHeight + 4;
    pane->height = 0;
    tKWPROJECT* p = TempoProject(view);
    // The height stays 0, and the bar hidden, without a project, without room or while the map has
    // no changes. Commands that add the first change or remove the last one must therefore refresh
    // the layout.
    if (!p || remaining->bottom - remaining->top < h + 1 || TempoMap_GetChangeCount(&p->tempoMap) < 1) return 0;
    TrackView_PlaceBar(pane, remaining, h, false);
    return 0;
}

void TempoBar_Draw(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip) {
    RECT r;
    MarkerBar_DrawBarFace(view, pane, dc, clip, &r);
    tKWPROJECT* p = TempoProject(view);
    if (!p || view->visibleSpan <= 0) return;
    KwTrel_TempoMap* map = &p->tempoMap;
    const int cw = CellWidth();
    const int f = Metrics110().tmHeight;
    // Indexed by the shape computed below: 1 for a tempo, plus 2 for a key or time signature.
    // Tempo alone and tempo with others share a colour.
    static const int kColours[4] = {15, 147, 148, 147};
    struct Entry {
        int x;
        DWORD tempo;
        LONG key;
        DWORD timeSig;
    };
    // The defaults, then each change; one at or left of the edge replaces the entry before it,
    // so the first entry shows what is in force there.
    Entry current{TrackView_TimeToX(view, 0) - cw, map->defaultTempo, map->defaultKey, map->defaultTimeSig};
    HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(110));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    // Draws an entry once the x of the next one is known, because its label is clipped there. If
    // the flag lies left of the bar, the label is pinned to the bar's edge: with the edge at 0 and
    // a flag at -50, the text starts at 2.
    auto draw = [&](const Entry& e, int nextX) {
        const RECT cell = {e.x, r.bottom - (f + 2), e.x + cw, r.bottom};
        if (clip && (nextX <= clip->left || e.x >= clip->right)) return;
        const int shape = (e.tempo ? 1 : 0) + ((e.key || e.timeSig) ? 2 : 0);
        if (cell.right > r.left)
            KwMarker_Create(dc, &cell, 0, KwGetUIColor(kColours[shape]), static_cast<COLORREF>(-1), static_cast<COLORREF>(-1));
        char text[kTempoLabelMax];
        const int n = FormatEntry(text, sizeof text, e.tempo, e.key, e.timeSig);
        const int x = (e.x + cw > r.left ? e.x + cw : r.left) + 2;
        const RECT box = {x, r.top, nextX < r.right ? nextX : r.right, r.bottom};
        if (box.right > box.left && n > 0)
            ExtTextOutA(dc, x, r.top + (r.bottom - r.top - f) / 2, ETO_CLIPPED, &box, text, static_cast<UINT>(n), nullptr);
    };
    for (LONG i = 0; i < TempoMap_GetChangeCount(map); ++i) {
        KwTrel_TempoEvent* c = TempoMap_GetChange(map, i);
        const int x = TrackView_TimeToX(view, c->tick);
        c->reserved2 = static_cast<DWORD>(x);  // the bar's last x of the change
        // The loop relies on the changes being in tick order: once one lies far enough past the
        // right edge, the rest do too.
        if (x - cw + 1 >= r.right) break;
        // Changes left of the edge are folded together, with unset fields inherited. A tempo at x
        // -80 followed by a key at x -20 becomes one entry at -20 showing both. Changes inside the
        // bar show just the fields they set.
        if (x <= r.left) {
            current = Entry{x, c->tempo ? c->tempo : current.tempo, c->key ? c->key : current.key,
                            c->timeSig ? c->timeSig : current.timeSig};
            continue;
        }
        draw(current, x);
        current = Entry{x, c->tempo, c->key, c->timeSig};
    }
    // The last entry has no successor, so its label may run to the bar's right edge.
    draw(current, r.right);
    SelectObject(dc, oldFont);
}

// Returns 1 on a flag, 2 on the label zone right of it and 0 elsewhere, and stores the index or
// -1. With an average character width of 6, a change at x 100 has its flag from 100 to 108 and its
// label zone from 109 to 144. The tip text is written for flags.
DWORD TempoBar_HitTest(TrackViewWnd* view, TrackViewPane* pane, int x, int) {
    tKWPROJECT* p = TempoProject(view);
    SetHoverIndex(pane, -1);
    if (!p) return 0;
    const KwTrel_TempoMap* map = &p->tempoMap;
    const int cw = CellWidth();
    const int labelZone = 6 * Metrics110().tmAveCharWidth;
    // Searched from the last change back, so where flags or labels overlap the later change, which
    // is drawn on top, gets the hit.
    for (LONG i = TempoMap_GetChangeCount(map) - 1; i >= 0; --i) {
        const int cx = TrackView_TimeToX(view, TempoMap_GetChange(map, i)->tick);
        if (x >= cx && x < cx + cw) {
            SetHoverIndex(pane, i);
            TempoBar_FormatTooltip(TempoMap_GetChange(map, i), view->tipText, view);
            return 1;
        }
        if (x >= cx + cw && x < cx + cw + labelZone) {
            SetHoverIndex(pane, i);
            return 2;
        }
    }
    return 0;
}

int TempoBar_GetCursor(TrackViewWnd*, TrackViewPane*, DWORD hit) {
    // The flag is the zone where a press can start a drag, so it alone gets the special cursor.
    return (hit & 0xFF) == 1 ? 4 : 0x7F00;
}

namespace {

void DragStep(TrackViewWnd* view, TrackViewPane* pane, int x, WPARAM keys) {
    tKWPROJECT* p = TempoProject(view);
    if (!p) return;
    KwTrel_TempoMap* map = &p->tempoMap;
    x = x < pane->rect.left ? pane->rect.left : x >= pane->rect.right ? pane->rect.right - 1 : x;
    // The pointer's travel since the press is added to the change's original tick, so the change
    // keeps its distance from the pointer. A change at 960 grabbed at 970 goes to 1440 when the
    // pointer is at 1450.
    LONGLONG pos = view->dragOffset + (TrackView_XToTime(view, x) - view->tempoDrag.pressTime);
    pos = pos < view->dragMin ? view->dragMin : pos > view->dragMax ? view->dragMax : pos;
    // A change with a time signature is rounded to measures whether or not Shift is held; for the
    // others Shift turns snapping off.
    if (view->tempoDrag.timeSig) {
        pos = Snap_RoundToGrid(view, view->tempoDrag.index, pos, 0);
    } else if (!(keys & MK_SHIFT)) {
        pos = Snap_SnapTimeForMarker(view, pos, 1);
        // The snap may pick a point outside the drag range, so the position is limited once more.
        pos = pos < view->dragMin ? view->dragMin : pos > view->dragMax ? view->dragMax : pos;
    }
    {
        ProjectWriteLock lock(p);
        // Index and position go in by address, and the index is read back for the hover state, so
        // the drag follows the change if its place in the list shifts.
        TempoMap_MoveChange(map, &view->tempoDrag.index, &pos);
    }
    SetHoverIndex(pane, view->tempoDrag.index);
    if (p) Undo_SetChanged(p);
    AfterMapChange(view, p);
    view->tempoDrag.lastX = x;
}

// Ends a drag, or a press that did not become one. undoOpen is set once the map may have been
// moved, so an earlier cancel just resets the drag record.
void EndDrag(TrackViewWnd* view, bool cancelled) {
    tKWPROJECT* p = TempoProject(view);
    if (p && view->tempoDrag.undoOpen) {
        // Realigning the later time signatures has to come before Undo_End, so that it belongs to
        // the same undo step as the move. A cancelled drag skips it because the rollback restores
        // the list.
        if (!cancelled && view->tempoDrag.timeSig) Ruler_RealignTempoEvents(view, &p->tempoMap, view->tempoDrag.index);
        Undo_End(p, cancelled ? TRUE : FALSE);
        // Closes the bracket that the first drag move opened with TransportUI_PositionsToBeats,
        // again just for a change that sets a tempo. It runs after the rollback, so a cancel
        // converts with the restored map.
        if (view->tempoDrag.tempo) TransportUI_PositionsFromBeats();
        AfterMapChange(view, p);
    }
    view->tempoDrag = TempoDrag{};
    view->dragKind = 0;
}

}  // namespace

LRESULT TempoBar_OnMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam) {
    const int x = static_cast<short>(LOWORD(lParam));
    const int y = static_cast<short>(HIWORD(lParam));
    tKWPROJECT* p = TempoProject(view);
    auto release = [&] {
        TrackView_EndMouseFilter(view);
        if (view->hwnd && GetCapture() == view->hwnd) ReleaseCapture();
        TrackView_Invalidate(view, 0x2);
    };
    switch (msg) {
    case WM_LBUTTONDOWN: {
        // A press on a label or on empty bar starts nothing; the release that follows finds no
        // active drag and returns.
        if ((TempoBar_HitTest(view, pane, x, y) & 0xFF) != 1 || !p) return 0;
        const KwTrel_TempoEvent* c = TempoMap_GetChange(&p->tempoMap, HoverIndex(pane));
        // What the change sets is noted at the press, and for the whole drag it decides between
        // measure rounding and snapping and whether the transport is told.
        view->tempoDrag = TempoDrag{true, HoverIndex(pane), c->timeSig != 0, c->tempo != 0, false, x, TrackView_XToTime(view, x)};
        view->pressX = x;
        view->pressY = y;
        view->dragOffset = c->tick;
        view->dragMin = 0;
        view->dragMax = view->hscrollPane.timeExtent;
        view->snapWidthTime = TrackView_PixelsToTime(view, TrackView_GetSettings()->snapWidthPixels);
        // 1 means pressed and 4 dragging. The undo step does not exist before 4.
        view->dragKind = 1;
        if (view->hwnd) SetCapture(view->hwnd);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (!view->tempoDrag.active || !p) return 0;
        if (view->dragKind == 1) {
            // Half the double-click width is the tolerance: with a width of 4 the drag starts at
            // the third pixel, so a slightly shaky click does not move the change.
            if (std::abs(x - view->pressX) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2) return 0;
            Undo_Begin(p, 20, nullptr);
            // The whole tempo list is saved before the first step, since a drag can also shift
            // later time signatures.
            Undo_SaveTempoMap(p, -1, KWUNDO_TEMPOLIST);
            Undo_SetChanged(p);
            view->tempoDrag.undoOpen = true;
            if (view->tempoDrag.tempo) TransportUI_PositionsToBeats();
            view->dragKind = 4;
        }
        if (x != view->tempoDrag.lastX) DragStep(view, pane, x, wParam);
        {
            const RECT margins = {0, 0, 0, 0};
            TrackView_SetDragScrollZone(view, x, y, &pane->rect, &margins, 5);
        }
        return 0;
    case kRepeatStep:
        if (view->tempoDrag.active && view->dragKind == 4) DragStep(view, pane, view->tempoDrag.lastX, 0);
        return 0;
    case WM_LBUTTONUP:
        if (!view->tempoDrag.active) return 0;
        if (view->dragKind == 4) {
            // One more step at the release point, so the change ends where the button went up even
            // if no move message reported that x.
            DragStep(view, pane, x, wParam);
            EndDrag(view, false);
        } else if (p) {
            const KwTrel_TempoEvent* c = TempoMap_GetChange(&p->tempoMap, view->tempoDrag.index);
            const DWORD flags = KWSEL_SEEK | ((wParam & MK_CONTROL) ? KWSEL_MOVELOOP : 0);
            // A click goes exactly to the change's tick while the hover index still names the
            // pressed change; otherwise it goes to the snapped pointer time. Shift keeps the
            // selection end in the first case, and Ctrl takes the loop along in both.
            if (c && HoverIndex(pane) == view->tempoDrag.index)
                TrackView_SetCursorSnapped(view, c->tick, flags | ((wParam & MK_SHIFT) ? KWSEL_KEEPEND : 0));
            else
                TrackView_SetCursorSnapped(view, Snap_SnapTimeForMarker(view, TrackView_XToTime(view, x), 1), flags);
            view->tempoDrag = TempoDrag{};
            view->dragKind = 0;
        }
        release();
        return 0;
    case WM_CANCELMODE:
        if (view->tempoDrag.active) EndDrag(view, true);
        release();
        return 0;
    case WM_RBUTTONUP:
        TrackView_PaneContextMenu(view, x, y, pane->indexWord, 1);
        return 0;
    case WM_CONTEXTMENU:
        TempoBar_ContextMenu(view, pane, lParam);
        return 0;
    case WM_LBUTTONDBLCLK: {
        const DWORD hit = TempoBar_HitTest(view, pane, x, y) & 0xFF;
        POINT pt = {x, y};
        // A double click on the flag opens the dialog, one on the label edits in place; the last
        // argument makes the difference.
        if (hit == 1) Ruler_OnTempoBarCommand(view, pane, 41606, &pt, HoverIndex(pane), 1);
        if (hit == 2) Ruler_OnTempoBarCommand(view, pane, 41606, &pt, HoverIndex(pane), 0);
        return 0;
    }
    default:
        return view->hwnd ? DefWindowProcA(view->hwnd, msg, wParam, lParam) : 0;
    }
}

// Returns 0 without writing when the index names no change or the text leaves tempo, key and
// signature as they were.
int TempoBar_ApplyText(TrackViewWnd* view, LONG index, const char* text, int recordUndo) {
    tKWPROJECT* p = TempoProject(view);
    const KwTrel_TempoEvent* c = p ? TempoMap_GetChange(&p->tempoMap, index) : nullptr;
    if (!c) return 0;
    const TempoBarEdit old{c->tempo, c->key, c->timeSig};
    TempoBarEdit now;
    if (!TempoBar_ParseEditText(text, old, &now)) return 0;
    return TempoBar_ApplyEdit(view, index, now, recordUndo);
}

int TempoBar_ApplyEdit(TrackViewWnd* view, LONG index, const TempoBarEdit& now, int recordUndo) {
    tKWPROJECT* p = TempoProject(view);
    if (!p) return 0;
    KwTrel_TempoMap* map = &p->tempoMap;
    KwTrel_TempoEvent* c = TempoMap_GetChange(map, index);
    if (!c) return 0;
    const TempoBarEdit old{c->tempo, c->key, c->timeSig};
    if (now.tempo == old.tempo && now.key == old.key && now.timeSig == old.timeSig) return 0;
    // Pass 0 when the caller already has an undo step open, as the insert commands do; the edit
    // then becomes part of that step.
    if (recordUndo) {
        Undo_Begin(p, 19, nullptr);
        Undo_SaveTempoMap(p, index, KWUNDO_TEMPOEVENT);
    }
    // The tick is copied before the write, since the change may be replaced or moved by the
    // realignment below.
    const LONGLONG tick = c->tick;
    TransportUI_BeginTempoChange(tick);
    {
        // The lock's scope ends right after the map writes, so the notifications, list refresh and
        // repaint run without it.
        ProjectWriteLock lock(p);
        TempoMap_SetChangeAt(map, index, tick, now.tempo, now.key, now.timeSig);
        // A new time signature shifts the measure lines behind it, so the signature changes from
        // here on are rounded to the new measures while the lock is still held.
        if (now.timeSig != old.timeSig) Ruler_RealignTempoEvents(view, map, index);
    }
    Project_SetChanged(p, 0x200000);
    TransportUI_EndTempoChange();
    TrackList_RefreshTempoKeyTimeSig(view);
    Project_UpdateLength(p, FALSE);
    if (recordUndo) {
        Undo_SetChanged(p);
        Undo_End(p, FALSE);
    }
    MarkerBar_RebuildMarkerTimes(view);
    TrackView_Invalidate(view, 0x1003FF);
    return 1;
}

// Returns 1 if the edit was applied and 0 if it was cancelled, changed nothing or had no change to
// work on. The insert command relies on this to decide whether its new change stays.
int TempoBar_EditChange(TrackViewWnd* view, TrackViewPane* pane, LONG index, int recordUndo, int dialog) {
    tKWPROJECT* p = TempoProject(view);
    KwTrel_TempoEvent* c = p ? TempoMap_GetChange(&p->tempoMap, index) : nullptr;
    if (!c) return 0;
    if (dialog) return TvEdit_TempoChangeDlg(view, index, recordUndo) == 0 ? 1 : 0;
    // In place: the change's tempo, key and signature, right of its flag.
    char text[kTempoLabelMax] = "";
    char part[32];
    std::string s;
    // A change that sets no tempo shows the one in force at its tick, so the text begins with a
    // tempo in either case.
    KwPrintFN(part, sizeof part, "%.3f", TempoMap_BpmOf(c->tempo ? c->tempo : TempoMap_GetTempoAt(&p->tempoMap, c->tick)));
    s = part;
    if (c->key) {
        part[0] = 0;
        TempoMap_FormatKey(part, sizeof part, c->key);
        s += ", " + std::string(part);
    }
    if (c->timeSig) {
        part[0] = 0;
        TempoMap_FormatTimeSig(part, sizeof part, c->timeSig);
        s += ", " + std::string(part);
    }
    KwPrintFN(text, sizeof text, "%s", s.c_str());
    const TEXTMETRICA tm = Metrics110();
    // The box starts where the label does, two pixels right of the flag, and is 12 average
    // characters wide.
    const int x = TrackView_TimeToX(view, c->tick) + CellWidth() + 2;
    const RECT box = {x, pane->rect.top, x + 12 * tm.tmAveCharWidth, pane->rect.bottom};
    if (TrackView_EditTextInPlace(view, 41606, &box, 110, text, 41) != 0) return 0;
    return TempoBar_ApplyText(view, index, text, recordUndo);
}

int Ruler_OnTempoBarCommand(TrackViewWnd* view, TrackViewPane* pane, UINT command, const POINT* point, LONG index,
                            int dialog) {
    tKWPROJECT* p = TempoProject(view);
    if (!p) return 0;
    // Callers without a pane at hand get the one in slot 5.
    if (!pane) pane = view->panes[5];
    KwTrel_TempoMap* map = &p->tempoMap;
    KwTrel_TempoEvent* c = TempoMap_GetChange(map, index);
    // Without a point, as from a keyboard command, the play position counts while the view follows
    // playback, and the cursor otherwise.
    const LONGLONG position = point ? TrackView_XToTime(view, point->x)
                                    : ((view->stateFlags & KWTV_FOLLOWING) ? view->playPos : view->cursor);
    // Of the three values, 0 leaves a field alone, -1 takes it away and another value sets it. The
    // change must exist, so the callers test c first.
    auto toggle = [&](LONG tempo, LONG key, LONG sig) {
        {
            ProjectWriteLock lock(p);
            TempoMap_SetChangeFields(map, c->tick, tempo, key, sig);
        }
        AfterMapChange(view, p);
        return 1;
    };
    switch (command) {
    case 41600:
        if (!c) return 0;
        TransportUI_BeginTempoChange(c->tick);
        // Switching a tempo on takes the map's initial tempo, or the default one if that is 0. The
        // transport is told before and after, as the tempo changes at this tick.
        toggle(c->tempo ? -1 : static_cast<LONG>(map->initialTempo ? map->initialTempo : map->defaultTempo), 0, 0);
        TransportUI_EndTempoChange();
        return 1;
    case 41601:
        // A default key of 0 would mean "leave alone" here, so KW_KEY_NONE stands in for it.
        return c ? toggle(0, c->key ? -1 : (map->defaultKey ? map->defaultKey : KW_KEY_NONE), 0) : 0;
    case 41609:
        return c ? toggle(0, 0, c->timeSig ? -1 : static_cast<LONG>(map->defaultTimeSig)) : 0;
    case 41602:
    case 41603:
    case 41604:
    case 41608: {
        const LONGLONG at = Snap_SnapTimeForMarker(view, position, 1);
        const bool tempo = command == 41602 || command == 41604;
        const bool key = command == 41603 || command == 41604;
        // The new change starts with the values in force at its position, so the user edits from
        // what already applies there. Fields the command does not cover stay 0 and are not set.
        const DWORD t = tempo ? TempoMap_GetTempoAt(map, at) : 0;
        const LONG k = key ? TempoMap_GetKeyAt(map, at) : 0;
        const DWORD s = command == 41608 ? TempoMap_GetTimeSigAt(map, at, nullptr) : 0;
        // Insert and edit share one undo step, which stays open until the edit has returned.
        Undo_Begin(p, 17, nullptr);
        Undo_SaveTempoMap(p, -1, KWUNDO_TEMPOLIST);
        if (tempo) TransportUI_BeginTempoChange(at);
        {
            ProjectWriteLock lock(p);
            TempoMap_InsertChange(map, at, t, k, s);
        }
        if (tempo) TransportUI_EndTempoChange();
        // With the first change the bar appears, and it needs its rectangle before the in-place
        // edit places its box in it.
        if (TempoMap_GetChangeCount(map) <= 1) TrackView_RefreshLayout(view);
        Undo_SetChanged(p);
        TrackView_Invalidate(view, 0x1003FF);
        LONG inserted = -1;
        // Looked up by tick because the insert may have landed anywhere in the list.
        TempoMap_FindChangeIndex(map, at, &inserted);
        const int edited = TempoBar_EditChange(view, pane, inserted, 0, dialog);
        // An edit that reports 0 rolls the insertion back, so a cancelled insert leaves no change
        // behind.
        Undo_End(p, edited ? FALSE : TRUE);
        AfterMapChange(view, p);
        // The rollback may have emptied the map again, and then the bar has to go.
        if (TempoMap_GetChangeCount(map) == 0) TrackView_RefreshLayout(view);
        return edited;
    }
    case 41605: {
        if (!c) return 0;
        // The positions are turned into beats with the old map and back with the new one, so the
        // deletion must lie between the two calls.
        TransportUI_PositionsToBeats();
        Undo_Begin(p, 18, nullptr);
        Undo_SaveTempoMap(p, -1, KWUNDO_TEMPOLIST);
        {
            ProjectWriteLock lock(p);
            TempoMap_DeleteChange(map, index);
        }
        Undo_SetChanged(p);
        Undo_End(p, FALSE);
        TransportUI_PositionsFromBeats();
        AfterMapChange(view, p);
        if (TempoMap_GetChangeCount(map) == 0) TrackView_RefreshLayout(view);
        return 1;
    }
    case 41606:
        return c ? TempoBar_EditChange(view, pane, index, 1, dialog) : 0;
    case 41607:
        if (c) TrackView_SetCursorSnapped(view, c->tick, KWSEL_SEEK);
        return 0;
    case 50742:
        // The tempo before this change is fitted so that its tick falls on the cursor's present
        // time; that time is read before the map is altered.
        if (c) MarkerBar_FitTempoAnimated(p, view, c->tick, TempoMap_TickToTime(map, view->cursor), 1);
        return 0;
    default:
        return 0;
    }
}

// Sets the tempo ahead of `tick` so that the tick falls on `target`. Returns S_FALSE if there is
// no distance to fit and E_INVALIDARG if `check` rejects the tempo, in both cases before the map
// or undo is touched. A negative fraction applies the tempo directly; otherwise it is blended from
// *oldBpm.
HRESULT MarkerBar_FitTempo(tKWPROJECT* p, TrackViewWnd* view, LONGLONG tick, LONGLONG target, int check, int recordUndo,
                           int moveCursor, double fraction, double* oldBpm) {
    if (!p) return E_POINTER;
    KwTrel_TempoMap* map = &p->tempoMap;
    // The base: the last change with a tempo before the position (the map's start without).
    LONG base = -1;
    for (LONG i = 0; i < TempoMap_GetChangeCount(map); ++i) {
        const KwTrel_TempoEvent* e = TempoMap_GetChange(map, i);
        // A change exactly at the tick is not the base: its tempo acts after the tick and could
        // not move it.
        if (e->tick >= tick) break;
        if (e->tempo) base = i;
    }
    const KwTrel_TempoEvent* b = base >= 0 ? TempoMap_GetChange(map, base) : nullptr;
    const LONGLONG t0 = b ? b->tick : 0, u0 = b ? b->time : 0;
    const DWORD oldTempo = b ? b->tempo : map->defaultTempo;
    if (tick == t0 || target == u0) return S_FALSE;
    // Times are in 100 ns units, hence the 10. With 480 ticks per quarter, 1920 ticks to be filled
    // by 20000000 units give 20000000 * 480 / 19200 = 500000 microseconds, or 120 BPM. The base's
    // own time does not depend on its tempo, so repeated calls arrive at the same goal.
    const double us = std::round(static_cast<double>(target - u0) * map->ticksPerQuarter / (static_cast<double>(tick - t0) * 10));
    double bpm = us > 0 ? std::round(60000000.0 / us * 1000) / 1000 : 0;
    double low, high;
    TempoBar_TempoRange(&low, &high);
    // A target before the base yields a BPM of 0 and lands here too. With `check` the user is told
    // and nothing is written; without it the tempo is limited to the range, 0 becoming the lower
    // end.
    if (!(bpm >= low && bpm <= high)) {
        if (check) {
            KwMessageBox(view ? view->hwnd : nullptr, App_GetString(2197), nullptr, MB_OK | MB_ICONWARNING);
            return E_INVALIDARG;
        }
        bpm = Clamp(bpm > 0 ? bpm : low, low, high);
    }
    // Filled on the first call of an animation and kept afterwards, because the map then already
    // holds blended tempos. From 100 to 120 BPM, a fraction of 0.5 gives 110.
    if (oldBpm && *oldBpm <= 0) *oldBpm = TempoMap_BpmOf(oldTempo);
    if (fraction >= 0 && oldBpm) bpm = (1 - fraction) * *oldBpm + fraction * bpm;
    const DWORD tempo = static_cast<DWORD>(std::lround(60000000.0 / bpm));
    if (recordUndo) {
        Undo_Begin(p, 19, nullptr);
        // Without a base change the map's default tempo is what gets written, so the header is
        // saved instead of an entry.
        Undo_SaveTempoMap(p, base, base >= 0 ? KWUNDO_TEMPOEVENT : KWUNDO_TEMPOHEADER);
    }
    {
        ProjectWriteLock lock(p);
        if (base >= 0)
            TempoMap_SetChangeAt(map, base, t0, tempo, TempoMap_GetChange(map, base)->key,
                                 TempoMap_GetChange(map, base)->timeSig);
        else {
            map->defaultTempo = tempo;
            TempoMap_RecomputeTimes(map);
        }
    }
    if (recordUndo) {
        Undo_SetChanged(p);
        Undo_End(p, FALSE);
    }
    Project_UpdateLength(p, FALSE);
    UiDirty_Or(0x1002);
    TrackList_RefreshTempoKeyTimeSig(view);
    if (view) {
        // Done after the map is recomputed, so the target time converts to the tick that now lies
        // there. The cursor is left alone while the view follows playback.
        if (moveCursor && !(view->stateFlags & KWTV_FOLLOWING)) TrackView_SetCursorSnapped(view, TempoMap_TimeToTick(map, target), 0);
        TrackView_Invalidate(view, 0x7FFF);
    }
    return S_OK;
}

// Glides to the new tempo over 600 ms when stopped; during playback the tempo is set in one step.
// The loop does not return to the caller until the time is up or a fit gives something other than
// S_OK.
HRESULT MarkerBar_FitTempoAnimated(tKWPROJECT* p, TrackViewWnd* view, LONGLONG tick, LONGLONG target, int moveCursor) {
    double old = 0;
    const bool playing = view && (view->stateFlags & KWTV_FOLLOWING);
    bool first = true;
    if (!playing) {
        const DWORD start = TrackView_Clock();
        for (;;) {
            const DWORD elapsed = TrackView_Clock() - start;
            // At 300 ms the fraction is 0.5. From 600 ms on it is exactly 1, and the loop ends
            // after that step has been applied.
            const double f = elapsed >= 600 ? 1.0 : elapsed / 600.0;
            // Just the first step records undo, from the map as it was before the fit; the later
            // ones write without a step of their own.
            const HRESULT hr = MarkerBar_FitTempo(p, view, tick, target, 1, first ? 1 : 0, 0, f, &old);
            if (hr != S_OK) return hr;
            first = false;
            // Paints at once, since no message loop runs between the steps.
            if (view && view->hwnd) UpdateWindow(view->hwnd);
            if (elapsed >= 600) break;
        }
    }
    // The closing call sets the unblended tempo and moves the cursor if asked. It records undo
    // during playback, when no animated step has done so.
    const HRESULT hr = MarkerBar_FitTempo(p, view, tick, target, 0, playing ? 1 : 0, moveCursor, -1, nullptr);
    return hr;
}

namespace {

// The ids are the command numbers that Ruler_OnTempoBarCommand switches on, so a new item needs a
// case there and a place in the cull lists of TempoBar_BuildMenu.
constexpr BarMenuItem kTempoMenu[] = {
    {41600, "&Tempo Change"},          {41601, "&Key Change"},
    {41609, "&Meter Change"},          {0, nullptr},
    {41602, "Insert T&empo Change"},   {41603, "Insert K&ey Change"},
    {41608, "Insert Time &Signature Change"}, {41604, "Insert Tempo &and Key Change"},
    {0, nullptr},                      {41605, "&Remove"},
    {41606, "&Properties..."},         {41607, "&Go to Marker"},
    {50742, "&Fit Tempo to Cursor"},
};

}  // namespace

// An index that names a change, such as a hit flag, drops the insert items and shows as check
// marks which fields the change sets. With -1 the items that need a change are dropped instead.
// Properties is the default item, matching the double click on a flag.
HMENU TempoBar_BuildMenu(TrackViewWnd* view, LONG index) {
    HMENU menu = TrackView_BuildBarMenu(kTempoMenu, static_cast<int>(sizeof kTempoMenu / sizeof kTempoMenu[0]));
    if (!menu) return nullptr;
    tKWPROJECT* p = TempoProject(view);
    const KwTrel_TempoEvent* c = p ? TempoMap_GetChange(&p->tempoMap, index) : nullptr;
    if (c) {
        static const UINT kInserts[] = {41602, 41603, 41608, 41604};
        KwCullMenu(menu, kInserts, 4, TRUE);
        CheckMenuItem(menu, 41600, MF_BYCOMMAND | (c->tempo ? MF_CHECKED : MF_UNCHECKED));
        CheckMenuItem(menu, 41601, MF_BYCOMMAND | (c->key ? MF_CHECKED : MF_UNCHECKED));
        CheckMenuItem(menu, 41609, MF_BYCOMMAND | (c->timeSig ? MF_CHECKED : MF_UNCHECKED));
        SetMenuDefaultItem(menu, 41606, FALSE);
    } else {
        static const UINT kChangeItems[] = {41600, 41601, 41609, 41605, 41606, 41607, 50742};
        KwCullMenu(menu, kChangeItems, 7, TRUE);
    }
    return menu;
}

// The message gives screen coordinates: the menu opens there, while hit testing and the command
// need client ones. An insert thus lands where the click was made, not at the cursor.
void TempoBar_ContextMenu(TrackViewWnd* view, TrackViewPane* pane, LPARAM screenPoint) {
    POINT pt = {static_cast<short>(LOWORD(screenPoint)), static_cast<short>(HIWORD(screenPoint))};
    const POINT at = pt;
    if (view->hwnd) ScreenToClient(view->hwnd, &pt);
    // A hit on the label zone counts as empty bar here, so its menu offers the inserts.
    const LONG index = (TempoBar_HitTest(view, pane, pt.x, pt.y) & 0xFF) == 1 ? HoverIndex(pane) : -1;
    const UINT chosen = TrackView_TrackBarMenu(view, TempoBar_BuildMenu(view, index), &at);
    if (chosen) Ruler_OnTempoBarCommand(view, pane, chosen, &pt, index, 1);
}

void TempoBar_Help(TrackViewWnd* view, TrackViewPane*, int, int) {
    KwHelp_ContextHelp(0, view->hwnd, 38010, 8, nullptr);
}

namespace {

// Runs for creation and destruction alike; in both cases no change is left marked as hovered.
int TempoBarCreateDestroy(TrackViewWnd*, TrackViewPane* pane, int) {
    SetHoverIndex(pane, -1);
    return 1;
}

// The entries are matched by position, so their order has to follow TrackViewPaneOps; the null
// ones are operations this bar does not supply.
const TrackViewPaneOps kTempoBar = {TempoBarCreateDestroy, TempoBar_Layout, TempoBar_HitTest, TempoBar_OnMouse,
                                    TempoBar_Draw,         TempoBar_GetCursor, nullptr,        nullptr,
                                    TempoBar_Help};

}  // namespace

int TempoBar_CreateDestroy(TrackViewWnd* view, TrackViewPane* pane, int destroy) {
    return TempoBarCreateDestroy(view, pane, destroy);
}

// The table has static lifetime, so the pointer stays valid and must not be freed.
const TrackViewPaneOps* TempoBar_Ops() {
    return &kTempoBar;
}
