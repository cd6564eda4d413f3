// The main view's transport slots and owner callbacks. The view works in ticks, the engine in
// 100-ns time: every hand-over converts through the project's tempo map, both ways, so a
// tempo change inside the range lands where the timeline shows it. Called on the UI thread
// from the view's keys, mouse and commands; nothing here is kept between calls.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvenvtool.h"
#include "app/trackview/tvtimebox.h"
#include "app/trackview/tvruler.h"
#include "app/trackview/tvcommands.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvtempobar.h"
#include "app/trackview/tvtransport.h"
#include "platform/window.h"
#include "kernel/foundation/installcheck.h"

namespace {

const TrackViewFrontEnd* g_frontEnd = nullptr;
void (*g_openRecordDialog)() = nullptr;
// Seeking to the end of the range plays its last two seconds (100-ns units).
constexpr LONGLONG kSeekBackFromEnd = 20000000;

tKWPROJECT* ProjectOf(TrackViewWnd* view) {
    return view->project ? view->project : Project_GetCurrent();
}

LONGLONG TimeOf(tKWPROJECT* p, LONGLONG ticks) {
    return TempoMap_TickToTime(&p->tempoMap, ticks);
}

LONGLONG TicksOf(tKWPROJECT* p, LONGLONG time) {
    return TempoMap_TimeToTick(&p->tempoMap, time);
}

// What play, seek and a loop change hand the transport: where the run ends (time and ticks)
// and the loop range (both -1 while looping is off).
struct PlayRange {
    LONGLONG selStart, selLength;
    LONGLONG endTime, endTicks;
    LONGLONG loopStart, loopLength;
    BOOL loopOn;
};

PlayRange RangeOf(TrackViewWnd* view, tKWPROJECT* p) {
    PlayRange r{};
    const LONGLONG end = TrackView_GetPlaybackEnd(view);
    TrackView_GetSelection(view, &r.selStart, &r.selLength);
    r.endTime = r.selLength ? TimeOf(p, r.selStart + r.selLength) : end;
    r.endTicks = r.selLength ? r.selStart + r.selLength : TicksOf(p, end);
    r.loopOn = (view->stateFlags & KWTV_LOOPON) ? TRUE : FALSE;
    if (!r.loopOn) {
        r.loopStart = r.loopLength = -1;
    } else if (view->loopLength == 0) {
        // An empty loop region loops everything up to the end of playback.
        r.loopStart = 0;
        r.loopLength = end;
    } else {
        r.loopStart = TimeOf(p, view->loopStart);
        r.loopLength = TimeOf(p, view->loopStart + view->loopLength) - r.loopStart;
    }
    return r;
}

bool Playing() {
    return g_frontEnd && g_frontEnd->isPlaying && g_frontEnd->isPlaying();
}

}  // namespace

void TrackView_InstallFrontEnd(const TrackViewFrontEnd* frontEnd) {
    g_frontEnd = frontEnd;
}
const TrackViewFrontEnd* TrackView_GetFrontEnd() {
    return g_frontEnd;
}
// The record dialog's opener is the view's own (TrackView_InstallRecordDialog).
KW_INSTALL_TABLE("track view's transport front end", g_frontEnd, KwInstallSlots({6}));

// The transport front end's answers to the view's edits. Without a front end (the view's own
// test programs) nothing plays: there is nothing to flush, and the tempo brackets are only
// traced.
LONG TransportUI_FlushBus(tKWTRACK* track) {
    return g_frontEnd && g_frontEnd->flushBus ? g_frontEnd->flushBus(track) : 0;
}

std::vector<std::string>& TvFrontEnd_Trace() {
    static std::vector<std::string> trace;
    return trace;
}

void TransportUI_BeginTempoChange(LONGLONG tick) {
    if (g_frontEnd && g_frontEnd->beginTempoChange)
        g_frontEnd->beginTempoChange(tick);
    else
        TvFrontEnd_Trace().push_back("begin tempo change " + std::to_string(tick));
}
void TransportUI_EndTempoChange() {
    if (g_frontEnd && g_frontEnd->endTempoChange)
        g_frontEnd->endTempoChange();
    else
        TvFrontEnd_Trace().push_back("end tempo change");
}
void TransportUI_PositionsToBeats() {
    if (g_frontEnd && g_frontEnd->positionsToBeats)
        g_frontEnd->positionsToBeats();
    else
        TvFrontEnd_Trace().push_back("positions to beats");
}
void TransportUI_PositionsFromBeats() {
    if (g_frontEnd && g_frontEnd->positionsFromBeats)
        g_frontEnd->positionsFromBeats();
    else
        TvFrontEnd_Trace().push_back("positions from beats");
}

