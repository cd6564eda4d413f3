// The static control (see kwstatic.h).
#include "kernel/controls/kwstatic.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "kernel/controls/ctlshared.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/uilook.h"
#include "platform/memory.h"
#include "platform/controls.h"
#include "platform/resource.h"

namespace {

// Shows a packed DIB, a bitmap or the window's text, in that order of preference. StaticWndProc
// makes one record per window at WM_CREATE, finds it again through StOf and frees it at
// WM_DESTROY. Messages change the record; StPaint and StPaintInto later read it and hand the
// client area to one of the three drawing helpers. A DIB is checked and measured by
// KwStatic_PackedDibSize before it is copied, and KwStatic_DibPlacement scales it at paint time.
// Windows share the pattern brush for disabled bitmaps, so StaticInitialize must come before them
// and StaticTerminate after.
struct StaticRecord {
    HWND window;
    // Owned by the control, also when it came in through KWSTM_SETBITMAP: the next picture or text
    // change and WM_DESTROY delete it.
    HBITMAP bitmap;
    HFONT font;
    BITMAPINFOHEADER* dib;  // the control's own copy: header, colour table, pixels
    int dibColors;
    HPALETTE palette;
    // TRUE just for the underlined copy made in WM_SETFONT; a font passed in by the caller stays
    // the caller's to delete.
    BOOL fontOwned;
    BOOL textColorSet;
    COLORREF textColor;
};

// The checkerboard that disabled pictures are drawn through.
HBRUSH g_stPattern = nullptr;
HBITMAP g_stPatternBitmap = nullptr;

// No picture is larger than this (a guard against headers whose products run away).
constexpr uint64_t kStMaxDibBytes = 256ull << 20;

// Null before WM_CREATE and after WM_DESTROY, so the message handlers test the result.
StaticRecord* StOf(HWND hwnd) { return reinterpret_cast<StaticRecord*>(GetWindowLongPtrA(hwnd, sizeof(void*))); }

void StFreeDib(StaticRecord* s) {
    if (s->dib) LocalFree(s->dib);
    s->dib = nullptr;
    s->dibColors = 0;
}

void StDeleteBitmap(StaticRecord* s) {
    if (s->bitmap) DeleteObject(s->bitmap);
    s->bitmap = nullptr;
}

// Both old pictures go first, so a null or refused DIB returns FALSE with neither left. On success
// the block is copied and the caller keeps its own.
BOOL StSetDib(HWND hwnd, StaticRecord* s, const BITMAPINFOHEADER* src) {
    StDeleteBitmap(s);
    StFreeDib(s);
    int colors = 0;
    const size_t bytes = src ? KwStatic_PackedDibSize(src, &colors) : 0;
    if (!bytes) return FALSE;
    auto* copy = static_cast<BITMAPINFOHEADER*>(LocalAlloc(LMEM_FIXED, bytes));
    if (!copy) return FALSE;
    // The caller's block stays as it is; the copy carries the normalised header.
    std::memcpy(copy, src, bytes);
    const size_t masks = src->biCompression == BI_BITFIELDS ? 12 : 0;
    // A source count of 0 can stand for a full table; the copy states the real number of entries.
    copy->biClrUsed = DWORD(colors);
    // Takes header, masks and table off the total: for an 8-bit 10 x 10 picture, 1184 - 40 - 256 *
    // 4 leaves 120.
    copy->biSizeImage = DWORD(bytes - src->biSize - masks - size_t(colors) * 4);
    s->dib = copy;
    s->dibColors = colors;
    if (s->dibColors > 0) {
        const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(copy) + copy->biSize);
        std::vector<BYTE> block(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * size_t(s->dibColors));
        auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
        lp->palVersion = 0x300;
        lp->palNumEntries = WORD(s->dibColors);
        for (int i = 0; i < s->dibColors; ++i)
            lp->palPalEntry[i] = PALETTEENTRY{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, PC_RESERVED};
        if (s->palette) DeleteObject(s->palette);
        s->palette = CreatePalette(lp);
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    return TRUE;
}

void StDrawDib(const StaticRecord* s, HDC dc, const RECT& rc, DWORD style) {
    const BITMAPINFOHEADER* h = s->dib;
    const int w = h->biWidth, hh = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    RECT at = KwStatic_DibPlacement(style, rc.right - rc.left, rc.bottom - rc.top, w, hh);
    OffsetRect(&at, rc.left, rc.top);
    HPALETTE old = nullptr;
    if (s->palette) {
        old = SelectPalette(dc, s->palette, FALSE);
        RealizePalette(dc);
    }
    // The pixels follow the header and either the colour table or the 12 bytes of masks.
    // KwStatic_PackedDibSize counts no colours for BI_BITFIELDS, so the two terms are not both
    // nonzero.
    const BYTE* bits = reinterpret_cast<const BYTE*>(h) + h->biSize + size_t(s->dibColors) * 4 +
                       (h->biCompression == BI_BITFIELDS ? 12 : 0);
    SetStretchBltMode(dc, HALFTONE);
    StretchDIBits(dc, at.left, at.top, at.right - at.left, at.bottom - at.top, 0, 0, w, hh, bits,
                  reinterpret_cast<const BITMAPINFO*>(h), DIB_RGB_COLORS, SRCCOPY);
    if (old) SelectPalette(dc, old, FALSE);
}

void StDrawBitmap(const StaticRecord* s, HDC dc, const RECT& rc, DWORD style, bool enabled) {
    BITMAP bm{};
    if (!GetObjectA(s->bitmap, sizeof bm, &bm)) return;
    HDC mem = CreateCompatibleDC(dc);
    if (!mem) return;
    HGDIOBJ old = SelectObject(mem, s->bitmap);
    if (!(style & KWSS_NOTRANSLATE)) KwBitmapColorTranslate(mem, &bm, GetSysColor(COLOR_BTNFACE));
    const int W = rc.right - rc.left, H = rc.bottom - rc.top;
    const bool fits = bm.bmWidth <= W && bm.bmHeight <= H;
    RECT at{};
    // Centred at its own size, a 40 x 20 bitmap in 100 x 50 starts at 30, 15. The other branch
    // stretches it over the whole area without keeping its proportions, unlike a DIB.
    if (!(style & KWSS_FIT) && (!(style & KWSS_SHRINK) || fits)) {
        at.left = rc.left + (W - bm.bmWidth) / 2;
        at.top = rc.top + (H - bm.bmHeight) / 2;
        at.right = at.left + bm.bmWidth;
        at.bottom = at.top + bm.bmHeight;
    } else {
        at = rc;
    }
    SetStretchBltMode(dc, bm.bmPlanes == 1 && bm.bmBitsPixel == 1 ? BLACKONWHITE : COLORONCOLOR);
    const int aw = at.right - at.left, ah = at.bottom - at.top;
    if (enabled) {
        StretchBlt(dc, at.left, at.top, aw, ah, mem, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
    } else {
        // Destination AND (pattern OR source): every other pixel shows the background.
        const COLORREF bk = SetBkColor(dc, RGB(255, 255, 255)), tx = SetTextColor(dc, RGB(0, 0, 0));
        // With these colours the brush's 0 bits paint black and its 1 bits white. Black lets the
        // source through to the AND; white leaves the destination as it was.
        HGDIOBJ oldBrush = SelectObject(dc, g_stPattern);
        StretchBlt(dc, at.left, at.top, aw, ah, mem, 0, 0, bm.bmWidth, bm.bmHeight, 0xA803A9);
        SelectObject(dc, oldBrush);
        SetBkColor(dc, bk);
        SetTextColor(dc, tx);
    }
    SelectObject(mem, old);
    DeleteDC(mem);
}

void StDrawText(const StaticRecord* s, HWND hwnd, HDC dc, RECT rc, DWORD style, bool enabled) {
    HGDIOBJ oldFont = s->font ? SelectObject(dc, s->font) : nullptr;
    // Set after the parent's WM_CTLCOLORSTATIC answer, so the control's own colour beats link
    // blue, and link blue beats the parent's choice.
    if (s->textColorSet) SetTextColor(dc, s->textColor);
    else if (style & KWSS_LINK) SetTextColor(dc, RGB(0, 0, 255));
    char text[513] = {};
    GetWindowTextA(hwnd, text, 512);
    if (style & KWSS_ELLIPSIS) KwCalcStringEllipsis(dc, text, int(sizeof text), rc.right - rc.left - 4);
    SIZE ext{};
    GetTextExtentPoint32A(dc, "Ay", 2, &ext);
    rc.left += 2;
    rc.right -= 2;
    // Centres one line by the height of "Ay": in an area from 0 to 20 with a 13-pixel font, (0 -
    // 13 + 20) / 2 gives 3. Wrapped lines run on downwards from there.
    const int top = (rc.top - ext.cy + rc.bottom) / 2;
    const DWORD kind = style & 0x000F;
    rc.top = top;
    rc.bottom = rc.top + ext.cy;
    SetBkMode(dc, TRANSPARENT);
    if (enabled) {
        // Wrapped lines leave the one-line rectangle, so DrawTextA must not clip to it; the clip
        // region set in StPaintInto keeps them inside the control.
        UINT flags = DT_NOCLIP;
        if (kind == 1) flags |= DT_CENTER | DT_WORDBREAK;
        else if (kind == 2) flags |= DT_RIGHT;
        else if (kind == 12) flags |= DT_LEFT;
        else flags |= DT_WORDBREAK;
        if (style & SS_NOPREFIX) flags |= DT_NOPREFIX;
        if (style & KWSS_SINGLELINE) flags |= DT_SINGLELINE;
        DrawTextA(dc, text, -1, &rc, flags);
    } else {
        GrayStringA(dc, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)), nullptr, LPARAM(text),
                    int(std::strlen(text)), rc.left, rc.top, 0, 0);
    }
    if (oldFont) SelectObject(dc, oldFont);
}

