// Per-thread message queues: posting, sending within and across threads (a waiting sender
// serves the sends that reach it, so two threads sending to each other never deadlock),
// retrieval in the system's order (sent, posted, input, quit, paint, timer) with filters and
// remove flags, waits on the queue together with kernel objects, and dispatching.
// Load: thousands of messages per second on the UI thread; workers post and send to it.
#include <algorithm>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/src/sync_internal.h"
#include "platform/sync.h"

#include "platform/src/win_internal.h"

namespace kwplat::win {

// Gives each thread that needs one a message queue and moves messages through it. Posts are
// appended to the target's queue, while sends to another thread go into its inbound list and block
// the sender until Reply answers. Retrieve picks the next message for PeekMessageA and
// GetMessageA, and DispatchMessageA hands it to the window procedure. WinLock guards windows and
// the queue table, WaitLock guards queue contents and wake state; where both are held, WinLock is
// taken first. Window procedures are called with neither lock held here.
void DestroyThreadWindows(DWORD threadId);
void InputDropped(int count);

namespace {

constexpr size_t kMaxPosted = 10000;  // a runaway poster fails instead of exhausting memory
constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
constexpr DWORD ERROR_MESSAGE_SYNC_ONLY = 1159;

// Maps thread ids to queues and is guarded by WinLock. It is never freed, so thread-exit code can
// still use it while the process shuts down.
std::unordered_map<DWORD, Queue*>& QueueTable() {
    static auto* table = new std::unordered_map<DWORD, Queue*>();
    return *table;
}

// With WaitLock held: the sender gets its answer (unless it gave up waiting).
void Reply(SentMessage* sm, LRESULT result) {
    // The first answer stands. After ReplyMessage has released the sender, the procedure's own
    // return value arrives here and is ignored.
    if (sm->done) return;
    sm->result = result;
    sm->done = true;
    // Signal(0) sets no change bits but wakes the sender, whose IsSignalledFor then sees `done`. A
    // sender that gave up is not touched, because its queue may already be gone.
    if (!sm->abandoned && !sm->notify && sm->sender) sm->sender->Signal(0);
}

// Tears a queue down at thread exit. The windows and the table entry go first, so that no new
// message can find the queue, then blocked senders are answered, and only then is it deleted.
void ThreadEnding(Queue* q) {
    {
        Lock lock(WinLock());
        DestroyThreadWindows(q->threadId);
        QueueTable().erase(q->threadId);
    }
    {
        std::lock_guard<std::mutex> wl(WaitLock());
        // Sends that reached a thread which is ending answer 0 instead of hanging their senders.
        for (auto& sm : q->inbound) Reply(sm.get(), 0);
        q->inbound.clear();
        for (auto& sm : q->serving) Reply(sm.get(), 0);
        q->serving.clear();
    }
    // Input that was never retrieved is reported as dropped before more raw input is routed.
    InputDropped(static_cast<int>(q->input.size()));
    RouteRawInput();
    delete q;
}

// Ties the queue's life to its thread: the thread_local destructor runs ThreadEnding on exit. A
// thread that never needed a queue has a null q and skips it.
struct QueueHolder {
    Queue* q = nullptr;
    ~QueueHolder() {
        if (q) ThreadEnding(q);
    }
};
thread_local QueueHolder t_queue;

bool MatchRange(UINT m, UINT lo, UINT hi) {
    // Two zeros mean no filter; otherwise both ends are inclusive, so WM_KEYFIRST to WM_KEYLAST
    // passes every keyboard message.
    if (lo == 0 && hi == 0) return true;
    return m >= lo && m <= hi;
}

bool MatchWindow(HWND msgHwnd, HWND filter) {
    if (!filter) return true;
    // The filter value -1 selects only thread messages, the ones posted without a window.
    if (filter == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) return msgHwnd == nullptr;
    return msgHwnd == filter;
}

UINT InputBit(UINT m) {
    if (m >= WM_KEYFIRST && m <= WM_KEYLAST) return QS_KEY;
    if (m == WM_MOUSEMOVE || m == WM_NCMOUSEMOVE) return QS_MOUSEMOVE;
    // Anything that is neither a key nor a move counts as a button, which includes the wheel.
    return QS_MOUSEBUTTON;
}

// Waits until something new arrives for `mask`, a timer falls due or the timeout passes.
// Returns false on timeout.
bool WaitForQueue(Queue* q, UINT mask, DWORD milliseconds) {
    ULONGLONG start = GetTickCount64();
    for (;;) {
        // PumpBackend returns how long we may sleep before it has to run again. A long wait is
        // therefore cut into slices, with the backend and raw input served between them.
        DWORD slice = PumpBackend();
        RouteRawInput();
        DWORD wait = milliseconds;
        if (milliseconds != INFINITE) {
            ULONGLONG spent = GetTickCount64() - start;
            // What is left of the timeout is worked out anew each round, so the slices don't add
            // up to more than the caller asked for.
            if (spent >= milliseconds) return false;
            wait = static_cast<DWORD>(milliseconds - spent);
        }
        bool timerDue = false;
        {
            std::lock_guard<std::mutex> wl(WaitLock());
            // The sleep is cut short at the next timer, where ~0 means there is none. With 70 ms
            // left, a timer due in 20 and a slice of 10, the wait is 10 ms.
            if (mask & QS_TIMER) {
                ULONGLONG next = NextTimerDue(q);
                ULONGLONG now = GetTickCount64();
                if (next <= now) timerDue = true;
                else if (next != ~0ull && next - now < wait) wait = static_cast<DWORD>(next - now);
            }
            q->waitMask = mask;
            // Only new arrivals may end this wait. Otherwise a message that the caller's filter
            // rejects would wake it over and over.
            q->waitAvailable = false;
        }
        if (timerDue) return true;
        if (slice < wait) wait = slice;
        Waitable* obj = q;
        DWORD r = WaitForObjects(&obj, 1, false, wait);
        // A timeout here may only be the end of a slice, so the loop goes round and checks the
        // real deadline at the top.
        if (r == WAIT_OBJECT_0) return true;
    }
}

LRESULT SendInternal(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, DWORD timeout, bool notify, bool* ok) {
    *ok = false;
    std::shared_ptr<SentMessage> sm;
    Queue* self = nullptr;
    {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (w->threadId != GetCurrentThreadId()) {
            // A notification has no one waiting for it, so it records no sender.
            self = notify ? nullptr : CurrentQueue();
            sm = std::make_shared<SentMessage>();
            sm->hwnd = hwnd;
            sm->msg = msg;
            sm->wParam = wParam;
            sm->lParam = lParam;
            sm->notify = notify;
            sm->sender = self;
            // Taken while WinLock is still held, so the window and its queue can't disappear
            // between the lookup and the push.
            std::lock_guard<std::mutex> wl(WaitLock());
            w->queue->inbound.push_back(sm);
            w->queue->Signal(QS_SENDMESSAGE);
        }
    }
    // No SentMessage was made, so the window belongs to this thread and its procedure is called
    // directly, like a function.
    if (!sm) {
        *ok = true;
        return CallProc(hwnd, msg, wParam, lParam);
    }
    if (notify) {
        *ok = true;
        return 0;
    }
    ULONGLONG start = GetTickCount64();
    for (;;) {
        // Incoming sends are handled before each wait, because the thread we are waiting for may
        // itself be blocked on a send to us.
        ServeInbound(self);
        DWORD wait = INFINITE;
        {
            std::lock_guard<std::mutex> wl(WaitLock());
            if (sm->done) {
                *ok = true;
                return sm->result;
            }
            if (timeout != INFINITE) {
                ULONGLONG spent = GetTickCount64() - start;
                if (spent >= timeout) {
                    // If the receiver hasn't started on the message, ServeInbound skips it; if it
                    // has, the answer is discarded. The shared pointer keeps the record alive for
                    // the receiver after we return.
                    sm->abandoned = true;
                    SetLastError(ERROR_TIMEOUT);
                    return 0;
                }
                wait = static_cast<DWORD>(timeout - spent);
            }
            // While this is set, IsSignalledFor looks only at the reply and at inbound sends, so
            // posts and input don't wake us. It is set again each round because a send served
            // above may itself send and clear it.
            self->awaited = sm.get();
            self->waitMask = QS_SENDMESSAGE;
            self->waitAvailable = true;
        }
        Waitable* obj = self;
        WaitForObjects(&obj, 1, false, wait);
        std::lock_guard<std::mutex> wl(WaitLock());
        self->awaited = nullptr;
        self->waitAvailable = false;
    }
}

// Looks for a message; with remove, takes it from the queue. False when none matches.
bool Retrieve(Queue* q, MSG* out, HWND filter, UINT lo, UINT hi, UINT flags) {
    // Sent messages run before anything is looked for, so even a peek that finds nothing may have
    // called window procedures.
    ServeInbound(q);
    PumpBackend();
    RouteRawInput();
    bool remove = (flags & PM_REMOVE) != 0;
    // The high word of the flags selects kinds of messages; zero there means all of them.
    UINT kinds = flags >> 16 ? flags >> 16 : QS_ALLINPUT;
    {
        std::lock_guard<std::mutex> wl(WaitLock());
        // Cleared before the search, not after. A message that arrives while we look sets its bit
        // again, so the next wait still wakes for it.
        q->changeBits = 0;
    }
    if (kinds & QS_POSTMESSAGE) {
        Lock lock(WinLock());
        std::lock_guard<std::mutex> wl(WaitLock());
        for (auto it = q->posted.begin(); it != q->posted.end();) {
            if (it->hwnd && !FromHandle(it->hwnd)) {  // the window died after the post
                it = q->posted.erase(it);
                continue;
            }
            if (MatchWindow(it->hwnd, filter) && MatchRange(it->message, lo, hi)) {
                *out = *it;
                if (remove) q->posted.erase(it);
                return true;
            }
            ++it;
        }
        // Quit is a flag rather than a queued entry and is looked at only after the posted
        // messages, so those matching the filter come out first. The window filter doesn't apply
        // to it.
        if (q->quit && MatchRange(WM_QUIT, lo, hi)) {
            *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, GetTickCount(), CursorPos()};
            if (remove) q->quit = false;
            return true;
        }
    }
    if (kinds & QS_INPUT) {
        // Repeats because an event may be dropped or swallowed, in which case the next one gets
        // its turn.
        for (;;) {
            MSG m{};
            bool found = false;
            bool dropped = false;
            {
                Lock lock(WinLock());
                std::lock_guard<std::mutex> wl(WaitLock());
                for (auto it = q->input.begin(); it != q->input.end(); ++it) {
                    if (!FromHandle(it->hwnd)) {  // its window died: the next event may be routed
                        q->input.erase(it);
                        dropped = true;
                        break;
                    }
                    if (MatchWindow(it->hwnd, filter) && MatchRange(it->message, lo, hi)) {
                        m = *it;
                        found = true;
                        if (remove) q->input.erase(it);
                        break;
                    }
                }
            }
            // Done after both locks are released, and the search then starts over, since routing
            // may have added events.
            if (dropped) {
                InputDropped(1);
                RouteRawInput();
                continue;
            }
            if (!found) break;
            // A plain peek returns the event as stored. The steps below have effects that belong
            // to its removal.
            if (!remove) {
                *out = m;
                return true;
            }
            HardwareMessageTaken(q, m, true);
            // A false result means the event was consumed and must not reach the caller, so the
            // loop moves on to the next one.
            if (PrepareInputMessage(q, m)) {
                *out = m;
                return true;
            }
        }
    }
    // WM_PAINT is made up on demand from the window's state and never stored. Removing it changes
    // nothing here, so it keeps coming back until the window no longer needs painting.
    if ((kinds & QS_PAINT) && MatchRange(WM_PAINT, lo, hi)) {
        Lock lock(WinLock());
        if (HWND h = FindPaintWindow(q, filter)) {
            *out = MSG{h, WM_PAINT, 0, 0, GetTickCount(), CursorPos()};
            return true;
        }
    }
    // Timers come last, so a steady flow of other messages holds them back.
    if ((kinds & QS_TIMER) && MatchRange(WM_TIMER, lo, hi)) {
        Lock lock(WinLock());
        std::lock_guard<std::mutex> wl(WaitLock());
        if (TakeDueTimer(q, filter, remove, out)) {
            out->time = GetTickCount();
            out->pt = CursorPos();
            return true;
        }
    }
    return false;
}

}  // namespace

