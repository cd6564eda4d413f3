// Programs, banks and state of one instrument. Files and blocks are built in memory field by
// field and written at once; readers take the whole file or block into memory (no more than is
// really there), check all of it, and only then hand anything to the plug-in.
#include "softsynths/vstsynths/vstprograms.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "kernel/foundation/errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "softsynths/vstsynths/vstsynth.h"

namespace vsti {

namespace {

// Nothing a plug-in hands over or a file holds is taken beyond this.
constexpr size_t kMaxImage = size_t(256) << 20;
// Seven 4-byte words from PutHeader (28 bytes) and a 28-byte name field. Parameters follow at
// once; a chunk has its 4-byte size first, so its data starts at 60.
constexpr size_t kRecordHeader = 56;  // through the name
// The same seven words, then 128 bytes written as zero.
constexpr size_t kBankHeader = 156;
// Both tags are recognized on loading; a block with the second is stepped over without touching
// the plug-in.
constexpr DWORD kStateTag = 4, kStateTagEmpty = 3;
// Six and seven 4-byte words. Both sizes are also written into the block, and the readers refuse
// any other value.
constexpr DWORD kStateHeaderBytes = 24, kEntryRecordBytes = 28;

using Bytes = std::vector<BYTE>;

// Program and bank files hold their numbers high byte first, the state block low byte first; hence
// two sets of helpers.
void PutBE(Bytes& out, DWORD v) {
    const BYTE b[4] = {BYTE(v >> 24), BYTE(v >> 16), BYTE(v >> 8), BYTE(v)};
    out.insert(out.end(), b, b + 4);
}
void PutLE(Bytes& out, DWORD v) {
    const BYTE b[4] = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
    out.insert(out.end(), b, b + 4);
}
void PutTag(Bytes& out, const char* tag) {
    out.insert(out.end(), tag, tag + 4);
}
DWORD GetBE(const BYTE* p) {
    return DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | DWORD(p[3]);
}
DWORD GetLE(const BYTE* p) {
    return DWORD(p[3]) << 24 | DWORD(p[2]) << 16 | DWORD(p[1]) << 8 | DWORD(p[0]);
}
// Copies the bits and does not convert the value: 1.0f becomes 0x3F800000.
DWORD FloatBits(float v) {
    DWORD w = 0;
    std::memcpy(&w, &v, sizeof w);
    return w;
}
float BitsFloat(DWORD w) {
    float v = 0;
    std::memcpy(&v, &w, sizeof v);
    return v;
}
// A magic value in either byte order.
bool IsTag(const BYTE* p, const char* tag) {
    // "CcnK" matches as it stands and also as "KncC".
    return std::memcmp(p, tag, 4) == 0 ||
           (p[0] == BYTE(tag[3]) && p[1] == BYTE(tag[2]) && p[2] == BYTE(tag[1]) && p[3] == BYTE(tag[0]));
}
DWORD Swap(DWORD v) {
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// The name of the current program, at most `limit` characters.
std::string ProgramName(VstPlug* plug, size_t limit) {
    // The buffer is much larger than the limits asked for, since a plug-in may write more than a
    // short name, and the last byte is forced to zero in case it wrote no terminator.
    char name[128] = {};
    plug->Call(effGetProgramName, 0, 0, name, 0.0f);
    name[sizeof name - 1] = 0;
    std::string out(name);
    if (out.size() > limit) out.resize(limit);
    return out;
}
void SetProgramName(VstPlug* plug, const std::string& name, size_t limit) {
    char buffer[128] = {};
    // The buffer starts zeroed and at most 127 bytes are copied, so the name is terminated
    // whatever the limit.
    std::memcpy(buffer, name.data(), std::min(name.size(), std::min(limit, sizeof buffer - 1)));
    plug->Call(effSetProgramName, 0, 0, buffer, 0.0f);
}

// Common fields of files and records: magic, unique ID and version for this instrument.
bool ForThis(const AEffect* e, const BYTE* p) {
    // Reads the first 24 bytes, so callers check the size beforehand. The version may be stored in
    // either byte order; the identifier only high byte first.
    if (!IsTag(p, "CcnK")) return false;
    if (LONG(GetBE(p + 16)) != e->uniqueID) return false;
    const DWORD version = GetBE(p + 20);
    return LONG(version) == e->version || LONG(Swap(version)) == e->version;
}

// A checked program record: where its parts are.
struct Record {
    bool chunk = false;
    std::string name;
    DWORD count = 0;  // parameters, or chunk bytes
    // Points into the caller's image, which must stay alive until the record has been applied.
    const BYTE* data = nullptr;
    size_t length = 0;
};

// Checks one record without calling the plug-in, so a refusal changes nothing there. `length` is
// what the record occupies, and ReadBank uses it to step to the next; with 10 parameters it is 56
// + 40 = 96. Bytes after the record are allowed.
HRESULT CheckRecord(const AEffect* e, const BYTE* data, size_t size, Record* r) {
    if (size < kRecordHeader || !ForThis(e, data)) return kVstNotForThis;
    const bool chunk = IsTag(data + 8, "FPCh");
    if (!chunk && !IsTag(data + 8, "FxCk")) return kVstNotForThis;
    // One byte more than the field, so a name filling all 28 bytes is still terminated.
    char name[29] = {};
    std::memcpy(name, data + 28, 28);
    r->name = name;
    r->chunk = chunk;
    if (chunk) {
        if (!(e->flags & effFlagsProgramChunks) || size < 60) return kVstNotForThis;
        const DWORD s = GetBE(data + 56);
        // Compared by subtraction, which cannot wrap because `size` is at least 60 here; adding 60
        // to a huge stored size could.
        if (s == 0 || s > size - 60) return kVstNotForThis;
        r->count = s;
        r->data = data + 60;
        r->length = 60 + size_t(s);
        return S_OK;
    }
    const DWORD n = GetBE(data + 24);
    if (n == 0) return E_OUTOFMEMORY;
    // A record may set fewer parameters than the plug-in has, but not more.
    if (e->numParams <= 0 || n > DWORD(e->numParams) || size_t(n) * 4 > size - kRecordHeader) return kVstNotForThis;
    r->count = n;
    r->data = data + kRecordHeader;
    r->length = kRecordHeader + size_t(n) * 4;
    return S_OK;
}

// A checked record given to the current program; stops at a fault.
HRESULT ApplyRecord(VstPlug* plug, const Record& r) {
    // Faults are noticed by comparing the plug-in's counter before and after. What was set before
    // a fault stays set.
    const ULONG faults = plug->Faults();
    SetProgramName(plug, r.name, 27);
    if (r.chunk) {
        // Index 1 means the chunk of the current program; 0, as used for banks, means the whole
        // bank.
        plug->Call(effSetChunk, 1, VstIntPtr(r.count), const_cast<BYTE*>(r.data), 0.0f);
        plug->IdleNow();
    } else {
        for (DWORD i = 0; i < r.count && plug->Faults() == faults; ++i)
            plug->SetParameter(VstInt32(i), BitsFloat(GetBE(r.data + 4 * size_t(i))));
    }
    return plug->Faults() == faults ? S_OK : kVstFaulted;
}

// Must be called directly after the failed call, before another one replaces the error. An error
// of 0 is turned into a general failure, so that a success code is not translated.
HRESULT LastError() {
    const DWORD error = GetLastError();
    return KwErrorHandler_TranslateWin32Error(error ? error : ERROR_GEN_FAILURE);
}

// The whole file, refused when it is larger than anything these files hold.
HRESULT ReadWholeFile(const char* path, Bytes* out) {
    HANDLE file =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return LastError();
    LARGE_INTEGER size{};
    HRESULT hr = S_OK;
    if (!GetFileSizeEx(file, &size)) {
        hr = LastError();
    } else if (size.QuadPart < 0 || ULONGLONG(size.QuadPart) > kMaxImage) {
        // The limit also keeps the size within the DWORD that ReadFile takes.
        hr = kVstNotForThis;
    } else {
        try {
            out->resize(size_t(size.QuadPart));
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
        DWORD read = 0;
        if (hr == S_OK && !out->empty() && !ReadFile(file, out->data(), DWORD(out->size()), &read, nullptr))
            hr = LastError();
        // If fewer bytes came than the size promised, the image is cut to what was read. An empty
        // file succeeds here and is refused by the size checks of the record and bank readers.
        if (hr == S_OK) out->resize(read);
    }
    CloseHandle(file);
    return hr;
}

// Written to a temporary file beside the target, then renamed over it.
HRESULT WriteWholeFile(const char* path, const Bytes& data) {
    const std::string temp = std::string(path) + ".saving";
    HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return LastError();
    DWORD written = 0;
    HRESULT hr = S_OK;
    if (!WriteFile(file, data.data(), DWORD(data.size()), &written, nullptr) || written != data.size())
        hr = LastError();
    // Closed before the rename, because the file was opened without sharing. A failed close counts
    // as a failed save, unless an earlier error is already being reported.
    if (!CloseHandle(file) && hr == S_OK) hr = LastError();
    if (hr == S_OK && !MoveFileExA(temp.c_str(), path, MOVEFILE_REPLACE_EXISTING)) hr = LastError();
    if (hr != S_OK) DeleteFileA(temp.c_str());
    return hr;
}

// Writes 28 bytes: magic at 0, kind at 8, identifier at 16, version at 20 and count at 24, the
// places where ForThis and the readers look. The words at 4 and 12 are zero and are not read back
// here.
void PutHeader(Bytes& out, const AEffect* e, const char* kind, DWORD count) {
    PutTag(out, "CcnK");
    PutBE(out, 0);
    PutTag(out, kind);
    PutBE(out, 0);
    PutBE(out, DWORD(e->uniqueID));
    PutBE(out, DWORD(e->version));
    PutBE(out, count);
}

// Reserves the room up front, so that appending up to that much afterwards needs no further
// allocation; a request beyond what a vector can hold is reported as out of memory too.
HRESULT Grow(Bytes* out, size_t more) {
    try {
        out->reserve(out->size() + more);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// The current program as a record; nothing is appended unless all of it was read.
HRESULT WriteRecord(VstPlug* plug, Bytes* out) {
    const AEffect* e = plug->Effect();
    if (!e) return E_UNEXPECTED;
    const ULONG faults = plug->Faults();
    // Built apart from `out`, so that a fault halfway leaves nothing behind in a bank that is
    // being assembled.
    Bytes image;
    if (e->flags & effFlagsProgramChunks) {
        void* chunk = nullptr;
        const VstIntPtr s = plug->Call(effGetChunk, 1, 0, &chunk, 0.0f);
        if (plug->Faults() != faults) return kVstFaulted;
        // A plug-in that announces chunks but hands none over is not an error here; callers see
        // S_FALSE and write no file.
        if (s <= 0 || !chunk) return S_FALSE;
        if (size_t(s) > kMaxImage) return E_OUTOFMEMORY;
        if (Grow(&image, 60 + size_t(s)) != S_OK) return E_OUTOFMEMORY;
        PutHeader(image, e, "FPCh", 1);
        const std::string name = ProgramName(plug, 27);
        // The header is 28 bytes long, so the name field begins there. The name has at most 27
        // bytes, which leaves at least one zero behind it.
        image.resize(image.size() + 28, 0);
        std::memcpy(image.data() + 28, name.data(), name.size());
        PutBE(image, DWORD(s));
        image.insert(image.end(), static_cast<const BYTE*>(chunk), static_cast<const BYTE*>(chunk) + s);
    } else {
        const LONG n = e->numParams;
        if (n < 0 || size_t(n) > kMaxImage / 4) return E_UNEXPECTED;
        if (Grow(&image, kRecordHeader + 4 * size_t(n)) != S_OK) return E_OUTOFMEMORY;
        PutHeader(image, e, "FxCk", DWORD(n));
        const std::string name = ProgramName(plug, 27);
        image.resize(image.size() + 28, 0);
        std::memcpy(image.data() + 28, name.data(), name.size());
        for (LONG i = 0; i < n; ++i) {
            // Values are checked one by one, so a faulting plug-in is not asked for the remaining
            // parameters.
            const float v = plug->GetParameter(i);
            if (plug->Faults() != faults) return kVstFaulted;
            PutBE(image, FloatBits(v));
        }
    }
    if (plug->Faults() != faults) return kVstFaulted;
    if (Grow(out, image.size()) != S_OK) return E_OUTOFMEMORY;
    out->insert(out->end(), image.begin(), image.end());
    return S_OK;
}

// `out` must be empty on entry, because the header is padded to an absolute size of 156 bytes. A
// plug-in with chunks gives one block for the whole bank; otherwise the programs follow each other
// as complete records.
HRESULT WriteBank(VstPlug* plug, Bytes* out) {
    const AEffect* e = plug->Effect();
    if (!e) return E_UNEXPECTED;
    const ULONG faults = plug->Faults();
    if (e->flags & effFlagsProgramChunks) {
        void* chunk = nullptr;
        const VstIntPtr s = plug->Call(effGetChunk, 0, 0, &chunk, 0.0f);
        if (plug->Faults() != faults) return kVstFaulted;
        if (s <= 0 || !chunk) return S_FALSE;
        if (size_t(s) > kMaxImage || Grow(out, 160 + size_t(s)) != S_OK) return E_OUTOFMEMORY;
        PutHeader(*out, e, "FBCh", DWORD(std::max<LONG>(e->numPrograms, 0)));
        out->resize(kBankHeader, 0);
        PutBE(*out, DWORD(s));
        out->insert(out->end(), static_cast<const BYTE*>(chunk), static_cast<const BYTE*>(chunk) + s);
        return S_OK;
    }
    const LONG programs = std::max<LONG>(e->numPrograms, 0);
    PutHeader(*out, e, "FxBk", DWORD(programs));
    out->resize(kBankHeader, 0);
    for (LONG p = 0; p < programs; ++p) {
        // WriteRecord reads whichever program is current, so each one is selected first.
        plug->Call(effSetProgram, 0, p, nullptr, 0.0f);
        const HRESULT hr = WriteRecord(plug, out);
        // The header already states the number of records, so a record without content cannot be
        // left out and becomes a failure.
        if (hr != S_OK) return hr == S_FALSE ? E_UNEXPECTED : hr;
    }
    return S_OK;
}

// Loads either kind of bank. A bank of records may hold fewer programs than the plug-in has; those
// beyond the count are not touched. A fault stops the loading, and programs given before it stay
// loaded.
HRESULT ReadBank(VstPlug* plug, const BYTE* data, size_t size) {
    const AEffect* e = plug->Effect();
    if (!e) return E_UNEXPECTED;
    // 160 bytes is the least that holds the header and a chunk size, and it keeps the subtractions
    // below from wrapping.
    if (size < kBankHeader + 4 || !ForThis(e, data)) return kVstNotForThis;
    if (IsTag(data + 8, "FBCh")) {
        if (!(e->flags & effFlagsProgramChunks)) return kVstNotForThis;
        const DWORD s = GetBE(data + kBankHeader);
        if (s == 0 || s > size - kBankHeader - 4) return kVstNotForThis;
        const ULONG faults = plug->Faults();
        plug->Call(effSetChunk, 0, VstIntPtr(s), const_cast<BYTE*>(data + kBankHeader + 4), 0.0f);
        plug->IdleNow();
        return plug->Faults() == faults ? S_OK : kVstFaulted;
    }
    if (!IsTag(data + 8, "FxBk")) return kVstNotForThis;
    const DWORD count = GetBE(data + 24);
    if (count == 0 || e->numPrograms <= 0 || count > DWORD(e->numPrograms)) return kVstNotForThis;
    // Every record is checked before the first is given.
    std::vector<Record> records;
    try {
        // The count comes from the file, but it has been limited to the plug-in's own number of
        // programs.
        records.resize(count);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    size_t at = kBankHeader;
    for (Record& r : records) {
        const HRESULT hr = CheckRecord(e, data + at, size - at, &r);
        if (hr != S_OK) return hr;
        // A checked record never exceeds what remains, so `at` stays within `size`.
        at += r.length;
    }
    for (DWORD p = 0; p < count; ++p) {
        plug->Call(effSetProgram, 0, VstIntPtr(p), nullptr, 0.0f);
        const HRESULT hr = ApplyRecord(plug, records[p]);
        if (hr != S_OK) return hr;
    }
    return S_OK;
}

// --- the state block -------------------------------------------------------------------------

void PutName16(Bytes& out, const std::u16string& name) {
    // Writes low byte first, including the terminator that ToUtf16 leaves at the end.
    for (char16_t c : name) {
        out.push_back(BYTE(c));
        out.push_back(BYTE(c >> 8));
    }
}

std::u16string ToUtf16(const std::string& text) {
    const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    // A name that cannot be converted is stored as a lone terminator, so the result always has at
    // least one unit.
    if (n <= 0) return std::u16string(1, u'\0');
    std::u16string out(size_t(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, reinterpret_cast<LPWSTR>(out.data()), n);
    return out;  // with its terminator
}

// Ends at the first zero or after `units`, so a stored name needs no terminator. Units are put
// together from single bytes, because the data may lie at an odd address.
std::string FromUtf16(const BYTE* data, size_t units) {
    std::u16string wide;
    for (size_t i = 0; i < units; ++i) {
        const char16_t c = char16_t(data[2 * i] | data[2 * i + 1] << 8);
        if (!c) break;
        wide.push_back(c);
    }
    // A length of 0 is an error for the conversion call, so an empty name is answered beforehand.
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(wide.c_str()), int(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(wide.c_str()), int(wide.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

// A program entry of the state, checked.
struct Entry {
    std::string name;
    // Points into the state block: 8 bytes per parameter, its index and then its float bits.
    const BYTE* pairs = nullptr;
    DWORD count = 0;
};

// Walks the program entries, each made of the identifier, a size, 28 bytes of record, the name and
// the parameter pairs. A name of 5 units with 2 parameters takes 8 + 28 + 10 + 16 = 62 bytes. `at`
// is moved only past what was found to be there, so `size - at` cannot wrap.
HRESULT CheckEntries(const AEffect* e, const BYTE* data, size_t size, DWORD programs, std::vector<Entry>* entries) {
    size_t at = 0;
    for (DWORD p = 0; p < programs; ++p) {
        if (size - at < 8 + kEntryRecordBytes) return kVstNotForThis;
        const BYTE* q = data + at;
        // Data of another instrument gets its own code, apart from damaged data.
        if (LONG(GetLE(q)) != e->uniqueID) return kVstOtherInstrument;
        if (GetLE(q + 4) != kEntryRecordBytes || GetLE(q + 8) != kEntryRecordBytes) return kVstNotForThis;
        const DWORD units = GetLE(q + 16), n = GetLE(q + 24), pairBytes = GetLE(q + 28);
        at += 8 + kEntryRecordBytes;
        // A name longer than the record could hold, parameters the plug-in does not have.
        if (units > 256 || size_t(units) * 2 > size - at) return kVstNotForThis;
        if (n > DWORD(std::max<LONG>(e->numParams, 0)) || pairBytes != 8 * n) return kVstNotForThis;
        Entry entry;
        entry.name = FromUtf16(data + at, units);
        at += size_t(units) * 2;
        if (size_t(pairBytes) > size - at) return kVstNotForThis;
        entry.pairs = data + at;
        entry.count = n;
        // ReadBody hands these indices straight to SetParameter, so each is compared with the
        // plug-in's count here.
        for (DWORD i = 0; i < n; ++i)
            if (GetLE(entry.pairs + 8 * size_t(i)) >= DWORD(e->numParams)) return kVstNotForThis;
        at += pairBytes;
        entries->push_back(std::move(entry));
    }
    return S_OK;
}

// Applies the body that WriteBody makes; LoadState calls it under the plug-in's lock. Sizes and
// entries are checked before the first call that changes the plug-in. The parameter form leaves
// the last program it wrote selected, so the caller has to choose the current one afterwards.
HRESULT ReadBody(VstPlug* plug, const BYTE* data, size_t size) {
    const AEffect* e = plug->Effect();
    if (!e) return E_UNEXPECTED;
    if (size < 4) return kVstNotForThis;
    // Compared before the full length is required, so a short block of another instrument is still
    // reported as such.
    if (LONG(GetLE(data)) != e->uniqueID) return kVstOtherInstrument;
    if (size < 8 + kStateHeaderBytes) return kVstNotForThis;
    if (GetLE(data + 4) != kStateHeaderBytes || GetLE(data + 8) != kStateHeaderBytes) return E_UNEXPECTED;
    const BYTE* header = data + 8;
    const DWORD programs = GetLE(header + 12), chunkSize = GetLE(header + 16), flags = GetLE(header + 20);
    const BYTE* rest = data + 8 + kStateHeaderBytes;
    const size_t left = size - 8 - kStateHeaderBytes;
    const ULONG faults = plug->Faults();
    // The stored flags, not the plug-in's present ones, tell which form the block has. A chunk is
    // refused if the plug-in no longer takes chunks.
    if (flags & DWORD(effFlagsProgramChunks)) {
        if (chunkSize == 0) return E_UNEXPECTED;
        if (chunkSize > left || !(e->flags & effFlagsProgramChunks)) return kVstNotForThis;
        // The plug-in may keep what it is handed while the call runs only: a block of our own.
        Bytes chunk;
        try {
            chunk.assign(rest, rest + chunkSize);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        plug->Call(effSetChunk, 0, VstIntPtr(chunkSize), chunk.data(), 0.0f);
        return plug->Faults() == faults ? S_OK : kVstFaulted;
    }
    if (programs > DWORD(std::max<LONG>(e->numPrograms, 0))) return kVstNotForThis;
    std::vector<Entry> entries;
    const HRESULT hr = CheckEntries(e, rest, left, programs, &entries);
    if (hr != S_OK) return hr;
    for (DWORD p = 0; p < programs && plug->Faults() == faults; ++p) {
        plug->Call(effSetProgram, 0, VstIntPtr(p), nullptr, 0.0f);
        // Cut to 23 bytes, which makes 24 with the terminator.
        SetProgramName(plug, entries[p].name, 23);
        for (DWORD i = 0; i < entries[p].count && plug->Faults() == faults; ++i) {
            const BYTE* pair = entries[p].pairs + 8 * size_t(i);
            plug->SetParameter(VstInt32(GetLE(pair)), BitsFloat(GetLE(pair + 4)));
        }
    }
    return plug->Faults() == faults ? S_OK : kVstFaulted;
}

// Appends the identifier, a 24-byte header with its size in front, and either one chunk or an
// entry per program. The parameter form selects each program in turn and does not go back;
// SaveState does that.
HRESULT WriteBody(VstPlug* plug, Bytes* out) {
    const AEffect* e = plug->Effect();
    if (!e) return E_UNEXPECTED;
    const ULONG faults = plug->Faults();
    PutLE(*out, DWORD(e->uniqueID));
    const LONG programs = std::max<LONG>(e->numPrograms, 0);
    if (e->flags & effFlagsProgramChunks) {
        void* chunk = nullptr;
        const VstIntPtr s = plug->Call(effGetChunk, 0, 0, &chunk, 0.0f);
        // Only the identifier has been appended by now. S_FALSE is no failure code, so SaveState
        // still writes its block and passes the answer on.
        if (plug->Faults() != faults || s <= 0 || !chunk) return S_FALSE;
        // Room for the size word, the 24-byte header and the chunk; the identifier is already in.
        if (size_t(s) > kMaxImage || Grow(out, 28 + size_t(s)) != S_OK) return E_OUTOFMEMORY;
        PutLE(*out, kStateHeaderBytes);
        for (DWORD w : {kStateHeaderBytes, 0u, 0u, DWORD(programs), DWORD(s), DWORD(e->flags)}) PutLE(*out, w);
        out->insert(out->end(), static_cast<const BYTE*>(chunk), static_cast<const BYTE*>(chunk) + s);
        return S_OK;
    }
    PutLE(*out, kStateHeaderBytes);
    for (DWORD w : {kStateHeaderBytes, 0u, 0u, DWORD(programs), 0u, DWORD(e->flags)}) PutLE(*out, w);
    const LONG n = std::max<LONG>(e->numParams, 0);
    for (LONG p = 0; p < programs; ++p) {
        plug->Call(effSetProgram, 0, p, nullptr, 0.0f);
        Bytes entry;
        // At most 127 bytes of name and a terminator, well below the 256 units that CheckEntries
        // accepts.
        const std::u16string name = ToUtf16(ProgramName(plug, 127));
        PutLE(entry, DWORD(e->uniqueID));
        PutLE(entry, kEntryRecordBytes);
        for (DWORD w : {kEntryRecordBytes, 0u, DWORD(name.size()), DWORD(p), DWORD(n), DWORD(8 * n), DWORD(e->flags)})
            PutLE(entry, w);
        PutName16(entry, name);
        for (LONG i = 0; i < n; ++i) {
            const float v = plug->GetParameter(i);
            PutLE(entry, DWORD(i));
            PutLE(entry, FloatBits(v));
        }
        // A fault ends the body with the entries written so far.
        if (plug->Faults() != faults) break;
        out->insert(out->end(), entry.begin(), entry.end());
    }
    return S_OK;
}

HRESULT StreamRead(IStream* stream, void* to, ULONG bytes) {
    ULONG read = 0;
    const HRESULT hr = stream->Read(to, bytes, &read);
    if (FAILED(hr)) return hr;
    // A stream may report success and deliver fewer bytes at its end, so the count is compared as
    // well.
    return read == bytes ? S_OK : STG_E_READFAULT;
}

HRESULT SeekTo(IStream* stream, ULONGLONG position) {
    LARGE_INTEGER to{};
    to.QuadPart = LONGLONG(position);
    return stream->Seek(to, STREAM_SEEK_SET, nullptr);
}

HRESULT Position(IStream* stream, ULONGLONG* at) {
    LARGE_INTEGER none{};
    ULARGE_INTEGER pos{};
    // Moving by 0 from the current position changes nothing but reports where the stream stands.
    const HRESULT hr = stream->Seek(none, STREAM_SEEK_CUR, &pos);
    *at = pos.QuadPart;
    return hr;
}

}  // namespace

// Takes no lock itself, so the caller has to hold the plug-in's.
HRESULT VstSynth_WriteProgramRecord(VstSynth* synth, std::vector<BYTE>* out) {
    if (!synth || !out) return E_POINTER;
    return WriteRecord(VstSynth_Plug(synth), out);
}

// Also without a lock: ReadProgramImage calls it with the mutex held, and the same thread must not
// lock a std::mutex twice. `used` is set once the record has been checked, even if applying it
// then fails, so records lying one after the other can be stepped through.
HRESULT VstSynth_ReadProgramRecord(VstSynth* synth, const BYTE* data, size_t size, size_t* used) {
    if (!synth || (!data && size)) return E_POINTER;
    VstPlug* plug = VstSynth_Plug(synth);
    if (!plug->Effect()) return E_UNEXPECTED;
    Record r;
    const HRESULT hr = CheckRecord(plug->Effect(), data, size, &r);
    if (hr != S_OK) return hr;
    if (used) *used = r.length;
    return ApplyRecord(plug, r);
}

HRESULT VstSynth_ReadProgramImage(VstSynth* synth, const BYTE* data, size_t size) {
    if (!synth) return E_POINTER;
    std::lock_guard<std::mutex> lock(VstSynth_Plug(synth)->Lock());
    return VstSynth_ReadProgramRecord(synth, data, size, nullptr);
}

HRESULT VstSynth_ReadBankImage(VstSynth* synth, const BYTE* data, size_t size) {
    if (!synth || (!data && size)) return E_POINTER;
    VstPlug* plug = VstSynth_Plug(synth);
    std::lock_guard<std::mutex> lock(plug->Lock());
    return ReadBank(plug, data, size);
}

HRESULT VstSynth_SaveProgramFile(VstSynth* synth, const char* path) {
    if (!synth || !path) return E_POINTER;
    VstPlug* plug = VstSynth_Plug(synth);
    Bytes image;
    HRESULT hr;
    {
        // The lock covers only the reading of the plug-in; the file is written after it is
        // released, so a slow disk holds nobody up.
        std::lock_guard<std::mutex> lock(plug->Lock());
        hr = WriteRecord(plug, &image);
    }
    return hr == S_OK ? WriteWholeFile(path, image) : hr;
}

HRESULT VstSynth_LoadProgramFile(VstSynth* synth, const char* path) {
    if (!synth || !path) return E_POINTER;
    Bytes image;
    // The file is read before ReadProgramImage takes the lock, for the same reason.
    const HRESULT hr = ReadWholeFile(path, &image);
    return hr == S_OK ? VstSynth_ReadProgramImage(synth, image.data(), image.size()) : hr;
}

HRESULT VstSynth_SaveBankFile(VstSynth* synth, const char* path) {
    if (!synth || !path) return E_POINTER;
    VstPlug* plug = VstSynth_Plug(synth);
    Bytes image;
    HRESULT hr;
    {
        std::lock_guard<std::mutex> lock(plug->Lock());
        hr = WriteBank(plug, &image);
    }
    return hr == S_OK ? WriteWholeFile(path, image) : hr;
}

HRESULT VstSynth_LoadBankFile(VstSynth* synth, const char* path) {
    if (!synth || !path) return E_POINTER;
    Bytes image;
    const HRESULT hr = ReadWholeFile(path, &image);
    return hr == S_OK ? VstSynth_ReadBankImage(synth, image.data(), image.size()) : hr;
}

// The caller holds the lock and looks after the current program, as SaveState does around
// WriteBody.
HRESULT VstSynth_WriteStateBody(VstSynth* synth, std::vector<BYTE>* out) {
    if (!synth || !out) return E_POINTER;
    return WriteBody(VstSynth_Plug(synth), out);
}

HRESULT VstSynth_ReadStateBody(VstSynth* synth, const BYTE* data, size_t size) {
    if (!synth || (!data && size)) return E_POINTER;
    return ReadBody(VstSynth_Plug(synth), data, size);
}

// Writes one block: tag, size, the number 4, the current program, then the body. It is complete in
// memory before the stream is touched, so a plug-in that fails leaves the stream as it was.
HRESULT VstSynth_SaveState(VstSynth* synth, IStream* stream) {
    if (!synth || !stream) return E_POINTER;
    VstPlug* plug = VstSynth_Plug(synth);
    if (!plug->Effect()) return E_UNEXPECTED;
    Bytes block;
    HRESULT body;
    {
        std::lock_guard<std::mutex> lock(plug->Lock());
        // Remembered because WriteBody may select every program in turn; it is selected again
        // before the lock is released.
        const VstIntPtr current = plug->Call(effGetProgram, 0, 0, nullptr, 0.0f);
        PutLE(block, kStateTag);
        // Holds the place of the size, which is known only when the body is finished.
        PutLE(block, 0);
        PutLE(block, 4);
        PutLE(block, DWORD(current));
        body = WriteBody(plug, &block);
        plug->Call(effSetProgram, 0, current, nullptr, 0.0f);
    }
    if (FAILED(body)) return body;
    // The size leaves out the tag and itself. A 100-byte chunk gives a body of 4 + 4 + 24 + 100 =
    // 132 bytes, a block of 148 and a stored size of 140.
    const DWORD size = DWORD(block.size() - 8);
    for (int i = 0; i < 4; ++i) block[4 + size_t(i)] = BYTE(size >> (8 * i));
    ULONG written = 0;
    const HRESULT hr = stream->Write(block.data(), ULONG(block.size()), &written);
    if (FAILED(hr)) return hr;
    if (written != block.size()) return STG_E_WRITEFAULT;
    return body;
}

// Reads the block that SaveState wrote and leaves the stream behind it even when the body is
// refused, so whatever follows can still be read. A block whose size cannot be right puts the
// stream back to where it started.
HRESULT VstSynth_LoadState(VstSynth* synth, IStream* stream) {
    if (!synth || !stream) return E_POINTER;
    VstPlug* plug = VstSynth_Plug(synth);
    ULONGLONG start = 0;
    HRESULT hr = Position(stream, &start);
    if (FAILED(hr)) return hr;
    BYTE word[4];
    hr = StreamRead(stream, word, 4);
    if (FAILED(hr)) return hr;
    const DWORD tag = GetLE(word);
    // Another tag means that no such block is here. The stream goes back, and this counts as
    // success with the plug-in unchanged.
    if (tag != kStateTag && tag != kStateTagEmpty) return SeekTo(stream, start);
    hr = StreamRead(stream, word, 4);
    if (FAILED(hr)) return hr;
    const DWORD size = GetLE(word);
    // The block is taken whole, as far as the stream really holds it.
    STATSTG stat{};
    // The stream's length is compared with start + 8 first, so the subtraction after it cannot
    // wrap. This also keeps a false size from causing a large allocation.
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)) || stat.cbSize.QuadPart < start + 8 ||
        size > stat.cbSize.QuadPart - start - 8 || size > kMaxImage || size < 4) {
        SeekTo(stream, start);
        return kVstNotForThis;
    }
    Bytes block;
    try {
        block.resize(size);
    } catch (const std::bad_alloc&) {
        SeekTo(stream, start);
        return E_OUTOFMEMORY;
    }
    hr = StreamRead(stream, block.data(), size);
    // Whatever the body holds, the next block starts after this one.
    const HRESULT moved = SeekTo(stream, start + 8 + size);
    if (FAILED(hr)) return hr;
    if (FAILED(moved)) return moved;
    if (tag == kStateTagEmpty) return S_OK;
    if (size < 8) return kVstNotForThis;
    const DWORD current = GetLE(block.data() + 4);
    if (!plug->Effect()) return E_UNEXPECTED;
    HRESULT body;
    {
        std::lock_guard<std::mutex> lock(plug->Lock());
        const LONG programs = plug->Effect()->numPrograms;
        // Checked before the body is applied, so a program number out of range leaves the plug-in
        // as it was. A plug-in without programs skips the check.
        if (programs > 0 && current >= DWORD(programs)) {
            body = kVstNotForThis;
        } else {
            body = ReadBody(plug, block.data() + 8, size - 8);
            // Comes last, because ReadBody itself selects programs while it loads them.
            if (body == S_OK) plug->Call(effSetProgram, 0, VstIntPtr(current), nullptr, 0.0f);
        }
    }
    // ReadBody gives a chunk without an idle call, unlike the program and bank readers, so it is
    // made here for both forms.
    plug->IdleNow();
    return body;
}

}  // namespace vsti
