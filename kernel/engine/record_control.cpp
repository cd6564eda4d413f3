// The mixer's record side: its record ports (one per input port of the driver), the record
// preparation, the record path and run, input monitoring (alone, through the transport's
// record run and beside play) and the record ports' level controls. Runs on the thread that
// drives the mixer; the record relay runs on the input ports' workers.
#include <algorithm>

#include "kernel/engine/hwbus.h"
#include "kernel/engine/midimixer.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/record.h"

namespace {
// These equal KWREC_CLOSED (0x29 = 41) and KWREC_STOPPED (0x2A = 42), so the record callback reads
// one set of codes whether a port or the path as a whole is speaking.
constexpr LONG kRecordClosed = 41;
constexpr LONG kRecordStopped = 42;
// A synth port opened for monitoring keeps four buffers over the proxy's window.
constexpr LONG kMonitorPortBuffers = 4;

// The callback of a synth port opened for monitoring: the proxy (its context) answers.
HRESULT MixerObj_OnSynthPortMessage(IKWMIDIOutPort* port, ULONG message, void* context, MidiEventBuffer* buffer,
                                    KWNANOTIME span) {
    // StartMidiMonitors hands the proxy itself to the port's Open as the context, so the cast here
    // must match the type passed there.
    auto* proxy = static_cast<KwMidiPortProxy*>(context);
    return proxy ? proxy->OnPortMessage(port, message, context, buffer, span) : E_POINTER;
}
}  // namespace

// A free function, so the record ports can ask for the position with no more than a forward
// declaration of KwMixer.
HRESULT KwMixer_GetDevicePosition(KwMixer* mixer, LONGLONG* frames) {
    return mixer ? mixer->GetDevicePosition(frames) : E_POINTER;
}

HRESULT KwMixer::GetDevicePosition(LONGLONG* frames) {
    if (!frames) return E_POINTER;
    *frames = 0;
    // The device is asked first and the driver class only without one. With neither, the caller
    // gets E_UNEXPECTED and a position of 0.
    if (device_) return device_->GetPosition(frames);
    if (driverClass_) return driverClass_->GetSamplePosition(frames);
    return E_UNEXPECTED;
}

// --- the record ports ------------------------------------------------------------------------------------

HRESULT KwMixer::BuildRecordPorts() {
    for (IKWAudioInPort* input : inputPorts_) {
        KwRecordPort* port = KwRecordPort::Construct(this, input);
        // Ports built so far stay in the list after a failure, so ReleaseRecordPorts still has to
        // run to let them go.
        if (!port) return E_OUTOFMEMORY;
        // This is the list's own reference; ReleaseRecordPorts gives it back.
        port->AddRef();
        port->SetFormat(&inputFormat_);
        recordPorts_.push_back(port);
    }
    return S_OK;
}

void KwMixer::ReleaseRecordPorts() {
    for (KwRecordPort* p : recordPorts_) p->Release();
    recordPorts_.clear();
}

// Returns a borrowed pointer: no reference is added, and it is good only until ReleaseRecordPorts.
// The first match wins. Ports start out with assignment -1, so asking for -1 finds the first port
// nobody has assigned yet.
KwRecordPort* KwMixer::RecordPortFor(LONG assignment) const {
    for (KwRecordPort* p : recordPorts_)
        if (p->GetAssignment() == assignment) return p;
    return nullptr;
}

HRESULT KwMixer::GetInputPeak(LONG assignment, float* peaks, LONGLONG* out) {
    KwRecordPort* p = RecordPortFor(assignment);
    // Without a matching port the answer is S_FALSE, which passes a SUCCEEDED test although peaks
    // and out were not written. Callers have to compare with S_OK before they read them. The three
    // level calls below behave the same way.
    return p ? p->GetInputPeaks(peaks, out) : S_FALSE;
}

