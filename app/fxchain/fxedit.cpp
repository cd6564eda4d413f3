// Chain edits of the FX chain window (see fxchainwnd.h): removing, moving and bypassing a
// plug-in, and plug-ins dropped on the tab strip. Each edit commits the pending page snapshot,
// runs as one undo step with the transport suspended, keeps the chain's automation envelopes on
// their plug-ins, and ends by refilling the tabs and making a plug-in current.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/base/prefs.h"
#include "app/fxchain/fxchainwnd.h"
#include "app/fxchain/fxtarget.h"
#include "app/fxchain/plugintree.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/fxblocks.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/trackfx.h"
#include "app/project/model/undo_services.h"
#include "app/project/model/view_services.h"
#include "app/project/undo/undostore.h"
#include "app/render/engine/trackfxgraph.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/projmixer.h"
#include "kernel/controls/tabctl.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/plugins/fxgraph.h"
#include "app/fxchain/pluginnames.h"
#include "platform/menu.h"
#include "platform/text.h"

namespace {

// Both codes have the failure bit set, so a drop that ends with either passes the FAILED(last)
// test and shows the error box. A track insert answering KWFX_INSERT_FULL is turned into the first
// one too.
constexpr HRESULT kErrChainFull = static_cast<HRESULT>(0x8004E02Eu);
constexpr HRESULT kErrNotTrackPlugIn = static_cast<HRESULT>(0x8004E02Fu);
// Used twice: as the ceiling when plug-ins are dropped on a track, and as the capacity given to
// the graph of a new assignable FX bus.
constexpr LONG kTrackChainLimit = 32;

// The two kinds whose chain lives in a graph. MIDI and "none" fall outside, which is how the edits
// below refuse a window without an editable chain.
bool IsBusKind(LONG kind) {
    return kind == kFxKindFxBus || kind == kFxKindBus;
}

// The envelopes of the chain's plug-ins after plug-in `from` went to `to` (-1: removed, and its
// envelopes with it).
void MoveFxEnvelopes(EnvelopeSet* set, LONG from, LONG to) {
    // A bus chain comes here with a null set, so callers need not check the kind first.
    if (!set) return;
    if (to < 0) {
        // Runs backwards because removing an entry moves the later ones down; going forwards would
        // step over the neighbour of each removed envelope.
        for (LONG i = Envelope_GetCount(set) - 1; i >= 0; --i)
            if (Envelope* e = Envelope_GetAt(set, i); e && e->plugInIndex == from) Envelope_Remove(set, e->id);
    }
    for (LONG i = 0; i < Envelope_GetCount(set); ++i) {
        Envelope* e = Envelope_GetAt(set, i);
        // A negative index belongs to no plug-in of the chain, so those envelopes keep their
        // value.
        if (!e || e->plugInIndex < 0) continue;
        LONG& k = e->plugInIndex;
        // Renumbers to match the new order. Moving 1 to 3 gives 1->3, 2->1, 3->2; moving 3 to 1
        // gives 3->1, 1->2, 2->3. After removing 1, 2 becomes 1 and 3 becomes 2. Indexes outside
        // the moved span stay. The tests are one else-if chain, so an envelope is renumbered at
        // most once per call.
        if (to < 0) {
            if (k > from) --k;
        } else if (k == from) {
            k = to;
        } else if (from < to && k > from && k <= to) {
            --k;
        } else if (to < from && k >= to && k < from) {
            ++k;
        }
    }
}

// After a plug-in was inserted at `at`: the envelopes of those from there on move up by one.
void ShiftFxEnvelopes(EnvelopeSet* set, LONG at) {
    // Must run once for each inserted plug-in, with the position it went to. With at = 1,
    // envelopes of plug-ins 1 and 2 go to 2 and 3, while those of plug-in 0 stay. Envelopes with a
    // negative index are left alone, as `at` is a position of zero or more.
    for (LONG i = 0; set && i < Envelope_GetCount(set); ++i)
        if (Envelope* e = Envelope_GetAt(set, i); e && e->plugInIndex >= at) ++e->plugInIndex;
}

// Points into the track record itself, so changes through it are changes to the project and belong
// inside an undo step. Null for a bus chain, which the envelope helpers and the removal question
// accept.
EnvelopeSet* ChainEnvelopes(FxChainWindow* w) {
    return w->kind == kFxKindTrack && w->track ? &w->track->envelopes : nullptr;
}

// The tabs are refilled first because the selection picks a tab by position, and after an edit the
// old tabs no longer match the chain.
void Reselect(FxChainWindow* w, LONG position) {
    FxChain_RefreshTabs();
    FxChain_SelectAt(w, position);
}

// Opens the chain's step: "Track FX Chain Change" with the track's envelopes and FX saved, or
// the bus's chain change with its routing record.
void BeginChainStep(FxChainWindow* w) {
    // The saves must come before the chain is touched, since they record the state that undo
    // returns to. The step stays open: the caller edits, marks the change and calls Undo_End on
    // its success and failure paths alike.
    if (w->kind == kFxKindTrack) {
        Undo_Begin(w->project, KWACT_TRACK_FXCHAIN, nullptr);
        Undo_SaveTrack(w->project, w->track, 17, FALSE);
        Undo_SaveTrack(w->project, w->track, 35, FALSE);
    } else {
        Undo_Begin(w->project, FxChain_BusUndoAction(w->busKind, w->busNumber, 0), nullptr);
        Undo_SaveBus(w->project, w->busKind, w->busNumber, 30);
    }
}

}  // namespace

