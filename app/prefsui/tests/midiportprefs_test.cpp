// MIDI port settings: identifiers, enable states and thru links saved per port and read back,
// with more ports than the record has entries for.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/prefsui/midiportprefs.h"
#include "kernel/engine/drivers/midi/mididrv.h"
#include "kernel/foundation/comobject.h"
#include "platform/text.h"

namespace {

#define NOT_USED(sig) \
    HRESULT STDMETHODCALLTYPE sig override { return E_NOTIMPL; }

class OutPort final : public KwComObject<IKWMIDIOutPort> {
public:
    explicit OutPort(std::string name) : name_(std::move(name)) { AddRef(); }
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
        lstrcpynA(buf, name_.c_str(), static_cast<int>(size));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetThruSource(IUnknown* in) override {
        thru = nullptr;
        if (in) in->QueryInterface(IID_IKWMIDIInPort, reinterpret_cast<void**>(&thru));
        if (thru) thru->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetThruSource(IKWMIDIInPort** out) override {
        *out = thru;
        if (thru) thru->AddRef();
        return thru ? S_OK : S_FALSE;
    }
    NOT_USED(QueryPortInterface(REFIID, void**))
    LONG STDMETHODCALLTYPE GetDeviceID() override { return 0; }
    NOT_USED(GetModel(EMIDIDRVMODEL*))
    NOT_USED(Open(LONG, KWNANOTIME, MidiOutCallback, void*, ULONG))
    NOT_USED(Close())
    NOT_USED(Start(KWNANOTIME))
    NOT_USED(Stop())
    NOT_USED(Preroll(KWNANOTIME))
    NOT_USED(StartImmediate())
    NOT_USED(StopImmediate())
    NOT_USED(SendLongMsg(const void*, ULONG))
    NOT_USED(SendShortMsg(ULONG, ULONG))
    NOT_USED(SendShortMsgDelayed(ULONG, KWNANOTIME))
    NOT_USED(GetPosition(KWNANOTIME*))
    NOT_USED(GetPositionTicks(ULONG*))
    NOT_USED(Reserved22())
    NOT_USED(GetOutPort2(IKWMIDIOutPort2**))
    NOT_USED(SetOutPort2Object(IUnknown*))
    NOT_USED(IsEnabled())
    NOT_USED(SetEnabled(BOOL))
    NOT_USED(IsArmed())
    NOT_USED(SetArmed(BOOL))
    NOT_USED(IsThruDetached())
    NOT_USED(SetThruDetached(BOOL))
    NOT_USED(Reserved33())

private:
    std::string name_;
};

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
    NOT_USED(AddSink(IKWMIDIInPortSink*, ULONG, ULONG*))
    NOT_USED(RemoveSink(ULONG))
    NOT_USED(SetProperty(ULONG, const void*))
    NOT_USED(GetProperty(ULONG, void*))
    NOT_USED(GetModel(EMIDIDRVMODEL*))
    NOT_USED(Open(void**, ULONG*, ULONG*, MidiInCallback, void*))
    NOT_USED(Close(void**))
    NOT_USED(Start())
    NOT_USED(Reset())
    NOT_USED(Stop())
    NOT_USED(QueueBuffer(void*, ULONG))
    NOT_USED(AddBuffer(void*, ULONG))
    NOT_USED(AttachThruPort(IKWMIDIOutPort*))
    NOT_USED(DetachThruPort(IKWMIDIOutPort*))

private:
    std::string name_;
};

// A set of driver ports as one run of the program sees them (fresh objects, no ids, no thru).
struct Ports {
    std::vector<OutPort*> outs;
    std::vector<InPort*> ins;
    Ports(int outCount, int inCount) {
        for (int i = 0; i < outCount; ++i) outs.push_back(new OutPort("Out " + std::to_string(i)));
        for (int i = 0; i < inCount; ++i) ins.push_back(new InPort("In\\" + std::to_string(i)));
    }
    ~Ports() {
        for (auto* p : outs) p->Release();
        for (auto* p : ins) p->Release();
    }
    PrefsMidiPortList List() const {
        PrefsMidiPortList list;
        for (auto* p : outs) list.outs.push_back(p);
        for (auto* p : ins) list.ins.push_back(p);
        return list;
    }
};

bool Same(const GUID& a, const GUID& b) {
    return !std::memcmp(&a, &b, sizeof a);
}
bool Zero(const GUID& g) {
    return Same(g, GUID{});
}

struct MidiPortSettings : ::testing::Test {
    HKWMETRIC store = nullptr;
    void SetUp() override {
        KwMetric_DeleteKey("TREL", 0x04000000, "MIDI");  // each test starts with no port stored
        ASSERT_EQ(KwMetric_Open(&store, "TREL", 0x04000000, nullptr), S_OK);
    }
    void TearDown() override { KwMetric_Close(store); }
};

TEST_F(MidiPortSettings, IdentifiersStatesAndThruLinksComeBackInTheNextRun) {
    GUID firstOut{}, firstIn{};
    {
        Ports run(3, 2);
        AppPrefs prefs{};
        ASSERT_EQ(Prefs_LoadMidiPortList(store, run.List(), &prefs), S_OK);  // nothing stored yet
        for (auto* p : run.outs) EXPECT_FALSE(Zero(p->id));                 // a fresh identifier each
        for (auto* p : run.ins) EXPECT_FALSE(Zero(p->id));
        firstOut = run.outs[0]->id;
        firstIn = run.ins[1]->id;
        prefs.midiOutputEnabled[0] = prefs.midiOutputEnabled[2] = 1;
        prefs.midiInputEnabled[1] = 1;
        run.outs[0]->thru = run.ins[1];  // one input feeds two outputs
        run.outs[2]->thru = run.ins[1];
        ASSERT_EQ(Prefs_SaveMidiPortList(store, run.List(), &prefs), S_OK);
    }
    Ports next(3, 2);
    AppPrefs prefs{};
    ASSERT_EQ(Prefs_LoadMidiPortList(store, next.List(), &prefs), S_OK);
    EXPECT_TRUE(Same(next.outs[0]->id, firstOut));
    EXPECT_TRUE(Same(next.ins[1]->id, firstIn));
    EXPECT_EQ(prefs.midiOutputEnabled[0], 1);
    EXPECT_EQ(prefs.midiOutputEnabled[1], 0);
    EXPECT_EQ(prefs.midiOutputEnabled[2], 1);
    EXPECT_EQ(prefs.midiInputEnabled[1], 1);
    EXPECT_EQ(next.outs[0]->thru, next.ins[1]);
    EXPECT_EQ(next.outs[1]->thru, nullptr);
    EXPECT_EQ(next.outs[2]->thru, next.ins[1]);
}

TEST_F(MidiPortSettings, InputsKeepTheirIdentifiersWithoutAnyOutput) {
    GUID first{};
    {
        Ports run(0, 1);
        AppPrefs prefs{};
        Prefs_LoadMidiPortList(store, run.List(), &prefs);
        first = run.ins[0]->id;
        ASSERT_EQ(Prefs_SaveMidiPortList(store, run.List(), &prefs), S_OK);
    }
    Ports next(0, 1);
    AppPrefs prefs{};
    Prefs_LoadMidiPortList(store, next.List(), &prefs);
    EXPECT_FALSE(Zero(first));
    EXPECT_TRUE(Same(next.ins[0]->id, first));
}

// More ports than the record's 128 entries: states stored for ports past them (a file from a
// larger set-up) are never written past the tables, and those ports still keep their
// identifiers and thru links.
TEST_F(MidiPortSettings, PortsBeyondTheRecordsEntriesNeverIndexPastThem) {
    constexpr int kPorts = 131;
    // Stored by a set-up with more ports: the last output takes thru from the last input.
    const GUID inId = {0x1234, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, outId = {0x5678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    struct Stored {
        const char* key;
        const GUID* id;
        const GUID* thru;
    };
    for (const Stored& st : {Stored{"MIDI\\Outputs\\Out 130", &outId, &inId}, Stored{"MIDI\\Inputs\\In/130", &inId, nullptr}}) {
        HKWMETRIC k = nullptr;
        ASSERT_EQ(KwMetric_OpenSubKey(&k, store, st.key), S_OK);
        KwSetMetric(k, 10, 1);
        KwSetMetricBinary(k, 11, st.id, sizeof(GUID));
        if (st.thru) KwSetMetricBinary(k, 12, st.thru, sizeof(GUID));
        KwMetric_Close(k);
    }
    Ports next(kPorts, kPorts);
    AppPrefs prefs{}, before{};
    std::memset(&prefs, 0x5A, sizeof prefs);
    std::memset(prefs.midiOutputEnabled, 0, sizeof prefs.midiOutputEnabled);
    std::memset(prefs.midiInputEnabled, 0, sizeof prefs.midiInputEnabled);
    std::memcpy(&before, &prefs, sizeof prefs);
    ASSERT_EQ(Prefs_LoadMidiPortList(store, next.List(), &prefs), S_OK);
    const auto* a = reinterpret_cast<const unsigned char*>(&prefs);
    const auto* b = reinterpret_cast<const unsigned char*>(&before);
    size_t firstDiff = sizeof prefs;
    for (size_t i = 0; i < sizeof prefs && firstDiff == sizeof prefs; ++i)
        if (a[i] != b[i]) firstDiff = i;
    EXPECT_EQ(firstDiff, sizeof prefs) << "a state landed outside its port's entry, at byte " << firstDiff
                                       << " (outputs at " << offsetof(AppPrefs, midiOutputEnabled) << ")";
    EXPECT_EQ(next.outs[kPorts - 1]->thru, next.ins[kPorts - 1]);
    EXPECT_TRUE(Same(next.outs[kPorts - 1]->id, outId));
}

}  // namespace
