// The mixer list of the project file: a project's mixer set-up (surround type, device, counts,
// routing, levels, pans, switches, names, FX graph bytes, client records) saved and read back
// equal, written twice byte-identically, another device adopted on opening, the previous
// version's list converted, and damaged lists refused with their codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/project/files/projreader.h"
#include "app/project/files/projwriter.h"
#include "app/project/files/streamio.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/render/mixer/busclient.h"
#include "app/render/mixer/busstate.h"
#include "app/render/mixer/mixerlist.h"
#include "app/render/mixer/tests/mixerrig.h"
#include "app/render/mixer/tests/mixerstreams.h"
#include "kernel/media/chunks/riff64.h"
#include "platform/files.h"
#include "testing/testenv.h"

namespace {

using mixertest::Bytes;
using mixertest::BytesOf;
using mixertest::StreamOf;

Bytes Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void Spit(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
// Little-endian builders for hand-made chunks.
void Add32(Bytes& b, DWORD v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(v >> (8 * i)));
}
void Add64(Bytes& b, ULONGLONG v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<BYTE>(v >> (8 * i)));
}
void AddF64(Bytes& b, double d) {
    ULONGLONG u;
    std::memcpy(&u, &d, 8);
    Add64(b, u);
}
void AddGuid(Bytes& b, const GUID& g) {
    Add32(b, g.Data1);
    b.push_back(BYTE(g.Data2));
    b.push_back(BYTE(g.Data2 >> 8));
    b.push_back(BYTE(g.Data3));
    b.push_back(BYTE(g.Data3 >> 8));
    b.insert(b.end(), g.Data4, g.Data4 + 8);
}
void AddText(Bytes& b, const char* text) {  // UTF-16 with its terminator
    for (const char* c = text; *c; ++c) b.insert(b.end(), {static_cast<BYTE>(*c), 0});
    b.insert(b.end(), {0, 0});
}
Bytes Chunk(const GUID& id, const Bytes& data) {
    Bytes b;
    AddGuid(b, id);
    Add64(b, 24 + data.size());
    b.insert(b.end(), data.begin(), data.end());
    b.resize((b.size() + 7) & ~size_t(7), 0);
    return b;
}

