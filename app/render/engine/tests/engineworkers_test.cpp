// Tracks rendered on the render workers: the same output bit for bit whatever the number of
// threads, the workers inside the mixing thread's one hold of the project lock, and no work
// handed out while an edit holds the lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/render/engine/renderworkers.h"
#include "app/render/engine/tests/playrig.h"

namespace {

using namespace playrig;

// 24 tracks (or `tracks`) of two sources at different volumes, pans and starts; every fifth
// track with a volume envelope, whose mix walks the envelope sample by sample.
void Populate(PlayRig& rig, int tracks = 24) {
    tKWMEDIA* a = rig.Media(Signal(40000, 220.5));
    tKWMEDIA* b = rig.Media(Signal(33000, 97.0, 0.3f));
    for (int i = 0; i < tracks; ++i) {
        tKWTRACK* t = rig.Track(i % 3 ? a : b, 0.04f + 0.03f * float(i % 24), -1.0f + 2.0f * float(i) / float(tracks - 1));
        rig.Event(t, i % 4, 2);
        if (i % 5 == 4) {
            EXPECT_EQ(Envelope_AddNew(&t->envelopes, 0, KWENV_SPAN_ALL, 0.0f, 2.0f, 1.0f, KWENV_ID_VOLUME, 4, kVolume),
                      S_OK);
        }
    }
}

std::vector<float> PlayWith(LONG threads, int block, int tracks = 24) {
    PlayRig rig(block);
    Engine_Prefs().renderThreads = threads;
    Populate(rig, tracks);
    rig.Play();
    std::vector<float> out = rig.Pull(90000);
    EXPECT_EQ(RenderWorkers_GetCount(), threads);
    EXPECT_EQ(Engine_GetMixState()->mediaShortage, 0);
    EXPECT_EQ(Engine_GetMixState()->resyncs, 0);
    return out;
}

// Every job of every block runs exactly once, however the workers wake: blocks of changing
// sizes follow each other at once, so a worker still finishing one meets the next.
TEST(EngineWorkers, EachJobOfEachBlockRunsOnce) {
    ASSERT_EQ(RenderWorkers_SetCount(8), S_OK);
    EXPECT_EQ(RenderWorkers_GetCount(), 8);
    struct Tally {
        std::atomic<int> runs[64];
    } tally{};
    std::vector<int> expected(64, 0);
    for (int block = 0; block < 3000; ++block) {
        const LONG count = 1 + (block * 7) % 37;
        RenderWorkers_Run(
            count,
            [](LONG index, void* context) {
                auto* t = static_cast<Tally*>(context);
                t->runs[index].fetch_add(1);
            },
            &tally);
        for (LONG i = 0; i < count; ++i) ++expected[size_t(i)];
    }
    for (size_t i = 0; i < 64; ++i) EXPECT_EQ(tally.runs[i].load(), expected[i]) << "job " << i;
    ASSERT_EQ(RenderWorkers_SetCount(1), S_OK);
    EXPECT_EQ(RenderWorkers_GetCount(), 1);
}

// Each thread starts on a share of its own, but a share is never left to its owner alone: a
// worker held up inside a job (preempted, or slow to wake) has the rest of its share taken by
// the others. Here every worker stays inside its first job until every job of the block has
// started, which only ends when the mixing thread takes all that the workers left.
TEST(EngineWorkers, AWorkerHeldInsideAJobHasTheRestOfItsShareTaken) {
    ASSERT_EQ(RenderWorkers_SetCount(8), S_OK);
    struct Block {
        std::thread::id mixing = std::this_thread::get_id();
        LONG count = 0;
        std::atomic<LONG> started{0};
        std::atomic<LONG> onMixing{0};
        std::atomic<int> runs[64];
    };
    for (LONG count : {9, 16, 40, 64}) {
        for (int round = 0; round < 20; ++round) {
            Block block;
            block.count = count;
            for (std::atomic<int>& r : block.runs) r = 0;
            RenderWorkers_Run(
                count,
                [](LONG index, void* context) {
                    auto* b = static_cast<Block*>(context);
                    b->runs[index].fetch_add(1);
                    b->started.fetch_add(1);
                    if (std::this_thread::get_id() == b->mixing) {
                        b->onMixing.fetch_add(1);
                        return;
                    }
                    while (b->started.load() < b->count) std::this_thread::yield();
                },
                &block);
            for (LONG i = 0; i < count; ++i) ASSERT_EQ(block.runs[i].load(), 1) << count << " jobs, job " << i;
            // Seven workers hold a job each at most.
            EXPECT_GE(block.onMixing.load(), count - 7) << count << " jobs";
        }
    }
    ASSERT_EQ(RenderWorkers_SetCount(1), S_OK);
}

// While the jobs the workers took still run, the calling thread does its idle work: here it
// takes up, in index order, the results of the jobs already done. A job on a worker holds
// until the caller's idle work has seen it held, which only happens while the caller waits in
// the run (the mixing thread's own jobs wait for a worker to hold one, or it would take them
// all before a worker wakes); the idle work runs on the calling thread alone, and once the run
// returns every result is there to take.
TEST(EngineWorkers, TheCallerTakesUpResultsWhileJobsStillRun) {
    ASSERT_EQ(RenderWorkers_SetCount(8), S_OK);
    struct Block {
        std::thread::id mixing = std::this_thread::get_id();
        LONG count = 0;
        std::atomic<LONG> held{-1};  // the job a worker holds
        std::atomic<bool> seenHeld{false};
        std::atomic<bool> timedOut{false};
        std::atomic<int> idleElsewhere{0};
        int payload[64] = {};
        std::atomic<bool> done[64];
        LONG taken = 0;
        int sum = 0;
        void Take() {
            while (taken < count && done[taken].load(std::memory_order_acquire)) sum += payload[taken++];
        }
    };
    for (LONG count : {12, 40, 64}) {
        Block block;
        block.count = count;
        for (std::atomic<bool>& d : block.done) d = false;
        RenderWorkers_Run(
            count,
            [](LONG index, void* context) {
                auto* b = static_cast<Block*>(context);
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                LONG none = -1;
                if (std::this_thread::get_id() == b->mixing) {
                    // The mixing thread would take every job before a worker wakes.
                    while (b->held.load() < 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
                } else if (b->held.compare_exchange_strong(none, index)) {
                    while (!b->seenHeld.load()) {
                        if (std::chrono::steady_clock::now() > until) {
                            b->timedOut = true;
                            break;
                        }
                        std::this_thread::yield();
                    }
                }
                b->payload[index] = int(index) + 1;
                b->done[index].store(true, std::memory_order_release);
            },
            &block,
            [](void* context) {
                auto* b = static_cast<Block*>(context);
                if (std::this_thread::get_id() != b->mixing) b->idleElsewhere.fetch_add(1);
                b->Take();
                const LONG held = b->held.load();
                if (held >= 0 && !b->done[held].load()) b->seenHeld = true;
            });
        EXPECT_FALSE(block.timedOut.load()) << count << " jobs: no idle work while a job ran";
        EXPECT_EQ(block.idleElsewhere.load(), 0);
        block.Take();
        EXPECT_EQ(block.taken, count);
        EXPECT_EQ(block.sum, int(count * (count + 1) / 2)) << count << " jobs";
    }
    ASSERT_EQ(RenderWorkers_SetCount(1), S_OK);
}

// A worker that starts only after its pool was told to stop (a busy machine starts threads
// late) ends with the others instead of sleeping for ever.
TEST(EngineWorkers, APoolStoppedAsItStartsEndsEveryWorker) {
    for (int round = 0; round < 50; ++round) {
        ASSERT_EQ(RenderWorkers_SetCount(8), S_OK);
        ASSERT_EQ(RenderWorkers_SetCount(1), S_OK);
    }
    EXPECT_EQ(RenderWorkers_GetCount(), 1);
}

TEST(EngineWorkers, AnyNumberOfThreadsPlaysTheSameBits) {
    const std::vector<float> alone = PlayWith(1, 512);
    size_t sound = 0;
    for (float v : alone) sound += v != 0.0f;
    EXPECT_GT(sound, alone.size() / 2);
    // Which thread renders which track is the scheduler's choice (on a busy machine the
    // mixing thread may take every job), so only the bits are compared here; the pool tests
    // above check how the jobs are shared.
    for (LONG threads : {2, 8}) EXPECT_EQ(PlayWith(threads, 512), alone) << threads << " threads";
    for (LONG threads : {8}) EXPECT_EQ(PlayWith(threads, 1024), alone) << threads << " threads, 1,024-frame blocks";
    EXPECT_EQ(PlayWith(3, 1000), alone) << "3 threads, 1,000-frame blocks";
    // Blocks longer than the groups' buffers hold at once are mixed in pieces.
    EXPECT_EQ(PlayWith(8, 30000), alone) << "8 threads, 30,000-frame blocks";
    // More tracks: groups of several tracks each.
    const std::vector<float> forty = PlayWith(1, 512, 40);
    EXPECT_EQ(PlayWith(8, 512, 40), forty) << "40 tracks, 8 threads";
    EXPECT_EQ(PlayWith(5, 30000, 40), forty) << "40 tracks, 5 threads, 30,000-frame blocks";
    // Groups of four with a shorter last group, mixed by whichever thread renders their last
    // track and added while the later groups render.
    const std::vector<float> many = PlayWith(1, 512, 67);
    for (LONG threads : {3, 8}) EXPECT_EQ(PlayWith(threads, 512, 67), many) << "67 tracks, " << threads << " threads";
}

TEST(EngineWorkers, AnEditHoldingTheLockGetsACountedResyncAndNoWorkerStarts) {
    PlayRig rig(512);
    Engine_Prefs().renderThreads = 8;
    Populate(rig);
    rig.Play();
    rig.Pull(4096);
    const LONG jobs = RenderWorkers_JobsOnWorkers();
    const LONG resyncs = Engine_GetMixState()->resyncs;
    std::atomic<int> stage{0};
    std::thread editor([&] {
        Project_Lock(rig.project, 1);
        stage = 1;
        while (stage.load() != 2) std::this_thread::yield();
        Project_Unlock(rig.project, 1);
    });
    while (stage.load() != 1) std::this_thread::yield();
    rig.Pull(4096);
    stage = 2;
    editor.join();
    EXPECT_GT(Engine_GetMixState()->resyncs, resyncs);
    EXPECT_EQ(RenderWorkers_JobsOnWorkers(), jobs);
    // Once the edit is done the tracks play again. (Whether a worker or the mixing thread takes
    // a job depends on the scheduler, so the share is not checked here.)
    const std::vector<float> after = rig.Pull(4096);
    size_t sound = 0;
    for (float v : after) sound += v != 0.0f;
    EXPECT_GT(sound, after.size() / 2);
}

TEST(EngineWorkers, EditsBesideTheWorkersNeverStallTheMixingThread) {
    PlayRig rig(256);
    Engine_Prefs().renderThreads = 8;
    Populate(rig);
    rig.Play();
    std::atomic<bool> stop{false};
    std::thread editor([&] {
        while (!stop.load()) {
            Project_Lock(rig.project, 1);
            rig.project->lfeCutoffHz += 1;  // an edit under the write lock
            Project_Unlock(rig.project, 1);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 40; ++i) rig.Pull(2048);
    stop = true;
    editor.join();
    // Every block either rendered or was counted; no hold is left behind by any thread.
    EXPECT_EQ(rig.project->readerCount, 0);
    for (const tKWREADERSLOT& s : rig.project->readerSlots) EXPECT_EQ(s.holds, 0);
}

// Edits while events start: 16 tracks play on the render workers at the pace of a card while
// another thread makes 200 edits, each under the project's write lock, each moving the events
// of four tracks to start a block or two after where play stands (half of them at another rate
// than the mix, whose chains the chain builder makes while the next edit may be waiting for
// the render). No event plays as silence for want of its chain, and no edit waits for more
// than the render in progress: the render, which holds the read lock, waits for the builder,
// and the builder is not kept out by the edit that only waits.
TEST(EngineWorkers, EditsWhileEventsStartSilenceNoneAndWaitOnlyForTheRender) {
    constexpr int kBlock = 512;
    PlayRig rig(kBlock);
    Engine_Prefs().renderThreads = 3;
    tKWMEDIA* m = rig.Media(Signal(20 * kRate, 220.5));
    tKWMEDIA* m48 = rig.Media(Signal(20 * kRate, 330.0), 48000);
    std::vector<tKWEVENT*> events;
    for (int i = 0; i < 16; ++i) {
        tKWTRACK* t = rig.Track(i % 2 ? m48 : m, 0.05f, -0.75f + 0.1f * float(i));
        events.push_back(rig.Event(t, i % 3, 2));
        if (i % 3 == 0) {
            EXPECT_EQ(Envelope_AddNew(&t->envelopes, 0, KWENV_SPAN_ALL, 0.0f, 2.0f, 1.0f, KWENV_ID_VOLUME, 4, kVolume),
                      S_OK);
        }
    }
    rig.Play();
    std::atomic<LONGLONG> played{0};
    std::atomic<bool> done{false};
    std::thread mixing([&] {
        using namespace std::chrono;
        const auto start = steady_clock::now();
        const auto block = microseconds(1000000LL * kBlock / kRate);
        for (LONGLONG n = 1; !done.load(); ++n) {
            rig.Pull(kBlock);
            played.store(n * kBlock);
            std::this_thread::sleep_until(start + n * block);
        }
    });
    std::vector<double> waitsMs;
    for (int k = 0; k < 200; ++k) {
        // Where the next block or the one after plays: the render needs the chains at once.
        const LONGLONG at = played.load() + (k % 2 + 1) * kBlock;
        const auto asked = std::chrono::steady_clock::now();
        Project_Lock(rig.project, 1);
        waitsMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
        // A quarter of the tracks' events, half of them at another rate.
        for (size_t i = size_t(k) % 4; i < events.size(); i += 4) {
            EXPECT_TRUE(SUCCEEDED(Event_Move(rig.project, events[i], at * kQuarterTicks / kQuarterFrames, nullptr)));
            Track_RebuildTimeline(events[i]->track);
        }
        Project_Unlock(rig.project, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(k % 3));
    }
    // Play on until the last moved events have started.
    const LONGLONG last = played.load();
    while (played.load() < last + 16 * kBlock) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    done = true;
    mixing.join();
    std::sort(waitsMs.begin(), waitsMs.end());
    const double blockMs = 1000.0 * kBlock / kRate;
    std::printf("edit waits for the lock: median %.2f ms, 95th %.2f ms, longest %.2f ms (a block is %.2f ms)\n",
                waitsMs[100], waitsMs[190], waitsMs.back(), blockMs);
    EXPECT_EQ(Engine_GetMixState()->mediaShortage, 0);
    EXPECT_EQ(Engine_GetMixState()->unplayable, 0);
    // Two blocks is what an edit waits at most on a machine keeping up; a loaded one delays a
    // render by far more than that now and then, but nowhere near the reader's bound of a
    // minute that a stalled builder made it wait.
    EXPECT_LT(waitsMs[100], 2 * blockMs);
    EXPECT_LT(waitsMs.back(), 5000.0);
}

}  // namespace
