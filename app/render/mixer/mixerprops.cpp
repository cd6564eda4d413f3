// The mixer properties block: defaults from the mixer preferences, copies and counts, and the
// bus list the project holds while no engine mixer is attached (one BusStateRecord per bus,
// matched to the block's counts, named, numbered and sorted as the engine would report them).
#include "app/render/mixer/mixerprops.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/project/files/streamio.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/modeltypes.h"
#include "app/render/engine/busoutput.h"
#include "app/render/engine/enginecb.h"
#include "app/render/mixer/busclient.h"
#include "app/render/mixer/busstate.h"
#include "app/render/mixer/mixerlist.h"
#include "app/render/mixer/mixerstate.h"
#include "app/render/mixer/softsynth.h"
#include "app/render/mixer/trackfxgraph.h"
#include "kernel/foundation/kwstring.h"
#include "platform/memory.h"

namespace {

// Filled on the first MixerPrefs_Get call, not at load time. The flag beside it records that the
// defaults are in place, so values set later through the returned pointer are not overwritten.
tKWMIXERPREFS g_prefs;
bool g_prefsSet = false;
// Installed before main() by the record module's registrar (constant-initialised, so it is
// there whatever the order of the registrars).
std::atomic<KWRECORDCALLBACK> g_recordCallback{nullptr};

LONG Clamp(LONG v, LONG lo, LONG hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// The block is embedded in the project, so the result is null only when the project is null.
// SyncBusList uses the result unchecked and relies on its callers having tested the project first.
_tmixerprops* Block(tKWPROJECT* p) {
    return p ? &p->mixerProps : nullptr;
}

// Position of a kind in the list order: preview, master, sub, FX, soft synth.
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
        // An unknown kind would sort behind the rest, but KindCount gives such kinds a count of 0,
        // so SyncBusList drops them before it sorts.
        default:
            return 5;
    }
}

// Number of buses the block asks for. The counts are clamped here, so a busCount of 40 is treated
// as 26 and one of -1 as 0, and the list length stays bounded whatever the block holds. Preview
// and master exist exactly once.
LONG KindCount(const _tmixerprops* m, LONG kind) {
    switch (kind) {
        case KWBUS_PREVIEW:
        case KWBUS_MASTER:
            return 1;
        case KWBUS_SUB:
            return Clamp(m->busCount, 0, KWMIXER_MAX_BUSES);
        case KWBUS_FX:
            return Clamp(m->fxBusCount, 0, KWMIXER_MAX_FXBUSES);
        case KWBUS_SYNTH:
            return Clamp(m->synthBusCount, 0, KWMIXER_MAX_SYNTHBUSES);
        default:
            return 0;
    }
}

// The block's routing word of a bus, and the slot it is stored back into.
LONG* RoutingSlot(_tmixerprops* m, LONG kind, LONG index) {
    // A null result means the bus has no word in the block; callers test for it and then leave the
    // routing alone. The array bounds are checked apart from the bus limits, because the word
    // arrays have sizes of their own.
    if (index < 0) return nullptr;
    switch (kind) {
        case KWBUS_MASTER:
            // The master has one word per channel pair, and a bus record holds a single routing
            // value, so only the first pair travels through the record.
            return &m->masterOutputs[0];
        case KWBUS_PREVIEW:
            return &m->previewOutput;
        case KWBUS_SUB:
            return index < KWMIXER_BUS_WORDS ? &m->busRouting[index] : nullptr;
        case KWBUS_FX:
            return index < KWMIXER_FX_WORDS ? &m->fxRouting[index] : nullptr;
        case KWBUS_SYNTH:
            return index < KWMIXER_SYNTH_WORDS ? &m->synthRouting[index] : nullptr;
        default:
            return nullptr;
    }
}

// True when the index lies in 0 to count - 1 for the record's kind. With busCount 3, sub bus 2 is
// kept and sub bus 3 is not.
bool Wanted(const _tmixerprops* m, const BusStateRecord* r) {
    const LONG n = KindCount(m, r->kind);
    return r->index >= 0 && r->index < n;
}

// The list stores pointers, not records: its item size is one pointer, and the records themselves
// are created and destroyed separately.
HRESULT EnsureList(_tmixerprops* m) {
    if (m->busList) return S_OK;
    return KwList_CreateExZ(&m->busList, sizeof(void*), 0, 0, KWLIST_ANYTHREAD, 0, 0, 0);
}

