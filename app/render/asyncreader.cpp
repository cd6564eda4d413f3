// The asynchronous media reader: block pool, most-recently-used cache, request slots with one
// manual-reset event each, overlapped sector-aligned file reads, the "Audio5Reader" worker
// (stream reads and page touching) and the read client. Pool lists are guarded by one
// critical section held only for list surgery; reads run outside it. A failed read is never
// left in the cache, and a read that delivers fewer frames than the stream holds is an error.
#include "app/render/asyncreader.h"

#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel/audio/convert.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/realtime.h"

tKWASYNCREADER* g_pAsyncReader = nullptr;

namespace {
constexpr ULONGLONG kSector = 2048;
constexpr int kTouchJobs = 64;
LONG volatile g_renderPrepared = 0;
LONG volatile g_projectTracks = -1;  // -1: no project
}  // namespace

struct tKWREADSLOT {
    HANDLE event;
    tKWREADBLOCK* block;
    tKWREADSLOT* nextFree;
    tKWREADSLOT* nextJob;
    // An overlapped read in flight: its request record and file.
    OVERLAPPED ov;
    HANDLE file;
    BOOL overlapped;
    BOOL finishing;
};

// One growth step of the pool: its block records and their data, each one allocation.
struct tKWREADSTEP {
    tKWREADSTEP* next;
    tKWREADBLOCK* records;
    BYTE* data;
};

struct tKWTOUCHJOB {
    const BYTE* start;
    const BYTE* end;
};

struct tKWASYNCREADER {
    tKWREADERSETTINGS settings;
    CRITICAL_SECTION lock;
    tKWREADSTEP* steps;
    DWORD blockCount;
    BOOL growing;  // one thread allocates a growth step at a time (outside the lock)
    tKWREADBLOCK* freeHead;
    tKWREADBLOCK* mruHead;
    tKWREADBLOCK* mruTail;
    tKWREADSLOT slots[KWREAD_MAX_SLOTS];
    DWORD slotCount;
    tKWREADSLOT* freeSlots;
    tKWREADSLOT* jobHead;
    tKWREADSLOT* jobTail;
    tKWREADSLOT* current;  // the job the worker is reading
    HANDLE workEvent;
    HANDLE idleEvent;
    HANDLE thread;
    std::atomic<LONG> quit;
    LONG volatile late;
    LONG volatile reads;
    LONG volatile touches;
    LONG volatile shortages;
    LONG shortagesServed;  // the shortages the last ReserveForTracks grew the pool for
    tKWTOUCHJOB touch[kTouchJobs];
    int touchHead;
    int touchCount;
    DWORD generation;
};

