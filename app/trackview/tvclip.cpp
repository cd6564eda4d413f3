// Cut, copy and paste of events, envelope spans and whole tracks through the view's clip list:
// a copy builds the list and announces the clip format (the stream is written only when the
// clipboard asks), a paste puts the items back at the cursor (repeated, or after making room),
// on their own tracks in this instance and on tracks found by media file name, or made from
// the copied track, when the clip came from another. UI thread; one undo step per command.
#include <algorithm>
#include <cmath>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/project/files/streamio.h"
#include "app/project/files/trackrecords.h"
#include "app/project/media/mediajobs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/eventedit.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/busclient.h"
#include "app/render/mixer/projmixer.h"
#include "app/trackview/tvclip.h"
#include "app/trackview/tvmouse.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/timers.h"
#include "platform/clipboard.h"
#include "platform/memory.h"
#include "platform/window.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Track flag bit that picks out tracks for one command. A copy reads it back after
// TvEdit_MarkTracksOfEvents, and a rippling paste sets it in TvEdit_MarkRippleTracks and then
// hands it to TvEdit_InsertTime as the track mask.
constexpr DWORD kPasteTouched = 0x40000;
constexpr DWORD kPasteDragged = 0x200000;
constexpr LONG kActPasteTrack = 48, kActCutEvent = 50, kActPasteEvent = 52;
constexpr UINT kPasteOperation = 8;

// Null until TrackView_SetDeleteTracksHook installs a procedure, so TvEdit_DeleteSelectedTracks
// tests it before calling.
TvDeleteTracksProc g_deleteTracks = nullptr;

// Falls back to the current project for a view that has none of its own. The result can still be
// null, which is why the paste commands test it.
tKWPROJECT* PasteProject(TrackViewWnd* view) {
    return view->project ? view->project : Project_GetCurrent();
}

LONG PasteCount(const tKWLIST* list) {
    return list ? list->nItems : 0;
}

ClipItem* PasteItemAt(tKWLIST* list, LONG i) {
    return static_cast<ClipItem*>(KwList_Word(list, i));
}

bool PasteEnvFollow() {
    return Prefs_Get()->setting10222 != 0;
}

bool RippleOn() {
    return Prefs_Get()->setting10019 != 0;
}

// The list is created on first use and then kept by the view. It stores pointers to ClipItem, one
// per word. Null means the creation failed, which the copy reports as out of memory.
tKWLIST* ClipListOf(TrackViewWnd* view) {
    if (!view->clipList) KwList_CreateExZ(&view->clipList, sizeof(void*), 0, 16, 0, 0, 0, 0);
    return view->clipList;
}

// A null cursor means that the wait cursor was never shown, so there is nothing to put back.
void RestoreWaitCursor(HCURSOR cursor) {
    if (cursor) SetCursor(cursor);
}