// Makes the held list hold exactly one record per bus of the block's counts, keeping the
// records that still fit, then names and sorts it.
HRESULT SyncBusList(tKWPROJECT* p) {
    _tmixerprops* m = Block(p);
    HRESULT hr = EnsureList(m);
    if (FAILED(hr)) return hr;
    std::vector<BusStateRecord*> keep;
    std::vector<BusStateRecord*> drop;
    const LONG kinds[] = {KWBUS_PREVIEW, KWBUS_MASTER, KWBUS_SUB, KWBUS_FX, KWBUS_SYNTH};
    try {
        // Sorts the held records into two groups without changing the list. The list is emptied
        // only after both groups are complete and all new records exist.
        for (LONG i = 0; i < m->busList->nItems; ++i) {
            auto* r = static_cast<BusStateRecord*>(KwList_Word(m->busList, i));
            // When two records share a kind and index, the one earlier in the list wins. The
            // linear search is cheap enough, since the limits allow at most 1 + 1 + 26 + 32 + 32 =
            // 92 buses.
            const bool duplicate = std::any_of(keep.begin(), keep.end(), [r](const BusStateRecord* k) {
                return k->kind == r->kind && k->index == r->index;
            });
            (Wanted(m, r) && !duplicate ? keep : drop).push_back(r);
        }
        // Fills the gaps. If busCount grew from 2 to 4, sub buses 0 and 1 keep their records with
        // all their state, and new default records are made for 2 and 3.
        for (LONG kind : kinds) {
            for (LONG i = 0; i < KindCount(m, kind); ++i) {
                const bool have = std::any_of(keep.begin(), keep.end(), [kind, i](const BusStateRecord* k) {
                    return k->kind == kind && k->index == i;
                });
                if (have) continue;
                BusStateRecord* r = ProjMixer_NewBusState();
                if (!r) return E_OUTOFMEMORY;
                r->kind = kind;
                r->index = i;
                keep.push_back(r);
            }
        }
    } catch (...) {
        // The vectors can throw when memory runs out; the exception is turned into a result code
        // here so that it does not reach callers that expect an HRESULT.
        return E_OUTOFMEMORY;
    }
    // The getters by position depend on this order: preview at 0, master at 1, then sub, FX and
    // synth buses, each group by rising index.
    std::sort(keep.begin(), keep.end(), [](const BusStateRecord* a, const BusStateRecord* b) {
        const int ra = KindRank(a->kind), rb = KindRank(b->kind);
        return ra != rb ? ra < rb : a->index < b->index;
    });
    for (BusStateRecord* r : drop) ProjMixer_DestroyBusState(r, TRUE);
    // Removes only the pointers. The kept records live on in the vector and are inserted again
    // below in sorted order.
    KwList_DeleteList(m->busList, 0, m->busList->nItems, FALSE);
    for (BusStateRecord* r : keep) {
        // The block's routing word is the authority: each sync copies it over the record's own
        // value. Code that changes a record's routing must therefore also store it in the block,
        // as ProjMixer_ApplyBusState does, or the next sync undoes the change.
        if (LONG* slot = RoutingSlot(m, r->kind, r->index)) r->routing = *slot;
        void* word = r;
        hr = KwList_InsertList(m->busList, m->busList->nItems, &word, 1);
        if (FAILED(hr)) {
            ProjMixer_DestroyBusState(r, TRUE);
            return hr;
        }
    }
    ProjMixer_NameBuses(p);
    return S_OK;
}

// Searches the list as it stands and never creates or reorders it, so it may also find nothing
// before the first sync.
BusStateRecord* FindHeld(_tmixerprops* m, LONG kind, LONG index) {
    if (!m->busList) return nullptr;
    for (LONG i = 0; i < m->busList->nItems; ++i) {
        auto* r = static_cast<BusStateRecord*>(KwList_Word(m->busList, i));
        if (r->kind == kind && r->index == index) return r;
    }
    return nullptr;
}

// Destroys the records before the list, because the list is the only place that holds their
// pointers. The pointer is set to null so that EnsureList can make a new list later.
void FreeHeld(_tmixerprops* m) {
    if (!m->busList) return;
    for (LONG i = 0; i < m->busList->nItems; ++i)
        ProjMixer_DestroyBusState(static_cast<BusStateRecord*>(KwList_Word(m->busList, i)), TRUE);
    KwList_Destroy(m->busList);
    m->busList = nullptr;
}

