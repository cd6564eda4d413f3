// The packed-DIB image model: pixel types and their header fields, where an image's bits begin,
// row strides, allocation in one global block, and the small text and palette helpers. Called
// per image, never per pixel; any thread.
#include <bit>
#include <cstdio>
#include <cstring>

#include "kernel/foundation/numparse.h"
#include "kernel/foundation/packeddib.h"
#include "kernel/imaging/bitattribs.h"
#include "kernel/imaging/imaging_internal.h"
#include "platform/memory.h"
#include "platform/text.h"

namespace {

// Maps between pixel types and the header fields that describe them, and builds, sizes and frees
// packed images from that mapping. One table gives each type its depth, compression and channel
// widths; KwGetPixelType goes the other way, from a header to a type, with 0 for a layout it does
// not support. KwDibAlloc has KwVideo_InitBitmapInfo lay out the header with its masks or colour
// table in a stack block, then copies it into a global block with room for the pixels behind it.
// That block is handed out locked, and KwDibFree unlocks and releases it. The remaining functions
// answer questions about a header or convert small pieces of it.
struct PixelTypeInfo {
    BYTE bits;
    DWORD compression;
    // Red, green, blue, then the fourth channel. For the palette types these are the widths of the
    // table's colours, not of the index, so they add up to more than the pixel's own bits.
    BYTE channels[4];
};

// Indexed by type - KWPT_MONO1.
constexpr PixelTypeInfo kTypes[] = {
    {1, BI_RGB, {0, 0, 0, 1}},          {1, KWGS, {0, 0, 0, 1}},          {2, KWGS, {0, 0, 0, 2}},
    {4, KWGS, {0, 0, 0, 4}},            {8, KWGS, {0, 0, 0, 8}},          {16, KWGS, {0, 0, 0, 16}},
    {32, KWGS, {0, 0, 0, 32}},          {4, BI_RGB, {8, 8, 8, 0}},        {8, BI_RGB, {8, 8, 8, 0}},
    {16, BI_RGB, {5, 5, 5, 1}},         {16, BI_BITFIELDS, {5, 6, 5, 0}}, {24, BI_RGB, {8, 8, 8, 0}},
    {32, BI_RGB, {8, 8, 8, 8}},         {32, KWDB, {8, 8, 8, 8}},         {32, BI_BITFIELDS, {10, 10, 10, 2}},
    {64, KWDB, {16, 16, 16, 16}},       {128, KWDB, {32, 32, 32, 32}},
};

const PixelTypeInfo* InfoOf(KWPIXELTYPE type) {
    // The table is indexed by subtraction, so its rows must stay in the order of the type
    // constants between these two limits.
    if (type < KWPT_MONO1 || type > KWPT_RGBAFLOAT) return nullptr;
    return &kTypes[type - KWPT_MONO1];
}

// The three masks follow the 40 basic header bytes, whatever biSize says; a longer version 4
// header has its mask fields at that same offset. Meaningful only for BI_BITFIELDS, and the caller
// must have 12 readable bytes there.
const DWORD* MasksOf(const BITMAPINFOHEADER* h) {
    return reinterpret_cast<const DWORD*>(reinterpret_cast<const BYTE*>(h) + sizeof(BITMAPINFOHEADER));
}

ULONGLONG StrideOf(ULONGLONG bits, ULONGLONG width) {
    // Rows are padded to whole 32-bit units. Three pixels of 24 bits are 72 bits, rounded up to
    // 96, which is 12 bytes.
    return ((bits * width + 31) & ~31ull) / 8;
}

}  // namespace

