// Sequence data: tracks and events in the sequence's heap, insert and delete with the time
// order and the bank/program order kept, and the length upkeep. Called on the UI thread by
// the track host and the editors; a track of a long file holds tens of thousands of events.
#include "app/midi/midiseq.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

namespace {

bool IsNoteOn(const KWMIDIEVENT& e) {
    return !KwMidiEvent_IsLong(e) && (KwMidiEvent_Status(e) & 0xF0) == 0x90;
}

// 1 bank select MSB, 2 bank select LSB, 3 program change, 0 anything else.
int BankProgramKind(const KWMIDIEVENT& e) {
    if (KwMidiEvent_IsLong(e)) return 0;
    const BYTE st = KwMidiEvent_Status(e) & 0xF0;
    const BYTE d1 = static_cast<BYTE>(e.message >> 8);
    if (st == 0xC0) return 3;
    if (st == 0xB0 && d1 == 0) return 1;
    if (st == 0xB0 && d1 == 32) return 2;
    return 0;
}

// At equal times the members of the bank/program group go in front of the other two kinds.
bool GoesBefore(const KWMIDIEVENT& add, const KWMIDIEVENT& existing) {
    const int a = BankProgramKind(add), b = BankProgramKind(existing);
    return a != 0 && b != 0 && a != b;
}

// A zero-filled block of the heap (a freed block is handed out again as it was left), null when
// memory is short.
void* NewBlock(tKWLIST* heap, size_t bytes) {
    void* block = nullptr;
    if (FAILED(MIDIHeap_Alloc(heap, &block, static_cast<LONG>(bytes))) || !block) return nullptr;
    std::memset(block, 0, bytes);
    return block;
}

void FreeTrackEvents(MidiSeqTrack* t) {
    if (!t || !t->events) return;
    for (MidiEventEntry* e : *t->events) MIDIHeap_Free(t->heap, e);
    delete t->events;
    t->events = nullptr;
    t->eventCount = 0;
}

// Where an insert by time goes in a track in time order: behind every event at an earlier or
// equal time, except that a member of the bank/program group goes in front of the first other
// member at its time. Two binary searches, and a walk over the equal times only for the group.
LONG TimeInsertIndex(const std::vector<MidiEventEntry*>& list, const KWMIDIEVENT& ev) {
    const DWORD time = ev.time;
    const auto behind = std::upper_bound(list.begin(), list.end(), time,
                                         [](DWORD t, const MidiEventEntry* x) { return t < x->event->time; });
    if (BankProgramKind(ev) != 0) {
        const auto first = std::lower_bound(list.begin(), behind, time,
                                             [](const MidiEventEntry* x, DWORD t) { return x->event->time < t; });
        for (auto it = first; it != behind; ++it)
            if (GoesBefore(ev, *(*it)->event)) return static_cast<LONG>(it - list.begin());
    }
    return static_cast<LONG>(behind - list.begin());
}

// Whether the entry at `at` sits in time order between its neighbours.
bool InOrderAt(const std::vector<MidiEventEntry*>& list, LONG at) {
    const DWORD time = list[at]->event->time;
    if (at > 0 && list[at - 1]->event->time > time) return false;
    if (at + 1 < static_cast<LONG>(list.size()) && list[at + 1]->event->time < time) return false;
    return true;
}

void NoteDuration(MidiSeqData* s, const KWMIDIEVENT& e) {
    if (IsNoteOn(e) && e.duration > s->durationBound) s->durationBound = e.duration;
}

// Every event of every track: the first entry with the greatest end becomes the latest; the
// duration bound and the time order are learnt on the way.
void ScanAll(MidiSeqData* s) {
    s->latest = nullptr;
    s->durationBound = 0;
    bool ordered = true;
    LONGLONG best = -1;
    if (s->tracks) {
        for (MidiSeqTrack* t : *s->tracks) {
            if (!t->events) continue;
            DWORD previous = 0;
            for (MidiEventEntry* e : *t->events) {
                const KWMIDIEVENT& ev = *e->event;
                ordered &= ev.time >= previous;
                previous = ev.time;
                NoteDuration(s, ev);
                const LONGLONG end = MidiEvent_EndTime(&ev);
                if (end > best) {
                    best = end;
                    s->latest = e;
                }
            }
        }
    }
    s->tailsKnown = ordered;
}

// The same answer as ScanAll from the tracks' tails: in a track in time order no event ends
// after its time plus the duration bound, so the walk back from the last event stops at the
// first event that can no longer end later than the best found (nor equal it in its own track,
// where the earlier entry wins).
void ScanTails(MidiSeqData* s) {
    s->latest = nullptr;
    LONGLONG best = -1;
    const LONGLONG bound = s->durationBound;
    for (MidiSeqTrack* t : *s->tracks) {
        if (!t->events) continue;
        const std::vector<MidiEventEntry*>& list = *t->events;
        LONGLONG trackBest = -1;
        MidiEventEntry* trackLatest = nullptr;
        for (size_t j = list.size(); j-- > 0;) {
            const KWMIDIEVENT& ev = *list[j]->event;
            const LONGLONG reach = static_cast<LONGLONG>(ev.time) + bound;
            if (reach <= best || reach < trackBest) break;
            const LONGLONG end = MidiEvent_EndTime(&ev);
            if (end >= trackBest) {
                trackBest = end;
                trackLatest = list[j];
            }
        }
        if (trackLatest && trackBest > best) {
            best = trackBest;
            s->latest = trackLatest;
        }
    }
}

// The length from the latest entry, and the window reset to the whole sequence.
void ApplyLength(MidiSeqData* s) {
    LONGLONG length = s->latest ? MidiEvent_EndTime(s->latest->event) : 0;
    MidiSeq_RoundLength(&length);
    s->length = length;
    const LONGLONG start = 0;
    MidiSeq_SetWindow(s, TRUE, &start, &length);
}

// A change of the data from event time `from` on (0: anything).
void Touched(MidiSeqData* s, LONGLONG from) {
    MidiSeqData* root = s->Root();
    root->dataGeneration = MidiSeq_NewGeneration();
    root->changes[root->changeCount++ % MidiSeqData::kChangeLog] = {root->dataGeneration, std::max<LONGLONG>(from, 0)};
}

void RenumberFrom(MidiSeqTrack* t, LONG from) {
    t->eventGeneration = MidiSeq_NewGeneration();
    const LONG n = static_cast<LONG>(t->events->size());
    for (LONG j = from < 0 ? 0 : from; j < n; ++j) {
        (*t->events)[j]->index = j;
        (*t->events)[j]->event->owner = static_cast<DWORD>(t->index);
    }
    t->eventCount = n;
}

}  // namespace

