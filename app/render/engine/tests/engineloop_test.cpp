// A loop track played through the engine: at 100 BPM an 8-bar event of a 120 BPM loop (a
// sine with clicks on the beats) plays exactly what the loop stretch engine renders for it
// on its own, with volume 1 and pan 0.
#include <gtest/gtest.h>

#include <vector>

#include "app/render/engine/tests/playrig.h"
#include "app/render/loopstretch.h"
#include "app/render/tests/loopfixture.h"

namespace {

using namespace playrig;

constexpr int32_t kTempo100 = 600000;
constexpr LONGLONG kBeat100 = 26460;  // frames of a beat at 100 BPM and 44.1 kHz

TEST(EngineLoop, EightBarsAt100BpmPlayWhatTheStretchEngineRenders) {
    const std::vector<int16_t> samples = loopfx::SineWithClicks(88200, kRate, 440, {0, 22050, 44100, 66150});
    loopfx::Loop loop(samples.data(), 88200, 2, 16, kRate);  // 4 beats at 120 BPM
    loopfx::Loop reference(samples.data(), 88200, 2, 16, kRate);
    ASSERT_EQ(reference.Slice(), S_OK);

    PlayRig rig;
    KwTrel_TempoMap& map = rig.project->tempoMap;
    ASSERT_EQ(TempoMap_Reset(&map, kTempo100, map.defaultKey, map.defaultTimeSig), S_OK);
    tKWTRACK* t = rig.LoopTrack(loop.info);
    rig.Event(t, 0, 32);  // 8 bars of 4/4

    const LONGLONG eightBars = 32 * kBeat100;
    rig.Play();
    const std::vector<float> got = rig.Pull(eightBars + 4096);

    std::vector<float> want(size_t(eightBars) * 2);
    std::vector<float> scratch(KWSTRETCH_SCRATCH_SAMPLES);
    int32_t tempo = kTempo100;
    const WAVEFORMATEX out = TestFloatFormat(2, kRate);
    ASSERT_EQ(Stretch_RenderLoop(reference.info, 0, want.data(), int32_t(eightBars), 0, 0, 2, 1.0f, 1.0f, 1.0, &tempo,
                                 scratch.data(), nullptr, 0, KWSTRETCH_OVERWRITE, &out),
              S_OK);
    for (LONGLONG f = 0; f < eightBars; ++f)
        for (int c = 0; c < 2; ++c) ASSERT_EQ(got[size_t(f) * 2 + c], want[size_t(f) * 2 + c]) << f << " " << c;
    // After the event the track is silent.
    for (LONGLONG f = eightBars; f < eightBars + 4096; ++f) ASSERT_EQ(got[size_t(f) * 2], 0.0f) << f;
    // The clicks fall on the project's beats (the stretch engine may place one a frame late).
    int clicks = 0;
    for (LONGLONG f = 0; f < eightBars; ++f)
        if (std::fabs(got[size_t(f) * 2]) > 0.45f) {
            const LONGLONG off = f % kBeat100;
            EXPECT_TRUE(off <= 1 || off == kBeat100 - 1) << f;
            if (off == 0 || (off == 1 && std::fabs(got[size_t(f - 1) * 2]) <= 0.45f)) ++clicks;
        }
    EXPECT_EQ(clicks, 32);
}

}  // namespace