// The copy itself; announced tells whether the clipboard took the format, which is what a cut
// needs before it may delete anything.
HRESULT CopyToClipList(TrackViewWnd* view, int wholeTracks, bool* announced) {
    *announced = false;
    // The answer 1 is a success code, so FAILED does not catch it. A cut therefore relies on
    // announced, still false here, and not on the result alone.
    if (!TvEdit_CanCopy(view, nullptr)) return 1;
    tKWPROJECT* p = PasteProject(view);
    LONGLONG start = 0, length = 0;
    TrackView_GetSelection(view, &start, &length);
    LONG n = TvEdit_CountSelectedEvents(view);
    // Stays 1 only when the user selected a time range, and then the header gets that range as
    // given. Whole tracks and plain event selections run over all of time, a length that would be
    // useless as the length of the clip.
    int useGiven = 1;
    if (wholeTracks) {
        start = 0;
        length = KWCLIP_ALL_TIME;
        n = 0;
        useGiven = 0;
    } else if (length == 0 && n == 0) {
        // With neither a range nor selected events the command ends before the clipboard is
        // opened, so an earlier clip stays usable.
        return 0;
    } else if (length == 0) {
        start = 0;
        length = KWCLIP_ALL_TIME;
        useGiven = 0;
    }
    const DWORD t0 = KwGetMillisec();
    HCURSOR cursor = nullptr;
    // If the clipboard cannot be opened, the list is still built but not announced. EmptyClipboard
    // makes this window the owner, which TvEdit_Paste later compares with. It also notifies the
    // previous owner, possibly this same view, so it has to run before the list is refilled.
    const bool opened = OpenClipboard(view->hwnd) != FALSE;
    if (opened) EmptyClipboard();
    tKWLIST* list = ClipListOf(view);
    if (!list) {
        if (opened) CloseClipboard();
        return E_OUTOFMEMORY;
    }
    TvEdit_FreeClipList(list);
    HRESULT hr = S_OK;
    if (n > 0) {
        hr = TvEdit_CopyEventsInRange(p, view->selectedEvents, list, start, length, t0, &cursor);
        // Marking the tracks of the selected events comes first, because both the loop over track
        // items and the envelope copy go by those marks. The track items let a paste elsewhere
        // find or make a matching track.
        if (SUCCEEDED(hr) && PasteEnvFollow()) {
            TvEdit_MarkTracksOfEvents(view, view->selectedEvents);
            for (LONG i = 0; SUCCEEDED(hr) && i < Project_GetTrackCount(p); ++i) {
                tKWTRACK* t = Project_GetTrack(p, i);
                if (t->flags & kPasteTouched) hr = TvEdit_CopyTrackItem(p, t, list);
            }
            if (SUCCEEDED(hr)) {
                const HRESULT env = TvEdit_CopyEnvelopesOfTouchedTracks(p, list, start, length, useGiven);
                // A result of 1 is not an error and is kept out of hr, so it does not become the
                // result of the copy.
                if (env != 1) hr = env;
            }
        }
    } else {
        // Without selected events the copy goes track by track. For whole tracks the unselected
        // ones are skipped. For a time range each track gives its events and envelopes, but only a
        // selected track also adds a track item.
        for (LONG i = 0; i < Project_GetTrackCount(p); ++i) {
            tKWTRACK* t = Project_GetTrack(p, i);
            const bool selected = (t->flags & KWTRACK_FLAG_SELECTED) != 0;
            if (wholeTracks && !selected) continue;
            if (selected) hr = TvEdit_CopyTrackItem(p, t, list);
            if (SUCCEEDED(hr) && Track_GetEventCount(t) > 0) {
                hr = TvEdit_CopyEventsInRange(p, t->events, list, start, length, t0, &cursor);
                if (hr == 1) hr = S_OK;
            }
            if (SUCCEEDED(hr) && PasteEnvFollow()) {
                const HRESULT env = TvEdit_CopyTrackEnvelopeSpan(p, t, list, start, length, -1);
                if (FAILED(env)) hr = env;
            }
            if (FAILED(hr)) break;
        }
        if (SUCCEEDED(hr) && PasteEnvFollow()) {
            const HRESULT env = TvEdit_CopyBusEnvelopeSpans(p, list, start, length);
            if (FAILED(env)) hr = env;
        }
    }
    if (SUCCEEDED(hr)) {
        const HRESULT head = TvEdit_AddClipHeader(list, useGiven, start, length, wholeTracks);
        if (FAILED(head)) hr = head;
    }
    if (opened) {
        // The format is announced while the clipboard is still open, as Windows requires for
        // setting data, and only for a complete list. This is the one place where announced
        // becomes true.
        if (SUCCEEDED(hr) && PasteCount(list) > 0) {
            TvEdit_SetDelayedClipboard(view, list);
            *announced = true;
        }
        CloseClipboard();
    }
    TrackView_MarkDirty(view);
    UiDirty_Or(0x4);
    RestoreWaitCursor(cursor);
    if (FAILED(hr)) KwErrorHandler_MsgBox(nullptr, 0x30, kPasteOperation, hr, nullptr, 0);
    return hr;
}

// Tells the items that need a destination track from the rest. An envelope with trackKind 0
// belongs to a bus row, and PasteItems deals with it before it looks for a track.
bool PastedTrackNeeded(const ClipItem* it) {
    return it->kind == KWCLIP_EVENT || (it->kind == KWCLIP_ENVELOPE && it->trackKind != 0);
}

