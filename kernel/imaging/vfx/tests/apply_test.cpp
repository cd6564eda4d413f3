// Applying plug-ins to frames through the cooked entry points the frame compositor calls (and
// the plain ones over a filter cache element): in place on 32-bit frames, through a converted
// copy on others, the quality, progress, automation and generator state the plug-in receives.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "kernel/imaging/vfx/tests/vfxtest.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

using vfxtest::Frame;
using vfxtest::Ptr;

// Common ground for the tests below: one host factory per test, handed to plug-in creation and to
// the apply calls. Each test makes a plug-in, runs it on small frames, then checks the pixels and
// the values the plug-in noted in the shared record. The record is overwritten by later applies,
// so it has to be read before the next one.
class VfxApply : public vfxtest::Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        // A fatal failure here makes the test framework skip the test body, so the tests may use
        // the host without checking it.
        ASSERT_EQ(KwVideoPlugin_CreateInstance(&host_.p), S_OK);
    }
    // Returns a reference the caller owns. The check is non-fatal because a fatal one cannot be
    // used in a function that returns a value, so a caller that cannot go on without the object
    // asserts on the result itself.
    IUnknown* Make(const CLSID& clsid) {
        IUnknown* t = nullptr;
        EXPECT_EQ(KwVideoPlugin_CreateTransform(&t, host_.p, &clsid), S_OK);
        return t;
    }
    Ptr<IUnknown> host_;
};

// The caller's 64-byte frame format record.
struct FrameFormat {
    // Four 4-byte words put the frame rate at offset 16 and the pixel aspect at offset 24 without
    // padding; the eight reserved words then bring the record to 16 + 16 + 32 = 64 bytes. Adding
    // or reordering members would move the two values that are read.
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
        // The same slot as output and input asks for in-place work. A null blend interface with
        // two empty blocks means there is no automation to apply.
        ASSERT_EQ(KwVideoPlugin_ApplyFilterAutoCooked(&slot, &slot, host_.p, invert.p, nullptr, 0, nullptr, 0,
                                                      nullptr, 0.0, 0.0, FALSE, 0),
                  S_OK);
        // Each colour byte becomes 255 minus itself: 10, 20, 30 turn into 245, 235, 225 (F5 EB
        // E1). The alpha of 255 must stay as it was.
        for (LONG y = 0; y < 3; ++y)
            for (LONG x = 0; x < 5; ++x) EXPECT_EQ(std::memcmp(f.Px(x, y), "\xF5\xEB\xE1\xFF", 4), 0) << x << "," << y;
    }
    {
        // Separate frames here: the output starts without the input's colour, so the right bytes
        // can only come from the converted result being written back.
        Frame out(KWPT_RGB24, 5, 3), in(KWPT_RGB24, 5, 3);
        const BYTE px[3] = {10, 20, 30};
        in.Fill(px);
        const tKWVIDEOIMAGESLOT o = out.Slot(), i = in.Slot();
        ASSERT_EQ(KwVideoPlugin_ApplyFilterAutoCooked(&o, &i, host_.p, invert.p, nullptr, 0, nullptr, 0, nullptr, 0.0,
                                                      0.0, FALSE, 0),
                  S_OK);
        // The first and last pixels are checked because a 24-bit row of 5 pixels is 15 bytes and a
        // DIB pads it to 16; a wrong stride on the way back would show in the last row.
        EXPECT_EQ(std::memcmp(out.Px(0, 0), "\xF5\xEB\xE1", 3), 0);
        EXPECT_EQ(std::memcmp(out.Px(4, 2), "\xF5\xEB\xE1", 3), 0);
        // With a real input the plug-in is set up with one input and is given a placement once;
        // the test without an input expects zero for both.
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
    // The two blocks differ in size, 8 and 16 bytes, so swapped blocks would be caught by the size
    // checks below.
    const double a = 0.0, b[2] = {1.0, 2.0};
    struct Case {
        DWORD quality;
        double expected;
    } cases[] = {{0x13, 0.9}, {0x1, 0.25}, {0x2, 0.75}, {0x0, 1.0}, {0x5, 1.0}, {0xF, 1.0}};
    // Only the low four bits choose the value: 0x13 has 3 there and gives 0.9 whatever the upper
    // bits say, while 0, 5 and 15 have no entry of their own and fall back to 1.0.
    for (const Case& c : cases) {
        ASSERT_EQ(KwVideoPlugin_ApplyFilterAutoCooked(&slot, &slot, host_.p, invert.p, blend, sizeof a, &a, sizeof b,
                                                      b, 0.375, 0.3, FALSE, c.quality),
                  S_OK);
        EXPECT_EQ(vfxtest::Record()->quality, c.expected) << std::hex << c.quality;
    }
    // Compared with a float constant because the value passes through single precision on its way:
    // 0.3 narrowed to float no longer equals the double 0.3. The factor 0.375 is exact in binary,
    // so it survives either way.
    EXPECT_EQ(vfxtest::Record()->progress, 0.3f);
    EXPECT_EQ(vfxtest::Record()->blendFactor, 0.375);
    EXPECT_EQ(vfxtest::Record()->keyA, sizeof a);
    EXPECT_EQ(vfxtest::Record()->keyB, sizeof b);
    EXPECT_EQ(vfxtest::Record()->enableBlend, TRUE);
    // Gives back the reference QueryInterface added; the apply calls were only lent the pointer.
    blend->Release();
}

