// The audio system root. Set up once on the thread that initialises the transport; its
// records do not change afterwards, except the active MIDI flags and the routing maps.
#include "kernel/engine/system/audiosystem.h"

#include <algorithm>
#include <cfenv>
#include <cstring>
#include <new>

#include "kernel/engine/drivers/audio/wavedrv.h"
#include "kernel/foundation/comobject.h"
#include "platform/dmusic.h"

namespace {

// Bits of the root's flags: which drivers are set up, and how routing maps are filled.
constexpr DWORD kAudioGroup = 0x1FF;
// Bit 0x100 lies in both groups, so that bit alone makes Init set up the audio drivers and the
// MIDI drivers: it maps to 0x100 for audio registration and to 0x1 for MIDI registration.
constexpr DWORD kMidiGroup = 0x1F00;
// Value 0 spreads the buses over the output ports, 0x10000 connects the master alone, and another
// value in these bits leaves the map at its zeros.
constexpr DWORD kRoutingBits = 0xF0000;

// The root and the audio driver manager number the same drivers differently, so the bits are moved
// through a table instead of being masked. Flags 0x0C become 0x24: 0x8 turns into 0x4, and 0x4
// turns into 0x20. Bits without a row are dropped.
DWORD AudioRegistrationFlags(DWORD flags) {
    static constexpr DWORD kMap[][2] = {{0x1, 0x1},   {0x2, 0x2},   {0x8, 0x4},  {0x20, 0x8}, {0x40, 0x10},
                                        {0x100, 0x100}, {0x4, 0x20}, {0x10, 0x40}, {0x80, 0x80}};
    DWORD out = 0;
    for (const auto& m : kMap)
        if (flags & m[0]) out |= m[1];
    return out;
}

// Bits 8 to 12 move down to 0 to 4. With 0x1000 set, bits 16 to 19, the ones kRoutingBits covers,
// also move down to 8 to 11. So 0x31000 gives 0x310, while 0x30100 gives just 0x1.
DWORD MidiRegistrationFlags(DWORD flags) {
    DWORD out = (flags >> 8) & 0x1F;
    if (flags & 0x1000) out |= (flags >> 8) & 0xF00;
    return out;
}

// Each main bus plays through output port i mod n, only the master through port 0, or all
// through port 0, by the root's flags. With no output port every entry is 0.
AudioSysRoutingMap MakeRoutingMap(DWORD flags, int outputs) {
    // The key keeps its default of 1, and the entries start at 0, so the loop writes just what
    // differs by routing kind.
    AudioSysRoutingMap map;
    const DWORD kind = flags & kRoutingBits;
    for (DWORD i = 0; i < kMainBusCount; ++i) {
        // With four outputs bus 5 gets port 1 and bus 26 gets port 2. The test for outputs keeps
        // the remainder from dividing by zero when a device has no output port.
        if (kind == 0)
            map.entries[i] = outputs > 0 ? i % DWORD(outputs) : 0;
        else if (kind == 0x10000)
            map.entries[i] = i == 0 ? 0 : kNoPort;
    }
    return map;
}

// Uses up the enumeration: it is left at its end and is not reset. Item is the pointer type, such
// as IKWAudioOutPort*.
template <class Enum, class Item>
int CountItems(Enum* e) {
    int n = 0;
    Item item = nullptr;
    while (e->Next(1, &item, nullptr) == S_OK) {
        // Next hands over a reference with the item; it has to go back before the next turn
        // overwrites the pointer.
        item->Release();
        ++n;
    }
    return n;
}

std::string ClassName(IKWAudioDriverClass* c) {
    // The buffer starts zeroed because the answer of GetName is not looked at; if nothing is
    // written, the name is simply empty.
    char name[260] = {};
    c->GetName(name, sizeof name);
    return name;
}

class KwAudioSystem;

class KwDriverModelEnum final : public KwComObject<IEnumDriverModel> {
public:
    // Both pointers are borrowed and no reference is taken, so the enumeration may be used only
    // while the root exists and its models are not rebuilt by another Init.
    KwDriverModelEnum(IKWAudioSystem* root, std::vector<AudioSysModelRecord>* records)
        : root_(root), records_(records) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IEnumDriverModel);
    }
    // Fills up to count items, and each stored item carries a reference the caller must release. A
    // short batch still hands over what it found: asked for four with three left, it stores three,
    // sets fetched to 3 and answers S_FALSE. A count of 0 also gives S_FALSE.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IMixerDriverModel** items, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        if (!items) return E_POINTER;
        ULONG n = 0;
        while (n < count) {
            IMixerDriverModel* m = Take();
            if (!m) break;
            items[n++] = m;
        }
        if (fetched) *fetched = n;
        return n && n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reset() override {
        // Both positions go back together, since device_ only has meaning inside the record that
        // record_ points at.
        record_ = device_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumDriverModel** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // The copy gets the root and the records but not the position, so it starts at the first
        // record however far this one has come.
        return KwComObject_HandOut(new (std::nothrow) KwDriverModelEnum(root_, records_), IID_IEnumDriverModel,
                                   reinterpret_cast<void**>(out));
    }

