// The track FX chain: entries in a heap list of the track's mix block, the plug-in created
// through the kernel's DirectX plug-in interface or hosted as a plain filter, and its media
// parameter interfaces for automation. UI thread; list changes under the project write lock.
#include "app/project/model/trackfx.h"

#include "app/project/model/engine_services.h"
#include "app/project/model/plugin_services.h"
#include "app/project/model/project.h"
#include "app/project/model/undo_services.h"

namespace {

bool IsAudio(const tKWTRACK* t) {
    return t && t->kind == KWTRACK_AUDIO;
}
// Counts the entries in the stored list, whatever the engine has built. The track must not be
// null, so callers test it first.
LONG ListCount(const tKWTRACK* t) {
    return t->fxList ? t->fxList->nItems : 0;
}

void Release(IUnknown*& p) {
    if (p) p->Release();
    p = nullptr;
}

// Releases what an entry holds; the entry itself stays.
void ReleaseEntry(tKWTRACK* t, tKWTRACKFX* e) {
    // An entry holds either a plug-in or a plain filter, and only filters are counted in
    // fxFilterCount.
    if (e->plugIn) {
        Release(e->plugIn);
    } else if (e->filter) {
        Release(e->filter);
        if (t->fxFilterCount > 0) --t->fxFilterCount;
    }
    // The callback is detached while the parameter interfaces are still held; they also keep the
    // object behind them alive until then.
    FxAuto_DetachTrackFx(e);
    Release(e->mediaParams);
    Release(e->mediaParamInfo);
}

// Tries the track plug-in interface first and falls back to a plain filter when that fails.
// Exactly one of the two pointers is set on success.
HRESULT CreateForEntry(tKWTRACK* t, tKWTRACKFX* e) {
    HRESULT hr = Track_CreateDxPlugIn(e->clsid, &e->plugIn);
    if (SUCCEEDED(hr)) return hr;
    hr = CoCreateInstance(e->clsid, nullptr, 1 | 2, IID_IBaseFilter, reinterpret_cast<void**>(&e->filter));
    if (SUCCEEDED(hr)) ++t->fxFilterCount;
    return hr;
}

// Shared by adding and inserting, which differ only in the index and in the result for a full
// chain. The entry is filled completely before it joins the list, so the chain never shows one
// without its plug-in.
HRESULT AddByClsid(tKWPROJECT* p, tKWTRACK* t, REFCLSID clsid, LONG index, HRESULT fullResult) {
    if (!IsAudio(t)) return E_UNEXPECTED;
    HRESULT hr = Track_CreateFxList(t);
    if (FAILED(hr)) return hr;
    // Tested before the undo edit opens, so a refused add records nothing.
    if (ListCount(t) >= KWTRACK_MAXFX) return fullResult;
    UndoEdit edit(p, KWACT_TRACK_FXCHAIN);
    // Saved before the list changes, so the undo state holds the old chain.
    Undo_SaveTrack(p, t, KWUNDO_TRACKFXLIST, FALSE);
    void* item = nullptr;
    hr = KwList_AllocItem(t->fxList, sizeof(tKWTRACKFX), &item);
    if (FAILED(hr)) return hr;
    auto* e = static_cast<tKWTRACKFX*>(item);
    *e = {};
    e->clsid = clsid;
    hr = CreateForEntry(t, e);
    if (FAILED(hr)) {
        KwList_DeleteList(t->fxList, -1, -1, FALSE);
        return hr;
    }
    Track_QueryFxParams(e);
    // Taken only now, so creating the plug-in doesn't hold the project lock. Being declared after
    // the edit, the lock is released before the edit ends.
    ProjectWriteLock lock(p);
    hr = KwList_InsertList(t->fxList, index, nullptr, -1);
    if (FAILED(hr)) {
        // The interfaces go first, because they are reached through the entry that the next call
        // discards.
        ReleaseEntry(t, e);
        KwList_DeleteList(t->fxList, -1, -1, FALSE);
        return hr;
    }
    Track_BumpFxChainVersion(t);
    return S_OK;
}

}  // namespace

