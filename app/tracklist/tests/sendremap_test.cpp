// Renumbering after a bus removal: audio tracks' outputs, bus and FX send entries and their
// send envelopes move down behind the removed bus (undo brings them back), MIDI tracks follow
// their port, and the track list's fader modes and lane heights.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/project/model/midi_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/tracklist/sendremap.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/envelopes/envelope.h"

namespace {

// The track list pane's hooks while a test runs: what the list was told, in order.
struct ListHooks {
    std::string log;
    static ListHooks* current;
    ListHooks() {
        current = this;
        static const TrackListViewHooks kHooks = {
            [](TrackViewWnd*, BOOL panOnly) { current->log += panOnly ? "pan modes to volume;" : "modes to volume;"; },
            [](TrackViewWnd*, tKWTRACK* t) { current->log += "height " + std::to_string(t->height) + ";"; }, nullptr,
            nullptr};
        TrackList_InstallViewHooks(&kHooks);
    }
    ~ListHooks() {
        TrackList_InstallViewHooks(nullptr);
        current = nullptr;
    }
};
ListHooks* ListHooks::current = nullptr;

float PanOf(const tKWTRACKSEND& s) {
    float f = 0;
    std::memcpy(&f, &s.reserved[0], sizeof f);
    return f;
}

tKWTRACKSEND Send(uint32_t flags, float level, float pan, uint32_t panType) {
    tKWTRACKSEND s{};
    s.flags = flags;
    s.level = level;
    std::memcpy(&s.reserved[0], &pan, sizeof pan);
    s.reserved[1] = panType;
    return s;
}

// An envelope of the id whose one point carries `value`, so that it can be told apart.
void AddEnvelope(tKWTRACK* t, LONG id, float value) {
    EnvelopePoint point{};
    point.value = value;
    point.curve = KWENV_CURVE_LINEAR;
    ASSERT_EQ(Envelope_AddNew(&t->envelopes, 0, KWENV_SPAN_ALL, 0.0f, 2.0f, 1.0f, id, 1, &point), S_OK);
}

// The value of the first point of an envelope, -1 when the set has no envelope of the id.
float EnvelopeMark(tKWTRACK* t, LONG id) {
    const Envelope* e = Envelope_Find(&t->envelopes, id);
    return e ? Envelope_GetPoints(e)[0].value : -1.0f;
}

struct SendRemapFixture : ::testing::Test {
    tKWPROJECT* p = nullptr;
    std::vector<tKWTRACK*> audio;

    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        Prefs_Get()->trackPanType = 3;
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        // Four audio tracks on the master and on buses A, B and C.
        for (LONG i = 0; i < 4; ++i) {
            tKWTRACK* t = nullptr;
            ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "audio"), S_OK);
            t->outputBus = i;
            audio.push_back(t);
        }
    }
    void TearDown() override { Project_Destroy(p, FALSE); }
    DWORD Steps() { return Undo_GetRecordCount(&Project_GetUndoStore(p)->undo); }
    // Runs an edit inside one undo step as the mixer's bus removal does.
    template <class Edit>
    void InStep(Edit edit) {
        ASSERT_EQ(Undo_Begin(p, 328, nullptr), S_OK);
        edit();
        Undo_SetChanged(p);
        ASSERT_EQ(Undo_End(p, FALSE), S_OK);
    }
};

