// The envelope commands of tracks and buses (see envcmds.h).
#include "app/trackview/busrows/envcmds.h"

#include <algorithm>
#include <cstring>

#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/trackfx.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/render/engine/fxautomation.h"
#include "app/render/mixer/busclient.h"
#include "app/render/mixer/projmixer.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/busrows/panconvert.h"
#include "app/trackview/envelopes/envelope_services.h"
#include "kernel/engine/bus.h"
#include "kernel/plugins/dshow.h"
#include "kernel/plugins/fxgraph.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Carries out the inserting, showing, hiding and removing of envelope kinds on tracks and buses,
// and keeps effect-parameter envelopes in step with edits of an FX chain. The toggles look at
// whether a kind is shown and whether the owner has it, then only change the visibility or pass on
// to an insert or remove command. Those commands open an undo step, save the owner, change its
// envelope set under the project write lock and close the step; the save must come before the
// change. In a surround project the pan kinds are inserted and removed together. The
// effect-parameter functions open no undo step. The installed hook table is the only state kept
// here.
const EnvelopeCommandHooks* g_commandHooks = nullptr;

constexpr LONG kActionInsertTrackEnvelope = 81;
constexpr LONG kActionInsertTrackEnvelopes = 82;
constexpr LONG kActionDeleteTrackEnvelope = 83;
constexpr LONG kActionDeleteTrackEnvelopes = 84;
constexpr LONG kActionDeleteBusEnvelope = 857;
constexpr LONG kActionAddBusEnvelope = 858;
constexpr LONG kCmdBusSaveEnvelopes = 31;
constexpr DWORD kChangeBusEnvelopes = 0x1000;
constexpr LONG kCmdKeyframeLane = 24;

// Owner kind of an id: 2 audio tracks and buses, 3 MIDI tracks, 0 ids no selection checks.
LONG OwnerKindOf(LONG id) {
    // Ids 33 to 63 and those above 96 fall through to 0. Id 40, for instance, matches no track in
    // Chosen, and Envelope_SelectionHasEnvelope answers TRUE for it.
    if ((id >= 0 && id <= 31) || (id >= 65 && id <= 96)) return 2;
    if (id == 32 || id == 64) return 3;
    return 0;
}
// Gives 2 or 3 but never 0, so an id that OwnerKindOf maps to 0 can't match a track.
LONG OwnerKindOfTrack(const tKWTRACK* t) {
    return t->kind == KWTRACK_AUDIO ? 2 : 3;
}
// In a surround project any of these ids makes the insert and remove commands act on the whole pan
// group.
bool CmdIsPanGroup(LONG id) {
    return id == KWENV_ID_PAN || id == KWENV_ID_FRONTREAR || id == KWENV_ID_SMOOTHNESS || id == KWENV_ID_LFE;
}
// A narrower range than the audio ids of OwnerKindOf: 0 to 2, 30 and 31 are left out, so inserting
// those doesn't switch the fader mode.
bool IsSendId(LONG id) {
    return (id >= 3 && id <= 29) || (id >= 65 && id <= 96);
}
bool CmdSurround(tKWPROJECT* p) {
    return ProjMixer_GetMixerType(p) == KWMIXER_SURROUND;
}
void UiChanged(DWORD bits) {
    // Both the table and its entry may be missing; the commands then run without a notification.
    const EnvelopeHooks* h = Envelope_GetHooks();
    if (h && h->uiChanged) h->uiChanged(bits);
}
float CmdFloatOf(DWORD w) {
    float f = 0;
    // Copies the bits instead of converting the number: 0x3F800000 becomes 1.0, not 1065353216.0.
    std::memcpy(&f, &w, sizeof f);
    return f;
}
LONG CmdKeyframeLaneHeight() {
    // With a UI font 13 high the label takes 14 and the lane 38. While pan envelopes are hidden
    // the label counts 0 and 24 remain.
    return Envelope_GetLabelHeight(1) + kCmdKeyframeLane;
}

