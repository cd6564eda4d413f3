// The transport's set-up with the audio system and the device list, its sync objects (the
// time code input and output, the MIDI clock generator), the clock source choice that feeds
// them, the device-list steps of a run, switching sync on and off, and the chase steps the
// time code input drives. Chase steps run on the input thread; they wait for the transport
// lock only while the input is open, so a stop that closes the input never waits on them.
#include <algorithm>
#include <new>

#include "kernel/engine/mixer.h"
#include "kernel/engine/transport/midiclock.h"
#include "kernel/engine/transport/mtcin.h"
#include "kernel/engine/transport/mtcout.h"
#include "kernel/engine/transport/transport.h"
#include "platform/dmusic.h"

namespace {
// Listening, lost and locked exclude one another. kSyncExternal is the union of the three bits, so
// clearing with it empties the whole group before a new state goes in.
constexpr DWORD kSyncListening = 0x10000, kSyncLost = 0x20000, kSyncLocked = 0x40000, kSyncExternal = 0x70000;
// Each output has two bits. The on bit says its port or stream is open, the running bit that it is
// generating; stopping a run clears only the running bits, so the next run starts the same outputs
// again.
constexpr DWORD kMtcOn = 0x100000, kMtcRunning = 0x200000, kClockOn = 0x400000, kClockRunning = 0x800000;
// Either bit of a group is enough to have that part created.
constexpr DWORD kAudioGroup = 0x30000000, kListGroup = 0xC0000000;

// Releases and clears in one step, so dropping the same pointer twice does nothing the second
// time.
template <class T>
void Drop(T*& p) {
    if (p) p->Release();
    p = nullptr;
}
}  // namespace

// --- the audio system, the device list, the sync objects ---------------------------------------------

HRESULT KwTransport::OnDriverNotify(void*, DWORD, DWORD_PTR, DWORD_PTR) { return S_OK; }

// Builds the parts the flags ask for straight into the members. A failure returns at once and
// leaves there what was already created; ReleaseSystem takes that back, as it skips null pointers.
HRESULT KwTransport::CreateSystem(DWORD flags, DWORD audioValue) {
    HRESULT hr = S_OK;
    if (flags & kAudioGroup) {
        hr = AudioSys_Create(nullptr, IID_IKWAudioSystem, reinterpret_cast<void**>(&audioSystem_), 0);
        if (SUCCEEDED(hr)) {
            audioSystem_->SetSettings(static_cast<HKWMETRIC>(metric_));
            hr = audioSystem_->Init(audioValue);
        }
        if (SUCCEEDED(hr))
            hr = audioSystem_->QueryAudioInterface(IID_IKWAudioDriverManager, reinterpret_cast<void**>(&audioDrivers_));
        // One test covers Create, Init and the driver manager query, since each step runs only
        // when the one before it succeeded. Past this line audioDrivers_ is used without a check.
        if (FAILED(hr)) return hr;
        audioDrivers_->SetNotify(&KwTransport::OnDriverNotify, this);
        // A system without MIDI has no manager; nothing fails because of it.
        audioSystem_->QueryAudioInterface(IID_IKWMIDIDriverManager, reinterpret_cast<void**>(&midiDrivers_));
    }
    // When both groups are asked for, the list is reached only after the audio part has succeeded,
    // and its result becomes the return value.
    if (flags & kListGroup) {
        const HRESULT list = DevList_Create(nullptr, IID_IKWDeviceList, reinterpret_cast<void**>(&deviceList_), 0);
        if (FAILED(list)) return list;
        hr = list;
    }
    return hr;
}

void KwTransport::ReleaseSystem() {
    Drop(audioDrivers_);
    Drop(audioSystem_);
    Drop(midiDrivers_);
    Drop(deviceList_);
}

// Each object is switched off before it is deleted. EnableExternalSync and GenerateSync refuse to
// work without TS_OPEN, so this has to run while the transport still counts as open, or the
// switching off does nothing.
void KwTransport::DestroySyncObjects() {
    if (mtcIn_) {
        // The input goes first because a successful switch-off calls SetClock(nullptr), which
        // moves clockSource_ and the two outputs from the input's clock to the default one while
        // all three objects still exist.
        EnableExternalSync(FALSE, 1);
        delete mtcIn_;
        mtcIn_ = nullptr;
    }
    if (mtcOut_) {
        GenerateSync(FALSE, 1);
        delete mtcOut_;
        mtcOut_ = nullptr;
    }
    if (midiClock_) {
        GenerateSync(FALSE, 2);
        delete midiClock_;
        midiClock_ = nullptr;
    }
}