// Gives -1 for a track that isn't audio, so callers compare with 0 rather than test for nonzero.
// Once a track graph exists the engine does the counting, and the result need not come from the
// list.
LONG Track_GetFxCount(const tKWTRACK* t) {
    if (!IsAudio(t)) return -1;
    if (t->trackGraph) return Engine_CountTrackFx(const_cast<tKWTRACK*>(t));
    return ListCount(t);
}

LONG Track_CanAddFx(const tKWTRACK* t) {
    if (!IsAudio(t) || !t->fxList) return 1;
    return Track_GetFxCount(t) < KWTRACK_MAXFX ? 1 : 0;
}

BOOL Track_HasFx(const tKWTRACK* t) {
    return IsAudio(t) && Track_GetFxCount(t) > 0;
}
BOOL Track_HasTrackGraph(const tKWTRACK* t) {
    return IsAudio(t) && t->trackGraph != nullptr;
}

// The index is checked against the stored list, not against Track_GetFxCount. The pointer refers
// to the list's own entry and must not be used after that entry is removed.
tKWTRACKFX* Track_GetFxEntry(const tKWTRACK* t, LONG index) {
    if (!IsAudio(t) || index < 0 || index >= ListCount(t)) return nullptr;
    return static_cast<tKWTRACKFX*>(KwList_Word(t->fxList, index));
}

HRESULT Track_GetFxClsid(const tKWTRACK* t, LONG index, CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = GUID_NULL;
    const tKWTRACKFX* e = Track_GetFxEntry(t, index);
    if (!e) return E_FAIL;
    *clsid = e->clsid;
    return S_OK;
}

BOOL Track_IsFxBypassed(const tKWTRACKFX* e) {
    return e && (e->flags & KWFX_BYPASSED) ? TRUE : FALSE;
}

// An entry counts as active only if it holds a plug-in or filter and isn't bypassed; an entry
// whose object is absent is passed over.
BOOL Track_HasActiveFx(const tKWTRACK* t) {
    for (LONG i = 0; IsAudio(t) && i < ListCount(t); ++i) {
        const tKWTRACKFX* e = Track_GetFxEntry(t, i);
        if ((e->plugIn || e->filter) && !(e->flags & KWFX_BYPASSED)) return TRUE;
    }
    return FALSE;
}

DWORD Track_GetFxChainVersion(const tKWTRACK* t) {
    return t ? t->fxChainVersion : 0;
}
void Track_BumpFxChainVersion(tKWTRACK* t) {
    if (!t) return;
    {
        // Callers such as Track_RemoveFx already hold this lock, so it has to allow nested use on
        // one thread.
        ProjectWriteLock lock(t->project);
        ++t->fxChainVersion;
    }
    // While playing, the engine's graph of the track follows the edited chain at once.
    if (t->kind == KWTRACK_AUDIO) Track_BuildGraphIfPlaying(t->project, t);
}

// Returns 1 when the list already exists. That is a success code, so callers test with FAILED and
// not against S_OK.
HRESULT Track_CreateFxList(tKWTRACK* t) {
    if (!t) return E_INVALIDARG;
    if (t->fxList) return 1;
    return KwList_CreateExZ(&t->fxList, sizeof(void*), 8, 8, KWLIST_HEAPITEMS | KWLIST_ANYTHREAD, 0, 0, 0);
}

HRESULT Track_AddFxByClsid(tKWPROJECT* p, tKWTRACK* t, REFCLSID clsid) {
    return AddByClsid(p, t, clsid, -1, KWERR_FXCHAINFULL);
}

// Both KWFX_INSERT_FULL and the 1 given for other failures are positive and pass SUCCEEDED, so a
// caller must compare the result with S_OK.
HRESULT Track_InsertFxByClsid(tKWPROJECT* p, tKWTRACK* t, REFCLSID clsid, LONG index) {
    const HRESULT hr = AddByClsid(p, t, clsid, index, KWFX_INSERT_FULL);
    if (hr == KWFX_INSERT_FULL || SUCCEEDED(hr)) return hr == S_OK ? S_OK : hr;
    return 1;
}

