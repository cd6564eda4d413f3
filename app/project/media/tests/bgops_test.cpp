// The background worker: jobs run in order on a thread of their own and complete (phase 1) on
// the thread that waits; the cancel bit stops a running job and skips a queued one; cancelling
// the current job leaves the jobs behind it alone; a synchronous job completes before the next
// job starts; the question before cancelling busy work; the last outcome and the status.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/project/media/bgops.h"
#include "kernel/foundation/msgbox.h"
#include "platform/com.h"
#include "platform/dialog.h"
#include "platform/sync.h"

namespace {

// What the jobs saw, kept outside their records (freed after their completions); written by
// the worker and the waiting thread.
struct Trace {
    std::mutex lock;
    std::vector<std::string> events;  // "work <id>" / "done <id> <result>"
    std::vector<DWORD> completionThreads;
    DWORD workThread = 0;
    DWORD uiThread = 0;
    void Add(const std::string& e) {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(e);
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> g(lock);
        return events;
    }
    bool Has(const std::string& e) {
        const auto all = Events();
        return std::find(all.begin(), all.end(), e) != all.end();
    }
};

struct CountJob : BackgroundJob {
    int id;
    Trace* trace;
    std::atomic<bool>* release;  // spins until set (or cancelled) when given
    HRESULT workResult;
};

HRESULT CountWork(BackgroundJob* b, LONG phase) {
    auto* j = static_cast<CountJob*>(b);
    if (phase == 1) {
        j->trace->Add("done " + std::to_string(j->id) + " " + std::to_string(unsigned(b->result)));
        std::lock_guard<std::mutex> g(j->trace->lock);
        j->trace->completionThreads.push_back(GetCurrentThreadId());
        return b->result;
    }
    {
        std::lock_guard<std::mutex> g(j->trace->lock);
        j->trace->workThread = GetCurrentThreadId();
    }
    while (j->release && !j->release->load()) {
        if (BgOps_IsCancelled(b)) return KWBGJOB_E_CANCELLED;
        Sleep(1);
    }
    j->trace->Add("work " + std::to_string(j->id));
    return j->workResult;
}

CountJob* Make(int id, Trace* trace, std::atomic<bool>* release = nullptr, HRESULT result = S_OK) {
    auto* j = BgOps_AllocJobOf<CountJob>();
    j->work = CountWork;
    j->id = id;
    j->trace = trace;
    j->release = release;
    j->workResult = result;
    return j;
}

// Waits (bounded by the test's own timeout) until the worker has taken the job.
void UntilRunning(BackgroundJob* job) {
    BackgroundJob* running = nullptr;
    while (BgOps_GetStatus(&running, nullptr, nullptr, nullptr, nullptr) && running != job) Sleep(1);
}

const std::string kOk = std::to_string(unsigned(S_OK));
const std::string kCancelled = std::to_string(unsigned(KWBGJOB_E_CANCELLED));

TEST(BgOps, JobsRunInOrderOnTheWorkerAndCompleteOnTheWaiter) {
    Trace trace;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(BgOps_QueueJob(Make(i, &trace)), S_OK);
    BgOps_WaitUntilIdle();
    EXPECT_FALSE(BgOps_IsBusy());
    // Completions are posted: they may come after later jobs ran, but always in order.
    std::vector<std::string> work, done;
    for (const std::string& e : trace.Events()) (e[0] == 'w' ? work : done).push_back(e);
    EXPECT_EQ(work, (std::vector<std::string>{"work 0", "work 1", "work 2"}));
    EXPECT_EQ(done, (std::vector<std::string>{"done 0 " + kOk, "done 1 " + kOk, "done 2 " + kOk}));
    EXPECT_NE(trace.workThread, GetCurrentThreadId());
    for (DWORD t : trace.completionThreads) EXPECT_EQ(t, GetCurrentThreadId());
    EXPECT_EQ(BgOps_GetLastOutcome(), 0);
}

TEST(BgOps, CancelAllStopsTheRunningJobAndSkipsQueuedOnes) {
    Trace trace;
    std::atomic<bool> never{false};
    CountJob* running = Make(1, &trace, &never);
    ASSERT_EQ(BgOps_QueueJob(running), S_OK);
    ASSERT_EQ(BgOps_QueueJob(Make(2, &trace)), S_OK);
    EXPECT_TRUE(BgOps_IsBusy());
    BgOps_CancelAll();
    BgOps_WaitUntilIdle();
    EXPECT_EQ(trace.Events(), (std::vector<std::string>{"done 1 " + kCancelled, "done 2 " + kCancelled}));
    EXPECT_EQ(BgOps_GetLastOutcome(), 1);
}

TEST(BgOps, CancellingTheCurrentJobLeavesTheNextOneToRun) {
    Trace trace;
    std::atomic<bool> never{false};
    CountJob* first = Make(1, &trace, &never);
    ASSERT_EQ(BgOps_QueueJob(first), S_OK);
    ASSERT_EQ(BgOps_QueueJob(Make(2, &trace)), S_OK);
    UntilRunning(first);
    EXPECT_TRUE(BgOps_IsCancelRequested() == FALSE);
    BgOps_CancelCurrentJob();
    BgOps_WaitUntilIdle();
    EXPECT_EQ(trace.Events().size(), 3u);
    EXPECT_TRUE(trace.Has("done 1 " + kCancelled));
    EXPECT_TRUE(trace.Has("work 2"));
    EXPECT_TRUE(trace.Has("done 2 " + kOk));
    // A cancel asked for while nothing runs must not swallow the next job.
    BgOps_CancelCurrentJob();
    EXPECT_FALSE(BgOps_IsCancelRequested());
    Trace later;
    ASSERT_EQ(BgOps_QueueJob(Make(3, &later)), S_OK);
    BgOps_WaitUntilIdle();
    EXPECT_EQ(later.Events(), (std::vector<std::string>{"work 3", "done 3 " + kOk}));

    // While no job runs yet, the current one is the job about to run: it is skipped, and only
    // it. (A synchronous job whose completion is not delivered holds the worker meanwhile.)
    Trace held;
    CountJob* sync = Make(4, &held);
    sync->flags = KWBGJOB_SYNC;
    ASSERT_EQ(BgOps_QueueJob(sync), S_OK);
    while (held.Events().empty()) Sleep(1);
    CountJob* next = Make(5, &held);
    next->flags = KWBGJOB_SYNC;  // its completion too comes before the job after it runs
    ASSERT_EQ(BgOps_QueueJob(next), S_OK);
    ASSERT_EQ(BgOps_QueueJob(Make(6, &held)), S_OK);
    BgOps_CancelCurrentJob();
    BgOps_WaitUntilIdle();
    EXPECT_EQ(held.Events(), (std::vector<std::string>{"work 4", "done 4 " + kOk, "done 5 " + kCancelled, "work 6",
                                                       "done 6 " + kOk}));
}

TEST(BgOps, ASynchronousJobCompletesBeforeTheNextJobRuns) {
    Trace trace;
    CountJob* sync = Make(1, &trace);
    sync->flags = KWBGJOB_SYNC;
    ASSERT_EQ(BgOps_QueueJob(sync), S_OK);
    ASSERT_EQ(BgOps_QueueJob(Make(2, &trace)), S_OK);
    // The worker holds the second job until this thread has delivered the first completion.
    while (trace.Events().empty()) Sleep(1);
    Sleep(20);
    EXPECT_EQ(trace.Events(), (std::vector<std::string>{"work 1"}));
    BgOps_WaitUntilIdle();
    EXPECT_EQ(trace.Events(), (std::vector<std::string>{"work 1", "done 1 " + kOk, "work 2", "done 2 " + kOk}));
}

// A synchronous job's completion that cancels what is queued and waits for it (as the question
// before cancelling busy work does) gets the cancelled jobs' completions, not a wait for its own
// return that never comes.
struct CancellingJob : CountJob {
    std::vector<std::string>* seenInside;
};

HRESULT CancelAndWaitInCompletion(BackgroundJob* b, LONG phase) {
    auto* j = static_cast<CancellingJob*>(b);
    if (phase == 0) return CountWork(b, 0);
    BgOps_CancelAll();
    BgOps_WaitUntilIdle();
    *j->seenInside = j->trace->Events();
    return CountWork(b, 1);
}

TEST(BgOps, ASynchronousCompletionThatCancelsAndWaitsGetsTheJobsBehindIt) {
    Trace trace;
    std::vector<std::string> seenInside;
    auto* sync = BgOps_AllocJobOf<CancellingJob>();
    sync->work = CancelAndWaitInCompletion;
    sync->id = 1;
    sync->trace = &trace;
    sync->seenInside = &seenInside;
    sync->flags = KWBGJOB_SYNC;
    ASSERT_EQ(BgOps_QueueJob(sync), S_OK);
    ASSERT_EQ(BgOps_QueueJob(Make(2, &trace)), S_OK);
    BgOps_WaitUntilIdle();
    EXPECT_EQ(seenInside, (std::vector<std::string>{"work 1", "done 2 " + kCancelled}));
    EXPECT_EQ(trace.Events(), (std::vector<std::string>{"work 1", "done 2 " + kCancelled, "done 1 " + kOk}));
    EXPECT_FALSE(BgOps_IsBusy());
}

TEST(BgOps, ASupersededJobIsCancelledWhenAnotherIsQueued) {
    Trace trace;
    std::atomic<bool> never{false};
    CountJob* old = Make(1, &trace, &never);
    old->flags = KWBGJOB_SUPERSEDED;
    ASSERT_EQ(BgOps_QueueJob(old), S_OK);
    UntilRunning(old);
    ASSERT_EQ(BgOps_QueueJob(Make(2, &trace)), S_OK);
    BgOps_WaitUntilIdle();
    EXPECT_TRUE(trace.Has("done 1 " + kCancelled));
    EXPECT_FALSE(trace.Has("work 1"));
    EXPECT_TRUE(trace.Has("done 2 " + kOk));
}

TEST(BgOps, DefaultsTextsAndOutcome) {
    BackgroundJob* job = BgOps_AllocJob(0);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->size, sizeof(BackgroundJob));
    EXPECT_EQ(job->state, KWBGJOB_STATE_RUN);
    // The default text: string 1216 with the file name part of the path when one is carried.
    job->text_id = 1216;
    std::snprintf(job->path, sizeof(job->path), "/music/loops/drums.wav");
    char text[64];
    job->text(job, text, sizeof(text));
    EXPECT_STREQ(text, "Opening ");
    job->flags = KWBGJOB_PATH;
    job->text(job, text, sizeof(text));
    EXPECT_STREQ(text, "Opening drums.wav");
    // The default work returns the stored result: a failure, counted as the last outcome.
    job->result = E_FAIL;
    ASSERT_EQ(BgOps_QueueJob(job), S_OK);
    BgOps_WaitUntilIdle();
    EXPECT_EQ(BgOps_GetLastOutcome(), 2);
    HRESULT last = S_OK;
    LONG done = 0;
    EXPECT_EQ(BgOps_GetStatus(nullptr, nullptr, nullptr, &done, &last), 0);
    EXPECT_EQ(last, E_FAIL);
    EXPECT_EQ(done, 1);
}