// The surround pan group: pan, front/rear and smoothness with the owner's position as their
// first values.
HRESULT InsertPanGroup(tKWPROJECT* p, EnvelopeSet* set, float x, float y) {
    for (LONG id : {KWENV_ID_PAN, KWENV_ID_FRONTREAR, KWENV_ID_SMOOTHNESS}) {
        // A kind that is already there keeps its points, so a partly filled group only gains what
        // it lacks.
        if (Envelope_Find(set, id)) continue;
        float lo = 0, hi = 0, def = 0;
        Envelope_GetStandardRange(id, &lo, &hi, &def);
        EnvelopePoint first{};
        // Only pan and front/rear have a position to start from; smoothness starts at its standard
        // default.
        first.value = id == KWENV_ID_PAN ? x : id == KWENV_ID_FRONTREAR ? y : def;
        // The owner's position may lie outside the range of the kind, and the first point must
        // not.
        first.value = std::clamp(first.value, lo, hi);
        first.curve = Envelope_DefaultCurveFor(id);
        HRESULT hr = Envelope_AddNew(set, 0, KWENV_SPAN_ALL, lo, hi, def, id, 1, &first);
        // Kinds added in earlier rounds stay in the set; taking them back is left to the caller's
        // undo step.
        if (FAILED(hr)) return hr;
    }
    (void)p;
    return S_OK;
}

void RemoveKind(tKWPROJECT* p, EnvelopeSet* set, LONG id) {
    // Takes the lock itself, so the callers save the owner for undo first and then call this.
    ProjectWriteLock lock(p);
    // The surround panner needs the three envelopes together, so removing one of the group takes
    // them all.
    if (CmdSurround(p) && CmdIsPanGroup(id)) {
        Envelope_Remove(set, KWENV_ID_PAN);
        Envelope_Remove(set, KWENV_ID_FRONTREAR);
        Envelope_Remove(set, KWENV_ID_SMOOTHNESS);
    } else {
        Envelope_Remove(set, id);
    }
}

HRESULT InsertOnTrack(tKWPROJECT* p, tKWTRACK* t, LONG id) {
    // Needs an undo step opened by the caller, and must run before the set changes so that the old
    // envelopes are the ones saved.
    Undo_SaveTrack(p, t, KWUNDO_TRACKAUDIOENV, FALSE);
    ProjectWriteLock lock(p);
    if (CmdSurround(p) && CmdIsPanGroup(id)) {
        // The track keeps x as a float in mixFloat2 and y as float bits in mixPrefs[0].
        HRESULT hr = InsertPanGroup(p, &t->envelopes, t->mixFloat2, CmdFloatOf(t->mixPrefs[0]));
        // The height only grows: a track already tall enough for the keyframe lane keeps its own.
        if (SUCCEEDED(hr) && t->height < CmdKeyframeLaneHeight()) TrackList_SetTrackHeight(nullptr, t, CmdKeyframeLaneHeight());
        return hr;
    }
    HRESULT hr = Envelope_InsertDefault(p, &t->envelopes, OwnerKindOfTrack(t), id);
    // After a send envelope is inserted, the track's fader mode is set to that same id.
    if (SUCCEEDED(hr) && IsSendId(id)) TrackList_SetFaderModeToEnvelope(nullptr, t, id);
    return hr;
}

bool Chosen(const tKWTRACK* t, LONG id) {
    // Being selected is not enough: a selected MIDI track is passed over for an audio id, and the
    // other way round.
    return (t->flags & KWTRACK_FLAG_SELECTED) && OwnerKindOfTrack(t) == OwnerKindOf(id);
}

tKWPROJECT* CmdBusProject(IKWMixerIn*) {
    // The bus is not asked; whatever project is current is the answer.
    return Project_GetCurrent();
}
TrackViewBusClient* CmdRowOf(IKWMixerIn* bus) {
    // Callers test the result for null, since a bus need not have a row in the track view.
    return reinterpret_cast<TrackViewBusClient*>(ProjMixer_FindBusClient(bus, KWBUSCLIENT_TRACKVIEW));
}

