// The mixer's preparation for play and record and its two channels: play (the project) and
// preview (a file or an event through the preview bus). Each channel opens its path, cues,
// starts, stops, seeks and closes; operations fan out over the FX buses, then the hardware
// buses, which forward to the buses routed into them. The device is opened, started and
// stopped by whichever channel comes first and closed by whichever goes last. Runs on the
// caller's thread (the transport serialises it); audio flows on the ports' threads.
#include <algorithm>

#include "kernel/engine/hwbus.h"
#include "kernel/engine/looppoint.h"
#include "kernel/engine/midimixer.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/record.h"

void KwMixer::Notify(LONG message, LONGLONG samples) {
    CallClient(nullptr, message, nullptr, 0, 0, 1.0, samples, 0);
}

// --- the driver source -----------------------------------------------------------------------------
// A device is prepared, pre-rolled, started and stopped; a whole driver class is started (its
// ports made ready), paused at, started at and stopped at a position, and stopped.

static LONGLONG SourceTime(LONGLONG time) { return time < 0 ? 0 : time; }

HRESULT KwMixer::SourcePrepare() {
    if (device_) return device_->AllocateBuffers();
    return driverClass_ ? driverClass_->Start() : S_OK;
}

HRESULT KwMixer::SourceUnprepare() {
    if (device_) return device_->FreeBuffers();
    return driverClass_ ? driverClass_->Stop() : S_OK;
}

HRESULT KwMixer::SourcePreRoll(LONGLONG time) {
    if (device_) return device_->PreRoll(0, 0);
    return driverClass_ ? driverClass_->PauseOutput(SourceTime(time)) : S_OK;
}

HRESULT KwMixer::SourceStart(LONGLONG time) {
    if (device_) return device_->Start(0, 0);
    return driverClass_ ? driverClass_->StartOutput(SourceTime(time)) : S_OK;
}

HRESULT KwMixer::SourceStop() {
    if (device_) return device_->Stop();
    return driverClass_ ? driverClass_->StopOutput() : S_OK;
}

// --- preparation ----------------------------------------------------------------------------------

// The device format: the mix sample type (preferences 16 and 17; IEEE float, 32 bits, while
// unset) at the caller's rate and channels. The buses mix in float only: a mix sample type
// of any other kind is refused rather than reported while the mix is float.
static HRESULT MixerPlay_DeviceFormat(KwMixer* mixer, const WAVEFORMATEX& asked, WAVEFORMATEX* out) {
    LONG tag = 0, bits = 0;
    mixer->GetPref(16, &tag);
    mixer->GetPref(17, &bits);
    if (!tag) tag = WAVE_FORMAT_IEEE_FLOAT;
    if (!bits) bits = 32;
    if (tag != WAVE_FORMAT_IEEE_FLOAT || bits != 32) return E_INVALIDARG;
    *out = KwEngine_FloatFormat(asked.nChannels ? asked.nChannels : 2, asked.nSamplesPerSec);
    return S_OK;
}

HRESULT KwMixer::PreparePlay(KWMIXERCALLBACK callback, WAVEFORMATEX* format, void* context) {
    if (type_ != MIXERTYPE_STEREO) {
        UnpreparePlay();
        return E_UNEXPECTED;
    }
    return PreparePlayPath(callback, format, context);
}

HRESULT KwMixer::PreparePlayPath(KWMIXERCALLBACK callback, WAVEFORMATEX* format, void* context) {
    mixerCallback_ = nullptr;
    mixerContext_ = nullptr;
    HRESULT hr = E_UNEXPECTED;
    WAVEFORMATEX device{};
    if (callback && format && format->nSamplesPerSec) hr = MixerPlay_DeviceFormat(this, *format, &device);
    if (SUCCEEDED(hr)) {
        mixerCallback_ = callback;
        mixerContext_ = context;
        renderFormat_ = KwEngine_FloatFormat(WORD(channels_), format->nSamplesPerSec);
        // Loop records set before now were counted at the old rate.
        {
            std::lock_guard<std::mutex> record(recordLock_);
            KwLoop_Apply(loop_, loop_, renderFormat_.nSamplesPerSec, false);
            KwLoop_Apply(previewLoop_, previewLoop_, renderFormat_.nSamplesPerSec, false);
        }
        hr = device_ ? device_->Open(&renderFormat_, &MixerObj_OnDeviceEvent, this) : S_OK;
        if (SUCCEEDED(hr)) hr = PrepareBuses();
        if (SUCCEEDED(hr) && preview_) {
            const HRESULT previewResult = preview_->Prepare(&renderFormat_, FALSE);
            if (FAILED(previewResult)) hr = previewResult;
        }
    }
    if (FAILED(hr)) {
        UnpreparePlay();
        return hr;
    }
    *format = device;
    Notify(MIXCB_PREPARE, 0);
    return S_OK;
}

