// The picture of a RIFF file's display list as a device-dependent bitmap: the CF_DIB "DISP"
// item is loaded and its packed DIB (header, colour table, bits) is checked field by field
// against the item's size before the bitmap is made. Not the display list itself (displist.cpp).
// Called by browsers of media files on the UI thread; one small picture per call.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/media/chunks/chunkio.h"
#include "kernel/media/chunks/summary.h"
#include "platform/gdi.h"
#include "platform/handle.h"
#include "platform/window.h"

using namespace kwchunks;

namespace {

// A packed DIB turned into a BITMAPINFO with a colour table of RGBQUADs (core headers and
// their three-byte entries included) and the offset of its bits; false when anything the
// header promises lies beyond the data.
bool ParsePackedDib(const BYTE* p, DWORD size, std::vector<DWORD>* info, DWORD* bitsOffset) {
    if (size < 12) return false;
    const DWORD headerSize = GetLE32(p);
    LONG width, height;
    WORD planes, bits;
    DWORD compression = BI_RGB, used = 0;
    bool core = headerSize == 12;
    if (core) {
        width = GetLE16(p + 4);
        height = GetLE16(p + 6);
        planes = GetLE16(p + 8);
        bits = GetLE16(p + 10);
    } else {
        if (headerSize < 40 || headerSize > size) return false;
        width = LONG(GetLE32(p + 4));
        height = LONG(GetLE32(p + 8));
        planes = GetLE16(p + 12);
        bits = GetLE16(p + 14);
        compression = GetLE32(p + 16);
        used = GetLE32(p + 32);
    }
    if (width <= 0 || height == 0 || height == LONG(0x80000000) || planes != 1) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    if (compression != BI_RGB && !(compression == BI_BITFIELDS && (bits == 16 || bits == 32))) return false;
    DWORD colours = 0;
    if (!core && used)
        colours = used;
    else if (bits <= 8)
        colours = DWORD(1) << bits;
    if (colours > 256) return false;
    const DWORD entry = core ? 3 : 4;
    const DWORD masks = compression == BI_BITFIELDS && headerSize == 40 ? 12 : 0;
    const uint64_t table = uint64_t(colours) * entry;
    const uint64_t stride = ((uint64_t(width) * bits + 31) / 32) * 4;
    const uint64_t rows = uint64_t(height < 0 ? -int64_t(height) : height);
    const uint64_t start = uint64_t(headerSize) + masks + table;
    if (start > size || stride * rows > size - start) return false;

    // BITMAPINFOHEADER, then the masks, then 256 quads at most.
    info->assign((40 + 12 + 256 * 4) / 4, 0);
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(info->data());
    h->biSize = 40;
    h->biWidth = width;
    h->biHeight = height;
    h->biPlanes = 1;
    h->biBitCount = bits;
    h->biCompression = compression;
    h->biClrUsed = colours;
    auto* out = reinterpret_cast<BYTE*>(info->data()) + 40;
    for (DWORD m = 0; m < masks / 4; ++m) PutLE32(out + 4 * m, GetLE32(p + headerSize + 4 * m));
    out += masks;
    const BYTE* in = p + headerSize + masks;
    for (DWORD c = 0; c < colours; ++c) {
        out[4 * c] = in[entry * c];
        out[4 * c + 1] = in[entry * c + 1];
        out[4 * c + 2] = in[entry * c + 2];
        out[4 * c + 3] = 0;
    }
    *bitsOffset = DWORD(start);
    return true;
}

}  // namespace

HBITMAP displist_CreateBitmapFromFile(LPCSTR path) {
    if (!path) return nullptr;
    HANDLE f = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return nullptr;
    DisplayListItem item{KW_CF_DIB, 0, nullptr};
    DisplayList list{1, &item};
    DWORD formSize = 0;
    FOURCC type = 0;
    HRESULT hr = riff_ReadFileID(f, &formSize, &type);
    if (SUCCEEDED(hr)) {
        // The form size counts the type word already read.
        LONG budget = formSize >= 4 ? LONG(std::min<DWORD>(formSize - 4, 0x7FFFFFFF)) : 0;
        hr = displist_Load(f, &list, &budget);
    }
    CloseHandle(f);
    HBITMAP bitmap = nullptr;
    std::vector<DWORD> info;
    DWORD bitsOffset = 0;
    if (SUCCEEDED(hr) && item.data &&
        ParsePackedDib(static_cast<const BYTE*>(item.data), item.size, &info, &bitsOffset)) {
        if (HDC dc = GetDC(nullptr)) {
            HPALETTE old = SelectPalette(dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
            RealizePalette(dc);
            bitmap = CreateDIBitmap(dc, reinterpret_cast<const BITMAPINFOHEADER*>(info.data()), CBM_INIT,
                                    static_cast<const BYTE*>(item.data) + bitsOffset,
                                    reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS);
            if (old) SelectPalette(dc, old, FALSE);
            ReleaseDC(nullptr, dc);
        }
    }
    displist_Free(&list);
    return bitmap;
}
