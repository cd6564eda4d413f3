// The merge queries read the newest record's entry headers from the history file; nothing is
// restored. The lists hold the entries' first (and second) object keys in record order.
#include "app/project/undo/undomerge.h"

#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "platform/memory.h"

// Entry headers of the newest undo record (undostore.cpp).
HRESULT Undo_ReadTopEntryHeaders(tKWUNDOSTORE* store, std::vector<UndoEntry>* entries);
void Undo_TakeStateMark(tKWPROJECT* project, UndoStateMark* mark);

// Ranges are inclusive and anything outside them gives 0, which the callers treat as "no
// category". The last range gives each action its own category: 861 gives 5, 862 gives 6 and 863
// gives 7, so these three never share one.
LONG Undo_GetMergeCategory(LONG action) {
    if (action >= 272 && action <= 298) return 1;
    if (action >= 439 && action <= 470) return 2;
    if (action >= 471 && action <= 502) return 3;
    if (action >= 665 && action <= 696) return 4;
    if (action >= 861 && action <= 863) return action - 856;
    return 0;
}

namespace {

// Shared body of the two list queries; fill turns one entry header into one list item. The outputs
// are cleared first, so every early return leaves a null list and a zero count.
template <typename T, typename Fill>
HRESULT Build(tKWUNDOSTORE* s, bool qualifies, T** list, LONG* count, Fill fill) {
    *list = nullptr;
    *count = 0;
    // A record that doesn't qualify is not an error: the caller gets S_OK with an empty list, and
    // the history isn't read.
    if (!qualifies) return S_OK;
    std::vector<UndoEntry> entries;
    HRESULT hr = Undo_ReadTopEntryHeaders(s, &entries);
    if (FAILED(hr) || entries.empty()) return hr;
    // GPTR zeroes the block. On success the caller owns it and must release it with GlobalFree.
    auto* out = static_cast<T*>(GlobalAlloc(GPTR, entries.size() * sizeof(T)));
    if (!out) return E_OUTOFMEMORY;
    for (size_t i = 0; i < entries.size(); ++i) fill(entries[i], &out[i]);
    *list = out;
    *count = static_cast<LONG>(entries.size());
    return S_OK;
}

}  // namespace

HRESULT Undo_GetTopRecordIds(tKWUNDOSTORE* s, LONG action, UndoIdSeen** list, LONG* count) {
    if (!s || !list || !count) return E_POINTER;
    // The count is tested first because top describes a record only when there is one.
    const bool same = s->undo.recordCount && s->undo.top.actionId == action;
    return Build(s, same, list, count, [](const UndoEntry& e, UndoIdSeen* o) { *o = {e.key[0], 0}; });
}

HRESULT Undo_GetTopRecordChanges(tKWUNDOSTORE* s, LONG action, UndoIdPairSeen** list, LONG* count) {
    if (!s || !list || !count) return E_POINTER;
    bool related = false;
    if (s->undo.recordCount) {
        const LONG a = Undo_GetMergeCategory(s->undo.top.actionId), b = Undo_GetMergeCategory(action);
        // Categories 1 and 2 also match each other: a top action of 280 with a new action of 440
        // qualifies, while 440 with 471 (2 and 3) does not. Two zeros are equal but never related.
        related = (a == b && a != 0) || (a == 1 && b == 2) || (a == 2 && b == 1);
    }
    return Build(s, related, list, count, [](const UndoEntry& e, UndoIdPairSeen* o) { *o = {e.key[0], e.key[1], 0}; });
}

// Returns 1 whenever the key is in the list, even if it was already marked; 0 means the top record
// has no such key.
LONG Undo_MarkIdSeen(LONG count, UndoIdSeen* list, LONG key) {
    for (LONG i = 0; list && i < count; ++i)
        if (list[i].key == key) {
            list[i].seen = 1;
            return 1;
        }
    return 0;
}

// A null or empty list also gives 0, so 0 alone doesn't prove that anything was matched.
LONG Undo_AnyIdUnseen(LONG count, const UndoIdSeen* list) {
    for (LONG i = 0; list && i < count; ++i)
        if (!list[i].seen) return 1;
    return 0;
}

LONG Undo_MarkIdPairSeen(LONG count, UndoIdPairSeen* list, LONG first, LONG second) {
    for (LONG i = 0; list && i < count; ++i)
        if (list[i].first == first && list[i].second == second) {
            list[i].seen = 1;
            return 1;
        }
    return 0;
}

LONG Undo_AnyIdPairUnseen(LONG count, const UndoIdPairSeen* list) {
    for (LONG i = 0; list && i < count; ++i)
        if (!list[i].seen) return 1;
    return 0;
}

HRESULT Undo_FillStateMark(tKWUNDOSTORE* s, UndoStatePair* out) {
    if (!s || !out) return E_POINTER;
    // With no records there is no top sequence, so the store's reset value stands in for it.
    out->sequence = s->undo.recordCount ? s->undo.top.sequence : s->sequenceAtReset;
    Undo_TakeStateMark(s->project, &out->mark);
    return S_OK;
}

bool Undo_StatePairsEqual(const UndoStatePair& a, const UndoStatePair& b) {
    return a.sequence == b.sequence && a.mark.tracks == b.mark.tracks && a.mark.buses == b.mark.buses &&
           a.mark.fxBuses == b.mark.fxBuses;
}

void Undo_RefreshIfClean(tKWPROJECT* p) {
    if (UndoStore_GetModifiedCount(Project_GetUndoStore(p)) == 0) UiDirty_Or(0x5);
}
