// The kernel's tab strip (see tabctl.h): the instance record, layout and scroll layout, the
// transition pictures, painting with the parent's background, selection by click and key,
// arrows, dragging tabs, hit tests and the insert mark.
#include "kernel/controls/tabctl.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/uilook.h"
#include "platform/memory.h"

namespace {

// A smaller create count still gets this many records, which leaves room for a later SetItems.
constexpr int kTabMinCapacity = 8;
// Far more tabs than any strip shows; keeps the record's size sane for any create count.
constexpr int kTabMaxCapacity = 4096;
// One less than KWTABITEM's text array, for the terminator.
constexpr int kTabTextMax = 31;
constexpr int kTabPictures = 11;
// ImageList_AddMasked makes this colour transparent, so no picture may draw with it.
constexpr COLORREF kTabKey = RGB(255, 0, 255);
constexpr int kTabCheckerBrush = 10001;
constexpr int kTabDragCursor = 17;

// Instance flags.
constexpr DWORD kFlagFocusRect = 0x001;
constexpr DWORD kFlagFocusOnClick = 0x002;
// Run-time state like kFlagDefer: FlagsFromStyle does not produce these two, and KWTCM_SETSTYLE
// carries them over.
constexpr DWORD kFlagFocused = 0x004;
constexpr DWORD kFlagDefer = 0x010;
// Puts the strip at the client's lower edge; kFlagBottomStyle is independent and changes the line
// colours, the height and the arrows.
constexpr DWORD kFlagBottom = 0x020;
constexpr DWORD kFlagBottomStyle = 0x040;
constexpr DWORD kFlagNormalFont = 0x100;
constexpr DWORD kFlagBuffered = 0x200;

// Arrow state.
constexpr DWORD kArrowHoldLeft = 0x01, kArrowHoldRight = 0x02, kArrowPushLeft = 0x04, kArrowPushRight = 0x08;
// Results of the last scroll layout, cleared and worked out again by ScrollLayout, unlike the
// press bits above.
constexpr DWORD kHiddenLeft = 0x10, kHiddenRight = 0x20, kArrowsShown = 0x40;

// A state other than kIdle goes with the mouse capture. kOtherPress holds the capture but makes
// OnMove do nothing.
enum MouseState { kIdle = 0, kArrowPressed = 1, kTabPressed = 2, kDragging = 3, kOtherPress = 4 };

struct KWTABITEM {
    char text[32];
    // SendSelection passes on the low 16 bits; KWTCM_GETITEMDATA gives the whole value.
    DWORD value;
    RECT rect;  // the text area in client coordinates, without the slanted sides
    // Zero is drawn as a ticked box, any other value as an empty one.
    DWORD check;
};

// One zero-filled block per window, with the tab records at its end. The window's user data holds
// the pointer from OnCreate to OnDestroy.
struct TabCtl {
    DWORD flags;
    BOOL movable, checks, tooltips;
    int current;
    RECT currentRect;
    int insertMark;
    int dragStart;
    // The press point relative to the dragged tab's left, top, right and bottom, in that order;
    // the right and bottom offsets are normally negative.
    int grab[4];
    // The window that had the focus before a drag took it; it gets the focus back when the drag
    // ends.
    HWND focusBefore;
    HFONT font, bold;
    int refWidth, refHeight;
    // Built by Layout when missing and dropped when the bottom style changes. While it is null,
    // DrawTransition draws the pictures directly.
    HIMAGELIST transitions;
    HDC cacheDC;
    HBITMAP cacheBitmap;
    HGDIOBJ cacheOld;
    // `halfSlant` is the width of the gap between two tabs, where one transition picture goes.
    int halfSlant, tabHeight;
    RECT leftArrow, rightArrow;
    // Zero means that the strip has no colour of its own.
    COLORREF fill;
    DWORD arrows;
    POINT press;
    int mouse;
    int firstVisible;
    // The unscrolled length: the last tab's right side plus one slant, as Layout adds it up.
    int stripLength;
    // `usableRight` is where tabs have to stop: the client's right side, or half a slant before
    // the arrows when they show.
    int usableRight, stripHeight;
    // `capacity` is fixed at creation, and SetItems keeps `count` within it.
    int count, capacity;
    // Set when the current tab should be brought into view while the client area is empty; the
    // next ScrollLayout with a real size does it.
    BOOL pendingScroll;
    HWND tooltip;
    HWND hwnd;
    RECT strip;  // the strip's vertical extent (left and right: the client's)
    KWTABITEM tabs[1];  // capacity + 2
};

// Null before OnCreate has stored the record and after OnDestroy has cleared it; TabProc then
// leaves the message to DefWindowProcA.
TabCtl* Of(HWND hwnd) { return reinterpret_cast<TabCtl*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA)); }

bool Valid(const TabCtl* t, int index) { return index >= 0 && index < t->count; }

DWORD FlagsFromStyle(DWORD style) {
    DWORD f = 0;
    if (style & KWTCS_BOTTOM) f |= kFlagBottom;
    if (style & KWTCS_FOCUSRECT) f |= kFlagFocusRect;
    if (style & KWTCS_FOCUSONCLICK) f |= kFlagFocusOnClick;
    if (style & KWTCS_BOTTOMSTYLE) f |= kFlagBottomStyle;
    if (style & KWTCS_NORMALFONT) f |= kFlagNormalFont;
    if (style & KWTCS_BUFFERED) f |= kFlagBuffered;
    return f;
}

// Returns the parent's answer, or 0 without a parent, which the erase code takes as "not painted".
LRESULT Notify(TabCtl* t, NMHDR* hdr, UINT code) {
    hdr->hwndFrom = t->hwnd;
    hdr->idFrom = UINT_PTR(GetDlgCtrlID(t->hwnd));
    hdr->code = code;
    HWND parent = GetParent(t->hwnd);
    return parent ? SendMessageA(parent, WM_NOTIFY, hdr->idFrom, LPARAM(hdr)) : 0;
}

void SendSelection(TabCtl* t) {
    HWND parent = GetParent(t->hwnd);
    if (!parent) return;
    // The value travels in the high word, where a notification code normally sits: 0x12345 arrives
    // as 0x2345, and 0xFFFF stands for no current tab.
    const WORD value = Valid(t, t->current) ? WORD(t->tabs[t->current].value & 0xFFFF) : WORD(0xFFFF);
    SendMessageA(parent, WM_COMMAND, MAKEWPARAM(WORD(GetDlgCtrlID(t->hwnd)), value), LPARAM(t->hwnd));
}

// Reports the present state and changes nothing; a new state comes in through SetItems. The index
// must be valid.
void SendCheck(TabCtl* t, int index) {
    KWTCNCHECK n{};
    n.index = index;
    n.check = t->tabs[index].check;
    Notify(t, &n.hdr, KWTCN_CHECK);
}

// The old bitmap goes back into the DC first, because a bitmap still selected cannot be deleted.
// The cleared fields make a second call harmless.
void DiscardCache(TabCtl* t) {
    if (t->cacheDC) {
        SelectObject(t->cacheDC, t->cacheOld);
        DeleteDC(t->cacheDC);
    }
    if (t->cacheBitmap) DeleteObject(t->cacheBitmap);
    t->cacheDC = nullptr;
    t->cacheBitmap = nullptr;
    t->cacheOld = nullptr;
}

// ---- transition pictures ----

