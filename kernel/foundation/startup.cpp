// Kernel start-up and shutdown. The kernel library's constructor runs process attach and its
// destructor process detach (the loader calls no entry point for a library linked at build
// time). Parts of the kernel above the base services (the control classes, the per-thread read
// buffers) are reached through hooks they install, so that programs carrying only part of the
// kernel code start up as well. Owns the kernel's globals.
#include "kernel/foundation/startup.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/foundation/cpuinfo.h"
#include "kernel/foundation/crashreport.h"
#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/locale.h"
#include "kernel/foundation/metric.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/platforminfo.h"
#include "kernel/foundation/printf.h"
#include "kernel/foundation/timers.h"
#include "kernel/foundation/uilook.h"
#include "kernel/foundation/winutil.h"
#include "platform/module.h"
#include "platform/window.h"
#include "kernel/foundation/installcheck.h"

namespace {

KWKERNELGLOBALS g_kernel{};
std::atomic<void (*)()> g_threadBufFreeCurrent{nullptr};
std::atomic<void (*)()> g_threadBufDestroyList{nullptr};
std::atomic<int (*)(HMODULE)> g_controlsInitialize{nullptr};
std::atomic<int (*)(HMODULE)> g_controlsTerminate{nullptr};
const char* g_hostPathForTest = nullptr;

#ifndef WM_SYSCOLORCHANGE
constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
#endif
#ifndef WM_DISPLAYCHANGE
constexpr UINT WM_DISPLAYCHANGE = 0x007E;
#endif

bool EqualNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        const char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        const char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y) return false;
    }
    return *a == *b;
}

}  // namespace

BOOL KwKernel_IsProbingHost(const char* executablePath) {
    if (!executablePath) return FALSE;
    const char* name = KwGetFileNamePtrA(executablePath);
    if (!name) return FALSE;
    // Linux programs carry no extension: the probing host may be built without it.
    return EqualNoCase(name, KW_PROBING_HOST) || EqualNoCase(name, "RunDLL32") ? TRUE : FALSE;
}

void KwKernel_SetHostPathForTest(const char* path) {
    g_hostPathForTest = path;
}

const KWKERNELGLOBALS& KwKernel_Globals() {
    return g_kernel;
}

BOOL KwKernel_Initialize(HINSTANCE instance) {
    KwTimer_Initialize();
    g_kernel.win95 = KwIsWin95();
    g_kernel.instance = instance;
    KwGetCPUSupport(0xFFFFFFFFu);  // detects once, before any sample kernel asks
    g_kernel.cursorBase = 100;
    g_kernel.hostModule = GetModuleHandleA(nullptr);
    g_kernel.splash = nullptr;
    KwMonitor_Bind();
    KwUIColors_Reset(1);
    bool tokens = SUCCEEDED(KwPrintF_CreateTokens());
    bool lang = false;
    if (tokens) {
        HKWLANG handle = nullptr;
        if (SUCCEEDED(KwLang_Open(&handle, instance, 0, 0))) {
            kwf::SetKernelLang(handle);
            lang = true;
            KwLang_GetInternationals(nullptr, 0);
        }
    }
    KwTimer_LateInitialize();
    return tokens && lang ? TRUE : FALSE;
}

void KwKernel_Terminate(HINSTANCE) {
    if (HKWLANG handle = kwf::KernelLang()) {
        kwf::SetKernelLang(nullptr);
        KwLang_Close(handle);
    }
    KwPrintF_DestroyTokens();
    KwUIFonts_Free();
    KwFreeUICursors();
    g_kernel.instance = nullptr;
}

BOOL KwKernel_ProcessAttach(HINSTANCE instance) {
    if (!KwKernel_Initialize(instance)) return FALSE;
    char path[MAX_PATH] = {};
    if (g_hostPathForTest) {
        std::snprintf(path, sizeof path, "%s", g_hostPathForTest);
    } else {
        GetModuleFileNameA(nullptr, path, sizeof path);
    }
    g_kernel.probing = KwKernel_IsProbingHost(path);
    if (g_kernel.probing) return TRUE;
    g_kernel.settingsOpened = SUCCEEDED(KwMetric_OpenKernel());
    if (auto initialize = g_controlsInitialize.load()) initialize(instance);
    return TRUE;
}

