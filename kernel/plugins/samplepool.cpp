// Sample pool, allocators and media samples. Blocks of two samples are allocated when the pool
// grows and freed only by decommit (once no sample is out) or with the pool. Samples are taken
// on the streaming thread and released on any thread; the free queue's lock is the pool's.
#include "kernel/plugins/samplepool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel/plugins/comhelpers.h"

namespace {

// Pool samples get kOwnBuffer from AddBlock, and their segments copy it. kTimesValid says whether
// start and stop in the header mean anything: SetTime sets or clears it, Release clears it for the
// next user.
constexpr DWORD kOwnBuffer = 0x10;
constexpr DWORD kTimesValid = 0x100;
// Samples' data starts on a cache line and every stride is a whole number of cache lines, so
// vector kernels may use aligned loads whatever the frame size (which need not be a power of 2).
constexpr size_t kLine = 64;

// Rounds up to a multiple of 64, which works because kLine is a power of 2: 65 gives 128, 64 stays
// 64 and 0 stays 0.
size_t RoundLine(size_t n) { return (n + kLine - 1) & ~(kLine - 1); }
// Bytes from the start of a sample's stride to its data. The header takes the last bytes of this
// region, so any padding lies before it. With a 112-byte header, prefix 0 gives 128 and prefix 17
// gives 192; a negative prefix counts as 0.
size_t HeaderRegion(LONG prefix) { return RoundLine(size_t(std::max<LONG>(prefix, 0)) + sizeof(tKWSAMPLEHEADER)); }

LONG Cap(LONG v, LONG limit) { return v > limit ? limit : v; }

// Holds the pool's lock for one scope. A thread may enter a critical section it already owns, so a
// call made under this lock can take it again without deadlock. The lock lives inside the pool, so
// the scope must end before the pool is deleted.
class PoolLock {
public:
    explicit PoolLock(tKWQHEAD* q) : q_(q) { EnterCriticalSection(&q_->lock); }
    ~PoolLock() { LeaveCriticalSection(&q_->lock); }
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;

private:
    tKWQHEAD* q_;
};

// Match callback for the free queue; data points to the LONG size wanted. The cast is valid
// because link is the first member of tKWSAMPLEENTRY.
BOOL EntryFits(tKWQELM* e, void* data) {
    const auto* entry = reinterpret_cast<tKWSAMPLEENTRY*>(e);
    return entry->sample->Header()->ownSize >= *static_cast<LONG*>(data);
}

}  // namespace

// aligned_alloc wants a size that is a multiple of the alignment, which AddBlock's whole-line
// strides provide. FreeBlocks returns the memory with std::free, so a replacement must hand out
// memory that free accepts.
void* (*CKwSamplePool::s_blockAlloc)(size_t, size_t) = [](size_t a, size_t n) { return std::aligned_alloc(a, n); };

// ---- media samples ----

CKwMediaSample::~CKwMediaSample() {
    for (LONG i = 0; i < segmentCount_; ++i) {
        // The child's destructor still reads its header to drop the type and inner sample, so the
        // header is remembered here and freed after the child.
        tKWSAMPLEHEADER* h = segments_[i]->ownHeader_;
        delete segments_[i];
        std::free(h);
    }
    delete[] segments_;
    delete[] handedSegments_;
    // Null for pool samples at this point, because FreeBlocks detaches the header that lies in
    // block memory. Segments arrive with theirs set.
    if (header_) {
        KwMediaType_Delete(header_->type);
        if (header_->inner) header_->inner->Release();
    }
    if (allocator_) allocator_->Release();
}

