// Envelope sets and envelopes: creation, adding, lookup, removal, the id table of the standard
// insertion, default curves, curve menu indexes, show masks and the hook table. Not values or
// point editing (envelope_values.cpp, envelope_edit.cpp). UI thread under the project lock;
// called a handful of times per edit or load.
#include <algorithm>
#include <cstring>
#include <new>

#include "app/trackview/envelopes/envelope.h"
#include "app/trackview/envelopes/envelope_services.h"
#include "platform/memory.h"

namespace {

// Borrowed from the caller and never copied, so the table must outlive its use here. It is null
// until Envelope_SetHooks runs, and single entries may be null too, which is why each use tests
// both the table and the entry.
const EnvelopeHooks* g_hooks = nullptr;
EnvelopePrefs g_prefs = {1, 1, 1, 0, {0xFFFFFFFFu, 0xFFFFFFFFu}};

void RaiseProjectChange(DWORD bits) {
    if (g_hooks && g_hooks->projectChanged) g_hooks->projectChanged(bits);
}

// Adding or removing one of these ids is announced as KWENV_CHANGE_SURROUNDPAN by Envelope_AddNew
// and Envelope_Remove; both must ask the same question or the two announcements drift apart.
bool IsSurroundGroup(LONG id) {
    return id == KWENV_ID_PAN || id == KWENV_ID_FRONTREAR || id == KWENV_ID_SMOOTHNESS || id == KWENV_ID_LFE;
}

HRESULT CreatePointList(tKWLIST** list, LONG count) {
    return KwList_CreateExZ(list, sizeof(EnvelopePoint), std::max<LONG>(count, 1024), 1024,
                            KWLIST_ARRAY | KWLIST_ANYTHREAD, 0, 0, 0);
}

// Compares pointers, not ids, and gives -1 when the envelope is not in the set.
LONG IndexOf(const EnvelopeSet* set, const Envelope* e) {
    for (LONG i = 0; i < Envelope_GetCount(set); ++i)
        if (Envelope_GetAt(set, i) == e) return i;
    return -1;
}

// Keeps the set's envelope indexes pointing at the same envelopes after one is taken out.
void FixIndexAfterRemoval(LONG* index, LONG removed) {
    // With envelope 2 removed, an index of 2 becomes -1, 4 becomes 3 and 1 stays. An index already
    // at -1 also stays, since removed is never negative.
    if (*index == removed)
        *index = -1;
    else if (*index > removed)
        --*index;
}

}  // namespace

void Envelope_SetHooks(const EnvelopeHooks* hooks) {
    g_hooks = hooks;
}

const EnvelopeHooks* Envelope_GetHooks() {
    return g_hooks;
}

void Envelope_SetDefaultPrefs(EnvelopePrefs* prefs) {
    if (!prefs) return;
    prefs->volumeCurve = KWENV_CURVE_LINEAR;
    prefs->panCurve = KWENV_CURVE_LINEAR;
    prefs->fxCurve = KWENV_CURVE_LINEAR;
    prefs->followType = 0;
    prefs->showMask[0] = prefs->showMask[1] = 0xFFFFFFFFu;
}

// Hands out the live preferences, not a copy: what a caller writes takes effect at the next
// lookup, and no hook is told.
EnvelopePrefs* Envelope_GetPrefs() {
    return &g_prefs;
}

// Sets three fields and leaves the rest as they are, the envelope list included. The caller
// therefore passes a zeroed set, or one already emptied by Envelope_FreeAll; otherwise the old
// list pointer is carried on.
void Envelope_InitSet(EnvelopeSet* set, void* owner) {
    if (!set) return;
    set->kind = KWENV_TYPE_SET;
    set->owner = owner;
    set->editor = g_hooks && g_hooks->mainEditor ? g_hooks->mainEditor() : nullptr;
}

