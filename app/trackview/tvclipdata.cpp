// The track view's clip data: the list of clip items a copy builds (events cut to a range,
// envelope spans of tracks and buses, whole tracks with their persisted bytes), its byte stream
// on the clipboard (written only when the clipboard asks: delayed rendering), the reader of
// that stream, which treats it as outside input, and the can-paste query. UI thread.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/project/files/enveloperecords.h"
#include "app/project/files/streamio.h"
#include "app/project/files/trackrecords.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/render/mixer/busclient.h"
#include "app/render/mixer/projmixer.h"
#include "app/trackview/tvclip.h"
#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/timers.h"
#include "platform/clipboard.h"
#include "platform/com.h"
#include "platform/memory.h"
#include "platform/window.h"

namespace {

// Severity bit set, so FAILED() sees it. Returned both when the stream ends early and when an item
// or header decodes to values the plausibility checks refuse, so a caller cannot tell truncation
// from bad values by this code.
constexpr HRESULT kClipShortRead = static_cast<HRESULT>(0x8004E008u);
constexpr HRESULT kClipShortWrite = static_cast<HRESULT>(0x8004E009u);
// Bit in a track's flags that selects the tracks whose envelopes
// TvEdit_CopyEnvelopesOfTouchedTracks copies. This code only tests it, so the flag must already be
// set when the copy starts.
constexpr DWORD kDataTouched = 0x40000;
// Highest index accepted from a stream. It bounds bus numbers as well as track indexes, because a
// bus envelope item keeps its bus number in trackIndex.
constexpr LONG kClipMaxTrackIndex = 0xFFFF;
constexpr UINT kClipWaitCursor = 0x7F02;

LONG DataCount(const tKWLIST* list) {
    return list ? list->nItems : 0;
}

// Works on a header and on an item alike because both begin with their LONG kind. That field has
// to stay first in both structs, since the list holds untyped pointers and this is how they are
// told apart.
LONG DataKindOf(const void* item) {
    return item ? *static_cast<const LONG*>(item) : 0;
}

ClipItem* DataItemAt(tKWLIST* list, LONG i) {
    return static_cast<ClipItem*>(KwList_Word(list, i));
}

// Stores the pointer itself, so after success the list holds the item and TvEdit_FreeClipList will
// free it. After a failure the caller still owns it and must delete it. Whatever the list's error
// was, the caller sees E_FAIL.
HRESULT DataAppend(tKWLIST* list, void* item) {
    return SUCCEEDED(KwList_InsertList(list, list->nItems, &item, 1)) ? S_OK : E_FAIL;
}

// Zero-filled memory matters here: a half-built item has null name and trackData pointers and an
// empty envelope set, so DeleteClipItem can be called on it at any point of a failed copy or read.
ClipItem* NewClipItem(LONG kind) {
    auto* item = static_cast<ClipItem*>(calloc(1, sizeof(ClipItem)));
    if (item) item->kind = kind;
    return item;
}

// A header is a ClipHeader and owns no blocks, so it must not go through TvEdit_FreeClipItem,
// which would treat it as a ClipItem. Both types are allocated with calloc, so the same free fits
// either.
void DeleteClipItem(void* item) {
    if (DataKindOf(item) != KWCLIP_HEADER) TvEdit_FreeClipItem(static_cast<ClipItem*>(item));
    free(item);
}

// Called once per event during a long copy. After more than 500 ms it shows the wait cursor and
// stores the previous one in *cursor, which lets the caller restore it and also keeps later calls
// from swapping again.
void CopyWaitCursor(DWORD startTime, HCURSOR* cursor) {
    if (cursor && !*cursor && KwGetMillisec() - startTime > 500)
        *cursor = SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(kClipWaitCursor)));
}

// The 216 stream bytes of an item; the pointer fields are written as zeros.
void EncodeItem(const ClipItem* it, BYTE* b) {
    // Clearing the whole record first fixes the bytes no field is written to, such as 20 to 23 and
    // 108 to 199, so neither heap addresses nor stack leftovers reach the clipboard.
    memset(b, 0, KWCLIP_ITEM_BYTES);
    kwbytes::PutLE32(b + 0, uint32_t(it->kind));
    kwbytes::PutLE32(b + 4, uint32_t(it->trackKind));
    kwbytes::PutLE32(b + 8, uint32_t(it->trackIndex));
    kwbytes::PutLE32(b + 12, uint32_t(it->trackId));
    kwbytes::PutLE32(b + 16, it->eventFlags);
    kwbytes::PutLE64(b + 24, uint64_t(it->start));
    kwbytes::PutLE64(b + 32, uint64_t(it->length));
    // Offset 40 has two meanings chosen by kind: the 32-bit size of the track bytes for a whole
    // track, the 64-bit snap offset for the others. DecodeItem makes the same choice, so kind has
    // to be decoded before this field.
    if (it->kind == KWCLIP_TRACK)
        kwbytes::PutLE32(b + 40, uint32_t(it->trackDataSize));
    else
        kwbytes::PutLE64(b + 40, uint64_t(it->snapOffset));
    // Pitch, rate and gain travel as raw bit patterns through memcpy, which keeps the values exact
    // and avoids aliasing a floating-point object as an integer. NaN and infinity survive the trip
    // too, which is why PlausibleEventValues tests for them after reading.
    uint64_t bits;
    memcpy(&bits, &it->pitch, 8);
    kwbytes::PutLE64(b + 48, bits);
    memcpy(&bits, &it->rate, 8);
    kwbytes::PutLE64(b + 56, bits);
    uint32_t gain;
    memcpy(&gain, &it->fades.gain, 4);
    kwbytes::PutLE32(b + 64, gain);
    kwbytes::PutLE32(b + 68, it->fades.flags);
    kwbytes::PutLE32(b + 72, uint32_t(it->fades.curveIn));
    kwbytes::PutLE32(b + 76, uint32_t(it->fades.curveOut));
    kwbytes::PutLE64(b + 80, uint64_t(it->fades.fadeIn));
    kwbytes::PutLE64(b + 88, uint64_t(it->fades.fadeOut));
    kwbytes::PutLE64(b + 96, uint64_t(it->mediaOffset));
    kwbytes::PutLE32(b + 104, uint32_t(it->nameSize));
    kwbytes::PutLE64(b + 200, uint64_t(it->oneShotLength));
    kwbytes::PutLE32(b + 208, uint32_t(it->busKind));
}