// Cuts the sample's own buffer into children of base.cbBuffer bytes that share its memory. They
// are built once, when the block is made, and reused each time GetSegments hands them out. The
// header, flags_ and pool_ must be set before the call, as the children copy from them.
void CKwMediaSample::MakeSegments(const ALLOCATOR_PROPERTIES& base) {
    // A pool that was never configured has no segment size: such samples have no segments.
    const LONG size = base.cbBuffer;
    if (size <= 0) return;
    // Rounds up: 10000 bytes in segments of 4096 give 3, the last holding 10000 - 8192 = 1808. A
    // buffer that fits into one segment gets none.
    const LONG count = (header_->ownSize + size - 1) / size;
    if (count < 2) return;
    segments_ = new (std::nothrow) CKwMediaSample*[size_t(count)]();
    handedSegments_ = new (std::nothrow) IMediaSample*[size_t(count)]();
    if (!segments_ || !handedSegments_) {
        delete[] segments_;
        delete[] handedSegments_;
        segments_ = nullptr;
        handedSegments_ = nullptr;
        return;
    }
    for (LONG i = 0; i < count; ++i) {
        auto* child = new (std::nothrow) CKwMediaSample();
        auto* h = static_cast<tKWSAMPLEHEADER*>(std::calloc(1, sizeof(tKWSAMPLEHEADER)));
        if (!child || !h) {
            delete child;
            std::free(h);
            break;
        }
        // A segment's header is a separate allocation, not the bytes before its data.
        // KwSample_FromDataPointer therefore must not be given the data of a later segment, where
        // those bytes are the previous segment's payload.
        h->data = h->ownData = header_->ownData + size_t(i) * size_t(size);
        h->size = h->ownSize = i == count - 1 ? header_->ownSize - i * size : size;
        h->entry = header_->entry;
        h->owner = child;
        h->discontinuity = header_->discontinuity;
        h->delegate = TRUE;
        h->parent = this;
        child->header_ = child->ownHeader_ = h;
        // The count rests at 1 while the segment is unused. GetSegments adds its reference to the
        // parent instead, and Release puts this 1 back when the holder lets go.
        child->refs_ = 1;
        child->flags_ = flags_;
        child->pool_ = pool_;
        segments_[i] = child;
        handedSegments_[i] = child;
        ++segmentCount_;
    }
    if (segmentCount_ < 2) {  // out of memory: better no segments than a partial set
        for (LONG i = 0; i < segmentCount_; ++i) {
            tKWSAMPLEHEADER* h = segments_[i]->ownHeader_;
            delete segments_[i];
            std::free(h);
        }
        segmentCount_ = 0;
        return;
    }
    segmentProps_ = base;
}

