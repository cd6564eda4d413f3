// Zip reader: opening (file, memory, resource), the central directory walk, lookups and
// extraction to memory and files, through zlib's raw inflate. Every size and offset from the
// archive is checked against the archive's real size before use; zip64 and archives of
// 4 GB or more are refused. Extraction writes through a pending file and checks the CRC.
#include "kernel/media/archives/zipreader.h"

#include <zlib.h>

#include <cstring>

#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/paths.h"
#include "platform/clock.h"
#include "platform/handle.h"
#include "platform/memory.h"
#include "platform/text.h"

using namespace kwbytes;

namespace {

constexpr DWORD kSigLocal = 0x04034B50;
constexpr DWORD kSigSpanned = 0x30304B50;  // "PK00": single-volume archive made for spanning
constexpr DWORD kSigCentral = 0x02014B50;
constexpr DWORD kSigEnd = 0x06054B50;
constexpr DWORD kSigZip64Locator = 0x07064B50;
// The end record takes 22 bytes and its comment length is a 16-bit field, so a record closing the
// archive starts at most 65557 bytes before the end.
constexpr DWORD kEndWindow = 65535 + 22;
constexpr DWORD kBlock = 0x20000;
constexpr DWORD kOutBlock = 144179;
// Deflate cannot expand data by more than about 1032:1; a larger claim is a forged size.
constexpr ULONGLONG kMaxRatio = 1032;

// GPTR gives zeroed memory, and callers count on it: unset fields, string terminators and the
// padding behind compressed input are left to this zeroing. A failed allocation comes back as
// null.
void* GAlloc(SIZE_T bytes) {
    return GlobalLock(GlobalAlloc(GPTR, bytes));
}
// Accepts null, so error paths can free their blocks without asking which allocations succeeded.
void GFree(void* p) {
    if (!p) return;
    HGLOBAL h = GlobalHandle(p);
    GlobalUnlock(h);
    GlobalFree(h);
}

// ---- file source ----
BOOL FileRead(void* s, void* buf, DWORD n, DWORD* done) {
    DWORD got = 0;
    const BOOL ok = ReadFile(static_cast<HANDLE>(s), buf, n, &got, nullptr);
    if (done) *done = got;
    return ok;
}
DWORD FileSeek(void* s, LONG dist, LONG* high, DWORD method) {
    return SetFilePointer(static_cast<HANDLE>(s), dist, high, method);
}
// The view handed out by FileMap. It owns the block data points to, so FileUnmap frees the block
// first and then the view.
struct FileView {
    BYTE* data;
};
HRESULT FileMap(void* s, DWORD, DWORD offset, DWORD length, void** view, const BYTE** data) {
    // The window is read into a block; the reader only looks at the last 64 KB this way.
    auto* v = static_cast<FileView*>(GAlloc(sizeof(FileView)));
    if (!v) return E_OUTOFMEMORY;
    v->data = static_cast<BYTE*>(GAlloc(length ? length : 1));
    DWORD got = 0;
    // A short read counts as failure too: the caller parses length bytes and has no way to learn
    // that fewer arrived.
    if (!v->data ||
        SetFilePointer(static_cast<HANDLE>(s), static_cast<LONG>(offset), nullptr, FILE_BEGIN) ==
            INVALID_SET_FILE_POINTER ||
        !ReadFile(static_cast<HANDLE>(s), v->data, length, &got, nullptr) || got != length) {
        GFree(v->data);
        GFree(v);
        return E_FAIL;
    }
    *view = v;
    *data = v->data;
    return S_OK;
}
BOOL FileUnmap(void* view) {
    auto* v = static_cast<FileView*>(view);
    GFree(v->data);
    GFree(v);
    return TRUE;
}
void FileClose(void* s) {
    CloseHandle(static_cast<HANDLE>(s));
}
DWORD FileSize(void* s, DWORD* high) {
    return GetFileSize(static_cast<HANDLE>(s), high);
}

const KwZipSource kFileSource = {FileRead, FileSeek, FileMap, FileUnmap, FileClose, FileSize};

// ---- memory source ----
struct MemSource {
    DWORD size;
    DWORD pos;
    LONG high;
    // Borrowed, not copied: the caller's buffer must stay valid until the last reference to the
    // archive is gone. MemClose frees only this struct.
    const BYTE* data;
    const void* resource;
};
BOOL MemRead(void* s, void* buf, DWORD n, DWORD* done) {
    auto* m = static_cast<MemSource*>(s);
    if (m->pos >= m->size) {
        if (done) *done = 0;
        return FALSE;
    }
    // Clips the read at the end of the buffer: with size 100, pos 90 and n 20, take is 10.
    // ReadExact then treats the short count as a failure.
    const DWORD take = n < m->size - m->pos ? n : m->size - m->pos;
    std::memcpy(buf, m->data + m->pos, take);
    m->pos += take;
    if (done) *done = take;
    return TRUE;
}
DWORD MemSeek(void* s, LONG dist, LONG* high, DWORD method) {
    auto* m = static_cast<MemSource*>(s);
    LONGLONG base = method == FILE_BEGIN ? 0 : method == FILE_CURRENT ? m->pos : m->size;
    const LONGLONG target = base + dist + (high ? (static_cast<LONGLONG>(*high) << 32) : 0);
    // The position stays inside the buffer: with size 100, a seek to 100 is refused and pos keeps
    // its old value.
    if (target < 0 || target >= m->size) return INVALID_SET_FILE_POINTER;
    m->pos = static_cast<DWORD>(target);
    if (high) *high = 0;
    return m->pos;
}
HRESULT MemMap(void* s, DWORD, DWORD offset, DWORD length, void** view, const BYTE** data) {
    auto* m = static_cast<MemSource*>(s);
    // Added in 64 bits, so that a large offset plus length cannot wrap around and pass the check.
    if (static_cast<ULONGLONG>(offset) + length > m->size) return E_FAIL;
    *view = const_cast<BYTE*>(m->data + offset);
    *data = m->data + offset;
    return S_OK;
}
BOOL MemUnmap(void*) {
    return TRUE;
}
void MemClose(void* s) {
    GFree(s);
}
DWORD MemSize(void* s, DWORD* high) {
    if (high) *high = 0;
    return static_cast<MemSource*>(s)->size;
}

const KwZipSource kMemSource = {MemRead, MemSeek, MemMap, MemUnmap, MemClose, MemSize};

// Refuses an offset equal to the size as well, since no byte can be read there. The extraction
// code therefore lets a failed seek pass when the entry has no stored bytes.
bool SeekTo(HKWZIP zip, DWORD offset) {
    if (offset >= zip->size) return false;
    return zip->ops->seek(zip->source, static_cast<LONG>(offset), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
}

// All or nothing: a short read is a failure. The source has one position, shared by everything
// that uses this archive, so a run of reads must start with its own SeekTo.
bool ReadExact(HKWZIP zip, void* buf, DWORD n) {
    if (n == 0) return true;
    DWORD got = 0;
    return zip->ops->read(zip->source, buf, n, &got) && got == n;
}

// The End functions read the raw 22-byte record, which is filled only once FindEndRecord has
// succeeded. That function refuses a count of 0xFFFF, so the result here is at most 65534.
DWORD EndTotalEntries(HKWZIP zip) {
    return GetLE16(zip->endRecord + 10);
}
DWORD EndDirSize(HKWZIP zip) {
    return GetLE32(zip->endRecord + 12);
}
DWORD EndDirOffset(HKWZIP zip) {
    return GetLE32(zip->endRecord + 16);
}

// Maps the tail of the archive, searches it backward for the end record, checks that record and
// copies it with its comment into zip. The view is released on the way out whatever the result, so
// nothing may keep a pointer into it.
HRESULT FindEndRecord(HKWZIP zip) {
    if (zip->size <= 22) return E_INVALIDARG;
    const DWORD window = zip->size < kEndWindow ? zip->size : kEndWindow;
    // Turns window offsets into archive offsets: with 100000 bytes the window is 65557 and start
    // is 34443, so a record at off 100 lies at 34543.
    const DWORD start = zip->size - window;
    void* view = nullptr;
    const BYTE* p = nullptr;
    if (FAILED(zip->ops->map(zip->source, 0, start, window, &view, &p)) || !view || !p) return E_INVALIDARG;
    HRESULT hr = E_INVALIDARG;
    // Starts at the last place where a whole 22-byte record still fits, which keeps the fixed
    // fields read below inside the window.
    for (DWORD off = window - 22; off >= 1; --off) {
        if (GetLE32(p + off) != kSigEnd) continue;
        const BYTE* rec = p + off;
        const DWORD commentLength = GetLE16(rec + 20);
        // The field at 6 is the disk on which the directory starts; anything but 0 means a
        // multi-volume set. The comment has to fit in the window, but bytes after it are
        // tolerated.
        if (GetLE16(rec + 6) != 0 || off + 22 + commentLength > window) break;
        // zip64: a locator in front of the record, or counts and offsets saturated.
        if ((off >= 20 && GetLE32(rec - 20) == kSigZip64Locator) || GetLE16(rec + 8) == 0xFFFF ||
            GetLE16(rec + 10) == 0xFFFF || GetLE32(rec + 12) == 0xFFFFFFFF || GetLE32(rec + 16) == 0xFFFFFFFF) {
            hr = KWARC_E_UNSUPPORTED;
            break;
        }
        // The directory must lie inside the archive in front of the end record.
        if (static_cast<ULONGLONG>(GetLE32(rec + 16)) + GetLE32(rec + 12) > start + off) break;
        // The extra byte, zeroed by GAlloc, terminates the comment, which has no terminator in the
        // archive.
        zip->comment = static_cast<char*>(GAlloc(commentLength + 1));
        if (!zip->comment) {
            hr = E_OUTOFMEMORY;
            break;
        }
        std::memcpy(zip->endRecord, rec, 22);
        std::memcpy(zip->comment, rec + 22, commentLength);
        hr = S_OK;
        break;
    }
    zip->ops->unmap(view);
    return hr;
}

// Takes ownership of source at once: when opening fails it is closed here, so callers must not
// close it again. On success the handle starts with one reference, and source and ops live until
// KwZip_Close drops the last one.
HRESULT OpenWith(void* source, const KwZipSource* ops, DWORD flags, HKWZIP* out) {
    auto* zip = static_cast<HKWZIP>(GAlloc(sizeof(tKWZIP)));
    if (!zip) {
        ops->close(source);
        return E_OUTOFMEMORY;
    }
    zip->refCount = 1;
    zip->source = source;
    zip->ops = ops;
    DWORD high = 0;
    zip->size = ops->size(source, &high);
    zip->flags = flags;
    HRESULT hr = S_OK;
    BYTE sig[4];
    // The size has to be settled first, because SeekTo and FindEndRecord both measure against
    // zip->size.
    if (high != 0 || zip->size == INVALID_FILE_SIZE) {
        hr = KWARC_E_UNSUPPORTED;  // 4 GB and more: offsets no longer fit the format
    } else if (!SeekTo(zip, 0) || !ReadExact(zip, sig, 4) ||
               (GetLE32(sig) != kSigLocal && GetLE32(sig) != kSigSpanned)) {
        hr = E_INVALIDARG;
    } else {
        hr = FindEndRecord(zip);
    }
    if (FAILED(hr)) {
        ops->close(source);
        GFree(zip->comment);
        GFree(zip);
        return hr;
    }
    *out = zip;
    return S_OK;
}

struct LocalData {
    DWORD dataOffset;
};

// Finds where an entry's data starts. The local header carries its own name and extra lengths,
// which may differ from the central ones, so the start cannot be worked out from the entry alone.
HRESULT ReadLocal(HKWZIP zip, const KWZIPENTRY* entry, DWORD* dataOffset) {
    BYTE h[30];
    if (!SeekTo(zip, entry->localOffset) || !ReadExact(zip, h, 30)) return KWARC_E_READ;
    if (GetLE32(h) != kSigLocal && GetLE32(h) != kSigSpanned) return KWARC_E_READ;
    // A header at 100 with a 5-byte name and 4 bytes of extra puts the data at 139. The 64-bit sum
    // cannot wrap, and once the next check has passed the result fits a DWORD.
    const ULONGLONG data = static_cast<ULONGLONG>(entry->localOffset) + 30 + GetLE16(h + 26) + GetLE16(h + 28);
    if (data + entry->compressedSize > zip->size) return KWARC_E_READ;
    *dataOffset = static_cast<DWORD>(data);
    return S_OK;
}

// Runs before memory is allocated or output is written for the claimed size. Stored data must have
// equal sizes; 10 deflated bytes may claim at most 10 * 1032 + 64 = 10384. Other methods pass here
// because the callers have already refused them.
bool PlausibleSizes(const KWZIPENTRY* e) {
    if (e->method == 0) return e->compressedSize == e->uncompressedSize;
    if (e->method == 8) return e->uncompressedSize <= static_cast<ULONGLONG>(e->compressedSize) * kMaxRatio + 64;
    return true;
}

// Compares a caller's name with a converted entry name: case-insensitive, either separator.
bool SameName(const char* entryName, const char* wanted) {
    char a[KWARC_NAMEBUF * 3];
    lstrcpynA(a, wanted, sizeof a);
    for (char* p = a; *p; ++p)
        if (*p == '\\') *p = '/';
    return lstrcmpiA(entryName, a) == 0;
}

// Walks the directory from the start and calls fn on the first match, so of duplicate names the
// earliest wins. The entry is freed right after fn returns, so fn must copy what it wants to keep.
// With no match, the error that ended the walk is returned.
template <class Fn>
HRESULT FindByName(HKWZIP zip, const char* name, Fn fn) {
    HKWZIPENUM e = nullptr;
    HRESULT hr = KwZipEnum_Create(zip, &e);
    if (FAILED(hr)) return hr;
    for (;;) {
        KWZIPENTRY* entry = nullptr;
        hr = KwZipEnum_Next(e, &entry);
        if (FAILED(hr)) break;
        const bool match = SameName(entry->name, name);
        if (match) hr = fn(entry);
        GFree(entry);
        if (match) break;
    }
    KwZipEnum_Destroy(e);
    return hr;
}

// The directory has no index, so each call walks from the first entry up to the wanted one;
// visiting all entries this way costs quadratic time. On success the caller owns *out, and on
// failure it is null.
HRESULT EntryAt(HKWZIP zip, LONG index, KWZIPENTRY** out) {
    *out = nullptr;
    if (!zip || index < 0 || index >= KwZipEnum_GetFileCount(zip)) return E_INVALIDARG;
    HKWZIPENUM e = nullptr;
    HRESULT hr = KwZipEnum_Create(zip, &e);
    if (FAILED(hr)) return hr;
    for (LONG i = 0; i <= index; ++i) {
        GFree(*out);
        *out = nullptr;
        hr = KwZipEnum_Next(e, out);
        if (FAILED(hr)) break;
    }
    KwZipEnum_Destroy(e);
    return hr;
}

// Zip stores DOS times in local time, while file times are UTC, hence the two conversions. A date
// that does not convert leaves the file's times alone and is not an error.
void SetTimes(HANDLE file, const KWZIPENTRY* entry) {
    FILETIME local, utc;
    if (DosDateTimeToFileTime(entry->dosDate, entry->dosTime, &local) && LocalFileTimeToFileTime(&local, &utc))
        SetFileTime(file, &utc, &utc, &utc);
}

bool WriteAll(HANDLE file, const void* data, DWORD n) {
    DWORD done = 0;
    return n == 0 || (WriteFile(file, data, n, &done, nullptr) && done == n);
}

// Creates the target's folder if it is not there yet. The caller passes the code to report, since
// buffered and streamed extraction name this failure differently.
HRESULT MakeParent(const char* target, HRESULT failure) {
    char folder[4096];
    KwGetPathNameFromFilePath(target, folder, sizeof folder);
    if (folder[0] && GetFileAttributesA(folder) == INVALID_FILE_ATTRIBUTES && !KwCreateDirectory(folder, nullptr))
        return failure;
    return S_OK;
}

// Streams one entry's data from the archive into the open file; progress counts stored bytes.
HRESULT StreamCopy(HKWZIP zip, const KWZIPENTRY* entry, DWORD dataOffset, HANDLE out, IKwProgress* progress) {
    if (progress) progress->SetRange(0, entry->compressedSize);
    BYTE* in = static_cast<BYTE*>(GAlloc(kBlock + 4));
    BYTE* outBuf = static_cast<BYTE*>(GAlloc(kOutBlock));
    HRESULT hr = S_OK;
    DWORD remaining = entry->compressedSize;
    DWORD crc = crc32(0, nullptr, 0);
    ULONGLONG written = 0;
    // Reads the next block of stored bytes, at most kBlock. It relies on the source position
    // staying where the last read left it, so a progress callback must not read from the same
    // archive. The reported position excludes the block just read.
    auto readBlock = [&](DWORD* got) -> HRESULT {
        const DWORD n = remaining < kBlock ? remaining : kBlock;
        if (!ReadExact(zip, in, n)) return KWARC_E_READ;
        if (progress) {
            HRESULT c = progress->IsCancelled();
            if (c == KWARC_E_CANCELLED) return c;
            c = progress->SetPos(entry->compressedSize - remaining);
            if (FAILED(c)) return c;
        }
        remaining -= n;
        *got = n;
        return S_OK;
    };
    if (!in || !outBuf) {
        hr = E_OUTOFMEMORY;
    } else if (!SeekTo(zip, dataOffset) && remaining) {
        hr = KWARC_E_READ;
    } else if (entry->method == 0) {
        while (remaining && SUCCEEDED(hr)) {
            DWORD got = 0;
            hr = readBlock(&got);
            if (FAILED(hr)) break;
            if (!WriteAll(out, in, got)) hr = KWARC_E_WRITE;
            crc = crc32(crc, in, got);
            written += got;
        }
    } else {
        z_stream z{};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
            hr = KWARC_E_WRITE;
        } else {
            bool extraGiven = false;
            for (;;) {
                // Input is refilled only when inflate has used all of it; otherwise the loop is
                // just emptying a full output buffer.
                if (z.avail_in == 0 && remaining) {
                    DWORD got = 0;
                    hr = readBlock(&got);
                    if (FAILED(hr)) break;
                    z.next_in = in;
                    z.avail_in = got;
                } else if (z.avail_in == 0 && !extraGiven) {
                    // Raw inflate may want one byte past the data to see the end.
                    in[0] = 0;
                    z.next_in = in;
                    z.avail_in = 1;
                    extraGiven = true;
                }
                z.next_out = outBuf;
                z.avail_out = kOutBlock;
                // Data cut off before its end marker does not loop forever: with the input and the
                // extra byte used up, inflate makes no progress and returns Z_BUF_ERROR, which
                // counts as bad data.
                const int r = inflate(&z, Z_NO_FLUSH);
                if (r != Z_OK && r != Z_STREAM_END) {
                    hr = KWARC_E_BADDATA;
                    break;
                }
                const DWORD produced = kOutBlock - z.avail_out;
                written += produced;
                // Checked before the write, so the output never grows past the declared size even
                // if the stream goes on.
                if (written > entry->uncompressedSize) {
                    hr = KWARC_E_BADDATA;
                    break;
                }
                crc = crc32(crc, outBuf, produced);
                if (!WriteAll(out, outBuf, produced)) {
                    hr = KWARC_E_WRITE;
                    break;
                }
                if (r == Z_STREAM_END) break;
            }
            if (inflateEnd(&z) != Z_OK && SUCCEEDED(hr)) hr = KWARC_E_WRITE;
        }
    }
    // The checks in the loop only catch excess. Output that ends early, or has the right length
    // but wrong bytes, is caught here.
    if (SUCCEEDED(hr) && (written != entry->uncompressedSize || crc != entry->crc32)) hr = KWARC_E_BADDATA;
    if (progress) progress->SetPos(entry->compressedSize);
    GFree(in);
    GFree(outBuf);
    return hr;
}

}  // namespace

