// The placement control: its item list and private messages, the painting of the field and
// the items (markers, labels, edge arrows, the blinking current item), and the mouse, keys,
// Tab walk and "Reset" menu. Items live in an array tKWLIST; the owner hears of every change
// through WM_NOTIFY with the instance's notification record. UI thread only.
#include "kernel/controls/placement.h"

#include <cmath>
#include <cstring>

#include "kernel/controls/ctlshared.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/uilook.h"
#include "kernel/foundation/winutil.h"
#include "platform/memory.h"
#include "platform/menu.h"

// Every field not named here stays zero after the memset, and the painting code reads that zero as
// "off": labelPosition 0 draws no label, edgeArrow 0 shows no arrow, and an empty marker rectangle
// makes MarkerBox use a radius instead. Blue stays 0 beside red and green at 0.5, so the colour
// starts as RGB(127, 127, 0). A null item is ignored.
void KwPlaceItem_Init(tKWPLACEITEM* item) {
    if (!item) return;
    std::memset(item, 0, sizeof *item);
    item->x = item->y = 0.5;
    item->shape = 2;
    item->selectable = 1;
    item->userValue = -1;
    item->userFactor = 1.0f;
    item->red = item->green = 0.5f;
    item->textColor = 0xFFFFFF;
    item->size = 1.0f;
    item->keepInside = 1;
}