LONGLONG MidiEvent_EndTime(const KWMIDIEVENT* e) {
    if (!e) return 0;
    return IsNoteOn(*e) ? static_cast<LONGLONG>(e->time) + e->duration : static_cast<LONGLONG>(e->time);
}

void MidiSeq_RoundLength(LONGLONG* ticks) {
    if (!ticks) return;
    LONGLONG q = *ticks > 0 ? (*ticks + KWMIDI_TICKS_PER_QUARTER - 1) / KWMIDI_TICKS_PER_QUARTER : 0;
    if (q % 4) q += 4 - q % 4;
    if (q == 0) q = 4;
    *ticks = q * KWMIDI_TICKS_PER_QUARTER;
}

HRESULT MidiSeq_InitEmpty(MidiSeqData* s) {
    if (!s) return E_POINTER;
    s->tracks = new (std::nothrow) std::vector<MidiSeqTrack*>();
    if (!s->tracks) return E_OUTOFMEMORY;
    s->heap = nullptr;
    s->fromFile = 0;
    s->latest = nullptr;
    return S_OK;
}

HRESULT MidiSeq_InitNew(MidiSeqData* s) {
    if (!s || !s->tracks) return E_POINTER;
    s->fromFile = 0;
    if (!s->heap) {
        HRESULT hr = MIDIHeap_Create(&s->heap, 8192);
        if (FAILED(hr)) return hr;
    }
    const struct {
        const char* name;
        LONG channel;
    } kTracks[] = {{"Conductor", -1}, {"Track 1", 0}};
    for (const auto& k : kTracks) {
        MidiSeqTrack t{};
        std::strcpy(t.name, k.name);
        t.channel = k.channel;
        LONG at = -1;
        HRESULT hr = MidiSeq_InsertTrack(s, &at, &t);
        if (FAILED(hr)) return hr;
    }
    s->length = KWMIDI_BAR_TICKS;
    MidiSeq_UpdateLength(s, nullptr);
    return S_OK;
}

