// The plug-in services of a MIDI track host (see midihostsvc.h).
#include "app/midi/midihostsvc.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdarg>
#include <cstring>

#include "app/base/appbase.h"
#include "app/midi/midiengine.h"
#include "app/midi/midiforms.h"
#include "app/midi/midiplugchain.h"
#include "app/midi/midihosttime.h"
#include "app/midi/midisched.h"
#include "app/midi/miditracksettings.h"
#include "app/project/media/media.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/printf.h"
#include "platform/text.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Bytes of a sequence track's stored name, without its terminator. StoreName copies kNameMax + 1
// bytes into MidiSeqTrack::name in one go, so that field must hold at least 260.
constexpr LONG kNameMax = 259;
constexpr LONG kActionMidiEdit = 886;
constexpr DWORD kEventFields = 0x10 | 0x8000;

// ---- handles ----------------------------------------------------------------------------

ULONG_PTR Handle(DWORD generation, LONG index) {
    // The generation fills the upper 32 bits and index + 1 the lower, so index 0 still gives a
    // nonzero handle and 0 is left to mean "no object". Generation 5, index 0 becomes 0x500000001.
    // ULONG_PTR must be 64 bits wide for this.
    return (static_cast<ULONG_PTR>(generation) << 32) | static_cast<ULONG_PTR>(static_cast<DWORD>(index + 1));
}
// Undoes the + 1 of Handle. The null handle gives -1, which the callers' checks turn away.
LONG IndexOf(ULONG_PTR handle) { return static_cast<LONG>(static_cast<DWORD>(handle)) - 1; }
DWORD GenerationOf(ULONG_PTR handle) { return static_cast<DWORD>(handle >> 32); }

MidiSeqData* Seq(MidiTrackHost* h) { return h && h->sequence ? h->sequence->Root() : nullptr; }

// The sequence's generation is read through the host, so with a non-null track the host must have
// a sequence.
ULONG_PTR TrackHandle(MidiTrackHost* h, const MidiSeqTrack* t) {
    return t ? Handle(Seq(h)->trackGeneration, t->index) : 0;
}
// Stamped with the track's own event generation, not the sequence's. The handle does not say which
// track it belongs to: the position's track handle has to supply that, and EventOf tests it
// against that track.
ULONG_PTR EventHandle(const MidiSeqTrack* t, LONG index) { return Handle(t->eventGeneration, index); }

// The track a handle names while no edit has moved the tracks since it was made.
MidiSeqTrack* TrackOf(MidiTrackHost* h, ULONG_PTR handle) {
    MidiSeqData* s = Seq(h);
    // A handle from an earlier generation resolves to nothing, rather than to whichever track has
    // since taken its index.
    if (!s || !handle || GenerationOf(handle) != s->trackGeneration) return nullptr;
    MidiSeqTrack* t = nullptr;
    return MidiSeq_GetTrack(s, IndexOf(handle), &t) == S_OK ? t : nullptr;
}

// The event index a handle names within the track, or -1.
LONG EventOf(const MidiSeqTrack* t, ULONG_PTR handle) {
    // A null track is accepted, so callers may pass on the result of BlockTrack unchecked and test
    // the index alone.
    if (!t || !handle || GenerationOf(handle) != t->eventGeneration) return -1;
    const LONG i = IndexOf(handle);
    return t->events && i >= 0 && i < static_cast<LONG>(t->events->size()) ? i : -1;
}

// The position's track when its block is current.
MidiSeqTrack* BlockTrack(MidiTrackHost* h, const MidiPlugInPos* pos) {
    // A sequence track has exactly one block, and the block's handle is the track's own. A
    // position with block 0, or with the block of another track, is therefore no current block.
    if (!pos || pos->block != pos->track) return nullptr;
    return TrackOf(h, pos->track);
}

// No range check: the index must come from EventOf, from a loop over the list or from an edit that
// has just succeeded, and the event list must exist.
const KWMIDIEVENT* Ev(MidiSeqTrack* t, LONG i) { return (*t->events)[static_cast<size_t>(i)]->event; }
KWMIDIEVENT* EvMut(MidiSeqTrack* t, LONG i) { return (*t->events)[static_cast<size_t>(i)]->event; }

// ---- the owning track and project -----------------------------------------------------

tKWPROJECT* ProjectOf(MidiTrackHost* h) { return h->head.track ? h->head.track->project : nullptr; }

// One change: the project's writer first, then the host (the order re-evaluation keeps too).
class ChangeLock {
public:
    // The host must not be null. The project is looked up once and kept, so the destructor
    // releases the very lock taken here even if the host's track changes meanwhile. A host without
    // a project takes just its own lock.
    explicit ChangeLock(MidiTrackHost* h) : h_(h), p_(ProjectOf(h)) {
        if (p_) Project_Lock(p_, 1);
        EnterCriticalSection(&h_->lock);
    }
    // Released in the reverse order of taking, on every path out of the scope, which is what lets
    // the services return early on errors.
    ~ChangeLock() {
        LeaveCriticalSection(&h_->lock);
        if (p_) Project_Unlock(p_, 1);
    }
    // A copy would leave the critical section and unlock the project a second time.
    ChangeLock(const ChangeLock&) = delete;
    ChangeLock& operator=(const ChangeLock&) = delete;

private:
    MidiTrackHost* h_;
    tKWPROJECT* p_;
};

// Changes are recorded while a bracket of kind 1 makes an undo step.
bool Recording(MidiTrackHost* h) {
    return ProjectOf(h) && h->editNesting > 0 && h->editKind == 1;
}

// The events of the group at `index` as they stand: 49 before they go or change, 50 after
// they came or changed.
void SaveGroup(MidiTrackHost* h, MidiSeqTrack* t, LONG index, LONG recordKind) {
    // Does nothing outside a recording bracket or when no group is found at the index. The index
    // must be right at the time of the call: an edit that moves the event needs the new index for
    // the second record.
    LONG first = 0, last = 0;
    if (!Recording(h) || MidiPlugInEventGroup(h, t, index, &first, &last) != S_OK) return;
    Undo_SaveMidiEvents(ProjectOf(h), h->head.track, t->index, first, last, recordKind);
}

// Callers record kind 53 before a track is deleted, 54 after one is inserted and 56 before its
// properties change. It takes an index, not a pointer, because after an insertion the index is
// what the caller has at hand.
void SaveSeqTrack(MidiTrackHost* h, LONG seqTrack, LONG recordKind) {
    if (Recording(h)) Undo_SaveMidiTrack(ProjectOf(h), h->head.track, seqTrack, 0, recordKind);
}

// Readers, the track's timeline and the project see the new data.
void AfterChange(MidiTrackHost* h) {
    // Call this after the data is in its final state. The views are refreshed before the resync is
    // asked for, since the resync is what moves the readers off the new views' start.
    MidiTrackHost_RefreshViews(h, TRUE);
    // The readers' new views start at the data's start: a playing port reads the track anew
    // from its next block (with its controllers chased), rather than from there.
    MidiTrackHost_SetResync(h, 1, KWMIDIRS_CHASE, -1);
    // A host without a track skips the rebuild flag and the project's change mark, but its views
    // and preview are still brought up to date.
    if (tKWTRACK* t = h->head.track) {
        t->flags |= KWTRACK_FLAG_REBUILD;
        Project_SetChanged(t->project, 0x20000);
    }
    // A preview of the track plays the new data from its next block.
    Midi_OnTrackSequenceReplaced(h);
    MidiTrackHost_UpdatePreview(h);
}

// Whether the MIDI preview plays this host's data.
bool Previewed(MidiTrackHost* h) {
    // The engine has one previewHost, so at most one host per engine is previewed at a time.
    return h->engine && h->engine->previewHost == h;
}

// Null until MidiHost_InstallPreviewCalls runs. Users load it once into a local and test both the
// table and the entry they need, so a table swapped during a call does not mix two sets of
// functions.
std::atomic<const tKWMIDIPREVIEWCALLS*> g_previewCalls{nullptr};

// Ticks as the preview transport's 100-ns units: at the one tempo in force at the preview's
// reference tick, as the preview itself plays a track.
// Ticks per 100-ns unit at that tempo.
double PreviewRate(MidiTrackHost* h) {
    // Without a project of its own the host uses the current project's tempo, and with no project
    // at all 120 BPM.
    tKWPROJECT* p = ProjectOf(h);
    if (!p) p = Project_GetCurrent();
    const LONGLONG reference = h->engine ? h->engine->context.previewTempoTick : 0;
    const double bpm = p ? TempoMap_BpmOf(TempoMap_GetTempoAt(Project_GetTempoMap(p), reference)) : 120.0;
    // A minute is 600,000,000 units of 100 ns. At 120 BPM a quarter lasts 5,000,000 units, and the
    // result is KWMIDIHOST_TICKS_PER_QUARTER / 5,000,000 ticks per unit.
    return bpm * KWMIDIHOST_TICKS_PER_QUARTER / 600000000.0;
}

