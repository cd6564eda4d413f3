// The surround panner's model (see panner.h).
#include "app/console/panner/panner.h"

#include <cmath>
#include <cstring>

#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/render/mixer/mixersetup.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/projmixer.h"
#include "kernel/engine/bus.h"
#include "kernel/engine/transport/engineapi.h"
#include "platform/window.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Keeps the panner's single target in step with the project, mixer and buses, and converts between
// ring bits, speaker masks, gains and decibels. The open window's record sits in g_view, and the
// change hooks do nothing while it is null. Opening a target builds a create record, which goes to
// the window hook when no panner is open and through Panner_Retarget when one is. From then on the
// target's copied operation table fills the state, and the view's callbacks bring the window up to
// date. Law and LFE edits bypass that table and write to the track or bus inside an undo step.
constexpr DWORD kRingToSpeaker[8] = {0x1, 0x4, 0x2, 0x400, 0x20, 0x100, 0x10, 0x200};
// Inverse of the ring table, indexed by speaker bit. A zero entry has no place on the ring, so a
// round trip can lose bits: mask 0x3F gives ring 0x57, which maps back to 0x37 without the LFE bit
// 0x8.
constexpr DWORD kSpeakerToRing[11] = {0x1, 0x4, 0x2, 0, 0x40, 0x10, 0, 0, 0x20, 0x80, 0x8};

PannerView* g_view = nullptr;
void (*g_showWindow)(const PannerCreateRecord*) = nullptr;

template <size_t N>
DWORD MapBits(DWORD in, const DWORD (&table)[N]) {
    DWORD out = 0;
    // Bits at or above N have no entry and fall away, so KWSPEAKER_NONE_KNOWN, whose lowest bit is
    // 18, becomes an empty ring.
    for (size_t bit = 0; bit < N; ++bit)
        if (in & (1u << bit)) out |= table[bit];
    return out;
}

// Clears kind and object but keeps the operation table, so the next Panner_Retarget still sends
// that table its activate(0), by then with a null object.
void DropTarget(PannerView* v) {
    v->target.kind = KWPANTARGET_NONE;
    v->target.object = nullptr;
    if (v->ops && v->ops->relayoutAndRedraw) v->ops->relayoutAndRedraw(v->view);
}

// The active mixer's type and first channel count (0 without a mixer).
LONG ActiveMixerType() {
    IKWMixer* m = ProjMixer_ActiveMixer();
    if (!m) return 0;
    const LONG type = Mixer_GetMixerType(m);
    // The mixer pointer comes with a reference that is given back here, so the type is read first.
    m->Release();
    return type;
}
LONG ActiveChannelCount() {
    LONG type = 0;
    DWORD channels = 0;
    return SUCCEEDED(Mixer_GetConfiguration(&type, &channels, nullptr, nullptr, nullptr)) ? LONG(channels) : 0;
}

// Reinterprets the bits instead of converting the number: 0x3F800000 becomes 1.0f. memcpy does
// this without breaking the aliasing rules.
float FloatOf(LONG bits) {
    float f = 0;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// A bus keeps y and the centre level as float bits among its seven pan values.
LONG BusGetState(PannerTarget* t, SurroundPanState* st) {
    *st = SurroundPanState{};
    // The state is already zeroed, so a null bus or a failed GetPan leaves it at zero; the return
    // value is 0 either way.
    auto* bus = static_cast<IKWMixerIn*>(t->object);
    float x = 0;
    LONG v[6] = {};
    if (!bus || FAILED(bus->GetPan(&x, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]))) return 0;
    st->x = x;
    st->y = FloatOf(v[0]);
    st->centre = FloatOf(v[3]);
    st->speakerMask = DWORD(v[4]);
    return 0;
}

