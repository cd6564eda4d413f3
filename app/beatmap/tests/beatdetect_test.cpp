// Beat detection and measure extrapolation over files of clicks at known frames, run as the
// wizard runs them (jobs on the background worker, estimates on the caller's thread); onset
// times checked against an independent detector (aubioonset) where it is installed.
#include "app/beatmap/beatdetect.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/beatmap/tests/beatfiles.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/tests/mediaio.h"
#include "app/project/model/engine_services.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "testing/testenv.h"
#include "testing/tools.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr int64_t kFrames = 60 * kRate;

int64_t S(int k) { return 44620 + 22060LL * k; }

std::vector<beattest::Click> CheckEClicks(double first, double rest) {
    std::vector<beattest::Click> c;
    for (int k = 0; S(k) + 220 <= kFrames; ++k) c.push_back({S(k), k == 0 ? first : rest});
    return c;
}

struct Analysis {
    LONGLONG offset = 0;
    LONGLONG measure = 0;
    BeatDetectContext ctx{};
};

class BeatDetectTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(io.Start());
        dir = kwtest::MakeTempDir("beatdetect");
    }
    void TearDown() override {
        BgOps_WaitUntilIdle();
        BgOps_RunCompletions();
        for (Analysis* a : analyses) {
            BeatDetect_DestroyList(&a->ctx);
            delete a;
        }
        MediaPool_DestroyGlobal();
        io.Stop();
    }
    Analysis* Open(const std::string& name, DWORD flags = 0) {
        tKWMEDIA* m = nullptr;
        EXPECT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), (dir + "/" + name).c_str(), &m, flags, nullptr), S_OK);
        MediaPool_AddRef(MediaPool_GetGlobal(), m);  // the use a track holds
        auto* a = new Analysis;
        a->ctx.media = m;
        a->ctx.snapOffset = a->ctx.offset = &a->offset;
        a->ctx.measureLength = &a->measure;
        analyses.push_back(a);
        return a;
    }
    static void Finish() {
        BgOps_WaitUntilIdle();
        BgOps_RunCompletions();
    }
    static std::vector<LONG> Positions(const Analysis* a) {
        std::vector<LONG> v;
        if (a->ctx.beats)
            for (LONG i = 0; i < a->ctx.beats->nItems; ++i)
                v.push_back(static_cast<BeatMapPoint*>(KwList_ItemPtr(a->ctx.beats, i))->position);
        return v;
    }
    static void SetBeats(Analysis* a, const std::vector<std::pair<LONG, LONGLONG>>& beats) {
        ASSERT_EQ(BeatDetect_EnsureList(&a->ctx), S_OK);
        KwList_ArrayForceItemCount(a->ctx.beats, 0, FALSE);
        for (auto [pos, level] : beats) {
            const BeatMapPoint b{pos, 1.0f, level};
            ASSERT_EQ(KwList_InsertList(a->ctx.beats, -1, &b, 1), S_OK);
        }
    }
    static std::vector<LONG> Clicks(int from, int to) {
        std::vector<LONG> v;
        for (int k = from; k <= to; ++k) v.push_back(LONG(S(k)));
        return v;
    }

    mediatest::MediaIO io{FIOTEST_PLUGIN_DIR};
    std::string dir;
    std::vector<Analysis*> analyses;
};

