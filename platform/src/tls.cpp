// Thread-local storage slots (TlsAlloc/TlsFree/TlsGetValue/TlsSetValue). Owns the slot table
// and each thread's values; values of a freed slot read as null in every thread, so a slot
// handed out again never shows a previous owner's pointer. Load: Get/Set are lock-free.
#include <atomic>
#include <mutex>

#include "platform/sync.h"

namespace {

constexpr DWORD kSlots = TLS_MINIMUM_AVAILABLE + 1024;

struct Cell {
    std::uint32_t generation;
    LPVOID value;
};

std::mutex g_allocLock;
std::atomic<bool> g_used[kSlots];
// A slot's generation moves on when it is freed; a thread's value counts only when it was
// stored under the current generation.
std::atomic<std::uint32_t> g_generation[kSlots];

// One thread's values, allocated on the first set and freed when the thread ends.
struct ThreadCells {
    Cell* cells = nullptr;
    ~ThreadCells() {
        delete[] cells;
        cells = nullptr;
        gone = true;
    }
    static thread_local bool gone;
};
thread_local bool ThreadCells::gone = false;

ThreadCells& Cells() {
    static thread_local ThreadCells cells;
    return cells;
}

bool ValidIndex(DWORD index) {
    if (index < kSlots && g_used[index].load(std::memory_order_acquire)) return true;
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

}  // namespace

extern "C" {

DWORD TlsAlloc() {
    std::lock_guard<std::mutex> guard(g_allocLock);
    for (DWORD i = 0; i < kSlots; ++i) {
        if (!g_used[i].load(std::memory_order_relaxed)) {
            g_generation[i].fetch_add(1, std::memory_order_relaxed);  // never 0: fresh cells hold 0
            g_used[i].store(true, std::memory_order_release);
            return i;
        }
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
}

BOOL TlsFree(DWORD index) {
    std::lock_guard<std::mutex> guard(g_allocLock);
    if (!ValidIndex(index)) return FALSE;
    g_used[index].store(false, std::memory_order_release);
    return TRUE;
}

LPVOID TlsGetValue(DWORD index) {
    if (!ValidIndex(index)) return nullptr;
    SetLastError(ERROR_SUCCESS);  // lets callers tell a stored null from a failure
    if (ThreadCells::gone) return nullptr;
    const Cell* cells = Cells().cells;
    if (!cells) return nullptr;
    const Cell& c = cells[index];
    return c.generation == g_generation[index].load(std::memory_order_relaxed) ? c.value : nullptr;
}

BOOL TlsSetValue(DWORD index, LPVOID value) {
    if (!ValidIndex(index)) return FALSE;
    if (ThreadCells::gone) {  // the thread is ending: nothing may be stored any more
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    ThreadCells& tc = Cells();
    if (!tc.cells) tc.cells = new Cell[kSlots]();
    tc.cells[index] = Cell{g_generation[index].load(std::memory_order_relaxed), value};
    return TRUE;
}

}  // extern "C"
