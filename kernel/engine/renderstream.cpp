// The bus render stream and the mixer's side of rendering without a device: the device-less
// preparation and the two renderers a read uses (the first hardware bus of a stereo mixer, the
// channel pairs of a surround one). See renderstream.h.
#include "kernel/engine/renderstream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "kernel/audio/channellayout.h"
#include "kernel/audio/channelsmap.h"
#include "kernel/audio/convert.h"
#include "kernel/audio/sampletype.h"
#include "kernel/engine/hwbus.h"
#include "kernel/engine/looppoint.h"
#include "kernel/foundation/comobject.h"

namespace {

// The channel pairs a surround stream may ask for.
constexpr DWORD kStreamPairs[3] = {0x3, 0xC, 0x30};


class KwRenderStream : public KwComObject<IKwReadAudioStream> {
public:
    KwRenderStream(KwMixer* mixer, ULONG bus, ULONG flags, LONGLONG start, LONGLONG length,
                   const WAVEFORMATEX& format, LONGLONG clientValue)
        : mixer_(mixer), bus_(bus), mask_(flags & ~KWRENDERSTREAM_SEEK), seek_((flags & KWRENDERSTREAM_SEEK) != 0),
          start_(start), length_(length), format_(format), clientValue_(clientValue) {
        format_.cbSize = 0;
        startSamples_ = KwLoop_TimeToSamples(start, format_.nSamplesPerSec);
        lengthSamples_ = KwLoop_TimeToSamples(length, format_.nSamplesPerSec);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwReadAudioStream);
    }
    HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* format) override {
        if (!format) return E_POINTER;
        *format = format_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLength(ULONGLONG* frames) override {
        if (frames) *frames = ULONGLONG(std::max<LONGLONG>(lengthSamples_, 0));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReadFrames(ULONGLONG first, DWORD count, void* buffer, DWORD bufferSize,
                                         DWORD* framesRead) override;

    LONGLONG ClientValue() const { return clientValue_; }

private:
    // Turns count frames rendered in the mix format into the stream's format at destination.
    HRESULT Deliver(const float* mix, const WAVEFORMATEX& mixFormat, void* destination, DWORD count);

    KwMixer* mixer_;
    ULONG bus_;  // kept: the mix of a stereo mixer is its first open output
    DWORD mask_;
    bool seek_;
    LONGLONG start_;
    LONGLONG length_;
    LONGLONG startSamples_ = 0;
    LONGLONG lengthSamples_ = 0;
    WAVEFORMATEX format_;
    LONGLONG clientValue_;
    LONGLONG readPosition_ = 0;
    std::unique_ptr<float[]> scratch_;  // the render in the mix format
    size_t scratchSamples_ = 0;
};

HRESULT KwRenderStream::ReadFrames(ULONGLONG first, DWORD count, void* buffer, DWORD bufferSize, DWORD* framesRead) {
    if (!framesRead) return E_POINTER;
    *framesRead = 0;
    if (!buffer || !format_.nBlockAlign || !format_.nSamplesPerSec) return E_POINTER;
    const LONGLONG position = LONGLONG(std::min<ULONGLONG>(first, ULONGLONG(lengthSamples_ < 0 ? 0 : lengthSamples_)));
    LONGLONG frames = std::min<LONGLONG>(count, lengthSamples_ - position);
    if (frames <= 0) return S_FALSE;  // the end of the stream
    // Never write past what the caller holds.
    frames = std::min<LONGLONG>(frames, bufferSize / format_.nBlockAlign);
    if (frames <= 0) return E_INVALIDARG;

    const WAVEFORMATEX mix = mixer_->RenderFormat();
    const int mixChannels = std::max<int>(mix.nChannels, 1);
    const size_t samples = size_t(frames) * size_t(mixChannels);
    if (samples > scratchSamples_) {
        scratch_.reset(new (std::nothrow) float[samples]);
        scratchSamples_ = scratch_ ? samples : 0;
        if (!scratch_) return E_OUTOFMEMORY;
    }
    const DWORD rate = format_.nSamplesPerSec;
    // The stream's frames count from its start.
    const LONGLONG t = KwLoop_SamplesToTime(startSamples_ + position, rate);
    const LONGLONG d = KwLoop_SamplesToTime(frames, rate);
    if (readPosition_ == 0 && position == 0 && seek_) mixer_->SeekPlay(t, -1, nullptr);
    KwAudio_FillSilence(&mix, scratch_.get(), DWORD(frames));
    LONGLONG rendered = 0;
    HRESULT hr = mixer_->Type() == MIXERTYPE_SURROUND
                     ? mixer_->RenderChannelPairs(mask_ ? mask_ : 0x3, t, d, scratch_.get(), &rendered)
                     : mixer_->RenderFirstHardwareBus(t, d, scratch_.get(), &rendered);
    if (FAILED(hr)) return hr;
    rendered = std::clamp<LONGLONG>(rendered, 0, frames);
    // What was rendered reaches the caller in its format, or the read fails and reports
    // nothing read: a destination left as it was is never counted as read.
    hr = Deliver(scratch_.get(), mix, buffer, DWORD(rendered));
    if (FAILED(hr)) return hr;
    *framesRead = DWORD(rendered);
    readPosition_ = position + rendered;
    return S_OK;
}

HRESULT KwRenderStream::Deliver(const float* mix, const WAVEFORMATEX& mixFormat, void* destination, DWORD count) {
    if (count == 0) return S_OK;
    const int mixChannels = mixFormat.nChannels;
    const int channels = format_.nChannels;
    if (channels == mixChannels) return KwAudio_Copy(&format_, destination, &mixFormat, mix, count, 1.0f);
    if (channels == 1 && !(mask_ & KWRENDERSTREAM_AS_IS)) {
        // One channel of the mix: the mask's first channel when the mix has it, else the left
        // one for the left-hand channels of the mask. The map covers every channel of the mix.
        int pick = (mask_ & 0x55) ? 0 : 1;
        for (int c = 0; c < mixChannels && c < 6; ++c)
            if (mask_ & (1u << c)) {
                pick = c;
                break;
            }
        int map[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
        if (mixChannels > 8) return E_NOTIMPL;
        if (pick < mixChannels) map[pick] = 0;
        return KwAudio_CopyChannels(&format_, destination, &mixFormat, mix, count, map);
    }
    if (channels == 1 && mixChannels == 2) {
        // The mix's channels as they are, folded into one.
        HRESULT hr = KwAudio_MonoChannel(const_cast<float*>(mix), mix, &mixFormat, int(count));
        if (FAILED(hr)) return hr;
        const int map[2] = {0, -1};
        return KwAudio_CopyChannels(&format_, destination, &mixFormat, mix, count, map);
    }
    // Other channel counts: channel for channel, the stream's extra channels silent.
    HRESULT hr = KwAudio_FillSilence(&format_, destination, count);
    if (FAILED(hr)) return hr;
    int map[KWMIXER_MAX_CHANNELS];
    for (int c = 0; c < mixChannels && c < KWMIXER_MAX_CHANNELS; ++c) map[c] = c < channels ? c : -1;
    return KwAudio_CopyChannels(&format_, destination, &mixFormat, mix, count, map);
}

}  // namespace

HRESULT KwRenderStream_Create(KwMixer* mixer, IKwReadAudioStream** out, ULONG bus, ULONG flags, LONGLONG start,
                              LONGLONG length, const WAVEFORMATEX* format, LONGLONG clientValue) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!mixer || !format) return E_UNEXPECTED;
    if (mixer->Type() == MIXERTYPE_SURROUND && bus != 0xFFFFFFFFu) return E_UNEXPECTED;
    // A format the stream cannot describe frames in is refused before anything reads it.
    if (!format->nChannels || !format->nSamplesPerSec || format->nBlockAlign == 0 ||
        format->nChannels > KWMIXER_MAX_CHANNELS)
        return E_INVALIDARG;
    return KwComObject_HandOut(new (std::nothrow) KwRenderStream(mixer, bus, flags, start, length, *format, clientValue),
                               IID_IKwReadAudioStream, reinterpret_cast<void**>(out));
}

