// The sample pool of an FX graph: media samples in blocks of two that grow on demand and are
// reused forever, the allocators plug-ins see (one per buffer size and format in use), and the
// samples with their headers in front of the data and their fixed-size segments.
// Samples and allocators may be released on any thread (plug-ins release on their own
// streaming threads): their counts and the pool's outstanding count are atomic, and the free
// queue's lock guards the pool. Allocation happens only when the pool grows.
#pragma once

#include <atomic>

#include "kernel/foundation/comobject.h"
#include "kernel/foundation/queue.h"
#include "kernel/plugins/dshow.h"

class CKwMediaSample;
class CKwMemAllocator;
class CKwSamplePool;

// Buffer counts the pool accepts from plug-ins and graphs; more is a hostile or broken request.
constexpr LONG KW_POOL_MAX_BUFFERS = 256;
// The largest buffer an allocator grants (4 MiB).
constexpr LONG KW_POOL_MAX_BUFFER_SIZE = 0x400000;

struct tKWSAMPLEENTRY {
    tKWQELM link;
    CKwMediaSample* sample;
};

// Right in front of each sample's data, so a data pointer leads back to its sample.
struct tKWSAMPLEHEADER {
    BYTE* data;
    BYTE* ownData;
    tKWSAMPLEENTRY* entry;
    CKwMediaSample* owner;
    IMediaSample* inner;
    LONG size;
    LONG actual;
    LONG ownSize;
    REFERENCE_TIME start;
    REFERENCE_TIME stop;
    LONGLONG mediaStart;
    LONGLONG mediaStop;
    AM_MEDIA_TYPE* type;
    BOOL discontinuity;
    BOOL delegate;
    CKwMediaSample* parent;
};

class CKwMediaSample final : public IKwMediaSample {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override;
    LONG STDMETHODCALLTYPE GetSize() override;
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override;
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL sync) override;
    HRESULT STDMETHODCALLTYPE IsPreroll() override;
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL preroll) override;
    LONG STDMETHODCALLTYPE GetActualDataLength() override;
    HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) override;
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) override;
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override;
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL discontinuity) override;
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* start, LONGLONG* stop) override;
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* start, LONGLONG* stop) override;
    BOOL STDMETHODCALLTYPE SetBuffer(BYTE* data, LONG size) override;
    HRESULT STDMETHODCALLTYPE SetInnerSample(IMediaSample* inner) override;
    HRESULT STDMETHODCALLTYPE GetSegments(IMediaSample*** segments, LONG* count) override;
    HRESULT STDMETHODCALLTYPE SetProcessTimes(LONGLONG first, LONGLONG second, LONGLONG third,
                                              LONGLONG fourth) override;
    HRESULT STDMETHODCALLTYPE GetProcessTimes(LONGLONG* first, LONGLONG* second, DWORD* flags) override;

    tKWSAMPLEHEADER* Header() const { return header_; }
    LONG SegmentCount() const { return segmentCount_; }

private:
    friend class CKwSamplePool;
    friend class CKwMemAllocator;
    CKwMediaSample() = default;
    ~CKwMediaSample();
    void MakeSegments(const ALLOCATOR_PROPERTIES& base);

    std::atomic<LONG> refs_{0};
    CKwMemAllocator* allocator_ = nullptr;
    tKWSAMPLEHEADER* header_ = nullptr;
    DWORD flags_ = 0;
    ALLOCATOR_PROPERTIES segmentProps_{};
    CKwMediaSample** segments_ = nullptr;
    IMediaSample** handedSegments_ = nullptr;
    LONG segmentCount_ = 0;
    LONGLONG process_[4] = {0, 0, -1, -1};
    CKwSamplePool* pool_ = nullptr;
    tKWSAMPLEHEADER* ownHeader_ = nullptr;  // segments' headers are their own allocations
};

