// The surround panner's model (see panner.h).
#include "app/console/panner/panner.h"

#include <cmath>
#include <cstring>

#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/render/mixer/mixersetup.h"
#include "app/render/mixer/projmixer.h"
#include "kernel/engine/bus.h"
#include "kernel/engine/transport/engineapi.h"

namespace {

constexpr DWORD kRingToSpeaker[8] = {0x1, 0x4, 0x2, 0x400, 0x20, 0x100, 0x10, 0x200};
constexpr DWORD kSpeakerToRing[11] = {0x1, 0x4, 0x2, 0, 0x40, 0x10, 0, 0, 0x20, 0x80, 0x8};

PannerView* g_view = nullptr;

template <size_t N>
DWORD MapBits(DWORD in, const DWORD (&table)[N]) {
    DWORD out = 0;
    for (size_t bit = 0; bit < N; ++bit)
        if (in & (1u << bit)) out |= table[bit];
    return out;
}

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
    m->Release();
    return type;
}
LONG ActiveChannelCount() {
    LONG type = 0;
    DWORD channels = 0;
    return SUCCEEDED(Mixer_GetConfiguration(&type, &channels, nullptr, nullptr, nullptr)) ? LONG(channels) : 0;
}

}  // namespace

LONG Panner_GainToDbTenths(double gain, LONG floor) {
    if (gain == 1.0) return 0;
    // No gain, a negative one or a NaN has no decibel value: the floor, as silence.
    if (!(gain > 0.0)) return floor;
    double d = 200.0 * std::log10(gain);
    d += gain > 1.0 ? 0.1 : -0.1;
    // Tiny gains go far below any floor; they are silence too, and must fit the result.
    if (d <= floor) return floor;
    if (d > 2147483647.0) return 2147483647;
    return static_cast<LONG>(d);
}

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

DWORD Panner_ConfigToSpeakerMask(LONG count) {
    switch (count) {
        case 2: return 0x3;
        case 4: return 0x33;
        case 6: return 0x3F;
        default: return KWSPEAKER_NONE_KNOWN;
    }
}

LONG Panner_IsBusLfeOnly(IKWMixerIn* bus) {
    if (!bus) return 0;
    float x = 0;
    LONG v[6] = {};
    if (FAILED(bus->GetPan(&x, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]))) return 0;
    return DWORD(v[4]) == KWSPEAKER_LFE ? 1 : 0;
}

void Panner_SetView(PannerView* view) {
    g_view = view;
}
PannerView* Panner_GetView() {
    return g_view;
}

void Panner_Retarget(PannerView* v, const PannerCreateRecord* r) {
    if (!v || !r) return;
    if (v->target.ops.activate) v->target.ops.activate(&v->target, 0);
    v->target.ops = r->ops ? *r->ops : PannerTargetOps{};
    v->target.kind = r->target ? r->target->kind : KWPANTARGET_NONE;
    v->target.object = r->target ? r->target->object : nullptr;
    v->target.lfeOnly = r->target ? r->target->lfeOnly : 0;
    std::memset(v->title, 0, sizeof v->title);
    if (r->title) std::strncpy(v->title, r->title, sizeof v->title - 1);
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
    if (count == v->channelCount) return;
    v->channelCount = count;
    if (v->target.ops.getState) v->target.ops.getState(&v->target, &v->state);
    v->speakerLayout = Panner_ConfigToSpeakerMask(count);
    if (v->ops && v->ops->syncControls) v->ops->syncControls(v->view);
}

void Panner_CheckTargetInProject(tKWPROJECT* project) {
    PannerView* v = g_view;
    if (!v || !project) return;
    if (v->target.kind == KWPANTARGET_TRACK) {
        for (LONG i = 0; i < Project_GetTrackCount(project); ++i)
            if (Project_GetTrack(project, i) == v->target.object) return;
        DropTarget(v);
    } else if (v->target.kind == KWPANTARGET_BUS) {
        if (!ProjMixer_IsBusInList(project, static_cast<IKWMixerIn*>(v->target.object))) DropTarget(v);
    }
}
