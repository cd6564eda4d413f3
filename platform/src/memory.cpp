// Global-memory blocks and private heaps. Every block carries a header in front of its
// data; live blocks and handles are tracked in tables so that a stale pointer or handle is
// refused instead of freeing foreign memory. Not for audio threads: allocation takes a lock.
#include "platform/memory.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>

namespace {

struct Heap;

// Sits in front of the caller's bytes; 32 bytes keeps the data 16-byte aligned.
struct alignas(16) BlockHeader {
    SIZE_T size;
    void* handle;  // moveable handle record, or null for a fixed block
    Heap* heap;    // owning private heap, or null for global memory
    UINT flags;
    UINT lockCount;
};
static_assert(sizeof(BlockHeader) % 16 == 0, "data alignment");

// A moveable HGLOBAL points at this small record rather than at the data. The record keeps its
// address while GlobalReAlloc moves the block behind it, so the handle the caller holds stays
// valid.
struct MoveableHandle {
    BlockHeader* block;
};

// A private heap has no memory region of its own: its blocks come from malloc like the global
// ones, and the set records which of them belong to it. That set is what HeapDestroy frees and
// what the other heap calls check a pointer against.
struct Heap {
    DWORD options;
    std::unordered_set<BlockHeader*> blocks;
};

// One mutex guards all the tables, every heap's block set and the lock counts. It is not
// recursive, so code that holds it must not call another function here that takes it.
std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}
// Live fixed-block data pointers and moveable handles; allocated once, kept until exit.
std::unordered_set<void*>& FixedBlocks() {
    static auto* s = new std::unordered_set<void*>();
    return *s;
}
std::unordered_set<MoveableHandle*>& Handles() {
    static auto* s = new std::unordered_set<MoveableHandle*>();
    return *s;
}
// Data address of every moveable block -> its handle record, for GlobalHandle.
std::unordered_map<void*, MoveableHandle*>& MoveableData() {
    static auto* m = new std::unordered_map<void*, MoveableHandle*>();
    return *m;
}
std::unordered_set<Heap*>& Heaps() {
    static auto* s = new std::unordered_set<Heap*>();
    return *s;
}

// DataOf and HeaderOf are inverses: with a 32-byte header at 0x1000 the data starts at 0x1020.
// HeaderOf is plain address arithmetic and checks nothing, so its result may be dereferenced only
// after a table lookup has succeeded.
void* DataOf(BlockHeader* h) { return reinterpret_cast<BYTE*>(h) + sizeof(BlockHeader); }
BlockHeader* HeaderOf(const void* data) {
    return reinterpret_cast<BlockHeader*>(const_cast<BYTE*>(static_cast<const BYTE*>(data)) - sizeof(BlockHeader));
}

BlockHeader* NewBlock(SIZE_T bytes, bool zero) {
    // Without this check the sum below could wrap: SIZE_MAX - 10 plus a 32-byte header comes to
    // 21, a tiny block that claims a huge size.
    if (bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    void* raw = zero ? std::calloc(1, sizeof(BlockHeader) + bytes) : std::malloc(sizeof(BlockHeader) + bytes);
    if (!raw) return nullptr;
    // Clears the header in both cases, since malloc leaves it undefined; the null handle and heap
    // then mark a fixed global block until the caller fills them in. A request for 0 bytes still
    // yields a real block with its own address.
    auto* h = new (raw) BlockHeader{};
    h->size = bytes;
    return h;
}

// Resolves a global handle (fixed pointer or moveable record) to its block; lock held.
BlockHeader* ResolveLocked(HGLOBAL mem) {
    if (!mem) return nullptr;
    // Both lookups compare pointer values only, so a stale or foreign value is never read; a
    // record is dereferenced only once it is known to be live.
    if (FixedBlocks().count(mem)) return HeaderOf(mem);
    auto* mh = static_cast<MoveableHandle*>(mem);
    if (Handles().count(mh)) return mh->block;
    return nullptr;
}

}  // namespace

