// Fuzz target of the open list's content test: each input is written to a temporary file under
// the names whose extensions change the answer (a zip, a backup, a CD track, a library, no
// extension) and tested as classification tests it. Any kind outside those the test gives
// stops the run.
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/shell/openlist.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "testing/scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string base = kwtest::ScratchFile("kwfuzz_classify_", "");
    for (const char* ext : {".zip", ".trd-bak", ".cda", ".dll", ""}) {
        const std::string path = base + ext;
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(data, 1, size, f);
            std::fclose(f);
        }
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        const BOOL backup = std::string(ext) == ".trd-bak";
        const LONG kind = OpenList_SniffFile(file, path.c_str(), backup);
        CloseHandle(file);
        std::remove(path.c_str());
        switch (kind) {
            case kOpenKindUnknown:
            case kOpenKindProject:
            case kOpenKindComponent:
            case kOpenKindLegacyProject:
            case kOpenKindCdTrack:
            case kOpenKindArchive:
            case kOpenKindZip:
            case kOpenKindLibrary:
                break;
            case kOpenKindBackup:
                if (!backup) __builtin_trap();
                break;
            default:
                __builtin_trap();
        }
    }
    return 0;
}
