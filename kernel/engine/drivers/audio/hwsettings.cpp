// The wave ports' stored hardware settings: position interpolation, do-not-pre-roll and the
// position bias, one key per port named after it ("Audio Hardware\Outputs\<port>"), loaded
// when a class acquires its devices and stored when it releases them.
#include <cstdio>

#include "kernel/engine/drivers/audio/wavedrv.h"
#include "kernel/foundation/metric.h"

namespace {

constexpr const char* kHardwareKey = "Audio Hardware";

struct Setting {
    LONG id;
    DWORD property;
};
constexpr Setting kOutputSettings[] = {{1004, KWPORTPROP_EXTRAPOLATE},
                                       {1005, KWPORTPROP_NO_PREROLL},
                                       {1006, KWPORTPROP_POSITION_BIAS}};

bool IsSurround(IKWAudioDriverClass* c) {
    AUDIODRVMODEL model = -1;
    return SUCCEEDED(c->GetModel(&model)) && model == AUDIODRV_SURROUND;
}

// The port's key below the class's settings; the name is read into 64 characters.
HKWMETRIC OpenPortKey(HKWMETRIC settings, IKWAudioOutPort* port) {
    char name[64] = {};
    port->GetName(name, sizeof name);
    char path[MAX_PATH];
    std::snprintf(path, sizeof path, "%s\\Outputs\\%s", kHardwareKey, name);
    HKWMETRIC key = nullptr;
    return SUCCEEDED(KwMetric_OpenSubKey(&key, settings, path)) ? key : nullptr;
}

// Walks the class's output ports with their keys, while the class's "Audio Hardware" key
// opens. Input ports are not carried by this kernel's wave classes yet.
template <class Visit>
bool ForEachPortKey(IKWAudioDriverClass* c, HKWMETRIC settings, Visit visit) {
    if (!c || IsSurround(c)) return false;
    HKWMETRIC hardware = nullptr;
    if (FAILED(KwMetric_OpenSubKey(&hardware, settings, kHardwareKey)) || !hardware) return false;
    for (IKWAudioOutPort* port : WaveDrvClass_OutPortList(c)) {
        if (HKWMETRIC key = OpenPortKey(settings, port)) {
            visit(port, key);
            KwMetric_Close(key);
        }
    }
    KwMetric_Close(hardware);
    return true;
}

}  // namespace

HRESULT WaveDrvClass_LoadHardwareSettings(IKWAudioDriverClass* c, HKWMETRIC settings) {
    ForEachPortKey(c, settings, [](IKWAudioOutPort* port, HKWMETRIC key) {
        for (const Setting& s : kOutputSettings) {
            if (KwDoesMetricExist(key, s.id, KWMETRIC_DWORD) != S_OK) continue;
            const LONG value = KwGetMetric(key, s.id);
            port->SetProperty(s.property, &value);
        }
    });
    return S_OK;
}

HRESULT WaveDrvClass_SaveHardwareSettings(IKWAudioDriverClass* c, HKWMETRIC settings) {
    const bool stored = ForEachPortKey(c, settings, [](IKWAudioOutPort* port, HKWMETRIC key) {
        for (const Setting& s : kOutputSettings) {
            LONG value = 0;
            if (port->GetProperty(s.property, &value) == S_OK) KwSetMetric(key, s.id, value);
        }
    });
    return stored ? 1 : 0;
}
