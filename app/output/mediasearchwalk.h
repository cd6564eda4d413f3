// The missing-media search's walk: every folder under the roots, breadth-first within each root
// and roots in their order, listing the files whose name equals the one searched for in any
// letter case. Folders are opened without following links and each folder (device and inode) is
// entered once, so symlinked folders and loops are never walked; the kernel's own file systems
// (/proc, /sys, /dev and their kin) are not entered, nor paths too long for a path buffer.
// Load: one worker thread; hundreds of thousands of entries a search; nothing here touches a
// window, and the caller's callbacks run on the walking thread.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

struct MediaSearchWalker {
    // The folder about to be listed.
    virtual void OnFolder(const std::string& folder) = 0;
    // A match: its folder, its name as stored, and what stat says of it (links followed).
    virtual void OnMatch(const std::string& folder, const char* name, const struct stat& st) = 0;

protected:
    ~MediaSearchWalker() = default;
};

struct MediaSearchWalkResult {
    long matches = 0;
    long folders = 0;   // folders listed
    bool stopped = false;
};

// Walks the roots for `name`. `stop` is tested before every entry; a stopped walk returns at
// once with what it found so far. Throws std::bad_alloc when the folder queue cannot grow.
MediaSearchWalkResult MediaSearch_Walk(const std::vector<std::string>& roots, const std::string& name,
                                       const std::atomic<bool>& stop, MediaSearchWalker* walker);