extern "C" {

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    BlockHeader* block = NewBlock(bytes, (flags & GMEM_ZEROINIT) != 0);
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    block->flags = flags;
    std::lock_guard<std::mutex> guard(Lock());
    if (flags & GMEM_MOVEABLE) {
        auto* mh = new (std::nothrow) MoveableHandle{block};
        if (!mh) {
            // The block is in no table yet, so freeing it is all the cleanup needed.
            std::free(block);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        block->handle = mh;
        Handles().insert(mh);
        MoveableData()[DataOf(block)] = mh;
        return mh;
    }
    FixedBlocks().insert(DataOf(block));
    return DataOf(block);
}

LPVOID GlobalLock(HGLOBAL mem) {
    std::lock_guard<std::mutex> guard(Lock());
    BlockHeader* block = ResolveLocked(mem);
    if (!block) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Only moveable blocks count their locks; a fixed block gets the same pointer back each time.
    if (block->handle) ++block->lockCount;
    return DataOf(block);
}

BOOL GlobalUnlock(HGLOBAL mem) {
    std::lock_guard<std::mutex> guard(Lock());
    BlockHeader* block = ResolveLocked(mem);
    if (!block) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!block->handle) return TRUE;  // fixed blocks are always "locked"
    if (block->lockCount == 0) {
        SetLastError(ERROR_NOT_LOCKED_COMPAT);
        return FALSE;
    }
    --block->lockCount;
    // FALSE has two meanings here, and the last error tells them apart. Going from 2 locks to 1
    // returns TRUE; going from 1 to 0 returns FALSE with NO_ERROR, while a real failure returns
    // FALSE with an error code.
    SetLastError(NO_ERROR);
    return block->lockCount > 0 ? TRUE : FALSE;
}

HGLOBAL GlobalHandle(LPCVOID ptr) {
    if (!ptr) return nullptr;
    std::lock_guard<std::mutex> guard(Lock());
    if (FixedBlocks().count(const_cast<void*>(ptr))) return const_cast<void*>(ptr);
    auto it = MoveableData().find(const_cast<void*>(ptr));
    if (it != MoveableData().end()) return it->second;
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

SIZE_T GlobalSize(HGLOBAL mem) {
    std::lock_guard<std::mutex> guard(Lock());
    BlockHeader* block = ResolveLocked(mem);
    if (!block) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return block->size;
}

UINT GlobalFlags(HGLOBAL mem) {
    std::lock_guard<std::mutex> guard(Lock());
    BlockHeader* block = ResolveLocked(mem);
    if (!block) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0x8000u;  // GMEM_INVALID_HANDLE
    }
    // Only the low byte of the lock count is reported, so 3 locks give 3 and 256 would read as 0.
    return block->lockCount & 0xFFu;
}