// Removing bus B of three: the track on B plays into the master, the one on C follows it to
// B; each track's sends to A and C keep their levels, pans and pre/post choice with their bus,
// the freed entry of C is a new track's, and the send envelopes follow. Undo restores it all.
TEST_F(SendRemapFixture, RemovingBusBMovesOutputsSendsAndSendEnvelopesDownAndUndoRestoresThem) {
    tKWTRACK* t = audio[0];
    // Entry n is the send to bus n.
    t->busSends[1] = Send(0x1, 0.25f, -0.5f, 1);
    t->busSends[2] = Send(0x5, 0.5f, 0.5f, 2);
    t->busSends[3] = Send(0x5, 0.75f, 0.25f, 4);
    AddEnvelope(t, KWENV_ID_BUSSEND + 0, 0.1f);
    AddEnvelope(t, KWENV_ID_BUSSEND + 1, 0.2f);
    AddEnvelope(t, KWENV_ID_BUSSEND + 2, 0.3f);
    AddEnvelope(t, KWENV_ID_VOLUME, 0.9f);
    ListHooks hooks;  // the fader showed the send to bus C
    const DWORD steps = Steps();

    InStep([&] { EXPECT_EQ(TrackList_RemapBusSends(p, 2, 3, TRUE), S_OK); });

    EXPECT_EQ(Steps(), steps + 1);
    const LONG_PTR outputs[] = {0, 1, 0, 2};
    for (size_t i = 0; i < audio.size(); ++i) EXPECT_EQ(audio[i]->outputBus, outputs[i]) << i;
    EXPECT_EQ(t->busSends[1].level, 0.25f);
    EXPECT_EQ(t->busSends[2].level, 0.75f);  // the old bus C's send
    EXPECT_EQ(t->busSends[2].flags, 0x5u);
    EXPECT_EQ(PanOf(t->busSends[2]), 0.25f);
    EXPECT_EQ(t->busSends[2].reserved[1], 4u);
    EXPECT_EQ(t->busSends[3].level, 0.0f);
    EXPECT_EQ(t->busSends[3].flags, 0x1u);  // a bus send, pre-fader
    EXPECT_EQ(PanOf(t->busSends[3]), 0.0f);
    EXPECT_EQ(t->busSends[3].reserved[1], 3u);  // the default pan type
    EXPECT_EQ(EnvelopeMark(t, KWENV_ID_BUSSEND + 0), 0.1f);
    EXPECT_EQ(EnvelopeMark(t, KWENV_ID_BUSSEND + 1), 0.3f);
    EXPECT_EQ(EnvelopeMark(t, KWENV_ID_BUSSEND + 2), -1.0f);
    EXPECT_EQ(EnvelopeMark(t, KWENV_ID_VOLUME), 0.9f);
    EXPECT_EQ(hooks.log, "modes to volume;");

    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    t = Project_GetTrack(p, 0);
    for (LONG i = 0; i < 4; ++i) EXPECT_EQ(Project_GetTrack(p, i)->outputBus, i) << i;
    EXPECT_EQ(t->busSends[2].level, 0.5f);
    EXPECT_EQ(t->busSends[3].level, 0.75f);
    EXPECT_EQ(PanOf(t->busSends[3]), 0.25f);
    EXPECT_EQ(EnvelopeMark(t, KWENV_ID_BUSSEND + 1), 0.2f);
    EXPECT_EQ(EnvelopeMark(t, KWENV_ID_BUSSEND + 2), 0.3f);

    ASSERT_EQ(Project_Redo(p, nullptr), S_OK);
    t = Project_GetTrack(p, 0);
    EXPECT_EQ(Project_GetTrack(p, 3)->outputBus, 2);
    EXPECT_EQ(t->busSends[2].level, 0.75f);
    EXPECT_EQ(EnvelopeMark(t, KWENV_ID_BUSSEND + 1), 0.3f);
}