// TRUE means go on. The user is asked just when the preference allows the question and the plug-in
// at this position has at least one envelope; a null set counts as having none.
BOOL FxChain_AskRemoveAutomated(HWND owner, const EnvelopeSet* set, LONG position) {
    AppPrefs* prefs = Prefs_Get();
    if (prefs->dontShowWarningOnRemovalOfAutomatablePluginInPlugInChooser) return TRUE;
    if (!set || Envelope_CountForPlugIn(set, position) == 0) return TRUE;
    BOOL dontAsk = FALSE;
    const int answer = KwMsgBox_CustomEx(owner, MB_YESNO | MB_ICONEXCLAMATION, nullptr,
                                         "&Do not show this message again", &dontAsk, "%s",
                                         "If there are automatabled FX envelopes for this plug-in, they will be "
                                         "destroyed.\r\n\r\nDo you want to continue?");
    // The check box is kept whatever the answer, so ticking it and choosing No still stops later
    // questions.
    if (dontAsk) prefs->dontShowWarningOnRemovalOfAutomatablePluginInPlugInChooser = TRUE;
    return answer == IDYES;
}

BOOL FxChain_ConfirmRemoveAutomated(FxChainWindow* w, LONG position) {
    return w ? FxChain_AskRemoveAutomated(w->content, ChainEnvelopes(w), position) : TRUE;
}

// Needs an undo step already open on the project, and the save has to come before the bus is gone.
// Suspends the transport for itself, so FxChain_RemovePlugIn calls it after resuming from its own
// edit.
HRESULT FxChain_RemoveAssignableFx(tKWPROJECT* project, LONG number) {
    // Recorded in the open step, so one undo brings the bus back with its chain.
    Undo_SaveBus(project, KWBUS_FX, number, 34);
    Transport_Suspend();
    const HRESULT hr = ProjMixer_RemoveBus(project, number, KWBUS_FX, FALSE);
    Transport_Resume(0);
    return hr;
}

