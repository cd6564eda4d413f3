// The track view's bus row records: their operations and stored form, the rows' accessors and
// the pan lane's owner object. The row's layout record is the bus area's; the name shown is the
// track list's display name.
#include "app/trackview/busrows/busrows.h"

#include "app/console/panner/panner.h"
#include "app/project/files/enveloperecords.h"
#include "app/project/files/streamio.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/render/mixer/viewhooks.h"
#include "app/trackview/busrows/busfxauto.h"
#include "app/trackview/busrows/panconvert.h"
#include "app/tracklist/busnames.h"
#include "kernel/foundation/kwstring.h"
#include "platform/memory.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Null while no view is registered. Then ReadRow and AttachMainViewRow return S_FALSE and
// TrackView_CreateBusClientFromStream returns null.
TrackViewWnd* g_mainView = nullptr;
const BusRowsViewAccess* g_viewAccess = nullptr;
void (*g_freeLayout)(void* layout) = nullptr;

template <typename T>
T* NewBlock() {
    // GPTR zero-fills the block, so every pointer in a new record starts null.
    // TrackView_BusClientDestroy relies on this when set-up stops halfway.
    return static_cast<T*>(GlobalAlloc(GPTR, sizeof(T)));
}

// The cast holds only while base stays the first member of TrackViewBusClient. A null record stays
// null, which the callers test for.
TrackViewBusClient* AsRow(BusClientRecord* r) {
    return reinterpret_cast<TrackViewBusClient*>(r);
}

// Falls back to the current project in three cases: no view, no access table installed, or a table
// that answers null.
tKWPROJECT* ProjectOf(const TrackViewWnd* view) {
    tKWPROJECT* project = view && g_viewAccess ? g_viewAccess->project(view) : nullptr;
    return project ? project : Project_GetCurrent();
}

// Bit 0 of free decides whether the block is released; the bus it points to is left alone.
void DestroyPanLaneOwner(BusPanLaneOwner* owner, LONG free) {
    if (owner && (free & 1)) GlobalFree(owner);
}

tKWPROJECT* PanLaneProject(BusPanLaneOwner*) {
    return Project_GetCurrent();
}

const BusPanLaneOwnerOps kPanLaneOps = {DestroyPanLaneOwner, Envelope_BusLaneApplyPan, Envelope_BusLaneGetSet,
                                        PanLaneProject, Envelope_BusLaneIsPannable};

const BusClientOps kRowOps = {TrackView_BusClientDestroy, TrackView_BusClientInit, TrackView_BusClientRefresh,
                              TrackView_BusClientPersist, TrackView_BusClientLoad};

// The mixer's way to the rows' records: re-creation from a client stream, and the envelopes.
HRESULT ReadRow(IStream* s, IKWMixerIn* bus, LONG_PTR arg, BusClientRecord** out) {
    *out = nullptr;
    if (!TrackView_GetMainView()) return S_FALSE;  // kept until a view can hold it
    TrackViewBusClient* r = TrackView_CreateBusClientFromStream(s, bus, arg);
    // The view was checked above, so null here means that memory, set-up or loading failed; all
    // three are reported as a read failure.
    if (!r) return KWERR_READFAILED;
    *out = &r->base;
    return S_OK;
}

// The key test guards the cast: a client record with another key need not be a TrackViewBusClient.
EnvelopeSet* RowEnvelopes(BusClientRecord* r) {
    return r && r->key == KWBUSCLIENT_TRACKVIEW ? &AsRow(r)->envelopes : nullptr;
}

const tKWBUSCLIENTKIND kRowKind = {ReadRow, RowEnvelopes};

// A bus the mixer adds with effects gets the main view's record before they go on.
HRESULT AttachMainViewRow(IKWMixerIn* bus) {
    TrackViewWnd* view = TrackView_GetMainView();
    // S_FALSE is a success code, so a missing view does not count as a failure to add the bus.
    return view ? TrackView_EnsureBusClient(view, bus) : S_FALSE;
}

const tKWMIXERVIEWHOOKS kViewHooks = {Envelope_ConvertPanForMixerType, AttachMainViewRow};

}  // namespace

void BusRows_InstallViewAccess(const BusRowsViewAccess* access) {
    // Only the pointer is kept, so the caller's table must outlive its use here.
    g_viewAccess = access;
}
KW_INSTALL_TABLE("bus rows' view", g_viewAccess);

