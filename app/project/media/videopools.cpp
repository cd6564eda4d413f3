// Frame buffer pools: records made on demand up to three times the pool's hint in use, each with
// its DIB allocated once and reused, kept until the pool is freed.
#include "app/project/media/videopools.h"

#include <cstring>

#include "kernel/imaging/kwdibops.h"
#include "platform/memory.h"

namespace {

// Computes a DIB's size from rows padded to 32 bits: 3 pixels at 24 bits are 72 bits, rounded up
// to 96, so 12 bytes a row. The product is formed in 64 bits and narrowed only on return.
DWORD FrameBytes(LONG pixelType, LONG width, LONG height) {
    BYTE channels[4];
    const int bits = KwGetPixelBitsPerChannel(pixelType, channels);
    const unsigned long long row = ((static_cast<unsigned long long>(width) * unsigned(bits) + 31) & ~31ull) / 8;
    return static_cast<DWORD>(row * static_cast<unsigned long long>(height));
}

bool HasPixels(const VideoBufferPool* pool) {
    return pool->width > 0 && pool->height > 0;
}

// Subtracts the same size that MakeRecord added, worked out from the pool's present type and size,
// so records must be freed before those fields change.
void FreeRecord(VideoBufferPool* pool, VideoFrameBuffer* r) {
    // A foreign record's `dib` may point at the header inside the record itself, which goes with
    // the record and must not be freed as a DIB.
    if (r->dib && r->dib != reinterpret_cast<BITMAPINFOHEADER*>(r->header)) {
        KwDibFree(r->dib, 0);
        const DWORD bytes = FrameBytes(pool->pixelType, pool->width, pool->height);
        pool->bytesInUse = pool->bytesInUse > bytes ? pool->bytesInUse - bytes : 0;
    }
    GlobalFree(r);
}

[[noreturn]] void Exhausted(VideoBufferPool* pool, VideoRenderFailure* failure) {
    if (failure) {
        failure->result = E_OUTOFMEMORY;
        failure->cxAlloc = pool->width;
        failure->cyAlloc = pool->height;
        failure->buffersAllocated = VideoComp_RecordCount(pool);
    }
    throw VideoPoolExhausted{E_OUTOFMEMORY};
}

VideoFrameBuffer* FirstFree(VideoBufferPool* pool) {
    for (LONG i = 0; i < VideoComp_RecordCount(pool); ++i) {
        VideoFrameBuffer* r = VideoComp_RecordAt(pool, i);
        if (r->useCount == 0) return r;
    }
    return nullptr;
}

// A new record (with its DIB when the pool has a size) appended to the pool; null when memory
// runs out.
VideoFrameBuffer* MakeRecord(VideoBufferPool* pool) {
    // GPTR zeroes the record, so it starts free, with no flags, no owner and no DIB.
    auto* r = static_cast<VideoFrameBuffer*>(GlobalAlloc(GPTR, sizeof(VideoFrameBuffer)));
    if (!r) return nullptr;
    if (HasPixels(pool)) {
        if (FAILED(KwDibAlloc(&r->dib, pool->pixelType, pool->width, pool->height, nullptr, 0, KWDIBALLOC_ZEROINIT))) {
            GlobalFree(r);
            return nullptr;
        }
        r->bits = KwDibGetBits(r->dib);
        pool->bytesInUse += FrameBytes(pool->pixelType, pool->width, pool->height);
    }
    r->release = pool->release;
    void* word = r;
    if (FAILED(KwList_InsertList(pool->buffers, -1, &word, 1))) {
        // The DIB is already counted in `bytesInUse`; FreeRecord takes both back.
        FreeRecord(pool, r);
        return nullptr;
    }
    return r;
}

}  // namespace

LONG VideoComp_RecordCount(const VideoBufferPool* pool) {
    return pool && pool->buffers ? pool->buffers->nItems : 0;
}

VideoFrameBuffer* VideoComp_RecordAt(const VideoBufferPool* pool, LONG index) {
    if (index < 0 || index >= VideoComp_RecordCount(pool)) return nullptr;
    return static_cast<VideoFrameBuffer*>(KwList_Word(pool->buffers, index));
}

HRESULT VideoComp_BuildLayerList(VideoBufferPool* pool, LONG makeNow, LONG countHint, LONG pixelType, LONG width,
                                 LONG height, DWORD extraBytes, VideoBufferReleaseFn release) {
    if (!pool) return E_POINTER;
    // Frees what the pool held under its old size, and reads `buffers` to do so; a pool being
    // built for the first time must therefore be zeroed.
    VideoComp_FreeLayerList(pool);
    pool->countHint = countHint;
    pool->pixelType = pixelType;
    // Either dimension at zero or below makes both zero, so 640 x 0 gives a pool whose records
    // have no pixels.
    pool->width = width > 0 && height > 0 ? width : 0;
    pool->height = width > 0 && height > 0 ? height : 0;
    pool->release = release;
    pool->byteBudget = extraBytes;
    pool->timeKey = -1;
    HRESULT hr =
        KwList_CreateExZ(&pool->buffers, sizeof(void*), countHint > 0 ? countHint : -1, -1, KWLIST_ANYTHREAD, 0, 0, 0);
    for (LONG i = 0; SUCCEEDED(hr) && i < makeNow; ++i)
        if (!MakeRecord(pool)) hr = E_OUTOFMEMORY;
    if (FAILED(hr)) VideoComp_FreeLayerList(pool);
    return hr;
}