LONGLONG PreviewTime(MidiTrackHost* h, LONGLONG ticks) {
    // A rate of zero or less gives time 0 instead of a division by zero. The cast cuts off the
    // fraction, so the time is at most one unit short.
    const double rate = PreviewRate(h);
    return rate > 0 ? LONGLONG(double(ticks) / rate) : 0;
}

// 100-ns preview time as ticks, at the same tempo.
LONGLONG PreviewTicks(MidiTrackHost* h, LONGLONG time) {
    // Rounded, not cut: PreviewTime loses less than one unit, and rounding brings back the same
    // tick as long as a tick lasts longer than two units.
    return std::llround(double(time) * PreviewRate(h));
}

// ---- notices ----------------------------------------------------------------------------

void Notice(MidiTrackHost* h, const GUID& kind, DWORD change, DWORD level, const MidiPlugInPos& oldPos,
            const MidiPlugInPos& newPos = {}, LONGLONG start = 0, LONGLONG end = 0, DWORD format = 0, DWORD word = 0) {
    // Fields not passed stay zero. Callers here use level 1 for tracks, 2 for blocks, 3 for events
    // and 0 for the rest, such as loop range and play state.
    MidiPlugInNotice n{};
    n.kind = kind;
    n.start = start;
    n.end = end;
    n.format = format;
    n.change = change;
    n.word = word;
    n.level = level;
    n.oldPos = oldPos;
    n.newPos = newPos;
    MidiTrackHost_PostNotice(h, n);
}

// ---- names ------------------------------------------------------------------------------

void CopyCut(char* buffer, LONG size, const char* text) {
    // A buffer without room for even the terminator is left alone. Otherwise the text is cut to
    // size - 1 characters and terminated, and null text counts as empty.
    if (!buffer || size <= 0) return;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", text ? text : "");
}

LPOLESTR TaskText(const char* text) {
    // With a length of -1 the count includes the terminator: "ab" gives 3. The block is allocated
    // for that many characters and the second call fills it, terminator included.
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0) return nullptr;
    // The text belongs to whoever receives it, to be released with CoTaskMemFree. Null comes back
    // when conversion or memory fails, so a name in a record can be null even when it was asked
    // for.
    auto* w = static_cast<LPOLESTR>(CoTaskMemAlloc(static_cast<SIZE_T>(n) * sizeof(WCHAR)));
    if (w) MultiByteToWideChar(CP_ACP, 0, text, -1, w, n);
    return w;
}

void StoreName(MidiSeqTrack* t, const WCHAR* name) {
    char a[kNameMax + 1] = {};
    WideCharToMultiByte(CP_ACP, 0, name, -1, a, kNameMax + 1, nullptr, nullptr);
    // The conversion fails on a name that does not fit and need not terminate what it wrote, so
    // the last byte is forced to zero.
    a[kNameMax] = 0;
    // The whole buffer is copied, zeros included, so nothing of a longer earlier name is left
    // behind the new one.
    std::memcpy(t->name, a, sizeof a);
}

// An unnamed track is named for its source track when a plug-in first sees it.
void EnsureName(MidiSeqTrack* t) {
    // This writes to the track although it is reached from reading calls. It is one reason why
    // DoWalk and MidiHost_GetInfo hold the change lock.
    if (t->name[0]) return;
    if (t->sourceTrack == 0)
        std::snprintf(t->name, sizeof t->name, "Conductor");
    else
        std::snprintf(t->name, sizeof t->name, "Track %d", static_cast<int>(t->sourceTrack));
}

// ---- records ----------------------------------------------------------------------------

void FillTrack(MidiTrackHost* h, MidiSeqTrack* t, MidiPlugInTrackInfo* r, LONG number, DWORD flags, bool full) {
    // The record is overwritten without looking at what it held. A caller that reuses one record
    // along a walk must free the previous name first.
    EnsureName(t);
    *r = MidiPlugInTrackInfo{};
    r->format = MPEVENT_TIMEFORMAT_TICKS;
    if (t->flags & KWMIDITRK_SELECTED) r->flags |= 0x4;
    // Solo and mute are reported to MidiHost_GetInfo, which passes `full`. Along a walk these bits
    // stay clear whatever the track's state, so a clear bit there says nothing.
    if (full) {
        if (t->flags & KWMIDITRK_SOLOED) r->flags |= 0x1;
        if (t->flags & KWMIDITRK_MUTED) r->flags |= 0x2;
    }
    r->port = h->portIndex;
    r->channel = t->channel;
    r->number = number;
    // Allocated when the names flag is set; the receiver frees it.
    if (flags & KWMIDIHOST_REQ_NAMES) r->name = TaskText(t->name);
}

void FillBlock(MidiTrackHost* h, MidiSeqTrack* t, MidiPlugInBlockInfo* r, DWORD flags, bool fromWalk) {
    *r = MidiPlugInBlockInfo{};
    r->format = MPEVENT_TIMEFORMAT_TICKS;
    if (t->flags & KWMIDITRK_BLOCKSELECTED) r->flags |= 0x4;
    r->two = 2;
    // A walk reports the track's own start and length along with its handle. MidiHost_GetInfo gets
    // the length of the sequence's window instead, with start and track left at zero.
    if (fromWalk) {
        r->start = t->start;
        r->length = t->length;
        r->track = TrackHandle(h, t);
    } else {
        LONGLONG start = 0, length = 0;
        if (h->sequence) h->sequence->GetWindow(&start, &length);
        r->length = length;
    }
    if (flags & KWMIDIHOST_REQ_NAMES) r->name = TaskText("Block 1");
}

// Without the selected-only bit every track passes.
bool Passes(MidiSeqTrack* t, DWORD flags) {
    return !(flags & KWMIDIPLUG_SELECTED_ONLY) || (t->flags & KWMIDITRK_SELECTED);
}

// ---- walking ----------------------------------------------------------------------------

enum class Walk { First, Next, Prev };

// The cursor names the track to look at next, not the one just returned. With three tracks and no
// filter, First returns track 0 and leaves the cursor on 1, Next returns 1, then 2, and leaves the
// cursor 0. Running out of passing tracks is no error: the result is S_OK with pos->track 0.
HRESULT WalkTracks(MidiTrackHost* h, MidiPlugInPos* pos, void* info, ULONG_PTR* cursor, DWORD flags, Walk w) {
    MidiSeqData* s = Seq(h);
    LONG from = 0;
    // A continued walk needs a cursor that still resolves. One that has run out (0), or was made
    // before the tracks moved, gives KWMIDIHOST_E_NOOBJECT.
    if (w != Walk::First) {
        MidiSeqTrack* c = TrackOf(h, *cursor);
        if (!c) return KWMIDIHOST_E_NOOBJECT;
        from = c->index;
    }
    *cursor = 0;
    pos->track = 0;
    if (!(flags & KWMIDIHOST_REQ_OBJECTS) || !s) return S_OK;
    const LONG n = MidiSeq_GetTrackCount(s);
    const LONG step = w == Walk::Prev ? -1 : 1;
    for (LONG i = from; i >= 0 && i < n; i += step) {
        MidiSeqTrack* t = nullptr;
        MidiSeq_GetTrack(s, i, &t);
        if (!Passes(t, flags)) continue;
        pos->track = TrackHandle(h, t);
        // Next reports the track's place in the sequence as its number, First and Prev its source
        // track number.
        FillTrack(h, t, static_cast<MidiPlugInTrackInfo*>(info), w == Walk::Next ? t->index : t->sourceTrack, flags,
                  false);
        // The neighbour is not tested against the flags here; the next call's loop skips it if it
        // does not pass. A nonzero cursor therefore does not promise another track.
        const LONG next = i + step;
        *cursor = next >= 0 && next < n ? Handle(s->trackGeneration, next) : 0;
        return S_OK;
    }
    return S_OK;
}

HRESULT WalkBlocks(MidiTrackHost* h, MidiPlugInPos* pos, void* info, ULONG_PTR* cursor, DWORD flags, Walk w) {
    // Kept before the cursor is cleared, because the tests below need the old value.
    const ULONG_PTR was = *cursor;
    pos->block = 0;
    *cursor = 0;
    // A track has a single block, so Next can but end the walk: S_OK with block 0 after a First
    // that found the block, an error when the cursor was already 0.
    if (w == Walk::Next) return was ? S_OK : KWMIDIHOST_E_NOOBJECT;
    // Walking back returns the same single block, provided the cursor still names the position's
    // track.
    if (w == Walk::Prev && (!was || was != pos->track)) return KWMIDIHOST_E_NOOBJECT;
    if (!(flags & KWMIDIHOST_REQ_OBJECTS)) return S_OK;
    MidiSeqTrack* t = TrackOf(h, pos->track);
    if (!t) return KWMIDIHOST_E_NOOBJECT;
    // A block filtered out by the selection is an empty walk, not an error.
    if ((flags & KWMIDIPLUG_SELECTED_ONLY) && !(t->flags & KWMIDITRK_BLOCKSELECTED)) return S_OK;
    pos->block = pos->track;
    FillBlock(h, t, static_cast<MidiPlugInBlockInfo*>(info), flags, true);
    *cursor = pos->track;
    return S_OK;
}

