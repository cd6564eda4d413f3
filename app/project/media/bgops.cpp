// The background worker: one thread over a FIFO of jobs, and a second FIFO of finished jobs
// whose completions the UI thread delivers. The cancel bit is the job header's flags bit 0;
// a job that was cancelled before it started completes with the cancel result unrun.
#include "app/project/media/bgops.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "platform/memory.h"

namespace {

struct Worker {
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<tKWBGJOB*> queued;
    std::deque<tKWBGJOB*> finished;
    tKWBGJOB* running = nullptr;
    std::thread thread;
    bool stop = false;

    ~Worker() { Stop(); }

    void Stop() {
        {
            std::lock_guard<std::mutex> g(lock);
            stop = true;
            for (tKWBGJOB* j : queued) j->head.flags.fetch_or(KWJOB_CANCEL);
            if (running) running->head.flags.fetch_or(KWJOB_CANCEL);
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();
        // Jobs never delivered are freed without their completion: nobody is left to take it.
        std::lock_guard<std::mutex> g(lock);
        for (tKWBGJOB* j : queued) BgOps_FreeJob(j);
        for (tKWBGJOB* j : finished) BgOps_FreeJob(j);
        queued.clear();
        finished.clear();
        stop = false;
    }

    void Run() {
        std::unique_lock<std::mutex> g(lock);
        for (;;) {
            wake.wait(g, [&] { return stop || !queued.empty(); });
            if (queued.empty()) return;
            tKWBGJOB* job = queued.front();
            queued.pop_front();
            running = job;
            g.unlock();
            HRESULT hr = KWBGJOB_E_CANCELLED;
            if (!(job->head.flags.load() & KWJOB_CANCEL)) hr = job->work ? job->work(job) : S_OK;
            if (SUCCEEDED(hr) && (job->head.flags.load() & KWJOB_CANCEL)) hr = KWBGJOB_E_CANCELLED;
            job->result = hr;
            g.lock();
            running = nullptr;
            finished.push_back(job);
            idle.notify_all();
        }
    }
};

Worker& TheWorker() {
    static Worker w;
    return w;
}

}  // namespace

tKWBGJOB* BgOps_AllocJob(SIZE_T size) {
    if (size < sizeof(tKWBGJOB)) size = sizeof(tKWBGJOB);
    void* block = GlobalAlloc(GPTR, size);
    if (!block) return nullptr;
    auto* job = new (block) tKWBGJOB();
    job->size = size;
    return job;
}

void BgOps_FreeJob(tKWBGJOB* job) {
    if (!job) return;
    job->~tKWBGJOB();
    GlobalFree(job);
}

HRESULT BgOps_QueueJob(tKWBGJOB* job) {
    if (!job) return E_POINTER;
    Worker& w = TheWorker();
    std::lock_guard<std::mutex> g(w.lock);
    if (!w.thread.joinable()) {
        try {
            w.thread = std::thread([&w] { w.Run(); });
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    w.queued.push_back(job);
    w.wake.notify_one();
    return S_OK;
}

BOOL BgOps_IsBusy() {
    Worker& w = TheWorker();
    std::lock_guard<std::mutex> g(w.lock);
    return (w.running || !w.queued.empty() || !w.finished.empty()) ? TRUE : FALSE;
}

void BgOps_CancelAll() {
    Worker& w = TheWorker();
    std::lock_guard<std::mutex> g(w.lock);
    for (tKWBGJOB* j : w.queued) j->head.flags.fetch_or(KWJOB_CANCEL);
    if (w.running) w.running->head.flags.fetch_or(KWJOB_CANCEL);
}

BOOL BgOps_IsCancelled(const tKWBGJOB* job) {
    return job && (job->head.flags.load() & KWJOB_CANCEL) ? TRUE : FALSE;
}

LONG BgOps_RunCompletions() {
    Worker& w = TheWorker();
    LONG n = 0;
    for (;;) {
        tKWBGJOB* job = nullptr;
        {
            std::lock_guard<std::mutex> g(w.lock);
            if (w.finished.empty()) break;
            job = w.finished.front();
            w.finished.pop_front();
        }
        if (job->complete) job->complete(job, job->result);
        BgOps_FreeJob(job);
        ++n;
    }
    return n;
}

void BgOps_WaitUntilIdle() {
    Worker& w = TheWorker();
    for (;;) {
        BgOps_RunCompletions();
        std::unique_lock<std::mutex> g(w.lock);
        if (!w.running && w.queued.empty()) {
            if (w.finished.empty()) return;
            continue;
        }
        w.idle.wait(g, [&] { return !w.finished.empty() || (!w.running && w.queued.empty()); });
    }
}

BOOL BgOps_IsWorkerThread() {
    Worker& w = TheWorker();
    std::lock_guard<std::mutex> g(w.lock);
    return w.thread.joinable() && w.thread.get_id() == std::this_thread::get_id() ? TRUE : FALSE;
}

void BgOps_Shutdown() {
    TheWorker().Stop();
}
