// The track view's commands: the owner's WM_COMMAND dispatch by id range, the command table
// (clipboard and range edits, envelope show masks, loop region, frame forwards), the commands on
// the context track and the per-event loop (fade curves, pitch, gain, quick fade edges, video
// synchronisation) with its one undo transaction. UI thread; every model step of the loop takes
// the project's write lock.
#include "app/trackview/tvcommands.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/base/appbase.h"
#include "app/project/media/videolist.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/project/document/projmedia.h"
#include "app/trackview/envelopes/envelope.h"
#include "app/trackview/videolane.h"
#include "app/trackview/tvclip.h"
#include "app/trackview/tvfades.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvpaintevent.h"
#include "app/trackview/tvruler.h"
#include "app/trackview/tvtempobar.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/msgbox.h"
#include "platform/dialog.h"
#include "platform/window.h"
#include "kernel/foundation/installcheck.h"

namespace {

// The table is kept by pointer and not copied, so the installed object must stay alive as long as
// the view uses it. It is null until the shell installs one, and each call through it tests both
// the table and the slot.
const TrackViewCommandHooks* g_cmdHooks = nullptr;
void (*g_chopperShowEvent)(tKWEVENT* event) = nullptr;

constexpr int kCmdTimeMarkerBar = 11;
constexpr int kCmdCommandMarkerBar = 12;
constexpr UINT kErrOperation = 8;
// Undo actions of the event loop.
constexpr LONG kActFade = 68, kActProps = 69, kActPitch = 71, kActVideoSync = 72;

// The view's own project wins over the current one. The result can be null, so code that
// dereferences it tests it first.
tKWPROJECT* CmdProject(TrackViewWnd* view) {
    return view->project ? view->project : Project_GetCurrent();
}

// ownerInfo is read as a pointer to a block whose first member is the frame's window handle.
// Putting another member first in that block would misdirect the messages sent to the frame.
HWND CmdFrame(TrackViewWnd* view) {
    return view->ownerInfo ? *static_cast<HWND*>(view->ownerInfo) : nullptr;
}

void ToFrame(TrackViewWnd* view, UINT id, LPARAM lParam = 0) {
    if (HWND frame = CmdFrame(view)) SendMessageA(frame, WM_COMMAND, id, lParam);
}

void ShowFailure(TrackViewWnd* view, HRESULT hr) {
    if (FAILED(hr)) KwErrorHandler_MsgBox(view->hwnd, MB_ICONEXCLAMATION, kErrOperation, hr, nullptr, 0);
}

// GetKeyState sets the high bit of its SHORT result while the key is down, which makes the value
// negative. The low toggle bit does not disturb this test.
bool KeyHeld(int vk) {
    return GetKeyState(vk) < 0;
}

bool Between(UINT id, UINT first, UINT last) {
    return id >= first && id <= last;
}

bool EnvelopeTool(TrackViewWnd* view) {
    return TrackView_GetEditTool(view) == KWTV_TOOL_ENVELOPE;
}

// Without an installed hook the result is E_NOTIMPL, so the user gets a failure box and not
// silence. The repaint is requested before the box opens, and after a failure too. A null track is
// passed on to the hook as it is.
void ToggleEnvelope(TrackViewWnd* view, tKWTRACK* track, LONG kind) {
    const TrackViewCommandHooks* hooks = TrackView_GetCommandHooks();
    const HRESULT hr = hooks && hooks->toggleTrackEnvelope ? hooks->toggleTrackEnvelope(CmdProject(view), track, kind, 0)
                                                           : E_NOTIMPL;
    TrackView_Invalidate(view, 0);
    ShowFailure(view, hr);
}

// Flips each kind on its own, so kinds that differ stay different: shown and hidden become hidden
// and shown. The shown state is kept by the envelope code and not by this view.
void ToggleShown(TrackViewWnd* view, std::initializer_list<LONG> kinds) {
    for (LONG kind : kinds) Envelope_SetKindShown(kind, !Envelope_IsKindShown(kind));
    TrackView_MarkDirty(view);
    TrackView_Invalidate(view, 0);
}

// Cut, copy, paste (count: 1 once, -1 asked for) and delete: of the envelope points with the
// envelope tool, else of events (the track list's delete when it has the focus).
void EditCommand(TrackViewWnd* view, UINT msg, int count, int wholeTracks) {
    // With the envelope tool the clipboard message goes on as it came, with count in the WPARAM,
    // where -1 becomes the value with all bits set. wholeTracks matters to the delete branch
    // alone.
    if (EnvelopeTool(view)) {
        TvEdit_EnvelopeEditMessage(view, msg, static_cast<WPARAM>(count), 0);
    } else if (msg == WM_CUT) {
        TvEdit_Cut(view, 0);
    } else if (msg == WM_COPY) {
        TvEdit_Copy(view, 0);
    } else if (msg == WM_PASTE) {
        TvEdit_Paste(view, 0, count, 0);
    } else {
        TvEdit_Delete(view, wholeTracks);
    }
}

// The commands of the table that need no context track; false when the id is none of them.
bool TableCommand(TrackViewWnd* view, TrackViewPane* pane, UINT id) {
    tKWPROJECT* p = CmdProject(view);
    // Focus area 0, where events are edited, and the bus area give 0. Focus elsewhere gives 1,
    // which asks the delete for whole tracks.
    const int wholeTracks = view->focusArea != 0 && view->focusArea != KWTV_PANE_BUSAREA ? 1 : 0;
    switch (id) {
    case 992:
        TvEdit_SelectEventsAfterSelected(view);
        return true;
    case 40101:
    case 40591:
    case 51021:
        ToFrame(view, id);
        return true;
    case 40203:
    case 50675:
        EditCommand(view, WM_CUT, 0, wholeTracks);
        return true;
    case 40204:
    case 50676:
        EditCommand(view, WM_COPY, 0, wholeTracks);
        return true;
    case 40205:
    case 50677:
        EditCommand(view, WM_PASTE, 1, wholeTracks);
        return true;
    case 40213:
        EditCommand(view, WM_PASTE, -1, wholeTracks);
        return true;
    case 40206:
    case 41115:
        // The id counts as handled even with another tool active. Returning false would pass it on
        // to the event loop, which would open an undo step for a command it has no step for.
        if (TrackView_GetEditTool(view) == KWTV_TOOL_TIMESELECT) TvEdit_Trim(view);
        return true;
    case 40207:
    case 50678:
        EditCommand(view, WM_CLEAR, 0, wholeTracks);
        return true;
    case 40235:
    case 41114:
        TvEdit_Split(view);
        return true;
    case 40236:
        TvEdit_InsertSilence(view);
        return true;
    case 40237:
        TvEdit_FitToTime(view);
        return true;
    case 41116:
        TvEdit_JoinEvents(view);
        return true;
    case 41169: {
        int kind = 0;
        // The last paste argument becomes 1 when the clipboard can be pasted and reports kind 51.
        // With other contents this is the same call as one ordinary paste.
        const bool tracks = TvEdit_CanPaste(view, &kind) && kind == 51;
        TvEdit_Paste(view, 0, 1, tracks ? 1 : 0);
        return true;
    }
    case 40404:
        TrackView_ZoomToSelectionOrLoop(view, 1);
        return true;
    case 41424:
        if (view->focusTrack >= 0 && g_cmdHooks && g_cmdHooks->ensureTrackVisible)
            g_cmdHooks->ensureTrackVisible(view, view->focusTrack);
        return true;
    case 41450:
        ToggleShown(view, {0});
        return true;
    case 41451:
        // The pan kinds: stereo pan, surround pan and its two companions.
        ToggleShown(view, {1, 2, 30, 31});
        return true;
    case 41602:
    case 41603:
    case 41604:
    case 41608:
        Ruler_OnTempoBarCommand(view, view->panes[KWTV_PANE_TEMPOBAR], id, nullptr, -1, 1);
        return true;
    case 42936:
        if (g_cmdHooks && g_cmdHooks->showProjectProperties) g_cmdHooks->showProjectProperties(CmdFrame(view));
        return true;
    case 42949:
        MarkerBar_DoubleLoopRegion(view);
        return true;
    case 42950:
        MarkerBar_HalveLoopRegion(view);
        return true;
    case 42951:
        MarkerBar_ShiftLoopRegionLeft(view);
        return true;
    case 42952:
        MarkerBar_ShiftLoopRegionRight(view);
        return true;
    case 50705:
        TvEdit_FadeEvents(view);
        return true;
    default:
        break;
    }
    (void)pane;
    (void)p;
    if (Between(id, 40503, 40505) || Between(id, 40510, 40528)) {
        ToFrame(view, id);
        return true;
    }
    // Turns ids into envelope kinds 4 to 29: 41550 gives 4 and 41575 gives 29. The ids 41750 to
    // 41775 in TrackView_OnCommand give the same kinds, so the two ranges must stay in step.
    if (Between(id, 41550, 41575)) {
        ToggleShown(view, {static_cast<LONG>(id - 41546)});
        return true;
    }
    // Kinds 65 to 96: 41475 gives 65 and 41506 gives 96, matching 41675 to 41706 in
    // TrackView_OnCommand.
    if (Between(id, 41475, 41506)) {
        ToggleShown(view, {static_cast<LONG>(65 + (id - 41475))});
        return true;
    }
    return false;
}

// The commands on the context track; false when the id is none of them.
bool TrackCommand(TrackViewWnd* view, UINT id, tKWTRACK* track) {
    tKWPROJECT* p = CmdProject(view);
    if (!p) return false;
    const TrackViewCommandHooks* h = g_cmdHooks;
    // The edit is chosen by a number from 1 to 3: 40141 gives 1 and 40143 gives 3. The context
    // track is not passed on.
    if (Between(id, 40141, 40143)) {
        Project_EditSelectedTrackMedia(p, static_cast<int>(id - 40140));
        return true;
    }
    if (Between(id, 50881, 51000) || id == 51001 || id == 51002 || id == 51010 || id == 51013 || id == 51014) {
        if (h && h->trackListCommand) h->trackListCommand(view, id, track);
        return true;
    }
    switch (id) {
    case 41152: {
        // The focus index is read before the deletion and clamped afterwards to the tracks that
        // remain: focus 4 with three tracks left selects index 2. The count test also keeps
        // std::clamp from getting an upper bound below its lower one. A failure is reported last,
        // after the new selection has been made.
        const LONG focus = view->focusTrack;
        const HRESULT hr = h && h->deleteTracks ? h->deleteTracks(p, track) : S_OK;
        if (Project_GetTrackCount(p) > 0 && h && h->selectTrack) {
            view->focusTrack = -1;
            h->selectTrack(view, std::clamp<LONG>(focus, 0, Project_GetTrackCount(p) - 1));
        }
        ShowFailure(view, hr);
        return true;
    }
    case 41153:
        // The hook receives the wanted state, worked out from the context track's own flag, and
        // not a request to toggle.
        if (h && h->setTrackMute) h->setTrackMute(p, track, (track->flags & KWTRACK_FLAG_MUTE) ? FALSE : TRUE);
        return true;
    case 41154:
        if (h && h->setTrackSolo) h->setTrackSolo(p, track, (track->flags & KWTRACK_FLAG_SOLO) ? FALSE : TRUE);
        return true;
    case 41158:
        if (h && h->duplicateTracks) ShowFailure(view, h->duplicateTracks(p, track));
        return true;
    case 41650:
    case 41651:
        ToggleEnvelope(view, track, id == 41650 ? 0 : 1);
        return true;
    case 50774:
        TvEdit_SelectTrackEvents(view, track);
        return true;
    default:
        return false;
    }
}

// What the steps share during one command. The modifier keys and allQuickOff are read once before
// the loop, so the events are treated alike even if a key is released midway. changed and deleted
// add up over the passes, while tempoWritten is cleared at the start of each pass.
struct LoopState {
    TrackViewWnd* view;
    tKWPROJECT* p;
    tKWPROJECTVIDEO* video;
    UINT id;
    bool shift, ctrl;
    bool allQuickOff;
    bool changed = false;
    bool deleted = false;
    bool tempoWritten = false;
};

// 50666 steps up and 50667 down, by 1, by 4 with Shift or by 12 with Ctrl; 50668, or both keys
// together, goes back to 0. From pitch 3, 50667 with Ctrl asks for 3 - 12 = -9. The event is saved
// for undo before the write, and the pitch read back afterwards decides whether anything changed.
void PitchStep(LoopState& s, tKWEVENT* e) {
    if (!TvCmd_CanChangePitch(e->track)) return;
    float value = 0.0f;
    if (s.id != 50668 && !(s.shift && s.ctrl)) {
        const float step = s.ctrl ? 12.0f : s.shift ? 4.0f : 1.0f;
        value = e->pitch + (s.id == 50667 ? -step : step);
    }
    const float before = e->pitch;
    ProjectWriteLock lock(s.p);
    Undo_SaveEvent(s.p, e, KWUNDO_EVENT, FALSE);
    Event_SetPitch(e, value);
    s.changed |= e->pitch != before;
}

// 50744 raises and 50743 lowers the gain by 0.01, by 0.1 with Shift or by 0.25 with Ctrl; both
// keys jump to 1 or 0. The result is held to 0..1, so 0.95 raised with Shift gives 1.05 and is
// stored as 1. An event already at its limit returns before the undo save. The fade block is
// copied and written back with just the gain replaced, so the other fade settings survive.
void GainStep(LoopState& s, tKWEVENT* e) {
    const bool up = s.id == 50744;
    float gain;
    if (s.shift && s.ctrl) {
        gain = up ? 1.0f : 0.0f;
    } else {
        const float step = s.ctrl ? 0.25f : s.shift ? 0.1f : 0.01f;
        gain = e->fades.gain + (up ? step : -step);
    }
    gain = std::clamp(gain, 0.0f, 1.0f);
    if (gain == e->fades.gain) return;
    ProjectWriteLock lock(s.p);
    Undo_SaveEvent(s.p, e, KWUNDO_EVENT, FALSE);
    tKWFADEBLOCK f = e->fades;
    f.gain = gain;
    Event_SetFades(e, &f);
    s.changed |= e->fades.gain == gain;
}

// allQuickOff holds when the whole selection had the flag before the loop began. A mixed selection
// therefore ends with the flag set throughout, and the next command clears it. Deciding event by
// event would merely swap the mixture.
void QuickFadeStep(LoopState& s, tKWEVENT* e) {
    {
        ProjectWriteLock lock(s.p);
        Undo_SaveEvent(s.p, e, KWUNDO_EVENT, FALSE);
        if (s.allQuickOff)
            e->flags &= ~KWEVENT_FLAG_NEWSWITCH;
        else
            e->flags |= KWEVENT_FLAG_NEWSWITCH;
    }
    Project_SetChanged(s.p, 0x4);
    if (e->track) e->track->flags |= KWTRACK_FLAG_REBUILD;
    Project_SetChanged(s.p, 0x20000);
    s.changed = true;
}

// Moves one video-linked event to its place beside the video, or deletes it when it would lie
// wholly before the start (out of the selection first, so no list keeps a freed event).
void VideoSyncStep(LoopState& s, tKWEVENT* e) {
    tKWTRACK* t = e->track;
    if (!s.video || !TvCmd_IsVideoLinked(t, s.video)) return;
    ProjectWriteLock lock(s.p);
    // The track's event list is saved and not the single event, because this step may delete the
    // event as well as move it.
    Undo_SaveTrack(s.p, t, KWUNDO_EVENTLIST, FALSE);
    LONGLONG target = TvCmd_VideoSyncTarget(s.p, e, s.video);
    // A new tempo alters how time maps to ticks, so the target is worked out again after the
    // write. Comparing with the tempo already in place lets a later pass write nothing and so end
    // the loop. A track without a tempo gives 0 and leaves the map alone.
    if (t->trackType == KWTRACKTYPE_BEATMAPPED) {
        const DWORD want = TvCmd_TrackTempoWord(t);
        if (want && TempoMap_GetTempoAt(&s.p->tempoMap, target) != want && g_cmdHooks && g_cmdHooks->setTempo &&
            SUCCEEDED(g_cmdHooks->setTempo(s.p, target, want))) {
            target = TvCmd_VideoSyncTarget(s.p, e, s.video);
            s.tempoWritten = true;
        }
    }
    const LONGLONG length = Event_GetLengthTicks(e);
    if (target >= 0) {
        if (target != e->start) {
            Event_Move(s.p, e, target, nullptr);
            s.changed = true;
        }
    } else if (target + length > 0) {
        // The event would begin before 0 but end after it, so the part before 0 is cut off and the
        // rest placed at 0. With start 500, length 300 and target -100, the range becomes start
        // 600, length 200. An event that would end exactly at 0 takes the delete branch.
        LONGLONG start = e->start - target, newLength = target + length;
        Event_SetRange(e, &start, &newLength, TRUE, nullptr);
        Event_Move(s.p, e, 0, nullptr);
        s.changed = true;
    } else {
        TvEdit_RemoveEventFromSelection(s.view, e);
        Event_Delete(s.p, e, FALSE, TRUE);
        s.changed = s.deleted = true;
    }
}

int AskOkCancel(TrackViewWnd* view, UINT stringId) {
    // Passing the text through "%s" keeps a percent sign in the string from being read as a
    // format.
    return KwMsgBox(CmdFrame(view), MB_OKCANCEL | MB_ICONINFORMATION, "%s", App_GetString(stringId));
}

UINT UndoActionFor(UINT id) {
    if (Between(id, 41250, 41284) || id == 50743 || id == 50744) return kActFade;
    if (Between(id, 50666, 50668)) return kActPitch;
    if (id == 50847) return kActVideoSync;
    return kActProps;
}

// The steps between Undo_Begin and Undo_End form one transaction. The selection is tested first,
// so an empty one begins no transaction.
void EventLoop(TrackViewWnd* view, UINT id) {
    tKWPROJECT* p = CmdProject(view);
    DWORD any = 0, all = 0;
    if (!p || !TrackView_GetSelectedEventFlags(view, &any, &all)) return;
    LoopState s{view, p, nullptr, id, KeyHeld(VK_SHIFT), KeyHeld(VK_CONTROL), (all & KWEVENT_FLAG_NEWSWITCH) != 0};
    Project_GetVideoInfo(p, &s.video);
    Undo_Begin(p, static_cast<LONG>(UndoActionFor(id)), nullptr);
    const bool pitch = Between(id, 50666, 50668), quick = id == 50788, sync = id == 50847;
    // A tempo written for one event can shift the place of others already moved in the same pass.
    // Synchronising is therefore repeated until a pass writes no tempo, at most four times. The
    // other commands write none and finish after one pass.
    const int passes = sync ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        s.tempoWritten = false;
        // A copy: synchronising may take events out of the selection.
        const LONG n = TvEdit_CountSelectedEvents(view);
        std::vector<tKWEVENT*> events;
        // The list is read anew in each pass, so an event deleted by the pass before is not
        // visited again.
        for (LONG i = 0; i < n; ++i) events.push_back(static_cast<tKWEVENT*>(KwList_Word(view->selectedEvents, i)));
        for (tKWEVENT* e : events) {
            if (!e || !e->track) continue;
            if (Between(id, 41250, 41284)) {
                if (e->track->kind != KWTRACK_AUDIO) continue;
                // The fade command's effect is found by comparing the block's bytes before and
                // after it, so choosing the curve an event already has does not count as a change.
                const tKWFADEBLOCK before = e->fades;
                Fade_OnFadeTypeCommand(e, id, 0);
                s.changed |= std::memcmp(&before, &e->fades, sizeof before) != 0;
            } else if (pitch) {
                PitchStep(s, e);
            } else if (id == 50743 || id == 50744) {
                GainStep(s, e);
            } else if (quick) {
                QuickFadeStep(s, e);
            } else if (sync) {
                VideoSyncStep(s, e);
            }
        }
        if (!s.tempoWritten) break;
    }
    BOOL rollback = FALSE;
    // Cancelling here takes back the whole command, including moves of events that were not
    // deleted.
    if (s.deleted) {
        if (AskOkCancel(view, 1018) == IDOK)
            TvEdit_ClearEventSelection(view);
        else
            rollback = TRUE;
    }
    // If tempoWritten is still set here, the fourth pass wrote a tempo too and the places have not
    // settled, so the user decides whether to keep them. The question is skipped when a rollback
    // is already due.
    if (sync && s.tempoWritten && !rollback && AskOkCancel(view, 1019) != IDOK) rollback = TRUE;
    if (s.changed) Undo_SetChanged(p);
    Undo_End(p, rollback);
    // A rollback puts back copies of the saved events: the selection is found again by flag.
    if (rollback) TvEdit_RebuildSelectedEvents(view);
    if (pitch || quick || sync) {
        TrackView_MarkDirty(view);
        TrackView_Invalidate(view, 0);
    }
}