HRESULT KwZip_Open(const char* path, DWORD flags, HKWZIP* out) {
    if (!path || !out) return E_INVALIDARG;
    *out = nullptr;
    HANDLE file =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return E_INVALIDARG;
    return OpenWith(file, &kFileSource, flags, out);
}

// Only the small MemSource is allocated, with pos at 0 from the zeroed block; the archive bytes
// are read in place.
HRESULT KwZip_OpenMemory(const void* data, DWORD size, DWORD flags, HKWZIP* out) {
    if (!data || !out) return E_INVALIDARG;
    *out = nullptr;
    auto* m = static_cast<MemSource*>(GAlloc(sizeof(MemSource)));
    if (!m) return E_OUTOFMEMORY;
    m->size = size;
    m->data = static_cast<const BYTE*>(data);
    return OpenWith(m, &kMemSource, flags, out);
}

HRESULT KwZip_OpenResource(const char* name, DWORD flags, HKWZIP* out, HKWLANG lang) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    DWORD size = 0;
    HGLOBAL loaded = KwLoadResourceCustom(lang, name, "ZIP", &size);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data || size == 0) return KWARC_E_NORESOURCE;
    return KwZip_OpenMemory(data, size, flags, out);
}

// Drops one reference. While others remain it returns 1, which still passes SUCCEEDED; the source
// is closed only with the last one.
HRESULT KwZip_Close(HKWZIP zip) {
    if (!zip || zip->refCount == 0) return E_INVALIDARG;
    if (--zip->refCount) return 1;
    zip->ops->close(zip->source);
    GFree(zip->comment);
    GFree(zip);
    return S_OK;
}