// Offsets must mirror EncodeItem exactly. The item is reset first, so its pointers are null
// whatever the stream held in their place; the name, track bytes and envelopes are filled in later
// by TvEdit_ReadClipItem.
void DecodeItem(const BYTE* b, ClipItem* it) {
    *it = ClipItem{};
    it->kind = LONG(kwbytes::GetLE32(b + 0));
    it->trackKind = LONG(kwbytes::GetLE32(b + 4));
    it->trackIndex = LONG(kwbytes::GetLE32(b + 8));
    it->trackId = LONG(kwbytes::GetLE32(b + 12));
    it->eventFlags = kwbytes::GetLE32(b + 16);
    it->start = LONGLONG(kwbytes::GetLE64(b + 24));
    it->length = LONGLONG(kwbytes::GetLE64(b + 32));
    if (it->kind == KWCLIP_TRACK)
        it->trackDataSize = LONG(kwbytes::GetLE32(b + 40));
    else
        it->snapOffset = LONGLONG(kwbytes::GetLE64(b + 40));
    uint64_t bits = kwbytes::GetLE64(b + 48);
    memcpy(&it->pitch, &bits, 8);
    bits = kwbytes::GetLE64(b + 56);
    memcpy(&it->rate, &bits, 8);
    const uint32_t gain = kwbytes::GetLE32(b + 64);
    memcpy(&it->fades.gain, &gain, 4);
    it->fades.flags = kwbytes::GetLE32(b + 68);
    it->fades.curveIn = LONG(kwbytes::GetLE32(b + 72));
    it->fades.curveOut = LONG(kwbytes::GetLE32(b + 76));
    it->fades.fadeIn = LONGLONG(kwbytes::GetLE64(b + 80));
    it->fades.fadeOut = LONGLONG(kwbytes::GetLE64(b + 88));
    it->mediaOffset = LONGLONG(kwbytes::GetLE64(b + 96));
    it->nameSize = LONG(kwbytes::GetLE32(b + 104));
    it->oneShotLength = LONGLONG(kwbytes::GetLE64(b + 200));
    it->busKind = LONG(kwbytes::GetLE32(b + 208));
}

void EncodeHeader(const ClipHeader* h, BYTE* b) {
    kwbytes::PutLE32(b + 0, uint32_t(h->kind));
    kwbytes::PutLE32(b + 4, uint32_t(h->contentKind));
    kwbytes::PutLE32(b + 8, uint32_t(h->itemCount));
    kwbytes::PutLE32(b + 12, uint32_t(h->firstTrackIndex));
    kwbytes::PutLE32(b + 16, uint32_t(h->trackSpan));
    kwbytes::PutLE32(b + 20, 0);
    kwbytes::PutLE64(b + 24, uint64_t(h->start));
    kwbytes::PutLE64(b + 32, uint64_t(h->length));
}

void DecodeHeader(const BYTE* b, ClipHeader* h) {
    h->kind = LONG(kwbytes::GetLE32(b + 0));
    h->contentKind = LONG(kwbytes::GetLE32(b + 4));
    h->itemCount = LONG(kwbytes::GetLE32(b + 8));
    h->firstTrackIndex = LONG(kwbytes::GetLE32(b + 12));
    h->trackSpan = LONG(kwbytes::GetLE32(b + 16));
    h->reserved = 0;
    h->start = LONGLONG(kwbytes::GetLE64(b + 24));
    h->length = LONGLONG(kwbytes::GetLE64(b + 32));
}

// A failed query counts as nothing left. Size checks built on it then refuse the data, and the
// loop over a stream without a header stops instead of running on.
ULONGLONG StreamBytesLeft(IStream* stream) {
    ULONGLONG size = 0, left = 0;
    return SUCCEEDED(ProjFile_GetStreamExtent(stream, &size, &left)) ? left : 0;
}

// What an item read from a stream may hold: the kinds, indexes and sizes a writer of the
// program makes; anything else is refused before its blocks are allocated.
// Positions beyond any real project, as the project reader refuses them: the paste's sums of
// positions then stay within range.
constexpr LONGLONG kClipPositionLimit = 1ll << 56;

// Negative positions are allowed, down to the same limit. A signed 64-bit value holds 127 times
// 2^56, so adding a handful of accepted values cannot overflow.
bool PlausiblePosition(LONGLONG t) {
    return t >= -kClipPositionLimit && t <= kClipPositionLimit;
}

bool PlausibleSpan(LONGLONG length) {
    return length >= 0 && length <= kClipPositionLimit;
}

// What an event item carries into the model: times in range, finite pitch, rate and gain.
bool PlausibleEventValues(const ClipItem* it) {
    // The two special lengths are accepted by exact value, since they need not lie within the
    // normal span limit. Code that uses an event's length must therefore be ready for them.
    const bool special = it->length == KW_LENGTH_ENDLESS || it->length == KW_LENGTH_MAX;
    if (!(PlausibleSpan(it->length) || special) || !PlausiblePosition(it->mediaOffset) ||
        !PlausiblePosition(it->snapOffset) || !PlausibleSpan(it->oneShotLength))
        return false;
    if (!PlausibleSpan(it->fades.fadeIn) || !PlausibleSpan(it->fades.fadeOut)) return false;
    if (!std::isfinite(it->pitch) || !std::isfinite(it->rate) || !std::isfinite(it->fades.gain)) return false;
    // The finite test above has already removed NaN, so this range check only has to deal with
    // ordinary numbers.
    return it->fades.gain >= 0.0f && it->fades.gain <= KWREC_EVENTGAIN_MAX;
}

