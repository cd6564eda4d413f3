// The transport front end: play, stop, seek, record and preview requests, the engine's
// notifications brought to the UI thread, the position tick, the nested hold and the positions
// kept on their beat across tempo edits (transportui.h).
#include "app/output/transportui.h"

#include <algorithm>
#include <cmath>

#include "app/base/prefs.h"
#include "app/midi/midiengine.h"
#include "app/midi/miditrackhost.h"
#include "app/midi/midihostsvc.h"
#include "app/output/frontend.h"
#include "app/output/mediapreview.h"
#include "app/video/videopreview.h"
#include "app/project/media/media.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/render/engine/enginecb.h"
#include "app/render/loopinfo.h"
#include "app/render/mixer/midiports.h"
#include "app/render/mixer/mixersetup.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "kernel/engine/midimixer.h"
#include "kernel/engine/mixer.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/installcheck.h"

namespace frontend {

namespace {
// Passes the shell's transport requests to the engine and carries the engine's answers back to the
// views. A request is noted in the one shared State, the client, mixer and MIDI contexts are
// filled from it, and then the Transport call is made. The engine answers through
// TransportUI_OnEngineNotify; start and stop notices that come in off the UI thread are posted to
// the frame window and completed by the matching On handlers there. Starts install a position tick
// that removes itself once nothing runs. Hold and the tempo functions save positions in the same
// State, so their begin and end calls must be paired.
const TransportUIShellHooks kNoHooks{};
const TransportUIShellHooks* g_hooks = &kNoHooks;
}  // namespace

// The state is built on first use and lives until the program ends. That matters because the
// address of its client record is handed to the engine and to the idle callback.
State& S() {
    static State state;
    return state;
}
const TransportUIShellHooks& Hooks() {
    return *g_hooks;
}
// Without a uiThread hook every caller counts as being on the UI thread, so notifications are then
// handled in place and not posted.
bool OnUiThread() {
    return !g_hooks->uiThread || GetCurrentThreadId() == g_hooks->uiThread();
}
HWND Frame() {
    return g_hooks->frame ? g_hooks->frame() : nullptr;
}
void SetUiChanged(DWORD bits) {
    if (g_hooks->setUiChanged) g_hooks->setUiChanged(bits);
}
void RefreshTimeDisplay(BOOL force) {
    if (g_hooks->refreshTimeDisplay) g_hooks->refreshTimeDisplay(force);
}
void RefreshStatusBar() {
    if (g_hooks->refreshStatusBar) g_hooks->refreshStatusBar();
}

// The exchange gives the previous value, so the busy count moves only on a real change: false to
// true adds one, a second true adds nothing, and the next false takes the one away again. Setting
// the flag directly would unbalance the count.
void SetChasing(bool on) {
    if (S().chasingSync.exchange(on) == on) return;
    if (on)
        InterlockedIncrement(&MediaBusyCount);
    else
        InterlockedDecrement(&MediaBusyCount);
}

tKWMIXERCLIENT* MixerContext() {
    return Engine_GetClientContext();
}
// Called after fields of the mixer context were changed or emptied, so that the mixer is told of
// the new contents. It does nothing without a context or with the engine off.
void HandOverMixerContext() {
    if (tKWMIXERCLIENT* c = MixerContext(); c && S().engine) Mixer_SetContext(c);
}

void ShowError(UINT_PTR operation, HRESULT result, const char* detail) {
    // A failure with this code ends without a message box. Success codes with extra meaning, such
    // as 1 or kRecording, also show nothing because their top bit is clear, so callers may pass
    // any result without testing it first.
    constexpr HRESULT kSilent = static_cast<HRESULT>(0x8004E00Cu);
    if (!FAILED(result) || result == kSilent) return;
    KwErrorHandler_MsgBox(Frame(), 48, operation, result, detail, FALSE);
}

void InstallPositionTick() {
    State& s = S();
    if (s.positionTick || !g_hooks->setIdleCallback) return;
    // Remembers whether the frame's own tick was running before it is switched off. While
    // displaced, it is called from inside the position tick, and RemovePositionTick switches it on
    // again only if it was running here.
    s.frameTickDisplaced = g_hooks->frameStarted && g_hooks->frameStarted();
    if (g_hooks->enableIdleTimer) g_hooks->enableIdleTimer(FALSE);
    // The period is kept within 1 to 10000 ms: a setting of 0 becomes 1, and one of 20000 becomes
    // 10000.
    const DWORD period = std::clamp<DWORD>(Prefs_Get()->meterRefreshRateMs, 1, 10000);
    s.positionTick = g_hooks->setIdleCallback(TransportUI_OnPositionTick, period, &s.client) != FALSE;
}

void RemovePositionTick() {
    State& s = S();
    if (!s.positionTick) return;
    // The flag is cleared first and tested above, so a second removal returns early and cannot
    // enable the frame's timer twice.
    s.positionTick = false;
    if (g_hooks->setIdleCallback) g_hooks->setIdleCallback(nullptr, 0, nullptr);
    if (s.frameTickDisplaced && g_hooks->enableIdleTimer) g_hooks->enableIdleTimer(TRUE);
    s.frameTickDisplaced = false;
}

}  // namespace frontend

using namespace frontend;

