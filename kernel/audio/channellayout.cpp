// Channel layout edits: folds and spreads of the channel count, channel-to-all copies, channel
// extraction, per-frame averaging and the in-place copy, mute and swap. Every walk over frames
// goes through RunOrdered, so overlapping source and destination blocks are read before they
// are overwritten whichever way they overlap.
#include "kernel/audio/channellayout.h"

#include <cstring>
#include <type_traits>

#include "kernel/audio/convert.h"
#include "kernel/audio/samplecodec.h"

namespace kwaudio {
namespace {

// Carries a sample type number as a C++ type, so a generic lambda can read it back as a
// compile-time constant through decltype(tag)::value.
template <int T>
using TypeTag = std::integral_constant<int, T>;

// Calls f(TypeTag<T>) for the eleven sample types; false for any other.
template <typename F>
bool Dispatch(int type, F&& f) {
    // The switch runs once per block, not per sample. Every case instantiates f, so f has to
    // compile for all eleven types even if its caller rules some out at run time.
    switch (type) {
        case KWST_PCM8:
            f(TypeTag<KWST_PCM8>{});
            return true;
        case KWST_PCM8S:
            f(TypeTag<KWST_PCM8S>{});
            return true;
        case KWST_PCM16:
            f(TypeTag<KWST_PCM16>{});
            return true;
        case KWST_PCM16BE:
            f(TypeTag<KWST_PCM16BE>{});
            return true;
        case KWST_PCM24:
            f(TypeTag<KWST_PCM24>{});
            return true;
        case KWST_PCM24BE:
            f(TypeTag<KWST_PCM24BE>{});
            return true;
        case KWST_PCM24IN32:
            f(TypeTag<KWST_PCM24IN32>{});
            return true;
        case KWST_PCM32:
            f(TypeTag<KWST_PCM32>{});
            return true;
        case KWST_PCM32BE:
            f(TypeTag<KWST_PCM32BE>{});
            return true;
        case KWST_FLOAT32:
            f(TypeTag<KWST_FLOAT32>{});
            return true;
        case KWST_FLOAT64:
            f(TypeTag<KWST_FLOAT64>{});
            return true;
        default:
            return false;
    }
}

// A normalised value back into a sample: truncated toward zero and clamped for integers.
template <int T>
inline void WriteNormalised(uint8_t* p, double v) {
    using S = Sample<T>;
    // Float sums keep values beyond full scale; only the integer types are clamped, to kMin and
    // kMax.
    if constexpr (S::kFloat) {
        S::Write(p, v);
    } else {
        S::Write(p, TruncClamp(v * S::kScale, S::kMin, S::kMax));
    }
}

// The types the in-place edits, the extraction and the averaging serve.
bool IsBasicType(int t) {
    // None of these types is wider than four bytes, which the four-byte temporaries in
    // AverageFrames and KwAudio_SwapStereoChannels rely on.
    return t == KWST_PCM8 || t == KWST_PCM16 || t == KWST_PCM24 || t == KWST_PCM32 || t == KWST_FLOAT32;
}

// Checks the channel count and, for a type with a width, that the frame is exactly one sample
// per channel: a shorter frame would make the kernels read past the caller's block.
HRESULT CheckLayout(const WAVEFORMATEX* f, size_t width) {
    // Zero channels are refused first because callers divide by the count. A width of 0 skips the
    // frame test and leaves the unknown type to the caller; 16-bit stereo, for example, must have
    // nBlockAlign 4.
    if (f->nChannels == 0) return E_INVALIDARG;
    if (width != 0 && size_t(f->nBlockAlign) != width * f->nChannels) return E_INVALIDARG;
    return S_OK;
}

// Reduces each frame of n channels to one sample. The destination advances by w and the source by
// w * n, and a frame is read completely before its result is written, since the two blocks may
// overlap.
template <int T, bool Average>
void Fold(uint8_t* d, const uint8_t* s, int n, int64_t frames) {
    constexpr size_t w = Sample<T>::kBytes;
    RunOrdered(d, w, s, w * n, frames, [&](int64_t b, int64_t e, bool fwd) {
        ForRange(b, e, fwd, [&](int64_t f) {
            const uint8_t* p = s + size_t(f) * n * w;
            if constexpr (Average && T == KWST_PCM8) {
                // Integer average on a 16-bit scale, back to 8 bits by an arithmetic shift.
                int32_t sum = 0;
                // The channel count is a 16-bit field, so even 65535 channels at -32768 each stay
                // within int32_t.
                for (int c = 0; c < n; ++c) sum += (int32_t(p[c]) - 128) * 256;
                // The shift rounds down, also below the midpoint: bytes 100 and 99 become -7168
                // and -7424, average -7296, shift to -29 and are stored as 99.
                const auto q = static_cast<int32_t>(Clamp(sum / n, -32768, 32767));
                d[f] = static_cast<uint8_t>((q >> 8) + 128);
            } else {
                // The sum is held in double, so it may pass full scale here and is limited only
                // when written. Without Average, 8-bit samples take this path too.
                double sum = Normalised<T>(p);
                for (int c = 1; c < n; ++c) sum += Normalised<T>(p + size_t(c) * w);
                if constexpr (Average) sum /= n;
                WriteNormalised<T>(d + size_t(f) * w, sum);
            }
        });
    });
}

// Each element is read whole before any of its copies is written, so an element may lie on
// its own source.
void Spread(uint8_t* d, size_t dStride, const uint8_t* s, size_t sStride, size_t sOffset, size_t w, int m,
            int64_t frames) {
    RunOrdered(d, dStride, s, sStride, frames, [&](int64_t b, int64_t e, bool fwd) {
        ForRange(b, e, fwd, [&](int64_t f) {
            // Eight bytes hold the widest sample, KWST_FLOAT64.
            uint8_t one[8];
            // sOffset picks the channel inside the source frame: for channel 1 of 16-bit stereo,
            // frame 3 is read at byte 3 * 4 + 2 = 14.
            std::memcpy(one, s + size_t(f) * sStride + sOffset, w);
            for (int c = m; c-- > 0;) std::memcpy(d + size_t(f) * dStride + size_t(c) * w, one, w);
        });
    });
}

// Shared body of the two public channel-change functions; Average matters only to Fold. The layout
// is checked before the direction of the change is looked at.
template <bool Average>
HRESULT ChangeChannels(void* dst, int m, const void* src, const WAVEFORMATEX* fmt, int frames) {
    const int n = fmt->nChannels;
    const int type = KwAudio_GetSampleType(fmt);
    const size_t w = KwAudio_BytesFromSampleType(KWSAMPLETYPE(type));
    if (m < 1) return E_INVALIDARG;
    if (HRESULT hr = CheckLayout(fmt, w); hr != S_OK) return hr;
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    if (m == n) {
        // The frame count is tested before the cast, because a negative one would turn into a huge
        // DWORD.
        if (frames < 1) return S_OK;
        return KwAudio_Copy(fmt, dst, fmt, src, DWORD(frames), 1.0f);
    }
    if (m < n) {
        if (m != 1 || type == KWST_PCM24IN32) return E_FAIL;
        bool known = false;
        // Dispatch runs even when there are no frames, so that a type it does not know still
        // returns E_FAIL. The frame test inside the lambda keeps Fold from running on an empty
        // block.
        Dispatch(type, [&](auto tag) {
            known = true;
            if (frames >= 1) Fold<decltype(tag)::value, Average>(d, s, n, frames);
        });
        return known ? S_OK : E_FAIL;
    }
    if (n != 1) return E_FAIL;
    if (frames < 1 || w == 0) return S_OK;  // a type without a width spreads nothing
    // Samples are repeated as raw bytes, so this needs no type dispatch and also serves
    // KWST_PCM24IN32, which the fold refuses. With one source channel the source stride is simply
    // w.
    Spread(d, w * m, s, w, 0, w, m, frames);
    return S_OK;
}

// Computes one average per frame into a temporary, then copies it over every channel. Writing
// starts only after all channels are summed, so dst may be src.
template <int T>
void AverageFrames(uint8_t* d, const uint8_t* s, int n, int64_t frames) {
    constexpr size_t w = Sample<T>::kBytes;
    const size_t stride = w * n;
    RunOrdered(d, stride, s, stride, frames, [&](int64_t b, int64_t e, bool fwd) {
        ForRange(b, e, fwd, [&](int64_t f) {
            const uint8_t* p = s + size_t(f) * stride;
            uint8_t* q = d + size_t(f) * stride;
            uint8_t one[4];
            if constexpr (T == KWST_PCM8) {
                uint32_t sum = 0;  // raw offset-binary bytes, rounded down
                // The offset of 128 is the same in every channel, so the bytes can be averaged as
                // they are: 200 and 101 give 301 / 2 = 150.
                for (int c = 0; c < n; ++c) sum += p[c];
                one[0] = static_cast<uint8_t>(sum / unsigned(n));
            } else if constexpr (T == KWST_PCM16 || T == KWST_PCM32) {
                // Two 32-bit samples can already overflow int32_t, hence the 64-bit sum. The
                // division truncates toward zero, so -3 and 0 average to -1.
                int64_t sum = 0;
                for (int c = 0; c < n; ++c) sum += Sample<T>::Read(p + size_t(c) * w);
                Sample<T>::Write(one, sum / n);
            } else if constexpr (T == KWST_PCM24) {
                double sum = 0.0;
                for (int c = 0; c < n; ++c) sum += Normalised<T>(p + size_t(c) * w);
                Sample<T>::Write(one, TruncClamp(sum / n * 8388608.0, -8388608, 8388607));
            } else {
                // What remains is KWST_FLOAT32: it is summed in double and written without
                // clamping.
                double sum = 0.0;
                for (int c = 0; c < n; ++c) sum += Sample<T>::Read(p + size_t(c) * w);
                Sample<T>::Write(one, sum / n);
            }
            for (int c = 0; c < n; ++c) std::memcpy(q + size_t(c) * w, one, w);
        });
    });
}

// Common checks of the in-place edits: channels, layout, indexes, then the type.
HRESULT CheckInPlace(const WAVEFORMATEX* fmt, DWORD a, DWORD b, size_t* width) {
    const int type = KwAudio_GetSampleType(fmt);
    *width = KwAudio_BytesFromSampleType(KWSAMPLETYPE(type));
    if (HRESULT hr = CheckLayout(fmt, *width); hr != S_OK) return hr;
    if (a >= fmt->nChannels || b >= fmt->nChannels) return E_INVALIDARG;
    // This precedes the type test, so a mono block of any type counts as success and stays
    // untouched. Callers turn S_FALSE into S_OK.
    if (fmt->nChannels == 1) return S_FALSE;  // nothing to do
    if (!IsBasicType(type)) return E_FAIL;
    return S_OK;
}

}  // namespace
}  // namespace kwaudio