HRESULT KwRenderStream_GetClientValue(IKwReadAudioStream* stream, LONGLONG* out) {
    if (!stream || !out) return E_POINTER;
    auto* s = dynamic_cast<KwRenderStream*>(stream);
    if (!s) return E_NOINTERFACE;
    *out = s->ClientValue();
    return S_OK;
}

// --- the mixer's side ---------------------------------------------------------------------------

HRESULT KwMixer::CreateBusRenderStream(IKwReadAudioStream** out, ULONG bus, ULONG flags, LONGLONG start,
                                       LONGLONG length, const WAVEFORMATEX* format, LONGLONG clientValue) {
    return KwRenderStream_Create(this, out, bus, flags, start, length, format, clientValue);
}

HRESULT KwMixer::CreateBusRenderStream(IKwReadAudioStream** out, ULONG bus, ULONG flags, LONGLONG start,
                                       LONGLONG length, KWMIXERCALLBACK callback, const WAVEFORMATEX* format,
                                       ULONG, LONGLONG clientValue) {
    if (callback && !(state_.load() & KWMIXER_RENDER_PREPARED)) {
        if (out) *out = nullptr;
        return E_UNEXPECTED;
    }
    const HRESULT hr = KwRenderStream_Create(this, out, bus, flags, start, length, format, clientValue);
    // Only a stream that exists changes what the render calls.
    if (SUCCEEDED(hr) && callback) mixerCallback_ = callback;
    return hr;
}

