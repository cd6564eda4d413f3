// Peak metering queue (see meterqueue.h).
#include "kernel/engine/meterqueue.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "kernel/audio/peaks.h"

HRESULT KwMeterQueue::Alloc(LONG count) {
    Free();
    if (count <= 0) return E_INVALIDARG;
    records_.reset(new (std::nothrow) KwMeterRecord[count]());
    if (!records_) return E_OUTOFMEMORY;
    count_ = count;
    HardReset();
    return S_OK;
}

void KwMeterQueue::Free() {
    records_.reset();
    count_ = 0;
    write_ = read_ = 0;
    waiting_.store(0);
    marks_.store(0);
}

void KwMeterQueue::HardReset() {
    write_ = read_ = 0;
    waiting_.store(0, std::memory_order_release);
    marks_.store(0);
    syncRequest_.store(kNoSync);
    writerEpoch_ = readerEpoch_ = resetEpoch_.load();
    appliedEpoch_.store(writerEpoch_);
    ClearShown();
}

bool KwMeterQueue::TakeWaiting() {
    LONG w = waiting_.load(std::memory_order_acquire);
    while (w > 0)
        if (waiting_.compare_exchange_weak(w, w - 1, std::memory_order_acq_rel)) return true;
    return false;
}

void KwMeterQueue::ApplySync() {
    const LONG epoch = resetEpoch_.load(std::memory_order_acquire);
    if (epoch != writerEpoch_ && records_) {
        // A reset: take back every record the reader has not taken (newest first).
        writerEpoch_ = epoch;
        syncRequest_.store(kNoSync);
        while (TakeWaiting()) write_ = (write_ + count_ - 1) % count_;
        appliedEpoch_.store(epoch, std::memory_order_release);
        return;
    }
    const LONGLONG position = syncRequest_.exchange(kNoSync, std::memory_order_acq_rel);
    if (position < 0 || !records_) return;
    for (;;) {
        const LONG before = (write_ + count_ - 1) % count_;
        const LONGLONG end = records_[before].endPosition;
        if (end < 0 || end < position) return;
        if (!TakeWaiting()) return;
        write_ = before;
    }
}

void KwMeterQueue::Write(const WAVEFORMATEX* format, const void* data, LONG frames, LONGLONG position, double rate,
                         LONG recordLength, bool backward, bool mark, bool silent) {
    if (!records_) return;
    ApplySync();
    if (frames <= 0 || recordLength <= 0) return;
    if (mark) marks_.fetch_add(1);
    // One record covers the same play time at any speed.
    LONG length = recordLength;
    if (rate != 0.0 && std::isfinite(rate)) length = std::max<LONG>(1, LONG(recordLength * std::fabs(rate)));
    const int channels = std::min<int>(format->nChannels, KWMETER_MAX_CHANNELS);
    const BYTE* base = static_cast<const BYTE*>(data);
    bool first = true;
    for (LONG done = 0; done < frames; done += length) {
        // Full: the rest goes unmetered. One record stays free: the one the reader may hold
        // between taking it and handing it back.
        if (waiting_.load(std::memory_order_acquire) >= count_ - 1) return;
        const LONG piece = std::min(length, frames - done);
        // Backwards the block is heard from its end, so the records run from the end too.
        const LONG offset = backward ? frames - done - piece : done;
        KwMeterRecord& r = records_[write_];
        std::fill(std::begin(r.peaks), std::end(r.peaks), KwMeterPeak{});
        if (!silent && format->nChannels <= KWMETER_MAX_CHANNELS) {
            tKWPEAKINFO info[KWMETER_MAX_CHANNELS];
            if (SUCCEEDED(KwAudio_FindPeaks(format, 3, base + size_t(offset) * format->nBlockAlign, piece, info))) {
                for (int c = 0; c < channels; ++c)
                    r.peaks[c] = {info[c].peak, float(info[c].position), DWORD(info[c].clipped ? 1 : 0)};
            }
        }
        r.endPosition = backward ? position - (done + piece) : position + done + piece;
        r.mark = (first && mark) ? 1 : 0;
        r.backward = backward ? 1 : 0;
        first = false;
        write_ = (write_ + 1) % count_;
        waiting_.fetch_add(1, std::memory_order_release);
    }
}

HRESULT KwMeterQueue::Read(LONGLONG position, bool backward, int channels, float* peaks, DWORD* flags, int first) {
    first = std::clamp(first, 0, KWMETER_MAX_CHANNELS);
    channels = std::min(channels, KWMETER_MAX_CHANNELS - first);
    for (int c = 0; c < channels; ++c) {
        peaks[c] = 0.0f;
        flags[c] = 0;
    }
    if (!records_) return E_NOTIMPL;
    const LONG epoch = resetEpoch_.load(std::memory_order_acquire);
    if (epoch != readerEpoch_) {
        // A reset: what waits is the writer's since, once it has applied the reset; else
        // drop what it has not taken back yet (oldest first).
        readerEpoch_ = epoch;
        ClearShown();
        if (appliedEpoch_.load(std::memory_order_acquire) != epoch)
            while (TakeWaiting()) read_ = (read_ + 1) % count_;
    }
    auto dueRecord = [&](const KwMeterRecord& r) {
        return !backward ? r.endPosition <= position : r.endPosition >= position;
    };
    // The reader takes a record (through the waiting count) before it looks at it: once
    // taken, the writer can neither take it back nor write it again, so what is read is
    // one whole record. A record that is not due yet is handed back.
    auto giveBack = [this] { waiting_.fetch_add(1, std::memory_order_acq_rel); };
    auto next = [this] { read_ = (read_ + 1) % count_; };
    // Marks: records before a discontinuity are dropped once the play position lies before them.
    while (marks_.load() > 0) {
        if (!TakeWaiting()) break;
        if (dueRecord(records_[read_])) {
            giveBack();
            break;
        }
        bool found = false;
        for (;;) {
            if (records_[read_].mark) {
                records_[read_].mark = 0;
                found = true;
                giveBack();
                break;
            }
            next();
            if (!TakeWaiting()) break;
        }
        marks_.fetch_sub(1);
        if (!found) break;
    }
    KwMeterPeak combined[KWMETER_MAX_CHANNELS] = {};
    bool consumed = false;
    while (TakeWaiting()) {
        const KwMeterRecord& r = records_[read_];
        if (bool(r.backward) != backward) {  // written in the other direction: stale
            next();
            continue;
        }
        if (!dueRecord(r)) {
            giveBack();
            break;
        }
        for (int c = 0; c < channels; ++c) {
            combined[c].peak = std::max(combined[c].peak, r.peaks[first + c].peak);
            combined[c].second = r.peaks[first + c].second;
            combined[c].flags |= r.peaks[first + c].flags;
        }
        consumed = true;
        next();
    }
    if (!consumed) {
        for (int c = 0; c < channels; ++c) {
            peaks[c] = last_[c].peak;
            flags[c] = last_[c].flags;
        }
        return E_NOTIMPL;
    }
    for (int c = 0; c < channels; ++c) {
        last_[c] = combined[c];
        peaks[c] = combined[c].peak;
        flags[c] = combined[c].flags;
    }
    return S_OK;
}
