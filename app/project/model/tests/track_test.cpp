// Tracks: the three audio types and MIDI created, named, numbered, flagged, duplicated,
// removed and restored, and the solo/mute rule.
#include <gtest/gtest.h>

#include <string>

#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"

namespace {

// Drives tracks through their life in a project: creation, naming, flags, removal, restoring,
// copying and type changes. Each test gets a fresh project with default preferences, adds tracks
// through Add and checks both the track fields and the change bits the project gathers in
// ownChangeFlags. Those bits accumulate, so tests clear them before the step they want to observe.
// The project owns its tracks, including removed ones still in its removed list, and destroys them
// in TearDown.
struct TrackFixture : ::testing::Test {
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
    }
    void TearDown() override { Project_Destroy(p, FALSE); }
    // Creates a track and then stores its type directly, since creation takes only the kind. An
    // index of -1 appends. The failure check does not stop the test, because a function that
    // returns a value cannot use ASSERT, so the result may be null.
    tKWTRACK* Add(DWORD kind, DWORD type, const char* name, LONG index = -1) {
        tKWTRACK* t = nullptr;
        EXPECT_EQ(Project_CreateTrack(&t, p, kind, index, name), S_OK);
        if (t) t->trackType = type;
        return t;
    }
    tKWPROJECT* p = nullptr;
};

TEST_F(TrackFixture, TracksOfEveryKindAreCreatedNumberedAndNamed) {
    struct Case {
        DWORD kind, type;
        const char* name;
    };
    const Case cases[] = {{KWTRACK_AUDIO, KWTRACKTYPE_LOOP, "Drums"},
                          {KWTRACK_AUDIO, KWTRACKTYPE_ONESHOT, "Hit"},
                          {KWTRACK_AUDIO, KWTRACKTYPE_BEATMAPPED, "Song"},
                          {KWTRACK_MIDI, KWTRACKTYPE_MIDIFILE, "Piano"}};
    p->ownChangeFlags = 0;
    for (const Case& c : cases) Add(c.kind, c.type, c.name);
    ASSERT_EQ(Project_GetTrackCount(p), 4);
    for (LONG i = 0; i < 4; ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        EXPECT_EQ(t->kind, cases[i].kind);
        EXPECT_STREQ(Track_GetDisplayName(t), cases[i].name);
        // The index counts from 0 and the number shown to the user from 1; both follow the track's
        // place in the list.
        EXPECT_EQ(t->index, static_cast<DWORD>(i));
        EXPECT_EQ(t->number, static_cast<DWORD>(i + 1));
        EXPECT_EQ(t->typeCode, 32u);
        // 600000000 units of 100 ns, a default of 60 seconds for a track that has no media yet.
        EXPECT_EQ(t->mediaLength, 600000000);
        EXPECT_EQ(LoopHead_RootWord(t->loopInfo.chunk), 0x8000003Cu);
        EXPECT_EQ(t->loopInfo.chunk.tempo, 120.0f);
        EXPECT_NE(t->id, 0u);
        EXPECT_TRUE(t->flags & KWTRACK_FLAG_REBUILD);
        EXPECT_EQ(Project_FindTrackById(p, t->id), t);
    }
    EXPECT_NE(Project_GetTrack(p, 0)->fxList, nullptr);  // audio tracks get an FX list
    EXPECT_EQ(Project_GetTrack(p, 3)->fxList, nullptr);
    EXPECT_EQ(Project_CountTracksOfKind(p, KWTRACK_AUDIO), 3);
    EXPECT_EQ(Project_CountTracksOfKind(p, KWTRACK_MIDI), 1);
    EXPECT_TRUE(Project_HasLoopTracks(p));
    // The mask lets creation raise further bits without failing the test; only these four are
    // required.
    EXPECT_EQ(p->ownChangeFlags & (KWCHG_TRACKLIST | KWCHG_SOLOMUTE | KWCHG_TIMELINE | KWCHG_TRACKNAME),
              KWCHG_TRACKLIST | KWCHG_SOLOMUTE | KWCHG_TIMELINE | KWCHG_TRACKNAME);
    // Inserted at the front, a track renumbers the others.
    tKWTRACK* first = Add(KWTRACK_AUDIO, KWTRACKTYPE_LOOP, "First", 0);
    EXPECT_EQ(first->number, 1u);
    EXPECT_EQ(Project_GetTrack(p, 1)->number, 2u);
    tKWTRACK* bad = nullptr;
    // Kind 7 is not a valid track kind. The call fails yet still writes the output pointer, so a
    // caller must go by the result and not by a non-null track.
    EXPECT_EQ(Project_CreateTrack(&bad, p, 7, -1, "x"), E_UNEXPECTED);
    EXPECT_NE(bad, nullptr);  // written even when the attach fails
}