int g_answer = IDNO;
int g_asked = 0;
int Answer(void*, HWND, const char* text, const char*, unsigned flags) {
    ++g_asked;
    EXPECT_NE(std::string(text).find("A background operation is currently in progress."), std::string::npos);
    EXPECT_EQ(flags, unsigned(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
    return g_answer;
}

TEST(BgOps, ConfirmCancelBusyAsksOnlyWhileBusy) {
    KwMsgBoxSetAppData(nullptr, nullptr, "bgops");
    ASSERT_EQ(KwMsgBoxSetHook(Answer, nullptr), 1);
    g_asked = 0;
    EXPECT_EQ(BgOps_ConfirmCancelBusy(), 1);
    EXPECT_EQ(g_asked, 0);

    Trace trace;
    std::atomic<bool> release{false};
    CountJob* job = Make(1, &trace, &release);
    ASSERT_EQ(BgOps_QueueJob(job), S_OK);
    g_answer = IDNO;
    EXPECT_EQ(BgOps_ConfirmCancelBusy(), 0);
    EXPECT_EQ(g_asked, 1);
    EXPECT_TRUE(BgOps_IsBusy());  // declined: the job runs on
    g_answer = IDYES;
    EXPECT_EQ(BgOps_ConfirmCancelBusy(), 1);
    EXPECT_FALSE(BgOps_IsBusy());  // cancelled and waited for
    EXPECT_EQ(trace.Events(), (std::vector<std::string>{"done 1 " + kCancelled}));
    KwMsgBoxSetHook(nullptr, nullptr);
}

TEST(BgOps, ProgressIsTheRunningJobsAndNotAJoblessReaders) {
    BackgroundJob* job = BgOps_AllocJob(sizeof(BackgroundJob));
    BgOps_SetProgress(job, 40);
    EXPECT_EQ(BgOps_GetProgress(), 40);
    BgOps_SetProgress(nullptr, 90);
    EXPECT_EQ(BgOps_GetProgress(), 40);
    BgOps_SetProgress(job, 250);
    EXPECT_EQ(BgOps_GetProgress(), 100);
    BgOps_FreeJob(job);
}

// Three jobs, the second fails: the third waits behind it until the failure's completion
// decides. A completion that succeeds runs it; one that fails cancels it unrun.
struct HoldCase {
    const char* what;
    HRESULT failedCompletion;
    std::vector<std::string> events;
};

HRESULT FailThenAnswer(BackgroundJob* b, LONG phase) {
    auto* j = static_cast<CountJob*>(b);
    if (phase == 0) {
        j->trace->Add("work " + std::to_string(j->id));
        return E_FAIL;
    }
    j->trace->Add("done " + std::to_string(j->id) + " " + std::to_string(unsigned(b->result)));
    // The third job must still be waiting while the failure is being decided.
    j->trace->Add(BgOps_IsHeld() ? "held" : "not held");
    return j->workResult;
}

TEST(BgOps, AFailureHoldsLaterJobsUntilItsCompletionDecides) {
    const HoldCase cases[] = {
        {"completion succeeds", S_OK,
         {"work 1", "work 2", "done 1 " + kOk, "done 2 " + std::to_string(unsigned(E_FAIL)), "held", "work 3",
          "done 3 " + kOk}},
        {"completion fails", E_FAIL,
         {"work 1", "work 2", "done 1 " + kOk, "done 2 " + std::to_string(unsigned(E_FAIL)), "held",
          "done 3 " + kCancelled}},
    };
    for (const HoldCase& c : cases) {
        Trace trace;
        std::atomic<bool> release{false};
        CountJob* first = Make(1, &trace, &release);
        CountJob* failing = Make(2, &trace, nullptr, c.failedCompletion);
        failing->work = FailThenAnswer;
        ASSERT_EQ(BgOps_QueueJob(first), S_OK);
        ASSERT_EQ(BgOps_QueueJob(failing), S_OK);
        ASSERT_EQ(BgOps_QueueJob(Make(3, &trace)), S_OK);
        release = true;
        // Nothing is delivered until this thread asks: by then the third job must be held.
        while (!BgOps_IsHeld()) Sleep(1);
        EXPECT_TRUE(BgOps_IsBusy()) << c.what;
        BgOps_WaitUntilIdle();
        EXPECT_EQ(trace.Events(), c.events) << c.what;
        EXPECT_FALSE(BgOps_IsHeld());
    }
}

// A job whose work needs the UI thread runs its step there and then runs again; a step that
// fails finishes the job with that result.
struct StepJob : BackgroundJob {
    Trace* trace;
    int passes;
    HRESULT stepResult;
};

HRESULT StepWork(BackgroundJob* b, LONG phase) {
    auto* j = static_cast<StepJob*>(b);
    if (phase == 0) {
        j->trace->Add("work " + std::to_string(++j->passes));
        return j->passes == 1 ? KWBGJOB_S_UISTEP : S_OK;
    }
    j->trace->Add((GetCurrentThreadId() == j->trace->uiThread ? "ui " : "worker ") + std::to_string(unsigned(b->result)));
    return b->result == KWBGJOB_S_UISTEP ? j->stepResult : b->result;
}

TEST(BgOps, AUiStepRunsOnTheUiThreadAndTheJobRunsAgainFirst) {
    for (HRESULT stepResult : {S_OK, E_ACCESSDENIED}) {
        Trace trace;
        trace.uiThread = GetCurrentThreadId();
        auto* job = BgOps_AllocJobOf<StepJob>();
        job->work = StepWork;
        job->trace = &trace;
        job->stepResult = stepResult;
        ASSERT_EQ(BgOps_QueueJob(job), S_OK);
        ASSERT_EQ(BgOps_QueueJob(Make(9, &trace)), S_OK);
        BgOps_WaitUntilIdle();
        const std::string step = "ui " + std::to_string(unsigned(KWBGJOB_S_UISTEP));
        if (stepResult == S_OK) {
            // Its second run comes before the job queued behind it (whose completion may then
            // overtake its own).
            const auto events = trace.Events();
            ASSERT_EQ(events.size(), 6u);
            EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 3),
                      (std::vector<std::string>{"work 1", step, "work 2"}));
            EXPECT_TRUE(trace.Has("ui " + kOk));
            EXPECT_TRUE(trace.Has("work 9"));
            EXPECT_TRUE(trace.Has("done 9 " + kOk));
            EXPECT_EQ(BgOps_GetLastOutcome(), 0);
        } else {
            // The failed step finishes the job as failed; the job behind it was never held
            // (only a failed work holds), so it runs.
            EXPECT_EQ(trace.Events(), (std::vector<std::string>{"work 1", step, "work 9", "done 9 " + kOk}));
        }
    }
}

