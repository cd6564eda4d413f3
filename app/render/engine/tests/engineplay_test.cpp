// Projects played end to end: the engine on the test driver pulls its master bus, the
// program's callbacks render the tracks' events through their stage chains into the track
// buffers and mix them; the captured output is checked against the mix worked out from the
// source frames.
#include <gtest/gtest.h>

#include "app/render/engine/tests/playrig.h"

namespace {

using namespace playrig;

// What the track mix computes for one track: a float of the double product (the first track
// written, later ones added the same way).
float Mixed(float so_far, float source, float gain) { return float(double(so_far) + double(source) * double(gain)); }

TEST(EnginePlay, TwoTracksPlayTheirMixSampleExactly) {
    PlayRig rig;
    tKWMEDIA* a = rig.Media(Signal(30000, 441.0));
    tKWMEDIA* b = rig.Media(Signal(30000, 97.0, 0.25f));
    tKWTRACK* ta = rig.Track(a, 0.5f);
    tKWTRACK* tb = rig.Track(b, 0.8f);
    rig.Event(ta, 0, 1);  // 22,050 frames of the 30,000
    rig.Event(tb, 1, 2);  // a quarter note later, to the end of its media
    rig.Play();
    const LONGLONG n = 60000;
    const std::vector<float> out = rig.Pull(n);
    ASSERT_EQ(out.size(), size_t(n) * 2);
    LONGLONG nonzero = 0;
    for (LONGLONG f = 0; f < n; ++f)
        for (int c = 0; c < 2; ++c) {
            const float first = f < kQuarterFrames ? rig.streams[0]->At(f, c) : 0.0f;
            const float want = Mixed(Mixed(0.0f, first, 0.5f), rig.streams[1]->At(f - kQuarterFrames, c), 0.8f);
            ASSERT_EQ(out[size_t(f) * 2 + c], want) << "frame " << f << " channel " << c;
            if (want != 0.0f) ++nonzero;
        }
    EXPECT_GT(nonzero, 90000);
    EXPECT_EQ(Engine_GetMixState()->mediaShortage, 0);
    EXPECT_EQ(Engine_GetMixState()->resyncs, 0);
}

}  // namespace
