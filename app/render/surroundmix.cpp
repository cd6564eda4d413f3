// Surround master drivers, the volume envelope walker and the surround pan walker (see
// surroundmix.h). Two-stage drivers run their unity-gain steps into the second buffer and
// the last step into the output; each later step handles at most what the earlier one did.
#include "app/render/surroundmix.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "app/render/gainramp.h"
#include "app/render/mixkernels.h"

namespace {

// When adding, a silent source contributes nothing, so the output is left as it stands; only a
// replacing mix has to clear its frames, two floats each.
void Silence(float* out, int32_t frames, int add) {
    if (!add && frames > 0) std::memset(out, 0, sizeof(float) * 2 * size_t(frames));
}

// The driver's source: null (after silencing the output unless adding) when there is no data.
const float* Source(const MixTrackRequest* r, float* out, int add, int32_t* frames) {
    // The frame count is set even when the pointer is null. Drivers return that count, so the
    // caller's position moves past the silent stretch.
    const float* src = MixTrack_ReadTrackBuffer(r, frames);
    if (!src) Silence(out, *frames, add);
    return src;
}

// The surround master's output pairs: front, rear or centre/LFE; anything else is no pair
// (a mask of 0 means no pair here, not the stereo pair of stereo buses).
bool HasSurroundPair(uint32_t mask) {
    const MixDspPanPair pair = MixDsp_PanPairFromMask(mask);
    return pair == MIXDSP_PAIR_FRONT || pair == MIXDSP_PAIR_REAR || pair == MIXDSP_PAIR_CENTRELFE;
}

// Without a format the rate is 0, and MixTrack_TimeToFrames then puts each envelope point at frame
// 0.
uint32_t Rate(const MixTrackRequest* r) {
    return r->format ? r->format->nSamplesPerSec : 0;
}

void MixConstant(const float* src, float* out, int32_t frames, float g1, float g2, int add) {
    const float gains[2] = {g1, g2};
    MixDsp_MixTwoGainsSse(out, src, frames, gains, add);
}

int32_t StaticPanInto(const MixTrackRequest* r, const float* src, float* out, int32_t frames, float g1, float g2,
                      int add, uint32_t mask) {
    // No pair means nothing is written, not even silence when replacing, yet the frames still
    // count as handled.
    if (!HasSurroundPair(mask)) return frames;
    const PanInput in{g1, g2, r->pan, r->frontBack, r->centre, 0, r->panFlags};
    PanGains g{};
    MixDsp_GetPanGains(&in, &g, r->panLaw, mask);
    MixDsp_MixWithPanGains(out, src, frames, &g, add);
    return frames;
}

int32_t Walk(const MixTrackRequest* r, const Envelope* e, const float* src, float* out, int32_t frames, float g1,
             float g2, int add) {
    // Each stage of a driver starts at the same envelopePosition, because each one processes the
    // same frames from the start of the sub-block.
    return MixTrack_WalkVolumeEnvelope(e, r->clock, Rate(r), r->envelopePosition, src, out, frames, g1, g2, add);
}

}  // namespace

// Splits a request at the edges of the track buffer, so one call is either all data or all
// silence. With firstFrame 1000 and 500 frames, a request at 900 for 256 frames yields null and
// 100 frames; the next, at 1000 with 156 left, yields data for 156. From 1500 on, it is null for
// whatever is left.
const float* MixTrack_ReadTrackBuffer(const MixTrackRequest* r, int32_t* frames) {
    *frames = 0;
    if (r->framesLeft <= 0) return nullptr;
    // A negative callerFrames counts as 0, and the driver then reports 0 frames handled.
    if (!r->track) {
        *frames = std::min(r->framesLeft, std::max(r->callerFrames, 0));
        return *frames > 0 ? r->callerBuffer : nullptr;
    }
    const TrackRenderView* t = r->track;
    const int64_t pos = r->streamPosition, end = t->firstFrame + t->frames;
    if (pos < t->firstFrame) {
        *frames = static_cast<int32_t>(std::min<int64_t>(r->framesLeft, t->firstFrame - pos));
        return nullptr;
    }
    if (pos >= end || !t->data) {
        *frames = r->framesLeft;
        return nullptr;
    }
    *frames = static_cast<int32_t>(std::min<int64_t>(r->framesLeft, end - pos));
    // Two floats per frame: position 1100 in a buffer starting at 1000 is float 200.
    return t->data + size_t(pos - t->firstFrame) * 2;
}

