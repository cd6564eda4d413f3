// The undo store with the project model: a scripted run of edits of every kind undone step
// by step back to the start and redone to the end, each state compared field by field;
// nested transactions, roll-back of a failed edit, the modified state across save, undo and
// redo, the history files (form, removal, stale files of ended runs) and a damaged record.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/project/model/event.h"
#include "app/project/model/markers.h"
#include "app/project/model/plugin_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/tests/testplugin.h"
#include "app/project/model/track.h"
#include "app/project/model/trackfx.h"
#include "app/project/model/undo_services.h"
#include "app/base/ownerlock.h"
#include "app/project/undo/undoactions.h"
#include "app/project/undo/undomerge.h"
#include "app/project/undo/undostore.h"
#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/paths.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/sync.h"
#include "testing/testenv.h"

namespace {

// Positions and lengths below are multiples of this value, so 4 * Q is 98304. Q / 2 and Q / 4,
// used for the fades, are still whole numbers: 12288 and 6144.
constexpr LONGLONG Q = 24576;

// The tests pass 1 and 2 here, the numbers under which the fixture registers its two plug-ins.
CLSID Clsid(DWORD n) {
    return kwtest::TestPlugInClsid(n);
}

// Everything the edits below can change, in comparable form.
std::string State(tKWPROJECT* p) {
    std::string s;
    char line[512];
    // Each line is cut at 511 characters, so a difference behind that point would go unseen. The
    // values travel through a C variadic call, which is why the callers cast each integer to the
    // exact type its format names: a mismatch would be undefined behaviour.
    auto add = [&](const char* fmt, auto... v) {
        std::snprintf(line, sizeof(line), fmt, v...);
        s += line;
        s += '\n';
    };
    // These three bits are masked out of the track flags before printing. Two states that differ
    // in nothing but them compare as equal, while mute, solo and the other bits still count.
    constexpr DWORD kDerived = KWTRACK_FLAG_REBUILD | KWTRACK_FLAG_LENGTHCHANGED | KWTRACK_FLAG_MIDIREFRESH;
    for (LONG i = 0; i < Project_GetTrackCount(p); ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        add("track %ld id=%lu kind=%lu type=%lu name=%s flags=%lx pitch=%g vol=%g colour=%lu h=%ld", long(i),
            (unsigned long)t->id, (unsigned long)t->kind, (unsigned long)t->trackType, t->name ? t->name : "(none)",
            (unsigned long)(t->flags & ~kDerived), t->pitch, t->volume, (unsigned long)t->colourIndex, long(t->height));
        add("  loop flags=%lx root=%lx beats=%lu tempo=%g", (unsigned long)t->loopInfo.chunk.flags,
            (unsigned long)LoopHead_RootWord(t->loopInfo.chunk), (unsigned long)t->loopInfo.chunk.beats,
            t->loopInfo.chunk.tempo);
        for (LONG k = 0; k < Track_GetEventCount(t); ++k) {
            const tKWEVENT* e = Track_GetEvent(t, k);
            // The object id is part of the text, so undo has to bring back an event under its old
            // identity. A new event with the same place and length would not pass.
            add("  event %ld id=%llu flags=%lx start=%lld len=%lld off=%lld pitch=%g rate=%g snap=%lld "
                "fades=%g/%lx/%ld/%ld/%lld/%lld",
                long(k), (unsigned long long)e->objectId, (unsigned long)e->flags, (long long)e->start,
                (long long)e->length, (long long)e->mediaOffset, e->pitch, e->rate, (long long)e->snapOffset,
                e->fades.gain, (unsigned long)e->fades.flags, long(e->fades.curveIn), long(e->fades.curveOut),
                (long long)e->fades.fadeIn, (long long)e->fades.fadeOut);
        }
        for (LONG k = 0; k < Track_GetFxCount(t); ++k) {
            const tKWTRACKFX* fx = Track_GetFxEntry(t, k);
            add("  fx %ld clsid=%lx flags=%lx", long(k), (unsigned long)fx->clsid.Data1, (unsigned long)fx->flags);
        }
        // The view and selection values of the set are compared along with the envelopes
        // themselves, so a record that restores the curves but loses the current or selected entry
        // is noticed.
        const EnvelopeSet& es = t->envelopes;
        add("  envelopes span=%lld/%lld view=%lld/%lld current=%ld sel=%ld fx=%ld", (long long)es.spanStart,
            (long long)es.spanLength, (long long)es.viewStart, (long long)es.viewLength, long(es.current),
            long(es.selCount), long(es.fxSelection));
        for (LONG k = 0; k < Envelope_GetCount(&es); ++k) {
            const Envelope* v = Envelope_GetAt(&es, k);
            add("  env id=%ld flags=%lx range=%g..%g def=%g param=%ld/%ld clsid=%lx", long(v->id),
                (unsigned long)v->flags, v->minimum, v->maximum, v->defaultValue, long(v->paramIndex),
                long(v->plugInIndex), (unsigned long)v->classId.Data1);
            for (LONG n = 0; n < Envelope_GetPointCount(v); ++n) {
                const EnvelopePoint& q = Envelope_GetPoints(v)[n];
                add("    point %lld %g %ld", (long long)q.time, q.value, long(q.curve));
            }
        }
    }
    // The three lists are printed in a fixed order, each closed by a "--" line even when it is
    // null or empty. A marker that came back in the wrong list therefore changes the text.
    for (tKWLIST* list : {p->markers, p->timeMarkers, p->commandMarkers}) {
        for (LONG k = 0; list && k < list->nItems; ++k) {
            const _kwtrelmarker* m = Marker_Get(list, k);
            add("marker %ld pos=%lld len=%lld n=%lu flags=%lx name=%s comment=%s", long(k), (long long)m->position,
                (long long)m->length, (unsigned long)m->number, (unsigned long)m->flags, m->name, Marker_GetComment(m));
        }
        s += "--\n";
    }
    const KwTrel_TempoMap& map = p->tempoMap;
    // The map's defaults are printed apart from its list of changes, since an edit can alter
    // either without the other.
    add("tempo default=%lu key=%ld sig=%lx grid=%g", (unsigned long)map.defaultTempo, long(map.defaultKey),
        (unsigned long)map.defaultTimeSig, map.defaultGridUnit);
    for (LONG k = 0; k < TempoMap_GetChangeCount(&map); ++k) {
        const KwTrel_TempoEvent* c = TempoMap_GetChange(&map, k);
        add("  change tick=%lld time=%lld tempo=%lu key=%ld sig=%lx grid=%g", (long long)c->tick, (long long)c->time,
            (unsigned long)c->tempo, long(c->key), (unsigned long)c->timeSig, c->gridUnit);
    }
    add("project stretch=%ld folder=%s", long(p->stretchQuality), p->recordFolder);
    return s;
}

// Sets up an empty project with two registered test plug-ins. Plug-ins are removed before
// registering as well as at the end, so what another test left registered does not mix in.
struct UndoFixture : ::testing::Test {
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        kwtest::RemovePlugIns();
        kwtest::AddSettingPlugIn(1, "A");
        kwtest::AddSettingPlugIn(2, "B");
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        store = Project_GetUndoStore(p);
        ASSERT_NE(store, nullptr);
    }
    void TearDown() override {
        // The project goes before the plug-ins, because its tracks can still hold effects created
        // from them.
        Project_Destroy(p, FALSE);
        kwtest::RemovePlugIns();
    }
    DWORD UndoCount() const { return Undo_GetRecordCount(&store->undo); }
    DWORD RedoCount() const { return Undo_GetRecordCount(&store->redo); }
    tKWPROJECT* p = nullptr;
    // Belongs to `p`. A test that destroys and recreates the project has to fetch the store again,
    // as the history file test does.
    tKWUNDOSTORE* store = nullptr;
};