namespace {

DWORD Clamp(DWORD v, DWORD lo, DWORD hi) { return v < lo ? lo : v > hi ? hi : v; }

// Blocks the pool may grow to: enough for every track of the project to read ahead (six
// blocks each and a reserve), never less than the pool limit allows.
DWORD GrowthLimit(const tKWASYNCREADER* r) {
    const LONG tracks = g_projectTracks;
    if (tracks < 0) return r->settings.maxBlocks;
    const DWORD byLimit = r->settings.poolLimitBytes / r->settings.blockBytes;
    return std::max(byLimit, AsyncRead_BlocksForTracks(tracks));
}

// Allocates a growth step of `count` zero-filled records over one block of data; null when
// the memory cannot be had. Called without the lock: allocation may take a while.
tKWREADSTEP* AllocStep(tKWASYNCREADER* r, DWORD count) {
    auto* step = static_cast<tKWREADSTEP*>(calloc(1, sizeof(tKWREADSTEP)));
    if (!step) return nullptr;
    step->records = static_cast<tKWREADBLOCK*>(calloc(count, sizeof(tKWREADBLOCK)));
    step->data = static_cast<BYTE*>(aligned_alloc(4096, size_t(count) * r->settings.blockBytes));
    if (!step->records || !step->data) {
        free(step->records);
        free(step->data);
        free(step);
        return nullptr;
    }
    for (DWORD i = 0; i < count; ++i) {
        tKWREADBLOCK* b = new (&step->records[i]) tKWREADBLOCK{};
        b->data = step->data + size_t(i) * r->settings.blockBytes;
        b->validData = b->data;
        b->blockBytes = r->settings.blockBytes;
        b->owner = r;
    }
    return step;
}

// Puts a step's blocks on the free list (under the lock).
void LinkStep(tKWASYNCREADER* r, tKWREADSTEP* step, DWORD count) {
    step->next = r->steps;
    r->steps = step;
    for (DWORD i = count; i-- > 0;) {
        tKWREADBLOCK* b = &step->records[i];
        b->next = r->freeHead;
        r->freeHead = b;
    }
    r->blockCount += count;
}

// Grows the pool by one step when it is below its limit and no other thread is growing it.
// Entered and left with the lock held; drops it around the allocation. S_FALSE when nothing
// was added (at the limit, or another thread is at it), E_OUTOFMEMORY when the step failed.
HRESULT Grow(tKWASYNCREADER* r) {
    const DWORD limit = GrowthLimit(r);
    if (r->growing || r->blockCount >= limit) return S_FALSE;
    const DWORD count = std::min(r->settings.growBlocks, limit - r->blockCount);
    r->growing = TRUE;
    LeaveCriticalSection(&r->lock);
    tKWREADSTEP* step = AllocStep(r, count);
    EnterCriticalSection(&r->lock);
    r->growing = FALSE;
    if (!step) return E_OUTOFMEMORY;
    LinkStep(r, step, count);
    return S_OK;
}

void Unlink(tKWASYNCREADER* r, tKWREADBLOCK* b) {
    if (b->list == 1) {
        if (b->prev) b->prev->next = b->next;
        else r->mruHead = b->next;
        if (b->next) b->next->prev = b->prev;
        else r->mruTail = b->prev;
    }
    b->prev = b->next = nullptr;
    b->list = 2;
}

void PushFront(tKWASYNCREADER* r, tKWREADBLOCK* b) {
    b->prev = nullptr;
    b->next = r->mruHead;
    if (r->mruHead) r->mruHead->prev = b;
    r->mruHead = b;
    if (!r->mruTail) r->mruTail = b;
    b->list = 1;
}

void ToFree(tKWASYNCREADER* r, tKWREADBLOCK* b) {
    Unlink(r, b);
    b->stream = nullptr;
    b->slot = nullptr;
    b->next = r->freeHead;
    r->freeHead = b;
    b->list = 0;
}

// Takes a block out of the cache: freed now when nobody holds it, else on its last release.
void Drop(tKWASYNCREADER* r, tKWREADBLOCK* b) {
    if (b->useCount == 0) ToFree(r, b);
    else Unlink(r, b);
}

// Reads the block's frames from its stream (outside the lock).
HRESULT ReadBlock(tKWREADBLOCK* b) {
    const WAVEFORMATEX format = KwAudioStream_Format(b->stream);
    const WAVEFORMATEX* wfx = &format;
    const LONGLONG length = KwAudioStream_Length(b->stream);
    LONGLONG want = length - b->firstFrame;
    if (want > b->frameCount) want = b->frameCount;
    if (want < 0) want = 0;
    DWORD got = 0;
    HRESULT hr = S_OK;
    if (want > 0)
        hr = b->stream->ReadFrames(static_cast<ULONGLONG>(b->firstFrame), static_cast<DWORD>(want), b->data,
                                   b->byteCount, &got);
    // Frames the stream holds but could not deliver: an error, never endless silence.
    if (SUCCEEDED(hr) && got < want) hr = KW_E_READFAILED;
    if (FAILED(hr)) return hr;
    // Past the stream's end the block holds silence of the stream's format.
    const DWORD used = static_cast<DWORD>(want) * wfx->nBlockAlign;
    const BYTE fill = (wfx->wFormatTag == WAVE_FORMAT_PCM && wfx->wBitsPerSample == 8) ? 0x80 : 0;
    memset(b->validData + used, fill, b->byteCount - used);
    InterlockedIncrement(&b->owner->reads);
    return S_OK;
}

BYTE SilenceByte(const WAVEFORMATEX* wfx) {
    return (wfx->wFormatTag == WAVE_FORMAT_PCM && wfx->wBitsPerSample == 8) ? 0x80 : 0;
}

// Records a finished read; a failed block leaves the cache so that a later request reads again.
void Complete(tKWASYNCREADER* r, tKWREADBLOCK* b, HRESULT hr) {
    EnterCriticalSection(&r->lock);
    tKWREADSLOT* slot = b->slot;
    b->result = hr;
    b->slot = nullptr;
    b->done.store(1, std::memory_order_release);
    if (FAILED(hr) && b->list == 1) Drop(r, b);
    if (slot) {
        slot->block = nullptr;
        slot->overlapped = FALSE;
        slot->finishing = FALSE;
        slot->nextFree = r->freeSlots;
        r->freeSlots = slot;
        SetEvent(slot->event);
    }
    LeaveCriticalSection(&r->lock);
}

DWORD WorkerProc(LPVOID param) {
    auto* r = static_cast<tKWASYNCREADER*>(param);
    for (;;) {
        EnterCriticalSection(&r->lock);
        tKWREADSLOT* job = r->jobHead;
        tKWTOUCHJOB touch{};
        if (job) {
            r->jobHead = job->nextJob;
            if (!r->jobHead) r->jobTail = nullptr;
            r->current = job;
            ResetEvent(r->idleEvent);
        } else if (r->touchCount) {
            touch = r->touch[r->touchHead];
            r->touchHead = (r->touchHead + 1) % kTouchJobs;
            --r->touchCount;
            ResetEvent(r->idleEvent);
        } else {
            r->current = nullptr;
            SetEvent(r->idleEvent);
        }
        LeaveCriticalSection(&r->lock);
        if (touch.start) {
            AsyncRead_TouchPages(touch.start, touch.end);
            InterlockedIncrement(&r->touches);
            continue;
        }
        if (!job) {
            if (r->quit.load(std::memory_order_acquire)) break;
            WaitForSingleObject(r->workEvent, INFINITE);
            continue;
        }
        tKWREADBLOCK* b = job->block;
        Complete(r, b, ReadBlock(b));
        EnterCriticalSection(&r->lock);
        r->current = nullptr;
        LeaveCriticalSection(&r->lock);
    }
    return 0;
}


// Completes an overlapped read whose result is ready; false while it is still running. One
// caller finishes it (the slot's finishing flag), the others see it done afterwards.
bool FinishOverlapped(tKWASYNCREADER* r, tKWREADBLOCK* b) {
    EnterCriticalSection(&r->lock);
    tKWREADSLOT* slot = b->slot;
    if (!slot || !slot->overlapped || slot->finishing) {
        LeaveCriticalSection(&r->lock);
        return b->done.load(std::memory_order_acquire) != 0;
    }
    if (!HasOverlappedIoCompleted(&slot->ov)) {
        LeaveCriticalSection(&r->lock);
        return false;
    }
    slot->finishing = TRUE;
    LeaveCriticalSection(&r->lock);
    DWORD got = 0;
    HRESULT hr = S_OK;
    if (!GetOverlappedResult(slot->file, &slot->ov, &got, FALSE))
        hr = GetLastError() == ERROR_OPERATION_ABORTED ? KW_E_CANCELLED : KW_E_READFAILED;
    if (SUCCEEDED(hr)) {
        const WAVEFORMATEX format = KwAudioStream_Format(b->stream);
        const WAVEFORMATEX* wfx = &format;
        const DWORD align = wfx->nBlockAlign;
        const DWORD skip = static_cast<DWORD>(b->validData - b->data);
        const LONGLONG holds = std::clamp<LONGLONG>(KwAudioStream_Length(b->stream) - b->firstFrame, 0, b->frameCount);
        const DWORD delivered = got > skip ? (got - skip) / align : 0;
        // Frames the stream holds but the file did not deliver: the file was cut short.
        if (delivered < holds) {
            hr = KW_E_READFAILED;
        } else {
            const DWORD used = static_cast<DWORD>(holds) * align;
            memset(b->validData + used, SilenceByte(wfx), b->byteCount - used);
            InterlockedIncrement(&r->reads);
        }
    }
    EnterCriticalSection(&r->lock);
    slot->overlapped = FALSE;
    slot->finishing = FALSE;
    LeaveCriticalSection(&r->lock);
    Complete(r, b, hr);
    return true;
}

// Where a sector-aligned read of the block starts: the first frame held and the bytes before
// it. Frames before the data are never claimed: the block starts at frame 0 at the earliest.
void AlignedStart(IKwAudioStreamFileAccess* file, DWORD align, LONGLONG p, ULONGLONG* at, LONGLONG* first,
                  DWORD* skip) {
    const ULONGLONG pos = file->DataOffset() + ULONGLONG(p) * align;
    *at = pos & ~(kSector - 1);
    const ULONGLONG lead = pos - *at;
    const LONGLONG k = std::min<LONGLONG>(p, LONGLONG(lead / align));
    *first = p - k;
    *skip = static_cast<DWORD>(lead - ULONGLONG(k) * align);
}

// Issues the overlapped read of a block already in the cache with its slot. S_OK when it
// completed at once, 1 while in flight, an error when it could not be started.
HRESULT IssueOverlapped(tKWASYNCREADER* r, tKWREADBLOCK* b, tKWREADSLOT* slot, IKwAudioStreamFileAccess* file,
                        ULONGLONG at) {
    const ULONGLONG end = std::min(file->DataOffset() + file->DataBytes(), at + b->blockBytes);
    if (end <= at) {
        // Nothing of the stream lies in this span: silence, read at once.
        const WAVEFORMATEX format = KwAudioStream_Format(b->stream);
        memset(b->data, SilenceByte(&format), b->blockBytes);
        Complete(r, b, S_OK);
        return S_OK;
    }
    const DWORD count = static_cast<DWORD>(std::min<ULONGLONG>((end - at + kSector - 1) & ~(kSector - 1), b->blockBytes));
    slot->ov = OVERLAPPED{};
    slot->ov.Offset = static_cast<DWORD>(at);
    slot->ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    slot->ov.hEvent = slot->event;
    if (ReadFile(slot->file, b->data, count, nullptr, &slot->ov)) {
        FinishOverlapped(r, b);
        return S_OK;
    }
    if (GetLastError() == ERROR_IO_PENDING) return 1;
    EnterCriticalSection(&r->lock);
    slot->overlapped = FALSE;
    LeaveCriticalSection(&r->lock);
    Complete(r, b, KW_E_READFAILED);
    return KW_E_READFAILED;
}

}  // namespace

