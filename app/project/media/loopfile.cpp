// Loop chunks of RIFF WAVE media files through the kernel's RIFF chunk functions: the "trel"
// chunk's 24-byte head (a shorter chunk is read as far as it goes) and the "strc" chunk, whose
// body the renderer's marker chunk reader takes; the head is written back by replacing the
// chunk at the end.
#include "app/project/media/loopfile.h"

#include <cstring>

#include "app/render/loopchunks.h"
#include "kernel/foundation/bytefields.h"
#include "kernel/media/chunks/riff.h"
#include "platform/files.h"
#include "platform/handle.h"

namespace {

constexpr auto& Id = KwFourCC;

// The marker chunk reader's byte access over an open file handle, reading only: the records
// are taken straight from the file, however many the chunk claims.
class HandleChunkFile final : public LoopChunkFile {
public:
    explicit HandleChunkFile(HANDLE f) : f_(f) {}
    bool Read(void* buf, uint32_t n, uint32_t* got) override {
        DWORD done = 0;
        const BOOL ok = ReadFile(f_, buf, n, &done, nullptr);
        if (got) *got = done;
        return ok != FALSE;
    }
    bool Write(const void*, uint32_t) override { return false; }
    bool Seek(uint64_t pos) override {
        LARGE_INTEGER at{};
        at.QuadPart = LONGLONG(pos);
        return SetFilePointerEx(f_, at, nullptr, FILE_BEGIN) != FALSE;
    }
    uint64_t Tell() const override {
        LARGE_INTEGER zero{}, at{};
        return SetFilePointerEx(f_, zero, &at, FILE_CURRENT) ? uint64_t(at.QuadPart) : 0;
    }
    uint64_t Size() const override {
        LARGE_INTEGER size{};
        return GetFileSizeEx(f_, &size) ? uint64_t(size.QuadPart) : 0;
    }
    bool Truncate(uint64_t) override { return false; }
    bool Sync() override { return false; }

private:
    HANDLE f_;
};

}  // namespace

HRESULT MediaLoopFile_Read(const char* path, BYTE head[KWLOOPFILE_HEAD_SIZE], BOOL* headFound, tKWSTRETCHMARKERS* set,
                           BOOL* setFound) {
    *headFound = FALSE;
    *setFound = FALSE;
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
    if (SUCCEEDED(hr) && SUCCEEDED(riff_FindChunkHeaderInRIFF(f, Id("strc"), &size, nullptr))) {
        HandleChunkFile body(f);
        uint32_t consumed = 0;
        if (SUCCEEDED(LoopInfo_ReadStretchChunk(&body, size, set, &consumed)))
            *setFound = TRUE;
        else
            Stretch_FreeMarkerLists(set);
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