HRESULT CKwMediaSample::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMediaSample || iid == IID_IKwMediaSample) {
        *out = static_cast<IKwMediaSample*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG CKwMediaSample::AddRef() {
    return ULONG(++refs_);
}

// For a pool sample the last release restores the header to its own buffer and returns the sample
// to the pool; the object itself survives for reuse. A segment only passes the release on to its
// parent.
ULONG CKwMediaSample::Release() {
    const LONG n = --refs_;
    if (header_->delegate) {
        // A segment lives as long as its parent; its last holder gives back one parent reference.
        if (n == 0) {
            refs_ = 1;
            header_->parent->Release();
        }
        return ULONG(n < 0 ? 0 : n);
    }
    if (n != 0) return ULONG(n < 0 ? 0 : n);
    // Everything is reset before ReturnSample, because once the entry is in the free queue another
    // thread may take the sample.
    KwMediaType_Delete(header_->type);
    header_->type = nullptr;
    header_->discontinuity = FALSE;
    header_->actual = 0;
    header_->data = header_->ownData;
    header_->size = header_->ownSize;
    if (IMediaSample* inner = header_->inner) {
        header_->inner = nullptr;
        inner->Release();
    }
    flags_ &= ~kTimesValid;
    // Gives back the reference GetBuffer took. This comes before ReturnSample, since the
    // allocator's own end may call into the pool, and the pool may be deleted when its last sample
    // returns.
    if (CKwMemAllocator* a = allocator_) {
        allocator_ = nullptr;
        a->Release();
    }
    // Must stay the last use of this object: with a decommit pending or the pool destroyed,
    // returning the last sample deletes the sample too.
    pool_->ReturnSample(this);
    return 0;
}

// With an inner sample set, this and the other IMediaSample property calls go to it, and the pool
// sample's own header is left alone.
HRESULT CKwMediaSample::GetPointer(BYTE** buffer) {
    if (header_->inner) return header_->inner->GetPointer(buffer);
    if (!buffer) return E_POINTER;
    *buffer = header_->data;
    return header_->data ? S_OK : VFW_E_BUFFER_NOTSET;
}

LONG CKwMediaSample::GetSize() {
    return header_->inner ? header_->inner->GetSize() : header_->size;
}

HRESULT CKwMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    if (header_->inner) return header_->inner->GetTime(start, stop);
    if (!(flags_ & kTimesValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
    if (start) *start = header_->start;
    if (stop) *stop = header_->stop;
    return S_OK;
}

HRESULT CKwMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    if (header_->inner) return header_->inner->SetTime(start, stop);
    // Both ends are needed to make the times valid; if either pointer is null, the stored times
    // are marked as not set.
    if (start && stop) {
        header_->start = *start;
        header_->stop = *stop;
        flags_ |= kTimesValid;
    } else {
        flags_ &= ~kTimesValid;
    }
    return S_OK;
}

HRESULT CKwMediaSample::IsSyncPoint() {
    // The header has no field for sync point or preroll, so these four calls have an answer only
    // when an inner sample supplies one.
    return header_->inner ? header_->inner->IsSyncPoint() : E_NOTIMPL;
}
HRESULT CKwMediaSample::SetSyncPoint(BOOL sync) {
    return header_->inner ? header_->inner->SetSyncPoint(sync) : E_NOTIMPL;
}
HRESULT CKwMediaSample::IsPreroll() {
    return header_->inner ? header_->inner->IsPreroll() : E_NOTIMPL;
}
HRESULT CKwMediaSample::SetPreroll(BOOL preroll) {
    return header_->inner ? header_->inner->SetPreroll(preroll) : E_NOTIMPL;
}

LONG CKwMediaSample::GetActualDataLength() {
    return header_->inner ? header_->inner->GetActualDataLength() : header_->actual;
}

HRESULT CKwMediaSample::SetActualDataLength(LONG length) {
    if (header_->inner) return header_->inner->SetActualDataLength(length);
    // A length beyond the buffer would let the next reader run past it.
    if (length < 0 || length > header_->size) return E_INVALIDARG;
    header_->actual = length;
    return S_OK;
}

HRESULT CKwMediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
    if (header_->inner) return header_->inner->GetMediaType(type);
    if (type) *type = nullptr;
    return S_FALSE;  // the samples never report a type change
}

HRESULT CKwMediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
    if (header_->inner) return header_->inner->SetMediaType(type);
    // The old copy goes first, so a null type simply clears it, and a failed copy leaves no type
    // rather than the old one.
    KwMediaType_Delete(header_->type);
    header_->type = nullptr;
    if (type && !(header_->type = KwMediaType_Create(type))) return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT CKwMediaSample::IsDiscontinuity() {
    if (header_->inner) return header_->inner->IsDiscontinuity();
    return header_->discontinuity ? S_OK : S_FALSE;
}

HRESULT CKwMediaSample::SetDiscontinuity(BOOL discontinuity) {
    if (header_->inner) return header_->inner->SetDiscontinuity(discontinuity);
    header_->discontinuity = discontinuity;
    return S_OK;
}

HRESULT CKwMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* stop) {
    if (header_->inner) return header_->inner->GetMediaTime(start, stop);
    if (start) *start = header_->mediaStart;
    if (stop) *stop = header_->mediaStop;
    return S_OK;
}

HRESULT CKwMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* stop) {
    if (header_->inner) return header_->inner->SetMediaTime(start, stop);
    // A null pointer leaves that end unchanged, unlike SetTime, where it invalidates both.
    if (start) header_->mediaStart = *start;
    if (stop) header_->mediaStop = *stop;
    return S_OK;
}

