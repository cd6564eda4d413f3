// The envelope editor's window side: the mapping between points and lane pixels, drawing a
// set into its lane, hit tests, the mouse procedure (point, selection and segment drags, the
// rubber band), the point edits and commands and the owner's undo transaction. UI thread.
#include "app/trackview/envedit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/console/panner/panner.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/trackview/envelopes/envelope.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvsnap.h"
#include "app/trackview/tvtempobar.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/printf.h"
#include "platform/gdi.h"
#include "kernel/engine/bus.h"
#include "platform/menu.h"

namespace envedit {
namespace {

// EnvOnPress resets the drag and then sets one of these four bits, and EnvOnMove, EnvOnRelease and
// EnvOnCancel pick their branch by it. The three that change points run inside an undo
// transaction; the band does not, since it changes nothing but the selection.
constexpr DWORD kEnvDragSelection = 1u << 0;
constexpr DWORD kEnvDragPoint = 1u << 1;
constexpr DWORD kEnvDragSegment = 1u << 2;
constexpr DWORD kEnvDragBand = 1u << 3;
// In pixels, inclusive on both sides: a point at x 100 is hit from x 95 to x 105.
constexpr int kEnvHitSlop = 5;
constexpr LONG kEnvOwnerTrack = 32;
constexpr DWORD kEnvSilentTrackKind = 3;
constexpr LONG kEnvActionEditEnvelope = 80;
constexpr LONG kEnvBusSaveWithEnvelopes = 31;
// Minus 60.0 dB in tenths. The same floor goes into both conversions, value to text and text to
// value, so the two agree at the quiet end.
constexpr LONG kEnvDbFloorTenths = -600;

// Null until the set has been given an editor, which Envelope_DrawSet does when it is passed one.
// Callers have to test the result.
EnvelopeEditContext* EnvEditor(const EnvelopeSet* set) {
    return set ? static_cast<EnvelopeEditContext*>(set->editor) : nullptr;
}

// The owner is an untyped pointer whose first LONG tells its type, so that word is read before any
// cast. An owner structure must therefore keep its type as the first field. A set without an owner
// gives 0, which matches neither the track nor the bus branch.
LONG EnvOwnerType(const EnvelopeSet* set) {
    LONG type = 0;
    if (set && set->owner) std::memcpy(&type, set->owner, sizeof type);
    return type;
}

// The project the set's edits are recorded in: a track's own; a bus row's is the current
// project's mixer; otherwise the one the editor was bound to.
tKWPROJECT* EnvProjectOf(const EnvelopeSet* set) {
    // A track without a project does not end the search: it falls through to the project bound to
    // the editor. The result can still be null, and the undo functions then do nothing.
    if (EnvOwnerType(set) == kEnvOwnerTrack && static_cast<const tKWTRACK*>(set->owner)->project)
        return static_cast<const tKWTRACK*>(set->owner)->project;
    if (EnvOwnerType(set) == KWENV_OWNER_BUS && Project_GetCurrent()) return Project_GetCurrent();
    const EnvelopeEditContext* c = EnvEditor(set);
    return c && c->project ? static_cast<tKWPROJECT*>(c->project) : nullptr;
}

// Zero or negative for a lane that has no room. Code that divides by the width has to check it
// first, as EnvXToTime does, or raise it to 1, as Envelope_PointToPixel does.
LONG EnvLaneWidth(const EnvelopeSet* set) {
    return set->lane.right - set->lane.left;
}

// Adding half the width before the division rounds to the nearest time: in a lane 400 wide showing
// 1000 units, one pixel from the left is (1000 + 200) / 400 = 3. The product is formed in 128 bits
// because pixels times a 64-bit length can overflow.
LONGLONG EnvXToTime(const EnvelopeSet* set, int x) {
    const LONG w = EnvLaneWidth(set);
    if (w <= 0) return set->viewStart;
    const __int128 t = (static_cast<__int128>(x - set->lane.left) * set->viewLength + w / 2) / w;
    return set->viewStart + static_cast<LONGLONG>(t);
}

// The x of a time, unbounded (callers clamp).
__int128 EnvTimeToX(const EnvelopeSet* set, LONGLONG time) {
    // An empty view has no scale, and the division below would be by zero.
    if (set->viewLength == 0) return set->lane.left;
    // Numerator and divisor are doubled so that adding viewLength means adding one half, which
    // rounds without fractions. With 400 pixels for 1000 units, time 4 gives (3200 + 1000) / 2000
    // = 2, the nearest pixel to 1.6.
    const __int128 num = static_cast<__int128>(2) * (static_cast<__int128>(time) - set->viewStart) * EnvLaneWidth(set) +
                         set->viewLength;
    return set->lane.left + num / (static_cast<__int128>(2) * set->viewLength);
}

// One row is kept free at the top and the bottom, so h - 2 rows carry the range. In a lane from 0
// to 102 with values 0 to 1, the minimum lands on y 101, 0.5 on 51 and the maximum on 1.
// Envelope_PixelToPoint is the inverse and has to change together with this. A flat range or a
// lane under three rows gives the top edge.
int EnvValueToY(const EnvelopeSet* set, const Envelope* e, float value) {
    const LONG h = set->lane.bottom - set->lane.top;
    const double range = double(e->maximum) - e->minimum;
    if (range == 0 || h < 3) return set->lane.top;
    return set->lane.bottom - static_cast<int>(std::lround((double(value) - e->minimum) * (h - 2) / range)) - 1;
}

bool EnvIsSelected(const EnvelopeSet* set, const Envelope* e, LONG i) {
    if (e->marks) return e->marks[i] != 0;  // points that follow dragged events show as selected
    // The selection fields describe one envelope of the set, the one at set->hit, so points of the
    // others are not selected even when their index lies in the range. The range is half open:
    // selFirst 2 with selCount 3 means points 2, 3 and 4, and a count of 0 selects none.
    if (set->hit < 0 || Envelope_GetAt(set, set->hit) != e) return false;
    return set->selFirst >= 0 && i >= set->selFirst && i < set->selFirst + set->selCount;
}

// Uses the lane rectangle that Envelope_DrawSet stores, so after a layout change it is the old
// lane until the next paint. Without an editor or a window there is nothing to repaint.
void EnvInvalidateLane(const EnvelopeSet* set) {
    const EnvelopeEditContext* c = EnvEditor(set);
    if (c && c->window) InvalidateRect(c->window, &set->lane, FALSE);
}

// The shape of a curve in pixel space at fraction g of a segment from y0 to y1.
double EnvCurveY(LONG curve, double y0, double y1, double g) {
    // Used for hit tests, and has to match the shapes Envelope_DrawSet draws. At g = 0.25 the fast
    // curve has covered 0.4375 of the way, slow 0.0625, smooth about 0.156 and sharp 0.4375.
    // Smooth and sharp both pass 0.5 at the middle, where sharp is level while it is steep at the
    // ends. An unknown curve counts as a straight line, as it does in the drawing.
    switch (curve) {
        case KWENV_CURVE_HOLD:
            return y0;
        case KWENV_CURVE_FAST:
            return y0 + (y1 - y0) * (1 - (1 - g) * (1 - g));
        case KWENV_CURVE_SLOW:
            return y0 + (y1 - y0) * g * g;
        case KWENV_CURVE_SMOOTH:
            return y0 + (3 - 2 * g) * g * g * (y1 - y0);
        case KWENV_CURVE_SHARP:
            return y0 + (4 * g * g * g - 6 * g * g + 3 * g) * (y1 - y0);
        default:
            return y0 + (y1 - y0) * g;
    }
}

// Hit kind of one envelope at (x, y); the set's hit fields describe what was hit.
LONG EnvHitOne(EnvelopeSet* set, Envelope* e, int x, int y) {
    // Returns 0 for a miss, 1 for an unselected point, 2 for a segment outside the selection and 3
    // for a selected point or a segment inside the selection. The hidden flag is the one
    // Envelope_DrawSet stored at the last paint, so an envelope that is not drawn cannot be
    // grabbed.
    const LONG n = Envelope_GetPointCount(e);
    if (n <= 0 || (e->flags & KWENV_FLAG_HIDDEN)) return 0;
    // Points are tried before segments, because a segment runs through its own points and would
    // otherwise take the press. Where points overlap, the lowest index wins.
    for (LONG i = 0; i < n; ++i) {
        int px = 0, py = 0;
        Envelope_PointToPixel(set, e, i, &px, &py, 1);
        if (std::abs(x - px) <= kEnvHitSlop && std::abs(y - py) <= kEnvHitSlop) {
            set->hitIndex = i;
            set->hitOnPoint = 1;
            // The vector from the mouse to the point. EnvOnMove adds it to later mouse positions,
            // so a point grabbed off centre does not jump: pressed at x 103 for a point at 100,
            // the offset is -3, and a move to 113 puts the point at 110.
            set->hitOffset = {px - x, py - y};
            return EnvIsSelected(set, e, i) ? 3 : 1;
        }
    }
    // The walk carries the left end of the segment in x0 and y0, so each step converts one new
    // point to pixels.
    int x0 = 0, y0 = 0;
    Envelope_PointToPixel(set, e, 0, &x0, &y0, 1);
    for (LONG i = 0; i < n; ++i) {
        bool hit = false;
        if (i + 1 < n) {
            int x1 = 0, y1 = 0;
            Envelope_PointToPixel(set, e, i + 1, &x1, &y1, 1);
            // Two points on the same pixel column make a vertical line. It is tested as a box,
            // since the fraction along the segment would divide by zero.
            if (x1 == x0)
                hit = std::abs(x - x0) <= kEnvHitSlop && y >= std::min(y0, y1) - kEnvHitSlop &&
                      y <= std::max(y0, y1) + kEnvHitSlop;
            else if (x > x0 + kEnvHitSlop && x <= x1) {
                // The pixel's fraction along the segment goes through the same curve as the
                // drawing. Between x 100 and 200, a mouse at 125 is compared with the curve at
                // 0.25.
                const double cy = EnvCurveY(Envelope_GetPoints(e)[i].curve, y0, y1, double(x - x0) / (x1 - x0));
                hit = std::abs(y - cy) <= kEnvHitSlop;
            }
            if (!hit) {
                x0 = x1;
                y0 = y1;
                continue;
            }
        } else {
            // The last point has no segment after it, but its value is drawn as a level line to
            // the right, and that line can be hit too. There is no right limit here; EnvOnPress
            // rejects a press outside the lane.
            hit = x > x0 + kEnvHitSlop && std::abs(y - y0) <= kEnvHitSlop;
            if (!hit) break;
        }
        set->hitIndex = i;
        set->hitOnPoint = 0;
        set->hitOffset = {0, 0};
        bool inSelection = false;
        // A segment counts as selected when the mouse lies between the pixels of the first and
        // last selected points. This holds just for the envelope at set->hit, as the selection
        // belongs to it. set->hit still has its value from before this test, because
        // Envelope_HitTest updates it afterwards.
        if (set->selFirst >= 0 && set->selCount > 0 && set->hit >= 0 && Envelope_GetAt(set, set->hit) == e) {
            int sx0 = 0, sx1 = 0, sy = 0;
            Envelope_PointToPixel(set, e, set->selFirst, &sx0, &sy, 1);
            Envelope_PointToPixel(set, e, set->selFirst + set->selCount - 1, &sx1, &sy, 1);
            inSelection = x >= sx0 && x <= sx1;
        }
        return inSelection ? 3 : 2;
    }
    return 0;
}

// The envelope of the last hit test, or null. set->hit is an index that can outlast the envelope
// it was taken for, hence the check against the present count.
Envelope* EnvHitEnvelope(const EnvelopeSet* set) {
    return set->hit >= 0 && set->hit < Envelope_GetCount(set) ? Envelope_GetAt(set, set->hit) : nullptr;
}

// The ids whose values are handled as gains: the value field shows them in dB, and
// Envelope_MovePoints scales a mixed selection of them instead of shifting it.
bool EnvIsGainId(LONG id) {
    return id == 0 || (id >= 3 && id <= 31) || (id >= 65 && id <= 96);
}

// The points as they were at the press, to compare with at the release and to restore on a cancel.
void EnvSavePoints(EnvelopeEditContext* c, const Envelope* e) {
    // Any copy left from an earlier gesture is freed first. If the copy fails, savedPoints stays
    // null: EnvPointsChanged then reports a change, so the undo step is kept, and EnvRestorePoints
    // leaves the points alone.
    if (c->drag.savedPoints) KwList_Destroy(c->drag.savedPoints);
    c->drag.savedPoints = nullptr;
    const LONG n = Envelope_GetPointCount(e);
    if (FAILED(KwList_CreateExZ(&c->drag.savedPoints, sizeof(EnvelopePoint), std::max<LONG>(n, 1), 4, KWLIST_ARRAY, 0, 0, 0))) return;
    if (n > 0 && FAILED(KwList_InsertList(c->drag.savedPoints, -1, Envelope_GetPoints(e), n))) {
        KwList_Destroy(c->drag.savedPoints);
        c->drag.savedPoints = nullptr;
    }
}

bool EnvPointsChanged(const EnvelopeEditContext* c, const Envelope* e) {
    // Without a copy to compare with, the drag counts as a change. An undo step too many is
    // harmless, while a missing one would lose the way back.
    if (!c->drag.savedPoints) return true;
    const LONG n = Envelope_GetPointCount(e);
    if (n != c->drag.savedPoints->nItems) return true;
    const auto* saved = reinterpret_cast<const EnvelopePoint*>(c->drag.savedPoints->pItems);
    const EnvelopePoint* now = Envelope_GetPoints(e);
    // The contents are compared, not whether something moved on the way, so a point dragged away
    // and back to its old place makes no undo step.
    for (LONG i = 0; i < n; ++i)
        if (saved[i].time != now[i].time || saved[i].value != now[i].value || saved[i].curve != now[i].curve)
            return true;
    return false;
}

void EnvRestorePoints(EnvelopeEditContext* c, Envelope* e) {
    // The list is emptied and refilled in place. A pointer taken from Envelope_GetPoints before
    // this call must not be used after it.
    if (!c->drag.savedPoints || !e || !e->points) return;
    KwList_DeleteList(e->points, 0, e->points->nItems, FALSE);
    KwList_InsertList(e->points, -1, c->drag.savedPoints->pItems, c->drag.savedPoints->nItems);
}

void EnvFreeSaved(EnvelopeEditContext* c) {
    if (c->drag.savedPoints) KwList_Destroy(c->drag.savedPoints);
    c->drag.savedPoints = nullptr;
}

// The view's gesture ends: nothing of it is left for the next press.
void EnvResetDrag(EnvelopeEditContext* c) {
    // The saved copy has to be freed first, because the assignment below wipes the pointer to it.
    EnvFreeSaved(c);
    c->drag = EnvelopeDrag{};
    // Zero is a valid point index and a valid pixel, so "none" has to be -1 here. A negative
    // bandCorner.x means there is no outline to erase and no previous mouse position.
    c->drag.activePoint = -1;
    c->drag.bandCorner = {-1, -1};
}

// Closes the owner's transaction of a drag: changed points make one step, unchanged ones none.
void EnvCloseUndo(EnvelopeSet* set, bool changed) {
    // Safe to call when Envelope_BeginUndo opened nothing, for instance for an owner it does not
    // support. The change has to be marked before Envelope_EndUndo, which closes the transaction.
    if (!set->undoOpen) return;
    tKWPROJECT* p = EnvProjectOf(set);
    if (p && changed) Undo_SetChanged(p);
    Envelope_EndUndo(set, 0);
}

// What moving points does to the sound: the owner's buffered audio no longer matches.
void EnvAfterMove(EnvelopeSet* set) {
    // For a bus owner no audio is flushed here; its lane is repainted and nothing more.
    if (EnvOwnerType(set) == kEnvOwnerTrack) {
        auto* track = static_cast<tKWTRACK*>(set->owner);
        // A track of kind 3 is not heard: only its view changes; any other track's bus drops the audio
        // it buffered with the old points.
        if (track->kind == kEnvSilentTrackKind)
            UiDirty_Or(0x1000);
        else
            TransportUI_FlushBus(track);
    }
    EnvInvalidateLane(set);
}

void EnvShowTip(EnvelopeSet* set, Envelope* e, LONG index, int dy) {
    EnvelopeEditContext* c = EnvEditor(set);
    // The index is checked because it comes from drag.activePoint, which is -1 when no point is
    // held.
    if (!c || !c->tipText || !c->view || index < 0 || index >= Envelope_GetPointCount(e)) return;
    // tipText is given no size, so this buffer has to hold whatever it writes.
    // Envelope_FormatPointTip counts on 256 characters, and a smaller buffer here would be
    // overrun.
    char text[256] = "";
    c->tipText(text, c->view, &Envelope_GetPoints(e)[index], e);
    int x = 0, y = 0;
    Envelope_PointToPixel(set, e, index, &x, &y, 1);
    TrackView_ShowTooltip(static_cast<TrackViewWnd*>(c->view), x, y + dy, text, nullptr);
}

LONGLONG EnvSnapTime(EnvelopeSet* set, LONGLONG time) {
    EnvelopeEditContext* c = EnvEditor(set);
    // Without a view there is no grid to ask, and the time comes back unchanged. A bus row has no
    // track, so it snaps with a null one.
    if (!c || !c->view) return time;
    tKWTRACK* track = EnvOwnerType(set) == kEnvOwnerTrack ? static_cast<tKWTRACK*>(set->owner) : nullptr;
    return Snap_SnapEnvelopePoint(static_cast<TrackViewWnd*>(c->view), track, time);
}

// One point follows the mouse: the value clamped to the range, the time (not for the first
// point) held strictly between the neighbours.
bool EnvMoveOnePoint(EnvelopeSet* set, Envelope* e, LONG index, LONGLONG time, float value, bool moveTime) {
    const LONG n = Envelope_GetPointCount(e);
    if (index < 0 || index >= n) return false;
    EnvelopePoint* p = Envelope_GetPoints(e);
    const EnvelopePoint before = p[index];
    // std::clamp is undefined when its upper bound is below the lower one. Raising the upper bound
    // to the minimum makes a reversed range collapse to the minimum instead.
    p[index].value = std::clamp(value, e->minimum, std::max(e->minimum, e->maximum));
    if (index > 0 && moveTime) {
        // With neighbours at 1000 and 2000 the point may lie from 1001 to 1999, which keeps the
        // list in time order without equal times. The last point is bounded by the span's length
        // instead. The first point keeps its time whatever the caller asks.
        const LONGLONG lo = p[index - 1].time + 1;
        const LONGLONG hi = index + 1 < n ? p[index + 1].time - 1 : set->spanLength;
        p[index].time = std::clamp(time, lo, std::max(lo, hi));
    }
    return before.time != p[index].time || before.value != p[index].value;
}

void EnvSetSelection(EnvelopeSet* set, LONG first, LONG count) {
    // EnvOnPress and other callers set the same selection again and again; leaving early saves a
    // repaint of the lane.
    if (set->selFirst == first && set->selCount == count) return;
    set->selFirst = first;
    set->selCount = count;
    EnvInvalidateLane(set);
}

void EnvDrawBand(EnvelopeEditContext* c, const EnvelopeSet* set) {
    // The outline is drawn with an inverting mode, so drawing the same rectangle twice removes it.
    // pressPoint and bandCorner must not change between the two calls, or a stray outline stays on
    // the screen. A negative corner means none has been drawn.
    if (!c->window || c->drag.bandCorner.x < 0) return;
    HDC dc = GetDC(c->window);
    if (!dc) return;
    const int old = SetROP2(dc, R2_NOTXORPEN);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    // Rectangle leaves out the right and bottom edges it is given, so one is added to make the
    // outline reach both corners.
    Rectangle(dc, std::min(c->drag.pressPoint.x, c->drag.bandCorner.x), std::min(c->drag.pressPoint.y, c->drag.bandCorner.y),
              std::max(c->drag.pressPoint.x, c->drag.bandCorner.x) + 1, std::max(c->drag.pressPoint.y, c->drag.bandCorner.y) + 1);
    // The device context gets its own pen, brush and mode back before it is released.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    SetROP2(dc, old);
    ReleaseDC(c->window, dc);
    (void)set;
}

// Selects the points of the hit envelope whose pixels lie inside the rectangle.
void EnvSelectInRect(EnvelopeSet* set, const RECT& r) {
    // A selection is one run of indices, so the points between the first and the last one inside
    // the rectangle join it even if they lie outside. With points 2 and 4 inside and 3 above the
    // rectangle, the result is first 2 and count 3. A single point inside gives count 0, which
    // EnvIsSelected reads as nothing selected.
    Envelope* e = EnvHitEnvelope(set);
    LONG first = -1, last = -1;
    for (LONG i = 0; e && i < Envelope_GetPointCount(e); ++i) {
        int x = 0, y = 0;
        Envelope_PointToPixel(set, e, i, &x, &y, 1);
        if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) {
            if (first < 0) first = i;
            last = i;
        }
    }
    set->selFirst = first;
    set->selCount = first < 0 || first == last ? 0 : last - first + 1;
    EnvInvalidateLane(set);
}

// Left press on the hit envelope: a rubber band, or a drag inside the owner's transaction.
int EnvOnPress(EnvelopeSet* set, EnvelopeEditContext* c, WPARAM keys, int x, int y) {
    // Returns 1 when the press was used and 0 when the caller may treat it as its own.
    if (x < set->lane.left || x >= set->lane.right) return 0;
    // The hit test also sets set->hit, and on a miss sets it to the current envelope. A press on
    // empty lane therefore still has an envelope whose points the rubber band can select.
    const LONG kind = Envelope_HitTest(set, x, y, -1);
    Envelope_SetCurrent(set, set->hit);
    Envelope* e = EnvHitEnvelope(set);
    if (!e) return 0;
    // Has to come before the fields below are filled, since it clears the whole drag state.
    EnvResetDrag(c);
    c->drag.pressPoint = {x, y};
    c->drag.pressTime = TrackView_Clock();
    // Empty lane: the old selection goes and a rubber band starts. No transaction is opened, as no
    // point changes. Capture is needed because Envelope_MouseProc ignores mouse moves without it.
    if (kind == 0) {
        EnvSetSelection(set, -1, 0);
        c->drag.bandCorner = {-1, -1};
        c->drag.flags |= kEnvDragBand;
        if (c->window) SetCapture(c->window);
        return 1;
    }
    // The order matters. Envelope_AddUndoState records nothing unless a transaction is open, and
    // both the undo state and the saved points must be taken before a Shift press adds a point
    // below. The release then sees the added point as a change even if the mouse did not move.
    Envelope_BeginUndo(set, kEnvActionEditEnvelope);
    Envelope_AddUndoState(set);
    EnvSavePoints(c, e);
    LONG active = set->hitIndex;
    POINT offset = set->hitOffset;
    const bool shift = (keys & MK_SHIFT) != 0;
    const bool segment = !set->hitOnPoint;
    if (segment) {
        const bool startSelected = EnvIsSelected(set, e, active);
        if (shift) {
            // Shift on a segment puts a new point on the curve and drags that one. If no point
            // could be added, the transaction just opened is closed without a step, so the next
            // press can open its own.
            active = Envelope_AddPointAtPixel(set, e, x, y);
            if (active < 0) {
                EnvCloseUndo(set, false);
                EnvFreeSaved(c);
                return 1;
            }
            offset = {0, 0};
            c->drag.flags |= kEnvDragPoint;
        } else if (kind != 3) {
            // The segment's two end points are selected for the length of the drag, so that
            // Envelope_MovePoints moves both. EnvOnRelease clears this selection again.
            const LONG last = Envelope_GetPointCount(e) - 1;
            EnvSetSelection(set, active, active < last ? 2 : 0);
            c->drag.flags |= kEnvDragSegment;
        } else if (startSelected) {
            c->drag.flags |= kEnvDragSelection;
        } else {
            c->drag.flags |= kEnvDragPoint;
        }
    } else {
        // A selected point takes the whole selection with it; an unselected one moves alone and
        // leaves the selection as it is.
        c->drag.flags |= kind == 3 ? kEnvDragSelection : kEnvDragPoint;
    }
    c->drag.activePoint = active;
    c->drag.offset = offset;
    if (c->window) SetCapture(c->window);
    return 1;
}

int EnvOnMove(EnvelopeSet* set, EnvelopeEditContext* c, WPARAM keys, int x, int y) {
    if (!c->drag.started) {
        // Half the system's drag size, rounded up: a size of 4 gives 2, so a movement of one pixel
        // still counts as standing still.
        const int cx = (GetSystemMetrics(SM_CXDRAG) + 1) / 2, cy = (GetSystemMetrics(SM_CYDRAG) + 1) / 2;
        const bool small = std::abs(x - c->drag.pressPoint.x) < cx && std::abs(y - c->drag.pressPoint.y) < cy;
        // A small movement is swallowed until two thirds of the double-click time have passed, 333
        // of 500 ms. This keeps a click or double click from shifting the point, yet allows a
        // slow, fine drag. Once started is set, the test is not made again for this gesture.
        if (small && TrackView_Clock() - c->drag.pressTime < GetDoubleClickTime() * 2 / 3) return 1;
        c->drag.started = 1;
    }
    if (c->drag.flags & kEnvDragBand) {
        EnvDrawBand(c, set);  // the previous outline goes
        // The corner is kept inside the lane and also at 0 or above, because a negative x would
        // mean "no outline" to EnvDrawBand and the band could not be erased.
        c->drag.bandCorner = {std::clamp<int>(x, std::max<LONG>(set->lane.left, 0), set->lane.right),
                         std::clamp<int>(y, std::max<LONG>(set->lane.top, 0), set->lane.bottom)};
        EnvDrawBand(c, set);
        return 1;
    }
    Envelope* e = EnvHitEnvelope(set);
    if (!e || !(c->drag.flags & (kEnvDragSelection | kEnvDragPoint | kEnvDragSegment))) return 1;
    const LONG n = Envelope_GetPointCount(e);
    // The offset from the press is added first and the sum is then held inside the lane, so a
    // mouse outside it pins the points to the edge.
    const int mx = std::clamp<int>(x + c->drag.offset.x, set->lane.left, set->lane.right - 1);
    const int my = std::clamp<int>(y + c->drag.offset.y, set->lane.top, set->lane.bottom - 1);
    EnvelopePoint now{};
    Envelope_PixelToPoint(set, e, mx, my, &now);
    const EnvelopePoint* p = Envelope_GetPoints(e);
    // A hold segment takes its value from its start point alone. Dragging it therefore moves that
    // one point's value, through the one-point branch below, and leaves the end point where it is.
    const bool holdSegment = (c->drag.flags & kEnvDragSegment) && c->drag.activePoint >= 0 && c->drag.activePoint < n &&
                             p[c->drag.activePoint].curve == KWENV_CURVE_HOLD;
    int tipDy = 26;
    if (c->drag.flags & kEnvDragSelection) {
        EnvelopePoint before{};
        // Each move applies the step since the last one, not the way from the press. On the first
        // move bandCorner is still negative and the press position plus offset stands in. If the
        // mouse went from a value of 0.50 to 0.52, the selection gets a change of 0.02 with base
        // 0.50.
        const int px = std::clamp<int>(c->drag.bandCorner.x >= 0 ? c->drag.bandCorner.x : c->drag.pressPoint.x + c->drag.offset.x,
                                       set->lane.left, set->lane.right - 1);
        const int py = std::clamp<int>(c->drag.bandCorner.x >= 0 ? c->drag.bandCorner.y : c->drag.pressPoint.y + c->drag.offset.y,
                                       set->lane.top, set->lane.bottom - 1);
        Envelope_PixelToPoint(set, e, px, py, &before);
        // Envelope_MovePoints may delete points the selection passes over and lower selFirst. The
        // difference is added to activePoint, so the tip stays with the same point.
        const LONG firstBefore = set->selFirst;
        Envelope_MovePoints(set, e, now.time - before.time, now.value - before.value, before.value, 0);
        if (c->drag.activePoint >= 0) c->drag.activePoint += set->selFirst - firstBefore;  // points passed over went
        c->drag.bandCorner = {mx, my};  // during a drag: the previous mouse position
    } else if ((c->drag.flags & kEnvDragSegment) && !holdSegment) {
        EnvelopePoint before{};
        Envelope_PixelToPoint(set, e, std::clamp<int>(c->drag.bandCorner.x >= 0 ? c->drag.bandCorner.x : c->drag.pressPoint.x,
                                                      set->lane.left, set->lane.right - 1),
                              std::clamp<int>(c->drag.bandCorner.x >= 0 ? c->drag.bandCorner.y : c->drag.pressPoint.y,
                                              set->lane.top, set->lane.bottom - 1),
                              &before);
        // A segment moves in value alone, hence the time change of 0. With two ends selected the
        // base is the previous mouse value, and a gain is scaled by the ratio of the new mouse
        // value to it.
        const bool one = set->selCount <= 1 && set->selFirst >= 0;
        const float base = one ? p[set->selFirst].value : before.value;
        Envelope_MovePoints(set, e, 0, now.value - base, base, 0);
        c->drag.bandCorner = {mx, my};
    } else {
        tipDy = 18;
        LONGLONG t = now.time;
        // Shift held during the drag switches snapping off. The first point is left out, since its
        // time does not move in any case.
        if (!(keys & MK_SHIFT) && c->drag.activePoint > 0) t = EnvSnapTime(set, t);
        EnvMoveOnePoint(set, e, c->drag.activePoint, t, now.value, !holdSegment);
    }
    EnvAfterMove(set);
    EnvShowTip(set, e, c->drag.activePoint, tipDy);
    return 1;
}

int EnvOnRelease(EnvelopeSet* set, EnvelopeEditContext* c) {
    // Capture is given up just when this window holds it, so another window's capture is left
    // alone.
    if (c->window && GetCapture() == c->window) ReleaseCapture();
    if (c->drag.flags & kEnvDragBand) {
        EnvDrawBand(c, set);
        // The corner is still negative if the mouse never passed the drag threshold. Then no
        // outline was drawn and the selection stays cleared, as the press left it.
        if (c->drag.bandCorner.x >= 0) {
            RECT r = {std::min(c->drag.pressPoint.x, c->drag.bandCorner.x), std::min(c->drag.pressPoint.y, c->drag.bandCorner.y),
                      std::max(c->drag.pressPoint.x, c->drag.bandCorner.x), std::max(c->drag.pressPoint.y, c->drag.bandCorner.y)};
            EnvSelectInRect(set, r);
        }
        EnvResetDrag(c);
        return 1;
    }
    if (c->drag.flags & (kEnvDragSelection | kEnvDragPoint | kEnvDragSegment)) {
        Envelope* e = EnvHitEnvelope(set);
        // The comparison needs the saved points and the branch needs the flags, so EnvResetDrag
        // comes last.
        EnvCloseUndo(set, e && EnvPointsChanged(c, e));
        if (c->drag.flags & kEnvDragSegment) EnvSetSelection(set, -1, 0);
    }
    EnvResetDrag(c);
    return 1;
}

int EnvOnCancel(EnvelopeSet* set, EnvelopeEditContext* c) {
    if (c->window && GetCapture() == c->window) ReleaseCapture();
    if (c->drag.flags & (kEnvDragSelection | kEnvDragPoint | kEnvDragSegment)) {
        // The points are put back from the copy made at the press, and the owner's transaction is
        // then ended with a rollback, so no step remains.
        EnvRestorePoints(c, EnvHitEnvelope(set));
        if (set->undoOpen) Envelope_EndUndo(set, 1);
    }
    // Drawing the outline once more erases it. This has to happen before the reset, which forgets
    // where the corner was.
    if (c->drag.flags & kEnvDragBand) EnvDrawBand(c, set);
    EnvResetDrag(c);
    EnvInvalidateLane(set);
    return 1;
}

int EnvOnDoubleClick(EnvelopeSet* set, EnvelopeEditContext* c, WPARAM keys, int x, int y) {
    const LONG kind = Envelope_HitTest(set, x, y, -1);
    Envelope* e = EnvHitEnvelope(set);
    if (!kind || !e) return 0;
    // A double click on a segment acts as a Shift press: it adds a point and begins a drag. The
    // transaction stays open until the button is released.
    if (!set->hitOnPoint) return EnvOnPress(set, c, keys | MK_SHIFT, x, y);
    Envelope_BeginUndo(set, kEnvActionEditEnvelope);
    Envelope_AddUndoState(set);
    bool changed;
    // With Shift the point is deleted, otherwise its value goes back to the default. Neither makes
    // an undo step when nothing changes: the first point cannot be deleted, and a point may
    // already have its default value.
    if (keys & MK_SHIFT) {
        changed = Envelope_DeletePoint(set, e, set->hitIndex) != 0;
    } else {
        EnvelopePoint& p = Envelope_GetPoints(e)[set->hitIndex];
        changed = p.value != e->defaultValue;
        p.value = e->defaultValue;
    }
    EnvCloseUndo(set, changed);
    EnvInvalidateLane(set);
    return 1;
}

// Right press on the hit envelope (made current): the point's or the segment's menu inside the
// owner's transaction, which the chosen command's change decides.
int EnvOnContextMenu(EnvelopeSet* set, EnvelopeEditContext* c, int x, int y) {
    if (!Envelope_HitTest(set, x, y, -1)) return 0;
    Envelope_SetCurrent(set, set->hit);
    Envelope* e = EnvHitEnvelope(set);
    const TrackViewMenuServices* menus = TrackView_GetMenuServices();
    // The press hit an envelope, so it is reported as used even when no menu can be shown.
    if (!e || !menus || !menus->loadPopup || !menus->track) return 1;
    // Copied before the menu runs, because a later hit test overwrites these fields of the set.
    const bool onPoint = set->hitOnPoint;
    const LONG index = set->hitIndex;
    HMENU menu = menus->loadPopup(KWENV_MENU_CONTEXT, onPoint ? KWENV_MENU_POINT : KWENV_MENU_SEGMENT);
    if (!menu) return 1;
    auto* view = static_cast<TrackViewWnd*>(c->view);
    Envelope_PrepareContextMenu(set, e, menu, onPoint, index, EnvXToTime(set, x),
                                view && TvEdit_CanCopy(view, nullptr), view && TvEdit_CanPaste(view, nullptr));
    Envelope_BeginUndo(set, kEnvActionEditEnvelope);
    Envelope_AddUndoState(set);
    POINT at = {x, y};
    if (c->window) ClientToScreen(c->window, &at);
    const UINT chosen = menus->track(c->window, menu, &at, 0);
    // A dismissed menu gives 0, and the transaction then closes without a step, as it does for a
    // command that changes nothing.
    const int changed = chosen ? Envelope_OnCommand(set, chosen, e, index, x, y) : 0;
    EnvCloseUndo(set, changed != 0);
    EnvInvalidateLane(set);
    return 1;
}

// The value of a point as the value field shows it, and back.
void EnvValueToText(const Envelope* e, float value, char* text, int size) {
    // The formats match what EnvTextToValue reads back: -35 tenths show as "-3.5 dB", and a value
    // of 0.25 that is neither a gain nor an effect parameter as "25.0 %".
    if (EnvIsGainId(e->id)) {
        const LONG tenths = Panner_GainToDbTenths(value, kEnvDbFloorTenths);
        std::snprintf(text, size_t(size), "%.1f dB", tenths / 10.0);
    } else if (Envelope_IsFxParamId(e->id)) {
        Envelope_FormatValue(e, value, text, size);
    } else {
        std::snprintf(text, size_t(size), "%.1f %%", double(value) * 100.0);
    }
}

bool EnvTextToValue(const Envelope* e, const char* text, float* value) {
    char* end = nullptr;
    // Reading stops at the first character that is not part of the number, so the unit may stay in
    // the text: "-3.5 dB" gives -3.5. Text without a number, an infinity or a NaN is refused, and
    // the point keeps its value.
    const double number = std::strtod(text, &end);
    if (end == text || !std::isfinite(number)) return false;
    double v;
    if (EnvIsGainId(e->id)) {
        // Limited before the cast, because converting a double that does not fit a LONG is
        // undefined.
        const double tenths = std::clamp(std::round(number * 10.0), -1e6, 1e6);
        v = Panner_DbTenthsToGain(static_cast<LONG>(tenths), kEnvDbFloorTenths);
    } else if (Envelope_IsFxParamId(e->id)) {
        v = number;
    } else {
        v = number * 0.01;
    }
    *value = static_cast<float>(std::clamp(v, double(e->minimum), double(std::max(e->minimum, e->maximum))));
    return true;
}

}  // namespace
}  // namespace envedit
using namespace envedit;

