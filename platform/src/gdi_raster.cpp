// Raster operations: brushes made concrete, pattern fills (FillRect, PatBlt, FrameRect,
// InvertRect), source blits (BitBlt, StretchBlt) with the ternary raster operations, pen
// spans with the binary ones, single pixels, and the surface-level fills of the window
// manager. Load: the hottest GDI path; every loop runs row by row with the operation chosen
// once per call (fill/memmove for the plain copies), never per pixel through a pointer.
#include <algorithm>
#include <cstring>

#include "platform/src/gdi_internal.h"

namespace kwplat::gdi {
namespace {

// 8x8 hatch masks, one byte per row, bit 7 = leftmost pixel.
const uint8_t kHatch[6][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF},  // horizontal
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},  // vertical
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // forward diagonal
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // backward diagonal
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0xFF},  // cross
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // diagonal cross
};

// Stride counts pixels, not bytes. The product is formed as ptrdiff_t so that large surfaces do
// not overflow int. Neither y nor the later x is checked, so callers clip first.
inline uint32_t* Row(const Surface& s, int y) {
    return s.pixels + static_cast<ptrdiff_t>(y) * s.stride;
}

// A ternary code is a truth table whose bit number is pattern*4 + source*2 + destination. Shifting
// by 2 lines up the entries for source 1 with those for source 0; any difference means the source
// matters. 0xCC ^ 0x33 is 0xFF, masked 0x33, so yes; 0xF0 ^ 0x3C is 0xCC, masked 0, so no.
bool UsesSource(unsigned code) {
    return (((code >> 2) ^ code) & 0x33) != 0;
}
// The same comparison for the pattern bit, four places apart: 0xF0 ^ 0x0F leaves 0x0F under the
// mask, so the pattern matters, while 0xCC ^ 0x0C is 0xC0 and leaves 0.
bool UsesPattern(unsigned code) {
    return (((code >> 4) ^ code) & 0x0F) != 0;
}

// Brush handles may also be a system colour index + 1 (the class-background idiom).
std::shared_ptr<Brush> BrushFromHandle(HBRUSH h) {
    auto v = reinterpret_cast<uintptr_t>(h);
    // Values this small cannot be object addresses, so they are free to carry an index.
    // COLOR_WINDOW + 1 is 6, which selects the brush of system colour 5, white.
    if (v >= 1 && v <= 31) return LookupAs<Brush>(GetSysColorBrush(static_cast<int>(v - 1)), Kind::Brush);
    return LookupAs<Brush>(h, Kind::Brush);
}

// Describes where a blit reads from. The defaults describe a colour surface, which suits loose
// surfaces that have no DC behind them.
struct Source {
    Surface s{};
    bool mono = false;
    uint32_t bk = 0;  // the source DC's background colour (colour to monochrome)
};

// Converts one source pixel for the destination's format.
struct Convert {
    // Set once per blit by BltRows and then applied to each pixel read. Going to colour, zero
    // takes the text colour and non-zero the background. Going to monochrome, pixels equal to the
    // source background become white and the rest black; the top byte is masked off first, as it
    // is not part of the colour.
    int mode = 0;  // 0 none, 1 mono to colour, 2 colour to mono
    uint32_t fg = 0, bg = 0, srcBk = 0;
    uint32_t operator()(uint32_t s) const {
        if (mode == 1) return s ? bg : fg;
        if (mode == 2) return (s & 0xFFFFFF) == srcBk ? 0xFFFFFFu : 0u;
        return s;
    }
};

// Applies one operation to n pixels of a row. The five codes handled first depend on the source
// and not on the pattern, and they read s without a test, so s may be null only for codes that
// ignore the source. x and y are surface coordinates of the first pixel and serve to find the
// pattern's phase.
void RopRow(uint32_t* d, const uint32_t* s, const Pattern* pat, int x, int y, int n, unsigned code) {
    switch (code) {
        case 0xCC:
            std::memmove(d, s, sizeof(uint32_t) * static_cast<size_t>(n));
            return;
        case 0x88:
            for (int i = 0; i < n; ++i) d[i] &= s[i];
            return;
        case 0xEE:
            for (int i = 0; i < n; ++i) d[i] |= s[i];
            return;
        case 0x66:
            for (int i = 0; i < n; ++i) d[i] ^= s[i];
            return;
        case 0x33:
            for (int i = 0; i < n; ++i) d[i] = ~s[i] & 0xFFFFFF;
            return;
        default:
            break;
    }
    // A solid pattern has one colour and no gaps, so it avoids the tile lookup. A missing source
    // is passed as 0, which cannot affect a code that ignores it.
    if (pat && pat->solid) {
        uint32_t p = pat->color;
        for (int i = 0; i < n; ++i) d[i] = Rop3(code, p, s ? s[i] : 0, d[i]);
    } else if (pat) {
        // Pixels the pattern does not draw, the gaps of a transparent hatch, keep their old value
        // whatever the operation is.
        for (int i = 0; i < n; ++i)
            if (pat->Drawn(x + i, y)) d[i] = Rop3(code, pat->At(x + i, y), s ? s[i] : 0, d[i]);
    } else {
        for (int i = 0; i < n; ++i) d[i] = Rop3(code, 0, s ? s[i] : 0, d[i]);
    }
}