// Walks the positions upwards and takes the first one without a plug-in as the end of the chain,
// which is why an empty graph gives TRUE. The first plug-in lacking the interface ends the walk
// with FALSE.
BOOL FxChain_AllTrackPlugIns(IKWGraphBuilder* graph) {
    for (LONG i = 0;; ++i) {
        IKWFilterWrapper* node = nullptr;
        if (ProjMixer_GetGraphPlugIn(graph, i, &node) != S_OK || !node) return TRUE;
        IBaseFilter* filter = nullptr;
        bool track = false;
        if (SUCCEEDED(node->QueryFilterInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter))) && filter) {
            IUnknown* plugIn = nullptr;
            // Both a success code and a non-null pointer are required; the pointer serves just for
            // this test and is released at once.
            track = SUCCEEDED(Track_QueryFxAutomation(filter, &plugIn)) && plugIn;
            if (plugIn) plugIn->Release();
            filter->Release();
        }
        node->Release();
        if (!track) return FALSE;
    }
}

HRESULT FxChain_RemovePlugIn(FxChainWindow* w, LONG position) {
    if (!w || (w->kind != kFxKindTrack && !IsBusKind(w->kind))) return S_FALSE;
    // Asked before anything is committed or opened, so a No leaves the undo history and the chain
    // as they were.
    if (!FxChain_ConfirmRemoveAutomated(w, position)) return S_FALSE;
    // Pending page edits become their own step first; otherwise they would be mixed into the step
    // opened next.
    FxChain_CommitUndo();
    BeginChainStep(w);
    HRESULT hr = S_OK;
    LONG left = 0;
    Transport_Suspend();
    if (w->kind == kFxKindTrack) {
        hr = Track_RemoveFx(w->project, w->track, position);
        // Envelopes follow after the plug-in is really gone. On failure they must keep their
        // numbers, as the chain has not changed.
        if (SUCCEEDED(hr)) MoveFxEnvelopes(ChainEnvelopes(w), position, -1);
        // The count after the edit decides how the function ends: a neighbour selected, the window
        // emptied, or the bus removed.
        left = Track_GetFxCount(w->track);
    } else {
        IKWFilterWrapper* node = nullptr;
        hr = ProjMixer_GetGraphPlugIn(w->graph, position, &node);
        if (SUCCEEDED(hr) && node) {
            hr = w->graph->RemoveFilter(node);
            node->Release();
        }
        w->graph->GetProperty(KWGRAPHPROP_FILTERCOUNT, &left);
    }
    Transport_Resume(0);
    if (SUCCEEDED(hr)) Undo_SetChanged(w->project);
    if (w->target) w->target->BumpVersion();
    // Applies to assignable FX buses alone; a main or master bus, like a track, remains with an
    // empty chain.
    const bool removeBus = SUCCEEDED(hr) && left == 0 && w->kind == kFxKindFxBus;
    // Copied before the target is let go, so that the removal does not depend on what clearing
    // leaves in the window.
    const LONG busNumber = w->busNumber;
    // Done while the step is still open, so removing the last plug-in and its bus is undone as
    // one. The window lets go of the bus before the bus is removed.
    if (removeBus) {
        FxChain_ClearTarget(w, FALSE);
        FxChain_RemoveAssignableFx(w->project, busNumber);
    }
    Undo_End(w->project, FAILED(hr));
    // With the bus gone there is no chain to select in, so the reselection below is skipped.
    if (FAILED(hr) || removeBus) return hr;
    if (left > 0) {
        // The left neighbour becomes current: removing 2 selects 1, and removing 0 selects the
        // plug-in that moved into place 0.
        Reselect(w, std::max<LONG>(position - 1, 0));
    } else {
        Project_SetChanged(w->project, w->kind == kFxKindTrack ? 0x1000000 : 0x2000);
        // The target is kept here, unlike in the bus case, because the track or bus still exists
        // and can be reopened.
        FxChain_ClearTarget(w, TRUE);
    }
    return S_OK;
}