namespace kwplace {

// The record pointer sits in the window's extra bytes at offset 0. It is null until Create stores
// it and again once Destroy has cleared it, and PlacementProc relies on that null.
tKWPLACEMENT* RecordOf(HWND hwnd) { return reinterpret_cast<tKWPLACEMENT*>(GetWindowLongPtrA(hwnd, 0)); }

// A missing list counts as empty, so Valid then rejects every index and Item is not reached
// through it.
int Count(const tKWPLACEMENT* p) { return p->items ? int(p->items->nItems) : 0; }
tKWPLACEITEM* Item(tKWPLACEMENT* p, int i) { return static_cast<tKWPLACEITEM*>(KwList_ItemPtr(p->items, i)); }
// Takes a long long so that a pointer-sized wParam is range-checked before it is narrowed to int.
bool Valid(const tKWPLACEMENT* p, long long i) { return i >= 0 && i < Count(p); }
bool Selectable(tKWPLACEMENT* p, int i) { return Valid(p, i) && Item(p, i)->selectable == 1; }
int FieldW(const tKWPLACEMENT* p) { return p->field.right - p->field.left; }
int FieldH(const tKWPLACEMENT* p) { return p->field.bottom - p->field.top; }

// Appends a copy of `from` when its position lies in the field, else a default item; the new
// index, or -1 when the list is full.
int Append(tKWPLACEMENT* p, const tKWPLACEITEM* from) {
    if (!p->items || Count(p) >= p->maximum) return -1;
    tKWPLACEITEM item;
    // A NaN coordinate fails these comparisons too and so gives a default item.
    if (from && from->x >= 0 && from->x <= 1 && from->y >= 0 && from->y <= 1) {
        item = *from;
        item.label[sizeof item.label - 1] = 0;  // the owner's text may run to the end of the block
    } else {
        KwPlaceItem_Init(&item);
    }
    // Inserting at the present count puts the item last, so that count is also the new item's
    // index.
    const LONG at = p->items->nItems;
    if (FAILED(KwList_InsertList(p->items, at, &item, 1))) return -1;
    return int(at);
}

// Pulls the current index back into the list after deletions: with 3 items left, 5 becomes 2. An
// empty list gives 0, not -1, so users of `current` must still check it with Valid.
void LimitCurrent(tKWPLACEMENT* p) {
    if (p->current > Count(p) - 1) p->current = Count(p) - 1;
    if (p->current < 0) p->current = 0;
}

// Deletes from the end, so the indices of the remaining items do not change.
void TrimTo(tKWPLACEMENT* p, int n) {
    if (Count(p) > n) KwList_DeleteList(p->items, n, Count(p) - n, FALSE);
    LimitCurrent(p);
}

// Fills the instance's single notification record and sends it synchronously. The copies are made
// before the send, so callers may pass a reference to a live list item. The owner gets a pointer
// into the record, and the next notification overwrites what it points to.
void Notify(tKWPLACEMENT* p, UINT code, int index, const tKWPLACEITEM& before, const tKWPLACEITEM& after) {
    p->notify.hdr.code = code;
    p->notify.index = index;
    p->notify.before = before;
    p->notify.after = after;
    if (p->owner) SendMessageA(p->owner, WM_NOTIFY, WPARAM(p->notify.hdr.idFrom), LPARAM(&p->notify));
}

void NotifyItem(tKWPLACEMENT* p, UINT code) {
    if (!Valid(p, p->current)) return;
    // A copy serves as both before and after, which tells the owner that no value changed.
    const tKWPLACEITEM item = *Item(p, p->current);
    Notify(p, code, p->current, item, item);
}

// For events that concern no particular item: index 0 and a default item on both sides.
void NotifyDefaults(tKWPLACEMENT* p, UINT code) {
    tKWPLACEITEM d;
    KwPlaceItem_Init(&d);
    Notify(p, code, 0, d, d);
}

// Gives the item's centre in field pixels, cut down to whole numbers: 0.5 in a field 201 wide
// gives 100. With keepInside the position is limited for this result only; the stored x and y keep
// their values.
POINT PixelOf(const tKWPLACEMENT* p, const tKWPLACEITEM& item) {
    double x = item.x, y = item.y;
    if (item.keepInside) {
        x = x < 0 ? 0 : (x > 1 ? 1 : x);
        y = y < 0 ? 0 : (y > 1 ? 1 : y);
    }
    return POINT{LONG(FieldW(p) * x), LONG(FieldH(p) * y)};
}

// A non-empty marker rectangle holds offsets from the centre and ignores `size`. Otherwise the box
// is a square around the centre: baseRadius 7 and size 1.5 give 10.5, rounded to 11, so a box 22
// pixels wide.
RECT MarkerBox(const tKWPLACEMENT* p, const tKWPLACEITEM& item) {
    const POINT c = PixelOf(p, item);
    if (!IsRectEmpty(&item.marker))
        return RECT{item.marker.left + c.x, item.marker.top + c.y, item.marker.right + c.x, item.marker.bottom + c.y};
    const int r = int(std::lround(p->baseRadius * double(item.size)));
    return RECT{c.x - r, c.y - r, c.x + r, c.y + r};
}

// The direction the arrow points: back into the field, away from the edge it is drawn at.
enum class Arrow { None, Right, Down, Left, Up };

// The edge arrow's box and direction for an item whose marker box is `box`.
Arrow ArrowBox(const tKWPLACEMENT* p, const tKWPLACEITEM& item, const RECT& box, RECT& out) {
    if (!item.edgeArrow) return Arrow::None;
    // `r` is both the gap between arrow and edge and the least part of the marker that must still
    // show. `s` is the arrow's side length, which grows with the item's size.
    const int r = p->baseRadius;
    const int s = int(std::lround(2.0 * r * double(item.size)));
    const int w = box.right - box.left, h = box.bottom - box.top;
    const int fl = 0, ft = 0, fr = FieldW(p), fb = FieldH(p);
    // Centres the arrow on the marker's height but keeps it off the corners. With h 14, r 7, s 14
    // and a field 200 high, t is held within 14 to 172, so the arrow stays between 14 and 186.
    const auto vertical = [&]() {
        int t = box.top;
        const int lo = ft - h / 2 + r + s, hi = fb - h / 2 - r - s;
        if (t > hi) t = hi;  // the lower bound wins when the two cross
        if (t < lo) t = lo;
        out.top = t + (h - s) / 2;
        out.bottom = t + (h + s) / 2;
    };
    const auto horizontal = [&]() {
        int l = box.left;
        const int lo = fl - w / 2 + r + s, hi = fr - w / 2 - r - s;
        if (l > hi) l = hi;
        if (l < lo) l = lo;
        out.left = l + (w - s) / 2;
        out.right = l + (w + s) / 2;
    };
    // The edges are tested left, top, right, bottom and the first match wins, so an item beyond
    // the top left corner gets the left edge's arrow. For a plain marker of size 1 the box ends at
    // centre + r, so this test is true only once the centre is left of 0, which keepInside rules
    // out.
    if (box.right - fl < r) {
        out.left = r;
        out.right = r + s;
        vertical();
        return Arrow::Right;
    }
    if (box.bottom - ft < r) {
        out.top = r;
        out.bottom = r + s;
        horizontal();
        return Arrow::Down;
    }
    if (fr - box.left < r) {
        out.left = fr - r - s;
        out.right = fr - r;
        vertical();
        return Arrow::Left;
    }
    if (fb - box.top < r) {
        out.top = fb - r - s;
        out.bottom = fb - r;
        horizontal();
        return Arrow::Up;
    }
    return Arrow::None;
}

// Lightens or darkens each channel on its own and stops at 0 and 255: with 72, a channel of 127
// becomes 199 and one of 200 becomes 255.
COLORREF Shade(COLORREF c, int delta) {
    const auto ch = [&](int v) { v += delta; return v < 0 ? 0 : (v > 255 ? 255 : v); };
    return RGB(ch(GetRValue(c)), ch(GetGValue(c)), ch(GetBValue(c)));
}

// A colour fraction as a byte; values outside [0, 1] are the owner's mistake and clamp.
int Byte(float v) {
    const double b = double(v) * 255.0;
    // Fractions are cut, not rounded: 0.5 gives 127.
    return b <= 0 ? 0 : (b >= 255 ? 255 : int(b));
}

// Builds one arrow that points right, then turns it to the wanted direction by swapping axes and
// mirroring. W is the length along the arrow and H the width across it, hence the swap of the two
// for vertical arrows.
void DrawArrow(HDC dc, Arrow dir, const RECT& a, COLORREF fill, COLORREF light, COLORREF dark) {
    int W = a.right - a.left, H = a.bottom - a.top;
    const bool swap = dir == Arrow::Down || dir == Arrow::Up;
    if (swap) std::swap(W, H);
    POINT pts[9] = {{0, H / 3}, {W / 2, H / 3}, {W / 2, 0}, {W, H / 2}, {W, H - H / 2},
                    {W / 2, H}, {W / 2, H - H / 3}, {0, H - H / 3}, {0, H / 3}};
    for (POINT& q : pts) {
        if (swap) std::swap(q.x, q.y);  // now in the box's own width and height
        const int bw = a.right - a.left, bh = a.bottom - a.top;
        // Left and Up need a mirror to turn the tip round. For Down and Up the x mirror leaves the
        // symmetric outline in place and only changes which side the first four points, drawn
        // light below, fall on.
        if (dir == Arrow::Left || dir == Arrow::Down || dir == Arrow::Up) q.x = bw - q.x;
        if (dir == Arrow::Up) q.y = bh - q.y;
        q.x += a.left;
        q.y += a.top;
    }
    HBRUSH brush = CreateSolidBrush(fill);
    HPEN darkPen = CreatePen(PS_SOLID, 1, dark), lightPen = CreatePen(PS_SOLID, 1, light);
    HGDIOBJ oldBrush = SelectObject(dc, brush), oldPen = SelectObject(dc, darkPen);
    Polygon(dc, pts, 9);
    SelectObject(dc, lightPen);
    // The polygon has already drawn the whole outline dark; this goes over the first four points,
    // from tail to tip, in the light colour. The two pixels set next soften the ends where light
    // meets dark.
    Polyline(dc, pts, 4);
    SetPixel(dc, pts[0].x, pts[0].y, fill);
    SetPixel(dc, pts[3].x, pts[3].y, fill);
    // GDI objects must be selected out of the DC before they are deleted, so the old ones go back
    // first.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(brush);
    DeleteObject(darkPen);
    DeleteObject(lightPen);
}

// Positions 1 to 4 mean above, below, left and right of the box; other values draw nothing. When
// insideAllowed is set and the text is smaller than the box both ways, it is centred inside and
// the position is not used.
void DrawLabel(const tKWPLACEMENT* p, HDC dc, const tKWPLACEITEM& item, const RECT& box, bool insideAllowed) {
    if (item.labelPosition < 1 || item.labelPosition > 4 || !item.label[0]) return;
    char text[sizeof item.label];
    KwStrCopyN(text, item.label, int(sizeof text));
    HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(110));
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColor = SetTextColor(dc, item.textColor);
    RECT calc{0, 0, 0, 0};
    DrawTextA(dc, text, -1, &calc, DT_SINGLELINE | DT_CALCRECT);
    const int tw = calc.right - calc.left, th = calc.bottom - calc.top;
    const int bw = box.right - box.left, bh = box.bottom - box.top;
    RECT where = box;
    if (!(insideAllowed && tw < bw && th < bh)) {
        where = RECT{box.left, box.top, box.left + tw, box.top + th};
        int dx = 0, dy = 0;
        switch (item.labelPosition) {
        // The extra pixel leaves a gap between text and marker: text 13 high moves up by 14.
        case 1: dx = (bw - tw) / 2; dy = -(th + 1); break;
        case 2: dx = (bw - tw) / 2; dy = bh + 1; break;
        case 3: dx = -(tw + 1); dy = (bh - th) / 2; break;
        default: dx = bw + 1; dy = (bh - th) / 2; break;
        }
        OffsetRect(&where, dx, dy);
        // Pushes the label back into the field, left before right and top before bottom. A label
        // larger than the field therefore ends flush with the right or bottom edge and loses its
        // start.
        if (where.left < 0) OffsetRect(&where, -where.left, 0);
        if (where.right > FieldW(p)) OffsetRect(&where, FieldW(p) - where.right, 0);
        if (where.top < 0) OffsetRect(&where, 0, -where.top);
        if (where.bottom > FieldH(p)) OffsetRect(&where, 0, FieldH(p) - where.bottom);
    }
    DrawTextA(dc, text, -1, &where, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    SetTextColor(dc, oldColor);
    SetBkMode(dc, oldMode);
    SelectObject(dc, oldFont);
}

// Draws marker, edge arrow and label in that order. The current item blinks between its own colour
// (blinkPhase set) and the system highlight colour (blinkPhase clear); the shades and the arrow
// follow the fill of the moment.
void DrawItem(tKWPLACEMENT* p, HDC dc, int index) {
    const tKWPLACEITEM& item = *Item(p, index);
    const bool current = index == p->current;
    COLORREF fill = RGB(Byte(item.red), Byte(item.green), Byte(item.blue));
    if (current && !p->blinkPhase) fill = GetSysColor(COLOR_HIGHLIGHT);
    const RECT box = MarkerBox(p, item);
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    HPEN outline;
    // The dotted frame has no fill to blink, so its outline shows the selected colour in both
    // phases.
    if (item.shape == 3) outline = CreatePen(PS_DOT, 1, current ? item.selectedOutline : highlight);
    else outline = CreatePen(PS_SOLID, 1, current && p->blinkPhase ? item.selectedOutline : highlight);
    const COLORREF light = Shade(fill, 72), dark = Shade(fill, -72);
    HBRUSH fillBrush = CreateSolidBrush(fill);
    HGDIOBJ oldPen = SelectObject(dc, outline), oldBrush = SelectObject(dc, fillBrush);
    const int w = box.right - box.left, h = box.bottom - box.top;
    switch (item.shape) {
    case 0: Ellipse(dc, box.left, box.top, box.right, box.bottom); break;
    case 1: {
        HPEN line = CreatePen(PS_SOLID, 1, fill);
        SelectObject(dc, line);
        const int cy = box.top + h / 2, cx = box.left + w / 2;
        MoveToEx(dc, box.left, cy, nullptr);
        LineTo(dc, box.right, cy);
        MoveToEx(dc, cx, box.top, nullptr);
        LineTo(dc, cx, box.bottom);
        // Takes the cross pen out of the DC so that it can be deleted.
        SelectObject(dc, outline);
        DeleteObject(line);
        break;
    }
    case 2:
        // Three fills, one over the other, make a raised square: dark stays visible on the right
        // and bottom, light on the left and top, each one pixel wide.
        kwctl::FillColor(dc, box, dark);
        kwctl::FillColor(dc, RECT{box.left, box.top, box.left + w - 1, box.top + h - 1}, light);
        kwctl::FillColor(dc, RECT{box.left + 1, box.top + 1, box.left + w - 1, box.top + h - 1}, fill);
        break;
    case 3: {
        SelectObject(dc, GetStockObject(NULL_BRUSH));
        // Transparent mode leaves the gaps of the dotted pen unpainted, so the background shows
        // through.
        const int oldMode = SetBkMode(dc, TRANSPARENT);
        Rectangle(dc, box.left, box.top, box.right, box.bottom);
        SetBkMode(dc, oldMode);
        break;
    }
    default: break;
    }
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    // Other shapes, such as the 4 that KWPLM_SETITEM accepts, draw no marker, arrow or label here.
    // Hit does not look at the shape, so such items can still be picked up with the mouse.
    if (item.shape >= 0 && item.shape <= 3) {
        RECT arrow{};
        const Arrow dir = ArrowBox(p, item, box, arrow);
        if (dir != Arrow::None) DrawArrow(dc, dir, arrow, fill, light, dark);
        DrawLabel(p, dc, item, box, item.shape != 1);
    }
    DeleteObject(outline);
    DeleteObject(fillBrush);
}

void Paint(tKWPLACEMENT* p, HDC target) {
    const int w = FieldW(p), h = FieldH(p);
    kwctl::MemPaint mem(target, w, h);
    HDC dc = mem.Dc();
    RECT field{0, 0, w, h};
    // Option bit 0 hands the background to the owner. The request lives on this stack frame, so it
    // is valid only while the message is being handled. Without an owner no background is drawn in
    // this mode.
    if (p->options & 1) {
        tKWPLACEBKGND request{p->window, field, dc};
        if (p->owner) SendMessageA(p->owner, KWPLM_DRAWBACKGROUND, WPARAM(&request), 0);
    } else {
        FillRect(dc, &field, GetSysColorBrush(COLOR_WINDOW));
        DrawEdge(dc, &field, EDGE_SUNKEN, BF_RECT);
    }
    for (int i = 0; i < Count(p); ++i) DrawItem(p, dc, i);
    // The current item is drawn a second time so that it lies above items later in the list.
    if (Valid(p, p->current)) DrawItem(p, dc, p->current);
}

// Paints at once instead of waiting for WM_PAINT, so the window already shows the new state when
// the notification that usually follows reaches the owner.
void RepaintNow(tKWPLACEMENT* p) {
    HDC dc = GetDC(p->window);
    if (!dc) return;
    Paint(p, dc);
    ReleaseDC(p->window, dc);
}

// Tests the marker box, then the edge arrow, with the right and bottom borders included. The
// offset is the pointer's distance from the item's centre: a press at (105, 52) on a centre of
// (100, 50) gives (5, 2), and Move subtracts it so the item does not jump. On an arrow it is (0,
// 0), so the centre moves to the pointer with the first drag step.
bool Hit(tKWPLACEMENT* p, int index, POINT pt, POINT* offset) {
    if (!Selectable(p, index)) return false;
    const tKWPLACEITEM& item = *Item(p, index);
    const RECT box = MarkerBox(p, item);
    const auto inside = [&](const RECT& r) {
        return pt.x >= r.left && pt.x <= r.right && pt.y >= r.top && pt.y <= r.bottom;
    };
    if (inside(box)) {
        const POINT c = PixelOf(p, item);
        if (offset) *offset = POINT{pt.x - c.x, pt.y - c.y};
        return true;
    }
    RECT arrow{};
    if (ArrowBox(p, item, box, arrow) != Arrow::None && inside(arrow)) {
        if (offset) *offset = POINT{0, 0};
        return true;
    }
    return false;
}

// Searches backwards because later items are painted over earlier ones.
int HitAny(tKWPLACEMENT* p, POINT pt, POINT* offset) {
    for (int i = Count(p) - 1; i >= 0; --i)
        if (Hit(p, i, pt, offset)) return i;
    return -1;
}

// Cursor slot 0 is for dragging, 1 for hovering over a selectable item and 2 for everywhere else.
void SetCursorFor(tKWPLACEMENT* p, POINT pt) {
    int id = p->cursors[2];
    if (p->dragging) id = p->cursors[0];
    else if (HitAny(p, pt, nullptr) >= 0) id = p->cursors[1];
    SetCursor(KwGetUICursor(id));
}

void Press(tKWPLACEMENT* p, POINT pt, bool doubleClick) {
    SetFocus(p->window);
    POINT offset{};
    // The current item is painted on top, so it gets the first chance at the press.
    int hit = Hit(p, p->current, pt, &offset) ? p->current : HitAny(p, pt, &offset);
    if (hit >= 0) {
        p->current = hit;
        p->dragOffset = offset;
        p->dragging = TRUE;
        // This copy is the "before" of each Move notification and what Escape puts back.
        p->saved = *Item(p, hit);
        // Capture keeps mouse moves and the button release coming when the pointer leaves the
        // window.
        SetCapture(p->window);
        RepaintNow(p);
        NotifyItem(p, KWPLN_SELECTED);
        SetCursorFor(p, pt);
        return;
    }
    // Only a double click on a free spot adds an item; the size test protects the divisions below.
    if (!doubleClick || FieldW(p) <= 0 || FieldH(p) <= 0) return;
    tKWPLACEITEM item;
    KwPlaceItem_Init(&item);
    item.x = double(pt.x) / FieldW(p);
    item.y = double(pt.y) / FieldH(p);
    const int added = Append(p, &item);
    // A default item is selectable and is appended last, so after a successful Append this search
    // ends at the new item.
    p->current = 0;
    for (int i = Count(p) - 1; i >= 0; --i)
        if (Selectable(p, i)) {
            p->current = i;
            break;
        }
    if (added < 0) return;
    RepaintNow(p);
    const tKWPLACEITEM now = *Item(p, added);
    Notify(p, KWPLN_ADDED, added, now, now);
}

// Turns the pointer back into a fraction of the field: x 150 with offset 5 in a field 200 wide
// gives 145 / 200 = 0.725. Without keepInside the result may lie outside 0 to 1, which is where
// the edge arrow comes in.
void Move(tKWPLACEMENT* p, POINT pt) {
    if (!p->dragging || !Valid(p, p->current) || FieldW(p) <= 0 || FieldH(p) <= 0) return;
    tKWPLACEITEM& item = *Item(p, p->current);
    LONG qx = pt.x - p->dragOffset.x, qy = pt.y - p->dragOffset.y;
    if (item.keepInside) {
        qx = kwctl::Clamp(qx, 0, FieldW(p));
        qy = kwctl::Clamp(qy, 0, FieldH(p));
    }
    item.x = double(qx) / FieldW(p);
    item.y = double(qy) / FieldH(p);
    RepaintNow(p);
    // "Before" is the item as it was when the drag began, not at the previous move.
    Notify(p, KWPLN_MOVED, p->current, p->saved, item);
}

// Runs on every left button release, dragged or not. After a drag it takes the new position into
// `saved` and reports the item as selected once more, which marks the end of the drag for the
// owner.
void Release(tKWPLACEMENT* p) {
    if (p->dragging && Valid(p, p->current)) {
        p->saved = *Item(p, p->current);
        RepaintNow(p);
        NotifyItem(p, KWPLN_SELECTED);
    }
    p->dragging = FALSE;
    // Checked by itself because Escape and a right press end a drag without giving up the capture.
    if (GetCapture() == p->window) ReleaseCapture();
    InvalidateRect(p->window, nullptr, FALSE);
    SetFocus(p->window);
}

int FirstSelectable(tKWPLACEMENT* p) {
    for (int i = 0; i < Count(p); ++i)
        if (Selectable(p, i)) return i;
    return -1;
}
int LastSelectable(tKWPLACEMENT* p) {
    for (int i = Count(p) - 1; i >= 0; --i)
        if (Selectable(p, i)) return i;
    return -1;
}

// An index outside the list, such as the -1 of a search that found nothing, changes nothing and
// sends nothing.
void SelectAndNotify(tKWPLACEMENT* p, int index) {
    if (!Valid(p, index)) return;
    p->current = index;
    p->saved = *Item(p, index);
    NotifyItem(p, KWPLN_SELECTED);
}

// Tab walks the selectable items, Escape cancels a drag, and the arrow and paging keys move the
// current item. Each of the moves is reported with the state before and after it.
void Key(tKWPLACEMENT* p, WPARAM key) {
    const bool ctrl = kwctl::CtrlDown();
    if (key == VK_TAB) {
        if (p->dragging) return;
        int next = -1;
        if (kwctl::ShiftDown()) {
            for (int i = p->current - 1; i >= 0 && next < 0; --i)
                if (Selectable(p, i)) next = i;
        } else {
            for (int i = p->current + 1; i < Count(p) && next < 0; ++i)
                if (Selectable(p, i)) next = i;
        }
        // A walk that finds nothing ends at index 0. In a dialog, DlgCode gives Tab up at both
        // ends of the list before it comes to this.
        if (next < 0) next = 0;
        SelectAndNotify(p, next);
        InvalidateRect(p->window, nullptr, FALSE);
        return;
    }
    // Puts back the copy made at the press and ends the drag, so later mouse moves are ignored
    // although the button is still down. The owner is told of a move whose before and after are
    // both the restored item.
    if (key == VK_ESCAPE) {
        if (!p->dragging || !Valid(p, p->current)) return;
        *Item(p, p->current) = p->saved;
        p->dragging = FALSE;
        Notify(p, KWPLN_MOVED, p->current, p->saved, *Item(p, p->current));
        InvalidateRect(p->window, nullptr, FALSE);
        return;
    }
    if (!Valid(p, p->current)) return;  // a list the owner emptied has nothing to move
    tKWPLACEITEM& item = *Item(p, p->current);
    const double sx = ctrl ? p->stepXCtrl : p->stepX, sy = ctrl ? p->stepYCtrl : p->stepY;
    p->saved = item;
    switch (key) {
    case VK_PRIOR: item.y = 0; break;
    case VK_NEXT: item.y = 1; break;
    case VK_END: item.x = 1; break;
    case VK_HOME: item.x = 0; break;
    case VK_LEFT: item.x -= sx; break;
    case VK_RIGHT: item.x += sx; break;
    case VK_UP: item.y -= sy; break;
    case VK_DOWN: item.y += sy; break;
    default: return;
    }
    // Keys keep the item in the field whatever keepInside says: 0.98 plus a Ctrl step of 0.05 ends
    // at 1. The notification goes out even if the item was already at the edge.
    item.x = item.x < 0 ? 0 : (item.x > 1 ? 1 : item.x);
    item.y = item.y < 0 ? 0 : (item.y > 1 ? 1 : item.y);
    Notify(p, KWPLN_MOVED, p->current, p->saved, item);
    InvalidateRect(p->window, nullptr, FALSE);
}

// Returning 0 for Tab lets the dialog manager move the focus on; DLGC_WANTALLKEYS brings the key
// to Key. With four selectable items, Tab is kept at index 2 and given up at 3, and Shift+Tab is
// given up at 0. During a drag every key is kept.
LRESULT DlgCode(tKWPLACEMENT* p, LPARAM lParam) {
    const auto* msg = reinterpret_cast<const MSG*>(lParam);
    if (p->dragging || !msg || msg->message != WM_KEYDOWN || msg->wParam != VK_TAB) return DLGC_WANTALLKEYS;
    if (kwctl::ShiftDown()) {
        const int first = FirstSelectable(p);
        return first < 0 || p->current <= first ? 0 : DLGC_WANTALLKEYS;
    }
    const int last = LastSelectable(p);
    return last < 0 || p->current >= last ? 0 : DLGC_WANTALLKEYS;
}

// Acts only when the Tab key is down as the focus arrives: Tab enters at the first selectable
// item, Shift+Tab at the last. Focus gained by a click leaves the current item alone.
void FocusEntry(tKWPLACEMENT* p) {
    if (p->dragging || !(GetKeyState(VK_TAB) & 0x8000) || Count(p) == 0) return;
    int index = -1;
    if (kwctl::ShiftDown()) {
        for (int i = Count(p) - 1; i >= 0 && index < 0; --i)
            if (Selectable(p, i)) index = i;
    } else {
        for (int i = 0; i < Count(p) && index < 0; ++i)
            if (Selectable(p, i)) index = i;
    }
    SelectAndNotify(p, index);
}

void Reset(tKWPLACEMENT* p) {
    KwList_DeleteList(p->items, 0, Count(p), FALSE);
    Append(p, nullptr);
    p->current = 0;
    InvalidateRect(p->window, nullptr, FALSE);
}

// Ends a drag and leaves the item where it is. With option bit 1 the owner gets KWPLN_RCLICK in
// place of the built-in menu.
void RightPress(tKWPLACEMENT* p, POINT pt) {
    p->dragging = FALSE;
    if (p->options & 2) {
        NotifyDefaults(p, KWPLN_RCLICK);
        return;
    }
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    AppendMenuA(menu, MF_STRING, KWPL_CMD_RESET, "Reset");
    ClientToScreen(p->window, &pt);
    // TPM_RETURNCMD makes the call return the chosen command, or 0 when the menu is dismissed,
    // instead of posting WM_COMMAND.
    const UINT cmd = UINT(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, pt.x, pt.y, 0, p->window, nullptr));
    DestroyMenu(menu);
    if (cmd == KWPL_CMD_RESET) {
        Reset(p);
        NotifyDefaults(p, KWPLN_RESET);
    }
}

