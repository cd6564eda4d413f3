// JPEG load and save through libjpeg: an error manager that jumps back and prints nothing,
// decoding from memory (a file is read whole first: pictures here are small), scanlines to
// bottom-up B,G,R or grey DIB rows, CMYK and YCCK converted to RGB, and saving through a
// 24-bit copy. A save goes to a temporary file that replaces the target only when complete.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "kernel/media/images/imagefile.h"
#include "kernel/media/images/kwimage.h"

namespace {

// Turns JPEG data into bottom-up DIBs and DIBs into JPEG files. The resource and file loaders go
// through LoadDib, which fetches the bytes and hands them to the memory loader and so to Decode; a
// save makes a scratch 24-bit copy, has Encode compress it in memory and then writes the result.
// On a fatal error libjpeg calls ErrorExit, which jumps back to the setjmp of the running Decode
// or Encode. That works because `pub` is the first member: libjpeg's pointer to it is also the
// address of the whole ErrorManager.
struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// Must not return, as libjpeg cannot go on after a fatal error; the function that called setjmp
// must still be running.
void ErrorExit(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
void OutputMessage(j_common_ptr) {}

// Decodes with only plain data between setjmp and longjmp, so no destructor is skipped.
HRESULT Decode(const BYTE* data, DWORD size, BITMAPINFOHEADER** out) {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    // Set after setjmp and read after longjmp, so it must be volatile for its value to survive the
    // jump.
    BITMAPINFOHEADER* volatile dib = nullptr;
    volatile HRESULT hr = KWIMG_E_BADDATA;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.output_message = OutputMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        // Still null if the error came before the allocation. `*out` has not been set on this
        // path, so the caller keeps no pointer to the freed picture.
        KwDibFree(dib, 0);
        return FAILED(hr) && hr != KWIMG_E_BADDATA ? hr : KWIMG_E_BADDATA;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, size);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return KWIMG_E_BADDATA;  // a file of tables only holds no picture
    }
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // libjpeg turns YCCK into CMYK but neither into RGB, so four channels are requested here.
    if (cmyk) cinfo.out_color_space = JCS_CMYK;  // converted to RGB below
    const bool adobeInverted = cmyk && cinfo.saw_Adobe_marker;
    jpeg_start_decompress(&cinfo);
    const int comps = cinfo.output_components;
    if (comps != 1 && comps != 3 && !(cmyk && comps == 4)) {
        jpeg_destroy_decompress(&cinfo);
        return KWIMG_E_UNSUPPORTED;
    }
    BITMAPINFOHEADER* made = nullptr;
    // Zero-filled, so that the row padding the decoder never writes is zero too.
    HRESULT alloc = KwDibAlloc(&made, comps == 1 ? KWPT_GRAY8 : KWPT_RGB24, static_cast<LONG>(cinfo.output_width),
                               static_cast<LONG>(cinfo.output_height), nullptr, 0, KWDIBALLOC_ZEROINIT);
    if (FAILED(alloc)) {
        jpeg_destroy_decompress(&cinfo);
        return alloc;
    }
    // From here on a jump out of libjpeg frees the picture through this copy.
    dib = made;
    BYTE* bits = KwDibGetBits(made);
    const DWORD stride = KwDibGetStride(made, 0);
    const JDIMENSION width = cinfo.output_width;
    // Ten rows from the decoder's own pool, released with it, so the error path need not free
    // them.
    JSAMPARRAY rows = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                 width * static_cast<JDIMENSION>(comps), 10);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Taken before the read, which advances output_scanline by the rows it returns, possibly
        // fewer than ten.
        const JDIMENSION first = cinfo.output_scanline;
        const JDIMENSION got = jpeg_read_scanlines(&cinfo, rows, 10);
        for (JDIMENSION i = 0; i < got; ++i) {
            // The picture's top row goes last in memory: with a height of 5, scanline 0 is stored
            // as row 4.
            BYTE* dst = bits + static_cast<SIZE_T>(cinfo.output_height - 1 - (first + i)) * stride;
            const BYTE* src = rows[i];
            if (comps == 1) {
                std::memcpy(dst, src, width);
            } else if (comps == 3) {
                for (JDIMENSION x = 0; x < width; ++x) {
                    dst[x * 3] = src[x * 3 + 2];
                    dst[x * 3 + 1] = src[x * 3 + 1];
                    dst[x * 3 + 2] = src[x * 3];
                }
            } else {
                for (JDIMENSION x = 0; x < width; ++x) {
                    unsigned c = src[x * 4], m = src[x * 4 + 1], y = src[x * 4 + 2], k = src[x * 4 + 3];
                    if (!adobeInverted) {  // plain CMYK: ink amounts; Adobe files store them inverted
                        c = 255 - c;
                        m = 255 - m;
                        y = 255 - y;
                        k = 255 - k;
                    }
                    // The values are now light left over, not ink, so colour times black gives the
                    // channel, rounded. Plain ink 0, 255, 255, 0 becomes 255, 0, 0, 255 and yields
                    // red 255, green 0 and blue 0.
                    dst[x * 3] = static_cast<BYTE>((y * k + 127) / 255);
                    dst[x * 3 + 1] = static_cast<BYTE>((m * k + 127) / 255);
                    dst[x * 3 + 2] = static_cast<BYTE>((c * k + 127) / 255);
                }
            }
        }
    }
    // Can still raise an error, so the result is handed out only after it.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    *out = made;
    return S_OK;
}

}  // namespace