HRESULT MidiSeq_Create(MidiSeqData** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* s = new (std::nothrow) MidiSeqData{};
    if (!s) return E_OUTOFMEMORY;
    s->refs = 1;
    HRESULT hr = MidiSeq_InitEmpty(s);
    if (SUCCEEDED(hr)) hr = MidiSeq_InitNew(s);
    if (FAILED(hr)) {
        MidiSeq_Release(s);
        return hr;
    }
    *out = s;
    return S_OK;
}

ULONG MidiSeq_AddRef(MidiSeqData* s) {
    return s ? ++s->refs : 0;
}

void MidiSeq_Clear(MidiSeqData* s) {
    if (!s) return;
    if (s->tracks) {
        for (MidiSeqTrack* t : *s->tracks) FreeTrackEvents(t);
        s->tracks->clear();
    }
    MIDIHeap_Destroy(s->heap);  // the track blocks go with it
    s->heap = nullptr;
    s->trackGeneration = MidiSeq_NewGeneration();
    Touched(s, 0);
    s->latest = nullptr;
    s->durationBound = 0;
    s->tailsKnown = false;
    s->play.cursors.clear();
    MidiPlay_Invalidate(&s->play);
}

ULONG MidiSeq_Release(MidiSeqData* s) {
    if (!s) return 0;
    const ULONG n = --s->refs;
    if (n == 0) {
        if (MidiSeqData* root = s->parent) {
            if (root->views) {
                auto& v = *root->views;
                v.erase(std::remove(v.begin(), v.end(), s), v.end());
            }
            s->parent = nullptr;
            MidiSeq_Release(root);
        }
        MidiSeq_Clear(s);
        delete s->tracks;
        delete s->views;
        if (s->fileStream) s->fileStream->Release();
        delete s;
    }
    return n;
}

LONG MidiSeq_GetTrackCount(const MidiSeqData* s) {
    return s && s->tracks ? static_cast<LONG>(s->tracks->size()) : 0;
}

HRESULT MidiSeq_GetTrack(MidiSeqData* s, LONG index, MidiSeqTrack** out) {
    if (out) *out = nullptr;
    if (!s || !out) return E_POINTER;
    if (index < 0 || index >= MidiSeq_GetTrackCount(s)) return S_FALSE;
    *out = (*s->tracks)[index];
    return S_OK;
}

HRESULT MidiSeq_HasTrack(MidiSeqData* s, const MidiSeqTrack* t) {
    if (!s || !s->tracks || !t) return S_FALSE;
    for (const MidiSeqTrack* x : *s->tracks)
        if (x == t) return S_OK;
    return S_FALSE;
}

namespace {
std::atomic<DWORD> g_lastGeneration{0};
}  // namespace

DWORD MidiSeq_NewGeneration() {
    DWORD g = 0;
    while (!g) g = ++g_lastGeneration;
    return g;
}