HPEN Pen(int colorIndex) { return KwGetUIPenWithStyle(colorIndex, PS_SOLID); }

// x of a side at row y: one column per two rows, from `baseX` on the outer row towards `dir`.
int SideX(int baseX, int dir, int rows, int y) { return baseX + dir * ((rows - 1 - y) / 2); }

// A tab side across the picture: `dir` +1 for a left tab's right side (leaning right towards the
// strip), -1 for a right tab's left side. `front` fills the tab's part of the picture first so
// that it covers its neighbour.
void DrawSide(HDC dc, int x0, int w, int h, bool rightSideOfLeftTab, bool front, bool bottomStyle) {
    // The side meets the lowest row at `base` and leans one column for two rows going up: with h
    // 20, a left tab's right side runs from x0 at the bottom to x0 + 9 at the top.
    const int base = rightSideOfLeftTab ? x0 : x0 + w - 1;
    const int dir = rightSideOfLeftTab ? 1 : -1;
    if (front) {
        HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
        for (int y = 0; y < h; ++y) {
            const int x = SideX(base, dir, h, y);
            RECT r = rightSideOfLeftTab ? RECT{x0, y, x + 1, y + 1} : RECT{x, y, x0 + w, y + 1};
            FillRect(dc, &r, face);
        }
    }
    // A pair of parallel lines: the light one inside the tab, the dark one outside.
    const int outer = bottomStyle ? COLOR_WINDOWFRAME : COLOR_3DSHADOW;
    // The second pass draws the light line one column nearer the tab's inside than the dark one.
    for (int pass = 0; pass < 2; ++pass) {
        HGDIOBJ old = SelectObject(dc, Pen(pass == 0 ? outer : COLOR_3DHILIGHT));
        const int inset = pass == 0 ? 0 : -dir;
        for (int y = 0; y < h; ++y) {
            const int x = SideX(base, dir, h, y) + inset;
            // The inset line can fall just outside, such as x0 - 1 on the two lowest rows of a
            // left tab. Without this test it would mark the neighbouring picture in the shared
            // bitmap.
            if (x < x0 || x >= x0 + w) continue;
            MoveToEx(dc, x, y, nullptr);
            // LineTo leaves out its end point, so this sets one pixel.
            LineTo(dc, x + 1, y);
        }
        SelectObject(dc, old);
    }
}

void DrawEdgeRows(HDC dc, int x0, int x1, int h, bool bottomStyle) {
    HGDIOBJ old = SelectObject(dc, Pen(bottomStyle ? COLOR_WINDOWFRAME : COLOR_3DSHADOW));
    MoveToEx(dc, x0, h - 2, nullptr);
    LineTo(dc, x1, h - 2);
    SelectObject(dc, Pen(COLOR_3DHILIGHT));
    MoveToEx(dc, x0, h - 1, nullptr);
    LineTo(dc, x1, h - 1);
    SelectObject(dc, old);
}

// Picture `index` at x0 (width w, height h) on the key colour.
void DrawPicture(HDC dc, int index, int x0, int w, int h, bool bottomStyle) {
    switch (index) {
    case 0:  // left end, unselected first tab
    case 2:  // left end, selected first tab
        DrawSide(dc, x0, w, h, false, index == 2, bottomStyle);
        break;
    case 1:
    case 3:
        DrawSide(dc, x0, w, h, true, index == 3, bottomStyle);
        break;
    case 4:  // selected on the right: drawn last, in front
        DrawSide(dc, x0, w, h, true, false, bottomStyle);
        DrawSide(dc, x0, w, h, false, true, bottomStyle);
        break;
    // Here the selected tab is on the left, so its side is drawn last, with its face, over the
    // neighbour's side.
    case 5:
        DrawSide(dc, x0, w, h, false, false, bottomStyle);
        DrawSide(dc, x0, w, h, true, true, bottomStyle);
        break;
    // Neither tab is selected, so both sides are drawn without a face and cross each other.
    case 6:
        DrawSide(dc, x0, w, h, true, false, bottomStyle);
        DrawSide(dc, x0, w, h, false, false, bottomStyle);
        break;
    default: {
        // A tab cut off: its face with the edge rows, closed by a line at the cut.
        RECT face{x0, 0, x0 + w, h};
        FillRect(dc, &face, GetSysColorBrush(COLOR_BTNFACE));
        DrawEdgeRows(dc, x0, x0 + w, h, bottomStyle);
        // Pictures 7 and 9 are cut at the client's left edge and 8 and 10 before the arrows, so
        // the closing line sits on the left or the right column.
        const int cut = (index == 7 || index == 9) ? x0 : x0 + w - 1;
        HGDIOBJ old = SelectObject(dc, Pen(COLOR_3DSHADOW));
        MoveToEx(dc, cut, 0, nullptr);
        LineTo(dc, cut, h);
        SelectObject(dc, old);
        break;
    }
    }
}

// Height is that of a bold "0" plus the edge, rounded up to even; width is half of it plus 3. A
// plain 13-pixel "0" gives 17, then 18, and a width of 12. Layout uses the same formula with its
// own measuring font.
SIZE PictureSize(HDC dc, bool bottomStyle) {
    HFONT bold = KwGetUIFont(104);
    HGDIOBJ old = bold ? SelectObject(dc, bold) : nullptr;
    SIZE zero{8, 8};
    if (bold) GetTextExtentPoint32A(dc, "0", 1, &zero);
    if (old) SelectObject(dc, old);
    int h = zero.cy + (bottomStyle ? 6 : 4);
    if (h & 1) ++h;
    return SIZE{h / 2 + 3, h};
}

// Draws the pictures side by side into one bitmap and lets the image list cut it up by width. On
// failure it returns null and `size` stays 0 by 0; otherwise the caller owns the list.
HIMAGELIST MakeTransitions(bool bottomStyle, SIZE* size) {
    if (size) *size = SIZE{0, 0};
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    const SIZE one = PictureSize(dc, bottomStyle);
    // Made from the screen DC, because a fresh memory DC holds a monochrome bitmap and would give
    // a monochrome strip.
    HBITMAP strip = CreateCompatibleBitmap(screen, one.cx * kTabPictures, one.cy);
    ReleaseDC(nullptr, screen);
    HIMAGELIST list = nullptr;
    if (strip && dc) {
        HGDIOBJ old = SelectObject(dc, strip);
        RECT all{0, 0, one.cx * kTabPictures, one.cy};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        HBRUSH key = CreateSolidBrush(kTabKey);
        for (int i = 0; i < kTabPictures; ++i) {
            RECT cell{i * one.cx, 0, (i + 1) * one.cx, one.cy};
            FillRect(dc, &cell, key);
            DrawPicture(dc, i, i * one.cx, one.cx, one.cy, bottomStyle);
        }
        DeleteObject(key);
        // The strip has to leave the DC before the image list takes it and before it is deleted.
        SelectObject(dc, old);
        list = ImageList_Create(one.cx, one.cy, ILC_MASK | ILC_COLORDDB, kTabPictures, 1);
        // A list without its pictures is destroyed here, so that callers have just null to test
        // for.
        if (list && ImageList_AddMasked(list, strip, kTabKey) < 0) {
            ImageList_Destroy(list);
            list = nullptr;
        }
    }
    if (strip) DeleteObject(strip);
    if (dc) DeleteDC(dc);
    if (list && size) *size = one;
    return list;
}

