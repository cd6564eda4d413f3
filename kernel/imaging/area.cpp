// KwDibAreaProcess: a kw x kh window of 16-bit source pixels around each destination pixel,
// combined by a convolution or by picking the darkest, median or brightest pixel; differing
// rectangle sizes lay the window out at destination spacing over the source. Any thread.
#include <cstring>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/kwxchg.h"

namespace {

// Three channels of 65535 each, the largest value Key can return.
constexpr LONG kMaxKey = 196605;

// Brightness is the plain sum of the first three channels; the fourth is ignored. Widening to LONG
// first keeps the sum from being cut to 16 bits.
LONG Key(const tKWXCHGPIXEL& p) {
    return LONG{p.c[0]} + p.c[1] + p.c[2];
}

LONG Clamp(long long v, LONG hi) {
    return v < 0 ? 0 : v > hi ? hi : static_cast<LONG>(v);
}

// Floor of a Q14 position in whole pixels.
long long FloorPx(long long q) {
    // Integer division truncates towards zero, so negative positions are rounded by hand: -1 gives
    // pixel -1, not 0. Window columns and rows left of or above the source depend on this before
    // they are clamped.
    return q >= 0 ? q / KWQ14_ONE : -((-q + KWQ14_ONE - 1) / KWQ14_ONE);
}

// Pixels and weights share one row-major order, kh rows of kw entries, with n = kw * kh. The
// struct frees neither array: Work allocates and releases px, KwDibAreaProcess owns weights. For
// the three picking operations a weight only says whether the position takes part; its size
// matters to Convolve alone.
struct Window {
    int kw, kh, n;
    tKWXCHGPIXEL* px;
    const float* weights;

