// The mixer object: buses, ids and names, routing, configuration, loop records, play rate,
// the relays to the program and the device's events (see mixer.h).
#include "kernel/engine/mixer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "kernel/engine/hwbus.h"
#include "kernel/engine/looppoint.h"
#include "kernel/engine/audiosysapi.h"
#include "kernel/engine/midimixer.h"
#include "kernel/engine/record.h"
#include "kernel/foundation/errors.h"

namespace {

// KwMixer::ConstructForClass gives this to the output and the input side alike. The sizes depend
// on each other: 2 channels of 16 bits make a 4-byte block, and 44100 blocks a second make 176400
// bytes a second. Change one field and the derived ones must follow.
WAVEFORMATEX DefaultFormat() {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = 44100;
    f.nAvgBytesPerSec = 176400;
    f.nBlockAlign = 4;
    f.wBitsPerSample = 16;
    return f;
}


// Rounds up, so an odd last channel gets a pair of its own: 6 channels give 3 pairs, 5 give 2 + 1
// = 3, and 1 gives 1. The result bounds the index into KWMIXER_PAIR_MASKS, which is why Init and
// SetMixerType refuse more than KWMIXER_MAX_CHANNELS.
LONG PairsOf(LONG channels) { return channels / 2 + channels % 2; }

// The callback record of the relaying thread: ports serviced by different threads never
// write one record at once.
// Initial-exec: the kernel is loaded with the program, and a first relay on a port's thread
// must not allocate the thread's copy.
__attribute__((tls_model("initial-exec"))) thread_local _tmixercb t_record;
// The mixer whose loop records and start position this thread's record holds.
__attribute__((tls_model("initial-exec"))) thread_local const KwMixer* t_recordsOf = nullptr;

}  // namespace

// The mixer takes its own reference on the device, which ReleaseSource gives back. The mixer
// itself is returned without a reference for the caller; Constructed adds that one.
KwMixer* KwMixer::ConstructForDevice(IKWAudioDevice* device) {
    KwMixer* mixer = ConstructForClass(nullptr);
    if (!mixer) return nullptr;
    if (device) {
        device->AddRef();
        mixer->device_ = device;
    }
    return mixer;
}

// Unlike a device or class, the manager is released by the destructor and not by ReleaseSource, so
// changing the driver model at run time leaves it in place.
KwMixer* KwMixer::ConstructWithDriverManager(IKWAudioDriverManager* manager) {
    KwMixer* mixer = ConstructForClass(nullptr);
    if (!mixer) return nullptr;
    if (manager) {
        manager->AddRef();
        mixer->driverManager_ = manager;
    }
    return mixer;
}

// The two other constructors build on this one with a null class and then put their own source in.
// Without a source the object exists, but Init refuses it.
KwMixer* KwMixer::ConstructForClass(IKWAudioDriverClass* driverClass) {
    KwMixer* mixer = new (std::nothrow) KwMixer();
    if (!mixer) return nullptr;
    mixer->midi_.reset(new (std::nothrow) KwMixerMidi(mixer));
    // A mixer without its MIDI part is never handed out. Methods such as SetLoopPoints, RemoveBus
    // and AddSynthBus use midi_ without a test and rely on that.
    if (!mixer->midi_) {
        delete mixer;
        return nullptr;
    }
    mixer->outputFormat_ = mixer->inputFormat_ = DefaultFormat();
    // Only the sample rate of this format lasts: Init and SetMixerType replace the channel count
    // and carry the rate over.
    mixer->renderFormat_ = KwEngine_FloatFormat(2, 44100);
    mixer->loop_.passLimit = mixer->previewLoop_.passLimit = 0xFFFFFFFFu;
    mixer->options_ = 0x500;
    if (driverClass) {
        driverClass->AddRef();
        mixer->driverClass_ = driverClass;
    }
    return mixer;
}

KwMixer::~KwMixer() {
    // The buses' chains may still announce while they go: nobody is told any more.
    busFxCallback_.store(nullptr);
    // The MIDI part goes first: its proxies and synth buses reach back into the graph.
    midi_.reset();
    // Others may still hold a reference to a bus, so it may outlive this Release. The id of -1
    // marks it as no longer part of any mixer list.
    auto release = [](KwBusNode* b) {
        b->SetIdInternal(-1);
        b->Release();
    };
    if (preview_) release(preview_);
    for (KwBusNode* b : synth_) {
        b->ReleaseSynth();
        release(b);
    }
    for (KwBusNode* b : fx_) release(b);
    for (KwBusNode* b : master_) release(b);
    // Takes the published copy away and waits for readers still inside it. The copy holds
    // references of its own on the hardware buses and record ports, which would otherwise keep
    // them alive after the mixer.
    PublishPositionSources(true);
    for (KwHardwareBus* b : hardware_) release(b);
    ReleaseRecordPorts();
    for (IKWAudioInPort* p : inputPorts_) p->Release();
    // Runs after the hardware buses and the input ports are let go: their ports came from this
    // source, so it is closed only when the mixer no longer uses them.
    ReleaseSource();
    if (driverManager_) driverManager_->Release();
    if (syncSource_) syncSource_->Release();
    if (timer_) timer_->Release();
    if (audioSystem_) audioSystem_->Release();
}

HRESULT KwMixer::QueryInterface(REFIID iid, void** out) { return Answer(iid, out, IID_IKWMixer); }

// Each change is one atomic step. A load followed by a store could lose a bit that another thread
// sets in between.
void KwMixer::SetStateBits(DWORD bits, bool on) {
    if (on)
        state_.fetch_or(bits);
    else
        state_.fetch_and(~bits);
}

// The reference added here is the one the mixer's list, or preview_, owns. Whatever takes the bus
// out again must release it exactly once. Null means out of memory, and nothing has been added
// anywhere yet.
KwBusNode* KwMixer::MakeBus(LONG kind) {
    KwBusNode* bus = new (std::nothrow) KwBusNode(this, kind);
    if (!bus) return nullptr;
    bus->AddRef();
    bus->SetProperty(KWBUSPROP_64, &property64_);
    bus->SetNumber(0);
    return bus;
}

// Call once, after construction. The hardware buses come first because the outputs of the master
// and the preview bus point at them. An early failure leaves what was built so far in the member
// lists, and the destructor cleans it up.
HRESULT KwMixer::Init(LONG type, LONG channels, DWORD subBuses) {
    if (type != MIXERTYPE_STEREO && type != MIXERTYPE_SURROUND) return E_UNEXPECTED;
    // The speaker pair table has seven rows: more channels have nowhere to play.
    if (channels <= 0 || channels > KWMIXER_MAX_CHANNELS) return E_INVALIDARG;
    // The engine reaches devices only through the driver contract: a mixer needs a source.
    if (!device_ && !driverClass_ && !driverManager_) return E_UNEXPECTED;
    KwBus_CopyName(name_, "Hardware Mixer", sizeof(name_));
    HRESULT hr = BuildHardwareBuses();
    if (FAILED(hr)) return hr;
    // A source that answers but offers no port is refused: the routing below clamps to
    // hardware_.size() - 1 and the preview bus uses hardware_[0], so the list must not be empty.
    if (hardware_.empty()) return E_UNEXPECTED;
    type_ = type;
    channels_ = channels;
    renderFormat_ = KwEngine_FloatFormat(WORD(channels), renderFormat_.nSamplesPerSec);

    KwBusNode* master = MakeBus(BUSTYPE_MASTER);
    if (!master) return E_OUTOFMEMORY;
    master->SetIdInternal(0);
    master->SetChannelCount(channels);
    // With fewer outputs than channel pairs, the remaining pairs share the last output. For 6
    // channels and 2 hardware buses, pair 0 goes to bus 0, and pairs 1 and 2 both go to bus 1.
    for (LONG k = 0; k < PairsOf(channels); ++k)
        master->SetOutputEntry(hardware_[std::min<size_t>(k, hardware_.size() - 1)], KWMIXER_PAIR_MASKS[k]);
    master->SetName("Master");
    master_.push_back(master);

    // The routing word 0x80000000 means position 0 of the master list, so each sub bus plays into
    // the master. AddMainBus refuses a 33rd sub bus with a failure code, and that makes the whole
    // Init fail.
    for (DWORD i = 0; i < subBuses; ++i) {
        hr = AddMainBus(0x80000000u, nullptr);
        if (hr != S_OK) break;
    }
    if (FAILED(hr)) return hr;

    preview_ = MakeBus(BUSTYPE_PREVIEW);
    if (!preview_) return E_OUTOFMEMORY;
    // The same -3 is what RemoveBus looks for. Being negative, it cannot meet the ids that
    // Renumber hands out, which start at 1.
    preview_->SetIdInternal(-3);
    preview_->SetOutputEntry(hardware_[0], 0x3);
    hr = BuildInputPorts();
    PublishPositionSources();
    // Set whatever BuildInputPorts answered; the caller learns of a failing input side from hr
    // alone. SetMixerType and SetDriverModelandName refuse to work until this bit is there.
    SetStateBits(KWMIXER_INITIALISED, true);
    return hr;
}

// Opens the driver source and makes one hardware bus per output port, in port order.
HRESULT KwMixer::BuildHardwareBuses() {
    // A device is preferred to a driver class, and a class to the driver manager. The final branch
    // can use driverManager_ without a test because Init has checked that one of the three exists,
    // and SetDriverModelandName always brings a device or a class.
    HRESULT hr = S_OK;
    IEnumKWAudioOutPort* ports = nullptr;
    if (device_) {
        // The flag lets ReleaseSource undo exactly one Acquire, and keeps a second build on the
        // same device from acquiring it twice.
        if (!deviceAcquired_) {
            hr = device_->Acquire();
            if (FAILED(hr)) return hr;
            deviceAcquired_ = true;
        }
        hr = device_->EnumOutPorts(&ports);
    } else if (!driverClass_) {
        hr = driverManager_->EnumOutPorts(&ports);
    } else {
        // The class hands its ports out only while it is held and open; the hold is counted,
        // so mixers and other users of one class do not pull its ports from each other.
        if (!classOpen_) {
            hr = driverClass_->AcquireDevices();
            if (FAILED(hr)) return hr;
            // The class's own worker serves its ports unless the options ask for a worker per port.
            driverClass_->SetUseClassThread((options_ & KWMIXOPT_CLASSTHREAD) ? -1 : 0);
            hr = driverClass_->Open(&outputFormat_, &MixerObj_OnClassEvent, this);
            // classOpen_ is still false here, so ReleaseSource will not undo the hold later. It
            // has to be given back on the spot.
            if (FAILED(hr)) {
                driverClass_->ReleaseDevices();
                return hr;
            }
            classOpen_ = true;
        }
        hr = driverClass_->EnumOutPorts(&ports);
    }
    // A source that reports success but gives no enumerator is an error on the output side.
    // BuildInputPorts reads the same answer as a source without inputs.
    if (FAILED(hr) || !ports) return FAILED(hr) ? hr : E_UNEXPECTED;
    IKWAudioOutPort* port = nullptr;
    ULONG fetched = 0;
    // The reference that Next returns on a port is dropped right after AttachPort, whether that
    // worked or not. If the loop fails midway, the buses already in hardware_ stay there for the
    // caller: SetDriverModelandName releases them itself, and Init leaves them to the destructor.
    while (ports->Next(1, &port, &fetched) == S_OK && fetched == 1) {
        KwHardwareBus* bus = new (std::nothrow) KwHardwareBus(this);
        if (!bus) {
            port->Release();
            ports->Release();
            return E_OUTOFMEMORY;
        }
        bus->AddRef();
        hr = bus->AttachPort(port);
        port->Release();
        if (FAILED(hr)) {
            bus->Release();
            ports->Release();
            return hr;
        }
        bus->SetDeviceFormat(&outputFormat_);
        bus->SetProperty(KWBUSPROP_64, &property64_);
        // Taken before the push, so the id equals the position in hardware_. Routing relies on
        // this: ResolveRouting searches by id, while SetMainBusRouting and AddMainBus index the
        // list directly.
        bus->SetIdInternal(LONG(hardware_.size()));
        hardware_.push_back(bus);
    }
    ports->Release();
    options_ |= KWMIXOPT_HWBUILT;
    return S_OK;
}