HRESULT KwMixer::GetInputLevelRange(LONG assignment, DWORD* steps, DWORD* minimum) {
    KwRecordPort* p = RecordPortFor(assignment);
    return p ? p->GetInputLevelInfo(steps, minimum) : S_FALSE;
}

HRESULT KwMixer::SetInputLevels(LONG assignment, const DWORD* levels) {
    KwRecordPort* p = RecordPortFor(assignment);
    return p ? p->SetInputLevels(levels) : S_FALSE;
}

HRESULT KwMixer::GetInputLevels(LONG assignment, DWORD* levels) {
    KwRecordPort* p = RecordPortFor(assignment);
    return p ? p->GetInputLevels(levels) : S_FALSE;
}

// Reaches the ports at once, also during a run. It does not outlast the next start: StartRecord
// gives each open port playEnd_ again.
HRESULT KwMixer::SetRecordEnd(LONGLONG time) {
    for (KwRecordPort* p : recordPorts_) p->SetEndTime(time);
    return S_OK;
}

// --- preparation -------------------------------------------------------------------------------------------

HRESULT KwMixer::OpenDriver(const WAVEFORMATEX* format) {
    // A class is opened by the mixer's set-up and stays open while the mixer lives.
    return device_ ? device_->Open(format, &MixerObj_OnDeviceEvent, this) : S_OK;
}

void KwMixer::CloseDriver() {
    if (device_) device_->Close();
}

LONG MixerObj_OnRecordPortMessage(IKWMixerOut* port, LONG message, void* context, void* data, DWORD flags,
                                  LONGLONG position, DWORD frames) {
    return KwMixer::OnRecordPortMessage(port, message, context, data, flags, position, frames);
}

HRESULT MixerObj_PrepareRecord(KwMixer* mixer, KWRECORDCALLBACK callback, const WAVEFORMATEX* format, void* context) {
    return mixer ? mixer->PrepareRecord(callback, format, context) : E_POINTER;
}

HRESULT MixerObj_UnprepareRecord(KwMixer* mixer) { return mixer ? mixer->UnprepareRecord() : E_POINTER; }

// The ports' client callback, with the mixer as context. Recorded blocks come through here on an
// input port's worker thread, so whatever it touches is shared with the thread that drives the
// mixer.
LONG KwMixer::OnRecordPortMessage(IKWMixerOut* port, LONG message, void* context, void* data, DWORD flags,
                                  LONGLONG position, DWORD frames) {
    auto* self = static_cast<KwMixer*>(context);
    // Read once, so that the test and the call below use the same pointer even if UnprepareRecord
    // clears the member in between.
    const KWRECORDCALLBACK callback = self->recordCallback_;
    // Not 0, because a port takes 0 in answer to KWREC_OPENING as a refusal to open.
    if (!callback) return -1;
    // Blocks that are only monitored stop here and never reach the record callback.
    if (message == KWREC_MONITOR_BLOCK) return 0;
    WAVEFORMATEX format{};
    port->GetFormat(&format);
    // The format is a local copy, so the callback may use the pointer only until it returns.
    return callback(self, message, self->recordContext_, &format, data, port->GetAssignment(), flags, position,
                    frames, 0);
}

HRESULT KwMixer::PrepareRecord(KWRECORDCALLBACK callback, const WAVEFORMATEX* format, void* context) {
    if (!callback || !format) return E_UNEXPECTED;
    // Copied, since the driver and the ports are given a pointer to it below and the caller's
    // structure need not outlive this call.
    recordFormat_ = *format;
    // With play prepared the driver is open already.
    if (!mixerCallback_) {
        const HRESULT hr = OpenDriver(&recordFormat_);
        if (FAILED(hr)) return hr;
        // Remembers who opened the driver: UnprepareRecord closes it only when this is set, and so
        // leaves a driver opened for play alone.
        recordOpenedDriver_ = true;
    }
    // Set before any port gets its client, because a port message that arrives without a callback
    // is answered with -1 and lost.
    recordCallback_ = callback;
    recordContext_ = context;
    HRESULT hr = S_OK;
    for (KwRecordPort* p : recordPorts_)
        if (p->GetType() == KWRECPORT_TYPE && FAILED(hr = p->SetClient(&recordFormat_, &MixerObj_OnRecordPortMessage, this)))
            break;
    if (FAILED(hr)) {
        // Undoes a partial attach: ports that already have their client lose it, and the driver is
        // closed if it was opened here.
        UnprepareRecord();
        return hr;
    }
    SetStateBits(KWMIXER_INPUT_PREPARED, true);
    return hr;
}

