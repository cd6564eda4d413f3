// Point-list operations over an envelope set, used by time insertion and deletion, range
// clearing, the clipboard (copying a time window, normalising its times, pasting) and trimming.
// Not single-point editing or drawing. UI thread under the project write lock; one call per
// user edit, linear in the points touched.
#include <algorithm>
#include <cmath>
#include <vector>

#include "app/trackview/envelopes/envelope.h"
#include "app/trackview/envelopes/envelope_services.h"

namespace {

bool Chosen(const Envelope* e, LONG idFilter) {
    return e && (idFilter == -1 || e->id == idFilter);
}

// The search starts at index 1, so the callers never move or delete an envelope's first point,
// whatever its time. The result is at least 1, and equals the count when no later point qualifies.
LONG FirstAtOrAfterFrom1(const Envelope* e, LONGLONG time) {
    const LONG n = Envelope_GetPointCount(e);
    const EnvelopePoint* p = Envelope_GetPoints(e);
    LONG j = 1;
    while (j < n && p[j].time < time) ++j;
    return j;
}

// Saturates instead of wrapping, since KWENV_SPAN_ALL is itself used as a length. An addition
// overflows only when both operands have the same sign, so the sign of b picks the limit: 100 +
// KWENV_SPAN_ALL gives KWENV_SPAN_ALL.
LONGLONG SafeAdd(LONGLONG a, LONGLONG b) {
    LONGLONG r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? KWENV_SPAN_ALL : -KWENV_SPAN_ALL - 1;
    return r;
}

// A subtraction overflows only when the signs differ, so a negative b means the result was too
// large and a positive b that it was too small.
LONGLONG SafeSub(LONGLONG a, LONGLONG b) {
    LONGLONG r;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? KWENV_SPAN_ALL : -KWENV_SPAN_ALL - 1;
    return r;
}

// The bounds test must come first, because Envelope_GetAt uses the list without checking it; with
// no current envelope or an empty set the answer is false.
bool IsCurrent(const EnvelopeSet* set, const Envelope* e) {
    return set->current >= 0 && set->current < Envelope_GetCount(set) && Envelope_GetAt(set, set->current) == e;
}

}  // namespace

// A positive amount opens a gap at the time, a negative one closes it. Points from index 1 on that
// lie at or after the time move; an envelope whose last point lies earlier is skipped.
HRESULT Envelope_ShiftPointsAfter(EnvelopeSet* set, LONGLONG time, LONGLONG amount, LONG idFilter) {
    if (!set) return E_INVALIDARG;
    if (amount == 0) return S_OK;
    for (LONG k = 0; k < Envelope_GetCount(set); ++k) {
        Envelope* e = Envelope_GetAt(set, k);
        if (!Chosen(e, idFilter)) continue;
        LONG n = Envelope_GetPointCount(e);
        if (n == 0 || Envelope_GetPoints(e)[n - 1].time < time) continue;
        const LONG j = FirstAtOrAfterFrom1(e, time);
        if (amount < 0) {
            // Closing a gap first deletes the points inside it, both ends included. With time 100
            // and amount -50 the points at 120 and 150 go and one at 170 moves to 120, so no moved
            // point lands on or before the time.
            const LONGLONG end = SafeSub(time, amount);
            LONG m = j;
            while (m < n && Envelope_GetPoints(e)[m].time <= end) ++m;
            HRESULT hr = Envelope_DeletePoints(e, j, m - j);
            if (FAILED(hr)) return hr;
            // The deletion changed the count, and j now indexes the first surviving point.
            n = Envelope_GetPointCount(e);
        }
        EnvelopePoint* p = Envelope_GetPoints(e);
        for (LONG i = j; i < n; ++i) p[i].time = SafeAdd(p[i].time, amount);
    }
    return S_OK;
}

