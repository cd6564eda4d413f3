// Frame buffer pools: growth up to three times the hint in use, exhaustion recorded with the
// pool's sizes and unwound with every held buffer given back, foreign frames handed back to
// their owner once, resizing, and copies into a pool.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/project/media/videopools.h"
#include "kernel/foundation/comobject.h"

namespace {

// Drives a pool of frame buffers through building, acquiring, releasing, resizing and copying, and
// checks its counters along the way. The fixture gives each test a zeroed pool and frees it in
// TearDown, which runs even when an ASSERT leaves the test body early. A test builds the pool
// first, because the size, pixel type and hint given there decide what an acquisition makes. A
// released record stays in the pool and counts as free while its use count is 0.
struct FramePoolFixture : ::testing::Test {
    void TearDown() override { VideoComp_FreeLayerList(&pool); }
    VideoBufferPool pool{};
};

LONG UsedRecords(const VideoBufferPool& pool) {
    LONG n = 0;
    for (LONG i = 0; i < VideoComp_RecordCount(&pool); ++i) n += VideoComp_RecordAt(&pool, i)->useCount ? 1 : 0;
    return n;
}

TEST_F(FramePoolFixture, GrowsToThreeTimesTheHintThenRecordsTheSizesAndUnwindsEveryBuffer) {
    ASSERT_EQ(VideoComp_BuildLayerList(&pool, 0, 10, KWPT_RGBA32, 640, 480, 0, VideoComp_ReleaseBuffer), S_OK);
    EXPECT_EQ(VideoComp_RecordCount(&pool), 0);  // nothing made in advance
    VideoRenderFailure failure{};
    int acquired = 0;
    bool thrown = false;
    try {
        // Declared inside the try block so that unwinding destroys the holds before the handler
        // runs; declared outside, they would still be held when UsedRecords is checked.
        std::vector<VideoBufferHold> held;
        for (int i = 0; i < 32; ++i) {
            // The throwing call never reaches the increment, so acquired counts successes: with a
            // hint of 10 the 32nd call throws, one past 3 x 10 + 1.
            held.emplace_back(VideoComp_AcquireBuffer(&pool, TRUE, &failure));
            ++acquired;
        }
    } catch (const VideoPoolExhausted& e) {
        thrown = true;
        EXPECT_EQ(e.result, E_OUTOFMEMORY);
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(acquired, 31);
    EXPECT_EQ(failure.result, E_OUTOFMEMORY);
    EXPECT_EQ(failure.cxAlloc, 640);
    EXPECT_EQ(failure.cyAlloc, 480);
    EXPECT_EQ(failure.buffersAllocated, 31);
    // Still the full 31 x 1,228,800 bytes although every hold is gone: the figure follows the
    // memory made, not the buffers in use.
    EXPECT_EQ(pool.bytesInUse, 31u * 640u * 480u * 4u);
    EXPECT_EQ(UsedRecords(pool), 0);  // the holds gave everything back while unwinding
    EXPECT_EQ(VideoComp_FirstBufferInUse(&pool), nullptr);

    // The next frame takes a record made before: no growth, its pixels addressable.
    VideoBufferHold again(VideoComp_AcquireBuffer(&pool, TRUE, &failure));
    ASSERT_TRUE(again);
    EXPECT_EQ(VideoComp_RecordCount(&pool), 31);
    EXPECT_EQ(again->dib->biWidth, 640);
    EXPECT_EQ(again->bits, KwDibGetBits(again->dib));
    EXPECT_EQ(VideoComp_FirstBufferInUse(&pool), again.Get());
    // Given back before the pool is freed; otherwise the hold's destructor would release a record
    // the pool no longer has.
    again.Reset(nullptr);
    // TearDown frees the same pool again, so freeing must accept one that is already empty.
    VideoComp_FreeLayerList(&pool);
    EXPECT_EQ(pool.bytesInUse, 0u);
    EXPECT_EQ(pool.buffers, nullptr);
}

TEST_F(FramePoolFixture, AnAcquisitionWithoutMarkingHandsOutTheSameFreeRecord) {
    ASSERT_EQ(VideoComp_BuildLayerList(&pool, 2, 1, KWPT_RGB24, 8, 4, 0, VideoComp_ReleaseBuffer), S_OK);
    EXPECT_EQ(VideoComp_RecordCount(&pool), 2);
    VideoFrameBuffer* a = VideoComp_AcquireBuffer(&pool, FALSE, nullptr);
    // Without marking, the use count stays 0 and the search finds the same record again; such a
    // pointer is no claim on the buffer.
    EXPECT_EQ(VideoComp_AcquireBuffer(&pool, FALSE, nullptr), a);
    EXPECT_EQ(a->useCount, 0);
}

class Owner final : public KwComObject<IKwVideoFrameOwner> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwVideoFrameOwner);
    }
    HRESULT STDMETHODCALLTYPE ReleaseFrame(void* bits) override {
        returned.push_back(bits);
        return S_OK;
    }
    std::vector<void*> returned;
};

