/*
 * Runs a track view as a small editor that finds the downbeat and tempo of one media file, in one
 * of three kinds set by ClipView_Setup. Setup installs this code's pane, transport and owner
 * tables, and their callbacks find the view's state again through StateOf. Mouse and key input
 * becomes a target time, the arithmetic functions at the end turn that into a new downbeat offset
 * or measure length in the caller's ClipViewData, and AfterEdit then brings selection, loop, ruler
 * and parent dialog in line. Kind 0 places just the downbeat, kind 1 shapes one measure and kind 2
 * fits a whole grid of measures. Outside the wizard, kind 2 also writes finished gestures to the
 * track. Preview playback runs through the installed hooks and converts between media time and
 * playback time with one scale factor.
 */
#include "app/beatmap/clipview.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "app/base/appbase.h"
#include "app/beatmap/beatmapper.h"
#include "app/project/media/mediapeaks.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvlanedraw.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvruler.h"
#include "app/trackview/tvscrollbar.h"
#include "app/trackview/tvtimebox.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/uilook.h"
#include "platform/gdi.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Drag states.
constexpr int kDragNone = 0, kDragPressed = 1, kDragMoving = 4, kDragEdgePressed = 16, kDragEdge = 17;
// What a drag moves.
enum class Moving { None, Downbeat, Measure, Edge, Flag };

// ClipMouse handles this message exactly like a mouse move, so a drag goes on while the view
// scrolls under a resting pointer.
constexpr UINT kMsgAutoScroll = 0x404;
constexpr DWORD kViewMediaAttached = 0x80000;
// Times are in units of 100 ns, so one second is 10,000,000.
constexpr LONGLONG kSecond = 10000000;

// A view's own state beside the record it edits.
struct ClipViewState {
    // The caller's record, edited in place and not copied, so it must stay alive as long as the
    // view uses it. StateOf treats a null here as a view that is not set up.
    ClipViewData* data = nullptr;
    tKWMEDIA* media = nullptr;
    int kind = 0;
    // Goes from none to one of the pressed states on button down, and to a moving state once the
    // pointer passes the threshold. A release while still pressed counts as a click.
    int drag = kDragNone;
    Moving moving = Moving::None;
    DWORD pressHit = 0;
    bool pressInBar = false;
    int pressX = 0, pressY = 0;
    // Added to the pointer time at each drag step so that the dragged point keeps its distance
    // from the pointer and does not jump to it. Edge drags do not use it.
    LONGLONG grab = 0;  // pointer time minus the dragged point at the press
    // Written by BarHitTest as a side effect: the measure whose flag was hit, or 0 for none. It
    // belongs to the marker bar, which is why BeginDrag also checks pressInBar.
    LONG flagMeasure = 0;
    // Set while arrow keys change the grid; the key's release then writes the result back once,
    // however often the key repeated.
    bool nudging = false;
    bool rightDrag = false;
    // Playback time divided by media time for the running preview. Positions from the hooks are
    // divided by it to get back to media time.
    double previewScale = 1.0;
    // The range of the running preview in media time, before scaling; ClipSeek uses it to keep a
    // seek inside.
    LONGLONG playStart = 0, playEnd = 0;
};

// Elements of an unordered_map stay where they are when others are added, so pointers and
// references to a state hold until its own entry is erased.
std::unordered_map<TrackViewWnd*, ClipViewState>& States() {
    static std::unordered_map<TrackViewWnd*, ClipViewState> states;
    return states;
}

ClipViewState* StateOf(TrackViewWnd* view) {
    auto it = States().find(view);
    return it == States().end() || !it->second.data ? nullptr : &it->second;
}

// Holds the caller's table by pointer, so the table must outlive its use. Hooks can be missing one
// by one, hence the checks for single entries before the calls.
const ClipViewHooks* g_hooks = nullptr;

// Gives null for no media, offline media, media without audio or an offline stream, so callers
// need just one test.
tKWMEDIASTREAM* AudioStream(tKWMEDIA* media) {
    if (!media || (media->flags & KWMEDIA_OFFLINE)) return nullptr;
    tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(media, KWSTREAM_AUDIO);
    return s && !Media_IsStreamOffline(s) ? s : nullptr;
}

// An empty marker list of the bar's own (freed with the pane), so that a clip view's marker bar
// shows no project's markers.
tKWLIST* NewEmptyMarkers() {
    tKWLIST* list = nullptr;
    return SUCCEEDED(KwList_CreateExZ(&list, sizeof(void*), 0, 16, KWLIST_ANYTHREAD | KWLIST_HEAPITEMS, 0, 0, 0)) ? list
                                                                                                                : nullptr;
}

bool InWizard() {
    return BeatMapper_GetWizardWindow() != nullptr;
}

HWND Parent(TrackViewWnd* view) {
    return view->hwnd ? GetParent(view->hwnd) : nullptr;
}

// The start of measure n, counted from 0 at the downbeat. With an offset of 5,000,000 and a length
// of 20,000,000, measure 3 starts at 65,000,000. The cast comes before the product because a
// 32-bit product would overflow after a few minutes of media.
LONGLONG MeasureStart(const ClipViewData* d, LONG n) {
    return d->downbeatOffset + LONGLONG(n) * d->measureLength;
}

// --- Selection, tempo text and write-back ---

void SelectMeasure(TrackViewWnd* view, ClipViewState* s, LONG n, bool fromEnd, bool scroll) {
    // Makes measure n current and selects it, and in kinds 1 and 2 also makes it the loop. It
    // relies on lastMeasure being up to date, since that is what n is clamped to, so a changed
    // grid needs ClipView_UpdateMeasures first. Without a measure length nothing happens.
    ClipViewData* d = s->data;
    if (d->measureLength <= 0) return;
    n = std::clamp<LONG>(n, 0, d->lastMeasure);
    d->currentMeasure = n;
    const LONGLONG start = MeasureStart(d, n);
    if (fromEnd)
        TrackView_SetSelectionReversed(view, start, d->measureLength);
    else
        TrackView_SetSelection(view, start, d->measureLength, 0x21);
    if (s->kind != 0) TrackView_SetLoopRegion(view, start, d->measureLength);
    if (scroll) TrackView_ScrollSelectionIntoView(view);
}

void UpdateTempoText(TrackViewWnd* view, ClipViewState* s) {
    if (s->kind == 0) return;
    char text[32];
    // The same measure length feeds both the dialog's text and the view's position format, so the
    // tempo shown and the ruler's bars cannot drift apart.
    ClipView_FormatTempo(text, sizeof text, s->data->measureLength);
    if (HWND parent = Parent(view)) SetDlgItemTextA(parent, KWCLIP_ITEM_TEMPO, text);
    view->posFormat.tempo = ClipView_ViewTempo(s->data->measureLength);
    TrackView_Invalidate(view, 0x1 | 0x4);
}

// After the offset or the length changed (kinds 1 and 2): the ruler's origin, the last measure
// and the parent's measure trackbar and field.
void AfterGridChange(TrackViewWnd* view, ClipViewState* s) {
    ClipViewData* d = s->data;
    if (s->kind == 0) return;
    if (view->gridOrigin != d->downbeatOffset) {
        view->gridOrigin = d->downbeatOffset;
        TrackView_Invalidate(view, 0x1 | 0x4);
    }
    // Must run before the measure is selected again: a longer measure or later downbeat leaves
    // fewer whole measures, and the current one may no longer exist.
    const BOOL clamped = ClipView_UpdateMeasures(d);
    if (s->kind != 2) return;
    if (HWND parent = Parent(view)) {
        HWND bar = GetDlgItem(parent, KWCLIP_ITEM_TRACKBAR);
        // MAKELONG packs two 16-bit halves, so the upper end is capped at 0x7FFF to stay a
        // positive signed value.
        if (bar) SendMessageA(bar, KWCM_SETRANGE, TRUE, MAKELONG(0, std::min<LONG>(d->lastMeasure, 0x7FFF)));
        if (clamped) {
            if (bar) SendMessageA(bar, KWCM_SETPOS, TRUE, d->currentMeasure);
            // The trackbar counts measures from 0, the field beside it from 1.
            SetDlgItemInt(parent, KWCLIP_ITEM_MEASURE, UINT(d->currentMeasure + 1), FALSE);
        }
    }
}