HRESULT KwMixer::RenderFirstHardwareBus(LONGLONG time, LONGLONG duration, float* target, LONGLONG* rendered) {
    if (!target || !rendered) return E_POINTER;
    *rendered = 0;
    const DWORD rate = renderFormat_.nSamplesPerSec;
    const LONGLONG p = KwLoop_TimeToSamples(time, rate);
    const LONGLONG f = KwLoop_TimeToSamples(duration, rate);
    KwHardwareBus* bus = PlayReference();
    if (!bus) return E_UNEXPECTED;
    return RenderHardwareBus(bus, p, f, target, nullptr, rendered);
}

HRESULT KwMixer::RenderChannelPairs(DWORD mask, LONGLONG time, LONGLONG duration, float* target, LONGLONG* rendered) {
    if (!target || !rendered) return E_POINTER;
    *rendered = 0;
    if (master_.empty()) return S_FALSE;
    const DWORD rate = renderFormat_.nSamplesPerSec;
    const LONGLONG p = KwLoop_TimeToSamples(time, rate);
    const LONGLONG f = KwLoop_TimeToSamples(duration, rate);
    HRESULT hr = S_OK;
    for (DWORD pair : kStreamPairs) {
        const DWORD m = pair & mask;
        mask &= ~pair;
        if (!m) continue;
        KwBusNode* out = master_.front()->FindOutput(m);
        if (!out || out->GetKind() != BUSTYPE_HARDWARE || !out->Has(KWBUS_PLAY_OPEN)) break;
        // The pair's two channels land on the same channels of the mix.
        const int first = pair == 0x3 ? 0 : pair == 0xC ? 2 : 4;
        int map[KWMIXER_MAX_CHANNELS];
        for (int c = 0; c < KWMIXER_MAX_CHANNELS; ++c) map[c] = (c == first || c == first + 1) ? c : -1;
        LONGLONG n = 0;
        hr = RenderHardwareBus(static_cast<KwHardwareBus*>(out), p, f, target, map, &n);
        if (FAILED(hr)) return hr;
        *rendered = std::max(*rendered, n);
        if (!mask) break;
    }
    return hr;
}

HRESULT KwMixer::RenderHardwareBus(KwHardwareBus* bus, LONGLONG position, LONGLONG frames, float* target,
                                   const int* map, LONGLONG* rendered) {
    WAVEFORMATEX device{};
    bus->GetDeviceFormat(&device);
    if (frames <= 0 || frames > 0x7FFFFFFF || device.nBlockAlign == 0) return E_UNEXPECTED;
    // The block comes from the preparation: a read outside a prepared render has none.
    if (!renderBlock_ || device.nBlockAlign > renderBlockFrameBytes_) return E_UNEXPECTED;
    // The device's channels land on the same channels of the mix unless a map picks some.
    int same[KWMIXER_MAX_CHANNELS];
    for (int c = 0; c < KWMIXER_MAX_CHANNELS; ++c) same[c] = c < renderFormat_.nChannels ? c : -1;
    if (!map && device.nChannels != renderFormat_.nChannels) map = same;
    BYTE* block = renderBlock_.get();
    LONGLONG done = 0;
    while (done < frames) {
        const LONG ask = LONG(std::min<LONGLONG>(frames - done, kRenderBlockFrames));
        // What the bus leaves unwritten reads as silence.
        std::memset(block, 0, size_t(ask) * device.nBlockAlign);
        CallClient(bus, MIXCB_POSITION, nullptr, 0, 0, 1.0, position + done, 0);
        const LONG got = bus->RenderInto(block, ask);
        if (got < 0) return E_FAIL;
        float* to = reinterpret_cast<float*>(reinterpret_cast<BYTE*>(target) + size_t(done) * renderFormat_.nBlockAlign);
        const HRESULT hr = map ? KwAudio_CopyChannels(&renderFormat_, to, &device, block, unsigned(got), map)
                               : KwAudio_Copy(&renderFormat_, to, &device, block, DWORD(got), 1.0f);
        if (FAILED(hr)) return hr;
        done += got;
        if (got < ask) break;  // the bus ends here
    }
    *rendered = done;
    return S_OK;
}
