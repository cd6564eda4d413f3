// The first resampler's linear interpolation kernels: float and double (with the anti-alias
// filter before down-sampling and after up-sampling) and the integer layouts (exact positions
// by the two rates). Each block leaves history and phase for the next so blocks join without a
// seam. Audio-thread code: no allocation (per-channel scratch on the stack), no locks.
#include <cmath>
#include <cstring>

#include "kernel/audio/resample_kernels.h"
#include "kernel/audio/samplevalue.h"

namespace {

constexpr int kMaxCh = KWRESAMPLE_MAXCHANNELS;

template <typename T>
struct FloatKernel {
    const T* s;
    int64_t S;
    int ch;
    // Reads outside the block (only reachable with a damaged phase) take the nearest frame.
    double At(int64_t i, int c, const double* h) const {
        if (S <= 0) return h[c];
        if (i < 0) i = 0;
        if (i >= S) i = S - 1;
        return static_cast<double>(s[i * ch + c]);
    }
};

template <typename T>
void Interpolate(T* dst, int64_t k, const FloatKernel<T>& K, double p, const double* h) {
    const int ch = K.ch;
    const double fi = std::floor(p);
    const auto i = static_cast<int64_t>(fi);
    const double f = p - fi;
    if (f == 0.0) {
        for (int c = 0; c < ch; ++c) dst[k * ch + c] = static_cast<T>(K.At(i, c, h));
        return;
    }
    if (i >= 0 && i + 1 < K.S) {
        const T* a = K.s + i * ch;
        for (int c = 0; c < ch; ++c) {
            const double x0 = a[c], x1 = a[ch + c];
            dst[k * ch + c] = static_cast<T>(x0 + (x1 - x0) * f);
        }
        return;
    }
    for (int c = 0; c < ch; ++c) {
        const double x0 = K.At(i, c, h), x1 = K.At(i + 1, c, h);
        dst[k * ch + c] = static_cast<T>(x0 + (x1 - x0) * f);
    }
}

template <typename T>
void RunFilter(T* buf, int32_t frames, int ch, tKWIIR_FILTER* f) {
    if constexpr (sizeof(T) == 4) KwIIR_ProcessFloat(buf, buf, frames, ch, f);
    else KwIIR_ProcessDouble(buf, buf, frames, ch, f);
}

template <typename T>
int32_t LinearFloat(int ch, void* dstv, int32_t D, const void* srcv, int32_t S, tKWRESAMPLEINSTANCE* inst) {
    T* dst = static_cast<T*>(dstv);
    const T* src = static_cast<const T*>(srcv);
    const bool filterOn = inst->filterCode != 0;
    const double step = inst->step;
    double p = inst->phase;
    double* h = inst->history;
    double keep[kMaxCh];
    FloatKernel<T> K{src, S, ch};
    if (step >= 1.0) {
        if (filterOn && S > 0 && (!inst->keepSource || dstv == srcv))
            RunFilter(const_cast<T*>(src), S, ch, inst->filters);
        const bool remember = S > 0;
        if (remember)
            for (int c = 0; c < ch; ++c) keep[c] = src[int64_t(S - 1) * ch + c];
        int64_t k = 0;
        if (p < 0.0 && D > 0) {
            for (int c = 0; c < ch; ++c) {
                const double s0 = K.At(0, c, h);
                dst[c] = static_cast<T>(h[c] + (s0 - h[c]) * (p + 1.0));
            }
            p += step;
            k = 1;
        }
        for (; k < D; ++k, p += step) Interpolate(dst, k, K, p, h);
        if (remember) std::memcpy(h, keep, sizeof(double) * ch);
        inst->phase = p - S;
        return D;
    }
    const int64_t last = inst->dstDriven ? int64_t(S) - 2 : int64_t(S) - 1;
    if (last >= 0)
        for (int c = 0; c < ch; ++c) keep[c] = src[last * ch + c];
    int64_t n = 0;
    while (n < D && p + n * step < 0.0) ++n;
    const double newPhase = (D - 1) * step + p + step;
    // Backwards, so that a destination starting at the source's start converts in place.
    for (int64_t k = int64_t(D) - 1; k >= n; --k) Interpolate(dst, k, K, k * step + p, h);
    if (n > 0) {
        double s0[kMaxCh];
        for (int c = 0; c < ch; ++c) s0[c] = K.At(0, c, h);
        for (int64_t j = 0; j < n; ++j) {
            const double w = p + 1.0 + j * step;
            for (int c = 0; c < ch; ++c) dst[j * ch + c] = static_cast<T>(h[c] + (s0[c] - h[c]) * w);
        }
    }
    p = newPhase;
    if (last >= 0) std::memcpy(h, keep, sizeof(double) * ch);
    if (filterOn && D > 0) RunFilter(dst, D, ch, inst->filters);
    int64_t consumed = S;
    if (inst->dstDriven && consumed > 0) consumed -= 1;
    inst->phase = p - consumed;
    return D;
}

// Integer layouts: positions r in 1/Dr source frames, growing by Sr per destination frame.
template <KWSAMPLETYPE Type>
int32_t LinearInt(int ch, void* dst, int32_t D, const void* src, int32_t S, tKWRESAMPLEINSTANCE* inst) {
    const int64_t Sr = inst->srcRate > 0 ? inst->srcRate : 1;
    const int64_t Dr = inst->dstRate > 0 ? inst->dstRate : 1;
    int64_t r = inst->intPhase;
    double* hist = inst->history;
    int32_t keep[kMaxCh];
    auto get = [&](int64_t i, int c) -> int64_t {
        if (S <= 0) return static_cast<int64_t>(hist[c]);
        if (i < 0) i = 0;
        if (i >= S) i = S - 1;
        return kwaudio::GetIntSample(Type, src, size_t(i) * ch + c);
    };
    // The difference is formed in 64 bits, so opposite full-scale 32-bit neighbours do not wrap.
    auto lerp = [](int64_t a, int64_t b, int64_t f, int64_t den) { return a + (b - a) * f / den; };
    auto frame = [&](int64_t k, int64_t pos) {
        const int64_t i = pos >= 0 ? pos / Dr : -((-pos + Dr - 1) / Dr);
        const int64_t f = pos - i * Dr;
        for (int c = 0; c < ch; ++c) {
            const int64_t v = f == 0 ? get(i, c) : lerp(get(i, c), get(i + 1, c), f, Dr);
            kwaudio::PutIntSample(Type, dst, size_t(k) * ch + c, static_cast<int32_t>(v));
        }
    };
    auto before = [&](int64_t k, int64_t pos, const int64_t* s0) {
        for (int c = 0; c < ch; ++c) {
            const auto hv = static_cast<int64_t>(std::trunc(hist[c]));
            kwaudio::PutIntSample(Type, dst, size_t(k) * ch + c, static_cast<int32_t>(lerp(hv, s0[c], pos + Dr, Dr)));
        }
    };
    int64_t s0[kMaxCh];
    if (Sr >= Dr) {
        const bool remember = S > 0;
        if (remember)
            for (int c = 0; c < ch; ++c) keep[c] = kwaudio::GetIntSample(Type, src, size_t(S - 1) * ch + c);
        for (int c = 0; c < ch; ++c) s0[c] = get(0, c);
        int64_t k = 0;
        if (r < 0 && D > 0) {
            before(0, r, s0);
            r += Sr;
            k = 1;
        }
        for (; k < D; ++k, r += Sr) frame(k, r);
        if (remember)
            for (int c = 0; c < ch; ++c) hist[c] = keep[c];
        // The next position stays exact (it may sit on the history frame at -Dr); reducing it
        // modulo Dr would skip a source frame.
        r -= Dr * int64_t(S);
    } else {
        const int64_t last = inst->dstDriven ? int64_t(S) - 2 : int64_t(S) - 1;
        if (last >= 0)
            for (int c = 0; c < ch; ++c) keep[c] = kwaudio::GetIntSample(Type, src, size_t(last) * ch + c);
        for (int c = 0; c < ch; ++c) s0[c] = get(0, c);
        int64_t n = 0;
        while (n < D && r + n * Sr < 0) ++n;
        for (int64_t k = int64_t(D) - 1; k >= n; --k) frame(k, r + k * Sr);
        for (int64_t j = 0; j < n; ++j) before(j, r + j * Sr, s0);
        if (last >= 0)
            for (int c = 0; c < ch; ++c) hist[c] = keep[c];
        int64_t consumed = S;
        if (inst->dstDriven && consumed > 0) consumed -= 1;
        r += int64_t(D) * Sr - Dr * consumed;
    }
    inst->intPhase = r;
    inst->phase = static_cast<double>(r) / static_cast<double>(Dr);
    return D;
}

}  // namespace

namespace kwaudio {

int32_t ResampleLinear(KWSAMPLETYPE type, int32_t channels, void* dst, int32_t D, const void* src, int32_t S,
                       tKWRESAMPLEINSTANCE* inst) {
    if (D < 0) D = 0;
    if (S < 0) S = 0;
    switch (type) {
        case KWST_FLOAT32: return LinearFloat<float>(channels, dst, D, src, S, inst);
        case KWST_FLOAT64: return LinearFloat<double>(channels, dst, D, src, S, inst);
        case KWST_PCM8: return LinearInt<KWST_PCM8>(channels, dst, D, src, S, inst);
        case KWST_PCM16: return LinearInt<KWST_PCM16>(channels, dst, D, src, S, inst);
        case KWST_PCM24: return LinearInt<KWST_PCM24>(channels, dst, D, src, S, inst);
        case KWST_PCM32: return LinearInt<KWST_PCM32>(channels, dst, D, src, S, inst);
        case KWST_PCM24IN32: return LinearInt<KWST_PCM24IN32>(channels, dst, D, src, S, inst);
        default:
            // No layout kernel: the one-sample helpers read and write none of these types, so the
            // destination stays as it was; phase and history are not touched.
            return D;
    }
}

}  // namespace kwaudio