LONGLONG MidiSeq_ChangedFrom(const MidiSeqData* seq, DWORD since) {
    const MidiSeqData* s = seq->parent ? seq->parent : seq;
    const size_t kept = std::min(s->changeCount, MidiSeqData::kChangeLog);
    LONGLONG from = -1;
    for (size_t i = 0; i < kept; ++i) {
        const MidiSeqData::Change& c = s->changes[(s->changeCount - 1 - i) % MidiSeqData::kChangeLog];
        if (c.generation == since) return from < 0 ? LONGLONG(0x7FFFFFFFFFFFFFFF) : from;
        from = from < 0 ? c.from : std::min(from, c.from);
    }
    return 0;
}

DWORD MidiSeq_LastGeneration() {
    return g_lastGeneration.load(std::memory_order_acquire);
}

void MidiSeq_Renumber(MidiSeqData* s) {
    if (!s || !s->tracks) return;
    s->trackGeneration = MidiSeq_NewGeneration();
    Touched(s, 0);
    for (size_t i = 0; i < s->tracks->size(); ++i) {
        MidiSeqTrack* t = (*s->tracks)[i];
        t->index = static_cast<LONG>(i);
        if (t->events) RenumberFrom(t, 0);
    }
}

HRESULT MidiSeq_InsertTrack(MidiSeqData* s, LONG* index, MidiSeqTrack* record) {
    if (!s || !s->tracks || !record) return E_POINTER;
    if (!s->heap) {
        HRESULT hr = MIDIHeap_Create(&s->heap, 8192);
        if (FAILED(hr)) return hr;
    }
    auto* t = static_cast<MidiSeqTrack*>(NewBlock(s->heap, sizeof(MidiSeqTrack)));
    if (!t) return E_OUTOFMEMORY;
    std::memcpy(t, record, sizeof *t);
    t->heap = s->heap;
    // Events that come with the record are unknown to the length upkeep until a full scan.
    if (t->events && !t->events->empty()) s->tailsKnown = false;
    bool madeList = false;
    if (!t->events) {
        t->events = new (std::nothrow) std::vector<MidiEventEntry*>();
        if (!t->events) {
            MIDIHeap_Free(s->heap, t);
            return E_OUTOFMEMORY;
        }
        madeList = true;
    }
    const LONG n = MidiSeq_GetTrackCount(s);
    const LONG at = (!index || *index < 0 || *index > n) ? n : *index;
    try {
        s->tracks->insert(s->tracks->begin() + at, t);
    } catch (...) {
        if (madeList) delete t->events;
        MIDIHeap_Free(s->heap, t);
        return E_OUTOFMEMORY;
    }
    // The new track's cursor plays the whole sequence; the others keep where they are.
    try {
        s->play.cursors.insert(s->play.cursors.begin() + std::min<size_t>(at, s->play.cursors.size()),
                               MidiSeqCursor{TRUE, 0, s->length, 0, 0, 0});
    } catch (...) {
        s->tracks->erase(s->tracks->begin() + at);
        if (madeList) delete t->events;
        MIDIHeap_Free(s->heap, t);
        return E_OUTOFMEMORY;
    }
    MidiPlay_Invalidate(&s->play);
    Touched(s, 0);
    if (at == n) {
        // Appended: no other track moves, so only the new one is numbered (a file of many
        // tracks is copied in linear time).
        s->play.cursors[0].count = static_cast<LONG>(s->play.cursors.size());
        s->trackGeneration = MidiSeq_NewGeneration();
        t->index = at;
        RenumberFrom(t, 0);
    } else {
        for (MidiSeqCursor& c : s->play.cursors) c.count = 0;
        s->play.cursors[0].count = static_cast<LONG>(s->play.cursors.size());
        MidiSeq_Renumber(s);
    }
    std::memcpy(record, t, sizeof *t);
    if (index) *index = at;
    return S_OK;
}