HRESULT KwZipEnum_Create(HKWZIP zip, HKWZIPENUM* out) {
    if (!zip || !out) return E_INVALIDARG;
    auto* e = static_cast<HKWZIPENUM>(GAlloc(sizeof(tKWZIPENUM)));
    if (!e) return E_OUTOFMEMORY;
    e->zip = zip;
    // The enumerator keeps the archive open, so the caller may close its own handle before
    // destroying the enumerator.
    if (zip->refCount) ++zip->refCount;
    e->index = -1;
    e->next = EndDirOffset(zip);
    *out = e;
    return S_OK;
}

// Passes on the result of KwZip_Close, so 1 here means the archive is still open elsewhere, not
// that something failed.
HRESULT KwZipEnum_Destroy(HKWZIPENUM e) {
    if (!e) return E_INVALIDARG;
    const HRESULT hr = KwZip_Close(e->zip);
    GFree(e);
    return hr;
}

// Returns the central record at e->next as one block for the caller to free. On failure the
// enumerator does not move, so a further call tries the same record again. Past the last entry the
// result is E_INVALIDARG, which callers take as the end of the walk.
HRESULT KwZipEnum_Next(HKWZIPENUM e, KWZIPENTRY** out) {
    if (!e || !out) return E_INVALIDARG;
    *out = nullptr;
    HKWZIP zip = e->zip;
    if (static_cast<DWORD>(e->index + 1) >= EndTotalEntries(zip)) return E_INVALIDARG;
    BYTE c[46];
    // The record is checked against the directory's end rather than the archive's, first for its
    // 46 fixed bytes and then with its variable parts, so a record cannot run into the end record.
    const ULONGLONG dirEnd = static_cast<ULONGLONG>(EndDirOffset(zip)) + EndDirSize(zip);
    if (e->next + 46ull > dirEnd || !SeekTo(zip, e->next) || !ReadExact(zip, c, 46) || GetLE32(c) != kSigCentral)
        return KWARC_E_READ;
    const WORD nameLength = GetLE16(c + 28), extraLength = GetLE16(c + 30), commentLength = GetLE16(c + 32);
    if (e->next + 46ull + nameLength + extraLength + commentLength > dirEnd) return KWARC_E_READ;
    // Sizes and offsets saturated at 32 bits belong to zip64, which is not handled.
    if (GetLE32(c + 20) == 0xFFFFFFFF || GetLE32(c + 24) == 0xFFFFFFFF || GetLE32(c + 42) == 0xFFFFFFFF)
        return KWARC_E_UNSUPPORTED;
    BYTE raw[65536];
    if (!ReadExact(zip, raw, nameLength)) return KWARC_E_READ;
    char name[KWARC_NAMEBUF];
    const bool utf8 = (GetLE16(c + 8) & 0x800) != 0;
    const int converted = kwarc::ZipNameToUtf8(raw, nameLength, utf8, name, sizeof name);
    if (converted < 0) return KWARC_E_BUFFER;  // longer than the name buffers hold
    const SIZE_T fixed = sizeof(KWZIPENTRY);
    // One block holds the struct, the name, the extra field and the comment. A 5-byte name, 4
    // bytes of extra and a 3-byte comment need 14 bytes behind the struct: name at 0, extra at 6,
    // comment at 10, the last byte being its terminator.
    auto* entry = static_cast<KWZIPENTRY*>(GAlloc(fixed + converted + 1 + extraLength + commentLength + 1));
    if (!entry) return E_OUTOFMEMORY;
    entry->versionNeeded = GetLE16(c + 6);
    entry->flags = GetLE16(c + 8);
    entry->method = GetLE16(c + 10);
    entry->dosTime = GetLE16(c + 12);
    entry->dosDate = GetLE16(c + 14);
    entry->crc32 = GetLE32(c + 16);
    entry->compressedSize = GetLE32(c + 20);
    entry->uncompressedSize = GetLE32(c + 24);
    entry->nameLength = nameLength;
    entry->extraLength = extraLength;
    entry->commentLength = commentLength;
    entry->localOffset = GetLE32(c + 42);
    BYTE* tail = reinterpret_cast<BYTE*>(entry) + fixed;
    entry->name = reinterpret_cast<char*>(tail);
    std::memcpy(entry->name, name, converted + 1);
    if (extraLength) entry->extra = tail + converted + 1;
    entry->comment = reinterpret_cast<char*>(tail + converted + 1 + extraLength);
    // Name, extra field and comment follow each other in the archive, so these reads depend on the
    // name having been read just before. Without an extra field the pointer is null and raw takes
    // its place for a read of length 0.
    if (!ReadExact(zip, entry->extra ? entry->extra : raw, extraLength) || !ReadExact(zip, raw, commentLength)) {
        GFree(entry);
        return KWARC_E_READ;
    }
    // The text stops at the first zero byte, while commentLength keeps the length given in the
    // archive.
    for (WORD i = 0; i < commentLength && raw[i]; ++i) entry->comment[i] = static_cast<char>(raw[i]);
    // Only the name pointer changes; the block is still freed through entry. Lookups by name also
    // see the shortened name.
    if (zip->flags & KWZIP_NOFOLDERS) entry->name = KwGetFileNamePtrA(entry->name);
    ++e->index;
    e->current = e->next;
    // Moves by the lengths in the archive, not by the converted name's: from 1000 with 5, 4 and 3
    // variable bytes to 1058.
    e->next += 46 + nameLength + extraLength + commentLength;
    *out = entry;
    return S_OK;
}

