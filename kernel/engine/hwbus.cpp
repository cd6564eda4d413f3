// The hardware bus: mix buffer sizing, the render-ahead ring across loop points, rate and
// direction changes, and the port's pull (see hwbus.h).
#include "kernel/engine/hwbus.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#include "kernel/audio/channelsmap.h"
#include "kernel/audio/convert.h"
#include "kernel/audio/mix.h"
#include "kernel/audio/sampletype.h"
#include "kernel/engine/looppoint.h"
#include "kernel/engine/mixer.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/timetext.h"
#include "platform/realtime.h"

namespace {
// A pull never runs more render steps than this before it settles for what it has.
constexpr int kMaxStepsPerRead = 64;
}  // namespace

// Marks one fill of the port's thread for the duration of the fill.
struct KwHardwareBusFill {
    explicit KwHardwareBusFill(KwHardwareBus& bus) : bus_(bus) {
        bus_.renderThread_.store(std::this_thread::get_id());
        bus_.renderSeq_.fetch_add(1);
        // Pairs with the fence of the waiter: either it sees this fill, or this fill sees
        // the channel bits it cleared.
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    ~KwHardwareBusFill() { bus_.renderSeq_.fetch_add(1); }
    KwHardwareBusFill(const KwHardwareBusFill&) = delete;
    KwHardwareBusFill& operator=(const KwHardwareBusFill&) = delete;
    KwHardwareBus& bus_;
};

void KwHardwareBus::WaitForRenderInProgress() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const LONGLONG seq = renderSeq_.load();
    if (!(seq & 1) || renderThread_.load() == std::this_thread::get_id()) return;
    // However long the client takes (a plug-in stuck in its block): what the fill reads and
    // writes is reset or freed only once it has returned.
    while (renderSeq_.load() == seq) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

KwHardwareBus::KwHardwareBus(KwMixer* owner) : KwBusNode(owner, BUSTYPE_HARDWARE) {}

KwHardwareBus::~KwHardwareBus() {
    FreeMixBuffer();
    if (port_) port_->Release();
}

HRESULT KwHardwareBus::NotifyOutputs(DWORD code, DWORD value) {
    return Owner() ? KwMixer::NotifyRelay(static_cast<IKWMixerIn*>(this), code, Owner(), value, 0) : S_OK;
}

HRESULT KwHardwareBus::AttachPort(IKWAudioOutPort* port) {
    if (!port) return E_UNEXPECTED;
    port->AddRef();
    if (port_) port_->Release();
    port_ = port;
    char name[260] = {};
    port->GetName(name, sizeof(name));
    KwBus_CopyName(name_, name, sizeof(name_));
    SetState(KWBUS_MUTED, false);
    return S_OK;
}

HRESULT KwHardwareBus::GetDeviceFormat(WAVEFORMATEX* out) {
    if (!out) return E_POINTER;
    *out = deviceFormat_;
    return S_OK;
}

HRESULT KwHardwareBus::SetDeviceFormat(const WAVEFORMATEX* format) {
    if (!format) return E_POINTER;
    deviceFormat_ = *format;
    return S_OK;
}

HRESULT KwHardwareBus::SetSolo(BOOL on) {
    // An output takes no part in solo groups.
    SetState(KWBUS_SOLO, on != FALSE);
    if (on) SetState(KWBUS_MUTED | KWBUS_SOLO_MUTED, false);
    return S_OK;
}

HRESULT KwHardwareBus::SetPass(BOOL on) {
    if (Has(KWBUS_PASS) == (on != FALSE)) return S_OK;
    SetState(KWBUS_PASS, on != FALSE);
    return E_NOTIMPL;
}

HRESULT KwHardwareBus::SetProperty(DWORD id, const void* value) {
    const HRESULT hr = KwBusNode::SetProperty(id, value);
    if (hr != E_NOTIMPL || !value) return hr;
    // The port's latency follows the device buffer time while the play path is open.
    if ((id == KWBUSPROP_DEVICEBUFFERTIME || id == KWBUSPROP_LATENCY) && port_ && Has(KWBUS_PLAY_OPEN))
        return port_->SetLatency(*static_cast<const KWNANOTIME*>(value));
    if (id == KWBUSPROP_PACKED24 && port_) return port_->SetProperty(KWPORTPROP_PREFER_PACKED24, value);
    if (id == KWBUSPROP_PORT68 && port_) return port_->SetProperty(KWPORTPROP_RESERVED68, value);
    if (id == KWBUSPROP_RINGTIME) ringTime_ = *static_cast<const LONGLONG*>(value);
    if (id == KWBUSPROP_KEEPOPEN) keepOpen_ = *static_cast<const LONG*>(value);
    return E_NOTIMPL;
}

HRESULT KwHardwareBus::GetProperty(DWORD id, void* out) {
    const HRESULT hr = KwBusNode::GetProperty(id, out);
    if (hr != E_NOTIMPL || !out) return hr;
    if (id == KWBUSPROP_RINGTIME) {
        *static_cast<LONGLONG*>(out) = ringTime_;
        return S_OK;
    }
    if (id == KWBUSPROP_DEVICEBUFFERTIME) return owner_->GetPref(6, out);
    return E_NOTIMPL;
}

HRESULT KwHardwareBus::CheckDeviceFormat(const WAVEFORMATEX* format, BOOL report) {
    if (!format) return E_POINTER;
    if (!port_) return E_UNEXPECTED;
    WAVEFORMATEX asked = *format;
    asked.cbSize = 0;
    switch (format->wFormatTag) {
    case WAVE_FORMAT_IEEE_FLOAT:
        // A port that plays 16-bit PCM at this rate and width takes float from the engine.
        asked.wFormatTag = WAVE_FORMAT_PCM;
        asked.wBitsPerSample = 16;
        asked.nBlockAlign = WORD(2 * format->nChannels);
        asked.nAvgBytesPerSec = DWORD(asked.nBlockAlign) * format->nSamplesPerSec;
        return port_->CheckFormat(&asked);
    case KW_WAVE_FORMAT_PCM24IN32:
        // 24 bits in 32 is asked as PCM of that width; refusals add no line.
        asked.wFormatTag = WAVE_FORMAT_PCM;
        return port_->CheckFormat(&asked);
    case WAVE_FORMAT_PCM: break;
    default: return E_FAIL;
    }
    const HRESULT hr = port_->CheckFormat(&asked);
    if (FAILED(hr) && report) {
        char name[260] = {};
        port_->GetName(name, sizeof name);
        KwErrorHandler_DetailsAddString(hr, "%s does not support %u Hz at %d bits.", name,
                                        unsigned(format->nSamplesPerSec), int(format->wBitsPerSample));
    }
    return hr;
}

HRESULT KwHardwareBus::GetOutputPort(IKWAudioOutPort** out) {
    if (!out) return E_POINTER;
    *out = port_;
    if (!port_) return E_FAIL;
    port_->AddRef();
    return S_OK;
}

HRESULT KwHardwareBus::GetEffectiveRate(double* out) {
    if (!out) return E_POINTER;
    *out = Has(KWBUS_RATE_REVERSED) ? -rate_ : rate_;
    return S_OK;
}

// --- loop records ----------------------------------------------------------------------------

HRESULT KwHardwareBus::SetLoopPoints(LONGLONG anchor, const _tag_looppoint* loop) {
    if (!loop) return S_FALSE;
    {
        // The port's thread takes the record over between steps (never waiting for this lock).
        std::lock_guard<std::mutex> hold(busLock_);
        KwLoop_Apply(pendingLoop_, *loop, mixFormat_.nSamplesPerSec ? mixFormat_.nSamplesPerSec : owner_->RenderRate(),
                     false);
        if (!portRunning_.load() || !Has(KWBUS_PREPARED)) {
            loop_ = pendingLoop_;
            pendingFlag_.store(false, std::memory_order_release);
        } else {
            pendingFlag_.store(true, std::memory_order_release);
        }
    }
    // Audio queued behind a wrap was rendered with the old loop: throw it away, but never the
    // wrap itself, which plays out before the new record takes effect.
    if (pendingFlag_.load() && wrapsInFlight_.load() > 0) flushRequest_.store(1, std::memory_order_release);
    for (const KwBusRoute& r : inputs_)
        if (r.bus->GetKind() != BUSTYPE_PREVIEW) r.bus->SetLoopPoints(anchor, loop);
    return S_FALSE;
}

HRESULT KwHardwareBus::GetLoopPoints(_tag_looppoint* out) {
    if (!out) return S_FALSE;
    *out = loop_;
    return S_OK;
}

HRESULT KwHardwareBus::SetLoopPointsIfIdle(DWORD, LONGLONG anchor, const _tag_looppoint* loop) {
    if (!Has(KWBUS_PREPARED)) SetLoopPoints(anchor, loop);
    return S_FALSE;
}

HRESULT KwHardwareBus::Flush(LONGLONG, LONGLONG) {
    if (!Has(KWBUS_PREPARED)) return E_UNEXPECTED;
    flushRequest_.store(1, std::memory_order_release);
    return S_OK;
}

// --- rate and direction ---------------------------------------------------------------------

HRESULT KwHardwareBus::SetRate(double rate, DWORD ramp) {
    std::lock_guard<std::mutex> hold(busLock_);
    requestedRate_ = std::fabs(rate);
    const DWORD reversed = rate < 0 ? 1 : 0;
    if (Has(KWBUS_PLAY_OPEN)) {
        if (std::fabs(rate) != rate_ || requestedRate_ != renderRate_) rateChangePending_.store(1);
        rateFlags_ = ramp;
        SetState(KWBUS_BACK_REQUESTED, reversed != 0);
        if (bool(reversed) != Has(KWBUS_RATE_REVERSED)) rateChangePending_.store(1);
    } else {
        renderRate_ = rate_ = requestedRate_;
        SetState(KWBUS_RATE_REVERSED | KWBUS_BACK_REQUESTED | KWBUS_BACKWARDS, reversed != 0);
        rateChangePending_.store(0);
        rateFlags_ = 0;
    }
    return S_OK;
}

HRESULT KwHardwareBus::SetRateReversed(DWORD on) {
    std::lock_guard<std::mutex> hold(busLock_);
    const bool back = (on & 1) != 0;
    if (Has(KWBUS_PLAY_OPEN)) {
        SetState(KWBUS_BACK_REQUESTED, back);
        if (back != Has(KWBUS_RATE_REVERSED)) rateChangePending_.store(1);
    } else {
        SetState(KWBUS_RATE_REVERSED | KWBUS_BACK_REQUESTED | KWBUS_BACKWARDS, back);
        rateChangePending_.store(0);
    }
    return S_OK;
}

HRESULT KwHardwareBus::GetRateReversed(LONG* out) {
    if (!out) return E_POINTER;
    *out = Has(KWBUS_RATE_REVERSED) ? -1 : 0;
    return S_OK;
}

void KwHardwareBus::UpdateRate() {
    double rate = requestedRate_;
    DWORD reverse = Has(KWBUS_BACK_REQUESTED) ? 1 : 0;
    owner_->TakeRate(&rate, &reverse);
    // The port's thread never waits for the setter: a request arriving now is taken next time.
    std::unique_lock<std::mutex> hold(busLock_, std::try_to_lock);
    if (!hold.owns_lock()) return;
    requestedRate_ = rate;
    SetState(KWBUS_BACK_REQUESTED, reverse != 0);
    if (rateChangePending_.load() && renderRate_ != requestedRate_) {
        const double step = rateFlags_ ? (requestedRate_ - renderRate_) / double(rateFlags_) : requestedRate_ - renderRate_;
        renderRate_ += step;
        if (std::fabs(renderRate_ - requestedRate_) < 1e-12) renderRate_ = requestedRate_;
        rate_ = renderRate_;
        rateChangePending_.store(renderRate_ != requestedRate_ ? 1 : 0);
    }
    const bool back = Has(KWBUS_BACK_REQUESTED);
    if (back != Has(KWBUS_BACKWARDS)) {
        // A new direction restarts the ring at the frame the port is about to play.
        SetState(KWBUS_BACKWARDS | KWBUS_RATE_REVERSED, back);
        rateChangePending_.store(renderRate_ != requestedRate_ ? 1 : 0);
        ResetRing(ReadPosition());
    }
}

// --- preparation ----------------------------------------------------------------------------

HRESULT KwHardwareBus::AllocateMixBuffer() {
    FreeMixBuffer();
    const DWORD rate = mixFormat_.nSamplesPerSec;
    DWORD buffers = 0;
    if (rendering_) {
        preroll_ = wanted_ = KwLoop_TimeToSamples(ringTime_, rate);
    } else {
        // The error box of the failed play command shows these lines.
        if (!port_ || FAILED(port_->GetProperty(KWPORTPROP_BUFFER_SETTING, &buffers)) || buffers == 0) {
            KwErrorHandler_DetailsAddString(E_FAIL, "AllocateMixBuffer(%s) : pAudioOut has 0 buffers allocated!",
                                            name_);
            return E_UNEXPECTED;
        }
        if (IKWAudioDevice* device = owner_->Device()) {
            int preferred = 0;
            const HRESULT hr = device->GetBufferSizes(nullptr, nullptr, &preferred, nullptr);
            if (FAILED(hr)) return hr;
            preroll_ = preferred;
        } else {
            LONGLONG latency = 0;
            owner_->GetPref(6, &latency);
            if (latency <= 0) {
                KwErrorHandler_DetailsAddString(E_FAIL, "AllocateMixBuffer(%s) : mixer has latency of ZERO!", name_);
                return E_UNEXPECTED;
            }
            preroll_ = KwLoop_TimeToSamples(latency, rate);
        }
        wanted_ = preroll_ * LONGLONG(buffers);
    }
    if (wanted_ <= 0 || preroll_ <= 0) {
        KwErrorHandler_DetailsAddString(E_UNEXPECTED,
                                        "AllocateMixBuffer(%s) : m_ccWanted is ZERO! (m_ccPreroll %I64d nBuffers %d)",
                                        name_, preroll_, int(buffers));
        KwErrorHandler_DetailsAddString(
            E_UNEXPECTED, "AllocateMixBuffer(%s) : m_wfxPrepared.nSamplesPerSec is %d! (m_ccPreroll %I64d nBuffers %d)",
            name_, int(rate), preroll_, int(buffers));
        return E_UNEXPECTED;
    }
    capacity_ = wanted_;
    scratchFrames_ = wanted_ + 500;
    channelsInRing_ = std::max<int>(mixFormat_.nChannels, 1);
    const size_t samples = size_t(capacity_ + scratchFrames_) * channelsInRing_;
    ring_.reset(new (std::nothrow) float[samples]());
    // The fade over a seam takes at least 5 ms whatever the device's buffer.
    flushCapacity_ = std::max<LONGLONG>(preroll_, std::max<LONGLONG>(LONGLONG(rate) / 200, 1));
    flushBuffer_.reset(new (std::nothrow) float[size_t(flushCapacity_) * channelsInRing_]());
    if (!ring_ || !flushBuffer_) {
        FreeMixBuffer();
        return E_OUTOFMEMORY;
    }
    scratch_ = ring_.get() + size_t(capacity_) * channelsInRing_;
    renderStep_ = preroll_;
    ResetRing(0);
    return S_OK;
}

void KwHardwareBus::FreeMixBuffer() {
    ring_.reset();
    flushBuffer_.reset();
    scratch_ = nullptr;
    capacity_ = scratchFrames_ = flushCapacity_ = flushLength_ = fadeLength_ = fadeDone_ = 0;
    readIdx_ = writeIdx_ = 0;
    fill_.store(0);
    chunkHead_ = chunkCount_ = 0;
}

HRESULT KwHardwareBus::Prepare(const WAVEFORMATEX* format, BOOL rendering) {
    if (Has(KWBUS_PREPARED)) return S_OK;
    if (!format) return E_POINTER;
    mixFormat_ = *format;
    // An output that plays one pair of a wider master mixes as wide as its port.
    if (!rendering && deviceFormat_.nChannels && deviceFormat_.nChannels < mixFormat_.nChannels)
        mixFormat_ = KwEngine_FloatFormat(deviceFormat_.nChannels, mixFormat_.nSamplesPerSec);
    rendering_ = rendering;
    HRESULT hr = AllocateMixBuffer();
    if (FAILED(hr)) return hr;
    blockFrames_ = LONG(std::min<LONGLONG>(wanted_, 0x7FFFFFFF));
    if (!meter_.IsAllocated() && FAILED(meter_.Alloc(recordCount_))) {
        FreeMixBuffer();
        return E_OUTOFMEMORY;
    }
    if (!rendering && FAILED(AllocInputQueue(0x3))) {
        meter_.Free();
        FreeMixBuffer();
        return E_OUTOFMEMORY;
    }
    if (!rendering) {
        if (resampler_) KwAudio_ResampleClose(resampler_);
        resampler_ = nullptr;
        KwAudio_ResampleOpen(&resampler_, KwAudio_GetSampleType(&mixFormat_), LONG(mixFormat_.nSamplesPerSec),
                             LONG(mixFormat_.nSamplesPerSec), mixFormat_.nChannels, 0x100);
        if (keepOpen_) OpenPort();
    }
    SetState(KWBUS_METER_OUT | KWBUS_METER_IN, !rendering);
    SetState(KWBUS_PREPARED, true);
    return S_OK;
}

HRESULT KwHardwareBus::AddInput(IKWMixerIn* source, const WAVEFORMATEX* format, DWORD mask, BOOL rendering) {
    AddInputEntry(static_cast<KwBusNode*>(source), mask);
    HRESULT hr = S_OK;
    if (!Has(KWBUS_PREPARED)) hr = Prepare(format, rendering);
    playedFrames_ = 0;
    return hr;
}

HRESULT KwHardwareBus::Unprepare() {
    if (!Has(KWBUS_PREPARED)) return S_OK;
    if (!rendering_ && keepOpen_) ClosePort(TRUE);
    FreeMixBuffer();
    meter_.Free();
    FreeInputQueues();
    if (resampler_) KwAudio_ResampleClose(resampler_);
    resampler_ = nullptr;
    SetState(KWBUS_PREPARED, false);
    return S_OK;
}

HRESULT KwHardwareBus::RemoveInput(IKWMixerIn* source) {
    RemoveInputEntry(static_cast<KwBusNode*>(source));
    if (Has(KWBUS_PREPARED)) Unprepare();
    playedFrames_ = 0;
    return S_OK;
}

HRESULT KwHardwareBus::OpenPort() {
    if (portOpen_ || !port_) return port_ ? S_OK : E_UNEXPECTED;
    LONGLONG latency = 0;
    owner_->GetPref(6, &latency);
    WAVEFORMATEX format = deviceFormat_;
    const HRESULT hr = port_->Open(&format, nullptr, nullptr, nullptr, &latency, &KwHardwareBus::PortCallback, this);
    if (SUCCEEDED(hr)) {
        deviceFormat_ = format;
        portOpen_ = true;
        playedFrames_ = 0;
    }
    return hr;
}

HRESULT KwHardwareBus::ClosePort(BOOL force) {
    if (!port_ || !portOpen_) return S_OK;
    if (keepOpen_ && !force) {
        if (!Has(KWBUS_PREVIEW_OPEN)) SetState(KWBUS_PLAY_OPEN, false);
        return S_OK;
    }
    const HRESULT hr = port_->Close();
    portOpen_ = false;
    return hr;
}

// --- transport steps ------------------------------------------------------------------------

void KwHardwareBus::ResetRing(LONGLONG position) {
    // The preview goes on from the frame the port takes next; the play from position.
    previewPos_ = ChunkPreviewPosition();
    previewWraps_.store(0, std::memory_order_release);
    readIdx_ = writeIdx_ = 0;
    fill_.store(0, std::memory_order_release);
    chunkHead_ = chunkCount_ = 0;
    wrapsInFlight_.store(0, std::memory_order_release);
    cursor_ = position;
    owedFrames_ = 0;
    leadInBefore_ = false;
    PublishReadPosition();
}

HRESULT KwHardwareBus::Open(LONGLONG time) {
    if (Has(KWBUS_PLAY_OPEN)) return S_OK;
    HRESULT hr = ForInputs(KWBUS_PREPARED, [&](KwBusNode* b) { return b->Open(time); });
    if (FAILED(hr)) return hr;
    // A running preview owns the ring: the play cursor moves on the port's next pull, and
    // the port's thread sets the loop anchor with it.
    if (portRunning_.load() && Has(KWBUS_PREVIEW_RUNNING)) {
        seekRequest_.store(time >= 0 ? ToSamples(time) : playPos_, std::memory_order_release);
    } else {
        if (time >= 0) playPos_ = ToSamples(time);
        ResetRing(playPos_);
        pendingLeadIn_ = 0;
    }
    passCount_ = 0;
    if (!rendering_ && FAILED(hr = OpenPort())) return hr;
    SetState(KWBUS_PLAY_OPEN, true);
    SetState(KWBUS_END_REACHED | KWBUS_END_REACHED2, false);
    return S_OK;
}

HRESULT KwHardwareBus::Close() {
    if (!Has(KWBUS_PLAY_OPEN)) return S_OK;
    ForInputs(0, [](KwBusNode* b) { return b->Close(); });
    SetState(KWBUS_PLAY_OPEN, false);
    if (!rendering_ && !Has(KWBUS_PREVIEW_OPEN)) ClosePort(FALSE);
    return S_OK;
}

// The cue of one channel: the port pauses pre-filled for it, unless it already plays or
// pauses for another channel or the monitor.
void KwHardwareBus::CueChannel(DWORD cued, DWORD others) {
    SetState(cued, true);
    if (rendering_ || !port_ || Has(others)) return;
    pendingLeadIn_ = positionOffset_;
    BeginHeard();
    portRunning_.store(1);
    if (FAILED(port_->Pause())) {
        portRunning_.store(0);
        SetState(cued, false);
    }
}

// The start of one channel: it joins a port that already runs for the others (the audio
// queued ahead is rendered again with it in), else the port starts.
HRESULT KwHardwareBus::StartChannel(DWORD running, DWORD cued, DWORD others) {
    SetState(running, true);
    SetState(cued | KWBUS_END_REACHED, false);  // the channel brings material of its own
    if (portRunning_.load() && Has(others)) {
        flushRequest_.store(1, std::memory_order_release);
        return S_OK;
    }
    playedFrames_ = 0;
    if (!portRunning_.load()) BeginHeard();
    portRunning_.store(1);
    if (!rendering_ && port_) {
        const HRESULT hr = port_->Start(0);
        if (FAILED(hr)) {
            portRunning_.store(0);
            SetState(running, false);
            return hr;
        }
    }
    return S_OK;
}

// The stop of one channel: it leaves the ring while the port goes on for the others, else
// the port stops and the ring empties.
HRESULT KwHardwareBus::StopChannel(DWORD bits, DWORD others) {
    if (portRunning_.load() && Has(others)) {
        SetState(bits, false);
        flushRequest_.store(1, std::memory_order_release);
        WaitForRenderInProgress();
        return S_OK;
    }
    if (!rendering_ && port_) {
        const HRESULT hr = port_->Stop();
        if (hr != S_OK) return hr;
    }
    WaitForRenderInProgress();
    SetState(bits, false);
    portRunning_.store(0);
    ResetRing(ReadPosition());
    pendingLeadIn_ = 0;
    playedFrames_ = 0;
    return S_OK;
}

HRESULT KwHardwareBus::Cue(LONGLONG time) {
    if (Has(KWBUS_PLAY_CUED)) return S_OK;
    const HRESULT hr = ForInputs(KWBUS_PREPARED, [&](KwBusNode* b) { return b->Cue(time); });
    if (FAILED(hr)) return hr;
    // A port that runs for the monitor alone goes on filling straight while play is cued (the
    // monitor opened the path, so the open left the play's place alone). Play joins it at its
    // start: the start delay first, then the mix from the cued place. The port's thread takes
    // neither while it fills straight.
    joinsMonitor_ = !rendering_ && port_ && portRunning_.load() && Has(KWBUS_MONITORING) &&
                    !Has(KWBUS_PREVIEW_CUED | KWBUS_PREVIEW_RUNNING);
    if (joinsMonitor_) {
        pendingLeadIn_ = positionOffset_;
        seekRequest_.store(time >= 0 ? ToSamples(time) : playPos_, std::memory_order_release);
    }
    CueChannel(KWBUS_PLAY_CUED, KWBUS_PREVIEW_CUED | KWBUS_PREVIEW_RUNNING | KWBUS_MONITORING);
    return S_OK;
}

HRESULT KwHardwareBus::Start(LONGLONG time) {
    if (Has(KWBUS_PLAY_RUNNING)) return S_OK;
    const HRESULT hr = ForInputs(KWBUS_PREPARED, [&](KwBusNode* b) { return b->Start(time); });
    if (FAILED(hr)) return hr;
    if (joinsMonitor_ && portRunning_.load() && Has(KWBUS_MONITORING)) {
        // The cue left the place and the delay waiting: nothing queued needs rendering again.
        // What the port still holds of the monitor plays first, so the delay is that much
        // shorter; a port that holds more than the delay starts the mix further on.
        joinsMonitor_ = false;
        LONGLONG device = 0;
        LONGLONG queued = 0;
        if (SUCCEEDED(port_->GetPosition(&device)))
            queued = std::max<LONGLONG>(handed_.load() - (device - deviceBase_.load()), 0);
        const LONGLONG lead = pendingLeadIn_.load() - queued;
        pendingLeadIn_ = std::max<LONGLONG>(lead, 0);
        if (lead < 0) {
            const LONGLONG at = seekRequest_.load(std::memory_order_acquire);
            if (at >= 0) seekRequest_.store(Has(KWBUS_BACKWARDS) ? std::max<LONGLONG>(at + lead, 0) : at - lead,
                                            std::memory_order_release);
        }
        SetState(KWBUS_PLAY_RUNNING, true);
        SetState(KWBUS_PLAY_CUED | KWBUS_END_REACHED, false);
        return S_OK;
    }
    joinsMonitor_ = false;
    return StartChannel(KWBUS_PLAY_RUNNING, KWBUS_PLAY_CUED, KWBUS_PREVIEW_RUNNING | KWBUS_MONITORING);
}

HRESULT KwHardwareBus::Stop() {
    joinsMonitor_ = false;
    if (Has(KWBUS_PLAY_CUED | KWBUS_PLAY_RUNNING)) {
        const HRESULT hr = StopChannel(KWBUS_PLAY_CUED | KWBUS_PLAY_RUNNING, KWBUS_PREVIEW_RUNNING | KWBUS_MONITORING);
        if (hr != S_OK) return hr;
        if (portRunning_.load() && !Has(KWBUS_PREVIEW_RUNNING)) {
            // The monitor goes on alone: a place or a delay play did not take is no longer due.
            seekRequest_.store(-1, std::memory_order_release);
            pendingLeadIn_ = 0;
        }
        // A preview that was only cued goes with the port.
        if (!portRunning_.load()) SetState(KWBUS_PREVIEW_CUED | KWBUS_PREVIEW_RUNNING, false);
        passCount_ = 0;
        meter_.Reset();
    }
    ForInputs(KWBUS_PREPARED, [](KwBusNode* b) { return b->Stop(); });
    return S_OK;
}

// --- the preview channel -----------------------------------------------------------------------

void KwHardwareBus::MovePreview(LONGLONG position) {
    if (portRunning_.load()) {
        previewSeekRequest_.store(position, std::memory_order_release);
        return;
    }
    previewPos_ = previewAnchor_ = position;
    PublishReadPosition();
}

HRESULT KwHardwareBus::OpenPreview(LONGLONG time) {
    if (Has(KWBUS_PREVIEW_OPEN)) return S_OK;
    HRESULT hr = S_OK;
    if (KwBusNode* preview = CarriedPreview())
        if (FAILED(hr = preview->Open(time))) return hr;
    if (!Has(KWBUS_PLAY_CUED | KWBUS_PLAY_RUNNING) && !portRunning_.load()) ResetRing(cursor_);
    if (time >= 0) {
        MovePreview(ToSamples(time));
        previewPass_ = 0;
    }
    if (!rendering_ && FAILED(hr = OpenPort())) return hr;
    SetState(KWBUS_PREVIEW_OPEN, true);
    SetState(KWBUS_END_REACHED, false);
    return S_OK;
}

HRESULT KwHardwareBus::ClosePreview() {
    if (!Has(KWBUS_PREVIEW_OPEN)) return S_OK;
    if (KwBusNode* preview = CarriedPreview()) preview->Close();
    SetState(KWBUS_PREVIEW_OPEN, false);
    if (!rendering_ && !Has(KWBUS_PLAY_OPEN)) ClosePort(FALSE);
    return S_OK;
}

HRESULT KwHardwareBus::CuePreview(LONGLONG time) {
    if (Has(KWBUS_PREVIEW_CUED)) return S_OK;
    if (KwBusNode* preview = CarriedPreview()) {
        const HRESULT hr = preview->Cue(time);
        if (FAILED(hr)) return hr;
    }
    CueChannel(KWBUS_PREVIEW_CUED, KWBUS_PLAY_CUED | KWBUS_PLAY_RUNNING | KWBUS_MONITORING);
    return S_OK;
}

HRESULT KwHardwareBus::StartPreview(LONGLONG time) {
    if (Has(KWBUS_PREVIEW_RUNNING)) return S_OK;
    if (KwBusNode* preview = CarriedPreview()) {
        const HRESULT hr = preview->Start(time);
        if (FAILED(hr)) return hr;
    }
    return StartChannel(KWBUS_PREVIEW_RUNNING, KWBUS_PREVIEW_CUED, KWBUS_PLAY_RUNNING | KWBUS_MONITORING);
}

HRESULT KwHardwareBus::StopPreview() {
    if (Has(KWBUS_PREVIEW_CUED | KWBUS_PREVIEW_RUNNING)) {
        const HRESULT hr = StopChannel(KWBUS_PREVIEW_CUED | KWBUS_PREVIEW_RUNNING,
                                       KWBUS_PLAY_CUED | KWBUS_PLAY_RUNNING | KWBUS_MONITORING);
        if (hr != S_OK) return hr;
    }
    previewPass_ = 0;
    if (KwBusNode* preview = CarriedPreview()) preview->Stop();
    return S_OK;
}

HRESULT KwHardwareBus::SeekPreview(LONGLONG time, LONGLONG, const _tag_looppoint* loop) {
    if (loop) SetPreviewLoop(loop);
    if (time >= 0) {
        MovePreview(ToSamples(time));
        previewPass_ = 0;
        // The preview queued ahead belongs to the old position.
        if (portRunning_.load()) flushRequest_.store(1, std::memory_order_release);
    }
    return S_FALSE;
}

HRESULT KwHardwareBus::SetPreviewLoop(const _tag_looppoint* loop) {
    if (!loop) return S_FALSE;
    std::lock_guard<std::mutex> hold(busLock_);
    KwLoop_Apply(previewPendingLoop_, *loop,
                 mixFormat_.nSamplesPerSec ? mixFormat_.nSamplesPerSec : owner_->RenderRate(), false);
    if (!portRunning_.load() || !Has(KWBUS_PREPARED)) {
        previewLoop_ = previewPendingLoop_;
        previewPendingFlag_.store(false, std::memory_order_release);
    } else {
        previewPendingFlag_.store(true, std::memory_order_release);
    }
    return S_OK;
}

HRESULT KwHardwareBus::SetPreviewEndTime(LONGLONG time) {
    previewEndTime_ = time;
    previewEnd_ = time >= KWENGINE_NO_END ? KWENGINE_NO_END : ToSamples(time);
    return S_OK;
}

HRESULT KwHardwareBus::GetPreviewPosition(LONGLONG* position) {
    if (!position) return E_POINTER;
    *position = 0;
    if (!port_ && !rendering_) return E_UNEXPECTED;
    *position = std::max<LONGLONG>(std::min(PreviewReadPosition(), previewEnd_), 0);
    return S_OK;
}

HRESULT KwHardwareBus::GetPreviewTime(LONGLONG* time) {
    if (!time) return E_POINTER;
    *time = 0;
    LONGLONG position = 0;
    const HRESULT hr = GetPreviewPosition(&position);
    if (FAILED(hr)) return hr;
    *time = position == previewEnd_ ? previewEndTime_ : KwSamplesToNanoTime(position, mixFormat_.nSamplesPerSec);
    return S_OK;
}

HRESULT KwHardwareBus::Seek(LONGLONG time, LONGLONG end, const _tag_looppoint* loop) {
    const HRESULT hr = ForInputs(KWBUS_PLAY_OPEN, [&](KwBusNode* b) { return b->Seek(time, end, loop); });
    if (FAILED(hr)) return hr;
    if (loop) SetLoopPoints(-1, loop);
    if (time >= 0) {
        const LONGLONG position = ToSamples(time);
        if (portRunning_.load()) {
            // The port's thread owns the ring while it runs: it moves on its next pull.
            seekRequest_.store(position, std::memory_order_release);
            WaitForRenderInProgress();
        } else {
            playPos_ = position;
            ResetRing(position);
        }
    }
    return S_FALSE;
}

HRESULT KwHardwareBus::SetPositionOffset(LONGLONG samples) {
    if (!portRunning_.load()) {
        positionOffset_ = samples;
        return S_OK;
    }
    const LONGLONG old = positionOffset_;
    LONGLONG pending = pendingLeadIn_.load();
    while (pending <= old) {
        const LONGLONG next = samples >= old                ? pending + (samples - old)
                              : old - samples < pending ? pending - (old - samples)
                                                        : 0;
        if (pendingLeadIn_.compare_exchange_weak(pending, next)) break;
    }
    positionOffset_ = samples;
    return S_OK;
}

// --- rendering ahead -------------------------------------------------------------------------

// A channel stands where the first queued chunk it advanced through begins (at its untaken
// frame); when it advanced in none, where its cursor stands now.
LONGLONG KwHardwareBus::ChunkReadPosition() const {
    for (int i = 0; i < chunkCount_; ++i) {
        const KwRingChunk& c = chunks_[(chunkHead_ + i) % kMaxChunks];
        if (c.played) return i == 0 ? c.PlayAt() : c.start;
    }
    return cursor_;
}

LONGLONG KwHardwareBus::ChunkPreviewPosition() const {
    for (int i = 0; i < chunkCount_; ++i) {
        const KwRingChunk& c = chunks_[(chunkHead_ + i) % kMaxChunks];
        if (c.previewed) return i == 0 ? c.PreviewAt() : c.previewStart;
    }
    return previewPos_;
}

void KwHardwareBus::QueueChunk(LONGLONG start, LONGLONG count, bool backward, bool wrap, bool played,
                               LONGLONG previewStart, bool previewed, bool previewWrap) {
    chunks_[(chunkHead_ + chunkCount_) % kMaxChunks] = {start,   count,        cursor_,    0,           backward, wrap,
                                                        played, previewStart, previewPos_, previewed, previewWrap};
    ++chunkCount_;
}

void KwHardwareBus::RenderContinuation(LONGLONG position, LONGLONG frames) {
    float* buf = flushBuffer_.get();
    std::fill(buf, buf + size_t(frames) * channelsInRing_, 0.0f);
    // Backward play and a channel whose material is over fade from silence.
    if (!PlayActive() || Has(KWBUS_BACKWARDS) || position >= endSample_) return;
    _tag_looppoint unlooped = loop_;
    unlooped.enabled = 0;
    const LONGLONG counter = sourceCounter_;
    if (FAILED(MixInto(buf, 0, position, LONG(frames), 0, 0, renderRate_, &unlooped)))
        std::fill(buf, buf + size_t(frames) * channelsInRing_, 0.0f);
    sourceCounter_ = counter;  // rendered for the fade only: play has not moved
}

void KwHardwareBus::FadeFromKept(float* address, LONGLONG frames) {
    if (KwAudio_GetSampleType(&mixFormat_) != KWST_FLOAT32) return;  // the ring is float
    const float* kept = flushBuffer_.get();
    if (!kept || fadeLength_ <= 0) return;
    const int channels = int(channelsInRing_);
    const double total = double(fadeLength_);
    for (LONGLONG i = 0; i < frames; ++i) {
        const LONGLONG g = fadeDone_ + i;
        const double a = double(g) / total, b = double(fadeLength_ - g) / total;
        for (int c = 0; c < channels; ++c) {
            float& out = address[size_t(i) * channels + c];
            out = float(b * kept[size_t(g) * channels + c] + a * out);
        }
    }
}

void KwHardwareBus::KeepForFade(LONGLONG keep, bool jump, LONGLONG continueAt) {
    const LONGLONG discard = fill_.load(std::memory_order_acquire) - keep;
    fadeLength_ = fadeDone_ = 0;  // a new seam: the kept audio is replaced
    flushLength_ = std::clamp<LONGLONG>(discard, 0, flushCapacity_);
    for (LONGLONG i = 0; i < flushLength_; ++i) {
        const LONGLONG idx = (readIdx_ + keep + i) % capacity_;
        std::memcpy(flushBuffer_.get() + size_t(i) * channelsInRing_, RingAt(idx), sizeof(float) * channelsInRing_);
    }
    if (flushLength_ == 0 && jump) {
        // Nothing queued to fade from: the fade (5 ms) starts from the audio play would have
        // gone on with, so the jump is heard neither as a step nor as a dip to silence.
        flushLength_ = std::min<LONGLONG>(flushCapacity_, std::max<LONGLONG>(mixFormat_.nSamplesPerSec / 200, 1));
        RenderContinuation(continueAt, flushLength_);
    }
    // Whatever is rendered next starts with a fade from the thrown-away audio, so the seam
    // of the re-render is not heard as a click.
    if (flushLength_ > 0) stepFlags_ |= KWMIX_FLUSH_FADE;
}

void KwHardwareBus::ApplyRequests(bool afterSilence) {
    const LONGLONG seek = seekRequest_.exchange(-1, std::memory_order_acq_rel);
    if (seek >= 0) {
        flushRequest_.store(0);
        // Right after the start delay's silence the new place is no seam: nothing to fade.
        if (afterSilence) {
            flushLength_ = fadeLength_ = fadeDone_ = 0;
            stepFlags_ &= ~KWMIX_FLUSH_FADE;
        } else {
            KeepForFade(0, seek != ChunkReadPosition(), cursor_);
        }
        playPos_ = seek;
        ResetRing(seek);
    } else if (flushRequest_.exchange(0, std::memory_order_acq_rel)) {
        FlushRing();
    }
    const LONGLONG previewSeek = previewSeekRequest_.exchange(-1, std::memory_order_acq_rel);
    if (previewSeek >= 0) {
        previewPos_ = previewAnchor_ = previewSeek;
        PublishReadPosition();
    }
}

void KwHardwareBus::FlushRing() {
    // Keep the queued audio up to the end of the first queued wrap while a loop change waits
    // for it; everything after that point is thrown away.
    LONGLONG keep = 0;
    int kept = 0;
    if (pendingFlag_.load(std::memory_order_acquire)) {
        for (int i = 0; i < chunkCount_; ++i) {
            const KwRingChunk& c = chunks_[(chunkHead_ + i) % kMaxChunks];
            if (!c.wrap) continue;
            for (int j = 0; j <= i; ++j) {
                const KwRingChunk& k = chunks_[(chunkHead_ + j) % kMaxChunks];
                keep += k.count - k.taken;
            }
            kept = i + 1;
            break;
        }
    }
    const KwRingChunk* last = kept ? &chunks_[(chunkHead_ + kept - 1) % kMaxChunks] : nullptr;
    const LONGLONG resume = last ? last->next : ChunkReadPosition();
    const LONGLONG previewResume = last ? last->previewNext : ChunkPreviewPosition();
    LONG previewWraps = 0;
    for (int i = 0; i < kept; ++i)
        if (chunks_[(chunkHead_ + i) % kMaxChunks].previewWrap) ++previewWraps;
    // The first discarded frames are kept for the fade that hides the seam. With none, a
    // loop that folds the place play resumes from is a jump all the same.
    LONGLONG folded = resume;
    const bool jump = !pendingFlag_.load(std::memory_order_acquire) && PlayActive() &&
                      KWMixer_AdjustforLoop(loop_, playPos_, folded, Has(KWBUS_BACKWARDS) ? 1 : 0) == 0;
    KeepForFade(keep, jump, resume);
    chunkCount_ = kept;
    wrapsInFlight_.store(kept ? 1 : 0, std::memory_order_release);
    previewWraps_.store(previewWraps, std::memory_order_release);
    writeIdx_ = (readIdx_ + keep) % capacity_;
    fill_.store(keep, std::memory_order_release);
    cursor_ = resume;
    previewPos_ = previewResume;
    PublishReadPosition();
}

namespace {
// Frames a channel can render from pos before its range end or its loop end (0: its material
// is over). Unless a loop change waits, pos is first folded into the loop.
LONGLONG ChannelRoom(LONGLONG& pos, LONGLONG end, const _tag_looppoint& loop, LONGLONG anchor, bool pending,
                     bool back, LONGLONG n) {
    if (!pending) {
        KWMixer_AdjustforLoop(loop, anchor, pos, back ? 1 : 0);
        KWMixer_BoundbyLoop(loop, anchor, pos, n, back ? 1 : 0);
        // A step that starts short of the loop may still reach past its far end: it stops
        // there too, or the pass would be skipped and play land in the middle of the loop.
        if (loop.enabled && loop.sampleLength > 0) {
            const LONGLONG start = loop.sampleStart, end = loop.sampleStart + loop.sampleLength;
            if (!back && anchor <= end && pos < start) n = std::min(n, end - pos);
            if (back && anchor >= start && pos > end) n = std::min(n, pos - start);
        }
    }
    if (!back) return pos >= end ? 0 : std::min(n, end - pos);
    return std::min(n, std::max<LONGLONG>(pos, 0));
}

bool ChannelHasMaterial(LONGLONG pos, LONGLONG end, bool back) { return back ? pos > 0 : pos < end; }
}  // namespace

LONGLONG KwHardwareBus::PlanStep(float** out, LONGLONG wanted) {
    *out = nullptr;
    if (chunkCount_ >= kMaxChunks) return 0;
    const LONGLONG room =
        std::min({wanted, capacity_ - fill_.load(std::memory_order_acquire), capacity_ - writeIdx_});
    if (room <= 0) return 0;
    const bool pending = LoopPendingForStep();
    // While a loop change waits for a queued wrap nothing more is rendered with the old loop.
    if (pending && wrapsInFlight_.load(std::memory_order_acquire) > 0) return 0;
    const bool back = Has(KWBUS_BACKWARDS);
    // A step never crosses the end or loop end of a channel that still has material; a
    // channel whose material is over plays silence and does not hold the other back.
    LONGLONG n = 0;
    auto take = [&](LONGLONG channelRoom) {
        if (channelRoom > 0) n = n ? std::min(n, channelRoom) : channelRoom;
    };
    if (PlayActive()) take(ChannelRoom(cursor_, endSample_, loop_, playPos_, pending, back, room));
    if (PreviewActive())
        take(ChannelRoom(previewPos_, previewEnd_, previewLoop_, previewAnchor_,
                         previewPendingFlag_.load(std::memory_order_acquire), back, room));
    if (n <= 0) return 0;
    *out = RingAt(writeIdx_);
    return n;
}

KwBusNode* KwHardwareBus::CarriedPreview() const {
    KwBusNode* preview = CarriesPreview() ? owner_->PreviewBus() : nullptr;
    return preview && preview->Has(KWBUS_PREPARED) ? preview : nullptr;
}

bool KwHardwareBus::RenderPreviewChunk(float* address, LONGLONG count, DWORD flags) {
    const bool back = Has(KWBUS_BACKWARDS);
    if (KwBusNode* preview = CarriedPreview()) {
        const LONGLONG start = back ? previewPos_ - count : previewPos_;
        const double rate = back ? -renderRate_ : renderRate_;
        // A failed preview block is heard as silence; its time passes all the same.
        if (FAILED(preview->MixInto(address, BUSTYPE_HARDWARE, start, LONG(count), flags | KWMIX_PREVIEW, 0x3, rate,
                                    &previewLoop_)))
            owner_->CountUnderrun();
    }
    previewPos_ += back ? -count : count;
    if (previewPendingFlag_.load(std::memory_order_acquire)) return false;
    if (KWMixer_AdjustforLoop(previewLoop_, previewAnchor_, previewPos_, back ? 1 : 0) != 0) return false;
    ++previewPass_;
    previewWraps_.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

LONGLONG KwHardwareBus::RenderChunk(float* address, LONGLONG count, DWORD flags) {
    const bool back = Has(KWBUS_BACKWARDS);
    const bool play = PlayActive() && ChannelHasMaterial(cursor_, endSample_, back);
    const bool preview = PreviewActive() && ChannelHasMaterial(previewPos_, previewEnd_, back);
    if (play) {
        const HRESULT hr = MixInto(address, 0, cursor_, LONG(count), flags, 0, renderRate_, &loop_);
        if (FAILED(hr)) {
            // A client that timed out leaves the device without audio: the transport's monitor
            // sees the mark and ends the run with the reason.
            if (hr == KWE_MIXTIMEOUT) owner_->SetStateBits(KWMIXER_TIMED_OUT, true);
            return 0;
        }
    } else {
        KwAudio_FillSilence(&mixFormat_, address, DWORD(count));
    }
    const LONGLONG previewStart = previewPos_;
    const bool previewWrapped =
        preview && RenderPreviewChunk(address, count, (play ? 0 : KWMIX_DEST_EMPTY) | (flags & KWMIX_WRAP));
    // The ring holds audio in play order: a backward block is turned round.
    if (back) KwAudio_Reverse(&mixFormat_, address, &mixFormat_, address, unsigned(count), 1.0f);
    // A running preview is rendered again sample for sample after the seam: a fade there
    // would only dip it.
    // The fade spans the first step after the seam, and at least 5 ms of the kept audio: a step
    // that a loop end cuts short (a few frames) would squeeze it into a click.
    if ((flags & KWMIX_FLUSH_FADE) && flushLength_ > 0 && !preview) {
        const LONGLONG least = std::max<LONGLONG>(mixFormat_.nSamplesPerSec / 200, 1);
        fadeLength_ = std::min(flushLength_, std::max(count, least));
        fadeDone_ = 0;
    }
    if (fadeDone_ < fadeLength_ && !preview) {
        const LONGLONG n = std::min(fadeLength_ - fadeDone_, count);
        FadeFromKept(address, n);
        fadeDone_ += n;
    }
    if (fadeDone_ >= fadeLength_ || preview) fadeLength_ = fadeDone_ = 0;
    flushLength_ = 0;  // the kept audio belongs to this seam only
    const LONGLONG start = cursor_;
    bool wrapped = false;
    if (play) {
        cursor_ += back ? -count : count;
        if (!LoopPendingForStep()) {
            LONGLONG p = cursor_;
            if (KWMixer_AdjustforLoop(loop_, playPos_, p, back ? 1 : 0) == 0) {
                cursor_ = p;
                sourceCounter_ = loop_.sampleStart;
                ++passCount_;
                wrapsInFlight_.fetch_add(1, std::memory_order_acq_rel);
                wrapped = true;
            }
        }
    }
    QueueChunk(start, count, back, wrapped, play, previewStart, preview, previewWrapped);
    return count;
}

void KwHardwareBus::RenderStep() {
    // A waiting loop record becomes active once no wrapped audio is queued; the step that
    // applies it fades in from the audio the flush kept.
    keepOldLoop_ = false;
    if (pendingFlag_.load(std::memory_order_acquire) && wrapsInFlight_.load(std::memory_order_acquire) == 0) {
        std::unique_lock<std::mutex> hold(busLock_, std::try_to_lock);
        if (hold.owns_lock()) {
            loop_ = pendingLoop_;
            passCount_ = 0;
            pendingFlag_.store(false, std::memory_order_release);
            stepFlags_ |= KWMIX_FLUSH_FADE;
            // A new loop that folds play back is a jump: with nothing kept to fade from,
            // the audio after it fades in.
            LONGLONG folded = cursor_;
            if (flushLength_ == 0 &&
                KWMixer_AdjustforLoop(loop_, playPos_, folded, Has(KWBUS_BACKWARDS) ? 1 : 0) == 0)
                KeepForFade(fill_.load(std::memory_order_acquire), true, cursor_);
        } else {
            // The setter holds the record: this step still plays by the old loop, cut and
            // folded at its end, rather than running on past it unlooped.
            keepOldLoop_ = true;
        }
    }
    if (previewPendingFlag_.load(std::memory_order_acquire) && previewWraps_.load(std::memory_order_acquire) == 0) {
        std::unique_lock<std::mutex> hold(busLock_, std::try_to_lock);
        if (hold.owns_lock()) {
            previewLoop_ = previewPendingLoop_;
            previewPass_ = 0;
            previewPendingFlag_.store(false, std::memory_order_release);
        }
    }
    float* address = nullptr;
    const LONGLONG n = PlanStep(&address, renderStep_);
    if (n <= 0) {
        if (chunkCount_ >= kMaxChunks || fill_.load() >= capacity_) return;
        if (pendingFlag_.load() && wrapsInFlight_.load() > 0) return;
        if (!PlayActive() && !PreviewActive()) return;
        // Neither channel has anything left to render.
        SetState(KWBUS_END_REACHED, true);
        return;
    }
    const LONGLONG got = RenderChunk(address, n, stepFlags_);
    if (got <= 0) return;
    writeIdx_ = (writeIdx_ + got) % capacity_;
    fill_.fetch_add(got, std::memory_order_acq_rel);
    stepFlags_ &= ~KWMIX_FLUSH_FADE;
    PublishReadPosition();  // planning may have folded the cursor of an empty ring
}

LONGLONG KwHardwareBus::GetReadBlock(float** out, LONGLONG wanted) {
    *out = nullptr;
    if (!ring_ || capacity_ <= 0) return 0;
    // A request the ring can never hold is served a ring at a time.
    wanted = std::min(wanted, capacity_);
    for (int steps = 0; wanted > fill_.load(std::memory_order_acquire) && steps < kMaxStepsPerRead; ++steps) {
        const LONGLONG before = fill_.load(std::memory_order_acquire);
        RenderStep();
        if (!portRunning_.load() || !Has(KWBUS_RUNNING_ANY)) return 0;
        if (Has(KWBUS_ABORT | KWBUS_END_REACHED)) break;
        if (fill_.load(std::memory_order_acquire) == before) break;  // nothing came: never spin
    }
    if (Has(KWBUS_ABORT)) return -1;
    const LONGLONG fill = fill_.load(std::memory_order_acquire);
    if (fill == 0 && Has(KWBUS_END_REACHED)) return -2;
    *out = RingAt(readIdx_);
    return std::min({wanted, fill, capacity_ - readIdx_});
}

void KwHardwareBus::Consume(LONGLONG frames) {
    readIdx_ = (readIdx_ + frames) % capacity_;
    fill_.fetch_sub(frames, std::memory_order_acq_rel);
    while (frames > 0 && chunkCount_ > 0) {
        KwRingChunk& c = chunks_[chunkHead_];
        const LONGLONG take = std::min(frames, c.count - c.taken);
        c.taken += take;
        frames -= take;
        if (c.taken < c.count) break;
        if (c.wrap) wrapsInFlight_.fetch_sub(1, std::memory_order_acq_rel);
        if (c.previewWrap) previewWraps_.fetch_sub(1, std::memory_order_acq_rel);
        chunkHead_ = (chunkHead_ + 1) % kMaxChunks;
        --chunkCount_;
    }
    PublishReadPosition();
}

// --- the port's pull -----------------------------------------------------------------------

LONG KwHardwareBus::PortCallback(IKWAudioOutPort*, DWORD code, void* context, DWORD, void* destination,
                                 DWORD framesWanted, DWORD) {
    // The device's thread renders from here: it must not allocate or wait on the UI's locks.
    KwRealTimeScope realTime;
    return static_cast<KwHardwareBus*>(context)->OnPortMessage(code, destination, framesWanted);
}

LONG KwHardwareBus::OnPortMessage(DWORD code, void* destination, DWORD frames) {
    const bool first = (code & KWPORTCB_FIRST) != 0;
    switch (code & ~KWPORTCB_FIRST) {
    case KWPORTCB_OPEN:
    case KWPORTCB_CLOSE:
    case 0x3BB:
    case 0x3BC: return 1;
    case KWPORTCB_STOPPED:
        portRunning_.store(0);
        playedFrames_ = 0;
        return 0;
    case KWPORTCB_DEVICELOST:
        if (owner_) owner_->NoteDeviceLost();
        return 0;
    case KWPORTCB_FILL: {
        if (!destination || LONG(frames) < 0) return -2;
        const KwHardwareBusFill fill(*this);
        // Monitoring alone fills straight; play beside it keeps its seeks, flushes, loop
        // records and heard positions, and the monitored inputs come through its mix.
        if (Has(KWBUS_MONITORING) && !PlayActive()) {
            if (!ring_ || !deviceFormat_.nBlockAlign) {
                SilenceInto(static_cast<BYTE*>(destination), LONG(frames));
                return LONG(frames);
            }
            const LONG written = FillStraight(static_cast<BYTE*>(destination), LONG(frames));
            if (written > 0) handed_.fetch_add(written);
            return written;
        }
        if (first && Has(KWBUS_PLAY_CUED | KWBUS_PLAY_RUNNING) && fill_.load() < LONGLONG(frames) &&
            pendingLeadIn_ == 0)
            owner_->CallClient(nullptr, MIXCB_POSITION, nullptr, 0, 0, 1.0, ReadPosition() + fill_.load(), 0);
        const LONG written = FillFromMix(static_cast<BYTE*>(destination), LONG(frames));
        if (written > 0) handed_.fetch_add(written);
        return written;
    }
    default: return 0;
    }
}

void KwHardwareBus::SilenceInto(BYTE* data, LONG frames) {
    if (frames > 0) KwAudio_FillSilence(&deviceFormat_, data, DWORD(frames));
}

LONG KwHardwareBus::FillFromMix(BYTE* data, LONG frames) {
    const WORD align = deviceFormat_.nBlockAlign;
    if (!ring_ || !align) {
        SilenceInto(data, frames);
        return frames;
    }
    LONG written = 0;
    LONG leadIn = 0;
    LONGLONG pending = pendingLeadIn_.load();
    if (pending < 0) {
        SilenceInto(data, frames);
        return frames;
    }
    while (pending > 0) {
        const LONGLONG n = std::min<LONGLONG>(frames, pending);
        if (pendingLeadIn_.compare_exchange_weak(pending, pending - n)) {
            leadIn = LONG(n);
            break;
        }
    }
    if (leadIn > 0) {
        SilenceInto(data, leadIn);
        leadInBefore_ = true;
        if (leadIn == frames) return frames;
        written = leadIn;
    }
    if (Has(KWBUS_END_REACHED) && fill_.load() == 0) {
        SilenceInto(data + size_t(written) * align, frames - written);
        return frames;
    }
    UpdateRate();
    ApplyRequests(leadInBefore_);
    leadInBefore_ = false;
    const double rate = renderRate_;
    if (rate == 0.0) {
        SilenceInto(data + size_t(written) * align, frames - written);
        playedFrames_ += frames - written;
        return frames;
    }
    auto convert = [this](BYTE* dst, const float* src, LONG n) { ConvertOut(dst, src, n); };
    // What a ring read's answer leaves to do: 1 carry on with its frames, 0 the fill ends
    // here (the rest silence where the mix could not deliver, counted), -1 a failure.
    auto settle = [&](LONGLONG got, LONG missing) -> int {
        if (got == -1) return -1;
        if (got == -2 || (got <= 0 && portRunning_.load() && Has(KWBUS_RUNNING_ANY))) {
            if (got != -2) CountUnderrun();
            SilenceInto(data + size_t(written) * align, missing);
            written = frames;
            return 0;
        }
        return (!portRunning_.load() || !Has(KWBUS_RUNNING_ANY)) ? 0 : 1;
    };
    while (written < frames) {
        const LONG missing = frames - written;
        float* src = nullptr;
        if (rate == 1.0) {
            const LONGLONG got = GetReadBlock(&src, missing);
            const int next = settle(got, missing);
            if (next < 0) return -2;
            if (next == 0) break;
            convert(data + size_t(written) * align, src, LONG(got));
            NoteHeard(handed_.load() + written, got, got);
            Consume(got);
            written += LONG(got);
            continue;
        }
        // Varispeed: take about missing x rate frames of the ring and stretch them into at most
        // missing device frames through the scratch block; the owed fraction carries over so
        // positions advance by exactly rate per device frame.
        const LONG part = LONG(std::min<LONGLONG>(missing, scratchFrames_ - 1));
        const double need = double(part) * rate + owedFrames_;
        const LONGLONG want = std::clamp<LONGLONG>(LONGLONG(need), 1, scratchFrames_ - 1);
        const LONGLONG got = GetReadBlock(&src, want);
        const int next = settle(got, missing);
        if (next < 0) return -2;
        if (next == 0) break;
        LONG out = got == want ? part : LONG(std::clamp<double>(std::floor(double(got) / rate), 1.0, double(part)));
        out = std::min<LONG>(out, LONG(scratchFrames_ - 1));
        owedFrames_ += double(out) * rate - double(got);
        std::memcpy(scratch_, src, size_t(got) * channelsInRing_ * sizeof(float));
        if (resampler_ && out != got) KwAudio_ResampleStupid(resampler_, scratch_, out, scratch_, LONG(got));
        convert(data + size_t(written) * align, scratch_, out);
        NoteHeard(handed_.load() + written, out, got);
        Consume(got);
        written += out;
    }
    // Counted in device frames: at varispeed the ring frames taken differ.
    if (written > leadIn) playedFrames_.fetch_add(written - leadIn, std::memory_order_acq_rel);
    return written;
}

void KwHardwareBus::ConvertOut(BYTE* destination, const float* source, LONG frames) {
    // Device channels beyond the mix's repeat its channels.
    const int mixChannels = channelsInRing_;
    const int devChannels = deviceFormat_.nChannels;
    if (devChannels == mixChannels) {
        KwAudio_Copy(&deviceFormat_, destination, &mixFormat_, source, DWORD(frames), 1.0f);
        return;
    }
    int map[KWRESAMPLE_MAXCHANNELS];
    for (int group = 0; group * mixChannels < devChannels; ++group) {
        for (int c = 0; c < mixChannels; ++c) map[c] = group * mixChannels + c;
        KwAudio_CopyChannels(&deviceFormat_, destination, &mixFormat_, source, unsigned(frames), map);
    }
}

// --- monitoring ------------------------------------------------------------------------------

HRESULT KwHardwareBus::StartMonitor() {
    if (Has(KWBUS_MONITORING)) return S_OK;
    HRESULT hr = ForInputs(KWBUS_PREPARED, [](KwBusNode* b) { return b->StartMonitor(); });
    if (FAILED(hr)) return hr;
    SetState(KWBUS_MONITORING, true);
    // A port that already plays the play or the preview keeps running: restarting it would
    // be heard as a gap.
    if (rendering_ || !port_ || portRunning_.load()) {
        portRunning_.store(1);
        return S_OK;
    }
    // The heard positions of play that joins later count from here.
    BeginHeard();
    portRunning_.store(1);
    port_->Pause();
    hr = port_->Start(0);
    if (FAILED(hr)) {
        port_->Stop();
        portRunning_.store(0);
        SetState(KWBUS_MONITORING, false);
    }
    return hr;
}

HRESULT KwHardwareBus::StopMonitor() {
    if (Has(KWBUS_MONITORING)) {
        SetState(KWBUS_MONITORING, false);
        // The port stops with the monitor only when nothing else plays through it.
        if (!Has(KWBUS_RUNNING_ANY)) {
            if (!rendering_ && port_) port_->Stop();
            portRunning_.store(0);
            ResetRing(ReadPosition());
            pendingLeadIn_ = 0;
            playedFrames_ = 0;
            meter_.Reset();
        }
    }
    ForInputs(KWBUS_MONITORING, [](KwBusNode* b) { return b->StopMonitor(); });
    return S_OK;
}

LONGLONG KwHardwareBus::ReadRingStraight(float** out, LONGLONG wanted) {
    *out = nullptr;
    if (!ring_ || capacity_ <= 0) return 0;
    wanted = std::min(wanted, capacity_);
    auto live = [this] { return portRunning_.load() && Has(KWBUS_MONITORING); };
    // Once play is prepared the client renders the project from its start: play waiting
    // beside the monitor (prepared, cued, armed for a chased start) must not be heard before
    // its start through what the port queues ahead, so the monitor hands silence until play
    // joins it.
    const bool playWaits = (owner_->State() & KWMIXER_PLAY_OPEN) && !Has(KWBUS_PLAY_RUNNING);
    for (int steps = 0; wanted > fill_.load(std::memory_order_acquire) && steps < kMaxStepsPerRead; ++steps) {
        if (!live() || Has(KWBUS_ABORT) || chunkCount_ >= kMaxChunks) break;
        const LONGLONG fill = fill_.load(std::memory_order_acquire);
        const LONGLONG n = std::min({renderStep_, capacity_ - fill, capacity_ - writeIdx_});
        if (n <= 0) break;
        float* at = RingAt(writeIdx_);
        // The step counts whatever the mix answered: a failed block is heard as silence.
        if (playWaits) {
            KwAudio_FillSilence(&mixFormat_, at, DWORD(n));
        } else if (FAILED(MixInto(at, 0, cursor_, LONG(n), 0, 0, 1.0, &loop_))) {
            KwAudio_FillSilence(&mixFormat_, at, DWORD(n));
            CountUnderrun();
        }
        cursor_ += n;
        QueueChunk(cursor_ - n, n, false, false, true, previewPos_, false, false);
        writeIdx_ = (writeIdx_ + n) % capacity_;
        fill_.fetch_add(n, std::memory_order_acq_rel);
    }
    if (Has(KWBUS_ABORT)) return -1;
    if (!live()) return 0;
    *out = RingAt(readIdx_);
    return std::min({wanted, fill_.load(std::memory_order_acquire), capacity_ - readIdx_});
}

LONG KwHardwareBus::FillStraight(BYTE* data, LONG frames) {
    // Play that left the port left its audio queued ahead: the monitor goes on from where
    // the port stands without it.
    if (flushRequest_.exchange(0, std::memory_order_acq_rel)) ResetRing(ChunkReadPosition());
    LONG written = 0;
    while (written < frames) {
        float* src = nullptr;
        const LONGLONG got = ReadRingStraight(&src, frames - written);
        if (got == -1) return -2;
        if (got <= 0) break;  // monitoring ended meanwhile, or nothing could be had
        ConvertOut(data + size_t(written) * deviceFormat_.nBlockAlign, src, LONG(got));
        Consume(got);
        written += LONG(got);
    }
    if (written < frames) {
        if (portRunning_.load() && Has(KWBUS_MONITORING)) CountUnderrun();
        SilenceInto(data + size_t(written) * deviceFormat_.nBlockAlign, frames - written);
    }
    playedFrames_.fetch_add(frames, std::memory_order_acq_rel);
    return frames;
}

// --- the mix of the bus's own block ------------------------------------------------------------

HRESULT KwHardwareBus::MixInto(void* out, LONG, LONGLONG position, LONG frames, DWORD flags, DWORD outputMask,
                               double rate, const _tag_looppoint* loop) {
    if (!Has(KWBUS_PREPARED)) return KWE_SILENT;
    const bool back = Has(KWBUS_BACKWARDS);
    const LONGLONG start = back ? position - frames : position;
    const double handed = back ? -rate : rate;
    const bool held = Has(KWBUS_HOLD_A | KWBUS_HOLD_B);
    float* block = static_cast<float*>(out);
    const WORD channels = WORD(channelsInRing_);
    // The client's own part for this output first, then the buses routed here.
    LONG done = 0;
    while (done < frames) {
        float* dest = block + size_t(done) * channels;
        const LONG chunk = frames - done;
        const LONG reply = RenderClient(dest, chunk, start + done, flags, handed);
        if (reply == KWMIXCB_TIMEOUT) return KWE_MIXTIMEOUT;
        if (reply > 0 && reply <= chunk) {
            done += reply;
            sourceCounter_ += reply;
            continue;
        }
        if (reply != KWMIXCB_NOTHING && reply != KWMIXCB_INPLACE) owner_->CountUnderrun();
        KwAudio_FillSilence(&mixFormat_, dest, DWORD(chunk));
        sourceCounter_ += chunk;
        done = frames;
    }
    for (const KwBusRoute& r : inputs_) {
        if (r.bus->GetKind() == BUSTYPE_PREVIEW) continue;
        if (owner_->IsRenderingPrepared() && outputMask && !(r.mask & outputMask)) continue;
        const HRESULT hr = r.bus->MixInto(out, BUSTYPE_HARDWARE, start, frames,
                                          (flags & KWMIX_WRAP) | (held ? KWMIX_SILENT_PASS : 0), r.mask, handed, loop);
        if (hr == KWE_MIXTIMEOUT) return hr;  // a bus's client timed out: the device gets no audio
        if (FAILED(hr)) break;
    }
    Meter(out, frames, back ? position : start, handed, false, false);
    if (Has(KWBUS_MUTED | KWBUS_SOLO_MUTED))
        KwAudio_FillSilence(&mixFormat_, out, DWORD(frames));
    else
        KwAudio_SetGain(out, &mixFormat_, frames, channelGains_);
    return S_OK;
}

// --- what the listener hears -----------------------------------------------------------------

void KwHardwareBus::BeginHeard() {
    LONGLONG device = 0;
    if (port_ && FAILED(port_->GetPosition(&device))) device = 0;
    deviceBase_.store(device);
    handed_.store(0);
    heardFirst_.store(heardWritten_.load());
}

void KwHardwareBus::NoteHeard(LONGLONG deviceAt, LONGLONG deviceFrames, LONGLONG got) {
    if (got <= 0) return;
    LONGLONG offset = 0;
    int index = chunkHead_;
    for (int n = 0; n < chunkCount_ && offset < got; ++n, index = (index + 1) % kMaxChunks) {
        const KwRingChunk& c = chunks_[index];
        const LONGLONG piece = std::min(got - offset, c.count - c.taken);
        if (piece <= 0) continue;
        const LONGLONG from = deviceAt + offset * deviceFrames / got;
        const LONGLONG to = deviceAt + (offset + piece) * deviceFrames / got;
        const LONGLONG at = heardWritten_.load();
        HeardMark& m = heard_[at % kHeardMarks];
        m.device.store(from);
        m.source.store(c.PlayAt());
        m.frames.store(piece);
        m.span.store(std::max<LONGLONG>(to - from, 1));
        m.backward.store(c.backward);
        heardWritten_.store(at + 1);
        offset += piece;
    }
}

bool KwHardwareBus::HeardPosition(LONGLONG device, LONGLONG* position) const {
    // The port's thread may overwrite old marks meanwhile: a few tries, then the caller
    // falls back to the read position.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const LONGLONG written = heardWritten_.load();
        const LONGLONG first = std::max(heardFirst_.load(), written - kHeardMarks + 1);
        if (written <= first) return false;
        LONGLONG i = written - 1;
        while (i > first && heard_[i % kHeardMarks].device.load() > device) --i;
        const HeardMark& m = heard_[i % kHeardMarks];
        const LONGLONG start = m.device.load();
        const LONGLONG frames = m.frames.load();
        const LONGLONG span = m.span.load();
        // Before the first piece (the lead-in) the play start is heard; past the last one
        // the port has played all it was given.
        const LONGLONG into = std::clamp<LONGLONG>(device - start, 0, span);
        const LONGLONG moved = into == span ? frames : into * frames / span;
        const LONGLONG source = m.source.load();
        const LONGLONG result = m.backward.load() ? source - moved : source + moved;
        if (heardWritten_.load() < first + kHeardMarks) {
            *position = result;
            return true;
        }
    }
    return false;
}

HRESULT KwHardwareBus::GetPlayPosition(LONGLONG* position) {
    if (!position) return E_POINTER;
    if (!port_) return E_UNEXPECTED;
    // A seek the port's thread has not taken yet: play stands where it goes.
    const LONGLONG seek = seekRequest_.load(std::memory_order_acquire);
    if (seek >= 0) {
        *position = std::clamp<LONGLONG>(seek, 0, endSample_);
        return S_OK;
    }
    LONGLONG at = ReadPosition();
    LONGLONG device = 0;
    if (portRunning_.load() && SUCCEEDED(port_->GetPosition(&device))) {
        LONGLONG heard = 0;
        if (HeardPosition(std::max<LONGLONG>(device - deviceBase_.load(), 0), &heard)) at = heard;
    }
    *position = std::clamp<LONGLONG>(at, 0, endSample_);
    return S_OK;
}

HRESULT KwHardwareBus::GetPlayTime(LONGLONG* time) {
    if (!time) return E_POINTER;
    LONGLONG position = 0;
    const HRESULT hr = GetPlayPosition(&position);
    if (FAILED(hr)) return hr;
    *time = position == endSample_ ? endTime_ : KwSamplesToNanoTime(position, mixFormat_.nSamplesPerSec);
    return S_OK;
}

double KwHardwareBus::FillRatio() const {
    if (!Has(KWBUS_PREPARED | KWBUS_PLAY_OPEN) || capacity_ <= 0) return 0.0;
    return double(fill_.load(std::memory_order_acquire)) / double(capacity_);
}