// Blits src (already in surface coordinates) to dst rectangle `r` of surface coordinates,
// one-to-one or scaled. srcX/srcY map each destination column/row to a source one (-1: none).
void BltRows(DC& dst, const RECT& target, const Source& src, const std::vector<int>& mapX, const std::vector<int>& mapY,
             unsigned code, const Pattern* pat) {
    // The colours of a monochrome source come from the destination DC, whereas reducing colour to
    // monochrome uses the background of the source DC. When both sides have the same format the
    // mode stays 0 and pixels pass unchanged.
    Convert conv;
    bool dstMono = dst.monochrome();
    if (src.mono && !dstMono) {
        conv.mode = 1;
        conv.fg = ToPixel(dst.st.textColor);
        conv.bg = ToPixel(dst.st.bkColor);
    } else if (!src.mono && dstMono) {
        conv.mode = 2;
        conv.srcBk = src.bk;
    }
    // One scratch row is reused for all rows and pieces. It holds converted source pixels, so
    // RopRow deals with a single format.
    std::vector<uint32_t> row;
    ForEachClipped(dst, target, [&](const RECT& piece) {
        int n = piece.right - piece.left;
        row.resize(static_cast<size_t>(n));
        for (int y = piece.top; y < piece.bottom; ++y) {
            // The maps are indexed from the corner of the whole target, not of the clipped piece,
            // so clipping does not shift the picture. A row without a source leaves the
            // destination untouched.
            int sy = mapY[static_cast<size_t>(y - target.top)];
            if (sy < 0) continue;
            const uint32_t* srow = Row(src.s, sy);
            int i = 0;
            while (i < n) {
                // Runs of columns whose source exists.
                int sx = mapX[static_cast<size_t>(piece.left - target.left + i)];
                if (sx < 0) {
                    ++i;
                    continue;
                }
                // Gathers neighbouring columns that have a source and paints them in one call.
                // With column map -1, -1, 0, 1, 2 the run starts at 2 and is 3 long; the first two
                // destination pixels are left alone.
                int start = i;
                while (i < n && mapX[static_cast<size_t>(piece.left - target.left + i)] >= 0) {
                    row[static_cast<size_t>(i)] = conv(srow[mapX[static_cast<size_t>(piece.left - target.left + i)]]);
                    ++i;
                }
                RopRow(Row(dst.surface, y) + piece.left + start, row.data() + start, pat, piece.left + start, y,
                       i - start, code);
            }
        }
    });
}

// Builds the source index for each destination column or row, or -1 where it falls outside 0 to
// srcLimit - 1. srcLen must already be positive; the direction is given by mirror.
std::vector<int> MapAxis(int dstLen, int srcStart, int srcLen, bool mirror, int srcLimit) {
    std::vector<int> map(static_cast<size_t>(dstLen));
    for (int i = 0; i < dstLen; ++i) {
        // The product is formed in 64 bits because two int lengths can overflow, and the division
        // rounds down. Stretching 2 pixels to 4 gives 0, 0, 1, 1; shrinking 4 to 2 gives 0, 2.
        // Mirrored, a one-to-one map of 4 pixels from 10 reads 13, 12, 11, 10.
        long long k = static_cast<long long>(i) * srcLen / dstLen;
        long long s = mirror ? srcStart + srcLen - 1 - k : srcStart + k;
        map[static_cast<size_t>(i)] = (s >= 0 && s < srcLimit) ? static_cast<int>(s) : -1;
    }
    return map;
}

}  // namespace