// Points the sample at foreign memory, or back at its own buffer when data is null. The foreign
// memory is not freed here or in Release, so it stays the caller's and must outlast its use. The
// valid length restarts at 0, as it described the former buffer.
BOOL CKwMediaSample::SetBuffer(BYTE* data, LONG size) {
    if (!header_) return FALSE;
    if (data) {
        header_->data = data;
        header_->size = size;
    } else {
        header_->data = header_->ownData;
        header_->size = header_->ownSize;
    }
    header_->actual = 0;
    return TRUE;
}

// Takes over the caller's reference without an AddRef. It is released when another inner sample
// replaces it, by the final Release, or in the destructor.
HRESULT CKwMediaSample::SetInnerSample(IMediaSample* inner) {
    IMediaSample* old = header_->inner;
    header_->inner = inner;
    if (old) old->Release();
    return S_OK;
}

// Hands out the prepared segments covering the actual data, or all of them when the actual length
// is 0. The array remains the sample's property and is reused by later calls, so the caller
// releases the segments but does not free the array.
HRESULT CKwMediaSample::GetSegments(IMediaSample*** segments, LONG* count) {
    if (header_->inner) {
        if (segments) *segments = nullptr;
        if (count) *count = 0;
        return S_FALSE;
    }
    if (!segments || !count) return E_POINTER;
    *segments = handedSegments_;
    LONG prepared = 0;
    LONG handed = 0;
    const LONG actual = header_->actual;
    for (LONG i = 0; i < segmentCount_ && (actual == 0 || handed < actual); ++i) {
        tKWSAMPLEHEADER* h = segments_[i]->header_;
        // Only the first segment may carry the discontinuity, otherwise one break in the stream
        // would be seen once per segment. The times are the same for all.
        h->discontinuity = i == 0 ? header_->discontinuity : FALSE;
        h->mediaStart = header_->mediaStart;
        h->mediaStop = header_->mediaStop;
        h->start = header_->start;
        h->stop = header_->stop;
        segments_[i]->flags_ = (segments_[i]->flags_ & ~kTimesValid) | (flags_ & kTimesValid);
        // With segments of 4096, 4096 and 1808 bytes and 5000 actual bytes, the first gets 4096
        // and the second 904. handed is then 8192, so the loop ends with two prepared.
        if (actual != 0) h->actual = std::min(h->ownSize, actual - handed);
        handed += h->ownSize;
        // One reference on this sample for each segment handed out; the segment's last Release
        // gives it back, so the buffer stays out of the pool until all are done.
        AddRef();
        ++prepared;
    }
    *count = prepared;
    return prepared ? S_OK : S_FALSE;
}

HRESULT CKwMediaSample::SetProcessTimes(LONGLONG first, LONGLONG second, LONGLONG third, LONGLONG fourth) {
    process_[0] = first;
    process_[1] = second;
    process_[2] = third;
    process_[3] = fourth;
    return S_OK;
}

HRESULT CKwMediaSample::GetProcessTimes(LONGLONG* first, LONGLONG* second, DWORD* flags) {
    if (first) *first = process_[0];
    if (second) *second = process_[1];
    // The third and fourth times start at -1, so no bit is set until SetProcessTimes gives
    // positive ones. With 10, 5, 8 and 6, 15 exceeds 14 and both bits are set. Bits are only
    // added, so the caller must initialise flags.
    if (flags && process_[2] > 0 && process_[3] > 0) {
        *flags |= 2;
        if (process_[0] + process_[1] > process_[2] + process_[3]) *flags |= 4;
    }
    return S_OK;
}

CKwMediaSample* KwSample_FromDataPointer(BYTE* data) {
    if (!data) return nullptr;
    // Reads the bytes just before data, so it works only for the start of a pool sample's own
    // buffer. For a pointer of unknown origin use FindOutstanding, which compares addresses
    // instead.
    return reinterpret_cast<tKWSAMPLEHEADER*>(data - sizeof(tKWSAMPLEHEADER))->owner;
}

// ---- allocators ----

void CKwMemAllocator::Destroy() {
    if (pool_) pool_->RemoveAllocator(this);
    delete this;
}

