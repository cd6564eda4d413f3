// libFuzzer target for the stored bus row record: the input is the client stream a bus state
// carries (its key, the row record and the envelope set), re-created onto an engine bus (the
// test driver's mixer) of a project whose main view exists, then written again. Built only with Clang under KW_FUZZ; in other
// builds with tests its corpus is replayed.
#include <cstddef>
#include <cstdint>

#include "app/project/document/current.h"
#include "app/project/files/streamio.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/render/mixer/tests/mixerrig.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/tvtypes.h"

namespace {

tKWPROJECT* Project() {
    static tKWPROJECT* p = [] {
        tKWPROJECT* made = Project_Create();
        Project_SetCurrent(made);
        static MixerRig* engine = new MixerRig;  // lives as long as the process
        (void)engine;
        MixerRig::Open(made);
        static TrackViewWnd view{};
        TrackView_SetMainView(&view);
        return made;
    }();
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    IKWMixerIn* master = ProjMixer_GetMasterBus(Project());
    if (!master) return 0;
    IStream* s = nullptr;
    if (FAILED(ProjMixer_NewMemStream(&s))) return 0;
    if (size) ProjFile_WriteAll(s, data, static_cast<ULONG>(size));
    if (ProjMixer_ReadBusClient(s, master) == S_OK) {
        tKWLIST* streams = nullptr;
        if (SUCCEEDED(ProjMixer_CaptureBusClients(master, &streams))) ProjMixer_FreeClientStreams(streams);
    }
    s->Release();
    ProjMixer_DetachBusClient(master, KWBUSCLIENT_TRACKVIEW);
    return 0;
}