// Removing the last bus clears its entry; the first bus moves every later entry. A removal
// outside the buses changes nothing.
TEST_F(SendRemapFixture, TheRemovedBusDecidesWhatMoves) {
    struct Case {
        LONG removed;
        LONG buses;
        float levels[4];  // of entries 1..4 afterwards
        LONG_PTR outputs[4];
    };
    const Case cases[] = {
        {1, 3, {0.5f, 0.75f, 0.0f, 0.125f}, {0, 0, 1, 2}},
        {3, 3, {0.25f, 0.5f, 0.0f, 0.125f}, {0, 1, 2, 0}},
        {2, 4, {0.25f, 0.75f, 0.125f, 0.0f}, {0, 1, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removed * 10 + c.buses);
        for (LONG i = 0; i < 4; ++i) audio[size_t(i)]->outputBus = i;
        audio[1]->busSends[1] = Send(0x1, 0.25f, 0, 0);
        audio[1]->busSends[2] = Send(0x1, 0.5f, 0, 0);
        audio[1]->busSends[3] = Send(0x1, 0.75f, 0, 0);
        audio[1]->busSends[4] = Send(0x1, 0.125f, 0, 0);  // not a bus of three: left alone
        ASSERT_EQ(TrackList_RemapBusSends(p, c.removed, c.buses, FALSE), S_OK);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(audio[1]->busSends[k + 1].level, c.levels[k]) << k;
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(audio[i]->outputBus, c.outputs[i]) << i;
    }
    // Bus Z of 26 has no send entry; the tracks on it still go to the master.
    audio[3]->outputBus = 26;
    audio[1]->busSends[25] = Send(0x1, 0.5f, 0, 0);
    ASSERT_EQ(TrackList_RemapBusSends(p, 26, 26, FALSE), S_OK);
    EXPECT_EQ(audio[3]->outputBus, 0);
    EXPECT_EQ(audio[1]->busSends[25].level, 0.5f);
    for (LONG removed : {0, 4, -1}) EXPECT_EQ(TrackList_RemapBusSends(p, removed, 3, TRUE), E_INVALIDARG);
    EXPECT_EQ(TrackList_RemapBusSends(nullptr, 1, 3, TRUE), E_POINTER);
}

// Removing FX 2 of three: FX 3's entry and envelope take its place, the freed last entry is a
// new track's (post-fader), other envelopes stay. Undo restores the entries and envelopes.
TEST_F(SendRemapFixture, RemovingAnFxBusShiftsTheFxSendEntriesAndEnvelopes) {
    tKWTRACK* t = audio[2];
    t->fxSends[0] = Send(0x6, 0.1f, 0, 0);
    t->fxSends[1] = Send(0x6, 0.2f, -1.0f, 1);
    t->fxSends[2] = Send(0x2, 0.3f, 1.0f, 2);  // pre-fader
    AddEnvelope(t, KWENV_ID_FXSEND + 1, 0.1f);
    AddEnvelope(t, KWENV_ID_FXSEND + 2, 0.2f);
    AddEnvelope(t, KWENV_ID_FXSEND + 3, 0.3f);
    AddEnvelope(t, KWENV_ID_BUSSEND + 1, 0.7f);

    InStep([&] { EXPECT_EQ(TrackList_RemapFxSends(p, 1, 3, TRUE), S_OK); });

    EXPECT_EQ(t->fxSends[0].level, 0.1f);
    EXPECT_EQ(t->fxSends[1].level, 0.3f);
    EXPECT_EQ(t->fxSends[1].flags, 0x2u);
    EXPECT_EQ(PanOf(t->fxSends[1]), 1.0f);
    EXPECT_EQ(t->fxSends[2].level, 0.0f);
    EXPECT_EQ(t->fxSends[2].flags, 0x6u);  // an FX send, post-fader
    EXPECT_EQ(t->fxSends[2].reserved[1], 3u);
    EXPECT_EQ(EnvelopeMark(t, KWENV_ID_FXSEND + 1), 0.1f);
    EXPECT_EQ(EnvelopeMark(t, KWENV_ID_FXSEND + 2), 0.3f);
    EXPECT_EQ(EnvelopeMark(t, KWENV_ID_FXSEND + 3), -1.0f);
    EXPECT_EQ(EnvelopeMark(t, KWENV_ID_BUSSEND + 1), 0.7f);  // bus sends are not touched
    EXPECT_EQ(t->outputBus, 2);

    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    t = Project_GetTrack(p, 2);
    EXPECT_EQ(t->fxSends[1].level, 0.2f);
    EXPECT_EQ(t->fxSends[2].level, 0.3f);
    EXPECT_EQ(EnvelopeMark(t, KWENV_ID_FXSEND + 3), 0.3f);
    EXPECT_EQ(TrackList_RemapFxSends(p, 3, 3, TRUE), E_INVALIDARG);
}

// A removal that records no undo (no step open) leaves the undo history as it was: the saves
// of the tracks are not even tried outside a transaction.
TEST_F(SendRemapFixture, WithoutUndoTheHistoryIsKept) {
    InStep([&] { Undo_SaveTrack(p, audio[1], KWUNDO_TRACKAUDIO, FALSE); audio[1]->volume = 0.125f; });
    const DWORD steps = Steps();
    ASSERT_GE(steps, 1u);
    audio[1]->fxSends[0] = Send(0x6, 0.5f, 0, 0);
    audio[1]->busSends[1] = Send(0x1, 0.5f, 0, 0);
    EXPECT_EQ(TrackList_RemapFxSends(p, 0, 2, FALSE), S_OK);
    EXPECT_EQ(TrackList_RemapBusSends(p, 1, 2, FALSE), S_OK);
    EXPECT_EQ(audio[1]->fxSends[0].level, 0.0f);
    EXPECT_EQ(audio[1]->busSends[1].level, 0.0f);
    EXPECT_EQ(Steps(), steps);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_NE(audio[1]->volume, 0.125f);
}

struct MidiPortFixture : SendRemapFixture {
    std::vector<tKWTRACK*> midi;
    void SetUp() override {
        SendRemapFixture::SetUp();
        for (int i = 0; i < 5; ++i) {
            tKWTRACK* t = nullptr;
            ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_MIDI, -1, "midi"), S_OK);
            ASSERT_NE(Track_GetMidiObject(t), nullptr);
            Track_GetMidiObject(t)->ops->release(Track_GetMidiObject(t));
            midi.push_back(t);
        }
    }
    void SetPorts(const std::vector<LONG>& ports) {
        for (size_t i = 0; i < midi.size(); ++i) static_cast<tKWMIDIOBJECT*>(midi[i]->midiObject)->port = ports[i];
    }
    std::vector<LONG> Ports() {
        std::vector<LONG> out;
        for (LONG i = 0; i < Project_GetTrackCount(p); ++i) {
            tKWTRACK* t = Project_GetTrack(p, i);
            if (t->kind == KWTRACK_MIDI) out.push_back(static_cast<tKWMIDIOBJECT*>(t->midiObject)->port);
        }
        return out;
    }
};