// The whole analysis of a 120 BPM click file: the first 12 s, the downbeat, the window after
// it, the measure estimate and the extrapolation that keeps it.
TEST_F(BeatDetectTest, FindsEveryClickTheDownbeatAndTheMeasure) {
    ASSERT_TRUE(beattest::WriteClicks(dir + "/e.wav", kRate, 1, kFrames, CheckEClicks(0.9, 0.3)));
    Analysis* a = Open("e.wav");
    ASSERT_EQ(BeatDetect_QueueDetect(&a->ctx, 0, 12 * kRate), S_OK);
    EXPECT_GT(MediaBusyCount, 0);
    Finish();
    EXPECT_EQ(MediaBusyCount, 0);
    EXPECT_EQ(BeatDetect_StreamUnderAnalysis(), nullptr);
    EXPECT_EQ(Positions(a), Clicks(0, 21));
    EXPECT_EQ(BeatDetect_FindFirstDownbeat(&a->ctx), 10117914);
    EXPECT_EQ(a->offset, 10117914);

    LONG start = 0, count = 0;
    ASSERT_EQ(BeatDetect_NextDetectWindow(&a->ctx, &start, &count), 1);
    EXPECT_EQ(start, 507880);
    EXPECT_EQ(count, 141540);
    ASSERT_EQ(BeatDetect_QueueDetect(&a->ctx, start, count), S_OK);
    Finish();
    EXPECT_EQ(Positions(a), Clicks(0, 27));

    EXPECT_EQ(BeatDetect_EstimateMeasureLength(&a->ctx), S_OK);
    EXPECT_EQ(a->measure, 20009070);  // 88,240 frames: 22,050 doubled twice, snapped to s_4
    ASSERT_EQ(BeatDetect_QueueExtrapolate(&a->ctx), S_OK);
    Finish();
    EXPECT_EQ(a->measure, 20009070);
    EXPECT_EQ(a->offset, 10117914);
}

// Faults of the detector, each with the file that showed it.
TEST_F(BeatDetectTest, LevelsScalesAndRatesThatOnceWentWrong) {
    // Clicks of one level: the first of them is the downbeat.
    ASSERT_TRUE(beattest::WriteClicks(dir + "/even.wav", kRate, 1, 12 * kRate, CheckEClicks(0.3, 0.3)));
    Analysis* even = Open("even.wav");
    ASSERT_EQ(BeatDetect_QueueDetect(&even->ctx, 0, 12 * kRate), S_OK);
    Finish();
    ASSERT_EQ(Positions(even), Clicks(0, 21));
    EXPECT_EQ(BeatDetect_FindFirstDownbeat(&even->ctx), 10117914);

    // A float file at 0 dBFS: 1.0 x 2^31 does not fit 32 bits.
    ASSERT_TRUE(beattest::WriteClicks(dir + "/full.wav", kRate, 2, 12 * kRate, CheckEClicks(1.0, 1.0), true));
    Analysis* full = Open("full.wav");
    ASSERT_EQ(BeatDetect_QueueDetect(&full->ctx, 0, 12 * kRate), S_OK);
    Finish();
    EXPECT_EQ(Positions(full), Clicks(0, 21));

    // A header rate of 50 would make windows of no frames: refused before any job. (The
    // renderer refuses the rate too, so the file only opens as offline media.)
    ASSERT_TRUE(beattest::WriteClicks(dir + "/slow.wav", kRate, 1, kRate, {}, false, 50));
    Analysis* slow = Open("slow.wav", KWPOOL_OPEN_KEEPOFFLINE);
    EXPECT_EQ(BeatDetect_QueueDetect(&slow->ctx, 0, 12 * 50), E_FAIL);
    EXPECT_FALSE(BgOps_IsBusy());
    EXPECT_EQ(MediaBusyCount, 0);
}

// The independent detector puts an onset within 12 ms of every click (its short analysis
// frames: 5 ms clicks vanish in its default 512-frame ones).
TEST_F(BeatDetectTest, AubioAgreesWithTheClicks) {
    if (!kwtest::HaveTool("aubioonset")) GTEST_SKIP() << "aubioonset is not installed";
    const std::string path = dir + "/e.wav";
    ASSERT_TRUE(beattest::WriteClicks(path, kRate, 1, kFrames, CheckEClicks(0.9, 0.3)));
    std::istringstream out(kwtest::ToolOutput("aubioonset -B 128 -H 64 -i " + kwtest::Quote(path)));
    std::vector<double> onsets;
    for (double t; out >> t;) onsets.push_back(t);
    ASSERT_FALSE(onsets.empty());
    for (int k = 0; S(k) + 220 <= kFrames; ++k) {
        const double t = double(S(k)) / kRate;
        double best = 1e9;
        for (double o : onsets) best = std::min(best, std::abs(o - t));
        EXPECT_LT(best, 0.012) << "click " << k;
    }
}