void DrawTransition(TabCtl* t, HDC dc, int index, int x, int y) {
    if (t->transitions) {
        ImageList_Draw(t->transitions, index, dc, x, y, ILD_TRANSPARENT);
        return;
    }
    // Without a list the picture is drawn straight onto the strip (no key colour to drop).
    const int saved = SaveDC(dc);
    POINT origin{};
    // The move is added to the present origin, so DrawPicture can work from 0, 0 and a DC that is
    // already shifted stays right. RestoreDC undoes it.
    GetViewportOrgEx(dc, &origin);
    SetViewportOrgEx(dc, origin.x + x, origin.y + y, nullptr);
    DrawPicture(dc, index, 0, t->halfSlant, t->tabHeight, (t->flags & kFlagBottomStyle) != 0);
    RestoreDC(dc, saved);
}

// ---- layout ----

void UpdateTooltip(TabCtl* t) {
    if (!t->tooltip) return;
    if (t->arrows & kHiddenRight) {
        TOOLINFOA ti{};
        ti.cbSize = sizeof ti;
        ti.hwnd = t->hwnd;
        ti.uId = UINT_PTR(GetDlgCtrlID(t->hwnd));
        ti.rect = t->rightArrow;
        ti.hinst = kwf::KernelModule();
        ti.lpszText = LPSTR_TEXTCALLBACKA;
        SendMessageA(t->tooltip, TTM_ADDTOOLA, 0, LPARAM(&ti));
    }
    SendMessageA(t->tooltip, TTM_ACTIVATE, 1, 0);
}

void ShiftAll(TabCtl* t, int dx) {
    for (int i = 0; i < t->count; ++i) OffsetRect(&t->tabs[i].rect, dx, 0);
}

void ScrollLayout(TabCtl* t, bool bringIntoView) {
    // With fewer than two tabs nothing scrolls, and the positions and cleared arrow bits from
    // Layout stand.
    if (t->count < 2) return;
    RECT rc{};
    GetClientRect(t->hwnd, &rc);
    const bool empty = rc.right <= rc.left || rc.bottom <= rc.top;
    bool bring = false;
    // A request to show the current tab cannot be met in an empty client area, so it is remembered
    // until there is a size.
    if (bringIntoView || t->pendingScroll) {
        if (empty) {
            t->pendingScroll = TRUE;
        } else {
            bring = true;
            t->pendingScroll = FALSE;
        }
    }
    const int hs = t->halfSlant;
    t->arrows &= ~(kHiddenLeft | kHiddenRight | kArrowsShown);
    t->usableRight = rc.right;
    // Needs `stripLength` and `leftArrow` from Layout. The arrows take their room from the tabs,
    // which is why `usableRight` is reduced here.
    if (t->stripLength > t->usableRight) {
        t->arrows |= kArrowsShown;
        t->usableRight = t->leftArrow.left - hs / 2;
    }
    // `limit` is the leftmost place for a whole tab: one slant normally, two when tabs are hidden
    // on the left, which leaves room for the cut picture.
    int limit = t->tabs[0].rect.left < hs ? 2 * hs : hs;
    const int previous = t->tabs[0].rect.left;
    // The tabs are first put back to a known start. `delta` then holds the shift that would
    // restore the old position, and the branches below change it only if they must.
    ShiftAll(t, limit - previous);
    int delta = previous - limit;
    if (bring && Valid(t, t->current)) {
        // Too far right takes precedence: the tab's right side plus its slant is brought to
        // `usableRight`. Otherwise a tab left of `limit` is moved to it, and a tab in full view
        // leaves `delta` as it was.
        const RECT& cur = t->tabs[t->current].rect;
        if (cur.right + hs + delta > t->usableRight)
            delta = t->usableRight - cur.right - hs;
        else if (cur.left + delta < limit)
            delta = limit - cur.left;
        limit = t->tabs[0].rect.left + delta < hs ? 2 * hs : hs;
    } else {
        // Without a tab to bring in, `firstVisible` decides the scroll position. It is limited
        // first, since the tab count may have shrunk.
        if (t->firstVisible >= t->count) t->firstVisible = t->count - 1;
        if (t->firstVisible < 0) t->firstVisible = 0;
        limit = t->firstVisible > 0 ? 2 * hs : hs;
        // With a slant of 12 and tab 2 at 130, `limit` is 24 and `delta` -106, which puts tab 2 at
        // 24.
        delta = limit - t->tabs[t->firstVisible].rect.left;
    }
    // The furthest shift to the left, which keeps the last tab near the usable edge: 200 usable, a
    // strip of 400 and a slant of 12 give -212.
    const int lowest = t->usableRight - t->stripLength - hs;
    if (delta < lowest)
        delta = lowest;
    else if (delta > limit)
        delta = limit;
    ShiftAll(t, delta);
    // Counted again from the final positions, because the limits above may have stopped short of
    // the wanted tab.
    int first = 0;
    while (first < t->count && t->tabs[first].rect.left < limit) ++first;
    t->firstVisible = first;
    // Brings a strip with nothing hidden back to its start. With 400 usable, a strip of 200 and a
    // slant of 12, `lowest` is 188 and pushes tab 0 from 12 to 200; this shift returns it to 12.
    if (first == 0) ShiftAll(t, hs - t->tabs[0].rect.left);
    if (t->tabs[0].rect.left < limit) t->arrows |= kHiddenLeft;
    if (t->tabs[t->count - 1].rect.right + hs > t->usableRight) t->arrows |= kHiddenRight;
    UpdateTooltip(t);
}

// Measures the tabs and places them from the left as if unscrolled, then has ScrollLayout move
// them. Call it after a change to the texts, their order, the flags or the client size, since
// painting and hit tests read the rectangles it leaves.
void Layout(TabCtl* t) {
    HDC dc = GetDC(t->hwnd);
    // Bold is measured because the current tab is drawn in it, and a change of current tab does
    // not measure again.
    HFONT measuring = (t->flags & kFlagNormalFont) || !t->bold ? t->font : t->bold;
    HGDIOBJ oldFont = measuring ? SelectObject(dc, measuring) : nullptr;
    SIZE zero{8, 8};
    if (measuring) GetTextExtentPoint32A(dc, "0", 1, &zero);
    t->refWidth = zero.cx;
    t->refHeight = zero.cy;
    DiscardCache(t);
    RECT rc{};
    GetClientRect(t->hwnd, &rc);
    const int h = rc.bottom - rc.top;
    // Outside the bottom style the arrows follow the client height: 20 gives two 16-pixel squares
    // side by side at the right.
    t->rightArrow = RECT{rc.right - h + 4, rc.top + 2, rc.right, rc.bottom - 2};
    t->leftArrow = t->rightArrow;
    OffsetRect(&t->leftArrow, -(h - 4), 0);
    const bool bottomStyle = (t->flags & kFlagBottomStyle) != 0;
    int tabHeight = t->refHeight + (bottomStyle ? 6 : 4);
    // An even height divides cleanly for the slant: a text height of 13 gives 17, then 18, and a
    // slant of 12.
    if (tabHeight & 1) ++tabHeight;
    t->tabHeight = tabHeight;
    t->strip = (t->flags & kFlagBottom) ? RECT{rc.left, rc.bottom - tabHeight, rc.right, rc.bottom}
                                        : RECT{rc.left, rc.top, rc.right, rc.top + tabHeight};
    t->stripHeight = tabHeight;
    if (bottomStyle) {
        t->rightArrow = RECT{rc.right - tabHeight, t->strip.top, rc.right, t->strip.bottom};
        t->leftArrow = t->rightArrow;
        OffsetRect(&t->leftArrow, -tabHeight, 0);
    }
    t->halfSlant = tabHeight / 2 + 3;
    // Made once and kept, so a change of style has to drop the old list before it calls Layout.
    if (!t->transitions) t->transitions = MakeTransitions(bottomStyle, nullptr);
    int x = t->halfSlant;
    for (int i = 0; i < t->count; ++i) {
        SIZE text{};
        GetTextExtentPoint32A(dc, t->tabs[i].text, int(std::strlen(t->tabs[i].text)), &text);
        // The check box adds about a tab height: text 40 wide in an 18-pixel plain tab needs 46
        // without a box and 68 with one.
        const int width = t->checks ? text.cx + 10 + (bottomStyle ? 2 : 0) + tabHeight : text.cx + 6;
        t->tabs[i].rect = RECT{x, t->strip.top, x + width, t->strip.bottom};
        // Two neighbours share a single slant. With a slant of 12 and a width of 46, the first tab
        // covers 12 to 58 and the next starts at 70.
        x += width + t->halfSlant;
    }
    t->stripLength = x;
    if (oldFont) SelectObject(dc, oldFont);
    ReleaseDC(t->hwnd, dc);
    // Cleared here too, because ScrollLayout returns before its own clearing when there are fewer
    // than two tabs.
    t->arrows &= ~(kHiddenLeft | kHiddenRight | kArrowsShown);
    ScrollLayout(t, false);
}