// Builds an envelope that belongs to no set yet. The caller owns it until Envelope_AddToSet
// returns S_OK. It starts with at least one point, because a null or empty point array is replaced
// by a default point.
HRESULT Envelope_Create(Envelope** out, float minimum, float maximum, float defaultValue, LONG id, LONG count,
                        const EnvelopePoint* points) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (count < 0) return E_INVALIDARG;
    if (!points) count = 0;  // without points: the one default point
    // Zeroed memory leaves the list pointers and marks null, so Envelope_Free can also clean up an
    // envelope that failed halfway through this function.
    auto* e = static_cast<Envelope*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Envelope)));
    if (!e) return E_OUTOFMEMORY;
    e->kind = KWENV_TYPE_ENVELOPE;
    e->plugInIndex = -1;
    e->valueType = KWENV_VALUE_NONE;
    e->id = id;
    e->minimum = minimum;
    e->maximum = maximum;
    e->defaultValue = defaultValue;
    e->defaultCurve = Envelope_DefaultCurveFor(id);
    HRESULT hr = CreatePointList(&e->points, count);
    if (SUCCEEDED(hr)) {
        if (count > 0) {
            hr = KwList_InsertList(e->points, -1, points, count);
        } else {
            // The cleared point lies at time 0, so the default value holds over the whole time
            // line.
            EnvelopePoint p{};
            p.value = defaultValue;
            p.curve = e->defaultCurve;
            hr = KwList_InsertList(e->points, -1, &p, 1);
        }
    }
    if (FAILED(hr)) {
        Envelope_Free(e);
        return hr;
    }
    *out = e;
    return S_OK;
}

// Frees the envelope and what it owns but does not touch the set's list. The caller must take the
// pointer out of the list as well, as Envelope_Remove does.
void Envelope_Free(Envelope* e) {
    if (!e) return;
    if (e->points) KwList_Destroy(e->points);
    if (e->enumTexts) KwList_Destroy(e->enumTexts);
    if (e->marks) GlobalFree(e->marks);
    HeapFree(GetProcessHeap(), 0, e);
}

// Takes over the envelope only on S_OK. S_FALSE means that the id is already in the set and the
// caller still owns the envelope, so a plain SUCCEEDED test would mistake a refusal for an
// adoption.
HRESULT Envelope_AddToSet(EnvelopeSet* set, Envelope* e, LONG index) {
    if (!set || !e) return E_INVALIDARG;
    if (!set->envelopes) {
        HRESULT hr = KwList_CreateExZ(&set->envelopes, sizeof(void*), 64, 64, KWLIST_ANYTHREAD, 0, 0, 0);
        if (FAILED(hr)) return hr;
    }
    if (Envelope_Find(set, e->id)) return S_FALSE;
    e->set = set;
    // The list stores pointers, so the insertion is given the address of a variable that holds the
    // pointer.
    void* word = e;
    HRESULT hr = KwList_InsertList(set->envelopes, index, &word, 1);
    if (FAILED(hr)) {
        e->set = nullptr;
        if (set->envelopes->nItems == 0) {
            KwList_Destroy(set->envelopes);
            set->envelopes = nullptr;
        }
    }
    return hr;
}

HRESULT Envelope_AddNew(EnvelopeSet* set, LONGLONG spanStart, LONGLONG spanLength, float minimum, float maximum,
                        float defaultValue, LONG id, LONG count, const EnvelopePoint* points) {
    if (!set) return E_INVALIDARG;
    // The span belongs to the whole set, not to the new envelope: each call replaces it for the
    // envelopes already there.
    set->spanStart = spanStart;
    set->spanLength = spanLength;
    Envelope* e = nullptr;
    HRESULT hr = Envelope_Create(&e, minimum, maximum, defaultValue, id, count, points);
    if (FAILED(hr)) return hr;
    hr = Envelope_AddToSet(set, e, -1);
    // Tests for S_OK rather than failure, because S_FALSE (id taken) also leaves the new envelope
    // unowned, and it would leak.
    if (hr != S_OK) {
        Envelope_Free(e);
        return hr;
    }
    set->current = IndexOf(set, e);
    if (IsSurroundGroup(id)) RaiseProjectChange(KWENV_CHANGE_SURROUNDPAN);
    return S_OK;
}