// Records the state after each edit, then walks the history back and forth over that list.
// `states` is one longer than `names`: edit i leads from states[i] to states[i + 1], so undoing it
// must give states[i] and redoing it states[i + 1].
TEST_F(UndoFixture, EveryKindOfEditUndoesAndRedoesExactly) {
    // A starting project that the edits work on.
    tKWTRACK *a = nullptr, *b = nullptr;
    ASSERT_EQ(Project_CreateTrack(&a, p, KWTRACK_AUDIO, -1, "drums"), S_OK);
    ASSERT_EQ(Project_CreateTrack(&b, p, KWTRACK_AUDIO, -1, "bass"), S_OK);
    tKWEVENT* e1 = nullptr;
    ASSERT_EQ(Event_Create(&e1, p, a, 0, 4 * Q, 0, FALSE), S_OK);
    ASSERT_EQ(Event_Create(nullptr, p, a, 8 * Q, 2 * Q, 100, FALSE), S_OK);
    ASSERT_EQ(Track_AddFxByClsid(p, a, Clsid(1)), S_OK);
    ASSERT_EQ(Marker_Insert(p->markers, -1, 4 * Q, 0, 1, 0, "verse", "first", nullptr), S_OK);
    ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 16 * Q, 400000, 0, 0), S_OK);
    // The edits that built the starting project left steps too. Clearing them and setting the
    // modified count to zero lets both counts below be compared directly with the number of edits.
    Undo_Reset(store);
    Undo_SetModified(p, 0);
    ASSERT_EQ(UndoCount(), 0u);

    std::vector<std::string> states{State(p)};
    std::vector<std::string> names;
    // Each edit must add exactly one step and must change the printed state, so a new kind of edit
    // added here also needs its data printed by State. An ASSERT inside `edit` leaves only that
    // inner lambda, so the checks after the call still run and name the edit that failed.
    auto step = [&](const char* what, auto edit) {
        const DWORD before = UndoCount();
        edit();
        EXPECT_EQ(UndoCount(), before + 1) << what;
        states.push_back(State(p));
        EXPECT_NE(states.back(), states[states.size() - 2]) << what;
        names.push_back(what);
    };
    tKWTRACK* c = nullptr;
    // Inserted at index 1, between the two existing tracks, so undo and redo also have to keep the
    // order of the tracks around it.
    step("add track", [&] { ASSERT_EQ(Project_CreateTrack(&c, p, KWTRACK_AUDIO, 1, "keys"), S_OK); });
    step("rename", [&] { Track_SetName(p, a, "beats"); });
    step("track pitch", [&] { Track_SetPitch(b, 3.0f); });
    step("volume", [&] { Track_SetVolume(b, 0.25f); });
    step("original tempo", [&] { Track_SetOriginalTempo(a, 97.5f); });
    step("add event", [&] { ASSERT_EQ(Event_Create(nullptr, p, c, 2 * Q, Q, 0, FALSE), S_OK); });
    // From 0 to 12 * Q the event passes the other one, which starts at 8 * Q. Event 0 of track `a`
    // is from now on the one at 8 * Q, and the trim and the move to another track below rely on
    // that.
    step("move event", [&] { ASSERT_EQ(Event_Move(p, e1, 12 * Q, nullptr), S_OK); });
    step("size event", [&] { Event_SetLength(e1, 3 * Q); });
    step("event pitch", [&] { Event_SetPitch(e1, -5.0f); });
    step("fades", [&] {
        // Starts from the event's present fades so that the two lengths change and the gain, flags
        // and curves stay as they were.
        tKWFADEBLOCK f = e1->fades;
        f.fadeIn = Q / 2;
        f.fadeOut = Q / 4;
        Event_SetFades(e1, &f);
    });
    // The event now covers 12 * Q to 15 * Q, so the cut at 13 * Q leaves parts of Q and 2 * Q.
    // Later steps reach events by index instead of through `e1`.
    step("split", [&] { ASSERT_EQ(Event_Split(p, e1, 13 * Q, 0, FALSE, nullptr), S_OK); });
    // Event 0 runs from 8 * Q to 10 * Q, and the trim halves it to a length of Q. The next step
    // moves it to track `b`, after which event 0 of `a` is the first part of the split, and that
    // one is deleted.
    step("trim", [&] { ASSERT_EQ(Event_TrimEndTo(p, Track_GetEvent(a, 0), 9 * Q), S_OK); });
    step("move to track", [&] { ASSERT_EQ(Event_MoveToTrack(p, b, Track_GetEvent(a, 0), 5 * Q, FALSE), S_OK); });
    step("delete event", [&] { ASSERT_EQ(Event_DeleteAt(p, a, 0, FALSE, FALSE), S_OK); });
    step("add fx", [&] { ASSERT_EQ(Track_AddFxByClsid(p, a, Clsid(2)), S_OK); });
    // The entry bypassed here is the one the next step moves from 0 to 1, so its flag has to
    // travel with it through undo and redo.
    step("bypass fx", [&] { ASSERT_EQ(Track_SetFxBypass(a, 0, TRUE), S_OK); });
    step("move fx", [&] { ASSERT_EQ(Track_MoveFx(a, 0, 1), S_OK); });
    step("remove fx", [&] { ASSERT_EQ(Track_RemoveFx(p, a, 0), S_OK); });
    step("insert marker",
         [&] { ASSERT_EQ(Marker_Insert(p->markers, -1, 8 * Q, 2 * Q, 2, 1, "chorus", nullptr, nullptr), S_OK); });
    // Marker 0 goes from 4 * Q to 6 * Q, still ahead of the one at 8 * Q. Index 0 thus names the
    // same marker in the delete step that follows.
    step("move marker", [&] { ASSERT_EQ(Marker_Move(p->markers, 0, 6 * Q, 0), S_OK); });
    step("delete marker", [&] { ASSERT_EQ(Marker_Delete(p->markers, 0), S_OK); });
    step("time marker",
         [&] { ASSERT_EQ(Marker_Insert(p->timeMarkers, -1, 100, 0, 0, 0, "t", nullptr, nullptr), S_OK); });
    step("insert tempo", [&] { ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 8 * Q, 600000, 5, 0), S_OK); });
    step("modify tempo",
         [&] { ASSERT_EQ(TempoMap_SetChangeAt(&p->tempoMap, 0, 0, 550000, 5, 3u | (4u << 16)), S_OK); });
    step("grid unit", [&] { ASSERT_EQ(TempoMap_SetGridUnitAt(&p->tempoMap, 0, 0.5), S_OK); });
    step("scale tempo", [&] { ASSERT_EQ(TempoMap_ScaleTempo(&p->tempoMap, 0.5), S_OK); });
    step("delete tempo", [&] { ASSERT_EQ(TempoMap_DeleteChange(&p->tempoMap, 1), S_OK); });
    step("stretch quality", [&] { Project_SetStretchQuality(p, 2); });
    step("duplicate track", [&] { ASSERT_EQ(Project_DuplicateTrack(p, b, nullptr, -1), S_OK); });
    // Comes last because the edits before it still use `a`. The record must hold the whole track,
    // with its remaining events and its effect, for the first undo to rebuild it.
    step("remove track", [&] { ASSERT_EQ(Project_RemoveTrack(p, a, FALSE), S_OK); });

    const size_t n = names.size();
    // Each step raises the count by one from the zero set above, so the 30 edits give 30, and the
    // undo loop must bring it back to 0.
    EXPECT_EQ(Undo_GetModifiedCount(store), static_cast<LONG>(n));
    char name[128];
    // Index 0 is the newest record, here the removal of the track.
    ASSERT_EQ(Undo_GetRecordName(&store->undo, 0, name, sizeof(name)), S_OK);
    EXPECT_STREQ(name, "Delete Track");

    // Undo every step: each gives back the state before it, field by field.
    for (size_t i = n; i-- > 0;) {
        // Undo reports through this mask what it touched. Zero would mean that a step was undone
        // without telling the caller that anything changed.
        DWORD mask = 0;
        ASSERT_EQ(Project_Undo(p, &mask), S_OK) << names[i];
        EXPECT_NE(mask, 0u) << names[i];
        // Stops at the first difference. Every further undo would start from a wrong state, and
        // its failures would say nothing about the step at fault.
        ASSERT_EQ(State(p), states[i]) << "undo of " << names[i];
    }
    EXPECT_EQ(UndoCount(), 0u);
    EXPECT_EQ(RedoCount(), n);
    EXPECT_EQ(Undo_GetModifiedCount(store), 0);
    EXPECT_EQ(Project_Undo(p, nullptr), S_OK);  // nothing left: nothing happens
    EXPECT_EQ(State(p), states[0]);

    // Redo every step back to the end.
    for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(Project_Redo(p, nullptr), S_OK) << names[i];
        ASSERT_EQ(State(p), states[i + 1]) << "redo of " << names[i];
    }
    EXPECT_EQ(RedoCount(), 0u);
    EXPECT_EQ(UndoCount(), n);
}