HRESULT KwAudio_ChannelChange(void* dst, int dstChannels, const void* src, const WAVEFORMATEX* srcFormat, int frames) {
    return kwaudio::ChangeChannels<false>(dst, dstChannels, src, srcFormat, frames);
}

HRESULT KwAudio_ChannelChangeAvg(void* dst, int dstChannels, const void* src, const WAVEFORMATEX* srcFormat,
                                 int frames) {
    return kwaudio::ChangeChannels<true>(dst, dstChannels, src, srcFormat, frames);
}

HRESULT KwAudio_CopyChannelToMultiMono(void* dst, const WAVEFORMATEX* dstFormat, const void* src,
                                       const WAVEFORMATEX* srcFormat, DWORD channel, int frames) {
    const KWSAMPLETYPE type = KwAudio_GetSampleType(srcFormat);
    // Spread copies bytes without converting them, so the two sample types must agree.
    if (KwAudio_GetSampleType(dstFormat) != type) return E_INVALIDARG;
    const size_t w = KwAudio_BytesFromSampleType(type);
    if (w == 0) return E_INVALIDARG;
    const int n = srcFormat->nChannels, m = dstFormat->nChannels;
    if (n == 0 || m == 0 || channel >= DWORD(n)) return E_INVALIDARG;
    if (frames < 1) return S_OK;
    // From 16-bit stereo to six channels, taking channel 1, the destination stride is 12, the
    // source stride 4 and the offset 2.
    kwaudio::Spread(static_cast<uint8_t*>(dst), w * m, static_cast<const uint8_t*>(src), w * n, w * channel, w, m,
                    frames);
    return S_OK;
}

