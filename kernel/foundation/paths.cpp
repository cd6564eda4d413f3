// Path utilities over the platform's files. Scans step by UTF-8 character so that no byte
// inside a character is taken for a separator or a point. Folder deletion never follows a
// symbolic link out of the folder it was asked to empty.
#include "kernel/foundation/paths.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/printf.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/module.h"

namespace {

constexpr char kSep = '/';

// A character cut short by the terminator counts only the bytes present, so a step never passes
// the end of the text. At the terminator itself the result is 1, which is why Next tests for it
// first.
int CharLen(const char* p) {
    const auto c = static_cast<unsigned char>(*p);
    const int n = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    for (int i = 1; i < n; ++i)
        if (!p[i]) return i;
    return n;
}

const char* Next(const char* p) { return *p ? p + CharLen(p) : p; }

// The byte length of a path and its last character, stepping whole multibyte characters;
// false for no path, an empty one, or one that does not end inside size bytes.
bool MeasurePath(const char* path, int size, int* length, const char** last) {
    if (!path || !*path) return false;
    for (const char* p = path; *p; p = Next(p)) {
        *last = p;
        *length = static_cast<int>(Next(p) - path);
        // Length must stay below size, as the terminator needs a byte too.
        if (*length >= size) return false;
    }
    return true;
}

// Folds ASCII letters only; bytes of multibyte characters are compared as they are.
int Upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

bool IsFolder(const char* path) {
    const DWORD a = GetFileAttributesA(path);
    // INVALID_FILE_ATTRIBUTES has all bits set, the folder bit included, so a missing path has to
    // be ruled out separately.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Copies everything or nothing: a text that does not fit leaves an empty buffer, and the length
// returned is the one needed. With len 5 and size 5 nothing is copied, so callers detect this by a
// result of at least size.
int Copy(char* buffer, int size, const char* text, int len) {
    if (buffer && size > 0) {
        buffer[0] = 0;
        if (len < size) {
            std::memcpy(buffer, text, static_cast<size_t>(len));
            buffer[len] = 0;
        }
    }
    return len;
}

// The extension starts at the last dot, unless a blank follows it: "Dr. Who" has none. Without an
// extension the result points at the terminator, where one can be appended.
template <class C>
C* ExtensionOf(const C* name, bool (*space)(C)) {
    const C* dot = nullptr;
    const C* p = name;
    for (; *p; ++p)
        if (*p == '.') dot = p;
    if (!dot) return const_cast<C*>(p);
    for (const C* q = dot + 1; *q; ++q)
        if (space(*q)) return const_cast<C*>(p);
    return const_cast<C*>(dot);
}

bool SpaceA(char c) { return KwIsSpace(c); }
bool SpaceW(WCHAR c) { return c == ' ' || (c >= 9 && c <= 13) || c == 0x3000 || c == 0xA0; }

// Converts a file time to the DOS date (low word) and time (high word) of its local time.
DWORD DosDateTime(const FILETIME& utc) {
    FILETIME local;
    SYSTEMTIME st;
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return 0;
    // The year has seven bits counted from 1980, which ends at 1980 + 127 = 2107.
    if (st.wYear < 1980 || st.wYear > 2107) return 0;
    const WORD date = static_cast<WORD>(((st.wYear - 1980) << 9) | (st.wMonth << 5) | st.wDay);
    // Seconds are stored halved to fit five bits: 13:30:10 is 26624 + 960 + 5 = 27589.
    const WORD time = static_cast<WORD>((st.wHour << 11) | (st.wMinute << 5) | (st.wSecond / 2));
    return (static_cast<DWORD>(time) << 16) | date;
}

HRESULT Win32Failure(DWORD error) {
    const HRESULT hr = HRESULT_FROM_WIN32(error);
    // An error code of 0 would convert to S_OK, so it is turned into E_FAIL to keep a failed call
    // a failure.
    return FAILED(hr) ? hr : E_FAIL;
}

bool IsLink(const char* path) {
    struct stat st;
    // lstat examines the name itself where stat would follow it to the target. A name that cannot
    // be examined counts as no link.
    return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// Empties a folder in passes: files go during the scan, while each removed subfolder ends the scan
// and starts a new one. The pattern also selects which subfolders are entered, and it applies
// again inside them.
HRESULT DeleteContents(const std::string& folder, const char* pattern, BOOL recurse) {
    HRESULT result = S_OK;
    const std::string search = folder + kSep + (pattern ? pattern : "*.*");
    bool restart = true;
    while (restart) {
        restart = false;
        WIN32_FIND_DATAA fd;
        HANDLE find = FindFirstFileA(search.c_str(), &fd);
        if (find == INVALID_HANDLE_VALUE) break;
        do {
            // In this loop continue still runs FindNextFileA, so the scan moves on past the two
            // dot entries.
            if (!std::strcmp(fd.cFileName, ".") || !std::strcmp(fd.cFileName, "..")) continue;
            const std::string entry = folder + kSep + fd.cFileName;
            const bool link = IsLink(entry.c_str());
            if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && recurse && !link) {
                // The search is closed before descending, so no handle stays open on this folder
                // per level of recursion.
                FindClose(find);
                DeleteContents(entry, pattern, recurse);
                // Going on would meet the same folder after every restart and never finish, so a
                // subfolder that cannot be removed ends the work here.
                if (!RemoveDirectoryA(entry.c_str())) return result;
                restart = true;
                break;
            }
            // A read-only attribute can make the deletion fail, so it is cleared first.
            SetFileAttributesA(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
            // A link is removed as a name; what it points to stays untouched.
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || link) {
                // For links, unlink is the second try when DeleteFileA refuses. A failure is
                // remembered but the remaining entries are still handled.
                if (!DeleteFileA(entry.c_str()) && !(link && ::unlink(entry.c_str()) == 0)) result = E_FAIL;
            }
        } while (FindNextFileA(find, &fd));
        // After a subfolder the search was already closed above, and closing it twice must be
        // avoided.
        if (!restart) FindClose(find);
    }
    return result;
}

DWORD SpaceQuotient(const char* path, DWORD divisor, bool total) {
    char root[MAX_PATH];
    // A path without any separator has no root here and yields 0.
    if (!KwGetRootPathFromFilePath(path, root, sizeof root)) return 0;
    ULARGE_INTEGER avail{}, all{}, free{};
    char folder[MAX_PATH];
    // The query needs a folder: the path itself if it is one, else the part before its file name,
    // else the root.
    if (IsFolder(path)) KwStrCopyN(folder, path, MAX_PATH);
    else if (KwGetPathNameFromFilePath(path, folder, MAX_PATH) == 0 || !*folder) KwStrCopyN(folder, root, MAX_PATH);
    if (!GetDiskFreeSpaceExA(folder, &avail, &all, &free)) {
        // A failed query gives the largest value for a path starting with two separators, and 0
        // for others.
        return root[0] == kSep && root[1] == kSep ? 0xFFFFFFFFu : 0;
    }
    // A divisor of 0 counts as 1. Without total, the figure is the space available to the caller,
    // which quotas can make smaller than the free space.
    const double q = static_cast<double>(total ? all.QuadPart : avail.QuadPart) / (divisor ? divisor : 1);
    // Converting a double beyond the DWORD range is undefined, so large results are held at the
    // maximum.
    return q > 4294967295.0 ? 0xFFFFFFFFu : static_cast<DWORD>(q);
}

}  // namespace

// A path without separators is returned whole; one ending in a separator gives the empty text at
// its end.
char* KwGetFileNamePtrA(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; p = Next(p))
        if (*p == kSep) name = p + 1;
    return const_cast<char*>(name);
}