bool PlausibleItem(const ClipItem* it) {
    // A range test, so it relies on the item kinds having KWCLIP_EVENT as the lowest and
    // KWCLIP_TRACK as the highest value. TvEdit_WriteClipList and ForeignClipKind depend on the
    // same order.
    if (it->kind < KWCLIP_EVENT || it->kind > KWCLIP_TRACK) return false;
    if (!PlausiblePosition(it->start)) return false;
    if (it->kind == KWCLIP_EVENT && !PlausibleEventValues(it)) return false;
    if (it->kind == KWCLIP_ENVELOPE && !PlausibleSpan(it->length)) return false;
    // Track kind 0 marks an envelope that belongs to a bus. Such an item must name a bus kind from
    // 2 to 5, while items that belong to a track must have busKind 0, so one item can never claim
    // both owners.
    if (it->kind == KWCLIP_ENVELOPE && it->trackKind == 0)
        return it->busKind >= 2 && it->busKind <= 5 && it->trackIndex >= 0 && it->trackIndex <= kClipMaxTrackIndex;
    if (it->trackKind != KWTRACK_AUDIO && it->trackKind != KWTRACK_MIDI) return false;
    if (it->busKind != 0) return false;
    return it->trackIndex >= 0 && it->trackIndex <= kClipMaxTrackIndex;
}

// An envelope span item over a copy of the set's points in [start, start + length); 1 when
// the range holds none.
HRESULT AddEnvelopeSpan(tKWLIST* list, const EnvelopeSet* source, LONGLONG start, LONGLONG length, LONG envelopeId,
                LONG trackKind, LONG trackIndex, LONG trackId, LONG busKind) {
    if (!source || Envelope_GetCount(source) == 0) return 1;
    ClipItem* item = NewClipItem(KWCLIP_ENVELOPE);
    if (!item) return E_OUTOFMEMORY;
    HRESULT hr = Envelope_SetTimeSpan(&item->envelopes, source, nullptr, start, length, envelopeId);
    // The requested range is replaced by the one the copied points really cover, so the item's
    // start and length can be narrower than what was asked for. If that leaves no positive length,
    // the item is dropped and the result is 1.
    if (SUCCEEDED(hr) && Envelope_GetCount(&item->envelopes) > 0)
        Envelope_GetPointsTimeRange(&item->envelopes, &start, &length, envelopeId);
    if (FAILED(hr) || length <= 0 || Envelope_GetCount(&item->envelopes) == 0) {
        DeleteClipItem(item);
        return FAILED(hr) ? hr : 1;
    }
    item->trackKind = trackKind;
    item->trackIndex = trackIndex;
    item->trackId = trackId;
    item->busKind = busKind;
    item->start = start;
    item->length = length;
    // The set points back at the item that contains it. This holds only because the item stays at
    // its heap address; the list moves pointers, not items.
    item->envelopes.owner = item;
    hr = DataAppend(list, item);
    if (FAILED(hr)) DeleteClipItem(item);
    return hr;
}

}  // namespace

// Each selected event is clipped to the range and gives its own span; overlapping events are not
// merged. With a range of 100 to 200, an event from 50 to 150 gives start 100, length 50. An event
// that merely touches an edge gives nothing, and a null track gives an empty result.
std::vector<TvSpan> TvEdit_SelectedEventSpans(tKWTRACK* track, LONGLONG start, LONGLONG length) {
    std::vector<TvSpan> spans;
    const LONGLONG end = start + length;
    for (LONG j = 0; track && j < Track_GetEventCount(track); ++j) {
        tKWEVENT* e = Track_GetEvent(track, j);
        if (!(e->flags & KWEVENT_FLAG_SELECTED)) continue;
        const LONGLONG s = std::max(e->start, start), f = std::min(Event_GetEndTicks(e), end);
        if (f > s) spans.push_back({s, f - s});
    }
    return spans;
}

// Registered once per process and kept. Windows returns the same id for the same name in every
// process, which is what lets two running copies of the program exchange clips.
UINT TvEdit_ClipFormat() {
    static const UINT format = RegisterClipboardFormatA(kTrackViewClipFormat);
    return format;
}

// A header in first place is believed as it stands; otherwise the figures are computed from the
// items. An empty or null list gives zeros and a null header. Each output pointer may be null, so
// callers ask only for what they need.
void TvEdit_GetClipStats(tKWLIST* list, LONGLONG* start, LONG* firstTrack, LONGLONG* length, LONG* trackSpan,
                         LONG* kind, ClipHeader** header) {
    LONGLONG s = 0, l = 0;
    LONG first = 0, span = 0, k = 0;
    ClipHeader* h = nullptr;
    if (DataCount(list) > 0 && DataKindOf(KwList_Word(list, 0)) == KWCLIP_HEADER) {
        h = static_cast<ClipHeader*>(KwList_Word(list, 0));
        s = h->start;
        l = h->length;
        first = h->firstTrackIndex;
        span = h->trackSpan;
        k = h->contentKind;
    } else if (DataCount(list) > 0) {
        bool any = false;
        LONGLONG earliest = 0, latest = 0;
        LONG low = 0, high = 0, events = 0, spans = 0;
        for (LONG i = 0; i < DataCount(list); ++i) {
            const ClipItem* it = DataItemAt(list, i);
            // Whole-track items add nothing to the extent, the track range or the counts. A list
            // of nothing but tracks comes out as start 0, span 0 and kind KWCLIP_EVENT, so
            // TvEdit_AddClipHeader needs its wholeTracks argument to record the real kind.
            if (it->kind != KWCLIP_EVENT && it->kind != KWCLIP_ENVELOPE) continue;
            (it->kind == KWCLIP_EVENT ? events : spans) += 1;
            const LONGLONG e = it->start + it->length;
            if (!any || it->start < earliest) earliest = it->start;
            if (!any || e > latest) latest = e;
            if (!any || it->trackIndex < low) low = it->trackIndex;
            if (!any || it->trackIndex > high) high = it->trackIndex;
            any = true;
        }
        if (any) {
            // Two items, at 100 for 50 on track 2 and at 300 for 100 on track 4, give start 100,
            // length 300, first track 2 and a span of 3 tracks. An item with a negative length can
            // put latest before earliest; the length is then 0.
            s = std::min(earliest, latest);
            l = std::max<LONGLONG>(latest - earliest, 0);
            first = std::min(low, high);
            span = std::max<LONG>(high - low + 1, 0);
        }
        // Only a single envelope span with no events counts as envelope content. Two spans, or a
        // span together with events, are reported as events, and TvEdit_CanPaste then refuses them
        // for the envelope tool when the view owns the clipboard.
        k = spans == 1 && events == 0 ? KWCLIP_ENVELOPE : KWCLIP_EVENT;
    }
    if (start) *start = s;
    if (length) *length = l;
    if (firstTrack) *firstTrack = first;
    if (trackSpan) *trackSpan = span;
    if (kind) *kind = k;
    if (header) *header = h;
}