// Outside the wizard a finished gesture of a kind-2 view goes into the track at once.
void WriteBack(ClipViewState* s) {
    // Kinds 0 and 1 leave their result in the record for the caller, and so does kind 2 while the
    // wizard is open.
    if (s->kind != 2 || InWizard()) return;
    ClipViewData* d = s->data;
    tKWTRACK* t = d->track;
    if (!t || d->measureLength <= 0) return;
    // The offset and the tempo of one gesture are one undo step.
    UndoEdit edit(t->project, KWACT_BEATMAP_TEMPO);
    LONG changed = Track_SetBeatmapOffset(t, d->downbeatOffset, FALSE);
    // Joined with |= and not ||, so that the tempo is set even when the offset has already
    // reported a change. The edit is finished as changed if either one did.
    changed |= Track_SetOriginalTempo(t, float(BeatMapper_TempoFromMeasure(d->measureLength)));
    edit.Finish(S_OK, changed != 0);
    if (g_hooks && g_hooks->redrawMainView) g_hooks->redrawMainView();
    if (t->project) Project_SetChanged(t->project, 0x4000000);
}

// Called after each change to the offset or length. The order matters: AfterGridChange clamps the
// current measure, then the selection and loop are laid over it, then the tempo text follows.
// fromEnd selects the measure in reverse, for gestures that hold its end.
void AfterEdit(TrackViewWnd* view, ClipViewState* s, bool fromEnd) {
    AfterGridChange(view, s);
    if (s->kind != 0) SelectMeasure(view, s, s->data->currentMeasure, fromEnd, false);
    UpdateTempoText(view, s);
    TrackView_Invalidate(view, 0x7FFF);
}

// --- Preview ---

bool PreviewPlaying() {
    // A true result also proves that g_hooks is set, which callers rely on when they use it
    // straight afterwards.
    return g_hooks && g_hooks->isPreviewPlaying && g_hooks->isPreviewPlaying();
}

void SetMetronome(TrackViewWnd* view, ClipViewState* s) {
    if (!g_hooks || !g_hooks->setMetronome) return;
    const bool looping = (view->stateFlags & KWTV_LOOPON) != 0;
    const bool clicks = s->kind != 0 && s->data->metronome;
    // Passes -1 in place of a loop start when looping is off. The last argument is the reverse of
    // the click setting, and kind 0 gets no clicks since it has no measure yet.
    g_hooks->setMetronome(ClipView_ViewTempo(s->data->measureLength), 4, looping ? view->loopStart : -1, !clicks);
}

void LoopRange(TrackViewWnd* view, ClipViewState* s, LONGLONG* start, LONGLONG* length) {
    *start = view->loopStart;
    *length = view->loopLength;
    // Without a loop region the whole media stands in, so callers get a usable range even when
    // looping is off.
    if (*length <= 0) {
        *start = 0;
        *length = s->data->mediaLength;
    }
}

// Plays from a media time to the end of the selection if that still lies ahead, else to the end of
// the media. With 2 s to 6 s selected, a start at 3 s stops at 6 s, and a start at 7 s runs to the
// media's end. Without an audio stream or the hook it does nothing.
void StartPreviewAt(TrackViewWnd* view, ClipViewState* s, LONGLONG from) {
    tKWMEDIASTREAM* stream = AudioStream(s->media);
    if (!stream || !g_hooks || !g_hooks->startPreview) return;
    // Other playback is stopped before the preview takes over.
    TransportUI_StopAll(0);
    LONGLONG selStart = 0, selLength = 0;
    TrackView_GetSelection(view, &selStart, &selLength);
    const LONGLONG end = selLength > 0 && from < selStart + selLength ? selStart + selLength : s->data->mediaLength;
    s->playStart = from;
    s->playEnd = end;
    LONGLONG loopStart = 0, loopLength = 0;
    LoopRange(view, s, &loopStart, &loopLength);
    const BOOL loop = (view->stateFlags & KWTV_LOOPON) ? TRUE : FALSE;
    // Outside the wizard the file plays at project speed.
    s->previewScale = 1.0;
    if (!InWizard() && s->data->measureLength > 0 && g_hooks->projectTempoAtCursor) {
        const double project = g_hooks->projectTempoAtCursor();
        // A clip at 120 played in a project at 100 gives a scale of 1.2, so 10 s of media take 12
        // s. In the wizard, without the hook or with no project tempo the scale stays 1.
        if (project > 0) s->previewScale = ClipView_ViewTempo(s->data->measureLength) / project;
    }
    auto scaled = [&](LONGLONG v) { return LONGLONG(std::llround(double(v) * s->previewScale)); };
    SetMetronome(view, s);
    g_hooks->startPreview(stream, view, scaled(from), scaled(end - from), scaled(loopStart), scaled(loopLength), loop, 0,
                          1.0, 0);
}

void ClipPlay(TrackViewWnd* view, int mode) {
    ClipViewState* s = StateOf(view);
    if (!s) return;
    // Mode 1 starts at the beginning, any other mode at the cursor.
    LONGLONG from = mode == 1 ? 0 : view->cursor;
    // At or past the end there is nothing left to play, so playback wraps to 0, or to the loop's
    // start if the loop ends exactly where the media does.
    if (from >= s->data->mediaLength) {
        from = 0;
        if (view->loopLength > 0 && view->loopStart + view->loopLength == s->data->mediaLength) from = view->loopStart;
    }
    StartPreviewAt(view, s, from);
}

int ClipStop(TrackViewWnd* view, int moveCursor) {
    ClipViewState* s = StateOf(view);
    if (!s || !g_hooks || !g_hooks->stopPreview) return 0;
    // The position is read before the preview is stopped, because it is needed below as the place
    // where playback halted.
    const LONGLONG position = g_hooks->previewPosition ? g_hooks->previewPosition() : 0;
    g_hooks->stopPreview(0);
    // In kind 0 stopping can set the downbeat: the playback position is turned back into media
    // time, clamped to the media and taken as the new offset.
    if (moveCursor && s->kind == 0) {
        const LONGLONG at = std::clamp<LONGLONG>(LONGLONG(std::llround(double(position) / s->previewScale)), 0,
                                                 s->data->mediaLength);
        s->data->downbeatOffset = at;
        TrackView_SetSelection(view, at, 0, 0);
    }
    return 1;
}

void ClipSeek(TrackViewWnd* view, LONGLONG time) {
    ClipViewState* s = StateOf(view);
    if (!s || !PreviewPlaying()) return;
    // A seek to the end of the play range starts two seconds before it.
    if (time >= s->playEnd) time = std::max(s->playStart, s->playEnd - 2 * kSecond);
    // The wizard restarts the preview at the new time, which also works out the play range afresh
    // from the selection. Elsewhere the running preview is moved and keeps its end. A seek to 12 s
    // in a range of 0 to 10 s has become 8 s by now.
    if (InWizard()) {
        g_hooks->stopPreview(0);
        StartPreviewAt(view, s, time);
        return;
    }
    if (!g_hooks->seekPreview) return;
    LONGLONG loopStart = 0, loopLength = 0;
    LoopRange(view, s, &loopStart, &loopLength);
    auto scaled = [&](LONGLONG v) { return LONGLONG(std::llround(double(v) * s->previewScale)); };
    g_hooks->seekPreview(scaled(time), scaled(s->playEnd), scaled(loopStart), scaled(loopLength),
                         (view->stateFlags & KWTV_LOOPON) ? TRUE : FALSE);
}

void ClipNoop(TrackViewWnd*) {}
void ClipStateChanged(TrackViewWnd*, int) {}

LONGLONG ClipPosition(TrackViewWnd* view) {
    ClipViewState* s = StateOf(view);
    if (!s || !PreviewPlaying() || !g_hooks->previewPosition) return 0;
    // The inverse of the scaling in StartPreviewAt, so the view gets its cursor in media time.
    // While nothing plays the answer is 0.
    return LONGLONG(std::llround(double(g_hooks->previewPosition()) / s->previewScale));
}

const TrackViewTransportOps kTransport = {ClipPlay, ClipStop, ClipSeek, ClipNoop, ClipNoop, ClipStateChanged,
                                          ClipPosition, nullptr};

// --- Owner table ---

LRESULT DoubleOrHalve(TrackViewWnd* view, ClipViewState* s, bool twice) {
    // Other kinds return 0 and leave the command unhandled. Kind 1 returns 1 even when the length
    // is refused, so the key or button is used up without effect.
    if (s->kind != 1) return 0;
    if (twice ? ClipView_DoubleMeasure(s->data) : ClipView_HalveMeasure(s->data)) AfterEdit(view, s, false);
    return 1;
}

