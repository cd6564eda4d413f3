// Stereo track mix drivers and the pan walker (see envelopemix.h).
#include "app/render/engine/envelopemix.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "app/render/gainramp.h"
#include "app/render/mixkernels.h"
#include "app/render/panlaw.h"

namespace {

// The driver's source frames; without data the output is silenced (unless adding) and null
// comes back with the frames that stay silent.
const float* EnvMixSource(const MixTrackRequest* r, float* out, int add, int32_t* frames) {
    const float* src = MixTrack_ReadTrackBuffer(r, frames);
    if (!src && !add && *frames > 0) std::memset(out, 0, sizeof(float) * 2 * size_t(*frames));
    return src;
}

uint32_t EnvMixRate(const MixTrackRequest* r) {
    return r->format ? r->format->nSamplesPerSec : 0;
}

void EnvMixConstant(const float* src, float* out, int32_t frames, float g1, float g2, int add) {
    const float gains[2] = {g1, g2};
    MixDsp_MixTwoGainsSse(out, src, frames, gains, add);
}

// A fixed pan with the two gains and the request's front/back position and centre amount:
// through the law unless it gives unity there. Every speaker stays enabled: neither new tracks
// nor the engine's buses are given the preferences' speaker enables yet, and a word of 0 would
// silence them on any surround pair.
void EnvMixStaticPan(const MixTrackRequest* r, float pan, const float* src, float* out, int32_t frames, float g1,
                     float g2, int add, uint32_t mask) {
    if (!MixDsp_StaticPanUsesLaw(pan, r->panLaw, mask)) {
        EnvMixConstant(src, out, frames, g1, g2, add);
        return;
    }
    const PanInput in{g1, g2, pan, r->frontBack, r->centre, 0, 0x3Fu};
    PanGains g{};
    MixDsp_GetPanGains(&in, &g, r->panLaw, mask);
    MixDsp_MixWithPanGains(out, src, frames, &g, add);
}

int32_t EnvMixWalk(const MixTrackRequest* r, const Envelope* e, const float* src, float* out, int32_t frames, float g1,
                   float g2, int add) {
    return MixTrack_WalkVolumeEnvelope(e, r->clock, EnvMixRate(r), r->envelopePosition, src, out, frames, g1, g2, add);
}

// The pan an envelope value stands for on this track.
float EnvMixPanOf(const MixTrackRequest* r, float value) {
    return std::clamp(-value + r->pan, -1.0f, 1.0f);
}

}  // namespace

int32_t MixTrack_WalkPanEnvelope(const MixTrackRequest* r, const float* src, float* out, int32_t frames, int add,
                                 uint32_t mask) {
    if (frames <= 0) return 0;
    const Envelope* e = r->surround[0];
    const int32_t count = Envelope_GetPointCount(e);
    if (count <= 0) {
        EnvMixStaticPan(r, r->pan, src, out, frames, r->gain1, r->gain2, add, mask);
        return frames;
    }
    const int64_t position = r->envelopePosition;
    int32_t index;
    int64_t start, end;
    MixTrack_FindEnvelopeSegment(e, r->clock, EnvMixRate(r), position, &index, &start, &end);
    int32_t n = static_cast<int32_t>(std::min<int64_t>(frames, end - position));
    const EnvelopePoint* p = Envelope_GetPoints(e);
    if (index < 0 || index == count - 1 || end - start > INT32_MAX) {
        // Before the first point or after the last one (or a segment too long to ramp): held.
        const float v = index < 0 ? p[0].value : p[index].value;
        EnvMixStaticPan(r, EnvMixPanOf(r, v), src, out, n, r->gain1, r->gain2, add, mask);
        return n;
    }
    const float p0 = EnvMixPanOf(r, p[index].value), p1 = EnvMixPanOf(r, p[index + 1].value);
    bool left = p0 < 0.0f || (p0 == 0.0f && p1 < 0.0f);
    if ((p0 < 0.0f && p1 > 0.0f) || (p0 > 0.0f && p1 < 0.0f)) {
        // The law bends at centre: each sub-block keeps one side of it.
        const double at = double(p0) / (double(p0) - double(p1));
        const int64_t cross = start + static_cast<int64_t>(double(end - start) * at + 0.5);
        if (position < cross)
            n = static_cast<int32_t>(std::min<int64_t>(n, cross - position));
        else
            left = p1 < 0.0f;
    }
    EnvelopeRamp direct{};
    direct.curve = p[index].curve;
    direct.startPan = p0;
    direct.endPan = p1;
    direct.position = position - start;
    direct.length = static_cast<int32_t>(end - start);
    EnvelopeRamp cross{};
    const float gains[2] = {r->gain1, r->gain2};
    MixDsp_MixPanRamp(&direct, &cross, src, out, n, gains, add, left ? 1 : 0, r->panLaw);
    return n;
}

