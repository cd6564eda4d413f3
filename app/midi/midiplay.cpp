// The looped walk over a source's tracks: window rules, positioning, the merged peek, seek and
// next. Called on the engine's threads for playback and on the UI thread by the writer and
// the editors; allocates only when cursors are reset (never while playing).
#include "app/midi/midiplay.h"

#include <algorithm>
#include <new>

#include "app/midi/midiseq.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/tempomap.h"

namespace {

bool InWindow(const MidiPlayState& st, DWORD time) {
    const LONGLONG t = static_cast<LONGLONG>(time);
    // A looping window is half open: its end is the next pass's start.
    return st.loop ? t < st.windowEnd : t <= st.windowEnd;
}

LONGLONG WindowLength(const MidiPlayState& st) {
    return st.windowEnd - st.windowStart;
}

// Back to the track's first event of the window for the next pass; false when the window
// holds none (the track is exhausted).
bool Wrap(const MidiSeqTrack& t, const MidiPlayState& st, MidiSeqCursor* c) {
    const std::vector<MidiEventEntry*>& list = *t.events;
    auto it = std::lower_bound(list.begin(), list.end(), st.windowStart, [](const MidiEventEntry* e, LONGLONG ws) {
        return static_cast<LONGLONG>(e->event->time) < ws;
    });
    c->offset += WindowLength(st);
    if (it == list.end() || !InWindow(st, (*it)->event->time)) {
        c->index = static_cast<LONG>(list.size());
        return false;
    }
    c->index = static_cast<LONG>(it - list.begin());
    return true;
}

bool Playable(const MidiSeqTrack* t, const MidiSeqCursor& c) {
    return t && t->events && c.index >= 0 && c.index < static_cast<LONG>(t->events->size());
}

// The track's candidate from its cursor: the first event in the window that passes the kind
// mask. One wrap may continue the scan; a second ends the track's turn.
MidiEventEntry* Candidate(const MidiSeqTrack& t, MidiPlayState* st, MidiSeqCursor* c, DWORD kinds) {
    const std::vector<MidiEventEntry*>& list = *t.events;
    int wraps = 0;
    while (c->index < static_cast<LONG>(list.size())) {
        MidiEventEntry* e = list[c->index];
        if (!InWindow(*st, e->event->time)) {
            if (!st->loop) {
                c->index = static_cast<LONG>(list.size());
                return nullptr;
            }
            if (wraps++ || !Wrap(t, *st, c)) return nullptr;
            continue;
        }
        if (MidiPlay_PassesKind(*e->event, kinds)) return e;
        if (++c->index == static_cast<LONG>(list.size())) {
            if (st->loop) Wrap(t, *st, c);
            return nullptr;
        }
    }
    return nullptr;
}

}  // namespace

bool MidiPlay_PassesKind(const KWMIDIEVENT& e, DWORD kinds) {
    if (KwMidiEvent_IsLong(e)) {
        if (!KwMidiEvent_ByteCount(e)) return true;
        const BYTE first = KwMidiEvent_Bytes(&e)[0];
        if (first == 0xF0 || first == 0xF7) return (kinds & KWMIDIKIND_SYSEX) != 0;
        if (first == 0xFF) return (kinds & KWMIDIKIND_META) != 0;
        return true;
    }
    const BYTE status = KwMidiEvent_Status(e);
    if (status >= 0x80 && status <= 0xEF) return (kinds & KWMIDIKIND_CHANNEL) != 0;
    return true;
}

