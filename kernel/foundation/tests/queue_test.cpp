// Tests of the intrusive queue: order, links, moves, predicates, waiting consumers woken by an
// insertion, by a flush and by deletion, and many producers and consumers at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kernel/foundation/queue.h"

namespace {
// Tests a queue that links caller-owned jobs through a tKWQELM inside them, so a job must stay in
// place while it is queued. QueueFixture gives its tests one initialised head and five unlinked
// jobs with ids 0 to 4, and Drain empties the head to show the remaining order. The plain Queue
// tests own their heads, because one deletes the head under a waiting thread and the other shares
// it among seven threads.
struct Job {
    tKWQELM link;
    int id;
};
// The cast holds only while link is the first member of Job, where both addresses are the same.
Job* J(tKWQELM* e) { return reinterpret_cast<Job*>(e); }

struct QueueFixture : ::testing::Test {
    tKWQHEAD head{};
    Job jobs[5];
    void SetUp() override {
        ASSERT_EQ(1, KwQueueInitialize(&head));
        for (int i = 0; i < 5; ++i) jobs[i] = Job{{nullptr, nullptr}, i};
    }
    void TearDown() override { KwQueueDelete(&head); }
    std::vector<int> Drain() {
        std::vector<int> ids;
        while (tKWQELM* e = KwQueueRemove(&head, 0)) ids.push_back(J(e)->id);
        return ids;
    }
};
}  // namespace

TEST_F(QueueFixture, OrderAndLinks) {
    EXPECT_EQ(nullptr, KwQueueRemove(&head, 0));
    EXPECT_FALSE(KwQueueWait(&head, 0));
    KwQueueInsert(&head, &jobs[1].link);
    KwQueueInsert(&head, &jobs[2].link);
    KwQueueInsertHead(&head, &jobs[0].link);
    EXPECT_TRUE(KwQueueWait(&head, 0));
    EXPECT_TRUE(IsInKwQueue(&head, &jobs[2].link));
    // Removal clears both links of the element, which the next two lines check, so the job can be
    // inserted again.
    EXPECT_EQ(2, J(KwQueueRemoveTail(&head, 0))->id);
    EXPECT_EQ(nullptr, jobs[2].link.next);
    EXPECT_EQ(nullptr, jobs[2].link.prev);
    EXPECT_FALSE(IsInKwQueue(&head, &jobs[2].link));
    EXPECT_EQ((std::vector<int>{0, 1}), Drain());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(head.event, 0));  // reset when empty
}

TEST_F(QueueFixture, MovesAndPredicates) {
    for (int i = 0; i < 4; ++i) KwQueueInsert(&head, &jobs[i].link);
    // A move reports FALSE when the element is already at that end, and also, further down, when
    // it belongs to another queue.
    EXPECT_FALSE(KwQueueMoveToHead(&head, &jobs[0].link));
    EXPECT_FALSE(KwQueueMoveToTail(&head, &jobs[3].link));
    tKWQHEAD other{};
    ASSERT_EQ(1, KwQueueInitialize(&other));
    KwQueueInsert(&other, &jobs[4].link);
    EXPECT_FALSE(KwQueueMoveToHead(&head, &jobs[4].link));
    EXPECT_FALSE(IsInKwQueue(&head, &jobs[4].link));
    // The order goes from 0 1 2 3 to 2 0 1 3, then to 2 1 3 0. The forward search meets 1 first,
    // the reverse search meets 3, and 2 0 remain.
    EXPECT_TRUE(KwQueueMoveToHead(&head, &jobs[2].link));
    EXPECT_TRUE(KwQueueMoveToTail(&head, &jobs[0].link));
    auto odd = [](tKWQELM* e, void*) -> BOOL { return J(e)->id % 2; };
    EXPECT_EQ(1, J(KwQueueFindAndRemove(&head, odd, nullptr))->id);
    EXPECT_EQ(3, J(KwQueueFindAndRemoveRev(&head, odd, nullptr))->id);
    EXPECT_EQ(nullptr, KwQueueFindAndRemove(&head, odd, nullptr));
    EXPECT_EQ((std::vector<int>{2, 0}), Drain());
    KwQueueDelete(&other);
}

TEST_F(QueueFixture, WaitingConsumerGetsInsertedElement) {
    std::atomic<tKWQELM*> got{nullptr};
    std::thread consumer([&] { got = KwQueueRemove(&head, INFINITE); });
    // Gives the consumer time to start waiting, so that the insertion has to wake it.
    Sleep(20);
    KwQueueInsert(&head, &jobs[3].link);
    consumer.join();
    EXPECT_EQ(&jobs[3].link, got.load());
}

TEST_F(QueueFixture, FlushWakesAndLeavesEmpty) {
    KwQueueInsert(&head, &jobs[0].link);
    KwQueueFlush(&head);
    EXPECT_FALSE(KwQueueWait(&head, 5000));  // the event is set: no waiting, and empty
    EXPECT_EQ(nullptr, KwQueueRemove(&head, 0));
}

TEST(Queue, DeleteReleasesWaitingConsumer) {
    tKWQHEAD head{};
    ASSERT_EQ(1, KwQueueInitialize(&head));
    std::atomic<bool> done{false};
    // Starts as a non-null value, so the null checked below must have come from KwQueueRemove.
    tKWQELM* got = reinterpret_cast<tKWQELM*>(1);
    std::thread consumer([&] {
        got = KwQueueRemove(&head, INFINITE);
        done = true;
    });
    Sleep(20);
    KwQueueDelete(&head);
    // The join must come before got is read, as got is a plain pointer written by the other
    // thread.
    consumer.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(nullptr, got);
    EXPECT_EQ(nullptr, head.event);
    KwQueueDelete(&head);  // a second delete leaves the head alone
}

TEST(Queue, ManyProducersAndConsumers) {
    tKWQHEAD head{};
    ASSERT_EQ(1, KwQueueInitialize(&head));
    constexpr int kPerProducer = 2000, kProducers = 4;
    // Sized once before the threads start: growing the vector later would move jobs whose links
    // are in the queue.
    std::vector<Job> jobs(kPerProducer * kProducers);
    std::atomic<int> consumed{0};
    std::atomic<long long> sum{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < 3; ++c)
        threads.emplace_back([&] {
            // The 10 ms limit lets a consumer look at the count again. With INFINITE, a consumer
            // could wait on after the others had taken the last element.
            while (consumed.load() < kPerProducer * kProducers)
                if (tKWQELM* e = KwQueueRemove(&head, 10)) {
                    sum += J(e)->id;
                    ++consumed;
                }
        });
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                Job& j = jobs[p * kPerProducer + i];
                j.id = p * kPerProducer + i;
                KwQueueInsert(&head, &j.link);
            }
        });
    for (auto& t : threads) t.join();
    const long long n = kPerProducer * kProducers;
    // The ids run from 0 to 7999, so the sum is 8000 * 7999 / 2 = 31,996,000; a single lost job
    // with a non-zero id would lower it.
    EXPECT_EQ(n * (n - 1) / 2, sum.load());
    KwQueueDelete(&head);
}