// Turns a brush into pixels in the destination's format, taking DC-dependent colours as they are
// at this moment, so the result is for immediate use. The origin is in surface coordinates and
// fixes where the tile starts. dc may be null, as in the window manager's fills; defaults then
// replace the DC's colours and mode.
Pattern RealizeBrush(const DC* dc, const Brush& brush, POINT origin, bool mono) {
    Pattern p;
    p.ox = origin.x;
    p.oy = origin.y;
    COLORREF color = brush.sysColor >= 0 ? SysColor(brush.sysColor) : brush.color;
    if (brush.dcBrush && dc) color = dc->st.dcBrushColor;
    uint32_t c = ToPixel(color);
    // Reduced to black or white before the style is looked at, so solid and hatched brushes both
    // start from a valid monochrome value.
    if (mono) c = ToMono(c);
    switch (brush.style) {
        case BS_NULL:
            p.none = true;
            return p;
        case BS_SOLID:
            p.color = c;
            return p;
        case BS_HATCHED: {
            p.solid = false;
            p.w = p.h = 8;
            p.pix.assign(64, c);
            // Without a DC the gaps of a hatch are painted, in white. In transparent mode a mask
            // marks the line pixels. An empty mask means that the whole tile is drawn, and
            // StretchCore tests for exactly that.
            bool opaque = !dc || dc->st.bkMode == OPAQUE;
            uint32_t bk = dc ? ToPixel(dc->st.bkColor) : 0xFFFFFF;
            if (mono) bk = ToMono(bk);
            if (!opaque) p.mask.assign(64, 0);
            const uint8_t* rows = kHatch[brush.hatch];
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    // Bit 7 is the leftmost pixel, so x = 0 shifts by 7: the row byte 0x80 marks
                    // just the first pixel.
                    bool on = (rows[y] >> (7 - x)) & 1;
                    if (!on) p.pix[static_cast<size_t>(y * 8 + x)] = bk;
                    if (!opaque) p.mask[static_cast<size_t>(y * 8 + x)] = on ? 1 : 0;
                }
            return p;
        }
        case BS_PATTERN: {
            p.solid = false;
            p.w = brush.patW;
            p.h = brush.patH;
            p.pix = brush.pattern;
            // A one-bit pattern on a colour surface takes its colours here, non-zero to background
            // and zero to text, the same rule Convert applies to blits. Used on a monochrome
            // surface it stays as it is, while a colour pattern is reduced pixel by pixel.
            if (brush.patMono && !mono) {
                uint32_t fg = dc ? ToPixel(dc->st.textColor) : 0, bg = dc ? ToPixel(dc->st.bkColor) : 0xFFFFFF;
                for (uint32_t& v : p.pix) v = (v & 0xFFFFFF) ? bg : fg;
            } else if (mono && !brush.patMono) {
                for (uint32_t& v : p.pix) v = ToMono(v);
            }
            return p;
        }
        // An unknown style paints nothing, like a null brush.
        default:
            p.none = true;
            return p;
    }
}

// Fills a rectangle that must already be clipped to the surface; no bounds are checked here. The
// code must be one that ignores the source, since 0 is passed in its place. A pattern marked none
// returns early even for codes that would not look at it, so callers with no brush pass a default
// Pattern.
void PatRect(const Surface& s, const RECT& r, const Pattern& pat, unsigned code, bool) {
    int n = r.right - r.left;
    if (n <= 0 || pat.none) return;
    for (int y = r.top; y < r.bottom; ++y) {
        uint32_t* d = Row(s, y) + r.left;
        // These four codes are the ones that depend on neither pattern nor source: black, white,
        // inverted and unchanged. The mask when inverting keeps the unused top byte at zero.
        switch (code) {
            case 0x00:
                std::fill(d, d + n, 0u);
                continue;
            case 0xFF:
                std::fill(d, d + n, 0xFFFFFFu);
                continue;
            case 0x55:
                for (int i = 0; i < n; ++i) d[i] = ~d[i] & 0xFFFFFF;
                continue;
            case 0xAA:
                continue;
            default:
                break;
        }
        if (pat.solid) {
            uint32_t p = pat.color;
            if (code == 0xF0)
                std::fill(d, d + n, p);
            else if (code == 0x5A)
                for (int i = 0; i < n; ++i) d[i] ^= p;
            else
                for (int i = 0; i < n; ++i) d[i] = Rop3(code, p, 0, d[i]);
        } else {
            // The tile is looked up by surface position rather than by offset in the rectangle, so
            // pieces of one fill cut apart by clipping still join without a seam.
            for (int i = 0; i < n; ++i) {
                int x = r.left + i;
                if (!pat.Drawn(x, y)) continue;
                uint32_t p = pat.At(x, y);
                d[i] = code == 0xF0 ? p : code == 0x5A ? (d[i] ^ p) : Rop3(code, p, 0, d[i]);
            }
        }
    }
}

// Paints the pixels x0 up to but not including x1 of one row. Both ends must already be clipped;
// an empty or reversed range does nothing.
void Rop2Span(const Surface& s, int y, int x0, int x1, uint32_t color, int rop2) {
    if (x1 <= x0) return;
    uint32_t* d = Row(s, y);
    switch (rop2) {
        case R2_COPYPEN:
            std::fill(d + x0, d + x1, color);
            return;
        case R2_XORPEN:
            for (int x = x0; x < x1; ++x) d[x] ^= color;
            return;
        case R2_NOT:
            for (int x = x0; x < x1; ++x) d[x] = ~d[x] & 0xFFFFFF;
            return;
        case R2_NOP:
            return;
        default:
            for (int x = x0; x < x1; ++x) d[x] = Rop2(rop2, color, d[x]);
    }
}