HRESULT KwMixer::UnprepareRecord() {
    // The run and the path must end before the callback is cleared. Both report through
    // TellRecord, which says nothing without a callback, so the client would miss "stopped" (42)
    // and "closed" (41).
    if (state_.load() & KWMIXER_RECORDING) StopRecord();
    if (state_.load() & KWMIXER_RECORD_OPEN) CloseRecordPath();
    recordCallback_ = nullptr;
    recordContext_ = nullptr;
    HRESULT hr = S_FALSE;  // no record port had a client attached
    for (KwRecordPort* p : recordPorts_)
        if ((p->State() & KWRECPORT_CLIENT) && FAILED(hr = p->ClearClient())) break;
    // Reached even when a port failed to clear its client; that failure ends the walk and is
    // returned, but the driver and the state bit are still dealt with.
    if (recordOpenedDriver_) CloseDriver();
    recordOpenedDriver_ = false;
    SetStateBits(KWMIXER_INPUT_PREPARED, false);
    return hr;
}

// --- the record path and run ---------------------------------------------------------------------------------

void KwMixer::TellRecord(LONG message) {
    if (!recordCallback_) return;
    // The path's own messages name no port: no assignment, no flags.
    const WAVEFORMATEX* format = message == kRecordClosed ? nullptr : &renderFormat_;
    recordCallback_(this, message, recordContext_, format, nullptr, -1, DWORD(-1), 0, 0, 0);
}

// All or nothing: if one port refuses to open, every open port is closed again and the path does
// not count as open. Ports without a client are passed over, so with no client attached the path
// still opens, with S_OK.
HRESULT KwMixer::OpenRecordPath(BOOL monitor) {
    HRESULT hr = S_OK;
    for (KwRecordPort* p : recordPorts_) {
        if (!(p->State() & KWRECPORT_CLIENT)) continue;
        if (FAILED(hr = p->Open(monitor))) break;
    }
    if (FAILED(hr)) {
        for (KwRecordPort* p : recordPorts_)
            if (p->State() & KWRECPORT_OPEN) p->Close(0);
        return hr;
    }
    SetStateBits(KWMIXER_RECORD_OPEN, true);
    return S_OK;
}

HRESULT KwMixer::CloseRecordPath() {
    // The device's buffers are shared with play, preview and render, so they are freed only when
    // none of these holds them.
    if (!(state_.load() & (KWMIXER_PLAY_OPEN | KWMIXER_PREVIEW_OPEN | KWMIXER_RENDER_PREPARED)) && device_)
        device_->FreeBuffers();
    for (KwRecordPort* p : recordPorts_)
        if (p->State() & (KWRECPORT_OPEN | KWRECPORT_MONITORING)) p->Close(0);
    // Cleared before the client is told, so a callback that looks at the state finds the path
    // closed. StopRecord does it the other way round: KWMIXER_RECORDING is still set while its
    // message is delivered.
    SetStateBits(KWMIXER_RECORD_OPEN, false);
    TellRecord(kRecordClosed);
    return S_OK;
}

HRESULT KwMixer::CueRecord(LONGLONG time) {
    HRESULT hr = S_FALSE;  // no record port is open
    for (KwRecordPort* p : recordPorts_)
        if ((p->State() & KWRECPORT_OPEN) && FAILED(hr = p->Reset(time))) break;
    // No run has started yet, but ports cued before the failing one have to be stopped. The client
    // gets a "stopped" message for it.
    if (FAILED(hr)) StopRecord();
    return hr;
}

