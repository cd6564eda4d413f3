// Scratch files and folders of fuzz targets and tests that make their own: placed in TMPDIR
// (the suite's own temporary folder) and removed when the process ends, so a replay or a test
// that stops half-way leaves nothing behind in the system's folder.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kwtest {

inline std::string ScratchRoot() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

// Kept on the heap and never destroyed: the list is read by the exit handler, after statics go.
inline std::vector<std::string>& ScratchList() {
    static auto* list = new std::vector<std::string>;
    return *list;
}

inline void RemoveScratch() {
    std::error_code ec;
    for (const std::string& p : ScratchList()) std::filesystem::remove_all(p, ec);
}

// Marks `path` for removal at exit and gives it back.
inline std::string KeepScratch(const std::string& path) {
    std::vector<std::string>& list = ScratchList();
    static const bool registered = (std::atexit(RemoveScratch), true);
    (void)registered;
    if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
    return path;
}

// A file name of this process under the scratch root: <prefix><pid><suffix>.
inline std::string ScratchFile(const std::string& prefix, const std::string& suffix = "") {
    return KeepScratch(ScratchRoot() + "/" + prefix + std::to_string(getpid()) + suffix);
}

// A new folder under the scratch root (mkdtemp with `prefix`); empty when none could be made.
inline std::string ScratchFolder(const std::string& prefix) {
    std::string tmpl = ScratchRoot() + "/" + prefix + "XXXXXX";
    if (!mkdtemp(tmpl.data())) return std::string();
    return KeepScratch(tmpl);
}

}  // namespace kwtest