HRESULT FxChain_MovePlugIn(FxChainWindow* w, LONG from, LONG to) {
    // Also catches the menu's "Move Left" on the first tab, which asks for position -1. These
    // checks come before the commit, so a refused move opens no step.
    if (!w || from == to || from < 0 || to < 0) return S_FALSE;
    // `to` is the final position of the plug-in, so it must be below the count: in a chain of
    // three, 0 to 2 are accepted and 3 is refused.
    const LONG count = w->kind == kFxKindTrack ? Track_GetFxCount(w->track) : w->tabCount;
    if (from >= count || to >= count) return S_FALSE;
    FxChain_CommitUndo();
    BeginChainStep(w);
    Transport_Suspend();
    HRESULT hr = S_OK;
    if (w->kind == kFxKindTrack) {
        hr = Track_MoveFx(w->track, from, to);
    } else {
        IKWFilterWrapper* node = nullptr;
        hr = ProjMixer_GetGraphPlugIn(w->graph, from, &node);
        if (SUCCEEDED(hr) && node) {
            // The graph takes a distance, where the track call takes a position: from 3 to 1 is
            // -2.
            hr = w->graph->MoveFilter(node, to - from);
            node->Release();
        }
    }
    // Still inside the step and with the transport suspended, so chain order and envelope numbers
    // change together.
    if (SUCCEEDED(hr)) MoveFxEnvelopes(ChainEnvelopes(w), from, to);
    Transport_Resume(0);
    if (SUCCEEDED(hr)) Undo_SetChanged(w->project);
    Undo_End(w->project, FAILED(hr));
    if (FAILED(hr)) return hr;
    if (w->target) w->target->BumpVersion();
    Reselect(w, to);
    FxChain_SetRememberedPosition(w->kind, to);
    return S_OK;
}

// Saves a single plug-in rather than the whole chain, since order and envelopes do not change.
// Each branch opens its own step; other window kinds return before one is opened, so no Undo_End
// is owed there.
HRESULT FxChain_SetPlugInBypass(FxChainWindow* w, LONG position, BOOL bypass) {
    if (!w) return S_FALSE;
    FxChain_CommitUndo();
    HRESULT hr = S_OK;
    if (w->kind == kFxKindTrack) {
        Undo_Begin(w->project, KWACT_TRACK_FXBYPASS, nullptr);
        Undo_SaveTrackFx(w->project, w->track, position, 36);
        hr = Track_SetFxBypass(w->track, position, bypass);
    } else if (IsBusKind(w->kind)) {
        Undo_Begin(w->project, FxChain_BusUndoAction(w->busKind, w->busNumber, 3), nullptr);
        Undo_SaveMixerFx(w->project, w->busKind, w->busNumber, position, 29);
        IKWFilterWrapper* node = nullptr;
        hr = ProjMixer_GetGraphPlugIn(w->graph, position, &node);
        if (SUCCEEDED(hr) && node) {
            hr = node->SetBypass(bypass);
            node->Release();
        }
    } else {
        return S_FALSE;
    }
    if (SUCCEEDED(hr)) Undo_SetChanged(w->project);
    Undo_End(w->project, FAILED(hr));
    // Also runs after a failure, so that the tab strip is refilled and does not keep showing a box
    // state the chain did not take. The current plug-in stays current.
    Reselect(w, w->current);
    return hr;
}

// Both outputs are cleared first, so they hold defined values even when the answer is false. The
// false past the end is what stops the loop in FxChain_BuildTabMenu.
bool FxChain_PlugInAt(FxChainWindow* w, LONG i, CLSID* clsid, BOOL* bypassed) {
    *clsid = CLSID{};
    *bypassed = FALSE;
    if (w->kind == kFxKindTrack) {
        // A track's chain is read from its model entries and a bus's from its graph, so callers
        // need not know which one the window shows.
        const tKWTRACKFX* e = Track_GetFxEntry(w->track, i);
        if (!e) return false;
        Track_GetFxClsid(w->track, i, clsid);
        *bypassed = Track_IsFxBypassed(e);
        return true;
    }
    IKWFilterWrapper* node = nullptr;
    if (!w->graph || ProjMixer_GetGraphPlugIn(w->graph, i, &node) != S_OK || !node) return false;
    node->GetClassID(clsid);
    *bypassed = node->GetBypass() == S_OK;
    node->Release();
    return true;
}