// Lets go of the device or driver class: undoes the hold that building the buses took.
void KwMixer::ReleaseSource() {
    // Safe to repeat, since pointers and flags are cleared as it goes. The order undoes the build:
    // Unacquire before the device's last reference, and Close, then ReleaseDevices, then Release
    // for a class. SetDriverModelandName also uses it to drop a new source that failed.
    if (device_) {
        if (deviceAcquired_) device_->Unacquire();
        device_->Release();
        device_ = nullptr;
    }
    deviceAcquired_ = false;
    if (driverClass_) {
        if (classOpen_) {
            driverClass_->Close();
            driverClass_->ReleaseDevices();
        }
        driverClass_->Release();
        driverClass_ = nullptr;
    }
    classOpen_ = false;
}

// Gives the readers of the play time a private copy of the bus and port lists, so the mixer can
// change its own vectors meanwhile. It must run after every change of hardware_ that readers
// should see; passing true withdraws the copy altogether.
void KwMixer::PublishPositionSources(bool none) {
    // Made here, on the control thread: the readers only load the pointer.
    PositionSources* next = none ? nullptr : new (std::nothrow) PositionSources;
    if (next) {
        try {
            next->hardware = hardware_;
            next->recordPorts = recordPorts_;
        } catch (...) {
            delete next;
            next = nullptr;  // the play time falls back to the last position moved to
        }
    }
    // The copy owns a reference to each entry. A hardware bus that the mixer has already dropped
    // therefore lives until the next publish retires this copy.
    if (next) {
        for (KwHardwareBus* b : next->hardware) b->AddRef();
        for (KwRecordPort* p : next->recordPorts) p->AddRef();
    }
    // The exchange has to come before the wait: from then on a new reader can only get the new
    // copy, and the counter covers those that took the old one. The scheme holds only if a reader
    // raises the counter before it loads the pointer and lowers it after its last use.
    PositionSources* old = positionSources_.exchange(next);
    // A reader that took the old copy is still inside: it leaves within one position read.
    while (positionReaders_.load() != 0) std::this_thread::yield();
    if (!old) return;
    for (KwHardwareBus* b : old->hardware) b->Release();
    for (KwRecordPort* p : old->recordPorts) p->Release();
    delete old;
}

// The references that Next returns stay in inputPorts_, unlike those of the output ports. The
// destructor or SetDriverModelandName releases them.
HRESULT KwMixer::BuildInputPorts() {
    IEnumKWAudioInPort* ports = nullptr;
    const HRESULT hr = device_        ? device_->EnumInPorts(&ports)
                       : driverClass_ ? driverClass_->EnumInPorts(&ports)
                                      : driverManager_->EnumInPorts(&ports);
    if (hr == E_NOTIMPL) return S_OK;  // a driver that records nothing
    if (FAILED(hr)) return hr;
    if (!ports) return S_OK;
    IKWAudioInPort* port = nullptr;
    ULONG fetched = 0;
    while (ports->Next(1, &port, &fetched) == S_OK && fetched == 1) inputPorts_.push_back(port);
    ports->Release();
    return BuildRecordPorts();
}

HRESULT KwMixer::GetInputPortName(char* name, DWORD size, LONG number, LONG id) {
    if (!name || !size) return E_POINTER;
    // A port matches when either argument equals its index, and the lowest index wins: number 3
    // with id 1 names port 1. Pass -1 in one of them to search by the other alone. No match gives
    // S_FALSE and leaves the buffer as it was.
    for (size_t i = 0; i < inputPorts_.size(); ++i)
        if (LONG(i) == number || LONG(i) == id) return inputPorts_[i]->GetName(name, size);
    return S_FALSE;
}

// --- the driver source, input ports and sync -------------------------------------------------------

namespace {

// Only the pointer is stored, so the installed table must outlive its use. It may be null, and so
// may its entries: CreateSyncObject and ServiceTimer test both before they call.
std::atomic<const KwMixerSyncServices*> g_syncServices{nullptr};

// Hands out the mixer's record ports, each with a reference, from a position.
class KwMixerOutEnum : public KwComObject<IEnumKWMixerOut> {
public:
    // Holds the mixer alive for as long as the enumerator exists. KwBusEnum further down does not,
    // so the two have different lifetime rules.
    explicit KwMixerOutEnum(KwMixer* mixer) : mixer_(mixer) { mixer_->AddRef(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IEnumKWMixerOut);
    }
    // Here a partial batch still counts as success: asking for 5 with 2 left returns S_OK and a
    // count of 2, and only an empty batch returns S_FALSE. The caller has to go by the count, and
    // must release each port it receives.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IKWMixerOut** items, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        if (!items && count) return E_POINTER;
        // The mixer's live list is looked up on each call and only the position is kept, so ports
        // added or removed between two calls shift what comes next.
        const std::vector<KwRecordPort*>& ports = mixer_->RecordPorts();
        ULONG n = 0;
        while (n < count && at_ < ports.size()) {
            items[n] = ports[at_++];
            items[n]->AddRef();
            ++n;
        }
        if (fetched) *fetched = n;
        return n ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        // Clamped to the end of the list, so skipping too far leaves the enumerator exhausted and
        // still reports success.
        at_ = std::min(at_ + count, mixer_->RecordPorts().size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        at_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumKWMixerOut** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        KwMixerOutEnum* copy = new (std::nothrow) KwMixerOutEnum(mixer_);
        if (!copy) return E_OUTOFMEMORY;
        copy->AddRef();
        *out = copy;
        return S_OK;
    }

protected:
    ~KwMixerOutEnum() override { mixer_->Release(); }

private:
    KwMixer* mixer_;
    size_t at_ = 0;
};

}  // namespace

void KwMixer_InstallSyncServices(const KwMixerSyncServices* services) { g_syncServices.store(services); }

namespace {
// Adds the reference that belongs to the caller, which MixerObj_Destroy later gives back. A null
// mixer passes straight through, so the three factory functions need no test of their own. The
// MIDI driver manager is optional.
KwMixer* Constructed(KwMixer* mixer, IKWAudioSystem* owner, IKWMIDIDriverManager* midiManager) {
    if (!mixer) return nullptr;
    mixer->AddRef();
    mixer->SetAudioSystem(owner);
    if (midiManager) mixer->Midi().SetDriverManager(midiManager);
    return mixer;
}
}  // namespace

KwMixer* MixerObj_ConstructDefault(IKWAudioSystem* owner, IKWAudioDriverClass* driverClass,
                                   IKWMIDIDriverManager* midiManager) {
    return Constructed(KwMixer::ConstructForClass(driverClass), owner, midiManager);
}

KwMixer* MixerObj_ConstructForDevice(IKWAudioSystem* owner, IKWAudioDevice* device, IKWMIDIDriverManager* midiManager) {
    return Constructed(KwMixer::ConstructForDevice(device), owner, midiManager);
}

KwMixer* MixerObj_ConstructWithDriverManager(IKWAudioSystem* owner, IKWAudioDriverManager* manager,
                                             IKWMIDIDriverManager* midiManager) {
    return Constructed(KwMixer::ConstructWithDriverManager(manager), owner, midiManager);
}

HRESULT MixerObj_Init(KwMixer* mixer, LONG type, LONG channels, DWORD subBuses) {
    return mixer ? mixer->Init(type, channels, subBuses) : E_POINTER;
}

// Gives up one reference only. The mixer itself goes when the last holder lets go, which may be an
// enumerator from EnumInputPorts.
void MixerObj_Destroy(KwMixer* mixer) {
    if (mixer) mixer->Release();
}

HRESULT KwMixer::QueryAudioInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The mixer answers first for the source objects it plays through. If it has none of the
    // requested kind, the pointer is null and the question goes on to the audio system.
    IUnknown* own = IsEqualGUID(iid, IID_IKWAudioDriverManager) ? static_cast<IUnknown*>(driverManager_)
                    : IsEqualGUID(iid, IID_IKWAudioDriverClass) ? static_cast<IUnknown*>(driverClass_)
                    : IsEqualGUID(iid, IID_IKWAudioDevice)      ? static_cast<IUnknown*>(device_)
                                                                : nullptr;
    if (own) {
        own->AddRef();
        *out = own;
        return S_OK;
    }
    return audioSystem_ ? audioSystem_->QueryAudioInterface(iid, out) : E_NOINTERFACE;
}

HRESULT KwMixer::EnumInputPorts(IEnumKWMixerOut** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    KwMixerOutEnum* e = new (std::nothrow) KwMixerOutEnum(this);
    if (!e) return E_OUTOFMEMORY;
    e->AddRef();
    *out = e;
    return S_OK;
}

HRESULT KwMixer::CreateSyncObject(void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    const KwMixerSyncServices* services = g_syncServices.load();
    // Without an installed service the call still succeeds: *out stays null and only the clock is
    // chosen. If the service fails, the earlier choice of clock is left untouched.
    if (services && services->createSyncObject) {
        const HRESULT hr = services->createSyncObject(this, out);
        if (FAILED(hr)) return hr;
    }
    // The clock follows the first output whose play path is open, else the first open input.
    clockBus_ = nullptr;
    // Both pointers are borrowed, with no reference added, and at most one of them is set. An
    // input is considered only when no hardware bus has an open play path. If neither exists, both
    // stay null.
    clockPort_ = nullptr;
    for (KwHardwareBus* b : hardware_)
        if (!clockBus_ && b->Has(KWBUS_PLAY_OPEN)) clockBus_ = b;
    if (!clockBus_)
        for (KwRecordPort* p : recordPorts_)
            if (!clockPort_ && (p->State() & KWRECPORT_OPEN)) clockPort_ = p;
    return S_OK;
}

HRESULT KwMixer::QuerySyncSource(void** out) {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
}

// The new source is referenced before the old one is released, so setting the same object again
// cannot destroy it in between. Null clears the source. SetTimer and SetAudioSystem keep the same
// order.
HRESULT KwMixer::SetSyncSource(IUnknown* source) {
    if (source) source->AddRef();
    if (syncSource_) syncSource_->Release();
    syncSource_ = source;
    return S_OK;
}

void KwMixer::SetTimer(IUnknown* timer) {
    if (timer) timer->AddRef();
    if (timer_) timer_->Release();
    timer_ = timer;
}

// Does nothing unless both a timer and a service for it are there. What the service returns is not
// passed on, so the caller always sees S_OK.
HRESULT KwMixer::ServiceTimer() {
    const KwMixerSyncServices* services = g_syncServices.load();
    if (timer_ && services && services->serviceTimer) services->serviceTimer(timer_);
    return S_OK;
}

// Returns what the last GetClockPosition stored, without asking any device. It is only as fresh as
// that call, and can be read from any thread.
HRESULT KwMixer::GetClockPositionCached(LONGLONG* position) {
    if (position) *position = clockPosition_.load(std::memory_order_relaxed);
    return S_OK;
}

HRESULT KwMixer::ResetDevice() {
    if (device_) device_->Reset();
    return S_OK;
}

// Reading clears: a second call without a change in between returns 0. Changes to sub buses set
// 0x2 and changes to effect buses set 0x8, but the caller learns only that something changed, not
// which.
LONG KwMixer::TakeBusChangeFlags() {
    const DWORD flags = busChangeFlags_;
    busChangeFlags_ = 0;
    return flags ? 1 : 0;
}

HRESULT KwMixer::GetName(char* buffer, DWORD size) {
    if (!buffer || !size) return E_POINTER;
    // Cuts the name to fit and keeps one byte for the terminator: with a size of 8, "Hardware
    // Mixer" comes back as "Hardwar".
    const size_t n = std::min<size_t>(std::strlen(name_), size - 1);
    std::memcpy(buffer, name_, n);
    buffer[n] = 0;
    return S_OK;
}

