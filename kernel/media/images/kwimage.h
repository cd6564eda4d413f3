// JPEG and PNG pictures as packed DIBs: load from disk or from a resource of the language
// library or module, save from any DIB pixel type. Built on libjpeg (IJG 6 interface) and
// libpng with error handlers that jump back; one call builds its own codec objects, so calls
// on different threads do not interact. Meant for splash pictures and thumbnails.
#pragma once

#include "kernel/foundation/lang.h"
#include "kernel/imaging/kwdibops.h"

constexpr HRESULT KWIMG_E_CREATE = static_cast<HRESULT>(0x8004E006u);       // saving: target not created
constexpr HRESULT KWIMG_E_CANTOPEN = static_cast<HRESULT>(0x8004E007u);     // file not opened/created
constexpr HRESULT KWIMG_E_BADDATA = static_cast<HRESULT>(0x8004E00Bu);      // not decodable
constexpr HRESULT KWIMG_E_NORESOURCE = static_cast<HRESULT>(0x8004E00Eu);   // resource missing or empty
constexpr HRESULT KWIMG_E_UNSUPPORTED = static_cast<HRESULT>(0x8004E016u);  // colour space not handled

struct KWJPEGFILEOPTIONS {
    LONG quality;      // 0..100
    BOOL progressive;  // simple progression script
};

struct KWPNGFILEOPTIONS {
    KWPIXELTYPE pixelType;  // 32-bit type written; other types are converted to KWPT_DEEP32
    BOOL interlace;         // Adam7
};

KWAPI HRESULT KwLoadJpegDib(HKWLANG lang, const char* name, DWORD flags, BITMAPINFOHEADER** out);
KWAPI HRESULT KwLoadResourceJpegDibEx(HKWLANG lang, const char* name, BITMAPINFOHEADER** out);
KWAPI HRESULT KwLoadDiskJpegDibEx(const char* path, BITMAPINFOHEADER** out);
KWAPI BITMAPINFOHEADER* KwLoadResourceJpegDib(HKWLANG lang, const char* name);
KWAPI BITMAPINFOHEADER* KwLoadDiskJpegDib(const char* path);
KWAPI HRESULT KwSaveDiskJpegDib(const char* path, const BITMAPINFOHEADER* dib, const void* bits,
                                const KWJPEGFILEOPTIONS* options);
// Decodes a JPEG held in memory (resources and the fuzz target).
KWAPI HRESULT KwLoadMemoryJpegDib(const void* data, DWORD size, BITMAPINFOHEADER** out);

KWAPI HRESULT KwLoadPngDib(HKWLANG lang, const char* name, DWORD flags, BITMAPINFOHEADER** out);
KWAPI HRESULT KwLoadResourcePngDibEx(HKWLANG lang, const char* name, BITMAPINFOHEADER** out);
KWAPI HRESULT KwLoadDiskPngDibEx(const char* path, BITMAPINFOHEADER** out);
KWAPI BITMAPINFOHEADER* KwLoadResourcePngDib(HKWLANG lang, const char* name);
KWAPI BITMAPINFOHEADER* KwLoadDiskPngDib(const char* path);
KWAPI HRESULT KwSaveDiskPngDib(const char* path, const BITMAPINFOHEADER* dib, const void* bits,
                               const KWPNGFILEOPTIONS* options);
KWAPI HRESULT KwLoadMemoryPngDib(const void* data, DWORD size, BITMAPINFOHEADER** out);

namespace kwimg {
// A custom resource through the language handle (language library first, then module).
const void* LoadResource(HKWLANG lang, const char* name, const char* type, DWORD* size);
}  // namespace kwimg
