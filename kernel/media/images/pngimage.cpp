// PNG load and save through libpng: the pixel type follows colour type, depth and tRNS;
// libpng's transforms give B,G,R(,A) rows (16-bit samples little-endian), palette indices
// are repacked for 4-bit DIBs, and saving writes 8-bit RGBA through a 32-bit copy. Errors
// jump back to the call; a save replaces the target only when complete.
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "kernel/media/images/imagefile.h"
#include "kernel/media/images/kwimage.h"

namespace {

// Input cursor handed to libpng as its io pointer. ReadMem relies on pos never passing size; it
// starts at 8, after Decode has checked that size is at least 8.
struct MemReader {
    const BYTE* data;
    size_t size;
    size_t pos;
};

void ReadMem(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<MemReader*>(png_get_io_ptr(png));
    // Comparing with the bytes left, rather than testing pos + n, cannot overflow. png_error does
    // not return, so the copy below is never reached with too large an n.
    if (n > r->size - r->pos) png_error(png, "read past the end");
    std::memcpy(out, r->data + r->pos, n);
    r->pos += n;
}

void Warn(png_structp, png_const_charp) {}
// Errors end the call through the jump kept in the read or write structure; nothing printed.
void Error(png_structp png, png_const_charp) {
    // libpng requires an error handler that never returns; the jump makes the caller's setjmp
    // return 1 and run its cleanup branch.
    png_longjmp(png, 1);
}

struct Plan {
    KWPIXELTYPE type;
    bool alpha;  // tRNS (or an alpha channel) becomes a real alpha channel
};

// Picks the DIB layout for a PNG kind; on false the caller must not use the plan. An 8-bit RGB
// file gives KWPT_RGB24, or KWPT_DEEP32 once it has a tRNS chunk.
bool Choose(int colour, int depth, bool trns, Plan* plan) {
    switch (colour) {
        case PNG_COLOR_TYPE_GRAY:
            if (depth == 16)
                *plan = {trns ? KWPT_RGBA64 : KWPT_GRAY16, trns};
            else if (trns)
                *plan = {KWPT_DEEP32, true};
            else
                *plan = {depth == 1   ? KWPT_GRAY1
                         : depth == 2 ? KWPT_GRAY2
                         : depth == 4 ? KWPT_GRAY4
                                      : KWPT_GRAY8,
                         false};
            return true;
        case PNG_COLOR_TYPE_RGB:
            if (depth == 16)
                *plan = {KWPT_RGBA64, true};
            else
                *plan = {trns ? KWPT_DEEP32 : KWPT_RGB24, trns};
            return depth == 8 || depth == 16;
        case PNG_COLOR_TYPE_PALETTE:
            // Depths 2 and 4 go to 4-bit DIBs. Depth 1 goes to 8 bits because its indices come out
            // of libpng one per byte, which is already that layout.
            if (trns)
                *plan = {KWPT_DEEP32, true};
            else
                *plan = {depth == 1 || depth == 8 ? KWPT_PAL8 : KWPT_PAL4, false};
            return true;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
        case PNG_COLOR_TYPE_RGB_ALPHA:
            *plan = {depth == 16 ? KWPT_RGBA64 : KWPT_DEEP32, true};
            return depth == 8 || depth == 16;
        default:
            return false;
    }
}

// Reads the header chunks, picks a plan, sets the matching transforms, decodes into a scratch
// buffer and then copies the rows bottom-up into the DIB. The caller's pointer is set only on
// success.
HRESULT Decode(const BYTE* data, size_t size, BITMAPINFOHEADER** out) {
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return KWIMG_E_BADDATA;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Error, Warn);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return E_FAIL;
    }
    // The signature is already checked, so reading starts at byte 8; png_set_sig_bytes below must
    // name the same count or libpng would look for the signature again.
    MemReader reader{data, size, 8};
    // Assigned after setjmp, so it must be volatile for the error branch to see its current value.
    BITMAPINFOHEADER* volatile dib = nullptr;
    std::vector<png_bytep> rowPointers;
    std::vector<BYTE> scratch;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        KwDibFree(dib, 0);
        return E_FAIL;
    }
    png_set_read_fn(png, &reader, ReadMem);
    png_set_sig_bytes(png, 8);
    // Pictures larger than the DIB code takes are refused before any row is allocated.
    png_set_user_limits(png, 0x10000, 0x10000);
    // Stops before the picture data, so tRNS, gAMA and PLTE are known while the transforms can
    // still be chosen.
    png_read_info(png, info);
    png_uint_32 width, height;
    int depth, colour, interlace;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    Plan plan;
    if (!Choose(colour, depth, trns, &plan)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return E_FAIL;
    }
    double fileGamma = 0.0;
    if (png_get_gAMA(png, info, &fileGamma)) png_set_gamma(png, 2.2, fileGamma);

    RGBQUAD table[256] = {};
    int entries = 0;
    if (colour == PNG_COLOR_TYPE_PALETTE && !trns) {
        png_colorp palette = nullptr;
        int count = 0;
        png_get_PLTE(png, info, &palette, &count);
        // No more entries than the depth can index: a 2-bit file gets at most 4.
        entries = count < (1 << depth) ? count : (1 << depth);
        // The palette gets the same correction libpng gives to pixels of the same file.
        const double exponent = fileGamma > 0.000005 ? 1.0 / (fileGamma * 2.2) : 1.0;
        // A file gamma of 0.45455 gives an exponent of about 1 and leaves the colours alone; a
        // file gamma of 1.0 gives 1 / 2.2, which turns 64 into 136.
        const bool correct = std::fabs(exponent - 1.0) > 0.05;
        auto fix = [&](BYTE c) -> BYTE {
            return correct ? static_cast<BYTE>(255.0 * std::pow(c / 255.0, exponent)) : c;
        };
        for (int i = 0; i < entries; ++i)
            table[i] = {fix(palette[i].blue), fix(palette[i].green), fix(palette[i].red), 255};
    }

    if (plan.alpha) {
        png_set_expand(png);  // palette to RGB, small greys to 8 bits, tRNS to alpha
        // The alpha layouts have four channels, so grey is spread over three colour channels
        // first.
        if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
        // Only 16-bit RGB without tRNS gets here; 0xFFFF makes each pixel opaque.
        if (!trns && colour == PNG_COLOR_TYPE_RGB) png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
        png_set_bgr(png);
    } else if (colour == PNG_COLOR_TYPE_RGB) {
        png_set_bgr(png);
    } else if (colour == PNG_COLOR_TYPE_PALETTE && depth < 8) {
        png_set_packing(png);  // one index per byte; repacked below for 4-bit DIBs
    }
    // PNG stores 16-bit samples high byte first: 0x1234 arrives as 12 34 and is stored as 34 12.
    if (depth == 16) png_set_swap(png);
    png_set_interlace_handling(png);
    // Must follow the transform calls: it updates info so that png_get_rowbytes below gives the
    // size of a transformed row.
    png_read_update_info(png, info);

    BITMAPINFOHEADER* made = nullptr;
    // Zero-filled, so that the row padding the decoder never writes is zero too.
    HRESULT hr = KwDibAlloc(&made, plan.type, static_cast<LONG>(width), static_cast<LONG>(height),
                            entries ? table : nullptr, static_cast<int>(entries), KWDIBALLOC_ZEROINIT);
    if (FAILED(hr)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return hr;
    }
    // From here on the error branch frees the DIB as well.
    dib = made;
    const size_t rowBytes = png_get_rowbytes(png, info);
    // Rows are decoded outside the DIB because they can be longer than its stride: 5 unpacked
    // indices take 5 bytes, while the 4-bit row has a stride of 4.
    scratch.resize(rowBytes * height);
    rowPointers.resize(height);
    for (png_uint_32 r = 0; r < height; ++r) rowPointers[r] = scratch.data() + r * rowBytes;
    png_read_image(png, rowPointers.data());
    // Reads through to the end chunk, so a file cut off after its picture data fails too.
    png_read_end(png, nullptr);

    BYTE* bits = KwDibGetBits(made);
    const DWORD stride = KwDibGetStride(made, 0);
    for (png_uint_32 r = 0; r < height; ++r) {
        // PNG rows run from the top, DIB rows from the bottom: with height 3, row 0 lands in row
        // 2.
        BYTE* dst = bits + static_cast<size_t>(height - 1 - r) * stride;
        const BYTE* src = rowPointers[r];
        if (plan.type == KWPT_PAL4) {  // one index per byte from png_set_packing: two a byte here
            // Even pixels set the high half and clear the low one, odd pixels fill it in: indices
            // 3, 1, 2 become 0x31 0x20.
            for (png_uint_32 x = 0; x < width; ++x)
                dst[x / 2] = static_cast<BYTE>(x % 2 ? (dst[x / 2] | (src[x] & 0x0F)) : ((src[x] & 0x0F) << 4));
        } else {
            std::memcpy(dst, src, rowBytes < stride ? rowBytes : stride);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    *out = made;
    return S_OK;
}

void WriteMem(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<BYTE>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// Nothing to flush, but libpng would put its own FILE-based flush in place of a null pointer.
void FlushMem(png_structp) {}

// Expects a bottom-up 32-bit DIB with a positive height, its bytes already in R,G,B,A order. After
// a failure the output may hold part of a PNG, which the caller must drop.
HRESULT Encode(const BITMAPINFOHEADER* rgba, bool interlace, std::vector<BYTE>* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Error, Warn);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return E_FAIL;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return E_FAIL;
    }
    png_set_write_fn(png, out, WriteMem, FlushMem);
    png_set_filter(png, 0, PNG_FILTER_NONE | PNG_FILTER_SUB | PNG_FILTER_PAETH);
    png_set_compression_level(png, 9);
    const png_uint_32 w = static_cast<png_uint_32>(rgba->biWidth), h = static_cast<png_uint_32>(rgba->biHeight);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Seven passes for Adam7, otherwise one. Every pass is given all the rows, and libpng takes
    // from them the pixels that pass needs.
    const int passes = png_set_interlace_handling(png);
    BYTE* bits = KwDibGetBits(rgba);
    const DWORD stride = KwDibGetStride(rgba, 0);
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 r = 0; r < h; ++r) png_write_row(png, bits + static_cast<size_t>(h - 1 - r) * stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return S_OK;
}

}  // namespace