// Sets end and loop on each open port before starting it, then starts the MIDI sources once all
// audio ports run. With no port open the result stays S_OK, so a recording of MIDI alone works.
// midiRecord_ may be set only while midi_ exists, since it is not tested here.
HRESULT KwMixer::StartRecord(LONGLONG time) {
    HRESULT hr = S_OK;
    for (KwRecordPort* p : recordPorts_) {
        if (!(p->State() & KWRECPORT_OPEN)) continue;
        // The run's end and loop may have been set before the ports knew their rate.
        p->SetEndTime(playEnd_);
        p->SetLoop(0, 0, &loop_);
        if (FAILED(hr = p->Start(time))) break;
    }
    if (SUCCEEDED(hr) && midiRecord_) {
        // Stamps count from here: what a source hands on is timed from the take's start.
        midi_->PauseAllSources(false);
        midi_->StartAllSources();
    }
    SetStateBits(KWMIXER_RECORDING, true);
    // StopRecord takes the bit set above away again and stops the ports that did start.
    if (FAILED(hr)) StopRecord();
    return hr;
}

// Does not ask whether a run is on, which lets CueRecord and a failed StartRecord use it to clean
// up. Results of the ports' Stop are not passed on.
HRESULT KwMixer::StopRecord() {
    for (KwRecordPort* p : recordPorts_)
        if (p->State() & KWRECPORT_OPEN) p->Stop();
    // Before the "stopped" message, so that what the MIDI sources still hold is handed on first.
    EndMidiRecord();
    TellRecord(kRecordStopped);
    SetStateBits(KWMIXER_RECORDING, false);
    return S_OK;
}

// The sources a MIDI recording opened stop (each hands on what it still holds and says it
// stopped, which ends an armed take) and close.
void KwMixer::EndMidiRecord() {
    if (!midiRecord_) return;
    // Dropped before the sources stop, so a second call made meanwhile returns at the test above.
    midiRecord_ = false;
    midi_->StopAllSources();
    midi_->CloseAllSources();
}

// --- monitoring ----------------------------------------------------------------------------------------------

// The MIDI side of monitoring: the synth ports play what comes in (their proxies fill them),
// the MIDI sources deliver it, and the synth buses render their synths.
HRESULT KwMixer::StartMidiMonitors(int* count) {
    // Zeroed first, so a failed start reports no sources. On success the count covers MIDI sources
    // only, not synth ports or buses.
    if (count) *count = 0;
    KwMixerMidi& midi = Midi();
    HRESULT hr = S_OK;
    for (KwMidiPortProxy* p : midi.Proxies()) {
        // A port that the play path holds already carries what comes in.
        if (!p->Has(KWPROXY_ENABLED | KWPROXY_OPEN) || (p->State() & (KWPROXY_MONITOR | KWPROXY_PORTOPEN)) ||
            !p->Port())
            continue;
        IKWMIDIOutPort* port = p->Port();
        p->CloseIdlePort();
        hr = port->Open(kMonitorPortBuffers, p->Window(), &MixerObj_OnSynthPortMessage, p, 1);
        if (SUCCEEDED(hr)) {
            hr = port->StartImmediate();
            // Closed here because the proxy does not carry KWPROXY_MONITOR yet; the bit is set
            // only once the port runs.
            if (FAILED(hr)) port->Close();
        }
        if (FAILED(hr)) break;
        p->SetState(KWPROXY_MONITOR, true);
        p->ClearTimes();
    }
    int sources = 0;
    if (SUCCEEDED(hr)) {
        // A source that will not start ends the walk but not the monitoring.
        constexpr DWORD ready = KWMIDISRC_ENABLED | KWMIDISRC_ATTACHEDBIT;
        for (KwMidiSource* s : midi.Sources()) {
            // Both ready bits are required, and a source that monitors already is skipped and not
            // counted. If sources were kept running by KWMIXER_MONITOR_KEEP_MIDI, the next start
            // therefore reports 0 for them.
            if ((s->Flags() & ready) != ready || (s->Flags() & KWMIDISRC_MONITOR)) continue;
            // hr is left alone on purpose of the rule above: sources started before the failing
            // one go on, and so does the walk over the buses.
            if (FAILED(s->Reopen()) || FAILED(s->Pause()) || FAILED(s->Start())) break;
            s->SetMonitoring(true);
            ++sources;
        }
        // Buses are reached through their proxies and start last, after the synth ports and
        // sources that feed them. Unlike a source, a bus that fails here ends monitoring as a
        // whole.
        for (KwMidiPortProxy* p : midi.Proxies()) {
            KwBusNode* bus = p->Bus();
            if (bus && bus->Has(KWBUS_PLAY_OPEN) && FAILED(hr = bus->StartMonitor())) break;
        }
    }
    if (FAILED(hr)) {
        StopMidiMonitors(nullptr);
        return hr;
    }
    if (count) *count = sources;
    return S_OK;
}