WCHAR* KwGetFileNamePtrW(const WCHAR* path) {
    const WCHAR* name = path;
    for (const WCHAR* p = path; *p; ++p)
        if (*p == kSep) name = p + 1;
    return const_cast<WCHAR*>(name);
}

char* KwGetFileNameExtensionPtrA(const char* name) { return ExtensionOf<char>(name, SpaceA); }
WCHAR* KwGetFileNameExtensionPtrW(const WCHAR* name) { return ExtensionOf<WCHAR>(name, SpaceW); }

BOOL KwValidateFileName(char* name, BOOL fix) {
    BOOL valid = TRUE;
    for (char* p = name; *p; p = const_cast<char*>(Next(p))) {
        // With fix set, each forbidden character is overwritten in place and the result is still
        // FALSE, telling the caller that the name changed: "a:b" becomes "a_b". Without it the
        // first one ends the check.
        if (std::strchr("\"*/:<>?\\|", *p)) {
            if (!fix) return FALSE;
            *p = '_';
            valid = FALSE;
        }
    }
    return valid;
}

BOOL KwIsMatchWildCard(const char* pattern, const char* name) {
    if (!std::strcmp(pattern, "*")) return TRUE;
    const char* p = pattern;
    const char* n = name;
    for (;;) {
        // With the name used up, the pattern may have ended too, stand at a '*', or have one last
        // dot left: "abc*" and "abc." both match "abc".
        if (!*n) return !*p || *p == '*' || (*p == '.' && !p[1]);
        // The reverse case: the pattern "abc" also accepts the name "abc.".
        if (!*p) return n[0] == '.' && !n[1];
        if (*p == '?') {
            p = Next(p);
            n = Next(n);
        } else if (*p == '*') {
            // The star runs to the next dot or to the first byte equal to what follows it in the
            // pattern, and that stop is final. For "*.txt" and "a.txt" it passes the a, and the
            // rest is compared character by character.
            ++p;
            while (*n && *n != '.' && *n != *p) n = Next(n);
        } else {
            const int lp = CharLen(p), ln = CharLen(n);
            // Whole characters are compared byte for byte, so case matters here.
            if (lp != ln || std::memcmp(p, n, static_cast<size_t>(lp)) != 0) return FALSE;
            p += lp;
            n += ln;
        }
    }
}