struct MixerFileFixture : ::testing::Test {
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        MixerPrefs_SetDefaults(MixerPrefs_Get());
        std::strcpy(MixerPrefs_Get()->deviceName, "Studio Card");
        MixerPrefs_Get()->driverModel = 4;
        dir = kwtest::MakeTempDir("mixerfile");
        path = dir + "/song.trd";
        p = Project_Create();
        q = Project_Create();
        ASSERT_NE(p, nullptr);
        ASSERT_NE(q, nullptr);
        Project_SetFileName(p, path.c_str());
    }
    void TearDown() override {
        Project_Destroy(p, FALSE);
        Project_Destroy(q, FALSE);
    }

    MixerRig engine{8};

    // A 5.1 mixer with values in every field group.
    void Populate() {
        _tmixerprops& m = p->mixerProps;
        m.mixerType = KWMIXER_SURROUND;
        m.channelCount = 6;
        m.driverModel = 4;
        std::strcpy(m.deviceName, "Studio Card");
        m.midiDriverModel = 2;
        m.busCount = 3;
        m.fxBusCount = 2;
        m.sampleRate = 96000;
        m.bitDepth = 24;
        m.masterOutputs[1] = 3;
        m.masterOutputs[2] = 5;
        for (LONG i = 0; i < 3; ++i) m.busRouting[i] = KWMIXER_TO_MASTER;
        m.busRouting[2] = 4;  // bus C to a hardware output
        m.fxRouting[1] = 2;   // FX 2 feeds bus B
        m.previewOutput = 1;
        // On the engine, with the FX buses the edits would have added.
        engine.system->AddDevice("Studio Card", 8);
        ASSERT_EQ(MixerRig::Open(p), S_OK);
        for (LONG i = 0; i < 2; ++i) {
            IKWMixerIn* made = nullptr;
            ASSERT_EQ(MixerRig::Mixer()->AddFXBus(m.fxRouting[i], &made), S_OK);
            made->Release();
        }
        ASSERT_EQ(ProjMixer_RebuildBusList(p, 0), S_OK);
        IKWMixerIn* busB = ProjMixer_GetBus(p, 1);
        ASSERT_NE(busB, nullptr);
        const double gains[2] = {0.5, 1.0};
        busB->SetGains(gains);
        const double front[2] = {1.0, 0.25};
        busB->SetChannelGains(front, 0x3);
        busB->SetMute(TRUE);
        busB->SetPan(0.5f, 0, 0x3F800000, 0, 0, 0, 7);
        busB->SetLabel("Drums");
        ProjMixer_GetBus(p, 2)->SetSolo(TRUE);
        IKWMixerIn* master = ProjMixer_GetMasterBus(p);
        const double rear[2] = {0.125, 1.0};
        const double centre[2] = {1.0, 0.0625};
        master->SetChannelGains(rear, 0x30);
        master->SetChannelGains(centre, 0xC);
        IKWMixerIn* fx = ProjMixer_GetFxBus(p, 1);
        fx->SetOptionFlag(TRUE);
        // A client record whose owner is not linked here rides along as it was stored.
        BusStateRecord clients;
        ProjMixer_InitBusState(&clients);
        KwList_CreateExZ(&clients.clientStreams, sizeof(void*), 0, 0, KWLIST_ANYTHREAD, 0, 0, 0);
        void* client = StreamOf({3, 0, 0, 0, 42});
        KwList_InsertList(clients.clientStreams, 0, &client, 1);
        ProjMixer_ApplyBusClients(&clients, fx);
        ProjMixer_ClearBusState(&clients);
    }

    // The bus state record of each of p's engine buses, as a file's list holds them.
    static std::vector<Bytes> EngineRecords(tKWPROJECT* project) {
        std::vector<Bytes> out;
        tKWLIST* list = ProjMixer_GetBusList(project);
        for (LONG i = 0; list && i < list->nItems; ++i) {
            IStream* s = mixertest::NewStream();
            EXPECT_EQ(ProjMixer_PersistEngineBus(&project->mixerProps, static_cast<IKWMixerIn*>(KwList_Word(list, i)), s,
                                                 FALSE, FALSE),
                      S_OK);
            out.push_back(BytesOf(s));
            s->Release();
        }
        return out;
    }
    // The records of a block's saved bus-state stream, one by one.
    static std::vector<Bytes> SavedRecords(const _tmixerprops& m) {
        std::vector<Bytes> out;
        SavedStates saved(m);
        for (const BusStateRecord& r : saved.states) {
            IStream* s = mixertest::NewStream();
            EXPECT_EQ(ProjMixer_PersistBusState(&r, s, FALSE, FALSE), S_OK);
            out.push_back(BytesOf(s));
            s->Release();
        }
        return out;
    }

    tKWPROJECT* Reread() {
        tKWPROJECT* r = Project_Create();
        EXPECT_EQ(ProjFile_ReadFromPath(r, path.c_str(), nullptr), S_OK);
        return r;
    }

    std::string dir, path;
    tKWPROJECT* p = nullptr;
    tKWPROJECT* q = nullptr;
};

