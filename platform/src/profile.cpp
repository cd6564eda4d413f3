// Profile (INI) files. Reads parse the whole file on every call (they are small and read
// rarely); writes rebuild it line by line, changing only the lines concerned, and replace it
// through a temporary file so an interrupted save never loses the previous content.
// One lock serialises the profile calls of the process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "platform/src/fileobj.h"
#include "platform/src/utf8.h"
#include "platform/text.h"

namespace kwplat::profile {
namespace {

// Looks up, lists and changes entries of section/key text files behind a C interface. A call turns
// the file name into a path with Resolve, takes ProfileLock, and has Load split the file into
// Lines. FindSection, SectionEnd and FindKey then locate the place, resting on the line parsers
// SectionOf and KeyOf. Readers copy the result out through CopyValue or CopyList, while the writer
// edits the line vector and hands it to Save. No file content is kept between calls, so a write
// must hold the lock from Load until Save returns.
constexpr std::size_t kMaxFileSize = 16u << 20;  // larger files are not profiles

std::mutex& ProfileLock() {
    static std::mutex lock;
    return lock;
}

struct Lines {
    std::vector<std::string> lines;
    bool crlf = false;
};

std::string Trim(const std::string& s) {
    const char* ws = " \t\r\n\v\f";
    const std::size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool SameName(const std::string& a, const char* b) {
    return utf8::CompareNoCase(a.data(), a.size(), b, std::strlen(b)) == 0;
}

std::string UserFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // A relative XDG_CONFIG_HOME is ignored, since it would make the folder depend on the current
    // directory. An unset or empty HOME falls back to /tmp.
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : "/tmp") + "/.config";
    }
    return base + "/vantorel";
}

// The file behind a profile name; bare names live in the per-user folder, in lower case.
std::string Resolve(const char* fileName, bool* userFolder) {
    *userFolder = std::strchr(fileName, '/') == nullptr;
    if (!*userFolder) return fileName;
    std::string name = fileName;
    // Lowering A to Z makes "WIN.INI" and "win.ini" one file on a case-sensitive file system;
    // bytes outside ASCII stay as they are.
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return UserFolder() + "/" + name;
}

// Reads the file into lines; a missing file is empty. False (error set) when it cannot be read.
bool Load(const std::string& path, Lines* out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        SetLastError(files::ErrorFromErrno(errno));
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxFileSize) {
        ::close(fd);
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            SetLastError(files::ErrorFromErrno(err));
            return false;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > kMaxFileSize) break;
    }
    ::close(fd);
    // A byte order mark left in place would stick to the first line, and a header there would no
    // longer start with '[' for SectionOf.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    std::size_t start = 0;
    bool first = true;
    // The loop ends when start reaches the end of the text, so a final newline adds no empty line:
    // "a\nb\n" gives "a" and "b", just as "a\nb" does.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
            // Only the first line decides the ending, so a file with mixed endings is written back
            // with one kind throughout.
            if (first) out->crlf = true;
        }
        first = false;
        out->lines.push_back(line);
        start = end + 1;
    }
    return true;
}

// Text after the first ']' is ignored, and a missing ']' takes the rest of the line: "[ab] x" and
// "[ab" both give "ab".
bool SectionOf(const std::string& line, std::string* name) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] != '[') return false;
    const std::size_t close = t.find(']');
    *name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return true;
}

// Splits at the first '=', so "a = b=c" gives key "a" and value "b=c". A null value pointer asks
// for the name alone.
bool KeyOf(const std::string& line, std::string* key, std::string* value) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '[') return false;
    const std::size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    *key = Trim(t.substr(0, eq));
    if (key->empty()) return false;
    if (value) {
        std::string v = Trim(t.substr(eq + 1));
        // One pair of matching quotes comes off after trimming, so blanks inside them survive. The
        // size check keeps a lone quote from matching itself.
        if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
        *value = v;
    }
    return true;
}

