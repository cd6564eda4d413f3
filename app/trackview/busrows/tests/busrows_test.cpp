// The track view's bus row records: rows to buses and back, the records every bus gets, the
// stored record with its envelopes read back equal, the defaults kept for a record of another
// version or size, and the owner that decides whether a record can be made.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/console/panner/panner.h"
#include "app/project/document/current.h"
#include "app/project/files/enveloperecords.h"
#include "app/project/files/streamio.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/tvtypes.h"
#include "app/render/mixer/tests/mixerrig.h"
#include "app/trackview/busrows/tests/busrowstest.h"
#include "platform/memory.h"

namespace {

using namespace busrowstest;

struct BusRowsFixture : ::testing::Test {
    TrackViewWnd mainView{};  // the main view the rows belong to
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        MixerPrefs_SetDefaults(MixerPrefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        Project_SetCurrent(p);
        ASSERT_EQ(MixerRig::Open(p), S_OK);
        TrackView_SetMainView(&mainView);
        view = TrackView_GetMainView();
        ASSERT_NE(view, nullptr);
    }
    void TearDown() override {
        TrackView_SetMainView(nullptr);
        Project_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
    }
    void SetBusCount(LONG n) {
        _tmixerprops next = p->mixerProps;
        next.busCount = n;
        for (LONG i = 0; i < n; ++i) next.busRouting[i] = KWMIXER_TO_MASTER;
        next.callbacks.busStates = nullptr;
        ASSERT_EQ(ProjMixer_ApplyMixerProps(p, &next, FALSE), S_OK);
    }
    // A record of the bus with a volume envelope and a row state.
    TrackViewBusClient* Row(IKWMixerIn* bus) {
        EXPECT_EQ(TrackView_EnsureBusClients(view), S_OK);
        auto* r = reinterpret_cast<TrackViewBusClient*>(ProjMixer_FindBusClient(bus, KWBUSCLIENT_TRACKVIEW));
        EXPECT_NE(r, nullptr);
        return r;
    }