HRESULT MidiSeq_DeleteTrack(MidiSeqData* s, LONG index) {
    if (!s || !s->tracks) return E_POINTER;
    if (index < 0 || index >= MidiSeq_GetTrackCount(s)) return S_FALSE;
    MidiSeqTrack* t = (*s->tracks)[index];
    if (s->latest && t->events) {
        for (MidiEventEntry* e : *t->events)
            if (e == s->latest) s->latest = nullptr;
    }
    FreeTrackEvents(t);
    s->tracks->erase(s->tracks->begin() + index);
    // The cursors stay aligned with the tracks they walk.
    if (index < static_cast<LONG>(s->play.cursors.size())) s->play.cursors.erase(s->play.cursors.begin() + index);
    if (!s->play.cursors.empty()) s->play.cursors[0].count = static_cast<LONG>(s->play.cursors.size());
    MidiPlay_Invalidate(&s->play);
    MIDIHeap_Free(t->heap, t);
    MidiSeq_Renumber(s);
    return S_OK;
}

HRESULT MidiSeq_GetEvent(MidiSeqData* s, LONG index, MidiSeqTrack* t, MidiEventEntry** out) {
    if (out) *out = nullptr;
    if (!s || !t || !out || !t->events) return E_POINTER;
    if (index < 0 || index >= static_cast<LONG>(t->events->size())) return S_FALSE;
    *out = (*t->events)[index];
    return S_OK;
}

MidiEventEntry* MidiSeq_NewEntry(tKWLIST* heap, const KWMIDIEVENT* ev) {
    if (!heap || !ev) return nullptr;
    const bool isLong = KwMidiEvent_IsLong(*ev);
    const DWORD count = isLong ? KwMidiEvent_ByteCount(*ev) : 0;
    const SIZE_T eventSize = isLong ? KwMidiEvent_BlockSize(count) : sizeof(KWMIDIEVENT);
    auto* e = static_cast<MidiEventEntry*>(NewBlock(heap, offsetof(MidiEventEntry, stored) + eventSize));
    if (!e) return nullptr;
    // The block is zero-filled, so a long event's tail past its bytes stays 0.
    std::memcpy(&e->stored, ev, isLong ? KWMIDIEVENT_BYTES_OFFSET + count : sizeof(KWMIDIEVENT));
    e->event = &e->stored;
    return e;
}

HRESULT MidiSeq_InsertEvent(MidiSeqData* s, LONG* index, MidiSeqTrack* t, const KWMIDIEVENT* ev) {
    if (!s || !t || !ev || !t->events) return E_POINTER;
    MidiEventEntry* e = MidiSeq_NewEntry(t->heap ? t->heap : s->heap, ev);
    if (!e) return E_OUTOFMEMORY;
    const LONG n = static_cast<LONG>(t->events->size());
    LONG at = index ? *index : -1;
    if (at > n) at = n;
    const bool byTime = at < 0;
    if (byTime) at = TimeInsertIndex(*t->events, *ev);
    try {
        t->events->insert(t->events->begin() + at, e);
    } catch (...) {
        MIDIHeap_Free(t->heap ? t->heap : s->heap, e);
        return E_OUTOFMEMORY;
    }
    // At a caller's index the caller keeps the time order; when it did not, the length upkeep
    // goes back to full scans.
    const bool inOrder = byTime || InOrderAt(*t->events, at);
    if (!inOrder) s->tailsKnown = false;
    RenumberFrom(t, at);
    Touched(s, inOrder ? LONGLONG(ev->time) : 0);
    if (index) *index = at;
    MidiSeq_UpdateLength(s, e);
    return S_OK;
}

