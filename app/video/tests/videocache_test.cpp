// The frame cache with a read routine the test controls: a gate per key holds the "VideoCache"
// thread inside a read until the test opens it, and a hand-moved clock drives the notification
// throttle, so order, throttling and waits are checked without timing.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "app/video/videocache.h"
#include "kernel/foundation/crashreport.h"
#include "platform/sync.h"

namespace {

std::atomic<DWORD> g_cacheNow{1000};
DWORD CacheTestClock() {
    return g_cacheNow.load();
}

// Reads block on their key's gate (keys not gated pass at once); every read is counted.
struct GatedReader {
    std::mutex m;
    std::condition_variable cv;
    std::set<LONGLONG> gated, open;
    LONGLONG inside = -1;
    int reads = 0;
    bool fail = false;
    std::atomic<int> notices{0};

    static LONG Read(void* self, DWORD low, LONG high, BITMAPINFOHEADER*, BYTE*, LONG) {
        auto* r = static_cast<GatedReader*>(self);
        const LONGLONG key = LONGLONG((ULONGLONG(DWORD(high)) << 32) | low);
        std::unique_lock<std::mutex> hold(r->m);
        ++r->reads;
        r->inside = key;
        r->cv.notify_all();
        r->cv.wait(hold, [&] { return !r->gated.count(key) || r->open.count(key); });
        r->inside = -1;
        return r->fail ? 0 : 1;
    }
    static void Notify(void* self, LONG) { static_cast<GatedReader*>(self)->notices.fetch_add(1); }

    void Gate(std::initializer_list<LONGLONG> keys) {
        std::lock_guard<std::mutex> hold(m);
        gated.insert(keys);
    }
    void Open(LONGLONG key) {
        std::lock_guard<std::mutex> hold(m);
        open.insert(key);
        cv.notify_all();
    }
    // Waits (generously bounded) until the thread is inside the read of `key`.
    bool WaitInside(LONGLONG key) {
        std::unique_lock<std::mutex> hold(m);
        return cv.wait_for(hold, std::chrono::seconds(20), [&] { return inside == key; });
    }
    int Reads() {
        std::lock_guard<std::mutex> hold(m);
        return reads;
    }
};

template <class F>
bool CacheWaitFor(F condition) {
    for (int i = 0; i < 4000; ++i) {
        if (condition()) return true;
        Sleep(5);
    }
    return condition();
}

class VideoCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_cacheNow = 1000;
        VideoCache_SetClock(CacheTestClock);
        VideoCache_SetWaitBounds(60000, 20000);
    }
    void TearDown() override {
        VideoCache_SetFaultHandler(nullptr);
        for (VideoCacheClient* c : made) VideoCache_DestroyClient(c, nullptr);
        VideoCache_Stop();
        VideoCache_SetClock(nullptr);
        VideoCache_SetWaitBounds(5000, 10000);
    }
    VideoCacheClient* NewClient(LONG capacity, LONG threshold = 200) {
        VideoCacheClient* c = nullptr;
        EXPECT_EQ(VideoCache_CreateClient(&c, capacity), S_OK);
        VideoCache_SetCallbacks(c, GatedReader::Read, &reader, GatedReader::Notify, &reader, 1, threshold);
        const SIZE size{16, 12};
        VideoCache_SetThumbnailSize(c, &size);
        made.push_back(c);
        return c;
    }
    static void Want(VideoCacheClient* c, std::initializer_list<LONGLONG> keys) {
        for (LONGLONG k : keys) ASSERT_EQ(VideoCache_AddWanted(c, k, 0, 1, 3), S_OK);
        ASSERT_EQ(VideoCache_CommitWanted(c), S_OK);
    }
    // 0 exact hit, 1 miss; the frame is given back at once.
    static LONG Find(VideoCacheClient* c, LONGLONG key, LONG search = VCSEARCH_EXACT, LONGLONG* found = nullptr) {
        const VideoCacheRequest r{key, search, 0, 1, 0};
        VideoCacheFrame* f = nullptr;
        const LONG hit = VideoCache_GetFrame(c, &r, &f, FALSE);
        if (f) {
            if (found) *found = f->key;
            EXPECT_EQ(VideoCache_ReleaseFrame(c, f), S_OK);
        }
        return hit;
    }
    static bool Present(VideoCacheClient* c, std::initializer_list<LONGLONG> keys) {
        for (LONGLONG k : keys)
            if (Find(c, k) != 0) return false;
        return true;
    }

    GatedReader reader;
    std::vector<VideoCacheClient*> made;
};

