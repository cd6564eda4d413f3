// The engine object: creation, the operation table, the track-host list with stable ids, the
// model's service table, the mixer's two callbacks and the dispatch of their messages. The
// host list is changed on the UI thread (and the load worker) under the engine lock; block
// fills only try that lock.
#include <algorithm>
#include <cstring>
#include <new>

#include "app/midi/midifilereader.h"
#include "app/midi/midifilewriter.h"
#include "app/midi/midiforms.h"
#include "app/midi/midihostsvc.h"
#include "app/midi/midiplugchain.h"
#include "app/midi/midisched.h"
#include "app/midi/miditrackhost.h"
#include "app/project/media/media.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/undo_services.h"
#include "kernel/engine/midimixer.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/engine/transport/transport.h"
#include "kernel/plugins/midifx.h"
#include "platform/realtime.h"
#include "kernel/foundation/installcheck.h"

namespace {

std::atomic<MidiEngine*> g_engine{nullptr};
std::atomic<const tKWMIDIPORTSERVICES*> g_ports{nullptr};

HRESULT CreateTrackObject(tKWMIDIOBJECT** out) {
    return Midi_CreateTrackHost(Midi_GetEngine(), out);
}

const tKWMIDISERVICES kServices = {CreateTrackObject, MidiFile_WriteEmpty};

// The media code opens every media file with the MIDI reader first, one stream. The file is
// read whole, so its handle is not kept: a held file could not be saved over by its own track.
HRESULT OpenMediaReader(const char* path, IKwMediaFile** out) {
    return MidiFile_OpenReader(path, out, FALSE, TRUE);
}

void DestroyEngine(MidiEngine* e) {
    // Hosts the project still holds stop reaching the engine (the list holds no references).
    EnterCriticalSection(&e->lock);
    std::vector<MidiTrackHost*> hosts;
    hosts.swap(e->hosts);
    LeaveCriticalSection(&e->lock);
    for (MidiTrackHost* h : hosts) h->engine = nullptr;
    MidiEngine* self = e;
    g_engine.compare_exchange_strong(self, nullptr);
    if (e->recording) MidiSeq_Release(e->recording);
    if (e->inputQueue) e->inputQueue->Release();
    if (IKWTransport* t = e->transport.exchange(nullptr)) t->Release();
    delete e;
}

}  // namespace

HRESULT Midi_EngineQueryInterface(MidiEngine* e, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IKwMidiEngine) return E_NOINTERFACE;
    *out = e;
    ++e->refs;
    return S_OK;
}
ULONG Midi_EngineAddRef(MidiEngine* e) {
    return ++e->refs;
}
ULONG Midi_EngineRelease(MidiEngine* e) {
    const ULONG n = --e->refs;
    if (n == 0) DestroyEngine(e);
    return n;
}
// Held from the first bind until the engine shuts down: the input thread reads it without a
// lock, so it is never let go while input may arrive.
HRESULT Midi_EngineBindTransport(MidiEngine* e) {
    if (!e) return E_POINTER;
    if (e->transport.load()) return S_OK;
    IKWTransport* t = nullptr;
    if (FAILED(Transport_QueryInternalInterface(IID_IKWTransport, reinterpret_cast<void**>(&t))) || !t) return S_FALSE;
    IKWTransport* none = nullptr;
    if (!e->transport.compare_exchange_strong(none, t)) t->Release();
    return S_OK;
}
HRESULT Midi_EngineUnbindTransport(MidiEngine* e) {
    if (!e) return E_POINTER;
    IKWTransport* t = e->transport.exchange(nullptr);
    if (!t) return S_FALSE;
    t->Release();
    return S_OK;
}
static HRESULT OpNotImpl2(MidiEngine*, void*, void*) {
    return E_NOTIMPL;
}
static HRESULT OpNotImpl1(MidiEngine*, void*) {
    return E_NOTIMPL;
}
// A held reference to every track host, taken under the engine lock (false: no memory for the
// list, and nothing held). The caller releases each one.
static bool HoldHosts(MidiEngine* e, std::vector<MidiTrackHost*>* hosts) {
    EnterCriticalSection(&e->lock);
    try {
        *hosts = e->hosts;
    } catch (...) {
        LeaveCriticalSection(&e->lock);
        return false;
    }
    for (MidiTrackHost* h : *hosts) MidiTrackHost_AddRef(h);
    LeaveCriticalSection(&e->lock);
    return true;
}