HRESULT WalkEvents(MidiTrackHost* h, MidiPlugInPos* pos, void* info, ULONG_PTR* cursor, DWORD flags, Walk w) {
    MidiSeqTrack* t = BlockTrack(h, pos);
    if (!t) return KWMIDIHOST_E_NOOBJECT;
    const LONG n = t->events ? static_cast<LONG>(t->events->size()) : 0;
    LONG i = 0;
    if (w != Walk::First) {
        // The cursor is resolved within the position's track, so the caller must keep pos->track
        // and pos->block unchanged along the walk.
        i = EventOf(t, *cursor);
        if (i < 0) return KWMIDIHOST_E_NOOBJECT;
    }
    const LONG step = w == Walk::Prev ? -1 : 1;
    for (; i >= 0 && i < n; i += step) {
        if (MidiPlugInEventKindTest(h, Ev(t, i), flags) != S_OK) continue;
        // Passed by address: the conversion may leave it at another event of the same group. The
        // walk goes on from there, so events that make up one plug-in event are not returned
        // again.
        LONG at = i;
        auto* r = static_cast<MPEVENT*>(info);
        const HRESULT hr = MidiPlugInEventFromMidi(h, r, t, flags, &at, w == Walk::Prev);
        // After a failed conversion position and cursor are cleared, so the walk cannot be
        // continued from a half-filled record.
        if (FAILED(hr)) {
            pos->event = 0;
            *cursor = 0;
            return hr;
        }
        r->source2 = static_cast<DWORD>(t->index);
        // The group's main event is what the position names (the program of a patch).
        LONG main = i;
        // Walking back, the conversion ends at a different event of the group than walking
        // forward, so the group's bounds are looked up anew. Status 0xC0 is a program change. If
        // events 4 to 6 form a group whose last is a program change, the position names 6; if the
        // last is something else, it names 4.
        if (w == Walk::Prev) {
            LONG first = 0, last = 0;
            MidiPlugInEventGroup(h, t, at, &first, &last);
            main = (KwMidiEvent_Status(*Ev(t, last)) & 0xF0) == 0xC0 ? last : first;
        }
        pos->event = EventHandle(t, main);
        const LONG next = at + step;
        *cursor = next >= 0 && next < n ? EventHandle(t, next) : 0;
        // First alone tells by S_FALSE that nothing lies beyond the event it returned. Next and
        // Prev return S_OK there, and the end shows in the cursor being 0.
        return w == Walk::First && next >= n ? S_FALSE : S_OK;
    }
    pos->event = 0;
    *cursor = 0;
    return S_OK;
}

HRESULT DoWalk(MidiTrackHost* h, MidiPlugInPos* pos, DWORD type, void* info, ULONG_PTR* cursor, DWORD flags, Walk w) {
    if (!h || !pos || !info || !cursor) return E_POINTER;
    // Held for the whole step, so the handles put into the position and the cursor match the
    // generation the data was read at.
    ChangeLock lock(h);
    switch (type) {
        case KWMIDIHOST_TRACK: return WalkTracks(h, pos, info, cursor, flags, w);
        case KWMIDIHOST_BLOCK: return WalkBlocks(h, pos, info, cursor, flags, w);
        case KWMIDIHOST_EVENT: return WalkEvents(h, pos, info, cursor, flags, w);
        default: return E_FAIL;
    }
}

// Counts the tracks with at least one of the given bits set.
LONG CountFlag(MidiSeqData* s, DWORD flag) {
    LONG n = 0;
    for (LONG i = 0; i < MidiSeq_GetTrackCount(s); ++i) {
        MidiSeqTrack* t = nullptr;
        MidiSeq_GetTrack(s, i, &t);
        if (t->flags & flag) ++n;
    }
    return n;
}

HRESULT SetTrackInfo(MidiTrackHost* h, MidiPlugInPos* pos, const MidiPlugInTrackInfo* r, DWORD mask) {
    // An empty mask succeeds before the handle is even looked at.
    if (!mask) return S_OK;
    MidiSeqTrack* t = TrackOf(h, pos->track);
    if (!t) return KWMIDIHOST_E_NOOBJECT;
    // Nothing changes when part of the request cannot be done.
    if (mask & ~DWORD{0x20 | 0x200 | 0x1000 | 0x2000 | 0x8000}) return KWMIDIPLUG_S_PARTIAL;
    // Channels run from 0 to 15, and -1 is accepted too. This is tested before anything is
    // written, so a refused request leaves name, solo and mute as they were.
    if ((mask & 0x20) && (r->channel < -1 || r->channel > 15)) return KWMIDIPLUG_S_PARTIAL;
    MidiSeqData* s = Seq(h);
    // The undo record must hold the state before the change, so it is taken ahead of the first
    // write. A mask of nothing but 0x8000 records nothing.
    if (mask & ~DWORD{0x8000}) SaveSeqTrack(h, t->index, 56);
    if ((mask & 0x200) && r->name) StoreName(t, r->name);
    if (mask & 0x1000) {
        // Both counts are taken before the solo flag changes, so `soloed` still includes this
        // track if it was soloed.
        const LONG muted = CountFlag(s, KWMIDITRK_MUTED);
        const LONG soloed = CountFlag(s, KWMIDITRK_SOLOED);
        if (r->flags & 0x1) {
            t->flags |= KWMIDITRK_SOLOED;
            if (muted > 0 && !(t->flags & KWMIDITRK_MUTED)) t->flags &= ~KWMIDITRK_SILENCED;
        } else {
            t->flags &= ~KWMIDITRK_SOLOED;
            if (soloed > 1)
                t->flags |= KWMIDITRK_SILENCED;
            else if (muted == 0)
                t->flags &= ~KWMIDITRK_SILENCED;
        }
        // Counted again with the new flag, then applied to every track. With three unmuted tracks,
        // soloing track 1 silences 0 and 2; taking the solo back makes the count 0 and clears all
        // three. A muted track does not lose its silenced flag in this loop.
        const LONG now = CountFlag(s, KWMIDITRK_SOLOED);
        for (LONG i = 0; i < MidiSeq_GetTrackCount(s); ++i) {
            MidiSeqTrack* x = nullptr;
            MidiSeq_GetTrack(s, i, &x);
            if (now == 0 || (x->flags & KWMIDITRK_SOLOED)) {
                if (!(x->flags & KWMIDITRK_MUTED)) x->flags &= ~KWMIDITRK_SILENCED;
            } else {
                x->flags |= KWMIDITRK_SILENCED;
            }
        }
    }
    if (mask & 0x2000) {
        if (r->flags & 0x2) {
            t->flags |= KWMIDITRK_MUTED | KWMIDITRK_SILENCED;
        } else {
            t->flags &= ~KWMIDITRK_MUTED;
            // Unmuting does not lift the silence that another track's solo imposes: the flag goes
            // when nothing is soloed or this track is.
            if (CountFlag(s, KWMIDITRK_SOLOED) == 0 || (t->flags & KWMIDITRK_SOLOED)) t->flags &= ~KWMIDITRK_SILENCED;
        }
    }
    if (mask & 0x20) t->channel = r->channel;
    const MidiPlugInPos old{pos->track, 0, 0};
    Notice(h, KWMIDINOTICE_CHANGED, (mask & ~DWORD{0x8000}) + KWMIDINOTICE_PROPERTIES, 1, old, {}, 0, 0, 2);
    // Of the properties, the channel alone makes the readers take the data anew; name, solo and
    // mute stop at the notice.
    if (mask & 0x20) AfterChange(h);
    return S_OK;
}

