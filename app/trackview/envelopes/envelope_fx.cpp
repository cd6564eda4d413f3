// Effect-parameter envelopes of a set as FX chains change around them: which plug-ins are
// automated, the FX display selection and its stepping, renumbering after a plug-in is inserted,
// removed or moved, removal marks and their purge, and the automation bypass. Callers redraw
// the lane when a result says something changed. UI thread, under the project lock.
#include <algorithm>
#include <climits>

#include "app/trackview/envelopes/envelope.h"

namespace envfx {
namespace {

// Keeps effect envelopes in step with the FX chain they automate: queries, display stepping, index
// shifts after chain edits and the bypass switch. An envelope is recognised either by its id range
// or by a plug-in index other than -1, and the functions differ in which test they use. The two
// renumbering calls clear renumberMark across the set before they start, then set it on each
// envelope they handle, so no envelope moves twice in one edit. A remap only marks envelopes whose
// plug-in is gone; Envelope_PurgeMarked then deletes them, or Envelope_UnmarkAll keeps them.
bool BoundToPlugIn(const Envelope* e) {
    return e->plugInIndex != -1;
}

// The highest plug-in index bound in the set (-1 none): the bound of the chain the set knows of.
LONG HighestPlugIn(const EnvelopeSet* set) {
    LONG most = -1;
    for (LONG i = 0; i < Envelope_GetCount(set); ++i) {
        const Envelope* e = Envelope_GetAt(set, i);
        if (Envelope_IsFxParamId(e->id)) most = std::max(most, e->plugInIndex);
    }
    return most;
}

// Gives the envelopes of plug-in `from` not yet renumbered in this edit the index `to`.
void Renumber(EnvelopeSet* set, LONG from, LONG to) {
    for (LONG i = 0; i < Envelope_GetCount(set); ++i) {
        Envelope* e = Envelope_GetAt(set, i);
        // The mark matters when an index is reused within one edit: once plug-in 0 has become 2,
        // the later pass turning 2 into 1 must pass over it.
        if (!BoundToPlugIn(e) || e->renumberMark || e->plugInIndex != from) continue;
        e->plugInIndex = to;
        e->renumberMark = 1;
    }
}

// The plug-in's first envelope in list order.
Envelope* FirstOfPlugIn(const EnvelopeSet* set, LONG plugIn) {
    for (LONG i = 0; i < Envelope_GetCount(set); ++i) {
        Envelope* e = Envelope_GetAt(set, i);
        if (BoundToPlugIn(e) && e->plugInIndex == plugIn) return e;
    }
    return nullptr;
}

}  // namespace
}  // namespace envfx
using namespace envfx;

BOOL Envelope_HasFxEnvelopes(const EnvelopeSet* set) {
    for (LONG i = 0; i < Envelope_GetCount(set); ++i)
        if (Envelope_IsFxParamId(Envelope_GetAt(set, i)->id)) return TRUE;
    return FALSE;
}

// Tests the binding where Envelope_HasFxEnvelopes tests the id, because renumbering works on
// bindings alone.
BOOL Envelope_HasPlugInEnvelopes(const EnvelopeSet* set) {
    for (LONG i = 0; i < Envelope_GetCount(set); ++i)
        if (BoundToPlugIn(Envelope_GetAt(set, i))) return TRUE;
    return FALSE;
}

BOOL Envelope_AutomatesPlugIn(const EnvelopeSet* set, LONG plugIn) {
    for (LONG i = 0; i < Envelope_GetCount(set); ++i) {
        const Envelope* e = Envelope_GetAt(set, i);
        if (Envelope_IsFxParamId(e->id) && e->plugInIndex == plugIn) return TRUE;
    }
    return FALSE;
}

void Envelope_SetFxSelection(EnvelopeSet* set, LONG value) {
    if (set) set->fxSelection = value;
}

