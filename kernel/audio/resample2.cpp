// The second resampler's instance: open, reset, close, work-format choice, anti-alias design,
// source sizing and the block driver around the interpolation kernels. Open and reset allocate;
// Process allocates only to grow a work buffer for a larger block than any before. No locks:
// one instance belongs to one thread at a time.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "kernel/foundation/ratapprox.h"
#include "kernel/audio/resample2_kernels.h"
#include "platform/memory.h"

namespace {

// Plain copies of the caller's own type, used so that the caller's source is never altered.
template <int Bytes>
void PlainCopy(void* dst, const void* src, int count, float) {
    if (count > 0) std::memmove(dst, src, size_t(count) * Bytes);
}

KWAUDIOCOPYFUNC PlainCopyFor(KWSAMPLETYPE t) {
    switch (KwAudio_BytesFromSampleType(t)) {
        case 1: return PlainCopy<1>;
        case 2: return PlainCopy<2>;
        case 3: return PlainCopy<3>;
        case 4: return PlainCopy<4>;
        case 8: return PlainCopy<8>;
        default: return nullptr;
    }
}

bool IsFloat(KWSAMPLETYPE t) { return t == KWST_FLOAT32 || t == KWST_FLOAT64; }

// An anti-alias value of 0x30 has no order: it means no filter.
bool HasAntiAlias(const tKWRESAMPLE2INSTANCE* in) {
    return in->antiAlias == int32_t(KWRS2_AA_ORDER4) || in->antiAlias == int32_t(KWRS2_AA_ORDER8);
}

void DesignAntiAlias(tKWRESAMPLE2INSTANCE* in, bool keepDelay) {
    tKWIIR_FILTER f{};
    if (HasAntiAlias(in)) {
        const double cut = 0.95 * (in->ratio >= 1.0 ? 0.5 / in->ratio : 0.5 * in->ratio);
        tKWIIR_DESIGN d{KWIIR_LOWPASS, KWIIR_CHEBYSHEV, in->antiAlias == int32_t(KWRS2_AA_ORDER4) ? 4 : 8, cut, 0.5,
                        -100.0};
        if (KwIIR_Design(&d, &f) != 0) std::memset(&f, 0, sizeof f);
    }
    for (int c = 0; c < 2; ++c) {
        // A redesign takes the new coefficients whole; the delay lines keep running.
        double delay[KWIIR_MAXPOLES];
        std::memcpy(delay, in->antiAliasFilter[c].delay, sizeof delay);
        in->antiAliasFilter[c] = f;
        if (keepDelay) std::memcpy(in->antiAliasFilter[c].delay, delay, sizeof delay);
    }
}

// The position of the next output as it stands before a ratio change.
struct Carried {
    bool exact;
    int64_t frac, num;
    double pos;
};

Carried PositionNow(const tKWRESAMPLE2INSTANCE* in) {
    if (in->exact && in->ratioNum > 0) return {true, in->fracPos, in->ratioNum, double(in->fracPos) / in->ratioNum};
    return {false, 0, 0, in->pos};
}

// The carried position in units of 1/num; false when it is not a whole number of them. Rounding
// it instead would move the stream by up to half a unit (half a frame at a ratio of 1/1).
bool ExactIn(const Carried& c, int64_t num, int64_t* frac) {
    if (c.exact) {
        const int64_t g = std::gcd(c.num, num), a = c.num / g;
        if (c.frac % a != 0) return false;
        *frac = c.frac / a * (num / g);
        return true;
    }
    const double x = c.pos * double(num);
    if (!(std::fabs(x) < 9.0e15) || x != std::nearbyint(x)) return false;
    *frac = static_cast<int64_t>(x);
    return true;
}

// Finds an exact fraction for the ratio; a floating position otherwise, and also when the current
// position has no exact form in the new units. The position is carried over so that a ratio change
// never jumps.
void SetRatio(tKWRESAMPLE2INSTANCE* in, double ratio, int32_t maxTerm) {
    const Carried now = PositionNow(in);
    in->ratioNum = in->ratioDen = -1;
    in->exact = 0;
    in->fracPos = 0;
    in->pos = now.pos;
    int32_t num = 0, den = 1;
    double err = ratio;
    int64_t frac = 0;
    if (KwRatApprox(ratio, maxTerm, 1, &num, &den, &err) && std::fabs(err) < 1e-20 && num > 0 && den > 0) {
        in->ratio = double(num) / double(den);
        if (ExactIn(now, num, &frac)) {
            in->ratioNum = num;
            in->ratioDen = den;
            in->exact = 1;
            in->fracPos = frac;
        }
    } else {
        in->ratio = ratio;
    }
    in->step = 1.0 / in->ratio;
}

bool ChooseWork(tKWRESAMPLE2INSTANCE* in, KWSAMPLETYPE type) {
    const bool plainLinear = in->mode == int32_t(KWRS2_LINEAR) && !HasAntiAlias(in);
    KWSAMPLETYPE work;
    switch (type) {
        case KWST_PCM8: case KWST_PCM16: case KWST_PCM24: case KWST_PCM24IN32: case KWST_PCM8S:
        case KWST_PCM16BE: case KWST_PCM24BE:
            work = plainLinear ? type : KWST_FLOAT32;
            break;
        case KWST_PCM32: case KWST_PCM32BE: work = plainLinear ? type : KWST_FLOAT64; break;
        case KWST_FLOAT32: case KWST_FLOAT64: work = type; break;
        default: return false;
    }
    in->toWork = in->fromWork = nullptr;
    if (work != type) {
        in->toWork = KwAudio_GetCopyFunction2(work, type);
        in->fromWork = KwAudio_GetCopyFunction2(type, work);
        if (!in->toWork || !in->fromWork) return false;
    } else if (IsFloat(type) && HasAntiAlias(in) && in->ratio < 1.0) {
        in->toWork = PlainCopyFor(type);  // the pre-filter must not alter the caller's source
    }
    in->workType = work;
    in->workFrameBytes = int32_t(KwAudio_BytesFromSampleType(work)) * in->channels;
    in->sampleType = type;
    return true;
}

bool PrepareSinc(tKWRESAMPLE2INSTANCE* in) {
    in->taps = KWRESAMPLE2_TAPS;
    if (!in->sincTable && !kwaudio::Resample2BuildSincTable(in)) return false;
    for (int c = 0; c < in->channels; ++c) {
        if (!in->history[c]) {
            in->history[c] = static_cast<double*>(GlobalAlloc(GPTR, sizeof(double) * KWRESAMPLE2_TAPS));
            if (!in->history[c]) return false;
        }
    }
    kwaudio::Resample2PrepareSinc(in->channels);
    return true;
}

bool Grow(void*& buf, size_t& have, size_t want) {
    if (want <= have && buf) return true;
    void* fresh = GlobalAlloc(GMEM_FIXED, want ? want : 1);
    if (!fresh) return false;
    if (buf) GlobalFree(buf);
    buf = fresh;
    have = want;
    return true;
}

int EffectiveMode(const tKWRESAMPLE2INSTANCE* in) {
    if (in->ratio < 1.0) {
        const double inv = 1.0 / in->ratio;
        if (inv == std::floor(inv)) return KWRS2_LINEAR;  // integer decimation
    }
    return in->mode;
}

// Beyond this factor on the other side of 1 the anti-alias filter moves to the side the ratio
// calls for; within it a varispeed crossing 1 keeps the filter (and its state) where it runs.
constexpr double kAaSideSwitch = 1.125;

// A ratio of exactly 1 may copy only when the copy is what the kernel would produce: the next
// output sits on the next block's frame 0, the kernel holds no source frames it has not yet
// output, and no filter state would be dropped.
bool CopyIsSeamless(const tKWRESAMPLE2INSTANCE* in) {
    if (HasAntiAlias(in) && in->aaSide != 0) return false;
    const bool atFrame = (in->exact && in->ratioNum > 0) ? in->fracPos == 0 : in->pos == 0.0;
    switch (in->mode) {
        case int32_t(KWRS2_LINEAR): return atFrame;
        case int32_t(KWRS2_BSPLINE): return in->first || (atFrame && in->need == 3);
        case int32_t(KWRS2_SINC):
            return in->first || (atFrame && in->need == kwaudio::kRs2SincHalf &&
                                 (in->exact || in->histPos == -double(kwaudio::kRs2SincHalf)));
        default: return true;  // no kernel: nothing to keep seamless
    }
}

bool LoadWork(KWSAMPLETYPE t, const uint8_t* p, size_t i, double* v) {
    switch (t) {
        case KWST_PCM8: *v = p[i]; return true;
        case KWST_PCM16: { int16_t x; std::memcpy(&x, p + 2 * i, 2); *v = x; return true; }
        case KWST_PCM32: case KWST_PCM24IN32: { int32_t x; std::memcpy(&x, p + 4 * i, 4); *v = x; return true; }
        case KWST_FLOAT32: { float x; std::memcpy(&x, p + 4 * i, 4); *v = x; return true; }
        case KWST_FLOAT64: std::memcpy(v, p + 8 * i, 8); return true;
        default: return false;
    }
}

// After a copy of `used` frames the kernel's history becomes those frames, with the next output
// on the next block's frame 0, so that a later interpolated block continues from the copy.
void PrimeAfterCopy(tKWRESAMPLE2INSTANCE* in, const void* src, uint32_t used, size_t callerFrame) {
    constexpr uint32_t kKeep = kwaudio::kRs2SincHalf - 1;  // the sinc's taps behind its centre
    if (used == 0) return;
    const int ch = in->channels;
    const uint32_t k = std::min(used, kKeep);
    alignas(8) uint8_t work[kKeep * 2 * 8];
    const uint8_t* tail = static_cast<const uint8_t*>(src) + callerFrame * (used - k);
    if (in->toWork) {
        if (KwAudio_BytesFromSampleType(in->workType) > 8) return;
        in->toWork(work, tail, int(k) * ch, 1.0f);
    } else {
        if (callerFrame > 16) return;
        std::memcpy(work, tail, callerFrame * k);
    }
    double v[kKeep][2];
    for (uint32_t f = 0; f < k; ++f)
        for (int c = 0; c < ch; ++c)
            if (!LoadWork(in->workType, work, size_t(f) * ch + c, &v[f][c])) return;
    switch (in->mode) {
        case int32_t(KWRS2_LINEAR):
            for (int c = 0; c < ch; ++c) in->ring[c][0] = v[k - 1][c];
            break;
        case int32_t(KWRS2_BSPLINE):
            for (uint32_t f = k > 4 ? k - 4 : 0; f < k; ++f) {
                in->ringIndex = (in->ringIndex + 1) & 3;
                for (int c = 0; c < ch; ++c) in->ring[c][in->ringIndex] = v[f][c];
            }
            in->need = in->drain = 3;
            in->pos = 0.0;
            in->fracPos = 0;
            in->first = 0;
            break;
        case int32_t(KWRS2_SINC): {
            const int taps = in->taps > 0 ? in->taps : KWRESAMPLE2_TAPS;
            if (!in->history[0] || (ch > 1 && !in->history[1])) return;
            if (in->ringIndex < 0 || in->ringIndex >= taps) in->ringIndex = 0;
            for (uint32_t f = 0; f < k; ++f) {
                in->ringIndex = in->ringIndex == 0 ? taps - 1 : in->ringIndex - 1;
                for (int c = 0; c < ch; ++c) in->history[c][in->ringIndex] = v[f][c];
            }
            in->need = in->drain = kwaudio::kRs2SincHalf;
            in->histPos = -double(kwaudio::kRs2SincHalf);
            in->pos = 0.0;
            in->fracPos = 0;
            in->first = 0;
            break;
        }
        default: break;
    }
}

// The newest source value the kernel holds for a channel.
double RecentSample(const tKWRESAMPLE2INSTANCE* in, int c) {
    switch (in->mode) {
        case int32_t(KWRS2_BSPLINE): return in->ring[c][in->ringIndex & 3];
        case int32_t(KWRS2_SINC):
            return in->history[c] && in->ringIndex >= 0 && in->ringIndex < KWRESAMPLE2_TAPS
                       ? in->history[c][in->ringIndex]
                       : 0.0;
        default: return in->ring[c][0];
    }
}

// A filter taking over from copied audio starts as if that audio had held its last value, rather
// than from silence (which would ring from a step of the full signal level).
void WarmAntiAlias(tKWRESAMPLE2INSTANCE* in) {
    for (int c = 0; c < in->channels; ++c) {
        tKWIIR_FILTER& f = in->antiAliasFilter[c];
        const int poles = std::min<int>(f.poles, KWIIR_MAXPOLES);
        bool idle = true;
        double loop = 1.0;
        for (int k = 0; k < poles; ++k) {
            idle = idle && f.delay[k] == 0.0;
            loop -= f.feedback[k];
        }
        if (!idle || std::fabs(loop) < 1e-9) continue;
        const double w = f.inputGain * RecentSample(in, c) / loop;
        for (int k = 0; k < poles; ++k) f.delay[k] = w;
    }
}

}  // namespace

