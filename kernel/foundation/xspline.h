// Smoothing spline over a client's points, evaluated by time: a chain of cubic Bezier segments
// whose handles come from the neighbouring points, a curvature coefficient and each point's
// smoothness. The spline holds no points; it asks its client through callbacks on every
// evaluation. One object per client; not shared between threads.
#pragma once

#include "kernel/foundation/kwbase.h"

// time, three value components, smoothness (1 smooth, 0 straight).
struct tKWXSPLINEPOINT {
    double time;
    double x;
    double y;
    double z;
    double smoothness;
};

using KWXSPLINECOUNTPROC = LONG (*)(void* context, DWORD id);
using KWXSPLINEPOINTPROC = HRESULT (*)(void* context, DWORD id, LONG index, tKWXSPLINEPOINT* out);
// Maps the linear position u (0..1) in the segment that starts at a point to the curve parameter.
using KWXSPLINEPARAMPROC = double (*)(void* context, DWORD id, LONG segment, double u);

class KWAPI CKwXSpline {
public:
    CKwXSpline();
    HRESULT Init(KWXSPLINECOUNTPROC count, KWXSPLINEPOINTPROC point, KWXSPLINEPARAMPROC parameter, void* context,
                 DWORD id);
    void SetCurvatureCoefficient(double k);
    void EnableUltraSmoothing(BOOL on);
    // The point at a time and, when wanted, the tangent (a third of the derivative by u).
    HRESULT Evaluate(double time, tKWXSPLINEPOINT* point, tKWXSPLINEPOINT* tangent);

private:
    KWXSPLINECOUNTPROC count_ = nullptr;
    KWXSPLINEPOINTPROC point_ = nullptr;
    KWXSPLINEPARAMPROC parameter_ = nullptr;
    void* context_ = nullptr;
    DWORD id_ = 0;
    BOOL ready_ = FALSE;
    double curvature_ = 0.5;
    BOOL ultra_ = FALSE;
};