LRESULT OwnerCommand(TrackViewWnd* view, WPARAM wParam, LPARAM) {
    ClipViewState* s = StateOf(view);
    if (!s) return 0;
    const UINT id = LOWORD(wParam);
    const UINT code = HIWORD(wParam);
    switch (id) {
    case 40301: ClipPlay(view, 0); return 1;
    case 40308: ClipPlay(view, 1); return 1;
    case 40302: ClipStop(view, 0); return 1;
    case 40303: ClipStop(view, 1); return 1;
    case 40304:
    case 40307:
        if (code == 2 || code == 42) TrackView_StepCursor(view, id == 40304 ? -50 : 50, 0, 1);
        return 1;
    case 40305: TrackView_SetSelection(view, 0, 0, 1); return 1;
    case 40306: TrackView_SetSelection(view, s->data->mediaLength, 0, 1); return 1;
    case 40309:
        // Turns looping on if it is off but never toggles it off, then starts playback unless it
        // is already running.
        if (!(view->stateFlags & KWTV_LOOPON)) TrackView_ToggleLoop(view);
        if (!PreviewPlaying()) ClipPlay(view, 0);
        return 1;
    case 40314: TrackView_ToggleLoop(view); return 1;
    case 40404: {
        LONGLONG start = 0, length = 0;
        TrackView_GetSelection(view, &start, &length);
        // Works as a toggle: if the window already shows exactly the selection, it zooms out to
        // the whole media, otherwise it zooms to the selection, or to the loop when nothing is
        // selected.
        if (length > 0 && start == view->scrollStart && length == view->visibleSpan)
            TrackView_SetScrollPosition(view, 0, s->data->mediaLength, 1);
        else
            TrackView_ZoomToSelectionOrLoop(view, length <= 0);
        return 1;
    }
    case KWCLIP_CMD_DOUBLE: return DoubleOrHalve(view, s, true);
    case KWCLIP_CMD_HALVE: return DoubleOrHalve(view, s, false);
    default: return 0;
    }
}

LRESULT OwnerEditMessage(TrackViewWnd*, UINT msg, WPARAM wParam, LPARAM) {
    // Inside the wizard undo is left unhandled. Outside it, edits have gone into the project as
    // undo steps, so the command is posted to the main frame; a nonzero wParam picks the second of
    // the two commands.
    if (msg != WM_UNDO || InWizard()) return 0;
    HWND frame = g_hooks && g_hooks->frame ? g_hooks->frame() : nullptr;
    if (frame) PostMessageA(frame, WM_COMMAND, wParam ? 40201 : 40200, 0);
    return 1;
}

void OwnerCursorMoved(TrackViewWnd* view, DWORD) {
    TrackView_Invalidate(view, 0x400);
}

void OwnerLoopChanged(TrackViewWnd* view, int) {
    ClipViewState* s = StateOf(view);
    // While a drag runs, each step sets the loop region again through SelectMeasure, so the
    // preview is not moved until the loop changes without one.
    if (!s || s->drag != kDragNone || !PreviewPlaying() || !g_hooks->seekPreview) return;
    SetMetronome(view, s);
    LONGLONG loopStart = 0, loopLength = 0;
    LoopRange(view, s, &loopStart, &loopLength);
    g_hooks->seekPreview(-1, s->playEnd, loopStart, loopLength, (view->stateFlags & KWTV_LOOPON) ? TRUE : FALSE);
}

void OwnerTimeText(TrackViewWnd* view, LONGLONG time, char* out1, char* out2) {
    if (out2) *out2 = 0;
    if (!out1) return;
    RulerText_Time(out1, &view->posFormat, time, 0);
}

// More than one pixel per sample is not shown.
void OwnerHScroll(TrackViewWnd* view, LONGLONG*, LONGLONG* span) {
    ClipViewState* s = StateOf(view);
    tKWMEDIASTREAM* stream = s ? AudioStream(s->media) : nullptr;
    if (!stream || !stream->sampleRate) return;
    // The sample's duration is rounded first, then multiplied by the width. At 44100 Hz a sample
    // lasts 227 units, so a pane 800 pixels wide shows at least 181,600 units, about 18 ms.
    const LONGLONG smallest = LONGLONG(view->trackArea.pane.width) * std::llround(1e7 / stream->sampleRate);
    if (*span < smallest) *span = smallest;
}

void OwnerSelecting(TrackViewWnd*, LONGLONG*, LONGLONG*) {}

const TrackViewOwnerOps kOwner = {nullptr, OwnerCommand, nullptr, OwnerEditMessage, nullptr, nullptr, nullptr,
                                  OwnerCursorMoved, OwnerLoopChanged, OwnerTimeText, OwnerHScroll, OwnerSelecting,
                                  nullptr, nullptr, nullptr, nullptr};

// --- Track area ---

int AreaCreate(TrackViewWnd* view, TrackViewPane*, int destroy) {
    // One callback serves both ends of the pane's life: zero in destroy sets it up, anything else
    // frees the draw list.
    if (!destroy) {
        if (!view->font) view->font = KwGetUIFont(100);
        return 1;
    }
    if (view->drawList) TrackDraw_FreeDrawList(view);
    return 1;
}

int AreaLayout(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining) {
    return TrackView_TrackAreaLayout(view, pane, remaining);
}

LONGLONG Tolerance(TrackViewWnd* view) {
    // The reach around a grab point is fixed at four pixels on screen, so in time it shrinks as
    // the view zooms in.
    return TrackView_PixelsToTime(view, 4);
}

// The result joins the pane's index word with a hit code in the low 16 bits; users mask it with
// 0xFFFF before comparing. Kind 0 knows just the downbeat line, while the other kinds test the
// ends and the inside of the selection.
DWORD AreaHitTest(TrackViewWnd* view, TrackViewPane* pane, int x, int) {
    ClipViewState* s = StateOf(view);
    const DWORD base = pane->indexWord;
    if (!s) return base;
    const LONGLONG t = TrackView_XToTime(view, x);
    const LONGLONG tol = Tolerance(view);
    if (s->kind == 0) {
        if (std::llabs(t - s->data->downbeatOffset) <= tol) return base | KWCLIP_HIT_DOWNBEAT;
        return base;
    }
    LONGLONG start = 0, length = 0;
    TrackView_GetSelection(view, &start, &length);
    if (length > 0 && t >= start - tol && t <= start + length + tol) {
        // Inside the selection an edge takes at most a third of the width, so a middle part stays
        // to grab. A selection 6 pixels wide gets 2 pixels for each edge instead of 4.
        const LONGLONG edge = std::min(tol, length / 3);
        if (t <= start + edge) return base | KWCLIP_HIT_SELSTART;
        if (t >= start + length - edge) return base | KWCLIP_HIT_SELEND;
        return base | KWCLIP_HIT_INSIDE;
    }
    return base;
}

int AreaCursor(TrackViewWnd*, TrackViewPane*, DWORD hit) {
    const DWORD code = hit & 0xFFFF;
    if (code == KWCLIP_HIT_DOWNBEAT || code == KWCLIP_HIT_SELSTART || code == KWCLIP_HIT_SELEND) {
        SetCursor(KwGetUICursor(13));
        return 1;
    }
    return 0;
}

// The drag's pointer time, clamped to the track area.
LONGLONG PointerTime(TrackViewWnd* view, int x) {
    const RECT& a = view->trackArea.pane.rect;
    // With the mouse captured, x can lie outside the pane. The inner max keeps the upper bound
    // from falling below the lower one in an empty pane, where std::clamp would be undefined.
    return TrackView_XToTime(view, std::clamp<int>(x, a.left, std::max<int>(a.left, a.right - 1)));
}

// Decides what the drag moves, from the hit recorded at the press, and measures grab from the
// press time, so the distance covered before the threshold is not lost. A flag is tested before
// the downbeat because BarHitTest reports the downbeat code for both.
void BeginDrag(TrackViewWnd* view, ClipViewState* s, LONGLONG pressTime) {
    ClipViewData* d = s->data;
    const DWORD code = s->pressHit & 0xFFFF;
    if (code == KWCLIP_HIT_SELSTART || code == KWCLIP_HIT_SELEND) {
        s->moving = Moving::Edge;
        s->drag = kDragEdge;
        return;
    }
    s->drag = kDragMoving;
    if (s->pressInBar && s->flagMeasure > 0) {
        s->moving = Moving::Flag;
        s->grab = MeasureStart(d, s->flagMeasure) - pressTime;
    } else if (code == KWCLIP_HIT_DOWNBEAT || code == KWCLIP_HIT_LABEL) {
        s->moving = Moving::Downbeat;
        // Dragging the downbeat moves the start of measure 0, so that measure becomes the current
        // one.
        if (s->kind == 2) d->currentMeasure = 0;
        s->grab = d->downbeatOffset - pressTime;
    } else {
        s->moving = Moving::Measure;
        const LONG n = d->currentMeasure;
        const LONGLONG start = MeasureStart(d, n);
        // Grabbing a later measure in its second half drags its end instead of its start. With
        // offset 0, a length of 2 s and measure 3 (6 s to 8 s), a press at 7.5 s holds the end and
        // grab is 0.5 s.
        d->secondHalf = s->kind == 2 && n > 0 && pressTime >= start + d->measureLength / 2;
        s->grab = (d->secondHalf ? start + d->measureLength : start) - pressTime;
    }
    view->dragKind = KWTV_DRAG_KEEPCURSOR;
}

