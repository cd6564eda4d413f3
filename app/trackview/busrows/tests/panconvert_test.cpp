// The mixer becoming surround: every track and every bus row feeding the master that has pan
// automation gets its front/rear and smoothness envelopes with a point at every pan point, a
// lane tall enough for the keyframes, and the track list's pan fader mode goes back to volume;
// a new FX bus with effects gets the main view's row record before they go on.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "app/project/document/current.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/tests/mixerrig.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/busrows/panconvert.h"
#include "app/trackview/busrows/tests/busrowstest.h"
#include "app/trackview/envelopes/envelope_services.h"
#include "kernel/plugins/fxgraph.h"

namespace {

using namespace busrowstest;

struct PanConvertFixture : ProjectWithRows {
    TrackViewWnd* view = nullptr;

    // Bus A plays to the master, bus B to a hardware output.
    void SetUp() override {
        Open({KWMIXER_TO_MASTER, 0});
        view = TrackView_GetMainView();
    }
    static void Add(EnvelopeSet* set, LONG id, std::vector<EnvelopePoint> points) {
        float lo = 0, hi = 0, def = 0;
        ASSERT_TRUE(Envelope_GetStandardRange(id, &lo, &hi, &def));
        ASSERT_EQ(Envelope_AddNew(set, 0, KWENV_SPAN_ALL, lo, hi, def, id, LONG(points.size()), points.data()), S_OK);
    }
    static TrackViewBusClient* Row(IKWMixerIn* bus) {
        return reinterpret_cast<TrackViewBusClient*>(ProjMixer_FindBusClient(bus, KWBUSCLIENT_TRACKVIEW));
    }
    static void SetPanY(IKWMixerIn* bus, float y) {
        LONG word = 0;
        std::memcpy(&word, &y, sizeof word);
        ASSERT_EQ(bus->SetPan(0.0f, word, 0, 0, 0, 0, 0), S_OK);
    }
    // Times and values of an envelope's points; empty without the envelope.
    static std::vector<std::pair<LONGLONG, float>> Points(const EnvelopeSet* set, LONG id) {
        std::vector<std::pair<LONGLONG, float>> out;
        const Envelope* e = Envelope_Find(set, id);
        for (LONG i = 0; i < Envelope_GetPointCount(e); ++i)
            out.emplace_back(Envelope_GetPoints(e)[i].time, Envelope_GetPoints(e)[i].value);
        return out;
    }
};

using PointList = std::vector<std::pair<LONGLONG, float>>;

// Both ways to a 5.1 mixer convert: the mixer type alone and a whole new set-up.
TEST_F(PanConvertFixture, SwitchingToSurroundCompletesThePanSetsOfTracksAndBuses) {
    const std::pair<const char*, std::function<HRESULT()>> ways[] = {
        {"mixer type", [&] { return ProjMixer_SetMixerType(p, KWMIXER_SURROUND, 6); }},
        {"mixer properties",
         [&] {
             _tmixerprops next = p->mixerProps;
             next.mixerType = KWMIXER_SURROUND;
             next.channelCount = 6;
             next.callbacks.busStates = nullptr;
             return ProjMixer_ApplyMixerProps(p, &next, FALSE);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.first);
        ASSERT_EQ(ProjMixer_SetMixerType(p, KWMIXER_STEREO, 2), p->mixerProps.mixerType == KWMIXER_STEREO
                                                                     ? KWE_NOCHANGE
                                                                     : S_OK);
        // A track panned by an envelope (pan y 0.25), one with volume automation only.
        tKWTRACK* panned = nullptr;
        tKWTRACK* plain = nullptr;
        ASSERT_EQ(Project_CreateTrack(&panned, p, KWTRACK_AUDIO, 0, "panned"), S_OK);
        ASSERT_EQ(Project_CreateTrack(&plain, p, KWTRACK_AUDIO, 1, "plain"), S_OK);
        const float panY = 0.25f;
        std::memcpy(&panned->mixPrefs[0], &panY, sizeof panY);
        panned->height = 10;
        plain->height = 10;
        Add(&panned->envelopes, KWENV_ID_PAN, {Point(0, -0.5f, KWENV_CURVE_LINEAR), Point(1000, 0.5f, 1)});
        Add(&plain->envelopes, KWENV_ID_VOLUME, {Point(0, 1.0f, 1)});
        // Bus A feeds the master and has a pan envelope and a front/rear envelope of its own;
        // bus B plays to an output: it is left alone.
        IKWMixerIn* busA = ProjMixer_GetBus(p, 0);
        IKWMixerIn* busB = ProjMixer_GetBus(p, 1);
        ASSERT_NE(Row(busA), nullptr);
        ASSERT_NE(Row(busB), nullptr);
        SetPanY(busA, -0.75f);
        Row(busA)->rowHeight = 5;
        Add(&Row(busA)->envelopes, KWENV_ID_PAN, {Point(0, 0.0f, 1), Point(500, 1.0f, 1)});
        Add(&Row(busA)->envelopes, KWENV_ID_FRONTREAR, {Point(0, 1.0f, 1), Point(1000, 0.0f, 1)});
        Add(&Row(busB)->envelopes, KWENV_ID_PAN, {Point(0, 0.0f, 1)});
        static int panResets;
        panResets = 0;
        static const TrackListViewHooks kHooks = {[](TrackViewWnd*, BOOL panOnly) { panResets += panOnly ? 1 : 100; },
                                                  nullptr, nullptr, nullptr};
        TrackList_InstallViewHooks(&kHooks);

        ASSERT_EQ(way.second(), S_OK);

        const LONG lane = Envelope_GetLabelHeight(1) + 24;
        EXPECT_EQ(Points(&panned->envelopes, KWENV_ID_FRONTREAR), (PointList{{0, 0.25f}, {1000, 0.25f}}));
        EXPECT_EQ(Points(&panned->envelopes, KWENV_ID_SMOOTHNESS), (PointList{{0, 1.0f}, {1000, 1.0f}}));
        EXPECT_EQ(Points(&panned->envelopes, KWENV_ID_PAN), (PointList{{0, -0.5f}, {1000, 0.5f}}));
        EXPECT_EQ(panned->height, lane);
        EXPECT_EQ(Envelope_Find(&plain->envelopes, KWENV_ID_FRONTREAR), nullptr);
        EXPECT_EQ(plain->height, 10);
        EXPECT_EQ(Points(&Row(busA)->envelopes, KWENV_ID_FRONTREAR), (PointList{{0, 1.0f}, {500, 0.5f}, {1000, 0.0f}}));
        EXPECT_EQ(Points(&Row(busA)->envelopes, KWENV_ID_SMOOTHNESS), (PointList{{0, 1.0f}, {500, 1.0f}}));
        EXPECT_EQ(Row(busA)->rowHeight, lane);
        EXPECT_EQ(Envelope_Find(&Row(busB)->envelopes, KWENV_ID_FRONTREAR), nullptr);
        EXPECT_EQ(panResets, 1);  // a pan fader mode returns to volume
        TrackList_InstallViewHooks(nullptr);

        // The bus's own pan y starts a front/rear envelope it did not have.
        Envelope_Remove(&Row(busA)->envelopes, KWENV_ID_FRONTREAR);
        ASSERT_EQ(Envelope_ConvertPanForMixerType(p), S_OK);
        EXPECT_EQ(Points(&Row(busA)->envelopes, KWENV_ID_FRONTREAR), (PointList{{0, -0.75f}, {500, -0.75f}}));

        for (tKWTRACK* t : {panned, plain}) ASSERT_EQ(Project_RemoveTrack(p, t, FALSE), S_OK);
        for (IKWMixerIn* bus : {busA, busB}) Envelope_FreeAll(&Row(bus)->envelopes);
    }
}

// The keyframe lane's label follows the UI font and disappears with the pan envelopes.
TEST_F(PanConvertFixture, TheLabelHeightIsEvenOrHalfAndOddAndNoneWhilePanIsHidden) {
    const LONG full = Envelope_GetLabelHeight(1);
    EXPECT_EQ(full % 2, 0);
    EXPECT_EQ(Envelope_GetLabelHeight(0), (full / 2 + 1) | 1);
    Envelope_SetKindShown(KWENV_ID_PAN, FALSE);
    EXPECT_EQ(Envelope_GetLabelHeight(1), 0);
    Envelope_SetKindShown(KWENV_ID_PAN, TRUE);
}

// An FX bus added with its effects gets the main view's row before they go on; without a main
// view it gets none (the view makes its rows when it comes).
TEST_F(PanConvertFixture, ANewFxBusWithEffectsGetsTheMainViewsRow) {
    for (bool withView : {true, false}) {
        SCOPED_TRACE(withView);
        if (!withView) TrackView_SetMainView(nullptr);
        IKWGraphBuilder* graph = nullptr;
        ASSERT_EQ(KwAudio_CreateGraphObject(&graph), S_OK);
        ASSERT_EQ(ProjMixer_AddBus(p, KWBUS_FX, graph, nullptr, TRUE), S_OK);
        graph->Release();
        IKWMixerIn* bus = ProjMixer_GetFxBus(p, ProjMixer_GetNumFxBuses(p) - 1);
        ASSERT_NE(bus, nullptr);
        EXPECT_EQ(Row(bus) != nullptr, withView);
    }
}

}  // namespace
