// The frame cache and its "VideoCache" thread. The thread sleeps on an auto-reset wake-up event,
// takes control codes first (quit at the front, pause at the end) and otherwise serves one
// request per client per round. Whoever changes a client's frames or the client list from
// outside first pauses the thread, so the thread is never inside a client being changed; every
// such wait is bounded.
#include "app/video/videocache.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <deque>
#include <cstring>
#include <new>
#include <vector>

#include "app/project/media/media.h"
#include "app/project/model/media_services.h"
#include "app/project/media/videoservices.h"
#include "kernel/foundation/crashreport.h"
#include "kernel/foundation/timers.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/kwimaging.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/com.h"
#include "platform/guard.h"
#include "platform/sync.h"
#include "kernel/foundation/installcheck.h"

// Keeps RGB555 thumbnails for each client and fills them on one background thread. The owner
// gathers keys with VideoCache_AddWanted and publishes them with VideoCache_CommitWanted, or asks
// for one with VideoCache_GetFrame, which can wait for it. The thread takes a request, gets a
// frame from FrameForRead, lets the client's read callback fill it without holding a lock, and
// then gives it its key so that finds can see it. A frame with key -1 has no usable picture, busy
// marks one being read into, and refCount counts the holders, who must call
// VideoCache_ReleaseFrame.
struct KwTrel_VideoCacheClient {
    std::atomic<DWORD> owner{0};
    CRITICAL_SECTION requestLock;
    // Guarded by requestLock, as frames is by frameLock. The two locks are not held together, so
    // no order between them has to be kept.
    std::deque<VideoCacheRequest> requests;
    CRITICAL_SECTION frameLock;
    std::vector<VideoCacheFrame*> frames;
    std::vector<VideoCacheRequest> pending;  // the owner's thread only
    // A target rather than a hard limit: FrameForRead raises it when no frame can be reused, and a
    // commit raises it to fit its requests.
    std::atomic<LONG> capacity{0};
    LONG width = 1, height = 1;  // changed only while the thread is paused
    VideoCacheReadProc read = nullptr;
    void* readContext = nullptr;
    VideoCacheNotifyProc notify = nullptr;
    void* notifyContext = nullptr;
    LONG extra = 0;
    LONG threshold = 0;
    // Set while VideoCache_GetFrame polls. The cache thread then sends no notification, since the
    // waiting caller sends its own.
    std::atomic<LONG> waiting{0};
    // The last key asked for without keepPosition. FrameForRead measures from it which frame is
    // farthest away and can go.
    std::atomic<LONGLONG> position{-1};
    // The key being read now, which is no longer in requests; a commit checks it so as not to
    // queue the same read twice.
    std::atomic<LONGLONG> reading{-1};
    // The key a synchronous caller waits for and how many reads of it failed.
    std::atomic<LONGLONG> waitKey{-1};
    std::atomic<LONG> waitFailures{0};
    DWORD timerStart = 0;  // the cache thread only
};

