// libFuzzer target for the mixer's stream readers. The first byte chooses the reader, the rest
// is its stream: a bus state record (read with track data, then written again), a mixer data
// record with its bus states, the short form of the mixer properties, or a bus's track data
// applied to a project with tracks. Built only with Clang under KW_FUZZ; in other builds with
// tests its corpus is replayed.
#include <cstddef>
#include <cstdint>

#include "app/project/files/streamio.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "app/render/mixer/busstate.h"
#include "app/render/mixer/mixerdata.h"

namespace {

tKWPROJECT* Project() {
    static tKWPROJECT* p = [] {
        Prefs_SetDefaults(Prefs_Get());
        MixerPrefs_SetDefaults(MixerPrefs_Get());
        tKWPROJECT* made = Project_Create();
        for (int i = 0; i < 3; ++i) {
            tKWTRACK* t = nullptr;
            Project_CreateTrack(&t, made, KWTRACK_AUDIO, -1, "t");
        }
        return made;
    }();
    return p;
}

void ReadBusState(IStream* s) {
    BusStateRecord r;
    ProjMixer_InitBusState(&r);
    if (SUCCEEDED(ProjMixer_CreateBusState(s, TRUE, &r))) {
        IStream* out = nullptr;
        if (SUCCEEDED(ProjMixer_NewMemStream(&out))) {
            ProjMixer_PersistBusState(&r, out, TRUE, FALSE);
            out->Release();
        }
    }
    ProjMixer_ClearBusState(&r);
}

void ReadMixerData(IStream* s) {
    _tmixerprops m{};
    ProjMixer_CreateBusStates(s, TRUE, &m);
    ProjMixer_SetBusStateStream(&m, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    IStream* s = nullptr;
    if (FAILED(ProjMixer_NewMemStream(&s))) return 0;
    if (size > 1) ProjFile_WriteAll(s, data + 1, static_cast<ULONG>(size - 1));
    ProjMixer_Rewind(s);
    switch (data[0] % 4) {
        case 0:
            ReadBusState(s);
            break;
        case 1:
            ReadMixerData(s);
            break;
        case 2: {
            _tmixerprops m{};
            _tmixerprops::Create(s, 0, &m);
            break;
        }
        default:
            ProjMixer_ApplyTrackData(Project(), s);
            break;
    }
    s->Release();
    return 0;
}