HRESULT KwLoadMemoryJpegDib(const void* data, DWORD size, BITMAPINFOHEADER** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!data || size == 0) return KWIMG_E_BADDATA;
    return Decode(static_cast<const BYTE*>(data), size, out);
}

HRESULT KwLoadJpegDib(HKWLANG lang, const char* name, DWORD flags, BITMAPINFOHEADER** out) {
    return kwimg::LoadDib(lang, name, flags, MAKEINTRESOURCEA(31), KwLoadMemoryJpegDib, out);
}

HRESULT KwLoadResourceJpegDibEx(HKWLANG lang, const char* name, BITMAPINFOHEADER** out) {
    return KwLoadJpegDib(lang, name, 0, out);
}
HRESULT KwLoadDiskJpegDibEx(const char* path, BITMAPINFOHEADER** out) {
    // LoadDib's file branch does not use the language handle, so null will do.
    return KwLoadJpegDib(nullptr, path, 1, out);
}
BITMAPINFOHEADER* KwLoadResourceJpegDib(HKWLANG lang, const char* name) {
    BITMAPINFOHEADER* dib = nullptr;
    KwLoadJpegDib(lang, name, 0, &dib);
    // The error code is dropped; a null result is the only sign of failure.
    return dib;
}
BITMAPINFOHEADER* KwLoadDiskJpegDib(const char* path) {
    BITMAPINFOHEADER* dib = nullptr;
    KwLoadJpegDib(nullptr, path, 1, &dib);
    return dib;
}

namespace {

// Swaps red and blue in place, so `rgb` must be a scratch bottom-up 24-bit DIB with a positive
// height; its colours are changed afterwards.
HRESULT Encode(BITMAPINFOHEADER* rgb, const KWJPEGFILEOPTIONS* options, unsigned char** outData,
               unsigned long* outSize) {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.output_message = OutputMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return E_FAIL;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, outData, outSize);
    cinfo.image_width = static_cast<JDIMENSION>(rgb->biWidth);
    cinfo.image_height = static_cast<JDIMENSION>(rgb->biHeight);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Reads in_color_space, so that is set first; quality and progression come after, since the
    // defaults would overwrite them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, options ? options->quality : 75, TRUE);
    if (options && options->progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    BYTE* bits = KwDibGetBits(rgb);
    const DWORD stride = KwDibGetStride(rgb, 0);
    while (cinfo.next_scanline < cinfo.image_height) {
        BYTE* row = bits + static_cast<SIZE_T>(cinfo.image_height - 1 - cinfo.next_scanline) * stride;
        for (LONG x = 0; x < rgb->biWidth; ++x) std::swap(row[x * 3], row[x * 3 + 2]);
        JSAMPROW r = row;
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return S_OK;
}

}  // namespace

HRESULT KwSaveDiskJpegDib(const char* path, const BITMAPINFOHEADER* dib, const void* bits,
                          const KWJPEGFILEOPTIONS* options) {
    if (!path || !dib) return E_INVALIDARG;
    // A picture the copy cannot read is refused before anything is made or written.
    if (const HRESULT hr = kwimg::CheckSavable(dib); FAILED(hr)) return hr;
    BITMAPINFOHEADER* rgb = nullptr;
    HRESULT hr = KwDibAlloc(&rgb, KWPT_RGB24, dib->biWidth, dib->biHeight < 0 ? -dib->biHeight : dib->biHeight,
                            nullptr, 0, KWDIBALLOC_ZEROINIT);
    if (FAILED(hr)) return hr;
    hr = kwimg::CopyForSaving(rgb, dib, bits);
    // Null makes jpeg_mem_dest allocate the buffer with malloc, hence free below; if the copy
    // failed it is still null and free does nothing.
    unsigned char* data = nullptr;
    unsigned long size = 0;
    if (SUCCEEDED(hr)) hr = Encode(rgb, options, &data, &size);
    // The whole JPEG exists in memory by now, so a failed conversion or compression leaves the
    // target file alone.
    if (SUCCEEDED(hr)) hr = kwimg::WriteWholeFile(path, data, size, KWIMG_E_CANTOPEN);
    free(data);
    KwDibFree(rgb, 0);
    return hr;
}
