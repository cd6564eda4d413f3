// Colour: the broadcast-legal checks of a float colour against the NTSC and PAL signal limits
// (with chroma reduction for hot colours), hexcone HSL conversions of the byte and float colour
// records, and desaturation of a raw buffer. Per colour or per pixel; stateless, any thread.
#include <algorithm>
#include <cmath>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"

namespace {

// Rows: luma and two chroma values from encoded blue, green, red.
struct Space {
    // The columns follow blue, green, red, the order of enc in HotCheck, so 0.299 in the first row
    // weights red.
    float forward[3][3];
    float inverse[3][3];  // blue, green, red from luma and the two chroma values
};

constexpr Space kYuv = {{{0.114f, 0.587f, 0.299f}, {0.436798f, -0.289391f, -0.147407f}, {-0.099978f, -0.514799f, 0.614777f}},
                        {{1.0f, 2.028398f, 0.0f}, {1.0f, -0.393931f, -0.580809f}, {1.0f, 0.0f, 1.140251f}}};
constexpr Space kYiq = {{{0.114f, 0.587f, 0.299f}, {-0.321746f, -0.274133f, 0.595879f}, {0.311878f, -0.523083f, 0.211205f}},
                        {{1.0f, -1.104744f, 1.701157f}, {1.0f, -0.272558f, -0.646709f}, {1.0f, 0.956295f, 0.621025f}}};
constexpr double kNtscLimit = 1.2162163f;
constexpr double kPalLimit = 1.2f;

// A straight line near zero and a power curve above it. Negative input takes the line, so pow is
// not given a negative base.
float Encode(float c) {
    return c < 0.018f ? static_cast<float>(4.5 * c) : static_cast<float>(1.099 * std::pow(static_cast<double>(c), 0.45) - 0.099);
}

// The inverse of Encode, with each constant derived from it: 0.081 is 4.5 x 0.018, 0.2222 is 1 /
// 4.5, 0.9099 is 1 / 1.099 and 2.2222 is 1 / 0.45. Change the two functions together.
float Decode(float e) {
    return e < 0.081f ? e * 0.22222222f
                      : static_cast<float>(std::pow((e + 0.099) * 0.9099181073703367, 2.2222222222222223));
}

// Encodes the colour, splits it into luma and chroma, and returns TRUE when the signal would
// exceed the limit. With correct set, a hot colour is rewritten in place and the result is still
// TRUE; alpha is not touched. A null colour returns FALSE.
BOOL HotCheck(KWDIBPIXEL* colour, const Space& space, double limit, bool ntsc, bool correct) {
    if (!colour) return FALSE;
    const float enc[3] = {Encode(colour->blue), Encode(colour->green), Encode(colour->red)};
    float yc[3];
    for (int r = 0; r < 3; ++r)
        yc[r] = static_cast<float>(static_cast<double>(space.forward[r][0]) * enc[0] +
                                   static_cast<double>(space.forward[r][1]) * enc[1] +
                                   static_cast<double>(space.forward[r][2]) * enc[2]);
    const double t = limit - yc[0];
    const double chroma2 = static_cast<double>(yc[1]) * yc[1] + static_cast<double>(yc[2]) * yc[2];
    // Compares squares to avoid a root for colours that pass. This relies on luma staying below
    // the limit, as it does for colours in 0..1. The negated form also makes a NaN count as not
    // hot.
    if (!(t * t < chroma2)) return FALSE;
    if (!correct) return TRUE;
    // Chroma is above zero here because its square exceeded t x t, so the divisions below cannot
    // be by zero.
    const double s = std::sqrt(chroma2);
    // Scales chroma to bring the peak down to 1.15, a little under the 1.2 that triggers the
    // check. For PAL with luma 0.5 and chroma 0.8, k is 0.65 / 0.8 = 0.8125 and the new sum is
    // 1.15. Luma is kept, and both chroma values shrink by the same ratio.
    double k = ntsc ? (1.15 - (0.925 * yc[0] + 0.075)) / (0.925 * s) : (1.15 - yc[0]) / s;
    k = std::min(k, 1.0);
    yc[1] = static_cast<float>(yc[1] * k);
    yc[2] = static_cast<float>(yc[2] * k);
    float out[3];
    for (int r = 0; r < 3; ++r) {
        const auto e = static_cast<float>(static_cast<double>(space.inverse[r][0]) * yc[0] +
                                          static_cast<double>(space.inverse[r][1]) * yc[1] +
                                          static_cast<double>(space.inverse[r][2]) * yc[2]);
        // Even with reduced chroma the inverse matrix can leave a component outside 0..1, hence
        // the clamp.
        out[r] = std::clamp(Decode(e), 0.0f, 1.0f);
    }
    colour->blue = out[0];
    colour->green = out[1];
    colour->red = out[2];
    return TRUE;
}

// Lightness is the midpoint of the largest and smallest component. Hue is a fraction of the colour
// circle, and alpha is passed through.
void ToHsl(KWHSL* out, double r, double g, double b, double a) {
    out->alpha = a;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    out->lightness = (mx + mn) * 0.5;
    out->hue = out->saturation = 0;
    const double d = mx - mn;
    // Greys and black have no hue. Returning with hue and saturation at 0 also avoids dividing by
    // zero below.
    if (out->lightness <= 0 || d <= 0) return;
    // The second form measures the spread against the distance to white, so light colours can
    // still reach full saturation: 1, 0.5, 0.5 has lightness 0.75 and saturation 0.5 / 0.5 = 1.
    out->saturation = out->lightness <= 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
    const double rc = (mx - r) / d, gc = (mx - g) / d, bc = (mx - b) / d;
    double h;
    if (r == mx)
        h = g == mn ? 5 + bc : 1 - gc;
    else if (g == mx)
        h = b == mn ? 1 + rc : 3 - bc;
    else
        h = r == mn ? 3 + gc : 5 - rc;
    // Brings 0..6 to 0..1. Pure red takes the 5 + bc branch and gets 1.0, not 0, while 1, 0.5, 0
    // gets 0.5 / 6, about 0.083. FromHsl must therefore accept a hue of exactly 1.
    out->hue = h * 0.16666666666666666;
}

// Red, green, blue of an HSL record; false when the hue lies outside every sextant.
bool FromHsl(const KWHSL* in, double* rgb) {
    const double h = in->hue, s = in->saturation, l = in->lightness;
    // v is the largest component, and m below is the smallest.
    const double v = l <= 0.5 ? l * (1 + s) : l + s - l * s;
    if (v <= 0) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return true;
    }
    const double m = 2 * l - v, h6 = h * 6;
    // This keeps the table index within 0..6, and must come before the cast because converting NaN
    // to int is undefined. Hues just below 0 truncate to sextant 0 with a negative f.
    if (!(h6 > -1 && h6 < 7)) return false;  // also NaN
    const int sextant = static_cast<int>(h6);
    // Within a sextant one component climbs from m (up) or falls from v (down). A hue of 0.5 / 6
    // with v 1 and m 0 gives up 0.5, hence 1, 0.5, 0. The seventh row repeats the first so that a
    // hue of 1.0 yields red again.
    const double f = h6 - sextant, x = v * ((v - m) / v) * f, up = m + x, down = v - x;
    const double table[7][3] = {{v, up, m}, {down, v, m}, {m, v, up}, {m, down, v}, {up, m, v}, {v, m, down}, {v, up, m}};
    for (int c = 0; c < 3; ++c) rgb[c] = table[sextant][c];
    return true;
}

}  // namespace