bool Queue::IsSignalledFor(DWORD) const {
    // A sender waits for its reply or for sends to serve, nothing else.
    if (awaited) return awaited->done || !inbound.empty();
    // Normally only changes since the last look count. With waitAvailable, whatever is already
    // queued counts too.
    UINT bits = changeBits;
    if (waitAvailable) bits |= StatusBits();
    // A send still waiting to be served always wakes: its sender is blocked on us, and the
    // change bit may have been cleared by a peek that ran just before it arrived.
    if (!inbound.empty()) bits |= QS_SENDMESSAGE;
    // Bits outside waitMask stay recorded but don't wake this wait.
    return (bits & waitMask) != 0;
}

// Describes what is in the queue now. Paint and timers aren't kept in it, so GetQueueStatus adds
// those two itself.
UINT Queue::StatusBits() const {
    UINT bits = 0;
    if (!posted.empty() || quit) bits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    if (!inbound.empty()) bits |= QS_SENDMESSAGE;
    for (const MSG& m : input) bits |= InputBit(m.message);
    return bits;
}

// Needs WaitLock held. Bits pile up until Retrieve or GetQueueStatus clears them.
void Queue::Signal(UINT bits) {
    changeBits |= bits;
    WakeWaiters();
}

// For callers that don't hold WaitLock. It is a plain std::mutex, so calling this with it held
// would deadlock.
void SignalQueue(Queue* q, UINT bits) {
    std::lock_guard<std::mutex> wl(WaitLock());
    q->Signal(bits);
}

