// Opening and reconfiguring the engine mixer from a project's mixer block. Each step of
// ProjMixer_OpenMixer changes only what its mask bit names, in a fixed order (device before
// counts, counts before routing, routing before the saved bus states), so that a routing word
// always meets the buses and outputs it names. Outputs the device does not have fall back to
// output 0 (master pairs, preview) or to the master (buses) and the block takes the fallback.
#include "app/render/mixer/mixersetup.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "app/project/model/modeltypes.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/render/mixer/busclient.h"
#include "app/render/mixer/busstate.h"
#include "app/render/mixer/midimonitor.h"
#include "app/render/mixer/midiports.h"
#include "app/render/mixer/softsynth.h"
#include "kernel/engine/midimixer.h"
#include "kernel/engine/system/audiosystem.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Installed at start-up by the track view's bus rows (BusFxAuto_Install).
std::atomic<KWBUSFXCALLBACK> g_busFxCallback{nullptr};

// Number of channel pairs in use, rounded up: 2 channels give 1, 5 or 6 give 3. The limits keep
// the result valid as an index bound for masterOutputs and KWMIXER_PAIR_MASKS.
LONG UsedPairs(const _tmixerprops& m) {
    const LONG pairs = static_cast<LONG>((m.channelCount + 1) / 2);
    return std::clamp<LONG>(pairs, 0, std::min<LONG>(KWMIXER_MASTER_PAIRS, 7));
}

// An unchecked cast: the interface pointer must belong to a KwMixer, whose methods go beyond the
// interface.
KwMixer* Engine(IKWMixer* mixer) {
    return static_cast<KwMixer*>(mixer);
}

// Unprepares the mixer once per reconfiguration; remembers that it did, so the end prepares
// the mixer again with the project's callbacks.
struct Unpreparer {
    IKWMixer* mixer;
    bool done = false;
    void operator()() {
        // Steps may call this repeatedly. Once nothing is prepared or open,
        // ProjMixer_UnprepareMixer returns S_FALSE without doing anything, so only the first call
        // has work to do.
        ProjMixer_UnprepareMixer(mixer);
        done = true;
    }
};

void SetPairGains(IKWMixerIn* bus, double value) {
    // Each mask has two bits set, one for each of the two gains, so the three calls cover six
    // channels.
    const double g[2] = {value, value};
    for (DWORD mask : {0x3u, 0x30u, 0xCu}) bus->SetChannelGains(g, mask);
}

// Removes buses of a kind from the last until the engine has `count` of them.
HRESULT TrimBuses(IKWMixer* mixer, LONG kind, LONG count) {
    // A count of zero or less clears the whole kind in one call, and only when there is something
    // to remove.
    if (count <= 0) return mixer->NumBusTypePorts(kind) > 0 ? mixer->RemoveAllBuses(kind) : S_OK;
    // Removing from the end keeps the indexes of the remaining buses, and with them their routing
    // words. Going from 5 buses to 3 removes index 4 and then index 3.
    for (LONG n = mixer->NumBusTypePorts(kind); n > count; --n) {
        IKWMixerIn* bus = ProjMixer_EngineBus(mixer, kind, n - 1);
        if (!bus) return E_UNEXPECTED;
        const HRESULT hr = mixer->RemoveBus(bus->GetId());
        bus->Release();
        // Success codes other than S_OK also stop the loop. It counts down by itself, so a bus
        // that was not removed would otherwise go unnoticed.
        if (hr != S_OK) return FAILED(hr) ? hr : E_UNEXPECTED;
    }
    return S_OK;
}

HRESULT AddSubBuses(IKWMixer* mixer, LONG count) {
    // Adds only what is missing and does nothing when there are enough buses, which lets the
    // caller follow it with TrimBuses for either direction. New buses feed the master until
    // RouteSubBuses applies their words.
    for (LONG n = mixer->NumBusTypePorts(BUSTYPE_SUB); n < count; ++n) {
        IKWMixerIn* bus = nullptr;
        const HRESULT hr = mixer->AddMainBus(static_cast<DWORD>(KWMIXER_TO_MASTER), &bus);
        if (FAILED(hr) || !bus) return FAILED(hr) ? hr : E_UNEXPECTED;
        ProjMixer_SetDefaultBusPan(bus);
        bus->Release();
    }
    return S_OK;
}