// A message box inside a job's UI step pumps messages, among them the worker's "job done":
// the completions delivered from inside the step never start that step again.
HRESULT StepWorkThatPumps(BackgroundJob* b, LONG phase) {
    auto* j = static_cast<StepJob*>(b);
    if (phase == 1 && b->result == KWBGJOB_S_UISTEP) {
        j->trace->Add("step");
        BgOps_RunCompletions();  // what the frame does for a "job done" dispatched by the box
        return S_OK;
    }
    return StepWork(b, phase);
}

TEST(BgOps, AUiStepRunsOnceWhenCompletionsAreDeliveredInsideIt) {
    Trace trace;
    trace.uiThread = GetCurrentThreadId();
    auto* job = BgOps_AllocJobOf<StepJob>();
    job->work = StepWorkThatPumps;
    job->trace = &trace;
    ASSERT_EQ(BgOps_QueueJob(job), S_OK);
    BgOps_WaitUntilIdle();
    const auto events = trace.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "step"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "work 2"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "work 3"), 0);
    EXPECT_TRUE(trace.Has("ui " + kOk));
    EXPECT_FALSE(BgOps_IsBusy());
}

// The program may end from inside a job's UI step (a box in it delivers the frame's close):
// the stop leaves the step's record to the step, which still reads it when it returns.
HRESULT StepWorkThatStops(BackgroundJob* b, LONG phase) {
    auto* j = static_cast<StepJob*>(b);
    if (phase == 1 && b->result == KWBGJOB_S_UISTEP) {
        BgOps_StopWorker();
        j->trace->Add("step after stop " + std::to_string(j->passes));
        return S_OK;
    }
    return StepWork(b, phase);
}

