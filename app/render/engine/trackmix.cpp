// The track mix: the level (send gain, which already holds the track's volume and mute) on
// both channels, the envelopes the bus asks for, and the track's placement (pan, front/back,
// centre) through its pan law when it is off centre or the law does not give unity there.
#include "app/render/engine/trackmix.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/project/model/modeltypes.h"
#include "app/project/model/tempomap.h"
#include "app/render/engine/envelopemix.h"
#include "app/render/engine/surroundmaster.h"
#include "app/render/engine/trackrender.h"
#include "app/render/mixkernels.h"
#include "app/render/panlaw.h"
#include "kernel/audio/sampletype.h"

namespace {

// The second buffer of the two-stage drivers: one per mixing thread, made with the thread, so
// a block of any size mixes without allocating and without a stack buffer sized by the block.
constexpr int32_t kMixScratchFrames = KWTRACKMIX_OWN_SCRATCH_FRAMES;
alignas(16) thread_local float t_mixScratch[kMixScratchFrames * 2];

HRESULT EnvelopeTicksToTime(LONGLONG ticks, LONGLONG* time) {
    return TempoMap_CurrentTicksToTime(ticks, time);
}
HRESULT EnvelopeTimeToTicks(LONGLONG time, LONGLONG* ticks) {
    return TempoMap_CurrentTimeToTicks(time, ticks);
}
const MixTrackClock kProjectClock{&EnvelopeTicksToTime, &EnvelopeTimeToTicks};

// The send record a bus send or FX send of the track reads, null for none.
const tKWTRACKSEND* SendFor(const tKWTRACK* t, LONG message, LONG busIndex) {
    if (message == MIXCB_RENDERFX) return busIndex >= 0 && busIndex < KWTRACK_FXSENDS ? &t->fxSends[busIndex] : nullptr;
    return busIndex >= 0 && busIndex < KWTRACK_BUSSENDS ? &t->busSends[busIndex] : nullptr;
}

float WordAsFloat(DWORD w) {
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

// Not a number places nothing: 0, the middle of the positions and no centre share.
float Within(float v, float lo, float hi) {
    return std::isnan(v) ? 0.0f : std::clamp(v, lo, hi);
}

}  // namespace

TrackMixPan Track_GetMixPan(const tKWTRACK* t) {
    TrackMixPan p{};
    p.pan = Within(t->mixFloat2, -1.0f, 1.0f);
    p.frontBack = Within(WordAsFloat(t->mixPrefs[0]), -1.0f, 1.0f);
    p.centre = Within(WordAsFloat(t->mixPrefs[1]), 0.0f, 1.0f);
    p.flags = t->mixPrefs2[0];
    const int32_t law = static_cast<int32_t>(t->mixPrefs2[1]);
    p.law = law >= KWPANLAW_LINEAR && law <= KWPANLAW_CENTRE6DB ? law : KWPANLAW_LINEAR;
    return p;
}

const MixTrackClock* Engine_ProjectClock() {
    return &kProjectClock;
}

bool Engine_TrackMixIsStatic(const tKWTRACK* t, LONG message, LONG busIndex) {
    const EnvelopeSet* set = &t->envelopes;
    if (Envelope_Find(set, message == MIXCB_RENDERFX ? KWENV_ID_FXSEND + 1 + busIndex : KWENV_ID_BUSSEND - 1 + busIndex))
        return false;
    bool followsPan = message == MIXCB_RENDERBUS && busIndex == t->outputBus;
    if (!followsPan) {
        const tKWTRACKSEND* record = SendFor(t, message, busIndex);
        followsPan = record && (record->flags & KWTRACKSEND_FOLLOWS_VOLUME);
    }
    return !followsPan || (!Envelope_Find(set, KWENV_ID_VOLUME) && !Envelope_Find(set, KWENV_ID_PAN));
}

LONG Engine_MixTrackToBuses(MixState*, tKWTRACK* t, LONG message, LONG mixerType, DWORD channelMask, LONG busIndex,
                            const WAVEFORMATEX* format, float* out, float* secondBuffer, LONGLONG T, LONGLONG S,
                            LONG frames, float level, LONG accumulate) {
    if (frames <= 0) return 1;
    if (mixerType == MIXERTYPE_SURROUND && message == MIXCB_RENDERBUS && busIndex == 0 &&
        Surround_PairChannel(channelMask) >= 0) {
        // Each speaker pair of the surround master through the surround drivers.
        const RenderContext* c = Engine_GetRenderContext();
        return Engine_MixTrackToSurroundMaster(t, channelMask, format, out, secondBuffer, c ? c->scratchFrames : 0, T,
                                               S, frames, level, accumulate);
    }
    if (level == 0.0f || !t || !out || !format || format->nChannels != 2) return 0;
    auto* s = static_cast<TrackRenderState*>(t->renderHook.state[0]);
    if (!s || !s->buffer.IsInit()) return 0;
    const bool ownBus = message == MIXCB_RENDERBUS && busIndex == t->outputBus;
    // The master takes a track only as its own bus; a send to it plays nothing.
    if (message == MIXCB_RENDERBUS && busIndex == 0 && !ownBus) return accumulate;
    const EnvelopeSet* set = &t->envelopes;
    const Envelope* send = Envelope_Find(
        set, message == MIXCB_RENDERFX ? KWENV_ID_FXSEND + 1 + busIndex : KWENV_ID_BUSSEND - 1 + busIndex);
    bool followsPan = ownBus;
    if (!ownBus) {
        const tKWTRACKSEND* record = SendFor(t, message, busIndex);
        followsPan = record && (record->flags & KWTRACKSEND_FOLLOWS_VOLUME);
    }
    const Envelope* volume = followsPan ? Envelope_Find(set, KWENV_ID_VOLUME) : nullptr;
    const TrackMixPan placement = Track_GetMixPan(t);
    MixTrackRequest r{};
    r.format = format;
    r.gain1 = r.gain2 = level;
    // A send that does not follow the track's pan has no placement of its own; the law is the
    // track's either way. The enables travel with the request (the drivers keep every speaker).
    if (followsPan) {
        r.pan = placement.pan;
        r.frontBack = placement.frontBack;
        r.centre = placement.centre;
    }
    r.volume1 = volume ? volume : send;
    r.volume2 = volume ? send : nullptr;
    r.surround[0] = followsPan ? Envelope_Find(set, KWENV_ID_PAN) : nullptr;
    r.panLaw = placement.law;
    r.panFlags = placement.flags;
    r.mixerType = MIXERTYPE_STEREO;
    r.clock = &kProjectClock;
    const MixTrackDriver driver = MixTrack_ChooseDriver(&r, channelMask);
    // The block is mixed in pieces the second buffer holds: a render to a file asks for
    // seconds at a time, far more than the scratch made at the prepare.
    const RenderContext* c = Engine_GetRenderContext();
    const bool shared = secondBuffer && c && c->scratchFrames > 0;
    float* second = shared ? secondBuffer : t_mixScratch;
    const LONG most = shared ? c->scratchFrames : kMixScratchFrames;
    const int add = accumulate ? 1 : 0;
    LONG done = 0;
    while (done < frames) {
        const LONGLONG at = S + done;
        const TrackRenderView view = Track_ViewAt(s, at);
        r.track = &view;
        r.envelopePosition = T + done;
        r.streamPosition = at;
        r.framesLeft = std::min(frames - done, most);
        const int32_t n = driver(&r, out + size_t(done) * 2, second, add, channelMask);
        if (n <= 0) return 0;
        done += n;
    }
    return 1;
}

float TrackSendGain(const tKWTRACK* track, int busType, int, int mixerType, uint32_t channelMask, int busIndex) {
    if (!track) return 0.0f;
    const bool muted = (track->flags & KWTRACK_FLAG_MUTED) != 0;
    const float volume = track->volume;
    if (busType == KWSEND_FXBUS) {
        if (busIndex < 0 || busIndex >= KWTRACK_FXSENDS) return 0.0f;
        const tKWTRACKSEND& s = track->fxSends[busIndex];
        if (s.flags & KWTRACKSEND_FOLLOWS_VOLUME) return muted ? 0.0f : s.level * volume;
        return s.level;
    }
    if (mixerType == 2 && (channelMask & 0x3Fu) && busIndex == 0) return muted ? 0.0f : volume;
    if (busType != KWSEND_BUS || busIndex < 0) return 0.0f;
    if (busIndex == track->outputBus) {
        // The track's own bus gets its main gain once, even when a send also names it. The
        // last bus has no send entry (they are indexed by bus number), but may still be the
        // track's own bus.
        return muted ? 0.0f : volume;
    }
    if (busIndex >= KWTRACK_BUSSENDS) return 0.0f;
    if (busIndex == 0) return 0.0f;
    const tKWTRACKSEND& s = track->busSends[busIndex];
    if (s.level == 0.0f) return 0.0f;
    if (s.flags & KWTRACKSEND_FOLLOWS_VOLUME) return muted ? 0.0f : s.level * volume;
    return s.level;
}
