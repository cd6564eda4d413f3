// The smoothing spline's evaluation: find the segment by time, derive the two inner handles,
// blend them towards straight lines by smoothness, and evaluate the cubic by repeated lerp.
#include "kernel/foundation/xspline.h"

#include <algorithm>
#include <cmath>

namespace {

using P = tKWXSPLINEPOINT;

// The factor is not limited to 0..1: Handle passes values above 1 to go past b. Time and
// smoothness are blended as well, so a curve point carries its own time.
P Lerp(const P& a, const P& b, double s) {
    return {a.time + (b.time - a.time) * s, a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, a.z + (b.z - a.z) * s,
            a.smoothness + (b.smoothness - a.smoothness) * s};
}

P Minus(const P& a, const P& b) {
    return {a.time - b.time, a.x - b.x, a.y - b.y, a.z - b.z, a.smoothness - b.smoothness};
}

// Measures x, y and z only; time and smoothness have no part in the length.
double Distance(const P& a, const P& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// The control point after pt on the way from prev through pt towards next.
P Handle(const P& prev, const P& pt, const P& next, double k) {
    // Both helper points end up k times the shorter distance from pt, one beyond it on the line
    // from prev and one towards next, and the handle is their midpoint. With d1 = 1, d2 = 2 and k
    // = 0.5 each lies 0.5 from pt. A distant neighbour thus cannot throw the handle far out.
    const double d1 = Distance(pt, prev), d2 = Distance(next, pt);
    // With both distances zero the else branch would divide 0 by 0. One zero distance needs no
    // case, as the larger one is the divisor.
    if (d1 == 0 && d2 == 0) return pt;
    P x1, x2;
    if (d1 < d2) {
        x1 = Lerp(prev, pt, 1 + k);
        x2 = Lerp(pt, next, k * d1 / d2);
    } else {
        x1 = Lerp(prev, pt, 1 + k * d2 / d1);
        x2 = Lerp(pt, next, k);
    }
    return Lerp(x1, x2, 0.5);
}

}  // namespace

CKwXSpline::CKwXSpline() = default;

HRESULT CKwXSpline::Init(KWXSPLINECOUNTPROC count, KWXSPLINEPOINTPROC point, KWXSPLINEPARAMPROC parameter,
                         void* context, DWORD id) {
    count_ = count;
    point_ = point;
    parameter_ = parameter;
    context_ = context;
    id_ = id;
    // Incomplete callbacks leave the spline unusable rather than ready with a null callback.
    if (!count || !point) {
        // A failed second Init also disables a spline that worked before. A null parameter
        // callback is allowed and keeps u linear.
        ready_ = FALSE;
        return E_INVALIDARG;
    }
    ready_ = TRUE;
    return S_OK;
}

void CKwXSpline::SetCurvatureCoefficient(double k) {
    curvature_ = k;
}

void CKwXSpline::EnableUltraSmoothing(BOOL on) {
    ultra_ = on;
}

HRESULT CKwXSpline::Evaluate(double time, tKWXSPLINEPOINT* point, tKWXSPLINEPOINT* tangent) {
    if (!ready_ || !point) return E_FAIL;
    const LONG n = count_(context_, id_);
    if (n <= 0) return E_FAIL;
    HRESULT result = S_OK;
    LONG i = 0;
    // Point times must ascend, because the search stops at the first point later than time. A time
    // equal to a point's belongs to the segment starting there. A failed read also ends the
    // search, and its code is returned after *point is written.
    for (; i < n; ++i) {
        P p{};
        result = point_(context_, id_, i, &p);
        if (FAILED(result) || p.time > time) break;
    }
    P q[4] = {};
    // The segment runs from q[1] (index i - 1) to q[2] (index i). Clamping repeats the end points:
    // before the first point or after the last, q[1] and q[2] coincide and the result is that end
    // point.
    for (int k = 0; k < 4; ++k) point_(context_, id_, std::clamp<LONG>(i - 2 + k, 0, n - 1), &q[k]);
    double k1 = curvature_, k2 = curvature_, s1 = q[1].smoothness, s2 = q[2].smoothness;
    if (ultra_) {
        // Smoothness from 0.3 up scales the curvature alone; below that the curvature factor stays
        // at 0.3 and the blend takes over. With curvature 0.5, smoothness 0.6 gives k = 0.3 and s
        // = 1, while 0.15 gives k = 0.15 and s = 0.5.
        k1 = curvature_ * std::max(q[1].smoothness, 0.3);
        k2 = curvature_ * std::max(q[2].smoothness, 0.3);
        s1 = q[1].smoothness < 0.3 ? q[1].smoothness * 3.3333333333333335 : 1.0;
        s2 = q[2].smoothness < 0.3 ? q[2].smoothness * 3.3333333333333335 : 1.0;
    }
    P h1 = Handle(q[0], q[1], q[2], k1), h2 = Handle(q[3], q[2], q[1], k2);
    // At s = 0 the handles sit on the thirds of the chord, which makes the cubic a straight line
    // run through evenly.
    if (s1 < 1) h1 = Lerp(Lerp(q[1], q[2], 1.0 / 3), h1, s1);
    if (s2 < 1) h2 = Lerp(Lerp(q[2], q[1], 1.0 / 3), h2, s2);
    const double dt = q[2].time - q[1].time;
    // Coinciding times would divide by zero, so they evaluate at the segment's start.
    double u = dt <= 0 ? 0 : (time - q[1].time) / dt;
    if (parameter_) u = parameter_(context_, id_, std::max<LONG>(i - 1, 0), u);
    const P a = Lerp(q[1], h1, u), b = Lerp(h1, h2, u), c = Lerp(h2, q[2], u);
    *point = Lerp(Lerp(a, b, u), Lerp(b, c, u), u);
    if (tangent) {
        // The same repeated lerp, one degree lower, over the differences of the control points. It
        // must use the u already mapped by the parameter callback to match the point.
        const P d0 = Minus(h1, q[1]), d1 = Minus(h2, h1), d2 = Minus(q[2], h2);
        *tangent = Lerp(Lerp(d0, d1, u), Lerp(d1, d2, u), u);
    }
    return result;
}
