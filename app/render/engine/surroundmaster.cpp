// The surround master (surroundmaster.h). A track is placed by its pan, front/back position,
// centre amount and pan law (Track_GetMixPan); every speaker stays enabled, because new tracks
// are not given the preferences' speaker enables yet and a word of 0 would silence them all.
#include "app/render/engine/surroundmaster.h"

#include <algorithm>
#include <cstring>

#include "app/project/model/modeltypes.h"
#include "app/project/model/tempomap.h"
#include "app/render/engine/trackmix.h"
#include "app/render/engine/trackrender.h"
#include "app/render/surroundmix.h"
#include "kernel/audio/iir.h"

namespace {

constexpr uint32_t kAllSpeakers = 0x3F;

// The project's filter cache: the LFE's filter with its state and what it was designed for.
struct LfeCache {
    tKWIIR_FILTER filters[2];
    LONG cutoff;
    LONG kind;
    DWORD rate;
    DWORD designed;
};
static_assert(sizeof(LfeCache) <= sizeof(tKWPROJECT::lfeFilterCache), "the LFE filter fits the project's cache");

using Driver = int32_t (*)(const MixTrackRequest*, float*, float*, int, uint32_t);

const MixTrackClock kClock = {TempoMap_CurrentTicksToTime, TempoMap_CurrentTimeToTicks};

// The driver for the track's envelopes and static placement (the track mixer's table, on the
// surround master's drivers).
Driver ChooseDriver(const MixTrackRequest& r, DWORD mask) {
    const bool pan = r.surround[0] || r.surround[1];
    const bool first = r.volume1 != nullptr;
    const bool second = r.volume2 != nullptr;
    const bool complex =
        r.pan != 0.0f || r.frontBack != 0.0f || r.panLaw == 3 || r.panLaw == 4 || (mask & 0xC) || (r.panFlags & 8);
    if (pan) {
        if (!first) return SurroundMix_PanBlock;
        return second ? SurroundMix_VolumeSecondPan : SurroundMix_VolumePan;
    }
    if (first) {
        if (second) return complex ? SurroundMix_PanVolumeSecond : SurroundMix_VolumeSecond;
        return complex ? SurroundMix_PanThenVolume : SurroundMix_VolumeBlock;
    }
    return complex ? SurroundMix_Static : SurroundMix_TwoGains;
}

}  // namespace

int Surround_PairChannel(DWORD mask) {
    if ((mask & KWSURROUND_FRONT) == KWSURROUND_FRONT) return 0;
    if ((mask & KWSURROUND_REAR) == KWSURROUND_REAR) return 4;
    if ((mask & KWSURROUND_CENTRE_LFE) == KWSURROUND_CENTRE_LFE) return 2;
    return -1;
}

LONG Surround_MasterSlot(DWORD mask) {
    if (mask & KWSURROUND_FRONT) return 0;
    if (mask & KWSURROUND_REAR) return 1;
    return 2;
}

LONG Engine_MixTrackToSurroundMaster(tKWTRACK* t, DWORD mask, const WAVEFORMATEX* format, float* out, float* second,
                                     LONG secondFrames, LONGLONG T, LONGLONG S, LONG frames, float level,
                                     LONG accumulate) {
    if (frames <= 0) return 1;
    if (level == 0.0f || !t || !out || !format || format->nChannels != 2 || !second || secondFrames <= 0) return 0;
    auto* s = static_cast<TrackRenderState*>(t->renderHook.state[0]);
    if (!s || !s->buffer.IsInit()) return 0;
    MixTrackRequest r{};
    r.format = format;
    r.gain1 = r.gain2 = level;
    const TrackMixPan placement = Track_GetMixPan(t);
    r.pan = placement.pan;
    r.frontBack = placement.frontBack;
    r.centre = placement.centre;
    r.panLaw = placement.law;
    r.mixerType = 2;
    r.panFlags = kAllSpeakers;
    r.clock = &kClock;
    Envelope* volume = Envelope_Find(&t->envelopes, 0);
    Envelope* send = Envelope_Find(&t->envelopes, 3);
    r.volume1 = volume ? volume : send;
    r.volume2 = volume ? send : nullptr;
    r.surround[0] = Envelope_Find(&t->envelopes, 1);
    r.surround[1] = Envelope_Find(&t->envelopes, 2);
    r.surround[2] = Envelope_Find(&t->envelopes, 30);
    const Driver driver = ChooseDriver(r, mask);
    LONG done = 0;
    while (done < frames) {
        const LONGLONG at = S + done;
        const TrackRenderView view = Track_ViewAt(s, at);
        r.track = &view;
        r.envelopePosition = T + done;
        r.streamPosition = at;
        r.framesLeft = std::min(frames - done, secondFrames);
        const int32_t n = driver(&r, out + size_t(done) * 2, second, accumulate ? 1 : 0, mask);
        if (n <= 0) return 0;
        done += n;
    }
    return 1;
}

void Surround_PlacePair(float* block, int channels, int first, const float* pair, LONG frames) {
    if (first < 0 || first + 2 > channels) return;
    for (LONG f = 0; f < frames; ++f) {
        block[size_t(f) * channels + first] = pair[size_t(f) * 2];
        block[size_t(f) * channels + first + 1] = pair[size_t(f) * 2 + 1];
    }
}

LONG Surround_LowPassLfe(tKWPROJECT* p, const WAVEFORMATEX* format, float* block, LONG frames, DWORD mask) {
    if (!p || !p->lfeLowPass || !(mask & KWSURROUND_LFE_BIT) || !format || !block || frames <= 0) return 0;
    const int channels = format->nChannels;
    const DWORD rate = format->nSamplesPerSec;
    if (channels < 4 || !rate || p->lfeCutoffHz <= 0) return 0;
    // The cache is bytes in the project record: copied out and back, never read in place.
    LfeCache cache;
    std::memcpy(&cache, p->lfeFilterCache, sizeof cache);
    if (!cache.designed || cache.cutoff != p->lfeCutoffHz || cache.kind != p->lfeQuality || cache.rate != rate) {
        const double cutoff = double(p->lfeCutoffHz) / double(rate);
        const LONG kind = p->lfeQuality;
        int order = kind == 0 ? 3 : kind == 1 ? 5 : (cutoff < 0.002 ? 5 : 7);
        if (kind != 0 && cutoff < 0.001) order = 3;
        tKWIIR_DESIGN d{KWIIR_LOWPASS, KWIIR_BUTTERWORTH, order, cutoff, 0.1, 1.0};
        LfeCache fresh{};
        if (KwIIR_Design(&d, &fresh.filters[0]) != 0) return 0;
        fresh.filters[1] = fresh.filters[0];
        fresh.cutoff = p->lfeCutoffHz;
        fresh.kind = kind;
        fresh.rate = rate;
        fresh.designed = 1;
        cache = fresh;
    }
    // Only the LFE (the second channel of the centre/LFE pair): the centre keeps its highs.
    KwIIR_ProcessFloatEx(block + 2, block + 2, frames, channels, 0x2u, cache.filters);
    std::memcpy(p->lfeFilterCache, &cache, sizeof cache);
    return 1;
}