// The caller owns the menu and destroys it. Null when the window has no editable chain or the menu
// cannot be made.
HMENU FxChain_BuildTabMenu(FxChainWindow* w, LONG tab) {
    if (!w || (w->kind != kFxKindTrack && !IsBusKind(w->kind))) return nullptr;
    HMENU menu = CreatePopupMenu();
    if (!menu) return nullptr;
    const LONG count = w->kind == kFxKindTrack ? Track_GetFxCount(w->track) : w->tabCount;
    CLSID clsid{};
    BOOL bypassed = FALSE;
    FxChain_PlugInAt(w, tab, &clsid, &bypassed);
    AppendMenuA(menu, MF_STRING | (bypassed ? MF_CHECKED : 0), kFxTabCmdBypass, "&Bypass");
    // The ends are greyed: with three plug-ins, tab 0 cannot go left and tab 2 cannot go right.
    AppendMenuA(menu, MF_STRING | (tab <= 0 ? MF_GRAYED : 0), kFxTabCmdMoveLeft, "Move &Left");
    AppendMenuA(menu, MF_STRING | (tab >= count - 1 ? MF_GRAYED : 0), kFxTabCmdMoveRight, "Move &Right");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, kFxTabCmdRemove, "&Remove");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    // One item per plug-in the tree knows, the maker's prefix dropped; tab `tab` checked.
    constexpr char kMaker[] = "Vantorel ";
    for (LONG i = 0; FxChain_PlugInAt(w, i, &clsid, &bypassed); ++i) {
        char name[kPlugInNodeNameMax];
        // A plug-in without a known name gets no item, but its id is left out as well, so an
        // item's id minus the first id is still the chain position.
        if (!PlugInExplorer_GetPlugInName(name, clsid, sizeof name)) continue;
        const char* shown = name;
        // Strictly longer than the prefix, so a name that is nothing but the prefix is shown whole
        // instead of empty. The size of the array counts the terminating zero, hence the minus
        // one.
        if (std::strlen(name) > sizeof kMaker - 1 && std::strncmp(name, kMaker, sizeof kMaker - 1) == 0)
            shown = name + sizeof kMaker - 1;
        AppendMenuA(menu, MF_STRING | MF_RIGHTJUSTIFY, kFxTabCmdFirstPlugIn + UINT(i), shown);
    }
    // The range ends at the last plug-in's id: with three plug-ins it is 8300 to 8302, and tab 1
    // marks 8301. Taking at least one for the count keeps the end from falling below the start.
    CheckMenuRadioItem(menu, kFxTabCmdFirstPlugIn, kFxTabCmdFirstPlugIn + UINT(std::max<LONG>(count, 1)) - 1,
                       kFxTabCmdFirstPlugIn + UINT(tab), MF_BYCOMMAND);
    return menu;
}

HRESULT FxChain_RunTabCommand(FxChainWindow* w, LONG tab, UINT command) {
    if (!w) return S_FALSE;
    CLSID clsid{};
    BOOL bypassed = FALSE;
    switch (command) {
        case kFxTabCmdBypass:
            // The state is read anew from the chain and inverted, so the command toggles what
            // holds now rather than what the menu showed.
            if (!FxChain_PlugInAt(w, tab, &clsid, &bypassed)) return S_FALSE;
            return FxChain_SetPlugInBypass(w, tab, !bypassed);
        case kFxTabCmdMoveLeft: return FxChain_MovePlugIn(w, tab, tab - 1);
        case kFxTabCmdMoveRight: return FxChain_MovePlugIn(w, tab, tab + 1);
        case kFxTabCmdRemove: return FxChain_RemovePlugIn(w, tab);
        default:
            // Plug-in items cover 64 positions, 8300 to 8363; anything else is not a command of
            // this menu.
            if (command < kFxTabCmdFirstPlugIn || command >= kFxTabCmdFirstPlugIn + 64) return S_FALSE;
            // Choosing another plug-in leaves the current page, so its edits are committed before
            // the selection moves.
            FxChain_CommitUndo();
            Reselect(w, LONG(command - kFxTabCmdFirstPlugIn));
            return S_OK;
    }
}

