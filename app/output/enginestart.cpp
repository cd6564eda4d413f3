// Engine start-up and shutdown, the audio driver model chosen at start-up, and the mixer's
// preference questions answered from the preferences record (transportui.h).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

#include "app/base/prefs.h"
#include "app/midi/midiengine.h"
#include "app/midi/midihostsvc.h"
#include "app/output/frontend.h"
#include "app/project/media/media.h"
#include "app/render/engine/enginecb.h"
#include "app/prefsui/midiportprefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/project.h"
#include "app/record/recordcallback.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/midiports.h"
#include "app/render/mixer/projmixer.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvtransport.h"
#include "kernel/engine/system/audiosystem.h"
#include "kernel/foundation/kwstring.h"

using namespace frontend;

namespace {

// The passive-clock metric of the transport (its address is handed over).
constexpr DWORD kMetricPassiveClock = 256;
constexpr DWORD kMixerStartFlags = 0x51000;
constexpr DWORD kSurroundMapperFlag = 0x100;
constexpr DWORD kUnrouted = 0x80000000u;

// The view's table: what the timeline asks of the front end.
BOOL EngineIsPlaying() {
    return S().engine && Transport_IsPlaying();
}
BOOL EngineIsRecording() {
    return S().engine && Transport_IsRecording();
}
BOOL EngineIsPreviewPlaying() {
    return S().engine && Transport_IsPreviewPlaying();
}
LONGLONG EnginePosition() {
    return S().engine ? Transport_GetPosEx(0) : 0;
}
BOOL FrontEndRunning() {
    return S().playing || S().previewing;
}
void RefreshDisplays(int started) {
    if (started == 1) {
        if (Hooks().updateMeters) Hooks().updateMeters();
        if (Hooks().clearOverload) Hooks().clearOverload();
    } else {
        RefreshTimeDisplay(FALSE);
    }
}
// The view's tempo edits and replaced tempo maps concern the current project.
void BeginTempoChange(LONGLONG tick) {
    TransportUI_BeginTempoChange(Project_GetCurrent(), tick);
}
void EndTempoChange() {
    TransportUI_EndTempoChange(Project_GetCurrent());
}
void PositionsToBeats() {
    TransportUI_PositionsToBeats(Project_GetCurrent());
}
void PositionsFromBeats() {
    TransportUI_PositionsFromBeats(Project_GetCurrent());
}

TrackViewFrontEnd MakeViewTable() {
    TrackViewFrontEnd t{};
    t.play = TransportUI_Play;
    t.stop = TransportUI_Stop;
    t.seek = TransportUI_Seek;
    t.setCursorMusical = TransportUI_SetCursorMusical;
    t.stopRecord = TransportUI_StopRecord;
    t.stopPreview = TransportUI_StopPreview;
    t.openRecordDialog = nullptr;  // the record dialog's own
    t.isPlaying = EngineIsPlaying;
    t.isRecording = EngineIsRecording;
    t.isPreviewPlaying = EngineIsPreviewPlaying;
    t.position = EnginePosition;
    t.isRunning = FrontEndRunning;
    t.refreshDisplays = RefreshDisplays;
    t.flushBus = TransportUI_FlushBusOf;
    t.beginTempoChange = BeginTempoChange;
    t.endTempoChange = EndTempoChange;
    t.positionsToBeats = PositionsToBeats;
    t.positionsFromBeats = PositionsFromBeats;
    return t;
}
const TrackViewFrontEnd kViewTable = MakeViewTable();

// The preferences the mixer takes at start-up. Its buffer time (code 6) stays the engine's own
// (250 ms): at setting 10059's 350 ms the mixer renders in blocks that an output clock running
// faster than real time (the virtual card's, moved by hand) outruns, and a beat drops at the
// start of play. Every other code is answered as the query answers it.
LONG StartupPrefQuery(IKWMixer* mixer, ULONG_PTR context, DWORD code, void* out) {
    constexpr DWORD kBufferTime = 6;
    return code == kBufferTime ? 1 : TransportUI_OnMixerPrefQuery(mixer, context, code, out);
}

// The preview of a track's data as its plug-ins start, move and stop it.
const tKWMIDIPREVIEWCALLS kMidiPreviewCalls = {TransportUI_SeekMidiPreview, TransportUI_PreviewMidiEvent,
                                               TransportUI_StopMidiPreview};

// The model's stop of everything.
const tKWTRANSPORTSERVICES kModelTransport = {TransportUI_StopEverything};

}  // namespace

