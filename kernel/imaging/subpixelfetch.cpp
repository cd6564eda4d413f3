// One pixel at a Q14 position, blended bilinearly from the four pixels around it: four 8-bit
// channels or four floats. Called per pixel by effects; the Safe forms answer positions
// outside the buffer with a zero pixel. Any thread.
#include <cstring>

#include "kernel/imaging/kwdibops.h"

namespace {

// f is the Q14 distance from a to b, 0 to 16383. The two weights always add up to 16384, so equal
// inputs come back unchanged; 10 and 20 at f = 8192 give 15.
void Lerp32(BYTE* out, const BYTE* a, const BYTE* b, int f) {
    for (int c = 0; c < 4; ++c) out[c] = static_cast<BYTE>((a[c] * (16384 - f) + b[c] * f) / 16384);
}

// The pixels go through local float arrays because byte pointers promise no float alignment.
void Lerp128(BYTE* out, const BYTE* a, const BYTE* b, int f) {
    float pa[4], pb[4], r[4];
    std::memcpy(pa, a, 16);
    std::memcpy(pb, b, 16);
    const double t = f / 16384.0;
    for (int c = 0; c < 4; ++c) r[c] = static_cast<float>(pa[c] * (1 - t) + pb[c] * t);
    std::memcpy(out, r, 16);
}

using FastFn = void (*)(BYTE*, const BYTE*, int, int, int);
using LerpFn = void (*)(BYTE*, const BYTE*, const BYTE*, int);

int SafeFetch(BYTE* out, const BYTE* bits, int width, int height, int stride, int x, int y, int size, FastFn fast,
              LerpFn lerp) {
    // The sign is tested first because division truncates toward zero: x = -1 would otherwise
    // become column 0.
    if (x < 0 || y < 0 || x / 16384 >= width || y / 16384 >= height) {
        std::memset(out, 0, static_cast<size_t>(size));
        return 0;
    }
    // For example x = 24576 is column 1 with fx = 8192, halfway to column 2.
    const int ix = x / 16384, iy = y / 16384, fx = x % 16384, fy = y % 16384;
    const BYTE* p = bits + static_cast<ptrdiff_t>(iy) * stride + static_cast<ptrdiff_t>(ix) * size;
    // The choice goes by which neighbours exist, not by the fractions, because the four-pixel form
    // reads the right and lower pixels even when their weight is 0. The last column blends only
    // vertically, the last row only horizontally, and the corner is copied.
    if (ix + 1 < width && iy + 1 < height)
        fast(out, p, stride, fx, fy);
    else if (iy + 1 < height)
        lerp(out, p, p + stride, fy);
    else if (ix + 1 < width)
        lerp(out, p, p + size, fx);
    else
        std::memcpy(out, p, static_cast<size_t>(size));
    return 1;
}

}  // namespace

// Does no bounds check: the caller must guarantee the pixel to the right, the one below and the
// diagonal one.
void KwGetSubPixel32Fast(BYTE* out, const BYTE* p, int stride, int fx, int fy) {
    // Each product is at most 2^28 and fits an int. Every weight is truncated separately, so the
    // sum can fall just short of 16384.
    const int w00 = (16384 - fx) * (16384 - fy) / 16384, w10 = fx * (16384 - fy) / 16384;
    const int w01 = (16384 - fx) * fy / 16384, w11 = fx * fy / 16384;
    const BYTE* below = p + stride;
    for (int c = 0; c < 4; ++c)
        out[c] = static_cast<BYTE>((p[c] * w00 + p[4 + c] * w10 + below[c] * w01 + below[4 + c] * w11) >> 14);
}

void KwGetSubPixel128Fast(BYTE* out, const BYTE* p, int stride, int fx, int fy) {
    float a[4], b[4], c[4], d[4], r[4];
    std::memcpy(a, p, 16);
    std::memcpy(b, p + 16, 16);
    std::memcpy(c, p + stride, 16);
    std::memcpy(d, p + stride + 16, 16);
    const double tx = fx / 16384.0, ty = fy / 16384.0;
    const double w00 = (1 - tx) * (1 - ty), w10 = tx * (1 - ty), w01 = (1 - tx) * ty, w11 = tx * ty;
    for (int k = 0; k < 4; ++k) r[k] = static_cast<float>(a[k] * w00 + b[k] * w10 + c[k] * w01 + d[k] * w11);
    std::memcpy(out, r, 16);
}

int KwGetSubPixel32Safe(BYTE* out, const BYTE* bits, int width, int height, int stride, int x, int y) {
    return SafeFetch(out, bits, width, height, stride, x, y, 4, KwGetSubPixel32Fast, Lerp32);
}

int KwGetSubPixel128Safe(BYTE* out, const BYTE* bits, int width, int height, int stride, int x, int y) {
    return SafeFetch(out, bits, width, height, stride, x, y, 16, KwGetSubPixel128Fast, Lerp128);
}
