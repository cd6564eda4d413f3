// CD-ROM detection (the platform's drive types) and the copy of a disc's file beside the
// project. Paths are made canonical first, so the copy's place is derived from the real folders
// on the disc and can never climb out of the target folder.
#include "app/project/files/removable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/project/files/legacy_services.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/printf.h"
#include "kernel/media/chunks/riff.h"
#include "platform/dialog.h"
#include "platform/files.h"

char OpenList_WorkFolder[260] = {};

namespace {

constexpr HRESULT kCantCreate = static_cast<HRESULT>(0x8004E006u);
constexpr HRESULT kWriteFailed = static_cast<HRESULT>(0x8004E009u);
constexpr HRESULT kNameTaken = static_cast<HRESULT>(0x8004E032u);
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x8004E00Cu);
constexpr size_t kCopyBlock = 128 * 1024;

bool Canonical(const char* path, std::string* out) {
    char buf[PATH_MAX];
    if (!path || !path[0] || !realpath(path, buf)) return false;
    *out = buf;
    return true;
}

// The folder the copies of a disc go below: the work folder when it exists, else the current
// project's media folder, else the program's temporary folder.
std::string BaseFolder() {
    std::string base;
    struct stat st {};
    if (OpenList_WorkFolder[0] && stat(OpenList_WorkFolder, &st) == 0 && S_ISDIR(st.st_mode)) {
        base = OpenList_WorkFolder;
    } else if (tKWPROJECT* p = Project_GetCurrent(); p && p->tempFolder[0]) {
        base = p->tempFolder;
    } else {
        base = App_GetTempFolder();
    }
    if (!base.empty() && base.back() != '/') base += '/';
    return base;
}

}  // namespace

BOOL OpenList_IsOnCdRom(const char* path, char* root, DWORD rootSize, LONG* serial) {
    std::string canon;
    if (!Canonical(path, &canon) || GetDriveTypeA(canon.c_str()) != DRIVE_CDROM) return FALSE;
    char point[MAX_PATH] = {};
    if (!GetVolumePathNameA(canon.c_str(), point, sizeof point)) return FALSE;
    if (root && rootSize) KwStrCopyN(root, point, static_cast<int>(rootSize));
    if (serial) {
        DWORD number = 0;
        *serial = GetVolumeInformationA(point, nullptr, 0, &number, nullptr, nullptr, nullptr, 0)
                      ? static_cast<LONG>(number)
                      : 0;
    }
    return TRUE;
}