// The selection is -1 for all shown, -2 for all hidden, or the id of one envelope. Going forwards
// it runs from hidden to the first envelope, through the others, to all shown and back to hidden;
// going back reverses this. A set without effect envelopes keeps its selection.
void Envelope_SelectNextFxEnvelope(EnvelopeSet* set, BOOL forward) {
    if (!set || !Envelope_HasFxEnvelopes(set)) return;
    const LONG count = Envelope_GetCount(set);
    const LONG sel = set->fxSelection;
    if (sel == -2 && !forward) {
        set->fxSelection = -1;
    } else if (sel == -2) {
        // The first: the lowest plug-in index, and the smallest id offered on the way down.
        LONG runningMin = HighestPlugIn(set), best = KWENV_ID_FXPARAM_LAST;
        for (LONG i = 0; i < count; ++i) {
            const Envelope* e = Envelope_GetAt(set, i);
            if (!Envelope_IsFxParamId(e->id) || e->plugInIndex > runningMin) continue;
            // A lower plug-in restarts the id search, otherwise a smaller id from a higher plug-in
            // would win. For (plug-in, id offset) pairs (2,1), (0,9), (0,4) in list order, the
            // best offset goes 1, 9, 4.
            if (e->plugInIndex < runningMin) best = KWENV_ID_FXPARAM_LAST;
            runningMin = e->plugInIndex;
            best = std::min(best, e->id);
        }
        set->fxSelection = best;
    } else if (sel == -1 && forward) {
        set->fxSelection = -2;
    } else if (sel == -1) {
        // The mirror image: highest plug-in, then largest id. If no effect envelope has an index
        // of 0 or more, best stays -2 and the selection becomes all hidden.
        LONG runningMax = 0, best = -2;
        for (LONG i = 0; i < count; ++i) {
            const Envelope* e = Envelope_GetAt(set, i);
            if (!Envelope_IsFxParamId(e->id) || e->plugInIndex < runningMax) continue;
            if (e->plugInIndex > runningMax) best = -2;
            runningMax = e->plugInIndex;
            best = std::max(best, e->id);
        }
        set->fxSelection = best;
    } else {
        const Envelope* current = Envelope_Find(set, sel);
        // The selected envelope may have been removed since. The first effect id then supplies the
        // plug-in to step from, or plug-in 0 if that is missing too, while the id walk still
        // starts at the old selection.
        if (!current) current = Envelope_Find(set, KWENV_ID_FXPARAM_FIRST);
        const LONG d = current ? current->plugInIndex : 0;
        const LONG span = KWENV_ID_FXPARAM_LAST - KWENV_ID_FXPARAM_FIRST + 1;
        LONG id = sel;
        bool wrapped = false;
        // Bounded by the size of the id range, so the walk ends even if the selection lies outside
        // that range and is never met again.
        for (LONG step = 0; step < span; ++step) {
            id += forward ? 1 : -1;
            if (id > KWENV_ID_FXPARAM_LAST) id = KWENV_ID_FXPARAM_FIRST, wrapped = true;
            if (id < KWENV_ID_FXPARAM_FIRST) id = KWENV_ID_FXPARAM_LAST, wrapped = true;
            if (id == sel) break;
            const Envelope* e = Envelope_Find(set, id);
            if (!e) continue;
            // Before the wrap an id on the same plug-in is the next stop; after it, such ids lie
            // on the other side of the start and only the neighbouring plug-in qualifies.
            if ((e->plugInIndex == d && !wrapped) || e->plugInIndex == d + (forward ? 1 : -1)) {
                set->fxSelection = id;
                return;
            }
        }
        // Back at the start: all shown going forwards, all hidden going back.
        set->fxSelection = forward ? -1 : -2;
    }
}

// A `to` of -1 means removal, a `from` of -1 insertion at `to`, anything else a move. The count
// limits which later plug-ins shift on removal and insertion; a move does not use it. TRUE says
// the set has bound envelopes, not that an index really changed.
BOOL Envelope_RenumberPlugIns(EnvelopeSet* set, LONG from, LONG to, LONG count) {
    if (!set || !Envelope_HasPlugInEnvelopes(set)) return FALSE;
    for (LONG i = 0; i < Envelope_GetCount(set); ++i) Envelope_GetAt(set, i)->renumberMark = 0;
    if (to == -1) {
        // Removal: the plug-in's envelopes go and the later ones move down.
        for (LONG i = Envelope_GetCount(set) - 1; i >= 0; --i) {
            Envelope* e = Envelope_GetAt(set, i);
            if (BoundToPlugIn(e) && e->plugInIndex == from) Envelope_Remove(set, e->id);
        }
        for (LONG k = from + 1; k < count; ++k) Renumber(set, k, k - 1);
        return TRUE;
    }
    if (from == -1) {
        // Inserting at 1 in a chain of 3 turns 2 into 3 and then 1 into 2, which leaves index 1
        // free for the newcomer.
        for (LONG k = count - 1; k >= to; --k) Renumber(set, k, k + 1);
        return TRUE;
    }
    // The moved plug-in goes first, while its index is still unique. Moving 0 to 2 then turns 1
    // into 0 and 2 into 1; moving 2 to 0 turns 0 into 1 and 1 into 2.
    Renumber(set, from, to);
    if (to > from)
        for (LONG k = from + 1; k <= to; ++k) Renumber(set, k, k - 1);
    else
        for (LONG k = to; k < from; ++k) Renumber(set, k, k + 1);
    return TRUE;
}