int64_t MixTrack_TimeToFrames(const MixTrackClock* clock, int64_t ticks, uint32_t rate) {
    LONGLONG time = ticks;
    // Without a conversion the ticks are taken as 100-ns units directly: 10000000 at 48000 Hz
    // gives frame 48000.
    if (clock && clock->ticksToTime) clock->ticksToTime(ticks, &time);
    return static_cast<int64_t>(static_cast<double>(time) * 1e-7 * rate + 0.5);
}

// A linear scan that relies on the points being in time order. The open sides keep INT64_MIN and
// INT64_MAX, so callers must look at the index before subtracting start from end. The returned end
// is past the position, which lets a walker advance by at least one frame.
void MixTrack_FindEnvelopeSegment(const Envelope* e, const MixTrackClock* clock, uint32_t rate, int64_t position,
                                  int32_t* index, int64_t* segmentStart, int64_t* segmentEnd) {
    *index = -1;
    *segmentStart = INT64_MIN;
    *segmentEnd = INT64_MAX;
    const int32_t count = Envelope_GetPointCount(e);
    if (count <= 0) return;
    const EnvelopePoint* p = Envelope_GetPoints(e);
    int64_t at = MixTrack_TimeToFrames(clock, p[0].time, rate);
    if (position < at) {
        *segmentEnd = at;
        return;
    }
    for (int32_t i = 0; i + 1 < count; ++i) {
        const int64_t next = MixTrack_TimeToFrames(clock, p[i + 1].time, rate);
        // The strict comparison skips empty segments, so the last of several points on one frame
        // wins. With points at frames 0, 4800, 4800 and 9600, position 4800 gives index 2.
        if (position < next) {
            *index = i;
            *segmentStart = at;
            *segmentEnd = next;
            return;
        }
        at = next;
    }
    *index = count - 1;
    *segmentStart = at;
}

int32_t MixTrack_WalkVolumeEnvelope(const Envelope* e, const MixTrackClock* clock, uint32_t rate, int64_t position,
                                    const float* src, float* out, int32_t frames, float gain1, float gain2, int add) {
    if (frames <= 0) return 0;
    int32_t index;
    int64_t start, end;
    MixTrack_FindEnvelopeSegment(e, clock, rate, position, &index, &start, &end);
    // Stops at the next point so that a single curve covers the whole sub-block; the caller comes
    // back for the remaining frames.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(frames, end - position));
    const int32_t count = Envelope_GetPointCount(e);
    // An envelope without points acts as unity, leaving just the static gains.
    if (count <= 0) {
        MixConstant(src, out, n, gain1, gain2, add);
        return n;
    }
    const EnvelopePoint* p = Envelope_GetPoints(e);
    // The index tests must come before the subtraction: before the first point start is INT64_MIN,
    // and end - start would overflow. The length limit is there because the ramp stores its length
    // in 32 bits.
    if (index < 0 || index == count - 1 || end - start > INT32_MAX) {
        // Before the first point, after the last one (or a segment too long to ramp): held.
        const float v = index < 0            ? p[0].value
                        : index == count - 1 ? p[index].value
                                             : Envelope_ValueAt(e, p[index].time, -1);
        MixConstant(src, out, n, v * gain1, v * gain2, add);
        return n;
    }
    const float larger = std::max(gain1, gain2), smaller = std::min(gain1, gain2);
    // Two zero gains give ratio 0 instead of a division by zero. For gains 0.5 and 1.0 the ramp
    // runs on the right channel and the left follows at 0.5.
    const double ratio = larger > 0.0f ? double(smaller) / double(larger) : 0.0;
    EnvelopeRamp ramp{};
    ramp.curve = p[index].curve;
    ramp.startValue = p[index].value * larger;
    ramp.endValue = p[index + 1].value * larger;
    // The offset counts from the segment's start, not the sub-block's, so a curve split over
    // several calls continues where it stopped. In a segment from 4800 to 9600, position 6000
    // gives offset 1200 of 4800.
    ramp.position = position - start;
    ramp.length = static_cast<int32_t>(end - start);
    if (gain1 > gain2)
        MixDsp_MixRampLeftRatioRight(&ramp, src, out, n, ratio, add);
    else
        MixDsp_MixRampRightRatioLeft(&ramp, src, out, n, ratio, add);
    return n;
}