// Deferring leaves the area invalid for the next WM_PAINT instead of painting at once.
void Repaint(TabCtl* t) {
    InvalidateRect(t->hwnd, nullptr, TRUE);
    if (!(t->flags & kFlagDefer)) UpdateWindow(t->hwnd);
}

// Makes the tab current, scrolls it into view and returns the previous index. The parent is not
// told; the input code calls SendSelection itself.
int SetCurrent(TabCtl* t, int index) {
    const int previous = t->current;
    // Anything that is not a tab (a negative index too) makes no tab current.
    t->current = Valid(t, index) ? index : -1;
    if (Valid(t, t->current)) {
        t->currentRect = t->tabs[t->current].rect;
        // The window text follows the current tab, so GetWindowText on the control gives its
        // label.
        SetWindowTextA(t->hwnd, t->tabs[t->current].text);
    } else {
        SetWindowTextA(t->hwnd, "");
    }
    ScrollLayout(t, true);
    Repaint(t);
    return previous;
}

// Returns the number of tabs taken, or -1 for a missing or too short record. `current` keeps its
// index even if fewer tabs come in, so test it with Valid before indexing.
int SetItems(TabCtl* t, const KWTABITEMS* items) {
    if (!items || items->size < KWTABITEMS_HEADER) return -1;
    DWORD n = items->count;
    // The count is trusted only as far as the record's size reaches, then limited to the capacity:
    // a count of 10 in a record with room for 4 entries gives 4 tabs.
    const DWORD covered = (items->size - KWTABITEMS_HEADER) / sizeof(KWTABENTRY);
    if (n > covered) n = covered;
    if (n > DWORD(t->capacity)) n = DWORD(t->capacity);
    t->movable = (items->flags & 1) != 0;
    t->checks = (items->flags & 2) != 0;
    t->tooltips = (items->flags & 4) != 0;
    t->count = int(n);
    for (DWORD i = 0; i < n; ++i) {
        KwStrCopyN(t->tabs[i].text, items->entries[i].text, kTabTextMax + 1);
        t->tabs[i].value = items->entries[i].value;
        t->tabs[i].check = items->entries[i].check;
    }
    Layout(t);
    InvalidateRect(t->hwnd, nullptr, TRUE);
    return t->count;
}

// ---- painting ----

void EraseArea(TabCtl* t, HDC dc, RECT area) {
    KWTCNERASE e{};
    e.dc = dc;
    e.rect = &area;
    // The parent may paint the area and answer nonzero; otherwise it gets the plain face colour.
    if (!Notify(t, &e.hdr, KWTCN_ERASE)) FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
}