HRESULT KwMixer::UnpreparePlay() {
    if (state_.load() & (KWMIXER_PLAY_CUED | KWMIXER_PLAY_RUNNING)) StopPlay();
    if (state_.load() & KWMIXER_PLAY_OPEN) ClosePlay();
    if (state_.load() & (KWMIXER_PREVIEW_CUED | KWMIXER_PREVIEW_RUNNING)) StopPreview();
    if (state_.load() & KWMIXER_PREVIEW_OPEN) ClosePreview();
    if (preview_) preview_->Unprepare();
    UnprepareBuses();
    mixerCallback_ = nullptr;
    mixerContext_ = nullptr;
    if (device_) device_->Close();
    return S_OK;
}

HRESULT KwMixer::PreparePlayAndRecord(WAVEFORMATEX* format, KWMIXERCALLBACK play, void* playContext,
                                      KWRECORDCALLBACK record, void* recordContext) {
    if ((!play && !record) || !format) return E_UNEXPECTED;
    if (!record) return PreparePlay(play, format, playContext);
    if (!play) return PrepareRecord(record, format, recordContext);
    HRESULT hr = PreparePlayPath(play, format, playContext);
    if (SUCCEEDED(hr)) hr = PrepareRecord(record, format, recordContext);
    if (FAILED(hr)) UnprepareAll();
    return hr;
}

HRESULT KwMixer::UnprepareAll() {
    if (mixerCallback_) UnpreparePlay();
    if (recordCallback_) UnprepareRecord();
    return S_OK;
}

HRESULT MixerObj_PreparePlayAndRecord(KwMixer* mixer, WAVEFORMATEX* format, KWMIXERCALLBACK play, void* playContext,
                                      KWRECORDCALLBACK record, void* recordContext) {
    return mixer ? mixer->PreparePlayAndRecord(format, play, playContext, record, recordContext) : E_POINTER;
}

HRESULT MixerObj_UnprepareAll(KwMixer* mixer) { return mixer ? mixer->UnprepareAll() : E_POINTER; }

HRESULT MixerObj_PreparePlay(KwMixer* mixer, KWMIXERCALLBACK callback, WAVEFORMATEX* format, void* context) {
    return mixer ? mixer->PreparePlay(callback, format, context) : E_POINTER;
}

HRESULT MixerObj_UnpreparePlay(KwMixer* mixer) { return mixer ? mixer->UnpreparePlay() : E_POINTER; }

// --- the play channel ---------------------------------------------------------------------------------

HRESULT KwMixer::SetStartDelay(LONGLONG time) {
    // The outputs play this much silence before the mix from their next cue (or, while they
    // run, stretch or shorten what is left of it); the inputs drop as much, so recordings stay
    // lined up with what was heard.
    const DWORD rate = renderFormat_.nSamplesPerSec ? renderFormat_.nSamplesPerSec : outputFormat_.nSamplesPerSec;
    const LONGLONG samples = time > 0 && rate ? KwLoop_TimeToSamples(time, rate) : 0;
    for (KwHardwareBus* b : hardware_) b->SetPositionOffset(samples);
    for (KwRecordPort* p : recordPorts_) p->SetPositionOffset(samples);
    return S_OK;
}

HRESULT KwMixer::SetPlayEnd(LONGLONG time) {
    playEnd_ = time < 0 ? KWENGINE_NO_END : time;
    SetRecordEnd(playEnd_);
    for (KwHardwareBus* b : hardware_)
        if (b->Has(KWBUS_PREPARED)) b->SetEndTime(playEnd_);
    return S_OK;
}

