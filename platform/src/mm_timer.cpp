// Multimedia timers: every timer of the process runs on one timer thread that sleeps until the
// earliest absolute deadline (steady clock = CLOCK_MONOTONIC). Periodic deadlines advance by
// whole periods from the first one, so callback time and scheduling delays do not add up.
// Designed for a handful of timers at periods of a few milliseconds (time code, meters).
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/mmsystem.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr UINT kMinDelay = 1;
constexpr UINT kMaxDelay = 1000000;

struct Timer {
    Clock::time_point due;
    Clock::duration period;
    bool periodic;
    LPTIMECALLBACK callback;
    DWORD_PTR user;
};

class TimerThread {
public:
    UINT Add(UINT delay, LPTIMECALLBACK callback, DWORD_PTR user, bool periodic) {
        std::lock_guard<std::mutex> guard(lock_);
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        UINT id;
        do id = nextId_++;
        while (id == 0 || timers_.count(id));
        const auto period = std::chrono::milliseconds(delay);
        timers_[id] = Timer{Clock::now() + period, period, periodic, callback, user};
        changed_.notify_all();
        return id;
    }

    MMRESULT Kill(UINT id) {
        std::unique_lock<std::mutex> lock(lock_);
        // A one-shot timer leaves the table as it fires: while its callback runs, the kill
        // still waits for it.
        if (!timers_.erase(id) && (id == 0 || running_ != id)) return MMSYSERR_INVALPARAM;
        changed_.notify_all();
        // From inside a callback (which runs on this thread) waiting would never end.
        if (std::this_thread::get_id() != thread_.get_id())
            idle_.wait(lock, [&] { return running_ != id; });
        return TIMERR_NOERROR;
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            auto next = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it)
                if (next == timers_.end() || it->second.due < next->second.due) next = it;
            if (next == timers_.end()) {
                changed_.wait(lock);
                continue;
            }
            const Clock::time_point due = next->second.due;  // the entry may go while we wait
            if (Clock::now() < due) {
                changed_.wait_until(lock, due);
                continue;  // the set of timers may have changed meanwhile
            }
            const UINT id = next->first;
            const Timer timer = next->second;
            if (timer.periodic) {
                Timer& t = next->second;
                t.due += t.period;
                // After a stall, skip the missed periods rather than firing them in a burst.
                const auto now = Clock::now();
                if (t.due + t.period < now) t.due = now + t.period;
            } else {
                timers_.erase(next);
            }
            running_ = id;
            lock.unlock();
            timer.callback(id, 0, timer.user, 0, 0);
            lock.lock();
            running_ = 0;
            idle_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;  // timers added or removed
    std::condition_variable idle_;     // a callback returned
    std::map<UINT, Timer> timers_;
    UINT nextId_ = 1;
    UINT running_ = 0;  // id whose callback runs now
    std::thread thread_;
};

TimerThread& Timers() {
    static auto* timers = new TimerThread();  // never destroyed: its thread runs until exit
    return *timers;
}

}  // namespace

extern "C" {

MMRESULT timeSetEvent(UINT delay, UINT, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags) {
    if (!callback || delay < kMinDelay || delay > kMaxDelay) return 0;
    if (flags & ~(TIME_PERIODIC | TIME_KILL_SYNCHRONOUS)) return 0;  // event callbacks are not offered
    return Timers().Add(delay, callback, user, (flags & TIME_PERIODIC) != 0);
}

MMRESULT timeKillEvent(UINT timerId) {
    return Timers().Kill(timerId);
}
}