// Each pair is {old index, new index}, with -1 as the new index for a plug-in that is gone. A swap
// given as {0,1}, {1,0} works because the envelopes handled by the first pair are skipped by the
// second. TRUE reports only that something was marked for removal; plain index changes return
// FALSE.
BOOL Envelope_RemapPlugIns(EnvelopeSet* set, const LONG (*pairs)[2], LONG count) {
    if (!set) return FALSE;
    for (LONG i = 0; i < Envelope_GetCount(set); ++i) Envelope_GetAt(set, i)->renumberMark = 0;
    bool marked = false;
    for (LONG p = 0; p < count; ++p)
        for (LONG i = 0; i < Envelope_GetCount(set); ++i) {
            Envelope* e = Envelope_GetAt(set, i);
            if (!BoundToPlugIn(e) || e->renumberMark || e->plugInIndex != pairs[p][0]) continue;
            e->renumberMark = 1;
            if (pairs[p][1] == -1) {
                // The old index stays in place, so clearing the mark later leaves the binding as
                // it was.
                e->removalMark = 1;
                marked = true;
            } else {
                e->plugInIndex = pairs[p][1];
            }
        }
    return marked ? TRUE : FALSE;
}

BOOL Envelope_PurgeMarked(EnvelopeSet* set) {
    bool any = false;
    for (LONG i = Envelope_GetCount(set) - 1; i >= 0; --i) {
        Envelope* e = Envelope_GetAt(set, i);
        if (e->removalMark) {
            Envelope_Remove(set, e->id);
            any = true;
        }
    }
    return any ? TRUE : FALSE;
}

BOOL Envelope_UnmarkAll(EnvelopeSet* set) {
    bool any = false;
    for (LONG i = 0; i < Envelope_GetCount(set); ++i) {
        Envelope* e = Envelope_GetAt(set, i);
        // Read before the next line clears it, so the result tells whether there was a mark to
        // take back.
        any = any || e->removalMark;
        e->removalMark = 0;
    }
    return any ? TRUE : FALSE;
}

BOOL Envelope_RemoveAllFxEnvelopes(EnvelopeSet* set) {
    bool any = false;
    for (LONG i = Envelope_GetCount(set) - 1; i >= 0; --i) {
        Envelope* e = Envelope_GetAt(set, i);
        if (BoundToPlugIn(e)) {
            Envelope_Remove(set, e->id);
            any = true;
        }
    }
    return any ? TRUE : FALSE;
}

// The plug-in's first envelope speaks for all of them. Both an absent and a bypassed automation
// return FALSE; `found` tells the two apart.
BOOL Envelope_FindForPlugIn(const EnvelopeSet* set, LONG plugIn, BOOL* found) {
    const Envelope* e = FirstOfPlugIn(set, plugIn);
    if (found) *found = e ? TRUE : FALSE;
    return e && !(e->flags & KWENV_FLAG_BYPASSFX) ? TRUE : FALSE;
}

// Returns TRUE when automation is active afterwards, and FALSE when it is now bypassed or the
// plug-in has no envelope.
BOOL Envelope_ToggleFxAutomationBypass(EnvelopeSet* set, LONG plugIn) {
    const Envelope* first = FirstOfPlugIn(set, plugIn);
    if (!first) return FALSE;
    // The new state comes from the first envelope and is written to all, so envelopes that
    // disagreed end up alike.
    const bool bypass = !(first->flags & KWENV_FLAG_BYPASSFX);
    for (LONG i = 0; i < Envelope_GetCount(set); ++i) {
        Envelope* e = Envelope_GetAt(set, i);
        if (!BoundToPlugIn(e) || e->plugInIndex != plugIn) continue;
        e->flags = bypass ? (e->flags | KWENV_FLAG_BYPASSFX) : (e->flags & ~KWENV_FLAG_BYPASSFX);
    }
    return bypass ? FALSE : TRUE;
}