HRESULT KwMixer::OpenPlayEx(LONGLONG time, DWORD) {
    if (state_.load() & KWMIXER_PLAY_OPEN) return S_OK;
    HRESULT hr = S_OK;
    for (KwBusNode* b : fx_)
        if (b->Has(KWBUS_PREPARED) && FAILED(hr = b->Open(time))) break;
    if (SUCCEEDED(hr))
        for (KwHardwareBus* b : hardware_)
            if (b->Has(KWBUS_PREPARED) && FAILED(hr = b->Open(time))) break;
    // Monitoring that runs prepared the device already (and keeps it until it stops).
    if (SUCCEEDED(hr) && !(state_.load() & (KWMIXER_RENDER_PREPARED | KWMIXER_PREVIEW_OPEN)) && !DeviceHeldByMonitor())
        hr = SourcePrepare();
    if (FAILED(hr)) {
        ClosePlay();
        return hr;
    }
    SetStateBits(KWMIXER_PLAY_OPEN, true);
    if (time >= 0) {
        playTime_ = time;
        // The client prepares where play starts, which the callback record carries.
        SetStartPosition(KwLoop_TimeToSamples(time, renderFormat_.nSamplesPerSec));
    }
    Notify(MIXCB_START, 0);
    return S_OK;
}

HRESULT KwMixer::ClosePlay() {
    if (!(state_.load() & (KWMIXER_RENDER_PREPARED | KWMIXER_PREVIEW_OPEN)) && !DeviceHeldByMonitor())
        SourceUnprepare();
    // An output that monitors stays open with its port running: monitoring opened it and
    // closes it when it stops.
    for (KwHardwareBus* b : hardware_)
        if (b->Has(KWBUS_PLAY_OPEN) && !b->Has(KWBUS_MONITORING)) b->Close();
    for (KwBusNode* b : fx_)
        if (b->Has(KWBUS_PLAY_OPEN)) b->Close();
    SetStateBits(KWMIXER_PLAY_OPEN | KWMIXER_TIMED_OUT, false);
    Notify(MIXCB_UNPREPARE, 0);
    if (state_.load() & KWMIXER_MONITOR_RESTART) {
        SetStateBits(KWMIXER_MONITOR_RESTART, false);
        StartMonitoring((monitorOptions_ & KWMIXER_MONITOR_KEEP_MIDI) ? 1 : 0);
    }
    return S_OK;
}

HRESULT KwMixer::CuePlay(LONGLONG time) {
    const DWORD rate = renderFormat_.nSamplesPerSec;
    Notify(MIXCB_POSITION, time >= 0 ? KwLoop_TimeToSamples(time, rate) : 0);
    // The MIDI outputs are cued first: cueing the buses renders the first block, and a soft
    // synth must play that block's events from the cue, not start its own clock a block late.
    HRESULT hr = midi_->PlayCue(time);
    if (FAILED(hr)) {
        StopPlay();
        return hr;
    }
    for (KwBusNode* b : fx_)
        if (b->Has(KWBUS_PLAY_OPEN) && FAILED(hr = b->Cue(time))) break;
    if (SUCCEEDED(hr)) {
        for (KwHardwareBus* b : hardware_) {
            if (!b->Has(KWBUS_PLAY_OPEN)) continue;
            // The end and the loop may have been set before the buses knew their rate.
            b->SetEndTime(playEnd_);
            b->SetLoopPoints(-1, &loop_);
            if (FAILED(hr = b->Cue(time))) break;
        }
    }
    if (SUCCEEDED(hr)) {
        SetStateBits(KWMIXER_PLAY_CUED, true);
        if (!(state_.load() & (KWMIXER_RENDER_PREPARED | KWMIXER_PREVIEW_RUNNING))) hr = SourcePreRoll(time);
    }
    if (FAILED(hr)) StopPlay();
    return hr;
}

HRESULT KwMixer::StartPlay(LONGLONG time) {
    HRESULT hr = S_OK;
    for (KwBusNode* b : fx_)
        if (b->Has(KWBUS_PLAY_CUED)) b->Start(time);  // an FX bus that fails stays silent
    for (KwHardwareBus* b : hardware_)
        if (b->Has(KWBUS_PLAY_CUED) && FAILED(hr = b->Start(time))) break;
    if (SUCCEEDED(hr)) {
        SetStateBits(KWMIXER_PLAY_RUNNING, true);
        // A running preview has started the device already.
        if (!(state_.load() & (KWMIXER_RENDER_PREPARED | KWMIXER_PREVIEW_RUNNING))) hr = SourceStart(time);
    }
    // The MIDI outputs' workers ask where play stands as soon as they run.
    const LONGLONG before = playTime_.load();
    if (time >= 0) playTime_.store(time);
    if (SUCCEEDED(hr)) hr = midi_->PlayStart();
    if (FAILED(hr)) {
        playTime_.store(before);
        StopPlay();
        return hr;
    }
    Notify(MIXCB_PLAYSTARTED, 0);
    return S_OK;
}