// Can be called again: the clock list is made anew each time, while the reference clock, the mixer
// source and the three sync objects are kept if they exist. Kept clocks therefore have to be added
// again to the new list. Failed allocations leave null members, which the other methods test for.
void KwTransport::BuildSyncObjects() {
    Drop(clockList_);
    clockList_ = KwClockSourceList::Create();
    if (clockList_) clockList_->AddRef();
    if (!refClock_) {
        refClock_ = new (std::nothrow) KwReferenceClock(&KwTransport::ReferenceTime, this);
        if (refClock_) refClock_->AddRef();
    }
    if (engine_ && clockList_) {
        if (!mixerSource_) {
            mixerSource_ = new (std::nothrow) KwMixerSyncSource();
            if (mixerSource_) mixerSource_->AddRef();
        }
        if (mixerSource_) {
            // Attached on each call, not just after creation, so that a kept source follows the
            // present engine_.
            mixerSource_->Attach(engine_);
            clockList_->Add(mixerSource_);
        }
    }
    if (!mtcIn_) mtcIn_ = new (std::nothrow) KwMtcInput(this);
    if (mtcIn_ && clockList_ && mtcIn_->Clock()) clockList_->Add(mtcIn_->Clock());
    // Index -1 means no port is chosen. A port that is already known gets a client here, which
    // EnableExternalSync otherwise supplies when sync is switched on.
    if (mtcIn_ && mtcIn_->PortIndex() != -1 && mtcIn_->Port()) {
        if (IKWSyncProxy* proxy = KwSyncProxy_Create(this)) {
            mtcIn_->Port()->SetClient(proxy);
            proxy->Release();
        }
    }
    if (!mtcOut_) mtcOut_ = new (std::nothrow) KwMtcOutput(this);
    if (!midiClock_) midiClock_ = new (std::nothrow) KwMidiClockGen(this);
}

// Replaces the clock that feeds the time code output and the MIDI clock. With a null clock the
// list's default is written into clockSource_; without a list the result is S_FALSE, clockSource_
// stays null, and that null is passed on too.
HRESULT KwTransport::SetClock(IKWClock* clock, DWORD toDrivers) {
    if (clockSource_) clockSource_->Release();
    clockSource_ = clock;
    HRESULT hr = S_OK;
    if (clock)
        clock->AddRef();
    else
        hr = clockList_ ? clockList_->GetDefault(&clockSource_) : S_FALSE;
    if (mtcOut_) mtcOut_->SetClockSource(clockSource_);
    if (midiClock_) midiClock_->SetClockSource(clockSource_);
    // With toDrivers zero the audio ports are given no clock at all. Both calls from
    // EnableExternalSync pass FALSE, so a time code clock steers the sync outputs and not the
    // audio ports.
    if (audioDrivers_) audioDrivers_->SetOutPortsClock(toDrivers ? clockSource_ : nullptr);
    if (deviceList_) deviceList_->SetPlayClock(playClock_);
    return hr;
}

// --- pass-throughs ------------------------------------------------------------------------------------------

HRESULT KwTransport::EnumAudioOut(IEnumKWAudioOutPort** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Without a driver manager the caller gets S_FALSE and a null enumerator, so success has to be
    // tested together with the pointer.
    return audioDrivers_ ? audioDrivers_->EnumOutPorts(out) : S_FALSE;
}

HRESULT KwTransport::EnumAudioIn(IUnknown** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return audioDrivers_ ? audioDrivers_->EnumInPorts(reinterpret_cast<IEnumKWAudioInPort**>(out)) : S_FALSE;
}

