// Private to the audio module: the second resampler's interpolation kernels (one per mode and
// work type), the sinc table builder they share with open and reset, and the float sinc's phase
// table with its vector inner products.
#pragma once

#include "kernel/audio/resample2.h"

namespace kwaudio {

// (instance, destination, destination frames, out produced, source, source frames, out consumed)
using Resample2Kernel = HRESULT (*)(tKWRESAMPLE2INSTANCE*, void*, uint32_t, uint32_t*, const void*, uint32_t,
                                    uint32_t*);

Resample2Kernel Resample2LinearKernel(KWSAMPLETYPE workType);
Resample2Kernel Resample2BSplineKernel(KWSAMPLETYPE workType);
Resample2Kernel Resample2SincKernel(KWSAMPLETYPE workType);

// Builds (or rebuilds) the instance's 4,001-entry kernel table; false when out of memory.
bool Resample2BuildSincTable(tKWRESAMPLE2INSTANCE* inst);

constexpr int kRs2SincEntries = 4000;
constexpr int kRs2SincHalf = 13;

// The float sinc's fast path: the 25 tap weights read at kRs2Phases + 1 phases of the output
// between two source frames (from the kernel table, as the per-tap reading gives them) and
// interpolated linearly between the two phases around the output. Rows list the taps from the
// oldest sample of the window to the newest; a stereo row gives each weight twice (the window
// is read interleaved) and every row is padded with zero weights to whole vectors.
constexpr int kRs2Phases = 512;
constexpr int kRs2MonoRow = 32;
constexpr int kRs2StereoRow = 56;

// The phase rows for one or two channels (kRs2Phases + 1 rows of kRs2MonoRow or kRs2StereoRow
// floats, 32-byte aligned), built at first use: open and reset ask first, so that the audio
// thread never builds them.
const float* Resample2SincRows(int channels);
// Builds the rows an instance of that many channels will use, where the fast path runs.
void Resample2PrepareSinc(int channels);

// One output of the fast path: its window of 25 interleaved frames (oldest first), the row of
// the phase at or below it and the fraction of the way to the next row.
struct Rs2SincOut {
    const float* window;
    const float* row;
    float frac;
};

// Writes count consecutive outputs of one or two channels to dst.
void Resample2SincRun_Avx2(const Rs2SincOut* outs, int count, int channels, float* dst);

}  // namespace kwaudio
