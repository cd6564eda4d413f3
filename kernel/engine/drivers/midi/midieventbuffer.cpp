// The event buffer of a MIDI output port: time-stamped stream events for one span, kept in
// tick order while the port's client fills it (under the port lock), turned into the stream's
// delta times when the port submits it. Filled and read on the port's fill path only; no
// allocation after creation.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel/engine/drivers/midi/midiinternal.h"

namespace {

ULONG EventBytes(const BYTE* at) {
    DWORD word;
    std::memcpy(&word, at + 8, 4);
    return kMidiShortEventBytes + ((word & MEVT_F_LONG) ? ((MEVT_EVENTPARM(word) + 3) & ~3u) : 0);
}

DWORD TickAt(const BYTE* at) {
    DWORD tick;
    std::memcpy(&tick, at, 4);
    return tick;
}

}  // namespace

HRESULT KwMidiEventBuffer::Create(IKwMidiBufferOwner* owner, ULONG capacity, KwMidiEventBuffer** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* b = new (std::nothrow) KwMidiEventBuffer;
    if (!b) return E_OUTOFMEMORY;
    b->capacity_ = std::max<ULONG>(capacity, 1024);
    // The header lies right behind the events, at the alignment its pointers need.
    const size_t headerAt = (size_t(b->capacity_) + alignof(MIDIHDR) - 1) & ~(alignof(MIDIHDR) - 1);
    b->block_ = static_cast<BYTE*>(std::calloc(1, headerAt + sizeof(MIDIHDR)));
    if (!b->block_) {
        delete b;
        return E_OUTOFMEMORY;
    }
    b->header_ = new (b->block_ + headerAt) MIDIHDR{};
    b->header_->lpData = reinterpret_cast<LPSTR>(b->block_);
    b->header_->dwBufferLength = b->capacity_;
    b->header_->dwUser = reinterpret_cast<DWORD_PTR>(b);
    b->owner_ = owner;
    if (owner) owner->AddRef();
    b->SetTiming(kMidiTimeDivision, kMidiTempo);
    b->earliest_ = LLONG_MAX;
    b->AddRef();
    *out = b;
    return S_OK;
}

KwMidiEventBuffer::~KwMidiEventBuffer() {
    if (owner_) owner_->Release();
    std::free(block_);
}

void KwMidiEventBuffer::SetTiming(ULONG timeDivision, ULONG tempo) {
    timeDivision_ = timeDivision ? timeDivision : kMidiTimeDivision;
    tempo_ = tempo ? tempo : kMidiTempo;
    tickLength_ = double(tempo_) / double(timeDivision_) * 10.0;
}

// Exact truncation of time / tick length (tick length = tempo x 10 / division): a double
// quotient lands a hair below whole ticks at exact multiples.
ULONG KwMidiEventBuffer::TicksOf(KWNANOTIME time) const {
    const __int128 t = static_cast<__int128>(time) * timeDivision_ / (static_cast<__int128>(tempo_) * 10);
    return static_cast<ULONG>(t);
}

HRESULT KwMidiEventBuffer::GetFormatID(GUID* out) {
    if (!out) return E_POINTER;
    *out = KWFORMAT_MidiEventBuffer;
    return S_OK;
}

HRESULT KwMidiEventBuffer::Clear(ULONG, ULONG) {
    referenceEnd_ = latest_ + (offsetSet_ ? offset_ : 0);
    earliest_ = LLONG_MAX;
    latest_ = 0;
    offset_ = -1;
    offsetSet_ = false;
    // The header's recorded length stays: the stream may still be reading the events.
    count_ = used_ = lastOffset_ = 0;
    return S_OK;
}

