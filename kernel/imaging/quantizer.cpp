// The colour quantizer (the inverse colour map that palettised writers look colours up in) and
// the choice of a palette from the colours an image holds. Once per operation; any thread.
#include <algorithm>
#include <cstring>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/kwxchg.h"

namespace {

// Works on a cube of colour cells, five bits per channel. KwDibCreateColorQuantizer seeds the
// cells of the palette entries and lets Grow spread those indexes to the remaining cells;
// OperationQuantizer runs it for palettised types. KwDibQuantizePalette goes the other way:
// MarkColours flags the cells an image uses, CountBoxes covers them with boxes, and the box size
// that best fits the palette supplies its colours.
constexpr int kCells = KWXCHG_INVERSEMAPSIZE;

// The parts must be 0..31, or one would spill into its neighbour. Red 31, green 0, blue 1 gives 31
// * 1024 + 1 = 31745.
int CellOf(unsigned r5, unsigned g5, unsigned b5) {
    return static_cast<int>((r5 << 10) | (g5 << 5) | b5);
}
unsigned RedOf(int c) {
    return static_cast<unsigned>(c) >> 10;
}
unsigned GreenOf(int c) {
    return (static_cast<unsigned>(c) >> 5) & 31;
}
unsigned BlueOf(int c) {
    return static_cast<unsigned>(c) & 31;
}

// Cells still unassigned keep generation 0, so a palette index of 255 is an index like any
// other and is never taken for "not yet assigned".
void Grow(BYTE* map, BYTE* generation, int unassigned) {
    static constexpr int kSteps[6][3] = {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // One wave per pass, so a cell takes the index of a seed the fewest steps away. At least one
    // seed must exist or the loop would not end; the caller refuses an empty palette. The farthest
    // cell is 93 steps off, so g stays within a byte.
    for (int g = 2; unassigned > 0; ++g) {
        for (int c = 0; c < kCells; ++c) {
            if (generation[c] != g - 1) continue;
            const int rgb[3] = {static_cast<int>(RedOf(c)), static_cast<int>(GreenOf(c)), static_cast<int>(BlueOf(c))};
            for (const auto& s : kSteps) {
                const int r = rgb[0] + s[0], gr = rgb[1] + s[1], b = rgb[2] + s[2];
                if (r < 0 || r > 31 || gr < 0 || gr > 31 || b < 0 || b > 31) continue;
                const int n = CellOf(static_cast<unsigned>(r), static_cast<unsigned>(gr), static_cast<unsigned>(b));
                if (generation[n]) continue;
                map[n] = map[c];
                generation[n] = static_cast<BYTE>(g);
                --unassigned;
            }
        }
    }
}

// Box counting over the histogram: used cells hold anything but 255.
int CountBoxes(BYTE* hist, int a, int b, int c, BYTE mark, RGBQUAD* out = nullptr, int room = 0) {
    int boxes = 0;
    for (int cell = 0; cell < kCells; ++cell) {
        // A cell with another mark is left over from an earlier count and is taken as unvisited,
        // so the histogram needs no reset as long as consecutive counts use different marks.
        if (hist[cell] == 255 || hist[cell] == mark) continue;
        const unsigned r0 = RedOf(cell), g0 = GreenOf(cell), b0 = BlueOf(cell);
        // Boxes widen with the cell's channel sum: an edge of 4 stays 4 cells at black and becomes
        // 189 * 4 / 96 = 7 at (31, 31, 31), before the limit at the cube's end. Edges of at least
        // 1 keep the starting cell inside, so it gets marked.
        const unsigned grow = 96 + r0 + g0 + b0;
        const unsigned r1 = std::min(32u, r0 + grow * a / 96), g1 = std::min(32u, g0 + grow * b / 96),
                       b1 = std::min(32u, b0 + grow * c / 96);
        unsigned rMax = r0, gMax = g0, bMax = b0;
        for (unsigned r = r0; r < r1; ++r)
            for (unsigned g = g0; g < g1; ++g)
                for (unsigned bl = b0; bl < b1; ++bl) {
                    BYTE& v = hist[CellOf(r, g, bl)];
                    if (v == 255 || v == mark) continue;
                    v = mark;
                    rMax = std::max(rMax, r);
                    gMax = std::max(gMax, g);
                    bMax = std::max(bMax, bl);
                }
        if (boxes < room) {
            // The middle of the cells found, not of the whole box, scaled back to a byte: red
            // cells 4 to 7 give 11 / 2 = 5, then 40. RGBQUAD runs blue, green, red.
            out[boxes] = {static_cast<BYTE>((b0 + bMax) / 2 * 8), static_cast<BYTE>((g0 + gMax) / 2 * 8),
                          static_cast<BYTE>((r0 + rMax) / 2 * 8), 0};
        }
        ++boxes;
    }
    return boxes;
}

// Marks the cell of every pixel of the rectangle with 10.
void MarkColours(BYTE* hist, const BITMAPINFOHEADER* h, const BYTE* bits, LONG stride, const RECT& r,
                 tKWDIBXCHGPARAMS& x) {
    const bool wide = (x.dwFlags & KWXCHG_GENERIC) != 0;
    const long long bitX = static_cast<long long>(h->biBitCount) * r.left;
    for (LONG y = r.top; y < r.bottom; ++y) {
        x.pSrc = kwimaging::RowOf(bits, stride, h->biHeight, y) + bitX / 8;
        x.nSrcBit = static_cast<LONG>(bitX % 8);
        for (LONG i = r.left; i < r.right; ++i) {
            x.pfnReadPixel(&x);
            const WORD* w = x.aPixel[0].c;
            const BYTE* b = reinterpret_cast<const BYTE*>(w);
            // Channels lie blue, green, red, as words in the generic format and as bytes
            // otherwise; the shifts keep the top five bits of either.
            const int cell = wide ? CellOf(w[2] >> 11u, w[1] >> 11u, w[0] >> 11u)
                                  : CellOf(b[2] >> 3u, b[1] >> 3u, b[0] >> 3u);
            hist[cell] = 10;
        }
    }
}

}  // namespace

// The finished map passes to the caller, who releases it with FreeBlock. generation is read
// without being cleared here, so its zero start must come from AllocBlock.
HRESULT KwDibCreateColorQuantizer(tKWCOLORQUANTIZER** quantizer, const BITMAPINFOHEADER* palettised) {
    if (!quantizer || !palettised) return E_POINTER;
    const DWORD n = palettised->biClrUsed;
    if (n == 0 || n > 256 || palettised->biSize < sizeof(BITMAPINFOHEADER)) return E_INVALIDARG;
    auto* map = static_cast<BYTE*>(kwimaging::AllocBlock(kCells));
    auto* generation = static_cast<BYTE*>(kwimaging::AllocBlock(kCells));
    if (!map || !generation) {
        kwimaging::FreeBlock(map);
        kwimaging::FreeBlock(generation);
        *quantizer = nullptr;
        return E_OUTOFMEMORY;
    }
    std::memset(map, 255, kCells);
    int unassigned = kCells;
    const RGBQUAD* table = kwimaging::ColourTableOf(palettised);
    for (DWORD i = 0; i < n; ++i) {
        const int c = CellOf(table[i].rgbRed >> 3u, table[i].rgbGreen >> 3u, table[i].rgbBlue >> 3u);
        // The first entry in a cell keeps it: black and (7, 7, 7) both fall in cell 0, and the
        // lower index stays.
        if (generation[c]) continue;
        map[c] = static_cast<BYTE>(i);
        generation[c] = 1;
        --unassigned;
    }
    Grow(map, generation, unassigned);
    kwimaging::FreeBlock(generation);
    *quantizer = map;
    return S_OK;
}

HRESULT KwDibQuantizePalette(BITMAPINFOHEADER* palettised, const BITMAPINFOHEADER* src, const void* srcBits,
                             const RECT* srcRect, LONG srcStride, DWORD flags) {
    if (!palettised || !src) return E_POINTER;
    const KWPIXELTYPE st = KwGetPixelType(src), pt = KwGetPixelType(palettised);
    if (st < 16 || st > 32 || !kwimaging::HeaderUsable(src)) return E_NOTIMPL;
    const RECT whole = {0, 0, src->biWidth, src->biHeight};
    RECT r = srcRect ? *srcRect : whole;
    // Nothing to sample is a success that leaves the palette as it was.
    if (!IntersectRect(&r, &r, &whole)) return S_OK;
    if (pt != KWPT_PAL4 && pt != KWPT_PAL8) return E_NOTIMPL;
    const DWORD n = palettised->biClrUsed;
    if (n == 0 || n > 256 || !kwimaging::HeaderUsable(palettised)) return E_INVALIDARG;
    tKWDIBXCHGPARAMS x;
    if (FAILED(KwXCHGGetFunctionPointers(static_cast<int>(st), static_cast<int>(st), flags, &x, nullptr)))
        return E_NOTIMPL;
    kwimaging::ColourTable srcTable;
    x.pSrcColors = srcTable.Declared(src, kwimaging::ColourTableOf(src));
    auto* hist = static_cast<BYTE*>(kwimaging::AllocBlock(kCells));
    if (!hist) return E_OUTOFMEMORY;
    std::memset(hist, 255, kCells);
    MarkColours(hist, src, KwDibResolveBits(src, srcBits), KwDibGetStride(src, srcStride), r, x);
    // Shapes per size: the box edges for red, green, blue as s minus the offset, and the mark.
    static constexpr int kShapes[7][4] = {{0, 1, 1, 1}, {1, 0, 1, 2}, {1, 1, 0, 3}, {0, 0, 1, 1},
                                          {0, 1, 0, 2}, {1, 0, 0, 3}, {0, 0, 0, 4}};
    int best = 0, ba = 0, bb = 0, bc = 0;
    // From 33 on every box reaches the far end of the cube and the counts no longer change:
    // when even those exceed the palette, the boxes of that size fill the palette in scan order.
    int s = 2;
    // Tries growing sizes, seven shapes each, and stops after the first size where some shape
    // needs no more boxes than the palette has entries. Within that size the highest fitting count
    // wins: for 16 entries, counts of 20, 13 and 15 select 15.
    for (; s <= 33 && best == 0; ++s)
        for (const auto& sh : kShapes) {
            const int count = CountBoxes(hist, s - sh[0], s - sh[1], s - sh[2], static_cast<BYTE>(sh[3]));
            if (count >= 1 && count <= static_cast<int>(n) && count > best) {
                best = count;
                ba = s - sh[0];
                bb = s - sh[1];
                bc = s - sh[2];
            }
        }
    RGBQUAD entries[256];
    // Repeats the winning count with mark 5, unused so far, and this time collects colours.
    // Entries beyond the boxes found keep their old palette values.
    const int boxes = CountBoxes(hist, best ? ba : 33, best ? bb : 33, best ? bc : 33, 5, entries, static_cast<int>(n));
    const int written = std::min(boxes, static_cast<int>(n));
    std::memcpy(kwimaging::ColourTableOf(palettised), entries, sizeof(RGBQUAD) * static_cast<size_t>(written));
    kwimaging::FreeBlock(hist);
    return S_OK;
}

HRESULT kwimaging::OperationQuantizer::For(const BITMAPINFOHEADER* h) {
    const KWPIXELTYPE t = KwGetPixelType(h);
    return t == KWPT_PAL4 || t == KWPT_PAL8 ? KwDibCreateColorQuantizer(&map, h) : S_OK;
}
