// The second resampler's instance: open, reset, close, work-format choice, anti-alias design,
// source sizing and the block driver around the interpolation kernels. Open and reset allocate;
// Process allocates only to grow a work buffer for a larger block than any before. No locks:
// one instance belongs to one thread at a time.
#include <cmath>
#include <cstring>

#include "kernel/audio/ratapprox.h"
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

// Finds an exact fraction for the ratio; a floating position otherwise. The current position is
// carried over into the new units so that a ratio change never jumps.
void SetRatio(tKWRESAMPLE2INSTANCE* in, double ratio, int32_t maxTerm) {
    const double posNow = (in->exact && in->ratioNum > 0) ? double(in->fracPos) / in->ratioNum : in->pos;
    in->ratioNum = in->ratioDen = -1;
    in->exact = 0;
    int32_t num = 0, den = 1;
    double err = ratio;
    if (KwRatApprox(ratio, maxTerm, 1, &num, &den, &err) && std::fabs(err) < 1e-20 && num > 0 && den > 0) {
        in->ratio = double(num) / double(den);
        in->ratioNum = num;
        in->ratioDen = den;
        in->exact = 1;
    } else {
        in->ratio = ratio;
    }
    in->step = 1.0 / in->ratio;
    in->pos = posNow;
    in->fracPos = in->exact ? std::llround(posNow * in->ratioNum) : 0;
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
    }
    return S_OK;
}

HRESULT KwAudio_Resample2Reset(tKWRESAMPLE2INSTANCE* in, KWSAMPLETYPE type, int32_t channels, int32_t srcRate,
                               int32_t dstRate, uint32_t flags, int32_t clear) {
    if (!in) return E_POINTER;
    if (srcRate <= 0) srcRate = in->ratioDen > 0 ? in->ratioDen : 1;
    if (dstRate <= 0) dstRate = in->ratioNum > 0 ? in->ratioNum : 1;
    const double posNow = (in->exact && in->ratioNum > 0) ? double(in->fracPos) / in->ratioNum : in->pos;
    const HRESULT hr = KwAudio_Resample2ResetEx(in, type, channels, double(dstRate) / double(srcRate), flags, clear);
    if (hr != S_OK) return hr;
    in->ratioDen = srcRate;
    in->ratioNum = dstRate;
    in->exact = 1;
    in->ratio = double(dstRate) / double(srcRate);
    in->step = 1.0 / in->ratio;
    in->fracPos = clear ? 0 : std::llround((in->first ? 0.0 : posNow) * dstRate);
    if (clear) in->pos = 0.0;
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
    if (in->ratio == 1.0) {
        if (dst == src) {
            made = dstFrames;
            used = srcFrames;
        } else {
            made = used = dstFrames < srcFrames ? dstFrames : srcFrames;
            if (made) std::memcpy(dst, src, callerFrame * made);
        }
        in->srcPos += used;
        in->dstPos += made;
        return report(S_OK);
    }
    const int mode = EffectiveMode(in);
    if (in->ratio < 1.0) {
        const uint32_t limit = KwAudio_Resample2GetSrcFromDst(in, dstFrames);
        if (srcFrames > limit) srcFrames = limit;
    }
    if (in->ratio > 1.0 && dst == src && !in->toWork) {
        in->toWork = PlainCopyFor(in->sampleType);
        in->workFrameBytes = int32_t(callerFrame);
    }
    kwaudio::Resample2Kernel kernel = nullptr;
    if (mode == int32_t(KWRS2_LINEAR)) kernel = kwaudio::Resample2LinearKernel(in->workType);
    else if (mode == int32_t(KWRS2_BSPLINE)) kernel = kwaudio::Resample2BSplineKernel(in->workType);
    else if (mode == int32_t(KWRS2_SINC)) kernel = kwaudio::Resample2SincKernel(in->workType);
    if (!kernel) return report(E_NOTIMPL);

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
    const bool aa = HasAntiAlias(in);
    if (aa && in->ratio < 1.0 && srcFrames) {
        // The source here is always a work buffer (see ChooseWork), never the caller's.
        if (in->workType == KWST_FLOAT32)
            KwIIR_ProcessFloat(static_cast<float*>(const_cast<void*>(from)), static_cast<const float*>(from),
                               int32_t(srcFrames), in->channels, in->antiAliasFilter);
        else if (in->workType == KWST_FLOAT64)
            KwIIR_ProcessDouble(static_cast<double*>(const_cast<void*>(from)), static_cast<const double*>(from),
                                int32_t(srcFrames), in->channels, in->antiAliasFilter);
    }
    const HRESULT hr = kernel(in, to, dstFrames, &made, from, srcFrames, &used);
    if (aa && in->ratio > 1.0 && made) {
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
