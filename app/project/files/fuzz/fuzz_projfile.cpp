// Fuzz target of the project file reader: each input is written to a temporary file and read
// into a fresh project exactly as a load job does, then the project is destroyed. A failure
// with a code the reader does not give, or a project left half-built, stops the run.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/project/files/projreader.h"
#include "app/project/files/tests/projcheck.h"
#include "app/project/model/project.h"
#include "app/render/mixer/busstate.h"
#include "app/render/mixer/mixerdata.h"
#include "app/render/mixer/projmixer.h"
#include "testing/scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = kwtest::ScratchFile("kwfuzz_projfile_", ".trd");
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    static const bool mixer = (ProjMixer_InstallServices(), true);  // the mixer list is read too
    (void)mixer;
    tKWPROJECT* project = Project_Create();
    if (!project) return 0;
    const HRESULT hr = ProjFile_ReadFromPath(project, path.c_str(), nullptr);
    // A failure is one of the reader's codes; read or not, the project is whole.
    if ((FAILED(hr) && !kwtest::IsProjectReadFailure(hr)) || !kwtest::ProjectProblem(project).empty()) __builtin_trap();
    if (SUCCEEDED(hr)) {
        // The saved bus states are written back as an undo snapshot of the mixer writes them.
        IStream* s = nullptr;
        if (SUCCEEDED(ProjMixer_NewMemStream(&s))) {
            ProjMixer_PersistBusStates(&project->mixerProps, s, TRUE, FALSE);
            s->Release();
        }
    }
    Project_Destroy(project, FALSE);
    return 0;
}
