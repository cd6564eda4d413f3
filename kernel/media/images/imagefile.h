// Whole-file reads and safe whole-file writes of the image code (private to it).
#pragma once

#include <vector>

#include "kernel/foundation/kwbase.h"

namespace kwimg {

// Reads a picture file whole (at most 256 MB); KWIMG_E_CANTOPEN when it cannot be opened.
HRESULT ReadWholeFile(const char* path, std::vector<BYTE>* out);
// Writes to a temporary file beside the target and renames it over the target, so a failed
// save never destroys an older picture; createFailure when the file cannot be made.
HRESULT WriteWholeFile(const char* path, const void* data, size_t size, HRESULT createFailure);

}  // namespace kwimg