// The header goes in at index 0, where the other functions look for it, and only after the figures
// have been taken from the items. Given times replace the computed start and length, but the track
// range always comes from the list. An empty list still receives its header, and the result is
// then 1.
HRESULT TvEdit_AddClipHeader(tKWLIST* list, int useGiven, LONGLONG start, LONGLONG length, int wholeTracks) {
    if (!list) return E_FAIL;
    const LONG items = DataCount(list);
    auto* h = static_cast<ClipHeader*>(calloc(1, sizeof(ClipHeader)));
    if (!h) return E_OUTOFMEMORY;
    LONG kind = 0;
    TvEdit_GetClipStats(list, &h->start, &h->firstTrackIndex, &h->length, &h->trackSpan, &kind, nullptr);
    h->kind = KWCLIP_HEADER;
    h->contentKind = wholeTracks ? KWCLIP_TRACK : kind;
    h->itemCount = items;
    if (useGiven) {
        h->start = start;
        h->length = length;
    }
    void* word = h;
    const HRESULT hr = KwList_InsertList(list, 0, &word, 1);
    if (FAILED(hr)) {
        free(h);
        return hr;
    }
    return items == 0 ? 1 : hr;
}

// Overlap is strict, so an event that only touches the range is skipped, as is one without a
// track. The result is S_OK even when no event overlapped; 1 means the event list itself was
// empty. After an error the items already appended stay in the list for the caller to free.
HRESULT TvEdit_CopyEventsInRange(tKWPROJECT*, tKWLIST* events, tKWLIST* list, LONGLONG r0, LONGLONG rangeLength,
                                 DWORD startTime, HCURSOR* cursor) {
    if (DataCount(events) == 0) return 1;
    const LONGLONG r1 = r0 + rangeLength;
    for (LONG i = 0; i < DataCount(events); ++i) {
        CopyWaitCursor(startTime, cursor);
        auto* e = static_cast<tKWEVENT*>(KwList_Word(events, i));
        tKWTRACK* t = e->track;
        const LONGLONG s = e->start, end0 = Event_GetEndTicks(e), len = Event_GetLengthTicks(e);
        if (!(end0 > r0 && s < r1) || !t) continue;
        // Both values are measured from the event's start. For a range from 100 to 200 and an
        // event at 80 of length 200, cut is 20 and end is 120, so the item starts at 100 and is
        // 100 long.
        const LONGLONG cut = std::max<LONGLONG>(r0 - s, 0);
        const LONGLONG end = std::min(r1 - s, len);
        ClipItem* it = NewClipItem(KWCLIP_EVENT);
        if (!it) return E_OUTOFMEMORY;
        it->trackKind = LONG(t->kind);
        it->trackIndex = LONG(t->index);
        it->trackId = LONG(t->id);
        it->eventFlags = e->flags & KWCLIP_EVENT_FLAGS;
        it->start = s + cut;
        it->length = end - cut;
        it->pitch = e->pitch;
        it->rate = e->rate;
        it->fades = e->fades;
        // For a one-shot track the event's own stored length is kept uncut beside the item's
        // length, which may have been shortened by the range.
        if (t->trackType == KWTRACKTYPE_ONESHOT) it->oneShotLength = e->length;
        // The media position is taken at the first copied tick, not at the event's start. On a
        // beatmapped track the track's beatmap offset is subtracted, so the stored value does not
        // depend on the source track's offset; it may become negative, which PlausiblePosition
        // allows.
        it->mediaOffset = Event_MediaOffsetAt(e, std::max(r0, s));
        if (t->trackType == KWTRACKTYPE_BEATMAPPED) it->mediaOffset -= Track_GetBeatmapOffset(t);
        // The snap point moves with the new start. An offset of 30 with a cut of 20 becomes 10;
        // one that falls before the cut or past the item's end goes back to 0.
        it->snapOffset = e->snapOffset - cut;
        if (it->snapOffset < 0 || it->snapOffset >= it->length) it->snapOffset = 0;
        // Each fade loses the part cut from its own side. Continuing the example, a fade-in of 50
        // becomes 30, and a fade-out of 90 loses the 80 ticks cut at the end and becomes 10. The
        // fade-out is also held to what the fade-in leaves, so the two never overlap; hence
        // fade-in must be settled first.
        if (it->fades.fadeIn) it->fades.fadeIn = std::clamp<LONGLONG>(it->fades.fadeIn - cut, 0, it->length);
        if (it->fades.fadeOut) {
            const LONGLONG f = it->fades.fadeOut - (len - end);
            it->fades.fadeOut = f < 0 ? 0 : std::min(f, it->length - it->fades.fadeIn);
        }
        if (FAILED(DataAppend(list, it))) {
            DeleteClipItem(it);
            return E_FAIL;
        }
    }
    return S_OK;
}

