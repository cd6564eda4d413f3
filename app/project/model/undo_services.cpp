// Minimal undo store: the counters the project queries, no history files. The undo subsystem
// replaces it. UI thread.
#include "app/project/model/undo_services.h"

#include <new>

HRESULT Undo_CreateStore(tKWPROJECT*, const char*, tKWUNDOSTORE** store) {
    if (!store) return E_POINTER;
    *store = new (std::nothrow) tKWUNDOSTORE{};
    return *store ? S_OK : E_OUTOFMEMORY;
}

void Undo_DestroyStore(tKWUNDOSTORE* store) {
    delete store;
}
LONG Undo_GetModifiedCount(const tKWUNDOSTORE* store) {
    return store ? store->modifiedCount : 0;
}
BOOL Undo_IsAwayFromSaved(const tKWUNDOSTORE* store) {
    return store ? store->awayFromSaved : FALSE;
}
BOOL Undo_IsAutoSaveDirty(const tKWUNDOSTORE* store) {
    return store ? store->autoSaveDirty : FALSE;
}
void Undo_ClearAutoSaveDirty(tKWUNDOSTORE* store) {
    if (store) store->autoSaveDirty = FALSE;
}