void AsyncRead_ApplySettings(tKWREADERSETTINGS* s) {
    DWORD block = Clamp(s->blockBytes, 4096, 1048576);
    s->blockBytes = (block + 4095) & ~4095u;
    s->maxBlocks = Clamp(s->poolLimitBytes / s->blockBytes, 16, 16384);
    s->growBlocks = s->poolGrowBytes / s->blockBytes;
    if (s->growBlocks == 0) s->growBlocks = 1;
    if (s->growBlocks > s->maxBlocks) s->growBlocks = s->maxBlocks;
    DWORD want = s->poolMinBytes / s->blockBytes;
    if (want > s->maxBlocks) want = s->maxBlocks;
    // Whole growth steps until the minimum is reached.
    DWORD have = 0;
    while (have < want) have += s->growBlocks;
    s->minBlocks = have > s->maxBlocks ? s->maxBlocks : (have ? have : s->growBlocks);
    s->maxOutstanding = Clamp(s->maxOutstanding, 1, KWREAD_MAX_SLOTS);
}

HRESULT AsyncRead_Create(tKWASYNCREADER** out, const tKWREADERSETTINGS* settings) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* r = new (std::nothrow) tKWASYNCREADER{};
    if (!r) return E_OUTOFMEMORY;
    r->settings = settings ? *settings : tKWREADERSETTINGS{};
    static std::atomic<DWORD> generations{0};
    r->generation = ++generations;
    AsyncRead_ApplySettings(&r->settings);
    InitializeCriticalSection(&r->lock);
    // The pool starts at its minimum in whole growth steps and grows on demand up to its limit.
    while (r->blockCount < r->settings.minBlocks) {
        const DWORD count = std::min(r->settings.growBlocks, r->settings.minBlocks - r->blockCount);
        tKWREADSTEP* step = AllocStep(r, count);
        if (!step) {
            AsyncRead_Destroy(r);
            return E_OUTOFMEMORY;
        }
        LinkStep(r, step, count);
    }
    for (DWORD i = 0; i < r->settings.maxOutstanding; ++i) {
        HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!e) break;
        r->slots[i].event = e;
        r->slots[i].nextFree = r->freeSlots;
        r->freeSlots = &r->slots[i];
        r->slotCount = i + 1;
    }
    r->workEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    r->idleEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    if (!r->workEvent || !r->idleEvent) {
        AsyncRead_Destroy(r);
        return KW_E_QUEUEINIT;
    }
    r->thread = CreateThread(nullptr, 0, WorkerProc, r, 0, nullptr);
    if (!r->thread) {
        AsyncRead_Destroy(r);
        return E_FAIL;
    }
    *out = r;
    return S_OK;
}