HRESULT SetEventInfo(MidiTrackHost* h, MidiPlugInPos* pos, const MPEVENT* r, DWORD mask) {
    if (!mask) return S_OK;
    MidiSeqTrack* t = BlockTrack(h, pos);
    const LONG at = EventOf(t, pos->event);
    if (at < 0) return KWMIDIHOST_E_NOOBJECT;
    // The stored event is converted just to learn its time in the form the caller's record uses,
    // so that the two can be compared.
    MPEVENT stored{};
    LONG probe = at;
    HRESULT hr = MidiPlugInEventFromMidi(h, &stored, t, KWMIDIPLUG_KINDS_ALL, &probe, FALSE);
    // For long types the conversion hands over an allocated data block. It is freed before the
    // result is tested, so a failure does not leak it either.
    if (stored.data && (stored.type & MPEVENT_LONGTYPES)) CoTaskMemFree(stored.data);
    if (FAILED(hr)) return hr;
    // 0x8000 stands for the selection, which is handled apart and takes no undo record. A time
    // equal to the stored one is dropped too, so writing back an unchanged time neither moves the
    // event nor fills the undo step.
    DWORD fields = mask & ~DWORD{0x8000};
    if (r->time == stored.time) fields &= ~DWORD{0x10};
    LONG index = at;
    if (fields) SaveGroup(h, t, at, 49);
    // The move comes first and updates `index`, since the event may land elsewhere in the list.
    // All later steps must use `index`, not `at`.
    if (fields & 0x10) {
        hr = MidiPlugInEventMove(h, r->time, t, &index);
        if (FAILED(hr)) return hr;
    }
    if (fields & ~DWORD{0x10}) {
        MPEVENT moved = *r;
        // The new contents are stored at the time the event has now, after the move. The caller's
        // own time is not used here, because without the 0x10 bit it was never asked for.
        moved.time = Ev(t, index)->time;
        hr = MidiPlugInEventStore(h, &moved, t, TRUE, &index);
        if (hr == S_FALSE) return E_FAIL;
        if (hr != S_OK) return hr;
    }
    // The counterpart of the record taken above, at the place where the event ended up.
    if (fields) SaveGroup(h, t, index, 50);
    DWORD applied = fields;
    if (mask & 0x8000) {
        KWMIDIEVENT* e = EvMut(t, index);
        // The selection is compared before and after, so the notice reports bit 0x8000 only if the
        // flag really flipped. MPEVENT_F_MODIFIED is the bit that carries the selection in a
        // plug-in record.
        const DWORD before = e->flags;
        if (r->flags & MPEVENT_F_MODIFIED)
            e->flags |= KWMIDIEV_SELECTED;
        else
            e->flags &= ~KWMIDIEV_SELECTED;
        if (before != e->flags) applied |= 0x8000;
    }
    const LONGLONG time = Ev(t, index)->time;
    // Made after the edits, because an older handle may carry an outdated generation.
    const MidiPlugInPos now{pos->track, pos->block, EventHandle(t, index)};
    const MidiPlugInPos old = *pos;
    if (fields) {
        // The caller's position is renewed before the notice goes out, so it is usable again as
        // soon as sinks run. A change of selection alone leaves it as it was.
        pos->event = now.event;
        AfterChange(h);
    }
    // The new position is filled in when the time was changed; otherwise it stays empty.
    Notice(h, KWMIDINOTICE_CHANGED, applied + 0x80010000u, 3, old, (fields & 0x10) ? now : MidiPlugInPos{}, time,
           time, 2);
    return S_OK;
}

}  // namespace

// ---- notices and names ------------------------------------------------------------------

void MidiTrackHost_PostNotice(MidiTrackHost* h, const MidiPlugInNotice& n) {
    if (!h) return;
    // With no UI thread known (0) the notice is delivered at once on the calling thread.
    const DWORD ui = App_GetUiThreadId();
    if (ui && static_cast<DWORD>(GetCurrentThreadId()) != ui) {
        // The exception is caught inside the section, so that the lock is released in every case.
        // The record is stored by value; the handles in it may be out of date by the time it is
        // delivered.
        EnterCriticalSection(&h->lock);
        try {
            h->pendingNotices.push_back(n);
        } catch (...) {
            // No memory: this notice is lost, the change itself stands.
        }
        LeaveCriticalSection(&h->lock);
        return;
    }
    // The track's plug-ins hear it through the sinks they advised on their host: the record's
    // address, good for the call.
    if (h->plugins && h->plugins->kernel) h->plugins->kernel->NotifySinks(reinterpret_cast<ULONG_PTR>(&n));
    // Sinks run inside this call, and many callers in this file still hold the ChangeLock.
    // Positions and data must therefore be complete before a notice is posted, as a sink may call
    // straight back into the host on the same thread.
    if (h->noticeSink) h->noticeSink(h, &n, h->noticeUser);
}

void MidiTrackHost_SetNoticeSink(MidiTrackHost* h, void (*sink)(MidiTrackHost*, const MidiPlugInNotice*, void*),
                                 void* user) {
    if (!h) return;
    // One sink per host: a new one replaces the old, and null removes it. No lock is taken here.
    h->noticeSink = sink;
    h->noticeUser = user;
}

ULONG_PTR MidiHost_TrackPosition(MidiTrackHost* h, LONG index) {
    MidiSeqTrack* t = nullptr;
    // Gives 0 for a missing host, sequence or track, the value the other services treat as no
    // object.
    return Seq(h) && MidiSeq_GetTrack(Seq(h), index, &t) == S_OK ? TrackHandle(h, t) : 0;
}

HRESULT MidiTrackHost_GetTrackName(MidiTrackHost* h, char* buffer, LONG size) {
    if (!buffer || size <= 0) return E_POINTER;
    // A host without a track is not an error here: the buffer is emptied and S_OK returned, unlike
    // MidiTrackHost_GetTrackLabel.
    CopyCut(buffer, size, h && h->head.track ? h->head.track->name : "");
    return S_OK;
}

HRESULT MidiTrackHost_GetHostName(MidiTrackHost* h, char* buffer, LONG size, DWORD* trackId) {
    if (!buffer || size <= 0) return E_POINTER;
    char name[KW_PRINTF_MAXTEXT] = {};
    KwPrintF(name, "$(AppName.Full)");
    CopyCut(buffer, size, name);
    // The id is optional, and 0 for a host without a track.
    if (trackId) *trackId = h && h->head.track ? h->head.track->id : 0;
    return S_OK;
}

HRESULT MidiTrackHost_GetTrackLabel(MidiTrackHost* h, char* buffer, LONG size) {
    if (!buffer || size <= 0) return E_POINTER;
    const tKWTRACK* t = h ? h->head.track : nullptr;
    // An unnamed track has no label at all: the buffer is emptied and E_FAIL returned, rather than
    // giving a bare number.
    if (!t || !t->name || !t->name[0]) {
        CopyCut(buffer, size, "");
        return E_FAIL;
    }
    char label[300];
    // Track number 3 named "Piano" reads "TRK 3 Piano". The text is cut first to this buffer, then
    // to the caller's.
    std::snprintf(label, sizeof label, "TRK %u %s", static_cast<unsigned>(t->number), t->name);
    CopyCut(buffer, size, label);
    return S_OK;
}

HRESULT MidiTrackHost_GetMediaName(MidiTrackHost* h, char* buffer, LONG size) {
    if (!buffer || size <= 0) return E_POINTER;
    // Emptied first, so the buffer is a valid string on the failure path too.
    buffer[0] = 0;
    const tKWTRACK* t = h ? h->head.track : nullptr;
    const char* file = t && t->media ? Media_GetFileName(t->media) : nullptr;
    if (!file) return E_FAIL;
    CopyCut(buffer, size, file);
    return S_OK;
}

// ---- walking and information ------------------------------------------------------------

HRESULT MidiHost_GetFirst(MidiTrackHost* h, MidiPlugInPos* pos, DWORD type, void* info, ULONG_PTR* cursor, DWORD flags) {
    return DoWalk(h, pos, type, info, cursor, flags, Walk::First);
}
HRESULT MidiHost_GetNext(MidiTrackHost* h, MidiPlugInPos* pos, DWORD type, void* info, ULONG_PTR* cursor, DWORD flags) {
    return DoWalk(h, pos, type, info, cursor, flags, Walk::Next);
}
HRESULT MidiHost_GetPrev(MidiTrackHost* h, MidiPlugInPos* pos, DWORD type, void* info, ULONG_PTR* cursor, DWORD flags) {
    return DoWalk(h, pos, type, info, cursor, flags, Walk::Prev);
}

HRESULT MidiHost_GetInfo(MidiTrackHost* h, MidiPlugInPos* pos, DWORD type, void* info, DWORD flags) {
    if (!h || !pos || !info) return E_POINTER;
    ChangeLock lock(h);
    switch (type) {
        case KWMIDIHOST_TRACK: {
            MidiSeqTrack* t = TrackOf(h, pos->track);
            if (!t) return KWMIDIHOST_E_NOOBJECT;
            FillTrack(h, t, static_cast<MidiPlugInTrackInfo*>(info), t->index, flags, true);
            return S_OK;
        }
        case KWMIDIHOST_BLOCK: {
            MidiSeqTrack* t = BlockTrack(h, pos);
            if (!t) return KWMIDIHOST_E_NOOBJECT;
            FillBlock(h, t, static_cast<MidiPlugInBlockInfo*>(info), flags, false);
            return S_OK;
        }
        case KWMIDIHOST_EVENT: {
            MidiSeqTrack* t = BlockTrack(h, pos);
            // A position without a current block gives a null track, which EventOf answers with
            // -1, so one test covers both cases.
            LONG at = EventOf(t, pos->event);
            if (at < 0) return KWMIDIHOST_E_NOOBJECT;
            // All kinds are allowed, because the position already names the event. For long types
            // the record comes with a data block that the receiver must free, as SetEventInfo does
            // with its own copy.
            return MidiPlugInEventFromMidi(h, static_cast<MPEVENT*>(info), t, KWMIDIPLUG_KINDS_ALL | flags, &at, FALSE);
        }
        default: return E_FAIL;
    }
}

