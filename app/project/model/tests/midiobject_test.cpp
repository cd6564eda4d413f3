// MIDI tracks and their MIDI objects: the object made on attach knows its track, hears the
// track's transposition (whole semitones) and effective mute, is shared with a reference,
// and counts for renderable content once its port renders. Leaks show under the sanitizer.
#include <gtest/gtest.h>

#include "app/project/document/current.h"
#include "app/project/model/event.h"
#include "app/project/model/midi_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/timeline.h"
#include "app/project/model/track.h"
#include "app/project/model/trackmedia.h"

namespace {

TEST(MidiObject, FollowsItsTrack) {
    Prefs_SetDefaults(Prefs_Get());
    tKWPROJECT* p = Project_Create();
    ASSERT_NE(p, nullptr);
    tKWTRACK* midi = nullptr;
    tKWTRACK* audio = nullptr;
    ASSERT_EQ(Project_CreateTrack(&midi, p, KWTRACK_MIDI, -1, "keys"), S_OK);
    ASSERT_EQ(Project_CreateTrack(&audio, p, KWTRACK_AUDIO, -1, "drums"), S_OK);
    EXPECT_EQ(Track_GetMidiObject(audio), nullptr);
    tKWMIDIOBJECT* o = Track_GetMidiObject(midi);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->track, midi);
    EXPECT_EQ(o->refs, 2u);

    EXPECT_EQ(Track_SetPitch(midi, 2.6f), 1);
    EXPECT_EQ(o->transposition, 3);
    EXPECT_EQ(Track_SetPitch(midi, -30.0f), 1);
    EXPECT_EQ(o->transposition, -24);

    Track_SetFlags(audio, KWTRACK_FLAG_SOLO, KWTRACK_FLAG_SOLO);
    EXPECT_TRUE(Project_ApplySoloMute(p));
    EXPECT_TRUE(o->mute);
    Track_SetFlags(audio, 0, KWTRACK_FLAG_SOLO);
    Project_ApplySoloMute(p);
    EXPECT_FALSE(o->mute);

    // Each rebuilt timeline goes to the object; track flag bit 21 asks for a full refresh.
    Project_SetCurrent(p);
    tKWEVENT* e = nullptr;
    ASSERT_EQ(Event_Create(&e, p, midi, 0, 24576, 0, FALSE), S_OK);
    EXPECT_EQ(Track_RebuildTimeline(midi), S_OK);
    EXPECT_EQ(o->timeline, midi->timeline);
    EXPECT_EQ(o->refreshMode, 1);
    midi->flags |= KWTRACK_FLAG_MIDIREFRESH;
    EXPECT_EQ(Track_RebuildTimeline(midi), S_OK);
    EXPECT_EQ(o->refreshMode, 2);
    EXPECT_FALSE(midi->flags & KWTRACK_FLAG_MIDIREFRESH);
    Project_SetCurrent(nullptr);

    // Without length only a MIDI track whose port renders makes content. The track host
    // answers from the port it plays to and no soft synth is open here, so a copy of its
    // table that answers "soft synth" stands in for one.
    EXPECT_FALSE(Project_HasRenderableContent(p));
    tKWMIDIOBJECTOPS synthOps = *o->ops;
    synthOps.getPortState = [](tKWMIDIOBJECT*) -> LONG { return 3; };
    const tKWMIDIOBJECTOPS* hostOps = o->ops;
    o->ops = &synthOps;
    EXPECT_TRUE(Project_HasRenderableContent(p));
    o->ops = hostOps;

    // Destroying the track lets go of the object; the caller's reference stays good.
    Project_RemoveTrack(p, midi, FALSE);
    Project_DestroyRemovedTracks(p);
    EXPECT_EQ(o->track, nullptr);
    EXPECT_EQ(o->ops->release(o), 0u);
    Project_Destroy(p, FALSE);
}

}  // namespace
