// The Mixer_ functions: the active mixer's start-up and activation, the forwarding functions,
// the ones with rules of their own, the preferences and the preparation, and the hooks the
// transport's notification handler runs.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/engine/bus.h"
#include "kernel/engine/effectstream.h"
#include "kernel/engine/midimixer.h"
#include "kernel/engine/renderstream.h"
#include "kernel/plugins/fxgraph.h"
#include "kernel/engine/transport/enginestate.h"
#include "kernel/engine/system/audiosystem.h"

namespace {

KwEngineState& MixState() { return KwEngine_State(); }
IKWMixer* M() { return MixState().activeMixer; }
KwMixer* Engine() { return static_cast<KwMixer*>(MixState().activeMixer); }

// The mixer that an argument names, else the active one.
IKWMixer* Pick(IKWMixer* mixer) { return mixer ? mixer : M(); }

// The metronome moves to the preview bus when its preference names no pair of this mixer.
void ReassignMetronome() {
    if (!M()) return;
    LONG p = MixState().prefs.metronomePort;
    DWORD pairs = 0;
    M()->GetConfiguration(nullptr, nullptr, &pairs, nullptr, nullptr);
    // -1 cast to DWORD is the largest value, so it too counts as no pair and stays -1. With 2
    // pairs, preferences 0 and 1 are kept and 2 becomes -1. The stored preference is not changed,
    // so a later mixer with more pairs can still use it.
    if (DWORD(p) >= pairs) p = -1;
    Engine()->SetMetronomeBus(p);
}

// The sizes follow from two channels of whole bytes: 24 bits at 48000 give a block of 6 bytes and
// 288000 bytes a second. The fields not set here, cbSize among them, stay 0.
WAVEFORMATEX StereoFormat(WORD tag, DWORD rate, WORD bits) {
    WAVEFORMATEX f{};
    f.wFormatTag = tag;
    f.nChannels = 2;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = WORD(bits / 8 * 2);
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    return f;
}

// The ids a mixer takes from the record, in the order it takes them.
void SetPrefs(IKWMixer* mixer, std::initializer_list<DWORD> ids) {
    // Each id is passed with the address of the record's own field, whose width the mixer must
    // know from the id. The list's order is the order of the calls. Ids without a case are skipped
    // without an error, as happens to the 16 and 17 that InstallMixer lists.
    KwMixerPrefs& p = MixState().prefs;
    for (DWORD id : ids) {
        void* v = nullptr;
        switch (id) {
        case 6: v = &p.bufferTime; break;
        case 7: v = &p.circbufTime; break;
        case 10: v = &p.pref10; break;
        case 11: v = &p.pref11; break;
        case 64: v = &p.maxFxPerGraph; break;
        case 96: v = &p.pref96; break;
        case 97: v = &p.meterPeakSampleSize; break;
        case 112: v = &p.pref112; break;
        case 113: v = &p.pref113; break;
        case 114: v = &p.try24BitPackedOnPlay; break;
        case 115: v = &p.pref115; break;
        case 116: v = &p.try24BitPackedOnRec; break;
        case 128: v = &p.pref128; break;
        case 129: v = &p.pref129; break;
        case 130: v = &p.closeIdlePorts; break;
        case 131: v = &p.groupFxWithBuses; break;
        case 144: v = &p.pref144; break;
        case 145: v = &p.pref145; break;
        default: continue;
        }
        mixer->SetPref(id, v);
    }
}

// The same pairing of ids and fields as in SetPrefs, for the callers that need the address; a new
// preference has to go into both. Other ids give null, and Mixer_UpdatePrefs reads through the
// result, so its lists may hold only ids with a case here.
void* PrefField(DWORD id) {
    KwMixerPrefs& p = MixState().prefs;
    switch (id) {
    case 6: return &p.bufferTime;
    case 7: return &p.circbufTime;
    case 10: return &p.pref10;
    case 11: return &p.pref11;
    case 64: return &p.maxFxPerGraph;
    case 96: return &p.pref96;
    case 97: return &p.meterPeakSampleSize;
    case 112: return &p.pref112;
    case 113: return &p.pref113;
    case 114: return &p.try24BitPackedOnPlay;
    case 115: return &p.pref115;
    case 116: return &p.try24BitPackedOnRec;
    case 128: return &p.pref128;
    case 129: return &p.pref129;
    case 130: return &p.closeIdlePorts;
    case 131: return &p.groupFxWithBuses;
    case 144: return &p.pref144;
    case 145: return &p.pref145;
    default: return nullptr;
    }
}

// The ids whose fields Mixer_UpdatePrefs reads as 64 bits; the rest are read as 32. A 64-bit field
// missing here would be compared by its low half only, and a 32-bit one listed here would be read
// together with its neighbour.
bool IsWide(DWORD id) { return id == 6 || id == 7 || id == 10 || id == 11 || id == 145; }

void SetDeviceFormats(IKWMixer* mixer) {
    const KwAppliedConfig& a = MixState().applied;
    if (!a.sampleRate) return;
    DWORD rate = a.sampleRate;
    mixer->SetPref(18, &rate);
    const WAVEFORMATEX f = StereoFormat(WORD(MixState().prefs.deviceFormatTag), a.sampleRate, WORD(a.bitDepth));
    mixer->SetDeviceAudioFormat(&f, FALSE);
    mixer->SetDeviceAudioFormat(&f, TRUE);
}

// The end of a change bracketed by an unprepare: prepares again and answers the change's
// failure, else the preparation's, so that a mixer left unprepared does not pass unnoticed.
HRESULT Reprepared(HRESULT change) {
    // A change written as the argument is evaluated before this body runs, so it is made while the
    // mixer is still unprepared. The preparation runs even after a failed change. A preparation
    // that ends in S_FALSE is not reported; the change's own code is.
    const HRESULT prepared = Mixer_Prepare();
    return FAILED(change) ? change : FAILED(prepared) ? prepared : change;
}

}  // namespace

const KwMixerPrefs& Mixer_Prefs() { return MixState().prefs; }
KwAppliedConfig& Mixer_AppliedConfig() { return MixState().applied; }

// --- start-up and activation ---------------------------------------------------------------------

