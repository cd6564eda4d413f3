// Stand-ins for the shell, track view and mixer services the older-project conversion
// calls. Kept to what the conversion needs; the owning subsystems replace them.
#include "app/project/files/legacy_services.h"

#include <cstring>
#include <new>

#include "app/project/model/shell_services.h"
#include "kernel/foundation/kwlist.h"
#include "platform/files.h"

namespace {
BOOL g_trackAreaOption = FALSE;

void PutU32(std::vector<BYTE>* s, DWORD v) {
    for (int i = 0; i < 4; ++i) s->push_back(static_cast<BYTE>(v >> (8 * i)));
}
void PutF32(std::vector<BYTE>* s, float f) {
    DWORD v;
    std::memcpy(&v, &f, 4);
    PutU32(s, v);
}
}  // namespace

BOOL App_HasDiskSpace(ULONGLONG bytes) {
    ULARGE_INTEGER avail{}, total{}, freeBytes{};
    if (!GetDiskFreeSpaceExA(App_GetTempFolder(), &avail, &total, &freeBytes)) return FALSE;
    const ULONGLONG reserve = 1000ull * 1024;
    return avail.QuadPart >= reserve && avail.QuadPart - reserve >= bytes;
}

BOOL TrackView_GetTrackAreaOption() {
    return g_trackAreaOption;
}
void TrackView_SetTrackAreaOption(BOOL on) {
    g_trackAreaOption = on ? TRUE : FALSE;
}

void ProjMixer_InitBusState(tKWBUSSTATE* s) {
    if (!s) return;
    *s = {};
    s->levels[0] = s->levels[1] = KWBUS_DEFAULT_LEVEL;
}

HRESULT ProjMixer_PersistBusState(const tKWBUSSTATE* s, std::vector<BYTE>* out, DWORD, DWORD) {
    if (!s || !out) return E_POINTER;
    try {
        PutU32(out, 28);
        PutU32(out, static_cast<DWORD>(s->index));
        PutF32(out, s->levels[0]);
        PutF32(out, s->levels[1]);
        PutU32(out, s->switches[0] ? 1 : 0);
        PutU32(out, s->switches[1] ? 1 : 0);
        PutU32(out, s->fxData ? s->fxBytes : 0);
        if (s->fxData && s->fxBytes) out->insert(out->end(), s->fxData, s->fxData + s->fxBytes);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}