// No step appears while a transaction is still open: the inner end leaves the count at 0, and the
// outer end turns everything saved in between into one record.
TEST_F(UndoFixture, NestedTransactionsMakeOneStep) {
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "a"), S_OK);
    Undo_Reset(store);
    const std::string start = State(p);
    ASSERT_EQ(Undo_Begin(p, KWACT_ADD_EVENT, nullptr), S_OK);
    ASSERT_EQ(Undo_Begin(p, KWACT_ADD_EVENT, nullptr), S_OK);  // a nested pair adds to the outer record
    ASSERT_EQ(Event_Create(nullptr, p, t, 0, Q, 0, FALSE), S_OK);
    ASSERT_EQ(Undo_End(p, FALSE), S_OK);
    EXPECT_EQ(UndoCount(), 0u);
    // The setter makes a step of its own when called alone. Here it joins the open record, whose
    // name stays the one given by the outer begin.
    Track_SetName(p, t, "renamed");
    Undo_SetChanged(p);
    ASSERT_EQ(Undo_End(p, FALSE), S_OK);
    EXPECT_EQ(UndoCount(), 1u);
    char name[128];
    Undo_GetRecordName(&store->undo, 0, name, sizeof(name));
    EXPECT_STREQ(name, "Add Event");
    // A single undo has to take back both the new event and the new name.
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(State(p), start);
}

