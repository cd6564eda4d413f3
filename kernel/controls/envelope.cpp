// The envelope control: its record and private messages, the invariants its edits keep (point
// count, x strictly increasing, pinned end points, value ranges, locks, per-point ranges, the
// end marker), hit tests, the mouse and keyboard edits with their posted reports, and painting
// with XOR feedback so drags erase and redraw the polyline in place. UI thread only; at most
// 4,095 points.
#include "kernel/controls/envelope.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernel/controls/ctlshared.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/uilook.h"
#include "kernel/foundation/winutil.h"
#include "platform/dialog.h"
#include "platform/memory.h"

namespace kwenv {

// This is both the upper limit SetCapacity accepts and the size of the stack array in
// DrawFeedback, so count can never outgrow that array. At 8 bytes per POINT the array takes 32,760
// bytes of stack, which matters if the limit is raised.
constexpr int kMaxCapacity = 4095;

// The record pointer sits in the window's extra bytes at offset 0. It is null until Create stores
// it and again after Destroy clears it.
tKWENVELOPE* RecordOf(HWND hwnd) { return reinterpret_cast<tKWENVELOPE*>(GetWindowLongPtrA(hwnd, 0)); }
void Beep() { MessageBeep(0); }
// The SHORT casts keep the sign: with the mouse captured, a pointer left of or above the client
// area arrives as a negative coordinate, for instance 0xFFFB for -5.
POINT PointOf(LPARAM lParam) { return POINT{SHORT(LOWORD(lParam)), SHORT(HIWORD(lParam))}; }
int W(const tKWENVELOPE* e) { return e->client.right - e->client.left; }
int H(const tKWENVELOPE* e) { return e->client.bottom - e->client.top; }
int RightLimit(const tKWENVELOPE* e) { return e->endEnabled ? e->endPos : e->xMax; }
// Both ends are inclusive and -1/-1 means no selection. Edits must keep the pair inside
// 0..count-1, because callers index points with it directly.
bool HasSel(const tKWENVELOPE* e) { return e->selFirst >= 0 && e->selLast >= e->selFirst; }

// Maps a value to a client pixel, in 64 bits so that a wide value range times the width cannot
// overflow. With values 0..100 on 200 pixels, x = 25 lands at left + 50. An empty range or width
// yields 0 instead of a division by zero.
int PixelX(const tKWENVELOPE* e, int x) {
    const int64_t span = int64_t(e->xMax) - e->xMin;
    if (span == 0 || W(e) <= 0) return 0;
    return e->client.left + int((int64_t(x) - e->xMin) * W(e) / span);
}
// Values grow upwards and pixels downwards, so the scaled part is subtracted from the bottom edge:
// with values 0..100 on 200 pixels, y = 25 lands at top + 150.
int PixelY(const tKWENVELOPE* e, int y) {
    const int64_t span = int64_t(e->yMax) - e->yMin;
    if (span == 0 || H(e) <= 0) return 0;
    return e->client.top + H(e) - int((int64_t(y) - e->yMin) * H(e) / span);
}
// The inverse of PixelX, rounding towards zero and without a clamp, so a pointer outside the
// client area gives a value outside the range. On 200 pixels for 0..100, pixel 51 gives 25, and
// PixelX takes that back to 50; a round trip can lose a pixel.
int ValueX(const tKWENVELOPE* e, int px) {
    if (W(e) <= 0) return e->xMin;
    return e->xMin + int((int64_t(px) - e->client.left) * (int64_t(e->xMax) - e->xMin) / W(e));
}
int ValueY(const tKWENVELOPE* e, int py) {
    if (H(e) <= 0) return e->yMin;
    return e->yMin + int((int64_t(e->client.bottom) - py) * (int64_t(e->yMax) - e->yMin) / H(e));
}
POINT PixelOf(const tKWENVELOPE* e, int i) { return POINT{PixelX(e, e->points[i].x), PixelY(e, e->points[i].y)}; }

void Post(HWND to, UINT message, LPARAM lParam) {
    // PostMessageA with a null window would put the message in the thread's own queue, so an unset
    // receiver has to be skipped. Posting rather than sending means the receiver runs after the
    // current edit has finished.
    if (to) PostMessageA(to, message, 0, lParam);
}
// Packs two numbers as 16-bit halves, so Pair(3, 5) is 0x00050003 and -1 travels as 0xFFFF. Only
// the low 16 bits of each survive, and the receiver has to sign-extend them itself if it expects
// negative values.
LPARAM Pair(int low, int high) { return LPARAM(int32_t(uint32_t(WORD(low)) | (uint32_t(WORD(high)) << 16))); }
void PostRange(tKWENVELOPE* e, int first, int last) { Post(e->notifyWindow, KWECN_CHANGED, Pair(first, last)); }

// ---- locks and ranges ----

bool IsLocked(const tKWENVELOPE* e, int index) {
    for (int i = 0; i < e->lockCount; ++i)
        if (e->locks[i] == index) return true;
    return false;
}

// The result points into the ranges array. It goes stale once RangeFor grows that array or
// RemoveRangeAt closes a gap, so don't hold it across either.
KWENVRANGE* RangeOf(tKWENVELOPE* e, int index) {
    for (int i = 0; i < e->rangeCount; ++i)
        if (e->ranges[i].index == index) return &e->ranges[i];
    return nullptr;
}

// Makes room for one more element, five at a time: capacity goes 0, 5, 10. Elements move by
// memcpy, so T must be trivially copyable. If the allocation fails, the old array and capacity
// stay as they were and the caller can simply give up.
template <class T>
bool Grow(T*& array, int& capacity, int count) {
    if (count < capacity) return true;
    T* bigger = static_cast<T*>(LocalAlloc(LPTR, sizeof(T) * size_t(capacity + 5)));
    if (!bigger) return false;
    if (array) {
        std::memcpy(bigger, array, sizeof(T) * size_t(count));
        LocalFree(array);
    }
    array = bigger;
    capacity += 5;
    return true;
}

// Finds the record of a point or appends one with both axes off, so creating it restricts nothing
// until a bound is set. Returns null when the array cannot grow.
KWENVRANGE* RangeFor(tKWENVELOPE* e, int index) {
    if (KWENVRANGE* r = RangeOf(e, index)) return r;
    if (!Grow(e->ranges, e->rangeCapacity, e->rangeCount)) return nullptr;
    KWENVRANGE* r = &e->ranges[e->rangeCount++];
    *r = KWENVRANGE{index, FALSE, FALSE, 0, 0, 0, 0};
    return r;
}

void RemoveRangeAt(tKWENVELOPE* e, KWENVRANGE* r) {
    const int i = int(r - e->ranges);
    // The source and target overlap, hence memmove. Afterwards r refers to the record that
    // followed, or to the unused slot past the end.
    std::memmove(&e->ranges[i], &e->ranges[i + 1], sizeof(KWENVRANGE) * size_t(e->rangeCount - i - 1));
    --e->rangeCount;
}

// ---- point list edits ----

// Locks and range records at or after `from` move by `by`.
void ShiftIndices(tKWENVELOPE* e, int from, int by) {
    // Neither list is sorted by index, so both are walked in full. With from = 3 and by = 1,
    // entries 2, 3, 5 become 2, 4, 6.
    for (int i = 0; i < e->lockCount; ++i)
        if (e->locks[i] >= from) e->locks[i] += by;
    for (int i = 0; i < e->rangeCount; ++i)
        if (e->ranges[i].index >= from) e->ranges[i].index += by;
}

void DeleteAt(tKWENVELOPE* e, int index) {
    // The point's own range and lock must go before the indices shift; left in place, they would
    // end up attached to the point that moves into this slot. The caller checks the index, the
    // locks and the minimum count, and takes care of the feedback.
    if (KWENVRANGE* r = RangeOf(e, index)) RemoveRangeAt(e, r);
    for (int i = 0; i < e->lockCount; ++i)
        if (e->locks[i] == index) {
            // The last lock fills the hole, as the order of locks carries no meaning. LOCKPOINT
            // never adds an index twice, so one removal is enough.
            e->locks[i] = e->locks[--e->lockCount];
            break;
        }
    std::memmove(&e->points[index], &e->points[index + 1], sizeof(KWENVPOINT) * size_t(e->count - index - 1));
    --e->count;
    ShiftIndices(e, index + 1, -1);
    // The selection follows its points. With 2..4 selected, deleting 1 gives 1..3 and deleting 3
    // gives 2..3; deleting the only selected point makes selLast fall below selFirst, and the
    // selection is cleared.
    if (HasSel(e)) {
        if (index < e->selFirst) {
            --e->selFirst;
            --e->selLast;
        } else if (index <= e->selLast && --e->selLast < e->selFirst) {
            e->selFirst = e->selLast = -1;
        }
    }
}

// Needs count < capacity, which it does not check. A point put at or before selFirst stays outside
// the selection, one put inside widens it: with 2..4 selected, inserting at 2 gives 3..5, at 4
// gives 2..5, and at 5 changes nothing.
void InsertAt(tKWENVELOPE* e, int index, KWENVPOINT p) {
    ShiftIndices(e, index, 1);
    if (HasSel(e)) {
        if (index <= e->selFirst) {
            ++e->selFirst;
            ++e->selLast;
        } else if (index <= e->selLast) {
            ++e->selLast;
        }
    }
    std::memmove(&e->points[index + 1], &e->points[index], sizeof(KWENVPOINT) * size_t(e->count - index));
    e->points[index] = p;
    ++e->count;
}

void ClearSelection(tKWENVELOPE* e) { e->selFirst = e->selLast = -1; }

// Leaves a flat line along yMax with just the two end points, so the limits and the end marker
// must be set beforehand. The lock and range arrays keep their memory; only their counts drop to
// zero.
void Reset(tKWENVELOPE* e) {
    e->count = 2;
    e->points[0] = KWENVPOINT{e->xMin, e->yMax};
    e->points[1] = KWENVPOINT{RightLimit(e), e->yMax};
    e->lockCount = 0;
    e->rangeCount = 0;
    ClearSelection(e);
}

// Points right of the end marker go, except the first beyond it when the point before lies
// left of it; the last gets x = e and keeps the former last point's y. Two always stay.
void TrimToEnd(tKWENVELOPE* e) {
    if (!e->endEnabled || e->count < 2) return;
    // lastY is read before anything is deleted, since the former last point may be among those
    // removed.
    const int end = e->endPos, lastY = e->points[e->count - 1].y;
    int keep = e->count;
    // With x = 0, 30, 60, 100 and the marker at 50, the scan stops at 60; 30 lies left of the
    // marker, so three points stay and the one at 60 moves to 50. With the marker at 30, the point
    // at 30 becomes the last and only two stay.
    for (int i = 2; i < e->count; ++i)
        if (e->points[i].x > end) {
            keep = e->points[i - 1].x < end ? i + 1 : i;
            break;
        }
    while (e->count > std::max(keep, 2)) DeleteAt(e, e->count - 1);
    e->points[e->count - 1] = KWENVPOINT{end, lastY};
}

void PinEnds(tKWENVELOPE* e) {
    // The right end goes to xMax first and is pulled back to the marker by TrimToEnd if one is
    // enabled.
    e->points[0].x = e->xMin;
    e->points[e->count - 1].x = e->xMax;
    TrimToEnd(e);
}

void Validate(tKWENVELOPE* e) {
    while (e->count > e->capacity) DeleteAt(e, e->count - 1);
    // Clamping comes before the pinning and the ordering pass, so that no inner point lies beyond
    // xMax when the last point is set there.
    for (int i = 0; i < e->count; ++i) e->points[i].x = kwctl::Clamp(e->points[i].x, e->xMin, e->xMax);
    e->points[0].x = e->xMin;
    e->points[e->count - 1].x = e->xMax;
    // Removes points that do not advance in x. For 0, 40, 40, 100 the second 40 goes; for 0, 50,
    // 100, 100 the inner 100 goes, because the last point must survive. After a deletion i stays
    // put, so the point that slides in is compared as well.
    for (int i = 1; i < e->count;)
        if (e->points[i].x <= e->points[i - 1].x && e->count > 2) DeleteAt(e, i == e->count - 1 ? i - 1 : i);
        else ++i;
    while (e->count < e->minPoints && e->count < e->capacity) {
        // Restore the count by splitting the widest gap.
        int best = 0;
        // Ties go to the leftmost gap, because only a strictly wider one replaces best.
        for (int i = 1; i + 1 < e->count; ++i)
            if (e->points[i + 1].x - e->points[i].x > e->points[best + 1].x - e->points[best].x) best = i;
        const KWENVPOINT a = e->points[best], b = e->points[best + 1];
        // A gap of 1 has no whole number between its ends. As this is the widest gap, no other can
        // be split either, and the list stays shorter than minPoints.
        if (b.x - a.x < 2) break;
        InsertAt(e, best + 1, KWENVPOINT{a.x + (b.x - a.x) / 2, a.y + (b.y - a.y) / 2});
    }
    PinEnds(e);
}

// ---- painting ----

void DrawFeedback(tKWENVELOPE* e, HDC dc) {
    if (!e->enabled || e->count < 1) return;
    // Inverting and XOR both undo themselves, so a second call with the same points, selection and
    // client area erases the first. Every change to that state on screen therefore needs one call
    // before it and one after, or else a full repaint.
    const int oldRop = SetROP2(dc, R2_NOT);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    POINT pts[kMaxCapacity];
    for (int i = 0; i < e->count; ++i) pts[i] = PixelOf(e, i);
    Polyline(dc, pts, e->count);
    HPEN selPen = CreatePen(PS_SOLID, 1, RGB(255, 255, 0));
    for (int i = 0; i < e->count; ++i) {
        const bool selected = HasSel(e) && i >= e->selFirst && i <= e->selLast;
        SetROP2(dc, selected ? R2_XORPEN : R2_NOT);
        SelectObject(dc, selected ? selPen : GetStockObject(BLACK_PEN));
        // Rectangle leaves out its right and bottom edges, so a handle at 50 covers pixels 45 to
        // 54. HitPoint tests exactly that box; change both together.
        Rectangle(dc, pts[i].x - 5, pts[i].y - 5, pts[i].x + 5, pts[i].y + 5);
    }
    // The stock pen and brush go back first, because GDI does not delete a pen that is still
    // selected into a device context.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(selPen);
    SetROP2(dc, oldRop);
}

// Draws straight on the window outside WM_PAINT. Calls come in pairs around an edit: the first
// erases the old shape, the second shows the new one.
void ToggleFeedback(tKWENVELOPE* e) {
    HDC dc = GetDC(e->window);
    DrawFeedback(e, dc);
    ReleaseDC(e->window, dc);
}

// Draws lines across one axis. With divisions of 1 or more, both borders are included and
// positions are rounded: 3 divisions over 100 pixels give 0, 33, 67, 100. Below 1, it falls back
// to a line at the half, plus the quarters unless the style bits equal 0x2000.
void GridLines(HDC dc, int divisions, int origin, int extent, int styleBits, bool vertical, const RECT& c) {
    auto line = [&](int at) {
        if (vertical) {
            MoveToEx(dc, at, c.top, nullptr);
            LineTo(dc, at, c.bottom);
        } else {
            MoveToEx(dc, c.left, at, nullptr);
            LineTo(dc, c.right, at);
        }
    };
    if (divisions >= 1) {
        for (int i = 0; i <= divisions; ++i) line(int(origin + double(i) * extent / divisions + 0.5));
        return;
    }
    line(origin + extent / 2);
    if (styleBits != 0x2000) {
        line(origin + extent / 4);
        line(origin + 3 * extent / 4);
    }
}

void Paint(tKWENVELOPE* e, HDC target) {
    {
        // The inner block ends the life of mem before DrawFeedback runs on the target itself. The
        // feedback is thus laid over the finished background just as ToggleFeedback lays it on the
        // window, and later toggles match it.
        kwctl::MemPaint mem(target, e->client.right, e->client.bottom);
        HDC dc = mem.Dc();
        if (e->background) {
            HDC src = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(src, e->background);
            BITMAP bm{};
            GetObjectA(e->background, sizeof bm, &bm);
            StretchBlt(dc, 0, 0, W(e), H(e), src, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
            SelectObject(src, old);
            DeleteDC(src);
        } else {
            FillRect(dc, &e->client, e->backBrush ? e->backBrush : GetSysColorBrush(COLOR_WINDOW));
        }
        // Among these style bits, 0x1000 suppresses the grid altogether, even when divisions are
        // set. GridLines looks at the rest only when an axis has no divisions.
        const int styleBits = int(GetWindowLongPtrA(e->window, GWL_STYLE) & 0x7000);
        if (styleBits != 0x1000) {
            HPEN pen = CreatePen(PS_SOLID, 1, e->lineColor);
            HGDIOBJ old = SelectObject(dc, pen);
            GridLines(dc, e->yGrid, e->client.top, H(e), styleBits, false, e->client);
            GridLines(dc, e->xGrid, e->client.left, W(e), styleBits, true, e->client);
            SelectObject(dc, old);
            DeleteObject(pen);
        }
        if (e->diagonal) {
            HPEN pen = CreatePen(PS_DOT, 1, e->lineColor);
            HGDIOBJ old = SelectObject(dc, pen);
            // The gaps of a dotted pen are filled with the background colour, which is why it is
            // set here.
            SetBkColor(dc, GetSysColor(COLOR_WINDOW));
            MoveToEx(dc, e->client.left, e->client.bottom - 1, nullptr);
            LineTo(dc, e->client.right - 1, e->client.top);
            SelectObject(dc, old);
            DeleteObject(pen);
        }
        if (e->enabled && e->endEnabled) {
            HPEN pen = CreatePen(PS_SOLID, 2, KwGetUIColor(141));
            HGDIOBJ old = SelectObject(dc, pen);
            const int x = PixelX(e, e->endPos);
            MoveToEx(dc, x, e->client.bottom, nullptr);
            LineTo(dc, x, e->client.top);
            SelectObject(dc, old);
            DeleteObject(pen);
        }
        if (GetFocus() == e->window) DrawFocusRect(dc, &e->client);
    }
    DrawFeedback(e, target);
}

// ---- hit tests ----

int HitPoint(const tKWENVELOPE* e, POINT p) {
    // The lowest index wins where handles overlap. The box is half open, from 5 pixels before the
    // centre to 4 after it.
    for (int i = 0; i < e->count; ++i) {
        const POINT c = PixelOf(e, i);
        if (p.x >= c.x - 5 && p.x < c.x + 5 && p.y >= c.y - 5 && p.y < c.y + 5) return i;
    }
    return -1;
}

// The segment under the pointer: the index of its right point, or -1.
int HitSegment(const tKWENVELOPE* e, POINT p) {
    for (int i = 1; i < e->count; ++i) {
        const POINT b = PixelOf(e, i);
        // Skips to the first point right of the pointer; the segment ending there is the only
        // candidate, as pixels never decrease along an ordered list.
        if (b.x <= p.x) continue;
        const POINT a = PixelOf(e, i - 1);
        if (p.x < a.x) return -1;
        // Interpolates the line's height at the pointer. From (0, 100) to (50, 50), a pointer at x
        // = 20 gives y = 80, so 75 to 85 counts as a hit. The distance is measured vertically, so
        // steep segments need a closer aim sideways.
        const int y = b.x == a.x ? a.y : a.y + int(int64_t(b.y - a.y) * (p.x - a.x) / (b.x - a.x));
        return std::abs(p.y - y) <= 5 ? i : -1;
    }
    return -1;
}

// Scales to the width less one, so a marker at xMax stays on the last visible column: on 200
// pixels it gives left + 199, where PixelX would give left + 200, just outside.
int EndMarkerPixel(const tKWENVELOPE* e) {
    const int64_t span = int64_t(e->xMax) - e->xMin;
    if (span == 0 || W(e) - 1 <= 0) return e->client.right;
    return e->client.left + int((int64_t(e->endPos) - e->xMin) * (W(e) - 1) / span);
}

bool HitEndMarker(const tKWENVELOPE* e, POINT p) {
    // Only x counts, in a strip of four pixels from x - 2 to x + 1 over the full height.
    if (!e->endEnabled) return false;
    const int x = EndMarkerPixel(e);
    return p.x >= x - 2 && p.x < x + 2;
}

// ---- edits ----

int InsertAtPixel(tKWENVELOPE* e, POINT p) {
    // Returns the new point's index, or -1 with a beep when it refuses. This check is what
    // protects InsertAt, which writes without testing the capacity.
    if (e->count >= e->capacity) {
        Beep();
        return -1;
    }
    int at = -1;
    for (int i = 0; i < e->count; ++i) {
        const int px = PixelX(e, e->points[i].x);
        // Two points in one pixel column could not be told apart by the mouse, so a column already
        // taken is refused.
        if (px == p.x) {
            Beep();
            return -1;
        }
        if (px > p.x) {
            at = i;
            break;
        }
    }
    // An x equal to a neighbour's can still occur here: on 1000 pixels for 0..100, pixel 503 maps
    // to 50, the value of a point already drawn at pixel 500. An index of 0 or -1 means the
    // pointer is not between two points.
    const KWENVPOINT v{ValueX(e, p.x), kwctl::Clamp(ValueY(e, p.y), e->yMin, e->yMax)};
    // x must stay strictly increasing even where pixels are finer than values.
    if (at <= 0 || v.x <= e->points[at - 1].x || v.x >= e->points[at].x) {
        Beep();
        return -1;
    }
    // Erases with the old list and redraws with the new one, so a caller that has already erased
    // the feedback must toggle it back first, as the Insert key does.
    ToggleFeedback(e);
    InsertAt(e, at, v);
    ToggleFeedback(e);
    return at;
}

bool DeletePoint(tKWENVELOPE* e, int index) {
    // The end points, the minimum count and the locks are all guarded here, because DeleteAt
    // checks none of them. Redrawing and reporting are left to the caller.
    if (index <= 0 || index >= e->count - 1 || e->count - 1 < e->minPoints || IsLocked(e, index)) {
        Beep();
        return false;
    }
    DeleteAt(e, index);
    return true;
}

void DeleteSelection(tKWENVELOPE* e) {
    if (!HasSel(e)) return;
    // DeleteAt alters the selection as it goes, so the bounds are copied first. The report below
    // therefore names the indices as they were before the deletion.
    const int first = e->selFirst, last = e->selLast;
    // The whole selection is refused, not shortened, if it touches an end point or leaves too few
    // points. Locked points count as deleted here: 5 points with a minimum of 3 and 1..3 selected
    // is refused.
    if (first == 0 || last == e->count - 1 || e->count - (last - first + 1) < e->minPoints) {
        Beep();
        return;
    }
    // Works from the back, so a deletion does not shift the indices still to be visited.
    for (int i = last; i >= first; --i)
        if (!IsLocked(e, i)) DeleteAt(e, i);
    ClearSelection(e);
    PostRange(e, first, last);
}

bool MoveSelection(tKWENVELOPE* e, int dx, int dy) {
    if (!HasSel(e)) return false;
    const int s0 = e->selFirst, s1 = e->selLast;
    // One locked point holds the entire selection, since the points move as a block and keep their
    // distances.
    for (int i = s0; i <= s1; ++i)
        if (IsLocked(e, i)) return false;
    // End points may move only vertically, so a selection containing one loses its horizontal
    // part. With ctrlMove on, horizontal moves also need the Ctrl key.
    if (s0 == 0 || s1 == e->count - 1 || (e->ctrlMove && !kwctl::CtrlDown())) dx = 0;
    const int right = RightLimit(e);
    for (int i = s0; i <= s1; ++i) {
        const KWENVPOINT& p = e->points[i];
        // Each point narrows the shared dx and dy for all. With yMax = 100, a point at 95 cuts dy
        // from 10 to 5. In x the block stops one short of the limits, so it cannot land on an end
        // point.
        if (p.y + dy >= e->yMax) dy = e->yMax - p.y;
        if (p.y + dy < e->yMin) dy = e->yMin - p.y;
        if (dx && p.x + dx >= right) dx = right - p.x - 1;
        if (dx && p.x + dx <= e->xMin) dx = e->xMin - p.x + 1;
        // A point range blocks its axis completely instead of shortening the step, unlike
        // DragPoint, which clamps to the bound.
        if (const KWENVRANGE* r = RangeOf(e, i)) {
            if (r->hasY && (p.y + dy < r->yLow || p.y + dy > r->yHigh)) dy = 0;
            if (r->hasX && (p.x + dx < r->xLow || p.x + dx > r->xHigh)) dx = 0;
        }
    }
    // Neighbours the block passes over are deleted below. Locked ones must survive, and at the
    // minimum count none may go, so the nearest such point acts as a wall: with the block's edge
    // at 40, dx = 30 and a wall at 60, dx becomes 19.
    const bool atMinimum = e->count == e->minPoints;
    if (dx > 0) {
        for (int b = s1 + 1; b < e->count; ++b)
            if (IsLocked(e, b) || (atMinimum && b == s1 + 1)) {
                if (e->points[s1].x + dx >= e->points[b].x) dx = e->points[b].x - e->points[s1].x - 1;
                break;
            }
    } else if (dx < 0) {
        for (int b = s0 - 1; b >= 0; --b)
            if (IsLocked(e, b) || (atMinimum && b == s0 - 1)) {
                if (e->points[s0].x + dx <= e->points[b].x) dx = e->points[b].x - e->points[s0].x + 1;
                break;
            }
    }
    if (dx == 0 && dy == 0) return false;
    for (int i = s0; i <= s1; ++i) {
        e->points[i].x += dx;
        e->points[i].y += dy;
    }
    // Removes the unlocked inner points that were overtaken. The bounds are read from the record
    // on each pass because DeleteAt shifts them. The end points stay outside both loops.
    if (dx < 0) {
        for (int i = e->selFirst - 1; i > 0; --i)
            if (e->points[i].x >= e->points[e->selFirst].x) DeleteAt(e, i);
    } else {
        for (int i = e->selLast + 1; i < e->count - 1;)
            if (e->points[i].x <= e->points[e->selLast].x) DeleteAt(e, i);
            else ++i;
    }
    return true;
}

void DragPoint(tKWENVELOPE* e, POINT p) {
    const int i = e->pressed;
    if (i < 0 || i >= e->count) return;
    // While captured, the pointer may leave the window; the point then sticks to the edge it left
    // by.
    p.x = kwctl::Clamp(p.x, e->client.left, e->client.right);
    p.y = kwctl::Clamp(p.y, e->client.top, e->client.bottom);
    KWENVPOINT v{ValueX(e, p.x), kwctl::Clamp(ValueY(e, p.y), e->yMin, e->yMax)};
    if (i == 0 || i == e->count - 1) v.x = e->points[i].x;
    if (const KWENVRANGE* r = RangeOf(e, i)) {
        if (r->hasY) v.y = kwctl::Clamp(v.y, r->yLow, r->yHigh);
        if (r->hasX) v.x = kwctl::Clamp(v.x, r->xLow, r->xHigh);
    }
    // Comes after the point's range so that the order of x has the last word. Neighbours at 30 and
    // 32 leave only 31. A single point can never pass a neighbour, so nothing is deleted here.
    if (i > 0 && i < e->count - 1) v.x = kwctl::Clamp(v.x, e->points[i - 1].x + 1, e->points[i + 1].x - 1);
    ToggleFeedback(e);
    e->points[i] = v;
    ToggleFeedback(e);
}

void SaveValues(tKWENVELOPE* e, int first, int last) {
    if (e->savedValues) LocalFree(e->savedValues);
    // The count is zeroed before allocating and set only once the copy exists. If memory runs out,
    // the gesture still works but Escape has nothing to restore.
    e->savedCount = 0;
    e->savedValues = static_cast<KWENVPOINT*>(LocalAlloc(LPTR, sizeof(KWENVPOINT) * size_t(last - first + 1)));
    if (!e->savedValues) return;
    std::memcpy(e->savedValues, &e->points[first], sizeof(KWENVPOINT) * size_t(last - first + 1));
    e->savedCount = last - first + 1;
}

void DropSaved(tKWENVELOPE* e) {
    if (e->savedValues) LocalFree(e->savedValues);
    e->savedValues = nullptr;
    e->savedCount = 0;
}

void ToggleBand(tKWENVELOPE* e) {
    HDC dc = GetDC(e->window);
    // The band may be dragged in any direction, so the corners are sorted first. DrawFocusRect
    // works by XOR: a second call with the same corners erases the frame.
    const RECT r{std::min(e->bandStart.x, e->bandCorner.x), std::min(e->bandStart.y, e->bandCorner.y),
                 std::max(e->bandStart.x, e->bandCorner.x), std::max(e->bandStart.y, e->bandCorner.y)};
    DrawFocusRect(dc, &r);
    ReleaseDC(e->window, dc);
}

// Passing the same x again erases the line. During a drag, bandCorner.x holds the position last
// drawn.
void ToggleEndLine(tKWENVELOPE* e, int x) {
    HDC dc = GetDC(e->window);
    const int oldRop = SetROP2(dc, R2_XORPEN);
    HPEN pen = CreatePen(PS_SOLID, 2, KwGetUIColor(141));
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, x, e->client.bottom, nullptr);
    LineTo(dc, x, e->client.top);
    SelectObject(dc, old);
    DeleteObject(pen);
    SetROP2(dc, oldRop);
    ReleaseDC(e->window, dc);
}

void Repaint(tKWENVELOPE* e) {
    InvalidateRect(e->window, nullptr, FALSE);
    // Paints at once instead of waiting for the queue, so the next XOR toggle finds the current
    // picture on the window.
    UpdateWindow(e->window);
}

// ---- mouse ----

void ButtonDown(tKWENVELOPE* e, POINT p, bool dbl) {
    // A press picks one gesture: point handles come first, then the end marker, then a segment,
    // then empty space. Except for the brief segment selection, each drag takes the capture, and
    // MouseMove and ButtonUp tell the gestures apart by the flag or index set here.
    if (e->readOnly) {
        Beep();
        return;
    }
    SetFocus(e->window);
    const int hit = HitPoint(e, p);
    if (hit < 0) {
        if (dbl) return;
        if (HitEndMarker(e, p)) {
            e->endDragging = TRUE;
            e->bandCorner = p;
            SetCapture(e->window);
            ToggleEndLine(e, p.x);
            return;
        }
        const int seg = HitSegment(e, p);
        if (seg > 0) {
            // When the minimum equals the capacity, the number of points is fixed and nothing can
            // be inserted. The segment's two ends are shown selected only while the button is
            // down; no capture is taken, and transientSel tells ButtonUp to clear them.
            if (e->minPoints == e->capacity) {
                ToggleFeedback(e);
                e->selFirst = seg - 1;
                e->selLast = seg;
                e->transientSel = TRUE;
                ToggleFeedback(e);
                return;
            }
            const int added = InsertAtPixel(e, p);
            if (added < 0) return;
            // The new point counts as pressed at once, so the same press can go on to drag it.
            e->pressed = added;
            SaveValues(e, added, added);
            SetCapture(e->window);
            return;
        }
        ToggleFeedback(e);
        ClearSelection(e);
        ToggleFeedback(e);
        e->banding = TRUE;
        e->bandStart = e->bandCorner = p;
        SetCapture(e->window);
        ToggleBand(e);
        return;
    }
    if (dbl) {
        ToggleFeedback(e);
        const bool done = DeletePoint(e, hit);
        ToggleFeedback(e);
        if (done) Post(e->notifyWindow, KWECN_CHANGED, LPARAM(int32_t(hit)));
        return;
    }
    if (HasSel(e) && hit >= e->selFirst && hit <= e->selLast) {
        e->selDragging = TRUE;
        e->bandStart = p;  // the reference of the selection drag
        SaveValues(e, e->selFirst, e->selLast);
        SetCapture(e->window);
        return;
    }
    // Locks are tested on the press, because DragPoint does not look at them.
    if (IsLocked(e, hit)) {
        Beep();
        return;
    }
    e->pressed = hit;
    SaveValues(e, hit, hit);
    SetCapture(e->window);
}

void MouseMove(tKWENVELOPE* e, POINT p) {
    // The pointer's values are reported on every move, with or without a button down; everything
    // after the capture test belongs to a running gesture.
    Post(e->trackWindow, KWECN_TRACK, Pair(ValueX(e, p.x), ValueY(e, p.y)));
    if (GetCapture() != e->window) return;
    if (e->endDragging) {
        ToggleEndLine(e, e->bandCorner.x);
        e->bandCorner = p;
        ToggleEndLine(e, p.x);
        return;
    }
    if (e->banding) {
        ToggleBand(e);
        e->bandCorner = p;
        ToggleBand(e);
        return;
    }
    if (e->selDragging) {
        // Subtracting two converted positions lets small moves add up. On 200 pixels for 0..100,
        // going from pixel 100 to 101 gives dx = 0 and keeps the reference, and going on to 102
        // gives dx = 1.
        const int dx = ValueX(e, p.x) - ValueX(e, e->bandStart.x), dy = ValueY(e, p.y) - ValueY(e, e->bandStart.y);
        ToggleFeedback(e);
        const KWENVPOINT before = e->points[e->selFirst];
        MoveSelection(e, dx, dy);
        const KWENVPOINT after = e->points[e->selFirst];
        if (after.x != before.x) e->bandStart.x = p.x;  // a blocked axis keeps its reference
        if (after.y != before.y) e->bandStart.y = p.y;
        ToggleFeedback(e);
        if (!e->notifyAtEnd) PostRange(e, e->selFirst, e->selLast);
        return;
    }
    if (e->pressed >= 0) {
        DragPoint(e, p);
        if (!e->notifyAtEnd) PostRange(e, e->pressed, e->pressed);
    }
}

void ButtonUp(tKWENVELOPE* e, POINT p) {
    // The gesture is being accepted, so its restore copy is no longer needed. The Escape path also
    // ends here, on key up, after KeyDown has used the copy.
    DropSaved(e);
    if (e->readOnly) {
        Beep();
        return;
    }
    // A brief segment selection has no capture, yet still needs the clean-up at the end.
    if (GetCapture() != e->window && !e->transientSel) return;
    if (e->endDragging) {
        // The tracking line is erased at the place it was last drawn, which may differ from the
        // release point p.
        ToggleEndLine(e, e->bandCorner.x);
        e->endDragging = FALSE;
        e->endPos = kwctl::Clamp(ValueX(e, p.x), e->xMin, e->xMax);
        TrimToEnd(e);
        Repaint(e);
        Post(e->endNotifyWindow, KWECN_ENDMARKER, LPARAM(e->endPos));
    } else if (e->banding) {
        ToggleBand(e);
        e->banding = FALSE;
        const RECT band{std::min(e->bandStart.x, p.x), std::min(e->bandStart.y, p.y), std::max(e->bandStart.x, p.x),
                        std::max(e->bandStart.y, p.y)};
        int first = -1, last = -1;
        // The selection is one unbroken run, from the first point inside the band to the last one
        // within its height. If points 1 and 3 are inside and 2 lies above the band, 1..3 is
        // selected.
        for (int i = 0; i < e->count; ++i) {
            const POINT c = PixelOf(e, i);
            const bool inside = c.x >= band.left && c.x <= band.right && c.y >= band.top && c.y <= band.bottom;
            if (first < 0) {
                if (inside) first = last = i;
            } else if (c.x <= band.right) {
                if (c.y >= band.top && c.y <= band.bottom) last = i;
            } else {
                break;
            }
        }
        e->selFirst = first;
        e->selLast = last;
        Repaint(e);
    } else if (e->selDragging || e->pressed >= 0) {
        if (e->selDragging && HasSel(e) && e->selFirst > 0) PostRange(e, e->selFirst, e->selLast);
        else if (e->pressed >= 0) PostRange(e, e->pressed, e->pressed);
    }
    e->selDragging = FALSE;
    e->pressed = -1;
    if (GetCapture() == e->window) ReleaseCapture();
    if (e->transientSel) {
        e->transientSel = FALSE;
        ClearSelection(e);
        Repaint(e);
    }
}

void RightDown(tKWENVELOPE* e, POINT p) {
    if (e->readOnly) {
        Beep();
        return;
    }
    // During a gesture the right button ends it instead of deleting. The band or marker line is
    // erased and the end marker keeps its old place, but points already moved stay where they are,
    // as the saved copy is dropped and not written back.
    if (GetCapture() == e->window) {
        if (e->banding) ToggleBand(e);
        if (e->endDragging) ToggleEndLine(e, e->bandCorner.x);
        e->banding = e->selDragging = e->endDragging = FALSE;
        e->pressed = -1;
        DropSaved(e);
        ReleaseCapture();
        return;
    }
    const int hit = HitPoint(e, p);
    if (hit < 0) {
        Beep();
        return;
    }
    ToggleFeedback(e);
    const bool done = DeletePoint(e, hit);
    ToggleFeedback(e);
    if (done) Post(e->notifyWindow, KWECN_CHANGED, Pair(e->selFirst, hit));
}

// ---- keys ----

void MovePointer(tKWENVELOPE* e, int dx, int dy) {
    // Moves the real mouse pointer; the mouse message that follows drives the running drag. The
    // pointer is held within the client area.
    POINT p{};
    GetCursorPos(&p);
    ScreenToClient(e->window, &p);
    p.x = kwctl::Clamp(p.x + dx, e->client.left, e->client.right - 1);
    p.y = kwctl::Clamp(p.y + dy, e->client.top, e->client.bottom - 1);
    ClientToScreen(e->window, &p);
    SetCursorPos(p.x, p.y);
}

void KeyDown(tKWENVELOPE* e, WPARAM key) {
    if (e->readOnly) {
        Beep();
        return;
    }
    const bool ctrl = kwctl::CtrlDown(), shift = kwctl::ShiftDown();
    const bool captured = GetCapture() == e->window;
    // The feedback is off for the whole switch, so the cases can change points and selection
    // freely. A case that calls code with its own toggles must first restore the feedback, and
    // each case must reach the toggle at the end.
    ToggleFeedback(e);
    switch (key) {
    case VK_TAB:
        if (!ctrl) {
            SendMessageA(GetParent(e->window), WM_NEXTDLGCTL, shift ? 1 : 0, 0);
            break;
        }
        if (e->count > 0) {
            // Ctrl+Tab steps a one-point selection forwards, with Shift backwards, and wraps: with
            // 5 points, going on from 4 gives 0.
            int i = HasSel(e) ? (shift ? e->selFirst - 1 : e->selLast + 1) : (shift ? e->count - 1 : 0);
            if (i < 0) i = e->count - 1;
            if (i >= e->count) i = 0;
            e->selFirst = e->selLast = i;
        }
        break;
    case VK_ESCAPE:
        if (!captured) {
            PostMessageA(GetParent(e->window), WM_KEYDOWN, VK_ESCAPE, 0);
            break;
        }
        if (e->banding) ToggleBand(e);
        e->banding = FALSE;
        // Puts the values from the start of the drag back, at the dragged point or at the
        // selection's current start. The bounds test keeps the copy inside the list. The gesture
        // stays open until the key is released, when WM_KEYUP calls ButtonUp.
        if (e->savedValues) {
            const int first = e->selDragging ? e->selFirst : e->pressed;
            if (first >= 0 && first + e->savedCount <= e->count)
                std::memcpy(&e->points[first], e->savedValues, sizeof(KWENVPOINT) * size_t(e->savedCount));
        }
        Post(e->notifyWindow, KWECN_CHANGED, LPARAM(-1));
        break;
    case VK_HOME:
    case VK_END:
        if (shift && HasSel(e)) (key == VK_HOME ? e->selFirst = 0 : e->selLast = e->count - 1);
        break;
    case VK_LEFT:
    case VK_RIGHT: {
        const int d = key == VK_LEFT ? -1 : 1;
        // With Ctrl, the selection moves by one value unit. Without it, during a point drag, the
        // arrow moves the pointer by one pixel, which may be more or less than a unit.
        if (ctrl && HasSel(e)) {
            if (MoveSelection(e, d, 0)) PostRange(e, e->selFirst, e->selLast);
        } else if (!ctrl && e->pressed >= 0) {
            MovePointer(e, d, 0);
        } else if (shift) {
            if (!HasSel(e)) {
                e->selFirst = e->selLast = key == VK_LEFT ? e->count - 1 : 0;
            } else {
                // From a single point, the first step decides which end moves. From 3..3,
                // Shift+Right gives 3..4 and Shift+Left then returns to 3..3; another Shift+Left
                // moves the other end and gives 2..3.
                if (e->selFirst == e->selLast) e->anchorAtStart = key == VK_RIGHT;
                int& end = e->anchorAtStart ? e->selLast : e->selFirst;
                end = kwctl::Clamp(end + d, 0, e->count - 1);
                if (e->selLast < e->selFirst) std::swap(e->selFirst, e->selLast);
            }
        }
        break;
    }
    case VK_UP:
    case VK_DOWN: {
        const int d = key == VK_UP ? 1 : -1;
        if (ctrl && HasSel(e)) {
            if (MoveSelection(e, 0, d)) PostRange(e, e->selFirst, e->selLast);
        } else if (e->pressed >= 0) {
            // Up raises the value but lowers the pixel row, hence the changed sign.
            MovePointer(e, 0, -d);
        }
        break;
    }
    case VK_INSERT:
        if (HasSel(e)) {
            const POINT at = PixelOf(e, e->selLast);
            ToggleFeedback(e);  // InsertAtPixel erases and redraws around its own change
            // Ten pixels is the width of a handle, so the new one starts right where the old one
            // ends.
            const bool added = InsertAtPixel(e, POINT{at.x + 10, at.y - 1}) >= 0;
            ToggleFeedback(e);
            // InsertAt does not widen the selection for a point placed after selLast, so it is
            // extended here.
            if (added) ++e->selLast;
            PostRange(e, e->selFirst, e->selLast);
        }
        break;
    case VK_DELETE: DeleteSelection(e); break;
    case 'A':
        if (ctrl) {
            if (shift) ClearSelection(e);
            else if (e->count > 0) {
                e->selFirst = 0;
                e->selLast = e->count - 1;
            }
        }
        break;
    default: break;
    }
    ToggleFeedback(e);
}

// ---- messages ----

bool SetCapacity(tKWENVELOPE* e, LPARAM capacity) {
    // Two is the least that holds both end points. The new block is allocated before the old one
    // is freed, so a failure changes nothing. Existing points are not carried over: Reset starts a
    // fresh line.
    if (capacity < 2 || capacity > kMaxCapacity) return false;
    auto* points = static_cast<KWENVPOINT*>(GlobalAlloc(GPTR, sizeof(KWENVPOINT) * size_t(capacity)));
    if (!points) return false;
    if (e->points) GlobalFree(e->points);
    e->points = points;
    e->capacity = int(capacity);
    if (e->minPoints > e->capacity) e->minPoints = e->capacity;
    Reset(e);
    return true;
}

LRESULT Private(tKWENVELOPE* e, UINT message, WPARAM wParam, LPARAM lParam) {
    // For the messages that call this, wParam says whether to repaint. The others use wParam for
    // their own data and must not call it.
    const auto redraw = [&]() {
        if (wParam) Repaint(e);
    };
    const int value = int(lParam);
    switch (message) {
    case KWECM_RESET:
        if (!e->points) return 0;
        Reset(e);
        redraw();
        return 1;
    case KWECM_SETCAPACITY:
        if (!SetCapacity(e, lParam)) return 0;
        redraw();
        return e->capacity;
    case KWECM_GETCAPACITY: return e->capacity;
    case KWECM_GETPOINTS: {
        auto* out = reinterpret_cast<KWENVPOINT*>(lParam);
        if (!e->points || !out) return 0;
        // Copies no more than the caller's buffer holds, which wParam gives in points, and returns
        // the number copied.
        const int n = int(std::min<WPARAM>(WPARAM(e->count), wParam));
        std::memcpy(out, e->points, sizeof(KWENVPOINT) * size_t(n));
        return n;
    }
    case KWECM_SETPOINTS: {
        const auto* in = reinterpret_cast<const KWENVPOINT*>(lParam);
        // Input beyond the capacity is cut off, and locks and ranges are dropped because they
        // belonged to the old points. Only the ends are pinned here; the order of x is left to the
        // sender or to KWECM_VALIDATE. The return value is the number taken, before any trimming
        // at the end marker.
        const int n = int(std::min<WPARAM>(wParam, WPARAM(e->capacity)));
        if (n < 2 || !in || !e->points) return 0;
        std::memcpy(e->points, in, sizeof(KWENVPOINT) * size_t(n));
        e->count = n;
        e->lockCount = e->rangeCount = 0;
        ClearSelection(e);
        PinEnds(e);
        Repaint(e);
        return n;
    }
    case KWECM_GETYMIN: return e->yMin;
    case KWECM_GETYMAX: return e->yMax;
    case KWECM_GETXMIN: return e->xMin;
    case KWECM_GETXMAX: return e->xMax;
    // The limit setters leave the points untouched. After changing limits, KWECM_VALIDATE or
    // KWECM_RESET brings the x positions back in line.
    case KWECM_SETYMIN: e->yMin = value; redraw(); return value;
    case KWECM_SETYMAX: e->yMax = value; redraw(); return value;
    case KWECM_SETXMIN: e->xMin = value; redraw(); return value;
    case KWECM_SETXMAX: e->xMax = value; redraw(); return value;
    case KWECM_SETBITMAP:
        // The control owns the bitmap it is given and deletes it on replacement and in Destroy.
        // Setting the same handle again must not delete it.
        if (e->background && e->background != HBITMAP(lParam)) DeleteObject(e->background);
        e->background = HBITMAP(lParam);
        InvalidateRect(e->window, nullptr, FALSE);
        return 0;
    case KWECM_SETMINPOINTS:
        if (lParam < 2 || lParam > e->capacity) return 0;
        e->minPoints = value;
        redraw();
        return value;
    case KWECM_GETMINPOINTS: return e->minPoints;
    case KWECM_LOCKPOINT: {
        // Only existing points can be locked: an index past the list would block edits of a
        // point that does not exist and shift with later inserts.
        if (lParam < 0 || lParam >= e->count) return 0;
        const bool locked = IsLocked(e, value);
        // Locking a locked point, or unlocking a free one, succeeds without change. This keeps
        // each index in the list at most once, which DeleteAt relies on.
        if (wParam && !locked) {
            if (!Grow(e->locks, e->lockCapacity, e->lockCount)) return 0;
            e->locks[e->lockCount++] = value;
        } else if (!wParam && locked) {
            for (int i = 0; i < e->lockCount; ++i)
                if (e->locks[i] == value) {
                    e->locks[i] = e->locks[--e->lockCount];
                    break;
                }
        }
        return 1;
    }
    case KWECM_SETNOTIFY:
        e->notifyAtEnd = wParam != 0;
        e->notifyWindow = HWND(lParam);
        return 1;
    case KWECM_SETPOINTYLOW:
    case KWECM_SETPOINTYHIGH:
    case KWECM_SETPOINTXLOW:
    case KWECM_SETPOINTXHIGH: {
        // The unsigned comparison also rejects negative indices. Setting either bound switches the
        // axis on while a new record's other bound is still 0, so a sender should set both.
        if (WPARAM(e->count) <= wParam) return 0;
        KWENVRANGE* r = RangeFor(e, int(wParam));
        if (!r) return 0;
        switch (message) {
        case KWECM_SETPOINTYLOW: r->yLow = value; r->hasY = TRUE; break;
        case KWECM_SETPOINTYHIGH: r->yHigh = value; r->hasY = TRUE; break;
        case KWECM_SETPOINTXLOW: r->xLow = value; r->hasX = TRUE; break;
        default: r->xHigh = value; r->hasX = TRUE; break;
        }
        return 1;
    }
    case KWECM_REMOVEPOINTRANGE: {
        KWENVRANGE* r = RangeOf(e, int(wParam));
        if (!r) return 0;
        RemoveRangeAt(e, r);
        return 1;
    }
    case KWECM_SETTRACKWINDOW: e->trackWindow = HWND(lParam); return 1;
    case KWECM_SETDIAGONAL: e->diagonal = wParam != 0; InvalidateRect(e->window, nullptr, FALSE); return 0;
    case KWECM_SETLINECOLOR: e->lineColor = COLORREF(lParam); InvalidateRect(e->window, nullptr, FALSE); return 0;
    case KWECM_SETBKCOLOR: {
        // This control's own brush: other envelope controls keep their background.
        HBRUSH brush = CreateSolidBrush(COLORREF(lParam));
        // The new brush exists before the old one is deleted, so a failure keeps the current
        // background.
        if (!brush) return 0;
        if (e->backBrush) DeleteObject(e->backBrush);
        e->backBrush = brush;
        InvalidateRect(e->window, nullptr, FALSE);
        return 0;
    }
    case KWECM_SETXGRID: e->xGrid = value < 1 ? -1 : value; InvalidateRect(e->window, nullptr, FALSE); return 0;
    case KWECM_SETYGRID: e->yGrid = value < 1 ? -1 : value; InvalidateRect(e->window, nullptr, FALSE); return 0;
    case KWECM_SETCTRLMOVE: e->ctrlMove = wParam != 0; return 0;
    case KWECM_SETREADONLY: e->readOnly = wParam != 0; return 1;
    case KWECM_VALIDATE:
        if (!e->points) return 0;
        Validate(e);
        InvalidateRect(e->window, nullptr, FALSE);
        return 1;
    case KWECM_ENABLEENDMARKER:
        // Only a change of state moves the marker to xMax; enabling it again keeps its position. A
        // position sent while it is disabled is therefore lost on enabling, so enable first and
        // then set it.
        if (bool(wParam) != bool(e->endEnabled)) e->endPos = e->xMax;
        e->endEnabled = wParam != 0;
        InvalidateRect(e->window, nullptr, FALSE);
        return 0;
    case KWECM_SETENDMARKER:
        e->endPos = value;
        if (e->endEnabled) {
            TrimToEnd(e);
            Repaint(e);
        }
        return 0;
    case KWECM_SETENDMARKERNOTIFY: e->endNotifyWindow = HWND(lParam); return 1;
    case KWECM_GETENDMARKER:
        if (auto* out = reinterpret_cast<int*>(lParam)) *out = e->endPos;
        return 0;
    default: return 0;
    }
}

bool Create(HWND hwnd, const CREATESTRUCTA* cs) {
    auto* e = static_cast<tKWENVELOPE*>(LocalAlloc(LPTR, sizeof(tKWENVELOPE)));
    if (!e) return false;
    // Stored before anything else can fail, so that Destroy finds the half-built record and frees
    // it.
    SetWindowLongPtrA(hwnd, 0, LONG_PTR(e));
    e->window = hwnd;
    e->lineColor = KwGetUIColor(140);
    e->xGrid = e->yGrid = -1;
    e->pressed = -1;
    e->selFirst = e->selLast = -1;
    e->bandStart = e->bandCorner = POINT{-1, -1};
    e->enabled = TRUE;
    GetClientRect(hwnd, &e->client);
    // The limits must be in place before SetCapacity, because its Reset puts the first points at
    // them: here (0, 100) and (100, 100).
    e->yMax = 100;
    e->xMax = 100;
    if (!SetCapacity(e, 2)) return false;
    e->minPoints = 2;
    if (cs && cs->lpszName) SetWindowTextA(hwnd, cs->lpszName);
    return true;
}

void Destroy(HWND hwnd) {
    tKWENVELOPE* e = RecordOf(hwnd);
    if (!e) return;
    // The points come from GlobalAlloc and the rest from LocalAlloc, so each needs its matching
    // free. The record starts zeroed, so the tests also hold for one that Create left half built.
    // The font is not deleted, as it belongs to the sender of WM_SETFONT.
    if (e->points) GlobalFree(e->points);
    if (e->locks) LocalFree(e->locks);
    if (e->ranges) LocalFree(e->ranges);
    if (e->savedValues) LocalFree(e->savedValues);
    if (e->background) DeleteObject(e->background);
    if (e->backBrush) DeleteObject(e->backBrush);
    LocalFree(e);
    SetWindowLongPtrA(hwnd, 0, 0);
}

void SetCursorFor(tKWENVELOPE* e) {
    POINT p{};
    GetCursorPos(&p);
    ScreenToClient(e->window, &p);
    HCURSOR cursor;
    // A running drag decides the cursor before any hit test, so it does not flicker as the pointer
    // crosses other points.
    if (e->selDragging) cursor = LoadCursorA(nullptr, IDC_SIZEALL);
    else if (e->pressed >= 0) cursor = KwGetUICursor(4);
    else {
        const int hit = HitPoint(e, p);
        if (hit >= 0) cursor = IsLocked(e, hit) ? KwGetUICursor(32512) : KwGetUICursor(4);
        else if (HitSegment(e, p) > 0) cursor = KwGetUICursor(5);
        else if (HitEndMarker(e, p)) cursor = LoadCursorA(nullptr, IDC_SIZEWE);
        else cursor = KwGetUICursor(32512);
    }
    SetCursor(cursor);
}

LRESULT CALLBACK EnvelopeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        if (Create(hwnd, reinterpret_cast<const CREATESTRUCTA*>(lParam))) return 0;
        // Destroy clears the slot, so the messages that follow the failed creation find no record
        // and go to the default procedure.
        Destroy(hwnd);
        return -1;
    }
    tKWENVELOPE* e = RecordOf(hwnd);
    // Some messages, such as WM_NCCREATE, arrive before WM_CREATE, when there is no record yet.
    if (!e) return DefWindowProcA(hwnd, message, wParam, lParam);
    switch (message) {
    case WM_DESTROY: Destroy(hwnd); return 0;
    case WM_SIZE: GetClientRect(hwnd, &e->client); return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: InvalidateRect(hwnd, nullptr, FALSE); return 0;
    case WM_ENABLE:
        e->enabled = wParam != 0;
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        Paint(e, dc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    // Paint covers the whole client area itself; erasing first would only flicker.
    case WM_ERASEBKGND: return 0;
    case WM_SETCURSOR:
        if (LOWORD(lParam) != HTCLIENT) break;
        SetCursorFor(e);
        return TRUE;
    case WM_SETFONT: e->font = HFONT(wParam); return 0;
    case WM_GETFONT: return LRESULT(e->font);
    case WM_GETDLGCODE:
        // With the focus, every key comes here and not to the dialog manager. KeyDown hands plain
        // Tab and an unused Escape back to the parent.
        return GetFocus() == hwnd ? DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_WANTALLKEYS : DLGC_WANTTAB;
    case WM_KEYDOWN: KeyDown(e, wParam); return 0;
    case WM_KEYUP:
        if (wParam == VK_ESCAPE && GetCapture() == hwnd) {
            POINT p{};
            GetCursorPos(&p);
            ScreenToClient(hwnd, &p);
            ButtonUp(e, p);
        }
        return 0;
    case WM_LBUTTONDOWN: ButtonDown(e, PointOf(lParam), false); return 0;
    case WM_LBUTTONDBLCLK: ButtonDown(e, PointOf(lParam), true); return 0;
    case WM_MOUSEMOVE: MouseMove(e, PointOf(lParam)); return 0;
    case WM_LBUTTONUP: ButtonUp(e, PointOf(lParam)); return 0;
    case WM_RBUTTONDOWN: RightDown(e, PointOf(lParam)); return 0;
    // A quick second right click arrives as a double click and is treated as another press, so it
    // is not lost.
    case WM_RBUTTONDBLCLK: RightDown(e, PointOf(lParam)); return 0;
    default:
        // The private messages form one block of numbers; a new one must fall between these two to
        // reach Private.
        if (message >= KWECM_RESET && message <= KWECM_GETENDMARKER) return Private(e, message, wParam, lParam);
        break;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace kwenv

BOOL EnvelopeInitialize(HMODULE module, LPCSTR className) {
    return kwctl::RegisterRecordClass(module, className, kwenv::EnvelopeProc);
}

// Windows refuses to unregister a class while a window of it still exists, so destroy the controls
// first.
BOOL EnvelopeTerminate(HMODULE module, LPCSTR className) { return UnregisterClassA(className, module); }
