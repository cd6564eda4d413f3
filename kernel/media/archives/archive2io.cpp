// The archive class's shared plumbing: file helpers, UTF-16 names, the end record, the
// directory walk, reading the data space across volume files, the block copy, progress and
// the overwrite questions. Every size and offset from the file is checked before use.
#include <sys/stat.h>

#include <atomic>
#include <cstring>

#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/paths.h"
#include "kernel/media/archives/archive2state.h"
#include "platform/handle.h"
#include "platform/text.h"

namespace kwarc2 {
namespace {

using namespace kwbytes;

// The last answers of the two questions belong to the process.
std::atomic<HRESULT> gLastAnswer[2] = {0, 0};

}  // namespace

bool SeekTo(HANDLE h, ULONGLONG off) {
    LARGE_INTEGER d;
    d.QuadPart = static_cast<LONGLONG>(off);
    return SetFilePointerEx(h, d, nullptr, FILE_BEGIN) != FALSE;
}

// A short read counts as failure, so a caller that gets true can use the whole buffer. The call
// moves the handle's file pointer, so code that writes in sequence through the same handle must
// seek again afterwards.
bool ReadAt(HANDLE h, ULONGLONG off, void* buf, DWORD n) {
    DWORD got = 0;
    return SeekTo(h, off) && ReadFile(h, buf, n, &got, nullptr) && got == n;
}

// Zero bytes succeed without calling WriteFile. WriteText relies on this for an empty name or
// comment, where its buffer has no data.
bool WriteAll(HANDLE h, const void* buf, DWORD n) {
    DWORD put = 0;
    return n == 0 || (WriteFile(h, buf, n, &put, nullptr) && put == n);
}

// A failed query gives 0, the same as an empty file. ReadEnd then rejects the file because 0 is
// less than kEndSize.
ULONGLONG SizeOf(HANDLE h) {
    LARGE_INTEGER s;
    if (!GetFileSizeEx(h, &s) || s.QuadPart < 0) return 0;
    return static_cast<ULONGLONG>(s.QuadPart);
}

// Anything but a regular file, a folder included, counts as missing. The size 0 alone can't tell a
// missing file from an empty one, so callers who care must pass exists.
ULONGLONG FileSizeOf(const char* path, bool* exists) {
    struct stat st;
    const bool ok = ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
    if (exists) *exists = ok;
    return ok ? static_cast<ULONGLONG>(st.st_size) : 0;
}

// The separator stays on the result, so a file name can be appended directly: "a/b.kw" gives "a/",
// and a bare "b.kw" gives "./".
std::string FolderOf(const std::string& path) {
    const size_t p = path.find_last_of("/\\");
    return p == std::string::npos ? std::string("./") : path.substr(0, p + 1);
}

std::string FilePart(const std::string& path) {
    const size_t p = path.find_last_of("/\\");
    return p == std::string::npos ? path : path.substr(p + 1);
}

bool SpaceFits(const char* path, ULONGLONG bytes) {
    // Rounds up to whole units: 1024 bytes need 1 unit, 1025 bytes need 2.
    const ULONGLONG units = (bytes + 1023) / 1024;
    std::string folder = path;
    struct stat st;
    // The path may be a file, or a target that doesn't exist yet. The question then goes to the
    // folder it sits in.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) folder = FolderOf(folder);
    char fs[129] = {};
    ULONGLONG limit = KwGetDiskFreeSpace(folder.c_str(), 1024);
    if (GetVolumeInformationA(folder.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fs, sizeof fs)) {
        if (lstrcmpiA(fs, "FAT32") == 0)
            limit = 4194304;
        else if (lstrcmpiA(fs, "FAT") == 0)
            limit = 64;
    }
    return units <= limit;
}

std::u16string Wide(const std::string& s) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered before the
    // call. The first call below measures, the second converts; a failed conversion also ends as
    // an empty string.
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::u16string w(n > 0 ? n : 0, u'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string Narrow(const char16_t* w, size_t n) {
    if (n == 0) return {};
    const int len = WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string s(len > 0 ? len : 0, '\0');
    if (len > 0) WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(n), s.data(), len, nullptr, nullptr);
    // A NUL inside a stored name would cut it differently for every reader: keep the part before.
    s.resize(std::strlen(s.c_str()));
    return s;
}

