// The spread's painting: the header strips, the rows of cells with their texts, check boxes,
// images, image buttons and hosted controls, the empty rows below the last and the grid lines;
// and the tooltip that shows a cut-short cell's whole text. Asks the data source only for the
// rows and columns in view and allocates nothing while painting. UI thread only.
#include <algorithm>
#include <cstring>

#include "kernel/controls/spreadimpl.h"
#include "kernel/foundation/uilook.h"
#include "platform/commctrl.h"
#include "platform/controls.h"
#include "platform/text.h"

namespace kwspr {

// Draws the visible part of the grid into the window's DC and keeps the tooltip for cut-short text
// in step. Paint drives the order: column headers, then each visible row with its cells and row
// header, then empty rows, and the grid lines last, over the cells. PaintCell works out colours
// and selection once and passes the inside of the cell to one drawing routine chosen by the
// column's format and the cell's state. The routines share the DC's font, colours and background
// mode, so those that change them for a special purpose put them back. UpdateTip runs before
// painting starts and uses the same cell texts.
void FillSolid(HDC dc, const RECT& rc, COLORREF colour) {
    const COLORREF old = SetBkColor(dc, colour);
    // An opaque text call without text fills the rectangle with the background colour, so no brush
    // has to be created or freed.
    ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &rc, nullptr, 0, nullptr);
    SetBkColor(dc, old);
}