HRESULT MidiHost_SetInfo(MidiTrackHost* h, MidiPlugInPos* pos, DWORD type, const void* info, DWORD mask) {
    if (!h || !pos || !info) return E_POINTER;
    ChangeLock lock(h);
    switch (type) {
        case KWMIDIHOST_TRACK: return SetTrackInfo(h, pos, static_cast<const MidiPlugInTrackInfo*>(info), mask);
        case KWMIDIHOST_BLOCK: return E_NOTIMPL;
        case KWMIDIHOST_EVENT: return SetEventInfo(h, pos, static_cast<const MPEVENT*>(info), mask);
        default: return E_FAIL;
    }
}

HRESULT MidiHost_Insert(MidiTrackHost* h, MidiPlugInPos* pos, DWORD type, const void* info) {
    if (!h || !pos) return E_POINTER;
    // A range test: it relies on the track, block and event type codes following one another.
    if (type < KWMIDIHOST_TRACK || type > KWMIDIHOST_EVENT) return E_FAIL;
    if (!info) return E_POINTER;
    ChangeLock lock(h);
    MidiSeqData* s = Seq(h);
    if (type == KWMIDIHOST_TRACK) {
        const auto* r = static_cast<const MidiPlugInTrackInfo*>(info);
        if (r->format != MPEVENT_TIMEFORMAT_TICKS) return KWMIDIHOST_E_FORMAT;
        if (!s) return KWMIDIHOST_E_NOOBJECT;
        MidiSeqTrack rec{};
        if (r->flags & 0x4) rec.flags |= KWMIDITRK_SELECTED;
        rec.channel = r->channel;
        rec.sourceTrack = r->number;
        if (r->name) StoreName(&rec, r->name);
        // Goes in as -1 and comes back as the index the track was given, which the undo record and
        // the handle below depend on.
        LONG at = -1;
        HRESULT hr = MidiSeq_InsertTrack(s, &at, &rec);
        if (FAILED(hr)) return hr;
        // Recorded after the insertion, since before it there was neither a track nor an index to
        // save.
        SaveSeqTrack(h, at, 54);
        // The new track has to join a solo already in force: if another track is soloed, this one
        // is silenced.
        MidiTrackHost_UpdateSilencedTracks(h);
        MidiSeqTrack* t = nullptr;
        MidiSeq_GetTrack(s, at, &t);
        // The handle is made from the sequence as it stands after the insertion; one made earlier
        // would name a different generation or place.
        pos->track = TrackHandle(h, t);
        pos->block = 0;
        pos->event = 0;
        // The track is announced before its block, so a listener knows the owner first.
        // MidiHost_Delete reports them the other way round.
        Notice(h, KWMIDINOTICE_CHANGED, KWMIDINOTICE_ADDED, 1, {pos->track, 0, 0}, {pos->track, 0, 0});
        Notice(h, KWMIDINOTICE_CHANGED, KWMIDINOTICE_ADDED, 2, {pos->track, pos->track, 0}, {pos->track, pos->track, 0});
        for (MidiFilterView* v : h->readers) MidiFilterView_Reset(v);
        AfterChange(h);
        return S_OK;
    }
    if (type == KWMIDIHOST_BLOCK) {
        if (static_cast<const MidiPlugInBlockInfo*>(info)->format != MPEVENT_TIMEFORMAT_TICKS) return KWMIDIHOST_E_FORMAT;
        if (!TrackOf(h, pos->track)) return KWMIDIHOST_E_NOOBJECT;
        // The track's one block exists already, so nothing is created: the position is pointed at
        // it and the partial result says so.
        pos->block = pos->track;
        return KWMIDIPLUG_S_PARTIAL;
    }
    MidiSeqTrack* t = BlockTrack(h, pos);
    if (!t) return KWMIDIHOST_E_NOOBJECT;
    const auto* r = static_cast<const MPEVENT*>(info);
    LONG index = -1;
    const HRESULT hr = MidiPlugInEventStore(h, r, t, FALSE, &index);
    // Anything but S_OK is passed on as it is, S_FALSE included, and the position stays untouched.
    // Past this point `index` names the stored event.
    if (hr != S_OK) return hr;
    SaveGroup(h, t, index, 50);
    if (r->flags & MPEVENT_F_MODIFIED) EvMut(t, index)->flags |= KWMIDIEV_SELECTED;
    // The old position names track and block with event 0, as the event did not exist before; the
    // new one carries its handle.
    const MidiPlugInPos old = {pos->track, pos->block, 0};
    pos->event = EventHandle(t, index);
    const LONGLONG time = Ev(t, index)->time;
    Notice(h, KWMIDINOTICE_CHANGED, (r->flags & MPEVENT_F_MODIFIED) ? 0x28000 : KWMIDINOTICE_ADDED, 3, old, *pos, time,
           time, 2);
    AfterChange(h);
    return S_OK;
}

HRESULT MidiHost_Delete(MidiTrackHost* h, DWORD type, MidiPlugInPos* pos) {
    // The type is judged before the pointers, so a block is refused with E_NOTIMPL even when host
    // or position is null.
    if (type == KWMIDIHOST_BLOCK) return E_NOTIMPL;
    if (type != KWMIDIHOST_TRACK && type != KWMIDIHOST_EVENT) return E_FAIL;
    if (!h || !pos) return KWMIDIHOST_E_NOOBJECT;
    ChangeLock lock(h);
    if (type == KWMIDIHOST_TRACK) {
        MidiSeqTrack* t = TrackOf(h, pos->track);
        // The sequence track at index 0 cannot be deleted.
        if (!t || t->index == 0) return KWMIDIHOST_E_NOOBJECT;
        const MidiPlugInPos old = *pos;
        // Saved while the track still exists; afterwards there would be nothing left to record.
        SaveSeqTrack(h, t->index, 53);
        if (MidiSeq_DeleteTrack(Seq(h), t->index) != S_OK) return KWMIDIHOST_E_NOOBJECT;
        MidiTrackHost_UpdateSilencedTracks(h);
        // The notices carry the handles from before the deletion. They identify what went and are
        // not meant to be resolved again.
        Notice(h, KWMIDINOTICE_CHANGED, KWMIDINOTICE_REMOVED, 2, {old.track, old.track, 0});
        Notice(h, KWMIDINOTICE_CHANGED, KWMIDINOTICE_REMOVED, 1, {old.track, 0, 0});
        AfterChange(h);
        return S_OK;
    }
    MidiSeqTrack* t = BlockTrack(h, pos);
    const LONG at = EventOf(t, pos->event);
    if (at < 0) return KWMIDIHOST_E_NOOBJECT;
    // Read before the deletion, since the notice needs the time of an event that is then gone.
    const LONGLONG time = Ev(t, at)->time;
    SaveGroup(h, t, at, 49);
    // Nothing is deleted when the group cannot be: the bracket's step stays as it was.
    if (MidiPlugInEventDelete(h, t, at) != S_OK) return KWMIDIHOST_E_NOOBJECT;
    Notice(h, KWMIDINOTICE_CHANGED, 0x80040000u, 3, *pos, {}, time, time, 2);
    AfterChange(h);
    return S_OK;
}

// ---- edit brackets ----------------------------------------------------------------------

HRESULT MidiHost_BeginEdit(MidiTrackHost* h, DWORD kind, const WCHAR* name) {
    if (!h) return E_POINTER;
    // The outermost bracket sets the kind. An inner one can raise it to 1 but not lower it, and it
    // stays raised until the outermost level closes.
    if (h->editNesting == 0) h->editKind = static_cast<LONG>(kind);
    if (kind == 1) h->editKind = 1;
    // Each level remembers whether it opened an undo step, so the levels close what they
    // opened and no more.
    bool opened = false;
    tKWPROJECT* p = ProjectOf(h);
    if (h->editKind == 1 && p) {
        char text[256] = "MIDI Edit";
        if (name) {
            WideCharToMultiByte(CP_ACP, 0, name, -1, text, sizeof text, nullptr, nullptr);
            // A name too long for the buffer may be left without a terminator, so one is forced.
            text[255] = 0;
        }
        opened = SUCCEEDED(Undo_Begin(p, kActionMidiEdit, text));
    }
    // One entry per level, in step with editNesting. Brackets of kind 0, 1, 0 in a project give 0,
    // 1, 1, since the third inherits kind 1 and opens a step too; MidiHost_EndEdit pops them in
    // reverse. A failed Undo_Begin leaves a 0, so the level still closes properly.
    h->editOpened.push_back(opened ? 1 : 0);
    ++h->editNesting;
    return S_OK;
}