// A track made from a track item at *at, which then points past it; recorded as added.
HRESULT MakeTrackFromItem(tKWPROJECT* p, const ClipItem* item, tKWTRACK** track, LONG* at) {
    // The undo record follows the creation because it needs the finished track. It goes into the
    // step the caller has open. On failure *at is unchanged and nothing is recorded.
    const HRESULT hr = TvEdit_CreateTrackFromClip(p, item, track, *at);
    if (FAILED(hr)) return hr;
    ++*at;
    Undo_SaveTrack(p, *track, KWUNDO_TRACKADDED, FALSE);
    return hr;
}

// Closes a paste's step: kept when every pass succeeded, else rolled back so that no change
// stays unrecorded; what was pasted becomes the selection.
void EndPasteStep(TrackViewWnd* view, tKWPROJECT* p, HRESULT hr) {
    // The step is closed before the selection is settled. After a rollback the selected list may
    // still name events that the paste had added, so the selection is cleared and the list rebuilt
    // from the project.
    Undo_SetChanged(p);
    Undo_End(p, hr < 0 ? TRUE : FALSE);
    if (hr >= 0) {
        Project_SetItemFlags(p, view->selectedEvents, DWORD(-1), KWEVENT_FLAG_SELECTED);
    } else {
        TvEdit_ClearEventSelection(view);
        TvEdit_RebuildSelectedEvents(view);
    }
    TrackView_MarkDirty(view);
    UiDirty_Or(0x4);
}

// Both maps keep every item on its own track.
HRESULT KeepOwnTrack(TvTrackMap*, LONG itemTrackIndex, LONG, LONG, LONGLONG, LONG, LONG out[2]) {
    // The map's firstTrack plays no part: an item from track 4 answers 4 even when the paste
    // starts at track 7. The index is not checked here, so the caller has to cope with one that
    // has no track.
    out[0] = 1;
    out[1] = itemTrackIndex;
    return S_OK;
}
void ForgetMap(TvTrackMap* map) {
    map->project = nullptr;
    map->firstTrack = 0;
}
void InitMap(TvTrackMap* map, tKWPROJECT* project, LONG firstTrack) {
    map->project = project;
    map->firstTrack = firstTrack;
}
const TvTrackMapOps kPasteMapOps = {ForgetMap, InitMap, KeepOwnTrack, nullptr};
const TvTrackMapOps kDragMapOps = {ForgetMap, InitMap, KeepOwnTrack, TvEdit_TrackMapperSetup};

}  // namespace

void TrackView_SetDeleteTracksHook(TvDeleteTracksProc proc) {
    g_deleteTracks = proc;
}
KW_INSTALL_SLOTS("track view's track delete", g_deleteTracks);

// The null track asks the hook for the selected tracks instead of a single one. S_FALSE also comes
// back when there is no project.
HRESULT TvEdit_DeleteSelectedTracks(TrackViewWnd* view) {
    tKWPROJECT* p = PasteProject(view);
    return p && g_deleteTracks ? g_deleteTracks(p, nullptr) : S_FALSE;
}

HRESULT TvEdit_Copy(TrackViewWnd* view, int wholeTracks) {
    bool announced = false;
    return CopyToClipList(view, wholeTracks, &announced);
}

// Copies first and deletes afterwards, so a failed copy or a busy clipboard leaves the project as
// it was. An empty selection also stops here, because nothing is announced for it.
void TvEdit_Cut(TrackViewWnd* view, int wholeTracks) {
    if (!TvEdit_CanCopy(view, nullptr)) return;
    bool announced = false;
    const HRESULT hr = CopyToClipList(view, wholeTracks, &announced);
    // Nothing is deleted unless the clipboard holds what was cut.
    if (hr < 0 || !announced) return;
    tKWPROJECT* p = PasteProject(view);
    if (wholeTracks) {
        // The focus index is read before the deletion can change it. Afterwards the track now at
        // that place is selected, or the last one: with focus 5 and four tracks left, min(5, 3)
        // gives track 3.
        const LONG focus = view->focusTrack;
        TvEdit_DeleteSelectedTracks(view);
        if (Project_GetTrackCount(p) > 0 && focus >= 0) {
            view->focusTrack = -1;
            if (tKWTRACK* t = Project_GetTrack(p, std::min(focus, Project_GetTrackCount(p) - 1)))
                Track_SetFlags(t, KWTRACK_FLAG_SELECTED, KWTRACK_FLAG_SELECTED);
        }
    } else {
        LONGLONG start = 0, length = 0;
        TrackView_GetSelection(view, &start, &length);
        // TvEdit_DeleteTimeRange is given the undo action itself, so no step is opened around it.
        // The deletion of selected events takes no action, so the other branch opens and closes
        // the step.
        if (length != 0) {
            const int ripple = RippleOn() ? 1 : 0;
            TvEdit_DeleteTimeRange(view, start, length, ripple, ripple ? Prefs_Get()->rippleMarkers : 0,
                                   kActCutEvent);
        } else {
            Undo_Begin(p, kActCutEvent, nullptr);
            TvEdit_DeleteSelectedEvents(view);
            Undo_SetChanged(p);
            Undo_End(p, FALSE);
        }
    }
    TrackView_MarkDirty(view);
    UiDirty_Or(0x4);
}

