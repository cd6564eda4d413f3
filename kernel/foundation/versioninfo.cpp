// Strings of a file's version resource, in the first language and code page the file lists.
// Only reads; every failure is one result code so that callers can show a fallback.
// Load: a few calls when dialogs open.
#include <algorithm>
#include <cstring>

#include "kernel/foundation/aboutbox.h"
#include "kernel/foundation/printf.h"
#include "platform/memory.h"
#include "platform/resource.h"

namespace {
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x8004E00Au);
}

HRESULT KwVersion_GetString(const char* fileName, const char* valueName, char* buffer, int size) {
    if (!fileName || !valueName || !buffer || size <= 0) return kNotFound;
    DWORD handle = 0;
    const DWORD bytes = GetFileVersionInfoSizeA(fileName, &handle);
    if (!bytes) return kNotFound;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    if (!block) return kNotFound;
    HRESULT hr = kNotFound;
    void* data = GlobalLock(block);
    if (data && GetFileVersionInfoA(fileName, handle, bytes, data)) {
        void* translation = nullptr;
        UINT length = 0;
        if (VerQueryValueA(data, "\\VarFileInfo\\Translation", &translation, &length) && translation && length >= 4) {
            WORD pair[2];
            std::memcpy(pair, translation, sizeof pair);
            char path[KW_PRINTF_MAXTEXT];
            // The name is an argument, never part of the format.
            KwPrintFN(path, sizeof path, "\\StringFileInfo\\%04hX%04hX\\%s", pair[0], pair[1], valueName);
            void* value = nullptr;
            UINT valueLength = 0;
            if (VerQueryValueA(data, path, &value, &valueLength) && value) {
                const char* text = static_cast<const char*>(value);
                const size_t n = std::min<size_t>(strnlen(text, valueLength), static_cast<size_t>(size - 1));
                std::memcpy(buffer, text, n);
                buffer[n] = 0;
                hr = S_OK;
            }
        }
    }
    if (data) GlobalUnlock(block);
    GlobalFree(block);
    return hr;
}