HRESULT TvEdit_CopyTrackEnvelopeSpan(tKWPROJECT*, tKWTRACK* track, tKWLIST* list, LONGLONG start, LONGLONG length,
                                     LONG envelopeId) {
    if (!track) return 1;
    return AddEnvelopeSpan(list, &track->envelopes, start, length, envelopeId, LONG(track->kind), LONG(track->index),
                   LONG(track->id), 0);
}

// The owner's first LONG tells which struct it is, so it is read before any cast. A set without an
// owner, or with an owner of another type, gives 1 and adds nothing.
HRESULT TvEdit_CopyEnvelopeSpan(tKWPROJECT* project, EnvelopeSet* set, tKWLIST* list, LONGLONG start,
                                LONGLONG length, LONG envelopeId) {
    if (!set) return 1;
    const LONG ownerType = set->owner ? *static_cast<const LONG*>(set->owner) : 0;
    if (ownerType == KWTYPE_TRACK)
        return TvEdit_CopyTrackEnvelopeSpan(project, static_cast<tKWTRACK*>(set->owner), list, start, length,
                                            envelopeId);
    if (ownerType == KWENV_OWNER_BUS) {
        // A bus row's set: its owner record names the bus.
        IKWMixerIn* bus = static_cast<const BusEnvelopeOwner*>(set->owner)->bus;
        if (!bus) return 1;
        return AddEnvelopeSpan(list, set, start, length, envelopeId, 0, bus->GetNumber(), 0, bus->GetKind());
    }
    return 1;
}

// The result becomes S_OK as soon as one bus has added a span, and a later bus without points in
// the range does not undo that. It stays 1 if none did. A failure stops the loop and leaves
// earlier items in the list.
HRESULT TvEdit_CopyBusEnvelopeSpans(tKWPROJECT* project, tKWLIST* list, LONGLONG start, LONGLONG length) {
    tKWLIST* buses = project ? ProjMixer_GetBusList(project) : nullptr;
    HRESULT result = 1;
    for (LONG i = 0; i < DataCount(buses); ++i) {
        IKWMixerIn* bus = ProjMixer_GetBusAt(project, i);
        EnvelopeSet* set = bus ? ProjMixer_GetBusEnvelopes(bus) : nullptr;
        if (!set || Envelope_GetCount(set) == 0) continue;
        const HRESULT hr = AddEnvelopeSpan(list, set, start, length, -1, 0, bus->GetNumber(), 0, bus->GetKind());
        if (FAILED(hr)) return hr;
        if (hr == S_OK) result = S_OK;
    }
    return result;
}

HRESULT TvEdit_CopyTrackItem(tKWPROJECT*, tKWTRACK* track, tKWLIST* list) {
    if (!track || !list) return E_FAIL;
    ClipItem* it = NewClipItem(KWCLIP_TRACK);
    if (!it) return E_OUTOFMEMORY;
    it->trackKind = LONG(track->kind);
    it->trackIndex = LONG(track->index);
    it->trackId = LONG(track->id);
    const char* name = track->media ? track->media->fileName : "";
    // The size counts the terminating zero, so a track without media still has a name of one byte.
    // The reader insists on at least one byte and on a final zero.
    it->nameSize = LONG(strlen(name) + 1);
    it->name = static_cast<char*>(calloc(size_t(it->nameSize), 1));
    if (!it->name) {
        DeleteClipItem(it);
        return E_OUTOFMEMORY;
    }
    memcpy(it->name, name, size_t(it->nameSize));
    IStream* s = nullptr;
    // The length of the persisted track is unknown until it has been written, so it goes to a
    // memory stream first. The distance between the two positions gives the size, then the stream
    // is rewound and the bytes are read into the item's own block.
    HRESULT hr = ProjFile_CreateMemStream(nullptr, TRUE, &s);
    if (SUCCEEDED(hr)) {
        const LONGLONG before = KwStream_Tell(s);
        hr = SUCCEEDED(Track_Persist(track, s, TRUE, TRUE)) ? S_OK : E_FAIL;
        const LONGLONG after = KwStream_Tell(s);
        // The size is kept in a signed 32-bit field, so anything of 2 GB or more is refused. A
        // track that persisted no bytes is a failure too, matching the reader's demand for at
        // least one.
        if (SUCCEEDED(hr) && after > before && after - before < 0x7FFFFFFF) {
            it->trackDataSize = LONG(after - before);
            it->trackData = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(it->trackDataSize));
            if (!it->trackData) hr = E_OUTOFMEMORY;
            if (SUCCEEDED(hr)) hr = KwStream_SeekTo(s, ULONGLONG(before));
            if (SUCCEEDED(hr)) {
                hr = ProjFile_ReadAll(s, GlobalLock(it->trackData), ULONG(it->trackDataSize));
                GlobalUnlock(it->trackData);
            }
        } else if (SUCCEEDED(hr)) {
            hr = E_FAIL;
        }
        s->Release();
    }
    if (SUCCEEDED(hr)) hr = DataAppend(list, it);
    if (FAILED(hr)) DeleteClipItem(it);
    return FAILED(hr) ? hr : S_OK;
}

// With wholeRange set, each touched track gives at most one item for the full range. Otherwise
// there is one item per selected event span, so envelope points between the selected events are
// left out.
HRESULT TvEdit_CopyEnvelopesOfTouchedTracks(tKWPROJECT* project, tKWLIST* list, LONGLONG start, LONGLONG length,
                                            int wholeRange) {
    HRESULT result = 1;
    for (LONG i = 0; project && i < Project_GetTrackCount(project); ++i) {
        tKWTRACK* t = Project_GetTrack(project, i);
        if (!(t->flags & kDataTouched)) continue;
        if (wholeRange) {
            result = TvEdit_CopyTrackEnvelopeSpan(project, t, list, start, length, -1);
            if (FAILED(result)) return result;
            continue;
        }
        for (const TvSpan& span : TvEdit_SelectedEventSpans(t, start, length)) {
            result = TvEdit_CopyTrackEnvelopeSpan(project, t, list, span.start, span.length, -1);
            if (FAILED(result)) return result;
        }
    }
    return result;
}