HRESULT TvEdit_CreateTrackFromClip(tKWPROJECT* project, const ClipItem* item, tKWTRACK** out, LONG insertIndex) {
    *out = nullptr;
    if (!item || item->kind != KWCLIP_TRACK || !item->trackData || item->trackDataSize <= 0) return E_FAIL;
    // For a MIDI track created during playback the transport is suspended before the write lock is
    // taken and resumed after the inner block has released it. Keep that nesting when changing
    // this method.
    const bool suspend = item->trackKind == KWTRACK_MIDI && Transport_IsPlaying();
    if (suspend) Transport_Suspend();
    HRESULT hr;
    {
        ProjectWriteLock lock(project);
        IStream* s = nullptr;
        hr = ProjFile_CreateMemStream(nullptr, TRUE, &s);
        if (SUCCEEDED(hr)) {
            // The track reader sees only the item's own bytes.
            hr = ProjFile_WriteAll(s, GlobalLock(item->trackData), ULONG(item->trackDataSize));
            GlobalUnlock(item->trackData);
            // Writing leaves the stream position at the end, so without this rewind the track
            // reader would find no data.
            if (SUCCEEDED(hr)) hr = KwStream_SeekTo(s, 0);
            if (SUCCEEDED(hr)) hr = Track_Create(s, TRUE, project, out, insertIndex, FALSE, FALSE);
            if (SUCCEEDED(hr) && *out) {
                // The stream carries the source track's data. A new id keeps the copy distinct
                // from its source, which matters because PasteItems looks tracks up by id.
                Track_AssignNewId(project, *out);
                Track_QueueMediaLoad(*out, FALSE);
            } else if (SUCCEEDED(hr)) {
                // Success without a track is turned into a failure, so a caller may use *out
                // whenever the result is a success.
                hr = E_FAIL;
            }
            s->Release();
        }
    }
    if (suspend) Transport_Resume(0);
    return hr;
}

