// A bus's own envelopes heard through the engine on the test driver: the volume and pan
// envelopes of the master's and a sub bus's row records carry every captured frame, for any
// block size; an edit holding the project keeps the bus at its static level for that block;
// and an effect on a bus gets its parameter envelope from the bus's row as timed segments.
#include <gtest/gtest.h>

#include <climits>
#include <thread>
#include <tuple>

#include "app/project/model/project.h"
#include "app/render/engine/busoutput.h"
#include "app/render/engine/tests/playrig.h"
#include "app/render/mixer/fxrelink.h"
#include "app/render/mixer/projmixer.h"
#include "app/render/mixer/mixersetup.h"
#include "kernel/engine/transport/engineapi.h"
#include "app/trackview/busrows/busfxauto.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/tvtypes.h"
#include "kernel/plugins/tests/fxtest.h"

namespace {

using namespace playrig;

// Source frame (l, r) on channel c at the linear law's pan.
double Panned(double l, double r, int c, float pan) {
    PanGains g{1.0f, 1.0f, 0.0f, 0.0f};
    if (pan != 0.0f) {
        const PanInput in{1.0f, 1.0f, pan, 0.0f, 0.0f, 0, 0x3Fu};
        MixDsp_GetPanGains(&in, &g, KWPANLAW_LINEAR, 0);
    }
    return c == 0 ? double(g.g0) * l + double(g.g3) * r : double(g.g1) * r + double(g.g2) * l;
}

// The rig's project with its bus rows: the rig's mixer is the active one and the project's
// bus list holds its buses (sub buses too).
struct BusRig : PlayRig {
    TrackViewWnd mainView{};  // the main view the rows belong to
    explicit BusRig(int block, DWORD subBuses = 0) : PlayRig(block, true, subBuses) {
        project->mixerProps.busCount = LONG(subBuses);
        for (DWORD i = 0; i < subBuses; ++i) project->mixerProps.busRouting[i] = KWMIXER_TO_MASTER;
        Mixer_SetActive(mixer);
        EXPECT_EQ(ProjMixer_RebuildBusList(project, 0), S_OK);
        TrackView_SetMainView(&mainView);
        EXPECT_EQ(TrackView_EnsureBusClients(TrackView_GetMainView()), S_OK);
    }
    ~BusRig() {
        TrackView_SetMainView(nullptr);
        ProjMixer_FreeBusLists(project, TRUE);
        Mixer_SetActive(nullptr);
    }
    // The envelope set of the master (row 0) or a sub bus (row n).
    EnvelopeSet* Envelopes(LONG row) {
        TrackViewBusClient* r = TrackView_GetBusViewClient(TrackView_GetMainView(), row);
        EXPECT_NE(r, nullptr);
        return r ? &r->envelopes : nullptr;
    }
};

TEST(BusPlay, ABusVolumeEnvelopeGivesItsGainAtEveryFrame) {
    struct Case {
        const char* name;
        int block;
        DWORD subBuses;
        LONG row;  // the bus with the envelope: 0 the master, 1 the first sub bus
    };
    const Case cases[] = {
        {"master, 256-frame blocks", 256, 0, 0},
        {"master, 1,024-frame blocks", 1024, 0, 0},
        {"sub bus, 512-frame blocks", 512, 1, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        BusRig rig(k.block, k.subBuses);
        const LONGLONG n = Frames(kQuarterTicks * 3);
        tKWTRACK* t = rig.Track(rig.Media(Signal(n, 441.0)));
        t->outputBus = k.row;
        rig.Event(t, 0, 3);
        ASSERT_EQ(Envelope_AddNew(rig.Envelopes(k.row), 0, KWENV_SPAN_ALL, 0.0f, 2.0f, 1.0f, KWENV_ID_VOLUME, 4,
                                  kVolume),
                  S_OK);
        rig.Play();
        const std::vector<float> out = rig.Pull(n);
        for (LONGLONG f = 0; f < n; ++f)
            for (int c = 0; c < 2; ++c)
                ASSERT_NEAR(out[size_t(f) * 2 + c], VolumeAt(f) * rig.streams[0]->At(f, c), 2e-6)
                    << "frame " << f << " channel " << c;
        EXPECT_EQ(Engine_GetMixState()->resyncs, 0);
    }
}

TEST(BusPlay, ABusPanEnvelopeAcrossCentreFollowsTheLawWithTheBusGains) {
    // The bus's pan (the envelope's negation) runs from -0.5 to 0.5 over a quarter and the
    // master's channel gains stay on it.
    const EnvelopePoint pan[] = {Point(0, 0.5f, KWENV_CURVE_LINEAR), Point(kQuarterTicks, -0.5f, KWENV_CURVE_LINEAR)};
    const EnvelopePoint half[] = {Point(0, 0.5f, KWENV_CURVE_HOLD)};
    for (const bool withVolume : {false, true}) {
        SCOPED_TRACE(withVolume ? "with a volume envelope" : "pan alone");
        BusRig rig(256);
        const LONGLONG n = Frames(kQuarterTicks) + 4096;
        tKWTRACK* t = rig.Track(rig.Media(Signal(n, 441.0)));
        rig.Event(t, 0, 2);
        ASSERT_EQ(Envelope_AddNew(rig.Envelopes(0), 0, KWENV_SPAN_ALL, -1.0f, 1.0f, 0.0f, KWENV_ID_PAN, 2, pan), S_OK);
        if (withVolume) {
            ASSERT_EQ(Envelope_AddNew(rig.Envelopes(0), 0, KWENV_SPAN_ALL, 0.0f, 2.0f, 1.0f, KWENV_ID_VOLUME, 1, half),
                      S_OK);
        }
        const double gains[2] = {0.8, 0.8};
        ASSERT_EQ(rig.mixer->MasterBuses()[0]->SetChannelGains(gains, 0x3), S_OK);
        rig.Play();
        const std::vector<float> out = rig.Pull(n);
        const double volume = withVolume ? 0.5 : 1.0;
        for (LONGLONG f = 0; f < n; ++f) {
            const double p = f < kQuarterFrames ? -0.5 + double(f) / double(kQuarterFrames) : 0.5;
            for (int c = 0; c < 2; ++c) {
                const double want =
                    0.8 * volume * Panned(rig.streams[0]->At(f, 0), rig.streams[0]->At(f, 1), c, float(p));
                ASSERT_NEAR(out[size_t(f) * 2 + c], want, 2e-6) << "frame " << f << " channel " << c;
            }
        }
    }
}

// While an edit holds the project the block cannot read the bus's envelopes: it plays at the
// bus's static level, and the block is counted.
TEST(BusPlay, AnEditHoldingTheProjectLeavesTheBusAtItsStaticLevelForTheBlock) {
    BusRig rig(256);
    const LONGLONG n = 4096;
    tKWTRACK* t = rig.Track(rig.Media(std::vector<float>(size_t(n) * 2, 0.5f)));
    rig.Event(t, 0, 1);
    const EnvelopePoint quarter[] = {Point(0, 0.25f, KWENV_CURVE_HOLD)};
    ASSERT_EQ(Envelope_AddNew(rig.Envelopes(0), 0, KWENV_SPAN_ALL, 0.0f, 2.0f, 1.0f, KWENV_ID_VOLUME, 1, quarter),
              S_OK);
    rig.Play();
    std::vector<float> out = rig.Pull(256);
    EXPECT_NEAR(out[0], 0.125, 1e-7);
    // The bus output on its own, on a mixing thread, while this thread edits the project.
    _tmixercb record{};
    record.size = sizeof record;
    record.mixer = rig.mixer;
    record.bus = rig.mixer->MasterBuses()[0];
    record.busKind = BUSTYPE_MASTER;
    record.format = TestFloatFormat(2, kRate);
    std::vector<float> block(512, 0.5f);
    const LONG resyncs = Engine_GetMixState()->resyncs;
    Project_Lock(rig.project, 1);
    std::thread mixing([&] { EXPECT_EQ(Engine_ProcessBusOutput(&record, block.data(), 256, 256), KWMIXCB_INPLACE); });
    mixing.join();
    Project_Unlock(rig.project, 1);
    EXPECT_NEAR(block[0], 0.5, 1e-7);
    EXPECT_EQ(Engine_GetMixState()->resyncs, resyncs + 1);
    // Once the edit is done the next block hears the envelope again.
    std::thread after([&] { Engine_ProcessBusOutput(&record, block.data(), 256, 512); });
    after.join();
    EXPECT_NEAR(block[0], 0.125, 1e-7);
}

using Segment = TestFxSegment;

std::vector<Segment> Queued(IKWGraphBuilder* graph) {
    const std::vector<IKWFilterWrapper*> fx = TestFx_Wrappers(graph);
    EXPECT_EQ(fx.size(), 1u);
    ITestFx* test = nullptr;
    if (!fx.empty()) {
        EXPECT_EQ(fx[0]->QueryFilterInterface(IID_ITestFx, reinterpret_cast<void**>(&test)), S_OK);
    }
    std::vector<Segment> out = TestFx_Queued(test);
    if (test) test->Release();
    for (IKWFilterWrapper* w : fx) w->Release();
    return out;
}

// The master's effect chain gets its plug-in's parameter envelope from the master's row,
// bound to the plug-in where the chain now holds it: each segment added before the audio that
// needs it, the used ones taken back, the last one left open; the chain's feed goes with the
// plug-in.
TEST(BusPlay, AnEffectOnABusFollowsTheBusParameterEnvelope) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    TestFx_RegisterAll();
    {
        BusRig rig(256);
        tKWTRACK* t = rig.Track(rig.Media(Signal(3 * kQuarterFrames, 441.0)));
        rig.Event(t, 0, 3);
        const EnvelopePoint points[] = {Point(0, 0.5f, KWENV_CURVE_LINEAR), Point(kQuarterTicks, 1.0f, KWENV_CURVE_HOLD),
                                        Point(kQuarterTicks * 2, 0.25f, KWENV_CURVE_LINEAR)};
        EnvelopeSet* set = rig.Envelopes(0);
        ASSERT_EQ(Envelope_AddNew(set, 0, KWENV_SPAN_ALL, 0.0f, 2.0f, 1.0f, KWENV_ID_FXPARAM_FIRST, 3, points), S_OK);
        Envelope* e = Envelope_Find(set, KWENV_ID_FXPARAM_FIRST);
        e->plugInIndex = 0;
        e->paramIndex = 0;
        // The master's chain: the bus's own graph, with the test effect in it.
        KwBusNode* master = rig.mixer->MasterBuses()[0];
        ASSERT_EQ(master->EnableCapture(TRUE), S_OK);
        IKWGraphBuilder* graph = nullptr;
        ASSERT_EQ(master->GetCaptureStream(reinterpret_cast<void**>(&graph)), S_OK);
        IKWFilterWrapper* wrapper = nullptr;
        ASSERT_EQ(graph->AddFilter(TestFx_ClassId(kFxGain), u"gain", &wrapper), S_OK);
        wrapper->Release();
        // The envelope names the effect at a stale place, as a loaded bus state may: relinking
        // binds it to the chain's, and the mixer configured for the project then hands the
        // plug-in's announcement to the bus rows, which build its feed.
        e->plugInIndex = 3;
        e->classId = TestFx_ClassId(kFxGain);
        TrackViewBusClient* row = TrackView_GetBusViewClient(TrackView_GetMainView(), 0);
        EXPECT_EQ(row->fxAutomation, nullptr);  // nothing registered on the mixer yet
        ProjMixer_RelinkBusFxEnvelopes(master, graph);
        EXPECT_EQ(e->plugInIndex, 0);
        ASSERT_EQ(ProjMixer_RegisterBusFxCallback(rig.project, rig.mixer), S_OK);
        ASSERT_NE(row->fxAutomation, nullptr);
        ASSERT_EQ(row->fxAutomation->nItems, 1);
        EXPECT_NE(FxAuto_FindBusFxFeed(rig.project, master, 0), nullptr);
        // 120 BPM: a quarter note is half a second.
        const Segment rise{0, 5000000, 0.5f, 1.0f, MP_CURVE_LINEAR};
        const Segment hold{5000000, 10000000, 1.0f, 1.0f, MP_CURVE_JUMP};
        const Segment last{10000000, LLONG_MAX, 0.25f, 0.25f, MP_CURVE_LINEAR};
        rig.Play();
        LONGLONG at = 0;
        auto playTo = [&](LONGLONG frame) {
            while (at < frame) {
                rig.Pull(rig.blockFrames);
                at += rig.blockFrames;
            }
        };
        playTo(256);
        EXPECT_EQ(Queued(graph), std::vector<Segment>{rise});
        playTo(kQuarterFrames);
        EXPECT_EQ(Queued(graph), (std::vector<Segment>{rise, hold}));
        playTo(kQuarterFrames * 3 / 2);
        EXPECT_EQ(Queued(graph), std::vector<Segment>{hold});
        playTo(kQuarterFrames * 2 + 1024);
        EXPECT_EQ(Queued(graph), std::vector<Segment>{last});
        rig.mixer->UnprepareAll();
        // The plug-in leaving the chain takes its feed, and the emptied list, with it.
        ASSERT_EQ(graph->RemoveAllFilters(), S_OK);
        EXPECT_EQ(FxAuto_FindBusFxFeed(rig.project, master, 0), nullptr);
        EXPECT_EQ(row->fxAutomation, nullptr);
        graph->Release();
        EXPECT_EQ(master->EnableCapture(FALSE), S_OK);
    }
    CoUninitialize();
}

}  // namespace