LONG TransportUI_InitEngine(DWORD transportFlags, DWORD mixerFlags) {
    State& s = S();
    AppPrefs* prefs = Prefs_Get();
    // The caller combined the flags before; the preference keeps the mapper's bit for later.
    if (prefs->allowUseOfSurroundMapper) prefs->mixerAudioCreationFlags |= kSurroundMapperFlag;
    HRESULT hr = Transport_Init(TransportUI_OnEngineNotify, reinterpret_cast<ULONG_PTR>(&s.client), transportFlags,
                                mixerFlags | kMixerStartFlags, nullptr);
    if (FAILED(hr)) return hr;
    const DWORD uiThread = Hooks().uiThread ? Hooks().uiThread() : GetCurrentThreadId();
    hr = Transport_SetAppGUIThreadID(uiThread);
    if (SUCCEEDED(hr)) hr = Transport_SetMetric(kMetricPassiveClock, &prefs->transportUsesPassiveClock);
    if (SUCCEEDED(hr)) hr = Midi_CreateEngine(&s.midi);
    // The process's first engine makes the model's track objects and answers the mixer's MIDI
    // messages (Midi_GetContext): a start after an earlier one in the same process takes that
    // engine again, not a fresh one that nothing plays through.
    if (SUCCEEDED(hr) && s.midi != Midi_GetEngine()) {
        Midi_EngineOps(s.midi)->release(s.midi);
        s.midi = nullptr;
        MidiEngine* process = Midi_GetEngine();
        hr = process ? Midi_EngineQueryInterface(process, IID_IKwMidiEngine, reinterpret_cast<void**>(&s.midi))
                     : E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) hr = Mixer_SetMixerPrefs(StartupPrefQuery, 0);
    if (FAILED(hr)) {
        if (s.midi) Midi_EngineOps(s.midi)->release(s.midi);
        s.midi = nullptr;
        Transport_Cleanup();
        return hr;
    }
    // The MIDI engine answers the mixer's MIDI messages of every project made from now on; a
    // MIDI input device's take is recorded when the record dialog has it armed.
    ProjMixer_InstallMidiCallbacks(reinterpret_cast<void*>(&Midi_MixerCallback), Midi_GetContext(),
                                   reinterpret_cast<void*>(&Midi_InputCallback));
    Midi_InstallRecordDeviceTest(&RecordDlg_IsDeviceFree);
    MidiHost_InstallPreviewCalls(&kMidiPreviewCalls);
    s.engine = true;
    TrackView_InstallFrontEnd(&kViewTable);
    EngineServices_InstallTransport(&kModelTransport);
    Prefs_LoadMidiPorts();
    TransportUI_TakeMidiPortChoices();
    // A stored driver model that is gone is forgotten: the engine's default plays.
    TransportUI_SelectDriverModel();
    return 0;
}

