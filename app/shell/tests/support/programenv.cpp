// The shell's test program starts as `trel40` does, before its first test: the kernel library's
// attach (which the loader runs in the program; this program carries the kernel code itself and
// attaches once its environment is set up), then the composition root (App_InstallServices). No
// table of a test's own stands in for them. Tests that start the program (App_Init) run the
// composition root again, as the program does. The file-format manager's plug-ins and the
// engine's driver folders are looked for where the program's kernel looks: this program does not
// live in the program folder (and the test drivers of the kernel's own tests sit beside it).
#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/shell/shell.h"
#include "kernel/engine/drivers/driverscan.h"
#include "kernel/foundation/startup.h"
#include "kernel/media/fileio/fiomanager.h"
#include "platform/module.h"

namespace {

class ProgramEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        FileIOManager_SetPluginFolderForTests(KW_PROGRAM_DIR "/FileIO Plug-Ins");
        kwdrv::DriverBaseFolderForTests() = KW_PROGRAM_DIR;
        // The machine's LV2 and LADSPA effects are not read at every test's start-up (a whole
        // set takes seconds); a test that offers them names their folders itself.
        setenv("LV2_PATH", KW_PROGRAM_DIR "/no LV2 plug-ins", 0);
        setenv("LADSPA_PATH", KW_PROGRAM_DIR "/no LADSPA plug-ins", 0);
        ASSERT_TRUE(KwKernel_DllMain(GetModuleHandleA(nullptr), DLL_PROCESS_ATTACH, nullptr));
        App_InstallServices();
    }
    void TearDown() override { KwKernel_DllMain(GetModuleHandleA(nullptr), DLL_PROCESS_DETACH, nullptr); }
};

[[maybe_unused]] ::testing::Environment* const kProgramEnvironment =
    ::testing::AddGlobalTestEnvironment(new ProgramEnvironment);

}  // namespace