namespace {

// The engine's flag words of a run (passed as the engine defines them).
constexpr DWORD kRunFlags = 0xAC000000u;
constexpr DWORD kSeekFlags = 0x30000000u;
constexpr DWORD kSeekKeepFlags = 0xB0000000u;
constexpr DWORD kRecordPlayFlags = 0xB0000000u;
constexpr DWORD kRecordOnlyFlags = 0x10000000u;
constexpr DWORD kPunchFlags = 0x0C000000u;
constexpr DWORD kPreviewStopFlags = 0x20000000u;
constexpr DWORD kPreviewStopMonitorFlags = 0x30800000u;
// A success code, since its top bit is clear: FAILED is false for it and SUCCEEDED is true. Play
// returns it while a take is running, so a caller that must know whether playback began has to
// compare with this value.
constexpr HRESULT kRecording = 0x0004E001;
constexpr HRESULT kRefused = static_cast<HRESULT>(0x8004E001u);
constexpr HRESULT kDeviceFault = static_cast<HRESULT>(0x8004E009u);
// Stands for no limit on the length. ResetLength sets it, and StartRecord uses it when the length
// asked for is negative.
constexpr LONGLONG kNoLength = 0x0FFFFFFFFFFFFFFFLL;
// The UI change bit of the transport's state (toolbar, time boxes).
constexpr DWORD kUiChangeTransport = 0x4;
// Status bits.
constexpr DWORD kStPlaying = 0x2, kStMonitoring = 0x10, kStRecording = 0x20, kStMidiPreview = 0x200,
                kStAudioPreview = 0x400, kStSync = 0x70000, kStSyncRunning = 0x40000;
// The sum of playing, monitoring, recording, audio preview and sync: 0x2 + 0x10 + 0x20 + 0x400 +
// 0x70000. The MIDI preview bit 0x200 is not in it, so during a MIDI preview the position tick is
// kept alive by State's previewing flag.
constexpr DWORD kStAnyActive = 0x70432;
// Flag word bits of a stop.
constexpr DWORD kFlagTake = 0x10000000u, kFlagHeld = 0x800000u, kFlagListenAgain = 0x8000u;
constexpr DWORD kRecordMonitorOn = 0x20000000u;

TrackViewWnd* MainView() {
    return TrackView_GetMainView();
}

LONGLONG TicksAt(tKWPROJECT* p, LONGLONG time) {
    LONGLONG ticks = 0;
    if (p) TempoMap_TimeToTicksOffset(&p->tempoMap, time, &ticks);
    return ticks;
}

// The client context: project and main view, the preview fields as given.
void SetClient(tKWPROJECT* project) {
    TransportClientContext& c = S().client;
    c.project.store(project);
    c.playView = MainView();
    // The address of the shared client record travels as the context value and comes back in
    // OnEngineNotify. The project in it is atomic because that callback can read it on another
    // thread while a request stores a new one here.
    Transport_SetClientContext(TransportUI_OnEngineNotify, reinterpret_cast<ULONG_PTR>(&c));
}

// A start after the loop end goes to the loop end, one before the loop start to the loop start
// (with "Only play loop region when looping is enabled").
LONGLONG ClampToLoop(LONGLONG start, LONGLONG loopStart, LONGLONG loopLength, BOOL loopOn) {
    // A negative loop start or length means there is no loop, and the start then comes back
    // unchanged, as it does when looping or the preference is off.
    if (!loopOn || !Prefs_Get()->onlyPlayLoopRegionWhenLoopingIsEnabled || loopStart < 0 || loopLength < 0)
        return start;
    // With a loop at 100 of length 50, a start of 80 becomes 100, 200 becomes 150, and 120 stays.
    // A start exactly on the loop end, 150, is left there.
    if (start < loopStart) return loopStart;
    if (start > loopStart + loopLength) return loopStart + loopLength;
    return start;
}

// The mixer as its interface, for the preview port (one reference; null without one).
KwMixer* EngineMixer() {
    IKWMixer* m = ProjMixer_ActiveMixer();
    return m ? static_cast<KwMixer*>(m) : nullptr;
}

// The project's MIDI output port a track plays on (none: null).
IKWMIDIMixerOut* TrackPort(tKWTRACK* track) {
    if (!track || track->kind != KWTRACK_MIDI || !track->midiObject || !track->project) return nullptr;
    // The cast holds only because the track's kind was tested above. A negative port index means
    // the track has no port, and the caller then gets null.
    const LONG index = static_cast<tKWMIDIOBJECT*>(track->midiObject)->port;
    return index >= 0 ? ProjMixer_GetMidiOut(track->project, index) : nullptr;
}

// Tells the mixer the MIDI output port that plays a MIDI preview: the port, or (none) the
// mixer's own preview synth when `synthForNone`. Returns whether a port was set.
bool SetPreviewPort(IKWMIDIMixerOut* port, bool synthForNone) {
    KwMixer* m = EngineMixer();
    if (!m) return false;
    KwMixerMidi& midi = m->Midi();
    if (port) {
        midi.SetPreviewMidiPort(port);
        midi.OpenPreviewMidiPort(TRUE);
    } else {
        midi.SetPreviewMidiPort(nullptr);
        // Only the preview of a MIDI stream passes true for a missing port. Stops and previews of
        // a single event pass false, which leaves the mixer with no preview port open.
        midi.OpenPreviewMidiPort(synthForNone ? TRUE : FALSE);
    }
    // Gives back the reference EngineMixer took. A return added between that call and this line
    // would leak it.
    m->Release();
    return port != nullptr;
}

// The preview fields of both context records cleared, the audio preview's stream let go.
void ClearPreviewFields() {
    State& s = S();
    // The pointers in the mixer and MIDI records are emptied before the reader is released below,
    // so neither record goes on naming a stream that was let go. Where the mixer has to learn of
    // it at once, the caller follows up with HandOverMixerContext.
    if (tKWMIXERCLIENT* c = MixerContext()) {
        c->previewStream = nullptr;
        c->previewObject = nullptr;
    }
    if (tKWMIDICONTEXT* m = s.midi ? Midi_GetContext() : nullptr) {
        m->previewKind = 0;
        m->previewTrack = nullptr;
        m->previewMedia = nullptr;
    }
    s.client.previewWindow = nullptr;
    s.client.previewTrack = nullptr;
    s.client.previewEvent = nullptr;
    // This is the reference StartPreviewFollowing got with the audio stream's interface, and the
    // one place where it is released. For a MIDI preview the reader is null.
    if (s.previewReader) s.previewReader->Release();
    s.previewReader = nullptr;
    // Just the stream, kind and source are emptied. The owner, loop, end and rate keep the last
    // request's values until the next start overwrites them, so an empty stream together with kind
    // 0 is what marks the absence of a preview.
    s.preview.stream = nullptr;
    s.preview.kind = 0;
    s.preview.source = nullptr;
}

// Unlike ClampToLoop this leaves the start alone and switches the loop off instead. With a loop at
// 100 of length 50, a start at 150 still loops and one at 151 does not.
_tag_looppoint LoopPoint(LONGLONG start, LONGLONG loopStart, LONGLONG loopLength, BOOL loopOn) {
    _tag_looppoint loop{};
    loop.timeStart = loopStart;
    loop.timeLength = loopLength;
    loop.enabled = loopOn ? 1 : 0;
    // A start after the loop end previews without looping.
    if (loopOn && loopStart >= 0 && loopLength >= 0 && start > loopStart + loopLength) loop.enabled = 0;
    return loop;
}

bool EngineOn() {
    return S().engine.load();
}

}  // namespace

// --- state ---------------------------------------------------------------------------------------

void TransportUI_InstallShellHooks(const TransportUIShellHooks* hooks) {
    // Null puts the empty table back, so g_hooks can be followed without a test, while its entries
    // still have to be tested one by one. The table is kept by pointer and must outlive its use
    // here.
    frontend::g_hooks = hooks ? hooks : &frontend::kNoHooks;
}
KW_INSTALL_TABLE("transport front end", frontend::g_hooks == &frontend::kNoHooks ? nullptr : frontend::g_hooks);
const TransportUIShellHooks* TransportUI_GetShellHooks() {
    return frontend::g_hooks;
}
TransportClientContext* TransportUI_GetClientContext() {
    return &S().client;
}
BOOL TransportUI_IsEngineRunning() {
    return EngineOn() ? TRUE : FALSE;
}
BOOL TransportUI_IsPlaying() {
    return S().playing.load() ? TRUE : FALSE;
}
BOOL TransportUI_IsPreviewing() {
    return S().previewing.load() ? TRUE : FALSE;
}
BOOL TransportUI_IsStopInProgress() {
    return S().stopInProgress.load() ? TRUE : FALSE;
}
const TransportPlayRequest* TransportUI_GetPlayRequest() {
    return &S().play;
}
LONG TransportUI_GetHoldCount() {
    return S().holdCount;
}
BOOL TransportUI_IsHeld() {
    return S().holdCount > 0 ? TRUE : FALSE;
}
LONG TransportUI_ReturnZero() {
    return 0;
}
BOOL TransportUI_IsPositionTickInstalled() {
    return S().positionTick ? TRUE : FALSE;
}

DWORD TransportUI_GetStatus() {
    if (!EngineOn()) return 0;
    // The two output bits are removed from the transport's status and set again from the MIDI
    // engine, so they tell what that engine reports. Without a MIDI engine both stay clear.
    DWORD status = Transport_GetStatus() & ~(0x100000u | 0x400000u);
    if (MidiEngine* m = S().midi) {
        if (Midi_IsTimecodeOutputOff(m) == 0) status |= 0x100000u;
        if (Midi_IsClockOutputOff(m) == 0) status |= 0x400000u;
    }
    return status;
}

// --- playback -------------------------------------------------------------------------------------

