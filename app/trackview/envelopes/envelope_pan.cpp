// Surround pan keyframes: the pan envelope's points with the front/rear, smoothness and LFE
// points at the same times, and the smoothing spline through them (see envelope.h).
#include <algorithm>
#include <cstring>

#include "app/trackview/envelopes/envelope.h"
#include "app/trackview/envelopes/envelope_services.h"
#include "kernel/foundation/xspline.h"

namespace {

// Evaluates and edits surround pan keyframes with the pan envelope in the lead. Evaluation hands a
// small window of pan points to the spline through callbacks, which look up the other envelopes by
// time. Editing starts from a pan point index, checked against the pan envelope alone, and reaches
// the followers through that point's time; a missing follower is skipped. Setting, deleting and
// inserting raise the surround pan change bit through the hooks, while selecting, sorting and
// repairing do not raise it here. Changing a time does not reorder points, so
// Envelope_SortPanPoints has to follow when one passes another.
constexpr DWORD kKeyframeFlag = 1u << 0;
constexpr DWORD kKeyframeSelected = 1u << 1;
// The envelopes that go along with a pan keyframe; pan itself is left out because each edit
// handles it first.
constexpr LONG kFollowerIds[3] = {KWENV_ID_FRONTREAR, KWENV_ID_SMOOTHNESS, KWENV_ID_LFE};
// The spline looks at two points either side of the segment it evaluates; the window it is
// shown is a little wider, so an evaluation reads a few points whatever the envelope's size.
constexpr LONG kSplineBefore = 3;
constexpr LONG kSplineWindow = 7;

void PanChanged() {
    const EnvelopeHooks* h = Envelope_GetHooks();
    if (h && h->projectChanged) h->projectChanged(KWENV_CHANGE_SURROUNDPAN);
}

Envelope* PanOf(const EnvelopeSet* set) {
    return set ? Envelope_Find(set, KWENV_ID_PAN) : nullptr;
}

// The follower's point at exactly `time` (preferring one whose selected bit matches), or -1.
// Only an exact match belongs to the keyframe: a point at another time is a different one.
LONG MatchingPoint(const Envelope* e, LONGLONG time, DWORD selected) {
    LONG i = Envelope_FindSegment(e, time);
    const EnvelopePoint* p = Envelope_GetPoints(e);
    if (i < 0 || p[i].time != time) return -1;
    // Several points can share one time, so this walks back through the equal ones. With points 4
    // and 5 both at the time and only 4 selected, a search for the selected one that starts at 5
    // returns 4. `selected` must be the masked flag bit or 0, not a plain 1.
    for (LONG j = i; j >= 0 && p[j].time == time; --j)
        if ((p[j].flags & kKeyframeSelected) == selected) return j;
    return i;
}

// The spline's view of the keyframes: a window of pan points round the evaluated time, each
// with the front/rear and smoothness values at its own time (the follower envelopes may hold
// other points after a paste, a load or a delete, so they are never read by index).
struct PanSplineSource {
    const Envelope* pan;
    const Envelope* frontRear;
    const Envelope* smoothness;
    LONG first;
    LONG count;
};

LONG SplineCount(void* context, DWORD) {
    return static_cast<PanSplineSource*>(context)->count;
}

HRESULT SplinePoint(void* context, DWORD, LONG index, tKWXSPLINEPOINT* out) {
    const auto* s = static_cast<PanSplineSource*>(context);
    // The index counts from the window's start, not from the envelope's: index 2 in a window
    // starting at 7 is pan point 9.
    if (index < 0 || index >= s->count) return E_INVALIDARG;
    const EnvelopePoint& p = Envelope_GetPoints(s->pan)[s->first + index];
    out->time = static_cast<double>(p.time);
    out->x = p.value;
    out->y = s->frontRear ? Envelope_ValueAt(s->frontRear, p.time, -1) : 0.0;
    out->z = 0;
    // Without a smoothness envelope the path runs straight between keyframes.
    out->smoothness = s->smoothness ? Envelope_ValueAt(s->smoothness, p.time, -1) : 0.0;
    return S_OK;
}

double SplineShape(void* context, DWORD, LONG segment, double t) {
    const auto* s = static_cast<PanSplineSource*>(context);
    // The segment is relative to the window as well; the clamp keeps the lookup on an existing pan
    // point at either end of the envelope.
    const LONG i = std::clamp<LONG>(s->first + segment, 0, Envelope_GetPointCount(s->pan) - 1);
    // Maps progress through a segment by the curve of its starting pan point. At t = 0.5 the cases
    // give 0 (hold until the end), 0.25, 0.75, 0.5 and, for the straight default, 0.5.
    switch (Envelope_CurveCodeToIndex(Envelope_GetPoints(s->pan)[i].curve)) {
        case 1: return t < 1.0 ? 0.0 : 1.0;
        case 2: return t * t;
        case 3: return 1.0 - (1.0 - t) * (1.0 - t);
        case 4: return t * t * (3.0 - 2.0 * t);
        default: return t;
    }
}

// The spline's point at a time; the pan envelope must have points.
HRESULT EvalSpline(const Envelope* pan, const Envelope* frontRear, const Envelope* smoothness, LONGLONG time,
                   tKWXSPLINEPOINT* out) {
    const LONG n = Envelope_GetPointCount(pan);
    // With 12 points and segment 10 the window starts at 7 and holds min(7, 5) = 5 points. For
    // segment 1 the start is clamped from -2 to 0.
    const LONG first = std::clamp<LONG>(Envelope_FindSegment(pan, time) - kSplineBefore, 0, std::max<LONG>(0, n - 1));
    PanSplineSource source{pan, frontRear, smoothness, first, std::min(kSplineWindow, n - first)};
    CKwXSpline spline;
    // The spline gets only a pointer to `source`, so both live in this frame and the evaluation
    // finishes before it is left.
    HRESULT hr = spline.Init(SplineCount, SplinePoint, SplineShape, &source, 0);
    if (FAILED(hr)) return hr;
    spline.SetCurvatureCoefficient(0.7);
    spline.EnableUltraSmoothing(TRUE);
    return spline.Evaluate(static_cast<double>(time), out, nullptr);
}

}  // namespace

