// The first resampler: an instance record that converts interleaved blocks of one
// KWSAMPLETYPE between two rates (linear interpolation for every type, a 25-tap windowed sinc
// for float types, an optional IIR anti-alias low-pass) and the quick in-place stretch.
// Open/reset/close allocate; the block calls run on audio threads without allocation or locks.
// One instance belongs to one thread at a time; the shared sinc table is read-only once built.
#pragma once

#include <cstdint>

#include "kernel/audio/iir.h"
#include "kernel/audio/sampletype.h"

constexpr int KWRESAMPLE_MAXCHANNELS = 32;
constexpr int KWRESAMPLE_SINCTAPS = 25;
// Doubles per sinc ring: slots 0..24 are the ring, 25..49 repeat them, so the 25 frames from
// the head onwards always lie side by side for the vector kernels.
constexpr int KWRESAMPLE_SINCRING = 2 * KWRESAMPLE_SINCTAPS;
// Doubles per channel of the vector kernels' working line: the 24 frames before the newest and
// the block's source frames, converted a stretch at a time ahead of the outputs that read them.
constexpr int KWRESAMPLE_SINCLINE = 544;

// Flag bits of the open calls.
constexpr uint32_t KWRESAMPLE_METHODMASK = 0x000F;
constexpr uint32_t KWRESAMPLE_FILTERMASK = 0x00F0;
constexpr uint32_t KWRESAMPLE_RESERVEDMASK = 0x0F00;
constexpr uint32_t KWRESAMPLE_DSTDRIVEN = 0x1000;
constexpr uint32_t KWRESAMPLE_KEEPSOURCE = 0x2000;

struct tKWRESAMPLEINSTANCE {
    KWSAMPLETYPE sampleType;
    int32_t channels;
    int32_t srcRate;
    int32_t dstRate;
    int64_t intPhase;  // integer kernels: position in 1/dstRate source frames
    double ratio;      // destination / source
    double phase;      // next destination frame relative to the next block's frame 0
    double step;       // 1 / ratio
    double history[KWRESAMPLE_MAXCHANNELS];
    tKWIIR_FILTER filters[KWRESAMPLE_MAXCHANNELS];
    int32_t keepSource;
    int64_t srcPos;
    int64_t dstPos;
    int64_t srcOffset;
    int64_t dstOffset;
    int32_t reservedFlags;
    int32_t filterCode;
    int32_t method;
    int32_t dstDriven;
    double** sincRings;
    int32_t sincPriming;
    double entriesPerCrossing;
    double sincClock;
    int32_t sincHead;
    int32_t sincPrimed;
    int32_t* wrap;  // entries -1 .. 25 are valid
    // Tap weights by output phase when the step is a ratio of small whole numbers (source
    // frames sincPhaseStep per sincPhaseCount outputs): row p holds the weights of an output
    // p / sincPhaseCount frames past the frame before it. Null when the step has no such form.
    double* sincLine;  // KWRESAMPLE_SINCLINE doubles per channel; scratch within a block
    double* sincPhaseWeights;
    int32_t sincPhaseCount;
    int64_t sincPhaseStep;
};

// Channel counts outside 1..32 are refused with E_INVALIDARG.
HRESULT KwAudio_ResampleOpen(tKWRESAMPLEINSTANCE** out, KWSAMPLETYPE type, int32_t srcRate, int32_t dstRate,
                             int32_t channels, uint32_t flags);
HRESULT KwAudio_ResampleOpenEx(tKWRESAMPLEINSTANCE** out, KWSAMPLETYPE type, int32_t channels, double ratio,
                               uint32_t flags);
// A failure while rebuilding for a new channel count closes the instance. A channel count
// above 32 is refused with E_INVALIDARG and leaves the instance as it was.
HRESULT KwAudio_ResampleReset(tKWRESAMPLEINSTANCE* inst, KWSAMPLETYPE type, int32_t srcRate, int32_t dstRate,
                              int32_t channels, int32_t full);
HRESULT KwAudio_ResampleResetEx(tKWRESAMPLEINSTANCE* inst, KWSAMPLETYPE type, double ratio, int32_t channels,
                                int32_t full);
HRESULT KwAudio_ResampleClose(tKWRESAMPLEINSTANCE* inst);
int32_t KwAudio_ResampleEx(tKWRESAMPLEINSTANCE* inst, void* dst, const void* src, int32_t count);
HRESULT KwAudio_Resample(const WAVEFORMATEX* format, void* dst, int32_t dstFrames, const void* src,
                         int32_t srcFrames);
int64_t KwAudio_ResampleGetSrcFromDst(tKWRESAMPLEINSTANCE* inst, int64_t dstFrames);
int64_t KwAudio_ResampleGetDstFromSrc(tKWRESAMPLEINSTANCE* inst, int64_t srcFrames);
int64_t KwAudio_ResampleGetSrcPos(tKWRESAMPLEINSTANCE* inst);
int64_t KwAudio_ResampleGetDstPos(tKWRESAMPLEINSTANCE* inst);
void KwAudio_ResampleSetSrcPos(tKWRESAMPLEINSTANCE* inst, int64_t value);
void KwAudio_ResampleSetDstPos(tKWRESAMPLEINSTANCE* inst, int64_t value);
void KwAudio_ResampleSetSrcOffset(tKWRESAMPLEINSTANCE* inst, int64_t value);
void KwAudio_ResampleSetDstOffset(tKWRESAMPLEINSTANCE* inst, int64_t value);
void KwAudio_ResampleStuffPrevSample(tKWRESAMPLEINSTANCE* inst, double first, double second);
int32_t KwAudio_Resample_Sinc(KWSAMPLETYPE type, int32_t channels, void* dst, int32_t dstFrames, const void* src,
                              int32_t srcFrames, tKWRESAMPLEINSTANCE* inst);
// Stretches S source frames into D destination frames; the buffers may be the same and must hold
// max(S, D) frames. Returns D, or -1 for a type without a kernel.
int32_t KwAudio_ResampleStupid(tKWRESAMPLEINSTANCE* inst, void* dst, int32_t dstFrames, const void* src,
                               int32_t srcFrames);