// Each step hands the arithmetic an absolute target time, not a distance from the previous step,
// so rounding does not build up over a long drag.
void ContinueDrag(TrackViewWnd* view, ClipViewState* s, int x) {
    ClipViewData* d = s->data;
    const LONGLONG t = PointerTime(view, x);
    bool fromEnd = false;
    bool autoScroll = false;
    switch (s->moving) {
    case Moving::Downbeat:
        ClipView_DragDownbeat(d, s->kind, t + s->grab);
        if (s->kind == 0) TrackView_SetSelection(view, d->downbeatOffset, 0, 0);
        break;
    case Moving::Measure: autoScroll = ClipView_DragMeasure(d, s->kind, t + s->grab) != FALSE; break;
    case Moving::Edge:
        ClipView_DragEdge(d, s->kind, s->pressHit & 0xFFFF, t);
        fromEnd = (s->pressHit & 0xFFFF) == KWCLIP_HIT_SELEND;
        break;
    case Moving::Flag: ClipView_DragFlag(d, s->flagMeasure, t + s->grab); break;
    case Moving::None: return;
    }
    if (s->kind == 0) {
        TrackView_Invalidate(view, 0x7FFF);
        return;
    }
    // Kinds 1 and 2 need selection, loop, ruler and dialog refreshed at each step; kind 0 has no
    // measure and returned above after a repaint.
    AfterEdit(view, s, fromEnd);
    if (autoScroll) {
        const RECT inner = view->trackArea.pane.rect;
        const RECT margins{0, 0, 0, 0};
        TrackView_SetDragScrollZone(view, x, s->pressY, &inner, &margins, 0x1);
    }
}

void EndDrag(TrackViewWnd* view, ClipViewState* s, bool released) {
    // Noted before the state is cleared, since a mere press must not write anything back. The
    // state is cleared before ReleaseCapture because that call sends messages, and a handler
    // entered then must find no drag.
    const bool wasDrag = s->drag == kDragMoving || s->drag == kDragEdge;
    s->drag = kDragNone;
    s->moving = Moving::None;
    s->data->secondHalf = FALSE;
    view->dragKind = 0;
    if (GetCapture() == view->hwnd) ReleaseCapture();
    // Runs once at the end of a gesture, so one drag makes one undo step and not one for each
    // mouse move.
    if (wasDrag && released) WriteBack(s);
    TrackView_Invalidate(view, 0x7FFF);
}

// A press that did not become a drag.
void Click(TrackViewWnd* view, ClipViewState* s) {
    ClipViewData* d = s->data;
    const DWORD code = s->pressHit & 0xFFFF;
    // Uses the point of the press, not of the release, so a small slip of the mouse does not shift
    // the result.
    const LONGLONG t = PointerTime(view, s->pressX);
    if (s->kind == 0) {
        d->downbeatOffset = std::clamp<LONGLONG>(t, 0, d->mediaLength);
        TrackView_SetSelection(view, d->downbeatOffset, 0, KWSEL_SEEK);
        TrackView_Invalidate(view, 0x7FFF);
        return;
    }
    if (code == KWCLIP_HIT_SELSTART || code == KWCLIP_HIT_SELEND) {
        // Selecting the same measure again, in reverse for its end, records which side the click
        // took hold of.
        SelectMeasure(view, s, d->currentMeasure, code == KWCLIP_HIT_SELEND, false);
        return;
    }
    // Times before the downbeat are left out because integer division rounds towards zero and
    // would place them in measure 0. With an offset of 0.5 s and a length of 2 s, a click at 5 s
    // gives 4.5 / 2, so measure 2.
    if (s->kind == 2 && d->measureLength > 0 && t >= d->downbeatOffset) {
        SelectMeasure(view, s, LONG((t - d->downbeatOffset) / d->measureLength), false, false);
        UpdateTempoText(view, s);
    }
}

// Shared by the track area and the marker bar; bar tells them apart. A return of 1 means the
// message was used, and on 0 BarMouse offers it to the marker bar's own handler.
LRESULT ClipMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam, bool bar) {
    ClipViewState* s = StateOf(view);
    if (!s) return 0;
    // Read as signed 16-bit values, since captured coordinates go negative left of or above the
    // window.
    const int x = short(LOWORD(lParam)), y = short(HIWORD(lParam));
    switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
        if (s->drag != kDragNone) return 0;
        // In the marker bar this call also sets flagMeasure, which the drag test and BeginDrag
        // read later.
        const DWORD hit = pane->ops->hitTest(view, pane, x, y);
        const DWORD code = hit & 0xFFFF;
        const bool right = msg == WM_RBUTTONDOWN;
        // The right button only drags the downbeat or the measure.
        if (right && code != KWCLIP_HIT_DOWNBEAT && code != KWCLIP_HIT_INSIDE && code != KWCLIP_HIT_LABEL) return 0;
        s->pressHit = hit;
        s->pressInBar = bar;
        s->pressX = x;
        s->pressY = y;
        s->rightDrag = right;
        s->drag = (code == KWCLIP_HIT_SELSTART || code == KWCLIP_HIT_SELEND) && s->kind != 0 ? kDragEdgePressed : kDragPressed;
        SetCapture(view->hwnd);
        return 1;
    }
    case WM_MOUSEMOVE:
    case kMsgAutoScroll: {
        if (s->drag == kDragNone) return 0;
        if (s->drag == kDragPressed || s->drag == kDragEdgePressed) {
            int threshold = view->dragThreshold * ((wParam & MK_RBUTTON) ? 2 : 1);
            // An edge needs twice the normal distance, and so does the right button. Just the
            // horizontal distance counts.
            if (s->drag == kDragEdgePressed) threshold = view->dragThreshold * 2;
            if (std::abs(x - s->pressX) <= threshold) return 1;
            const DWORD code = s->pressHit & 0xFFFF;
            const bool draggable = code == KWCLIP_HIT_DOWNBEAT || code == KWCLIP_HIT_LABEL || code == KWCLIP_HIT_INSIDE ||
                                   code == KWCLIP_HIT_SELSTART || code == KWCLIP_HIT_SELEND || (bar && s->flagMeasure > 0);
            // Moves over anything else are used up but leave the state at pressed, so the release
            // still arrives as a click.
            if (!draggable) return 1;
            BeginDrag(view, s, PointerTime(view, s->pressX));
        }
        ContinueDrag(view, s, x);
        return 1;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: {
        if (s->drag == kDragNone) return 0;
        if (s->drag == kDragPressed || s->drag == kDragEdgePressed) {
            s->drag = kDragNone;
            view->dragKind = 0;
            if (GetCapture() == view->hwnd) ReleaseCapture();
            if (!s->rightDrag) Click(view, s);
            return 1;
        }
        // Applies the release position first, as the last move message may have been sent for an
        // earlier point.
        ContinueDrag(view, s, x);
        EndDrag(view, s, true);
        return 1;
    }
    case WM_CANCELMODE:
        // A drag broken off by the system ends like a release: the position reached is kept and
        // written back.
        if (s->drag != kDragNone) EndDrag(view, s, true);
        return 0;
    default: return 0;
    }
}

LRESULT AreaMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ClipMouse(view, pane, msg, wParam, lParam, false);
}

void FillPastEnd(TrackViewWnd* view, HDC dc, const RECT& area, LONGLONG mediaLength) {
    // The left edge bounds the start when the media's end is scrolled out of view, so the fill
    // stays inside the pane.
    const int endX = std::max<int>(area.left, TrackView_TimeToX(view, mediaLength));
    if (endX >= area.right) return;
    const COLORREF face = GetSysColor(COLOR_BTNFACE), shadow = GetSysColor(COLOR_BTNSHADOW);
    // Adding 1 rounds halves up: 240 and 161 give 201.
    auto mean = [](int a, int b) { return (a + b + 1) / 2; };
    const COLORREF back = RGB(mean(GetRValue(face), GetRValue(shadow)), mean(GetGValue(face), GetGValue(shadow)),
                              mean(GetBValue(face), GetBValue(shadow)));
    const RECT r{endX, area.top, area.right, area.bottom};
    // FillRect takes these two colours from the DC when the brush is a monochrome pattern; both
    // are put back afterwards.
    const COLORREF oldBack = SetBkColor(dc, back);
    const COLORREF oldText = SetTextColor(dc, RGB(128, 128, 128));
    FillRect(dc, &r, KwGetUIBrush(10014));
    SetBkColor(dc, oldBack);
    SetTextColor(dc, oldText);
}

void VLine(HDC dc, int x, int top, int bottom) {
    MoveToEx(dc, x, top, nullptr);
    // LineTo leaves out its end point, so the row at bottom is not drawn and a pane's rectangle
    // can be passed as it is.
    LineTo(dc, x, bottom);
}

