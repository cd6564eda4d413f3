// The soft synths' message queue: what the senders push reaches the one reader once each, in each
// sender's order, a full queue refuses (and says so) instead of overwriting, and the slots keep
// working as the counters wrap round them.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "softsynths/common/synthqueue.h"

namespace {

struct Note {
    unsigned sender;
    unsigned serial;
};

TEST(SynthQueue, AFullQueueRefusesAndTheSlotsServeAgainOnceRead) {
    synthqueue::MessageQueue<Note, 4> queue;
    Note n{};
    EXPECT_FALSE(queue.Pop(&n)) << "an empty queue gives nothing";
    // Rounds of different fill levels, so the head and tail pass the slot count many times.
    const unsigned fills[] = {4, 1, 3, 4, 2, 4, 4, 1};
    unsigned serial = 0;
    for (unsigned fill : fills) {
        const unsigned first = serial;
        for (unsigned i = 0; i < fill; ++i) ASSERT_TRUE(queue.Push({0, serial++})) << "fill " << fill;
        if (fill == 4) {
            EXPECT_FALSE(queue.Push({0, 999})) << "the fifth message into four slots";
        }
        for (unsigned i = 0; i < fill; ++i) {
            ASSERT_TRUE(queue.Pop(&n));
            EXPECT_EQ(first + i, n.serial) << "read in the order written";
        }
        EXPECT_FALSE(queue.Pop(&n)) << "the refused message was not stored";
    }
}

TEST(SynthQueue, SeveralSendersReachTheReaderOnceEachInTheirOrder) {
    constexpr unsigned kSenders = 4, kEach = 20000;
    synthqueue::MessageQueue<Note, 64> queue;
    std::vector<std::thread> senders;
    for (unsigned s = 0; s < kSenders; ++s) {
        senders.emplace_back([&queue, s] {
            for (unsigned i = 0; i < kEach;) {
                if (queue.Push({s, i})) ++i;
                else std::this_thread::yield();  // full: the reader is behind
            }
        });
    }
    std::vector<unsigned> next(kSenders, 0);
    unsigned received = 0, misordered = 0;
    Note n{};
    while (received < kSenders * kEach) {
        if (!queue.Pop(&n)) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_LT(n.sender, kSenders);
        if (n.serial != next[n.sender]) ++misordered;
        next[n.sender] = n.serial + 1;
        ++received;
    }
    for (auto& t : senders) t.join();
    EXPECT_EQ(0u, misordered);
    for (unsigned s = 0; s < kSenders; ++s) EXPECT_EQ(kEach, next[s]) << "sender " << s;
    EXPECT_FALSE(queue.Pop(&n)) << "nothing beyond what was sent";
}

}  // namespace