HRESULT Mixer_Init(DWORD flags, void* settings) {
    if (!MixState().transport) return E_UNEXPECTED;
    IUnknown* system = nullptr;
    // Asked for before anything is released: when the query fails, the state of an earlier
    // start-up is untouched. The reference it returns is the one Mixer_CleanUp releases.
    const HRESULT hr = MixState().transport->QueryInternalInterface(IID_IKWAudioSystem, reinterpret_cast<void**>(&system));
    if (FAILED(hr)) return hr;
    // A second start-up lets go of what the first one held.
    if (MixState().audioSystem) MixState().audioSystem->Release();
    MixState().audioSystem = system;
    if (MixState().activeMixer) MixState().activeMixer->Release();
    MixState().activeMixer = nullptr;
    MixState().mixerFlags = flags;
    MixState().mixerSettings = settings;
    // Each start-up goes back to the default preferences, so changes made earlier have to be made
    // again; the applied configuration is kept.
    MixState().prefs = KWENGINE_DEFAULT_PREFS;
    return hr;
}

HRESULT Mixer_CleanUp() {
    // First, while the active mixer is still there: Mixer_Unprepare does nothing without one, and
    // what Mixer_Prepare opened would not be closed by it.
    Mixer_Unprepare();
    if (MixState().activeMixer) MixState().activeMixer->Release();
    MixState().activeMixer = nullptr;
    if (MixState().audioSystem) MixState().audioSystem->Release();
    MixState().audioSystem = nullptr;
    return S_OK;
}

HRESULT Mixer_SetActive(IKWMixer* mixer) {
    // Added before the release, so that activating the mixer already active cannot destroy it.
    // Unlike InstallMixer, this only swaps the pointer: it does not unprepare the old mixer, tell
    // the transport or apply preferences. Null leaves no mixer active.
    if (mixer) mixer->AddRef();
    if (MixState().activeMixer) MixState().activeMixer->Release();
    MixState().activeMixer = mixer;
    return S_OK;
}

// --- the configuration form ----------------------------------------------------------------------

