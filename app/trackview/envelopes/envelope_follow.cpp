// Envelope points that follow dragged events: copying sets, and moving the points inside the
// dragged events' spans by the drag's offset, within one envelope or into another track's
// (see envelope.h).
#include <algorithm>
#include <cstring>
#include <vector>

#include "app/trackview/envelopes/envelope.h"
#include "app/trackview/envelopes/envelope_services.h"
#include "platform/memory.h"

namespace {

// Each span is half-open and tested as if moved by the shift: start 100, length 50 and shift 30
// cover 130 to 179. A shift of 0 asks where points come from, the drag offset where they land.
// Without a list every time matches.
bool InSpans(const tKWLIST* spans, LONGLONG time, LONGLONG shift) {
    if (!spans) return true;
    const auto* s = reinterpret_cast<const EnvelopeSpan*>(spans->pItems);
    for (LONG i = 0; i < spans->nItems; ++i) {
        const LONGLONG start = s[i].start + shift;
        // Comparing the distance from the start avoids forming start + length, which could
        // overflow for a very long span.
        if (time >= start && time - start < s[i].length) return true;
    }
    return false;
}

bool IdPasses(LONG id, LONG filter) {
    return filter == -1 || id == filter;
}

// Writes a mark when the envelope has a marks array with room for the index.
void SetMark(Envelope* e, LONG index, BYTE value) {
    if (!e->marks || index < 0) return;
    if (static_cast<SIZE_T>(index) >= GlobalSize(e->marks)) return;
    e->marks[index] = value;
}

// Clears the whole block, because marks go by point index and a rewritten list gives the indexes
// new meanings.
void ClearMarks(Envelope* e) {
    if (e->marks) std::memset(e->marks, 0, GlobalSize(e->marks));
}

// Keeps the moved state with its point through sorting, when the final index is not yet known.
struct MovedPoint {
    EnvelopePoint point;
    bool moved;
};

// Replaces the points after the first with `rest` in time order (a stable merge keeps the
// earlier order among equal times); marks say which moved.
void WritePoints(Envelope* e, const EnvelopePoint& first, std::vector<MovedPoint>& rest, bool firstMarked) {
    // Callers put moved points ahead of those that stayed, so at equal times the moved one comes
    // first.
    std::stable_sort(rest.begin(), rest.end(),
                     [](const MovedPoint& a, const MovedPoint& b) { return a.point.time < b.point.time; });
    ClearMarks(e);
    // Empties the envelope, so the first point and the rest must be copies and not refer to its
    // own array.
    Envelope_DeletePoints(e, 0, Envelope_GetPointCount(e));
    Envelope_InsertPoint(e, -1, &first);
    SetMark(e, 0, firstMarked ? 1 : 0);
    for (const MovedPoint& m : rest) {
        Envelope_InsertPoint(e, -1, &m.point);
        SetMark(e, Envelope_GetPointCount(e) - 1, m.moved ? 1 : 0);
    }
}

// The points of `source` inside the spans move by the offset into `destination` (which may be
// the same envelope): the destination's points inside the moved spans go, points at time 0 or
// before go, the first points stay.
void MoveBetween(Envelope* source, Envelope* destination, LONGLONG offset, const tKWLIST* spans) {
    const LONG n = Envelope_GetPointCount(source);
    // The first point does not move, so a lone point leaves nothing to do within one envelope.
    if (n < 2 && source == destination) return;
    if (n < 1) return;
    const EnvelopePoint* p = Envelope_GetPoints(source);
    std::vector<MovedPoint> moved, stayed;
    bool droppedAtFirst = false;
    for (LONG i = 1; i < n; ++i) {
        // The unshifted spans pick the points that travel. One that would land at 0 or before is
        // dropped, and the mark then goes to the first point instead.
        if (InSpans(spans, p[i].time, 0)) {
            EnvelopePoint q = p[i];
            q.time += offset;
            if (q.time <= 0)
                droppedAtFirst = true;
            else
                moved.push_back({q, true});
        } else if (p[i].time > 0) {
            stayed.push_back({p[i], false});
        }
    }
    const EnvelopePoint sourceFirst = p[0];
    if (source == destination) {
        std::vector<MovedPoint> rest = moved;
        // Points that stayed give way where the spans land. With points at 0, 100, 200 and 300, a
        // span from 90 of length 20 and an offset of 100, the point at 100 lands on 200, the old
        // one at 200 goes and 300 stays.
        for (const MovedPoint& k : stayed)
            if (!InSpans(spans, k.point.time, offset)) rest.push_back(k);
        WritePoints(source, sourceFirst, rest, droppedAtFirst);
        return;
    }
    // With nothing to move, neither envelope is rewritten.
    if (moved.empty() && !droppedAtFirst) return;
    // The source keeps its first point and what lies outside the spans.
    WritePoints(source, sourceFirst, stayed, false);
    const LONG m = Envelope_GetPointCount(destination);
    if (m < 1) return;
    const EnvelopePoint* d = Envelope_GetPoints(destination);
    // Copied by value, because WritePoints deletes the destination's points before it inserts this
    // one again.
    const EnvelopePoint destinationFirst = d[0];
    std::vector<MovedPoint> rest = moved;
    for (LONG i = 1; i < m; ++i)
        if (d[i].time > 0 && !InSpans(spans, d[i].time, offset)) rest.push_back({d[i], false});
    WritePoints(destination, destinationFirst, rest, droppedAtFirst);
}

}  // namespace

