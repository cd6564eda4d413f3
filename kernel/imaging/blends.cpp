// Raw-buffer blends of a source rectangle into a destination of the same size (copy, over,
// under, cross-fades, weighted sum, caller's function, colour) and the alpha preparation of
// video frames (fill, premultiply, patch, un-matte). Plain per-pixel loops, per-call constants
// computed once; stateless, any thread.
#include <algorithm>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"

using kwimaging::BlendByte;
using kwimaging::FloatAt;
using kwimaging::RawOne;
using kwimaging::RawPair;
using kwimaging::SetFloat;

namespace kwimaging {

// PreparePair opens the two-buffer operations that visit pixels one at a time, including those in
// channelops.cpp. It stores the step and strides itself and leaves the sizes and first-pixel
// pointers to KwDibPrepareCopy, so callers must test the result before they use ForEach.
HRESULT PreparePair(RawPair* out, void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                    const void* srcBits, const RECT* srcBounds, LONG srcStride, const RECT* srcRect, int pixelSize) {
    // A pixel is either four bytes or four floats. Callers test only for 4 and treat everything
    // else as float, which is correct because other sizes stop here, before out is touched.
    if (pixelSize != 4 && pixelSize != 16) return E_NOTIMPL;
    out->step = pixelSize;
    out->dstStride = dstStride;
    out->srcStride = srcStride;
    return KwDibPrepareCopy(&out->width, &out->height, &out->src, &out->dst, dstBits, dstBounds, dstStride, dstRect,
                            srcBits, srcBounds, srcStride, srcRect, pixelSize);
}

// The one-buffer counterpart of PreparePair, with the same two pixel sizes and the same duty to
// test the result before ForEach.
HRESULT PrepareOne(RawOne* out, void* bits, const RECT* bounds, LONG stride, const RECT* rect, int pixelSize) {
    if (pixelSize != 4 && pixelSize != 16) return E_NOTIMPL;
    out->step = pixelSize;
    out->stride = stride;
    return KwDibPrepareSet(&out->width, &out->height, &out->first, bits, bounds, stride, rect, pixelSize);
}

}  // namespace kwimaging

namespace {

BYTE ColourByte(double v) {
    return kwimaging::UnitToByte(v);
}

// A factor from a double alpha: trunc(alpha x 255), its low 8 bits.
int Factor(double alpha) {
    // The mask wraps rather than clamps: 0.5 gives 127 and 1.0 gives 255, but 1.01 gives 257 and
    // therefore 1. Alpha is expected in 0..1.
    return kwimaging::SafeTrunc(alpha * 255.0) & 0xFF;
}

}  // namespace

// Calls KwDibPrepareCopy directly instead of PreparePair, so whole pixels of any positive size can
// be copied, for example 3 bytes, not just 4 or 16.
HRESULT KwDibCopyUnscaled(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                          const void* srcBits, const RECT* srcBounds, LONG srcStride, const RECT* srcRect,
                          int bytesPerPixel) {
    if (bytesPerPixel <= 0) return E_NOTIMPL;
    int w = 0, h = 0;
    BYTE *s = nullptr, *d = nullptr;
    const HRESULT hr = KwDibPrepareCopy(&w, &h, &s, &d, dstBits, dstBounds, dstStride, dstRect, srcBits, srcBounds,
                                        srcStride, srcRect, bytesPerPixel);
    // An empty area is not an error: the result of the preparation is returned as it is and no row
    // is copied.
    if (FAILED(hr) || !w || !h) return hr;
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(bytesPerPixel);
    // memmove allows a source row and its destination row to overlap, but only within that one
    // row, since rows are copied in ascending y. The row index is widened before the
    // multiplication so that the offset is computed at pointer width, and a negative stride still
    // works.
    for (int y = 0; y < h; ++y) std::memmove(d + static_cast<ptrdiff_t>(y) * dstStride, s + static_cast<ptrdiff_t>(y) * srcStride, bytes);
    return S_OK;
}

