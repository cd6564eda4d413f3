// Safe target paths for names taken from archives, zip name decoding (code page 437 or
// UTF-8), DOS time conversion and the pending-file helper that keeps half-written output
// away from final names. Called once per entry; no state.
#include "kernel/media/archives/archcommon.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/handle.h"

namespace kwarc {
namespace {

// Code page 437, bytes 0x80..0xFF, as Unicode code points.
constexpr unsigned short kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Archive names may use either separator whatever system reads them, so both count everywhere
// here. Both are ASCII bytes, so scanning UTF-8 text byte by byte cannot hit the middle of a
// character.
bool IsSep(char c) {
    return c == '/' || c == '\\';
}

}  // namespace

// On failure out is left empty, except when out itself is null or size is below 1. A negative
// length reads nothing and gives an empty name with result 0.
int ZipNameToUtf8(const BYTE* raw, int length, bool utf8, char* out, int size) {
    if (!out || size < 1) return -1;
    int n = 0;
    for (int i = 0; i < length && raw[i]; ++i) {
        const BYTE b = raw[i];
        unsigned cp = b;
        if (!utf8 && b >= 0x80) cp = kCp437High[b - 0x80];
        char enc[3];
        int len = 0;
        // With utf8 set each byte passes through alone, so longer sequences survive unchanged;
        // 0x5C does not occur inside one, which makes the separator swap harmless.
        if (utf8 || cp < 0x80) {
            enc[len++] = static_cast<char>(b == '\\' ? '/' : b);
        } else if (cp < 0x800) {
            // Byte 0x81 maps to U+00FC and becomes C3 BC.
            enc[len++] = static_cast<char>(0xC0 | (cp >> 6));
            enc[len++] = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            // Byte 0xB0 maps to U+2591 and becomes E2 96 91. No table value needs a fourth byte,
            // so enc holds the longest case.
            enc[len++] = static_cast<char>(0xE0 | (cp >> 12));
            enc[len++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            enc[len++] = static_cast<char>(0x80 | (cp & 0x3F));
        }
        // The >= keeps one byte for the terminator: size 4 takes three bytes of text. The check
        // covers the whole encoded character, so none is written in part.
        if (n + len >= size) {
            out[0] = 0;
            return -1;
        }
        std::memcpy(out + n, enc, len);
        n += len;
    }
    out[n] = 0;
    return n;
}

// Copies component by component, rebuilding the separators: "a\.\b//c/" becomes "a/b/c/". Once the
// arguments are accepted, a refusal leaves out empty.
HRESULT MakeSafeRelativeName(const char* name, char* out, int size) {
    if (!name || !out || size < 2) return E_INVALIDARG;
    out[0] = 0;
    if (IsSep(name[0])) return KWARC_E_UNSAFENAME;
    // A drive letter ("C:") or any ':' would name another root on the system it came from.
    if (std::strchr(name, ':')) return KWARC_E_UNSAFENAME;
    int n = 0;
    const char* p = name;
    bool folder = false;
    while (*p) {
        const char* start = p;
        while (*p && !IsSep(*p)) ++p;
        const int len = static_cast<int>(p - start);
        // Holds after the loop whether the last component was followed by a separator, which
        // decides the trailing '/'.
        folder = *p != 0;
        if (*p) ++p;
        if (len == 0 || (len == 1 && start[0] == '.')) continue;
        // Refused rather than resolved, so "a/../b" fails too although it would stay inside.
        if (len == 2 && start[0] == '.' && start[1] == '.') {
            out[0] = 0;
            return KWARC_E_UNSAFENAME;
        }
        const int need = (n ? 1 : 0) + len;
        if (n + need >= size) {
            out[0] = 0;
            return KWARC_E_BUFFER;
        }
        if (n) out[n++] = '/';
        std::memcpy(out + n, start, len);
        n += len;
    }
    // Names such as "" or "./" reduce to nothing and would mean the target folder itself.
    if (n == 0) return KWARC_E_UNSAFENAME;
    if (folder) {
        if (n + 1 >= size) {
            out[0] = 0;
            return KWARC_E_BUFFER;
        }
        out[n++] = '/';
    }
    out[n] = 0;
    return S_OK;
}

HRESULT JoinSafeTarget(const char* folder, const char* relative, char* out, int size) {
    if (!folder || !relative || !out || size < 2) return E_INVALIDARG;
    out[0] = 0;
    char safe[4096];
    HRESULT hr = MakeSafeRelativeName(relative, safe, sizeof safe);
    if (FAILED(hr)) return hr;
    const size_t flen = std::strlen(folder);
    // "/t" and "/t/" both join with "a" to "/t/a".
    const bool slash = flen && IsSep(folder[flen - 1]);
    const int need = std::snprintf(out, size, "%s%s%s", folder, slash ? "" : "/", safe);
    if (need < 0 || need >= size) {
        out[0] = 0;
        return KWARC_E_BUFFER;
    }
    // Every existing component below the folder must be a real folder (or, for the last one,
    // a plain file): a link planted in the target would send the write elsewhere.
    std::string_view rest(out + flen + (slash ? 0 : 1));
    // For "/t/a/b" this tests "/t/a", then "/t/a/b". The folder's own path is not tested.
    for (size_t pos = 0; pos <= rest.size();) {
        size_t next = rest.find('/', pos);
        if (next == std::string_view::npos) next = rest.size();
        // A trailing '/' leaves an empty last component, which ends the walk.
        if (next == pos) break;
        const std::string prefix(out, (rest.data() - out) + next);
        struct stat st;
        // lstat describes a link itself; stat would follow it and hide it.
        if (lstat(prefix.c_str(), &st) != 0) break;  // nothing further exists yet
        if (S_ISLNK(st.st_mode)) {
            out[0] = 0;
            return KWARC_E_UNSAFENAME;
        }
        pos = next + 1;
    }
    return S_OK;
}

// Years count from 1980 and seconds in steps of two: 15 March 2024, 13:45:30 gives date 0x586F and
// time 0x6DAF. A failed conversion or an earlier year gives 1 January 1980, midnight.
void FileTimeToLocalDos(const FILETIME& utc, WORD* date, WORD* time) {
    FILETIME local;
    SYSTEMTIME st;
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st) || st.wYear < 1980) {
        *date = (0 << 9) | (1 << 5) | 1;
        *time = 0;
        return;
    }
    *date = static_cast<WORD>(((st.wYear - 1980) << 9) | (st.wMonth << 5) | st.wDay);
    *time = static_cast<WORD>((st.wHour << 11) | (st.wMinute << 5) | (st.wSecond / 2));
}