void FillDeviceRect(DC& dc, RECT r, const Brush& brush) {
    r = Normalized(r);
    // The brush origin is kept relative to the DC, so the DC's own origin is added to reach
    // surface coordinates. The pattern thus moves along with the window.
    POINT org{dc.st.brushOrg.x + dc.origin.x, dc.st.brushOrg.y + dc.origin.y};
    Pattern pat = RealizeBrush(&dc, brush, org, dc.monochrome());
    if (pat.none) return;
    // The code is fixed at 0xF0, a plain copy of the pattern, so rectangle fills ignore the DC's
    // binary raster mode, unlike the span painters below.
    ForEachClipped(dc, r, [&](const RECT& piece) { PatRect(dc.surface, piece, pat, 0xF0, false); });
}

// Clips and paints the spans one by one with the DC's binary mode. Spans in a list must not
// overlap: under R2_XORPEN a pixel covered twice would return to its old value.
void PaintSpansPen(DC& dc, const std::vector<Span>& spans, uint32_t color) {
    for (const Span& s : spans) {
        RECT r{s.x0, s.y, s.x1, s.y + 1};
        ForEachClipped(dc, r, [&](const RECT& p) { Rop2Span(dc.surface, p.top, p.left, p.right, color, dc.st.rop2); });
    }
}

void PaintSpansBrush(DC& dc, const std::vector<Span>& spans, const Brush& brush) {
    POINT org{dc.st.brushOrg.x + dc.origin.x, dc.st.brushOrg.y + dc.origin.y};
    // The brush is realised once for the whole list, as that may build a tile; a null brush ends
    // the call before any clipping work.
    Pattern pat = RealizeBrush(&dc, brush, org, dc.monochrome());
    if (pat.none) return;
    for (const Span& s : spans) {
        RECT r{s.x0, s.y, s.x1, s.y + 1};
        ForEachClipped(dc, r, [&](const RECT& p) {
            if (pat.solid) {
                Rop2Span(dc.surface, p.top, p.left, p.right, pat.color, dc.st.rop2);
            } else {
                uint32_t* d = Row(dc.surface, p.top);
                for (int x = p.left; x < p.right; ++x)
                    if (pat.Drawn(x, p.top)) d[x] = Rop2(dc.st.rop2, pat.At(x, p.top), d[x]);
            }
        });
    }
}