namespace {

// A loop region of play through the program's track renderer: each pass repeats what the
// straight render has between the loop's ends, its envelope included, sample for sample.
TEST(EngineLoop, ALoopRegionPlaysTheStraightRenderFoldedAtTheLoop) {
    constexpr LONGLONG kStart = 30000, kLength = 17000, kFrames = kStart + 4 * kLength;
    auto build = [](PlayRig& rig) {
        tKWTRACK* t = rig.Track(rig.Media(Signal(kFrames, 441.0)), 0.75f, 0.25f);
        rig.Event(t, 0, 8);
        EXPECT_EQ(Envelope_AddNew(&t->envelopes, 0, KWENV_SPAN_ALL, 0.0f, 2.0f, 1.0f, KWENV_ID_VOLUME, 4, kVolume),
                  S_OK);
    };
    std::vector<float> straight;
    {
        PlayRig rig(256);
        build(rig);
        rig.Play();
        straight = rig.Pull(kStart + kLength);
    }
    for (const int block : {256, 480}) {
        SCOPED_TRACE(block);
        PlayRig rig(block);
        build(rig);
        _tag_looppoint loop{};
        loop.timeStart = KwLoop_SamplesToTime(kStart, kRate);
        loop.timeLength = KwLoop_SamplesToTime(kLength, kRate);
        loop.passLimit = 0xFFFFFFFFu;
        loop.enabled = loop.enabled2 = 1;
        ASSERT_EQ(rig.mixer->SetLoopPoints(0, &loop), S_OK);
        rig.Play();
        const std::vector<float> played = rig.Pull(kFrames);
        for (LONGLONG f = 0; f < kFrames; ++f) {
            const LONGLONG from = f < kStart ? f : kStart + (f - kStart) % kLength;
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ(played[size_t(f) * 2 + c], straight[size_t(from) * 2 + c]) << "frame " << f << " channel " << c;
        }
    }
}

}  // namespace

namespace {

// Where a render call starts changes nothing: a loop track at another tempo, with a volume
// envelope, played in 128-, 480- and 2,048-frame blocks gives the same output to the bit.
TEST(EngineLoop, TheOutputDoesNotDependOnTheBlockSize) {
  for (const DWORD loopRate : {kRate, 48000u}) {
    SCOPED_TRACE(loopRate);
    const std::vector<int16_t> samples = loopfx::SineWithClicks(88200, loopRate, 440, {0, 22050, 44100, 66150});
    std::vector<std::vector<float>> runs;
    for (const int block : {128, 480, 2048}) {
        loopfx::Loop loop(samples.data(), 88200, 2, 16, loopRate);
        PlayRig rig(block);
        KwTrel_TempoMap& map = rig.project->tempoMap;
        ASSERT_EQ(TempoMap_Reset(&map, kTempo100, map.defaultKey, map.defaultTimeSig), S_OK);
        tKWTRACK* t = rig.LoopTrack(loop.info);
        rig.Event(t, 0, 8);
        ASSERT_EQ(Envelope_AddNew(&t->envelopes, 0, KWENV_SPAN_ALL, 0.0f, 2.0f, 1.0f, KWENV_ID_VOLUME, 4, kVolume), S_OK);
        rig.Play();
        runs.push_back(rig.Pull(8 * kBeat100));
    }
    for (size_t r = 1; r < runs.size(); ++r)
        for (size_t i = 0; i < runs[0].size(); ++i) ASSERT_EQ(runs[r][i], runs[0][i]) << "run " << r << " frame " << i / 2;
  }
}

}  // namespace

namespace {

// A loop set while playing is handed to the mixing thread: the caller's thread never writes
// the loop the mixing thread and the render workers read; the next block takes it.
TEST(EngineLoop, ALoopSetWhilePlayingIsTakenByTheNextBlock) {
    PlayRig rig(256);
    tKWTRACK* t = rig.Track(rig.Media(Signal(100000, 441.0)));
    rig.Event(t, 0, 4);
    rig.Play();
    rig.Pull(1024);
    const RenderContext* c = Engine_GetRenderContext();
    ASSERT_EQ(c->loopActive, 0);
    _tag_looppoint loop{};
    loop.timeStart = KwLoop_SamplesToTime(20000, kRate);
    loop.timeLength = KwLoop_SamplesToTime(30000, kRate);
    loop.passLimit = 0xFFFFFFFFu;
    loop.enabled = loop.enabled2 = 1;
    ASSERT_EQ(rig.mixer->SetLoopPoints(0, &loop), S_OK);
    EXPECT_EQ(c->loopActive, 0);
    EXPECT_EQ(c->loopPoint.sampleLength, 0);
    rig.Pull(256);
    EXPECT_EQ(c->loopActive, 1);
    EXPECT_EQ(c->loopPoint.sampleStart, 20000);
    EXPECT_EQ(c->loopPoint.sampleLength, 30000);
}

}  // namespace
