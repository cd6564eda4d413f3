// Stand-alone pieces of the imaging library: black-and-white error-diffusion dithering, an
// anti-aliased line of any thickness in a 4-byte buffer, and the parameter record prepared for
// image plug-ins. Stateless; any thread.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"

// Turns pixels to black or white with error diffusion, draws thick anti-aliased lines, and fills
// the record that image plug-ins run from. The dither takes its clipped sizes and addresses from
// KwDibPrepareCopy and carries errors through two row buffers. The line walks a Bresenham path and
// at each step moves outwards on both sides, blending by distance. The plug-in set-up clips with
// KwDibPrepareRects but accepts only images of equal type and clipped size. The three share no
// data.
HRESULT KwDibBiLevelDither(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                           const void* srcBits, const RECT* srcBounds, LONG srcStride, const RECT* srcRect,
                           int pixelSize) {
    int w = 0, h = 0;
    BYTE *s = nullptr, *d = nullptr;
    const HRESULT hr = KwDibPrepareCopy(&w, &h, &s, &d, dstBits, dstBounds, dstStride, dstRect, srcBits, srcBounds,
                                        srcStride, srcRect, pixelSize == 4 ? 4 : 16);
    // An empty overlap arrives with S_OK and zero sizes, so hr is the right answer in both cases.
    if (FAILED(hr) || !w || !h) return hr;
    std::vector<int> current, next;
    try {
        current.resize(static_cast<size_t>(w));
        next.resize(static_cast<size_t>(w));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (pixelSize != 4) return S_OK;
    const auto luminance = [&](int y, std::vector<int>& out) {
        const BYTE* row = s + static_cast<ptrdiff_t>(y) * srcStride;
        // The plain mean of the first three bytes; the fourth is not read.
        for (int x = 0; x < w; ++x) out[static_cast<size_t>(x)] = (row[4 * x] + row[4 * x + 1] + row[4 * x + 2]) / 3;
    };
    luminance(0, current);
    for (int y = 1; y < h; ++y) {
        // The row is loaded before the errors from the row above are added, as loading overwrites
        // the buffer. Output goes to the row above, which has already been read, so source and
        // destination may be the same pixels.
        luminance(y, next);
        BYTE* out = d + static_cast<ptrdiff_t>(y - 1) * dstStride;
        // Stops one short at each end so that x - 1 and x + 1 exist; the first and last columns
        // are not written.
        for (int x = 1; x < w - 1; ++x) {
            int v = current[static_cast<size_t>(x)];
            const BYTE level = v >= 127 ? 255 : 0;
            // What is left in v is the error against the level chosen: a value of 200 becomes
            // white and passes on -55.
            if (level) v -= 255;
            std::memset(out + 4 * x, level, 4);
            const int right = 7 * v / 16, lowLeft = 3 * v / 16, low = 5 * v / 16;
            current[static_cast<size_t>(x) + 1] += right;
            next[static_cast<size_t>(x) - 1] += lowLeft;
            next[static_cast<size_t>(x)] += low;
            // The last neighbour takes the remainder instead of its own sixteenth, so rounding
            // loses nothing. An error of 100 splits into 43, 18, 31 and 8.
            next[static_cast<size_t>(x) + 1] += v - right - lowLeft - low;
        }
        std::swap(current, next);
    }
    return S_OK;
}

HRESULT KwAntiAliasedLine_Float(BYTE* bits, const int* size, int stride, int x0, int y0, int x1, int y1,
                                float thickness, const BYTE* colour) {
    if (!bits || !colour || !size) return E_INVALIDARG;
    // Full strength reaches to half the thickness and fades to nothing over one further pixel. At
    // thickness 3, a pixel 2 away from the line is blended at about half.
    const float half = thickness * 0.5f, inner = half, outer = half + 1;
    // With the ends ordered x never decreases, so only y needs a sign.
    if (x1 < x0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const long long dx = static_cast<long long>(x1) - x0, dyRaw = static_cast<long long>(y1) - y0;
    const long long dy = dyRaw < 0 ? -dyRaw : dyRaw;
    const int sy = dyRaw < 0 ? -1 : 1;
    const bool xMajor = dx >= dy;
    const long long major = xMajor ? dx : dy, minor = xMajor ? dy : dx;
    // Equal end points give no direction, so nothing is drawn at any thickness; this also protects
    // the division below.
    if (major == 0) return S_OK;
    const int majorX = xMajor ? 1 : 0, majorY = xMajor ? 0 : sy, perpX = xMajor ? 0 : 1, perpY = xMajor ? sy : 0;
    const double t = static_cast<double>(minor) / static_cast<double>(major);
    // The cosine and sine of the angle to the major axis. For a line of 4 by 3 they are 0.8 and
    // 0.6: a step along the major axis changes the distance by 0.6, one across it by 0.8.
    const auto c = static_cast<float>(std::sqrt(1 / (t * t + 1)));
    const double sn = t * c;
    // Every step moves the major coordinate by one and the perpendicular walks leave it alone,
    // so only the steps whose major coordinate lies inside the buffer can plot anything. The
    // walk starts at the first of them, where the Bresenham term, the distance and the position
    // are those m diagonal moves in `first` steps give, and ends after the last: a line reaching
    // far outside costs the buffer's extent, not its own length.
    const long long origin = xMajor ? x0 : y0, extent = xMajor ? size[0] : size[1];
    const int dir = xMajor ? 1 : sy;
    // For a buffer 100 wide and a line from x -1000 to 1000, first is 1000 and last is 1099, so
    // 100 steps replace 2001.
    const long long first = std::max(0LL, dir > 0 ? -origin : origin - extent + 1);
    const long long last = std::min(major, dir > 0 ? extent - 1 - origin : origin);
    if (first > last) return S_OK;
    // Rounds first * minor / major to the nearest whole number. The doubled products can exceed 64
    // bits for distant end points, hence the wider type.
    const auto m = static_cast<long long>((static_cast<__int128>(2) * first * minor + major) /
                                          (static_cast<__int128>(2) * major));
    long long term = static_cast<long long>(2 * minor - major + static_cast<__int128>(2) * minor * first -
                                            static_cast<__int128>(2) * major * m);
    double dist = first ? static_cast<double>(first) * sn - static_cast<double>(m) * c : 0.0;
    const auto plot = [&](long long x, long long y, double q) {
        // The step range bounds only the major coordinate; the minor one can still leave the
        // buffer and is caught here.
        if (x < 0 || y < 0 || x >= size[0] || y >= size[1]) return;
        const double e = std::clamp(q - inner, 0.0, 1.0);
        const int k = kwimaging::SafeTrunc((1 - e) * 255) & 0xFF;
        BYTE* p = bits + static_cast<ptrdiff_t>(y) * stride + static_cast<ptrdiff_t>(x) * 4;
        for (int i = 0; i < 4; ++i) p[i] = kwimaging::BlendByte(p[i], colour[i], k);
    };
    long long x = xMajor ? x0 + first : x0 + m, y = xMajor ? y0 + sy * m : y0 + sy * first;
    // Past the buffer's extent a perpendicular walk draws nothing more: huge thicknesses end there.
    const long long reach = static_cast<long long>(size[0]) + size[1] + 2;
    for (long long step = first; step <= last; ++step) {
        plot(x, y, dist);
        long long n = 1;
        // dist is signed, so the first neighbour is c - dist away on one side and c + dist on the
        // other; each further pixel adds c.
        for (double q = c - dist; q < outer && n <= reach; q += c, ++n) plot(x + perpX * n, y + perpY * n, q);
        n = 1;
        for (double q = c + dist; q < outer && n <= reach; q += c, ++n) plot(x - perpX * n, y - perpY * n, q);
        // A straight step adds the sine to the distance, a diagonal one also takes off the cosine.
        // The 4 by 3 line runs diagonal, diagonal, straight, diagonal and ends with distance 0.
        if (term < 0) {
            dist += sn;
            term += 2 * minor;
            x += majorX;
            y += majorY;
        } else {
            dist += sn - c;
            term += 2 * (minor - major);
            x += 1;
            y += sy;
        }
    }
    return S_OK;
}

HRESULT KwDibLine(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) {
    return E_NOTIMPL;
}

HRESULT KwDibChannelLine(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                         DWORD, DWORD, DWORD) {
    return E_NOTIMPL;
}

// Returns S_OK with nothingToDo set when clipping leaves no pixels; the record's bits and
// first-pixel addresses then stay null.
HRESULT DibPreparePluginParam(tKWDIBPLUGINPARAMS* p, BITMAPINFOHEADER* dst, void* dstBits, const RECT* dstRect,
                              LONG dstStride, BITMAPINFOHEADER* src, void* srcBits, const RECT* srcRect,
                              LONG srcStride, DWORD user, BOOL* floatPixels, BOOL* nothingToDo) {
    if (!p || !dst || !src) return E_POINTER;
    if (floatPixels) *floatPixels = FALSE;
    if (nothingToDo) *nothingToDo = FALSE;
    std::memset(p, 0, sizeof *p);
    const KWPIXELTYPE type = KwGetPixelType(dst);
    if (type != KwGetPixelType(src)) return E_INVALIDARG;
    if (type != KWPT_RGBA32 && type != KWPT_DEEP32 && type != KWPT_RGBAFLOAT) return E_INVALIDARG;
    if (!kwimaging::HeaderUsable(dst) || !kwimaging::HeaderUsable(src)) return E_INVALIDARG;
    if (floatPixels) *floatPixels = type == KWPT_RGBAFLOAT;
    dstStride = KwDibGetStride(dst, dstStride);
    srcStride = KwDibGetStride(src, srcStride);
    // No bits are the image's own, as everywhere in the library: the first-pixel addresses are
    // never formed from a null pointer.
    dstBits = KwDibResolveBits(dst, dstBits);
    srcBits = KwDibResolveBits(src, srcBits);
    KwDibPrepareRects(dst, &p->rcDstClipped, dstRect, src, &p->rcSrcClipped, srcRect, &p->rcSrcCut);
    const RECT& d = p->rcDstClipped;
    const RECT& s = p->rcSrcClipped;
    if (d.right <= d.left || d.bottom <= d.top || s.right <= s.left || s.bottom <= s.top) {
        if (nothingToDo) *nothingToDo = TRUE;
        return S_OK;
    }
    // Plug-ins get no scaling. A null srcRect stays the whole source, so a destination cut from
    // 100 columns to 90 against a whole source of 100 is refused.
    if (d.right - d.left != s.right - s.left || d.bottom - d.top != s.bottom - s.top) return E_INVALIDARG;
    // The accepted types have at least 32 bits, so a pixel is a whole number of bytes and no bit
    // offset is needed.
    const int bytes = dst->biBitCount / 8;
    p->pbiDst = dst;
    p->pvDstBits = dstBits;
    p->pbDstFirst = static_cast<BYTE*>(dstBits) + static_cast<ptrdiff_t>(dst->biHeight - d.bottom) * dstStride +
                    static_cast<ptrdiff_t>(d.left) * bytes;
    // Points into the record itself, as prcSrc does, so a copied record would still refer to the
    // rectangles of the first one.
    p->prcDst = &p->rcDstClipped;
    p->cxDst = d.right - d.left;
    p->cyDst = d.bottom - d.top;
    p->lDstStride = dstStride;
    p->pbiSrc = src;
    p->pvSrcBits = srcBits;
    p->pbSrcFirst = static_cast<BYTE*>(srcBits) + static_cast<ptrdiff_t>(src->biHeight - s.bottom) * srcStride +
                    static_cast<ptrdiff_t>(s.left) * bytes;
    p->prcSrc = &p->rcSrcClipped;
    p->cxSrc = p->cxDst;
    p->cySrc = p->cyDst;
    p->lSrcStride = srcStride;
    p->dwUser = user;
    return S_OK;
}