HRESULT AddSynthBuses(IKWMixer* mixer, const _tmixerprops& m) {
    for (LONG n = mixer->NumBusTypePorts(BUSTYPE_SYNTH); n < m.synthBusCount; ++n) {
        tKWSYNTHCHOICE choice{};
        choice.size = KWSYNTHCHOICE_SIZE;
        choice.synthKind = KWMIXER_DEFAULT_SYNTH_KIND;
        IKWSoftSynth* synth = nullptr;
        HRESULT hr = ProjMixer_CreateSoftSynth(&choice, &synth);
        // Anything but S_OK with a synth in hand counts as a failure, since a synth bus cannot be
        // added without one.
        if (hr != S_OK || !synth) return FAILED(hr) ? hr : E_FAIL;
        IKWMixerIn* bus = nullptr;
        // An index beyond the routing array starts on output 0 instead of reading past the array.
        hr = mixer->AddSynthBus(synth, n < KWMIXER_SYNTH_WORDS ? m.synthRouting[n] : 0, &bus);
        // The local reference is dropped whether or not the bus was added, so the failure return
        // below needs no clean-up.
        synth->Release();
        if (hr != S_OK || !bus) return FAILED(hr) ? hr : E_UNEXPECTED;
        ProjMixer_SetDefaultBusPan(bus);
        bus->Release();
    }
    return S_OK;
}

// The master's channel pairs, each on an output the device has (else output 0).
void RouteMasterPairs(IKWMixer* mixer, _tmixerprops& m, LONG outputs) {
    IKWMixerIn* master = ProjMixer_EngineBus(mixer, BUSTYPE_MASTER, 0);
    if (!master) return;
    for (LONG k = 0; k < UsedPairs(m); ++k) {
        // The correction is written into the block, not just sent to the engine. With 2 outputs,
        // stored values 1, 2 and -1 become 1, 0 and 0.
        if (m.masterOutputs[k] < 0 || m.masterOutputs[k] >= outputs) m.masterOutputs[k] = 0;
        master->SetOutput(static_cast<DWORD>(m.masterOutputs[k]), KWMIXER_PAIR_MASKS[k]);
    }
    master->Release();
}

// Every sub bus on its routing word; a hardware output the device lacks, or a word the engine
// refuses, routes the bus to the master.
void RouteSubBuses(IKWMixer* mixer, _tmixerprops& m, LONG outputs) {
    // Uses the smaller of the two counts, because the engine and the block may disagree while a
    // reconfiguration is under way.
    const LONG n = std::min<LONG>(m.busCount, mixer->NumBusTypePorts(BUSTYPE_SUB));
    for (LONG i = 0; i < n && i < KWMIXER_BUS_WORDS; ++i) {
        IKWMixerIn* bus = ProjMixer_EngineBus(mixer, BUSTYPE_SUB, i);
        if (!bus) continue;
        LONG& word = m.busRouting[i];
        // KWMIXER_TO_MASTER is negative as a LONG, so it passes this test unchanged. With 2
        // outputs, word 1 stays and word 2 becomes the master. Other negative words are left for
        // the engine to accept or refuse.
        if (word >= outputs) word = KWMIXER_TO_MASTER;
        if (FAILED(bus->SetOutput(static_cast<DWORD>(word), 0x3))) {
            word = KWMIXER_TO_MASTER;
            bus->SetOutput(static_cast<DWORD>(word), 0x3);
        }
        bus->Release();
    }
}

void RoutePreview(IKWMixer* mixer, _tmixerprops& m, LONG outputs) {
    // The preview bus has no route to the master to fall back on here, so a negative word is
    // invalid too and becomes output 0.
    if (m.previewOutput < 0 || m.previewOutput >= outputs) m.previewOutput = 0;
    Engine(mixer)->SetPreviewPort(m.previewOutput);
}

// The buses back to their defaults: no FX buses, no effect chains, unity gains, default pan.
void ResetBuses(IKWMixer* mixer) {
    // The sub buses themselves and their routing stay as they are; only FX buses are removed.
    // Saved bus states are loaded after this, so effects restored from them are not wiped.
    if (mixer->NumBusTypePorts(BUSTYPE_FX) > 0) mixer->RemoveAllBuses(BUSTYPE_FX);
    if (IKWMixerIn* master = ProjMixer_EngineBus(mixer, BUSTYPE_MASTER, 0)) {
        static_cast<KwBusNode*>(master)->SetEffectGraph(nullptr);
        SetPairGains(master, 1.0);
        master->Release();
    }
    if (IKWMixerIn* preview = ProjMixer_EngineBus(mixer, BUSTYPE_PREVIEW, 0)) {
        // The preview bus goes back to its own default volume, not to unity like the others.
        const double g[2] = {KWMIXER_PREVIEW_VOLUME, KWMIXER_PREVIEW_VOLUME};
        preview->SetGains(g);
        preview->Release();
    }
    for (LONG i = 0; i < mixer->NumBusTypePorts(BUSTYPE_SUB); ++i) {
        IKWMixerIn* bus = ProjMixer_EngineBus(mixer, BUSTYPE_SUB, i);
        if (!bus) continue;
        // The graph is dropped through the node class because the bus interface is used here only
        // for gains and pan; the cast requires that the bus is a KwBusNode.
        static_cast<KwBusNode*>(bus)->SetEffectGraph(nullptr);
        const double g[2] = {1.0, 1.0};
        bus->SetChannelGains(g, 0x3);
        ProjMixer_SetDefaultBusPan(bus);
        bus->Release();
    }
}

