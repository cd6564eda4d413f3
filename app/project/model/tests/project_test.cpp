// The project document: new-project defaults, ids, change word, and the project lock with
// real threads (writer against readers, nested reads, a reader that gives up, the writer gate).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "app/project/document/current.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/writergate.h"

namespace {

struct ProjectFixture : ::testing::Test {
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
    }
    void TearDown() override { Project_Destroy(p, FALSE); }
    tKWPROJECT* p = nullptr;
};

TEST_F(ProjectFixture, NewProjectHasItsDefaults) {
    EXPECT_TRUE(p->untitled);
    EXPECT_STREQ(p->fileName, "Untitled");
    EXPECT_EQ(Project_GetFileName(p), nullptr);
    LONGLONG s = -1, e = -1;
    Project_GetSelection(p, &s, &e);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(e, 786432);
    EXPECT_EQ(p->tempoMap.ticksPerQuarter, 24576u);
    EXPECT_EQ(p->tempoMap.defaultTempo, 500000u);
    EXPECT_EQ(p->tempoMap.defaultTimeSig, 4u | (4u << 16));
    EXPECT_NE(p->tempoMap.changes, nullptr);
    EXPECT_DOUBLE_EQ(Project_GetStartBpm(p), 120.0);
    EXPECT_EQ(p->lockOwnerThread, GetCurrentThreadId());
    EXPECT_EQ(p->lockTries, 10000);
    EXPECT_EQ(p->lockSleepMs, 10);
    EXPECT_EQ(p->changeFlags, &p->ownChangeFlags);
    ASSERT_NE(p->tracks, nullptr);
    ASSERT_NE(p->removedTracks, nullptr);
    ASSERT_NE(p->markers, nullptr);
    ASSERT_NE(p->timeMarkers, nullptr);
    ASSERT_NE(p->commandMarkers, nullptr);
    EXPECT_NE(p->undoStore, nullptr);
    EXPECT_FALSE(Project_IsModified(p));
    Project_SetFileName(p, "/songs/a.trd");
    EXPECT_STREQ(Project_GetFileName(p), "/songs/a.trd");
}

TEST(ProjectDefaults, TempoOutsideThePreferenceBoundsFallsToTheMiddle) {
    struct Case {
        double bpm;
        LONG minTempo, maxTempo;
        double expected;
    };
    const Case cases[] = {
        {500, 40, 300, 170}, {120, 40, 300, 120}, {30, 40, 300, 170}, {100, 400, 20, 170}, {90, 60, 90, 90}};
    for (const Case& c : cases) {
        Prefs_SetDefaults(Prefs_Get());
        Prefs_Get()->posFormat.tempo = c.bpm;
        Prefs_Get()->minTempo = c.minTempo;
        Prefs_Get()->maxTempo = c.maxTempo;
        tKWPROJECT* p = Project_Create();
        ASSERT_NE(p, nullptr);
        EXPECT_NEAR(Project_GetStartBpm(p), c.expected, 0.001) << c.bpm;
        Project_Destroy(p, FALSE);
    }
    Prefs_SetDefaults(Prefs_Get());
}

TEST_F(ProjectFixture, ObjectIdsCountFromOneWithTheKindOnTop) {
    const LONGLONG a = Project_NewObjectId(p, 3);
    const LONGLONG b = Project_NewObjectId(p, 3);
    EXPECT_EQ(static_cast<ULONGLONG>(a), (3ull << 60) | 1);
    EXPECT_EQ(static_cast<ULONGLONG>(b), (3ull << 60) | 2);
    EXPECT_EQ(static_cast<ULONGLONG>(Project_NewObjectId(p, 0)), 3ull);
}

TEST_F(ProjectFixture, ChangeBitsGoToTheCurrentWord) {
    Project_SetChanged(p, 0x20);
    Project_SetStretchQuality(p, 2);
    EXPECT_EQ(p->ownChangeFlags, 0x20u | 0x1000u);
    UiDirtyFlags.project = 0;
    Project_SetCurrent(p);
    Project_SetChanged(p, 0x400000);
    EXPECT_EQ(UiDirtyFlags.project & 0x400000u, 0x400000u);
    EXPECT_EQ(p->ownChangeFlags & 0x400000u, 0u);
    Project_SetCurrent(nullptr);
    EXPECT_EQ(p->changeFlags, &p->ownChangeFlags);
}

TEST_F(ProjectFixture, KeyTransposeLiesWithinMinusSixToFive) {
    struct Case {
        LONG key, root;
        float expected;
    };
    const Case cases[] = {{11, 60, -1}, {6, 60, -6}, {0 + 48, 66, -6}, {5, 0, 0}, {KW_KEY_NONE, 60, 0}, {53, 60, 5}};
    Project_SetCurrent(p);
    for (const Case& c : cases) {
        p->tempoMap.defaultKey = c.key;
        EXPECT_EQ(TempoMap_GetKeyTranspose(c.root, 0), c.expected) << c.key << " " << c.root;
    }
    Project_SetCurrent(nullptr);
}