    // Index of the chosen pixel, or -1 when there is none.
    int Minimum() const {
        // The strict comparison keeps the first of equally dark pixels.
        int best = -1;
        for (int k = 0; k < n; ++k)
            if (weights[k] != 0.0f && (best < 0 || Key(px[k]) < Key(px[best]))) best = k;
        return best;
    }
    int Maximum() const {
        int best = -1;
        LONG bestKey = 0;
        for (int k = 0; k < n; ++k)
            if (weights[k] != 0.0f && Key(px[k]) > bestKey) {
                best = k;
                bestKey = Key(px[k]);
            }
        return best;
    }
    // Narrows an upper and a lower bound onto the middle key; equal keys count once.
    int Median() const {
        // Each pass moves both bounds one distinct key inwards until they meet or cross. Keys 10,
        // 20, 30 give bounds 10 and 30, then 20 and 20, so 20 is chosen. An even number yields the
        // upper middle: 10, 20, 30, 40 ends at 30. No sorting or extra memory is needed, and the
        // loop ends because the bounds strictly narrow.
        LONG upper = kMaxKey, lower = 0;
        int at = -1;
        for (;;) {
            LONG newUpper = -1, newLower = kMaxKey + 1;
            int pos = -1;
            for (int k = 0; k < n; ++k) {
                if (weights[k] == 0.0f) continue;
                const LONG key = Key(px[k]);
                if (key < upper && key > newUpper) newUpper = key;
                if (key > lower && key < newLower) {
                    newLower = key;
                    pos = k;
                }
            }
            // Only the first pass can get here, when no weighted pixel has a key above 0; later
            // passes still find the previous upper key. The result is then -1.
            if (pos < 0) return at;
            at = pos;
            if (!(newLower < newUpper)) return at;
            upper = newUpper;
            lower = newLower;
        }
    }
    // All four channels are convolved, the fourth included. The bias is added after the division
    // and is in 16-bit channel units, so a caller's bias of 0.5 arrives as 32768. Negative weights
    // can push a sum out of range, hence the final clamp.
    tKWXCHGPIXEL Convolve(double divisor, WORD bias) const {
        double s[4] = {};
        for (int k = 0; k < n; ++k)
            for (int c = 0; c < 4; ++c) s[c] += static_cast<double>(weights[k]) * px[k].c[c];
        tKWXCHGPIXEL out;
        for (int c = 0; c < 4; ++c) {
            if (divisor != 1.0) s[c] *= 1.0 / divisor;
            const float v = static_cast<float>(s[c] + bias);
            out.c[c] = static_cast<WORD>(kwimaging::ClampTrunc(v, 0, 65535));
        }
        return out;
    }
};

// Source position of output pixel (0, 0) and the distance between neighbouring outputs, in Q14.
// The defaults map pixels one to one.
struct Layout {
    LONG xOff = 0, yOff = 0, xStep = KWQ14_ONE, yStep = KWQ14_ONE;
    bool scaled = false;
};

HRESULT Work(const tKWDIBGENERICPARAMS& p, const Layout& l, Window& w, double divisor, WORD bias, int op,
             DWORD flags) {
    const KWPIXELTYPE st = KwGetPixelType(p.pbiSrc), dt = KwGetPixelType(p.pbiDst);
    tKWDIBXCHGPARAMS x;
    // The generic reader and writer pass every pixel through aPixel, whatever the two formats are.
    // A pair without conversion functions is reported as E_NOTIMPL before anything is allocated
    // here.
    if (FAILED(KwXCHGGetFunctionPointers(static_cast<int>(dt), static_cast<int>(st), flags | KWXCHG_GENERIC, &x,
                                         nullptr)))
        return E_NOTIMPL;
    kwimaging::ColourTable srcTable, dstTable;
    x.pSrcColors = srcTable.Declared(p.pbiSrc, p.prgbSrc);
    x.pDstColors = dstTable.Declared(p.pbiDst, p.prgbDst);
    x.pInverseMap = p.pQuantizer;
    const int kw = w.kw, kh = w.kh;
    auto* rows = static_cast<const BYTE**>(kwimaging::AllocBlock(sizeof(BYTE*) * static_cast<size_t>(kh)));
    w.px = static_cast<tKWXCHGPIXEL*>(kwimaging::AllocBlock(sizeof(tKWXCHGPIXEL) * static_cast<size_t>(w.n)));
    if (!rows || !w.px) {
        // Either allocation may have succeeded alone, so both are released. Clearing w.px keeps
        // the caller's Window from holding a freed pointer.
        kwimaging::FreeBlock(rows);
        kwimaging::FreeBlock(w.px);
        w.px = nullptr;
        return E_OUTOFMEMORY;
    }
    const LONG W = p.cxSrc, H = p.cySrc, DW = p.cxDst, DH = p.cyDst;
    const int bits = kwimaging::BitsPerPixel(st);
    // The second reader serves samples that have no column to their right to mix with: the last
    // source column, a source one column wide, and the last output column.
    const KWXCHGPIXELFN both = l.scaled ? x.pfnReadPixelBilinear : x.pfnReadPixel;
    const KWXCHGPIXELFN down = l.scaled ? x.pfnReadPixelVertical : x.pfnReadPixel;
    // One sample into window position k: source column `col` of the row table's row i.
    auto sample = [&](int k, int i, LONG col, LONG fracX, bool lastOutputColumn) {
        // The column becomes a bit address in 64 bits, then a byte and a bit within it. At 24 bits
        // per pixel and no offset, column 3 is bit 72, so byte 9, bit 0.
        const long long at = static_cast<long long>(col) * bits + p.nSrcBitOffset;
        x.pSrc = rows[i] + at / 8;
        x.nSrcBit = static_cast<LONG>(at % 8);
        x.nFracX = fracX;
        (lastOutputColumn || W == 1 || col >= W - 1 ? down : both)(&x);
        w.px[k] = x.aPixel[0];
    };
    for (LONG y = 0; y < DH; ++y) {
        const long long centreY = l.yOff + static_cast<long long>(y) * l.yStep;
        for (int i = 0; i < kh; ++i) {
            // Rows outside the source repeat the edge row. Unscaled, with kh = 3 and y = 0, the
            // table holds rows 0, 0 and 1.
            const LONG row = Clamp(FloorPx(l.yOff + static_cast<long long>(y + i - kh / 2) * l.yStep), H - 1);
            rows[i] = p.pbSrcFirst + static_cast<ptrdiff_t>(row) * p.lSrcStride;
        }
        // The whole window shares the vertical fraction of its centre row.
        x.nFracY = static_cast<LONG>(centreY % KWQ14_ONE);
        // The row below stays inside the rectangle; the last output row mixes no other row.
        const bool lastRow = y == DH - 1 || H == 1;
        // Fills all window columns but the last for output column 0. The pixel loop supplies the
        // last one, so this must run anew for each output row.
        for (int j = 0; j < kw - 1; ++j) {
            const LONG col = j - kw / 2 <= 0 ? 0 : Clamp(FloorPx(static_cast<long long>(j - kw / 2) * l.xStep), W - 1);
            for (int i = 0; i < kh; ++i) {
                const bool bottom = lastRow || rows[i] == p.pbSrcFirst + static_cast<ptrdiff_t>(H - 1) * p.lSrcStride;
                x.nSrcRowStep = bottom ? 0 : p.lSrcStride;
                sample(i * kw + j, i, col, static_cast<LONG>((l.xOff + static_cast<long long>(j) * l.xStep) % KWQ14_ONE),
                       false);
            }
        }
        const long long at = static_cast<long long>(p.nDstBitOffset);
        // The destination is set once per row and not moved in the pixel loop, so stepping to the
        // next pixel rests with pfnWritePixel.
        x.pDst = p.pbDstFirst + static_cast<ptrdiff_t>(y) * p.lDstStride + at / 8;
        x.nDstBit = static_cast<LONG>(at % 8);
        for (LONG ox = 0; ox < DW; ++ox) {
            // Only the window's right column is read for each output pixel; the others are left
            // over from earlier steps. With kw = 3 that is the column one step right of the
            // centre.
            const LONG col = Clamp(FloorPx(l.xOff + static_cast<long long>(ox + kw - 1 - kw / 2) * l.xStep), W - 1);
            const LONG fracX = static_cast<LONG>((l.xOff + static_cast<long long>(ox) * l.xStep) % KWQ14_ONE);
            for (int i = 0; i < kh; ++i) {
                const bool bottom = lastRow || rows[i] == p.pbSrcFirst + static_cast<ptrdiff_t>(H - 1) * p.lSrcStride;
                x.nSrcRowStep = bottom ? 0 : p.lSrcStride;
                sample(i * kw + kw - 1, i, col, fracX, ox == DW - 1);
            }
            int chosen = -1;
            // The newest sample is the fallback when the picking operations return -1 or op is
            // none of the four.
            tKWXCHGPIXEL out = w.px[w.n - 1];
            if (op == KWAREA_CONVOLVE)
                out = w.Convolve(divisor, bias);
            else if (op == KWAREA_MINIMUM)
                chosen = w.Minimum();
            else if (op == KWAREA_MEDIAN)
                chosen = w.Median();
            else if (op == KWAREA_MAXIMUM)
                chosen = w.Maximum();
            if (chosen >= 0) out = w.px[chosen];
            // Sampling has left its last pixel in aPixel[0], so the result must be stored right
            // before the write.
            x.aPixel[0] = out;
            x.pfnWritePixel(&x);
            // Slides the window one column left by moving the whole array down one entry. Each
            // row's last position receives the next row's first pixel, which the next round of
            // samples overwrites. The ranges overlap, so memcpy would not do.
            std::memmove(w.px, w.px + 1, sizeof(tKWXCHGPIXEL) * static_cast<size_t>(w.n - 1));
        }
    }
    kwimaging::FreeBlock(rows);
    kwimaging::FreeBlock(w.px);
    w.px = nullptr;
    return S_OK;
}

}  // namespace