int32_t SurroundMix_PanEnvelopes(const MixTrackRequest* r, const float* src, float* out, int32_t frames, int add,
                                 uint32_t channelMask) {
    if (!HasSurroundPair(channelMask) || frames <= 0) return frames;
    const MixDspPanPair pair = MixDsp_PanPairFromMask(channelMask);
    const Envelope* pan = r->surround[0];
    const Envelope* frontRear = r->surround[1];
    const Envelope* volume = r->surround[2];
    // On the centre/LFE pair a nonzero pan law ignores the pan envelope, and only law 1 keeps
    // front/rear. A dropped envelope neither moves the position nor shortens the sub-block; the
    // static value applies instead.
    if (pair == MIXDSP_PAIR_CENTRELFE && r->panLaw != 0) {
        pan = nullptr;
        if (r->panLaw != 1) frontRear = nullptr;
    }
    const uint32_t rate = Rate(r);
    const int64_t a = r->envelopePosition;
    int64_t length = frames;
    for (const Envelope* e : {pan, frontRear, volume}) {
        if (!e) continue;
        int32_t index;
        int64_t start, end;
        MixTrack_FindEnvelopeSegment(e, r->clock, rate, a, &index, &start, &end);
        // The nearest segment end of the envelopes wins, so no point falls inside the fitted
        // stretch. With 512 frames asked, a pan point 300 frames ahead and a front/rear point 200
        // ahead, the length is 200.
        length = std::min(length, end - a);
    }
    // The middle is cut to a whole frame: length 5 samples offsets 0, 2 and 5. The last offset is
    // the first frame of the next sub-block.
    const double t[3] = {0.0, static_cast<double>(static_cast<int64_t>(0.5 * double(length))), double(length)};
    PanGains g[3] = {};
    for (int i = 0; i < 3; ++i) {
        const int64_t at = a + static_cast<int64_t>(t[i]);
        // The inverse of MixTrack_TimeToFrames: frame 24000 at 48000 Hz is 5000000. A rate of 0
        // would divide by zero, so time 0 stands in.
        const LONGLONG time = rate ? static_cast<LONGLONG>(double(at) / rate * 1e7 + 0.5) : 0;
        LONGLONG ticks = time;
        if (r->clock && r->clock->timeToTicks) r->clock->timeToTicks(time, &ticks);
        // A missing pan or front/rear envelope leaves the static position in place.
        float x = r->pan, y = r->frontBack;
        Envelope_EvalPanAndVolume(pan, frontRear, volume, pan ? &x : nullptr, frontRear ? &y : nullptr, nullptr,
                                  ticks);
        const PanInput in{r->gain1, r->gain2, x, y, r->centre, 0, r->panFlags};
        MixDsp_GetPanGains(&in, &g[i], r->panLaw, channelMask);
    }
    PolyGainSet set{};
    PolyGain_BuildSet(t, g, &set);
    PolyGain_Apply(&set, src, out, static_cast<int>(length), add);
    // May be less than the frames asked for; the caller has to continue from here.
    return static_cast<int32_t>(length);
}

// Single-stage drivers leave the second buffer unnamed and untouched; they take it to share one
// signature with the two-stage ones.
int32_t SurroundMix_Static(const MixTrackRequest* r, float* out, float*, int add, uint32_t mask) {
    int32_t n = 0;
    const float* src = Source(r, out, add, &n);
    if (!src) return n;
    return StaticPanInto(r, src, out, n, r->gain1, r->gain2, add, mask);
}