// Each output may be null and is then ignored. If a requested envelope has no points, the result
// is E_UNEXPECTED and that output is left untouched, but the others are still filled in.
HRESULT Envelope_EvalPanAndVolume(const Envelope* pan, const Envelope* frontRear, const Envelope* smoothness, float* x,
                                  float* y, float* smoothnessOut, LONGLONG time) {
    HRESULT hr = S_OK;
    tKWXSPLINEPOINT at{};
    // The spline needs pan points to run through; without them, or if it fails, the values come
    // from the separate envelopes.
    const bool keyframed = Envelope_GetPointCount(pan) > 0 && SUCCEEDED(EvalSpline(pan, frontRear, smoothness, time, &at));
    auto take = [&](const Envelope* e, float* out, double splineValue, bool clampToUnit) {
        if (!out) return;
        if (Envelope_GetPointCount(e) == 0) {
            hr = E_UNEXPECTED;
            return;
        }
        // Without keyframes to drive the spline each envelope follows its own curves.
        const float v = keyframed ? static_cast<float>(splineValue) : Envelope_ValueAt(e, time, -1);
        *out = clampToUnit ? std::clamp(v, -1.0f, 1.0f) : v;
    };
    // The two position values are held within -1 to 1 because a smoothed path can swing past its
    // keyframes. Smoothness is handed on as it comes.
    take(pan, x, at.x, true);
    take(frontRear, y, at.y, true);
    take(smoothness, smoothnessOut, at.smoothness, false);
    return hr;
}

HRESULT Envelope_EvalSetPanAndVolume(const EnvelopeSet* set, float* x, float* y, float* smoothness, LONGLONG time) {
    if (!set) return E_UNEXPECTED;
    return Envelope_EvalPanAndVolume(Envelope_Find(set, KWENV_ID_PAN), Envelope_Find(set, KWENV_ID_FRONTREAR),
                                     Envelope_Find(set, KWENV_ID_SMOOTHNESS), x, y, smoothness, time);
}

BOOL Envelope_HasPanEnvelopes(const EnvelopeSet* set) {
    // An envelope that exists but has no points does not count.
    for (LONG id : {KWENV_ID_PAN, KWENV_ID_FRONTREAR, KWENV_ID_SMOOTHNESS, KWENV_ID_LFE})
        if (Envelope_GetPointCount(Envelope_Find(set, id)) > 0) return TRUE;
    return FALSE;
}

BOOL Envelope_HasPanOnlyEnvelope(const EnvelopeSet* set) {
    return Envelope_GetPointCount(PanOf(set)) > 0;
}