HRESULT CKwMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual) return E_POINTER;
    const LONG count = Cap(request->cBuffers, KW_POOL_MAX_BUFFERS);
    const LONG size = Cap(request->cbBuffer, KW_POOL_MAX_BUFFER_SIZE);
    const LONG prefix = Cap(request->cbPrefix, 4096);
    // A request the grant already covers changes nothing. Otherwise negotiated_ takes the larger
    // of each value, so repeated calls can only raise it.
    if (count <= granted_.cBuffers && size <= granted_.cbBuffer && prefix <= granted_.cbPrefix) {
        *actual = granted_;
        return S_OK;
    }
    negotiated_.cBuffers = std::max(negotiated_.cBuffers, count);
    negotiated_.cbBuffer = std::max(negotiated_.cbBuffer, size);
    negotiated_.cbAlign = std::max(negotiated_.cbAlign, request->cbAlign);
    negotiated_.cbPrefix = std::max(negotiated_.cbPrefix, prefix);
    *actual = negotiated_;
    if (pool_) {
        PoolLock lock(&pool_->free_);
        pool_->MergeCurrent(granted_);
        pool_->MergeCurrent(negotiated_);
    }
    return S_OK;
}

HRESULT CKwMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    *props = granted_;
    return S_OK;
}

HRESULT CKwMemAllocator::Commit() {
    // Commits are merely counted here; the memory follows the pool's own CommitPool and
    // DecommitPool.
    ++commits_;
    return S_OK;
}

HRESULT CKwMemAllocator::Decommit() {
    LONG n = commits_.load();
    // Never takes the count below 0. If two threads decommit at 1, one stores 0, the other's
    // exchange fails, reloads n as 0 and leaves the loop.
    while (n > 0 && !commits_.compare_exchange_weak(n, n - 1)) {
    }
    return S_OK;
}

LONG CKwMemAllocator::BufferSize() const {
    // negotiated_ starts at -1, meaning nothing negotiated, and then the size of the original
    // grant applies.
    return negotiated_.cBuffers >= 1 ? negotiated_.cbBuffer : granted_.cbBuffer;
}

HRESULT CKwMemAllocator::GetBuffer(IMediaSample** out, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD) {
    if (!out) return E_POINTER;
    *out = nullptr;
    const LONG size = BufferSize();
    CKwMediaSample* s = pool_ ? pool_->GetSample(size) : nullptr;
    if (!s) return E_FAIL;
    // Never more than the sample really holds.
    s->header_->size = std::min(std::max<LONG>(size, 0), s->header_->ownSize);
    // The allocator stays alive while its sample is out. The sample gives this reference back in
    // its final Release.
    AddRef();
    s->allocator_ = this;
    if (start) {
        // Without a stop time the sample gets an empty interval, since SetTime needs both ends to
        // mark the times valid.
        REFERENCE_TIME end = stop ? *stop : *start;
        s->SetTime(start, &end);
    }
    *out = s;
    return S_OK;
}

HRESULT CKwMemAllocator::ReleaseBuffer(IMediaSample* sample) {
    if (!sample) return S_FALSE;
    sample->Release();
    return S_OK;
}

BYTE* CKwMemAllocator::GetBufferPointer() {
    IMediaSample* s = nullptr;
    if (FAILED(GetBuffer(&s, nullptr, nullptr, 0))) return nullptr;
    return static_cast<CKwMediaSample*>(s)->header_->data;
}

// ---- the pool ----

CKwSamplePool::CKwSamplePool(void* graph) : graph_(graph) {
    current_.cBuffers = 2;
    KwQueueInitialize(&free_);
}

CKwSamplePool::~CKwSamplePool() {
    // Must precede KwQueueDelete, because FreeBlocks still flushes the queue.
    FreeBlocks();
    KwQueueDelete(&free_);
}