// The project's ports were set up anew: every track's MIDI plug-ins are told (a notice that
// is zero but for its kind), and a track loaded before the ports were there takes the port
// its record named. The hosts are held, not the engine lock, meanwhile.
HRESULT Midi_NotifyPortsChanged(MidiEngine* e, void*, void*, DWORD mask) {
    if (!(mask & 1)) return S_FALSE;
    if (!e) return E_POINTER;
    std::vector<MidiTrackHost*> hosts;
    if (!HoldHosts(e, &hosts)) return E_OUTOFMEMORY;
    MidiPlugInNotice notice{};
    notice.kind = KWMIDINOTICE_PORT;
    for (MidiTrackHost* h : hosts) {
        if (h->plugins && h->plugins->kernel) MidiTrackHost_PostNotice(h, notice);
        // A track loaded before its project's ports were set up takes the port it was saved on.
        MidiTrackHost_TakeSavedPort(h);
        MidiTrackHost_Release(h);
    }
    return S_OK;
}
// Each host re-attaches the data of a changed media file. The hosts are held, not the engine
// lock, while they do: the attach takes the project write lock, which a block fill's read
// lock would otherwise wait on behind the engine lock.
HRESULT Midi_RecheckTrackMedia(MidiEngine* e) {
    if (!e) return E_POINTER;
    std::vector<MidiTrackHost*> hosts;
    if (!HoldHosts(e, &hosts)) return E_OUTOFMEMORY;
    for (MidiTrackHost* h : hosts) {
        MidiTrackHost_RecheckMedia(h);
        MidiTrackHost_Release(h);
    }
    return S_OK;
}

namespace {

void DestroySlot(MidiEnginePlugInSlot* slot, BOOL free) {
    if (slot->engine) Midi_EngineRelease(slot->engine);
    slot->engine = nullptr;
    delete slot->desc;
    slot->desc = nullptr;
    if (free) delete slot;
}
HRESULT SlotAnswersNothing(MidiEnginePlugInSlot*) {
    return S_OK;
}
// Looks up every host's output port, to no further effect.
HRESULT SlotCheckPorts(MidiEnginePlugInSlot* slot) {
    MidiEngine* e = slot->engine;
    if (!e) return S_FALSE;
    EnterCriticalSection(&e->lock);
    for (MidiTrackHost* h : e->hosts) (void)MidiTrackHost_GetPort(h);
    LeaveCriticalSection(&e->lock);
    return S_OK;
}
const MidiEnginePlugInSlotOps kSlotOps = {DestroySlot, SlotAnswersNothing, SlotCheckPorts, SlotAnswersNothing,
                                          SlotAnswersNothing};

HRESULT CreateSequence(MidiEngine*, void*, IKwMidiSequence** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    MidiSeqData* s = nullptr;
    const HRESULT hr = MidiSeq_Create(&s);
    if (SUCCEEDED(hr)) *out = s;
    return hr;
}

}  // namespace

HRESULT MidiEngine_CreatePlugInSlot(MidiEngine* e, MidiEnginePlugInSlot** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* slot = new (std::nothrow) MidiEnginePlugInSlot{&kSlotOps, e, 2, new (std::nothrow) MidiPlugInDesc()};
    if (!slot || !slot->desc) {
        if (slot) delete slot->desc;
        delete slot;
        return E_OUTOFMEMORY;
    }
    if (e) Midi_EngineAddRef(e);
    slot->ops->start(slot);
    *out = slot;
    return S_OK;
}

