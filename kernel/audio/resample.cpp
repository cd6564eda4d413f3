// The first resampler's instance: open, reset, close, position bookkeeping and the block
// driver that sizes each block and hands it to the linear or sinc kernels. Open and reset
// allocate (instance, sinc rings); KwAudio_ResampleEx and the getters run on audio threads
// without allocation. One instance belongs to one thread at a time.
#include <cmath>
#include <cstring>

#include "kernel/foundation/ratapprox.h"
#include "kernel/audio/resample_kernels.h"
#include "kernel/audio/samplevalue.h"
#include "platform/memory.h"

namespace {

using kwaudio::IsFloatType;

int FilterOrder(int32_t code) { return code == 0x10 ? 2 : code == 0x20 ? 4 : code == 0x30 ? 6 : 0; }

void DesignAntiAlias(int32_t code, double ratio, tKWIIR_FILTER* f) {
    const int order = FilterOrder(code);
    if (!order) {
        std::memset(f, 0, sizeof *f);
        return;
    }
    tKWIIR_DESIGN d{KWIIR_LOWPASS, KWIIR_CHEBYSHEV, order, ratio >= 1.0 ? 0.5 / ratio : 0.5 * ratio, 0.0, 0.0};
    KwIIR_Design(&d, f);  // a refused design leaves the record as it was; callers never look
}

void FreeRings(tKWRESAMPLEINSTANCE* inst) {
    if (!inst->sincRings) return;
    for (int c = 0; c < KWRESAMPLE_MAXCHANNELS; ++c)
        if (inst->sincRings[c]) GlobalFree(inst->sincRings[c]);
    GlobalFree(inst->sincRings);
    inst->sincRings = nullptr;
    if (inst->sincLine) GlobalFree(inst->sincLine);
    inst->sincLine = nullptr;
}

bool AllocRings(tKWRESAMPLEINSTANCE* inst, int channels) {
    // The array always has room for the channel limit, so a later count never indexes past it.
    inst->sincRings = static_cast<double**>(GlobalAlloc(GPTR, sizeof(double*) * KWRESAMPLE_MAXCHANNELS));
    if (!inst->sincRings) return false;
    for (int c = 0; c < channels; ++c) {
        inst->sincRings[c] = static_cast<double*>(GlobalAlloc(GPTR, sizeof(double) * KWRESAMPLE_SINCRING));
        if (!inst->sincRings[c]) return false;
    }
    inst->sincLine = static_cast<double*>(GlobalAlloc(GPTR, sizeof(double) * KWRESAMPLE_SINCLINE * channels));
    return inst->sincLine != nullptr;
}

bool AllocWrap(tKWRESAMPLEINSTANCE* inst) {
    auto* base = static_cast<int32_t*>(GlobalAlloc(GPTR, sizeof(int32_t) * (KWRESAMPLE_SINCTAPS + 2)));
    if (!base) return false;
    base[0] = KWRESAMPLE_SINCTAPS - 1;
    for (int i = 0; i < KWRESAMPLE_SINCTAPS; ++i) base[i + 1] = i;
    base[KWRESAMPLE_SINCTAPS + 1] = 0;
    inst->wrap = base + 1;
    return true;
}

bool ValidChannels(int32_t channels) { return channels >= 1 && channels <= KWRESAMPLE_MAXCHANNELS; }

// Integer kernels step by the two rates; an instance retargeted by a bare ratio gets rates that
// express that ratio, so its blocks follow the ratio and never read past their source.
void RatesFromRatio(tKWRESAMPLEINSTANCE* inst, double ratio) {
    int32_t num = 0, den = 1;
    double err = 0.0;
    if (KwRatApprox(ratio, 65536, 1, &num, &den, &err) && num > 0 && den > 0) {
        inst->dstRate = num;
        inst->srcRate = den;
    } else {
        inst->dstRate = 1;
        inst->srcRate = 1;
    }
}

// Shared by reset and its ratio form once the working copy is final.
HRESULT FinishReset(tKWRESAMPLEINSTANCE* inst, const tKWIIR_FILTER& work, int32_t full) {
    if (inst->sincRings) kwaudio::RefreshSincPhases(inst);  // the step may have changed
    if (!full) {
        // Retarget: take the new design whole but keep every channel's delay line running.
        for (int c = 0; c < KWRESAMPLE_MAXCHANNELS; ++c) {
            tKWIIR_FILTER& f = inst->filters[c];
            double delay[KWIIR_MAXPOLES];
            std::memcpy(delay, f.delay, sizeof delay);
            f = work;
            std::memcpy(f.delay, delay, sizeof delay);
        }
        return S_OK;
    }
    tKWIIR_FILTER cleared = work;
    std::memset(cleared.delay, 0, sizeof cleared.delay);
    for (auto& f : inst->filters) f = cleared;
    if (inst->sincRings)
        for (int c = 0; c < inst->channels; ++c)
            if (inst->sincRings[c]) std::memset(inst->sincRings[c], 0, sizeof(double) * KWRESAMPLE_SINCRING);
    inst->sincPriming = 1;
    inst->sincClock = 0.0;
    inst->sincHead = 0;
    inst->sincPrimed = 0;
    std::memset(inst->history, 0, sizeof inst->history);
    inst->phase = 0.0;
    inst->intPhase = 0;
    inst->srcPos = inst->dstPos = inst->srcOffset = inst->dstOffset = 0;
    return S_OK;
}

// Replaces the sinc rings for a new channel count; on failure the instance is gone.
bool ChangeChannels(tKWRESAMPLEINSTANCE*& inst, int32_t channels) {
    if (inst->method == 3 && inst->sincRings) {
        FreeRings(inst);
        if (!AllocRings(inst, channels)) {
            KwAudio_ResampleClose(inst);
            inst = nullptr;
            return false;
        }
    }
    inst->channels = channels;
    return true;
}

// Frame counts of one block (source-driven: S = count; destination-driven: D = count).
void BlockCounts(const tKWRESAMPLEINSTANCE* inst, int32_t count, int64_t* S, int64_t* D) {
    const double step = inst->step, phase = inst->phase;
    if (inst->dstDriven) {
        *D = count < 0 ? 0 : count;
        int64_t s = static_cast<int64_t>(std::ceil(count * step + phase));
        if (s < 0) s = 0;
        if (step < 1.0) ++s;
        *S = s;
        return;
    }
    *S = count < 0 ? 0 : count;
    const double n = static_cast<double>(*S);
    double d = std::trunc(n * inst->ratio - phase);
    if (!(d > 0.0)) d = 0.0;
    if (d > 2147483647.0) d = 2147483647.0;
    int64_t dn = static_cast<int64_t>(d);
    if (step <= 1.0) {
        // Keep every frame whose position still lies inside the block (the last one may sit on
        // the final source frame); deferring it would leave the next block extrapolating.
        while (dn > 0 && (dn - 1) * step + phase > n - 1.0) --dn;
    } else {
        while (std::trunc(dn * step + phase) < n - 1.0) ++dn;
    }
    *D = dn < 0 ? 0 : dn;
}

}  // namespace