void PaintStrip(TabCtl* t, HDC dc) {
    RECT rc{};
    GetClientRect(t->hwnd, &rc);
    const bool bottomStyle = (t->flags & kFlagBottomStyle) != 0;
    const bool enabled = IsWindowEnabled(t->hwnd) != FALSE;
    const int hs = t->halfSlant;
    if (t->fill) {
        // The strip's own colour on the face around the tabs.
        HBRUSH fill = CreateSolidBrush(t->fill);
        RECT strip = t->strip;
        FillRect(dc, &strip, fill);
        DeleteObject(fill);
    }
    // Brackets the clipping, the text alignment and the colours set below, so they are gone again
    // before the focus rectangle is drawn.
    const int saved = SaveDC(dc);
    if (t->arrows & kArrowsShown) {
        // Carries the strip's two edge lines on behind the arrows, where no tab draws them.
        if (!bottomStyle) {
            const int y = (t->flags & kFlagBottom) ? t->strip.top + 2 : t->strip.bottom - 2;
            RECT shadow{t->leftArrow.left, y, rc.right, y + 1}, light{t->leftArrow.left, y + 1, rc.right, y + 2};
            FillRect(dc, &shadow, GetSysColorBrush(COLOR_3DSHADOW));
            FillRect(dc, &light, GetSysColorBrush(COLOR_3DHILIGHT));
        }
        RECT left = t->leftArrow, right = t->rightArrow;
        // An arrow is greyed when the control is disabled or no tab is hidden on its side.
        DrawFrameControl(dc, &left, DFC_SCROLL,
                         DFCS_SCROLLLEFT | (!enabled || !(t->arrows & kHiddenLeft) ? DFCS_INACTIVE : 0) |
                             ((t->arrows & kArrowPushLeft) ? DFCS_PUSHED : 0));
        DrawFrameControl(dc, &right, DFC_SCROLL,
                         DFCS_SCROLLRIGHT | (!enabled || !(t->arrows & kHiddenRight) ? DFCS_INACTIVE : 0) |
                             ((t->arrows & kArrowPushRight) ? DFCS_PUSHED : 0));
        // Set after the arrows are drawn, so that the tabs cannot paint over them.
        IntersectClipRect(dc, rc.left, rc.top, t->leftArrow.left, rc.bottom);
    }
    SetBkMode(dc, TRANSPARENT);
    SetTextAlign(dc, TA_CENTER);
    SetTextColor(dc, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    const int rowShadow = (t->flags & kFlagBottom) ? t->strip.top + 2 : t->strip.bottom - 2;
    for (int i = 0; i < t->count; ++i) {
        const KWTABITEM& tab = t->tabs[i];
        const bool current = i == t->current;
        // Picks the picture for the gap left of the tab. With tab 1 current out of four, the gaps
        // get 0, 4, 5 and 6, and the closing picture after the loop is 1.
        const int picture = i == 0 ? (current ? 2 : 0) : current ? 4 : (i - 1 == t->current ? 5 : 6);
        DrawTransition(t, dc, picture, tab.rect.left - hs, t->strip.top);
        RECT face{tab.rect.left, t->strip.top, tab.rect.right, t->strip.bottom};
        RECT shadow{tab.rect.left, rowShadow, tab.rect.right, rowShadow + 1};
        RECT light{tab.rect.left, rowShadow + 1, tab.rect.right, rowShadow + 2};
        FillRect(dc, &shadow, GetSysColorBrush(bottomStyle ? COLOR_WINDOWFRAME : COLOR_3DSHADOW));
        FillRect(dc, &light, GetSysColorBrush(COLOR_3DHILIGHT));
        int textLeft = tab.rect.left;
        if (t->checks) {
            // OnLeftDown tests the same columns for a press on the box, so change both together.
            RECT box{tab.rect.left - 1, t->strip.top + 2, tab.rect.left + t->tabHeight - 3, t->strip.bottom - 3};
            if (HBRUSH checker = KwGetUIBrush(kTabCheckerBrush)) FillRect(dc, &box, checker);
            RECT mark{box.left + 2, box.top + 1, box.right - 1, box.bottom - 1};
            DrawFrameControl(dc, &mark, DFC_BUTTON, DFCS_BUTTONCHECK | (tab.check == 0 ? DFCS_CHECKED : 0));
            textLeft = box.right;
        }
        HFONT font = current && !(t->flags & kFlagNormalFont) && t->bold ? t->bold : t->font;
        HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
        TEXTMETRICA tm{};
        GetTextMetricsA(dc, &tm);
        // Centred and then raised by one pixel: a 13-pixel font in an 18-pixel tab starts at top +
        // 1.
        const int y = face.top + (face.bottom - face.top - tm.tmHeight) / 2 - 1;
        // TA_CENTER makes x the middle of the text, here the middle of what the check box leaves
        // free.
        ExtTextOutA(dc, (textLeft + tab.rect.right) / 2, y, 0, nullptr, tab.text, UINT(std::strlen(tab.text)), nullptr);
        if (oldFont) SelectObject(dc, oldFont);
        // Cut off at the left edge or by the arrows: the cut picture over the picture-wide area.
        if (tab.rect.left < hs) {
            RECT area{0, t->strip.top, hs, t->strip.bottom};
            if (t->transitions) EraseArea(t, dc, area);
            DrawTransition(t, dc, current ? 9 : 7, 0, t->strip.top);
        }
        // True for a tab that starts before the usable edge but whose side reaches past it.
        if ((t->arrows & kArrowsShown) && tab.rect.left < t->usableRight && tab.rect.right + hs > t->usableRight) {
            RECT area{t->usableRight, t->strip.top, t->usableRight + hs, t->strip.bottom};
            if (t->transitions) EraseArea(t, dc, area);
            DrawTransition(t, dc, current ? 10 : 8, t->usableRight, t->strip.top);
        }
    }
    if (t->count > 0) {
        const KWTABITEM& last = t->tabs[t->count - 1];
        // The closing side after the last tab; the loop draws just the left side of each tab.
        DrawTransition(t, dc, t->current == t->count - 1 ? 3 : 1, last.rect.right, t->strip.top);
    }
    RestoreDC(dc, saved);
    if ((t->flags & kFlagFocused) && (t->flags & kFlagFocusRect) && Valid(t, t->current)) {
        RECT focus = t->tabs[t->current].rect;
        InflateRect(&focus, -1, -1);
        DrawFocusRect(dc, &focus);
    }
}

void Paint(TabCtl* t) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(t->hwnd, &ps);
    RECT rc{};
    GetClientRect(t->hwnd, &rc);
    if (t->flags & kFlagBuffered) {
        HDC mem = CreateCompatibleDC(dc);
        // An empty client area still gets a bitmap of one pixel.
        HBITMAP bm = CreateCompatibleBitmap(dc, rc.right > 0 ? rc.right : 1, rc.bottom > 0 ? rc.bottom : 1);
        HGDIOBJ old = SelectObject(mem, bm);
        // EraseBackground does nothing in buffered mode, so the background has to be filled here.
        FillRect(mem, &rc, GetSysColorBrush(COLOR_BTNFACE));
        PaintStrip(t, mem);
        BitBlt(dc, 0, 0, rc.right, rc.bottom, mem, 0, 0, SRCCOPY);
        SelectObject(mem, old);
        DeleteObject(bm);
        DeleteDC(mem);
    } else {
        PaintStrip(t, dc);
    }
    EndPaint(t->hwnd, &ps);
}

LRESULT EraseBackground(TabCtl* t, HDC dc) {
    // Buffered painting covers the whole client area itself, and erasing first would flicker.
    if (t->flags & kFlagBuffered) return 0;
    RECT rc{};
    GetClientRect(t->hwnd, &rc);
    HWND parent = GetParent(t->hwnd);
    POINT origin{0, 0};
    if (parent) MapWindowPoints(t->hwnd, parent, &origin, 1);
    // The parent paints its own background in its own coordinates.
    RECT inParent = rc;
    OffsetRect(&inParent, origin.x, origin.y);
    POINT oldOrigin{};
    // For a control at 10, 40 in its parent the origin becomes -10, -40, so what the parent draws
    // at 10, 40 lands on the control's top left pixel.
    SetViewportOrgEx(dc, -origin.x, -origin.y, &oldOrigin);
    KWTCNERASE e{};
    e.dc = dc;
    e.rect = &inParent;
    e.x = origin.x;
    e.y = origin.y;
    const LRESULT answer = Notify(t, &e.hdr, KWTCN_ERASE);
    // Restored before the fallback fill, because `rc` is in the control's own coordinates.
    SetViewportOrgEx(dc, oldOrigin.x, oldOrigin.y, nullptr);
    if (!answer) FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
    // Nonzero tells Windows that the background is done.
    return answer ? answer : 1;
}

// ---- input ----

int HitTab(const TabCtl* t, POINT p) {
    // The rectangles leave out the slants, so a point on a tab's side hits nothing and gives -1.
    for (int i = 0; i < t->count; ++i)
        if (PtInRect(&t->tabs[i].rect, p)) return i;
    return -1;
}

// Gives the position at which a tab would be inserted, 0 to `count`, from x alone. For a first tab
// from 12 to 58 the middle is 35: x 30 gives 0, and x 40 gives 1 if another tab follows. The
// arrows count as the end, and an empty strip gives -1.
int InsertHit(const TabCtl* t, POINT p) {
    RECT rc{};
    GetClientRect(t->hwnd, &rc);
    if ((t->arrows & kArrowsShown) && p.x >= t->leftArrow.left && p.x < rc.right) return t->count;
    for (int i = 0; i < t->count; ++i)
        if (p.x >= rc.left && p.x < (t->tabs[i].rect.left + t->tabs[i].rect.right) / 2) return i;
    if (t->count > 0 && p.x >= (t->tabs[t->count - 1].rect.left + t->tabs[t->count - 1].rect.right) / 2) return t->count;
    return -1;
}