HRESULT TransportUI_Play(tKWPROJECT* project, LONGLONG start, LONGLONG end, LONGLONG loopStart, LONGLONG loopLength,
                         BOOL loopOn, double rate) {
    if (!EngineOn()) return E_UNEXPECTED;
    if (Transport_IsRecording()) return kRecording;
    // A stop notice that arrived on another thread is still waiting for its message. Starting now
    // would let that late handler work on the new run, so the start is turned down with 1, which
    // is no failure and shows no box.
    if (S().stopInProgress) return 1;
    // Noted with the start as asked, before ClampToLoop moves it. Seek later updates the end and
    // loop of this record, and Hold overwrites its cursor and rate so that Release can play from
    // where the run stood.
    S().play = TransportPlayRequest{start, end, loopStart, loopLength, loopOn, rate};
    // Has to come before Transport_Start: OnEngineNotify answers the codes 0x0 and 0x4000 with
    // kRefused while the client record has no project, which is also what happens when a null
    // project is passed.
    SetClient(project);
    if (tKWMIXERCLIENT* c = MixerContext()) {
        c->project = project;
        c->start = start;
        Mixer_SetContext(c);
    }
    VideoPreview_FollowTransport(loopOn, start, loopStart, loopLength);
    start = ClampToLoop(start, loopStart, loopLength, loopOn);
    // Timelines are rebuilt lazily (when the view draws or hit-tests): one an edit left stale
    // would play from its old entries, or from none.
    if (project) {
        Project_UpdateLength(project, FALSE);
        // A stream closed while the program was away is otherwise opened again by the first
        // view that draws its waveform, which changes the playing loops' chains under the play
        // (their stretch starts over mid-event, or is late).
        Media_OpenProjectStreams(project);
        // Media the renderer refuses at the project's rate shows offline with its reason.
        Media_CheckProjectMixRate(project, DWORD(project->mixerProps.sampleRate));
    }
    const HRESULT hr = Transport_Start(kRunFlags, start, end, loopStart, loopLength, loopOn, rate);
    if (SUCCEEDED(hr)) {
        if (Hooks().closeSplash) Hooks().closeSplash();
    } else {
        ShowError(kOpPlayback, hr);
    }
    return hr;
}

HRESULT TransportUI_Stop(tKWPROJECT*, LONGLONG position) {
    if (!EngineOn()) return E_UNEXPECTED;
    const HRESULT hr = Transport_Stop(kRunFlags, position);
    // Chasing ends, and its share of the busy count is given back, only if the engine really
    // stopped. The display and toolbar are refreshed either way.
    if (SUCCEEDED(hr)) SetChasing(false);
    RefreshTimeDisplay(TRUE);
    SetUiChanged(kUiChangeTransport);
    return hr;
}

HRESULT TransportUI_Seek(tKWPROJECT* project, LONGLONG position, LONGLONG end, LONGLONG loopStart, LONGLONG loopLength,
                         BOOL loopOn) {
    if (!EngineOn()) return E_UNEXPECTED;
    TransportPlayRequest& r = S().play;
    // For the end, loop start and loop length, -1 means keep what the play request holds; loopOn
    // is taken as given each time. Seek(500, -1, -1, -1, TRUE) thus moves to 500 and turns on the
    // loop recorded earlier.
    if (end != -1) r.end = end;
    if (loopStart != -1) r.loopStart = loopStart;
    if (loopLength != -1) r.loopLength = loopLength;
    r.loopOn = loopOn;
    DWORD flags = kSeekFlags;
    TrackViewWnd* view = MainView();
    if (position < 0 || (view && project && position == TempoMap_TickToTime(&project->tempoMap, view->cursor)))
        flags = kSeekKeepFlags;
    // A negative position is passed on as it is. Clamping it would turn it into the loop start,
    // and the engine would jump there.
    if (position >= 0) position = ClampToLoop(position, r.loopStart, r.loopLength, r.loopOn);
    VideoPreview_FollowTransport(r.loopOn, position, r.loopStart, r.loopLength);
    _tag_looppoint loop{};
    loop.timeStart = r.loopStart;
    loop.timeLength = r.loopLength;
    loop.enabled = r.loopOn ? 1 : 0;
    return Transport_Seek(flags, position, r.end, &loop);
}

// Moves the engine's position, not the view's edit cursor, although the ticks are read through the
// current project's tempo map. Without an engine or a project nothing happens.
void TransportUI_SetCursorMusical(LONGLONG ticks) {
    tKWPROJECT* p = Project_GetCurrent();
    if (!EngineOn() || !p) return;
    LONGLONG time = 0;
    TempoMap_TicksToTimeOffset(&p->tempoMap, ticks, &time);
    Transport_SetCurrentPos(time);
    RefreshTimeDisplay(FALSE);
}

HRESULT TransportUI_ApplyTempo(tKWPROJECT* project) {
    if (!EngineOn() || !project) return 1;
    // The tempo sent is the one at tick 0; later entries of the map are not passed on by this
    // call.
    const HRESULT hr = Transport_SetTempo(TempoMap_GetTempoAt(&project->tempoMap, 0));
    RefreshTimeDisplay(FALSE);
    return hr;
}

HRESULT TransportUI_ApplyRulerOffset(tKWPROJECT* project) {
    if (!project || !EngineOn()) return 1;
    const LONGLONG offset = project->tempoMap.timeOffset;  // the ruler offset
    HRESULT hr = Transport_SetOffset(offset);
    // The timecode output gets the offset with its sign turned: a ruler offset of 1000 goes to the
    // transport as 1000 and to the MIDI engine as -1000.
    if (S().midi) hr = Midi_SetTimecodeOffset(S().midi, -offset);
    RefreshTimeDisplay(FALSE);
    return hr;
}

void TransportUI_ResetLength() {
    if (EngineOn()) Transport_SetLength(kNoLength);
    SetUiChanged(kUiChangeTransport);
}
void TransportUI_MarkTransportChanged() {
    SetUiChanged(kUiChangeTransport);
}

LONG TransportUI_StopEverything(LONG) {
    if (!EngineOn()) return 1;
    // The four states are read before anything is stopped, because stopping one part may change
    // what the engine reports about the others and a later step would then be skipped.
    const bool playing = Transport_IsPlaying() != FALSE;
    const bool previewing = Transport_IsPreviewStopped() == FALSE;
    const bool recording = Transport_IsRecording() != FALSE;
    const bool monitoring = Transport_IsRecMonitoring() != FALSE;
    // While a take is running, stopping it is the whole job; playback, previews and monitoring are
    // not stopped one by one. Otherwise the result is that of the last stop made, or 1 if nothing
    // was running.
    if (recording) return Transport_StopRec(1, 0, 0);
    LONG result = 1;
    if (playing) {
        result = Transport_Stop(kRunFlags, -1);
        if (SUCCEEDED(result)) SetChasing(false);
        RefreshTimeDisplay(TRUE);
    }
    if (previewing) result = TransportUI_StopPreview(1);
    if (monitoring) result = Transport_StopRecMonitor(0);
    return result;
}

LONG TransportUI_FlushBusOf(tKWTRACK* track) {
    // With this preference set nothing is flushed, and its nonzero value is the return value. A
    // return of 0 means a flush was made or the engine is off.
    if (const BOOL slow = Prefs_Get()->slowEditUpdates) return slow;
    if (!EngineOn()) return 0;
    // An audio track's output bus by its engine number (0 the master); anything else flushes
    // every bus.
    DWORD bus = 0xFFFFFFFFu;
    if (track && track->kind == KWTRACK_AUDIO && track->outputBus >= 0) bus = static_cast<DWORD>(track->outputBus);
    Mixer_FlushBus(bus, 0, -1);
    return 0;
}

BOOL TransportUI_ShowProjectProperties(HWND owner) {
    tKWPROJECT* p = Project_GetCurrent();
    if (!p || !Hooks().showProjectProperties) return FALSE;
    return Hooks().showProjectProperties(owner, p, 1);
}