LONG Envelope_GetPanPointCount(const EnvelopeSet* set) {
    return Envelope_GetPointCount(PanOf(set));
}

LONG Envelope_FindPanSegment(const EnvelopeSet* set, LONGLONG time) {
    const Envelope* pan = PanOf(set);
    // Without a pan envelope the answer is 0, which looks like the first segment, so check the
    // point count before using it as an index.
    return pan ? Envelope_FindSegment(pan, time) : 0;
}

BOOL Envelope_GetPanPoint(const EnvelopeSet* set, LONG n, LONG* curveIndex, LONGLONG* time, LONG* keyframe,
                          RECT** rect, LONGLONG* lanePosition) {
    const Envelope* pan = PanOf(set);
    if (n < 0 || n >= Envelope_GetPointCount(pan)) return FALSE;
    const EnvelopePoint& p = Envelope_GetPoints(pan)[n];
    if (curveIndex) *curveIndex = Envelope_CurveCodeToIndex(p.curve);
    if (time) *time = p.time;
    if (keyframe) *keyframe = (p.flags & kKeyframeFlag) ? 1 : 0;
    // No rectangle is kept for a point, so a caller asking for one gets null.
    if (rect) *rect = nullptr;
    // The lane position travels as one 64-bit value copied from laneX onwards;
    // Envelope_SetPanPoint writes it back the same way.
    if (lanePosition) std::memcpy(lanePosition, &p.laneX, sizeof *lanePosition);
    return TRUE;
}

// Null arguments leave their fields alone. The followers take over the curve and the time, but not
// the keyframe flag or the lane position, which belong to the pan point.
BOOL Envelope_SetPanPoint(EnvelopeSet* set, LONG n, const LONG* curveIndex, const LONGLONG* time,
                          const LONG* keyframe, const LONGLONG* lanePosition) {
    Envelope* pan = PanOf(set);
    if (n < 0 || n >= Envelope_GetPointCount(pan)) return FALSE;
    EnvelopePoint& p = Envelope_GetPoints(pan)[n];
    // Time and selected bit are saved before the edit, since the followers still sit at the old
    // time and can only be matched by it.
    const LONGLONG oldTime = p.time;
    const DWORD selected = p.flags & kKeyframeSelected;
    if (curveIndex) p.curve = Envelope_CurveIndexToCode(*curveIndex);
    if (time) p.time = *time;
    if (keyframe) p.flags = *keyframe ? (p.flags | kKeyframeFlag) : (p.flags & ~kKeyframeFlag);
    if (lanePosition) std::memcpy(&p.laneX, lanePosition, sizeof *lanePosition);
    for (LONG id : kFollowerIds) {
        Envelope* e = Envelope_Find(set, id);
        const LONG i = e ? MatchingPoint(e, oldTime, selected) : -1;
        // A follower without a point at exactly the old time stays as it is; none is created here.
        if (i < 0) continue;
        EnvelopePoint& q = Envelope_GetPoints(e)[i];
        q.curve = p.curve;
        q.time = p.time;
    }
    PanChanged();
    return TRUE;
}

HRESULT Envelope_DeletePanPoint(EnvelopeSet* set, LONG n) {
    Envelope* pan = PanOf(set);
    if (n < 0 || n >= Envelope_GetPointCount(pan)) return E_INVALIDARG;
    // Copied out first: after the deletion index n names another point or none, and the followers
    // still have to be found by this time.
    const LONGLONG time = Envelope_GetPoints(pan)[n].time;
    const DWORD selected = Envelope_GetPoints(pan)[n].flags & kKeyframeSelected;
    // Only the pan envelope's result is returned; what happens to the followers is not reported.
    HRESULT hr = Envelope_DeletePoints(pan, n, 1);
    for (LONG id : kFollowerIds) {
        Envelope* e = Envelope_Find(set, id);
        const LONG i = e ? MatchingPoint(e, time, selected) : -1;
        if (i >= 0) Envelope_DeletePoints(e, i, 1);
    }
    PanChanged();
    return hr;
}

