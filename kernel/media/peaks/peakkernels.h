// Min/max peak kernels: sample frames of any sample type into min/max records of 8-bit,
// 16-bit or float peaks with a fractional record length, and reductions of peak record
// arrays to coarser ones. Hot: every first open of a long file runs every frame through one
// of these. No allocation, no locks; all state in the caller's variables, so blocks of any
// size can be fed in turn from any thread.
#pragma once

#include "kernel/audio/sampletype.h"
#include "kernel/foundation/kwbase.h"

// Peak types: signed 8-bit, signed 16-bit (0 is taken as 16-bit too), signed 32-bit
// (resampling only), float.
constexpr int KWPEAKTYPE_DEFAULT = 0;
constexpr int KWPEAKTYPE_8 = 49;
constexpr int KWPEAKTYPE_16 = 17;
constexpr int KWPEAKTYPE_32 = 19;
constexpr int KWPEAKTYPE_FLOAT = 32;

// Phase units per frame: a step of n x 16,384 makes records of exactly n frames.
constexpr int KWAUDIOPEAK_PHASEONE = 16384;

// One channel's running minimum then maximum, each in the sample type's own width (2, 4, 6, 8
// or 16 bytes an entry, packed). This record is the largest entry: an array of channels of
// these is always big enough.
struct tKWAUDIOPEAK_SAMPLESMINMAX {
    BYTE minmax[16];
};

// (output peaks, output pair position, step, &samples, &frames left, &phase, channels,
// running array): 1 after writing one completed record at the position, 0 when the frames
// ran out first.
using KWAUDIOPEAKMINMAXFUNC = int (*)(void* out, int outPos, int step, const void** samples, int* frames, int* phase,
                                      int channels, tKWAUDIOPEAK_SAMPLESMINMAX* minmax);
// (output, a, b, phase, source records, source count, channels).
using KWAUDIOPEAKRESAMPLEFUNC = void (*)(void* out, LONGLONG a, LONGLONG b, LONGLONG phase, const void* src,
                                         int srcCount, int channels);

KWAPI KWAUDIOPEAKMINMAXFUNC KwAudioPeak_GetMinMaxFunction(int peakType, int sampleType);
KWAPI int KwAudioPeak_CalcMinMax(int sampleType, int peakType, void* out, int outPos, int step, const void** samples,
                                 int* frames, int* phase, int channels, tKWAUDIOPEAK_SAMPLESMINMAX* minmax);
KWAPI HRESULT KwAudioPeak_InitMinMaxArray(int sampleType, int channels, tKWAUDIOPEAK_SAMPLESMINMAX* minmax);
KWAPI HRESULT KwAudioPeak_PrimeMinMaxArray(int sampleType, int channels, tKWAUDIOPEAK_SAMPLESMINMAX* minmax,
                                           int srcPeakType, const void* srcRecord);
KWAPI KWAUDIOPEAKRESAMPLEFUNC KwAudioPeak_GetPeakResampleFunction(int peakType, BOOL upsample);
KWAPI HRESULT KwAudioPeak_Resample(int peakType, void* out, LONGLONG a, LONGLONG b, LONGLONG phase, const void* src,
                                   int srcCount, int channels);

// Bytes of one peak value of a peak type (1, 2, 4), 0 for an unknown type.
KWAPI int KwAudioPeak_BytesFromPeakType(int peakType);
// Each of frames x channels samples becomes a record pair with minimum = maximum = the
// sample as a peak value (24-bit samples give floats from all 24 bits). out holds
// frames x channels pairs. FALSE when the pair of types has no conversion.
KWAPI BOOL KwAudioPeak_SamplesToPeaks(int peakType, int sampleType, void* out, const void* samples, int count);
