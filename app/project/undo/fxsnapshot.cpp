// The FX snapshot: the state of one FX written aside, as its undo entry would capture it,
// before the user edits the plug-in in its own pages. One pending snapshot per store, in a
// memory stream; nothing is recorded from it (edits made in the pages are no undo steps).
// UI thread.
#include "app/project/model/plugin_services.h"
#include "app/project/model/track.h"
#include "app/project/model/view_services.h"
#include "app/project/undo/undostore.h"

void Undo_ReleaseFxSnapshot(tKWUNDOSTORE* s) {
    if (!s) return;
    if (s->fxSnapshot) s->fxSnapshot->Release();
    s->fxSnapshot = nullptr;
    for (LONG& k : s->snapshotKeys) k = -2;
}

HRESULT Undo_SnapshotFxChain(tKWUNDOSTORE* s, LONG busKind, LONG busIndex, LONG fx, tKWTRACK* track) {
    if (!s) return E_POINTER;
    Undo_ReleaseFxSnapshot(s);
    UndoEntry e{};
    if (busKind == 0) {
        const LONG index = track ? Project_FindTrackIndex(s->project, track) : -1;
        e.id = UndoId("tkfx");
        e.key[0] = index;
        e.key[1] = fx;
        s->snapshotKeys[0] = 0;
        s->snapshotKeys[1] = 0;
        s->snapshotKeys[3] = index;
    } else {
        e.id = UndoId("mxf ");
        e.key[0] = busIndex;
        e.key[1] = busKind;
        e.key[2] = fx;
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

HRESULT Undo_CommitFxSnapshot(tKWUNDOSTORE* s, LONG, LONG, LONG, tKWTRACK*, BOOL) {
    if (!s || !s->fxSnapshot) return E_POINTER;
    // The snapshot stays pending (the next transaction drops it) and captures keep reading
    // the live state.
    return S_FALSE;
}