TEST_F(VfxApply, FilterWithoutInputRunsInPlaceWithNoInputsAndNoPlacement) {
    Ptr<IUnknown> invert;
    invert.p = Make(CLSID_TestVfxInvert);
    Frame f(KWPT_RGBA32, 3, 1);
    const BYTE px[4] = {0, 0, 0, 255};
    f.Fill(px);
    const tKWVIDEOIMAGESLOT out = f.Slot();
    // A zeroed slot has a null header, which counts as no input just like a null slot pointer.
    const tKWVIDEOIMAGESLOT none{};
    ASSERT_EQ(KwVideoPlugin_ApplyFilterAutoCooked(&out, &none, host_.p, invert.p, nullptr, 0, nullptr, 0, nullptr, 0,
                                                  0, FALSE, 0),
              S_OK);
    EXPECT_EQ(vfxtest::Record()->setupInputs, 0u);
    EXPECT_EQ(vfxtest::Record()->placed, 0);
    // The effect had no input to set up, yet it inverted what the output already held: 0 became
    // 255.
    EXPECT_EQ(f.Px(2, 0)[0], 255);
    // A missing transform fails and leaves the frame alone.
    EXPECT_TRUE(FAILED(KwVideoPlugin_ApplyFilterAutoCooked(&out, &none, host_.p, nullptr, nullptr, 0, nullptr, 0,
                                                           nullptr, 0, 0, FALSE, 0)));
    // This would catch a failed call that still ran the effect, since a second inversion would
    // have turned 255 back into 0.
    EXPECT_EQ(f.Px(2, 0)[0], 255);
}