// Shared by BitBlt, StretchBlt and the DIB blits: destination (x, y, w, h) in logical
// coordinates of `dst`, source rectangle in the source surface's own coordinates.
static bool StretchCore(DC& dst, int x, int y, int w, int h, const Source* src, int sx, int sy, int sw, int sh,
                        DWORD rop) {
    // The operation code sits in bits 16 to 23 of the raster value: SRCCOPY, 0x00CC0020, gives
    // 0xCC.
    unsigned code = (rop >> 16) & 0xFF;
    // An empty destination counts as success and is tested before the source, so it succeeds even
    // when a needed source is missing.
    if (w == 0 || h == 0) return true;
    bool needSrc = UsesSource(code);
    if (needSrc && (!src || sw == 0 || sh == 0)) return false;
    POINT p = ToSurface(dst, x, y);
    bool mirrorX = false, mirrorY = false;
    if (w < 0) {
        // With a start of 10 and a width of -3 the left edge becomes 10 - 3 + 1 = 8, and the
        // target covers 8, 9 and 10.
        p.x += w + 1;  // a negative extent counts back from the start pixel
        w = -w;
        mirrorX = !mirrorX;
    }
    if (h < 0) {
        p.y += h + 1;
        h = -h;
        mirrorY = !mirrorY;
    }
    // A negative source extent is treated in the same way and toggles the same flag, so when both
    // sides are negative the two reversals cancel and the picture is not mirrored.
    if (needSrc && sw < 0) {
        sx += sw + 1;
        sw = -sw;
        mirrorX = !mirrorX;
    }
    if (needSrc && sh < 0) {
        sy += sh + 1;
        sh = -sh;
        mirrorY = !mirrorY;
    }
    RECT target{p.x, p.y, p.x + w, p.y + h};
    Pattern pat;
    const Pattern* patPtr = nullptr;
    // The brush is realised only for codes that depend on it. Otherwise patPtr stays null, which
    // the code below takes to mean that no pattern takes part.
    if (UsesPattern(code)) {
        POINT org{dst.st.brushOrg.x + dst.origin.x, dst.st.brushOrg.y + dst.origin.y};
        pat = RealizeBrush(&dst, *dst.st.brush, org, dst.monochrome());
        if (pat.none) {
            pat.none = false;  // a null brush acts as black pattern
            pat.solid = true;
            pat.color = 0;
        }
        patPtr = &pat;
    }
    // Without a source three cases remain: a pattern with no gaps, no pattern at all, and a hatch
    // with transparent gaps, which goes through RopRow row by row. With no pattern, the code can
    // only be one of the four constant ones in PatRect, so a default Pattern serves.
    if (!needSrc) {
        if (patPtr && patPtr->mask.empty())
            ForEachClipped(dst, target, [&](const RECT& piece) { PatRect(dst.surface, piece, *patPtr, code, false); });
        else if (!patPtr)
            ForEachClipped(dst, target, [&](const RECT& piece) {
                Pattern none;
                PatRect(dst.surface, piece, none, code, false);
            });
        else
            ForEachClipped(dst, target, [&](const RECT& piece) {
                for (int yy = piece.top; yy < piece.bottom; ++yy)
                    RopRow(Row(dst.surface, yy) + piece.left, nullptr, patPtr, piece.left, yy, piece.right - piece.left,
                           code);
            });
        return true;
    }
    // Snapshot the source when it shares pixels with the destination, so overlapping
    // moves (scrolling) read the old pixels.
    Source s = *src;
    std::vector<uint32_t> copy;
    if (s.s.pixels == dst.surface.pixels) {
        // The snapshot covers the part of the source rectangle that lies on the surface. If
        // nothing is left, no destination pixel has a source, so the call succeeds without
        // painting.
        int cx0 = std::max(0, sx), cy0 = std::max(0, sy);
        int cx1 = std::min(s.s.width, sx + sw), cy1 = std::min(s.s.height, sy + sh);
        if (cx1 <= cx0 || cy1 <= cy0) return true;
        int cw = cx1 - cx0;
        copy.resize(static_cast<size_t>(cw) * (cy1 - cy0));
        for (int yy = cy0; yy < cy1; ++yy)
            std::memcpy(&copy[static_cast<size_t>(yy - cy0) * cw], Row(s.s, yy) + cx0, sizeof(uint32_t) * cw);
        // Re-express the source in the copy's coordinates; out-of-range rows/columns map to -1.
        s.s = Surface{copy.data() - cx0 - static_cast<ptrdiff_t>(cy0) * cw, cx1, cy1, cw};
        // The base pointer was moved back by the copied area's offset, so the original source
        // coordinates still select the right pixels. Only columns from cx0 to cx1 - 1 and rows
        // from cy0 to cy1 - 1 are backed by the copy; the limits and the loops below keep the maps
        // inside that range.
        std::vector<int> mx = MapAxis(w, sx, sw, mirrorX, cx1), my = MapAxis(h, sy, sh, mirrorY, cy1);
        for (int& v : mx)
            if (v < cx0) v = -1;
        for (int& v : my)
            if (v < cy0) v = -1;
        BltRows(dst, target, s, mx, my, code, patPtr);
        return true;
    }
    // A one-to-one copy in one format from inside the source moves whole rows: no axis maps,
    // no per-pixel conversion (meters and cached images draw by many small copies like this).
    if (code == 0xCC && !mirrorX && !mirrorY && w == sw && h == sh && s.mono == dst.monochrome() && sx >= 0 &&
        sy >= 0 && sx + w <= s.s.width && sy + h <= s.s.height) {
        ForEachClipped(dst, target, [&](const RECT& piece) {
            const size_t n = static_cast<size_t>(piece.right - piece.left);
            // Clipping may start a piece to the right of the target, and the source start moves by
            // the same amount: with sx 5, target left 100 and piece left 108 the copy reads from
            // column 13.
            const int fromX = sx + (piece.left - target.left);
            for (int yy = piece.top; yy < piece.bottom; ++yy)
                std::memcpy(Row(dst.surface, yy) + piece.left, Row(s.s, sy + (yy - target.top)) + fromX,
                            sizeof(uint32_t) * n);
        });
        return true;
    }
    // The general case covers scaling, mirroring, format changes, other operations and sources
    // that reach past their surface. Destination pixels without a source keep their value.
    BltRows(dst, target, s, MapAxis(w, sx, sw, mirrorX, s.s.width), MapAxis(h, sy, sh, mirrorY, s.s.height), code,
            patPtr);
    return true;
}

// Identifies the screen surface by its pixel pointer. Until GdiSetScreenSource is called both
// globals are null and blits skip the refresh.
const uint32_t* g_screenPixels = nullptr;
void (*g_screenRefresh)() = nullptr;