// Index of the first header of the section, or -1.
long FindSection(const Lines& f, const char* section) {
    std::string name;
    for (std::size_t i = 0; i < f.lines.size(); ++i)
        if (SectionOf(f.lines[i], &name) && SameName(name, section)) return static_cast<long>(i);
    return -1;
}

// End (exclusive) of the section whose header is at index s.
std::size_t SectionEnd(const Lines& f, std::size_t s) {
    std::string name;
    std::size_t i = s + 1;
    while (i < f.lines.size() && !SectionOf(f.lines[i], &name)) ++i;
    return i;
}

// Index of the key's line in the first matching section, or -1.
long FindKey(const Lines& f, const char* section, const char* key, std::string* value) {
    const long s = FindSection(f, section);
    if (s < 0) return -1;
    const std::size_t end = SectionEnd(f, static_cast<std::size_t>(s));
    std::string k;
    // KeyOf overwrites *value for every key line it passes, so the value means something only when
    // an index is returned. Of duplicate keys the first wins, and later sections of the same name
    // are not searched.
    for (std::size_t i = static_cast<std::size_t>(s) + 1; i < end; ++i)
        if (KeyOf(f.lines[i], &k, value) && SameName(k, key)) return static_cast<long>(i);
    return -1;
}

// Each name gets a terminator and one more ends the list; the result leaves that last one out. "a"
// and "b" make 5 bytes: with size 5 the call returns 4, while with size 4 it keeps "a" and its
// terminator, adds two more and returns 2.
DWORD CopyList(const std::vector<std::string>& items, LPSTR out, DWORD size) {
    std::string list;
    for (const std::string& s : items) list.append(s).push_back('\0');
    list.push_back('\0');
    if (list.size() == 1) list.push_back('\0');  // an empty list is two terminators
    if (list.size() <= size) {
        std::memcpy(out, list.data(), list.size());
        return static_cast<DWORD>(items.empty() ? 0 : list.size() - 1);
    }
    // Two terminators do not fit here, and size - 2 would wrap around to a huge copy length.
    if (size < 2) {
        out[0] = 0;
        return 0;
    }
    std::memcpy(out, list.data(), size - 2);
    out[size - 2] = 0;
    out[size - 1] = 0;
    return size - 2;
}

DWORD CopyValue(const std::string& value, LPSTR out, DWORD size) {
    // lstrcpynA takes a signed count, so a larger DWORD is capped before the cast could turn it
    // negative.
    lstrcpynA(out, value.c_str(), size > INT_MAX ? INT_MAX : static_cast<int>(size));
    return static_cast<DWORD>(std::strlen(out));
}

bool Save(const std::string& path, const Lines& f, bool userFolder) {
    std::string target = path;
    char resolved[PATH_MAX];
    struct stat st;
    mode_t mode = 0644;
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode) && ::realpath(path.c_str(), resolved)) target = resolved;  // keep the link
        if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    }
    // The mkdir results are ignored because the folders usually exist already; if one is really
    // missing, mkostemp fails below and reports it.
    if (userFolder) {
        const std::string folder = UserFolder();
        const std::string parent = files::FolderOf(folder);
        ::mkdir(parent.c_str(), 0700);
        ::mkdir(folder.c_str(), 0700);
    }
    std::string text;
    const char* eol = f.crlf ? "\r\n" : "\n";
    for (const std::string& line : f.lines) text.append(line).append(eol);
    // The temporary file sits beside the target because rename cannot cross file systems.
    std::string tmp = target + ".XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : files::ErrorFromErrno(errno));
        return false;
    }
    int err = 0;
    for (std::size_t done = 0; done < text.size() && !err;) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            err = errno;
        else
            done += static_cast<std::size_t>(n);
    }
    // mkostemp creates the file with mode 0600, which would otherwise replace the profile's own
    // permissions.
    if (!err) ::fchmod(fd, mode);
    // The data must reach the disk before the rename; otherwise a crash could leave the profile's
    // name on an empty or partial file.
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(tmp.c_str());
        SetLastError(files::ErrorFromErrno(err));
        return false;
    }
    // Syncing the folder makes the rename itself durable. The new file is already in place, so a
    // failure here is not reported.
    const int dir = ::open(files::FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// The value of a key, false when the file, section or key is missing.
bool LookUp(const char* section, const char* key, const char* fileName, std::string* value) {
    if (!fileName || !*fileName) return false;
    bool userFolder;
    const std::string path = Resolve(fileName, &userFolder);
    std::lock_guard<std::mutex> guard(ProfileLock());
    Lines f;
    return Load(path, &f) && FindKey(f, section, key, value) >= 0;
}

bool HasAny(const char* s, const char* chars) {
    return s && std::strpbrk(s, chars) != nullptr;
}

}  // namespace
}  // namespace kwplat::profile

