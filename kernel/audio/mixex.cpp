// Extended (enveloped) mix kernels, KwAudio_MixEx that splits a block at the envelope's phase
// ends, and KwAudio_MixChannels. Integer samples are read unscaled: the envelope's levels
// carry the full-scale factor.
#include "kernel/audio/mixex.h"

#include <climits>
#include <utility>

#include "kernel/audio/channelsmap.h"
#include "kernel/audio/mix.h"
#include "kernel/audio/samplecodec.h"

namespace kwaudio {
namespace {

// The values index the layout dimension of Table. The first two fix the channel count at compile
// time, so the inner loop of MixExKernel has a constant length.
enum Layout { kOne = 0, kTwo = 1, kGeneric = 2 };

template <int S>
inline double RawValue(const uint8_t* p) {
    return double(Sample<S>::Read(p));  // integers unscaled; floats as they are
}

// g(f+1) = g(f) + s(f), s(f+1) = s(f) + c: every frame's samples use the same g(f).
template <int D, int S, int L>
void MixExKernel(void* dst, const void* src, int frames, int channels, const tKWASRCOOKED* env) {
    // KwAudio_MixEx passes an empty chunk when the envelope's phase is already used up.
    if (frames < 1) return;
    constexpr size_t wd = Sample<D>::kBytes, ws = Sample<S>::kBytes;
    const int n = L == kOne ? 1 : (L == kTwo ? 2 : channels);
    if (n < 1) return;
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    // Worked on as local copies, since the record is const here and KwAudio_MixEx moves it on.
    // Gain 1.0, step 0.5 and change -0.25 give frames the gains 1.0, 1.5, 1.75, 1.75.
    double g = env->gain, step = env->gainStep;
    const double change = env->stepChange;
    for (int f = 0; f < frames; ++f) {
        for (int k = 0; k < n; ++k, d += wd, s += ws) Sample<D>::Write(d, Sample<D>::Read(d) + RawValue<S>(s) * g);
        g += step;
        step += change;
    }
}

// Kernels by destination (float32, float64), layout and source type. The flat index is 24 x
// destination + 8 x layout + type: 37 is float64, two channels, source type index 5. The order
// must agree with the lookup in KwAudio_GetMixExFunction.
struct Table {
    KWAUDIOMIXEXFUNC fn[2][3][8] = {};
    template <size_t... I>
    void Fill(std::index_sequence<I...>) {
        ((fn[I / 24][(I / 8) % 3][I % 8] =
              &MixExKernel<(I / 24 == 0 ? KWST_FLOAT32 : KWST_FLOAT64), kTypes8[I % 8], int((I / 8) % 3)>),
         ...);
    }
    Table() { Fill(std::make_index_sequence<48>()); }
};

const Table& Get() {
    // Built on the first call; the language makes that initialisation happen once even when
    // threads race to it.
    static const Table table;
    return table;
}

// Plain mix at unit gain on every channel, as MixEx does without an envelope.
HRESULT MixUnit(const WAVEFORMATEX* dstFormat, void* dst, const WAVEFORMATEX* srcFormat, const void* src, int frames) {
    KWAUDIOMIXFUNC fn = KwAudio_GetMixFunction(dstFormat, srcFormat);
    if (!fn) return E_NOTIMPL;
    if (frames < 1) return S_OK;
    const int n = srcFormat->nChannels;
    // Multiplied in 64 bits because the kernels take an int count: 1,100,000,000 stereo frames are
    // 2,200,000,000 samples, over INT_MAX, and are refused.
    const int64_t count = int64_t(frames) * n;
    if (count > INT_MAX) return E_INVALIDARG;
    constexpr int kMax = 64;
    double ones[kMax];
    for (double& o : ones) o = 1.0;
    if (n <= kMax) {
        fn(dst, src, int(count), n, ones);
        return S_OK;
    }
    // Wide layouts: one channel at a time through the channel-mix kernel (same rule).
    KWAUDIOMIXCHANNELSFUNC ch = KwAudio_GetMixChannelsFunction(dstFormat, srcFormat);
    // Each pass walks all frames for one channel, adding source channel c into destination channel
    // c. Using n for both sides relies on the equal channel counts checked by KwAudio_MixEx.
    for (int c = 0; c < n; ++c) ch(dst, n, c, src, n, c, frames, 1.0);
    return S_OK;
}

}  // namespace
}  // namespace kwaudio

