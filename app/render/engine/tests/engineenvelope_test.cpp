// A track's volume and pan envelopes through the engine on the test driver: every captured
// frame carries the envelope's gain (or pan) at that frame, whatever the block size, and a pan
// that crosses centre follows the law on each side of it.
#include <gtest/gtest.h>

#include "app/render/engine/tests/playrig.h"

namespace {

using namespace playrig;

// What the track's static gains and pan make of source frame (l, r) on channel c.
double Static(double l, double r, int c, float volume, float pan) {
    PanGains g{volume, volume, 0.0f, 0.0f};
    if (pan != 0.0f) {
        const PanInput in{volume, volume, pan, 0.0f, 0.0f, 0, 0x3Fu};
        MixDsp_GetPanGains(&in, &g, KWPANLAW_LINEAR, 0);
    }
    return c == 0 ? double(g.g0) * l + double(g.g3) * r : double(g.g1) * r + double(g.g2) * l;
}

struct VolumeCase {
    const char* name;
    int block;
    float volume;
    float pan;
};

TEST(EngineEnvelopes, AVolumeEnvelopeGivesItsGainAtEveryFrame) {
    const VolumeCase cases[] = {
        {"unity, 256-frame blocks", 256, 1.0f, 0.0f},
        {"half volume, 1,024-frame blocks", 1024, 0.5f, 0.0f},
        {"static pan right, 512-frame blocks", 512, 0.8f, 0.5f},
    };
    for (const VolumeCase& k : cases) {
        SCOPED_TRACE(k.name);
        PlayRig rig(k.block);
        const LONGLONG n = Frames(kQuarterTicks * 3);
        tKWTRACK* t = rig.Track(rig.Media(Signal(n, 441.0)), k.volume, k.pan);
        rig.Event(t, 0, 3);
        ASSERT_EQ(Envelope_AddNew(&t->envelopes, 0, KWENV_SPAN_ALL, 0.0f, 2.0f, 1.0f, KWENV_ID_VOLUME, 4, kVolume),
                  S_OK);
        rig.Play();
        const std::vector<float> out = rig.Pull(n);
        for (LONGLONG f = 0; f < n; ++f)
            for (int c = 0; c < 2; ++c) {
                const double src = Static(rig.streams[0]->At(f, 0), rig.streams[0]->At(f, 1), c, k.volume, k.pan);
                ASSERT_NEAR(out[size_t(f) * 2 + c], VolumeAt(f) * src, 2e-6) << "frame " << f << " channel " << c;
            }
        EXPECT_EQ(Engine_GetMixState()->resyncs, 0);
    }
}

TEST(EngineEnvelopes, APanEnvelopeAcrossCentreFollowsTheLawOnBothSides) {
    // The envelope runs from 0.5 to -0.5 over a quarter: the track's pan (its negation)
    // crosses centre half way, where the linear law bends.
    const EnvelopePoint pan[] = {Point(0, 0.5f, KWENV_CURVE_LINEAR), Point(kQuarterTicks, -0.5f, KWENV_CURVE_LINEAR)};
    const EnvelopePoint half[] = {Point(0, 0.5f, KWENV_CURVE_HOLD)};
    for (const bool withVolume : {false, true}) {
        SCOPED_TRACE(withVolume ? "with a volume envelope" : "pan alone");
        PlayRig rig(256);
        const LONGLONG n = Frames(kQuarterTicks) + 4096;
        tKWTRACK* t = rig.Track(rig.Media(Signal(n, 441.0)));
        rig.Event(t, 0, 2);
        ASSERT_EQ(Envelope_AddNew(&t->envelopes, 0, KWENV_SPAN_ALL, -1.0f, 1.0f, 0.0f, KWENV_ID_PAN, 2, pan), S_OK);
        if (withVolume) {
            ASSERT_EQ(Envelope_AddNew(&t->envelopes, 0, KWENV_SPAN_ALL, 0.0f, 2.0f, 1.0f, KWENV_ID_VOLUME, 1, half),
                      S_OK);
        }
        rig.Play();
        const std::vector<float> out = rig.Pull(n);
        const double gain = withVolume ? 0.5 : 1.0;
        for (LONGLONG f = 0; f < n; ++f) {
            const double p = f < kQuarterFrames ? -0.5 + double(f) / double(kQuarterFrames) : 0.5;
            for (int c = 0; c < 2; ++c) {
                const double want =
                    gain * Static(rig.streams[0]->At(f, 0), rig.streams[0]->At(f, 1), c, 1.0f, float(p));
                ASSERT_NEAR(out[size_t(f) * 2 + c], want, 2e-6) << "frame " << f << " channel " << c;
            }
        }
    }
}

}  // namespace