// Raises the pool's values within the caps and never lowers them, so the -1 entries of an unused
// negotiated_ have no effect. Callers hold the pool's lock.
void CKwSamplePool::MergeCurrent(const ALLOCATOR_PROPERTIES& p) {
    current_.cBuffers = std::min(std::max(current_.cBuffers, p.cBuffers), KW_POOL_MAX_BUFFERS);
    current_.cbBuffer = std::max(current_.cbBuffer, Cap(p.cbBuffer, KW_POOL_MAX_BUFFER_SIZE));
    current_.cbPrefix = std::max(current_.cbPrefix, Cap(p.cbPrefix, 4096));
}

void CKwSamplePool::ConfigurePool(const ALLOCATOR_PROPERTIES* props) {
    if (!props) return;
    PoolLock lock(&free_);
    base_ = *props;
    // One block's worth; allocators raise the count later through MergeCurrent. Setting current_
    // below also drops whatever earlier allocators had raised. base_.cbBuffer becomes the segment
    // size of blocks added from now on, while existing blocks keep their segments.
    base_.cBuffers = 2;
    base_.cbBuffer = std::max<LONG>(0, Cap(base_.cbBuffer, KW_POOL_MAX_BUFFER_SIZE));
    base_.cbPrefix = std::max<LONG>(0, Cap(base_.cbPrefix, 4096));
    current_ = base_;
}

CKwMemAllocator* CKwSamplePool::CreateAllocator(DWORD, const ALLOCATOR_PROPERTIES* props) {
    if (!props || destroyed_) return nullptr;
    auto* a = new (std::nothrow) CKwMemAllocator();
    if (!a) return nullptr;
    PoolLock lock(&free_);
    if (allocatorCount_ == allocatorCapacity_) {
        // The list grows by 32 entries. The old array is deleted only after the copy, so when
        // memory runs out the existing list is untouched.
        auto* bigger = new (std::nothrow) CKwMemAllocator*[size_t(allocatorCapacity_ + 32)];
        if (!bigger) {
            delete a;
            return nullptr;
        }
        std::copy(allocators_, allocators_ + allocatorCount_, bigger);
        delete[] allocators_;
        allocators_ = bigger;
        allocatorCapacity_ += 32;
    }
    MergeCurrent(*props);
    a->granted_ = *props;
    a->granted_.cBuffers = Cap(a->granted_.cBuffers, KW_POOL_MAX_BUFFERS);
    a->granted_.cbBuffer = Cap(a->granted_.cbBuffer, KW_POOL_MAX_BUFFER_SIZE);
    a->pool_ = this;
    allocators_[allocatorCount_++] = a;
    a->AddRef();
    return a;
}

CKwMemAllocator* CKwSamplePool::ReconfigureAllocator(CKwMemAllocator* a, DWORD mode, const ALLOCATOR_PROPERTIES* props) {
    if (!a || !props) return a;
    ALLOCATOR_PROPERTIES had{};
    a->GetProperties(&had);
    PoolLock lock(&free_);
    current_.cBuffers = std::min(std::max(current_.cBuffers, had.cBuffers), KW_POOL_MAX_BUFFERS);
    ALLOCATOR_PROPERTIES sizes = *props;
    // With a count of 0, MergeCurrent leaves the pool's buffer count alone and can raise only the
    // sizes.
    sizes.cBuffers = 0;
    MergeCurrent(sizes);
    a->granted_ = *props;
    a->granted_.cBuffers = Cap(a->granted_.cBuffers, KW_POOL_MAX_BUFFERS);
    a->granted_.cbBuffer = Cap(a->granted_.cbBuffer, KW_POOL_MAX_BUFFER_SIZE);
    // Forgets earlier SetProperties results, so BufferSize falls back to the new grant.
    a->negotiated_ = ALLOCATOR_PROPERTIES{-1, -1, -1, -1};
    a->pool_ = this;
    a->enabled_ = (mode & 1) ? FALSE : TRUE;
    return a;
}