HRESULT KwAudio_ResampleOpen(tKWRESAMPLEINSTANCE** out, KWSAMPLETYPE type, int32_t srcRate, int32_t dstRate,
                             int32_t channels, uint32_t flags) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!ValidChannels(channels) || srcRate < 1 || dstRate < 1) return E_INVALIDARG;
    auto* inst = static_cast<tKWRESAMPLEINSTANCE*>(GlobalAlloc(GPTR, sizeof(tKWRESAMPLEINSTANCE)));
    if (!inst) return E_OUTOFMEMORY;
    inst->ratio = static_cast<double>(dstRate) / static_cast<double>(srcRate);
    inst->step = 1.0 / inst->ratio;
    inst->sampleType = type;
    inst->channels = channels;
    inst->srcRate = srcRate;
    inst->dstRate = dstRate;
    inst->method = static_cast<int32_t>(flags & KWRESAMPLE_METHODMASK);
    const int32_t code = static_cast<int32_t>(flags & KWRESAMPLE_FILTERMASK);
    inst->filterCode = FilterOrder(code) ? code : 0;
    inst->reservedFlags = static_cast<int32_t>((flags & KWRESAMPLE_RESERVEDMASK) >> 8);
    inst->dstDriven = (flags & KWRESAMPLE_DSTDRIVEN) ? 1 : 0;
    inst->keepSource = (flags & KWRESAMPLE_KEEPSOURCE) ? 1 : 0;
    if (!IsFloatType(type)) {
        // Integer types are never filtered and never take the sinc path.
        if (inst->method == 3 || inst->filterCode) {
            inst->method = 2;
            inst->filterCode = 0;
        }
        *out = inst;
        return S_OK;
    }
    DesignAntiAlias(inst->filterCode, inst->ratio, &inst->filters[0]);
    for (int c = 1; c < KWRESAMPLE_MAXCHANNELS; ++c) inst->filters[c] = inst->filters[0];
    if (inst->method == 3) {
        inst->sincPriming = 1;
        inst->entriesPerCrossing = 1000.0 / 13.0;
        kwaudio::ResampleSincTable();
        if (!AllocRings(inst, channels) || !AllocWrap(inst)) {
            KwAudio_ResampleClose(inst);
            return E_OUTOFMEMORY;
        }
        kwaudio::RefreshSincPhases(inst);
    }
    *out = inst;
    return S_OK;
}

