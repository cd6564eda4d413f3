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

}  // namespace kwimg