namespace {

void CopyApplied(const _tmixerprops& p) {
    // Mixer_Prepare opens only what has a callback in this record, with the contexts stored here,
    // and SetDeviceFormats takes its rate and depth from it, so it is filled before a mixer is
    // changed or made.
    KwAppliedConfig& a = MixState().applied;
    a.mixerType = p.mixerType;
    a.channels = p.channelCount;
    a.audioDriverModel = p.driverModel;
    std::memcpy(a.deviceName, p.deviceName, sizeof a.deviceName);
    a.deviceName[sizeof a.deviceName - 1] = 0;
    a.midiDriverModel = p.midiDriverModel;
    a.midiDriverOption = p.midiDriverOption;
    a.busCount = p.busCount;
    a.streamWord1 = p.fxBusCount;
    a.streamWord2 = p.synthBusCount;
    a.sampleRate = DWORD(p.sampleRate);
    a.bitDepth = DWORD(p.bitDepth);
    const tKWMIXERCALLBACKS& c = p.callbacks;
    a.mixerCallback = reinterpret_cast<KWMIXERCALLBACK>(c.mixerCallback);
    a.mixerContext = c.mixerContext;
    a.recordCallback = reinterpret_cast<KWRECORDCALLBACK>(c.recordCallback);
    a.recordContext = c.recordContext;
    a.midiOutCallback = c.midiOutCallback;
    a.midiOutContext = c.midiOutContext;
    a.midiInCallback = c.midiInCallback;
    a.midiInContext = c.midiInContext;
}

bool SameDevice(const _tmixerprops& p) {
    // Only type, channels, driver model and device name decide whether the active mixer can be
    // kept. Rate, depth, buses, routing and MIDI ports are left out because UpdateInPlace can
    // change them on a living mixer.
    if (!M()) return false;
    LONG type = MIXERTYPE_NONE;
    DWORD channels = 0;
    M()->GetConfiguration(&type, &channels, nullptr, nullptr, nullptr);
    AUDIODRVMODEL model = -1;
    char name[KWMIXER_NAME_MAX] = {};
    M()->GetDriverModelandName(&model, name, sizeof name);
    name[sizeof name - 1] = 0;
    return type == p.mixerType && channels == p.channelCount && model == p.driverModel &&
           std::strncmp(name, p.deviceName, sizeof name) == 0;
}

// Unprepares the active mixer once, before the first change of an in-place update.
struct UpdateSteps {
    bool unprepared = false;
    bool busesChanged = false;
    void Unprepare() {
        if (!unprepared) Mixer_Unprepare();
        unprepared = true;
    }
};

// Whether the first n words differ from the record's (the record holds at most `limit`).
bool Differs(const DWORD* words, DWORD n, const LONG* record, LONG limit) {
    // Compares up to the limit, and a larger n counts as a difference in itself. Both callers
    // clamp n to the limit first, so for them only the words decide.
    for (DWORD i = 0; i < n && LONG(i) < limit; ++i)
        if (words[i] != DWORD(record[i])) return true;
    return n > DWORD(limit);
}

// The record's MIDI driver model's active flags, as the audio system keeps them.
std::vector<DWORD> ActiveMidiFlags(EMIDIDRVMODEL model) {
    auto* system = static_cast<IKWAudioSystem*>(MixState().audioSystem);
    DWORD count = 0;
    // Asked twice, first for the count alone, then for the flags. An empty result stands for no
    // audio system, a failed call or no ports, and makes each port of the model wanted off.
    if (!system || system->GetActiveMIDIPorts(model, FALSE, nullptr, &count) != S_OK || !count) return {};
    std::vector<DWORD> flags(count);
    DWORD filled = 0;
    if (system->GetActiveMIDIPorts(model, FALSE, flags.data(), &filled) != S_OK) return {};
    flags.resize(std::min(filled, count));
    return flags;
}

// Walks the mixer's MIDI port proxies; k counts the ports of the model (-1 for the others).
template <class Visit>
void ForMidiPorts(EMIDIDRVMODEL model, Visit visit) {
    IEnumMIDIMixerIn* e = nullptr;
    if (FAILED(Engine()->Midi().EnumMIDIIn(&e)) || !e) return;
    IKWMIDIMixerOut* port = nullptr;
    LONG k = 0;
    while (e->Next(1, &port, nullptr) == S_OK && port) {
        EMIDIDRVMODEL m = EMIDIDRVMODEL(-1);
        port->GetModel(&m);
        // k advances only on ports of the model: for models A, B, A it is 0, -1, 1. Disabled ports
        // are counted too, so k is the port's place among all of the model's ports, which is how
        // the flags are indexed.
        visit(port, m, m == model ? k++ : -1);
        port->Release();
    }
    e->Release();
}

bool MidiPortsAgree(EMIDIDRVMODEL model, const std::vector<DWORD>& flags) {
    bool agree = true;
    ForMidiPorts(model, [&](IKWMIDIMixerOut* port, EMIDIDRVMODEL, LONG k) {
        if (k < 0) return;
        const DWORD enabled = port->IsEnabled() == S_OK ? 1 : 0;
        const DWORD wanted = size_t(k) < flags.size() ? (flags[size_t(k)] ? 1 : 0) : 0;
        if (enabled != wanted) agree = false;
    });
    return agree;
}

// The mixer's MIDI ports follow the audio system's active flags of the record's model (soft
// synths stay on while the record's option asks for them), indexed in order. Applied once: a
// soft synth the option keeps on against its flag would never agree, so a second pass would
// change nothing.
void SyncMidiPorts(const _tmixerprops& p, UpdateSteps& steps) {
    const EMIDIDRVMODEL model = EMIDIDRVMODEL(p.midiDriverModel);
    const std::vector<DWORD> flags = ActiveMidiFlags(model);
    if (MidiPortsAgree(model, flags)) return;
    steps.Unprepare();
    // Enabled ports are numbered without gaps, across models: flags 1, 0, 1 give indexes 0, -1, 1.
    // A port of another model has k -1 and so no flag; it is switched off unless it is a soft
    // synth and the option is set.
    LONG index = 0;
    ForMidiPorts(model, [&](IKWMIDIMixerOut* port, EMIDIDRVMODEL m, LONG k) {
        const DWORD flag = k >= 0 && size_t(k) < flags.size() ? flags[size_t(k)] : 0;
        if (flag || (m == MIDIDRV_SOFTSYNTH && p.midiDriverOption != 0)) {
            port->SetEnabled(TRUE);
            port->SetIndex(index++);
        } else {
            port->SetEnabled(FALSE);
            port->SetIndex(-1);
        }
    });
    steps.busesChanged = true;
}

// Compares each part of the record with the mixer and changes only what differs. Unprepare stands
// before each change that needs a stopped mixer and acts once, so an update that finds no
// difference does not interrupt what is playing. The single preparation at the end covers all the
// changes; a new step must follow the same pattern.
HRESULT UpdateInPlace(const _tmixerprops& p, int reset) {
    IKWMixer* m = M();
    UpdateSteps steps;
    // Sub buses: added up to the record's count, each fed where its routing word says; when
    // the record holds fewer, the last ones go, so that the routing below covers what remains.
    DWORD subs = 0;
    m->GetConfiguration(nullptr, nullptr, nullptr, &subs, nullptr);
    const LONG wanted = std::clamp<LONG>(p.busCount, 0, KWMIXER_BUS_WORDS);
    if (LONG(subs) != wanted) {
        steps.Unprepare();
        if (wanted == 0) {
            m->RemoveAllBuses(BUSTYPE_SUB);
        } else if (wanted > LONG(subs)) {
            // From 2 to 4 buses, the new ones take routing words 2 and 3.
            for (LONG i = LONG(subs); i < wanted; ++i) m->AddMainBus(DWORD(p.busRouting[i]), nullptr);
        } else {
            // Removed from the end: from 4 to 2, positions 3 and 2 go, and the earlier positions
            // do not shift. The id is read before the bus is released, as RemoveBus takes an id.
            for (LONG i = LONG(subs); i > wanted; --i) {
                IKWMixerIn* bus = nullptr;
                if (FAILED(m->EnumBus(&bus, BUSTYPE_SUB, DWORD(i - 1))) || !bus) break;
                const LONG id = bus->GetId();
                bus->Release();
                m->RemoveBus(id);
            }
        }
        steps.busesChanged = true;
    }
    DWORD words[128] = {};
    DWORD n = 128;
    if (SUCCEEDED(m->GetMainBusRouting(words, &n))) {
        // n comes back as the mixer's own count and could exceed the record's array, so it is cut
        // before the comparison and the write.
        n = std::min<DWORD>(n, KWMIXER_MASTER_PAIRS);
        if (Differs(words, n, p.masterOutputs, KWMIXER_MASTER_PAIRS)) {
            steps.Unprepare();
            m->SetMainBusRouting(reinterpret_cast<const DWORD*>(p.masterOutputs), n);
        }
    }
    n = 128;
    // Kept for the end: a failed read skips this part, and its code is returned only if no
    // preparation was needed.
    const HRESULT subRead = m->GetSubBusRouting(words, &n);
    if (SUCCEEDED(subRead)) {
        n = std::min<DWORD>(n, KWMIXER_BUS_WORDS);
        if (Differs(words, n, p.busRouting, KWMIXER_BUS_WORDS)) {
            steps.Unprepare();
            m->SetSubBusRouting(reinterpret_cast<const DWORD*>(p.busRouting), n);
        }
    }
    if (Engine()->GetPreviewPort() != p.previewOutput) {
        steps.Unprepare();
        Engine()->SetPreviewPort(p.previewOutput);
        Engine()->SetMetronomeBus(-1);
    }
    WAVEFORMATEX device{};
    m->GetDeviceAudioFormat(&device, FALSE);
    if (device.nSamplesPerSec != DWORD(p.sampleRate) || device.wBitsPerSample != WORD(p.bitDepth)) {
        steps.Unprepare();
        DWORD rate = DWORD(p.sampleRate);
        m->SetPref(18, &rate);
        const WAVEFORMATEX f = StereoFormat(WORD(MixState().prefs.deviceFormatTag), rate, WORD(p.bitDepth));
        m->SetDeviceAudioFormat(&f, FALSE);
        m->SetDeviceAudioFormat(&f, TRUE);
        steps.busesChanged = true;
    }
    if (reset) {
        if (m->NumBusTypePorts(BUSTYPE_FX) != 0) {
            steps.Unprepare();
            m->RemoveAllBuses(BUSTYPE_FX);
            steps.busesChanged = true;
        }
        // The master first, then the sub buses: each one's capture stream is let go.
        auto dropCapture = [&](LONG kind, DWORD position) {
            IKWMixerIn* bus = nullptr;
            // A position without a bus answers false, which is what ends the loop over the sub
            // buses.
            if (FAILED(m->EnumBus(&bus, kind, position)) || !bus) return false;
            KwBusNode* node = static_cast<KwBusNode*>(bus);
            // Capture counts as on when this answers S_OK; a bus without it is left alone, so it
            // causes no unprepare.
            if (node->GetCaptureInfo(nullptr) == S_OK) {
                steps.Unprepare();
                node->EnableCapture(FALSE);
                steps.busesChanged = true;
            }
            bus->Release();
            return true;
        };
        dropCapture(BUSTYPE_MASTER, 0);
        for (DWORD i = 0; dropCapture(BUSTYPE_SUB, i); ++i) {}
    }
    m->SetMetronomeMute(MixState().prefs.metronomeAudible == 0);
    SyncMidiPorts(p, steps);
    if (steps.busesChanged) m->TakeBusChangeFlags();
    if (steps.unprepared) return Mixer_Prepare();
    return FAILED(subRead) ? subRead : S_OK;
}

// Carries the old mixer's FX buses, with their effect chains, pans, gains, mute and names,
// onto the new one, and takes them out of the old mixer.
HRESULT MigrateFxBuses(IKWMixer* old) {
    // Runs after InstallMixer has made the new mixer active, so M() is the new one and old the
    // only way to the former. Positions hold still during the loop because nothing is removed
    // until the second walk.
    const LONG count = old->NumBusTypePorts(BUSTYPE_FX);
    for (LONG i = 0; i < count; ++i) {
        IKWMixerIn* from = nullptr;
        if (FAILED(old->EnumBus(&from, BUSTYPE_FX, DWORD(i))) || !from) continue;
        IKWGraphBuilder* chain = nullptr;
        // This reference to the chain keeps it alive between the two buses; it is released at the
        // end of the pass.
        static_cast<KwBusNode*>(from)->GetCaptureStream(reinterpret_cast<void**>(&chain));
        // The old bus lets the chain go before the new one takes it: letting it go later
        // would take the new bus's stream off the chain's output.
        if (chain) static_cast<KwBusNode*>(from)->SetEffectGraph(nullptr);
        float x = 0;
        LONG pan[6] = {};
        from->GetPan(&x, &pan[0], &pan[1], &pan[2], &pan[3], &pan[4], &pan[5]);
        double gains[8] = {};
        from->GetChannelGains(gains, 0x3);
        const BOOL muted = from->IsMuted() == S_OK;
        char name[KWMIXER_NAME_MAX] = {}, label[KWMIXER_NAME_MAX] = {};
        from->GetName(name, sizeof name);
        from->GetLabel(label, sizeof label);
        from->Release();
        IKWMixerIn* to = nullptr;
        if (SUCCEEDED(M()->AddFXBus(0, &to)) && to) {
            // The chain itself moves, so the user's effects and their settings survive the
            // change of device; a fresh empty chain would lose them.
            if (chain)
                static_cast<KwBusNode*>(to)->SetEffectGraph(chain);
            else
                static_cast<KwBusNode*>(to)->EnableCapture(TRUE);
            to->SetPan(x, pan[0], pan[1], pan[2], pan[3], pan[4], pan[5]);
            to->SetChannelGains(gains, 0x3);
            to->SetMute(muted);
            to->SetName(name);
            to->SetLabel(label);
            to->Release();
        }
        if (chain) chain->Release();
    }
    IEnumKWMixerIn* e = nullptr;
    const HRESULT r = old->EnumFXPortAssignments(&e);
    if (SUCCEEDED(r) && e) {
        IKWMixerIn* bus = nullptr;
        ULONG fetched = 0;
        while (e->Next(1, &bus, &fetched) == S_OK && fetched == 1) {
            if (bus->GetKind() != BUSTYPE_HARDWARE) bus->RemoveFromMixer();
            bus->Release();
        }
        e->Release();
    }
    // Only the enumeration's result is returned; a bus that could not be carried over is skipped
    // without an error.
    return r;
}

HRESULT InstallMixer(IKWMixer* mixer) {
    IKWMixer* old = nullptr;
    if (M()) {
        Mixer_Unprepare();
        // The state's reference moves to old, which must live until its FX buses have been carried
        // over. When the same mixer is installed again there is nothing to carry, so its reference
        // is dropped here and taken anew below; the caller's own keeps it alive meanwhile.
        old = M() != mixer ? M() : nullptr;
        if (!old) M()->Release();
    }
    MixState().activeMixer = nullptr;
    if (MixState().transport) {
        MixState().transport->SetMixer(mixer);
        MixState().transport->QueryInternalInterface(IID_IKWMixer, reinterpret_cast<void**>(&MixState().activeMixer));
    }
    // Without a transport (or one that does not hand the mixer back) the mixer is still active.
    if (!MixState().activeMixer) {
        mixer->AddRef();
        MixState().activeMixer = mixer;
    }
    Mixer_ApplyPrefs(mixer);
    SetPrefs(mixer, {7, 6, 16, 17, 112, 113, 130});
    Engine()->SetMetronomeBus(MixState().prefs.metronomePort);
    mixer->SetMetronomeMute(MixState().prefs.metronomeAudible == 0);
    Mixer_Prepare();
    if (!old) return S_OK;
    const HRESULT r = MigrateFxBuses(old);
    old->Release();
    return r;
}

HRESULT CreateAndInstall(const _tmixerprops& p) {
    auto* system = static_cast<IKWAudioSystem*>(MixState().audioSystem);
    if (!system) return E_UNEXPECTED;
    IEnumDriverModel* models = nullptr;
    HRESULT r = system->EnumDriverModels(&models);
    if (FAILED(r)) return r;
    if (!models) return E_FAIL;
    IMixerDriverModel* chosen = nullptr;
    IMixerDriverModel* item = nullptr;
    ULONG fetched = 0;
    while (models->Next(1, &item, &fetched) == S_OK && fetched == 1) {
        AUDIODRVMODEL model = -1;
        char name[KWMIXER_NAME_MAX] = {};
        item->GetModel(&model);
        item->GetName(name, sizeof name);
        name[sizeof name - 1] = 0;
        const bool sameModel = model == p.driverModel;
        // The first entry is a fallback and gives way to one of the wanted model; only an exact
        // name ends the search. With (1, A), (2, B), (2, C) and a request for 2 named X, B
        // replaces A and C replaces B, so C is used. Each item is either held as chosen or
        // released.
        if (!chosen || sameModel) {
            if (chosen) chosen->Release();
            chosen = item;
        } else {
            item->Release();
        }
        if (sameModel && std::strncmp(name, p.deviceName, sizeof name) == 0) break;
    }
    models->Release();
    // An audio system that lists no driver model cannot make a mixer.
    if (!chosen) return E_FAIL;
    chosen->SelectMIDIDriver(EMIDIDRVMODEL(p.midiDriverModel));
    IKWMixer* mixer = nullptr;
    r = chosen->CreateMixer(&mixer, p.mixerType, LONG(p.channelCount), p.busCount);
    chosen->Release();
    if (FAILED(r)) return r;
    if (!mixer) return E_FAIL;
    r = InstallMixer(mixer);
    mixer->Release();
    return r;
}

}  // namespace

