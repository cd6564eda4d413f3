// The main view's transport and owner callbacks: what play, stop, seek and record do when the
// timeline asks, in ticks converted through the project's tempo map to the engine's 100-ns
// time, and the owner's answers to cursor moves, loop changes and time texts. The transport
// front end sits above the view; the shell installs it as a table. UI thread.
#pragma once

#include "app/trackview/tvtypes.h"

// The transport front end as the view reaches it. Without it installed the view cannot play:
// the transport slots do nothing and answer 0.
struct TrackViewFrontEnd {
    HRESULT (*play)(tKWPROJECT* project, LONGLONG start, LONGLONG end, LONGLONG loopStart, LONGLONG loopLength,
                    BOOL loopOn, double rate);
    HRESULT (*stop)(tKWPROJECT* project, LONGLONG position);
    // position -1 keeps the transport's position.
    HRESULT (*seek)(tKWPROJECT* project, LONGLONG position, LONGLONG end, LONGLONG loopStart, LONGLONG loopLength,
                    BOOL loopOn);
    void (*setCursorMusical)(LONGLONG ticks);
    HRESULT (*stopRecord)(tKWPROJECT* project, int full, int ignored, int midi);
    HRESULT (*stopPreview)(int restartMonitor);
    void (*openRecordDialog)();
    // The engine's state as the front end reads it.
    BOOL (*isPlaying)();
    BOOL (*isRecording)();
    BOOL (*isPreviewPlaying)();
    LONGLONG (*position)();
    // The front end's own flags: playback or a preview was reported started and not stopped.
    BOOL (*isRunning)();
    // The displays beside the view that follow a start (1) or stop (0) of playback, and a
    // cursor move (-1): meters, status bar, time display.
    void (*refreshDisplays)(int started);
};
void TrackView_InstallFrontEnd(const TrackViewFrontEnd* frontEnd);
// The record dialog Record opens when the front end's own slot has none (the shell installs it).
void TrackView_InstallRecordDialog(void (*open)());

// The main view's two tables.
const TrackViewTransportOps* TrackView_MainTransportOps();
void TrackView_FillMainOwnerOps(TrackViewOwnerOps* ops);

// Transport slots of the main view.
void TrackView_TransportPlayImpl(TrackViewWnd* view, int mode);
int TrackView_TransportStopImpl(TrackViewWnd* view, int moveCursor);
void TrackView_TransportSeekImpl(TrackViewWnd* view, LONGLONG position);
void TrackView_TransportStateChanged(TrackViewWnd* view, int started);
LONGLONG TrackView_TransportPosition(TrackViewWnd* view);
void TrackView_TransportRecordImpl(TrackViewWnd* view, int mode);

// The view's sorted marker times, rebuilt from its marker bars and the tempo map.
void TrackView_RebuildMarkerTimes(TrackViewWnd* view);

// Owner slots of the main view.
int TrackView_OwnerHelp(TrackViewWnd* view, UINT msg, WPARAM wParam, LPARAM lParam);
void TrackView_OwnerCursorMoved(TrackViewWnd* view, DWORD selectionFlags);
void TrackView_OwnerLoopToggled(TrackViewWnd* view, int toggled);
void TrackView_OwnerTimeText(TrackViewWnd* view, LONGLONG ticks, char* absText, char* musicText);

// Where playback without a selection ends (100 ns): with "Play past end of project" at 1 the
// view's extent end, otherwise the project's length plus the setting's time.
LONGLONG TrackView_GetPlaybackEnd(TrackViewWnd* view);
LONGLONG TrackView_PlaybackEndOf(tKWPROJECT* project, LONGLONG extentEnd);
tKWLIST* TrackView_GetSelectedEvents(TrackViewWnd* view);