// Ignores a target other than the open panner's own, because the state it fills and the callbacks
// it runs belong to g_view.
LONG BusRefresh(PannerTarget* t) {
    PannerView* v = g_view;
    if (!v || t != &v->target) return 0;
    BusGetState(t, &v->state);
    t->lfeOnly = Panner_IsBusLfeOnly(static_cast<IKWMixerIn*>(t->object));
    if (v->ops) {
        if (v->ops->syncControls) v->ops->syncControls(v->view);
        if (v->ops->updateToolbar) v->ops->updateToolbar(v->view);
        if (v->ops->relayoutAndRedraw) v->ops->relayoutAndRedraw(v->view);
    }
    return 0;
}

// The setters write through the bus's pan envelopes at the cursor, above the panner: the
// track view's bus rows install them (until then they stay empty, and every caller skips them).
PannerTargetOps g_busOps = {nullptr, nullptr, nullptr, nullptr, BusGetState, BusRefresh, nullptr};

}  // namespace

const PannerTargetOps* Panner_BusTargetOps() {
    return &g_busOps;
}

// Panner_Retarget copies the table, so edits installed here reach a bus target at its next
// retarget, not one already shown. getState and refresh stay as they are.
void Panner_InstallBusTargetEdits(const PannerTargetOps* edits) {
    g_busOps.setPosition = edits ? edits->setPosition : nullptr;
    g_busOps.setCenter = edits ? edits->setCenter : nullptr;
    g_busOps.setSmoothness = edits ? edits->setSmoothness : nullptr;
    g_busOps.setSpeakerMask = edits ? edits->setSpeakerMask : nullptr;
}
// A bus target is always active (no activate call).
KW_INSTALL_TABLE("panner's bus edits", &g_busOps, KwInstallSlots({6}));

void Panner_InstallShowWindow(void (*show)(const PannerCreateRecord*)) {
    g_showWindow = show;
}
KW_INSTALL_SLOTS("panner window", g_showWindow);

// The record and what it points to are borrowed for the call: Panner_OpenForBusAt passes a local
// target, so the window hook must copy what it needs before it returns.
void Panner_OpenForTarget(const PannerTarget* target, const PannerTargetOps* ops, const char* title,
                          const RECT* screen) {
    const PannerCreateRecord record = {Panner_ConfigToSpeakerMask(ActiveChannelCount()), target, ops, title};
    PannerView* v = g_view;
    if (!v) {
        if (g_showWindow) g_showWindow(&record);
        return;
    }
    if (screen && v->ops && v->ops->animateFrom) v->ops->animateFrom(v->view, screen);
    Panner_Retarget(v, &record);
    if (v->ops && v->ops->relayoutAndRedraw) v->ops->relayoutAndRedraw(v->view);
    if (v->ops && v->ops->activate) v->ops->activate(v->view);
}

void Panner_OpenForBusAt(IKWMixerIn* bus, const RECT* screen) {
    if (!bus) return;
    // The target's own table stays empty because Panner_Retarget takes the operations from the
    // record's ops pointer.
    const PannerTarget target = {KWPANTARGET_BUS, bus, Panner_IsBusLfeOnly(bus), {}};
    Panner_OpenForTarget(&target, &g_busOps, "Bus Surround Panner", screen);
}

void Panner_OpenForBus(IKWMixerIn* bus, HWND window, const RECT* rect) {
    if (!rect) {
        Panner_OpenForBusAt(bus, nullptr);
        return;
    }
    RECT screen = *rect;
    // A RECT is laid out as two POINTs, so a count of 2 converts both corners; the null
    // destination means screen coordinates.
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&screen), 2);
    Panner_OpenForBusAt(bus, &screen);
}

