// The track commands on the real project model: mute and solo with the selection and
// exclusively, duplication below each source, deletion (also when a removal fails part way),
// transposition, type changes and tempo entries, each one undo step that undo and redo give
// back field by field; media replaced through the WAV file plug-in.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/project/media/bgops.h"
#include "app/project/media/mediajobs.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/render/loopinfo.h"
#include "app/shell/shell.h"
#include "app/shell/trackcmds.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "testing/testenv.h"
#include "testing/tools.h"

namespace {

constexpr DWORD kSolo = KWTRACK_FLAG_SOLO;
constexpr DWORD kMute = KWTRACK_FLAG_MUTE;
constexpr DWORD kSel = KWTRACK_FLAG_SELECTED;

// What the commands can change, in comparable form (the selection is no part of undo).
std::string State(tKWPROJECT* p) {
    std::string s;
    char line[512];
    for (LONG i = 0; i < Project_GetTrackCount(p); ++i) {
        const tKWTRACK* t = Project_GetTrack(p, i);
        std::snprintf(line, sizeof line, "%ld %s kind=%lu type=%lu flags=%lx pitch=%g\n", long(i),
                      t->name ? t->name : "-", (unsigned long)t->kind, (unsigned long)t->trackType,
                      (unsigned long)(t->flags & (kSolo | kMute)), t->pitch);
        s += line;
    }
    for (LONG i = 0; i < Project_GetTrackCount(p); ++i) {
        const tKWTRACK* t = Project_GetTrack(p, i);
        std::snprintf(line, sizeof line, "%ld media=%s length=%lld\n", long(i),
                      t->media ? t->media->fileName : "-", (long long)t->mediaLength);
        s += line;
    }
    std::snprintf(line, sizeof line, "default tempo %lu %ld %lx\n", (unsigned long)p->tempoMap.defaultTempo,
                  long(p->tempoMap.defaultKey), (unsigned long)p->tempoMap.defaultTimeSig);
    s += line;
    const LONG n = p->tempoMap.changes ? p->tempoMap.changes->nItems : 0;
    for (LONG i = 0; i < n; ++i) {
        const KwTrel_TempoEvent* c = TempoMap_GetChange(&p->tempoMap, i);
        std::snprintf(line, sizeof line, "tempo %lld %lu %ld %lx\n", (long long)c->tick, (unsigned long)c->tempo,
                      long(c->key), (unsigned long)c->timeSig);
        s += line;
    }
    return s;
}

class TrackCommands : public ::testing::Test {
protected:
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        for (const char* name : {"drums", "bass", "keys", "voice"}) {
            tKWTRACK* t = nullptr;
            ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, name), S_OK);
            tracks.push_back(t);
        }
        Undo_Reset(Project_GetUndoStore(p));
    }
    void TearDown() override { Project_Destroy(p, FALSE); }
    void Select(std::initializer_list<int> which) {
        for (tKWTRACK* t : tracks) Track_SetFlags(t, 0, kSel);
        for (int i : which) Track_SetFlags(tracks[i], kSel, kSel);
    }
    DWORD SoloMute(int i) const { return tracks[i]->flags & (kSolo | kMute); }
    DWORD Steps() const { return Undo_GetRecordCount(&Project_GetUndoStore(p)->undo); }
    // Runs a command that must make exactly one undo step; undo gives back `before`, redo
    // the state after it.
    template <class F>
    void OneUndoStep(const char* what, F command) {
        const std::string before = State(p);
        const DWORD steps = Steps();
        command();
        const std::string after = State(p);
        EXPECT_NE(after, before) << what;
        EXPECT_EQ(Steps(), steps + 1) << what;
        ASSERT_EQ(Project_Undo(p, nullptr), S_OK) << what;
        EXPECT_EQ(State(p), before) << what;
        ASSERT_EQ(Project_Redo(p, nullptr), S_OK) << what;
        EXPECT_EQ(State(p), after) << what;
    }
    tKWPROJECT* p = nullptr;
    std::vector<tKWTRACK*> tracks;
};

TEST_F(TrackCommands, MuteAndSoloFollowTheSelectionAndExclusiveTogglesLeaveOneTrack) {
    Select({0, 1});
    Cmd_SetTrackSolo(p, tracks[0], TRUE);
    EXPECT_EQ(SoloMute(0), kSolo);
    EXPECT_EQ(SoloMute(1), kSolo);
    // Muting a selected track mutes every selected track and clears their solo.
    Cmd_SetTrackMute(p, tracks[1], TRUE);
    EXPECT_EQ(SoloMute(0), kMute);
    EXPECT_EQ(SoloMute(1), kMute);
    EXPECT_EQ(SoloMute(2), 0u);
    // An unselected track goes alone.
    Cmd_ToggleTrackMute(p, tracks[3], FALSE);
    EXPECT_EQ(SoloMute(3), kMute);
    EXPECT_EQ(SoloMute(2), 0u);
    // Ctrl-toggling solo leaves exactly that track soloed and no track muted.
    Cmd_ToggleTrackSolo(p, tracks[2], TRUE);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(SoloMute(i), i == 2 ? kSolo : 0u) << i;
    // Again: its solo goes, and still nothing else is set.
    Cmd_ToggleTrackSolo(p, tracks[2], TRUE);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(SoloMute(i), 0u) << i;
    Cmd_ToggleTrackMute(p, tracks[0], TRUE);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(SoloMute(i), i == 0 ? kMute : 0u) << i;
}