void AsyncRead_Destroy(tKWASYNCREADER* r) {
    if (!r) return;
    if (r->thread) {
        AsyncRead_CancelOwnerRequests(r, nullptr);
        r->quit.store(1, std::memory_order_release);
        SetEvent(r->workEvent);
        WaitForSingleObject(r->thread, INFINITE);
        CloseHandle(r->thread);
    }
    for (DWORD i = 0; i < r->slotCount; ++i) CloseHandle(r->slots[i].event);
    if (r->workEvent) CloseHandle(r->workEvent);
    if (r->idleEvent) CloseHandle(r->idleEvent);
    while (tKWREADSTEP* step = r->steps) {
        r->steps = step->next;
        free(step->records);
        free(step->data);
        free(step);
    }
    DeleteCriticalSection(&r->lock);
    delete r;
}

tKWREADBLOCK* AsyncRead_Request(DWORD wantedBits, tKWASYNCREADER* r, IKwReadAudioStream* stream, int ioMode,
                                LONGLONG position, HRESULT* result) {
    HRESULT dummy;
    if (!result) result = &dummy;
    *result = S_OK;
    if (!r) {
        *result = E_POINTER;
        return nullptr;
    }
    if (!stream) {
        *result = KW_E_NOSTREAMREADER;
        return nullptr;
    }
    const WAVEFORMATEX format = KwAudioStream_Format(stream);
    const WAVEFORMATEX* wfx = &format;
    if (wfx->nBlockAlign == 0 || wfx->nBlockAlign > r->settings.blockBytes || position < 0) {
        *result = E_INVALIDARG;
        return nullptr;
    }
    // A stream's content never changes under it: a media file that changed on disk is read
    // through new stream objects, and the old one's blocks are purged.
    const DWORD generation = 1;
    // Overlapped, sector-aligned reads of plain files (not for frames wider than half a block).
    IKwAudioStreamFileAccess* file = nullptr;
    if (ioMode == KWREAD_IO_ASYNC && !r->settings.disableOverlapped && r->slotCount &&
        2u * wfx->nBlockAlign <= r->settings.blockBytes) {
        file = dynamic_cast<IKwAudioStreamFileAccess*>(stream);
        if (file && file->OverlappedFile() == INVALID_HANDLE_VALUE) file = nullptr;
    }
    ULONGLONG at = 0;
    LONGLONG first = position;
    DWORD skip = 0;
    if (file) AlignedStart(file, wfx->nBlockAlign, position, &at, &first, &skip);
    EnterCriticalSection(&r->lock);
    for (tKWREADBLOCK* b = r->mruHead; b; b = b->next) {
        if (b->stream == stream && b->generation == generation && position >= b->firstFrame &&
            position < b->firstFrame + b->frameCount) {
            InterlockedIncrement(&b->useCount);
            Unlink(r, b);
            PushFront(r, b);
            b->wantedBits &= ~wantedBits;
            LeaveCriticalSection(&r->lock);
            return b;
        }
    }
    tKWREADBLOCK* b = r->freeHead;
    if (!b) {
        for (tKWREADBLOCK* c = r->mruTail; c; c = c->prev) {
            if (c->useCount == 0 && c->done.load(std::memory_order_acquire)) {
                b = c;
                Unlink(r, b);
                break;
            }
        }
    }
    if (!b && KwRealTimeIsMarked()) {
        // An audio thread allocates nothing: it tries again at a later block, and the next
        // reserve off the audio threads grows the pool for it.
        InterlockedIncrement(&r->shortages);
        LeaveCriticalSection(&r->lock);
        return nullptr;
    }
    if (!b) {
        const HRESULT grown = Grow(r);
        if (grown == E_OUTOFMEMORY) {
            LeaveCriticalSection(&r->lock);
            *result = E_OUTOFMEMORY;
            return nullptr;
        }
        b = r->freeHead;
    }
    if (!b) {
        const bool none = r->blockCount == 0;
        LeaveCriticalSection(&r->lock);
        if (none) *result = E_OUTOFMEMORY;
        return nullptr;  // the caller tries again later
    }
    if (b == r->freeHead) r->freeHead = b->next;
    b->stream = stream;
    b->generation = generation;
    b->firstFrame = first;
    b->validData = b->data + skip;
    b->frameCount = (r->settings.blockBytes - skip) / wfx->nBlockAlign;
    b->byteCount = b->frameCount * wfx->nBlockAlign;
    b->result = S_OK;
    b->done.store(0, std::memory_order_relaxed);
    b->useCount = 1;
    b->wantedBits = 0;
    b->slot = nullptr;
    PushFront(r, b);
    tKWREADSLOT* slot = nullptr;
    if (file && (slot = r->freeSlots) != nullptr) {
        r->freeSlots = slot->nextFree;
        slot->block = b;
        slot->file = file->OverlappedFile();
        slot->overlapped = TRUE;
        slot->finishing = FALSE;
        ResetEvent(slot->event);
        b->slot = slot;
        LeaveCriticalSection(&r->lock);
        const HRESULT hr = IssueOverlapped(r, b, slot, file, at);
        if (hr == 1 || (hr == S_OK && SUCCEEDED(b->result))) {
            *result = hr;
            return b;
        }
        *result = FAILED(hr) ? hr : b->result;
        AsyncRead_Release(b);
        return nullptr;
    }
    if (ioMode != KWREAD_IO_SYNC && r->thread) {
        slot = r->freeSlots;
        if (slot) r->freeSlots = slot->nextFree;
    }
    if (slot) {
        slot->block = b;
        slot->nextJob = nullptr;
        ResetEvent(slot->event);
        b->slot = slot;
        if (r->jobTail) r->jobTail->nextJob = slot;
        else r->jobHead = slot;
        r->jobTail = slot;
        // Not idle from now on, before the worker even wakes: a wait for idleness right after
        // the request must wait for this read.
        ResetEvent(r->idleEvent);
        LeaveCriticalSection(&r->lock);
        SetEvent(r->workEvent);
        *result = 1;
        return b;
    }
    if (ioMode != KWREAD_IO_SYNC && r->thread) {
        // Every slot is busy: no disk read on the caller's (perhaps an audio) thread; try later.
        ToFree(r, b);
        b->useCount = 0;
        LeaveCriticalSection(&r->lock);
        return nullptr;
    }
    LeaveCriticalSection(&r->lock);
    // A synchronous request: read here.
    const HRESULT hr = ReadBlock(b);
    Complete(r, b, hr);
    if (FAILED(hr)) {
        AsyncRead_Release(b);
        *result = hr;
        return nullptr;
    }
    return b;
}

