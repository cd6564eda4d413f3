// Subsystems the shell calls that are not built yet, stood in behind their real names by the
// least that start-up, the frame and shutdown need: the track view's drop routine, the views
// that receive UI changes (each records its call when its pane is marked open), the
// preferences with their defaults, the open list's
// neighbours and the video preview's status class, the engine's front end (over the real
// engine), the application side of the engine and the metronome, video, and the marketplace
// host. UI thread unless a function says otherwise.
#pragma once

#include <string>
#include <vector>

#include "app/beatmap/beatmapper.h"
#include "app/project/model/modeltypes.h"
#include "platform/window.h"

// Which stood-in windows count as open (bit = pane id; bit 11 the beat-mapping wizard), and the
// calls the stood-in receivers recorded, in order. For tests.
constexpr DWORD kStandInWizard = 1u << 11;
void StandIns_SetOpen(DWORD mask);
BOOL StandIns_IsOpen(int id);
std::vector<std::string>& StandIns_Trace();

// The network publishing component: it is not part of this program, so there is no target
// (FALSE, `out` empty) unless a test names one with StandIns_SetPublishTarget (null: missing).
BOOL NetPub_GetPublishTarget(char* out, int size);
void StandIns_SetPublishTarget(const char* name);

// Receivers of the UI change words.
void Cmd_OnTracksRemoved(HWND trackView);
void VideoDrv_CheckDevices();
void VideoPreview_OnUiChanges(DWORD a, DWORD b);

// The receivers of a new look (the skin or the system's colours changed).
void TrackView_OnDisplaySettingsChange(HWND trackView, LONG skin);
void VideoPreview_ApplySkinImages(LONG skin);
void MediaExplorer_ApplySkinImages(LONG skin);
void TimeDisp_OnDisplaySettingsChange(LONG skin);
BOOL VideoPreview_RegisterStatusClass(HINSTANCE instance);
void VideoPreview_UnregisterStatusClass(HINSTANCE instance);

// The open list's neighbours not built yet. The CD front end's extraction of a CD track file into a wave file: not here (E_NOTIMPL).
struct OpenListEntry;
HRESULT CdUI_OpenCdTrackFile(HWND owner, OpenListEntry* entry, char* path, int size);
// The track list's command that opens a track's FX chain window (recorded with the track's
// name; the window is not built yet).
struct TrackViewWnd;
void TrackList_OpenTrackFx(TrackViewWnd* view, tKWTRACK* track, BOOL show);

// The engine's front end: starts and ends the engine (Transport_Init with the notification
// callback that posts the frame's engine messages; 0 on success, else the failure), and the
// UI-thread halves of its notifications.
LONG TransportUI_InitEngine(DWORD transportFlags, DWORD mixerFlags);
void TransportUI_Shutdown();
BOOL TransportUI_IsEngineRunning();
void TransportUI_ApplySyncSettings();
// The sync front end over the engine until the transport's own exists: the status word,
// chasing toggled or switched (kind 1 time code), generation switched (kind 1 time code, 2
// clock), and whether chasing or generation can start (0 yes).
DWORD TransportUI_GetStatus();
HRESULT TransportUI_ToggleExternalSync();
HRESULT TransportUI_EnableExternalSync(BOOL on, DWORD kind);
HRESULT TransportUI_SyncRequest(BOOL on, DWORD kind);
HRESULT TransportUI_CanSync(DWORD kind);
HRESULT TransportUI_SyncOutputState(DWORD kind);
// The sync items of a menu (time code out, clock out, trigger from time code) enabled and checked.
void TransportUI_UpdateSyncMenu(HMENU menu, UINT mtcOut, UINT clockOut, UINT trigger);
void TransportUI_OnPlayStarted(WPARAM word);
void TransportUI_OnPlayStopped(WPARAM flags, LPARAM result);
void TransportUI_OnPreviewStarted(WPARAM word);
void TransportUI_OnPreviewStopped(WPARAM flags, LPARAM result);
// Playback for the track view (times in 100 ns): play refuses while recording (0x0004E001)
// and while a stop is on its way (1); a seek's -1 position keeps the transport's position.
HRESULT TransportUI_Play(tKWPROJECT* project, LONGLONG start, LONGLONG end, LONGLONG loopStart, LONGLONG loopLength,
                         BOOL loopOn, double rate);
HRESULT TransportUI_Stop(tKWPROJECT* project, LONGLONG position);
HRESULT TransportUI_Seek(tKWPROJECT* project, LONGLONG position, LONGLONG end, LONGLONG loopStart, LONGLONG loopLength,
                         BOOL loopOn);
void TransportUI_SetCursorMusical(LONGLONG ticks);
HRESULT TransportUI_StopRecord(tKWPROJECT* project, int full, int ignored, int midi);
HRESULT TransportUI_StopPreview(int restartMonitor);
// The media preview of a stream (times in 100 ns) and its move to a new range.
HRESULT TransportUI_StartPreview(tKWMEDIASTREAM* stream, TrackViewWnd* view, LONGLONG start, LONGLONG length,
                                 LONGLONG loopStart, LONGLONG loopLength, BOOL loop, LONG flags, double rate, LONG kind);
HRESULT TransportUI_SeekPreview(LONGLONG start, LONGLONG end, LONGLONG loopStart, LONGLONG loopLength, BOOL loop);
void TransportUI_ResetLength();
void TransportUI_MarkTransportChanged();
// Video: the render pipeline and cache, the device manager (its device-change test).
void VideoRender_Init();
void VideoRender_Cleanup();
void VideoCache_Start();
void VideoCache_Stop();
void VideoDrv_Init(HWND frame, const char* monitorDevice);
void VideoDrv_Cleanup();
// The external video output takes over from the preview while the program is inactive, and
// the selected video device is closed then.
void VideoDrv_SetOutputActive(BOOL active);
void VideoDrv_CloseSelected();
void VideoDrv_ClearNotify();
BOOL VideoDrv_IsInterfaceChange(WPARAM event, LPARAM data);
// The optional marketplace component's host: absent, so nothing of it runs.
void* Market_CreateHost();
void Market_LoadComponent(void* host);
void Market_ReleaseHost(void* host);
void Market_WaitAlertsThread(void* host);
