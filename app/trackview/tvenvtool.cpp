// The envelope tool of the track area: its mouse handler, cursor and tool change, the point
// selection that follows the time selection on the focused track or bus row, and the envelope
// forms of cut, copy, paste and delete with one envelope span on the clipboard. UI thread; every
// edit is one undo step under the project's write lock.
#include <algorithm>
#include <cmath>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/trackview/envedit.h"
#include "app/trackview/tvclip.h"
#include "app/trackview/tvcommands.h"
#include "app/trackview/tvenvtool.h"
#include "app/trackview/tvkeyframes.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvruler.h"
#include "app/trackview/tvsnap.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/langres.h"
#include "platform/clipboard.h"
#include "platform/menu.h"
#include "platform/window.h"

namespace {

constexpr LONG kActEditEnvelope = 80;
constexpr int kCursorEnvelope = 128, kCursorEdge = 13;

// The view's own project wins and the current one is the fallback. Both can be missing, so callers
// test the result for null.
tKWPROJECT* Project(TrackViewWnd* view) {
    return view->project ? view->project : Project_GetCurrent();
}

// The edit context is the view's own dropTarget member, so this pointer is never null and lives as
// long as the view. Its getCurrent and setCurrent callbacks are optional, and the two functions
// below test them before each call.
EnvelopeEditContext* Editor(TrackViewWnd* view) {
    return &view->dropTarget;
}

EnvelopeSet* ActiveSet(TrackViewWnd* view) {
    EnvelopeEditContext* c = Editor(view);
    return c->getCurrent ? c->getCurrent(c) : nullptr;
}

void SetActiveSet(TrackViewWnd* view, EnvelopeSet* set) {
    EnvelopeEditContext* c = Editor(view);
    if (c->setCurrent) c->setCurrent(c, set);
}

LONG EnvelopeCount(const EnvelopeSet* set) {
    return set && set->envelopes ? set->envelopes->nItems : 0;
}

// Checks the index itself, so a set whose current is -1, or 2 in a list of two, gives null instead
// of a bad list access. Callers use that null as the test for "no current envelope".
Envelope* EnvelopeAt(const EnvelopeSet* set, LONG index) {
    return index >= 0 && index < EnvelopeCount(set) ? static_cast<Envelope*>(KwList_Word(set->envelopes, index)) : nullptr;
}

// A set with envelopes, a valid current envelope and selected points.
bool HasPointSelection(const EnvelopeSet* set) {
    return set && EnvelopeCount(set) > 0 && EnvelopeAt(set, set->current) && set->selCount > 0;
}

tKWTRACK* FocusTrack(TrackViewWnd* view) {
    tKWPROJECT* p = Project(view);
    return p && view->focusTrack >= 0 && view->focusTrack < Project_GetTrackCount(p) ? Project_GetTrack(p, view->focusTrack)
                                                                                       : nullptr;
}

// The focused bus row's envelope set and its bus, through the bus rows above the view.
EnvelopeSet* FocusBusSet(TrackViewWnd* view, IKWMixerIn** bus) {
    *bus = nullptr;
    const TrackViewEnvelopeHooks* hooks = TrackView_GetEnvelopeHooks();
    if (view->busFocusRow < 0 || !hooks || !hooks->busRowSet) return nullptr;
    EnvelopeSet* set = hooks->busRowSet(view, view->busFocusRow, bus);
    // A set without its bus is treated as no set, because a paste may have to create the default
    // envelope through the bus.
    return *bus ? set : nullptr;
}

// The set the time selection's edits act on: the focused bus row's or the focus track's.
EnvelopeSet* TargetSet(TrackViewWnd* view) {
    // Bus focus is exclusive: when the focused row yields no set the answer is null, and the focus
    // track is not tried instead.
    if (view->busAreaFocus) {
        IKWMixerIn* bus = nullptr;
        return FocusBusSet(view, &bus);
    }
    tKWTRACK* t = FocusTrack(view);
    return t ? &t->envelopes : nullptr;
}

// What a copy or delete of points acts on: the time selection, the active set with its current
// envelope and selected points. False when any is missing.
struct PointEdit {
    tKWPROJECT* project;
    EnvelopeSet* set;
    LONGLONG start, length;
    // The current envelope's id, not its index in the set; the copy and clear calls name the
    // envelope by this id.
    LONG id;
};
// Start and length are written even when the answer is false, but id is set only on success. The
// set is the active one left by the last selection sync, not a fresh lookup of the focused track
// or row.
bool PointEditOf(TrackViewWnd* view, PointEdit* e) {
    TrackView_GetSelection(view, &e->start, &e->length);
    e->set = ActiveSet(view);
    e->project = Project(view);
    // HasPointSelection also proves that the current index is valid, which is what lets the next
    // line dereference EnvelopeAt without a test.
    if (e->length == 0 || !e->project || !HasPointSelection(e->set)) return false;
    e->id = EnvelopeAt(e->set, e->set->current)->id;
    return true;
}

// The selection is rebuilt before the repaint is requested, because the edit has changed which
// points lie inside the time selection.
void AfterEdit(TrackViewWnd* view) {
    TvEdit_SyncEnvelopeSelection(view);
    TrackView_Invalidate(view, 0);
    TrackView_MarkDirty(view);
    UiDirty_Or(0x4);
}

// Clears the selected points as one undo step of the set's owner (a track or a bus row).
void ClearPoints(tKWPROJECT* p, EnvelopeSet* set, LONGLONG start, LONGLONG length, LONG id) {
    // The lock is held over the whole step. The undo state has to be recorded before the range is
    // cleared, since afterwards the old points are gone. The project is marked as changed only on
    // success, and a failure is passed on to the closing call.
    ProjectWriteLock lock(p);
    Envelope_BeginUndo(set, kActEditEnvelope);
    Envelope_AddUndoState(set);
    const HRESULT hr = TvEdit_EnvelopeClearRange(p, set, start, length, id, 0);
    if (SUCCEEDED(hr)) Undo_SetChanged(p);
    Envelope_EndUndo(set, FAILED(hr) ? 1 : 0);
}

void ShowError(TrackViewWnd* view, HRESULT hr) {
    KwErrorHandler_MsgBox(view->hwnd, 0x30, 8, hr, nullptr, 0);
}

// The hit track's envelope set while it has envelopes.
EnvelopeSet* HitSet(TrackViewWnd* view) {
    tKWTRACK* t = view->hit.track;
    return t && EnvelopeCount(&t->envelopes) > 0 ? &t->envelopes : nullptr;
}

// Without a project the pane's time extent stands in for the length, so selecting everything still
// gives a range.
LONGLONG ProjectLength(TrackViewWnd* view) {
    tKWPROJECT* p = Project(view);
    return p ? Project_GetLengthTicks(p) : view->hscrollPane.timeExtent;
}

}  // namespace

