// Whole-file reads and safe whole-file writes of the image code (private to it).
#pragma once

#include <vector>

#include "kernel/foundation/kwbase.h"
#include "kernel/media/images/kwimage.h"

namespace kwimg {

// Reads a picture file whole (at most 256 MB); KWIMG_E_CANTOPEN when it cannot be opened.
HRESULT ReadWholeFile(const char* path, std::vector<BYTE>* out);
// Writes to a temporary file beside the target and renames it over the target, so a failed
// save never destroys an older picture; createFailure when the file cannot be made.
HRESULT WriteWholeFile(const char* path, const void* data, size_t size, HRESULT createFailure);

// Loads a picture from a file (flags bit 0: `name` is a path) or from a resource of
// `resourceType`, else "BINARY", through the language handle, and decodes it with
// `fromMemory`.
using DecodeDib = HRESULT (*)(const void* data, DWORD size, BITMAPINFOHEADER** out);
HRESULT LoadDib(HKWLANG lang, const char* name, DWORD flags, const char* resourceType, DecodeDib fromMemory,
                BITMAPINFOHEADER** out);

// Whether the imaging library's copy takes a picture to be saved (seen bottom-up): the copy
// draws nothing for a header it cannot read and reports no failure, so the savers ask first.
// E_INVALIDARG when it would not.
HRESULT CheckSavable(const BITMAPINFOHEADER* from);
// A source picture to be saved, seen bottom-up as the imaging library reads images: a
// top-down header (negative height) is copied with a positive height, and its rows are
// addressed from the last one with a negated stride. Converts into a temporary DIB; refuses
// what CheckSavable refuses.
HRESULT CopyForSaving(BITMAPINFOHEADER* to, const BITMAPINFOHEADER* from, const void* bits);

}  // namespace kwimg