// Clears the result before looking at the data, so every failure after the first check leaves the
// caller with null.
HRESULT KwLoadMemoryPngDib(const void* data, DWORD size, BITMAPINFOHEADER** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!data) return KWIMG_E_BADDATA;
    return Decode(static_cast<const BYTE*>(data), size, out);
}

// The wrappers below pass flags 0 for a resource and 1 for a disk path; the memory loader is
// handed on as the decoder.
HRESULT KwLoadPngDib(HKWLANG lang, const char* name, DWORD flags, BITMAPINFOHEADER** out) {
    return kwimg::LoadDib(lang, name, flags, MAKEINTRESOURCEA(32), KwLoadMemoryPngDib, out);
}

HRESULT KwLoadResourcePngDibEx(HKWLANG lang, const char* name, BITMAPINFOHEADER** out) {
    return KwLoadPngDib(lang, name, 0, out);
}
HRESULT KwLoadDiskPngDibEx(const char* path, BITMAPINFOHEADER** out) {
    return KwLoadPngDib(nullptr, path, 1, out);
}
// Drops the error code, so null is the only sign of failure; the caller owns the returned DIB.
BITMAPINFOHEADER* KwLoadResourcePngDib(HKWLANG lang, const char* name) {
    BITMAPINFOHEADER* dib = nullptr;
    KwLoadPngDib(lang, name, 0, &dib);
    return dib;
}
BITMAPINFOHEADER* KwLoadDiskPngDib(const char* path) {
    BITMAPINFOHEADER* dib = nullptr;
    KwLoadPngDib(nullptr, path, 1, &dib);
    return dib;
}

