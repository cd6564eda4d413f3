// Video keyframes: the curves between two keyframes, search at the effect's edges, insert
// order and the "previous type" curve, values through the plug-in's blending, the cooked
// copies the compositor takes, and snapping to the frame grid.
#include "kernel/imaging/vfx/tests/vfxtest.h"
#include "platform/memory.h"

namespace {

class VfxKeyframes : public vfxtest::Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        ASSERT_EQ(KwVideoFilterCache_Init(&e_, CLSID_TestVfxInvert, 2, nullptr, 0, 1), S_OK);
        ASSERT_NE(e_.blend, nullptr);
    }
    void TearDown() override {
        KwVideoFilterCache_UnInit(&e_);
        // The default curve type outlives a test; without the reset, the test that sets it to 3
        // could change the ones that run later.
        KwVideoKeyframe_SetDefaultKeyframeType(0);
        Fixture::TearDown();
    }
    // Stores one double as the keyframe's block. value is a local, so KwVideoKeyframe_Insert has
    // to copy the bytes while it runs.
    LONG Add(KWNANOTIME t, DWORD curve, double value, DWORD flags = 0) {
        LONG index = -1;
        EXPECT_EQ(KwVideoKeyframe_Insert(&e_, t, curve, flags, nullptr, &value, sizeof value, &index), S_OK);
        return index;
    }
    const tKWVIDEOKEYFRAME& At(LONG i) { return *static_cast<tKWVIDEOKEYFRAME*>(KwList_ItemPtr(e_.keyframes, i)); }
    double ValueAt(KWNANOTIME t, KWNANOTIME length = KWVIDEO_UNBOUNDED) {
        IStream* s = nullptr;
        EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
        EXPECT_EQ(KwVideoKeyframe_GetValueAt(&e_, s, t, length), S_OK);
        LARGE_INTEGER zero{};
        s->Seek(zero, STREAM_SEEK_SET, nullptr);
        double v = -1;
        s->Read(&v, sizeof v, nullptr);
        s->Release();
        return v;
    }
    tKWVIDEOFILTERCACHE e_{};
};

TEST_F(VfxKeyframes, CurveOfTheEarlierKeyframeShapesTheBlend) {
    // At a quarter of the way, x = 0.25, the factors are x for curve 0, x^2 for 2, 1 - 0.75^2 for
    // 3, 3x^2 - 2x^3 for 4 and 0 for 1, which holds the earlier value. The unknown curve 9 acts
    // like 0.
    struct Case {
        DWORD curve;
        double factor;
    } cases[] = {{0, 0.25}, {2, 0.0625}, {3, 0.4375}, {4, 0.15625}, {1, 0.0}, {9, 0.25}};
    for (const Case& c : cases) {
        // Starting over drops the keyframes of the previous case.
        KwVideoFilterCache_UnInit(&e_);
        ASSERT_EQ(KwVideoFilterCache_Init(&e_, CLSID_TestVfxInvert, 2, nullptr, 0, 1), S_OK);
        Add(0, c.curve, 0.0);
        Add(1000000, 0, 8.0);
        EXPECT_DOUBLE_EQ(ValueAt(250000), 8.0 * c.factor) << c.curve;
        EXPECT_DOUBLE_EQ(vfxtest::Record()->blendParamsFactor, c.factor) << c.curve;
    }
    // Start and end at the same time: the factor is 0 instead of a division by zero.
    EXPECT_EQ(KwVideoKeyframe_Factor(5, 5, 0, 0), 0.0);
    EXPECT_EQ(KwVideoKeyframe_Factor(10, 0, 10, 1), 1.0);  // hold reaches the next at its end
}

TEST_F(VfxKeyframes, InsertKeepsTimeOrderAndResolvesThePreviousCurve) {
    KwVideoKeyframe_SetDefaultKeyframeType(3);
    EXPECT_EQ(Add(500, KWVKF_CURVE_PREVIOUS, 1.0), 0);  // first: the default type
    EXPECT_EQ(At(0).curve, 3u);
    EXPECT_EQ(Add(100, 2, 2.0), 0);
    // The list is now 100 with curve 2 and 500 with curve 3. The new keyframe goes to index 2 and
    // takes curve 3 from the one just before it.
    EXPECT_EQ(Add(500, KWVKF_CURVE_PREVIOUS, 3.0), 2);  // after the one at the same time
    EXPECT_EQ(At(2).curve, 3u);
    // Compared as unsigned, -40 would be the largest time and go last.
    EXPECT_EQ(Add(-40, 4, 4.0), 0);  // signed order
    ASSERT_EQ(e_.keyframes->nItems, 4);
    const KWNANOTIME times[] = {-40, 100, 500, 500};
    for (LONG i = 0; i < 4; ++i) EXPECT_EQ(At(i).time, times[i]);
    EXPECT_EQ(*reinterpret_cast<const double*>(At(2).block), 1.0);
    LONG prev = 9, next = 9;
    KwVideoKeyframe_FindNeighbors(&e_, &prev, &next, 300);
    EXPECT_EQ(prev, 1);
    EXPECT_EQ(next, 2);
}

