// Surround master drivers: the track buffer window, static and two-gain drivers, the volume
// envelope walker against its closed form, the surround pan walker (flat and moving pan,
// sub-blocks bounded by every envelope taken, hard left, no pair), and the two-stage
// drivers against their steps run one by one.
#include "app/render/surroundmix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/render/gainramp.h"
#include "app/render/mixkernels.h"
#include "app/trackview/envelopes/envelope.h"

namespace {

struct Pt {
    LONGLONG time;
    float value;
    LONG curve;
};

// An envelope of the model with the given points (range -1..2 holds every value used here).
class ModelEnvelope {
public:
    ModelEnvelope(LONG id, std::initializer_list<Pt> pts) {
        std::vector<EnvelopePoint> v;
        for (const Pt& q : pts) {
            EnvelopePoint p{};
            p.time = q.time;
            p.value = q.value;
            p.curve = q.curve;
            v.push_back(p);
        }
        EXPECT_EQ(Envelope_Create(&e_, -1, 2, 0, id, LONG(v.size()), v.data()), S_OK);
    }
    ~ModelEnvelope() { Envelope_Free(e_); }
    ModelEnvelope(const ModelEnvelope&) = delete;
    ModelEnvelope& operator=(const ModelEnvelope&) = delete;
    Envelope* get() const { return e_; }

private:
    Envelope* e_ = nullptr;
};

// 50 kHz with one tick = 20 us: envelope ticks are frames.
HRESULT TicksToTime(LONGLONG ticks, LONGLONG* time) {
    *time = ticks * 200;
    return S_OK;
}
HRESULT TimeToTicks(LONGLONG time, LONGLONG* ticks) {
    *ticks = time / 200;
    return S_OK;
}
const MixTrackClock kClock{TicksToTime, TimeToTicks};
const WAVEFORMATEX kFormat{WAVE_FORMAT_IEEE_FLOAT, 2, 50000, 400000, 8, 32, 0};
constexpr uint32_t kFront = 0x3, kCentreLfe = 0xC, kRear = 0x30;

std::vector<float> Noise(int frames) {
    std::vector<float> v(size_t(frames) * 2);
    uint32_t x = 12345;
    for (float& f : v) {
        x = x * 1664525u + 1013904223u;
        f = float(int32_t(x >> 8) - (1 << 23)) / float(1 << 23);
    }
    return v;
}

MixTrackRequest Request(const float* src, int frames) {
    MixTrackRequest r{};
    r.format = &kFormat;
    r.framesLeft = frames;
    r.gain1 = 0.8f;
    r.gain2 = 0.6f;
    r.callerBuffer = src;
    r.callerFrames = frames;
    r.clock = &kClock;
    r.panLaw = KWPANLAW_CONSTANTPOWER;
    r.panFlags = 0x3F;
    r.centre = 0.5f;
    return r;
}

PanGains LawAt(const MixTrackRequest& r, float pan, float fb, uint32_t mask) {
    const PanInput in{r.gain1, r.gain2, pan, fb, r.centre, 0, r.panFlags};
    PanGains g{};
    MixDsp_GetPanGains(&in, &g, r.panLaw, mask);
    return g;
}

TEST(SurroundMix, TrackBufferWindowAndSilence) {
    const std::vector<float> data = Noise(100);
    const TrackRenderView view{1000, 100, data.data()};
    MixTrackRequest r = Request(nullptr, 0);
    r.track = &view;
    r.framesLeft = 64;
    const struct {
        int64_t position;
        int32_t frames;
        bool data;
    } cases[] = {{960, 40, false}, {990, 10, false}, {1000, 64, true}, {1070, 30, true}, {1100, 64, false}};
    for (const auto& c : cases) {
        r.streamPosition = c.position;
        int32_t n = -1;
        const float* p = MixTrack_ReadTrackBuffer(&r, &n);
        EXPECT_EQ(n, c.frames) << c.position;
        EXPECT_EQ(p != nullptr, c.data) << c.position;
        if (p) {
            EXPECT_EQ(p, data.data() + 2 * (c.position - 1000));
        }
    }
    // Before the buffer the driver writes silence for the frames up to its start, or adds nothing.
    r.streamPosition = 990;
    std::vector<float> out(128, 5.0f), second(128);
    EXPECT_EQ(SurroundMix_Static(&r, out.data(), second.data(), 0, kFront), 10);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(out[i], 0.0f);
    EXPECT_EQ(out[20], 5.0f);
    std::fill(out.begin(), out.end(), 5.0f);
    EXPECT_EQ(SurroundMix_TwoGains(&r, out.data(), second.data(), 1, kFront), 10);
    EXPECT_EQ(out[0], 5.0f);
}

TEST(SurroundMix, StaticDriverIsTheLawsMatrixAndNoPairIsLeftAlone) {
    const std::vector<float> src = Noise(333);
    MixTrackRequest r = Request(src.data(), 333);
    r.pan = -0.3f;
    r.frontBack = 0.4f;
    for (uint32_t mask : {kFront, kCentreLfe, kRear}) {
        std::vector<float> out(666), want(666), second(666);
        EXPECT_EQ(SurroundMix_Static(&r, out.data(), second.data(), 0, mask), 333);
        const PanGains g = LawAt(r, r.pan, r.frontBack, mask);
        MixDsp_MixWithPanGains(want.data(), src.data(), 333, &g, 0);
        EXPECT_EQ(out, want) << mask;
    }
    std::vector<float> out(666, 3.0f), second(666);
    for (auto* driver : {SurroundMix_Static, SurroundMix_PanBlock, SurroundMix_PanThenVolume}) {
        EXPECT_EQ(driver(&r, out.data(), second.data(), 0, 0), 333);
        for (float v : out) ASSERT_EQ(v, 3.0f);
    }
}

TEST(SurroundMix, VolumeWalkerFollowsTheSegmentAndHoldsTheEnd) {
    const ModelEnvelope vol(0, {{100, 0.0f, KWCURVE_LINEAR}, {1100, 1.0f, KWCURVE_HOLD}});
    std::vector<float> ones(4000, 1.0f), out(4000), second(4000);
    MixTrackRequest r = Request(ones.data(), 2000);
    r.volume1 = vol.get();
    r.gain1 = 0.5f;  // the right gain is larger: the ramp runs on it
    r.gain2 = 1.0f;
    // Before the first point the first value is held up to it.
    EXPECT_EQ(SurroundMix_VolumeBlock(&r, out.data(), second.data(), 0, kFront), 100);
    EXPECT_EQ(out[0], 0.0f);
    r.envelopePosition = 100;
    EXPECT_EQ(SurroundMix_VolumeBlock(&r, out.data(), second.data(), 0, kFront), 1000);
    for (int i = 0; i < 1000; i += 37) {
        EXPECT_NEAR(out[2 * i + 1], i / 1000.0, 1e-6) << i;
        EXPECT_NEAR(out[2 * i], 0.5 * i / 1000.0, 1e-6) << i;
    }
    r.envelopePosition = 1100;
    EXPECT_EQ(SurroundMix_VolumeBlock(&r, out.data(), second.data(), 0, kFront), 2000);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[3999], 1.0f);
}