// The tracks of the removed port go to port 0, or to none when it was the only port; those of
// later ports follow their port down the list; tracks without a port stay without.
TEST_F(MidiPortFixture, TracksFollowTheirPortWhenASynthPortIsRemoved) {
    struct Case {
        LONG removed, last;
        std::vector<LONG> before, after;
    };
    const Case cases[] = {
        {1, 3, {0, 1, 2, 3, -1}, {0, 0, 1, 2, -1}},
        {0, 2, {0, 1, 2, 0, -1}, {0, 0, 1, 0, -1}},
        {3, 3, {0, 1, 2, 3, -1}, {0, 1, 2, 0, -1}},
        {0, 0, {0, 0, 0, 0, -1}, {-1, -1, -1, -1, -1}},
        {-1, 2, {0, 1, 2, 0, -1}, {0, 1, 2, 0, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removed * 10 + c.last);
        SetPorts(c.before);
        EXPECT_EQ(TrackList_RemapMidiTrackPorts(p, c.removed, c.last, FALSE), c.removed < 0 ? S_FALSE : S_OK);
        EXPECT_EQ(Ports(), c.after);
    }
    // Audio tracks are no MIDI tracks: their outputs stay.
    for (LONG i = 0; i < 4; ++i) EXPECT_EQ(audio[size_t(i)]->outputBus, i);
}

// What reaches the track list from below: a pan fader mode returns to volume after the mixer
// type changed, and a lane height is stored clamped to 24..500 (a 0 would stop every walk over
// the lanes) with the layout change bit, the view told; without a pane only the model changes.
TEST(TrackListCalls, FaderModeResetsAndClampedHeights) {
    tKWPROJECT* p = Project_Create();
    ASSERT_NE(p, nullptr);
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "audio"), S_OK);
    ASSERT_NE(p->changeFlags, nullptr);
    struct Case {
        LONG given, stored;
    };
    for (const Case c : {Case{0, 24}, Case{7, 24}, Case{24, 24}, Case{48, 48}, Case{500, 500}, Case{9999, 500},
                         Case{-3, 24}}) {
        SCOPED_TRACE(c.given);
        *p->changeFlags = 0;
        TrackList_SetTrackHeight(nullptr, t, c.given);
        EXPECT_EQ(t->height, c.stored);
        EXPECT_NE(*p->changeFlags & 0x2000000u, 0u);
    }
    TrackList_SetTrackHeight(nullptr, nullptr, 7);  // no track: nothing
    {
        ListHooks hooks;
        TrackList_ResetFaderMode(nullptr);
        TrackList_SetTrackHeight(nullptr, t, 60);
        EXPECT_EQ(hooks.log, "pan modes to volume;height 60;");
    }
    TrackList_ResetFaderMode(nullptr);  // no pane: nothing to tell
    Project_Destroy(p, FALSE);
}

}  // namespace
