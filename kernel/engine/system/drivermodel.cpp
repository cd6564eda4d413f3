// The driver model object: the application's handle on one choice of audio hardware (a whole
// driver class, or one device of a class that offers devices). It reads and writes the
// root's records, picks the MIDI driver that goes with the hardware and makes mixers.
#include <algorithm>
#include <cstring>
#include <new>

#include "kernel/engine/drivers/audio/wavedrv.h"
#include "kernel/engine/midimixer.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/system/audiosystem.h"
#include "kernel/foundation/comobject.h"

namespace {

// Each object works on one record, either model_ or device_, and the other pointer is null.
// Methods test device_ first and then use model_ unchecked, so an object with neither would crash.
// The records are shared with the root rather than copied, so a flag or preview port set here
// shows through every other object over the same record.
class KwDriverModel final : public KwComObject<IMixerDriverModel> {
public:
    KwDriverModel(IKWAudioSystem* root, AudioSysModelRecord* model, AudioSysDeviceRecord* device)
        : root_(root), model_(model), device_(device) {
        root_->AddRef();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IMixerDriverModel);
    }
    // Answers from its own record first and hands the rest to the root. A class object asked for
    // IID_IKWAudioDevice, or a device object asked for IID_IKWAudioDriverClass, has nothing of its
    // own to give, so the root decides the result.
    HRESULT STDMETHODCALLTYPE QueryAudioInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        IUnknown* found = nullptr;
        if (iid == IID_IKWAudioSystem) found = root_;
        else if (iid == IID_IKWAudioDriverClass && model_) found = model_->driverClass;
        else if (iid == IID_IKWAudioDevice && device_) found = device_->device;
        if (!found) return root_->QueryAudioInterface(iid, out);
        found->AddRef();
        *out = found;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetName(char* buffer, ULONG size) override {
        if (!buffer || !size) return E_POINTER;
        WaveDrv_CopyName(device_ ? device_->name : model_->name, buffer, size);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetEnabled(BOOL enabled) override {
        (device_ ? device_->enabled : model_->enabled) = enabled;
        return S_OK;
    }
    // The answer travels in the HRESULT itself: 1 for disabled, 0 for enabled. Both count as
    // success, so callers must compare the value instead of using SUCCEEDED. Only class objects
    // answer.
    HRESULT STDMETHODCALLTYPE IsDisabled() override {
        if (device_) return E_UNEXPECTED;
        return model_->enabled == 0 ? 1 : 0;
    }
    HRESULT STDMETHODCALLTYPE GetModel(AUDIODRVMODEL* out) override {
        if (!out) return E_POINTER;
        *out = device_ ? device_->model : model_->model;
        return S_OK;
    }
    // Inputs first, the reverse of the records' order.
    HRESULT STDMETHODCALLTYPE GetPortCounts(int* inputs, int* outputs) override {
        // Either pointer may be null when the caller wants just one count.
        if (inputs) *inputs = device_ ? device_->inputs : model_->inputs;
        if (outputs) *outputs = device_ ? device_->outputs : model_->outputs;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved10(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved11(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved12(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved13(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPreviewPort(LONG* out) override {
        if (!out) return E_POINTER;
        *out = LONG(device_ ? device_->previewPort : model_->previewPort);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPreviewPort(ULONG port) override {
        const int outputs = device_ ? device_->outputs : model_->outputs;
        // Clamps to the last output: with one output, port 7 is stored as 0. The comparison is
        // unsigned, so a negative number passed in also ends at the last port. Without the test
        // for outputs, 0 - 1 would wrap to the largest ULONG; with no outputs the port is stored
        // as given.
        if (outputs > 0) port = std::min<ULONG>(port, ULONG(outputs - 1));
        (device_ ? device_->previewPort : model_->previewPort) = port;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPortName(LONG index, BOOL isInput, char* buffer, ULONG size) override;
    HRESULT STDMETHODCALLTYPE FindPortIndex(LONG* index, BOOL isInput, const char* name) override;
    HRESULT STDMETHODCALLTYPE SelectMIDIDriver(EMIDIDRVMODEL model) override {
        const auto* records = AudioSys_MidiRecords(root_);
        if (!records || records->empty()) return S_FALSE;
        // Cleared before the search, so a model without a record leaves nothing selected. When the
        // root has no MIDI records at all, the earlier return keeps the previous selection.
        selected_ = nullptr;
        for (const AudioSysMidiRecord& r : *records) {
            if (r.model != model) continue;
            selected_ = &r;
            return S_OK;
        }
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetSelectedMIDIDriver(EMIDIDRVMODEL* model, char* buffer, ULONG size) override {
        return Describe(selected_, model, buffer, size);
    }
    HRESULT STDMETHODCALLTYPE GetMIDIDriver(LONG index, EMIDIDRVMODEL* model, char* buffer, ULONG size) override {
        const auto* records = AudioSys_MidiRecords(root_);
        // The sign is tested before the cast to size_t; an index out of range becomes a null
        // record, which Describe answers with S_FALSE.
        const AudioSysMidiRecord* r =
            records && index >= 0 && size_t(index) < records->size() ? &(*records)[size_t(index)] : nullptr;
        return Describe(r, model, buffer, size);
    }
    HRESULT STDMETHODCALLTYPE CreateMixer(IKWMixer** out, LONG kind, LONG a, LONG b) override;
    HRESULT STDMETHODCALLTYPE EnumInPorts(IEnumKWAudioInPort** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return device_ ? device_->device->EnumInPorts(out) : model_->driverClass->EnumInPorts(out);
    }
    HRESULT STDMETHODCALLTYPE EnumOutPorts(IEnumKWAudioOutPort** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return device_ ? device_->device->EnumOutPorts(out) : model_->driverClass->EnumOutPorts(out);
    }

private:
    ~KwDriverModel() override { root_->Release(); }

    void GiveMidiPorts(KwMixer* mixer);
    // Shared by both MIDI driver getters. The model is set to 6 before the record is checked, so a
    // caller that gets S_FALSE still reads a defined value, while its buffer stays untouched.
    static HRESULT Describe(const AudioSysMidiRecord* r, EMIDIDRVMODEL* model, char* buffer, ULONG size) {
        if (model) *model = EMIDIDRVMODEL(6);
        if (!r) return S_FALSE;
        if (model) *model = r->model;
        if (buffer && size) WaveDrv_CopyName(r->name, buffer, size);
        return S_OK;
    }

    // The only counted reference among these members; the destructor gives it back.
    IKWAudioSystem* root_;
    AudioSysModelRecord* model_;
    AudioSysDeviceRecord* device_;
    // Points into the root's vector of MIDI records, so it holds only while that vector keeps its
    // elements in place.
    const AudioSysMidiRecord* selected_ = nullptr;
};

// Walks a fresh enumeration to the given position. A negative index and a failed enumeration both
// give S_FALSE, so callers can't tell them apart here, unlike in FindPortIndex, which passes the
// failure on.
HRESULT KwDriverModel::GetPortName(LONG index, BOOL isInput, char* buffer, ULONG size) {
    if (index < 0) return S_FALSE;
    HRESULT hr = S_FALSE;
    if (isInput) {
        IEnumKWAudioInPort* e = nullptr;
        if (FAILED(EnumInPorts(&e)) || !e) return S_FALSE;
        hr = AudioSys_PortNameAt<IKWAudioInPort>(e, index, buffer, size);
        e->Release();
    } else {
        IEnumKWAudioOutPort* e = nullptr;
        if (FAILED(EnumOutPorts(&e)) || !e) return S_FALSE;
        hr = AudioSys_PortNameAt<IKWAudioOutPort>(e, index, buffer, size);
        e->Release();
    }
    return hr;
}

HRESULT KwDriverModel::FindPortIndex(LONG* index, BOOL isInput, const char* name) {
    // Set first so that each later failure leaves -1 behind.
    if (!index) return E_POINTER;
    *index = -1;
    HRESULT hr = S_OK;
    if (isInput) {
        IEnumKWAudioInPort* e = nullptr;
        // Success without an enumerator is turned into E_FAIL; otherwise the caller would see S_OK
        // beside an index of -1.
        if (FAILED(hr = EnumInPorts(&e)) || !e) return FAILED(hr) ? hr : E_FAIL;
        hr = AudioSys_PortIndexOf<IKWAudioInPort>(e, name, index);
        e->Release();
    } else {
        IEnumKWAudioOutPort* e = nullptr;
        if (FAILED(hr = EnumOutPorts(&e)) || !e) return FAILED(hr) ? hr : E_FAIL;
        hr = AudioSys_PortIndexOf<IKWAudioOutPort>(e, name, index);
        e->Release();
    }
    return hr;
}

// A mixer over the chosen device, or over the whole class.
HRESULT KwDriverModel::CreateMixer(IKWMixer** out, LONG kind, LONG a, LONG b) {
    if (!out) return E_POINTER;
    *out = nullptr;
    KwMixer* mixer = device_ ? KwMixer::ConstructForDevice(device_->device)
                             : KwMixer::ConstructForClass(model_->driverClass);
    if (!mixer) return E_OUTOFMEMORY;
    // This reference holds the mixer through setup. The Release at the end drops it, leaving the
    // caller with just the one from QueryInterface, or destroying the mixer if a step failed.
    mixer->AddRef();
    // The mixer asks its system for driver models when it moves to other hardware.
    mixer->SetAudioSystem(root_);
    HRESULT hr = mixer->Init(kind, a, DWORD(b));
    // The selection is read once, here, so SelectMIDIDriver must come before CreateMixer; a later
    // choice doesn't reach mixers already made.
    if (SUCCEEDED(hr) && selected_) GiveMidiPorts(mixer);
    if (SUCCEEDED(hr)) hr = mixer->QueryInterface(IID_IKWMixer, reinterpret_cast<void**>(out));
    mixer->Release();
    return hr;
}

// The selected MIDI driver's ports as the mixer's proxies and sources, enabled by the
// record's active flags; any other model's ports stay disabled. A failure here leaves the
// mixer without MIDI ports and is not reported.
void KwDriverModel::GiveMidiPorts(KwMixer* mixer) {
    IKWMIDIDriverManager* manager = nullptr;
    if (FAILED(root_->QueryAudioInterface(IID_IKWMIDIDriverManager, reinterpret_cast<void**>(&manager))) || !manager)
        return;
    KwMixerMidi& midi = mixer->Midi();
    midi.SetDriverManager(manager);
    manager->Release();
    // DirectMusic is optional: without it the proxies are still attempted.
    IDirectMusic* music = nullptr;
    if (SUCCEEDED(root_->QueryAudioInterface(IID_IDirectMusic8, reinterpret_cast<void**>(&music))) && music) {
        midi.SetDirectMusic(music);
        music->Release();
    }
    if (midi.CreateSynthPortProxies() != S_OK) return;
    const AudioSysMidiRecord& r = *selected_;
    // Counts only ports of the selected model, so proxies of other models in between don't shift
    // the flags. With models X, M, X, M and M selected, the two M proxies read active[0] and
    // active[1].
    int i = 0;
    for (KwMidiPortProxy* p : midi.Proxies()) {
        EMIDIDRVMODEL model = EMIDIDRVMODEL(-1);
        const bool ours = SUCCEEDED(p->GetModel(&model)) && model == r.model && i < r.outputs;
        // ours must be tested first, since it is what keeps i within the output flags.
        p->SetEnabled(ours && r.active[size_t(i)] ? TRUE : FALSE);
        if (ours) ++i;
    }
    i = 0;
    for (KwMidiSource* s : midi.Sources()) {
        DWORD value = 0;
        s->GetPortValue(&value);
        // Input flags follow the output flags in one array. With 2 outputs and 3 inputs, the
        // inputs use active[2] to active[4], and the bound on i stops the index from running past
        // them.
        const bool ours = LONG(value) == LONG(r.model) && i < r.inputs;
        s->SetEnabled(ours && r.active[size_t(r.outputs + i)] ? 1 : 0);
        if (ours) ++i;
    }
}

}  // namespace

// The caller owns the one reference added here and gets null when memory runs out.
IMixerDriverModel* DrvModel_ConstructForModel(IKWAudioSystem* root, AudioSysModelRecord* record) {
    auto* m = new (std::nothrow) KwDriverModel(root, record, nullptr);
    if (m) m->AddRef();
    return m;
}

// The null model record sends every method down its device_ branch. Reference and null result are
// as for a class object.
IMixerDriverModel* DrvModel_ConstructForDevice(IKWAudioSystem* root, AudioSysDeviceRecord* record) {
    auto* m = new (std::nothrow) KwDriverModel(root, nullptr, record);
    if (m) m->AddRef();
    return m;
}