// Pastes the list once, inside an undo step the caller has opened. pasteType chooses the
// destination: 0 finds each item's track by id, 1 goes by media name, 2 makes new tracks at the
// original times, 3 puts envelopes on the start track. Returns 1 for an empty list; new events are
// appended to outEvents.
HRESULT TvEdit_PasteItems(TrackViewWnd* view, tKWLIST* list, tKWLIST* outEvents, LONGLONG position, LONGLONG* end,
                          LONG startTrack, int pasteType, DWORD startTime, HCURSOR* cursor) {
    if (PasteCount(list) == 0) return 1;
    tKWPROJECT* p = PasteProject(view);
    // The walk below depends on order: a track item sets the destination for the items after it,
    // until the next track item.
    KwList_Sort(list, 0, TvEdit_CompareClipItems);
    if (startTrack < 0) startTrack = Project_GetTrackCount(p);
    LONGLONG clipStart = 0, clipLength = 0;
    TvEdit_GetClipStats(list, &clipStart, nullptr, &clipLength, nullptr, nullptr, nullptr);
    // One shift applies to all items, so their spacing is kept. A clip starting at 960 and pasted
    // at 4800 gets 3840, which moves an item from 1200 to 5040.
    const LONGLONG offset = pasteType == 2 ? 0 : position - clipStart;
    LONGLONG maxEnd = position;
    // Index of the track that the last track item was matched to. While it is -1, the destination
    // comes from the start track or from the item's track id.
    LONG matched = -1;
    ClipItem* lastTrackItem = nullptr;
    HRESULT result = S_OK;
    for (LONG i = 0; i < PasteCount(list); ++i) {
        ClipItem* it = PasteItemAt(list, i);
        if (it->kind == KWCLIP_HEADER) continue;
        if (cursor && !*cursor && KwGetMillisec() - startTime > 500)
            *cursor = SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(0x7F02)));
        if (it->kind == KWCLIP_TRACK) {
            lastTrackItem = it;
            // Here a track item is only remembered. A track is made from it later, and only if an
            // item's own track can no longer be found.
            if (pasteType == 0 || pasteType == 3) {
                matched = -1;
                continue;
            }
            if (pasteType != 1 && pasteType != 2) continue;
            tKWTRACK* found = pasteType == 1 ? Project_FindTrackByMediaName(p, it->name, startTrack) : nullptr;
            if (!found) {
                const HRESULT hr = MakeTrackFromItem(p, it, &found, &startTrack);
                if (FAILED(hr)) {
                    result = hr;
                    break;
                }
            }
            matched = Project_FindTrackIndex(p, found);
            continue;
        }
        if (it->kind == KWCLIP_ENVELOPE && it->trackKind == 0) {
            // A bus row's span goes to the same bus's row.
            if (!PasteEnvFollow()) continue;
            IKWMixerIn* bus = ProjMixer_FindBusByKind(p, it->busKind, it->trackIndex);
            EnvelopeSet* set = bus ? ProjMixer_GetBusEnvelopes(bus) : nullptr;
            if (!set) continue;
            Undo_SaveBus(p, it->busKind, it->trackIndex, 31);
            ProjectWriteLock lock(p);
            Envelope_PastePoints(set, &it->envelopes, it->start + offset, -1);
            continue;
        }
        if (!PastedTrackNeeded(it)) continue;
        const LONG tracks = Project_GetTrackCount(p);
        // The start track may equal the track count, meaning after the last one, but data needs an
        // existing track. The inner max keeps the upper bound at 0 when the project has no tracks,
        // since clamp needs a range that is not reversed.
        startTrack = std::clamp<LONG>(startTrack, 0, std::max<LONG>(tracks - 1, 0));
        tKWTRACK* track = nullptr;
        if (pasteType == 3) {
            track = tracks > 0 ? Project_GetTrack(p, startTrack) : nullptr;
            if (!track || track->trackType == KWTRACKTYPE_MIDIFILE) break;
        } else if (matched >= 0) {
            track = Project_GetTrack(p, matched);
        } else if (pasteType == 1 && !lastTrackItem) {
            // Another project's track ids mean nothing here: without its track items the data
            // goes to the focus track.
            track = tracks > 0 ? Project_GetTrack(p, startTrack) : nullptr;
            if (!track || track->trackType == KWTRACKTYPE_MIDIFILE) break;
        } else {
            track = Project_FindTrackById(p, DWORD(it->trackId));
        }
        if (!track) {
            if (!lastTrackItem) break;
            const HRESULT hr = MakeTrackFromItem(p, lastTrackItem, &track, &startTrack);
            if (FAILED(hr)) {
                result = hr;
                break;
            }
            // The items of the missing track are pointed at its replacement, so later items and
            // later repeats find that track instead of making another. If the old id is 12 and the
            // new one 40, each item with 12 now says 40. The old id is saved first because the
            // loop also rewrites the track item.
            const LONG oldId = lastTrackItem->trackId;
            for (LONG k = 0; k < PasteCount(list); ++k)
                if (PasteItemAt(list, k)->kind != KWCLIP_HEADER && PasteItemAt(list, k)->trackId == oldId)
                    PasteItemAt(list, k)->trackId = LONG(track->id);
        }
        // The track's state is saved before the change, so that a failed pass can be rolled back
        // to it.
        Undo_SaveTrack(p, track, KWUNDO_EVENTLIST, FALSE);
        if (PasteEnvFollow()) Undo_SaveTrack(p, track, KWUNDO_TRACKENVELOPES, FALSE);
        if (it->kind == KWCLIP_ENVELOPE) {
            if (!PasteEnvFollow()) continue;
            ProjectWriteLock lock(p);
            Envelope_PastePoints(&track->envelopes, &it->envelopes, it->start + offset, -1);
            continue;
        }
        tKWEVENT* e = nullptr;
        HRESULT hr;
        {
            ProjectWriteLock lock(p);
            hr = Event_Create(&e, p, track, it->start + offset, it->length, it->mediaOffset, FALSE);
            if (SUCCEEDED(hr) && e) {
                // Only the flag bits that an item may pass on are taken, and the event is marked
                // selected because a paste leaves its events as the selection.
                e->flags = ((it->eventFlags & KWCLIP_EVENT_FLAGS) | KWEVENT_FLAG_SELECTED) & ~kPasteDragged;
                e->rate = Event_ClampRate(it->rate);
                e->fades = it->fades;
                e->snapOffset = it->snapOffset;
                if (track->trackType == KWTRACKTYPE_ONESHOT) e->length = it->oneShotLength;
                // Must follow the copy of the fade block above, which would overwrite these flags.
                e->fades.flags |= KWFADE_LEFTMOVED | KWFADE_RIGHTMOVED;
            }
        }
        if (FAILED(hr) || !e) {
            result = FAILED(hr) ? hr : E_FAIL;
            break;
        }
        Event_SetPitch(e, float(it->pitch));
        maxEnd = std::max(maxEnd, Event_GetEndTicks(e));
        if (outEvents) {
            void* word = e;
            KwList_InsertList(outEvents, outEvents->nItems, &word, 1);
        }
    }
    // The end is the later of the clip's nominal end and the last event's real end. At position
    // 4800 with length 1920 the nominal end is 6720, but an event reaching 7000 gives 7000.
    // End-to-end repeats continue from here.
    if (end) *end = std::max(position + clipLength, maxEnd);
    TrackView_MarkDirty(view);
    TrackView_Invalidate(view, 0);
    return result;
}