namespace {

void Raised(Spread* s, HDC dc, const RECT& rc, bool sunken) {
    FillSolid(dc, rc, s->face);
    const COLORREF tl = sunken ? s->shadow : s->hilite;
    const COLORREF br = sunken ? s->face : s->shadow;
    FillSolid(dc, RECT{rc.left, rc.top, rc.right, rc.top + 1}, tl);
    FillSolid(dc, RECT{rc.left, rc.top, rc.left + 1, rc.bottom}, tl);
    // The bottom and right edges are drawn after the top and left ones, so they own the two
    // corners where the edges meet.
    FillSolid(dc, RECT{rc.left, rc.bottom - 1, rc.right, rc.bottom}, br);
    FillSolid(dc, RECT{rc.right - 1, rc.top, rc.right, rc.bottom}, br);
}

// Draws text in `rc`, shortened with "..." when it does not fit (centred text is clipped).
void DrawCellText(HDC dc, const RECT& rc, const char* text, int align, int baseline, bool opaque) {
    const int len = int(std::strlen(text));
    SIZE ext{};
    GetTextExtentPoint32A(dc, text, len, &ext);
    const int width = rc.right - rc.left;
    UINT options = ETO_CLIPPED | (opaque ? ETO_OPAQUE : 0);
    // Alignment 3 is centred and 1 is left; other values go right. Centred text is clipped at both
    // sides and gets no dots.
    if (align == 3) {
        SetTextAlign(dc, TA_BASELINE | TA_CENTER);
        ExtTextOutA(dc, (rc.left + rc.right) / 2, baseline, options, &rc, text, UINT(len), nullptr);
        return;
    }
    const bool right = align != 1;
    SetTextAlign(dc, TA_BASELINE | (right ? TA_RIGHT : TA_LEFT));
    const int x = right ? rc.right : rc.left;
    if (ext.cx <= width) {
        ExtTextOutA(dc, x, baseline, options, &rc, text, UINT(len), nullptr);
        return;
    }
    SIZE dots{};
    GetTextExtentPoint32A(dc, "...", 3, &dots);
    int keep = len;
    // Drops one character at a time until the rest and the dots are narrower than the cell. With
    // 7-pixel letters, 9-pixel dots and a width of 50, six letters need 51, so five stay. In a
    // very narrow cell the count reaches 0 and the dots alone are drawn, clipped.
    while (keep > 0) {
        --keep;
        SIZE part{};
        GetTextExtentPoint32A(dc, text, keep, &part);
        if (part.cx + dots.cx < width) break;
    }
    char shortened[kTextSize + 4];
    // The cap keeps the copy inside the buffer: at most kTextSize - 1 characters plus three dots
    // and the terminator.
    keep = std::min<int>(keep, int(kTextSize) - 1);
    std::memcpy(shortened, text, size_t(keep));
    std::memcpy(shortened + keep, "...", 4);
    ExtTextOutA(dc, x, baseline, options, &rc, shortened, UINT(keep + 3), nullptr);
}

void DrawCheckBox(Spread* s, HDC dc, const RECT& box, const tKWSPREADCELL* c, DWORD row, DWORD col) {
    RECT b = box;
    FillSolid(dc, b, GetSysColor(COLOR_WINDOW));
    // Bits 8 to 10 of the cell state already have the values of the DFCS inactive, pushed and
    // checked flags. Bits 11 to 15 move down to form the button type, so 0x2000 becomes 4, a radio
    // button.
    UINT state = (c->state & 0x0700) | ((c->state >> 11) & 0x1F);
    // While a press is held over the box it is drawn as it would look afterwards: a check box
    // flips its mark and a radio button gains one. The cell's own state is not changed, and an
    // inactive box does not react.
    if (s->press.track.Shows(row, col) && !(state & DFCS_INACTIVE)) {
        state |= DFCS_PUSHED;
        if ((state & 0x1F) == 0) state ^= DFCS_CHECKED;
        else if ((state & 0x1F) == DFCS_BUTTONRADIO) state |= DFCS_CHECKED;
    }
    DrawFrameControl(dc, &b, DFC_BUTTON, state);
}

void SunkenEdge(HDC dc, RECT rc) { DrawEdge(dc, &rc, BDR_SUNKENOUTER, BF_RECT); }

// The images of a bitmap cell: images of imageWidth x imageHeight side by side (one image of the
// whole bitmap when the width is 0), one bitmap row per look (0 plain, 1 selected with the
// focus, 2 without); image i (at most eight) in its fixed slot only when state bit 8 + i is set.
// The strip stands right (alignment 0), centred (3) or left, clipped to `rc`.
void DrawImageStrip(Spread* s, HDC dc, const RECT& rc, const tKWSPREADCELL* c, int align, int look) {
    BITMAP bm{};
    if (!c->bitmap || !GetObjectA(c->bitmap, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) return;
    const int iw = c->imageWidth > 0 ? c->imageWidth : bm.bmWidth;
    const int ih = c->imageHeight > 0 ? std::min<int>(c->imageHeight, bm.bmHeight) : bm.bmHeight;
    // Images stand two pixels apart, with no gap after the last: a 64-pixel bitmap of 16-pixel
    // images has 4, and the strip is 4 * 18 - 2 = 70 wide. The limit of 8 matches the state bits
    // from 0x100 to 0x8000.
    const int count = std::min(8, std::max(1, bm.bmWidth / iw));
    // A bitmap without a row for this look uses its first row: with 16-pixel images in a height of
    // 32, look 2 would need 48.
    if ((look + 1) * ih > bm.bmHeight) look = 0;
    const int strip = count * (iw + 2) - 2;
    int x = align == 0 ? rc.right - strip - 1 : align == 3 ? (rc.left + rc.right - strip) / 2 : rc.left + 2;
    const int y = rc.top + std::max(0, int(rc.bottom - rc.top + 1 - ih) / 2);
    // The memory DC is made on first use and kept in the spread for later cells. The old bitmap is
    // selected back afterwards, because a bitmap can be selected into only one DC at a time.
    if (!s->imageDC) s->imageDC = CreateCompatibleDC(dc);
    if (!s->imageDC) return;
    HGDIOBJ old = SelectObject(s->imageDC, c->bitmap);
    for (int i = 0; i < count; ++i, x += iw + 2) {
        // A clear bit leaves a gap but x still advances, so an image keeps its place whichever
        // others are shown.
        if (!(c->state & (0x100 << i))) continue;
        const int left = std::max<int>(x, rc.left), right = std::min<int>(x + iw, rc.right + 1);
        const int bottom = std::min<int>(y + ih, rc.bottom + 1);
        if (right <= left || bottom <= y) continue;
        // When the left side is clipped the source starts the same distance into the image, so the
        // visible part does not shift.
        BitBlt(dc, left, y, right - left, bottom - y, s->imageDC, i * iw + (left - x), look * ih, SRCCOPY);
    }
    SelectObject(s->imageDC, old);
}

// An image-button cell: the text, then a button square a little larger than the image, whose
// image and up/down look follow the cell's state and value.
void DrawImageButtonCell(Spread* s, HDC dc, const RECT& rc, const tKWSPREADCELL* c, int align, int baseline,
                         DWORD row, DWORD col) {
    const int iw = c->imageWidth;
    RECT t{rc.left + 2, rc.top, rc.right - 2, rc.bottom};
    if (align == 0) t.right = rc.right - iw - 4;
    else t.left = rc.left + iw + 4;
    if (c->text[0]) DrawCellText(dc, t, c->text, 1, baseline, false);
    // The button is one pixel larger than the image on each side, but no taller than the cell, so
    // low rows give a smaller square.
    const int side = std::min<int>(iw + 2, rc.bottom - rc.top);
    if (side <= 0) return;
    int left = align == 0 ? rc.right - iw - 2 : align == 3 ? (rc.left + rc.right - side) / 2 : rc.left + 2;
    const int top = rc.top + (rc.bottom - rc.top - side + 1) / 2;
    RECT square{left, top, left + side, top + side};
    const bool pressed = s->press.track.Shows(row, col);
    int image = c->value;
    bool down = false, shift = false;
    if ((c->state & KWSPCS_CHECKBOX) && !(c->state & 0xF000)) {  // a toggle button
        // The low word of the value is the image when up and the high word the image when down: 3
        // and 4 show image 3 until the button is checked or pressed. Equal words mean that the
        // button is drawn down.
        down = (c->state & KWSPCS_CHECKED) || pressed || LOWORD(c->value) == HIWORD(c->value);
        image = down ? HIWORD(c->value) : LOWORD(c->value);
        shift = down;
        if (c->state & KWSPCS_CHECKED) {
            // A monochrome pattern brush takes its colours from the DC, so they are set for this
            // fill and put back before anything else is drawn.
            const COLORREF oldText = SetTextColor(dc, s->hilite), oldBk = SetBkColor(dc, s->face);
            FillRect(dc, &square, KwGetUIBrush(10001));
            SetTextColor(dc, oldText);
            SetBkColor(dc, oldBk);
            RECT inner = square;
            InflateRect(&inner, -1, -1);
            FrameRect(dc, &inner, KwGetUIBrush(15));
        }
    } else if (c->state & KWSPCS_CHECKBOX) {
        down = pressed;
    }
    if (c->bitmap)
        ImageList_Draw(static_cast<HIMAGELIST>(c->bitmap), image, dc, square.left + 1 + (shift ? 1 : 0),
                       square.top + 1 + (shift ? 1 : 0), ILD_TRANSPARENT);
    if (down) SunkenEdge(dc, square);
}

// A column of image buttons: the column's image at the cell's right, the text by the flags
// (0x4 always, 0x2 unless 0x1 and current), a sunken edge while a press is held on the button.
void DrawImageButtonColumn(Spread* s, HDC dc, const RECT& rc, const Hosted& h, const tKWSPREADCELL* c, int baseline,
                           bool isCurrent, DWORD row, DWORD col) {
    // The hosted entry's image array carries this column's settings: flags in slot 0, the image
    // list in 1, the width in 2 and the image index in 4.
    const DWORD flags = DWORD(h.image[0]);
    const int iw = int(h.image[2]);
    if (auto* list = reinterpret_cast<HIMAGELIST>(h.image[1])) {
        // The sizes start from the configured width, so the image can still be centred if the list
        // does not report its size.
        int w = iw, ih = iw;
        ImageList_GetIconSize(list, &w, &ih);
        ImageList_Draw(list, int(h.image[4]), dc, rc.right - iw - 2, rc.top + std::max(0, int(rc.bottom - rc.top - ih) / 2),
                       ILD_TRANSPARENT);
    }
    if ((flags & 0x4) || ((flags & 0x2) && !((flags & 0x1) && isCurrent))) {
        const RECT t{rc.left + 4, rc.top, rc.right - iw - 4, rc.bottom};
        DrawCellText(dc, t, c->text, 1, baseline, false);
    }
    // Without flag 0x2 a press anywhere in the cell shows the edge; with it, the press must be on
    // the strip.
    if (s->press.track.Shows(row, col) && (!(flags & 0x2) || s->press.track.onStrip)) {
        RECT edge{rc.left, rc.top, rc.right + 1, rc.bottom + 1};
        SunkenEdge(dc, edge);
    }
}

// Paints one cell completely: background, focus frame, then content. The caller's rectangle has an
// inclusive right and bottom; `inner` is the same area with exclusive ends, as the fill calls
// need.
void PaintCell(Spread* s, HDC dc, DWORD row, DWORD col, RECT rc) {
    const _spreadcol& column = s->cols[col];
    const bool focused = (s->flags & kFocused) != 0;
    const bool isCurrent = row == s->curRow && (col == s->curCol || s->curCol == H);
    bool selected;
    // When whole rows are painted, the look follows the current row and the focus, not the ranges.
    // Otherwise a cell in a range looks selected, except that the current cell stays plain while
    // the grid has the focus, so its frame can be seen; list mode turns that exception off.
    if (s->flags & kRowPaint) selected = focused && isCurrent;
    else selected = InAnyRange(s, row, col) && (!isCurrent || (s->exStyle & KWSPXS_LISTMODE) || !focused);
    // With both kinds of grid line the cell gives up its last pixel column, where PaintGrid draws
    // the vertical line.
    if ((s->style & (KWSPS_HGRID | KWSPS_VGRID)) == (KWSPS_HGRID | KWSPS_VGRID)) --rc.right;
    tKWSPREADCELL* c = CellText(s, row, col, KWSPP_DISPLAY);
    tKWSPREADCELL empty{};
    empty.text = const_cast<char*>("");
    if (!c) c = &empty;
    WORD format = column.format;
    // A cell with its own alignment replaces just the low two bits; the rest of the format still
    // comes from the column.
    if (c->state & KWSPCS_ALIGN) format = WORD((format & ~3) | (c->format & 3));
    const int align = format & 3;
    COLORREF fg = selected ? (focused ? s->selText : s->btnText) : s->text;
    const COLORREF bg = selected ? (focused ? s->sel : s->face) : s->bk;
    // The cell's own colour is applied last and so wins over the selection's text colour.
    if (c->state & KWSPCS_COLOR) fg = c->color;
    RECT inner = rc;
    ++inner.right;
    ++inner.bottom;
    FillSolid(dc, inner, bg);
    const bool frame = isCurrent && focused && !(s->flags & kRowPaint) && s->curCol != H;
    // The frame is made by filling the cell with the frame colour and filling again two pixels
    // further in. The later content is then laid out inside the frame.
    if (frame) {
        FillSolid(dc, inner, s->frame);
        InflateRect(&inner, -2, -2);
        FillSolid(dc, inner, bg);
    }
    SetTextColor(dc, fg);
    SetBkColor(dc, bg);
    HGDIOBJ oldFont = (c->state & KWSPCS_FONT) && c->font ? SelectObject(dc, c->font) : nullptr;
    const int baseline = rc.bottom - s->extraRowH / 2 - 2;
    RECT textRc{inner.left + 2, inner.top, inner.right - 2, inner.bottom};
    const Hosted* h = col < s->hosted.size() ? &s->hosted[col] : nullptr;
    // A spinner appears just in the current cell while the grid has the focus; other hosted kinds
    // are drawn in each row of the column.
    const bool hosted = h && h->instance && (h->kind != KWSPREADCTRL_SPINNER || (isCurrent && focused));
    if (hosted) {
        RECT t;
        RECT at = HostedRect(*h, rc, align, &t);
        // One control instance serves the whole column and is bound to each row's value and place
        // just before it is drawn. While the user holds it, it must stay with its row, so it is
        // not bound again and other rows in that column show their text without it.
        const bool held = g_hold.Holds(s) && g_hold.column == col;
        if (!held || h->row == row) {
            if (!held) Bind(s, col, row, at, c->value, false);
            DrawHosted(s, col, dc);
        }
        if (t.right > t.left) DrawCellText(dc, t, c->text, h->kind == KWSPREADCTRL_SPINNER ? align : 0, baseline, false);
    } else if (h && h->kind == KWSPREADCTRL_IMAGEBUTTONS) {
        DrawImageButtonColumn(s, dc, inner, *h, c, baseline, isCurrent, row, col);
    } else if ((format & KWSPCF_CHECKBOX) && (c->state & KWSPCS_CHECKBOX) && !(format & KWSPCF_BITMAP)) {
        // With 16-pixel rows the box is 12 pixels wide and starts 8 from the left, and the text
        // starts at 32. UpdateTip adds the same two row heights when it measures such a cell.
        const int box = s->rowH - 4;
        RECT b{rc.left + s->rowH / 2, rc.top + 2, rc.left + s->rowH / 2 + box, rc.top + 2 + box};
        DrawCheckBox(s, dc, b, c, row, col);
        RECT t = textRc;
        t.left = rc.left + 2 * s->rowH;
        DrawCellText(dc, t, c->text, 1, baseline, false);
    } else if ((format & KWSPCF_BITMAP) && (format & KWSPCF_CHECKBOX) && (c->state & KWSPCS_CHECKBOX)) {
        const int box = s->rowH - 4;
        const int x = (rc.left + rc.right - box) / 2;
        DrawCheckBox(s, dc, RECT{x, rc.top + 2, x + box, rc.top + 2 + box}, c, row, col);
    } else if (format & KWSPCF_BITMAP) {
        const int look = selected ? (focused ? 1 : 2) : 0;
        DrawImageStrip(s, dc, inner, c, align, look);
        if (align == 1 && c->text[0]) {
            RECT t = textRc;
            // Text beside images starts after the width of one image. With no image width set it
            // starts near the left edge.
            t.left = inner.left + (c->imageWidth > 0 ? c->imageWidth : 0) + 3;
            DrawCellText(dc, t, c->text, 1, baseline, false);
        }
    } else if (format & KWSPCF_IMAGEBUTTON) {
        DrawImageButtonCell(s, dc, inner, c, align, baseline, row, col);
    } else {
        DrawCellText(dc, textRc, c->text, align, baseline, false);
    }
    // The cell's font is taken out again because the DC is shared with the cells that follow.
    if (oldFont) SelectObject(dc, oldFont);
    if ((s->flags & kRowPaint) && isCurrent && focused) DrawFocusRect(dc, &inner);
}

void PaintRow(Spread* s, HDC dc, DWORD row, const RECT& update) {
    int top, bottom;
    if (!RowRect(s, row, &top, &bottom)) return;
    int x = s->rowHeaderW;
    ForDisplayed(s, [&](DWORD c) {
        const int w = s->cols[c].pixelWidth;
        if (!w) return true;
        // A column owns the pixels from x + 1 to x + w, the last one being its grid line. With a
        // 30-pixel row header and a width of 64 that is 31 to 94, and the next cell starts at 95.
        RECT rc{x + 1, top, x + w, bottom};
        x += w;
        // x moves on before this test, so columns outside the update area still count toward the
        // position. The returned value ends the walk at the client's right edge.
        if (rc.left < update.right && rc.right >= update.left) PaintCell(s, dc, row, c, rc);
        return x < s->client.right;
    });
    // The area right of the last column is filled here, since no cell covers it.
    if (x + 1 < s->client.right) FillSolid(dc, RECT{x + 1, top, s->client.right, bottom + 1}, s->bk);
}

void PaintEmptyRow(Spread* s, HDC dc, int top) {
    const bool focused = (s->flags & kFocused) != 0;
    // The row number is worked out from the position: top row 100, a 20-pixel header, 16-pixel
    // rows and a top of 52 give row 102. It is needed because a selection can reach below the last
    // row.
    const DWORD row = DWORD(s->vs.pos) + DWORD((top - s->colHeaderH) / std::max(1, s->rowH));
    int x = s->rowHeaderW;
    ForDisplayed(s, [&](DWORD c) {
        const int w = s->cols[c].pixelWidth;
        RECT rc{x + 1, top, x + w + 1, top + s->rowH};
        x += w;
        const bool sel = InAnyRange(s, row, c);
        FillSolid(dc, rc, sel ? (focused ? s->sel : s->face) : s->bk);
        // The row directly below the last one can be current, and then shows the same kind of
        // frame as a real cell. Empty rows further down do not.
        if (focused && row == s->curRow && c == s->curCol && row == s->rowCount) {
            FillSolid(dc, rc, s->frame);
            InflateRect(&rc, -2, -2);
            FillSolid(dc, rc, s->bk);
        }
        return x < s->client.right;
    });
    if (x + 1 < s->client.right) FillSolid(dc, RECT{x + 1, top, s->client.right, top + s->rowH}, s->bk);
    if (s->rowHeaderW) Raised(s, dc, RECT{0, top, s->rowHeaderW, top + s->rowH}, false);
}

void PaintColumnHeaders(Spread* s, HDC dc) {
    if (!s->colHeaderH) return;
    const bool sinks = (s->style & (KWSPS_MULTIROW | KWSPS_MULTICOLUMN)) != 0;
    // Text is drawn transparently so that it does not cover the raised face; opaque mode is
    // restored at the end for the cells.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, IsWindowEnabled(s->hwnd) ? s->btnText : GetSysColor(COLOR_GRAYTEXT));
    if (s->rowHeaderW) {
        bool all = false;
        // The corner sinks when some range runs to H in both directions, which the code treats as
        // everything being selected.
        for (const auto& r : s->ranges) all |= r.lastRow == H && r.lastColumn == H;
        Raised(s, dc, RECT{0, 0, s->rowHeaderW, s->colHeaderH}, sinks && all);
    }
    int x = s->rowHeaderW;
    ForDisplayed(s, [&](DWORD c) {
        const int w = s->cols[c].pixelWidth;
        if (!w) return true;
        RECT rc{x + 1, 0, x + w + 1, s->colHeaderH};
        x += w;
        bool sunk = false;
        if (sinks)
            for (const auto& r : s->ranges) sunk |= RangeCoversColumn(r, c);
        FillSolid(dc, RECT{rc.left - 1, 0, rc.left, s->colHeaderH}, s->frame);
        Raised(s, dc, rc, sunk);
        if (s->cols[c].format & KWSPCF_GRAYHEADER) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
        RECT t = rc;
        InflateRect(&t, -2, -1);
        if (sunk) OffsetRect(&t, 0, 1);
        // The sorted column gives up 13 pixels for the arrow. A header 80 wide at x 0 leaves text
        // from 3 to 66, and the arrow spans 69 to 76. Direction 0 points up, other values down.
        if (c == s->sortCol) t.right -= 13;
        DrawTextA(dc, ColumnName(s, c), -1, &t, DT_CENTER | DT_NOPREFIX);
        if (c == s->sortCol && s->colHeaderH > 10 && t.right > t.left) {
            const int cx = t.right + 6, cy = s->colHeaderH / 2;
            POINT tri[3];
            if (s->sortDir == 0) tri[0] = {cx - 3, cy + 3}, tri[1] = {cx + 4, cy + 3}, tri[2] = {cx, cy - 3};
            else tri[0] = {cx - 3, cy - 3}, tri[1] = {cx + 4, cy - 3}, tri[2] = {cx, cy + 3};
            HGDIOBJ old = SelectObject(dc, KwGetUIPen(16));
            Polyline(dc, tri, 3);
            SelectObject(dc, old);
        }
        // The normal text colour is set again for each column, because a greyed header would
        // otherwise grey those after it.
        SetTextColor(dc, IsWindowEnabled(s->hwnd) ? s->btnText : GetSysColor(COLOR_GRAYTEXT));
        return x < s->client.right;
    });
    if (x + 1 < s->client.right) Raised(s, dc, RECT{x + 1, 0, s->client.right, s->colHeaderH}, false);
    SetBkMode(dc, OPAQUE);
}

void PaintRowHeader(Spread* s, HDC dc, DWORD row, int top) {
    const bool sinks = (s->style & (KWSPS_MULTIROW | KWSPS_MULTICOLUMN)) != 0;
    bool sunk = false;
    if (sinks)
        for (const auto& r : s->ranges) sunk |= RangeCoversRow(r, row);
    RECT rc{0, top, s->rowHeaderW, top + s->rowH};
    Raised(s, dc, rc, sunk);
    // Rows past the end, or beyond the row hint, keep a blank header face and the data source is
    // not asked for their text.
    if (row >= s->rowCount || row > s->rowHint) return;
    tKWSPREADCELL* c = s->data.GetRowHeaderText(&s->data, row, H, KWSPP_DISPLAY);
    if (!c || !c->text) return;
    // These are the bits that select images in DrawImageStrip; with none set the strip is not
    // drawn. The images stand left and the text right.
    if (c->state & 0xFF00) DrawImageStrip(s, dc, rc, c, 1, 0);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, IsWindowEnabled(s->hwnd) ? s->btnText : GetSysColor(COLOR_GRAYTEXT));
    RECT t{rc.left + 2, rc.top, rc.right - 1, rc.bottom};
    DrawCellText(dc, t, c->text, 0, rc.bottom - s->extraRowH / 2 - 2, false);
    SetBkMode(dc, OPAQUE);
}

void PaintGrid(Spread* s, HDC dc, const RECT& update, int rowsBottom) {
    // Black and white are set because a monochrome pattern brush would use the DC's colours, and
    // the fixed brush origin keeps a pattern aligned between partial repaints.
    const COLORREF oldText = SetTextColor(dc, RGB(0, 0, 0)), oldBk = SetBkColor(dc, RGB(255, 255, 255));
    SetBrushOrgEx(dc, 0, 0, nullptr);
    if (s->style & KWSPS_HGRID) {
        // Each line lies on the last pixel of its row: with a 20-pixel header and 16-pixel rows at
        // 35, 51 and so on. Lines above the update area are stepped over, so the spacing still
        // counts from the header.
        for (int y = s->colHeaderH - 1 + s->rowH; y < update.bottom && y < rowsBottom; y += s->rowH) {
            if (y < update.top) continue;
            RECT line{s->rowHeaderW + 1, y, update.right, y + 1};
            FillRect(dc, &line, s->grid);
        }
    }
    if (s->style & KWSPS_VGRID) {
        int x = s->rowHeaderW;
        ForDisplayed(s, [&](DWORD c) {
            x += s->cols[c].pixelWidth;
            RECT line{x, s->colHeaderH, x + 1, rowsBottom};
            if (s->cols[c].pixelWidth) FillRect(dc, &line, s->grid);
            return x < s->client.right;
        });
    }
    SetTextColor(dc, oldText);
    SetBkColor(dc, oldBk);
}

}  // namespace