HGLOBAL GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags) {
    std::lock_guard<std::mutex> guard(Lock());
    BlockHeader* block = ResolveLocked(mem);
    if (!block) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (flags & GMEM_MODIFY) return mem;  // only attribute changes; nothing to do here
    const bool moveableHandle = block->handle != nullptr;
    // A fixed block may move only when the caller allows it; a locked moveable one may not.
    const bool mayMove = moveableHandle ? block->lockCount == 0 : (flags & GMEM_MOVEABLE) != 0;
    const SIZE_T oldSize = block->size;
    if (!mayMove && bytes > oldSize) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The allocation keeps its real extent and only the recorded size drops. Later calls judge by
    // that size: a fixed block cut from 100 to 40 bytes is refused 60 unless GMEM_MOVEABLE is
    // passed.
    if (!mayMove) {  // shrink in place
        block->size = bytes;
        return mem;
    }
    // The table entry goes before realloc, because afterwards the old address may no longer belong
    // to this block.
    if (!moveableHandle) FixedBlocks().erase(DataOf(block));
    else MoveableData().erase(DataOf(block));
    void* raw = std::realloc(block, sizeof(BlockHeader) + bytes);
    if (!raw) {
        // A failed realloc leaves the old block intact, so its entry is put back and the caller's
        // handle keeps working.
        if (!moveableHandle) FixedBlocks().insert(DataOf(block));
        else MoveableData()[DataOf(block)] = static_cast<MoveableHandle*>(block->handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    block = static_cast<BlockHeader*>(raw);
    // Clears just the added tail: growing from 16 to 40 bytes zeroes 24 bytes from offset 16.
    if (bytes > oldSize && (flags & GMEM_ZEROINIT))
        std::memset(static_cast<BYTE*>(DataOf(block)) + oldSize, 0, bytes - oldSize);
    block->size = bytes;
    if (moveableHandle) {
        // The header travelled with the data, so it still names the record, which now has to point
        // at the new address.
        auto* mh = static_cast<MoveableHandle*>(block->handle);
        mh->block = block;
        MoveableData()[DataOf(block)] = mh;
        return mh;
    }
    FixedBlocks().insert(DataOf(block));
    return DataOf(block);
}

HGLOBAL GlobalFree(HGLOBAL mem) {
    if (!mem) return nullptr;
    std::lock_guard<std::mutex> guard(Lock());
    // Erasing is both the validity check and the removal, so a second free of the same value finds
    // nothing and is refused. Success returns null, failure returns the handle itself.
    if (FixedBlocks().erase(mem)) {
        std::free(HeaderOf(mem));
        return nullptr;
    }
    auto* mh = static_cast<MoveableHandle*>(mem);
    if (Handles().erase(mh)) {
        MoveableData().erase(DataOf(mh->block));
        std::free(mh->block);
        delete mh;
        return nullptr;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return mem;
}

// The Local functions share the Global tables, so a block from one family can be used and freed
// through the other. They take no lock themselves, as the function they forward to does.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) { return GlobalAlloc(flags, bytes); }
HLOCAL LocalReAlloc(HLOCAL mem, SIZE_T bytes, UINT flags) { return GlobalReAlloc(mem, bytes, flags); }
LPVOID LocalLock(HLOCAL mem) { return GlobalLock(mem); }
BOOL LocalUnlock(HLOCAL mem) { return GlobalUnlock(mem); }
SIZE_T LocalSize(HLOCAL mem) { return GlobalSize(mem); }
HLOCAL LocalFree(HLOCAL mem) { return GlobalFree(mem); }

// ---- Private heaps -------------------------------------------------------------------------

HANDLE HeapCreate(DWORD options, SIZE_T, SIZE_T) {
    // The two size arguments are ignored; a heap grows block by block.
    auto* heap = new (std::nothrow) Heap{options, {}};
    if (!heap) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(Lock());
    Heaps().insert(heap);
    return heap;
}

HANDLE GetProcessHeap() {
    // Created on the first call, and the static's initialisation makes concurrent first calls
    // agree on one heap. HeapCreate takes the table lock, so this must not be called with that
    // lock held.
    static HANDLE processHeap = HeapCreate(0, 0, 0);
    return processHeap;
}

BOOL HeapDestroy(HANDLE h) {
    auto* heap = static_cast<Heap*>(h);
    std::lock_guard<std::mutex> guard(Lock());
    if (!Heaps().erase(heap)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Blocks still allocated go with the heap, so every pointer obtained from it is invalid
    // afterwards.
    for (BlockHeader* b : heap->blocks) std::free(b);
    delete heap;
    return TRUE;
}

LPVOID HeapAlloc(HANDLE h, DWORD flags, SIZE_T bytes) {
    auto* heap = static_cast<Heap*>(h);
    // Allocating and zeroing happen before the lock is taken, which keeps the locked section
    // short. The block may be null when the handle check below frees it, which free accepts.
    BlockHeader* block = NewBlock(bytes, (flags & HEAP_ZERO_MEMORY) != 0);
    std::lock_guard<std::mutex> guard(Lock());
    if (!Heaps().count(heap)) {
        std::free(block);
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    block->heap = heap;
    heap->blocks.insert(block);
    return DataOf(block);
}

LPVOID HeapReAlloc(HANDLE h, DWORD flags, LPVOID mem, SIZE_T bytes) {
    auto* heap = static_cast<Heap*>(h);
    std::lock_guard<std::mutex> guard(Lock());
    // The order matters: the heap pointer may be dereferenced only after Heaps() has confirmed it.
    if (!mem || !Heaps().count(heap) || !heap->blocks.count(HeaderOf(mem))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    BlockHeader* block = HeaderOf(mem);
    const SIZE_T oldSize = block->size;
    // Shrinking never moves the block, so it also satisfies HEAP_REALLOC_IN_PLACE_ONLY; any growth
    // under that flag is refused without trying.
    if (bytes <= oldSize) {
        block->size = bytes;
        return mem;
    }
    if (flags & HEAP_REALLOC_IN_PLACE_ONLY) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (bytes > SIZE_MAX - sizeof(BlockHeader)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The set is keyed by header address, so the block leaves it before realloc and returns under
    // its new address, or under the old one on failure.
    heap->blocks.erase(block);
    void* raw = std::realloc(block, sizeof(BlockHeader) + bytes);
    if (!raw) {
        heap->blocks.insert(block);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    block = static_cast<BlockHeader*>(raw);
    if (flags & HEAP_ZERO_MEMORY) std::memset(static_cast<BYTE*>(DataOf(block)) + oldSize, 0, bytes - oldSize);
    block->size = bytes;
    heap->blocks.insert(block);
    return DataOf(block);
}

BOOL HeapFree(HANDLE h, DWORD, LPVOID mem) {
    if (!mem) return TRUE;
    auto* heap = static_cast<Heap*>(h);
    std::lock_guard<std::mutex> guard(Lock());
    // A live block of another heap is refused too, because only this heap's own set is searched.
    if (!Heaps().count(heap) || !heap->blocks.erase(HeaderOf(mem))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::free(HeaderOf(mem));
    return TRUE;
}

SIZE_T HeapSize(HANDLE h, DWORD, LPCVOID mem) {
    auto* heap = static_cast<Heap*>(h);
    std::lock_guard<std::mutex> guard(Lock());
    if (!mem || !Heaps().count(heap) || !heap->blocks.count(HeaderOf(mem))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        // Zero is a valid block size, so failure is reported as the largest SIZE_T value instead.
        return static_cast<SIZE_T>(-1);
    }
    return HeaderOf(mem)->size;
}

}  // extern "C"