// --- recording ------------------------------------------------------------------------------------

HRESULT TransportUI_StartRecord(tKWPROJECT* project, const char* takePath, LONG channelMode, LONGLONG start,
                                LONGLONG length, LONGLONG loopStart, LONGLONG loopLength, BOOL loopOn, LONG,
                                DWORD recordFlags, BOOL punch) {
    if (!EngineOn()) return E_UNEXPECTED;
    Transport_SetRate(1.0, 0);
    // The limit of a take is set here as a length, which is why the end handed to
    // Transport_StartRec below is -1.
    Transport_SetLength(length < 0 ? kNoLength : length);
    SetClient(project);
    if (tKWMIXERCLIENT* c = MixerContext()) {
        c->project = project;
        c->start = start;
        KwStrCopyN(c->takePath, takePath ? takePath : "", sizeof c->takePath);
        c->channelMode = channelMode;
        c->takeStarted = 0;
        (void)recordFlags;
        Mixer_SetContext(c);
    }
    // A take of the MIDI side is saved by the MIDI engine, under the take's path.
    if (tKWMIDICONTEXT* midi = Midi_GetContext())
        KwStrCopyN(midi->recordingFile, punch && takePath ? takePath : "", sizeof midi->recordingFile);
    const BOOL playAlong = Prefs_Get()->setting10170;
    DWORD flags = playAlong ? kRecordPlayFlags : kRecordOnlyFlags;
    // The punch bits are added to either set of flags: 0xB0000000 becomes 0xBC000000 when playing
    // along, and 0x10000000 becomes 0x1C000000 when only recording.
    if (punch) flags |= kPunchFlags;
    const HRESULT hr = Transport_StartRec(flags, start, -1, loopStart, loopLength, loopOn, playAlong);
    ShowError(kOpRecord, hr, "Unable to Start Record.");
    return hr;
}

HRESULT TransportUI_StopRecord(tKWPROJECT*, int full, int ignored, int midi) {
    return EngineOn() ? Transport_StopRec(full, ignored, midi) : E_UNEXPECTED;
}

HRESULT TransportUI_StartRecMonitor(int keepInputs) {
    if (!EngineOn()) return E_UNEXPECTED;
    SetClient(Project_GetCurrent());
    if (tKWMIXERCLIENT* c = MixerContext()) {
        c->project = Project_GetCurrent();
        c->start = 0;
        Mixer_SetContext(c);
    }
    const HRESULT hr = Transport_StartRecMonitor(keepInputs);
    ShowError(kOpRecord, hr);
    return hr;
}

HRESULT TransportUI_StopRecMonitor(int keepInputs) {
    return EngineOn() ? Transport_StopRecMonitor(keepInputs) : E_UNEXPECTED;
}

// --- previews -------------------------------------------------------------------------------------

HRESULT TransportUI_StartPreview(tKWMEDIASTREAM* stream, TrackViewWnd* owner, LONGLONG start, LONGLONG length,
                                 LONGLONG loopStart, LONGLONG loopLength, BOOL loopOn, LONG, double rate, LONG kind) {
    return TransportUI_StartPreviewFollowing(stream, owner, start, length, loopStart, loopLength, loopOn, rate, kind,
                                             nullptr);
}

HRESULT TransportUI_StartPreviewFollowing(tKWMEDIASTREAM* stream, TrackViewWnd* owner, LONGLONG start, LONGLONG length,
                                          LONGLONG loopStart, LONGLONG loopLength, BOOL loopOn, double rate, LONG kind,
                                          const tKWPREVIEWSOURCE* source) {
    if (!stream) return E_UNEXPECTED;
    if (!EngineOn()) return E_UNEXPECTED;
    State& s = S();
    // One preview at a time: while another runs, or a stop notice still waits for its message, the
    // answer is 1 and nothing has been touched. Callers have to stop the running preview first.
    if (s.stopInProgress || !Transport_IsPreviewStopped()) return 1;
    const bool midiStream = stream->type == KWSTREAM_MIDI;
    // The audio preview opens the stream named by the mixer context: held while it may.
    IKwReadAudioStream* reader = nullptr;
    if (!midiStream) {
        HRESULT hr = Media_GetAudioStreamInterface(stream, &reader);
        // A success without an interface is turned into a failure, so the code below can count on
        // a reader for audio. This is done before any state is cleared, so a stream that cannot be
        // opened leaves the fields as they were.
        if (SUCCEEDED(hr) && !reader) hr = E_FAIL;
        if (FAILED(hr)) return hr;
    }
    // Saved because ClearPreviewFields empties it. The track was named beforehand through
    // TransportUI_SetPreviewTrack and decides which port a MIDI stream plays on.
    tKWTRACK* previewTrack = s.client.previewTrack;
    ClearPreviewFields();
    s.previewReader = reader;
    s.preview.stream = stream;
    s.preview.owner = owner;
    s.preview.loopStart = loopStart;
    s.preview.loopLength = loopLength;
    // Keeps the length as asked, before a negative one is worked out below, so a restart works it
    // out anew. For a stream of 1000 asked for with -1, a start at 400 plays 600, and a release
    // that restarts at 700 plays 300.
    s.preview.end = length;
    s.preview.loopOn = loopOn;
    s.preview.rate = rate;
    s.preview.kind = kind;
    s.preview.source = midiStream ? nullptr : source;
    // A preview started during a hold replaces the held one. Without clearing this bit the release
    // would try to start a preview once more.
    s.holdBits.fetch_and(static_cast<BYTE>(~kHeldPreviewing));
    if (start <= 0) start = 0;
    // A start beyond the end of the stream gives a length of 0 and not a negative one.
    if (length < 0) length = std::max<LONGLONG>(0, stream->length - start);
    tKWPROJECT* project = Project_GetCurrent();
    SetClient(project);
    s.client.previewWindow = owner;
    s.client.previewTrack = midiStream ? previewTrack : nullptr;
    tKWMIXERCLIENT* c = MixerContext();
    if (c) {
        c->project = project;
        c->previewStream = reader;
        c->previewObject = const_cast<tKWPREVIEWSOURCE*>(s.preview.source);
        c->start = start;
    }
    if (midiStream) {
        if (tKWMIDICONTEXT* m = Midi_GetContext()) {
            m->previewKind = KWMIDIPREVIEW_MIDI;
            // A stream preview names its media and no track; PreviewMidiEvent does the reverse.
            // The unused field is set to null so that the record describes one source.
            m->previewTrack = nullptr;
            m->previewMedia = stream->media;
            m->previewTempoTick = 0;
        }
        SetPreviewPort(TrackPort(previewTrack), true);
    }
    if (c) Mixer_SetContext(c);
    _tag_looppoint loop = LoopPoint(start, loopStart, loopLength, loopOn);
    VideoPreview_FollowTransport(loop.enabled, start, loopStart, loopLength);
    const HRESULT hr =
        midiStream ? Transport_StartMIDIPreview(start, length, &loop) : Transport_StartPreview(start, length, &loop, rate);
    // Anything but S_OK counts as not started, also a success code such as 1, so the port, the
    // fields and the stream's reference are given back in those cases too. The message box is kept
    // for real failures.
    if (hr != S_OK) {
        if (midiStream) SetPreviewPort(nullptr, false);
        ClearPreviewFields();
        HandOverMixerContext();
        if (FAILED(hr)) ShowError(kOpPlayback, hr);
    }
    return hr;
}