void StPaintInto(const StaticRecord* s, HWND hwnd, HDC dc, RECT rc) {
    const DWORD style = DWORD(GetWindowLongA(hwnd, GWL_STYLE));
    const bool enabled = IsWindowEnabled(hwnd) != FALSE;
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    HWND parent = GetParent(hwnd);
    // The parent may also set the text colour in this DC, so it is asked before the content is
    // drawn. Without a parent or a brush the window colour fills the area.
    HBRUSH brush = parent ? reinterpret_cast<HBRUSH>(SendMessageA(parent, WM_CTLCOLORSTATIC, WPARAM(dc), LPARAM(hwnd)))
                          : nullptr;
    FillRect(dc, &rc, brush ? brush : GetSysColorBrush(COLOR_WINDOW));
    const DWORD kind = style & 0x000F;
    if (kind >= 4 && kind <= 9) {
        const COLORREF old = SetBkColor(dc, GetSysColor(COLOR_WINDOWFRAME));
        const int w = rc.right - rc.left, h = rc.bottom - rc.top;
        Controls_FillSolid(dc, rc.left, rc.top, w, 1);
        Controls_FillSolid(dc, rc.left, rc.bottom - 1, w, 1);
        Controls_FillSolid(dc, rc.left, rc.top, 1, h);
        Controls_FillSolid(dc, rc.right - 1, rc.top, 1, h);
        SetBkColor(dc, old);
        InflateRect(&rc, -1, -1);
    }
    // RestoreDC undoes the clipping and what the helpers leave changed, such as text colour,
    // background mode and stretch mode.
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, rc.left, rc.top, rc.right, rc.bottom);
    if (s->dib) StDrawDib(s, dc, rc, style);
    else if (s->bitmap) StDrawBitmap(s, dc, rc, style, enabled);
    else StDrawText(s, hwnd, dc, rc, style, enabled);
    RestoreDC(dc, saved);
}