void Envelope_BindEditor(EnvelopeEditContext* context, HWND window, EnvelopeTipText tipText, EnvelopeSetGetter getCurrent,
                         EnvelopeSetSetter setCurrent, EnvelopeSetGetter getFocused, EnvelopeSetSetter notify,
                         void* project, int clear) {
    if (!context) return;
    // Unbinding ends the gesture and tells the callbacks that no set is current while they are
    // still in place, then drops them. The project pointer is left as it was.
    if (clear) {
        EnvResetDrag(context);
        if (context->setCurrent) context->setCurrent(context, nullptr);
        if (context->notify) context->notify(context, nullptr);
        context->window = nullptr;
        context->tipText = nullptr;
        context->getCurrent = nullptr;
        context->setCurrent = nullptr;
        context->getFocused = nullptr;
        context->notify = nullptr;
        return;
    }
    context->window = window;
    EnvResetDrag(context);
    context->tipText = tipText;
    context->getCurrent = getCurrent;
    context->setCurrent = setCurrent;
    context->getFocused = getFocused;
    context->notify = notify;
    context->project = project;
}

// Envelope_DrawSet makes and deletes its pens and brushes itself, so there is no cache to prepare
// or to free.
void Envelope_InitDrawCache(HINSTANCE) {}
void Envelope_FreeDrawCache(HINSTANCE) {}

