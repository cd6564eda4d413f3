// The transport front end: the program's one doorway to the engine's transport. It starts and
// ends the engine, turns the views' play, stop, seek, record and preview requests into engine
// calls, brings the engine's notifications (engine threads) to the UI thread as frame messages,
// keeps the play line moving while something runs, suspends and restores whatever runs around
// edits (the nested hold behind Transport_Suspend/Transport_Resume), keeps positions on their
// beat across tempo edits, answers the mixer's preference questions, and drives external sync
// (time code chase, time code and clock out).
//
// The frame, the status bar, the time display, the meters and the dialogs it reaches are the
// shell's: it installs them as a table (TransportUI_InstallShellHooks) before start-up. Every
// function here runs on the UI thread except TransportUI_OnEngineNotify and
// TransportUI_OnMixerPrefQuery, which run on engine threads and only set flags, post frame
// messages and read the preferences.
#pragma once

#include <atomic>

#include "app/project/model/modeltypes.h"
#include "kernel/engine/transport/engineapi.h"
#include "platform/window.h"

struct TrackViewWnd;
struct IKWMixer;
struct MidiEngine;
struct tKWLOOPINFO;
struct tKWPREVIEWSOURCE;

// The frame's messages that carry the engine's notifications to the UI thread; the frame
// routes them to the handlers below (WM_FRAME_PLAY_END: TransportUI_Stop at -1).
constexpr UINT WM_FRAME_PLAY_END = 0x614;
constexpr UINT WM_FRAME_PLAY_STARTED = 0x615;
constexpr UINT WM_FRAME_PLAY_STOPPED = 0x616;
constexpr UINT WM_FRAME_PREVIEW_STARTED = 0x617;
constexpr UINT WM_FRAME_PREVIEW_STOPPED = 0x618;
constexpr UINT WM_FRAME_RESET_LENGTH = 0x619;
constexpr UINT WM_FRAME_TRANSPORT_CHANGED = 0x61A;

// What the front end reaches of the shell. Null slots do nothing (answer 0).
struct TransportUIShellHooks {
    HWND (*frame)();
    DWORD (*uiThread)();
    void (*setUiChanged)(DWORD bits);
    // The main loop's one periodic callback and the application's idle timer.
    BOOL (*setIdleCallback)(BOOL (*callback)(void* data), DWORD period, void* data);
    BOOL (*enableIdleTimer)(BOOL on);
    // The frame's own periodic tick (autosave, meters) and whether the frame has started: the
    // position tick takes the loop's callback while installed and runs the frame's inside it.
    BOOL (*frameIdleTick)(void* data);
    BOOL (*frameStarted)();
    void (*closeSplash)();
    void (*refreshStatusBar)();
    void (*clearOverload)();
    void (*refreshTimeDisplay)(BOOL force);
    // The mixing console's meters with the play and preview positions, and after a start.
    void (*meterTick)(LONGLONG playTime, LONGLONG previewTime);
    void (*updateMeters)();
    // The soft synth property pane's timer while it is open.
    void (*synthPropsTick)(LONGLONG playTime);
    // The record dialog's meters and free space while recording or monitoring (null while no
    // record dialog exists).
    void (*recordDialogTick)();
    // The window of the running local modal loop (null: none).
    HWND (*modalWindow)();
    // The Preferences sheet on a page (406 Sync); the Project Properties sheet on a page.
    int (*showPreferences)(UINT page);
    BOOL (*showProjectProperties)(HWND owner, tKWPROJECT* project, int page);
    // The system cursor while a sync output switches on (null: none changed).
    void (*waitCursor)(BOOL on);
    // The media explorer pane's explorer window (null while there is none) and the program's
    // shell-link object (made once; null without one).
    HWND (*explorerWindow)();
    struct IShellLinkA* (*shellLink)();
};
void TransportUI_InstallShellHooks(const TransportUIShellHooks* hooks);
// The installed table (a table of nothing while none is).
const TransportUIShellHooks* TransportUI_GetShellHooks();

// The record handed to Transport_SetClientContext and given back in every notification.
struct TransportClientContext {
    std::atomic<tKWPROJECT*> project{nullptr};
    TrackViewWnd* playView = nullptr;     // follows the play cursor (the main view)
    TrackViewWnd* previewWindow = nullptr;  // follows the preview cursor (or none)
    tKWTRACK* previewTrack = nullptr;      // whose MIDI is previewed (or none)
    void* previewEvent = nullptr;          // the previewed event (or none)
};
TransportClientContext* TransportUI_GetClientContext();