void Envelope_SelectPanPoint(EnvelopeSet* set, LONG n) {
    Envelope* pan = PanOf(set);
    const LONG count = Envelope_GetPointCount(pan);
    EnvelopePoint* points = Envelope_GetPoints(pan);
    // Leaves at most one pan point selected. An n outside the points, such as -1, clears the
    // selected bit on all of them.
    for (LONG i = 0; i < count; ++i)
        points[i].flags = i == n ? (points[i].flags | kKeyframeSelected) : (points[i].flags & ~kKeyframeSelected);
    const LONGLONG time = n >= 0 && n < count ? points[n].time : 0;
    for (LONG id : kFollowerIds) {
        Envelope* e = Envelope_Find(set, id);
        const LONG at = e ? Envelope_FindSegment(e, time) : -1;
        EnvelopePoint* q = Envelope_GetPoints(e);
        for (LONG i = 0; i < Envelope_GetPointCount(e); ++i)
            q[i].flags = i == at ? (q[i].flags | kKeyframeSelected) : (q[i].flags & ~kKeyframeSelected);
    }
}

// Three kinds of answer: -1 without a pan envelope, the index of the first selected point, or the
// point count when none is selected. With 4 points and no selection it returns 4, so compare the
// result with the count before indexing.
LONG Envelope_GetSelectedPanPoint(const EnvelopeSet* set) {
    const Envelope* pan = PanOf(set);
    if (!pan) return -1;
    const LONG count = Envelope_GetPointCount(pan);
    for (LONG i = 0; i < count; ++i)
        if (Envelope_GetPoints(pan)[i].flags & kKeyframeSelected) return i;
    return count;
}

void Envelope_SortPanPoints(EnvelopeSet* set) {
    // Each envelope is sorted by itself; keyframes stay together because their points are matched
    // by time and not by index.
    for (LONG id : {KWENV_ID_PAN, KWENV_ID_FRONTREAR, KWENV_ID_SMOOTHNESS, KWENV_ID_LFE})
        if (Envelope* e = Envelope_Find(set, id)) Envelope_SortPoints(e);
}

LONG Envelope_InsertPanPoint(EnvelopeSet* set, LONGLONG time) {
    if (!set) return 0;
    Envelope* pan = PanOf(set);
    Envelope* frontRear = Envelope_Find(set, KWENV_ID_FRONTREAR);
    Envelope* smoothness = Envelope_Find(set, KWENV_ID_SMOOTHNESS);
    Envelope* lfe = Envelope_Find(set, KWENV_ID_LFE);
    LONG any = 0;
    if (Envelope_GetPointCount(pan) > 0) {
        // The new keyframe sits on the path as it was, so inserting it changes nothing heard.
        tKWXSPLINEPOINT at{};
        // Evaluated once for all three envelopes before the first point is added, as a new pan
        // point would already alter the path being read.
        const bool onPath = SUCCEEDED(EvalSpline(pan, frontRear, smoothness, time, &at));
        const double values[3] = {at.x, at.y, at.smoothness};
        Envelope* group[3] = {pan, frontRear, smoothness};
        for (int k = 0; k < 3; ++k) {
            if (!group[k]) continue;
            const LONG i = Envelope_AddPointOnCurve(set, group[k], time);
            if (i < 0) continue;
            any = 1;
            // If the spline could not be evaluated, the new point keeps the value that adding it
            // on the envelope's own curve gave it.
            if (onPath) {
                const float v = static_cast<float>(values[k]);
                // The path can overshoot its keyframes, so the value is limited to the envelope's
                // own range.
                Envelope_GetPoints(group[k])[i].value = std::clamp(v, group[k]->minimum, group[k]->maximum);
            }
        }
        // The spline carries no LFE value, so this point stays on the LFE envelope's own curve. It
        // does not count towards the result.
        if (lfe) Envelope_AddPointOnCurve(set, lfe, time);
    } else {
        for (Envelope* e : {pan, frontRear, smoothness})
            if (e && Envelope_AddPointOnCurve(set, e, time) >= 0) any = 1;
    }
    if (any) PanChanged();
    return any;
}

// Fills gaps only: each follower gets a point at every pan time where it has none, and its surplus
// points remain. Without pan points nothing happens.
void Envelope_RepairPanGroup(EnvelopeSet* set) {
    const Envelope* pan = PanOf(set);
    const LONG n = Envelope_GetPointCount(pan);
    for (LONG id : kFollowerIds) {
        Envelope* e = Envelope_Find(set, id);
        if (!e) continue;
        for (LONG i = 0; i < n; ++i) {
            const LONGLONG t = Envelope_GetPoints(pan)[i].time;
            if (!Envelope_PointExistsAt(e, t)) Envelope_AddPointOnCurve(set, e, t);
        }
    }
}
