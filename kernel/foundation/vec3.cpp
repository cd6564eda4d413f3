// 3D vector and matrix helpers of the video track motion and the surround panner.
#include "kernel/foundation/vec3.h"

#include <cmath>
#include <cstring>

// Computes on float vectors and 4x4 matrices applied to the column (x, y, z, w). Translation and
// rotation multiply the caller's matrix from the left through KwMatrix3DConcatenate, so they act
// after what it already holds, while scaling edits it directly. The matrix must be initialised
// before the first of these calls.
void KwVector3DAdd(const KWVECTOR3D* a, const KWVECTOR3D* b, KWVECTOR3D* c) {
    *c = {a->x + b->x, a->y + b->y, a->z + b->z};
}

void KwVector3DSubtract(const KWVECTOR3D* a, const KWVECTOR3D* b, KWVECTOR3D* c) {
    *c = {a->x - b->x, a->y - b->y, a->z - b->z};
}

void KwVector3DCross(const KWVECTOR3D* a, const KWVECTOR3D* b, KWVECTOR3D* c) {
    *c = {a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
}

void KwVector3DNormal(const KWVECTOR3D* a, const KWVECTOR3D* b, KWVECTOR3D* c) {
    KwVector3DCross(a, b, c);
}

// The inputs must not be parallel or zero, as their cross product then has no length to divide by.
void KwVector3DUnitNormal(const KWVECTOR3D* a, const KWVECTOR3D* b, KWVECTOR3D* c) {
    KwVector3DCross(a, b, c);
    KwVector3DUnit(c);
}

float KwVector3DDot(const KWVECTOR3D* a, const KWVECTOR3D* b) {
    return a->z * b->z + a->y * b->y + a->x * b->x;
}

float KwVector3DMagnitude(const KWVECTOR3D* a) {
    return std::sqrt(a->x * a->x + a->y * a->y + a->z * a->z);
}

void KwVector3DUnit(KWVECTOR3D* a) {
    const float r = 1.0f / KwVector3DMagnitude(a);
    a->x *= r;
    a->y *= r;
    a->z *= r;
}

// Divides by w, which must not be 0, but leaves w itself alone: (2, 4, 6, 2) becomes (1, 2, 3, 2),
// and a second call would divide again.
void KwVector3DHomogenize(KWPOINT3DH* p) {
    const float r = 1.0f / p->w;
    p->x *= r;
    p->y *= r;
    p->z *= r;
}

void KwMatrix3DMakeIdentity(tKWMATRIX3D* m) {
    std::memset(m, 0, sizeof *m);
    for (int i = 0; i < 4; ++i) m->m[i][i] = 1.0f;
}

void KwMatrix3DConcatenate(const tKWMATRIX3D* a, tKWMATRIX3D* b) {
    // Collected apart from b, whose old elements are read until the end; this also allows a to be
    // b.
    tKWMATRIX3D r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a->m[i][k] * b->m[k][j];
            r.m[i][j] = s;
        }
    *b = r;
}

void KwMatrix3DTranslate(float tx, float ty, float tz, tKWMATRIX3D* m) {
    tKWMATRIX3D t;
    KwMatrix3DMakeIdentity(&t);
    t.m[0][3] = tx;
    t.m[1][3] = ty;
    t.m[2][3] = tz;
    KwMatrix3DConcatenate(&t, m);
}

void KwMatrix3DTranslateV(const KWVECTOR3D* t, tKWMATRIX3D* m) {
    KwMatrix3DTranslate(t->x, t->y, t->z, m);
}

// The axis (x, y, z) must have unit length and the angle is in radians. A quarter turn about z
// takes (1, 0, 0) to (0, -1, 0), the opposite sense to KwMatrix2DRotate.
void KwMatrix3DRotate(float x, float y, float z, float angle, tKWMATRIX3D* m) {
    const float c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    const tKWMATRIX3D r = {{{t * x * x + c, t * x * y + s * z, t * x * z - s * y, 0},
                            {t * x * y - s * z, t * y * y + c, t * y * z + s * x, 0},
                            {t * x * z + s * y, t * y * z - s * x, t * z * z + c, 0},
                            {0, 0, 0, 1}}};
    KwMatrix3DConcatenate(&r, m);
}

void KwMatrix3DScale(float sx, float sy, float sz, tKWMATRIX3D* m) {
    const float s[3] = {sx, sy, sz};
    // Only the upper 3x3 part is scaled, so a translation in column 3 stays as it is, unlike in
    // KwMatrix2DScale.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m->m[i][j] *= s[i];
}

void KwMatrix3DScaleV(const KWVECTOR3D* s, tKWMATRIX3D* m) {
    KwMatrix3DScale(s->x, s->y, s->z, m);
}

void Kw3DTransform(const KWPOINT3DH* p, KWPOINT3DH* q, const tKWMATRIX3D* m) {
    // Copied so that q may be p. The resulting w is stored without dividing by it.
    const float v[4] = {p->x, p->y, p->z, p->w};
    float r[4];
    for (int i = 0; i < 4; ++i) r[i] = m->m[i][0] * v[0] + m->m[i][1] * v[1] + m->m[i][2] * v[2] + m->m[i][3] * v[3];
    *q = {r[0], r[1], r[2], r[3]};
}

void Kw3DTransformInPlace(KWPOINT3DH* p, const tKWMATRIX3D* m) {
    Kw3DTransform(p, p, m);
}

// Works on x and y alone and leaves out->z untouched. The lines count as endless, so the point may
// lie outside both segments; parallel lines return FALSE and write nothing.
BOOL KwGetLineIntersection(KWVECTOR3D* out, const KWVECTOR3D* a1, const KWVECTOR3D* a2, const KWVECTOR3D* b1,
                           const KWVECTOR3D* b2) {
    const float d1x = a2->x - a1->x, d1y = a2->y - a1->y, d2x = b2->x - b1->x, d2y = b2->y - b1->y;
    const float den = d1x * d2y - d1y * d2x;
    if (den == 0) return FALSE;
    // s is the position along a1 to a2: for (0, 0)-(2, 2) and (0, 2)-(2, 0), den is -8 and s is -4
    // / -8 = 0.5, giving (1, 1).
    const float s = ((b1->x - a1->x) * d2y - (b1->y - a1->y) * d2x) / den;
    out->x = a1->x + s * d1x;
    out->y = a1->y + s * d1y;
    return TRUE;
}