// The engine's view of a bus's envelopes: the held bus's track view record, looked up without
// touching the list (the mixing thread holds the project's read lock).
const EnvelopeSet* HeldBusEnvelopes(tKWPROJECT* p, LONG kind, LONG index) {
    return ProjMixer_GetBusEnvelopes(ProjMixer_FindHeldBus(p, kind, index));
}

// The model's table: the project's block is filled and released through it.
void ModelFreeMixer(tKWPROJECT* p, BOOL keep) {
    // Freeing the bus lists leaves the saved bus-state stream in place, so the stream is released
    // by a call of its own. Both steps tolerate a null project.
    ProjMixer_FreeBusLists(p, keep);
    if (p) ProjMixer_SetBusStateStream(&p->mixerProps, nullptr);  // the project is going away
}

const tKWMIXERSERVICES kServices = {ProjMixer_InitMixerProps,   ModelFreeMixer,
                                    ProjMixer_CountTrackFx,     ProjMixer_SetGraphFxBypass,
                                    ProjMixer_ApplyMixerProps,  ProjMixer_HasSynthOutput,
                                    ProjMixer_AddDefaultSynthBus};
const tKWFILEMIXERSERVICES kFileServices = {ProjMixer_WriteMixerList,   ProjMixer_ReadMixerList,
                                            ProjMixer_BuildLegacyBuses, ProjMixer_PersistState,
                                            ProjMixer_CreateState,      ProjMixer_FindBusState};

// Installed before main() whenever this unit is linked; a program whose code names no mixer
// function calls ProjMixer_InstallServices at start-up.
struct Registrar {
    // Runs during static initialisation and only hands over addresses of constant tables and
    // functions, so calling the installer again at start-up just stores the same addresses.
    Registrar() { ProjMixer_InstallServices(); }
} g_registrar;

}  // namespace

void ProjMixer_InstallServices() {
    MixerServices_Install(&kServices);
    ProjFile_InstallMixerServices(&kFileServices);
    Engine_InstallBusEnvelopeSource(&HeldBusEnvelopes);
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
    // The defaults are set once, on first use. Callers change the preferences through the returned
    // pointer, and those changes reach blocks initialised afterwards.
    if (!g_prefsSet) {
        MixerPrefs_SetDefaults(&g_prefs);
        g_prefsSet = true;
    }
    return &g_prefs;
}

// The whole callback table is overwritten below, and the bus-state stream pointer lives in it. A
// block that still holds a stream must give it up first through ProjMixer_SetBusStateStream, or
// the reference is lost. The list pointers are not touched.
void ProjMixer_InitMixerProps(_tmixerprops* m) {
    if (!m) return;
    const tKWMIXERPREFS* prefs = MixerPrefs_Get();
    // Any type other than surround becomes stereo, and the channel count follows from the type: 6
    // for surround, 2 for stereo.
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
    // The three outputs are stored for stereo blocks too, although a stereo mixer uses only the
    // first pair, so a block switched to surround later already has its other two.
    m->masterOutputs[0] = prefs->defaultOutput;
    m->masterOutputs[1] = prefs->centerLfeOutput;
    m->masterOutputs[2] = prefs->rearOutput;
    std::fill(std::begin(m->busRouting), std::end(m->busRouting), 0);
    // Only buses that exist are routed to the master. The words behind busCount stay 0, which is
    // hardware output 0 and not the master.
    for (LONG i = 0; i < m->busCount; ++i) m->busRouting[i] = KWMIXER_TO_MASTER;
    std::fill(std::begin(m->fxRouting), std::end(m->fxRouting), 0);
    std::fill(std::begin(m->synthRouting), std::end(m->synthRouting), 0);
    m->previewOutput = prefs->defaultOutput;
    m->midiOutCount = 0;
    m->pendingPairShift = 0;
    // With this preference the driver model follows the mixer type. A surround block with model 0
    // gets the surround driver, a stereo block that names the surround driver goes back to 0, and
    // any other model is kept.
    if (prefs->flags & KWMIXPREF_SURROUND) {
        if (m->mixerType == KWMIXER_SURROUND && m->driverModel == 0)
            m->driverModel = KWMIXER_SURROUND_DRIVER;
        else if (m->mixerType != KWMIXER_SURROUND && m->driverModel == KWMIXER_SURROUND_DRIVER)
            m->driverModel = 0;
    }
    // The program's entry points the engine calls, each with the mixer client context: the
    // mixer callback, the record callback the recording side installed, and the bus mix
    // callback (the MIDI output and input callbacks belong to the MIDI side, which fills them
    // when it attaches).
    m->callbacks = tKWMIXERCALLBACKS{};
    m->callbacks.mixerCallback = reinterpret_cast<void*>(&Engine_MixerCallback);
    m->callbacks.mixerContext = Engine_GetClientContext();
    // Loaded once into a local so that the test and the stored pointer agree. Without an installed
    // callback both record fields stay null, and ProjMixer_ConfigureMixer then passes no record
    // callback.
    if (const KWRECORDCALLBACK record = g_recordCallback.load()) {
        m->callbacks.recordCallback = reinterpret_cast<void*>(record);
        m->callbacks.recordContext = Engine_GetClientContext();
    }
    m->callbacks.busMixCallback = reinterpret_cast<void*>(&Engine_MixBusCallback);
}