// The fixed record comes first, followed by what its kind needs: the points of an envelope, or the
// name and then the track bytes. TvEdit_ReadClipItem expects this order. A failure moves the
// stream back to where the item began, so its position never ends inside a partial item.
HRESULT TvEdit_WriteClipItem(const ClipItem* item, IStream* stream) {
    if (!item || !stream) return E_FAIL;
    const LONGLONG at = KwStream_Tell(stream);
    BYTE bytes[KWCLIP_ITEM_BYTES];
    EncodeItem(item, bytes);
    HRESULT hr = ProjFile_WriteAll(stream, bytes, KWCLIP_ITEM_BYTES) == S_OK ? S_OK : kClipShortWrite;
    if (SUCCEEDED(hr) && item->kind == KWCLIP_ENVELOPE) hr = Track_PersistEnvelope(&item->envelopes, stream, TRUE);
    if (SUCCEEDED(hr) && item->kind == KWCLIP_TRACK) {
        if (item->nameSize > 0) hr = ProjFile_WriteAll(stream, item->name, ULONG(item->nameSize));
        if (SUCCEEDED(hr) && item->trackDataSize > 0) {
            hr = ProjFile_WriteAll(stream, GlobalLock(item->trackData), ULONG(item->trackDataSize));
            GlobalUnlock(item->trackData);
        }
    }
    if (FAILED(hr)) KwStream_SeekTo(stream, ULONGLONG(at));
    return hr;
}