namespace envedit {
namespace {
// Ranges of ids share a few colours in rotation: id 133 gives 10 + 5 = 15, id 9 gives 6 + 1 = 7
// and id 70 gives 2 + 1 = 3. An id outside the ranges gets 0. The caller adds one to the result
// before it looks up the colour.
LONG EnvColorIndex(LONG id) {
    if (id >= 128 && id <= 227) return 10 + (id - 128) % 10;
    if (id >= 4 && id <= 29) return 6 + (id - 4) % 4;
    if (id >= 65 && id <= 96) return 2 + (id - 65) % 4;
    if (id == 1 || id == 2 || id == 30 || id == 31) return 1;
    return 0;
}
}  // namespace
}  // namespace envedit

void Envelope_PointToPixel(EnvelopeSet* set, Envelope* e, LONG index, int* x, int* y, int clipToSpan) {
    const LONG n = Envelope_GetPointCount(e);
    // Both outputs are written even without a set or points, so callers may use them without a
    // check.
    if (!set || n <= 0) {
        if (x) *x = set ? set->lane.left : 0;
        if (y) *y = set ? set->lane.top : 0;
        return;
    }
    index = std::clamp<LONG>(index, 0, n - 1);
    const EnvelopePoint& p = Envelope_GetPoints(e)[index];
    LONGLONG time = p.time;
    // A point beyond the end of the span is shown at the end, with its own value. The stored point
    // keeps its time.
    if (clipToSpan && time > set->spanLength) time = set->spanLength;
    float value = p.value;
    __int128 px = EnvTimeToX(set, time);
    const LONG w = std::max<LONG>(EnvLaneWidth(set), 1);
    // A point far outside the window is replaced by the place where the curve crosses a fixed x.
    // Moving just its x would tilt the visible part of a long segment, so the value is taken from
    // the curve at that x as well.
    if (px < -8192) {
        // Far left of the lane: the curve's value where the drawing starts.
        const LONGLONG t = set->viewStart + static_cast<LONGLONG>((static_cast<__int128>(set->viewLength) *
                                                                       (-set->lane.left - 8192) + w - 1) / w);
        value = Envelope_ValueAt(e, t, -1);
        px = -8192;
    } else if (px > 8191 && index > 0) {
        // On the right the value comes from the segment that ends in this point, index - 1. The
        // first point has no such segment, and its x is simply limited below.
        const LONGLONG t = set->viewStart +
                           static_cast<LONGLONG>((static_cast<__int128>(set->viewLength) * (8191 - set->lane.left)) / w);
        value = Envelope_SegmentValue(e, index - 1, t);
        px = 8191;
    }
    if (x) *x = static_cast<int>(std::clamp<__int128>(px, -16384, 16383));
    if (y) *y = EnvValueToY(set, e, value);
}