namespace {

const MidiEngineOps kOps = {Midi_EngineQueryInterface, Midi_EngineAddRef,        Midi_EngineRelease,
                            Midi_EngineBindTransport,  Midi_CreateTrackHost,     OpNotImpl2,
                            OpNotImpl1,                Midi_NotifyPortsChanged,  Midi_FinishTrackLoading,
                            Midi_BeginRecording,       Midi_SaveRecording,       Midi_AddRecordedEvents,
                            Midi_SetClockOutput,       Midi_GetClockOutput,      Midi_SetClockStart,
                            Midi_CheckClockOutput,     Midi_EnableClockOutput,   Midi_IsClockOutputOff,
                            Midi_SetTimecodeOutput,    Midi_GetTimecodeOutput,   Midi_SetTimecodeOffset,
                            Midi_CheckTimecodeOutput,  Midi_EnableTimecodeOutput, Midi_IsTimecodeOutputOff,
                            Midi_RecheckTrackMedia,    MidiEngine_CreatePlugInSlot, CreateSequence,
                            MidiEngine_NotifyPreviewStopped};

// The per-port messages need the per-port block of message 0 and a port index in range.
bool PortInRange(const MidiEngine* e, LONG port) {
    return e->prepared && port >= 0 && port < e->portCount;
}

// A control-thread message: the project read lock (waited for: no real-time thread), then
// the engine lock.
struct ControlLocks {
    ControlLocks(MidiEngine* e, tKWPROJECT* p) : engine(e), project(p) {
        if (project) Project_Lock(project, 0);
        EnterCriticalSection(&engine->lock);
    }
    ~ControlLocks() {
        LeaveCriticalSection(&engine->lock);
        if (project) Project_Unlock(project, 0);
    }
    ControlLocks(const ControlLocks&) = delete;
    ControlLocks& operator=(const ControlLocks&) = delete;
    MidiEngine* engine;
    tKWPROJECT* project;
};

}  // namespace

tKWPROJECT* Midi_Project(tKWPROJECT* p) {
    return p ? p : Project_GetCurrent();
}

void Midi_InstallPortServices(const tKWMIDIPORTSERVICES* services) {
    g_ports.store(services);
}
KW_INSTALL_TABLE("MIDI output ports", g_ports.load());

const tKWMIDIPORTSERVICES* Midi_PortServices() {
    return g_ports.load();
}

HRESULT Midi_CreateEngine(MidiEngine** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* e = new (std::nothrow) MidiEngine();
    if (!e) return E_OUTOFMEMORY;
    e->ops = &kOps;
    e->context.engine = e;
    const HRESULT queued = OPT_CreateEventQueue(&e->inputQueue, 64);
    if (FAILED(queued)) {
        delete e;
        return queued;
    }
    MidiEngine* none = nullptr;
    // The first engine is the process's: it makes the model's track objects.
    if (g_engine.compare_exchange_strong(none, e)) ++e->refs;
    return Midi_EngineQueryInterface(e, IID_IKwMidiEngine, reinterpret_cast<void**>(out));
}

const MidiEngineOps* Midi_EngineOps(MidiEngine* e) {
    return e ? e->ops : nullptr;
}

MidiEngine* Midi_GetEngine() {
    if (MidiEngine* e = g_engine.load()) return e;
    MidiEngine* made = nullptr;
    if (FAILED(Midi_CreateEngine(&made))) return nullptr;
    // The process's engine keeps the reference Midi_CreateEngine gave it; this one goes.
    Midi_EngineRelease(made);
    return g_engine.load();
}

tKWMIDICONTEXT* Midi_GetContext() {
    MidiEngine* e = Midi_GetEngine();
    return e ? &e->context : nullptr;
}

void Midi_InstallServices() {
    MidiServices_Install(&kServices);
    Media_SetMidiFileReader(OpenMediaReader);
    static const tKWMIDIUNDOHANDLERS kUndo = {MidiSeq_WriteTrackRange, MidiSeq_ReadTrackRange, MidiSeq_WriteTrackState,
                                             MidiSeq_ReadTrackState, Midi_ReevaluateMidiTracks};
    UndoServices_InstallMidiHandlers(&kUndo);
}

HRESULT Midi_CreateTrackHost(MidiEngine* engine, tKWMIDIOBJECT** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!engine) return E_OUTOFMEMORY;
    MidiTrackHost* h = nullptr;
    HRESULT hr = MidiTrackHost_Create(engine, &h);
    if (FAILED(hr)) return hr;
    bool added = true;
    EnterCriticalSection(&engine->lock);
    try {
        engine->hosts.push_back(h);
        h->id = engine->nextHostId++;
    } catch (...) {
        added = false;
    }
    LeaveCriticalSection(&engine->lock);
    if (!added) {
        h->engine = nullptr;
        MidiTrackHost_Release(h);
        return E_OUTOFMEMORY;
    }
    *out = &h->head;
    return S_OK;
}