// A mixer for the block, made through the audio system's driver model of its device, with
// the preview synth built from the default soft synth.
HRESULT CreateMixer(IKWAudioSystem* system, tKWPROJECT* p, IKWMixer** out) {
    _tmixerprops& m = p->mixerProps;
    IMixerDriverModel* model = nullptr;
    HRESULT hr = system->GetDriverModel(m.driverModel, m.deviceName, &model);
    if (FAILED(hr) || !model) return FAILED(hr) ? hr : E_FAIL;
    // The MIDI driver is chosen on the driver model before the mixer is made from it.
    model->SelectMIDIDriver(static_cast<EMIDIDRVMODEL>(m.midiDriverModel));
    // The mixer is created with the block's sub buses already in it, which is why
    // ProjMixer_OpenMixer removes the sub bus step for a new mixer.
    hr = model->CreateMixer(out, m.mixerType, static_cast<LONG>(m.channelCount), m.busCount);
    model->Release();
    if (FAILED(hr) || !*out) return FAILED(hr) ? hr : E_FAIL;
    tKWSYNTHCHOICE choice{};
    choice.size = KWSYNTHCHOICE_SIZE;
    choice.synthKind = KWMIXER_DEFAULT_SYNTH_KIND;
    IKWSoftSynth* synth = nullptr;
    // Without a soft synth the mixer works all the same; only the preview synth is missing.
    if (ProjMixer_CreateSoftSynth(&choice, &synth) == S_OK && synth) {
        Engine(*out)->Midi().CreatePreviewSynth(synth);
        synth->Release();
    }
    // Activation mutes the metronome, so the two metronome calls must come after it; in the other
    // order the new mixer would stay muted.
    ProjMixer_ActivateMixer(*out);
    (*out)->SetMetronomeOnPreview(TRUE);
    (*out)->SetMetronomeMute(FALSE);
    ProjMixer_GetSoftSynthClassCount(p, TRUE);
    return S_OK;
}

// Reads four bytes, lowest first: 03 01 00 00 gives 3 + 256 = 259. A short read is treated as a
// failure even when the stream reports success.
HRESULT ReadU32(IStream* s, DWORD* v) {
    BYTE b[4] = {};
    ULONG got = 0;
    const HRESULT hr = s->Read(b, 4, &got);
    if (FAILED(hr) || got != 4) return KWERR_READFAILED;
    *v = b[0] | b[1] << 8 | b[2] << 16 | static_cast<DWORD>(b[3]) << 24;
    return S_OK;
}

// Whether the saved bus states of a block would change what the engine plays.
BOOL StatesDiffer(tKWPROJECT* p, IStream* s) {
    // The records are compared with the project's current block. A stream that cannot be read
    // counts as different, so the caller reconfigures rather than assuming nothing changed.
    const _tmixerprops& m = p->mixerProps;
    DWORD count = 0;
    if (FAILED(ProjMixer_Rewind(s)) || FAILED(ReadU32(s, &count))) return TRUE;
    BOOL differ = FALSE;
    for (DWORD i = 0; i < count && !differ; ++i) {
        BusStateRecord r;
        ProjMixer_InitBusState(&r);
        // Effect graphs are not compared: any record that has one counts as a change. Otherwise
        // only the routing of master, sub and preview buses is checked, and the loop ends at the
        // first difference.
        if (FAILED(ProjMixer_CreateBusState(s, TRUE, &r))) {
            differ = TRUE;
        } else if (r.fxGraph) {
            differ = TRUE;
        } else if (r.kind == KWBUS_MASTER) {
            differ = r.routing != m.masterOutputs[0];
        } else if (r.kind == KWBUS_SUB) {
            differ = r.index < 0 || r.index >= KWMIXER_BUS_WORDS || r.routing != m.busRouting[r.index];
        } else if (r.kind == KWBUS_PREVIEW) {
            differ = r.routing != m.previewOutput;
        }
        // Releases what the record read in, also on the pass that found the difference.
        ProjMixer_ClearBusState(&r);
    }
    // Puts the stream back at its start, since it still belongs to the block and may be loaded
    // later.
    ProjMixer_Rewind(s);
    return differ;
}

}  // namespace

