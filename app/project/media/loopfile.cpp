// Loop chunks of RIFF WAVE media files through the kernel's RIFF chunk functions: the "trel"
// chunk's 24-byte head (a shorter chunk is read as far as it goes) and the five stretch values
// of the "strc" chunk's header; the head is written back by replacing the chunk at the end.
#include "app/project/media/loopfile.h"

#include <cstring>

#include "kernel/foundation/bytefields.h"
#include "kernel/media/chunks/riff.h"
#include "platform/files.h"
#include "platform/handle.h"

namespace {

constexpr auto& Id = KwFourCC;
constexpr DWORD kStretchHeaderSize = 28;

constexpr auto& Get32 = kwbytes::GetLE32;

}  // namespace

HRESULT MediaLoopFile_Read(const char* path, BYTE head[KWLOOPFILE_HEAD_SIZE], BOOL* headFound, DWORD stretch[5],
                           BOOL* stretchFound) {
    *headFound = FALSE;
    *stretchFound = FALSE;
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return static_cast<HRESULT>(0x8004E00A);
    DWORD formSize = 0;
    FOURCC form = 0;
    HRESULT hr = riff_ReadFileID(f, &formSize, &form);
    if (SUCCEEDED(hr) && form != Id("WAVE")) hr = static_cast<HRESULT>(0x8004E00B);
    DWORD size = 0;
    if (SUCCEEDED(hr) && SUCCEEDED(riff_FindChunkHeaderInRIFF(f, Id("trel"), &size, nullptr)) && size > 0) {
        BYTE b[KWLOOPFILE_HEAD_SIZE] = {};
        const DWORD n = size < KWLOOPFILE_HEAD_SIZE ? size : KWLOOPFILE_HEAD_SIZE;
        if (SUCCEEDED(riff_ReadData(f, b, n))) {
            std::memcpy(head, b, sizeof(b));
            *headFound = TRUE;
        }
    }
    if (SUCCEEDED(hr) && SUCCEEDED(riff_FindChunkHeaderInRIFF(f, Id("strc"), &size, nullptr)) &&
        size >= kStretchHeaderSize) {
        BYTE b[kStretchHeaderSize];
        if (SUCCEEDED(riff_ReadData(f, b, sizeof(b))) && Get32(b) >= kStretchHeaderSize) {
            for (int i = 0; i < 5; ++i) stretch[i] = Get32(b + 8 + 4 * i);
            *stretchFound = TRUE;
        }
    }
    CloseHandle(f);
    return hr;
}

HRESULT MediaLoopFile_WriteHead(const char* path, const BYTE head[KWLOOPFILE_HEAD_SIZE]) {
    HANDLE f = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return static_cast<HRESULT>(0x8004E00A);
    DWORD formSize = 0;
    FOURCC form = 0;
    HRESULT hr = riff_ReadFileID(f, &formSize, &form);
    if (SUCCEEDED(hr) && form != Id("WAVE")) hr = static_cast<HRESULT>(0x8004E00B);
    if (SUCCEEDED(hr)) riff_DeleteChunk(f, Id("trel"), nullptr, FALSE);
    DWORD total = 0;
    if (SUCCEEDED(hr)) {
        LARGE_INTEGER zero{};
        hr = SetFilePointerEx(f, zero, nullptr, FILE_END) ? S_OK : E_FAIL;
    }
    if (SUCCEEDED(hr)) hr = riff_WriteChunk(f, Id("trel"), head, KWLOOPFILE_HEAD_SIZE, &total);
    if (SUCCEEDED(hr)) hr = riff_UpdateRIFFSize(f, LONG(total));
    CloseHandle(f);
    return hr;
}