// Envelope edits saved as the track's envelope set, and a deleted track with envelopes, come
// back exactly on undo and redo.
TEST_F(UndoFixture, EnvelopesRestoreExactly) {
    tKWTRACK *t = nullptr, *other = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "a"), S_OK);
    ASSERT_EQ(Project_CreateTrack(&other, p, KWTRACK_AUDIO, -1, "b"), S_OK);
    EnvelopePoint pts[3] = {};
    const LONG curves[3] = {KWENV_CURVE_SMOOTH, KWENV_CURVE_SLOW, KWENV_CURVE_HOLD};
    for (int i = 0; i < 3; ++i) {
        // The points lie at 0, Q and 2 * Q with the values 0, 0.5 and 1, each with another curve.
        // The second call that uses the array takes just the first two.
        pts[i].time = i * Q;
        pts[i].value = 0.5f * float(i);
        pts[i].curve = curves[i];
    }
    ASSERT_EQ(Envelope_AddNew(&t->envelopes, 0, KWENV_SPAN_ALL, 0, 2, 1, KWENV_ID_VOLUME, 3, pts), S_OK);
    ASSERT_EQ(Envelope_InsertDefault(p, &t->envelopes, 2, KWENV_ID_PAN), S_OK);
    ASSERT_EQ(Envelope_AddNew(&t->envelopes, 0, KWENV_SPAN_ALL, 0, 10, 5, 140, 2, pts), S_OK);
    Envelope_SetParamRef(Envelope_Find(&t->envelopes, 140), 3, 1, Clsid(2));
    t->envelopes.viewLength = 8 * Q;
    Undo_Reset(store);
    const std::string before = State(p);

    ASSERT_EQ(Undo_Begin(p, 80, nullptr), S_OK);  // "Edit Envelope"
    // The save has to come before the edits, since it stores the state that undo returns to. The
    // lines after it change a point in place, remove one envelope, add another and alter the
    // selection, all covered by this one save.
    ASSERT_EQ(Undo_SaveTrack(p, t, KWUNDO_TRACKENVELOPES, FALSE), S_OK);
    Envelope_GetPoints(Envelope_Find(&t->envelopes, KWENV_ID_VOLUME))[1].value = 2.0f;
    Envelope_Remove(&t->envelopes, KWENV_ID_PAN);
    ASSERT_EQ(Envelope_InsertDefault(p, &t->envelopes, 2, KWENV_ID_BUSSEND + 2), S_OK);
    t->envelopes.fxSelection = 140;
    Undo_SetChanged(p);
    ASSERT_EQ(Undo_End(p, FALSE), S_OK);
    const std::string edited = State(p);
    ASSERT_NE(edited, before);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(State(p), before);
    ASSERT_EQ(Project_Redo(p, nullptr), S_OK);
    EXPECT_EQ(State(p), edited);

    // The envelope record is not involved here: the record of the removed track must carry the
    // edited envelope set itself. The track `b` stays, so the restored one must also return to
    // index 0 ahead of it.
    ASSERT_EQ(Project_RemoveTrack(p, t, FALSE), S_OK);
    ASSERT_NE(State(p), edited);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(State(p), edited);
}

