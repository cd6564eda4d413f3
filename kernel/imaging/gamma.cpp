// Tone curves between encoded video values and linear light: the power laws and the piecewise
// curves of two video standards, gamma tables, and the operations that apply them. Stateless.
#include <cmath>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/kwxchg.h"
#include "kernel/imaging/xchg_internal.h"

namespace {

using TransferFn = double (*)(double x, double p);

// The exponent is 1/0.45, so this undoes EncodeGamma045. The unnamed second argument keeps the
// signature equal to TransferFn, so all curves fit one table; Power alone reads it.
double DecodeGamma045(double x, double) {
    return std::pow(x, 2.2222222222222223);
}
double DecodeGamma28(double x, double) {
    return std::pow(x, 2.8);
}
// Inverse of EncodeBt709, with its constants turned round: 0.0809... is 4.5 * 0.018, the encoded
// value at which the encoder leaves its straight part, 0.9099... is 1/1.099 and 0.2222... is
// 1/4.5. A change to one of the pair must be made in the other.
double DecodeBt709(double x, double) {
    return x > 0.08099999999999999 ? std::pow((x + 0.099) * 0.9099181073703367, 2.2222222222222223)
                                   : x * 0.2222222222222222;
}
// Inverse of EncodeSmpte240: the break 0.0912 is 4 * 0.0228, and 0.8996... is 1/1.1115.
double DecodeSmpte240(double x, double) {
    return x > 0.0912 ? std::pow((x + 0.1115) * 0.899685110211426, 2.2222222222222223) : x * 0.25;
}
double EncodeGamma045(double x, double) {
    return std::pow(x, 0.45);
}
double EncodeGamma28(double x, double) {
    return std::pow(x, 0.35714285714285715);
}
// The straight part near black avoids the unbounded slope that the power has at 0.
double EncodeBt709(double x, double) {
    return x > 0.018 ? 1.099 * std::pow(x, 0.45) - 0.099 : 4.5 * x;
}
double EncodeSmpte240(double x, double) {
    return x > 0.0228 ? 1.1115 * std::pow(x, 0.45) - 0.1115 : 4 * x;
}
double Linear(double x, double) {
    return x;
}
double Power(double x, double p) {
    return std::pow(x, p);
}

// Six decoders, then the six encoders, in the order of the ids.
constexpr TransferFn kCurves[12] = {DecodeGamma045, DecodeGamma28, DecodeBt709, DecodeSmpte240, Linear, Power,
                                    EncodeGamma045, EncodeGamma28, EncodeBt709, EncodeSmpte240, Linear, Power};

// Exponent for Power. A gamma of 0 gives 1.0, which makes Power the identity and avoids the
// division; a gamma of 2 gives 0.5.
double PowerOf(double gamma) {
    return gamma == 0 ? 1.0 : 1.0 / gamma;
}

// Samples the curve once for each byte value, so callers pay for 256 evaluations instead of one
// per channel value.
void Table(float out[256], TransferFn f, double p) {
    for (int i = 0; i < 256; ++i) out[i] = static_cast<float>(f(i * kwimaging::kByteToUnit, p));
}

}  // namespace

// Positions 0 to 5 are decoders and 6 to 11 the matching encoders, so an encoder sits at its
// decoder's position plus 6. A position outside the table returns x unchanged.
double kwimaging::TransferCurve(int position, double x, double p) {
    return position >= 0 && position < 12 ? kCurves[position](x, p) : x;
}

BOOL KwBuildGammaTables(BYTE* byteTable, WORD* wordTable, double gamma) {
    if (!byteTable || !wordTable) return FALSE;
    // No gamma at or below 0 (or NaN) makes a tone curve: its power of black is infinite or
    // undefined, and a table of it would turn the picture white.
    if (!(gamma > 0)) return FALSE;
    // A gamma of 1/0.45 (about 2.22) gives the exponent 1, a straight line; smaller values
    // brighten the midtones and larger ones darken them.
    const double e = gamma * 0.45;
    // The cast truncates. At gamma 1 an input of 0.25 becomes 0.25^0.45 = 0.5359, times 255 is
    // 136.65, and 136 is stored.
    for (int i = 0; i < 256; ++i) byteTable[i] = static_cast<BYTE>(std::pow(i * kwimaging::kByteToUnit, e) * 255);
    for (int i = 0; i < 65536; ++i)
        wordTable[i] = static_cast<WORD>(std::pow(i * 1.5259021896696422e-5, e) * 65535);
    return TRUE;
}

