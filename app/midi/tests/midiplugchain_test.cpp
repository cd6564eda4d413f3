// A MIDI track's plug-in chain with the transposing test plug-in registered as a MIDI
// plug-in: orders within a kind as plug-ins come and go, the chain streams (their exact
// empty form, a refused version, counts the stream cannot hold, the plug-ins' states carried
// along, only registered classes made when a chain is applied), the block pass through the
// chain while the UI thread adds and removes the plug-in, and a new track's default plug-ins.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/base/prefs.h"
#include "app/midi/midiengine.h"
#include "app/midi/midiplugchain.h"
#include "app/midi/tests/midihost.h"
#include "app/midi/tests/midistreams.h"
#include "kernel/plugins/tests/plugins/miditranspose.h"

namespace {

using miditest::Le32;
using miditest::Stream;

using miditest::Host;

// Plug-ins are made on a thread that has COM, as the program's UI thread has.
struct PlugInChain : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_TRUE(MidiTranspose_Register(MIDI_TRANSPOSE_PLUGIN));
    }
    void TearDown() override { CoUninitialize(); }
};

tKWOMPS_PLUGIN_INFO Transposer(const char* name, LONG order, LONG kind = KWMIDIPI_FX) {
    tKWOMPS_PLUGIN_INFO d{};
    d.clsid = kMidiTransposeClsid;
    d.type = kMidiTransposeType;
    d.kind = kind;
    d.order = order;
    std::snprintf(d.name, sizeof d.name, "%s", name);
    return d;
}

HRESULT Add(MidiTrackHost* h, const char* name, LONG order, LONG kind = KWMIDIPI_FX) {
    const tKWOMPS_PLUGIN_INFO d = Transposer(name, order, kind);
    return MidiTrackHost_AddPlugIn(h, &d);
}

LONG Find(MidiTrackHost* h, const char* name, LONG order) {
    const tKWOMPS_PLUGIN_INFO d = Transposer(name, order);
    return MidiTrackHost_FindPlugIn(h, &d);
}

// The order of each entry of the chain by its name (only orders within a kind mean anything).
using OrderList = std::map<std::string, LONG>;
OrderList Orders(MidiTrackHost* h) {
    OrderList out;
    MidiPlugInDesc* d = nullptr;
    for (LONG i = 0; MidiTrackHost_GetPlugIn(h, i, &d) == S_OK; ++i) out[d->info.name] = d->info.order;
    return out;
}

std::string NameAt(MidiTrackHost* h, LONG index) {
    MidiPlugInDesc* d = nullptr;
    return MidiTrackHost_GetPlugIn(h, index, &d) == S_OK ? d->info.name : "";
}

TEST_F(PlugInChain, OrdersWithinAKindAsPlugInsComeAndGo) {
    Host h;
    ASSERT_NE(MidiTrackHost_GetPlugInQueue(h.h), nullptr);
    ASSERT_EQ(Add(h.h, "A", -1), S_OK);
    ASSERT_EQ(Add(h.h, "B", -1), S_OK);
    ASSERT_EQ(Add(h.h, "V", -1, KWMIDIPI_VIEW), S_OK);
    EXPECT_EQ(Orders(h.h), (OrderList{{"A", 0}, {"B", 1}, {"V", 0}}));
    ASSERT_EQ(Add(h.h, "C", -1), S_OK);  // after the two FX
    ASSERT_EQ(Add(h.h, "D", 0), S_OK);   // before them all
    EXPECT_EQ(Orders(h.h), (OrderList{{"A", 1}, {"B", 2}, {"C", 3}, {"D", 0}, {"V", 0}}));
    EXPECT_EQ(NameAt(h.h, Find(h.h, "B", 9)), "B");  // the order plays no part
    EXPECT_EQ(Find(h.h, "Z", 0), -1);

    // Removing the first FX moves the others down; the view plug-in keeps its order.
    ASSERT_EQ(MidiTrackHost_RemovePlugIn(h.h, Find(h.h, "D", 0)), S_OK);
    EXPECT_EQ(Orders(h.h), (OrderList{{"A", 0}, {"B", 1}, {"C", 2}, {"V", 0}}));
    EXPECT_EQ(MidiTrackHost_RemovePlugIn(h.h, 4), S_FALSE);
    EXPECT_EQ(NameAt(h.h, 4), "");

    // A class the kernel cannot make is refused and moves nothing.
    tKWOMPS_PLUGIN_INFO missing = Transposer("M", 0);
    missing.clsid.Data1 ^= 1;
    EXPECT_TRUE(FAILED(MidiTrackHost_AddPlugIn(h.h, &missing)));
    EXPECT_EQ(Orders(h.h), (OrderList{{"A", 0}, {"B", 1}, {"C", 2}, {"V", 0}}));
    // The kernel's host still finds each plug-in by what it was given.
    for (LONG i = 3; i >= 0; --i) EXPECT_EQ(MidiTrackHost_RemovePlugIn(h.h, i), S_OK) << i;
    EXPECT_EQ(MidiTrackHost_GetPlugInCount(h.h), 0);
}