    MixerRig engine;
    tKWPROJECT* p = nullptr;
    TrackViewWnd* view = nullptr;
};

TEST_F(BusRowsFixture, RowsMapToTheBusesBehindTheFirstAndBack) {
    SetBusCount(2);
    // The list: preview, master, bus A, bus B; every bus behind the first is a row.
    EXPECT_EQ(TrackView_GetBusCount(view), 3);
    EXPECT_EQ(TrackView_GetBus(view, 0), ProjMixer_GetMasterBus(p));
    EXPECT_EQ(TrackView_GetBus(view, 1), ProjMixer_GetBus(p, 0));
    EXPECT_EQ(TrackView_GetBus(view, 2), ProjMixer_GetBus(p, 1));
    EXPECT_EQ(TrackView_GetBus(view, 3), nullptr);
    EXPECT_EQ(TrackView_GetBus(view, -1), nullptr);
    EXPECT_EQ(TrackView_BusRowOfBus(ProjMixer_GetMasterBus(p)), 0);
    EXPECT_EQ(TrackView_BusRowOfBus(ProjMixer_GetPreviewBus(p)), 0);
    EXPECT_EQ(TrackView_BusRowOfBus(ProjMixer_GetBus(p, 1)), 2);
    IKWMixerIn* stranger = nullptr;  // an engine bus the project does not list
    ProjMixer_UnprepareMixer(MixerRig::Mixer());
    ASSERT_EQ(MixerRig::Mixer()->AddFXBus(0, &stranger), S_OK);
    EXPECT_EQ(TrackView_BusRowOfBus(stranger), 2);  // the last row
    stranger->Release();
    // Without a project nothing is a row.
    TrackViewWnd none{};
    Project_SetCurrent(nullptr);
    EXPECT_EQ(TrackView_GetBusCount(&none), 0);
    EXPECT_EQ(TrackView_GetBus(&none, 0), nullptr);
}

TEST_F(BusRowsFixture, EveryBusButThePreviewGetsOneRecordWhichIsRefreshedLater) {
    SetBusCount(1);
    ASSERT_EQ(TrackView_EnsureBusClients(view), S_OK);
    EXPECT_EQ(ProjMixer_FindBusClient(ProjMixer_GetPreviewBus(p), KWBUSCLIENT_TRACKVIEW), nullptr);
    TrackViewBusClient* row = TrackView_GetBusViewClient(view, 1);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->base.bus, ProjMixer_GetBus(p, 0));
    EXPECT_EQ(row->base.key, KWBUSCLIENT_TRACKVIEW);
    EXPECT_EQ(row->view, view);
    EXPECT_EQ(row->rowHeight, Prefs_Get()->trackHeight);
    EXPECT_STREQ(row->name, "Bus A");
    ASSERT_NE(row->ownerInfo, nullptr);
    EXPECT_EQ(row->ownerInfo->type, KWENV_OWNER_BUS);
    EXPECT_EQ(row->envelopes.owner, row->ownerInfo);
    ASSERT_NE(row->panLaneOwner, nullptr);
    EXPECT_EQ(row->panLaneOwner->ops->getSet(row->panLaneOwner), &row->envelopes);
    EXPECT_TRUE(row->panLaneOwner->ops->isPannable(row->panLaneOwner));
    EXPECT_EQ(ProjMixer_GetBusEnvelopes(ProjMixer_GetBus(p, 0)), &row->envelopes);
    // A second walk keeps the records and refreshes their names.
    std::strcpy(row->name, "stale");
    row->rowHeight = 99;
    ASSERT_EQ(TrackView_EnsureBusClients(view), S_OK);
    EXPECT_EQ(TrackView_GetBusViewClient(view, 1), row);
    EXPECT_STREQ(row->name, "Bus A");
    EXPECT_EQ(row->rowHeight, 99);
    // Replacing a key's record destroys the old one; detaching twice finds nothing.
    auto* other = TrackView_InitBusClient(static_cast<TrackViewBusClient*>(GlobalAlloc(GPTR, sizeof(TrackViewBusClient))),
                                          view, nullptr);
    ASSERT_EQ(other->base.ops->setUp(&other->base), S_OK);
    ASSERT_EQ(ProjMixer_AttachBusClient(ProjMixer_GetBus(p, 0), &other->base), S_OK);
    EXPECT_EQ(TrackView_GetBusViewClient(view, 1), other);
    EXPECT_EQ(other->base.bus, ProjMixer_GetBus(p, 0));
    EXPECT_EQ(ProjMixer_DetachBusClient(ProjMixer_GetBus(p, 0), KWBUSCLIENT_TRACKVIEW), S_OK);
    EXPECT_EQ(ProjMixer_DetachBusClient(ProjMixer_GetBus(p, 0), KWBUSCLIENT_TRACKVIEW), S_FALSE);
    EXPECT_EQ(ProjMixer_DetachBusClient(ProjMixer_GetBus(p, 0), 5), E_UNEXPECTED);
    EXPECT_EQ(ProjMixer_FindBusClient(ProjMixer_GetBus(p, 0), 0), nullptr);
}

// What the panner window would do with the lane's request: where it zoomed from, and the
// create record it was made with.
std::vector<std::string> g_panner;
void PannerCall(void*) {
    g_panner.push_back("sync");
}
void PannerZoom(void*, const RECT* r) {
    g_panner.push_back("zoom " + std::to_string(r->left) + "," + std::to_string(r->bottom));
}
void PannerFront(void*) {
    g_panner.push_back("front");
}
void PannerShow(const PannerCreateRecord* r) {
    g_panner.push_back(std::string("show ") + r->title + (r->target->lfeOnly ? " lfe" : ""));
}