// Appends an object the caller already has. The entry gets its own reference through
// QueryInterface, and the caller keeps the one it passed in. Every failure is reported as 1, which
// passes SUCCEEDED.
HRESULT Track_AppendFxObject(tKWPROJECT* p, tKWTRACK* t, IUnknown* object, REFCLSID clsid, BOOL bypass) {
    if (!IsAudio(t) || !object) return 1;
    if (FAILED(Track_CreateFxList(t)) || ListCount(t) >= KWTRACK_MAXFX) return 1;
    UndoEdit edit(p, KWACT_TRACK_FXCHAIN);
    Undo_SaveTrack(p, t, KWUNDO_TRACKFXLIST, FALSE);
    void* item = nullptr;
    if (FAILED(KwList_AllocItem(t->fxList, sizeof(tKWTRACKFX), &item))) return 1;
    auto* e = static_cast<tKWTRACKFX*>(item);
    *e = {};
    e->clsid = clsid;
    if (bypass) e->flags |= KWFX_BYPASSED;
    // A class not listed as a track plug-in fails here and is then tried as a plain filter.
    if (FAILED(Track_QueryDxPlugIn(clsid, object, &e->plugIn))) {
        if (FAILED(object->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&e->filter)))) {
            KwList_DeleteList(t->fxList, -1, -1, FALSE);
            return 1;
        }
        ++t->fxFilterCount;
    }
    Track_QueryFxParams(e);
    ProjectWriteLock lock(p);
    if (FAILED(KwList_InsertList(t->fxList, -1, nullptr, -1))) {
        ReleaseEntry(t, e);
        KwList_DeleteList(t->fxList, -1, -1, FALSE);
        return 1;
    }
    Track_BumpFxChainVersion(t);
    return S_OK;
}

HRESULT Track_QueryDxPlugIn(REFCLSID clsid, IUnknown* object, IUnknown** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    const tKWPLUGIN_LIST_NODE* node = KwPlugIn_FindNode(PlugInList_Get(), clsid);
    // Only a class listed with the track flag is asked for the interface; the error sends callers
    // on to the filter route.
    if (!node || !(node->flags & KWPLUGIN_F_TRACK) || !object) return E_NOINTERFACE;
    return object->QueryInterface(IID_IKwTrackFx, reinterpret_cast<void**>(out));
}

// Applies the same list check as Track_QueryDxPlugIn, before any object is created.
HRESULT Track_CreateDxPlugIn(REFCLSID clsid, IUnknown** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    const tKWPLUGIN_LIST_NODE* node = KwPlugIn_FindNode(PlugInList_Get(), clsid);
    if (!node || !(node->flags & KWPLUGIN_F_TRACK)) return E_NOINTERFACE;
    return CoCreateInstance(clsid, nullptr, 1 | 2, IID_IKwTrackFx, reinterpret_cast<void**>(out));
}

// Leaves the entry with both parameter interfaces or neither, which is what Track_FxIsAutomated
// tests. It can be called again on the same entry, since the old pair is released first.
HRESULT Track_QueryFxParams(tKWTRACKFX* e) {
    if (!e) return E_POINTER;
    // A callback registered through the interfaces about to go is taken back with them.
    FxAuto_DetachTrackFx(e);
    Release(e->mediaParams);
    Release(e->mediaParamInfo);
    IUnknown* from = e->plugIn ? e->plugIn : e->filter;
    if (!from) return 1;
    HRESULT hr = from->QueryInterface(IID_IMediaParams, reinterpret_cast<void**>(&e->mediaParams));
    if (SUCCEEDED(hr)) {
        hr = from->QueryInterface(IID_IMediaParamInfo, reinterpret_cast<void**>(&e->mediaParamInfo));
        // The first interface is useless without the second, so it is given back.
        if (FAILED(hr)) Release(e->mediaParams);
    }
    if (SUCCEEDED(hr)) FxAuto_AttachTrackFxUiCallback(e);
    return hr;
}

BOOL Track_FxIsAutomated(const tKWTRACKFX* e) {
    return e && e->mediaParams && e->mediaParamInfo;
}

// Does nothing and reports success while playback is stopped.
HRESULT Track_BuildGraphIfPlaying(tKWPROJECT* p, tKWTRACK* t) {
    if (!Engine_IsPlaybackActive()) return S_OK;
    ProjectWriteLock lock(p);
    return Engine_CreateTrackGraph(p, t, Engine_GetActiveGraphContext());
}