// --- start-up, shutdown and the mixer's preferences -----------------------------------------------
LONG TransportUI_InitEngine(DWORD transportFlags, DWORD mixerFlags);
// The configured audio driver model and output device, or the engine's default when it is gone;
// new projects' mixers open the one chosen.
HRESULT TransportUI_SelectDriverModel();
LONG TransportUI_Shutdown();
// The stored MIDI port choices (the preferences' enable entries of their MIDI driver's ports)
// handed to the mixer's port table, and that driver made the one of new projects' mixers.
// Start-up takes them before the first project opens its mixer.
void TransportUI_TakeMidiPortChoices();
// The MIDI ports changed (the MIDI page, the Audio page): the choices taken, the current
// project's mixer reopened (`reopenOnly`, while it already plays the preferences' MIDI driver)
// or set up again on the preferences' devices with the request flags, and the sync outputs and
// time code input bound again to the ports' new indexes.
void TransportUI_ReconfigureMixer(BOOL reopenOnly, DWORD options);
BOOL TransportUI_IsEngineRunning();
// The mixer's preference query (engine threads): 0 answered, 1 unknown code (nothing written).
LONG TransportUI_OnMixerPrefQuery(IKWMixer* mixer, ULONG_PTR ignored, DWORD code, void* out);
// The application's output routing table: the chosen device, then n - 1 routing words
// (n = setting 10093, at most the table's size).
constexpr DWORD KW_OUTPUT_ROUTING_WORDS = 32;
const DWORD* TransportUI_GetOutputRouting();
MidiEngine* TransportUI_GetMidiEngine();

// --- status -------------------------------------------------------------------------------------
// The engine's status word with 0x100000 (time code out on) and 0x400000 (clock out on) from
// the MIDI engine.
DWORD TransportUI_GetStatus();
BOOL TransportUI_IsPlaying();     // reported started and not stopped
BOOL TransportUI_IsPreviewing();
BOOL TransportUI_IsStopInProgress();
BOOL TransportUI_IsChasingSync();
// The remembered play request (restored after a hold) and the nesting depth of the hold.
struct TransportPlayRequest {
    LONGLONG cursor, end, loopStart, loopLength;
    BOOL loopOn;
    double rate;
};
const TransportPlayRequest* TransportUI_GetPlayRequest();
LONG TransportUI_GetHoldCount();

// --- playback (times in 100 ns; results are the engine's) -------------------------------------
HRESULT TransportUI_Play(tKWPROJECT* project, LONGLONG start, LONGLONG end, LONGLONG loopStart, LONGLONG loopLength,
                         BOOL loopOn, double rate);
HRESULT TransportUI_Stop(tKWPROJECT* project, LONGLONG position);
// A field given as -1 (end, loop start, loop length) keeps the remembered one; a negative
// position keeps the transport's.
HRESULT TransportUI_Seek(tKWPROJECT* project, LONGLONG position, LONGLONG end, LONGLONG loopStart, LONGLONG loopLength,
                         BOOL loopOn);
void TransportUI_SetCursorMusical(LONGLONG ticks);
HRESULT TransportUI_ApplyTempo(tKWPROJECT* project);
HRESULT TransportUI_ApplyRulerOffset(tKWPROJECT* project);
void TransportUI_ResetLength();
void TransportUI_MarkTransportChanged();
// Stops recording alone, else playback, the preview and monitoring: the last result, 1 when
// nothing ran (the argument is ignored).
LONG TransportUI_StopEverything(LONG ignored);
// Flushes the engine's buffered audio after an edit (unless setting 10383 says otherwise).
LONG TransportUI_FlushBusOf(tKWTRACK* track);
BOOL TransportUI_IsHeld();
BOOL TransportUI_ShowProjectProperties(HWND owner);
LONG TransportUI_ReturnZero();

// --- recording ------------------------------------------------------------------------------------
HRESULT TransportUI_StartRecord(tKWPROJECT* project, const char* takePath, LONG channelMode, LONGLONG start,
                                LONGLONG length, LONGLONG loopStart, LONGLONG loopLength, BOOL loopOn, LONG ignored,
                                DWORD recordFlags, BOOL punch);
HRESULT TransportUI_StopRecord(tKWPROJECT* project, int full, int ignored, int midi);
HRESULT TransportUI_StartRecMonitor(int keepInputs);
HRESULT TransportUI_StopRecMonitor(int keepInputs);

// --- previews -------------------------------------------------------------------------------------
constexpr LONG KW_PREVIEW_KIND_MIDI_EVENT = 5;
HRESULT TransportUI_StartPreview(tKWMEDIASTREAM* stream, TrackViewWnd* owner, LONGLONG start, LONGLONG length,
                                 LONGLONG loopStart, LONGLONG loopLength, BOOL loopOn, LONG ignored, double rate,
                                 LONG kind);
