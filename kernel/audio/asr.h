// Attack-sustain-release gain envelopes: a caller's description (durations in 100-ns units)
// prepared for one source format (frames, levels scaled by the gain and the type's full
// scale) and placed at any frame with the gain's forward differences, so the enveloped mixer
// steps the gain with two additions per frame. No allocation; the record is the only state.
#pragma once

#include "kernel/audio/sampletype.h"

struct tKWASR {
    int32_t reserved;      // not read
    float sustainLevel;
    int64_t attackTime;    // 100-ns units
    int64_t releaseTime;   // 100-ns units
    int32_t attackCurve;   // -1..1 straight; above 1 starts flat; below -1 ends flat
    float attackLevel;     // level at the start of the attack
    int32_t releaseCurve;
    float releaseLevel;    // level at the end of the release, held afterwards
};

struct tKWASRCOOKED {
    int32_t attackCurve;
    int32_t releaseCurve;
    int32_t attackFrames;
    int32_t releaseFrames;
    int64_t sustainFrames;
    int64_t position;   // frame the record is placed at
    double sustainGain;
    double attackGain;
    double releaseGain;
    int64_t remaining;  // frames to the end of the current phase; INT64_MAX after the release
    double gain;        // gain of the frame at position
    double gainStep;    // added to gain after each frame
    double stepChange;  // added to gainStep after each frame
};

// Prepares env for the source format at a frame position; length is the whole envelope's
// duration in 100-ns units and gain multiplies every level. A negative length counts as 0.
void KwAudio_ASRCook(const WAVEFORMATEX* format, const tKWASR* env, tKWASRCOOKED* cooked, int64_t position,
                     int64_t length, double gain);

// Places a prepared record at any frame position, forwards or backwards.
void KwAudio_ASRReCook(tKWASRCOOKED* cooked, int64_t position);