HRESULT TransportUI_PreviewMidiEvent(tKWTRACK* track, LONGLONG start, LONGLONG length, LONGLONG loopStart,
                                     LONGLONG loopLength, BOOL loopOn, void* event) {
    if (!EngineOn() || !track) return E_UNEXPECTED;
    // Whatever runs is stopped first. If its stop notice came in on another thread, stopInProgress
    // is still set on the next check and this call returns 1 without starting the event.
    TransportUI_StopEverything(0);
    State& s = S();
    if (s.stopInProgress || !Transport_IsPreviewStopped()) return 1;
    ClearPreviewFields();
    s.preview.owner = nullptr;
    s.preview.loopStart = loopStart;
    s.preview.loopLength = loopLength;
    s.preview.end = length;
    s.preview.loopOn = loopOn;
    s.preview.rate = 1.0;
    s.preview.kind = KW_PREVIEW_KIND_MIDI_EVENT;
    if (start <= 0) start = 0;
    tKWPROJECT* project = track->project ? track->project : Project_GetCurrent();
    SetClient(project);
    s.client.previewWindow = nullptr;
    s.client.previewTrack = track;
    s.client.previewEvent = event;
    if (tKWMIDICONTEXT* m = Midi_GetContext()) {
        m->previewKind = KWMIDIPREVIEW_MIDI;
        m->previewTrack = track;
        m->previewMedia = nullptr;
        m->previewTempoTick = 0;
    }
    if (tKWMIXERCLIENT* c = MixerContext()) {
        c->project = project;
        c->start = start;
    }
    SetPreviewPort(TrackPort(track), false);
    HandOverMixerContext();
    _tag_looppoint loop = LoopPoint(start, loopStart, loopLength, loopOn);
    const HRESULT hr = Transport_StartMIDIPreview(start, length, &loop);
    if (hr != S_OK) {
        SetPreviewPort(nullptr, false);
        ClearPreviewFields();
        HandOverMixerContext();
        if (FAILED(hr)) ShowError(kOpPlayback, hr);
    }
    return hr;
}

HRESULT TransportUI_SeekPreview(LONGLONG position, LONGLONG end, LONGLONG loopStart, LONGLONG loopLength, BOOL loopOn) {
    if (!EngineOn()) return E_UNEXPECTED;
    State& s = S();
    // Both ways of previewing MIDI have to be recognised here: a single event is known by its kind
    // and has no stream, while a media stream is known by its type.
    const bool midi = s.preview.kind == KW_PREVIEW_KIND_MIDI_EVENT || (s.preview.stream && s.preview.stream->type == KWSTREAM_MIDI);
    const HRESULT hr = midi ? Transport_SeekMIDIPreview(position, end, loopStart, loopLength, loopOn ? 1 : 0)
                            : Transport_SeekPreview(position, end, loopStart, loopLength, loopOn ? 1 : 0);
    VideoPreview_FollowTransport(loopOn, position, loopStart, loopLength);
    // The loop is noted so that a release after a hold restarts with the current one. The position
    // is not, since Hold reads it from the engine.
    s.preview.loopStart = loopStart;
    s.preview.loopLength = loopLength;
    s.preview.loopOn = loopOn;
    return hr;
}

HRESULT TransportUI_SeekMidiPreview(LONGLONG position, LONGLONG end, LONGLONG loopStart, LONGLONG loopLength,
                                   DWORD loopOn) {
    return EngineOn() ? Transport_SeekMIDIPreview(position, end, loopStart, loopLength, loopOn ? 1 : 0) : E_UNEXPECTED;
}

HRESULT TransportUI_StopMidiPreview() {
    if (!EngineOn()) return E_UNEXPECTED;
    // The preview is stopped before its port is taken away and its fields are emptied, and the
    // mixer is told last, when the record is already clean of the preview.
    Transport_StopMIDIPreview();
    SetPreviewPort(nullptr, false);
    ClearPreviewFields();
    HandOverMixerContext();
    return 0;
}

HRESULT TransportUI_StopPreview(int restartMonitor) {
    if (!EngineOn()) return E_UNEXPECTED;
    State& s = S();
    const bool monitorOnly = Transport_IsRecMonitoring() && !Transport_IsPlaying();
    const DWORD flags = monitorOnly ? kPreviewStopMonitorFlags : kPreviewStopFlags;
    const int restart = monitorOnly ? restartMonitor : 0;
    // Both answers are taken before the stop, because ClearPreviewFields empties the kind and the
    // stream, and a stop notice handled on this thread may already do so during the call.
    const bool midiEvent = s.preview.kind == KW_PREVIEW_KIND_MIDI_EVENT;
    const bool midiStream = s.preview.stream && s.preview.stream->type == KWSTREAM_MIDI;
    // TransportUI_StopMidiPreview does its own clearing, so this branch adds just the end of the
    // preview in the MIDI engine. The other branch has to reset the port, the fields and the mixer
    // context itself.
    if (midiEvent && s.client.previewTrack) {
        TransportUI_StopMidiPreview();
        if (s.midi) Midi_EndPreview(s.midi);
    } else {
        if (midiEvent || midiStream)
            Transport_StopMIDIPreview();
        else
            Transport_StopPreview(flags, restart);
        if (midiStream) SetPreviewPort(nullptr, false);
        ClearPreviewFields();
        HandOverMixerContext();
    }
    // The media explorer's selection preview stops with it (not for a hold, which restarts it).
    MediaExplorer_OnPreviewStopRequested(s.previewStoppedByHold ? TRUE : FALSE);
    return 0;
}

HRESULT TransportUI_StopPreviewOf(TrackViewWnd* owner) {
    // Null is turned away first: it would equal the empty previewWindow and stop a preview that no
    // view owns.
    if (!owner || owner != S().client.previewWindow) return 1;
    return TransportUI_StopPreview(1);
}

// For a MIDI stream this must be called before the start, which reads the track to find its port.
// An audio start empties the field, so there the track has to be named afterwards to have an
// effect.
void TransportUI_SetPreviewTrack(tKWTRACK* track) {
    S().client.previewTrack = track;
}

// Changes the time and returns 1 only when a usable rate is found; on 0 the value is left as it
// was. The rate comes from the pitch for track type 1, and otherwise from the project's tempo over
// the track's own.
LONG TransportUI_ScalePreviewTime(TrackViewWnd*, HWND, LONGLONG* time) {
    State& s = S();
    tKWTRACK* t = s.client.previewTrack;
    if (!t || !time) return 0;
    double rate = 0;
    if (t->trackType == 1) {
        rate = Track_SemitonesToRatio(t->pitch);
    } else {
        tKWPROJECT* p = t->project ? t->project : Project_GetCurrent();
        if (!p) return 0;
        // In re-tempo mode the changed entry still counts with its old tempo.
        const DWORD tempo = s.reTempoActive ? s.reTempoTempo : TempoMap_GetTempoAt(&p->tempoMap, s.reTempoTick);
        const double own = Track_GetTempo(t);
        // A tempo of 0 (an empty map, a track without its own tempo) scales nothing.
        if (tempo == 0 || !(own > 0)) return 0;
        // The tempo is in microseconds per beat and is rounded to a thousandth of a BPM: 461538
        // gives 130.00013 and so 130. A tempo of 500000 gives 120; on a track of 100 the rate is
        // 1.2, and a time of 1000 becomes 1200.
        const double bpm = std::round(60000000.0 / double(tempo) * 1000.0) * 0.001;
        rate = bpm / own;
    }
    if (!(rate > 0) || !std::isfinite(rate)) return 0;
    *time = std::llround(double(*time) * rate);
    return 1;
}

// --- notifications ----------------------------------------------------------------------------------

