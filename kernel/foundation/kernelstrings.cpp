// The kernel's own texts by id. They live in the kernel's string table resource; until
// start-up opens the kernel's language handle they are read from the module's own table
// through a handle kept for the process, so formatting and time texts work in every process
// that carries the kernel code.
#include "kernel/foundation/kernelstrings.h"

#include "kernel/foundation/lang.h"
#include "platform/module.h"

namespace kwf {

namespace {
tKWLANG* g_kernelLang = nullptr;

// Opened on first use and kept for the process: its texts are handed out without copies.
tKWLANG* ModuleTexts() {
    static tKWLANG* const texts = [] {
        HKWLANG h = nullptr;
        return SUCCEEDED(KwLang_Open(&h, KernelModule(), 0, 0)) ? h : nullptr;
    }();
    return texts;
}
}  // namespace

tKWLANG* KernelLang() {
    return g_kernelLang;
}
void SetKernelLang(tKWLANG* lang) {
    g_kernelLang = lang;
}

HMODULE KernelModule() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&KernelModule), &module))
        return nullptr;
    return module;
}

const char* KernelString(UINT id) {
    if (g_kernelLang) return KwGetString(g_kernelLang, id);
    tKWLANG* texts = ModuleTexts();
    return texts ? KwGetString(texts, id) : "";
}

}  // namespace kwf