void FlushBus(tKWTRACK* track) {
    // A null track means every bus. Without the hook the removal still changes the model.
    if (g_commandHooks && g_commandHooks->flushBus) g_commandHooks->flushBus(track);
}

}  // namespace

void Envelope_InstallCommandHooks(const EnvelopeCommandHooks* hooks) {
    // Only the pointer is kept, so the table must live as long as it is installed.
    g_commandHooks = hooks;
}
KW_INSTALL_TABLE("envelope commands", g_commandHooks);
const EnvelopeCommandHooks* Envelope_GetCommandHooks() {
    return g_commandHooks;
}

// ---- tracks ----

BOOL Envelope_SelectionHasEnvelope(tKWPROJECT* p, tKWTRACK* track, LONG id) {
    // An unselected track answers for itself alone. A selected track, or none, stands for the
    // whole selection below.
    if (track && !(track->flags & KWTRACK_FLAG_SELECTED)) return Envelope_Find(&track->envelopes, id) ? TRUE : FALSE;
    // TRUE here steers Envelope_ToggleTrackEnvelope away from inserting.
    if (!p || OwnerKindOf(id) == 0) return TRUE;
    for (LONG i = 0; i < Project_GetTrackCount(p); ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        // One matching track without the kind is enough for FALSE. With three tracks selected and
        // two having the kind, a toggle first fills the third, and only the next toggle hides or
        // removes it on all. If no selected track matches, the answer is TRUE.
        if (Chosen(t, id) && !Envelope_Find(&t->envelopes, id)) return FALSE;
    }
    return TRUE;
}

HRESULT Envelope_InsertOnSelection(tKWPROJECT* p, tKWTRACK* track, LONG id) {
    if (!p) return E_POINTER;
    if (track && !(track->flags & KWTRACK_FLAG_SELECTED)) {
        // The envelope exists already: a success code other than S_OK, with no undo step opened.
        if (Envelope_Find(&track->envelopes, id)) return 1;
        Undo_Begin(p, kActionInsertTrackEnvelope, nullptr);
        const HRESULT hr = InsertOnTrack(p, track, id);
        if (SUCCEEDED(hr)) Undo_SetChanged(p);
        Undo_End(p, FALSE);
        return hr;
    }
    Undo_Begin(p, kActionInsertTrackEnvelopes, nullptr);
    HRESULT hr = S_OK;
    bool any = false;
    for (LONG i = 0; i < Project_GetTrackCount(p) && SUCCEEDED(hr); ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        // Tracks that have the kind are neither saved nor changed, so their points survive.
        if (!Chosen(t, id) || Envelope_Find(&t->envelopes, id)) continue;
        hr = InsertOnTrack(p, t, id);
        any = true;
    }
    // A failure stops the loop and leaves the step without a change.
    if (SUCCEEDED(hr) && any) Undo_SetChanged(p);
    Undo_End(p, FALSE);
    return hr;
}

HRESULT Envelope_RemoveFromSelection(tKWPROJECT* p, tKWTRACK* track, LONG id) {
    if (!p) return E_POINTER;
    // Decides both which tracks the loop below takes and which action the undo step is filed
    // under.
    const bool single = track && !(track->flags & KWTRACK_FLAG_SELECTED);
    if (single && !Envelope_Find(&track->envelopes, id)) return 1;
    Undo_Begin(p, single ? kActionDeleteTrackEnvelope : kActionDeleteTrackEnvelopes, nullptr);
    bool any = false;
    for (LONG i = 0; i < Project_GetTrackCount(p); ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        // A single track is also looked up by walking the project, so a track that is not in its
        // list is left alone.
        if (single ? t != track : !Chosen(t, id)) continue;
        if (!Envelope_Find(&t->envelopes, id)) continue;
        // Must come before RemoveKind, which destroys what undo has to bring back.
        Undo_SaveTrack(p, t, KWUNDO_TRACKENVELOPES, FALSE);
        RemoveKind(p, &t->envelopes, id);
        // Heard at once: the given track's bus, or every bus for a selection.
        FlushBus(track);
        any = true;
    }
    // With nothing removed the step closes without being marked changed.
    if (any) Undo_SetChanged(p);
    Undo_End(p, FALSE);
    return S_OK;
}

