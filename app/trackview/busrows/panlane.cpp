// Surround pan of tracks and buses at a time, the panner's edits at the cursor, the keyframe
// lane's owners and methods (see panlane.h).
#include "app/trackview/busrows/panlane.h"

#include <cstring>

#include "app/base/prefs.h"
#include "app/console/panner/panner.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undomerge.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/busclient.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/projmixer.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/busrows/panconvert.h"
#include "app/trackview/envelopes/envelope_services.h"
#include "kernel/engine/bus.h"
#include "platform/memory.h"

namespace {

// Reads and edits the surround pan of a track or bus at the cursor, and gives the keyframe lane
// its access to the pan envelopes. A panner edit goes from a target table to a command here, which
// wraps the owner in a PanTarget, takes the project write lock, opens a merging undo step, saves
// the owner and writes to its envelopes or its own values; the project is told of the change after
// the step has closed. The lane methods find their envelope set and project through the owner's
// ops table and work under that project's lock. Lane edits are undone as begin, add state, end,
// tied together by the owner's undoOpen flag.
constexpr LONG kActionAddKeyframe = 876;
constexpr LONG kActionTrackPosition = 92;
constexpr LONG kActionTrackCenter = 93;
constexpr LONG kActionTrackSmoothness = 94;
constexpr LONG kActionTrackMutes = 95;
constexpr LONG kActionBusPosition = 861;
constexpr LONG kActionBusCenter = 862;
constexpr LONG kActionBusSmoothness = 863;
constexpr LONG kActionBusMutes = 864;
constexpr LONG kBusSaveWithEnvelopes = 31;
constexpr LONG kBusSaveSettings = 24;
// Both mode setters carry this bit over from the owner's current word, so a caller can neither set
// nor clear it.
constexpr DWORD kModeKeptBit = 0x8;
// Compared with the whole mode word and not tested as a bit: a word of 9 does not count as LFE
// only.
constexpr LONG kLfeOnly = 8;
// The keyframe lane needs this much beside its label.
constexpr LONG kKeyframeLaneMinimum = 24;

LONG WordOf(float f) {
    LONG w = 0;
    // Keeps the bit pattern, so 1.0 is stored as 0x3F800000. FloatOfWord is the exact reverse.
    std::memcpy(&w, &f, sizeof w);
    return w;
}
float FloatOfWord(DWORD w) {
    float f = 0;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

LONGLONG CursorTime() {
    TrackViewWnd* v = TrackView_GetMainView();
    const BusRowsViewAccess* access = BusRows_GetViewAccess();
    // Without a main view or its access table the cursor counts as time 0.
    return v && access ? access->cursor(v) : 0;
}

void RedrawMainView() {
    TrackViewWnd* v = TrackView_GetMainView();
    const BusRowsViewAccess* access = BusRows_GetViewAccess();
    HWND window = v && access ? access->window(v) : nullptr;
    // The test matters: InvalidateRect with a null window would repaint every window on the
    // screen.
    if (window) InvalidateRect(window, nullptr, FALSE);
}

// A bus's seven pan values: x, y, two further words, centre, speaker mask, pan law.
struct BusPan {
    float x = 0;
    // Some of these words hold float bits: y is in w[0] and centre in w[3]. The speaker mask in
    // w[4] is a plain integer.
    LONG w[6] = {};
    float y() const { return FloatOfWord(DWORD(w[0])); }
    float centre() const { return FloatOfWord(DWORD(w[3])); }
};
bool ReadBusPan(IKWMixerIn* bus, BusPan* out) {
    // A null bus reads as a failure, so callers need no test of their own before asking.
    return bus && SUCCEEDED(bus->GetPan(&out->x, &out->w[0], &out->w[1], &out->w[2], &out->w[3], &out->w[4], &out->w[5]));
}
HRESULT WriteBusPan(IKWMixerIn* bus, const BusPan& v) {
    // SetPan takes all seven values at once, so callers read first, change the one they mean and
    // write the rest back as they were.
    return bus->SetPan(v.x, v.w[0], v.w[1], v.w[2], v.w[3], v.w[4], v.w[5]);
}

// An undo step of one owner that joins the newest record when that record is the same action
// over exactly this owner: a dragged panner control leaves one step.
class MergingEdit {
public:
    MergingEdit(tKWPROJECT* p, LONG action, LONG key) : p_(p) {
        // Asked before Undo_Begin, so that the newest record is the one of the previous edit and
        // not of this one.
        Undo_GetTopRecordIds(Project_GetUndoStore(p), action, &ids_, &count_);
        // Joins when the record's ids include key and no other. Ids {4} with key 4 join; ids {4,
        // 7} with key 4 leave 7 unseen, and a new step is kept.
        joins_ = count_ > 0 && Undo_MarkIdSeen(count_, ids_, key) && !Undo_AnyIdUnseen(count_, ids_);
        Undo_Begin(p, action, nullptr);
    }
    ~MergingEdit() {
        // A joining step is closed without being marked changed, so the record saved before the
        // drag began stays the one that undo returns to.
        if (!joins_) Undo_SetChanged(p_);
        Undo_End(p_, FALSE);
        // The id array from Undo_GetTopRecordIds belongs to this object until here.
        if (ids_) GlobalFree(ids_);
    }
    // A copy would end the same undo step and free the same ids a second time.
    MergingEdit(const MergingEdit&) = delete;
    MergingEdit& operator=(const MergingEdit&) = delete;

private:
    tKWPROJECT* p_;
    UndoIdSeen* ids_ = nullptr;
    LONG count_ = 0;
    bool joins_ = false;
};

// The owners the commands edit: a track or a bus with its set, undo saves and project.
struct PanTarget {
    tKWPROJECT* project;
    EnvelopeSet* set;
    tKWTRACK* track;
    IKWMixerIn* bus;
    // Identifies the owner in the undo record: a track by its index in the project, a bus by its
    // number. Needs one of the two pointers to be set.
    LONG key() const { return track ? Project_FindTrackIndex(project, track) : bus->GetNumber(); }
    // Call inside an open undo step and before the change. The flag has to match what is about to
    // be edited: the envelopes or the owner's own values.
    void Save(bool envelopes) const {
        if (track)
            Undo_SaveTrack(project, track, envelopes ? KWUNDO_TRACKENVELOPES : KWUNDO_TRACKAUDIO, FALSE);
        else
            Undo_SaveBus(project, bus->GetKind(), bus->GetNumber(), envelopes ? kBusSaveWithEnvelopes : kBusSaveSettings);
    }
};
PanTarget TrackTarget(tKWTRACK* t) {
    // A null track gives a target without a project, which the setters below take as nothing to
    // do.
    return {t ? t->project : nullptr, t ? &t->envelopes : nullptr, t, nullptr};
}
PanTarget BusTarget(IKWMixerIn* bus) {
    return {bus ? Project_GetCurrent() : nullptr, bus ? ProjMixer_GetBusEnvelopes(bus) : nullptr, nullptr, bus};
}

// A keyframe at the cursor when the group has envelopes and none lies there (its own step).
void EnsureKeyframeAt(const PanTarget& o, LONGLONG time) {
    const Envelope* pan = Envelope_Find(o.set, KWENV_ID_PAN);
    // One envelope speaks for the group, pan before front/rear. A set with only smoothness has no
    // lead and gets no keyframe.
    const Envelope* lead = pan ? pan : Envelope_Find(o.set, KWENV_ID_FRONTREAR);
    if (!lead || Envelope_PointExistsAt(lead, time)) return;
    // Kept apart from the value edit. In a drag the first move adds the keyframe and opens the
    // value step; later moves find the point there and can join that value step.
    Undo_Begin(o.project, kActionAddKeyframe, nullptr);
    o.Save(true);
    // If no point could be inserted, the step ends without counting as a change.
    if (Envelope_InsertPanPoint(o.set, time)) Undo_SetChanged(o.project);
    Undo_End(o.project, FALSE);
}

// Position at the cursor: through the pan and front/rear envelopes when the owner has them,
// else into the owner's own values.
LONG SetPanAtCursor(const PanTarget& o, LONG action, float x, float y, const PannerMixState& now,
                    void (*writeOwn)(const PanTarget&, float, float)) {
    // now holds the values in effect at the cursor, so setting the same position again leaves no
    // undo step and no change notice.
    if (!o.project || (now.x == x && now.y == y)) return 0;
    const LONGLONG cursor = CursorTime();
    ProjectWriteLock lock(o.project);
    Envelope* pan = Envelope_Find(o.set, KWENV_ID_PAN);
    Envelope* frontRear = Envelope_Find(o.set, KWENV_ID_FRONTREAR);
    const bool envelopes = pan || frontRear;
    // Has to run before the MergingEdit below opens, because it begins and ends an undo step of
    // its own.
    if (envelopes) EnsureKeyframeAt(o, cursor);
    {
        // The scope ends the undo step before the project is told of the change.
        MergingEdit edit(o.project, action, o.key());
        o.Save(envelopes);
        if (envelopes) {
            // Only envelopes that exist get a value; a missing partner is not created here.
            if (pan) Envelope_SetValueAt(pan, cursor, x);
            if (frontRear) Envelope_SetValueAt(frontRear, cursor, y);
        } else {
            writeOwn(o, x, y);
        }
    }
    Project_SetChanged(o.project, KWENV_CHANGE_SURROUNDPAN);
    return 1;
}

LONG SetSmoothnessAtCursor(const PanTarget& o, LONG action, float smoothness) {
    if (!o.project) return 0;
    ProjectWriteLock lock(o.project);
    Envelope* e = Envelope_Find(o.set, KWENV_ID_SMOOTHNESS);
    // Smoothness lives only in its envelope; neither a track nor a bus has a value of its own to
    // write instead.
    if (!e) return 0;
    const LONGLONG cursor = CursorTime();
    // Adds the missing keyframe first, so that the value below is set at a time where the group
    // has a point.
    EnsureKeyframeAt(o, cursor);
    {
        MergingEdit edit(o.project, action, o.key());
        o.Save(true);
        Envelope_SetValueAt(e, cursor, smoothness);
    }
    Project_SetChanged(o.project, KWENV_CHANGE_SURROUNDPAN);
    return 1;
}

void WriteTrackPan(const PanTarget& o, float x, float y) {
    o.track->mixFloat2 = x;
    // y goes in as float bits, the form in which Envelope_GetTrackMixAt reads it back.
    o.track->mixPrefs[0] = DWORD(WordOf(y));
}
void WriteBusPosition(const PanTarget& o, float x, float y) {
    BusPan v;
    // The other five values must be known before SetPan; if they can't be read, the bus is left as
    // it is.
    if (!ReadBusPan(o.bus, &v)) return;
    v.x = x;
    v.w[0] = WordOf(y);
    WriteBusPan(o.bus, v);
}

// ---- lane owners ----
void DestroyTrackLaneOwner(PanLaneOwner* owner, LONG free) {
    // Bit 0 asks for the memory to be freed as well. GlobalFree pairs with the GlobalAlloc in
    // Envelope_NewTrackLaneOwner; the track itself is not touched.
    if (owner && (free & 1)) GlobalFree(owner);
}
HRESULT TrackLaneOpenPanner(PanLaneOwner* owner, const RECT* screen) {
    if (!owner || !owner->track) return E_POINTER;
    // With no window passed, the rectangle is taken as screen coordinates already.
    Panner_OpenForTrack(owner->track, nullptr, screen);
    return S_OK;
}
EnvelopeSet* TrackLaneSet(PanLaneOwner* owner) {
    // Points into the track, so it must not be kept longer than the track lives.
    return owner && owner->track ? &owner->track->envelopes : nullptr;
}
tKWPROJECT* TrackLaneProject(PanLaneOwner* owner) {
    return owner && owner->track ? owner->track->project : nullptr;
}
// The address of this table also serves as a mark: Envelope_LaneAddUndoState compares it to tell
// track owners from bus owners.
const PanLaneOwnerOps kTrackLaneOps = {DestroyTrackLaneOwner, TrackLaneOpenPanner, TrackLaneSet, TrackLaneProject,
                                       Envelope_TrackLaneIsPannable};

EnvelopeSet* LaneSet(PanLaneOwner* o) {
    // Copes with a missing owner, table or entry, so the lane functions can ask without testing
    // first.
    return o && o->ops && o->ops->getSet ? o->ops->getSet(o) : nullptr;
}
tKWPROJECT* LaneProject(PanLaneOwner* o) {
    return o && o->ops && o->ops->getProject ? o->ops->getProject(o) : nullptr;
}

// The lane's reads and edits under the owner's project lock (none without a project).
template <typename F>
auto UnderLock(PanLaneOwner* o, int mode, F f) {
    // Mode 0 is for the reads and 1 for the edits. The project is fetched before the lock because
    // it is the thing locked; the set is fetched only once the lock is held. f may be handed a
    // null set.
    tKWPROJECT* p = LaneProject(o);
    if (p) Project_Lock(p, mode);
    auto result = f(LaneSet(o));
    if (p) Project_Unlock(p, mode);
    return result;
}

// ---- panner targets of a track ----
LONG TrackSetPosition(PannerTarget* t, float x, float y) {
    // The comma drops the command's 1 or 0, so the panner gets 0 whether or not something changed.
    return Envelope_SetTrackPanAtCursor(static_cast<tKWTRACK*>(t->object), x, y), 0;
}
LONG TrackSetCenter(PannerTarget* t, float centre) {
    return Envelope_SetTrackPanLevel(static_cast<tKWTRACK*>(t->object), centre), 0;
}
LONG TrackSetSmoothness(PannerTarget* t, float smoothness) {
    // Despite its name the called command edits the smoothness envelope, not the volume.
    return Envelope_SetTrackVolumeAtCursor(static_cast<tKWTRACK*>(t->object), smoothness), 0;
}
LONG TrackSetSpeakerMask(PannerTarget* t, DWORD mask) {
    return Envelope_SetTrackPanMode(static_cast<tKWTRACK*>(t->object), mask), 0;
}
void TrackStateOf(tKWTRACK* track, SurroundPanState* st) {
    *st = SurroundPanState{};
    // Zeroed because Envelope_GetTrackMixAt writes nothing for a null track; the panner then shows
    // zeros.
    PannerMixState m{};
    Envelope_GetTrackMixAt(track, &m, CursorTime());
    st->x = m.x;
    st->y = m.y;
    st->centre = m.centre;
    st->smoothness = m.smoothness;
    st->speakerMask = DWORD(m.panMode);
    st->extra = m.lfe;
}
LONG TrackGetState(PannerTarget* t, SurroundPanState* st) {
    TrackStateOf(static_cast<tKWTRACK*>(t->object), st);
    return 0;
}
LONG TrackRefresh(PannerTarget* t) {
    PannerView* v = Panner_GetView();
    // The state below is written into the view, so a target other than the one it is showing must
    // not get through.
    if (!v || t != &v->target) return 0;
    auto* track = static_cast<tKWTRACK*>(t->object);
    // The view's state and the target's LFE flag are renewed before the callbacks run, so that
    // these find the new values.
    TrackStateOf(track, &v->state);
    t->lfeOnly = track && LONG(track->mixPrefs2[0]) == kLfeOnly ? 1 : 0;
    if (v->ops) {
        if (v->ops->syncControls) v->ops->syncControls(v->view);
        if (v->ops->updateToolbar) v->ops->updateToolbar(v->view);
        if (v->ops->relayoutAndRedraw) v->ops->relayoutAndRedraw(v->view);
    }
    return 0;
}
LONG TrackActivate(PannerTarget*, LONG) {
    return 0;
}
const PannerTargetOps kTrackTargetOps = {TrackSetPosition, TrackSetCenter,  TrackSetSmoothness, TrackSetSpeakerMask,
                                         TrackGetState,    TrackRefresh,    TrackActivate};

LONG BusSetPosition(PannerTarget* t, float x, float y) {
    return Envelope_SetBusPanAtCursor(static_cast<IKWMixerIn*>(t->object), x, y), 0;
}
LONG BusSetCenter(PannerTarget* t, float centre) {
    return Envelope_SetBusPanLevel(static_cast<IKWMixerIn*>(t->object), centre), 0;
}
LONG BusSetSmoothness(PannerTarget* t, float smoothness) {
    return Envelope_SetBusVolumeAtCursor(static_cast<IKWMixerIn*>(t->object), smoothness), 0;
}
LONG BusSetSpeakerMask(PannerTarget* t, DWORD mask) {
    return Envelope_SetBusPanMode(static_cast<IKWMixerIn*>(t->object), mask), 0;
}
// Holds only the four edits of a bus; the entries for state, refresh and activation stay null.
const PannerTargetOps kBusTargetEdits = {BusSetPosition, BusSetCenter, BusSetSmoothness, BusSetSpeakerMask,
                                         nullptr,        nullptr,      nullptr};

}  // namespace

void PanLane_Install() {
    // The table is static, so the address handed over stays valid for the whole run.
    Panner_InstallBusTargetEdits(&kBusTargetEdits);
}

// ---- mix state ----

HRESULT Envelope_GetTrackMixAt(tKWTRACK* t, PannerMixState* st, LONGLONG time) {
    if (!t || !st) return E_POINTER;
    if (t->project) Project_Lock(t->project, 0);
    st->x = t->mixFloat2;
    st->y = FloatOfWord(t->mixPrefs[0]);
    st->centre = FloatOfWord(t->mixPrefs[1]);
    // A track has no smoothness of its own, so 0 stands unless an envelope supplies a value.
    st->smoothness = 0;
    st->panMode = LONG(t->mixPrefs2[0]);
    st->lfe = LONG(t->mixPrefs[2]);
    // Where such envelopes exist, their values at the given time take the place of the track's own
    // position.
    if (Envelope_HasPanOnlyEnvelope(&t->envelopes)) {
        float x = st->x, y = st->y, s = st->smoothness;
        // A missing envelope of the three leaves the track's own value for it.
        Envelope_EvalSetPanAndVolume(&t->envelopes, &x, &y, &s, time);
        st->x = x;
        st->y = y;
        st->smoothness = s;
    }
    if (t->project) Project_Unlock(t->project, 0);
    return S_OK;
}

HRESULT Envelope_GetBusMixAt(IKWMixerIn* bus, PannerMixState* st) {
    if (!bus || !st) return E_POINTER;
    BusPan v;
    // On failure st is left untouched, and Envelope_SetBusPanAtCursor gives up without an edit.
    if (!ReadBusPan(bus, &v)) return E_FAIL;
    st->x = v.x;
    st->y = v.y();
    st->centre = v.centre();
    st->panMode = v.w[4];
    const EnvelopeSet* set = ProjMixer_GetBusEnvelopes(bus);
    const LONGLONG cursor = CursorTime();
    if (Envelope_HasPanOnlyEnvelope(set)) {
        float x = st->x, y = st->y;
        // Smoothness is not asked for here, hence the null; it is read from its own envelope
        // below.
        Envelope_EvalSetPanAndVolume(set, &x, &y, nullptr, cursor);
        st->x = x;
        st->y = y;
    }
    // Without this envelope st keeps the smoothness the caller put in, and lfe is never set for a
    // bus, so callers should start from a zeroed state.
    if (const Envelope* s = set ? Envelope_Find(set, KWENV_ID_SMOOTHNESS) : nullptr)
        st->smoothness = Envelope_ValueAt(s, cursor, -1);
    return S_OK;
}

// ---- commands at the cursor ----

LONG Envelope_SetTrackPanAtCursor(tKWTRACK* track, float x, float y) {
    if (!track) return 0;
    PannerMixState now{};
    // Takes the automated position if there is one, so the comparison in SetPanAtCursor is made
    // against what is heard at the cursor.
    Envelope_GetTrackMixAt(track, &now, CursorTime());
    return SetPanAtCursor(TrackTarget(track), kActionTrackPosition, x, y, now, WriteTrackPan);
}

LONG Envelope_SetBusPanAtCursor(IKWMixerIn* bus, float x, float y) {
    if (!bus) return 0;
    PannerMixState now{};
    if (FAILED(Envelope_GetBusMixAt(bus, &now))) return 0;
    const LONG changed = SetPanAtCursor(BusTarget(bus), kActionBusPosition, x, y, now, WriteBusPosition);
    // Only a bus edit that went through asks for the main view to be redrawn.
    if (changed) RedrawMainView();
    return changed;
}

LONG Envelope_SetTrackVolumeAtCursor(tKWTRACK* track, float smoothness) {
    // Goes to the smoothness envelope. Returns 0 when the track has none.
    return track ? SetSmoothnessAtCursor(TrackTarget(track), kActionTrackSmoothness, smoothness) : 0;
}

LONG Envelope_SetBusVolumeAtCursor(IKWMixerIn* bus, float smoothness) {
    return bus ? SetSmoothnessAtCursor(BusTarget(bus), kActionBusSmoothness, smoothness) : 0;
}

LONG Envelope_SetTrackPanLevel(tKWTRACK* track, float centre) {
    if (!track || !track->project) return 0;
    const PanTarget o = TrackTarget(track);
    ProjectWriteLock lock(o.project);
    {
        MergingEdit edit(o.project, kActionTrackCenter, o.key());
        o.Save(false);
        track->mixPrefs[1] = DWORD(WordOf(centre));
    }
    Project_SetChanged(o.project, KWENV_CHANGE_SURROUNDPAN);
    return 1;
}

LONG Envelope_SetBusPanLevel(IKWMixerIn* bus, float centre) {
    BusPan v;
    // Also catches a null bus. An unchanged level returns before any undo step is opened.
    if (!ReadBusPan(bus, &v) || v.centre() == centre) return 0;
    const PanTarget o = BusTarget(bus);
    if (!o.project) return 0;
    ProjectWriteLock lock(o.project);
    {
        MergingEdit edit(o.project, kActionBusCenter, o.key());
        o.Save(false);
        // Only this word changes; the other six go back as they were read.
        v.w[3] = WordOf(centre);
        WriteBusPan(bus, v);
    }
    Project_SetChanged(o.project, KWENV_CHANGE_SURROUNDPAN);
    return 1;
}

LONG Envelope_SetTrackPanMode(tKWTRACK* track, DWORD bits) {
    if (!track || !track->project) return 0;
    // With a current word of 0x9 and bits 0x3 the result is 0xB: the low bits are replaced and 0x8
    // stays. With a current word of 0x1, bits 0xF give 0x7.
    const DWORD word = (bits & ~kModeKeptBit) | (track->mixPrefs2[0] & kModeKeptBit);
    // Compared after the kept bit is put back: asking for 0x9 over 0x1 gives 0x1 again and leaves
    // no undo step.
    if (word == track->mixPrefs2[0]) return 0;
    const PanTarget o = TrackTarget(track);
    ProjectWriteLock lock(o.project);
    {
        MergingEdit edit(o.project, kActionTrackMutes, o.key());
        o.Save(false);
        track->mixPrefs2[0] = word;
    }
    Project_SetChanged(o.project, KWENV_CHANGE_SURROUNDPAN);
    return 1;
}

LONG Envelope_SetBusPanMode(IKWMixerIn* bus, DWORD bits) {
    BusPan v;
    if (!ReadBusPan(bus, &v)) return 0;
    // The same rule as for a track, applied to the speaker mask word of the bus.
    const LONG word = LONG((bits & ~kModeKeptBit) | (DWORD(v.w[4]) & kModeKeptBit));
    const PanTarget o = BusTarget(bus);
    if (word == v.w[4] || !o.project) return 0;
    ProjectWriteLock lock(o.project);
    {
        MergingEdit edit(o.project, kActionBusMutes, o.key());
        o.Save(false);
        v.w[4] = word;
        WriteBusPan(bus, v);
    }
    Project_SetChanged(o.project, KWENV_CHANGE_SURROUNDPAN);
    return 1;
}

BOOL Envelope_IsBusPannable(IKWMixerIn* bus) {
    BusPan v;
    // A bus whose pan can't be read counts as not pannable.
    return ReadBusPan(bus, &v) && v.w[4] != kLfeOnly ? TRUE : FALSE;
}

BOOL Envelope_TrackIsPannable(const tKWTRACK* t) {
    // Needs an audio track with outputBus 0 whose mode word is not exactly the LFE-only value.
    return t && t->kind == KWTRACK_AUDIO && t->outputBus == 0 && LONG(t->mixPrefs2[0]) != kLfeOnly ? TRUE : FALSE;
}

// ---- lane owners and methods ----

PanLaneOwner* Envelope_NewTrackLaneOwner(tKWTRACK* track) {
    // GPTR clears the memory, so undoOpen starts at 0 and bus at null. The caller owns the result
    // and gives it back through the table's destroy entry with bit 0 set.
    auto* o = static_cast<PanLaneOwner*>(GlobalAlloc(GPTR, sizeof(PanLaneOwner)));
    if (!o) return nullptr;
    o->ops = &kTrackLaneOps;
    o->track = track;
    return o;
}

BOOL Envelope_TrackLaneIsPannable(PanLaneOwner* owner) {
    return owner ? Envelope_TrackIsPannable(owner->track) : FALSE;
}

BOOL Envelope_LaneIsShown(PanLaneOwner* o) {
    const EnvelopeSet* set = LaneSet(o);
    // Past this line o and its table are known to exist, since a set can only come from them; the
    // last test relies on that.
    if (!set || !Envelope_HasPanEnvelopes(set)) return FALSE;
    const LONG type = ProjMixer_GetMixerType(LaneProject(o));
    // The lane appears only with mixer types 2 and 3, even if the set still holds pan envelopes.
    if (type != 2 && type != 3) return FALSE;
    return o->ops->isPannable && o->ops->isPannable(o) ? TRUE : FALSE;
}

LONG Envelope_LaneGetExtraHeight(PanLaneOwner* o, LONG laneHeight) {
    if (!Envelope_LaneIsShown(o)) return 0;
    const LONG label = Envelope_GetLabelHeight(1);
    // The label gets its full height plus 1 only if 24 remain for the keyframes. With a label of
    // 14, a lane of 39 gives 15, a lane of 30 gives the 6 above the minimum, and a lane of 20
    // gives 0.
    if (label + kKeyframeLaneMinimum + 1 <= laneHeight) return label + 1;
    return laneHeight - kKeyframeLaneMinimum > 0 ? laneHeight - kKeyframeLaneMinimum : 0;
}

LONG Envelope_LaneGetPanPointCount(PanLaneOwner* o) {
    // Mode 0: reading the lane leaves the set unchanged.
    return UnderLock(o, 0, [](EnvelopeSet* s) { return Envelope_GetPanPointCount(s); });
}

BOOL Envelope_LaneGetPanPoint(PanLaneOwner* o, LONG n, LONG* curveIndex, LONGLONG* time, LONG* keyframe, RECT** rect,
                              LONGLONG* savedTime) {
    return UnderLock(o, 0,
                     [&](EnvelopeSet* s) { return Envelope_GetPanPoint(s, n, curveIndex, time, keyframe, rect, savedTime); });
}

LONG Envelope_LaneGetSelectedPanPoint(PanLaneOwner* o) {
    return UnderLock(o, 0, [](EnvelopeSet* s) { return Envelope_GetSelectedPanPoint(s); });
}

LONG Envelope_LaneFindPanSegment(PanLaneOwner* o, LONGLONG time) {
    return UnderLock(o, 0, [&](EnvelopeSet* s) { return Envelope_FindPanSegment(s, time); });
}

BOOL Envelope_LaneSetPanPoint(PanLaneOwner* o, LONG n, const LONG* curveIndex, const LONGLONG* time,
                              const LONG* keyframe, const LONGLONG* savedTime) {
    // Mode 1, as for the other lane calls that change the set. No undo state is saved here; that
    // is up to the caller's undo bracket.
    return UnderLock(o, 1, [&](EnvelopeSet* s) { return Envelope_SetPanPoint(s, n, curveIndex, time, keyframe, savedTime); });
}

LONG Envelope_LaneInsertPanPoint(PanLaneOwner* o, LONGLONG time) {
    return UnderLock(o, 1, [&](EnvelopeSet* s) { return Envelope_InsertPanPoint(s, time); });
}

HRESULT Envelope_LaneDeletePanPoint(PanLaneOwner* o, LONG n) {
    return UnderLock(o, 1, [&](EnvelopeSet* s) { return Envelope_DeletePanPoint(s, n); });
}

void Envelope_LaneSortPanPoints(PanLaneOwner* o) {
    // The lambda returns a 0 nobody needs, because UnderLock stores the result and a void one
    // could not be stored.
    UnderLock(o, 1, [](EnvelopeSet* s) {
        Envelope_SortPanPoints(s);
        return 0;
    });
}

void Envelope_LaneSelectPanPoint(PanLaneOwner* o, LONG n) {
    // Selecting counts as an edit of the set, so it takes the same lock mode as moving a point.
    UnderLock(o, 1, [&](EnvelopeSet* s) {
        Envelope_SelectPanPoint(s, n);
        return 0;
    });
}

void Envelope_LaneBeginUndo(PanLaneOwner* o, LONG action) {
    // A null owner yields no project, so the test below also protects the access to o.
    tKWPROJECT* p = LaneProject(o);
    if (!p || o->undoOpen) return;  // a second begin would leave the first one open
    Undo_Begin(p, action, nullptr);
    o->undoOpen = 1;
}

void Envelope_LaneAddUndoState(PanLaneOwner* o) {
    tKWPROJECT* p = LaneProject(o);
    // Does nothing outside an open bracket. Call it after the begin and before the edit, so that
    // the old envelopes are saved.
    if (!p || !o->undoOpen) return;
    if (o->ops == &kTrackLaneOps)
        Undo_SaveTrack(p, o->track, KWUNDO_TRACKENVELOPES, FALSE);
    else if (o->bus)
        Undo_SaveBus(p, o->bus->GetKind(), o->bus->GetNumber(), kBusSaveWithEnvelopes);
}

void Envelope_LaneEndUndo(PanLaneOwner* o, LONG rollBack) {
    tKWPROJECT* p = LaneProject(o);
    if (!p || !o->undoOpen) return;
    // Cleared first, so that a second end does nothing and a new begin is possible.
    o->undoOpen = 0;
    // Marked changed either way: a rollback restores only a changed transaction's saves.
    Undo_SetChanged(p);
    Undo_End(p, rollBack ? TRUE : FALSE);
}

BOOL Envelope_IsEditable(PanLaneOwner*) {
    return TRUE;
}

LONG Envelope_InsetLaneEdge(LONG coordinate, LONG flag) {
    // A coordinate of 100 becomes 98, or 99 with the flag set.
    return coordinate - (flag ? 1 : 2);
}

// ---- drawing ----

void PanLane_DrawKeyframe(HDC dc, int x, int y, int width, int height, LONG type, BOOL selected, BOOL marked,
                          BOOL erase) {
    if (!dc) return;
    const AppPrefs* prefs = Prefs_Get();
    // By curve index: linear, hold, fast, slow, smooth.
    const DWORD colours[5] = {prefs->keyframeLinearColor, prefs->keyframeHoldColor, prefs->keyframeFastColor,
                              prefs->keyframeSlowColor, prefs->keyframeSmoothColor};
    // A diamond around x, y. The halves are rounded down, so a width of 9 reaches 4 to either
    // side.
    const POINT outer[4] = {{x - width / 2, y}, {x, y - height / 2}, {x + width / 2, y}, {x, y + height / 2}};
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(erase ? COLOR_BTNFACE : COLOR_3DDKSHADOW));
    // Erasing draws only the outline in the face colour and leaves the inside alone. A type
    // outside 0 to 4 is filled with the face colour instead of reading past the table.
    HBRUSH fill = erase ? static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))
                        : CreateSolidBrush(type >= 0 && type < 5 ? colours[type] : GetSysColor(COLOR_BTNFACE));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, fill);
    Polygon(dc, outer, 4);
    // The inner diamond lies 3 pixels inside the outer one: a width of 12 leaves 3 to either side,
    // whereas a width of 4 would turn it inside out.
    if (!erase && selected && width > 6 && height > 6) {
        const POINT inner[4] = {{x - width / 2 + 3, y}, {x, y - height / 2 + 3}, {x + width / 2 - 3, y}, {x, y + height / 2 - 3}};
        SelectObject(dc, GetStockObject(WHITE_BRUSH));
        SelectObject(dc, GetStockObject(WHITE_PEN));
        Polygon(dc, inner, 4);
        // The marker strokes below need the outline pen again; the brush can wait, as nothing more
        // is filled.
        SelectObject(dc, pen);
    }
    if (!erase && marked) {
        // Short strokes under the two lower edges.
        MoveToEx(dc, x - width / 2, y + 2, nullptr);
        LineTo(dc, x, y + height / 2 + 2);
        // LineTo leaves out its end pixel, so the stroke is aimed one step further.
        LineTo(dc, x + width / 2 + 1, y + 1);
    }
    // The old objects go back in first, because a pen or brush must not be deleted while it is
    // selected into a device context.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
    // When erasing, fill is a stock brush, which belongs to the system.
    if (!erase) DeleteObject(fill);
}

void Panner_OpenForTrack(tKWTRACK* track, HWND window, const RECT* rect) {
    if (!track) return;
    const PannerTarget target = {KWPANTARGET_TRACK, track, LONG(track->mixPrefs2[0]) == kLfeOnly ? 1 : 0, {}};
    // Without a rectangle the panner is opened with no position given.
    if (!rect) {
        Panner_OpenForTarget(&target, &kTrackTargetOps, "Track Surround Panner", nullptr);
        return;
    }
    RECT screen = *rect;
    // With a window the rectangle is in its client coordinates and is mapped to the screen as two
    // corner points. The copy is needed because the caller's rectangle is const.
    if (window) MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&screen), 2);
    Panner_OpenForTarget(&target, &kTrackTargetOps, "Track Surround Panner", &screen);
}