int TvEdit_EnvelopeToolCursor(TrackViewWnd*, TrackViewPane*, DWORD hitCode) {
    // Bits 8 to 11 are the hit class and the low byte is the part that was hit. A code of 0x403
    // gives class 4 and part 3, so the envelope code picks the cursor. The codes 253 and 254 fit
    // in the low byte, have class 0, and so reach the edge test below.
    const DWORD cls = (hitCode >> 8) & 0xF;
    if (cls == 1 || cls == 4) return Envelope_CursorForHit(static_cast<LONG>(hitCode & 0xFF));
    if (hitCode == 253 || hitCode == 254) return kCursorEdge;
    return kCursorEnvelope;
}

void TvEdit_EnvelopeToolChange(TrackViewWnd* view, TrackViewPane*, int phase, int) {
    if (phase == 1) {
        // A range of zero length is how a point selection is cleared. The loop covers tracks only,
        // so the active set is cleared separately below: it may belong to a bus row.
        if (tKWPROJECT* p = Project(view))
            for (LONG i = 0; i < Project_GetTrackCount(p); ++i) Envelope_SelectPointsInTime(&Project_GetTrack(p, i)->envelopes, 0, 0);
        if (EnvelopeSet* active = ActiveSet(view)) Envelope_SelectPointsInTime(active, 0, 0);
        SetActiveSet(view, nullptr);
    } else if (phase == 2) {
        TvEdit_SyncEnvelopeSelection(view);
    } else {
        // Other phases change nothing, so they also skip the repaint.
        return;
    }
    TrackView_Invalidate(view, 0);
}

