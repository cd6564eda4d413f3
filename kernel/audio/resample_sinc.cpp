// The first resampler's windowed-sinc interpolation (25 taps, 4-term Blackman-Harris window,
// float and double samples) and the process-wide coefficient table it reads. The table is built
// once under a lock and lives for the process; per block the kernel allocates nothing and takes
// no lock. One instance per thread at a time; any number of instances read the table at once.
#include <cmath>
#include <cstring>
#include <mutex>

#include "kernel/audio/resample_kernels.h"
#include "kernel/audio/sinccoef.h"

namespace {

constexpr int kHalf = 12;  // taps on each side of the centre
constexpr int kTaps = KWRESAMPLE_SINCTAPS;
constexpr int kMaxCh = KWRESAMPLE_MAXCHANNELS;

double g_table[kwaudio::kSincTableSize];

void BuildTable() {
    g_table[0] = 1.0;
    for (int i = 1; i < kwaudio::kSincTableSize; ++i) {
        const double x = 13.0 * i * 0.001 * M_PI;
        const double v = x / 13.0 + M_PI;
        const double w = 0.35875 - 0.48829 * std::cos(v) + 0.14128 * std::cos(2 * v) - 0.01168 * std::cos(3 * v);
        g_table[i] = w * std::sin(x) / x;
    }
}

template <typename T>
void RunFilter(T* buf, int32_t frames, int ch, tKWIIR_FILTER* f) {
    if constexpr (sizeof(T) == 4) KwIIR_ProcessFloat(buf, buf, frames, ch, f);
    else KwIIR_ProcessDouble(buf, buf, frames, ch, f);
}

template <typename T>
int32_t SincKernel(int ch, T* dst, int32_t D, const T* src, int32_t S, tKWRESAMPLEINSTANCE* inst, bool filterOn) {
    if (static_cast<const void*>(dst) == static_cast<const void*>(src)) return 0;
    const double* table = kwaudio::ResampleSincTable();
    const double perCrossing = inst->entriesPerCrossing > 0 ? inst->entriesPerCrossing : 1000.0 / 13.0;
    // The instance's own step places the outputs, so fixed-size blocks keep the exact ratio
    // instead of rounding it to the block's whole frame counts.
    const double q = inst->step;
    double t = 0.0;
    // The anti-alias low-pass sits where the linear kernels have it: on the source before
    // down-sampling, on the output after up-sampling. Its cut-off is the lower rate's Nyquist as a
    // fraction of the higher rate, so only there does it remove aliases and images.
    if (q > 1.0 && filterOn && S > 0) RunFilter(const_cast<T*>(src), S, ch, inst->filters);
    if (inst->sincPriming) {
        // Silence before the start: 13 refills bring source frames 0..12 in, and the first output
        // is centred on frame 0.
        inst->sincClock = -13.0;
        inst->sincHead = 0;
        inst->sincPrimed = 13;
        inst->sincPriming = 0;
    }
    double** rings = inst->sincRings;
    const int32_t* wrap = inst->wrap;
    double clock = inst->sincClock;
    int head = inst->sincHead;
    int64_t cursor = 0;
    int32_t produced = 0;
    auto push = [&](const T* frame) {
        head = wrap[head - 1];
        clock += 1.0;
        for (int c = 0; c < ch; ++c) rings[c][head] = frame ? static_cast<double>(frame[c]) : 0.0;
    };
    bool stop = false;
    while (produced < D && !stop) {
        while (t - clock - 1.0 >= 0.0) {
            if (cursor >= S) {
                if (S > 0 || inst->sincPrimed <= 0) {
                    stop = true;
                    break;
                }
                inst->sincPrimed -= 1;
                push(nullptr);
            } else {
                push(src + cursor * ch);
                ++cursor;
            }
        }
        if (stop) break;
        double acc[kMaxCh] = {};
        double coef[kTaps];
        kwaudio::SincWeights(table, kHalf - (t - clock), perCrossing, kwaudio::kSincTableSize - 1, kTaps, coef);
        int index = head;
        for (int k = 0; k < kTaps; ++k) {
            for (int c = 0; c < ch; ++c) acc[c] += coef[k] * rings[c][index];
            index = wrap[index + 1];
        }
        for (int c = 0; c < ch; ++c) dst[int64_t(produced) * ch + c] = static_cast<T>(acc[c]);
        ++produced;
        t += q;
    }
    while (cursor < S) {
        push(src + cursor * ch);
        ++cursor;
    }
    clock -= produced * q;
    inst->sincClock = clock;
    inst->sincHead = head;
    // Only frames really written are filtered, so unwritten capacity never enters the state.
    if (q < 1.0 && filterOn && produced > 0) RunFilter(dst, produced, ch, inst->filters);
    return produced;
}

}  // namespace

namespace kwaudio {

const double* ResampleSincTable() {
    static std::once_flag once;
    std::call_once(once, BuildTable);
    return g_table;
}

}  // namespace kwaudio

int32_t KwAudio_Resample_Sinc(KWSAMPLETYPE type, int32_t channels, void* dst, int32_t dstFrames, const void* src,
                              int32_t srcFrames, tKWRESAMPLEINSTANCE* inst) {
    if (!inst || !inst->sincRings || !inst->wrap) return 0;
    if (channels < 1 || channels > inst->channels || channels > KWRESAMPLE_MAXCHANNELS) return 0;
    if (dstFrames < 0) dstFrames = 0;
    if (srcFrames < 0) srcFrames = 0;
    const bool filterOn = inst->filterCode != 0;
    if (type == KWST_FLOAT32)
        return SincKernel(channels, static_cast<float*>(dst), dstFrames, static_cast<const float*>(src), srcFrames,
                          inst, filterOn);
    if (type == KWST_FLOAT64)
        return SincKernel(channels, static_cast<double*>(dst), dstFrames, static_cast<const double*>(src), srcFrames,
                          inst, filterOn);
    return 0;
}