class CKwMemAllocator final : public KwComObject<IMemAllocator> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IMemAllocator);
    }
    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* props) override;
    HRESULT STDMETHODCALLTYPE Commit() override;
    HRESULT STDMETHODCALLTYPE Decommit() override;
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                        DWORD flags) override;
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* sample) override;

    // A sample as GetBuffer takes it, handed out as its data pointer; the sample stays out
    // until KwSample_FromDataPointer finds it and it is released.
    BYTE* GetBufferPointer();
    BOOL IsEnabled() const { return enabled_; }
    CKwSamplePool* Pool() const { return pool_; }
    LONG CommitCount() const { return commits_.load(); }

private:
    friend class CKwSamplePool;
    CKwMemAllocator() = default;
    // The last release takes the allocator off its pool's list.
    void Destroy() override;
    LONG BufferSize() const;

    ALLOCATOR_PROPERTIES granted_{};
    ALLOCATOR_PROPERTIES negotiated_{-1, -1, -1, -1};
    std::atomic<LONG> commits_{0};
    BOOL enabled_ = TRUE;
    CKwSamplePool* pool_ = nullptr;  // null once the pool is gone
};

class CKwSamplePool {
public:
    explicit CKwSamplePool(void* graph);
    CKwSamplePool(const CKwSamplePool&) = delete;
    CKwSamplePool& operator=(const CKwSamplePool&) = delete;

    void ConfigurePool(const ALLOCATOR_PROPERTIES* props);
    CKwMemAllocator* CreateAllocator(DWORD mode, const ALLOCATOR_PROPERTIES* props);
    CKwMemAllocator* ReconfigureAllocator(CKwMemAllocator* allocator, DWORD mode, const ALLOCATOR_PROPERTIES* props);
    int CommitPool();
    int DecommitPool();
    // A sample whose own buffer holds at least minSize bytes, with one reference, or null.
    CKwMediaSample* GetSample(LONG minSize = 0);
    int ReturnSample(CKwMediaSample* sample);
    // The pool sample whose own data starts at `data` and that is out of the pool now (no
    // reference added), or null: a pointer that did not come from the pool is never followed.
    CKwMediaSample* FindOutstanding(const BYTE* data);
    // Ends the pool. Allocators still referenced elsewhere are cut loose (they hand out nothing
    // more); samples still out keep the pool's memory until the last of them comes back.
    void Destroy();

    void* Graph() const { return graph_; }
    ALLOCATOR_PROPERTIES BaseProperties() const { return base_; }
    ALLOCATOR_PROPERTIES CurrentProperties() const { return current_; }
    LONG OutstandingCount() const { return outstanding_.load(); }
    LONG BlockCount() const { return blockCount_; }
    LONG AllocatorCount() const { return allocatorCount_; }
    BOOL IsCommitted() const { return committed_; }
    // What the pool does on its own when memory for a block runs out; tests make it fail.
    static void* (*s_blockAlloc)(size_t alignment, size_t bytes);

private:
    struct Block {
        BYTE* memory;
        tKWSAMPLEENTRY* entries;
        Block* next;
    };
    ~CKwSamplePool();
    void MergeCurrent(const ALLOCATOR_PROPERTIES& props);
    bool AddBlock(LONG minSize);
    void FreeBlocks();
    void RemoveAllocator(CKwMemAllocator* allocator);
    friend class CKwMemAllocator;

    void* graph_;
    ALLOCATOR_PROPERTIES base_{};
    ALLOCATOR_PROPERTIES current_{};
    tKWQHEAD free_{};
    LONG blockCount_ = 0;
    BOOL committed_ = FALSE;
    Block* blocks_ = nullptr;
    std::atomic<LONG> outstanding_{0};
    CKwMemAllocator** allocators_ = nullptr;
    LONG allocatorCount_ = 0;
    LONG allocatorCapacity_ = 0;
    bool decommitPending_ = false;  // decommit waits for the samples still out
    bool destroyed_ = false;        // the owner let go; the last returned sample ends the pool
};

// The sample whose own data a pooled sample's GetPointer or GetBufferPointer gave out.
CKwMediaSample* KwSample_FromDataPointer(BYTE* data);