// The three plain checks only test and leave the colour unchanged; the Return variants below also
// reduce a hot colour in place.
BOOL HotCheckNTSCYIQ(KWDIBPIXEL* c) {
    return HotCheck(c, kYiq, kNtscLimit, true, false);
}
BOOL HotCheckNTSCYUV(KWDIBPIXEL* c) {
    return HotCheck(c, kYuv, kNtscLimit, true, false);
}
BOOL HotCheckPALYUV(KWDIBPIXEL* c) {
    return HotCheck(c, kYuv, kPalLimit, false, false);
}
BOOL HotCheckNTSCYIQReturn(KWDIBPIXEL* c) {
    return HotCheck(c, kYiq, kNtscLimit, true, true);
}
BOOL HotCheckNTSCYUVReturn(KWDIBPIXEL* c) {
    return HotCheck(c, kYuv, kNtscLimit, true, true);
}
BOOL HotCheckPALYUVReturn(KWDIBPIXEL* c) {
    return HotCheck(c, kYuv, kPalLimit, false, true);
}

void KWRGBA_To_KWHSL(KWHSL* out, const KWRGBA* in) {
    constexpr double k = kwimaging::kByteToUnit;
    ToHsl(out, in->red * k, in->green * k, in->blue * k, in->alpha * k);
}
void KWRGBAFLOAT_To_KWHSL(KWHSL* out, const KWRGBAFLOAT* in) {
    ToHsl(out, in->red, in->green, in->blue, in->alpha);
}
void KWDIBPIXEL_To_KWHSL(KWHSL* out, const KWDIBPIXEL* in) {
    KWRGBAFLOAT_To_KWHSL(out, in);
}