// The measure flags' label step: doubled until k measures span twice a flag's width.
LONG FlagStep(TrackViewWnd* view, const ClipViewData* d, int flagWidth) {
    // With flags 9 pixels wide and measures 5 pixels wide, the widths 5, 10 and 20 are tried
    // against 18, giving k = 4. The cap ends the loop even if the measures have no width on
    // screen.
    LONG k = 1;
    while (k < (1 << 20) && TrackView_LengthToPx(view, LONGLONG(k) * d->measureLength) < 2 * flagWidth) k *= 2;
    return k;
}

int FlagWidth() {
    return TrackView_UIFontMetrics(110).tmAveCharWidth + 3;
}

// The first flagged measure (at least 1) right of the downbeat label.
LONG FirstFlagged(TrackViewWnd* view, const ClipViewData* d) {
    // Starts at 1 because measure 0 carries the downbeat label. Drawing and hit testing both begin
    // here and advance by FlagStep, which keeps each flag's clickable place where it is painted.
    LONG m = 1;
    while (MeasureStart(d, m) < d->mediaLength && TrackView_TimeToX(view, MeasureStart(d, m)) < d->labelRect.right + 3) ++m;
    return m;
}

void AreaDraw(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip) {
    ClipViewState* s = StateOf(view);
    const RECT area = pane->rect;
    if (!s) return;
    ClipViewData* d = s->data;
    // Painting goes from back to front: grid, waveform, the fill past the end, then the lines, so
    // nothing covers the downbeat line drawn last.
    if (s->kind == 2 && d->measureLength > 0) Ruler_DrawMeasureGrid(view, dc, &area, 0);
    TrackDraw_DrawMediaForView(view, d->track, pane, dc, &area);
    FillPastEnd(view, dc, area, d->mediaLength);
    if (s->kind != 2) MarkerBar_DrawTimeLines(view, pane, dc, clip);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    if (s->kind == 1 && d->measureLength > 0) {
        const LONGLONG quarter = d->measureLength / 4;
        // Beat lines closer than 2 pixels would merge into a block, so they are left out.
        if (TrackView_LengthToPx(view, quarter) >= 2) {
            const int top = area.top + (area.bottom - area.top) * 5 / 100;
            const int bottom = area.top + (area.bottom - area.top) * 95 / 100;
            // R2_NOT inverts what lies below, which keeps the lines visible on both waveform and
            // background. The old mode must be restored because the later lines use normal pens.
            const int oldRop = SetROP2(dc, R2_NOT);
            for (int q = 1; q <= 3; ++q) VLine(dc, TrackView_TimeToX(view, MeasureStart(d, d->currentMeasure) + q * quarter), top, bottom);
            SetROP2(dc, oldRop);
        }
    }
    // The label rectangle is filled in by MeasureBarDraw, so until the bar has been painted once
    // these lines wait; that first painting asks for another.
    if (s->kind == 2 && d->measureLength > 0 && d->labelRect.right > d->labelRect.left) {
        SelectObject(dc, KwGetUIPen(130));
        const LONG k = FlagStep(view, d, FlagWidth());
        // Steps back from the first flag in whole steps, so the lines also cover the part under
        // the label and stay in phase with the flags. A first flag at 7 with a step of 4 adds a
        // line at 3.
        LONG first = FirstFlagged(view, d);
        while (first - k >= 1) first -= k;
        for (LONG m = first; MeasureStart(d, m) < d->mediaLength; m += k) {
            const int x = TrackView_TimeToX(view, MeasureStart(d, m));
            if (x >= area.right) break;
            if (x >= area.left) VLine(dc, x, area.top, area.bottom);
        }
    }
    if (s->kind != 0) {
        LONGLONG start = 0, length = 0;
        TrackView_GetSelection(view, &start, &length);
        if (length > 0) {
            const bool accent = (view->stateFlags & KWTV_LOOPON) != 0;
            HPEN pen = CreatePen(PS_SOLID, 1, accent ? KwGetUIColor(151) : GetSysColor(COLOR_BTNSHADOW));
            SelectObject(dc, pen);
            VLine(dc, TrackView_TimeToX(view, start), area.top, area.bottom);
            VLine(dc, TrackView_TimeToX(view, start + length), area.top, area.bottom);
            // A pen cannot be deleted while it is selected into a DC, so a stock pen takes its
            // place first.
            SelectObject(dc, GetStockObject(BLACK_PEN));
            DeleteObject(pen);
        }
    }
    SelectObject(dc, GetStockObject(BLACK_PEN));
    const int db = TrackView_TimeToX(view, d->downbeatOffset);
    if (db >= area.left && db < area.right) VLine(dc, db, area.top, area.bottom);
    SelectObject(dc, oldPen);
}

// Keys of the track area (the key slot).
void ApplyEdgeKey(TrackViewWnd* view, ClipViewState* s, int direction, int repeat) {
    LONGLONG start = 0, length = 0;
    TrackView_GetSelection(view, &start, &length);
    const bool endMoves = view->selLength >= 0;
    // The time one pixel covers, but at least one unit, so the key has an effect at the deepest
    // zoom too.
    const LONGLONG px = std::max<LONGLONG>(1, view->spanPixels > 0 ? view->visibleSpan / view->spanPixels : 1);
    const LONGLONG moved = (endMoves ? start + length : start) + direction * repeat * px;
    ClipView_DragEdge(s->data, s->kind, endMoves ? KWCLIP_HIT_SELEND : KWCLIP_HIT_SELSTART, moved);
    AfterEdit(view, s, endMoves);
    s->nudging = true;
}

int AreaKey(TrackViewWnd* view, TrackViewPane*, UINT msg, WPARAM vk, LPARAM lParam) {
    ClipViewState* s = StateOf(view);
    // Keys are ignored during a mouse drag, as both would change the same record.
    if (!s || s->drag != kDragNone) return 0;
    ClipViewData* d = s->data;
    if (msg == WM_KEYUP) {
        if (!s->nudging) return 0;
        // Cleared before the write-back, so a held arrow key ends in one undo step, and key
        // releases after other keys write nothing.
        s->nudging = false;
        WriteBack(s);
        return 1;
    }
    if (msg != WM_KEYDOWN) return 0;
    const bool ctrl = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0, alt = GetKeyState(VK_MENU) < 0;
    const int repeat = std::max<int>(1, LOWORD(lParam));
    const LONGLONG px = std::max<LONGLONG>(1, view->spanPixels > 0 ? view->visibleSpan / view->spanPixels : 1);
    switch (vk) {
    case VK_RETURN:
        if (s->kind != 0) return 0;
        // Return sets the downbeat in kind 0 just as M does; in the other kinds M switches the
        // metronome and Return is left to others.
        [[fallthrough]];
    case 'M':
        if (s->kind == 0) {
            d->downbeatOffset = std::clamp<LONGLONG>(TrackView_GetCurrentPos(view), 0, d->mediaLength);
            TrackView_SetSelection(view, d->downbeatOffset, 0, 0);
            TrackView_Invalidate(view, 0x7FFF);
            return 1;
        }
        d->metronome = !d->metronome;
        if (HWND parent = Parent(view)) CheckDlgButton(parent, KWCLIP_ITEM_METRONOME, d->metronome ? BST_CHECKED : BST_UNCHECKED);
        SetMetronome(view, s);
        // A running preview is started again at its current position to take up the changed click
        // setting.
        if (PreviewPlaying()) StartPreviewAt(view, s, ClipPosition(view));
        return 1;
    case VK_HOME:
    case VK_END:
        if (shift && !ctrl) return 1;
        if (s->kind != 2 || !ctrl) return 0;
        SelectMeasure(view, s, vk == VK_HOME ? 0 : d->lastMeasure, false, true);
        return 1;
    case 'W':
        if (s->kind != 2) return 0;
        SelectMeasure(view, s, 0, false, true);
        return 1;
    case VK_LEFT:
    case VK_RIGHT: {
        const int dir = vk == VK_LEFT ? -1 : 1;
        if (ctrl) {
            if (s->kind != 2) return 0;
            // Moves by one measure, or eight with Shift, and keeps the direction of the selection.
            // SelectMeasure clamps the target, so going past either end stops there.
            SelectMeasure(view, s, d->currentMeasure + dir * (shift ? 8 : 1), view->selLength < 0, true);
            return 1;
        }
        if (s->kind == 0) {
            d->downbeatOffset = std::clamp<LONGLONG>(view->cursor + dir * repeat * px, 0, d->mediaLength);
            TrackView_SetSelection(view, d->downbeatOffset, 0, 0);
            // The downbeat moves at once, while the write-back waits for the key's release.
            s->nudging = true;
            TrackView_Invalidate(view, 0x7FFF);
            return 1;
        }
        if (shift) {
            ApplyEdgeKey(view, s, dir, repeat);
            return 1;
        }
        SelectMeasure(view, s, d->currentMeasure, vk == VK_RIGHT, false);
        return 1;
    }
    case VK_OEM_1:  // ';'
    case VK_OEM_7:  // '\''
        if (s->kind != 1) return 0;
        DoubleOrHalve(view, s, vk == VK_OEM_7);
        return 1;
    case VK_UP:
    case VK_DOWN:
        if (!shift) return 0;
        TrackView_StepZoomSlidersDefault(view, 0, vk == VK_UP ? 1 : -1);
        return 1;
    case VK_BACK:
        return alt ? 0 : 1;
    case VK_PRIOR:
    case VK_NEXT:
    case 'I':
    case 'O':
    // These keys do nothing here but report as handled, so they are not passed on.
    case 'S': return 1;
    default: return 0;
    }
}