LONG Panner_GainToDbTenths(double gain, LONG floor) {
    if (gain == 1.0) return 0;
    // No gain, a negative one or a NaN has no decibel value: the floor, as silence.
    if (!(gain > 0.0)) return floor;
    // The nudge of 0.1 keeps a gain made by Panner_DbTenthsToGain from losing a step to
    // truncation: -59.9999 becomes -60.0999 and truncates to -60. A gain of 0.5 gives -60.206,
    // then -60.306, then -60.
    double d = 200.0 * std::log10(gain);
    d += gain > 1.0 ? 0.1 : -0.1;
    // Tiny gains go far below any floor; they are silence too, and must fit the result.
    if (d <= floor) return floor;
    // The largest finite double gives about 61,650, so this catches infinity, whose cast to LONG
    // would be undefined.
    if (d > 2147483647.0) return 2147483647;
    return static_cast<LONG>(d);
}

// Zero is tested before the floor, so 0 gives 1.0 whatever the floor is. A value of -60 gives
// 10^-0.3, about 0.501.
double Panner_DbTenthsToGain(LONG tenths, LONG floor) {
    if (tenths == 0) return 1.0;
    if (tenths <= floor) return 0.0;
    return std::pow(10.0, tenths * 0.005);
}

DWORD Panner_RingBitsToSpeakerMask(DWORD ring) {
    return MapBits(ring, kRingToSpeaker);
}

DWORD Panner_SpeakerMaskToRingBits(DWORD mask) {
    return MapBits(mask, kSpeakerToRing);
}

// Two channels are front left and right (0x3), four add the back pair (0x30), and six add centre
// and LFE (0xC).
DWORD Panner_ConfigToSpeakerMask(LONG count) {
    switch (count) {
        case 2: return 0x3;
        case 4: return 0x33;
        case 6: return 0x3F;
        default: return KWSPEAKER_NONE_KNOWN;
    }
}

// The whole mask must match: 0xF, which has the LFE among other speakers, gives 0, and so does a
// null bus or a failed read.
LONG Panner_IsBusLfeOnly(IKWMixerIn* bus) {
    if (!bus) return 0;
    float x = 0;
    LONG v[6] = {};
    if (FAILED(bus->GetPan(&x, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]))) return 0;
    return DWORD(v[4]) == KWSPEAKER_LFE ? 1 : 0;
}

// The pointer is kept, not the record's contents, so it must be replaced or cleared before the
// record goes away.
void Panner_SetView(PannerView* view) {
    g_view = view;
}
PannerView* Panner_GetView() {
    return g_view;
}

void Panner_Retarget(PannerView* v, const PannerCreateRecord* r) {
    if (!v || !r) return;
    // Has to run before the operations and object are replaced, while the record still describes
    // the old target.
    if (v->target.ops.activate) v->target.ops.activate(&v->target, 0);
    v->target.ops = r->ops ? *r->ops : PannerTargetOps{};
    v->target.kind = r->target ? r->target->kind : KWPANTARGET_NONE;
    v->target.object = r->target ? r->target->object : nullptr;
    v->target.lfeOnly = r->target ? r->target->lfeOnly : 0;
    std::memset(v->title, 0, sizeof v->title);
    // The zeroed buffer and the limit of 79 characters leave a terminator even when the title is
    // longer.
    if (r->title) std::strncpy(v->title, r->title, sizeof v->title - 1);
    // Read after the object is set, because BusGetState finds its bus through it, and before the
    // view callbacks, so that they run with the new state in place.
    if (v->target.ops.getState) v->target.ops.getState(&v->target, &v->state);
    v->speakerLayout = r->configMask;
    v->moveMode = 0;
    if (v->ops) {
        if (v->ops->syncControls) v->ops->syncControls(v->view);
        if (v->ops->updateToolbar) v->ops->updateToolbar(v->view);
        if (v->ops->invalidate) v->ops->invalidate(v->view);
    }
    if (v->target.ops.activate) v->target.ops.activate(&v->target, 1);
}

void Panner_ClearTarget() {
    if (g_view) DropTarget(g_view);
}