TEST_F(PlugInChain, ChainStreamsOfEachKind) {
    Host h;
    ASSERT_EQ(Add(h.h, "A", -1), S_OK);
    struct Case {
        LONG kind;
        HRESULT result;
        ULONG bytes;
        uint32_t records;
    };
    // Kind 0 holds the plug-ins marked saved (none here); 2 the FX type; 3 the view type.
    for (const Case& c : {Case{0, S_OK, 12, 0}, Case{2, S_OK, 12 + 1096 + 4, 1}, Case{3, S_OK, 12, 0},
                          Case{1, E_UNEXPECTED, 0, 0}, Case{4, E_UNEXPECTED, 0, 0}}) {
        SCOPED_TRACE(c.kind);
        Stream s;
        EXPECT_EQ(MidiTrackHost_SaveChain(h.h, s.s, c.kind), c.result);
        const std::vector<BYTE> b = s.Bytes();
        ASSERT_EQ(b.size(), c.bytes);
        if (!c.bytes) continue;
        EXPECT_EQ(Le32(b, 0), 0u);
        EXPECT_EQ(Le32(b, 4), c.bytes - 8);
        EXPECT_EQ(Le32(b, 8), c.records);
        if (c.records) {
            EXPECT_EQ(Le32(b, 12), 1096u);
            EXPECT_EQ(Le32(b, 12 + 1088), 4u);  // the plug-in's state follows
        }
    }
}

// A chain stream of the given words, then `tail` bytes.
void WriteWords(IStream* s, const std::vector<uint32_t>& words, const std::vector<BYTE>& tail = {}) {
    for (uint32_t w : words) s->Write(&w, 4, nullptr);
    if (!tail.empty()) s->Write(tail.data(), static_cast<ULONG>(tail.size()), nullptr);
    KwStream_SeekTo(s, 0);
}

std::vector<BYTE> Record(const CLSID& clsid, uint64_t stateBytes) {
    std::vector<BYTE> r(1096, 0);
    miditest::PutLe32(r, 0, 1096);
    std::memcpy(r.data() + 4, &clsid, 16);
    miditest::PutLe32(r, 20, kMidiTransposeType);
    std::memcpy(r.data() + 1088, &stateBytes, 8);
    return r;
}

TEST_F(PlugInChain, LoadingRefusesOtherVersionsAndCountsTheStreamCannotHold) {
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        std::vector<BYTE> tail;
        HRESULT result;
    };
    const std::vector<BYTE> one = Record(kMidiTransposeClsid, 0);
    const std::vector<BYTE> hugeState = Record(kMidiTransposeClsid, 0xFFFFFFFFFFull);
    const Case cases[] = {
        {"version 1", {1, 4, 0}, {}, KWERR_MIDICHAINVERSION},
        {"records past the bytes", {0, 4, 0x7FFFFFFF}, {}, KWERR_READFAILED},
        {"bytes past the stream", {0, 0x7FFFFFF0, 1}, one, KWERR_READFAILED},
        {"byte count below its own field", {0, 2, 0}, {}, KWERR_READFAILED},
        {"state past the chain", {0, 4 + 1096, 1}, hugeState, KWERR_READFAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Host h;
        Stream s;
        WriteWords(s.s, c.words, c.tail);
        EXPECT_EQ(MidiTrackHost_LoadChain(h.h, s.s, 2), c.result);
        EXPECT_EQ(KwStream_Tell(s.s), 0);
        EXPECT_EQ(h->plugins->pending.size(), 0u);
        EXPECT_EQ(MidiTrackHost_ApplyLoadedChain(h.h), S_OK);
        EXPECT_EQ(MidiTrackHost_GetPlugInCount(h.h), 0);
    }
    // An empty chain reads as nothing, at its end.
    Host h;
    Stream s;
    WriteWords(s.s, {0, 4, 0});
    EXPECT_EQ(MidiTrackHost_LoadChain(h.h, s.s, 0), S_OK);
    EXPECT_EQ(KwStream_Tell(s.s), 12);
}

// The shift the chain's plug-in at the index keeps as its state.
LONG Shift(MidiTrackHost* h, LONG index) {
    EXPECT_EQ(MidiTrackHost_CapturePlugInStates(h), S_OK);
    MidiPlugInDesc* d = nullptr;
    if (MidiTrackHost_GetPlugIn(h, index, &d) != S_OK || !d->state) return -999;
    KwStream_SeekTo(d->state, 0);
    LONG v = 0;
    d->state->Read(&v, 4, nullptr);
    return v;
}