LONG Envelope_ToggleTrackEnvelope(tKWPROJECT* p, tKWTRACK* track, LONG id, LONG flags) {
    // Read before the next line shows the kind, because the choices below depend on the earlier
    // state.
    const bool wasHidden = !Envelope_IsKindShown(id);
    if (wasHidden) Envelope_SetKindShown(id, TRUE);
    LONG result = 0;
    if (Envelope_SelectionHasEnvelope(p, track, id)) {
        // A hidden kind was only shown again.
        if (!wasHidden) {
            // Hiding leaves the envelopes on the tracks; without this flag the toggle deletes
            // them.
            if (flags & KWENV_TOGGLE_HIDE)
                Envelope_SetKindShown(id, FALSE);
            else
                result = Envelope_RemoveFromSelection(p, track, id);
        }
    } else if (!(flags & KWENV_TOGGLE_NOINSERT)) {
        result = Envelope_InsertOnSelection(p, track, id);
    }
    UiChanged(KWENV_UICHANGE_SHOWMASK);
    // 1 reports that the kind had to be shown first; otherwise the result of the insertion or
    // removal is passed on.
    return wasHidden ? 1 : result;
}

// ---- buses ----

HRESULT Envelope_AddBusEnvelope(tKWPROJECT* p, IKWMixerIn* bus, EnvelopeSet* set, LONG id) {
    if (!p || !bus || !set) return E_POINTER;
    Undo_Begin(p, kActionAddBusEnvelope, nullptr);
    Undo_SaveBus(p, bus->GetKind(), bus->GetNumber(), kCmdBusSaveEnvelopes);
    HRESULT hr;
    {
        ProjectWriteLock lock(p);
        if (CmdSurround(p) && CmdIsPanGroup(id)) {
            float x = 0;
            LONG w[6] = {};
            // x comes back as a float, while y arrives as float bits in the first word and is
            // turned back by CmdFloatOf.
            bus->GetPan(&x, &w[0], &w[1], &w[2], &w[3], &w[4], &w[5]);
            hr = InsertPanGroup(p, set, x, CmdFloatOf(DWORD(w[0])));
            // The row is optional, and like a track's height its height only grows.
            if (TrackViewBusClient* row = CmdRowOf(bus)) row->rowHeight = std::max(row->rowHeight, CmdKeyframeLaneHeight());
        } else {
            // 2 is the owner kind shared by audio tracks and buses.
            hr = Envelope_InsertDefault(p, set, 2, id);
        }
    }
    // Set after a failure too, because a rollback restores only the saves of a step marked as
    // changed.
    Undo_SetChanged(p);
    Undo_End(p, FAILED(hr));
    Project_SetChanged(p, kChangeBusEnvelopes);
    return hr;
}

HRESULT Envelope_ToggleBusEnvelope(tKWPROJECT* p, IKWMixerIn* bus, EnvelopeSet* set, LONG id, LONG remove) {
    if (!p || !bus || !set) return E_POINTER;
    // Looked up before the kind is shown: a hidden kind that exists is only revealed, while a
    // hidden kind that is missing is shown and then inserted.
    const bool exists = Envelope_Find(set, id) != nullptr;
    if (!Envelope_IsKindShown(id)) {
        Envelope_SetKindShown(id, TRUE);
        if (exists) return S_OK;
    }
    if (!exists) return Envelope_AddBusEnvelope(p, bus, set, id);
    // Without remove the envelope stays on the bus and its kind merely goes out of view.
    if (!remove) {
        Envelope_SetKindShown(id, FALSE);
        return S_OK;
    }
    Undo_Begin(p, kActionDeleteBusEnvelope, nullptr);
    Undo_SaveBus(p, bus->GetKind(), bus->GetNumber(), kCmdBusSaveEnvelopes);
    RemoveKind(p, set, id);
    Undo_SetChanged(p);
    Undo_End(p, FALSE);
    Project_SetChanged(p, kChangeBusEnvelopes);
    return S_OK;
}

