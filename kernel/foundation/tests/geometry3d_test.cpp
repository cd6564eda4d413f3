// 3D vectors and matrices, the line intersection, and the smoothing spline's evaluation:
// rotation direction, scaling that keeps a translation, ends and straight segments of the
// spline, handles of evenly spaced points, and the refusal before Init.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernel/foundation/vec3.h"
#include "kernel/foundation/xspline.h"

namespace {

TEST(Geometry3D, RotationScaleAndTransforms) {
    tKWMATRIX3D m;
    KwMatrix3DMakeIdentity(&m);
    KwMatrix3DRotate(0, 0, 1, static_cast<float>(M_PI / 2), &m);
    KWPOINT3DH q;
    const KWPOINT3DH x = {1, 0, 0, 1};
    Kw3DTransform(&x, &q, &m);
    EXPECT_NEAR(q.x, 0, 1e-6);
    EXPECT_NEAR(q.y, -1, 1e-6);
    EXPECT_NEAR(q.z, 0, 1e-6);

    KwMatrix3DMakeIdentity(&m);
    KwMatrix3DTranslate(5, 6, 7, &m);
    KwMatrix3DScale(2, 3, 4, &m);
    EXPECT_EQ(std::vector<float>({m.m[0][3], m.m[1][3], m.m[2][3], m.m[0][0], m.m[2][2]}),
              std::vector<float>({5, 6, 7, 2, 4}));
    KWPOINT3DH p = {1, 1, 1, 1};
    Kw3DTransformInPlace(&p, &m);
    EXPECT_EQ(std::vector<float>({p.x, p.y, p.z, p.w}), std::vector<float>({7, 9, 11, 1}));
    KWPOINT3DH h = {2, 4, 6, 2};
    KwVector3DHomogenize(&h);
    EXPECT_EQ(std::vector<float>({h.x, h.y, h.z, h.w}), std::vector<float>({1, 2, 3, 2}));

    const KWVECTOR3D a = {1, 0, 0}, b = {0, 2, 0};
    KWVECTOR3D c;
    KwVector3DUnitNormal(&a, &b, &c);
    EXPECT_EQ(std::vector<float>({c.x, c.y, c.z}), std::vector<float>({0, 0, 1}));
    EXPECT_EQ(KwVector3DDot(&a, &b), 0);
    KwVector3DSubtract(&b, &a, &c);
    EXPECT_FLOAT_EQ(KwVector3DMagnitude(&c), std::sqrt(5.0f));
}

TEST(Geometry3D, LineIntersection) {
    const KWVECTOR3D a1 = {0, 0, 0}, a2 = {2, 2, 0}, b1 = {0, 2, 0}, b2 = {2, 0, 0}, c1 = {0, 1, 0}, c2 = {2, 3, 0};
    KWVECTOR3D out = {9, 9, 9};
    ASSERT_TRUE(KwGetLineIntersection(&out, &a1, &a2, &b1, &b2));
    EXPECT_FLOAT_EQ(out.x, 1);
    EXPECT_FLOAT_EQ(out.y, 1);
    out = {9, 9, 9};
    EXPECT_FALSE(KwGetLineIntersection(&out, &a1, &a2, &c1, &c2));
    EXPECT_EQ(out.x, 9);
}

struct Points {
    std::vector<tKWXSPLINEPOINT> p;
    static LONG Count(void* ctx, DWORD) { return static_cast<LONG>(static_cast<Points*>(ctx)->p.size()); }
    static HRESULT Get(void* ctx, DWORD, LONG i, tKWXSPLINEPOINT* out) {
        *out = static_cast<Points*>(ctx)->p[static_cast<size_t>(i)];
        return S_OK;
    }
};

TEST(XSpline, EndsSegmentsAndHandles) {
    CKwXSpline s;
    tKWXSPLINEPOINT out;
    EXPECT_EQ(s.Evaluate(0, &out, nullptr), E_FAIL);
    Points pts{{{0, 0, 0, 0, 1}, {1, 1, 0, 0, 1}, {2, 2, 0, 0, 1}, {3, 3, 0, 0, 1}}};
    EXPECT_EQ(s.Init(nullptr, Points::Get, nullptr, &pts, 0), E_INVALIDARG);
    EXPECT_EQ(s.Evaluate(0, &out, nullptr), E_FAIL);
    ASSERT_EQ(s.Init(Points::Count, Points::Get, nullptr, &pts, 0), S_OK);
    // Before the first point and at or after the last: that end point exactly.
    ASSERT_EQ(s.Evaluate(-5, &out, nullptr), S_OK);
    EXPECT_EQ(out.x, 0);
    s.Evaluate(3, &out, nullptr);
    EXPECT_EQ(out.x, 3);
    s.Evaluate(7, &out, nullptr);
    EXPECT_EQ(out.x, 3);
    // At a point's time the segment starts there.
    s.Evaluate(1, &out, nullptr);
    EXPECT_EQ(out.x, 1);
    // Evenly spaced values: handles at 1.5 in the middle segment, value 1.5 at its middle.
    tKWXSPLINEPOINT tangent;
    s.Evaluate(1.5, &out, &tangent);
    EXPECT_DOUBLE_EQ(out.x, 1.5);
    // Handle differences 0.5, 0, 0.5: the tangent is a third of the derivative, 0.25.
    EXPECT_DOUBLE_EQ(tangent.x, 0.25);
}

TEST(XSpline, SmoothnessZeroIsStraight) {
    Points pts{{{0, 10, 0, 0, 0}, {4, 30, 8, 0, 0}}};
    CKwXSpline s;
    ASSERT_EQ(s.Init(Points::Count, Points::Get, nullptr, &pts, 0), S_OK);
    tKWXSPLINEPOINT out;
    s.Evaluate(2, &out, nullptr);
    EXPECT_NEAR(out.x, 20, 1e-12);
    EXPECT_NEAR(out.y, 4, 1e-12);
    Points one{{{5, 7, 0, 0, 1}}};
    ASSERT_EQ(s.Init(Points::Count, Points::Get, nullptr, &one, 0), S_OK);
    s.Evaluate(100, &out, nullptr);
    EXPECT_EQ(out.x, 7);
}

}  // namespace
