// Parametric equaliser for interleaved float or double audio: any number of low-shelf, peak and
// high-shelf bands run in series on every channel, settings changeable while audio runs, with
// an optional 32-frame crossfade after each change. One instance belongs to one thread at a
// time; processing allocates nothing. The band filters live in tKWIIR_FILTER records.
#pragma once

#include <cstdint>

#include "kernel/audio/iir.h"
#include "platform/mmreg.h"
#include "platform/types.h"

enum {
    KWEQ_LOWSHELF = 0,
    KWEQ_PEAK = 1,
    KWEQ_HIGHSHELF = 2,
};

struct tKWEQBAND {
    double gainDb;     // -100 (full cut) .. +25; 0 makes the band inactive
    double bandwidth;  // peak bands: octaves, 0.1 .. 5
    double frequency;  // hertz, 1 .. sampleRate / 2 - 1
    int32_t type;      // KWEQ_LOWSHELF, KWEQ_PEAK, KWEQ_HIGHSHELF
    int32_t enabled;
};

struct tKWEQINSTANCE {
    int32_t pending;  // a crossfade from oldFilters is due in the next process call
    int32_t sampleRate;
    int32_t bitsPerSample;  // 32 or 64
    int32_t channels;
    int32_t bandCount;
    int32_t* active;             // bandCount flags: enabled and gain not 0
    tKWIIR_FILTER** filters;     // per channel, bandCount records
    tKWIIR_FILTER** oldFilters;  // crossfading instances only: the records before the last reset
    tKWEQBAND* bands;            // the clamped settings
    float* fadeBuffer;           // crossfading instances only: 32 frames of channels floats
    // Crossfading instances only: the active flags and band types that go with oldFilters, so
    // that a band whose type or state changed fades out through the kernel it was designed for.
    int32_t* oldActive;
    int32_t* oldTypes;
};

// Opens an equaliser for 32- or 64-bit IEEE float audio (else E_NOTIMPL, *out untouched).
// The bands are copied; E_INVALIDARG for a negative band count, no bands array with bands,
// or a sample rate without room for a band (below 4 Hz); E_OUTOFMEMORY with *out null.
HRESULT KwEq_Init(tKWEQINSTANCE** out, const WAVEFORMATEX* format, const tKWEQBAND* bands, int32_t bandCount,
                  BOOL crossfade);
// Loads bandCount new settings (clamped in the caller's array, in place). clearState zeroes the
// delay lines; otherwise they keep running under the new coefficients.
void KwEq_Reset(tKWEQINSTANCE* eq, tKWEQBAND* bands, BOOL clearState);
// dst and src hold frames x channels samples and may be the same buffer. A call on an instance
// of the other sample width does nothing.
void KwEq_ProcessFloat(tKWEQINSTANCE* eq, float* dst, const float* src, int32_t frames);
void KwEq_ProcessDouble(tKWEQINSTANCE* eq, double* dst, const double* src, int32_t frames);
// Frees the instance and everything it holds; a null instance is ignored.
void KwEq_Close(tKWEQINSTANCE* eq);
