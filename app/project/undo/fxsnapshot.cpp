// The FX snapshot: the state of one FX written aside, as its undo entry would capture it,
// before the user edits the plug-in in its own pages. One pending snapshot per store, in a
// memory stream; a commit that finds the FX changed since records one step holding the
// snapshot's state and keeps the present state as the next snapshot. UI thread.
#include <vector>

#include "app/base/prefs.h"
#include "app/project/model/plugin_services.h"
#include "app/project/model/track.h"
#include "app/project/model/view_services.h"
#include "app/project/undo/undoactions.h"
#include "app/project/undo/undostore.h"
#include "platform/memory.h"

namespace {

// The bytes a stream holds, from its start.
bool StreamBytes(IStream* stream, std::vector<BYTE>* out) {
    HGLOBAL mem = nullptr;
    STATSTG st{};
    if (FAILED(GetHGlobalFromStream(stream, &mem)) || FAILED(stream->Stat(&st, STATFLAG_NONAME))) return false;
    const BYTE* data = static_cast<const BYTE*>(GlobalLock(mem));
    if (!data && st.cbSize.QuadPart) return false;
    out->assign(data, data + st.cbSize.QuadPart);
    GlobalUnlock(mem);
    return true;
}

// The entry a snapshot of these keys captures.
UndoEntry SnapshotEntry(const tKWUNDOSTORE* s, LONG busKind, LONG busIndex, LONG fx, tKWTRACK* track) {
    UndoEntry e{};
    if (busKind == 0) {
        e.id = UndoId("tkfx");
        e.key[0] = track ? Project_FindTrackIndex(s->project, track) : -1;
        e.key[1] = fx;
    } else {
        e.id = UndoId("mxf ");
        e.key[0] = busIndex;
        e.key[1] = busKind;
        e.key[2] = fx;
    }
    return e;
}

// The "FX change" step of the chain: one action per track, per master or main bus, per
// assignable FX bus and per soft synth bus (the number picks the name's letter or number).
LONG FxChangeAction(LONG busKind, LONG busIndex) {
    switch (busKind) {
        case 0:
            return 866;
        case 4:
            return 567 + busIndex;
        case 5:
            return 761 + busIndex;
        default:
            return 356 + busIndex;
    }
}

}  // namespace

void Undo_ReleaseFxSnapshot(tKWUNDOSTORE* s) {
    if (!s) return;
    if (s->fxSnapshot) s->fxSnapshot->Release();
    s->fxSnapshot = nullptr;
    for (LONG& k : s->snapshotKeys) k = -2;
}

HRESULT Undo_SnapshotFxChain(tKWUNDOSTORE* s, LONG busKind, LONG busIndex, LONG fx, tKWTRACK* track) {
    if (!s) return E_POINTER;
    Undo_ReleaseFxSnapshot(s);
    UndoEntry e = SnapshotEntry(s, busKind, busIndex, fx, track);
    if (busKind == 0) {
        s->snapshotKeys[0] = 0;
        s->snapshotKeys[1] = 0;
        s->snapshotKeys[3] = e.key[0];
    } else {
        s->snapshotKeys[0] = busKind;
        s->snapshotKeys[1] = busIndex;
    }
    s->snapshotKeys[2] = fx;
    IStream* stream = nullptr;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    if (SUCCEEDED(hr)) hr = Undo_CaptureLocked(s, &e, stream, nullptr);
    if (FAILED(hr)) {
        if (stream) stream->Release();
        Undo_ReleaseFxSnapshot(s);
        return hr;
    }
    s->fxSnapshot = stream;
    return S_OK;
}

HRESULT Undo_DropFxSnapshot(tKWUNDOSTORE* s) {
    if (!s || !s->fxSnapshot) return S_OK;
    FxChain_CommitUndo();
    Undo_ReleaseFxSnapshot(s);
    return S_OK;
}


HRESULT Undo_CommitFxSnapshot(tKWUNDOSTORE* s, LONG busKind, LONG busIndex, LONG fx, tKWTRACK* track,
                              void (*bumpVersion)(void*), void* context) {
    if (!s || !s->fxSnapshot) return E_POINTER;
    if (!Prefs_Get()->fxParamUndo) return S_FALSE;
    const LONG trackIndex = busKind == 0 ? (track ? Project_FindTrackIndex(s->project, track) : -1) : -2;
    const bool same = busKind == 0 ? s->snapshotKeys[0] == 0 && s->snapshotKeys[3] == trackIndex
                                   : s->snapshotKeys[0] == busKind && s->snapshotKeys[1] == busIndex;
    if (!same || s->snapshotKeys[2] != fx) return S_FALSE;
    // An open record (a transaction in progress) is no place for a step of its own.
    if (s->undo.recordOpen) return S_FALSE;

    UndoEntry e = SnapshotEntry(s, busKind, busIndex, fx, track);
    IStream* now = nullptr;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &now);
    if (SUCCEEDED(hr)) hr = Undo_CaptureLocked(s, &e, now, nullptr);
    std::vector<BYTE> before, after;
    if (SUCCEEDED(hr) && (!StreamBytes(s->fxSnapshot, &before) || !StreamBytes(now, &after))) hr = E_FAIL;
    if (FAILED(hr) || before == after) {
        if (now) now->Release();
        return FAILED(hr) ? hr : S_FALSE;
    }

    if (bumpVersion) bumpVersion(context);
    // The step's entry holds the state before the page's edit: captured from the snapshot.
    char name[128];
    const LONG action = FxChangeAction(busKind, busIndex);
    Undo_BuildActionName(action, nullptr, name, sizeof(name));
    hr = Undo_BeginRecord(s, action, name);
    if (SUCCEEDED(hr)) {
        s->captureFromSnapshot = 1;
        UndoEntry step = SnapshotEntry(s, busKind, busIndex, fx, track);
        hr = Undo_AddRecordEntry(s, &step);
        s->captureFromSnapshot = 0;
        const HRESULT end = Undo_EndRecord(s);
        if (SUCCEEDED(hr)) hr = end;
    }
    if (SUCCEEDED(hr)) hr = Undo_ClearHistory(&s->redo);
    if (FAILED(hr)) {
        now->Release();
        Undo_Reset(s);
        return hr;
    }
    Undo_SetModified(s->project, 1);
    // The present state is what the next commit compares with.
    s->fxSnapshot->Release();
    s->fxSnapshot = now;
    return S_OK;
}