void Envelope_PixelToPoint(EnvelopeSet* set, Envelope* e, int x, int y, EnvelopePoint* out) {
    if (!set || !e || !out) return;
    *out = EnvelopePoint{};
    // Undoes EnvValueToY with the same h - 2 rows: in a lane from 0 to 102 with values 0 to 1, y
    // 51 gives 50 / 100 = 0.5. Row 0 gives 1.01, which the clamp below brings back to 1.
    const LONG h2 = set->lane.bottom - set->lane.top - 2;
    double v = h2 > 0 ? e->minimum + (double(e->maximum) - e->minimum) / h2 * (set->lane.bottom - y - 1) : e->minimum;
    // A switch takes the end nearer to the mouse, and whole numbers and choices round to the
    // nearest step, so a drag cannot leave a value in between.
    if (Envelope_IsFxParamId(e->id)) {
        if (e->valueType == KWENV_VALUE_BOOL)
            v = v > (double(e->minimum) + e->maximum) / 2 ? e->maximum : e->minimum;
        else if (e->valueType == KWENV_VALUE_INT || e->valueType == KWENV_VALUE_ENUM)
            v = std::round(v);
    }
    out->value = static_cast<float>(std::clamp(v, double(e->minimum), double(std::max(e->minimum, e->maximum))));
    // The time is not limited to the span or to zero here; callers that add or move points do that
    // themselves.
    out->time = EnvXToTime(set, x);
    out->curve = e->defaultCurve;
}