int32_t SurroundMix_TwoGains(const MixTrackRequest* r, float* out, float*, int add, uint32_t) {
    int32_t n = 0;
    const float* src = Source(r, out, add, &n);
    if (src) MixConstant(src, out, n, r->gain1, r->gain2, add);
    return n;
}

int32_t SurroundMix_PanBlock(const MixTrackRequest* r, float* out, float*, int add, uint32_t mask) {
    int32_t n = 0;
    const float* src = Source(r, out, add, &n);
    return src ? SurroundMix_PanEnvelopes(r, src, out, n, add, mask) : n;
}

int32_t SurroundMix_VolumeBlock(const MixTrackRequest* r, float* out, float*, int add, uint32_t) {
    int32_t n = 0;
    const float* src = Source(r, out, add, &n);
    return src ? Walk(r, r->volume1, src, out, n, r->gain1, r->gain2, add) : n;
}

int32_t SurroundMix_PanThenVolume(const MixTrackRequest* r, float* out, float* second, int add, uint32_t mask) {
    int32_t n = 0;
    const float* src = Source(r, out, add, &n);
    if (!src) return n;
    // Needed before the pan step: without a pair StaticPanInto writes nothing, and the walk would
    // mix stale contents of the second buffer into the output.
    if (!HasSurroundPair(mask)) return n;
    // Unity gains and a plain overwrite here; the request's gains and the add flag belong to the
    // last step alone, or they would take effect twice.
    StaticPanInto(r, src, second, n, 1.0f, 1.0f, 0, mask);
    return Walk(r, r->volume1, second, out, n, r->gain1, r->gain2, add);
}

int32_t SurroundMix_PanVolumeSecond(const MixTrackRequest* r, float* out, float* second, int add, uint32_t mask) {
    int32_t n = 0;
    const float* src = Source(r, out, add, &n);
    if (!src) return n;
    if (!HasSurroundPair(mask)) return n;
    StaticPanInto(r, src, second, n, 1.0f, 1.0f, 0, mask);
    // Walks in place and may shorten n. If volume1 has a point 300 frames ahead and volume2 one
    // 200 ahead, 512 frames become 300 here and 200 in the return value. The panned frames beyond
    // that are dropped and rendered again by the next call.
    n = Walk(r, r->volume1, second, second, n, 1.0f, 1.0f, 0);
    return Walk(r, r->volume2, second, out, n, r->gain1, r->gain2, add);
}

int32_t SurroundMix_VolumeSecond(const MixTrackRequest* r, float* out, float* second, int add, uint32_t) {
    int32_t n = 0;
    const float* src = Source(r, out, add, &n);
    if (!src) return n;
    // The new n must replace the old one: the second buffer holds nothing valid past the frames
    // this walk wrote.
    n = Walk(r, r->volume1, src, second, n, 1.0f, 1.0f, 0);
    return Walk(r, r->volume2, second, out, n, r->gain1, r->gain2, add);
}

int32_t SurroundMix_VolumeSecondPan(const MixTrackRequest* r, float* out, float* second, int add, uint32_t mask) {
    int32_t n = 0;
    const float* src = Source(r, out, add, &n);
    if (!src) return n;
    n = Walk(r, r->volume1, src, second, n, 1.0f, 1.0f, 0);
    n = Walk(r, r->volume2, second, second, n, 1.0f, 1.0f, 0);
    // The request's gains enter here through the pan gains, which is why both volume walks run at
    // unity. The pan walker may cut the length once more, so its result is the one to return.
    return SurroundMix_PanEnvelopes(r, second, out, n, add, mask);
}

int32_t SurroundMix_VolumePan(const MixTrackRequest* r, float* out, float* second, int add, uint32_t mask) {
    int32_t n = 0;
    const float* src = Source(r, out, add, &n);
    if (!src) return n;
    n = Walk(r, r->volume1, src, second, n, 1.0f, 1.0f, 0);
    // Without a surround pair this returns the n left by the volume walk, and the output stays
    // unwritten.
    return SurroundMix_PanEnvelopes(r, second, out, n, add, mask);
}