HRESULT KwDibAreaProcess(BITMAPINFOHEADER* dst, void* dstBits, const RECT* dstRect, LONG dstStride,
                         BITMAPINFOHEADER* src, const void* srcBits, const RECT* srcRect, LONG srcStride, int kw,
                         int kh, const float* kernel, float bias, float divisor, int op, DWORD flags) {
    if (kw < 1 || kh < 1) return E_INVALIDARG;
    if (!kernel) return E_POINTER;
    if (divisor == 0.0f) return E_INVALIDARG;
    if (!src || !dst) return E_POINTER;
    const KWPIXELTYPE st = KwGetPixelType(src), dt = KwGetPixelType(dst);
    if (st < 16 || st > 32) return E_NOTIMPL;
    if (dt < 16 || dt > 32) return E_NOTIMPL;
    const long long n = static_cast<long long>(kw) * kh;
    // Bounds the window before n is narrowed to int and used in allocation sizes.
    if (n > (1 << 24)) return E_OUTOFMEMORY;
    tKWDIBGENERICPARAMS p;
    HRESULT quantizer = S_OK;
    if (!KwDibPrepareGenericParams(&p, dst, dstBits, dstRect, dstStride, src, srcBits, srcRect, srcStride, flags,
                                   &quantizer)) {
        // Preparation can stop after acquiring something, so the parameters are released here too.
        // If quantizer is still S_OK the call succeeds without Work having run.
        KwDibFreeGenericParams(&p);
        return quantizer;
    }
    Layout l;
    if (p.fScaled) {
        l.scaled = true;
        // An exact halving samples midway between two source pixels, so bilinear reading averages
        // each 2 x 2 block. Output column 1 lies at 2.5 and mixes columns 2 and 3 equally.
        if (p.cxSrc == 2 * p.cxDst && p.cySrc == 2 * p.cyDst) {
            l.xOff = l.yOff = KWQ14_ONE / 2;
            l.xStep = l.yStep = 2 * KWQ14_ONE;
        } else {
            l.xStep = p.xStepFit;
            l.yStep = p.yStepFit;
        }
    }
    // The window lines up with memory rows: the caller's top kernel row goes last.
    float local[25];
    // Up to 25 weights, a 5 x 5 kernel for instance, fit on the stack. Only a larger copy is freed
    // below, and if its allocation fails hr keeps E_OUTOFMEMORY.
    float* weights = n <= 25 ? local : static_cast<float*>(kwimaging::AllocBlock(sizeof(float) * static_cast<size_t>(n)));
    HRESULT hr = E_OUTOFMEMORY;
    if (weights) {
        // Only the order of the rows is reversed; the columns keep theirs. The caller's kernel
        // stays unchanged.
        for (int i = 0; i < kh; ++i)
            std::memcpy(weights + static_cast<ptrdiff_t>(i) * kw, kernel + static_cast<ptrdiff_t>(kh - 1 - i) * kw,
                        sizeof(float) * static_cast<size_t>(kw));
        // The bias is a fraction of full scale, kept to its low 16 bits.
        const auto bias16 = static_cast<WORD>(static_cast<unsigned>(kwimaging::SafeTrunc(bias * 65536.0)));
        Window w{kw, kh, static_cast<int>(n), nullptr, weights};
        hr = Work(p, l, w, divisor, bias16, op, flags);
        if (weights != local) kwimaging::FreeBlock(weights);
    }
    KwDibFreeGenericParams(&p);
    return hr;
}