// The caller receives a reference and must release it. Null means there is no active mixer.
IKWMixer* ProjMixer_ActiveMixer() {
    IKWMixer* mixer = nullptr;
    if (FAILED(Mixer_QueryAudioInterface(IID_IKWMixer, reinterpret_cast<void**>(&mixer)))) return nullptr;
    return mixer;
}

// The bus comes with a reference that the caller releases. Null covers a missing mixer, a negative
// index and an index the engine does not have, so callers need one test.
IKWMixerIn* ProjMixer_EngineBus(IKWMixer* mixer, LONG kind, LONG index) {
    if (!mixer || index < 0) return nullptr;
    IKWMixerIn* bus = nullptr;
    return SUCCEEDED(mixer->EnumBus(&bus, kind, DWORD(index))) ? bus : nullptr;
}

LONG ProjMixer_HardwareOutputs(IKWMixer* mixer) {
    // A negative answer is treated as no outputs, which sends routing words to their fallbacks.
    return mixer ? std::max<LONG>(0, mixer->NumBusTypePorts(BUSTYPE_HARDWARE)) : 0;
}

HRESULT ProjMixer_UnprepareMixer(IKWMixer* mixer) {
    if (!mixer) return E_POINTER;
    KwMixer* k = Engine(mixer);
    // MIDI outputs can be open without any audio prepared, so they are tested separately;
    // otherwise they would be left open.
    const bool midiOpen = (k->Midi().OutputFlags() & KWMIDIOUT_OPEN) != 0;
    if (mixer->IsPlayPrepared() != S_OK && mixer->IsRenderingPrepared() != S_OK && !midiOpen) return S_FALSE;
    // Audio stops first, then the MIDI outputs, then the sources. A failure skips the later
    // closes, but the context is cleared in either case.
    HRESULT hr = k->UnprepareAll();
    if (SUCCEEDED(hr)) hr = k->Midi().CloseMIDIOutputs();
    if (SUCCEEDED(hr)) k->Midi().CloseMIDISources();  // nothing to close is no failure
    mixer->SetContext(nullptr);
    return hr;
}

// Prepares the mixer with the callbacks in the project's block. What was opened before a failing
// step is closed again, in reverse order.
HRESULT ProjMixer_ConfigureMixer(tKWPROJECT* p, IKWMixer* mixer) {
    if (!p || !mixer) return E_POINTER;
    KwMixer* k = Engine(mixer);
    // Without a device or a driver class there is nothing to prepare, and that is no error.
    if (!k->Device() && !k->DriverClass()) return S_OK;
    const tKWMIXERCALLBACKS& c = p->mixerProps.callbacks;
    // The engine runs on a two-channel float format at the project's rate; the bit depth and
    // format tag go to the device through ProjMixer_SetDeviceFormat instead.
    WAVEFORMATEX format = KwEngine_FloatFormat(2, static_cast<DWORD>(p->mixerProps.sampleRate));
    const auto play = reinterpret_cast<KWMIXERCALLBACK>(c.mixerCallback);
    const auto record = reinterpret_cast<KWRECORDCALLBACK>(c.recordCallback);
    bool audio = false, outputs = false;
    HRESULT hr = S_OK;
    // Audio is prepared when either callback exists. The flags record what was opened, so that the
    // failure paths undo only that.
    if (play || record) {
        hr = k->PreparePlayAndRecord(&format, play, c.mixerContext, record, c.recordContext);
        if (FAILED(hr)) return hr;
        audio = true;
    }
    if (c.midiOutCallback) {
        hr = k->Midi().OpenMIDIOutputs(reinterpret_cast<KWMIXERMIDIOUTCB>(c.midiOutCallback), c.midiOutContext);
        if (FAILED(hr)) {
            if (audio) k->UnprepareAll();
            return hr;
        }
        outputs = true;
    }
    if (c.midiInCallback) {
        hr = k->Midi().OpenMIDISources(reinterpret_cast<KWMIXERMIDICB>(c.midiInCallback), c.midiInContext);
        if (FAILED(hr)) {
            if (outputs) k->Midi().CloseMIDIOutputs();
            if (audio) k->UnprepareAll();
            return hr;
        }
    }
    // Installed only after every open succeeded, so a failed set-up does not leave this project's
    // callbacks behind.
    ProjMixer_RegisterBusFxCallback(p, mixer);
    k->InstallCallbacks(play, c.mixerContext, reinterpret_cast<KWBUSMIXCALLBACK>(c.busMixCallback));
    return hr;
}

