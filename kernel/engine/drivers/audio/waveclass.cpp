// The built-in wave driver classes: one class type over the wave devices, filled six ways
// (which devices it covers, whether it offers devices or ports, its name and model), with
// its port lists, its open/start/stop state and the worker that refills its ports.
#include "kernel/engine/drivers/audio/waveclass.h"

#include "kernel/engine/drivers/audio/waveoutdev.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/dialog.h"

namespace {

// Implements the wave driver classes as one type whose `kind_` bits decide which devices it covers
// and how its ports are built. Fill sets those bits at creation; AcquireDevices later builds the
// port lists and loads their settings, and the last release saves the settings and drops the
// ports. Calls are expected in the order acquire, open, start, stop, close, release. In worker
// mode one thread waits on a class event plus one event per open port and refills the started
// ports. The wait set and the worker's port list are shared with the controlling thread and change
// under `lock_`.
struct KnownMultiChannel {
    const char* name;
    WORD channels;
};
// Matched by exact name. The table serves two purposes: its count replaces the one a driver
// reports when multi-port devices are built, and its cards are kept out of the inputs of the WDM
// class.
constexpr KnownMultiChannel kKnownMultiChannel[] = {
    {"Multichannel Delta-1010", 10},
    {"Multichannel Delta-1010 (2)", 10},
    {"Delta 66", 6},
    {"Emagic EMI 2|6 (WDM)", 6},
};

// The comparison is case-sensitive. The result points into the static table, or is null for an
// unknown name.
const KnownMultiChannel* FindKnownMultiChannel(const char* name) {
    for (const KnownMultiChannel& k : kKnownMultiChannel)
        if (std::strcmp(k.name, name) == 0) return &k;
    return nullptr;
}

bool IsKnownMultiChannel(const char* name) { return FindKnownMultiChannel(name) != nullptr; }

// All three values must match exactly, and outputs and inputs have different product numbers: an
// input that reports product 100 does not count as WDM, nor does an output with version 0x0501.
bool IsWdm(WORD mid, WORD pid, MMVERSION version, bool output) {
    return mid == 1 && pid == (output ? 100 : 101) && version == 0x0500;
}

// The exact complement of the 3 to 65534 range used for multi-port devices, so the two tests must
// change together. A count of 0 or 65535 is treated as stereo.
bool IsStereo(WORD channels) { return channels <= 2 || channels >= 65535; }

// What the class decides a device by.
struct DeviceCaps {
    bool wdm = false;
    WORD channels = 0;
    char name[MAXPNAMELEN] = {};
};

// On failure `caps` is left as it was, so callers must not use it after a false result.
bool ReadCaps(bool output, UINT index, DeviceCaps* caps) {
    if (output) {
        WAVEOUTCAPSA c{};
        if (waveOutGetDevCapsA(index, &c, sizeof c) != MMSYSERR_NOERROR) return false;
        caps->wdm = IsWdm(c.wMid, c.wPid, c.vDriverVersion, true);
        caps->channels = c.wChannels;
        std::memcpy(caps->name, c.szPname, sizeof caps->name);
    } else {
        WAVEINCAPSA c{};
        if (waveInGetDevCapsA(index, &c, sizeof c) != MMSYSERR_NOERROR) return false;
        caps->wdm = IsWdm(c.wMid, c.wPid, c.vDriverVersion, false);
        caps->channels = c.wChannels;
        std::memcpy(caps->name, c.szPname, sizeof caps->name);
    }
    // The names are later compared with strcmp, so the text must end inside the buffer even if a
    // driver filled the whole field.
    caps->name[MAXPNAMELEN - 1] = 0;
    return true;
}

// Asks through the interface because the list can also hold ports that are not CKwWaveOutPort. A
// port that does not answer counts as closed.
bool PortIsOpen(IKWAudioOutPort* port) {
    DWORD state = 0;
    return SUCCEEDED(port->GetProperty(KWPORTPROP_STATE, &state)) && (state & WAVEPORT_OPEN);
}

}  // namespace

// --- class record -------------------------------------------------------------------------------