HRESULT OpenList_CopyFromRemovable(const char* path, char* out, DWORD openIt) {
    if (out) out[0] = 0;
    std::string canon;
    struct stat st {};
    if (!out || !Canonical(path, &canon) || stat(canon.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return S_FALSE;
    char root[PATH_MAX];
    LONG serial = 0;
    if (!OpenList_IsOnCdRom(canon.c_str(), root, sizeof root, &serial)) return S_FALSE;

    // The file's folder on the disc, without the disc's root. The path is canonical, so it has
    // no "." or ".." parts; the check stays as the guard of the target folder.
    std::string rel = canon.substr(std::strcmp(root, "/") == 0 ? 0 : std::strlen(root));
    while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
    const size_t slash = rel.find_last_of('/');
    const std::string folderOnDisc = slash == std::string::npos ? std::string() : rel.substr(0, slash);
    const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    if (name.empty()) return S_FALSE;
    for (size_t at = 0; at <= folderOnDisc.size();) {
        const size_t end = std::min(folderOnDisc.find('/', at), folderOnDisc.size());
        const std::string part = folderOnDisc.substr(at, end - at);
        if (part == ".." || part == ".") return E_INVALIDARG;
        at = end + 1;
    }

    char serialText[32];
    KwLongToText(serial, serialText, FALSE);
    std::string folder = BaseFolder() + serialText;
    if (!folderOnDisc.empty()) folder += "/" + folderOnDisc;
    const std::string target = folder + "/" + name;
    if (target.size() >= 260) return kCantCreate;
    if (!KwCreateDirectory(folder.c_str(), nullptr)) return kCantCreate;

    HRESULT hr = S_FALSE;
    struct stat existing {};
    if (stat(target.c_str(), &existing) != 0) {
        const int src = open(canon.c_str(), O_RDONLY | O_CLOEXEC);
        if (src < 0) return S_FALSE;  // nothing to copy: the caller goes on with the disc's path
        struct stat now {};
        if (fstat(src, &now) != 0) {
            close(src);
            return KWERR_READFAILED;
        }
        if (!App_HasDiskSpace(static_cast<ULONGLONG>(now.st_size))) {
            close(src);
            const char* text = App_GetString(1979);
            if (!text[0])
                text =
                    "Temporary directory is getting full. Unable to complete the operation.  Try to free up more "
                    "space in the temporary directory.";
            MessageBoxA(nullptr, text, App_GetString(1), MB_OK | MB_ICONEXCLAMATION);
            return E_OUTOFMEMORY;
        }
        close(src);
        hr = CdUI_CopyFileWithTimes(canon.c_str(), target.c_str(), TRUE, nullptr);
        if (FAILED(hr)) return hr;
        hr = S_FALSE;
        if (openIt) {
            tKWPROJECT* p = Project_GetCurrent();
            if (p) Project_Lock(p, 1);
            tKWMEDIA* media = nullptr;
            hr = MediaPool_OpenMedia(MediaPool_GetGlobal(), target.c_str(), &media, 0, nullptr);
            if (p) Project_Unlock(p, 1);
        }
    }
    KwStrCopyN(out, target.c_str(), 260);
    return hr;
}

namespace {

// A fresh temporary name beside the target, made with O_EXCL so that no existing file (or a
// link planted under that name) is opened.
int CreatePartFile(const std::string& target, std::string* temp) {
    for (int n = 0; n < 1000; ++n) {
        *temp = target + ".part" + (n ? std::to_string(n) : std::string());
        const int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Puts the finished copy under the target's name: replacing whatever is there (a link is
// replaced, not written through), or only when the name is free.
HRESULT PlaceCopy(const std::string& temp, const char* target, BOOL failIfExists) {
    if (!failIfExists) return rename(temp.c_str(), target) == 0 ? S_OK : kWriteFailed;
    if (link(temp.c_str(), target) != 0) return errno == EEXIST ? kNameTaken : kWriteFailed;
    unlink(temp.c_str());
    return S_OK;
}

}  // namespace

HRESULT CdUI_CopyFileWithTimes(const char* source, const char* target, BOOL failIfExists,
                               const KwCopyProgress* progress) {
    if (!source || !target || !source[0] || !target[0]) return E_INVALIDARG;
    struct stat existing {};
    if (failIfExists && lstat(target, &existing) == 0) return kNameTaken;
    const int src = open(source, O_RDONLY | O_CLOEXEC);
    if (src < 0) return KWERR_CANTOPEN;
    struct stat st {};
    if (fstat(src, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(src);
        return KWERR_CANTOPEN;
    }
    std::string temp;
    const int dst = CreatePartFile(target, &temp);
    if (dst < 0) {
        close(src);
        return kCantCreate;
    }
    std::vector<char> block(kCopyBlock);
    const ULONGLONG total = static_cast<ULONGLONG>(st.st_size);
    ULONGLONG copied = 0;
    HRESULT hr = S_OK;
    for (;;) {
        if (progress && progress->step && !progress->step(progress->context, copied, total)) {
            hr = kCancelled;
            break;
        }
        if (copied >= total) break;
        const size_t want = static_cast<size_t>(std::min<ULONGLONG>(block.size(), total - copied));
        const ssize_t got = read(src, block.data(), want);
        // A source that ends before its size (it shrank while being copied) is no copy.
        if (got <= 0) {
            hr = KWERR_READFAILED;
            break;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(dst, block.data() + done, static_cast<size_t>(got - done));
            if (put <= 0) {
                hr = kWriteFailed;
                break;
            }
            done += put;
        }
        if (FAILED(hr)) break;
        copied += static_cast<ULONGLONG>(got);
    }
    close(src);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (SUCCEEDED(hr) && (futimens(dst, times) != 0 || fsync(dst) != 0)) hr = kWriteFailed;
    if (close(dst) != 0 && SUCCEEDED(hr)) hr = kWriteFailed;
    if (SUCCEEDED(hr)) hr = PlaceCopy(temp, target, failIfExists);
    unlink(temp.c_str());
    if (SUCCEEDED(hr) && progress && progress->step) progress->step(progress->context, total, total);
    return hr;
}
