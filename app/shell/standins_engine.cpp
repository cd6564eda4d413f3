// Stand-ins of the engine's front end, the application side of the engine, the metronome and
// the video subsystem (see standins.h): the least that start-up, the frame's engine messages
// and shutdown need. The front end starts the real engine through its exported functions,
// plays, stops and seeks for the track view (the table it installs there), turns the
// transport's notifications into frame messages and moves the view's play line while playing.
// Its media preview is the real one for audio: the stream goes to the engine's preview player
// through the mixer client and is let go when the preview stops.
#include <algorithm>
#include <atomic>

#include "app/console/console.h"
#include "app/midi/midiengine.h"
#include "app/project/media/media.h"
#include "app/project/model/shell_services.h"
#include "app/record/recordcallback.h"
#include "app/render/engine/enginecb.h"
#include "app/render/mixer/projmixer.h"
#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/shell/frame.h"
#include "app/shell/shell.h"
#include "app/shell/standins.h"
#include "app/shell/statusbar.h"
#include "app/shell/timedisp.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvtransport.h"
#include "kernel/foundation/errors.h"
#include "kernel/engine/transport/engineapi.h"
#include "platform/window.h"

namespace {

std::atomic<bool> g_engine{false};
MidiEngine* g_midi = nullptr;
UINT g_lastDeviceEvent = 0;
// The front end's flags: playback and a preview as the engine reported them started and not
// yet stopped; a stop posted by an engine thread and not yet handled.
bool g_playing = false;
bool g_previewing = false;
std::atomic<bool> g_stopInProgress{false};
// The media preview's stream as handed to the engine through the mixer client (held while the
// engine may open it).
IKwReadAudioStream* g_previewStream = nullptr;
// The engine's flags of a start, stop and seek of everything a run plays.
constexpr DWORD kRunFlags = 0xAC000000u;
constexpr DWORD kSeekFlags = 0x30000000u;
constexpr DWORD kSeekKeepFlags = 0xB0000000u;
constexpr HRESULT kRecording = 0x0004E001;
constexpr UINT_PTR kOpPlayback = 11;

// Takes the preview's stream out of the mixer client and lets it go. The engine holds its own
// reference while its preview player has the stream open (its stop waits for a render in
// progress before it lets go), so this never frees a stream the engine reads.
void ClearPreviewRequest() {
    if (tKWMIXERCLIENT* c = Engine_GetClientContext(); c && c->previewStream == g_previewStream) {
        c->previewStream = nullptr;
        c->previewObject = nullptr;
        if (g_engine) Mixer_SetContext(c);
    }
    if (g_previewStream) g_previewStream->Release();
    g_previewStream = nullptr;
}

// Runs on the transport's threads: only posts to the frame.
HRESULT EngineNotify(IKWTransport*, UINT code, DWORD* flags, ULONG_PTR, LONGLONG*, LONG extra) {
    HWND frame = g_app.frame;
    if (!frame) return S_OK;
    const WPARAM word = flags ? *flags : 0;
    switch (code) {
        case TN_STARTED:
            PostMessageA(frame, WM_FRAME_PLAY_STARTED, word, 0);
            break;
        case TN_STOPPED:
            g_stopInProgress = true;
            PostMessageA(frame, WM_FRAME_PLAY_STOPPED, word, extra);
            break;
        case TN_PREVIEW_STARTED:
            PostMessageA(frame, WM_FRAME_PREVIEW_STARTED, word, 0);
            break;
        case TN_PREVIEW_STOPPED:
            PostMessageA(frame, WM_FRAME_PREVIEW_STOPPED, word, extra);
            break;
        default:
            break;
    }
    return S_OK;
}

void TransportChanged() {
    App_SetUiChanged(kUiToolbar);
}

tKWPROJECT* PlayProject() {
    return Project_GetCurrent();
}

bool g_positionTick = false;        // OnPositionTick is the loop's idle callback
bool g_frameTickDisplaced = false;  // it took the place of the frame's idle tick

BOOL OnPositionTick(void*);

// The play line's tick takes the loop's one idle callback while something plays; the frame's
// own tick (autosave, meters) runs inside it meanwhile and gets its place back afterwards.
void StartPositionTick() {
    if (g_positionTick) return;
    g_frameTickDisplaced = (g_app.flags & kAppFrameStarted) != 0;
    App_EnableIdleTimer(FALSE);
    const DWORD period = std::clamp<DWORD>(Prefs_Get()->meterRefreshRateMs, 1, 10000);
    g_positionTick = App_SetIdleCallback(OnPositionTick, period, nullptr) != FALSE;
}
void StopPositionTick() {
    if (!g_positionTick) return;
    g_positionTick = false;
    App_SetIdleCallback(nullptr, 0, nullptr);
    if (g_frameTickDisplaced) App_EnableIdleTimer(TRUE);
    g_frameTickDisplaced = false;
}

// The play line follows the transport while something plays; the tick removes itself (and
// gives the idle timer back) once nothing does.
BOOL OnPositionTick(void*) {
    TrackViewWnd* view = TrackView_GetMainView();
    tKWPROJECT* p = PlayProject();
    if (!g_engine || !Transport_IsPlaying()) {
        StopPositionTick();
        return FALSE;
    }
    if (g_frameTickDisplaced) App_IdleTick(nullptr);
    if (view && p) {
        LONGLONG ticks = 0;
        TempoMap_TimeToTicksOffset(&p->tempoMap, Transport_GetPosEx(0), &ticks);
        TrackView_SetPlayPosition(view, ticks, 0);
    }
    TimeDisp_Refresh(FALSE);
    return TRUE;
}

BOOL EngineIsPlaying() {
    return g_engine && Transport_IsPlaying();
}
BOOL EngineIsRecording() {
    return g_engine && Transport_IsRecording();
}
BOOL EngineIsPreviewPlaying() {
    return g_engine && Transport_IsPreviewPlaying();
}
LONGLONG EnginePosition() {
    return g_engine ? Transport_GetPosEx(0) : 0;
}
BOOL FrontEndRunning() {
    return g_playing || g_previewing;
}
void RefreshDisplays(int started) {
    if (started == 1) {
        MixerWnd_UpdateMeters();
        StatusBar_ClearOverload();
    } else {
        TimeDisp_Refresh(FALSE);
    }
}

const TrackViewFrontEnd kFrontEnd = {TransportUI_Play,      TransportUI_Stop,         TransportUI_Seek,
                                     TransportUI_SetCursorMusical, TransportUI_StopRecord, TransportUI_StopPreview,
                                     nullptr,               EngineIsPlaying,          EngineIsRecording,
                                     EngineIsPreviewPlaying, EnginePosition,          FrontEndRunning,
                                     RefreshDisplays};

}  // namespace

