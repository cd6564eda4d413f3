// Under the sanitizers their allocator's hook sees every allocation (malloc and new) and the
// sanitizer keeps its own operator new; a plain build replaces the global operator new.
#include "testing/rtalloc.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <unistd.h>

#include "platform/realtime.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KW_RTALLOC_SANITIZER 1
// Declared by hand; the sanitizer runtime linked into the program supplies both functions.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));
extern "C" void __sanitizer_print_stack_trace();
#else
#include <execinfo.h>
#define KW_RTALLOC_SANITIZER 0
#endif

namespace kwtest {
namespace {

// Constant-initialized, so allocations made before main can already use it. Relaxed order is
// enough, as no other data is published through the count.
std::atomic<long long> g_rtAllocations{0};
// 0 count, 1 print the first stacks, 2 abort at the first.
int g_rtMode = 0;
constexpr long long kTracedStacks = 20;

void PrintStack() {
#if KW_RTALLOC_SANITIZER
    __sanitizer_print_stack_trace();
#else
    // The frames sit on the stack and backtrace_symbols_fd writes straight to the descriptor,
    // whereas backtrace_symbols would return allocated memory.
    void* frames[48];
    backtrace_symbols_fd(frames, backtrace(frames, 48), 2);
#endif
}

// Called for each allocation the hook or the replaced operators see, so threads without the mark
// leave at once.
void CountMarked(size_t size) {
    if (!KwRealTimeIsMarked()) return;
    // fetch_add gives the old value, so n is this allocation's own number, starting at 1. In trace
    // mode numbers 1 to 20 print and later ones are only counted.
    const long long n = g_rtAllocations.fetch_add(1, std::memory_order_relaxed) + 1;
    if (g_rtMode == 0 || (g_rtMode == 1 && n > kTracedStacks)) return;
    // Inside the allocator: nothing here allocates, the line goes out through write().
    char line[96];
    // The fixed text is 44 characters and a 64-bit size has at most 20 digits, so the line fits
    // the buffer uncut.
    const int len = std::snprintf(line, sizeof line, "allocation of %zu bytes on a real-time thread:\n", size);
    if (len > 0 && write(2, line, size_t(len)) < 0) std::abort();
    PrintStack();
    if (g_rtMode == 2) std::abort();
}

#if KW_RTALLOC_SANITIZER
void MallocHook(const volatile void*, size_t size) {
    CountMarked(size);
}
// Frees are not counted, but the install call takes a pair of hooks.
void FreeHook(const volatile void*) {}
#endif

}  // namespace

void InstallRealTimeAllocationTrap() {
    // Unset or any other value leaves the mode at counting. g_rtMode is a plain int, so it has to
    // be set before other threads allocate. In a plain build the operators count even before this
    // call.
    const char* mode = std::getenv("KW_RT_ALLOC");
    if (mode && std::strcmp(mode, "trace") == 0) g_rtMode = 1;
    if (mode && std::strcmp(mode, "abort") == 0) g_rtMode = 2;
#if KW_RTALLOC_SANITIZER
    __sanitizer_install_malloc_and_free_hooks(&MallocHook, &FreeHook);
#endif
}

long long RealTimeAllocations() {
    return g_rtAllocations.load(std::memory_order_relaxed);
}

#if !KW_RTALLOC_SANITIZER
// The replaced allocation functions of a plain build.
void* CountedAlloc(size_t size, size_t align, bool nothrow) {
    CountMarked(size);
    // operator new must give a non-null pointer for size 0, while malloc(0) may return null.
    if (size == 0) size = 1;
    // aligned_alloc is given a multiple of the alignment: 100 bytes at 64 become 163 / 64 * 64 =
    // 128. The plain forms pass 0 and so use malloc.
    void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (size + align - 1) / align * align)
                                                : std::malloc(size);
    // The nothrow forms are noexcept, so a throw there would end the program; they return null
    // instead.
    if (!p && !nothrow) throw std::bad_alloc();
    return p;
}
#endif

}  // namespace kwtest

#if !KW_RTALLOC_SANITIZER
void* operator new(size_t n) {
    return kwtest::CountedAlloc(n, 0, false);
}
void* operator new[](size_t n) {
    return kwtest::CountedAlloc(n, 0, false);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return kwtest::CountedAlloc(n, 0, true);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return kwtest::CountedAlloc(n, 0, true);
}
void* operator new(size_t n, std::align_val_t a) {
    return kwtest::CountedAlloc(n, size_t(a), false);
}
void* operator new[](size_t n, std::align_val_t a) {
    return kwtest::CountedAlloc(n, size_t(a), false);
}
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return kwtest::CountedAlloc(n, size_t(a), true);
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return kwtest::CountedAlloc(n, size_t(a), true);
}
// free accepts blocks from both malloc and aligned_alloc, as well as null, so every delete form
// can ignore size and alignment. A change of allocator in CountedAlloc must be matched in all of
// them.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
#endif
