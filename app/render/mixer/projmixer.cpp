// The mixer properties block: defaults from the mixer preferences, copies and counts, and the
// bus and port lists filled from the engine mixer (named, numbered and sorted in the project's
// order), the saved bus states applied to the engine buses, and the block taken over from a
// new block.
#include "app/render/mixer/projmixer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/project/files/streamio.h"
#include "app/project/model/dlscollections.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/modeltypes.h"
#include "app/project/model/project.h"
#include "app/render/engine/busoutput.h"
#include "app/render/engine/enginecb.h"
#include "app/render/mixer/busclient.h"
#include "app/render/mixer/busstate.h"
#include "app/render/mixer/mixerlist.h"
#include "app/render/mixer/mixersetup.h"
#include "app/render/mixer/mixerstate.h"
#include "app/render/mixer/softsynth.h"
#include "app/render/mixer/viewhooks.h"
#include "app/tracklist/busnames.h"
#include "kernel/engine/midimixer.h"
#include "kernel/engine/record.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/kwstring.h"
#include "platform/memory.h"
#include "kernel/foundation/installcheck.h"

namespace {

tKWMIXERPREFS g_prefs;
bool g_prefsSet = false;
// Installed at start-up by the record side (RecordCallback_Install).
std::atomic<KWRECORDCALLBACK> g_recordCallback{nullptr};
std::atomic<void*> g_midiOutCallback{nullptr};
std::atomic<void*> g_midiOutContext{nullptr};
std::atomic<void*> g_midiInCallback{nullptr};

LONG Clamp(LONG v, LONG lo, LONG hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

_tmixerprops* Block(tKWPROJECT* p) {
    return p ? &p->mixerProps : nullptr;
}

HRESULT NewList(tKWLIST** list) {
    return KwList_CreateExZ(list, sizeof(void*), 0, 0, KWLIST_ANYTHREAD, 0, 0, 0);
}

HRESULT Append(tKWLIST* list, void* word) {
    return KwList_InsertList(list, list->nItems, &word, 1);
}

IKWMixerIn* BusWord(tKWLIST* list, LONG i) {
    return static_cast<IKWMixerIn*>(KwList_Word(list, i));
}

// Releases what a list holds and the list; `release` lets each item go first.
template <typename Fn>
void FreeList(tKWLIST*& list, Fn&& release) {
    if (!list) return;
    for (LONG i = 0; i < list->nItems; ++i) release(static_cast<IUnknown*>(KwList_Word(list, i)));
    KwList_Destroy(list);
    list = nullptr;
}

// The client list the engine keeps for the program on a MIDI port: an output's port proxy, an
// input's source.
KwPortClients& ClientsOfPort(IKWMIDIMixerOut* port) {
    return *static_cast<KwMidiPortProxy*>(port);
}
KwPortClients& ClientsOfPort(IKWMixerMIDIOut* port) {
    return *static_cast<KwMidiSource*>(port);
}

// A port's records are shaped like a bus's; keys 0 and 3 are never a port record's.
bool PortClientKey(LONG key) {
    return key != 0 && key != 3;
}

// The port's client records hear `code` with the port as their owner (held in the owner word
// of the record, where a bus's record holds its bus); a port without a list gets an empty one.
HRESULT AdoptPortClients(KwPortClients& holder, IUnknown* port, LONG code) {
    auto* list = static_cast<tKWLIST*>(holder.ClientList());
    if (!list) {
        const HRESULT hr = KwList_CreateExZ(&list, sizeof(void*), 0, 0, KWLIST_ANYTHREAD, 0, 0, 0);
        if (SUCCEEDED(hr)) holder.SetClientList(list, 0);
        return hr;
    }
    for (LONG i = 0; i < list->nItems; ++i) {
        auto* r = static_cast<BusClientRecord*>(KwList_Word(list, i));
        if (!r || !PortClientKey(r->key)) continue;
        r->bus = reinterpret_cast<IKWMixerIn*>(port);
        r->ops->changed(r, code);
    }
    return S_OK;
}

// Destroys the port's client records and list.
void DestroyPortClients(KwPortClients& holder) {
    auto* list = static_cast<tKWLIST*>(holder.ClientList());
    holder.SetClientList(nullptr, 0);
    if (!list) return;
    for (LONG i = 0; i < list->nItems; ++i)
        if (auto* r = static_cast<BusClientRecord*>(KwList_Word(list, i))) r->ops->destroy(r, 1);
    KwList_Destroy(list);
}

// Client records of buses are destroyed when the project lets them go for good (save) or
// their bus has left the engine; those of MIDI ports likewise, or when the port is no longer
// enabled.
bool FreeLists(_tmixerprops* m, BOOL save) {
    const bool any = m->busList || m->audioInList || m->midiOutList || m->midiInList;
    FreeList(m->busList, [save](IUnknown* u) {
        auto* bus = static_cast<IKWMixerIn*>(u);
        if (save || bus->GetId() == -1) ProjMixer_DestroyBusClients(bus);
        bus->Release();
    });
    FreeList(m->audioInList, [](IUnknown* u) { u->Release(); });
    FreeList(m->midiOutList, [save](IUnknown* u) {
        auto* port = static_cast<IKWMIDIMixerOut*>(u);
        if (save || port->IsEnabled() != S_OK) DestroyPortClients(ClientsOfPort(port));
        port->Release();
    });
    FreeList(m->midiInList, [save](IUnknown* u) {
        auto* port = static_cast<IKWMixerMIDIOut*>(u);
        if (save || port->IsDisabled()) DestroyPortClients(ClientsOfPort(port));
        port->Release();
    });
    return any;
}

// The engine's buses of the kinds the project lists; each client record hears `code`.
HRESULT CollectBuses(IKWMixer* mixer, tKWLIST* list, LONG code) {
    for (LONG kind : {KWBUS_PREVIEW, KWBUS_MASTER, KWBUS_SUB, KWBUS_FX, KWBUS_SYNTH}) {
        const LONG n = kind == KWBUS_PREVIEW || kind == KWBUS_MASTER ? 1 : mixer->NumBusTypePorts(kind);
        for (LONG i = 0; i < n; ++i) {
            IKWMixerIn* bus = nullptr;
            if (FAILED(mixer->EnumBus(&bus, kind, DWORD(i))) || !bus) continue;
            HRESULT hr = Append(list, bus);
            if (FAILED(hr)) {
                bus->Release();
                return hr;
            }
            if (tKWLIST* clients = ProjMixer_GetBusClients(bus)) {
                for (LONG c = 0; c < clients->nItems; ++c) {
                    auto* r = static_cast<BusClientRecord*>(KwList_Word(clients, c));
                    if (!r) continue;
                    r->bus = bus;
                    r->ops->changed(r, code);
                }
            } else {
                hr = ProjMixer_EnsureBusClients(bus);
                if (FAILED(hr)) return hr;
            }
        }
    }
    return S_OK;
}

// The mixer's audio record ports, in its order.
HRESULT CollectRecordPorts(IKWMixer* mixer, tKWLIST* list) {
    for (KwRecordPort* port : static_cast<KwMixer*>(mixer)->RecordPorts()) {
        IUnknown* u = static_cast<IKWMixerOut*>(port);
        u->AddRef();
        const HRESULT hr = Append(list, u);
        if (FAILED(hr)) {
            u->Release();
            return hr;
        }
    }
    return S_OK;
}

// The mixer's enabled MIDI ports: the outputs the program sends to (its port proxies) and the
// inputs it records from (its sources); the counts go into the block.
HRESULT CollectMidiPorts(IKWMixer* mixer, _tmixerprops* m, LONG code) {
    KwMixerMidi& midi = static_cast<KwMixer*>(mixer)->Midi();
    m->midiOutCount = m->midiInCount = 0;
    IEnumMIDIMixerIn* outs = nullptr;
    HRESULT hr = S_OK;
    if (SUCCEEDED(midi.EnumMIDIIn(&outs)) && outs) {
        IKWMIDIMixerOut* port = nullptr;
        while (SUCCEEDED(hr) && outs->Next(1, &port, nullptr) == S_OK && port) {
            // A port's place in the list is the number the MIDI engine fills its blocks by.
            port->SetIndex(-1);
            if (port->IsEnabled() == S_OK && SUCCEEDED(hr = Append(m->midiOutList, port))) {
                port->SetIndex(m->midiOutCount);
                ++m->midiOutCount;
                hr = AdoptPortClients(ClientsOfPort(port), port, code);
                continue;
            }
            port->Release();
        }
        outs->Release();
    }
    IEnumMIDIMixerOut* ins = nullptr;
    if (SUCCEEDED(hr) && SUCCEEDED(midi.EnumMIDIOut(&ins)) && ins) {
        IKWMixerMIDIOut* port = nullptr;
        while (SUCCEEDED(hr) && ins->Next(1, &port, nullptr) == S_OK && port) {
            // An input's place in the list is the device number its blocks and takes carry.
            if (!port->IsDisabled() && SUCCEEDED(hr = Append(m->midiInList, port))) {
                port->SetId(DWORD(m->midiInCount));
                ++m->midiInCount;
                hr = AdoptPortClients(ClientsOfPort(port), port, code);
                continue;
            }
            port->Release();
        }
        ins->Release();
    }
    return hr;
}

// Where a bus sorts: kind first (preview, master, sub, FX, soft synth), then its number.
int KindRank(LONG kind) {
    switch (kind) {
        case KWBUS_PREVIEW:
            return 0;
        case KWBUS_MASTER:
            return 1;
        case KWBUS_SUB:
            return 2;
        case KWBUS_FX:
            return 3;
        case KWBUS_SYNTH:
            return 4;
        default:
            return 5;
    }
}

// The envelope set of an engine bus for the mixing thread: its track view record's, looked up
// without touching the list (the caller holds the project's read lock).
const EnvelopeSet* EngineBusEnvelopes(tKWPROJECT* p, IKWMixerIn* bus) {
    return p && ProjMixer_IsBusInList(p, bus) ? ProjMixer_GetBusEnvelopes(bus) : nullptr;
}

// The model's table: the project's block is filled and released through it.
// The project is going away: the records its windows attached to the engine buses point at it
// and go with it, whatever the caller keeps.
void ModelFreeMixer(tKWPROJECT* p, BOOL) {
    ProjMixer_ReleaseBusFxCallback(p);
    ProjMixer_FreeBusLists(p, TRUE);
    if (p) ProjMixer_SetBusStateStream(&p->mixerProps, nullptr);
}

const tKWMIXERSERVICES kServices = {ProjMixer_InitMixerProps, ModelFreeMixer, ProjMixer_ApplyMixerProps,
                                    ProjMixer_HasSynthOutput, ProjMixer_AddDefaultSynthBus};
const tKWFILEMIXERSERVICES kFileServices = {ProjMixer_WriteMixerList,   ProjMixer_ReadMixerList,
                                            ProjMixer_BuildLegacyBuses, ProjMixer_PersistState,
                                            ProjMixer_CreateState,      ProjMixer_FindBusState,
                                            ProjMixer_FindBusFx};

}  // namespace

void ProjMixer_InstallServices() {
    MixerServices_Install(&kServices);
    DlsServices_Install(ProjMixer_GetDlsSynth);
    ProjFile_InstallMixerServices(&kFileServices);
    Engine_InstallBusEnvelopeSource(&EngineBusEnvelopes);
}

void MixerPrefs_SetDefaults(tKWMIXERPREFS* prefs) {
    if (!prefs) return;
    *prefs = tKWMIXERPREFS{};
    prefs->mixerType = KWMIXER_STEREO;
    prefs->busCount = 0;
    prefs->sampleRate = 44100;
    prefs->bitDepth = 16;
    prefs->defaultOutput = 0;
    prefs->centerLfeOutput = 1;
    prefs->rearOutput = 2;
    KwStrCopyN(prefs->defaultOutputLabel, "Output 1/2", sizeof prefs->defaultOutputLabel);
}

tKWMIXERPREFS* MixerPrefs_Get() {
    if (!g_prefsSet) {
        MixerPrefs_SetDefaults(&g_prefs);
        g_prefsSet = true;
    }
    return &g_prefs;
}

void ProjMixer_InitMixerProps(_tmixerprops* m) {
    if (!m) return;
    const tKWMIXERPREFS* prefs = MixerPrefs_Get();
    m->mixerType = prefs->mixerType == KWMIXER_SURROUND ? KWMIXER_SURROUND : KWMIXER_STEREO;
    m->channelCount = m->mixerType == KWMIXER_SURROUND ? 6 : 2;
    m->driverModel = prefs->driverModel;
    KwStrCopyN(m->deviceName, prefs->deviceName, sizeof m->deviceName);
    m->midiDriverModel = prefs->midiDriverModel;
    m->midiDriverOption = 1;
    m->busCount = Clamp(prefs->busCount, 0, KWMIXER_MAX_BUSES);
    m->fxBusCount = 0;
    m->synthBusCount = 0;
    m->formatTag = 1;
    m->sampleRate = prefs->sampleRate;
    m->bitDepth = prefs->bitDepth;
    std::fill(std::begin(m->masterOutputs), std::end(m->masterOutputs), 0);
    for (DWORD i = 0; i < (m->channelCount + 1) / 2; ++i) m->masterOutputs[i] = prefs->defaultOutput;
    m->masterOutputs[0] = prefs->defaultOutput;
    m->masterOutputs[1] = prefs->centerLfeOutput;
    m->masterOutputs[2] = prefs->rearOutput;
    std::fill(std::begin(m->busRouting), std::end(m->busRouting), 0);
    for (LONG i = 0; i < m->busCount; ++i) m->busRouting[i] = KWMIXER_TO_MASTER;
    std::fill(std::begin(m->fxRouting), std::end(m->fxRouting), 0);
    std::fill(std::begin(m->synthRouting), std::end(m->synthRouting), 0);
    m->previewOutput = prefs->defaultOutput;
    m->midiOutCount = 0;
    m->pendingPairShift = 0;
    if (prefs->flags & KWMIXPREF_SURROUND) {
        if (m->mixerType == KWMIXER_SURROUND && m->driverModel == 0)
            m->driverModel = KWMIXER_SURROUND_DRIVER;
        else if (m->mixerType != KWMIXER_SURROUND && m->driverModel == KWMIXER_SURROUND_DRIVER)
            m->driverModel = 0;
    }
    // The program's entry points the engine calls, each with the mixer client context: the
    // mixer callback, the record callback the recording side installed, the MIDI engine's
    // output callback with its own context, and the bus mix callback.
    m->callbacks = tKWMIXERCALLBACKS{};
    m->callbacks.mixerCallback = reinterpret_cast<void*>(&Engine_MixerCallback);
    m->callbacks.mixerContext = Engine_GetClientContext();
    if (const KWRECORDCALLBACK record = g_recordCallback.load()) {
        m->callbacks.recordCallback = reinterpret_cast<void*>(record);
        m->callbacks.recordContext = Engine_GetClientContext();
    }
    if (void* midi = g_midiOutCallback.load()) {
        m->callbacks.midiOutCallback = midi;
        m->callbacks.midiOutContext = g_midiOutContext.load();
    }
    if (void* input = g_midiInCallback.load()) {
        m->callbacks.midiInCallback = input;
        m->callbacks.midiInContext = g_midiOutContext.load();
    }
    m->callbacks.busMixCallback = reinterpret_cast<void*>(&Engine_MixBusCallback);
}

void ProjMixer_InstallRecordCallback(KWRECORDCALLBACK callback) {
    g_recordCallback.store(callback);
}

void ProjMixer_InstallMidiCallbacks(void* midiOutCallback, void* midiOutContext, void* midiInCallback) {
    g_midiOutContext.store(midiOutCallback || midiInCallback ? midiOutContext : nullptr);
    g_midiOutCallback.store(midiOutCallback);
    g_midiInCallback.store(midiInCallback);
}
KW_INSTALL_SLOTS("mixer's record callback", g_recordCallback.load());
KW_INSTALL_SLOTS("mixer's MIDI callbacks", g_midiOutCallback.load(), g_midiInCallback.load());

HRESULT ProjMixer_CopyMixerProps(tKWPROJECT* p, _tmixerprops* out) {
    if (!p || !out) return E_POINTER;
    *out = p->mixerProps;
    return S_OK;
}

LONG ProjMixer_GetMixerType(tKWPROJECT* p) {
    return p ? p->mixerProps.mixerType : 0;
}
LONG ProjMixer_GetNumOutChannels(tKWPROJECT* p) {
    return p ? static_cast<LONG>(p->mixerProps.channelCount) : 0;
}
LONG ProjMixer_GetNumBuses(tKWPROJECT* p) {
    return p ? Clamp(p->mixerProps.busCount, 0, KWMIXER_MAX_BUSES) : 0;
}
LONG ProjMixer_GetNumFxBuses(tKWPROJECT* p) {
    return p ? Clamp(p->mixerProps.fxBusCount, 0, KWMIXER_MAX_FXBUSES) : 0;
}
LONG ProjMixer_GetNumSynthBuses(tKWPROJECT* p) {
    return p ? Clamp(p->mixerProps.synthBusCount, 0, KWMIXER_MAX_SYNTHBUSES) : 0;
}

void ProjMixer_SetBusStateStream(_tmixerprops* m, IStream* stream) {
    if (!m) return;
    if (m->callbacks.busStates && m->callbacks.busStates != stream) m->callbacks.busStates->Release();
    m->callbacks.busStates = stream;
}

tKWLIST* ProjMixer_GetBusList(tKWPROJECT* p) {
    return p ? p->mixerProps.busList : nullptr;
}

HRESULT ProjMixer_RebuildBusList(tKWPROJECT* p, LONG code) {
    if (!p) return E_POINTER;
    _tmixerprops* m = &p->mixerProps;
    IKWMixer* mixer = ProjMixer_ActiveMixer();
    if (!mixer) return E_UNEXPECTED;
    FreeLists(m, FALSE);
    HRESULT hr = NewList(&m->busList);
    if (SUCCEEDED(hr)) hr = NewList(&m->audioInList);
    if (SUCCEEDED(hr)) hr = NewList(&m->midiOutList);
    if (SUCCEEDED(hr)) hr = NewList(&m->midiInList);
    if (SUCCEEDED(hr)) hr = CollectBuses(mixer, m->busList, code);
    if (SUCCEEDED(hr)) hr = CollectRecordPorts(mixer, m->audioInList);
    if (SUCCEEDED(hr)) hr = CollectMidiPorts(mixer, m, code);
    mixer->Release();
    if (FAILED(hr)) {
        FreeLists(m, FALSE);
        return hr;
    }
    ProjMixer_NameBuses(p);
    return S_OK;
}

void ProjMixer_NameBuses(tKWPROJECT* p) {
    _tmixerprops* m = Block(p);
    if (!m || !m->busList) return;
    LONG sub = 1, fx = 0, synth = 0;
    for (LONG i = 0; i < m->busList->nItems; ++i) {
        IKWMixerIn* bus = BusWord(m->busList, i);
        char name[KWMIXER_NAME_MAX] = {};
        LONG number = 0;
        const LONG kind = bus->GetKind();
        switch (kind) {
            case KWBUS_MASTER: break;
            case KWBUS_SUB: number = sub++; break;
            case KWBUS_FX: number = fx++; break;
            case KWBUS_SYNTH: number = synth++; break;
            case KWBUS_PREVIEW: number = -1; break;
            default: continue;
        }
        TrackList_DefaultBusLabel(kind, number, m->mixerType, name, sizeof name);
        bus->SetNumber(number);
        bus->SetName(name);
        ProjMixer_NotifyBusClients(bus, 0, KWBUSCHANGE_NAME);
    }
    std::vector<IKWMixerIn*> order;
    try {
        for (LONG i = 0; i < m->busList->nItems; ++i) order.push_back(BusWord(m->busList, i));
    } catch (...) {
        return;  // the list keeps the engine's order
    }
    std::stable_sort(order.begin(), order.end(), [](IKWMixerIn* a, IKWMixerIn* b) {
        const int ra = KindRank(a->GetKind()), rb = KindRank(b->GetKind());
        return ra != rb ? ra < rb : a->GetNumber() < b->GetNumber();
    });
    for (LONG i = 0; i < m->busList->nItems; ++i) reinterpret_cast<void**>(m->busList->pItems)[i] = order[size_t(i)];
}

IKWMixerIn* ProjMixer_GetBusAt(tKWPROJECT* p, LONG position) {
    tKWLIST* list = ProjMixer_GetBusList(p);
    if (!list || position < 0 || position >= list->nItems) return nullptr;
    return BusWord(list, position);
}
IKWMixerIn* ProjMixer_GetBusObjectAt(tKWPROJECT* p, LONG position) {
    return ProjMixer_GetBusAt(p, position);
}
IKWMixerIn* ProjMixer_GetPreviewBus(tKWPROJECT* p) {
    return ProjMixer_GetBusAt(p, 0);
}
IKWMixerIn* ProjMixer_GetMasterBus(tKWPROJECT* p) {
    return ProjMixer_GetBusAt(p, 1);
}
IKWMixerIn* ProjMixer_GetBus(tKWPROJECT* p, LONG index) {
    if (index < 0 || index >= ProjMixer_GetNumBuses(p)) return nullptr;
    return ProjMixer_GetBusAt(p, index + 2);
}
IKWMixerIn* ProjMixer_GetFxBus(tKWPROJECT* p, LONG index) {
    if (index < 0 || index >= ProjMixer_GetNumFxBuses(p)) return nullptr;
    return ProjMixer_GetBusAt(p, ProjMixer_GetNumBuses(p) + index + 2);
}
IKWMixerIn* ProjMixer_GetSynthBus(tKWPROJECT* p, LONG index) {
    if (index < 0 || index >= ProjMixer_GetNumSynthBuses(p)) return nullptr;
    return ProjMixer_GetBusAt(p, ProjMixer_GetNumBuses(p) + ProjMixer_GetNumFxBuses(p) + index + 2);
}

IKWMixerIn* ProjMixer_FindBusByKind(tKWPROJECT* p, LONG kind, LONG number) {
    switch (kind) {
        case KWBUS_MASTER:
            return ProjMixer_GetMasterBus(p);
        case KWBUS_SUB:
            return ProjMixer_GetBus(p, number - 1);
        case KWBUS_FX:
            return ProjMixer_GetFxBus(p, number);
        case KWBUS_SYNTH:
            return ProjMixer_GetSynthBus(p, number);
        default:
            return nullptr;
    }
}

BOOL ProjMixer_IsBusInList(tKWPROJECT* p, IKWMixerIn* bus) {
    tKWLIST* list = ProjMixer_GetBusList(p);
    for (LONG i = 0; bus && list && i < list->nItems; ++i)
        if (BusWord(list, i) == bus) return TRUE;
    return FALSE;
}

HRESULT ProjMixer_LoadBusStates(tKWPROJECT* p, _tmixerprops* m) {
    if (!p || !m) return E_POINTER;
    IStream* s = m->callbacks.busStates;
    if (!s) return S_FALSE;
    m->callbacks.busStates = nullptr;  // consumed whatever happens
    HRESULT hr = ProjMixer_Rewind(s);
    KwRecord<4> count;
    if (SUCCEEDED(hr)) hr = count.Read(s);
    for (DWORD i = 0; SUCCEEDED(hr) && i < count.U32(0); ++i) {
        BusStateRecord r;
        ProjMixer_InitBusState(&r);
        ULONGLONG before = 0, after = 0;
        ProjMixer_BytesLeft(s, &before);
        hr = ProjMixer_CreateBusState(s, TRUE, &r);
        ProjMixer_BytesLeft(s, &after);
        // A bus the engine refuses keeps the others coming.
        if (SUCCEEDED(hr)) ProjMixer_ApplyBusState(p, &r);
        ProjMixer_ClearBusState(&r);
        if (after == before) break;  // a record that reads nothing (version 1) ends the list
    }
    s->Release();
    // The counts follow the buses the engine now has (the states may have made some).
    if (IKWMixer* mixer = ProjMixer_ActiveMixer()) {
        m->busCount = Clamp(mixer->NumBusTypePorts(KWBUS_SUB), 0, KWMIXER_MAX_BUSES);
        m->fxBusCount = Clamp(mixer->NumBusTypePorts(KWBUS_FX), 0, KWMIXER_MAX_FXBUSES);
        m->synthBusCount = Clamp(mixer->NumBusTypePorts(KWBUS_SYNTH), 0, KWMIXER_MAX_SYNTHBUSES);
        mixer->Release();
    }
    return hr;
}

HRESULT ProjMixer_ApplyMixerProps(tKWPROJECT* p, _tmixerprops* n, BOOL reset) {
    if (!p || !n) return E_POINTER;
    _tmixerprops* m = &p->mixerProps;
    if (n == m) return S_OK;
    // Only the project that has the engine mixer open reconfigures it; another (a load
    // worker's, one not yet opened) keeps the block and its saved states for its opening.
    const bool open = m->busList != nullptr;
    DWORD mask = ProjMixer_ComputeChangeMask(p, n) | (reset ? KWMIXCHG_RESET : 0);
    const bool suspend = open && Transport_IsAnyOpen() && (reset || ProjMixer_MixerPropsDiffer(p, n));
    const LONG oldSynths = m->synthBusCount;
    const LONG oldType = m->mixerType;
    m->mixerType = n->mixerType;
    m->channelCount = n->channelCount;
    m->driverModel = n->driverModel;
    KwStrCopyN(m->deviceName, n->deviceName, sizeof m->deviceName);
    m->midiDriverModel = n->midiDriverModel;
    m->midiDriverOption = n->midiDriverOption;
    m->busCount = Clamp(n->busCount, 0, KWMIXER_MAX_BUSES);
    m->fxBusCount = Clamp(n->fxBusCount, 0, KWMIXER_MAX_FXBUSES);
    m->synthBusCount = Clamp(n->synthBusCount, 0, KWMIXER_MAX_SYNTHBUSES);
    m->synthCount = n->synthCount;
    const DWORD pairs = (Clamp(static_cast<LONG>(n->channelCount), 0, 2 * KWMIXER_MASTER_PAIRS) + 1) / 2;
    for (DWORD i = 0; i < pairs; ++i) m->masterOutputs[i] = n->masterOutputs[i];
    for (LONG i = 0; i < m->busCount; ++i) m->busRouting[i] = n->busRouting[i];
    for (LONG i = 0; i < m->fxBusCount; ++i) m->fxRouting[i] = n->fxRouting[i];
    for (LONG i = 0; i < m->synthBusCount; ++i) m->synthRouting[i] = n->synthRouting[i];
    m->previewOutput = n->previewOutput;
    m->formatTag = n->formatTag;
    m->sampleRate = n->sampleRate;
    m->bitDepth = n->bitDepth;
    // The callback table comes along; the project now owns the new block's saved stream.
    IStream* states = n->callbacks.busStates;
    n->callbacks.busStates = nullptr;
    IStream* own = m->callbacks.busStates;
    m->callbacks = n->callbacks;
    m->callbacks.busStates = own;
    if (states) ProjMixer_SetBusStateStream(m, states);
    if (!open) return S_OK;
    if (suspend) Transport_Suspend();
    const HRESULT hr = ProjMixer_OpenMixer(p, mask);
    if (SUCCEEDED(hr) && m->mixerType == KWMIXER_SURROUND && oldType != KWMIXER_SURROUND)
        ProjMixer_ConvertPanForMixerType(p);
    if (SUCCEEDED(hr))
        Project_SetChanged(p, KWPROJCHG_MIXER | (m->synthBusCount != oldSynths ? KWPROJCHG_SYNTHS : 0));
    if (suspend) Transport_Resume(FAILED(hr));
    return hr;
}

LONG ProjMixer_FreeBusLists(tKWPROJECT* p, BOOL save) {
    _tmixerprops* m = Block(p);
    if (!m) return 1;
    const bool hadMidiIn = m->midiInList != nullptr;
    const bool any = FreeLists(m, save);
    if (hadMidiIn) return 0;
    return any ? 0 : 1;
}

void ProjMixer_DropMixerProps(_tmixerprops* m) {
    if (!m) return;
    FreeLists(m, TRUE);
    ProjMixer_SetBusStateStream(m, nullptr);
}

