// Fuzz target of the project file reader: each input is written to a temporary file and read
// into a fresh project exactly as a load job does, then the project is destroyed.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/project/files/projreader.h"
#include "app/project/model/project.h"
#include "app/render/mixer/mixerprops.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = "/tmp/kwfuzz_projfile_" + std::to_string(getpid()) + ".trd";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    static const bool mixer = (ProjMixer_InstallServices(), true);  // the mixer list is read too
    (void)mixer;
    tKWPROJECT* project = Project_Create();
    if (!project) return 0;
    if (SUCCEEDED(ProjFile_ReadFromPath(project, path.c_str(), nullptr)))
        ProjMixer_GetBusList(project);  // the saved bus states are applied as a configuration would
    Project_Destroy(project, FALSE);
    return 0;
}