TEST(BgOps, StoppingTheWorkerInsideAUiStepLeavesTheStepItsRecord) {
    Trace trace;
    trace.uiThread = GetCurrentThreadId();
    auto* job = BgOps_AllocJobOf<StepJob>();
    job->work = StepWorkThatStops;
    job->trace = &trace;
    ASSERT_EQ(BgOps_QueueJob(job), S_OK);
    BgOps_WaitUntilIdle();
    EXPECT_TRUE(trace.Has("step after stop 1"));
    // The stopped worker does not run the job again, and a new one runs normally.
    EXPECT_FALSE(trace.Has("work 2"));
    EXPECT_FALSE(BgOps_IsBusy());
    ASSERT_EQ(BgOps_QueueJob(Make(5, &trace)), S_OK);
    BgOps_WaitUntilIdle();
    EXPECT_TRUE(trace.Has("done 5 " + kOk));
}

// Stopping the worker frees what waits, held jobs included, without running them.
TEST(BgOps, StoppingTheWorkerFreesHeldAndQueuedJobsUnrun) {
    Trace trace;
    CountJob* failing = Make(1, &trace, nullptr, E_FAIL);
    ASSERT_EQ(BgOps_QueueJob(failing), S_OK);
    ASSERT_EQ(BgOps_QueueJob(Make(2, &trace)), S_OK);
    while (!BgOps_IsHeld()) Sleep(1);
    EXPECT_EQ(BgOps_StopWorker(), 0);
    EXPECT_EQ(trace.Events(), (std::vector<std::string>{"work 1"}));
    EXPECT_FALSE(BgOps_IsBusy());
}