TEST_F(VfxApply, GeneratorGetsItsStateAndDrawsIntoTheOutput) {
    Ptr<IUnknown> ramp;
    ramp.p = Make(CLSID_TestVfxProcedural);
    ASSERT_NE(ramp.p, nullptr);
    Frame f(KWPT_RGB24, 4, 2);
    // Without a format record there is no frame rate to read, and the generator is then told 1.0.
    // The time comes from the slot itself and must arrive unchanged.
    const tKWVIDEOIMAGESLOT noFormat = f.Slot(nullptr, 4000000);
    ASSERT_EQ(KwVideoPlugin_ApplyFilterAutoCooked(&noFormat, nullptr, host_.p, ramp.p, nullptr, 0, nullptr, 0, nullptr,
                                                  0, 0.5, FALSE, 0),
              S_OK);
    EXPECT_EQ(vfxtest::Record()->generatorRate, 1.0);
    EXPECT_EQ(vfxtest::Record()->generatorProgress, 0.5);
    EXPECT_EQ(vfxtest::Record()->generatorTime, 4000000);
    EXPECT_EQ(vfxtest::Record()->placed, 0);
    EXPECT_EQ(f.Px(3, 1)[0], 255);  // blue ramp end, copied back into the 24-bit frame
    // Half of 255 is 127.5, which is cut to 127 and not rounded up.
    EXPECT_EQ(f.Px(0, 0)[2], 127);  // red from the progress
    // The same generator object runs again, now with a format record, to show that the rate is
    // taken afresh from the slot on each apply.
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
    // Three frames of mixed pixel types, so one 24-bit input and the 24-bit output need converting
    // while the other input is already 32-bit.
    Frame a(KWPT_RGBA32, 4, 4), b(KWPT_RGB24, 4, 4), out(KWPT_RGB24, 4, 4);
    const BYTE black[4] = {0, 0, 0, 255}, white[3] = {200, 200, 200};
    a.Fill(black);
    b.Fill(white);
    const tKWVIDEOIMAGESLOT o = out.Slot(), sa = a.Slot(), sb = b.Slot();
    ASSERT_EQ(KwVideoPlugin_ApplyTransitionCooked(&o, &sa, &sb, host_.p, fade.p, nullptr, 0, nullptr, 0, nullptr, 0,
                                                  0.5, 0),
              S_OK);
    EXPECT_EQ(vfxtest::Record()->setupInputs, 2u);
    // Halfway between 0 and 200 is 100.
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
    // The element is a plain struct without a destructor: it is zeroed before Init fills it, and
    // UnInit at the end has to let go of its transform and keyframes.
    tKWVIDEOFILTERCACHE e{};
    ASSERT_EQ(KwVideoFilterCache_Init(&e, CLSID_TestVfxInvert, 2, nullptr, 0, 1), S_OK);
    const double k0 = 0.0, k1 = 1.0;
    ASSERT_EQ(KwVideoKeyframe_Insert(&e, 0, 0, 0, nullptr, &k0, sizeof k0, nullptr), S_OK);
    ASSERT_EQ(KwVideoKeyframe_Insert(&e, 1000000, 0, 0, nullptr, &k1, sizeof k1, nullptr), S_OK);
    Frame f(KWPT_RGBA32, 2, 2);
    const tKWVIDEOIMAGESLOT slot = f.Slot(nullptr, 10250000);
    // Keyframe times count from the effect's start: 10250000 - 10000000 = 250000, a quarter of the
    // way to the second key at 1000000, so the linear curve gives 0.25. No host factory is passed
    // here, so the call has to manage with its own.
    ASSERT_EQ(KwVideoPlugin_ApplyFilterAuto(&slot, &slot, &e, nullptr, 0.25, FALSE, 10000000, 2000000, 0), S_OK);
    EXPECT_EQ(vfxtest::Record()->blendFactor, 0.25);
    EXPECT_EQ(vfxtest::Record()->keyA, sizeof k0);
    // Before the first keyframe: the first block twice, factor 1.
    const tKWVIDEOIMAGESLOT early = f.Slot(nullptr, 9000000);
    // This time lies 1000000 before the effect's start. As both blocks are then the same key, the
    // factor does not change the resulting value.
    ASSERT_EQ(KwVideoPlugin_ApplyFilterAuto(&early, &early, &e, host_.p, 0, FALSE, 10000000, 2000000, 0), S_OK);
    EXPECT_EQ(vfxtest::Record()->blendFactor, 1.0);
    KwVideoFilterCache_UnInit(&e);
}

}  // namespace

