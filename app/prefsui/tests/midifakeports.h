// Driver MIDI ports for the Preferences' tests: they keep an identifier and a thru source and
// answer their name; everything else is not used.
#pragma once

#include <string>
#include <vector>

#include "app/prefsui/midiportprefs.h"
#include "kernel/engine/drivers/midi/mididrv.h"
#include "kernel/foundation/comobject.h"
#include "platform/text.h"

namespace prefstest {

// Models MIDI ports as plain objects in memory, so a test can save settings from one set of ports
// and load them into another. Ports creates the numbered outputs and inputs and holds one
// reference on each until it is destroyed, while List passes their pointers on. Code that takes
// the list works through the interface methods, and tests read and set the same id and thru fields
// directly. The macro takes a whole signature as one argument: commas inside its parentheses do
// not split it.
#define PREFSTEST_NOT_USED(sig) \
    HRESULT STDMETHODCALLTYPE sig override { return E_NOTIMPL; }

class OutPort final : public KwComObject<IKWMIDIOutPort> {
public:
    // Takes the owner's reference, which ~Ports gives back with its Release.
    explicit OutPort(std::string name) : name_(std::move(name)) { AddRef(); }
    // All zero until SetPortID or a test writes it, which lets a test tell whether loading gave
    // the port an identifier.
    GUID id{};
    IKWMIDIInPort* thru = nullptr;  // no reference: the test owns every port

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWMIDIOutPort);
    }
    HRESULT STDMETHODCALLTYPE GetPortID(GUID* out) override {
        *out = id;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPortID(const GUID* in) override {
        id = *in;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetName(char* buf, ULONG size) override {
        // The size counts the terminating null, so a longer name is cut: "Out 12" in a buffer of 5
        // becomes "Out ".
        lstrcpynA(buf, name_.c_str(), static_cast<int>(size));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetThruSource(IUnknown* in) override {
        // Cleared first, so a null source removes the link.
        thru = nullptr;
        if (in) in->QueryInterface(IID_IKWMIDIInPort, reinterpret_cast<void**>(&thru));
        // A successful QueryInterface adds a reference. It is given back at once because the link
        // is kept uncounted.
        if (thru) thru->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetThruSource(IKWMIDIInPort** out) override {
        *out = thru;
        // The caller gets its own reference and must release it. Without a link it gets a null
        // pointer and S_FALSE, which still passes a SUCCEEDED check.
        if (thru) thru->AddRef();
        return thru ? S_OK : S_FALSE;
    }
    PREFSTEST_NOT_USED(QueryPortInterface(REFIID, void**))
    LONG STDMETHODCALLTYPE GetDeviceID() override { return 0; }
    PREFSTEST_NOT_USED(GetModel(EMIDIDRVMODEL*))
    PREFSTEST_NOT_USED(Open(LONG, KWNANOTIME, MidiOutCallback, void*, ULONG))
    PREFSTEST_NOT_USED(Close())
    PREFSTEST_NOT_USED(Start(KWNANOTIME))
    PREFSTEST_NOT_USED(Stop())
    PREFSTEST_NOT_USED(Preroll(KWNANOTIME))
    PREFSTEST_NOT_USED(StartImmediate())
    PREFSTEST_NOT_USED(StopImmediate())
    PREFSTEST_NOT_USED(SendLongMsg(const void*, ULONG))
    PREFSTEST_NOT_USED(SendShortMsg(ULONG, ULONG))
    PREFSTEST_NOT_USED(SendShortMsgDelayed(ULONG, KWNANOTIME))
    PREFSTEST_NOT_USED(GetPosition(KWNANOTIME*))
    PREFSTEST_NOT_USED(GetPositionTicks(ULONG*))
    PREFSTEST_NOT_USED(Reserved22())
    PREFSTEST_NOT_USED(GetOutPort2(IKWMIDIOutPort2**))
    PREFSTEST_NOT_USED(SetOutPort2Object(IUnknown*))
    PREFSTEST_NOT_USED(IsEnabled())
    PREFSTEST_NOT_USED(SetEnabled(BOOL))
    PREFSTEST_NOT_USED(IsArmed())
    PREFSTEST_NOT_USED(SetArmed(BOOL))
    PREFSTEST_NOT_USED(IsThruDetached())
    PREFSTEST_NOT_USED(SetThruDetached(BOOL))
    PREFSTEST_NOT_USED(Reserved33())

private:
    std::string name_;
};

// Knows nothing of thru links: they are kept on the output side, so one input can feed several
// outputs.
class InPort final : public KwComObject<IKWMIDIInPort> {
public:
    explicit InPort(std::string name) : name_(std::move(name)) { AddRef(); }
    GUID id{};
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWMIDIInPort);
    }
    HRESULT STDMETHODCALLTYPE GetPortID(GUID* out) override {
        *out = id;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPortID(const GUID* in) override {
        id = *in;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetName(char* buf, ULONG size) override {
        lstrcpynA(buf, name_.c_str(), static_cast<int>(size));
        return S_OK;
    }
    PREFSTEST_NOT_USED(AddSink(IKWMIDIInPortSink*, ULONG, ULONG*))
    PREFSTEST_NOT_USED(RemoveSink(ULONG))
    PREFSTEST_NOT_USED(SetProperty(ULONG, const void*))
    PREFSTEST_NOT_USED(GetProperty(ULONG, void*))
    PREFSTEST_NOT_USED(GetModel(EMIDIDRVMODEL*))
    PREFSTEST_NOT_USED(Open(void**, ULONG*, ULONG*, MidiInCallback, void*))
    PREFSTEST_NOT_USED(Close(void**))
    PREFSTEST_NOT_USED(Start())
    PREFSTEST_NOT_USED(Reset())
    PREFSTEST_NOT_USED(Stop())
    PREFSTEST_NOT_USED(QueueBuffer(void*, ULONG))
    PREFSTEST_NOT_USED(AddBuffer(void*, ULONG))
    PREFSTEST_NOT_USED(AttachThruPort(IKWMIDIOutPort*))
    PREFSTEST_NOT_USED(DetachThruPort(IKWMIDIOutPort*))

private:
    std::string name_;
};

// A set of driver ports as one run of the program sees them (fresh objects, no ids, no thru).
struct Ports {
    std::vector<OutPort*> outs;
    std::vector<InPort*> ins;
    Ports(int outCount, int inCount) {
        for (int i = 0; i < outCount; ++i) outs.push_back(new OutPort("Out " + std::to_string(i)));
        // The name holds a single backslash, as in In\130. The settings test stores that port
        // under the key In/130, because a backslash separates the levels of a key path.
        for (int i = 0; i < inCount; ++i) ins.push_back(new InPort("In\\" + std::to_string(i)));
    }
    ~Ports() {
        for (auto* p : outs) p->Release();
        for (auto* p : ins) p->Release();
    }
    // Lists the ports in index order without adding references, so this object must outlive the
    // list. A caller whose receiver releases the ports must AddRef each one first, as the Audio
    // page test does.
    PrefsMidiPortList List() const {
        PrefsMidiPortList list;
        for (auto* p : outs) list.outs.push_back(p);
        for (auto* p : ins) list.ins.push_back(p);
        return list;
    }
};

}  // namespace prefstest