// A blit from the screen DC first has the screen composed into it; done before the blit takes
// any DC lock, as composing takes the window manager's lock (which is taken before DC locks).
static void RefreshScreenSource(const std::shared_ptr<DC>& dc) {
    // The non-null test matters: a DC without pixels would otherwise match the unset screen
    // pointer.
    if (g_screenRefresh && dc && dc->surface.pixels && dc->surface.pixels == g_screenPixels) g_screenRefresh();
}

// Captures what a blit needs from the source DC and converts x and y in place from logical to
// surface coordinates, which is what StretchCore expects for its source. The pixels are
// referenced, not copied, so the source DC must stay locked until the blit is done.
static Source SourceOf(const DC& dc, int* x, int* y) {
    Source s;
    s.s = dc.surface;
    s.mono = dc.monochrome();
    s.bk = ToPixel(dc.st.bkColor);
    POINT p = ToSurface(dc, *x, *y);
    *x = p.x;
    *y = p.y;
    return s;
}

// For the DIB unit: blit from a loose top-down surface.
bool BltFromSurface(DC& dst, int x, int y, int w, int h, const Surface& src, int sx, int sy, int sw, int sh,
                    DWORD rop) {
    Source s;
    s.s = src;
    return StretchCore(dst, x, y, w, h, &s, sx, sy, sw, sh, rop);
}

}  // namespace kwplat::gdi

using namespace kwplat::gdi;
using kwplat::Surface;

namespace kwplat {

// Passing a null refresh turns the composing step off. The pointer has to be set again if the
// screen's pixels move, since blits recognise the screen by this address.
void GdiSetScreenSource(const uint32_t* pixels, void (*refresh)()) {
    gdi::g_screenPixels = pixels;
    gdi::g_screenRefresh = refresh;
}

// For the clip list, a null pointer means no clipping, while a non-null list with a count of 0
// means that everything is clipped away and nothing is painted. The two functions after this one
// follow the same rule.
void GdiFillRectSurface(Surface* surface, const RECT& rect, COLORREF color, const RECT* clipRects, int clipCount) {
    if (!surface || !surface->pixels) return;
    SurfaceLock hold(surface);
    RECT bounds{0, 0, surface->width, surface->height}, r;
    // Cutting to the surface bounds here is what allows PatRect to write without checks, including
    // for clip rectangles that reach outside the surface.
    if (!Intersect(Normalized(rect), bounds, &r)) return;
    Pattern pat;
    pat.color = ToPixel(color);
    if (!clipRects || clipCount <= 0) {
        if (!clipRects) PatRect(*surface, r, pat, 0xF0, false);
        return;
    }
    for (int i = 0; i < clipCount; ++i) {
        RECT piece;
        if (Intersect(r, clipRects[i], &piece)) PatRect(*surface, piece, pat, 0xF0, false);
    }
}

// FALSE reports a missing surface or an unknown brush; a rectangle that is clipped away entirely
// is still TRUE. The brush may be a system colour index plus one.
BOOL GdiFillRectSurfaceBrush(Surface* surface, const RECT& rect, HBRUSH brush, POINT brushOrigin, const RECT* clipRects,
                             int clipCount) {
    auto b = BrushFromHandle(brush);
    if (!surface || !surface->pixels || !b) return FALSE;
    SurfaceLock hold(surface);
    RECT bounds{0, 0, surface->width, surface->height}, r;
    if (!Intersect(Normalized(rect), bounds, &r)) return TRUE;
    // With no DC, hatch gaps come out white, one-bit patterns black on white, and the DC brush in
    // its own stored colour.
    Pattern pat = RealizeBrush(nullptr, *b, brushOrigin, false);
    if (!clipRects || clipCount <= 0) {
        if (!clipRects) PatRect(*surface, r, pat, 0xF0, false);
        return TRUE;
    }
    for (int i = 0; i < clipCount; ++i) {
        RECT piece;
        if (Intersect(r, clipRects[i], &piece)) PatRect(*surface, piece, pat, 0xF0, false);
    }
    return TRUE;
}

void GdiCopySurfaceRect(Surface* dst, int dstX, int dstY, const Surface* src, const RECT& srcRect,
                        const RECT* clipRects, int clipCount) {
    if (!dst || !src || !dst->pixels || !src->pixels) return;
    SurfaceLock holdDst(dst), holdSrc(src);
    RECT s;
    if (!Intersect(Normalized(srcRect), RECT{0, 0, src->width, src->height}, &s)) return;
    // The shift is taken from the requested rectangle, before clipping, so that cutting the source
    // also moves the destination. With srcRect.left -5 and dstX 10 the shift is 15; the source is
    // cut to start at 0 and lands at 15.
    int dx = dstX - srcRect.left, dy = dstY - srcRect.top;
    RECT d{s.left + dx, s.top + dy, s.right + dx, s.bottom + dy};
    if (!Intersect(d, RECT{0, 0, dst->width, dst->height}, &d)) return;
    std::vector<RECT> pieces;
    if (clipRects && clipCount > 0) {
        for (int i = 0; i < clipCount; ++i) {
            RECT p;
            if (Intersect(d, clipRects[i], &p)) pieces.push_back(p);
        }
    } else if (!clipRects) {
        pieces.push_back(d);
    }
    // Copy the source first when it shares memory with the destination.
    int w = s.right - s.left;
    // The whole clipped source is copied before any destination pixel is written, on every call
    // that gets this far, so neither overlap nor the order of the pieces can affect the result.
    std::vector<uint32_t> copy(static_cast<size_t>(w) * (s.bottom - s.top));
    for (int y = s.top; y < s.bottom; ++y)
        std::memcpy(&copy[static_cast<size_t>(y - s.top) * w],
                    src->pixels + static_cast<ptrdiff_t>(y) * src->stride + s.left, sizeof(uint32_t) * w);
    // Undoing the shift gives the source position, and subtracting s.top and s.left gives the
    // place in the packed copy. Pieces lie inside d, which came from s, so the index stays within
    // the copy.
    for (const RECT& p : pieces)
        for (int y = p.top; y < p.bottom; ++y)
            std::memcpy(dst->pixels + static_cast<ptrdiff_t>(y) * dst->stride + p.left,
                        &copy[static_cast<size_t>(y - dy - s.top) * w + (p.left - dx - s.left)],
                        sizeof(uint32_t) * (p.right - p.left));
}

}  // namespace kwplat