void EventCommands(TrackViewWnd* view, UINT id, const TrackViewHit* context) {
    // Outside focus area 0 no event is touched. The pitch ids go to the track list with a null
    // track, and other ids end here.
    if (view->focusArea != 0) {
        if (Between(id, 50666, 50668) && g_cmdHooks && g_cmdHooks->trackListCommand)
            g_cmdHooks->trackListCommand(view, id, nullptr);
        return;
    }
    // The event under the context menu comes before the first selected one. With neither, the
    // properties and Chopper ids fall through to EventLoop, which returns at once because nothing
    // is selected.
    tKWEVENT* current = context && context->event ? context->event
                        : TvEdit_CountSelectedEvents(view) > 0
                            ? static_cast<tKWEVENT*>(KwList_Word(view->selectedEvents, 0))
                            : nullptr;
    if (current) {
        if (id == 41101 || id == 42889) {
            if (g_cmdHooks && g_cmdHooks->showEventProperties) g_cmdHooks->showEventProperties(current);
            return;
        }
        if (id == 50767) {
            if (g_chopperShowEvent) g_chopperShowEvent(current);
            return;
        }
    }
    EventLoop(view, id);
}

}  // namespace

// A beat-mapped track needs the preserve-pitch flag before its events may change pitch; the other
// track types need no flag.
bool TvCmd_CanChangePitch(const tKWTRACK* t) {
    return t && (t->trackType != KWTRACKTYPE_BEATMAPPED || (t->flags & KWTRACK_FLAG_PRESERVEPITCH));
}