void AsyncRead_Release(tKWREADBLOCK* b) {
    if (!b) return;
    tKWASYNCREADER* r = b->owner;
    EnterCriticalSection(&r->lock);
    if (InterlockedDecrement(&b->useCount) == 0 && b->list == 2) ToFree(r, b);
    LeaveCriticalSection(&r->lock);
}

BOOL AsyncRead_IsComplete(const tKWREADBLOCK* b) {
    if (!b) return FALSE;
    if (b->done.load(std::memory_order_acquire)) return TRUE;
    return FinishOverlapped(b->owner, const_cast<tKWREADBLOCK*>(b)) ? TRUE : FALSE;
}

HANDLE AsyncRead_GetEvent(const tKWREADBLOCK* b) {
    if (!b) return nullptr;
    EnterCriticalSection(&b->owner->lock);
    HANDLE e = b->slot ? b->slot->event : nullptr;
    LeaveCriticalSection(&b->owner->lock);
    return e;
}

BOOL AsyncRead_WaitBlock(tKWREADBLOCK* b, DWORD ms) {
    if (!b) return FALSE;
    if (AsyncRead_IsComplete(b)) return TRUE;
    HANDLE e = AsyncRead_GetEvent(b);
    if (e && ms) WaitForSingleObject(e, ms);
    return AsyncRead_IsComplete(b);
}

BOOL AsyncRead_WaitIdle(tKWASYNCREADER* r, DWORD ms) {
    if (!r || WaitForSingleObject(r->idleEvent, 0) == WAIT_OBJECT_0) return FALSE;
    WaitForSingleObject(r->idleEvent, ms);
    return TRUE;
}

void AsyncRead_CancelOwnerRequests(tKWASYNCREADER* r, IKwReadAudioStream* stream) {
    if (!r) return;
    EnterCriticalSection(&r->lock);
    tKWREADSLOT** link = &r->jobHead;
    r->jobTail = nullptr;
    while (*link) {
        tKWREADSLOT* job = *link;
        tKWREADBLOCK* b = job->block;
        if (!stream || b->stream == stream) {
            *link = job->nextJob;
            b->result = KW_E_CANCELLED;
            b->slot = nullptr;
            b->done.store(1, std::memory_order_release);
            if (b->list == 1) Drop(r, b);
            job->block = nullptr;
            job->nextFree = r->freeSlots;
            r->freeSlots = job;
            SetEvent(job->event);
        } else {
            r->jobTail = job;
            link = &job->nextJob;
        }
    }
    // Overlapped reads not yet started are cancelled; a running one finishes (the purge below
    // waits for it) so that no block is reused under a read.
    for (DWORD i = 0; i < r->slotCount; ++i) {
        tKWREADSLOT* slot = &r->slots[i];
        if (slot->overlapped && slot->block && (!stream || slot->block->stream == stream)) CancelIo(slot->file);
    }
    LeaveCriticalSection(&r->lock);
    AsyncRead_PurgeRequests(r, stream);
}