// Rebuilds the point selection from the time selection in two steps: the old active set is cleared
// and dropped, then the focused row's or track's set is selected and made active. The old set goes
// first so that a missing target leaves no active set and no stale points behind. With a
// zero-length time selection the target still becomes active, but the copy and delete paths refuse
// it because of the length.
void TvEdit_SyncEnvelopeSelection(TrackViewWnd* view) {
    if (EnvelopeSet* active = ActiveSet(view)) {
        Envelope_SelectPointsInTime(active, 0, 0);
        SetActiveSet(view, nullptr);
    }
    LONGLONG start = 0, length = 0;
    TrackView_GetSelection(view, &start, &length);
    EnvelopeSet* target = TargetSet(view);
    if (!target) return;
    // The set's point selection belongs to its hit envelope: the current one is meant here.
    if (EnvelopeAt(target, target->current)) target->hit = target->current;
    Envelope_SelectPointsInTime(target, start, length);
    SetActiveSet(view, target);
}

void TvEdit_OnCursorMovedEnvelope(TrackViewWnd* view, DWORD) {
    TvEdit_SyncEnvelopeSelection(view);
}

void TvEdit_OnTrackSelectedEnvelope(TrackViewWnd* view) {
    TvEdit_SyncEnvelopeSelection(view);
}

void TvEdit_SelectEnvelopeTrack(TrackViewWnd* view, EnvelopeSet* set) {
    if (!set || TrackView_GetEditTool(view) != KWTV_TOOL_ENVELOPE) return;
    tKWPROJECT* p = Project(view);
    if (!p) return;
    for (LONG i = 0; i < Project_GetTrackCount(p); ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        // The owner is found by comparing addresses, as each track holds its set by value. A bus
        // row's set matches no track, and then the selection and focus stay as they were.
        if (&t->envelopes != set) continue;
        // All tracks are deselected before the owner is flagged; the other order would clear the
        // flag just set.
        TrackView_SelectAllTracks(view, 0);
        Track_SetFlags(t, KWTRACK_FLAG_SELECTED, KWTRACK_FLAG_SELECTED);
        view->focusTrack = i;
        TrackView_Invalidate(view, 0);
        return;
    }
}

// Asks about the active set, which can be a bus row's, whereas TvEdit_HasEnvelopeSelection below
// looks only at the focus track's set.
int TvEdit_CanCopyEnvelope(TrackViewWnd* view) {
    return view->selLength != 0 && HasPointSelection(ActiveSet(view)) ? 1 : 0;
}

int TvEdit_HasEnvelopeSelection(TrackViewWnd* view) {
    tKWTRACK* t = FocusTrack(view);
    return t && view->selLength != 0 && HasPointSelection(&t->envelopes) ? 1 : 0;
}

void TvEdit_EnvelopeSelectAll(TrackViewWnd* view, int select) {
    if (select)
        TrackView_SetSelectionRange(view, 0, ProjectLength(view));
    else
        TrackView_SetSelectionRange(view, 0, 0);
}

// Fills the view's own clip list with the envelope span and a header, then offers that list on the
// Windows clipboard. The range, set and id are taken once at the top, so a cut clears exactly the
// range that was copied even if the selection changes meanwhile.
void TvEdit_EnvelopeCopy(TrackViewWnd* view, int cut) {
    PointEdit e;
    if (!PointEditOf(view, &e)) return;
    auto [p, set, start, length, id] = e;
    // Failing to open the clipboard does not end the copy: the view's list is still filled, and
    // only the clipboard calls are skipped.
    const bool opened = OpenClipboard(view->hwnd) != FALSE;
    if (opened) EmptyClipboard();
    if (!view->clipList) KwList_CreateExZ(&view->clipList, sizeof(void*), 0, 16, 0, 0, 0, 0);
    if (view->clipList) {
        // The list is created once and reused, so the previous contents have to be freed before
        // the new span is added.
        TvEdit_FreeClipList(view->clipList);
        // The header is added only after the span was copied. Paste wants at least two items and
        // reads the envelope item at index 1, so a list without both is ignored there.
        if (SUCCEEDED(TvEdit_CopyEnvelopeSpan(p, set, view->clipList, start, length, id)))
            TvEdit_AddClipHeader(view->clipList, 1, start, length, 0);
        if (opened) TvEdit_SetDelayedClipboard(view, view->clipList);
    }
    if (opened) CloseClipboard();
    if (cut) {
        ClearPoints(p, set, start, length, id);
        TvEdit_SyncEnvelopeSelection(view);
        TrackView_Invalidate(view, 0);
        TrackView_MarkDirty(view);
    }
    UiDirty_Or(0x4);
}