// Reusing the object first deletes a temporary file that was not committed.
HRESULT PendingFile::Create(const char* target, DWORD access, DWORD share) {
    Abort();
    if (!target || std::strlen(target) >= sizeof target_) return E_INVALIDARG;
    std::strcpy(target_, target);
    for (unsigned i = 0; i < 1000; ++i) {
        std::snprintf(temp_, sizeof temp_, "%s.~kw%u", target, i);
        // CREATE_NEW fails on an existing name, so a leftover or another writer's file is not
        // overwritten; the next number is tried instead.
        handle_ = CreateFileA(temp_, access, share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle_ != INVALID_HANDLE_VALUE) {
            active_ = true;
            return S_OK;
        }
        if (GetFileAttributesA(temp_) == INVALID_FILE_ATTRIBUTES) break;  // not a name clash
    }
    temp_[0] = 0;
    return KWARC_E_CREATEFAILED;
}

void PendingFile::Close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
}

HRESULT PendingFile::Commit() {
    if (!active_) return E_UNEXPECTED;
    // Closed before the rename, because a handle opened without delete sharing blocks it.
    Close();
    if (!MoveFileExA(temp_, target_, MOVEFILE_REPLACE_EXISTING)) {
        Abort();
        return KWARC_E_WRITE;
    }
    // From here on Abort and the destructor leave the renamed file alone.
    active_ = false;
    return S_OK;
}

void PendingFile::Abort() {
    Close();
    if (active_) DeleteFileA(temp_);
    active_ = false;
}

}  // namespace kwarc