namespace {

// A field of a set's view state that the project's save persists: stored atomically (the
// save reads it so), and only when it changed.
template <typename T>
void PublishViewField(T& field, T value) {
    // Relaxed order promises just that a single word is read whole. A reader may see the new left
    // edge together with the old right one.
    std::atomic_ref<T> word(field);
    if (word.load(std::memory_order_relaxed) != value) word.store(value, std::memory_order_relaxed);
}

}  // namespace

void Envelope_DrawSet(EnvelopeSet* set, HDC dc, EnvelopeEditContext* editor, const RECT* lane, LONGLONG viewStart,
                      LONGLONG viewLength, const RECT* clip) {
    if (!set || !dc || !lane) return;
    // The mouse functions find their editor through this field, so Envelope_MouseProc ignores a
    // set that has none yet. A null argument keeps the previous editor.
    set->editor = editor ? editor : set->editor;
    // The lane and view are saved with the set while a background save may be reading them:
    // written atomically, and only when they changed.
    PublishViewField(set->lane.left, lane->left);
    PublishViewField(set->lane.top, lane->top);
    PublishViewField(set->lane.right, lane->right);
    PublishViewField(set->lane.bottom, lane->bottom);
    PublishViewField(set->viewStart, viewStart);
    PublishViewField(set->viewLength, viewLength);
    // The lane and view are stored by now, so hit tests use the new mapping even when nothing has
    // to be painted.
    RECT area = *lane;
    if (clip && !IntersectRect(&area, clip, lane)) return;
    const LONG count = Envelope_GetCount(set);
    if (count <= 0) return;
    const AppPrefs* prefs = Prefs_Get();
    EnvelopeEditContext* c = EnvEditor(set);
    TrackViewWnd* view = c ? static_cast<TrackViewWnd*>(c->view) : nullptr;
    const bool focused = c && c->getFocused && c->getFocused(c) == set;
    const bool thickTool = (view && TrackView_GetEditTool(view) == KWTV_TOOL_ENVELOPE) || focused;
    const LONGLONG viewEnd = viewStart + viewLength;
    // The clip in the lane's own (logical) coordinates: a double-buffered paint draws into a
    // bitmap whose origin is the painted rectangle's corner.
    const int savedDC = SaveDC(dc);
    IntersectClipRect(dc, area.left, area.top, area.right, area.bottom);
    for (LONG k = 0; k < count; ++k) {
        // The current envelope is drawn last, on top.
        LONG index = k;
        // The current envelope and the last one trade places: with four envelopes and 1 current,
        // the order is 0, 3, 2, 1.
        if (set->current >= 0 && set->current < count) {
            if (k == count - 1) index = set->current;
            else if (k == set->current) index = count - 1;
        }
        Envelope* e = Envelope_GetAt(set, index);
        const LONG id = e->id;
        bool hidden;
        if (Envelope_IsFxParamId(id))
            hidden = set->fxSelection == -2 || (set->fxSelection >= 0 && set->fxSelection != id);
        else
            hidden = !Envelope_IsKindShown(id);
        if (id == 2 || id == 30 || id == 31) hidden = true;  // the surround pan lane shows these
        // This flag is what EnvHitOne, the hover text and Envelope_SelectPointsInTime read, so the
        // mouse cannot reach what this paint left out.
        PublishViewField(e->flags, hidden ? (e->flags | KWENV_FLAG_HIDDEN) : (e->flags & ~KWENV_FLAG_HIDDEN));
        const LONG n = Envelope_GetPointCount(e);
        if (hidden || n <= 0) continue;
        const COLORREF color = prefs->envelopeColors[(EnvColorIndex(id) + 1) & 31];
        const bool thick = thickTool && index == set->current;
        HPEN pen = CreatePen(PS_SOLID, thick ? 2 : 1, color);
        HGDIOBJ oldPen = SelectObject(dc, pen);
        const EnvelopePoint* p = Envelope_GetPoints(e);
        // Segments that end left of the clip draw nothing: start at the one the clip's left
        // edge falls in (one earlier, for a point exactly on that edge).
        const LONG i0 = std::max<LONG>(0, Envelope_FindSegment(e, EnvXToTime(set, area.left)) - 1);
        int x0 = 0, y0 = 0;
        Envelope_PointToPixel(set, e, i0, &x0, &y0, 1);
        MoveToEx(dc, x0, y0, nullptr);
        // Remembers the furthest point the curve reached, where the loop over the handles below
        // stops.
        LONG last = i0;
        for (LONG i = i0; i < n && x0 <= area.right; ++i) {
            last = i;
            if (i + 1 >= n) {
                // After the last point its value holds, drawn as a level line to the clip's right
                // edge.
                LineTo(dc, area.right, y0);
                break;
            }
            int x1 = 0, y1 = 0;
            Envelope_PointToPixel(set, e, i + 1, &x1, &y1, 1);
            // Segments that end left of the clip are skipped. The pen is set anew for each drawn
            // one, as the skipped ones did not move it.
            if (x1 >= area.left) {
                MoveToEx(dc, x0, y0, nullptr);
                POINT b[3];
                switch (p[i].curve) {
                    case KWENV_CURVE_HOLD:
                        LineTo(dc, x1, y0);
                        LineTo(dc, x1, y1);
                        break;
                    case KWENV_CURVE_LINEAR:
                        LineTo(dc, x1, y1);
                        break;
                    case KWENV_CURVE_FAST:
                        // The cubic form of the parabola in EnvCurveY, so drawing and hit test
                        // agree. From (0, 90) to (60, 0) the control points are (20, 30) and (40,
                        // 0), and the middle lies at y 22.5, as EnvCurveY gives for one half.
                        b[0] = {(2 * x0 + x1) / 3, (y0 + 2 * y1) / 3};
                        b[1] = {(x0 + 2 * x1) / 3, y1};
                        b[2] = {x1, y1};
                        PolyBezierTo(dc, b, 3);
                        break;
                    case KWENV_CURVE_SLOW:
                        // The mirror image of the fast curve: level at the start, steep at the
                        // end.
                        b[0] = {(2 * x0 + x1) / 3, y0};
                        b[1] = {(x0 + 2 * x1) / 3, (2 * y0 + y1) / 3};
                        b[2] = {x1, y1};
                        PolyBezierTo(dc, b, 3);
                        break;
                    case KWENV_CURVE_SMOOTH:
                        // Control points level with their own ends make the curve leave and arrive
                        // flat, which is the polynomial EnvCurveY uses.
                        b[0] = {x0 + (x1 - x0) / 3, y0};
                        b[1] = {x1 + (x0 - x1) / 3, y1};
                        b[2] = {x1, y1};
                        PolyBezierTo(dc, b, 3);
                        break;
                    case KWENV_CURVE_SHARP: {
                        // The two factors stand in the ratio 1 to 3, the slope EnvCurveY has at
                        // both ends of this curve. For a segment 100 by 100 the control points lie
                        // 31 across and 94 along the height from each end, which makes it steep
                        // outside and flat in the middle.
                        const int cx = static_cast<int>((x1 - x0) * 0.316227766);
                        const int cy = static_cast<int>((y1 - y0) * 0.948683298);
                        b[0] = {x0 + cx, y0 + cy};
                        b[1] = {x1 - cx, y1 - cy};
                        b[2] = {x1, y1};
                        PolyBezierTo(dc, b, 3);
                        break;
                    }
                    default: {
                        // A curve value not known here still shows, as a straight line in black.
                        // The envelope's own pen is selected again for the next segment.
                        HGDIOBJ mine = SelectObject(dc, GetStockObject(BLACK_PEN));
                        LineTo(dc, x1, y1);
                        SelectObject(dc, mine);
                        break;
                    }
                }
            }
            x0 = x1;
            y0 = y1;
            if (p[i].time >= viewEnd) break;
        }
        // The pen has to leave the device context before it is deleted; GDI does not delete an
        // object that is selected.
        SelectObject(dc, oldPen);
        DeleteObject(pen);
        // Handles: a square centred on each point, filled for a selected one.
        const int half = thick ? 2 : 1;
        HBRUSH plain = CreateSolidBrush(color);
        HBRUSH edge = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        HBRUSH inner = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        // The search starts 8 pixels left of the clip, because the handle of a point just outside
        // it reaches in.
        const LONG h0 = std::max<LONG>(0, Envelope_FindSegment(e, EnvXToTime(set, area.left - 8)) - 1);
        for (LONG i = h0; i <= last; ++i) {
            int x = 0, y = 0;
            Envelope_PointToPixel(set, e, i, &x, &y, 1);
            RECT h = {x - half - 1, y - half - 1, x + half + 2, y + half + 2};
            if (h.right < area.left || h.left > area.right) continue;
            if (EnvIsSelected(set, e, i)) {
                RECT big = {h.left - 1, h.top - 1, h.right + 1, h.bottom + 1};
                FillRect(dc, &big, edge);
                FillRect(dc, &h, inner);
            } else {
                FillRect(dc, &h, plain);
            }
        }
        DeleteObject(plain);
    }
    RestoreDC(dc, savedDC);
}

