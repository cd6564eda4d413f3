// Bus edits, routing and the set-up changes of the project mixer (see busedit.h).
#include "app/project/undo/undostore.h"
#include "app/render/mixer/busedit.h"

#include <algorithm>
#include <cstring>

#include "app/project/model/project.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undomerge.h"
#include "app/render/mixer/busclient.h"
#include "app/render/mixer/midimonitor.h"
#include "app/render/mixer/midiports.h"
#include "app/render/mixer/mixersetup.h"
#include "app/render/mixer/softsynth.h"
#include "app/render/mixer/viewhooks.h"
#include "app/tracklist/sendremap.h"
#include "kernel/engine/bus.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/kwstring.h"

namespace {

// Undo actions of the mixer edits.
constexpr LONG kActInsertBus = 271;
// LevelAction adds the bus number, so each listed bus gets a level action of its own: sub bus 3
// works under 272 + 3 = 275. LevelEdit relies on this when it looks for a newest step to merge
// with.
constexpr LONG kActLevel = 272;          // + number: master and sub bus levels
constexpr LONG kActRouting = 326;
constexpr LONG kActDeleteBuses = 328;
constexpr LONG kActInsertFx = 437;
constexpr LONG kActRemoveFx = 438;
constexpr LONG kActFxLevel = 439;        // + number
constexpr LONG kActFxInputLevel = 471;   // + number: the two gains
constexpr LONG kActSynthLevel = 665;     // + number
// Undo_SaveBus record kinds.
constexpr LONG kSaveSettings = 24;
constexpr LONG kSaveRouting = 25;
constexpr LONG kSaveAdded = 26;
constexpr LONG kSaveRemoved = 27;
constexpr LONG kSaveFxAdded = 33;
constexpr LONG kSaveFxRemoved = 34;
// The client key that hears no routing change.
constexpr LONG kRoutingQuietKey = 1;

// Bounds the counts read from the project block before they index its fixed routing tables. Values
// inside lo..hi pass unchanged.
LONG Clamp(LONG v, LONG lo, LONG hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// The project's listed bus of a kind and number (the preview bus for its kind), or null.
IKWMixerIn* ListedBus(tKWPROJECT* p, LONG kind, LONG number) {
    // The number is ignored for the preview bus, which is not looked up by kind and number.
    return kind == KWBUS_PREVIEW ? ProjMixer_GetPreviewBus(p) : ProjMixer_FindBusByKind(p, kind, number);
}

// The bracket of a structural change: the transport suspended while it is open, MIDI input
// monitoring stopped (and started again only when the change succeeds), the mixer unprepared
// on request and prepared again after a success; the transport resumes with its roll-back
// argument set when the change failed.
class StructuralEdit {
public:
    // The project must not be null, and the mixer is only borrowed: the caller keeps its reference
    // and releases it. The transport is suspended before monitoring stops, and only when it is
    // open, so that the destructor resumes just what was suspended here.
    StructuralEdit(tKWPROJECT* p, IKWMixer* mixer, bool suspend)
        : p_(p), mixer_(mixer), suspended_(suspend && Transport_IsAnyOpen() != FALSE) {
        if (suspended_) Transport_Suspend();
        // The monitoring state has to be read before the stop below, because Finish uses it to
        // decide whether to start monitoring again.
        p_->mixerProps.savedMonitoring = ProjMixer_IsMidiInputMonitored(p_);
        ProjMixer_StopMidiInputMonitor(p_);
    }
    // Runs on every way out of the edit. An edit that never reached Finish still has failed_ set
    // and resumes the transport as a failed one. The mixer is not touched here, so callers may
    // release it before the bracket closes.
    ~StructuralEdit() {
        p_->mixerProps.savedMonitoring = 0;
        if (suspended_) Transport_Resume(failed_ ? 1 : 0);
    }
    // A copy would resume the transport a second time.
    StructuralEdit(const StructuralEdit&) = delete;
    StructuralEdit& operator=(const StructuralEdit&) = delete;

    // Must come before the engine change it protects. Further calls do nothing once the mixer has
    // been unprepared, and Finish prepares it again only if this call really unprepared it.
    void Unprepare() {
        // S_FALSE: the mixer was idle and has nothing to prepare again.
        if (!unprepared_ && ProjMixer_UnprepareMixer(mixer_) == S_OK) unprepared_ = true;
    }
    // The outcome: a success prepares the mixer again and restarts monitoring.
    HRESULT Finish(HRESULT hr) {
        // FAILED lets S_FALSE through as a success, so a caller whose edit did nothing has to turn
        // S_FALSE into a failure code first, as AddBus and RemoveBus do. A failure returns at
        // once, without touching the mixer or monitoring.
        failed_ = FAILED(hr);
        if (failed_) return hr;
        if (unprepared_) {
            // When the mixer cannot be prepared again, its error replaces the edit's result,
            // monitoring stays stopped and the transport resumes with the roll-back argument set.
            const HRESULT prepared = ProjMixer_ConfigureMixer(p_, mixer_);
            if (FAILED(prepared)) {
                failed_ = true;
                return prepared;
            }
        }
        if (p_->mixerProps.savedMonitoring) ProjMixer_StartMidiInputMonitor(p_);
        return hr;
    }

private:
    tKWPROJECT* p_;
    IKWMixer* mixer_;
    // Set only when this bracket itself suspended the transport.
    bool suspended_;
    bool unprepared_ = false;
    // Starts as true so that a path that leaves early counts as a failure.
    bool failed_ = true;
};

// Ends an undo step opened by an edit: kept when the edit succeeded, rolled back otherwise.
void EndUndo(tKWPROJECT* p, bool open, HRESULT hr) {
    // Without an open step there is nothing to close. Only S_OK marks the step as changed; S_FALSE
    // closes it with neither the mark nor the roll-back, which is why callers convert S_FALSE when
    // nothing was done.
    if (!open) return;
    if (hr == S_OK) Undo_SetChanged(p);
    Undo_End(p, FAILED(hr));
}

// The rear centre of a seven-channel master: a channel bit of its own, played by the master's
// fourth pair; the output menu joins it with the centre ("Center & Rear Center").
LONG PairOfMask(DWORD mask);
// This bit is never handed to the engine as it is: MasterRoutes replaces it with the mask of the
// fourth pair.
constexpr DWORD kRearCentreBit = 0x10000;
constexpr LONG kRearCentrePair = 3;

// The master pairs a channel mask routes, each with the mask the engine gets for it; 0 when
// the mask names none.
struct MasterRoute {
    // Index of the pair's word in the project's masterOutputs.
    LONG pair;
    DWORD engineMask;
};
// The array needs room for two routes. Mask 0x10004 on a seven-channel master gives pair 1 with
// mask 4, then pair 3 with its entry from KWMIXER_PAIR_MASKS, and returns 2; on a six-channel
// master the same mask returns 0. After a 0 the array must not be used, as the first entry may
// already be filled.
int MasterRoutes(DWORD mask, LONG channels, MasterRoute* out) {
    const DWORD rest = mask & ~kRearCentreBit;
    int n = 0;
    if (rest) {
        const LONG pair = PairOfMask(rest);
        // A mask that spans two ordinary pairs, such as 5, names no pair and refuses the whole
        // request.
        if (pair < 0) return 0;
        out[n++] = MasterRoute{pair, rest};
    }
    if (mask & kRearCentreBit) {
        // Only a master that has the channel; and only beside the centre, as the menu pairs it.
        if (channels < 7 || (rest && rest != 4)) return 0;
        out[n++] = MasterRoute{kRearCentrePair, KWMIXER_PAIR_MASKS[kRearCentrePair]};
    }
    return n;
}

// The channel pair a master mask names: 0, 1, 2, or -1.
LONG PairOfMask(DWORD mask) {
    // Pair p owns bits 2p and 2p + 1, and either bit alone or both together name it: 4, 8 and 12
    // all give pair 1. A mask such as 6 takes a bit from two pairs and gives -1.
    switch (mask) {
        case 1:
        case 2:
        case 3:
            return 0;
        case 4:
        case 8:
        case 12:
            return 1;
        case 16:
        case 32:
        case 48:
            return 2;
        default:
            return -1;
    }
}

// The undo action of a level change of the bus; 0 for no undo step.
LONG LevelAction(IKWMixerIn* bus) {
    const LONG number = bus->GetNumber();
    switch (bus->GetKind()) {
        case KWBUS_MASTER:
        case KWBUS_SUB:
            return kActLevel + number;
        case KWBUS_FX:
            return kActFxLevel + number;
        case KWBUS_SYNTH:
            return kActSynthLevel + number;
        default:
            return 0;
    }
}

// A level change under undo: repeated changes of one bus under the same (or a related) action
// merge into the newest undo record; the change is applied by `apply`.
template <class Apply>
HRESULT LevelEdit(tKWPROJECT* p, IKWMixerIn* bus, LONG action, BOOL undo, Apply apply) {
    // Only the exact value 1 asks for undo; other non-zero values apply the change without a step.
    // The preview bus never takes one.
    const bool withUndo = undo == 1 && action > 0 && bus->GetKind() != KWBUS_PREVIEW;
    if (!withUndo) return apply();
    const LONG kind = bus->GetKind(), number = bus->GetNumber();
    // The changes of the newest step have to be fetched before Undo_Begin opens another one. The
    // list is a global memory block that is released at the end of this function.
    UndoIdPairSeen* list = nullptr;
    LONG count = 0;
    Undo_GetTopRecordChanges(Project_GetUndoStore(p), action, &list, &count);
    Undo_Begin(p, action, nullptr);
    // Saved before the change is applied, so that the step holds the old settings.
    Undo_SaveBus(p, kind, number, kSaveSettings);
    // The pair is passed as number, then kind, the reverse of the order Undo_SaveBus takes.
    // Marking it here is what lets the test below tell whether any other bus is left in the list.
    const bool listed = Undo_MarkIdPairSeen(count, list, number, kind) != 0;
    const HRESULT hr = apply();
    // The newest step already holds this bus's state from before the drag, and no other bus's.
    const bool merged = listed && !Undo_AnyIdPairUnseen(count, list);
    // In a fader drag on sub bus 3, the first move marks its step as changed. Later moves find
    // that bus alone in the newest step and end their own step unmarked, so one undo returns to
    // the level from before the drag. A failure is marked as well and then ended with roll-back.
    if (FAILED(hr) || !merged) Undo_SetChanged(p);
    Undo_End(p, FAILED(hr));
    if (list) GlobalFree(list);
    return hr;
}

// The routing word slot of a bus in the block, or null.
LONG* RoutingWord(_tmixerprops& m, LONG kind, LONG number) {
    // Sub buses are numbered from 1 and use word number - 1, while FX and synth buses are numbered
    // from 0 and use their number directly. The preview bus has a single word. The master gets
    // null because its words are chosen by channel pair, not by bus number.
    switch (kind) {
        case KWBUS_SUB:
            return number >= 1 && number <= Clamp(m.busCount, 0, KWMIXER_MAX_BUSES) ? &m.busRouting[number - 1]
                                                                                    : nullptr;
        case KWBUS_FX:
            return number >= 0 && number < Clamp(m.fxBusCount, 0, KWMIXER_MAX_FXBUSES) ? &m.fxRouting[number]
                                                                                       : nullptr;
        case KWBUS_SYNTH:
            return number >= 0 && number < Clamp(m.synthBusCount, 0, KWMIXER_MAX_SYNTHBUSES) ? &m.synthRouting[number]
                                                                                             : nullptr;
        case KWBUS_PREVIEW:
            return &m.previewOutput;
        default:
            return nullptr;
    }
}

// Removes entry `at` of a word table of `count` used entries: the words behind it move down.
void DropWord(LONG* words, LONG count, LONG at) {
    // The count is the one from before the removal. With four words a b c d and at = 1, the result
    // is a c d 0; the cleared last word keeps no stale routing for a bus added later.
    for (LONG i = at; i + 1 < count; ++i) words[i] = words[i + 1];
    if (count > 0) words[count - 1] = 0;
}

LONG ListCount(const tKWLIST* list) {
    // A project without the list counts as one with no entries.
    return list ? list->nItems : 0;
}
void* ListItem(tKWLIST* list, LONG index) {
    // A missing list and an index outside 0..nItems - 1 both give null, so callers may probe
    // without checking the count first.
    return list && index >= 0 && index < list->nItems ? KwList_Word(list, index) : nullptr;
}

}  // namespace

// Mute takes no undo step. The records are notified even when the bus refuses the change; the one
// with skipKey is left out.
HRESULT ProjMixer_SetBusMute(tKWPROJECT*, IKWMixerIn* bus, BOOL mute, LONG skipKey) {
    if (!bus) return E_POINTER;
    const HRESULT hr = bus->SetMute(mute);
    ProjMixer_NotifyBusClients(bus, skipKey, KWBUSCHANGE_MUTE);
    return hr;
}

// Works like ProjMixer_SetBusMute: no undo step, and the notification goes out whatever the
// result.
HRESULT ProjMixer_SetBusSolo(tKWPROJECT*, IKWMixerIn* bus, BOOL solo, LONG skipKey) {
    if (!bus) return E_POINTER;
    const HRESULT hr = bus->SetSolo(solo);
    ProjMixer_NotifyBusClients(bus, skipKey, KWBUSCHANGE_SOLO);
    return hr;
}

HRESULT ProjMixer_SetBusChannelGain(tKWPROJECT* project, IKWMixerIn* bus, const double* gains, DWORD mask,
                                    LONG skipKey, BOOL undo) {
    // The level action depends on the bus kind and is 0 for kinds without one, in which case
    // LevelEdit applies the gains with no undo step. The notification follows the edit, so records
    // that read the bus see the new gains.
    if (!project || !bus || !gains) return E_POINTER;
    const HRESULT hr =
        LevelEdit(project, bus, LevelAction(bus), undo, [&] { return bus->SetChannelGains(gains, mask); });
    ProjMixer_NotifyBusClients(bus, skipKey, KWBUSCHANGE_CHANNELGAINS);
    return hr;
}

HRESULT ProjMixer_SetBusGains(tKWPROJECT* project, IKWMixerIn* bus, const double* gains, LONG skipKey, BOOL undo) {
    if (!project || !bus || !gains) return E_POINTER;
    // The action comes from the bus number alone, without a look at the kind; LevelEdit still
    // keeps the preview bus out of undo.
    const HRESULT hr = LevelEdit(project, bus, kActFxInputLevel + bus->GetNumber(), undo,
                                 [&] { return bus->SetGains(gains); });
    ProjMixer_NotifyBusClients(bus, skipKey, KWBUSCHANGE_GAINS);
    return hr;
}

HRESULT ProjMixer_SetBusPan(tKWPROJECT* project, IKWMixerIn* bus, float x, LONG a, LONG b, LONG c, LONG d,
                            LONG skipKey, LONG phase) {
    // One undo step spans several calls: phase 1 opens it and saves the bus, other phases only
    // move the position, and phase 2 closes it. A caller that sends phase 1 must therefore send
    // phase 2 later, and it is the result of the phase 2 call that decides between keeping the
    // step and rolling it back.
    if (!project || !bus) return E_POINTER;
    const bool preview = bus->GetKind() == KWBUS_PREVIEW;
    const LONG action = LevelAction(bus);
    if (phase == 1 && !preview && action > 0) {
        Undo_Begin(project, action, nullptr);
        Undo_SaveBus(project, bus->GetKind(), bus->GetNumber(), kSaveSettings);
    }
    // SetPan takes this argument as a LONG that carries the bits of a float. Copying the bytes
    // gives 0x3F800000 for 1.0, whereas a plain conversion would give the integer 1.
    LONG one = 0;
    const float unity = 1.0f;
    std::memcpy(&one, &unity, sizeof one);
    // A pan edit moves the position: the bus keeps the pan law it has.
    float oldX = 0;
    LONG old[6] = {};
    // The law is the last of the six words GetPan fills. If the pan cannot be read, law 0 is used.
    const LONG law = SUCCEEDED(bus->GetPan(&oldX, &old[0], &old[1], &old[2], &old[3], &old[4], &old[5])) ? old[5] : 0;
    // The unity word goes in after a, so b, c and d each land one place later than in this
    // function's own parameter list.
    const HRESULT hr = bus->SetPan(x, a, one, b, c, d, law);
    if (phase == 2 && !preview && action > 0) {
        if (SUCCEEDED(hr)) Undo_SetChanged(project);
        Undo_End(project, FAILED(hr));
    }
    ProjMixer_NotifyBusClients(bus, skipKey, KWBUSCHANGE_PAN);
    return hr;
}

HRESULT ProjMixer_AddBus(tKWPROJECT* project, LONG kind, IUnknown* fx, IKWSoftSynth* synth, BOOL undo) {
    if (!project) return E_POINTER;
    _tmixerprops& m = project->mixerProps;
    if (kind == KWBUS_SYNTH) {
        // At the limit nothing is made and the caller gets S_FALSE, which is not a failure code.
        // Below it, the whole job passes to ProjMixer_AddSynthBus, outside the bracket used
        // further down.
        if (m.synthBusCount >= KWMIXER_MAX_SYNTHBUSES) {
            m.savedMonitoring = 0;
            return S_FALSE;
        }
        return ProjMixer_AddSynthBus(project, fx, synth, undo);
    }
    // The master cannot be added.
    if (kind == KWBUS_MASTER) {
        m.savedMonitoring = 0;
        return E_FAIL;
    }
    IKWMixer* mixer = ProjMixer_ActiveMixer();
    if (!mixer) return E_UNEXPECTED;
    // Unlike RemoveBus, adding does not unprepare the mixer, so on success Finish has only
    // monitoring to restore.
    StructuralEdit edit(project, mixer, true);
    // Stays S_FALSE when the kind is unknown or its table is full; the caller then sees S_FALSE,
    // while the bracket is closed as failed.
    HRESULT hr = S_FALSE;
    bool undoOpen = false;
    IKWMixerIn* bus = nullptr;
    LONG* count = nullptr;
    if (kind == KWBUS_SUB && m.busCount < KWMIXER_MAX_BUSES) {
        if (undo) {
            undoOpen = true;
            Undo_Begin(project, kActInsertBus, nullptr);
            Undo_SaveBus(project, KWBUS_SUB, m.busCount, kSaveAdded);
        }
        hr = mixer->AddMainBus(DWORD(KWMIXER_TO_MASTER), &bus);
        // The count still has its old value here, so it is the index of the new bus's word: with
        // two sub buses, word 2 is filled before the count becomes 3.
        if (hr == S_OK) m.busRouting[m.busCount] = KWMIXER_TO_MASTER;
        // Remembers which counter to raise, so that the code shared by both kinds can also lower
        // it again.
        count = &m.busCount;
    } else if (kind == KWBUS_FX && m.fxBusCount < KWMIXER_MAX_FXBUSES) {
        if (undo) {
            undoOpen = true;
            Undo_Begin(project, kActInsertFx, nullptr);
            // FX buses count from 0, so the old count is the number the new bus gets: with buses 0
            // and 1 present it is 2.
            Undo_SaveBus(project, KWBUS_FX, m.fxBusCount, kSaveFxAdded);
        }
        hr = mixer->AddFXBus(0, &bus);
        // An FX bus names the master with 0, while a sub bus uses KWMIXER_TO_MASTER.
        if (hr == S_OK) m.fxRouting[m.fxBusCount] = 0;
        count = &m.fxBusCount;
    }
    if (hr == S_OK && bus) {
        // Raised before the effects go on, and taken back below if they fail.
        ++*count;
        ProjMixer_SetDefaultBusPan(bus);
        // The bus's effect automation reads the envelopes of the main view's record of the bus.
        if (fx) ProjMixer_AttachViewClient(bus);
        // The chain goes on before the step ends, so a bus that cannot run it leaves nothing
        // behind: the engine loses the bus and the block its count.
        if (fx) hr = ProjMixer_PutBusEffects(bus, fx);
        if (FAILED(hr)) {
            // The engine removes by its own id, not by the project's bus number.
            mixer->RemoveBus(bus->GetId());
            --*count;
        }
    } else if (hr == S_OK) {
        hr = E_FAIL;  // the mixer made nothing
    }
    // The step is closed before the bracket finishes, so the engine and the block have settled by
    // the time monitoring restarts.
    EndUndo(project, undoOpen, hr);
    if (hr == S_OK) {
        hr = edit.Finish(hr);
        // The list is rebuilt even when Finish failed, since the bus exists by now. The first
        // error is the one reported.
        const HRESULT rebuilt = ProjMixer_RebuildBusList(project, KWBUSCHANGE_NAME);
        if (SUCCEEDED(hr) && FAILED(rebuilt)) hr = rebuilt;
        Project_SetChanged(project, KWPROJCHG_MIXER);
    } else {
        // S_FALSE is passed on as E_FAIL, because Finish would otherwise take it for a success.
        edit.Finish(FAILED(hr) ? hr : E_FAIL);
    }
    // Drops the reference the mixer handed out with the new bus.
    if (bus) bus->Release();
    mixer->Release();
    return hr;
}

HRESULT ProjMixer_RemoveBus(tKWPROJECT* project, LONG number, LONG kind, BOOL undo) {
    if (!project) return E_POINTER;
    _tmixerprops& m = project->mixerProps;
    IKWMixer* mixer = ProjMixer_ActiveMixer();
    if (!mixer) return E_UNEXPECTED;
    StructuralEdit edit(project, mixer, true);
    // Done before the removal, because a running mixer answers RemoveBus with S_FALSE and removes
    // nothing.
    edit.Unprepare();
    // Left for ProjMixer_RenumberMasterChannels, which reads the index to move track outputs and
    // sends.
    m.removedBusIndex = number;
    m.removedBusKind = kind;
    // These counts are from before the removal and stay so to the end of the function; the word
    // tables and the track remapping need the old sizes.
    const LONG subs = Clamp(m.busCount, 0, KWMIXER_MAX_BUSES);
    const LONG fxs = Clamp(m.fxBusCount, 0, KWMIXER_MAX_FXBUSES);
    const LONG synths = Clamp(m.synthBusCount, 0, KWMIXER_MAX_SYNTHBUSES);
    // Sub buses run from 1 to the count, FX and synth buses from 0 to the count minus 1. The
    // master and the preview bus never pass this test and so cannot be removed.
    const bool known = (kind == KWBUS_SUB && number >= 1 && number <= subs) ||
                       (kind == KWBUS_FX && number >= 0 && number < fxs) ||
                       (kind == KWBUS_SYNTH && number >= 0 && number < synths);
    IKWMixerIn* bus = known ? ProjMixer_FindBusByKind(project, kind, number) : nullptr;
    // The caller gets S_FALSE, but the bracket is told of a failure. With a failure code Finish
    // does not use the mixer, so releasing it first is allowed.
    if (!bus) {
        mixer->Release();
        edit.Finish(E_FAIL);
        return S_FALSE;
    }
    // Read while the bus still exists; after this point the bus is addressed by id only.
    const LONG id = bus->GetId();
    HRESULT hr = S_OK;
    if (kind == KWBUS_SUB) {
        if (undo) {
            Undo_Begin(project, kActDeleteBuses, nullptr);
            Undo_SaveBus(project, KWBUS_SUB, number, kSaveRemoved);
        }
        hr = mixer->RemoveBus(id);
        if (hr == S_OK) {
            // The table starts at 0 while sub buses are numbered from 1, hence the minus one.
            DropWord(m.busRouting, subs, number - 1);
            // FX and soft-synth buses that fed the removed bus feed the master; those that fed a
            // bus behind it follow it down.
            for (LONG i = 0; i < fxs; ++i)
                if (m.fxRouting[i] == number)
                    m.fxRouting[i] = 0;
                else if (m.fxRouting[i] > number)
                    --m.fxRouting[i];
            // When sub bus 2 goes, the words 0, 1, 2, 3 become 0, 1, 0, 2, for synth buses as for
            // the FX buses above. Word 0, the master, never changes because the number is at least
            // 1. Synth buses whose word changed also have the new output set in the engine.
            for (LONG i = 0; i < synths; ++i) {
                LONG& word = m.synthRouting[i];
                if (word < number) continue;
                word = word == number ? 0 : word - 1;
                if (IKWMixerIn* synthBus = ProjMixer_FindBusByKind(project, KWBUS_SYNTH, i))
                    synthBus->SetOutput(DWORD(word), 0x3);
            }
            --m.busCount;
            // Runs with the old count and before EndUndo, so that the changes to the tracks' sends
            // belong to the same undo step.
            TrackList_RemapBusSends(project, number, subs, undo);
        }
    } else if (kind == KWBUS_FX) {
        if (undo) {
            Undo_Begin(project, kActRemoveFx, nullptr);
            Undo_SaveBus(project, KWBUS_FX, number, kSaveFxRemoved);
        }
        hr = mixer->RemoveBus(id);
        if (hr == S_OK) {
            // The FX number is its table index already. No other routing word needs renumbering
            // here; only the tracks' sends refer to FX buses, and the call below moves those.
            DropWord(m.fxRouting, fxs, number);
            --m.fxBusCount;
            TrackList_RemapFxSends(project, number, fxs, undo);
        }
    } else {
        // The synth's port and the length of the list are read before the removal, while the synth
        // still has its place in the MIDI output list.
        const LONG port = ProjMixer_FindSynthMidiOutIndex(project, number);
        const LONG ports = ProjMixer_GetMidiOutListCount(project);
        if (undo) {
            Undo_Begin(project, kActDeleteBuses, nullptr);
            // With undo, the tracks are remapped inside the open step and before the removal; if
            // the removal then fails, ending the step with roll-back covers them. Without undo
            // nothing could restore them, so the remap waits until the bus is gone.
            TrackList_RemapMidiTrackPorts(project, port, ports - 1, TRUE);
            Undo_SaveBus(project, KWBUS_SYNTH, number, kSaveRemoved);
        }
        hr = mixer->RemoveBus(id);
        if (hr == S_OK) {
            DropWord(m.synthRouting, synths, number);
            --m.synthBusCount;
            if (!undo) TrackList_RemapMidiTrackPorts(project, port, ports - 1, FALSE);
        }
    }
    // Made a failure so that the undo step is rolled back and the transport resumes accordingly.
    if (hr == S_FALSE) hr = E_FAIL;  // the mixer was running and removed nothing
    // Each of the three branches above opened a step whenever undo was set, so the flag alone
    // tells whether one is open.
    EndUndo(project, undo != FALSE, hr);
    hr = edit.Finish(hr);
    if (SUCCEEDED(hr)) {
        // The list is rebuilt only after the mixer has been prepared again successfully.
        const HRESULT rebuilt = ProjMixer_RebuildBusList(project, KWBUSCHANGE_NAME);
        if (FAILED(rebuilt)) hr = rebuilt;
        Project_SetChanged(project, KWPROJCHG_MIXER | (kind == KWBUS_SYNTH ? KWPROJCHG_SYNTHS : 0));
    }
    mixer->Release();
    return hr;
}

HRESULT ProjMixer_SetBusOutput(tKWPROJECT* project, LONG kind, LONG number, LONG routing, DWORD mask, BOOL undo) {
    if (!project) return E_POINTER;
    _tmixerprops& m = project->mixerProps;
    LONG* word = nullptr;
    MasterRoute routes[2] = {};
    int routeCount = 1;
    // Buses other than the master have one route, always with mask 0x3; the caller's mask matters
    // only for the master.
    routes[0].engineMask = 0x3;
    if (kind == KWBUS_MASTER) {
        // Checked before the bracket opens, so a bad mask returns without disturbing transport or
        // monitoring.
        routeCount = MasterRoutes(mask, LONG(m.channelCount), routes);
        if (routeCount == 0) return E_INVALIDARG;
        // For the master this only shows that a slot exists; the loop below picks the word of each
        // pair itself.
        word = &m.masterOutputs[routes[0].pair];
    } else {
        if (kind != KWBUS_SUB && kind != KWBUS_FX && kind != KWBUS_SYNTH && kind != KWBUS_PREVIEW)
            return E_UNEXPECTED;
        // Null for a number out of range, which leads to E_INVALIDARG further down.
        word = RoutingWord(m, kind, number);
    }
    IKWMixer* mixer = ProjMixer_ActiveMixer();
    if (!mixer) return E_UNEXPECTED;
    // An FX bus is rerouted with the transport running and the mixer prepared; the other kinds
    // need both stopped.
    StructuralEdit edit(project, mixer, kind != KWBUS_FX);
    if (kind != KWBUS_FX) edit.Unprepare();
    const bool undoOpen = undo && kind != KWBUS_PREVIEW;
    if (undoOpen) {
        Undo_Begin(project, kActRouting, nullptr);
        Undo_SaveBus(project, kind, number, kSaveRouting);
    }
    IKWMixerIn* bus = word ? ListedBus(project, kind, number) : nullptr;
    HRESULT hr = bus ? S_OK : S_FALSE;
    // The block's word is written only after the engine has accepted that route, and the loop ends
    // at the first one it does not accept. For the master with mask 0x10004, both pairs 1 and 3
    // receive the same output.
    for (int i = 0; i < routeCount && hr == S_OK; ++i) {
        hr = bus->SetOutput(DWORD(routing), routes[i].engineMask);
        if (hr == S_OK) *(kind == KWBUS_MASTER ? &m.masterOutputs[routes[i].pair] : word) = routing;
    }
    if (hr == S_FALSE) hr = E_INVALIDARG;  // no such bus
    EndUndo(project, undoOpen, hr);
    hr = edit.Finish(hr);
    // A success means that the bus was found, so the pointer is not null here.
    if (SUCCEEDED(hr)) ProjMixer_NotifyBusClients(bus, kRoutingQuietKey, KWBUSCHANGE_ROUTING);
    mixer->Release();
    return hr;
}

HRESULT ProjMixer_SetMixerType(tKWPROJECT* project, LONG type, DWORD channels) {
    if (!project) return E_POINTER;
    _tmixerprops& m = project->mixerProps;
    DWORD mask = 0;
    LONG driverModel = m.driverModel;
    if (type != m.mixerType) {
        mask |= KWMIXCHG_TYPE;
        // With this preference set, the driver follows the mixer type: model 0 becomes the
        // surround driver on the way into surround, and the surround driver becomes 0 on the way
        // out. Other driver choices are left alone.
        if (MixerPrefs_Get()->flags & KWMIXPREF_SURROUND) {
            if (type == KWMIXER_SURROUND && driverModel == 0)
                driverModel = KWMIXER_SURROUND_DRIVER;
            else if (m.mixerType == KWMIXER_SURROUND && driverModel == KWMIXER_SURROUND_DRIVER)
                driverModel = 0;
            if (driverModel != m.driverModel) mask |= KWMIXCHG_DEVICE;
        }
    }
    if (channels != m.channelCount) mask |= KWMIXCHG_CHANNELS;
    // Nothing has been changed or suspended up to here.
    if (!mask) return KWE_NOCHANGE;
    // Has to run while the block still holds the old mixer type. It is done only on the way into
    // surround.
    if (type == KWMIXER_SURROUND && m.mixerType != KWMIXER_SURROUND) ProjMixer_ConvertPanForMixerType(project);
    const bool suspended = Transport_IsAnyOpen() != FALSE;
    if (suspended) Transport_Suspend();
    // ProjMixer_OpenMixer receives just the project and the change mask, so the new settings must
    // be in the block before the call.
    m.mixerType = type;
    m.channelCount = channels;
    m.driverModel = driverModel;
    const HRESULT hr = ProjMixer_OpenMixer(project, mask);
    if (SUCCEEDED(hr)) Project_SetChanged(project, KWPROJCHG_MIXER);
    if (suspended) Transport_Resume(FAILED(hr) ? 1 : 0);
    return hr;
}

HRESULT ProjMixer_SetAudioDevice(tKWPROJECT* project, LONG driverModel, const char* deviceName, LONG midiDriverModel,
                                 DWORD requestFlags) {
    if (!project) return E_POINTER;
    _tmixerprops& m = project->mixerProps;
    // A null device name is treated as the empty name, for the comparison as well as for the copy.
    const char* name = deviceName ? deviceName : "";
    DWORD mask = 0;
    if (driverModel != m.driverModel || std::strcmp(name, m.deviceName) != 0) mask |= KWMIXCHG_DEVICE;
    if (midiDriverModel != m.midiDriverModel) mask |= KWMIXCHG_MIDIDRIVER;
    // These request flags force a reopen even when drivers and device name are unchanged.
    if (requestFlags & 0x1000) mask |= KWMIXCHG_PREFS;
    if (requestFlags & 0x3) mask |= KWMIXCHG_MIDIPORTS;
    if (!mask) return KWE_NOCHANGE;
    const bool suspended = Transport_IsAnyOpen() != FALSE;
    if (suspended) Transport_Suspend();
    m.driverModel = driverModel;
    // The copy is bounded by the size of the field in the block.
    KwStrCopyN(m.deviceName, name, sizeof m.deviceName);
    m.midiDriverModel = midiDriverModel;
    const HRESULT hr = ProjMixer_OpenMixer(project, mask);
    if (SUCCEEDED(hr)) Project_SetChanged(project, KWPROJCHG_MIXER);
    if (suspended) Transport_Resume(FAILED(hr) ? 1 : 0);
    return hr;
}

HRESULT ProjMixer_ReopenDevice(tKWPROJECT* project) {
    if (!project) return E_POINTER;
    // No settings are compared, so the mixer is reopened even if nothing changed.
    return ProjMixer_OpenMixer(project, KWMIXCHG_MIDIPORTS);
}

HRESULT ProjMixer_RenumberMasterChannels(tKWPROJECT* project, const _tmixerprops* previous) {
    if (!project || !previous) return E_POINTER;
    _tmixerprops& m = project->mixerProps;
    const LONG buses = Clamp(m.busCount, 0, KWMIXER_MAX_BUSES);
    // Rounds up, so an odd last channel still gets a pair: 7 channels give 4 pairs, 6 give 3.
    const LONG pairs = (Clamp(LONG(m.channelCount), 0, 2 * KWMIXER_MASTER_PAIRS) + 1) / 2;
    // Sub buses plus master pairs: 2 buses and 6 channels give 5. It is both the upper limit for a
    // shifted output and the index of the send entry freed by a removal.
    const LONG c = buses + pairs;
    const LONG shift = m.pendingPairShift;
    const LONG r = m.removedBusIndex;
    const LONG oldFx = Clamp(previous->fxBusCount, 0, KWMIXER_MAX_FXBUSES);
    const LONG newFx = Clamp(m.fxBusCount, 0, KWMIXER_MAX_FXBUSES);
    // Compared with the block from before the change. For each track just one case applies, tested
    // in this order: a pending shift, fewer sub buses, fewer FX buses.
    const bool fewerBuses = buses < Clamp(previous->busCount, 0, KWMIXER_MAX_BUSES);
    const LONG n = Project_GetTrackCount(project);
    for (LONG i = 0; i < n; ++i) {
        tKWTRACK* t = Project_GetTrack(project, i);
        if (!t || t->kind != KWTRACK_AUDIO) continue;
        if (shift) {
            // With c = 4, an output of 3 shifted by 2 would be 5 and is held at 4.
            t->outputBus = Clamp(LONG(t->outputBus) + shift, 0, c);
        } else if (fewerBuses) {
            const LONG out = LONG(t->outputBus);
            // With r = 2, outputs 1, 2, 3 become 1, 0, 2. When r is 0 no removed number is known,
            // and only outputs at or past c go back to 0.
            if (r != 0 && out == r)
                t->outputBus = 0;
            else if (r != 0 && out > r)
                t->outputBus = out - 1;
            else if (r == 0 && out >= c)
                t->outputBus = 0;
            // The send entries behind the removed bus move down one; the freed last one is
            // cleared (sends follow the volume).
            const LONG last = std::min<LONG>(c, KWTRACK_BUSSENDS - 1);
            for (LONG k = std::max<LONG>(r, 0); k < last; ++k) {
                // Only flag bits 0x5 and the level move with a send; the other bits stay with
                // their entry. With c = 4 and r = 2, entry 3 goes to 2 and entry 4 to 3, after
                // which entry 4 is cleared.
                const uint32_t keep = t->busSends[k].flags & ~uint32_t(0x5);
                t->busSends[k].flags = keep | (t->busSends[k + 1].flags & 0x5);
                t->busSends[k].level = t->busSends[k + 1].level;
            }
            if (c >= 0 && c < KWTRACK_BUSSENDS) {
                t->busSends[c].flags = (t->busSends[c].flags & ~uint32_t(0x1)) | KWTRACKSEND_FOLLOWS_VOLUME;
                t->busSends[c].level = 0.0f;
            }
        } else if (newFx < oldFx && r >= 0) {
            // FX sends move bits 0x6 instead. If FX bus 0 of three is removed, newFx is 2: entry 1
            // goes to 0, entry 2 to 1, and entry 2 is then cleared.
            for (LONG k = r; k < newFx && k + 1 < KWTRACK_FXSENDS; ++k) {
                const uint32_t keep = t->fxSends[k].flags & ~uint32_t(0x6);
                t->fxSends[k].flags = keep | (t->fxSends[k + 1].flags & 0x6);
                t->fxSends[k].level = t->fxSends[k + 1].level;
            }
            if (newFx < KWTRACK_FXSENDS) {
                t->fxSends[newFx].flags = (t->fxSends[newFx].flags & ~uint32_t(0x2)) | KWTRACKSEND_FOLLOWS_VOLUME;
                t->fxSends[newFx].level = 0.0f;
            }
        }
    }
    // The shift and the sub bus index are used up once applied, so that a later call does not move
    // the tracks again.
    if (shift)
        m.pendingPairShift = 0;
    else if (fewerBuses)
        m.removedBusIndex = 0;
    return S_OK;
}

LONG ProjMixer_IsUserBus(IKWMixerIn* bus) {
    if (!bus) return 0;
    // The master and the preview bus are the two kinds that do not count; a null bus gives 0 as
    // well.
    const LONG kind = bus->GetKind();
    return kind == KWBUS_PREVIEW || kind == KWBUS_MASTER ? 0 : 1;
}

LONG ProjMixer_IsBusRoutedToMaster(tKWPROJECT* project, IKWMixerIn* bus) {
    if (!project || !bus) return 0;
    const LONG number = bus->GetNumber();
    switch (bus->GetKind()) {
        case KWBUS_SUB:
            // A negative word means the master for a sub bus. A number past the count gives 1 too.
            return number > ProjMixer_GetNumBuses(project) || ProjMixer_GetBusOutput(project, number - 1) < 0 ? 1 : 0;
        case KWBUS_FX:
            // For FX and synth buses 0 is the master; the -1 returned for an unknown number
            // therefore does not count as routed there.
            return ProjMixer_GetFxBusOutput(project, number) == 0 ? 1 : 0;
        case KWBUS_SYNTH:
            return ProjMixer_GetSynthOutput(project, number) == 0 ? 1 : 0;
        default:
            return 0;
    }
}

LONG ProjMixer_GetMasterOutput(tKWPROJECT* project, LONG channel) {
    // Both channels of a pair share one output word: channels 4 and 5 read word 2. The test for a
    // negative channel must come before the unsigned comparison.
    if (!project || channel < 0 || DWORD(channel) >= project->mixerProps.channelCount ||
        channel / 2 >= KWMIXER_MASTER_PAIRS)
        return -1;
    return project->mixerProps.masterOutputs[channel / 2];
}

LONG ProjMixer_GetMasterOutputForChannels(tKWPROJECT* project, DWORD mask) {
    MasterRoute routes[2] = {};
    // A null project and a mask that names no route both end in -1.
    const int n = project ? MasterRoutes(mask, LONG(project->mixerProps.channelCount), routes) : 0;
    if (n == 0) return -1;
    const LONG output = project->mixerProps.masterOutputs[routes[0].pair];
    // Channels of two pairs name one output only while both play there.
    return n == 2 && project->mixerProps.masterOutputs[routes[1].pair] != output ? -1 : output;
}

LONG ProjMixer_GetBusOutput(tKWPROJECT* project, LONG index) {
    // The index counts from 0, so sub bus 1 is index 0. An index out of range gives -1, which a
    // caller cannot tell from a stored word of -1.
    if (!project || index < 0 || index >= ProjMixer_GetNumBuses(project)) return -1;
    return project->mixerProps.busRouting[index];
}

LONG ProjMixer_GetFxBusOutput(tKWPROJECT* project, LONG index) {
    // Here the index is the FX bus number itself.
    if (!project || index < 0 || index >= ProjMixer_GetNumFxBuses(project)) return -1;
    return project->mixerProps.fxRouting[index];
}

LONG ProjMixer_GetSynthOutput(tKWPROJECT* project, LONG index) {
    if (!project || index < 0 || index >= ProjMixer_GetNumSynthBuses(project)) return -1;
    return project->mixerProps.synthRouting[index];
}

LONG ProjMixer_GetPreviewOutput(tKWPROJECT* project) {
    return project ? project->mixerProps.previewOutput : -1;
}

LONG ProjMixer_GetAudioInListCount(tKWPROJECT* project) {
    // A null project counts as an empty list, here and in the two functions below.
    return project ? ListCount(project->mixerProps.audioInList) : 0;
}
LONG ProjMixer_GetMidiOutListCount(tKWPROJECT* project) {
    return project ? ListCount(project->mixerProps.midiOutList) : 0;
}
LONG ProjMixer_GetMidiInListCount(tKWPROJECT* project) {
    return project ? ListCount(project->mixerProps.midiInList) : 0;
}
void* ProjMixer_GetAudioInListItem(tKWPROJECT* project, LONG index) {
    // Null stands for a missing project, a missing list or an index out of range.
    return project ? ListItem(project->mixerProps.audioInList, index) : nullptr;
}
void* ProjMixer_GetMidiOutListItem(tKWPROJECT* project, LONG index) {
    return project ? ListItem(project->mixerProps.midiOutList, index) : nullptr;
}
void* ProjMixer_GetMidiInListItem(tKWPROJECT* project, LONG index) {
    return project ? ListItem(project->mixerProps.midiInList, index) : nullptr;
}

HRESULT ProjMixer_GetDeviceFormat(tKWPROJECT* project, WAVEFORMATEX* device) {
    if (!project || !device) return E_POINTER;
    const _tmixerprops& m = project->mixerProps;
    *device = WAVEFORMATEX{};
    device->wFormatTag = WORD(m.formatTag & 0xFFFF);
    // Two channels regardless of how many the master has, because the format describes one stereo
    // pair.
    device->nChannels = 2;
    device->nSamplesPerSec = DWORD(m.sampleRate);
    device->wBitsPerSample = WORD(m.bitDepth & 0xFFFF);
    // Bytes per stereo frame: 16 bits give 4, 24 bits give 6. At 44100 Hz and 16 bits the line
    // below yields 176400 bytes per second.
    device->nBlockAlign = WORD(device->wBitsPerSample / 8 * 2);
    device->nAvgBytesPerSec = DWORD(device->nBlockAlign) * device->nSamplesPerSec;
    device->cbSize = 0;
    return S_OK;
}

HRESULT ProjMixer_GetAudioFormats(tKWPROJECT* project, WAVEFORMATEX* mix, WAVEFORMATEX* device) {
    if (!project) return E_POINTER;
    // Either output may be null and is then skipped.
    if (mix) {
        *mix = WAVEFORMATEX{};
        mix->wFormatTag = 3;  // IEEE float
        mix->nChannels = 2;
        mix->nSamplesPerSec = DWORD(project->mixerProps.sampleRate);
        // Two channels of 4-byte floats make 8 bytes per frame, so 48000 Hz gives 384000 bytes per
        // second.
        mix->nBlockAlign = 8;
        mix->nAvgBytesPerSec = mix->nSamplesPerSec * 8;
        mix->wBitsPerSample = 32;
        mix->cbSize = 0;
    }
    return device ? ProjMixer_GetDeviceFormat(project, device) : S_OK;
}