HRESULT Mixer_SetActive(_tmixerprops* props, int reset, int, int, int, int refuseUpdate) {
    if (!props) return E_POINTER;
    // Recorded before the choice, because both paths read it when they prepare. It stays recorded
    // even when the update is refused.
    CopyApplied(*props);
    if (SameDevice(*props)) {
        if (refuseUpdate) return E_NOTIMPL;
        return UpdateInPlace(*props, reset);
    }
    return CreateAndInstall(*props);
}

// Differs from Mixer_UpdateConfiguration in the reset argument: 1 makes an in-place update remove
// the FX buses and let go of the capture streams, 0 keeps them. The three arguments after it are
// not read.
HRESULT Mixer_SetConfiguration(_tmixerprops* props) { return Mixer_SetActive(props, 1, 1, 1, 0, 0); }

HRESULT Mixer_UpdateConfiguration(_tmixerprops* props, int a, int b) { return Mixer_SetActive(props, 0, a, b, 1, 0); }

HRESULT Mixer_QueryAudioInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    HRESULT hr = E_NOINTERFACE;
    if (IUnknown* system = MixState().audioSystem) {
        // The audio system hands out its inner objects (the driver managers, DirectMusic)
        // through its own query, then answers for itself.
        if (SUCCEEDED(hr = static_cast<IKWAudioSystem*>(system)->QueryAudioInterface(iid, out))) return hr;
        if (SUCCEEDED(hr = system->QueryInterface(iid, out))) return hr;
    }
    // With an active mixer its answer is final; the transport is asked only when there is no
    // mixer.
    if (M()) return M()->QueryInterface(iid, out);
    if (MixState().transport) return MixState().transport->QueryInternalInterface(iid, out);
    return E_NOINTERFACE;
}

