// Applying plug-ins to frames through the cooked entry points the frame compositor calls (and
// the plain ones over a filter cache element): in place on 32-bit frames, through a converted
// copy on others, the quality, progress, automation and generator state the plug-in receives.
#include <cmath>

#include "kernel/imaging/vfx/tests/vfxtest.h"

namespace {

using vfxtest::Frame;
using vfxtest::Ptr;

class VfxApply : public vfxtest::Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        ASSERT_EQ(KwVideoPlugin_CreateInstance(&host_.p), S_OK);
    }
    IUnknown* Make(const CLSID& clsid) {
        IUnknown* t = nullptr;
        EXPECT_EQ(KwVideoPlugin_CreateTransform(&t, host_.p, &clsid), S_OK);
        return t;
    }
    Ptr<IUnknown> host_;
};

// The caller's 64-byte frame format record.
struct FrameFormat {
    DWORD size = 64, format = 0, zero = 0, fieldOrder = 0;
    double frameRate = 25.0, pixelAspect = 1.0;
    DWORD reserved[8] = {};
};

TEST_F(VfxApply, CookedInvertWorksInPlaceOnThirtyTwoBitAndThroughACopyOnTwentyFourBit) {
    Ptr<IUnknown> invert;
    invert.p = Make(CLSID_TestVfxInvert);
    ASSERT_NE(invert.p, nullptr);
    {
        Frame f(KWPT_RGBA32, 5, 3);
        const BYTE px[4] = {10, 20, 30, 255};
        f.Fill(px);
        const tKWVIDEOIMAGESLOT slot = f.Slot();
        ASSERT_EQ(KwVideoPlugin_ApplyFilterAutoCooked(&slot, &slot, host_.p, invert.p, nullptr, 0, nullptr, 0,
                                                      nullptr, 0.0, 0.0, FALSE, 0),
                  S_OK);
        for (LONG y = 0; y < 3; ++y)
            for (LONG x = 0; x < 5; ++x) EXPECT_EQ(std::memcmp(f.Px(x, y), "\xF5\xEB\xE1\xFF", 4), 0) << x << "," << y;
    }
    {
        Frame out(KWPT_RGB24, 5, 3), in(KWPT_RGB24, 5, 3);
        const BYTE px[3] = {10, 20, 30};
        in.Fill(px);
        const tKWVIDEOIMAGESLOT o = out.Slot(), i = in.Slot();
        ASSERT_EQ(KwVideoPlugin_ApplyFilterAutoCooked(&o, &i, host_.p, invert.p, nullptr, 0, nullptr, 0, nullptr, 0.0,
                                                      0.0, FALSE, 0),
                  S_OK);
        EXPECT_EQ(std::memcmp(out.Px(0, 0), "\xF5\xEB\xE1", 3), 0);
        EXPECT_EQ(std::memcmp(out.Px(4, 2), "\xF5\xEB\xE1", 3), 0);
        EXPECT_EQ(vfxtest::Record()->setupInputs, 1u);
        EXPECT_EQ(vfxtest::Record()->placed, 1);
    }
}

TEST_F(VfxApply, PluginReceivesQualityProgressAndCookedParameters) {
    Ptr<IUnknown> invert;
    invert.p = Make(CLSID_TestVfxInvert);
    IKwVideoParamBlend* blend = nullptr;
    ASSERT_EQ(invert->QueryInterface(IID_IKwVideoParamBlend, reinterpret_cast<void**>(&blend)), S_OK);
    Frame f(KWPT_RGBA32, 2, 2);
    const tKWVIDEOIMAGESLOT slot = f.Slot();
    const double a = 0.0, b[2] = {1.0, 2.0};
    struct Case {
        DWORD quality;
        double expected;
    } cases[] = {{0x13, 0.9}, {0x1, 0.25}, {0x2, 0.75}, {0x0, 1.0}, {0x5, 1.0}, {0xF, 1.0}};
    for (const Case& c : cases) {
        ASSERT_EQ(KwVideoPlugin_ApplyFilterAutoCooked(&slot, &slot, host_.p, invert.p, blend, sizeof a, &a, sizeof b,
                                                      b, 0.375, 0.3, FALSE, c.quality),
                  S_OK);
        EXPECT_EQ(vfxtest::Record()->quality, c.expected) << std::hex << c.quality;
    }
    EXPECT_EQ(vfxtest::Record()->progress, 0.3f);
    EXPECT_EQ(vfxtest::Record()->blendFactor, 0.375);
    EXPECT_EQ(vfxtest::Record()->keyA, sizeof a);
    EXPECT_EQ(vfxtest::Record()->keyB, sizeof b);
    EXPECT_EQ(vfxtest::Record()->enableBlend, TRUE);
    blend->Release();
}

TEST_F(VfxApply, FilterWithoutInputRunsInPlaceWithNoInputsAndNoPlacement) {
    Ptr<IUnknown> invert;
    invert.p = Make(CLSID_TestVfxInvert);
    Frame f(KWPT_RGBA32, 3, 1);
    const BYTE px[4] = {0, 0, 0, 255};
    f.Fill(px);
    const tKWVIDEOIMAGESLOT out = f.Slot();
    const tKWVIDEOIMAGESLOT none{};
    ASSERT_EQ(KwVideoPlugin_ApplyFilterAutoCooked(&out, &none, host_.p, invert.p, nullptr, 0, nullptr, 0, nullptr, 0,
                                                  0, FALSE, 0),
              S_OK);
    EXPECT_EQ(vfxtest::Record()->setupInputs, 0u);
    EXPECT_EQ(vfxtest::Record()->placed, 0);
    EXPECT_EQ(f.Px(2, 0)[0], 255);
    // A missing transform fails and leaves the frame alone.
    EXPECT_TRUE(FAILED(KwVideoPlugin_ApplyFilterAutoCooked(&out, &none, host_.p, nullptr, nullptr, 0, nullptr, 0,
                                                           nullptr, 0, 0, FALSE, 0)));
    EXPECT_EQ(f.Px(2, 0)[0], 255);
}