// Buses stop first, then the synth ports, then the sources. Each step goes by the monitor bits, so
// it can also clean up after a start that got only part of the way.
HRESULT KwMixer::StopMidiMonitors(int* count) {
    KwMixerMidi& midi = Midi();
    for (KwMidiPortProxy* p : midi.Proxies())
        if (KwBusNode* bus = p->Bus(); bus && bus->Has(KWBUS_MONITORING)) bus->StopMonitor();
    for (KwMidiPortProxy* p : midi.Proxies()) {
        if (!p->Has(KWPROXY_ENABLED | KWPROXY_OPEN | KWPROXY_MONITOR) || !p->Port()) continue;
        p->Port()->StopImmediate();
        p->Port()->Close();
        p->SetState(KWPROXY_MONITOR, false);
        p->ClearTimes();
    }
    int sources = 0;
    // With the option set the sources keep running and the count is 0. StopMonitoring clears the
    // option beforehand when it is called with a nonzero flag.
    if (!(monitorOptions_ & KWMIXER_MONITOR_KEEP_MIDI)) {
        constexpr DWORD monitoring = KWMIDISRC_ENABLED | KWMIDISRC_ATTACHEDBIT | KWMIDISRC_MONITOR;
        for (KwMidiSource* s : midi.Sources()) {
            if ((s->Flags() & monitoring) != monitoring) continue;
            s->Stop();
            s->CloseSource();
            s->SetMonitoring(false);
            ++sources;
        }
    }
    if (count) *count = sources;
    return S_OK;
}

// Monitoring without the transport: opens the hardware buses, allocates device buffers, starts the
// MIDI side and the buses, and sets the driver going last. Bit 0 of flag asks for the MIDI sources
// to stay on at a later StopMonitoring(0).
HRESULT KwMixer::StartMonitoring(DWORD flag) {
    if (state_.load() & KWMIXER_PLAY_OPEN) {
        // Monitoring starts when the play path closes.
        SetStateBits(KWMIXER_MONITOR_RESTART, true);
        return S_FALSE;
    }
    HRESULT hr = S_OK;
    for (KwHardwareBus* b : hardware_)
        if (b->Has(KWBUS_PREPARED) && !b->Has(KWBUS_PLAY_OPEN) && FAILED(hr = b->Open(0))) break;
    // A prepared render or an open preview already holds the buffers.
    if (SUCCEEDED(hr) && device_ && !(state_.load() & (KWMIXER_RENDER_PREPARED | KWMIXER_PREVIEW_OPEN)))
        hr = device_->AllocateBuffers();
    if (SUCCEEDED(hr)) hr = StartMidiMonitors(nullptr);
    if (SUCCEEDED(hr)) {
        SetStateBits(KWMIXER_MONITORING, true);
        monitorOptions_ = (flag & 1) ? monitorOptions_ | KWMIXER_MONITOR_KEEP_MIDI
                                     : monitorOptions_ & ~KWMIXER_MONITOR_KEEP_MIDI;
        // A failing effects bus ends monitoring, while a failing hardware bus below only ends its
        // own walk, as its result is not kept in hr.
        for (KwBusNode* b : fx_)
            if (b->Has(KWBUS_PLAY_OPEN) && FAILED(hr = b->StartMonitor())) break;
        if (SUCCEEDED(hr))
            for (KwHardwareBus* b : hardware_)
                if (b->Has(KWBUS_PLAY_OPEN) && FAILED(b->StartMonitor())) break;
    }
    if (SUCCEEDED(hr) && !(state_.load() & (KWMIXER_RENDER_PREPARED | KWMIXER_PREVIEW_RUNNING)))
        hr = driverClass_ ? driverClass_->BeginInput() : device_ ? device_->Play() : S_OK;
    if (FAILED(hr)) {
        // StopMonitoring returns at once without this bit, and a failure in the earlier steps
        // comes before it was set. The argument 1 also drops the keep option, so the MIDI sources
        // stop too.
        SetStateBits(KWMIXER_MONITORING, true);
        StopMonitoring(1);
    }
    return hr;
}

