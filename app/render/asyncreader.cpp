// The asynchronous media reader: block pool, most-recently-used cache, request slots with one
// manual-reset event each, and the "Audio5Reader" worker. Pool lists are guarded by one
// critical section held only for list surgery; reads run outside it. A failed read is never
// left in the cache, and a read that delivers fewer frames than the stream holds is an error.
#include "app/render/asyncreader.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/handle.h"

tKWASYNCREADER* g_pAsyncReader = nullptr;

struct tKWREADSLOT {
    HANDLE event;
    tKWREADBLOCK* block;
    tKWREADSLOT* nextFree;
    tKWREADSLOT* nextJob;
};

struct tKWASYNCREADER {
    tKWREADERSETTINGS settings;
    CRITICAL_SECTION lock;
    tKWREADBLOCK* records;  // one block of records for the whole pool
    BYTE* data;
    DWORD blockCount;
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
    LONG volatile quit;
    LONG volatile late;
    LONG volatile reads;
};

namespace {

DWORD Clamp(DWORD v, DWORD lo, DWORD hi) { return v < lo ? lo : v > hi ? hi : v; }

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
    memset(b->data + used, fill, b->byteCount - used);
    InterlockedIncrement(&b->owner->reads);
    return S_OK;
}

// Records a finished read; a failed block leaves the cache so that a later request reads again.
void Complete(tKWASYNCREADER* r, tKWREADBLOCK* b, HRESULT hr) {
    EnterCriticalSection(&r->lock);
    tKWREADSLOT* slot = b->slot;
    b->result = hr;
    b->slot = nullptr;
    InterlockedExchange(&b->done, 1);
    if (FAILED(hr) && b->list == 1) Drop(r, b);
    if (slot) {
        slot->block = nullptr;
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
        if (job) {
            r->jobHead = job->nextJob;
            if (!r->jobHead) r->jobTail = nullptr;
            r->current = job;
            ResetEvent(r->idleEvent);
        } else {
            r->current = nullptr;
            SetEvent(r->idleEvent);
        }
        LeaveCriticalSection(&r->lock);
        if (!job) {
            if (r->quit) break;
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
    AsyncRead_ApplySettings(&r->settings);
    InitializeCriticalSection(&r->lock);
    // The whole pool is made here: requests on audio threads never allocate.
    const DWORD n = r->settings.minBlocks;
    r->records = static_cast<tKWREADBLOCK*>(calloc(n, sizeof(tKWREADBLOCK)));
    r->data = static_cast<BYTE*>(aligned_alloc(4096, size_t(n) * r->settings.blockBytes));
    if (!r->records || !r->data) {
        AsyncRead_Destroy(r);
        return E_OUTOFMEMORY;
    }
    r->blockCount = n;
    for (DWORD i = n; i-- > 0;) {
        tKWREADBLOCK* b = &r->records[i];
        b->data = r->data + size_t(i) * r->settings.blockBytes;
        b->blockBytes = r->settings.blockBytes;
        b->owner = r;
        b->next = r->freeHead;
        r->freeHead = b;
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
        InterlockedExchange(&r->quit, 1);
        SetEvent(r->workEvent);
        WaitForSingleObject(r->thread, INFINITE);
        CloseHandle(r->thread);
    }
    for (DWORD i = 0; i < r->slotCount; ++i) CloseHandle(r->slots[i].event);
    if (r->workEvent) CloseHandle(r->workEvent);
    if (r->idleEvent) CloseHandle(r->idleEvent);
    free(r->records);
    free(r->data);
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
    if (b) {
        r->freeHead = b->next;
    } else {
        for (tKWREADBLOCK* c = r->mruTail; c; c = c->prev) {
            if (c->useCount == 0 && c->done) {
                b = c;
                Unlink(r, b);
                break;
            }
        }
    }
    if (!b) {
        LeaveCriticalSection(&r->lock);
        if (r->blockCount == 0) *result = E_OUTOFMEMORY;
        return nullptr;  // the caller tries again later
    }
    b->stream = stream;
    b->generation = generation;
    b->firstFrame = position;
    b->frameCount = r->settings.blockBytes / wfx->nBlockAlign;
    b->byteCount = b->frameCount * wfx->nBlockAlign;
    b->result = S_OK;
    b->done = 0;
    b->useCount = 1;
    b->wantedBits = 0;
    b->slot = nullptr;
    PushFront(r, b);
    tKWREADSLOT* slot = nullptr;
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

BOOL AsyncRead_IsComplete(const tKWREADBLOCK* b) { return b && b->done ? TRUE : FALSE; }

BOOL AsyncRead_WaitBlock(tKWREADBLOCK* b, DWORD ms) {
    if (!b) return FALSE;
    if (b->done) return TRUE;
    tKWASYNCREADER* r = b->owner;
    EnterCriticalSection(&r->lock);
    HANDLE e = b->slot ? b->slot->event : nullptr;
    LeaveCriticalSection(&r->lock);
    if (e && ms) WaitForSingleObject(e, ms);
    return b->done ? TRUE : FALSE;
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
            InterlockedExchange(&b->done, 1);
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
    LeaveCriticalSection(&r->lock);
    AsyncRead_PurgeRequests(r, stream);
}

void AsyncRead_PurgeRequests(tKWASYNCREADER* r, IKwReadAudioStream* stream) {
    if (!r) return;
    // Reads in flight finish first: their blocks cannot be reused under the worker.
    for (;;) {
        HANDLE wait = nullptr;
        EnterCriticalSection(&r->lock);
        for (tKWREADBLOCK* b = r->mruHead; b && !wait; b = b->next)
            if ((!stream || b->stream == stream) && !b->done && b->slot) wait = b->slot->event;
        LeaveCriticalSection(&r->lock);
        if (!wait) break;
        WaitForSingleObject(wait, 100);
    }
    EnterCriticalSection(&r->lock);
    for (tKWREADBLOCK* b = r->mruHead; b;) {
        tKWREADBLOCK* next = b->next;
        if ((!stream || b->stream == stream) && b->done) Drop(r, b);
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
    s->lateBlocks = r->late;
    s->reads = r->reads;
    s->cacheMegabytes = static_cast<DWORD>((ULONGLONG(r->settings.blockBytes) + sizeof(tKWREADBLOCK)) *
                                           r->blockCount >> 20);
}

void AsyncRead_CountLate(tKWASYNCREADER* r) {
    if (r) InterlockedIncrement(&r->late);
}

const tKWREADERSETTINGS* AsyncRead_GetSettings(const tKWASYNCREADER* r) { return r ? &r->settings : nullptr; }
