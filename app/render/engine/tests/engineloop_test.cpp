// A loop track played through the engine: at 100 BPM an 8-bar event of a 120 BPM loop (a
// sine with clicks on the beats) plays exactly what the loop stretch engine renders for it
// on its own, with volume 1 and pan 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/render/engine/tests/playrig.h"
#include "app/render/loopstretch.h"
#include "app/render/tests/loopfixture.h"
#include "app/render/tests/spectrum.h"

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
// envelope, played in 64-, 128-, 480-, 512- and 2,048-frame blocks gives the same output to
// the bit, for loops at the mix's rate and at others, in key and shifted.
TEST(EngineLoop, TheOutputDoesNotDependOnTheBlockSize) {
  for (const DWORD loopRate : {kRate, 48000u, 96000u}) {
   for (const float pitch : {0.0f, 3.0f}) {
    SCOPED_TRACE(::testing::Message() << loopRate << " Hz loop, pitch " << pitch);
    const LONGLONG frames = LONGLONG(loopRate) * 2;
    const std::vector<int16_t> samples =
        loopfx::SineWithClicks(frames, loopRate, 440, {0, frames / 4, frames / 2, 3 * frames / 4});
    std::vector<std::vector<float>> runs;
    for (const int block : {64, 128, 480, 512, 2048}) {
        loopfx::Loop loop(samples.data(), frames, 2, 16, loopRate);
        PlayRig rig(block);
        KwTrel_TempoMap& map = rig.project->tempoMap;
        ASSERT_EQ(TempoMap_Reset(&map, kTempo100, map.defaultKey, map.defaultTimeSig), S_OK);
        tKWTRACK* t = rig.LoopTrack(loop.info);
        t->pitch = pitch;
        rig.Event(t, 0, 8);
        ASSERT_EQ(Envelope_AddNew(&t->envelopes, 0, KWENV_SPAN_ALL, 0.0f, 2.0f, 1.0f, KWENV_ID_VOLUME, 4, kVolume), S_OK);
        rig.Play();
        runs.push_back(rig.Pull(8 * kBeat100));
    }
    for (size_t r = 1; r < runs.size(); ++r) {
        size_t differ = 0;
        for (size_t i = 0; i < runs[0].size(); ++i) differ += runs[r][i] != runs[0][i];
        EXPECT_EQ(differ, 0u) << "run " << r;
    }
   }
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

namespace {

_tag_looppoint LoopOf(LONGLONG start, LONGLONG length) {
    _tag_looppoint loop{};
    loop.timeStart = KwLoop_SamplesToTime(start, kRate);
    loop.timeLength = KwLoop_SamplesToTime(length, kRate);
    loop.passLimit = 0xFFFFFFFFu;
    loop.enabled = loop.enabled2 = 1;
    return loop;
}

// Loop changes of running play through the track renderer, each with an edit of the track's
// volume so that what was rendered before the change is told apart from what comes after:
// with audio queued and no wrap, the queued audio is thrown away and the new render (new loop,
// new volume) fades in over it; with a wrap queued, the old loop and the old volume play out
// up to the wrap and the new loop rules from there.
TEST(EngineLoop, ALoopChangeMidRunAppliesAfterTheQueuedWrapWithTheFlushFade) {
    constexpr LONGLONG kFrames = 40000;
    constexpr float kVolumes[2] = {0.75f, 0.25f};
    auto build = [](PlayRig& rig, float volume) {
        tKWTRACK* t = rig.Track(rig.Media(Signal(kFrames, 441.0)), volume);
        rig.Event(t, 0, 8);
        return t;
    };
    std::vector<float> straight[2];
    for (int v = 0; v < 2; ++v) {
        PlayRig rig(256);
        build(rig, kVolumes[v]);
        rig.Play();
        straight[v] = rig.Pull(kFrames);
    }
    PlayRig rig(256);
    tKWTRACK* t = build(rig, kVolumes[0]);
    _tag_looppoint first = LoopOf(20000, 9000);
    ASSERT_EQ(rig.mixer->SetLoopPoints(0, &first), S_OK);
    rig.Play();
    KwHardwareBus* hw = rig.mixer->HardwareBuses()[0];
    std::vector<float> heard;
    // Pulls of 96 frames from 256-frame device buffers: the ring runs ahead of the port.
    auto pull = [&](LONGLONG frames) {
        KwTestOutPort* port = rig.device->Port(0);
        for (LONGLONG done = 0; done < frames; done += 96) {
            port->ClearCaptured();
            port->Advance(DWORD(std::min<LONGLONG>(96, frames - done)));
            const std::vector<float> part = port->Captured();
            heard.insert(heard.end(), part.begin(), part.end());
        }
    };
    auto heardFrames = [&] { return LONGLONG(heard.size() / 2); };
    auto change = [&](float volume, const _tag_looppoint& loop) {
        Project_Lock(rig.project, 1);
        t->volume = volume;
        Project_Unlock(rig.project, 1);
        _tag_looppoint copy = loop;
        ASSERT_EQ(rig.mixer->SetLoopPoints(0, &copy), S_OK);
    };
    // 1. Mid-pass, with rendered audio queued: to 21000..23999 at the second volume.
    pull(21950);
    const LONGLONG changed = heardFrames();
    const LONGLONG queued = std::llround(hw->FillRatio() * double(hw->RingFrames()));
    ASSERT_GT(queued, 32);
    ASSERT_EQ(hw->WrapsInFlight(), 0);
    change(kVolumes[1], LoopOf(21000, 3000));
    // 2. With the wrap of that loop queued: to 21500..22499 at the first volume.
    while (hw->WrapsInFlight() == 0 && heardFrames() < changed + 4000) pull(96);
    ASSERT_GT(hw->WrapsInFlight(), 0);
    const LONGLONG wrapAt = changed + (24000 - changed);
    ASSERT_LT(heardFrames(), wrapAt);
    change(kVolumes[0], LoopOf(21500, 1000));
    pull(kFrames - heardFrames());

    auto expectExact = [&](LONGLONG from, LONGLONG to, int volume, auto position) {
        for (LONGLONG f = from; f < to; ++f)
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ(heard[size_t(f) * 2 + c], straight[volume][size_t(position(f)) * 2 + c])
                    << "frame " << f << " channel " << c;
    };
    auto same = [](LONGLONG f) { return f; };
    // The first loop at the first volume up to the change.
    expectExact(0, changed, 0, same);
    // Over the thrown-away audio the first volume fades into the second: the first frame is
    // the old audio alone, every frame lies between the two, and the fade ends in the ring.
    LONGLONG fadeEnd = changed;
    for (; fadeEnd < wrapAt; ++fadeEnd) {
        const size_t i = size_t(fadeEnd) * 2;
        if (heard[i] == straight[1][i] && heard[i + 1] == straight[1][i + 1]) break;
        for (int c = 0; c < 2; ++c) {
            const float lo = std::min(straight[0][i + c], straight[1][i + c]);
            const float hi = std::max(straight[0][i + c], straight[1][i + c]);
            ASSERT_GE(heard[i + c], lo - 1e-6f) << "frame " << fadeEnd;
            ASSERT_LE(heard[i + c], hi + 1e-6f) << "frame " << fadeEnd;
        }
    }
    EXPECT_EQ(heard[size_t(changed) * 2 + 1], straight[0][size_t(changed) * 2 + 1]);
    EXPECT_EQ(fadeEnd, changed + queued) << "the fade spans the thrown-away audio";
    // Then the second volume up to the second loop's end, where the queued wrap goes back to
    // its start; from there the third loop and the first volume.
    expectExact(fadeEnd, wrapAt, 1, same);
    expectExact(wrapAt, kFrames, 0, [&](LONGLONG f) {
        const LONGLONG p = 21000 + (f - wrapAt);
        return p < 22500 ? p : 21500 + (p - 22500) % 1000;
    });
}

}  // namespace

namespace {

// The frequency of the left channel over [from, to), from its rising zero crossings.
double Frequency(const std::vector<float>& v, LONGLONG from, LONGLONG to, double rate) {
    double first = -1.0, last = -1.0;
    LONGLONG periods = -1;
    for (LONGLONG i = from; i + 1 < to; ++i) {
        const double a = v[size_t(i) * 2], b = v[size_t(i + 1) * 2];
        if (a < 0.0 && b >= 0.0) {
            const double at = double(i) + a / (a - b);
            if (first < 0.0) first = at;
            last = at;
            ++periods;
        }
    }
    return periods > 0 ? double(periods) * rate / (last - first) : 0.0;
}

// A 44.1 kHz loop at the project's tempo in a 48 kHz mix, at key 0 (the loop's own key):
// its tone plays at its own pitch through the track renderer.
TEST(EngineLoop, ALoopAtAnotherRateThanTheMixKeepsItsPitch) {
    const std::vector<int16_t> samples = loopfx::SineWithClicks(88200, 44100, 441, {});
    loopfx::Loop loop(samples.data(), 88200, 2, 16, 44100);  // 4 beats at 120 BPM
    PlayRig rig(480, true, 0, 48000);
    tKWTRACK* t = rig.LoopTrack(loop.info);
    rig.Event(t, 0, 8);
    rig.Play();
    const std::vector<float> got = rig.Pull(4 * 48000);
    const double hz = Frequency(got, 4000, 4 * 48000 - 4000, 48000.0);
    EXPECT_NEAR(1200.0 * std::log2(hz / 441.0), 0.0, 0.2) << hz << " Hz";
}

}  // namespace

namespace {

// A loop region set while nothing is queued folds play back: the first audio after the move
// fades in from what play would have gone on with, so at the seam a steady tone steps no more
// than its own largest sample step, and after the fade play runs inside the loop.
TEST(EngineLoop, ALoopChangeWithNothingQueuedStepsNoMoreThanTheTone) {
    constexpr double kHz = 441.0;
    constexpr float kAmp = 0.5f;
    std::vector<float> tone(size_t(200000) * 2);
    for (size_t i = 0; i < tone.size() / 2; ++i)
        tone[2 * i] = tone[2 * i + 1] = kAmp * float(std::sin(2.0 * 3.141592653589793 * kHz * double(i) / kRate));
    // The tone's own largest step between neighbouring frames.
    double own = 0;
    for (size_t i = 1; i < tone.size() / 2; ++i) own = std::max(own, double(std::fabs(tone[2 * i] - tone[2 * i - 2])));
    for (const LONGLONG loopStart : {10000LL, 10037LL, 10050LL}) {
        SCOPED_TRACE(loopStart);
        PlayRig rig(256);
        tKWTRACK* t = rig.Track(rig.Media(tone));
        rig.Event(t, 0, 16);
        rig.Play();
        const std::vector<float> before = rig.Pull(157 * 256);  // whole blocks played; nothing queued ahead
        _tag_looppoint loop{};
        loop.timeStart = KwLoop_SamplesToTime(loopStart, kRate);
        loop.timeLength = KwLoop_SamplesToTime(5000, kRate);
        loop.passLimit = 0xFFFFFFFFu;
        loop.enabled = loop.enabled2 = 1;
        ASSERT_EQ(rig.mixer->SetLoopPoints(0, &loop), S_OK);
        const std::vector<float> after = rig.Pull(6000);
        double step = std::fabs(after[0] - before[before.size() - 2]);
        for (size_t i = 1; i < 400; ++i) step = std::max(step, double(std::fabs(after[2 * i] - after[2 * i - 2])));
        std::printf("loop from %lld with nothing queued: largest step %.5f, the tone's own %.5f (%.3f x)\n",
                    static_cast<long long>(loopStart), step, own, step / own);
        EXPECT_LE(step, own * 1.0001);
        // After the fade the loop's audio plays as rendered.
        bool inLoop = false;
        for (LONGLONG p = loopStart; p < loopStart + 5000 && !inLoop; ++p)
            inLoop = after[2 * 1000] == tone[size_t(p) * 2] && after[2 * 1001] == tone[size_t(p + 1) * 2];
        EXPECT_TRUE(inLoop);
    }
}

// A 1 kHz tone recorded at 44.1 kHz as a loop of eight beats at 120 BPM, on a loop track of a
// 48 kHz project at 120 BPM at key 0, played through the engine in 512-frame blocks: nothing
// is stretched, so it is heard at 1 kHz within 0.1 cent, with no skirt above -60 dBc.
TEST(EngineLoop, ALoopRecordedAt441KilohertzPlaysInTuneInA48KilohertzProject) {
    constexpr DWORD kLoopRate = 44100, kMix = 48000;
    std::vector<int16_t> samples(size_t(kLoopRate) * 4);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(std::lround(32767.0 * std::sin(2.0 * 3.141592653589793 * 1000.0 * double(i) / kLoopRate)));
    loopfx::Loop loop(samples.data(), int64_t(samples.size()), 1, 16, kLoopRate);
    loop.info->chunk.beats = 8;
    PlayRig rig(512, true, 0, kMix);
    KwTrel_TempoMap& map = rig.project->tempoMap;
    ASSERT_EQ(TempoMap_Reset(&map, 500000, map.defaultKey, map.defaultTimeSig), S_OK);
    tKWTRACK* t = rig.LoopTrack(loop.info);
    rig.Event(t, 0, 32);
    rig.Play();
    constexpr LONGLONG kSkip = 4800, kN = LONGLONG(1) << 17;
    const std::vector<float> got = rig.Pull(kSkip + kN);
    std::vector<double> left(static_cast<size_t>(kN));
    for (LONGLONG i = 0; i < kN; ++i) left[size_t(i)] = got[size_t(kSkip + i) * 2];
    const spectrum::Line line = spectrum::Measure(left, kMix);
    EXPECT_LT(std::fabs(spectrum::Cents(line.hz, 1000.0)), 0.1);
    EXPECT_LT(line.skirtDb, -60.0);
}

}  // namespace