LONG TransportUI_InitEngine(DWORD transportFlags, DWORD mixerFlags) {
    const HRESULT hr = Transport_Init(EngineNotify, 0, transportFlags, mixerFlags, nullptr);
    if (FAILED(hr)) return hr;
    Transport_SetAppGUIThreadID(g_app.uiThread);
    // The MIDI engine answers the mixer's MIDI messages of every project made from now on.
    const HRESULT midi = Midi_CreateEngine(&g_midi);
    if (FAILED(midi)) {
        Transport_Cleanup();
        return midi;
    }
    ProjMixer_InstallMidiCallbacks(reinterpret_cast<void*>(&Midi_MixerCallback), Midi_GetContext(),
                                   reinterpret_cast<void*>(&Midi_InputCallback));
    // A MIDI input device's take is recorded when the record dialog has it armed.
    Midi_InstallRecordDeviceTest(&RecordDlg_IsDeviceFree);
    g_engine = true;
    TrackView_InstallFrontEnd(&kFrontEnd);
    return 0;
}

void TransportUI_Shutdown() {
    if (!g_engine.exchange(false)) return;
    TrackView_InstallFrontEnd(nullptr);
    g_playing = g_previewing = false;
    Transport_Cleanup();
    ClearPreviewRequest();
    ProjMixer_InstallMidiCallbacks(nullptr, nullptr);
    Midi_InstallRecordDeviceTest(nullptr);
    if (g_midi) Midi_EngineOps(g_midi)->release(g_midi);
    g_midi = nullptr;
}