// Uses the window's caret as the mark and returns the previous position. `count` itself is valid
// and means after the last tab; anything outside 0 to `count` removes the mark.
int SetInsertMark(TabCtl* t, int index) {
    const int previous = t->insertMark;
    RECT rc{};
    GetClientRect(t->hwnd, &rc);
    if (index < 0 || index > t->count) {
        if (t->insertMark >= 0) {
            HideCaret(t->hwnd);
            DestroyCaret();
        }
        t->insertMark = -1;
        return previous;
    }
    int x = 0;
    if (t->count == 0)
        x = rc.left;
    else if (index == 0)
        x = (rc.left + t->tabs[0].rect.left) / 2;
    else if (index < t->count)
        x = (t->tabs[index - 1].rect.right + t->tabs[index].rect.left) / 2;
    else
        x = (t->tabs[t->count - 1].rect.right + t->stripLength + rc.left) / 2;
    // Keeps the mark clear of the arrows when its place is scrolled out of sight.
    if ((t->arrows & kArrowsShown) && x > t->leftArrow.left - 2) x = t->leftArrow.left - 2;
    // CreateCaret replaces the earlier caret, so moving the mark needs no DestroyCaret. At 3
    // pixels wide it starts at x - 1 to be centred on x.
    CreateCaret(t->hwnd, nullptr, 3, rc.bottom - rc.top);
    SetCaretPos(x - 1, 0);
    ShowCaret(t->hwnd);
    t->insertMark = index;
    return previous;
}

void ScrollByArrow(TabCtl* t, int step) {
    int first = t->firstVisible + step;
    if (first < 0) first = 0;
    if (first > t->count - 1) first = t->count - 1;
    // This is a wish: ScrollLayout limits the shift and then stores the tab that really comes
    // first.
    t->firstVisible = first;
    ScrollLayout(t, false);
}

// The rectangles move with the records, so the layout is wrong until Layout runs again.
void Exchange(TabCtl* t, int a, int b) {
    const KWTABITEM keep = t->tabs[a];
    t->tabs[a] = t->tabs[b];
    t->tabs[b] = keep;
}

void DragStep(TabCtl* t, int x) {
    const int c = t->current;
    if (!Valid(t, c)) return;
    int to = -1;
    // Moves at most one place per call, once the dragged tab's own edge would pass the neighbour's
    // far edge. With a left neighbour at 12 and the tab held 20 pixels in, x must fall below 32.
    if (c > 0 && x < t->tabs[c - 1].rect.left + t->grab[0])
        to = c - 1;
    else if (c + 1 < t->count && x > t->tabs[c + 1].rect.right + t->grab[2])
        to = c + 1;
    if (to < 0) return;
    Exchange(t, c, to);
    // Layout comes first, because SetCurrent reads the tab's rectangle and scrolls by it.
    Layout(t);
    SetCurrent(t, to);
}

// Ends a drag from WM_CANCELMODE. With `putBack` the tab returns to its starting index, and the
// parent gets no KWTCN_MOVED.
void EndDrag(TabCtl* t, bool putBack) {
    if (GetCapture() == t->hwnd) ReleaseCapture();
    if (t->focusBefore && IsWindow(t->focusBefore)) SetFocus(t->focusBefore);
    t->focusBefore = nullptr;
    if (putBack && Valid(t, t->current) && Valid(t, t->dragStart) && t->current != t->dragStart) {
        // The records in between shift by one.
        const KWTABITEM moved = t->tabs[t->current];
        // From 1 back to 3, records 2 and 3 move down to 1 and 2, and the saved record goes to 3.
        // The ranges overlap, hence memmove.
        if (t->current < t->dragStart)
            std::memmove(&t->tabs[t->current], &t->tabs[t->current + 1],
                         size_t(t->dragStart - t->current) * sizeof(KWTABITEM));
        else
            std::memmove(&t->tabs[t->dragStart + 1], &t->tabs[t->dragStart],
                         size_t(t->current - t->dragStart) * sizeof(KWTABITEM));
        t->tabs[t->dragStart] = moved;
        Layout(t);
        SetCurrent(t, t->dragStart);
    }
    t->mouse = kIdle;
    Repaint(t);
}

void OnLeftDown(TabCtl* t, POINT p) {
    // A press from the left arrow to the right edge ends here, so tabs lying under the arrows
    // cannot be hit.
    if ((t->arrows & kArrowsShown) && p.x >= t->leftArrow.left) {
        if (PtInRect(&t->leftArrow, p) && (t->arrows & kHiddenLeft)) t->arrows |= kArrowPushLeft;
        if (PtInRect(&t->rightArrow, p) && (t->arrows & kHiddenRight)) t->arrows |= kArrowPushRight;
        const DWORD pushed = t->arrows & (kArrowPushLeft | kArrowPushRight);
        if (!pushed) return;
        // Shifting by two turns a push bit into its hold bit, 0x04 into 0x01 and 0x08 into 0x02,
        // so the four values belong together. Hold remembers which arrow was pressed while push
        // follows the pointer.
        t->arrows |= pushed >> 2;
        t->mouse = kArrowPressed;
        SetCapture(t->hwnd);
        ScrollByArrow(t, (pushed & kArrowPushLeft) ? -1 : 1);
        Repaint(t);
        return;
    }
    const int hit = HitTab(t, p);
    bool onBox = false;
    if (t->checks && hit >= 0) {
        const RECT& r = t->tabs[hit].rect;
        onBox = p.x >= r.left - 1 && p.x < r.left + t->tabHeight - 3;
    }
    bool changed = false;
    if (onBox) {
        // A press on the box is just reported: the tick, the current tab and the focus stay as
        // they are.
        SendCheck(t, hit);
    } else {
        if (t->flags & kFlagFocusOnClick) SetFocus(t->hwnd);
        if (hit >= 0 && hit != t->current) {
            SetCurrent(t, hit);
            changed = true;
        }
        // Shows the new tab before the parent handles the WM_COMMAND, even while updates are
        // deferred.
        UpdateWindow(t->hwnd);
        // Sent also when the press hit the current tab or no tab, so the parent may hear the same
        // value again.
        SendSelection(t);
    }
    t->press = p;
    // A press that made its tab current never drags it.
    t->mouse = !changed && Valid(t, t->current) && t->movable && !onBox && hit == t->current ? kTabPressed : kOtherPress;
    // OnMove and OnLeftUp act only while this window has the capture.
    SetCapture(t->hwnd);
}

void OnMove(TabCtl* t, POINT p) {
    if (GetCapture() != t->hwnd) return;
    switch (t->mouse) {
    case kArrowPressed: {
        const DWORD before = t->arrows;
        if (t->arrows & kArrowHoldLeft) {
            // The arrow pops up when the pointer leaves it, and goes down again on return if there
            // are still tabs hidden on that side.
            const bool in = PtInRect(&t->leftArrow, p) && (t->arrows & kHiddenLeft);
            t->arrows = in ? (t->arrows | kArrowPushLeft) : (t->arrows & ~kArrowPushLeft);
        }
        if (t->arrows & kArrowHoldRight) {
            const bool in = PtInRect(&t->rightArrow, p) && (t->arrows & kHiddenRight);
            t->arrows = in ? (t->arrows | kArrowPushRight) : (t->arrows & ~kArrowPushRight);
        }
        if (t->arrows != before) Repaint(t);
        break;
    }
    case kTabPressed: {
        // Half the system drag width, rounded up: a width of 4 gives 2, so the drag starts at the
        // third pixel in either direction.
        const int slack = (GetSystemMetrics(SM_CXDRAG) + 1) / 2;
        if (std::abs(p.x - t->press.x) <= slack && std::abs(p.y - t->press.y) <= slack) break;
        t->mouse = kDragging;
        // Saved before DragStep can change `current`; EndDrag and OnLeftUp compare against it.
        t->dragStart = t->current;
        const RECT& r = t->tabs[t->current].rect;
        // Measured from the press point, not the present one, so the tab does not jump by the
        // distance already moved.
        t->grab[0] = t->press.x - r.left;
        t->grab[1] = t->press.y - r.top;
        t->grab[2] = t->press.x - r.right;
        t->grab[3] = t->press.y - r.bottom;
        SetCursor(KwGetUICursor(kTabDragCursor));
        // With the focus here, Escape reaches OnKey during the drag.
        t->focusBefore = SetFocus(t->hwnd);
        DragStep(t, p.x);
        break;
    }
    case kDragging: DragStep(t, p.x); break;
    default: break;
    }
}