using namespace kwplat::profile;

extern "C" {

// A null section lists the section names, whatever key is; a null key lists the key names of the
// first matching section; otherwise one value is copied. A file that cannot be read yields an
// empty list or the default.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned, DWORD size,
                               LPCSTR fileName) {
    if (!returned || size == 0) return 0;
    returned[0] = 0;
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    bool userFolder;
    const std::string path = Resolve(fileName, &userFolder);
    std::lock_guard<std::mutex> guard(ProfileLock());
    Lines f;
    const bool loaded = Load(path, &f);
    if (!section || !key) {
        std::vector<std::string> names;
        std::string name, value;
        if (loaded && !section) {
            for (const std::string& line : f.lines) {
                if (!SectionOf(line, &name)) continue;
                bool seen = false;
                for (const std::string& n : names) seen = seen || SameName(n, name.c_str());
                if (!seen) names.push_back(name);
            }
        } else if (loaded) {
            const long s = FindSection(f, section);
            if (s >= 0) {
                const std::size_t end = SectionEnd(f, static_cast<std::size_t>(s));
                for (std::size_t i = static_cast<std::size_t>(s) + 1; i < end; ++i)
                    if (KeyOf(f.lines[i], &name, nullptr)) names.push_back(name);
            }
        }
        if (size == 1) return 0;
        return CopyList(names, returned, size);
    }
    std::string value;
    // A key that exists with nothing after '=' yields the empty string, not the default.
    if (loaded && FindKey(f, section, key, &value) >= 0) return CopyValue(value, returned, size);
    std::string def = defaultValue ? defaultValue : "";
    def.erase(def.find_last_not_of(' ') == std::string::npos ? 0 : def.find_last_not_of(' ') + 1);
    return CopyValue(def, returned, size);
}