void Midi_RemoveTrackHost(MidiEngine* engine, MidiTrackHost* h) {
    if (!engine) return;
    EnterCriticalSection(&engine->lock);
    auto it = std::find(engine->hosts.begin(), engine->hosts.end(), h);
    const bool found = it != engine->hosts.end();
    if (found) engine->hosts.erase(it);
    // A preview of its data plays on as a file would, without its plug-ins and settings.
    if (engine->preview.host == h) engine->preview.host = nullptr;
    // The host's queued events and notes stay: note-offs still go out, events are dropped
    // when they come up (their host is no longer found). A fill in progress holds the lock,
    // so none reads the host after this.
    LeaveCriticalSection(&engine->lock);
    if (found) h->engine = nullptr;
}

LONG Midi_GetTrackHostCount(MidiEngine* engine) {
    if (!engine) return 0;
    EnterCriticalSection(&engine->lock);
    const LONG n = static_cast<LONG>(engine->hosts.size());
    LeaveCriticalSection(&engine->lock);
    return n;
}

// The preview port's lists are reserved with the others; these empty them.
HRESULT Midi_AllocPreviewPortLists(MidiEngine* e) {
    if (!e->prepared) return E_UNEXPECTED;
    MidiPortState& s = e->ports[size_t(e->portCount)];
    s.queue.clear();
    s.noteOffs.clear();
    return S_OK;
}

HRESULT Midi_FreePreviewPortLists(MidiEngine* e) {
    if (e->prepared) Midi_AllocPreviewPortLists(e);
    return S_OK;
}

HRESULT Midi_SendAllNotesOff(tKWPROJECT* project, LONG port) {
    const tKWMIDIPORTSERVICES* svc = Midi_PortServices();
    if (!svc || !svc->sendNow || !svc->count) return S_FALSE;
    const LONG n = svc->count(project);
    for (LONG i = port < 0 ? 0 : port; i < (port < 0 ? n : port + 1); ++i)
        for (DWORD c = 0; c < 16; ++c)
            if (svc->sendNow(project, i, (0xB0 | c) | (123u << 8)) != S_OK) return port < 0 ? S_OK : S_FALSE;
    return S_OK;
}

void Midi_SetHostResyncFlags(MidiEngine* e, DWORD value, DWORD flags, LONG port) {
    for (MidiTrackHost* h : e->hosts)
        if (port < 0 || h->portIndex == port) MidiTrackHost_SetResync(h, value, flags, -1);
}

MidiTrackHost* Midi_FindHost(MidiEngine* e, LONG id) {
    for (MidiTrackHost* h : e->hosts)
        if (h->id == id) return h;
    return nullptr;
}

HRESULT Midi_FinishTrackLoading(MidiEngine* engine, tKWPROJECT* project) {
    if (!project) return E_INVALIDARG;
    if (!engine) engine = Midi_GetEngine();
    // The hosts are found through the project's own tracks, which belong to the thread that
    // reads it: no other project's host or track is touched, and none can go meanwhile.
    HRESULT hr = S_FALSE;
    const LONG n = Project_GetTrackCount(project);
    for (LONG i = 0; i < n; ++i) {
        tKWTRACK* t = Project_GetTrack(project, i);
        if (!t || t->kind != KWTRACK_MIDI) continue;
        MidiTrackHost* h = MidiTrackHost_FromObject(static_cast<tKWMIDIOBJECT*>(t->midiObject));
        if (h && h->engine == engine) hr = MidiTrackHost_ApplyBlob(h);
    }
    return hr;
}