TEST_F(BusRowsFixture, ThePanLaneOpensThePannerOnItsBus) {
    SetBusCount(2);
    TrackViewBusClient* row = Row(ProjMixer_GetBus(p, 1));
    ASSERT_NE(row, nullptr);
    BusPanLaneOwner* owner = row->panLaneOwner;
    IKWMixerIn* bus = owner->bus;
    const float y = 0.5f, centre = 0.25f;
    LONG yBits = 0, centreBits = 0;
    std::memcpy(&yBits, &y, 4);
    std::memcpy(&centreBits, &centre, 4);
    ASSERT_EQ(bus->SetPan(-0.75f, yBits, 0, 0, centreBits, 8, 1), S_OK);  // LFE only
    const RECT lane = {100, 200, 140, 230};

    // No panner window in the program: nothing opens, and the lane is not told it failed.
    g_panner.clear();
    EXPECT_EQ(owner->ops->applyPan(owner, &lane), S_OK);
    EXPECT_TRUE(g_panner.empty());
    // No panner open: the window is made from the bus's record.
    Panner_InstallShowWindow(PannerShow);
    EXPECT_EQ(owner->ops->applyPan(owner, &lane), S_OK);
    EXPECT_EQ(g_panner, std::vector<std::string>{"show Bus Surround Panner lfe"});

    // An open panner on another target zooms from the lane, takes the bus with its stored pan,
    // and comes to the front.
    const PannerViewOps ops = {PannerCall, PannerCall, PannerCall, PannerCall, PannerZoom, PannerFront};
    PannerView v{};
    v.ops = &ops;
    v.moveMode = 2;
    v.target.kind = KWPANTARGET_TRACK;
    Panner_SetView(&v);
    g_panner.clear();
    EXPECT_EQ(owner->ops->applyPan(owner, &lane), S_OK);
    const std::vector<std::string> expected = {"zoom 100,230", "sync", "sync", "sync", "sync", "front"};
    EXPECT_EQ(g_panner, expected);
    EXPECT_EQ(v.target.kind, KWPANTARGET_BUS);
    EXPECT_EQ(v.target.object, bus);
    EXPECT_EQ(v.target.lfeOnly, 1);
    EXPECT_STREQ(v.title, "Bus Surround Panner");
    EXPECT_EQ(v.moveMode, 0);
    EXPECT_FLOAT_EQ(v.state.x, -0.75f);
    EXPECT_FLOAT_EQ(v.state.y, 0.5f);
    EXPECT_FLOAT_EQ(v.state.centre, 0.25f);
    EXPECT_EQ(v.state.speakerMask, 8u);
    // A change of the bus reaches the panner through its refresh; a bus gone from the project
    // drops the target.
    ASSERT_EQ(bus->SetPan(0.5f, yBits, 0, 0, centreBits, 0x37, 1), S_OK);
    Panner_RevalidateTarget();
    EXPECT_FLOAT_EQ(v.state.x, 0.5f);
    EXPECT_EQ(v.target.lfeOnly, 0);
    SetBusCount(1);
    Panner_RevalidateTarget();
    EXPECT_EQ(v.target.kind, KWPANTARGET_NONE);
    // Without a rectangle there is no zoom.
    g_panner.clear();
    TrackViewBusClient* first = Row(ProjMixer_GetBus(p, 0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->panLaneOwner->ops->applyPan(first->panLaneOwner, nullptr), S_OK);
    EXPECT_EQ(g_panner.front(), "sync");
    EXPECT_EQ(v.target.object, ProjMixer_GetBus(p, 0));
    Panner_SetView(nullptr);
    Panner_InstallShowWindow(nullptr);
}

TEST_F(BusRowsFixture, TheStoredRecordReadsBackEqual) {
    TrackViewBusClient* row = Row(ProjMixer_GetMasterBus(p));
    ASSERT_NE(row, nullptr);
    row->minimized = 1;
    row->rowHeight = 77;
    const EnvelopePoint vol[] = {Point(0, 0.25f, KWENV_CURVE_LINEAR), Point(24576, 1.5f, KWENV_CURVE_SLOW)};
    const EnvelopePoint pan[] = {Point(100, -0.5f, KWENV_CURVE_HOLD)};
    ASSERT_EQ(Envelope_AddNew(&row->envelopes, 0, KWENV_SPAN_ALL, 0.0f, 2.0f, 1.0f, KWENV_ID_VOLUME, 2, vol), S_OK);
    ASSERT_EQ(Envelope_AddNew(&row->envelopes, 0, KWENV_SPAN_ALL, -1.0f, 1.0f, 0.0f, KWENV_ID_PAN, 1, pan), S_OK);
    IStream* s = nullptr;
    ASSERT_EQ(ProjMixer_NewMemStream(&s), S_OK);
    ASSERT_EQ(row->base.ops->persist(&row->base, s, 0), S_OK);
    const Bytes stored = BytesOf(s);
    ASSERT_GE(stored.size(), 20u);
    const Bytes head(stored.begin(), stored.begin() + 20);
    EXPECT_EQ(head, (Bytes{3, 0, 0, 0, 16, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 77, 0, 0, 0}));

    SetBusCount(1);
    IKWMixerIn* bus = ProjMixer_GetBus(p, 0);
    ASSERT_EQ(ProjMixer_ReadBusClient(s, bus), S_OK);
    s->Release();
    auto* back = reinterpret_cast<TrackViewBusClient*>(ProjMixer_FindBusClient(bus, KWBUSCLIENT_TRACKVIEW));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->minimized, 1);
    EXPECT_EQ(back->rowHeight, 77);
    EXPECT_EQ(back->base.bus, bus);
    const Envelope* v = Envelope_Find(&back->envelopes, KWENV_ID_VOLUME);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(Envelope_GetPointCount(v), 2);
    EXPECT_EQ(Envelope_GetPoints(v)[1].time, 24576);
    EXPECT_FLOAT_EQ(Envelope_GetPoints(v)[1].value, 1.5f);
    EXPECT_EQ(Envelope_GetPoints(v)[1].curve, KWENV_CURVE_SLOW);
    ASSERT_NE(Envelope_Find(&back->envelopes, KWENV_ID_PAN), nullptr);
    EXPECT_EQ(back->envelopes.owner, back->ownerInfo);
}

