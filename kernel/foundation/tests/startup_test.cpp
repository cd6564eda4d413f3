// Tests of kernel start-up and shutdown: attach and detach of the kernel code in this program
// (full, and in the probing host where only base services start), the thread count, the
// version handshake with its messages, and the real kernel library attaching on load and
// detaching on unload in a program without a display.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <utility>
#include <vector>

#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/startup.h"
#include "platform/module.h"
#include "platform/window.h"

namespace {

struct Box {
    int calls = 0;
    std::string text, caption;
    unsigned flags = 0;
};
int Record(void* data, HWND, const char* text, const char* caption, unsigned flags) {
    auto* b = static_cast<Box*>(data);
    ++b->calls;
    b->text = text ? text : "";
    b->caption = caption ? caption : "";
    b->flags = flags;
    return 1;
}

}  // namespace

TEST(KernelStartup, AttachAndDetachInOrder) {
    // A program that carries the kernel code attaches when it chooses, not at load.
    EXPECT_FALSE(KwKernel_Globals().attached);
    HMODULE self = kwf::KernelModule();
    ASSERT_TRUE(KwKernel_DllMain(self, DLL_PROCESS_ATTACH, nullptr));
    const KWKERNELGLOBALS& g = KwKernel_Globals();
    EXPECT_EQ(self, g.instance);
    EXPECT_EQ(GetModuleHandleA(nullptr), g.hostModule);
    EXPECT_EQ(100u, g.cursorBase);
    EXPECT_FALSE(g.probing);
    EXPECT_TRUE(g.settingsOpened);
    EXPECT_NE(nullptr, kwf::KernelLang());
    EXPECT_STREQ("Error 0x%08x (message missing)", kwf::KernelString(48327));
    EXPECT_EQ(1, KwKernelGetThreadCount());

    EXPECT_TRUE(KwKernel_DllMain(self, DLL_THREAD_ATTACH, nullptr));
    EXPECT_EQ(2, KwKernelGetThreadCount());
    EXPECT_TRUE(KwKernel_DllMain(self, DLL_THREAD_DETACH, nullptr));
    EXPECT_TRUE(KwKernel_DllMain(self, 7, nullptr));  // unknown reasons are accepted
    EXPECT_EQ(1, KwKernelGetThreadCount());

    HWND splash = reinterpret_cast<HWND>(0x1234);
    EXPECT_EQ(splash, KwKernel_SetSplash(splash));
    EXPECT_EQ(splash, g.splash);
    EXPECT_EQ(0, KwKernel_UserPrefChanges(nullptr, 0x15, 0, 0));

    EXPECT_TRUE(KwKernel_DllMain(self, DLL_PROCESS_DETACH, nullptr));
    EXPECT_EQ(0, KwKernelGetThreadCount());
    EXPECT_EQ(nullptr, g.instance);
    EXPECT_FALSE(g.settingsOpened);
    EXPECT_EQ(nullptr, kwf::KernelLang());
    // The kernel's texts still read from the module itself.
    EXPECT_STREQ("Error 0x%08x (message missing)", kwf::KernelString(48327));
}

TEST(KernelStartup, ProbingHostGetsBaseServicesOnly) {
    const struct {
        const char* path;
        BOOL probing;
    } cases[] = {
        {"/opt/trel/RunDLL32.exe", TRUE},
        {"/x/rundll32.EXE", TRUE},
        {"RUNDLL32.exe", TRUE},
        {"/usr/lib/trel/rundll32", TRUE},
        {"/x/rundll32.exe.bak", FALSE},
        {"/x/trel40", FALSE},
        {"/x/RunDLL32.exe/trel40", FALSE},
        {"", FALSE},
    };
    for (const auto& c : cases) EXPECT_EQ(c.probing, KwKernel_IsProbingHost(c.path)) << c.path;
    EXPECT_FALSE(KwKernel_IsProbingHost(nullptr));

    KwKernel_SetHostPathForTest("/opt/trel/rUnDlL32.ExE");
    HMODULE self = kwf::KernelModule();
    ASSERT_TRUE(KwKernel_DllMain(self, DLL_PROCESS_ATTACH, nullptr));
    EXPECT_TRUE(KwKernel_Globals().probing);
    EXPECT_FALSE(KwKernel_Globals().settingsOpened);
    EXPECT_NE(nullptr, kwf::KernelLang());  // base services run
    EXPECT_TRUE(KwKernel_DllMain(self, DLL_PROCESS_DETACH, nullptr));
    KwKernel_SetHostPathForTest(nullptr);
    EXPECT_FALSE(KwKernel_Globals().probing);
}

