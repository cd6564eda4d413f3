// Loop position math and the flush fade (see looppoint.h).
#include "kernel/engine/looppoint.h"

#include <cmath>

#include "kernel/audio/sampletype.h"

namespace {

// The folding and cutting steps shared by the sample and the 100-ns forms.
LONG LoopAdjust(LONG enabled, LONGLONG start, LONGLONG length, LONGLONG anchor, LONGLONG& position, LONG reverse) {
    if (!enabled) return 1;
    const LONGLONG end = start + length;
    if (!reverse ? anchor > end : anchor < start) return 1;
    if (length <= 0) return 1;
    if (!reverse) {
        if (position < end) return 1;
        position = start + (position - start) % length;  // in [start, end)
    } else {
        if (position > start) return 1;
        position = end + (position - end) % length;  // in (start, end]
    }
    return 0;
}

LONG LoopBound(LONG enabled, LONGLONG start, LONGLONG length, LONGLONG anchor, LONGLONG position, LONGLONG& count,
               LONG reverse) {
    if (!enabled) return 1;
    const LONGLONG end = start + length;
    if (!reverse ? anchor > end : anchor < start) return 1;
    if (length <= 0) return 1;
    if (position < start || position > end) return 1;
    const LONGLONG room = !reverse ? end - position : position - start;
    if (count <= room) return 1;
    count = room;
    return 0;
}

}  // namespace

LONG KWMixer_AdjustforLoop(const _tag_looppoint& loop, LONGLONG anchor, LONGLONG& position, LONG reverse) {
    return LoopAdjust(loop.enabled, loop.sampleStart, loop.sampleLength, anchor, position, reverse);
}

LONG KWMixer_ntAdjustforLoop(const _tag_looppoint& loop, LONGLONG anchor, LONGLONG& position, LONG reverse) {
    return LoopAdjust(loop.enabled, loop.timeStart, loop.timeLength, anchor, position, reverse);
}

LONG KWMixer_BoundbyLoop(const _tag_looppoint& loop, LONGLONG anchor, LONGLONG position, LONGLONG& count,
                         LONG reverse) {
    return LoopBound(loop.enabled, loop.sampleStart, loop.sampleLength, anchor, position, count, reverse);
}

LONG KWMixer_ntBoundbyLoop(const _tag_looppoint& loop, LONGLONG anchor, LONGLONG position, LONGLONG& count,
                           LONG reverse) {
    return LoopBound(loop.enabled, loop.timeStart, loop.timeLength, anchor, position, count, reverse);
}

HRESULT KwAudio_DoFlushFade(void* fresh, const void* saved, const WAVEFORMATEX* format, LONG frames) {
    const KWSAMPLETYPE type = KwAudio_GetSampleType(format);
    if (type == KWST_FLOAT64) return S_OK;
    if (type != KWST_FLOAT32) return E_FAIL;
    // Every channel of a frame fades: a surround ring faded as stereo pairs would leave its
    // other channels cut hard and smear the fade across frames.
    const int channels = format->nChannels ? format->nChannels : 1;
    float* out = static_cast<float*>(fresh);
    const float* old = static_cast<const float*>(saved);
    for (LONG i = 0; i < frames; ++i) {
        const double a = double(i) / frames;
        const double b = double(frames - i) / frames;
        for (int c = 0; c < channels; ++c) {
            const size_t k = size_t(i) * channels + c;
            out[k] = float(b * old[k] + a * out[k]);
        }
    }
    return S_OK;
}

namespace {

// Frame by frame and channel by channel, with the stereo case spelled out: the compiler turns
// these loops into vector code, which a per-sample channel index (a division) kept scalar. The
// products are the same either way: each sample widened to double, scaled, narrowed again.
template <typename T>
void ScaleChannels(T* s, int channels, LONG frames, const double* gains) {
    if (channels == 2) {
        const double left = gains[0], right = gains[1];
        for (LONG i = 0; i < frames; ++i) {
            s[2 * i] = T(double(s[2 * i]) * left);
            s[2 * i + 1] = T(double(s[2 * i + 1]) * right);
        }
        return;
    }
    for (LONG i = 0; i < frames; ++i, s += channels)
        for (int c = 0; c < channels; ++c) s[c] = T(double(s[c]) * gains[c]);
}

}  // namespace

HRESULT KwAudio_SetGain(void* samples, const WAVEFORMATEX* format, LONG frames, const double* gains) {
    const KWSAMPLETYPE type = KwAudio_GetSampleType(format);
    const int channels = format->nChannels;
    if (type != KWST_FLOAT32 && type != KWST_FLOAT64) return E_FAIL;
    if (channels <= 0 || frames <= 0) return S_OK;
    // Unity on every channel changes no sample: the master at 0 dB costs nothing.
    bool unity = true;
    for (int c = 0; c < channels && unity; ++c) unity = gains[c] == 1.0;
    if (unity) return S_OK;
    if (type == KWST_FLOAT32)
        ScaleChannels(static_cast<float*>(samples), channels, frames, gains);
    else
        ScaleChannels(static_cast<double*>(samples), channels, frames, gains);
    return S_OK;
}

LONG KwMixer_SpeakerPairIndex(DWORD mask) {
    for (LONG k = 0; k < 7; ++k)
        if (KWMIXER_PAIR_MASKS[k] & mask) return k;
    return 7;
}

LONGLONG KwLoop_TimeToSamples(LONGLONG time, DWORD rate) {
    // Kept whole: positions past 2^32 frames (a day at 48 kHz) must not wrap.
    return LONGLONG(std::trunc(double(time) * 1e-7 * double(rate) + 0.5));
}

LONGLONG KwLoop_SamplesToTime(LONGLONG samples, DWORD rate) {
    if (!rate) return 0;
    return LONGLONG(std::trunc(double(samples) / double(rate) * 1e7 + 0.5));
}

void KwLoop_Apply(_tag_looppoint& target, const _tag_looppoint& from, DWORD rate, bool keepEnabled) {
    if (from.timeStart != KWLOOP_KEEP) target.timeStart = from.timeStart;
    target.sampleStart = KwLoop_TimeToSamples(target.timeStart, rate);
    if (from.timeLength != KWLOOP_KEEP) target.timeLength = from.timeLength;
    target.sampleLength = KwLoop_TimeToSamples(target.timeLength, rate);
    target.passLimit = from.passLimit;
    if (!(keepEnabled && from.enabled == KWLOOP_KEEP_FLAG)) target.enabled = from.enabled;
    if (!keepEnabled) target.enabled2 = from.enabled2;
    target.status = 0;
}