HRESULT KwMixer::StopPlay() {
    midi_->PlayStop();
    const DWORD s = state_.load();
    if (!(s & (KWMIXER_RENDER_PREPARED | KWMIXER_PREVIEW_RUNNING))) SourceStop();
    // Where play stood is where a later start without a position goes on.
    LONGLONG heard = 0;
    if (GetPlayTime(&heard) == S_OK) playTime_ = heard;
    for (KwHardwareBus* b : hardware_)
        if (b->Has(KWBUS_PLAY_CUED | KWBUS_PLAY_RUNNING)) b->Stop();
    for (KwBusNode* b : fx_)
        if (b->Has(KWBUS_PLAY_CUED | KWBUS_PLAY_RUNNING)) b->Stop();
    SetStateBits(KWMIXER_PLAY_CUED | KWMIXER_PLAY_RUNNING, false);
    Notify(MIXCB_STOP, 0);
    return S_OK;
}

HRESULT KwMixer::SeekPlay(LONGLONG time, LONGLONG end, const _tag_looppoint* loop) {
    if (time >= 0) StopPlay();
    _tag_looppoint record{};
    if (loop) {
        record = *loop;
        if (record.timeLength != KWLOOP_KEEP) record.timeLength = std::max(record.timeLength, shortestLoop_);
    }
    const _tag_looppoint* given = loop ? &record : nullptr;
    HRESULT hr = S_OK;
    for (KwHardwareBus* b : hardware_)
        if (b->Has(KWBUS_PLAY_OPEN) && FAILED(hr = b->Seek(time, end, given))) return hr;
    for (KwBusNode* b : fx_)
        if (b->Has(KWBUS_PLAY_OPEN) && FAILED(hr = b->Seek(time, end, given))) return hr;
    if (given) {
        std::lock_guard<std::mutex> hold(recordLock_);
        KwLoop_Apply(loop_, record, renderFormat_.nSamplesPerSec, true);
    }
    if (end >= 0) SetPlayEnd(end);
    if (time < 0) return S_OK;
    playTime_ = time;
    Notify(MIXCB_SEEK, KwLoop_TimeToSamples(time, renderFormat_.nSamplesPerSec));
    if (FAILED(hr = CuePlay(time))) return hr;
    return StartPlay(time);
}

// --- the preview channel -----------------------------------------------------------------------------

HRESULT KwMixer::OpenPreview(LONGLONG time) {
    if (state_.load() & KWMIXER_PREVIEW_OPEN) return S_OK;
    HRESULT hr = S_OK;
    for (KwHardwareBus* b : hardware_) {
        if (!b->Has(KWBUS_PREPARED)) continue;
        if (FAILED(hr = b->OpenPreview(time))) break;
        b->SeekPreview(-1, previewEnd_, &previewLoop_);
    }
    if (SUCCEEDED(hr) && !(state_.load() & (KWMIXER_RENDER_PREPARED | KWMIXER_PLAY_OPEN))) hr = SourcePrepare();
    if (FAILED(hr)) {
        ClosePreview();
        return hr;
    }
    SetStateBits(KWMIXER_PREVIEW_OPEN, true);
    if (time >= 0) previewTime_ = time;
    Notify(12, 0);
    return S_OK;
}

HRESULT KwMixer::ClosePreview() {
    if (!(state_.load() & (KWMIXER_RENDER_PREPARED | KWMIXER_PLAY_OPEN))) SourceUnprepare();
    for (KwHardwareBus* b : hardware_)
        if (b->Has(KWBUS_PREVIEW_OPEN)) b->ClosePreview();
    SetStateBits(KWMIXER_PREVIEW_OPEN, false);
    Notify(10, 0);
    return S_OK;
}

HRESULT KwMixer::CuePreview(LONGLONG time) {
    HRESULT hr = S_OK;
    for (KwHardwareBus* b : hardware_)
        if (b->Has(KWBUS_PREPARED) && FAILED(hr = b->CuePreview(time))) return hr;
    if (!(state_.load() & (KWMIXER_RENDER_PREPARED | KWMIXER_PLAY_RUNNING)) && FAILED(hr = SourcePreRoll(time)))
        return hr;
    SetStateBits(KWMIXER_PREVIEW_CUED, true);
    return S_OK;
}