HRESULT Mixer_Reset() {
    if (!M()) return E_UNEXPECTED;
    // A mixer that was not prepared stays so; after a failed unprepare the preparation is not
    // tried, and the mixer stays as the failure left it.
    if (!Mixer_IsPlayPrepared()) return S_OK;
    const HRESULT r = Mixer_Unprepare();
    return FAILED(r) ? r : Mixer_Prepare();
}

// --- forwarding ------------------------------------------------------------------------------------

HRESULT Mixer_SetContext(void* context) { return M() ? M()->SetContext(context) : E_UNEXPECTED; }
HRESULT Mixer_GetName(char* buffer, DWORD size) { return M() ? M()->GetName(buffer, size) : E_UNEXPECTED; }
HRESULT Mixer_GetConfiguration(LONG* type, DWORD* channels, DWORD* pairs, DWORD* subBuses, DWORD* fxBuses) {
    return M() ? M()->GetConfiguration(type, channels, pairs, subBuses, fxBuses) : E_UNEXPECTED;
}
HRESULT Mixer_GetOutDevice(void** out, LONG type, DWORD index) {
    if (out) *out = nullptr;
    return M() ? M()->GetOutDevice(out, type, index) : E_UNEXPECTED;
}
LONG Mixer_NumBusTypePorts(LONG type) { return M() ? M()->NumBusTypePorts(type) : -1; }
LONG Mixer_GetNumMainBuses() { return M() ? M()->NumBusTypePorts(BUSTYPE_MASTER) : 0; }
LONG Mixer_GetNumSubBuses() { return M() ? M()->NumBusTypePorts(BUSTYPE_SUB) : 0; }
LONG Mixer_GetNumHardwareBuses(IKWMixer* mixer) {
    IKWMixer* m = Pick(mixer);
    return m ? m->NumBusTypePorts(BUSTYPE_HARDWARE) : -1;
}
HRESULT Mixer_EnumHardwareBus(IKWMixerIn** out, LONG index) {
    if (out) *out = nullptr;
    return M() ? M()->EnumBus(out, BUSTYPE_HARDWARE, DWORD(index)) : E_UNEXPECTED;
}
HRESULT Mixer_GetMainBusRouting(DWORD* routing, DWORD* count) {
    return M() ? M()->GetMainBusRouting(routing, count) : E_UNEXPECTED;
}
HRESULT Mixer_GetDeviceAudioFormat(WAVEFORMATEX* format, int direction) {
    return M() ? M()->GetDeviceAudioFormat(format, direction) : E_UNEXPECTED;
}
HRESULT Mixer_GetDeviceAudioFormat(WAVEFORMATEX* format, IKWMixer* mixer, int direction) {
    IKWMixer* m = Pick(mixer);
    return m ? m->GetDeviceAudioFormat(format, direction) : E_UNEXPECTED;
}
HRESULT Mixer_SetMetronomeOnPreview(int) { return M() ? Engine()->SetMetronomeBus(-1) : E_UNEXPECTED; }
LONG Mixer_GetMetronomeOnPreview() { return M() ? Engine()->GetMetronomeOnPreview() : 0; }
HRESULT Mixer_SetMetronomeGain(double* gains) { return M() ? M()->SetMetronomeGain(gains) : E_UNEXPECTED; }
HRESULT Mixer_GetMetronomeGain(double* gains) { return M() ? M()->GetMetronomeGain(gains) : E_UNEXPECTED; }
HRESULT Mixer_GetCirbufFillRatios(double* ratios, DWORD capacity, DWORD* count) {
    if (count) *count = 0;
    return M() ? M()->GetCirbufFillRatios(ratios, capacity, count) : E_UNEXPECTED;
}
HRESULT Mixer_GetDriverModelandName(AUDIODRVMODEL* model, char* name, DWORD size) {
    return M() ? M()->GetDriverModelandName(model, name, size) : E_UNEXPECTED;
}
HRESULT Mixer_EnumDriverModels(IEnumDriverModel** out) {
    if (out) *out = nullptr;
    auto* system = static_cast<IKWAudioSystem*>(MixState().audioSystem);
    return system ? system->EnumDriverModels(out) : E_UNEXPECTED;
}
HRESULT Mixer_GetDriverModel(AUDIODRVMODEL model, const char* name, IMixerDriverModel** out) {
    if (out) *out = nullptr;
    auto* system = static_cast<IKWAudioSystem*>(MixState().audioSystem);
    return system ? system->GetDriverModel(model, name, out) : E_UNEXPECTED;
}
// Goes by the name of an output device but works on the mixer's input peaks and levels, as do the
// three functions below, with assignment passed on as a signed number.
HRESULT Mixer_GetOutputDevicePeak(DWORD assignment, float* peaks, LONGLONG* count) {
    return M() ? Engine()->GetInputPeak(LONG(assignment), peaks, count) : E_UNEXPECTED;
}
HRESULT Mixer_GetOutputDeviceRange(DWORD assignment, DWORD* steps, DWORD* minimum) {
    return M() ? Engine()->GetInputLevelRange(LONG(assignment), steps, minimum) : E_UNEXPECTED;
}
HRESULT Mixer_SetOutputDeviceGain(DWORD assignment, const DWORD* levels) {
    return M() ? Engine()->SetInputLevels(LONG(assignment), levels) : E_UNEXPECTED;
}
HRESULT Mixer_GetOutputDeviceGain(DWORD assignment, DWORD* levels) {
    return M() ? Engine()->GetInputLevels(LONG(assignment), levels) : E_UNEXPECTED;
}
HRESULT Mixer_CreateBusRenderStream2(IKwReadAudioStream** out, DWORD bus, DWORD flags, LONGLONG start,
                                     LONGLONG length, const WAVEFORMATEX* format, LONGLONG clientValue) {
    if (out) *out = nullptr;
    return M() ? Engine()->CreateBusRenderStream(out, bus, flags, start, length, format, clientValue) : E_UNEXPECTED;
}
HRESULT Mixer_GetFXBusAssignment(LONG fxId, LONG* target) {
    return M() ? M()->GetFXBusAssignment(fxId, target) : E_UNEXPECTED;
}
HRESULT Mixer_SetFXBusAssignment(LONG fxId, LONG target) {
    if (!M()) return E_UNEXPECTED;
    // The FX bus's routes are what the mix walks: they change only while nothing plays.
    Mixer_Unprepare();
    return Reprepared(M()->SetFXBusAssignment(fxId, target));
}
BOOL Mixer_IsRenderingPrepared() { return M() && M()->IsRenderingPrepared() == S_OK ? TRUE : FALSE; }
BOOL Mixer_IsRendering() { return M() && M()->IsRendering() == S_OK ? TRUE : FALSE; }