TEST_F(FramePoolFixture, AForeignFrameGoesBackToItsOwnerOnce) {
    ASSERT_EQ(VideoComp_BuildLayerList(&pool, 0, 7, KWPT_RGBA32, 0, 0, 0, VideoComp_ReleaseBuffer), S_OK);
    auto* owner = new Owner();
    // The test reads the owner after the record has let go of it, so it keeps a reference until
    // the Release at its end.
    owner->AddRef();
    BYTE pixels[16] = {};
    VideoFrameBuffer* r = VideoComp_AcquireBuffer(&pool, TRUE, nullptr);
    EXPECT_EQ(r->dib, nullptr);  // a pool without a size makes records only
    // The header lives inside the record itself, and the pixels are on the test's stack, so the
    // pool has no memory of its own to free here.
    r->dib = reinterpret_cast<BITMAPINFOHEADER*>(r->header);
    r->bits = pixels;
    r->flags = VFB_FOREIGN | VFB_ALPHA;
    r->releaseContext = pixels;
    r->owner = owner;
    EXPECT_TRUE(VideoComp_IsOwnerBusy(&pool, owner));
    VideoComp_Release(r);
    VideoComp_Release(r);  // a second release finds no owner any more
    ASSERT_EQ(owner->returned.size(), 1u);
    EXPECT_EQ(owner->returned[0], pixels);
    EXPECT_EQ(r->flags, 0);
    // One acquisition and two releases end at 0, not at -1.
    EXPECT_EQ(r->useCount, 0);
    EXPECT_FALSE(VideoComp_IsOwnerBusy(&pool, owner));
    owner->Release();
}

TEST_F(FramePoolFixture, ResizingKeepsTheHintAndCopiesCarryPixelsAndAlpha) {
    ASSERT_EQ(VideoComp_BuildLayerList(&pool, 0, 4, KWPT_RGBA32, 2, 2, 0, VideoComp_ReleaseBuffer), S_OK);
    VideoFrameBuffer* small = VideoComp_AcquireBuffer(&pool, TRUE, nullptr);
    VideoComp_Release(small);
    const SIZE bigger{6, 4};
    ASSERT_EQ(VideoComp_ResizePool(&pool, &bigger), S_OK);
    EXPECT_EQ(pool.countHint, 4);
    EXPECT_EQ(pool.pixelType, KWPT_RGBA32);
    EXPECT_EQ(pool.release, &VideoComp_ReleaseBuffer);
    EXPECT_EQ(VideoComp_RecordCount(&pool), 0);

    VideoBufferPool source{};
    ASSERT_EQ(VideoComp_BuildLayerList(&source, 0, 1, KWPT_RGB24, 3, 2, 0, VideoComp_ReleaseBuffer), S_OK);
    VideoFrameBuffer* from = VideoComp_AcquireBuffer(&source, TRUE, nullptr);
    // biSizeImage covers any row padding as well, which width x height x 3 would miss.
    std::memset(from->bits, 77, from->dib->biSizeImage);
    from->flags = VFB_ALPHA;
    VideoFrameBuffer* copy = VideoComp_CopyToPool(&pool, from, nullptr, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(from->useCount, 0);  // the old record was given back
    EXPECT_EQ(copy->useCount, 1);
    EXPECT_EQ(copy->flags & VFB_ALPHA, VFB_ALPHA);
    const LONG stride = KwDibGetStride(copy->dib, 0);
    for (LONG y = 0; y < 4; ++y)
        for (LONG x = 0; x < 6; ++x) {
            const BYTE* px = copy->bits + y * stride + x * 4;
            // Memory rows run bottom-up, so 3 - y is the picture row. The 3 x 2 source fills
            // picture rows 0 and 1, which are memory rows 3 and 2: x=2, y=2 expects 77, x=2, y=1
            // expects 0.
            const bool inside = x < 3 && 3 - y < 2;              // the overlap at the origin: the top picture rows
            EXPECT_EQ(px[0], inside ? 77 : 0) << x << "," << y;  // memory row y
        }
    VideoComp_Release(copy);
    VideoComp_FreeLayerList(&source);
}

}  // namespace