void TvEdit_EnvelopeDelete(TrackViewWnd* view) {
    PointEdit e;
    if (!PointEditOf(view, &e)) return;
    auto [p, set, start, length, id] = e;
    ClearPoints(p, set, start, length, id);
    AfterEdit(view);
}

void TvEdit_EnvelopePaste(TrackViewWnd* view, int, int count) {
    tKWPROJECT* p = Project(view);
    if (!p) return;
    // While this window owns the clipboard its own list is current and is used directly.
    // Otherwise, or when the preference demands it, the list is first loaded from the Windows
    // clipboard. A view without a window reloads only for the preference.
    if ((view->hwnd && GetClipboardOwner() != view->hwnd) || Prefs_Get()->alwaysUseWindowsClipboard)
        TvEdit_LoadClipboard(view);
    tKWLIST* list = view->clipList;
    if (!list || list->nItems < 2) return;
    LONGLONG clipStart = 0, clipLength = 0;
    LONG contentKind = 0;
    TvEdit_GetClipStats(list, &clipStart, nullptr, &clipLength, nullptr, &contentKind, nullptr);
    auto* item = static_cast<ClipItem*>(KwList_Word(list, 1));
    // Both the statistics and the item itself must say envelope, because the item's envelope list
    // is read next and other kinds of content must not get that far.
    if (contentKind != KWCLIP_ENVELOPE || !item || item->kind != KWCLIP_ENVELOPE) return;
    // The destination: the focused bus row's set, or the focus track's.
    EnvelopeSet* set = nullptr;
    IKWMixerIn* bus = nullptr;
    tKWTRACK* track = nullptr;
    LONG defaultId = 0;
    if (view->busAreaFocus) {
        set = FocusBusSet(view, &bus);
        if (!set) return;
    } else {
        track = FocusTrack(view);
        // A MIDI file track takes no envelope paste, and the command ends without a message.
        if (!track || track->trackType == KWTRACKTYPE_MIDIFILE) return;
        set = &track->envelopes;
        // A MIDI track's envelopes are of the MIDI kinds: its default is the MIDI volume.
        if (track->kind != KWTRACK_AUDIO) defaultId = 32;
    }
    Envelope* source = EnvelopeAt(&item->envelopes, 0);
    if (!source) return;
    Envelope* target = EnvelopeAt(set, set->current);
    if (!target) {
        // No current envelope: the kind's default one is made first; without it nothing is pasted.
        const TrackViewEnvelopeHooks* hooks = TrackView_GetEnvelopeHooks();
        // At most one of the two hooks is chosen: a bus destination uses addBusEnvelope and a
        // track uses insertTrackEnvelope. If the needed one is absent the result is E_NOTIMPL, and
        // the paste ends quietly before any points are touched.
        auto add = hooks ? (bus ? hooks->addBusEnvelope : nullptr) : nullptr;
        auto insert = hooks && !bus ? hooks->insertTrackEnvelope : nullptr;
        const HRESULT made = add ? add(p, bus, set, defaultId) : insert ? insert(p, track, defaultId) : E_NOTIMPL;
        if (FAILED(made)) return;
        // The hooks return only a status, so the new envelope is looked up by its id rather than
        // assumed to have become the set's current one.
        target = Envelope_Find(set, defaultId);
        if (!target) return;
    }
    const LONG id = target->id;
    // This comes before the repeat dialog and before the undo step is opened, so a refusal is
    // reported without either having begun.
    if (const HRESULT hr = Envelope_AdoptPoints(source, target); FAILED(hr)) {
        ShowError(view, hr);
        return;
    }
    Envelope_SetKindShown(id, TRUE);
    // With a positive count these defaults hold: copies are laid end to end, each one clip length
    // after the last. A count of zero or less replaces them with the dialog's answers.
    double spacing = static_cast<double>(clipLength);
    LONG endToEnd = 1;
    if (count <= 0) {
        AppPrefs* prefs = Prefs_Get();
        LONG n = prefs->pasteRepeatObjectCount, unit = prefs->pasteRepeatDefaultFormat;
        endToEnd = prefs->pasteRepeatEvenSpacing;
        spacing = prefs->pasteRepeatDefaultSpacing;
        const int r = TvEdit_PasteRepeatDlg(view->hwnd, &n, &spacing, &endToEnd, &unit);
        // A result of 1 leaves quietly and 0 goes on; anything else is shown as an error. The
        // preferences are written only after a 0, so leaving the dialog keeps the earlier
        // settings.
        if (r == 1) return;
        if (r != 0) {
            ShowError(view, E_FAIL);
            return;
        }
        prefs->pasteRepeatObjectCount = n;
        prefs->pasteRepeatDefaultSpacing = spacing;
        prefs->pasteRepeatEvenSpacing = endToEnd;
        prefs->pasteRepeatDefaultFormat = unit;
        count = n;
    }
    // The full length the paste covers, used below to extend the view. Three copies of a 960-tick
    // clip laid end to end give 2880; with a spacing of 1200.5 they give 3601.5, rounded to 3602.
    const LONGLONG total = endToEnd ? static_cast<LONGLONG>(count) * clipLength : std::llround(count * spacing);
    // The wait cursor appears only for repeated pastes. For a single one old stays null, which
    // also skips the restore at the end.
    HCURSOR old = count > 1 ? SetCursor(LoadCursorA(nullptr, IDC_WAIT)) : nullptr;
    HRESULT hr = S_OK;
    // The start is read once, so each copy is placed from the same origin even if the view's
    // cursor moves during the paste.
    const LONGLONG c0 = view->cursor;
    {
        // The inner block releases the project lock before the selection sync and the error box
        // below, so the lock is not held while a message waits for the user.
        ProjectWriteLock lock(p);
        Envelope_BeginUndo(set, kActEditEnvelope);
        Envelope_AddUndoState(set);
        LONGLONG position = c0;
        for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
            // The item keeps its offset from the start of the clip. With a clip start of 1000, an
            // item start of 1240 and a paste position of 5000, the points go in from 5240.
            hr = Envelope_PastePoints(set, &item->envelopes, position + (item->start - clipStart), id);
            if (FAILED(hr)) break;
            // Spaced copies are computed from the origin each time, so rounding does not build up.
            // A spacing of 100.5 gives offsets 101, 201 and 302, where adding a rounded 101 each
            // time would reach 303.
            position = endToEnd ? position + clipLength : c0 + std::llround((i + 1) * spacing);
        }
        // The extent only grows here; a paste that ends inside it leaves it alone.
        if (c0 + total > view->extentEnd) {
            view->extentEnd = c0 + total;
            TrackView_SetTimeExtent(view, view->extentEnd);
        }
        // A paste that fails part way takes back what it pasted: nothing unrecorded stays.
        if (SUCCEEDED(hr)) Undo_SetChanged(p);
        if (Envelope_IsUndoOpen(set)) Envelope_EndUndo(set, FAILED(hr) ? 1 : 0);
    }
    if (old) SetCursor(old);
    AfterEdit(view);
    if (FAILED(hr)) ShowError(view, hr);
}

