// A track's placement in the mix: its pan law, pan, front/back position, centre amount and
// speaker enables as its mix block holds them (damaged words brought into range), the stereo
// bus mix through the engine for every law, and the static pan driver on each output pair,
// all against the pan-law formulas written out here; and how loud a track feeds each bus.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "app/render/engine/envelopemix.h"
#include "app/render/engine/trackmix.h"
#include "app/render/engine/tests/playrig.h"

namespace {

using namespace playrig;

constexpr double kPi = 3.14159265358979323846;

double D(double db) {
    return std::pow(10.0, db / 20.0);
}

DWORD Bits(float f) {
    DWORD u;
    std::memcpy(&u, &f, 4);
    return u;
}

// The law's gains {g0, g1, g2, g3} for input gains a (left) and b (right), pan p, front/back
// y and centre m on the pair that `mask` names (0 stereo), with the speaker enables.
struct Gains {
    double g[4];
};
Gains Law(int law, double a, double b, double p, double y, double m, DWORD mask, DWORD enables) {
    const int pair = mask == 0 ? 0 : (mask & 3) == 3 ? 1 : (mask & 0x30) == 0x30 ? 3 : 2;
    const double c = law == 2 ? 0.0 : law == 3 ? -3.0 : -6.0;
    auto wl = [&](double q) { return q < 0 ? D(c * (1 + q)) : D(c) * (1 - q); };
    auto wr = [&](double q) { return q < 0 ? D(c) * (q + 1) : D(c * (1 - q)); };
    auto front = [&] { return y > 0 ? D(c * (1 - y)) : D(c) * (1 + y); };
    auto rear = [&] { return y <= 0 ? D(c * (1 + y)) : D(c) * (1 - y); };
    Gains r{};
    double* g = r.g;
    if (pair == 2) {  // centre/LFE
        if (law == 0) {
            double v = m * a * (p < 0 ? p + 1 : 1 - p) * 0.5;
            if (y < 0) v *= y + 1;
            g[0] = g[3] = v;
            g[1] = g[2] = b;
        } else if (law == 1) {
            g[0] = g[3] = std::sin(kPi / 4 * (y + 1)) * m * a * 0.5;
            g[1] = g[2] = 0.5 * b;
        } else {
            g[0] = g[3] = m * a * 0.5 * front();
            g[1] = g[2] = b;
        }
    } else if (law == 0) {
        if (p < 0) {
            g[0] = a, g[1] = (p + 1) * b, g[2] = 0, g[3] = -p * a;
        } else {
            g[0] = (1 - p) * a, g[1] = b, g[2] = p * b, g[3] = 0;
        }
        const double k = pair == 1 && y < 0 ? y + 1 : pair == 3 && y > 0 ? 1 - y : 1.0;
        for (double& v : r.g) v *= k;
    } else if (law == 1) {
        if (pair == 0) {
            auto P = [](double x) { return x * (x * (1.17157287525381 * x - 2.5857864376269) + 2.41421356237309); };
            const double e = (1 - p) / 2;
            g[0] = a * P(e), g[1] = b * P(1 - e);
        } else {
            const double k = pair == 1 ? (m < 1 ? std::sqrt(1 - m * m) * std::sin(kPi / 4 * (y + 1)) : 0.0)
                                       : std::sin(kPi / 4 * (1 - y));
            g[0] = std::sin(kPi / 4 - p * kPi / 4) * k * a;
            g[1] = std::sin(kPi / 4 + p * kPi / 4) * k * b;
        }
    } else {
        const double k = pair == 1 ? front() : pair == 3 ? rear() : 1.0;
        g[0] = wl(p) * a * k, g[1] = wr(p) * b * k;
    }
    // The enables of the pair's first and second channel.
    if (pair != 0) {
        const int first = pair == 1 ? 0 : pair == 2 ? 2 : 4;
        if (!(enables >> first & 1)) g[0] = g[3] = 0;
        if (!(enables >> (first + 1) & 1)) g[1] = g[2] = 0;
    }
    return r;
}

double Apply(const Gains& g, double l, double r, int channel) {
    return channel == 0 ? g.g[0] * l + g.g[3] * r : g.g[1] * r + g.g[2] * l;
}

TEST(TrackMixPan, TheMixBlockWordsGiveThePlacementInRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float pan, frontBack, centre;
        DWORD flags, law;
        TrackMixPan want;
    } cases[] = {
        {"as stored", -0.25f, 0.5f, 0.75f, 0x37, 3, {-0.25f, 0.5f, 0.75f, 0x37, 3}},
        {"every law kept", 0.0f, -1.0f, 1.0f, 0x3F, 4, {0.0f, -1.0f, 1.0f, 0x3F, 4}},
        {"positions beyond the ends", 3.0f, -7.0f, 2.0f, 8, 1, {1.0f, -1.0f, 1.0f, 8, 1}},
        {"negative centre", -3.0f, 7.0f, -0.5f, 0, 2, {-1.0f, 1.0f, 0.0f, 0, 2}},
        {"not a number", nan, nan, nan, 0x3F, 0, {0.0f, 0.0f, 0.0f, 0x3F, 0}},
        {"unknown law", 0.5f, 0.0f, 0.0f, 0x3F, 5, {0.5f, 0.0f, 0.0f, 0x3F, 0}},
        {"negative law", 0.5f, 0.0f, 0.0f, 0x3F, 0xFFFFFFFF, {0.5f, 0.0f, 0.0f, 0x3F, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tKWTRACK t{};
        t.mixFloat2 = c.pan;
        t.mixPrefs[0] = Bits(c.frontBack);
        t.mixPrefs[1] = Bits(c.centre);
        t.mixPrefs2[0] = c.flags;
        t.mixPrefs2[1] = c.law;
        const TrackMixPan got = Track_GetMixPan(&t);
        EXPECT_EQ(got.pan, c.want.pan);
        EXPECT_EQ(got.frontBack, c.want.frontBack);
        EXPECT_EQ(got.centre, c.want.centre);
        EXPECT_EQ(got.flags, c.want.flags);
        EXPECT_EQ(got.law, c.want.law);
    }
}

// Through the engine on a stereo bus: every law at several pans, with front/back, centre and
// enables set to values that must not disturb a stereo pair.
TEST(TrackMixPan, EveryLawPlacesATrackOnTheStereoBus) {
    const float pans[] = {-1.0f, -0.5f, 0.0f, 0.3f, 1.0f};
    for (int law = 0; law <= 4; ++law)
        for (const float pan : pans) {
            SCOPED_TRACE(::testing::Message() << "law " << law << ", pan " << pan);
            PlayRig rig(512);
            const LONGLONG n = 2048;
            tKWTRACK* t = rig.Track(rig.Media(Signal(n, 441.0)), 0.8f, pan);
            t->mixPrefs[0] = Bits(-0.5f);
            t->mixPrefs[1] = Bits(0.5f);
            t->mixPrefs2[0] = 0;  // no speaker enabled: stereo has no speakers to switch
            t->mixPrefs2[1] = DWORD(law);
            rig.Event(t, 0, 1);
            rig.Play();
            const std::vector<float> out = rig.Pull(n);
            const Gains g = Law(law, 0.8, 0.8, pan, 0.0, 0.0, 0, 0x3F);
            for (LONGLONG f = 0; f < n; ++f)
                for (int c = 0; c < 2; ++c) {
                    const double want = Apply(g, rig.streams[0]->At(f, 0), rig.streams[0]->At(f, 1), c);
                    ASSERT_NEAR(out[size_t(f) * 2 + c], want, 2e-6) << "frame " << f << " channel " << c;
                }
        }
}

// The static pan driver on each output pair: the request's front/back position and centre
// amount reach the law; every speaker plays whatever enables the request carries (see
// EnvMixStaticPan).
TEST(TrackMixPan, TheStaticPanDriverFollowsTheLawAndEnablesOnEachPair) {
    constexpr int kFrames = 64;
    float src[kFrames * 2];
    for (int i = 0; i < kFrames; ++i) {
        src[2 * i] = 0.5f * std::sin(0.1f * float(i));
        src[2 * i + 1] = 0.25f * std::cos(0.07f * float(i));
    }
    const DWORD masks[] = {0x3, 0x30, 0xC};
    const DWORD enables[] = {0x3F, 0x3E, 0x1D, 0x2F, 0x08};
    const struct {
        float pan, frontBack, centre;
    } places[] = {{-0.6f, 0.4f, 0.3f}, {0.5f, -0.7f, 0.9f}, {0.0f, 0.0f, 1.0f}};
    for (int law = 0; law <= 4; ++law)
        for (const DWORD mask : masks)
            for (const DWORD on : enables)
                for (const auto& place : places) {
                    SCOPED_TRACE(::testing::Message() << "law " << law << ", mask " << mask << ", enables " << on
                                                      << ", pan " << place.pan << ", front/back "
                                                      << place.frontBack << ", centre " << place.centre);
                    MixTrackRequest r{};
                    r.callerBuffer = src;
                    r.callerFrames = kFrames;
                    r.framesLeft = kFrames;
                    r.gain1 = r.gain2 = 0.9f;
                    r.pan = place.pan;
                    r.frontBack = place.frontBack;
                    r.centre = place.centre;
                    r.panFlags = on;
                    r.panLaw = law;
                    float out[kFrames * 2];
                    float second[kFrames * 2];
                    ASSERT_EQ(MixTrack_StaticPan(&r, out, second, 0, mask), kFrames);
                    const Gains g = Law(law, 0.9f, 0.9f, place.pan, place.frontBack, place.centre, mask, 0x3F);
                    for (int i = 0; i < kFrames; ++i)
                        for (int c = 0; c < 2; ++c)
                            ASSERT_NEAR(out[2 * i + c], Apply(g, src[2 * i], src[2 * i + 1], c), 1e-6)
                                << "frame " << i << " channel " << c;
                }
}

}  // namespace

namespace {

struct SendCase {
    const char* what;
    bool muted;
    int mainBus;
    int busType;
    int mixerType;
    uint32_t mask;
    int busIndex;
    uint32_t sendFlags;
    float sendLevel;
    float expected;
};

constexpr uint32_t kFollow = KWTRACKSEND_FOLLOWS_VOLUME;
const SendCase kSends[] = {
    {"fx send following the volume", false, 0, KWSEND_FXBUS, 1, 0, 3, kFollow, 0.5f, 0.4f},
    {"fx send following a muted track", true, 0, KWSEND_FXBUS, 1, 0, 3, kFollow, 0.5f, 0.0f},
    {"fx send of its own level", true, 0, KWSEND_FXBUS, 1, 0, 3, 0, 0.5f, 0.5f},
    {"surround master", false, 2, KWSEND_BUS, 2, 0x03, 0, 0, 0.0f, 0.8f},
    {"surround master muted", true, 2, KWSEND_BUS, 2, 0x03, 0, 0, 0.0f, 0.0f},
    {"own bus, the master", false, 0, KWSEND_BUS, 1, 0, 0, 0, 0.0f, 0.8f},
    {"own bus muted", true, 0, KWSEND_BUS, 1, 0, 0, 0, 0.0f, 0.0f},
    {"own bus without a send", false, 2, KWSEND_BUS, 1, 0, 2, 0, 0.0f, 0.8f},
    // A send to the track's own bus must not apply the main gain a second time.
    {"own bus also sent to, following", false, 2, KWSEND_BUS, 1, 0, 2, kFollow, 0.5f, 0.8f},
    {"own bus also sent to, own level", false, 2, KWSEND_BUS, 1, 0, 2, 0, 0.5f, 0.8f},
    {"other bus, silent send", false, 0, KWSEND_BUS, 1, 0, 2, kFollow, 0.0f, 0.0f},
    {"other bus following", false, 0, KWSEND_BUS, 1, 0, 2, kFollow, 0.5f, 0.4f},
    {"other bus following, muted", true, 0, KWSEND_BUS, 1, 0, 2, kFollow, 0.5f, 0.0f},
    {"other bus at its own level", true, 0, KWSEND_BUS, 1, 0, 2, 0, 0.5f, 0.5f},
    {"master when not the own bus", false, 2, KWSEND_BUS, 1, 0, 0, 0, 0.5f, 0.0f},
    {"unknown bus type", false, 0, 7, 1, 0, 2, 0, 0.5f, 0.0f},
    {"bus number out of range", false, 0, KWSEND_BUS, 1, 0, KWTRACK_BUSSENDS, 0, 0.5f, 0.0f},
    // The last of the 26 sub buses has no send entry, but a track played into it is heard.
    {"own bus, the last sub bus", false, KWTRACK_BUSSENDS, KWSEND_BUS, 1, 0, KWTRACK_BUSSENDS, 0, 0.0f, 0.8f},
    {"fx number out of range", false, 0, KWSEND_FXBUS, 1, 0, -1, 0, 0.5f, 0.0f},
};

}  // namespace

TEST(TrackMixSend, SendGainFollowsVolumeMuteAndRouting) {
    for (const SendCase& c : kSends) {
        tKWTRACK t{};
        t.volume = 0.8f;
        t.flags = c.muted ? KWTRACK_FLAG_MUTED : 0;
        t.outputBus = c.mainBus;
        if (c.busIndex >= 0 && c.busIndex < KWTRACK_BUSSENDS) t.busSends[c.busIndex] = {c.sendFlags, c.sendLevel, {}};
        if (c.busIndex >= 0 && c.busIndex < KWTRACK_FXSENDS) t.fxSends[c.busIndex] = {c.sendFlags, c.sendLevel, {}};
        EXPECT_FLOAT_EQ(TrackSendGain(&t, c.busType, 0, c.mixerType, c.mask, c.busIndex), c.expected) << c.what;
    }
    EXPECT_EQ(TrackSendGain(nullptr, KWSEND_BUS, 0, 1, 0, 0), 0.0f);
}
