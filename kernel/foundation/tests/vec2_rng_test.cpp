// Tests of the plane geometry helpers and of the random generator state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "kernel/foundation/rng.h"
#include "kernel/foundation/vec2.h"

// Checks plane vectors and matrices against values worked out by hand, and the random generator
// against its own buffer. Vectors and matrices live on the stack and are changed through pointers;
// generators come from KwRand_Create and go back through KwRand_Free. Results are compared exactly
// where small whole numbers suffice, and within 1e-15 where rounding can enter.
TEST(Vector2D, ArithmeticAndNormals) {
    const KWVECTOR2D a{3, 4}, b{1, -2};
    KWVECTOR2D out;
    KwVector2DAdd(&a, &b, &out);
    EXPECT_EQ(4.0, out.x);
    EXPECT_EQ(2.0, out.y);
    KwVector2DSubtract(&a, &b, &out);
    EXPECT_EQ(2.0, out.x);
    EXPECT_EQ(6.0, out.y);
    KwVector2DCross(&a, &b, &out);
    EXPECT_EQ(-10.0, out.x);
    EXPECT_EQ(-5.0, KwVector2DDot(&a, &b));
    EXPECT_EQ(5.0, KwVector2DMagnitude(&a));
    KWVECTOR2D n = a;
    KwVector2DNormal(&n);
    EXPECT_EQ(0.0, KwVector2DDot(&n, &a));  // perpendicular
    KWVECTOR2D un = a;
    KwVector2DUnitNormal(&un);
    EXPECT_NEAR(1.0, KwVector2DMagnitude(&un), 1e-15);
    EXPECT_NEAR(0.0, KwVector2DDot(&un, &a), 1e-15);
    // A zero vector has no direction, so its unit vector is not finite; callers have to rule that
    // case out themselves.
    KWVECTOR2D zero{0, 0};
    KwVector2DUnit(&zero);
    EXPECT_FALSE(std::isfinite(zero.x));
}

TEST(Matrix2D, ComposesFromTheLeft) {
    KWMATRIX2D m;
    KwMatrix2DMakeIdentity(&m);
    KwMatrix2DRotate(std::numbers::pi / 2, &m);
    KWVECTOR2D p{1, 0}, q;
    KwTransform(&p, &q, &m);
    EXPECT_NEAR(0.0, q.x, 1e-15);
    EXPECT_NEAR(1.0, q.y, 1e-15);

    KwMatrix2DMakeIdentity(&m);
    KwMatrix2DTranslate(3, 4, &m);
    KwMatrix2DScale(2, 2, &m);  // applied after the translation
    KWVECTOR2D r{1, 1};
    // (1, 1) moves to (4, 5) and is then doubled to (8, 10); the opposite order would give (5, 6).
    KwTransformInPlace(&r, &m);
    EXPECT_EQ(8.0, r.x);
    EXPECT_EQ(10.0, r.y);

    const KWVECTOR2D t{1, 2}, s{3, 3};
    KWMATRIX2D v;
    KwMatrix2DMakeIdentity(&v);
    KwMatrix2DScaleV(&s, &v);
    KwMatrix2DTranslateV(&t, &v);
    KWVECTOR2D one{1, 1};
    KwTransformInPlace(&one, &v);
    EXPECT_EQ(4.0, one.x);
    EXPECT_EQ(5.0, one.y);

    KwMatrix2DConcatenate(&v, &v);  // same matrix on both sides: scale 9, then the shifted offset
    KWVECTOR2D z{0, 0};
    KwTransformInPlace(&z, &v);
    EXPECT_EQ(4.0, z.x);
    EXPECT_EQ(8.0, z.y);
}

TEST(RandomState, SeedingIsRepeatableAndShapedAsDocumented) {
    KWRAND* a = KwRand_Create(1234);
    KWRAND* b = KwRand_Create(1234);
    KWRAND* c = KwRand_Create(99);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(0u, a->index);
    EXPECT_EQ(103u, a->lagIndex);
    EXPECT_EQ(0, a->next[249]);
    EXPECT_EQ(1, a->next[0]);
    for (int k = 0; k < 32; ++k) {
        // Every seventh word from 3 on has bit k from the top set and the bits above it clear. For
        // k = 0 there is nothing above, and a shift by 32 would be undefined.
        const DWORD w = a->buffer[3 + 7 * k];
        EXPECT_TRUE(w & (0x80000000u >> k)) << k;
        if (k) {
            EXPECT_EQ(0u, w >> (32 - k)) << k;
        }
    }
    // Taken before the step, because a step stores its result in the buffer.
    const DWORD expectFirst = a->buffer[0] ^ a->buffer[103];
    EXPECT_EQ(expectFirst, KwRand_Step(a));
    KwRand_Step(b);
    bool differs = false;
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(KwRand_Step(a), KwRand_Step(b));
        // The slot just behind index holds the latest output of a; adding 249 modulo 250 steps
        // back by one without going below zero.
        differs |= KwRand_Step(c) != a->buffer[(a->index + 249) % 250];
    }
    EXPECT_TRUE(differs);
    KwRand_Seed(a, 1234);
    KWRAND* fresh = KwRand_Create(1234);
    EXPECT_EQ(0, std::memcmp(a, fresh, sizeof(KWRAND)));
    KwRand_Free(a);
    KwRand_Free(b);
    KwRand_Free(c);
    KwRand_Free(fresh);
    KwRand_Free(nullptr);
}