void AsyncRead_PurgeRequests(tKWASYNCREADER* r, IKwReadAudioStream* stream) {
    if (!r) return;
    // Reads in flight finish first: their blocks cannot be reused under the worker.
    for (;;) {
        HANDLE wait = nullptr;
        tKWREADBLOCK* pending = nullptr;
        EnterCriticalSection(&r->lock);
        for (tKWREADBLOCK* b = r->mruHead; b && !wait; b = b->next)
            if ((!stream || b->stream == stream) && !b->done.load(std::memory_order_acquire) && b->slot) wait = b->slot->event, pending = b;
        LeaveCriticalSection(&r->lock);
        if (!wait) break;
        WaitForSingleObject(wait, 100);
        FinishOverlapped(r, pending);
    }
    EnterCriticalSection(&r->lock);
    for (tKWREADBLOCK* b = r->mruHead; b;) {
        tKWREADBLOCK* next = b->next;
        if ((!stream || b->stream == stream) && b->done.load(std::memory_order_acquire)) Drop(r, b);
        b = next;
    }
    LeaveCriticalSection(&r->lock);
}

void AsyncRead_GetStats(tKWASYNCREADER* r, tKWREADERSTATS* s) {
    *s = {};
    if (!r) return;
    EnterCriticalSection(&r->lock);
    s->blocks = r->blockCount;
    for (tKWREADBLOCK* b = r->freeHead; b; b = b->next) ++s->freeBlocks;
    for (tKWREADBLOCK* b = r->mruHead; b; b = b->next) ++s->cachedBlocks;
    LeaveCriticalSection(&r->lock);
    // Counted by the worker and the audio threads as they go.
    s->lateBlocks = __atomic_load_n(&r->late, __ATOMIC_RELAXED);
    s->reads = __atomic_load_n(&r->reads, __ATOMIC_RELAXED);
    s->touches = __atomic_load_n(&r->touches, __ATOMIC_RELAXED);
    s->shortages = __atomic_load_n(&r->shortages, __ATOMIC_RELAXED);
    s->cacheMegabytes = static_cast<DWORD>((ULONGLONG(r->settings.blockBytes) + sizeof(tKWREADBLOCK)) *
                                           r->blockCount >> 20);
}

namespace {
// Late blocks met by this thread, so that each render thread tells its own tracks' shortages.
thread_local LONG t_lateHere = 0;
}  // namespace

void AsyncRead_CountLate(tKWASYNCREADER* r) {
    if (!r) return;
    InterlockedIncrement(&r->late);
    ++t_lateHere;
}

LONG AsyncRead_LateOnThisThread() {
    return t_lateHere;
}

const tKWREADERSETTINGS* AsyncRead_GetSettings(const tKWASYNCREADER* r) { return r ? &r->settings : nullptr; }
DWORD AsyncRead_GetGeneration(const tKWASYNCREADER* r) { return r ? r->generation : 0; }

HRESULT AsyncRead_QueueTouch(tKWASYNCREADER* r, const void* start, const void* end) {
    if (!r || !start || !end || end < start) return E_INVALIDARG;
    EnterCriticalSection(&r->lock);
    const bool full = r->touchCount == kTouchJobs;
    if (!full) {
        r->touch[(r->touchHead + r->touchCount) % kTouchJobs] = {static_cast<const BYTE*>(start),
                                                                  static_cast<const BYTE*>(end)};
        ++r->touchCount;
        ResetEvent(r->idleEvent);
    }
    LeaveCriticalSection(&r->lock);
    if (full) return E_OUTOFMEMORY;
    SetEvent(r->workEvent);
    return S_OK;
}

void AsyncRead_TouchPages(const void* start, const void* end) {
    const volatile BYTE* p = static_cast<const BYTE*>(start);
    const volatile BYTE* e = static_cast<const BYTE*>(end);
    if (!p || !e || e <= p) return;
    BYTE sink = 0;
    for (; p < e; p += 4096) sink ^= *p;
    sink ^= *(e - 1);
    (void)sink;
}

void AsyncRead_SetRenderPrepared(BOOL prepared) { InterlockedExchange(&g_renderPrepared, prepared ? 1 : 0); }

namespace {
LONG volatile g_renderToFile = 0;
}  // namespace

void AsyncRead_SetRenderToFile(BOOL on) {
    InterlockedExchange(&g_renderToFile, on ? 1 : 0);
}
BOOL AsyncRead_IsRenderToFile() {
    return g_renderToFile != 0;
}

BOOL AsyncRead_WaitBlockForFile(tKWREADBLOCK* b) {
    if (!b) return FALSE;
    // A read queued behind others may not have its slot event yet: look again shortly.
    while (!AsyncRead_WaitBlock(b, 1000))
        if (!AsyncRead_GetEvent(b)) Sleep(1);
    return TRUE;
}

namespace {
// Grows the pool to `blocks` blocks while below its limit (under the lock).
void GrowTo(tKWASYNCREADER* r, DWORD blocks) {
    while (r->blockCount < blocks && Grow(r) == S_OK) {
    }
}
}  // namespace

DWORD AsyncRead_Reserve(tKWASYNCREADER* r, DWORD blocks) {
    if (!r) return 0;
    EnterCriticalSection(&r->lock);
    GrowTo(r, blocks);
    const DWORD held = r->blockCount;
    LeaveCriticalSection(&r->lock);
    return held;
}

void AsyncRead_SetProjectTracks(LONG tracks) { InterlockedExchange(&g_projectTracks, tracks < 0 ? -1 : tracks); }

DWORD AsyncRead_BlocksForTracks(LONG tracks) {
    return static_cast<DWORD>(std::min<ULONGLONG>(6ull * ULONGLONG(std::max<LONG>(tracks, 0)) + 24, 0xFFFFFFFFull));
}