LRESULT Private(tKWPLACEMENT* p, UINT message, WPARAM wParam, LPARAM lParam) {
    // The cast through INT_PTR keeps the sign, so an index of -1 stays negative and Valid refuses
    // it.
    const long long index = (long long)(INT_PTR)wParam;
    switch (message) {
    case KWPLM_GETCOUNT: return Count(p);
    case KWPLM_ADDITEM:
        Append(p, reinterpret_cast<const tKWPLACEITEM*>(lParam));
        InvalidateRect(p->window, nullptr, FALSE);
        return 0;
    case KWPLM_SETITEM: {
        auto* item = reinterpret_cast<tKWPLACEITEM*>(lParam);
        if (!item) return 0;
        // The shape is corrected in the caller's own structure, and this happens even if the index
        // then proves invalid.
        if (item->shape > 4) item->shape = 0;
        // Unlike Append, this path does not check the position, so an owner can place an item
        // outside the field.
        if (!Valid(p, index)) return 0;
        *Item(p, int(index)) = *item;
        Item(p, int(index))->label[sizeof item->label - 1] = 0;
        return 1;
    }
    case KWPLM_GETITEM: {
        auto* out = reinterpret_cast<tKWPLACEITEM*>(lParam);
        if (!out || !Valid(p, index)) return 0;
        *out = *Item(p, int(index));
        return 1;
    }
    case KWPLM_GETCURSEL: return p->current;
    case KWPLM_DELETEITEM:
        // Deletion stops at the minimum: with a minimum of 2, the third item can go but not the
        // second.
        if (Count(p) > p->minimum && Valid(p, index)) {
            KwList_DeleteList(p->items, LONG(index), 1, FALSE);
            LimitCurrent(p);
        }
        InvalidateRect(p->window, nullptr, FALSE);
        return 0;
    case KWPLM_SETMAXCOUNT: {
        // The limits stay ordered: a maximum below the minimum pulls the minimum down with it.
        const long long want = index;
        p->maximum = int(want < 0 ? 0 : (want > KWPL_MAXITEMS ? KWPL_MAXITEMS : want));
        if (p->minimum > p->maximum) p->minimum = p->maximum;
        TrimTo(p, p->maximum);
        return Count(p);
    }
    case KWPLM_SETMINCOUNT: {
        // A minimum above the maximum could never be reached by appending: it stops at the maximum.
        const long long want = index;
        p->minimum = int(want < 0 ? 0 : (want > p->maximum ? p->maximum : want));
        // Fills up with default items, one for each pass.
        while (Count(p) < p->minimum)
            if (Append(p, nullptr) < 0) break;
        return Count(p);
    }
    case KWPLM_REDRAW: InvalidateRect(p->window, nullptr, FALSE); return 0;
    case KWPLM_SETCOUNT: {
        long long n = index;
        if (n > p->maximum) n = p->maximum;
        if (n < p->minimum) n = p->minimum;
        // Trimming reaches the target in one pass and appending adds one item per pass; the round
        // limit ends the loop in any case.
        for (int round = 0; round <= KWPL_MAXITEMS && Count(p) != n; ++round) {
            if (Count(p) > n) TrimTo(p, int(n));
            else if (Append(p, nullptr) < 0) break;
        }
        LimitCurrent(p);
        return Count(p);
    }
    case KWPLM_SETCURSEL:
        // Selecting by message repaints but sends no notification, unlike selection by mouse or
        // Tab.
        if (Valid(p, index)) {
            p->current = int(index);
            InvalidateRect(p->window, nullptr, FALSE);
        }
        return 0;
    case KWPLM_SETXSTEP:
    case KWPLM_SETYSTEP: {
        // Steps arrive in thousandths of the field, wParam for the plain arrow keys and lParam for
        // those with Ctrl: 10 and 50 give the defaults 0.01 and 0.05.
        const double step = double(UINT(wParam)) * 0.001, withCtrl = double(int(lParam)) * 0.001;
        (message == KWPLM_SETXSTEP ? p->stepX : p->stepY) = step;
        (message == KWPLM_SETXSTEP ? p->stepXCtrl : p->stepYCtrl) = withCtrl;
        return 0;
    }
    case KWPLM_GETCURSORS:
        if (auto* ids = reinterpret_cast<int*>(lParam)) std::memcpy(ids, p->cursors, sizeof p->cursors);
        return 1;
    case KWPLM_SETCURSORS:
        if (auto* ids = reinterpret_cast<const int*>(lParam)) std::memcpy(p->cursors, ids, sizeof p->cursors);
        return 1;
    case KWPLM_GETOPTIONS:
        if (auto* out = reinterpret_cast<DWORD*>(lParam)) *out = p->options;
        return 1;
    case KWPLM_SETOPTIONS: p->options = DWORD(lParam); return 1;
    default: return 0;
    }
}

