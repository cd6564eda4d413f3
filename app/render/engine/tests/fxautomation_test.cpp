// The automation feed of one effect parameter against a plug-in that keeps the segments it is
// given: what each range adds and takes back, curves the parameter cannot follow, an envelope
// taken out of the feed, the loop's offset, and the parameter-change callback object the feed
// registers on the plug-in. Without a current project, envelope ticks are taken as 100-ns
// times.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>
#include <tuple>
#include <vector>

#include "app/render/engine/fxautomation.h"
#include "app/render/engine/tests/fakeparams.h"

namespace {

using namespace fakeparams;

// A parameter envelope of effect 0, parameter 0, on a set of its own, and the feed over it.
struct Fixture {
    EnvelopeSet set{};
    FakeParams* params;
    FxAutoFeed feed{};
    Fixture(DWORD caps, std::vector<EnvelopePoint> points) : params(new FakeParams(caps)) {
        params->AddRef();
        Envelope_InitSet(&set, nullptr);
        EXPECT_EQ(Envelope_AddNew(&set, 0, KWENV_SPAN_ALL, 0.0f, 1.0f, 0.5f, KWENV_ID_FXPARAM_FIRST,
                                  LONG(points.size()), points.data()),
                  S_OK);
        Envelope* e = Envelope_Find(&set, KWENV_ID_FXPARAM_FIRST);
        e->plugInIndex = 0;
        e->paramIndex = 0;
        EXPECT_EQ(FxAuto_BuildFeed(&feed, 0, CLSID{}, params, params, &set), S_OK);
    }
    ~Fixture() {
        FxAuto_FreeFeedCursors(&feed);
        FxAuto_DetachUiCallback(&feed, params);
        Envelope_FreeAll(&set);
        params->Release();
    }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;
};

TEST(FxAutomation, RangesInsideTheOpenSegmentAddAndFlushNothing) {
    Fixture f(kAllCurves, {Point(0, 0.0f, KWENV_CURVE_LINEAR), Point(1000, 1.0f, KWENV_CURVE_LINEAR)});
    ASSERT_EQ(FxAuto_ResetFeed(&f.feed, f.params, 0, 100, 0), S_OK);
    const std::vector<Segment> rise{{0, 1000, 0.0f, 1.0f, MP_CURVE_LINEAR}};
    EXPECT_EQ(f.params->queue, rise);
    const int adds = f.params->adds, flushes = f.params->flushes;
    for (LONGLONG t = 100; t < 900; t += 100) FxAuto_FeedStreamRange(&f.feed, f.params, t, 100);
    EXPECT_EQ(f.params->adds, adds);
    EXPECT_EQ(f.params->flushes, flushes);
    // Crossing the point adds the last segment, open to the end of time; the next range
    // takes back the one used up.
    FxAuto_FeedStreamRange(&f.feed, f.params, 900, 200);
    FxAuto_FeedStreamRange(&f.feed, f.params, 1100, 100);
    const std::vector<Segment> last{{1000, LLONG_MAX, 1.0f, 1.0f, MP_CURVE_LINEAR}};
    EXPECT_EQ(f.params->queue, last);
}

TEST(FxAutomation, ACurveTheParameterCannotFollowIsHeldOverEachRange) {
    // A slow curve (square) on a parameter that only jumps and ramps linearly.
    Fixture f(MP_CURVE_JUMP | MP_CURVE_LINEAR,
              {Point(0, 0.0f, KWENV_CURVE_SLOW), Point(1000, 1.0f, KWENV_CURVE_LINEAR)});
    FxAuto_ResetFeed(&f.feed, f.params, 500, 100, 0);
    const float v500 = Envelope_ValueAt(Envelope_Find(&f.set, KWENV_ID_FXPARAM_FIRST), 500, -1);
    EXPECT_EQ(f.params->queue, (std::vector<Segment>{{500, 600, v500, v500, MP_CURVE_JUMP}}));
    FxAuto_FeedStreamRange(&f.feed, f.params, 600, 100);
    const float v600 = Envelope_ValueAt(Envelope_Find(&f.set, KWENV_ID_FXPARAM_FIRST), 600, -1);
    EXPECT_EQ(f.params->queue, (std::vector<Segment>{{600, 700, v600, v600, MP_CURVE_JUMP}}));
    EXPECT_LT(v500, v600);
}

TEST(FxAutomation, AnEnvelopeTakenOutOfTheFeedFlushesWhatIsQueued) {
    Fixture f(kAllCurves, {Point(0, 0.25f, KWENV_CURVE_HOLD), Point(1000, 0.75f, KWENV_CURVE_LINEAR)});
    FxAuto_ResetFeed(&f.feed, f.params, 0, 100, 0);
    EXPECT_EQ(f.params->queue, (std::vector<Segment>{{0, 1000, 0.25f, 0.25f, MP_CURVE_JUMP}}));
    Envelope_Find(&f.set, KWENV_ID_FXPARAM_FIRST)->flags |= KWENV_FLAG_BYPASSFX;
    FxAuto_FeedStreamRange(&f.feed, f.params, 100, 100);
    EXPECT_TRUE(f.params->queue.empty());
    // Fed again once the mark is off.
    Envelope_Find(&f.set, KWENV_ID_FXPARAM_FIRST)->flags &= ~KWENV_FLAG_BYPASSFX;
    FxAuto_FeedStreamRange(&f.feed, f.params, 200, 100);
    EXPECT_EQ(f.params->queue, (std::vector<Segment>{{0, 1000, 0.25f, 0.25f, MP_CURVE_JUMP}}));
}

TEST(FxAutomation, TheStreamReachingTheLoopEndMapsBackToTheLoopStart) {
    Fixture f(kAllCurves, {Point(0, 0.0f, KWENV_CURVE_LINEAR)});
    _tag_looppoint loop{};
    loop.enabled = 1;
    loop.timeStart = 10000000;  // 1 s to 2 s, whole samples at 1 kHz
    loop.timeLength = 10000000;
    struct Step {
        LONGLONG stream;
        LONGLONG offset;  // after the step
        BOOL armed;
    } steps[] = {
        {5000000, 0, FALSE},         // before the loop: nothing
        {15000000, 0, TRUE},         // inside: armed
        {20000000, 10000000, TRUE},  // at the loop end: back to its start
        {25000000, 10000000, TRUE},  // a second pass runs on
        {30000000, 20000000, TRUE},  // and wraps again
    };
    for (const Step& s : steps) {
        FxAuto_AdjustForLoop(&f.feed, loop, s.stream, 1000);
        EXPECT_EQ(f.feed.offset, s.offset) << s.stream;
        EXPECT_EQ(f.feed.loopArmed, s.armed) << s.stream;
    }
    // Playback that starts after the loop end is not wrapped.
    FxAutoFeed late{};
    FxAuto_AdjustForLoop(&late, loop, 25000000, 1000);
    EXPECT_EQ(late.offset, 0);
    EXPECT_FALSE(late.loopArmed);
    loop.enabled = 0;
    FxAuto_AdjustForLoop(&f.feed, loop, 31000000, 1000);
    EXPECT_FALSE(f.feed.loopArmed);
}

// Building a feed registers one callback object on a plug-in that takes one, and a rebuild
// keeps it; a plug-in without the registration interface is fed all the same.
TEST(FxAutomation, BuildingAFeedRegistersOneCallbackObjectWhereThePlugInTakesIt) {
    EnvelopeSet set{};
    Envelope_InitSet(&set, nullptr);
    for (bool registers : {true, false}) {
        SCOPED_TRACE(registers);
        auto* params = new FakeParams(kAllCurves, registers);
        params->AddRef();
        FxAutoFeed feed{};
        EXPECT_EQ(FxAuto_BuildFeed(&feed, 0, CLSID{}, params, params, &set), S_OK);
        EXPECT_EQ(feed.cursorCount, 1);
        EXPECT_EQ(feed.uiCallback != nullptr, registers);
        EXPECT_EQ(params->callback != nullptr, registers);
        EXPECT_EQ(FxAuto_BuildFeed(&feed, 0, CLSID{}, params, params, &set), S_OK);
        EXPECT_EQ(params->registrations, registers ? 1 : 0);
        EXPECT_EQ(FxAuto_AttachUiCallback(&feed, params), registers ? S_FALSE : E_NOINTERFACE);
        // Detach hands the plug-in null and frees the object (the leak check would see it).
        EXPECT_EQ(FxAuto_DetachUiCallback(&feed, params), S_FALSE);
        EXPECT_EQ(feed.uiCallback, nullptr);
        EXPECT_EQ(params->callback, nullptr);
        FxAuto_FreeFeedCursors(&feed);
        params->Release();
    }
    Envelope_FreeAll(&set);
}

// The registration's own answer comes back, and the object is kept even when the plug-in
// refuses it, so that the detach still takes it back.
TEST(FxAutomation, TheRegistrationsAnswerIsReturnedAndTheObjectKept) {
    auto* params = new FakeParams(kAllCurves, true);
    params->AddRef();
    params->registerResult = E_FAIL;
    FxAutoFeed feed{};
    EXPECT_EQ(FxAuto_AttachUiCallback(&feed, params), E_FAIL);
    ASSERT_NE(feed.uiCallback, nullptr);
    EXPECT_EQ(FxAuto_DetachUiCallback(&feed, params), S_FALSE);
    EXPECT_EQ(FxAuto_DetachUiCallback(&feed, params), S_FALSE);  // nothing left: still 1
    EXPECT_EQ(params->callback, nullptr);
    params->Release();
}

// The object the plug-in is handed: its interfaces, and notifications that succeed from many
// threads at once while references come and go.
TEST(FxAutomation, TheCallbackObjectAnswersItsInterfacesAndEveryNotification) {
    auto* params = new FakeParams(kAllCurves, true);
    params->AddRef();
    FxAutoFeed feed{};
    ASSERT_EQ(FxAuto_AttachUiCallback(&feed, params), S_OK);
    IMediaParamsUICallback* cb = params->callback;
    ASSERT_NE(cb, nullptr);
    void* face = nullptr;
    EXPECT_EQ(cb->QueryInterface(IID_IUnknown, &face), S_OK);
    EXPECT_EQ(face, static_cast<IUnknown*>(cb));
    static_cast<IUnknown*>(face)->Release();
    EXPECT_EQ(cb->QueryInterface(IID_IMediaParamsUICallback, &face), S_OK);
    EXPECT_EQ(face, cb);
    cb->Release();
    face = &face;
    EXPECT_EQ(cb->QueryInterface(IID_IMediaParams, &face), E_NOINTERFACE);
    EXPECT_EQ(face, nullptr);
    EXPECT_EQ(cb->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                DWORD index = 0;
                float value = 0.5f;
                cb->AddRef();
                if (cb->ParamsBeginCapture(1, &index) != S_OK || cb->ParamsChanged(1, &index, &value) != S_OK ||
                    cb->ParamsEndCapture(1, &index) != S_OK)
                    ++failures;
                cb->Release();
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // Held by the plug-in and the feed: one more reference makes three.
    EXPECT_EQ(cb->AddRef(), 3u);
    EXPECT_EQ(cb->Release(), 2u);
    FxAuto_DetachUiCallback(&feed, params);
    params->Release();
}

}  // namespace

namespace {

// Cursors appended one by one past the list's first size keep their descriptions and find
// their parameter's envelope (one marked for removal is none).
TEST(FxAutomation, AddedCursorsKeepTheirInfoAndFindTheirEnvelopes) {
    EnvelopeSet set{};
    Envelope_InitSet(&set, nullptr);
    const EnvelopePoint pts[] = {Point(0, 0.5f, KWENV_CURVE_LINEAR)};
    const LONG params[] = {3, 1, 6};
    for (LONG k = 0; k < 3; ++k) {
        ASSERT_EQ(Envelope_AddNew(&set, 0, KWENV_SPAN_ALL, 0.0f, 1.0f, 0.5f, KWENV_ID_FXPARAM_FIRST + k, 1, pts), S_OK);
        Envelope* e = Envelope_Find(&set, KWENV_ID_FXPARAM_FIRST + k);
        e->plugInIndex = 2;
        e->paramIndex = params[k];
        e->removalMark = k == 2 ? 1 : 0;
    }
    FxAutoFeed feed{};
    feed.envelopes = &set;
    feed.fxIndex = 2;
    for (LONG p = 0; p < 9; ++p) {
        MP_PARAMINFO info{};
        info.mopCaps = DWORD(p + 1);
        ASSERT_EQ(FxAuto_AddParamCursor(&feed, info), S_OK);
    }
    ASSERT_EQ(feed.cursorCount, 9);
    EXPECT_GE(feed.cursorCapacity, 9);
    for (LONG p = 0; p < 9; ++p) {
        const FxAutoParamCursor& c = feed.cursors[p];
        EXPECT_EQ(c.info.mopCaps, DWORD(p + 1)) << p;
        EXPECT_EQ(c.lastPoint, -1) << p;
        EXPECT_FALSE(c.hasSegments) << p;
        const LONG expected = p == 3 ? 0 : p == 1 ? 1 : -1;  // parameter 6's envelope is being removed
        EXPECT_EQ(c.envelopeIndex, expected) << p;
    }
    // The cache is tried first and corrected when the set moved under it.
    feed.cursors[3].envelopeIndex = 1;
    EXPECT_EQ(FxAuto_FindParamEnvelope(&feed, &feed.cursors[3], 3), Envelope_GetAt(&set, 0));
    EXPECT_EQ(feed.cursors[3].envelopeIndex, 0);
    FxAuto_FreeFeedCursors(&feed);
    EXPECT_EQ(feed.cursorCapacity, 0);
    Envelope_FreeAll(&set);
}

}  // namespace