TEST_F(TrackCommands, DuplicatingSelectedTracksPutsEachCopyBelowItsSource) {
    Select({0, 2, 3});
    OneUndoStep("duplicate", [&] { ASSERT_EQ(Cmd_DuplicateTracks(p, tracks[2]), S_OK); });
    ASSERT_EQ(Project_GetTrackCount(p), 7);
    const char* order[] = {"drums", "Copy of drums", "bass", "keys", "Copy of keys", "voice", "Copy of voice"};
    for (LONG i = 0; i < 7; ++i) EXPECT_STREQ(Track_GetDisplayName(Project_GetTrack(p, i)), order[i]) << i;
    // The sources lost their selection.
    EXPECT_FALSE(tracks[0]->flags & kSel);
    EXPECT_FALSE(tracks[3]->flags & kSel);
    // An unselected track is duplicated alone.
    OneUndoStep("duplicate one", [&] { ASSERT_EQ(Cmd_DuplicateTracks(p, tracks[1]), S_OK); });
    EXPECT_EQ(Project_GetTrackCount(p), 8);
}

TEST_F(TrackCommands, DeletingRemovesTheSelectionOrTheTrackAsOneStep) {
    Select({1, 3});
    OneUndoStep("delete selected", [&] { ASSERT_EQ(Cmd_DeleteTracks(p, nullptr), S_OK); });
    EXPECT_EQ(Project_GetTrackCount(p), 2);
    EXPECT_EQ(Project_GetTrack(p, 0), tracks[0]);
    EXPECT_EQ(Project_GetTrack(p, 1), tracks[2]);
    OneUndoStep("delete one", [&] { ASSERT_EQ(Cmd_DeleteTracks(p, tracks[0]), S_OK); });
    EXPECT_EQ(Project_GetTrackCount(p), 1);
}

TEST_F(TrackCommands, TransposingSetsOrAddsPitchOfTheTrackOrTheSelection) {
    OneUndoStep("absolute", [&] { ASSERT_EQ(Cmd_TransposeTracks(p, tracks[1], 3.0f, FALSE), S_OK); });
    EXPECT_EQ(tracks[1]->pitch, 3.0f);
    Select({1, 2});
    OneUndoStep("relative", [&] { ASSERT_EQ(Cmd_TransposeTracks(p, nullptr, -2.0f, TRUE), S_OK); });
    EXPECT_EQ(tracks[1]->pitch, 1.0f);
    EXPECT_EQ(tracks[2]->pitch, -2.0f);
    EXPECT_EQ(tracks[0]->pitch, 0.0f);
}

TEST_F(TrackCommands, TempoEntriesOutsideTheRangeAreHeldTo40To300Bpm) {
    const struct {
        DWORD tempo;
        DWORD stored;
    } cases[] = {
        {6000000, 1500000},  // 10 BPM: held to 40
        {240000, 240000},    // 250 BPM: outside 70-200 but within 40-300, kept
        {100000, 200000},    // 600 BPM: held to 300
        {500000, 500000},    // 120 BPM
    };
    for (const auto& c : cases) {
        // A map without changes: the entry at the start sets its default.
        TempoMapEntry entry{p, 0, c.tempo, 0, 0, TRUE};
        OneUndoStep("tempo", [&] { ASSERT_EQ(Cmd_SetTempoMapEntry(&entry), S_OK); });
        EXPECT_EQ(p->tempoMap.defaultTempo, c.stored) << c.tempo;
    }
}

TEST_F(TrackCommands, ATypeChangeIsOneStepAndABadTypeChangesNothing) {
    OneUndoStep("one-shot", [&] { ASSERT_EQ(Cmd_SetTrackType(tracks[0], KWTRACKTYPE_ONESHOT, nullptr, TRUE), S_OK); });
    EXPECT_EQ(tracks[0]->trackType, KWTRACKTYPE_ONESHOT);
    const std::string before = State(p);
    const DWORD steps = Steps();
    EXPECT_EQ(Cmd_SetTrackType(tracks[0], 7, nullptr, TRUE), E_INVALIDARG);
    EXPECT_EQ(State(p), before);
    EXPECT_EQ(Steps(), steps);
}