// A step is kept when its transaction both saved something and was marked as changed, and ended
// without failure. The cases below leave out one condition at a time.
TEST_F(UndoFixture, StepsNeedBothASaveAndAChange) {
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "a"), S_OK);
    Undo_Reset(store);
    // Saved but never marked changed: no step.
    ASSERT_EQ(Undo_Begin(p, KWACT_TRACK_NAME, nullptr), S_OK);
    ASSERT_EQ(Undo_SaveTrack(p, t, KWUNDO_TRACKHEADER, FALSE), S_OK);
    ASSERT_EQ(Undo_End(p, FALSE), S_OK);
    EXPECT_EQ(UndoCount(), 0u);
    // Changed but nothing saved: no step.
    ASSERT_EQ(Undo_Begin(p, KWACT_TRACK_NAME, nullptr), S_OK);
    // With nothing saved there is nothing to undo, so the mark alone yields no record and leaves
    // the modified count at zero as well.
    Undo_SetChanged(p);
    ASSERT_EQ(Undo_End(p, FALSE), S_OK);
    EXPECT_EQ(UndoCount(), 0u);
    EXPECT_EQ(Undo_GetModifiedCount(store), 0);
    // A failed edit: the saved objects are restored and no step is kept.
    const std::string before = State(p);
    ASSERT_EQ(Undo_Begin(p, KWACT_TRACK_NAME, nullptr), S_OK);
    ASSERT_EQ(Undo_SaveTrack(p, t, KWUNDO_TRACKHEADER, FALSE), S_OK);
    // Written straight to the field: the setter would open a transaction and save on its own,
    // hiding what the outer one does.
    t->pitch = 7.0f;  // the caller's change under its transaction
    Undo_SetChanged(p);
    // TRUE reports the edit as failed. The header saved above is put back, and the step goes
    // neither to the undo nor to the redo history.
    ASSERT_EQ(Undo_End(p, TRUE), S_OK);
    EXPECT_EQ(State(p), before);
    EXPECT_EQ(UndoCount(), 0u);
    EXPECT_EQ(RedoCount(), 0u);
    // A save outside a transaction fails and is reported.
    HRESULT reported = S_OK;
    // The reporter is a plain function pointer, so the lambda cannot capture. It reaches the local
    // result through this static pointer, which is why the reporter has to be removed before the
    // function returns.
    static HRESULT* sink = nullptr;
    sink = &reported;
    Undo_SetErrorReporter([](HRESULT hr) { *sink = hr; });
    EXPECT_EQ(Undo_SaveTrack(p, t, KWUNDO_TRACKHEADER, FALSE), E_FAIL);
    EXPECT_EQ(reported, E_FAIL);
    Undo_SetErrorReporter(nullptr);
}

// The modified count is the distance in steps from the saved state, and any value but zero means
// modified. It runs 0, 1 after the rename, 0 after undo, 1 after redo, 0 at the save, -1 after
// undoing past the save, and 0 again after redo.
TEST_F(UndoFixture, SavedStateFollowsSaveUndoAndRedo) {
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "a"), S_OK);
    Undo_Reset(store);
    Undo_SetModified(p, 0);
    EXPECT_FALSE(Project_IsModified(p));
    Track_SetName(p, t, "b");
    EXPECT_TRUE(Project_IsModified(p));
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_FALSE(Project_IsModified(p));
    ASSERT_EQ(Project_Redo(p, nullptr), S_OK);
    EXPECT_TRUE(Project_IsModified(p));
    Undo_SetModified(p, 0);  // saved here
    EXPECT_FALSE(Project_IsModified(p));
    LONG action = -1;
    ASSERT_EQ(Undo_GetTopActionId(store, &action), S_OK);
    EXPECT_EQ(action, 0);  // nothing merges into a step from before the save
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_TRUE(Project_IsModified(p));
    // The project is one step older than what was saved. A negative distance counts as modified
    // just like a positive one.
    EXPECT_EQ(Undo_GetModifiedCount(store), -1);
    ASSERT_EQ(Project_Redo(p, nullptr), S_OK);
    EXPECT_FALSE(Project_IsModified(p));
    // Mute is no undo step but differs from the saved state until it is taken back.
    Track_SetFlags(t, KWTRACK_FLAG_MUTE, KWTRACK_FLAG_MUTE);
    // The one step is still the rename. Mute changes the answer through the track's flags, so
    // clearing the flag makes the project unmodified again without any undo.
    EXPECT_EQ(UndoCount(), 1u);
    EXPECT_TRUE(Project_IsModified(p));
    Track_SetFlags(t, 0, KWTRACK_FLAG_MUTE);
    EXPECT_FALSE(Project_IsModified(p));
}