void TrackView_InstallRecordDialog(void (*open)()) {
    g_openRecordDialog = open;
}
KW_INSTALL_SLOTS("track view's record dialog", g_openRecordDialog);

LONGLONG TrackView_PlaybackEndOf(tKWPROJECT* p, LONGLONG extentEnd) {
    if (!p) return 0;
    const LONGLONG past = Prefs_Get()->playPastEndOfProject1AUTO;
    if (past == 1) return TimeOf(p, extentEnd);
    return Project_GetLengthTime(p) + past;
}

LONGLONG TrackView_GetPlaybackEnd(TrackViewWnd* view) {
    return TrackView_PlaybackEndOf(ProjectOf(view), view->extentEnd);
}

tKWLIST* TrackView_GetSelectedEvents(TrackViewWnd* view) {
    return view->selectedEvents;
}

void TrackView_TransportPlayImpl(TrackViewWnd* view, int mode) {
    tKWPROJECT* p = ProjectOf(view);
    if (!p || !g_frontEnd) return;
    LONGLONG s = mode == 1 ? 0 : view->cursor;
    view->stateFlags = (view->stateFlags & ~KWTV_SMOOTHFOLLOW) | (Prefs_Get()->smoothScrollTrackview ? KWTV_SMOOTHFOLLOW : 0);
    const PlayRange r = RangeOf(view, p);
    if (s >= r.endTicks) s = r.selStart;
    if (Playing()) {
        TrackView_TransportSeekImpl(view, s);
        return;
    }
    if (g_frontEnd->isPreviewPlaying && g_frontEnd->isPreviewPlaying()) g_frontEnd->stopPreview(1);
    g_frontEnd->play(p, TimeOf(p, s), r.endTime, r.loopStart, r.loopLength, r.loopOn, 1.0);
}

int TrackView_TransportStopImpl(TrackViewWnd* view, int moveCursor) {
    tKWPROJECT* p = ProjectOf(view);
    if (!p || !g_frontEnd) return 0;
    const BOOL recording = g_frontEnd->isRecording();
    const bool playing = Playing();
    LONGLONG position = 0;
    if (moveCursor) {
        position = g_frontEnd->position();
        if (playing) TrackView_SetCursorSnapped(view, TicksOf(p, position), 0);
    } else {
        position = TimeOf(p, view->cursor);
    }
    if (recording) {
        g_frontEnd->stopRecord(p, 1, 1, 0);
        return 1;
    }
    if (!playing) return 0;
    g_frontEnd->stop(p, position);
    return 1;
}

void TrackView_TransportSeekImpl(TrackViewWnd* view, LONGLONG position) {
    tKWPROJECT* p = ProjectOf(view);
    if (!p || !g_frontEnd || (view->stateFlags & KWTV_SELDRAG)) return;
    if (!Playing()) {
        if (position >= 0) g_frontEnd->setCursorMusical(position);
        return;
    }
    const PlayRange r = RangeOf(view, p);
    LONGLONG start = position;
    if (position == r.endTicks) {
        // A seek to the very end would stop at once: play the last two seconds (of time, so
        // the tempo there decides how many ticks that is), never from before the selection.
        const LONGLONG back = TicksOf(p, std::max<LONGLONG>(0, TimeOf(p, r.endTicks) - kSeekBackFromEnd));
        start = std::max(r.selStart, back);
    }
    g_frontEnd->seek(p, position < 0 ? -1 : TimeOf(p, start), r.endTime, r.loopStart, r.loopLength, r.loopOn);
}

void TrackView_TransportStateChanged(TrackViewWnd* view, int started) {
    if (!started) UiDirty_Or(0x1000);
    if (g_frontEnd && g_frontEnd->refreshDisplays) g_frontEnd->refreshDisplays(started ? 1 : 0);
    TimeBox_UpdateButtonStates(view);
    TimeBox_Refresh(view);
}