TEST_F(MixerFileFixture, MixerSetUpReadsBackEqual) {
    Populate();
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
    ASSERT_EQ(ProjFile_ReadFromPath(q, path.c_str(), nullptr), S_OK);
    const _tmixerprops& a = p->mixerProps;
    const _tmixerprops& b = q->mixerProps;
    EXPECT_EQ(b.mixerType, KWMIXER_SURROUND);
    EXPECT_EQ(b.channelCount, 6u);
    EXPECT_STREQ(b.deviceName, "Studio Card");
    EXPECT_EQ(b.midiDriverModel, 2);
    EXPECT_EQ(b.sampleRate, 96000);
    EXPECT_EQ(b.bitDepth, 24);
    EXPECT_EQ(0, std::memcmp(a.masterOutputs, b.masterOutputs, sizeof a.masterOutputs));
    EXPECT_EQ(0, std::memcmp(a.busRouting, b.busRouting, sizeof a.busRouting));
    EXPECT_EQ(0, std::memcmp(a.fxRouting, b.fxRouting, sizeof a.fxRouting));
    EXPECT_EQ(b.previewOutput, 1);
    ASSERT_NE(b.callbacks.busStates, nullptr);  // kept for the mixer's next configuration

    // The file holds every engine bus as it was, byte for byte.
    const std::vector<Bytes> mine = EngineRecords(p);
    ASSERT_EQ(mine.size(), 2u + 3u + 2u);
    EXPECT_EQ(SavedRecords(b), mine);

    // Opened into the engine, the project's buses are those states.
    ASSERT_EQ(ProjMixer_TakeOverEngine(q, p), S_OK);
    EXPECT_EQ(q->mixerProps.callbacks.busStates, nullptr);
    ASSERT_NE(ProjMixer_GetBusList(q), nullptr);
    EXPECT_EQ(ProjMixer_GetBusList(q)->nItems, 7);
    EXPECT_EQ(EngineRecords(q), mine);
    EXPECT_EQ(rig::Label(ProjMixer_GetBus(q, 1)), "Drums");
    EXPECT_TRUE(rig::Muted(ProjMixer_GetBus(q, 1)));
    EXPECT_TRUE(rig::Soloed(ProjMixer_GetBus(q, 2)));
    EXPECT_EQ(rig::Name(ProjMixer_GetMasterBus(q)), "Surround Master");
}

TEST_F(MixerFileFixture, WritingTwiceAndAfterReadingGivesTheSameBytes) {
    Populate();
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
    const Bytes first = Slurp(path);
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
    EXPECT_EQ(Slurp(path), first);
    // A project read from the file writes its mixer list the same way.
    ASSERT_EQ(ProjFile_ReadFromPath(q, path.c_str(), nullptr), S_OK);
    const std::string again = dir + "/again.trd";
    Project_SetFileName(q, again.c_str());
    ASSERT_EQ(ProjFile_SaveToPath(q, again.c_str(), 0, nullptr), S_OK);
    const Bytes second = Slurp(again);
    // Both files hold the same mixer list (the header names the file, so compare the list).
    auto list = [](const Bytes& file) {
        Bytes tag;
        AddGuid(tag, KWPF_MIXERLIST);
        auto at = std::search(file.begin(), file.end(), tag.begin(), tag.end());
        EXPECT_NE(at, file.end());
        ULONGLONG size = 0;
        for (int i = 7; i >= 0; --i) size = size << 8 | *(at - 8 + i);
        return Bytes(at - 24, at - 24 + static_cast<long>(size));
    };
    EXPECT_EQ(list(second), list(first));
}

TEST_F(MixerFileFixture, AnotherDeviceIsReplacedByThePreferredOne) {
    Populate();
    std::strcpy(p->mixerProps.deviceName, "Laptop Speakers");
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
    MixerPrefs_Get()->defaultOutput = 6;
    std::strcpy(MixerPrefs_Get()->defaultOutputLabel, "Main Out");
    ASSERT_EQ(ProjFile_ReadFromPath(q, path.c_str(), nullptr), S_OK);
    EXPECT_STREQ(q->mixerProps.deviceName, "Studio Card");
    EXPECT_EQ(q->mixerProps.masterOutputs[0], 6);
    EXPECT_EQ(q->mixerProps.previewOutput, 6);
    SavedStates saved(q->mixerProps);
    for (LONG i = 0; i < 3; ++i) {
        ASSERT_NE(saved.Find(KWBUS_SUB, i), nullptr) << i;
        EXPECT_EQ(saved.Find(KWBUS_SUB, i)->routing, KWMIXER_TO_MASTER) << i;
    }
    EXPECT_EQ(q->mixerProps.busRouting[2], KWMIXER_TO_MASTER);
    EXPECT_STREQ(saved.Find(KWBUS_SUB, 2)->outputName, "");
    ASSERT_NE(saved.Find(KWBUS_MASTER, 0), nullptr);
    EXPECT_STREQ(saved.Find(KWBUS_MASTER, 0)->outputName, "Main Out");
    EXPECT_EQ(saved.Find(KWBUS_SUB, 1)->mute, 1);  // the rest of the set-up stays
}