TEST_F(VfxApply, GeneratorGetsItsStateAndDrawsIntoTheOutput) {
    Ptr<IUnknown> ramp;
    ramp.p = Make(CLSID_TestVfxProcedural);
    ASSERT_NE(ramp.p, nullptr);
    Frame f(KWPT_RGB24, 4, 2);
    const tKWVIDEOIMAGESLOT noFormat = f.Slot(nullptr, 4000000);
    ASSERT_EQ(KwVideoPlugin_ApplyFilterAutoCooked(&noFormat, nullptr, host_.p, ramp.p, nullptr, 0, nullptr, 0, nullptr,
                                                  0, 0.5, FALSE, 0),
              S_OK);
    EXPECT_EQ(vfxtest::Record()->generatorRate, 1.0);
    EXPECT_EQ(vfxtest::Record()->generatorProgress, 0.5);
    EXPECT_EQ(vfxtest::Record()->generatorTime, 4000000);
    EXPECT_EQ(vfxtest::Record()->placed, 0);
    EXPECT_EQ(f.Px(3, 1)[0], 255);  // blue ramp end, copied back into the 24-bit frame
    EXPECT_EQ(f.Px(0, 0)[2], 127);  // red from the progress
    FrameFormat format;
    format.frameRate = 29.97;
    const tKWVIDEOIMAGESLOT withFormat = f.Slot(&format);
    ASSERT_EQ(KwVideoPlugin_ApplyFilterAutoCooked(&withFormat, nullptr, host_.p, ramp.p, nullptr, 0, nullptr, 0,
                                                  nullptr, 0, 0, FALSE, 0),
              S_OK);
    EXPECT_EQ(vfxtest::Record()->generatorRate, 29.97);
}

TEST_F(VfxApply, TransitionBlendsTwoInputsIntoAConvertedOutput) {
    Ptr<IUnknown> fade;
    fade.p = Make(CLSID_TestVfxFade);
    Frame a(KWPT_RGBA32, 4, 4), b(KWPT_RGB24, 4, 4), out(KWPT_RGB24, 4, 4);
    const BYTE black[4] = {0, 0, 0, 255}, white[3] = {200, 200, 200};
    a.Fill(black);
    b.Fill(white);
    const tKWVIDEOIMAGESLOT o = out.Slot(), sa = a.Slot(), sb = b.Slot();
    ASSERT_EQ(KwVideoPlugin_ApplyTransitionCooked(&o, &sa, &sb, host_.p, fade.p, nullptr, 0, nullptr, 0, nullptr, 0,
                                                  0.5, 0),
              S_OK);
    EXPECT_EQ(vfxtest::Record()->setupInputs, 2u);
    EXPECT_EQ(out.Px(0, 0)[0], 100);
    EXPECT_EQ(out.Px(3, 3)[1], 100);
    // An effect that cannot take two inputs fails at set-up with the plug-in's answer.
    Ptr<IUnknown> invert;
    invert.p = Make(CLSID_TestVfxInvert);
    EXPECT_EQ(KwVideoPlugin_ApplyTransitionCooked(&o, &sa, &sb, host_.p, invert.p, nullptr, 0, nullptr, 0, nullptr, 0,
                                                  0.5, 0),
              E_INVALIDARG);
}

TEST_F(VfxApply, PlainEntryPointsUseTheElementsKeyframesAndTheirOwnHostFactory) {
    tKWVIDEOFILTERCACHE e{};
    ASSERT_EQ(KwVideoFilterCache_Init(&e, CLSID_TestVfxInvert, 2, nullptr, 0, 1), S_OK);
    const double k0 = 0.0, k1 = 1.0;
    ASSERT_EQ(KwVideoKeyframe_Insert(&e, 0, 0, 0, nullptr, &k0, sizeof k0, nullptr), S_OK);
    ASSERT_EQ(KwVideoKeyframe_Insert(&e, 1000000, 0, 0, nullptr, &k1, sizeof k1, nullptr), S_OK);
    Frame f(KWPT_RGBA32, 2, 2);
    const tKWVIDEOIMAGESLOT slot = f.Slot(nullptr, 10250000);
    ASSERT_EQ(KwVideoPlugin_ApplyFilterAuto(&slot, &slot, &e, nullptr, 0.25, FALSE, 10000000, 2000000, 0), S_OK);
    EXPECT_EQ(vfxtest::Record()->blendFactor, 0.25);
    EXPECT_EQ(vfxtest::Record()->keyA, sizeof k0);
    // Before the first keyframe: the first block twice, factor 1.
    const tKWVIDEOIMAGESLOT early = f.Slot(nullptr, 9000000);
    ASSERT_EQ(KwVideoPlugin_ApplyFilterAuto(&early, &early, &e, host_.p, 0, FALSE, 10000000, 2000000, 0), S_OK);
    EXPECT_EQ(vfxtest::Record()->blendFactor, 1.0);
    KwVideoFilterCache_UnInit(&e);
}

}  // namespace
