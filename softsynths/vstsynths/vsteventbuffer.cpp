// The instrument's event list: a pool of MIDI event records with a free list, and the sorted
// pointer array behind the list header the plug-in reads.
#include "softsynths/vstsynths/vsteventbuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vsti {

HRESULT VstEventBuffer::Create(DWORD capacityBytes, LONG blockFrames, const WAVEFORMATEX& format,
                               VstEventBuffer** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* made = new (std::nothrow) VstEventBuffer;
    if (!made) return E_OUTOFMEMORY;
    const HRESULT hr = made->Init(capacityBytes);
    if (FAILED(hr)) {
        delete made;
        return hr;
    }
    made->blockFrames_ = blockFrames;
    made->SetFormat(format);
    made->AddRef();
    *out = made;
    return S_OK;
}

HRESULT VstEventBuffer::Init(DWORD capacityBytes) {
    if (capacityBytes < 1024) return S_OK;  // no room: every event is dropped
    const DWORD records = capacityBytes / kRecordBytes;
    pool_.reset(new (std::nothrow) VstMidiEvent[records]);
    free_.reset(new (std::nothrow) VstMidiEvent*[records]);
    scratch_.reset(new (std::nothrow) VstEvent*[records]);
    // The header declares two pointers; the rest follow it.
    const size_t bytes = sizeof(VstEvents) + sizeof(VstEvent*) * records;
    block_.reset(new (std::nothrow) unsigned char[bytes]);
    if (!pool_ || !free_ || !scratch_ || !block_) return E_OUTOFMEMORY;
    std::memset(block_.get(), 0, bytes);
    events_ = reinterpret_cast<VstEvents*>(block_.get());
    capacity_ = records;
    Reset();
    return S_OK;
}

LONG VstEventBuffer::Frames(KWNANOTIME span) const {
    // The integer part (toward zero) after rounding up half a frame.
    return LONG(double(span) * 1e-7 * double(rate_) + 0.5);
}

LONG VstEventBuffer::Leading(LONG frames) const {
    VstEvent** first = events_->events;
    VstEvent** last = first + count_;
    return LONG(std::upper_bound(first, last, frames, [](LONG f, const VstEvent* e) { return f < e->deltaFrames; }) -
                first);
}

void VstEventBuffer::CountDelivering() {
    if (!events_) return;
    Sort();
    events_->numEvents = Leading(blockFrames_);
}

void VstEventBuffer::Sort() {
    if (!unsorted_) return;
    unsorted_ = false;
    // Bottom-up merge sort between the list and the scratch array: stable, and nothing allocated.
    VstEvent** from = events_->events;
    VstEvent** to = scratch_.get();
    const LONG n = count_;
    auto earlier = [](const VstEvent* a, const VstEvent* b) { return a->deltaFrames < b->deltaFrames; };
    for (LONG width = 1; width < n; width *= 2) {
        for (LONG lo = 0; lo < n; lo += 2 * width) {
            const LONG mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            std::merge(from + lo, from + mid, from + mid, from + hi, to + lo, earlier);
        }
        std::swap(from, to);
    }
    if (from != events_->events) std::memcpy(events_->events, from, sizeof(VstEvent*) * size_t(n));
}

void VstEventBuffer::Reset() {
    count_ = 0;
    unsorted_ = false;
    span_ = 0;
    if (!events_) return;
    events_->numEvents = 0;
    freeCount_ = 0;
    // Handed out from the front of the pool first.
    for (DWORD i = capacity_; i-- > 0;) Free(&pool_[i]);
}

HRESULT VstEventBuffer::AddEvent(KWNANOTIME time, ULONG message, ULONG) {
    if (!events_) {
        ++drops_;
        return S_FALSE;
    }
    const LONG offset = std::max<LONG>(0, Frames(time - base_));
    if (freeCount_ == 0) {
        // A note-off must reach the plug-in, or its note sounds on: it takes the place of the
        // latest pending event that does not end a note.
        LONG victim = -1;
        Sort();
        if (VstIsNoteOff(message)) {
            for (LONG i = count_; i-- > 0;) {
                const auto* e = reinterpret_cast<const VstMidiEvent*>(events_->events[i]);
                if (!VstIsNoteOff(ULONG(BYTE(e->midiData[0])) | ULONG(BYTE(e->midiData[1])) << 8 |
                                  ULONG(BYTE(e->midiData[2])) << 16)) {
                    victim = i;
                    break;
                }
            }
        }
        ++drops_;
        if (victim < 0) return S_FALSE;
        if (events_->events[victim]->deltaFrames <= blockFrames_) --events_->numEvents;
        Free(reinterpret_cast<VstMidiEvent*>(events_->events[victim]));
        std::memmove(events_->events + victim, events_->events + victim + 1,
                     sizeof(VstEvent*) * size_t(count_ - victim - 1));
        --count_;
    }
    VstMidiEvent* record = free_[--freeCount_];
    std::memset(record, 0, sizeof *record);
    record->type = kVstMidiType;
    record->byteSize = LONG(sizeof(VstMidiEvent)) - 8;
    record->deltaFrames = offset;
    record->midiData[0] = char(message & 0xFF);
    record->midiData[1] = char((message >> 8) & 0xFF);
    record->midiData[2] = char((message >> 16) & 0xFF);
    // After every event of the same or an earlier offset (equal offsets keep their order): an
    // event later than the last is simply appended; one that is not is put in its place when
    // the order is next needed.
    if (count_ > 0 && events_->events[count_ - 1]->deltaFrames > offset) unsorted_ = true;
    events_->events[count_] = reinterpret_cast<VstEvent*>(record);
    ++count_;
    if (offset <= blockFrames_) ++events_->numEvents;
    span_ = time - base_;
    return S_OK;
}

HRESULT VstEventBuffer::Advance(KWNANOTIME duration) {
    if (duration <= 0) {
        Reset();
        return S_OK;
    }
    base_ += duration;
    if (!events_) return S_OK;
    Sort();
    const LONG frames = Frames(duration);
    const LONG delivered = frames > 0 ? Leading(frames - 1) : 0;
    if (delivered >= count_) {
        Reset();
        return S_OK;
    }
    for (LONG i = 0; i < delivered; ++i) Free(reinterpret_cast<VstMidiEvent*>(events_->events[i]));
    count_ -= delivered;
    std::memmove(events_->events, events_->events + delivered, sizeof(VstEvent*) * size_t(count_));
    for (LONG i = 0; i < count_; ++i) {
        VstEvent* e = events_->events[i];
        e->deltaFrames = std::max<LONG>(0, e->deltaFrames - frames);
    }
    CountDelivering();
    return S_OK;
}

}  // namespace vsti