// Gives only the name and frees the entry itself. The buffer must hold KWARC_NAMEBUF bytes, and
// the first parameter is ignored.
HRESULT KwZipEnum_NextSafe(void*, HKWZIPENUM e, char* name) {
    if (!name) return E_INVALIDARG;
    KWZIPENTRY* entry = nullptr;
    const HRESULT hr = KwZipEnum_Next(e, &entry);
    if (SUCCEEDED(hr)) {
        lstrcpynA(name, entry->name, KWARC_NAMEBUF);
        GFree(entry);
    }
    return hr;
}

// Reads the whole compressed entry, then copies or inflates it into a block of exactly the
// declared size and checks the CRC. The caller owns the block; on failure *out stays null.
HRESULT KwZipEnum_ExtractToMemory(HKWZIP zip, const KWZIPENTRY* entry, void** out) {
    if (out) *out = nullptr;
    if (!zip || !entry || !out) return E_INVALIDARG;
    DWORD dataOffset = 0;
    HRESULT hr = ReadLocal(zip, entry, &dataOffset);
    if (FAILED(hr)) return hr;
    if (entry->method != 0 && entry->method != 8) return KWARC_E_BADDATA;
    if (!PlausibleSizes(entry)) return KWARC_E_BADDATA;
    // An empty entry has no block to return and ends in an error, so KwZipEnum_Extract tests for
    // size 0 before it calls here.
    if (entry->uncompressedSize == 0) return E_OUTOFMEMORY;
    BYTE* in = static_cast<BYTE*>(GAlloc(static_cast<SIZE_T>(entry->compressedSize) + 4));
    BYTE* data = static_cast<BYTE*>(GAlloc(entry->uncompressedSize));
    if (!in || !data) {
        hr = E_OUTOFMEMORY;
    } else if (!SeekTo(zip, dataOffset) && entry->compressedSize) {
        hr = KWARC_E_READ;
    } else if (!ReadExact(zip, in, entry->compressedSize)) {
        hr = KWARC_E_READ;
    } else if (entry->method == 0) {
        std::memcpy(data, in, entry->uncompressedSize);
    } else {
        z_stream z{};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
            hr = E_OUTOFMEMORY;
        } else {
            z.next_in = in;
            // The four extra bytes are zeros from GAlloc; they let raw inflate look past the end
            // of the data without leaving the buffer.
            z.avail_in = entry->compressedSize + 4;
            z.next_out = data;
            z.avail_out = entry->uncompressedSize;
            // The output buffer has the full declared size, so one Z_FINISH call must reach the
            // end. More output than declared, less output or a damaged stream all fail this test.
            if (inflate(&z, Z_FINISH) != Z_STREAM_END || z.total_out != entry->uncompressedSize) hr = KWARC_E_BADDATA;
            inflateEnd(&z);
        }
    }
    if (SUCCEEDED(hr) && crc32(crc32(0, nullptr, 0), data, entry->uncompressedSize) != entry->crc32)
        hr = KWARC_E_BADDATA;
    GFree(in);
    if (FAILED(hr)) {
        GFree(data);
        return hr;
    }
    *out = data;
    return S_OK;
}