// The length counts UTF-16 units, so twice as many bytes are read. Callers must bound it first,
// because it sets the size of both buffers: ReadEnd allows at most 1023 units and LoadDirectory
// 32767.
static bool ReadText(HANDLE h, ULONGLONG pos, DWORD length, std::string& out) {
    out.clear();
    if (length == 0) return true;
    std::u16string w(length, u'\0');
    std::vector<BYTE> raw(static_cast<size_t>(length) * 2);
    if (!ReadAt(h, pos, raw.data(), static_cast<DWORD>(raw.size()))) return false;
    for (DWORD i = 0; i < length; ++i) w[i] = static_cast<char16_t>(GetLE16(&raw[2 * i]));
    out = Narrow(w.data(), w.size());
    return true;
}

// Neither a length nor a terminator is written. The record in front of the text must carry the
// same unit count, or a reader will cut the text in the wrong place.
static bool WriteText(HANDLE h, const std::u16string& w) {
    std::vector<BYTE> raw(w.size() * 2);
    for (size_t i = 0; i < w.size(); ++i) PutLE16(&raw[2 * i], w[i]);
    return WriteAll(h, raw.data(), static_cast<DWORD>(raw.size()));
}

void EncodeFields(const Fields& f, BYTE* p) {  // the 48 bytes of local offsets 4..51
    // The first 8 bytes stay zero, as no field is stored there. Attributes are left to the caller,
    // because a local record keeps them at offset 52 and a central record at 68.
    std::memset(p, 0, 48);
    PutLE32(p + 8, f.method);
    PutLE32(p + 12, f.level);
    PutLE64(p + 16, f.time);
    PutLE32(p + 24, f.storedCrc);
    PutLE32(p + 28, f.crc);
    PutLE64(p + 32, f.stored);
    PutLE64(p + 40, f.size);
}

static void DecodeFields(const BYTE* p, Fields& f) {
    f.method = GetLE32(p + 8);
    f.level = GetLE32(p + 12);
    f.time = GetLE64(p + 16);
    f.storedCrc = GetLE32(p + 24);
    f.crc = GetLE32(p + 28);
    f.stored = GetLE64(p + 32);
    f.size = GetLE64(p + 40);
}

bool WriteLocal(HANDLE h, const Entry& e, const std::u16string& name) {
    // The buffer isn't cleared because the writes below cover all 64 bytes: the signature at 0,
    // the fields at 4 to 51, then three DWORDs at 52, 56 and 60.
    BYTE r[kLocalSize];
    PutLE32(r, kLocalSig);
    EncodeFields(e.f, r + 4);
    PutLE32(r + 52, e.f.attributes);
    PutLE32(r + 56, static_cast<DWORD>(name.size()));
    PutLE32(r + 60, 0);
    return WriteAll(h, r, sizeof r) && WriteText(h, name);
}

bool WriteCentral(HANDLE h, const Entry& e, ULONGLONG offset) {
    const std::u16string name = Wide(e.name);
    // Clearing matters here: the comment and third lengths at 56 and 60 are never set, and
    // LoadDirectory adds both to the record's size to find the next record.
    BYTE r[kCentralSize] = {};
    PutLE32(r, kCentralSig);
    EncodeFields(e.f, r + 4);
    PutLE32(r + 52, static_cast<DWORD>(name.size()));
    PutLE32(r + 68, e.f.attributes);
    PutLE64(r + 76, offset);
    return WriteAll(h, r, sizeof r) && WriteText(h, name);
}

State::~State() {
    Reset();
}