// The media are compared by pointer, so a second media object made from the same file does not
// count as linked.
bool TvCmd_IsVideoLinked(const tKWTRACK* t, const tKWPROJECTVIDEO* video) {
    return t && video && video->media && t->media == video->media &&
           (t->trackType == KWTRACKTYPE_ONESHOT || t->trackType == KWTRACKTYPE_BEATMAPPED);
}

// There are 60000000 microseconds in a minute, so 120 BPM gives 500000. A track without a tempo
// gives 0, which VideoSyncStep takes as "write no tempo".
DWORD TvCmd_TrackTempoWord(const tKWTRACK* t) {
    const double bpm = Track_GetTempo(t);
    return bpm > 0 ? static_cast<DWORD>(std::lround(60000000.0 / bpm)) : 0;
}

// Finds when the event's first moment is seen in the video. With a start offset of 50, a video
// starting at 200 and a media offset of 30, the time is 50 + 200 - 30 = 220, which is then turned
// into ticks. The result can be negative, and VideoSyncStep then trims or deletes the event.
LONGLONG TvCmd_VideoSyncTarget(tKWPROJECT* p, const tKWEVENT* e, const tKWPROJECTVIDEO* video) {
    const LONGLONG time = EventProps_GetStartOffset(e) + video->startTime - video->mediaOffset;
    LONGLONG ticks = 0;
    TempoMap_TimeToTicks(&p->tempoMap, time, &ticks);
    return ticks;
}