void OnLeftUp(TabCtl* t) {
    if (GetCapture() != t->hwnd) return;
    // Copied because the state is reset before the branches below look at it.
    const int state = t->mouse;
    t->mouse = kIdle;
    ReleaseCapture();
    if (state == kArrowPressed) {
        const bool pushed = (t->arrows & (kArrowPushLeft | kArrowPushRight)) != 0;
        t->arrows &= ~(kArrowHoldLeft | kArrowHoldRight | kArrowPushLeft | kArrowPushRight);
        if (pushed) Repaint(t);
    } else if (state == kDragging) {
        if (t->focusBefore && IsWindow(t->focusBefore)) SetFocus(t->focusBefore);
        t->focusBefore = nullptr;
        // The tabs already stand in their new order; a tab that came back to its start is not
        // reported.
        if (t->current != t->dragStart) {
            KWTCNMOVED n{};
            n.from = t->dragStart;
            n.to = t->current;
            Notify(t, &n.hdr, KWTCN_MOVED);
        }
    }
}

void OnKey(TabCtl* t, WPARAM vk) {
    const int n = t->count, c = t->current;
    int next = c;
    switch (vk) {
    case VK_HOME: next = 0; break;
    case VK_END: next = n - 1; break;
    case VK_LEFT:
    case VK_UP:
    case VK_PRIOR:
        if (n == 0) return;
        // Wraps to the end: with 4 tabs and tab 0 current, (4 - 1 + 0) % 4 is 3. Adding `n` first
        // keeps the unsigned value from going below zero.
        next = int((unsigned(n) - 1u + unsigned(c)) % unsigned(n));
        break;
    case VK_RIGHT:
    case VK_DOWN:
    case VK_NEXT:
        if (n == 0) return;
        // With no current tab, -1 + 1 gives the first tab; from the last tab it wraps to 0.
        next = int((unsigned(c) + 1u) % unsigned(n));
        break;
    case VK_SPACE:
    case 'B':
        if (t->checks && Valid(t, c)) SendCheck(t, c);
        return;
    case VK_ESCAPE:
        if (GetCapture() != t->hwnd) return;
        // On a movable strip the message leads to EndDrag, which puts the tab back. On a fixed one
        // Escape selects the first tab.
        if (t->movable) {
            SendMessageA(t->hwnd, WM_CANCELMODE, 0, 0);
            return;
        }
        next = 0;
        break;
    default:
        // Key 1 means index 0, and key 0 clears the selection. A digit past the last tab also ends
        // as -1 in SetCurrent.
        if (vk >= '1' && vk <= '9')
            next = int(vk - '1');
        else if (vk >= VK_NUMPAD0 + 1 && vk <= VK_NUMPAD9)
            next = int(vk - VK_NUMPAD0 - 1);
        else if (vk == '0' || vk == VK_NUMPAD0)
            next = -1;
        else
            return;
    }
    if (next == c || (n == 0 && next >= 0)) return;
    // PrivateMessage casts the parameter back to int, so -1 survives. The message itself tells the
    // parent nothing, hence SendSelection.
    SendMessageA(t->hwnd, KWTCM_SETCURSEL, WPARAM(next), 0);
    SendSelection(t);
}

// ---- creation ----

LRESULT OnCreate(HWND hwnd, const CREATESTRUCTA* cs) {
    // The create parameter is the items record; a control made without one gets none.
    const auto* items = static_cast<const KWTABITEMS*>(cs->lpCreateParams);
    // The room for tabs is fixed here for the window's life: a count of 5 gives 8 records, 20
    // gives 20, and more than 4096 gives 4096.
    int capacity = kTabMinCapacity;
    if (items && items->size > KWTABITEMS_HEADER && items->count >= DWORD(kTabMinCapacity))
        capacity = items->count > DWORD(kTabMaxCapacity) ? kTabMaxCapacity : int(items->count);
    // Counted from the offset of `tabs`, as the struct already contains one record.
    const size_t bytes = offsetof(TabCtl, tabs) + size_t(capacity + 2) * sizeof(KWTABITEM);
    // GPTR clears the block, so just the fields that must not start at zero are set below.
    auto* t = static_cast<TabCtl*>(GlobalAlloc(GPTR, bytes));
    // Makes the window's creation fail.
    if (!t) return -1;
    t->hwnd = hwnd;
    t->capacity = capacity;
    t->current = -1;
    t->insertMark = -1;
    t->tooltips = items && (items->flags & 4);
    // Stored before the calls below, since SetWindowTextA already sends a message through TabProc.
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, LONG_PTR(t));
    SetWindowTextA(hwnd, "");
    t->font = KwGetUIFont(100);
    t->bold = KwGetUIFont(104);
    if (t->tooltips) {
        t->tooltip = CreateWindowExA(0, TOOLTIPS_CLASSA, "", WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, hwnd, nullptr,
                                     kwf::KernelModule(), nullptr);
        if (t->tooltip) {
            SendMessageA(t->tooltip, TTM_SETDELAYTIME, TTDT_AUTOPOP, 1500);
            // Stays inactive until UpdateTooltip turns it on.
            SendMessageA(t->tooltip, TTM_ACTIVATE, 0, 0);
            if (t->bold) SendMessageA(t->tooltip, WM_SETFONT, WPARAM(t->bold), 0);
        }
    }
    // Must precede SetItems and Layout, which read the flags.
    t->flags = FlagsFromStyle(DWORD(cs->style));
    InvalidateRect(hwnd, nullptr, TRUE);
    if (items) SetItems(t, items);
    else Layout(t);
    return 0;
}

void OnDestroy(TabCtl* t) {
    if (t->insertMark >= 0) DestroyCaret();
    if (t->transitions) ImageList_Destroy(t->transitions);
    DiscardCache(t);
    if (t->tooltip && IsWindow(t->tooltip)) DestroyWindow(t->tooltip);
    // Cleared before the record is freed, because messages such as WM_NCDESTROY still follow and
    // must not find it.
    SetWindowLongPtrA(t->hwnd, GWLP_USERDATA, 0);
    GlobalFree(t);
}