const BusRowsViewAccess* BusRows_GetViewAccess() {
    return g_viewAccess;
}

TrackViewWnd* TrackView_GetMainView() {
    return g_mainView;
}

void TrackView_SetMainView(TrackViewWnd* view) {
    g_mainView = view;
}

void TrackView_BusClientDestroy(BusClientRecord* record, LONG free) {
    TrackViewBusClient* r = AsRow(record);
    if (!r) return;
    if (r->rowLayout) {
        if (g_freeLayout)
            g_freeLayout(r->rowLayout);
        else
            GlobalFree(r->rowLayout);
    }
    r->rowLayout = nullptr;
    Envelope_FreeAll(&r->envelopes);
    if (r->fxAutomation) {
        // This call also destroys the list itself, so only the pointer is left to clear.
        FxAuto_DetachBusFx(r->fxAutomation, r->base.bus);
        r->fxAutomation = nullptr;
    }
    if (r->ownerInfo) GlobalFree(r->ownerInfo);
    r->ownerInfo = nullptr;
    if (r->panLaneOwner) r->panLaneOwner->ops->destroy(r->panLaneOwner, 1);
    r->panLaneOwner = nullptr;
    // The base table must be in place before the next call. Through kRowOps, destroy would enter
    // this function again and never end. The record may be gone after that call, so nothing
    // touches it afterwards.
    r->base.ops = &ProjMixer_BaseClientOps;
    r->base.ops->destroy(&r->base, free);
}

// Needs base.bus, which TrackView_InitBusClient sets. It can run again on the same record: the two
// owner blocks are reused, while the envelopes are replaced by an empty set. After E_OUTOFMEMORY
// the record is half built, and the creating functions here destroy it.
HRESULT TrackView_BusClientInit(BusClientRecord* record) {
    TrackViewBusClient* r = AsRow(record);
    if (!r) return E_POINTER;
    r->project = Project_GetCurrent();
    if (!r->ownerInfo) {
        r->ownerInfo = NewBlock<BusEnvelopeOwner>();
        if (!r->ownerInfo) return E_OUTOFMEMORY;
        r->ownerInfo->type = KWENV_OWNER_BUS;
        r->ownerInfo->bus = r->base.bus;
    }
    // The old envelopes must be freed before the set is overwritten, or their pointers would be
    // lost.
    Envelope_FreeAll(&r->envelopes);
    r->envelopes = EnvelopeSet{};
    Envelope_InitSet(&r->envelopes, r->ownerInfo);
    if (!r->panLaneOwner) {
        r->panLaneOwner = NewBlock<BusPanLaneOwner>();
        if (!r->panLaneOwner) return E_OUTOFMEMORY;
        r->panLaneOwner->ops = &kPanLaneOps;
        r->panLaneOwner->bus = r->base.bus;
    }
    // This is the default height; TrackView_BusClientLoad runs after set-up and may replace it
    // with the stored one.
    r->rowHeight = Prefs_Get()->trackHeight;
    TrackList_GetBusDisplayName(r->base.bus, r->name, sizeof r->name);
    return S_OK;
}

// Brings only the project and the name up to date; height, minimized state and envelopes keep
// their values.
LONG TrackView_BusClientRefresh(BusClientRecord* record, LONG) {
    TrackViewBusClient* r = AsRow(record);
    if (!r) return 0;
    r->project = Project_GetCurrent();
    TrackList_GetBusDisplayName(r->base.bus, r->name, sizeof r->name);
    return 0;
}

HRESULT TrackView_BusClientPersist(BusClientRecord* record, IStream* s, LONG) {
    TrackViewBusClient* r = AsRow(record);
    if (!r || !s) return E_POINTER;
    // The order key, row record, envelopes is the stored format, and loading reads the last two in
    // the same order. After a failure the later parts are skipped and the first error is returned.
    HRESULT hr = ProjMixer_PersistClientKey(record, s);
    KwRecord<KWBUSROW_RECORD> row;
    row.I32(0, KWBUSROW_RECORD);
    row.I32(4, KWBUSROW_VERSION);
    row.I32(8, static_cast<DWORD>(r->minimized & KWBUSROW_MINIMIZED));
    row.I32(12, static_cast<DWORD>(r->rowHeight));
    if (SUCCEEDED(hr)) hr = row.Write(s);
    if (SUCCEEDED(hr)) hr = Track_PersistEnvelope(&r->envelopes, s, TRUE);
    return hr;
}

