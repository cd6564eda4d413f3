// The metronome heard through the engine: during play its clicks reach the output of the bus
// that carries them at every beat of the tempo, the accent on each measure's first beat, at
// the mixer's metronome gains; muted or without a carrier it stays out of the mix.
#include <gtest/gtest.h>

#include "app/record/metronome.h"
#include "app/render/engine/tests/playrig.h"

namespace {

using namespace playrig;

// The clicks as the metronome keeps them for the play's format.
std::vector<float> Click(UINT id) {
    std::vector<BYTE> bytes;
    const WAVEFORMATEX f = TestFloatFormat(2, kRate);
    const LONG frames = Metronome_LoadClicks(id, &bytes, &f);
    EXPECT_GT(frames, 0);
    std::vector<float> out(size_t(frames) * 2);
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

struct MetronomeRig : PlayRig {
    explicit MetronomeRig(bool carrier = true) : PlayRig(512) {
        Metronome_SetMixType(WAVE_FORMAT_IEEE_FLOAT, 32);
        EXPECT_EQ(Metronome_SetClickTempo(120.0, 4, 0, FALSE), S_OK);
        mixer->SetMetronomeMute(FALSE);
        if (carrier) mixer->SetMetronomeBus(mixer->MasterBuses()[0]->GetId());
    }
};

TEST(MetronomePlay, ClicksSoundOnTheBeatsDuringPlay) {
    MetronomeRig rig;
    const double gains[2] = {0.5, 0.25};
    rig.mixer->SetMetronomeGain(gains);
    rig.Play();
    const LONGLONG n = 5 * kQuarterFrames;
    const std::vector<float> out = rig.Pull(n);
    const std::vector<float> accent = Click(KWMETRONOME_ACCENT_CLICK);
    const std::vector<float> normal = Click(KWMETRONOME_NORMAL_CLICK);
    ASSERT_LT(accent.size() / 2, size_t(kQuarterFrames));
    ASSERT_LT(normal.size() / 2, size_t(kQuarterFrames));
    for (LONGLONG beat = 0; beat < 5; ++beat) {
        const std::vector<float>& click = beat % 4 == 0 ? accent : normal;
        const LONGLONG at = beat * kQuarterFrames;
        const LONGLONG length = LONGLONG(click.size() / 2);
        for (LONGLONG f = 0; f < kQuarterFrames && at + f < n; ++f)
            for (int c = 0; c < 2; ++c) {
                const float want = f < length ? float(double(click[size_t(f) * 2 + c]) * gains[c]) : 0.0f;
                ASSERT_EQ(out[size_t(at + f) * 2 + c], want) << "beat " << beat << " frame " << f << " channel " << c;
            }
    }
}

TEST(MetronomePlay, AMutedMetronomeOrOneWithoutCarrierIsNotHeard) {
    for (bool mute : {true, false}) {
        MetronomeRig rig(mute);
        if (mute) rig.mixer->SetMetronomeMute(TRUE);
        rig.Play();
        const std::vector<float> out = rig.Pull(2 * kQuarterFrames);
        for (float v : out) ASSERT_EQ(v, 0.0f) << (mute ? "muted" : "no bus carries it");
    }
}

}  // namespace
