// The operation frame: clipping of destination and source rectangles against their images and
// each other, the generic parameter record that DIB operations run their rows from, and the
// set-ups of the raw-buffer operations. Once per operation call; any thread.
#include <cstdint>
#include <cstring>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"

namespace {

// Turns the rectangles a caller asks for into clipped ones, and from those derives sizes, steps
// and first-pixel addresses. Operations that may scale go through KwDibPrepareGenericParams, which
// clips with KwDibPrepareRects, works out Q14 steps and may create a quantizer that
// KwDibFreeGenericParams releases afterwards. Raw-buffer operations do not scale, so they
// intersect rectangles instead of clipping them in proportion. The two families find rows
// differently: packed images are bottom-up and count from the rectangle's bottom edge, raw buffers
// count from its top. Nothing is kept between calls.
constexpr RECT kEmpty = {0, 0, 0, 0};

bool FitsLong(long long v) {
    return v >= INT32_MIN && v <= INT32_MAX;
}

// Rectangles whose width or height does not fit 32 bits cannot be clipped proportionally.
bool Sane(const RECT& r) {
    // The subtraction needs 64 bits: a rectangle from -2000000000 to 2000000000 is 4000000000
    // wide, which would overflow a LONG.
    return FitsLong(static_cast<long long>(r.right) - r.left) && FitsLong(static_cast<long long>(r.bottom) - r.top);
}

bool Inside(const RECT& a, const RECT& k) {
    return a.left >= k.left && a.top >= k.top && a.right <= k.right && a.bottom <= k.bottom;
}

// Clips a to k; its partner b loses the same proportion of its extent on each side.
void ClipProportional(const RECT& k, RECT* a, RECT* b) {
    // This comes before the extent checks, so when a needs no clipping b is left exactly as given,
    // whatever its size.
    if (Inside(*a, k)) return;
    // Rectangles that only touch k's edge count as outside, because right and bottom are
    // exclusive. Both are emptied together, so neither is left describing pixels without a
    // partner.
    if (!Sane(*a) || !Sane(*b) || a->left >= k.right || a->right <= k.left || a->top >= k.bottom ||
        a->bottom <= k.top) {
        *a = *b = kEmpty;
        return;
    }
    const long long dl = a->left < k.left ? static_cast<long long>(k.left) - a->left : 0;
    const long long dr = a->right > k.right ? static_cast<long long>(a->right) - k.right : 0;
    const long long dt = a->top < k.top ? static_cast<long long>(k.top) - a->top : 0;
    const long long db = a->bottom > k.bottom ? static_cast<long long>(a->bottom) - k.bottom : 0;
    const long long aw = static_cast<long long>(a->right) - a->left, ah = static_cast<long long>(a->bottom) - a->top;
    const long long bw = static_cast<long long>(b->right) - b->left, bh = static_cast<long long>(b->bottom) - b->top;
    // The cut is a fraction of a's extent, so b moves by at most its own extent: the sums fit.
    if (aw > 0) {
        // The new edges of b are computed from widths taken before any edge moved. With k 0..100,
        // a -50..150 and b 0..400, 50 of 200 is cut on each side, so b loses 100 on each side and
        // becomes 100..300.
        b->left = static_cast<LONG>(b->left + bw * dl / aw);
        b->right = static_cast<LONG>(b->right - bw * dr / aw);
        a->left = static_cast<LONG>(a->left + dl);
        a->right = static_cast<LONG>(a->right - dr);
    }
    if (ah > 0) {
        b->top = static_cast<LONG>(b->top + bh * dt / ah);
        b->bottom = static_cast<LONG>(b->bottom - bh * db / ah);
        a->top = static_cast<LONG>(a->top + dt);
        a->bottom = static_cast<LONG>(a->bottom - db);
    }
}

RECT Intersect(const RECT& a, const RECT& b) {
    RECT r = {a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
              a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
    // An overlap that is empty on one axis becomes all zeros on both, so callers can recognise it
    // by either axis or by both together.
    if (r.left >= r.right || r.top >= r.bottom) return kEmpty;
    return r;
}

bool SameSize(const RECT& a, const RECT& b) {
    return static_cast<long long>(a.right) - a.left == static_cast<long long>(b.right) - b.left &&
           static_cast<long long>(a.bottom) - a.top == static_cast<long long>(b.bottom) - b.top;
}

RECT Offset(const RECT& r, long long dx, long long dy) {
    // The sums are narrowed without a check, so the shift has to land on coordinates that fit a
    // LONG.
    return {static_cast<LONG>(r.left + dx), static_cast<LONG>(r.top + dy), static_cast<LONG>(r.right + dx),
            static_cast<LONG>(r.bottom + dy)};
}

// The Q14 step that pins the first and last of n output positions to the first and last of
// `from` input pixels; 0 when it does not fit 32 bits.
bool StepFit(LONG from, LONG n, LONG* step) {
    // Three input pixels onto five positions give a span of two units over four steps, half a unit
    // each, so position 4 lands exactly on pixel 2. A single output position has no second one to
    // reach, and dividing by n - 1 would be a division by zero.
    const long long span = static_cast<long long>(from) * KWQ14_ONE - KWQ14_ONE;
    const long long s = n > 1 ? span / (n - 1) : span;
    if (!FitsLong(s)) return false;
    *step = static_cast<LONG>(s);
    return true;
}

BYTE* FirstByte(void* bits, const BITMAPINFOHEADER* h, LONG stride, const RECT& r, LONG* bitOffset) {
    // Pixels may be narrower than a byte: at 4 bits and left 3, bitX is 12, which gives byte 1 and
    // bit offset 4.
    const long long bitX = static_cast<long long>(h->biBitCount) * r.left;
    *bitOffset = static_cast<LONG>(bitX % 8);
    // Rows are stored bottom-up, so the rectangle's lowest row comes first in memory. In an image
    // 100 high, a rectangle with bottom 30 starts at stored row 70.
    return static_cast<BYTE*>(bits) + static_cast<ptrdiff_t>(h->biHeight - r.bottom) * stride + bitX / 8;
}

}  // namespace

void KwDibPrepareRects(const BITMAPINFOHEADER* dst, RECT* dstOut, const RECT* dstIn, const BITMAPINFOHEADER* src,
                       RECT* srcOut, const RECT* srcIn, RECT* srcCut) {
    // Without both images or both outputs there is nothing to clip: whatever output there is
    // becomes empty, which every caller reads as nothing to do.
    if (!dst || !src || !dstOut || !srcOut) {
        if (dstOut) *dstOut = kEmpty;
        if (srcOut) *srcOut = kEmpty;
        if (srcCut) *srcCut = kEmpty;
        return;
    }
    const RECT dstBounds = {0, 0, dst->biWidth, dst->biHeight};
    const RECT srcBounds = {0, 0, src->biWidth, src->biHeight};
    *dstOut = dstIn ? *dstIn : dstBounds;
    *srcOut = srcIn ? *srcIn : srcBounds;
    // Kept as requested, since both clips below may move the source edges and the cut is measured
    // against the request.
    const RECT before = *srcOut;
    // Source first, then destination: the second clip only pulls the source edges further in, so
    // the source stays within the bounds set by the first.
    ClipProportional(srcBounds, srcOut, dstOut);
    ClipProportional(dstBounds, dstOut, srcOut);
    if (srcCut) {
        *srcCut = {srcOut->left - before.left, srcOut->top - before.top, before.right - srcOut->right,
                   before.bottom - srcOut->bottom};
    }
    // A null rectangle comes back as the whole image, whatever clipping its partner took from it.
    // An empty result can therefore show on one side only, and callers have to test both.
    if (!srcIn) {
        *srcOut = srcBounds;
        if (srcCut) *srcCut = kEmpty;
    }
    if (!dstIn) *dstOut = dstBounds;
}

// Returns 1 when there are rows to run and 0 otherwise. A 0 with S_OK in quantizerResult means an
// unusable header, an empty rectangle or a step too large; a failure code there means the
// quantizer could not be created.
int KwDibPrepareGenericParams(tKWDIBGENERICPARAMS* p, BITMAPINFOHEADER* dst, void* dstBits, const RECT* dstRect,
                              LONG dstStride, BITMAPINFOHEADER* src, const void* srcBits, const RECT* srcRect,
                              LONG srcStride, DWORD user, HRESULT* quantizerResult) {
    std::memset(p, 0, sizeof *p);
    if (quantizerResult) *quantizerResult = S_OK;
    if (!kwimaging::HeaderUsable(src)) return 0;
    // The source fields are filled in before the destination is looked at, so the record still
    // describes the source when dst is unusable and the result is 0.
    p->pbiSrc = src;
    p->pvSrcBits = const_cast<void*>(srcBits ? srcBits : KwDibGetBits(src));
    p->lSrcStride = KwDibGetStride(src, srcStride);
    if (!kwimaging::HeaderUsable(dst)) return 0;
    KwDibPrepareRects(dst, &p->rcDst, dstRect, src, &p->rcSrc, srcRect, &p->rcSrcCut);
    p->cxSrc = p->rcSrc.right - p->rcSrc.left;
    p->cySrc = p->rcSrc.bottom - p->rcSrc.top;
    if (p->cxSrc < 1 || p->cySrc < 1) return 0;
    p->pbiDst = dst;
    p->pvDstBits = dstBits ? dstBits : KwDibGetBits(dst);
    p->lDstStride = KwDibGetStride(dst, dstStride);
    p->cxDst = p->rcDst.right - p->rcDst.left;
    p->cyDst = p->rcDst.bottom - p->rcDst.top;
    if (p->cxDst < 1 || p->cyDst < 1) return 0;
    p->fScaled = p->cxSrc != p->cxDst || p->cySrc != p->cyDst;
    p->xStepFit = p->yStepFit = KWQ14_ONE;
    // One output pixel from 200000 input pixels would need a step of 199999 units, beyond 32 bits,
    // so such a scale is refused here.
    if (p->fScaled && (!StepFit(p->cxSrc, p->cxDst, &p->xStepFit) || !StepFit(p->cySrc, p->cyDst, &p->yStepFit)))
        return 0;
    p->pbDstFirst = FirstByte(p->pvDstBits, dst, p->lDstStride, p->rcDst, &p->nDstBitOffset);
    p->pbSrcFirst = FirstByte(p->pvSrcBits, src, p->lSrcStride, p->rcSrc, &p->nSrcBitOffset);
    p->prgbDst = kwimaging::ColourTableOf(dst);
    p->prgbSrc = kwimaging::ColourTableOf(src);
    p->dwUser = user;
    const KWPIXELTYPE dstType = KwGetPixelType(dst);
    // Only these two destinations have to match colours to a table entry. The quantizer belongs to
    // the record from here on.
    if (dstType == KWPT_PAL4 || dstType == KWPT_PAL8) {
        const HRESULT hr = KwDibCreateColorQuantizer(&p->pQuantizer, dst);
        if (FAILED(hr)) {
            if (quantizerResult) *quantizerResult = hr;
            return 0;
        }
    }
    return 1;
}

// Only the quantizer is owned; headers and bits stay with the caller. Clearing the pointer keeps a
// second call from freeing the same block again.
void KwDibFreeGenericParams(tKWDIBGENERICPARAMS* p) {
    if (!p) return;
    kwimaging::FreeBlock(p->pQuantizer);
    p->pQuantizer = nullptr;
}

namespace {

HRESULT PrepareTwoBuffers(RECT* srcClipped, int* width, int* height, BYTE** srcFirst, BYTE** dstFirst, void* dstBits,
                          const RECT* dstBounds, LONG dstStride, const RECT* dstRect, const void* srcBits,
                          const RECT* srcBounds, LONG srcStride, const RECT* srcRect, int bytesPerPixel) {
    // All outputs are reset before the bounds are checked, so a later error leaves zero sizes and
    // null addresses.
    if (!width || !height || !srcFirst || !dstFirst) return E_POINTER;
    *width = *height = 0;
    *srcFirst = *dstFirst = nullptr;
    if (!dstBounds || !srcBounds) return E_POINTER;
    const RECT d = dstRect ? *dstRect : *dstBounds;
    const RECT s = srcRect ? *srcRect : *srcBounds;
    // Pixels are paired one to one, so the requested sizes have to agree before any clipping.
    if (!Sane(d) || !Sane(s) || !SameSize(d, s)) return E_INVALIDARG;
    const RECT dc = Intersect(d, *dstBounds);
    RECT sc = Intersect(s, *srcBounds);
    // Testing both axes together is enough, as Intersect zeroes the whole rectangle when either
    // axis is empty. The result is success with zero sizes, so callers must look at the width and
    // height too.
    if ((dc.left == dc.right && dc.top == dc.bottom) || (sc.left == sc.right && sc.top == sc.bottom)) return S_OK;
    if (!SameSize(dc, sc)) {
        // Lay the clipped source onto the destination rectangle, keep what the clipped
        // destination keeps, and take that back to the source.
        const long long dx = static_cast<long long>(d.left) - sc.left, dy = static_cast<long long>(d.top) - sc.top;
        // With d -2..8 and s 0..10, the destination clips to 0..8. The source is shifted to -2..8,
        // cut to 0..8 and shifted back to 2..10, so both are 8 wide.
        sc = Offset(Intersect(Offset(sc, dx, dy), dc), -dx, -dy);
        // The destination is not shrunk to follow the source: if the source loses columns that the
        // destination keeps, the call fails.
        if (!SameSize(sc, dc)) return E_INVALIDARG;
    }
    *width = sc.right - sc.left;
    *height = sc.bottom - sc.top;
    *srcFirst = static_cast<BYTE*>(const_cast<void*>(srcBits)) + static_cast<ptrdiff_t>(sc.top) * srcStride +
                static_cast<ptrdiff_t>(sc.left) * bytesPerPixel;
    *dstFirst = static_cast<BYTE*>(dstBits) + static_cast<ptrdiff_t>(dc.top) * dstStride +
                static_cast<ptrdiff_t>(dc.left) * bytesPerPixel;
    // Written only when there is something to do; an empty result leaves the caller's rectangle
    // untouched.
    if (srcClipped) *srcClipped = sc;
    return S_OK;
}

}  // namespace

HRESULT KwDibPrepareTransform(RECT* srcClipped, int* width, int* height, BYTE** srcFirst, BYTE** dstFirst,
                              void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                              const void* srcBits, const RECT* srcBounds, LONG srcStride, const RECT* srcRect,
                              int bytesPerPixel) {
    if (!srcClipped) return E_POINTER;
    return PrepareTwoBuffers(srcClipped, width, height, srcFirst, dstFirst, dstBits, dstBounds, dstStride, dstRect,
                             srcBits, srcBounds, srcStride, srcRect, bytesPerPixel);
}

HRESULT KwDibPrepareCopy(int* width, int* height, BYTE** srcFirst, BYTE** dstFirst, void* dstBits,
                         const RECT* dstBounds, LONG dstStride, const RECT* dstRect, const void* srcBits,
                         const RECT* srcBounds, LONG srcStride, const RECT* srcRect, int bytesPerPixel) {
    return PrepareTwoBuffers(nullptr, width, height, srcFirst, dstFirst, dstBits, dstBounds, dstStride, dstRect,
                                 srcBits, srcBounds, srcStride, srcRect, bytesPerPixel);
}

HRESULT KwDibPrepareSet(int* width, int* height, BYTE** first, void* bits, const RECT* bounds, LONG stride,
                        const RECT* rect, int bytesPerPixel) {
    if (!bounds || !width || !height || !first) return E_POINTER;
    // Intersecting the bounds with themselves when no rectangle is given also turns inverted
    // bounds into an empty result.
    const RECT r = Intersect(rect ? *rect : *bounds, *bounds);
    if (r.left == r.right || r.top == r.bottom) {
        *width = *height = 0;
        *first = nullptr;
        return S_OK;
    }
    *width = r.right - r.left;
    *height = r.bottom - r.top;
    *first = static_cast<BYTE*>(bits) + static_cast<ptrdiff_t>(r.top) * stride +
             static_cast<ptrdiff_t>(r.left) * bytesPerPixel;
    return S_OK;
}