// A negative index searches the set, otherwise one envelope is tested. The kind is returned, while
// set->hit, hitIndex, hitOnPoint and hitOffset tell what was hit; callers read them right
// afterwards, as the next test overwrites them. After a miss in the search, set->hit is the
// current envelope.
LONG Envelope_HitTest(EnvelopeSet* set, int x, int y, LONG envelopeIndex) {
    if (!set || EnvLaneWidth(set) <= 0) return 0;
    set->hitIndex = -1;
    const LONG count = Envelope_GetCount(set);
    if (envelopeIndex >= 0) {
        if (envelopeIndex >= count) return 0;
        const LONG k = EnvHitOne(set, Envelope_GetAt(set, envelopeIndex), x, y);
        set->hit = k ? envelopeIndex : set->current;
        return k;
    }
    // The current envelope is drawn on top, so it is tried before the others and wins where curves
    // cross.
    if (set->current >= 0 && set->current < count) {
        if (const LONG k = EnvHitOne(set, Envelope_GetAt(set, set->current), x, y)) {
            set->hit = set->current;
            return k;
        }
    }
    for (LONG i = 0; i < count; ++i) {
        if (i == set->current) continue;
        if (const LONG k = EnvHitOne(set, Envelope_GetAt(set, i), x, y)) {
            set->hit = i;
            return k;
        }
    }
    set->hit = set->current;
    return 0;
}

int Envelope_ReportHoverPoint(DWORD, EnvelopeSet* set, int x, int y, LONG kind, char* text, int size) {
    if (!set || kind < 1 || kind > 3 || !text || size <= 0) return 0;
    Envelope* e = EnvHitEnvelope(set);
    EnvelopeEditContext* c = EnvEditor(set);
    if (!e || (e->flags & KWENV_FLAG_HIDDEN) || !c || !c->tipText) return 0;
    // Tests again just the envelope the last hit test found, so the caller must have made one for
    // this mouse position. This also refreshes hitOnPoint and hitIndex for the lines below.
    if (Envelope_HitTest(set, x, y, set->hit) == 0) return 0;
    char tip[256] = "";
    if (set->hitOnPoint && set->hitIndex >= 0) {
        // A copy, so that limiting the time for the text does not change the point itself.
        EnvelopePoint p = Envelope_GetPoints(e)[set->hitIndex];
        p.time = std::min(p.time, set->spanLength);
        c->tipText(tip, c->view, &p, e);
    } else {
        // On a segment there is no point to describe, and the null tells the tip function so;
        // Envelope_FormatPointTip then writes the name alone.
        c->tipText(tip, c->view, nullptr, e);
    }
    std::snprintf(text, size_t(size), "%s", tip);
    return 1;
}

// The tables are indexed by the hit kind. With Shift, kinds 2 and 3 share a cursor, because a
// Shift press on a segment adds a point whether or not it is selected.
int Envelope_CursorForHit(LONG kind) {
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    static const int kShift[4] = {0x7F00, 4, 5, 5};
    static const int kPlain[4] = {0x7F00, 4, 6, 8};
    if (kind < 0 || kind > 3) return 0x7F00;
    return shift ? kShift[kind] : kPlain[kind];
}

int Envelope_MouseProc(EnvelopeSet* set, UINT msg, WPARAM keys, LPARAM point) {
    EnvelopeEditContext* c = EnvEditor(set);
    if (!set || !c || EnvLaneWidth(set) <= 0) return 0;
    // The cast to short keeps the sign: with the mouse captured, positions left of or above the
    // window are negative.
    const int x = static_cast<short>(LOWORD(point));
    const int y = static_cast<short>(HIWORD(point));
    // The mixing thread reads the points under the project's read lock: every change of them
    // (a grown list moves them) is made under the write lock. The context menu takes it only
    // around the chosen command, never across the menu's own loop.
    switch (msg) {
        case WM_CANCELMODE: {
            ProjectWriteLock lock(EnvProjectOf(set));
            return EnvOnCancel(set, c);
        }
        case WM_MOUSEMOVE: {
            // Without capture there is no gesture of this window to continue, and the move is left
            // to the caller.
            if (!c->window || GetCapture() != c->window) return 0;
            ProjectWriteLock lock(EnvProjectOf(set));
            return EnvOnMove(set, c, keys, x, y);
        }
        case WM_LBUTTONDOWN: {
            ProjectWriteLock lock(EnvProjectOf(set));
            return EnvOnPress(set, c, keys, x, y);
        }
        case WM_LBUTTONUP: {
            ProjectWriteLock lock(EnvProjectOf(set));
            return EnvOnRelease(set, c);
        }
        case WM_LBUTTONDBLCLK: {
            ProjectWriteLock lock(EnvProjectOf(set));
            return EnvOnDoubleClick(set, c, keys, x, y);
        }
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK:
            return EnvOnContextMenu(set, c, x, y);
        case WM_CONTEXTMENU:
            return 1;  // the right press showed the envelope's own menu
        default:
            return 0;
    }
}

void Envelope_SetCurrent(EnvelopeSet* set, LONG index) {
    if (!set || index == set->current) return;
    set->current = index;
    EnvInvalidateLane(set);
    EnvelopeEditContext* c = EnvEditor(set);
    // When another set becomes current, the previous one loses its selection. Selecting the time
    // range 0 to 0 does this: a lone point at time 0 gives a count of 0, which selects nothing.
    // The whole window is repainted, since both lanes change.
    if (c && c->getCurrent && c->setCurrent && c->getCurrent(c) != set) {
        EnvelopeSet* previous = c->getCurrent(c);
        if (previous) Envelope_SelectPointsInTime(previous, 0, 0);
        c->setCurrent(c, set);
        if (c->window) InvalidateRect(c->window, nullptr, FALSE);
    }
}

// Returns 0 when the selection was set and 1 when there was no visible envelope to work on. Both
// ends are included: start 1000 with length 500 takes points at 1000 and at 1500. Comparing the
// difference avoids an overflow of start + length.
int Envelope_SelectPointsInTime(EnvelopeSet* set, LONGLONG start, LONGLONG length) {
    if (!set || !set->envelopes) return 1;
    Envelope* e = EnvHitEnvelope(set);
    if (!e || (e->flags & KWENV_FLAG_HIDDEN)) return 1;
    LONG first = -1, last = -1;
    const EnvelopePoint* p = Envelope_GetPoints(e);
    for (LONG i = 0; i < Envelope_GetPointCount(e); ++i)
        if (p[i].time >= start && p[i].time - start <= length) {
            if (first < 0) first = i;
            last = i;
        }
    EnvSetSelection(set, first, first < 0 || first == last ? 0 : last - first + 1);
    return 0;
}

LONG Envelope_InsertPointAt(EnvelopeSet* set, Envelope* e, LONGLONG time, float value, int setValue) {
    if (!e) return -1;
    const LONG at = Envelope_AddPointOnCurve(set, e, time);
    // With setValue 0 the point keeps the value Envelope_AddPointOnCurve left it with.
    if (at >= 0 && setValue)
        Envelope_GetPoints(e)[at].value = std::clamp(value, e->minimum, std::max(e->minimum, e->maximum));
    return at;
}