namespace {

struct Cache {
    CRITICAL_SECTION clientLock;
    std::vector<VideoCacheClient*> clients;
    CRITICAL_SECTION controlLock;
    std::deque<LONG> controls;
    DWORD starterId = 0;
    HANDLE wake = nullptr;
    HANDLE pauseAck = nullptr;
    HANDLE thread = nullptr;
    DWORD threadId = 0;
    // Callers still inside VideoCache_Pause. VideoCache_Stop waits for them before closing the
    // handles they wait on.
    std::atomic<LONG> pausers{0};
    // A fault stopped the serving: nothing more is read until the program ends.
    std::atomic<LONG> faulted{0};
    std::vector<VideoCacheClient*> round;  // the cache thread's list of one round
};

constexpr LONG kControlPause = 1;
constexpr LONG kControlQuit = 2;

Cache* g_cache = nullptr;
std::atomic<DWORD (*)()> g_clock{nullptr};
std::atomic<DWORD> g_getFrameBound{5000};
std::atomic<DWORD> g_controlBound{10000};
std::atomic<VideoCacheFaultProc> g_faultHandler{nullptr};

struct Locked {
    explicit Locked(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
    ~Locked() { LeaveCriticalSection(cs_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    CRITICAL_SECTION* cs_;
};

// The replaceable clock drives only the spacing of notifications. Timeouts read KwGetMillisec
// directly, so a clock that stands still cannot make a wait endless.
DWORD Now() {
    DWORD (*clock)() = g_clock.load();
    return clock ? clock() : KwGetMillisec();
}

// Returns 0 when nothing is queued, which is why the control codes start at 1.
LONG TakeControl() {
    Locked hold(&g_cache->controlLock);
    if (g_cache->controls.empty()) return 0;
    const LONG code = g_cache->controls.front();
    g_cache->controls.pop_front();
    return code;
}

bool ControlWaiting() {
    Locked hold(&g_cache->controlLock);
    return !g_cache->controls.empty();
}

void Wake() {
    if (g_cache) SetEvent(g_cache->wake);
}

// Lets waiting functions called from a read or notify callback return at once instead of waiting
// for their own thread.
bool OnCacheThread() {
    return g_cache && GetCurrentThreadId() == g_cache->threadId;
}

HRESULT NewDib(LONG width, LONG height, BITMAPINFOHEADER** dib, BYTE** bits) {
    *dib = nullptr;
    *bits = nullptr;
    HRESULT hr = KwDibAlloc(dib, KWPT_RGB555, width, height, nullptr, 0, KWDIBALLOC_ZEROINIT);
    // A success code without a bitmap is treated as out of memory, so a caller that sees success
    // can use both pointers.
    if (FAILED(hr) || !*dib) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    *bits = KwDibGetBits(*dib);
    return S_OK;
}

void FreeFrame(VideoCacheFrame* f) {
    if (!f) return;
    if (f->dib) KwDibFree(f->dib, 0);
    delete f;
}

// --- finds (under the frame lock) ---

VideoCacheFrame* ExactFindLocked(VideoCacheClient* c, LONGLONG key, bool addRef) {
    for (VideoCacheFrame* f : c->frames) {
        // Key -1 never matches, even when asked for. Stale frames are passed over as well: their
        // picture was only rescaled from another size and must be read again.
        if (f->key == key && key != -1 && !f->stale) {
            if (addRef) InterlockedIncrement(&f->refCount);
            return f;
        }
    }
    return nullptr;
}

VideoCacheFrame* NearestFindLocked(VideoCacheClient* c, LONGLONG key, LONG mode) {
    // An exact frame wins in any mode. Otherwise stale pictures are accepted here, so something
    // can be shown while the proper read is pending.
    if (VideoCacheFrame* f = ExactFindLocked(c, key, true)) return f;
    VideoCacheFrame* sided = nullptr;
    VideoCacheFrame* nearest = nullptr;
    ULONGLONG sidedDistance = ~0ull, nearestDistance = ~0ull;
    for (VideoCacheFrame* f : c->frames) {
        if (f->key == -1 || f->busy) continue;
        // Every mode except VCSEARCH_AFTER looks at or below the key. For key 100 with frames at
        // 90 and 104, AFTER gives 104, NEAREST gives 104 at distance 4, and the search below gives
        // 90.
        const bool onSide = mode == VCSEARCH_AFTER ? f->key >= key : f->key <= key;
        const ULONGLONG distance = f->key >= key ? ULONGLONG(f->key - key) : ULONGLONG(key - f->key);
        if (onSide && distance < sidedDistance) {
            sided = f;
            sidedDistance = distance;
        }
        if (distance < nearestDistance) {
            nearest = f;
            nearestDistance = distance;
        }
    }
    // With no frame on the wanted side, the nearest one on the other side is given rather than
    // none. The reference is taken under the caller's lock, so the frame cannot be reused before
    // it is returned.
    VideoCacheFrame* answer = mode != VCSEARCH_NEAREST && sided ? sided : nearest;
    if (answer) InterlockedIncrement(&answer->refCount);
    return answer;
}

// Queues a copy unless a request with the same key waits already; true when queued.
bool Queue(VideoCacheClient* c, const VideoCacheRequest& r) {
    Locked hold(&c->requestLock);
    // Only the key is compared, so a second request with another front or extra value is dropped
    // and the first one stands.
    for (const VideoCacheRequest& q : c->requests)
        if (q.key == r.key) return false;
    if (r.front == 1)
        c->requests.push_front(r);
    else
        c->requests.push_back(r);
    return true;
}

// A frame for a read of `key` (busy on return), or null.
VideoCacheFrame* FrameForRead(VideoCacheClient* c, LONGLONG key, LONG kind) {
    // Choices in order: the stale picture of this very key, a new frame while below capacity,
    // another stale frame, the farthest unwanted frame for a kind 0 read, any free unwanted frame,
    // and last a new frame beyond capacity.
    Locked hold(&c->frameLock);
    VideoCacheFrame* chosen = nullptr;
    for (VideoCacheFrame* f : c->frames) {
        if (f->stale && f->key == key && f->refCount == 0 && f->busy == 0) {
            chosen = f;
            break;
        }
    }
    auto makeNew = [&]() -> VideoCacheFrame* {
        auto* f = new (std::nothrow) VideoCacheFrame{};
        if (!f) return nullptr;
        if (FAILED(NewDib(c->width, c->height, &f->dib, &f->bits))) {
            delete f;
            return nullptr;
        }
        f->key = -1;
        f->kind = 1;
        // Busy before it enters the list, so that no other choice can take it before its read is
        // done.
        f->busy = 1;
        c->frames.push_back(f);
        return f;
    };
    if (chosen) {
        chosen->busy = 1;
        chosen->useCount = 0;
        // The old key goes while the picture is being overwritten; ServeOne puts it back once the
        // read has succeeded.
        chosen->key = -1;
        chosen->kind = kind;
        return chosen;
    }
    if (LONG(c->frames.size()) < c->capacity.load()) return makeNew();
    // A frame held by a caller or being read into must not be overwritten.
    auto free = [](const VideoCacheFrame* f) { return f->refCount == 0 && f->busy == 0; };
    for (auto it = c->frames.rbegin(); it != c->frames.rend() && !chosen; ++it)
        if ((*it)->stale && free(*it)) chosen = *it;
    if (!chosen && kind == 0) {
        const LONGLONG at = c->position.load();
        ULONGLONG farthest = 0;
        for (VideoCacheFrame* f : c->frames) {
            if (!free(f) || f->kind != 0 || f->wanted) continue;
            // With the position at 100, frames at 40 and 130 are 60 and 30 away, so the one at 40
            // is replaced. Only frames of kind 0 take part, as the others do not follow the
            // position.
            const ULONGLONG d = f->key >= at ? ULONGLONG(f->key - at) : ULONGLONG(at - f->key);
            if (!chosen || d > farthest) {
                chosen = f;
                farthest = d;
            }
        }
    }
    if (!chosen)
        for (VideoCacheFrame* f : c->frames)
            if (free(f) && !f->wanted) {
                chosen = f;
                break;
            }
    if (!chosen) {
        // All frames are held, busy or wanted: the cache grows instead of refusing the read.
        c->capacity.fetch_add(1);
        return makeNew();
    }
    // The picture is about to be overwritten: nothing finds it under its old key meanwhile.
    chosen->busy = 1;
    chosen->key = -1;
    chosen->stale = 0;
    // A frame can be without a bitmap after a size change whose allocation failed; it gets a new
    // one here.
    if (!chosen->dib && FAILED(NewDib(c->width, c->height, &chosen->dib, &chosen->bits))) {
        chosen->busy = 0;
        return nullptr;
    }
    return chosen;
}

// Serves the client's first request; false when it had none.
bool ServeOne(VideoCacheClient* c, DWORD elapsed, bool* notified) {
    VideoCacheRequest r{};
    {
        // The request is copied and removed under the lock, which is then let go, so callers can
        // queue more during a slow read.
        Locked hold(&c->requestLock);
        if (c->requests.empty()) return false;
        r = c->requests.front();
        c->requests.pop_front();
    }
    VideoCacheFrame* f = FrameForRead(c, r.key, r.keepPosition);
    // Without a frame the request is used up, and true tells the round that there was work.
    if (!f) return true;
    c->reading.store(r.key);
    {
        // The lane's commit recomputes the mark under the same lock.
        Locked hold(&c->frameLock);
        f->wanted = 1;
    }
    // The key travels as two 32-bit halves: 0x100000005 becomes low 5 and high 1.
    // VideoRender_ReadThumbnail joins them again. Only the busy mark protects the frame during the
    // call, not a lock.
    const LONG ok = c->read ? c->read(c->readContext, DWORD(ULONGLONG(r.key) & 0xFFFFFFFFu),
                                      LONG(ULONGLONG(r.key) >> 32), f->dib, f->bits, r.extra)
                            : 0;
    if (ok) {
        {
            Locked hold(&c->frameLock);
            // From here on exact finds return the picture, so the key may be set only after the
            // read is complete.
            f->key = r.key;
            f->kind = r.keepPosition;
            f->stale = 0;
            InterlockedDecrement(&f->busy);
        }
        bool last = false;
        {
            Locked hold(&c->requestLock);
            last = c->requests.empty();
        }
        // Notifications are thinned out: one is sent when more than the threshold has passed since
        // the client's timer started, or when its queue has run empty, so the last picture is
        // always announced unless a caller waits.
        if (c->notify && !c->waiting.load() && (LONG(elapsed) > c->threshold || last)) {
            c->notify(c->notifyContext, c->extra);
            *notified = true;
        }
    } else {
        // Covers whatever the failed read left behind with a solid colour. The key stays -1, so a
        // later request for it reads again.
        KwDibSet(f->dib, f->bits, nullptr, 0, 0.0f, 1.0f, 0.0f, 0.0f, 0);
        {
            Locked hold(&c->frameLock);
            f->key = -1;
            InterlockedDecrement(&f->busy);
        }
        // A caller waiting for this key is told now rather than polling forever.
        if (c->waitKey.load() == r.key) c->waitFailures.fetch_add(1);
    }
    c->reading.store(-1);
    return true;
}

void ServeRequests() {
    for (;;) {
        // The cache's own copy, its room made at start: a fault that leaves this frame leaves
        // no memory of its own behind.
        std::vector<VideoCacheClient*>& clients = g_cache->round;
        {
            Locked hold(&g_cache->clientLock);
            // Copied so that clientLock is not held during reads. The pointers stay good for the
            // round because VideoCache_DestroyClient pauses the thread before it deletes a client.
            clients.assign(g_cache->clients.begin(), g_cache->clients.end());
        }
        bool any = false;
        for (VideoCacheClient* c : clients) {
            const DWORD now = Now();
            // Zero means not started, so a clock reading of 0 is stored as 1. The elapsed time is
            // then -1 as a LONG, still not above a threshold of zero or more.
            if (c->timerStart == 0) c->timerStart = now ? now : 1;
            bool notified = false;
            if (ServeOne(c, now - c->timerStart, &notified)) any = true;
            if (notified) c->timerStart = 0;
        }
        // Leaves when a whole round found no request, or early when a control code waits, so a
        // pause is delayed by one round at most.
        if (!any || ControlWaiting()) return;
    }
}

// A fault while serving: the thread came back out of the guard with whatever it was doing left
// half-done, so it reads nothing more; the program's handler decides what follows.
void OnServeFault(const PlatformFaultInfo& info) {
    // Set before the handler runs, so callers polling in VideoCache_GetFrame give up instead of
    // waiting out their time.
    g_cache->faulted.store(1);
    siginfo_t si{};
    si.si_signo = info.signal;
    si.si_code = info.code;
    si.si_addr = info.address;
    const KWFAULTRECORD record = KwCrashReport_RecordFromSignal(info.signal, &si, nullptr);
    if (const VideoCacheFaultProc handler = g_faultHandler.load()) handler(&record, "VideoCache");
}

// Also used on a half-built cache, hence the null tests. The thread must have ended or never
// started.
void FreeCache(Cache* c) {
    if (!c) return;
    if (c->wake) CloseHandle(c->wake);
    if (c->pauseAck) CloseHandle(c->pauseAck);
    if (c->thread) CloseHandle(c->thread);
    DeleteCriticalSection(&c->clientLock);
    DeleteCriticalSection(&c->controlLock);
    delete c;
}

void DropRequests(VideoCacheClient* c) {
    Locked hold(&c->requestLock);
    c->requests.clear();
}

}  // namespace

// --- the cache ---

DWORD WINAPI VideoCache_ThreadProc(LPVOID) {
    // A fault outside the guarded serving (there is little) takes the process-wide crash path.
    KwCrashReport_Install("VideoCache");
    const HRESULT com = CoInitialize(nullptr);
    for (;;) {
        WaitForSingleObject(g_cache->wake, INFINITE);
        const LONG code = TakeControl();
        if (code == kControlQuit) break;
        if (code == kControlPause) {
            // Drops a wake-up left over from before the pause, which would set the thread serving
            // again while the caller makes its change.
            ResetEvent(g_cache->wake);
            SetEvent(g_cache->pauseAck);
            // The reset may also have swallowed the signal for another control code, so the event
            // is set again if one is queued.
            if (ControlWaiting()) SetEvent(g_cache->wake);
            continue;
        }
        // Stands after the control codes, so pausing and stopping still work once a fault has
        // ended the serving.
        if (g_cache->faulted.load()) continue;
        // The read routines decode media: a fault in one comes back here instead of ending the
        // process, so the program can keep the user's work before it closes.
        PlatformFaultInfo info{};
        if (!PlatformGuardedCall([](void*) { ServeRequests(); }, nullptr, &info)) OnServeFault(info);
    }
    // Only a successful CoInitialize, S_FALSE included, must be balanced.
    if (SUCCEEDED(com)) CoUninitialize();
    return 0;
}


HRESULT VideoCache_Start() {
    if (g_cache) return S_OK;
    auto* c = new (std::nothrow) Cache;
    if (!c) return E_OUTOFMEMORY;
    InitializeCriticalSection(&c->clientLock);
    InitializeCriticalSection(&c->controlLock);
    c->starterId = GetCurrentThreadId();
    try {
        c->round.reserve(64);
    } catch (const std::bad_alloc&) {
        FreeCache(c);
        return E_OUTOFMEMORY;
    }
    // Auto-reset and already signalled, so the thread runs one round as soon as it starts.
    c->wake = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    c->pauseAck = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Set before the thread is created, because the thread uses g_cache from its first wait.
    g_cache = c;
    if (c->wake && c->pauseAck) c->thread = CreateThread(nullptr, 0, VideoCache_ThreadProc, nullptr, 0, &c->threadId);
    // Also reached when one of the events could not be made, as no thread is started then.
    if (!c->thread) {
        g_cache = nullptr;
        FreeCache(c);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT VideoCache_Stop() {
    Cache* c = g_cache;
    if (!c) return S_OK;
    {
        Locked hold(&c->controlLock);
        c->controls.push_front(kControlQuit);
    }
    SetEvent(c->wake);
    // On a timeout the cache stays in place with the quit code queued: the thread may still be
    // using it, so nothing can be freed.
    if (WaitForSingleObject(c->thread, g_controlBound.load()) != WAIT_OBJECT_0) return VIDEOCACHE_E_TIMEOUT;
    // A pause waiting beside us returns once it sees the thread gone; its handles stay until then.
    const DWORD deadline = KwGetMillisec() + g_controlBound.load();
    while (c->pausers.load() > 0 && LONG(deadline - KwGetMillisec()) > 0) Sleep(1);
    if (c->pausers.load() > 0) return VIDEOCACHE_E_TIMEOUT;
    g_cache = nullptr;
    FreeCache(c);
    return S_OK;
}

HRESULT VideoCache_Pause() {
    Cache* c = g_cache;
    // With no thread, or on the cache thread itself, there is nobody to wait for and the caller
    // may go ahead.
    if (!c || OnCacheThread()) return S_OK;
    c->pausers.fetch_add(1);
    // Clears an acknowledgement left by an earlier pause that gave up waiting, which would
    // otherwise end this wait too soon.
    ResetEvent(c->pauseAck);
    {
        Locked hold(&c->controlLock);
        c->controls.push_back(kControlPause);
    }
    SetEvent(c->wake);
    // The thread's handle is waited on too, so a thread that has quit ends the wait with S_FALSE.
    // Callers go on after S_OK and S_FALSE and give up only on a timeout. There is no call to
    // resume: they end their change with Wake.
    const HANDLE both[2] = {c->pauseAck, c->thread};
    const DWORD r = WaitForMultipleObjects(2, both, FALSE, g_controlBound.load());
    c->pausers.fetch_sub(1);
    if (r == WAIT_OBJECT_0) return S_OK;
    if (r == WAIT_OBJECT_0 + 1) return S_FALSE;
    return VIDEOCACHE_E_TIMEOUT;
}

BOOL VideoCache_IsRunning() {
    return g_cache ? TRUE : FALSE;
}

LONG VideoCache_PendingControls() {
    if (!g_cache) return 0;
    Locked hold(&g_cache->controlLock);
    return LONG(g_cache->controls.size());
}

void VideoCache_SetClock(DWORD (*clock)()) {
    g_clock.store(clock);
}

void VideoCache_SetFaultHandler(VideoCacheFaultProc handler) {
    g_faultHandler.store(handler);
}
KW_INSTALL_SLOTS("video frame cache's fault handler", g_faultHandler.load());

BOOL VideoCache_HasFaulted() {
    return g_cache && g_cache->faulted.load() ? TRUE : FALSE;
}

LONG VideoCache_ClientCount() {
    if (!g_cache) return 0;
    Locked hold(&g_cache->clientLock);
    return LONG(g_cache->clients.size());
}

void VideoCache_SetWaitBounds(DWORD getFrameMs, DWORD controlMs) {
    g_getFrameBound.store(getFrameMs);
    g_controlBound.store(controlMs);
}

// --- clients ---

HRESULT VideoCache_CreateClient(VideoCacheClient** out, LONG capacity) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* c = new (std::nothrow) VideoCacheClient;
    if (!c) return E_OUTOFMEMORY;
    InitializeCriticalSection(&c->requestLock);
    InitializeCriticalSection(&c->frameLock);
    c->owner.store(GetCurrentThreadId());
    c->capacity.store(capacity);
    // A client joins the thread's list only here, so the cache must be running before a client is
    // created if it is to be served.
    if (g_cache) {
        Locked hold(&g_cache->clientLock);
        g_cache->clients.push_back(c);
    }
    *out = c;
    return S_OK;
}

HRESULT VideoCache_DestroyClient(VideoCacheClient* client, volatile LONG* lockWord) {
    if (!client) return S_FALSE;
    if (lockWord) {
        const DWORD deadline = KwGetMillisec() + g_controlBound.load();
        // Takes the caller's lock word by swapping in 1. It is put back to 0 if the pause times
        // out, and stays 1 after a successful destroy.
        while (InterlockedExchange(lockWord, 1) != 0) {
            // The signed difference survives the wrap of the millisecond counter: a deadline of
            // 0x10 seen at 0xFFFFFFF0 still gives 32 ms left.
            if (LONG(deadline - KwGetMillisec()) <= 0) return VIDEOCACHE_E_TIMEOUT;
            Sleep(10);
        }
    }
    const HRESULT paused = VideoCache_Pause();
    if (paused == VIDEOCACHE_E_TIMEOUT) {
        if (lockWord) InterlockedExchange(lockWord, 0);
        return paused;
    }
    // The client leaves the list before its memory goes, since the next round copies that list.
    if (g_cache) {
        Locked hold(&g_cache->clientLock);
        auto& list = g_cache->clients;
        list.erase(std::remove(list.begin(), list.end(), client), list.end());
    }
    client->owner.store(GetCurrentThreadId());
    for (VideoCacheFrame* f : client->frames) FreeFrame(f);
    DeleteCriticalSection(&client->requestLock);
    DeleteCriticalSection(&client->frameLock);
    delete client;
    // Ends the pause, so the remaining clients are served again.
    Wake();
    return S_OK;
}

void VideoCache_SetCallbacks(VideoCacheClient* c, VideoCacheReadProc read, void* readContext,
                             VideoCacheNotifyProc notify, void* notifyContext, LONG extra, LONG thresholdMs) {
    if (!c) return;
    c->read = read;
    c->readContext = readContext;
    c->notify = notify;
    c->notifyContext = notifyContext;
    c->extra = extra;
    c->threshold = thresholdMs;
}

HRESULT VideoCache_SetThumbnailSize(VideoCacheClient* c, const SIZE* size) {
    if (!c || !size) return E_POINTER;
    const LONG w = std::max<LONG>(1, size->cx), h = std::max<LONG>(1, size->cy);
    if (w == c->width && h == c->height) return S_OK;
    const HRESULT paused = VideoCache_Pause();
    if (paused == VIDEOCACHE_E_TIMEOUT) return paused;
    // Queued keys are forgotten, not carried over; the owner has to commit them again for the new
    // size.
    DropRequests(c);
    const LONG oldW = c->width, oldH = c->height;
    c->width = w;
    c->height = h;
    {
        Locked hold(&c->frameLock);
        // With 10 frames and a capacity of 6, the loop stops once 6 pictures have been carried
        // over and the rest are freed.
        const LONG limit = std::min<LONG>(LONG(c->frames.size()), c->capacity.load());
        LONG kept = 0;
        size_t i = 0;
        for (; i < c->frames.size(); ++i) {
            VideoCacheFrame* f = c->frames[i];
            BITMAPINFOHEADER* dib = nullptr;
            BYTE* bits = nullptr;
            const bool made = SUCCEEDED(NewDib(w, h, &dib, &bits));
            if (made && f->key != -1 && !f->stale && f->dib) {
                KwDibCopy(dib, bits, nullptr, 0, f->dib, f->bits, nullptr, 0, 2);
                // Stale lets nearest searches go on showing the rescaled picture, while exact ones
                // miss it and so bring about a fresh read into this same frame.
                f->stale = 1;
                ++kept;
            } else {
                // Nothing to carry over, or no memory for it: the frame stays in the list as an
                // empty one.
                f->key = -1;
            }
            if (f->dib) KwDibFree(f->dib, 0);
            f->dib = dib;
            f->bits = bits;
            if (kept >= limit) {
                ++i;
                break;
            }
        }
        for (size_t j = i; j < c->frames.size(); ++j) FreeFrame(c->frames[j]);
        c->frames.resize(i);
        (void)oldW;
        (void)oldH;
    }
    c->position.store(-1);
    c->reading.store(-1);
    Wake();
    return S_OK;
}

void VideoCache_GetThumbnailSize(VideoCacheClient* c, SIZE* size) {
    if (!c || !size) return;
    size->cx = c->width;
    size->cy = c->height;
}

void VideoCache_SetCapacity(VideoCacheClient* c, LONG capacity) {
    if (c) c->capacity.store(capacity);
}

LONG VideoCache_GetCapacity(VideoCacheClient* c) {
    return c ? c->capacity.load() : 0;
}

HRESULT VideoCache_AddWanted(VideoCacheClient* c, LONGLONG key, LONG front, LONG keepPosition, LONG extra) {
    if (!c) return E_POINTER;
    const VideoCacheRequest r{key, VCSEARCH_EXACT, front, keepPosition, extra};
    try {
        // Front requests are reversed here and again by Queue, which restores their order. Adding
        // A and B at the front and then C gives B, A, C here, and A, B, C in an empty queue.
        if (front == 1)
            c->pending.insert(c->pending.begin(), r);
        else
            c->pending.push_back(r);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (!keepPosition) c->position.store(key);
    return S_OK;
}

HRESULT VideoCache_CommitWanted(VideoCacheClient* c) {
    if (!c) return E_POINTER;
    // Room for everything wanted plus eight spare frames. The capacity is only raised here, never
    // lowered.
    const LONG wantedCapacity = LONG(c->pending.size()) + 8;
    if (wantedCapacity > c->capacity.load()) c->capacity.store(wantedCapacity);
    // A commit replaces the earlier wishes: keys not yet read and not asked for again are dropped.
    DropRequests(c);
    {
        Locked hold(&c->frameLock);
        for (VideoCacheFrame* f : c->frames) {
            bool in = false;
            for (const VideoCacheRequest& r : c->pending)
                if (r.key == f->key) in = true;
            // A busy frame has key -1 during its read and cannot match a request, so it is kept as
            // wanted whatever its key will be.
            f->wanted = in || f->busy ? 1 : 0;
        }
    }
    LONG queued = 0;
    const LONGLONG reading = c->reading.load();
    for (const VideoCacheRequest& r : c->pending) {
        bool present = false;
        {
            Locked hold(&c->frameLock);
            present = ExactFindLocked(c, r.key, false) != nullptr;
        }
        // Skips keys already in the cache and the one being read, so neither is decoded twice.
        if (!present && r.key != reading && Queue(c, r)) ++queued;
    }
    c->pending.clear();
    if (queued) Wake();
    return S_OK;
}

LONG VideoCache_GetFrame(VideoCacheClient* c, const VideoCacheRequest* r, VideoCacheFrame** out, BOOL wait) {
    if (!out) return 1;
    *out = nullptr;
    if (!c || !r) return 1;
    VideoCacheFrame* f = nullptr;
    {
        Locked hold(&c->frameLock);
        // Any search but the exact one answers at once with the best picture there is and never
        // waits. A frame found here carries a reference for the caller.
        f = r->search != VCSEARCH_EXACT ? NearestFindLocked(c, r->key, r->search) : ExactFindLocked(c, r->key, true);
        if (f) ++f->useCount;
    }
    // After a fault the thread reads nothing more: nobody waits for it.
    if (f || r->search != VCSEARCH_EXACT || !wait || !g_cache || g_cache->faulted.load() || OnCacheThread()) {
        *out = f;
        // Zero means a frame was handed out, 1 that there is none.
        return f ? 0 : 1;
    }
    if (!r->keepPosition) c->position.store(r->key);
    c->waitKey.store(r->key);
    // The key is announced and the count taken before the request is queued, so even a read that
    // fails at once shows as a change.
    const LONG failuresBefore = c->waitFailures.load();
    Queue(c, *r);
    c->waiting.store(1);
    Wake();
    const DWORD deadline = KwGetMillisec() + g_getFrameBound.load();
    for (;;) {
        {
            Locked hold(&c->frameLock);
            f = ExactFindLocked(c, r->key, true);
            if (f) ++f->useCount;
        }
        // Ends on the picture, a failed read of this key, a fault or the time limit, whichever is
        // seen first.
        if (f || c->waitFailures.load() != failuresBefore || g_cache->faulted.load() ||
            LONG(deadline - KwGetMillisec()) <= 0)
            break;
        Sleep(10);
    }
    c->waitKey.store(-1);
    // Stands in for the notification the thread held back, and runs on the caller's thread while
    // waiting is still set.
    if (f && c->notify) c->notify(c->notifyContext, c->extra);
    c->waiting.store(0);
    *out = f;
    return f ? 0 : 1;
}

HRESULT VideoCache_ReleaseFrame(VideoCacheClient* c, VideoCacheFrame* f) {
    if (!c || !f) return E_POINTER;
    Locked hold(&c->frameLock);
    // A release without a matching find is undone and reported, so the count never stays below
    // zero, where the frame would no longer pass as free.
    if (InterlockedDecrement(&f->refCount) < 0) {
        InterlockedIncrement(&f->refCount);
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT VideoCache_Reset(VideoCacheClient* c) {
    if (!c) return E_POINTER;
    const HRESULT paused = VideoCache_Pause();
    if (paused == VIDEOCACHE_E_TIMEOUT) return paused;
    DropRequests(c);
    {
        Locked hold(&c->frameLock);
        // The bitmaps are kept and only the keys go, so the next reads can reuse the memory.
        for (VideoCacheFrame* f : c->frames) f->key = -1;
    }
    c->position.store(-1);
    c->reading.store(-1);
    Wake();
    return S_OK;
}

LONG VideoCache_QueuedCount(VideoCacheClient* c) {
    if (!c) return 0;
    Locked hold(&c->requestLock);
    return LONG(c->requests.size());
}

LONG VideoCache_FrameCount(VideoCacheClient* c) {
    if (!c) return 0;
    Locked hold(&c->frameLock);
    return LONG(c->frames.size());
}

// --- the thumbnail reader ---

HRESULT VideoRender_ReadThumbnailFrom(IKwReadVideoStream* vs, const VideoFormatInfo* format, LONGLONG key,
                                      BITMAPINFOHEADER* dib, BYTE* bits, const RECT* rect, DWORD copyFlags) {
    if (!dib) return E_POINTER;
    const KWDIBPIXEL fill{0, 0, 0, 0};
    // A negative key names no frame: the picture is cleared and the read reported as failed. A
    // missing stream clears it too but returns 1, which is a success code to FAILED.
    if (key < 0) {
        KwDibFillRect(dib, bits, rect, 0, &fill, 0);
        return E_FAIL;
    }
    if (!vs) {
        KwDibFillRect(dib, bits, rect, 0, &fill, 0);
        return 1;
    }
    // One field of an interlaced picture: decode twice the rows and take every second one.
    const LONG w = std::max<LONG>(1, dib->biWidth);
    const LONG h = std::max<LONG>(1, dib->biHeight < 0 ? -dib->biHeight : dib->biHeight);
    // For h = 90, 180 rows are decoded. The copied header below then claims 90 rows with twice the
    // stride, so the copy takes rows 0, 2, 4 and so on in memory order.
    const bool oneField = format && format->fieldOrder > 0 && format->fieldOrder < 3 && h > 1;
    BITMAPINFOHEADER* frame = nullptr;
    HRESULT hr = KwDibAlloc(&frame, KWPT_RGBA32, w, oneField ? 2 * h : h, nullptr, 0, 0);
    if (SUCCEEDED(hr) && frame) {
        BYTE* frameBits = KwDibGetBits(frame);
        hr = vs->ReadFrameBits(ULONGLONG(key), frame, frameBits, 0);
        if (hr == S_OK) {
            const LONG stride = KwDibGetStride(frame, 0);
            BITMAPINFOHEADER half = *frame;
            LONG step = stride;
            if (oneField) {
                half.biHeight = frame->biHeight / 2;
                half.biSizeImage = 0;
                step = stride * 2;
            }
            hr = KwDibCopy(dib, bits, rect, 0, &half, frameBits, nullptr, step, copyFlags);
            if (SUCCEEDED(hr)) hr = 0;
        } else if (hr == S_FALSE) {
            hr = 1;
        }
        KwDibFree(frame, 0);
    } else if (SUCCEEDED(hr)) {
        hr = E_OUTOFMEMORY;
    }
    // Any result but 0 leaves a cleared rectangle, so the caller never sees a half-copied picture.
    if (hr != 0) KwDibFillRect(dib, bits, rect, 0, &fill, 0);
    return hr;
}

HRESULT VideoRender_ReadThumbnail(tKWPROJECT*, const tKWPROJECTVIDEO* video, DWORD keyLow, LONG keyHigh,
                                  BITMAPINFOHEADER* dib, BYTE* bits, const RECT* rect, LONG, LONG mode,
                                  DWORD copyFlags, LONG reserved) {
    // Only mode -1 with reserved 0 is handled; anything else is refused before the picture is
    // touched.
    if (mode != -1 || reserved != 0) return E_NOTIMPL;
    tKWMEDIASTREAM* s = video ? video->stream : nullptr;
    IKwReadVideoStream* vs = nullptr;
    VideoFormatInfo format{};
    // Offline media and unusable streams leave the reader null, which gives the cleared picture
    // and a result of 1.
    if (s && video->media && !(video->media->flags & KWMEDIA_OFFLINE) && !(s->flags & KWSTREAM_UNUSABLE)) {
        Media_GetVideoStreamInterface(s, &vs);
        std::memcpy(&format, s->videoFormat, sizeof(format));
    }
    // The high half goes through DWORD first, so its sign is not spread before the shift; high -1
    // and low 0xFFFFFFFF give -1 again.
    const LONGLONG key = LONGLONG((ULONGLONG(DWORD(keyHigh)) << 32) | keyLow);
    const HRESULT hr = VideoRender_ReadThumbnailFrom(vs, &format, key, dib, bits, rect, copyFlags);
    if (vs) vs->Release();
    return hr;
}

// The project model's table: its video's client goes when the video changes.
void VideoCache_DestroyModelClient(void* client, volatile LONG* lockWord) {
    // The result is dropped, so after a timeout the client still exists and its caller is not
    // told.
    VideoCache_DestroyClient(static_cast<VideoCacheClient*>(client), lockWord);
}