HRESULT KwAudio_ResampleOpenEx(tKWRESAMPLEINSTANCE** out, KWSAMPLETYPE type, int32_t channels, double ratio,
                               uint32_t flags) {
    HRESULT hr = KwAudio_ResampleOpen(out, type, 1, 1, channels, flags);
    if (hr != S_OK) return hr;
    tKWRESAMPLEINSTANCE* inst = *out;
    inst->phase = 0.0;
    if (ratio > 0.0) inst->step = 1.0 / ratio;
    hr = KwAudio_ResampleResetEx(inst, KWST_NONE, ratio, 0, 1);
    if (hr != S_OK) *out = nullptr;  // a failed reset has closed the instance
    return hr;
}

HRESULT KwAudio_ResampleReset(tKWRESAMPLEINSTANCE* inst, KWSAMPLETYPE type, int32_t srcRate, int32_t dstRate,
                              int32_t channels, int32_t full) {
    if (!inst) return E_POINTER;
    if (channels > KWRESAMPLE_MAXCHANNELS) return E_INVALIDARG;
    tKWIIR_FILTER work = inst->filters[0];
    if (type != KWST_NONE) inst->sampleType = type;
    if (channels >= 1 && channels != inst->channels) {
        if (!ChangeChannels(inst, channels)) return E_OUTOFMEMORY;
        full = 1;
    }
    bool rateChanged = false;
    if (srcRate > 0) inst->srcRate = srcRate, rateChanged = true;
    if (dstRate > 0) inst->dstRate = dstRate, rateChanged = true;
    if (rateChanged) {
        inst->ratio = static_cast<double>(inst->dstRate) / static_cast<double>(inst->srcRate);
        inst->step = 1.0 / inst->ratio;
        if (IsFloatType(inst->sampleType)) DesignAntiAlias(inst->filterCode, inst->ratio, &work);
        inst->srcPos = inst->dstPos = 0;
    }
    return FinishReset(inst, work, full);
}

HRESULT KwAudio_ResampleResetEx(tKWRESAMPLEINSTANCE* inst, KWSAMPLETYPE type, double ratio, int32_t channels,
                                int32_t full) {
    if (!inst) return E_POINTER;
    if (channels > KWRESAMPLE_MAXCHANNELS) return E_INVALIDARG;
    tKWIIR_FILTER work = inst->filters[0];
    if (type != KWST_NONE) {
        if (!IsFloatType(inst->sampleType) && inst->filterCode) {
            inst->filterCode = 0;
            std::memset(&work, 0, sizeof work);
        }
        inst->sampleType = type;
    }
    if (channels >= 1 && channels != inst->channels) {
        if (!ChangeChannels(inst, channels)) return E_OUTOFMEMORY;
        full = 1;
    }
    if (ratio > 0.0 && ratio != inst->ratio) {
        inst->ratio = ratio;
        inst->step = 1.0 / ratio;
        DesignAntiAlias(inst->filterCode, ratio, &work);
        RatesFromRatio(inst, ratio);
        inst->srcPos = inst->dstPos = 0;
    }
    return FinishReset(inst, work, full);
}

HRESULT KwAudio_ResampleClose(tKWRESAMPLEINSTANCE* inst) {
    if (!inst) return S_OK;
    FreeRings(inst);
    kwaudio::FreeSincPhases(inst);
    if (inst->wrap) GlobalFree(inst->wrap - 1);
    GlobalFree(inst);
    return S_OK;
}