// Deletes the points from start to start + length, both ends included, except the first point.
// With follow type 0 up to two of them are kept and moved to the edges of the range instead. A
// negative length stands for the set's whole span length.
HRESULT Envelope_ClearPointsInTime(EnvelopeSet* set, LONGLONG start, LONGLONG length, LONG idFilter) {
    if (!set) return E_INVALIDARG;
    if (length < 0) length = std::max<LONGLONG>(set->spanLength, 0);
    const LONGLONG end = SafeAdd(start, length);
    const bool keepShape = Envelope_GetPrefs()->followType == 0;
    for (LONG k = 0; k < Envelope_GetCount(set); ++k) {
        Envelope* e = Envelope_GetAt(set, k);
        if (!Chosen(e, idFilter)) continue;
        const LONG count = Envelope_GetPointCount(e);
        if (count == 0) continue;
        EnvelopePoint* p = Envelope_GetPoints(e);
        if (p[count - 1].time < start || p[0].time > end) continue;
        const LONG j = FirstAtOrAfterFrom1(e, start);
        LONG n = 0;
        while (j + n < count && p[j + n].time <= end) ++n;
        if (n == 0) continue;
        LONG first = j, last = j + n;  // the points [first, last) are deleted
        if (keepShape) {
            // The range's own points become its edges, so the curve outside it keeps its shape.
            const float atStart = Envelope_ValueAt(e, start, -1);
            // Both edge values are read before either point moves, because moving the first one
            // would already change the curve that the second value comes from.
            const float atEnd = Envelope_ValueAt(e, end, -1);
            if (start > 0) {
                // A point exactly at the start serves as the edge unchanged. For a range of 100 to
                // 200 with points at 120, 150 and 180, the first goes to 100, the last to 200 and
                // only 150 is deleted.
                if (p[j].time > start) {
                    p[j].time = start;
                    p[j].value = atStart;
                }
                ++first;
            }
            // Fails when the start edge used up the only point in the range, so that one point is
            // not moved a second time.
            if (first < last) {
                EnvelopePoint& q = p[last - 1];
                if (q.time < end) {
                    q.time = end;
                    q.value = atEnd;
                }
                --last;
            }
        }
        HRESULT hr = Envelope_DeletePoints(e, first, last - first);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Subtracts the amount from every point time, then restores a point at 0 where the shift calls for
// one. A negative amount moves the points right. Envelopes with fewer than two points are left
// alone.
HRESULT Envelope_ShiftLeft(EnvelopeSet* set, LONGLONG amount, LONG idFilter) {
    if (!set) return E_INVALIDARG;
    for (LONG k = 0; k < Envelope_GetCount(set); ++k) {
        Envelope* e = Envelope_GetAt(set, k);
        if (!Chosen(e, idFilter)) continue;
        const LONG n = Envelope_GetPointCount(e);
        if (n < 2) continue;
        EnvelopePoint* p = Envelope_GetPoints(e);
        for (LONG i = 0; i < n; ++i) p[i].time = SafeSub(p[i].time, amount);
        LONG moved = 0;  // change of the first point's index, for the selection
        // After a move to the right a copy of the first point goes in at 0, so the curve still
        // starts there with the same value.
        if (amount < 0) {
            EnvelopePoint head = p[0];
            head.time = 0;
            HRESULT hr = Envelope_InsertPoint(e, 0, &head);
            if (FAILED(hr)) return hr;
            moved = 1;
        } else if (amount > 0 && p[0].time < 0) {
            LONG k0 = 0;  // the last point before 0
            while (k0 + 1 < n && p[k0 + 1].time < 0) ++k0;
            HRESULT hr;
            if (k0 + 1 >= n) {
                // Every point fell before 0: a copy of the last one remains, at 0.
                EnvelopePoint last = p[n - 1];
                last.time = 0;
                hr = Envelope_DeletePoints(e, 0, n - 1);
                if (SUCCEEDED(hr)) Envelope_GetPoints(e)[0] = last;
                moved = -(n - 1);
            } else if (p[k0 + 1].time == 0) {
                hr = Envelope_DeletePoints(e, 0, k0 + 1);
                moved = -(k0 + 1);
            } else {
                // The curve crosses 0 between two points, so the last point before 0 becomes the
                // new start. With linear points 0 at time 0 and 1 at time 100, an amount of 50
                // puts them at -50 and 50, and the first becomes 0.5 at time 0. The value must be
                // read before the point moves.
                const float v = Envelope_ValueAt(e, 0, -1);
                p[k0].time = 0;
                p[k0].value = v;
                hr = Envelope_DeletePoints(e, 0, k0);
                moved = -k0;
            }
            if (FAILED(hr)) return hr;
        }
        // The selection is stored as indexes, so it follows the change at the front of the list:
        // with two points removed, a selection starting at 3 starts at 1. It is cut to the
        // remaining points, or cleared when it starts beyond them.
        if (moved && IsCurrent(set, e) && set->selFirst >= 0) {
            set->selFirst = std::max<LONG>(0, set->selFirst + moved);
            const LONG now = Envelope_GetPointCount(e);
            if (set->selFirst >= now) {
                set->selFirst = -1;
                set->selCount = 0;
            } else {
                set->selCount = std::min(set->selCount, now - set->selFirst);
            }
        }
    }
    return S_OK;
}

// Ends each curve at the time: the first later point moves onto it with the curve's value there,
// and the rest go. With points at 0, 100, 200 and 300 and time 150, the one at 200 moves to 150
// and 300 is deleted. Curves that end by then stay as they are.
HRESULT Envelope_TruncateAfter(EnvelopeSet* set, LONGLONG time) {
    if (!set) return E_INVALIDARG;
    for (LONG k = 0; k < Envelope_GetCount(set); ++k) {
        Envelope* e = Envelope_GetAt(set, k);
        const LONG n = Envelope_GetPointCount(e);
        if (n < 2) continue;
        EnvelopePoint* p = Envelope_GetPoints(e);
        LONG m = 0;
        while (m < n && p[m].time <= time) ++m;
        if (m >= n) continue;
        const float v = Envelope_ValueAt(e, time, -1);
        p[m].time = time;
        p[m].value = v;
        HRESULT hr = Envelope_DeletePoints(e, m + 1, n - m - 1);
        if (FAILED(hr)) return hr;
        if (IsCurrent(set, e) && set->selFirst >= 0)
            set->selCount = std::max<LONG>(0, std::min(set->selCount, Envelope_GetPointCount(e) - set->selFirst));
    }
    return S_OK;
}

// Besides measuring, this rewrites the set: the chosen points are moved so that the earliest lies
// at 0. The start is both input and output, with the earliest time added to it. Without an
// envelope list the result is S_FALSE and both outputs keep their values; without points only the
// length is set, to 0.
HRESULT Envelope_GetPointsTimeRange(EnvelopeSet* set, LONGLONG* start, LONGLONG* length, LONG idFilter) {
    if (!set || !start || !length) return E_INVALIDARG;
    if (!set->envelopes) return S_FALSE;
    bool any = false;
    LONGLONG earliest = 0, latest = 0;
    for (LONG k = 0; k < Envelope_GetCount(set); ++k) {
        const Envelope* e = Envelope_GetAt(set, k);
        const LONG n = Envelope_GetPointCount(e);
        if (!Chosen(e, idFilter) || n == 0) continue;
        const EnvelopePoint* p = Envelope_GetPoints(e);
        // Looking at the first and last point is enough only because the points are kept in time
        // order.
        if (!any || p[0].time < earliest) earliest = p[0].time;
        if (!any || p[n - 1].time > latest) latest = p[n - 1].time;
        any = true;
    }
    if (!any) {
        *length = 0;
        return S_OK;
    }
    *start = SafeAdd(*start, earliest);
    *length = SafeSub(SafeAdd(latest, 1), earliest);
    // A second pass is needed because the earliest time is known only after all envelopes were
    // seen; subtracting the same time from each keeps them aligned. Points from 200 to 500 give a
    // length of 301, so the last one lies inside a half-open range.
    for (LONG k = 0; k < Envelope_GetCount(set); ++k) {
        Envelope* e = Envelope_GetAt(set, k);
        if (!Chosen(e, idFilter)) continue;
        EnvelopePoint* p = Envelope_GetPoints(e);
        for (LONG i = 0; i < Envelope_GetPointCount(e); ++i) p[i].time = SafeSub(p[i].time, earliest);
    }
    return S_OK;
}

// Copies the chosen envelopes, then makes their times relative to the start. Follow type 0 keeps
// the curve's shape at the window's edges through Envelope_ShiftLeft and Envelope_TruncateAfter;
// other types keep just the points inside the window.
HRESULT Envelope_SetTimeSpan(EnvelopeSet* dst, const EnvelopeSet* src, void* owner, LONGLONG start, LONGLONG length,
                             LONG idFilter) {
    if (!dst || !src) return E_INVALIDARG;
    if (length < 0) length = std::max<LONGLONG>(SafeSub(SafeAdd(src->spanStart, src->spanLength), start), 0);
    dst->owner = owner;
    if (!src->envelopes) {
        dst->spanStart = 0;
        dst->spanLength = length;
        return S_OK;
    }
    const LONGLONG end = SafeAdd(start, length);
    for (LONG k = 0; k < Envelope_GetCount(src); ++k) {
        const Envelope* s = Envelope_GetAt(src, k);
        if (!Chosen(s, idFilter) || Envelope_GetPointCount(s) == 0) continue;
        const EnvelopePoint* p = Envelope_GetPoints(s);
        // Keeps one point at or after the end, so the segment crossing the end can still be
        // evaluated. With points at 0, 100, 200, 300 and 400 and an end of 250, the copy stops
        // after 300.
        LONG n = Envelope_GetPointCount(s);
        while (n > 2 && p[n - 2].time >= end) --n;
        // Envelope_AddNew adds nothing when the id exists, so the old envelope has to go first.
        Envelope_Remove(dst, s->id);
        HRESULT hr =
            Envelope_AddNew(dst, src->spanStart, src->spanLength, s->minimum, s->maximum, s->defaultValue, s->id, n, p);
        if (FAILED(hr)) return hr;
        Envelope_SetParamRef(Envelope_Find(dst, s->id), s->paramIndex, s->plugInIndex, s->classId);
    }
    if (Envelope_GetPrefs()->followType != 0) {
        // Runs backwards because Envelope_Remove below takes items out of the list being walked.
        for (LONG k = Envelope_GetCount(dst) - 1; k >= 0; --k) {
            Envelope* e = Envelope_GetAt(dst, k);
            if (!Chosen(e, idFilter) || Envelope_GetPointCount(e) < 2) continue;
            EnvelopePoint* p = Envelope_GetPoints(e);
            LONG n = Envelope_GetPointCount(e);
            for (LONG i = 0; i < n; ++i) p[i].time = SafeSub(p[i].time, start);
            LONG lead = 0;
            while (lead < n && p[lead].time < 0) ++lead;
            LONG tail = n;
            while (tail > lead && p[tail - 1].time > length) --tail;
            if (tail == lead) {
                Envelope_Remove(dst, e->id);
                continue;
            }
            // The tail goes first; deleting the lead first would shift the index that tail holds.
            HRESULT hr = Envelope_DeletePoints(e, tail, n - tail);
            if (SUCCEEDED(hr)) hr = Envelope_DeletePoints(e, 0, lead);
            if (FAILED(hr)) return hr;
        }
    } else if (start != 0) {
        HRESULT hr = Envelope_ShiftLeft(dst, start, idFilter);
        if (SUCCEEDED(hr)) hr = Envelope_TruncateAfter(dst, length);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// The source's points, offset by the time, replace the destination's between the first and last
// pasted time. Old points there are overwritten in place, further ones are inserted, and leftovers
// are deleted. Pasting 0 and 50 at 100 over points at 110, 120 and 130 turns the first two into
// 100 and 150 and deletes the third.
HRESULT Envelope_InsertPointsAt(Envelope* d, const Envelope* s, LONGLONG time) {
    const LONG ns = Envelope_GetPointCount(s);
    if (!d || !d->points || ns == 0) return d ? S_OK : E_INVALIDARG;
    const EnvelopePoint* sp = Envelope_GetPoints(s);
    const LONGLONG first = std::max<LONGLONG>(0, SafeAdd(time, sp[0].time));
    const LONGLONG last = std::max(first, SafeAdd(time, sp[ns - 1].time));
    // The destination's value type decides, so pasted values stay whole numbers where its
    // parameter needs them.
    const bool whole =
        d->valueType == KWENV_VALUE_INT || d->valueType == KWENV_VALUE_BOOL || d->valueType == KWENV_VALUE_ENUM;
    LONG at = 0;
    while (at < Envelope_GetPointCount(d) && Envelope_GetPoints(d)[at].time < first) ++at;
    for (LONG i = 0; i < ns; ++i) {
        EnvelopePoint q{};
        q.time = std::max<LONGLONG>(0, SafeAdd(sp[i].time, time));
        q.value = whole ? std::round(sp[i].value) : sp[i].value;  // halves away from zero
        q.curve = sp[i].curve;
        if (at < Envelope_GetPointCount(d) && Envelope_GetPoints(d)[at].time <= last) {
            Envelope_GetPoints(d)[at] = q;
        } else {
            HRESULT hr = Envelope_InsertPoint(d, at, &q);
            if (FAILED(hr)) return hr;
        }
        ++at;
    }
    at = std::max<LONG>(at, 1);
    LONG m = at;
    while (m < Envelope_GetPointCount(d) && Envelope_GetPoints(d)[m].time <= last) ++m;
    return Envelope_DeletePoints(d, at, m - at);
}

// Envelopes missing in the destination are created with the source's range and binding. Existing
// ones keep their own range, and the pasted values are not rescaled to it.
HRESULT Envelope_PastePoints(EnvelopeSet* dst, const EnvelopeSet* src, LONGLONG time, LONG idFilter) {
    if (!dst || !src) return E_INVALIDARG;
    for (LONG k = 0; k < Envelope_GetCount(src); ++k) {
        const Envelope* s = Envelope_GetAt(src, k);
        if (!Chosen(s, idFilter) || Envelope_GetPointCount(s) == 0) continue;
        Envelope* d = Envelope_Find(dst, s->id);
        if (!d) {
            HRESULT hr =
                Envelope_AddNew(dst, 0, KWENV_SPAN_ALL, s->minimum, s->maximum, s->defaultValue, s->id, 0, nullptr);
            if (FAILED(hr)) return hr;
            d = Envelope_Find(dst, s->id);
            Envelope_SetParamRef(d, s->paramIndex, s->plugInIndex, s->classId);
            if (!d->paramInfoValid) {
                // Without its plug-in at hand the copy keeps the source's description.
                d->valueType = s->valueType;
                d->caps = s->caps;
            }
        }
        // Must follow the type set-up above, since the insertion rounds values according to the
        // destination's value type.
        HRESULT hr = Envelope_InsertPointsAt(d, s, time);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}