int32_t MixTrack_TwoGains(const MixTrackRequest* r, float* out, float*, int add, uint32_t) {
    int32_t n = 0;
    const float* src = EnvMixSource(r, out, add, &n);
    if (src) EnvMixConstant(src, out, n, r->gain1, r->gain2, add);
    return n;
}

int32_t MixTrack_StaticPan(const MixTrackRequest* r, float* out, float*, int add, uint32_t mask) {
    int32_t n = 0;
    const float* src = EnvMixSource(r, out, add, &n);
    if (src) EnvMixStaticPan(r, r->pan, src, out, n, r->gain1, r->gain2, add, mask);
    return n;
}

int32_t MixTrack_VolumeBlock(const MixTrackRequest* r, float* out, float*, int add, uint32_t) {
    int32_t n = 0;
    const float* src = EnvMixSource(r, out, add, &n);
    if (!src) return n;
    return EnvMixWalk(r, r->volume1, src, out, n, r->gain1, r->gain2, add);
}

int32_t MixTrack_VolumeSecond(const MixTrackRequest* r, float* out, float* second, int add, uint32_t) {
    int32_t n = 0;
    const float* src = EnvMixSource(r, out, add, &n);
    if (!src) return n;
    n = EnvMixWalk(r, r->volume1, src, second, n, 1.0f, 1.0f, 0);
    return EnvMixWalk(r, r->volume2, second, out, n, r->gain1, r->gain2, add);
}

int32_t MixTrack_StaticPanThenVolume(const MixTrackRequest* r, float* out, float* second, int add, uint32_t mask) {
    int32_t n = 0;
    const float* src = EnvMixSource(r, out, add, &n);
    if (!src) return n;
    EnvMixStaticPan(r, r->pan, src, second, n, 1.0f, 1.0f, 0, mask);
    return EnvMixWalk(r, r->volume1, second, out, n, r->gain1, r->gain2, add);
}

int32_t MixTrack_StaticPanVolumeSecond(const MixTrackRequest* r, float* out, float* second, int add, uint32_t mask) {
    int32_t n = 0;
    const float* src = EnvMixSource(r, out, add, &n);
    if (!src) return n;
    EnvMixStaticPan(r, r->pan, src, second, n, 1.0f, 1.0f, 0, mask);
    n = EnvMixWalk(r, r->volume1, second, second, n, 1.0f, 1.0f, 0);
    return EnvMixWalk(r, r->volume2, second, out, n, r->gain1, r->gain2, add);
}

int32_t MixTrack_PanBlock(const MixTrackRequest* r, float* out, float*, int add, uint32_t mask) {
    int32_t n = 0;
    const float* src = EnvMixSource(r, out, add, &n);
    if (!src) return n;
    return MixTrack_WalkPanEnvelope(r, src, out, n, add, mask);
}

int32_t MixTrack_VolumePan(const MixTrackRequest* r, float* out, float* second, int add, uint32_t mask) {
    int32_t n = 0;
    const float* src = EnvMixSource(r, out, add, &n);
    if (!src) return n;
    n = EnvMixWalk(r, r->volume1, src, second, n, 1.0f, 1.0f, 0);
    return MixTrack_WalkPanEnvelope(r, second, out, n, add, mask);
}

int32_t MixTrack_VolumeSecondPan(const MixTrackRequest* r, float* out, float* second, int add, uint32_t mask) {
    int32_t n = 0;
    const float* src = EnvMixSource(r, out, add, &n);
    if (!src) return n;
    n = EnvMixWalk(r, r->volume1, src, second, n, 1.0f, 1.0f, 0);
    n = EnvMixWalk(r, r->volume2, second, second, n, 1.0f, 1.0f, 0);
    return MixTrack_WalkPanEnvelope(r, second, out, n, add, mask);
}

MixTrackDriver MixTrack_ChooseDriver(const MixTrackRequest* r, uint32_t mask) {
    const bool pan = r->surround[0] != nullptr;
    const bool first = r->volume1 != nullptr, second = r->volume2 != nullptr;
    if (pan) {
        if (first) return second ? &MixTrack_VolumeSecondPan : &MixTrack_VolumePan;
        return &MixTrack_PanBlock;
    }
    // A centred track whose law gives unity there needs no pan stage; any other static pan
    // goes through the law, so that centre and just off it never differ by its attenuation.
    const bool staticPan = MixDsp_StaticPanUsesLaw(r->pan, r->panLaw, mask);
    if (first) {
        if (staticPan) return second ? &MixTrack_StaticPanVolumeSecond : &MixTrack_StaticPanThenVolume;
        return second ? &MixTrack_VolumeSecond : &MixTrack_VolumeBlock;
    }
    return staticPan ? &MixTrack_StaticPan : &MixTrack_TwoGains;
}