// Builds the record in WM_CREATE. It is stored in the window before anything else that can fail,
// so that after a false return PlacementProc can call Destroy to release the timer and the memory.
bool Create(HWND hwnd) {
    auto* p = static_cast<tKWPLACEMENT*>(LocalAlloc(LPTR, sizeof(tKWPLACEMENT)));
    if (!p) return false;
    SetWindowLongPtrA(hwnd, 0, LONG_PTR(p));
    SetTimer(hwnd, KWPL_BLINKTIMER, 500, nullptr);
    p->window = hwnd;
    p->owner = GetParent(hwnd);
    GetClientRect(hwnd, &p->field);
    p->blinkPhase = TRUE;
    p->notify.hdr.hwndFrom = hwnd;
    p->notify.hdr.idFrom = UINT_PTR(GetDlgCtrlID(hwnd));
    p->notify.index = -1;
    KwPlaceItem_Init(&p->notify.before);
    KwPlaceItem_Init(&p->notify.after);
    if (FAILED(KwList_CreateExZ(&p->items, sizeof(tKWPLACEITEM), 0, 16, KWLIST_ANYTHREAD | KWLIST_ARRAY, 0, 0, 0)))
        return false;
    KwPlaceItem_Init(&p->saved);
    // Must be set before the Append below, which refuses to add while the maximum is still 0.
    p->maximum = KWPL_MAXITEMS;
    Append(p, nullptr);
    p->current = 0;
    p->minimum = 0;
    // One thirtieth of the width at creation, held within 2 to 7: 200 pixels give 6. WM_SIZE does
    // not work it out again, so markers keep their size when the window is resized.
    p->baseRadius = kwctl::Clamp(FieldW(p) / 30, 2, 7);
    p->stepX = p->stepY = 0.01;
    p->stepXCtrl = p->stepYCtrl = 0.05;
    p->cursors[0] = 55;
    p->cursors[1] = 54;
    p->cursors[2] = 32512;
    RepaintNow(p);
    return true;
}