HRESULT MidiHost_EndEdit(MidiTrackHost* h, DWORD commit) {
    // An end without a begin is refused, so the nesting cannot drop below zero.
    if (!h || h->editNesting <= 0) return E_FAIL;
    --h->editNesting;
    const bool opened = !h->editOpened.empty() && h->editOpened.back();
    if (!h->editOpened.empty()) h->editOpened.pop_back();
    tKWPROJECT* p = ProjectOf(h);
    if (opened && p) {
        Undo_SetChanged(p);
        // Undo_End takes the opposite sense of `commit`: TRUE rolls the step back.
        Undo_End(p, commit ? FALSE : TRUE);
        // A step rolled back changed the data under the readers, as an undo does.
        if (!commit) Midi_ReevaluateMidiTracks(p);
    }
    // The project is marked and the kind reset when the last level closes, not at inner ends.
    if (h->editNesting == 0) {
        if (h->editKind == 1 && p) Project_SetChanged(p, 0x100);
        h->editKind = 0;
    }
    return S_OK;
}

// Ends every bracket still open and keeps its changes. It terminates because each MidiHost_EndEdit
// lowers the nesting by one while it is above zero.
void MidiHost_CloseEdit(MidiTrackHost* h) {
    while (h && h->editNesting > 0) MidiHost_EndEdit(h, 1);
}

// ---- selection --------------------------------------------------------------------------

HRESULT MidiHost_SelectTracks(MidiTrackHost* h, DWORD mode, LONG select, MidiPlugInPos* pos, LONGLONG start,
                              LONGLONG end) {
    if (!h) return E_POINTER;
    if (mode) return KWMIDIHOST_E_REQUEST;
    ChangeLock lock(h);
    // The sign of `select` decides: below zero selects, zero or above deselects. MidiHost_Select
    // passes a DWORD converted to LONG, so there its top bit makes the choice.
    const DWORD word = select < 0 ? 0x80010000u : KWMIDINOTICE_PROPERTIES;
    auto apply = [&](MidiSeqTrack* t) {
        const DWORD before = t->flags;
        if (select < 0)
            t->flags |= KWMIDITRK_SELECTED;
        else
            t->flags &= ~KWMIDITRK_SELECTED;
        return before != t->flags;
    };
    if (pos) {
        MidiSeqTrack* t = TrackOf(h, pos->track);
        if (!t) return KWMIDIHOST_E_NOOBJECT;
        // A notice goes out just when the flag really changed, so repeating a selection is silent.
        if (apply(t)) Notice(h, KWMIDINOTICE_CHANGED, word, 1, {pos->track, 0, 0}, {}, t->start, t->start + t->length, 2);
        return S_OK;
    }
    bool changed = false;
    MidiSeqData* s = Seq(h);
    for (LONG i = 0; i < MidiSeq_GetTrackCount(s); ++i) {
        MidiSeqTrack* t = nullptr;
        MidiSeq_GetTrack(s, i, &t);
        // `|=` evaluates apply for every track. A short-circuiting `||` would stop after the first
        // change and leave the others unselected.
        changed |= apply(t);
    }
    if (changed) Notice(h, KWMIDINOTICE_SELECTION, word, 1, {}, {}, start, end, 2);
    return S_OK;
}

HRESULT MidiHost_SelectEvents(MidiTrackHost* h, DWORD reserved, DWORD mask, MidiPlugInPos* pos) {
    if (!h) return E_POINTER;
    if (reserved) return KWMIDIHOST_E_REQUEST;
    ChangeLock lock(h);
    const bool select = (mask & KWMIDIPLUG_SELECTED_ONLY) != 0;
    const DWORD kinds = mask & ~KWMIDIPLUG_SELECTED_ONLY;
    auto apply = [&](MidiSeqTrack* t, LONG i) {
        KWMIDIEVENT* e = EvMut(t, i);
        // Events whose kind is not in the mask keep their flag and do not count as changed.
        if (MidiPlugInEventKindTest(h, e, kinds) != S_OK) return false;
        const DWORD before = e->flags;
        if (select)
            e->flags |= KWMIDIEV_SELECTED;
        else
            e->flags &= ~KWMIDIEV_SELECTED;
        return before != e->flags;
    };
    if (pos) {
        MidiSeqTrack* t = BlockTrack(h, pos);
        const LONG at = EventOf(t, pos->event);
        if (at < 0) return KWMIDIHOST_E_NOOBJECT;
        if (apply(t, at)) Notice(h, KWMIDINOTICE_SELECTION, 0x80010000u, 3, *pos, {}, Ev(t, at)->time, Ev(t, at)->time, 2);
        return S_OK;
    }
    bool changed = false;
    MidiSeqData* s = Seq(h);
    for (LONG i = 0; i < MidiSeq_GetTrackCount(s); ++i) {
        MidiSeqTrack* t = nullptr;
        MidiSeq_GetTrack(s, i, &t);
        // A track without an event list is passed over by the loop condition.
        for (LONG j = 0; t->events && j < static_cast<LONG>(t->events->size()); ++j) changed |= apply(t, j);
    }
    if (changed) Notice(h, KWMIDINOTICE_SELECTION, 0x80010000u, 3, {});
    return S_OK;
}

void MidiHost_InstallPreviewCalls(const tKWMIDIPREVIEWCALLS* calls) {
    // The pointer is kept, not the contents, so the table must outlive its use here.
    g_previewCalls.store(calls);
}
KW_INSTALL_TABLE("MIDI track preview moves", g_previewCalls.load());

HRESULT MidiTrackHost_UpdatePreview(MidiTrackHost* h) {
    if (!h || !Previewed(h)) return S_FALSE;
    LONGLONG length = 0;
    if (h->sequence) h->sequence->GetLengthTicks(&length);
    bool changed = false;
    // A loop that starts at or past the end of the data goes back to 0, and one that reaches past
    // it is shortened. With 9600 ticks of data, a loop of 7680 from 3840 would end at 11520 and is
    // cut to 5760.
    if (h->loopStart >= length) {
        h->loopStart = 0;
        changed = true;
    }
    if (h->loopStart + h->loopLength > length) {
        h->loopLength = length - h->loopStart;
        changed = true;
    }
    const tKWMIDIPREVIEWCALLS* calls = g_previewCalls.load();
    if (calls && calls->seek) {
        const bool loop = h->loopOn && h->loopLength > 0;
        // -1 as the position leaves the preview playing where it is. It is moved to the loop start
        // just when the loop had to be adjusted. Without an active loop both loop values are -1
        // and the switch 0.
        calls->seek(changed ? PreviewTime(h, h->loopStart) : -1, PreviewTime(h, length),
                    loop ? PreviewTime(h, h->loopStart) : -1, loop ? PreviewTime(h, h->loopLength) : -1, loop ? 1 : 0);
    }
    if (changed) Notice(h, KWMIDINOTICE_RANGE, 0, 0, {}, {}, h->loopStart, h->loopStart + h->loopLength, 2);
    return S_OK;
}

HRESULT MidiHost_SelectBlocks(MidiTrackHost* h, DWORD mode, DWORD mask, MidiPlugInPos* pos, LONGLONG start,
                              LONGLONG end) {
    if (!h) return E_POINTER;
    if (mode == 2) return KWMIDIHOST_E_REQUEST;
    ChangeLock lock(h);
    const bool select = (mask & KWMIDIPLUG_SELECTED_ONLY) != 0;
    if (mode == 1) {
        // The events of one block that pass the kind mask.
        if (!pos) return KWMIDIHOST_E_REQUEST;
        MidiSeqTrack* t = BlockTrack(h, pos);
        if (!t) return KWMIDIHOST_E_NOOBJECT;
        const DWORD kinds = mask & ~KWMIDIPLUG_SELECTED_ONLY;
        bool changed = false, any = false;
        // The range covers all events that passed the kind test, not just those that changed. If
        // the events at 480 and 960 pass and only the second flips, the notice spans 480 to 960.
        LONGLONG first = 0, last = 0;
        for (LONG j = 0; t->events && j < static_cast<LONG>(t->events->size()); ++j) {
            KWMIDIEVENT* e = EvMut(t, j);
            if (MidiPlugInEventKindTest(h, e, kinds) != S_OK) continue;
            const LONGLONG time = e->time;
            first = any ? std::min(first, time) : time;
            last = any ? std::max(last, time) : time;
            any = true;
            const DWORD before = e->flags;
            e->flags = select ? (e->flags | KWMIDIEV_SELECTED) : (e->flags & ~KWMIDIEV_SELECTED);
            changed |= before != e->flags;
        }
        if (changed) Notice(h, KWMIDINOTICE_SELECTION, select ? 0x80010000u : 0x10000u, 2, *pos, {}, first, last, 2);
        return S_OK;
    }
    auto apply = [&](MidiSeqTrack* t) {
        const DWORD before = t->flags;
        t->flags = select ? (t->flags | KWMIDITRK_BLOCKSELECTED) : (t->flags & ~KWMIDITRK_BLOCKSELECTED);
        return before != t->flags;
    };
    const DWORD word = select ? 0x80010000u : 0x10000u;
    if (pos) {
        MidiSeqTrack* t = BlockTrack(h, pos);
        if (!t) return KWMIDIHOST_E_NOOBJECT;
        if (apply(t)) Notice(h, KWMIDINOTICE_CHANGED, word, 2, {pos->track, pos->block, 0}, {}, t->start, t->start + t->length, 2);
        return S_OK;
    }
    bool changed = false;
    MidiSeqData* s = Seq(h);
    for (LONG i = 0; i < MidiSeq_GetTrackCount(s); ++i) {
        MidiSeqTrack* t = nullptr;
        MidiSeq_GetTrack(s, i, &t);
        changed |= apply(t);
    }
    if (changed) Notice(h, KWMIDINOTICE_SELECTION, word, 2, {}, {}, start, end, 2);
    return S_OK;
}