HRESULT KwMixer::StartPreview(LONGLONG time) {
    const DWORD s = state_.load();
    if (!(s & KWMIXER_PREVIEW_CUED) || (s & KWMIXER_PREVIEW_RUNNING)) return S_OK;
    HRESULT hr = S_OK;
    for (KwHardwareBus* b : hardware_)
        if (b->Has(KWBUS_PREPARED) && FAILED(hr = b->StartPreview(time))) break;
    if (SUCCEEDED(hr) && !(s & (KWMIXER_RENDER_PREPARED | KWMIXER_PLAY_RUNNING))) hr = SourceStart(time);
    if (FAILED(hr)) {
        StopPreview();
        return hr;
    }
    SetStateBits(KWMIXER_PREVIEW_RUNNING, true);
    return S_OK;
}

HRESULT KwMixer::StopPreview() {
    if (!(state_.load() & (KWMIXER_RENDER_PREPARED | KWMIXER_PLAY_RUNNING))) SourceStop();
    LONGLONG heard = 0;
    if (GetPreviewTime(&heard) == S_OK) previewTime_ = heard;
    for (KwHardwareBus* b : hardware_)
        if (b->Has(KWBUS_PREPARED)) b->StopPreview();
    SetStateBits(KWMIXER_PREVIEW_CUED | KWMIXER_PREVIEW_RUNNING, false);
    Notify(11, 0);
    return S_OK;
}

HRESULT KwMixer::SeekPreview(LONGLONG time, LONGLONG end, const _tag_looppoint* loop) {
    if (time >= 0) StopPreview();
    if (loop) {
        std::lock_guard<std::mutex> record(recordLock_);
        KwLoop_Apply(previewLoop_, *loop, renderFormat_.nSamplesPerSec, true);
    }
    if (end >= 0) previewEnd_ = end;
    for (KwHardwareBus* b : hardware_)
        if (b->Has(KWBUS_PREPARED)) b->SeekPreview(time, end, loop ? &previewLoop_ : nullptr);
    if (time < 0) return S_OK;
    previewTime_ = time;
    Notify(15, KwLoop_TimeToSamples(time, renderFormat_.nSamplesPerSec));
    HRESULT hr = CuePreview(time);
    if (SUCCEEDED(hr)) hr = StartPreview(time);
    return hr;
}

// --- the transport's hooks ------------------------------------------------------------------------------

HRESULT KwMixer::PrepareStart(LONGLONG time, DWORD mask) {
    if ((mask & 0x2) && !(state_.load() & KWMIXER_RECORD_OPEN)) {
        const HRESULT hr = OpenRecordPath((mask & 0x40) ? TRUE : FALSE);
        if (FAILED(hr)) return hr;
    }
    if (mask & 0x30) {
        const HRESULT hr = midi_->PlayPrepare(time);
        if (FAILED(hr)) return hr;
    }
    // A recording of the MIDI side opens the sources now (each tells the client it runs, which
    // is where a take of an armed input begins); the record run starts and stops them.
    if ((mask & 0x2) && (mask & 0x30) && !(mask & 0x40) && !midiRecord_) {
        const HRESULT hr = midi_->OpenAllSources();
        if (FAILED(hr)) return hr;
        midiRecord_ = true;
    }
    if (!(mask & 0x1)) return S_OK;
    return OpenPlay(time);
}

HRESULT KwMixer::PlayStop() {
    if (state_.load() & KWMIXER_RECORDING) StopRecord();
    if (state_.load() & KWMIXER_RECORD_OPEN) CloseRecordPath();
    if (state_.load() & (KWMIXER_PLAY_CUED | KWMIXER_PLAY_RUNNING)) StopPlay();
    if (state_.load() & KWMIXER_PLAY_OPEN) ClosePlay();
    midi_->PlayEnd();
    EndMidiRecord();
    return S_OK;
}

HRESULT KwMixer::EndPreview() {
    if (state_.load() & (KWMIXER_PREVIEW_CUED | KWMIXER_PREVIEW_RUNNING)) StopPreview();
    if (state_.load() & KWMIXER_PREVIEW_OPEN) ClosePreview();
    return S_OK;
}

// --- the preview bus ---------------------------------------------------------------------------------------

HRESULT KwMixer::SetPreviewEndTime(LONGLONG time) {
    if (!preview_) return S_OK;
    previewEnd_ = time < 0 ? KWENGINE_NO_END : time;
    const HRESULT hr = preview_->SetEndTime(previewEnd_);
    for (KwHardwareBus* b : hardware_)
        if (SUCCEEDED(hr) && b->Has(KWBUS_PREPARED)) b->SetPreviewEndTime(previewEnd_);
    return hr;
}