void ProjMixer_InstallBusFxCallback(KWBUSFXCALLBACK callback) {
    g_busFxCallback.store(callback);
}
KW_INSTALL_SLOTS("mixer's bus effect callback", g_busFxCallback.load());

HRESULT ProjMixer_RegisterBusFxCallback(tKWPROJECT* p, IKWMixer* mixer) {
    if (!p || !mixer) return E_POINTER;
    const KWBUSFXCALLBACK callback = g_busFxCallback.load();
    // S_FALSE says that no callback was installed at start-up; the mixer then works without one.
    if (!callback) return S_FALSE;
    return Engine(mixer)->SetBusFxCallback(callback, p);
}

void ProjMixer_ReleaseBusFxCallback(tKWPROJECT* p) {
    IKWMixer* mixer = p ? ProjMixer_ActiveMixer() : nullptr;
    if (!mixer) return;
    void* context = nullptr;
    // Cleared only if the registered context is this project. Otherwise a project that is closing
    // would remove the callback of the one that has since taken over the engine.
    if (Engine(mixer)->BusFxCallback(&context) && context == p) Engine(mixer)->SetBusFxCallback(nullptr, nullptr);
    mixer->Release();
}

HRESULT ProjMixer_ApplyMixerPrefs(IKWMixer* mixer) {
    if (!mixer) return E_POINTER;
    // The program keeps no mixer preferences of its own yet: the engine's preference record
    // (its defaults until the program sets them) supplies every value.
    const KwMixerPrefs& p = Mixer_Prefs();
    // Widened before the multiplication so that the product cannot overflow 32 bits. A multiplier
    // of 3 with a buffer time of 100 gives 300 / 2 = 150.
    LONGLONG circbuf = static_cast<LONGLONG>(p.circbufMultiplier) * p.bufferTime / 2;
    LONGLONG times[] = {p.bufferTime, p.pref10, p.pref11, p.pref145};
    // Runs parallel to wordIds, so entry i here is set under id i there; closeIdlePorts, the fifth
    // value, goes to id 130. An entry added to one array needs its partner at the same place in
    // the other.
    LONG words[] = {3, 32, p.pref112, p.pref113, p.closeIdlePorts, p.pref96, p.meterPeakSampleSize, p.maxFxPerGraph,
                    p.pref144, p.groupFxWithBuses, p.try24BitPackedOnPlay, p.pref115, p.try24BitPackedOnRec,
                    p.pref128, p.pref129};
    const DWORD wordIds[] = {16, 17, 112, 113, 130, 96, 97, 64, 144, 131, 114, 115, 116, 128, 129};
    // Preferences a mixer does not keep answer E_NOTIMPL; that is not a failure here.
    mixer->SetPref(7, &circbuf);
    mixer->SetPref(6, &times[0]);
    for (size_t i = 0; i < sizeof wordIds / sizeof wordIds[0]; ++i) mixer->SetPref(wordIds[i], &words[i]);
    mixer->SetPref(145, &times[3]);
    mixer->SetPref(10, &times[1]);
    mixer->SetPref(11, &times[2]);
    return S_OK;
}

HRESULT ProjMixer_ActivateMixer(IKWMixer* mixer) {
    if (!mixer) return E_POINTER;
    IKWTransport* transport = nullptr;
    const HRESULT hr = Transport_QueryInternalInterface(IID_IKWTransport, reinterpret_cast<void**>(&transport));
    // The mixer becomes active whether or not a transport was found. The returned code therefore
    // speaks only about the transport lookup.
    Mixer_SetActive(mixer);
    if (SUCCEEDED(hr) && transport) {
        transport->SetMixer(mixer);
        transport->Release();
    }
    // Comes after activation, so the preference values are set on every mixer that is made active,
    // including a newly created one.
    ProjMixer_ApplyMixerPrefs(mixer);
    // Every carrier mark goes and the preview bus carries the metronome, muted until the
    // project's set-up says otherwise.
    Engine(mixer)->SetMetronomeBus(-1);
    mixer->SetMetronomeMute(TRUE);
    return hr;
}

HRESULT ProjMixer_SetDeviceFormat(const _tmixerprops* m, LONG direction) {
    if (!m) return E_POINTER;
    // The format goes to whichever mixer is active, not to one tied to the given block.
    IKWMixer* mixer = ProjMixer_ActiveMixer();
    if (!mixer) return E_NOINTERFACE;
    WAVEFORMATEX f{};
    f.wFormatTag = static_cast<WORD>(m->formatTag);
    f.nChannels = 2;
    f.nSamplesPerSec = static_cast<DWORD>(m->sampleRate);
    f.wBitsPerSample = static_cast<WORD>(m->bitDepth);
    // Bytes per frame for two channels: 16 bits give 16 / 8 * 2 = 4, and at 44100 Hz that makes
    // 176400 bytes per second on the next line.
    f.nBlockAlign = static_cast<WORD>(f.wBitsPerSample / 8 * 2);
    f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
    const HRESULT hr = mixer->SetDeviceAudioFormat(&f, direction != 0);
    mixer->Release();
    return hr;
}