HRESULT TrackView_BusClientLoad(BusClientRecord* record, IStream* s, LONG_PTR) {
    TrackViewBusClient* r = AsRow(record);
    if (!r || !s) return E_POINTER;
    // Another size is no row record of ours: the envelope set is read from where it stands.
    if (ProjFile_PeekRecordSize(s) == KWBUSROW_RECORD) {
        // A record of this size but another version is still read past, so the envelopes come next
        // in the stream. Height and minimized state then keep their set-up values.
        KwRecord<KWBUSROW_RECORD> row;
        if (SUCCEEDED(row.Read(s)) && row.U32(4) == KWBUSROW_VERSION) {
            r->minimized = row.S32(8) & KWBUSROW_MINIMIZED;
            r->rowHeight = row.S32(12);
        }
    }
    // Uses the project and ownerInfo filled in by TrackView_BusClientInit, so set-up has to come
    // first.
    return Track_CreateEnvelope(s, TRUE, r->project, &r->envelopes, r->ownerInfo);
}

LONG TrackView_GetBusCount(TrackViewWnd* view) {
    tKWPROJECT* p = ProjectOf(view);
    tKWLIST* list = p ? ProjMixer_GetBusList(p) : nullptr;
    // A list of four buses gives three rows; a list of one or none gives 0.
    return list && list->nItems > 1 ? list->nItems - 1 : 0;
}

IKWMixerIn* TrackView_GetBus(TrackViewWnd* view, LONG row) {
    tKWPROJECT* p = ProjectOf(view);
    // The largest LONG is refused because row + 1 below would overflow.
    if (!p || row < 0 || row == 0x7FFFFFFF) return nullptr;
    return ProjMixer_GetBusAt(p, row + 1);
}

TrackViewBusClient* TrackView_GetBusViewClient(TrackViewWnd* view, LONG row) {
    return AsRow(ProjMixer_FindBusClient(TrackView_GetBus(view, row), KWBUSCLIENT_TRACKVIEW));
}

// Searches the current project's list, not a particular view's. List positions 0 and 1 both give
// row 0, and position 3 gives row 2. A bus that is not found gives the last row: with four buses,
// 4 - 2 = 2.
LONG TrackView_BusRowOfBus(IKWMixerIn* bus) {
    tKWPROJECT* p = Project_GetCurrent();
    tKWLIST* list = p ? ProjMixer_GetBusList(p) : nullptr;
    if (!list) return -1;
    for (LONG i = 0; i < list->nItems; ++i)
        if (KwList_Word(list, i) == bus) return i > 0 ? i - 1 : 0;
    return list->nItems - 2;
}

// Expects a zero-filled block, since the fields not set here are left as they are.
TrackViewBusClient* TrackView_InitBusClient(TrackViewBusClient* r, TrackViewWnd* view, IKWMixerIn* bus) {
    if (!r) return nullptr;
    r->base.ops = &kRowOps;
    r->base.key = KWBUSCLIENT_TRACKVIEW;
    r->base.bus = bus;
    r->view = view;
    r->fxAutomation = nullptr;
    return r;
}

TrackViewBusClient* TrackView_CreateBusClientFromStream(IStream* s, IKWMixerIn* bus, LONG_PTR arg) {
    TrackViewWnd* view = TrackView_GetMainView();
    if (!view) return nullptr;
    auto* r = TrackView_InitBusClient(NewBlock<TrackViewBusClient>(), view, bus);
    if (!r) return nullptr;
    HRESULT hr = r->base.ops->setUp(&r->base);
    // The slot called owner does the loading here. Without a stream the record keeps its set-up
    // defaults.
    if (SUCCEEDED(hr) && s) hr = r->base.ops->owner(&r->base, s, arg);
    if (FAILED(hr)) {
        r->base.ops->destroy(&r->base, 1);
        return nullptr;
    }
    return r;
}

HRESULT TrackView_EnsureBusClients(TrackViewWnd* view) {
    tKWPROJECT* p = ProjectOf(view);
    tKWLIST* list = p ? ProjMixer_GetBusList(p) : nullptr;
    if (!list) return E_FAIL;
    // Buses that all have their records already are no failure.
    HRESULT hr = S_OK;
    // The preview bus gets no record. For the others the first failure ends the loop, and records
    // made before it stay attached.
    IKWMixerIn* preview = ProjMixer_GetPreviewBus(p);
    for (LONG i = 0; i < list->nItems; ++i) {
        auto* bus = static_cast<IKWMixerIn*>(KwList_Word(list, i));
        if (bus == preview) continue;
        if (BusClientRecord* existing = ProjMixer_FindBusClient(bus, KWBUSCLIENT_TRACKVIEW)) {
            existing->ops->changed(existing, 0);
            continue;
        }
        hr = TrackView_EnsureBusClient(view, bus);
        if (FAILED(hr)) return hr;
    }
    return hr;
}