void TransportUI_PlayStarted(LONGLONG position, DWORD flags) {
    State& s = S();
    s.playing = true;
    if (!OnUiThread()) {
        // The message carries only the flags. Its handler reads the position from the engine again
        // and calls this function a second time, on the UI thread, where the views and the tick
        // may be touched.
        PostMessageA(Frame(), WM_FRAME_PLAY_STARTED, flags, 0);
        return;
    }
    // The play view shows the current project (a project the request named may be gone).
    tKWPROJECT* p = Project_GetCurrent();
    if (TrackViewWnd* view = MainView())
        TrackView_OnPlaybackStart(view, p ? TicksAt(p, position) : view->cursor);
    InstallPositionTick();
    if (Hooks().updateMeters) Hooks().updateMeters();
    if (Hooks().clearOverload) Hooks().clearOverload();
}

void TransportUI_OnPlayStarted(WPARAM flags) {
    S().playing = true;
    // The run may have ended before the message was handled. The view and the tick are then left
    // alone.
    if (EngineOn() && Transport_IsPlaying()) TransportUI_PlayStarted(Transport_GetPosEx(0), static_cast<DWORD>(flags));
    SetUiChanged(kUiChangeTransport);
}

void TransportUI_PlayStopped(LONGLONG position, DWORD flags, LONG result) {
    State& s = S();
    s.playing = false;
    if (!OnUiThread()) {
        // Set before the message is posted: the handler clears it as its last act, and if it ran
        // first, a later set here would block every following start.
        s.stopInProgress = true;
        PostMessageA(Frame(), WM_FRAME_PLAY_STOPPED, flags, result);
        return;
    }
    if (TrackViewWnd* view = MainView()) TrackView_OnPlaybackStop(view);
    if (Hooks().meterTick) Hooks().meterTick(position, 0);
    RefreshStatusBar();
    // Other threads may change these flags too, so the bit is added in one atomic step that loses
    // none of theirs.
    if (tKWPROJECT* p = Project_GetCurrent(); p && p->changeFlags) InterlockedOr(reinterpret_cast<volatile LONG*>(p->changeFlags), 0x10000);
}

void TransportUI_OnPlayStopped(WPARAM flagsWord, LPARAM resultWord) {
    State& s = S();
    const DWORD flags = static_cast<DWORD>(flagsWord);
    const HRESULT result = static_cast<HRESULT>(resultWord);
    // A take counts here only without the held bit: 0x10000000 runs the stop hook, 0x10800000 does
    // not. The monitoring restart further down tests the take bit alone and so happens in both
    // cases.
    const bool took = (flags & kFlagTake) && !(flags & kFlagHeld);
    s.playing = false;
    // If a new run is already playing when this message is handled, the views and meters belong to
    // that run, so they are not stopped and no error of the old one is shown.
    if (!EngineOn() || !Transport_IsPlaying()) {
        TransportUI_PlayStopped(EngineOn() ? Transport_GetPosEx(0) : 0, flags, result);
        if (FAILED(result)) {
            if (Engine_GetPreviewFault())
                ShowError(kOpRecord, kDeviceFault);
            else
                ShowError(kOpPlayback, result);
        }
        SetUiChanged(kUiChangeTransport);
    }
    if (took) Engine_OnStopHook(Project_GetCurrent());
    // A run started since the stop (a hold's release) keeps its render context.
    if (!EngineOn() || !Transport_IsPlaying()) Engine_OnPlaybackStopped();
    if ((flags & kFlagTake) && EngineOn()) TransportUI_StartRecMonitor(0);
    // The bit is added by notification 0x4007 and carried here in the message's flags, so that
    // listening for sync starts again only after the stop was dealt with.
    if ((flags & kFlagListenAgain) && EngineOn()) Transport_ResumeListenForSync();
    // Cleared last: until here Play and the preview starts answer 1.
    s.stopInProgress = false;
}

void TransportUI_PreviewStarted(LONGLONG, DWORD flags) {
    State& s = S();
    s.previewing = true;
    if (!OnUiThread()) {
        PostMessageA(Frame(), WM_FRAME_PREVIEW_STARTED, flags, 0);
        return;
    }
    if (s.client.previewWindow) TrackView_OnPlaybackStart(s.client.previewWindow, -1);
    InstallPositionTick();
}

void TransportUI_OnPreviewStarted(WPARAM flags) {
    S().previewing = true;
    if (EngineOn() && Transport_IsPreviewPlaying())
        TransportUI_PreviewStarted(Transport_GetPreviewPos(), static_cast<DWORD>(flags));
    SetUiChanged(kUiChangeTransport);
}

void TransportUI_PreviewStopped(LONGLONG position, DWORD flags, LONG result) {
    State& s = S();
    s.previewing = false;
    if (!OnUiThread()) {
        s.stopInProgress = true;
        PostMessageA(Frame(), WM_FRAME_PREVIEW_STOPPED, flags, result);
        return;
    }
    if (s.client.previewWindow) TrackView_OnPlaybackStop(s.client.previewWindow);
    if (Hooks().meterTick) Hooks().meterTick(0, position);
    // Tests the kind and stream of the preview that ended, so it has to stay ahead of
    // ClearPreviewFields. The port is closed only for MIDI.
    if (s.preview.kind == KW_PREVIEW_KIND_MIDI_EVENT || (s.preview.stream && s.preview.stream->type == KWSTREAM_MIDI)) {
        SetPreviewPort(nullptr, false);
        if (s.midi) Midi_EndPreview(s.midi);
    }
    ClearPreviewFields();
    HandOverMixerContext();
    ResumeChaseAfterPreview();
}

void TransportUI_OnPreviewStopped(WPARAM flags, LPARAM result) {
    State& s = S();
    if (!EngineOn() || Transport_IsPreviewStopped())
        TransportUI_PreviewStopped(EngineOn() ? Transport_GetPreviewPos() : 0, static_cast<DWORD>(flags),
                                   static_cast<LONG>(result));
    // The notice was posted to the frame, so an open modal window is told separately. SendMessage
    // returns once that window is done, which keeps its handling ahead of the lines below.
    if (HWND modal = Hooks().modalWindow ? Hooks().modalWindow() : nullptr)
        SendMessageA(modal, WM_FRAME_PREVIEW_STOPPED, flags, result);
    // Must be cleared before the media explorer is told below, since a preview of its next file
    // would be turned down with 1 while this is set.
    s.stopInProgress = false;
    SetUiChanged(kUiChangeTransport);
    // A selection preview's file that ended moves the media explorer on to its next file.
    if (!EngineOn() || Transport_IsPreviewStopped()) MediaExplorer_OnPreviewStopped();
}

void TransportUI_StartPositionTimer(void*) {
    InstallPositionTick();
    RefreshStatusBar();
}

void TransportUI_StopPositionTimer() {
    RemovePositionTick();
    RefreshStatusBar();
}