HRESULT KwWaveDriverClass::Fill(Kind kind) {
    state_ &= ~WAVECLASS_WORKER;
    const UINT outs = waveOutGetNumDevs();
    const UINT ins = waveInGetNumDevs();
    // Takes decides by `kind_`, so a case must set `kind_` before it counts; otherwise the devices
    // would be judged by the wrong bits.
    auto count = [&](bool output, UINT n) {
        int taken = 0;
        for (UINT i = 0; i < n; ++i) taken += Takes(output, i) ? 1 : 0;
        return taken;
    };
    switch (kind) {
    case Kind::SoundMapper:
        name_ = "Microsoft Sound Mapper";
        model_ = AUDIODRV_SOUNDMAPPER;
        kind_ = 0x24;
        outputCount_ = 1;
        inputCount_ = ins ? 1 : 0;
        // Turns 0x24 into 0x04. BuildMapper reads the missing bit later: if a device has appeared
        // by then, it makes a port with its own worker.
        if (!outs) kind_ &= ~0x20u;
        return S_OK;
    case Kind::Classic:
        name_ = "Windows Classic Wave Driver";
        model_ = AUDIODRV_CLASSIC;
        kind_ = 0x21;
        // These are plain device totals, taken without reading capabilities. They are what
        // GetDeviceCounts reports until the port lists exist.
        outputCount_ = int(outs);
        inputCount_ = int(ins);
        return outs ? S_OK : S_FALSE;
    case Kind::Stereo:
        model_ = AUDIODRV_STEREO;
        kind_ = 0x22;
        outputCount_ = count(true, outs);
        inputCount_ = count(false, ins);
        return outputCount_ ? S_OK : S_FALSE;
    case Kind::EmulatedWdm:
        name_ = "Emulated Wave(WDM) Drivers";
        model_ = AUDIODRV_EMULATEDWDM;
        kind_ = 0x30;
        outputCount_ = count(true, outs);
        inputCount_ = count(false, ins);
        return outputCount_ ? S_OK : S_FALSE;
    case Kind::MultiPort:
        name_ = "Wave Multi-Port Devices";
        model_ = AUDIODRV_MULTIPORT;
        kind_ = 0x28;
        if (!outs) return S_FALSE;
        return BuildMultiPortDevices(outs);
    case Kind::Surround: {
        name_ = "Surround Mapper";
        model_ = AUDIODRV_SURROUND;
        kind_ = 0x2C;
        WAVEOUTCAPSA caps{};
        // Used as a probe for whether there is a mapper at all; the capabilities themselves are
        // not read.
        if (waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps) != MMSYSERR_NOERROR) return S_FALSE;
        KwWaveOutDevice* device = SurroundDev_Create(this);
        if (!device) return S_FALSE;
        // The list takes over the reference and gives it back in the destructor.
        devices_.push_back(device);
        return S_OK;
    }
    }
    return S_FALSE;
}

// One multi-port device per output device with 3 to 65534 channels (a known card's count
// before what its caps say). A device that does not initialise is left out.
HRESULT KwWaveDriverClass::BuildMultiPortDevices(UINT outs) {
    for (UINT i = 0; i < outs; ++i) {
        DeviceCaps caps;
        if (!ReadCaps(true, i, &caps)) continue;
        const KnownMultiChannel* known = FindKnownMultiChannel(caps.name);
        // A "Delta 66" whose driver reports 2 channels is taken as 6 here and so passes the range
        // test below, which it would otherwise fail.
        const WORD channels = known ? known->channels : caps.channels;
        if (channels < 3 || channels > 65534) continue;
        HRESULT hr = S_OK;
        KwWaveOutDevice* device = WaveOutDev_Create(this, i, channels, &hr);
        if (!device) {
            // Running out of memory ends the whole build, while another failure costs just this
            // device. Devices already in the list stay there until the class is destroyed.
            if (hr == E_OUTOFMEMORY) return hr;
            continue;
        }
        devices_.push_back(device);
    }
    return devices_.empty() ? S_FALSE : S_OK;
}

// Whether a wave device belongs to this class.
bool KwWaveDriverClass::Takes(bool output, UINT index) const {
    DeviceCaps caps;
    if (!ReadCaps(output, index, &caps)) return false;
    // The bits are tried in this order: 0x22 stops here, 0x30 at the WDM test, and 0x21 falls
    // through and takes every device whose capabilities can be read. The mapper's 0x24 matches
    // none of them.
    if (kind_ & 0x2) return !caps.wdm && IsStereo(caps.channels);
    if (kind_ & 0x10) return caps.wdm && (output || !IsKnownMultiChannel(caps.name));
    return (kind_ & 0x1) != 0;
}