// Runs a function on its own thread and waits for it.
template <typename F>
void OnThread(F f) {
    std::thread t(f);
    t.join();
}

TEST_F(ProjectFixture, WriterWaitsUntilReadersLeave) {
    p->lockOwnerThread = 0;  // the test thread is an ordinary writer here
    constexpr int kReaders = 4;
    std::atomic<int> inside{0}, maxInsideWithWriter{0};
    std::atomic<bool> writerIn{false}, stop{false};
    std::atomic<int> entered{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                if (Project_Lock(p, 0)) {
                    ++inside;
                    ++entered;
                    if (writerIn) maxInsideWithWriter = 1;
                    std::this_thread::yield();
                    --inside;
                    Project_Unlock(p, 0);
                }
            }
        });
    while (entered < kReaders * 10) std::this_thread::yield();
    for (int round = 0; round < 50; ++round) {
        Project_Lock(p, 1);
        writerIn = true;
        // While the writer holds the lock no reader may be inside.
        EXPECT_EQ(inside.load(), 0);
        Project_Lock(p, 1);  // nested: returns at once
        EXPECT_EQ(p->writerDepth, 2);
        Project_Unlock(p, 1);
        writerIn = false;
        Project_Unlock(p, 1);
        EXPECT_EQ(p->writerDepth, 0);
        EXPECT_EQ(p->writerThread, 0u);
    }
    stop = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(maxInsideWithWriter.load(), 0);
    EXPECT_EQ(p->readerCount, 0);
    for (const tKWREADERSLOT& s : p->readerSlots) EXPECT_EQ(s.threadId, 0u);
}

TEST_F(ProjectFixture, NestedReadProceedsWhileAWriterWaits) {
    p->lockOwnerThread = 0;
    p->lockSleepMs = 2;
    std::atomic<int> stage{0};
    std::thread reader([&] {
        ASSERT_EQ(Project_Lock(p, 0), 1);
        stage = 1;
        while (stage < 2) std::this_thread::yield();
        // A writer is waiting on us; a nested read must not deadlock against it.
        EXPECT_EQ(Project_Lock(p, 0), 1);
        Project_Unlock(p, 0);
        Project_Unlock(p, 0);
    });
    while (stage < 1) std::this_thread::yield();
    std::thread writer([&] {
        stage = 2;
        Project_Lock(p, 1);
        EXPECT_EQ(p->readerCount, 0);
        Project_Unlock(p, 1);
    });
    writer.join();
    reader.join();
}

// A thread that changes the project alone (the undo history's steps job) closes the writer
// gate: a writer of another thread waits until it opens, between the holder's own locks too,
// and a writer already inside finishes before the holder goes on.
TEST_F(ProjectFixture, TheWriterGateKeepsOtherWritersOutUntilItOpens) {
    std::atomic<int> stage{0};
    std::atomic<bool> holderInside{false}, otherInside{false}, overlap{false};
    std::thread holder([&] {
        Project_CloseWriterGate(p);
        stage = 1;
        for (int step = 0; step < 3; ++step) {
            Project_Lock(p, 1);
            holderInside = true;
            if (otherInside) overlap = true;
            EXPECT_TRUE(Project_IsWritingThread(p));
            Sleep(20);
            holderInside = false;
            Project_Unlock(p, 1);
            Sleep(5);  // between two steps the lock is free, the gate still closed
        }
        stage = 2;
        Project_OpenWriterGate(p);
    });
    while (stage < 1) std::this_thread::yield();
    Project_Lock(p, 1);
    otherInside = true;
    if (holderInside) overlap = true;
    EXPECT_EQ(stage.load(), 2);  // not before the gate opened
    EXPECT_TRUE(Project_IsWritingThread(p));
    otherInside = false;
    Project_Unlock(p, 1);
    holder.join();
    EXPECT_FALSE(overlap.load());
    EXPECT_EQ(p->writerDepth, 0);
    EXPECT_EQ(p->writerThread, 0u);

    // A writer inside when the gate closes finishes first.
    Project_Lock(p, 1);
    std::atomic<bool> gateClosed{false};
    std::thread late([&] {
        Project_CloseWriterGate(p);
        gateClosed = true;
        Project_OpenWriterGate(p);
    });
    Sleep(30);
    EXPECT_FALSE(gateClosed.load());
    Project_Lock(p, 1);  // nested levels of the writer inside go on
    Project_Unlock(p, 1);
    Project_Unlock(p, 1);
    late.join();
    EXPECT_TRUE(gateClosed.load());
}