// 1 means handled, 0 leaves the notification to others. The edits' own results are dropped here.
LRESULT FxChain_OnNotify(FxChainWindow* w, UINT id, const NMHDR* header) {
    if (!w || !header || id != kFxPlugInTabsId) return 0;
    switch (header->code) {
        case KWTCN_RCLICK: {
            const LONG tab = reinterpret_cast<const KWTCNTAB*>(header)->index;
            HMENU menu = FxChain_BuildTabMenu(w, tab);
            if (!menu) return 1;
            POINT at{};
            GetCursorPos(&at);
            // With TPM_RETURNCMD the chosen id comes back as the result instead of a posted
            // command; zero means the menu was dismissed. The cursor position is already in screen
            // coordinates, as the call expects.
            const UINT command = UINT(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, w->tabs, nullptr));
            DestroyMenu(menu);
            if (command) FxChain_RunTabCommand(w, tab, command);
            return 1;
        }
        case KWTCN_MOVED: {
            const auto* moved = reinterpret_cast<const KWTCNMOVED*>(header);
            FxChain_MovePlugIn(w, moved->from, moved->to);
            return 1;
        }
        case KWTCN_CHECK: {
            const auto* check = reinterpret_cast<const KWTCNCHECK*>(header);
            // The box means "enabled", so its sense is turned round: a ticked box gives bypass
            // FALSE.
            FxChain_SetPlugInBypass(w, check->index, check->check ? FALSE : TRUE);
            return 1;
        }
        default:
            return 0;
    }
}

// Judges by the first item alone, which is enough for the cursor while dragging.
// FxChain_DropPlugIns tests the other items one by one.
BOOL FxChain_CanDropPlugIns(FxChainWindow* w, const PlugInDropItem* items, LONG count) {
    if (!w || !items || count <= 0 || (w->kind != kFxKindTrack && !IsBusKind(w->kind))) return FALSE;
    const PlugInDropItem& first = items[0];
    // The mask is bits 0 and 2; an item with just bit 1 set passes.
    if (first.flags & 0x5) return FALSE;
    // When any FX may go on a track, fullness is not tested here; the drop then finds no room and
    // reports it per plug-in.
    if (w->kind == kFxKindTrack && !Prefs_Get()->allowAnyFXAsTrackInsert)
        return first.trackPlugIn && Track_CanAddFx(w->track);
    return TRUE;
}