// The same with what an audio preview follows besides its stream: a media file's loop
// information and kind (the project's tempo and key); null plays the stream as it is recorded.
// `source` must stay until the preview stops.
HRESULT TransportUI_StartPreviewFollowing(tKWMEDIASTREAM* stream, TrackViewWnd* owner, LONGLONG start, LONGLONG length,
                                          LONGLONG loopStart, LONGLONG loopLength, BOOL loopOn, double rate, LONG kind,
                                          const tKWPREVIEWSOURCE* source);
HRESULT TransportUI_PreviewMidiEvent(tKWTRACK* track, LONGLONG start, LONGLONG length, LONGLONG loopStart,
                                     LONGLONG loopLength, BOOL loopOn, void* event);
HRESULT TransportUI_SeekPreview(LONGLONG position, LONGLONG end, LONGLONG loopStart, LONGLONG loopLength, BOOL loopOn);
HRESULT TransportUI_SeekMidiPreview(LONGLONG position, LONGLONG end, LONGLONG loopStart, LONGLONG loopLength,
                                    DWORD loopOn);
HRESULT TransportUI_StopPreview(int restartMonitor);
HRESULT TransportUI_StopMidiPreview();
HRESULT TransportUI_StopPreviewOf(TrackViewWnd* owner);
// The requests the media explorer pane sends its storage when a preview stops or ends are the
// explorer's EXPMSG_STOP_PREVIEW and EXPMSG_PREVIEW_ENDED (kernel/explorer/expstorage.h).
// A time of the preview track scaled by the track's rate: 1 when scaled, 0 (unchanged) without
// a preview track or a usable rate.
LONG TransportUI_ScalePreviewTime(TrackViewWnd* view, HWND window, LONGLONG* time);
// The preview track the clip editors set (null: none).
void TransportUI_SetPreviewTrack(tKWTRACK* track);

// --- notifications ----------------------------------------------------------------------------------
HRESULT TransportUI_OnEngineNotify(IKWTransport* transport, UINT code, DWORD* flags, ULONG_PTR context,
                                   LONGLONG* position, LONG result);
void TransportUI_PlayStarted(LONGLONG position, DWORD flags);
void TransportUI_PlayStopped(LONGLONG position, DWORD flags, LONG result);
void TransportUI_PreviewStarted(LONGLONG position, DWORD flags);
void TransportUI_PreviewStopped(LONGLONG position, DWORD flags, LONG result);
// The frame's message handlers.
void TransportUI_OnPlayStarted(WPARAM flags);
void TransportUI_OnPlayStopped(WPARAM flags, LPARAM result);
void TransportUI_OnPreviewStarted(WPARAM flags);
void TransportUI_OnPreviewStopped(WPARAM flags, LPARAM result);
void TransportUI_StartPositionTimer(void* context);
void TransportUI_StopPositionTimer();
BOOL TransportUI_IsPositionTickInstalled();
BOOL TransportUI_OnPositionTick(void* context);

// --- hold and tempo edits --------------------------------------------------------------------------
HRESULT TransportUI_Hold();
HRESULT TransportUI_Release(DWORD keepStopped);
void TransportUI_PositionsToBeats(tKWPROJECT* project);
void TransportUI_PositionsFromBeats(tKWPROJECT* project);
// The tempo in force at the changed entry (0 and nothing done unless playing or previewing).
DWORD TransportUI_BeginTempoChange(tKWPROJECT* project, LONGLONG ticks);
void TransportUI_EndTempoChange(tKWPROJECT* project);

// --- external sync ------------------------------------------------------------------------------------
constexpr DWORD KW_SYNC_MTC = 1;
constexpr DWORD KW_SYNC_CLOCK = 2;
constexpr UINT KW_PREFS_PAGE_SYNC = 406;
BOOL TransportUI_IsSyncOn(DWORD kind, BOOL output);
HRESULT TransportUI_EnableExternalSync(BOOL on, DWORD kind);
HRESULT TransportUI_SyncRequest(BOOL silent, DWORD kind);
HRESULT TransportUI_CanSync(DWORD kind);
HRESULT TransportUI_SyncOutputState(DWORD kind);
HRESULT TransportUI_ToggleGenerateMtc();
HRESULT TransportUI_ToggleGenerateMidiClock();
HRESULT TransportUI_ToggleExternalSync();
void TransportUI_UpdateSyncMenu(HMENU menu, UINT mtcItem, UINT clockItem, UINT chaseItem);
void TransportUI_UpdateSyncButtons(HWND toolbar, UINT mtcButton, UINT clockButton, UINT chaseButton);
HRESULT TransportUI_ApplySyncSettings();