BOOL TransportUI_IsEngineRunning() {
    return g_engine ? TRUE : FALSE;
}

void TransportUI_ApplySyncSettings() {}

DWORD TransportUI_GetStatus() {
    return g_engine ? Transport_GetStatus() : 0;
}
HRESULT TransportUI_EnableExternalSync(BOOL on, DWORD kind) {
    return g_engine ? Transport_EnableExternalSync(on, kind) : E_FAIL;
}
HRESULT TransportUI_ToggleExternalSync() {
    return TransportUI_EnableExternalSync((TransportUI_GetStatus() & 0x70000) ? FALSE : TRUE, 1);
}
HRESULT TransportUI_SyncRequest(BOOL on, DWORD kind) {
    return g_engine ? Transport_GenerateSync(on, kind) : E_FAIL;
}
HRESULT TransportUI_CanSync(DWORD kind) {
    return g_engine ? Transport_CanEnableExternalSync(kind) : E_FAIL;
}
HRESULT TransportUI_SyncOutputState(DWORD kind) {
    return g_engine ? Transport_CanGenerateSync(kind) : E_FAIL;
}

void TransportUI_UpdateSyncMenu(HMENU menu, UINT mtcOut, UINT clockOut, UINT trigger) {
    // Checked from the transport's status word until the sync settings have a front end.
    const DWORD status = Transport_GetStatus();
    for (UINT id : {mtcOut, clockOut, trigger}) EnableMenuItem(menu, id, MF_BYCOMMAND | MF_ENABLED);
    CheckMenuItem(menu, mtcOut, MF_BYCOMMAND | ((status & 0x100000) ? MF_CHECKED : MF_UNCHECKED));
    CheckMenuItem(menu, clockOut, MF_BYCOMMAND | ((status & 0x400000) ? MF_CHECKED : MF_UNCHECKED));
    CheckMenuItem(menu, trigger, MF_BYCOMMAND | MF_UNCHECKED);
}

void TransportUI_OnPlayStarted(WPARAM) {
    g_playing = true;
    if (TrackViewWnd* view = TrackView_GetMainView()) {
        tKWPROJECT* p = PlayProject();
        LONGLONG ticks = view->cursor;
        if (p) TempoMap_TimeToTicksOffset(&p->tempoMap, Transport_GetPosEx(0), &ticks);
        TrackView_OnPlaybackStart(view, ticks);
    }
    StartPositionTick();
    TransportChanged();
}
void TransportUI_OnPlayStopped(WPARAM flags, LPARAM result) {
    g_stopInProgress = false;
    g_playing = false;
    // A run that recorded and was not cut short by a hold has a take to hand on.
    constexpr WPARAM kRecorded = 0x10000000, kHeld = 0x800000;
    if ((flags & kRecorded) && !(flags & kHeld)) Engine_OnStopHook(Project_GetCurrent());
    Engine_OnPlaybackStopped();
    if (TrackViewWnd* view = TrackView_GetMainView()) TrackView_OnPlaybackStop(view);
    StopPositionTick();
    if (FAILED(result) && result != static_cast<LPARAM>(0x8004E00C))
        KwErrorHandler_MsgBox(g_app.frame, 48, kOpPlayback, static_cast<HRESULT>(result), nullptr, FALSE);
    TransportChanged();
}
void TransportUI_OnPreviewStarted(WPARAM) {
    g_previewing = true;
    TransportChanged();
}
void TransportUI_OnPreviewStopped(WPARAM, LPARAM) {
    g_previewing = false;
    // A preview that ended by itself (or was stopped below the front end) leaves its stream;
    // one started since then keeps its own.
    if (!g_engine || Transport_IsPreviewStopped()) ClearPreviewRequest();
    TransportChanged();
}