HRESULT MidiSeq_DeleteEvent(MidiSeqData* s, LONG index, MidiSeqTrack* t) {
    if (!s || !t || !t->events) return E_POINTER;
    if (index < 0 || index >= static_cast<LONG>(t->events->size())) return S_FALSE;
    MidiEventEntry* e = (*t->events)[index];
    const LONGLONG time = e->event->time;
    if (t->length < time) t->length = time;
    if (s->latest == e) s->latest = nullptr;
    t->events->erase(t->events->begin() + index);
    MIDIHeap_Free(t->heap ? t->heap : s->heap, e);
    RenumberFrom(t, index);
    Touched(s, time);
    // Only the loss of the latest-ending entry makes the length move.
    if (!s->latest) {
        if (s->tailsKnown)
            ScanTails(s);
        else
            ScanAll(s);
    }
    ApplyLength(s);
    return S_OK;
}

void MidiSeq_UpdateLength(MidiSeqData* s, MidiEventEntry* changed) {
    if (!s) return;
    if (changed) NoteDuration(s, *changed->event);
    const bool quick = changed && s->latest && changed != s->latest;
    if (quick) {
        if (MidiEvent_EndTime(changed->event) > MidiEvent_EndTime(s->latest->event)) s->latest = changed;
    } else if (changed && s->tailsKnown && s->tracks) {
        ScanTails(s);
    } else {
        ScanAll(s);
    }
    ApplyLength(s);
}

WORD MidiSeq_GetUsedChannels(MidiSeqData* s) {
    WORD mask = 0;
    if (!s || !s->tracks) return 0;
    for (MidiSeqTrack* t : *s->tracks) {
        if (!t->events) continue;
        for (MidiEventEntry* e : *t->events)
            if (!KwMidiEvent_IsLong(*e->event)) mask |= static_cast<WORD>(1u << (e->event->message & 0xF));
    }
    return mask;
}

HRESULT MidiSeq_InitFromFileTracks(MidiSeqData* s, const MidiSeqTrack* const* tracks, LONG count) {
    if (!s || !s->tracks || (count > 0 && !tracks)) return E_POINTER;
    s->fromFile = 1;
    if (!s->heap) {
        HRESULT hr = MIDIHeap_Create(&s->heap, 8192);
        if (FAILED(hr)) return hr;
    }
    HRESULT hr = S_OK;
    for (LONG i = 0; i < count && SUCCEEDED(hr); ++i) {
        const MidiSeqTrack* src = tracks[i];
        if (!src) continue;
        MidiSeqTrack rec = *src;
        rec.heap = s->heap;
        rec.fromFile = 1;
        rec.events = nullptr;
        LONG at = -1;
        hr = MidiSeq_InsertTrack(s, &at, &rec);
        if (FAILED(hr) || !src->events) break;
        MidiSeqTrack* t = (*s->tracks)[at];
        for (const MidiEventEntry* e : *src->events) {
            MidiEventEntry* copy = e ? MidiSeq_NewEntry(s->heap, e->event) : nullptr;
            if (!copy) {
                hr = E_OUTOFMEMORY;
                break;
            }
            try {
                t->events->push_back(copy);
            } catch (...) {
                MIDIHeap_Free(s->heap, copy);
                hr = E_OUTOFMEMORY;
                break;
            }
        }
    }
    if (FAILED(hr)) {
        // Half a file is not the file: nothing of the copy stays.
        MidiSeq_Clear(s);
        s->play.cursors.clear();
        MidiPlay_Invalidate(&s->play);
        s->length = KWMIDI_BAR_TICKS;
        return hr;
    }
    MidiSeq_Renumber(s);
    s->latest = nullptr;
    MidiSeq_UpdateLength(s, nullptr);
    s->play.loop = FALSE;  // a file plays once unless its host asks for a loop
    for (MidiSeqCursor& c : s->play.cursors) c.loop = FALSE;
    MidiPlay_Invalidate(&s->play);
    return hr;
}