namespace kwimaging {

int BitsPerPixel(KWPIXELTYPE type) {
    const PixelTypeInfo* info = InfoOf(type);
    return info ? info->bits : 0;
}

// The gate for an image's header before its pixels are addressed. Zero and negative heights are
// refused, so a header that passes is bottom-up, which the first-row arithmetic of the operations
// relies on.
bool HeaderUsable(const BITMAPINFOHEADER* h) {
    if (!h || h->biSize < sizeof(BITMAPINFOHEADER) || h->biWidth <= 0 || h->biHeight <= 0) return false;
    if (h->biClrUsed > 256) return false;
    const KWPIXELTYPE type = KwGetPixelType(h);
    if (!type) return false;
    return StrideOf(h->biBitCount, static_cast<ULONGLONG>(h->biWidth)) * static_cast<ULONGLONG>(h->biHeight) <=
           KWDIB_MAXIMAGEBYTES;
}

RGBQUAD* ColourTableOf(const BITMAPINFOHEADER* h) {
    // Goes by biClrUsed alone: a palette image that leaves it at 0, meaning a full table by
    // convention, gets null here.
    if (!h || !h->biClrUsed) return nullptr;
    return reinterpret_cast<RGBQUAD*>(const_cast<BYTE*>(reinterpret_cast<const BYTE*>(h)) + h->biSize);
}


// Makes a table that every possible pixel value can index. A table that is long enough is returned
// as it is; a short one is copied into entries_ with zeros behind it, so that pointer lasts only
// as long as this object and until the next padded table.
const RGBQUAD* ColourTable::Of(const BITMAPINFOHEADER* h, const RGBQUAD* table, DWORD count) {
    if (!table || !h) return nullptr;
    // Pixels of more than 8 bits carry their colour themselves; nothing indexes their table.
    if (h->biBitCount > 8) return table;
    if (count > 256) count = 256;
    // An 8-bit image with 16 colours is padded, as a pixel may hold 200; a 4-bit image with 16
    // colours is not.
    if (count >= (1u << h->biBitCount)) return table;
    std::memset(entries_, 0, sizeof entries_);
    std::memcpy(entries_, table, count * sizeof(RGBQUAD));
    return entries_;
}

// Takes the count from kwf::PackedDibColours rather than from biClrUsed directly, and passes a
// null table when it is 0.
const RGBQUAD* ColourTable::LaidOut(const BITMAPINFOHEADER* h) {
    if (!h) return nullptr;
    const DWORD n = kwf::PackedDibColours(h);
    return Of(h, n ? reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(h) + h->biSize) : nullptr, n);
}

}  // namespace kwimaging

int KwCountBits(DWORD value) {
    return std::popcount(value);
}

DWORD KwCreateBitMask(int shift, int count) {
    if (count <= 0 || shift < 0 || shift >= 32) return 0;
    // Shifting a 32-bit value by 32 is undefined, hence the separate case for a full mask. Shift
    // 11 and count 5 give 31 << 11, or 0xF800.
    const DWORD ones = count >= 32 ? 0xFFFFFFFFu : ((1u << count) - 1);
    return ones << shift;
}

KWPIXELTYPE KwGetPixelType(const BITMAPINFOHEADER* h) {
    if (!h) return 0;
    switch (h->biCompression) {
        case BI_BITFIELDS: {
            const DWORD* m = MasksOf(h);
            // Only the number of bits in each mask is compared, not their position, so a caller
            // that needs red and blue in a particular order must look at the masks itself.
            const int r = KwCountBits(m[0]), g = KwCountBits(m[1]), b = KwCountBits(m[2]);
            if (h->biBitCount == 16 && r == 5 && g == 5 && b == 5) return KWPT_RGB555;
            if (h->biBitCount == 16 && r == 5 && g == 6 && b == 5) return KWPT_RGB565;
            if (h->biBitCount == 32 && r == 8 && g == 8 && b == 8) return KWPT_RGBA32;
            if (h->biBitCount == 32 && r == 10 && g == 10 && b == 10) return KWPT_RGB101010;
            return 0;
        }
        case KWDB:
            return h->biBitCount == 32 ? KWPT_DEEP32 : h->biBitCount == 64 ? KWPT_RGBA64
                                                   : h->biBitCount == 128 ? KWPT_RGBAFLOAT
                                                                          : 0;
        case KWGS:
            switch (h->biBitCount) {
                case 1: return KWPT_GRAY1;
                case 2: return KWPT_GRAY2;
                case 4: return KWPT_GRAY4;
                case 8: return KWPT_GRAY8;
                case 16: return KWPT_GRAY16;
                case 32: return KWPT_GRAY32;
                default: return 0;
            }
        // BI_RGB lands here, and so does any compression not handled above; the depth alone then
        // decides the type.
        default:
            switch (h->biBitCount) {
                case 1: return KWPT_MONO1;
                case 4: return KWPT_PAL4;
                case 8: return KWPT_PAL8;
                case 16: return KWPT_RGB555;
                case 24: return KWPT_RGB24;
                case 32: return KWPT_RGBA32;
                default: return 0;
            }
    }
}

int KwGetPixelBitsPerChannel(KWPIXELTYPE type, BYTE* channelBits) {
    const PixelTypeInfo* info = InfoOf(type);
    if (channelBits) {
        for (int i = 0; i < 4; ++i) channelBits[i] = info ? info->channels[i] : 0;
    }
    return info ? info->bits : 0;
}