HRESULT TrackView_EnsureBusClient(TrackViewWnd* view, IKWMixerIn* bus) {
    if (!bus) return E_POINTER;
    if (ProjMixer_FindBusClient(bus, KWBUSCLIENT_TRACKVIEW)) return S_FALSE;
    auto* r = TrackView_InitBusClient(NewBlock<TrackViewBusClient>(), view, bus);
    if (!r) return E_OUTOFMEMORY;
    HRESULT hr = r->base.ops->setUp(&r->base);
    // Attached only after set-up succeeded, so the bus never holds a half-built record. On failure
    // the record is still ours to destroy.
    if (SUCCEEDED(hr)) hr = ProjMixer_AttachBusClient(bus, &r->base);
    if (FAILED(hr)) r->base.ops->destroy(&r->base, 1);
    return hr;
}

HRESULT TrackView_BusClientEnsureList(TrackViewBusClient* r) {
    if (!r) return E_POINTER;
    // S_FALSE passes a FAILED test, so FxAuto_AddBusFxFeed carries on with the existing list.
    if (r->fxAutomation) return S_FALSE;
    return KwList_CreateExZ(&r->fxAutomation, sizeof(void*), 0, 0, KWLIST_LOCKED | KWLIST_HEAPITEMS | KWLIST_ANYTHREAD,
                            0, 0, 0);
}

HRESULT TrackView_BusClientFreeList(TrackViewBusClient* r) {
    if (!r) return E_POINTER;
    if (!r->fxAutomation) return S_FALSE;
    tKWLIST* list = r->fxAutomation;
    // Cleared first so that the record never points to a destroyed list. The feeds' cursors and
    // callbacks must already have been released, as FxAuto_RemoveBusFxFeed does.
    r->fxAutomation = nullptr;
    return KwList_Destroy(list);
}

HRESULT Envelope_BusLaneApplyPan(BusPanLaneOwner* owner, const RECT* screen) {
    if (!owner || !owner->bus) return E_POINTER;
    Panner_OpenForBusAt(owner->bus, screen);
    return S_OK;
}

EnvelopeSet* Envelope_BusLaneGetSet(BusPanLaneOwner* owner) {
    return owner ? ProjMixer_GetBusEnvelopes(owner->bus) : nullptr;
}

BOOL Envelope_BusLaneIsPannable(BusPanLaneOwner* owner) {
    if (!owner || !owner->bus) return FALSE;
    // A bus pans when it feeds the mix and its pan mode word does not switch the panner off.
    IKWMixerIn* b = owner->bus;
    const tKWPROJECT* p = Project_GetCurrent();
    const LONG number = b->GetNumber();
    // Bus numbers start at 1, so sub bus 3 reads busRouting[2]; a negative word there counts as
    // feeding the mix. The range test must precede the index. Without a current project only the
    // master can qualify.
    const bool toMaster = b->GetKind() == KWBUS_MASTER ||
                          (b->GetKind() == KWBUS_SUB && p && number >= 1 && number <= KWMIXER_BUS_WORDS &&
                           p->mixerProps.busRouting[number - 1] < 0);
    float x = 0;
    LONG w[6] = {};
    if (FAILED(b->GetPan(&x, &w[0], &w[1], &w[2], &w[3], &w[4], &w[5]))) return FALSE;
    return toMaster && w[4] != 8 ? TRUE : FALSE;
}

void BusRows_InstallLayoutFree(void (*freeLayout)(void* layout)) {
    // Looked up when a record is destroyed, not when its layout is made, so the routine must suit
    // layouts that already exist.
    g_freeLayout = freeLayout;
}
KW_INSTALL_SLOTS("bus rows' layout free", g_freeLayout);

void BusRows_Install() {
    // Both tables have static storage, so the pointers given to the mixer stay valid while the
    // program runs.
    ProjMixer_InstallBusClientKind(KWBUSCLIENT_TRACKVIEW, &kRowKind);
    ProjMixer_InstallViewHooks(&kViewHooks);
    PanLane_Install();
}