// The control classes' hooks run at attach and detach with the kernel's module, and not in the
// probing host, which runs base services only.
TEST(KernelStartup, ControlClassesStartAndEndWithTheKernelOutsideTheProbingHost) {
    static std::vector<std::pair<char, HMODULE>> calls;
    calls.clear();
    KwKernel_SetControlHooks([](HMODULE m) { calls.emplace_back('i', m); return 1; },
                             [](HMODULE m) { calls.emplace_back('t', m); return 1; });
    HMODULE self = kwf::KernelModule();
    ASSERT_TRUE(KwKernel_DllMain(self, DLL_PROCESS_ATTACH, nullptr));
    ASSERT_TRUE(KwKernel_DllMain(self, DLL_PROCESS_DETACH, nullptr));
    const std::vector<std::pair<char, HMODULE>> expected = {{'i', self}, {'t', self}};
    EXPECT_EQ(calls, expected);

    calls.clear();
    KwKernel_SetHostPathForTest("/opt/trel/RunDLL32.exe");
    ASSERT_TRUE(KwKernel_DllMain(self, DLL_PROCESS_ATTACH, nullptr));
    ASSERT_TRUE(KwKernel_DllMain(self, DLL_PROCESS_DETACH, nullptr));
    KwKernel_SetHostPathForTest(nullptr);
    EXPECT_TRUE(calls.empty());
    KwKernel_SetControlHooks(nullptr, nullptr);
}

TEST(KernelStartup, VersionHandshake) {
    Box box;
    KwMsgBoxSetAppData(nullptr, nullptr, "Trel Studio");
    KwMsgBoxSetHook(Record, &box);
    EXPECT_EQ(0x040000D7u, KwKernel_GetVersion());
    EXPECT_EQ(S_OK, KwKernel_CheckVersion(nullptr, "trel40", 0x040000D7, 2, 0));
    EXPECT_EQ(S_OK, KwKernel_CheckVersion(nullptr, "trel40", 0x04000001, 2, 0));
    EXPECT_EQ(0, box.calls);

    const struct {
        DWORD version;
        DWORD interface;
        const char* text;
    } refused[] = {
        {0x040000D8, 2, "The version of the Vantorel Kernel is too old."},
        {0x05000000, 2, "The version of the Vantorel Kernel is too old."},
        {0x040000D7, 1,
         "The version of the Vantorel Kernel is incompatible with the following client:\n\nmy %s $(AppName) client."},
        {0x01000000, 3,
         "The version of the Vantorel Kernel is incompatible with the following client:\n\nmy %s $(AppName) client."},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(E_FAIL, KwKernel_CheckVersion(nullptr, "my %s $(AppName) client", c.version, c.interface, 0));
        EXPECT_EQ(c.text, box.text);
        EXPECT_EQ("Vantorel Kernel", box.caption);
        EXPECT_EQ(0x40u, box.flags);
    }
    KwMsgBoxSetAppData(nullptr, nullptr, nullptr);
}

TEST(KernelStartup, KernelLibraryAttachesOnLoadWithoutADisplay) {
    // The kernel library sits beside the platform library in the program folder.
    Dl_info info{};
    ASSERT_NE(0, dladdr(reinterpret_cast<void*>(&GetModuleHandleA), &info));
    std::string path = info.dli_fname;
    path = path.substr(0, path.rfind('/') + 1) + "libtrel40k.so";
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, lib) << dlerror();
    using CountFn = LONG (*)();
    using VersionFn = DWORD (*)();
    auto count = reinterpret_cast<CountFn>(dlsym(lib, "_Z22KwKernelGetThreadCountv"));
    auto version = reinterpret_cast<VersionFn>(dlsym(lib, "_Z19KwKernel_GetVersionv"));
    ASSERT_NE(nullptr, count);
    ASSERT_NE(nullptr, version);
    EXPECT_EQ(1, count());
    EXPECT_EQ(0x040000D7u, version());
    // Attach registered the kernel's control classes.
    WNDCLASSA wc{};
    EXPECT_TRUE(GetClassInfoA(nullptr, "KwKrn_Fader_Class", &wc));
    EXPECT_TRUE(GetClassInfoA(nullptr, "KwKrn_Trackbar_Class", &wc));
    EXPECT_EQ(0, dlclose(lib));
}