LRESULT PrivateMessage(TabCtl* t, UINT msg, WPARAM wParam, LPARAM lParam) {
    const int index = int(wParam);
    switch (msg) {
    case KWTCM_GETCURSEL: return Valid(t, t->current) ? t->current : -1;
    case KWTCM_SETCURSEL: return SetCurrent(t, index);
    case KWTCM_GETITEMTEXT:
        if (!Valid(t, index) || !lParam) return -1;
        // The caller's buffer needs room for 32 characters.
        KwStrCopyN(reinterpret_cast<char*>(lParam), t->tabs[index].text, 32);
        return LRESULT(std::strlen(t->tabs[index].text));
    case KWTCM_SETITEMTEXT:
        if (!Valid(t, index) || !lParam) return -1;
        KwStrCopyN(t->tabs[index].text, reinterpret_cast<const char*>(lParam), kTabTextMax + 1);
        Layout(t);
        InvalidateRect(t->hwnd, nullptr, TRUE);
        return LRESULT(std::strlen(t->tabs[index].text));
    case KWTCM_GETITEMDATA: return Valid(t, index) ? LRESULT(t->tabs[index].value) : -1;
    case KWTCM_SETITEMDATA:
        if (!Valid(t, index)) return -1;
        t->tabs[index].value = DWORD(lParam);
        return 0;
    case KWTCM_GETITEMS: {
        auto* items = reinterpret_cast<KWTABITEMS*>(lParam);
        if (!items) return t->count;
        // The record's size bounds what is written. `count` receives the number of entries copied,
        // while the return value is the number of tabs, so a caller can see that its record was
        // too small.
        if (items->size < KWTABITEMS_HEADER + 4 + sizeof(KWTABENTRY)) return -1;
        DWORD n = (items->size - KWTABITEMS_HEADER) / sizeof(KWTABENTRY);
        if (n > DWORD(t->count)) n = DWORD(t->count);
        for (DWORD i = 0; i < n; ++i) {
            std::memcpy(items->entries[i].text, t->tabs[i].text, sizeof items->entries[i].text);
            items->entries[i].value = t->tabs[i].value;
        }
        items->count = n;
        return t->count;
    }
    case KWTCM_SETITEMS: return SetItems(t, reinterpret_cast<const KWTABITEMS*>(lParam));
    case KWTCM_SETDEFERUPDATE: {
        const LRESULT was = (t->flags & kFlagDefer) ? 1 : 0;
        t->flags = wParam ? (t->flags | kFlagDefer) : (t->flags & ~kFlagDefer);
        return was;
    }
    case KWTCM_SETSTYLE: {
        // Focus and deferral are state, not style, and would be lost if the flags came from the
        // new style alone.
        const DWORD keep = t->flags & (kFlagFocused | kFlagDefer);
        const bool bottomStyle = (t->flags & kFlagBottomStyle) != 0;
        t->flags = keep | FlagsFromStyle(DWORD(lParam));
        // The pictures differ in colour and height between the two looks; dropping the list makes
        // Layout build the other one.
        if (bottomStyle != ((t->flags & kFlagBottomStyle) != 0) && t->transitions) {
            ImageList_Destroy(t->transitions);
            t->transitions = nullptr;
        }
        Layout(t);
        InvalidateRect(t->hwnd, nullptr, TRUE);
        // This is the window's own style, which the message does not change; the new style lives
        // in `flags` alone.
        return GetWindowLongA(t->hwnd, GWL_STYLE);
    }
    case KWTCM_HITTEST:
    case KWTCM_INSERTHITTEST: {
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // The point arrives in screen coordinates.
        ScreenToClient(t->hwnd, &p);
        return msg == KWTCM_HITTEST ? HitTab(t, p) : InsertHit(t, p);
    }
    case KWTCM_SETINSERTMARK: return SetInsertMark(t, index);
    case KWTCM_REMOVEINSERTMARK: return SetInsertMark(t, -1);
    case KWTCM_SETMOVABLE: {
        const LRESULT was = t->movable;
        t->movable = wParam != 0;
        return was;
    }
    case KWTCM_ISDRAGGING: return t->movable && t->mouse == kDragging ? 1 : 0;
    case KWTCM_SETBKCOLOR:
        t->fill = COLORREF(lParam);
        InvalidateRect(t->hwnd, nullptr, TRUE);
        return 0;
    case KWTCM_GETITEMCOUNT: return t->count;
    default: return 0;
    }
}

LRESULT CALLBACK TabProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Handled before the lookup, because the record does not exist yet.
    if (msg == WM_CREATE) return OnCreate(hwnd, reinterpret_cast<const CREATESTRUCTA*>(lParam));
    TabCtl* t = Of(hwnd);
    if (!t) return DefWindowProcA(hwnd, msg, wParam, lParam);
    if (msg >= 1536 && msg <= 1636) return PrivateMessage(t, msg, wParam, lParam);
    // The tooltip sees mouse messages only if they are relayed, and gets them before the strip
    // acts on them.
    if (msg >= WM_MOUSEMOVE && msg <= WM_MOUSEWHEEL && t->tooltip) {
        MSG relay{hwnd, msg, wParam, lParam, DWORD(GetMessageTime()), {}};
        SendMessageA(t->tooltip, TTM_RELAYEVENT, 0, LPARAM(&relay));
    }
    const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (msg) {
    case WM_DESTROY: OnDestroy(t); return 0;
    case WM_SIZE:
    case WM_SYSCOLORCHANGE:
        Layout(t);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_SETFOCUS:
        t->flags |= kFlagFocused;
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_KILLFOCUS:
        t->flags &= ~kFlagFocused;
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_ENABLE:
        InvalidateRect(hwnd, nullptr, TRUE);
        UpdateWindow(hwnd);
        return 0;
    case WM_PAINT: Paint(t); return 0;
    case WM_ERASEBKGND: return EraseBackground(t, reinterpret_cast<HDC>(wParam));
    case WM_CANCELMODE:
        // Only a drag in progress is undone; other presses are not affected.
        if (t->movable && t->mouse == kDragging && GetCapture() == hwnd) EndDrag(t, true);
        return 0;
    case WM_GETDLGCODE:
        // On a fixed strip a held button claims all keys, so a dialog does not take Escape before
        // OnKey sees it.
        return !t->movable && GetCapture() == hwnd ? DLGC_WANTALLKEYS : DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_KEYDOWN: OnKey(t, wParam); return 0;
    case WM_LBUTTONDOWN: OnLeftDown(t, p); return 0;
    case WM_MOUSEMOVE: OnMove(t, p); return 0;
    case WM_LBUTTONUP: OnLeftUp(t); return 0;
    case WM_RBUTTONUP: {
        const int hit = HitTab(t, p);
        if (hit >= 0) {
            KWTCNTAB n{};
            n.index = hit;
            Notify(t, &n.hdr, KWTCN_RCLICK);
        }
        return 0;
    }
    default: break;
    }
    // Mouse messages without a case end here; DefWindowProcA would pass the wheel on to the
    // parent.
    if (msg >= WM_MOUSEMOVE && msg <= WM_MOUSEWHEEL) return 0;
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

BOOL TabControlInitialize(HMODULE module, LPCSTR className) {
    WNDCLASSA wc{};
    // Lets other modules in the process create the control by its class name.
    wc.style = CS_GLOBALCLASS;
    wc.lpfnWndProc = TabProc;
    wc.hInstance = module;
    wc.hCursor = KwLoadCursor(nullptr, MAKEINTRESOURCEA(32512));
    // A system colour index plus one is the Win32 form for a class brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(UINT_PTR(COLOR_BTNFACE + 1));
    wc.lpszClassName = className;
    return RegisterClassA(&wc) != 0;
}

// Fails while a window of the class still exists.
BOOL TabControlTerminate(HMODULE module, LPCSTR className) { return UnregisterClassA(className, module); }

// The caller owns the list and must destroy it; on failure it gets null and a size of 0 by 0.
HIMAGELIST TabControl_GenerateTransitions(BOOL bottomStyle, SIZE* size) {
    return MakeTransitions(bottomStyle != FALSE, size);
}
