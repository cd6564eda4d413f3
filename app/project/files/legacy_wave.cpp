// The wave pool of older project files: finding the LIST "WVPL" that holds embedded media and
// writing one of its LIST "wave" entries out as a WAV file. Every chunk is checked to lie
// inside its entry, the entry inside the pool and the pool inside the file before it is copied.
// Load worker only.
#include <algorithm>
#include <cstring>
#include <vector>

#include "app/project/files/legacy.h"
#include "kernel/foundation/bytefields.h"
#include "kernel/media/chunks/riff.h"
#include "platform/files.h"

namespace {

HRESULT ReadAt(HANDLE f, ULONGLONG at, void* buffer, DWORD size) {
    LARGE_INTEGER d{};
    d.QuadPart = static_cast<LONGLONG>(at);
    DWORD got = 0;
    if (!SetFilePointerEx(f, d, nullptr, FILE_BEGIN)) return KWLEGACY_E_READ;
    if (size && (!ReadFile(f, buffer, size, &got, nullptr) || got != size)) return KWLEGACY_E_READ;
    return S_OK;
}

ULONGLONG FileSizeOf(HANDLE f) {
    LARGE_INTEGER s{};
    return GetFileSizeEx(f, &s) && s.QuadPart > 0 ? static_cast<ULONGLONG>(s.QuadPart) : 0;
}

// A chunk found in a byte range of the file.
struct FileChunk {
    FOURCC id;
    ULONGLONG at;  // of its header
    DWORD size;
};

// The chunks lying whole in [begin, end), the last pad byte allowed to be missing.
std::vector<FileChunk> ChunksIn(HANDLE f, ULONGLONG begin, ULONGLONG end) {
    std::vector<FileChunk> out;
    ULONGLONG pos = begin;
    while (end > pos && end - pos >= 8) {
        BYTE h[8];
        if (FAILED(ReadAt(f, pos, h, 8))) break;
        const DWORD size = Legacy_U32(h, 8, 4);
        if (size > end - pos - 8) break;
        out.push_back({Legacy_U32(h, 8, 0), pos, size});
        pos += 8 + static_cast<ULONGLONG>(size) + (size & 1);
    }
    return out;
}

HRESULT CopyRange(HANDLE from, ULONGLONG at, ULONGLONG bytes, HANDLE to) {
    std::vector<BYTE> buffer(static_cast<size_t>(std::min<ULONGLONG>(bytes, 1u << 16)));
    LARGE_INTEGER d{};
    d.QuadPart = static_cast<LONGLONG>(at);
    if (!SetFilePointerEx(from, d, nullptr, FILE_BEGIN)) return KWLEGACY_E_READ;
    while (bytes) {
        const DWORD n = static_cast<DWORD>(std::min<ULONGLONG>(bytes, buffer.size()));
        DWORD got = 0, put = 0;
        if (!ReadFile(from, buffer.data(), n, &got, nullptr) || got != n) return KWLEGACY_E_READ;
        if (!WriteFile(to, buffer.data(), n, &put, nullptr) || put != n) return KWERR_WRITEFAILED;
        bytes -= n;
    }
    return S_OK;
}

}  // namespace

BOOL LegacyProj_FindWavePool(HANDLE f, DWORD* entries, ULONGLONG* firstEntry) {
    if (entries) *entries = 0;
    if (firstEntry) *firstEntry = 0;
    BYTE h[12];
    if (FAILED(ReadAt(f, 0, h, 12)) || Legacy_U32(h, 12, 0) != KwFourCC("RIFF")) return FALSE;
    const ULONGLONG end = std::min<ULONGLONG>(8 + static_cast<ULONGLONG>(Legacy_U32(h, 12, 4)), FileSizeOf(f));
    for (const FileChunk& c : ChunksIn(f, 12, end)) {
        if (c.id != KwFourCC("LIST") || c.size < 4) continue;
        BYTE type[4];
        if (FAILED(ReadAt(f, c.at + 8, type, 4)) || Legacy_U32(type, 4, 0) != KwFourCC("WVPL")) continue;
        if (entries) *entries = static_cast<DWORD>(ChunksIn(f, c.at + 12, c.at + 8 + c.size).size());
        if (firstEntry) *firstEntry = c.at + 12;
        return TRUE;
    }
    return FALSE;
}