int KwAddSlashToPathName(char* path, int size) {
    int len = 0;
    const char* last = nullptr;
    if (!MeasurePath(path, size, &len, &last)) return 0;
    if (*last == kSep) return len;
    // The separator and the terminator need len + 2 bytes; when they don't fit, the path stays
    // unchanged and the result is 0.
    if (len + 2 > size) return 0;
    path[len] = kSep;
    path[len + 1] = 0;
    return len + 1;
}

int KwRemoveSlashFromPathNameEnd(char* path, int size) {
    int len = 0;
    const char* last = nullptr;
    if (!MeasurePath(path, size, &len, &last)) return 0;
    // Removes one separator at most, so "/" becomes empty and "a//" becomes "a/".
    if (*last == kSep) path[--len] = 0;
    return len;
}

int KwAddExtensionToPathName(char* path, int size, const char* extension) {
    if (!path || !extension) return path ? static_cast<int>(std::strlen(path)) : 0;
    char joined[MAX_PATH];
    std::snprintf(joined, sizeof joined, "%s%s", extension[0] == '.' ? "" : ".", extension);
    const int before = static_cast<int>(std::strlen(path));
    char* ext = KwGetFileNameExtensionPtrA(KwGetFileNamePtrA(path));
    // An existing extension is replaced: "a.txt" with "bak" becomes "a.bak". One that differs only
    // in case is left as typed.
    if (KwStrCompareNoCase(ext, joined) != 0) {
        // Room is counted from the old end of the path. The extension starts there or earlier, so
        // a copy within this limit stays inside size.
        const int room = size - before;
        if (room > 0) KwStrCopyN(ext, joined, room);
        else *ext = 0;
    }
    return static_cast<int>(std::strlen(path));
}

int KwGetPathNameFromFilePath(const char* path, char* buffer, int size) {
    if (!path || !*path) return 0;
    if (buffer && size > 0) buffer[0] = 0;
    const char* name = KwGetFileNamePtrA(path);
    // The length includes the last separator: "/a/b.txt" gives "/a/", 3. A bare file name gives 0.
    const int len = static_cast<int>(name - path);
    return len ? Copy(buffer, size, path, len) : 0;
}