DWORD AsyncRead_ReserveForTracks(tKWASYNCREADER* r, LONG tracks) {
    if (!r) return 0;
    AsyncRead_SetProjectTracks(tracks);
    EnterCriticalSection(&r->lock);
    GrowTo(r, AsyncRead_BlocksForTracks(tracks));
    const LONG shortages = __atomic_load_n(&r->shortages, __ATOMIC_RELAXED);
    if (shortages != r->shortagesServed && Grow(r) != E_OUTOFMEMORY) r->shortagesServed = shortages;
    const DWORD held = r->blockCount;
    LeaveCriticalSection(&r->lock);
    return held;
}

HRESULT AsyncRead_InitClient(CKwReadClient** client, IKwReadAudioStream* stream) {
    if (!client) return E_POINTER;
    *client = nullptr;
    if (!stream || KwAudioStream_Format(stream).nBlockAlign == 0) return E_INVALIDARG;
    *client = new (std::nothrow) CKwReadClient(stream);
    return *client ? S_OK : E_OUTOFMEMORY;
}

CKwReadClient::~CKwReadClient() {
    ReleaseAll();
    free(scratch_);
}

void CKwReadClient::ReleaseAll() {
    for (int i = 0; i < count_; ++i) AsyncRead_Release(held_[i]);
    count_ = 0;
}

const WAVEFORMATEX* CKwReadClient::Format() const { return &format_; }

LONGLONG CKwReadClient::LengthFrames() const { return length_; }

HRESULT CKwReadClient::GetFileName(char* buffer, DWORD size) const {
    auto* file = dynamic_cast<IKwAudioStreamFileAccess*>(stream_);
    if (!buffer || size == 0) return E_INVALIDARG;
    buffer[0] = 0;
    if (!file) return E_NOTIMPL;
    const size_t n = strlen(file->FileName());
    if (n + 1 > size) return E_INVALIDARG;
    memcpy(buffer, file->FileName(), n + 1);
    return S_OK;
}

namespace {

// Requests the block holding `frame` for a read client, trying again every 5 ms while none is
// free (the request itself grows the pool while it is below its limit); a request failure is
// returned, and so is a pool that stays exhausted for two minutes.
HRESULT RequestForClient(tKWASYNCREADER* r, IKwReadAudioStream* stream, int ioMode, LONGLONG frame,
                         tKWREADBLOCK** out) {
    for (int tries = 0;; ++tries) {
        HRESULT hr = S_OK;
        *out = AsyncRead_Request(KWREAD_PLAYBACK, r, stream, ioMode, frame, &hr);
        if (*out) return S_OK;
        if (FAILED(hr)) return hr;
        if (tries >= 24000) return KW_E_NOSLOT;
        Sleep(5);
    }
}

// Waits for a block's read (on its slot's event, polling while it has none), at most 60 x 120 s.
HRESULT WaitForClient(tKWREADBLOCK* b) {
    for (int waits = 0; !AsyncRead_IsComplete(b); ++waits) {
        if (waits >= 60 * 1200) return E_FAIL;
        if (!AsyncRead_WaitBlock(b, 100) && !AsyncRead_GetEvent(b)) Sleep(5);
    }
    return b->result;
}

bool Covers(const tKWREADBLOCK* b, LONGLONG frame) {
    return frame >= b->firstFrame && frame < b->firstFrame + b->frameCount;
}

// The stream frame under output frame q of a scaled read (q / scale, truncated).
LONGLONG SourceFrame(LONGLONG q, double scale) { return static_cast<LONGLONG>(static_cast<double>(q) / scale); }

}  // namespace

HRESULT CKwReadClient::HoldFront(tKWASYNCREADER* r, LONGLONG frame, int ioMode) {
    if (count_ > 0 && Covers(held_[0], frame)) return S_OK;
    ReleaseAll();
    HRESULT hr = RequestForClient(r, stream_, ioMode, frame, &held_[0]);
    if (SUCCEEDED(hr)) count_ = 1;
    return hr;
}

void CKwReadClient::ReadAhead(tKWASYNCREADER* r, int ioMode, LONGLONG stop, int window) {
    if (!r->thread || !r->slotCount) return;
    LONGLONG next = held_[count_ - 1]->firstFrame + held_[count_ - 1]->frameCount;
    while (count_ < window && next < stop) {
        HRESULT hr = S_OK;
        tKWREADBLOCK* b = AsyncRead_Request(KWREAD_PLAYBACK, r, stream_, ioMode, next, &hr);
        if (!b) break;
        held_[count_++] = b;
        next = b->firstFrame + b->frameCount;
    }
}

void CKwReadClient::Shift() {
    AsyncRead_Release(held_[0]);
    for (int i = 1; i < count_; ++i) held_[i - 1] = held_[i];
    held_[--count_] = nullptr;
}