// ---- effect-parameter envelopes ----

BOOL Envelope_TrackAutomatesPlugIn(tKWTRACK* track, LONG plugIn) {
    return track ? Envelope_AutomatesPlugIn(&track->envelopes, plugIn) : FALSE;
}

BOOL Envelope_BusAutomatesPlugIn(IKWMixerIn* bus, LONG plugIn) {
    const EnvelopeSet* set = bus ? ProjMixer_GetBusEnvelopes(bus) : nullptr;
    return set ? Envelope_AutomatesPlugIn(set, plugIn) : FALSE;
}

BOOL Envelope_GraphHasParamInfo(IKWGraphBuilder* graph) {
    IKwEnumFilterWrappers* e = nullptr;
    if (!graph || FAILED(graph->EnumFilters(&e)) || !e) return FALSE;
    BOOL found = FALSE;
    IKWFilterWrapper* w = nullptr;
    // Stops at the first plug-in that qualifies. The wrapper handed out in a round is released in
    // that round, also when it is the match.
    while (!found && e->Next(1, &w, nullptr) == S_OK && w) {
        IUnknown* info = nullptr;
        // Only the presence of the interface counts, so the reference it returns is released at
        // once.
        if (SUCCEEDED(w->QueryFilterInterface(IID_IMediaParamInfo, reinterpret_cast<void**>(&info))) && info) {
            found = TRUE;
            info->Release();
        }
        w->Release();
        w = nullptr;
    }
    e->Release();
    return found;
}

BOOL Envelope_BusHasAutomatableFx(IKWMixerIn* bus) {
    // The cast is not checked at run time, so bus has to be a KwBusNode.
    auto* node = static_cast<KwBusNode*>(bus);
    LONG count = 0;
    // Asking a bus without a chain would make an empty one on it.
    if (!node || node->GetCaptureInfo(&count) != S_OK || count <= 0) return FALSE;
    IKWGraphBuilder* graph = nullptr;
    if (FAILED(node->GetCaptureStream(reinterpret_cast<void**>(&graph))) || !graph) return FALSE;
    const BOOL found = Envelope_GraphHasParamInfo(graph);
    // Gives back the reference from GetCaptureStream; the answer was taken before.
    graph->Release();
    return found;
}

BOOL Envelope_TrackHasAutomatableFx(const tKWTRACK* track) {
    if (!track || track->kind != KWTRACK_AUDIO) return FALSE;
    const LONG count = Track_GetFxCount(track);
    for (LONG i = 0; i < count; ++i)
        if (Track_FxIsAutomated(Track_GetFxEntry(track, i))) return TRUE;
    return FALSE;
}

LONG Envelope_GetOwnerFxCount(const EnvelopeSet* set) {
    if (!set || !set->owner) return 0;
    LONG type = 0;
    // Owners start with a LONG type tag, which is read first to learn which structure the pointer
    // may be cast to.
    std::memcpy(&type, set->owner, sizeof type);
    if (DWORD(type) == KWTYPE_TRACK) return Track_GetFxCount(static_cast<const tKWTRACK*>(set->owner));
    if (type == KWENV_OWNER_BUS) {
        auto* node = static_cast<KwBusNode*>(static_cast<const BusEnvelopeOwner*>(set->owner)->bus);
        LONG count = 0;
        // Asking a bus without a chain would make an empty one on it.
        return node && node->GetCaptureInfo(&count) == S_OK ? count : 0;
    }
    return 0;
}

void Envelope_MoveTrackFxEnvelopes(tKWTRACK* track, LONG from, LONG to, LONG count) {
    // Tested before locking, so a chain edit on a track without effect envelopes takes no write
    // lock.
    if (!track || track->kind != KWTRACK_AUDIO || !Envelope_HasPlugInEnvelopes(&track->envelopes)) return;
    ProjectWriteLock lock(track->project);
    Envelope_RenumberPlugIns(&track->envelopes, from, to, count);
}

