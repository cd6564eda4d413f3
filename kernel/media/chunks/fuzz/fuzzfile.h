// Shared by the fuzz targets: puts the input into a per-process temp file and opens it, so
// the readers run on a real handle exactly as they do on media files.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/files.h"
#include "testing/scratch.h"
#include "platform/handle.h"

inline std::string FuzzPath(const char* tag) {
    return kwtest::ScratchFile(std::string("kwfuzz_") + tag + "_");
}

inline HANDLE FuzzOpen(const std::string& path, const uint8_t* data, size_t size) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}
