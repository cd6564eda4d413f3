// Bus rows through the project file and the undo snapshot: each row's minimized flag, height
// and envelopes come back, the mixing console's records wait unchanged for their owner, the
// list is written again byte for byte; and damaged client records never crash the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/project/document/current.h"
#include "app/project/files/enveloperecords.h"
#include "app/project/files/projreader.h"
#include "app/project/files/projwriter.h"
#include "app/project/files/streamio.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/render/mixer/mixerdata.h"
#include "app/render/mixer/mixerlist.h"
#include "app/render/mixer/tests/mixerrig.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/busrows/tests/busrowstest.h"
#include "kernel/media/chunks/riff64.h"
#include "testing/testenv.h"

namespace {

using namespace busrowstest;

Bytes Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The mixer list chunk of a project file.
Bytes MixerList(const Bytes& file) {
    Bytes tag(16);
    std::memcpy(tag.data(), &KWPF_MIXERLIST, 16);
    auto at = std::search(file.begin(), file.end(), tag.begin(), tag.end());
    EXPECT_NE(at, file.end());
    if (at == file.end()) return {};
    // The list's header: its id and 64-bit size before the list type.
    ULONGLONG size = 0;
    for (int i = 7; i >= 0; --i) size = size << 8 | *(at - 8 + i);
    return Bytes(at - 24, at - 24 + static_cast<long>(size));
}

const Bytes kConsole{2, 0, 0, 0, 9, 8, 7};

struct BusFileFixture : ::testing::Test {
    TrackViewWnd mainView{};  // the main view the rows belong to
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        MixerPrefs_SetDefaults(MixerPrefs_Get());
        dir = kwtest::MakeTempDir("busfile");
        path = dir + "/song.trd";
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        Project_SetFileName(p, path.c_str());
        Project_SetCurrent(p);
        TrackView_SetMainView(&mainView);
    }
    void TearDown() override {
        TrackView_SetMainView(nullptr);
        Project_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
    }

    // Two sub buses; bus A's row minimized with a volume envelope, the master's row taller with
    // a pan envelope, and a console record on bus B.
    void Populate() {
        p->mixerProps.busCount = 2;
        p->mixerProps.busRouting[0] = p->mixerProps.busRouting[1] = KWMIXER_TO_MASTER;
        ASSERT_EQ(MixerRig::Open(p), S_OK);
        ASSERT_EQ(TrackView_EnsureBusClients(TrackView_GetMainView()), S_OK);
        TrackViewBusClient* a = Row(p, 2);
        a->minimized = 1;
        a->rowHeight = 24;
        const EnvelopePoint vol[] = {Point(0, 0.25f, KWENV_CURVE_LINEAR), Point(49152, 1.0f, KWENV_CURVE_FAST)};
        ASSERT_EQ(Envelope_AddNew(&a->envelopes, 0, KWENV_SPAN_ALL, 0.0f, 2.0f, 1.0f, KWENV_ID_VOLUME, 2, vol), S_OK);
        TrackViewBusClient* m = Row(p, 1);
        m->rowHeight = 90;
        const EnvelopePoint pan[] = {Point(0, -0.75f, KWENV_CURVE_HOLD), Point(24576, 0.5f, KWENV_CURVE_LINEAR)};
        ASSERT_EQ(Envelope_AddNew(&m->envelopes, 0, KWENV_SPAN_ALL, -1.0f, 1.0f, 0.0f, KWENV_ID_PAN, 2, pan), S_OK);
        BusStateRecord state;
        ProjMixer_InitBusState(&state);
        KwList_CreateExZ(&state.clientStreams, sizeof(void*), 0, 0, KWLIST_ANYTHREAD, 0, 0, 0);
        void* word = StreamOf(kConsole);
        KwList_InsertList(state.clientStreams, 0, &word, 1);
        ProjMixer_ApplyBusClients(&state, ProjMixer_GetBus(p, 1));
        ProjMixer_ClearBusState(&state);
    }

    // What the rows at list positions 1 to 3 hold.
    struct RowSnap {
        LONG minimized, rowHeight;
        std::vector<std::vector<EnvelopePoint>> envelopes;
        std::vector<LONG> ids;
    };
    static std::vector<RowSnap> Snap(tKWPROJECT* project) {
        std::vector<RowSnap> out;
        for (LONG position = 1; position < 4; ++position) {
            TrackViewBusClient* x = Row(project, position);
            EXPECT_NE(x, nullptr) << position;
            if (!x) return out;
            EXPECT_EQ(x->base.bus, ProjMixer_GetBusAt(project, position));
            RowSnap r{x->minimized, x->rowHeight, {}, {}};
            for (LONG i = 0; i < Envelope_GetCount(&x->envelopes); ++i) {
                const Envelope* e = Envelope_GetAt(&x->envelopes, i);
                r.ids.push_back(e->id);
                r.envelopes.emplace_back(Envelope_GetPoints(e), Envelope_GetPoints(e) + Envelope_GetPointCount(e));
            }
            out.push_back(r);
        }
        return out;
    }

    // The row record of the bus at a list position.
    static TrackViewBusClient* Row(tKWPROJECT* project, LONG position) {
        return reinterpret_cast<TrackViewBusClient*>(
            ProjMixer_FindBusClient(ProjMixer_GetBusAt(project, position), KWBUSCLIENT_TRACKVIEW));
    }

