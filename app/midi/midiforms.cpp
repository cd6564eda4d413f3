// Sequence and single-track forms. Saving walks the tracks in order; loading rebuilds the
// sequence from scratch in a new heap and stops quietly at the first damaged or missing
// part, keeping the whole tracks before it. Called on the UI thread (save, load, undo) with
// sequences of up to some hundred thousand events.
#include "app/midi/midiforms.h"

#include <new>
#include <vector>

#include "app/midi/midistreamio.h"

using namespace kwmidi;

namespace {

// The largest event item: a long event of the largest byte count the status word can hold.
constexpr ULONG kMaxItem = (KWMIDIEVENT_COUNT_MASK & ~3u) + 36;

void PutHeader(const MidiSeqTrack* t, BYTE* h) {
    std::memset(h, 0, KWMIDI_TRACKHEADER_SIZE);
    Put32(h, KWMIDI_TRACKHEADER_SIZE);
    EncodeName(t->name, h + 4, 520);
    Put32(h + 524, static_cast<uint32_t>(t->channel));
    Put32(h + 528, t->highNote);
    Put32(h + 532, t->lowNote);
    Put64(h + 536, static_cast<uint64_t>(t->length));
    Put64(h + 544, static_cast<uint64_t>(t->start));
    Put32(h + 552, t->events ? static_cast<uint32_t>(t->events->size()) : 0);
    Put32(h + 556, t->flags);
}

HRESULT WriteEvent(IStream* s, const KWMIDIEVENT& e, ULONG* counter) {
    const DWORD size = MidiEvent_StoredSize(e);
    std::vector<BYTE> b(4 + size, 0);
    Put32(b.data(), size);
    BYTE* r = b.data() + 4;
    Put32(r + 0, e.owner);
    Put32(r + 4, e.time);
    Put32(r + 8, e.flags);
    Put32(r + 12, e.owner2);
    Put32(r + 16, e.state);
    Put32(r + 20, e.message);
    Put32(r + 24, e.reserved);
    if (KwMidiEvent_IsLong(e)) {
        std::memcpy(r + 28, KwMidiEvent_Bytes(&e), KwMidiEvent_ByteCount(e));
    } else {
        Put32(r + 28, e.duration);
    }
    return WriteAll(s, b.data(), static_cast<ULONG>(b.size()), counter);
}

HRESULT WriteTrackEvents(IStream* s, const MidiSeqTrack* t, ULONG* counter) {
    if (!t->events) return S_OK;
    for (const MidiEventEntry* e : *t->events) {
        HRESULT hr = WriteEvent(s, *e->event, counter);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Reads the header that follows its size field; 560-byte headers lack the flags.
HRESULT ReadHeader(IStream* s, MidiSeqTrack* t, DWORD* eventCount, ULONG* counter) {
    uint32_t size = 0;
    HRESULT hr = Read32(s, &size, counter);
    if (FAILED(hr)) return hr;
    BYTE h[KWMIDI_TRACKHEADER_SIZE] = {};
    if (size == KWMIDI_TRACKHEADER_OLDSIZE) {
        hr = ReadAll(s, h + 4, KWMIDI_TRACKHEADER_OLDSIZE - 4, counter);
    } else if (size == KWMIDI_TRACKHEADER_SIZE) {
        hr = ReadAll(s, h, KWMIDI_TRACKHEADER_SIZE, counter);
    } else {
        return KWERR_BADLENGTH;  // not a header of any form: nothing after it can be trusted
    }
    if (FAILED(hr)) return hr;
    DecodeName(h + 4, 520, t->name, sizeof t->name);
    t->channel = static_cast<LONG>(Get32(h + 524));
    t->highNote = Get32(h + 528);
    t->lowNote = Get32(h + 532);
    t->length = static_cast<LONGLONG>(Get64(h + 536));
    t->start = static_cast<LONGLONG>(Get64(h + 544));
    *eventCount = Get32(h + 552);
    t->flags = size == KWMIDI_TRACKHEADER_SIZE ? Get32(h + 556) : 0;
    return S_OK;
}

// One event item into a new entry of the heap; the stored track index is replaced.
HRESULT ReadEvent(IStream* s, tKWLIST* heap, LONG trackIndex, MidiEventEntry** out, ULONG* counter) {
    *out = nullptr;
    uint32_t size = 0;
    HRESULT hr = Read32(s, &size, counter);
    if (FAILED(hr)) return hr;
    if (size < 32 || size > kMaxItem || size > Remaining(s)) return KWERR_READFAILED;
    // The item is the event's own image (a long event's bytes from offset 28), read into
    // words so that it can be handed on as the record.
    std::vector<DWORD> words;
    try {
        words.resize((size + 3) / 4);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    BYTE* r = reinterpret_cast<BYTE*>(words.data());
    hr = ReadAll(s, r, size, counter);
    if (FAILED(hr)) return hr;
    KWMIDIEVENT& e = *reinterpret_cast<KWMIDIEVENT*>(r);
    e.owner = static_cast<DWORD>(trackIndex);
    e.time = Get32(r + 4);
    e.flags = Get32(r + 8);
    e.owner2 = Get32(r + 12);
    e.state = Get32(r + 16);
    e.message = Get32(r + 20);
    e.reserved = Get32(r + 24);
    if (size != MidiEvent_StoredSize(e)) return KWERR_READFAILED;
    if (!KwMidiEvent_IsLong(e)) e.duration = Get32(r + 28);
    *out = MidiSeq_NewEntry(heap, &e);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Reads `count` items into a new list of the record; on failure the list is freed.
HRESULT ReadEvents(IStream* s, MidiSeqTrack* t, LONG trackIndex, DWORD count, ULONG* counter) {
    t->events = new (std::nothrow) std::vector<MidiEventEntry*>();
    if (!t->events) return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    for (DWORD i = 0; i < count; ++i) {
        MidiEventEntry* e = nullptr;
        hr = ReadEvent(s, t->heap, trackIndex, &e, counter);
        if (FAILED(hr)) break;
        e->index = static_cast<LONG>(i);
        try {
            t->events->push_back(e);
        } catch (...) {
            MIDIHeap_Free(t->heap, e);
            hr = E_OUTOFMEMORY;
            break;
        }
    }
    if (FAILED(hr)) {
        MidiSeq_FreeTrackRecord(t);
        return hr;
    }
    t->eventCount = static_cast<LONG>(t->events->size());
    return S_OK;
}

}  // namespace

void MidiSeq_FreeTrackRecord(MidiSeqTrack* t) {
    if (!t || !t->events) return;
    for (MidiEventEntry* e : *t->events) MIDIHeap_Free(t->heap, e);
    delete t->events;
    t->events = nullptr;
    t->eventCount = 0;
}

HRESULT MidiSeq_Save(MidiSeqData* seq, IStream* s, ULONG* counter) {
    if (!seq || !s) return E_POINTER;
    const LONG n = MidiSeq_GetTrackCount(seq);
    HRESULT hr = Write32(s, static_cast<uint32_t>(n), counter);
    for (LONG i = 0; i < n && SUCCEEDED(hr); ++i) {
        const MidiSeqTrack* t = (*seq->tracks)[i];
        BYTE h[KWMIDI_TRACKHEADER_SIZE];
        PutHeader(t, h);
        hr = Write32(s, KWMIDI_TRACKHEADER_SIZE, counter);
        if (SUCCEEDED(hr)) hr = WriteAll(s, h, sizeof h, counter);
        if (SUCCEEDED(hr)) hr = WriteTrackEvents(s, t, counter);
    }
    return hr;
}

HRESULT MidiSeq_Load(MidiSeqData* seq, IStream* s, ULONG* counter) {
    if (!seq || !s) return E_POINTER;
    if (seq->parent) return E_UNEXPECTED;  // a view has no tracks of its own
    // The form is read into a fresh sequence that takes the place of the old contents only
    // when it was read whole: a cut or damaged form leaves the sequence as it was.
    auto* fresh = new (std::nothrow) MidiSeqData();
    if (!fresh) return E_OUTOFMEMORY;
    fresh->refs = 1;
    HRESULT hr = MidiSeq_InitEmpty(fresh);
    if (SUCCEEDED(hr)) hr = MIDIHeap_Create(&fresh->heap, 8192);
    uint32_t count = 0;
    if (SUCCEEDED(hr)) hr = Read32(s, &count, counter);
    for (uint32_t i = 0; SUCCEEDED(hr) && i < count; ++i) {
        MidiSeqTrack t{};
        DWORD events = 0;
        hr = ReadHeader(s, &t, &events, counter);
        if (FAILED(hr)) break;
        t.heap = fresh->heap;
        hr = ReadEvents(s, &t, MidiSeq_GetTrackCount(fresh), events, counter);
        if (FAILED(hr)) break;
        LONG at = -1;
        hr = MidiSeq_InsertTrack(fresh, &at, &t);
        if (FAILED(hr)) MidiSeq_FreeTrackRecord(&t);
    }
    if (FAILED(hr)) {
        MidiSeq_Release(fresh);
        return hr == E_OUTOFMEMORY ? hr : KWERR_READFAILED;
    }
    if (!seq->tracks) std::swap(seq->tracks, fresh->tracks);
    else seq->tracks->swap(*fresh->tracks);
    std::swap(seq->heap, fresh->heap);
    fresh->latest = nullptr;
    MidiSeq_Release(fresh);  // frees the old contents
    MidiSeq_Renumber(seq);
    seq->latest = nullptr;
    hr = MidiPlay_ResetCursors(&seq->play, seq->tracks->size());
    MidiSeq_UpdateLength(seq, nullptr);
    return hr;
}

HRESULT MidiSeq_WriteTrack(MidiSeqData* seq, IStream* s, LONG index, BOOL withEvents, ULONG* counter) {
    if (!seq || !s) return E_POINTER;
    if (index >= MidiSeq_GetTrackCount(seq)) return E_INVALIDARG;
    MidiSeqTrack* t = nullptr;
    if (MidiSeq_GetTrack(seq, index, &t) != S_OK) return S_FALSE;
    BYTE h[KWMIDI_TRACKHEADER_SIZE];
    PutHeader(t, h);
    HRESULT hr = Write32(s, static_cast<uint32_t>(index), counter);
    if (SUCCEEDED(hr)) hr = Write32(s, KWMIDI_TRACKHEADER_SIZE, counter);
    if (SUCCEEDED(hr)) hr = WriteAll(s, h, sizeof h, counter);
    if (SUCCEEDED(hr)) hr = Write32(s, withEvents ? 1 : 0, counter);
    if (SUCCEEDED(hr) && withEvents) hr = WriteTrackEvents(s, t, counter);
    return hr;
}

HRESULT MidiSeq_ReadTrack(MidiSeqData* seq, IStream* s, LONG expected, MidiSeqTrack* record, ULONG* counter) {
    if (!seq || !s || !record) return E_POINTER;
    uint32_t index = 0;
    HRESULT hr = Read32(s, &index, counter);
    if (FAILED(hr)) return hr;
    if (static_cast<LONG>(index) != expected) return E_UNEXPECTED;
    MidiSeqTrack t{};
    DWORD events = 0;
    hr = ReadHeader(s, &t, &events, counter);
    if (FAILED(hr)) return hr;
    uint32_t flag = 0;
    hr = Read32(s, &flag, counter);
    if (FAILED(hr)) return hr;
    if (!seq->heap) {
        hr = MIDIHeap_Create(&seq->heap, 8192);
        if (FAILED(hr)) return hr;
    }
    t.heap = seq->heap;
    if (flag) {
        hr = ReadEvents(s, &t, expected, events, counter);
        if (FAILED(hr)) return hr;
    }
    std::memcpy(record->name, t.name, sizeof t.name);
    record->channel = t.channel;
    record->highNote = t.highNote;
    record->lowNote = t.lowNote;
    record->length = t.length;
    record->start = t.start;
    record->flags = t.flags;
    record->heap = t.heap;
    if (flag) {
        record->events = t.events;
        record->eventCount = t.eventCount;
    }
    return S_OK;
}