TEST_F(VfxKeyframes, FindTreatsKeyframesOutsideTheEffectAsItsEdges) {
    Add(-500000, 0, 1.0);
    Add(0, 0, 2.0);
    Add(1200000, 0, 3.0);
    tKWVIDEOKEYFRAME* k = nullptr;
    // Index 0 wins although another keyframe lies exactly at time 0.
    EXPECT_EQ(KwVideoKeyframe_Find(&e_, &k, 0, 1000000), 0);  // the one before the start
    EXPECT_EQ(k->time, -500000);
    EXPECT_EQ(KwVideoKeyframe_Find(&e_, nullptr, 1000000, 1000000), 2);
    // Without a length there is no end edge, so a keyframe has to lie at the exact time to match.
    EXPECT_EQ(KwVideoKeyframe_Find(&e_, nullptr, 1000000, KWVIDEO_UNBOUNDED), -1);
    EXPECT_EQ(KwVideoKeyframe_Find(&e_, nullptr, 1200000, KWVIDEO_UNBOUNDED), 2);
    // Blending treats the late keyframe as lying on the end: halfway to it is halfway to 1,000,000.
    EXPECT_DOUBLE_EQ(ValueAt(500000, 1000000), 2.5);
}

TEST_F(VfxKeyframes, ValuesWithoutKeyframesComeFromThePluginAndInsertSmartStoresTheBlend) {
    EXPECT_EQ(ValueAt(123), 1.0);  // the plug-in's own parameters
    Add(0, 2, 0.0);
    Add(1000000, 0, 4.0);
    const LONG index = KwVideoKeyframe_InsertSmart(&e_, 500000, KWVIDEO_UNBOUNDED);
    ASSERT_EQ(index, 1);
    EXPECT_EQ(At(1).curve, 2u);
    EXPECT_DOUBLE_EQ(*reinterpret_cast<const double*>(At(1).block), 1.0);  // 0.5^2 * 4
    // A keyframe already stands at this time, so nothing is inserted.
    EXPECT_EQ(KwVideoKeyframe_InsertSmart(&e_, 500000, KWVIDEO_UNBOUNDED), -1);
    EXPECT_EQ(e_.keyframes->nItems, 3);
}

TEST_F(VfxKeyframes, CookedParametersSnapToTheFrameGrid) {
    // Times count 10,000,000 to the second, so a frame at 30 per second lasts 333,333.33 and frame
    // 1 is rounded to 333333.
    EXPECT_EQ(KwVideoKeyframe_SnapToFrame(333334, 30.0), 333333);
    EXPECT_EQ(KwVideoKeyframe_TimeToFrames(333334, 30.0), 1);
    EXPECT_EQ(KwVideoKeyframe_SnapToFrame(333334, 0.0), 333334);

    void* a = reinterpret_cast<void*>(1);
    void* b = reinterpret_cast<void*>(1);
    ULONG sa = 7, sb = 7;
    double f = 7;
    EXPECT_EQ(KwVideoPlugin_GetAutomationParamsAt(&a, &sa, &b, &sb, &f, &e_, 0, 0, KWVIDEO_UNBOUNDED, 30.0), S_OK);
    EXPECT_EQ(sa, 7u);  // no keyframes: nothing handed out

    Add(333334, 0, 1.0);
    Add(1000000, 0, 5.0);
    struct Case {
        KWNANOTIME t;
        double rate;
        double first, second, factor;
    } cases[] = {
        {333333, 30.0, 1.0, 1.0, 0.0},  // snapped onto the first keyframe
        {333333, 0.0, 1.0, 1.0, 0.0},   // before the first keyframe: it, twice, factor 0
        {2000000, 30.0, 5.0, 5.0, 0.0},
        {666667, 30.0, 1.0, 5.0, (666667.0 - 333333.0) / (1000000.0 - 333333.0)},
    };
    for (const Case& c : cases) {
        // The effect starts at 100 and keyframe times count from its start, so 100 is added to ask
        // for c.t.
        ASSERT_EQ(KwVideoPlugin_GetAutomationParamsAt(&a, &sa, &b, &sb, &f, &e_, c.t + 100, 100, KWVIDEO_UNBOUNDED,
                                                      c.rate),
                  S_OK);
        EXPECT_EQ(sa, sizeof(double));
        EXPECT_EQ(*static_cast<double*>(a), c.first) << c.t;
        EXPECT_EQ(*static_cast<double*>(b), c.second) << c.t;
        EXPECT_DOUBLE_EQ(f, c.factor) << c.t;
        for (void* block : {a, b}) {
            // The caller owns both blocks, two separate ones even when their values are equal.
            // They are locked global memory: GlobalHandle finds the handle behind the pointer, and
            // the lock is released before GlobalFree.
            HGLOBAL h = GlobalHandle(block);
            GlobalUnlock(h);
            GlobalFree(h);
        }
    }
}

}  // namespace