// The named ids are tested before the number ranges, so they get their own limits wherever their
// numbers lie. Id 32 gives 0 to 1 with default 1, id 70 gives 0 to 2 with default 1, and id 100 is
// refused unless it is one of the named ids. On FALSE the outputs stay unwritten, and each output
// may be null.
BOOL Envelope_GetStandardRange(LONG id, float* minimum, float* maximum, float* defaultValue) {
    float lo = 0.0f, hi = 2.0f, def = 1.0f;
    if (id == KWENV_ID_PAN || id == KWENV_ID_FRONTREAR || id == KWENV_ID_FXSEND) {
        lo = -1.0f;
        hi = 1.0f;
        def = 0.0f;
    } else if (id == KWENV_ID_SMOOTHNESS || id == 32) {
        hi = 1.0f;
    } else if (!((id >= 0 && id <= 34) || (id >= 65 && id <= 96))) {
        return FALSE;
    }
    if (minimum) *minimum = lo;
    if (maximum) *maximum = hi;
    if (defaultValue) *defaultValue = def;
    return TRUE;
}

HRESULT Envelope_InsertDefault(void* project, EnvelopeSet* set, LONG ownerKind, LONG id) {
    if (!set) return E_INVALIDARG;
    float lo, hi, def;
    if (!Envelope_GetStandardRange(id, &lo, &hi, &def)) return Envelope_IsFxParamId(id) ? S_FALSE : E_INVALIDARG;
    const bool secondKind = id == 32 || id == KWENV_ID_FXSEND;
    // Owner kind 2 takes the standard ids except 32 and the FX send, and owner kind 3 takes just
    // those two. So id 32 goes on with kind 3 but returns S_FALSE with kind 2, and any other kind
    // returns S_FALSE for every id.
    if (ownerKind == 2 ? secondKind : !(ownerKind == 3 && secondKind)) return S_FALSE;
    if (g_hooks && g_hooks->lockProject) g_hooks->lockProject(project, 1);
    // The count of 1 has no effect without points: Envelope_Create sets it to 0 and makes the
    // default point. The result is kept instead of returned at once, so that the unlock below runs
    // on failure too.
    HRESULT hr = Envelope_AddNew(set, 0, KWENV_SPAN_ALL, lo, hi, def, id, 1, nullptr);
    if (g_hooks && g_hooks->unlockProject) g_hooks->unlockProject(project, 1);
    return hr;
}

Envelope* Envelope_Find(const EnvelopeSet* set, LONG id) {
    for (LONG i = 0; i < Envelope_GetCount(set); ++i) {
        Envelope* e = Envelope_GetAt(set, i);
        if (e && e->id == id) return e;
    }
    return nullptr;
}

LONG Envelope_CountForPlugIn(const EnvelopeSet* set, LONG plugInIndex) {
    LONG n = 0;
    for (LONG i = 0; i < Envelope_GetCount(set); ++i) {
        const Envelope* e = Envelope_GetAt(set, i);
        if (e && e->plugInIndex == plugInIndex) ++n;
    }
    return n;
}

LONG Envelope_Remove(EnvelopeSet* set, LONG id) {
    Envelope* e = Envelope_Find(set, id);
    if (!e) return 0;
    // Counted while the envelope is still in the set, so 1 means that it is the plug-in's last.
    // The hooks run before the removal and still find the envelope there.
    if (e->plugInIndex != -1 && Envelope_CountForPlugIn(set, e->plugInIndex) == 1)
        RaiseProjectChange(KWENV_CHANGE_PLUGINAUTOMATION);
    if (IsSurroundGroup(id)) RaiseProjectChange(KWENV_CHANGE_SURROUNDPAN);
    // The position has to be found before the envelope is freed and its list entry deleted.
    const LONG index = IndexOf(set, e);
    Envelope_Free(e);
    KwList_DeleteList(set->envelopes, index, 1, FALSE);
    FixIndexAfterRemoval(&set->current, index);
    FixIndexAfterRemoval(&set->hit, index);
    return 1;
}