HRESULT Track_RemoveFx(tKWPROJECT* p, tKWTRACK* t, LONG index) {
    tKWTRACKFX* e = Track_GetFxEntry(t, index);
    // An entry that holds no object is left in place and reported as 1.
    if (!e || (!e->plugIn && !e->filter)) return 1;
    UndoEdit edit(p, KWACT_TRACK_FXCHAIN);
    Undo_SaveTrack(p, t, KWUNDO_TRACKFXLIST, FALSE);
    ProjectWriteLock lock(p);
    // Must come before the deletion, as it reads the pointers stored in the entry.
    ReleaseEntry(t, e);
    KwList_DeleteList(t->fxList, index, 1, FALSE);
    Track_BumpFxChainVersion(t);
    return S_OK;
}

HRESULT Track_ReleaseAllFx(tKWTRACK* t) {
    if (!t || !t->fxList) return 1;
    for (LONG i = 0; i < ListCount(t); ++i) ReleaseEntry(t, Track_GetFxEntry(t, i));
    KwList_Destroy(t->fxList);
    t->fxList = nullptr;
    // Called after the list is gone, so a graph rebuilt during playback finds an empty chain.
    Track_BumpFxChainVersion(t);
    t->fxFilterCount = 0;
    return S_OK;
}

BOOL Track_CanMoveFx(const tKWTRACK* t, LONG index, BOOL up) {
    if (!IsAudio(t)) return FALSE;
    const LONG n = ListCount(t);
    // With three entries, 1 and 2 can move up, and 0 and 1 can move down.
    return up ? (index > 0 && index < n) : (index >= 0 && index < n - 1);
}

HRESULT Track_MoveFxStep(tKWTRACK* t, LONG index, BOOL up) {
    if (!Track_CanMoveFx(t, index, up)) return 1;
    return Track_MoveFx(t, index, up ? index - 1 : index + 1);
}

HRESULT Track_MoveFx(tKWTRACK* t, LONG from, LONG to) {
    const LONG n = IsAudio(t) ? ListCount(t) : 0;
    if (from < 0 || from >= n || to < 0 || to >= n) return E_INVALIDARG;
    // Leaves before the undo edit, so a move to the same place neither records a step nor raises
    // the version.
    if (from == to) return S_FALSE;
    UndoEdit edit(t->project, KWACT_TRACK_FXCHAIN);
    Undo_SaveTrack(t->project, t, KWUNDO_TRACKFXLIST, FALSE);
    ProjectWriteLock lock(t->project);
    // Moved by hand so the result never depends on how a range move counts its target index.
    void** words = reinterpret_cast<void**>(t->fxList->pItems);
    void* item = words[from];
    // The entries between the two places shift by one to close the gap: moving 0 to 2 in A B C D
    // gives B C A D. Only pointers move, so entry addresses stay valid.
    if (from < to)
        for (LONG i = from; i < to; ++i) words[i] = words[i + 1];
    else
        for (LONG i = from; i > to; --i) words[i] = words[i - 1];
    words[to] = item;
    Track_BumpFxChainVersion(t);
    return S_OK;
}

HRESULT Track_SetFxBypass(tKWTRACK* t, LONG index, BOOL on) {
    tKWTRACKFX* e = Track_GetFxEntry(t, index);
    if (!e) return E_INVALIDARG;
    UndoEdit edit(t->project, KWACT_TRACK_FXBYPASS);
    Undo_SaveTrack(t->project, t, KWUNDO_TRACKFXLIST, FALSE);
    ProjectWriteLock lock(t->project);
    // A running graph takes the switch from the next block on; rebuilding it would restart its
    // plug-ins and cut their tails.
    const bool toldGraph = t->trackGraph != nullptr;
    if (toldGraph) Engine_SetGraphFxBypass(t, index, on);
    if (on)
        e->flags |= KWFX_BYPASSED;
    else
        e->flags &= ~KWFX_BYPASSED;
    // Only the version is raised when the graph was told, because Track_BumpFxChainVersion would
    // also rebuild that graph during playback.
    if (toldGraph)
        ++t->fxChainVersion;
    else
        Track_BumpFxChainVersion(t);
    return S_OK;
}
