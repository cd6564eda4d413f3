// The static drivers of the track mix: the level (send gain, which already holds the track's
// volume and mute) on both channels, and the static pan through the law when it is off
// centre or the law does not give unity there.
#include "app/render/engine/trackmix.h"

#include <algorithm>
#include <cstring>

#include "app/project/model/modeltypes.h"
#include "app/render/engine/surroundmaster.h"
#include "app/render/engine/trackrender.h"
#include "app/render/mixkernels.h"
#include "app/render/panlaw.h"
#include "kernel/audio/sampletype.h"

namespace {

void Silence(float* out, LONG frames, int channels) {
    std::memset(out, 0, size_t(frames) * size_t(channels) * sizeof(float));
}

}  // namespace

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
    bool followsPan = ownBus;
    if (!ownBus) {
        const tKWTRACKSEND* send = nullptr;
        if (message == MIXCB_RENDERFX && busIndex >= 0 && busIndex < KWTRACK_FXSENDS) send = &t->fxSends[busIndex];
        if (message == MIXCB_RENDERBUS && busIndex >= 0 && busIndex < KWTRACK_BUSSENDS) send = &t->busSends[busIndex];
        followsPan = send && (send->flags & KWTRACKSEND_FOLLOWS_VOLUME);
    }
    const float pan = followsPan ? t->mixFloat2 : 0.0f;
    const bool useLaw = MixDsp_StaticPanUsesLaw(pan, KWTRACK_PANLAW, channelMask);
    PanGains matrix{};
    if (useLaw) {
        const PanInput in{level, level, pan, 0.0f, 0.0f, 0, 0x3Fu};
        MixDsp_GetPanGains(&in, &matrix, KWTRACK_PANLAW, channelMask);
    }
    const float gains[2] = {level, level};
    const int add = accumulate ? 1 : 0;
    LONG done = 0;
    while (done < frames) {
        const LONGLONG at = S + done;
        float* dst = out + size_t(done) * 2;
        const LONG left = frames - done;
        if (at < s->buffer.StartPosition()) {
            // Before the buffer's first frame: nothing of the track there.
            const LONG n = LONG(std::min<LONGLONG>(left, s->buffer.StartPosition() - at));
            if (!add) Silence(dst, n, 2);
            done += n;
            continue;
        }
        BYTE* src = nullptr;
        LONG avail = 0;
        if (FAILED(s->buffer.GetReadPointer(at, &src, &avail)) || avail <= 0) {
            if (!add) Silence(dst, left, 2);
            break;
        }
        const LONG n = std::min(avail, left);
        const float* in = reinterpret_cast<const float*>(src);
        if (useLaw)
            MixDsp_MixWithPanGains(dst, in, n, &matrix, add);
        else
            MixDsp_MixTwoGainsSse(dst, in, n, gains, add);
        done += n;
    }
    return 1;
}

LONG Engine_ProcessBusOutput(IKWMixerIn* bus, const WAVEFORMATEX* format, float* block, LONG frames) {
    if (!bus || !block || !format) return 0;
    if (bus->IsSilenced() == S_OK) {
        KwAudio_FillSilence(format, block, DWORD(std::max<LONG>(frames, 0)));
        return KWMIXCB_NOTHING;
    }
    if (frames <= 0) return 0;
    double g[2] = {1.0, 1.0};
    if (FAILED(bus->GetChannelGains(g, 0x3))) return KWMIXCB_INPLACE;
    if (format->nChannels == 2 && (g[0] != 1.0 || g[1] != 1.0)) {
        const float gains[2] = {float(g[0]), float(g[1])};
        MixDsp_MixTwoGainsSse(block, block, frames, gains, 0);
    }
    return KWMIXCB_INPLACE;
}

LONG Engine_ScaleFxBus(IKWMixerIn* bus, float* block, LONG frames) {
    if (!bus || !block || frames <= 0) return KWMIXCB_INPLACE;
    double g[2] = {1.0, 1.0};
    if (SUCCEEDED(bus->GetGains(g)) && (g[0] != 1.0 || g[1] != 1.0)) {
        const float gains[2] = {float(g[0]), float(g[1])};
        MixDsp_MixTwoGainsSse(block, block, frames, gains, 0);
    }
    return KWMIXCB_INPLACE;
}