HRESULT CKwReadClient::ReadScaled(tKWASYNCREADER* r, int ioMode, LONGLONG position, double scale, float* out,
                                  DWORD frames, DWORD* produced) {
    *produced = 0;
    const tKWREADBLOCK* b = held_[0];
    const LONGLONG blockEnd = b->firstFrame + b->frameCount;
    const LONGLONG first = SourceFrame(position, scale);
    const double bound = static_cast<double>(length_) * scale;
    // Output frames whose stream frame lies in this block (and in the stream).
    DWORD n = 0;
    LONGLONG last = first;
    for (; n < frames && static_cast<double>(position + n) < bound; ++n) {
        const LONGLONG i = SourceFrame(position + n, scale);
        if (i >= blockEnd || i >= length_) break;
        last = i;
    }
    if (n == 0) return S_OK;
    const WORD ch = format_.nChannels;
    const DWORD count = static_cast<DWORD>(last - first + 1);
    if (count + 1 > scratchFrames_) {
        float* grown = static_cast<float*>(realloc(scratch_, size_t(count + 1) * ch * sizeof(float)));
        if (!grown) return E_OUTOFMEMORY;
        scratch_ = grown;
        scratchFrames_ = count + 1;
    }
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    f.nChannels = ch;
    f.nSamplesPerSec = format_.nSamplesPerSec;
    f.wBitsPerSample = 32;
    f.nBlockAlign = static_cast<WORD>(4 * ch);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    const WORD align = format_.nBlockAlign;
    // The frames used and the one after them, which the last output frame may lean on: from
    // this block, from the next one, or silence past the stream's end.
    const bool inBlock = last + 1 < blockEnd;
    HRESULT hr = KwAudio_Copy(&f, scratch_, &format_, b->validData + size_t(first - b->firstFrame) * align,
                              count + (inBlock ? 1 : 0), 1.0f);
    if (FAILED(hr)) return hr;
    float* after = scratch_ + size_t(count) * ch;
    const bool leans = static_cast<double>(position + n - 1) / scale > static_cast<double>(last);
    if (!inBlock) {
        memset(after, 0, size_t(ch) * sizeof(float));
        if (leans && last + 1 < length_) {
            if (count_ < 2 || !Covers(held_[1], last + 1)) {
                while (count_ > 1) {
                    AsyncRead_Release(held_[count_ - 1]);
                    held_[--count_] = nullptr;
                }
                hr = RequestForClient(r, stream_, ioMode, last + 1, &held_[1]);
                if (FAILED(hr)) return hr;
                count_ = 2;
            }
            const tKWREADBLOCK* nb = held_[1];
            hr = WaitForClient(held_[1]);
            if (SUCCEEDED(hr))
                hr = KwAudio_Copy(&f, after, &format_, nb->validData + size_t(last + 1 - nb->firstFrame) * align, 1,
                                  1.0f);
            if (FAILED(hr)) return hr;
        }
    }
    // Linear interpolation between the two stream frames around each output frame's place.
    for (DWORD k = 0; k < n; ++k) {
        const double x = static_cast<double>(position + k) / scale;
        const LONGLONG i = static_cast<LONGLONG>(x);
        const double t = x - static_cast<double>(i);
        const float* s0 = scratch_ + size_t(i - first) * ch;
        float* o = out + size_t(k) * ch;
        for (WORD c = 0; c < ch; ++c)
            o[c] = t == 0.0 ? s0[c] : static_cast<float>(s0[c] + (s0[ch + c] - s0[c]) * t);
    }
    *produced = n;
    return S_OK;
}

HRESULT CKwReadClient::Read(LONGLONG position, LONGLONG span, void* destination, DWORD frames, DWORD* framesOut,
                            double factor, double secondFactor) {
    if (framesOut) *framesOut = 0;
    tKWASYNCREADER* r = g_pAsyncReader;
    if (!r) return E_UNEXPECTED;
    if (!destination || position < 0) return E_INVALIDARG;
    const bool scaled = factor != 1.0 || secondFactor != 0.0;
    const double scale = factor * (secondFactor != 0.0 ? secondFactor : 1.0);
    if (scaled && !(scale > 0.0 && std::isfinite(scale))) return E_INVALIDARG;
    const LONGLONG length = length_;
    if (frames == 0) return S_OK;
    if (scaled ? static_cast<double>(position) >= static_cast<double>(length) * scale : position >= length)
        return S_OK;
    const LONGLONG source = scaled ? SourceFrame(position, scale) : position;
    if (source >= length) return S_OK;
    const bool prepared = g_renderPrepared != 0;
    const int ioMode = prepared ? KWREAD_IO_WORKER : KWREAD_IO_SYNC;
    HRESULT hr = HoldFront(r, source, ioMode);
    if (FAILED(hr)) return hr;
    // Read ahead into the window while the render context is prepared: a scaled read only
    // needs the block after this one, where its last frame may lean on the next.
    if (prepared) {
        const LONGLONG want = position + std::max<LONGLONG>(span, frames);
        const LONGLONG stop = std::min(length, scaled ? SourceFrame(want, scale) + 2 : want);
        ReadAhead(r, ioMode, stop, scaled ? 2 : 8);
    }
    tKWREADBLOCK* b = held_[0];
    hr = WaitForClient(b);
    if (FAILED(hr)) {
        ReleaseAll();
        return hr;
    }
    const LONGLONG blockEnd = b->firstFrame + b->frameCount;
    LONGLONG n = 0;
    bool reachedEnd = false;
    if (scaled) {
        DWORD got = 0;
        hr = ReadScaled(r, ioMode, position, scale, static_cast<float*>(destination), frames, &got);
        if (FAILED(hr)) {
            ReleaseAll();
            return hr;
        }
        n = got;
        reachedEnd = SourceFrame(position + n, scale) >= blockEnd;
    } else {
        n = std::min<LONGLONG>({LONGLONG(frames), blockEnd - position, length - position});
        if (n > 0)
            memcpy(destination, b->validData + size_t(position - b->firstFrame) * format_.nBlockAlign,
                   size_t(n) * format_.nBlockAlign);
        reachedEnd = position + n >= blockEnd;
    }
    if (n <= 0) return KW_E_READFAILED;
    // The window moves on once this read reaches the block's end (or the caller asked for no more).
    if (reachedEnd || span == LONGLONG(frames)) Shift();
    if (framesOut) *framesOut = DWORD(n);
    return S_OK;
}
