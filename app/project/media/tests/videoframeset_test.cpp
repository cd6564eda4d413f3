// Frame sets: slot counts, the frame list of a window and what it keeps between frames, the
// window shapes' weights, the field weights of an interlaced set, and the blend against
// hand-computed pixels.
#include <gtest/gtest.h>

#include <vector>

#include "app/project/media/videoframeset.h"

namespace {

// A frame of width x height, every byte of row y (0 = top) set by `value`.
struct FsFrame {
    BITMAPINFOHEADER* dib = nullptr;
    FsFrame(LONG w, LONG h, KWPIXELTYPE type = KWPT_RGBA32) { KwDibAlloc(&dib, type, w, h, nullptr, 0, 1); }
    ~FsFrame() { KwDibFree(dib, 0); }
    FsFrame(const FsFrame&) = delete;
    FsFrame& operator=(const FsFrame&) = delete;
    BYTE* Row(LONG y) const {
        return KwDibGetBits(dib) + static_cast<ptrdiff_t>(dib->biHeight - 1 - y) * KwDibGetStride(dib, 0);
    }
    void Fill(const std::vector<BYTE>& rows) {
        for (LONG y = 0; y < dib->biHeight; ++y)
            for (LONG x = 0; x < 4 * dib->biWidth; ++x) Row(y)[x] = rows[static_cast<size_t>(y)];
    }
};

struct FsSet {
    VideoFrameSet set{};
    ~FsSet() { VideoComp_FreeFrameSet(&set); }
};

LONGLONG FrameStart(LONGLONG frame, double rate) {
    return static_cast<LONGLONG>(frame / rate * 1e7 + 0.5);
}

TEST(VideoFrameSet, SlotCountsFollowTheWindowAndStopAtSixteen) {
    struct Case {
        double length, rate;
        LONG slots;
    } const cases[] = {{0.05, 25, 4}, {0.5, 15, 10}, {0, 25, 0}, {2.0, 30, 16}, {0.04, 50, 4}};
    for (const Case& c : cases) {
        FsSet s;
        const SIZE size{4, 2};
        ASSERT_EQ(VideoComp_InitFrameSet(&s.set, c.length, VFS_BOX, c.rate, -1, &size, KWPT_RGBA32), S_OK);
        EXPECT_EQ(s.set.count, c.slots) << c.length << " s at " << c.rate;
        for (LONG i = 0; i < s.set.count; ++i) {
            EXPECT_NE(s.set.frames[i], nullptr);
            EXPECT_EQ(s.set.keys[i], kVideoFrameSetEmpty);
        }
    }
    // Resizing grows the slots for a longer window and remakes them for a larger picture.
    FsSet s;
    const SIZE small{4, 2}, large{8, 8};
    ASSERT_EQ(VideoComp_InitFrameSet(&s.set, 0, VFS_BOX, 0, 0, &small, KWPT_RGBA32), S_OK);
    EXPECT_EQ(s.set.count, 0);
    ASSERT_EQ(VideoComp_ResizeFrameSet(&s.set, 0.1, 50, 1, &large), S_OK);
    EXPECT_EQ(s.set.count, 7);
    EXPECT_EQ(s.set.allocWidth, 8);
    EXPECT_EQ(s.set.frames[6]->biWidth, 8);
    EXPECT_EQ(s.set.fieldOrder, 1);
}

TEST(VideoFrameSet, ACentredBoxOnAFrameBoundaryWeighsTheTwoFramesInsideIt) {
    FsSet s;
    const SIZE size{2, 1};
    ASSERT_EQ(VideoComp_InitFrameSet(&s.set, 0.04, VFS_BOX, 50, 0, &size, KWPT_RGBA32), S_OK);
    const LONGLONG t = FrameStart(10, 50);
    LONGLONG list[16];
    LONG count = 0;
    VideoComp_BlurFrameList(&s.set, t, list, &count);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(std::vector<LONGLONG>(list, list + count), (std::vector<LONGLONG>{9, 10, 11, 12}));
    // Stored out of order: the weighting sorts them.
    for (LONGLONG n : {12, 10, 9, 11}) {
        FsFrame f(2, 1);
        f.Fill({static_cast<BYTE>(10 * n)});
        ASSERT_EQ(VideoComp_StoreBlurFrame(&s.set, f.dib, nullptr, 0, n), S_OK);
    }
    FsFrame extra(2, 1);
    EXPECT_EQ(VideoComp_StoreBlurFrame(&s.set, extra.dib, nullptr, 0, 13), E_UNEXPECTED);  // full
    FsFrame out(2, 1);
    ASSERT_EQ(VideoComp_BlendFrameSet(&s.set, out.dib, nullptr, 0, t, nullptr), S_OK);
    const double want[4] = {0.5, 0.5, 0, 0};
    for (LONG j = 0; j < 4; ++j) {
        EXPECT_EQ(s.set.keys[j], 9 + j);
        EXPECT_NEAR(s.set.weights[j], want[j], 1e-9);
    }
    EXPECT_EQ(out.Row(0)[0], 95);  // (8192 x 90 + 8192 x 100 + 8192) / 16384
    EXPECT_EQ(out.Row(0)[7], 95);

    // One frame later the window needs only frame 13; frame 9 left the window and its slot.
    VideoComp_BlurFrameList(&s.set, FrameStart(11, 50), list, &count);
    EXPECT_EQ(std::vector<LONGLONG>(list, list + count), (std::vector<LONGLONG>{13}));
    EXPECT_EQ(s.set.keys[0], kVideoFrameSetEmpty);
    EXPECT_EQ(s.set.keys[1], 10);
}

TEST(VideoFrameSet, ShapesWeighTheirWindow) {
    // A trailing Gaussian of 0.1 s at 50 fps ending at frame 10: the rising half of the curve,
    // the frames at and past t get nothing.
    {
        FsSet s;
        const SIZE size{1, 1};
        ASSERT_EQ(VideoComp_InitFrameSet(&s.set, 0.1, VFS_GAUSSIAN_TRAILING, 50, 0, &size, KWPT_RGBA32), S_OK);
        LONGLONG list[16];
        LONG count = 0;
        const LONGLONG t = FrameStart(10, 50);
        VideoComp_BlurFrameList(&s.set, t, list, &count);
        ASSERT_EQ(count, 7);
        FsFrame f(1, 1);
        for (LONG i = 0; i < count; ++i) VideoComp_StoreBlurFrame(&s.set, f.dib, nullptr, 0, list[i]);
        VideoComp_WeighFrameSet(&s.set, t);
        EXPECT_EQ(s.set.keys[0], 5);
        for (LONG j = 1; j < 5; ++j) EXPECT_GT(s.set.weights[j], s.set.weights[j - 1]) << "frame " << 5 + j;
        EXPECT_NEAR(s.set.weights[5], 0, 1e-12);
        EXPECT_NEAR(s.set.weights[6], 0, 1e-12);
        double sum = 0;
        for (LONG j = 0; j < 7; ++j) sum += s.set.weights[j];
        EXPECT_NEAR(sum, 1, 1e-9);
    }
    // A centred triangle of two frames at 25 fps centred on frame 10's middle: the middle frame
    // holds 3/4 of the area, its neighbours 1/8 each.
    {
        FsSet s;
        const SIZE size{1, 1};
        ASSERT_EQ(VideoComp_InitFrameSet(&s.set, 0.08, VFS_TRIANGLE, 25, 0, &size, KWPT_RGBA32), S_OK);
        FsFrame f(1, 1);
        for (LONGLONG n : {9, 10, 11}) VideoComp_StoreBlurFrame(&s.set, f.dib, nullptr, 0, n);
        VideoComp_WeighFrameSet(&s.set, FrameStart(10, 25) + 200000);
        EXPECT_NEAR(s.set.weights[0], 0.125, 1e-9);
        EXPECT_NEAR(s.set.weights[1], 0.75, 1e-9);
        EXPECT_NEAR(s.set.weights[2], 0.125, 1e-9);
    }
}

TEST(VideoFrameSet, FieldWeightsMixTheLinesOfFramesAtTheWindowsEdges) {
    // Upper field first, a centred box of one frame at 25 fps a quarter frame after frame 10
    // starts: frame 9 lies 3/4 outside (own-line weight 1/3), frame 10 the last (own-line 1).
    FsSet s;
    const SIZE size{1, 3};
    ASSERT_EQ(VideoComp_InitFrameSet(&s.set, 0.04, VFS_BOX, 25, 1, &size, KWPT_RGBA32), S_OK);
    FsFrame nine(1, 3), ten(1, 3);
    nine.Fill({30, 60, 90});
    ten.Fill({120, 150, 180});
    ASSERT_EQ(VideoComp_StoreBlurFrame(&s.set, ten.dib, nullptr, 0, 10), S_OK);
    ASSERT_EQ(VideoComp_StoreBlurFrame(&s.set, nine.dib, nullptr, 0, 9), S_OK);
    FsFrame out(1, 3);
    const LONGLONG t = FrameStart(10, 25) + 100000;
    ASSERT_EQ(VideoComp_BlendFrameSet(&s.set, out.dib, nullptr, 0, t, nullptr), S_OK);
    EXPECT_NEAR(s.set.weights[0], 0.25, 1e-9);
    EXPECT_NEAR(s.set.weights[1], 0.75, 1e-9);
    EXPECT_NEAR(s.set.ownLineWeights[0], 1.0 / 3, 1e-9);
    EXPECT_NEAR(s.set.neighbourLineWeights[0], 2.0 / 3, 1e-9);
    EXPECT_NEAR(s.set.ownLineWeights[1], 1, 1e-9);
    EXPECT_NEAR(s.set.neighbourLineWeights[1], 0, 1e-9);
    // Even rows take (own, neighbour), odd rows the other way round; frame 10's odd row is the
    // mean of its neighbours. Within one of the hand sums (weights taken in Q14).
    const int want[3] = {100, 127, 155};
    for (LONG y = 0; y < 3; ++y) EXPECT_NEAR(out.Row(y)[0], want[y], 1) << "row " << y;
}

TEST(VideoFrameSet, BlendRefusalsAndAWindowThatWeighsNothing) {
    FsSet s;
    const SIZE size{2, 2};
    ASSERT_EQ(VideoComp_InitFrameSet(&s.set, 0.04, VFS_BOX, 25, 0, &size, KWPT_RGBA32), S_OK);
    // Frames all past the window weigh nothing: the set shows the first of them rather than black.
    FsFrame a(2, 2), b(2, 2);
    a.Fill({77, 77});
    b.Fill({99, 99});
    VideoComp_StoreBlurFrame(&s.set, b.dib, nullptr, 0, 41);
    VideoComp_StoreBlurFrame(&s.set, a.dib, nullptr, 0, 40);
    FsFrame out(2, 2);
    ASSERT_EQ(VideoComp_BlendFrameSet(&s.set, out.dib, nullptr, 0, FrameStart(20, 25), nullptr), S_OK);
    EXPECT_EQ(out.Row(0)[0], 77);
    EXPECT_EQ(out.Row(1)[7], 77);
    // Another size: refused, the output unwritten; float output: refused too.
    FsFrame other(3, 2);
    other.Fill({5, 5});
    EXPECT_EQ(VideoComp_BlendFrameSet(&s.set, other.dib, nullptr, 0, 0, nullptr), E_UNEXPECTED);
    EXPECT_EQ(other.Row(0)[0], 5);
    FsFrame floats(2, 2, KWPT_RGBAFLOAT);
    EXPECT_EQ(VideoComp_BlendFrameSet(&s.set, floats.dib, nullptr, 0, 0, nullptr), E_NOTIMPL);
}

}  // namespace