KwWaveDriverClass::~KwWaveDriverClass() {
    // The worker uses the ports, the lock and the wait set, so it has to be joined before they go.
    // The started flag is cleared before the event is set, so that the woken thread sees it and
    // leaves.
    if (thread_) {
        state_ &= ~WAVECLASS_STARTED;
        if (waitCount_) SetEvent(waits_[0]);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    // Slot 0 is the class's own event; the other slots hold events that belong to ports and are
    // closed with them.
    if (waitCount_) CloseHandle(waits_[0]);
    Teardown();
    for (IKWAudioDevice* d : devices_) d->Release();
    DeleteCriticalSection(&lock_);
}

HRESULT KwWaveDriverClass::GetModel(AUDIODRVMODEL* model) {
    if (!model) return E_POINTER;
    *model = model_;
    return S_OK;
}

HRESULT KwWaveDriverClass::GetName(char* buffer, DWORD size) {
    return WaveDrv_CopyName(name_, buffer, size);
}

HRESULT KwWaveDriverClass::GetDeviceCounts(int* outputs, int* inputs) {
    // Before acquiring, this reports the counts made at creation; afterwards the real list sizes.
    // With three outputs of which one fails to initialise, the answer goes from 3 to 2.
    if (outputs) *outputs = hasOutList_ ? int(outPorts_.size()) : outputCount_;
    if (inputs) *inputs = (state_ & WAVECLASS_ACQUIRED) ? int(inPorts_.size()) : inputCount_;
    return S_OK;
}

// --- devices and port lists --------------------------------------------------------------------

// Acquiring while the class is open counts like any other use, so that the release that
// balances it does not take the ports from under an open class.
HRESULT KwWaveDriverClass::AcquireDevices() {
    if (++useCount_ != 1) return S_OK;
    releasePending_ = false;
    // If the last release came while the class was open, the count is 0 but the ports are still
    // there. This call makes it 1, cancels the pending release and uses the same ports again.
    if (state_ & WAVECLASS_ACQUIRED) return S_OK;  // kept across a release while open
    HRESULT hr = BuildDeviceLists();
    if (SUCCEEDED(hr)) hr = WaveDrvClass_LoadHardwareSettings(this, settings_);
    if (FAILED(hr)) {
        // Takes the count back to 0 and clears a half-built list. The acquired flag is not set
        // yet, so Teardown saves nothing and the stored settings stay as they were.
        ReleaseDevices();
        return hr;
    }
    state_ |= WAVECLASS_ACQUIRED;
    return S_OK;
}

// The last release while the class is open leaves the ports until it closes.
HRESULT KwWaveDriverClass::ReleaseDevices() {
    // A release without a matching acquire is ignored, so the count cannot go negative.
    if (useCount_ <= 0) return S_OK;
    if (--useCount_ > 0) return S_OK;
    if (state_ & WAVECLASS_OPEN) {
        releasePending_ = true;
        return S_OK;
    }
    Teardown();
    return S_OK;
}

void KwWaveDriverClass::Teardown() {
    // Must come first, while the ports that carry the settings still exist. The flag keeps lists
    // that were never completely acquired from being saved.
    if (state_ & WAVECLASS_ACQUIRED) WaveDrvClass_SaveHardwareSettings(this, settings_);
    ReleaseOutPorts();
    hasOutList_ = false;
    for (IKWAudioInPort* p : inPorts_) p->Release();
    inPorts_.clear();
    state_ &= ~WAVECLASS_ACQUIRED;
    releasePending_ = false;
}

void KwWaveDriverClass::ReleaseOutPorts() {
    // Drops the list's own references; a port that someone else still holds lives on outside the
    // list.
    for (IKWAudioOutPort* p : outPorts_) p->Release();
    outPorts_.clear();
}

HRESULT KwWaveDriverClass::BuildDeviceLists() {
    // The order matters for the surround class: 0x2C has both bits, so it gets a mapper port here,
    // while the multi-port class with 0x28 goes on to the refusal below.
    if (kind_ & 0x4) return BuildMapper();
    if (kind_ & 0x8) return E_UNEXPECTED;  // device classes make their devices at creation
    return BuildWaveDevices();
}

HRESULT KwWaveDriverClass::BuildMapper() {
    if (useCount_ == 0) return E_UNEXPECTED;
    ReleaseOutPorts();
    hasOutList_ = true;
    IKWAudioOutPort* port = nullptr;
    if (waveOutGetNumDevs() && !(kind_ & 0x20)) {
        // A mapper made while no device existed plays through a port with its own worker.
        port = MmeOutPort_Create(WAVE_MAPPER);
        if (!port) return E_OUTOFMEMORY;
    } else if (waveOutGetNumDevs()) {
        auto* wave = new (std::nothrow) CKwWaveOutPort(this, WAVE_MAPPER);
        if (!wave) return E_OUTOFMEMORY;
        // The reference is taken before Init, so that Release is the way to destroy the port if
        // Init fails. On success the same reference passes to the list.
        wave->AddRef();
        if (const HRESULT hr = wave->Init(); FAILED(hr)) {
            wave->Release();
            return hr;
        }
        port = wave;
    } else {
        // Without an output device the list still gets one entry, so a mapper class always has an
        // output port once acquired.
        port = NullOutPort_Create(WAVE_MAPPER);
        if (!port) return E_OUTOFMEMORY;
    }
    outPorts_.push_back(port);
    return BuildInPorts(true);
}

HRESULT KwWaveDriverClass::BuildInPorts(bool mapper) {
    for (IKWAudioInPort* p : inPorts_) p->Release();
    inPorts_.clear();
    const UINT n = waveInGetNumDevs();
    for (UINT i = 0; i < n; ++i) {
        // In mapper mode the loop just tests whether an input exists: with three inputs it makes
        // one port on WAVE_MAPPER, with none it makes no port.
        if (mapper ? i > 0 : !Takes(false, i)) continue;
        IKWAudioInPort* port = WaveInPort_ConstructStandalone(mapper ? WAVE_MAPPER : i);
        if (!port) return E_OUTOFMEMORY;
        // An input port that fails to initialise fails the whole acquire, unlike an output port in
        // BuildWaveDevices, which is left out.
        if (const HRESULT hr = WaveInPort_Init(port); FAILED(hr)) {
            port->Release();
            return hr;
        }
        inPorts_.push_back(port);
    }
    return S_OK;
}

HRESULT KwWaveDriverClass::BuildWaveDevices() {
    if (useCount_ == 0) return E_UNEXPECTED;
    ReleaseOutPorts();
    hasOutList_ = true;
    const UINT n = waveOutGetNumDevs();
    for (UINT i = 0; i < n; ++i) {
        if (!Takes(true, i)) continue;
        auto* port = new (std::nothrow) CKwWaveOutPort(this, i);
        if (!port) return E_OUTOFMEMORY;
        port->AddRef();
        // One device that does not initialise must not hide the others, so it is released and
        // skipped. List positions can therefore differ from device numbers.
        if (FAILED(port->Init())) {
            port->Release();
            continue;
        }
        outPorts_.push_back(port);
    }
    return BuildInPorts(false);
}

HRESULT KwWaveDriverClass::EnumDevices(IEnumKWAudioDevice** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(kind_ & 0x8)) return E_NOINTERFACE;
    return WaveDrvClass_ConstructDeviceEnum(devices_, out);
}

