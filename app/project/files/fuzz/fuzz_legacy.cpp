// Fuzz target of the older-project parser: each input is written to a temporary file, checked,
// parsed into a legacy record and freed, as the load job's parse phase does. The conversion is
// left out: it opens media and writes files, which would make runs slow and unrepeatable. A
// failure with a code the parser does not give, or one that keeps records, stops the run.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/project/files/legacy.h"
#include "app/project/files/tests/projcheck.h"
#include "platform/files.h"
#include "testing/scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = kwtest::ScratchFile("kwfuzz_legacy_", ".trl");
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    DWORD form = 0;
    if (LegacyProj_CheckFileType(file, &form) == S_OK) {
        tKWLEGACYPROJECT record{};
        const HRESULT hr = LegacyProj_Parse(file, &record, &form);
        // A failure is one of the parser's codes and leaves nothing of the file in the record.
        if (FAILED(hr) && (!kwtest::IsProjectReadFailure(hr) || !record.tracks.empty() || !record.items.empty()))
            __builtin_trap();
        LegacyProj_Free(&record);
        DWORD entries = 0;
        LegacyProj_FindWavePool(file, &entries, nullptr);
    }
    CloseHandle(file);
    return 0;
}
