// Fuzz target of the zip reader: open from memory, walk the directory, look entries up and
// extract each to memory and (streamed and block) into a scratch folder.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "kernel/foundation/paths.h"
#include "testing/scratch.h"
#include "kernel/media/archives/zipreader.h"

// Runs each input through the zip reader twice, once per flag value: open in memory, query,
// enumerate with extraction to memory, then extract everything to disk. Scratch picks its folder
// once per process, and the "out" folder inside it is deleted at the end of each pass.
static const std::string& Scratch() {
    static const std::string dir = [] {
        const std::string d = kwtest::ScratchFolder("fuzzzip");
        return d.empty() ? kwtest::ScratchRoot() : d;
    }();
    return dir;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The limit is 1 MiB (1,048,576 bytes), so the cast of size to DWORD below loses nothing.
    if (size > 0x100000) return 0;
    for (DWORD flags : {0u, 1u}) {
        HKWZIP zip = nullptr;
        if (FAILED(KwZip_OpenMemory(data, static_cast<DWORD>(size), flags, &zip))) continue;
        KwZipEnum_GetTotalUncompressedSize(zip);
        char name[260];
        KwZipEnum_GetFileName(zip, 0, name, sizeof name);
        HKWZIPENUM e = nullptr;
        if (SUCCEEDED(KwZipEnum_Create(zip, &e))) {
            KWZIPENTRY* entry = nullptr;
            // At most 64 entries are visited, which bounds the time an input with a huge directory
            // can take.
            for (int i = 0; i < 64 && SUCCEEDED(KwZipEnum_Next(e, &entry)); ++i) {
                void* block = nullptr;
                if (SUCCEEDED(KwZipEnum_ExtractToMemory(zip, entry, &block))) KwZip_FreeBlock(block);
                KwZip_FreeBlock(entry);
            }
            KwZipEnum_Destroy(e);
        }
        const std::string out = Scratch() + "/out";
        // The third argument is TRUE in the first pass and FALSE in the second, so both settings
        // run.
        KwZip_ExtractAll(zip, out.c_str(), flags == 0, nullptr);
        KwDeleteDirectory(out.c_str(), nullptr, TRUE);
        KwZip_Close(zip);
    }
    return 0;
}