LONGLONG TrackView_TransportPosition(TrackViewWnd*) {
    return g_frontEnd ? g_frontEnd->position() : 0;
}

void TrackView_TransportRecordImpl(TrackViewWnd* view, int mode) {
    tKWPROJECT* p = ProjectOf(view);
    if (!p || !g_frontEnd) return;
    if (g_frontEnd->isRecording()) {
        g_frontEnd->stopRecord(p, 1, 1, 0);
        return;
    }
    if (Playing()) {
        g_frontEnd->stop(p, mode == 1 ? 0 : TimeOf(p, view->cursor));
        g_frontEnd->stopPreview(0);
    }
    if (void (*open)() = g_frontEnd->openRecordDialog ? g_frontEnd->openRecordDialog : g_openRecordDialog) open();
}

int TrackView_OwnerHelp(TrackViewWnd* view, UINT, WPARAM, LPARAM lParam) {
    const auto* info = reinterpret_cast<const HELPINFO*>(lParam);
    if (!info || !view->hwnd || info->hItemHandle != view->hwnd) return 0;
    POINT pt = info->MousePos;
    ScreenToClient(view->hwnd, &pt);
    for (TrackViewPane* pane : view->panes) {
        if (!PtInRect(&pane->rect, pt)) continue;
        if (!pane->ops->help) return 0;
        pane->ops->help(view, pane, pt.x, pt.y);
        return 1;
    }
    return 0;
}

void TrackView_OwnerCursorMoved(TrackViewWnd* view, DWORD flags) {
    // With the envelope tool the selected points follow the time selection.
    if (TrackView_GetEditTool(view) == KWTV_TOOL_ENVELOPE) TvEdit_OnCursorMovedEnvelope(view, flags);
    TimeBox_Draw(view, nullptr);
    UiDirty_Or(0x1000);
    if (g_frontEnd && g_frontEnd->refreshDisplays) g_frontEnd->refreshDisplays(-1);
    if (view->cursor >= 0 && g_frontEnd && !(g_frontEnd->isRunning && g_frontEnd->isRunning()))
        g_frontEnd->setCursorMusical(view->cursor);
}

void TrackView_OwnerLoopToggled(TrackViewWnd* view, int toggled) {
    if (!(view->stateFlags & KWTV_FOLLOWING) || (view->stateFlags & KWTV_SELDRAG)) return;
    if (!toggled && (view->loopFollowsSelection >= 2 || view->selLength != 0)) return;
    tKWPROJECT* p = ProjectOf(view);
    if (!p || !g_frontEnd) return;
    const PlayRange r = RangeOf(view, p);
    g_frontEnd->seek(p, -1, r.endTime, r.loopStart, r.loopLength, r.loopOn);
}

void TrackView_OwnerTimeText(TrackViewWnd* view, LONGLONG ticks, char* absText, char* musicText) {
    LONGLONG time = 0;
    TempoMap_CurrentTicksToTime(ticks, &time);
    RulerText_Time(absText, &view->posFormat, time, 0);
    TrackView_TimeToText(view, musicText, ticks, 1, 0);
}

const TrackViewTransportOps* TrackView_MainTransportOps() {
    static const TrackViewTransportOps ops = {TrackView_TransportPlayImpl,     TrackView_TransportStopImpl,
                                              TrackView_TransportSeekImpl,     nullptr,
                                              nullptr,                         TrackView_TransportStateChanged,
                                              TrackView_TransportPosition,     TrackView_TransportRecordImpl};
    return &ops;
}

void TrackView_RebuildMarkerTimes(TrackViewWnd* view) {
    MarkerBar_RebuildMarkerTimes(view);
}

void TrackView_FillMainOwnerOps(TrackViewOwnerOps* ops) {
    ops->onHelp = TrackView_OwnerHelp;
    ops->onCommand = TrackView_OwnerCommand;
    ops->onCursorMoved = TrackView_OwnerCursorMoved;
    ops->onLoopChanged = TrackView_OwnerLoopToggled;
    ops->getTimeText = TrackView_OwnerTimeText;
}