HRESULT KwMixer::SetName(const char* name) {
    if (!name) return E_POINTER;
    KwBus_CopyName(name_, name, sizeof(name_));
    return S_OK;
}

// Each pointer may be null, so a caller can ask for just what it needs. The master is not counted
// among the sub buses, and pairs is the number of words GetMainBusRouting writes.
HRESULT KwMixer::GetConfiguration(LONG* type, DWORD* channels, DWORD* pairs, DWORD* subBuses, DWORD* fxBuses) {
    if (type) *type = type_;
    if (channels) *channels = DWORD(channels_);
    if (pairs) *pairs = DWORD(PairsOf(channels_));
    if (subBuses) *subBuses = DWORD(NumBusTypePorts(BUSTYPE_SUB));
    if (fxBuses) *fxBuses = DWORD(fx_.size());
    return S_OK;
}

HRESULT KwMixer::GetBufferTime(LONGLONG* time) {
    if (!time) return E_POINTER;
    *time = bufferTime_;
    if (!device_) return S_OK;
    int preferred = 0;
    // Only the device's preferred size is asked for. On failure the error is returned, but *time
    // already holds the mixer's own buffer time.
    const HRESULT hr = device_->GetBufferSizes(nullptr, nullptr, &preferred, nullptr);
    if (FAILED(hr)) return hr;
    // A device without a preferred size keeps the mixer's own buffer time.
    if (preferred > 0) *time = KwLoop_SamplesToTime(preferred, renderFormat_.nSamplesPerSec);
    return hr;
}

HRESULT KwMixer::GetType(LONG* type) {
    if (!type) return E_POINTER;
    *type = type_;
    return S_OK;
}

// Changes the width of the master in place. It is refused while the buses or the inputs are
// prepared, since they were prepared for the old render format. An unchanged type and width return
// KWE_NOCHANGE.
HRESULT KwMixer::SetMixerType(LONG type, LONG channels) {
    if ((state_.load() & (KWMIXER_AUDIO_PREPARED | KWMIXER_INPUT_PREPARED)) || !(state_.load() & KWMIXER_INITIALISED))
        return E_UNEXPECTED;
    if (type < MIXERTYPE_STEREO || type > 5) return E_INVALIDARG;
    if (channels <= 0 || channels > KWMIXER_MAX_CHANNELS) return E_INVALIDARG;
    if (type == type_ && channels == channels_) return KWE_NOCHANGE;
    KwBusNode* master = master_.front();
    const LONG oldPairs = PairsOf(channels_), newPairs = PairsOf(channels);
    // Runs over the larger pair count so that it covers both directions. From 6 to 2 channels,
    // pairs 1 and 2 lose their output. From 2 to 6, pair 0 keeps its route and pairs 1 and 2 get
    // hardware buses, clamped to the last one. A pair that already has an output is never
    // rerouted.
    for (LONG k = 0; k < std::max(oldPairs, newPairs); ++k) {
        if (k >= newPairs)
            master->SetOutputEntry(nullptr, KWMIXER_PAIR_MASKS[k]);
        else if (!master->FindOutput(KWMIXER_PAIR_MASKS[k]))
            master->SetOutputEntry(hardware_[std::min<size_t>(k, hardware_.size() - 1)], KWMIXER_PAIR_MASKS[k]);
    }
    master->SetChannelCount(channels);
    channels_ = channels;
    type_ = type;
    renderFormat_ = KwEngine_FloatFormat(WORD(channels), renderFormat_.nSamplesPerSec);
    return S_OK;
}

// --- play rate and direction ---------------------------------------------------------------

HRESULT KwMixer::SetRate(double rate, DWORD flags) {
    // With several outputs running, all of them have to change speed in the same round, or they
    // drift apart. rateTakers_ counts the outputs that have yet to take the current rate through
    // TakeRate, and equals the number of prepared outputs while none has taken it.
    DWORD active = 0;
    for (KwHardwareBus* b : hardware_) active += b->Has(KWBUS_PREPARED) ? 1 : 0;
    {
        std::lock_guard<std::mutex> hold(rateLock_);
        if (state_.load() & KWMIXER_STREAMING) {
            if (active != rateTakers_) {
                // Say three outputs are on their way to 2.0 and one has taken it, so rateTakers_
                // is 2. A request for 0.5 now goes only into pendingRate_. The other two still
                // take 2.0, and the last of them starts a new round of three at 0.5.
                if (rateTakers_ != 0) {
                    pendingRate_ = rate;  // a hand-out is under way: the next cycle takes it
                    goto handOut;
                }
                rateTakers_ = active;
            }
        } else {
            // Nothing streams, so no round can be under way. With the count at zero, the next
            // request while streaming starts a fresh round.
            rateTakers_ = 0;
        }
        // Reached when no output has taken the present round yet, so replacing the rate here still
        // reaches all of them together.
        pendingRate_ = currentRate_ = rate;
    }
handOut:
    HRESULT hr = S_OK;
    // Each prepared output also gets the request itself, outside rateLock_. A single output
    // depends on this, because TakeRate returns early for it. The result is that of the last bus
    // asked, or S_OK if none is prepared.
    for (KwHardwareBus* b : hardware_)
        if (b->Has(KWBUS_PREPARED)) hr = b->SetRate(rate, flags);
    return hr;
}

// The output side of SetRate's hand-out. When it returns early, for a single output or a busy
// lock, *rate and *reverse are left as the caller set them.
void KwMixer::TakeRate(double* rate, DWORD* reverse) {
    DWORD active = 0;
    for (KwHardwareBus* b : hardware_) active += b->Has(KWBUS_PREPARED) ? 1 : 0;
    if (active <= 1) return;  // a single output keeps its own request
    // The port's thread never waits for a setter: it takes the rate on its next period.
    std::unique_lock<std::mutex> hold(rateLock_, std::try_to_lock);
    if (!hold.owns_lock()) return;
    // The first taker of a round picks up the latest request; the later ones get the same value.
    // Direction is passed apart from speed: a current rate of -1.5 comes out as 1.5 with *reverse
    // set to 1.
    if (active == rateTakers_) currentRate_ = pendingRate_;
    *rate = std::fabs(currentRate_);
    *reverse = currentRate_ < 0 ? 1 : 0;
    // The last taker of a round looks for a request that came in meanwhile and, if there is one,
    // starts the next round at once. With the count already at zero the decrement is skipped, so
    // it cannot wrap around.
    if (rateTakers_ != 0 && --rateTakers_ == 0 && currentRate_ != pendingRate_) {
        currentRate_ = pendingRate_;
        rateTakers_ = active;
    }
}

// The first output with an open play path speaks for all. With none open, the answer is 1.0 and
// S_FALSE.
HRESULT KwMixer::GetPlaybackRate(double* rate) {
    if (!rate) return E_POINTER;
    *rate = 1.0;
    for (KwHardwareBus* b : hardware_)
        if (b->Has(KWBUS_PLAY_OPEN)) return b->GetEffectiveRate(rate);
    return S_FALSE;
}

HRESULT KwMixer::SetReverse(DWORD on) {
    // Only the lowest bit of the argument counts. The choice is kept in the options for
    // GetReversePlayback, and the outputs already prepared are told directly.
    options_ = (on & 1) ? (options_ | KWMIXOPT_REVERSE) : (options_ & ~KWMIXOPT_REVERSE);
    for (KwHardwareBus* b : hardware_)
        if (b->Has(KWBUS_PREPARED)) b->SetRateReversed((on & 1) ? 0xFFFFFFFFu : 0);
    return S_OK;
}

HRESULT KwMixer::GetReversePlayback(LONG* out) {
    if (!out) return E_POINTER;
    *out = (options_ & KWMIXOPT_REVERSE) ? -1 : 0;
    return S_OK;
}

// --- formats, end, preferences --------------------------------------------------------------

HRESULT KwMixer::GetDeviceAudioFormat(WAVEFORMATEX* out, BOOL input) {
    if (!out) return E_POINTER;
    *out = input ? inputFormat_ : outputFormat_;
    return S_OK;
}

// Stores the format even when no bus or port is there yet: BuildHardwareBuses gives outputFormat_
// to each bus it makes. S_FALSE means nobody took it. Buses already prepared are not prepared
// again here; ApplyFormatChange does that.
HRESULT KwMixer::SetDeviceAudioFormat(const WAVEFORMATEX* format, BOOL input) {
    if (!format) return E_POINTER;
    if (input) {
        inputFormat_ = *format;
        for (KwRecordPort* p : recordPorts_) p->SetFormat(format);
        return recordPorts_.empty() ? S_FALSE : S_OK;
    }
    outputFormat_ = *format;
    HRESULT hr = S_FALSE;
    for (KwHardwareBus* b : hardware_) hr = b->SetDeviceFormat(format);
    return hr;
}

HRESULT KwMixer::SetEndTime(LONGLONG time) {
    for (KwHardwareBus* b : hardware_) b->SetEndTime(time);
    return S_OK;
}

// The caller must pass storage of the right width, as nothing checks it: a LONGLONG for 6, 7, 10
// and 11, and 32 bits for the other ids that return a value. Id 12 answers S_FALSE and writes
// nothing. Id 18 can be read here but not set through SetPref.
HRESULT KwMixer::GetPref(DWORD id, void* value) {
    if (!value) return E_POINTER;
    switch (id) {
    case 6: *static_cast<LONGLONG*>(value) = deviceBufferTime_; return S_OK;
    case 7: *static_cast<LONGLONG*>(value) = bufferTime_; return S_OK;
    case 10: *static_cast<LONGLONG*>(value) = property10Time_; return S_OK;
    case 11: *static_cast<LONGLONG*>(value) = property11Time_; return S_OK;
    case 12: return S_FALSE;
    case 16: *static_cast<LONG*>(value) = property16_; return S_OK;
    case 17: *static_cast<LONG*>(value) = property17_; return S_OK;
    case 18: *static_cast<DWORD*>(value) = renderFormat_.nSamplesPerSec; return S_OK;
    case 64: *static_cast<LONG*>(value) = property64_; return S_OK;
    case 112: *static_cast<LONG*>(value) = property112_; return S_OK;
    case 113: *static_cast<LONG*>(value) = property113_; return S_OK;
    default: return E_NOTIMPL;
    }
}

HRESULT KwMixer::SetPref(DWORD id, void* value) {
    if (!value) return E_POINTER;
    // Reaches the master and the sub buses, since both live in master_. Effect, synth and hardware
    // buses are not told. The caller's pointer is passed on unread, so its width must suit the
    // property.
    auto toBuses = [&] {
        for (KwBusNode* b : master_) b->SetProperty(id, value);
    };
    switch (id) {
    case 6:
        // Kept besides being passed on, so that SetDriverModelandName can give it to a surround
        // device chosen later.
        deviceBufferTime_ = *static_cast<LONGLONG*>(value);
        if (device_) device_->SetBufferDuration(deviceBufferTime_);
        return S_OK;
    case 7: bufferTime_ = *static_cast<LONGLONG*>(value); return S_OK;
    case 8: return S_OK;
    case 10: property10Time_ = *static_cast<LONGLONG*>(value); return S_OK;
    case 11: property11Time_ = *static_cast<LONGLONG*>(value); return S_OK;
    case 16: property16_ = *static_cast<LONG*>(value); return S_OK;
    case 17: property17_ = *static_cast<LONG*>(value); return S_OK;
    // MakeBus and BuildHardwareBuses hand the stored value to buses made later; toBuses covers
    // those already in the master list.
    case 64: property64_ = *static_cast<LONG*>(value); toBuses(); return S_OK;
    case 96:
    case 97: toBuses(); return S_OK;
    case 112: property112_ = *static_cast<LONG*>(value); return S_OK;
    case 113: property113_ = *static_cast<LONG*>(value); return S_OK;
    case 4096: property4096_ = *static_cast<LONG*>(value); toBuses(); return S_OK;
    case KWRECPROP_81:
    case KWRECPROP_AUTO_LATENCY:
    case KWRECPROP_OFFSET:
        // Goes only to the record ports that exist now. The mixer keeps no copy, and the ports'
        // answers are not passed on.
        for (KwRecordPort* p : recordPorts_) p->SetProperty(id, value);
        return S_OK;
    default: return E_NOTIMPL;
    }
}

