// Result codes, the caller's progress interface and the path and name helpers shared by the
// zip reader, the zip writer, the archive class and the branding data. No state of its own;
// every helper is cheap and called once per entry, never per byte.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "platform/com.h"
#include "platform/files.h"

constexpr HRESULT KWARC_E_NOSPACE = static_cast<HRESULT>(0x8004E002u);        // not enough free disk space
constexpr HRESULT KWARC_E_CREATEFAILED = static_cast<HRESULT>(0x8004E006u);   // a file cannot be created
constexpr HRESULT KWARC_E_CANTOPEN = static_cast<HRESULT>(0x8004E007u);       // a file cannot be opened
constexpr HRESULT KWARC_E_READ = static_cast<HRESULT>(0x8004E008u);           // a read failed or came back short
constexpr HRESULT KWARC_E_WRITE = static_cast<HRESULT>(0x8004E009u);          // a write failed
constexpr HRESULT KWARC_E_NOTFOUND = static_cast<HRESULT>(0x8004E00Au);       // an item was not found
constexpr HRESULT KWARC_E_BADDATA = static_cast<HRESULT>(0x8004E00Bu);        // wrong type, corrupt data, CRC
constexpr HRESULT KWARC_E_CANCELLED = static_cast<HRESULT>(0x8004E00Cu);      // cancelled by the user
constexpr HRESULT KWARC_E_NOFOLDER = static_cast<HRESULT>(0x8004E00Du);       // folder or volume file missing
constexpr HRESULT KWARC_E_NORESOURCE = static_cast<HRESULT>(0x8004E00Eu);     // resource missing or empty
constexpr HRESULT KWARC_E_UNSUPPORTED = static_cast<HRESULT>(0x8004E016u);    // zip64, 4 GB and more
constexpr HRESULT KWARC_E_NOARCHIVE = static_cast<HRESULT>(0x8004E032u);      // the archive file does not exist
constexpr HRESULT KWARC_E_UNSAFENAME = static_cast<HRESULT>(0x8004E035u);     // a name would leave the target
constexpr HRESULT KWARC_E_BUFFER = static_cast<HRESULT>(0x8004E03Cu);         // a buffer or name too small/long
constexpr HRESULT KWARC_E_ANSWERPENDING = static_cast<HRESULT>(0x8004E050u);  // a question waits for its answer
constexpr HRESULT KWARC_E_NOTARCHIVE2 = static_cast<HRESULT>(0x8004E0B0u);    // not an archive of the class
constexpr HRESULT KWARC_E_DISKSPACE = static_cast<HRESULT>(0x8004E0C8u);      // no room for an archive operation

constexpr int KWARC_NAMEBUF = 260;  // name and path buffers of the archive code

// The progress object the program hands to the zip reader and writer. Slot order is fixed:
// QueryInterface, AddRef, Release, SetRange, Reserved1, SetRange2, SetPos, IsCancelled,
// Reserved2, deleting destructor. SetPos and IsCancelled return 0x8004E00C once cancelled.
struct IKwProgress : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetRange(DWORD first, ULONGLONG total) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved1(DWORD value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRange2(ULONGLONG total) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPos(ULONGLONG done) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsCancelled() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved2(DWORD value) = 0;
    virtual ~IKwProgress() = default;
};

namespace kwarc {

// Reduces an archive entry name to a relative path below a target folder: '\' and '/' both
// separate, "." and empty components are dropped, and a name that is absolute (leading
// separator, drive letter), holds a ".." component or a NUL is refused. The result uses '/'
// and keeps a trailing '/' for folder entries. KWARC_E_UNSAFENAME or KWARC_E_BUFFER on refusal.
HRESULT MakeSafeRelativeName(const char* name, char* out, int size);

// Joins folder + '/' + safe relative name into out after checking that no existing folder on
// the way (and not the final name) is a symbolic link, so nothing is written outside folder.
HRESULT JoinSafeTarget(const char* folder, const char* relative, char* out, int size);

// Entry name bytes of a zip archive to UTF-8: UTF-8 as they are when the entry says so
// (general flag bit 11), else code page 437, the zip default. '\' becomes '/'. Stops at a NUL.
// Returns the length, or -1 when the result does not fit out (size includes the terminator).
int ZipNameToUtf8(const BYTE* raw, int length, bool utf8, char* out, int size);

// Last-write time conversions between FILETIME (UTC) and DOS date/time in local time.
void FileTimeToLocalDos(const FILETIME& utc, WORD* date, WORD* time);

// Writes a temporary file beside a target and puts it under the target's name only when
// Commit is called; otherwise the destructor deletes it, so a failed or cancelled write
// never leaves a half-written file under the final name nor destroys an older one.
class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile() { Abort(); }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    // access/share/flags as CreateFileA; the temporary name is target + ".~kw" + a number.
    HRESULT Create(const char* target, DWORD access, DWORD share);
    HANDLE Handle() const { return handle_; }
    const char* TempPath() const { return temp_; }
    HRESULT Commit();  // closes and renames; KWARC_E_WRITE when the rename fails
    void Abort();      // closes and deletes the temporary file
    void Close();      // closes the handle, keeps the temporary file for Commit/Abort

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    char target_[1024] = {};
    char temp_[1100] = {};
    bool active_ = false;
};

}  // namespace kwarc