HRESULT KwWaveDriverClass::EnumInPorts(IEnumKWAudioInPort** out) { return PortEnum_ConstructIn(inPorts_, out); }

HRESULT KwWaveDriverClass::EnumOutPorts(IEnumKWAudioOutPort** out) { return PortEnum_ConstructOutFromClass(this, out); }

std::vector<IKWAudioOutPort*> WaveDrvClass_OutPortList(IKWAudioDriverClass* driverClass) {
    // Another implementation of the interface, or a null pointer, gives an empty list.
    auto* c = dynamic_cast<KwWaveDriverClass*>(driverClass);
    return c ? c->OutPorts() : std::vector<IKWAudioOutPort*>{};
}

// --- open, start, stop ---------------------------------------------------------------------------

HRESULT KwWaveDriverClass::SetUseClassThread(LONG flag) {
    // The current mode is expressed as -1 or 0, while the new one is read from bit 0 of `flag`.
    // Passing 1 with the worker already on therefore does not match and goes through the reopen.
    const LONG current = (state_ & WAVECLASS_WORKER) ? -1 : 0;
    if (flag == current) return S_OK;
    const bool wasOpen = (state_ & WAVECLASS_OPEN) != 0;
    // Copied now because Close clears the callback and context that the reopen needs.
    const KWAUDIOCLASSCB callback = callback_;
    void* const context = context_;
    const WAVEFORMATEX format = format_;
    if (wasOpen) {
        // With a release pending the count is 0 and Close would drop the ports. Raising it to 1
        // prevents that; the ReleaseDevices after the reopen brings it back to 0 and marks the
        // release as pending again.
        ++useCount_;  // the ports stay through the reopen
        Close();
    }
    if (flag & 1)
        state_ |= WAVECLASS_WORKER;
    else
        state_ &= ~WAVECLASS_WORKER;
    if (!wasOpen) return S_OK;
    const HRESULT hr = Open(&format, callback, context);
    ReleaseDevices();
    return hr;
}