// Waits (bounded by the test's own timeout) until the trace holds the event.
void UntilTraced(Trace& trace, const std::string& event) {
    while (!trace.Has(event)) Sleep(1);
}

// The worker starts on request and again after a stop; starting a running worker changes
// nothing.
TEST(BgOps, TheWorkerStartsOnRequestAndAfterAStop) {
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(BgOps_StopWorker(), 0);
        EXPECT_EQ(BgOps_StartWorker(), 1) << round;
        EXPECT_EQ(BgOps_StartWorker(), 1) << round;
        Trace trace;
        ASSERT_EQ(BgOps_QueueJob(Make(round, &trace)), S_OK);
        BgOps_WaitUntilIdle();
        EXPECT_EQ(trace.Events(), (std::vector<std::string>{"work " + std::to_string(round),
                                                            "done " + std::to_string(round) + " " + kOk}));
        EXPECT_NE(trace.workThread, GetCurrentThreadId());
    }
}

// Jobs make COM objects (a project's plug-ins while it is read): the worker has its COM
// apartment before the first job runs, also after a restart.
struct ComJob : BackgroundJob {
    std::atomic<HRESULT>* seen;
};
HRESULT ComWork(BackgroundJob* b, LONG phase) {
    if (phase == 0) {
        // S_FALSE: the thread already had its apartment.
        const HRESULT hr = CoInitialize(nullptr);
        if (SUCCEEDED(hr)) CoUninitialize();
        static_cast<ComJob*>(b)->seen->store(hr);
    }
    return S_OK;
}

