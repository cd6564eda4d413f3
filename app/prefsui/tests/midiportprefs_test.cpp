// MIDI port settings: identifiers, enable states and thru links saved per port and read back,
// with more ports than the record has entries for.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/prefsui/midiportprefs.h"
#include "app/prefsui/tests/midifakeports.h"
#include "kernel/engine/drivers/midi/mididrv.h"
#include "kernel/foundation/comobject.h"
#include "platform/text.h"

namespace {

using namespace prefstest;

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