TEST_F(VideoCacheTest, CommitRaisesCapacityAndQueuesEachMissingKeyOnce) {
    // No thread: the requests stay queued for inspection.
    VideoCacheClient* c = NewClient(12);
    for (LONGLONG k = 0; k < 20; ++k) ASSERT_EQ(VideoCache_AddWanted(c, k, 0, 1, 3), S_OK);
    ASSERT_EQ(VideoCache_CommitWanted(c), S_OK);
    EXPECT_EQ(VideoCache_GetCapacity(c), 28);
    EXPECT_EQ(VideoCache_QueuedCount(c), 20);

    // A new set replaces the queue; a key wanted twice is queued once.
    Want(c, {7, 7, 8});
    EXPECT_EQ(VideoCache_QueuedCount(c), 2);
}

TEST_F(VideoCacheTest, AWantedSetAlreadyPresentQueuesNothingAndReadsNothing) {
    ASSERT_EQ(VideoCache_Start(), S_OK);
    VideoCacheClient* c = NewClient(12);
    Want(c, {1, 2, 3});
    ASSERT_TRUE(CacheWaitFor([&] { return Present(c, {1, 2, 3}); }));
    EXPECT_EQ(reader.Reads(), 3);

    Want(c, {3, 1, 2});
    EXPECT_EQ(VideoCache_QueuedCount(c), 0);
    // The thread comes to rest through a pause: any read it was woken for would have run.
    ASSERT_EQ(VideoCache_Pause(), S_OK);
    EXPECT_EQ(reader.Reads(), 3);
}

TEST_F(VideoCacheTest, AResizeLeavesStalePicturesThatOnlyTheNearestFindSees) {
    ASSERT_EQ(VideoCache_Start(), S_OK);
    VideoCacheClient* c = NewClient(12);
    Want(c, {10, 20});
    ASSERT_TRUE(CacheWaitFor([&] { return Present(c, {10, 20}); }));

    const SIZE bigger{32, 24};
    ASSERT_EQ(VideoCache_SetThumbnailSize(c, &bigger), S_OK);
    SIZE now{};
    VideoCache_GetThumbnailSize(c, &now);
    EXPECT_EQ(now.cx, 32);
    EXPECT_EQ(now.cy, 24);
    EXPECT_EQ(Find(c, 10), 1);
    EXPECT_EQ(Find(c, 20), 1);
    LONGLONG nearest = -1;
    EXPECT_EQ(Find(c, 19, VCSEARCH_NEAREST, &nearest), 0);
    EXPECT_EQ(nearest, 20);

    Want(c, {10});
    ASSERT_TRUE(CacheWaitFor([&] { return Present(c, {10}); }));
    EXPECT_EQ(Find(c, 20), 1);
    EXPECT_EQ(reader.Reads(), 3);
}

TEST_F(VideoCacheTest, QuitIsServedBeforeAPauseThatWaits) {
    ASSERT_EQ(VideoCache_Start(), S_OK);
    VideoCacheClient* c = NewClient(12);
    reader.Gate({1});
    Want(c, {1});
    ASSERT_TRUE(reader.WaitInside(1));

    std::atomic<HRESULT> paused{E_PENDING}, stopped{E_PENDING};
    std::thread pauser([&] { paused = VideoCache_Pause(); });
    ASSERT_TRUE(CacheWaitFor([] { return VideoCache_PendingControls() == 1; }));
    std::thread stopper([&] { stopped = VideoCache_Stop(); });
    ASSERT_TRUE(CacheWaitFor([] { return VideoCache_PendingControls() == 2; }));
    reader.Open(1);
    pauser.join();
    stopper.join();
    EXPECT_EQ(paused.load(), S_FALSE);  // the thread ended without acknowledging the pause
    EXPECT_EQ(stopped.load(), S_OK);
    EXPECT_FALSE(VideoCache_IsRunning());
}

TEST_F(VideoCacheTest, AReadThatKeepsFailingEndsASynchronousWaitWithNoFrame) {
    ASSERT_EQ(VideoCache_Start(), S_OK);
    VideoCacheClient* c = NewClient(12);
    reader.fail = true;
    const VideoCacheRequest r{5, VCSEARCH_EXACT, 1, 0, 0};
    VideoCacheFrame* f = nullptr;
    EXPECT_EQ(VideoCache_GetFrame(c, &r, &f, TRUE), 1);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(reader.Reads(), 1);
    EXPECT_EQ(Find(c, 5, VCSEARCH_NEAREST), 1);  // the failed picture lies under no key

    reader.fail = false;
    EXPECT_EQ(VideoCache_GetFrame(c, &r, &f, TRUE), 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->key, 5);
    EXPECT_EQ(VideoCache_ReleaseFrame(c, f), S_OK);
    EXPECT_EQ(VideoCache_ReleaseFrame(c, f), E_INVALIDARG);
}