bool MidiFilter_Blocks(const MidiFilterBlock& f, const KWMIDIEVENT& e) {
    if (f.trackMaskOn) {
        // Source tracks 1-63 are bits of word 0, 65-127 of word 1 and so on; multiples of 64
        // and numbers past the four words select no bit.
        const ULONGLONG s = e.owner2;
        const ULONGLONG word = s > 64 ? (s - 65) / 64 + 1 : 0;
        const ULONGLONG bit = s - 64 * word;
        if (word < 4 && bit < 64 && (f.trackMask[word] >> bit) & 1) return true;
    }
    if (KwMidiEvent_IsLong(e)) return KwMidiEvent_ByteCount(e) && KwMidiEvent_Bytes(&e)[0] == 0xF0 && (f.kinds & 0x80);
    const BYTE status = KwMidiEvent_Status(e);
    const BYTE d1 = static_cast<BYTE>(e.message >> 8);
    if (status >= 0x80 && status <= 0xEF && (f.channels >> (status & 0xF)) & 1) return true;
    int bit = -1;
    switch (status & 0xF0) {
        case 0x90: bit = 0; break;
        case 0xA0: bit = 1; break;
        case 0xB0: bit = d1 <= 120 ? 2 : 6; break;
        case 0xC0: bit = 3; break;
        case 0xD0: bit = 4; break;
        case 0xE0: bit = 5; break;
        case 0xF0:
            if (status >= 0xF2 && status <= 0xF7) bit = 8;
            if (status >= 0xF8) bit = 9;
            break;
        default: break;
    }
    return bit >= 0 && (f.kinds >> bit) & 1;
}

bool MidiPlay_PassesFilter(const MidiPlayState& st, IKwMidiSequence* self, const KWMIDIEVENT& e) {
    if (MidiFilter_Blocks(st.filters, e)) return false;
    if (st.callback && !st.callback(self, &e, st.user)) return false;
    return true;
}

void MidiPlay_SetWindow(MidiPlayState* st, LONGLONG length, BOOL loop, const LONGLONG* start, const LONGLONG* len) {
    st->loop = loop ? TRUE : FALSE;
    if (length < KWMIDI_BAR_TICKS) length = KWMIDI_BAR_TICKS;
    LONGLONG ws = st->windowStart, we = st->windowEnd;
    if (start && *start >= 0) {
        we = *start + (we - ws);
        ws = *start;
    }
    ws = std::clamp<LONGLONG>(ws, 0, length - KWMIDI_MIN_WINDOW);
    if (len && *len > 1) we = ws + *len;
    we = std::clamp<LONGLONG>(we, ws + KWMIDI_MIN_WINDOW, length);
    st->windowStart = ws;
    st->windowEnd = we;
    MidiPlay_Invalidate(st);
    for (MidiSeqCursor& c : st->cursors) {
        c.loop = st->loop;
        c.start = ws;
        c.end = we;
    }
}

