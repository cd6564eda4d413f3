// Fuzz target: the PQ list file reader, stand-alone and embedded, and the table of contents
// built from what it accepts.
#include <cstdio>
#include <string>

#include "cddrvs/kwcdx/burners/pqlist.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "testing/scratch.h"

// Writes the input to a scratch file and runs PQFile_Read over it four times, once for each
// pairing of the embedded flag with the two version values. Each run opens the file anew and fills
// a list of its own, so nothing one run read reaches the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = kwtest::ScratchFile("kwfuzz_pqfile_");
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    for (BOOL embedded : {FALSE, TRUE}) {
        for (DWORD version : {DWORD(0), DWORD(0x00010000)}) {
            HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            if (f == INVALID_HANDLE_VALUE) return 0;
            tKWLIST* list = nullptr;
            if (SUCCEEDED(PQList_Create(&list))) {
                BOOL present = FALSE;
                KWPQCATALOG catalog{};
                // Only a list the reader accepted goes on to PQList_BuildToc; the list itself is
                // destroyed whatever the outcome.
                if (SUCCEEDED(PQFile_Read(f, &present, &catalog, list, embedded, version))) {
                    _toc toc{};
                    if (SUCCEEDED(PQList_BuildToc(list, &toc))) PQList_FreeToc(&toc);
                }
                PQList_Destroy(list);
            }
            CloseHandle(f);
        }
    }
    return 0;
}
