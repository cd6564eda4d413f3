// Zip writer: local headers, raw deflate data, central directory and end record, written
// field by field little-endian. Names are relative to the folder of each added path, with
// '/' separators (UTF-8 names carry general flag bit 11). Sizes that need zip64 (4 GB and
// more, over 65535 entries) are refused with KWARC_E_UNSUPPORTED.
#include "kernel/media/archives/zipwriter.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/paths.h"
#include "platform/clock.h"
#include "platform/handle.h"
#include "platform/text.h"

using namespace kwbytes;

namespace {

constexpr DWORD kIn = 0x20000;
// Both sizes are per-block buffers, not limits on an entry: Compress empties the output buffer as
// often as needed, so no block has to fit into it in one go.
constexpr DWORD kOut = 132394;

// Kept for each finished entry until AddCentralDirectory runs, because the central directory
// repeats the local header's fields and needs the header's offset. The list takes it as a raw
// block of bytes, so it must stay plain data without pointers or owning members.
struct EntryRecord {
    BYTE local[30];
    DWORD offset;
    char name[KWARC_NAMEBUF];
    char extra[KWARC_NAMEBUF];
};

bool NonAscii(const char* s) {
    for (; *s; ++s)
        if (static_cast<unsigned char>(*s) >= 0x80) return true;
    return false;
}

// Entry name of path below base (the folder part of the top path), '/' separators.
HRESULT RelativeName(const char* path, const char* base, bool folder, char* out) {
    const size_t b = std::strlen(base);
    const char* rel = std::strncmp(path, base, b) == 0 ? path + b : KwGetFileNamePtrA(path);
    std::string name(rel);
    for (char& c : name)
        if (c == '\\') c = '/';
    while (!name.empty() && name.back() == '/') name.pop_back();
    if (folder && !name.empty()) name += '/';
    if (name.size() >= KWARC_NAMEBUF) return KWARC_E_BUFFER;
    std::strcpy(out, name.c_str());
    return S_OK;
}

// Adds up the uncompressed bytes of all files below folder, calling itself for subfolders. A
// folder that cannot be listed counts as 0, so the result is an estimate for the space check in
// DoArchive.
ULONGLONG TreeSize(const char* folder) {
    ULONGLONG total = 0;
    WIN32_FIND_DATAA fd;
    const std::string pattern = std::string(folder) + "/*.*";
    HANDLE find = FindFirstFileA(pattern.c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) return 0;
    do {
        // Without this test the recursion would enter the folder itself and its parent without
        // end.
        if (!std::strcmp(fd.cFileName, ".") || !std::strcmp(fd.cFileName, "..")) continue;
        const std::string child = std::string(folder) + "/" + fd.cFileName;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            total += TreeSize(child.c_str());
        else
            total += (static_cast<ULONGLONG>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    } while (FindNextFileA(find, &fd));
    FindClose(find);
    return total;
}

}  // namespace

CArchive::CArchive()
    : file_(nullptr),
      entries_(nullptr),
      offset_(0),
      progress_(nullptr),
      level_(-1),
      pending_(nullptr),
      failed_(false),
      complete_(false) {}

CArchive::~CArchive() {
    // An archive whose directory was written is kept; anything less is not an archive.
    if (pending_) {
        if (complete_ && !failed_) pending_->Commit();
        delete pending_;
    }
    if (entries_) KwList_Destroy(entries_);
}

// Makes a failure sticky: a later success does not clear failed_, only the next Open does. Close
// and the destructor then refuse to commit, even if the caller ignored the error and wrote a
// central directory.
HRESULT CArchive::Fail(HRESULT hr) {
    if (FAILED(hr)) failed_ = true;
    return hr;
}

// Refused while an archive is still pending. When the list cannot be created, the pending file
// stays in place, so the caller must call Close after a failed Open too, as DoArchive does.
HRESULT CArchive::Open(const char* path, int level) {
    if (!path || pending_) return E_INVALIDARG;
    pending_ = new (std::nothrow) kwarc::PendingFile;
    if (!pending_) return E_OUTOFMEMORY;
    if (FAILED(pending_->Create(path, GENERIC_WRITE, 0))) {
        delete pending_;
        pending_ = nullptr;
        return KWARC_E_CREATEFAILED;
    }
    // The handle is borrowed: pending_ owns it, and file_ is never closed on its own.
    file_ = pending_->Handle();
    level_ = level;
    failed_ = complete_ = false;
    return KwList_CreateExZ(&entries_, sizeof(void*), 16, 16, KWLIST_HEAPITEMS | KWLIST_ANYTHREAD, 0, 0, 0);
}

// Appends at the file position, which offset_ must match at all times, since the header offsets in
// the directory are taken from it. The sum is formed in 64 bits, as a 32-bit one would wrap past 4
// GB and go unnoticed. Zero bytes are a valid request and write nothing.
HRESULT CArchive::Write(const void* data, DWORD n) {
    if (static_cast<ULONGLONG>(offset_) + n > 0xFFFFFFFFull) return KWARC_E_UNSUPPORTED;
    DWORD done = 0;
    if (n && (!WriteFile(file_, data, n, &done, nullptr) || done != n)) return KWARC_E_WRITE;
    offset_ += n;
    return S_OK;
}

HRESULT CArchive::AddRecord(const BYTE* local, DWORD offset, const char* name) {
    // The end record holds the entry count in 16 bits, so 65535 is the highest count accepted.
    if (entries_->nItems >= 0xFFFF) return KWARC_E_UNSUPPORTED;
    EntryRecord rec{};
    std::memcpy(rec.local, local, 30);
    rec.offset = offset;
    lstrcpynA(rec.name, name, KWARC_NAMEBUF);
    return KwList_AllocAndInsertItem(entries_, &rec, sizeof rec, -1, nullptr);
}

// Adds a file, or a folder with everything below it. Each result passes through Fail, so one bad
// entry keeps the whole archive from being committed. The progress object is kept in progress_ for
// Compress and must live through this call.
HRESULT CArchive::AddEntryToArchive(const char* path, IKwProgress* progress) {
    if (!path || !file_ || !entries_) return Fail(E_INVALIDARG);
    progress_ = progress;
    char base[KWARC_NAMEBUF * 4];
    // Trailing slashes must go before the base is taken: for "D:/proj/" the folder part would
    // otherwise be the folder itself, and "proj/" would be missing from the entry names. One
    // character is always kept, so "/" survives.
    std::string trimmed(path);
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    KwGetPathNameFromFilePath(trimmed.c_str(), base, sizeof base);
    const DWORD attributes = GetFileAttributesA(trimmed.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Fail(AddFolder(trimmed.c_str(), base));
    return Fail(AddFile(trimmed.c_str(), base));
}

// Writes an entry for the folder itself, then its contents. The recursion hands on the same base,
// so names grow with the depth. The CRC and both sizes in the header stay zero, which is right for
// a stored entry without data.
HRESULT CArchive::AddFolder(const char* folder, const char* base) {
    char name[KWARC_NAMEBUF];
    HRESULT hr = RelativeName(folder, base, true, name);
    if (FAILED(hr)) return hr;
    BYTE local[30] = {};
    SYSTEMTIME now;
    GetSystemTime(&now);  // folders carry the time of adding, as it is
    FILETIME ft;
    SystemTimeToFileTime(&now, &ft);
    SYSTEMTIME st;
    FileTimeToSystemTime(&ft, &st);
    PutLE32(local, 0x04034B50);
    PutLE16(local + 4, 0);
    PutLE16(local + 6, NonAscii(name) ? 0x800 : 0);
    // Stored, not deflated: a deflated entry without a single deflate block is corrupt to
    // other zip readers.
    PutLE16(local + 8, 0);
    // DOS time packs hours from bit 11, minutes from bit 5 and seconds halved: 13:45:30 gives
    // 26624 + 1440 + 15 = 28079. The date below counts its years from 1980.
    PutLE16(local + 10, (st.wHour << 11) | (st.wMinute << 5) | (st.wSecond / 2));
    PutLE16(local + 12, ((st.wYear - 1980) << 9) | (st.wMonth << 5) | st.wDay);
    PutLE16(local + 26, static_cast<DWORD>(std::strlen(name)));
    // Taken before the header is written, as the directory must point to the header's first byte.
    const DWORD at = offset_;
    hr = Write(local, 30);
    if (SUCCEEDED(hr)) hr = Write(name, static_cast<DWORD>(std::strlen(name)));
    if (SUCCEEDED(hr)) hr = AddRecord(local, at, name);
    if (FAILED(hr)) return hr;

    WIN32_FIND_DATAA fd;
    const std::string pattern = std::string(folder) + "/*.*";
    HANDLE find = FindFirstFileA(pattern.c_str(), &fd);
    // The folder's own entry is already recorded, so a folder that cannot be listed stays in the
    // archive as an empty one.
    if (find == INVALID_HANDLE_VALUE) return S_OK;
    do {
        if (!std::strcmp(fd.cFileName, ".") || !std::strcmp(fd.cFileName, "..")) continue;
        const std::string child = std::string(folder) + "/" + fd.cFileName;
        hr = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? AddFolder(child.c_str(), base)
                                                              : AddFile(child.c_str(), base);
    } while (SUCCEEDED(hr) && FindNextFileA(find, &fd));
    FindClose(find);
    return hr;
}

// Writes the header with CRC and compressed size still zero, streams the data through Compress,
// then goes back to fill in both. Once the input is open, errors are carried in hr instead of
// returned, so that CloseHandle is reached on every path.
HRESULT CArchive::AddFile(const char* path, const char* base) {
    char name[KWARC_NAMEBUF];
    HRESULT hr = RelativeName(path, base, false, name);
    if (FAILED(hr)) return hr;
    // Sharing for reading only keeps other programs from writing to the file meanwhile; the size
    // goes into the header before the data is read and must still hold afterwards.
    HANDLE in =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) return KWARC_E_CREATEFAILED;
    DWORD high = 0;
    const DWORD size = GetFileSize(in, &high);
    FILETIME written;
    if (high != 0) {
        hr = KWARC_E_UNSUPPORTED;
    } else if (!GetFileTime(in, nullptr, nullptr, &written)) {
        hr = KWARC_E_BADDATA;
    }
    BYTE local[30] = {};
    const DWORD at = offset_;
    if (SUCCEEDED(hr)) {
        WORD date, time;
        kwarc::FileTimeToLocalDos(written, &date, &time);
        PutLE32(local, 0x04034B50);
        // Version 2.0 is what the zip format asks for with deflate, which is method 8 below.
        PutLE16(local + 4, 20);
        PutLE16(local + 6, NonAscii(name) ? 0x800 : 0);
        PutLE16(local + 8, 8);
        PutLE16(local + 10, time);
        PutLE16(local + 12, date);
        PutLE32(local + 22, size);
        PutLE16(local + 26, static_cast<DWORD>(std::strlen(name)));
        hr = Write(local, 30);
        if (SUCCEEDED(hr)) hr = Write(name, static_cast<DWORD>(std::strlen(name)));
    }
    DWORD compressed = 0, crc = 0;
    if (SUCCEEDED(hr)) hr = Compress(in, size, &compressed, &crc);
    if (SUCCEEDED(hr)) {
        // The values go into the local copy as well as the file, because AddRecord keeps that copy
        // for the central directory.
        PutLE32(local + 14, crc);
        PutLE32(local + 18, compressed);
        BYTE patch[8];
        std::memcpy(patch, local + 14, 8);
        DWORD done = 0;
        // CRC and compressed size lie next to each other at bytes 14 to 21 of the header. With a
        // header at 100, a 10-character name and 500 compressed bytes, the patch covers 114 to 121
        // and the position returns to 640. Without that return the next Write would overwrite
        // entry data.
        if (SetFilePointer(file_, static_cast<LONG>(at + 14), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
            !WriteFile(file_, patch, 8, &done, nullptr) || done != 8 ||
            SetFilePointer(file_, static_cast<LONG>(offset_), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
            hr = KWARC_E_WRITE;
    }
    if (SUCCEEDED(hr)) hr = AddRecord(local, at, name);
    CloseHandle(in);
    return hr;
}

// Deflates exactly size bytes from in to the archive and computes the CRC over the uncompressed
// data. The two results are set only on success.
HRESULT CArchive::Compress(HANDLE in, DWORD size, DWORD* compressed, DWORD* crcOut) {
    std::unique_ptr<BYTE[]> inBuf(new (std::nothrow) BYTE[kIn]);
    std::unique_ptr<BYTE[]> outBuf(new (std::nothrow) BYTE[kOut]);
    if (!inBuf || !outBuf) return E_OUTOFMEMORY;
    z_stream z{};
    // Negative window bits make zlib produce raw deflate data without its own header and checksum,
    // as zip entries require.
    int r = deflateInit2(&z, level_, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (r != Z_OK) return r == Z_MEM_ERROR ? E_OUTOFMEMORY : KWARC_E_WRITE;
    if (progress_) progress_->SetRange(0, size);
    DWORD crc = crc32(0, nullptr, 0);
    DWORD count = 0, out = 0;
    HRESULT hr = S_OK;
    // Writes what the output buffer holds and makes it empty again; out adds up the compressed
    // size.
    auto drain = [&]() -> HRESULT {
        const DWORD produced = kOut - z.avail_out;
        HRESULT w = Write(outBuf.get(), produced);
        out += produced;
        z.next_out = outBuf.get();
        z.avail_out = kOut;
        return w;
    };
    z.next_out = outBuf.get();
    z.avail_out = kOut;
    while (count < size && SUCCEEDED(hr)) {
        // A file of 300000 bytes is read as 131072, 131072 and 37856. A read that delivers less
        // than asked ends the entry, since the header already promises size bytes.
        const DWORD want = size - count < kIn ? size - count : kIn;
        DWORD got = 0;
        if (!ReadFile(in, inBuf.get(), want, &got, nullptr) || got != want) {
            hr = KWARC_E_WRITE;
            break;
        }
        if (progress_) {
            // Only KWARC_E_CANCELLED stops the run here; other answers are overwritten by SetPos.
            // The position shown is that before the current block, and the full size is reported
            // after the stream is finished.
            hr = progress_->IsCancelled();
            if (hr == KWARC_E_CANCELLED) break;
            hr = progress_->SetPos(count);
            if (FAILED(hr)) break;
            hr = S_OK;
        }
        count += got;
        crc = crc32(crc, inBuf.get(), got);
        z.next_in = inBuf.get();
        z.avail_in = got;
        // One call may not take the whole input when the output buffer fills up, so this repeats
        // until the block is consumed. zlib may hold data back until a later call.
        while (z.avail_in && SUCCEEDED(hr)) {
            r = deflate(&z, Z_NO_FLUSH);
            if (r != Z_OK)
                hr = r == Z_MEM_ERROR ? E_OUTOFMEMORY : r == Z_BUF_ERROR ? KWARC_E_BUFFER : KWARC_E_WRITE;
            else if (z.avail_out < kOut)
                hr = drain();
        }
    }
    // Z_OK means the output buffer was too small for the rest, so it is drained and the call
    // repeated until Z_STREAM_END. An empty file skips the read loop but still gets its closing
    // deflate block here, 2 bytes long.
    while (SUCCEEDED(hr)) {
        r = deflate(&z, Z_FINISH);
        if (r != Z_OK && r != Z_STREAM_END)
            hr = KWARC_E_WRITE;
        else
            hr = drain();
        if (r == Z_STREAM_END) break;
    }
    deflateEnd(&z);
    if (FAILED(hr)) return hr;
    if (progress_) progress_->SetPos(size);
    *compressed = out;
    *crcOut = crc;
    return S_OK;
}

// Must come after the last entry and before Close. Without an open archive it does nothing and
// reports success.
HRESULT CArchive::AddCentralDirectory() {
    if (!entries_ || !file_) return S_OK;
    const DWORD start = offset_;
    HRESULT hr = S_OK;
    for (LONG i = 0; i < entries_->nItems && SUCCEEDED(hr); ++i) {
        const auto* rec = reinterpret_cast<EntryRecord**>(entries_->pItems)[i];
        BYTE c[46] = {};
        PutLE32(c, 0x02014B50);
        PutLE16(c + 4, 0);
        // These fields have the same order in both records; the central one starts them 2 bytes
        // later because of its extra version field at byte 4.
        std::memcpy(c + 6, rec->local + 4, 22);  // version needed .. uncompressed size
        PutLE16(c + 28, GetLE16(rec->local + 26));
        PutLE16(c + 36, 1);
        PutLE32(c + 42, rec->offset);
        hr = Write(c, 46);
        if (SUCCEEDED(hr)) hr = Write(rec->name, static_cast<DWORD>(std::strlen(rec->name)));
    }
    if (FAILED(hr)) return Fail(hr);
    BYTE end[22] = {};
    PutLE32(end, 0x06054B50);
    PutLE16(end + 8, static_cast<DWORD>(entries_->nItems));
    PutLE16(end + 10, static_cast<DWORD>(entries_->nItems));
    // Computed before the end record is written, so it covers the central records alone: one entry
    // with a 10-character name gives 46 + 10 = 56.
    PutLE32(end + 12, offset_ - start);
    PutLE32(end + 16, start);
    hr = Write(end, 22);
    if (FAILED(hr)) return Fail(hr);
    // Set last, since this flag is what allows the commit.
    complete_ = true;
    return S_OK;
}

// Commits or discards the pending file and resets the object; calling it again is harmless. A
// discarded archive still returns S_OK, so the caller has to keep the earlier error, as DoArchive
// does.
HRESULT CArchive::Close() {
    HRESULT hr = S_OK;
    if (pending_) {
        if (complete_ && !failed_)
            hr = pending_->Commit();
        else
            pending_->Abort();
        delete pending_;
        pending_ = nullptr;
    }
    file_ = nullptr;
    if (entries_) KwList_Destroy(entries_);
    entries_ = nullptr;
    return hr;
}

// Without a list, or with an empty one, the result is a valid archive that consists of the end
// record alone.
HRESULT CArchive::DoArchive(const char* path, tKWLIST* paths, int level) {
    if (!path) return E_INVALIDARG;
    ULONGLONG kilobytes = 0;
    const LONG count = paths ? paths->nItems : 0;
    for (LONG i = 0; i < count; ++i) {
        const char* p = reinterpret_cast<const char* const*>(paths->pItems)[i];
        if (!p) continue;
        WIN32_FILE_ATTRIBUTE_DATA data;
        // A path whose attributes cannot be read is left out of the estimate only; the adding loop
        // below still tries it.
        if (!GetFileAttributesExA(p, GetFileExInfoStandard, &data)) continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            kilobytes += TreeSize(p) / 1024;
        else
            kilobytes += ((static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) / 1024;
    }
    char folder[4096];
    if (!KwGetPathNameFromFilePath(path, folder, sizeof folder)) std::strcpy(folder, ".");
    // The estimate takes uncompressed sizes, each rounded down to whole kilobytes (1500 bytes
    // count as 1), and the free space must exceed the sum.
    if (KwGetDiskFreeSpace(folder, 1024) <= kilobytes) return KWARC_E_NOSPACE;
    HRESULT hr = Open(path, level);
    if (FAILED(hr)) {
        Close();
        return hr;
    }
    for (LONG i = 0; i < count && SUCCEEDED(hr); ++i) {
        const char* p = reinterpret_cast<const char* const*>(paths->pItems)[i];
        if (p) hr = AddEntryToArchive(p, nullptr);
    }
    // An archive with a failed entry is not put under the final name (nothing half done).
    const HRESULT dir = SUCCEEDED(hr) ? AddCentralDirectory() : S_OK;
    if (SUCCEEDED(hr)) hr = dir;
    // Runs after failures too, where it discards the temporary file. The first error takes
    // precedence over the result of Close.
    const HRESULT closed = Close();
    return FAILED(hr) ? hr : closed;
}