TEST_F(ProjectFixture, ReaderGivesUpWhileAWriterStaysInside) {
    // Short limits so the reader's bounded retry ends quickly.
    p->lockTries = 5;
    p->lockSleepMs = 1;
    Project_Lock(p, 1);
    LONG result = -1;
    OnThread([&] {
        result = Project_Lock(p, 0);
        // The unlock that follows a failed lock releases nothing.
        Project_Unlock(p, 0);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(p->readerCount, 0);
    Project_Unlock(p, 1);
    OnThread([&] {
        EXPECT_EQ(Project_Lock(p, 0), 1);
        Project_Unlock(p, 0);
    });
    EXPECT_EQ(p->readerCount, 0);
}

// A render thread holds the read lock and waits for the chain builder's pass; an edit waits
// for the write lock. The builder gets in beside the waiting edit (its plain try would be
// refused until the edit gave up waiting), the render finishes, and the edit goes in after
// both: it never shares the project with either. Once the edit is inside, the builder waits.
TEST_F(ProjectFixture, AHelperOfAReaderInsideGetsInWhileAWriterOnlyWaits) {
    p->lockOwnerThread = 0;
    p->lockTries = 2000;  // 10 s of the writer's waiting, far more than the test needs
    p->lockSleepMs = 10;
    std::atomic<int> stage{0};
    std::atomic<bool> writerIn{false}, overlap{false};
    std::thread render([&] {
        ASSERT_EQ(Project_TryLockRead(p), 1);
        stage = 1;
        while (stage < 3) std::this_thread::yield();  // the builder's pass came
        if (writerIn) overlap = true;
        Project_Unlock(p, 0);
    });
    while (stage < 1) std::this_thread::yield();
    std::thread edit([&] {
        Project_Lock(p, 1);
        writerIn = true;
        if (p->readerCount != 0) overlap = true;
        Project_Unlock(p, 1);
    });
    while (std::atomic_ref<LONG>(p->writerDepth).load() == 0) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    std::thread builder([&] {
        // A plain try is refused while the edit waits; the helper's is not.
        EXPECT_EQ(Project_TryLockRead(p), 0);
        ASSERT_EQ(Project_TryLockReadBesideWaitingWriter(p), 1);
        if (writerIn) overlap = true;
        stage = 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Project_Unlock(p, 0);
    });
    builder.join();
    render.join();
    edit.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(writerIn.load());
    EXPECT_FALSE(overlap.load());
    EXPECT_EQ(p->readerCount, 0);
    // With the writer inside, the helper stays out.
    Project_Lock(p, 1);
    OnThread([&] { EXPECT_EQ(Project_TryLockReadBesideWaitingWriter(p), 0); });
    Project_Unlock(p, 1);
    EXPECT_EQ(p->readerCount, 0);
}

TEST_F(ProjectFixture, UnmatchedReaderUnlockKeepsOtherReadersCounted) {
    p->lockOwnerThread = 0;
    std::atomic<int> stage{0};
    std::thread holder([&] {
        Project_Lock(p, 0);
        stage = 1;
        while (stage < 2) std::this_thread::yield();
        Project_Unlock(p, 0);
    });
    while (stage < 1) std::this_thread::yield();
    OnThread([&] { Project_Unlock(p, 0); });
    EXPECT_EQ(p->readerCount, 1);
    stage = 2;
    holder.join();
    EXPECT_EQ(p->readerCount, 0);
}

TEST_F(ProjectFixture, SeventeenthReaderWaitsForAFreeSlot) {
    p->lockOwnerThread = 0;
    p->lockSleepMs = 1;
    std::atomic<int> holding{0};
    std::atomic<bool> release{false}, lastIn{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < KWPROJECT_READERSLOTS; ++i)
        readers.emplace_back([&] {
            Project_Lock(p, 0);
            ++holding;
            while (!release) std::this_thread::yield();
            Project_Unlock(p, 0);
        });
    while (holding < KWPROJECT_READERSLOTS) std::this_thread::yield();
    std::thread last([&] {
        EXPECT_EQ(Project_Lock(p, 0), 1);
        lastIn = true;
        Project_Unlock(p, 0);
    });
    // Every slot is taken: the 17th cannot get in until one is freed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(lastIn.load());
    release = true;
    for (std::thread& t : readers) t.join();
    last.join();
    EXPECT_TRUE(lastIn.load());
    EXPECT_EQ(p->readerCount, 0);
}

TEST_F(ProjectFixture, OwnerThreadReadsWithoutCounting) {
    EXPECT_EQ(Project_Lock(p, 0), 0);
    EXPECT_EQ(p->readerCount, 0);
    Project_Unlock(p, 0);
    EXPECT_EQ(p->readerCount, 0);
    Project_Lock(nullptr, 1);  // no project: nothing happens
    Project_Unlock(nullptr, 0);
}

}  // namespace
