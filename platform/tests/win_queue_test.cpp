// Message queues: retrieval order and filters, remove flags, quit, sends within and across
// threads (no deadlock when two threads send to each other), send timeouts, timers, and
// waits on the queue together with events.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/sync.h"
#include "platform/tests/win_log.h"
#include "platform/window.h"

namespace {

HWND MakeWindow(WNDPROC proc = DefWindowProcA) {
    static int n = 0;
    std::string cls = "QueueWnd" + std::to_string(++n);
    wintest::RegisterOnce(cls.c_str(), proc);
    return CreateWindowExA(0, cls.c_str(), "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

void Drain() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
}

TEST(Queue, PeekFiltersRemoveFlagsAndOrder) {
    HWND a = MakeWindow(), b = MakeWindow();
    Drain();
    PostMessageA(a, WM_USER + 1, 1, 0);
    PostMessageA(b, WM_USER + 2, 2, 0);
    PostMessageA(a, WM_USER + 3, 3, 0);
    PostThreadMessageA(GetCurrentThreadId(), WM_USER + 4, 4, 0);

    struct Case {
        const char* what;
        HWND filter;
        UINT lo, hi, flags;
        bool found;
        UINT msg;
    } cases[] = {
        {"no remove leaves it", nullptr, 0, 0, PM_NOREMOVE, true, WM_USER + 1},
        {"window filter", b, 0, 0, PM_NOREMOVE, true, WM_USER + 2},
        {"range filter", nullptr, WM_USER + 3, WM_USER + 4, PM_NOREMOVE, true, WM_USER + 3},
        {"thread messages only", reinterpret_cast<HWND>(-1), 0, 0, PM_NOREMOVE, true, WM_USER + 4},
        {"range outside everything", nullptr, WM_USER + 10, WM_USER + 20, PM_REMOVE, false, 0},
        {"remove from the middle", a, WM_USER + 3, WM_USER + 3, PM_REMOVE, true, WM_USER + 3},
        {"removed one is gone", a, WM_USER + 3, WM_USER + 3, PM_REMOVE, false, 0},
        {"first in post order", nullptr, 0, 0, PM_REMOVE, true, WM_USER + 1},
        {"then the next", nullptr, 0, 0, PM_REMOVE, true, WM_USER + 2},
        {"kind filter excludes posts", nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT, false, 0},
        {"last", nullptr, 0, 0, PM_REMOVE | PM_QS_POSTMESSAGE, true, WM_USER + 4},
        {"empty", nullptr, 0, 0, PM_REMOVE, false, 0},
    };
    for (const Case& c : cases) {
        MSG m{};
        BOOL got = PeekMessageA(&m, c.filter, c.lo, c.hi, c.flags);
        EXPECT_EQ(got != FALSE, c.found) << c.what;
        if (got && c.found) {
            EXPECT_EQ(m.message, c.msg) << c.what;
        }
    }
    // Posts to a window that died are dropped, not delivered to a stale handle.
    PostMessageA(a, WM_USER + 5, 0, 0);
    DestroyWindow(a);
    MSG m;
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(PostMessageA(a, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    DestroyWindow(b);
}

TEST(Queue, QuitComesAfterPostedMessagesAndEndsGetMessage) {
    HWND a = MakeWindow();
    Drain();
    PostQuitMessage(7);
    PostMessageA(a, WM_USER, 0, 0);
    MSG m;
    ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, WM_USER);
    EXPECT_FALSE(GetMessageA(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(GetMessageA(&m, reinterpret_cast<HWND>(0x12345), 0, 0), -1);  // an invalid filter window
    DestroyWindow(a);
}

// WM_USER answers wParam * 10; WM_USER + 1 first sends WM_USER back to the window in lParam.
LRESULT PingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_USER) return static_cast<LRESULT>(wParam) * 10;
    if (msg == WM_USER + 1) {
        // Sent from the other thread while this thread is itself sending to it.
        return 1000 + SendMessageA(reinterpret_cast<HWND>(lParam), WM_USER, wParam, 0);
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST(Queue, CrossThreadSendsServeEachOtherWithoutDeadlock) {
    HWND mine = MakeWindow(PingProc);
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE theirSendsDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<HWND> theirs{nullptr};
    std::atomic<LRESULT> theirResult{0};
    std::thread other([&] {
        HWND w = MakeWindow(PingProc);
        theirs = w;
        SetEvent(ready);
        // Sends to our window while we send to theirs: each waiting sender serves the other.
        for (int i = 0; i < 50; ++i) theirResult += SendMessageA(mine, WM_USER + 1, 1, reinterpret_cast<LPARAM>(w));
        SetEvent(theirSendsDone);
        // Keep serving until the main thread is done with us.
        while (WaitForSingleObject(done, 0) != WAIT_OBJECT_0) {
            MSG m;
            while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
            MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_ALLINPUT);
        }
        DestroyWindow(w);
    });
    WaitForSingleObject(ready, INFINITE);
    LRESULT total = 0;
    for (int i = 0; i < 50; ++i) total += SendMessageA(theirs, WM_USER + 1, 2, reinterpret_cast<LPARAM>(mine));
    // Serve the rest of their sends before letting them go.
    while (MsgWaitForMultipleObjects(1, &theirSendsDone, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    }
    SetEvent(done);
    other.join();
    EXPECT_EQ(total, 50 * (1000 + 20));
    EXPECT_EQ(theirResult.load(), 50 * (1000 + 10));
    CloseHandle(ready);
    CloseHandle(done);
    CloseHandle(theirSendsDone);
    DestroyWindow(mine);
}

TEST(Queue, SendTimeoutGivesUpAndLateRepliesAreHarmless) {
    HWND mine = MakeWindow();
    HANDLE created = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<HWND> theirs{nullptr};
    std::thread other([&] {
        HWND w = MakeWindow(PingProc);
        theirs = w;
        SetEvent(created);
        WaitForSingleObject(release, INFINITE);  // not pumping: sends to it wait
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
        DestroyWindow(w);
    });
    WaitForSingleObject(created, INFINITE);
    DWORD_PTR result = 99;
    EXPECT_EQ(SendMessageTimeoutA(theirs, WM_USER, 3, 0, SMTO_NORMAL, 20, &result), 0);
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    EXPECT_EQ(result, 0u);
    SetEvent(release);
    other.join();
    // To a window of this thread it is a direct call.
    EXPECT_EQ(SendMessageTimeoutA(mine, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 1, &result), 1);
    EXPECT_EQ(SendMessageTimeoutA(theirs, WM_USER, 0, 0, SMTO_NORMAL, 10, &result), 0);  // the thread ended
    CloseHandle(created);
    CloseHandle(release);
    DestroyWindow(mine);
}

int g_timerCalls = 0;
void CALLBACK TimerCallback(HWND, UINT, UINT_PTR, DWORD) { ++g_timerCalls; }

TEST(Queue, TimersComeAsOneMessageAtATimeAndStopWhenKilled) {
    HWND w = MakeWindow();
    Drain();
    EXPECT_EQ(SetTimer(w, 5, 10, nullptr), 5u);
    MSG m;
    int timers = 0;
    while (timers < 3 && GetMessageA(&m, nullptr, 0, 0)) {
        if (m.message == WM_TIMER) {
            EXPECT_EQ(m.hwnd, w);
            EXPECT_EQ(m.wParam, 5u);
            ++timers;
        }
    }
    EXPECT_TRUE(KillTimer(w, 5));
    EXPECT_FALSE(KillTimer(w, 5));
    Sleep(30);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));

    // A thread timer with a callback: DispatchMessage calls it.
    UINT_PTR id = SetTimer(nullptr, 0, 10, TimerCallback);
    ASSERT_NE(id, 0u);
    while (g_timerCalls == 0 && GetMessageA(&m, nullptr, 0, 0)) DispatchMessageA(&m);
    EXPECT_TRUE(KillTimer(nullptr, id));
    // A posted WM_TIMER naming an arbitrary callback is not followed.
    PostMessageA(w, WM_TIMER, 1, 0x1234);
    ASSERT_TRUE(PeekMessageA(&m, w, WM_TIMER, WM_TIMER, PM_REMOVE));
    DispatchMessageA(&m);
    // Timers of a destroyed window go with it.
    SetTimer(w, 6, 10, nullptr);
    DestroyWindow(w);
    Sleep(20);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
}

TEST(Queue, MsgWaitWakesOnEventsOnInputAndOnTimers) {
    HWND w = MakeWindow();
    Drain();
    HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    struct Case {
        const char* what;
        int action;  // 0 nothing, 1 set the event from a thread, 2 post from a thread, 3 post to self first
        DWORD mask;
        DWORD timeout;
        DWORD expected;
    } cases[] = {
        {"times out", 0, QS_ALLINPUT, 20, WAIT_TIMEOUT},
        {"event from another thread", 1, QS_ALLINPUT, INFINITE, WAIT_OBJECT_0},
        {"post from another thread", 2, QS_ALLINPUT, INFINITE, WAIT_OBJECT_0 + 1},
        {"post outside the mask", 3, QS_KEY, 20, WAIT_TIMEOUT},
        {"post already there", 3, QS_POSTMESSAGE, INFINITE, WAIT_OBJECT_0 + 1},
    };
    for (const Case& c : cases) {
        std::thread helper;
        if (c.action == 1) helper = std::thread([&] { SetEvent(ev); });
        if (c.action == 2) helper = std::thread([&] { PostMessageA(w, WM_USER, 0, 0); });
        if (c.action == 3) PostMessageA(w, WM_USER, 0, 0);
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, c.timeout, c.mask), c.expected) << c.what;
        if (helper.joinable()) helper.join();
        Drain();
    }
    // Input that was looked at (and left) is not new: only new arrivals wake the wait.
    PostMessageA(w, WM_USER, 0, 0);
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT), WAIT_TIMEOUT);
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);
    Drain();
    // A due timer wakes a wait that includes QS_TIMER.
    SetTimer(w, 1, 10, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_TIMER), WAIT_OBJECT_0);
    KillTimer(w, 1);
    // A send from another thread wakes a wait for QS_SENDMESSAGE, and is served by the next peek.
    std::thread sender([&] { SendMessageA(w, WM_USER, 0, 0); });
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_SENDMESSAGE), WAIT_OBJECT_0);
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
    sender.join();
    HANDLE bogus = reinterpret_cast<HANDLE>(0x7777);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &bogus, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
    CloseHandle(ev);
    DestroyWindow(w);
}

}  // namespace
