// Converting pan envelopes for a surround mixer (see panconvert.h). Once per change of the
// mixer type, a walk over the tracks and bus rows under the project's write lock.
#include "app/trackview/busrows/panconvert.h"

#include <algorithm>
#include <cstring>

#include "app/project/model/project.h"
#include "app/render/mixer/busedit.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/busrows/busrows.h"
#include "kernel/foundation/uilook.h"

namespace {

// The keyframe lane needs this much beside its label.
constexpr LONG kKeyframeLaneHeight = 24;
// The UI font of the track view's labels.
constexpr int kLabelFont = 100;
// Owner kind of the standard insertion for audio tracks and buses.
constexpr LONG kAudioOwner = 2;

float AsFloat(LONG word) {
    float f = 0;
    std::memcpy(&f, &word, sizeof f);
    return f;
}

// With a pan envelope: a missing front/rear envelope starting at panY and a missing smoothness
// envelope are added, and both get a point on their curve at every pan point's time, so that
// each pan point is a keyframe of the three.
void CompletePanGroup(tKWPROJECT* p, EnvelopeSet* set, float panY) {
    const Envelope* pan = Envelope_Find(set, KWENV_ID_PAN);
    if (!pan) return;
    if (!Envelope_Find(set, KWENV_ID_FRONTREAR) &&
        Envelope_InsertDefault(p, set, kAudioOwner, KWENV_ID_FRONTREAR) == S_OK) {
        Envelope* frontRear = Envelope_Find(set, KWENV_ID_FRONTREAR);
        Envelope_GetPoints(frontRear)[0].value = std::clamp(panY, frontRear->minimum, frontRear->maximum);
    }
    if (!Envelope_Find(set, KWENV_ID_SMOOTHNESS)) Envelope_InsertDefault(p, set, kAudioOwner, KWENV_ID_SMOOTHNESS);
    for (LONG id : {KWENV_ID_FRONTREAR, KWENV_ID_SMOOTHNESS}) {
        Envelope* e = Envelope_Find(set, id);
        if (!e) continue;
        for (LONG i = 0; i < Envelope_GetPointCount(pan); ++i)
            Envelope_AddPointOnCurve(set, e, Envelope_GetPoints(pan)[i].time);
    }
}

}  // namespace

LONG Envelope_GetLabelHeight(LONG full) {
    if (!Envelope_IsKindShown(KWENV_ID_PAN)) return 0;
    const SIZE* font = KwGetUIFontSize(kLabelFont);
    const LONG height = ((font ? font->cy : 0) + 1) & ~1L;
    return full ? height : (height / 2 + 1) | 1;
}

HRESULT Envelope_ConvertPanForMixerType(tKWPROJECT* project) {
    if (!project) return E_POINTER;
    TrackList_ResetFaderMode(nullptr);
    const LONG laneHeight = Envelope_GetLabelHeight(1) + kKeyframeLaneHeight;
    ProjectWriteLock lock(project);
    const LONG tracks = Project_GetTrackCount(project);
    for (LONG i = 0; i < tracks; ++i) {
        tKWTRACK* t = Project_GetTrack(project, i);
        if (!t || !Envelope_HasPanEnvelopes(&t->envelopes)) continue;
        if (t->height < laneHeight) TrackList_SetTrackHeight(nullptr, t, laneHeight);
        CompletePanGroup(project, &t->envelopes, AsFloat(LONG(t->mixPrefs[0])));
    }
    tKWLIST* buses = ProjMixer_GetBusList(project);
    for (LONG i = 0; buses && i < buses->nItems; ++i) {
        auto* bus = static_cast<IKWMixerIn*>(KwList_Word(buses, i));
        auto* row = reinterpret_cast<TrackViewBusClient*>(ProjMixer_FindBusClient(bus, KWBUSCLIENT_TRACKVIEW));
        if (!row || !ProjMixer_IsBusRoutedToMaster(project, bus) || !Envelope_HasPanEnvelopes(&row->envelopes))
            continue;
        row->rowHeight = std::max(row->rowHeight, laneHeight);
        float x = 0;
        LONG pan[6] = {};
        bus->GetPan(&x, &pan[0], &pan[1], &pan[2], &pan[3], &pan[4], &pan[5]);
        CompletePanGroup(project, &row->envelopes, AsFloat(pan[0]));
    }
    return S_OK;
}