// --- buses ------------------------------------------------------------------------------------

KwBusNode* KwMixer::FindById(const std::vector<KwBusNode*>& list, LONG id, size_t from) const {
    // Starting at 1 in the master list leaves out the master itself, which is how callers ask for
    // a sub bus only. The pointer comes back without a reference.
    for (size_t i = from; i < list.size(); ++i)
        if (list[i]->GetId() == id) return list[i];
    return nullptr;
}

// Ids follow list order: subs from 1, then effect buses, then synths. With two subs, one effect
// bus and one synth they are 1, 2, 3 and 4. The master keeps 0 and the preview bus -3. Adding or
// removing a bus can shift the ids of others, so a caller must not keep an id across such a
// change.
void KwMixer::Renumber() {
    nextBusId_ = 1;
    for (size_t i = 1; i < master_.size(); ++i) master_[i]->SetIdInternal(nextBusId_++);
    for (KwBusNode* b : fx_) b->SetIdInternal(nextBusId_++);
    for (KwBusNode* b : synth_) b->SetIdInternal(nextBusId_++);
}

KwBusNode* KwMixer::ResolveRouting(KwBusNode* bus, DWORD routing) const {
    // For a sub bus the top bit picks the list: 0x80000002 means the sub bus with id 2, and plain
    // 2 means the hardware bus with id 2. Effect and synth buses can only play into the master
    // list, so for them the top bit makes no difference and 0 means the master.
    const LONG id = LONG(routing & 0x7FFFFFFFu);
    const LONG kind = bus->GetKind();
    if ((kind == BUSTYPE_SUB && (routing & 0x80000000u)) || kind == BUSTYPE_FX || kind == BUSTYPE_SYNTH)
        return id == 0 ? (master_.empty() ? nullptr : master_.front()) : FindById(master_, id, 1);
    for (KwHardwareBus* h : hardware_)
        if (h->GetId() == id) return h;
    return nullptr;
}

bool KwMixer::WouldCycle(KwBusNode* bus, KwBusNode* target) const {
    // Follow the main outputs from the target; reaching the bus again closes a loop. The walk
    // is bounded by the number of buses, so even a graph that already loops ends.
    KwBusNode* node = target;
    // A hardware bus ends the walk, because nothing lies behind it. If the step limit runs out
    // with a node still in hand, the graph already loops and the final return reports a cycle.
    for (size_t steps = 0; node && steps <= master_.size() + fx_.size() + 1; ++steps) {
        if (node == bus) return true;
        if (node->GetKind() == BUSTYPE_HARDWARE) return false;
        node = node->FindOutput(0x3);
    }
    return node != nullptr;
}

void KwMixer::RecomputeSoloAfterRoute(KwBusNode*) {
    // Solo groups are the sub buses that play into the same kind of node: within a group a
    // soloed bus silences the others, and a group without a solo silences nobody.
    for (LONG targetKind : {LONG(BUSTYPE_HARDWARE), LONG(BUSTYPE_MASTER), LONG(BUSTYPE_SUB)}) {
        // Two passes per group: first find out whether anybody in it is soloed, then apply that to
        // the rest. Say subs 1 and 2 play into the master, sub 3 plays into hardware, and 1 is
        // soloed. Then 2 is silenced, while 3 belongs to another group and keeps playing.
        bool anySolo = false;
        for (size_t i = 1; i < master_.size(); ++i) {
            KwBusNode* t = master_[i]->FindOutput(0x3);
            if (t && t->GetKind() == targetKind && master_[i]->Has(KWBUS_SOLO)) anySolo = true;
        }
        for (size_t i = 1; i < master_.size(); ++i) {
            KwBusNode* b = master_[i];
            KwBusNode* t = b->FindOutput(0x3);
            if (!t || t->GetKind() != targetKind || b->Has(KWBUS_SOLO)) continue;
            // A bus the user has muted is left alone in both directions, so KWBUS_SOLO_MUTED
            // changes only on buses without a mute of their own.
            if (anySolo && !b->Has(KWBUS_MUTED))
                b->SetState(KWBUS_SOLO_MUTED, true);
            else if (!anySolo && !b->Has(KWBUS_MUTED))
                b->SetState(KWBUS_SOLO_MUTED, false);
        }
    }
}

// The low 31 bits of the word are a position: in the master list with the top bit set, in the
// hardware list without it. 0x80000000 is the master, 0x80000001 the first sub bus and 0 the first
// hardware output. While the mixer is busy, S_FALSE comes back and nothing changes.
HRESULT KwMixer::AddMainBus(DWORD routing, IKWMixerIn** out) {
    if (out) *out = nullptr;
    if (Busy()) return S_FALSE;
    // The word must name a bus that exists; a bus of the master list may only be a bus that
    // is already there, so a new bus cannot close a loop.
    KwBusNode* target = nullptr;
    const DWORD position = routing & 0x7FFFFFFFu;
    if (routing & 0x80000000u)
        target = position < master_.size() ? master_[position] : nullptr;
    else
        target = position < hardware_.size() ? hardware_[position] : nullptr;
    if (!target) return E_INVALIDARG;
    // The list holds the master plus at most 32 sub buses.
    if (master_.size() >= 1 + 32) return E_INVALIDARG;
    KwBusNode* bus = MakeBus(BUSTYPE_SUB);
    if (!bus) return E_OUTOFMEMORY;
    bus->SetIdInternal(nextBusId_);
    bus->SetChannelCount(channels_);
    bus->SetOutputEntry(target, 0x3);
    master_.push_back(bus);
    const size_t n = master_.size();
    char name[16];
    // n counts the whole list, with the master and the new bus. 25 gives Z, and from 26 on the
    // lower-case letters follow, as 26 + 71 = 97 is a.
    std::snprintf(name, sizeof(name), "BUS %c", n < 26 ? char('A' + n) : char(n + 71));
    bus->SetName(name);
    Renumber();
    HRESULT hr = S_OK;
    // A graph that is already prepared will not be prepared again for this bus, so it has to catch
    // up here. If that fails, the code is returned, but the bus stays in the list and *out is
    // still filled.
    if (state_.load() & KWMIXER_AUDIO_PREPARED) hr = bus->Prepare(&renderFormat_, FALSE);
    // A newcomer has to respect a solo that is already on, or it would sound beside the soloed
    // bus.
    for (KwBusNode* b : master_)
        if (b != bus && b->IsSolo() == S_OK) bus->SetSoloMuted(TRUE);
    busChangeFlags_ |= 0x2;
    // The caller gets a reference besides the one the list owns, so its pointer outlives a later
    // RemoveBus.
    if (out) {
        bus->AddRef();
        *out = bus;
    }
    ++nextBusId_;
    return hr;
}

HRESULT KwMixer::AddFXBus(LONG target, IKWMixerIn** out) {
    if (out) *out = nullptr;
    if (Busy()) return S_FALSE;
    if (fx_.size() >= 32) return E_INVALIDARG;
    KwBusNode* bus = MakeBus(BUSTYPE_FX);
    if (!bus) return E_OUTOFMEMORY;
    bus->SetIdInternal(nextBusId_);
    bus->SetChannelCount(channels_);
    // An unknown target is not an error here: the bus is added without an output, and
    // SetFXBusAssignment can route it later. AddSynthBus treats its target the same way.
    if (KwBusNode* t = FindById(master_, target)) bus->SetOutputEntry(t, 0x3);
    fx_.push_back(bus);
    bus->SetName("FX");
    Renumber();
    if (state_.load() & KWMIXER_AUDIO_PREPARED) bus->Prepare(&renderFormat_, FALSE);
    for (KwBusNode* b : fx_)
        if (b != bus && b->IsSolo() == S_OK) bus->SetSoloMuted(TRUE);
    busChangeFlags_ |= 0x8;
    TakeBusChangeFlags();
    if (out) {
        bus->AddRef();
        *out = bus;
    }
    ++nextBusId_;
    return S_OK;
}

HRESULT KwMixer::AddSynthBus(IUnknown* synth, LONG target, IKWMixerIn** out) {
    if (out) *out = nullptr;
    if (Busy()) return S_FALSE;
    KwBusNode* bus = MakeBus(BUSTYPE_SYNTH);
    if (!bus) return E_OUTOFMEMORY;
    bus->SetIdInternal(nextBusId_);
    bus->SetChannelCount(channels_);
    if (KwBusNode* t = FindById(master_, target)) bus->SetOutputEntry(t, 0x3);
    // The synth is attached before the bus joins synth_, so a failure never shows up in the list.
    // What was done has to be undone by hand, and the proxy goes while the bus still has the id it
    // is looked up by.
    const HRESULT hr = bus->AttachSynth(synth);
    if (FAILED(hr)) {
        midi_->RemoveSynthProxy(bus->GetId());
        bus->ReleaseSynth();
        bus->SetIdInternal(-1);
        bus->Release();
        return hr;
    }
    synth_.push_back(bus);
    Renumber();
    if (state_.load() & KWMIXER_AUDIO_PREPARED) bus->Prepare(&renderFormat_, FALSE);
    for (KwBusNode* b : synth_)
        if (b != bus && b->IsSolo() == S_OK) bus->SetSoloMuted(TRUE);
    char name[24];
    // Named by the length of the list after the push, so the first one is "Synth 1".
    std::snprintf(name, sizeof(name), "Synth %d", int(synth_.size()));
    bus->SetName(name);
    if (out) {
        bus->AddRef();
        *out = bus;
    }
    ++nextBusId_;
    return S_OK;
}

// A synth bus lets its synth and port proxy go with it.
static void DropSynth(KwMixerMidi& midi, KwBusNode* bus) {
    // Must run before the id is set to -1, since the proxy is found by the bus's id. For other
    // kinds of bus it does nothing, which lets both removal methods call it without a test.
    if (bus->GetKind() != BUSTYPE_SYNTH) return;
    midi.RemoveSynthProxy(bus->GetId());
    bus->ReleaseSynth();
}

// The master cannot be removed: the search of its list starts at 1, and id 0 is not given to any
// effect or synth bus, so the call ends in S_FALSE. The preview bus has no list, which is why list
// may stay null below.
HRESULT KwMixer::RemoveBus(LONG id) {
    if (Busy()) return S_FALSE;
    KwBusNode* bus = nullptr;
    std::vector<KwBusNode*>* list = nullptr;
    if (id == -3) {
        bus = preview_;
        preview_ = nullptr;
    } else if ((bus = FindById(master_, id, 1))) {
        list = &master_;
        busChangeFlags_ |= 0x2;
    } else if ((bus = FindById(fx_, id))) {
        list = &fx_;
        busChangeFlags_ |= 0x8;
    } else if ((bus = FindById(synth_, id))) {
        list = &synth_;
    }
    if (!bus) return S_FALSE;
    // The solo is taken off while the bus is still in its list, and the bus is unprepared once it
    // is out of it but still alive. The reference the list owned is given back only at the very
    // end.
    if (bus->IsSolo() == S_OK) bus->SetSolo(FALSE);
    if (list) list->erase(std::find(list->begin(), list->end(), bus));
    if (bus->Has(KWBUS_PREPARED)) bus->Unprepare();
    // Buses that played into the removed one play into the master.
    for (size_t i = 1; i < master_.size(); ++i)
        if (master_[i]->FindOutput(0x3) == bus) master_[i]->SetOutput(0x80000000u, 0x3);
    // Effect buses get the plain word 0 where the sub buses above get 0x80000000. By the rules in
    // ResolveRouting both mean the master: for a sub bus, 0 would name the first hardware output.
    for (KwBusNode* fx : fx_)
        if (fx->FindOutput(0x3) == bus) fx->SetOutput(0, 0x3);
    for (KwBusNode* s : synth_)
        if (s->FindOutput(0x3) == bus) s->SetOutput(0, 0x3);
    DropSynth(*midi_, bus);
    bus->SetIdInternal(-1);
    bus->Release();
    // Closes the gap in the numbering, so buses behind the removed one move down by one id.
    Renumber();
    return S_OK;
}