// Creates the thread's queue on first use. Once it is in the table, other threads can post to it.
Queue* CurrentQueue() {
    if (!t_queue.q) {
        auto* q = new Queue();
        q->threadId = GetCurrentThreadId();
        Lock lock(WinLock());
        QueueTable()[q->threadId] = q;
        t_queue.q = q;
    }
    return t_queue.q;
}

// The caller must hold WinLock, and for as long as it uses the result, because ThreadEnding
// unregisters the queue under that lock before deleting it. Null means the thread has no queue.
Queue* QueueOf(DWORD threadId) {
    auto it = QueueTable().find(threadId);
    return it == QueueTable().end() ? nullptr : it->second;
}

void ServeInbound(Queue* q) {
    for (;;) {
        std::shared_ptr<SentMessage> sm;
        {
            std::lock_guard<std::mutex> wl(WaitLock());
            if (q->inbound.empty()) return;
            sm = q->inbound.front();
            q->inbound.pop_front();
            if (sm->abandoned) continue;  // the sender gave up before we started
            // `serving` works as a stack: a procedure that waits on its own send may serve another
            // one, so the last entry is the innermost. InSendMessage and ReplyMessage read it.
            q->serving.push_back(sm);
        }
        // Called without a lock, as the procedure may send, post or destroy windows.
        LRESULT r = CallProc(sm->hwnd, sm->msg, sm->wParam, sm->lParam);
        std::lock_guard<std::mutex> wl(WaitLock());
        Reply(sm.get(), r);
        q->serving.erase(std::find(q->serving.begin(), q->serving.end(), sm));
    }
}

LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc;
    {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        if (!w) return 0;
        // Only the procedure's address is taken under the lock; the call itself happens after it
        // is released. A window that is already gone answers 0.
        proc = w->proc;
    }
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

// A failed send gives 0, which can't be told from a procedure that returned 0.
LRESULT Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    bool ok;
    return SendInternal(hwnd, msg, wParam, lParam, INFINITE, false, &ok);
}

bool Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return PostMessageA(hwnd, msg, wParam, lParam); }

}  // namespace kwplat::win

using namespace kwplat::win;
using kwplat::WaitLock;
using namespace kwplat;

extern "C" {

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // A post without a window becomes a message to the calling thread itself.
    if (!hwnd) return PostThreadMessageA(GetCurrentThreadId(), msg, wParam, lParam);
    if (hwnd == HWND_BROADCAST) {
        // The handles are copied first, so the posts run without the lock. One that fails, because
        // its window died or its queue is full, doesn't affect the rest, and the result is TRUE
        // regardless.
        std::vector<HWND> tops;
        {
            Lock lock(WinLock());
            for (Window* t : TopLevels()) tops.push_back(t->hwnd);
        }
        for (HWND t : tops) PostMessageA(t, msg, wParam, lParam);
        return TRUE;
    }
    POINT pt = CursorPos();
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    if (!w || w == Desktop()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> wl(WaitLock());
    if (w->queue->posted.size() >= kMaxPosted) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    // Time and cursor position are those of the post, not of the retrieval, and GetMessageTime and
    // GetMessagePos later report them.
    w->queue->posted.push_back(MSG{hwnd, msg, wParam, lParam, GetTickCount(), pt});
    w->queue->Signal(QS_POSTMESSAGE | QS_ALLPOSTMESSAGE);
    return TRUE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
    POINT pt = CursorPos();
    // A thread posting to itself gets a queue if it has none yet. For another thread without a
    // queue the call fails.
    if (threadId == GetCurrentThreadId()) CurrentQueue();
    Lock lock(WinLock());
    Queue* q = QueueOf(threadId);
    if (!q) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    std::lock_guard<std::mutex> wl(WaitLock());
    if (q->posted.size() >= kMaxPosted) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    q->posted.push_back(MSG{nullptr, msg, wParam, lParam, GetTickCount(), pt});
    q->Signal(QS_POSTMESSAGE | QS_ALLPOSTMESSAGE);
    return TRUE;
}

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    bool ok;
    return SendInternal(hwnd, msg, wParam, lParam, INFINITE, false, &ok);
}