void StPaint(HWND hwnd, StaticRecord* s) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT rc{};
    GetClientRect(hwnd, &rc);
    // A DIB goes straight to the window's DC, other content through the off-screen one. The inner
    // block ends mem before EndPaint releases the DC it was given.
    if (s->dib) {
        StPaintInto(s, hwnd, dc, rc);
    } else {
        kwctl::MemPaint mem(dc, rc.right, rc.bottom);
        StPaintInto(s, hwnd, mem.Dc(), rc);
    }
    EndPaint(hwnd, &ps);
}

HINSTANCE StModule(HWND hwnd) { return reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(hwnd, GWLP_HINSTANCE)); }

LRESULT CALLBACK StaticWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    StaticRecord* s = StOf(hwnd);
    switch (message) {
    case WM_CREATE: {
        s = static_cast<StaticRecord*>(LocalAlloc(LPTR, sizeof(StaticRecord)));
        if (!s) return -1;
        s->window = hwnd;
        SetWindowLongPtrA(hwnd, sizeof(void*), LONG_PTR(s));
        const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        if (cs->lpszName && cs->lpszName[0] == '#') s->bitmap = LoadBitmapA(StModule(hwnd), cs->lpszName + 1);
        return 0;
    }
    case WM_DESTROY:
        if (s) {
            StDeleteBitmap(s);
            StFreeDib(s);
            if (s->palette) DeleteObject(s->palette);
            if (s->fontOwned && s->font) DeleteObject(s->font);
            LocalFree(s);
            SetWindowLongPtrA(hwnd, sizeof(void*), 0);
        }
        break;
    case WM_SETTEXT:
        // "#name" loads a bitmap resource. The break still hands the text to DefWindowProcA, which
        // stores it for StDrawText, so a failed load shows the text itself. A DIB stays and goes
        // on covering both.
        if (s) {
            StDeleteBitmap(s);
            const char* text = reinterpret_cast<const char*>(lParam);
            if (text && text[0] == '#') s->bitmap = LoadBitmapA(StModule(hwnd), text + 1);
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        break;
    case WM_PAINT:
        if (!s) break;
        StPaint(hwnd, s);
        return 0;
    // StPaintInto fills the whole client area itself; erasing first would just add flicker.
    case WM_ERASEBKGND: return 0;
    case WM_SETCURSOR:
        if (GetWindowLongA(hwnd, GWL_STYLE) & KWSS_LINK) {
            SetCursor(KwGetUICursor(4));
            return TRUE;
        }
        break;
    case WM_SETFONT:
        if (!s) break;
        if (s->fontOwned && s->font) DeleteObject(s->font);
        s->fontOwned = FALSE;
        s->font = reinterpret_cast<HFONT>(wParam);
        // A link needs an underlined font, so a copy is made and owned; if that fails the caller's
        // plain font is kept.
        if ((GetWindowLongA(hwnd, GWL_STYLE) & KWSS_LINK) && s->font) {
            LOGFONTA lf{};
            if (GetObjectA(s->font, sizeof lf, &lf)) {
                lf.lfUnderline = TRUE;
                if (HFONT underlined = CreateFontIndirectA(&lf)) {
                    s->font = underlined;
                    s->fontOwned = TRUE;
                }
            }
        }
        break;
    case WM_GETFONT: return s ? LRESULT(s->font) : 0;
    // HTTRANSPARENT passes the mouse on to the window beneath, so a link gets its cursor and
    // clicks just when KWSS_HITTEST is set as well.
    case WM_NCHITTEST: return (GetWindowLongA(hwnd, GWL_STYLE) & KWSS_HITTEST) ? HTCLIENT : HTTRANSPARENT;
    case WM_GETDLGCODE: return DLGC_STATIC;
    case WM_LBUTTONDOWN:
        if (GetWindowLongA(hwnd, GWL_STYLE) & KWSS_LINK) {
            NMHDR n{hwnd, UINT_PTR(GetDlgCtrlID(hwnd)), UINT(KWN_LINKCLICK)};
            if (HWND parent = GetParent(hwnd)) SendMessageA(parent, WM_NOTIFY, n.idFrom, LPARAM(&n));
        }
        break;
    case KWSTM_LOADBITMAP:
        if (!s) return FALSE;
        StDeleteBitmap(s);
        s->bitmap = LoadBitmapA(wParam ? reinterpret_cast<HINSTANCE>(wParam) : StModule(hwnd),
                                reinterpret_cast<LPCSTR>(lParam));
        InvalidateRect(hwnd, nullptr, TRUE);
        return s->bitmap != nullptr;
    case KWSTM_SETBITMAP:
        if (!s) return FALSE;
        StDeleteBitmap(s);
        s->bitmap = reinterpret_cast<HBITMAP>(lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return s->bitmap != nullptr;
    case KWSTM_SETDIB: return s ? StSetDib(hwnd, s, reinterpret_cast<const BITMAPINFOHEADER*>(lParam)) : FALSE;
    case KWSTM_SETTEXTCOLOR:
        if (!s) return 0;
        s->textColorSet = wParam != 0;
        s->textColor = COLORREF(lParam);
        return 1;
    default: break;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace

// Works from the header alone, so the caller's block must really hold the bytes it describes. An
// 8-bit 10 x 10 DIB with biClrUsed 0 needs 40 + 256 * 4 + 12 * 10 = 1184 bytes.
size_t KwStatic_PackedDibSize(const BITMAPINFOHEADER* h, int* colors) {
    if (colors) *colors = 0;
    if (!h || h->biSize < sizeof(BITMAPINFOHEADER) || h->biSize > 1024) return 0;
    // The lowest LONG has no positive counterpart, and StDrawDib negates the height as an int.
    if (h->biWidth <= 0 || h->biHeight == 0 || h->biHeight == LONG(0x80000000) || h->biPlanes != 1) return 0;
    const int bits = h->biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return 0;
    int count = 0;
    uint64_t masks = 0;
    if (h->biCompression == BI_BITFIELDS) {
        if (bits != 16 && bits != 32) return 0;
        masks = 12;
    } else if (h->biCompression != BI_RGB) {
        return 0;
    } else {
        const uint32_t used = h->biClrUsed & 0xFFFF;
        if (bits <= 8) {
            const uint32_t most = 1u << bits;
            if (used > most) return 0;
            count = used ? int(used) : int(most);
        } else if (used > 256) {
            return 0;
        } else {
            count = int(used);
        }
    }
    const uint64_t height = uint64_t(h->biHeight < 0 ? -int64_t(h->biHeight) : int64_t(h->biHeight));
    // Rows are padded to 4 bytes: 24 bits at width 5 make 120 bits, so 4 words or 16 bytes.
    const uint64_t stride = ((uint64_t(bits) * uint64_t(h->biWidth) + 31) / 32) * 4;
    // Cannot wrap: at 32 bits the largest width and height give 4 * (2^31 - 1)^2, far enough under
    // 2^64 to add the header and table.
    const uint64_t image = stride * height;
    const uint64_t total = uint64_t(h->biSize) + masks + uint64_t(count) * 4 + image;
    if (image == 0 || total > kStMaxDibBytes) return 0;
    if (colors) *colors = count;
    return size_t(total);
}

RECT KwStatic_DibPlacement(DWORD style, int W, int H, int w, int h) {
    RECT r{};
    if (w <= 0 || h <= 0) return r;
    int dw = w, dh = h, x = 0, y = 0;
    // The width alone is fitted, and nothing is enlarged: 200 x 100 in 100 x 100 becomes 100 x 50
    // at 0, 25. A 200 x 400 picture becomes 100 x 200, starts at the top and is clipped.
    if ((style & KWSS_FIT) || ((style & KWSS_SHRINK) && (w > W || h > H))) {
        dw = w < W ? w : W;
        dh = int(int64_t(h) * dw / w);
        x = dw < W ? (W - dw) / 2 : 0;
        y = dh < H ? (H - dh) / 2 : 0;
    } else if (style & KWSS_ZOOMDIB) {
        // Aims at twice the size within the area, proportions kept. For 100 x 100 in 150 x 300 the
        // box is 150 x 200; its height asks for a width of 200, so the width decides and the
        // result is 150 x 150 at 0, 75.
        const int bw = W < 2 * w ? W : 2 * w, bh = H < 2 * h ? H : 2 * h;
        dw = int(std::lround(double(w) * bh / h));
        if (dw > bw) {
            dw = bw;
            dh = int(std::lround(double(h) * dw / w));
        } else {
            dh = bh;
        }
        x = int(std::floor((W - dw) / 2.0 + 0.5));
        y = int(std::floor((H - dh) / 2.0 + 0.5));
    } else {
        // A larger picture gets a negative offset and shows its middle: width 140 in 100 starts at
        // -20.
        x = (W - w) / 2;
        y = (H - h) / 2;
    }
    return RECT{x, y, x + dw, y + dh};
}

BOOL StaticInitialize(HMODULE module, LPCSTR className) {
    if (!g_stPattern) {
        const WORD rows[8] = {0x5555, 0xAAAA, 0x5555, 0xAAAA, 0x5555, 0xAAAA, 0x5555, 0xAAAA};
        g_stPatternBitmap = CreateBitmap(8, 8, 1, 1, rows);
        g_stPattern = g_stPatternBitmap ? CreatePatternBrush(g_stPatternBitmap) : nullptr;
    }
    // StOf reads the second of these two pointer slots, so the extra bytes must not shrink.
    return kwctl::RegisterControlClass(module, className, StaticWndProc, 0x400B, 2 * sizeof(void*),
                                       KwGetUICursor(32512), kwctl::SysColorClassBrush(COLOR_WINDOW));
}

// Both handles are reset so that a later StaticInitialize builds them anew. UnregisterClassA fails
// while a window of the class exists, so the windows must be gone first.
BOOL StaticTerminate(HMODULE module, LPCSTR className) {
    if (g_stPattern) DeleteObject(g_stPattern);
    if (g_stPatternBitmap) DeleteObject(g_stPatternBitmap);
    g_stPattern = nullptr;
    g_stPatternBitmap = nullptr;
    return UnregisterClassA(className, module);
}
