// Private to the first resampler's sinc kernels: one block's walk (refill, one output per step,
// take the rest of the source in), shared by the portable kernel and the vector one. They differ
// in where an output's tap weights come from (the clock) and in where the frames the taps read
// are kept and how they are summed. Everything here has internal linkage: the vector file compiles it for its own
// instruction set, and no copy of it may stand in for the other's.
#pragma once

#include <cmath>
#include <cstdint>

#include "kernel/audio/resample_kernels.h"
#include "kernel/audio/sinccoef.h"

namespace kwaudio {
namespace {

constexpr int kSincHalf = 12;                    // taps on each side of the centre
constexpr int kSincTaps = KWRESAMPLE_SINCTAPS;
constexpr int kSincRow = 28;                     // weights of one output, zero-padded to whole groups of four

// The output's place, t - clock frames past the frame before it, in doubles as the block adds
// its steps up; the weights are computed for every output.
struct SincRealClock {
    const double* table;
    double perCrossing;
    double q;
    double clock;
    double* weights;  // kSincRow doubles, the padding zero
    double t = 0.0;

    bool NeedsFrame() const { return t - clock - 1.0 >= 0.0; }
    void Pushed() { clock += 1.0; }
    const double* Weights() const {
        SincWeights(table, kSincHalf - (t - clock), perCrossing, kSincTableSize - 1, kSincTaps, weights);
        return weights;
    }
    void Advance() { t += q; }
    double Finish(int32_t produced) const { return clock - produced * q; }
    bool FramesDue(int64_t*) const { return false; }  // found one at a time by NeedsFrame
    void Took(int64_t) {}
};

// The same place as a whole number of 1/count frames when the step is step/count frames: no
// rounding builds up, and each output's weights are a row of the instance's phase table. A place
// before the frame (only when a caller gave more source than room for outputs) is computed.
struct SincPhaseClock {
    const double* rows;
    int64_t count;
    int64_t step;
    int64_t at;
    const double* table;
    double perCrossing;
    double* weights;
    int64_t whole;  // frames every step takes in, or one more

    bool NeedsFrame() const { return at >= count; }
    void Pushed() { at -= count; }
    const double* Weights() const {
        if (at >= 0) return rows + at * kSincRow;
        SincWeights(table, kSincHalf - double(at) / double(count), perCrossing, kSincTableSize - 1, kSincTaps, weights);
        return weights;
    }
    void Advance() { at += step; }
    double Finish(int32_t) const { return -double(at) / double(count); }
    // The frames to take in before the next output, without a loop whose length the processor
    // would have to guess: after any step but the first of a stream, `whole` or one more.
    bool FramesDue(int64_t* due) const {
        const int64_t past = at - whole * count;
        if (past < 0 || past >= 2 * count) return false;
        *due = whole + (past >= count ? 1 : 0);
        return true;
    }
    void Took(int64_t frames) { at -= frames * count; }
};

inline double SincPerCrossing(const tKWRESAMPLEINSTANCE* inst) {
    return inst->entriesPerCrossing > 0 ? inst->entriesPerCrossing : 1000.0 / 13.0;
}

// The phase clock of the block about to run, when the instance has a phase table and its clock
// lies on that table's grid (it always does once the phase clock has run; a retarget without
// a full reset can leave it between grid points, and then the real clock runs).
inline bool SincPhaseClockOf(const tKWRESAMPLEINSTANCE* inst, double* weights, SincPhaseClock* out) {
    if (!inst->sincPhaseWeights || inst->sincPhaseCount < 1) return false;
    const double place = -inst->sincClock * inst->sincPhaseCount, at = std::nearbyint(place);
    if (!(std::fabs(place - at) <= 1e-6) || std::fabs(at) > 1e15) return false;
    *out = {inst->sincPhaseWeights,
            inst->sincPhaseCount,
            inst->sincPhaseStep,
            static_cast<int64_t>(at),
            ResampleSincTable(),
            SincPerCrossing(inst),
            weights,
            inst->sincPhaseStep / inst->sincPhaseCount};
    return true;
}

// One block after the filter and priming: returns the frames written and leaves the rings, head
// and clock for the next block. Frames keeps the 25 frames the taps read: Push(frame) takes the
// next source frame in (null: silence), Take(frame, k) the next k, Output(weights, frame) writes
// one destination frame from them, Finish() leaves them in the instance's rings.
template <typename T, typename Clock, typename Frames>
int32_t SincWalk(T* dst, int32_t D, const T* src, int32_t S, tKWRESAMPLEINSTANCE* inst, Clock& clk,
                 Frames& frames) {
    const int ch = frames.Channels();
    int64_t cursor = 0;
    int32_t produced = 0;
    auto push = [&](const T* frame) {
        frames.Push(frame);
        clk.Pushed();
    };
    bool stop = false;
    while (produced < D && !stop) {
        int64_t due = 0;
        if (clk.FramesDue(&due) && due <= S - cursor) {
            frames.Take(src + cursor * ch, due);
            clk.Took(due);
            cursor += due;
        } else {
            while (clk.NeedsFrame()) {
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
        }
        frames.Output(clk.Weights(), dst + int64_t(produced) * ch);
        ++produced;
        clk.Advance();
    }
    while (cursor < S) {
        push(src + cursor * ch);
        ++cursor;
    }
    inst->sincClock = clk.Finish(produced);
    frames.Finish();
    return produced;
}

}  // namespace
}  // namespace kwaudio