// Alpha is written before the hue is examined. If FromHsl refuses the hue, red, green and blue
// keep what out already held, so callers should initialise them.
void KWHSL_To_KWRGBA(KWRGBA* out, const KWHSL* in) {
    out->alpha = static_cast<BYTE>(kwimaging::ClampTrunc(in->alpha * 255, 0, 255));
    double rgb[3];
    if (!FromHsl(in, rgb)) return;
    // Values beyond a byte (a saturation above 1) are cut, not left to an undefined conversion.
    out->red = static_cast<BYTE>(kwimaging::ClampTrunc(rgb[0] * 255, 0, 255));
    out->green = static_cast<BYTE>(kwimaging::ClampTrunc(rgb[1] * 255, 0, 255));
    out->blue = static_cast<BYTE>(kwimaging::ClampTrunc(rgb[2] * 255, 0, 255));
}
// Same handling of a refused hue, but the components are stored without a clamp.
void KWHSL_To_KWRGBAFLOAT(KWRGBAFLOAT* out, const KWHSL* in) {
    out->alpha = static_cast<float>(in->alpha);
    double rgb[3];
    if (!FromHsl(in, rgb)) return;
    out->red = static_cast<float>(rgb[0]);
    out->green = static_cast<float>(rgb[1]);
    out->blue = static_cast<float>(rgb[2]);
}
void KWHSL_To_KWDIBPIXEL(KWDIBPIXEL* out, const KWHSL* in) {
    KWHSL_To_KWRGBAFLOAT(out, in);
}

// Grey comes either from HSL lightness or from the mean of the three colours. For 200, 100, 50 the
// lightness is about 125 and the mean 116. Both ways cap the grey at alpha, so premultiplied
// pixels stay valid.
HRESULT KwDibDesaturate(void* bits, const RECT* bounds, LONG stride, const RECT* rect, int pixelSize,
                        BOOL throughHsl) {
    kwimaging::RawOne p;
    const HRESULT hr = kwimaging::PrepareOne(&p, bits, bounds, stride, rect, pixelSize);
    if (FAILED(hr)) return hr;
    if (pixelSize == 4) {
        p.ForEach([throughHsl](BYTE* d) {
            if (throughHsl) {
                KWRGBA px = {d[0], d[1], d[2], d[3]};
                KWHSL hsl;
                KWRGBA_To_KWHSL(&hsl, &px);
                // With saturation 0, v and m in FromHsl both equal the lightness, so all three
                // components come out the same.
                hsl.saturation = 0;
                KWHSL_To_KWRGBA(&px, &hsl);
                d[0] = std::min(px.blue, px.alpha);
                d[1] = std::min(px.green, px.alpha);
                d[2] = std::min(px.red, px.alpha);
                d[3] = px.alpha;
            } else {
                const BYTE g = static_cast<BYTE>(std::min((d[0] + d[1] + d[2]) / 3, int{d[3]}));
                d[0] = d[1] = d[2] = g;
            }
        });
    } else {
        p.ForEach([throughHsl](BYTE* d) {
            KWDIBPIXEL px;
            // Copying the pixel out and back avoids assuming that the raw buffer is aligned for
            // the record.
            std::memcpy(&px, d, 16);
            if (throughHsl) {
                KWHSL hsl;
                KWRGBAFLOAT_To_KWHSL(&hsl, &px);
                hsl.saturation = 0;
                KWHSL_To_KWRGBAFLOAT(&px, &hsl);
                px.blue = std::min(px.blue, px.alpha);
                px.green = std::min(px.green, px.alpha);
                px.red = std::min(px.red, px.alpha);
            } else {
                const auto g = static_cast<float>(
                    std::min((static_cast<double>(px.blue) + px.green + px.red) * 0.33333334f, static_cast<double>(px.alpha)));
                px.blue = px.green = px.red = g;
            }
            std::memcpy(d, &px, 16);
        });
    }
    return S_OK;
}