// The timeout applies only across threads; a window of the calling thread is called directly and
// runs to its end. On failure `result` is set to 0.
LRESULT SendMessageTimeoutA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT, UINT timeout, DWORD_PTR* result) {
    bool ok;
    LRESULT r = SendInternal(hwnd, msg, wParam, lParam, timeout, false, &ok);
    if (result) *result = ok ? static_cast<DWORD_PTR>(r) : 0;
    return ok ? 1 : 0;
}

// For a window of this thread the procedure has already run when this returns. For another thread
// the message is only queued.
BOOL SendNotifyMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    bool ok;
    SendInternal(hwnd, msg, wParam, lParam, INFINITE, true, &ok);
    return ok ? TRUE : FALSE;
}

// True only while a send from another thread is being handled, since direct calls within a thread
// never enter `serving`.
BOOL InSendMessage() {
    Queue* q = CurrentQueue();
    std::lock_guard<std::mutex> wl(WaitLock());
    return q->serving.empty() ? FALSE : TRUE;
}

BOOL ReplyMessage(LRESULT result) {
    Queue* q = CurrentQueue();
    std::lock_guard<std::mutex> wl(WaitLock());
    // Only the innermost send can be answered, and only once; a second call returns FALSE.
    if (q->serving.empty() || q->serving.back()->done) return FALSE;
    // Frees the sender right away while this procedure carries on.
    Reply(q->serving.back().get(), result);
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    Queue* q = CurrentQueue();
    std::lock_guard<std::mutex> wl(WaitLock());
    // Sets a flag, so repeated calls yield a single WM_QUIT carrying the last exit code.
    q->quit = true;
    q->quitCode = exitCode;
    q->Signal(QS_POSTMESSAGE);
}

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    Queue* q = CurrentQueue();
    MSG m{};
    if (!Retrieve(q, &m, hwnd, filterMin, filterMax, removeFlags)) return FALSE;
    // Only removed messages are remembered, so peeking doesn't change what GetMessagePos and
    // GetMessageTime report.
    if (removeFlags & PM_REMOVE) {
        std::lock_guard<std::mutex> wl(WaitLock());
        q->last = m;
    }
    if (msg) *msg = m;
    return TRUE;
}