HRESULT KwAudio_Resample2OpenEx(tKWRESAMPLE2INSTANCE** out, KWSAMPLETYPE type, int32_t channels, double ratio,
                                uint32_t flags) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (channels < 1 || channels > 2 || !(ratio > 0.0) || !std::isfinite(ratio)) return E_INVALIDARG;
    auto* in = static_cast<tKWRESAMPLE2INSTANCE*>(GlobalAlloc(GPTR, sizeof(tKWRESAMPLE2INSTANCE)));
    if (!in) return E_OUTOFMEMORY;
    in->sampleType = type;
    in->channels = channels;
    in->mode = int32_t(flags & 0x0F);
    in->antiAlias = int32_t(flags & 0x30);
    in->ratioNum = in->ratioDen = -1;
    SetRatio(in, ratio, 1 << 20);
    in->pos = 0.0;
    in->fracPos = 0;
    in->first = 1;
    if (!ChooseWork(in, type)) {
        KwAudio_Resample2Close(in);
        return E_INVALIDARG;
    }
    DesignAntiAlias(in, false);
    if (in->mode == int32_t(KWRS2_SINC) && !PrepareSinc(in)) {
        KwAudio_Resample2Close(in);
        return E_OUTOFMEMORY;
    }
    *out = in;
    return S_OK;
}