HRESULT MidiHost_Select(MidiTrackHost* h, DWORD type, ...) {
    va_list args;
    va_start(args, type);
    HRESULT hr = KWMIDIHOST_E_REQUEST;
    if (type == KWMIDIHOST_TRACK || type == KWMIDIHOST_BLOCK) {
        // The arguments must be read in exactly the order and types the caller passes: five for
        // tracks and blocks, three for events. An unknown type reads none and gives
        // KWMIDIHOST_E_REQUEST.
        const DWORD mode = va_arg(args, DWORD);
        const DWORD word = va_arg(args, DWORD);
        auto* pos = va_arg(args, MidiPlugInPos*);
        const LONGLONG start = va_arg(args, LONGLONG);
        const LONGLONG end = va_arg(args, LONGLONG);
        hr = type == KWMIDIHOST_TRACK ? MidiHost_SelectTracks(h, mode, LONG(word), pos, start, end)
                                      : MidiHost_SelectBlocks(h, mode, word, pos, start, end);
    } else if (type == KWMIDIHOST_EVENT) {
        const DWORD reserved = va_arg(args, DWORD);
        const DWORD mask = va_arg(args, DWORD);
        auto* pos = va_arg(args, MidiPlugInPos*);
        hr = MidiHost_SelectEvents(h, reserved, mask, pos);
    }
    va_end(args);
    return hr;
}

// ---- loop, now and play state -----------------------------------------------------------

HRESULT MidiHost_GetLoop(MidiTrackHost* h, MidiPlugInLoop* loop) {
    if (!h || !loop) return E_POINTER;
    loop->start = h->loopStart;
    loop->end = h->loopStart + h->loopLength;
    loop->format = MPEVENT_TIMEFORMAT_TICKS;
    return S_OK;
}

HRESULT MidiHost_SetLoop(MidiTrackHost* h, const MidiPlugInLoop* loop) {
    if (!h || !loop) return E_POINTER;
    // A valid range sets the loop's place but does not switch looping on; MidiHost_SetPlayState
    // does that. A format other than ticks, 0 or nano leaves everything as it was and returns
    // S_FALSE.
    if (loop->start < loop->end) {
        if (loop->format == 0 || loop->format == KWMIDIHOST_TIME_TICKS) {
            h->loopStart = loop->start;
            h->loopLength = loop->end - loop->start;
        } else if (loop->format == KWMIDIHOST_TIME_NANO) {
            LONGLONG s = 0, e = 0;
            // Both ends are converted and then subtracted, so the length holds even where time
            // does not map to ticks at one constant rate.
            MidiHost_ConvertTime(h, loop->start, KWMIDIHOST_TIME_NANO, 0, &s, KWMIDIHOST_TIME_TICKS);
            MidiHost_ConvertTime(h, loop->end, KWMIDIHOST_TIME_NANO, 0, &e, KWMIDIHOST_TIME_TICKS);
            h->loopStart = s;
            h->loopLength = e - s;
        } else {
            return S_FALSE;
        }
    } else {
        // An empty or reversed range switches looping off and tells the listeners so, before the
        // range itself is announced below.
        h->loopOn = 0;
        h->loopStart = loop->start;
        h->loopLength = loop->end - loop->start;
        DWORD state = 0;
        MidiHost_GetPlayState(h, &state);
        Notice(h, KWMIDINOTICE_PLAYSTATE, 0, 0, {}, {}, 0, 0, 0, state & ~KWMIDIHOST_LOOPON);
    }
    // A running preview of the track follows the loop; an empty loop stops it.
    if (Previewed(h)) {
        const tKWMIDIPREVIEWCALLS* calls = g_previewCalls.load();
        if (h->loopLength == 0) {
            // Cleared before the stop, so that a MidiEngine_NotifyPreviewStopped arriving out of
            // it finds no host and posts nothing.
            h->engine->previewHost = nullptr;
            if (calls && calls->stop) calls->stop();
        } else if (calls && calls->seek) {
            LONGLONG length = 0;
            if (h->sequence) h->sequence->GetLengthTicks(&length);
            const LONGLONG at = PreviewTime(h, h->loopStart);
            calls->seek(at, PreviewTime(h, length), at, PreviewTime(h, h->loopLength), h->loopOn);
        }
    }
    Notice(h, KWMIDINOTICE_RANGE, 0, 0, {}, {}, h->loopStart, h->loopStart + h->loopLength, 2);
    return S_OK;
}

HRESULT MidiHost_GetNow(MidiTrackHost* h, MidiPlugInNow* now) {
    if (!h || !now) return E_POINTER;
    now->position = h->nowPosition;
    now->format = h->nowFormat;
    now->extra = h->nowExtra;
    // While the track's preview plays, where it plays.
    if (Previewed(h)) {
        // The live place replaces position and format in the answer alone; the stored now position
        // is not touched.
        now->position = PreviewTicks(h, Transport_GetPreviewPos());
        now->format = KWMIDIHOST_TIME_TICKS;
    }
    return S_OK;
}

HRESULT MidiHost_SetNow(MidiTrackHost* h, const MidiPlugInNow* now) {
    if (!h || !now) return E_POINTER;
    h->nowPosition = now->position;
    h->nowFormat = now->format;
    h->nowExtra = now->extra;
    // A running preview of the track moves there.
    const tKWMIDIPREVIEWCALLS* calls = g_previewCalls.load();
    if (Previewed(h) && calls && calls->seek) {
        LONGLONG length = 0;
        if (h->sequence) h->sequence->GetLengthTicks(&length);
        const bool loop = h->loopOn && h->loopLength > 0;
        calls->seek(PreviewTime(h, now->position), PreviewTime(h, length), loop ? PreviewTime(h, h->loopStart) : -1,
                    loop ? PreviewTime(h, h->loopLength) : -1, loop ? 1 : 0);
    }
    return S_OK;
}

HRESULT MidiTrackHost_SetNowTime(MidiTrackHost* h, LONGLONG time) {
    if (!h) return E_POINTER;
    // Without a plug-in kernel nobody reads the position, so it is left as it is.
    if (!h->plugins || !h->plugins->kernel) return S_FALSE;
    // The kernel's host keeps no position of its own: the host's now position is what the
    // plug-ins read. The preview told it where it is, so it is not moved.
    h->nowPosition = PreviewTicks(h, time);
    h->nowFormat = KWMIDIHOST_TIME_TICKS;
    return S_OK;
}

HRESULT MidiTrackHost_StopPreviewIfPlaying(MidiTrackHost* h) {
    DWORD state = 0;
    const HRESULT hr = MidiHost_GetPlayState(h, &state);
    if (FAILED(hr)) return hr;
    // S_FALSE means nothing was playing. Otherwise just the playing bit is taken away, so the loop
    // switch survives the stop.
    if (!(state & KWMIDIHOST_PLAYING)) return S_FALSE;
    return MidiHost_SetPlayState(h, state & ~KWMIDIHOST_PLAYING);
}

HRESULT MidiHost_GetPlayState(MidiTrackHost* h, DWORD* state) {
    if (!h || !state) return E_POINTER;
    *state = (h->loopOn ? KWMIDIHOST_LOOPON : 0) | (Previewed(h) ? KWMIDIHOST_PLAYING : 0);
    return S_OK;
}