HRESULT KwMixer::RemoveAllBuses(LONG kind) {
    if (Busy()) return S_FALSE;
    std::vector<KwBusNode*> removed;
    if (kind == BUSTYPE_MASTER || kind == BUSTYPE_PREVIEW) return E_UNEXPECTED;
    if (kind == BUSTYPE_SUB) {
        // The master at position 0 stays, so master_.front() is still valid as the new target
        // below.
        removed.assign(master_.begin() + 1, master_.end());
        master_.resize(1);
    } else if (kind == BUSTYPE_FX) {
        removed.swap(fx_);
    } else if (kind == BUSTYPE_SYNTH) {
        removed.swap(synth_);
    } else if (kind != 0) {
        return E_INVALIDARG;
    }
    // Three rounds over the removed buses, in this order for a reason: each is unprepared and
    // loses its synth and id, then every route into one of them is turned to the master, and only
    // then are they released. The route search compares pointers, so the objects must live until
    // it is done.
    for (KwBusNode* b : removed) {
        if (b->Has(KWBUS_PREPARED)) b->Unprepare();
        DropSynth(*midi_, b);
        b->SetIdInternal(-1);
    }
    // Nothing may keep a route into a bus that is gone.
    for (KwBusNode* b : master_)
        for (KwBusNode* r : removed)
            if (b->FindOutput(0x3) == r) b->SetOutputEntry(master_.front(), 0x3);
    for (KwBusNode* b : fx_)
        for (KwBusNode* r : removed)
            if (b->FindOutput(0x3) == r) b->SetOutputEntry(master_.front(), 0x3);
    for (KwBusNode* b : synth_)
        for (KwBusNode* r : removed)
            if (b->FindOutput(0x3) == r) b->SetOutputEntry(master_.front(), 0x3);
    for (KwBusNode* b : removed) b->Release();
    nextBusId_ = 1;
    return S_OK;
}

HRESULT KwMixer::GetFXBusAssignment(LONG fxId, LONG* target) {
    if (!target) return E_POINTER;
    *target = -1;
    // An unknown effect bus and one without an output look alike: S_FALSE with *target at -1.
    KwBusNode* fx = FindById(fx_, fxId);
    if (!fx) return S_FALSE;
    KwBusNode* out = fx->FindOutput(0x3);
    if (!out) return S_FALSE;
    *target = out->GetId();
    return S_OK;
}

HRESULT KwMixer::SetFXBusAssignment(LONG fxId, LONG target) {
    KwBusNode* fx = FindById(fx_, fxId);
    // The whole master list is searched, so id 0 sends the effect bus straight to the master.
    KwBusNode* to = FindById(master_, target);
    if (!fx || !to) return S_FALSE;
    return fx->SetOutputEntry(to, 0x3);
}

HRESULT KwMixer::SetMetronomeMute(BOOL mute) {
    // The option bit means audible, hence the inversion. GetMetronomeMute answers through its
    // result: S_OK for muted, S_FALSE for audible.
    options_ = mute ? (options_ & ~KWMIXOPT_METRONOME) : (options_ | KWMIXOPT_METRONOME);
    return S_OK;
}

HRESULT KwMixer::GetMetronomeMute() { return (options_ & KWMIXOPT_METRONOME) ? S_FALSE : S_OK; }

HRESULT KwMixer::SetMetronomeGain(const double* gains) {
    if (!gains) return E_POINTER;
    metronomeGains_[0] = gains[0];
    metronomeGains_[1] = gains[1];
    return S_OK;
}

HRESULT KwMixer::GetMetronomeGain(double* gains) {
    if (!gains) return E_POINTER;
    gains[0] = metronomeGains_[0];
    gains[1] = metronomeGains_[1];
    return S_OK;
}

HRESULT KwMixer::SetMetronomeOnPreview(BOOL) {
    return SetMetronomeBus(-1);
}

// Describes the driver class if there is one, else the device. A mixer that runs on a driver
// manager alone returns S_FALSE with model -1 and an empty name.
HRESULT KwMixer::GetDriverModelandName(AUDIODRVMODEL* model, char* name, DWORD size) {
    if (!model || !name || !size) return E_POINTER;
    *model = -1;
    name[0] = 0;
    if (driverClass_) {
        driverClass_->GetModel(model);
        return driverClass_->GetName(name, size);
    }
    if (!device_) return S_FALSE;
    device_->GetModel(model);
    return device_->GetName(name, size);
}

void KwMixer::SetAudioSystem(IKWAudioSystem* owner) {
    if (owner) owner->AddRef();
    if (audioSystem_) audioSystem_->Release();
    audioSystem_ = owner;
}

namespace {

// The speaker mask a surround device is given for a master of this many channels.
DWORD SurroundChannelMask(LONG channels) {
    // Each mask has one bit per channel: 0x33 has four, 0x3F six and 0xFF eight. Any other count,
    // odd ones included, gives 0.
    switch (channels) {
    case 2: return 0x3;
    case 4: return 0x33;
    case 6: return 0x3F;
    case 8: return 0xFF;
    default: return 0;
    }
}

}  // namespace

// Replaces the audio source of an initialised mixer while nothing is prepared. The new source is
// built beside the old one, which is let go only after the routes have moved over. A failure
// before that leaves the mixer on its old source.
HRESULT KwMixer::SetDriverModelandName(AUDIODRVMODEL model, const char* name, DWORD) {
    if ((state_.load() & (KWMIXER_AUDIO_PREPARED | KWMIXER_INPUT_PREPARED)) || !(state_.load() & KWMIXER_INITIALISED))
        return E_UNEXPECTED;
    if (!audioSystem_) return E_UNEXPECTED;
    IMixerDriverModel* chosen = nullptr;
    HRESULT hr = audioSystem_->GetDriverModel(model, name, &chosen);
    // Success without an object must not look like success: S_OK turns into E_UNEXPECTED, while
    // another success code such as S_FALSE goes back as it is.
    if (FAILED(hr) || !chosen) return FAILED(hr) ? hr : (hr == S_OK ? E_UNEXPECTED : hr);

    // The new source first: the old one is let go only once the new one answers.
    IKWAudioDevice* device = nullptr;
    IKWAudioDriverClass* driverClass = nullptr;
    // A driver model may answer as a device or as a whole class. The device is tried first, and
    // only one of the two pointers is set afterwards. Each comes with its own reference, so the
    // model object can go as soon as they are in hand.
    hr = chosen->QueryAudioInterface(IID_IKWAudioDevice, reinterpret_cast<void**>(&device));
    if (FAILED(hr) || !device) {
        device = nullptr;
        hr = chosen->QueryAudioInterface(IID_IKWAudioDriverClass, reinterpret_cast<void**>(&driverClass));
        if (FAILED(hr) || !driverClass) {
            chosen->Release();
            return FAILED(hr) ? hr : E_NOINTERFACE;
        }
    }
    chosen->Release();

    std::vector<KwHardwareBus*> oldHardware;
    std::vector<IKWAudioInPort*> oldInputs;
    // Empties the member lists so that BuildHardwareBuses starts with position and id 0. The
    // locals now own the references of the old buses and ports.
    oldHardware.swap(hardware_);
    oldInputs.swap(inputPorts_);
    IKWAudioDevice* oldDevice = device_;
    IKWAudioDriverClass* oldClass = driverClass_;
    // The hold flags travel with the pointers they describe. Otherwise ReleaseSource could undo a
    // hold on the wrong source, or leave one standing.
    const bool oldAcquired = deviceAcquired_, oldClassOpen = classOpen_;
    device_ = device;
    driverClass_ = driverClass;
    deviceAcquired_ = classOpen_ = false;
    if (model == AUDIODRV_SURROUND && device_) {
        device_->SetBufferDuration(deviceBufferTime_);
        device_->SetDeviceValue(SurroundChannelMask(channels_));
    }
    hr = BuildHardwareBuses();
    if (SUCCEEDED(hr) && hardware_.empty()) hr = E_UNEXPECTED;
    // Rollback in three steps: the new buses go and the old lists return, ReleaseSource closes the
    // new source while device_ and driverClass_ still point to it, and then the old pointers and
    // flags are put back. Done earlier, that last step would make ReleaseSource close the old
    // source.
    if (FAILED(hr)) {
        // Nothing to route the master into: the mixer stays on its old outputs.
        for (KwHardwareBus* b : hardware_) b->Release();
        hardware_.swap(oldHardware);
        inputPorts_.swap(oldInputs);
        ReleaseSource();
        device_ = oldDevice;
        driverClass_ = oldClass;
        deviceAcquired_ = oldAcquired;
        classOpen_ = oldClassOpen;
        return hr;
    }
    BuildInputPorts();
    // The old buses stay while a reader of the play time still holds them.
    PublishPositionSources();

    KwBusNode* master = master_.front();
    for (LONG k = 0; k < PairsOf(channels_); ++k)
        hr = master->SetOutputEntry(hardware_[std::min<size_t>(k, hardware_.size() - 1)], KWMIXER_PAIR_MASKS[k]);
    // All sub buses are sent to the master, including those that played into each other or
    // straight into a hardware bus. Routes set up before the change are not kept. This leaves no
    // pointer to an old output behind.
    for (size_t i = 1; i < master_.size(); ++i) hr = master_[i]->SetOutputEntry(master, 0x3);
    if (preview_) hr = preview_->SetOutputEntry(hardware_[0], 0x3);
    // The new routes put every sub bus into one solo group, so a solo may now silence buses it did
    // not touch before.
    RecomputeSoloAfterRoute(nullptr);

    // By now nothing routes into the old buses. They go before the old ports and the old device or
    // class, in the same order as in the destructor.
    for (KwHardwareBus* b : oldHardware) {
        b->SetIdInternal(-1);
        b->Release();
    }
    for (IKWAudioInPort* p : oldInputs) p->Release();
    if (oldDevice) {
        if (oldAcquired) oldDevice->Unacquire();
        oldDevice->Release();
    }
    if (oldClass) {
        if (oldClassOpen) {
            oldClass->Close();
            oldClass->ReleaseDevices();
        }
        oldClass->Release();
    }
    return hr;
}

void KwMixer::SetEffectNotify(KWFXNOTIFYPROC callback, void* context) {
    fxNotify_ = callback;
    fxNotifyContext_ = context;
}

HRESULT KwMixer::SetNotifyCallback(KWMIXERNOTIFYPROC callback, void* context) {
    // The context first: a relay that sees the new callback never pairs it with the old one.
    notifyCallback_.store(nullptr);
    notifyContext_.store(context);
    notifyCallback_.store(callback);
    return S_OK;
}

HRESULT KwMixer::NotifyRelay(IUnknown* from, DWORD code, void* mixer, ULONG_PTR a, ULONG_PTR b) {
    // The callback is loaded before the context, the reverse of the order in which
    // SetNotifyCallback stores them. That is what makes a new callback certain to see its own
    // context. A null mixer or no callback counts as handled and gives S_OK.
    auto* self = static_cast<KwMixer*>(mixer);
    const KWMIXERNOTIFYPROC callback = self ? self->notifyCallback_.load() : nullptr;
    return callback ? callback(from, code, self->notifyContext_.load(), a, b) : S_OK;
}

HRESULT KwMixer::NotifyEffect(KwBusNode* bus, IKWGraphBuilder* graph, DWORD code, ULONG_PTR a, ULONG_PTR b,
                              ULONG_PTR c, ULONG_PTR d) {
    return fxNotify_ ? fxNotify_(fxNotifyContext_, bus, graph, code, a, b, c, d) : S_FALSE;
}