void Envelope_MoveBusFxEnvelopes(IKWMixerIn* bus, LONG from, LONG to, LONG count, tKWPROJECT* project) {
    TrackViewBusClient* row = bus ? CmdRowOf(bus) : nullptr;
    if (!row) return;
    // Callers may pass no project; the current one is then locked.
    ProjectWriteLock lock(project ? project : CmdBusProject(bus));
    if (Envelope_HasPlugInEnvelopes(&row->envelopes)) Envelope_RenumberPlugIns(&row->envelopes, from, to, count);
    // The feeds follow by the same rule.
    for (LONG i = 0; row->fxAutomation && i < row->fxAutomation->nItems; ++i) {
        auto* feed = static_cast<FxAutoFeed*>(KwList_Word(row->fxAutomation, i));
        if (!feed) continue;
        // A reference, so the branches below renumber the feed itself.
        LONG& k = feed->fxIndex;
        if (to == -1) {
            // A plug-in was removed and the later ones close the gap: with from 1, feed 3 becomes
            // 2 and feed 0 stays.
            if (k > from) --k;
        } else if (from == -1) {
            // A plug-in was inserted at to and makes room: with to 1, feed 1 becomes 2 and feed 0
            // stays.
            if (k >= to) ++k;
        } else if (k == from) {
            k = to;
        } else if (to > from && k > from && k <= to) {
            // Moved towards the end: from 1 to 3, feed 1 becomes 3 while 2 and 3 become 1 and 2.
            --k;
        } else if (to < from && k >= to && k < from) {
            // Moved towards the start: from 3 to 1, feed 3 becomes 1 while 1 and 2 become 2 and 3.
            ++k;
        }
    }
}

void Envelope_RemapTrackFxEnvelopes(const LONG (*pairs)[2], LONG count, tKWTRACK* track) {
    if (track) Envelope_RemapPlugIns(&track->envelopes, pairs, count);
}

void Envelope_RemapBusFxEnvelopes(const LONG (*pairs)[2], LONG count, IKWMixerIn* bus, tKWPROJECT*) {
    if (EnvelopeSet* set = bus ? ProjMixer_GetBusEnvelopes(bus) : nullptr) Envelope_RemapPlugIns(set, pairs, count);
}

void Envelope_PurgeTrackMarked(tKWTRACK* track) {
    if (!track) return;
    ProjectWriteLock lock(track->project);
    Envelope_PurgeMarked(&track->envelopes);
}

void Envelope_PurgeBusMarked(IKWMixerIn* bus) {
    EnvelopeSet* set = bus ? ProjMixer_GetBusEnvelopes(bus) : nullptr;
    if (!set) return;
    Envelope_PurgeMarked(set);
    // Sent whether or not the set held a marked envelope.
    Project_SetChanged(CmdBusProject(bus), kChangeBusEnvelopes);
}

void Envelope_UnmarkTrack(tKWTRACK* track) {
    if (track) Envelope_UnmarkAll(&track->envelopes);
}

void Envelope_UnmarkBus(IKWMixerIn* bus) {
    if (EnvelopeSet* set = bus ? ProjMixer_GetBusEnvelopes(bus) : nullptr) Envelope_UnmarkAll(set);
}

void Envelope_RemoveTrackFxEnvelopes(tKWTRACK* track) {
    if (track) Envelope_RemoveAllFxEnvelopes(&track->envelopes);
}

void Envelope_RemoveBusFxEnvelopes(IKWMixerIn* bus) {
    EnvelopeSet* set = bus ? ProjMixer_GetBusEnvelopes(bus) : nullptr;
    if (!set) return;
    Envelope_RemoveAllFxEnvelopes(set);
    Project_SetChanged(CmdBusProject(bus), kChangeBusEnvelopes);
}