HRESULT KwSaveDiskPngDib(const char* path, const BITMAPINFOHEADER* dib, const void* bits,
                         const KWPNGFILEOPTIONS* options) {
    if (!path || !dib) return E_INVALIDARG;
    // A picture the copy cannot read is refused before anything is made or written.
    if (const HRESULT hr = kwimg::CheckSavable(dib); FAILED(hr)) return hr;
    // The copy is bottom-up whatever the source: a top-down height of -5 becomes 5.
    const LONG height = dib->biHeight < 0 ? -dib->biHeight : dib->biHeight;
    // The writer always emits 4 bytes a pixel, so the copy is always 32-bit with alpha,
    // whatever type the options name.
    BITMAPINFOHEADER* rgba = nullptr;
    HRESULT hr = KwDibAlloc(&rgba, KWPT_DEEP32, dib->biWidth, height, nullptr, 0, KWDIBALLOC_ZEROINIT);
    if (FAILED(hr)) return hr;
    hr = kwimg::CopyForSaving(rgba, dib, bits);
    // The copy holds B,G,R,A and Encode writes bytes as they lie, so red and blue change places
    // here, in the copy and not in the caller's picture.
    if (SUCCEEDED(hr)) hr = KwDibSwapRB(rgba, nullptr, 0, 0);
    std::vector<BYTE> encoded;
    // Encoding goes to memory first, so a codec error leaves the target file untouched. Null
    // options mean no interlacing.
    if (SUCCEEDED(hr)) hr = Encode(rgba, options && options->interlace, &encoded);
    if (SUCCEEDED(hr)) hr = kwimg::WriteWholeFile(path, encoded.data(), encoded.size(), KWIMG_E_CREATE);
    // Reached on success and after any failed step above, so the copy is released either way.
    KwDibFree(rgba, 0);
    return hr;
}