// Marks the tracks that must make room for the clip. Old marks are cleared first, and the map is
// initialised before it is asked. An empty clip or a project without tracks returns before any
// mark is touched.
void TvEdit_MarkRippleTracks(TrackViewWnd* view, tKWLIST* list, LONG startTrack, TvTrackMap* map) {
    tKWPROJECT* p = PasteProject(view);
    LONG span = 0;
    TvEdit_GetClipStats(list, nullptr, nullptr, nullptr, &span, nullptr, nullptr);
    if (!map || Project_GetTrackCount(p) == 0 || PasteCount(list) == 0 || span < 1) return;
    TvEdit_ClearTrackTouchedFlags(view);
    map->ops->init(map, p, startTrack);
    LONG previous = -1;
    bool first = true;
    for (LONG i = 0; i < PasteCount(list); ++i) {
        const ClipItem* it = PasteItemAt(list, i);
        if (!PastedTrackNeeded(it)) continue;
        // Neighbouring items of one track are mapped once. The first flag is needed because
        // previous starts at -1, which would otherwise hide a first item with that index.
        if (!first && it->trackIndex == previous) continue;
        first = false;
        previous = it->trackIndex;
        LONG out[2] = {0, -1};
        map->ops->map(map, it->trackIndex, it->trackKind, Project_GetTrackCount(p), it->start, 0, out);
        if (tKWTRACK* t = Project_GetTrack(p, out[1])) t->flags |= kPasteTouched;
    }
}

// One static map is shared by all callers, so init has to run before each use. Its project pointer
// stays set until the map is initialised again or destroyed.
TvTrackMap* TvEdit_PasteTrackMap() {
    static TvTrackMap map{&kPasteMapOps, nullptr, 0};
    return &map;
}

TvTrackMap* TvEdit_DragTrackMap() {
    static TvTrackMap map{&kDragMapOps, nullptr, 0};
    return &map;
}

int TvEdit_TrackMapperSetup(TvTrackMap* map, LONG, LONG destIndex, LONG destKind, LONGLONG, LONG) {
    // A drop below the last lane, -2, is accepted with 0, while another negative index such as -1
    // is refused with 1. An index at or past the track count has no track to compare and gives 0.
    if (destIndex < 0) return destIndex != -2 ? 1 : 0;
    tKWPROJECT* p = map && map->project ? map->project : Project_GetCurrent();
    tKWTRACK* t = p && destIndex < Project_GetTrackCount(p) ? Project_GetTrack(p, destIndex) : nullptr;
    return t && t->kind != DWORD(destKind) ? 1 : 0;
}