extern "C" {

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    auto dc = GetDC(hdc);
    auto b = BrushFromHandle(brush);
    if (!dc || !rect || !b) return FALSE;
    FillDeviceRect(*dc, ToSurface(*dc, *rect), *b);
    return TRUE;
}

// The frame is one pixel thick and lies inside the rectangle. Its corners belong to the top and
// bottom rows, so the sides run between them.
int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    auto dc = GetDC(hdc);
    auto b = BrushFromHandle(brush);
    if (!dc || !rect || !b) return FALSE;
    RECT r = ToSurface(*dc, *rect);
    // An empty or reversed rectangle draws nothing but succeeds. It is not normalised here, unlike
    // in InvertRect.
    if (r.right <= r.left || r.bottom <= r.top) return TRUE;
    FillDeviceRect(*dc, RECT{r.left, r.top, r.right, r.top + 1}, *b);
    // The size tests drop edges that would coincide: a rectangle one row high has just a top edge,
    // and one a single column wide has just a left side.
    if (r.bottom - r.top > 1) FillDeviceRect(*dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, *b);
    if (r.bottom - r.top > 2) {
        FillDeviceRect(*dc, RECT{r.left, r.top + 1, r.left + 1, r.bottom - 1}, *b);
        if (r.right - r.left > 1) FillDeviceRect(*dc, RECT{r.right - 1, r.top + 1, r.right, r.bottom - 1}, *b);
    }
    return TRUE;
}

BOOL InvertRect(HDC hdc, const RECT* rect) {
    auto dc = GetDC(hdc);
    if (!dc || !rect) return FALSE;
    Pattern none;
    // Code 0x55 depends on the destination alone, so a default Pattern is enough, and a second
    // call with the same rectangle restores the pixels.
    ForEachClipped(*dc, Normalized(ToSurface(*dc, *rect)),
                   [&](const RECT& piece) { PatRect(dc->surface, piece, none, 0x55, false); });
    return TRUE;
}

// A dotted frame drawn by exclusive or, so drawing it twice removes it.
BOOL DrawFocusRect(HDC hdc, const RECT* rect) {
    auto dc = GetDC(hdc);
    if (!dc || !rect) return FALSE;
    RECT r = Normalized(ToSurface(*dc, *rect));
    if (r.right <= r.left || r.bottom <= r.top) return TRUE;
    auto dot = [&](int x, int y) {
        // Dots are counted from the rectangle's corner rather than the surface's, so the same
        // rectangle gives the same dots on each call. Pixels with an even sum of offsets are
        // flipped: in a row of five, the first, third and fifth.
        if (((x - r.left) + (y - r.top)) & 1) return;
        RECT px{x, y, x + 1, y + 1};
        ForEachClipped(*dc, px, [&](const RECT&) { Row(dc->surface, y)[x] ^= 0xFFFFFF; });
    };
    // When the top and bottom rows are the same, the second dot is skipped; flipping a pixel twice
    // would make it vanish. The guard on the right column below does the same for one-pixel
    // widths.
    for (int x = r.left; x < r.right; ++x) {
        dot(x, r.top);
        if (r.bottom - 1 > r.top) dot(x, r.bottom - 1);
    }
    // The sides leave out the first and last row, whose corner pixels the loop above has already
    // flipped.
    for (int y = r.top + 1; y < r.bottom - 1; ++y) {
        dot(r.left, y);
        if (r.right - 1 > r.left) dot(r.right - 1, y);
    }
    return TRUE;
}

BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop) {
    auto dc = GetDC(hdc);
    if (!dc) return FALSE;
    unsigned code = (rop >> 16) & 0xFF;
    // There is no source here, so operations such as SRCCOPY fail before anything is drawn.
    if (UsesSource(code)) return FALSE;
    return StretchCore(*dc, x, y, width, height, nullptr, 0, 0, 0, 0, rop) ? TRUE : FALSE;
}

// The destination and source DCs of a blit, both locked; false for a stale handle.
static bool LockBlit(HDC hdst, HDC hsrc, DCRef* dst, DCRef* src) {
    auto d = LookupAs<DC>(hdst, Kind::DC);
    if (!d) return false;
    // A null source is allowed and leaves *src empty, which tells the caller to blit without one.
    // StretchCore then fails if the operation needs a source after all.
    if (!hsrc) {
        *dst = GetDC(hdst);
        return static_cast<bool>(*dst);
    }
    auto s = LookupAs<DC>(hsrc, Kind::DC);
    if (!s) return false;
    // Both handles are resolved by now but no DC lock is held yet, so the refresh may take the
    // window manager's lock. Moving this below LockPair would reverse the lock order and could
    // deadlock.
    RefreshScreenSource(s);
    *dst = DCRef(std::move(d));
    *src = DCRef(std::move(s));
    LockPair(*dst, *src);
    return true;
}

BOOL BitBlt(HDC hdst, int x, int y, int width, int height, HDC hsrc, int xSrc, int ySrc, DWORD rop) {
    DCRef dst, src;
    if (!LockBlit(hdst, hsrc, &dst, &src)) return FALSE;
    if (!src) return StretchCore(*dst, x, y, width, height, nullptr, 0, 0, 0, 0, rop) ? TRUE : FALSE;
    Source s = SourceOf(*src, &xSrc, &ySrc);
    // The source gets the same signed extents as the destination, so a negative width reverses
    // both sides and cancels out: x 10, xSrc 10 and width -3 copy columns 8 to 10 unmirrored.
    return StretchCore(*dst, x, y, width, height, &s, xSrc, ySrc, width, height, rop) ? TRUE : FALSE;
}

BOOL StretchBlt(HDC hdst, int x, int y, int width, int height, HDC hsrc, int xSrc, int ySrc, int srcWidth,
                int srcHeight, DWORD rop) {
    DCRef dst, src;
    if (!LockBlit(hdst, hsrc, &dst, &src)) return FALSE;
    if (!src) return StretchCore(*dst, x, y, width, height, nullptr, 0, 0, 0, 0, rop) ? TRUE : FALSE;
    Source s = SourceOf(*src, &xSrc, &ySrc);
    // Source extents are independent of the destination's here, so this is where scaling comes
    // from, and mirroring when their signs differ.
    return StretchCore(*dst, x, y, width, height, &s, xSrc, ySrc, srcWidth, srcHeight, rop) ? TRUE : FALSE;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
    auto dc = GetDC(hdc);
    if (!dc) return CLR_INVALID;
    POINT p = ToSurface(*dc, x, y);
    // Stays in place if the clip test yields no piece, so a pixel outside the visible area reads
    // as CLR_INVALID.
    COLORREF result = CLR_INVALID;
    ForEachClipped(*dc, RECT{p.x, p.y, p.x + 1, p.y + 1},
                   [&](const RECT&) { result = ToColor(Row(dc->surface, p.y)[p.x] & 0xFFFFFF); });
    return result;
}

// Returns the colour actually stored, which on a monochrome DC is black or white rather than the
// one asked for, or CLR_INVALID when the pixel is clipped away and nothing is written.
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
    auto dc = GetDC(hdc);
    if (!dc) return CLR_INVALID;
    POINT p = ToSurface(*dc, x, y);
    uint32_t v = ToPixel(color);
    if (dc->monochrome()) v = ToMono(v);
    COLORREF result = CLR_INVALID;
    ForEachClipped(*dc, RECT{p.x, p.y, p.x + 1, p.y + 1}, [&](const RECT&) {
        Row(dc->surface, p.y)[p.x] = v;
        result = ToColor(v);
    });
    return result;
}

}  // extern "C"
