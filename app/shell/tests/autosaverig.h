// What the autosave tests share: this run's autosave, the file a run that ended leaves, and
// the events a project file holds.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/base/temproot.h"
#include "app/project/files/projreader.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/shell/autosave.h"

namespace autosavetest {

inline std::string OwnAutosave() {
    return AutoSave_GetOwnPath();
}

// The autosave of a run that ended: its process id is above the system's limit, so it never
// runs, and nobody holds its lock.
inline std::string DeadAutosave(const char* run = "7ffffff0") {
    return std::string(App_GetTempRoot()) + run + ".autosave.trd";
}

using Events = std::vector<std::pair<LONGLONG, LONGLONG>>;

// The events of the first track of a project file, as (start, length); none when it does not
// read.
inline Events EventsIn(const std::string& path) {
    Events events;
    tKWPROJECT* p = Project_Create();
    if (SUCCEEDED(ProjFile_ReadFromPath(p, path.c_str(), nullptr)) && Project_GetTrackCount(p) > 0) {
        tKWTRACK* t = Project_GetTrack(p, 0);
        for (LONG i = 0; i < Track_GetEventCount(t); ++i)
            events.emplace_back(Track_GetEvent(t, i)->start, Track_GetEvent(t, i)->length);
    }
    Project_Destroy(p, FALSE);
    return events;
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// The temporary file a writer of `path` has beside it ("~<id>.<n>.<name>.tmp"), or "".
inline std::string WriterTemp(const std::string& path) {
    const std::filesystem::path target(path);
    const std::string tail = "." + target.filename().string() + ".tmp";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(target.parent_path(), ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() > tail.size() && name[0] == '~' && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
            return e.path().string();
    }
    return {};
}

constexpr LONGLONG Q = 24576;

}  // namespace autosavetest