namespace {
// The audio streams the tracks play from, opened now: a stream closed while the program was
// away is otherwise opened again by the first view that draws its waveform, which changes the
// playing loops' chains under the play (their stretch starts over mid-event, or is late).
void OpenTrackStreams(tKWPROJECT* project) {
    for (LONG i = 0, n = Project_GetTrackCount(project); i < n; ++i) {
        tKWTRACK* t = Project_GetTrack(project, i);
        if (!t || t->kind != KWTRACK_AUDIO || !t->media) continue;
        tKWMEDIASTREAM* s = Track_FindMediaStream(t, KWSTREAM_AUDIO);
        if (!s || s->iface || Media_IsStreamOffline(s)) continue;
        IKwReadAudioStream* reader = nullptr;
        if (SUCCEEDED(Media_GetAudioStreamInterface(s, &reader)) && reader) reader->Release();
    }
}
}  // namespace

HRESULT TransportUI_Play(tKWPROJECT* project, LONGLONG start, LONGLONG end, LONGLONG loopStart, LONGLONG loopLength,
                         BOOL loopOn, double rate) {
    if (!g_engine) return E_UNEXPECTED;
    if (Transport_IsRecording()) return kRecording;
    if (g_stopInProgress) return 1;
    // The engine's callbacks render this project from this start.
    if (tKWMIXERCLIENT* c = Engine_GetClientContext()) {
        c->project = project;
        c->start = start;
        Mixer_SetContext(c);
    }
    if (loopOn && Prefs_Get()->onlyPlayLoopRegionWhenLoopingIsEnabled) {
        if (start < loopStart) start = loopStart;
        else if (start > loopStart + loopLength) start = loopStart + loopLength;
    }
    // Timelines are rebuilt lazily (when the view draws or hit-tests): one an edit (a painted
    // event) left stale would play from its old entries, or from none.
    if (project) {
        Project_UpdateLength(project, FALSE);
        OpenTrackStreams(project);
    }
    const HRESULT hr = Transport_Start(kRunFlags, start, end, loopStart, loopLength, loopOn, rate);
    if (SUCCEEDED(hr)) App_CloseSplash();
    else KwErrorHandler_MsgBox(g_app.frame, 48, kOpPlayback, hr, nullptr, FALSE);
    return hr;
}

HRESULT TransportUI_Stop(tKWPROJECT*, LONGLONG position) {
    if (!g_engine) return E_UNEXPECTED;
    const HRESULT hr = Transport_Stop(kRunFlags, position);
    TimeDisp_Refresh(TRUE);
    TransportChanged();
    return hr;
}

HRESULT TransportUI_Seek(tKWPROJECT* project, LONGLONG position, LONGLONG end, LONGLONG loopStart, LONGLONG loopLength,
                         BOOL loopOn) {
    if (!g_engine) return E_UNEXPECTED;
    DWORD flags = kSeekFlags;
    TrackViewWnd* view = TrackView_GetMainView();
    if (position < 0 || (view && project && position == TempoMap_TickToTime(&project->tempoMap, view->cursor)))
        flags = kSeekKeepFlags;
    if (position >= 0 && loopOn && Prefs_Get()->onlyPlayLoopRegionWhenLoopingIsEnabled) {
        if (position < loopStart) position = loopStart;
        else if (position > loopStart + loopLength) position = loopStart + loopLength;
    }
    _tag_looppoint loop{};
    loop.timeStart = loopStart;
    loop.timeLength = loopLength;
    loop.enabled = loopOn ? 1 : 0;
    return Transport_Seek(flags, position, end, &loop);
}

void TransportUI_SetCursorMusical(LONGLONG ticks) {
    tKWPROJECT* p = PlayProject();
    if (!g_engine || !p) return;
    LONGLONG time = 0;
    TempoMap_TicksToTimeOffset(&p->tempoMap, ticks, &time);
    Transport_SetCurrentPos(time);
    TimeDisp_Refresh(FALSE);
}

HRESULT TransportUI_StopRecord(tKWPROJECT*, int full, int ignored, int midi) {
    return g_engine ? Transport_StopRec(full, ignored, midi) : E_UNEXPECTED;
}