HRESULT KwAudio_Resample2Open(tKWRESAMPLE2INSTANCE** out, KWSAMPLETYPE type, int32_t channels, int32_t srcRate,
                              int32_t dstRate, uint32_t flags) {
    if (out) *out = nullptr;
    if (srcRate < 1 || dstRate < 1) return E_INVALIDARG;
    const HRESULT hr = KwAudio_Resample2OpenEx(out, type, channels, double(dstRate) / double(srcRate), flags);
    if (hr != S_OK) return hr;
    tKWRESAMPLE2INSTANCE* in = *out;
    in->ratioDen = srcRate;
    in->ratioNum = dstRate;
    in->exact = 1;
    in->ratio = double(dstRate) / double(srcRate);
    in->step = 1.0 / in->ratio;
    in->fracPos = 0;
    return S_OK;
}

HRESULT KwAudio_Resample2ResetEx(tKWRESAMPLE2INSTANCE* in, KWSAMPLETYPE type, int32_t channels, double ratio,
                                 uint32_t flags, int32_t clear) {
    if (!in) return E_POINTER;
    in->mode = int32_t(flags & 0x0F);
    if (channels != 0 && (channels < 1 || channels > 2)) {
        KwAudio_Resample2Close(in);
        return E_INVALIDARG;
    }
    if (channels) in->channels = channels;
    if (in->mode == int32_t(KWRS2_SINC) && !PrepareSinc(in)) {
        KwAudio_Resample2Close(in);
        return E_OUTOFMEMORY;
    }
    const bool ratioChanged = ratio > 0.0 && std::isfinite(ratio) && ratio != in->ratio;
    if (ratioChanged) SetRatio(in, ratio, 22);
    const int32_t aa = int32_t(flags & 0x30);
    if (ratioChanged || aa != in->antiAlias) {
        in->antiAlias = aa;
        DesignAntiAlias(in, true);
    }
    if (type != KWST_NONE) {
        switch (type) {
            case KWST_PCM8: case KWST_PCM16: case KWST_PCM24: case KWST_PCM32: case KWST_FLOAT32:
            case KWST_FLOAT64: case KWST_PCM24IN32: break;
            default: KwAudio_Resample2Close(in); return E_INVALIDARG;
        }
        if (!ChooseWork(in, type)) {
            KwAudio_Resample2Close(in);
            return E_INVALIDARG;
        }
    } else {
        in->workFrameBytes = int32_t(KwAudio_BytesFromSampleType(in->workType)) * in->channels;
    }
    if (clear) {
        for (int c = 0; c < 2; ++c) {
            if (in->history[c]) std::memset(in->history[c], 0, sizeof(double) * KWRESAMPLE2_TAPS);
            std::memset(in->antiAliasFilter[c].delay, 0, sizeof in->antiAliasFilter[c].delay);
        }
        in->pos = 0.0;
        in->fracPos = 0;
        std::memset(in->ring, 0, sizeof in->ring);
        in->first = 1;
        in->aaSide = 0;
    }
    return S_OK;
}