HRESULT KwMixer::StopMonitoring(DWORD flag) {
    if (!(state_.load() & KWMIXER_MONITORING)) return S_OK;
    // The driver is halted before the buses, unless a prepared render or running preview still
    // needs it.
    if (!(state_.load() & (KWMIXER_RENDER_PREPARED | KWMIXER_PREVIEW_RUNNING))) {
        if (driverClass_)
            driverClass_->EndInput();
        else if (device_)
            device_->Reset();
    }
    for (KwHardwareBus* b : hardware_)
        if (b->Has(KWBUS_MONITORING)) b->StopMonitor();
    for (KwBusNode* b : fx_)
        if (b->Has(KWBUS_MONITORING)) b->StopMonitor();
    // Has to come before StopMidiMonitors, which reads this option to decide about the sources.
    if (flag) monitorOptions_ &= ~KWMIXER_MONITOR_KEEP_MIDI;
    StopMidiMonitors(nullptr);
    SetStateBits(KWMIXER_MONITORING, false);
    // The paths monitoring opened; an open play path keeps its own.
    if (!(state_.load() & KWMIXER_PLAY_OPEN)) {
        if (device_ && !(state_.load() & (KWMIXER_RENDER_PREPARED | KWMIXER_PREVIEW_OPEN))) device_->FreeBuffers();
        for (KwHardwareBus* b : hardware_)
            if (b->Has(KWBUS_PLAY_OPEN)) b->Close();
    }
    return S_OK;
}

// Prepares monitoring through the transport: open ports and driver are set to time 0. If the
// driver refuses, StopInputMonitor unwinds, which also sends the client "stopped".
HRESULT KwMixer::CueInputMonitor() {
    for (KwRecordPort* p : recordPorts_)
        if (p->State() & KWRECPORT_OPEN) p->Reset(0);
    const HRESULT hr = driverClass_ ? driverClass_->PauseOutput(0) : device_ ? device_->PreRoll(0, 0) : S_OK;
    if (FAILED(hr)) StopInputMonitor(nullptr);
    return hr;
}

HRESULT KwMixer::StartInputMonitor(int* count) {
    int ports = 0;
    HRESULT hr = S_OK;
    for (KwRecordPort* p : recordPorts_) {
        if (!(p->State() & KWRECPORT_OPEN)) continue;
        hr = p->StartMonitor();
        if (FAILED(hr)) break;
        // Only S_OK counts; another success code means the port is not added, though the walk goes
        // on.
        if (hr == S_OK) ++ports;
    }
    int midi = 0;
    if (SUCCEEDED(hr)) hr = StartMidiMonitors(&midi);
    if (SUCCEEDED(hr)) {
        SetStateBits(KWMIXER_MONITORING, true);
        // Output starts last, when ports and MIDI are ready. Two ports and one source then give a
        // count of 3; a failure resets it to 0.
        hr = driverClass_ ? driverClass_->StartOutput(0) : device_ ? device_->Start(0, 0) : S_OK;
    }
    if (FAILED(hr)) {
        StopInputMonitor(nullptr);
        ports = midi = 0;
    }
    if (count) *count = ports + midi;
    return hr;
}