// Without a matte, each channel, alpha included, moves toward the source by the source alpha. With
// a matte, the source colour is taken as already mixed with that matte: its matte share is
// subtracted, the rest is added to the dimmed destination, and the destination alpha stays as it
// was.
HRESULT KwDibOver(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect, const void* srcBits,
                  const RECT* srcBounds, LONG srcStride, const RECT* srcRect, int pixelSize, const double* matte) {
    RawPair p;
    const HRESULT hr = kwimaging::PreparePair(&p, dstBits, dstBounds, dstStride, dstRect, srcBits, srcBounds,
                                              srcStride, srcRect, pixelSize);
    if (FAILED(hr)) return hr;
    if (pixelSize == 4) {
        if (matte) {
            // The matte is ordered blue, green, red, like the channels in memory. It is converted
            // once here, not per pixel.
            const int k[3] = {ColourByte(matte[0]), ColourByte(matte[1]), ColourByte(matte[2])};
            p.ForEach([&](BYTE* d, const BYTE* s) {
                // This is d x (1 - a) + s - k x (1 - a) in integers. With d 100, s 60, k 0 and
                // alpha 128 it gives 100 + 60 - 50 = 110. A source that does not really contain
                // the matte can push the sum outside a byte, hence the clamp before the cast.
                for (int c = 0; c < 3; ++c)
                    d[c] = static_cast<BYTE>(std::clamp(d[c] + s[c] - k[c] + (k[c] - d[c]) * s[3] / 256, 0, 255));
            });
        } else {
            p.ForEach([](BYTE* d, const BYTE* s) {
                for (int c = 0; c < 3; ++c) d[c] = BlendByte(d[c], s[c], s[3]);
                d[3] = BlendByte(d[3], s[3], s[3]);
            });
        }
    } else if (matte) {
        const float m[3] = {static_cast<float>(matte[0]), static_cast<float>(matte[1]), static_cast<float>(matte[2])};
        p.ForEach([&](BYTE* d, const BYTE* s) {
            const double a = FloatAt(s, 3);
            for (int c = 0; c < 3; ++c) {
                const double dv = FloatAt(d, c);
                // The same formula in floats: d 0.5, s 0.25, m 0 and alpha 0.5 give 0.75 - 0.25 =
                // 0.5. The clamp keeps the stored colour within 0..1.
                SetFloat(d, c, std::clamp((dv + FloatAt(s, c) - m[c]) + (m[c] - dv) * a, 0.0, 1.0));
            }
        });
    } else {
        p.ForEach([](BYTE* d, const BYTE* s) {
            const double a = FloatAt(s, 3);
            // Alpha is channel 3 and is weighted by itself as well, so a source alpha of 0.5 over
            // a destination alpha of 0 stores 0.25. No clamp is applied on this path.
            for (int c = 0; c < 4; ++c) SetFloat(d, c, FloatAt(d, c) + (FloatAt(s, c) - FloatAt(d, c)) * a);
        });
    }
    return S_OK;
}

// KwDibOver with the roles exchanged: the destination acts as the front layer and its own alpha
// decides how much of it remains over the source. The result still goes to the destination buffer.
HRESULT KwDibUnder(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect, const void* srcBits,
                   const RECT* srcBounds, LONG srcStride, const RECT* srcRect, int pixelSize) {
    RawPair p;
    const HRESULT hr = kwimaging::PreparePair(&p, dstBits, dstBounds, dstStride, dstRect, srcBits, srcBounds,
                                              srcStride, srcRect, pixelSize);
    if (FAILED(hr)) return hr;
    if (pixelSize == 4) {
        p.ForEach([](BYTE* d, const BYTE* s) {
            const int da = d[3];
            for (int c = 0; c < 4; ++c) d[c] = BlendByte(s[c], d[c], da);
        });
    } else {
        p.ForEach([](BYTE* d, const BYTE* s) {
            // The loop replaces channel 3 too, so the old alpha is held here and weights all four
            // channels alike.
            const double da = FloatAt(d, 3);
            // With s 0.2, d 0.8 and a destination alpha of 0.25, the stored value is 0.2 + 0.6 x
            // 0.25 = 0.35.
            for (int c = 0; c < 4; ++c) SetFloat(d, c, FloatAt(s, c) + (FloatAt(d, c) - FloatAt(s, c)) * da);
        });
    }
    return S_OK;
}

