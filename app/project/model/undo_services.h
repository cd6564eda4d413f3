// What the project model needs of the undo store until it exists: creating and destroying a
// project's store, its modified count, the saved-state test and the autosave mark. The undo
// subsystem fills in the history files, transactions, snapshots and the saving operations
// (Undo_Begin, Undo_SaveTrack and siblings, Undo_SetChanged, Undo_End); their callers record
// edits before calling the model. UI thread.
#pragma once

#include "app/project/model/modeltypes.h"

struct tKWUNDOSTORE {
    LONG modifiedCount;
    BOOL awayFromSaved;
    BOOL autoSaveDirty;
};

HRESULT Undo_CreateStore(tKWPROJECT* project, const char* folder, tKWUNDOSTORE** store);
void Undo_DestroyStore(tKWUNDOSTORE* store);
LONG Undo_GetModifiedCount(const tKWUNDOSTORE* store);
BOOL Undo_IsAwayFromSaved(const tKWUNDOSTORE* store);
BOOL Undo_IsAutoSaveDirty(const tKWUNDOSTORE* store);
void Undo_ClearAutoSaveDirty(tKWUNDOSTORE* store);