HRESULT MidiHost_SetPlayState(MidiTrackHost* h, DWORD state) {
    if (!h) return E_POINTER;
    if (h->portIndex < 0) return E_FAIL;
    // Looping needs a loop: asked for with a length of 0, it stays off, and the notice below
    // reports it off.
    h->loopOn = h->loopLength != 0 && (state & KWMIDIHOST_LOOPON) ? 1 : 0;
    const tKWMIDIPREVIEWCALLS* calls = g_previewCalls.load();
    const bool loop = h->loopOn && h->loopLength > 0;
    HRESULT hr = S_OK;
    if (!(state & KWMIDIHOST_PLAYING)) {
        // A stop ends a running preview of this track's data and forgets the host.
        if (Previewed(h)) {
            // The host is forgotten before the stop call, as in MidiHost_SetLoop.
            h->engine->previewHost = nullptr;
            if (calls && calls->stop) hr = calls->stop();
        }
    } else {
        LONGLONG length = 0;
        if (h->sequence) h->sequence->GetLengthTicks(&length);
        if (Previewed(h)) {
            // Already playing: moved to the loop, the position kept.
            if (calls && calls->seek)
                hr = calls->seek(-1, PreviewTime(h, length), loop ? PreviewTime(h, h->loopStart) : -1,
                                 loop ? PreviewTime(h, h->loopLength) : -1, loop ? 1 : 0);
        } else {
            // Another host's preview stops first; this track's starts from the now position.
            if (h->engine) MidiEngine_StopPreviewHost(h->engine);
            tKWTRACK* track = h->head.track;
            if (!calls || !calls->start || !track) return E_FAIL;
            // The preview takes a start and a duration, not an end: with 10 s of data and the now
            // position at 4 s it gets 4 s and 6 s.
            const LONGLONG from = PreviewTime(h, h->nowPosition);
            hr = calls->start(track, from, PreviewTime(h, length) - from, loop ? PreviewTime(h, h->loopStart) : -1,
                              loop ? PreviewTime(h, h->loopLength) : -1, loop ? TRUE : FALSE, nullptr);
            // The host counts as previewed only after a start that returned S_OK, so a failed
            // start does not show as playing.
            if (hr == S_OK && h->engine) h->engine->previewHost = h;
        }
    }
    const DWORD word = (state & ~DWORD{0x2E | KWMIDIHOST_LOOPON}) | (h->loopOn ? KWMIDIHOST_LOOPON : 0);
    Notice(h, KWMIDINOTICE_PLAYSTATE, 0, 0, {}, {}, 0, 0, 0, word);
    return hr;
}

// ---- properties -------------------------------------------------------------------------

HRESULT MidiHost_GetProperty(MidiTrackHost* h, REFGUID key, LONGLONG tick, DWORD, DWORD size, void* value) {
    if (!h || !value || size != 4) return E_INVALIDARG;
    LONG v = 0;
    if (key == KWMIDIPROP_PROJECTKEY) {
        tKWPROJECT* p = ProjectOf(h);
        // Without a project of its own the host answers from the current project's tempo map, and
        // with none the key is KWMIDI_KEY_NONE.
        if (!p) p = Project_GetCurrent();
        v = p ? TempoMap_GetKeyAt(Project_GetTempoMap(p), tick) : KWMIDI_KEY_NONE;
    } else if (key == KWMIDIPROP_KEY) {
        v = MidiTrackHost_GetKey(h);
    } else if (key == KWMIDIPROP_TRANSPOSE) {
        v = MidiTrackHost_GetChannelTranspose(h, -1);
    } else {
        return E_INVALIDARG;
    }
    // Copied bytewise, so the caller's buffer needs no particular alignment.
    std::memcpy(value, &v, 4);
    return S_OK;
}

HRESULT MidiHost_SetProperty(MidiTrackHost* h, REFGUID key, LONGLONG, DWORD, DWORD size, const void* value) {
    if (!h || !value || size != 4) return E_INVALIDARG;
    LONG v = 0;
    std::memcpy(&v, value, 4);
    if (key == KWMIDIPROP_PROJECTKEY) return E_FAIL;
    if (key == KWMIDIPROP_KEY) return MidiTrackHost_SetKey(h, v);
    if (key != KWMIDIPROP_TRANSPOSE) return E_INVALIDARG;
    // Setting the value already in force makes no undo step.
    if (v == MidiTrackHost_GetChannelTranspose(h, -1)) return S_OK;
    tKWTRACK* t = h->head.track;
    // Without a project there is no undo store, so the host's transposition is set directly.
    if (!t || !t->project) return MidiTrackHost_SetChannelTranspose(h, -1, v);
    // One step for the track's pitch, whoever changes it.
    const bool opened = SUCCEEDED(Undo_Begin(t->project, KWACT_TRACK_PITCH, nullptr));
    // The track header is saved before the pitch changes. If no step could be opened, the change
    // is still made, just without undo.
    if (opened) Undo_SaveTrack(t->project, t, KWUNDO_TRACKHEADER, FALSE);
    Track_SetPitch(t, static_cast<float>(v));
    if (opened) {
        Undo_SetChanged(t->project);
        Undo_End(t->project, FALSE);
    }
    return S_OK;
}

// ---- ports ------------------------------------------------------------------------------

HRESULT MidiTrackHost_GetPorts(MidiTrackHost* h, BOOL outputs, LONG* count, MidiPlugInPortInfo** list) {
    if (!count || !list) return E_POINTER;
    *count = 0;
    *list = nullptr;
    const tKWMIDIPORTSERVICES* svc = Midi_PortServices();
    tKWPROJECT* p = h ? ProjectOf(h) : nullptr;
    if (!p) p = Project_GetCurrent();
    const LONG n = !svc ? 0 : outputs ? (svc->count ? svc->count(p) : 0) : (svc->countInputs ? svc->countInputs(p) : 0);
    // No ports, or no port services, is reported as E_POINTER, with the count 0 and the list null.
    if (n <= 0) return E_POINTER;
    // The caller owns the list and each name in it, all from the COM task allocator; the names
    // must be freed before the list.
    auto* a = static_cast<MidiPlugInPortInfo*>(CoTaskMemAlloc(sizeof(MidiPlugInPortInfo) * static_cast<SIZE_T>(n)));
    if (!a) return E_OUTOFMEMORY;
    for (LONG i = 0; i < n; ++i) {
        MidiPlugInPortInfo& e = a[i];
        // The allocated memory is not cleared, so each entry is initialised first. Where no
        // describe function exists, the entry keeps its defaults and gets an empty name.
        e = MidiPlugInPortInfo{};
        char name[261] = {};
        if (svc->describe) svc->describe(p, outputs, i, &e.port, name, sizeof name, e.words);
        e.name = TaskText(name);
    }
    *list = a;
    *count = n;
    return S_OK;
}

// ---- the engine's previewed host ----------------------------------------------------------

HRESULT MidiEngine_StopPreviewHost(MidiEngine* e) {
    if (!e) return E_POINTER;
    // The other host's loop switch is kept; just the playing bit is missing from the state it is
    // given.
    if (MidiTrackHost* h = e->previewHost) MidiHost_SetPlayState(h, h->loopOn ? KWMIDIHOST_LOOPON : 0);
    // MidiHost_SetPlayState returns early for a host without a port, so the pointer is cleared
    // here as well.
    e->previewHost = nullptr;
    return S_OK;
}

HRESULT MidiEngine_NotifyPreviewStopped(MidiEngine* e) {
    MidiTrackHost* h = e ? e->previewHost : nullptr;
    if (!h) return S_FALSE;
    // The preview has already ended, so no stop is called. The host is forgotten before the
    // notice, so a sink that asks for the play state hears that it is not playing.
    e->previewHost = nullptr;
    Notice(h, KWMIDINOTICE_PLAYSTATE, 0, 0, {}, {}, 0, 0, 0, h->loopOn ? KWMIDIHOST_LOOPON : 0);
    return S_OK;
}

// ---- silenced tracks --------------------------------------------------------------------

namespace {

void UpdateSilenced(MidiTrackHost* h, bool pending) {
    MidiSeqData* s = Seq(h);
    if (!s) return;
    const LONG soloed = CountFlag(s, KWMIDITRK_SOLOED);
    for (LONG i = 0; i < MidiSeq_GetTrackCount(s); ++i) {
        MidiSeqTrack* t = nullptr;
        MidiSeq_GetTrack(s, i, &t);
        const bool solo = (t->flags & KWMIDITRK_SOLOED) != 0;
        // A soloed track loses the silenced flag even if it is muted, and with no solo anywhere
        // the unmuted tracks lose it. While something is soloed, the others gain it. That leaves
        // muted tracks when nothing is soloed: their flag is not touched and no notice is made.
        if ((soloed == 0 || solo) && (!(t->flags & KWMIDITRK_MUTED) || solo)) {
            t->flags &= ~KWMIDITRK_SILENCED;
        } else if (soloed > 0 && !solo) {
            t->flags |= KWMIDITRK_SILENCED;
        } else {
            continue;
        }
        if (pending) {
            MidiPlugInNotice n{};
            n.kind = KWMIDINOTICE_CHANGED;
            n.oldPos = {TrackHandle(h, t), 0, 0};
            // The notice is queued whatever the thread, and no lock is taken here: the caller must
            // already hold the host's.
            h->pendingNotices.push_back(n);
        } else {
            Notice(h, KWMIDINOTICE_CHANGED, 0, 0, {TrackHandle(h, t), 0, 0});
        }
    }
}

}  // namespace

void MidiTrackHost_UpdateSilencedTracks(MidiTrackHost* h) {
    // Delivered through MidiTrackHost_PostNotice, so on the UI thread the sinks hear of each track
    // within this call.
    UpdateSilenced(h, false);
}

void MidiTrackHost_UpdateSilencedTracksPending(MidiTrackHost* h) {
    UpdateSilenced(h, true);
}