TEST(BgOps, JobsRunWithCom) {
    for (int round = 0; round < 2; ++round) {
        std::atomic<HRESULT> seen{E_PENDING};
        auto* job = BgOps_AllocJobOf<ComJob>();
        job->work = ComWork;
        job->seen = &seen;
        ASSERT_EQ(BgOps_QueueJob(job), S_OK);
        BgOps_WaitUntilIdle();
        EXPECT_EQ(seen.load(), S_FALSE) << round;
        BgOps_StopWorker();
    }
}

// A requeued job goes to the head of the run queue: it runs before jobs queued earlier.
TEST(BgOps, ARequeuedJobRunsBeforeTheJobsWaiting) {
    Trace trace;
    std::atomic<bool> release{false};
    CountJob* first = Make(1, &trace, &release);
    ASSERT_EQ(BgOps_QueueJob(first), S_OK);
    ASSERT_EQ(BgOps_QueueJob(Make(2, &trace)), S_OK);
    UntilRunning(first);
    EXPECT_EQ(BgOps_RequeueJob(Make(3, &trace)), 0);
    EXPECT_EQ(BgOps_RequeueJob(nullptr), 0);
    release = true;
    BgOps_WaitUntilIdle();
    std::vector<std::string> work;
    for (const std::string& e : trace.Events())
        if (e[0] == 'w') work.push_back(e);
    EXPECT_EQ(work, (std::vector<std::string>{"work 1", "work 3", "work 2"}));
    EXPECT_TRUE(trace.Has("done 3 " + kOk));
}