namespace {
// The port enumerator of the first MME class (model 1).
HRESULT EnumMmePorts(IKWMIDIDriverManager* manager, bool inputs, IUnknown** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!manager) return S_FALSE;
    IEnumKWMIDIDriverClass* classes = nullptr;
    if (FAILED(manager->EnumDriverClasses(&classes)) || !classes) return S_FALSE;
    // S_FALSE doubles as "not found yet": the loop runs only while it stands, and it is the answer
    // when no class matches.
    HRESULT hr = S_FALSE;
    IKWMIDIDriverClass* c = nullptr;
    while (hr == S_FALSE && classes->Next(1, &c, nullptr) == S_OK && c) {
        if (c->GetModel() == MIDIDRV_MME) {
            hr = inputs ? c->EnumIn(reinterpret_cast<IEnumMIDIIn**>(out)) : c->EnumOut(reinterpret_cast<IEnumMIDIOut**>(out));
            if (hr == S_FALSE) hr = S_OK;  // found the class: its answer stands
        }
        // Every class fetched is released here, the matching one too; the caller receives just the
        // port enumerator.
        c->Release();
    }
    classes->Release();
    return hr;
}
}  // namespace

HRESULT KwTransport::EnumMIDIOut(IUnknown** out) { return EnumMmePorts(midiDrivers_, false, out); }
HRESULT KwTransport::EnumMIDIIn(IUnknown** out) { return EnumMmePorts(midiDrivers_, true, out); }

HRESULT KwTransport::EnumVideoListA(IUnknown** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return deviceList_ ? deviceList_->EnumListA(reinterpret_cast<IKWDeviceListEnum**>(out)) : S_FALSE;
}

HRESULT KwTransport::EnumVideoListB(IUnknown** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return deviceList_ ? deviceList_->EnumListB(reinterpret_cast<IKWDeviceListEnum**>(out)) : S_FALSE;
}

// --- device-list steps of a run ------------------------------------------------------------------------------

HRESULT KwTransport::DeviceListStep(ListStep step, DWORD flags, LONGLONG position) {
    const DWORD channels = flags & TF_CHANNELS;
    if (!deviceList_ || !channels) return S_OK;
    const bool a = (channels & 0x40000000u) != 0, b = (channels & 0x80000000u) != 0;
    IKWDeviceList* l = deviceList_;
    switch (step) {
    case ListStep::Cue: return a && b ? l->CueBothChannels() : a ? l->CueChannelA() : l->CueChannelB(position);
    case ListStep::Run: return a && b ? l->RunBothChannels() : a ? l->RunChannelA() : l->RunChannelB(position);
    case ListStep::Stop: return b ? l->StopChannelB() : l->StopChannelA();
    case ListStep::Seek: return b ? l->SeekChannelB(position) : l->SeekChannelA(position);
    }
    return S_OK;
}

// --- sync outputs ------------------------------------------------------------------------------------------------

void KwTransport::StartSyncOutputs(LONGLONG position) {
    // An output that fails to start does not fail the run. It keeps its on bit without the running
    // bit, so StopSyncOutputs leaves it alone and the next run tries it again.
    const DWORD s = sync_.load();
    if ((s & kMtcOn) && mtcOut_ && SUCCEEDED(mtcOut_->Start(position))) sync_.fetch_or(kMtcRunning);
    if ((s & kClockOn) && midiClock_ && SUCCEEDED(midiClock_->Start(position, TRUE))) sync_.fetch_or(kClockRunning);
}

void KwTransport::StopSyncOutputs() {
    // The bits are cleared and their old values fetched in one atomic step, so of two stops that
    // meet, only one sees a running bit and stops that output.
    const DWORD s = sync_.fetch_and(~(kMtcRunning | kClockRunning));
    if ((s & kMtcRunning) && mtcOut_) mtcOut_->StopGenerating();
    if ((s & kClockRunning) && midiClock_) midiClock_->Stop();
}

// Kind 1 is the time code output and kind 2 the MIDI clock, as in GenerateSync. This looks only at
// whether a port has been set up; it opens nothing.
HRESULT KwTransport::CanGenerateSync(DWORD kind) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    switch (kind) {
    case 1: return mtcOut_ && mtcOut_->Configured() ? S_OK : KWE_NOTSETUP;
    case 2: return midiClock_ && (midiClock_->State() & KwMidiClockGen::kPortSet) ? S_OK : KWE_NOTSETUP;
    default: return E_NOTIMPL;
    }
}