// Compares the new block with the project's and names the steps ProjMixer_OpenMixer has to take.
// Dependent steps are added as well: a changed count also asks for the routing of those buses.
DWORD ProjMixer_ComputeChangeMask(tKWPROJECT* p, const _tmixerprops* n) {
    if (!p || !n) return 0;
    const _tmixerprops& m = p->mixerProps;
    DWORD mask = 0;
    if (n->mixerType != m.mixerType) mask |= KWMIXCHG_TYPE;
    // More or fewer channels change the number of pairs, so the pairs must be routed again even if
    // their words are equal.
    if (n->channelCount != m.channelCount) mask |= KWMIXCHG_CHANNELS | KWMIXCHG_MASTERPAIRS;
    if (n->driverModel != m.driverModel || std::strcmp(n->deviceName, m.deviceName) != 0) mask |= KWMIXCHG_DEVICE;
    if (n->midiDriverModel != m.midiDriverModel || n->midiDriverOption != m.midiDriverOption)
        mask |= KWMIXCHG_MIDIDRIVER;
    // Only the low 16 bits of tag and depth count, because the device format stores them as 16-bit
    // values.
    if ((n->formatTag & 0xFFFF) != (m.formatTag & 0xFFFF) || n->sampleRate != m.sampleRate ||
        (n->bitDepth & 0xFFFF) != (m.bitDepth & 0xFFFF))
        mask |= KWMIXCHG_FORMAT;
    if (n->busCount != m.busCount) mask |= KWMIXCHG_BUSES | KWMIXCHG_BUSROUTING;
    if (n->fxBusCount != m.fxBusCount) mask |= KWMIXCHG_FXBUSES | KWMIXCHG_FXROUTING;
    if (n->synthBusCount != m.synthBusCount) mask |= KWMIXCHG_SYNTHBUSES;
    // Only words in use are compared. Leftovers behind the new block's counts would otherwise
    // cause needless reconfiguration.
    for (LONG k = 0; k < UsedPairs(*n); ++k)
        if (n->masterOutputs[k] != m.masterOutputs[k]) mask |= KWMIXCHG_MASTERPAIRS;
    for (LONG i = 0; i < std::clamp<LONG>(n->busCount, 0, KWMIXER_MAX_BUSES); ++i)
        if (n->busRouting[i] != m.busRouting[i]) mask |= KWMIXCHG_BUSROUTING;
    for (LONG i = 0; i < std::clamp<LONG>(n->fxBusCount, 0, KWMIXER_MAX_FXBUSES); ++i)
        if (n->fxRouting[i] != m.fxRouting[i]) mask |= KWMIXCHG_FXROUTING;
    if (n->previewOutput != m.previewOutput) mask |= KWMIXCHG_PREVIEW;
    // The presence of a stream is enough; its contents are not read here, unlike in
    // ProjMixer_MixerPropsDiffer.
    if (n->callbacks.busStates) mask |= KWMIXCHG_BUSSTATES;
    return mask;
}

BOOL ProjMixer_MixerPropsDiffer(tKWPROJECT* p, const _tmixerprops* n) {
    if (!p || !n) return TRUE;
    const _tmixerprops& m = p->mixerProps;
    if (n->mixerType != m.mixerType || n->driverModel != m.driverModel || n->midiDriverModel != m.midiDriverModel ||
        n->midiDriverOption != m.midiDriverOption || n->busCount != m.busCount || n->fxBusCount != m.fxBusCount ||
        n->formatTag != m.formatTag || n->sampleRate != m.sampleRate || n->bitDepth != m.bitDepth ||
        n->previewOutput != m.previewOutput)
        return TRUE;
    for (LONG k = 0; k < UsedPairs(*n); ++k)
        if (n->masterOutputs[k] != m.masterOutputs[k]) return TRUE;
    for (LONG i = 0; i < std::clamp<LONG>(n->busCount, 0, KWMIXER_MAX_BUSES); ++i)
        if (n->busRouting[i] != m.busRouting[i]) return TRUE;
    // The stream is parsed last, once all the plain fields have matched.
    return n->callbacks.busStates ? StatesDiffer(p, n->callbacks.busStates) : FALSE;
}