LONG TransportUI_Shutdown() {
    State& s = S();
    if (!s.engine.exchange(false)) return S_FALSE;
    Prefs_SaveMidiPorts();
    TrackView_InstallFrontEnd(nullptr);
    EngineServices_InstallTransport(nullptr);
    MidiHost_InstallPreviewCalls(nullptr);
    frontend::RemovePositionTick();
    s.playing = s.previewing = s.stopInProgress = false;
    SetChasing(false);
    const HRESULT hr = Transport_Cleanup();
    if (tKWMIXERCLIENT* c = MixerContext()) {
        c->previewStream = nullptr;
        c->previewObject = nullptr;
    }
    if (s.previewReader) s.previewReader->Release();
    s.previewReader = nullptr;
    s.preview = PreviewRequest{};
    s.client.playView = nullptr;
    s.client.previewWindow = nullptr;
    s.client.previewTrack = nullptr;
    s.client.project.store(nullptr);
    s.holdCount = 0;
    s.holdBits = 0;
    ProjMixer_InstallMidiCallbacks(nullptr, nullptr);
    Midi_InstallRecordDeviceTest(nullptr);
    if (s.midi) {
        // Time code and clock out end with the engine; the next start binds and switches them anew.
        Midi_EnableTimecodeOutput(s.midi, FALSE);
        Midi_EnableClockOutput(s.midi, FALSE);
        // The process's MIDI engine outlives this transport: a later start's input (time code
        // for chasing) must reach that start's transport, not this closed one.
        Midi_EngineUnbindTransport(s.midi);
        Midi_EngineOps(s.midi)->release(s.midi);
    }
    s.midi = nullptr;
    return hr;
}

namespace {
// New projects' mixers open the preferences' audio driver model and output device.
void TakeDriverChoice() {
    const AppPrefs* prefs = Prefs_Get();
    tKWMIXERPREFS* m = MixerPrefs_Get();
    m->driverModel = prefs->mixerDriverModel;
    KwStrCopyN(m->deviceName, prefs->mixerDriverModelName, sizeof m->deviceName);
    m->defaultOutput = prefs->defaultMasterPort;
    KwStrCopyN(m->defaultOutputLabel, prefs->defaultMasterPortLabel, sizeof m->defaultOutputLabel);
}
}  // namespace

void TransportUI_TakeMidiPortChoices() {
    const AppPrefs* prefs = Prefs_Get();
    tKWMIDIPORTPREFS* table = MidiPortPrefs_Get();
    static_assert(sizeof table->outEnabled == sizeof prefs->midiOutputEnabled, "one entry per port");
    static_assert(sizeof table->inEnabled == sizeof prefs->midiInputEnabled, "one entry per port");
    std::copy(std::begin(prefs->midiOutputEnabled), std::end(prefs->midiOutputEnabled), table->outEnabled);
    std::copy(std::begin(prefs->midiInputEnabled), std::end(prefs->midiInputEnabled), table->inEnabled);
    // The entries count the ports of the preferences' driver: new mixers list that driver's.
    MixerPrefs_Get()->midiDriverModel = static_cast<LONG>(prefs->midiDriverType);
}

void TransportUI_ReconfigureMixer(BOOL reopenOnly, DWORD options) {
    tKWPROJECT* p = Project_GetCurrent();
    if (!p) return;
    TransportUI_TakeMidiPortChoices();
    TakeDriverChoice();
    const AppPrefs* prefs = Prefs_Get();
    // The choices count the preferences' driver's ports: a mixer on another driver is set up
    // again on that one, a reopen would apply them to the wrong ports.
    if (reopenOnly && p->mixerProps.midiDriverModel == static_cast<LONG>(prefs->midiDriverType))
        ProjMixer_ReopenDevice(p);
    else
        ProjMixer_SetAudioDevice(p, prefs->mixerDriverModel, prefs->mixerDriverModelName,
                                 static_cast<LONG>(prefs->midiDriverType), options);
    // The tracks' MIDI plug-ins learn that the ports were set up anew.
    if (MidiEngine* midi = S().midi) Midi_EngineOps(midi)->notifyPortsChanged(midi, nullptr, nullptr, 1);
    TransportUI_ApplySyncSettings();
}

MidiEngine* TransportUI_GetMidiEngine() {
    return S().midi;
}

const DWORD* TransportUI_GetOutputRouting() {
    return S().outputRouting;
}