KWAUDIOMIXEXFUNC KwAudio_GetMixExFunction(const WAVEFORMATEX* dst, const WAVEFORMATEX* src) {
    const KWSAMPLETYPE dt = KwAudio_GetSampleType(dst);
    const int si = kwaudio::TypeIndex8(KwAudio_GetSampleType(src));
    // Only float destinations have extended kernels; a null result sends KwAudio_MixEx to the
    // unit-gain mix.
    if ((dt != KWST_FLOAT32 && dt != KWST_FLOAT64) || si < 0) return nullptr;
    const int layout = dst->nChannels == 1 ? kwaudio::kOne : (dst->nChannels == 2 ? kwaudio::kTwo : kwaudio::kGeneric);
    return kwaudio::Get().fn[dt == KWST_FLOAT32 ? 0 : 1][layout][si];
}

HRESULT KwAudio_MixEx(const WAVEFORMATEX* dstFormat, void* dst, const WAVEFORMATEX* srcFormat, const void* src,
                      int frames, tKWASRCOOKED* env) {
    // Checked first, so an empty block succeeds without either format being read.
    if (frames == 0) return S_OK;
    // A source of another channel count would be read past its frames by the kernels.
    if (dstFormat->nChannels != srcFormat->nChannels) return E_INVALIDARG;
    if (!env) return kwaudio::MixUnit(dstFormat, dst, srcFormat, src, frames);
    KWAUDIOMIXEXFUNC fn = KwAudio_GetMixExFunction(dstFormat, srcFormat);
    if (!fn) {
        const HRESULT hr = kwaudio::MixUnit(dstFormat, dst, srcFormat, src, frames);
        // The block has been mixed but the envelope was not applied or advanced; S_FALSE tells the
        // caller so, while a real failure passes through.
        return FAILED(hr) ? hr : S_FALSE;
    }
    if (frames < 0) return S_OK;
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    int64_t left = frames;
    for (;;) {
        // Stops at the end of the current phase, as one set of gain steps holds only that far.
        // With 480 frames left and 100 remaining, the first chunk is 100 and the other 380 follow
        // after the recook. A used-up phase gives an empty chunk.
        const int64_t chunk = left < env->remaining ? left : (env->remaining > 0 ? env->remaining : 0);
        fn(d, s, int(chunk), srcFormat->nChannels, env);
        env->position += chunk;
        env->remaining -= chunk;
        left -= chunk;
        // Returns before recooking, so a block ending exactly on a phase end leaves remaining at
        // 0, and the next call recooks after its empty chunk.
        if (left == 0) return S_OK;
        d += chunk * dstFormat->nBlockAlign;
        s += chunk * srcFormat->nBlockAlign;
        // Loads the phase that starts at the new position. The loop advances only if this leaves a
        // positive remaining count.
        if (env->remaining <= 0) KwAudio_ASRReCook(env, env->position);
    }
}

HRESULT KwAudio_MixChannels(const WAVEFORMATEX* dstFormat, void* dst, const WAVEFORMATEX* srcFormat, const void* src,
                            int frames, const int* map, const double* gains) {
    // With equal channel counts the map is ignored, even when one is given.
    if (!map || dstFormat->nChannels == srcFormat->nChannels) {
        if (frames == 0) return S_OK;
        return KwAudio_Mix(dstFormat, dst, srcFormat, src, frames, gains);
    }
    if (frames == 0) return S_OK;
    KWAUDIOMIXCHANNELSFUNC fn = KwAudio_GetMixChannelsFunction(dstFormat, srcFormat);
    if (!fn) return E_NOTIMPL;
    const int dn = dstFormat->nChannels, sn = srcFormat->nChannels;
    for (int i = 0; i < sn; ++i) {
        const int m = map[i];
        // A map entry outside the destination, such as -1, leaves that source channel out.
        // Channels sharing a target add up: map {0, 0} with gains {0.5, 0.5} folds stereo into one
        // channel at half level each.
        if (m >= 0 && m < dn) fn(dst, dn, m, src, sn, i, frames, gains[i]);
    }
    return S_OK;
}
