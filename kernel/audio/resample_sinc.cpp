// The first resampler's windowed-sinc interpolation (25 taps, 4-term Blackman-Harris window,
// float and double samples), the process-wide coefficient table it reads and each instance's
// table of weights by output phase. The portable kernel is the reference; the AVX2 one is
// taken when the processor runs it. The shared table is built once under a lock and lives for
// the process; per block the kernels allocate nothing and take no lock. One instance per
// thread at a time; any number of instances read the shared table at once.
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>

#include "kernel/audio/convert_internal.h"
#include "kernel/audio/cpuvariant.h"
#include "kernel/audio/resample_kernels.h"
#include "kernel/audio/resample_sinc_block.h"
#include "kernel/audio/sinccoef.h"
#include "platform/memory.h"

namespace {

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

// The portable reference: the frames in the instance's rings, newest at the head; the taps in
// order, one multiply and one add each, per channel.
template <typename T>
struct PortableRings {
    int ch;
    tKWRESAMPLEINSTANCE* inst;
    int head = inst->sincHead;

    void Push(const T* frame) {
        head = inst->wrap[head - 1];
        for (int c = 0; c < ch; ++c) {
            const double v = frame ? static_cast<double>(frame[c]) : 0.0;
            inst->sincRings[c][head] = v;
            inst->sincRings[c][head + kwaudio::kSincTaps] = v;  // the repeat the vector kernels read
        }
    }
    void Take(const T* frame, int64_t k) {
        for (int64_t i = 0; i < k; ++i) Push(frame + i * ch);
    }
    void Output(const double* coef, T* out) const {
        double acc[kMaxCh] = {};
        int index = head;
        for (int k = 0; k < kwaudio::kSincTaps; ++k) {
            for (int c = 0; c < ch; ++c) acc[c] += coef[k] * inst->sincRings[c][index];
            index = inst->wrap[index + 1];
        }
        for (int c = 0; c < ch; ++c) out[c] = static_cast<T>(acc[c]);
    }
    int Channels() const { return ch; }
    void Finish() const { inst->sincHead = head; }
};

template <typename T>
int32_t SincBlockPortable(int ch, T* dst, int32_t D, const T* src, int32_t S, tKWRESAMPLEINSTANCE* inst) {
    double coef[kwaudio::kSincRow] = {};
    kwaudio::SincRealClock clk{kwaudio::ResampleSincTable(), kwaudio::SincPerCrossing(inst), inst->step,
                               inst->sincClock, coef};
    PortableRings<T> rings{ch, inst};
    return kwaudio::SincWalk(dst, D, src, S, inst, clk, rings);
}

#if KW_AUDIO_X86
bool UseAvx2(const tKWRESAMPLEINSTANCE* inst) {
    return inst->sincLine && KwAudio_BestIsa() >= KWAUDIO_ISA_AVX2 && kwaudio::SincAvx2Usable();
}
#endif

template <typename T>
int32_t SincKernel(int ch, T* dst, int32_t D, const T* src, int32_t S, tKWRESAMPLEINSTANCE* inst, bool filterOn) {
    if (static_cast<const void*>(dst) == static_cast<const void*>(src)) return 0;
    // The instance's own step places the outputs, so fixed-size blocks keep the exact ratio
    // instead of rounding it to the block's whole frame counts.
    const double q = inst->step;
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
#if KW_AUDIO_X86
    const int32_t produced = UseAvx2(inst) ? kwaudio::SincBlockAvx2(ch, dst, D, src, S, inst)
                                       : SincBlockPortable(ch, dst, D, src, S, inst);
#else
    const int32_t produced = SincBlockPortable(ch, dst, D, src, S, inst);
#endif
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

void FreeSincPhases(tKWRESAMPLEINSTANCE* inst) {
    if (inst->sincPhaseWeights) GlobalFree(inst->sincPhaseWeights);
    inst->sincPhaseWeights = nullptr;
    inst->sincPhaseCount = 0;
    inst->sincPhaseStep = 0;
}

void RefreshSincPhases(tKWRESAMPLEINSTANCE* inst) {
    const int64_t g = inst->srcRate > 0 && inst->dstRate > 0 ? std::gcd<int64_t>(inst->srcRate, inst->dstRate) : 0;
    const int64_t step = g ? inst->srcRate / g : 0, count = g ? inst->dstRate / g : 0;
    // The rates must say the step the kernel uses (an instance opened by a bare ratio has rates
    // that only come near it), within a few units in the last place: an hour of outputs then
    // drifts less than a millionth of a frame from the step's own positions.
    const bool exact = count >= 1 && count <= kSincMaxPhases &&
                       std::fabs(inst->step - double(step) / double(count)) <= 1e-15 * inst->step;
    if (!exact) {
        FreeSincPhases(inst);
        return;
    }
    if (inst->sincPhaseWeights && inst->sincPhaseCount == count && inst->sincPhaseStep == step) return;
    FreeSincPhases(inst);
    auto* rows = static_cast<double*>(GlobalAlloc(GPTR, sizeof(double) * kSincRow * size_t(count)));
    if (!rows) return;  // the kernels compute the weights per output instead
    const double* table = ResampleSincTable();
    for (int64_t p = 0; p < count; ++p)
        SincWeights(table, kSincHalf - double(p) / double(count), SincPerCrossing(inst), kSincTableSize - 1, kSincTaps,
                    rows + p * kSincRow);
    inst->sincPhaseWeights = rows;
    inst->sincPhaseCount = static_cast<int32_t>(count);
    inst->sincPhaseStep = step;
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