int KwGetRootPathFromFilePath(const char* path, char* buffer, int size) {
    if (buffer && size > 0) buffer[0] = 0;
    if (!path) return 0;
    int len = 0;
    if (path[0] == kSep && path[1] == kSep) {
        // //server/share/ needs a separator after the share name
        const char* server = std::strchr(path + 2, kSep);
        if (!server) return 0;
        const char* share = std::strchr(server + 1, kSep);
        if (!share) return 0;
        // Counts the separator behind the share: "//srv/share/x" has the root "//srv/share/", 12
        // bytes.
        len = static_cast<int>(share - path) + 1;
    } else {
        const char* first = std::strchr(path, kSep);
        if (!first) return 0;
        // Whatever stands before the first separator belongs to the root: "/usr/lib" gives "/",
        // and "C:/x" gives "C:/".
        len = static_cast<int>(first - path) + 1;
    }
    return Copy(buffer, size, path, len);
}

const char* KwGetFileNamePtrRelative(const char* other, const char* path) {
    const char* a = other + std::strlen(other);
    const char* b = path + std::strlen(path);
    // Compares from the ends backwards, ignoring ASCII case. For other "/old/img/a.png" and path
    // "/new/img/a.png" the shared end is "/img/a.png", and the result points at "img/a.png".
    while (a > other && b > path && Upper(static_cast<unsigned char>(a[-1])) == Upper(static_cast<unsigned char>(b[-1]))) {
        --a;
        --b;
    }
    if (b == path && a != other) return path;  // all of path agrees
    // The difference may lie inside a name, as with "cat/a" and "bat/a"; moving to the next
    // separator leaves only whole names in the shared part, here "a".
    const char* tail = b;
    while (*tail && *tail != kSep) tail = Next(tail);
    while (*tail == kSep) ++tail;
    return tail;
}

HRESULT KwGetBasePathRelative(const char* other, const char* path, char* buffer, int size) {
    if (!buffer || size < 1) return E_FAIL;
    const char* tail = KwGetFileNamePtrRelative(other, path);
    // The base is everything before the shared tail: "/new/" for path "/new/img/a.png" and other
    // "/old/img/a.png".
    std::string base(path, static_cast<size_t>(tail - path));
    char work[MAX_PATH + 2];
    KwStrCopyN(work, base.c_str(), sizeof work - 1);
    if (*work) KwAddSlashToPathName(work, sizeof work);
    KwStrCopyN(buffer, work, size);
    // A buffer that is too small still receives a copy made within its size; E_FAIL tells the
    // caller not to rely on it.
    return std::strlen(work) < static_cast<size_t>(size) ? S_OK : E_FAIL;
}

HRESULT KwReplaceBasePathRelative(const char* path, const char* oldBase, const char* newBase, char* buffer, int size) {
    if (!buffer || size < 1) return E_FAIL;
    buffer[0] = 0;
    const size_t n = std::strlen(oldBase);
    for (size_t i = 0; i < n; ++i)
        if (!path[i] || Upper(static_cast<unsigned char>(path[i])) != Upper(static_cast<unsigned char>(oldBase[i])))
            return E_FAIL;
    // The remainder follows newBase directly, with no separator added: "/old/a" with bases "/old"
    // and "/new" gives "/new/a".
    const std::string joined = std::string(newBase) + (path + n);
    // Results longer than MAX_PATH allows are refused even if the buffer could hold them.
    if (joined.size() + 1 > MAX_PATH) return E_FAIL;
    KwStrCopyN(buffer, joined.c_str(), size);
    return joined.size() < static_cast<size_t>(size) ? S_OK : E_FAIL;
}

BOOL KwDoesFileExist(const char* name) {
    HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        // A handle can also be had for a folder on some platforms, so a successful open alone does
        // not prove a file.
        return !IsFolder(name);
    }
    // A sharing violation means another opener holds the file, so it does exist.
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

DWORD KwDosGetDateTime(const char* name) {
    HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    FILETIME written{};
    const BOOL ok = GetFileTime(h, nullptr, nullptr, &written);
    CloseHandle(h);
    // Returns 0 both when the time cannot be read and when it lies outside the DOS range.
    return ok ? DosDateTime(written) : 0;
}

