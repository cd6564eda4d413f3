// Channel-copy and channel-mix kernels (64 pairs each), the channel-map copy and the frame
// reversal. Strided channels that overlap are walked in an order that reads each source
// sample before it is overwritten (same-type in-place widening is left alone, as callers
// expect).
#include "kernel/audio/channelsmap.h"

#include <algorithm>
#include <utility>

#include "kernel/audio/convert.h"
#include "kernel/audio/convert_rule.h"
#include "kernel/audio/mix_rule.h"

namespace kwaudio {
namespace {

// These kernels convert or mix one channel of an interleaved block into one channel of another,
// and two entry points route or reverse whole blocks. A lookup turns both formats into indexes of
// a table built on first use, whose entries are kernels instantiated per destination and source
// type. A kernel checks its arguments, finds the first sample of each channel and steps by whole
// frames, leaving the walking direction to RunOrdered. KwAudio_CopyChannels calls such a kernel
// once per mapped source channel, while KwAudio_Reverse relies on KwAudio_Copy and then swaps
// frames.
template <typename One>
inline void StridedRun(uint8_t* d, size_t dStride, const uint8_t* s, size_t sStride, int frames, One one) {
    RunOrdered(d, dStride, s, sStride, frames, [&](int64_t b, int64_t e, bool fwd) {
        ForRange(b, e, fwd, [&](int64_t f) { one(d + f * dStride, s + f * sStride); });
    });
}

// Each index is checked against its own side's channel count, so a count of zero rejects every
// index.
inline bool BadIndexes(int dn, int di, int sn, int si) { return di < 0 || di >= dn || si < 0 || si >= sn; }

template <int D, int S>
void CopyChannelKernel(void* dst, int dn, int di, const void* src, int sn, int si, int frames) {
    if (frames < 1 || BadIndexes(dn, di, sn, si)) return;
    constexpr size_t wd = Sample<D>::kBytes, ws = Sample<S>::kBytes;
    auto* d = static_cast<uint8_t*>(dst) + size_t(di) * wd;
    const auto* s = static_cast<const uint8_t*>(src) + size_t(si) * ws;
    if constexpr (D == S) {
        if (static_cast<const void*>(d) == static_cast<const void*>(s) && dn > sn) return;
    }
    // The stride is a whole frame: for 2-byte samples in 6 channels, channel 2 starts at byte 4
    // and recurs every 12 bytes.
    StridedRun(d, wd * dn, s, ws * sn, frames, [](uint8_t* dp, const uint8_t* sp) { UnitOne<D, S>(dp, sp); });
}

template <int D, int S>
void MixChannelKernel(void* dst, int dn, int di, const void* src, int sn, int si, int frames, double gain) {
    if (frames < 1 || BadIndexes(dn, di, sn, si)) return;
    constexpr size_t wd = Sample<D>::kBytes, ws = Sample<S>::kBytes;
    auto* d = static_cast<uint8_t*>(dst) + size_t(di) * wd;
    const auto* s = static_cast<const uint8_t*>(src) + size_t(si) * ws;
    if constexpr (D == S && D != KWST_PCM16 && D != KWST_PCM24 && D != KWST_PCM32) {
        if (static_cast<const void*>(d) == static_cast<const void*>(s)) return;
    }
    StridedRun(d, wd * dn, s, ws * sn, frames,
               [gain](uint8_t* dp, const uint8_t* sp) { MixOne<D, S>(dp, sp, gain); });
}

struct Tables {
    KWAUDIOCOPYCHANNELSFUNC copy[8][8] = {};
    KWAUDIOMIXCHANNELSFUNC mix[8][8] = {};
    template <size_t... I>
    void Fill(std::index_sequence<I...>) {
        ((copy[I / 8][I % 8] = &CopyChannelKernel<kTypes8[I / 8], kTypes8[I % 8]>), ...);
        ((mix[I / 8][I % 8] = &MixChannelKernel<kTypes8[I / 8], kTypes8[I % 8]>), ...);
    }
    Tables() { Fill(std::make_index_sequence<64>()); }
};

const Tables& Get() {
    static const Tables tables;
    return tables;
}

// Both indexes are written even on failure, when at least one is negative, so use them only after
// a true result.
bool Pair(const WAVEFORMATEX* dst, const WAVEFORMATEX* src, int& di, int& si) {
    di = TypeIndex8(KwAudio_GetSampleType(dst));
    si = TypeIndex8(KwAudio_GetSampleType(src));
    return di >= 0 && si >= 0;
}

}  // namespace
}  // namespace kwaudio