void HideTip(Spread* s) {
    if (s->tip) {
        DestroyWindow(s->tip);
        s->tip = nullptr;
        // A new tooltip window knows no tool, so the flag must be cleared with the window or the
        // next tip would update an entry that does not exist.
        s->tipAdded = false;
    }
}

// Shows the full text of the cell under the pointer over the cell's own text when the cell
// cuts it short (style KWSPS_TOOLTIPS); re-evaluated on every mouse message and paint.
void UpdateTip(Spread* s) {
    if (!(s->style & KWSPS_TOOLTIPS) || !HasData(s)) return;
    POINT p{};
    GetCursorPos(&p);
    ScreenToClient(s->hwnd, &p);
    const bool inside = p.x >= 0 && p.y >= 0 && p.x < s->client.right && p.y < s->client.bottom;
    const DWORD row = inside ? RowAt(s, p.y) : H, col = inside ? ColumnAt(s, p.x) : H;
    // No tip is shown outside the cells, during editing, while the mouse is captured or while a
    // hosted control is held. Clearing tipHeld also lets a cell show its tip again after the
    // pointer has left the cells.
    if (row == H || col == H || row >= s->rowCount || col >= s->colCount || s->state == kEditing ||
        GetCapture() == s->hwnd || g_hold.Holds(s)) {
        HideTip(s);
        s->tipHeld = false;
        return;
    }
    if (GetActiveWindow() != GetAncestor(s->hwnd, GA_ROOT)) {
        // Inactive: this cell shows no tip, not even once the window is active again.
        HideTip(s);
        s->tipRow = row, s->tipCol = col, s->tipHeld = true;
        return;
    }
    // A held cell stays without a tip until the pointer reaches a different one.
    if (s->tipHeld && row == s->tipRow && col == s->tipCol) return;
    s->tipHeld = false;
    s->tipRow = row, s->tipCol = col;
    tKWSPREADCELL* c = CellText(s, row, col, KWSPP_DISPLAY);
    if (!c || !c->text || !c->text[0]) {
        HideTip(s);
        return;
    }
    // The text is measured in the font that the cell is drawn with, and the tip later gets the
    // same font so that it covers the text exactly.
    HFONT font = (c->state & KWSPCS_FONT) && c->font ? c->font : Font(s);
    HDC dc = GetDC(s->hwnd);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE ext{};
    GetTextExtentPoint32A(dc, c->text, int(std::strlen(c->text)), &ext);
    SelectObject(dc, old);
    ReleaseDC(s->hwnd, dc);
    const int image = std::max(0, c->imageWidth);
    // The width needed is the text, the image beside it and a 6-pixel margin. Text of 60 with a
    // 16-pixel image needs 82, so a column of 80 shows the tip and one of 82 does not.
    int need = ext.cx + image + 6;
    if ((s->cols[col].format & KWSPCF_CHECKBOX) && (c->state & KWSPCS_CHECKBOX)) need += 2 * s->rowH;
    if (need <= s->cols[col].pixelWidth) {
        HideTip(s);
        return;
    }
    RECT rc;
    if (!CellRect(s, row, col, &rc)) return;
    // The text is copied into the spread because the tool record points to it. Longer text is cut
    // to the buffer.
    lstrcpynA(s->tipText, c->text, int(sizeof s->tipText));
    if (!s->tip) {
        s->tip = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, WS_POPUP, 0, 0, 0, 0, s->hwnd, nullptr,
                                 reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(s->hwnd, GWLP_HINSTANCE)), nullptr);
        if (!s->tip) return;
    }
    TOOLINFOA ti{};
    ti.cbSize = sizeof ti;
    // Tracking with absolute placement puts the tip where this code says, and the transparent flag
    // passes mouse messages through to the grid beneath it.
    ti.uFlags = TTF_IDISHWND | TTF_TRACK | TTF_ABSOLUTE | TTF_TRANSPARENT;
    ti.hwnd = s->hwnd;
    ti.uId = reinterpret_cast<UINT_PTR>(s->hwnd);
    ti.lpszText = s->tipText;
    // The tool is added once for each tooltip window and updated afterwards.
    SendMessageA(s->tip, s->tipAdded ? TTM_SETTOOLINFOA : TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
    s->tipAdded = true;
    SendMessageA(s->tip, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    POINT at{rc.left + image, rc.bottom - s->textH - 3 - ((s->style & KWSPS_HGRID) ? 1 : 0)};
    ClientToScreen(s->hwnd, &at);
    SendMessageA(s->tip, TTM_TRACKPOSITION, 0, MAKELPARAM(at.x, at.y));
    SendMessageA(s->tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));
    // A running timer is not restarted, so later mouse messages do not push back the five seconds.
    if (!s->tipTimer) s->tipTimer = SetTimer(s->hwnd, kTimerTip, 5000, nullptr) != 0;
}