// Text without leading digits gives 0, not the default. "12abc" gives 12, "0x1F" gives 31, and
// "-5" gives 0xFFFFFFFB, which is -5 again as an INT.
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName) {
    if (!section || !key) return static_cast<UINT>(defaultValue);
    std::string value;
    if (!LookUp(section, key, fileName, &value)) return static_cast<UINT>(defaultValue);
    const char* p = value.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    unsigned base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    std::uint64_t v = 0;
    for (;; ++p) {
        unsigned d;
        if (*p >= '0' && *p <= '9')
            d = static_cast<unsigned>(*p - '0');
        else if (base == 16 && *p >= 'a' && *p <= 'f')
            d = static_cast<unsigned>(*p - 'a' + 10);
        else if (base == 16 && *p >= 'A' && *p <= 'F')
            d = static_cast<unsigned>(*p - 'A' + 10);
        else
            break;
        // Masking in each round keeps v from overflowing 64 bits however many digits follow:
        // 4294967297 ends as 1.
        v = (v * base + d) & 0xFFFFFFFFu;  // wraps like the 32-bit result it becomes
    }
    const auto u = static_cast<UINT>(v);
    return negative ? 0u - u : u;
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
    if (!fileName || !*fileName) return kwplat::files::Fail(ERROR_INVALID_PARAMETER);
    if (!section) return key || value ? kwplat::files::Fail(ERROR_INVALID_PARAMETER) : TRUE;  // a flush
    const std::string trimmedKey = key ? Trim(key) : std::string();
    // These characters would change how the line parses when read back: ']' ends a header early,
    // '=' moves the split, a line break starts another line, and a leading '[' or ';' makes KeyOf
    // pass over it.
    if (HasAny(section, "]\r\n") || !*section ||
        (key && (HasAny(key, "=\r\n") || trimmedKey.empty() || trimmedKey[0] == '[' || trimmedKey[0] == ';')) ||
        HasAny(value, "\r\n"))
        return kwplat::files::Fail(ERROR_INVALID_PARAMETER);
    bool userFolder;
    const std::string path = Resolve(fileName, &userFolder);
    // Held until Save has returned; otherwise two threads could load the same content and the
    // later save would drop the earlier change.
    std::lock_guard<std::mutex> guard(ProfileLock());
    Lines f;
    // Going on with no lines after a failed load would make Save replace the unread file with just
    // this entry.
    if (!Load(path, &f)) return FALSE;
    const long s = FindSection(f, section);
    if (!key) {
        if (s < 0) return TRUE;
        // Every header of the section goes, with its lines.
        std::string name;
        for (std::size_t i = 0; i < f.lines.size();) {
            if (SectionOf(f.lines[i], &name) && SameName(name, section)) {
                const std::size_t end = SectionEnd(f, i);
                // i stays where it is, because the lines that follow move up into its place.
                f.lines.erase(f.lines.begin() + static_cast<long>(i), f.lines.begin() + static_cast<long>(end));
            } else {
                ++i;
            }
        }
    } else if (!value) {
        const long k = FindKey(f, section, key, nullptr);
        if (k < 0) return TRUE;
        f.lines.erase(f.lines.begin() + k);
    } else {
        std::string stored;
        const long k = FindKey(f, section, key, nullptr);
        if (k >= 0) {
            KeyOf(f.lines[static_cast<std::size_t>(k)], &stored, nullptr);
            // The key keeps its stored spelling. The value goes in as given, so its outer blanks
            // are trimmed on reading unless the caller put quotes around them.
            f.lines[static_cast<std::size_t>(k)] = stored + "=" + value;
        } else if (s >= 0) {
            // After the section's last non-blank line, so blank separators stay below it.
            std::size_t at = static_cast<std::size_t>(s) + 1;
            const std::size_t end = SectionEnd(f, static_cast<std::size_t>(s));
            // With the header at 0, "a=1" at 1, a blank line at 2 and the next header at 3, at
            // becomes 2 and the new key lands directly below "a=1".
            for (std::size_t i = at; i < end; ++i)
                if (!Trim(f.lines[i]).empty()) at = i + 1;
            f.lines.insert(f.lines.begin() + static_cast<long>(at), trimmedKey + "=" + value);
        } else {
            // A blank line sets the new section off, unless the file is empty or already ends in
            // one.
            if (!f.lines.empty() && !Trim(f.lines.back()).empty()) f.lines.push_back("");
            f.lines.push_back(std::string("[") + section + "]");
            f.lines.push_back(trimmedKey + "=" + value);
        }
    }
    return Save(path, f, userFolder) ? TRUE : FALSE;
}

// "win.ini" has no slash, so Resolve places it in the per-user folder.
DWORD GetProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned, DWORD size) {
    return GetPrivateProfileStringA(section, key, defaultValue, returned, size, "win.ini");
}

UINT GetProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue) {
    return GetPrivateProfileIntA(section, key, defaultValue, "win.ini");
}

BOOL WriteProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value) {
    return WritePrivateProfileStringA(section, key, value, "win.ini");
}

}  // extern "C"