// Writes one entry to target. Buffered mode unpacks and verifies a non-empty entry in memory
// before any file is created; streamed mode needs only fixed buffers but finds bad data while
// writing. In both, Commit is reached only after every step has succeeded.
HRESULT KwZipEnum_Extract(HKWZIP zip, const KWZIPENTRY* entry, const char* target, BOOL streamed,
                          IKwProgress* progress) {
    if (!zip || !entry || !target || !*target) return E_INVALIDARG;
    const size_t nameLen = std::strlen(entry->name);
    // A trailing slash marks a folder. Such an entry makes a directory and returns before any data
    // handling.
    const bool folderEntry = nameLen && entry->name[nameLen - 1] == '/';
    if (folderEntry) {
        if (entry->uncompressedSize != 0) return KWARC_E_BADDATA;
        char folder[4096];
        lstrcpynA(folder, target, sizeof folder);
        const size_t n = std::strlen(folder);
        if (n && (folder[n - 1] == '/' || folder[n - 1] == '\\')) folder[n - 1] = 0;
        const DWORD attributes = GetFileAttributesA(folder);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return S_OK;
        return KwCreateDirectory(folder, nullptr) ? S_OK : E_FAIL;
    }
    if (entry->method != 0 && entry->method != 8) return KWARC_E_BADDATA;
    if (!PlausibleSizes(entry)) return KWARC_E_BADDATA;
    HRESULT hr = S_OK;
    kwarc::PendingFile file;
    if (!streamed) {
        void* data = nullptr;
        // For an empty entry data stays null, which WriteAll accepts because it does not touch the
        // pointer when the length is 0.
        if (entry->uncompressedSize) {
            hr = KwZipEnum_ExtractToMemory(zip, entry, &data);
            if (FAILED(hr)) return hr;
        }
        hr = MakeParent(target, KWARC_E_WRITE);
        if (SUCCEEDED(hr)) hr = file.Create(target, GENERIC_WRITE, 0) == S_OK ? S_OK : E_INVALIDARG;
        if (SUCCEEDED(hr)) {
            SetTimes(file.Handle(), entry);
            if (!WriteAll(file.Handle(), data, entry->uncompressedSize)) hr = KWARC_E_WRITE;
            // Writing updates the file's last-write time, so the times have to be set again after
            // the data.
            SetTimes(file.Handle(), entry);
        }
        GFree(data);
    } else {
        hr = MakeParent(target, KWARC_E_CREATEFAILED);
        if (SUCCEEDED(hr)) hr = file.Create(target, GENERIC_WRITE, 0);
        DWORD dataOffset = 0;
        if (SUCCEEDED(hr)) hr = ReadLocal(zip, entry, &dataOffset);
        if (SUCCEEDED(hr)) hr = StreamCopy(zip, entry, dataOffset, file.Handle(), progress);
        if (SUCCEEDED(hr)) SetTimes(file.Handle(), entry);
    }
    if (FAILED(hr)) return hr;
    return file.Commit();
}