// Switching on opens the output and, if a run is under way, starts it at the current position;
// otherwise StartSyncOutputs starts it with the next run. Switching off stops first and closes
// afterwards.
HRESULT KwTransport::GenerateSync(DWORD on, DWORD kind) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    if (kind != 1 && kind != 2) return E_NOTIMPL;
    const LONGLONG position = CurrentPosition();
    const bool running = (state_.load() & (TS_PLAYING | TS_RECORDING)) != 0;
    if (kind == 1) {
        if (!mtcOut_) return KWE_NOTSETUP;
        if (on) {
            HRESULT hr = mtcOut_->Open(position);
            if (FAILED(hr)) return hr;
            sync_.fetch_or(kMtcOn);
            if (!running) return hr;
            hr = mtcOut_->Start(position);
            if (FAILED(hr)) {
                // Never show an output switched on that is not open.
                mtcOut_->Close();
                sync_.fetch_and(~kMtcOn);
                return hr;
            }
            sync_.fetch_or(kMtcRunning);
            return hr;
        }
        // The old value tells whether the output was generating, so StopGenerating is called only
        // for one that was running, and not again if StopSyncOutputs got there first.
        if (sync_.fetch_and(~kMtcRunning) & kMtcRunning) mtcOut_->StopGenerating();
        const HRESULT hr = mtcOut_->Close();
        if (FAILED(hr)) return hr;
        // Reached only when the close succeeded. After a failed close the on bit stays, and the
        // switch-off can be tried again.
        sync_.fetch_and(~kMtcOn);
        return hr;
    }
    if (!midiClock_) return KWE_NOTSETUP;
    if (on) {
        HRESULT hr = midiClock_->OpenStream();
        if (FAILED(hr)) return hr;
        sync_.fetch_or(kClockOn);
        // The MIDI clock goes by run_ bit 0x2, which SyncStartRun sets and SyncEndRun clears, and
        // not by the playing and recording states that decide for the time code output.
        if (!(run_ & 0x2)) return hr;
        hr = midiClock_->Start(position, TRUE);
        if (FAILED(hr)) {
            midiClock_->CloseStream();
            sync_.fetch_and(~kClockOn);
            return hr;
        }
        sync_.fetch_or(kClockRunning);
        return hr;
    }
    if (sync_.fetch_and(~kClockRunning) & kClockRunning) midiClock_->Stop();
    const HRESULT hr = midiClock_->CloseStream();
    if (FAILED(hr)) return hr;
    sync_.fetch_and(~kClockOn);
    return hr;
}

// --- time code input -------------------------------------------------------------------------------------------

HRESULT KwTransport::SetSyncInfo(void* record, LONG portIndex) {
    if (!mtcIn_) return S_FALSE;
    return mtcIn_->SetSettingsByIndex(static_cast<const KwMtcInSettings*>(record), portIndex);
}

HRESULT KwTransport::GetSyncInfo(void* record, LONG* portIndex) {
    if (!mtcIn_) return S_FALSE;
    // Preset to -1, the value for no port, so the caller gets a defined index even if GetSettings
    // fails before writing one.
    LONG index = -1;
    const HRESULT hr = mtcIn_->GetSettings(static_cast<KwMtcInSettings*>(record), &index);
    if (portIndex) *portIndex = index;
    return hr;
}

// Feeds the short messages of a buffer to the time code parser. S_FALSE means the buffer was not
// for the input: another port, no buffer, or an input that is not open.
HRESULT KwTransport::OnMIDIInput(LONG portIndex, IDirectMusicBuffer* buffer) {
    if (!mtcIn_ || portIndex != mtcIn_->PortIndex() || !buffer || !(mtcIn_->State() & KwMtcInput::kOpen))
        return S_FALSE;
    HRESULT hr = buffer->ResetReadPtr();
    if (FAILED(hr)) return hr;
    REFERENCE_TIME time = 0;
    DWORD size = 0;
    BYTE* data = nullptr;
    while (buffer->GetNextEvent(&time, nullptr, &size, &data) == S_OK) {
        // Only messages of one to three bytes fit the packed form. System exclusive data is passed
        // over, which includes the full-frame messages that MIDI time code sends that way.
        if (!data || size < 1 || size > 3 || data[0] == 0xF0) continue;
        DWORD message = 0;
        // The first byte lands in the lowest position: the quarter-frame bytes F1 23 become
        // 0x000023F1, with the status byte in the low eight bits.
        for (DWORD i = 0; i < size; ++i) message |= DWORD(data[i]) << (8 * i);
        if (message) mtcIn_->Parse(message, true);
    }
    return S_OK;
}

HRESULT KwTransport::ResumeListenForSync() {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    return mtcIn_ ? mtcIn_->Resume() : S_FALSE;
}

