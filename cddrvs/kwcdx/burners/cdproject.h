// The CD project file (RIFF form KWPJ): the 544-byte format block, the file list, the tracks
// with their regions and opaque extra chunks, and the summary. Plain functions over a file
// handle; the reader bounds every size by what encloses it and leaves nothing half-read.
#pragma once

#include <string>
#include <vector>

#include "cddrvs/kwcdx/kwcdx.h"
#include "kernel/media/chunks/summary.h"

constexpr DWORD KWCDPROJ_FORMAT_SIZE = 544;
constexpr DWORD KWCDPROJ_ANSI = 0x00010000;  // format version whose names are stored as ANSI text

struct KWCDPROJREGION {
    BYTE header[32];  // word 7: the name's length in characters
    std::string name;
    std::vector<std::string> extras;  // whole chunk data, the first four bytes its identifier
};

struct KWCDPROJTRACK {
    BYTE header[12];
    std::vector<KWCDPROJREGION> regions;
    std::vector<std::string> extras;
};

struct KWCDPROJECT {
    DWORD flags = 0;  // bit 0: read from a file
    BYTE format[KWCDPROJ_FORMAT_SIZE] = {};
    std::vector<std::string> files;
    std::vector<KWCDPROJTRACK> tracks;
    _summarylisttag summary{0, nullptr};
    BOOL summaryPresent = FALSE;
};

HRESULT CDProject_Write(HANDLE file, const KWCDPROJECT* project, DWORD* written);
// budget: in, the most bytes to read (0: the whole file); out, the bytes read.
HRESULT CDProject_Read(HANDLE file, KWCDPROJECT* project, DWORD* budget);
void CDProject_Free(KWCDPROJECT* project);
