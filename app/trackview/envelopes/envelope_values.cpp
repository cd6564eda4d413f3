// Values of envelopes: the segment at a time, the six curve shapes (for rendering and for
// drawing), point insertion and deletion, sorting, converting points to another kind and the
// pan group's evaluation. Not the range edits (envelope_edit.cpp). Envelope_ValueAt runs on
// render threads for every sub-block, so it neither allocates nor locks.
#include <algorithm>
#include <cmath>

#include "app/trackview/envelopes/envelope.h"

namespace {

// double carries the formulas well inside float rounding: the times go in as exact integer
// differences, and the largest product (d * d for a segment as long as the whole span) stays far
// from double's range. long double here made every value several times slower.
using Real = double;

// The shape of one segment at the fraction g of its length (0 <= g <= 1 when evaluating inside
// it), exact as rendered.
inline Real Shape(LONG curve, Real y0, Real y1, Real g) {
    const Real dy = y1 - y0;
    switch (curve) {
        case KWENV_CURVE_HOLD:
            return y0;
        case KWENV_CURVE_FAST: {  // reaches the end value early: a falling square of the time left
            const Real h = 1 - g;
            return y1 - dy * h * h;
        }
        case KWENV_CURVE_SLOW:  // leaves the start value late: a rising square of the time gone
            return y0 + dy * g * g;
        case KWENV_CURVE_SMOOTH:
            return y0 + dy * (g * g * (3 - 2 * g));
        case KWENV_CURVE_SHARP:  // 3g - 6g^2 + 4g^3
            return y0 + dy * (g * (3 + g * (4 * g - 6)));
        default:
            return y0 + dy * g;
    }
}

}  // namespace

LONG Envelope_FindSegment(const Envelope* e, LONGLONG time) {
    const LONG n = Envelope_GetPointCount(e);
    if (n <= 0) return -1;
    const EnvelopePoint* p = Envelope_GetPoints(e);
    const EnvelopePoint* it =
        std::upper_bound(p, p + n, time, [](LONGLONG t, const EnvelopePoint& q) { return t < q.time; });
    return std::max<LONG>(0, static_cast<LONG>(it - p) - 1);
}

float Envelope_ValueAt(const Envelope* e, LONGLONG time, LONGLONG limit) {
    const LONG i = Envelope_FindSegment(e, time);
    if (i < 0) return e ? e->defaultValue : 0.0f;
    const EnvelopePoint* p = Envelope_GetPoints(e);
    const EnvelopePoint& p0 = p[i];
    // Before the first point (an envelope not starting at 0) its value holds.
    if (time < p0.time || i + 1 >= Envelope_GetPointCount(e) || p0.time == p[i + 1].time) return p0.value;
    LONGLONG t1 = p[i + 1].time;
    if (limit != -1 && t1 >= limit) t1 = limit;
    // A limit at or before the segment's start leaves nothing of it: its start value holds.
    if (t1 <= p0.time) return p0.value;
    // p0.time <= time and p0.time < t1: both differences are exact as unsigned, whatever the span.
    const unsigned long long d = static_cast<unsigned long long>(t1) - static_cast<unsigned long long>(p0.time);
    const unsigned long long o =
        std::min(d, static_cast<unsigned long long>(time) - static_cast<unsigned long long>(p0.time));
    const Real g = static_cast<Real>(o) / static_cast<Real>(d);
    return static_cast<float>(Shape(p0.curve, p0.value, p[i + 1].value, g));
}

float Envelope_SegmentValue(const Envelope* e, LONG index, LONGLONG time) {
    const LONG n = Envelope_GetPointCount(e);
    if (n <= 0) return e ? e->defaultValue : 0.0f;
    const EnvelopePoint* p = Envelope_GetPoints(e);
    if (index >= n - 1) return p[n - 1].value;
    index = std::max<LONG>(index, 0);
    const Real y0 = p[index].value, y1 = p[index + 1].value;
    const Real d = static_cast<Real>(p[index + 1].time) - static_cast<Real>(p[index].time);
    const Real o = static_cast<Real>(time) - static_cast<Real>(p[index].time);
    Real v;
    switch (p[index].curve) {
        case KWENV_CURVE_HOLD:
            v = y0;
            break;
        case KWENV_CURVE_FAST:
            v = y1 + (y0 - y1) / std::max<Real>(d * d, 1) * (d - o) * (d - o);
            break;
        case KWENV_CURVE_SLOW:
            v = y0 + (y1 - y0) / std::max<Real>(d * d, 1) * o * o;
            break;
        case KWENV_CURVE_SMOOTH:
        case KWENV_CURVE_SHARP:
            v = d == 0 ? y0 : Shape(p[index].curve, y0, y1, o / d);
            break;
        default:
            v = y0 + o * ((y1 - y0) / std::max<Real>(d, 1));
            break;
    }
    return std::clamp(static_cast<float>(v), e->minimum, std::max(e->minimum, e->maximum));
}