TEST_F(VideoCacheTest, NoticesAreThrottledButAlwaysFollowTheLastQueuedFrame) {
    ASSERT_EQ(VideoCache_Start(), S_OK);
    VideoCacheClient* c = NewClient(12, 200);
    reader.Gate({1, 2, 3, 4});
    Want(c, {1, 2, 3, 4});
    ASSERT_TRUE(reader.WaitInside(1));
    reader.Open(1);
    ASSERT_TRUE(reader.WaitInside(2));
    EXPECT_EQ(reader.notices.load(), 0);  // 0 ms since the round began, more to come

    g_cacheNow = 1300;  // the next request is taken 300 ms after the timer started
    reader.Open(2);
    ASSERT_TRUE(reader.WaitInside(3));
    EXPECT_EQ(reader.notices.load(), 0);
    reader.Open(3);
    ASSERT_TRUE(reader.WaitInside(4));
    EXPECT_EQ(reader.notices.load(), 1);  // past the threshold

    reader.Open(4);  // the timer restarted, but this is the last frame queued
    ASSERT_TRUE(CacheWaitFor([&] { return reader.notices.load() == 2; }));
    EXPECT_TRUE(Present(c, {1, 2, 3, 4}));
}

TEST_F(VideoCacheTest, WaitsOnABusyThreadOrAHeldLockWordAreBounded) {
    ASSERT_EQ(VideoCache_Start(), S_OK);
    VideoCacheClient* c = NewClient(12);
    reader.Gate({9});
    Want(c, {9});
    ASSERT_TRUE(reader.WaitInside(9));
    VideoCache_SetWaitBounds(50, 50);
    EXPECT_EQ(VideoCache_Pause(), VIDEOCACHE_E_TIMEOUT);
    EXPECT_EQ(VideoCache_DestroyClient(c, nullptr), VIDEOCACHE_E_TIMEOUT);  // the client stays

    volatile LONG word = 1;
    EXPECT_EQ(VideoCache_DestroyClient(c, &word), VIDEOCACHE_E_TIMEOUT);
    EXPECT_EQ(word, 1);
    reader.Open(9);
    VideoCache_SetWaitBounds(60000, 20000);
    word = 0;
    EXPECT_EQ(VideoCache_DestroyClient(c, &word), S_OK);
    made.clear();
}

// A read routine that crashes: the store goes to the hardware unchecked by any sanitizer.
volatile uintptr_t g_cacheBadAddress = 0x10;
__attribute__((noinline, no_sanitize("address", "undefined", "thread"))) LONG CrashingRead(void* count, DWORD, LONG,
                                                                                           BITMAPINFOHEADER*, BYTE*,
                                                                                           LONG) {
    static_cast<std::atomic<int>*>(count)->fetch_add(1);
    *reinterpret_cast<volatile int*>(g_cacheBadAddress) = 1;
    return 1;
}

struct SeenFault {
    std::atomic<int> calls{0};
    std::atomic<int> signal{0};
    std::atomic<DWORD> thread{0};
    std::string name;
} g_seenFault;

void RecordFault(const KWFAULTRECORD* fault, const char* threadName) {
    g_seenFault.signal = fault ? fault->signal : -1;
    g_seenFault.name = threadName ? threadName : "";
    g_seenFault.thread = GetCurrentThreadId();
    g_seenFault.calls.fetch_add(1);
}

// A fault inside a read comes back to the thread instead of ending the process: the program's
// handler hears of it once, on the cache thread, named "VideoCache"; nothing is read after it,
// a synchronous wait ends at once instead of at its bound, and pause and quit still work.
TEST_F(VideoCacheTest, AReadThatFaultsIsHandedToTheProgramAndNothingIsReadAfterIt) {
    g_seenFault.calls = 0;
    VideoCache_SetFaultHandler(RecordFault);
    ASSERT_EQ(VideoCache_Start(), S_OK);
    VideoCacheClient* c = NewClient(12);
    std::atomic<int> reads{0};
    VideoCache_SetCallbacks(c, CrashingRead, &reads, GatedReader::Notify, &reader, 1, 200);
    Want(c, {1, 2, 3});
    ASSERT_TRUE(CacheWaitFor([&] { return g_seenFault.calls.load() == 1; }));
    EXPECT_EQ(g_seenFault.signal.load(), SIGSEGV);
    EXPECT_EQ(g_seenFault.name, "VideoCache");
    EXPECT_NE(g_seenFault.thread.load(), GetCurrentThreadId());
    EXPECT_TRUE(VideoCache_HasFaulted());
    EXPECT_EQ(reads.load(), 1);

    const VideoCacheRequest r{7, VCSEARCH_EXACT, 1, 0, 0};
    VideoCacheFrame* f = nullptr;
    EXPECT_EQ(VideoCache_GetFrame(c, &r, &f, TRUE), 1);  // the bound is a minute
    EXPECT_EQ(f, nullptr);
    Want(c, {4, 5});
    EXPECT_EQ(VideoCache_Pause(), S_OK);
    EXPECT_EQ(reads.load(), 1);
    EXPECT_EQ(g_seenFault.calls.load(), 1);
    EXPECT_EQ(VideoCache_Stop(), S_OK);
    EXPECT_FALSE(VideoCache_HasFaulted());
}

}  // namespace
