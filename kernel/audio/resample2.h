// The second resampler: a streaming rate converter for mono and stereo blocks of the kernel's
// sample types with linear, cubic B-spline and 25-tap windowed-sinc interpolation, an optional
// Chebyshev anti-alias low-pass, exact rational positions when the ratio is a simple fraction,
// and pull-style sizing (GetSrcFromDst before every read). Open/reset allocate; Process grows
// its work buffers only when a block is larger than any before. One instance per thread.
//
// Varispeed (ratio changes through a reset without the clear flag) is continuous: a ratio of
// exactly 1 copies only while the copy is seamless (whole position, no kernel history or filter
// state to be skipped), and the copy keeps the kernels' history for the next interpolated block.
// Once the anti-alias filter has run it keeps running, on the side it started on, until the ratio
// moves more than 12.5% to the other side of 1 (that switch, and the filter's first use after
// copied audio, are steps of the filter's delay and ripple: not click-free) or a clearing reset.
#pragma once

#include <cstdint>

#include "kernel/audio/convert.h"
#include "kernel/audio/iir.h"
#include "kernel/audio/sampletype.h"

constexpr uint32_t KWRS2_LINEAR = 1;
constexpr uint32_t KWRS2_BSPLINE = 2;
constexpr uint32_t KWRS2_SINC = 3;
constexpr uint32_t KWRS2_AA_ORDER4 = 0x10;
constexpr uint32_t KWRS2_AA_ORDER8 = 0x20;
constexpr int KWRESAMPLE2_TAPS = 25;

struct tKWRESAMPLE2INSTANCE {
    KWSAMPLETYPE sampleType;
    int32_t channels;  // 1 or 2
    int32_t mode;
    int32_t antiAlias;
    int32_t ratioDen;  // -1 without an exact fraction
    int32_t ratioNum;
    int64_t fracPos;   // exact position in 1/ratioNum source frames (64-bit: long blocks never wrap)
    int32_t exact;
    double ratio;
    double step;
    double pos;
    double histPos;
    double ring[2][4];
    int32_t first;
    double* sincTable;
    double sincScale;
    int32_t taps;
    double* history[2];
    int32_t need;
    int32_t ringIndex;
    int32_t drain;
    KWSAMPLETYPE workType;
    int32_t workFrameBytes;
    KWAUDIOCOPYFUNC toWork;
    void* workIn;
    size_t workInBytes;
    KWAUDIOCOPYFUNC fromWork;
    void* workOut;
    size_t workOutBytes;
    tKWIIR_FILTER antiAliasFilter[2];
    int64_t srcPos;
    int64_t dstPos;
    int32_t aaSide;  // where the anti-alias filter runs: 0 not yet, -1 on the source, 1 on the output
};

// Channel counts other than 1 and 2 and ratios that are not positive are refused (E_INVALIDARG).
HRESULT KwAudio_Resample2OpenEx(tKWRESAMPLE2INSTANCE** out, KWSAMPLETYPE type, int32_t channels, double ratio,
                                uint32_t flags);
HRESULT KwAudio_Resample2Open(tKWRESAMPLE2INSTANCE** out, KWSAMPLETYPE type, int32_t channels, int32_t srcRate,
                              int32_t dstRate, uint32_t flags);
// Every failure closes the instance.
HRESULT KwAudio_Resample2ResetEx(tKWRESAMPLE2INSTANCE* inst, KWSAMPLETYPE type, int32_t channels, double ratio,
                                 uint32_t flags, int32_t clear);
HRESULT KwAudio_Resample2Reset(tKWRESAMPLE2INSTANCE* inst, KWSAMPLETYPE type, int32_t channels, int32_t srcRate,
                               int32_t dstRate, uint32_t flags, int32_t clear);
HRESULT KwAudio_Resample2Process(tKWRESAMPLE2INSTANCE* inst, void* dst, uint32_t dstFrames, uint32_t* produced,
                                 const void* src, uint32_t srcFrames, uint32_t* consumed);
uint32_t KwAudio_Resample2GetSrcFromDst(tKWRESAMPLE2INSTANCE* inst, uint32_t dstFrames);
int64_t KwAudio_Resample2GetSrcPos(tKWRESAMPLE2INSTANCE* inst);
int64_t KwAudio_Resample2GetDstPos(tKWRESAMPLE2INSTANCE* inst);
void KwAudio_Resample2Close(tKWRESAMPLE2INSTANCE* inst);
