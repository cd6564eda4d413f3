// Subsystems the shell calls that are not built yet, stood in behind their real names by the
// least that start-up, the frame and shutdown need: the track view's main pane (a plain pane
// that paints its area), the views that receive UI changes (each records its call when its
// pane is marked open), the preferences with their defaults, the skin, the recent files, the
// keyboard shortcuts, the open list, the autosave and the video preview's status class, the
// engine's front end (over the real engine), the application side of the engine and the
// metronome, video, and the marketplace host. UI thread unless a function says otherwise.
#pragma once

#include <string>
#include <vector>

#include "app/project/model/modeltypes.h"
#include "platform/window.h"

// Which stood-in windows count as open (bit = pane id; bit 11 the beat-mapping wizard, bit 12
// the main toolbar), and the calls the stood-in receivers recorded, in order. For tests.
constexpr DWORD kStandInWizard = 1u << 11;
constexpr DWORD kStandInToolbar = 1u << 12;
void StandIns_SetOpen(DWORD mask);
BOOL StandIns_IsOpen(int id);
std::vector<std::string>& StandIns_Trace();

// Track view's main pane.
BOOL TrackView_RegisterClass(HINSTANCE instance);
void TrackView_CleanupClasses();
HWND TrackView_CreateMainPane(HWND frame, UINT id);
void TrackView_OnUiChange(HWND trackView, DWORD a, DWORD b);

// Receivers of the UI change words.
void Cmd_OnTracksRemoved(HWND trackView);
void MixerWnd_OnUiChange(DWORD a, DWORD b);
// The mixer strip's width in pixels (the built-in pane layout places the mixer by it).
int MixerWnd_InitMeterMetrics();
void VideoDrv_CheckDevices();
void Chopper_OnUiChange(DWORD a, DWORD b);
void TrackProps_OnUiChange(DWORD a, DWORD b);
void EventProps_OnUiChange(DWORD a, DWORD b);
void SynthProps_OnUiChange(DWORD a, DWORD b);
void VideoPreview_OnUiChanges(DWORD a, DWORD b);
void Panner_OnMixerChange();
void Panner_RevalidateTarget();
void Panner_OnUiChange(DWORD a, DWORD b);
void Toolbar_UpdateButtonStates();
void TimeDisp_Reformat();
void FxChain_OnUiChange(DWORD a, DWORD b);
void BeatMapper_OnUiChange(DWORD a, DWORD b);
void BeatMapper_NotifyCurrentPage(LONG page, LONG progress);

// Preferences: the record behind the model's Prefs_Get, loaded and stored with the settings.
void Prefs_Load();
void Prefs_Save();
void Keys_Save();
// The frame's accelerator table (the kinds of tables asked for are ignored).
HACCEL Keys_BuildAccelerators(LONG kinds);
HRESULT Skin_Load(LONG id);
void Skin_Free();
void Mru_Save();
BOOL VideoPreview_RegisterStatusClass(HINSTANCE instance);
void VideoPreview_UnregisterStatusClass(HINSTANCE instance);

// Autosave: never due here, nothing to recover or delete.
BOOL AutoSave_IsDue();
LONG AutoSave_OfferRecovery();
void AutoSave_DeleteOwn();

// The open list: files gathered from the command line or another instance, opened in turn
// (project files as projects; other media wait for the track view and are refused).
struct OpenList {
    std::vector<std::string> paths;
};
HRESULT OpenList_AddFile(OpenList** list, const char* path);
HRESULT OpenList_OpenEntries(OpenList* list);
void OpenList_Free(OpenList* list);
HRESULT OpenList_OpenFile(const char* path);
// The files the open list was asked to open, for tests.
std::vector<std::string>& StandIns_OpenedFiles();

// The engine's front end: starts and ends the engine (Transport_Init with the notification
// callback that posts the frame's engine messages; 0 on success, else the failure), and the
// UI-thread halves of its notifications.
LONG TransportUI_InitEngine(DWORD transportFlags, DWORD mixerFlags);
void TransportUI_Shutdown();
BOOL TransportUI_IsEngineRunning();
void TransportUI_ApplySyncSettings();
void TransportUI_OnPlayStarted(WPARAM word);
void TransportUI_OnPlayStopped(WPARAM flags, LPARAM result);
void TransportUI_OnPreviewStarted(WPARAM word);
void TransportUI_OnPreviewStopped(WPARAM flags, LPARAM result);
void TransportUI_Stop();
void TransportUI_ResetLength();
void TransportUI_MarkTransportChanged();
// Video: the render pipeline and cache, the device manager (its device-change test).
void VideoRender_Init();
void VideoRender_Cleanup();
void VideoCache_Start();
void VideoCache_Stop();
void VideoDrv_Init(HWND frame, const char* monitorDevice);
void VideoDrv_Cleanup();
void VideoDrv_ClearNotify();
BOOL VideoDrv_IsInterfaceChange(WPARAM event, LPARAM data);
// The optional marketplace component's host: absent, so nothing of it runs.
void* Market_CreateHost();
void Market_LoadComponent(void* host);
void Market_ReleaseHost(void* host);
void Market_WaitAlertsThread(void* host);