void Panner_RevalidateTarget() {
    PannerView* v = g_view;
    if (!v || v->target.kind == KWPANTARGET_NONE) return;
    // A bus is looked up in the current project's list. A track is tested here for null alone;
    // Panner_CheckTargetInProject searches the project's tracks.
    const bool gone = !v->target.object ||
                      (v->target.kind == KWPANTARGET_BUS &&
                       !ProjMixer_IsBusInList(Project_GetCurrent(), static_cast<IKWMixerIn*>(v->target.object)));
    if (gone || !v->target.ops.refresh) {
        DropTarget(v);
        return;
    }
    v->target.ops.refresh(&v->target);
}

void Panner_OnMixerChange() {
    PannerView* v = g_view;
    if (!v) return;
    if (ActiveMixerType() != KWMIXER_SURROUND) {
        DropTarget(v);
        return;
    }
    const LONG count = ActiveChannelCount();
    // An unchanged count leaves state and layout alone. Going from 6 to 4 channels changes the
    // layout from 0x3F to 0x33.
    if (count == v->channelCount) return;
    v->channelCount = count;
    if (v->target.ops.getState) v->target.ops.getState(&v->target, &v->state);
    v->speakerLayout = Panner_ConfigToSpeakerMask(count);
    if (v->ops && v->ops->syncControls) v->ops->syncControls(v->view);
}

void Panner_CheckTargetInProject(tKWPROJECT* project) {
    PannerView* v = g_view;
    if (!v || v->target.kind == KWPANTARGET_NONE) return;
    if (!project) {
        DropTarget(v);
        return;
    }
    if (v->target.kind == KWPANTARGET_TRACK) {
        // The loop compares addresses without reading through the target pointer, so it also works
        // for a track that has already gone.
        for (LONG i = 0; i < Project_GetTrackCount(project); ++i)
            if (Project_GetTrack(project, i) == v->target.object) return;
        DropTarget(v);
    } else if (v->target.kind == KWPANTARGET_BUS) {
        if (!ProjMixer_IsBusInList(project, static_cast<IKWMixerIn*>(v->target.object))) DropTarget(v);
    }
}

namespace {

// Indexed by law number, so the order must follow laws 0 to 4.
const char* const kLawTexts[KWPANNER_LAW_COUNT] = {"Add Channels (0 dB Center)", "Constant Power",
                                                   "Balance (0 dB Center)", "Balance (-3 dB Center)",
                                                   "Balance (-6 dB Center)"};
constexpr LONG kActPanLaw = 91;
constexpr LONG kSaveTrackAudio = 13;
constexpr LONG kSaveBusSettings = 24;

// A bus's pan in GetPan's argument order: v[0] is y and v[3] the centre level, both as float bits,
// v[4] the speaker mask and v[5] the law. The setters below hand v[0] and v[3] back to SetPan as
// raw bits, with no conversion.
struct BusPan {
    float x = 0;
    LONG v[6] = {};
};
bool ReadBusPan(IKWMixerIn* bus, BusPan* p) {
    return bus && SUCCEEDED(bus->GetPan(&p->x, &p->v[0], &p->v[1], &p->v[2], &p->v[3], &p->v[4], &p->v[5]));
}

// One undo step around a change of the target's stored pan settings.
template <class Change>
void UndoStep(PannerTarget* t, Change change) {
    // The old settings must be saved before change() runs, or undo would bring back the new ones.
    // A track without a project still gets its change, but no lock and no undo step.
    if (t->kind == KWPANTARGET_TRACK) {
        auto* track = static_cast<tKWTRACK*>(t->object);
        tKWPROJECT* p = track->project;
        if (p) {
            Undo_Begin(p, kActPanLaw, nullptr);
            Undo_SaveTrack(p, track, kSaveTrackAudio, FALSE);
        }
        if (p) Project_Lock(p, 1);
        change();
        if (p) Project_Unlock(p, 1);
        if (p) {
            Undo_SetChanged(p);
            Undo_End(p, FALSE);
        }
        return;
    }
    auto* bus = static_cast<IKWMixerIn*>(t->object);
    // A bus step is recorded in the current project. The bus must not be null here; both setters
    // check the object first.
    tKWPROJECT* p = Project_GetCurrent();
    if (p) {
        Undo_Begin(p, kActPanLaw, nullptr);
        Undo_SaveBus(p, bus->GetKind(), bus->GetNumber(), kSaveBusSettings);
    }
    change();
    if (p) {
        Undo_SetChanged(p);
        Undo_End(p, FALSE);
    }
}

}  // namespace