int AreaHelp(TrackViewWnd*, TrackViewPane*, int, int) {
    return 0;
}

void AreaHelpSlot(TrackViewWnd* view, TrackViewPane* pane, int x, int y) {
    AreaHelp(view, pane, x, y);
}

const TrackViewPaneOps kTrackArea = {AreaCreate, AreaLayout, AreaHitTest, AreaMouse, AreaDraw,
                                     AreaCursor, nullptr,    AreaKey,     AreaHelpSlot};

// --- Marker bar (kinds 0 and 1) and measure bar (kind 2) ---

DWORD BarHitTest(TrackViewWnd* view, TrackViewPane* pane, int x, int y) {
    ClipViewState* s = StateOf(view);
    const DWORD base = pane->indexWord;
    if (!s) return base;
    ClipViewData* d = s->data;
    // Cleared on each hit test, so a press beside the flags does not pick up an earlier one.
    s->flagMeasure = 0;
    if (s->kind == 2) {
        if (d->measureLength > 0) {
            const RECT& l = d->labelRect;
            if (x >= l.left && x < l.right) return base | KWCLIP_HIT_DOWNBEAT;
            const int fw = FlagWidth();
            const LONG k = FlagStep(view, d, fw);
            for (LONG m = FirstFlagged(view, d); MeasureStart(d, m) < d->mediaLength; m += k) {
                const int fx = TrackView_TimeToX(view, MeasureStart(d, m));
                if (fx > pane->rect.right) break;
                if (x >= fx && x < fx + fw) {
                    s->flagMeasure = m;
                    // A flag reports the same code as the downbeat label; flagMeasure is what
                    // tells them apart.
                    return base | KWCLIP_HIT_DOWNBEAT;
                }
            }
        }
        return base;
    }
    if (y < pane->rect.top + 2 || y >= pane->rect.bottom - 2) return base;
    if (s->kind == 0) {
        const RECT& l = d->labelRect;
        // The label is a small target, so it also takes hits 6 pixels above and below it.
        if (l.right > l.left && x >= l.left && x < l.right && y >= l.top - 6 && y < l.bottom + 6) return base | KWCLIP_HIT_LABEL;
        return base;
    }
    LONGLONG start = 0, length = 0;
    TrackView_GetSelection(view, &start, &length);
    if (length <= 0) return base;
    const int left = TrackView_TimeToX(view, start), right = TrackView_TimeToX(view, start + length);
    // An edge reaches the same distance inwards and outwards: 8 pixels for a measure 60 pixels
    // wide, 4 for one of 12, and at least 1.
    const int edge = std::clamp((right - left) / 3, 1, 8);
    if (x < left - edge || x > right + edge) return base;
    if (x <= left + edge) return base | KWCLIP_HIT_SELSTART;
    if (x >= right - edge) return base | KWCLIP_HIT_SELEND;
    return base | KWCLIP_HIT_INSIDE;
}

int BarCursor(TrackViewWnd* view, TrackViewPane* pane, DWORD hit) {
    ClipViewState* s = StateOf(view);
    const DWORD code = hit & 0xFFFF;
    if (code == KWCLIP_HIT_LABEL || (s && s->kind == 2 && code >= KWCLIP_HIT_DOWNBEAT)) {
        SetCursor(KwGetUICursor(4));
        return 1;
    }
    if (code >= KWCLIP_HIT_DOWNBEAT) return AreaCursor(view, pane, hit);
    return 0;
}

LRESULT BarMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam) {
    const LRESULT r = ClipMouse(view, pane, msg, wParam, lParam, true);
    // The marker bar's own handler gets what the clip view left unused, except in kind 2, where
    // the bar shows measures and no markers.
    if (r || !StateOf(view) || StateOf(view)->kind == 2) return r;
    return MarkerBar_OnMouse(view, pane, msg, wParam, lParam);
}

int BarKey(TrackViewWnd*, TrackViewPane*, UINT, WPARAM, LPARAM) {
    return 0;
}

int MeasureBarLayout(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining) {
    const TEXTMETRICA tm = TrackView_UIFontMetrics(110);
    int h = tm.tmHeight + 4;
    const int areaHeight = remaining->bottom - remaining->top;
    // The bar gives up its space when the view is too low. With text 13 pixels high the bar needs
    // 17, and it is dropped below 43.
    if (areaHeight < 2 * h + 9) h = 0;
    (void)view;
    pane->rect = {remaining->left, remaining->top, remaining->right, remaining->top + h};
    pane->width = remaining->right - remaining->left;
    pane->height = h;
    remaining->top += h;
    return 0;
}

void MeasureBarDraw(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip) {
    ClipViewState* s = StateOf(view);
    RECT r = pane->rect;
    if (r.bottom <= r.top || !s) return;
    ClipViewData* d = s->data;
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
    // BF_ADJUST shrinks r to the inside of the border, so the label and the clipping below stay
    // off the edge.
    DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT | BF_ADJUST);
    if (pane->paneFlags & 0x8) MarkerBar_DrawTimeLines(view, pane, dc, clip);
    HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(110));
    if (pane->paneFlags & 0x100) {
        const char* text = App_GetString(2099);
        if (!text || !*text) text = "Downbeat";
        SIZE size{};
        GetTextExtentPoint32A(dc, text, int(std::strlen(text)), &size);
        const int x = TrackView_TimeToX(view, d->downbeatOffset);
        const RECT label{x, r.top, x + size.cx + 3, r.bottom};
        SetBkColor(dc, KwGetUIColor(151));
        SetTextColor(dc, RGB(255, 255, 255));
        ExtTextOutA(dc, x + 2, r.top, ETO_OPAQUE | ETO_CLIPPED, &label, text, UINT(std::strlen(text)), nullptr);
        const bool first = d->labelRect.right <= d->labelRect.left;
        // Stored at each painting because the label moves with scrolling and zooming. Hit testing,
        // FirstFlagged and the track area's lines all read it from here.
        d->labelRect = label;
        HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
        VLine(dc, x, r.top, r.bottom);
        SelectObject(dc, oldPen);
        // The track area draws its measure lines once the label's place is known.
        if (first) TrackView_Invalidate(view, 0x8000);
    }
    if (d->measureLength > 0) {
        // A pennant in UI colour 130 at the start of every flagged measure, from the bar's
        // cached flag bitmap (freed with the pane).
        const int fw = FlagWidth();
        const LONG k = FlagStep(view, d, fw);
        const int fh = pane->height - 2;
        const int top = pane->rect.top + 1;
        // The saved DC state takes the clip rectangle away again, as a clip region can be narrowed
        // by IntersectClipRect but not widened back.
        const int saved = SaveDC(dc);
        IntersectClipRect(dc, r.left, r.top, r.right, r.bottom);
        for (LONG m = FirstFlagged(view, d); MeasureStart(d, m) < d->mediaLength; m += k) {
            const int x = TrackView_TimeToX(view, MeasureStart(d, m));
            if (x > r.right) break;
            if (fh > 0) MarkerBar_DrawStripFlag(pane, dc, x, top, fw, fh, 0, 1);
        }
        RestoreDC(dc, saved);
    }
    SelectObject(dc, oldFont);
}

int BarCreate(TrackViewWnd* view, TrackViewPane* pane, int destroy) {
    return MarkerBar_CreateDestroy(view, pane, destroy);
}

int BarLayout(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining) {
    ClipViewState* s = StateOf(view);
    if (s && s->kind == 2) return MeasureBarLayout(view, pane, remaining);
    return MarkerBar_LayoutMarkerBar(view, pane, remaining);
}

void BarDraw(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip) {
    ClipViewState* s = StateOf(view);
    if (s && s->kind == 2) {
        MeasureBarDraw(view, pane, dc, clip);
        return;
    }
    MarkerBar_Draw(view, pane, dc, clip);
}