int KwPixelTypeToBitAttribs(KWPIXELTYPE type, DWORD* compression, void* attribs, DWORD attribsSize, DWORD* redMask,
                            DWORD* greenMask, DWORD* blueMask) {
    const PixelTypeInfo* info = InfoOf(type);
    if (compression) *compression = info ? info->compression : 0;
    DWORD masks[3] = {0, 0, 0};
    if (info && info->compression == BI_BITFIELDS) {
        const int r = info->channels[0], g = info->channels[1], b = info->channels[2];
        // Blue takes the lowest bits, green sits above it and red on top. For 5, 6, 5 the masks
        // are 0xF800, 0x07E0 and 0x001F.
        masks[0] = KwCreateBitMask(g + b, r);
        masks[1] = KwCreateBitMask(b, g);
        masks[2] = KwCreateBitMask(0, b);
    }
    if (redMask) *redMask = masks[0];
    if (greenMask) *greenMask = masks[1];
    if (blueMask) *blueMask = masks[2];
    if (!info) return 0;
    if (attribs) {
        // By now the compression and masks have been written, so a record buffer that is too small
        // returns 0 but leaves those outputs valid.
        if (attribsSize < 64) return 0;
        BYTE record[64];
        KwBitAttribs_Init(record, 0, 0, -1, 1.0);
        if (type >= KWPT_GRAY1 && type <= KWPT_GRAY32) {
            const LONG single = 4096;
            std::memcpy(record + 4, &single, sizeof single);
        }
        std::memcpy(attribs, record, sizeof record);
    }
    return info->bits;
}

// The caller's block must have room behind the header for three masks or for the whole colour
// table. Zero width or height is accepted here, although HeaderUsable refuses such an image. On
// failure neither the header nor imageSize is touched.
HRESULT KwVideo_InitBitmapInfo(BITMAPINFOHEADER* header, KWPIXELTYPE type, LONG width, LONG height,
                               const RGBQUAD* colours, int colourCount, DWORD* imageSize) {
    DWORD compression = 0, masks[3];
    const int bits = KwPixelTypeToBitAttribs(type, &compression, nullptr, 0, &masks[0], &masks[1], &masks[2]);
    if (!bits || !header) return E_INVALIDARG;
    // Bottom-up images only, colour tables as large as the header block has room for, and sizes
    // that fit the header's 32-bit fields.
    if (width < 0 || height < 0 || colourCount > 256) return E_INVALIDARG;
    const ULONGLONG size = StrideOf(static_cast<ULONGLONG>(bits), static_cast<ULONGLONG>(width)) *
                           static_cast<ULONGLONG>(height);
    if (size > KWDIB_MAXIMAGEBYTES) return E_INVALIDARG;

    int count = colourCount < 0 ? 0 : colourCount;
    // The masks occupy the place where a colour table would start, so a bitfields image carries no
    // table even if colours were passed.
    if (compression == BI_BITFIELDS)
        count = 0;
    else if (!colours && count == 0 && bits <= 8)
        count = (1 << bits) - 1;

    if (imageSize) *imageSize = static_cast<DWORD>(size);
    std::memset(header, 0, sizeof *header);
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = width;
    header->biHeight = height;
    header->biPlanes = 1;
    header->biBitCount = static_cast<WORD>(bits);
    header->biCompression = compression;
    header->biSizeImage = static_cast<DWORD>(size);
    header->biClrUsed = static_cast<DWORD>(count);
    // With a count but no colours, biClrUsed announces a table whose bytes are not written here;
    // they stay whatever the caller's block held.
    BYTE* after = reinterpret_cast<BYTE*>(header) + sizeof(BITMAPINFOHEADER);
    if (compression == BI_BITFIELDS)
        std::memcpy(after, masks, sizeof masks);
    else if (colours && count > 0)
        std::memcpy(after, colours, static_cast<size_t>(count) * sizeof(RGBQUAD));
    return S_OK;
}

// On success the caller owns a locked global block and must release it through KwDibFree. The
// pixels have undefined content unless KWDIBALLOC_ZEROINIT is given.
HRESULT KwDibAlloc(BITMAPINFOHEADER** out, KWPIXELTYPE type, LONG width, LONG height, const RGBQUAD* colours,
                   int colourCount, DWORD flags) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Zeroed: a table the caller does not give is copied into the image as zeros, not as
    // whatever the stack held.
    alignas(BITMAPINFOHEADER) BYTE block[sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD)] = {};
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(block);
    DWORD imageSize = 0;
    const HRESULT hr = KwVideo_InitBitmapInfo(header, type, width, height, colours, colourCount, &imageSize);
    if (FAILED(hr)) return hr;
    // Pixels start right behind this part. A 24-bit image of 3 by 2 needs 40 bytes of header and
    // two rows of 12, 64 in all.
    const SIZE_T headerBytes = header->biSize + (header->biCompression == BI_BITFIELDS
                                                     ? 3 * sizeof(DWORD)
                                                     : header->biClrUsed * sizeof(RGBQUAD));
    const HGLOBAL mem =
        GlobalAlloc(GMEM_MOVEABLE | ((flags & KWDIBALLOC_ZEROINIT) ? GMEM_ZEROINIT : 0), headerBytes + imageSize);
    if (!mem) return E_OUTOFMEMORY;
    void* p = GlobalLock(mem);
    if (!p) {
        // The block is of no use unlocked; freeing it (with or without the handle check) keeps
        // a failed lock from leaking it.
        GlobalFree(mem);
        return E_OUTOFMEMORY;
    }
    std::memcpy(p, block, headerBytes);
    *out = static_cast<BITMAPINFOHEADER*>(p);
    return S_OK;
}