void VideoComp_FreeLayerList(VideoBufferPool* pool) {
    if (!pool) return;
    // Records go whatever their use count and without their release routine being called, so
    // buffers must be given back before this.
    for (LONG i = 0; i < VideoComp_RecordCount(pool); ++i) FreeRecord(pool, VideoComp_RecordAt(pool, i));
    if (pool->buffers) KwList_Destroy(pool->buffers);
    // With `buffers` null again, a second free does nothing and an acquisition throws
    // E_UNEXPECTED.
    std::memset(pool, 0, sizeof(*pool));
}

HRESULT VideoComp_ResizePool(VideoBufferPool* pool, const SIZE* size) {
    if (!pool || !size) return E_POINTER;
    // Copied out first because the rebuild clears the pool before it stores its arguments.
    const LONG hint = pool->countHint, type = pool->pixelType;
    const VideoBufferReleaseFn release = pool->release;
    return VideoComp_BuildLayerList(pool, 0, hint, type, size->cx, size->cy, 0, release);
}

VideoFrameBuffer* VideoComp_AcquireBuffer(VideoBufferPool* pool, BOOL markUsed, VideoRenderFailure* failure) {
    if (!pool || !pool->buffers) throw VideoPoolExhausted{E_UNEXPECTED};
    // A reused record keeps the pixels of its last use; only a newly allocated DIB is zeroed.
    VideoFrameBuffer* r = FirstFree(pool);
    if (!r) {
        LONG inUse = 0;
        for (LONG i = 0; i < VideoComp_RecordCount(pool); ++i) inUse += VideoComp_RecordAt(pool, i)->useCount ? 1 : 0;
        // The limit is tested before the new record is made: with a hint of 2, six in use still
        // allow a seventh, and the next request throws. Past the limit no allocation is tried.
        if (3 * pool->countHint < inUse || !(r = MakeRecord(pool))) Exhausted(pool, failure);
    }
    // Without `markUsed` the record still counts as free, and the next acquisition can return it
    // again.
    if (markUsed) ++r->useCount;
    return r;
}

VideoFrameBuffer* VideoComp_CopyToPool(VideoBufferPool* pool, VideoFrameBuffer* record, const RECT* rect,
                                       VideoRenderFailure* failure) {
    if (!record) return nullptr;
    // Held before the acquisition, so the source record is released on every way out: success, a
    // failed copy, or an exception from the full pool.
    VideoBufferHold old(record);
    VideoBufferHold copy(VideoComp_AcquireBuffer(pool, TRUE, failure));
    RECT overlap{0, 0, 0, 0};
    if (!rect) {
        const LONG w = record->dib->biWidth < copy->dib->biWidth ? record->dib->biWidth : copy->dib->biWidth;
        // A top-down DIB has a negative height, so its magnitude is compared: a source of 1920 x
        // -1080 and a copy of 1280 x 720 overlap in 1280 x 720.
        const LONG h1 = record->dib->biHeight < 0 ? -record->dib->biHeight : record->dib->biHeight;
        const LONG h = h1 < copy->dib->biHeight ? h1 : copy->dib->biHeight;
        overlap = {0, 0, w, h};
        rect = &overlap;
    }
    if (FAILED(
            KwDibCopy(copy->dib, copy->bits, rect, copy->stride, record->dib, record->bits, rect, record->stride, 3)))
        return nullptr;
    copy->flags = (copy->flags & ~VFB_ALPHA) | (record->flags & VFB_ALPHA);
    // Take empties the hold, so the copy leaves with its use count still raised while `old`
    // releases the source.
    return copy.Take();
}

void VideoComp_ReleaseBuffer(VideoFrameBuffer* record, void* delivered, IUnknown* owner) {
    if (!record) return;
    if (owner) {
        IKwVideoFrameOwner* back = nullptr;
        if (SUCCEEDED(owner->QueryInterface(IID_IKwVideoFrameOwner, reinterpret_cast<void**>(&back))) && back) {
            // The owner gets its frame back before the record's marks are cleared; the Release
            // below balances only the QueryInterface, not any reference behind `owner`.
            back->ReleaseFrame(delivered);
            back->Release();
        }
    }
    record->flags &= ~(VFB_FOREIGN | VFB_ALPHA | VFB_DEVICE);
    record->releaseContext = nullptr;
    record->owner = nullptr;
    // The guard keeps a surplus release from driving the count negative, which FirstFree would not
    // see as free.
    if (record->useCount > 0) --record->useCount;
    record->reserved = 0;
}

BOOL VideoComp_IsOwnerBusy(const VideoBufferPool* pool, IUnknown* owner) {
    for (LONG i = 0; owner && i < VideoComp_RecordCount(pool); ++i) {
        const VideoFrameBuffer* r = VideoComp_RecordAt(pool, i);
        // Both tests matter: a record counts only while it is in use and its stored pointer is the
        // very one passed. A null owner ends the loop at once and gives FALSE.
        if (r->useCount && r->owner == owner) return TRUE;
    }
    return FALSE;
}

VideoFrameBuffer* VideoComp_FirstBufferInUse(const VideoBufferPool* pool) {
    for (LONG i = 0; i < VideoComp_RecordCount(pool); ++i) {
        VideoFrameBuffer* r = VideoComp_RecordAt(pool, i);
        if (r->useCount) return r;
    }
    return nullptr;
}
