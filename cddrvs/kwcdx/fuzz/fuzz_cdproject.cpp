// Fuzz target: the CD project file reader, with and without a byte budget.
#include <cstdio>
#include <string>

#include "cddrvs/kwcdx/burners/cdproject.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "testing/scratch.h"

// Writes the input to a scratch file and puts it through CDProject_Read twice, opening the file
// anew for each pass so that both start at its first byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = kwtest::ScratchFile("kwfuzz_cdproject_");
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    // An input of 101 bytes gives the second pass 50; one of 0 or 1 byte runs both passes with 0.
    for (DWORD budget : {DWORD(0), DWORD(size / 2)}) {
        HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE) return 0;
        KWCDPROJECT project;
        DWORD b = budget;
        CDProject_Read(f, &project, &b);
        CDProject_Free(&project);
        CloseHandle(f);
    }
    return 0;
}