void ProjMixer_InstallRecordCallback(KWRECORDCALLBACK callback) {
    g_recordCallback.store(callback);
}

// The copy shares the lists and the stream with the project and takes no reference of its own.
// Passing it to ProjMixer_DropMixerProps would free what the project still holds.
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
// These counts use the same limits as KindCount, so positions computed from them match the list
// that SyncBusList builds.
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
    // Takes over the caller's reference without adding one. The second test covers the case where
    // the same stream is set again: releasing it there would leave the block with a pointer it no
    // longer owns.
    if (m->callbacks.busStates && m->callbacks.busStates != stream) m->callbacks.busStates->Release();
    m->callbacks.busStates = stream;
}

tKWLIST* ProjMixer_GetBusList(tKWPROJECT* p) {
    if (!p) return nullptr;
    // Saved states are applied before the final sync. The result is ignored on purpose of the
    // list: a stream that cannot be read still leaves the project with one record per bus.
    if (p->mixerProps.callbacks.busStates) ProjMixer_LoadBusStates(p, &p->mixerProps);
    if (FAILED(SyncBusList(p))) return nullptr;
    return p->mixerProps.busList;
}

// The change code has no effect here. Unlike ProjMixer_GetBusList, this does not apply a saved
// bus-state stream that is still waiting in the block.
HRESULT ProjMixer_RebuildBusList(tKWPROJECT* p, LONG) {
    if (!p) return E_POINTER;
    return SyncBusList(p);
}

void ProjMixer_NameBuses(tKWPROJECT* p) {
    _tmixerprops* m = Block(p);
    if (!m || !m->busList) return;
    for (LONG i = 0; i < m->busList->nItems; ++i) {
        auto* r = static_cast<BusStateRecord*>(KwList_Word(m->busList, i));
        char name[KWMIXER_NAME_MAX] = {};
        switch (r->kind) {
            case KWBUS_MASTER:
                r->number = 0;
                KwStrCopyN(name,
                           m->mixerType == KWMIXER_STEREO     ? "Master"
                           : m->mixerType == KWMIXER_SURROUND ? "Surround Master"
                                                              : "Unknown Master",
                           sizeof name);
                break;
            case KWBUS_SUB: {
                // Sub buses are numbered from 1 and lettered from that number: index 0 becomes
                // number 1 and "Bus A", index 25 becomes number 26 and "Bus Z".
                r->number = r->index + 1;
                const char letter =
                    r->number <= 26 ? static_cast<char>('A' + r->number - 1) : static_cast<char>('a' + r->number - 27);
                std::snprintf(name, sizeof name, "Bus %c", letter);
                break;
            }
            case KWBUS_FX:
                // The number of an FX or synth bus starts at 0 while its displayed name starts at
                // 1, so FX index 0 has number 0 and the name "FX 1".
                r->number = r->index;
                std::snprintf(name, sizeof name, "FX %ld", static_cast<long>(r->index + 1));
                break;
            case KWBUS_SYNTH:
                r->number = r->index;
                std::snprintf(name, sizeof name, "Synth %ld", static_cast<long>(r->index + 1));
                break;
            case KWBUS_PREVIEW:
                r->number = -1;
                KwStrCopyN(name, "Preview", sizeof name);
                break;
            default:
                // A record of an unknown kind keeps the name and number it has; the continue skips
                // the copy below, which would blank the name.
                continue;
        }
        KwStrCopyN(r->busName, name, sizeof r->busName);
    }
}