// Works in place: the same image, rectangle and stride are passed as source and destination, and
// each pixel is fetched, looked up and stored back in its own type.
HRESULT KwDibGammaCorrect(BITMAPINFOHEADER* dib, void* bits, const RECT* rect, LONG stride, const BYTE* byteTable,
                          const WORD* wordTable, DWORD flags) {
    if (!byteTable || !wordTable) return E_INVALIDARG;
    tKWDIBGENERICPARAMS p;
    HRESULT quantizer = S_OK;
    if (!KwDibPrepareGenericParams(&p, dib, bits, rect, stride, dib, bits, rect, stride, flags, &quantizer)) {
        // The parameters are released on the failure path too, as on every path after the prepare
        // call.
        KwDibFreeGenericParams(&p);
        // Nothing to do is S_FALSE; a palette whose quantizer could not be had is the failure it is.
        return quantizer == E_OUTOFMEMORY ? quantizer : S_FALSE;
    }
    const KWPIXELTYPE t = KwGetPixelType(dib);
    tKWDIBXCHGPARAMS x;
    HRESULT hr = KwXCHGGetFunctionPointers(static_cast<int>(t), static_cast<int>(t), flags, &x, nullptr);
    if (SUCCEEDED(hr)) {
        // Any success code from the lookup is reduced to S_OK, so S_FALSE keeps its one meaning
        // here, nothing to do.
        hr = S_OK;
        kwimaging::RewritePixels(p, x, [&](tKWXCHGPIXEL& px, bool wide) {
            BYTE* c8 = reinterpret_cast<BYTE*>(px.c);
            // Wide pixels hold 16-bit channels and the others hold bytes in the same storage,
            // hence the second pointer. The loop stops at three, so the fourth channel keeps its
            // value.
            for (int k = 0; k < 3; ++k) {
                if (wide)
                    px.c[k] = wordTable[px.c[k]];
                else
                    c8[k] = byteTable[c8[k]];
            }
        });
    }
    KwDibFreeGenericParams(&p);
    return hr;
}

HRESULT KwDibLinearize_KWRGBAFLOAT_From_RGBA(BITMAPINFOHEADER* dst, void* dstBits, const RECT* dstRect,
                                             LONG dstStride, BITMAPINFOHEADER* src, const void* srcBits,
                                             const RECT* srcRect, LONG srcStride, KWTRANSFERFUNC id, double gamma) {
    // The id indexes kCurves directly, so this check also keeps the read inside the decoder half.
    if (id > KWTRANSFER_POWER) return E_INVALIDARG;
    float table[256];
    Table(table, kCurves[id], PowerOf(gamma));
    tKWDIBGENERICPARAMS p;
    HRESULT hr = S_OK;
    if (KwDibPrepareGenericParams(&p, dst, dstBits, dstRect, dstStride, src, srcBits, srcRect, srcStride, 3)) {
        const KWPIXELTYPE st = KwGetPixelType(src), dt = KwGetPixelType(dst);
        // Nothing is scaled or converted here: source and destination must have equal extents, a
        // four-byte source type and a float destination.
        if ((st != KWPT_RGBA32 && st != KWPT_DEEP32) || dt != KWPT_RGBAFLOAT || p.cxSrc != p.cxDst ||
            p.cySrc != p.cyDst) {
            hr = E_INVALIDARG;
        } else {
            const BYTE* s = p.pbSrcFirst;
            BYTE* d = p.pbDstFirst;
            // The table is applied to all four channels, the fourth included. One source byte
            // becomes one float, so i serves as the index on both sides.
            for (LONG y = 0; y < p.cySrc; ++y, s += p.lSrcStride, d += p.lDstStride)
                for (LONG i = 0; i < p.cxSrc * 4; ++i) kwimaging::SetFloat(d, static_cast<int>(i), table[s[i]]);
        }
    }
    KwDibFreeGenericParams(&p);
    return hr;
}

HRESULT KwDibApplyTransferFunc_KWRGBAFLOAT(BITMAPINFOHEADER* dib, void* bits, const RECT* rect, LONG stride,
                                           KWTRANSFERFUNC id, double gamma, BOOL useTable) {
    if (id > KWTRANSFER_POWER) return E_INVALIDARG;
    // The encoders follow the six decoders, so adding 6 turns the id into its encoding curve.
    const TransferFn f = kCurves[id + 6];
    const double pw = PowerOf(gamma);
    float table[256];
    if (useTable) Table(table, f, pw);
    tKWDIBGENERICPARAMS p;
    if (KwDibPrepareGenericParams(&p, dib, bits, rect, stride, dib, bits, rect, stride, 3) &&
        KwGetPixelType(dib) == KWPT_RGBAFLOAT) {
        BYTE* row = p.pbDstFirst;
        for (LONG y = 0; y < p.cyDst; ++y, row += p.lDstStride)
            for (int i = 0; i < p.cxDst * 4; ++i) {
                const double v = kwimaging::FloatAt(row, i);
                // The table form is limited to 256 results and clamps its index to 0..255; the
                // direct form evaluates the curve at full precision, without a clamp.
                kwimaging::SetFloat(row, i, useTable ? table[kwimaging::ClampTrunc(v * 255, 0, 255)] : f(v, pw));
            }
    }
    KwDibFreeGenericParams(&p);
    return S_OK;
}
