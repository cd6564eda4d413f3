// Find-first/next over one folder: the last path component is a pattern with '*' and '?',
// matched by character without regard to case, like the file names the program was written
// for. FindFirstFileA lists the folder once; entries are looked up as they are handed out,
// so files deleted during the walk are skipped. Load: folder scans of a few thousand names.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/src/fileobj.h"
#include "platform/src/utf8.h"
#include "platform/text.h"

namespace kwplat::files {
namespace {

class FindObject : public KernelObject {
public:
    FindObject() : KernelObject(ObjectKind::FindFile) {}
    std::string folder;  // with a trailing '/', or empty for the current folder
    std::vector<std::string> names;
    std::size_t next = 0;
};

// Folded characters of a UTF-8 text; an invalid byte keeps its own value above all characters.
std::vector<char32_t> Keys(const std::string& s) {
    std::vector<char32_t> out;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (std::size_t i = 0; i < s.size();) {
        utf8::Decoded d = utf8::Decode(p + i, s.size() - i);
        out.push_back(d.ok ? utf8::ToLower(utf8::ToUpper(d.cp)) : 0x110000 + p[i]);
        i += d.ok ? d.len : 1;
    }
    return out;
}

bool Wild(const std::vector<char32_t>& name, const std::vector<char32_t>& pat) {
    std::size_t n = 0, p = 0, starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pat.size() && (pat[p] == U'?' || pat[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < pat.size() && pat[p] == U'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == U'*') ++p;
    return p == pat.size();
}

bool Matches(const std::string& name, const std::string& pattern) {
    const std::vector<char32_t> keys = Keys(name);
    if (Wild(keys, Keys(pattern))) return true;
    // "name.*" also matches "name": "*.*" is everything, extension or not.
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0)
        return Wild(keys, Keys(pattern.substr(0, pattern.size() - 2)));
    return false;
}

// Fills the record for the next entry that still exists; false at the end.
bool FillNext(FindObject* find, LPWIN32_FIND_DATAA data) {
    while (find->next < find->names.size()) {
        const std::string& name = find->names[find->next++];
        const std::string path = (find->folder.empty() ? std::string() : find->folder) + name;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0) continue;
        std::memset(data, 0, sizeof *data);
        data->dwFileAttributes = AttributesOf(st, name.c_str());
        data->ftCreationTime = ToFileTime(st.st_mtim);
        data->ftLastAccessTime = ToFileTime(st.st_atim);
        data->ftLastWriteTime = ToFileTime(st.st_mtim);
        const auto size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
        data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
        data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
        lstrcpynA(data->cFileName, name.c_str(), MAX_PATH);
        return true;
    }
    return false;
}

int Rank(const std::string& name) {
    return name == "." ? 0 : name == ".." ? 1 : 2;
}

}  // namespace
}  // namespace kwplat::files

using namespace kwplat::files;

extern "C" {

HANDLE FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData) {
    if (!fileName || !findData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string spec = fileName;
    const std::size_t slash = spec.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : spec.substr(0, slash + 1);
    const std::string pattern = slash == std::string::npos ? spec : spec.substr(slash + 1);
    if (pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) {
        const int err = errno;
        SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(err));
        return INVALID_HANDLE_VALUE;
    }
    auto* find = new FindObject();
    find->folder = folder;
    const bool wild = pattern.find_first_of("*?") != std::string::npos;
    bool exact = false;
    while (struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!wild && name == pattern) exact = true;
        if (Matches(name, pattern)) find->names.push_back(name);
    }
    ::closedir(dir);
    // A plain name that exists as written is that one entry, not its case variants.
    if (exact) find->names.assign(1, pattern);
    std::sort(find->names.begin(), find->names.end(), [](const std::string& a, const std::string& b) {
        if (Rank(a) != Rank(b)) return Rank(a) < Rank(b);
        const int c = kwplat::utf8::CompareNoCase(a.data(), a.size(), b.data(), b.size());
        return c != 0 ? c < 0 : a < b;
    });
    if (!FillNext(find, findData)) {
        find->Release();
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return find->Publish();
}

BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA findData) {
    kwplat::ObjectRef<FindObject> obj(kwplat::ReferenceHandleAs<FindObject>(find, kwplat::ObjectKind::FindFile));
    if (!obj) return FALSE;
    if (!findData) return Fail(ERROR_INVALID_PARAMETER);
    if (!FillNext(obj.get(), findData)) return Fail(ERROR_NO_MORE_FILES);
    return TRUE;
}

BOOL FindClose(HANDLE find) {
    {
        kwplat::ObjectRef<FindObject> obj(kwplat::ReferenceHandleAs<FindObject>(find, kwplat::ObjectKind::FindFile));
        if (!obj) return FALSE;
    }
    return CloseHandle(find);
}

}  // extern "C"