    static void ExpectSameRows(const std::vector<RowSnap>& x, const std::vector<RowSnap>& y) {
        ASSERT_EQ(x.size(), y.size());
        for (size_t i = 0; i < x.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(y[i].minimized, x[i].minimized);
            EXPECT_EQ(y[i].rowHeight, x[i].rowHeight);
            ASSERT_EQ(y[i].ids, x[i].ids);
            for (size_t e = 0; e < x[i].envelopes.size(); ++e) {
                ASSERT_EQ(y[i].envelopes[e].size(), x[i].envelopes[e].size());
                for (size_t k = 0; k < x[i].envelopes[e].size(); ++k) {
                    EXPECT_EQ(y[i].envelopes[e][k].time, x[i].envelopes[e][k].time);
                    EXPECT_EQ(y[i].envelopes[e][k].value, x[i].envelopes[e][k].value);
                    EXPECT_EQ(y[i].envelopes[e][k].curve, x[i].envelopes[e][k].curve);
                }
            }
        }
    }

    MixerRig engine;
    std::string dir, path;
    tKWPROJECT* p = nullptr;
};

TEST_F(BusFileFixture, RowsComeBackFromTheProjectFileAndAreWrittenAgainEqual) {
    Populate();
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
    const Bytes first = Slurp(path);
    tKWPROJECT* q = Project_Create();
    ASSERT_EQ(ProjFile_ReadFromPath(q, path.c_str(), nullptr), S_OK);
    const std::vector<RowSnap> before = Snap(p);
    // Opened into the engine in p's place: the saved bus states are applied.
    Project_SetCurrent(q);
    ASSERT_EQ(ProjMixer_TakeOverEngine(q, p), S_OK);
    ASSERT_NE(ProjMixer_GetBusList(q), nullptr);
    ExpectSameRows(before, Snap(q));
    EXPECT_TRUE(Row(q, 2)->minimized);
    EXPECT_EQ(Row(q, 1)->rowHeight, 90);
    // The console's record waits for the console, unchanged.
    tKWLIST* streams = nullptr;
    ASSERT_EQ(ProjMixer_CaptureBusClients(ProjMixer_GetBus(q, 1), &streams), S_OK);
    ASSERT_NE(streams, nullptr);
    ASSERT_EQ(streams->nItems, 2);  // the row's record and the console's
    EXPECT_EQ(BytesOf(static_cast<IStream*>(KwList_Word(streams, 1))), kConsole);
    ProjMixer_FreeClientStreams(streams);
    // Saved again, the mixer list is the same bytes.
    const std::string again = dir + "/again.trd";
    Project_SetFileName(q, again.c_str());
    ASSERT_EQ(ProjFile_SaveToPath(q, again.c_str(), 0, nullptr), S_OK);
    EXPECT_EQ(MixerList(Slurp(again)), MixerList(first));
    Project_SetCurrent(p);
    Project_Destroy(q, FALSE);
}

TEST_F(BusFileFixture, AnUndoSnapshotOfTheMixerRestoresTheRows) {
    Populate();
    IStream* s = nullptr;
    ASSERT_EQ(ProjMixer_NewMemStream(&s), S_OK);
    ASSERT_EQ(ProjMixer_PersistBusStates(&p->mixerProps, s, TRUE, FALSE), S_OK);
    // The edits after the snapshot go when it is applied.
    Row(p, 2)->rowHeight = 300;
    Envelope_Remove(&Row(p, 1)->envelopes, KWENV_ID_PAN);
    ProjMixer_Rewind(s);
    _tmixerprops fresh{};
    ProjMixer_InitMixerProps(&fresh);
    ASSERT_EQ(ProjMixer_CreateBusStates(s, TRUE, &fresh), S_OK);
    s->Release();
    ASSERT_EQ(ProjMixer_ApplyMixerProps(p, &fresh, FALSE), S_OK);
    EXPECT_EQ(Row(p, 2)->rowHeight, 24);
    EXPECT_NE(Envelope_Find(&Row(p, 1)->envelopes, KWENV_ID_PAN), nullptr);
}

// Stored row records cut short, with lengths and counts far beyond what they hold, or with
// bytes changed anywhere: each is refused or read as far as it holds, never a crash, and the
// bus keeps working.
TEST_F(BusFileFixture, DamagedRowRecordsAreBoundedAndNeverCrash) {
    Populate();
    IKWMixerIn* master = ProjMixer_GetMasterBus(p);
    IStream* good = nullptr;
    ASSERT_EQ(ProjMixer_NewMemStream(&good), S_OK);
    BusClientRecord* row = ProjMixer_FindBusClient(master, KWBUSCLIENT_TRACKVIEW);
    ASSERT_EQ(row->ops->persist(row, good, 0), S_OK);
    const Bytes stored = BytesOf(good);
    good->Release();
    std::vector<Bytes> damaged;
    for (size_t cut = 0; cut < stored.size(); cut += 3) damaged.emplace_back(stored.begin(), stored.begin() + cut);
    for (size_t at = 4; at + 4 <= stored.size(); at += 4)
        for (const DWORD v : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 16u, 0u}) {
            Bytes b = stored;
            for (int i = 0; i < 4; ++i) b[at + i] = BYTE(v >> (8 * i));
            damaged.push_back(b);
        }
    for (const Bytes& b : damaged) {
        IStream* s = StreamOf(b);
        const HRESULT hr = ProjMixer_ReadBusClient(s, master);
        s->Release();
        ASSERT_TRUE(hr == S_OK || FAILED(hr)) << std::hex << hr;
    }
    // Whatever the last one left, the master still has a row record or none, and saving works.
    EXPECT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
}

}  // namespace
