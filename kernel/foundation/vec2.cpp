// Plane vectors and 3x3 matrices. Small and exported for plug-ins; no state, any thread.
// Subtraction gives the difference and the normal is the perpendicular (-y, x).
#include "kernel/foundation/vec2.h"

#include <cmath>

// Computes on plane vectors and builds affine transformations step by step. Rotate, translate and
// scale each form a small matrix and hand it to KwMatrix2DConcatenate, which leaves the product in
// the caller's matrix; that matrix must therefore start out initialised, for instance as the
// identity. KwTransform then applies it to points.
void KwVector2DAdd(const KWVECTOR2D* a, const KWVECTOR2D* b, KWVECTOR2D* out) {
    out->x = a->x + b->x;
    out->y = a->y + b->y;
}

void KwVector2DSubtract(const KWVECTOR2D* a, const KWVECTOR2D* b, KWVECTOR2D* out) {
    out->x = a->x - b->x;
    out->y = a->y - b->y;
}

// The plane cross product is a scalar (the z of the 3D product); it goes into x, y is 0.
void KwVector2DCross(const KWVECTOR2D* a, const KWVECTOR2D* b, KWVECTOR2D* out) {
    // Held in a local so that out may be a or b.
    const double z = a->x * b->y - a->y * b->x;
    out->x = z;
    out->y = 0.0;
}

double KwVector2DDot(const KWVECTOR2D* a, const KWVECTOR2D* b) { return a->y * b->y + a->x * b->x; }

double KwVector2DMagnitude(const KWVECTOR2D* v) { return std::sqrt(v->x * v->x + v->y * v->y); }

void KwVector2DUnit(KWVECTOR2D* v) {
    // The vector must not be (0, 0): the division would give infinity and both components NaN.
    const double f = 1.0 / KwVector2DMagnitude(v);
    v->x *= f;
    v->y *= f;
}

void KwVector2DNormal(KWVECTOR2D* v) {
    const double x = v->x;
    v->x = -v->y;
    v->y = x;
}

// (3, 4) turns into (-4, 3) and then (-0.8, 0.6).
void KwVector2DUnitNormal(KWVECTOR2D* v) {
    KwVector2DNormal(v);
    KwVector2DUnit(v);
}

void KwMatrix2DMakeIdentity(KWMATRIX2D* out) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out->m[i][j] = i == j ? 1.0 : 0.0;
}

void KwMatrix2DConcatenate(const KWMATRIX2D* a, KWMATRIX2D* b) {
    // b is both operand and result, so its old values are needed until the last element is
    // written.
    const KWMATRIX2D t = *b;
    const KWMATRIX2D left = *a;  // a may be b
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            b->m[i][j] = left.m[i][0] * t.m[0][j] + left.m[i][1] * t.m[1][j] + left.m[i][2] * t.m[2][j];
}

// The angle is in radians. A quarter turn takes (1, 0) to (0, 1), and a translation already in m
// is turned too.
void KwMatrix2DRotate(double angle, KWMATRIX2D* m) {
    const double c = std::cos(angle), s = std::sin(angle);
    const KWMATRIX2D r = {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
    KwMatrix2DConcatenate(&r, m);
}

void KwMatrix2DTranslate(double dx, double dy, KWMATRIX2D* m) {
    const KWMATRIX2D t = {{{1, 0, dx}, {0, 1, dy}, {0, 0, 1}}};
    KwMatrix2DConcatenate(&t, m);
}

void KwMatrix2DTranslateV(const KWVECTOR2D* v, KWMATRIX2D* m) { KwMatrix2DTranslate(v->x, v->y, m); }

void KwMatrix2DScale(double sx, double sy, KWMATRIX2D* m) {
    const KWMATRIX2D s = {{{sx, 0, 0}, {0, sy, 0}, {0, 0, 1}}};
    KwMatrix2DConcatenate(&s, m);
}

void KwMatrix2DScaleV(const KWVECTOR2D* v, KWMATRIX2D* m) { KwMatrix2DScale(v->x, v->y, m); }

void KwTransform(const KWVECTOR2D* p, KWVECTOR2D* out, const KWMATRIX2D* m) {
    // Copied first because KwTransformInPlace passes the same vector as p and out.
    const double x = p->x, y = p->y;
    out->x = m->m[0][0] * x + m->m[0][1] * y + m->m[0][2];
    out->y = m->m[1][0] * x + m->m[1][1] * y + m->m[1][2];
}

void KwTransformInPlace(KWVECTOR2D* p, const KWMATRIX2D* m) { KwTransform(p, p, m); }
