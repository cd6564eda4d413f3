// Helpers the common controls share: WM_NOTIFY sending and reading pictures (GDI bitmaps,
// resource bitmaps, packed DIBs, .bmp files) back as 32-bit pixels for image lists and the
// animation control. Not here: drawing (each control's own file).
// Load: pictures read when a list or animation is filled, a few per window.
#include <cstring>

#include "platform/files.h"
#include "platform/handle.h"
#include "platform/src/cc_internal.h"
#include "platform/src/resource_objects.h"

namespace kwplat::cc {
namespace {

// Pictures from each source end in one shape: a width, a height and a top-down array of 0x00RRGGBB
// values with the top byte cleared. ReadBmpFile repacks a file into a packed DIB, and
// ReadBitmapPixels finds the DIB behind a resource handle; both then go through DecodePackedDib,
// which lets GDI convert into a bitmap from MakeDib. A real GDI bitmap is read directly with
// GetDIBits instead. Opacity travels apart, in an optional byte array that stays empty when the
// picture gives none. After a false return the outputs may be half filled and must not be used.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// The header must be the first member of the caller's larger notification record, since the
// receiver gets only its address and casts it back. The send is synchronous, so a record on the
// caller's stack is enough. With no explicit target and no parent the result is 0, which callers
// read as "not refused".
LRESULT SendNotify(HWND from, UINT code, NMHDR* hdr, HWND to) {
    hdr->hwndFrom = from;
    hdr->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(from));
    hdr->code = code;
    if (!to) to = GetParent(from);
    if (!to) return 0;
    return SendMessageA(to, WM_NOTIFY, hdr->idFrom, reinterpret_cast<LPARAM>(hdr));
}

// Negative height makes the rows top-down, so pixel (x, y) is at y * width + x; 32-bit rows need
// no padding, which allows the single memcpy. With null pixels the section keeps the zeros it was
// created with. The caller owns the bitmap and must delete it.
HBITMAP MakeDib(int width, int height, const uint32_t* pixels) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bm = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bm && bits && pixels) std::memcpy(bits, pixels, size_t(width) * size_t(height) * 4);
    return bm;
}

bool DecodePackedDib(const uint8_t* dib, size_t size, int& width, int& height, std::vector<uint32_t>& pixels,
                     std::vector<uint8_t>* alpha) {
    if (alpha) alpha->clear();
    if (!res::IsValidPackedDib(dib, size)) return false;
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib, sizeof h);
    // A zero biClrUsed means a full table for depths up to 8 bits: an 8-bit picture has 256
    // entries of 4 bytes, so with a 40-byte header its pixels start at 40 + 1024 = 1064. Deeper
    // pictures have no table by default. The three BI_BITFIELDS masks add 12 bytes only after a
    // 40-byte header, because larger headers contain them.
    size_t colours = h.biClrUsed ? h.biClrUsed : (h.biBitCount <= 8 ? (size_t(1) << h.biBitCount) : 0);
    size_t offset = size_t(h.biSize) + colours * 4 + (h.biCompression == BI_BITFIELDS && h.biSize == 40 ? 12 : 0);
    if (offset >= size) return false;
    width = h.biWidth;
    height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    std::vector<uint8_t> header(dib, dib + offset);
    pixels.assign(size_t(width) * size_t(height), 0);
    HBITMAP target = MakeDib(width, height, nullptr);
    if (!target) return false;
    HDC mem = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(mem, target);
    // GDI does the conversion from the source's depth, palette and row order; the header copy
    // supplies the colour table and the pixel pointer is passed apart.
    SetDIBitsToDevice(mem, 0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0, 0,
                      static_cast<UINT>(height), dib + offset, reinterpret_cast<BITMAPINFO*>(header.data()),
                      DIB_RGB_COLORS);
    // The bitmap has to be out of the DC before GetDIBits reads it.
    SelectObject(mem, old);
    DeleteDC(mem);
    BITMAPINFO out{};
    out.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    out.bmiHeader.biWidth = width;
    out.bmiHeader.biHeight = -height;
    out.bmiHeader.biPlanes = 1;
    out.bmiHeader.biBitCount = 32;
    GetDIBits(nullptr, target, 0, static_cast<UINT>(height), pixels.data(), &out, DIB_RGB_COLORS);
    DeleteObject(target);
    for (auto& p : pixels) p &= 0xFFFFFF;
    // Opacity of a plain 32-bit picture, read straight from its rows (validated above).
    if (alpha && h.biBitCount == 32 && h.biCompression == BI_RGB) {
        size_t stride = size_t(width) * 4;
        // Too few bytes for the rows still counts as success: the colours are there, and the empty
        // alpha tells the caller that opacity is unknown.
        if (offset + stride * size_t(height) > size) return true;
        alpha->assign(size_t(width) * size_t(height), 0xFF);
        for (int y = 0; y < height; ++y) {
            // Bottom-up rows are flipped to match pixels: with height 3, output row 0 comes from
            // stored row 2.
            int row = h.biHeight < 0 ? y : height - 1 - y;
            const uint8_t* src = dib + offset + stride * size_t(row);
            for (int x = 0; x < width; ++x) (*alpha)[size_t(y) * size_t(width) + size_t(x)] = src[4 * x + 3];
        }
    }
    return true;
}