// A file that cannot be opened gives an empty vector, which the caller's size check turns into a
// failure.
std::vector<BYTE> ReadWhole(const char* path) {
    std::vector<BYTE> data;
    if (FILE* f = std::fopen(path, "rb")) {
        // Held as int, because EOF has to stay distinct from the byte 0xFF.
        int c;
        while ((c = std::fgetc(f)) != EOF) data.push_back(static_cast<BYTE>(c));
        std::fclose(f);
    }
    return data;
}

TEST_F(UndoFixture, HistoryFilesAreRiffFormsRemovedWithTheProject) {
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "a"), S_OK);
    ASSERT_EQ(Event_Create(nullptr, p, t, 0, Q, 0, FALSE), S_OK);
    // Copied into strings, as the store that holds the names is destroyed with the project while
    // the names are still needed.
    const std::string undoName = store->undo.fileName, redoName = store->redo.fileName;
    const std::vector<BYTE> data = ReadWhole(undoName.c_str());
    // Has to be an ASSERT: the comparisons below read at fixed offsets up to byte 24 and would run
    // past the end of a shorter file.
    ASSERT_GE(data.size(), 12u + 172u);
    EXPECT_EQ(std::memcmp(data.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(data.data() + 8, "UEDL", 4), 0);
    const DWORD riffSize = kwbytes::GetLE32(data.data() + 4);
    // A RIFF size leaves out the 4-byte id and the size field itself, hence the 8. A file written
    // up to offset 1000 would state 992.
    EXPECT_EQ(riffSize, store->undo.writeOffset - 8);
    // After the 12 bytes of the form header comes the first chunk: "LIST" at 12, its size at 16
    // and its list type at 20.
    EXPECT_EQ(std::memcmp(data.data() + 12, "LIST", 4), 0);
    EXPECT_EQ(std::memcmp(data.data() + 20, "edit", 4), 0);
    EXPECT_NE(GetFileAttributesA(undoName.c_str()), INVALID_FILE_ATTRIBUTES);
    Project_Destroy(p, FALSE);
    // TearDown needs a live project, so a new one takes the place of the old, and the store
    // pointer is fetched anew with it.
    p = Project_Create();
    store = Project_GetUndoStore(p);
    EXPECT_EQ(GetFileAttributesA(undoName.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA(redoName.c_str()), INVALID_FILE_ATTRIBUTES);
}

// Undo must check a record before applying it. The damaged step is the newest of two, and the
// reset that follows drops the intact rename below it as well.
TEST_F(UndoFixture, DamagedRecordIsRefusedNotApplied) {
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "a"), S_OK);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(Event_Create(nullptr, p, t, i * Q, Q, 0, FALSE), S_OK);
    Undo_Reset(store);
    Track_SetName(p, t, "before the damage");
    ASSERT_EQ(Track_DeleteAllEvents(p, t), S_OK);
    // The state after both edits, while the record on disk is still whole. A refused undo must
    // leave the project exactly like this.
    const std::string damaged = State(p);
    // One byte of the newest record's data changes on disk behind the store's back.
    {
        FILE* f = std::fopen(store->undo.fileName, "r+b");
        ASSERT_NE(f, nullptr);
        // The byte lies 172 + 44 + 10 = 226 bytes after the start of the newest record.
        std::fseek(f, static_cast<long>(store->undo.topOffset + 172 + 44 + 10), SEEK_SET);
        const int c = std::fgetc(f);
        // Reading moved the position on by one, and C requires a seek between a read and a write
        // on the same stream. The XOR with a value other than zero makes sure the byte really
        // changes.
        std::fseek(f, static_cast<long>(store->undo.topOffset + 172 + 44 + 10), SEEK_SET);
        std::fputc(c ^ 0x5A, f);
        std::fclose(f);
    }
    HRESULT reported = S_OK;
    static HRESULT* sink = nullptr;
    sink = &reported;
    Undo_SetErrorReporter([](HRESULT hr) { *sink = hr; });
    EXPECT_EQ(Project_Undo(p, nullptr), KWERR_UNDOCORRUPT);
    Undo_SetErrorReporter(nullptr);
    EXPECT_EQ(reported, KWERR_UNDOCORRUPT);
    EXPECT_EQ(State(p), damaged);  // nothing of it was applied
    EXPECT_EQ(UndoCount(), 0u);    // and the store was reset
    // The store works again afterwards.
    Track_SetName(p, t, "again");
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(State(p), damaged);
}

// Another instance's working folder below the temporary root, with its lock file.
std::string InstanceLock(int n, DWORD pid) {
    // Makes the folder but not the lock file. The caller decides whether that file is merely left
    // behind or actually held. Each call uses another folder number, so the pretended runs do not
    // share a folder.
    char root[MAX_PATH];
    Temp_GetDefaultRoot(root, sizeof(root));
    const std::string folder = std::string(root) + kAppDisplayName + " Temp " + std::to_string(n) + "/";
    EXPECT_TRUE(KwCreateDirectory(folder.c_str(), nullptr));
    return folder + "TREL Undo Owner " + std::to_string(pid) + ".lock";
}

