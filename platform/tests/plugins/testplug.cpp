// A small plug-in library for the module tests: exported functions, a DllMain that logs
// attach and detach to the file named by KWTEST_PLUGIN_LOG and refuses to attach while
// KWTEST_PLUGIN_REFUSE is set, a function that asks the layer for its own file name, and
// start-up code that asks for its own module while the library loads (as a library's static
// copy of the kernel does). Built only with the tests.
#include <cstdio>
#include <cstdlib>

#include "platform/module.h"

#define TESTPLUG_EXPORT extern "C" __attribute__((visibility("default")))

static int g_calls;  // starts at 0 again whenever the library is really loaded afresh

TESTPLUG_EXPORT int TestPlug_Add(int a, int b) {
    return a + b;
}

TESTPLUG_EXPORT int TestPlug_Counter() {
    return ++g_calls;
}

TESTPLUG_EXPORT DWORD TestPlug_OwnFileName(char* buffer, DWORD size) {
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&TestPlug_Add), &self))
        return 0;
    return GetModuleFileNameA(self, buffer, size);
}

static const bool g_foundItself = [] {
    HMODULE self = nullptr;
    return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCSTR>(&TestPlug_Add), &self) != FALSE;
}();

TESTPLUG_EXPORT int TestPlug_FoundItself() {
    return g_foundItself ? 1 : 0;
}

TESTPLUG_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (const char* log = std::getenv("KWTEST_PLUGIN_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "%s %p\n",
                         reason == DLL_PROCESS_ATTACH   ? "attach"
                         : reason == DLL_PROCESS_DETACH ? "detach"
                                                        : "other",
                         static_cast<void*>(instance));
            std::fclose(f);
        }
    }
    if (reason == DLL_PROCESS_ATTACH && std::getenv("KWTEST_PLUGIN_REFUSE")) return FALSE;
    return TRUE;
}