HRESULT LegacyProj_ExtractWave(HANDLE f, const char* path, DWORD index) {
    if (!path || !path[0]) return E_INVALIDARG;
    BYTE h[12];
    if (FAILED(ReadAt(f, 0, h, 12))) return S_OK;
    const ULONGLONG fileEnd = std::min<ULONGLONG>(8 + static_cast<ULONGLONG>(Legacy_U32(h, 12, 4)), FileSizeOf(f));
    DWORD count = 0;
    ULONGLONG first = 0;
    if (!LegacyProj_FindWavePool(f, &count, &first) || index >= count) return S_OK;
    // The pool's own end: its LIST header lies 12 bytes before the first entry.
    BYTE listHead[8];
    HRESULT hr = ReadAt(f, first - 12, listHead, 8);
    if (FAILED(hr)) return hr;
    const ULONGLONG poolEnd = std::min<ULONGLONG>(first - 4 + Legacy_U32(listHead, 8, 4), fileEnd);
    const std::vector<FileChunk> pool = ChunksIn(f, first, poolEnd);
    if (index >= pool.size()) return S_OK;
    const FileChunk& entry = pool[index];
    BYTE type[4] = {};
    if (entry.id != KwFourCC("LIST") || entry.size < 4 || FAILED(ReadAt(f, entry.at + 8, type, 4)) ||
        Legacy_U32(type, 4, 0) != KwFourCC("wave"))
        return KWLEGACY_E_BADFILE;

    // The chunks to copy, in the order they lie in the entry; checked before anything is written.
    std::vector<FileChunk> keep;
    BOOL haveFormat = FALSE, haveData = FALSE;
    DWORD dataBytes = 0;
    for (const FileChunk& c : ChunksIn(f, entry.at + 12, entry.at + 8 + entry.size)) {
        if (c.id == KwFourCC("fmt ") && !haveFormat) {
            BYTE fmt[18];
            if (c.size < 18 || FAILED(ReadAt(f, c.at + 8, fmt, 18)) || Legacy_U32(fmt, 18, 8) == 0)
                return KWLEGACY_E_BADFILE;
            haveFormat = TRUE;
            keep.push_back(c);
        } else if (c.id == KwFourCC("data") && !haveData) {
            haveData = TRUE;
            dataBytes = c.size;
            keep.push_back(c);
        } else if (c.id == KwFourCC("trel") || c.id == KwFourCC("strc")) {
            keep.push_back(c);
        } else if (c.id == KwFourCC("LIST") && c.size >= 4) {
            BYTE listType[4];
            if (SUCCEEDED(ReadAt(f, c.at + 8, listType, 4)) && Legacy_U32(listType, 4, 0) == KwFourCC("INFO"))
                keep.push_back(c);
        }
    }
    if (!haveFormat || !haveData) return KWLEGACY_E_BADFILE;
    if (dataBytes == 0) return S_OK;  // nothing to play: no file is written

    ULONGLONG total = 4;
    for (const FileChunk& c : keep) total += 8 + static_cast<ULONGLONG>(c.size) + (c.size & 1);
    if (total > 0xFFFFFFFFull) return KWLEGACY_E_BADFILE;

    HANDLE out = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return S_OK;  // the media stays offline
    BYTE riff[12];
    std::memcpy(riff, "RIFF", 4);
    kwbytes::PutLE32(riff + 4, total);
    std::memcpy(riff + 8, "WAVE", 4);
    DWORD put = 0;
    hr = WriteFile(out, riff, 12, &put, nullptr) && put == 12 ? S_OK : KWERR_WRITEFAILED;
    for (const FileChunk& c : keep) {
        if (FAILED(hr)) break;
        hr = CopyRange(f, c.at, 8 + static_cast<ULONGLONG>(c.size), out);
        if (SUCCEEDED(hr) && (c.size & 1)) {
            // The pad byte may be missing at the very end of the source: write it fresh.
            const BYTE zero = 0;
            hr = WriteFile(out, &zero, 1, &put, nullptr) && put == 1 ? S_OK : KWERR_WRITEFAILED;
        }
    }
    CloseHandle(out);
    if (FAILED(hr)) DeleteFileA(path);  // no half-written media is left behind
    return hr;
}