// The port is fetched only to learn whether there is one, and the reference that came with it is
// given straight back.
HRESULT KwTransport::CanEnableExternalSync(DWORD kind) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    if (kind != 1) return E_NOTIMPL;
    if (!mtcIn_) return KWE_NOTSETUP;
    IKWSyncPort* port = nullptr;
    const HRESULT hr = mtcIn_->GetSyncPort(&port);
    if (port) port->Release();
    return hr;
}

HRESULT KwTransport::EnableExternalSync(DWORD on, DWORD kind) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    if (kind != 1) return E_NOTIMPL;
    if (!mtcIn_) return KWE_NOTSETUP;
    IKWSyncPort* port = nullptr;
    HRESULT hr = mtcIn_->GetSyncPort(&port);
    // KWE_NOTSETUP is compared by itself so that it ends the call even if FAILED does not count it
    // as an error. The code below uses port without a null check.
    if (FAILED(hr) || hr == KWE_NOTSETUP) return hr;
    if (on) {
        // The client is connected before the port is enabled, so that it is in place for the first
        // thing the port reports.
        if (IKWSyncProxy* proxy = KwSyncProxy_Create(this)) {
            port->SetClient(proxy);
            proxy->Release();
        }
        hr = port->Enable(TRUE);
        if (SUCCEEDED(hr)) {
            SetClock(mtcIn_->Clock(), FALSE);
            sync_.fetch_and(~(kSyncLost | kSyncLocked));
            sync_.fetch_or(kSyncListening);
        }
    } else {
        // The default clock and the cleared sync bits follow only if the port was really disabled.
        // The client is taken off in either case.
        hr = port->Enable(FALSE);
        if (SUCCEEDED(hr)) {
            SetClock(nullptr, FALSE);
            sync_.fetch_and(~kSyncExternal);
        }
        port->SetClient(nullptr);
    }
    port->Release();
    return hr;
}

// Turns the input's state code into one bit of the external group; codes other than 2 to 5 change
// nothing. With time code output on and listening, 0x110000, code 2 gives 0x140000.
HRESULT KwTransport::SetSyncState(LONG code) {
    DWORD bits = 0;
    switch (code) {
    case 2: bits = kSyncLocked; break;
    case 3: bits = kSyncListening; break;
    case 4:
    case 5: bits = kSyncLost; break;
    default: return S_OK;
    }
    DWORD s = sync_.load();
    // A failed exchange reloads s, so bits that another thread changes meanwhile, such as the
    // output bits, are kept. Readers never see the group empty or with two states in between.
    while (!sync_.compare_exchange_weak(s, (s & ~kSyncExternal) | bits)) {
    }
    return S_OK;
}

// The time code comes in through the MIDI inputs that input monitoring keeps running: while
// the port is open monitoring runs with them kept, and monitoring that ran before the port
// opened comes back as it was when it closes.
HRESULT KwTransport::OnSyncPortOpened() {
    if (!mixer_ || !engine_) return E_UNEXPECTED;
    if (engine_->State() & KWMIXER_MONITORING) {
        monitorRestart_ = 1;
        engine_->StopMonitoring(1);
    }
    return engine_->StartMonitoring(1);
}

HRESULT KwTransport::OnSyncPortClosed() {
    if (!mixer_ || !engine_) return E_UNEXPECTED;
    // Taken and cleared before the early returns, so a restart noted for this opening cannot carry
    // over to a later one.
    const DWORD restart = monitorRestart_;
    monitorRestart_ = 0;
    if (!(engine_->State() & KWMIXER_MONITORING)) return S_FALSE;
    HRESULT hr = engine_->StopMonitoring(1);
    if (FAILED(hr)) return hr;
    if (restart) hr = engine_->StartMonitoring(0);
    return hr;
}

void KwTransport::SetStartDelay(LONGLONG delay) {
    if (engine_) engine_->SetStartDelay(delay);
}