// Also cleans up after a failed Create, hence the check of the list. The window's pointer is
// cleared before the memory is freed, so messages that still arrive go to default processing.
void Destroy(HWND hwnd) {
    tKWPLACEMENT* p = RecordOf(hwnd);
    if (!p) return;
    KillTimer(hwnd, KWPL_BLINKTIMER);
    if (p->items) KwList_Destroy(p->items);
    SetWindowLongPtrA(hwnd, 0, 0);
    LocalFree(p);
}

// The cast to SHORT keeps the sign: while the mouse is captured, a pointer left of or above the
// window gives negative coordinates, such as 0xFFFB for -5.
POINT PointOf(LPARAM lParam) { return POINT{SHORT(LOWORD(lParam)), SHORT(HIWORD(lParam))}; }

// Looks up the record and hands each message to its handler. A return of -1 from WM_CREATE makes
// the window's creation fail. Messages that arrive while there is no record get default processing
// only.
LRESULT CALLBACK PlacementProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        if (Create(hwnd)) return 0;
        Destroy(hwnd);
        return -1;
    }
    tKWPLACEMENT* p = RecordOf(hwnd);
    if (!p) return DefWindowProcA(hwnd, message, wParam, lParam);
    switch (message) {
    case WM_DESTROY: Destroy(hwnd); return 0;
    case WM_SIZE: GetClientRect(hwnd, &p->field); break;
    case WM_SETFOCUS: FocusEntry(p); break;
    case WM_PAINT: {
        HDC dc = GetDC(hwnd);
        if (dc) {
            Paint(p, dc);
            ReleaseDC(hwnd, dc);
        }
        break;  // default processing validates
    }
    // Nothing is erased, because Paint covers the whole field; erasing first would flicker.
    case WM_ERASEBKGND: return 0;
    case WM_SETCURSOR: {
        POINT pt{};
        GetCursorPos(&pt);
        ScreenToClient(hwnd, &pt);
        SetCursorFor(p, pt);
        // TRUE stops default processing from putting the class cursor back.
        return TRUE;
    }
    case WM_GETDLGCODE: return DlgCode(p, lParam);
    case WM_KEYDOWN: Key(p, wParam); break;
    case WM_TIMER:
        if (wParam != KWPL_BLINKTIMER) break;
        // The current item blinks only while the window has the focus. After the focus is lost,
        // the next tick restores the item's own colour once, and then the timer causes no more
        // repaints.
        if (GetFocus() == hwnd) {
            p->blinkPhase = !p->blinkPhase;
            InvalidateRect(hwnd, nullptr, FALSE);
        } else if (!p->blinkPhase) {
            p->blinkPhase = TRUE;
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
    case WM_LBUTTONDOWN: Press(p, PointOf(lParam), false); break;
    case WM_LBUTTONDBLCLK: Press(p, PointOf(lParam), true); break;
    case WM_MOUSEMOVE: Move(p, PointOf(lParam)); break;
    case WM_LBUTTONUP: Release(p); break;
    case WM_RBUTTONDOWN: RightPress(p, PointOf(lParam)); break;
    default:
        // Messages from WM_USER to 0x7FFF belong to the window class; codes that Private does not
        // know return 0 and do not reach DefWindowProcA.
        if (message >= WM_USER && message <= 0x7FFF) return Private(p, message, wParam, lParam);
        break;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace kwplace

// RecordOf reads a pointer at offset 0 of the window's extra bytes, so the class must be
// registered with room for at least one pointer there.
BOOL KwPlacementInitialize(HMODULE module, LPCSTR className) {
    return kwctl::RegisterRecordClass(module, className, kwplace::PlacementProc);
}

BOOL KwPlacementTerminate(HMODULE module, LPCSTR className) { return KwUnregisterClass(className, module); }