LONG KwZipEnum_GetFileCount(HKWZIP zip) {
    return zip ? static_cast<LONG>(EndTotalEntries(zip)) : 0;
}

// A name that does not fit with its terminator is not cut short: buffer stays empty and
// KWARC_E_BUFFER is returned. A 5-character name needs size 6.
HRESULT KwZipEnum_GetFileName(HKWZIP zip, LONG index, char* buffer, DWORD size) {
    if (!buffer || size == 0) return E_INVALIDARG;
    buffer[0] = 0;
    KWZIPENTRY* entry = nullptr;
    HRESULT hr = EntryAt(zip, index, &entry);
    if (FAILED(hr)) return hr;
    if (std::strlen(entry->name) < size)
        lstrcpynA(buffer, entry->name, static_cast<int>(size));
    else
        hr = KWARC_E_BUFFER;
    GFree(entry);
    return hr;
}

// Returns 0 for a failed lookup as well as for an empty entry, so the result alone does not tell
// them apart.
DWORD KwZipEnum_GetUncompressedSizeFromIndex(HKWZIP zip, LONG index) {
    KWZIPENTRY* entry = nullptr;
    if (FAILED(EntryAt(zip, index, &entry))) return 0;
    const DWORD size = entry->uncompressedSize;
    GFree(entry);
    return size;
}