int KwDibFree(BITMAPINFOHEADER* header, int mode) {
    if (!header) return 0;
    // The caller holds only the locked address, so the handle has to be looked up from it. It must
    // therefore be the block's own start, not an address inside it.
    const HGLOBAL mem = GlobalHandle(header);
    // A negative mode asks for the handle check: a pointer without a global handle is then left
    // alone.
    if (mode < 0 && !mem) return 0;
    GlobalUnlock(mem);
    GlobalFree(mem);
    return 0;
}

LONG KwDibGetStride(const BITMAPINFOHEADER* header, LONG stride) {
    // A stride given by the caller wins over the header, negative ones included; 0 asks for the
    // padded width.
    if (stride) return stride;
    if (!header || header->biWidth < 0) return 0;
    const ULONGLONG s = StrideOf(header->biBitCount, static_cast<ULONGLONG>(header->biWidth));
    // A row no signed 32-bit stride can step over describes no image the library can address.
    return s > 0x7FFFFFFFull ? 0 : static_cast<LONG>(s);
}

BYTE* KwDibGetBits(const BITMAPINFOHEADER* header) {
    return kwf::PackedDibBits(header);
}

BOOL KwVideo_IsCompressed(const BITMAPINFOHEADER* header) {
    if (!header) return TRUE;
    const DWORD c = header->biCompression;
    // Tested before the type, because KwGetPixelType judges unknown compressions by depth: an
    // 8-bit BI_RLE8 image would otherwise pass as KWPT_PAL8.
    if (c != BI_RGB && c != BI_BITFIELDS && c != KWDB && c != KWGS) return TRUE;
    // A known compression with an unsupported layout, such as bitfields of 4, 4, 4, is also
    // reported as compressed.
    return KwGetPixelType(header) == 0;
}

int KwVideo_GetFormatText(DWORD compression, char* text, int size) {
    if (!text || size <= 0) return 0;
    const char* name = compression == BI_RGB         ? "RGB"
                       : compression == BI_BITFIELDS ? "RGB (bitfields)"
                       : compression == KWDB         ? "RGBA"
                       : compression == KWGS         ? "Grayscale"
                                                     : nullptr;
    // Declared outside the branch because name may point into it until the copy below is done.
    char code[5];
    if (!name) {
        KwFourCCToString(compression, code);
        name = code;
    }
    // Cut to the caller's buffer: a four-character code must not overrun a smaller one either.
    lstrcpynA(text, name, size);
    // Writes the last byte of the buffer even for a short text, so size must be the buffer's real
    // length.
    text[size - 1] = 0;
    return 0;
}

int KwVideo_GetAttribsText(const BITMAPINFOHEADER* header, char* text, int size) {
    if (!text || !header || size <= 0) return 0;
    // A result such as 640x480x24 is cut to fit and still terminated when the buffer is too small.
    std::snprintf(text, static_cast<size_t>(size), "%dx%dx%d", static_cast<int>(header->biWidth),
                  static_cast<int>(header->biHeight), static_cast<int>(header->biBitCount));
    return 0;
}

int KwVideo_GetAttribsTextEx(const BITMAPINFOHEADER* header, DWORD, char* text, int size, DWORD) {
    return KwVideo_GetAttribsText(header, text, size);
}

// RGBQUAD keeps blue first in memory, so the bytes cannot simply be copied. The two arrays must
// not overlap: writing red would destroy the blue that is still to be read.
void KwVideo_PaletteRGBAFromEntry(BYTE* rgba, const RGBQUAD* entries, int n) {
    for (int i = 0; i < n; ++i) {
        rgba[4 * i] = entries[i].rgbRed;
        rgba[4 * i + 1] = entries[i].rgbGreen;
        rgba[4 * i + 2] = entries[i].rgbBlue;
        rgba[4 * i + 3] = 0;
    }
}

void KwVideo_PaletteEntryFromRGBA(RGBQUAD* entries, const BYTE* rgba, int n) {
    for (int i = 0; i < n; ++i) {
        entries[i].rgbRed = rgba[4 * i];
        entries[i].rgbGreen = rgba[4 * i + 1];
        entries[i].rgbBlue = rgba[4 * i + 2];
        entries[i].rgbReserved = 0;
    }
}