// A count of 0 or less asks for the repeat settings in a dialog. Returns 0 when there is nothing
// to paste and 1 when the dialog is cancelled, in both cases before the undo step is opened.
HRESULT TvEdit_Paste(TrackViewWnd* view, int insert, int count, int wholeTracks) {
    int kind = 0;
    if (!TvEdit_CanPaste(view, &kind)) return 0;
    tKWPROJECT* p = PasteProject(view);
    // While this window owns the clipboard, its own list is still the clip and needs no reading.
    // The preference forces the stream to be read but leaves foreign false, so the items still go
    // to tracks by id.
    const bool foreign = !view->hwnd || GetClipboardOwner() != view->hwnd;
    if (foreign || Prefs_Get()->alwaysUseWindowsClipboard) TvEdit_LoadClipboard(view);
    tKWLIST* list = view->clipList;
    if (PasteCount(list) == 0 || !p) return 0;
    const DWORD t0 = KwGetMillisec();
    LONGLONG clipLength = 0;
    LONG contentKind = 0;
    TvEdit_GetClipStats(list, nullptr, nullptr, &clipLength, nullptr, &contentKind, nullptr);
    double spacing = double(clipLength);
    LONG endToEnd = 1;
    if (count <= 0) {
        AppPrefs* prefs = Prefs_Get();
        LONG n = prefs->pasteRepeatObjectCount, unit = prefs->pasteRepeatDefaultFormat;
        endToEnd = prefs->pasteRepeatEvenSpacing;
        spacing = prefs->pasteRepeatDefaultSpacing;
        if (TvEdit_PasteRepeatDlg(view->hwnd, &n, &spacing, &endToEnd, &unit) != 0) return 1;
        // The settings are stored only after the dialog was accepted, so cancelling leaves the
        // remembered values alone.
        prefs->pasteRepeatObjectCount = n;
        prefs->pasteRepeatDefaultSpacing = spacing;
        prefs->pasteRepeatEvenSpacing = endToEnd;
        prefs->pasteRepeatDefaultFormat = unit;
        count = n;
    }
    TvEdit_CommitSelectedOverlaps(view);
    // PasteItems appends new events to the view's selected list, so the old selection has to go
    // first or it would be mixed with the pasted events.
    TvEdit_DeselectAllEvents(view);
    if (wholeTracks) TrackView_SelectAllTracks(view, 0);
    // The loop moves the cursor, so the starting point is kept for the spacing calculation.
    const LONGLONG c0 = view->cursor;
    LONG d = view->focusTrack;
    if (d < 0 || d >= Project_GetTrackCount(p)) d = 0;
    if (view->hit.trackIndex == -2) d = Project_GetTrackCount(p);
    KwList_Sort(list, 0, TvEdit_CompareClipItems);
    // Room for all repeats is computed at once. Three end-to-end copies of 1920 need 5760; three
    // at a spacing of 960.5 need 2881.5, rounded to 2882.
    const LONGLONG total =
        endToEnd ? LONGLONG(count) * clipLength : LONGLONG(double(count) * spacing + 0.5);
    Undo_Begin(p, wholeTracks ? kActPasteTrack : kActPasteEvent, nullptr);
    // The room is made before anything is pasted, otherwise the new events would be shifted as
    // well. Insert passes no track mask and follows the marker preference; ripple limits the shift
    // to the tracks the clip uses and leaves markers out.
    if (insert) {
        TvEdit_InsertTime(view, 0, c0, total, 1, Prefs_Get()->rippleMarkers);
    } else if (RippleOn()) {
        TvEdit_MarkRippleTracks(view, list, d, TvEdit_PasteTrackMap());
        TvEdit_InsertTime(view, kPasteTouched, c0, total, 1, 0);
    }
    // The order of the tests matters: an envelope-only clip is type 3 even from another window,
    // and whole tracks are type 2 wherever they came from.
    const int pasteType = contentKind == KWCLIP_ENVELOPE ? 3 : wholeTracks ? 2 : foreign ? 1 : 0;
    HCURSOR cursor = nullptr;
    HRESULT hr = S_OK;
    for (LONG i = 0; i < count; ++i) {
        LONGLONG end = 0;
        hr = TvEdit_PasteItems(view, list, view->selectedEvents, view->cursor, &end, d, pasteType, t0, &cursor);
        if (hr < 0) break;
        // Even spacing is measured from c0 and not from the previous copy, so rounding does not
        // add up. A spacing of 100.5 gives offsets 101, 201 and 302.
        const LONGLONG next = endToEnd ? end : c0 + LONGLONG(double(i + 1) * spacing + 0.5);
        if (next > view->extentEnd) {
            view->extentEnd = next;
            TrackView_SetTimeExtent(view, next);
        }
        // The next pass reads the cursor as its position, so moving it here is what places the
        // repeats one after another. Whole tracks keep their original times and leave the cursor
        // where it was.
        if (!wholeTracks) {
            TrackView_SetCursorSnapped(view, next, 0);
            TrackView_ScrollToCursor(view, 15);
        }
    }
    EndPasteStep(view, p, hr);
    RestoreWaitCursor(cursor);
    // The loop may have pushed the extent out for copies that a rollback has since removed, so it
    // is recalculated after the step is closed.
    TrackView_RecalcTimeExtent(view);
    if (hr < 0) KwErrorHandler_MsgBox(view->hwnd, 0x30, kPasteOperation, hr, nullptr, 0);
    return hr;
}