TEST_F(BusRowsFixture, ARowRecordOfAnotherVersionOrSizeKeepsTheDefaultsAndStillReadsTheEnvelopes) {
    TrackViewBusClient* row = Row(ProjMixer_GetMasterBus(p));
    ASSERT_NE(row, nullptr);
    const EnvelopePoint vol[] = {Point(0, 0.5f, KWENV_CURVE_LINEAR)};
    ASSERT_EQ(Envelope_AddNew(&row->envelopes, 0, KWENV_SPAN_ALL, 0.0f, 2.0f, 1.0f, KWENV_ID_VOLUME, 1, vol), S_OK);
    IStream* envelopes = nullptr;
    ASSERT_EQ(ProjMixer_NewMemStream(&envelopes), S_OK);
    ASSERT_EQ(Track_PersistEnvelope(&row->envelopes, envelopes, TRUE), S_OK);
    const Bytes set = BytesOf(envelopes);
    envelopes->Release();
    struct Case {
        const char* name;
        Bytes row;
    };
    const Case cases[] = {
        {"version 2", {16, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 50, 0, 0, 0}},
        {"no row record", {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Bytes b{3, 0, 0, 0};
        b.insert(b.end(), k.row.begin(), k.row.end());
        b.insert(b.end(), set.begin(), set.end());
        IStream* s = nullptr;
        ASSERT_EQ(ProjMixer_NewMemStream(&s), S_OK);
        ProjFile_WriteAll(s, b.data(), ULONG(b.size()));
        IKWMixerIn* bus = ProjMixer_GetMasterBus(p);
        ASSERT_EQ(ProjMixer_ReadBusClient(s, bus), S_OK);
        s->Release();
        auto* back = reinterpret_cast<TrackViewBusClient*>(ProjMixer_FindBusClient(bus, KWBUSCLIENT_TRACKVIEW));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->minimized, 0);
        EXPECT_EQ(back->rowHeight, Prefs_Get()->trackHeight);
        const Envelope* v = Envelope_Find(&back->envelopes, KWENV_ID_VOLUME);
        ASSERT_NE(v, nullptr);
        EXPECT_FLOAT_EQ(Envelope_GetPoints(v)[0].value, 0.5f);
    }
}

TEST_F(BusRowsFixture, WithoutTheMainViewTheStoredRecordIsKeptAsItWas) {
    const Bytes stored{3, 0, 0, 0, 16, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 40, 0, 0, 0};
    IStream* s = nullptr;
    ASSERT_EQ(ProjMixer_NewMemStream(&s), S_OK);
    ProjFile_WriteAll(s, stored.data(), ULONG(stored.size()));
    TrackView_SetMainView(nullptr);
    EXPECT_EQ(TrackView_CreateBusClientFromStream(s, ProjMixer_GetMasterBus(p), 0), nullptr);
    IKWMixerIn* master = ProjMixer_GetMasterBus(p);
    BusStateRecord state;
    ProjMixer_InitBusState(&state);
    KwList_CreateExZ(&state.clientStreams, sizeof(void*), 0, 0, KWLIST_ANYTHREAD, 0, 0, 0);
    void* word = s;
    KwList_InsertList(state.clientStreams, 0, &word, 1);
    ProjMixer_ApplyBusClients(&state, master);
    EXPECT_EQ(ProjMixer_FindBusClient(master, KWBUSCLIENT_TRACKVIEW), nullptr);
    tKWLIST* kept = nullptr;  // the bus keeps the stream and a capture writes it unchanged
    ASSERT_EQ(ProjMixer_CaptureBusClients(master, &kept), S_OK);
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->nItems, 1);
    EXPECT_EQ(BytesOf(static_cast<IStream*>(KwList_Word(kept, 0))), stored);
    // Once the view is there the stream becomes the record, and a capture writes the record.
    TrackView_SetMainView(&mainView);
    state.clientStreams = kept;
    ProjMixer_ApplyBusClients(&state, master);
    ProjMixer_ClearBusState(&state);
    auto* row = reinterpret_cast<TrackViewBusClient*>(ProjMixer_FindBusClient(master, KWBUSCLIENT_TRACKVIEW));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->minimized, 1);
    EXPECT_EQ(row->rowHeight, 40);
    tKWLIST* captured = nullptr;
    ASSERT_EQ(ProjMixer_CaptureBusClients(master, &captured), S_OK);
    ASSERT_NE(captured, nullptr);
    ASSERT_EQ(captured->nItems, 1);
    const Bytes again = BytesOf(static_cast<IStream*>(KwList_Word(captured, 0)));
    EXPECT_EQ(Bytes(again.begin(), again.begin() + 20), stored);
    ProjMixer_FreeClientStreams(captured);
}

TEST_F(BusRowsFixture, TheFeedListIsMadeOnceAndFreedOnce) {
    TrackViewBusClient* row = Row(ProjMixer_GetMasterBus(p));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(TrackView_BusClientFreeList(row), S_FALSE);
    EXPECT_EQ(TrackView_BusClientEnsureList(row), S_OK);
    ASSERT_NE(row->fxAutomation, nullptr);
    EXPECT_EQ(TrackView_BusClientEnsureList(row), S_FALSE);
    EXPECT_EQ(TrackView_BusClientFreeList(row), S_OK);
    EXPECT_EQ(row->fxAutomation, nullptr);
    // A record destroyed with its list leaves the base table behind (the memory is freed).
    EXPECT_EQ(TrackView_BusClientEnsureList(row), S_OK);
    EXPECT_EQ(ProjMixer_DetachBusClient(ProjMixer_GetMasterBus(p), KWBUSCLIENT_TRACKVIEW), S_OK);
}

}  // namespace