TEST(SurroundMix, FlatPanEnvelopeGivesTheLawsConstantGains) {
    const ModelEnvelope pan(1, {{0, 0.25f, KWCURVE_LINEAR}, {500, 0.25f, KWCURVE_LINEAR}});
    const std::vector<float> src = Noise(800);
    MixTrackRequest r = Request(src.data(), 800);
    r.surround[0] = pan.get();
    std::vector<float> out(1600), want(1600), second(1600);
    // The sub-block ends at the envelope's next point.
    ASSERT_EQ(SurroundMix_PanBlock(&r, out.data(), second.data(), 0, kFront), 500);
    const PanGains g = LawAt(r, 0.25f, 0.0f, kFront);
    MixDsp_MixWithPanGains(want.data(), src.data(), 500, &g, 0);
    for (int i = 0; i < 1000; ++i) ASSERT_NEAR(out[i], want[i], 1e-6) << i;
}

TEST(SurroundMix, MovingPanMatchesTheLawAtStartAndMiddle) {
    const ModelEnvelope pan(1, {{0, -1.0f, KWCURVE_LINEAR}, {1000, 1.0f, KWCURVE_LINEAR}});
    // Smoothness 0: the keyframes' path runs straight, as the linear pan curve.
    const ModelEnvelope volume(30, {{600, 0.0f, KWCURVE_LINEAR}, {2000, 0.0f, KWCURVE_LINEAR}});
    std::vector<float> ones(4000, 1.0f);
    MixTrackRequest r = Request(ones.data(), 2000);
    r.surround[0] = pan.get();
    r.surround[2] = volume.get();
    std::vector<float> out(4000), second(4000);
    // The surround volume envelope's point at 600 bounds the sub-block.
    ASSERT_EQ(SurroundMix_PanBlock(&r, out.data(), second.data(), 0, kFront), 600);
    for (int i : {0, 300}) {
        const PanGains g = LawAt(r, -1.0f + 2.0f * i / 1000.0f, 0.0f, kFront);
        EXPECT_NEAR(out[2 * i], g.g0 + g.g3, 1e-5) << i;
        EXPECT_NEAR(out[2 * i + 1], g.g1 + g.g2, 1e-5) << i;
    }
    // In between, the quadratic through the three points stays close to the law.
    for (int i = 0; i < 600; i += 50) {
        const PanGains g = LawAt(r, -1.0f + 2.0f * i / 1000.0f, 0.0f, kFront);
        EXPECT_NEAR(out[2 * i], g.g0 + g.g3, 0.02) << i;
    }
    // On the centre/LFE pair with law 1 the pan envelope is not taken: only the front/rear one.
    const std::vector<float> src = Noise(700);
    r.callerBuffer = src.data();
    r.callerFrames = r.framesLeft = 700;
    ASSERT_EQ(SurroundMix_PanBlock(&r, out.data(), second.data(), 0, kCentreLfe), 600);
    std::vector<float> want(1400);
    const PanGains g = LawAt(r, r.pan, r.frontBack, kCentreLfe);
    MixDsp_MixWithPanGains(want.data(), src.data(), 600, &g, 0);
    for (int i = 0; i < 1200; ++i) ASSERT_NEAR(out[i], want[i], 1e-6) << i;
}

