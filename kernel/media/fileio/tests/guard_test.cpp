// A plug-in library that faults while it starts must not take the program with it: the
// manager treats it as a library that cannot be probed and keeps working. In a test program
// of its own, since the fault leaves the library loader as the library left it.
#include "kernel/media/fileio/tests/fiotesthelp.h"

using namespace fiotest;

// The fault abandons the library loader's frame; the few blocks it held are never freed, by
// design of guarded calls. The start-up that meets the fault is kept out of the leak report
// (when the leak checker is linked in).
extern "C" __attribute__((weak)) void __lsan_disable();
extern "C" __attribute__((weak)) void __lsan_enable();

namespace {

TEST(FileIOGuard, FaultingLibraryIsSkippedAndRemembered) {
    ClearStores();
    PluginFolder folder("guard");
    RequestLog log;
    folder.AddTest("crash", "crash");
    folder.AddTest("good", "good");
    FileIOManager_SetPluginFolderForTests(folder.Dir().c_str());
    {
        if (__lsan_disable) __lsan_disable();
        ManagerPtr m = MakeManager();
        if (__lsan_enable) __lsan_enable();
        EXPECT_EQ(m->GetReaderCount(), 2u);  // the good library's two classes
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Vantorel\\TestApp\\File Format Cache\\crash"));
    }
    const auto lines = log.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "crash crash"), 1);
    // Not loaded again while the file is unchanged.
    log.Clear();
    {
        ManagerPtr m = MakeManager();
        EXPECT_EQ(m->GetReaderCount(), 2u);
    }
    EXPECT_TRUE(log.Lines().empty());
    FileIOManager_SetPluginFolderForTests(nullptr);
}

}  // namespace