HRESULT Envelope_SetValueAt(Envelope* e, LONGLONG time, float value) {
    const LONG i = Envelope_FindSegment(e, time);
    if (i < 0) return E_FAIL;
    // The model keeps every value inside the envelope's range.
    Envelope_GetPoints(e)[i].value = std::clamp(value, e->minimum, std::max(e->minimum, e->maximum));
    return S_OK;
}

BOOL Envelope_PointExistsAt(const Envelope* e, LONGLONG time) {
    const LONG i = Envelope_FindSegment(e, time);
    return i >= 0 && Envelope_GetPoints(e)[i].time == time;
}

HRESULT Envelope_InsertPoint(Envelope* e, LONG index, const EnvelopePoint* point) {
    if (!e || !e->points || !point) return E_INVALIDARG;
    return KwList_InsertList(e->points, index, point, 1);
}

LONG Envelope_AddPointOnCurve(EnvelopeSet*, Envelope* e, LONGLONG time) {
    if (!e || !e->points) return -1;
    const LONG i = Envelope_FindSegment(e, time);
    const EnvelopePoint* p = Envelope_GetPoints(e);
    if (i >= 0 && p[i].time == time) return i;
    EnvelopePoint point{};
    point.time = time;
    point.value = Envelope_ValueAt(e, time, -1);
    // Before the first point the new one leads with the envelope's own curve.
    const bool first = i < 0 || time < p[i].time;
    point.curve = first ? e->defaultCurve : p[i].curve;
    const LONG at = first ? 0 : i + 1;
    return SUCCEEDED(Envelope_InsertPoint(e, at, &point)) ? at : -1;
}

HRESULT Envelope_DeletePoints(Envelope* e, LONG first, LONG count) {
    if (!e || !e->points) return E_INVALIDARG;
    if (count <= 0) return S_OK;
    return KwList_DeleteList(e->points, first, count, FALSE);
}

void Envelope_SortPoints(Envelope* e) {
    const LONG n = Envelope_GetPointCount(e);
    if (n < 2) return;
    EnvelopePoint* p = Envelope_GetPoints(e);
    // Points come mostly in order already (edits, loads, pastes): an ordered list costs one pass,
    // and the stable sort keeps equal times in list order.
    const auto earlier = [](const EnvelopePoint& a, const EnvelopePoint& b) { return a.time < b.time; };
    if (!std::is_sorted(p, p + n, earlier)) std::stable_sort(p, p + n, earlier);
    // Equal times move apart cumulatively, so that times end strictly ascending however many
    // points shared one time.
    for (LONG i = 1; i < n; ++i)
        if (p[i].time <= p[i - 1].time && p[i - 1].time < KWENV_SPAN_ALL) p[i].time = p[i - 1].time + 1;
}

HRESULT Envelope_AdoptPoints(Envelope* converted, const Envelope* kind) {
    if (!converted || !kind) return E_INVALIDARG;
    const bool toFx = Envelope_IsFxParamId(kind->id);
    if (converted->id == kind->id && !toFx) return S_FALSE;
    const LONG n = Envelope_GetPointCount(converted);
    EnvelopePoint* p = Envelope_GetPoints(converted);
    const bool jumpOnly = toFx && kind->valueType != KWENV_VALUE_REAL && kind->caps == 1;
    if (toFx) {
        for (LONG i = 0; i < n; ++i) {
            const LONG c = p[i].curve;
            if (jumpOnly ? c != KWENV_CURVE_HOLD
                         : !(c == KWENV_CURVE_HOLD || c == KWENV_CURVE_LINEAR || c == KWENV_CURVE_FAST ||
                             c == KWENV_CURVE_SLOW))
                return E_FAIL;
        }
    }
    const float min1 = converted->minimum, max1 = converted->maximum;
    const float min2 = kind->minimum, max2 = kind->maximum;
    if ((min1 != min2 || max1 != max2) && max1 - min1 != 0.0f) {
        const double scale = (double(max2) - min2) / (double(max1) - min1);
        for (LONG i = 0; i < n; ++i) {
            const double v = min2 + scale * (double(p[i].value) - min1);
            p[i].value = static_cast<float>(std::clamp(v, double(std::min(min2, max2)), double(std::max(min2, max2))));
        }
    }
    converted->id = kind->id;
    converted->minimum = min2;
    converted->maximum = max2;
    converted->defaultValue = kind->defaultValue;
    converted->defaultCurve = jumpOnly ? KWENV_CURVE_HOLD : Envelope_DefaultCurveFor(kind->id);
    return S_OK;
}