TEST(SurroundMix, HardLeftOnTheFrontPairWritesZerosRight) {
    const ModelEnvelope pan(1, {{0, -1.0f, KWCURVE_HOLD}, {10000, -1.0f, KWCURVE_HOLD}});
    const std::vector<float> src = Noise(256);
    MixTrackRequest r = Request(src.data(), 256);
    r.surround[0] = pan.get();
    std::vector<float> out(512, 9.0f), second(512);
    ASSERT_EQ(SurroundMix_PanBlock(&r, out.data(), second.data(), 0, kFront), 256);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(out[2 * i + 1], 0.0f) << i;
        ASSERT_NE(out[2 * i], 9.0f) << i;
    }
}

// Each two-stage driver against its steps run by hand into separate buffers.
TEST(SurroundMix, TwoStageDriversComposeTheirSteps) {
    const ModelEnvelope v1(0, {{0, 0.2f, KWCURVE_LINEAR}, {400, 1.0f, KWCURVE_SMOOTH}, {900, 0.5f, KWCURVE_LINEAR}});
    const ModelEnvelope v2(3, {{0, 1.0f, KWCURVE_FAST}, {300, 0.3f, KWCURVE_LINEAR}});
    const ModelEnvelope pan(1, {{0, -0.5f, KWCURVE_LINEAR}, {700, 0.5f, KWCURVE_LINEAR}});
    const std::vector<float> src = Noise(1000);
    MixTrackRequest r = Request(src.data(), 1000);
    r.volume1 = v1.get();
    r.volume2 = v2.get();
    r.surround[0] = pan.get();
    r.pan = 0.2f;
    const uint32_t rate = kFormat.nSamplesPerSec;
    auto walk = [&](const Envelope* e, const float* in, float* out, int n, float g1, float g2) {
        return MixTrack_WalkVolumeEnvelope(e, &kClock, rate, 0, in, out, n, g1, g2, 0);
    };
    for (int add : {0, 1}) {
        std::vector<float> a(2000), b(2000), want(2000, 0.25f), out(2000, 0.25f), second(2000);
        int n;
        // Volume then pan.
        n = walk(v1.get(), src.data(), a.data(), 1000, 1, 1);
        n = SurroundMix_PanEnvelopes(&r, a.data(), want.data(), n, add, kFront);
        EXPECT_EQ(SurroundMix_VolumePan(&r, out.data(), second.data(), add, kFront), n);
        EXPECT_EQ(out, want);
        // Both volumes then pan.
        std::fill(want.begin(), want.end(), 0.25f), std::fill(out.begin(), out.end(), 0.25f);
        n = walk(v1.get(), src.data(), a.data(), 1000, 1, 1);
        n = walk(v2.get(), a.data(), b.data(), n, 1, 1);
        n = SurroundMix_PanEnvelopes(&r, b.data(), want.data(), n, add, kFront);
        EXPECT_EQ(SurroundMix_VolumeSecondPan(&r, out.data(), second.data(), add, kFront), n);
        EXPECT_EQ(out, want);
        // Two volumes.
        std::fill(want.begin(), want.end(), 0.25f), std::fill(out.begin(), out.end(), 0.25f);
        n = walk(v1.get(), src.data(), a.data(), 1000, 1, 1);
        n = MixTrack_WalkVolumeEnvelope(v2.get(), &kClock, rate, 0, a.data(), want.data(), n, r.gain1, r.gain2, add);
        EXPECT_EQ(SurroundMix_VolumeSecond(&r, out.data(), second.data(), add, kFront), n);
        EXPECT_EQ(out, want);
        // Static pan at unity, then the volumes.
        std::fill(want.begin(), want.end(), 0.25f), std::fill(out.begin(), out.end(), 0.25f);
        MixTrackRequest unity = r;
        unity.gain1 = unity.gain2 = 1.0f;
        const PanGains g = LawAt(unity, r.pan, r.frontBack, kRear);
        MixDsp_MixWithPanGains(a.data(), src.data(), 1000, &g, 0);
        n = MixTrack_WalkVolumeEnvelope(v1.get(), &kClock, rate, 0, a.data(), want.data(), 1000, r.gain1, r.gain2, add);
        EXPECT_EQ(SurroundMix_PanThenVolume(&r, out.data(), second.data(), add, kRear), n);
        EXPECT_EQ(out, want);
        std::fill(want.begin(), want.end(), 0.25f), std::fill(out.begin(), out.end(), 0.25f);
        n = walk(v1.get(), a.data(), b.data(), 1000, 1, 1);
        n = MixTrack_WalkVolumeEnvelope(v2.get(), &kClock, rate, 0, b.data(), want.data(), n, r.gain1, r.gain2, add);
        EXPECT_EQ(SurroundMix_PanVolumeSecond(&r, out.data(), second.data(), add, kRear), n);
        EXPECT_EQ(out, want);
    }
}