// A cross-fade with one factor for the whole rectangle. The source alpha is not used as a weight;
// it is blended like the colours. Keep alpha within 0..1, because outside it the two formats
// differ: bytes use the wrapped result of Factor, while floats extrapolate, so 1.5 takes 0.2 past
// a source of 0.6 to 0.8.
HRESULT KwDibAbsoluteAlphaValueBlend(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                                     const void* srcBits, const RECT* srcBounds, LONG srcStride, const RECT* srcRect,
                                     int pixelSize, double alpha) {
    RawPair p;
    const HRESULT hr = kwimaging::PreparePair(&p, dstBits, dstBounds, dstStride, dstRect, srcBits, srcBounds,
                                              srcStride, srcRect, pixelSize);
    if (FAILED(hr)) return hr;
    if (pixelSize == 4) {
        const int f = Factor(alpha);
        p.ForEach([f](BYTE* d, const BYTE* s) {
            for (int c = 0; c < 4; ++c) d[c] = BlendByte(d[c], s[c], f);
        });
    } else {
        const double a = static_cast<float>(alpha);
        p.ForEach([a](BYTE* d, const BYTE* s) {
            for (int c = 0; c < 4; ++c) SetFloat(d, c, FloatAt(d, c) + (FloatAt(s, c) - FloatAt(d, c)) * a);
        });
    }
    return S_OK;
}

// Like the absolute blend, but the factor is scaled by each source pixel's own alpha, so
// transparent source pixels contribute less.
HRESULT KwDibRelativeAlphaValueBlend(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                                     const void* srcBits, const RECT* srcBounds, LONG srcStride, const RECT* srcRect,
                                     int pixelSize, double alpha) {
    RawPair p;
    const HRESULT hr = kwimaging::PreparePair(&p, dstBits, dstBounds, dstStride, dstRect, srcBits, srcBounds,
                                              srcStride, srcRect, pixelSize);
    if (FAILED(hr)) return hr;
    if (pixelSize == 4) {
        const int f8 = Factor(alpha);
        p.ForEach([f8](BYTE* d, const BYTE* s) {
            // Both terms are at most 255, so the factor stays within 0..254. A source alpha of 200
            // with alpha 0.5 gives 200 x 127 >> 8 = 99.
            const int f = (s[3] * f8) >> 8;
            for (int c = 0; c < 4; ++c) d[c] = BlendByte(d[c], s[c], f);
        });
    } else {
        p.ForEach([alpha](BYTE* d, const BYTE* s) {
            const double f = alpha * FloatAt(s, 3);
            for (int c = 0; c < 4; ++c) SetFloat(d, c, FloatAt(d, c) + (FloatAt(s, c) - FloatAt(d, c)) * f);
        });
    }
    return S_OK;
}

// Computes source x srcWeight + destination x dstWeight for all four channels. The weights are
// independent and need not add up to 1.
HRESULT KwDibWeightedCrossFade(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                               double dstWeight, const void* srcBits, const RECT* srcBounds, LONG srcStride,
                               const RECT* srcRect, double srcWeight, int pixelSize) {
    RawPair p;
    const HRESULT hr = kwimaging::PreparePair(&p, dstBits, dstBounds, dstStride, dstRect, srcBits, srcBounds,
                                              srcStride, srcRect, pixelSize);
    if (FAILED(hr)) return hr;
    if (pixelSize == 4) {
        // The weights become fixed-point numbers with 16384 as 1.0, so 0.75 is 12288. They are
        // held as long long so that a large weight times a byte cannot overflow.
        const long long wd = kwimaging::SafeTrunc(16384.0 * dstWeight), ws = kwimaging::SafeTrunc(16384.0 * srcWeight);
        // With non-negative weights that add up to at most 1.0, the sum cannot exceed 255, so the
        // upper cut matters only beyond that. Two weights of 0.75 on values of 200 give 300, which
        // is stored as 255.
        const bool limit = wd + ws > 16384;
        p.ForEach([=](BYTE* d, const BYTE* s) {
            for (int c = 0; c < 4; ++c) {
                const long long v = (s[c] * ws + d[c] * wd) / 16384;
                d[c] = static_cast<BYTE>(limit && v > 255 ? 255 : v);
            }
        });
    } else {
        const double wd = static_cast<float>(dstWeight), ws = static_cast<float>(srcWeight);
        p.ForEach([=](BYTE* d, const BYTE* s) {
            // Only the top is limited here; the sum has no lower bound.
            for (int c = 0; c < 4; ++c) SetFloat(d, c, std::min(ws * FloatAt(s, c) + wd * FloatAt(d, c), 1.0));
        });
    }
    return S_OK;
}