HRESULT MidiPlay_ResetCursors(MidiPlayState* st, size_t tracks) {
    MidiPlay_Invalidate(st);
    try {
        st->cursors.assign(tracks, MidiSeqCursor{st->loop, st->windowStart, st->windowEnd, 0, 0, 0});
        // Room for every track's place in the merged order: playing never grows it.
        st->merge.heap.reserve(tracks);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    if (!st->cursors.empty()) st->cursors[0].count = static_cast<LONG>(tracks);
    return S_OK;
}

void MidiPlay_Position(const std::vector<MidiSeqTrack*>& tracks, MidiPlayState* st, LONGLONG position, DWORD) {
    MidiPlay_Invalidate(st);
    const size_t n = std::min(tracks.size(), st->cursors.size());
    const LONGLONG len = WindowLength(*st);
    for (size_t i = 0; i < n; ++i) {
        const MidiSeqTrack* t = tracks[i];
        MidiSeqCursor& c = st->cursors[i];
        if (!t || !t->events || t->events->empty() || t->start > position) continue;
        c.index = 0;
        c.offset = -st->windowStart;
        // Far along a looping window the pass that holds the position is reached at once.
        if (st->loop && len > 0 && position >= len) {
            c.offset = -st->windowStart + (position / len - 1) * len;
            if (!Wrap(*t, *st, &c)) continue;
        }
        const std::vector<MidiEventEntry*>& list = *t->events;
        const LONG size = static_cast<LONG>(list.size());
        int wraps = 0;
        // Searched, not walked: the first event at or after the position, unless the window's
        // end (or the track's) comes first, where the walk wraps to the next pass.
        while (c.index < size) {
            if (static_cast<LONGLONG>(list[c.index]->event->time) + c.offset >= position) break;
            const auto from = list.begin() + c.index + 1;
            const auto out = std::partition_point(from, list.end(), [&](const MidiEventEntry* e) {
                return InWindow(*st, e->event->time);
            });
            const LONGLONG want = position - c.offset;
            const auto at = std::partition_point(from, out, [&](const MidiEventEntry* e) {
                return static_cast<LONGLONG>(e->event->time) < want;
            });
            c.index = static_cast<LONG>(at - list.begin());
            if (at != out) break;
            if (!st->loop || wraps++ > 2) {
                c.index = size;
                break;
            }
            if (!Wrap(*t, *st, &c)) break;
        }
    }
}

namespace {

using MergeItem = std::pair<LONGLONG, size_t>;
// Smallest time first; among equal times the lowest track, as a walk over the tracks in order
// would take them.
constexpr auto kLater = [](const MergeItem& a, const MergeItem& b) { return a > b; };

// The track's next event into the merge heap (none when the track has none left). A track that
// wrapped to its next pass while looking is asked once more from there.
void Refill(const std::vector<MidiSeqTrack*>& tracks, MidiPlayState* st, size_t i, DWORD kinds) {
    MidiSeqCursor& c = st->cursors[i];
    if (!Playable(tracks[i], c)) return;
    MidiEventEntry* e = Candidate(*tracks[i], st, &c, kinds);
    if (!e && Playable(tracks[i], c)) e = Candidate(*tracks[i], st, &c, kinds);
    if (!e) return;
    std::vector<MergeItem>& h = st->merge.heap;
    h.emplace_back(static_cast<LONGLONG>(e->event->time) + c.offset, i);
    std::push_heap(h.begin(), h.end(), kLater);
}

void BuildMerge(const std::vector<MidiSeqTrack*>& tracks, MidiPlayState* st, DWORD kinds, size_t n) {
    MidiPlayMerge& m = st->merge;
    m.heap.clear();
    for (size_t i = 0; i < n; ++i) Refill(tracks, st, i, kinds);
    m.kinds = kinds;
    m.tracks = n;
    m.generation = MidiSeq_LastGeneration();
    m.valid = true;
}

}  // namespace

MidiEventEntry* MidiPlay_Peek(const std::vector<MidiSeqTrack*>& tracks, MidiPlayState* st, DWORD kinds,
                              LONGLONG* offset, bool advance) {
    const size_t n = std::min(tracks.size(), st->cursors.size());
    MidiPlayMerge& m = st->merge;
    if (!m.valid || m.kinds != kinds || m.tracks != n || m.generation != MidiSeq_LastGeneration())
        BuildMerge(tracks, st, kinds, n);
    if (m.heap.empty()) return nullptr;
    const size_t bestTrack = m.heap.front().second;
    MidiSeqCursor& c = st->cursors[bestTrack];
    const MidiSeqTrack& t = *tracks[bestTrack];
    MidiEventEntry* best = (*t.events)[c.index];
    if (offset) *offset = c.offset;
    if (advance) {
        const LONG next = c.index + 1;
        if (next < static_cast<LONG>(t.events->size()) && InWindow(*st, (*t.events)[next]->event->time))
            c.index = next;
        else if (st->loop)
            Wrap(t, *st, &c);
        else
            c.index = static_cast<LONG>(t.events->size());
        std::pop_heap(m.heap.begin(), m.heap.end(), kLater);
        m.heap.pop_back();
        Refill(tracks, st, bestTrack, kinds);
    }
    return best;
}

void MidiPlay_Seek(const std::vector<MidiSeqTrack*>& tracks, MidiPlayState* st, IKwMidiSequence* self,
                   LONGLONG position, DWORD kinds) {
    st->lastEventTime = position;
    const LONGLONG len = WindowLength(*st);
    st->loopPhase = len > 0 ? position % len : 0;
    MidiPlay_Position(tracks, st, position, kinds);
    st->pending = FALSE;
    bool first = true;
    LONGLONG base = 0;
    for (;;) {
        LONGLONG off = 0;
        MidiEventEntry* e = MidiPlay_Peek(tracks, st, kinds, &off, false);
        if (!e) return;
        if (MidiPlay_PassesFilter(*st, self, *e->event)) {
            st->pending = TRUE;
            return;
        }
        if (first) base = off;
        first = false;
        // A whole pass filtered away: nothing will ever pass.
        if (st->loop && off - base >= len) return;
        MidiPlay_Peek(tracks, st, kinds, &off, true);
        if (!st->loop && off - base > len) return;
    }
}

HRESULT MidiPlay_Next(const std::vector<MidiSeqTrack*>& tracks, MidiPlayState* st, IKwMidiSequence* self,
                      const KWMIDIEVENT** out, LONGLONG* offset, BOOL advance, DWORD kinds) {
    if (out) *out = nullptr;
    if (advance && !st->pending) return S_FALSE;
    const LONGLONG len = WindowLength(*st);
    bool first = true;
    LONGLONG base = 0;
    for (;;) {
        LONGLONG off = 0;
        MidiEventEntry* e = MidiPlay_Peek(tracks, st, kinds, &off, advance != FALSE);
        if (!e) return S_FALSE;
        if (MidiPlay_PassesFilter(*st, self, *e->event)) {
            st->lastEventTime = e->event->time;
            if (out) *out = e->event;
            if (offset) *offset = off;
            return S_OK;
        }
        st->lastEventTime = e->event->time;
        if (!advance) MidiPlay_Peek(tracks, st, kinds, &off, true);
        if (first) base = off;
        first = false;
        if (st->loop && off - base >= len) return S_FALSE;
    }
}

size_t MidiChase_SlotOf(const KWMIDIEVENT& e) {
    if (KwMidiEvent_IsLong(e))
        return KwMidiEvent_ByteCount(e) && KwMidiEvent_Bytes(&e)[0] == 0xF0 ? KWMIDICHASE_KEEP : KWMIDICHASE_SKIP;
    const BYTE status = KwMidiEvent_Status(e);
    const size_t ch = status & 0x0F;
    const BYTE d1 = static_cast<BYTE>(e.message >> 8) & 0x7F;
    switch (status & 0xF0) {
        case 0xB0:
            if (d1 >= 96 && d1 <= 101) return KWMIDICHASE_KEEP;  // parameter numbers keep their sequence
            return d1 <= 120 ? ch * 128 + d1 : KWMIDICHASE_SKIP;
        case 0xC0: return 2048 + ch;
        case 0xA0: return 2064 + ch * 128 + d1;
        case 0xD0: return 4112 + ch;
        case 0xE0: return 4128 + ch;
        default: return KWMIDICHASE_SKIP;
    }
}

HRESULT MidiChase_Build(const std::vector<MidiSeqTrack*>& tracks, LONGLONG position, LONGLONG modulus,
                        std::vector<const KWMIDIEVENT*>* out) {
    out->clear();
    const LONGLONG phase = modulus > 0 ? position % modulus : position;
    if (phase <= 0) return S_OK;
    try {
        MidiChaseCollector c;
        for (const MidiSeqTrack* t : tracks) {
            if (!t || !t->events) continue;
            for (const MidiEventEntry* entry : *t->events) {
                if (static_cast<LONGLONG>(entry->event->time) > phase) break;
                c.Add(entry->event);
            }
        }
        c.Finish(out);
    } catch (...) {
        out->clear();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

namespace {
bool Earlier(const MidiChaseFound& a, const MidiChaseFound& b) {
    return a.e->time != b.e->time ? a.e->time < b.e->time : a.order < b.order;
}
}  // namespace

void MidiChaseMarks::Reserve(size_t events) {
    every = std::max<size_t>(4096, events / 128);
    const size_t points = events / every + 2;
    if (marks.capacity() < points) marks.reserve(points);
    const size_t slotRoom = points * std::min(KWMIDICHASE_SLOTS, events + 1);
    if (slots.capacity() < slotRoom) slots.reserve(slotRoom);
    // Events chased in full are few in most data; past this room the points stop.
    const size_t keptRoom = std::max<size_t>(4096, events / 8);
    if (kept.capacity() < keptRoom) kept.reserve(keptRoom);
}

void MidiChaseMarks::KeepUpTo(LONGLONG time) {
    size_t k = 0;
    while (k < marks.size() && marks[k].time <= time) ++k;
    if (k == 0) {
        Clear();
        return;
    }
    // Shrinking only: nothing is allocated.
    marks.resize(k);
    slots.resize(marks.back().first + marks.back().count);
    kept.resize(marks.back().kept);
}

MidiChaseCollector::MidiChaseCollector() : slots_(KWMIDICHASE_SLOTS, MidiChaseFound{nullptr, 0}) {
    found_.reserve(KWMIDICHASE_SLOTS);
}

void MidiChaseCollector::Reset() {
    std::fill(slots_.begin(), slots_.end(), MidiChaseFound{nullptr, 0});
    kept_.clear();
    prefix_ = nullptr;
    prefixEnd_ = 0;
    order_ = 0;
    filled_ = 0;
}

void MidiChaseCollector::Reserve(size_t events) {
    if (kept_.capacity() < events + KWMIDICHASE_SLOTS) kept_.reserve(events + KWMIDICHASE_SLOTS);
}

void MidiChaseCollector::Add(const KWMIDIEVENT* e) {
    ++order_;
    const size_t slot = MidiChase_SlotOf(*e);
    if (slot == KWMIDICHASE_KEEP) {
        kept_.push_back({e, order_});
    } else if (slot < KWMIDICHASE_SLOTS) {
        if (!slots_[slot].e) ++filled_;
        slots_[slot] = {e, order_};
    }
}

void MidiChaseCollector::Restore(const MidiChaseMarks& m, size_t mark) {
    Reset();
    const MidiChaseMarks::Mark& at = m.marks[mark];
    for (size_t i = at.first; i < at.first + at.count; ++i) slots_[m.slots[i].slot] = {m.slots[i].e, m.slots[i].order};
    filled_ = at.count;
    order_ = at.order;
    prefix_ = &m.kept;
    prefixEnd_ = at.kept;
}

bool MidiChaseCollector::Record(MidiChaseMarks* m, LONGLONG time) {
    // Points follow one another: the kept events so far join the points' own list first.
    if (prefixEnd_ != m->kept.size() || (prefix_ && prefix_ != &m->kept)) return false;
    if (m->marks.size() == m->marks.capacity() || m->slots.capacity() - m->slots.size() < filled_ ||
        m->kept.capacity() - m->kept.size() < kept_.size())
        return false;
    m->kept.insert(m->kept.end(), kept_.begin(), kept_.end());
    kept_.clear();
    prefix_ = &m->kept;
    prefixEnd_ = m->kept.size();
    const size_t first = m->slots.size();
    for (size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].e) m->slots.push_back({slots_[i].e, slots_[i].order, i});
    m->marks.push_back({time, order_, prefixEnd_, first, m->slots.size() - first});
    return true;
}

void MidiChaseCollector::Finish(std::vector<const KWMIDIEVENT*>* out) {
    found_.clear();
    for (const MidiChaseFound& f : slots_)
        if (f.e) found_.push_back(f);
    // Time, then playing order: a total order, so the sort needs no room of its own.
    std::sort(found_.begin(), found_.end(), Earlier);
    // The kept events come in playing order, which is time order for a walk of the merged
    // tracks; a walk of one track after another is sorted here.
    if (!prefix_ && !std::is_sorted(kept_.begin(), kept_.end(), Earlier)) std::sort(kept_.begin(), kept_.end(), Earlier);
    out->clear();
    out->reserve(prefixEnd_ + kept_.size() + found_.size());
    // The kept events (the points' prefix, then this walk's) merged with the filled slots.
    const size_t keptCount = prefixEnd_ + kept_.size();
    auto keptAt = [&](size_t i) -> const MidiChaseFound& { return i < prefixEnd_ ? (*prefix_)[i] : kept_[i - prefixEnd_]; };
    size_t k = 0, f = 0;
    while (k < keptCount || f < found_.size()) {
        if (f == found_.size() || (k < keptCount && Earlier(keptAt(k), found_[f])))
            out->push_back(keptAt(k++).e);
        else
            out->push_back(found_[f++].e);
    }
}

HRESULT MidiChase_Collect(IKwMidiSequence* seq, LONGLONG position, MidiChaseCollector* c,
                          std::vector<const KWMIDIEVENT*>* out, MidiChaseMarks* marks) {
    out->clear();
    if (position <= 0 || !seq) return S_OK;
    LONGLONG start = 0, length = 0;
    seq->GetWindow(&start, &length);
    const LONGLONG phase = length > 0 ? position % length : position;
    if (phase == 0) return S_OK;
    constexpr DWORD kinds = KWMIDIKIND_CHANNEL | KWMIDIKIND_SYSEX;
    const BOOL looping = seq->IsNotLooping() == S_OK;
    seq->SetWindow(FALSE, nullptr, nullptr);
    HRESULT hr = S_OK;
    try {
        LONGLONG from = 0;
        bool recording = marks && marks->marks.empty();
        c->Reset();
        if (marks && !marks->marks.empty()) {
            // The last point at or before the phase; past the last point new ones are recorded.
            const auto after = std::upper_bound(marks->marks.begin(), marks->marks.end(), phase,
                                                [](LONGLONG p, const MidiChaseMarks::Mark& m) { return p < m.time; });
            if (after != marks->marks.begin()) {
                const size_t at = size_t(after - marks->marks.begin()) - 1;
                c->Restore(*marks, at);
                from = marks->marks[at].time;
                recording = after == marks->marks.end();
            }
        }
        size_t lastPoint = c->Collected();
        LONGLONG lastTime = -1;
        seq->Seek(from, kinds);
        const KWMIDIEVENT* e = nullptr;
        LONGLONG offset = 0;
        while (seq->NextEvent(&e, &offset, TRUE, kinds) == S_OK && e) {
            const LONGLONG t = static_cast<LONGLONG>(e->time) + offset;
            if (t > phase) break;
            // A point goes between two times only: everything before it has been collected.
            if (recording && t > lastTime && c->Collected() - lastPoint >= marks->every) {
                recording = c->Record(marks, t);
                lastPoint = c->Collected();
            }
            lastTime = t;
            c->Add(e);
        }
        c->Finish(out);
    } catch (...) {
        out->clear();
        if (marks) marks->Clear();
        hr = E_OUTOFMEMORY;
    }
    seq->SetWindow(looping, nullptr, nullptr);
    return hr;
}

LONGLONG MidiPlay_TicksToTime(LONGLONG ticks) {
    LONGLONG time = 0;
    if (tKWPROJECT* p = Project_GetCurrent())
        TempoMap_TicksToTime(&p->tempoMap, ticks, &time);
    else
        TempoMap_TicksToTimeAtBpm(120.0, ticks, &time);
    return time;
}
