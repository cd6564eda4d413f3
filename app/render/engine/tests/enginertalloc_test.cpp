// Real-time safety of play, counted by the test programs' allocation trap: over a minute of a
// 32-track project (one-shots with envelopes and sends, loop tracks) played on render workers
// while the project is edited (events moved, volumes changed, the lock held for a while), the
// mixing thread and the workers allocate nothing once the play is prepared. Events that start
// in the middle of play are among them - media at the mix rate and at another, loops that
// follow the tempo, and stretched events, whose chains the chain builder makes ahead - and
// more tracks added while playing than the prepare keeps render states ready for.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/render/engine/chainbuilder.h"
#include "app/render/engine/renderworkers.h"
#include "app/render/engine/tests/playrig.h"
#include "app/render/tests/loopfixture.h"
#include "testing/rtalloc.h"

namespace {

using namespace playrig;

// A track whose events play through the overlap-add stretch: beat-mapped at 100 BPM in the
// project's 120, keeping its pitch.
tKWTRACK* StretchedTrack(PlayRig& rig, tKWMEDIA* m) {
    tKWTRACK* t = rig.Track(m, 0.2f);
    t->trackType = KWTRACKTYPE_BEATMAPPED;
    t->flags |= KWTRACK_FLAG_PRESERVEPITCH;
    t->loopInfo.chunk.tempo = 100.0f;
    return t;
}

TEST(EngineRealTime, AMinuteOfThirtyTwoTracksWithEditsAllocatesNothingOnTheAudioThreads) {
    const std::vector<int16_t> samples = loopfx::SineWithClicks(88200, kRate, 440, {0, 22050, 44100, 66150});
    std::vector<std::unique_ptr<loopfx::Loop>> loops;
    PlayRig rig(512, true, 1);
    // Set after the rig, which starts from the default preferences; the prepare starts them.
    Engine_Prefs().renderThreads = 3;
    constexpr LONGLONG kMinute = 60 * kRate;
    tKWMEDIA* m = rig.Media(Signal(kMinute + kRate, 220.5));
    // Media at another rate than the mix: its events play through a resampler.
    tKWMEDIA* m48 = rig.Media(Signal(kMinute + kRate, 330.0), 48000);
    std::vector<tKWTRACK*> tracks;
    std::vector<tKWEVENT*> events;
    for (int i = 0; i < 32; ++i) {
        tKWTRACK* t = nullptr;
        if (i % 8 == 7) {
            loops.push_back(std::make_unique<loopfx::Loop>(samples.data(), 88200, 2, 16, kRate));
            t = rig.LoopTrack(loops.back()->info);
        } else if (i % 8 == 5) {
            t = rig.Track(m48, 0.1f, 0.3f);
        } else if (i == 9) {
            t = StretchedTrack(rig, m);
        } else {
            t = rig.Track(m, 0.02f + 0.01f * float(i), -1.0f + 2.0f * float(i) / 31.0f);
        }
        if (i % 8 == 3 || i % 16 == 5 || i == 9 || i == 15) {
            // Events that start while playing: at 10 s and at 30 s.
            events.push_back(rig.Event(t, 20, 30));
            events.push_back(rig.Event(t, 60, 64));
        } else {
            // One event over the whole minute (120 quarter notes): its chain is made at the prepare.
            events.push_back(rig.Event(t, 0, 124));
        }
        if (i % 2 == 0) {
            EXPECT_EQ(Envelope_AddNew(&t->envelopes, 0, KWENV_SPAN_ALL, 0.0f, 2.0f, 1.0f, KWENV_ID_VOLUME, 4, kVolume),
                      S_OK);
        }
        if (i % 3 == 0) {
            const EnvelopePoint pan[] = {Point(0, 0.5f, KWENV_CURVE_LINEAR),
                                         Point(kQuarterTicks * 40, -0.5f, KWENV_CURVE_LINEAR)};
            EXPECT_EQ(Envelope_AddNew(&t->envelopes, 0, KWENV_SPAN_ALL, -1.0f, 1.0f, 0.0f, KWENV_ID_PAN, 2, pan), S_OK);
        }
        if (i % 4 == 1) t->busSends[1].level = 0.5f;
        tracks.push_back(t);
    }
    rig.Play();
    const long long before = kwtest::RealTimeAllocations();
    for (int second = 0; second < 60; ++second) {
        for (int quarter = 0; quarter < 4; ++quarter) {
            rig.Pull(kRate / 4);
            // What the reader was asked for meanwhile it reads in real time.
            AsyncRead_WaitIdle(g_pAsyncReader, 10000);
        }
        // The edits of someone working beside play, each under the project's write lock.
        switch (second % 5) {
        case 0: {
            Project_Lock(rig.project, 1);
            tKWEVENT* e = events[size_t(second) * 7 % events.size()];
            Event_Move(rig.project, e, e->start + kQuarterTicks / 16, nullptr);
            Track_RebuildTimeline(e->track);
            Project_Unlock(rig.project, 1);
            break;
        }
        case 1:
            Project_Lock(rig.project, 1);
            tracks[size_t(second) % tracks.size()]->volume *= 0.9f;
            Project_Unlock(rig.project, 1);
            break;
        case 2:
            // A long edit: the blocks meanwhile are silence and the tracks catch up after.
            Project_Lock(rig.project, 1);
            rig.Pull(2048);
            Project_Unlock(rig.project, 1);
            break;
        case 3:
            if (second == 18 || second == 38) {
                // Tracks added while playing, more than the prepare kept render states for,
                // their events starting 7 s later (one at another rate).
                Project_Lock(rig.project, 1);
                for (int k = 0; k < 6; ++k) {
                    tKWTRACK* t = rig.Track(k == 5 ? m48 : m, 0.05f, 0.2f);
                    rig.Event(t, 2 * (second + 7), 2 * (second + 7) + 24);
                }
                Project_Unlock(rig.project, 1);
            }
            break;
        default: break;
        }
    }
    const long long count = kwtest::RealTimeAllocations() - before;
    std::printf("allocations on the audio threads over 60 s of play: %lld\n", count);
    EXPECT_EQ(count, 0);
    EXPECT_GT(RenderWorkers_GetCount(), 1);
    // Every chain was there in time: nothing played as silence for want of one.
    EXPECT_EQ(Engine_GetMixState()->mediaShortage, 0);
    EXPECT_EQ(Engine_GetMixState()->unplayable, 0);
}

// Stereo float frames of one value, held nowhere.
class DcStream : public MemStream {
public:
    DcStream(LONGLONG frames, float value) : MemStream({}), frames_(frames), value_(value) {}
    HRESULT STDMETHODCALLTYPE GetLength(ULONGLONG* n) override {
        if (!n) return E_POINTER;
        *n = ULONGLONG(frames_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReadFrames(ULONGLONG first, DWORD count, void* buffer, DWORD size,
                                         DWORD* read) override {
        const DWORD n = first >= ULONGLONG(frames_) ? 0 : DWORD(std::min<ULONGLONG>({count, frames_ - first, size / 8}));
        std::fill_n(static_cast<float*>(buffer), size_t(n) * 2, value_);
        if (read) *read = n;
        return S_OK;
    }

private:
    LONGLONG frames_;
    float value_;
};

// What the chain builder does between two blocks in real time, given the time here: a pass
// that starts after the call, so it sees the project as it is now (the second of two passes
// that end after it). The bound guards against a hang; it measures nothing.
void WaitForBuilderPass() {
    for (int round = 0; round < 2; ++round) {
        const LONG passes = ChainBuilder_Passes();
        ChainBuilder_Wake();
        for (int i = 0; i < 10000 && ChainBuilder_Passes() == passes; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A project that grows while playing, eight tracks at a time, far past the room the prepare
// made for its single track (the block's track list of twice the tracks and 16, the reader's
// six blocks a track and 24) allocates nothing on the audio threads: the chain builder makes
// the longer list and the reader's blocks ahead. Every added track plays its event from its
// first frame to its last.
TEST(EngineRealTime, TracksAddedPastThePreparesRoomAllocateNothingAndAllPlay) {
    PlayRig rig(512);
    constexpr LONGLONG kPull = 22 * 512;  // whole blocks, about a quarter of a second
    const MemStream source(std::vector<float>(size_t(16 * kRate) * 2, 0.01f));
    Layout expected;
    // Each track reads a stream of its own, so that each needs reader blocks of its own.
    auto add = [&](LONGLONG quarter, LONGLONG quarters) {
        rig.Event(rig.Track(rig.Media(new DcStream(16 * kRate, 0.01f), kRate), 0.5f), quarter, quarters);
        expected.parts.push_back({&source, quarter * kQuarterFrames, quarters * kQuarterFrames, 0.5f, 0.0f});
    };
    add(0, 32);
    rig.Play();
    const long long before = kwtest::RealTimeAllocations();
    LONGLONG position = 0;
    for (int edit = 0; edit < 5; ++edit) {
        // Events four seconds and more ahead of the edit, all playing together from 12 s to 15 s.
        Project_Lock(rig.project, 1);
        for (int k = 0; k < 8; ++k) add(4 * edit + 8, 22 - 4 * edit);
        Project_Unlock(rig.project, 1);
        for (int quarter = 0; quarter < 4; ++quarter) {
            rig.Pull(kPull);
            position += kPull;
            AsyncRead_WaitIdle(g_pAsyncReader, 10000);
            WaitForBuilderPass();
        }
    }
    // On to two seconds after the last events started: every track sounds from its start.
    std::vector<float> out;
    for (int quarter = 0; quarter < 40; ++quarter) {
        const std::vector<float> more = rig.Pull(kPull);
        out.insert(out.end(), more.begin(), more.end());
        AsyncRead_WaitIdle(g_pAsyncReader, 10000);
        WaitForBuilderPass();
    }
    EXPECT_EQ(kwtest::RealTimeAllocations() - before, 0);
    EXPECT_EQ(Engine_GetMixState()->mediaShortage, 0);
    for (size_t i = 0; i < out.size() / 2; ++i)
        for (int c = 0; c < 2; ++c)
            ASSERT_NEAR(out[i * 2 + c], expected.At(position + LONGLONG(i), c), 1e-6) << position + LONGLONG(i);
    EXPECT_GT(position + LONGLONG(out.size() / 2), 12 * kRate + 2 * kRate);
    EXPECT_GE(Engine_GetRenderContext()->blockTrackCapacity, 2 * 41);
    tKWREADERSTATS stats;
    AsyncRead_GetStats(g_pAsyncReader, &stats);
    EXPECT_GE(stats.blocks, AsyncRead_BlocksForTracks(41));
}

// Each kind of event that starts while playing, alone on a project: nothing allocated on the
// audio thread, and the event sounds from its start (its chain, made ahead, was there).
struct MidPlayCase {
    const char* name;
    int kind;  // 0 media at 48 kHz, 1 a loop that follows the tempo, 2 stretched, 3 tracks added
};

class EngineRealTimeMidPlay : public testing::TestWithParam<MidPlayCase> {};

TEST_P(EngineRealTimeMidPlay, AnEventStartingWhilePlayingAllocatesNothingAndSounds) {
    const std::vector<int16_t> samples = loopfx::SineWithClicks(88200, kRate, 440, {0, 22050, 44100, 66150});
    loopfx::Loop loop(samples.data(), 88200, 2, 16, kRate);
    PlayRig rig(512);
    constexpr LONGLONG kStart = 4 * kRate;  // quarter note 8 at 120 BPM
    tKWMEDIA* m = rig.Media(Signal(8 * kRate, 220.5), GetParam().kind == 0 ? 48000 : kRate);
    tKWTRACK* t = nullptr;
    switch (GetParam().kind) {
    case 0: t = rig.Track(m, 0.5f); break;
    case 1: t = rig.LoopTrack(loop.info); break;
    case 2: t = StretchedTrack(rig, m); break;
    default: t = rig.Track(m, 0.5f); break;
    }
    if (GetParam().kind != 3) rig.Event(t, 8, 8);
    rig.Play();
    const long long before = kwtest::RealTimeAllocations();
    std::vector<float> out;
    // Six seconds in pulls of a quarter (whole blocks: what a pull takes beyond its frames is
    // not kept); after each the reader catches up with what it was asked, as it does in real
    // time. The event's media and chain are asked for a second and a half ahead.
    for (int quarter = 0; quarter < 24; ++quarter) {
        if (quarter == 8 && GetParam().kind == 3) {
            // Six tracks at once, two more than the prepare keeps render states for.
            Project_Lock(rig.project, 1);
            for (int k = 0; k < 6; ++k) rig.Event(rig.Track(m, 0.1f), 8, 8);
            Project_Unlock(rig.project, 1);
        }
        const std::vector<float> more = rig.Pull(22 * 512);
        out.insert(out.end(), more.begin(), more.end());
        AsyncRead_WaitIdle(g_pAsyncReader, 10000);
    }
    EXPECT_EQ(kwtest::RealTimeAllocations() - before, 0);
    EXPECT_EQ(Engine_GetMixState()->mediaShortage, 0);
    for (LONGLONG f = 0; f < kStart; ++f) ASSERT_EQ(out[size_t(f) * 2], 0.0f) << f;
    // Sound within the event's first hundredth of a second (a stretch window may start soft).
    double first = 0.0, rms = 0.0;
    for (LONGLONG f = kStart; f < kStart + 441; ++f) first = std::max(first, std::fabs(double(out[size_t(f) * 2])));
    const LONGLONG end = LONGLONG(out.size() / 2);
    for (LONGLONG f = kStart; f < end; ++f) rms += double(out[size_t(f) * 2]) * out[size_t(f) * 2];
    EXPECT_GT(first, 0.0);
    EXPECT_GT(std::sqrt(rms / double(end - kStart)), 0.01);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EngineRealTimeMidPlay,
                         testing::Values(MidPlayCase{"MediaAtAnotherRate", 0}, MidPlayCase{"LoopFollowingTheTempo", 1},
                                         MidPlayCase{"Stretched", 2}, MidPlayCase{"SixTracksAdded", 3}),
                         [](const testing::TestParamInfo<MidPlayCase>& info) { return info.param.name; });

}  // namespace
