// Whole-file reads and writes of the picture loaders and savers: files of splash and
// thumbnail size, read in one go; writes through a temporary file and a rename.
#include "kernel/media/images/imagefile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/media/images/kwimage.h"
#include "platform/files.h"
#include "platform/handle.h"

namespace {

// A top-down picture's header as the imaging library reads pictures: a 40-byte header with a
// positive height, followed by its masks or colour table (at most 256 entries).
struct BottomUpView {
    alignas(BITMAPINFOHEADER) BYTE bytes[sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD)] = {};
    explicit BottomUpView(const BITMAPINFOHEADER* from) {
        // A 124-byte source header is cut to its first 40 bytes; a shorter one leaves the
        // remaining fields zero.
        const size_t headerSize = std::min<size_t>(from->biSize, sizeof(BITMAPINFOHEADER));
        std::memcpy(bytes, from, headerSize);
        // At most 256 entries fit behind the header in `bytes`, so a larger biClrUsed is clamped:
        // 1000 copies 256 entries, 1024 bytes.
        const size_t extra = from->biCompression == BI_BITFIELDS
                                 ? 3 * sizeof(DWORD)
                                 : std::min<DWORD>(from->biClrUsed, 256) * sizeof(RGBQUAD);
        std::memcpy(bytes + sizeof(BITMAPINFOHEADER), reinterpret_cast<const BYTE*>(from) + from->biSize, extra);
        // The masks or table now start at byte 40, so biSize must say 40 too; the size of a longer
        // source header would point readers past them.
        Header()->biSize = sizeof(BITMAPINFOHEADER);
        Header()->biHeight = -from->biHeight;
    }
    BITMAPINFOHEADER* Header() { return reinterpret_cast<BITMAPINFOHEADER*>(bytes); }
};

}  // namespace

namespace kwimg {

HRESULT CheckSavable(const BITMAPINFOHEADER* from) {
    if (from->biHeight >= 0) return kwimaging::HeaderUsable(from) ? S_OK : E_INVALIDARG;
    BottomUpView view(from);
    return kwimaging::HeaderUsable(view.Header()) ? S_OK : E_INVALIDARG;
}

HRESULT CopyForSaving(BITMAPINFOHEADER* to, const BITMAPINFOHEADER* from, const void* bits) {
    if (const HRESULT hr = CheckSavable(from); FAILED(hr)) return hr;
    if (from->biHeight >= 0) return KwDibCopy(to, nullptr, nullptr, 0, from, bits, nullptr, 0, 3);
    BottomUpView view(from);
    BITMAPINFOHEADER* header = view.Header();
    // The view holds no pixels, so the default has to come from the source block itself.
    if (!bits) bits = KwDibGetBits(from);
    const LONG stride = KwDibGetStride(header, 0);
    if (stride <= 0 || header->biHeight <= 0) return E_INVALIDARG;
    // The last row in memory is the picture's bottom one. With a height of 3 and a stride of 8 it
    // starts at byte 16, and the step of -8 then reaches 8 and 0.
    const BYTE* last = static_cast<const BYTE*>(bits) + static_cast<ptrdiff_t>(header->biHeight - 1) * stride;
    return KwDibCopy(to, nullptr, nullptr, 0, header, last, nullptr, -stride, 3);
}

HRESULT ReadWholeFile(const char* path, std::vector<BYTE>* out) {
    HANDLE file =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return KWIMG_E_CANTOPEN;
    DWORD high = 0;
    const DWORD size = GetFileSize(file, &high);
    HRESULT hr = S_OK;
    // A failed GetFileSize returns 0xFFFFFFFF, which this limit also turns away. Exactly 268435456
    // bytes still pass.
    if (high || size > 256u * 1024 * 1024) {
        hr = KWIMG_E_BADDATA;
    } else {
        out->resize(size);
        DWORD got = 0;
        // An empty file succeeds with an empty vector and no read; a short read counts as bad
        // data.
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
    // `done` is compared with the uncut size, so a size beyond a DWORD fails: 4294967301 would
    // write 5 bytes and not match.
    const bool ok = WriteFile(file, data, static_cast<DWORD>(size), &done, nullptr) && done == size;
    // The file was opened without sharing, so the rename would fail while this handle is open.
    CloseHandle(file);
    if (!ok || !MoveFileExA(temp.c_str(), path, MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileA(temp.c_str());
        // E_FAIL stands for a failed write; a failed rename reports the caller's code.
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
        // The vector dies on return, so the decoder must not keep a pointer into it.
        return fromMemory(bytes.data(), static_cast<DWORD>(bytes.size()), out);
    }
    DWORD size = 0;
    const void* data = LoadResource(lang, name, resourceType, &size);
    if (!data) data = LoadResource(lang, name, "BINARY", &size);
    if (!data) return KWIMG_E_NORESOURCE;
    return fromMemory(data, size, out);
}

}  // namespace kwimg
