// Stand-ins for the shell, track view and envelope services the older-project conversion
// calls. Kept to what the conversion needs; the owning subsystems replace them.
#include "app/project/files/legacy_services.h"

#include <cstring>
#include <new>

#include "app/project/model/shell_services.h"
#include "kernel/foundation/kwlist.h"
#include "platform/files.h"

namespace {
BOOL g_trackAreaOption = FALSE;
}  // namespace

BOOL App_HasDiskSpace(ULONGLONG bytes) {
    ULARGE_INTEGER avail{}, total{}, freeBytes{};
    if (!GetDiskFreeSpaceExA(App_GetTempFolder(), &avail, &total, &freeBytes)) return FALSE;
    const ULONGLONG reserve = 1000ull * 1024;
    return avail.QuadPart >= reserve && avail.QuadPart - reserve >= bytes;
}

HRESULT OpenList_CopyFromRemovable(const char*, char* out, DWORD) {
    if (out) out[0] = 0;
    return S_OK;
}

BOOL TrackView_GetTrackAreaOption() {
    return g_trackAreaOption;
}
void TrackView_SetTrackAreaOption(BOOL on) {
    g_trackAreaOption = on ? TRUE : FALSE;
}

tKWENVELOPE* Envelope_Find(EnvelopeSet* set, DWORD id) {
    if (!set || !set->envelopes) return nullptr;
    for (LONG i = 0; i < set->envelopes->nItems; ++i) {
        auto* e = static_cast<tKWENVELOPE*>(KwList_Word(set->envelopes, i));
        if (e && e->id == id) return e;
    }
    return nullptr;
}

tKWENVELOPE* Envelope_AddNew(EnvelopeSet* set, float minimum, float maximum, float defaultValue, DWORD id) {
    if (!set) return nullptr;
    if (!set->envelopes && FAILED(KwList_CreateExZ(&set->envelopes, sizeof(void*), 0, 0, KWLIST_ANYTHREAD, 0, 0, 0)))
        return nullptr;
    auto* e = new (std::nothrow) tKWENVELOPE{id, minimum, maximum, defaultValue, {}};
    if (!e) return nullptr;
    void* word = e;
    if (FAILED(KwList_InsertList(set->envelopes, set->envelopes->nItems, &word, 1))) {
        delete e;
        return nullptr;
    }
    return e;
}

HRESULT Envelope_AppendPoint(tKWENVELOPE* e, LONGLONG time, float value, LONG curve) {
    if (!e) return E_POINTER;
    try {
        e->points.push_back({time, value, curve});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void Envelope_FreeSet(EnvelopeSet* set) {
    if (!set || !set->envelopes) return;
    for (LONG i = 0; i < set->envelopes->nItems; ++i) delete static_cast<tKWENVELOPE*>(KwList_Word(set->envelopes, i));
    KwList_Destroy(set->envelopes);
    set->envelopes = nullptr;
}