HRESULT KwMixer::GetPreviewEndTime(LONGLONG* time) {
    if (!preview_) return E_FAIL;
    return preview_->GetEndTime(time);
}

HRESULT KwMixer::SetPreviewPort(LONG hardwareBus) {
    if (state_.load() & (KWMIXER_PLAY_OPEN | KWMIXER_PLAY_RUNNING)) return S_FALSE;
    KwHardwareBus* target = nullptr;
    for (KwHardwareBus* b : hardware_)
        if (b->GetId() == hardwareBus) target = b;
    if (!target || !preview_) return S_FALSE;
    const bool prepared = (state_.load() & KWMIXER_AUDIO_PREPARED) != 0;
    if (prepared) preview_->Unprepare();
    if (KwBusNode* old = preview_->FindOutput(0x3))
        if (old->GetKind() == BUSTYPE_HARDWARE) static_cast<KwHardwareBus*>(old)->SetCarriesPreview(FALSE);
    preview_->SetOutputEntry(target, 0x3);
    preview_->SetName("Preview");
    target->SetCarriesPreview(TRUE);
    if (prepared) preview_->Prepare(&renderFormat_, FALSE);
    return S_OK;
}

LONG KwMixer::GetPreviewPort() {
    KwBusNode* out = preview_ ? preview_->FindOutput(0x3) : nullptr;
    return out ? out->GetId() : -1;
}

HRESULT KwMixer::SetMetronomeBus(LONG busId) {
    KwBusNode* chosen = busId == -1 ? preview_ : FindById(master_, busId);
    if (!chosen) return S_OK;
    for (KwBusNode* b : master_)
        if (b->Has(KWBUS_METRONOME)) b->SetMetronomeCarrier(FALSE);
    chosen->SetMetronomeCarrier(TRUE);
    return S_OK;
}

LONG KwMixer::GetMetronomeOnPreview() { return preview_ && !preview_->Has(KWBUS_METRONOME) ? 1 : 0; }

HRESULT KwMixer::GetPreviewRenderPosition(LONGLONG* position) {
    if (!position) return E_POINTER;
    *position = 0;
    if (!preview_) return E_NOTIMPL;
    KwBusNode* out = preview_->FindOutput(0x3);
    if (out && out->GetKind() == BUSTYPE_HARDWARE) static_cast<KwHardwareBus*>(out)->GetPreviewPosition(position);
    return S_OK;
}

// --- positions ------------------------------------------------------------------------------------------------

KwHardwareBus* KwMixer::PlayReference() const {
    for (KwHardwareBus* b : hardware_)
        if (b->Has(KWBUS_PLAY_OPEN)) return b;
    return nullptr;
}

KwHardwareBus* KwMixer::PreviewCarrier() const {
    for (KwHardwareBus* b : hardware_)
        if (b->Has(KWBUS_PREVIEW_OPEN)) return b;
    return nullptr;
}

HRESULT KwMixer::GetPlayTime(LONGLONG* time) {
    if (!time) return E_POINTER;
    // The published lists, not the control thread's own: the buses and ports stay while this
    // reader is inside.
    positionReaders_.fetch_add(1);
    bool found = false;
    if (const PositionSources* s = positionSources_.load()) {
        for (KwHardwareBus* b : s->hardware)
            if (b->Has(KWBUS_PLAY_OPEN)) {
                found = b->GetPlayTime(time) == S_OK;
                break;
            }
        // Recording alone: the first recording port says where the run is.
        for (size_t i = 0; !found && i < s->recordPorts.size(); ++i) {
            KwRecordPort* p = s->recordPorts[i];
            found = (p->State() & KWRECPORT_RUNNING) && !(p->State() & KWRECPORT_MONITORING) &&
                    SUCCEEDED(p->GetRecordTime(time));
        }
    }
    positionReaders_.fetch_sub(1);
    if (found) return S_OK;
    *time = playTime_;
    return S_FALSE;
}

HRESULT KwMixer::GetPreviewTime(LONGLONG* time) {
    if (!time) return E_POINTER;
    if (KwHardwareBus* b = PreviewCarrier())
        if (b->GetPreviewTime(time) == S_OK) return S_OK;
    *time = previewTime_;
    return S_FALSE;
}