// Returns -1 on error besides TRUE and FALSE, so a loop that only tests for non-zero would keep
// running on a bad handle.
BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (hwnd && hwnd != reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        // A thread can only read messages for its own windows.
        if (!w || w->threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return -1;
        }
    }
    Queue* q = CurrentQueue();
    while (!PeekMessageA(msg, hwnd, filterMin, filterMax, PM_REMOVE)) {
        if (hwnd && !IsWindow(hwnd) && hwnd != reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);  // the filter window died while we waited
            return -1;
        }
        // Nothing is lost between the failed peek and this wait: the peek cleared the change bits
        // before searching, so a later arrival has set one and the wait ends at once.
        WaitForQueue(q, QS_ALLINPUT, INFINITE);
    }
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WaitMessage() {
    Queue* q = CurrentQueue();
    {
        std::lock_guard<std::mutex> wl(WaitLock());
        // Something arrived since the last look and hasn't been examined yet, so there is no need
        // to sleep.
        if (q->changeBits & QS_ALLINPUT) return TRUE;
    }
    for (;;) {
        {
            Lock lock(WinLock());
            // A window may already be waiting for a paint without any new change bit, so it is
            // checked before sleeping.
            if (FindPaintWindow(q, nullptr)) return TRUE;
        }
        if (WaitForQueue(q, QS_ALLINPUT, INFINITE)) return TRUE;
    }
}

DWORD GetQueueStatus(UINT flags) {
    Queue* q = CurrentQueue();
    RouteRawInput();
    bool paint;
    {
        Lock lock(WinLock());
        paint = FindPaintWindow(q, nullptr) != nullptr;
    }
    std::lock_guard<std::mutex> wl(WaitLock());
    UINT status = q->StatusBits();
    if (paint) status |= QS_PAINT;
    if (NextTimerDue(q) <= GetTickCount64()) status |= QS_TIMER;
    // The low word holds what changed since the last look, the high word what is there now. After
    // one post, asking for QS_POSTMESSAGE (8) gives 0x00080008, and asking again gives 0x00080000.
    UINT changed = q->changeBits & flags;
    // Only the bits asked about are cleared; the others stay for later calls and waits.
    q->changeBits &= ~flags;
    return MAKELONG(changed, status & flags);
}

// Uses the high word, so input that an earlier call has already reported still counts.
BOOL GetInputState() { return (HIWORD(GetQueueStatus(QS_INPUT)) & QS_INPUT) != 0; }

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                  DWORD flags) {
    // One slot is kept for the queue itself, so `count` must stay below MAXIMUM_WAIT_OBJECTS.
    if (count >= MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    Queue* q = CurrentQueue();
    kwplat::KernelObject* refs[MAXIMUM_WAIT_OBJECTS];
    kwplat::Waitable* objects[MAXIMUM_WAIT_OBJECTS];
    DWORD taken = 0;
    bool bad = false;
    for (; taken < count; ++taken) {
        kwplat::KernelObject* obj = kwplat::ReferenceObjectOrPseudo(handles[taken], kwplat::ObjectKind::Other);
        if (!obj) {
            bad = true;
            break;
        }
        refs[taken] = obj;
        objects[taken] = obj->AsWaitable();
        if (!objects[taken]) {
            // This object was referenced before it turned out not to be waitable, so it is counted
            // in `taken` and the loop at the end releases it too.
            ++taken;
            bad = true;
            SetLastError(ERROR_INVALID_HANDLE);
            break;
        }
    }
    DWORD result = WAIT_FAILED;
    if (!bad) {
        // The queue comes after the caller's handles, so with two handles a result of
        // WAIT_OBJECT_0 + 2 means that a message arrived.
        objects[count] = q;
        bool waitAll = (flags & MWMO_WAITALL) != 0;
        ULONGLONG start = GetTickCount64();
        for (;;) {
            DWORD slice = PumpBackend();
            RouteRawInput();
            DWORD wait = milliseconds;
            if (milliseconds != INFINITE) {
                ULONGLONG spent = GetTickCount64() - start;
                // A spent timeout gives a wait of 0 instead of an early return, so the objects are
                // still checked once.
                wait = spent >= milliseconds ? 0 : static_cast<DWORD>(milliseconds - spent);
            }
            {
                std::lock_guard<std::mutex> wl(WaitLock());
                if (wakeMask & QS_TIMER) {
                    ULONGLONG next = NextTimerDue(q);
                    ULONGLONG now = GetTickCount64();
                    // A due timer becomes a change bit, which lets the common wait below report it
                    // like any other arrival.
                    if (next <= now) q->changeBits |= QS_TIMER;
                    else if (next != ~0ull && next - now < wait) wait = static_cast<DWORD>(next - now);
                }
                q->waitMask = wakeMask;
                q->waitAvailable = (flags & MWMO_INPUTAVAILABLE) != 0;
            }
            if (wakeMask & QS_PAINT) {
                Lock lock(WinLock());
                // A paint that was already pending counts only with MWMO_INPUTAVAILABLE; without
                // it the wait looks for new changes.
                if (HWND h = FindPaintWindow(q, nullptr); h && (flags & MWMO_INPUTAVAILABLE)) {
                    std::lock_guard<std::mutex> wl(WaitLock());
                    q->changeBits |= QS_PAINT;
                }
            }
            bool sliced = slice < wait;
            // As in WaitForQueue, the sleep is cut so that the backend is pumped in time, and a
            // timeout before the real deadline just loops.
            if (sliced) wait = slice;
            DWORD r = kwplat::WaitForObjects(objects, count + 1, waitAll, wait);
            if (r != WAIT_TIMEOUT) {
                result = r;
                break;
            }
            if (milliseconds != INFINITE && GetTickCount64() - start >= milliseconds) {
                // A timer may have fallen due exactly at the deadline.
                std::lock_guard<std::mutex> wl(WaitLock());
                bool timer = (wakeMask & QS_TIMER) && NextTimerDue(q) <= GetTickCount64();
                result = timer && !waitAll ? WAIT_OBJECT_0 + count : WAIT_TIMEOUT;
                break;
            }
        }
        std::lock_guard<std::mutex> wl(WaitLock());
        // Puts the wake settings back to neutral so they don't outlast this wait.
        q->waitMask = 0;
        q->waitAvailable = false;
    }
    // Reached on success and failure alike; releases exactly the references taken above.
    for (DWORD i = 0; i < taken; ++i) refs[i]->Release();
    return result;
}

// Without MWMO_INPUTAVAILABLE, a message that an earlier peek saw and left in the queue doesn't
// end this wait.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask) {
    return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, waitAll ? MWMO_WAITALL : 0);
}