private:
    // The enabled records in order; a record with devices gives one object per enabled device.
    IMixerDriverModel* Take() {
        // The position is a pair: record_ picks the record, device_ the next device to try in it.
        // Given a record without devices and then one whose first device is disabled, successive
        // calls return the first record's object, then the second device's object, then null.
        while (record_ < records_->size()) {
            AudioSysModelRecord& r = (*records_)[record_];
            // A disabled record hides its devices too, whatever their own enabled flags say.
            if (!r.enabled) {
                ++record_;
                continue;
            }
            if (!r.hasDevices) {
                // The step forward comes before the return; otherwise the next call would give the
                // same record again.
                ++record_;
                return DrvModel_ConstructForModel(root_, &r);
            }
            while (device_ < r.devices.size()) {
                // device_ moves on before the enabled test, so a disabled device is passed over
                // and a returned one is not given twice. record_ stays put until the devices run
                // out.
                AudioSysDeviceRecord& d = r.devices[device_++];
                if (d.enabled) return DrvModel_ConstructForDevice(root_, &d);
            }
            // device_ must return to 0 with the step, or the next record would begin in the middle
            // of its devices. A record that has a device enumeration but no enabled device yields
            // nothing.
            ++record_;
            device_ = 0;
        }
        return nullptr;
    }

    IKWAudioSystem* root_;
    std::vector<AudioSysModelRecord>* records_;
    size_t record_ = 0;
    size_t device_ = 0;
};