HRESULT KwWaveDriverClass::Open(const WAVEFORMATEX* format, KWAUDIOCLASSCB callback, void* context) {
    if (!(state_ & WAVECLASS_ACQUIRED)) {
        Close();
        return E_UNEXPECTED;
    }
    if (state_ & WAVECLASS_OPEN) return S_OK;
    if (!format) return E_POINTER;
    // Code 0 asks before anything is opened, and a failure refuses the open. Code 1 at the end
    // just reports, so its result is not used.
    HRESULT hr = callback ? callback(this, 0, context, 0, 0) : S_OK;
    if (FAILED(hr)) {
        Close();
        return hr;
    }
    format_ = *format;
    // Only the fixed part of the format is copied, so the copy must not claim extra bytes behind
    // it.
    format_.cbSize = 0;
    state_ |= WAVECLASS_OPEN;
    callback_ = callback;
    context_ = context;
    if (!Worker_IsAbsent()) {
        // Manual reset: once set, the event stays signalled until the worker clears it under the
        // lock, so a set made while the worker is busy is still seen at its next wait.
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!event) {
            Close();
            return E_OUTOFMEMORY;
        }
        EnterCriticalSection(&lock_);
        waits_[0] = event;
        waitCount_ = 1;
        workerPorts_.clear();
        LeaveCriticalSection(&lock_);
        hr = S_OK;
    }
    if (callback_) callback_(this, 1, context_, 0, 0);
    return hr;
}

HRESULT KwWaveDriverClass::Close() {
    // Does not join the worker, and Stop refuses once this flag is gone, so a running class has to
    // be stopped before it is closed.
    state_ &= ~WAVECLASS_OPEN;
    callback_ = nullptr;
    context_ = nullptr;
    if (!Worker_IsAbsent()) {
        pending_ = 0;
        EnterCriticalSection(&lock_);
        // Only slot 0 is closed here, since the port events belong to their ports.
        if (waitCount_) CloseHandle(waits_[0]);
        std::fill(std::begin(waits_), std::end(waits_), nullptr);
        waitCount_ = 0;
        workerPorts_.clear();
        LeaveCriticalSection(&lock_);
    }
    // Completes a last release that arrived while the class was open.
    if (releasePending_ && useCount_ == 0) Teardown();
    return S_OK;
}

HRESULT KwWaveDriverClass::Start() {
    clockOut_ = clockOther_ = nullptr;
    if ((state_ & (WAVECLASS_ACQUIRED | WAVECLASS_OPEN)) != (WAVECLASS_ACQUIRED | WAVECLASS_OPEN))
        return E_UNEXPECTED;
    HRESULT hr = callback_ ? callback_(this, 2, context_, 0, 0) : S_OK;
    if (FAILED(hr)) {
        Stop();
        return hr;
    }
    // Picks the port that GetTime and GetSamplePosition read. The first suitable port open at this
    // moment wins; one opened later is not considered until the next Start.
    for (IKWAudioOutPort* p : outPorts_) {
        if (!PortIsOpen(p)) continue;
        const bool wave = dynamic_cast<CKwWaveOutPort*>(p) != nullptr;
        if (wave && (kind_ & 0x20) && !clockOut_) clockOut_ = p;
        if (!wave && !(kind_ & 0x20) && !clockOther_) clockOther_ = p;
    }
    // Set before the thread exists, because the worker tests it first and would leave at once if
    // it were still clear.
    state_ |= WAVECLASS_STARTED;
    if (Worker_IsAbsent()) {
        hr = callback_ ? callback_(this, 3, context_, 0, 0) : S_OK;
        if (FAILED(hr)) Stop();
        return hr;
    }
    timeout_ = INFINITE;
    thread_ = CreateThread(nullptr, 0, &KwWaveDriverClass::WorkerThread, this, 0, nullptr);
    if (!thread_) {
        state_ &= ~WAVECLASS_STARTED;
        return E_OUTOFMEMORY;
    }
    SetThreadPriority(thread_, THREAD_PRIORITY_HIGHEST);
    if (callback_) callback_(this, 3, context_, 0, 0);
    return S_OK;
}