// A partial success is kept: items that fail are skipped and explained, the others stay in the
// chain as one step.
LONG FxChain_DropPlugIns(FxChainWindow* w, const PlugInDropItem* items, LONG count, LONG at) {
    if (!FxChain_CanDropPlugIns(w, items, count)) return 0;
    FxChain_CommitUndo();
    const bool track = w->kind == kFxKindTrack;
    if (track) {
        Undo_Begin(w->project, KWACT_TRACK_FXCHAIN, nullptr);
        Undo_SaveTrack(w->project, w->track, 35, FALSE);
    } else {
        Undo_Begin(w->project, FxChain_BusUndoAction(w->busKind, w->busNumber, 0), nullptr);
        Undo_SaveBus(w->project, w->busKind, w->busNumber, 30);
    }
    LONG room = 0;
    if (track) {
        // A track holding 30 plug-ins has room for 2, so of four dropped that load, two go in and
        // two are reported.
        room = kTrackChainLimit - Track_GetFxCount(w->track);
    } else {
        // A negative capacity means no limit, and it is also the starting value.
        LONG capacity = -1, filters = 0;
        w->graph->GetProperty(KWGRAPHPROP_MAXFILTERS, &capacity);
        w->graph->GetProperty(KWGRAPHPROP_FILTERCOUNT, &filters);
        room = capacity < 0 ? LONG(0x7FFFFFFF) : capacity - filters;
    }
    const LONG first = at;
    LONG added = 0;
    HRESULT last = S_OK;
    Transport_Suspend();
    for (LONG i = 0; i < count; ++i) {
        const PlugInDropItem& item = items[i];
        if (item.folder) continue;
        if (track && !Prefs_Get()->allowAnyFXAsTrackInsert && !item.trackPlugIn) {
            last = kErrNotTrackPlugIn;
            KwErrorHandler_DetailsAddString(
                last, "Plug-in: '%s' failed to load because it does not support the Vantorel track plug-in interface.",
                item.name);
            continue;
        }
        if (room <= 0) {
            last = kErrChainFull;
            KwErrorHandler_DetailsAddString(
                last,
                track ? "Plug-in: '%s' failed to load because the track can take no more plug-ins."
                      : "Plug-in: '%s' failed to load because the FX send can take no more plug-ins.",
                item.name);
            continue;
        }
        HRESULT hr;
        if (track) {
            // The answer is normalised because FAILED would take a positive code for success and
            // count a plug-in that was not inserted.
            hr = Track_InsertFxByClsid(w->project, w->track, item.classId, at);
            // The model answers a positive code for a plug-in it could not make.
            if (hr == KWFX_INSERT_FULL) hr = kErrChainFull;
            else if (hr != S_OK) hr = E_FAIL;
        } else {
            WCHAR name[260] = {};
            MultiByteToWideChar(CP_ACP, 0, item.name, -1, name, 260);
            hr = w->graph->InsertFilter(item.classId, name, nullptr, at);
        }
        if (FAILED(hr)) {
            // Holds the latest failure only. It gives the box its code, while the detail strings
            // collect one line per refused plug-in.
            last = hr;
            if (track || hr == REGDB_E_CLASSNOTREG)
                KwErrorHandler_DetailsAddString(
                    hr, "Plug-in: '%s' failed to load. Make sure this plug-in is installed properly.", item.name);
            else
                KwErrorHandler_DetailsAddString(hr, "Plug-in: '%s' failed to load.", item.name);
            continue;
        }
        // The plug-ins after the drop point move up by one: so do their envelopes.
        if (track) ShiftFxEnvelopes(ChainEnvelopes(w), at);
        // Advances on success alone, so the plug-ins keep their dropped order without gaps.
        // Dropping A, B and C at 1 with B failing puts A at 1 and C at 2.
        ++at;
        --room;
        ++added;
    }
    Transport_Resume(0);
    if (added) Undo_SetChanged(w->project);
    Undo_End(w->project, FALSE);
    // Shown after the transport runs again and the step is closed, so neither waits on the user.
    if (FAILED(last)) {
        if (added)
            KwErrorHandler_DetailsAddString(last, "%d plug-in(s) were successfully added to the chain.", int(added));
        else
            KwErrorHandler_DetailsAddString(last, "%s",
                                            track ? "*** No plug-ins succeeded in loading. ***"
                                                  : "No plug-ins succeeded in loading. No plug-ins were added to "
                                                    "the chain.");
        KwErrorHandler_MsgBox(w->content, MB_ICONEXCLAMATION, track ? 25 : 2, last, nullptr, FALSE);
    }
    if (added) {
        if (w->target) w->target->BumpVersion();
        // `at` has moved on by now; `first` still names the drop point, where the first plug-in
        // that loaded sits.
        Reselect(w, first);
        FxChain_SetRememberedPosition(w->kind, first);
        if (!track) Project_SetChanged(w->project, 0x2000);
    }
    return added;
}