HRESULT Midi_OnMixerMessage(MidiEngine* e, tKWPROJECT* project, DWORD code, LONG port, MidiEventBuffer* stream,
                            void* data, ULONG size, LONGLONG time, LONGLONG length) {
    if (!e) return E_POINTER;
    tKWPROJECT* p = Midi_Project(project);
    switch (code) {
        case 0: {
            if (port >= 0) return S_OK;
            ControlLocks locks(e, p);
            return Midi_AllocPortStates(e, p);
        }
        case 1: {
            if (port >= 0) return S_OK;
            ControlLocks locks(e, p);
            Midi_FreePortStates(e);
            return S_OK;
        }
        case 2: {
            if (!PortInRange(e, port)) return S_OK;
            ControlLocks locks(e, p);
            return Midi_StartPort(e, p, port, time);
        }
        case 4: {
            // The clock port's stream opened: its receiver learns where the clock starts.
            const tKWMIDIPORTSERVICES* svc = Midi_PortServices();
            if (PortInRange(e, port) && Midi_IsClockPort(e, port) && svc && svc->sendNow)
                svc->sendNow(p, port, Midi_SongPositionMessage(e->clock.startTick));
            return S_OK;
        }
        case 5:
        case 9: {
            // 5 stops every port (the mixer's message), 9 the notifying port.
            if (code == 5 && port >= 0) return S_OK;
            if (code == 9 && !PortInRange(e, port)) return S_OK;
            ControlLocks locks(e, p);
            return e->prepared ? Midi_StopPorts(e, p, code == 5 ? -1 : port, time) : S_OK;
        }
        case 11: {
            if (!PortInRange(e, port)) return S_OK;
            ControlLocks locks(e, p);
            Midi_SeekPort(e, p, port, time);
            return S_OK;
        }
        case 12: {
            if (!data || size < sizeof(_tag_looppoint) || (port >= 0 && !PortInRange(e, port))) return S_OK;
            ControlLocks locks(e, p);
            if (e->prepared) Midi_SetLoopRecord(e, p, port, static_cast<const _tag_looppoint*>(data));
            return S_OK;
        }
        case 26: {
            if (!data || size < sizeof(_tag_looppoint)) return S_OK;
            ControlLocks locks(e, p);
            return e->prepared ? Midi_SetPreviewLoop(e, p, static_cast<const _tag_looppoint*>(data)) : S_OK;
        }
        case 13: {
            if (!PortInRange(e, port) || !stream) return KWMIDIENG_S_NOTHING;
            KwRealTimeScope realTime;
            return Midi_RenderPortBlock(e, p, port, stream, time, length);
        }
        case 14:
        case 15: {
            if (port >= 0) return S_OK;
            ControlLocks locks(e, p);
            return code == 14 ? Midi_AllocPreviewPortLists(e) : Midi_FreePreviewPortLists(e);
        }
        case 28:
        case 29: return E_NOTIMPL;
        case 32:
        case 33: return S_FALSE;
        case 47: {
            if (!p || !data || size < sizeof(double) + 2 * sizeof(DWORD)) return S_FALSE;
            ControlLocks locks(e, p);
            const double bpm = Midi_TempoAtStreamTime(e, p, port, time);
            auto* out = static_cast<BYTE*>(data);
            std::memcpy(out, &bpm, sizeof bpm);
            const DWORD none[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
            std::memcpy(out + sizeof bpm, none, sizeof none);
            return S_OK;
        }
        case 16:
        case 19:
        case 25:
        case 27: return Midi_OnPreviewMessage(e, p, &e->context, code, port, stream, -1, time, length);
        default: return S_OK;
    }
}

HRESULT Midi_MixerCallback(IKWMixer*, DWORD code, void* context, IKWMIDIMixerOut* proxy, LONGLONG position, double, void* data,
                           ULONG size, LONGLONG time1, LONGLONG time2) {
    auto* c = static_cast<tKWMIDICONTEXT*>(context);
    if (!c || !c->engine) return S_OK;
    LONG port = -1;
    if (proxy) port = proxy->GetIndex();
    MidiEventBuffer* stream = code == 13 || code == 27 ? static_cast<MidiEventBuffer*>(data) : nullptr;
    // The preview's messages see the record that names what is previewed and where the
    // calling mixer stands.
    if (code == 16 || code == 19 || code == 25 || code == 27)
        return Midi_OnPreviewMessage(c->engine, Midi_Project(c->project), c, code, port, stream, position, time1, time2);
    return Midi_OnMixerMessage(c->engine, c->project, code, port, stream, data, size, time1, time2);
}

// The kernel's input thread. The 64-bit arrival time comes as its two halves (d low, e high);
// all ones (what the mixer's sources pass) is none.
HRESULT Midi_InputCallback(IKWMixer*, DWORD code, void* context, ULONG_PTR a, ULONG_PTR b, DWORD sourceId, DWORD,
                           DWORD d, DWORD e) {
    auto* c = static_cast<tKWMIDICONTEXT*>(context);
    if (!c || !c->engine) return code >= 35 && code <= 46 ? S_OK : S_FALSE;
    const LONGLONG time = d == 0xFFFFFFFFu && e == 0xFFFFFFFFu ? -1 : LONGLONG((ULONGLONG(e) << 32) | d);
    return Midi_OnInputMessage(c->engine, c, code, a, b, LONG(sourceId), time);
}