TEST_F(TrackFixture, NamesAreTrimmedAndCut) {
    tKWTRACK* t = Add(KWTRACK_AUDIO, KWTRACKTYPE_LOOP, nullptr);
    struct Case {
        std::string in;
        const char* expected;  // null: unnamed
    };
    const std::string longName(200, 'x');
    // Blanks at both ends are trimmed, and a name with nothing left is stored as null, after which
    // the display name is built from the track number. The last row's null only fills the field;
    // its expected text is built in the loop.
    const Case cases[] = {{"  Bass  ", "Bass"}, {"   ", nullptr}, {"", nullptr}, {longName, nullptr}};
    for (const Case& c : cases) {
        ASSERT_EQ(Track_SetName(p, t, c.in.c_str()), S_OK);
        // The row is recognised by its address, which works only while the loop variable is a
        // reference. Of the 200 characters, 127 are kept.
        if (&c == &cases[3]) {
            ASSERT_NE(t->name, nullptr);
            EXPECT_EQ(std::string(t->name), std::string(127, 'x'));
        } else if (c.expected) {
            EXPECT_STREQ(t->name, c.expected);
        } else {
            EXPECT_EQ(t->name, nullptr);
            EXPECT_STREQ(Track_GetDisplayName(t), "Track 1");
        }
    }
}

TEST_F(TrackFixture, ColoursCycleThroughEight) {
    // Nine tracks are one more than the palette holds: the eighth gets colour 7 and the ninth
    // starts again at 0.
    for (int i = 0; i < 9; ++i) Add(KWTRACK_AUDIO, KWTRACKTYPE_LOOP, nullptr);
    EXPECT_EQ(Project_GetTrack(p, 7)->colourIndex, 7u);
    EXPECT_EQ(Project_GetTrack(p, 8)->colourIndex, 0u);
}

TEST_F(TrackFixture, PitchIsClampedAndOnlyChangesReport) {
    tKWTRACK* t = Add(KWTRACK_AUDIO, KWTRACKTYPE_ONESHOT, "a");
    tKWTRACK* m = Add(KWTRACK_MIDI, KWTRACKTYPE_MIDIFILE, "m");
    struct Case {
        tKWTRACK* track;
        float in, stored;
        LONG result;
    };
    // The rows depend on their order: -24.5 is stored as -24, so the following -24 changes nothing
    // and returns 0. Audio tracks keep fractions such as 1.25, while MIDI tracks round to whole
    // semitones with halves going away from zero.
    const Case cases[] = {{t, 30.0f, 24.0f, 1}, {t, -24.5f, -24.0f, 1}, {t, -24.0f, -24.0f, 0},
                          {t, 1.25f, 1.25f, 1}, {m, 2.5f, 3.0f, 1},     {m, -2.5f, -3.0f, 1}};
    for (const Case& c : cases) {
        p->ownChangeFlags = 0;
        EXPECT_EQ(Track_SetPitch(c.track, c.in), c.result) << c.in;
        EXPECT_EQ(c.track->pitch, c.stored) << c.in;
        EXPECT_EQ(p->ownChangeFlags != 0, c.result == 1) << c.in;
    }
}