bool ReadBitmapPixels(HBITMAP bitmap, int& width, int& height, std::vector<uint32_t>& pixels,
                      std::vector<uint8_t>* alpha) {
    if (alpha) alpha->clear();
    if (!bitmap) return false;
    // The handle may be a real GDI bitmap or one that stands for a resource record. Only the
    // record path can fill alpha; for a GDI bitmap it stays empty.
    if (GetObjectType(bitmap) == OBJ_BITMAP) {
        BITMAP bm{};
        if (!GetObjectA(bitmap, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) return false;
        width = bm.bmWidth;
        height = bm.bmHeight;
        pixels.assign(size_t(width) * size_t(height), 0);
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = width;
        bi.bmiHeader.biHeight = -height;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        if (!GetDIBits(nullptr, bitmap, 0, static_cast<UINT>(height), pixels.data(), &bi, DIB_RGB_COLORS))
            return false;
        for (auto& p : pixels) p &= 0xFFFFFF;
        return true;
    }
    const res::ImageRecord* rec = res::ImageOf(bitmap);
    if (!rec || rec->dib.empty()) return false;
    return DecodePackedDib(rec->dib.data(), rec->dib.size(), width, height, pixels, alpha);
}

bool ReadBmpFile(const char* path, int& width, int& height, std::vector<uint32_t>& pixels) {
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD high = 0;
    DWORD size = GetFileSize(f, &high);
    // Pictures for image lists and animations are small; a huge file is not one of them.
    constexpr DWORD kMaxFile = 64u << 20;
    std::vector<uint8_t> data;
    // A failed GetFileSize gives 0xFFFFFFFF, which is above kMaxFile and so is refused here too.
    bool ok = high == 0 && size > 14 && size <= kMaxFile;
    if (ok) {
        data.resize(size);
        DWORD got = 0;
        ok = ReadFile(f, data.data(), size, &got, nullptr) && got == size;
    }
    CloseHandle(f);
    if (!ok || data[0] != 'B' || data[1] != 'M') return false;
    uint32_t bitsAt = Le32(data.data() + 10);
    // At least 54 bytes before the pixels, and pixels no later than the end of the file, guarantee
    // that the 40-byte header copied below lies inside data.
    if (bitsAt < 14 + 40 || bitsAt > size) return false;
    // Our decoder wants the pixels right after the colours; a file may leave a gap between.
    const uint8_t* dib = data.data() + 14;
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib, sizeof h);
    if (h.biSize < 40 || h.biSize > size - 14) return false;
    size_t colours = h.biClrUsed ? h.biClrUsed : (h.biBitCount <= 8 ? (size_t(1) << h.biBitCount) : 0);
    size_t headerLen = size_t(h.biSize) + colours * 4 + (h.biCompression == BI_BITFIELDS && h.biSize == 40 ? 12 : 0);
    // The colour table must end before the pixels begin. Equality means no gap, as with 14 + 1064
    // = 1078 for a plain 8-bit file.
    if (14 + headerLen > bitsAt) return false;
    std::vector<uint8_t> packed(dib, dib + headerLen);
    packed.insert(packed.end(), data.begin() + bitsAt, data.end());
    return DecodePackedDib(packed.data(), packed.size(), width, height, pixels);
}

}  // namespace kwplat::cc