HRESULT KwMidiEventBuffer::Insert(KWNANOTIME time, DWORD event, const void* data, ULONG length) {
    if (time < start_) time = start_;
    const ULONG padded = (length + 3) & ~3u;
    const ULONG size = kMidiShortEventBytes + padded;
    const DWORD tick = TicksOf(time);
    earliest_ = std::min(earliest_, time);
    latest_ = std::max(latest_, time);

    ULONG at = used_;
    if (count_ && tick < TickAt(block_ + lastOffset_)) {
        // In front of the first stored event of an equal or later tick.
        at = 0;
        while (at < used_ && TickAt(block_ + at) < tick) at += EventBytes(block_ + at);
        std::memmove(block_ + at + size, block_ + at, used_ - at);
    }
    const DWORD stream = 0;
    std::memcpy(block_ + at, &tick, 4);
    std::memcpy(block_ + at + 4, &stream, 4);
    std::memcpy(block_ + at + 8, &event, 4);
    if (length) {
        std::memcpy(block_ + at + 12, data, length);
        std::memset(block_ + at + 12 + length, 0, padded - length);
    }
    used_ += size;
    ++count_;
    lastOffset_ = 0;
    for (ULONG p = 0; p < used_; p += EventBytes(block_ + p)) lastOffset_ = p;
    return S_OK;
}

HRESULT KwMidiEventBuffer::AddShortEvent(KWNANOTIME time, ULONG event, ULONG) {
    if (used_ + kMidiShortEventBytes >= capacity_) return S_FALSE;
    // A short message without a status byte is not a message.
    if ((event & 0xFF) < 0x80 && ((event & ~MEVT_F_CALLBACK) >> 24) == MEVT_SHORTMSG) return S_OK;
    return Insert(time, event, nullptr, 0);
}

HRESULT KwMidiEventBuffer::AddLongEvent(KWNANOTIME time, ULONG length, const void* data, ULONG) {
    if (!length) return E_INVALIDARG;
    if (!data) return E_POINTER;
    if (length > capacity_ || ULONGLONG(used_) + kMidiShortEventBytes + ((ULONGLONG(length) + 3) & ~3ull) >= capacity_)
        return S_FALSE;
    return Insert(time, MEVT_F_LONG | (length & 0xFFFFFF), data, length);
}

HRESULT KwMidiEventBuffer::Submit(KWNANOTIME base) {
    if (!count_) return S_FALSE;
    DWORD extra = 0;
    if (base < 0) {
        base = previous_ ? previous_->referenceEnd_ : start_;
        if (offsetSet_) {
            extra = TicksOf(offset_ - base);
            base = start_;
        }
    }
    DWORD prior = TicksOf(base);
    for (ULONG p = 0; p < used_; p += EventBytes(block_ + p)) {
        const DWORD tick = TickAt(block_ + p);
        const DWORD delta = tick - prior + extra;
        prior = tick;
        std::memcpy(block_ + p, &delta, 4);
    }
    header_->dwBytesRecorded = used_;
    return owner_ ? owner_->SubmitBuffer(this, header_) : KWMIDI_E_WRONGSTATE;
}

HRESULT KwMidiEventBuffer::GetDuration(KWNANOTIME* out) {
    if (!out) return E_POINTER;
    if (!count_) {
        *out = 0;
        return KWMIDI_S_NOTHING;
    }
    *out = latest_ - earliest_;
    return S_OK;
}

HRESULT KwMidiEventBuffer::SetStartTime(KWNANOTIME time) {
    start_ = earliest_ = latest_ = time;
    return S_OK;
}

HRESULT KwMidiEventBuffer::GetStartTime(KWNANOTIME* out) {
    if (!out) return E_POINTER;
    *out = start_;
    return S_OK;
}

HRESULT KwMidiEventBuffer::SetTimeOffset(const KWNANOTIME* offset) {
    offset_ = offset ? *offset : -1;
    offsetSet_ = offset_ >= 0;
    return S_OK;
}

HRESULT KwMidiEventBuffer::GetTimeOffset(KWNANOTIME* out) {
    if (out) *out = offset_;
    return offsetSet_ ? S_OK : S_FALSE;
}
