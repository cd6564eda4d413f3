// Real-time safety of play, counted by the test programs' allocation trap: over a minute of a
// 32-track project (one-shots with envelopes and sends, loop tracks) played on render workers
// while the project is edited (events moved, volumes changed, the lock held for a while), the
// mixing thread and the workers allocate nothing once the play is prepared. Events that start
// in the middle of play and a track added while playing are among them.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "app/render/engine/renderworkers.h"
#include "app/render/engine/tests/playrig.h"
#include "app/render/tests/loopfixture.h"
#include "testing/rtalloc.h"

namespace {

using namespace playrig;

TEST(EngineRealTime, AMinuteOfThirtyTwoTracksWithEditsAllocatesNothingOnTheAudioThreads) {
    const std::vector<int16_t> samples = loopfx::SineWithClicks(88200, kRate, 440, {0, 22050, 44100, 66150});
    std::vector<std::unique_ptr<loopfx::Loop>> loops;
    PlayRig rig(512, true, 1);
    // Set after the rig, which starts from the default preferences; the prepare starts them.
    Engine_Prefs().renderThreads = 3;
    constexpr LONGLONG kMinute = 60 * kRate;
    tKWMEDIA* m = rig.Media(Signal(kMinute + kRate, 220.5));
    std::vector<tKWTRACK*> tracks;
    std::vector<tKWEVENT*> events;
    for (int i = 0; i < 32; ++i) {
        tKWTRACK* t = nullptr;
        if (i % 8 == 7) {
            loops.push_back(std::make_unique<loopfx::Loop>(samples.data(), 88200, 2, 16, kRate));
            t = rig.LoopTrack(loops.back()->info);
        } else {
            t = rig.Track(m, 0.02f + 0.01f * float(i), -1.0f + 2.0f * float(i) / 31.0f);
        }
        if (i % 8 == 3) {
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
        rig.Pull(kRate);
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
            if (second == 18) {
                // A track added while playing, its event starting at 25 s.
                Project_Lock(rig.project, 1);
                tKWTRACK* t = rig.Track(m, 0.3f, 0.2f);
                rig.Event(t, 50, 74);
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
}

}  // namespace