// The previous version's list: properties in both sizes, the mixer data with a master and one
// bus, and FX bus chunks with each form of extra data.
TEST_F(MixerFileFixture, PreviousVersionListIsConverted) {
    auto props = [](bool withVersion) {
        Bytes b;
        if (withVersion) Add32(b, 4096);
        const DWORD words[9] = {1, 2, 3, 99, 3, 2, 0, 250000, 32};  // 2 buses (one sub bus), 2 FX
        for (int i = 0; i < 9; ++i)
            if (withVersion || i != 3) Add32(b, words[i]);
        return b;
    };
    Bytes data;
    Add32(data, 0);  // size, filled below
    AddGuid(data, KWMX_PREVDATA);
    AddGuid(data, KWMX_PREVFORMAT);
    Add32(data, 0x10000);  // output names present
    Add32(data, 1);
    Add64(data, 0);
    Add32(data, 2);  // master and one bus
    Add32(data, 2);
    Add32(data, 3);  // master output
    Add32(data, 1);  // bus A to hardware output 1
    AddText(data, "Old Out");
    AddF64(data, 0.5);
    AddF64(data, 0.25);
    Add32(data, 0);
    Add32(data, 1);
    Add32(data, 0);
    AddText(data, "Main");
    AddText(data, "");
    Add32(data, 0);  // number
    Add32(data, 4);  // size of bytes that are skipped
    Add32(data, 0xFFFF);
    Add32(data, 0);  // index
    Add32(data, 0);  // no graph
    // bus A
    AddF64(data, 1.0);
    AddF64(data, 1.0);
    Add32(data, 1);
    Add32(data, 0);
    Add32(data, 1);
    AddText(data, "Strings");
    AddText(data, "Label");
    Add32(data, 1);
    Add32(data, 0);
    AddText(data, "Old Out 2");  // flag 0x10000 and a hardware routing: skipped
    Add32(data, 0);
    Add32(data, 3);
    data.insert(data.end(), {7, 8, 9});
    const DWORD size = static_cast<DWORD>(data.size() - 4);
    for (int i = 0; i < 4; ++i) data[i] = static_cast<BYTE>(size >> (8 * i));

    auto fxBus = [](LONG routing, const Bytes& extra) {
        Bytes b;
        Add32(b, static_cast<DWORD>(routing));
        Add32(b, 2);
        b.insert(b.end(), {0x11, 0x22});
        Add32(b, 4);
        AddText(b, "X");
        Add32(b, static_cast<DWORD>(extra.size()));
        b.insert(b.end(), extra.begin(), extra.end());
        return b;
    };
    Bytes extra1;
    AddGuid(extra1, KWMX_PREVFXEXTRA1);
    AddF64(extra1, 0.5);
    AddF64(extra1, 0.5);
    AddF64(extra1, 0.75);
    AddF64(extra1, 0.875);
    extra1.resize(96, 0);
    Add32(extra1, 1);  // mute
    Add32(extra1, 0);
    AddText(extra1, "Reverb");
    AddText(extra1, "Hall");
    Bytes extra0(64, 0);
    Add32(extra0, 0);
    extra0.resize(68, 0);
    AddText(extra0, "Delay");
    extra0.resize(68 + 520, 0);
    AddText(extra0, "Tape");

    for (bool withVersion : {true, false}) {
        SCOPED_TRACE(withVersion);
        Bytes list;
        Bytes parts[] = {Chunk(KWMX_PREVPROPS, props(withVersion)), Chunk(KWMX_PREVDATA, data),
                         Chunk(KWMX_PREVFXBUS, fxBus(-5, extra1)), Chunk(KWMX_PREVFXBUS, fxBus(1, extra0)),
                         Chunk(KWMX_PREVFXBUS, fxBus(0, {}))};  // the properties name two FX buses only
        for (const Bytes& c : parts) list.insert(list.end(), c.begin(), c.end());
        const std::string file = dir + "/prev.bin";
        Spit(file, list);
        HANDLE f = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        CKwFileStream s(f);
        tKWPROJECT* r = Project_Create();
        EXPECT_EQ(ProjMixer_ReadMixerList(f, nullptr, &s, r, static_cast<LONGLONG>(list.size())), S_OK);
        ProjFile_FileStreamDestroy(&s);
        CloseHandle(f);
        const _tmixerprops& m = r->mixerProps;
        EXPECT_EQ(m.sampleRate, 192000);
        EXPECT_EQ(m.bitDepth, 24);
        EXPECT_EQ(m.fxBusCount, 2);
        EXPECT_EQ(m.busCount, 1);  // counted anew from the bus records
        EXPECT_EQ(m.mixerType, 1);
        EXPECT_EQ(m.masterOutputs[0], 0);  // routed to the default master port
        EXPECT_EQ(m.busRouting[0], 0);
        EXPECT_EQ(m.fxRouting[0], 0);  // negative routing words become 0
        EXPECT_EQ(m.fxRouting[1], 1);
        SavedStates saved(m);
        BusStateRecord* master = saved.Find(KWBUS_MASTER, 0);
        ASSERT_NE(master, nullptr);
        EXPECT_EQ(master->channelGains[0][1], 0.25);
        EXPECT_EQ(master->mute, 1);
        EXPECT_STREQ(master->outputName, MixerPrefs_Get()->defaultOutputLabel);
        BusStateRecord* bus = saved.Find(KWBUS_SUB, 0);
        ASSERT_NE(bus, nullptr);
        EXPECT_EQ(bus->option, 1);
        EXPECT_EQ(bus->solo, 1);
        EXPECT_STREQ(bus->busLabel, "Label");
        EXPECT_EQ(bus->fxGraph, KWBUS_FXRAW);
        ASSERT_NE(bus->fxGraphStream, nullptr);
        EXPECT_EQ(BytesOf(bus->fxGraphStream), (Bytes{3, 0, 0, 0, 7, 8, 9}));
        BusStateRecord* fx0 = saved.Find(KWBUS_FX, 0);
        ASSERT_NE(fx0, nullptr);
        EXPECT_EQ(fx0->gains[1], 0.875);
        EXPECT_EQ(fx0->mute, 1);
        EXPECT_STREQ(fx0->busLabel, "Hall");
        EXPECT_EQ(BytesOf(fx0->fxGraphStream), (Bytes{2, 0, 0, 0, 0x11, 0x22}));
        BusStateRecord* fx1 = saved.Find(KWBUS_FX, 1);
        ASSERT_NE(fx1, nullptr);
        EXPECT_STREQ(fx1->busLabel, "Tape");
        EXPECT_EQ(fx1->gains[0], 1.0);
        Project_Destroy(r, FALSE);
    }
}