// Answers from the message number alone, without looking at a view, so a 1 does not mean the edit
// can be carried out at the moment.
int TvEdit_IsEnvelopeEditMessage(UINT msg) {
    switch (msg) {
    case WM_CUT:
    case WM_COPY:
    case WM_PASTE:
    case WM_CLEAR:
    case 32513:
    case 32514:
    case 32516:
    case 32519:
    case 32520:
    case 32521:
        return 1;
    default:
        return 0;
    }
}

LRESULT TvEdit_EnvelopeEditMessage(TrackViewWnd* view, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
    case WM_CUT:
        TvEdit_EnvelopeCopy(view, 1);
        return 0;
    case WM_COPY:
        TvEdit_EnvelopeCopy(view, 0);
        return 0;
    case WM_PASTE:
        // The view's paste command passes -1 for the repeat dialog.
        TvEdit_EnvelopePaste(view, 0, static_cast<int>(wParam) == -1 ? -1 : 1);
        return 0;
    case WM_CLEAR:
        TvEdit_EnvelopeDelete(view);
        return 0;
    // These three queries share one answer, since cut, copy and delete need the same thing: a time
    // selection with selected points in the active set.
    case 32513:
    case 32514:
    case 32516:
        return TvEdit_CanCopyEnvelope(view);
    case 32515:
    case 32518:
        return TvEdit_CanPaste(view, nullptr);
    case 32519:
        // Here a wParam of 1 asks for the repeat dialog, unlike WM_PASTE above, where -1 does.
        TvEdit_EnvelopePaste(view, 0, wParam == 1 ? -1 : 1);
        return 0;
    case 32520:
        return TvEdit_HasEnvelopeSelection(view);
    case 32521:
        // The sense is inverted: a wParam of 0 selects everything and any other value clears the
        // selection.
        TvEdit_EnvelopeSelectAll(view, wParam == 0);
        return 0;
    default:
        return 0;
    }
}

