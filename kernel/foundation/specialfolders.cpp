// Special folders from the XDG user-folder settings (user-dirs.dirs in the configuration
// home, read within a fixed line length; only "$HOME/..." and absolute values are taken, as
// the format allows), falling back to the usual names under the home folder.
#include "kernel/foundation/specialfolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Gives "" unless HOME is an absolute path, so a relative value counts as having no home, and
// callers then have no default to build on.
std::string Home() {
    const char* home = std::getenv("HOME");
    return home && *home == '/' ? home : "";
}

// An absolute value of the variable wins. An unset, empty or relative one gives the fallback under
// the home folder, or "" when there is no home.
std::string EnvFolder(const char* name, const char* fallbackUnderHome) {
    const char* value = std::getenv(name);
    if (value && *value == '/') return value;
    const std::string home = Home();
    return home.empty() ? "" : home + "/" + fallbackUnderHome;
}

// The value of one XDG user folder ("XDG_MUSIC_DIR"), or the default under the home folder.
std::string UserDir(const char* key, const char* fallback) {
    const std::string home = Home();
    std::string result = home.empty() ? "" : home + "/" + fallback;
    const std::string file = EnvFolder("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs";
    FILE* f = std::fopen(file.c_str(), "r");
    if (!f) return result;
    char line[1024];
    const size_t keyLength = std::strlen(key);
    // Reading goes on after a match, so the last usable line for the key wins. A line longer than
    // 1023 characters arrives in pieces, which are tested as separate lines.
    while (std::fgets(line, sizeof line, f)) {
        // The index is valid because the key has matched in full, so at worst it meets the
        // terminator. The '=' stops the key from matching a longer name that begins with it.
        if (std::strncmp(line, key, keyLength) != 0 || line[keyLength] != '=') continue;
        const char* v = line + keyLength + 1;
        if (*v != '"') continue;
        ++v;
        const char* end = std::strchr(v, '"');
        if (!end) continue;
        std::string value(v, end);
        // With home "/home/u", "$HOME/Music" drops its first five characters and becomes
        // "/home/u/Music".
        if (value.rfind("$HOME", 0) == 0 && !home.empty())
            result = home + value.substr(5);
        else if (!value.empty() && value[0] == '/')
            result = value;
    }
    std::fclose(f);
    return result;
}

std::string FolderOf(int folder) {
    switch (folder) {
        case CSIDL_DESKTOP:
            return UserDir("XDG_DESKTOP_DIR", "Desktop");
        case CSIDL_PERSONAL:
            return UserDir("XDG_DOCUMENTS_DIR", "Documents");
        case CSIDL_TEMPLATES:
            return UserDir("XDG_TEMPLATES_DIR", "Templates");
        case CSIDL_MYMUSIC:
            return UserDir("XDG_MUSIC_DIR", "Music");
        case CSIDL_MYVIDEO:
            return UserDir("XDG_VIDEOS_DIR", "Videos");
        case CSIDL_MYPICTURES:
            return UserDir("XDG_PICTURES_DIR", "Pictures");
        case CSIDL_APPDATA:
            return EnvFolder("XDG_CONFIG_HOME", ".config");
        case CSIDL_LOCAL_APPDATA:
            return EnvFolder("XDG_DATA_HOME", ".local/share");
        case CSIDL_PROFILE:
            return Home();
        default:
            return "";
    }
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes the folder and any missing parents.
bool MakeFolders(const std::string& path) {
    // The search starts at 1 to pass over the root slash: "/a/b" handles "/a", then the whole path
    // once no slash is left. A failure stops the walk and leaves the folders already made.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!IsFolder(part) && mkdir(part.c_str(), 0700) != 0) return false;
        if (slash == std::string::npos) return true;
    }
}

}  // namespace

// S_FALSE is a success code, so a caller testing with SUCCEEDED carries on.
HRESULT KwWtsRegisterSessionNotification(HWND, DWORD) {
    return S_FALSE;
}

HRESULT KwWtsUnRegisterSessionNotification(HWND) {
    return S_FALSE;
}

BOOL KwWtsIsAdmin() {
    return geteuid() == 0 ? TRUE : FALSE;
}

BOOL KwWtsGetSpecialFolderPath(HWND, char* buffer, int folder, BOOL create) {
    if (!buffer) return FALSE;
    const std::string path = FolderOf(folder);
    // An unknown code arrives here as "". The length must stay below MAX_PATH to leave room for
    // the terminator copied below; the buffer is written only on success.
    if (path.empty() || path.size() >= MAX_PATH) return FALSE;
    if (!IsFolder(path) && !(create && MakeFolders(path))) return FALSE;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return TRUE;
}