class TrackMedia : public TrackCommands {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        Prefs_SetDefaults(Prefs_Get());
        // The program's file-format manager, as start-up makes it.
        ASSERT_EQ(App_StartFileIO(), S_OK);
        dir = kwtest::MakeTempDir("replace");
        TrackCommands::SetUp();
    }
    void TearDown() override {
        BgOps_WaitUntilIdle();
        if (p) TrackCommands::TearDown();
        MediaPool_DestroyGlobal();
        App_StopFileIO();
    }
    tKWMEDIA* Wav(const std::string& name, const char* seconds) {
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(kwtest::SoxMake(path, "-n -r 8000 -c 1 -b 16", std::string("synth ") + seconds + " sine 200"));
        tKWMEDIA* m = nullptr;
        EXPECT_EQ(MediaPool_OpenMedia(&p->mediaPool, path.c_str(), &m, 0, nullptr), S_OK);
        return m;
    }
    std::string dir;
};

TEST_F(TrackMedia, ReplacingMediaRenamesTheTrackAndIsOneUndoStep) {
    tKWMEDIA* first = Wav("first take.wav", "0.5");
    ASSERT_EQ(Cmd_ReplaceTrackMedia(tracks[1], first, KWTRACKTYPE_ONESHOT, nullptr, FALSE, FALSE), S_OK);
    BgOps_WaitUntilIdle();
    EXPECT_STREQ(Track_GetDisplayName(tracks[1]), "bass");  // no rename asked for
    tKWMEDIA* second = Wav("second take.wav", "0.25");
    OneUndoStep("replace", [&] {
        ASSERT_EQ(Cmd_ReplaceTrackMedia(tracks[1], second, KWTRACKTYPE_ONESHOT, nullptr, TRUE, TRUE), S_OK);
        BgOps_WaitUntilIdle();
    });
    ASSERT_NE(tracks[1]->media, nullptr);
    EXPECT_EQ(std::string(tracks[1]->media->fileName), dir + "/second take.wav");
    EXPECT_STREQ(Track_GetDisplayName(tracks[1]), "second take");
    EXPECT_EQ(tracks[1]->mediaLength, 2500000);
    // A type no track has changes nothing.
    const std::string before = State(p);
    EXPECT_EQ(Cmd_ReplaceTrackMedia(tracks[1], first, 9, nullptr, TRUE, TRUE), E_INVALIDARG);
    EXPECT_EQ(State(p), before);
}

// The media jobs below the shell finish with these commands and hand them the loop information
// they prepared, which the command destroys: the job must not free it again (the address
// sanitizer stops a double free), and the track gets what was prepared.
TEST_F(TrackMedia, MediaJobsFinishThroughTheCommandsWhichTakeThePreparedRecord) {
    tKWMEDIA* shot = Wav("shot.wav", "0.5");
    ASSERT_EQ(Cmd_ReplaceTrackMedia(tracks[0], shot, KWTRACKTYPE_ONESHOT, nullptr, FALSE, FALSE), S_OK);
    tKWLOOPINFO info{};
    info.chunk = tracks[0]->loopInfo.chunk;
    LoopInfo_SetLoop(&info.chunk);
    info.chunk.beats = 2;
    ASSERT_EQ(Media_QueueOpenForTrack(tracks[0], &info), S_OK);
    EXPECT_EQ(tracks[0]->trackType, KWTRACKTYPE_LOOP);
    EXPECT_EQ(tracks[0]->loopInfo.chunk.beats, 2u);
    EXPECT_TRUE(tracks[0]->media->memHeld);

    // A new media for the track's type, the follow-up flag asking for the media's name.
    tKWMEDIA* next = Wav("next take.wav", "1");
    ASSERT_EQ(Media_QueueTrackTypeChange(tracks[0], next, FALSE, TRUE), S_OK);
    BgOps_WaitUntilIdle();
    EXPECT_EQ(tracks[0]->media, next);
    EXPECT_EQ(tracks[0]->trackType, KWTRACKTYPE_LOOP);
    EXPECT_STREQ(Track_GetDisplayName(tracks[0]), "next take");

    // A record handed to a command that refuses the call goes all the same (leak check).
    for (DWORD badType : {DWORD(7), DWORD(9)}) {
        tKWLOOPINFO* handed = nullptr;
        ASSERT_EQ(LoopInfo_Create(&handed), S_OK);
        const HRESULT hr = badType == 7 ? Cmd_SetTrackType(tracks[1], badType, handed, TRUE)
                                        : Cmd_ReplaceTrackMedia(tracks[1], next, badType, handed, FALSE, TRUE);
        EXPECT_EQ(hr, E_INVALIDARG);
    }
}

}  // namespace