// Goes through ProjMixer_GetBusList, so even this lookup can apply a saved stream and rebuild the
// list. Threads that only read must use ProjMixer_FindHeldBus instead.
BusStateRecord* ProjMixer_GetBusAt(tKWPROJECT* p, LONG position) {
    tKWLIST* list = ProjMixer_GetBusList(p);
    if (!list || position < 0 || position >= list->nItems) return nullptr;
    return static_cast<BusStateRecord*>(KwList_Word(list, position));
}
BusStateRecord* ProjMixer_GetPreviewBus(tKWPROJECT* p) {
    return ProjMixer_GetBusAt(p, 0);
}
BusStateRecord* ProjMixer_GetMasterBus(tKWPROJECT* p) {
    return ProjMixer_GetBusAt(p, 1);
}
BusStateRecord* ProjMixer_GetBus(tKWPROJECT* p, LONG index) {
    if (index < 0 || index >= ProjMixer_GetNumBuses(p)) return nullptr;
    // Positions 0 and 1 belong to preview and master, hence the offset of 2.
    return ProjMixer_GetBusAt(p, index + 2);
}
BusStateRecord* ProjMixer_GetFxBus(tKWPROJECT* p, LONG index) {
    if (index < 0 || index >= ProjMixer_GetNumFxBuses(p)) return nullptr;
    // FX buses follow the sub buses: with 3 sub buses, FX index 1 is at 3 + 1 + 2 = 6.
    return ProjMixer_GetBusAt(p, ProjMixer_GetNumBuses(p) + index + 2);
}
BusStateRecord* ProjMixer_GetSynthBus(tKWPROJECT* p, LONG index) {
    if (index < 0 || index >= ProjMixer_GetNumSynthBuses(p)) return nullptr;
    // Synth buses come last: with 3 sub and 2 FX buses, synth index 0 is at 3 + 2 + 0 + 2 = 7.
    return ProjMixer_GetBusAt(p, ProjMixer_GetNumBuses(p) + ProjMixer_GetNumFxBuses(p) + index + 2);
}

BusStateRecord* ProjMixer_FindHeldBus(tKWPROJECT* p, LONG kind, LONG index) {
    return p ? FindHeld(&p->mixerProps, kind, index) : nullptr;
}

// The stream is taken from the given block, but its states go to the buses held by the project.
// The stream starts with a four-byte count, followed by that many bus records. S_FALSE means there
// was no stream.
HRESULT ProjMixer_LoadBusStates(tKWPROJECT* p, _tmixerprops* m) {
    if (!p || !m) return E_POINTER;
    IStream* s = m->callbacks.busStates;
    if (!s) return S_FALSE;
    // Clearing the pointer first also stops a nested ProjMixer_GetBusList from starting the same
    // load again while records are being applied.
    m->callbacks.busStates = nullptr;  // consumed whatever happens
    HRESULT hr = ProjMixer_Rewind(s);
    KwRecord<4> count;
    if (SUCCEEDED(hr)) hr = count.Read(s);
    if (SUCCEEDED(hr)) hr = SyncBusList(p);
    for (DWORD i = 0; SUCCEEDED(hr) && i < count.U32(0); ++i) {
        BusStateRecord* r = ProjMixer_NewBusState();
        if (!r) {
            hr = E_OUTOFMEMORY;
            break;
        }
        // The bytes left are measured around each read. An equal value means the read made no
        // progress, and going on would repeat that for the rest of the count.
        ULONGLONG before = 0, after = 0;
        ProjMixer_BytesLeft(s, &before);
        hr = ProjMixer_CreateBusState(s, TRUE, r);
        ProjMixer_BytesLeft(s, &after);
        // The result is not checked, so a state for a bus outside the current counts is passed
        // over and the records after it are still applied.
        if (SUCCEEDED(hr)) ProjMixer_ApplyBusState(p, r);
        // After a successful apply the record has been blanked, so destroying it does not touch
        // the streams that moved to the held bus. A record that was not applied still owns its
        // contents.
        ProjMixer_DestroyBusState(r, TRUE);
        if (after == before) break;  // a record that reads nothing (version 1) ends the list
    }
    s->Release();
    // Syncs after a failure too, so the list matches the counts in any case. The read error takes
    // precedence over an error from this sync.
    HRESULT named = SyncBusList(p);
    return FAILED(hr) ? hr : named;
}