// Copies through a temporary list, so the view's clip list and the clipboard are not changed. An
// empty event list means the events of all tracks.
HRESULT TvEdit_CopyEventsByOffset(TrackViewWnd* view, tKWLIST* events, LONGLONG offset, LONG trackOffset) {
    tKWPROJECT* p = PasteProject(view);
    tKWLIST* temp = nullptr;
    if (!p || FAILED(KwList_CreateExZ(&temp, sizeof(void*), 0, 16, 0, 0, 0, 0))) return E_OUTOFMEMORY;
    const DWORD t0 = KwGetMillisec();
    HCURSOR cursor = nullptr;
    HRESULT hr = S_OK;
    if (PasteCount(events) > 0) {
        hr = TvEdit_CopyEventsInRange(p, events, temp, 0, KWCLIP_ALL_TIME, t0, &cursor);
        if (SUCCEEDED(hr) && PasteEnvFollow()) {
            TvEdit_MarkTracksOfEvents(view, events);
            const HRESULT env = TvEdit_CopyEnvelopesOfTouchedTracks(p, temp, 0, KWCLIP_ALL_TIME, 0);
            if (FAILED(env)) hr = env;
        }
    } else {
        for (LONG i = 0; SUCCEEDED(hr) && i < Project_GetTrackCount(p); ++i) {
            tKWTRACK* t = Project_GetTrack(p, i);
            if (Track_GetEventCount(t) > 0) hr = TvEdit_CopyEventsInRange(p, t->events, temp, 0, KWCLIP_ALL_TIME, t0, &cursor);
            if (SUCCEEDED(hr) && PasteEnvFollow()) {
                const HRESULT env = TvEdit_CopyTrackEnvelopeSpan(p, t, temp, 0, KWCLIP_ALL_TIME, -1);
                if (FAILED(env)) hr = env;
            }
        }
    }
    if (SUCCEEDED(hr) && PasteCount(temp) > 0) {
        TvEdit_AddClipHeader(temp, 0, 0, 0, 0);
        LONGLONG clipStart = 0;
        LONG first = 0;
        TvEdit_GetClipStats(temp, &clipStart, &first, nullptr, nullptr, nullptr, nullptr);
        LONG d = first + trackOffset;
        d = std::clamp<LONG>(d, 0, Project_GetTrackCount(p));
        TvEdit_CommitSelectedOverlaps(view);
        TvEdit_DeselectAllEvents(view);
        Undo_Begin(p, kActPasteEvent, nullptr);
        // PasteItems subtracts the clip's start from the position, so the start is added here to
        // leave just the offset. With a start of 960 and an offset of 480 the position is 1440 and
        // the items move by 480.
        hr = TvEdit_PasteItems(view, temp, view->selectedEvents, clipStart + offset, nullptr, d, 0, t0, &cursor);
        EndPasteStep(view, p, hr);
    }
    // The list holds only pointers, so the items are freed before the list itself. This also runs
    // after a failed copy or paste.
    TvEdit_FreeClipList(temp);
    KwList_Destroy(temp);
    if (FAILED(hr)) KwErrorHandler_MsgBox(nullptr, 0x30, kPasteOperation, hr, nullptr, 0);
    RestoreWaitCursor(cursor);
    return hr;
}
