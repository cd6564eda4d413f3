// The read pool (a ring of page-aligned buffers with overlapped reads in flight ahead of the
// consumer) and the small-file cache (small files copied back to back into a private temporary
// file at layout time, read back as one stream during the burn). Buffers are allocated at
// create; reading allocates nothing.
#include "cddrvs/kwcdx/readpool/readpool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/files.h"
#include "platform/handle.h"
#include "platform/sync.h"

namespace {

// The page size serves as the unit for buffer addresses, read sizes and file positions; 4096
// stands in if the system gives no answer.
DWORD PageSize() {
    const long p = ::sysconf(_SC_PAGESIZE);
    return p > 0 ? DWORD(p) : 4096;
}

// RoundUp(5000, 4096) is 9095 / 4096 * 4096 = 8192; an exact multiple stays as it is. The unit
// must not be 0, and value + unit - 1 must fit in 32 bits.
DWORD RoundUp(DWORD value, DWORD unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

// One slot of the ring. While inFlight is set, the platform may still write to data and ov, so
// neither may be moved, reused or freed before the read has been waited for.
struct KwPoolBuffer {
    BYTE* data = nullptr;
    DWORD unread = 0;
    bool inFlight = false;
    OVERLAPPED ov{};
};

// Slots 0 to depth - 1 form the ring. The consumer empties buffers[current] through cursor while
// the slots after it are being filled. Positions are of two kinds: nextRead and firstRead are
// aligned file offsets, while received counts bytes of the requested range that have arrived,
// without the skipped lead-in.
struct tKWREADPOOL {
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD flags = 1;  // overlapped
    DWORD alignment = 0;
    DWORD bufferSize = 0;
    DWORD depth = 0;
    DWORD count = 0;
    ULONGLONG received = 0;
    ULONGLONG nextRead = 0;
    ULONGLONG start = 0;
    ULONGLONG length = 0;
    ULONGLONG firstRead = 0;
    DWORD skipped = 0;
    BYTE* cursor = nullptr;
    DWORD current = 0;
    ULONGLONG delivered = 0;
    bool ended = false;  // the file ended before the range did
    void* block = nullptr;
    KwPoolBuffer* buffers = nullptr;
};

namespace {

bool ValidPool(const tKWREADPOOL* pool) { return pool && pool != KWREADPOOL_INVALID; }

// Issues the read of buffer i at the next read position.
bool IssueRead(tKWREADPOOL* pool, DWORD i) {
    KwPoolBuffer& b = pool->buffers[i];
    // The event is manual-reset and would still be signalled from this slot's previous read, which
    // could end the next wait too early.
    ResetEvent(b.ov.hEvent);
    // The 64-bit position is split into halves: 0x120000000 becomes Offset 0x20000000 and
    // OffsetHigh 1.
    b.ov.Offset = DWORD(pool->nextRead);
    b.ov.OffsetHigh = DWORD(pool->nextRead >> 32);
    b.unread = 0;
    DWORD got = 0;
    const BOOL ok = ReadFile(pool->file, b.data, pool->bufferSize, &got, &b.ov);
    if (!ok) {
        const DWORD err = GetLastError();
        // A pending read is the normal case. An immediate end of file also counts as issued, so
        // that Complete settles it as an empty buffer.
        if (err != ERROR_IO_PENDING && err != ERROR_HANDLE_EOF) return false;
    }
    b.inFlight = true;
    // The position moves by a whole buffer however much arrives, so it stays aligned.
    pool->nextRead += pool->bufferSize;
    return true;
}

// Waits for buffer i; its unread bytes become what arrived, bounded by the rest of the range.
// An empty answer (end of file) leaves it empty.
bool Complete(tKWREADPOOL* pool, DWORD i, DWORD skip) {
    // The skip drops the bytes between the aligned read position and the real start; it applies to
    // the first buffer of a range only. With 4096-byte pages, start 5000 and 131072-byte buffers,
    // the read begins at 4096, skip is 904 and 130168 bytes are usable, or 1000 if the range is
    // that long.
    KwPoolBuffer& b = pool->buffers[i];
    DWORD got = 0;
    const BOOL ok = GetOverlappedResult(pool->file, &b.ov, &got, TRUE);
    // Cleared before the result is judged, so that Drain does not wait again for a read that
    // failed.
    b.inFlight = false;
    if (!ok && GetLastError() != ERROR_HANDLE_EOF) return false;
    if (!ok) got = 0;
    DWORD usable = got > skip ? got - skip : 0;
    const ULONGLONG left = pool->length - pool->received;
    if (usable > left) usable = DWORD(left);
    b.unread = usable;
    pool->received += usable;
    // A short read before the range is full means that the file is shorter than the range. Without
    // this mark NextBuffer would go on waiting for slots beyond the end.
    if (got < pool->bufferSize && pool->received < pool->length) pool->ended = true;
    return true;
}

// Waits for the outstanding reads and ignores their results, because the data is about to be
// dropped.
void Drain(tKWREADPOOL* pool) {
    for (DWORD i = 0; i < pool->count; ++i) {
        KwPoolBuffer& b = pool->buffers[i];
        if (!b.inFlight) continue;
        DWORD got = 0;
        GetOverlappedResult(pool->file, &b.ov, &got, TRUE);
        b.inFlight = false;
    }
}

}  // namespace

HRESULT ReadPool_Create(DWORD count, DWORD size, tKWREADPOOL** out) {
    if (!out) return E_POINTER;
    *out = KWREADPOOL_INVALID;
    // The size limit of 64 MiB also keeps the rounding below within 32 bits.
    if (count == 0 || size == 0 || count > 64 || size > 0x4000000u) return E_INVALIDARG;
    auto* pool = new (std::nothrow) tKWREADPOOL();
    if (!pool) return E_OUTOFMEMORY;
    pool->alignment = PageSize();
    pool->bufferSize = RoundUp(size, pool->alignment);
    pool->count = count;
    pool->buffers = new (std::nothrow) KwPoolBuffer[count];
    // One block is cut into equal slices. bufferSize is a multiple of the alignment, which
    // aligned_alloc expects of the total and which puts each slice on an aligned address, as
    // unbuffered reads need.
    pool->block = std::aligned_alloc(pool->alignment, size_t(pool->bufferSize) * count);
    bool ok = pool->buffers && pool->block;
    for (DWORD i = 0; ok && i < count; ++i) {
        pool->buffers[i].data = static_cast<BYTE*>(pool->block) + size_t(i) * pool->bufferSize;
        pool->buffers[i].ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ok = pool->buffers[i].ov.hEvent != nullptr;
    }
    if (!ok) {
        // Destroy copes with a half-built pool: buffers or block may be null, and events not yet
        // created are null.
        ReadPool_Destroy(pool);
        return E_OUTOFMEMORY;
    }
    pool->cursor = pool->buffers[0].data;
    *out = pool;
    return S_OK;
}

HRESULT ReadPool_Open(tKWREADPOOL* pool, const char* path, ULONGLONG start, ULONGLONG length, DWORD depth) {
    if (!ValidPool(pool) || !path) return E_INVALIDARG;
    // A pool can be opened again and again; the previous file's reads are finished first, since
    // they use the same buffers.
    ReadPool_CloseFile(pool);
    pool->file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_NO_BUFFERING | FILE_FLAG_OVERLAPPED | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (pool->file == INVALID_HANDLE_VALUE) return KWERR_CDX_OPENFAILED;
    LARGE_INTEGER size{};
    GetFileSizeEx(pool->file, &size);
    const ULONGLONG fileSize = ULONGLONG(size.QuadPart);
    pool->start = start;
    // A start at or past the end of the file gives an empty range. An explicit length is taken as
    // given even if the file is shorter; the shortfall shows up later as ended.
    pool->length = length == KWREADPOOL_TOEND ? (fileSize > start ? fileSize - start : 0) : length;
    // Unbuffered reads must begin at an aligned offset, so the start is rounded down and the
    // difference skipped: 5000 gives 4096 and 904.
    pool->nextRead = start - start % pool->alignment;
    pool->firstRead = pool->nextRead;
    pool->skipped = DWORD(start % pool->alignment);
    pool->depth = depth < 1 ? 1 : depth > pool->count ? pool->count : depth;
    pool->received = pool->delivered = 0;
    pool->current = 0;
    pool->ended = false;
    const ULONGLONG end = start + pool->length;
    for (DWORD i = 0; i < pool->depth; ++i) {
        // The first read is issued even for an empty range; the others only while they would begin
        // inside it.
        if (i > 0 && pool->nextRead >= end) break;
        if (!IssueRead(pool, i)) {
            ReadPool_CloseFile(pool);
            return KWERR_CDX_READFAILED;
        }
        // The first read is waited for at once. It is the one that needs the skip, and an
        // unreadable file is thus reported by the open itself.
        if (i == 0 && !Complete(pool, 0, pool->skipped)) {
            ReadPool_CloseFile(pool);
            return KWERR_CDX_READFAILED;
        }
    }
    pool->cursor = pool->buffers[0].data + pool->skipped;
    return S_OK;
}

namespace {

// Moves delivery on to the next buffer once the current one is empty, refilling the emptied
// one; S_FALSE when nothing more comes (the range or the file ended).
HRESULT NextBuffer(tKWREADPOOL* pool) {
    // Called once the current buffer is empty. Buffers are completed one at a time as delivery
    // reaches them, so received reaching length here means that the whole range has been handed
    // out.
    const ULONGLONG end = pool->start + pool->length;
    if (pool->received >= pool->length || pool->ended) return S_FALSE;
    const DWORD emptied = pool->current;
    // The ring turns over depth, not count: slots beyond the depth are never issued.
    const DWORD next = (emptied + 1) % pool->depth;
    // A ring of one refills its only buffer before waiting for it.
    if (next == emptied && pool->nextRead < end && !IssueRead(pool, emptied)) return KWERR_CDX_READFAILED;
    if (!pool->buffers[next].inFlight) return S_FALSE;  // nothing more was asked for: the file ended
    // May succeed with an empty buffer when the file ends exactly on a buffer boundary. ended is
    // then set, and the callers' loops get S_FALSE on the next call.
    if (!Complete(pool, next, 0)) return KWERR_CDX_READFAILED;
    pool->current = next;
    pool->cursor = pool->buffers[next].data;
    // The emptied slot is reused only after delivery has moved on. At depth 4, going from slot 0
    // to 1 leaves 2 and 3 in flight and adds 0 behind them. This is also what overwrites a pointer
    // given out earlier by ReadPool_Take.
    if (next != emptied && pool->nextRead < end && !pool->ended && !IssueRead(pool, emptied))
        return KWERR_CDX_READFAILED;
    return S_OK;
}

}  // namespace

// Copies across as many buffers as the request needs. On a failure *got stays 0, whatever was
// copied before it.
HRESULT ReadPool_Read(tKWREADPOOL* pool, void* destination, DWORD bytes, DWORD* got) {
    if (got) *got = 0;
    if (!ValidPool(pool) || pool->file == INVALID_HANDLE_VALUE) return E_INVALIDARG;
    if (!destination && bytes) return E_POINTER;
    BYTE* to = static_cast<BYTE*>(destination);
    DWORD done = 0;
    while (done < bytes) {
        KwPoolBuffer& cur = pool->buffers[pool->current];
        const DWORD n = cur.unread < bytes - done ? cur.unread : bytes - done;
        if (n) {
            std::memcpy(to + done, pool->cursor, n);
            pool->cursor += n;
            cur.unread -= n;
            done += n;
            continue;
        }
        const HRESULT hr = NextBuffer(pool);
        if (FAILED(hr)) return hr;
        if (hr == S_FALSE) break;
    }
    pool->delivered += done;
    if (got) *got = done;
    return S_OK;
}

HRESULT ReadPool_Take(tKWREADPOOL* pool, const BYTE** data, DWORD* got) {
    if (data) *data = nullptr;
    if (got) *got = 0;
    if (!ValidPool(pool) || pool->file == INVALID_HANDLE_VALUE) return E_INVALIDARG;
    if (!data || !got) return E_POINTER;
    for (;;) {
        KwPoolBuffer& cur = pool->buffers[pool->current];
        if (cur.unread) {
            *data = pool->cursor;
            *got = cur.unread;
            // The bytes count as consumed at once, but the slot is not refilled until a later call
            // finds it empty and goes through NextBuffer. That gap is what keeps *data usable.
            pool->cursor += cur.unread;
            pool->delivered += cur.unread;
            cur.unread = 0;
            return S_OK;
        }
        const HRESULT hr = NextBuffer(pool);
        // The end is reported as S_OK with *got at 0, so S_FALSE does not leave this function.
        if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    }
}

// This is the length of the range, not of the file; with an explicit length it can exceed what
// will be delivered.
HRESULT ReadPool_GetLength(tKWREADPOOL* pool, ULONGLONG* length) {
    if (!ValidPool(pool) || pool->file == INVALID_HANDLE_VALUE || !length) return E_INVALIDARG;
    *length = pool->length;
    return S_OK;
}

// Needs no open file: the alignment is fixed at creation, and the other two values stay from the
// last open.
HRESULT ReadPool_GetGeometry(tKWREADPOOL* pool, DWORD* alignment, ULONGLONG* firstRead, DWORD* skipped) {
    if (!ValidPool(pool)) return E_INVALIDARG;
    if (alignment) *alignment = pool->alignment;
    if (firstRead) *firstRead = pool->firstRead;
    if (skipped) *skipped = pool->skipped;
    return S_OK;
}

HRESULT ReadPool_CloseFile(tKWREADPOOL* pool) {
    if (!ValidPool(pool)) return E_INVALIDARG;
    if (pool->file == INVALID_HANDLE_VALUE) return S_OK;
    // Reads still in flight write into the buffers: they finish before the file goes.
    Drain(pool);
    CloseHandle(pool->file);
    pool->file = INVALID_HANDLE_VALUE;
    // Leftover bytes of the old file must not be delivered after the next open.
    for (DWORD i = 0; i < pool->count; ++i) pool->buffers[i].unread = 0;
    pool->current = 0;
    pool->cursor = pool->buffers[0].data;
    return S_OK;
}

// Null and the invalid handle are accepted as nothing to do. The file goes first, because draining
// its reads needs the events and the buffers that are released after it.
HRESULT ReadPool_Destroy(tKWREADPOOL* pool) {
    if (!ValidPool(pool)) return S_OK;
    if (pool->buffers) {
        ReadPool_CloseFile(pool);
        for (DWORD i = 0; i < pool->count; ++i)
            if (pool->buffers[i].ov.hEvent) CloseHandle(pool->buffers[i].ov.hEvent);
    }
    delete[] pool->buffers;
    std::free(pool->block);
    delete pool;
    return S_OK;
}

// The small-file cache. Written with plain writes of whole buffers, read back with positioned
// reads straight into the caller's buffer (the file was just written, so it is in memory).
struct tKWFILECACHE {
    ULONG_PTR owner = 0;
    int fd = -1;
    DWORD alignment = 0;
    DWORD bufferSize = 0;
    BYTE* buffer = nullptr;  // the write buffer
    // Bytes waiting in the write buffer; they belong at file offset written.
    DWORD buffered = 0;
    ULONGLONG written = 0;  // bytes in the file
    ULONGLONG readPos = 0;
    ULONGLONG size = 0;
    // Splits the cache's life in two: files are added while it is false, and reads work once
    // FileCache_BeginRead has set it. Nothing sets it back.
    bool reading = false;
};

namespace {

bool ValidCache(const tKWFILECACHE* c) { return c && c != KWFILECACHE_INVALID; }

// pwrite may store less than asked, so the loop goes on from where it stopped. An interrupted call
// is repeated; a result of 0 counts as a failure, which keeps the loop from spinning.
bool WriteAll(int fd, const BYTE* data, size_t n, ULONGLONG at) {
    while (n) {
        const ssize_t w = ::pwrite(fd, data, n, off_t(at));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= size_t(w);
        at += ULONGLONG(w);
    }
    return true;
}

// The byte count may exceed buffered when the tail has been padded. On failure both counters stay
// as they were.
bool FlushBuffer(tKWFILECACHE* c, DWORD bytes) {
    if (!WriteAll(c->fd, c->buffer, bytes, c->written)) return false;
    c->written += bytes;
    c->buffered = 0;
    return true;
}

// A file nobody else can open and that vanishes with its descriptor.
int OpenPrivateFile(const char* folder) {
    char dir[MAX_PATH];
    if (folder && *folder)
        std::snprintf(dir, sizeof dir, "%s", folder);
    else if (!GetTempPathA(sizeof dir, dir))
        std::snprintf(dir, sizeof dir, "/tmp");
    int fd = -1;
#ifdef O_TMPFILE
    // Creates a file that never has a name. Not every file system supports this, hence the named
    // fallback below.
    fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    std::string name = std::string(dir) + "/.kwcache-XXXXXX";
    // mkostemp replaces the X characters in place, so name then holds the real path for the
    // unlink.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    // The name is removed at once; the data lives on until the descriptor is closed.
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

}  // namespace

HRESULT FileCache_Create(const char* folder, DWORD, ULONG_PTR owner, HMODULE, tKWFILECACHE** out) {
    if (!out) return E_POINTER;
    *out = KWFILECACHE_INVALID;
    auto* c = new (std::nothrow) tKWFILECACHE();
    if (!c) return E_OUTOFMEMORY;
    c->owner = owner;
    c->fd = OpenPrivateFile(folder);
    if (c->fd < 0) {
        delete c;
        return KWERR_CDX_OPENFAILED;
    }
    struct stat st{};
    // The file system's preferred block size, or 1024 if it is not known. A value above 65536 is
    // replaced by 1024 too, and the page size then wins as the larger of the two.
    DWORD sector = (::fstat(c->fd, &st) == 0 && st.st_blksize > 0) ? DWORD(st.st_blksize) : 1024;
    if (sector > 65536) sector = 1024;
    c->alignment = sector > PageSize() ? sector : PageSize();
    // 131072 is already a multiple of 4096, so with that alignment the buffer is exactly 128 KiB.
    c->bufferSize = RoundUp(131072, c->alignment);
    c->buffer = static_cast<BYTE*>(std::aligned_alloc(c->alignment, c->bufferSize));
    if (!c->buffer) {
        FileCache_Destroy(c);
        return E_OUTOFMEMORY;
    }
    *out = c;
    return S_OK;
}

// Files are packed with no gap or index between them, so the reader must ask for them in the same
// order and with the same sizes.
HRESULT FileCache_AddFile(const char* source, tKWFILECACHE* c, ULONGLONG size) {
    if (!ValidCache(c) || !source || c->reading) return E_INVALIDARG;
    const HANDLE f = CreateFileA(source, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (f == INVALID_HANDLE_VALUE) return KWERR_CDX_NOFILE;
    LARGE_INTEGER actual{};
    GetFileSizeEx(f, &actual);
    bool changed = ULONGLONG(actual.QuadPart) != size;
    ULONGLONG left = size;
    HRESULT hr = S_OK;
    while (left) {
        // Never 0 here, as a full buffer is flushed before the loop comes round.
        DWORD room = c->bufferSize - c->buffered;
        if (room > left) room = DWORD(left);
        DWORD got = 0;
        if (!ReadFile(f, c->buffer + c->buffered, room, &got, nullptr)) {
            hr = KWERR_CDX_WRITEFAILED;
            break;
        }
        // For a laid-out size of 10000 and a source of 6000 bytes, 6000 are read and 4000 zeroed.
        // If more than one buffer is missing, later rounds read nothing and pad again.
        if (got < room) {  // the source ended early: pad to the size laid out
            std::memset(c->buffer + c->buffered + got, 0, room - got);
            changed = true;
        }
        c->buffered += room;
        left -= room;
        // A partly filled buffer stays for the next file, so small files share one write.
        if (c->buffered == c->bufferSize && !FlushBuffer(c, c->bufferSize)) {
            hr = KWERR_CDX_WRITEFAILED;
            break;
        }
    }
    CloseHandle(f);
    if (FAILED(hr)) return hr;
    return changed ? KWS_CDX_SOURCECHANGED : S_OK;
}

HRESULT FileCache_BeginRead(tKWFILECACHE* c) {
    if (!ValidCache(c)) return E_INVALIDARG;
    if (c->reading) {
        c->readPos = 0;  // read again from the start
        return S_OK;
    }
    if (c->buffered) {
        // The tail is written as whole alignment units: 5000 buffered bytes become 8192. It always
        // fits, because the buffer size is itself a multiple of the alignment.
        const DWORD bytes = RoundUp(c->buffered, c->alignment);
        std::memset(c->buffer + c->buffered, 0, bytes - c->buffered);
        if (!FlushBuffer(c, bytes)) return KWERR_CDX_WRITEFAILED;
    }
    // Includes the zero padding, so the bytes after the last file can be read as well.
    c->size = c->written;
    c->readPos = 0;
    c->reading = true;
    ::posix_fadvise(c->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return S_OK;
}

HRESULT FileCache_Read(tKWFILECACHE* c, void* destination, DWORD bytes) {
    if (!ValidCache(c) || !c->reading) return E_INVALIDARG;
    // A request reaching past the end is refused whole, before any byte is read or the position
    // moves.
    if (c->readPos + bytes > c->size) return KWERR_CDX_READFAILED;
    BYTE* to = static_cast<BYTE*>(destination);
    DWORD done = 0;
    while (done < bytes) {
        // pread may return less than asked; readPos follows each part, so the next one continues
        // there.
        const ssize_t n = ::pread(c->fd, to + done, bytes - done, off_t(c->readPos));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return KWERR_CDX_READFAILED;
        done += DWORD(n);
        c->readPos += ULONGLONG(n);
    }
    return S_OK;
}

// Asks the file itself, so bytes still in the write buffer are not counted before
// FileCache_BeginRead.
HRESULT FileCache_GetFileSize(tKWFILECACHE* c, ULONGLONG* size, DWORD* alignment) {
    if (!ValidCache(c)) return E_INVALIDARG;
    struct stat st{};
    if (::fstat(c->fd, &st) != 0) return E_FAIL;
    if (size) *size = ULONGLONG(st.st_size);
    if (alignment) *alignment = c->alignment;
    return S_OK;
}

// Closing the descriptor also frees the disk space, since the file has no name. Unlike
// ReadPool_Destroy, a null or invalid handle answers E_INVALIDARG.
HRESULT FileCache_Destroy(tKWFILECACHE* c) {
    if (!ValidCache(c)) return E_INVALIDARG;
    if (c->fd >= 0) ::close(c->fd);
    std::free(c->buffer);
    delete c;
    return S_OK;
}