// Leaves the set itself usable: the list pointer goes back to null, so a second call does nothing
// and the next Envelope_AddToSet makes a new list. No project change is raised.
void Envelope_FreeAll(EnvelopeSet* set) {
    if (!set || !set->envelopes) return;
    for (LONG i = set->envelopes->nItems - 1; i >= 0; --i) Envelope_Free(Envelope_GetAt(set, i));
    KwList_Destroy(set->envelopes);
    set->envelopes = nullptr;
}

HRESULT Envelope_ResetPoints(Envelope* e) {
    if (!e || !e->points) return E_INVALIDARG;
    EnvelopePoint p{};
    p.value = e->defaultValue;
    p.curve = e->defaultCurve;
    // Forces the list to one item whether it held many or none, and the line after the check
    // overwrites that item, so no old point survives.
    HRESULT hr = KwList_ArrayForceItemCount(e->points, 1, FALSE);
    if (FAILED(hr)) return hr;
    *Envelope_GetPoints(e) = p;
    return S_OK;
}

LONG Envelope_CurveCodeToIndex(LONG code) {
    switch (code) {
        case KWENV_CURVE_HOLD:
            return 1;
        case KWENV_CURVE_FAST:
            return 2;
        case KWENV_CURVE_SLOW:
            return 3;
        case KWENV_CURVE_SMOOTH:
            return 4;
        case KWENV_CURVE_SHARP:
            return 5;
        default:
            return 0;
    }
}

LONG Envelope_CurveIndexToCode(LONG index) {
    // The order must match the numbers in Envelope_CurveCodeToIndex, since the two functions undo
    // each other: FAST gives 2, and 2 gives FAST.
    static const LONG kCodes[6] = {KWENV_CURVE_LINEAR, KWENV_CURVE_HOLD,   KWENV_CURVE_FAST,
                                   KWENV_CURVE_SLOW,   KWENV_CURVE_SMOOTH, KWENV_CURVE_SHARP};
    return index >= 0 && index < 6 ? kCodes[index] : KWENV_CURVE_LINEAR;
}

LONG Envelope_DefaultCurveFor(LONG id) {
    if (id == KWENV_ID_VOLUME || (id >= 4 && id <= 29) || (id >= 65 && id <= 96)) return g_prefs.volumeCurve;
    if (id == KWENV_ID_PAN || id == KWENV_ID_FRONTREAR || id == KWENV_ID_SMOOTHNESS) return g_prefs.panCurve;
    if (Envelope_IsFxParamId(id)) return g_prefs.fxCurve;
    return KWENV_CURVE_LINEAR;
}

BOOL Envelope_IsKindShown(LONG id) {
    // Ids 0 to 64 share 32 bits, so 5, 37 and their like are shown and hidden together, and 64
    // falls on bit 0. Ids 65 to 96 have a bit each in the second mask, 65 on bit 0 and 96 on bit
    // 31.
    if (id >= 0 && id <= 64) return (g_prefs.showMask[0] >> (id % 32)) & 1u;
    if (id >= 65 && id <= 96) return (g_prefs.showMask[1] >> (id - 65)) & 1u;
    return FALSE;
}

void Envelope_SetKindShown(LONG id, BOOL on) {
    DWORD* mask;
    DWORD bit;
    if (id >= 0 && id <= 64) {
        mask = &g_prefs.showMask[0];
        bit = 1u << (id % 32);
    } else if (id >= 65 && id <= 96) {
        mask = &g_prefs.showMask[1];
        bit = 1u << (id - 65);
    } else {
        // Ids without a bit change nothing, so the hook below is not called for them. For the
        // others it is called even when the bit already had that value.
        return;
    }
    *mask = on ? (*mask | bit) : (*mask & ~bit);
    if (g_hooks && g_hooks->uiChanged) g_hooks->uiChanged(KWENV_UICHANGE_SHOWMASK);
}