HRESULT TvEdit_WriteClipList(tKWLIST* list, IStream* stream) {
    if (DataCount(list) == 0 || !stream) return E_FAIL;
    // Every stream starts with its header, made here for a list that has none, and counting
    // the items that really follow it.
    ClipHeader head{};
    ClipHeader* own = nullptr;
    TvEdit_GetClipStats(list, &head.start, &head.firstTrackIndex, &head.length, &head.trackSpan, &head.contentKind,
                        &own);
    // An existing header keeps its times, track range and content kind, but its count is always
    // replaced. A list with a header and three items writes a count of 3 and starts the loop at
    // index 1, so the header is not written twice.
    if (own) head = *own;
    const LONG first = own ? 1 : 0;
    head.kind = KWCLIP_HEADER;
    head.itemCount = DataCount(list) - first;
    BYTE bytes[KWCLIP_HEADER_BYTES];
    EncodeHeader(&head, bytes);
    if (ProjFile_WriteAll(stream, bytes, KWCLIP_HEADER_BYTES) != S_OK) return kClipShortWrite;
    for (LONG i = first; i < DataCount(list); ++i) {
        void* word = KwList_Word(list, i);
        const LONG kind = DataKindOf(word);
        if (kind < KWCLIP_EVENT || kind > KWCLIP_TRACK) return E_FAIL;
        const HRESULT hr = TvEdit_WriteClipItem(static_cast<ClipItem*>(word), stream);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT TvEdit_ReadClipItem(IStream* stream, tKWPROJECT* project, tKWLIST* list) {
    BYTE bytes[KWCLIP_ITEM_BYTES];
    ULONG got = 0;
    if (FAILED(stream->Read(bytes, KWCLIP_ITEM_BYTES, &got)) || got != KWCLIP_ITEM_BYTES) return kClipShortRead;
    ClipItem* it = NewClipItem(0);
    if (!it) return E_OUTOFMEMORY;
    DecodeItem(bytes, it);
    HRESULT hr = PlausibleItem(it) ? S_OK : kClipShortRead;
    // Flag bits outside the set that a copy is allowed to carry are removed, the same mask
    // TvEdit_CopyEventsInRange uses. Bits set by another writer thus never reach the model.
    it->eventFlags &= KWCLIP_EVENT_FLAGS;
    if (it->kind != KWCLIP_TRACK) it->nameSize = 0;
    if (SUCCEEDED(hr) && it->kind == KWCLIP_TRACK) {
        // Both sizes are held to what the stream still has before anything is allocated, and
        // the name must end within its own bytes.
        const ULONGLONG left = StreamBytesLeft(stream);
        // The order of the tests matters: the name size is known to fit before it is subtracted
        // from left, so the unsigned difference cannot wrap. With 100 bytes left and a name of 20,
        // the track data may take up to 80.
        if (it->nameSize < 1 || ULONGLONG(it->nameSize) > left || it->nameSize > KW_NAME_MAX ||
            it->trackDataSize < 1 || ULONGLONG(it->trackDataSize) > left - ULONGLONG(it->nameSize))
            hr = kClipShortRead;
        if (SUCCEEDED(hr)) {
            it->name = static_cast<char*>(calloc(size_t(it->nameSize), 1));
            hr = it->name ? ProjFile_ReadAll(stream, it->name, ULONG(it->nameSize)) : E_OUTOFMEMORY;
        }
        if (SUCCEEDED(hr) && it->name[it->nameSize - 1] != 0) hr = kClipShortRead;
        if (SUCCEEDED(hr)) {
            it->trackData = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(it->trackDataSize));
            if (!it->trackData) hr = E_OUTOFMEMORY;
        }
        if (SUCCEEDED(hr)) {
            hr = ProjFile_ReadAll(stream, GlobalLock(it->trackData), ULONG(it->trackDataSize));
            GlobalUnlock(it->trackData);
        }
    } else {
        it->trackDataSize = 0;
    }
    if (SUCCEEDED(hr) && it->kind == KWCLIP_ENVELOPE) {
        hr = Track_CreateEnvelope(stream, TRUE, project, &it->envelopes, it);
        it->envelopes.owner = it;
    }
    if (SUCCEEDED(hr)) hr = DataAppend(list, it);
    // Until the append succeeds the item belongs to this function, so every failure above ends
    // here and frees whatever was allocated so far. The stream position is not restored.
    if (FAILED(hr)) DeleteClipItem(it);
    return FAILED(hr) ? hr : S_OK;
}

// Items are appended as they are read and stay in the list when a later one fails, so the caller
// must decide whether to keep a partial list. A header without items is accepted as a valid, empty
// clip.
HRESULT TvEdit_ReadClipList(tKWPROJECT* project, tKWLIST* list, IStream* stream) {
    if (!list || !stream) return E_FAIL;
    const LONGLONG at = KwStream_Tell(stream);
    BYTE bytes[KWCLIP_HEADER_BYTES];
    ULONG got = 0;
    HRESULT hr = stream->Read(bytes, KWCLIP_HEADER_BYTES, &got);
    if (FAILED(hr)) return hr;
    if (got < KWCLIP_HEADER_BYTES) return E_FAIL;
    if (LONG(kwbytes::GetLE32(bytes)) != KWCLIP_HEADER) {
        // No header (an older writer's stream): its items run to the stream's end; the value
        // where a header keeps its count is an item's track index, not a count.
        KwStream_SeekTo(stream, ULONGLONG(at));
        // The loop must end, because each pass either consumes at least one full record or fails.
        // A tail shorter than a record is reported as a short read.
        while (StreamBytesLeft(stream) > 0) {
            hr = TvEdit_ReadClipItem(stream, project, list);
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }
    auto* h = static_cast<ClipHeader*>(calloc(1, sizeof(ClipHeader)));
    if (!h) return E_OUTOFMEMORY;
    DecodeHeader(bytes, h);
    if (!PlausiblePosition(h->start) || !PlausibleSpan(h->length)) {
        free(h);
        return kClipShortRead;
    }
    if (FAILED(DataAppend(list, h))) {
        free(h);
        return E_FAIL;
    }
    if (h->itemCount < 1) return S_OK;
    // Every item takes at least its 216 bytes: a count the stream cannot hold is refused.
    if (ULONGLONG(h->itemCount) > StreamBytesLeft(stream) / KWCLIP_ITEM_BYTES) return kClipShortRead;
    for (LONG i = 0; i < h->itemCount; ++i) {
        hr = TvEdit_ReadClipItem(stream, project, list);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Frees what the item holds but not the item itself; DeleteClipItem does both. The kind decides
// which members are owned, so it must not be changed after the item has been filled.
void TvEdit_FreeClipItem(ClipItem* item) {
    if (!item) return;
    if (item->kind == KWCLIP_TRACK) {
        free(item->name);
        item->name = nullptr;
        if (item->trackData) GlobalFree(item->trackData);
        item->trackData = nullptr;
    } else if (item->kind == KWCLIP_EVENT || item->kind == KWCLIP_ENVELOPE) {
        Envelope_FreeAll(&item->envelopes);
    }
}

// Empties the list but keeps the list object, so the view can fill it again. The items go first,
// because removing the entries would lose the only pointers to them.
void TvEdit_FreeClipList(tKWLIST* list) {
    if (!list) return;
    for (LONG i = 0; i < DataCount(list); ++i) DeleteClipItem(KwList_Word(list, i));
    KwList_DeleteList(list, 0, -1, FALSE);
}

HRESULT TvEdit_SetDelayedClipboard(TrackViewWnd*, tKWLIST*) {
    // A null handle announces the format without data; Windows asks the owner window for it later.
    // The clipboard must already be open and owned by that window, and the view's clip list has to
    // stay intact until the data has been rendered.
    SetClipboardData(TvEdit_ClipFormat(), nullptr);
    return S_OK;
}

namespace {

// The view's list as one shareable block of the stream.
HRESULT RenderBlock(TrackViewWnd* view, HGLOBAL* out) {
    *out = nullptr;
    // This is only a starting size, a record's worth for each list entry. Envelope points, names
    // and track bytes come on top, and the stream enlarges the block as needed.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, SIZE_T(DataCount(view->clipList)) * KWCLIP_ITEM_BYTES);
    if (!block) return E_OUTOFMEMORY;
    IStream* s = nullptr;
    // FALSE keeps the block alive when the stream is released. From here on this function owns it:
    // it is freed on failure and handed to the caller through out on success.
    HRESULT hr = CreateStreamOnHGlobal(block, FALSE, &s);
    if (SUCCEEDED(hr)) {
        hr = TvEdit_WriteClipList(view->clipList, s);
        // The stream may have moved the block as it grew; what it wrote ends at its position.
        HGLOBAL grown = nullptr;
        if (SUCCEEDED(GetHGlobalFromStream(s, &grown)) && grown) block = grown;
        const LONGLONG size = KwStream_Tell(s);
        s->Release();
        if (SUCCEEDED(hr) && size > 0) {
            // Cuts off the spare room that growth left behind. If the reallocation fails, the old
            // handle is still valid and the larger block is used instead.
            HGLOBAL fitted = GlobalReAlloc(block, SIZE_T(size), GMEM_MOVEABLE);
            if (fitted) block = fitted;
        }
    }
    if (FAILED(hr)) {
        GlobalFree(block);
        return hr;
    }
    *out = block;
    return hr;
}

// Puts the block on the clipboard, opened with the window (null: no owner).
void PutBlock(HWND owner, HGLOBAL block) {
    if (OpenClipboard(owner)) {
        EmptyClipboard();
        SetClipboardData(TvEdit_ClipFormat(), block);
        CloseClipboard();
    } else {
        GlobalFree(block);
    }
}

}  // namespace

HRESULT TvEdit_RenderClipboard(TrackViewWnd* view, UINT format) {
    if (DataCount(view->clipList) == 0) return 1;
    if (format != 0 && format != TvEdit_ClipFormat()) return 1;
    HGLOBAL block = nullptr;
    const HRESULT hr = RenderBlock(view, &block);
    if (FAILED(hr)) return hr;
    // A named format means Windows is asking for it while another program has the clipboard open,
    // so the data is set without opening or emptying it. Format 0 is the request to render
    // everything, where this code has to open the clipboard itself.
    if (format != 0)
        SetClipboardData(TvEdit_ClipFormat(), block);
    else
        PutBlock(view->hwnd, block);
    return hr;
}

int TvEdit_LoadClipboard(TrackViewWnd* view) {
    TvEdit_FreeClipList(view->clipList);
    if (!view->clipList || !OpenClipboard(view->hwnd)) return 1;
    if (HANDLE block = GetClipboardData(TvEdit_ClipFormat())) {
        IStream* s = nullptr;
        // The clipboard keeps ownership of the block, so the stream must not free it on release.
        // The handle is valid only while the clipboard is open, which is why reading and release
        // both come before CloseClipboard.
        if (SUCCEEDED(CreateStreamOnHGlobal(static_cast<HGLOBAL>(block), FALSE, &s))) {
            tKWPROJECT* p = view->project ? view->project : Project_GetCurrent();
            // Whatever was read before a damaged item stays; the rest is dropped.
            (void)TvEdit_ReadClipList(p, view->clipList, s);
            s->Release();
        }
    }
    CloseClipboard();
    return 1;
}

void TvEdit_HandOverClipboard(TrackViewWnd* view) {
    // What the view only announced is rendered now, while its items and its window exist, and
    // left on the clipboard without an owner.
    HGLOBAL block = nullptr;
    // The owner test keeps this from replacing something another program has copied since. With an
    // empty list there is nothing to render and the clipboard is left alone.
    if (view && view->hwnd && GetClipboardOwner() == view->hwnd && DataCount(view->clipList) > 0 &&
        SUCCEEDED(RenderBlock(view, &block)))
        PutBlock(nullptr, block);
}

void TvEdit_ReleaseClipboard(TrackViewWnd* view) {
    if (!view) return;
    // The clip outlives the project it came from.
    TvEdit_HandOverClipboard(view);
    TvEdit_FreeClipList(view->clipList);
}

namespace {

// What another program put on the clipboard, read from its stream's header without taking the
// items in: the content kind (whole tracks, events, an envelope span); 0 when the data has no
// header or cannot be read now. The toolbar asks on every update: the answer is kept until the
// clipboard changes, so the data is looked at (and rendered by its owner) once.
LONG ForeignClipKind(HWND window) {
    static DWORD seenSequence = 0;
    static LONG seenKind = 0;
    const DWORD sequence = GetClipboardSequenceNumber();
    // A sequence number of 0 means the system could not supply one, so it never counts as a match.
    // If the clipboard cannot be opened, nothing is stored, and the next call tries again.
    if (sequence != 0 && sequence == seenSequence) return seenKind;
    if (!OpenClipboard(window)) return 0;
    LONG kind = 0;
    if (HANDLE data = GetClipboardData(TvEdit_ClipFormat())) {
        const auto block = static_cast<HGLOBAL>(data);
        const auto* bytes = static_cast<const BYTE*>(GlobalLock(block));
        // The block's size is checked before any byte is read, since another program may have
        // supplied something shorter than a header.
        if (bytes && GlobalSize(block) >= KWCLIP_HEADER_BYTES && LONG(kwbytes::GetLE32(bytes)) == KWCLIP_HEADER) {
            const LONG content = LONG(kwbytes::GetLE32(bytes + 4));
            if (content >= KWCLIP_EVENT && content <= KWCLIP_TRACK) kind = content;
        }
        if (bytes) GlobalUnlock(block);
    }
    CloseClipboard();
    seenSequence = sequence;
    seenKind = kind;
    return kind;
}

}  // namespace

int TvEdit_CanPaste(TrackViewWnd* view, int* kind) {
    if (kind) *kind = 0;
    // While this view owns the clipboard its list is still in memory, so the answer comes from
    // there without opening the clipboard or causing a render. With the envelope tool active, only
    // a single envelope span can be pasted; kind is filled in even when the answer is no.
    if (view->hwnd && GetClipboardOwner() == view->hwnd) {
        if (DataCount(view->clipList) == 0) return 0;
        LONG k = 0;
        TvEdit_GetClipStats(view->clipList, nullptr, nullptr, nullptr, nullptr, &k, nullptr);
        if (kind) *kind = k;
        return TrackView_GetEditTool(view) != KWTV_TOOL_ENVELOPE || k == KWCLIP_ENVELOPE ? 1 : 0;
    }
    if (!IsClipboardFormatAvailable(TvEdit_ClipFormat())) return 0;
    // Kind can stay 0 while the function still returns 1: the format is present, but its header
    // could not be read or there is none.
    if (kind) *kind = ForeignClipKind(view->hwnd);
    return 1;
}

LONG TvEdit_CompareClipItems(ULONG_PTR, const void* a, const void* b) {
    const auto* x = static_cast<const ClipItem*>(a);
    const auto* y = static_cast<const ClipItem*>(b);
    // The header sorts before everything else, because TvEdit_GetClipStats and
    // TvEdit_WriteClipList recognise it only at index 0. Its fields are not those of an item, so
    // it must be dealt with before trackIndex is compared.
    if (x->kind == KWCLIP_HEADER) return -1;
    if (y->kind == KWCLIP_HEADER) return 1;
    if (x->trackIndex != y->trackIndex) return x->trackIndex < y->trackIndex ? -1 : 1;
    if (y->kind == KWCLIP_TRACK) return 1;
    if (x->kind == KWCLIP_TRACK) return -1;
    return 0;
}
