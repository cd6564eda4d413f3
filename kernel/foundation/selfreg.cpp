// COM self-registration of libraries: a library that declares "OLESelfRegister" in its version
// texts is loaded and its own register or unregister entry point run. The version block is
// read within its size; a library without the declaration is never loaded.
#include <cstdio>

#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/metric.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "platform/resource.h"

HRESULT KwSelfRegister_IsSupported(const char* file) {
    if (!file) return E_FAIL;
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(file, &handle);
    if (!size) return E_FAIL;
    void* block = GlobalAlloc(GPTR, size);
    if (!block) return E_NOTIMPL;
    HRESULT hr = E_FAIL;
    if (GetFileVersionInfoA(file, handle, size, block)) {
        hr = E_NOTIMPL;
        void* value = nullptr;
        UINT length = 0;
        if (VerQueryValueA(block, "\\VarFileInfo\\Translation", &value, &length) && value && length >= 4) {
            const auto* pair = static_cast<const BYTE*>(value);
            const unsigned language = kwbytes::GetLE16(pair);
            const unsigned codePage = kwbytes::GetLE16(pair + 2);
            char path[64];
            std::snprintf(path, sizeof path, "\\StringFileInfo\\%04X%04X\\OLESelfRegister", language, codePage);
            void* text = nullptr;
            if (VerQueryValueA(block, path, &text, &length)) hr = S_OK;
        }
    }
    GlobalFree(block);
    return hr;
}

HRESULT KwSelfRegister_Register(const char* file, BOOL unregister) {
    const HRESULT supported = KwSelfRegister_IsSupported(file);
    if (supported != S_OK) return supported;
    // No system error box exists here to suppress while loading.
    HMODULE library = LoadLibraryExA(file, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library) return E_FAIL;
    using EntryPoint = HRESULT (*)();
    FARPROC proc = GetProcAddress(library, unregister ? "DllUnregisterServer" : "DllRegisterServer");
    const HRESULT hr = proc ? ProcAddressAs<EntryPoint>(proc)() : E_NOTIMPL;
    FreeLibrary(library);
    return hr;
}
