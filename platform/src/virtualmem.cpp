// Page reservations over mmap and mprotect. The layer remembers each reservation's size so
// that MEM_RELEASE can unmap it from its address alone.
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/memory.h"

namespace {

std::mutex& ReservationLock() {
    static std::mutex m;
    return m;
}
std::map<uintptr_t, size_t>& Reservations() {
    static std::map<uintptr_t, size_t> r;
    return r;
}

size_t RoundUp(size_t v, size_t page) { return (v + page - 1) / page * page; }

// The reservation that holds [p, p + n), or none.
bool InsideReservation(uintptr_t p, size_t n) {
    auto& r = Reservations();
    auto it = r.upper_bound(p);
    if (it == r.begin()) return false;
    --it;
    return p >= it->first && p + n <= it->first + it->second;
}

}  // namespace

SIZE_T KwPageSize() {
    static const SIZE_T page = SIZE_T(sysconf(_SC_PAGESIZE));
    return page;
}

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
    if (!size || !(type & (MEM_COMMIT | MEM_RESERVE))) return nullptr;
    const size_t page = KwPageSize();
    const int prot = protect == PAGE_NOACCESS ? PROT_NONE : PROT_READ | PROT_WRITE;
    std::lock_guard<std::mutex> lock(ReservationLock());
    if (type & MEM_RESERVE) {
        if (address) return nullptr;  // the layer chooses where reservations go
        const size_t bytes = RoundUp(size, page);
        void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        if ((type & MEM_COMMIT) && mprotect(p, bytes, prot) != 0) {
            munmap(p, bytes);
            return nullptr;
        }
        Reservations()[uintptr_t(p)] = bytes;
        return p;
    }
    // Commit inside an existing reservation.
    const uintptr_t start = uintptr_t(address) / page * page;
    const size_t bytes = RoundUp(uintptr_t(address) + size - start, page);
    if (!address || !InsideReservation(start, bytes)) return nullptr;
    if (mprotect(reinterpret_cast<void*>(start), bytes, prot) != 0) return nullptr;
    return address;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type) {
    if (!address) return FALSE;
    const size_t page = KwPageSize();
    std::lock_guard<std::mutex> lock(ReservationLock());
    auto& r = Reservations();
    if (type == MEM_RELEASE) {
        auto it = r.find(uintptr_t(address));
        if (size || it == r.end()) return FALSE;
        munmap(address, it->second);
        r.erase(it);
        return TRUE;
    }
    if (type == MEM_DECOMMIT) {
        const uintptr_t start = uintptr_t(address) / page * page;
        const size_t bytes = RoundUp(uintptr_t(address) + size - start, page);
        if (!size || !InsideReservation(start, bytes)) return FALSE;
        // Fresh anonymous pages: the old contents are gone, as a decommit promises.
        void* p = mmap(reinterpret_cast<void*>(start), bytes, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
        return p != MAP_FAILED;
    }
    return FALSE;
}