HRESULT KwWaveDriverClass::Stop() {
    if ((state_ & (WAVECLASS_ACQUIRED | WAVECLASS_OPEN)) != (WAVECLASS_ACQUIRED | WAVECLASS_OPEN))
        return E_UNEXPECTED;
    clockOut_ = clockOther_ = nullptr;
    if (callback_) {
        // Code 4 lets the client refuse the stop; the worker then keeps running.
        const HRESULT hr = callback_(this, 4, context_, 0, 0);
        if (FAILED(hr)) return hr;
    }
    if (Worker_IsAbsent()) {
        state_ &= ~WAVECLASS_STARTED;
        return S_OK;
    }
    HANDLE event = waitCount_ ? waits_[0] : nullptr;
    if (event) ResetEvent(event);
    pending_ = 0;
    // Cleared before the event is set. The worker checks the flag right after its wait, so in the
    // opposite order it could miss the stop and go back to sleep.
    state_ &= ~WAVECLASS_STARTED;
    timeout_ = INFINITE;
    // The lock must not be held here: the worker enters it on each pass, and waiting for the
    // thread while holding it would deadlock.
    if (event && thread_) {
        SetEvent(event);
        // Unbounded by design: the worker waits only on the client's real-time fill (workerjoin.h).
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    // The ports keep their places in the worker's list: they leave it when they close.
    return callback_ ? callback_(this, 5, context_, 0, 0) : S_OK;
}

HRESULT KwWaveDriverClass::BeginInput() {
    if (Worker_IsAbsent()) return S_OK;
    // Does not by itself refill outputs: the worker's pass ends at the first port while
    // WAVECLASS_OUTPUT is clear.
    state_ |= WAVECLASS_INPUT;
    pending_ = MM_WOM_DONE;
    if (waitCount_) PulseEvent(waits_[0]);
    return S_OK;
}

HRESULT KwWaveDriverClass::EndInput() {
    if (Worker_IsAbsent()) return S_OK;
    state_ &= ~WAVECLASS_INPUT;
    pending_ = 0;
    return S_OK;
}

HRESULT KwWaveDriverClass::StartOutput(KWNANOTIME) {
    if (Worker_IsAbsent()) return S_OK;
    state_ &= ~WAVECLASS_PAUSED;
    state_ |= WAVECLASS_OUTPUT;
    // The worker services ports only while this holds MM_WOM_DONE and the output flag is set.
    // StopOutput and PauseOutput clear both, so a later wake-up passes without a refill.
    pending_ = MM_WOM_DONE;
    if (waitCount_) PulseEvent(waits_[0]);
    return S_OK;
}

HRESULT KwWaveDriverClass::StopOutput() {
    if (Worker_IsAbsent()) return S_OK;
    state_ &= ~(WAVECLASS_OUTPUT | WAVECLASS_PAUSED);
    pending_ = 0;
    return S_OK;
}

HRESULT KwWaveDriverClass::PauseOutput(KWNANOTIME) {
    if (Worker_IsAbsent()) return S_OK;
    state_ &= ~WAVECLASS_OUTPUT;
    state_ |= WAVECLASS_PAUSED;
    pending_ = 0;
    return S_OK;
}

HRESULT KwWaveDriverClass::GetTime(KWNANOTIME* time) {
    if (!time) return E_POINTER;
    *time = 0;
    // Without a clock port, as before Start, after Stop or with no port open, the time is 0 and
    // the call still succeeds.
    if (IKWAudioOutPort* p = clockOut_ ? clockOut_ : clockOther_) return p->GetPositionTime(time);
    return S_OK;
}

HRESULT KwWaveDriverClass::GetSamplePosition(LONGLONG* frames) {
    if (!frames) return E_POINTER;
    *frames = 0;
    if (IKWAudioOutPort* p = clockOut_ ? clockOut_ : clockOther_) return p->GetDevicePosition(frames);
    return S_OK;
}

HRESULT KwWaveDriverClass::SetOutPortsClock(IKWClock* clock) {
    // What the single ports answer is dropped, and the class returns S_FALSE in every case.
    for (IKWAudioOutPort* p : outPorts_) p->SetClock(clock);
    return S_FALSE;
}

// --- the class worker ----------------------------------------------------------------------------

HRESULT KwWaveDriverClass::Worker_OpenPort(CKwWaveOutPort* port, UINT deviceId, const WAVEFORMATEX* format) {
    // S_FALSE passes a SUCCEEDED test, so the caller must compare for it to learn that the class
    // did not open the port.
    if (Worker_IsAbsent()) return S_FALSE;
    EnterCriticalSection(&lock_);
    // The class event and at most 31 ports: a wait takes no more.
    if (waitCount_ == 0 || waitCount_ >= kWaveClassMaxWaits) {
        LeaveCriticalSection(&lock_);
        // An empty set means that the class has no event because it is not open; otherwise the set
        // is full.
        return waitCount_ ? E_OUTOFMEMORY : E_UNEXPECTED;
    }
    port->flags_ |= WAVEPORT_OPEN;
    // Auto-reset, unlike the class event: the wait that returns for this event also clears it.
    port->event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!port->event_) {
        port->flags_ &= ~WAVEPORT_OPEN;
        LeaveCriticalSection(&lock_);
        return E_OUTOFMEMORY;
    }
    waits_[waitCount_++] = port->event_;
    const DWORD flags = CALLBACK_EVENT | WAVE_ALLOWSYNC;
    MMRESULT r = waveOutOpen(&port->wave_, deviceId, format, DWORD_PTR(port->event_), 0, flags);
    // A system sound may be holding the device. PlaySoundA with a null name stops one that is
    // playing, and the open is then tried once more.
    if (r != MMSYSERR_NOERROR) {
        MessageBeep(0);
        PlaySoundA(nullptr, nullptr, 0);
        r = waveOutOpen(&port->wave_, deviceId, format, DWORD_PTR(port->event_), 0, flags);
    }
    port->openResult_ = r;
    if (r == MMSYSERR_NOERROR) {
        workerPorts_.push_back(port);
        SetEvent(waits_[0]);  // the worker waits on the new set from its next pass
    } else {
        // The event leaves the wait set before its handle is closed, so that the worker cannot
        // copy a dead handle for its next wait.
        RemoveWait(port->event_);
        CloseHandle(port->event_);
        port->event_ = nullptr;
        port->wave_ = nullptr;
        port->flags_ &= ~WAVEPORT_OPEN;
    }
    LeaveCriticalSection(&lock_);
    return WaveMme_MmResultToHResult(r);
}

