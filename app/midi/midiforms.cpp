// Sequence and single-track forms. Saving walks the tracks in order; loading rebuilds the
// sequence from scratch in a new heap and stops quietly at the first damaged or missing
// part, keeping the whole tracks before it. Called on the UI thread (save, load, undo) with
// sequences of up to some hundred thousand events.
#include "app/midi/midiforms.h"

#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "app/midi/midiengine.h"
#include "app/midi/midihostsvc.h"
#include "app/midi/midisched.h"
#include "app/midi/midistreamio.h"
#include "app/midi/miditrackhost.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"

using namespace kwmidi;

namespace {

// The largest event item: a long event of the largest byte count the status word can hold.
constexpr ULONG kMaxItem = (KWMIDIEVENT_COUNT_MASK & ~3u) + 36;

// Clearing first makes unused bytes zero in every saved header. The name takes 520 bytes from
// offset 4 and so ends at 524, where the channel starts; ReadHeader relies on the same offsets.
void PutHeader(const MidiSeqTrack* t, BYTE* h) {
    std::memset(h, 0, KWMIDI_TRACKHEADER_SIZE);
    Put32(h, KWMIDI_TRACKHEADER_SIZE);
    EncodeName(t->name, h + 4, 520);
    Put32(h + 524, static_cast<uint32_t>(t->channel));
    Put32(h + 528, t->highNote);
    Put32(h + 532, t->lowNote);
    Put64(h + 536, static_cast<uint64_t>(t->length));
    Put64(h + 544, static_cast<uint64_t>(t->start));
    // The count comes from the list that WriteTrackEvents walks, not from eventCount, because the
    // reader has nothing else to tell it where the items end.
    Put32(h + 552, t->events ? static_cast<uint32_t>(t->events->size()) : 0);
    Put32(h + 556, t->flags);
}

// An item is its size followed by the event's image, field by field. The image holds either a long
// event's bytes or a duration from offset 28; whatever a long event leaves of the stored size
// stays zero.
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
    // Writing nothing agrees with the count of 0 that PutHeader stores for a track without a list.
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
    // In the older form the size just read is the header's own first field, so four bytes fewer
    // follow and they belong at offset 4. The current form puts a separate size in front of a
    // complete header, which repeats it.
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
    // Flags are taken only from the current form; an older header gives 0 whatever it holds at
    // offset 556.
    t->flags = size == KWMIDI_TRACKHEADER_SIZE ? Get32(h + 556) : 0;
    return S_OK;
}