KWAUDIOCOPYCHANNELSFUNC KwAudio_GetCopyChannelsFunction(const WAVEFORMATEX* dst, const WAVEFORMATEX* src) {
    int di, si;
    return kwaudio::Pair(dst, src, di, si) ? kwaudio::Get().copy[di][si] : nullptr;
}

KWAUDIOMIXCHANNELSFUNC KwAudio_GetMixChannelsFunction(const WAVEFORMATEX* dst, const WAVEFORMATEX* src) {
    int di, si;
    return kwaudio::Pair(dst, src, di, si) ? kwaudio::Get().mix[di][si] : nullptr;
}

HRESULT KwAudio_CopyChannels(const WAVEFORMATEX* dstFormat, void* dst, const WAVEFORMATEX* srcFormat, const void* src,
                             unsigned frames, const int* map) {
    if (!map || dstFormat->nChannels == srcFormat->nChannels)
        return KwAudio_Copy(dstFormat, dst, srcFormat, src, frames, 1.0f);
    if (frames == 0) return S_OK;
    // Kernels take an int frame count; a larger value would not survive the cast below.
    if (frames > 0x7FFFFFFFu) return E_INVALIDARG;
    KWAUDIOCOPYCHANNELSFUNC fn = KwAudio_GetCopyChannelsFunction(dstFormat, srcFormat);
    if (!fn) return E_NOTIMPL;
    const int dn = dstFormat->nChannels, sn = srcFormat->nChannels;
    for (int c = 0; c < sn; ++c) {
        // The map must hold one entry per source channel. With {1, -1}, channel 0 goes to
        // destination 1 and channel 1 is dropped. If two entries name the same destination, the
        // later copy overwrites the earlier; destinations named by none are not written.
        const int m = map[c];
        if (m >= 0 && m < dn) fn(dst, dn, m, src, sn, c, int(frames));
    }
    return S_OK;
}

HRESULT KwAudio_Reverse(const WAVEFORMATEX* dstFormat, void* dst, const WAVEFORMATEX* srcFormat, const void* src,
                        unsigned frames, float gain) {
    // Returning here also keeps size_t(frames) - 1 in the loop below from wrapping.
    if (frames == 0) return S_OK;
    // The destination count is a divisor below, and a source count of zero would make every frame
    // empty.
    if (dstFormat->nChannels == 0 || srcFormat->nChannels == 0) return E_INVALIDARG;
    const bool inPlace = dst == src && gain == 1.0f && KwAudio_GetSampleType(dstFormat) == KwAudio_GetSampleType(srcFormat);
    if (!inPlace) {
        const HRESULT hr = KwAudio_Copy(dstFormat, dst, srcFormat, src, frames, gain);
        if (FAILED(hr)) return hr;
    }
    // KwAudio_Copy writes the source's channel count per frame, so a frame here is the
    // destination's sample size times the source's channels: block align 8 over 2 channels with a
    // mono source gives 4 bytes.
    const size_t frameBytes = size_t(dstFormat->nBlockAlign / dstFormat->nChannels) * srcFormat->nChannels;
    auto* p = static_cast<uint8_t*>(dst);
    // Frames of any size are exchanged in place, byte ranges swapped directly.
    for (size_t i = 0, j = size_t(frames) - 1; i < j; ++i, --j)
        std::swap_ranges(p + i * frameBytes, p + (i + 1) * frameBytes, p + j * frameBytes);
    return S_OK;
}