LRESULT FxChain_OnDrop(FxChainWindow* w, const PlugInDropItem* items, LONG count, POINT screen, int phase) {
    constexpr LRESULT kCursorCopy = 16, kCursorNo = 32648;
    HWND tabs = w ? w->tabs : nullptr;
    const bool plugIns = items && count > 0 && !items[0].folder;
    // Covers leaving the strip, a drag led by a folder, and a window without tabs. The insertion
    // mark is taken away on each of these paths so that none stays behind.
    if (phase == 1 || !plugIns || !tabs) {
        if (tabs) SendMessageA(tabs, KWTCM_REMOVEINSERTMARK, 0, 0);
        if (phase == 0) return kCursorNo;
        return phase == 2 ? 1 : 0;
    }
    LONG at = LONG(SendMessageA(tabs, KWTCM_INSERTHITTEST, 0, MAKELPARAM(screen.x, screen.y)));
    // No gap under the pointer means the end of the chain: with three tabs the drop goes to
    // position 3.
    if (at < 0) at = w->tabCount;
    if (phase == 0) {
        if (!FxChain_CanDropPlugIns(w, items, count)) {
            SendMessageA(tabs, KWTCM_REMOVEINSERTMARK, 0, 0);
            return kCursorNo;
        }
        SendMessageA(tabs, KWTCM_SETINSERTMARK, WPARAM(at), 0);
        return kCursorCopy;
    }
    // The mark goes before the drop, which refills the tabs. A right-button drop is then answered
    // as handled without inserting anything.
    SendMessageA(tabs, KWTCM_REMOVEINSERTMARK, 0, 0);
    if (phase == 2) return 1;
    return FxChain_DropPlugIns(w, items, count, at) > 0 ? 1 : 0;
}

// The plug-ins are chosen into a free-standing graph first, and the bus is made from it
// afterwards, so choosing nothing leaves the project untouched.
HRESULT FxChain_InsertAssignableFx() {
    tKWFXCHAINHOOKS hooks{};
    FxChain_GetHooks(&hooks);
    tKWPROJECT* project = Project_GetCurrent();
    if (!project || !hooks.runChooser) return E_UNEXPECTED;
    IKWGraphBuilder* graph = nullptr;
    HRESULT hr = Mixer_CreateGraph(&graph);
    if (FAILED(hr) || !graph) return FAILED(hr) ? hr : E_FAIL;
    graph->SetProperty(KWGRAPHPROP_MAXFILTERS, &kTrackChainLimit);
    char name[32], title[300];
    // The title shows the number the bus will get: with two assignable FX buses present it reads
    // "FX 3".
    std::snprintf(name, sizeof name, "FX %d", int(project->mixerProps.fxBusCount + 1));
    std::snprintf(title, sizeof title, "Plug-In Chooser - %s", name);
    LONG position = 0;
    const HRESULT chosen = hooks.runChooser(GetActiveWindow(), title, 0, graph, FALSE, nullptr, &position);
    LONG count = 0;
    // The graph's content decides whether a bus is made; the chooser's answer is used further
    // down, for the remembered position alone.
    graph->GetProperty(KWGRAPHPROP_FILTERCOUNT, &count);
    if (count == 0) {
        graph->Release();
        return S_FALSE;
    }
    PlugInTree_UpdateAutomatable(graph);
    hr = ProjMixer_AddBus(project, KWBUS_FX, graph, nullptr, TRUE);
    // Gives up this function's own reference whether or not the bus was added, so the returns
    // below have nothing to release.
    graph->Release();
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    // Without a console to show (no shell), the chain still opens.
    if (hooks.showMixer && !hooks.showMixer()) return S_OK;
    if (chosen == S_OK) FxChain_SetRememberedPosition(kFxKindFxBus, position);
    // The count is read again after the addition and indexes from zero: with three buses now, the
    // new one is looked up at 2.
    if (IKWMixerIn* bus = ProjMixer_FindBusByKind(project, KWBUS_FX, project->mixerProps.fxBusCount - 1))
        FxChain_ShowForBus(bus, nullptr, FALSE, TRUE);
    return S_OK;
}