// The renderer reads the model's envelopes: lookup by id in a set and values at ticks.
TEST(Envelopes, LookupAndValues) {
    LONG owner = 32;
    EnvelopeSet set{};
    Envelope_InitSet(&set, &owner);
    const ModelEnvelope shaped(0, {{10, 0.0f, KWCURVE_LINEAR}, {20, 1.0f, KWCURVE_HOLD}, {30, 0.5f, KWCURVE_LINEAR}});
    ASSERT_EQ(Envelope_AddToSet(&set, shaped.get(), -1), S_OK);
    Envelope* empty = nullptr;
    ASSERT_EQ(Envelope_Create(&empty, 0, 2, 0, 30, 0, nullptr), S_OK);
    ASSERT_EQ(Envelope_DeletePoints(empty, 0, 1), S_OK);
    ASSERT_EQ(Envelope_AddToSet(&set, empty, -1), S_OK);
    EXPECT_EQ(Envelope_Find(&set, 30), empty);
    EXPECT_EQ(Envelope_Find(&set, 1), nullptr);
    const Envelope* e = shaped.get();
    EXPECT_EQ(Envelope_ValueAt(e, 0, -1), 0.0f);
    EXPECT_NEAR(Envelope_ValueAt(e, 15, -1), 0.5f, 1e-7);
    EXPECT_EQ(Envelope_ValueAt(e, 25, -1), 1.0f);  // hold until the next point
    EXPECT_EQ(Envelope_ValueAt(e, 99, -1), 0.5f);
    EXPECT_EQ(Envelope_ValueAt(empty, 5, -1), 0.0f);
    // Without a smoothness envelope the pan keyframes' path runs straight.
    float pan = 7;
    EXPECT_EQ(Envelope_EvalPanAndVolume(e, nullptr, nullptr, &pan, nullptr, nullptr, 15), S_OK);
    EXPECT_NEAR(pan, 0.5f, 1e-6);
    // The set owns its envelopes; the fixture's one is freed by its holder.
    KwList_DeleteList(set.envelopes, 0, 1, FALSE);
    Envelope_FreeAll(&set);
}

}  // namespace