// --- rules of their own --------------------------------------------------------------------------------

LONG Mixer_GetMixerType(IKWMixer* mixer) {
    IKWMixer* m = Pick(mixer);
    LONG type = MIXERTYPE_NONE;
    if (m) m->GetType(&type);
    return type;
}

BOOL Mixer_IsSurroundType(IKWMixer* mixer) {
    const LONG t = Mixer_GetMixerType(mixer);
    return t >= 2 && t <= 5 ? TRUE : FALSE;
}

HRESULT Mixer_GetPreviewPort(LONG& port) {
    if (!M()) return E_UNEXPECTED;
    port = Engine()->GetPreviewPort();
    // -1 is a valid setting, reported by S_FALSE. Without a mixer port is left untouched.
    return port == -1 ? S_FALSE : S_OK;
}

HRESULT Mixer_SetPreviewPort(LONG port) { return Mixer_AssignPreviewPort(nullptr, DWORD(port)); }

HRESULT Mixer_AssignPreviewPort(IKWMixer* mixer, DWORD port) {
    IKWMixer* m = Pick(mixer);
    // The active mixer is required even when another is named, because the unprepare, the
    // metronome and the preparation all work on the active one.
    if (!m || !M()) return E_UNEXPECTED;
    Mixer_Unprepare();
    const HRESULT r = static_cast<KwMixer*>(m)->SetPreviewPort(LONG(port));
    ReassignMetronome();
    return Reprepared(r);
}

HRESULT Mixer_AssignMetronomePort(IKWMixer*, DWORD port) {
    if (!M()) return E_UNEXPECTED;
    DWORD pairs = 0;
    M()->GetConfiguration(nullptr, nullptr, &pairs, nullptr, nullptr);
    // A pair this mixer does not have sends the metronome to the preview bus. S_FALSE is returned
    // either way, so it does not tell which happened.
    Engine()->SetMetronomeBus(port < pairs ? LONG(port) : -1);
    return S_FALSE;
}

HRESULT Mixer_SetMainBusRouting(DWORD* routing, DWORD count) {
    if (!M()) return E_UNEXPECTED;
    Mixer_Unprepare();
    return Reprepared(M()->SetMainBusRouting(routing, count));
}

HRESULT Mixer_SetDeviceAudioFormat(const WAVEFORMATEX* format, int direction) {
    if (!M()) return E_UNEXPECTED;
    Mixer_Unprepare();
    return Reprepared(M()->SetDeviceAudioFormat(format, direction));
}

HRESULT Mixer_SetRouting(LONG type, DWORD* routing, DWORD count) {
    HRESULT r = S_OK;
    Mixer_Unprepare();
    // Routing for another mixer type is ignored with S_OK, though the mixer is still unprepared
    // and prepared again.
    if (M() && Mixer_GetMixerType(nullptr) == type && routing) {
        DWORD words[128] = {};
        DWORD n = 128;
        if (SUCCEEDED(M()->GetMainBusRouting(words, &n))) {
            n = std::min<DWORD>(n, 128);
            // Only as many entries as both sides hold: a short argument is never read past.
            const DWORD given = std::min(n, count);
            // Words with the top bit set keep their value and pass over the argument's entry:
            // current 0x80000001, 2 with routing 0, 1 becomes 0x80000001, 1. Words beyond count
            // stay as read, and all n are written back.
            for (DWORD i = 0; i < given; ++i)
                if (!(words[i] & 0x80000000u)) words[i] = routing[i];
            r = M()->SetMainBusRouting(words, n);
            ReassignMetronome();
        }
    }
    return Reprepared(r);
}

HRESULT Mixer_SetMetronomeMute(int mute) {
    // The preference holds the opposite sense, 1 for audible, and is kept without a mixer too, so
    // the next one installed starts with it.
    MixState().prefs.metronomeAudible = mute == 0 ? 1 : 0;
    if (M()) M()->SetMetronomeMute(mute);
    return S_OK;
}

HRESULT Mixer_GetMetronomeMute() {
    if (M()) return M()->GetMetronomeMute();
    return MixState().prefs.metronomeAudible ? S_FALSE : S_OK;
}

void Mixer_FlushAll() {
    if (!M()) return;
    M()->Flush(BUSTYPE_MASTER, -1, 0, -1);
    M()->Flush(BUSTYPE_SUB, -1, 0, -1);
}

void Mixer_FlushBus(DWORD bus, LONGLONG start, LONGLONG length) {
    if (M()) M()->Flush(BUSTYPE_MASTER, LONG(bus), start, length);
}

LONG Mixer_GetNumFXPortAssigments() {
    if (!M()) return 0;
    return M()->NumBusTypePorts(BUSTYPE_MASTER) + M()->NumBusTypePorts(BUSTYPE_SUB);
}