// Replaces envelope by envelope, so destination envelopes whose ids are not copied remain. A shift
// is applied at the end through Envelope_ShiftLeft, which also keeps a point at 0 for curves that
// cross it.
HRESULT Envelope_CopySet(EnvelopeSet* destination, const EnvelopeSet* source, void* owner, LONGLONG shift,
                         LONG idFilter) {
    if (!destination || !source) return E_POINTER;
    if (!source->envelopes) {
        destination->spanStart = source->spanStart;
        destination->spanLength = source->spanLength;
        destination->owner = owner;
        return S_OK;
    }
    for (LONG i = 0; i < Envelope_GetCount(source); ++i) {
        const Envelope* s = Envelope_GetAt(source, i);
        if (!IdPasses(s->id, idFilter) || Envelope_GetPointCount(s) == 0) continue;
        // Without this, Envelope_AddNew would find the id taken and add nothing, leaving the old
        // points.
        Envelope_Remove(destination, s->id);
        HRESULT hr = Envelope_AddNew(destination, source->spanStart, source->spanLength, s->minimum, s->maximum,
                                     s->defaultValue, s->id, Envelope_GetPointCount(s), Envelope_GetPoints(s));
        if (FAILED(hr)) return hr;
        Envelope* d = Envelope_Find(destination, s->id);
        if (d && s->plugInIndex >= 0) Envelope_SetParamRef(d, s->paramIndex, s->plugInIndex, s->classId);
        if (d) {
            // Envelope_AddNew has no parameters for the flags and the default curve, so they are
            // carried over separately.
            d->flags = s->flags;
            d->defaultCurve = s->defaultCurve;
        }
    }
    if (shift) return Envelope_ShiftLeft(destination, shift, idFilter);
    return S_OK;
}

// Source and destination are the same envelope here, so MoveBetween builds the result in one
// rewrite. A zero offset returns early and leaves points and marks untouched.
LONG Envelope_MovePointsWithEvents(EnvelopeSet* set, LONGLONG offset, const tKWLIST* spans, LONG idFilter) {
    if (!set || offset == 0) return 0;
    for (LONG i = 0; i < Envelope_GetCount(set); ++i) {
        Envelope* e = Envelope_GetAt(set, i);
        if (IdPasses(e->id, idFilter)) MoveBetween(e, e, offset, spans);
    }
    return 0;
}

// Handles one source envelope at a time and pairs it with the destination's envelope of the same
// id. An error ends the loop, and envelopes handled before it stay changed.
HRESULT Envelope_MovePointsToTrack(EnvelopeSet* source, EnvelopeSet* destination, void* destinationOwner,
                                   LONGLONG offset, const tKWLIST* spans, LONG idFilter) {
    if (!source || !destination) return E_POINTER;
    const bool withinSource = Envelope_GetPrefs()->followType == 0;
    for (LONG i = 0; i < Envelope_GetCount(source); ++i) {
        Envelope* s = Envelope_GetAt(source, i);
        if (!IdPasses(s->id, idFilter)) continue;
        bool any = false;
        // Checks from index 1, as MoveBetween does, so that no envelope is created on the
        // destination when no point would travel.
        for (LONG k = 1; k < Envelope_GetPointCount(s) && !any; ++k) any = InSpans(spans, Envelope_GetPoints(s)[k].time, 0);
        if (!any) continue;
        Envelope* d = Envelope_Find(destination, s->id);
        if (!d) {
            // The zeroed time puts this point at 0. MoveBetween needs it: it writes no moved
            // points into a destination without a first point, though it has already taken them
            // from the source.
            EnvelopePoint first{};
            first.value = s->defaultValue;
            first.curve = s->defaultCurve;
            HRESULT hr =
                Envelope_AddNew(destination, 0, KWENV_SPAN_ALL, s->minimum, s->maximum, s->defaultValue, s->id, 1, &first);
            if (FAILED(hr)) return hr;
            d = Envelope_Find(destination, s->id);
            if (!d) return E_UNEXPECTED;
            if (s->plugInIndex >= 0) Envelope_SetParamRef(d, s->paramIndex, s->plugInIndex, s->classId);
            // An owner that is already set is kept; the given one fills in just for a set without
            // one.
            if (!destination->owner) destination->owner = destinationOwner;
        }
        MoveBetween(s, withinSource ? s : d, offset, spans);
    }
    return S_OK;
}