std::vector<KwBusNode*> KwMixer::ChainBuses() const {
    // Collects the buses that can carry an effect chain: master and subs, effect buses, synths
    // with those behind MIDI ports, and the preview bus. Hardware buses are left out. The pointers
    // carry no references, so the list must be used before the graph changes.
    std::vector<KwBusNode*> out(master_.begin(), master_.end());
    out.insert(out.end(), fx_.begin(), fx_.end());
    for (KwBusNode* b : SynthBuses()) out.push_back(b);
    if (preview_) out.push_back(preview_);
    return out;
}

HRESULT KwMixer::SetBusFxCallback(KWBUSFXCALLBACK callback, void* context) {
    const std::vector<KwBusNode*> buses = ChainBuses();
    // Effects are unhooked only if a callback was installed and the callback or its context really
    // changes, and that happens while the old pair is still in force. Setting the same pair again
    // merely hooks whatever effects have been added since.
    if (busFxCallback_.load() && (callback != busFxCallback_.load() || context != busFxContext_.load()))
        for (KwBusNode* b : buses) b->UnhookEffects();
    // The context first: a relay that sees the new callback never pairs it with the old one.
    busFxCallback_.store(nullptr);
    busFxContext_.store(context);
    busFxCallback_.store(callback);
    for (KwBusNode* b : buses) b->HookEffects();
    return S_OK;
}

KWBUSFXCALLBACK KwMixer::BusFxCallback(void** context) const {
    if (context) *context = busFxContext_.load();
    return busFxCallback_.load();
}

LONG KwMixer::CallBusFx(KwBusNode* bus, DWORD code, LONG fxIndex, IMediaParams* params, IMediaParamInfo* info,
                        DWORD w1, DWORD w2, DWORD w3, DWORD w4, DWORD w5) {
    // Loaded once into a local, so a callback withdrawn between the test and the call cannot turn
    // into a call through null. S_FALSE means nobody is listening.
    const KWBUSFXCALLBACK callback = busFxCallback_.load();
    if (!callback) return S_FALSE;
    return callback(this, bus, code, busFxContext_.load(), fxIndex, params, info, w1, w2, w3, w4, w5);
}

HRESULT KwMixer::NotifyNodes(DWORD code, BOOL toInputs, DWORD value) {
    // The driver contract gives neither the device nor its input ports a notification of
    // their own: nothing there listens.
    if (device_ || toInputs) return E_NOTIMPL;
    HRESULT hr = S_OK;
    // Stops at the first bus that fails and returns its code, so the later buses may not have
    // heard of the notification.
    for (KwBusNode* b : master_)
        if (FAILED(hr = b->NotifyOutputs(code, value))) break;
    return hr;
}

HRESULT KwMixer::GetBusCaptureStream(void** out, LONG kind, LONG id) {
    if (!out) return E_POINTER;
    *out = nullptr;
    IKWMixerIn* bus = nullptr;
    HRESULT hr = GetBus(&bus, kind, id);
    if (FAILED(hr)) return hr;
    // The cast holds because GetBus hands out nothing but KwBusNode objects. Its reference keeps
    // the bus alive for the length of the call.
    hr = static_cast<KwBusNode*>(bus)->GetCaptureStream(out);
    bus->Release();
    return hr;
}

HRESULT KwMixer::Flush(LONG kind, LONG id, LONGLONG start, LONGLONG length) {
    IKWMixerIn* bus = nullptr;
    HRESULT hr = GetBus(&bus, kind, id);
    if (FAILED(hr)) return hr;
    hr = bus->Flush(start, length);
    bus->Release();
    return hr;
}

HRESULT KwMixer::FlushHardware(LONGLONG start, LONGLONG length) {
    for (KwHardwareBus* b : hardware_)
        if (b->Has(KWBUS_PREPARED) && b->Has(KWBUS_PLAY_OPEN)) b->Flush(start, length);
    return S_OK;
}

HRESULT KwMixer::SetLength(LONGLONG time) {
    // Kept in samples at the render rate of this moment. GetLength converts with the rate of its
    // own moment, so 88200 samples set as 2 s at 44100 read as 1.8375 s once the rate is 48000.
    // Any negative time is stored as it is and reads back as -1.
    length_ = time < 0 ? time : KwLoop_TimeToSamples(time, renderFormat_.nSamplesPerSec);
    return S_OK;
}

LONGLONG KwMixer::GetLength() {
    if (length_ < 0) return -1;
    if (!renderFormat_.nSamplesPerSec) return 0;
    return KwLoop_SamplesToTime(length_, renderFormat_.nSamplesPerSec);
}

HRESULT KwMixer::SetUserValue(LONG value) {
    userValue_ = value;
    return S_OK;
}

HRESULT KwMixer::SetContext(void* context) {
    mixerContext_ = context;
    return S_OK;
}

HRESULT KwMixer::GetContext(void** context) {
    if (!context) return E_POINTER;
    *context = mixerContext_;
    return S_OK;
}

// --- loop records -------------------------------------------------------------------------------

HRESULT KwMixer::SetLoopPoints(LONGLONG anchor, _tag_looppoint* loop) {
    {
        std::lock_guard<std::mutex> hold(rateLock_);
        // Writes the raised length back into the caller's record, so the outputs, the MIDI side
        // and the mixer's own copy all work with the same loop. A length of KWLOOP_KEEP is left
        // alone.
        if (loop && loop->timeLength != KWLOOP_KEEP) loop->timeLength = std::max(loop->timeLength, shortestLoop_);
        for (KwHardwareBus* b : hardware_)
            if (b->Has(KWBUS_PREPARED)) b->SetLoopPoints(anchor, loop);
    }
    midi_->LoopOutputs(anchor, loop);
    {
        // Held only while the record changes. CallClient tries this same lock on this thread, so
        // it may be called only after the block has ended. A negative anchor starts from 0 here,
        // whereas SetPreviewLoopPoints then keeps the old start.
        std::lock_guard<std::mutex> record(recordLock_);
        if (loop) KwLoop_Apply(loop_, *loop, renderFormat_.nSamplesPerSec, true);
        startPosition_ = anchor < 0 ? 0 : KwLoop_TimeToSamples(anchor, renderFormat_.nSamplesPerSec);
    }
    CallClient(nullptr, MIXCB_LOOP, nullptr, 0, 0, 1.0, 0, 0);
    FlushHardware(-1, -1);
    return S_OK;
}

HRESULT KwMixer::GetLoopPoints(_tag_looppoint* out) {
    if (!out) return E_POINTER;
    {
        std::lock_guard<std::mutex> record(recordLock_);
        *out = loop_;
    }
    // Cleared in the caller's copy only, so the lock is no longer needed.
    out->status = 0;
    return S_OK;
}

void KwMixer::UpdatePreviewLoopRecord(const _tag_looppoint& loop) {
    // rateLock_ first, then recordLock_, the same order as in SetPreviewLoopPoints. Taking them
    // the other way round could deadlock the two.
    std::lock_guard<std::mutex> hold(rateLock_);
    std::lock_guard<std::mutex> record(recordLock_);
    KwLoop_Apply(previewLoop_, loop, renderFormat_.nSamplesPerSec, true);
}

HRESULT KwMixer::SetPreviewLoopPoints(LONGLONG anchor, _tag_looppoint* loop) {
    // Stays locked to the end of the method, while recordLock_ is held only for the inner block,
    // because CallClient below tries that one on this thread.
    std::lock_guard<std::mutex> hold(rateLock_);
    {
        std::lock_guard<std::mutex> record(recordLock_);
        if (loop) KwLoop_Apply(previewLoop_, *loop, renderFormat_.nSamplesPerSec, true);
        if (anchor >= 0) startPosition_ = KwLoop_TimeToSamples(anchor, renderFormat_.nSamplesPerSec);
    }
    midi_->PreviewLoopPoints(anchor, loop);
    CallClient(nullptr, MIXCB_PREVIEWLOOP, nullptr, 0, 0, 1.0, 0, 0);
    return S_FALSE;
}

HRESULT KwMixer::GetPreviewLoopPoints(_tag_looppoint* out) {
    if (!out) return E_POINTER;
    {
        std::lock_guard<std::mutex> record(recordLock_);
        *out = previewLoop_;
    }
    out->status = 0;
    return S_OK;
}

// --- combined play and record steps --------------------------------------------------------------

HRESULT KwMixer::StartPlayRecord(LONGLONG time) {
    HRESULT hr = S_OK;
    // Effect buses start before the hardware buses, so what feeds the outputs already runs when
    // they begin to pull. A hardware bus that fails ends the start; the result of an effect bus is
    // not looked at.
    for (KwBusNode* b : fx_)
        if (b->Has(KWBUS_PLAY_CUED)) b->Start(time);
    for (KwHardwareBus* b : hardware_)
        if (b->Has(KWBUS_PLAY_CUED) && FAILED(hr = b->Start(time))) break;
    if (SUCCEEDED(hr)) {
        // Set before the source starts, and from here on SetRate hands its rates out in rounds.
        // The source is left out when a render is prepared, unless a preview holds the mixer.
        SetStateBits(KWMIXER_STREAMING, true);
        if (!(state_.load() & KWMIXER_RENDER_PREPARED) || (state_.load() & KWMIXER_PREVIEW_HOLDS))
            hr = SourceStart(time);
    }
    // A start that got halfway is rolled back completely: buses, state bits and start position.
    // The program hears MIXCB_STOP without ever having had MIXCB_PLAYSTARTED.
    if (FAILED(hr)) {
        StopPlayRecord();
        return hr;
    }
    SetStartPosition(0);
    SetStateBits(KWMIXER_STARTED, true);
    CallClient(nullptr, MIXCB_PLAYSTARTED, nullptr, 0, 0, 1.0, 0, 0);
    return hr;
}

HRESULT KwMixer::StopPlayRecord() {
    // Runs the start backwards: source, hardware buses, effect buses. It also serves as the
    // rollback for a failed start or seek, so it checks each bus and always returns S_OK.
    if (!(state_.load() & (KWMIXER_RENDER_PREPARED | KWMIXER_PREVIEW_HOLDS))) SourceStop();
    for (KwHardwareBus* b : hardware_)
        if (b->Has(KWBUS_PLAY_CUED | KWBUS_PLAY_RUNNING)) b->Stop();
    for (KwBusNode* b : fx_)
        if (b->Has(KWBUS_PLAY_CUED | KWBUS_PLAY_RUNNING)) b->Stop();
    SetStateBits(KWMIXER_POSITIONED | KWMIXER_STREAMING | KWMIXER_STARTED, false);
    SetStartPosition(0);
    CallClient(nullptr, MIXCB_STOP, nullptr, 0, 0, 1.0, 0, 0);
    return S_OK;
}

HRESULT KwMixer::SeekPlayRecord(LONGLONG time) {
    const LONGLONG samples = KwLoop_TimeToSamples(time, renderFormat_.nSamplesPerSec);
    // The program learns the new position, in samples, before any bus moves, so it can be ready
    // when the buses ask for data from there. It hears this even if the seek then fails.
    CallClient(nullptr, MIXCB_POSITION, nullptr, 0, 0, 1.0, samples, 0);
    HRESULT hr = S_OK;
    for (KwBusNode* b : fx_)
        if (b->Has(KWBUS_PLAY_OPEN) && FAILED(hr = b->Seek(time, -1, nullptr))) break;
    if (SUCCEEDED(hr))
        for (KwHardwareBus* b : hardware_)
            if (b->Has(KWBUS_PLAY_OPEN) && FAILED(hr = b->Seek(time, -1, nullptr))) break;
    // After a failure some buses stand at the new position and some at the old, so everything is
    // stopped rather than left out of step.
    if (FAILED(hr)) {
        StopPlayRecord();
        return hr;
    }
    SetStateBits(KWMIXER_POSITIONED, true);
    return hr;
}

// --- lookups ---------------------------------------------------------------------------------------

static HRESULT HandOutBus(KwBusNode* bus, IKWMixerIn** out) {
    // Callers have already checked out. A missing bus is E_NOINTERFACE; a found one goes out with
    // a reference the caller must release.
    if (!bus) return E_NOINTERFACE;
    bus->AddRef();
    *out = bus;
    return S_OK;
}

