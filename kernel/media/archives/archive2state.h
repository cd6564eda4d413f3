// Private to the archive class: the record layouts, the object's state and the helpers the
// entry operations and the volume operations share. Not for other callers.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kernel/media/archives/archive2.h"

namespace kwarc2 {

constexpr DWORD kLocalSig = 0x0A034D55;
constexpr DWORD kCentralSig = 0x0B014D55;
constexpr DWORD kEndSig = 0x0C054D55;
constexpr DWORD kLocalSize = 64;
constexpr DWORD kCentralSize = 84;
constexpr DWORD kEndSize = 56;
constexpr DWORD kBlock = 262144;
constexpr DWORD kMaxComment = 1023;
constexpr DWORD kMaxText = 259;

// The fields shared by local and central records.
struct Fields {
    DWORD method = 0;
    DWORD level = 0;
    ULONGLONG time = 0;
    DWORD storedCrc = 0;
    DWORD crc = 0;
    ULONGLONG stored = 0;
    ULONGLONG size = 0;
    DWORD attributes = 0;
};

struct Entry {
    Fields f;
    std::string name;           // as stored, '\' separators, UTF-8
    ULONGLONG localOffset = 0;  // in the data space
    DWORD nameLength = 0;       // UTF-16 units
    DWORD commentLength = 0;
    DWORD thirdLength = 0;
    ULONGLONG centralPos = 0;  // file position of the central record (read modes)
};

struct EndRecord {
    DWORD volumes = 1;
    DWORD count = 0;
    ULONGLONG dirSize = 0;
    ULONGLONG dirOffset = 0;
    ULONGLONG stub = 0;
    std::string comment, name, third;
    ULONGLONG position = 0;  // where it was found
    bool valid = false;
};

struct State {
    DWORD mode = 0xFFFFFFFF;
    CKwArchiveProgress* progress = nullptr;
    std::string path;
    std::string fsName;
    HANDLE read = INVALID_HANDLE_VALUE;  // the archive (the pending file while creating)
    HANDLE write = INVALID_HANDLE_VALUE;
    kwarc::PendingFile pending;
    bool pendingActive = false;
    EndRecord end;
    std::vector<Entry> entries;  // the archive's directory (read modes)
    std::vector<Entry> added;    // entries written in this session
    std::vector<bool> marks;     // delete mode
    ULONGLONG writeOffset = 0;   // relative to the archive start of the written file
    ULONGLONG writeStub = 0;     // stub bytes in front of the written file
    DWORD addFlags = 0, extractFlags = 0, deleteFlags = 0;
    DWORD method = 0, level = 0;
    bool askAll[2] = {false, false};
    bool newDirectory = false;
    bool workDone = false;  // a split, merge or self-extracting copy was written
    HRESULT failed = S_OK;  // a write or cancellation that spoils the output
    std::string newComment;
    bool commentSet = false;
    ULONGLONG totalCache = 0;
    std::string seaTarget;           // self-extracting copy: its path
    DWORD deleteVolumesAtClose = 0;  // a merge: volume files 2..n go once the merge is in place

    ~State();
    void Reset();

    // Failure reporting: label|detail as the name, the report code, the result.
    HRESULT Fail(const char* label, const char* detail, HRESULT report, HRESULT hr);
    void Name(const char* text);
    void Current(const char* text, ULONGLONG total);
    void Notify(HRESULT code);
    void Advance(ULONGLONG n);
    HRESULT Wait();                            // 0 or the cancelling answer
    HRESULT Ask(int which, const char* name);  // 0 proceed, 1 skip, else a failure

    // The volume file k (k >= 2) of this archive.
    std::string VolumeName(DWORD k, const std::string* base = nullptr) const;
    // Reads the data space from pos: main file, then volumes.
    // Reads length bytes of the data space from pos (main file, then the volume files) and
    // hands them to sink block by block; the first failure ends the read.
    using Sink = std::function<HRESULT(const BYTE*, DWORD)>;
    HRESULT ReadData(ULONGLONG pos, ULONGLONG length, const Sink& sink, const char* label);
    HRESULT BlockCopy(HANDLE src, ULONGLONG srcOff, HANDLE dst, ULONGLONG dstOff, LONGLONG size, const char* label);
    HRESULT WriteEnd(HANDLE h, const EndRecord& e);
    HRESULT ReadEnd(HANDLE h, EndRecord& e);
    HRESULT LoadDirectory();
    ULONGLONG DataSpaceSize() const;
    HRESULT CheckVolumes(const char* label);
};

bool SeekTo(HANDLE h, ULONGLONG off);
bool ReadAt(HANDLE h, ULONGLONG off, void* buf, DWORD n);
bool WriteAll(HANDLE h, const void* buf, DWORD n);
ULONGLONG SizeOf(HANDLE h);
ULONGLONG FileSizeOf(const char* path, bool* exists);
std::string FolderOf(const std::string& path);  // with trailing '/'
std::string FilePart(const std::string& path);  // after the last '/' or '\'
// True when the space in 1,024-byte units fits the free space of the volume holding path.
bool SpaceFits(const char* path, ULONGLONG bytes);
void EncodeEnd(const EndRecord& e, BYTE* out);
std::u16string Wide(const std::string& s);
void EncodeFields(const Fields& f, BYTE* p);
bool WriteLocal(HANDLE h, const Entry& e, const std::u16string& name);
bool WriteCentral(HANDLE h, const Entry& e, ULONGLONG offset);
std::string Narrow(const char16_t* w, size_t n);
inline bool ReadMode(DWORD mode) {
    return mode != 0xFFFFFFFF && mode != KWARC2_MODE_CREATE;
}

}  // namespace kwarc2