void CKwSamplePool::RemoveAllocator(CKwMemAllocator* a) {
    PoolLock lock(&free_);
    for (LONG i = 0; i < allocatorCount_; ++i)
        if (allocators_[i] == a) {
            // Closes the gap and keeps the order. The ranges overlap, which std::copy permits when
            // it moves entries towards the front.
            std::copy(allocators_ + i + 1, allocators_ + allocatorCount_, allocators_ + i);
            --allocatorCount_;
            break;
        }
    if (allocatorCount_ == 0) {
        delete[] allocators_;
        allocators_ = nullptr;
        allocatorCapacity_ = 0;
    }
}

// Adds two samples to the free queue; the caller holds the lock. Each stride is a header region
// followed by the data. With a 112-byte header, no prefix and 1000 bytes, the region is 128 and
// the stride 1152, so data starts at 128 and 1280, both multiples of 64.
bool CKwSamplePool::AddBlock(LONG minSize) {
    const LONG size = std::max(current_.cbBuffer, minSize);
    const size_t region = HeaderRegion(current_.cbPrefix);
    const size_t stride = RoundLine(region + size_t(std::max<LONG>(size, 0)));
    auto* memory = static_cast<BYTE*>(s_blockAlloc(kLine, 2 * stride));
    if (!memory) return false;
    auto* block = static_cast<Block*>(std::calloc(1, sizeof(Block)));
    auto* entries = static_cast<tKWSAMPLEENTRY*>(std::calloc(2, sizeof(tKWSAMPLEENTRY)));
    CKwMediaSample* samples[2] = {new (std::nothrow) CKwMediaSample(), new (std::nothrow) CKwMediaSample()};
    if (!block || !entries || !samples[0] || !samples[1]) {
        std::free(memory);
        std::free(block);
        std::free(entries);
        delete samples[0];
        delete samples[1];
        return false;
    }
    // Set only after every allocation succeeded, so a failed attempt leaves the pool as it was.
    // Later blocks are then at least this large.
    current_.cbBuffer = size;
    block->memory = memory;
    block->entries = entries;
    for (int i = 0; i < 2; ++i) {
        BYTE* data = memory + size_t(i) * stride + region;
        auto* h = reinterpret_cast<tKWSAMPLEHEADER*>(data - sizeof(tKWSAMPLEHEADER));
        std::memset(h, 0, sizeof *h);
        CKwMediaSample* s = samples[i];
        s->flags_ = kOwnBuffer;
        s->header_ = h;
        s->pool_ = this;
        h->data = h->ownData = data;
        h->size = h->ownSize = size;
        h->owner = s;
        h->entry = &entries[i];
        entries[i].sample = s;
        s->MakeSegments(base_);
        KwQueueInsert(&free_, &entries[i].link);
    }
    Block** tail = &blocks_;
    while (*tail) tail = &(*tail)->next;
    *tail = block;
    ++blockCount_;
    return true;
}

int CKwSamplePool::CommitPool() {
    if (committed_) return 0;
    {
        PoolLock lock(&free_);
        if (decommitPending_) {
            // The samples of the old commit are still out; keep them and their blocks.
            decommitPending_ = false;
            committed_ = TRUE;
            return 0;
        }
        // Blocks a streaming thread grew meanwhile (with its samples counted out) are kept.
        if (!blocks_) {
            current_.cBuffers = std::min(std::max<LONG>(current_.cBuffers, 2), KW_POOL_MAX_BUFFERS);
            LONG made = 0;
            while (made < current_.cBuffers) {
                if (!AddBlock(0)) return 1;
                // Blocks come in pairs, so an odd count is rounded up: 5 buffers make 3 blocks and
                // current_.cBuffers becomes 6.
                made += 2;
            }
            current_.cBuffers = made;
        }
        // The count of samples out is not reset here: another thread may already hold one of
        // the new blocks' samples, and a count of 0 would let a decommit free it under that thread.
        committed_ = TRUE;
    }
    return 0;
}