namespace {

// The tool's own menus: "Track Envelopes" (menu 126, pop-up 2) over an audio track, the track
// area's "Area" menu (125, pop-up 1) elsewhere.
constexpr UINT kMenuEnvelopes = 126;
constexpr int kPopupTrackEnvelopes = 2, kPopupArea = 1;
constexpr UINT kCmdCut = 40203, kCmdCopy = 40204, kCmdPaste = 40205, kCmdDelete = 40207;
constexpr UINT kCmdVolumeEnvelope = 41650, kCmdPanEnvelope = 41651, kCmdShowVolume = 41450;
constexpr UINT kCmdSendsFirst = 50881, kCmdSendsLast = 51000;  // bus and FX send envelopes
constexpr UINT kCmdFxChooser = 51001, kCmdFxChooser2 = 51002, kCmdFxEnvelope = 51010;

// The one selected track, or null with none or several.
tKWTRACK* SingleSelectedTrack(TrackViewWnd* view) {
    tKWPROJECT* p = Project(view);
    tKWTRACK* found = nullptr;
    for (LONG i = 0, n = p ? Project_GetTrackCount(p) : 0; i < n; ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        if (!(t->flags & KWTRACK_FLAG_SELECTED)) continue;
        // A second selected track ends the search, as the commands that use this need one
        // unambiguous track.
        if (found) return nullptr;
        found = t;
    }
    return found;
}

// Loads the menu for the hit or focus track, fills in its envelope submenus through the optional
// hooks, shows it and then routes the chosen command. Envelope commands go to the track list hook,
// and the rest are sent to the window as ordinary WM_COMMAND messages.
void EnvelopeToolContextMenu(TrackViewWnd* view, LPARAM lParam) {
    const TrackViewMenuServices* menus = TrackView_GetMenuServices();
    if (!menus || !menus->loadPopup || !menus->track) return;
    tKWTRACK* track = view->hit.track;
    // Windows sends -1 as the position when the menu is opened from the keyboard. The last mouse
    // hit says nothing then, so the focus track replaces it, and the menu is later shown without a
    // point.
    if (lParam == -1) {
        // From the keyboard: the focus track's menu.
        tKWPROJECT* p = Project(view);
        const LONG count = p ? Project_GetTrackCount(p) : 0;
        track = view->focusTrack >= 0 && view->focusTrack < count ? Project_GetTrack(p, view->focusTrack) : nullptr;
    }
    const bool audio = track && track->kind == KWTRACK_AUDIO;
    HMENU menu =
        audio ? menus->loadPopup(kMenuEnvelopes, kPopupTrackEnvelopes) : menus->loadPopup(KWTV_MENU_CONTEXT, kPopupArea);
    if (!menu) return;
    const TrackViewCommandHooks* h = TrackView_GetCommandHooks();
    if (audio) {
        // The submenu is found by a command it contains rather than by its position, so the menu's
        // layout can change as long as that command stays in it.
        HMENU envelopes = KwGetSubmenuByID(menu, kCmdVolumeEnvelope, nullptr);
        if (envelopes && h && h->buildTrackEnvelopeMenu) h->buildTrackEnvelopeMenu(view, track, envelopes, TRUE);
        if (h && h->attachFxEnvelopeMenu) h->attachFxEnvelopeMenu(view, track, menu);
        HMENU shown = KwGetSubmenuByID(menu, kCmdShowVolume, nullptr);
        if (shown && h && h->initBusMenu) h->initBusMenu(shown, Project(view));
        // Cut, copy and delete are enabled together because they share the same precondition;
        // paste depends on the clipboard instead.
        const UINT copy = TvEdit_CanCopyEnvelope(view) ? MF_ENABLED : MF_GRAYED;
        for (UINT id : {kCmdCut, kCmdCopy, kCmdDelete}) EnableMenuItem(menu, id, MF_BYCOMMAND | copy);
        EnableMenuItem(menu, kCmdPaste, MF_BYCOMMAND | (TvEdit_CanPaste(view, nullptr) ? MF_ENABLED : MF_GRAYED));
    }
    const UINT chosen = menus->track(view->hwnd, menu, lParam == -1 ? nullptr : &view->menuPoint, 2);
    if (!chosen) return;
    // Send and FX commands carry the single selected track, while volume and pan pass null. So
    // 50900, inside the send range, gets a track and 41650 does not.
    const bool forTrack = (chosen >= kCmdSendsFirst && chosen <= kCmdSendsLast) || chosen == kCmdFxChooser ||
                          chosen == kCmdFxChooser2 || chosen == kCmdFxEnvelope;
    if (forTrack || chosen == kCmdVolumeEnvelope || chosen == kCmdPanEnvelope) {
        if (h && h->trackListCommand) h->trackListCommand(view, chosen, forTrack ? SingleSelectedTrack(view) : nullptr);
        return;
    }
    if (view->hwnd) SendMessageA(view->hwnd, WM_COMMAND, chosen, 0);
}

}  // namespace