HRESULT KwGetDateTime(DWORD out[2]) {
    SYSTEMTIME st;
    GetLocalTime(&st);
    // Month, day and year from the top: 15 March 2024 is 0x030F07E8. The second value holds hour,
    // minute, second and hundredths, one byte each.
    out[0] = (static_cast<DWORD>(st.wMonth) << 24) | (static_cast<DWORD>(st.wDay) << 16) | st.wYear;
    out[1] = (static_cast<DWORD>(st.wHour) << 24) | (static_cast<DWORD>(st.wMinute) << 16) |
             (static_cast<DWORD>(st.wSecond) << 8) | static_cast<DWORD>(st.wMilliseconds / 10);
    return 0;
}

HRESULT KwCreateTempFileAndNameEx(const char* folder, const char* prefix, const char* suffix, const char* numberFormat,
                                  char* outName, int size) {
    if (!outName || (!folder && !prefix && !suffix) || size < 1) return E_INVALIDARG;
    const char* format = numberFormat ? numberFormat : "%d";
    for (int number = 1; number > 0; ++number) {
        char num[KW_PRINTF_MAXTEXT];
        KwPrintF(num, format, number);
        const std::string name = std::string(folder ? folder : "") + (prefix ? prefix : "") + num + (suffix ? suffix : "");
        if (name.size() + 1 > static_cast<size_t>(size)) {
            outName[0] = 0;
            return E_INVALIDARG;
        }
        std::memcpy(outName, name.c_str(), name.size() + 1);
        // CREATE_NEW tests and creates in one step, so two callers cannot get the same name. The
        // empty file stays behind to reserve it.
        HANDLE h = CreateFileA(outName, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return S_OK;
        }
        const DWORD error = GetLastError();
        // Only a name already in use leads to the next number; an error such as a missing folder
        // would repeat for each one.
        if (error != ERROR_FILE_EXISTS && error != ERROR_SHARING_VIOLATION && error != ERROR_ALREADY_EXISTS) {
            outName[0] = 0;
            return Win32Failure(error);
        }
    }
    outName[0] = 0;
    return E_FAIL;
}

HRESULT KwCreateTempFileAndName(const char* folder, const char* suffix, char* outName, int size) {
    return KwCreateTempFileAndNameEx(folder, nullptr, suffix, "%d", outName, size);
}

BOOL KwCreateDirectory(const char* path, LPSECURITY_ATTRIBUTES sa) {
    char root[MAX_PATH];
    const int rootLen = KwGetRootPathFromFilePath(path, root, sizeof root);
    // The root is never created. A length of MAX_PATH or more means it did not fit and root is
    // empty.
    if (rootLen < 1 || rootLen >= MAX_PATH || !IsFolder(root)) return FALSE;
    std::string sofar(root);
    const char* p = path + rootLen;
    while (*p) {
        const char* stop = std::strchr(p, kSep);
        const size_t n = stop ? static_cast<size_t>(stop - p) : std::strlen(p);
        // Doubled separators give empty parts, which are skipped: "/a//b/" creates "/a" and then
        // "/a/b".
        if (n) {
            sofar.append(p, n);
            // Existing folders are passed over, so repeating a call succeeds. Folders made before
            // a failure remain.
            if (!IsFolder(sofar.c_str()) && !CreateDirectoryA(sofar.c_str(), sa)) return FALSE;
            sofar += kSep;
        }
        p += n;
        if (*p == kSep) ++p;
    }
    return TRUE;
}

HRESULT KwDeleteDirectory(const char* folder, const char* pattern, BOOL recurse) {
    if (!folder || !IsFolder(folder) || IsLink(folder)) return KWERR_BADFILENAME;
    std::string f(folder);
    while (f.size() > 1 && f.back() == kSep) f.pop_back();
    const HRESULT contents = DeleteContents(f, pattern, recurse);
    // Removal fails while anything is left inside, so a pattern that spares some entries ends in
    // E_FAIL.
    if (!RemoveDirectoryA(f.c_str())) return E_FAIL;
    return contents;
}

BOOL KwIsDirectoryWritable(const char* folder) {
    if (!folder || !IsFolder(folder)) return FALSE;
    char dir[MAX_PATH + 2];
    KwStrCopyN(dir, folder, MAX_PATH);
    KwAddSlashToPathName(dir, MAX_PATH);
    char name[MAX_PATH];
    // Writability is proved by creating a numbered file and deleting it; TRUE needs both to
    // succeed.
    if (FAILED(KwCreateTempFileAndNameEx(dir, nullptr, "", "%d", name, sizeof name))) return FALSE;
    return DeleteFileA(name);
}