// Deletes all blocks with their samples. No sample may be out, and the caller holds the lock
// unless the pool is being destroyed. The queue is flushed first because its links lie in the
// entries freed below.
void CKwSamplePool::FreeBlocks() {
    KwQueueFlush(&free_);
    for (Block* b = blocks_; b;) {
        Block* next = b->next;
        for (int i = 0; i < 2; ++i) {
            CKwMediaSample* s = b->entries[i].sample;
            s->header_ = nullptr;  // lives in the block memory
            // Segments' parents are the sample itself; their headers are their own.
            delete s;
        }
        std::free(b->entries);
        std::free(b->memory);
        std::free(b);
        b = next;
    }
    blocks_ = nullptr;
    blockCount_ = 0;
}

int CKwSamplePool::DecommitPool() {
    if (!committed_) return 0;
    committed_ = FALSE;
    PoolLock lock(&free_);
    // Samples still held by a plug-in or the graph would point into freed memory: the blocks
    // go when the last of them comes back.
    if (outstanding_.load() > 0) {
        decommitPending_ = true;
        return 0;
    }
    FreeBlocks();
    return 0;
}

// Takes the first free sample that is large enough, else adds a block, else waits. The count of
// samples out rises under the same lock as the removal, so a decommit cannot free the block in
// between.
CKwMediaSample* CKwSamplePool::GetSample(LONG minSize) {
    tKWQELM* e = nullptr;
    {
        PoolLock lock(&free_);
        if (destroyed_) return nullptr;
        e = KwQueueFindAndRemove(&free_, EntryFits, &minSize);
        // Grow instead of waiting while memory can be had.
        if (!e && AddBlock(minSize)) {
            current_.cBuffers = std::min(current_.cBuffers + 2, KW_POOL_MAX_BUFFERS);
            e = KwQueueFindAndRemove(&free_, EntryFits, &minSize);
        }
        if (e) ++outstanding_;
    }
    if (!e) {
        // No memory: wait for a returned sample, then look once more.
        if (KwQueueWait(&free_, INFINITE)) {
            PoolLock lock(&free_);
            e = KwQueueFindAndRemove(&free_, EntryFits, &minSize);
            if (e) ++outstanding_;
        }
        if (!e) return nullptr;
    }
    CKwMediaSample* s = reinterpret_cast<tKWSAMPLEENTRY*>(e)->sample;
    s->AddRef();
    return s;
}

CKwMediaSample* CKwSamplePool::FindOutstanding(const BYTE* data) {
    if (!data) return nullptr;
    PoolLock lock(&free_);
    for (Block* b = blocks_; b; b = b->next)
        for (int i = 0; i < 2; ++i) {
            CKwMediaSample* s = b->entries[i].sample;
            // Only the exact start of a sample's own buffer matches, not an address inside it or
            // memory set through SetBuffer. A count of 0 means the sample is lying in the free
            // queue.
            if (s->header_ && s->header_->ownData == data) return s->refs_.load() > 0 ? s : nullptr;
        }
    return nullptr;
}

int CKwSamplePool::ReturnSample(CKwMediaSample* sample) {
    bool end = false;
    {
        PoolLock lock(&free_);
        KwQueueInsert(&free_, &sample->header_->entry->link);
        // The last sample back completes whatever was postponed: the end of a destroyed pool, or a
        // pending decommit.
        if (--outstanding_ == 0) {
            if (destroyed_) end = true;
            else if (decommitPending_) {
                decommitPending_ = false;
                FreeBlocks();
            }
        }
    }
    // Done after the lock's scope has ended, since the lock is a member of the pool being deleted.
    if (end) delete this;
    return 0;
}

void CKwSamplePool::Destroy() {
    bool now;
    {
        PoolLock lock(&free_);
        destroyed_ = true;
        // Allocators a plug-in still holds outlive the pool but hand out nothing more.
        for (LONG i = 0; i < allocatorCount_; ++i) allocators_[i]->pool_ = nullptr;
        delete[] allocators_;
        allocators_ = nullptr;
        allocatorCount_ = allocatorCapacity_ = 0;
        committed_ = FALSE;
        // Decided under the lock: if samples are still out, the last ReturnSample sees destroyed_
        // and deletes the pool instead.
        now = outstanding_.load() == 0;
    }
    if (now) delete this;
}