HRESULT KwAudio_ExtractChannel(void* dst, DWORD channel, const void* src, const WAVEFORMATEX* srcFormat, int frames) {
    const int type = KwAudio_GetSampleType(srcFormat);
    const size_t w = KwAudio_BytesFromSampleType(KWSAMPLETYPE(type));
    if (HRESULT hr = kwaudio::CheckLayout(srcFormat, w); hr != S_OK) return hr;
    const int n = srcFormat->nChannels;
    if (channel >= DWORD(n)) return E_INVALIDARG;
    // With one channel, extraction is a plain copy, made before the type restriction that applies
    // to multichannel sources.
    if (n == 1) {
        if (frames < 1) return S_OK;
        return KwAudio_Copy(srcFormat, dst, srcFormat, src, DWORD(frames), 1.0f);
    }
    if (!kwaudio::IsBasicType(type)) return E_FAIL;
    if (frames < 1) return S_OK;
    // A spread to a single channel writes one sample per frame, packed at stride w.
    kwaudio::Spread(static_cast<uint8_t*>(dst), w, static_cast<const uint8_t*>(src), w * n, w * channel, w, 1, frames);
    return S_OK;
}

HRESULT KwAudio_MonoChannel(void* dst, const void* src, const WAVEFORMATEX* format, int frames) {
    const int type = KwAudio_GetSampleType(format);
    const size_t w = KwAudio_BytesFromSampleType(KWSAMPLETYPE(type));
    if (HRESULT hr = kwaudio::CheckLayout(format, w); hr != S_OK) return hr;
    const int n = format->nChannels;
    // The average of one channel is the channel itself, so mono is copied and skips the type
    // restriction below.
    if (n == 1) {
        if (frames < 1) return S_OK;
        return KwAudio_Copy(format, dst, format, src, DWORD(frames), 1.0f);
    }
    if (!kwaudio::IsBasicType(type)) return E_FAIL;
    if (frames < 1) return S_OK;
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    kwaudio::Dispatch(type, [&](auto tag) {
        constexpr int T = decltype(tag)::value;
        // Keeps AverageFrames from being instantiated for types its four-byte temporary cannot
        // serve. This list must match IsBasicType: a type added only there would pass the check
        // above and return S_OK with nothing written.
        if constexpr (T == KWST_PCM8 || T == KWST_PCM16 || T == KWST_PCM24 || T == KWST_PCM32 || T == KWST_FLOAT32)
            kwaudio::AverageFrames<T>(d, s, n, frames);
    });
    return S_OK;
}

