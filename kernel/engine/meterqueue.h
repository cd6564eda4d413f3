// A bus's peak metering queue: the mix writes one record per stretch of played samples, the
// meter timer reads the records whose play position has been reached. Records are made when
// the bus is prepared; writing a block allocates nothing and stops when the queue is full.
// One writer (the mixing thread) and one reader (the meter timer) share it without a lock:
// each owns its cursor, and the waiting count publishes records with release/acquire.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>

#include "kernel/engine/enginetypes.h"

constexpr int KWMETER_MAX_CHANNELS = 16;

struct KwMeterPeak {
    float peak;    // largest magnitude
    float second;  // the latest wins when records are combined
    DWORD flags;   // combined by OR (1: clipped)
};

struct KwMeterRecord {
    KwMeterPeak peaks[KWMETER_MAX_CHANNELS];
    LONGLONG endPosition;  // the play position at which the record's last frame is heard
    DWORD mark;            // first record of a block after a discontinuity
    DWORD backward;        // written while playing backwards
};

class KwMeterQueue {
public:
    // Makes count records (dropping any held); E_OUTOFMEMORY when they cannot be had.
    HRESULT Alloc(LONG count);
    void Free();
    bool IsAllocated() const { return records_ != nullptr; }
    // Every record waiting is dropped and the last shown values cleared: the writer takes
    // back what it finds before its next block, the reader drops the rest before its next
    // read. Safe on any thread while the mix runs.
    void Reset() {
        marks_.store(0);
        resetEpoch_.fetch_add(1, std::memory_order_acq_rel);
    }

    // Writes the records of one block (mixing thread).
    void Write(const WAVEFORMATEX* format, const void* data, LONG frames, LONGLONG position, double rate,
               LONG recordLength, bool backward, bool mark, bool silent);
    // Combines the records due at position into peaks/flags (channels values from the record's
    // channel first): S_OK when a record was consumed, E_NOTIMPL when nothing new (the last
    // values shown again).
    HRESULT Read(LONGLONG position, bool backward, int channels, float* peaks, DWORD* flags, int first = 0);
    // Takes back the most recent records that end at or after position, so that the next
    // blocks write them again (after a seek or a flush; position 0 empties the queue). The
    // writer does it before its next block; safe on any thread.
    void Sync(LONGLONG position) { syncRequest_.store(position, std::memory_order_release); }
    // The last shown values cleared (the reader's thread).
    void ClearShown() { std::fill(std::begin(last_), std::end(last_), KwMeterPeak{}); }

    LONG Waiting() const { return waiting_.load(std::memory_order_acquire); }

private:
    std::unique_ptr<KwMeterRecord[]> records_;
    LONG count_ = 0;
    LONG write_ = 0;
    LONG read_ = 0;
    std::atomic<LONG> waiting_{0};
    std::atomic<LONG> marks_{0};
    KwMeterPeak last_[KWMETER_MAX_CHANNELS] = {};
    static constexpr LONGLONG kNoSync = -1;
    std::atomic<LONGLONG> syncRequest_{kNoSync};

    // The reader takes a record and the writer takes one back only through this count, so
    // a record is never both consumed and retracted.
    bool TakeWaiting();
    void ApplySync();
    // Both cursors to the first record, nothing waiting (while nothing reads or writes).
    void HardReset();
    std::atomic<LONG> resetEpoch_{0};
    std::atomic<LONG> appliedEpoch_{0};  // the last reset the writer applied
    LONG writerEpoch_ = 0;
    LONG readerEpoch_ = 0;  // and the reader
};