TEST_F(TrackFixture, FlagsAndSoloMute) {
    tKWTRACK* a = Add(KWTRACK_AUDIO, KWTRACKTYPE_LOOP, "a");
    tKWTRACK* b = Add(KWTRACK_AUDIO, KWTRACKTYPE_LOOP, "b");
    tKWTRACK* c = Add(KWTRACK_MIDI, KWTRACKTYPE_MIDIFILE, "c");
    p->ownChangeFlags = 0;
    // The second argument holds the new values and the third the mask of bits to touch. A result
    // of 0 means something changed and 1 means nothing did, the reverse of Track_SetPitch.
    EXPECT_EQ(Track_SetFlags(a, KWTRACK_FLAG_SOLO, KWTRACK_FLAG_SOLO), 0);
    EXPECT_EQ(Track_SetFlags(a, KWTRACK_FLAG_SOLO, KWTRACK_FLAG_SOLO), 1);
    EXPECT_EQ(p->ownChangeFlags, KWCHG_TRACKFLAGS | KWCHG_SOLOMUTE);
    // Works out the MUTED bit of each track from the user's SOLO and MUTE bits and returns whether
    // a track changed, so the repeated call below returns false. With a soloed, b and c become
    // muted.
    EXPECT_TRUE(Project_ApplySoloMute(p));
    EXPECT_FALSE(a->flags & KWTRACK_FLAG_MUTED);
    EXPECT_TRUE(b->flags & KWTRACK_FLAG_MUTED);
    EXPECT_TRUE(c->flags & KWTRACK_FLAG_MUTED);
    EXPECT_FALSE(Project_ApplySoloMute(p));
    Track_SetFlags(a, KWTRACK_FLAG_MUTE, KWTRACK_FLAG_MUTE);  // soloed and muted: muted
    // Solo is dropped before the rule runs again, so it sees a muted by its own switch and nothing
    // soloed: a turns muted and b is heard again.
    Track_SetFlags(a, 0, KWTRACK_FLAG_SOLO);
    EXPECT_TRUE(Project_ApplySoloMute(p));
    EXPECT_TRUE(a->flags & KWTRACK_FLAG_MUTED);
    EXPECT_FALSE(b->flags & KWTRACK_FLAG_MUTED);
}

TEST_F(TrackFixture, RemovedTracksComeBackAndDieWithTheProject) {
    tKWTRACK* a = Add(KWTRACK_AUDIO, KWTRACKTYPE_LOOP, "a");
    tKWTRACK* b = Add(KWTRACK_MIDI, KWTRACKTYPE_MIDIFILE, "b");
    tKWTRACK* c = Add(KWTRACK_AUDIO, KWTRACKTYPE_BEATMAPPED, "c");
    ASSERT_EQ(Event_CreateSimple(nullptr, p, b, 0, 1000), S_OK);
    p->ownChangeFlags = 0;
    ASSERT_EQ(Project_RemoveTrack(p, b, FALSE), S_OK);
    // A track already in the removed list is refused, so it cannot be entered twice.
    EXPECT_EQ(Project_RemoveTrack(p, b, FALSE), E_UNEXPECTED);
    EXPECT_EQ(Project_GetTrackCount(p), 2);
    EXPECT_EQ(c->number, 2u);
    EXPECT_TRUE(b->flags & KWTRACK_FLAG_REMOVED);
    EXPECT_EQ(p->ownChangeFlags & (KWCHG_TRACKREMOVED | KWCHG_TRACKLIST), KWCHG_TRACKREMOVED | KWCHG_TRACKLIST);
    // Restoring puts the same object back at index 1 with its event intact, takes it off the
    // removed list and moves c from number 2 to 3.
    ASSERT_EQ(Project_RestoreTrack(p, b, 1), S_OK);
    EXPECT_EQ(Project_GetTrack(p, 1), b);
    EXPECT_EQ(b->number, 2u);
    EXPECT_EQ(c->number, 3u);
    EXPECT_FALSE(b->flags & KWTRACK_FLAG_REMOVED);
    EXPECT_EQ(Track_GetEventCount(b), 1);
    EXPECT_EQ(p->removedTracks->nItems, 0);
    // Removed for good.
    Project_RemoveTrack(p, a, FALSE);
    // This frees a, so the pointer must not be used afterwards.
    EXPECT_EQ(Project_DestroyRemovedTracks(p), S_OK);
    EXPECT_EQ(p->removedTracks->nItems, 0);
    Project_RemoveTrack(p, c, FALSE);  // left in the removed list: destroyed with the project
}

