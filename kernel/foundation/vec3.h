// Single-precision 3D vectors, homogeneous points and 4 x 4 transformation matrices (row by row,
// applied to column vectors, so the translation lives in column 3), and a 2D line intersection.
// Stateless; any thread. Unit vectors and homogenizing assume non-degenerate input.
#pragma once

#include "kernel/foundation/kwbase.h"

struct KWVECTOR3D {
    float x;
    float y;
    float z;
};
struct KWPOINT3DH {
    float x;
    float y;
    float z;
    float w;
};
struct tKWMATRIX3D {
    float m[4][4];
};

KWAPI void KwVector3DAdd(const KWVECTOR3D* a, const KWVECTOR3D* b, KWVECTOR3D* c);
KWAPI void KwVector3DSubtract(const KWVECTOR3D* a, const KWVECTOR3D* b, KWVECTOR3D* c);
KWAPI void KwVector3DCross(const KWVECTOR3D* a, const KWVECTOR3D* b, KWVECTOR3D* c);
KWAPI void KwVector3DNormal(const KWVECTOR3D* a, const KWVECTOR3D* b, KWVECTOR3D* c);
KWAPI void KwVector3DUnitNormal(const KWVECTOR3D* a, const KWVECTOR3D* b, KWVECTOR3D* c);
KWAPI float KwVector3DDot(const KWVECTOR3D* a, const KWVECTOR3D* b);
KWAPI float KwVector3DMagnitude(const KWVECTOR3D* a);
KWAPI void KwVector3DUnit(KWVECTOR3D* a);
KWAPI void KwVector3DHomogenize(KWPOINT3DH* p);

KWAPI void KwMatrix3DMakeIdentity(tKWMATRIX3D* m);
// b = a . b: a is applied after b; a must not be b.
KWAPI void KwMatrix3DConcatenate(const tKWMATRIX3D* a, tKWMATRIX3D* b);
KWAPI void KwMatrix3DTranslate(float tx, float ty, float tz, tKWMATRIX3D* m);
KWAPI void KwMatrix3DTranslateV(const KWVECTOR3D* t, tKWMATRIX3D* m);
// Angle in radians about the unit axis (x, y, z).
KWAPI void KwMatrix3DRotate(float x, float y, float z, float angle, tKWMATRIX3D* m);
KWAPI void KwMatrix3DScale(float sx, float sy, float sz, tKWMATRIX3D* m);
KWAPI void KwMatrix3DScaleV(const KWVECTOR3D* s, tKWMATRIX3D* m);
KWAPI void Kw3DTransform(const KWPOINT3DH* p, KWPOINT3DH* q, const tKWMATRIX3D* m);
KWAPI void Kw3DTransformInPlace(KWPOINT3DH* p, const tKWMATRIX3D* m);
// Where the infinite lines a1-a2 and b1-b2 meet (x and y only); FALSE when they are parallel.
KWAPI BOOL KwGetLineIntersection(KWVECTOR3D* out, const KWVECTOR3D* a1, const KWVECTOR3D* a2, const KWVECTOR3D* b1,
                                 const KWVECTOR3D* b2);