// The transport lock for a chase step on the input thread: waited for only while the input
// is still open, so that a stop that closes the input (and joins its thread) is never blocked.
class KwTransport::ChaseHold {
public:
    explicit ChaseHold(KwTransport* t) : t_(t) {
        // Each failed try is followed by a look at the input. Once it is gone or closed the wait
        // ends without the lock, which lets a stop that holds the lock join this thread.
        while (!(held_ = t_->TakeLock(5)))
            if (!t_->mtcIn_ || !(t_->mtcIn_->State() & KwMtcInput::kOpen)) break;
    }
    ~ChaseHold() {
        if (held_) t_->GiveLock();
    }
    // Has to be asked before any transport state is touched. False means the input closed during
    // the wait, and the chase steps then return E_ABORT.
    bool Held() const { return held_; }

private:
    KwTransport* t_;
    bool held_ = false;
};

// First step of a chase: brings speed, direction, start delay and loop to neutral values.
// chaseFlags_ starts from zero and goes by address to Send; the later steps read from it what
// takes part in the run.
HRESULT KwTransport::SyncPrepareRun(LONGLONG position) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    ChaseHold hold(this);
    if (!hold.Held()) return E_ABORT;
    chaseFlags_ = 0;
    reverse_ = 0;
    rate_ = 1.0;
    if (mixer_) mixer_->SetRate(1.0, 0);
    SetStartDelay(-1);
    // Switches the loop off through SetLoop with a changed copy, not by writing to loop_. The
    // second use, after a failed Send, does nothing unless the loop has been enabled again since.
    auto loopOff = [this] {
        if (!loop_.enabled) return;
        _tag_looppoint off = loop_;
        off.enabled = 0;
        SetLoop(&off);
    };
    loopOff();
    const HRESULT hr = Send(0x400, &chaseFlags_, &position, 0);
    if (FAILED(hr)) {
        Send(0x4800, &chaseFlags_, &position, hr);
        loopOff();
    }
    return hr;
}

// Second step: cues the engine and the device list without starting them. KWE_NOTRUNNING goes back
// to the caller as it is, while a real failure is followed by message 0x4007 and leaves
// engineArmed_ clear.
HRESULT KwTransport::SyncCueRun(LONGLONG position, LONGLONG delay) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    ChaseHold hold(this);
    if (!hold.Held()) return E_ABORT;
    HRESULT hr = Send(0x4000, &chaseFlags_, &position, 0);
    if (FAILED(hr) || hr == KWE_NOTRUNNING) {
        if (FAILED(hr)) {
            Send(0x4007, &chaseFlags_, nullptr, 0);
            engineArmed_ = 0;
        }
        return hr;
    }
    // The low half of the flags is kept as start flags and the high half as stop flags: 0x40000005
    // gives 0x0005 and 0x40000000.
    startFlags_ = chaseFlags_ & 0xFFFF;
    stopFlags_ = chaseFlags_ & 0xFFFF0000u;
    SetStartDelay(delay);
    hr = S_OK;
    if ((chaseFlags_ & TF_PLAY) && engine_) hr = engine_->CuePlay(position);
    if (SUCCEEDED(hr)) hr = DeviceListStep(ListStep::Cue, chaseFlags_, position);
    if (FAILED(hr)) {
        Send(0x4007, &chaseFlags_, nullptr, 0);
        engineArmed_ = 0;
        return hr;
    }
    // Marks the time between cue and start. SyncStartRunAfter changes the delay only while it is
    // set, and SyncEndRun accepts it in place of a playing state, so a cued run can be ended
    // before it starts.
    engineArmed_ = 1;
    return hr;
}

HRESULT KwTransport::SyncStartRun(LONGLONG position) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    ChaseHold hold(this);
    if (!hold.Held()) return E_ABORT;
    HRESULT hr = S_OK;
    if ((chaseFlags_ & TF_PLAY) && engine_) hr = engine_->StartPlay(position);
    if (SUCCEEDED(hr)) hr = DeviceListStep(ListStep::Run, chaseFlags_, position);
    // A failed start leaves engineArmed_ as the cue set it, so SyncEndRun can still take the cued
    // parts down.
    if (FAILED(hr)) return hr;
    StartSyncOutputs(position);
    if (chaseFlags_ & 0xE0000000u) {
        state_.fetch_or(TS_PLAYING | TS_SYNC_ENGAGED | ((chaseFlags_ & TF_RUN_UNTIL_STOPPED) ? TS_REVERSE : 0));
        anchorPosition_ = position;
        position_.store(position);
        const DWORD now = Now();
        anchorMs_ = now;
        // Position and time share one atomic value, so a reader cannot get a new position with an
        // old time. The position, divided by 10000, is in the upper 32 bits: 50000000 is stored as
        // 5000 there, with the clock reading below it.
        poll_.store((static_cast<unsigned long long>(DWORD(position / 10000)) << 32) | now);
        run_ |= 0x2;
        SetMonitorTimeout(1);
    }
    engineArmed_ = 0;
    return SendStarted(0x4001, chaseFlags_, position);
}