// Expected order of calls: SetSettings, Init, then the queries. Init builds the managers and
// copies what their driver classes report into models_ and midiRecords_. Driver model lookups and
// the active MIDI flags work from those records, while port names and indexes are read afresh from
// the drivers at each call.
class KwAudioSystem final : public KwComObject<IKWAudioSystem> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWAudioSystem);
    }
    HRESULT STDMETHODCALLTYPE SetSettings(HKWMETRIC settings) override {
        // Just stored here. The managers receive it while Init creates them, so a change made
        // afterwards takes effect with the next Init.
        settings_ = settings;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Init(DWORD flags) override;
    HRESULT STDMETHODCALLTYPE QueryAudioInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        IUnknown* found = nullptr;
        // A known interface whose object has not been set up leaves found null and gets the same
        // E_NOINTERFACE as an unknown one. Before Init that is the answer for all three.
        if (iid == IID_IKWAudioDriverManager) found = audio_;
        else if (iid == IID_IKWMIDIDriverManager) found = midi_;
        else if (iid == IID_IDirectMusic8) found = music_;
        if (!found) return E_NOINTERFACE;
        // The root keeps its own reference, so the caller gets a separate one to release.
        found->AddRef();
        *out = found;
        return S_OK;
    }
    // The value itself is discarded; id 16 is merely accepted.
    HRESULT STDMETHODCALLTYPE SetValue(DWORD id, DWORD) override { return id == 16 ? S_OK : S_FALSE; }
    // Nothing sets a value source: id 16 reads as 0.
    HRESULT STDMETHODCALLTYPE GetValue(DWORD id, DWORD* out) override {
        if (!out) return E_POINTER;
        *out = 0;
        return id == 16 ? S_OK : S_FALSE;
    }
    // Nothing in the system selects a current driver model record: the operations that work
    // on it find none.
    HRESULT STDMETHODCALLTYPE GetBusRouting(DWORD, DWORD*, DWORD) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetBusRouting(DWORD, const DWORD*, DWORD) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetPreviewPort(DWORD* out) override {
        if (out) *out = 0;
        return E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE SetPreviewPort(DWORD) override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE CreateMixer(IKWMixer** out, DWORD, DWORD, DWORD) override {
        if (out) *out = nullptr;
        return E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE SelectDevice(const char*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetDeviceName(char* buffer, DWORD size) override {
        WaveDrv_CopyName("", buffer, size);
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE CreateMixerPreset(IKWMixer** out, DWORD preset, DWORD a, DWORD b) override {
        static constexpr DWORD kPresets[][2] = {{2, 1}, {0, 0}, {3, 2}, {6, 1}, {8, 1}, {12, 1}};
        // Presets 0 and 2 to 5 replace the caller's a and b with their table row: preset 3 gives 6
        // and 1. Preset 1 and those from 6 up keep the caller's values, so row 1 is a filler that
        // holds the later rows in place.
        if (preset < 6 && preset != 1) {
            a = kPresets[preset][0];
            b = kPresets[preset][1];
        }
        return CreateMixer(out, a, b, preset);
    }
    HRESULT STDMETHODCALLTYPE GetPortName(LONG index, BOOL isInput, char* buffer, DWORD size) override;
    HRESULT STDMETHODCALLTYPE FindPortIndex(int* index, BOOL isInput, const char* name) override;
    HRESULT STDMETHODCALLTYPE Reserved12() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDriverModel(AUDIODRVMODEL model, const char* name, IMixerDriverModel** out) override;
    HRESULT STDMETHODCALLTYPE EnumDriverModels(IEnumDriverModel** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return KwComObject_HandOut(new (std::nothrow) KwDriverModelEnum(this, &models_), IID_IEnumDriverModel,
                                   reinterpret_cast<void**>(out));
    }
    HRESULT STDMETHODCALLTYPE EnumMIDIDriverModels(IEnumKWMIDIDriverModel** out) override {
        if (out) *out = nullptr;
        // With no MIDI manager the answer is E_NOINTERFACE, and the caller's pointer has already
        // been cleared.
        return midi_ ? midi_->EnumDriverModels(out) : E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE GetMIDIDriverName(EMIDIDRVMODEL model, char* buffer, DWORD size) override {
        if (const AudioSysMidiRecord* r = FindMidi(model)) r->driverClass->GetName(buffer, size);
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetActiveMIDIPorts(EMIDIDRVMODEL model, BOOL isInput, DWORD* flags,
                                                 DWORD* count) override;
    HRESULT STDMETHODCALLTYPE SetActiveMIDIPorts(EMIDIDRVMODEL model, BOOL isInput, const DWORD* flags,
                                                 DWORD count) override;
    HRESULT STDMETHODCALLTYPE GetMIDIPortName(EMIDIDRVMODEL model, LONG index, BOOL isInput, char* buffer,
                                              DWORD size) override;
    HRESULT STDMETHODCALLTYPE FindMIDIPortIndex(EMIDIDRVMODEL model, int* index, BOOL isInput,
                                                const char* name) override;

    const std::vector<AudioSysMidiRecord>& MidiRecords() const { return midiRecords_; }

private:
    // The managers and the DirectMusic object can each be null here, because Init sets up just the
    // groups its flags name and may stop early.
    ~KwAudioSystem() override {
        ReleaseModels();
        ReleaseMidi();
        if (audio_) audio_->Release();
        if (midi_) midi_->Release();
        if (music_) music_->Release();
    }
    void ReleaseModels() {
        for (AudioSysModelRecord& r : models_) {
            // Gives back the references AddModel stored: one per device and one per driver class.
            for (AudioSysDeviceRecord& d : r.devices) d.device->Release();
            r.driverClass->Release();
        }
        // Emptying the list matters for a repeated Init: SetUpAudio fills it again and judges
        // success by whether it is empty.
        models_.clear();
    }
    void ReleaseMidi() {
        for (AudioSysMidiRecord& r : midiRecords_) r.driverClass->Release();
        midiRecords_.clear();
    }
    HRESULT SetUpAudio();
    HRESULT SetUpMidi();
    HRESULT SetUpDirectMusic();
    void AddModel(IKWAudioDriverClass* c);
    void AddMidi(IKWMIDIDriverClass* c);
    // Returns the first record of the model, or null. The pointer leads into midiRecords_ and
    // holds until that vector is rebuilt.
    AudioSysMidiRecord* FindMidi(EMIDIDRVMODEL model) {
        for (AudioSysMidiRecord& r : midiRecords_)
            if (r.model == model) return &r;
        return nullptr;
    }

    // Kept from Init because AddModel needs the routing bits for each map it makes.
    DWORD flags_ = 0;
    HKWMETRIC settings_ = nullptr;
    IKWAudioDriverManager* audio_ = nullptr;
    IKWMIDIDriverManager* midi_ = nullptr;
    IDirectMusic8* music_ = nullptr;
    // Enumerations and driver model objects are given pointers into this vector, so it must not
    // grow or be cleared while they are in use.
    std::vector<AudioSysModelRecord> models_;
    std::vector<AudioSysMidiRecord> midiRecords_;
};

// May be called again: the managers and records are rebuilt, while the DirectMusic object is kept.
// A failure in the MIDI part returns at once but leaves the audio part set up.
HRESULT KwAudioSystem::Init(DWORD flags) {
    flags_ = flags;
    // Stands when the flags name no driver at all, for example 0x10000, which holds nothing but a
    // routing choice.
    HRESULT result = E_UNEXPECTED;
    if (flags & kAudioGroup) {
        result = SetUpAudio();
        if (FAILED(result)) return result;
    }
    std::fesetenv(FE_DFL_ENV);  // a driver may have changed the floating-point modes
    if (flags & kMidiGroup) {
        const HRESULT hr = SetUpMidi();
        // Finding no MIDI driver class gives S_FALSE, which is not a failure, so DirectMusic is
        // still set up and its result becomes the answer of Init.
        if (FAILED(hr)) return hr;
        result = SetUpDirectMusic();
    }
    return result;
}

HRESULT KwAudioSystem::SetUpAudio() {
    // Clears what an earlier Init left. The pointer is set to null so that it does not dangle if
    // creating the new manager fails.
    if (audio_) audio_->Release();
    audio_ = nullptr;
    ReleaseModels();
    HRESULT hr = DrvMgr_Create(&audio_);
    if (FAILED(hr)) return hr;
    audio_->SetSettings(settings_);
    hr = audio_->RegisterDrivers(AudioRegistrationFlags(flags_));
    if (FAILED(hr)) {
        // A manager without registered drivers is not kept: a null audio_ is how the port lookups
        // and QueryAudioInterface know that audio is not set up.
        audio_->Release();
        audio_ = nullptr;
        return hr;
    }
    IEnumKWAudioDriverClass* classes = nullptr;
    if (SUCCEEDED(audio_->EnumDriverClasses(&classes)) && classes) {
        IKWAudioDriverClass* c = nullptr;
        while (classes->Next(1, &c, nullptr) == S_OK) AddModel(c);
        classes->Release();
    }
    // Having no audio driver class counts as a failure and ends Init before the MIDI part, unlike
    // in SetUpMidi. The manager itself stays in place.
    return models_.empty() ? E_FAIL : S_OK;
}

// Takes the class's reference.
void KwAudioSystem::AddModel(IKWAudioDriverClass* c) {
    AudioSysModelRecord r;
    // No AddRef here: the reference that Next gave is the one ReleaseModels gives back.
    r.driverClass = c;
    c->GetModel(&r.model);
    r.name = ClassName(c);
    IEnumKWAudioDevice* devices = nullptr;
    // Two kinds of class: one that cannot list devices reports its port counts itself and gets one
    // routing map; one that can leaves its own counts at 0 and its maps empty, since each device
    // record carries its own.
    if (FAILED(c->EnumDevices(&devices)) || !devices) {
        c->GetDeviceCounts(&r.outputs, &r.inputs);
        r.maps.push_back(MakeRoutingMap(flags_, r.outputs));
    } else {
        // Set even if the list turns out empty. The driver model enumeration goes by this flag and
        // not by the number of devices.
        r.hasDevices = true;
        IKWAudioDevice* d = nullptr;
        while (devices->Next(1, &d, nullptr) == S_OK) {
            AudioSysDeviceRecord dr;
            // The record takes over the reference from Next, so d is not released in this loop.
            dr.device = d;
            d->GetModel(&dr.model);
            char name[260] = {};
            d->GetName(name, sizeof name);
            dr.name = name;
            IEnumKWAudioOutPort* outs = nullptr;
            if (SUCCEEDED(d->EnumOutPorts(&outs)) && outs) {
                dr.outputs = CountItems<IEnumKWAudioOutPort, IKWAudioOutPort*>(outs);
                outs->Release();
            }
            // Has to follow the counting, as the map depends on the number of outputs. If the
            // ports could not be listed the count is still 0, and a spread map then sends every
            // bus to port 0.
            dr.maps.push_back(MakeRoutingMap(flags_, dr.outputs));
            IEnumKWAudioInPort* ins = nullptr;
            if (SUCCEEDED(d->EnumInPorts(&ins)) && ins) {
                dr.inputs = CountItems<IEnumKWAudioInPort, IKWAudioInPort*>(ins);
                ins->Release();
            }
            r.devices.push_back(std::move(dr));
        }
        devices->Release();
    }
    models_.push_back(std::move(r));
}

// Follows the same steps as SetUpAudio: drop the old manager and records, create, pass the
// settings, register, then record each class.
HRESULT KwAudioSystem::SetUpMidi() {
    if (midi_) midi_->Release();
    midi_ = nullptr;
    ReleaseMidi();
    HRESULT hr = KwMIDIDriverManager_Create(nullptr, IID_IKWMIDIDriverManager, reinterpret_cast<void**>(&midi_), 0);
    if (FAILED(hr)) return hr;
    midi_->SetSettings(settings_);
    hr = midi_->RegisterDrivers(MidiRegistrationFlags(flags_));
    if (FAILED(hr)) {
        midi_->Release();
        midi_ = nullptr;
        return hr;
    }
    IEnumKWMIDIDriverClass* classes = nullptr;
    if (SUCCEEDED(midi_->EnumDriverClasses(&classes)) && classes) {
        IKWMIDIDriverClass* c = nullptr;
        while (classes->Next(1, &c, nullptr) == S_OK) AddMidi(c);
        classes->Release();
    }
    // A machine without MIDI drivers is a normal case, so this is S_FALSE and Init carries on.
    return midiRecords_.empty() ? S_FALSE : S_OK;
}

void KwAudioSystem::AddMidi(IKWMIDIDriverClass* c) {
    AudioSysMidiRecord r;
    // Takes over the reference from Next; ReleaseMidi returns it.
    r.driverClass = c;
    r.model = c->GetModel();
    char name[260] = {};
    c->GetName(name, sizeof name);
    r.name = name;
    IEnumMIDIOut* outs = nullptr;
    if (SUCCEEDED(c->EnumOut(&outs)) && outs) {
        r.outputs = CountItems<IEnumMIDIOut, IKWMIDIOutPort*>(outs);
        outs->Release();
    }
    IEnumMIDIIn* ins = nullptr;
    if (SUCCEEDED(c->EnumIn(&ins)) && ins) {
        r.inputs = CountItems<IEnumMIDIIn, IKWMIDIInPort*>(ins);
        ins->Release();
    }
    // One flag per port, all inactive at first. With two outputs and one input the outputs sit at
    // 0 and 1 and the input at 2. Sizing must follow both counts, because the flag calls index by
    // them.
    r.active.assign(size_t(r.outputs + r.inputs), 0);
    midiRecords_.push_back(std::move(r));
}

HRESULT KwAudioSystem::SetUpDirectMusic() {
    // Unlike the managers, the DirectMusic object survives a repeated Init.
    if (music_) return S_OK;
    // COM must already be initialised on the calling thread, or this fails and Init returns that
    // failure.
    HRESULT hr = CoCreateInstance(CLSID_DirectMusic, nullptr, CLSCTX_INPROC, IID_IDirectMusic8,
                                  reinterpret_cast<void**>(&music_));
    // A success code without an object is turned into E_FAIL, so that Init does not report success
    // with music_ null.
    if (FAILED(hr) || !music_) return FAILED(hr) ? hr : E_FAIL;
    // With null for the DirectSound object, DirectMusic uses one of its own.
    hr = music_->SetDirectSound(nullptr, nullptr);
    if (FAILED(hr)) {
        // Dropped so that a later Init tries again instead of stopping at the test for an existing
        // object.
        music_->Release();
        music_ = nullptr;
    }
    return hr;
}

// --- ports by index and name ---------------------------------------------------------------

HRESULT KwAudioSystem::GetPortName(LONG index, BOOL isInput, char* buffer, DWORD size) {
    // A negative index has to be refused here, because the lookup casts it to unsigned for Skip,
    // where it would become a huge count.
    if (!audio_ || index < 0) return S_FALSE;
    HRESULT hr = S_FALSE;
    if (isInput) {
        IEnumKWAudioInPort* e = nullptr;
        if (FAILED(audio_->EnumInPorts(&e)) || !e) return S_FALSE;
        // The index counts through the manager's whole port enumeration, from 0. Past the end the
        // answer is S_FALSE and the buffer is left as it was.
        hr = AudioSys_PortNameAt<IKWAudioInPort>(e, index, buffer, size);
        e->Release();
    } else {
        IEnumKWAudioOutPort* e = nullptr;
        if (FAILED(audio_->EnumOutPorts(&e)) || !e) return S_FALSE;
        hr = AudioSys_PortNameAt<IKWAudioOutPort>(e, index, buffer, size);
        e->Release();
    }
    return hr;
}

HRESULT KwAudioSystem::FindPortIndex(int* index, BOOL isInput, const char* name) {
    if (!index) return E_POINTER;
    *index = -1;
    // The same code AudioSys_PortIndexOf gives for an unknown name, so having no manager, no
    // enumeration or no such port all look alike to the caller, with the index at -1.
    const HRESULT missing = static_cast<HRESULT>(0x8004E00Au);
    if (!audio_) return missing;
    HRESULT hr = missing;
    if (isInput) {
        IEnumKWAudioInPort* e = nullptr;
        if (FAILED(audio_->EnumInPorts(&e)) || !e) return missing;
        // When several ports share a name the first one wins; a null name matches none.
        hr = AudioSys_PortIndexOf<IKWAudioInPort>(e, name, index);
        e->Release();
    } else {
        IEnumKWAudioOutPort* e = nullptr;
        if (FAILED(audio_->EnumOutPorts(&e)) || !e) return missing;
        hr = AudioSys_PortIndexOf<IKWAudioOutPort>(e, name, index);
        e->Release();
    }
    return hr;
}

// Searches through the root's own enumeration, so a disabled record or device cannot be found. An
// object is built for each candidate, and those that do not fit are released again.
HRESULT KwAudioSystem::GetDriverModel(AUDIODRVMODEL model, const char* name, IMixerDriverModel** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    IEnumDriverModel* e = nullptr;
    if (FAILED(EnumDriverModels(&e)) || !e) return S_FALSE;
    IMixerDriverModel* m = nullptr;
    while (e->Next(1, &m, nullptr) == S_OK) {
        AUDIODRVMODEL found = -1;
        m->GetModel(&found);
        if (found == model) {
            // Several devices can share a model number, so apart from the two models excepted
            // below, the exact name decides between them.
            char found_name[260] = {};
            m->GetName(found_name, sizeof found_name);
            // The sound mapper and the classic class are found by their model alone.
            if (model == AUDIODRV_SOUNDMAPPER || model == AUDIODRV_CLASSIC ||
                (name && std::strcmp(found_name, name) == 0)) {
                *out = m;
                // The object's reference passes to the caller, so only the enumeration is
                // released.
                e->Release();
                return S_OK;
            }
        }
        // Also reached when the model fits but the name does not.
        m->Release();
    }
    e->Release();
    return S_FALSE;
}

// --- MIDI records ------------------------------------------------------------------------------

HRESULT KwAudioSystem::GetActiveMIDIPorts(EMIDIDRVMODEL model, BOOL isInput, DWORD* flags, DWORD* count) {
    if (count) *count = 0;
    const AudioSysMidiRecord* r = FindMidi(model);
    if (!r) return S_FALSE;
    const int ports = isInput ? r->inputs : r->outputs;
    if (ports <= 0) return S_FALSE;
    // The count reported is the capped number, not the number of ports. The incoming value of
    // count is not read as a capacity, so flags needs room for n entries;
    // KWAUDIOSYS_MAX_MIDI_PORTS entries are enough in any case.
    const DWORD n = std::min(DWORD(ports), KWAUDIOSYS_MAX_MIDI_PORTS);
    if (count) *count = n;
    // Input flags begin after the outputs: with two outputs and three inputs they are entries 2 to
    // 4. Null flags ask for the count alone.
    if (flags) std::copy_n(r->active.begin() + (isInput ? r->outputs : 0), n, flags);
    return S_OK;
}

HRESULT KwAudioSystem::SetActiveMIDIPorts(EMIDIDRVMODEL model, BOOL isInput, const DWORD* flags, DWORD count) {
    AudioSysMidiRecord* r = FindMidi(model);
    if (!r || !flags) return S_FALSE;
    const int n = isInput ? r->inputs : r->outputs;
    if (n <= 0) return S_FALSE;
    // Extra flags from the caller are ignored, which keeps a long output list from running into
    // the input flags. A short list changes just the first ports: with three ports and a count of
    // 2, the third keeps its flag.
    std::copy_n(flags, std::min<DWORD>(count, DWORD(n)), r->active.begin() + (isInput ? r->outputs : 0));
    return S_OK;
}

HRESULT KwAudioSystem::GetMIDIPortName(EMIDIDRVMODEL model, LONG index, BOOL isInput, char* buffer, DWORD size) {
    const AudioSysMidiRecord* r = FindMidi(model);
    if (!r || (isInput ? r->inputs : r->outputs) <= 0 || index < 0) return S_FALSE;
    HRESULT hr = S_FALSE;
    if (isInput) {
        IEnumMIDIIn* e = nullptr;
        if (FAILED(r->driverClass->EnumIn(&e)) || !e) return S_FALSE;
        // Puts the enumeration at the first port, where index 0 is counted from.
        e->Reset();
        hr = AudioSys_PortNameAt<IKWMIDIInPort>(e, index, buffer, size);
        e->Release();
    } else {
        IEnumMIDIOut* e = nullptr;
        if (FAILED(r->driverClass->EnumOut(&e)) || !e) return S_FALSE;
        e->Reset();
        hr = AudioSys_PortNameAt<IKWMIDIOutPort>(e, index, buffer, size);
        e->Release();
    }
    return hr;
}

HRESULT KwAudioSystem::FindMIDIPortIndex(EMIDIDRVMODEL model, int* index, BOOL isInput, const char* name) {
    if (!index) return E_POINTER;
    *index = -1;
    const AudioSysMidiRecord* r = FindMidi(model);
    if (!r) return S_FALSE;
    HRESULT hr = S_FALSE;
    if (isInput) {
        IEnumMIDIIn* e = nullptr;
        if (FAILED(r->driverClass->EnumIn(&e)) || !e) return S_FALSE;
        hr = AudioSys_PortIndexOf<IKWMIDIInPort>(e, name, index);
        e->Release();
    } else {
        IEnumMIDIOut* e = nullptr;
        if (FAILED(r->driverClass->EnumOut(&e)) || !e) return S_FALSE;
        hr = AudioSys_PortIndexOf<IKWMIDIOutPort>(e, name, index);
        e->Release();
    }
    // An unknown name comes back from the search as a failure code; here it is turned into
    // S_FALSE, unlike in FindPortIndex. The index is -1 in that case.
    return hr == S_OK ? S_OK : S_FALSE;
}

}  // namespace

const std::vector<AudioSysMidiRecord>* AudioSys_MidiRecords(IKWAudioSystem* root) {
    // The cast gives null for a null root or for another implementation of the interface.
    // Otherwise the result is the root's own list, to be read while the root exists and not freed.
    auto* r = dynamic_cast<KwAudioSystem*>(root);
    return r ? &r->MidiRecords() : nullptr;
}

HRESULT AudioSys_Create(IUnknown*, REFIID iid, void** out, ULONG) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Checked before anything is allocated. The object handed out has no managers yet; they come
    // with Init.
    if (!(iid == IID_IUnknown) && !(iid == IID_IKWAudioSystem)) return E_NOINTERFACE;
    return KwComObject_HandOut(new (std::nothrow) KwAudioSystem, iid, out);
}
