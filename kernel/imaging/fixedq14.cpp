// Q14 fixed-point arithmetic (16384 = 1.0) and the small DIB helpers that the rasteriser, the
// compositing and the imaging code share. Per pixel or per span; any thread.
#include <cstdint>

#include "kernel/imaging/imaging_internal.h"
#include "platform/memory.h"

LONG KwFixedDivQ14(LONG a, LONG b) {
    // Callers promise a non-zero divisor and a quotient that fits; a broken promise gives a
    // defined answer (0, or the nearest representable quotient) instead of a trap.
    if (b == 0) return 0;
    const long long q = (static_cast<long long>(a) * KWQ14_ONE) / b;
    return q > INT32_MAX ? INT32_MAX : q < INT32_MIN ? INT32_MIN : static_cast<LONG>(q);
}

LONG KwMulQ14(LONG a, LONG b) {
    return static_cast<LONG>(static_cast<unsigned long long>((static_cast<long long>(a) * b) >> 14));
}

LONG KwCeilQ14(LONG v) {
    return static_cast<LONG>(((static_cast<uint32_t>(v) - 1) | 16383u) + 1);
}

LONG KwFloorQ14(LONG v) {
    return static_cast<LONG>(static_cast<uint32_t>(v) & ~16383u);
}

BYTE* KwDibResolveBits(const BITMAPINFOHEADER* header, const void* bits) {
    return bits ? static_cast<BYTE*>(const_cast<void*>(bits)) : KwDibGetBits(header);
}

void* KwGlobalAllocLocked(SIZE_T bytes) {
    const HGLOBAL mem = GlobalAlloc(GMEM_ZEROINIT, bytes);
    if (!mem) return nullptr;
    void* p = GlobalLock(mem);
    if (!p) GlobalFree(mem);
    return p;
}

namespace kwimaging {

namespace {
thread_local int t_failAfter = -1;
}

void* AllocBlock(size_t bytes) {
    if (t_failAfter >= 0 && t_failAfter-- == 0) return nullptr;
    return KwGlobalAllocLocked(bytes);
}

void FreeBlock(void* p) {
    if (!p) return;
    const HGLOBAL mem = GlobalHandle(p);
    GlobalUnlock(mem);
    GlobalFree(mem);
}

void FailBlockAllocAfter(int n) {
    t_failAfter = n;
}

}  // namespace kwimaging
