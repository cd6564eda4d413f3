// Apartment bookkeeping and task memory of the COM runtime. Everything runs in-process and
// objects are called directly, so an apartment is only a per-thread count and mode that
// decides the results of CoInitialize(Ex)/CoUninitialize and whether activation is allowed.
#include <atomic>
#include <cstdlib>

#include "com_internal.h"

namespace {

std::atomic<int> g_multithreadedThreads{0};

struct ThreadApartment {
    ULONG count = 0;
    DWORD mode = 0;  // COINIT_APARTMENTTHREADED or COINIT_MULTITHREADED while count > 0
    // A thread that ends without balancing its calls leaves the multithreaded apartment.
    ~ThreadApartment() {
        if (count > 0 && mode == COINIT_MULTITHREADED) --g_multithreadedThreads;
    }
};

thread_local ThreadApartment t_apartment;

constexpr DWORD kModeMask = COINIT_APARTMENTTHREADED;

}  // namespace

namespace platform_com {

bool ThreadIsInitialised() {
    return t_apartment.count > 0 || g_multithreadedThreads.load() > 0;
}

}  // namespace platform_com

extern "C" {

HRESULT CoInitializeEx(LPVOID, DWORD coInit) {
    const DWORD mode = coInit & kModeMask;
    ThreadApartment& a = t_apartment;
    if (a.count > 0) {
        if (a.mode != mode) return RPC_E_CHANGED_MODE;
        ++a.count;
        return S_FALSE;
    }
    a.count = 1;
    a.mode = mode;
    if (mode == COINIT_MULTITHREADED) ++g_multithreadedThreads;
    return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) {
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
    ThreadApartment& a = t_apartment;
    if (a.count == 0) return;  // unbalanced call: nothing to undo
    if (--a.count == 0 && a.mode == COINIT_MULTITHREADED) --g_multithreadedThreads;
}

HRESULT OleInitialize(LPVOID reserved) {
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}
void OleUninitialize() {
    CoUninitialize();
}

LPVOID CoTaskMemAlloc(SIZE_T bytes) {
    return std::malloc(bytes ? bytes : 1);
}

LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T bytes) {
    return std::realloc(block, bytes ? bytes : 1);
}

void CoTaskMemFree(LPVOID block) {
    std::free(block);
}
}