// The mixer list written alone into a file, to be damaged and read back.
struct DamagedListFixture : MixerFileFixture {
    void SetUp() override {
        MixerFileFixture::SetUp();
        Populate();
        file = dir + "/list.bin";
        HANDLE f = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        CKwFileStream s(f);
        ASSERT_EQ(ProjMixer_WriteMixerList(f, &s, p), S_OK);
        ProjFile_FileStreamDestroy(&s);
        CloseHandle(f);
        const Bytes whole = Slurp(file);
        body.assign(whole.begin() + 40, whole.end());  // behind the list header and type
    }
    // apply: a list read without failure is also applied to a new engine mixer.
    HRESULT Read(const Bytes& b, LONGLONG size, bool apply = true) {
        Spit(file, b);
        HANDLE f = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        CKwFileStream s(f);
        tKWPROJECT* r = Project_Create();
        const HRESULT hr = ProjMixer_ReadMixerList(f, nullptr, &s, r, size);
        // A failure is one of the list's codes; either way the properties stay in their ranges.
        if (FAILED(hr)) {
            EXPECT_TRUE(hr == KWERR_READFAILED || hr == KWERR_BADLENGTH || hr == KWERR_MIXERVERSION) << std::hex << hr;
        }
        const _tmixerprops& m = r->mixerProps;
        EXPECT_TRUE(m.busCount >= 0 && m.busCount <= KWMIXER_MAX_BUSES) << m.busCount;
        EXPECT_LE(m.channelCount, 20u);
        if (SUCCEEDED(hr) && apply) {
            EXPECT_EQ(MixerRig::Open(r), S_OK);  // the saved states are applied without harm
        }
        Project_Destroy(r, FALSE);
        ProjFile_FileStreamDestroy(&s);
        CloseHandle(f);
        return hr;
    }
    std::string file;
    Bytes body;
};