DWORD KwZipEnum_GetUncompressedSizeFromName(HKWZIP zip, const char* name) {
    if (!zip || !name) return 0;
    DWORD size = 0;
    FindByName(zip, name, [&](const KWZIPENTRY* e) {
        size = e->uncompressedSize;
        return S_OK;
    });
    return size;
}

// Stops at the first record that cannot be read and returns the sum up to there.
DWORD KwZipEnum_GetTotalUncompressedSize(HKWZIP zip) {
    if (!zip) return 0;
    HKWZIPENUM e = nullptr;
    if (FAILED(KwZipEnum_Create(zip, &e))) return 0;
    DWORD total = 0;
    for (DWORD i = 0; i < EndTotalEntries(zip); ++i) {
        KWZIPENTRY* entry = nullptr;
        if (FAILED(KwZipEnum_Next(e, &entry))) break;
        total += entry->uncompressedSize;
        GFree(entry);
    }
    KwZipEnum_Destroy(e);
    return total;
}

// Writes to the caller's target as given; the entry's name only selects the entry and plays no
// part in the path.
HRESULT KwZip_ExtractFile(HKWZIP zip, const char* name, const char* target, BOOL streamed, IKwProgress* progress) {
    if (!zip || !name || !target) return E_INVALIDARG;
    return FindByName(zip, name,
                      [&](const KWZIPENTRY* e) { return KwZipEnum_Extract(zip, e, target, streamed, progress); });
}