BOOL KwKernel_ProcessDetach(HINSTANCE instance) {
    if (auto terminate = g_controlsTerminate.load(); terminate && !g_kernel.probing) terminate(instance);
    KwMetric_CloseKernel();
    g_kernel.settingsOpened = FALSE;
    KwKernel_Terminate(instance);
    return TRUE;
}

void KwKernel_SetThreadBufferHooks(void (*freeCurrent)(), void (*destroyList)()) {
    g_threadBufFreeCurrent = freeCurrent;
    g_threadBufDestroyList = destroyList;
}

void KwKernel_SetControlHooks(int (*initialize)(HMODULE), int (*terminate)(HMODULE)) {
    g_controlsInitialize = initialize;
    g_controlsTerminate = terminate;
}
KW_INSTALL_SLOTS("kernel control classes", g_controlsInitialize.load(), g_controlsTerminate.load());
// Set when the peak reader makes its first buffer list, which start-up need not do.
KW_INSTALL_PROBE("kernel thread buffers", [](const void** slots, int max) {
    return KwInstallCheck_Each(slots, max, g_threadBufFreeCurrent.load(), g_threadBufDestroyList.load());
}, kKwInstallLeftAll);

BOOL KwKernel_DllMain(HINSTANCE instance, DWORD reason, void*) {
    switch (reason) {
        case DLL_PROCESS_ATTACH: {
            const BOOL result = KwKernel_ProcessAttach(instance);
            // The per-thread read buffers' list is made on first use.
            ++g_kernel.threadCount;
            g_kernel.attached = TRUE;
            return result;
        }
        case DLL_THREAD_ATTACH:
            ++g_kernel.threadCount;
            return TRUE;
        case DLL_THREAD_DETACH:
            --g_kernel.threadCount;
            if (auto freeCurrent = g_threadBufFreeCurrent.load()) freeCurrent();
            return TRUE;
        case DLL_PROCESS_DETACH:
            --g_kernel.threadCount;
            if (auto destroyList = g_threadBufDestroyList.load()) destroyList();
            KwKernel_ProcessDetach(instance);
            g_kernel.attached = FALSE;
            g_kernel.probing = FALSE;
            return TRUE;
        default:
            return TRUE;
    }
}

DWORD KwKernel_GetVersion() {
    return KW_KERNEL_VERSION;
}

HRESULT KwKernel_CheckVersion(HWND owner, const char* clientName, DWORD clientVersion, DWORD interfaceVersion, DWORD) {
    char client[MAX_PATH] = {};
    std::snprintf(client, sizeof client, "%s", clientName ? clientName : "");
    std::string text;
    if (KwPlatform_Version().major < 4) {
        text = "This product requires Windows 95 or Windows NT 4.0 or later.";
    } else if (interfaceVersion != KW_KERNEL_INTERFACE) {
        text = std::string("The version of the Vantorel Kernel is incompatible with the following client:\n\n") +
               client + ".";
    } else if (clientVersion > KW_KERNEL_VERSION) {
        text = "The version of the Vantorel Kernel is too old.";
    } else {
        return S_OK;
    }
    // The client's name is shown as it stands: the plain box formats nothing.
    KwMessageBox(owner, text.c_str(), "Vantorel Kernel", 0x40);
    return E_FAIL;
}

LONG KwKernelGetThreadCount() {
    return g_kernel.threadCount;
}

HWND KwKernel_SetSplash(HWND window) {
    g_kernel.splash = window;
    return window;
}

LRESULT KwKernel_UserPrefChanges(HWND, UINT message, WPARAM, LPARAM) {
    if (message == WM_DISPLAYCHANGE) {
        KwPlatform_RefreshColorDepth();
    } else if (message == WM_SYSCOLORCHANGE) {
        KwPlatform_RefreshColorDepth();
        KwUIColors_Reset(0);
        KwUIColors_Reset(1);
    }
    return 0;
}

namespace {

// The loader's attach and detach of the kernel library. A program that carries the kernel code
// itself (a test program) attaches when it is ready, after it has set its environment up.
__attribute__((constructor)) void KernelLoaded() {
    HMODULE self = kwf::KernelModule();
    if (!self || self == GetModuleHandleA(nullptr)) return;
    KwKernel_DllMain(self, DLL_PROCESS_ATTACH, nullptr);
}
__attribute__((destructor)) void KernelUnloaded() {
    if (g_kernel.attached) KwKernel_DllMain(kwf::KernelModule(), DLL_PROCESS_DETACH, nullptr);
}

}  // namespace