// The callback runs once per pixel with the address of the whole destination pixel and of the
// whole source pixel, plus the user value. It is not told the pixel size, so the caller must
// supply a function that matches it.
HRESULT KwDibCustomBlend(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                         const void* srcBits, const RECT* srcBounds, LONG srcStride, const RECT* srcRect,
                         int pixelSize, KWDIBCUSTOMBLENDPROC callback, DWORD user) {
    if (!callback) return E_POINTER;
    RawPair p;
    const HRESULT hr = kwimaging::PreparePair(&p, dstBits, dstBounds, dstStride, dstRect, srcBits, srcBounds,
                                              srcStride, srcRect, pixelSize);
    if (FAILED(hr)) return hr;
    p.ForEach([&](BYTE* d, const BYTE* s) { callback(d, s, user); });
    return S_OK;
}

// Tints the rectangle toward one colour given as blue, green, red and strength. The fourth value
// is only the blend factor; the alpha of the pixels is left unchanged.
HRESULT KwDibBlendWithColor(void* bits, const RECT* bounds, LONG stride, const RECT* rect, int pixelSize,
                            const double* colour) {
    if (!colour) return E_POINTER;
    RawOne p;
    const HRESULT hr = kwimaging::PrepareOne(&p, bits, bounds, stride, rect, pixelSize);
    if (FAILED(hr)) return hr;
    if (pixelSize == 4) {
        const int k[4] = {ColourByte(colour[0]), ColourByte(colour[1]), ColourByte(colour[2]), ColourByte(colour[3])};
        p.ForEach([&](BYTE* d) {
            for (int c = 0; c < 3; ++c) d[c] = BlendByte(d[c], k[c], k[3]);
        });
    } else {
        double k[4];
        // With the colour and strength held to 0..1, the blend ends between the old value and the
        // colour: 0.2 toward 1.0 at strength 0.25 becomes 0.4.
        for (int c = 0; c < 4; ++c) k[c] = static_cast<float>(std::clamp(colour[c], 0.0, 1.0));
        p.ForEach([&](BYTE* d) {
            for (int c = 0; c < 3; ++c) SetFloat(d, c, FloatAt(d, c) + (k[c] - FloatAt(d, c)) * k[3]);
        });
    }
    return S_OK;
}

// --- alpha preparation ---

HRESULT KwDibSetUnscaled(void* bits, const RECT* bounds, LONG stride, const RECT* rect, int pixelSize, double red,
                         double green, double blue, double alpha) {
    RawOne p;
    const HRESULT hr = kwimaging::PrepareOne(&p, bits, bounds, stride, rect, pixelSize);
    if (FAILED(hr)) return hr;
    if (pixelSize == 4) {
        // The arguments arrive as red, green, blue, alpha, but a pixel starts with blue. The pixel
        // is assembled once in memory order and then stamped over the rectangle.
        const BYTE px[4] = {ColourByte(blue), ColourByte(green), ColourByte(red), ColourByte(alpha)};
        p.ForEach([&](BYTE* d) { std::memcpy(d, px, 4); });
    } else {
        BYTE px[16];
        SetFloat(px, 0, blue);
        SetFloat(px, 1, green);
        SetFloat(px, 2, red);
        SetFloat(px, 3, alpha);
        p.ForEach([&](BYTE* d) { std::memcpy(d, px, 16); });
    }
    return S_OK;
}