HRESULT Mixer_GetValidFXPortAssigment(IKWMixerIn** out, LONG n) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!M()) return S_FALSE;
    IEnumKWMixerIn* e = nullptr;
    HRESULT hr = M()->EnumFXPortAssignments(&e);
    if (FAILED(hr)) return hr;
    if (!e) return S_OK;
    IKWMixerIn* bus = nullptr;
    ULONG fetched = 0;
    while (e->Next(1, &bus, &fetched) == S_OK && fetched == 1) {
        const LONG kind = bus->GetKind();
        // The first match keeps the enumerator's reference and becomes the caller's; the walk goes
        // on and releases the others. n is a bus id, not a position. When nothing matches the
        // answer is still S_OK with a null bus, so callers must test both, as the name lookup
        // below does.
        if (!*out && (kind == BUSTYPE_MASTER || kind == BUSTYPE_SUB) && bus->GetId() == n)
            *out = bus;
        else
            bus->Release();
    }
    e->Release();
    return S_OK;
}

HRESULT Mixer_GetValidFXPortAssigmentName(char* buffer, DWORD size, LONG n) {
    IKWMixerIn* bus = nullptr;
    const HRESULT r = Mixer_GetValidFXPortAssigment(&bus, n);
    if (r == S_OK && bus) {
        bus->GetName(buffer, size);
        bus->Release();
    }
    return r;
}

// Answers 1 once there are 32 FX buses or more and 0 below that; without a mixer the count is -1,
// which gives 0.
LONG Mixer_CanAddFXBus() { return Mixer_NumBusTypePorts(BUSTYPE_FX) >= 32 ? 1 : 0; }

HRESULT Mixer_RemoveAllFXSends(IKWMixer* mixer) {
    IKWMixer* m = Pick(mixer);
    return m ? m->RemoveAllBuses(BUSTYPE_FX) : S_FALSE;
}

HRESULT Mixer_CreateGraph(IKWGraphBuilder** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    IKWGraphBuilder* graph = nullptr;
    HRESULT hr = KwAudio_CreateGraphObject(&graph);
    if (FAILED(hr)) return hr;
    if (!graph) return E_FAIL;
    IPersistStreamInit* init = nullptr;
    hr = graph->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&init));
    if (SUCCEEDED(hr)) {
        // The graph is initialised before the caller sees it; if that fails it is released here
        // and out stays null.
        hr = init->InitNew();
        init->Release();
    }
    if (FAILED(hr)) {
        graph->Release();
        return hr;
    }
    *out = graph;
    return S_OK;
}

HRESULT Mixer_StartRecMonitor(DWORD) { return Transport_StartRecMonitor(0); }

HRESULT Mixer_StopRecMonitor(DWORD) {
    const HRESULT r = Transport_StopRecMonitor(0);
    Transport_StartRecMonitor(0);
    return r;
}

HRESULT Mixer_StartRender(WAVEFORMATEX*, LONGLONG, LONGLONG, DWORD) { return E_NOTIMPL; }
HRESULT Mixer_StopRender(DWORD) { return E_NOTIMPL; }
HRESULT Mixer_TestRouting(DWORD*, DWORD) { return S_OK; }
HRESULT Mixer_TestMixerSettings(_tmixerprops*) { return E_NOTIMPL; }
HRESULT Mixer_TestPreviewPortAssignment(DWORD) { return E_NOTIMPL; }
HRESULT Mixer_TestPreviewPortSettings(WAVEFORMATEX*) { return E_NOTIMPL; }
HRESULT Mixer_TestArmedRecordPorts(_tmixerprops*) { return S_OK; }
HRESULT Mixer_UpdateAll() { return S_OK; }
void Mixer_DummbyCall() {}

// --- preferences and preparation -----------------------------------------------------------------------

HRESULT Mixer_SetMixerPrefs(KWMIXERPREFPROC callback, ULONG_PTR context) {
    if (!callback) return S_OK;
    // The callback gets the address of each field in the record and may get a null mixer. Nothing
    // is passed on to the mixer here; Mixer_ApplyPrefs or Mixer_UpdatePrefs does that.
    for (DWORD id : {130u, 112u, 113u, 131u, 6u, 7u, 10u, 11u, 114u, 116u, 115u, 96u, 97u, 64u, 144u, 145u, 128u, 129u})
        callback(M(), context, id, PrefField(id));
    return S_OK;
}

HRESULT Mixer_UpdatePrefs(KWMIXERPREFPROC callback, ULONG_PTR context) {
    if (!callback) return S_FALSE;
    if (!M()) return E_UNEXPECTED;
    // From here each path reaches Transport_Resume; an early return added below would leave the
    // transport suspended.
    Transport_Suspend();
    bool changed = false;
    for (DWORD id : {130u, 112u, 113u, 131u, 6u, 7u, 10u, 11u, 114u, 116u, 115u}) {
        LONGLONG current = 0;
        HRESULT known = E_NOTIMPL;
        // Id 7 is read from the mixer before the callback, the others after it, so for 7 the
        // comparison uses what the mixer held before the callback could touch it.
        if (id == 7) known = M()->GetPref(id, &current);
        callback(M(), context, id, PrefField(id));
        if (id != 7) known = M()->GetPref(id, &current);
        // A preference the mixer does not keep cannot have changed in it.
        if (known != S_OK) continue;
        const LONGLONG mine = IsWide(id) ? *static_cast<LONGLONG*>(PrefField(id)) : *static_cast<LONG*>(PrefField(id));
        // A narrow value lands in a zeroed LONGLONG; cutting it to LONG restores the sign. A -1
        // written as 32 bits reads as 4294967295 and would otherwise not equal the record's -1.
        const LONGLONG theirs = IsWide(id) ? current : LONGLONG(LONG(current));
        if (mine != theirs) changed = true;
    }
    HRESULT result = S_OK;
    for (DWORD id : {96u, 97u, 64u, 144u, 145u}) {
        const LONG answer = callback(M(), context, id, PrefField(id));
        // These go to the mixer at once, without an unprepare. The callback's answer for 145
        // becomes the result, unless the change below replaces it.
        M()->SetPref(id, PrefField(id));
        if (id == 145) result = answer;
    }
    if (changed) {
        HRESULT r = Mixer_Unprepare();
        // These preferences are not written while the mixer is still prepared: if the unprepare
        // fails, the record keeps the new values, the mixer does not get them here, and the
        // failure is returned.
        if (r >= 0) {
            SetPrefs(M(), {7, 131, 6, 10, 11, 112, 113, 130, 114, 115, 116});
            SetDeviceFormats(M());
            r = Mixer_Prepare();
        }
        result = r;
    }
    for (DWORD id : {128u, 129u}) {
        callback(M(), context, id, PrefField(id));
        M()->SetPref(id, PrefField(id));
    }
    Transport_Resume(0);
    return result;
}

