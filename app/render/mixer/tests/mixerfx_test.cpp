// The mixer's FX records and track data: one plug-in's record (bypass, class id, its own
// saved state; another class or a cut-off record is refused before the plug-in sees it), one
// graph's record with its presence word, both through the persistence dispatcher, and the
// track data a sub or FX bus carries, which gives the tracks back their routing and sends
// when a removed bus comes back by undo.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/project/document/current.h"
#include "app/project/files/persist.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/busstate.h"
#include "app/render/mixer/mixerstate.h"
#include "app/render/mixer/tests/mixerrig.h"
#include "app/render/mixer/tests/mixerstreams.h"
#include "kernel/plugins/fxgraph.h"
#include "kernel/plugins/graphstreams.h"
#include "platform/memory.h"

namespace {

using mixertest::Bytes;
using mixertest::BytesOf;
using mixertest::NewStream;
using mixertest::StreamOf;

const CLSID kPlugInClass = {0x1A2B3C4D, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
const CLSID kOtherClass = {0x1A2B3C4D, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 9}};

// A plug-in's persistence: saves its state bytes, loads what follows in the stream.
struct FakePersist : IPersistStream {
    CLSID clsid = kPlugInClass;
    Bytes state{0xA1, 0xB2, 0xC3};
    Bytes loaded;
    int loads = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override {
        *id = clsid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Load(IStream* s) override {
        ++loads;
        loaded.assign(state.size(), 0);
        return ProjFile_ReadAll(s, loaded.data(), static_cast<ULONG>(loaded.size()));
    }
    HRESULT STDMETHODCALLTYPE Save(IStream* s, BOOL) override {
        return ProjFile_WriteAll(s, state.data(), static_cast<ULONG>(state.size()));
    }
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override {
        size->QuadPart = state.size();
        return S_OK;
    }
};

// The host's wrapper of one plug-in, as far as the FX object record uses it.
struct FakePlugIn : IKWFilterWrapper {
    FakePersist persist;
    BOOL bypassed = FALSE;
    bool persistable = true;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Init(IBaseFilter*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryFilterInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (!persistable || !IsEqualGUID(iid, IID_IPersistStream)) return E_NOINTERFACE;
        *out = static_cast<IPersistStream*>(&persist);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override {
        *id = persist.clsid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved6(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved7(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetValue(DWORD, void*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetValue(DWORD, const DWORD*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetFilterName(LPWSTR name) override {
        name[0] = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved11(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPages(tKWPROPPAGEENTRY**, LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPresetCount(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPresetName(LONG, LPWSTR, LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SelectPreset(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentPreset(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SavePreset(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeletePreset(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBypass(BOOL on) override {
        bypassed = on;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBypass() override { return bypassed ? S_OK : S_FALSE; }
};

Bytes ClassBytes(const CLSID& id) {
    IStream* s = NewStream();
    EXPECT_EQ(WriteClassStm(s, id), S_OK);
    Bytes b = BytesOf(s);
    s->Release();
    return b;
}

// The dispatcher reads only into a project, though these records do not touch it.
struct ScratchProject {
    ScratchProject() {
        Prefs_SetDefaults(Prefs_Get());
        MixerPrefs_SetDefaults(MixerPrefs_Get());
        p = Project_Create();
    }
    ~ScratchProject() { Project_Destroy(p, FALSE); }
    tKWPROJECT* p;
};

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(MixerFxObject, TheRecordIsTheBypassTheLevelTheClassAndThePlugInsState) {
    ScratchProject project;
    for (const BOOL bypassed : {FALSE, TRUE}) {
        SCOPED_TRACE(bypassed ? "bypassed" : "running");
        FakePlugIn plugin;
        plugin.bypassed = bypassed;
        const Bytes head{BYTE(bypassed ? 1 : 0), 0, 0, 0, 0, 0, 0, 0};
        IStream* s = NewStream();
        ASSERT_EQ(ProjMixer_PersistFxObject(s, FALSE, &plugin), S_OK);
        EXPECT_EQ(BytesOf(s), head);
        s->Release();

        s = NewStream();
        ASSERT_EQ(Project_PersistObject(&plugin, KWPERSIST_BUSSTATE7, nullptr, s, TRUE, nullptr), S_OK);
        EXPECT_EQ(BytesOf(s), Concat({head, ClassBytes(kPlugInClass), plugin.persist.state}));

        // Read back into a plug-in of the same class in the other state.
        FakePlugIn target;
        target.bypassed = !bypassed;
        DWORD read = 0;
        ASSERT_EQ(Project_CreateObject(KWPERSIST_BUSSTATE7, project.p, &target, 0, s, TRUE, &read), S_OK);
        EXPECT_EQ(read, 8u + 16u + 3u);
        EXPECT_EQ(target.bypassed, bypassed);
        EXPECT_EQ(target.persist.loaded, plugin.persist.state);
        s->Release();
    }
}

TEST(MixerFxObject, ForeignOrCutOffRecordsNeverReachThePlugIn) {
    const Bytes head{1, 0, 0, 0, 0, 0, 0, 0};
    const Bytes mine = ClassBytes(kPlugInClass);
    struct Case {
        const char* name;
        Bytes bytes;
        BOOL withData;
        HRESULT result;
        BOOL bypassAfter;  // the bypass is set as soon as the 8 bytes are there
    } cases[] = {
        {"nothing", {}, FALSE, static_cast<HRESULT>(0x8004E008), FALSE},
        {"half the head", {1, 0, 0, 0}, TRUE, static_cast<HRESULT>(0x8004E008), FALSE},
        {"another plug-in's class", Concat({head, ClassBytes(kOtherClass), {9, 9, 9}}), TRUE,
         static_cast<HRESULT>(0x8004E008), TRUE},
        {"class id cut short", Concat({head, Bytes(mine.begin(), mine.begin() + 10)}), TRUE,
         static_cast<HRESULT>(0x8004E008), TRUE},
        {"head only, read short", head, FALSE, S_OK, TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlugIn plugin;
        IStream* s = StreamOf(c.bytes);
        EXPECT_EQ(ProjMixer_CreateFxObject(s, c.withData, &plugin), c.result);
        EXPECT_EQ(plugin.bypassed, c.bypassAfter);
        EXPECT_EQ(plugin.persist.loads, 0);
        s->Release();
    }
    // Without the plug-in or a stream there is nothing to do.
    ScratchProject project;
    FakePlugIn plugin;
    IStream* s = StreamOf(head);
    EXPECT_EQ(ProjMixer_CreateFxObject(s, FALSE, nullptr), E_INVALIDARG);
    EXPECT_EQ(Project_CreateObject(KWPERSIST_BUSSTATE7, project.p, nullptr, 0, s, FALSE, nullptr), E_INVALIDARG);
    EXPECT_EQ(Project_PersistObject(nullptr, KWPERSIST_BUSSTATE7, nullptr, s, FALSE, nullptr), E_INVALIDARG);
    EXPECT_EQ(ProjMixer_PersistFxObject(nullptr, FALSE, &plugin), E_INVALIDARG);
    // A plug-in without its own persistence cannot be saved with its data.
    plugin.persistable = false;
    EXPECT_EQ(ProjMixer_PersistFxObject(s, TRUE, &plugin), E_NOINTERFACE);
    s->Release();
}

struct MixerFxGraph : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(MixerFxGraph, AGraphIsItsPresenceWordAndItsSavedForm) {
    ScratchProject project;
    IKWGraphBuilder* graph = nullptr;
    ASSERT_EQ(KwAudio_CreateGraphObject(&graph), S_OK);
    ASSERT_EQ(graph->Init(0, nullptr, nullptr), S_OK);
    IStream* plain = NewStream();
    ASSERT_EQ(KwGraph_SaveToStream(graph, plain), S_OK);
    IStream* s = NewStream();
    ASSERT_EQ(Project_PersistObject(graph, KWPERSIST_BUSSTATE6, nullptr, s, FALSE, nullptr), S_OK);
    EXPECT_EQ(BytesOf(s), Concat({{1, 0, 0, 0}, BytesOf(plain)}));
    IKWGraphBuilder* loaded = nullptr;
    ASSERT_EQ(Project_CreateObject(KWPERSIST_BUSSTATE6, project.p, &loaded, 0, s, FALSE, nullptr), S_OK);
    ASSERT_NE(loaded, nullptr);
    LONG filters = -1;
    loaded->GetProperty(KWGRAPHPROP_FILTERCOUNT, &filters);
    EXPECT_EQ(filters, 0);
    loaded->Release();
    plain->Release();
    s->Release();
    graph->Release();
}

TEST_F(MixerFxGraph, NoGraphAndDamagedRecords) {
    // Without a graph only the presence word is written, and nothing comes back.
    IStream* s = NewStream();
    ASSERT_EQ(ProjMixer_SaveGraphToStream(s, nullptr), S_OK);
    EXPECT_EQ(BytesOf(s), (Bytes{0, 0, 0, 0}));
    IKWGraphBuilder* loaded = reinterpret_cast<IKWGraphBuilder*>(&s);
    EXPECT_EQ(ProjMixer_LoadGraphFromStream(s, &loaded), S_OK);
    EXPECT_EQ(loaded, nullptr);
    s->Release();
    // A cut-off presence word, and a graph that is not there.
    for (const Bytes& bytes : {Bytes{1, 0}, Bytes{1, 0, 0, 0, 7}}) {
        s = StreamOf(bytes);
        EXPECT_TRUE(FAILED(ProjMixer_LoadGraphFromStream(s, &loaded)));
        EXPECT_EQ(loaded, nullptr);
        s->Release();
    }
    EXPECT_EQ(ProjMixer_SaveGraphToStream(nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(ProjMixer_LoadGraphFromStream(nullptr, &loaded), E_INVALIDARG);
}

// ---- track data ----

// A project on the engine mixer with sub buses A and B and one FX bus, and four audio tracks.
struct TrackDataFixture : ::testing::Test {
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        MixerPrefs_SetDefaults(MixerPrefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        p->mixerProps.busCount = 2;
        p->mixerProps.busRouting[0] = p->mixerProps.busRouting[1] = KWMIXER_TO_MASTER;
        ASSERT_EQ(MixerRig::Open(p), S_OK);
        Project_SetCurrent(p);  // the engine's buses are the current project's
        ASSERT_EQ(ProjMixer_AddBus(p, KWBUS_FX, nullptr, nullptr, FALSE), S_OK);
        ASSERT_EQ(ProjMixer_GetNumFxBuses(p), 1);
        routed = Add("routed to bus B");
        routed->outputBus = 2;
        routed->volume = 0.7f;
        routed->mixFloat2 = -0.25f;
        routed->mixPrefs[1] = 0x3F000000;  // 0.5
        sending = Add("sends to bus B and the FX bus");
        sending->busSends[2] = {5, 0.5f, {}};
        sending->fxSends[0] = {6, 0.25f, {}};
        other = Add("sends to bus A");
        other->busSends[1] = {5, 0.8f, {}};
        loner = Add("uses no bus");
    }
    void TearDown() override {
        Project_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
    }
    tKWTRACK* Add(const char* name) {
        tKWTRACK* t = nullptr;
        EXPECT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, name), S_OK);
        return t;
    }
    // Ids of the tracks a bus's data names, in order.
    std::vector<DWORD> Ids(IStream* data) {
        std::vector<DWORD> ids;
        const Bytes b = BytesOf(data);
        const DWORD count = b[0] | b[1] << 8;
        size_t at = 4;
        for (DWORD i = 0; i < count && at + 12 <= b.size(); ++i) {
            ids.push_back(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | DWORD(b[at + 3]) << 24);
            at += 4 + (b[at + 4] | b[at + 5] << 8);  // the mix block record's size
        }
        return ids;
    }
    MixerRig engine{8};
    tKWPROJECT* p = nullptr;
    tKWTRACK* routed = nullptr;
    tKWTRACK* sending = nullptr;
    tKWTRACK* other = nullptr;
    tKWTRACK* loner = nullptr;
};

TEST_F(TrackDataFixture, ABusCarriesTheTracksThatUseIt) {
    IStream* data = nullptr;
    ASSERT_EQ(ProjMixer_CaptureTrackData(p, KWBUS_SUB, 1, &data), S_OK);  // bus B
    EXPECT_EQ(Ids(data), (std::vector<DWORD>{routed->id, sending->id}));
    data->Release();
    ASSERT_EQ(ProjMixer_CaptureTrackData(p, KWBUS_FX, 0, &data), S_OK);
    EXPECT_EQ(Ids(data), (std::vector<DWORD>{sending->id}));
    data->Release();
    ASSERT_EQ(ProjMixer_CaptureTrackData(p, KWBUS_SUB, 0, &data), S_OK);  // bus A
    EXPECT_EQ(Ids(data), (std::vector<DWORD>{other->id}));
    data->Release();
    EXPECT_EQ(ProjMixer_CaptureTrackData(p, KWBUS_MASTER, 0, &data), S_FALSE);
    EXPECT_EQ(data, nullptr);
}

TEST_F(TrackDataFixture, UndoingABusRemovalGivesTheTracksBackTheirRoutingAndSends) {
    ASSERT_EQ(Undo_Begin(p, KWACT_PROJECT_PROPERTIES, nullptr), S_OK);
    ASSERT_EQ(Undo_SaveProject(p, nullptr, KWUNDO_MIXERPROPS, FALSE), S_OK);
    // Bus B goes, and with it what the tracks sent to it.
    _tmixerprops m{};
    ProjMixer_CopyMixerProps(p, &m);
    m.callbacks.busStates = nullptr;
    m.busCount = 1;
    ASSERT_EQ(ProjMixer_ApplyMixerProps(p, &m, FALSE), S_OK);
    ASSERT_EQ(ProjMixer_GetBus(p, 1), nullptr);
    routed->outputBus = 0;
    routed->volume = 0.1f;
    routed->mixPrefs[1] = 0;
    sending->busSends[2] = {};
    sending->fxSends[0] = {};
    other->busSends[1].level = 0.3f;
    loner->volume = 0.3f;
    Undo_SetChanged(p);
    ASSERT_EQ(Undo_End(p, FALSE), S_OK);

    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    ASSERT_EQ(ProjMixer_GetNumBuses(p), 2);
    EXPECT_EQ(routed->outputBus, 2);
    EXPECT_EQ(routed->volume, 0.7f);
    EXPECT_EQ(routed->mixFloat2, -0.25f);
    EXPECT_EQ(routed->mixPrefs[1], 0x3F000000u);
    EXPECT_EQ(sending->busSends[2].level, 0.5f);
    EXPECT_EQ(sending->busSends[2].flags, 5u);
    EXPECT_EQ(sending->fxSends[0].level, 0.25f);  // the FX bus's own data came back too
    // Every bus's users are as they were before the edit; a track that uses none is not touched.
    EXPECT_EQ(other->busSends[1].level, 0.8f);
    EXPECT_EQ(loner->volume, 0.3f);
    // The engine has bus B again.
    EXPECT_EQ(rig::Name(ProjMixer_GetBus(p, 1)), "Bus B");
}

TEST_F(TrackDataFixture, DamagedTrackDataIsRefusedAndUnknownTracksAreSkipped) {
    IStream* data = nullptr;
    ASSERT_EQ(ProjMixer_CaptureTrackData(p, KWBUS_SUB, 1, &data), S_OK);
    const Bytes good = BytesOf(data);
    data->Release();
    routed->outputBus = 0;
    struct Case {
        const char* name;
        Bytes bytes;
        HRESULT result;
        LONG_PTR routedOutput;
    };
    Bytes hugeCount = good;
    hugeCount[2] = 0xFF;
    Bytes badOutput = good;
    badOutput[4 + 4 + 8] = 99;  // the first record's output word
    Bytes unknown = good;
    unknown[4] ^= 0x55;  // the first entry names no track of the project
    Bytes cut(good.begin(), good.end() - 10);
    const Case cases[] = {
        {"count beyond the data", hugeCount, static_cast<HRESULT>(0x8004E008), 0},
        {"output beyond the buses", badOutput, static_cast<HRESULT>(0x8004E008), 0},
        {"unknown track skipped", unknown, S_OK, 0},
        {"cut short after the first entry", cut, static_cast<HRESULT>(0x8004E008), 2},
        {"whole", good, S_OK, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        routed->outputBus = 0;
        IStream* s = StreamOf(c.bytes);
        EXPECT_EQ(ProjMixer_ApplyTrackData(p, s), c.result);
        EXPECT_EQ(routed->outputBus, c.routedOutput);
        s->Release();
    }
}

// The test driver offers no soft synth at all: a synth bus whose synth is not installed runs
// without one, and saving it writes the user's synth choice and state back as they were read.
TEST_F(TrackDataFixture, ASoftSynthThatIsNotInstalledIsKeptAndSavedBackUnchanged) {
    p->mixerProps.synthBusCount = 1;  // the block names the bus, as an undo of its removal does
    BusStateRecord r;
    ProjMixer_InitBusState(&r);
    r.kind = KWBUS_SYNTH;
    r.index = r.number = 0;
    // The list names its soft-synth buses itself, and a bus playing into the master writes the
    // master's device port; the record carries both.
    std::strcpy(r.busName, "Synth 1");
    static_cast<KwBusNode*>(ProjMixer_GetMasterBus(p))->GetDevicePortName(r.outputName, sizeof r.outputName);
    tKWSYNTHCHOICE& c = r.synthChoice;
    c.synthKind = 77;  // no synth class offers this kind
    for (int i : {1, 2}) {
        c.strings[i] = static_cast<char*>(GlobalAlloc(GPTR, 16));
        std::strcpy(c.strings[i], i == 1 ? "Gone Synth" : "gone.so");
        c.flags |= 1u << i;
    }
    c.words[0] = 5;
    c.words[1] = 6;
    r.synthState = StreamOf({9, 8, 7, 6});
    IStream* stored = NewStream();
    ASSERT_EQ(ProjMixer_PersistBusState(&r, stored, TRUE, FALSE), S_OK);
    ProjMixer_ClearBusState(&r);
    ASSERT_EQ(ProjMixer_Rewind(stored), S_OK);
    ASSERT_EQ(Project_CreateObject(KWPERSIST_BUSSTATE5, p, nullptr, 0, stored, FALSE, nullptr), S_OK);

    IKWMixerIn* bus = ProjMixer_GetSynthBus(p, 0);
    ASSERT_NE(bus, nullptr);
    IKWSoftSynth* synth = nullptr;
    EXPECT_TRUE(FAILED(bus->QuerySoftSynth(&synth)));  // no default synth stands in
    EXPECT_EQ(synth, nullptr);
    // Saved twice: the bus keeps what it brought, each save writes it unchanged.
    for (int save = 0; save < 2; ++save) {
        SCOPED_TRACE(save);
        IStream* again = NewStream();
        ASSERT_EQ(Project_PersistObject(bus, KWPERSIST_BUSSTATE5, nullptr, again, FALSE, nullptr), S_OK);
        EXPECT_EQ(BytesOf(again), BytesOf(stored));
        again->Release();
    }
    stored->Release();
}

}  // namespace
