// Bus output processing: the bus's envelopes walked through the track mix drivers, the block
// being its own source; its static gains per channel otherwise.
#include "app/render/engine/busoutput.h"

#include <algorithm>
#include <cstring>

#include "app/project/model/project.h"
#include "app/render/engine/envelopemix.h"
#include "app/render/engine/surroundmaster.h"
#include "app/render/engine/trackmix.h"
#include "app/render/engine/trackrender.h"
#include "app/render/mixkernels.h"
#include "app/render/surroundmix.h"
#include "app/render/panlaw.h"
#include "app/trackview/envelopes/envelope.h"
#include "kernel/engine/bus.h"
#include "kernel/audio/sampletype.h"
#include "kernel/foundation/installcheck.h"

namespace {

KWBUSENVELOPESOURCE g_busEnvelopes = nullptr;

// Channels of a wide block: front pair, centre and LFE, rear pair; channel k's gain is the
// bus's gain of mask 1 << k.
constexpr int kGainChannels = 6;

// The pan state a bus keeps: position, centre amount, flags and law (its 7 pan values).
struct BusPanState {
    float pan;
    float frontBack;
    float centre;
    DWORD flags;
    int law;
};

BusPanState PanStateOf(IKWMixerIn* bus) {
    float x = 0.0f;
    LONG v[6] = {};
    bus->GetPan(&x, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    BusPanState s{};
    s.pan = std::clamp(x, -1.0f, 1.0f);
    std::memcpy(&s.frontBack, &v[0], 4);
    std::memcpy(&s.centre, &v[3], 4);
    s.flags = DWORD(v[4]);
    s.law = v[5] >= KWPANLAW_LINEAR && v[5] <= KWPANLAW_CENTRE6DB ? int(v[5]) : KWPANLAW_LINEAR;
    return s;
}

// The bus's volume and pan envelopes, found under the project's read lock, which the caller
// releases when `locked` comes back set.
const EnvelopeSet* LockedEnvelopes(RenderContext* c, IKWMixerIn* bus, LONG frames, bool* locked) {
    *locked = false;
    if (!g_busEnvelopes || !c || !c->prepared || !c->project) return nullptr;
    if (!Engine_LockProjectForBlock(c, c->project, frames)) {
        // An edit holds the project: this block plays at the bus's static levels.
        if (MixState* ms = Engine_GetMixState()) InterlockedIncrement(&ms->resyncs);
        return nullptr;
    }
    *locked = true;
    return g_busEnvelopes(c->project, bus);
}

// Walks `frames` stereo frames of `src` into `out` through the volume and pan envelopes of
// the request, in sub-blocks of at most the scratch's frames; `copyFirst` copies each
// sub-block into the scratch first, so that a block can be its own source.
void WalkBusEnvelopes(MixTrackRequest* r, const float* src, float* out, LONG frames, int add, bool copyFirst,
                      float* scratch, LONG scratchFrames, LONGLONG position, uint32_t mask) {
    const Envelope* volume = r->volume1;
    const Envelope* pan = r->surround[0];
    LONG done = 0;
    while (done < frames) {
        const LONG n = std::min(frames - done, scratchFrames);
        const float* from = src + size_t(done) * 2;
        if (copyFirst && pan && !volume) {
            std::memcpy(scratch, from, sizeof(float) * 2 * size_t(n));
            from = scratch;
        }
        r->track = nullptr;
        r->callerBuffer = from;
        r->callerFrames = n;
        r->framesLeft = n;
        r->envelopePosition = position + done;
        r->streamPosition = position + done;
        float* to = out + size_t(done) * 2;
        int32_t handled;
        if (pan)
            handled = volume ? MixTrack_VolumePan(r, to, scratch, add, mask) : MixTrack_PanBlock(r, to, scratch, add, mask);
        else
            handled = MixTrack_VolumeBlock(r, to, scratch, add, mask);
        // A driver that handles nothing would stall the block: the rest keeps its frames.
        if (handled <= 0) break;
        done += handled;
    }
}

MixTrackRequest RequestFor(const WAVEFORMATEX* format, const double* gains, const BusPanState& pan,
                           const Envelope* volume, const Envelope* panEnvelope) {
    MixTrackRequest r{};
    r.format = format;
    r.gain1 = float(gains[0]);
    r.gain2 = float(gains[1]);
    r.pan = pan.pan;
    r.frontBack = pan.frontBack;
    r.centre = pan.centre;
    r.panFlags = pan.flags;
    r.panLaw = pan.law;
    r.mixerType = MIXERTYPE_STEREO;
    r.volume1 = volume;
    r.surround[0] = panEnvelope;
    r.clock = Engine_ProjectClock();
    return r;
}

// Each channel of a block by its own channel gain.
void ApplyChannelGains(IKWMixerIn* bus, const WAVEFORMATEX* format, float* block, LONG frames, DWORD pairMask) {
    const int channels = format->nChannels;
    if (channels == 2) {
        double g[2] = {1.0, 1.0};
        if (bus->GetChannelGains(g, pairMask) != S_OK || (g[0] == 1.0 && g[1] == 1.0)) return;
        const float gains[2] = {float(g[0]), float(g[1])};
        MixDsp_MixTwoGainsSse(block, block, frames, gains, 0);
        return;
    }
    for (int k = 0; k < channels && k < kGainChannels; ++k) {
        double g = 1.0;
        if (bus->GetChannelGains(&g, 1u << k) != S_OK || g == 1.0) continue;
        const float gain = float(g);
        for (LONG f = 0; f < frames; ++f) block[size_t(f) * channels + k] *= gain;
    }
}

// The stereo pair a two-channel block of the bus carries: the block's pair, else the front.
DWORD PairMaskOf(LONG extra) {
    const DWORD mask = DWORD(extra) & 0x3Fu;
    return mask == 0x3 || mask == 0xC || mask == 0x30 ? mask : 0x3u;
}

// One speaker pair of a surround master mixed from `src` into `out` along the request's volume
// envelope, in sub-blocks until the block is done.
void MixSurroundPairVolume(MixTrackRequest* r, const float* src, float* out, LONG frames, LONGLONG position,
                           uint32_t mask, float* second, LONG secondFrames) {
    LONG done = 0;
    while (done < frames) {
        const LONG n = std::min(frames - done, secondFrames);
        r->track = nullptr;
        r->callerBuffer = src + size_t(done) * 2;
        r->callerFrames = n;
        r->framesLeft = n;
        r->envelopePosition = position + done;
        r->streamPosition = position + done;
        const int32_t handled = SurroundMix_VolumeBlock(r, out + size_t(done) * 2, second, 1, mask);
        // A driver that handles nothing would stall the block: the rest is left as it is.
        if (handled <= 0) break;
        done += handled;
    }
}

}  // namespace

void Engine_InstallBusEnvelopeSource(KWBUSENVELOPESOURCE source) {
    g_busEnvelopes = source;
}
KW_INSTALL_SLOTS("engine's bus envelopes", g_busEnvelopes);

LONG Engine_ProcessBusOutput(_tmixercb* record, float* block, LONG frames, LONGLONG position) {
    if (!record || !record->bus || !block) return 0;
    IKWMixerIn* bus = record->bus;
    const WAVEFORMATEX* format = &record->format;
    RenderContext* c = Engine_GetRenderContext();
    if (bus->IsSilenced() == S_OK) {
        KwAudio_FillSilence(format, block, DWORD(std::max<LONG>(frames, 0)));
        return KWMIXCB_NOTHING;
    }
    if (frames <= 0) return 0;
    const DWORD pairMask = PairMaskOf(record->extra);
    const LONG kind = bus->GetKind();
    const bool enveloped = kind == BUSTYPE_MASTER || kind == BUSTYPE_SUB || kind == BUSTYPE_FX;
    if (format->nChannels == 2 && c && c->secondScratch && enveloped) {
        bool locked = false;
        const EnvelopeSet* set = LockedEnvelopes(c, bus, frames, &locked);
        const Envelope* volume = set ? Envelope_Find(set, KWENV_ID_VOLUME) : nullptr;
        const Envelope* pan = set ? Envelope_Find(set, KWENV_ID_PAN) : nullptr;
        if (volume || pan) {
            double g[2] = {1.0, 1.0};
            bus->GetChannelGains(g, pairMask);
            MixTrackRequest r = RequestFor(format, g, PanStateOf(bus), volume, pan);
            WalkBusEnvelopes(&r, block, block, frames, 0, true, c->secondScratch, c->scratchFrames, position,
                             pairMask);
        }
        if (locked) Project_Unlock(c->project, 0);
        if (volume || pan) return KWMIXCB_INPLACE;
    }
    ApplyChannelGains(bus, format, block, frames, pairMask);
    return KWMIXCB_INPLACE;
}

LONG Engine_ScaleFxBus(IKWMixerIn* bus, const WAVEFORMATEX* format, float* block, LONG frames) {
    if (!bus || !format || !block || frames <= 0) return KWMIXCB_INPLACE;
    double g[2] = {1.0, 1.0};
    if (FAILED(bus->GetGains(g)) || (g[0] == 1.0 && g[1] == 1.0)) return KWMIXCB_INPLACE;
    const int channels = format->nChannels;
    if (channels == 2) {
        const float gains[2] = {float(g[0]), float(g[1])};
        MixDsp_MixTwoGainsSse(block, block, frames, gains, 0);
        return KWMIXCB_INPLACE;
    }
    // Another width: the left gain on even channels, the right on odd ones.
    for (LONG f = 0; f < frames; ++f)
        for (int k = 0; k < channels; ++k) block[size_t(f) * channels + k] *= float(g[k & 1]);
    return KWMIXCB_INPLACE;
}

LONG Engine_MixMasterBus(_tmixercb* record, const WAVEFORMATEX* destFormat, float* destination,
                         const WAVEFORMATEX* srcFormat, const float* source, LONG frames) {
    if (!record || !record->bus) return frames;
    if (record->bus->IsSilenced() == S_OK) return KWMIXCB_NOTHING;
    RenderContext* c = Engine_GetRenderContext();
    // Only a speaker pair of a surround master has something left to take here: the master's
    // volume envelope, which its wide output block could not walk.
    if (record->mixerType != MIXERTYPE_SURROUND || !c || !c->secondScratch || !destFormat || !srcFormat ||
        !destination || !source || frames <= 0 || destFormat->nChannels != 2 || srcFormat->nChannels != 2)
        return frames;
    const uint32_t mask = DWORD(record->extra) & 0x3Fu;
    if (mask != KWSURROUND_FRONT && mask != KWSURROUND_CENTRE_LFE && mask != KWSURROUND_REAR) return frames;
    bool locked = false;
    const EnvelopeSet* set = LockedEnvelopes(c, record->bus, frames, &locked);
    const Envelope* volume = set ? Envelope_Find(set, KWENV_ID_VOLUME) : nullptr;
    LONG result = frames;
    if (volume) {
        // The channel gains went on with the output message: the envelope alone, at unity.
        const double unity[2] = {1.0, 1.0};
        MixTrackRequest r = RequestFor(srcFormat, unity, PanStateOf(record->bus), volume, nullptr);
        r.mixerType = MIXERTYPE_SURROUND;
        MixSurroundPairVolume(&r, source, destination, frames, record->position, mask, c->secondScratch,
                              c->scratchFrames);
        result = KWMIXCB_INPLACE;
    }
    if (locked) Project_Unlock(c->project, 0);
    return result;
}