HRESULT KwZip_ExtractToMemory(HKWZIP zip, const char* name, void** out) {
    if (out) *out = nullptr;
    if (!zip || !name || !out) return E_INVALIDARG;
    return FindByName(zip, name, [&](const KWZIPENTRY* e) { return KwZipEnum_ExtractToMemory(zip, e, out); });
}

// Makes two passes over the directory, each with its own enumerator: the first checks names, the
// second extracts. An archive without entries succeeds and writes nothing.
HRESULT KwZip_ExtractAll(HKWZIP zip, const char* folder, BOOL streamed, IKwProgress* progress) {
    if (!zip || !folder) return E_INVALIDARG;
    const LONG count = KwZipEnum_GetFileCount(zip);
    // Every name is checked before the first byte is written: one hostile name refuses the
    // whole archive rather than leaving part of it behind.
    HKWZIPENUM e = nullptr;
    HRESULT hr = KwZipEnum_Create(zip, &e);
    if (FAILED(hr)) return hr;
    for (LONG i = 0; i < count && SUCCEEDED(hr); ++i) {
        KWZIPENTRY* entry = nullptr;
        hr = KwZipEnum_Next(e, &entry);
        if (FAILED(hr)) break;
        char safe[KWARC_NAMEBUF];
        if (entry->name[0]) hr = kwarc::MakeSafeRelativeName(entry->name, safe, sizeof safe);
        GFree(entry);
    }
    KwZipEnum_Destroy(e);
    if (FAILED(hr)) return hr;

    // Progress counts entries here, not bytes. For that reason KwZipEnum_Extract gets a null
    // progress below, as it would otherwise reset the range for every file.
    if (progress) progress->SetRange(0, static_cast<ULONGLONG>(count));
    hr = KwZipEnum_Create(zip, &e);
    if (FAILED(hr)) return hr;
    LONG done = 0;
    for (;;) {
        KWZIPENTRY* entry = nullptr;
        HRESULT next = KwZipEnum_Next(e, &entry);
        // Running out of entries is how this loop normally ends, so the result is kept in next and
        // does not overwrite hr.
        if (FAILED(next)) break;
        char target[4096];
        // Without folder parts a folder entry has no name left: nothing to make.
        if (entry->name[0]) {
            // The name is made into a path through the safe join again, since the first pass
            // checked it but kept no result.
            hr = kwarc::JoinSafeTarget(folder, entry->name, target, sizeof target);
            if (SUCCEEDED(hr)) hr = KwZipEnum_Extract(zip, entry, target, streamed, nullptr);
        }
        GFree(entry);
        if (FAILED(hr)) break;
        ++done;
        if (progress) {
            hr = progress->SetPos(static_cast<ULONGLONG>(done));
            if (FAILED(hr)) break;
        }
    }
    KwZipEnum_Destroy(e);
    if (SUCCEEDED(hr) && progress) progress->SetPos(static_cast<ULONGLONG>(count));
    return FAILED(hr) ? hr : S_OK;
}

// For blocks this reader hands out: entries from KwZipEnum_Next and data from the memory
// extraction calls. They come from GlobalAlloc, so free or delete must not be used on them.
void KwZip_FreeBlock(void* block) {
    GFree(block);
}
