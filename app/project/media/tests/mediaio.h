// The FileIO manager the media tests open files through: a clean registry store, a plug-in
// folder of the test's own holding the WAV plug-in, and a manager over it installed as the
// media library's. Shared by every test program that opens real media files; with it, the
// count of the cue points a WAVE file carries, for the tests that write markers into files.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/project/media/media.h"
#include "kernel/media/fileio/fiomanager.h"
#include "kernel/media/fileio/tests/fiotesthelp.h"

namespace mediatest {

class MediaIO {
public:
    explicit MediaIO(const std::string& folder) : plugins_(folder) {}
    // From SetUp as ASSERT_NO_FATAL_FAILURE(io.Start()): a manager that would not start ends
    // the test before anything opens media.
    void Start() {
        fiotest::ClearStores();
        plugins_.AddWav();
        for (const auto& [sub, built] : more_) plugins_.Add(sub, built);
        FileIOManager_SetPluginFolderForTests(plugins_.Dir().c_str());
        manager_ = fiotest::MakeManager();
        ASSERT_TRUE(manager_);
        Media_SetFileIOManager(manager_.get());
    }
    // From TearDown, after the pools are gone: their media release their readers first.
    void Stop() {
        Media_SetFileIOManager(nullptr);
        manager_.reset();
        FileIOManager_SetPluginFolderForTests(nullptr);
    }

    // A further plug-in (its sub folder and built library) for the folder Start makes.
    void AddPlugin(const std::string& sub, const std::string& built) { more_.emplace_back(sub, built); }

private:
    fiotest::PluginFolder plugins_;
    std::vector<std::pair<std::string, std::string>> more_;
    fiotest::ManagerPtr manager_;
};

// The number of cue points of a RIFF WAVE file, -1 without a cue chunk.
inline long CuePoints(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<unsigned char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto le32 = [&](size_t at) {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
    };
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = le32(at + 4);
        if (std::memcmp(&b[at], "cue ", 4) == 0 && at + 12 <= b.size()) return long(le32(at + 8));
        at += 8 + size + (size & 1);
    }
    return -1;
}

}  // namespace mediatest