HRESULT KwAudio_Resample2Reset(tKWRESAMPLE2INSTANCE* in, KWSAMPLETYPE type, int32_t channels, int32_t srcRate,
                               int32_t dstRate, uint32_t flags, int32_t clear) {
    if (!in) return E_POINTER;
    if (srcRate <= 0) srcRate = in->ratioDen > 0 ? in->ratioDen : 1;
    if (dstRate <= 0) dstRate = in->ratioNum > 0 ? in->ratioNum : 1;
    const Carried now = PositionNow(in);
    const HRESULT hr = KwAudio_Resample2ResetEx(in, type, channels, double(dstRate) / double(srcRate), flags, clear);
    if (hr != S_OK) return hr;
    in->ratioDen = srcRate;
    in->ratioNum = dstRate;
    in->ratio = double(dstRate) / double(srcRate);
    in->step = 1.0 / in->ratio;
    // The linear kernel never clears `first`: its position is carried whatever `first` says.
    int64_t frac = 0;
    if (clear || ExactIn(now, dstRate, &frac)) {
        in->exact = 1;
        in->fracPos = frac;
        in->pos = 0.0;
    } else {
        in->exact = 0;
        in->fracPos = 0;
        in->pos = now.pos;
    }
    return S_OK;
}

HRESULT KwAudio_Resample2Process(tKWRESAMPLE2INSTANCE* in, void* dst, uint32_t dstFrames, uint32_t* produced,
                                 const void* src, uint32_t srcFrames, uint32_t* consumed) {
    uint32_t made = 0, used = 0;
    auto report = [&](HRESULT hr) {
        if (produced) *produced = made;
        if (consumed) *consumed = used;
        return hr;
    };
    if (!in) return report(E_POINTER);
    const size_t callerFrame = size_t(KwAudio_BytesFromSampleType(in->sampleType)) * in->channels;
    if (in->ratio == 1.0 && CopyIsSeamless(in)) {
        if (dst == src) {
            made = dstFrames;
            used = srcFrames;
        } else {
            made = used = dstFrames < srcFrames ? dstFrames : srcFrames;
            if (made) std::memcpy(dst, src, callerFrame * made);
        }
        PrimeAfterCopy(in, src, used, callerFrame);
        in->srcPos += used;
        in->dstPos += made;
        return report(S_OK);
    }
    // Otherwise a ratio of 1 interpolates like any other: after varispeed the position may lie
    // between frames and the kernel may hold frames it has not yet output.
    const int mode = EffectiveMode(in);
    if (in->ratio < 1.0) {
        const uint32_t limit = KwAudio_Resample2GetSrcFromDst(in, dstFrames);
        if (srcFrames > limit) srcFrames = limit;
    }
    const bool aa = HasAntiAlias(in);
    int32_t side = 0;
    if (aa) {
        side = in->aaSide;
        if (side == 0) side = in->ratio < 1.0 ? -1 : in->ratio > 1.0 ? 1 : 0;
        else if (side < 0 && in->ratio > kAaSideSwitch) side = 1;
        else if (side > 0 && in->ratio < 1.0 / kAaSideSwitch) side = -1;
    }
    // The kernels read the source after writing outputs, and the source-side filter works in
    // place: neither may happen in the caller's source.
    if (((in->ratio >= 1.0 && dst == src) || side < 0) && !in->toWork) {
        in->toWork = PlainCopyFor(in->sampleType);
        in->workFrameBytes = int32_t(callerFrame);
    }
    kwaudio::Resample2Kernel kernel = nullptr;
    if (mode == int32_t(KWRS2_LINEAR)) kernel = kwaudio::Resample2LinearKernel(in->workType);
    else if (mode == int32_t(KWRS2_BSPLINE)) kernel = kwaudio::Resample2BSplineKernel(in->workType);
    else if (mode == int32_t(KWRS2_SINC)) kernel = kwaudio::Resample2SincKernel(in->workType);
    if (!kernel) return report(E_NOTIMPL);
    if (aa) {
        if (in->aaSide == 0 && side != 0) WarmAntiAlias(in);
        in->aaSide = side;
    }

    const void* from = src;
    void* to = dst;
    if (in->toWork) {
        if (!Grow(in->workIn, in->workInBytes, size_t(in->workFrameBytes) * srcFrames)) return report(E_OUTOFMEMORY);
        in->toWork(in->workIn, src, int(srcFrames * in->channels), 1.0f);
        from = in->workIn;
    }
    if (in->fromWork) {
        if (!Grow(in->workOut, in->workOutBytes, size_t(in->workFrameBytes) * dstFrames)) return report(E_OUTOFMEMORY);
        to = in->workOut;
    }
    if (side < 0 && srcFrames) {
        // The source here is always a work buffer (installed above), never the caller's.
        if (in->workType == KWST_FLOAT32)
            KwIIR_ProcessFloat(static_cast<float*>(const_cast<void*>(from)), static_cast<const float*>(from),
                               int32_t(srcFrames), in->channels, in->antiAliasFilter);
        else if (in->workType == KWST_FLOAT64)
            KwIIR_ProcessDouble(static_cast<double*>(const_cast<void*>(from)), static_cast<const double*>(from),
                                int32_t(srcFrames), in->channels, in->antiAliasFilter);
    }
    const HRESULT hr = kernel(in, to, dstFrames, &made, from, srcFrames, &used);
    if (side > 0 && made) {
        if (in->workType == KWST_FLOAT32)
            KwIIR_ProcessFloat(static_cast<float*>(to), static_cast<const float*>(to), int32_t(made), in->channels,
                               in->antiAliasFilter);
        else if (in->workType == KWST_FLOAT64)
            KwIIR_ProcessDouble(static_cast<double*>(to), static_cast<const double*>(to), int32_t(made), in->channels,
                                in->antiAliasFilter);
    }
    if (in->fromWork && made) in->fromWork(dst, to, int(made * in->channels), 1.0f);
    in->srcPos += used;
    in->dstPos += made;
    return report(hr);
}