TEST_F(DamagedListFixture, DamagedListsAreRefused) {
    EXPECT_EQ(Read(body, static_cast<LONGLONG>(body.size())), S_OK);
    EXPECT_EQ(Read(body, 0), KWERR_READFAILED);
    EXPECT_EQ(Read(Bytes(), 40), KWERR_READFAILED);
    Bytes other = body;
    other[0] ^= 0xFF;  // a first chunk of another kind
    EXPECT_EQ(Read(other, static_cast<LONGLONG>(other.size())), KWERR_READFAILED);
    Bytes huge = body;
    for (int i = 0; i < 8; ++i) huge[16 + i] = 0xFF;  // a chunk size beyond the list
    EXPECT_EQ(Read(huge, static_cast<LONGLONG>(huge.size())), KWERR_READFAILED);
    // Every cut: a code, never a crash or an allocation beyond the list. Only the padding of
    // the last chunk may be missing.
    const size_t lastData = body.size() - 4;  // the last bus record leaves 4 bytes of padding
    for (size_t cut = 0; cut < body.size(); cut += 4) {
        const HRESULT hr =
            Read(Bytes(body.begin(), body.begin() + static_cast<long>(cut)), static_cast<LONGLONG>(body.size()));
        EXPECT_EQ(SUCCEEDED(hr), cut >= lastData) << cut;
    }
}

// Every hostile word is read, one test per value so that each is an entry of its own; opening a
// mixer for each is what makes this slow, so each word is applied with one of the values,
// taking them in turn from word to word.
struct HostileListWordFixture : DamagedListFixture, ::testing::WithParamInterface<size_t> {};
const DWORD kHostile[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0u};

TEST_P(HostileListWordFixture, EveryWordReplacedGivesACode) {
    const size_t k = GetParam();
    const DWORD v = kHostile[k];
    for (size_t at = 0; at + 4 <= body.size(); at += 4) {
        SCOPED_TRACE(testing::Message() << "word at " << at << " = " << std::hex << v);
        Bytes b = body;
        std::memcpy(b.data() + at, &v, 4);
        Read(b, static_cast<LONGLONG>(b.size()), (at / 4) % 4 == k);
    }
}

INSTANTIATE_TEST_SUITE_P(Damaged, HostileListWordFixture, ::testing::Range<size_t>(0, std::size(kHostile)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "x%08X", static_cast<unsigned>(kHostile[info.param]));
                             return std::string(name);
                         });

}  // namespace
