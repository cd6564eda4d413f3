// Plane geometry helpers: vectors of two doubles and affine transformations as 3x3 row-major
// matrices applied to the column (x, y, 1). Every matrix operation multiplies from the left,
// so it takes effect after what the matrix already holds. No state.
#pragma once

#include "kernel/foundation/kwbase.h"

struct KWVECTOR2D {
    double x;
    double y;
};
struct KWMATRIX2D {
    double m[3][3];
};

KWAPI void KwVector2DAdd(const KWVECTOR2D* a, const KWVECTOR2D* b, KWVECTOR2D* out);
KWAPI void KwVector2DSubtract(const KWVECTOR2D* a, const KWVECTOR2D* b, KWVECTOR2D* out);
KWAPI void KwVector2DCross(const KWVECTOR2D* a, const KWVECTOR2D* b, KWVECTOR2D* out);
KWAPI double KwVector2DDot(const KWVECTOR2D* a, const KWVECTOR2D* b);
KWAPI double KwVector2DMagnitude(const KWVECTOR2D* v);
KWAPI void KwVector2DUnit(KWVECTOR2D* v);
KWAPI void KwVector2DNormal(KWVECTOR2D* v);
KWAPI void KwVector2DUnitNormal(KWVECTOR2D* v);

KWAPI void KwMatrix2DMakeIdentity(KWMATRIX2D* out);
KWAPI void KwMatrix2DConcatenate(const KWMATRIX2D* a, KWMATRIX2D* b);
KWAPI void KwMatrix2DRotate(double angle, KWMATRIX2D* m);
KWAPI void KwMatrix2DTranslateV(const KWVECTOR2D* v, KWMATRIX2D* m);
KWAPI void KwMatrix2DTranslate(double dx, double dy, KWMATRIX2D* m);
KWAPI void KwMatrix2DScaleV(const KWVECTOR2D* v, KWMATRIX2D* m);
KWAPI void KwMatrix2DScale(double sx, double sy, KWMATRIX2D* m);
KWAPI void KwTransform(const KWVECTOR2D* point, KWVECTOR2D* out, const KWMATRIX2D* m);
KWAPI void KwTransformInPlace(KWVECTOR2D* point, const KWMATRIX2D* m);