HRESULT TransportUI_StopPreview(int restartMonitor) {
    if (!g_engine) return E_UNEXPECTED;
    const bool monitorOnly = Transport_IsRecMonitoring() && !Transport_IsPlaying();
    Transport_StopPreview(monitorOnly ? 0x30800000u : 0x20000000u, monitorOnly ? restartMonitor : 0);
    ClearPreviewRequest();
    return S_OK;
}

HRESULT TransportUI_StartPreview(tKWMEDIASTREAM* stream, TrackViewWnd*, LONGLONG start, LONGLONG length,
                                 LONGLONG loopStart, LONGLONG loopLength, BOOL loop, LONG, double rate, LONG kind) {
    if (!g_engine || !stream) return E_UNEXPECTED;
    if (g_stopInProgress || !Transport_IsPreviewStopped()) return 1;
    // A MIDI stream previews through the MIDI engine's preview synth, which the front end does
    // not drive yet.
    if (kind == 5 || stream->type != KWSTREAM_AUDIO) return E_NOTIMPL;
    IKwReadAudioStream* reader = nullptr;
    HRESULT hr = Media_GetAudioStreamInterface(stream, &reader);
    if (SUCCEEDED(hr) && !reader) hr = E_FAIL;
    if (FAILED(hr)) return hr;
    ClearPreviewRequest();
    if (start < 0) start = 0;
    if (length < 0) length = std::max<LONGLONG>(0, stream->length - start);
    g_previewStream = reader;
    // The engine's preview start opens the stream named by the mixer client.
    if (tKWMIXERCLIENT* c = Engine_GetClientContext()) {
        c->project = Project_GetCurrent();
        c->previewStream = reader;
        c->previewObject = nullptr;
        Mixer_SetContext(c);
    }
    _tag_looppoint point{};
    point.timeStart = loopStart;
    point.timeLength = loopLength;
    point.enabled = loop && start <= loopStart + loopLength ? 1 : 0;
    hr = Transport_StartPreview(start, length, &point, rate);
    if (hr != S_OK) ClearPreviewRequest();
    if (FAILED(hr)) KwErrorHandler_MsgBox(g_app.frame, 48, kOpPlayback, hr, nullptr, FALSE);
    return hr;
}
HRESULT TransportUI_SeekPreview(LONGLONG start, LONGLONG end, LONGLONG loopStart, LONGLONG loopLength, BOOL loop) {
    if (!g_engine || !Transport_IsPreviewPlaying()) return E_UNEXPECTED;
    return Transport_SeekPreview(start, end, loopStart, loopLength, loop ? 1 : 0);
}
void TransportUI_ResetLength() {
    if (g_engine) Transport_SetLength(0x0FFFFFFFFFFFFFFFLL);
    TransportChanged();
}
void TransportUI_MarkTransportChanged() {
    TransportChanged();
}

void VideoRender_Init() {}
void VideoRender_Cleanup() {}
void VideoCache_Start() {}
void VideoCache_Stop() {}
void VideoDrv_Init(HWND, const char*) {}
void VideoDrv_Cleanup() {}
void VideoDrv_ClearNotify() {}

BOOL VideoDrv_IsInterfaceChange(WPARAM event, LPARAM data) {
    // Arrival and removal of a device interface: what a capture or output device does.
    constexpr WPARAM kArrival = 0x8000;
    constexpr WPARAM kRemoved = 0x8004;
    constexpr DWORD kDeviceInterface = 5;
    if ((event != kArrival && event != kRemoved) || !data) return FALSE;
    const auto* header = reinterpret_cast<const DWORD*>(data);  // size, device type, reserved
    if (header[0] < 3 * sizeof(DWORD) || header[1] != kDeviceInterface) return FALSE;
    g_lastDeviceEvent = static_cast<UINT>(event);
    return TRUE;
}

void* Market_CreateHost() {
    return nullptr;  // the marketplace component is not installed
}
void Market_LoadComponent(void*) {}
void Market_ReleaseHost(void*) {}
void Market_WaitAlertsThread(void*) {}