void TrackView_InstallCommandHooks(const TrackViewCommandHooks* hooks) {
    g_cmdHooks = hooks;
}
KW_INSTALL_TABLE("track view commands", g_cmdHooks);

const TrackViewCommandHooks* TrackView_GetCommandHooks() {
    return g_cmdHooks;
}

// all starts with its bits set so that the AND works from the first event on, and is cleared again
// for an empty selection. Flags 0x5 and 0x4 give any 0x5 and all 0x4. A null view counts as empty,
// and either output may be null.
int TrackView_GetSelectedEventFlags(TrackViewWnd* view, DWORD* outAny, DWORD* outAll) {
    const LONG n = view ? TvEdit_CountSelectedEvents(view) : 0;
    DWORD any = 0, all = ~0u;
    for (LONG i = 0; i < n; ++i) {
        const auto* e = static_cast<const tKWEVENT*>(KwList_Word(view->selectedEvents, i));
        any |= e->flags;
        all &= e->flags;
    }
    if (n <= 0) all = 0;
    if (outAny) *outAny = any;
    if (outAll) *outAll = all;
    return n > 0 ? 1 : 0;
}

// The order matters: the envelope ranges come first and accept a null track, then the table, then
// the context track's commands, and what is left goes to the events. A handler that returns true
// stops the search. The dirty bit is set whether or not something handled the id.
DWORD TrackView_OnCommand(TrackViewWnd* view, TrackViewPane* pane, UINT id, const TrackViewHit* context) {
    if (!view) return 0;
    tKWTRACK* track = context ? context->track : nullptr;
    if (Between(id, 41675, 41706) || Between(id, 41750, 41775)) {
        ToggleEnvelope(view, track, static_cast<LONG>(Between(id, 41675, 41706) ? id - 41610 : id - 41746));
    } else if (!TableCommand(view, pane, id) && !(track && TrackCommand(view, id, track))) {
        // The volume and pan entries without a track fall through here and find nothing to do.
        EventCommands(view, id, context);
    }
    UiDirty_Or(0x4);
    return UiDirtyFlags.ui;
}