LONG Envelope_AddPointAtPixel(EnvelopeSet* set, Envelope* e, int x, int y) {
    if (!set || !e) return -1;
    EnvelopePoint p{};
    Envelope_PixelToPoint(set, e, x, y, &p);
    // Nothing is added at time 0 or before it, so the first point stays first. Only the time of
    // the pixel is used; the height of the mouse does not set the value.
    if (p.time <= 0) return -1;
    return Envelope_AddPointOnCurve(set, e, p.time);
}

int Envelope_DeletePoint(EnvelopeSet* set, Envelope* e, LONG index) {
    // Point 0 cannot be deleted, so an envelope keeps at least one point here.
    if (!e || index <= 0 || index >= Envelope_GetPointCount(e)) return 0;
    if (FAILED(Envelope_DeletePoints(e, index, 1))) return 0;
    if (set && set->selFirst >= 0 && EnvHitEnvelope(set) == e) {
        // Keeps the selection on the same points. With points 3 to 5 selected, deleting 1 makes it
        // start at 2, and deleting 4 lowers the count to 2. A selection that runs empty is
        // cleared.
        if (index < set->selFirst)
            --set->selFirst;
        else if (index < set->selFirst + set->selCount)
            --set->selCount;
        if (set->selCount <= 0) set->selFirst = -1, set->selCount = 0;
    }
    EnvInvalidateLane(set);
    return 1;
}

void Envelope_DeleteSelectedPoints(Envelope* e, EnvelopeSet* set) {
    if (!e || !set || set->selFirst < 0 || set->selCount <= 0) return;
    // Point 0 has to stay, so a selection of every point resets the envelope, and a shorter run
    // from point 0 deletes nothing.
    if (set->selFirst == 0) {
        if (set->selCount >= Envelope_GetPointCount(e)) Envelope_ResetPoints(e);
    } else {
        const LONG first = set->selFirst;
        // The same index is deleted each time, because the later points move down into its place.
        // The count is limited in case the selection reaches past the end of the list.
        for (LONG k = std::min(set->selCount, Envelope_GetPointCount(e) - first); k > 0; --k)
            Envelope_DeletePoints(e, first, 1);
    }
    set->selFirst = -1;
    set->selCount = 0;
    EnvInvalidateLane(set);
}

int Envelope_MovePoints(EnvelopeSet* set, Envelope* e, LONGLONG timeChange, float valueChange, float base,
                        int allowFirst) {
    // Moves the selected run by one time and one value change, limits the change first so that the
    // run keeps its shape, and then deletes unselected points it passed over. Returns 1 if
    // something moved. base is the value the change is measured from and matters just for scaled
    // gains.
    if (!set || !e || set->selFirst < 0 || set->selCount <= 0) return 0;
    const LONG n = Envelope_GetPointCount(e);
    const LONG first = set->selFirst, last = std::min(n - 1, set->selFirst + set->selCount - 1);
    if (first > last) return 0;
    EnvelopePoint* p = Envelope_GetPoints(e);
    const float lo = e->minimum, hi = std::max(e->minimum, e->maximum);
    float vmin = p[first].value, vmax = p[first].value;
    bool same = true;
    for (LONG i = first; i <= last; ++i) {
        vmin = std::min(vmin, p[i].value);
        vmax = std::max(vmax, p[i].value);
        same = same && p[i].value == p[first].value;
    }
    // Gains of differing values scale together; everything else shifts.
    bool scale = EnvIsGainId(e->id) && !same;
    double factor = 1.0;
    if (scale) {
        // The factor is the new mouse value over the old: base 0.5 and a change of 0.1 give 1.2. A
        // base of 0 has no ratio, and a factor of 0 or less would wipe out the differences for
        // good, so both leave the points as they are.
        if (base == 0) return 0;
        factor = (double(base) + valueChange) / base;
        if (!(factor > 0)) return 0;
        // The factor is limited by the largest and smallest value, not point by point, so the
        // ratios survive at the edge: with a maximum of 2 and a largest value of 1.6, it stops at
        // 1.25.
        if (vmax > 0) factor = std::min(factor, double(hi) / vmax);
        if (vmin > 0) factor = std::max(factor, double(lo) / vmin);
        if (factor == 1.0) scale = false;
        valueChange = 0;
    } else {
        // The same idea for a shift: values from 0.25 to 0.75 in a range of 0 to 1 can move by
        // -0.25 to 0.25, and their distances stay.
        valueChange = std::clamp(valueChange, lo - vmin, hi - vmax);
    }
    const bool flagsAllowFirst = allowFirst != 0;
    // Unless the caller allows it, a selection that holds the first point moves in value alone.
    if (first == 0 && !flagsAllowFirst) timeChange = 0;
    if (timeChange != 0) {
        // The last selected point may reach the end of the span, and the first one that moves must
        // stay at time 1 or later. For a point at 500 the change is at least -499.
        timeChange = std::min(timeChange, set->spanLength - p[last].time);
        timeChange = std::max(timeChange, 1 - p[first == 0 ? std::min<LONG>(1, last) : first].time);
        if (n == 2) {
            // With exactly two points the other one bounds the move too.
            if (first == 1) timeChange = std::max(timeChange, p[0].time + 1 - p[1].time);
        }
    }
    if (timeChange == 0 && !scale && valueChange == 0) return 0;
    for (LONG i = first; i <= last; ++i) {
        // Even when allowFirst is set, the first point's own time stays; just the points after it
        // move.
        if (i > 0 || flagsAllowFirst) p[i].time += (i > 0 ? timeChange : 0);
        const double v = scale ? p[i].value * factor : double(p[i].value) + valueChange;
        p[i].value = static_cast<float>(std::clamp(v, double(lo), double(hi)));
    }
    // Unselected points that the selection passed over go.
    if (timeChange < 0) {
        // Moved left: points from k + 1 up to the selection are now at or after its first point
        // and go, but point 0 stays. With times 0, 100, 200 and 300, moving the last to 50 deletes
        // two points, and selFirst drops from 3 to 1.
        LONG k = first - 1;
        while (k >= 1 && p[k].time >= p[first].time) --k;
        const LONG gone = first - 1 - k;
        if (gone > 0) {
            Envelope_DeletePoints(e, k + 1, gone);
            set->selFirst -= gone;
        }
    } else if (timeChange > 0) {
        // Moved right: the points after the selection that are no longer later than its last point
        // go. They lie behind it, so selFirst does not change.
        p = Envelope_GetPoints(e);
        const LONG end = std::min(Envelope_GetPointCount(e) - 1, set->selFirst + set->selCount - 1);
        LONG k = end + 1;
        while (k < Envelope_GetPointCount(e) && p[k].time <= p[end].time) ++k;
        if (k > end + 1) Envelope_DeletePoints(e, end + 1, k - end - 1);
    }
    return 1;
}

void Envelope_PrepareContextMenu(EnvelopeSet* set, Envelope* e, HMENU menu, BOOL onPoint, LONG index, LONGLONG time,
                                 BOOL canCopy, BOOL canPaste) {
    if (!set || !e || !menu) return;
    const LONG n = Envelope_GetPointCount(e);
    auto enable = [&](UINT id, bool on) { EnableMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED)); };
    if (onPoint) {
        // The first point cannot be deleted, so deleting and cutting it are greyed out.
        enable(41216, index > 0);
        enable(40203, canCopy && index > 0);
        enable(40204, canCopy);
        enable(40205, canPaste);
        char minimum[64] = "", maximum[64] = "", defaultText[64] = "", text[96] = "";
        Envelope_GetRangeLabels(e, minimum, maximum, defaultText, sizeof minimum);
        const struct {
            UINT id;
            const char* label;
            bool drop;
        } kSetTo[] = {{41205, minimum, e->minimum == e->defaultValue},
                      {41203, maximum, e->maximum == e->defaultValue},
                      {41204, defaultText, false}};
        for (const auto& item : kSetTo) {
            // An end of the range that equals the default is removed from the menu, because the
            // default item sets the same value.
            if (item.drop) {
                DeleteMenu(menu, item.id, MF_BYCOMMAND);
                continue;
            }
            KwPrintFN(text, sizeof text, "Set to %s", item.label);
            ModifyMenuA(menu, item.id, MF_BYCOMMAND | MF_STRING, item.id, text);
        }
        // The bold item does what a plain double click on a point does.
        SetMenuDefaultItem(menu, 41204, FALSE);
    } else {
        for (UINT id : {40203u, 40204u, 40207u}) enable(id, canCopy);
        enable(40205, canPaste);
        // A second point at the same time is not offered. Where adding is possible it is the
        // default item, as a double click on a segment adds a point too.
        const bool taken = Envelope_PointExistsAt(e, time) != FALSE;
        enable(41217, !taken);
        if (!taken) SetMenuDefaultItem(menu, 41217, FALSE);
    }
    static const struct {
        UINT id;
        LONG curve;
    } kCurves[] = {{41199, KWENV_CURVE_HOLD},  {41200, KWENV_CURVE_LINEAR}, {41201, KWENV_CURVE_FAST},
                   {41202, KWENV_CURVE_SLOW},  {41224, KWENV_CURVE_SMOOTH}, {41225, KWENV_CURVE_SHARP}};
    // An index without a point shows the envelope's default curve as the checked one.
    const LONG curve = index >= 0 && index < n ? Envelope_GetPoints(e)[index].curve : e->defaultCurve;
    for (const auto& item : kCurves)
        CheckMenuItem(menu, item.id, MF_BYCOMMAND | (item.curve == curve ? MF_CHECKED : MF_UNCHECKED));
    if (Envelope_IsFxParamId(e->id)) {
        // Effect parameters have no smooth or sharp segments; switches and choices only jump.
        static const UINT kNoSpline[] = {41224, 41225, 0};
        static const UINT kJumpOnly[] = {41199, 41200, 41201, 41202, 41220, 0};
        KwCullMenu(menu, kNoSpline, -1, TRUE);
        const bool jumps = (e->valueType == KWENV_VALUE_BOOL || e->valueType == KWENV_VALUE_ENUM) && e->caps == 1;
        if (jumps) KwCullMenu(menu, kJumpOnly, -1, TRUE);
    }
    // Command 41218 clears an existing selection and otherwise selects the points, so its text is
    // changed when there is one.
    if (set->selFirst >= 0 && set->selCount > 0)
        ModifyMenuA(menu, 41218, MF_BYCOMMAND | MF_STRING, 41218, App_GetString(1782));
}

