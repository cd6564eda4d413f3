// The rasteriser's pixel compositor: one destination pixel from the coverage-weighted colour
// sums of the pieces that touch it, by the frame's composite mode. Per pixel; no allocation.
#include <algorithm>
#include <cstring>

#include "kernel/imaging/raster.h"

namespace {

// Saturates instead of wrapping when a sum leaves the byte range: 300 becomes 255 and -20 becomes
// 0.
int Lim(long long v) {
    return static_cast<int>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

void ABuf_CompositePixel(const tKWCOMPOSITEPARAMS* composite, LONG opacity, tKWDIBXCHGPARAMS* t,
                         tKWDIBXCHGPARAMS* dx, LONG alpha, LONG r, LONG g, LONG b, LONG a) {
    const int s[4] = {b & 255, g & 255, r & 255, a & 255};
    BYTE* out = reinterpret_cast<BYTE*>(t->aPixel[0].c);
    // A null composite record behaves as mode 0, plain coverage blending.
    const LONG mode = composite ? composite->mode : 0;
    // 1024 is all 32 x 32 sub-pixels covered, so the sums replace the pixel and the destination
    // need not be read.
    if (mode == 0 && alpha >= 1024) {
        for (int c = 0; c < 4; ++c) out[c] = static_cast<BYTE>(s[c]);
        t->pfnWritePixel(t);
        return;
    }
    // The destination is read back at the very place T writes next, so the position must be copied
    // across before the read.
    dx->pSrc = t->pDst;
    dx->nSrcBit = t->nDstBit;
    dx->pfnReadPixel(dx);
    BYTE dp[4];
    std::memcpy(dp, dx->aPixel[0].c, 4);
    const int d[4] = {dp[0], dp[1], dp[2], dp[3]};
    // Starting from the destination lets a mode skip a channel, or do nothing, and still write
    // back a valid pixel.
    for (int c = 0; c < 4; ++c) out[c] = dp[c];
    if (mode == 0) {
        // The colour sums already carry their coverage, so only the destination is scaled: alpha
        // 256, s 50, d 200 gives 50 + 150 = 200.
        for (int c = 0; c < 4; ++c) out[c] = static_cast<BYTE>(s[c] + ((d[c] * (1024 - alpha)) >> 10));
        t->pfnWritePixel(t);
        return;
    }
    const bool full = opacity == 16384 && alpha >= 1024;
    // alpha * 16 lifts coverage to Q14 before opacity is applied: alpha 512 with opacity 8192
    // gives f = 4096, and scaled(200) is then 50.
    const long long f = (static_cast<long long>(alpha * 16) * opacity) >> 14;
    const int sA = s[3], dA = d[3];
    auto scaled = [&](int v) { return static_cast<int>(v * f / 16384); };
    switch (mode) {
        case -1:
            if (composite->overlay && composite->overlay->pfnBlendPixel) {
                const BYTE src[4] = {BYTE(s[0]), BYTE(s[1]), BYTE(s[2]), BYTE(s[3])};
                composite->overlay->pfnBlendPixel(out, src, full ? 255 : static_cast<BYTE>(f * 255 / 16384));
            }
            break;
        case 1:
            for (int c = 0; c < 4; ++c) out[c] = BYTE(full ? std::min(255, d[c] + s[c]) : Lim(d[c] + scaled(s[c])));
            break;
        case 2:
            for (int c = 0; c < 3; ++c) out[c] = BYTE(full ? std::max(0, d[c] - s[c]) : Lim(d[c] - scaled(s[c])));
            break;
        case 3:
            for (int c = 0; c < 4; ++c) out[c] = BYTE(full ? d[c] * s[c] / 255 : scaled(s[c]) * d[c] / 255);
            break;
        case 4:
            if (full) {
                if (sA == 255) {
                    for (int c = 0; c < 4; ++c) out[c] = BYTE(s[c]);
                } else if (sA != 0) {
                    // The source is added unscaled, as colour already multiplied by its alpha: s
                    // 100, sA 128, d 200 gives 100 + 99 = 199.
                    for (int c = 0; c < 3; ++c) out[c] = BYTE(Lim(s[c] + ((255 - sA) * d[c] + 127) / 256));
                    out[3] = BYTE(std::min(255, dA + sA));
                }
            } else {
                const int tt = scaled(sA) & 255, o = static_cast<int>(f * 255 / 16384) & 255;
                for (int c = 0; c < 3; ++c)
                    out[c] = BYTE(((((255 - tt) * d[c] + 127) >> 8) + ((std::min(s[c], sA) * o) >> 8)) & 255);
                out[3] = BYTE(Lim(dA + tt));
            }
            break;
        case 5: {
            const int k = full ? 255 - sA : scaled(255 - sA);
            for (int c = 0; c < 3; ++c) {
                // Dividing by k undoes a multiplication by k, and k == 0 is caught first to avoid
                // a division by zero. With s 50, k 100 and d 27, gv is 127 and the result 27 + 39
                // = 66.
                const int gv = k == 0 ? d[c] : std::min(255, s[c] * 255 / k);
                out[c] = BYTE(d[c] + (gv - d[c]) * k / 256);
            }
            out[3] = BYTE(std::min(255, dA + k));
            break;
        }
        case 12:
            // A zero alpha on either side leaves the pixel alone; otherwise colours are held to at
            // most dA, and the destination alpha is kept.
            if (sA != 0 && dA != 0) {
                const int tt = full ? sA : scaled(sA), k = full ? 255 - sA : scaled(255 - sA);
                for (int c = 0; c < 3; ++c)
                    out[c] = BYTE(std::clamp(((255 - tt) * d[c] + k * s[c]) / 255, 0, dA));
            }
            break;
        default:  // 6..11 and unknown modes leave the destination as it was
            break;
    }
    t->pfnWritePixel(t);
}