LONG Panner_NormalizeLaw(LONG law) {
    return law >= 0 && law < KWPANNER_LAW_COUNT ? law : 0;
}

const char* Panner_LawText(LONG law) {
    return kLawTexts[Panner_NormalizeLaw(law)];
}

LONG Panner_GetTargetLaw(const PannerTarget* t) {
    if (!t || !t->object) return 0;
    // The cast makes a stored 0xFFFFFFFF read as -1, which normalises to law 0.
    if (t->kind == KWPANTARGET_TRACK) return Panner_NormalizeLaw(LONG(static_cast<tKWTRACK*>(t->object)->mixPrefs2[1]));
    BusPan b;
    if (t->kind == KWPANTARGET_BUS && ReadBusPan(static_cast<IKWMixerIn*>(t->object), &b))
        return Panner_NormalizeLaw(b.v[5]);
    return 0;
}

void Panner_SetTargetLaw(PannerTarget* t, LONG law) {
    if (!t || !t->object || t->kind == KWPANTARGET_NONE) return;
    law = Panner_NormalizeLaw(law);
    // A stored law out of range reads as law 0: choosing law 0 then writes it as it reads.
    if (t->kind == KWPANTARGET_TRACK) {
        auto* track = static_cast<tKWTRACK*>(t->object);
        if (LONG(track->mixPrefs2[1]) == law) return;
        UndoStep(t, [&] { track->mixPrefs2[1] = DWORD(law); });
        if (track->project) Project_SetChanged(track->project, 0x100000);
        return;
    }
    auto* bus = static_cast<IKWMixerIn*>(t->object);
    BusPan b;
    // A failed read stops the edit, because SetPan takes the other pan values too and they have to
    // be written back unchanged.
    if (!ReadBusPan(bus, &b) || b.v[5] == law) return;
    UndoStep(t, [&] { bus->SetPan(b.x, b.v[0], b.v[1], 0, b.v[3], b.v[4], law); });
    if (tKWPROJECT* p = Project_GetCurrent()) Project_SetChanged(p, 0x100000);
}

// Turning LFE only on overwrites the stored mask, so the caller must keep the earlier speakers and
// pass them as mainMask to turn it off. The old mask is not compared, so repeating a setting
// records another undo step.
void Panner_SetTargetLfeOnly(PannerTarget* t, BOOL on, DWORD mainMask) {
    if (!t || !t->object || t->kind == KWPANTARGET_NONE) return;
    const DWORD mask = on ? KWSPEAKER_LFE : mainMask;
    t->lfeOnly = on ? 1 : 0;
    if (t->kind == KWPANTARGET_TRACK) {
        auto* track = static_cast<tKWTRACK*>(t->object);
        UndoStep(t, [&] { track->mixPrefs2[0] = mask; });
        if (track->project) Project_SetChanged(track->project, 0x100000 | 0x2000000);
        return;
    }
    auto* bus = static_cast<IKWMixerIn*>(t->object);
    BusPan b;
    if (!ReadBusPan(bus, &b)) return;
    UndoStep(t, [&] { bus->SetPan(b.x, b.v[0], b.v[1], 0, b.v[3], LONG(mask), b.v[5]); });
    if (tKWPROJECT* p = Project_GetCurrent()) Project_SetChanged(p, 0x2000000 | 0x2000);
}