LRESULT DispatchMessageA(const MSG* msg) {
    if (!msg) return 0;
    if (msg->message == WM_TIMER && msg->lParam) {
        // Only a callback this thread registered through SetTimer is called: a posted WM_TIMER
        // must not make us jump to an arbitrary address.
        Queue* q = CurrentQueue();
        TIMERPROC proc = nullptr;
        {
            std::lock_guard<std::mutex> wl(WaitLock());
            // Window, id and callback must all match a live timer. If none does, for example after
            // the timer was killed, the message goes to the window procedure instead.
            for (const Timer& t : q->timers)
                if (t.hwnd == msg->hwnd && t.id == msg->wParam && reinterpret_cast<LPARAM>(t.proc) == msg->lParam)
                    proc = t.proc;
        }
        if (proc) {
            proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
            return 0;
        }
    }
    // Thread messages have no procedure to go to and are dropped here.
    if (!msg->hwnd) return 0;
    {
        Lock lock(WinLock());
        Window* w = FromHandle(msg->hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // A procedure runs only on the thread that owns its window.
        if (w->threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_MESSAGE_SYNC_ONLY);
            return 0;
        }
    }
    LRESULT r = CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    if (msg->message == WM_PAINT) {
        // A procedure that did not validate would get WM_PAINT forever: validate for it.
        Lock lock(WinLock());
        // Looked up again because the procedure may have destroyed the window while painting.
        if (Window* w = FromHandle(msg->hwnd)) {
            if (NeedsPaint(w)) {
                w->update.clear();
                w->erasePending = false;
                w->ncPaintPending = false;
                w->internalPaint = false;
            }
        }
    }
    return r;
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

DWORD GetMessagePos() {
    Queue* q = CurrentQueue();
    std::lock_guard<std::mutex> wl(WaitLock());
    // Packs x into the low word and y into the high word, from the last message PeekMessageA or
    // GetMessageA removed on this thread.
    return static_cast<DWORD>(MAKELONG(q->last.pt.x, q->last.pt.y));
}

LONG GetMessageTime() {
    Queue* q = CurrentQueue();
    std::lock_guard<std::mutex> wl(WaitLock());
    return static_cast<LONG>(q->last.time);
}

}  // extern "C"