// Brings the engine in line with the project's block. Each step runs only while no earlier one has
// failed, and may add mask bits for later steps. The mixer is unprepared before the first change
// and prepared again at the end.
HRESULT ProjMixer_OpenMixer(tKWPROJECT* p, DWORD mask) {
    if (!p) return E_POINTER;
    _tmixerprops& m = p->mixerProps;
    IKWAudioSystem* system = nullptr;
    HRESULT hr = Mixer_QueryAudioInterface(IID_IKWAudioSystem, reinterpret_cast<void**>(&system));
    if (FAILED(hr) || !system) return FAILED(hr) ? hr : E_NOINTERFACE;
    IKWMixer* mixer = ProjMixer_ActiveMixer();
    Unpreparer unprepare{nullptr};
    if (!mixer) {
        hr = CreateMixer(system, p, &mixer);
        if (FAILED(hr)) {
            system->Release();
            return hr;
        }
        // The new mixer already has the block's sub buses; everything else is set below.
        mask = (mask & ~KWMIXCHG_BUSES) | 0xF10;
        // Nothing is prepared on a new mixer, but the mark makes the end of the function run
        // ProjMixer_ConfigureMixer, which gives it the project's callbacks.
        unprepare.done = true;
    }
    unprepare.mixer = mixer;
    // Input monitoring is remembered, stopped for the whole reconfiguration, and started again
    // only if everything succeeded.
    m.savedMonitoring = ProjMixer_IsMidiInputMonitored(p);
    ProjMixer_StopMidiInputMonitor(p);

    if (mask & (KWMIXCHG_PREFS | KWMIXCHG_PREFS2)) {
        unprepare();
        ProjMixer_ApplyMixerPrefs(mixer);
    }
    if (SUCCEEDED(hr) && (mask & (KWMIXCHG_TYPE | KWMIXCHG_CHANNELS))) {
        unprepare();
        hr = mixer->SetMixerType(m.mixerType, static_cast<LONG>(m.channelCount));
        // Changing the type or channel count calls for routing the pairs again, even if the caller
        // did not ask for it.
        mask |= KWMIXCHG_MASTERPAIRS;
    }
    if (SUCCEEDED(hr) && (mask & KWMIXCHG_DEVICE)) {
        unprepare();
        hr = mixer->SetDriverModelandName(m.driverModel, m.deviceName, 0);
        if (SUCCEEDED(hr)) {
            const tKWMIXERPREFS* prefs = MixerPrefs_Get();
            // Output numbers belong to a device, so the old ones are replaced by the preferred
            // outputs and then checked against what the new device has.
            m.masterOutputs[0] = prefs->defaultOutput;
            m.masterOutputs[1] = prefs->centerLfeOutput;
            m.masterOutputs[2] = prefs->rearOutput;
            const LONG outputs = ProjMixer_HardwareOutputs(mixer);
            RouteMasterPairs(mixer, m, outputs);
            // Only words that name a hardware output are replaced. Negative ones, such as the
            // route to the master, do not depend on the device and are kept.
            for (LONG i = 0; i < std::min<LONG>(m.busCount, KWMIXER_BUS_WORDS); ++i)
                if (m.busRouting[i] >= 0) m.busRouting[i] = prefs->defaultOutput;
            RouteSubBuses(mixer, m, outputs);
            m.previewOutput = prefs->defaultOutput;
            RoutePreview(mixer, m, outputs);
            // The format has to be set again on the new device, even when the block's format did
            // not change.
            mask |= KWMIXCHG_FORMAT;
        }
    }
    if (SUCCEEDED(hr) && (mask & KWMIXCHG_BUSES)) {
        unprepare();
        // Adding and then trimming handles both directions. From 2 to 4 the add makes two buses
        // and the trim does nothing; from 5 to 3 the add does nothing and the trim removes two.
        hr = m.busCount <= 0 ? TrimBuses(mixer, BUSTYPE_SUB, 0) : AddSubBuses(mixer, m.busCount);
        if (SUCCEEDED(hr)) hr = TrimBuses(mixer, BUSTYPE_SUB, m.busCount);
    }
    if (SUCCEEDED(hr) && (mask & KWMIXCHG_FXBUSES)) {
        unprepare();
        // This step only removes surplus FX buses; it does not add any.
        hr = TrimBuses(mixer, BUSTYPE_FX, m.fxBusCount);
    }
    if (SUCCEEDED(hr) && (mask & KWMIXCHG_SYNTHBUSES)) {
        unprepare();
        hr = m.synthBusCount <= 0 ? TrimBuses(mixer, BUSTYPE_SYNTH, 0) : AddSynthBuses(mixer, m);
        if (SUCCEEDED(hr)) hr = TrimBuses(mixer, BUSTYPE_SYNTH, m.synthBusCount);
    }
    // Counted after the device step, because a new device can have a different number of outputs.
    const LONG outputs = ProjMixer_HardwareOutputs(mixer);
    if (SUCCEEDED(hr) && (mask & KWMIXCHG_MASTERPAIRS)) {
        unprepare();
        RouteMasterPairs(mixer, m, outputs);
    }
    if (SUCCEEDED(hr) && (mask & KWMIXCHG_BUSROUTING)) {
        unprepare();
        RouteSubBuses(mixer, m, outputs);
    }
    if (SUCCEEDED(hr) && (mask & KWMIXCHG_FXROUTING)) unprepare();
    if (SUCCEEDED(hr) && (mask & (KWMIXCHG_PREVIEW | KWMIXCHG_RESET))) {
        unprepare();
        RoutePreview(mixer, m, outputs);
    }
    if (SUCCEEDED(hr) && (mask & KWMIXCHG_FORMAT)) {
        unprepare();
        // The rate preference is set first, then the device format for both directions; the second
        // is skipped if the first fails.
        DWORD rate = static_cast<DWORD>(m.sampleRate);
        mixer->SetPref(18, &rate);
        hr = ProjMixer_SetDeviceFormat(&m, 0);
        if (SUCCEEDED(hr)) hr = ProjMixer_SetDeviceFormat(&m, 1);
    }
    // Must stay ahead of the saved bus states, which would be wiped if the reset came later.
    if (SUCCEEDED(hr) && (mask & KWMIXCHG_RESET)) {
        unprepare();
        ResetBuses(mixer);
    }
    if (SUCCEEDED(hr) && (mask & KWMIXCHG_MIDIPORTS)) {
        unprepare();
        // A reset brings a whole new set-up whose tracks already name its ports.
        ProjMixer_ApplyMidiPortPrefs(p, mixer, (mask & KWMIXCHG_RESET) ? FALSE : TRUE);
    }
    if (SUCCEEDED(hr) && (mask & KWMIXCHG_BUSSTATES)) {
        unprepare();
        // A failed load does not fail the opening; the buses are then used with the state they
        // have.
        ProjMixer_LoadBusStates(p, &m);
    }
    if (SUCCEEDED(hr)) {
        ProjMixer_GetSoftSynthClassCount(p, TRUE);
        // The held list is rebuilt before the mixer is prepared, so the callbacks find records
        // that match the new counts.
        hr = ProjMixer_RebuildBusList(p, KWBUSCHANGE_RECREATED);
        // Skipped when no step unprepared the mixer, which is then still running with its earlier
        // callbacks.
        if (SUCCEEDED(hr) && unprepare.done) hr = ProjMixer_ConfigureMixer(p, mixer);
        if (SUCCEEDED(hr) && m.savedMonitoring) ProjMixer_StartMidiInputMonitor(p);
    }
    // Cleared on failure as well, so that an old mark does not restart monitoring after a later
    // call.
    m.savedMonitoring = 0;
    mixer->Release();
    system->Release();
    return hr;
}