#ifdef KWFREI0R_PATH
namespace {

// The frei0r adapter, registered over a folder holding only the installed invert0r.
// Registers the adapter over a folder holding only the named installed frei0r plug-ins; false
// when frei0r-plugins is not installed. Their class ids in `ids`, in order.
bool RegisterFrei0r(std::initializer_list<const char*> names, std::vector<CLSID>* ids) {
    // A fresh folder of links limits what the adapter can find to the named plug-ins, whatever
    // else is installed on the machine.
    const std::string folder = kwtest::MakeTempDir("frei0r");
    for (const char* name : names) {
        const std::string installed = std::string("/usr/lib/frei0r-1/") + name + ".so";
        struct stat st {};
        // Leaves before anything is registered and with `ids` still empty, so the caller can skip
        // and its clean-up has nothing to undo.
        if (stat(installed.c_str(), &st) != 0) return false;
        EXPECT_EQ(symlink(installed.c_str(), (folder + "/" + name + ".so").c_str()), 0);
    }
    // The search path is set only around registration. The classes can still be created after it
    // is unset, as the tests below do.
    setenv("FREI0R_PATH", folder.c_str(), 1);
    void* adapter = dlopen(KWFREI0R_PATH, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(adapter, nullptr) << dlerror();
    // The handle is tested first because dlsym with a null handle may search the whole process
    // instead of failing.
    auto reg = adapter ? reinterpret_cast<HRESULT (*)()>(dlsym(adapter, "DllRegisterServer")) : nullptr;
    auto classOf = adapter ? reinterpret_cast<void (*)(const char*, CLSID*)>(dlsym(adapter, "KwFrei0r_ClassOf"))
                           : nullptr;
    EXPECT_TRUE(reg && classOf);
    if (reg) {
        EXPECT_EQ(reg(), S_OK);
    }
    unsetenv("FREI0R_PATH");
    for (const char* name : names) {
        CLSID id{};
        // The class id is worked out from the library's file name, extension included. An id is
        // stored even when the lookup function is absent, so that positions in `ids` keep matching
        // `names`.
        if (classOf) classOf((std::string(name) + ".so").c_str(), &id);
        ids->push_back(id);
    }
    return true;
}

// The adapter's classes leave the registry with the test that registered them.
struct Unregister {
    // A reference, not a copy: the guard is declared while the list is still empty and must see
    // the ids added later. Declared before registration, it also runs when a test skips or stops
    // at a failed assertion, and the plug-in objects declared after it are destroyed first.
    std::vector<CLSID>& ids;
    ~Unregister() {
        for (const CLSID& id : ids) vfxtest::UnregisterClass(id);
    }
};

TEST_F(VfxApply, Frei0rInvertGivesTheSameBytesAsTheTestInvert) {
    std::vector<CLSID> ids;
    Unregister unregister{ids};
    if (!RegisterFrei0r({"invert0r"}, &ids)) GTEST_SKIP() << "frei0r-plugins is not installed";
    const CLSID invert0r = ids[0];

    // Listed as an effect under the image-transform category.
    tKWLIST* list = nullptr;
    ASSERT_TRUE(KwVideoPlugin_EnumeratePlugins(&list, FALSE));
    ASSERT_NE(list, nullptr);
    // Zero is not one of the listed kinds, so a class missing from the list fails the check below.
    DWORD kind = 0;
    for (LONG i = 0; i < list->nItems; ++i) {
        const auto* r = static_cast<const tKWVIDEOPLUGININFO*>(KwList_ItemPtr(list, i));
        if (r->clsid == invert0r) kind = r->kind;
    }
    KwList_Destroy(list);
    EXPECT_EQ(kind, 2u);

    Ptr<IUnknown> ours, theirs;
    ours.p = Make(CLSID_TestVfxInvert);
    theirs.p = Make(invert0r);
    ASSERT_NE(theirs.p, nullptr);
    Frame a(KWPT_RGBA32, 13, 5), b(KWPT_RGBA32, 13, 5);  // not a multiple of 8: padded for frei0r
    for (Frame* f : {&a, &b})
        for (LONG y = 0; y < 5; ++y)
            for (LONG x = 0; x < 13; ++x) {
                // The largest values are 228, 200 and 48, so nothing wraps. Each channel depends
                // on the position differently, so swapped channels or a shifted row or column
                // would change the bytes.
                const BYTE px[4] = {BYTE(x * 19), BYTE(y * 50), BYTE(x * y), 255};
                std::memcpy(f->Px(x, y), px, 4);
            }
    const tKWVIDEOIMAGESLOT sa = a.Slot(), sb = b.Slot();
    ASSERT_EQ(KwVideoPlugin_ApplyFilterAutoCooked(&sa, &sa, host_.p, ours.p, nullptr, 0, nullptr, 0, nullptr, 0, 0,
                                                  FALSE, 0),
              S_OK);
    ASSERT_EQ(KwVideoPlugin_ApplyFilterAutoCooked(&sb, &sb, host_.p, theirs.p, nullptr, 0, nullptr, 0, nullptr, 0, 0,
                                                  FALSE, 0),
              S_OK);
    EXPECT_EQ(std::memcmp(KwDibGetBits(a.h), KwDibGetBits(b.h), size_t(KwDibGetStride(a.h, 0)) * 5), 0);
    // Equal frames alone could mean that neither effect ran. This pixel started as 0, 0, 0, so it
    // must now be white.
    EXPECT_EQ(std::memcmp(b.Px(0, 0), "\xFF\xFF\xFF\xFF", 4), 0);

    // Confined to a rectangle, as the compositor runs an effect on a letterboxed picture: the
    // result lands on the rectangle, and outside it the output keeps what it held.
    const RECT confine{2, 1, 11, 4};
    // The outputs start with the same picture as the source, so the source alone gives the
    // expected bytes both inside and outside the rectangle.
    Frame src(KWPT_RGBA32, 13, 5), c1(KWPT_RGBA32, 13, 5), c2(KWPT_RGBA32, 13, 5);
    for (Frame* f : {&src, &c1, &c2})
        for (LONG y = 0; y < 5; ++y)
            for (LONG x = 0; x < 13; ++x) {
                const BYTE px[4] = {BYTE(x * 19), BYTE(y * 50), BYTE(x * y), 255};
                std::memcpy(f->Px(x, y), px, 4);
            }
    tKWVIDEOIMAGESLOT cin = src.Slot(), co1 = c1.Slot(), co2 = c2.Slot();
    // The slots only point at the rectangle, so it has to outlive the calls. Its right and bottom
    // edges are exclusive: columns 2 to 10 and rows 1 to 3 are covered, 9 by 3 pixels, again not a
    // multiple of 8 wide.
    cin.rect = co1.rect = co2.rect = &confine;
    ASSERT_EQ(KwVideoPlugin_ApplyFilterAutoCooked(&co1, &cin, host_.p, ours.p, nullptr, 0, nullptr, 0, nullptr, 0, 0,
                                                  FALSE, 0),
              S_OK);
    ASSERT_EQ(KwVideoPlugin_ApplyFilterAutoCooked(&co2, &cin, host_.p, theirs.p, nullptr, 0, nullptr, 0, nullptr, 0, 0,
                                                  FALSE, 0),
              S_OK);
    for (LONG y = 0; y < 5; ++y)
        for (LONG x = 0; x < 13; ++x) {
            const bool inside = x >= confine.left && x < confine.right && y >= confine.top && y < confine.bottom;
            const BYTE* s0 = src.Px(x, y);
            const BYTE want[4] = {BYTE(inside ? 255 - s0[0] : s0[0]), BYTE(inside ? 255 - s0[1] : s0[1]),
                                  BYTE(inside ? 255 - s0[2] : s0[2]), 255};
            EXPECT_EQ(std::memcmp(c1.Px(x, y), want, 4), 0) << "test invert at " << x << "," << y;
            EXPECT_EQ(std::memcmp(c2.Px(x, y), want, 4), 0) << "invert0r at " << x << "," << y;
        }

    // A picture to look at: a colour chart, then both inverts of it.
    Frame chart(KWPT_RGB24, 160, 90), mine(KWPT_RGB24, 160, 90), frei(KWPT_RGB24, 160, 90);
    for (LONG y = 0; y < 90; ++y)
        for (LONG x = 0; x < 160; ++x) {
            // Blue runs from 0 to 255 down the picture and red from 0 to 255 across it; green
            // rises in eight bars of 20 columns, from 0 to 252.
            const BYTE px[3] = {BYTE(y * 255 / 89), BYTE((x / 20) * 36), BYTE(x * 255 / 159)};
            std::memcpy(chart.Px(x, y), px, 3);
        }
    const tKWVIDEOIMAGESLOT in = chart.Slot(), o1 = mine.Slot(), o2 = frei.Slot();
    ASSERT_EQ(KwVideoPlugin_ApplyFilterAutoCooked(&o1, &in, host_.p, ours.p, nullptr, 0, nullptr, 0, nullptr, 0, 0,
                                                  FALSE, 0),
              S_OK);
    ASSERT_EQ(KwVideoPlugin_ApplyFilterAutoCooked(&o2, &in, host_.p, theirs.p, nullptr, 0, nullptr, 0, nullptr, 0, 0,
                                                  FALSE, 0),
              S_OK);
    EXPECT_EQ(std::memcmp(KwDibGetBits(mine.h), KwDibGetBits(frei.h), size_t(KwDibGetStride(mine.h, 0)) * 90), 0);
    const std::string shots = kwtest::ScreenshotDir("vfxapply");
    for (auto [frame, name] : {std::pair<Frame*, const char*>{&chart, "chart"}, {&mine, "chart_inverted"},
                               {&frei, "chart_frei0r_invert0r"}}) {
        std::vector<uint32_t> pixels(160 * 90);
        for (LONG y = 0; y < 90; ++y)
            for (LONG x = 0; x < 160; ++x) {
                const BYTE* p = frame->Px(x, y);
                // The frame holds blue, green, red, while the picture writer takes one word with
                // red uppermost: bytes 1, 2, 3 become 0x030201.
                pixels[size_t(y * 160 + x)] = (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
            }
        EXPECT_TRUE(kwtest::SavePng(shots + "/" + name + ".png", pixels, 160, 90));
    }
}

// A frei0r mixer runs as a transition and a frei0r source as a generator, each taking its
// parameters from the cooked keyframe blocks.
TEST_F(VfxApply, Frei0rMixersAndSourcesTakeTheirParametersFromKeyframeBlocks) {
    std::vector<CLSID> ids;
    Unregister unregister{ids};
    if (!RegisterFrei0r({"xfade0r", "onecol0r"}, &ids)) GTEST_SKIP() << "frei0r-plugins is not installed";
    Ptr<IUnknown> xfade, onecol;
    xfade.p = Make(ids[0]);
    onecol.p = Make(ids[1]);
    ASSERT_TRUE(xfade.p && onecol.p);

    Frame a(KWPT_RGBA32, 16, 8), b(KWPT_RGBA32, 16, 8), out(KWPT_RGB24, 16, 8);
    const BYTE black[4] = {0, 0, 0, 255}, grey[4] = {200, 200, 200, 255};
    a.Fill(black);
    b.Fill(grey);
    IKwVideoParamBlend* blend = nullptr;
    ASSERT_EQ(xfade->QueryInterface(IID_IKwVideoParamBlend, reinterpret_cast<void**>(&blend)), S_OK);
    // The fader is the mixer's one parameter, sent as a single double. Both blocks carry the same
    // value, so the blend factor of 0.0 has no influence.
    const double fader = 0.5;
    const tKWVIDEOIMAGESLOT o = out.Slot(), sa = a.Slot(), sb = b.Slot();
    ASSERT_EQ(KwVideoPlugin_ApplyTransitionCooked(&o, &sa, &sb, host_.p, xfade.p, blend, sizeof fader, &fader,
                                                  sizeof fader, &fader, 0.0, 0.5, 0),
              S_OK);
    blend->Release();
    // Half of 200 is 100; the margin of 2 leaves room for the mixer's own rounding.
    EXPECT_NEAR(out.Px(3, 3)[1], 100, 2);

    // The same pointer variable is used again, which is why the mixer's reference had to be
    // released first.
    ASSERT_EQ(onecol->QueryInterface(IID_IKwVideoParamBlend, reinterpret_cast<void**>(&blend)), S_OK);
    // One colour parameter takes three doubles in the order red, green, blue, the reverse of the
    // byte order in the frame.
    const double red[3] = {1.0, 0.0, 0.0};
    // A null input makes this a generator run. It reuses the mixer's output frame, so the grey
    // left there must be fully replaced, as far as the last pixel.
    ASSERT_EQ(KwVideoPlugin_ApplyFilterAutoCooked(&o, nullptr, host_.p, onecol.p, blend, sizeof red, red, sizeof red,
                                                  red, 0.0, 0.0, FALSE, 0),
              S_OK);
    blend->Release();
    EXPECT_EQ(std::memcmp(out.Px(15, 7), "\x00\x00\xFF", 3), 0);  // blue, green, red
}

}  // namespace
#endif