HRESULT KwWaveDriverClass::Worker_ClosePort(CKwWaveOutPort* port) {
    if (Worker_IsAbsent()) return S_FALSE;
    // The worker holds this lock while it services ports, so a close waits for a running fill to
    // end and the device cannot vanish in the middle of it.
    EnterCriticalSection(&lock_);
    if (port->wave_) waveOutClose(port->wave_);
    port->wave_ = nullptr;
    if (port->event_) {
        RemoveWait(port->event_);
        CloseHandle(port->event_);
        port->event_ = nullptr;
    }
    workerPorts_.erase(std::remove(workerPorts_.begin(), workerPorts_.end(), port), workerPorts_.end());
    port->flags_ &= ~WAVEPORT_OPEN;
    LeaveCriticalSection(&lock_);
    return S_OK;
}

HRESULT KwWaveDriverClass::Worker_StartOutput() {
    if (Worker_IsAbsent()) return S_FALSE;
    state_ &= ~WAVECLASS_PAUSED;
    state_ |= WAVECLASS_OUTPUT;
    // Same state as StartOutput but without waking the worker, which takes it up when the class
    // event or a port's event next ends its wait.
    pending_ = MM_WOM_DONE;
    return S_OK;
}

// Under the class lock.
void KwWaveDriverClass::RemoveWait(HANDLE event) {
    // Starts at 1, so the class event cannot be removed. The later handles move down because a
    // wait needs them without gaps: removing a from [class, a, b, c] leaves [class, b, c] and a
    // count of 3.
    for (DWORD i = 1; i < waitCount_; ++i) {
        if (waits_[i] != event) continue;
        std::move(waits_ + i + 1, waits_ + waitCount_, waits_ + i);
        waits_[--waitCount_] = nullptr;
        return;
    }
}

DWORD WINAPI KwWaveDriverClass::WorkerThread(void* self) {
    // The thread gets a plain pointer and takes no reference, so the class must outlive it; Stop
    // and the destructor join it for that reason.
    static_cast<KwWaveDriverClass*>(self)->RunWorker();
    return 0;
}

// The wait set is copied under the lock before each wait, and the ports are serviced under
// it, so a port opening or closing on the controlling thread never meets a half-changed set.
void KwWaveDriverClass::RunWorker() {
    HANDLE waits[kWaveClassMaxWaits];
    while (state_ & WAVECLASS_STARTED) {
        EnterCriticalSection(&lock_);
        const DWORD count = waitCount_;
        std::copy(waits_, waits_ + count, waits);
        LeaveCriticalSection(&lock_);
        if (!count) break;
        // Which handle ended the wait does not matter, since a pass looks at each started port.
        // The wait is made without the lock, so ports can open and close meanwhile.
        WaitForMultipleObjects(count, waits, FALSE, timeout_);
        if (!(state_ & WAVECLASS_STARTED)) break;
        EnterCriticalSection(&lock_);
        if (waitCount_) ResetEvent(waits_[0]);
        // Becomes the shortest retry time among the ports that had nothing to play: 25 and 10 give
        // a wait of 10. If no port asks for a retry, the next wait lasts until an event.
        DWORD timeout = INFINITE;
        if (pending_ == MM_WOM_DONE) {
            bool first = true;
            for (CKwWaveOutPort* port : workerPorts_) {
                // Tested again for each port, so that stopping or pausing output during a pass
                // ends it before the next port.
                if (!(state_ & WAVECLASS_OUTPUT)) break;
                if (!(port->flags_ & WAVEPORT_STARTED)) continue;
                // A client with nothing to give is asked again after a while, not at once.
                if (!WaveOutPort_ServiceBuffers(port, first)) timeout = std::min(timeout, port->RetryMs());
                // Cleared only after a port was serviced, so the mark goes to the first started
                // port of the pass and not simply to the first in the list.
                first = false;
            }
        }
        timeout_ = timeout;
        LeaveCriticalSection(&lock_);
    }
}