// Multiplies the colours by alpha and leaves alpha alone. It keeps no mark that it has run, so a
// second call darkens translucent pixels again.
HRESULT KwDibPremultiply(void* bits, const RECT* bounds, LONG stride, const RECT* rect, int pixelSize) {
    RawOne p;
    const HRESULT hr = kwimaging::PrepareOne(&p, bits, bounds, stride, rect, pixelSize);
    if (FAILED(hr)) return hr;
    if (pixelSize == 4) {
        p.ForEach([](BYTE* d) {
            // The shift divides by 256, not 255, so even an opaque pixel drops slightly: 200 x 255
            // >> 8 = 199.
            for (int c = 0; c < 3; ++c) d[c] = static_cast<BYTE>((d[c] * d[3]) >> 8);
        });
    } else {
        p.ForEach([](BYTE* d) {
            for (int c = 0; c < 3; ++c) SetFloat(d, c, static_cast<double>(FloatAt(d, c)) * FloatAt(d, 3));
        });
    }
    return S_OK;
}

namespace {

// Restores the rule of premultiplied pixels that no colour exceeds alpha: 200, 120, 40 with alpha
// 100 become 100, 100, 40. Pixels that already obey it do not change, so repeating the call has no
// further effect. The pixel size must have passed PrepareOne.
void PatchTo(const RawOne& p, int pixelSize) {
    if (pixelSize == 4) {
        p.ForEach([](BYTE* d) {
            for (int c = 0; c < 3; ++c) d[c] = std::min(d[c], d[3]);
        });
    } else {
        p.ForEach([](BYTE* d) {
            for (int c = 0; c < 3; ++c) SetFloat(d, c, std::min(FloatAt(d, c), FloatAt(d, 3)));
        });
    }
}

}  // namespace

HRESULT KwDibPatchPreMultiplied(void* bits, const RECT* bounds, LONG stride, const RECT* rect, int pixelSize) {
    RawOne p;
    const HRESULT hr = kwimaging::PrepareOne(&p, bits, bounds, stride, rect, pixelSize);
    if (FAILED(hr)) return hr;
    PatchTo(p, pixelSize);
    return S_OK;
}

// Prepares pixels that already carry alpha. A matte whose components sum above zero is removed
// from the colours; with a null or black matte there is nothing to subtract, and the colours are
// only capped at alpha. The unnamed BOOL has no effect.
HRESULT KwDibPrepAlphaImage(void* bits, const RECT* bounds, LONG stride, const RECT* rect, BOOL, const float* matte,
                            int pixelSize) {
    RawOne p;
    const HRESULT hr = kwimaging::PrepareOne(&p, bits, bounds, stride, rect, pixelSize);
    if (FAILED(hr)) return hr;
    if (matte && static_cast<double>(matte[0]) + matte[1] + matte[2] > 0.0) {
        if (pixelSize != 4) return S_OK;  // float frames are not un-matted
        const int k[3] = {ColourByte(matte[0]), ColourByte(matte[1]), ColourByte(matte[2])};
        p.ForEach([&](BYTE* d) {
            // Subtracts the matte share k x (1 - a). With d 200, k 255 and alpha 100 this is 200 -
            // 255 + 99 = 44. The upper limit is alpha rather than 255, so the result is valid
            // premultiplied colour. The braces make that limit an int, since clamp needs all its
            // arguments of one type.
            for (int c = 0; c < 3; ++c) d[c] = static_cast<BYTE>(std::clamp(d[c] - k[c] + ((k[c] * d[3]) >> 8), 0, int{d[3]}));
        });
        return S_OK;
    }
    PatchTo(p, pixelSize);
    return S_OK;
}

// Chooses the alpha treatment by mode, with bounds that start at 0, 0. The results of the workers
// are not passed on: a listed mode returns S_OK, and E_NOTIMPL means an unlisted mode only.
HRESULT KwDibPrepAlpha(void* bits, int width, int height, LONG stride, const RECT* rect, int mode, const float* matte,
                       int pixelSize) {
    const RECT bounds = {0, 0, width, height};
    switch (mode) {
        case -1:
        case 0:
            // Modes -1 and 0 disregard whatever alpha the frame holds and make it opaque.
            KwDibChannelSet(bits, &bounds, stride, rect, pixelSize, KWDIBCHANNEL_ALPHA, 1.0);
            return S_OK;
        case 1:
            KwDibPremultiply(bits, &bounds, stride, rect, pixelSize);
            return S_OK;
        case 2:
        case 3:
            KwDibPrepAlphaImage(bits, &bounds, stride, rect, FALSE, matte, pixelSize);
            return S_OK;
        default:
            return E_NOTIMPL;
    }
}
