// Owner: the soft synth plug-ins (the DLS synth and the instrument host). Threads: any number of
// senders push, the render (the one reader) pops. Load: a few short messages per block.
//
// Short messages on their way from the sending threads to the render: each slot's sequence
// number says whether it is free to write or ready to read, so neither side waits for the other,
// and nothing is allocated once the queue is made (it lives inside its synth).
#pragma once

#include <atomic>
#include <cstddef>

namespace synthqueue {

template <typename Entry, size_t kSlots = 1024>
class MessageQueue {
    static_assert(kSlots > 0 && (kSlots & (kSlots - 1)) == 0, "slots wrap with the counters");

public:
    MessageQueue() {
        for (size_t i = 0; i < kSlots; ++i) slots_[i].sequence.store(i, std::memory_order_relaxed);
    }
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // Any sender. False when the queue is full (the message is lost).
    bool Push(const Entry& entry) {
        size_t at = tail_.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = slots_[at % kSlots];
            const size_t sequence = slot.sequence.load(std::memory_order_acquire);
            const auto lag = static_cast<std::ptrdiff_t>(sequence - at);
            if (lag == 0) {
                if (tail_.compare_exchange_weak(at, at + 1, std::memory_order_relaxed)) {
                    slot.entry = entry;
                    slot.sequence.store(at + 1, std::memory_order_release);
                    return true;
                }
            } else if (lag < 0) {
                return false;
            } else {
                at = tail_.load(std::memory_order_relaxed);
            }
        }
    }
    // The reader's side (the render alone).
    bool Pop(Entry* entry) {
        Slot& slot = slots_[head_ % kSlots];
        if (slot.sequence.load(std::memory_order_acquire) != head_ + 1) return false;
        *entry = slot.entry;
        slot.sequence.store(head_ + kSlots, std::memory_order_release);
        ++head_;
        return true;
    }

private:
    struct Slot {
        std::atomic<size_t> sequence;
        Entry entry;
    };
    Slot slots_[kSlots];
    std::atomic<size_t> tail_{0};
    size_t head_ = 0;
};

}  // namespace synthqueue
