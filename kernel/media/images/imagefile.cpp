// Whole-file reads and writes of the picture loaders and savers: files of splash and
// thumbnail size, read in one go; writes through a temporary file and a rename.
#include "kernel/media/images/imagefile.h"

#include <cstdio>
#include <string>

#include "kernel/media/images/kwimage.h"
#include "platform/files.h"
#include "platform/handle.h"

namespace kwimg {

HRESULT ReadWholeFile(const char* path, std::vector<BYTE>* out) {
    HANDLE file =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return KWIMG_E_CANTOPEN;
    DWORD high = 0;
    const DWORD size = GetFileSize(file, &high);
    HRESULT hr = S_OK;
    if (high || size > 256u * 1024 * 1024) {
        hr = KWIMG_E_BADDATA;
    } else {
        out->resize(size);
        DWORD got = 0;
        if (size && (!ReadFile(file, out->data(), size, &got, nullptr) || got != size)) hr = KWIMG_E_BADDATA;
    }
    CloseHandle(file);
    return hr;
}

HRESULT WriteWholeFile(const char* path, const void* data, size_t size, HRESULT createFailure) {
    const std::string temp = std::string(path) + ".~kwimg";
    HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return createFailure;
    DWORD done = 0;
    const bool ok = WriteFile(file, data, static_cast<DWORD>(size), &done, nullptr) && done == size;
    CloseHandle(file);
    if (!ok || !MoveFileExA(temp.c_str(), path, MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileA(temp.c_str());
        return ok ? createFailure : E_FAIL;
    }
    return S_OK;
}

HRESULT LoadDib(HKWLANG lang, const char* name, DWORD flags, const char* resourceType, DecodeDib fromMemory,
                BITMAPINFOHEADER** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!name) return E_INVALIDARG;
    if (flags & 1) {
        std::vector<BYTE> bytes;
        const HRESULT hr = ReadWholeFile(name, &bytes);
        if (FAILED(hr)) return hr;
        return fromMemory(bytes.data(), static_cast<DWORD>(bytes.size()), out);
    }
    DWORD size = 0;
    const void* data = LoadResource(lang, name, resourceType, &size);
    if (!data) data = LoadResource(lang, name, "BINARY", &size);
    if (!data) return KWIMG_E_NORESOURCE;
    return fromMemory(data, size, out);
}

}  // namespace kwimg
