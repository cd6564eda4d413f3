// The FileIO manager the media tests open files through: a clean registry store, a plug-in
// folder of the test's own holding the WAV plug-in, and a manager over it installed as the
// media library's. Shared by every test program that opens real media files.
#pragma once

#include <gtest/gtest.h>

#include <string>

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

private:
    fiotest::PluginFolder plugins_;
    fiotest::ManagerPtr manager_;
};

}  // namespace mediatest
