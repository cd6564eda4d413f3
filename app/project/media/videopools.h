// Frame buffer pools of a project video stream entry: reusable frame-sized images that the
// render pipeline, compositing and the previews take and give back, and records that wrap a
// frame someone else owns (a decoder's, a device's) so that it travels the same way and goes
// back to its owner on release. A pool is used only by the thread that holds its entry's lock.
// When a pool cannot deliver, the entry's failure record gets the sizes and the acquisition
// throws VideoPoolExhausted; VideoBufferHold gives every buffer back while that unwinds.
#pragma once

#include "kernel/foundation/kwlist.h"
#include "kernel/imaging/kwimaging.h"
#include "platform/com.h"

struct VideoFrameBuffer;

// Gives a buffer back: (record, the bits its owner delivered, the owner or null).
using VideoBufferReleaseFn = void (*)(VideoFrameBuffer* record, void* delivered, IUnknown* owner);

// The owner of a frame a foreign record wraps: takes the frame back by the bits it delivered.
DEFINE_GUID(IID_IKwVideoFrameOwner, 0x7A3E51C0, 0x4B2D, 0x4E8F, 0x9C, 0x16, 0x52, 0xD0, 0x3B, 0x7E, 0xA1, 0x44);
struct IKwVideoFrameOwner : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ReleaseFrame(void* bits) = 0;
};

constexpr LONG VFB_FOREIGN = 0x1;  // the pixels belong to the owner
constexpr LONG VFB_ALPHA = 0x2;    // the picture is not fully opaque
constexpr LONG VFB_DEVICE = 0x4;   // in an output device's format, handed out as it is

struct VideoFrameBuffer {
    BITMAPINFOHEADER* dib;  // the pool's packed DIB, or `header` for a foreign record
    BYTE header[1064];      // a header with up to 256 colours or three masks (foreign records)
    BYTE* bits;             // the first byte of the picture's bottom row
    LONG stride;            // bytes from a row to the row above; 0 computed from the header
    LONG flags;             // VFB_*
    LONG useCount;
    LONG book[4];
    LONGLONG timeKey;
    VideoBufferReleaseFn release;
    void* releaseContext;  // the bits the owner delivered
    IUnknown* owner;       // an IKwVideoFrameOwner for a foreign frame
    LONG_PTR reserved;
    void* heldEntry;  // the stream entry a render keeps locked until this frame is released
};

struct VideoBufferPool {
    LONG countHint;
    tKWLIST* buffers;  // VideoFrameBuffer* records, allocated one by one, kept for the pool's life
    LONG pixelType;
    LONG width;  // 0 x 0: records without pixels (foreign frames)
    LONG height;
    VideoBufferReleaseFn release;
    DWORD byteBudget;
    DWORD bytesInUse;
    LONGLONG timeKey;
    LONG book[3];
    LONG flags;
};

// What went wrong while a frame of the entry rendered; cleared whenever the entry's caches are
// rebuilt. A pool that runs out records E_OUTOFMEMORY with its size and its number of records.
struct VideoRenderFailure {
    HRESULT result;
    LONG cxAlloc;
    LONG cyAlloc;
    LONG buffersAllocated;
    HRESULT lastReported;  // the result the user was told of, so each is told once
};

// Thrown by an acquisition that cannot deliver, after the failure record is filled.
struct VideoPoolExhausted {
    HRESULT result;
};

// Builds an empty pool (no buffer is made in advance); on failure the pool is freed and the
// failure returned.
HRESULT VideoComp_BuildLayerList(VideoBufferPool* pool, LONG makeNow, LONG countHint, LONG pixelType, LONG width,
                                 LONG height, DWORD extraBytes, VideoBufferReleaseFn release);
// Frees every record and its DIB, destroys the list and clears the pool.
void VideoComp_FreeLayerList(VideoBufferPool* pool);
// Frees the pool and builds it again at the new size, same hint, pixel type and release routine.
HRESULT VideoComp_ResizePool(VideoBufferPool* pool, const SIZE* size);
// The first free record, or a new one while the records in use number at most three times the
// hint; with `markUsed` its use count is raised. Throws VideoPoolExhausted otherwise.
VideoFrameBuffer* VideoComp_AcquireBuffer(VideoBufferPool* pool, BOOL markUsed, VideoRenderFailure* failure);
// A used buffer of the pool holding a copy of the record's picture (the rectangle, or the
// overlap of both sizes at the origin); the alpha flag carries over; the old record is released.
VideoFrameBuffer* VideoComp_CopyToPool(VideoBufferPool* pool, VideoFrameBuffer* record, const RECT* rect,
                                       VideoRenderFailure* failure);
// The release routine of every pool record: hands a foreign frame back to its owner, clears the
// foreign marks and lowers the use count.
void VideoComp_ReleaseBuffer(VideoFrameBuffer* record, void* delivered, IUnknown* owner);
// 1 when a record of the pool still wraps a frame of the owner.
BOOL VideoComp_IsOwnerBusy(const VideoBufferPool* pool, IUnknown* owner);
// The first record in use, or null.
VideoFrameBuffer* VideoComp_FirstBufferInUse(const VideoBufferPool* pool);
LONG VideoComp_RecordCount(const VideoBufferPool* pool);
VideoFrameBuffer* VideoComp_RecordAt(const VideoBufferPool* pool, LONG index);

// Releases a record through its own release routine.
inline void VideoComp_Release(VideoFrameBuffer* record) {
    if (record && record->release) record->release(record, record->releaseContext, record->owner);
}

// Holds one acquired record and releases it when it goes, so that an exception thrown by a later
// acquisition gives back everything taken before it.
class VideoBufferHold {
public:
    VideoBufferHold() = default;
    explicit VideoBufferHold(VideoFrameBuffer* record) : record_(record) {}
    VideoBufferHold(const VideoBufferHold&) = delete;
    VideoBufferHold& operator=(const VideoBufferHold&) = delete;
    VideoBufferHold(VideoBufferHold&& other) noexcept : record_(other.Take()) {}
    VideoBufferHold& operator=(VideoBufferHold&& other) noexcept {
        if (this != &other) Reset(other.Take());
        return *this;
    }
    ~VideoBufferHold() { Reset(nullptr); }
    VideoFrameBuffer* Get() const { return record_; }
    VideoFrameBuffer* operator->() const { return record_; }
    explicit operator bool() const { return record_ != nullptr; }
    // Hands the record on without releasing it.
    VideoFrameBuffer* Take() {
        VideoFrameBuffer* r = record_;
        record_ = nullptr;
        return r;
    }
    void Reset(VideoFrameBuffer* record) {
        VideoComp_Release(record_);
        record_ = record;
    }

private:
    VideoFrameBuffer* record_ = nullptr;
};
