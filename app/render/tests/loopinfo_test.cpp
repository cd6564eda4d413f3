// Loop information records: validation and the beat estimate (including lengths whose
// estimate would never end), kinds and defaults, copying without shared ownership, and
// the small numeric helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/render/loopinfo.h"
#include "app/render/loopstretch.h"
#include "app/render/stretchmarkers.h"
#include "app/render/tests/loopfixture.h"

namespace {

// The flags go in after the defaults because LoopInfo_InitChunkDefaults clears low flag bits: the
// record test below sees 0xF0 | KWLOOP_ONESHOT come back as 0xF0. Fields a case doesn't set keep
// their defaults.
tKWLOOPCHUNK Head(uint32_t flags, uint32_t beats, float tempo) {
    tKWLOOPCHUNK h{};
    LoopInfo_InitChunkDefaults(&h);
    h.flags = flags;
    h.beats = beats;
    h.tempo = tempo;
    return h;
}

TEST(LoopInfoValidate, TempoBeatsAndKinds) {
    // After the label come the inputs (header, length, rate, one-shot switch), then the flags,
    // beats and tempo expected back. The estimate row has 88200 frames at 44100 Hz, 2 s, where
    // four beats make 120 BPM. The row without a length also ends at 4 beats although
    // LoopInfo_EstimateBeats returns 0 for it, so validation has its own fallback.
    struct Case {
        const char* what;
        tKWLOOPCHUNK in;
        int64_t frames, rate;
        int oneShotOnBad;
        uint32_t flags, beats;
        float tempo;
    } cases[] = {
        {"good loop kept", Head(0, 4, 120), 96000, 48000, 0, 0, 4, 120},
        {"tempo 0 becomes 120", Head(KWLOOP_KIND2 | KWLOOP_KIND4, 4, 0), 96000, 48000, 0, KWLOOP_KIND4, 4, 120},
        {"tempo 350 becomes 120", Head(0, 4, 350), 96000, 48000, 0, 0, 4, 120},
        {"NaN tempo becomes 120", Head(0, 4, NAN), 96000, 48000, 0, 0, 4, 120},
        {"bad tempo with one-shot flag", Head(0, 4, 10), 96000, 48000, 1, KWLOOP_ONESHOT, 4, 120},
        {"unknown beats estimated, one-shot", Head(0, 0, 120), 88200, 44100, 0, KWLOOP_ONESHOT, 4, 120},
        {"unknown beats and length", Head(0, 0, 120), 0, 0, 0, KWLOOP_ONESHOT, 4, 120},
        {"unknown beats kept as loop with bits 2 and 3",
         Head(KWLOOP_KIND2 | KWLOOP_KIND3, 0, 120), 88200, 44100, 0, KWLOOP_KIND2 | KWLOOP_KIND3 | KWLOOP_KIND4, 0, 120},
        {"bit 2 sets bit 4 and clears beats", Head(KWLOOP_KIND2, 8, 100), 88200, 44100, 0, KWLOOP_KIND2 | KWLOOP_KIND4, 0,
         100},
    };
    // Each case is taken by value because LoopInfo_Validate rewrites the header in place.
    for (auto c : cases) {
        LoopInfo_Validate(&c.in, c.frames, c.rate, c.oneShotOnBad);
        // Just the low five flag bits are compared; higher bits are outside this check.
        EXPECT_EQ(c.flags, c.in.flags & 0x1F) << c.what;
        EXPECT_EQ(c.beats, c.in.beats) << c.what;
        // Exact comparison works because 100 and 120 are whole numbers a float holds. NaN is
        // unequal to everything, so the NaN row passes only if the tempo was really replaced.
        EXPECT_EQ(c.tempo, c.in.tempo) << c.what;
    }
    // This header skips the defaults, so its metre is 0/0. With a valid tempo and beat count, the
    // metre is what validation has to fill in.
    tKWLOOPCHUNK zero{};
    zero.tempo = 120;
    zero.beats = 4;
    LoopInfo_Validate(&zero, 1000, 44100, 0);
    EXPECT_EQ(4, zero.beatsPerMeasure);
    EXPECT_EQ(4, zero.beatUnit);
}

TEST(LoopInfoValidate, BeatEstimateDoublesToSeventyFiveBpmAndEnds) {
    // Starting from four beats, 8 s gives 30 BPM, then 60 with 8 beats and 120 with 16, the first
    // count to reach 75. The last case is 4,000,000,000 s long: 75 BPM would take 5,000,000,000
    // beats, more than the 4,294,967,295 a uint32_t holds, so the result is 0, as it is for an
    // empty loop.
    const tKWLOOPCHUNK h = Head(0, 0, 0);
    EXPECT_EQ(4u, LoopInfo_EstimateBeats(&h, 88200, 44100));    // 2 s: 120 BPM
    EXPECT_EQ(16u, LoopInfo_EstimateBeats(&h, 352800, 44100));  // 8 s: two doublings
    EXPECT_EQ(0u, LoopInfo_EstimateBeats(&h, 0, 44100));
    // A length no 32-bit beat count reaches 75 BPM on: refused instead of doubling forever.
    EXPECT_EQ(0u, LoopInfo_EstimateBeats(&h, 4000000000LL, 1));
}

TEST(LoopInfoRecord, DefaultsKindsIdsAndTempoFromLength) {
    tKWLOOPINFO* a = nullptr;
    ASSERT_EQ(S_OK, LoopInfo_Create(&a));
    EXPECT_EQ(1u, a->markers.stretchMode);
    EXPECT_EQ(65u, a->markers.paramA);
    EXPECT_EQ(5u, a->markers.paramB);
    // With this flag in the chunk, the detection defaults replace the creation values 65 and 5
    // with 25 and 10.
    a->chunk.flags = KWLOOP_ROOTNOTE;
    LoopInfo_SetDetectDefaults(a);
    EXPECT_EQ(25u, a->markers.paramA);
    EXPECT_EQ(10u, a->markers.paramB);
    // The id is stored in the record and the return value is the one after it. Ids assigned here
    // lie in the upper half of the 32-bit range.
    const uint32_t next = LoopInfo_AssignId(a);
    EXPECT_EQ(a->id + 1, next);
    EXPECT_GE(a->id, 0x80000000u);

    // The calls run on one header, so each expectation depends on the step before: 0xF0 gains 0x0C
    // for beatmapped, one-shot drops 0x1C and sets 0x01, and loop clears that bit too. The bits in
    // 0xE0 survive throughout.
    tKWLOOPCHUNK h{};
    h.flags = 0xF0 | KWLOOP_ONESHOT;
    LoopInfo_InitChunkDefaults(&h);
    EXPECT_EQ(0xF0u, h.flags);
    EXPECT_EQ(60, h.rootNote);
    EXPECT_EQ(0x8000, h.reservedWord);
    LoopInfo_SetBeatmapped(&h);
    EXPECT_EQ(0xFCu, h.flags);
    LoopInfo_SetOneShot(&h);
    EXPECT_EQ(0xE1u, h.flags);
    LoopInfo_SetLoop(&h);
    EXPECT_EQ(0xE0u, h.flags);

    // 88200 stereo frames at 44100 Hz last 2 s, so four beats give 120 BPM. The record holds the
    // address of the pointer, so p has to stay alive as long as the record uses it.
    int16_t data[2 * 88200] = {};
    void* p = data;
    a->data = &p;
    a->format = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    a->dataSize = sizeof(data);
    a->chunk.beats = 4;
    EXPECT_DOUBLE_EQ(120.0, LoopInfo_TempoFromLength(a));
    // The frame count needs the block size as a divisor; a zero there has to give no frames and no
    // tempo instead of a division by zero.
    a->format.nBlockAlign = 0;
    EXPECT_EQ(0.0, LoopInfo_TempoFromLength(a));
    EXPECT_EQ(0, LoopInfo_Frames(a));
    a->data = nullptr;
    LoopInfo_Destroy(a);
}

TEST(LoopInfoRecord, CopyMovesSlicesAndDuplicatesMarkers) {
    int16_t data[2 * 20000] = {};
    void* p = data;
    tKWLOOPINFO* a = nullptr;
    ASSERT_EQ(S_OK, LoopInfo_Create(&a));
    a->data = &p;
    a->format = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    a->dataSize = sizeof(data);
    a->chunk.beats = 4;
    Stretch_AddBeatPoint(&a->markers, 0, 0);
    ASSERT_EQ(S_OK, Stretch_BuildMarkerSegments(a, 0, nullptr));
    auto* s0 = LoopList_At<StretchSlice>(a->slices, 0);
    // Building segments for the first slice gives the copy a nested list, so the back pointers can
    // be checked at both levels.
    ASSERT_EQ(S_OK, Stretch_BuildSegments(s0, 5000, 0));
    // The target is a zeroed record on the stack, so it is released with LoopInfo_Free, while the
    // one from LoopInfo_Create goes to LoopInfo_Destroy.
    tKWLOOPINFO b{};
    ASSERT_EQ(S_OK, LoopInfo_Copy(&b, a));
    EXPECT_EQ(nullptr, a->slices) << "the slice list moved";
    EXPECT_NE(a->markers.markers, b.markers.markers);
    EXPECT_NE(a->markers.beatPoints, b.markers.beatPoints);
    ASSERT_TRUE(b.slices);
    auto* t0 = LoopList_At<StretchSlice>(b.slices, 0);
    // Slices and segments point back at their record. After the move these pointers must name the
    // new record, or they would dangle once the old one is destroyed.
    EXPECT_EQ(&b, t0->owner);
    EXPECT_EQ(&b, LoopList_At<StretchSegment>(t0->segments, 0)->owner);
    EXPECT_EQ(t0, LoopList_At<StretchSegment>(t0->segments, 0)->slice);
    // Both free what they own; the sanitizers report a double free or a leak.
    LoopInfo_Free(&b);
    LoopInfo_Destroy(a);
}

// Re-detection rebuilds from scratch: the user's markers go, the slices and their segment
// lists are new, the record takes a new id, and beat points already found are reused rather
// than detected again.
TEST(LoopInfoRecord, RedetectReplacesUserMarkersAndRebuildsSlices) {
    const auto samples = loopfx::SineWithClicks(96000, 48000, 440, {});
    loopfx::Loop loop(samples.data(), 96000, 2, 16, 48000);
    ASSERT_EQ(S_OK, loop.Slice());
    const StretchMarker user{7000, 2, 7000, 0};  // a user marker that starts a slice
    // The marker goes straight into the list, and the plain rebuild after it turns it into a slice
    // start. This proves the marker took effect before redetection is asked to remove it.
    ASSERT_EQ(S_OK, KwList_InsertList(loop.info->markers.markers, -1, &user, 1));
    ASSERT_EQ(S_OK, Stretch_BuildMarkerSegments(loop.info, 0, nullptr));
    // The list is looked up through the record on each call, because every rebuild replaces it and
    // a pointer kept from before would dangle.
    auto sliceStarts = [&] {
        std::vector<int32_t> starts;
        for (int32_t i = 0; i < loop.info->slices->nItems; ++i)
            starts.push_back(LoopList_At<StretchSlice>(loop.info->slices, i)->start);
        return starts;
    };
    const std::vector<int32_t> withUser = sliceStarts();
    ASSERT_NE(std::find(withUser.begin(), withUser.end(), 7000), withUser.end()) << "a plain build keeps it";
    // Segment lists built for a render are freed with the old slices (the sanitizers watch).
    ASSERT_EQ(S_OK, Stretch_BuildSegments(LoopList_At<StretchSlice>(loop.info->slices, 0), 5000, 0));
    // The address is kept to test identity: reuse means the same list object, not an equal copy.
    const tKWLIST* beats = loop.info->markers.beatPoints;
    const int32_t beatCount = beats->nItems;
    const uint32_t oldId = loop.info->id;

    ASSERT_EQ(S_OK, LoopInfo_RedetectSegments(loop.info, nullptr));
    EXPECT_NE(oldId, loop.info->id);
    EXPECT_EQ(beats, loop.info->markers.beatPoints) << "beat points are reused";
    EXPECT_EQ(beatCount, loop.info->markers.beatPoints->nItems);
    const tKWLIST* marks = loop.info->markers.markers;
    for (int32_t i = 0; i < marks->nItems; ++i)
        EXPECT_EQ(2u, LoopList_At<StretchMarker>(marks, i)->kind) << "only automatic markers remain";
    const std::vector<int32_t> after = sliceStarts();
    EXPECT_EQ(after.end(), std::find(after.begin(), after.end(), 7000));
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(0, after.front());
    // Together with a first start of 0, lengths adding up to the 96000 frames of the loop show
    // that no audio was dropped or counted twice overall.
    int64_t covered = 0;
    for (int32_t i = 0; i < loop.info->slices->nItems; ++i) {
        const auto* sl = LoopList_At<StretchSlice>(loop.info->slices, i);
        EXPECT_EQ(i, sl->index);
        EXPECT_EQ(loop.info, sl->owner);
        ASSERT_TRUE(sl->segments);
        EXPECT_EQ(0, sl->segments->nItems) << "segment lists start empty";
        covered += sl->length;
    }
    EXPECT_EQ(96000, covered) << "the slices cover the loop";
    // The same request again gives the same slices: nothing of the user's is left to lose.
    ASSERT_EQ(S_OK, LoopInfo_RedetectSegments(loop.info, nullptr));
    EXPECT_EQ(after, sliceStarts());
}

TEST(LoopInfoRecord, RedetectWithoutBeatPointsDetectsThroughTheJob) {
    const auto samples = loopfx::SineWithClicks(48000, 48000, 440, {12000, 30000});
    loopfx::Loop loop(samples.data(), 48000, 2, 16, 48000);
    ASSERT_EQ(nullptr, loop.info->markers.beatPoints);
    // The cancel flag is set before the call, so the detector meets it on its way and the result
    // is KWE_CANCELLED, not a finished slice list.
    BackgroundJob cancelled{};
    cancelled.flags = KWBGJOB_CANCEL;
    EXPECT_EQ(KWE_CANCELLED, LoopInfo_RedetectSegments(loop.info, &cancelled));
    // Redetection reuses a beat point list it finds, so one left by the cancelled run would stand
    // in for the detection wanted next.
    Stretch_FreeMarkerLists(&loop.info->markers);  // drop the partial detection
    BackgroundJob job{};
    ASSERT_EQ(S_OK, LoopInfo_RedetectSegments(loop.info, &job));
    // Progress is read through a global getter, not from the job passed in.
    EXPECT_GE(BgOps_GetProgress(), 90) << "the detector reported its way through the loop";
    ASSERT_TRUE(loop.info->markers.beatPoints);
    EXPECT_GE(loop.info->markers.beatPoints->nItems, 1);
    ASSERT_TRUE(loop.info->slices);
    EXPECT_GE(loop.info->slices->nItems, 1);
    EXPECT_EQ(E_POINTER, LoopInfo_RedetectSegments(nullptr, nullptr));
}

TEST(LoopInfoHelpers, RoundingFramesRatiosAndBalance) {
    // The helper rounds x - 0.5 to the nearest integer, which acts as a floor for fractions: 2.7
    // becomes 2.2 and gives 2, -0.3 becomes -0.8 and gives -1.
    struct R {
        double x;
        int32_t want;
    } rounds[] = {{2.7, 2}, {2.0, 2}, {3.0, 2}, {-0.3, -1}, {0.5, 0}, {-2.5, -3}};
    for (auto r : rounds) EXPECT_EQ(r.want, MixDsp_RoundToInt(r.x)) << r.x;
    // At whole numbers x - 0.5 is a half and goes to the even neighbour: 2.0 -> 2, 3.0 -> 2.
    // Four beats at 100 BPM (600,000 us a quarter) at 48 kHz, by the rounding MulDiv.
    const WAVEFORMATEX f48{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    EXPECT_EQ(115200, LoopInfo_FramesPerFourBeats(600000, &f48));
    const WAVEFORMATEX f44{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    EXPECT_EQ(88201, LoopInfo_FramesPerFourBeats(500003, &f44)) << "88200.53 rounds up, not down";
    EXPECT_DOUBLE_EQ(2.0, Track_SemitonesToRatio(12));
    EXPECT_DOUBLE_EQ(0.5, Track_SemitonesToRatio(-12));
    EXPECT_NEAR(std::pow(2.0, -7.0 / 12.0), Track_SemitonesToRatio(-7), 1e-15);
    float l, r;
    // The balance only lowers the side it moves away from: 0.5 leaves the right at 0.8 and scales
    // the left by 1 - 0.5 to 0.4; -0.25 scales the right by 0.75 to 0.6.
    MixDsp_BalanceGains(0.8f, 0.5f, &l, &r);
    EXPECT_FLOAT_EQ(0.4f, l);
    EXPECT_FLOAT_EQ(0.8f, r);
    MixDsp_BalanceGains(0.8f, -0.25f, &l, &r);
    EXPECT_FLOAT_EQ(0.8f, l);
    EXPECT_FLOAT_EQ(0.6f, r);
}

}  // namespace