HRESULT Mixer_SetPref(DWORD id, void* value) { return M() ? M()->SetPref(id, value) : E_UNEXPECTED; }
HRESULT Mixer_GetPref(DWORD id, void* value) { return M() ? M()->GetPref(id, value) : E_UNEXPECTED; }

HRESULT Mixer_ApplyPrefs(IKWMixer* mixer) {
    if (!mixer) return E_POINTER;
    KwMixerPrefs& p = MixState().prefs;
    SetPrefs(mixer, {96, 97, 64, 144, 145});
    static_cast<KwMixer*>(mixer)->SetMetronomeBus(p.metronomePort);
    mixer->SetMetronomeMute(p.metronomeAudible == 0);
    HRESULT r = S_OK;
    // Despite its name this holds whether the mixer was prepared on entry; only then is it
    // unprepared here and prepared again below. It asks the active mixer, so the mixer passed in
    // should be that one, as it is in InstallMixer.
    const bool unprepared = Mixer_IsPlayPrepared();
    if (unprepared && FAILED(r = Mixer_Unprepare())) {
        SetPrefs(mixer, {128, 129});
        return r;
    }
    // Derived anew each time, replacing the circbufTime set before: a bufferTime of 2500000 and a
    // multiplier of 3 give 3750000. Multiplying before halving keeps the half that 3 / 2 would
    // lose.
    p.circbufTime = p.bufferTime * p.circbufMultiplier / 2;
    SetPrefs(mixer, {7, 131, 6, 10, 11, 112, 113, 130, 114, 115, 116});
    SetDeviceFormats(mixer);
    if (unprepared) r = Mixer_Prepare();
    SetPrefs(mixer, {128, 129});
    return r;
}

BOOL Mixer_IsPlayPrepared() { return M() && M()->IsPlayPrepared() == S_OK ? TRUE : FALSE; }

HRESULT Mixer_Prepare() {
    if (Mixer_IsPlayPrepared()) return S_OK;
    const KwAppliedConfig& a = MixState().applied;
    // S_FALSE is what remains when no callback is set and nothing was opened. The start hooks test
    // with FAILED, so that is no failure to them.
    HRESULT result = S_FALSE;
    bool audio = false, outputs = false;
    // Audio, MIDI outputs and MIDI inputs open in this order, each only if the client gave a
    // callback for it. A failure closes what was opened before it, so a failed preparation does
    // not leave the earlier parts open.
    if (a.mixerCallback || a.recordCallback) {
        if (!M()) return E_UNEXPECTED;
        WAVEFORMATEX f = StereoFormat(WORD(MixState().prefs.mixFormatTag), a.sampleRate, WORD(MixState().prefs.mixBits));
        result = Engine()->PreparePlayAndRecord(&f, a.mixerCallback, a.mixerContext, a.recordCallback,
                                                a.recordContext);
        if (FAILED(result)) return result;
        audio = true;
    }
    if (a.midiOutCallback) {
        if (!M()) return E_UNEXPECTED;
        result = Engine()->Midi().OpenMIDIOutputs(reinterpret_cast<KWMIXERMIDIOUTCB>(a.midiOutCallback),
                                                  a.midiOutContext);
        if (FAILED(result)) {
            if (audio) Engine()->UnprepareAll();
            return result;
        }
        outputs = true;
    }
    if (a.midiInCallback) {
        if (!M()) return E_UNEXPECTED;
        result = Engine()->Midi().OpenMIDISources(reinterpret_cast<KWMIXERMIDICB>(a.midiInCallback), a.midiInContext);
        if (FAILED(result)) {
            if (audio) Engine()->UnprepareAll();
            if (outputs) Engine()->Midi().CloseMIDIOutputs();
            return result;
        }
    }
    return result;
}

HRESULT Mixer_Unprepare() {
    if (!M() || !Mixer_IsPlayPrepared()) return S_OK;
    HRESULT r = S_OK;
    // The sources are closed only where the preparation opened them: without an input
    // callback there is nothing to close, and that is no failure.
    const bool sources = MixState().applied.midiInCallback != nullptr;
    // The braces run all the steps, left to right, before a result is looked at, so one failure
    // does not keep the later steps from running. When several fail, the last failure is returned.
    for (HRESULT step : {Engine()->UnprepareAll(), Engine()->Midi().CloseMIDIOutputs(),
                         sources ? Engine()->Midi().CloseMIDISources() : S_OK})
        if (FAILED(step)) r = step;
    M()->SetContext(nullptr);
    return r;
}

// --- hooks ---------------------------------------------------------------------------------------------------

HRESULT MixerHook_PrepareStart(LONGLONG position, DWORD mask) {
    // Prepared on demand, so a start works after a change left the mixer unprepared. S_FALSE
    // passes. The S_OK without a mixer is reached only when the client set no callback, as
    // Mixer_Prepare fails with E_UNEXPECTED otherwise.
    const HRESULT hr = Mixer_Prepare();
    if (FAILED(hr)) return hr;
    return M() ? Engine()->PrepareStart(position, mask) : S_OK;
}

HRESULT MixerHook_StartOutput(LONGLONG) { return S_OK; }
HRESULT MixerHook_PrepareStartAll(LONGLONG position) {
    const HRESULT hr = Mixer_Prepare();
    if (FAILED(hr)) return hr;
    return M() ? Engine()->PrepareStartAll(position) : S_OK;
}
// Stopping without a mixer is no failure, and neither is ending the audio preview; starting a
// preview, and both synth preview calls, need one.
HRESULT MixerHook_PlayStop() { return M() ? Engine()->PlayStop() : S_OK; }
HRESULT MixerHook_RecordEnd(DWORD) { return S_OK; }
HRESULT MixerHook_MonitorEnd() { return S_OK; }
HRESULT MixerHook_StartPreview(LONGLONG position) { return M() ? Engine()->OpenPreview(position) : E_UNEXPECTED; }
HRESULT MixerHook_EndPreview() { return M() ? Engine()->EndPreview() : S_OK; }
HRESULT MixerHook_StartPreviewSynth(LONGLONG position) {
    return M() ? Engine()->Midi().StartPreviewSynth(position) : E_UNEXPECTED;
}
HRESULT MixerHook_EndPreviewSynth() { return M() ? Engine()->Midi().EndPreviewSynth() : E_UNEXPECTED; }