// The measure estimate and the extrapolation over beat lists made to order (the file only
// gives the rate and the length).
TEST_F(BeatDetectTest, MeasureEstimatesAtTheirEdges) {
    ASSERT_TRUE(beattest::WriteClicks(dir + "/quiet.wav", kRate, 1, kFrames, {}));
    Analysis* a = Open("quiet.wav");
    struct Case {
        const char* what;
        LONG spacing;  // frames between beats
        int beats;
        LONGLONG expect;  // measure length afterwards; -1: unchanged
    };
    // Beats of equal level every `spacing` frames from 1 s on.
    const Case cases[] = {
        {"150 BPM is doubled to 75", 17640, 40, BeatDetect_FramesToTime(8 * 17640, kRate)},
        {"60 BPM is halved to 120", 176400, 14, BeatDetect_FramesToTime(2 * 44100, kRate)},
        {"beats over 1.7 s leave it", 4410, 18, -1},
        {"one beat in reach gives no lag", 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<LONG, LONGLONG>> beats;
        for (int i = 0; i < c.beats; ++i) beats.push_back({LONG(44100 + i * c.spacing), 1000});
        if (c.beats == 0) beats = {{44100, 1000}, {44100 + 441 * 400, 1000}};
        SetBeats(a, beats);
        a->offset = BeatDetect_FramesToTime(44100, kRate);
        a->measure = 12345;
        const HRESULT hr = BeatDetect_EstimateMeasureLength(&a->ctx);
        EXPECT_EQ(hr, c.expect < 0 ? HRESULT(1) : S_OK);
        EXPECT_EQ(a->measure, c.expect < 0 ? 12345 : c.expect);
    }

    // Silence: no beats, a downbeat at 0, and an extrapolation that ends at once.
    SetBeats(a, {});
    ASSERT_EQ(BeatDetect_QueueDetect(&a->ctx, 0, 12 * kRate), S_OK);
    Finish();
    EXPECT_TRUE(Positions(a).empty());
    EXPECT_EQ(BeatDetect_FindFirstDownbeat(&a->ctx), 0);
    IKwReadAudioStream* reader = nullptr;
    ASSERT_EQ(Media_GetAudioStreamInterface(Media_GetFirstStreamOfType(a->ctx.media, KWSTREAM_AUDIO), &reader), S_OK);
    a->measure = 20000000;
    EXPECT_EQ(BeatDetect_Extrapolate(&a->ctx, reader, 600000000, nullptr), HRESULT(1));

    // A measure of no length is left alone rather than divided by.
    SetBeats(a, {{44100, 1000}, {88200, 1000}});
    a->offset = 0;
    a->measure = 0;
    EXPECT_EQ(BeatDetect_Extrapolate(&a->ctx, reader, 600000000, nullptr), HRESULT(1));
    EXPECT_EQ(a->measure, 0);

    // Every beat after the first search window: the walk back stops at the first beat.
    SetBeats(a, {{10 * 44100, 1000}, {20 * 44100, 1000}});
    a->offset = 0;
    a->measure = 20000000;
    EXPECT_EQ(BeatDetect_Extrapolate(&a->ctx, reader, 600000000, nullptr), S_OK);
    EXPECT_EQ(a->measure, 20000000);
    reader->Release();
}

// Snapping: the nearest beat within 45 ms, or a nearly as near stronger neighbour.
TEST_F(BeatDetectTest, SnapsToTheNearestOrTheStrongerNeighbour) {
    ASSERT_TRUE(beattest::WriteClicks(dir + "/quiet.wav", kRate, 1, kRate, {}));
    Analysis* a = Open("quiet.wav");
    struct Case {
        const char* what;
        std::vector<std::pair<LONG, LONGLONG>> beats;
        LONG expect;
    };
    // Target frame 10,000 (the downbeat); tolerance 1,984 frames.
    const Case cases[] = {
        {"nearest wins", {{9000, 5}, {10100, 5}, {11000, 5}}, 1},
        {"stronger near neighbour wins", {{9905, 9}, {10100, 5}}, 0},
        {"weaker near neighbour loses", {{9905, 1}, {10100, 5}}, 1},
        {"far stronger neighbour loses", {{9000, 9}, {10100, 5}}, 1},
        {"nothing within 45 ms", {{7000, 5}, {13000, 5}}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetBeats(a, c.beats);
        a->offset = BeatDetect_FramesToTime(10000, kRate);
        a->measure = 0;
        EXPECT_EQ(BeatDetect_SnapDownbeat(&a->ctx), c.expect);
    }
}

}  // namespace