void State::Reset() {
    // While creating, read can be the pending file's own handle, which belongs to pending and must
    // not be closed twice. The comparison has to come before Abort, while pending still has that
    // handle.
    if (read != INVALID_HANDLE_VALUE && !(pendingActive && read == pending.Handle())) CloseHandle(read);
    read = INVALID_HANDLE_VALUE;
    // The handle is dropped without being closed. In CreateSEA, for instance, it is borrowed from
    // pending, which Abort deals with next.
    write = INVALID_HANDLE_VALUE;
    pending.Abort();
    pendingActive = false;
    entries.clear();
    added.clear();
    marks.clear();
    end = EndRecord{};
    mode = 0xFFFFFFFF;
    writeOffset = writeStub = 0;
    askAll[0] = askAll[1] = false;
    newDirectory = workDone = commentSet = false;
    failed = S_OK;
    newComment.clear();
    totalCache = 0;
    seaTarget.clear();
    deleteVolumesAtClose = 0;
}

void State::Name(const char* text) {
    if (!progress) return;
    const std::u16string w = Wide(text ? text : "");
    progress->SetName(w.c_str());
}

void State::Current(const char* text, ULONGLONG total) {
    if (!progress) return;
    const std::u16string w = Wide(text ? text : "");
    progress->SetCurrent(w.c_str(), total);
}

void State::Notify(HRESULT code) {
    if (progress) progress->Notify(code);
}

void State::Advance(ULONGLONG n) {
    if (progress) progress->Advance(n);
}

HRESULT State::Wait() {
    if (!progress) return S_OK;
    const HRESULT a = progress->WaitForAnswer();
    // Just the cancelling answer stops the work. Any other answer here, even another failure code,
    // means carry on.
    return a == KWARC_E_CANCELLED ? a : S_OK;
}

// Returns hr unchanged, so a caller can report and return in one statement. hr needn't be a
// failure: GetArchiveSize passes 0 and IsSpaceForMerge passes 1. A null or empty detail drops the
// bar, otherwise the name reads like "SplitSEA|path".
HRESULT State::Fail(const char* label, const char* detail, HRESULT report, HRESULT hr) {
    if (progress) {
        std::string text = label;
        if (detail && *detail) text += std::string("|") + detail;
        Name(text.c_str());
        progress->Report(report);
    }
    return hr;
}

HRESULT State::Ask(int which, const char* name) {
    // After an "all" answer to this question the user isn't asked again. The stored answer
    // decides, and the notification still goes out for each file.
    if (askAll[which]) {
        const HRESULT a = gLastAnswer[which];
        if (a == KWARC2_A_SKIP || a == KWARC2_A_SKIPALL) {
            Notify(KWARC2_N_SKIPPED);
            return 1;
        }
        Notify(KWARC2_N_OVERWRITTEN);
        return 0;
    }
    Name(name);
    Notify(which ? KWARC2_N_ASKREADONLY : KWARC2_N_ASKEXISTS);
    const HRESULT a = progress ? progress->WaitForAnswer() : 0;
    switch (a) {
        case KWARC2_A_OVERWRITE:
        case KWARC2_A_OVERWRITEALL:
            if (a == KWARC2_A_OVERWRITEALL) askAll[which] = true;
            gLastAnswer[which] = a;
            Notify(KWARC2_N_OVERWRITTEN);
            return 0;
        case KWARC2_A_SKIP:
        case KWARC2_A_SKIPALL:
            if (a == KWARC2_A_SKIPALL) askAll[which] = true;
            gLastAnswer[which] = a;
            Notify(KWARC2_N_SKIPPED);
            return 1;
        default:
            // An answer outside the four known ones goes back as it is, so a failure code such as
            // a cancellation reaches the caller and ends its work.
            return a;
    }
}

std::string State::VolumeName(DWORD k, const std::string* base) const {
    // Only the file-name part of the stored name counts: the volumes always sit beside the
    // opened file, whatever folder a damaged or hostile end record names.
    std::string name = FilePart(base ? *base : (end.name.empty() ? path : end.name));
    if (name.empty() || name == "." || name == "..") name = FilePart(path);
    // The number goes in front of the last dot: "set.kw" with k = 3 gives "set3.kw", and "a.b.kw"
    // gives "a.b3.kw". A name without a dot gets the number at its end.
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    return FolderOf(path) + stem + std::to_string(k) + ext;
}

ULONGLONG State::DataSpaceSize() const {
    // The directory follows the data directly, so dirOffset is also the number of data bytes in
    // the main file. A missing volume adds 0 here without a report; CheckVolumes is the method
    // that reports it.
    ULONGLONG total = end.dirOffset;
    for (DWORD k = 2; k <= end.volumes; ++k) total += FileSizeOf(VolumeName(k).c_str(), nullptr);
    return total;
}