TEST(UndoHistoryFiles, LeftoversOfEndedRunsAreRemovedOthersKept) {
    const std::string folder = kwtest::MakeTempDir("stale") + "/";
    auto touch = [&](const std::string& name) {
        FILE* f = std::fopen((folder + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    };
    auto exists = [&](const std::string& name) {
        return GetFileAttributesA((folder + name).c_str()) != INVALID_FILE_ATTRIBUTES;
    };
    App_GetTempFolder();  // this run's working folder, below the root the others use
    // A run that ended without cleaning up: no one holds its lock file.
    touch("TREL Undo Buffer 999991-1.tmp");
    touch("TREL Redo Buffer 999991-1.tmp");
    // The lock file exists but is closed at once, so nobody holds it. That is how a run that
    // crashed is told from a living one: by the hold, not by the file being there.
    FILE* crashed = std::fopen(InstanceLock(90, 999991).c_str(), "wb");
    ASSERT_NE(crashed, nullptr);
    std::fclose(crashed);
    // A run still alive: its lock is held (here by this process on that run's behalf).
    const std::string live = InstanceLock(91, 999992);
    ASSERT_TRUE(OwnerLock_Hold(live.c_str()));
    touch("TREL Undo Buffer 999992-1.tmp");
    // Files of this process and names this program never makes.
    const std::string own = "TREL Undo Buffer " + std::to_string(GetCurrentProcessId()) + "-77.tmp";
    touch(own);
    // Starts like a history file but has no process number after the prefix, so no owner can be
    // read from it and it must stay.
    touch("TREL Undo Buffer notes.tmp");
    Undo_RemoveStaleHistoryFiles(folder.c_str());
    EXPECT_FALSE(exists("TREL Undo Buffer 999991-1.tmp"));
    EXPECT_FALSE(exists("TREL Redo Buffer 999991-1.tmp"));
    EXPECT_TRUE(exists("TREL Undo Buffer 999992-1.tmp"));
    EXPECT_TRUE(exists(own));
    EXPECT_TRUE(exists("TREL Undo Buffer notes.tmp"));
    // Released after the checks, since the files of process 999992 are kept because of this hold.
    OwnerLock_Release(live.c_str());
}

// History files go to this run's working folder by default, and the run holds the folder's
// lock from the first one on: that lock, not a lock file of the undo store's own, tells other
// runs that it lives.
TEST(UndoHistoryFiles, TheRunsWorkingFolderLockMarksItsHistoryFiles) {
    char name[MAX_PATH];
    ASSERT_EQ(Undo_CreateHistoryFile(nullptr, "TREL Undo Buffer ", name, sizeof(name)), S_OK);
    const std::string work = App_GetTempFolder();
    // rfind with position 0 looks at the start of the string alone, so a result of 0 means that
    // the name begins with the working folder.
    EXPECT_EQ(std::string(name).rfind(work + "TREL Undo Buffer ", 0), 0u) << name;
    // Nothing else would remove this file, as no store owns it. The name in the buffer is still
    // used below.
    DeleteFileA(name);
    const std::string lock = work + "TREL Undo Owner " + std::to_string(GetCurrentProcessId()) + ".lock";
    EXPECT_EQ(std::string(Temp_GetOwnerLockPath()), lock);
    EXPECT_TRUE(OwnerLock_IsHeld(lock.c_str()));
    EXPECT_FALSE(Undo_IsOwnerGone(GetCurrentProcessId()));
    // Nothing of the run lands in the system's temporary folder.
    char tempPath[MAX_PATH];
    GetTempPathA(sizeof(tempPath), tempPath);
    // npos says that the name does not start with the system's folder; a match further inside the
    // path is not looked for.
    EXPECT_EQ(std::string(name).rfind(tempPath, 0), std::string::npos);
    // Another run: alive while its lock is held, gone once it is let go.
    const std::string other = InstanceLock(92, 999994);
    ASSERT_TRUE(OwnerLock_Hold(other.c_str()));
    EXPECT_FALSE(Undo_IsOwnerGone(999994));
    OwnerLock_Release(other.c_str());
    EXPECT_TRUE(Undo_IsOwnerGone(999994));
    EXPECT_TRUE(Undo_IsOwnerGone(999995));  // no folder holds a lock of it at all
}

TEST(UndoActionNames, RangesFillTheirNumberOrLetter) {
    char name[128];
    // One range of action ids shares one text, and the id's place in the range fills in the letter
    // or number: 129 gives "Bus A" and 96 gives "FX 1".
    Undo_BuildActionName(129, nullptr, name, sizeof(name));
    EXPECT_STREQ(name, "Track Send (Bus A) Level Change");
    Undo_BuildActionName(273, nullptr, name, sizeof(name));
    EXPECT_STREQ(name, "Bus A Level Change");
    Undo_BuildActionName(96, nullptr, name, sizeof(name));
    EXPECT_STREQ(name, "Track Send (FX 1) Level Change");
    Undo_BuildActionName(873, "drums.wav", name, sizeof(name));
    EXPECT_STREQ(name, "Media Comment Change drums.wav");
    const std::string longName(200, 'x');
    Undo_BuildActionName(886, longName.c_str(), name, sizeof(name));
    // The text is cut to fit: 127 characters and the terminating zero fill the 128-byte buffer.
    EXPECT_EQ(std::strlen(name), 127u);
}

}  // namespace

namespace {

// A drag of one track's volume: the first move makes a step, the later moves of the same
// object merge into it, another object starts a new step.
TEST_F(UndoFixture, RepeatedEditsMergeIntoOneStep) {
    tKWTRACK *a = nullptr, *b = nullptr;
    ASSERT_EQ(Project_CreateTrack(&a, p, KWTRACK_AUDIO, -1, "a"), S_OK);
    ASSERT_EQ(Project_CreateTrack(&b, p, KWTRACK_AUDIO, -1, "b"), S_OK);
    Undo_Reset(store);
    const std::string start = State(p);
    // Follows the pattern of an editor control. It asks which objects the newest record holds for
    // this action, saves and edits, and marks the transaction as changed just when a new step is
    // wanted.
    auto drag = [&](tKWTRACK* t, float volume) {
        UndoIdSeen* list = nullptr;
        LONG count = 0;
        ASSERT_EQ(Undo_GetTopRecordIds(store, KWACT_TRACK_VOLUME, &list, &count), S_OK);
        ASSERT_EQ(Undo_Begin(p, KWACT_TRACK_VOLUME, nullptr), S_OK);
        ASSERT_EQ(Undo_SaveTrack(p, t, KWUNDO_TRACKAUDIO, FALSE), S_OK);
        // The field is set directly, because the volume setter would record a step by itself.
        t->volume = volume;
        const bool found = Undo_MarkIdSeen(count, list, Project_FindTrackIndex(p, t)) != 0;
        // For the first move of `a` the list is empty, so a step is made. For the second, `a` is
        // found and nothing is left unseen, so the new record is dropped while the volume stays at
        // 0.8. The older record still holds the volume from before the drag. For `b` the id is not
        // found, and a second step starts.
        if (count == 0 || !found || Undo_AnyIdUnseen(count, list)) Undo_SetChanged(p);
        ASSERT_EQ(Undo_End(p, FALSE), S_OK);
        // The list is handed over to the caller, who has to free it.
        if (list) GlobalFree(list);
    };
    drag(a, 0.9f);
    drag(a, 0.8f);
    drag(a, 0.7f);
    EXPECT_EQ(UndoCount(), 1u);
    drag(b, 0.5f);
    EXPECT_EQ(UndoCount(), 2u);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(State(p), start);  // the whole drag of a undone at once
    EXPECT_EQ(Undo_GetMergeCategory(273), 1);
    EXPECT_EQ(Undo_GetMergeCategory(440), 2);
    EXPECT_EQ(Undo_GetMergeCategory(862), 6);
    EXPECT_EQ(Undo_GetMergeCategory(22), 0);
}

TEST_F(UndoFixture, StatePairsTellWhetherAnythingChanged) {
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "a"), S_OK);
    UndoStatePair before, now;
    ASSERT_EQ(Undo_FillStateMark(store, &before), S_OK);
    // Two marks taken with no edit between them must be equal, or the comparisons below would
    // prove nothing.
    ASSERT_EQ(Undo_FillStateMark(store, &now), S_OK);
    EXPECT_TRUE(Undo_StatePairsEqual(before, now));
    Track_SetPitch(t, 2.0f);
    ASSERT_EQ(Undo_FillStateMark(store, &now), S_OK);
    EXPECT_FALSE(Undo_StatePairsEqual(before, now));
    // Taken again so that the next comparison sees the solo flag alone and not the pitch change
    // before it.
    ASSERT_EQ(Undo_FillStateMark(store, &before), S_OK);
    Track_SetFlags(t, KWTRACK_FLAG_SOLO, KWTRACK_FLAG_SOLO);
    ASSERT_EQ(Undo_FillStateMark(store, &now), S_OK);
    EXPECT_FALSE(Undo_StatePairsEqual(before, now));
}

}  // namespace

