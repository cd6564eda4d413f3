// Window timers: SetTimer/KillTimer and the WM_TIMER messages that message retrieval makes
// from due timers (one pending WM_TIMER per timer, never a backlog). Timers belong to the
// queue of the thread that set them. Load: a handful of timers per thread, 10 ms and slower.
#include "platform/clock.h"
#include "platform/src/win_internal.h"

namespace kwplat::win {

bool TakeDueTimer(Queue* q, HWND filter, bool remove, MSG* out) {
    ULONGLONG now = GetTickCount64();
    for (Timer& t : q->timers) {
        if (t.due > now) continue;
        if (filter && t.hwnd != filter) continue;
        *out = MSG{t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), 0, {}};
        if (remove) t.due = now + t.period;
        return true;
    }
    return false;
}

ULONGLONG NextTimerDue(Queue* q) {
    ULONGLONG next = ~0ull;
    for (const Timer& t : q->timers)
        if (t.due < next) next = t.due;
    return next;
}

void RemoveWindowTimers(Queue* q, HWND hwnd) {
    if (!q) return;
    std::lock_guard<std::mutex> wl(WaitLock());
    std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd; });
}

}  // namespace kwplat::win

using namespace kwplat::win;
using kwplat::WaitLock;
using namespace kwplat;

extern "C" {

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    Queue* q = CurrentQueue();
    if (hwnd) {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        if (!w || w->threadId != GetCurrentThreadId()) {  // timers run on the window's own thread
            SetLastError(w ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
    }
    if (elapse < 10) elapse = 10;
    if (elapse > 0x7FFFFFFFu) elapse = 0x7FFFFFFFu;
    std::lock_guard<std::mutex> wl(WaitLock());
    UINT_PTR result = id;
    if (!hwnd) {
        // Thread timers get an id of their own unless an existing one is named.
        bool exists = false;
        for (const Timer& t : q->timers)
            if (!t.hwnd && t.id == id) exists = true;
        if (!exists || id == 0) {
            static UINT_PTR nextId = 0x7FFF;
            do {
                result = ++nextId;
                exists = false;
                for (const Timer& t : q->timers)
                    if (!t.hwnd && t.id == result) exists = true;
            } while (exists);
        }
    }
    for (Timer& t : q->timers) {
        if (t.hwnd == hwnd && t.id == result) {
            t.period = elapse;
            t.due = GetTickCount64() + elapse;
            t.proc = proc;
            return hwnd && result == 0 ? 1 : result;
        }
    }
    q->timers.push_back(Timer{hwnd, result, elapse, GetTickCount64() + elapse, proc});
    return hwnd && result == 0 ? 1 : result;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    Queue* q = CurrentQueue();
    std::lock_guard<std::mutex> wl(WaitLock());
    size_t before = q->timers.size();
    std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    // A WM_TIMER already taken by PeekMessage with PM_NOREMOVE is not repeated: no timer, no message.
    return q->timers.size() != before ? TRUE : FALSE;
}

}  // extern "C"