// Looks up by id, whereas EnumBus goes by position within the kind. The id is ignored for the
// master and the preview bus, as there is only one of each.
HRESULT KwMixer::GetBus(IKWMixerIn** out, LONG kind, LONG id) {
    if (!out) return E_POINTER;
    *out = nullptr;
    switch (kind) {
    case BUSTYPE_HARDWARE:
        for (KwHardwareBus* b : hardware_)
            if (b->GetId() == id) return HandOutBus(b, out);
        return E_NOINTERFACE;
    case BUSTYPE_MASTER: return HandOutBus(master_.empty() ? nullptr : master_.front(), out);
    case BUSTYPE_SUB: return HandOutBus(FindById(master_, id, 1), out);
    case BUSTYPE_FX: return HandOutBus(FindById(fx_, id), out);
    case BUSTYPE_SYNTH: return HandOutBus(FindById(synth_, id), out);
    case BUSTYPE_PREVIEW: return HandOutBus(preview_, out);
    default: return E_NOINTERFACE;
    }
}

HRESULT KwMixer::EnumBus(IKWMixerIn** out, LONG kind, DWORD position) {
    if (!out) return E_POINTER;
    *out = nullptr;
    switch (kind) {
    case BUSTYPE_HARDWARE: return HandOutBus(position < hardware_.size() ? hardware_[position] : nullptr, out);
    case BUSTYPE_MASTER: return HandOutBus(master_.empty() ? nullptr : master_.front(), out);
    // Position 0 is the first sub bus, which sits at index 1 behind the master. With 3 sub buses
    // the list has 4 entries, so positions 0 to 2 are valid, matching the count from
    // NumBusTypePorts.
    case BUSTYPE_SUB: return HandOutBus(position + 1 < master_.size() ? master_[position + 1] : nullptr, out);
    case BUSTYPE_FX: return HandOutBus(position < fx_.size() ? fx_[position] : nullptr, out);
    case BUSTYPE_SYNTH: return HandOutBus(position < synth_.size() ? synth_[position] : nullptr, out);
    case BUSTYPE_PREVIEW: return HandOutBus(preview_, out);
    default: return E_NOINTERFACE;
    }
}

HRESULT KwMixer::GetOutDevice(void**, LONG, DWORD) { return E_NOINTERFACE; }

LONG KwMixer::NumBusTypePorts(LONG kind) {
    switch (kind) {
    case BUSTYPE_HARDWARE: return LONG(hardware_.size());
    case BUSTYPE_MASTER: return 1;
    case BUSTYPE_SUB: return LONG(master_.size()) - 1;
    case BUSTYPE_FX: return LONG(fx_.size());
    case BUSTYPE_SYNTH: return LONG(synth_.size());
    case BUSTYPE_PREVIEW: return 1;
    default: return 0;
    }
}

// --- routing ---------------------------------------------------------------------------------------

HRESULT KwMixer::GetMainBusRouting(DWORD* routing, DWORD* count) {
    // No capacity is passed: the caller's array must have room for one word per channel pair,
    // which GetConfiguration reports. A pair without an output reads 0xFFFFFFFF.
    if (!routing || !count) return E_POINTER;
    *count = 0;
    const LONG pairs = PairsOf(channels_);
    if (master_.empty()) {
        *count = DWORD(pairs);
        return S_OK;
    }
    for (LONG k = 0; k < pairs; ++k) {
        KwBusNode* out = master_.front()->FindOutput(KWMIXER_PAIR_MASKS[k]);
        routing[k] = out ? DWORD(out->GetId()) : 0xFFFFFFFFu;
    }
    *count = DWORD(pairs);
    return S_OK;
}

HRESULT KwMixer::SetMainBusRouting(const DWORD* routing, DWORD count) {
    if (!routing) return E_POINTER;
    const LONG pairs = PairsOf(channels_);
    // One word per channel pair, each naming an output that exists.
    if (count < DWORD(pairs)) return E_INVALIDARG;
    // All words are checked before the first route changes, so a refused call leaves the routing
    // as it was. The 0xFFFFFFFF that GetMainBusRouting gives for an unrouted pair is refused here
    // too.
    for (LONG k = 0; k < pairs; ++k)
        if (routing[k] >= hardware_.size()) return E_INVALIDARG;
    HRESULT hr = S_OK;
    for (LONG k = 0; k < pairs; ++k) hr = master_.front()->SetOutputEntry(hardware_[routing[k]], KWMIXER_PAIR_MASKS[k]);
    return hr;
}

HRESULT KwMixer::GetSubBusRouting(DWORD* routing, DWORD* count) {
    if (!routing || !count) return E_POINTER;
    *count = 0;
    for (size_t i = 1; i < master_.size(); ++i) {
        KwBusNode* out = master_[i]->FindOutput(0x3);
        DWORD word = out ? DWORD(out->GetId()) : 0;
        // Builds the form that SetSubBusRouting takes back: into the master gives 0x80000000, into
        // the sub bus with id 2 gives 0x80000002, and into hardware bus 1 gives plain 1. The array
        // needs room for every sub bus.
        if (out && (out->GetKind() == BUSTYPE_MASTER || out->GetKind() == BUSTYPE_SUB)) word |= 0x80000000u;
        routing[(*count)++] = word;
    }
    return S_OK;
}

HRESULT KwMixer::SetSubBusRouting(const DWORD* routing, DWORD count) {
    const size_t subs = master_.size() - 1;
    if (subs == 0) return S_OK;
    if (!routing) return E_POINTER;
    if (count < subs) return E_INVALIDARG;
    // Check the whole set first: every word names a bus that exists, and the routes it makes
    // form no loop. Nothing changes when one word is refused.
    std::vector<KwBusNode*> next(master_.size(), nullptr);
    // Word 0 belongs to the first sub bus, which is master_[1], hence the shift by one. Words
    // beyond the last sub bus are ignored.
    for (size_t i = 1; i < master_.size(); ++i) {
        const DWORD w = routing[i - 1];
        const DWORD position = w & 0x7FFFFFFFu;
        if (w & 0x80000000u) {
            if (position >= master_.size() || position == i) return E_INVALIDARG;
            next[i] = master_[position];
        } else {
            if (position >= hardware_.size()) return E_INVALIDARG;
            next[i] = hardware_[position];
        }
    }
    // Follows the proposed routes in next, not the present ones, so two buses may swap places in
    // one call. The words 0x80000002 and 0x80000001 send 1 to 2 and 2 back to 1, and are refused.
    // The step limit catches a loop that the starting bus leads into without being part of it.
    for (size_t i = 1; i < master_.size(); ++i) {
        KwBusNode* node = next[i];
        for (size_t steps = 0; node && node->GetKind() == BUSTYPE_SUB; ++steps) {
            if (node == master_[i] || steps > master_.size()) return E_INVALIDARG;
            const size_t at = size_t(std::find(master_.begin(), master_.end(), node) - master_.begin());
            node = next[at];
        }
    }
    HRESULT hr = S_OK;
    for (size_t i = 1; i < master_.size(); ++i) hr = master_[i]->SetOutputEntry(next[i], 0x3);
    // Solo groups depend on where each sub bus plays, so they are worked out again once all the
    // routes are in place.
    RecomputeSoloAfterRoute(nullptr);
    return hr;
}

namespace {

// The bus enumerator: the lists are walked as they stand at each step (the mixer is not
// referenced; an enumerator lives inside one configuration step).
class KwBusEnum : public KwComObject<IEnumKWMixerIn> {
public:
    explicit KwBusEnum(KwMixer* mixer) : mixer_(mixer) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IEnumKWMixerIn);
    }
    // Returns S_OK only for a full batch: with 5 asked for and 2 left, the caller gets S_FALSE and
    // a count of 2 and has to release those two as well. A count of 0 also gives S_FALSE.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IKWMixerIn** items, ULONG* fetched) override {
        ULONG n = 0;
        while (n < count) {
            KwBusNode* bus = Step();
            if (!bus) break;
            bus->AddRef();
            items[n++] = bus;
        }
        if (fetched) *fetched = n;
        return n == count && count > 0 ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        while (count-- && Step()) {
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        list_ = 0;
        at_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumKWMixerIn** out) override {
        if (!out) return E_POINTER;
        return KwComObject_HandOut(new (std::nothrow) KwBusEnum(mixer_), IID_IEnumKWMixerIn,
                                   reinterpret_cast<void**>(out));
    }

private:
    // One state per list: 0 the hardware buses, 1 the master and its subs, 2 the effect buses, 3
    // the preview bus, once. After that it returns null until Reset. Synth buses are not part of
    // the walk. The pointer carries no reference; Next adds it.
    KwBusNode* Step() {
        for (;;) {
            if (list_ == 0 && at_ < mixer_->HardwareBuses().size()) return mixer_->HardwareBuses()[at_++];
            if (list_ == 1 && at_ < mixer_->MasterBuses().size()) return mixer_->MasterBuses()[at_++];
            if (list_ == 2 && at_ < mixer_->FxBuses().size()) return mixer_->FxBuses()[at_++];
            if (list_ >= 3) {
                if (list_++ == 3) return mixer_->PreviewBus();
                return nullptr;
            }
            ++list_;
            at_ = 0;
        }
    }
    KwMixer* mixer_;
    int list_ = 0;
    size_t at_ = 0;
};

}  // namespace

// The walk covers hardware buses, the master with its subs and the preview bus besides the effect
// buses, so a caller has to look at the kind of each one. It must not use the enumerator after the
// mixer is gone.
HRESULT KwMixer::EnumFXPortAssignments(IEnumKWMixerIn** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return KwComObject_HandOut(new (std::nothrow) KwBusEnum(this), IID_IEnumKWMixerIn, reinterpret_cast<void**>(out));
}

HRESULT KwMixer::GetCirbufFillRatios(double* ratios, DWORD capacity, DWORD* count) {
    if (!ratios || !count) return E_POINTER;
    *count = 0;
    // Closed outputs are skipped without leaving a gap, so entry 1 need not belong to hardware bus
    // 1. Outputs beyond the capacity are left out without an error.
    for (KwHardwareBus* b : hardware_)
        if (*count < capacity && b->Has(KWBUS_PLAY_OPEN)) ratios[(*count)++] = b->FillRatio();
    return S_OK;
}

// --- preparation hooks -------------------------------------------------------------------------------

void KwMixer::InstallCallbacks(KWMIXERCALLBACK mixerCallback, void* context, KWBUSMIXCALLBACK busMix) {
    mixerCallback_ = mixerCallback;
    // The same field that SetContext writes and GetContext reads. A later SetContext therefore
    // changes what the mixer callback receives.
    mixerContext_ = context;
    busMixCallback_ = busMix;
}

void KwMixer::SetRenderFormat(const WAVEFORMATEX* format) {
    if (format) renderFormat_ = *format;
}

void KwMixer::SetFormatChangeHook(KWMIXERFORMATHOOK hook, void* context) {
    // OnDeviceEvent calls the hook with this lock held. Once this method has returned, the old
    // hook is neither running nor called again. The hook itself must not come back here or call
    // ApplyFormatChange on the same thread, since the lock is not recursive.
    std::lock_guard<std::mutex> hold(formatLock_);
    formatHook_ = hook;
    formatHookContext_ = context;
}

HRESULT KwMixer::PrepareBuses() { return PrepareBusesFor(FALSE); }

std::vector<KwBusNode*> KwMixer::SynthBuses() const {
    // Starts with the mixer's own synth buses and adds those that MIDI port proxies own. A bus
    // reachable both ways, or through two proxies, is listed once. The preview synth's bus is left
    // out, which is why UnprepareBuses deals with it separately.
    std::vector<KwBusNode*> out(synth_.begin(), synth_.end());
    if (!midi_) return out;
    for (KwMidiPortProxy* p : midi_->Proxies()) {
        KwBusNode* b = p->Bus();
        if (b && b->GetKind() == BUSTYPE_SYNTH && b != midi_->PreviewSynthBus() &&
            std::find(out.begin(), out.end(), b) == out.end())
            out.push_back(b);
    }
    return out;
}