void BarHelp(TrackViewWnd* view, TrackViewPane* pane, int x, int y) {
    MarkerBar_HelpMarkers(view, pane, x, y);
}

const TrackViewPaneOps kMarkerBar = {BarCreate, BarLayout, BarHitTest, BarMouse, BarDraw,
                                     BarCursor, nullptr,   BarKey,     BarHelp};

// The panes the clip view does not use.
int EmptyLayout(TrackViewWnd*, TrackViewPane* pane, RECT*) {
    // Takes no space and leaves the remaining rectangle as it is, so the other panes share the
    // full area.
    pane->width = pane->height = 0;
    pane->rect = {};
    return 0;
}
DWORD EmptyHit(TrackViewWnd*, TrackViewPane* pane, int, int) {
    return pane->indexWord;
}
LRESULT EmptyMouse(TrackViewWnd*, TrackViewPane*, UINT, WPARAM, LPARAM) {
    return 0;
}
void EmptyDraw(TrackViewWnd*, TrackViewPane*, HDC, RECT*) {}
const TrackViewPaneOps kEmpty = {nullptr, EmptyLayout, EmptyHit, EmptyMouse, EmptyDraw, nullptr, nullptr, nullptr, nullptr};

void AttachMedia(TrackViewWnd* view, ClipViewState* s, tKWMEDIA* media) {
    // A preview of other media is stopped before the pointer is replaced. In a new view the old
    // pointer is null, so any preview still running ends here.
    if (media != s->media && PreviewPlaying()) g_hooks->stopPreview(0);
    s->media = media;
    // The waveform in the dark shade of the track's colour, as the track's lane draws it.
    view->mediaWaveColour = TrackDraw_DarkColor(int(TrackList_ColourIndex(s->data->track)));
    view->mediaBackColour = RGB(255, 255, 255);
    view->viewFlags &= ~kViewMediaAttached;
    tKWMEDIASTREAM* stream = AudioStream(media);
    LONGLONG extent = 0;
    if (stream) {
        view->viewFlags |= kViewMediaAttached;
        view->posFormat.sampleRate = stream->sampleRate;
        extent = stream->length;
        // Peaks are requested just when there are none and no job is already making them.
        if (!stream->peak && !stream->peakJob) Media_BuildPeaks(stream);
    }
    // The extent is set before the scroll position, which is to show all of it. Without an audio
    // stream it is 0.
    TrackView_SetTimeExtent(view, extent);
    view->cursor = 0;
    view->selLength = 0;
    TrackView_SetScrollPosition(view, 0, extent, 1);
    TrackView_Invalidate(view, 0x7FFF);
}

}  // namespace

void ClipView_InstallHooks(const ClipViewHooks* hooks) {
    g_hooks = hooks;
}
KW_INSTALL_TABLE("clip view", g_hooks);

ClipViewData* ClipView_GetData(TrackViewWnd* view) {
    ClipViewState* s = view ? StateOf(view) : nullptr;
    return s ? s->data : nullptr;
}

// Turns an existing view into a clip view and returns 0, or -1 for bad arguments or if the panes
// cannot be made. The caller fills in mediaLength, the offset and the measure length beforehand,
// since the selection and last measure are worked out from them.
int ClipView_Setup(TrackViewWnd* view, tKWMEDIA* media, int kind, ClipViewData* data, BOOL secondRuler) {
    if (!view || !data || kind < 0 || kind > 2) return -1;
    void* owner = view->ownerInfo;
    TrackView_InitObject(view, owner);
    view->project = nullptr;
    // The view's times are the media's own (100-ns units from its start), not project ticks:
    // its rulers and grid step through them at the view's tempo from the ruler origin.
    view->mediaTimeBase = 1;
    view->extentEnd = 0;
    TrackView_SetGridUnit(view, 1);
    // Registered before the panes are created, because pane callbacks look up the kind through
    // StateOf. The assignment below clears what an earlier setup of the same view left behind.
    ClipViewState& s = States()[view];
    s = ClipViewState{};
    s.data = data;
    s.kind = kind;
    data->viewKind = kind;

    view->panes[KWTV_PANE_HSCROLL]->ops = TrackView_HScrollBarOps();
    view->panes[KWTV_PANE_HSCROLL]->paneFlags &= ~0x7u;
    view->panes[KWTV_PANE_VSCROLL]->ops = &kEmpty;
    view->panes[KWTV_PANE_VSCROLL]->paneFlags |= 0x40;
    view->panes[KWTV_PANE_TIMEBOX]->ops = TimeBox_PaneOps();
    view->panes[KWTV_PANE_TIMEBOX]->paneFlags |= 0xF;
    for (int i : {6, 7, 10}) view->panes[i]->ops = &kEmpty;
    for (int i : {1, 5, 8, 11, 12, 13, 14, 15}) view->panes[i]->ops = &kEmpty;
    view->panes[KWTV_PANE_MARKERBAR]->ops = &kMarkerBar;
    view->panes[KWTV_PANE_MARKERBAR]->data = NewEmptyMarkers();

    TrackViewPane* bar = view->panes[KWTV_PANE_MARKERBAR];
    TrackViewPane* ruler = view->panes[KWTV_PANE_BEATRULER];
    int tool = KWTV_TOOL_TIMESELECT;
    switch (kind) {
    case 0:
        bar->paneFlags |= 0x110;
        ruler->paneFlags |= 0x48000100;
        view->trackArea.pane.paneFlags |= 0x0A000100;
        tool = KWTV_TOOL_DRAW;
        view->stateFlags &= ~KWTV_LOOPON;
        // Keeps the offset as it was on entry, beside the one that the gestures change.
        data->savedOffset = data->downbeatOffset;
        break;
    case 1:
        bar->paneFlags |= 0x50;
        ruler->paneFlags |= 0x88000000;
        view->trackArea.pane.paneFlags |= 0x8A000000;
        view->stateFlags |= KWTV_LOOPON;
        break;
    default:
        view->trackArea.pane.paneFlags |= 0x8A000100;
        bar->paneFlags |= 0x110;
        ruler->paneFlags |= 0x08000108;
        view->stateFlags |= KWTV_LOOPON;
        break;
    }
    ruler->ops = Ruler_ViewRulerOps();
    if (kind == 2 && secondRuler) {
        view->panes[KWTV_PANE_TIMERULER]->ops = Ruler_ViewRulerOps();
        view->panes[KWTV_PANE_TIMERULER]->paneFlags |= 2;
    }
    if (kind != 0) {
        view->posFormat.tempo = ClipView_ViewTempo(data->measureLength);
        view->gridOrigin = data->downbeatOffset;
    }

    // Each tool first gets the default handlers, then the one chosen for this kind gets the clip
    // view's own, and it is made the active tool.
    for (auto& t : view->trackArea.toolTables) t = TrackView_DefaultPaneOps();
    view->trackArea.toolTables[tool] = &kTrackArea;
    view->trackArea.pane.ops = &kTrackArea;
    view->trackArea.editTool = tool;
    view->posFormat.format = TrackView_CurrentPosFormat().format;
    Ruler_SetTimeOffset(&view->posFormat, 0);
    view->posFormat.word2 = 24576;
    view->vScrollPos = 0;
    view->scrollStart = 0;
    view->transport = &kTransport;
    view->owner = &kOwner;
    view->keysToTrackAreaFirst = 1;
    if (!TrackView_CreatePanes(view, 0)) {
        // Drops the entry so that StateOf no longer finds a view whose setup failed; the reference
        // s must not be used after this.
        States().erase(view);
        return -1;
    }
    AttachMedia(view, &s, media);
    // Must come before SelectMeasure, which clamps the measure to this value.
    data->lastMeasure = ClipView_CalcLastMeasure(data);
    if (kind == 0) {
        TrackView_SetSelection(view, data->downbeatOffset, 0, 0);
    } else {
        if (kind == 2) data->currentMeasure = 0;
        SelectMeasure(view, &s, data->currentMeasure, false, false);
    }
    return 0;
}

namespace {
void Reselect(TrackViewWnd* view, ClipViewState* s, BOOL notify) {
    ClipView_UpdateMeasures(s->data);
    const DWORD saved = view->stateFlags;
    // With notify off, KWTV_SELDRAG is raised just while the selection is set. Afterwards that
    // single bit returns to its earlier value, and other flags changed meanwhile are kept.
    if (!notify) view->stateFlags |= KWTV_SELDRAG;
    SelectMeasure(view, s, s->data->currentMeasure, view->selLength < 0, false);
    view->stateFlags = (view->stateFlags & ~KWTV_SELDRAG) | (saved & KWTV_SELDRAG);
    view->gridOrigin = s->data->downbeatOffset;
    UpdateTempoText(view, s);
    TrackView_Invalidate(view, 0x7FFF);
}
}  // namespace