// Jobs move between the run queue and the held queue whole and in order: held jobs moved to
// the run queue run before the failure's completion decides; jobs moved to the held queue
// wait there until they are moved back. A move within one queue moves nothing.
TEST(BgOps, MovingAQueueMovesEveryJobInOrder) {
    {
        Trace trace;
        ASSERT_EQ(BgOps_QueueJob(Make(1, &trace, nullptr, E_FAIL)), S_OK);
        while (!BgOps_IsHeld()) Sleep(1);
        ASSERT_EQ(BgOps_QueueJob(Make(2, &trace)), S_OK);
        ASSERT_EQ(BgOps_QueueJob(Make(3, &trace)), S_OK);
        EXPECT_EQ(BgOps_MoveQueue(kBgOpsHeldQueue, kBgOpsHeldQueue), 0);
        EXPECT_EQ(BgOps_MoveQueue(kBgOpsHeldQueue, kBgOpsRunQueue), 2);
        UntilTraced(trace, "work 3");
        EXPECT_EQ(trace.Events(), (std::vector<std::string>{"work 1", "work 2", "work 3"}));
        BgOps_WaitUntilIdle();
        EXPECT_FALSE(BgOps_IsHeld());
        EXPECT_TRUE(trace.Has("done 3 " + kOk));
    }
    {
        Trace trace;
        std::atomic<bool> release{false};
        CountJob* first = Make(1, &trace, &release);
        ASSERT_EQ(BgOps_QueueJob(first), S_OK);
        UntilRunning(first);
        ASSERT_EQ(BgOps_QueueJob(Make(2, &trace)), S_OK);
        ASSERT_EQ(BgOps_QueueJob(Make(3, &trace)), S_OK);
        EXPECT_EQ(BgOps_MoveQueue(kBgOpsRunQueue, kBgOpsHeldQueue), 2);
        EXPECT_EQ(BgOps_MoveQueue(kBgOpsRunQueue, kBgOpsRunQueue), 0);
        release = true;
        UntilTraced(trace, "work 1");
        // Nothing of the held queue runs by itself.
        Sleep(50);
        EXPECT_EQ(trace.Events(), (std::vector<std::string>{"work 1"}));
        EXPECT_EQ(BgOps_MoveQueue(kBgOpsHeldQueue, kBgOpsRunQueue), 2);
        BgOps_WaitUntilIdle();
        std::vector<std::string> work;
        for (const std::string& e : trace.Events())
            if (e[0] == 'w') work.push_back(e);
        EXPECT_EQ(work, (std::vector<std::string>{"work 1", "work 2", "work 3"}));
    }
}

// A recorded result is the worker's last outcome and one more job done.
TEST(BgOps, ARecordedResultIsTheLastOutcomeAndOneMoreDone) {
    BgOps_WaitUntilIdle();
    const struct {
        HRESULT result;
        LONG outcome;
    } cases[] = {{E_FAIL, 2}, {KWBGJOB_E_CANCELLED, 1}, {S_FALSE, 0}, {S_OK, 0}};
    for (const auto& c : cases) {
        LONG before = 0, after = 0;
        BgOps_GetStatus(nullptr, nullptr, nullptr, &before, nullptr);
        BgOps_SetLastResult(nullptr, c.result);
        HRESULT last = S_OK;
        BgOps_GetStatus(nullptr, nullptr, nullptr, &after, &last);
        EXPECT_EQ(last, c.result);
        EXPECT_EQ(after, before + 1);
        EXPECT_EQ(BgOps_GetLastOutcome(), c.outcome) << std::hex << unsigned(c.result);
    }
}

}  // namespace