uint32_t KwAudio_Resample2GetSrcFromDst(tKWRESAMPLE2INSTANCE* in, uint32_t m) {
    if (!in || m == 0) return 0;
    const int mode = EffectiveMode(in);
    int64_t q;
    bool whole;
    if (in->exact && in->ratioNum > 0) {
        const int64_t num = in->ratioNum, v = int64_t(in->ratioDen) * (m - 1) + in->fracPos;
        q = v >= 0 ? v / num : -((-v + num - 1) / num);
        whole = v - q * num == 0;
    } else {
        const double p = double(m - 1) * in->step + in->pos;
        q = static_cast<int64_t>(std::floor(p));
        whole = p == std::floor(p);
    }
    int64_t n;
    if (mode == int32_t(KWRS2_LINEAR)) n = q + (whole ? 1 : 2);
    else if (mode == int32_t(KWRS2_BSPLINE)) n = q + (in->first ? 3 : in->need);
    else if (mode == int32_t(KWRS2_SINC)) n = q + (in->first ? 13 : in->need);
    else return 0;
    if (n < 0) n = 0;
    if (n > 0xFFFFFFFFll) n = 0xFFFFFFFFll;
    return static_cast<uint32_t>(n);
}

int64_t KwAudio_Resample2GetSrcPos(tKWRESAMPLE2INSTANCE* in) { return in ? in->srcPos : 0; }
int64_t KwAudio_Resample2GetDstPos(tKWRESAMPLE2INSTANCE* in) { return in ? in->dstPos : 0; }

void KwAudio_Resample2Close(tKWRESAMPLE2INSTANCE* in) {
    if (!in) return;
    if (in->sincTable) GlobalFree(in->sincTable);
    for (double* h : in->history)
        if (h) GlobalFree(h);
    if (in->workIn) GlobalFree(in->workIn);
    if (in->workOut) GlobalFree(in->workOut);
    GlobalFree(in);
}