// Messages over an envelope or keyframe strip are handed on first, and the rest drive time
// selection. A plain press only sets a pending state: moving far enough turns it into a selection
// drag, and releasing before that makes it a click. dragKind holds this state between messages and
// goes back to 0 on release or cancel.
LRESULT TvEdit_EnvelopeToolMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam) {
    EnvelopeSet* set = HitSet(view);
    const DWORD hit = view->hitCode & 0xFFFF;
    // Class 4 with a non-zero part is a hit on the track's envelope. A code of 0x403 passes both
    // masks, and every message for it then goes to the envelope's own mouse procedure.
    if (view->hit.track && (hit & 0xFF) && (hit & 0xF00) == 0x400 && set) return Envelope_MouseProc(set, msg, wParam, lParam);
    // This has to precede the event test below, because class 5 also has the 0x100 bit that the
    // test looks for. When the strip does not take the message, handling continues.
    if (view->hit.track && (hit & 0xFF) && (hit & 0xF00) == 0x500 &&
        TvEdit_KeyframeStripMouse(view, view->hit.track, msg, wParam, lParam))
        return 0;
    if (view->hit.event && (hit & 0xFF) && (hit & 0x100) && set) return Envelope_MouseProc(set, msg, wParam, lParam);
    // The casts keep the sign: during a captured drag the pointer can be left of or above the
    // window, and a word of 65531 must be read as -5.
    const int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
    const bool captured = view->hwnd && GetCapture() == view->hwnd;
    switch (msg) {
    case WM_CANCELMODE:
        if (set) Envelope_MouseProc(set, msg, wParam, lParam);
        // The drag state is reset before the capture is released, so any message that the release
        // causes finds no drag in progress.
        view->dragKind = 0;
        if (captured) ReleaseCapture();
        if (view->hwnd) UpdateWindow(view->hwnd);
        return 0;
    case WM_MOUSEMOVE:
        if (!captured) return 0;
        if (view->dragKind == KWDRAG_TIMESELPENDING) {
            // Only horizontal movement counts, and it must exceed twice the threshold: with a
            // threshold of 4, a move of 8 pixels is still a click and 9 starts the drag.
            if (std::abs(x - view->pressX) <= 2 * view->dragThreshold) return 0;
            // The drag begins at the point of the press, not at the current one, so the distance
            // moved while pending is part of the selection. The tracking call then brings it up to
            // the pointer at once.
            Ruler_BeginSelectDrag(view, wParam, view->pressX, view->pressY, view->hitCode);
            Ruler_TrackSelectDrag(view, pane, wParam, x, y);
        } else if (view->dragKind == KWDRAG_TIMESEL) {
            Ruler_TrackSelectDrag(view, pane, wParam, x, y);
        } else if (view->dragKind == KWDRAG_SPAN) {
            TvEdit_TrackSpanDrag(view, pane, x, y);
        }
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        // A further press during a drag is ignored, so it cannot replace the drag's kind halfway.
        if (view->dragKind != 0) return 0;
        TvEdit_CountClicks(view, msg, x, y);
        const bool dbl = msg == WM_LBUTTONDBLCLK;
        // The flag is read after TvEdit_CountClicks, which is given this press to count; reading
        // it earlier would miss a third click.
        const bool third = (view->stateFlags & KWTV_TRIPLECLICK) != 0;
        if (third || (dbl && (wParam & MK_CONTROL))) {
            TrackView_SetSelectionRange(view, 0, ProjectLength(view));
        } else if (dbl) {
            if (view->hit.track)
                TvEdit_BeginSpanSelection(view, wParam, x, y, view->hitCode);
            else
                Ruler_BeginSelectDrag(view, wParam, x, y, view->hitCode);
        } else {
            view->dragKind = KWDRAG_TIMESELPENDING;
        }
        if (view->hwnd) SetCapture(view->hwnd);
        return 0;
    }
    case WM_LBUTTONUP: {
        const int kind = view->dragKind;
        // Still pending on release means the pointer never moved far enough, so this is a click
        // that places the cursor or selects an event.
        if (kind == KWDRAG_TIMESELPENDING) {
            LONGLONG t = TrackView_XToTime(view, x);
            // Hits 5 and 6 take the event's exact start or end, and snapping is left out so the
            // cursor meets the edge itself. Other positions are snapped.
            if (hit == 5 && view->hit.event)
                t = view->hit.event->start;
            else if (hit == 6 && view->hit.event)
                t = Event_GetEndTicks(view->hit.event);
            else
                t = Snap_SnapCursorTime(view, nullptr, t);
            const bool ctrl = (wParam & MK_CONTROL) != 0, shift = (wParam & MK_SHIFT) != 0;
            // Ctrl alone toggles the event under the pointer and leaves the cursor where it is.
            // Ctrl with Shift takes the same path as a click without Ctrl.
            if (!ctrl || shift) {
                TvEdit_StartEventSelection(view, &view->hit, t);
            } else if (view->hit.event) {
                TvEdit_ToggleEventSelection(view, view->hit.trackIndex, view->hit.eventIndex);
                if (captured) ReleaseCapture();
                view->dragKind = 0;
                return 0;
            }
            // A zero-length selection at t is a cursor position. The flags add 16 for Shift and 1
            // for a hit code of 1, so both together give 17. While the double-click flag stands,
            // the selection is left alone.
            if (!(view->stateFlags & KWTV_DBLCLICK))
                TrackView_SetSelection(view, t, 0, (shift ? 16u : 0u) + (hit == 1 ? 1u : 0u));
        } else if (kind == KWDRAG_TIMESEL) {
            Ruler_EndSelectDrag(view, pane, x, y, 0);
        } else if (kind == KWDRAG_SPAN) {
            TvEdit_EndSpanSelection(view, pane, x, y, 0);
        }
        // The capture is queried again instead of using the earlier answer, because the calls
        // above may have released it.
        if (view->hwnd && GetCapture() == view->hwnd) ReleaseCapture();
        view->dragKind = 0;
        return 0;
    }
    case KWTV_MSG_AUTOSCROLL:
        // Scrolling extends whichever selection drag is running. If the capture is gone, or the
        // drag is of a kind not handled here, the mouse filter is ended; kind 23 is the exception
        // and keeps it while captured.
        if (captured && view->dragKind == KWDRAG_TIMESEL)
            TrackView_ExtendSelectionToPoint(view, x, y, 0);
        else if (captured && view->dragKind == KWDRAG_SPAN)
            TvEdit_UpdateSpanSelection(view, x, y, 0);
        else if (!captured || view->dragKind != 23)
            TrackView_EndMouseFilter(view);
        return 0;
    case WM_CONTEXTMENU:
        EnvelopeToolContextMenu(view, lParam);
        return 0;
    default:
        // The right button is the common handler's.
        return TvEdit_TrackAreaMouse(view, pane, msg, wParam, lParam);
    }
}
