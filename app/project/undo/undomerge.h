// Merging repeated edits (a fader being dragged) into one undo step: the object keys of the
// newest undo record when it was made by the same (or a related) action, and the seen marks
// a caller sets on them. Also the state pairs the shell compares to see whether anything
// changed since an earlier moment. UI thread.
#pragma once

#include "app/project/undo/undostore.h"

struct UndoIdSeen {
    LONG key;
    LONG seen;
};
struct UndoIdPairSeen {
    LONG first;
    LONG second;
    LONG seen;
};

LONG Undo_GetMergeCategory(LONG action);
// The lists are global-heap blocks (GlobalFree) or null with a count of 0.
HRESULT Undo_GetTopRecordIds(tKWUNDOSTORE* store, LONG action, UndoIdSeen** list, LONG* count);
HRESULT Undo_GetTopRecordChanges(tKWUNDOSTORE* store, LONG action, UndoIdPairSeen** list, LONG* count);
LONG Undo_MarkIdSeen(LONG count, UndoIdSeen* list, LONG key);
LONG Undo_AnyIdUnseen(LONG count, const UndoIdSeen* list);
LONG Undo_MarkIdPairSeen(LONG count, UndoIdPairSeen* list, LONG first, LONG second);
LONG Undo_AnyIdPairUnseen(LONG count, const UndoIdPairSeen* list);

// The newest undo record's sequence number with a fresh mute/solo mark.
struct UndoStatePair {
    LONG sequence;
    UndoStateMark mark;
};
HRESULT Undo_FillStateMark(tKWUNDOSTORE* store, UndoStatePair* out);
bool Undo_StatePairsEqual(const UndoStatePair& a, const UndoStatePair& b);
// With no net change since the save, mute and solo still change the saved-state test.
void Undo_RefreshIfClean(tKWPROJECT* project);