HRESULT MidiSeq_ReplaceEvent(MidiSeqData* s, LONG* index, MidiSeqTrack* t, const KWMIDIEVENT* ev) {
    if (!s || !index || !t || !ev || !t->events) return E_POINTER;
    std::vector<MidiEventEntry*>& list = *t->events;
    const LONG n = static_cast<LONG>(list.size());
    const LONG from = *index;
    if (from < 0 || from >= n) return S_FALSE;
    tKWLIST* heap = t->heap ? t->heap : s->heap;
    MidiEventEntry* e = list[from];
    const DWORD oldTime = e->event->time;
    const LONGLONG oldEnd = MidiEvent_EndTime(e->event);
    bool lengthChanged = false;
    // Contents: equal-sized long data in place, other long data in a new block, a short event's
    // head over the old one; the stored time stays until the time step below.
    if (KwMidiEvent_IsLong(*ev)) {
        if (KwMidiEvent_IsLong(*e->event) && KwMidiEvent_ByteCount(*e->event) == KwMidiEvent_ByteCount(*ev)) {
            std::memcpy(KwMidiEvent_Bytes(e->event), KwMidiEvent_Bytes(ev), KwMidiEvent_ByteCount(*ev));
        } else {
            MidiEventEntry* fresh = MidiSeq_NewEntry(heap, ev);  // the bytes follow the head
            if (!fresh) return E_OUTOFMEMORY;
            fresh->stored.time = oldTime;
            fresh->index = e->index;
            list[from] = fresh;
            if (s->latest == e) s->latest = nullptr;
            MIDIHeap_Free(heap, e);
            e = fresh;
            lengthChanged = true;
        }
    } else {
        const bool note = (KwMidiEvent_Status(*ev) & 0xF0) == 0x90;
        if (KwMidiEvent_IsLong(*e->event)) {
            // A long event's block is at least as large as a short head.
            lengthChanged = true;
        } else if (note && e->event->duration != ev->duration) {
            lengthChanged = true;
        }
        KWMIDIEVENT head = *ev;
        head.time = oldTime;
        e->stored = head;
    }
    // A note that became another kind (or the other way round) moves its end too.
    if (MidiEvent_EndTime(e->event) != oldEnd) lengthChanged = true;
    // Time: a later time goes before the first following event at or after it, an earlier one
    // after the nearest preceding event at or before it.
    LONG to = from;
    if (ev->time != oldTime) {
        list.erase(list.begin() + from);
        if (ev->time > oldTime) {
            to = static_cast<LONG>(list.size());
            for (LONG j = from; j < static_cast<LONG>(list.size()); ++j) {
                if (list[j]->event->time >= ev->time) {
                    to = j;
                    break;
                }
            }
        } else {
            to = 0;
            for (LONG j = from - 1; j >= 0; --j) {
                if (list[j]->event->time <= ev->time) {
                    to = j + 1;
                    break;
                }
            }
        }
        e->stored.time = ev->time;
        list.insert(list.begin() + to, e);  // the slot freed above takes it again: no growth
        lengthChanged = true;
    }
    t->eventCount = static_cast<LONG>(list.size());
    if (to != from) RenumberFrom(t, to < from ? to : from);
    // Contents changed in place too (a long event's new block, a controller's number).
    Touched(s, std::min<LONGLONG>(oldTime, ev->time));
    *index = to;
    if (lengthChanged) MidiSeq_UpdateLength(s, e);
    return S_OK;
}

HRESULT MidiSeq_FindTimeIndex(MidiSeqData* s, LONG* index, MidiSeqTrack* t, const KWMIDIEVENT* ev) {
    if (!s || !index || !t || !ev || !t->events) return E_POINTER;
    const std::vector<MidiEventEntry*>& list = *t->events;
    const LONG n = static_cast<LONG>(list.size());
    LONG i = *index;
    if (i < 0 || i >= n) return S_FALSE;
    const DWORD here = list[i]->event->time;
    if (here == ev->time) return S_FALSE;
    if (here < ev->time) {
        while (i + 1 < n && list[i + 1]->event->time < ev->time) ++i;
    } else {
        while (i > 0 && list[i - 1]->event->time > ev->time) --i;
    }
    *index = i;
    return S_OK;
}