HRESULT KwMixer::PrepareBusesFor(BOOL rendering) {
    // The master list is essential: one failure there unprepares the whole graph and ends the
    // call, with KWMIXER_AUDIO_PREPARED cleared. Effect and synth buses may fail without ending
    // it.
    for (KwBusNode* b : master_) {
        const HRESULT hr = b->Prepare(&renderFormat_, rendering);
        if (FAILED(hr)) {
            UnprepareBuses();
            return hr;
        }
    }
    for (KwBusNode* b : fx_) b->Prepare(&renderFormat_, rendering);
    // A synth bus that cannot be prepared stays silent; the mix goes on without it.
    for (KwBusNode* b : SynthBuses()) b->Prepare(&renderFormat_, rendering);
    SetStateBits(KWMIXER_AUDIO_PREPARED, true);
    return S_OK;
}

HRESULT KwMixer::UnprepareBuses() {
    for (KwBusNode* b : SynthBuses()) b->Unprepare();
    // The preview synth's bus, prepared by a MIDI preview, goes with the others.
    if (midi_ && midi_->PreviewSynthBus() && midi_->PreviewSynthBus()->Has(KWBUS_PREPARED)) midi_->PreviewSynthBus()->Unprepare();
    for (KwBusNode* b : fx_) b->Unprepare();
    // Counts down without the unsigned index ever going below 0: with 3 entries it visits 2, 1 and
    // 0. The sub buses let go before the master they usually play into, and the hardware buses
    // come last.
    for (size_t i = master_.size(); i-- > 0;) master_[i]->Unprepare();
    for (KwHardwareBus* b : hardware_) b->Unprepare();
    SetStateBits(KWMIXER_AUDIO_PREPARED, false);
    return S_OK;
}

// --- relays --------------------------------------------------------------------------------------------

LONG KwMixer::CallClient(KwBusNode* bus, LONG message, void* buffer, DWORD flags, LONG extra, double rate,
                         LONGLONG position, LONG frames) {
    // Fills this thread's record and calls the program. -1 tells the caller that no callback is
    // installed.
    if (!mixerCallback_) return -1;
    // The record belongs to the thread and is used again: a further relay on the same thread, also
    // one made from inside the callback, overwrites it. The program must copy what it wants to
    // keep.
    _tmixercb& r = t_record;
    r.size = sizeof(_tmixercb);
    r.mixer = this;
    r.mixerType = type_;
    r.format = renderFormat_;
    {
        // Only tried, so an audio thread never waits for a setter. If the lock is taken, the
        // record keeps the loops and start position this thread last copied, as long as they came
        // from this same mixer.
        std::unique_lock<std::mutex> record(recordLock_, std::try_to_lock);
        if (record.owns_lock()) {
            r.startPosition = startPosition_;
            r.loop = loop_;
            r.previewLoop = previewLoop_;
            t_recordsOf = this;
        } else if (t_recordsOf != this) {
            // No copy of this mixer's records on this thread yet: none for this one call.
            r.startPosition = 0;
            r.loop = r.previewLoop = _tag_looppoint{};
        }
    }
    r.clockPosition = clockPosition_.load(std::memory_order_relaxed);
    r.position = position;
    r.rate = rate;
    r.bus = bus;
    r.busKind = bus ? bus->GetKind() : 0;
    r.extra = extra;
    r.flags = 0;
    ULONG_PTR user = bus ? bus->ClientData() : 0;
    LONG sent = message;
    switch (message) {
    case MIXCB_POSITION:
        r.bus = nullptr;
        user = 0;
        break;
    case MIXCB_RENDERBUS: {
        // Only these bits reach the program; other mixing flags stay inside.
        r.flags = flags & (KWMIX_FLUSH_FADE | KWMIX_WRAP | 0x4000000 | KWMIX_SILENT_PASS);
        // The preview flag overrides the bus's own kind. The kind then picks the message:
        // hardware, effect and preview passes have one each, and the rest, such as the master,
        // subs and synths, go out as MIXCB_RENDERBUS.
        const LONG kind = (flags & KWMIX_PREVIEW) ? LONG(BUSTYPE_PREVIEW) : r.busKind;
        sent = kind == BUSTYPE_HARDWARE ? MIXCB_RENDERHARDWARE
               : kind == BUSTYPE_FX     ? MIXCB_RENDERFX
               : kind == BUSTYPE_PREVIEW ? MIXCB_RENDERPREVIEW
                                         : MIXCB_RENDERBUS;
        break;
    }
    case MIXCB_BUSOUTPUT: r.flags = flags & KWMIX_WRAP; break;
    case MIXCB_METRONOME:
        r.extra = 0;
        user = 0;
        break;
    default: break;
    }
    // Passes sent, which may differ from the message the caller gave. The user value is the bus's
    // client data, or 0 for position and metronome messages and when there is no bus.
    return mixerCallback_(&r, sent, mixerContext_, user, buffer, frames, position);
}

HRESULT KwMixer::GetClockPosition(LONGLONG* position) {
    if (position) *position = 0;
    // Zeroed first, so that without a prepared output, or when the clock cannot be read, the
    // position is 0 and not a stale one. Other threads can see that 0 for a moment through
    // GetClockPositionCached.
    clockPosition_.store(0, std::memory_order_relaxed);
    t_record.clockPosition = 0;
    KwHardwareBus* clock = nullptr;
    for (KwHardwareBus* b : hardware_)
        if (b->Has(KWBUS_PREPARED) && !clock) clock = b;
    if (!clock) return S_OK;
    LONGLONG t = 0;
    // The other prepared outputs are asked too, but their answers are thrown away: t goes back to
    // 0 before the clock, the first prepared output, is read.
    for (KwHardwareBus* b : hardware_)
        if (b != clock && b->Has(KWBUS_PREPARED)) b->GetOutputPositionTime(&t);
    t = 0;
    if (FAILED(clock->GetOutputPositionTime(&t))) return S_OK;
    clockPosition_.store(t, std::memory_order_relaxed);
    t_record.clockPosition = t;
    if (position) *position = t;
    return S_OK;
}

LONG KwMixer::CallBusMix(KwBusNode* bus, LONG stage, LONGLONG position, LONG frames, void* destination,
                         const void* source, const WAVEFORMATEX* format, DWORD channelMask) {
    // 1 means nobody took the mixing over, because there is no bus or no callback.
    if (!bus || !busMixCallback_) return 1;
    if (!format) format = &renderFormat_;
    // Shares the record with CallClient but sets only the fields below. Loop records, start
    // position, clock position and flags remain as the last use on this thread left them.
    _tmixercb& r = t_record;
    r.size = sizeof(_tmixercb);
    r.mixer = this;
    r.mixerType = type_;
    r.bus = bus;
    r.busKind = bus->GetKind();
    r.position = position;
    r.rate = 1.0;
    r.extra = LONG(channelMask);
    r.format = *format;
    // The pan position is a float. The first four words are passed on as float values, the fifth
    // goes to the callback as an integer, and the sixth is not used.
    float x = 0;
    LONG p[6] = {};
    bus->GetPan(&x, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]);
    // The four words after the pan position hold float bits (front/back, the fixed 1.0, centre
    // amount): the callback gets their values, not the words read as integers.
    const double pan[5] = {double(x), double(std::bit_cast<float>(p[0])), double(std::bit_cast<float>(p[1])),
                           double(std::bit_cast<float>(p[2])), double(std::bit_cast<float>(p[3]))};
    // The bus's own gains were applied with its output message: the plain mix is at unity.
    static const double unity[KWMETER_MAX_CHANNELS] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    return busMixCallback_(&r, format, destination, format, source, frames, pan, unity, stage, p[4], 0);
}

// Takes over a format the device has announced. It runs on the transport's side when a hook is
// set, and otherwise straight from OnDeviceEvent. S_FALSE means nothing was waiting.
HRESULT KwMixer::ApplyFormatChange(BOOL* wasPlaying, LONGLONG* position) {
    if (wasPlaying) *wasPlaying = FALSE;
    if (position) *position = 0;
    WAVEFORMATEX format{};
    {
        std::lock_guard<std::mutex> hold(formatLock_);
        // The format is copied and the flag cleared in one locked step. A format that arrives
        // after that sets the flag again and is picked up by the next call instead of being lost.
        if (!formatPending_) return S_FALSE;
        format = pendingFormat_;
        formatPending_ = false;
    }
    SetDeviceAudioFormat(&format, FALSE);
    // Without a prepared graph it is enough to have stored the format, since the buses already
    // have it for their next preparation.
    if (!(state_.load() & KWMIXER_AUDIO_PREPARED)) return S_OK;
    // Stop what still runs through the outputs and prepare the graph again for the new format.
    bool playing = false;
    LONGLONG at = 0;
    // The position is read before the bus is stopped, and only from the first one found playing.
    // Every output is stopped and closed, including those that were idle.
    for (KwHardwareBus* b : hardware_) {
        if (b->Has(KWBUS_PLAY_CUED | KWBUS_PLAY_RUNNING)) {
            if (!playing) at = b->ReadPosition();
            playing = true;
        }
        b->Stop();
        b->Close();
    }
    UnprepareBuses();
    const HRESULT hr = PrepareBuses();
    // Playback is not resumed here. The caller gets what it needs to do so, also when preparing
    // failed, and must check the result before starting from the position.
    if (wasPlaying) *wasPlaying = playing ? TRUE : FALSE;
    if (position) *position = at;
    return hr;
}

HRESULT MixerObj_OnDeviceEvent(IKWAudioDevice*, DWORD code, void* context, ULONG_PTR p1, ULONG_PTR) {
    return context ? static_cast<KwMixer*>(context)->OnDeviceEvent(code, p1) : E_POINTER;
}

HRESULT MixerObj_OnClassEvent(IKWAudioDriverClass*, DWORD, void*, DWORD_PTR, DWORD_PTR) { return S_OK; }

HRESULT MixerObj_PrepareBuses(KwMixer* mixer, BOOL selective, DWORD busMask) {
    if (!mixer) return E_POINTER;
    return selective ? mixer->PrepareSelectedBuses(busMask) : mixer->PrepareBuses();
}

HRESULT KwMixer::OnDeviceEvent(DWORD code, ULONG_PTR argument) {
    if (code == KWDEVCB_FORMATCHANGED) {
        const WAVEFORMATEX* format = reinterpret_cast<const WAVEFORMATEX*>(argument);
        if (!format) return E_POINTER;
        {
            std::lock_guard<std::mutex> hold(formatLock_);
            // Copied, because the device's pointer need not be valid after this call. If two
            // changes arrive before one is applied, the later format replaces the earlier.
            pendingFormat_ = *format;
            formatPending_ = true;
            // The transport re-prepares under its own lock on its own thread: the device's
            // thread must not tear down the graph a stop or start is using.
            if (formatHook_) {
                // Called with formatLock_ held, so the hook should only wake the transport and
                // return. S_OK here means the change is noted, not that it is done.
                formatHook_(formatHookContext_);
                return S_OK;
            }
        }
        // Without a hook the graph is rebuilt right here on the device's thread. The lock's block
        // has to be closed by now, because ApplyFormatChange takes formatLock_ again. Its S_FALSE,
        // for a change someone else has already taken, becomes S_OK.
        const HRESULT hr = ApplyFormatChange(nullptr, nullptr);
        return SUCCEEDED(hr) ? S_OK : hr;
    }
    if (code == KWDEVCB_ERRORTEXT) {
        const KWDEVICEERRORTEXT* error = reinterpret_cast<const KWDEVICEERRORTEXT*>(argument);
        // The text goes in as an argument to "%s", so a percent sign in the driver's message is
        // not read as a format.
        if (error && error->text) KwErrorHandler_DetailsAddString(error->code, "%s", error->text);
        return S_OK;
    }
    // Codes up to 14 that were not handled above are acknowledged and ignored. For higher ones the
    // device gets its own argument back as the result.
    if (code <= 14) return S_OK;
    return HRESULT(argument);
}