LRESULT TrackView_OwnerCommand(TrackViewWnd* view, WPARAM wParam, LPARAM lParam) {
    const UINT id = LOWORD(wParam);
    // The sender's lParam is taken as a track here, which holds just for the ids that pass this
    // record on.
    TrackViewHit owner = {static_cast<LONG>(HIWORD(wParam)), reinterpret_cast<tKWTRACK*>(lParam), 0, nullptr, 0};
    TrackViewPane* area = &view->trackArea.pane;
    if (Between(id, 41675, 41706) || Between(id, 41750, 41775)) {
        TrackView_OnCommand(view, area, id, &owner);
    } else if (Between(id, 40301, 40315)) {
        if (HWND frame = CmdFrame(view)) SendMessageA(frame, WM_COMMAND, wParam, lParam);
    } else if (Between(id, 40550, 40567) || id == 42859) {
        Ruler_OnFormatCommand(view, view->panes[KWTV_PANE_TIMERULER], id);
    } else if (id == 41300) {
        MarkerBar_OnCommand(view, view->panes[kCmdTimeMarkerBar], id, nullptr, nullptr);
    } else if (id == 41304 || id == 41307) {
        MarkerBar_OnCommand(view, view->panes[KWTV_PANE_MARKERBAR], id, nullptr, nullptr);
    } else if (id == 42911) {
        // 42911 runs the command 41304 on another marker bar, so that bar sees 41304 and not the
        // id sent.
        MarkerBar_OnCommand(view, view->panes[kCmdCommandMarkerBar], 41304, nullptr, nullptr);
    } else if (id == 41425) {
        TrackView_RunBusCommand(view, area, id, 0, nullptr);
    } else if (id == 41650 || id == 41651 || id == 51010) {
        // The same ids carry different objects: with the bus area focused lParam is a mixer input,
        // otherwise a track. Testing the focus first keeps one from being cast to the other.
        if (TrackView_IsBusAreaFocused(view))
            TrackView_RunBusCommand(view, area, id, 1, reinterpret_cast<IKWMixerIn*>(lParam));
        else
            TrackView_OnCommand(view, area, id, &owner);
    } else if (id == KWCMD_REMOVEVIDEO) {
        VideoTrack_OnCommand(view, lParam, id);
    } else if (id == 42923) {
        if (!(view->stateFlags & KWTV_FROZEN)) TrackView_Invalidate(view, 0x8010);
    } else {
        // No context is passed, so lParam is not mistaken for a track when the command comes from
        // a menu or a control.
        TrackView_OnCommand(view, area, id, nullptr);
    }
    return 0;
}

void TrackView_InstallChopperShowEvent(void (*show)(tKWEVENT* event)) {
    g_chopperShowEvent = show;
}
KW_INSTALL_SLOTS("track view's Chopper", g_chopperShowEvent);