HRESULT TransportUI_SelectDriverModel() {
    AppPrefs* prefs = Prefs_Get();
    IEnumDriverModel* models = nullptr;
    HRESULT hr = Mixer_EnumDriverModels(&models);
    IMixerDriverModel* chosen = nullptr;
    char chosenName[260] = {};
    if (SUCCEEDED(hr) && models) {
        for (;;) {
            IMixerDriverModel* m = nullptr;
            ULONG got = 0;
            if (models->Next(1, &m, &got) != S_OK || !m) break;
            AUDIODRVMODEL id = 0;
            char name[260] = {};
            m->GetModel(&id);
            m->GetName(name, sizeof name);
            if (static_cast<LONG>(id) == prefs->mixerDriverModel &&
                (!prefs->mixerDriverModelName[0] || !std::strcmp(name, prefs->mixerDriverModelName))) {
                chosen = m;
                KwStrCopyN(chosenName, name, sizeof chosenName);
                break;
            }
            m->Release();
        }
        models->Release();
    }
    if (!chosen) {
        prefs->mixerDriverModel = 0;
        prefs->mixerDriverModelName[0] = 0;
        prefs->defaultMasterPort = 0;
        TakeDriverChoice();
        return FAILED(hr) ? hr : S_FALSE;
    }
    // The output device named by the label, else the first.
    LONG device = 0;
    if (prefs->defaultMasterPortLabel[0]) {
        LONG found = -1;
        if (chosen->FindPortIndex(&found, FALSE, prefs->defaultMasterPortLabel) == S_OK && found >= 0) device = found;
    }
    prefs->defaultMasterPort = device;
    // The routing table: the device, then its routing words unset. Setting 10093 counts the
    // words, never more than the table holds.
    DWORD* routing = S().outputRouting;
    const DWORD words = std::min<DWORD>(std::max<DWORD>(prefs->setting10093, 1), KW_OUTPUT_ROUTING_WORDS);
    routing[0] = static_cast<DWORD>(device);
    for (DWORD i = 1; i < words; ++i) routing[i] = kUnrouted;
    KwStrCopyN(prefs->mixerDriverModelName, chosenName, sizeof prefs->mixerDriverModelName);
    chosen->Release();
    TakeDriverChoice();
    return S_OK;
}

LONG TransportUI_OnMixerPrefQuery(IKWMixer*, ULONG_PTR, DWORD code, void* out) {
    if (!out) return 1;
    AppPrefs* p = Prefs_Get();
    const auto wide = [out](LONGLONG v) {
        *static_cast<LONGLONG*>(out) = v;
        return 0L;
    };
    const auto narrow = [out](LONG v) {
        *static_cast<LONG*>(out) = v;
        return 0L;
    };
    switch (code) {
        case 6: return wide(p->playbackBuffer);
        case 7: {
            const LONGLONG circbuf = p->playbackBuffer * static_cast<LONGLONG>(p->mixerCircbufMultiplier) / 2;
            std::atomic_ref<LONGLONG>(p->mixerStreamBuffer).store(circbuf);
            return wide(circbuf);
        }
        case 10: return wide(p->setting10099);
        case 11: return wide(p->setting10100);
        case 18: {
            // The current project's rate (its mixer block), else the rate of new projects.
            LONG rate = 0;
            if (tKWPROJECT* project = Project_GetCurrent()) rate = project->mixerProps.sampleRate;
            return narrow(rate > 0 ? rate : static_cast<LONG>(p->setting10080));
        }
        case 64: return narrow(p->maxNumberOfFXPerGraph);
        case 96: return narrow(static_cast<LONG>(p->setting10088));
        case 97: return narrow(static_cast<LONG>(p->meterPeakSampleSize));
        case 112: return narrow(static_cast<LONG>(p->setting10127));
        case 113: return narrow(static_cast<LONG>(p->setting10129));
        case 114: return narrow(p->try24BitPackedFirstOnPlay);
        case 115: return narrow(p->setting10168);
        case 116: return narrow(p->try24BitPackedFirstOnRec);
        case 128: return narrow(p->setting10131);
        case 129: return narrow(p->setting10132);
        case 130: return narrow(p->keepAudioPortsOpen ? 0 : 1);
        case 131: return narrow(p->groupFxWithBuses);
        case 144: return narrow(p->autoRecordLatency);
        case 145: return wide(p->recordLatencyBias);
        default: return 1;
    }
}