HRESULT KwAudio_CopyChannelToChannel(void* buffer, const WAVEFORMATEX* format, DWORD srcChannel, DWORD dstChannel,
                                     int frames) {
    size_t w;
    HRESULT hr = kwaudio::CheckInPlace(format, srcChannel, dstChannel, &w);
    if (hr != S_OK) return hr == S_FALSE ? S_OK : hr;
    const size_t stride = w * format->nChannels;
    auto* p = static_cast<uint8_t*>(buffer);
    // memmove allows srcChannel and dstChannel to be equal, where both ranges are the same bytes.
    // A frame count of zero or less runs no iteration.
    for (int f = 0; f < frames; ++f, p += stride) std::memmove(p + dstChannel * w, p + srcChannel * w, w);
    return S_OK;
}

HRESULT KwAudio_MuteChannel(void* buffer, const WAVEFORMATEX* format, DWORD channel, int frames) {
    size_t w;
    // The single index is passed twice to fill both index checks.
    HRESULT hr = kwaudio::CheckInPlace(format, channel, channel, &w);
    if (hr != S_OK) return hr == S_FALSE ? S_OK : hr;
    // Unsigned 8-bit samples have their midpoint at 0x80; for the other types CheckInPlace lets
    // through, zero bytes mean zero, float included.
    const int silence = KwAudio_GetSampleType(format) == KWST_PCM8 ? 0x80 : 0;
    const size_t stride = w * format->nChannels;
    auto* p = static_cast<uint8_t*>(buffer);
    for (int f = 0; f < frames; ++f, p += stride) std::memset(p + channel * w, silence, w);
    return S_OK;
}

HRESULT KwAudio_SwapStereoChannels(void* buffer, const WAVEFORMATEX* format, int frames) {
    size_t w;
    // Mono returns S_FALSE and leaves below, so channel 1 exists whenever the loop runs. With more
    // than two channels, only the first two are exchanged and the rest keep their place.
    HRESULT hr = kwaudio::CheckInPlace(format, 0, 0, &w);
    if (hr != S_OK) return hr == S_FALSE ? S_OK : hr;
    const size_t stride = w * format->nChannels;
    auto* p = static_cast<uint8_t*>(buffer);
    for (int f = 0; f < frames; ++f, p += stride) {
        // Four bytes are enough because CheckInPlace admits only the basic types.
        uint8_t t[4];
        std::memcpy(t, p, w);
        std::memcpy(p, p + w, w);
        std::memcpy(p + w, t, w);
    }
    return S_OK;
}