void Paint(Spread* s) {
    UpdateTip(s);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(s->hwnd, &ps);
    if (!HasData(s)) {
        // BeginPaint and EndPaint run even without data, because otherwise the window would stay
        // invalid and WM_PAINT would keep coming.
        EndPaint(s->hwnd, &ps);
        return;
    }
    EnsureLayout(s);
    HGDIOBJ oldFont = SelectObject(dc, Font(s));
    // The present colours are set before the parent is asked, so a parent that changes nothing
    // leaves them as they were. Whatever it sets on the DC is read back into the spread and used
    // for the cells.
    SetTextColor(dc, s->text);
    SetBkColor(dc, s->bk);
    if (HWND parent = GetParent(s->hwnd)) {
        SendMessageA(parent, 0x13F, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(s->hwnd));
        s->text = GetTextColor(dc);
        s->bk = GetBkColor(dc);
    }
    const RECT& u = ps.rcPaint;
    if (u.top < s->colHeaderH) PaintColumnHeaders(s, dc);
    int y = s->colHeaderH;
    DWORD row = DWORD(s->vs.pos);
    for (; y < s->client.bottom && y <= u.bottom; y += s->rowH, ++row) {
        // Rows above the update area are skipped without asking the data source, while y and the
        // row number still advance together.
        if (y + s->rowH <= u.top) continue;
        if (row >= s->rowCount) break;
        tKWSPREADCELL* info = s->data.GetRowInfo(&s->data, row);
        // A row without a record or text gets no cells, but its row header is still drawn.
        if (info && info->text) PaintRow(s, dc, row, u);
        if (s->rowHeaderW && u.left < s->rowHeaderW) PaintRowHeader(s, dc, row, y);
    }
    // y now stands where the real rows ended, and the empty rows carry on from there to the end of
    // the update area. The grid then takes the lower of the two ends, so its lines cover both
    // parts.
    const int rowsBottom = y;
    for (; y < s->client.bottom && y <= u.bottom; y += s->rowH) PaintEmptyRow(s, dc, y);
    PaintGrid(s, dc, u, std::max(rowsBottom, y));
    SelectObject(dc, oldFont);
    EndPaint(s->hwnd, &ps);
}

}  // namespace kwspr