HRESULT State::CheckVolumes(const char* label) {
    for (DWORD k = 2; k <= end.volumes; ++k) {
        const std::string v = VolumeName(k);
        bool exists = false;
        FileSizeOf(v.c_str(), &exists);
        if (!exists) {
            // Two reports go out for the first missing volume, one under this check's own label
            // and one under the caller's. Later volumes aren't looked at.
            Fail("ValidateMultiVolume", v.c_str(), KWARC2_R_VOLUME, KWARC_E_BADDATA);
            return Fail(label, v.c_str(), KWARC2_R_VOLUME, KWARC_E_BADDATA);
        }
    }
    return S_OK;
}

// Position 0 is the first byte behind the stub. With a stub of 200, dirOffset 1000 and a second
// volume of 500 bytes, reading 300 bytes from 900 takes 100 bytes at file offset 1100, then 200
// from the start of volume 2.
HRESULT State::ReadData(ULONGLONG pos, ULONGLONG length, const Sink& sink, const char* label) {
    HANDLE h = read;
    HANDLE own = INVALID_HANDLE_VALUE;
    DWORD volume = 1;
    ULONGLONG off = 0, avail = 0;
    auto openVolume = [&](DWORD k) -> HRESULT {
        // The previous volume is closed first, so at most one is open at a time. own is kept apart
        // from h because h may be the archive's own read handle, which must stay open.
        if (own != INVALID_HANDLE_VALUE) CloseHandle(own);
        own = INVALID_HANDLE_VALUE;
        if (k > end.volumes) return Fail(label, "", KWARC2_R_READ, KWARC_E_READ);
        const std::string v = VolumeName(k);
        own = CreateFileA(v.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (own == INVALID_HANDLE_VALUE) {
            Fail("ExtractCentralDirectoryFile", std::to_string(k).c_str(), KWARC2_R_VOLUME, KWARC_E_NOFOLDER);
            return KWARC_E_NOFOLDER;
        }
        h = own;
        volume = k;
        avail = SizeOf(own);
        return S_OK;
    };
    HRESULT hr = S_OK;
    if (pos < end.dirOffset) {
        off = end.stub + pos;
        avail = end.dirOffset - pos;
    } else {
        ULONGLONG p = pos - end.dirOffset;
        hr = openVolume(2);
        // Walks past whole volumes to the one holding the position. With dirOffset 1000 and a
        // volume 2 of 500 bytes, position 1600 leaves p = 600, which becomes offset 100 in volume
        // 3.
        while (SUCCEEDED(hr) && p >= avail) {
            p -= avail;
            hr = openVolume(volume + 1);
        }
        off = p;
        avail -= p;
    }
    std::vector<BYTE> buf;
    if (SUCCEEDED(hr) && length) buf.resize(static_cast<size_t>(length < kBlock ? length : kBlock));
    while (SUCCEEDED(hr) && length > 0) {
        // This part is used up, so go on at the start of the next. An empty volume passes through
        // here again, and running beyond the last one ends in openVolume's failure.
        if (avail == 0) {
            hr = openVolume(volume + 1);
            off = 0;
            continue;
        }
        ULONGLONG n = length < kBlock ? length : kBlock;
        // A block stops at the end of the current file, so the sink can get less than kBlock in
        // the middle of a read and must go by the count it is given.
        if (n > avail) n = avail;
        if (!ReadAt(h, off, buf.data(), static_cast<DWORD>(n))) {
            hr = Fail(label, "", KWARC2_R_READ, KWARC_E_READ);
            break;
        }
        hr = sink(buf.data(), static_cast<DWORD>(n));
        off += n;
        avail -= n;
        length -= n;
    }
    if (own != INVALID_HANDLE_VALUE) CloseHandle(own);
    return hr;
}

HRESULT State::BlockCopy(HANDLE src, ULONGLONG srcOff, HANDLE dst, ULONGLONG dstOff, LONGLONG size, const char* label) {
    if (size <= 0) return S_OK;
    std::vector<BYTE> buf;
    buf.resize(kBlock);
    // Both positions are set once and then run forward with each read and write. Source and
    // destination therefore need separate handles, since a shared file pointer would mix them up.
    if (!SeekTo(src, srcOff) || !SeekTo(dst, dstOff)) return Fail(label, "", KWARC2_R_READ, KWARC_E_READ);
    ULONGLONG remaining = static_cast<ULONGLONG>(size), in = 0, out = 0;
    while (remaining > 0) {
        const DWORD n = static_cast<DWORD>(remaining < kBlock ? remaining : kBlock);
        DWORD got = 0;
        if (!ReadFile(src, buf.data(), n, &got, nullptr)) return Fail(label, "", KWARC2_R_READ, KWARC_E_READ);
        // The source ended before size bytes were read. The totals check after the loop turns this
        // into a failure.
        if (got == 0) break;
        in += got;
        DWORD put = 0;
        if (!WriteFile(dst, buf.data(), got, &put, nullptr) || put != got) {
            failed = KWARC_E_WRITE;
            return Fail(label, "", KWARC2_R_WRITE, KWARC_E_WRITE);
        }
        out += put;
        remaining -= got;
        Advance(put);
        // Asked once per block, so a cancellation takes effect within 262144 bytes. What was
        // written up to then stays in the destination, for the caller to discard.
        if (HRESULT c = Wait(); FAILED(c)) return c;
    }
    if (in != out || out != static_cast<ULONGLONG>(size))
        return Fail("Block Copy", label, KWARC2_R_COPY, KWARC_E_WRITE);
    return S_OK;
}

void EncodeEnd(const EndRecord& e, BYTE* r) {
    std::memset(r, 0, kEndSize);
    PutLE32(r, kEndSig);
    PutLE32(r + 4, e.volumes);
    PutLE32(r + 12, e.count);
    // The count is stored twice, at 12 and 16; ReadEnd uses the one at 12.
    PutLE32(r + 16, e.count);
    PutLE64(r + 20, e.dirSize);
    PutLE64(r + 28, e.dirOffset);
    PutLE64(r + 36, e.stub);
    // The lengths are taken from the same conversion WriteEnd uses for the texts, so they match
    // what follows the record. The third length is 0, so a third text isn't carried over when a
    // record is rewritten.
    PutLE32(r + 44, static_cast<DWORD>(Wide(e.comment).size()));
    PutLE32(r + 48, static_cast<DWORD>(Wide(e.name).size()));
    PutLE32(r + 52, 0);
}

// Writes at the current position, so callers seek first. SetEndOfFile then cuts off anything
// behind the texts, because ReadEnd looks for the record near the end of the file.
HRESULT State::WriteEnd(HANDLE h, const EndRecord& e) {
    BYTE r[kEndSize];
    EncodeEnd(e, r);
    if (!WriteAll(h, r, sizeof r) || !WriteText(h, Wide(e.comment)) || !WriteText(h, Wide(e.name)) ||
        !SetEndOfFile(h)) {
        failed = KWARC_E_WRITE;
        return Fail("AddEndOfCentralDir", path.c_str(), KWARC2_R_WRITE, KWARC_E_WRITE);
    }
    return S_OK;
}

HRESULT State::ReadEnd(HANDLE h, EndRecord& e) {
    e = EndRecord{};
    const ULONGLONG size = SizeOf(h);
    if (size < kEndSize)
        return Fail("LoadEndOfCentralDirectory", path.c_str(), KWARC2_R_NOTARCHIVE, KWARC_E_NOTARCHIVE2);
    // The texts behind the record take at most 2 * (1023 + 259 + 259) = 3082 bytes, so 4000 bytes
    // in front of the fixed part are enough to find it.
    const ULONGLONG tail = size < kEndSize + 4000 ? size : kEndSize + 4000;
    std::vector<BYTE> buf(static_cast<size_t>(tail));
    if (!ReadAt(h, size - tail, buf.data(), static_cast<DWORD>(tail)))
        return Fail("LoadEndOfCentralDirectory", path.c_str(), KWARC2_R_READ, KWARC_E_READ);
    // back is the number of bytes behind the record: 0 without texts, 20 for a ten-unit comment
    // alone. The search runs from the end of the file towards the front, and the first candidate
    // to pass every check wins; a chance signature is just skipped.
    for (ULONGLONG back = 0; back <= 4000 && back + kEndSize <= tail; ++back) {
        const BYTE* r = buf.data() + (tail - kEndSize - back);
        if (GetLE32(r) != kEndSig) continue;
        const ULONGLONG pos = size - kEndSize - back;
        const DWORD c = GetLE32(r + 44), n = GetLE32(r + 48), t = GetLE32(r + 52);
        EndRecord x;
        x.volumes = GetLE32(r + 4);
        x.count = GetLE32(r + 12);
        x.dirSize = GetLE64(r + 20);
        x.dirOffset = GetLE64(r + 28);
        x.stub = GetLE64(r + 36);
        x.position = pos;
        // Every part must lie inside the file: texts behind the record, stub, first part and
        // directory in front of it.
        if (c > kMaxComment || n > kMaxText || t > kMaxText) continue;
        if (pos + kEndSize + 2ull * (c + n + t) > size) continue;
        // Each value is tested by itself before the sum, so that a huge field can't wrap the
        // addition round to a small number that would pass.
        if (x.stub > pos || x.dirOffset > pos || x.dirSize > pos || x.stub + x.dirOffset + x.dirSize > pos) continue;
        if (x.volumes == 0 || x.volumes > 65535) continue;
        std::string third;
        if (!ReadText(h, pos + kEndSize, c, x.comment) || !ReadText(h, pos + kEndSize + 2ull * c, n, x.name) ||
            !ReadText(h, pos + kEndSize + 2ull * (c + n), t, third))
            return Fail("LoadEndOfCentralDirectory", path.c_str(), KWARC2_R_READ, KWARC_E_READ);
        x.third = third;
        x.valid = true;
        e = x;
        return S_OK;
    }
    return Fail("LoadEndOfCentralDirectory", path.c_str(), KWARC2_R_NOTARCHIVE, KWARC_E_NOTARCHIVE2);
}

// A record that doesn't fit ends the walk quietly with S_OK, keeping the entries read so far.
// entries.size() can therefore be smaller than end.count; just a failed read gives an error.
HRESULT State::LoadDirectory() {
    entries.clear();
    ULONGLONG pos = end.stub + end.dirOffset;
    const ULONGLONG limit = pos + end.dirSize;
    totalCache = 0;
    while (entries.size() < end.count && pos + kCentralSize <= limit) {
        BYTE r[kCentralSize];
        if (!ReadAt(read, pos, r, sizeof r)) return Fail("FindNextCentralDirectory", "", KWARC2_R_READ, KWARC_E_READ);
        Entry e;
        e.nameLength = GetLE32(r + 52);
        e.commentLength = GetLE32(r + 56);
        e.thirdLength = GetLE32(r + 60);
        if (GetLE32(r) != kCentralSig || e.nameLength == 0) break;
        if (e.nameLength > 32767 || e.commentLength > 32767 || e.thirdLength > 32767) break;
        const ULONGLONG recSize = kCentralSize + 2ull * (e.nameLength + e.commentLength + e.thirdLength);
        // The loop condition keeps pos below limit, so the subtraction can't go under zero.
        if (recSize > limit - pos) break;
        DecodeFields(r + 4, e.f);
        e.f.attributes = GetLE32(r + 68);
        e.localOffset = GetLE64(r + 76);
        e.centralPos = pos;
        if (!ReadText(read, pos + kCentralSize, e.nameLength, e.name))
            return Fail("FindNextCentralDirectory", "", KWARC2_R_READ, KWARC_E_READ);
        // A stored name that starts with a NUL comes back empty from Narrow, even though its
        // length wasn't 0.
        if (e.name.empty()) break;
        totalCache += e.f.size;
        entries.push_back(std::move(e));
        // Steps over the comment and third text too, though they are never read. A record with a
        // five-unit name alone takes 84 + 10 = 94 bytes.
        pos += recSize;
    }
    return S_OK;
}

}  // namespace kwarc2