namespace {

TEST_F(UndoFixture, AFailedBeginIsReportedAndRecordingGoesOnAfterwards) {
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "a"), S_OK);
    Undo_Reset(store);
    // Opened on the store itself, below the transaction layer, so the depth is still 0 and the
    // begin inside the next setter finds a record already open.
    ASSERT_EQ(Undo_BeginRecord(store, 1, "left open"), S_OK);  // a record nobody ended
    static int reports = 0;
    // The static keeps its value if the test runs again in the same process, so it is set to zero
    // each time.
    reports = 0;
    Undo_SetErrorReporter([](HRESULT) { ++reports; });
    Track_SetName(p, t, "x");  // its transaction cannot begin: reported, the edit still made
    Undo_SetErrorReporter(nullptr);
    EXPECT_EQ(reports, 1);
    EXPECT_STREQ(t->name, "x");
    // The failed begin must leave no transaction open, or the next edit would nest in it and never
    // make a step.
    EXPECT_EQ(store->depth, 0);
    EXPECT_EQ(UndoCount(), 0u);
    Track_SetName(p, t, "y");
    EXPECT_EQ(UndoCount(), 1u);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    // Back to "x", the name set while recording failed: that edit has no step, but the later one
    // was recorded against it.
    EXPECT_STREQ(t->name, "x");
}

}  // namespace
