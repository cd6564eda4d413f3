// The wave ports' stored hardware settings: position interpolation, do-not-pre-roll and the
// position bias, one key per port named after it ("Audio Hardware\Outputs\<port>" and
// "Audio Hardware\Inputs\<port>"), loaded when a class acquires its devices and stored when
// it releases them.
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
// Input ports have no pre-roll.
constexpr Setting kInputSettings[] = {{1004, KWPORTPROP_EXTRAPOLATE}, {1006, KWPORTPROP_POSITION_BIAS}};

bool IsSurround(IKWAudioDriverClass* c) {
    AUDIODRVMODEL model = -1;
    return SUCCEEDED(c->GetModel(&model)) && model == AUDIODRV_SURROUND;
}

// The port's key below the class's settings ("Outputs" or "Inputs"); the name is read into
// 64 characters.
template <class Port>
HKWMETRIC OpenPortKey(HKWMETRIC settings, Port* port, const char* side) {
    char name[64] = {};
    port->GetName(name, sizeof name);
    char path[MAX_PATH];
    std::snprintf(path, sizeof path, "%s\\%s\\%s", kHardwareKey, side, name);
    HKWMETRIC key = nullptr;
    return SUCCEEDED(KwMetric_OpenSubKey(&key, settings, path)) ? key : nullptr;
}

// One port with its key: applies the table's settings one way or the other.
template <class Port, size_t N>
void VisitPort(HKWMETRIC settings, Port* port, const char* side, const Setting (&table)[N], bool store) {
    HKWMETRIC key = OpenPortKey(settings, port, side);
    if (!key) return;
    for (const Setting& s : table) {
        if (store) {
            LONG value = 0;
            if (port->GetProperty(s.property, &value) == S_OK) KwSetMetric(key, s.id, value);
        } else if (KwDoesMetricExist(key, s.id, KWMETRIC_DWORD) == S_OK) {
            const LONG value = KwGetMetric(key, s.id);
            port->SetProperty(s.property, &value);
        }
    }
    KwMetric_Close(key);
}

// Loads or stores the settings of the class's output and input ports, while the class's
// "Audio Hardware" key opens.
bool VisitAll(IKWAudioDriverClass* c, HKWMETRIC settings, bool store) {
    if (!c || IsSurround(c)) return false;
    HKWMETRIC hardware = nullptr;
    if (FAILED(KwMetric_OpenSubKey(&hardware, settings, kHardwareKey)) || !hardware) return false;
    // The output list as the class holds it: its enumerator would acquire the class again
    // from inside its own acquire and release.
    for (IKWAudioOutPort* port : WaveDrvClass_OutPortList(c)) VisitPort(settings, port, "Outputs", kOutputSettings, store);
    IEnumKWAudioInPort* inputs = nullptr;
    if (SUCCEEDED(c->EnumInPorts(&inputs)) && inputs) {
        IKWAudioInPort* port = nullptr;
        while (inputs->Next(1, &port, nullptr) == S_OK && port) {
            VisitPort(settings, port, "Inputs", kInputSettings, store);
            port->Release();
            port = nullptr;
        }
        inputs->Release();
    }
    KwMetric_Close(hardware);
    return true;
}

}  // namespace

HRESULT WaveDrvClass_LoadHardwareSettings(IKWAudioDriverClass* c, HKWMETRIC settings) {
    VisitAll(c, settings, false);
    return S_OK;
}

HRESULT WaveDrvClass_SaveHardwareSettings(IKWAudioDriverClass* c, HKWMETRIC settings) {
    return VisitAll(c, settings, true) ? 1 : 0;
}