void ClipView_SetTempo(TrackViewWnd* view, double bpm, BOOL notify) {
    ClipViewState* s = view ? StateOf(view) : nullptr;
    if (!s || bpm <= 0) return;
    // A measure is four beats, so its length is 4 x 60 s in 100-ns units divided by the tempo: 120
    // gives 20,000,000, or 2 s. The length is not clamped here, unlike in the drag functions.
    s->data->measureLength = std::llround(2400000000.0 / bpm);
    Reselect(view, s, notify);
}

void ClipView_SetOffset(TrackViewWnd* view, LONGLONG offset, BOOL notify) {
    ClipViewState* s = view ? StateOf(view) : nullptr;
    if (!s) return;
    s->data->downbeatOffset = offset;
    Reselect(view, s, notify);
}

// --- Arithmetic ---

double ClipView_ViewTempo(LONGLONG measureLength) {
    // The inverse of the conversion in ClipView_SetTempo. Without a length it gives 120, so rulers
    // and the preview scale have a usable tempo.
    return measureLength > 0 ? 2400000000.0 / double(measureLength) : 120.0;
}

void ClipView_FormatTempo(char* out, int size, LONGLONG measureLength) {
    if (!out || size <= 0) return;
    // 18,000,000 prints as 133.333. Question marks show that no length is set, where
    // ClipView_ViewTempo would answer 120.
    if (measureLength <= 0)
        std::snprintf(out, size_t(size), "?????");
    else
        std::snprintf(out, size_t(size), "%.3f", 2400000000.0 / double(measureLength));
}

LONGLONG ClipView_ClampLength(LONGLONG length) {
    return std::clamp(length, KWBEATMAP_MIN_MEASURE, KWBEATMAP_MAX_MEASURE);
}

LONG ClipView_CalcLastMeasure(const ClipViewData* d) {
    if (d->measureLength <= 0) return 0;
    // Counts whole measures, numbered from 0; a remainder at the end has no measure. With 60 s of
    // media, an offset of 1 s and a length of 2 s, 59 / 2 gives 29 measures, so the last is 28. If
    // not even one fits, the clamp gives 0.
    const LONGLONG last = (d->mediaLength - d->downbeatOffset) / d->measureLength - 1;
    return LONG(std::clamp<LONGLONG>(last, 0, 0x7FFFFFFF));
}

// To be called after each change of offset, length or media length. TRUE means that the current
// measure had to be pulled back to the last one, so that a display of its number needs an update.
BOOL ClipView_UpdateMeasures(ClipViewData* d) {
    d->lastMeasure = ClipView_CalcLastMeasure(d);
    if (d->currentMeasure > d->lastMeasure) {
        d->currentMeasure = d->lastMeasure;
        return TRUE;
    }
    if (d->currentMeasure < 0) d->currentMeasure = 0;
    return FALSE;
}

BOOL ClipView_DoubleMeasure(ClipViewData* d) {
    const LONGLONG twice = 2 * d->measureLength;
    // The doubled length must stay below the maximum, and one such measure must still fit between
    // the downbeat and the media's end. When refused, the record is unchanged.
    if (d->measureLength <= 0 || twice > KWBEATMAP_MAX_MEASURE - 1 || d->downbeatOffset + twice > d->mediaLength)
        return FALSE;
    d->measureLength = twice;
    ClipView_UpdateMeasures(d);
    return TRUE;
}

BOOL ClipView_HalveMeasure(ClipViewData* d) {
    // An odd length loses one unit here, so halving and then doubling may not give back exactly
    // the same value.
    const LONGLONG half = d->measureLength / 2;
    if (half < KWBEATMAP_MIN_MEASURE) return FALSE;
    d->measureLength = half;
    ClipView_UpdateMeasures(d);
    return TRUE;
}

void ClipView_DragDownbeat(ClipViewData* d, int kind, LONGLONG offset) {
    LONGLONG top = d->mediaLength;
    // With a measure length in play, one whole measure must remain after the downbeat: 10 s of
    // media and 2 s measures allow offsets up to 8 s. Media shorter than a measure leaves 0.
    if (kind != 0) top = std::max<LONGLONG>(0, d->mediaLength - d->measureLength);
    if (kind == 2) d->currentMeasure = 0;
    d->downbeatOffset = std::clamp<LONGLONG>(offset, 0, top);
    if (kind != 0) ClipView_UpdateMeasures(d);
}

// The length n + 1 measures from the offset may take to fit into the media.
static LONGLONG Fit(const ClipViewData* d, LONGLONG length, LONG n) {
    // Shares the media among all measures up to the old last one. Since n is not above
    // lastMeasure, measure n fits too. With offset 0, 10 s of media and lastMeasure 4, a length of
    // 2.5 s for n = 4 would need 12.5 s and becomes 2 s.
    if (d->downbeatOffset + (LONGLONG(n) + 1) * length > d->mediaLength)
        length = (d->mediaLength - d->downbeatOffset) / (LONGLONG(d->lastMeasure) + 1);
    return length;
}

BOOL ClipView_DragMeasure(ClipViewData* d, int kind, LONGLONG point) {
    const LONG n = d->currentMeasure;
    if (kind == 2 && n > 0) {
        // The downbeat stays and the length changes: the dragged start lies n lengths after it,
        // the dragged end n + 1. For measure 3 held at its end, with offset 1 s and point 9.4 s,
        // the length is 8.4 / 4 = 2.1 s.
        const LONGLONG parts = LONGLONG(n) + (d->secondHalf ? 1 : 0);
        const LONGLONG raw = (point - d->downbeatOffset) / parts;
        LONGLONG length = ClipView_ClampLength(raw);
        // Taken before Fit, so just the minimum and maximum length count as a bound. The FALSE
        // returned then stops the caller from scrolling on, as moving further would change
        // nothing.
        const bool atBound = length != raw;
        length = Fit(d, length, n);
        if (length <= 0) return FALSE;
        d->measureLength = length;
        ClipView_UpdateMeasures(d);
        return atBound ? FALSE : TRUE;
    }
    // The whole measure moves.
    const LONGLONG top = std::max<LONGLONG>(0, d->mediaLength - d->measureLength);
    // Turns the target for the start of measure n back into a downbeat, so the whole grid shifts
    // and the length is kept.
    d->downbeatOffset = std::clamp<LONGLONG>(point - LONGLONG(n) * d->measureLength, 0, top);
    ClipView_UpdateMeasures(d);
    return TRUE;
}

void ClipView_DragEdge(ClipViewData* d, int kind, DWORD edge, LONGLONG time) {
    const LONG n = d->currentMeasure;
    if (edge == KWCLIP_HIT_SELSTART) {
        if (n > 0) {
            // The start of measure n lies n lengths after the downbeat, so moving it stretches the
            // grid. Measure 0 has no length before it and is handled below.
            const LONGLONG length = ClipView_ClampLength((time - d->downbeatOffset) / n);
            d->measureLength = Fit(d, length, n);
        } else if (kind == 2) {
            const LONGLONG top = std::max<LONGLONG>(0, d->mediaLength - d->measureLength);
            d->downbeatOffset = std::clamp<LONGLONG>(time, 0, top);
        } else {
            // Kind 1: the start moves, the end stays.
            const LONGLONG end = d->downbeatOffset + d->measureLength;
            const LONGLONG length = ClipView_ClampLength(end - time);
            d->measureLength = length;
            // Worked out from the clamped length, not from the pointer: with the end at 5 s, a
            // drag to 3.5 s gives 1.5 s from 3.5 s, but past the length limits the start stops
            // following. It does not go below 0.
            d->downbeatOffset = std::max<LONGLONG>(0, end - length);
        }
    } else {
        // The end of measure n lies n + 1 lengths after the downbeat: for measure 3, an offset of
        // 1 s and an end at 9 s, that is 8 / 4 = 2 s.
        d->measureLength = ClipView_ClampLength((time - d->downbeatOffset) / (LONGLONG(n) + 1));
    }
    ClipView_UpdateMeasures(d);
}

void ClipView_DragFlag(ClipViewData* d, LONG k, LONGLONG time) {
    // Keeps the division below from dividing by zero.
    if (k < 1) k = 1;
    LONGLONG length = ClipView_ClampLength((time - d->downbeatOffset) / k);
    // The current measure's flag may not push that measure past the media's end.
    if (k == d->currentMeasure && d->downbeatOffset + (LONGLONG(k) + 1) * length > d->mediaLength)
        length = (d->mediaLength - d->downbeatOffset) / (LONGLONG(k) + 1);
    // With no room left after the downbeat the length could become zero or negative; the old one
    // is then kept.
    if (length <= 0) return;
    d->measureLength = length;
    ClipView_UpdateMeasures(d);
}