HRESULT KwTransport::SyncStartRunAfter(LONGLONG position, LONGLONG delay) {
    if (delay >= 0) {
        // The outputs are cued: their lead-in shrinks by what the delay lost since the arm.
        ChaseHold hold(this);
        // The lock is given back at the end of this block, before SyncStartRun takes it for
        // itself. If it was not obtained the delay stays as cued, and SyncStartRun makes its own
        // check of the lock.
        if (hold.Held() && engineArmed_) SetStartDelay(delay);
    }
    return SyncStartRun(position);
}

// Ends a chase run that is playing or only cued. Message 0x4006 goes out first, and if it fails
// nothing has been stopped yet.
HRESULT KwTransport::SyncEndRun() {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    ChaseHold hold(this);
    if (!hold.Held()) return E_ABORT;
    if (!(state_.load() & (TS_PLAYING | TS_RECORDING)) && !engineArmed_) return KWE_NOTRUNNING;
    HRESULT hr = Send(0x4006, &chaseFlags_, nullptr, 0);
    if (FAILED(hr)) return hr;
    startFlags_ = chaseFlags_ & 0xFFFF;
    stopFlags_ = chaseFlags_ & 0xFFFF0000u;
    StopSyncOutputs();
    if ((chaseFlags_ & TF_PLAY) && engine_ && (engine_->State() & (KWMIXER_PLAY_CUED | KWMIXER_PLAY_RUNNING))) {
        CurrentPosition();
        // On failure the playing state and run_ stay set, so the call can be repeated. The sync
        // outputs are already stopped by then, and a second StopSyncOutputs finds no running bits.
        if (FAILED(hr = engine_->StopPlay())) return hr;
    }
    SetStartDelay(0);
    if (FAILED(hr = DeviceListStep(ListStep::Stop, chaseFlags_, 0))) return hr;
    run_ &= ~0x2u;
    engineArmed_ = 0;
    state_.fetch_and(~(TS_PLAYING | TS_SYNC_ENGAGED));
    // Takes back the timeout that SyncStartRun set for the run.
    monitorTimeout_.store(INFINITE);
    Send(0x4007, &chaseFlags_, nullptr, 0);
    return S_OK;
}

// --- settings the sync objects take -----------------------------------------------------------------------------

HRESULT KwTransport::SetOffset(DWORD, LONGLONG offset) {
    // Passes the same offset to all three objects; those that do not exist are left out, and the
    // result is S_FALSE in every case.
    if (midiClock_) midiClock_->SetOffset(offset);
    if (mtcIn_) mtcIn_->SetOffset(offset);
    if (mtcOut_) mtcOut_->SetOffset(offset);
    return S_FALSE;
}

HRESULT KwTransport::SetTempo(DWORD tempo, LONGLONG, DWORD) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    if (midiClock_) midiClock_->SetTempo(tempo);
    return S_OK;
}

// Reads format and offset of the input for 1 and of the output for 2. If the chosen object does
// not exist the caller's variables stay untouched; for another number they are set to zero. Both
// cases return S_FALSE.
HRESULT KwTransport::GetSMPTE_MTC(DWORD which, DWORD* format, LONG* flag, LONGLONG* offset) {
    if (!(state_.load() & TS_OPEN)) return E_UNEXPECTED;
    DWORD f = 0;
    LONGLONG o = 0;
    if (which == 1 && mtcIn_) {
        f = mtcIn_->Format();
        o = mtcIn_->Offset();
    } else if (which == 2 && mtcOut_) {
        f = mtcOut_->Format();
        o = mtcOut_->Offset();
    } else if (which == 1 || which == 2) {
        return S_FALSE;
    } else {
        if (format) *format = 0;
        if (flag) *flag = 0;
        if (offset) *offset = 0;
        return S_FALSE;
    }
    if (format) *format = f;
    // The flag is 0 for this one format and 1 for all others.
    if (flag) *flag = f == KWSMPTE_30NONDROP2997 ? 0 : 1;
    if (offset) *offset = o;
    return S_OK;
}