TEST_F(PlugInChain, AChainCarriesThePlugInsStatesAndMakesOnlyRegisteredClasses) {
    Host from;
    ASSERT_EQ(Add(from.h, "A", -1), S_OK);
    EXPECT_EQ(Shift(from.h, 0), 12);
    // The plug-in's state changed (as a property page would change it), then restored.
    MidiPlugInDesc* d = nullptr;
    ASSERT_EQ(MidiTrackHost_GetPlugIn(from.h, 0, &d), S_OK);
    KwStream_SeekTo(d->state, 0);
    const LONG seven = 7;
    d->state->Write(&seven, 4, nullptr);
    ASSERT_EQ(MidiTrackHost_RestorePlugInStates(from.h), S_OK);
    EXPECT_EQ(Shift(from.h, 0), 7);

    Stream s;
    ASSERT_EQ(MidiTrackHost_SaveChain(from.h, s.s, 2), S_OK);

    // While the class is no registered MIDI plug-in (though COM could make it), a project
    // naming it makes nothing.
    const std::string entry = std::string("Software\\MIDI Plugins\\") + kMidiTransposeKey;
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, entry.c_str()), ERROR_SUCCESS);
    {
        Host to;
        s.Rewind();
        ASSERT_EQ(MidiTrackHost_LoadChain(to.h, s.s, 2), S_OK);
        ASSERT_EQ(to->plugins->pending.size(), 1u);
        EXPECT_EQ(MidiTrackHost_ApplyLoadedChain(to.h), KWOMPS_S_NOMORE);
        EXPECT_EQ(MidiTrackHost_GetPlugInCount(to.h), 0);
        EXPECT_EQ(to->plugins->pending.size(), 0u);
    }
    ASSERT_TRUE(MidiTranspose_Register(MIDI_TRANSPOSE_PLUGIN));
    Host to;
    s.Rewind();
    ASSERT_EQ(MidiTrackHost_LoadChain(to.h, s.s, 2), S_OK);
    EXPECT_EQ(s.Pos(), static_cast<LONGLONG>(s.Bytes().size()));
    EXPECT_EQ(MidiTrackHost_ApplyLoadedChain(to.h), S_OK);
    ASSERT_EQ(MidiTrackHost_GetPlugInCount(to.h), 1);
    EXPECT_EQ(Shift(to.h, 0), 7);  // the state travelled with the chain
}

KWMIDIEVENT NoteOn(BYTE key) {
    KWMIDIEVENT e{};
    e.message = 0x90u | DWORD(key) << 8 | 100u << 16;
    e.duration = 10;
    return e;
}

// One block's pass: a note on key 60 through the chain, its key as it comes out.
BYTE Pass(MidiTrackHost* h) {
    IKwOMPSEventQueue* q = MidiTrackHost_GetPlugInQueue(h);
    KWMIDIEVENT e = NoteOn(60);
    q->AddRawEvent(&e, 0, 0);
    tKWOMPS_PROCESS_REC rec{0, 100, 2, q, MPEVENT_NOTE, 0};
    MidiTrackHost_RunPlugIns(h, &rec);
    KWMIDIEVENT out{};
    q->GetRawEvent(0, &out, TRUE);
    return static_cast<BYTE>(out.message >> 8);
}

TEST_F(PlugInChain, BlocksPassThroughThePlugInWhileItComesAndGoes) {
    Host h;
    EXPECT_EQ(Pass(h.h), 60);
    ASSERT_EQ(Add(h.h, "A", -1), S_OK);
    EXPECT_EQ(Pass(h.h), 72);

    // A render thread passes blocks all along while the UI thread removes and adds the
    // plug-in: every block comes out transposed or not, never from a plug-in being freed.
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0}, odd{0};
    std::thread render([&] {
        while (!stop) {
            const BYTE key = Pass(h.h);
            if (key != 60 && key != 72) ++odd;
            ++blocks;
        }
    });
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(MidiTrackHost_RemovePlugIn(h.h, 0), S_OK);
        ASSERT_EQ(Add(h.h, "A", -1), S_OK);
    }
    while (blocks < 50) std::this_thread::yield();
    ASSERT_EQ(MidiTrackHost_RemovePlugIn(h.h, 0), S_OK);
    stop = true;
    render.join();
    EXPECT_EQ(odd, 0);
    EXPECT_EQ(Pass(h.h), 60);  // removed: the next block is left as it is
}

TEST_F(PlugInChain, ANewTrackGetsTheRegisteredDefaultPlugInsOfThePreferences) {
    AppPrefs* prefs = Prefs_Get();
    ASSERT_NE(prefs, nullptr);
    const AppPrefs saved = *prefs;
    std::snprintf(prefs->optView1, sizeof prefs->optView1, "not a class");
    std::snprintf(prefs->optFX1, sizeof prefs->optFX1, "{5A1E0C12-7D34-4B8E-9A61-3C2F1D0E4B78}");  // unregistered
    std::snprintf(prefs->optFX2, sizeof prefs->optFX2, "%s", kMidiTransposeKey);
    {
        Host h;
        ASSERT_EQ(MidiTrackHost_GetPlugInCount(h.h), 1);
        MidiPlugInDesc* d = nullptr;
        ASSERT_EQ(MidiTrackHost_GetPlugIn(h.h, 0, &d), S_OK);
        EXPECT_EQ(d->info.clsid, kMidiTransposeClsid);
        EXPECT_EQ(d->info.kind, KWMIDIPI_FX);
        EXPECT_EQ(d->info.order, 0);
        EXPECT_TRUE(d->info.flags & KWMIDIPI_FLAG10);
        EXPECT_EQ(Pass(h.h), 72);
    }
    *prefs = saved;
}

}  // namespace
