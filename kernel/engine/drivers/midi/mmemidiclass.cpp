// The two built-in MIDI driver classes over the platform's MIDI devices (the mapper class with
// one port each way on device -1, the device class with one port per device), their port
// enumerators, and the MIDI API error mapping both port kinds use. Filled once at registration.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "kernel/engine/drivers/midi/midienum.h"
#include "kernel/engine/drivers/midi/midiinternal.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kwstring.h"

// Translates MIDI API results and gathers the devices whose capabilities can be read into two
// driver classes. One class type serves both: the mapper flag given at construction decides its
// name, its model and the device numbers it tries. CreateClass runs Fill once before handing the
// object out, and a class that found no port is dropped there. The port vectors own one reference
// per port until the class is destroyed, and the enumerators are created over those vectors.
HRESULT MidiMme_MmResultToHResult(UINT result) {
    switch (result) {
    case MMSYSERR_NOERROR:
        return S_OK;
    case MMSYSERR_ERROR:
    case MMSYSERR_ALLOCATED:
        return KWMIDI_E_ALLOCATED;
    case MMSYSERR_BADDEVICEID:
        return KWMIDI_E_BADDEVICE;
    case MMSYSERR_NODRIVER:
        return KWMIDI_E_NODEVICE;
    case MMSYSERR_NOMEM:
        return E_OUTOFMEMORY;
    default:
        // The MIDI-specific results from 64 up end here too: MIDIERR_STILLPLAYING, for one,
        // becomes E_UNEXPECTED.
        return E_UNEXPECTED;
    }
}

// Each text takes the direction first and the device name second. Result 4 on an input named X,
// for example, matches no earlier test and gives "The input device X is in use by another
// application."
void MidiMme_AddDeviceErrorDetails(UINT result, HRESULT hr, BOOL isInput, const char* deviceName) {
    if (result == MMSYSERR_NOERROR) return;
    const char* text;
    if (result == 2) text = "The %s device %s is bad.";
    else if (result == 6) text = "The %s device driver for %s does not exist.";
    else if (result == 7) text = "The %s device %s could not allocate memory.";
    else if (result == 3 || result == 5 || (result >= 8 && result <= 20) || (result >= 66 && result <= 71))
        text = "The %s device %s could not be opened.";
    else if (result == 64) text = "The %s device %s is not ready.";
    else if (result == 65) text = "The %s device %s is already playing.";
    else text = "The %s device %s is in use by another application.";
    KwErrorHandler_DetailsAddString(hr, text, isInput ? "input" : "output", deviceName ? deviceName : "");
}

namespace {

class MmeMidiDriverClass final : public KwComObject<IKWMIDIDriverClass> {
public:
    explicit MmeMidiDriverClass(bool mapper) : mapper_(mapper) {
        // The longer of the two names has 25 characters, well within the 260 bytes of name_.
        std::strcpy(name_, mapper ? "Windows MIDI Mapper Class" : "MME MIDI Driver Class");
    }

    // 0 when the class offers at least one port, 1 when it offers none.
    HRESULT Fill() {
        const UINT outs = midiOutGetNumDevs();
        if (outs) {
            // The mapper's loop runs once, for -1; with three devices the other class tries 0, 1
            // and 2. A device that yields no port is skipped, so a position in outs_ need not
            // equal the device number.
            for (LONG d = mapper_ ? -1 : 0; mapper_ ? d == -1 : d < LONG(outs); ++d)
                if (IKWMIDIOutPort* p = MmeMidiOutPort_Create(d)) outs_.push_back(p);
        }
        // The platform has no input mapper: its capabilities cannot be read, so it is skipped.
        const UINT ins = midiInGetNumDevs();
        if (ins) {
            for (LONG d = mapper_ ? -1 : 0; mapper_ ? d == -1 : d < LONG(ins); ++d)
                if (IKWMIDIInPort* p = MmeMidiInPort_Create(d)) ins_.push_back(p);
        }
        return outs_.empty() && ins_.empty() ? S_FALSE : S_OK;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWMIDIDriverClass);
    }
    HRESULT STDMETHODCALLTYPE Init(HKWMETRIC settings) override {
        settings_ = settings;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryDriverInterface(REFIID, void** out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE GetName(char* buf, ULONG size) override {
        if (!buf || !size) return E_POINTER;
        // The cap keeps the cast to int from turning a huge size negative.
        KwStrCopyN(buf, name_, int(std::min<ULONG>(size, 0x7FFFFFFF)));
        return S_OK;
    }
    EMIDIDRVMODEL STDMETHODCALLTYPE GetModel() override { return mapper_ ? MIDIDRV_MAPPER : MIDIDRV_MME; }
    HRESULT STDMETHODCALLTYPE CreateSettingsObject(REFIID, void** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDefaultObject(IUnknown** out) override {
        if (out) *out = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE EnumIn(IEnumMIDIIn** out) override {
        return KwMidiEnum_Create<IKWMIDIInPort*>(&ins_, IID_IEnumMIDIIn, KwMidiEnumSkip::Advance, out);
    }
    HRESULT STDMETHODCALLTYPE EnumOut(IEnumMIDIOut** out) override {
        if (out) *out = nullptr;
        return KwMidiEnum_Create<IKWMIDIOutPort*>(&outs_, IID_IEnumMIDIOut, KwMidiEnumSkip::Advance, out);
    }

private:
    ~MmeMidiDriverClass() override {
        for (auto* p : outs_) p->Release();
        for (auto* p : ins_) p->Release();
    }

    bool mapper_;
    HKWMETRIC settings_ = nullptr;
    char name_[260]{};
    std::vector<IKWMIDIOutPort*> outs_;
    std::vector<IKWMIDIInPort*> ins_;
};

// Passes Fill's S_FALSE on with *out null, so callers must test for S_OK and not merely for
// success.
HRESULT CreateClass(bool mapper, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* c = new (std::nothrow) MmeMidiDriverClass(mapper);
    if (!c) return E_OUTOFMEMORY;
    // This reference keeps the object alive through Fill and QueryInterface. Releasing it below
    // leaves the caller's reference as the only one, or destroys the object if none was handed
    // out.
    c->AddRef();
    HRESULT hr = c->Fill();
    if (hr == S_OK) hr = c->QueryInterface(iid, out);
    c->Release();
    return hr;
}

}  // namespace

HRESULT MidiMme_CreateMapperClass(REFIID iid, void** out) {
    return CreateClass(true, iid, out);
}

HRESULT MidiMme_CreateDeviceClass(REFIID iid, void** out) {
    return CreateClass(false, iid, out);
}