int Envelope_OnCommand(EnvelopeSet* set, UINT command, Envelope* e, LONG index, int x, int y) {
    if (!set || !e) return 0;
    // Taken before any change: the commands check the index against it, and deleting or adding
    // compares the new count with it.
    const LONG n = Envelope_GetPointCount(e);
    EnvelopeEditContext* c = EnvEditor(set);
    tKWPROJECT* p = EnvProjectOf(set);
    // Returns 0 when the curve is already the wanted one, so the menu's transaction closes without
    // a step. The lock is taken here, after the menu has closed, and setValue below does the same.
    auto setCurve = [&](LONG curve) {
        ProjectWriteLock lock(p);
        if (index < 0 || index >= n || Envelope_GetPoints(e)[index].curve == curve) return 0;
        Envelope_GetPoints(e)[index].curve = curve;
        return 1;
    };
    auto setValue = [&](float v) {
        ProjectWriteLock lock(p);
        if (index < 0 || index >= n || Envelope_GetPoints(e)[index].value == v) return 0;
        Envelope_GetPoints(e)[index].value = v;
        return 1;
    };
    int changed = 0;
    switch (command) {
        case 40203:
        case 40204:
        case 40205:
        case 40207: {
            // The four edit commands go as standard messages to the window that has the focus.
            // They return 0, as no change was made here for the caller's transaction.
            static const UINT kMsg[] = {WM_CUT, WM_COPY, WM_PASTE, WM_CLEAR};
            const UINT m = command == 40207 ? kMsg[3] : kMsg[command - 40203];
            if (HWND focus = GetFocus()) SendMessageA(focus, m, 0, 0);
            return 0;
        }
        case 41199: changed = setCurve(KWENV_CURVE_HOLD); break;
        case 41200: changed = setCurve(KWENV_CURVE_LINEAR); break;
        case 41201: changed = setCurve(KWENV_CURVE_FAST); break;
        case 41202: changed = setCurve(KWENV_CURVE_SLOW); break;
        case 41224: changed = setCurve(KWENV_CURVE_SMOOTH); break;
        case 41225: changed = setCurve(KWENV_CURVE_SHARP); break;
        case 41203: case 41206: case 41207: case 41211: case 41213: case 41221:
            changed = setValue(e->maximum);
            break;
        case 41204: case 41208:
            changed = setValue(e->defaultValue);
            break;
        case 41205: case 41209: case 41210: case 41212: case 41215: case 41223:
            changed = setValue(e->minimum);
            break;
        case 41216: {
            ProjectWriteLock lock(p);
            // Deleting a selected point deletes the whole selection. With marks, selected means
            // something else than the selFirst range, so then just the one point goes.
            if (EnvIsSelected(set, e, index) && !e->marks) {
                Envelope_DeleteSelectedPoints(e, set);
                changed = Envelope_GetPointCount(e) != n;
            } else {
                changed = Envelope_DeletePoint(set, e, index);
            }
            break;
        }
        case 41217: {
            ProjectWriteLock lock(p);
            // An index alone does not prove that a point was added, so the count is compared as
            // well.
            changed = Envelope_AddPointAtPixel(set, e, x, y) >= 0 && Envelope_GetPointCount(e) != n;
            break;
        }
        case 41218:
            // Selecting or clearing leaves changed at 0, so it makes no undo step. A lone point
            // gets a count of 0.
            if (set->selFirst >= 0 && set->selCount > 0)
                EnvSetSelection(set, -1, 0);
            else
                EnvSetSelection(set, 0, n > 1 ? n : 0);
            break;
        case 41219: {
            ProjectWriteLock lock(p);
            // Has to be worked out before the reset. An envelope that is already one default point
            // gives no step.
            changed = Envelope_GetPointCount(e) != 1 || Envelope_GetPoints(e)[0].value != e->defaultValue ||
                      Envelope_GetPoints(e)[0].curve != e->defaultCurve;
            Envelope_ResetPoints(e);
            EnvSetSelection(set, -1, 0);
            break;
        }
        case 41220: {
            if (index < 0 || index >= n || !c || !c->view) return 0;
            char text[101] = "";
            EnvValueToText(e, Envelope_GetPoints(e)[index].value, text, sizeof text);
            int px = 0, py = 0;
            Envelope_PointToPixel(set, e, index, &px, &py, 1);
            auto* view = static_cast<TrackViewWnd*>(c->view);
            TEXTMETRICA tm{};
            HDC dc = view->hwnd ? GetDC(view->hwnd) : nullptr;
            if (dc) {
                GetTextMetricsA(dc, &tm);
                ReleaseDC(view->hwnd, dc);
            }
            // The box stands just above and right of the point and is ten average characters wide.
            // If the font cannot be measured, 13 and 6 are used: a point at (100, 50) gets a box
            // from (102, 36) to (162, 50).
            const int h = tm.tmHeight > 0 ? tm.tmHeight : 13;
            const int w = (tm.tmAveCharWidth > 0 ? tm.tmAveCharWidth : 6) * 10;
            RECT box = {px + 2, py - h - 1, px + 2 + w, py};
            // No project lock is held while the user types; setValue takes it once the text is
            // read. Any result but 0 leaves the point alone, and so does text without a number.
            if (TrackView_EditTextInPlace(view, 41220, &box, 0, text, 100) != 0) return 0;
            float v = 0;
            if (EnvTextToValue(e, text, &v)) changed = setValue(v);
            break;
        }
        default:
            return 0;
    }
    EnvInvalidateLane(set);
    return changed;
}

void Envelope_FormatFxName(const Envelope* e, char* text, int size) {
    if (!text || size <= 0) return;
    text[0] = 0;
    if (!e) return;
    // The maker's prefix ("Maker: Name") is left out.
    const char* name = e->plugInName;
    // Only the first ": " counts, so the rest of the name stays whole, and a name without one is
    // used as it is.
    if (const char* colon = std::strstr(name, ": ")) name = colon + 2;
    std::snprintf(text, size_t(size), "%s: %s", name, e->paramLabel);
}

int Envelope_FormatPointTip(char* text, void*, const EnvelopePoint* point, const Envelope* e) {
    if (!text) return 0;
    text[0] = 0;
    if (!e) return 0;
    // The caller's buffer must hold this many characters, as no size is passed. The limits in the
    // last format add up to 228 with the words between, so the value at the end is not cut off by
    // a long name.
    constexpr int kRoom = 256;
    char name[128] = "";
    Envelope_FormatFxName(e, name, sizeof name);
    if (!point) {
        std::snprintf(text, kRoom, "%s", name);
        return static_cast<int>(std::strlen(text));
    }
    char when[64] = "";
    // Points store their time from the start of the span, so spanStart is added to show the
    // project's time.
    TrackView_TimeToText(nullptr, when, (e->set ? e->set->spanStart : 0) + point->time, 1, 0);
    char value[64] = "";
    Envelope_FormatValue(e, point->value, value, sizeof value);
    // The name is "plug-in: label"; the tip puts the time and value after it.
    std::snprintf(text, kRoom, "%.100s at %.60s is %.60s", name, when, value);
    return static_cast<int>(std::strlen(text));
}

void Envelope_BeginUndo(EnvelopeSet* set, LONG action) {
    tKWPROJECT* p = EnvProjectOf(set);
    const LONG owner = EnvOwnerType(set);
    // One transaction per set at a time: a second begin would leave the first one open.
    if (!p || set->undoOpen || (owner != kEnvOwnerTrack && owner != KWENV_OWNER_BUS)) return;
    // Envelope_AddUndoState uses the bus without a check, so a bus row without one must not get a
    // transaction.
    if (owner == KWENV_OWNER_BUS && !static_cast<const BusEnvelopeOwner*>(set->owner)->bus) return;
    Undo_Begin(p, action, nullptr);
    set->undoOpen = 1;
}

void Envelope_AddUndoState(EnvelopeSet* set) {
    tKWPROJECT* p = EnvProjectOf(set);
    // Has to be called after Envelope_BeginUndo and before the points change, so that the old
    // state is what gets recorded.
    if (!p || !set->undoOpen) return;
    if (EnvOwnerType(set) == KWENV_OWNER_BUS) {
        // A bus keeps its envelopes with its state record.
        IKWMixerIn* bus = static_cast<const BusEnvelopeOwner*>(set->owner)->bus;
        Undo_SaveBus(p, bus->GetKind(), bus->GetNumber(), kEnvBusSaveWithEnvelopes);
        return;
    }
    // The cast holds because Envelope_BeginUndo opens a transaction just for tracks and buses, and
    // buses have returned above.
    Undo_SaveTrack(p, static_cast<tKWTRACK*>(set->owner), KWUNDO_TRACKENVELOPES, FALSE);
}

BOOL Envelope_IsUndoOpen(const EnvelopeSet* set) {
    return set && set->undoOpen ? TRUE : FALSE;
}

void Envelope_EndUndo(EnvelopeSet* set, int rollBack) {
    tKWPROJECT* p = EnvProjectOf(set);
    // Does nothing when no transaction is open, so a cancel and a release may both call it.
    if (!p || !set->undoOpen) return;
    set->undoOpen = 0;
    Undo_End(p, rollBack ? TRUE : FALSE);
}
