// The shell's file operations over the layer's own file functions: copies through
// CopyFileA (never over an existing file), renames and moves through MoveFileExA without
// replacing, deletes to the XDG trash through GIO's g_file_trash or removed for good.
#include "platform/shellfileop.h"

#include <dirent.h>
#include <gio/gio.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/files.h"

namespace {

// Carries out copy, move, rename and delete requests on lists of paths. SHFileOperationA splits
// the source list, whose end is an empty string after the last path, asks once before a delete and
// hands each path to DeleteOne, Transfer or Rename. These check existence, folder permissions and
// subtree conflicts before CopyTree, RemoveTree, Trash or the layer's file functions change
// anything. Results are error codes with 0 for success; a failure does not stop the remaining
// paths, and the first code is the one returned.
std::vector<std::string> Paths(const char* list) {
    std::vector<std::string> out;
    if (!list) return out;
    for (const char* p = list; *p; p += std::strlen(p) + 1) out.emplace_back(p);
    return out;
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "b" gives ".", so the result can always be passed
// to stat.
std::string FolderOfPath(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// realpath needs an existing path; for others the text comes back unchanged and comparisons rest
// on its spelling.
std::string RealOf(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// lstat does not follow links, so a dangling link also counts as existing and as a name collision.
bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A link to a folder is not a folder here, which keeps CopyTree and RemoveTree from descending
// through links into other trees.
bool IsFolder(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder without the owner's write permission keeps its entries (checked here, so that it
// also holds for a superuser, as read-only files do).
bool FolderWritable(const std::string& folder) {
    struct stat st;
    return ::stat(folder.c_str(), &st) == 0 && (st.st_mode & S_IWUSR);
}

// "name (n).ext" (folders: "name (n)") with the first free n.
std::string FreeName(const std::string& folder, const std::string& name, bool folderItem) {
    std::string base = name, ext;
    const size_t dot = name.find_last_of('.');
    // "a.tar.gz" becomes "a.tar (1).gz". A leading dot starts no extension, so ".profile" becomes
    // ".profile (1)", and a folder "v1.2" becomes "v1.2 (1)".
    if (!folderItem && dot != std::string::npos && dot > 0) {
        base = name.substr(0, dot);
        ext = name.substr(dot);
    }
    for (unsigned n = 1;; ++n) {
        const std::string candidate = Join(folder, base + " (" + std::to_string(n) + ")" + ext);
        if (!Exists(candidate)) return candidate;
    }
}

// Whether `target` is `source` or lies below it (real paths).
bool InsideOf(const std::string& target, const std::string& source) {
    // The added slashes make the prefix test stop at whole names: "/a/bc/" does not start with
    // "/a/b/", while "/a/b/" matches itself.
    const std::string t = RealOf(target) + "/", s = RealOf(source) + "/";
    return t.compare(0, s.size(), s) == 0;
}

// A failed call that left no error code must not be reported as 0, which means success here.
DWORD LastOr(DWORD fallback) {
    const DWORD e = GetLastError();
    return e ? e : fallback;
}

// Goes on after a failed entry and returns the first error. What was copied by then stays in
// place, so a nonzero result can mean a partial copy.
DWORD CopyTree(const std::string& from, const std::string& to) {
    if (!IsFolder(from)) return CopyFileA(from.c_str(), to.c_str(), TRUE) ? 0 : LastOr(ERROR_ACCESS_DENIED);
    if (!CreateDirectoryA(to.c_str(), nullptr)) return LastOr(ERROR_ACCESS_DENIED);
    DIR* dir = ::opendir(from.c_str());
    if (!dir) return ERROR_ACCESS_DENIED;
    DWORD first = 0;
    while (dirent* e = ::readdir(dir)) {
        // Following these two entries would recurse into the same folder or its parent.
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        const DWORD r = CopyTree(Join(from, e->d_name), Join(to, e->d_name));
        if (r && !first) first = r;
    }
    ::closedir(dir);
    return first;
}

DWORD RemoveTree(const std::string& path) {
    if (!IsFolder(path)) return DeleteFileA(path.c_str()) ? 0 : LastOr(ERROR_ACCESS_DENIED);
    if (!FolderWritable(path)) return ERROR_ACCESS_DENIED;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return ERROR_ACCESS_DENIED;
    DWORD first = 0;
    while (dirent* e = ::readdir(dir)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        const DWORD r = RemoveTree(Join(path, e->d_name));
        if (r && !first) first = r;
    }
    ::closedir(dir);
    // With an entry left inside, the folder cannot be removed; the entry's own error says more
    // than that of a failed folder removal.
    if (first) return first;
    return RemoveDirectoryA(path.c_str()) ? 0 : LastOr(ERROR_ACCESS_DENIED);
}

// There is no fall-back to permanent removal: when the trash refuses a path, it stays and an error
// is returned.
DWORD Trash(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const gboolean ok = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (ok) return 0;
    const bool missing = error && error->domain == G_IO_ERROR && error->code == G_IO_ERROR_NOT_FOUND;
    g_clear_error(&error);
    return missing ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
}

DWORD DeleteOne(const std::string& path, bool undo) {
    if (!Exists(path)) return ERROR_FILE_NOT_FOUND;
    // Removing an entry changes its folder, so the permission of the folder counts here, not that
    // of the entry.
    if (!FolderWritable(FolderOfPath(path))) return ERROR_ACCESS_DENIED;
    if (!undo) return RemoveTree(path);
    // A read-only file stays, also when it would go to the trash.
    if (!IsFolder(path) && (GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY)) return ERROR_ACCESS_DENIED;
    return Trash(path);
}

// Copies or moves one path into `folder`.
DWORD Transfer(const std::string& from, const std::string& folder, bool move, bool renameOnCollision) {
    if (!Exists(from)) return ERROR_FILE_NOT_FOUND;
    const bool folderItem = IsFolder(from);
    // Must come before anything is created: a folder copied into itself would meet its own copy
    // while being read.
    if (folderItem && InsideOf(folder, from)) return DE_DESTSUBTREE;
    std::string to = Join(folder, NameOf(from));
    // Comes before the collision test, where the source itself would be found at 'to'. A copy into
    // the same folder does go on to that test and gets a new name or ERROR_ALREADY_EXISTS.
    if (move && RealOf(FolderOfPath(from)) == RealOf(folder)) return 0;  // already there
    if (Exists(to)) {
        if (!renameOnCollision) return ERROR_ALREADY_EXISTS;
        to = FreeName(folder, NameOf(from), folderItem);
    }
    if (!move) return CopyTree(from, to);
    // Only a move needs this, since a copy leaves the source folder unchanged.
    if (!FolderWritable(FolderOfPath(from))) return ERROR_ACCESS_DENIED;
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_COPY_ALLOWED)) return 0;
    const DWORD e = LastOr(ERROR_ACCESS_DENIED);
    // Only a folder that failed for crossing volumes is worth the manual way below; other errors
    // are final.
    if (e != ERROR_NOT_SAME_DEVICE || !folderItem) return e;
    // A folder to another volume: copy, then remove the original when the copy is whole.
    const DWORD c = CopyTree(from, to);
    // After an incomplete copy the original is left whole, next to the partial copy.
    return c ? c : RemoveTree(from);
}

DWORD Rename(const std::string& from, const std::string& to) {
    if (!PlatformShell_IsValidName(NameOf(to).c_str())) return ERROR_INVALID_NAME;
    if (!Exists(from)) return ERROR_FILE_NOT_FOUND;
    if (!FolderWritable(FolderOfPath(from))) return ERROR_ACCESS_DENIED;
    // Tests the target's folder, because the new path itself normally does not exist yet and
    // realpath could not resolve it.
    if (IsFolder(from) && InsideOf(FolderOfPath(to), from)) return DE_DESTSUBTREE;
    return MoveFileExA(from.c_str(), to.c_str(), 0) ? 0 : LastOr(ERROR_ACCESS_DENIED);
}

}  // namespace

extern "C" {

BOOL PlatformShell_IsValidName(const char* name) {
    if (!name || !*name || !std::strcmp(name, ".") || !std::strcmp(name, "..")) return FALSE;
    // Read as unsigned so that UTF-8 bytes from 0x80 up pass; as signed chars they would be
    // negative and fall below 0x20.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
        if (*p == '/' || *p < 0x20 || *p == 0x7F) return FALSE;
    return TRUE;
}

int SHFileOperationA(SHFILEOPSTRUCTA* op) {
    if (!op) return ERROR_INVALID_PARAMETER;
    op->fAnyOperationsAborted = FALSE;
    const std::vector<std::string> from = Paths(op->pFrom);
    if (from.empty()) return 0;
    // Only the first string of pTo is used, as one target for all sources.
    const std::string to = op->pTo ? op->pTo : "";
    if (op->wFunc != FO_DELETE && to.empty()) return ERROR_INVALID_PARAMETER;
    if (op->wFunc == FO_DELETE && !(op->fFlags & FOF_NOCONFIRMATION)) {
        char text[600];
        const char* verb = (op->fFlags & FOF_ALLOWUNDO) ? "move" : "permanently delete";
        if (from.size() == 1)
            std::snprintf(text, sizeof text, "Are you sure you want to %s '%s'%s?", verb, NameOf(from[0]).c_str(),
                          (op->fFlags & FOF_ALLOWUNDO) ? " to the Trash" : "");
        else
            std::snprintf(text, sizeof text, "Are you sure you want to %s these %zu items%s?", verb, from.size(),
                          (op->fFlags & FOF_ALLOWUNDO) ? " to the Trash" : "");
        // Asked before the loop, so any answer but Yes leaves every path untouched. MB_DEFBUTTON2
        // makes No the default.
        if (MessageBoxA(op->hwnd, text, "Confirm File Delete", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) {
            op->fAnyOperationsAborted = TRUE;
            return static_cast<int>(ERROR_CANCELLED);
        }
    }
    DWORD first = 0;
    for (const std::string& path : from) {
        // Stays in force for an unknown wFunc, which the default case lets through.
        DWORD r = ERROR_INVALID_PARAMETER;
        switch (op->wFunc) {
        case FO_DELETE: r = DeleteOne(path, (op->fFlags & FOF_ALLOWUNDO) != 0); break;
        case FO_COPY: r = Transfer(path, to, false, (op->fFlags & FOF_RENAMEONCOLLISION) != 0); break;
        case FO_MOVE: r = Transfer(path, to, true, (op->fFlags & FOF_RENAMEONCOLLISION) != 0); break;
        // Several sources would all get the same new name, so a longer list is refused for each
        // path.
        case FO_RENAME: r = from.size() == 1 ? Rename(path, to) : ERROR_INVALID_PARAMETER; break;
        default: break;
        }
        // With three paths of which the second is missing, the third is still handled and
        // ERROR_FILE_NOT_FOUND is returned.
        if (r && !first) first = r;
    }
    return static_cast<int>(first);
}

}  // extern "C"