HRESULT KwMixer::StopInputMonitor(int* count) {
    // The driver's result is what the caller gets, but a failure here does not keep the ports and
    // MIDI from being stopped.
    const HRESULT hr = driverClass_ ? driverClass_->StopOutput() : device_ ? device_->Stop() : S_OK;
    int ports = 0;
    for (KwRecordPort* p : recordPorts_)
        if ((p->State() & KWRECPORT_OPEN) && p->StopMonitor() == S_OK) ++ports;
    int midi = 0;
    StopMidiMonitors(&midi);
    TellRecord(kRecordStopped);
    SetStateBits(KWMIXER_MONITORING, false);
    if (count) *count = ports + midi;
    return hr;
}

// Only the ports are reset; unlike CueInputMonitor this leaves the driver alone.
HRESULT KwMixer::CuePlayMonitor() {
    for (KwRecordPort* p : recordPorts_)
        if (p->State() & KWRECPORT_OPEN) p->Reset(0);
    return S_OK;
}

// Monitoring beside play: it joins buses that are already running instead of opening any, and the
// time is not used. Only the MIDI side and the driver can make it fail; a port that does not start
// is just left out of the count.
HRESULT KwMixer::StartPlayMonitor(LONGLONG, int* count) {
    int midi = 0;
    int ports = 0;
    HRESULT hr = StartMidiMonitors(&midi);
    if (SUCCEEDED(hr)) {
        for (KwBusNode* b : fx_)
            if (b->Has(KWBUS_PLAY_RUNNING)) b->StartMonitor();
        for (KwHardwareBus* b : hardware_)
            if (b->Has(KWBUS_PLAY_RUNNING)) b->StartMonitor();
        for (KwRecordPort* p : recordPorts_)
            if ((p->State() & KWRECPORT_OPEN) && p->StartMonitor() == S_OK) ++ports;
        if (!(state_.load() & (KWMIXER_RENDER_PREPARED | KWMIXER_PREVIEW_RUNNING)))
            hr = driverClass_ ? driverClass_->BeginInput() : device_ ? device_->Play() : S_OK;
        // Set even when the driver failed just above; StopPlayMonitor then clears it.
        SetStateBits(KWMIXER_MONITORING, true);
    }
    if (FAILED(hr)) {
        StopPlayMonitor(nullptr);
        ports = midi = 0;
    }
    if (count) *count = ports + midi;
    return hr;
}

// Does not test KWMIXER_MONITORING, so StartPlayMonitor can call it after a failure that came
// before the bit was set. Unlike StopInputMonitor it sends the record client no message.
HRESULT KwMixer::StopPlayMonitor(int* count) {
    if (!(state_.load() & (KWMIXER_RENDER_PREPARED | KWMIXER_PREVIEW_RUNNING))) {
        if (driverClass_)
            driverClass_->EndInput();
        else if (device_)
            device_->Reset();
    }
    int ports = 0;
    for (KwRecordPort* p : recordPorts_)
        if ((p->State() & KWRECPORT_OPEN) && p->StopMonitor() == S_OK) ++ports;
    for (KwHardwareBus* b : hardware_)
        if (b->Has(KWBUS_MONITORING)) b->StopMonitor();
    for (KwBusNode* b : fx_)
        if (b->Has(KWBUS_MONITORING)) b->StopMonitor();
    int midi = 0;
    StopMidiMonitors(&midi);
    SetStateBits(KWMIXER_MONITORING, false);
    if (count) *count = ports + midi;
    return S_OK;
}