TEST_F(TrackFixture, DuplicateCopiesEventsAndNamesTheCopy) {
    tKWTRACK* bass = Add(KWTRACK_AUDIO, KWTRACKTYPE_LOOP, "Bass");
    Track_SetPitch(bass, 3.0f);
    bass->volume = 0.25f;
    ASSERT_EQ(Event_CreateSimple(nullptr, p, bass, 0, 24576), S_OK);
    ASSERT_EQ(Event_CreateSimple(nullptr, p, bass, 49152, 24576), S_OK);
    tKWTRACK* copy = nullptr;
    // The copy goes in at index 1, right after its source. It gets its own id and its own event
    // objects, whose track pointer leads to the copy; sharing events would let an edit on one
    // track alter the other.
    ASSERT_EQ(Project_DuplicateTrack(p, bass, &copy, 1), S_OK);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->name, "Copy of Bass");
    EXPECT_NE(copy->id, bass->id);
    EXPECT_EQ(copy->number, 2u);
    EXPECT_EQ(copy->pitch, 3.0f);
    EXPECT_EQ(copy->volume, 0.25f);
    ASSERT_EQ(Track_GetEventCount(copy), 2);
    EXPECT_EQ(Track_GetEvent(copy, 1)->start, 49152);
    EXPECT_NE(Track_GetEvent(copy, 1), Track_GetEvent(bass, 1));
    EXPECT_EQ(Track_GetEvent(copy, 1)->track, copy);
    tKWTRACK* unnamed = Add(KWTRACK_MIDI, KWTRACKTYPE_MIDIFILE, nullptr);
    // An unnamed source gives an unnamed copy, with no "Copy of" prefix. The first copy stays with
    // the project, so reusing the pointer loses nothing.
    ASSERT_EQ(Project_DuplicateTrack(p, unnamed, &copy, -1), S_OK);
    EXPECT_EQ(copy->name, nullptr);
    EXPECT_EQ(copy->kind, KWTRACK_MIDI);
}

TEST_F(TrackFixture, OneShotLengthsTurnBetweenTimeAndTicks) {
    tKWTRACK* t = Add(KWTRACK_AUDIO, KWTRACKTYPE_LOOP, "t");
    tKWEVENT* e = nullptr;
    ASSERT_EQ(Event_CreateSimple(&e, p, t, 24576, 49152), S_OK);
    // A one-shot event stores its length as time, a loop event in ticks. Track_ChangeType converts
    // the stored lengths, and the test then sets trackType itself; the two must agree, or a length
    // would be read in the wrong unit.
    ASSERT_EQ(Track_ChangeType(t, KWTRACKTYPE_LOOP, KWTRACKTYPE_ONESHOT), S_OK);
    t->trackType = KWTRACKTYPE_ONESHOT;
    EXPECT_EQ(e->length, 10000000);  // two quarters at 120 BPM
    EXPECT_EQ(Event_GetLengthTicks(e), 49152);
    ASSERT_EQ(Track_ChangeType(t, KWTRACKTYPE_ONESHOT, KWTRACKTYPE_LOOP), S_OK);
    t->trackType = KWTRACKTYPE_LOOP;
    EXPECT_EQ(e->length, 49152);
}

TEST_F(TrackFixture, TakesTileTheRecording) {
    tKWLIST* list = nullptr;
    ASSERT_EQ(Track_CreateTakeList(&list), S_OK);
    ASSERT_EQ(Track_BuildTakeList(100, 250, 50, 100, list), S_OK);
    ASSERT_EQ(list->nItems, 3);
    // The regions lie end to end and cover 0 to 250, the last one cut to the 50 that remain.
    // Numbers count from 0, the names from 1.
    const LONGLONG expected[3][2] = {{0, 100}, {100, 100}, {200, 50}};
    for (LONG i = 0; i < 3; ++i) {
        auto* m = static_cast<_kwtrelmarker*>(KwList_Word(list, i));
        EXPECT_EQ(m->position, expected[i][0]);
        EXPECT_EQ(m->length, expected[i][1]);
        EXPECT_EQ(m->number, static_cast<DWORD>(i));
        EXPECT_EQ(m->flags, KWMARKER_REGION);
    }
    EXPECT_STREQ(static_cast<_kwtrelmarker*>(KwList_Word(list, 0))->name, "Record Take 1");
    // A zero third argument gives the result 1 instead of S_OK.
    EXPECT_EQ(Track_BuildTakeList(100, 250, 0, 100, list), 1);
    // The list belongs to this test and not to the project, so TearDown does not free it.
    KwList_Destroy(list);
}

}  // namespace