BOOL TransportUI_OnPositionTick(void*) {
    State& s = S();
    const DWORD status = TransportUI_GetStatus();
    // The two flags count beside the engine's status, because they also cover a MIDI preview and a
    // start whose status is not yet seen. The tick goes away only when neither shows activity, and
    // giving back FALSE goes with that.
    if (!(status & kStAnyActive) && !s.playing && !s.previewing) {
        RemovePositionTick();
        return FALSE;
    }
    // The frame's own tick (autosave, meters) runs inside this one meanwhile.
    if (s.frameTickDisplaced && Hooks().frameIdleTick) Hooks().frameIdleTick(nullptr);
    TrackViewWnd* view = MainView();
    tKWPROJECT* p = Project_GetCurrent();
    LONGLONG playTime = 0, previewTime = 0;
    if ((status & (kStPlaying | kStRecording)) && view && p) {
        playTime = Transport_GetPosEx(0);
        LONGLONG ticks = 0;
        if (s.reTempoActive) {
            // The override writes the map for the conversion: the renders do not read it meanwhile.
            ProjectWriteLock lock(p);
            TempoMap_TimeToTicksWithOverride(&p->tempoMap, playTime, &ticks, s.reTempoTick, s.reTempoTempo);
        } else {
            TempoMap_TimeToTicksOffset(&p->tempoMap, playTime, &ticks);
        }
        TrackView_SetPlayPosition(view, ticks, 0);
        VideoPreview_Invalidate(2);
        RefreshTimeDisplay(FALSE);
    } else if (status & kStSync) {
        RefreshTimeDisplay(FALSE);
    }
    if (status & kStAudioPreview) {
        previewTime = Transport_GetPreviewPos();
        if (s.client.previewWindow) {
            // A copy is scaled, because the meters below need the preview's own time and the
            // window needs the place on its ruler. If no rate is found, the copy stays equal to
            // the preview time.
            LONGLONG shown = previewTime;
            TransportUI_ScalePreviewTime(s.client.previewWindow, nullptr, &shown);
            TrackView_SetPlayPosition(s.client.previewWindow, shown, 0);
        } else if (tKWTRACK* t = s.client.previewTrack; t && t->kind == KWTRACK_MIDI && t->midiObject) {
            if (MidiTrackHost* host = MidiTrackHost_FromObject(static_cast<tKWMIDIOBJECT*>(t->midiObject)))
                MidiTrackHost_SetNowTime(host, previewTime);
        }
    }
    if ((status & (kStPlaying | kStAudioPreview)) && Hooks().meterTick) Hooks().meterTick(playTime, previewTime);
    // The record dialog's meters and free space.
    if ((status & (kStRecording | kStMonitoring)) && view && p && Hooks().recordDialogTick) Hooks().recordDialogTick();
    if (Hooks().synthPropsTick) Hooks().synthPropsTick(playTime);
    return TRUE;
}

HRESULT TransportUI_OnEngineNotify(IKWTransport*, UINT code, DWORD* flags, ULONG_PTR context, LONGLONG* position,
                                   LONG result) {
    auto* c = reinterpret_cast<TransportClientContext*>(context);
    // The flags and position pointers work both ways and may be null. Missing flags read as 0 and
    // a missing position as -1, and the cases that answer through them test the pointer again
    // before writing.
    const DWORD word = flags ? *flags : 0;
    const LONGLONG at = position ? *position : -1;
    switch (code) {
        case 0x0:
        case 0x4000:
            return c && c->project.load() ? S_OK : kRefused;
        case 0x1:
        case 0x4001:
            TransportUI_PlayStarted(at, word);
            return S_OK;
        case 0x7:
            TransportUI_PlayStopped(at, word, result);
            return S_OK;
        case 0x4007:
            TransportUI_PlayStopped(at, word | kFlagListenAgain, result);
            return S_OK;
        // The frame is told by message, yet the engine gets the same E_NOTIMPL as for a code that
        // is not handled.
        case 0x8:
            PostMessageA(Frame(), WM_FRAME_PLAY_END, 0, 0);
            return E_NOTIMPL;
        case 0xB:
            if (OnUiThread())
                TransportUI_StartPositionTimer(c);
            else
                PostMessageA(Frame(), WM_FRAME_TRANSPORT_CHANGED, 0, 0);
            return S_OK;
        case 0xD:
            // Off the UI thread nothing is done, because the tick removes itself on its next turn
            // if nothing is active any more.
            if (OnUiThread()) TransportUI_StopPositionTimer();
            return S_OK;
        case 0x40:
            return E_NOTIMPL;
        case 0x400: {
            // A start is being prepared (external sync): the context gets the project and view.
            if (c) {
                if (!c->project.load()) c->project.store(Project_GetCurrent());
            }
            DWORD f = word | kRunFlags;
            // The bit is part of kRunFlags, so it has to be taken out after those were added: for
            // a word of 0 the result is 0xAC000000 normally and 0x8C000000 in this case.
            if (Transport_IsRecMonitoring() && !Prefs_Get()->setting10170) f &= ~kRecordMonitorOn;
            if (flags) *flags = f;
            return S_OK;
        }
        case 0x600:
            return TransportUI_Hold();
        case 0x700:
            return TransportUI_Release(word);
        case 0x2000: {
            if (c && !c->project.load()) c->project.store(Project_GetCurrent());
            LONGLONG start = at;
            // Without a position the start is the view's cursor turned into time, or 0 if there is
            // no view or project. It is written back through the pointer so the engine and the
            // mixer context agree on it.
            if (start < 0) {
                TrackViewWnd* view = MainView();
                tKWPROJECT* p = c ? c->project.load() : nullptr;
                start = view && p ? TempoMap_TickToTime(&p->tempoMap, view->cursor) : 0;
                if (position) *position = start;
            }
            if (tKWMIXERCLIENT* m = MixerContext()) {
                m->start = start;
                Mixer_SetContext(m);
            }
            if (flags) *flags = word | 0xA0000000u;
            return S_OK;
        }
        case 0x8001:
            TransportUI_PreviewStarted(at, word);
            return S_OK;
        case 0x8007:
            TransportUI_PreviewStopped(at, word, result);
            return S_OK;
        // These codes are acknowledged with no work to do. They are listed because any other code
        // gets E_NOTIMPL.
        case 0x3:
        case 0x4:
        case 0x5:
        case 0x6:
        case 0xA:
        case 0xC:
        case 0x10:
        case 0x30:
        case 0xF0:
        case 0x2500:
        case 0x4006:
        case 0x8000:
        case 0x8006:
            return S_OK;
        default:
            return E_NOTIMPL;
    }
}

// --- hold and release ---------------------------------------------------------------------------

HRESULT TransportUI_Hold() {
    State& s = S();
    HRESULT result = 0;
    // Only the outermost hold looks at the engine and stops it; nested ones just raise the count.
    // If an inner hold recorded the states again, it would find nothing running and the release
    // would restart nothing.
    if (s.holdCount == 0 && EngineOn()) {
        const DWORD status = TransportUI_GetStatus();
        const bool playing = Transport_IsPlaying() != FALSE;
        const bool previewing = Transport_IsPreviewStopped() == FALSE;
        const bool recording = Transport_IsRecording() != FALSE;
        const bool monitoring = Transport_IsRecMonitoring() != FALSE;
        const bool chasing = TransportUI_IsChasingSync() != FALSE;
        BYTE bits = 0;
        if (playing) bits |= kHeldPlaying;
        if (previewing) bits |= kHeldPreviewing;
        if (recording) bits |= kHeldRecording;
        if (monitoring) bits |= kHeldMonitoring;
        if (chasing) bits |= kHeldChasing;
        // Marks a run led by external sync. The release must not call Play for it but switches
        // chasing on again and lets the sync start the run.
        if (playing && (status & kStSyncRunning)) bits |= kHeldSyncPlay;
        s.holdBits = bits;
        s.play.cursor = Transport_GetPos();
        s.play.rate = s.preview.rate = Transport_GetRate();
        if (recording) {
            result = Transport_StopRec(1, 0, 0);
        } else {
            if (playing) result = TransportUI_Stop(Project_GetCurrent(), s.play.cursor);
            if (previewing) {
                // One cursor field serves both kinds of run. For a preview it takes the preview's
                // position, which Release passes on as the new start.
                s.play.cursor = Transport_GetPreviewPos();
                // The preview's request outlives its stop: the release starts it again.
                const PreviewRequest kept = s.preview;
                s.previewStoppedByHold = true;
                result = TransportUI_StopPreview(1);
                s.previewStoppedByHold = false;
                s.preview = kept;
            }
            if (monitoring) result = Transport_StopRecMonitor(0);
        }
        if (chasing) TransportUI_ToggleExternalSync();
    }
    // Counted even with the engine off, so that the matching Release finds its hold.
    ++s.holdCount;
    return result;
}