// Hands the engine to a project. Saved bus states and MIDI ports are applied in any case; the
// other steps come from the difference to the previous project's block.
HRESULT ProjMixer_TakeOverEngine(tKWPROJECT* p, tKWPROJECT* previous) {
    if (!p) return E_POINTER;
    DWORD mask = 0;
    if (previous && previous != p) {
        // The engine is still set up for the previous project, so its block is the one to compare
        // with. The reset removes effects and gains that belong to it.
        mask = ProjMixer_ComputeChangeMask(previous, &p->mixerProps) | KWMIXCHG_RESET;
        // The previous project's feeds go while its bus rows are still there to hold them.
        ProjMixer_ReleaseBusFxCallback(previous);
        ProjMixer_FreeBusLists(previous, TRUE);
    }
    const bool suspended = Transport_IsAnyOpen() != FALSE;
    // The transport is suspended around the whole change and only if something was open. The
    // resume below runs on failure too and is told about it.
    if (suspended) Transport_Suspend();
    const HRESULT hr = ProjMixer_OpenMixer(p, mask | KWMIXCHG_BUSSTATES | KWMIXCHG_MIDIPORTS);
    if (SUCCEEDED(hr)) {
        // The synth flag is added only when the synth bus count changed between the two projects.
        Project_SetChanged(p, KWPROJCHG_MIXER | ((mask & KWMIXCHG_SYNTHBUSES) ? KWPROJCHG_SYNTHS : 0));
    }
    if (suspended) Transport_Resume(FAILED(hr));
    return hr;
}