HRESULT ProjMixer_ApplyBusState(tKWPROJECT* p, BusStateRecord* r) {
    if (!p || !r) return E_POINTER;
    _tmixerprops* m = &p->mixerProps;
    // A record without a kind names no bus; it is accepted and ignored.
    if (r->kind == KWBUS_NONE) return S_OK;
    HRESULT hr = SyncBusList(p);
    if (FAILED(hr)) return hr;
    // The engine is configured from the counts first: a bus they do not hold is not made.
    BusStateRecord* held = FindHeld(m, r->kind, r->index);
    if (!held) return S_FALSE;
    // The tracks that used the bus take back their routing and sends; the data has served.
    if (r->trackData) {
        ProjMixer_ApplyTrackData(p, r->trackData);
        r->trackData->Release();
        r->trackData = nullptr;
    }
    // The held bus keeps its client records; the stored ones replace those of their keys.
    tKWLIST* clients = held->clients;
    // Detached before the clear so that the client list is not released together with the rest of
    // the held bus's old state.
    held->clients = nullptr;
    ProjMixer_ClearBusState(held);
    *held = *r;  // the held record takes over the streams
    held->clients = clients;
    // Blanks the record without releasing anything, since its pointers now belong to the held bus.
    // Clearing it instead would release them under the new owner.
    ProjMixer_InitBusState(r);
    // Stores the routing back into the block; without this the next SyncBusList would replace it
    // with the old word.
    if (LONG* slot = RoutingSlot(m, held->kind, held->index)) *slot = held->routing;
    // The structure copy also brought the stored name and number, so both are derived again from
    // kind and index.
    ProjMixer_NameBuses(p);
    // Runs last, when the held record has its final state and its own client list back.
    ProjMixer_ApplyBusClients(held);
    return S_OK;
}

HRESULT ProjMixer_ApplyMixerProps(tKWPROJECT* p, _tmixerprops* n, BOOL) {
    if (!p || !n) return E_POINTER;
    _tmixerprops* m = &p->mixerProps;
    // The project's own block is already in place, and the steps below would take its stream away
    // from itself.
    if (n == m) return S_OK;
    m->mixerType = n->mixerType;
    m->channelCount = n->channelCount;
    m->driverModel = n->driverModel;
    KwStrCopyN(m->deviceName, n->deviceName, sizeof m->deviceName);
    m->midiDriverModel = n->midiDriverModel;
    m->midiDriverOption = n->midiDriverOption;
    // The project stores clamped counts, and these bound the routing loops below, so an oversized
    // count in the new block cannot carry the copies past the limits.
    m->busCount = Clamp(n->busCount, 0, KWMIXER_MAX_BUSES);
    m->fxBusCount = Clamp(n->fxBusCount, 0, KWMIXER_MAX_FXBUSES);
    m->synthBusCount = Clamp(n->synthBusCount, 0, KWMIXER_MAX_SYNTHBUSES);
    // Rounds up to whole pairs: 2 channels give (2 + 1) / 2 = 1 pair, 6 give 3. The clamp keeps
    // the copy inside the pair array.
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
    // The project's own stream is put back after the table copy, so that
    // ProjMixer_SetBusStateStream can release it when a new one replaces it. If the new block has
    // no stream, the old one stays and is applied below.
    IStream* own = m->callbacks.busStates;
    m->callbacks = n->callbacks;
    m->callbacks.busStates = own;
    if (states) ProjMixer_SetBusStateStream(m, states);
    // Reconfiguring: the held buses follow the new counts and take the saved states.
    if (m->callbacks.busStates) return ProjMixer_LoadBusStates(p, m);
    return SyncBusList(p);
}

LONG ProjMixer_FreeBusLists(tKWPROJECT* p, BOOL) {
    _tmixerprops* m = Block(p);
    if (!m) return 1;
    // Noted before anything is freed, because the pointers are null afterwards.
    const bool any = m->busList || m->audioInList || m->midiOutList || m->midiInList;
    const bool hadMidiIn = m->midiInList != nullptr;
    FreeHeld(m);
    for (tKWLIST** list : {&m->audioInList, &m->midiOutList, &m->midiInList}) {
        if (*list) KwList_Destroy(*list);
        *list = nullptr;
    }
    if (hadMidiIn) return 0;
    return any ? 0 : 1;
}

// Works on a block alone, without a project, for instance one that was prepared but never applied.
// Every pointer is null afterwards, so a second call does nothing.
void ProjMixer_DropMixerProps(_tmixerprops* m) {
    if (!m) return;
    FreeHeld(m);
    for (tKWLIST** list : {&m->audioInList, &m->midiOutList, &m->midiInList}) {
        if (*list) KwList_Destroy(*list);
        *list = nullptr;
    }
    ProjMixer_SetBusStateStream(m, nullptr);
}