DWORD KwGetLongPathName(const char* path, char* buffer, DWORD size) {
    const DWORD r = GetLongPathNameA(path, buffer, size);
    if (r >= 1 && r <= size) return r;
    // When the long form is unavailable or too long, the buffer still gets the given path, while
    // the result reports the failure or the size needed. In-place calls already have it there.
    if (path != buffer && buffer && size > 0) KwStrCopyN(buffer, path, static_cast<int>(size));
    return r;
}

DWORD KwGetFullPathName(const char* path, DWORD size, char* buffer, char** filePart) {
    DWORD r = GetFullPathNameA(path, size, buffer, nullptr);
    if (r == 0 || r > size) return r;
    r = KwGetLongPathName(buffer, buffer, size);
    // filePart points into buffer and is set only on success; otherwise the caller's pointer keeps
    // its old value.
    if (r >= 1 && r <= size && filePart) *filePart = KwGetFileNamePtrA(buffer);
    return r;
}

DWORD KwGetTempPath(DWORD size, char* buffer) {
    const DWORD r = GetTempPathA(size, buffer);
    if (r >= 1 && r <= size) return KwGetLongPathName(buffer, buffer, size);
    return r;
}

DWORD KwGetModuleFileName(HMODULE module, char* buffer, DWORD size) {
    if (buffer && size) buffer[0] = 0;
    char name[MAX_PATH];
    if (!GetModuleFileNameA(module, name, MAX_PATH)) return 0;
    return KwGetLongPathName(name, buffer, size);
}

DWORD KwGetModulePath(HMODULE module, char* buffer, DWORD size) {
    char name[MAX_PATH];
    const DWORD n = KwGetModuleFileName(module, name, MAX_PATH);
    if (n == 0) return 0;
    // A result above MAX_PATH is a needed size and name holds no complete path, so it is passed on
    // unsplit.
    if (n > MAX_PATH) return n;
    return static_cast<DWORD>(KwGetPathNameFromFilePath(name, buffer, static_cast<int>(size)));
}

BOOL KwQualifyPath(const char* path, char* buffer, DWORD size) {
    if (!size || !buffer) return FALSE;
    const DWORD r = GetFullPathNameA(path, size, buffer, nullptr);
    // A result of size or more is the room needed and not a length, so it counts as failure.
    if (r == 0 || r >= size) return FALSE;
    const DWORD l = KwGetLongPathName(buffer, buffer, size);
    return l >= 1 && l < size;
}

DWORD KwGetDiskFreeSpace(const char* path, DWORD divisor) { return SpaceQuotient(path, divisor, false); }
DWORD KwGetDiskTotalSpace(const char* path, DWORD divisor) { return SpaceQuotient(path, divisor, true); }

namespace {
// The larger units step by 1000 from a 1024-byte KB: 1536 bytes are 1.5 KB, and 1024000 bytes are
// 1 MB. Each limit equals the next unit's divisor, so no figure from KB upward falls below 1.
int SizeText(LONGLONG size, char* buffer, bool spaced) {
    if (size < 1024) {
        if (spaced) return KwPrintF(buffer, "%d bytes", static_cast<int>(size));
        return std::sprintf(buffer, "%d", static_cast<int>(size));
    }
    if (size < 1024000) return KwPrintF(buffer, spaced ? "$.2f KB" : "$.2fKB", static_cast<double>(size) / 1024);
    if (size < 1024000000) return KwPrintF(buffer, spaced ? "$.2f MB" : "$.2fMB", static_cast<double>(size) / 1024000);
    return KwPrintF(buffer, spaced ? "$.2f GB" : "$.2fGB", static_cast<double>(size) / 1024000000);
}
}  // namespace

int KwGetByteSizeText(LONGLONG size, char* buffer) { return SizeText(size, buffer, false); }
int KwGetByteSizeText2(LONGLONG size, char* buffer) { return SizeText(size, buffer, true); }
