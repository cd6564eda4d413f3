// Shared between the exchange engine's table lookup, its blend operators and the operations that
// feather new pixels into old ones.
#pragma once

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/kwxchg.h"

namespace kwimaging {

// Puts the blend operators of params->Options.nMode for blend variant `u` (0, 1 generic; 2, 3
// fast) of the normal or alternative set into the record; false when the mode has none.
bool XchgSelectBlend(tKWDIBXCHGPARAMS* params, int u, bool alternative);

// The feathered edges of a copy or blend: which edges (the KWDIBCOPY_FADE_ bits), the width in
// source pixels and the amounts the rectangle lost to clipping on each side.
struct FeatherEdges {
    DWORD flags;
    LONG width;  // 0 = none
    LONG cutStart, cutEnd, cutLeft, cutRight;
    LONG cx, cy;

    // Distance of source pixel (c, r) from the feathered edges: the feather width at the
    // outermost pixel, 1 at the innermost feathered one, 0 outside. Row 0 is the first row in
    // memory, the bottom of the picture: its cut is the rectangle's bottom cut.
    LONG Distance(LONG c, LONG r) const {
        if (width <= 0) return 0;
        LONG d = 0;
        auto take = [&](LONG v) { d = v > d ? v : d; };
        if ((flags & KWDIBCOPY_FADE_START_ROWS) && r + cutStart < width) take(width - cutStart - r);
        if ((flags & KWDIBCOPY_FADE_END_ROWS) && r - cutEnd >= cy - width) take(r - cutEnd - cy + width + 1);
        if ((flags & KWDIBCOPY_FADE_LEFT) && c + cutLeft < width) take(width - cutLeft - c);
        if ((flags & KWDIBCOPY_FADE_RIGHT) && c - cutRight >= cx - width) take(c - cutRight - cx + width + 1);
        return d;
    }
};

// Every pixel of the record's destination rectangle through `x` (an image's type to itself): read
// into slot 0, changed by fn(slot 0, 16-bit channels?), written back. The record's colour tables
// and quantizer go to the engine.
template <class Fn>
void RewritePixels(const tKWDIBGENERICPARAMS& p, tKWDIBXCHGPARAMS& x, Fn fn) {
    ColourTable srcTable, dstTable;
    x.pSrcColors = srcTable.Declared(p.pbiSrc, p.prgbSrc);
    x.pDstColors = dstTable.Declared(p.pbiDst, p.prgbDst);
    x.pInverseMap = p.pQuantizer;
    const bool wide = (x.dwFlags & KWXCHG_GENERIC) != 0;
    BYTE* row = p.pbDstFirst;
    for (LONG y = 0; y < p.cyDst; ++y, row += p.lDstStride) {
        x.pSrc = row;
        x.nSrcBit = p.nSrcBitOffset;
        x.pDst = row;
        x.nDstBit = p.nDstBitOffset;
        for (LONG i = 0; i < p.cxDst; ++i) {
            x.pfnReadPixel(&x);
            fn(x.aPixel[0], wide);
            x.pfnWritePixel(&x);
        }
    }
}

// Reads the destination pixel at the write position of `x` through the destination reader `d`.
tKWXCHGPIXEL OldPixel(const tKWDIBXCHGPARAMS& x, tKWDIBXCHGPARAMS& d);
// Feathered edge: slot 0 of `x` moves towards the old pixel by weight / 65536 (16-bit channels)
// or by (weight / 256) / 256 (bytes), the divisions rounding toward minus infinity.
void Feather(tKWDIBXCHGPARAMS& x, const tKWXCHGPIXEL& old, int weight);

}  // namespace kwimaging