// One event item into a new entry of the heap; the stored track index is replaced.
HRESULT ReadEvent(IStream* s, tKWLIST* heap, LONG trackIndex, MidiEventEntry** out, ULONG* counter) {
    *out = nullptr;
    uint32_t size = 0;
    HRESULT hr = Read32(s, &size, counter);
    if (FAILED(hr)) return hr;
    // Checked before allocating: below 32 there is no room for the duration at offset 28, and a
    // size beyond the rest of the stream would reserve memory for bytes that cannot come.
    if (size < 32 || size > kMaxItem || size > Remaining(s)) return KWERR_READFAILED;
    // The item is the event's own image (a long event's bytes from offset 28), read into
    // words so that it can be handed on as the record.
    std::vector<DWORD> words;
    try {
        // Rounded up to whole words, so 37 bytes take 10 words; a word buffer also gives the
        // record the alignment a byte buffer would not promise.
        words.resize((size + 3) / 4);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    BYTE* r = reinterpret_cast<BYTE*>(words.data());
    hr = ReadAll(s, r, size, counter);
    if (FAILED(hr)) return hr;
    KWMIDIEVENT& e = *reinterpret_cast<KWMIDIEVENT*>(r);
    e.owner = static_cast<DWORD>(trackIndex);
    // Each field is decoded from the very bytes it then overwrites, which turns the stored byte
    // order into the machine's own.
    e.time = Get32(r + 4);
    e.flags = Get32(r + 8);
    e.owner2 = Get32(r + 12);
    e.state = Get32(r + 16);
    e.message = Get32(r + 20);
    e.reserved = Get32(r + 24);
    // Possible only now that the fields the stored size depends on are decoded. It ties a long
    // event's byte count to what was really read, so that later use cannot run past the buffer.
    if (size != MidiEvent_StoredSize(e)) return KWERR_READFAILED;
    // For a long event offset 28 already holds its first bytes, which must stay as they were read.
    if (!KwMidiEvent_IsLong(e)) e.duration = Get32(r + 28);
    *out = MidiSeq_NewEntry(heap, &e);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Reads `count` items into a new list of the record; on failure the list is freed.
HRESULT ReadEvents(IStream* s, MidiSeqTrack* t, LONG trackIndex, DWORD count, ULONG* counter) {
    // The record's heap must be set beforehand, as both the entries and their release use it. A
    // list already in the record would be lost.
    t->events = new (std::nothrow) std::vector<MidiEventEntry*>();
    if (!t->events) return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    for (DWORD i = 0; i < count; ++i) {
        MidiEventEntry* e = nullptr;
        hr = ReadEvent(s, t->heap, trackIndex, &e, counter);
        if (FAILED(hr)) break;
        e->index = static_cast<LONG>(i);
        try {
            // The list grows item by item instead of reserving `count`, so a false count costs no
            // memory up front and ends at the first item that cannot be read.
            t->events->push_back(e);
        } catch (...) {
            // This entry did not get into the list, so the cleanup below would miss it.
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

// Only the events go, not the record itself. Clearing the pointer makes a second call do nothing,
// and a caller that has handed the events on sets it to null for the same effect.
void MidiSeq_FreeTrackRecord(MidiSeqTrack* t) {
    if (!t || !t->events) return;
    for (MidiEventEntry* e : *t->events) MIDIHeap_Free(t->heap, e);
    delete t->events;
    t->events = nullptr;
    t->eventCount = 0;
}

// The form is the track count, then for each track the header size, the header and its event
// items. A failed write leaves a partial form in the stream, which the caller has to discard.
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
    // One reference of its own, so the single MidiSeq_Release on either way out frees the
    // sequence.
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
        // The number of tracks read so far becomes the owner index of this track's events.
        hr = ReadEvents(s, &t, MidiSeq_GetTrackCount(fresh), events, counter);
        if (FAILED(hr)) break;
        LONG at = -1;
        hr = MidiSeq_InsertTrack(fresh, &at, &t);
        // Until the insertion succeeds the entries belong to the local record; afterwards the
        // sequence owns them and they must not be freed here.
        if (FAILED(hr)) MidiSeq_FreeTrackRecord(&t);
    }
    if (FAILED(hr)) {
        MidiSeq_Release(fresh);
        // Apart from lack of memory, callers see one code for every kind of bad form.
        return hr == E_OUTOFMEMORY ? hr : KWERR_READFAILED;
    }
    // Swapping the contents keeps the sequence's own vector object in place; only a sequence that
    // never had one takes over the pointer.
    if (!seq->tracks) std::swap(seq->tracks, fresh->tracks);
    else seq->tracks->swap(*fresh->tracks);
    // The heap has to move together with the tracks, because entries are returned to the heap they
    // came from. The old pair leaves with `fresh`.
    std::swap(seq->heap, fresh->heap);
    // Cleared on both sides of the swap, since either pointer could refer to events that have just
    // changed owner.
    fresh->latest = nullptr;
    MidiSeq_Release(fresh);  // frees the old contents
    MidiSeq_Renumber(seq);
    seq->latest = nullptr;
    // The new contents are already in place, so a failure reported from here does not mean that
    // the old ones were kept.
    hr = MidiPlay_ResetCursors(&seq->play, seq->tracks->size());
    MidiSeq_UpdateLength(seq, nullptr);
    return hr;
}

// The form is the index, the header size, the header, a flag and then the events if the flag is 1.
// The header's count is filled in even without events, so a reader must go by the flag.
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

// The record is filled only after everything was read, so a failure leaves it as it was. The index
// must match `expected`, which also becomes the owner of the events.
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
    // Set before reading, because ReadEvents takes its entries from the record's heap.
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
    // Without events in the form the record's own list stays. With them the old pointer is
    // overwritten, so pass a record without a list; the caller then owns the entries and frees
    // them or hands them to the sequence.
    if (flag) {
        record->events = t.events;
        record->eventCount = t.eventCount;
    }
    return S_OK;
}

// ---- MIDI data in undo steps ----------------------------------------------------------------

namespace {

// Five words of four bytes, the first being this size itself.
constexpr uint32_t kUndoHeaderBytes = 20;

// The track host of the project's track at the index; E_UNEXPECTED past the tracks or for a
// track without MIDI data.
MidiTrackHost* UndoHost(tKWPROJECT* p, LONG trackIndex, HRESULT* hr) {
    *hr = S_OK;
    if (!p) {
        *hr = E_POINTER;
        return nullptr;
    }
    tKWTRACK* t = trackIndex >= 0 && trackIndex < Project_GetTrackCount(p) ? Project_GetTrack(p, trackIndex) : nullptr;
    MidiTrackHost* h = t && t->kind == KWTRACK_MIDI ? MidiTrackHost_FromObject(static_cast<tKWMIDIOBJECT*>(t->midiObject)) : nullptr;
    // The callers use the host's sequence without a check of their own, so a host without one is
    // refused here. The host comes back unlocked.
    if (!h || !h->sequence) *hr = E_UNEXPECTED;
    return *hr == S_OK ? h : nullptr;
}

// The pairs 0/0, 2/2, 3/3, 4/4, 2/1, 3/4 and 4/3 carry events; 1/1, 1/2 and the rest do not. The
// answer is stored as a flag, and the reader goes by that flag.
bool RangeCarriesEvents(LONG k, LONG o) {
    return (k == o && k != 1) || (k == 2 && o == 1) || (k == 3 && o == 4) || (k == 4 && o == 3);
}

// A range record puts its first index and its event count in `a` and `b`; a track state record
// uses only `c`, for its reference.
HRESULT WriteHeader(IStream* s, LONG seqTrack, LONG a, LONG b, LONG c, ULONG* counter) {
    BYTE h[kUndoHeaderBytes] = {};
    Put32(h, kUndoHeaderBytes);
    Put32(h + 4, static_cast<uint32_t>(seqTrack));
    Put32(h + 8, static_cast<uint32_t>(a));
    Put32(h + 12, static_cast<uint32_t>(b));
    Put32(h + 16, static_cast<uint32_t>(c));
    return WriteAll(s, h, sizeof h, counter);
}

HRESULT ReadHeader20(IStream* s, uint32_t h[5], ULONG* counter) {
    BYTE b[kUndoHeaderBytes];
    HRESULT hr = ReadAll(s, b, sizeof b, counter);
    if (FAILED(hr)) return hr;
    for (int i = 0; i < 5; ++i) h[i] = Get32(b + 4 * i);
    return h[0] == kUndoHeaderBytes ? S_OK : KWERR_READFAILED;
}

// The host a record is for and the record's header.
HRESULT OpenRecord(IStream* s, tKWPROJECT* p, LONG trackIndex, MidiTrackHost** h, uint32_t head[5], ULONG* bytes) {
    if (!s) return E_POINTER;
    HRESULT hr = S_OK;
    *h = UndoHost(p, trackIndex, &hr);
    // The stream is touched only when the host was found. After a bad header the host is set all
    // the same, so callers must go by the result.
    return *h ? ReadHeader20(s, head, bytes) : hr;
}

// Which events plug-ins hear of: one notice per plug-in event, so the members of a parameter
// group and the bank selects in front of a program change say nothing of their own.
bool WantsNotice(const KWMIDIEVENT& e, DWORD* selector, bool combine) {
    if (KwMidiEvent_IsLong(e) || (KwMidiEvent_Status(e) & 0xF0) != 0xB0) {
        *selector = 0;
        return true;
    }
    const BYTE n = static_cast<BYTE>(e.message >> 8);
    if (n == 0 || n == 32) return !combine;
    if (n == 6 || n == 38) return *selector == 0;
    if (n >= 98 && n <= 101) {
        // Partners differ only in the lowest bit: 98 pairs with 99, 100 with 101. The first of a
        // pair gives the notice and its partner stays silent.
        const BYTE before = static_cast<BYTE>(*selector >> 8);
        const bool partner = *selector && (before ^ 1) == n;
        *selector = e.message;
        return !partner;
    }
    *selector = 0;
    return true;
}

// Only queues, so it can run under the host's lock; Midi_ReevaluateMidiTracks takes the queue and
// posts it later.
void QueueNotice(MidiTrackHost* h, LONG seqTrack, const KWMIDIEVENT& e, DWORD change) {
    MidiPlugInNotice n{};
    n.kind = KWMIDINOTICE_CHANGED;
    n.start = n.end = e.time;
    n.format = 2;
    n.change = change;
    n.level = 2;
    n.oldPos.track = MidiHost_TrackPosition(h, seqTrack);
    h->pendingNotices.push_back(n);
}

void FreeEntries(tKWLIST* heap, std::vector<std::pair<LONG, MidiEventEntry*>>& read) {
    for (auto& r : read) MIDIHeap_Free(heap, r.second);
    read.clear();
}

}  // namespace

// For 4/3 the two ranges trade places. With first 2, last 4 and the other range 7 to 9, the header
// still says 2 and a count of 3, the extra pair holds 2 and 4, and events 7 to 9 follow. For k 3
// the pair holds 7 and 9 and events 2 to 4 follow. The reader counts by the first range, so both
// must be equally long.
HRESULT MidiSeq_WriteTrackRange(IStream* s, tKWPROJECT* p, LONG trackIndex, LONG seqTrack, LONG first, LONG last,
                                LONG otherFirst, LONG otherLast, LONG k, LONG o, ULONG* bytes) {
    if (!s) return E_POINTER;
    HRESULT hr = S_OK;
    MidiTrackHost* h = UndoHost(p, trackIndex, &hr);
    if (!h) return hr;
    const bool data = RangeCarriesEvents(k, o);
    const bool other = (k == 4 && o == 3);
    const LONG from = other ? otherFirst : first;
    const LONG to = other ? otherLast : last;
    hr = WriteHeader(s, seqTrack, first, last - first + 1, 0, bytes);
    if (SUCCEEDED(hr)) hr = Write32(s, data ? 1 : 0, bytes);
    if (SUCCEEDED(hr) && (k == 3 || k == 4)) hr = Write32(s, static_cast<uint32_t>(other ? first : otherFirst), bytes);
    if (SUCCEEDED(hr) && (k == 3 || k == 4)) hr = Write32(s, static_cast<uint32_t>(other ? last : otherLast), bytes);
    if (FAILED(hr) || !data) return hr;
    // Held just while the events are read, so an edit cannot free them in the middle of the copy.
    EnterCriticalSection(&h->lock);
    MidiSeqTrack* t = nullptr;
    MidiSeq_GetTrack(h->sequence->Root(), seqTrack, &t);
    for (LONG i = from; t && i <= to && SUCCEEDED(hr); ++i) {
        MidiEventEntry* e = nullptr;
        if (MidiSeq_GetEvent(h->sequence->Root(), i, t, &e) != S_OK) break;
        // The selection is the plug-ins' view, not part of the step.
        const KWMIDIEVENT& ev = *e->event;
        // The flag is cleared in a copy because the event itself is live data. A long event gets
        // its full block; a short one fits 8 words, or 32 bytes.
        std::vector<DWORD> copy(KwMidiEvent_IsLong(ev) ? KwMidiEvent_BlockSize(KwMidiEvent_ByteCount(ev)) / 4 : 8);
        std::memcpy(copy.data(), &ev, KwMidiEvent_IsLong(ev) ? KWMIDIEVENT_BYTES_OFFSET + KwMidiEvent_ByteCount(ev) : 32);
        reinterpret_cast<KWMIDIEVENT*>(copy.data())->flags &= ~DWORD{0x2};
        // The index goes in front of each event so that the reader can put it back at the same
        // place.
        hr = Write32(s, static_cast<uint32_t>(i), bytes);
        if (SUCCEEDED(hr)) hr = WriteEvent(s, *reinterpret_cast<const KWMIDIEVENT*>(copy.data()), bytes);
    }
    LeaveCriticalSection(&h->lock);
    return hr;
}

HRESULT MidiSeq_ReadTrackRange(IStream* s, tKWPROJECT* p, LONG trackIndex, LONG seqTrack, LONG first, LONG last,
                               LONG k, LONG o, ULONG* bytes) {
    MidiTrackHost* h = nullptr;
    uint32_t head[5] = {};
    HRESULT hr = OpenRecord(s, p, trackIndex, &h, head, bytes);
    if (FAILED(hr)) return hr;
    // A record of another range is none of this call's business.
    if (static_cast<LONG>(head[1]) != seqTrack || static_cast<LONG>(head[2]) != first ||
        static_cast<LONG>(head[3]) != last - first + 1)
        return S_OK;
    uint32_t data = 0, otherFirst = 0, otherLast = 0;
    hr = Read32(s, &data, bytes);
    // Read only to get past them to the events. The caller must pass a `k` that agrees with the
    // writer's, or the rest of the record is read out of step.
    if (SUCCEEDED(hr) && (k == 3 || k == 4)) hr = Read32(s, &otherFirst, bytes);
    if (SUCCEEDED(hr) && (k == 3 || k == 4)) hr = Read32(s, &otherLast, bytes);
    if (FAILED(hr)) return hr;
    MidiSeqData* seq = h->sequence->Root();
    if (!seq->heap) {
        hr = MIDIHeap_Create(&seq->heap, 8192);
        if (FAILED(hr)) return hr;
    }
    // The whole record is read before anything changes: a record cut short changes nothing.
    std::vector<std::pair<LONG, MidiEventEntry*>> read;
    const LONG count = last - first + 1;
    // Reading goes on without the host's lock, since the new entries are not part of a track yet.
    for (LONG i = 0; data && i < count; ++i) {
        uint32_t index = 0;
        MidiEventEntry* e = nullptr;
        hr = Read32(s, &index, bytes);
        if (SUCCEEDED(hr)) hr = ReadEvent(s, seq->heap, seqTrack, &e, bytes);
        if (FAILED(hr)) {
            FreeEntries(seq->heap, read);
            return hr;
        }
        e->event->flags &= ~DWORD{0x2};
        read.emplace_back(static_cast<LONG>(index), e);
    }
    EnterCriticalSection(&h->lock);
    MidiSeqTrack* t = nullptr;
    MidiSeq_GetTrack(seq, seqTrack, &t);
    DWORD selector = 0;
    const bool combine = h->combineBankProgram != 0;
    if (t && k == 0 && o == 0) {
        // A failure ends the loop and leaves the events before it replaced. The index is copied
        // because the call may change it.
        for (auto& r : read) {
            LONG at = r.first;
            if (FAILED(hr = MidiSeq_ReplaceEvent(seq, &at, t, r.second->event))) break;
            if (WantsNotice(*r.second->event, &selector, combine)) QueueNotice(h, seqTrack, *r.second->event, 0x8001FFFF);
        }
    } else if (t && k == 2 && (o == 1 || o == 2)) {
        // The items were stored in rising order, so each index is valid when its turn comes: for
        // 3, 4, 5 the insertion at 3 makes room for the one at 4.
        for (auto& r : read) {
            LONG at = r.first;
            if (FAILED(hr = MidiSeq_InsertEvent(seq, &at, t, r.second->event))) break;
            if (WantsNotice(*r.second->event, &selector, combine)) QueueNotice(h, seqTrack, *r.second->event, 0x80020000);
        }
    } else if (t && k == 1 && (o == 1 || o == 2)) {
        // What the step took out goes without changing the track's length.
        const LONGLONG length = t->length;
        // The index stays at `first`, because each deletion moves the next event down into it.
        // With first 5 and count 3 the old events 5, 6 and 7 go.
        for (LONG i = 0; i < count; ++i) {
            MidiEventEntry* e = nullptr;
            if (MidiSeq_GetEvent(seq, first, t, &e) != S_OK) break;
            // Queued before the deletion, while the event can still be read.
            if (WantsNotice(*e->event, &selector, combine)) QueueNotice(h, seqTrack, *e->event, 0x80040000);
            MidiSeq_DeleteEvent(seq, first, t);
        }
        t->length = length;
    }
    LeaveCriticalSection(&h->lock);
    // The sequence was given the events and not these entries, so they are freed here on success
    // as well as failure.
    FreeEntries(seq->heap, read);
    return hr;
}

HRESULT MidiSeq_WriteTrackState(IStream* s, tKWPROJECT* p, LONG trackIndex, LONG seqTrack, LONG reference, LONG k,
                                LONG o, ULONG* bytes) {
    if (!s) return E_POINTER;
    HRESULT hr = S_OK;
    MidiTrackHost* h = UndoHost(p, trackIndex, &hr);
    if (!h) return hr;
    // A track that comes back (k 2) comes back with its events.
    const bool data = (k == o && k != 1) || (k == 2 && o == 1);
    // For 0/0 only the track's properties matter, so its events are left out; 2/1 and 2/2 include
    // them.
    const bool events = data && !(k == 0 && o == 0);
    hr = WriteHeader(s, seqTrack, 0, 0, reference, bytes);
    if (SUCCEEDED(hr)) hr = Write32(s, data ? 1 : 0, bytes);
    if (SUCCEEDED(hr)) hr = Write32(s, events ? 1 : 0, bytes);
    if (FAILED(hr) || !data) return hr;
    EnterCriticalSection(&h->lock);
    // The nested track form carries its own events flag, and that one decides what
    // MidiSeq_ReadTrack reads.
    hr = MidiSeq_WriteTrack(h->sequence->Root(), s, seqTrack, events, bytes);
    LeaveCriticalSection(&h->lock);
    return hr;
}

HRESULT MidiSeq_ReadTrackState(IStream* s, tKWPROJECT* p, LONG trackIndex, LONG seqTrack, LONG, LONG k, LONG o,
                               ULONG* bytes) {
    MidiTrackHost* h = nullptr;
    uint32_t head[5] = {};
    HRESULT hr = OpenRecord(s, p, trackIndex, &h, head, bytes);
    if (FAILED(hr)) return hr;
    // A record for another track is passed over as a success, with only its header consumed.
    if (static_cast<LONG>(head[1]) != seqTrack) return S_OK;
    uint32_t data = 0, events = 0;
    hr = Read32(s, &data, bytes);
    // Read to keep the stream in step; its value is not used afterwards.
    if (SUCCEEDED(hr)) hr = Read32(s, &events, bytes);
    if (FAILED(hr)) return hr;
    MidiSeqData* seq = h->sequence->Root();
    // Zeroed so that the release at the end finds no list when no events were read.
    MidiSeqTrack rec{};
    if (data) {
        hr = MidiSeq_ReadTrack(seq, s, seqTrack, &rec, bytes);
        if (FAILED(hr)) return hr;
    }
    EnterCriticalSection(&h->lock);
    MidiSeqTrack* t = nullptr;
    MidiSeq_GetTrack(seq, seqTrack, &t);
    MidiPlugInNotice n{};
    n.kind = KWMIDINOTICE_CHANGED;
    n.level = 1;
    // Taken before the track is deleted or inserted, either of which can shift the positions.
    n.oldPos.track = MidiHost_TrackPosition(h, seqTrack);
    if (k == 0 && o == 0 && data && t) {
        // Only properties are copied; the track's events stay in place.
        t->highNote = rec.highNote;
        t->lowNote = rec.lowNote;
        t->length = rec.length;
        t->start = rec.start;
        t->flags = rec.flags;
        std::memcpy(t->name, rec.name, sizeof t->name);
        n.change = rec.flags | 0x10000;
        h->pendingNotices.push_back(n);
    } else if (k == 1 && (o == 1 || o == 2) && t) {
        hr = MidiSeq_DeleteTrack(seq, seqTrack);
        n.change = KWMIDINOTICE_REMOVED;
        h->pendingNotices.push_back(n);
        h->pendingNotices.push_back(n);
    } else if (k == 2 && (o == 1 || o == 2) && data) {
        LONG at = seqTrack;
        hr = MidiSeq_InsertTrack(seq, &at, &rec);
        if (SUCCEEDED(hr)) rec.events = nullptr;  // the sequence holds them now
        n.change = 0x80020000;
        h->pendingNotices.push_back(n);
        n.change = KWMIDINOTICE_ADDED;
        h->pendingNotices.push_back(n);
    }
    LeaveCriticalSection(&h->lock);
    // Frees events the sequence did not take, such as after a failed insertion. After a successful
    // one the pointer is null and nothing happens.
    MidiSeq_FreeTrackRecord(&rec);
    return hr;
}

// The range and state readers only change data and queue notices; this pass brings views, preview
// and silenced flags up to date and sends the notices. It covers every MIDI track, changed or not.
HRESULT Midi_ReevaluateMidiTracks(tKWPROJECT* p) {
    if (!p) return E_POINTER;
    for (LONG i = 0; i < Project_GetTrackCount(p); ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        MidiTrackHost* h = t && t->kind == KWTRACK_MIDI ? MidiTrackHost_FromObject(static_cast<tKWMIDIOBJECT*>(t->midiObject)) : nullptr;
        if (!h) continue;
        std::vector<MidiPlugInNotice> notices;
        {
            // The project's writer first, then the host: the order of every change.
            Project_Lock(p, 1);
            EnterCriticalSection(&h->lock);
            MidiTrackHost_RefreshViews(h, TRUE);
            // The refreshed readers start at the data's start: a playing port must reposition
            // them at its next block, or the track plays on from nowhere near the transport.
            MidiTrackHost_SetResync(h, 1, KWMIDIRS_CHASE, -1);
            t->flags |= KWTRACK_FLAG_REBUILD;
            Project_SetChanged(p, 0x20000 | 0x100);
            Midi_OnTrackSequenceReplaced(h);
            MidiTrackHost_UpdatePreview(h);
            // Under the locks: the port's fill reads the silenced flags as it queues notes.
            MidiTrackHost_UpdateSilencedTracksPending(h);
            // The queue is emptied under the lock but posted below with neither lock held, so
            // nothing that a notice sets off runs inside them.
            notices.swap(h->pendingNotices);
            // Released in the reverse of the order in which they were taken.
            LeaveCriticalSection(&h->lock);
            Project_Unlock(p, 1);
        }
        for (const MidiPlugInNotice& n : notices) MidiTrackHost_PostNotice(h, n);
    }
    return S_OK;
}
