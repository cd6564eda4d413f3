// The mixer's device-less preparation for rendering a mix to a stream: no device is opened;
// the buses a mask selects are prepared in the engine's float format at the caller's rate and
// the caller's callback takes the play callback's place. Runs on the caller's thread while
// the mixer is idle.
#include <algorithm>
#include <new>

#include "kernel/engine/bus.h"
#include "kernel/engine/hwbus.h"
#include "kernel/engine/midimixer.h"
#include "kernel/engine/mixer.h"

namespace {
// Undoes what a rendering preparation did to the buses (preparing a bus prepares the
// hardware buses it feeds).
void UnprepareRenderBuses(const std::vector<KwBusNode*>& synths, const std::vector<KwBusNode*>& fx,
                          const std::vector<KwBusNode*>& master, const std::vector<KwHardwareBus*>& hardware) {
    for (KwBusNode* b : synths) b->Unprepare();
    for (KwBusNode* b : fx) b->Unprepare();
    for (size_t i = master.size(); i-- > 0;) master[i]->Unprepare();
    for (KwHardwareBus* b : hardware) b->Unprepare();
}

// Prepares each bus whose stereo output feeds a bus the mask selects; the first failure ends it.
HRESULT PrepareFeeding(const std::vector<KwBusNode*>& buses, DWORD busMask, const WAVEFORMATEX* format) {
    for (KwBusNode* b : buses) {
        for (const KwBusRoute& r : b->Routes()) {
            if (!(r.mask & 3)) continue;
            const LONG n = r.bus ? r.bus->GetNumber() : -1;
            if (n >= 0 && n < 32 && (busMask & (1u << n))) {
                const HRESULT hr = b->Prepare(format, TRUE);
                if (FAILED(hr)) return hr;
            }
            break;
        }
    }
    return S_OK;
}
}  // namespace

HRESULT KwMixer::PrepareSelectedBuses(DWORD busMask) {
    HRESULT hr = S_OK;
    for (size_t i = 0; i < master_.size() && SUCCEEDED(hr); ++i)
        if (i < 32 && (busMask & (1u << i))) hr = master_[i]->Prepare(&renderFormat_, TRUE);
    // FX and synth buses render when the bus their stereo output feeds is rendered.
    if (SUCCEEDED(hr)) hr = PrepareFeeding(fx_, busMask, &renderFormat_);
    if (SUCCEEDED(hr)) hr = PrepareFeeding(SynthBuses(), busMask, &renderFormat_);
    return hr;
}

HRESULT MixerObj_PrepareRendering(KwMixer* mixer, KWMIXERCALLBACK callback, WAVEFORMATEX* format, void* context,
                                  DWORD busMask) {
    return mixer ? mixer->PrepareRendering(callback, format, context, busMask) : E_POINTER;
}

HRESULT MixerObj_UnprepareRendering(KwMixer* mixer) { return mixer ? mixer->UnprepareRendering() : E_POINTER; }

HRESULT KwMixer::PrepareRendering(KWMIXERCALLBACK callback, WAVEFORMATEX* format, void* context, DWORD busMask) {
    if (!format || !format->nSamplesPerSec || !format->wBitsPerSample) return E_UNEXPECTED;
    const WAVEFORMATEX saved = renderFormat_, savedOutput = outputFormat_;
    // The stream's format as the caller gave it, in stereo.
    WAVEFORMATEX mix{};
    mix.wFormatTag = format->wFormatTag;
    mix.nChannels = 2;
    mix.nSamplesPerSec = format->nSamplesPerSec;
    mix.wBitsPerSample = format->wBitsPerSample;
    mix.nBlockAlign = WORD(mix.wBitsPerSample / 8 * 2);
    mix.nAvgBytesPerSec = mix.nBlockAlign * mix.nSamplesPerSec;
    renderFormat_ = KwEngine_FloatFormat(WORD(channels_), format->nSamplesPerSec);
    // Without a device the outputs hand over the mix as it is, every channel of it: a surround
    // render takes each pair from the output that pair plays through, and the render stays the
    // same, bit for bit, as what play sends a float device.
    const WAVEFORMATEX device = renderFormat_;
    SetDeviceAudioFormat(&device, FALSE);
    // The reads' block, as wide as the widest device frame of the outputs.
    size_t frameBytes = device.nBlockAlign;
    for (KwHardwareBus* b : hardware_) {
        WAVEFORMATEX f{};
        b->GetDeviceFormat(&f);
        frameBytes = std::max<size_t>(frameBytes, f.nBlockAlign);
    }
    renderBlock_.reset(new (std::nothrow) BYTE[frameBytes * size_t(kRenderBlockFrames)]);
    renderBlockFrameBytes_ = renderBlock_ ? frameBytes : 0;
    const HRESULT hr = renderBlock_ ? PrepareSelectedBuses(busMask) : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        renderBlock_.reset();
        renderBlockFrameBytes_ = 0;
        UnprepareRenderBuses(SynthBuses(), fx_, master_, hardware_);
        renderFormat_ = saved;
        SetDeviceAudioFormat(&savedOutput, FALSE);
        return hr;
    }
    savedRenderFormat_ = saved;
    savedOutputFormat_ = savedOutput;
    savedCallback_ = mixerCallback_;
    savedContext_ = mixerContext_;
    if (callback) {
        mixerCallback_ = callback;
        mixerContext_ = context;
    }
    *format = mix;
    SetStateBits(KWMIXER_RENDER_PREPARED, true);
    return hr;
}

HRESULT KwMixer::StartRenderRun(LONGLONG time) {
    if (!(state_.load() & KWMIXER_RENDER_PREPARED)) return E_UNEXPECTED;
    HRESULT hr = midi_->RenderPrepare(time);
    if (SUCCEEDED(hr)) hr = OpenPlay(time);
    if (FAILED(hr)) midi_->PlayEnd();
    return hr;
}

HRESULT KwMixer::UnprepareRendering() {
    if (!(state_.load() & KWMIXER_RENDER_PREPARED)) return S_OK;
    if (state_.load() & (KWMIXER_PLAY_CUED | KWMIXER_PLAY_RUNNING)) StopPlay();
    if (state_.load() & KWMIXER_PLAY_OPEN) ClosePlay();
    UnprepareRenderBuses(SynthBuses(), fx_, master_, hardware_);
    mixerCallback_ = savedCallback_;
    mixerContext_ = savedContext_;
    renderFormat_ = savedRenderFormat_;
    SetDeviceAudioFormat(&savedOutputFormat_, FALSE);
    savedCallback_ = nullptr;
    savedContext_ = nullptr;
    renderBlock_.reset();
    renderBlockFrameBytes_ = 0;
    SetStateBits(KWMIXER_RENDER_PREPARED, false);
    return S_OK;
}