int32_t KwAudio_ResampleEx(tKWRESAMPLEINSTANCE* inst, void* dst, const void* src, int32_t count) {
    if (!inst) return 0;
    int64_t S = 0, D = 0;
    BlockCounts(inst, count, &S, &D);
    const auto type = inst->sampleType;
    const int ch = inst->channels;
    int64_t produced = 0;
    if (inst->ratio == 1.0) {
        const size_t bytes = static_cast<size_t>(KwAudio_BytesFromSampleType(type)) * ch * D;
        if (dst != src && bytes) std::memcpy(dst, src, bytes);
        inst->srcPos += S;
        inst->dstPos += D;
        return static_cast<int32_t>(D);
    }
    switch (inst->method) {
        case 0:
        case 1:
            inst->filterCode = 0;
            produced = kwaudio::ResampleLinear(type, ch, dst, int32_t(D), src, int32_t(S), inst);
            break;
        case 2: produced = kwaudio::ResampleLinear(type, ch, dst, int32_t(D), src, int32_t(S), inst); break;
        case 3:
            if (IsFloatType(type) && inst->sincRings) {
                produced = KwAudio_Resample_Sinc(type, ch, dst, int32_t(D), src, int32_t(S), inst);
                // Keep the linear bookkeeping in step with the sinc clock, so that the sizing calls
                // describe the next block: the next output lies at -(clock + 13) from its frame 0.
                inst->phase = -(inst->sincClock + 13.0);
            } else {
                produced = kwaudio::ResampleLinear(type, ch, dst, int32_t(D), src, int32_t(S), inst);
            }
            break;
        default:
            produced = inst->dstDriven ? (S - (inst->step < 1.0 ? 1 : 0)) : D;
            break;
    }
    if (inst->dstDriven && inst->step < 1.0 && S > 0) S -= 1;
    inst->srcPos += S;
    inst->dstPos += produced;
    return static_cast<int32_t>(produced);
}

HRESULT KwAudio_Resample(const WAVEFORMATEX* format, void* dst, int32_t dstFrames, const void* src,
                         int32_t srcFrames) {
    if (!format || dstFrames < 1 || srcFrames < 1) return E_INVALIDARG;
    const double r = static_cast<double>(dstFrames) / static_cast<double>(srcFrames);
    const double rate = std::trunc(static_cast<double>(format->nSamplesPerSec) * r);
    if (!(rate >= 1.0) || rate > 2147483647.0 || format->nSamplesPerSec > 2147483647u) return E_INVALIDARG;
    tKWRESAMPLEINSTANCE* inst = nullptr;
    const HRESULT hr = KwAudio_ResampleOpen(&inst, KwAudio_GetSampleType(format),
                                            static_cast<int32_t>(format->nSamplesPerSec), static_cast<int32_t>(rate),
                                            format->nChannels, 0x222);
    if (hr != S_OK) return hr;
    int64_t S = 0, D = 0;
    BlockCounts(inst, srcFrames, &S, &D);
    // The rebuilt ratio never asks for more than the caller's frames; refuse rather than overrun.
    if (D > dstFrames) {
        KwAudio_ResampleClose(inst);
        return E_FAIL;
    }
    KwAudio_ResampleEx(inst, dst, src, srcFrames);
    KwAudio_ResampleClose(inst);
    return S_OK;
}

int64_t KwAudio_ResampleGetSrcFromDst(tKWRESAMPLEINSTANCE* inst, int64_t n) {
    int64_t s = static_cast<int64_t>(std::ceil(static_cast<double>(n) * inst->step + inst->phase));
    if (inst->step < 1.0) ++s;
    return s;
}

int64_t KwAudio_ResampleGetDstFromSrc(tKWRESAMPLEINSTANCE* inst, int64_t n) {
    return static_cast<int64_t>(std::trunc(static_cast<double>(n) * inst->ratio - inst->phase));
}

int64_t KwAudio_ResampleGetSrcPos(tKWRESAMPLEINSTANCE* inst) { return inst->srcPos + inst->srcOffset; }
int64_t KwAudio_ResampleGetDstPos(tKWRESAMPLEINSTANCE* inst) { return inst->dstPos + inst->dstOffset; }
void KwAudio_ResampleSetSrcPos(tKWRESAMPLEINSTANCE* inst, int64_t v) { inst->srcPos = v; }
void KwAudio_ResampleSetDstPos(tKWRESAMPLEINSTANCE* inst, int64_t v) { inst->dstPos = v; }
void KwAudio_ResampleSetSrcOffset(tKWRESAMPLEINSTANCE* inst, int64_t v) { inst->srcOffset = v; }
void KwAudio_ResampleSetDstOffset(tKWRESAMPLEINSTANCE* inst, int64_t v) { inst->dstOffset = v; }

void KwAudio_ResampleStuffPrevSample(tKWRESAMPLEINSTANCE* inst, double first, double second) {
    inst->history[0] = first;
    inst->history[1] = second;
}