HRESULT TransportUI_Release(DWORD keepStopped) {
    State& s = S();
    if (s.holdCount == 0) return 1;
    --s.holdCount;
    // After two holds the first release ends here and the second goes on. With keepStopped the
    // count still falls, but nothing restarts, and the recorded bits wait to be overwritten by the
    // next outermost hold.
    if (s.holdCount > 0 || keepStopped) return 1;
    HandOverMixerContext();
    if (!EngineOn()) return 1;
    // Read and emptied in one step, so the same hold cannot restart things twice.
    const BYTE bits = s.holdBits.exchange(0);
    HRESULT result = 1;
    if (bits & kHeldSyncPlay) {
        if (bits & kHeldChasing) result = TransportUI_ToggleExternalSync();
        return result;
    }
    // A take cut off by the hold is not recorded on; only the monitoring of its inputs comes back.
    // The test below likewise keeps playback from starting after a held take.
    if (bits & (kHeldRecording | kHeldMonitoring)) result = TransportUI_StartRecMonitor(0);
    const TransportPlayRequest r = s.play;
    if ((bits & kHeldPlaying) && !(bits & kHeldRecording)) {
        result = TransportUI_Play(Project_GetCurrent(), r.cursor, r.end, r.loopStart, r.loopLength, r.loopOn,
                                  r.rate);
    }
    if ((bits & kHeldPreviewing) && s.preview.stream) {
        // Copied because the start clears and refills s.preview while these values are still
        // needed.
        const PreviewRequest v = s.preview;
        result = TransportUI_StartPreviewFollowing(v.stream, v.owner, r.cursor, v.end, v.loopStart, v.loopLength,
                                                   v.loopOn, v.rate, v.kind, v.source);
    }
    if ((bits & kHeldChasing) && !(bits & kHeldPlaying)) result = TransportUI_ToggleExternalSync();
    return result;
}

// --- positions across tempo-map changes -----------------------------------------------------------

namespace {
// Places in State's beats array. The cursor is written by PositionsToBeats or EndTempoChange, the
// four loop bounds by LoopBoundsToBeats, and PositionsFromBeats reads them back under the same
// names.
enum { kCursor, kPreviewLoopStart, kPreviewLoopEnd, kPlayLoopStart, kPlayLoopEnd };

LONGLONG ToTicks(tKWPROJECT* p, LONGLONG time) {
    LONGLONG t = 0;
    TempoMap_TimeToTicks(&p->tempoMap, time, &t);
    return t;
}
LONGLONG ToTime(tKWPROJECT* p, LONGLONG ticks) {
    LONGLONG t = 0;
    TempoMap_TicksToTime(&p->tempoMap, ticks, &t);
    return t;
}

// The four loop bounds as ticks in the current map.
void LoopBoundsToBeats(tKWPROJECT* p) {
    State& s = S();
    s.beats[kPreviewLoopStart] = ToTicks(p, s.preview.loopStart);
    // The end is converted as a point in time and not as a length, because the same length covers
    // a different number of ticks depending on the tempo where it lies.
    s.beats[kPreviewLoopEnd] = ToTicks(p, s.preview.loopStart + s.preview.loopLength);
    s.beats[kPlayLoopStart] = ToTicks(p, s.play.loopStart);
    s.beats[kPlayLoopEnd] = ToTicks(p, s.play.loopStart + s.play.loopLength);
}

// The five positions back to times in the (new) map; loop lengths as end minus start. Loop
// bounds that were off (-1) stay off.
void PositionsFromBeats(tKWPROJECT* p) {
    State& s = S();
    s.play.cursor = ToTime(p, s.beats[kCursor]);
    if (s.preview.loopStart >= 0) {
        s.preview.loopStart = ToTime(p, s.beats[kPreviewLoopStart]);
        // Uses the loop start already converted on the line above, so the two lines must stay in
        // this order. A loop over beats 4 to 8 runs from 2 s to 4 s at 120 BPM; at 60 BPM it
        // becomes 4 s to 8 s, with a length of 4 s.
        s.preview.loopLength = ToTime(p, s.beats[kPreviewLoopEnd]) - s.preview.loopStart;
    }
    if (s.play.loopStart >= 0) {
        s.play.loopStart = ToTime(p, s.beats[kPlayLoopStart]);
        s.play.loopLength = ToTime(p, s.beats[kPlayLoopEnd]) - s.play.loopStart;
    }
}
}  // namespace

void TransportUI_PositionsToBeats(tKWPROJECT* project) {
    if (!EngineOn() || !project) return;
    // Stays suspended until TransportUI_PositionsFromBeats resumes it. The tempo map is to be
    // edited between the two calls, and leaving out the second would keep the transport suspended.
    Transport_Suspend();
    S().beats[kCursor] = ToTicks(project, Transport_GetPosEx(0));
    LoopBoundsToBeats(project);
}

void TransportUI_PositionsFromBeats(tKWPROJECT* project) {
    if (!EngineOn() || !project) return;
    PositionsFromBeats(project);
    Transport_Resume(0);
}

DWORD TransportUI_BeginTempoChange(tKWPROJECT* project, LONGLONG ticks) {
    State& s = S();
    if (!project || !(s.playing || s.previewing)) return 0;
    Project_UpdateLength(project, TRUE);
    s.reTempoTick = ticks;
    // The tempo before the edit, kept so that the position tick and ScalePreviewTime can go on
    // counting with it until EndTempoChange. It is also the return value, which is 0 if nothing
    // plays and no change was begun.
    s.reTempoTempo = TempoMap_GetTempoAt(&project->tempoMap, ticks);
    s.reTempoActive = true;
    TempoMap_RetempoSwitch = TRUE;
    return s.reTempoTempo;
}

void TransportUI_EndTempoChange(tKWPROJECT* project) {
    State& s = S();
    if (!s.reTempoActive || !project) return;
    // Without an engine there is no position to move, so just the mode is ended. This return comes
    // before the suspend and leaves nothing to resume.
    if (!EngineOn()) {
        s.reTempoActive = false;
        TempoMap_RetempoSwitch = FALSE;
        return;
    }
    // The position as the old tempo placed it: the entry that changed keeps its old tempo
    // for the conversion, so the play line stays on its beat.
    const LONGLONG now = Transport_GetPosEx(0);
    Transport_Suspend();
    {
        // The conversion with the old tempo writes the map for a moment, so the lock keeps the
        // renders from reading it. The scope ends before the length is updated and the positions
        // are converted back.
        ProjectWriteLock lock(project);
        TempoMap_TimeToTicksWithOverride(&project->tempoMap, now, &s.beats[kCursor], s.reTempoTick, s.reTempoTempo);
    }
    LoopBoundsToBeats(project);
    s.reTempoActive = false;
    TempoMap_RetempoSwitch = FALSE;
    Project_UpdateLength(project, TRUE);
    PositionsFromBeats(project);
    Engine_OnTempoChangeHook();
    // With only a preview running, the play range is set to the preview's loop: a start of 2 s and
    // a length of 3 s give a cursor of 2 s and an end of 5 s. Otherwise the end follows the
    // project's length in the new map.
    if (s.previewing && !TrackView_IsPlaying(MainView())) {
        s.play.cursor = s.preview.loopStart;
        s.play.end = s.preview.loopStart + s.preview.loopLength;
    } else {
        s.play.end = Project_GetLengthTime(project);
    }
    Transport_Resume(0);
}