// --- factories -----------------------------------------------------------------------------------

namespace {

HRESULT MakeClass(KwWaveDriverClass::Kind kind, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* c = new (std::nothrow) KwWaveDriverClass;
    if (!c) return E_OUTOFMEMORY;
    c->AddRef();
    // Fill returns S_FALSE when there is nothing to drive, and that counts as failure too: on a
    // machine without outputs the classic class is not created and the caller gets E_OUTOFMEMORY.
    if (c->Fill(kind) != S_OK) {
        c->Release();
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = c->QueryInterface(iid, out);
    // Drops the local reference. After a successful query the caller's reference keeps the class
    // alive; after a failed one the class is destroyed here.
    c->Release();
    return hr;
}

}  // namespace

HRESULT WaveDrvClass_CreateSoundMapper(REFIID iid, void** out) {
    return MakeClass(KwWaveDriverClass::Kind::SoundMapper, iid, out);
}
HRESULT WaveDrvClass_CreateClassic(REFIID iid, void** out) {
    return MakeClass(KwWaveDriverClass::Kind::Classic, iid, out);
}
HRESULT WaveDrvClass_CreateMultiPort(REFIID iid, void** out) {
    return MakeClass(KwWaveDriverClass::Kind::MultiPort, iid, out);
}
HRESULT WaveDrvClass_CreateEmulatedWdm(REFIID iid, void** out) {
    return MakeClass(KwWaveDriverClass::Kind::EmulatedWdm, iid, out);
}
HRESULT WaveDrvClass_CreateStereo(REFIID iid, void** out) {
    return MakeClass(KwWaveDriverClass::Kind::Stereo, iid, out);
}
HRESULT WaveDrvClass_CreateSurroundMapper(REFIID iid, void** out) {
    return MakeClass(KwWaveDriverClass::Kind::Surround, iid, out);
}

BOOL KwWaveMapper_GetDisplayName(const char* portName, BOOL input, char* buffer, DWORD size) {
    if (!portName || !buffer || size == 0) return FALSE;
    // The mapper follows the machine's first device (the layer lists the device the mapper
    // plays to first), so that device's name is the one the user knows it by.
    char mapper[MAXPNAMELEN] = {};
    char device[MAXPNAMELEN] = {};
    if (input) {
        WAVEINCAPSA caps{};
        if (waveInGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps) != MMSYSERR_NOERROR) return FALSE;
        // One character less than the field is copied into a zeroed array, so the name stays
        // terminated.
        std::memcpy(mapper, caps.szPname, MAXPNAMELEN - 1);
        if (waveInGetDevCapsA(0, &caps, sizeof caps) != MMSYSERR_NOERROR) return FALSE;
        std::memcpy(device, caps.szPname, MAXPNAMELEN - 1);
    } else {
        WAVEOUTCAPSA caps{};
        if (waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps) != MMSYSERR_NOERROR) return FALSE;
        std::memcpy(mapper, caps.szPname, MAXPNAMELEN - 1);
        if (waveOutGetDevCapsA(0, &caps, sizeof caps) != MMSYSERR_NOERROR) return FALSE;
        std::memcpy(device, caps.szPname, MAXPNAMELEN - 1);
    }
    // Just the mapper's own name is translated: if device 0 is "Card A", the mapper's name becomes
    // "Default (Card A)", while another port name gives FALSE and leaves the buffer untouched.
    if (!mapper[0] || !device[0] || std::strcmp(portName, mapper) != 0) return FALSE;
    const std::string shown = std::string("Default (") + device + ")";
    return SUCCEEDED(WaveDrv_CopyName(shown, buffer, size)) ? TRUE : FALSE;
}
