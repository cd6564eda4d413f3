// Stretch markers and transient detection: placement of automatic markers on the grid and
// at beat points (by distance and strength), the 4.5 ms spacing, grid doubling, slicing
// with passive markers and out-of-order markers, trimming, and the detector on synthetic
// onsets with cancellation and progress.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/render/stretchmarkers.h"
#include "app/render/tests/loopfixture.h"

namespace {

using loopfx::Loop;

// Runs the stretch-marker code on small in-memory loops and compares the resulting lists with
// positions worked out by hand. Beat points, added directly or found by Stretch_DetectOnsets, feed
// Stretch_PlaceMarkers, which fills the marker list; the slicing calls then turn that list into
// slices. The beat points, markers and slices hang off one loop info, so a test that reuses a loop
// frees or recreates the lists between steps.
std::vector<int64_t> Markers(const tKWLOOPINFO* info) {
    std::vector<int64_t> v;
    for (int32_t i = 0; i < info->markers.markers->nItems; ++i)
        v.push_back(LoopList_At<StretchMarker>(info->markers.markers, i)->position);
    return v;
}

// Both ends are included when the span is a multiple of the step: Grid(18000, 90000, 6000) gives
// 13 values, the last 90000. The step must be positive or the loop does not end.
std::vector<int64_t> Grid(int64_t from, int64_t to, int64_t step) {
    std::vector<int64_t> v;
    for (int64_t x = from; x <= to; x += step) v.push_back(x);
    return v;
}

// 96,000 frames at 48 kHz, grid request 6,000 (w = 2,448 frames, 51 ms); beat points at 0,
// the one under test, and a weak last one.
TEST(StretchPlacement, BeatPointsReplaceNearGridLinesOrNeedStrength) {
    // At 48 kHz the beat at 13440 lies 1,440 frames (30 ms) after the grid line at 12000, inside
    // w, and takes its place whatever its strength. The beat at 14880 lies 2,880 frames (60 ms)
    // after it, outside w, so it has to reach the threshold to get a marker, and the grid line
    // stays.
    struct Case {
        const char* what;
        double threshold;
        int32_t beat;
        float strength;
        std::vector<int64_t> extra;   // expected besides 0, 6000 and the grid from 18000
        bool keeps12000;
    } cases[] = {
        {"30 ms after a grid line replaces it", 2.0, 13440, 1.0f, {13440}, false},
        {"60 ms after, weak: grid only", 2.0, 14880, 1.5f, {}, true},
        {"60 ms after, strong: its own marker", 2.0, 14880, 3.0f, {14880}, true},
        {"sensitivity 0: grid lines only", 100000.0, 13440, 50.0f, {}, true},
    };
    // Silence holds no onsets, so the expected positions can come only from the grid and the beat
    // points added by hand.
    std::vector<int16_t> silence(96000);
    for (const auto& c : cases) {
        Loop loop(silence.data(), 96000, 1, 16, 48000);
        Stretch_AddBeatPoint(&loop.info->markers, 0, 0);
        Stretch_AddBeatPoint(&loop.info->markers, c.beat, c.strength);
        // 95000 is 5,000 frames past the last grid line, outside w, and its strength of 0 is below
        // both thresholds, so it must not show up in the result.
        Stretch_AddBeatPoint(&loop.info->markers, 95000, 0.0f);
        ASSERT_EQ(S_OK, Stretch_PlaceMarkers(loop.info, c.threshold, 6000)) << c.what;
        // Built in ascending order, because the vectors are compared element by element: 12000 if
        // it stays, then the beat, then the grid from 18000.
        std::vector<int64_t> want{0, 6000};
        if (c.keeps12000) want.push_back(12000);
        want.insert(want.end(), c.extra.begin(), c.extra.end());
        for (int64_t g : Grid(18000, 90000, 6000)) want.push_back(g);
        EXPECT_EQ(want, Markers(loop.info)) << c.what;
    }
}

TEST(StretchPlacement, SpacingAndGridDoubling) {
    std::vector<int16_t> silence(48000);
    Loop loop(silence.data(), 48000, 1, 16, 48000);
    ASSERT_EQ(S_OK, Stretch_AddAutoMarker(loop.info, 1000));
    // Tolerance trunc(48,000 x 0.0045) = 215 frames (the product rounds just below 216).
    const int64_t e = static_cast<int64_t>(48000 * 0.0045);
    // 1214 is 214 frames from 1000. The drop is not reported: the call still returns S_OK, so only
    // the list comparison below reveals it.
    ASSERT_EQ(S_OK, Stretch_AddAutoMarker(loop.info, 1000 + e - 1));  // closer than e: dropped
    ASSERT_EQ(S_OK, Stretch_AddAutoMarker(loop.info, 1000 - e));      // e away: kept, in order
    EXPECT_EQ((std::vector<int64_t>{1000 - e, 1000}), Markers(loop.info));
    // Clears 785 and 1000, so the next comparison sees only what the grid places.
    Stretch_FreeMarkerLists(&loop.info->markers);
    // A request of 100 frames doubles to 3,200 (the first at least 51 ms).
    ASSERT_EQ(S_OK, Stretch_PlaceMarkers(loop.info, 100000.0, 100));
    // 100 doubles through 1,600 (33 ms, too short) to 3,200 (67 ms). The next line after 44800
    // would be 48000, the loop's end, which gets no marker.
    std::vector<int64_t> want = Grid(0, 44800, 3200);
    EXPECT_EQ(want, Markers(loop.info));
}

TEST(StretchSlicing, PassiveMarkersAndOrder) {
    std::vector<int16_t> silence(20000);
    Loop loop(silence.data(), 20000, 1, 16, 48000);
    // The element size must match the type LoopList_At is later asked for.
    ASSERT_EQ(S_OK, KwList_CreateExZ(&loop.info->markers.markers, sizeof(StretchMarker), 0, 16, KWLIST_ARRAY, 0, 0, 0));
    // The marker at 5000 starts no slice of its own: the two slices expected run from 0 to 10000
    // and from 10000 to the loop's end at 20000.
    const StretchMarker ms[] = {{0, 2, 0, 2}, {5000, 2, 5000, 1}, {10000, 2, 10000, 7}};
    KwList_InsertList(loop.info->markers.markers, -1, ms, 3);
    ASSERT_EQ(S_OK, KwList_CreateExZ(&loop.info->slices, sizeof(StretchSlice), 0, 16, KWLIST_ARRAY, 0, 0, 0));
    ASSERT_EQ(S_OK, Stretch_BuildSlices(loop.info));
    ASSERT_EQ(2, loop.info->slices->nItems);
    const auto* a = LoopList_At<StretchSlice>(loop.info->slices, 0);
    const auto* b = LoopList_At<StretchSlice>(loop.info->slices, 1);
    EXPECT_EQ(0, a->start);
    EXPECT_EQ(10000, a->length);
    EXPECT_EQ(2500, a->crossfadePoint);
    EXPECT_EQ(10000, b->start);
    EXPECT_EQ(10000, b->length);
    // Out of order: E_FAIL, with the slices built before it.
    LoopInfo_FreeSegments(loop.info);
    KwList_CreateExZ(&loop.info->slices, sizeof(StretchSlice), 0, 16, KWLIST_ARRAY, 0, 0, 0);
    // With its kind changed, the middle marker does bound a slice. The positions now read 0, 5000,
    // 3000: the slice from 0 to 5000 is built before the step backwards fails.
    LoopList_At<StretchMarker>(loop.info->markers.markers, 1)->kind = 7;
    LoopList_At<StretchMarker>(loop.info->markers.markers, 2)->position = 3000;
    EXPECT_EQ(E_FAIL, Stretch_BuildSlices(loop.info));
    EXPECT_EQ(1, loop.info->slices->nItems);
}

TEST(StretchSlicing, MarkersOutsideTheLoopAreDroppedAndTinyLoopsGetOneSlice) {
    std::vector<int16_t> silence(20000);
    Loop loop(silence.data(), 20000, 1, 16, 48000);
    // A set that already has beat points is not run through detection again, as the cancellation
    // test below also expects.
    Stretch_AddBeatPoint(&loop.info->markers, 0, 0);
    KwList_CreateExZ(&loop.info->markers.markers, sizeof(StretchMarker), 0, 16, KWLIST_ARRAY, 0, 0, 0);
    // Only 7000 lies inside the 20,000 frames. The other two have to go before slicing, since
    // 50000 ahead of 7000 is the disorder that Stretch_BuildSlices answers with E_FAIL.
    const StretchMarker ms[] = {{-500, 2, -500, 3}, {50000, 2, 50000, 3}, {7000, 2, 7000, 3}};
    KwList_InsertList(loop.info->markers.markers, -1, ms, 3);
    ASSERT_EQ(S_OK, Stretch_BuildMarkerSegments(loop.info, 0, nullptr));
    for (int32_t i = 0; i < loop.info->slices->nItems; ++i) {
        const auto* s = LoopList_At<StretchSlice>(loop.info->slices, i);
        EXPECT_GE(s->start, 0);
        EXPECT_LE(s->start + s->length, 20000);
    }
    // Searched by start and not by index, because automatic markers may add slices before the one
    // at 7000.
    bool userKept = false;
    for (int32_t i = 0; i < loop.info->slices->nItems; ++i) userKept |= LoopList_At<StretchSlice>(loop.info->slices, i)->start == 7000;
    EXPECT_TRUE(userKept);
    // Even 0 frames must give one slice; 700 frames are under 15 ms.
    for (int64_t frames : {0, 1, 700}) {
        Loop tiny(silence.data(), frames, 1, 16, 48000);
        ASSERT_EQ(S_OK, Stretch_BuildMarkerSegments(tiny.info, 0, nullptr)) << frames;
        EXPECT_EQ(1, tiny.info->slices->nItems) << frames;
    }
}

TEST(StretchMarkerSet, TrimDropsBeatPointsMarkersAndClampsMode) {
    tKWSTRETCHMARKERS set{};
    Stretch_AddBeatPoint(&set, 0, 0);
    Stretch_AddBeatPoint(&set, 1000, 2);
    KwList_CreateExZ(&set.markers, sizeof(StretchMarker), 0, 16, KWLIST_ARRAY, 0, 0, 0);
    const StretchMarker ms[] = {{0, 2, 0, 3}, {999, 2, 999, 3}, {1000, 2, 1000, 3}};
    KwList_InsertList(set.markers, -1, ms, 3);
    // The mode is held to 1 to 3. The set is trimmed three times at the same length, so the later
    // passes must leave the already trimmed lists as they are.
    for (auto [mode, want] : {std::pair{4u, 3u}, {0u, 1u}, {2u, 2u}}) {
        set.stretchMode = mode;
        Stretch_TrimMarkersToLength(&set, 1000);
        EXPECT_EQ(want, set.stretchMode);
    }
    // Beat points all go, even the one at 0 that lies inside the new length, but the list itself
    // stays allocated.
    EXPECT_EQ(0, set.beatPoints->nItems);
    // 0 and 999 stay; 1000 equals the length, one past the last frame, and is dropped.
    EXPECT_EQ(2, set.markers->nItems);
    Stretch_FreeMarkerLists(&set);
    EXPECT_EQ(2, Stretch_SensitivityScale(2));
    EXPECT_EQ(410, Stretch_SensitivityScale(50));
    // A beat point's strength is measured against this value: at 2.0 the placement test drops a
    // strength of 1.5 and keeps 3.0, while 100000 shuts out even 50.
    EXPECT_DOUBLE_EQ(2.0, Stretch_BeatThreshold(10));
    EXPECT_DOUBLE_EQ(100000.0, Stretch_BeatThreshold(0));
}

// Decaying 3 kHz bursts at the given frames over a quiet hum.
std::vector<float> Bursts(int64_t frames, const std::vector<int64_t>& at) {
    std::vector<float> s(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) s[i] = 0.002f * static_cast<float>(std::sin(2 * loopfx::kPi * 100 * i / 48000.0));
    // After 4,800 frames the envelope is 0.6 x exp(-6), about 0.0015 and below the hum's 0.002, so
    // cutting the burst there adds no step that could pass for an onset.
    for (int64_t b : at)
        for (int64_t i = 0; i < 4800 && b + i < frames; ++i)
            s[b + i] += static_cast<float>(0.6 * std::exp(-i / 800.0) * std::sin(2 * loopfx::kPi * 3000 * i / 48000.0));
    return s;
}

TEST(StretchDetection, FindsOnsetsInMonoAndStereoOnly) {
    const std::vector<int64_t> at{12000, 36000, 60000};
    const auto mono = Bursts(96000, at);
    std::vector<float> stereo(mono.size() * 2);
    for (size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
    std::vector<int16_t> mono16(mono.size());
    // The peak stays near 0.6, so scaling by 32767 cannot overflow 16 bits.
    for (size_t i = 0; i < mono.size(); ++i) mono16[i] = static_cast<int16_t>(mono[i] * 32767);
    struct Case {
        const char* what;
        const void* data;
        uint16_t ch, bits;
    } cases[] = {{"mono float", mono.data(), 1, 32}, {"stereo float", stereo.data(), 2, 32}, {"mono 16", mono16.data(), 1, 16}};
    for (const auto& c : cases) {
        Loop loop(c.data, 96000, c.ch, c.bits, 48000);
        ASSERT_EQ(S_OK, Stretch_DetectOnsets(loop.info, 0, 96000, nullptr)) << c.what;
        const tKWLIST* bp = loop.info->markers.beatPoints;
        ASSERT_GE(bp->nItems, 1);
        // Point 0 is the range's start and not an onset, which is why the loops below begin at
        // index 1.
        EXPECT_EQ(0, LoopList_At<BeatPoint>(const_cast<tKWLIST*>(bp), 0)->position);
        // Every burst is found within one window (25 ms) before its start or 5 ms after;
        // nothing is found in the hum between them.
        for (int64_t b : at) {
            bool found = false;
            for (int32_t i = 1; i < bp->nItems; ++i) {
                const int32_t p = LoopList_At<BeatPoint>(const_cast<tKWLIST*>(bp), i)->position;
                found |= p >= b - 1200 && p <= b + 240;
            }
            EXPECT_TRUE(found) << c.what << " burst at " << b;
        }
        for (int32_t i = 1; i < bp->nItems; ++i) {
            const int32_t p = LoopList_At<BeatPoint>(const_cast<tKWLIST*>(bp), i)->position;
            // The upper limit is the burst's full 4,800 frames, wider than above: a second point
            // in the decay is accepted, one in the hum is not. For the burst at 12000 that allows
            // 10800 to 16800.
            bool near = false;
            for (int64_t b : at) near |= p >= b - 1200 && p <= b + 4800;
            EXPECT_TRUE(near) << c.what << " spurious onset at " << p;
        }
    }
}

TEST(StretchDetection, SilenceShortRangesEightBitCancelAndProgress) {
    std::vector<float> quiet(48000, 0.0f);
    Loop silent(quiet.data(), 48000, 1, 32, 48000);
    ASSERT_EQ(S_OK, Stretch_DetectOnsets(silent.info, 0, 48000, nullptr));
    EXPECT_EQ(1, silent.info->markers.beatPoints->nItems);

    // 8-bit data is read as bytes, not past the end (the sanitizers watch the block).
    std::vector<int8_t> bytes(3000, 0);
    // The second half steps between -45 and 45, so the detector meets a change from silence.
    for (int i = 1500; i < 3000; ++i) bytes[i] = static_cast<int8_t>((i % 7) * 15 - 45);
    Loop eight(bytes.data(), 3000, 1, 8, 48000);
    EXPECT_EQ(S_OK, Stretch_DetectOnsets(eight.info, 0, 3000, nullptr));
    Loop shortRange(quiet.data(), 3, 1, 32, 48000);
    EXPECT_EQ(S_OK, Stretch_DetectOnsets(shortRange.info, 0, 3, nullptr));

    const auto bursts = Bursts(96000, {12000, 36000, 60000});
    Loop loop(bursts.data(), 96000, 1, 32, 48000);
    BackgroundJob job{};
    job.step = 1;
    job.steps = 2;
    // Cancelled before the start, so only the point at 0 has been added when detection gives up.
    job.flags = KWBGJOB_CANCEL;
    EXPECT_EQ(KWE_CANCELLED, Stretch_DetectOnsets(loop.info, 0, 96000, &job));
    EXPECT_EQ(1, loop.info->markers.beatPoints->nItems) << "the points found so far stay";
    // The job still carries the cancel flag, yet the call succeeds because detection is skipped.
    // To detect afresh, the lists have to be freed first, as below.
    EXPECT_EQ(S_OK, Stretch_BuildMarkerSegments(loop.info, 0, &job)) << "kept points are not re-detected";
    job.flags = 0;
    Stretch_FreeMarkerLists(&loop.info->markers);
    ASSERT_EQ(S_OK, Stretch_DetectOnsets(loop.info, 0, 96000, &job));
    EXPECT_GE(BgOps_GetProgress(), 95);  // the second of two steps: 50 to 100
    EXPECT_LE(BgOps_GetProgress(), 100);
}

}  // namespace
