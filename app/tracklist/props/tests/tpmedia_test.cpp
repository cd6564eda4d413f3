// A track's media saved, saved as, reloaded and replaced, over a project with loop.wav (4 s,
// 44.1 kHz, stereo, 8 beats, three markers) on an audio track and song.mid on a MIDI track:
// what lands in the files is read back by an independent reader (sndfile-info) and by the
// media layer, the old file of a Save As is compared byte for byte, and the faults of a save
// (a folder that takes no file, a disk full half-way) leave the user's file as it was.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/midi/midifilewriter.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediajobs.h"
#include "app/project/media/medialoop.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/tests/mediaio.h"
#include "app/project/model/markers.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "app/render/loopinfo.h"
#include "app/tracklist/props/tpmedia.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/msgbox.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "testing/testenv.h"
#include "testing/tools.h"

namespace {

namespace fs = std::filesystem;

std::vector<char> Bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<std::string> g_boxes;
int g_boxAnswer = IDNO;
std::string g_saveAsPath;

int RecordBox(void*, HWND, const char* text, const char*, unsigned) {
    g_boxes.emplace_back(text ? text : "");
    return g_boxAnswer;
}

BOOL ChoosePath(tKWTRACK*, HWND, const char*, char* path, DWORD size) {
    if (g_saveAsPath.empty() || g_saveAsPath.size() >= size) return FALSE;
    std::strcpy(path, g_saveAsPath.c_str());
    return TRUE;
}

class TrackMediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        Prefs_SetDefaults(Prefs_Get());
        ASSERT_NO_FATAL_FAILURE(io.Start());
        dir = kwtest::MakeTempDir("trackmedia");
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        g_boxes.clear();
        g_boxAnswer = IDNO;
        g_saveAsPath.clear();
        KwMsgBoxSetAppData(nullptr, nullptr, "trackmedia");  // hooks belong to the box's thread
        ASSERT_TRUE(KwMsgBoxSetHook(RecordBox, nullptr));
        TrackProps_SaveAsDialog = ChoosePath;

        loopPath = dir + "/loop.wav";
        ASSERT_TRUE(kwtest::SoxMake(loopPath, "-n -r 44100 -c 2 -b 16", "synth 4 sine 330"));
        audio = MakeTrack(KWTRACK_AUDIO, loopPath, "loop");
        LoopInfo_InitChunkDefaults(&audio->loopInfo.chunk);
        audio->loopInfo.chunk.beats = 8;
        audio->loopInfo.chunk.tempo = 120.0f;
        const char* names[] = {"one", "two", "three"};
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(Marker_Insert(audio->markers, i, LONGLONG(i + 1) * 10000000, 0, DWORD(i + 1), 0, names[i],
                                    nullptr, nullptr),
                      S_OK);

        midiPath = dir + "/song.mid";
        ASSERT_EQ(MidiFile_WriteEmpty(midiPath.c_str()), S_OK);
        ASSERT_EQ(TrkDropFile_MakeNewTrackFromFile(p, midiPath.c_str(), &midi), S_OK);
        ASSERT_NE(midi, nullptr);
        ASSERT_EQ(midi->kind, KWTRACK_MIDI);
    }
    void TearDown() override {
        PlatformFiles_SetWriteFault(nullptr, 0, 0);
        KwMsgBoxSetHook(nullptr, nullptr);
        BgOps_WaitUntilIdle();
        if (p) Project_Destroy(p, FALSE);
        MediaPool_DestroyGlobal();
        Prefs_SetDefaults(Prefs_Get());
        io.Stop();
        if (!dir.empty()) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    }
    tKWTRACK* MakeTrack(DWORD kind, const std::string& path, const char* name) {
        tKWMEDIA* m = nullptr;
        EXPECT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
        tKWTRACK* t = nullptr;
        EXPECT_EQ(Project_CreateTrack(&t, p, kind, -1, name), S_OK);
        EXPECT_EQ(Track_ReplaceMedia(t, m, KWTRACKTYPE_ONESHOT), S_OK);
        return t;
    }
    // What the media layer and an independent reader find in a saved file: its loop head's
    // beats (0 without one) and its cue points.
    void ExpectSaved(const std::string& path, const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(mediatest::CuePoints(path), 3);
        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
        ASSERT_EQ(Media_ReadLoopInfo(m), S_OK);
        const tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
        ASSERT_TRUE(s && s->loopValid);
        tKWLOOPCHUNK head{};
        std::memcpy(&head, s->loopHead, sizeof head);
        EXPECT_EQ(head.beats, 8u);
        if (kwtest::HaveTool("sndfile-info")) {
            const std::string info = kwtest::ToolOutput("sndfile-info " + kwtest::Quote(path));
            for (const char* line : {"Count : 3", "Pos : 44100", "Pos : 88200", "Pos : 132300", "labl : 1 : one",
                                     "labl : 3 : three", "trel : 24", "strc : "})
                EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
            EXPECT_NE(info.find("Frames      : 176400"), std::string::npos) << info;
        }
    }

    mediatest::MediaIO io{"tpplugins"};
    std::string dir, loopPath, midiPath;
    tKWPROJECT* p = nullptr;
    tKWTRACK* audio = nullptr;
    tKWTRACK* midi = nullptr;
};

TEST_F(TrackMediaTest, SaveWritesLoopInformationAndMarkersIntoTheFile) {
    ASSERT_EQ(TrackProps_SaveAudioMedia(audio, FALSE), S_OK);
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_EQ(audio->media->fileName, loopPath);
    ExpectSaved(loopPath, "save");
}

TEST_F(TrackMediaTest, SaveAsLeavesTheOldFileAndMovesTheTrackOntoTheCopy) {
    const std::vector<char> before = Bytes(loopPath);
    g_saveAsPath = dir + "/copy.wav";
    ASSERT_EQ(TrackProps_SaveAudioMedia(audio, TRUE), S_OK);
    EXPECT_EQ(Bytes(loopPath), before);
    EXPECT_EQ(std::string(audio->media->fileName), g_saveAsPath);
    ExpectSaved(g_saveAsPath, "copy");

    // Cancelled: nothing changes.
    g_saveAsPath.clear();
    EXPECT_EQ(TrackProps_SaveAudioMedia(audio, TRUE), KWTP_S_CANCELLED);
}

// Save As over an existing file whose copy cannot be finished (no file may grow past 64 KB):
// the existing file keeps every byte, nothing is left beside it, and the track stays on its
// own file.
TEST_F(TrackMediaTest, SaveAsOverAFileKeepsItWhenTheCopyFails) {
    const std::string target = dir + "/existing.wav";
    {
        std::ofstream f(target, std::ios::binary);
        for (int i = 0; i < 4000; ++i) f.put(char(i * 13));
    }
    const std::vector<char> before = Bytes(target);
    ASSERT_GT(fs::file_size(loopPath), 128u << 10);
    g_saveAsPath = target;
    tKWMEDIA* own = audio->media;
    struct rlimit was {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    const auto oldSignal = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = was;
    small.rlim_cur = 64 << 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const HRESULT hr = TrackProps_SaveAudioMedia(audio, TRUE);
    setrlimit(RLIMIT_FSIZE, &was);
    signal(SIGXFSZ, oldSignal);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(Bytes(target), before);
    EXPECT_EQ(audio->media, own);
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().rfind(".", 0), std::string::npos) << e.path();
}

// Save As onto the file itself, by its own name or through a link, rewrites it in place: a
// copy onto itself would have been refused (or, elsewhere, cut the file to nothing).
TEST_F(TrackMediaTest, SaveAsOntoTheFileItselfSavesInPlace) {
    const std::string link = dir + "/link.wav";
    ASSERT_EQ(::symlink(loopPath.c_str(), link.c_str()), 0);
    for (const std::string& target : {loopPath, link}) {
        SCOPED_TRACE(target);
        g_saveAsPath = target;
        tKWMEDIA* before = audio->media;
        ASSERT_EQ(TrackProps_SaveAudioMedia(audio, TRUE), S_OK);
        EXPECT_EQ(audio->media, before);
        ExpectSaved(loopPath, "in place");
        EXPECT_TRUE(fs::is_symlink(link));
    }
}

TEST_F(TrackMediaTest, FolderThatTakesNoFileOffersSaveAs) {
    const std::vector<char> before = Bytes(loopPath);
    fs::permissions(dir, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // The superuser writes into any folder: a file system that refuses writes stands in.
    if (geteuid() == 0) PlatformFiles_SetWriteFault(".tmp", EROFS, 0);
    EXPECT_FALSE(TrackProps_CanWriteFolder(loopPath.c_str()));
    EXPECT_EQ(TrackProps_SaveAudioMedia(audio, FALSE), KWTP_S_CANCELLED);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_NE(g_boxes[0].find("read-only"), std::string::npos);
    EXPECT_EQ(Bytes(loopPath), before);
    EXPECT_EQ(TrackProps_SaveMidiMedia(nullptr, midi, FALSE), KWTP_S_CANCELLED);
    EXPECT_EQ(g_boxes.size(), 2u);

    PlatformFiles_SetWriteFault(nullptr, 0, 0);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_TRUE(TrackProps_CanWriteFolder(loopPath.c_str()));
    // The probes left nothing behind.
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().filename().string().rfind("MOO", 0), 0u);
}

TEST_F(TrackMediaTest, DiskFullHalfWayLeavesTheFileAndFailsTheSave) {
    const std::vector<char> before = Bytes(loopPath);
    PlatformFiles_SetWriteFault(".kwmeta.tmp", ENOSPC, 16);
    const HRESULT hr = TrackProps_SaveAudioMedia(audio, FALSE);
    PlatformFiles_SetWriteFault(nullptr, 0, 0);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_FALSE(g_boxes.empty());
    EXPECT_EQ(Bytes(loopPath), before);
    EXPECT_FALSE(audio->media->flags & KWMEDIA_OFFLINE);
}

TEST_F(TrackMediaTest, MidiSaveAsOntoItsOwnFileSavesInPlace) {
    tKWMEDIA* before = midi->media;
    const auto written = fs::last_write_time(midiPath);
    fs::last_write_time(midiPath, written - std::chrono::minutes(1));
    g_saveAsPath = midiPath;
    ASSERT_EQ(TrackProps_SaveMidiMedia(nullptr, midi, TRUE), S_OK);
    EXPECT_EQ(midi->media, before);
    EXPECT_GT(fs::last_write_time(midiPath), written - std::chrono::seconds(30));
    EXPECT_FALSE(midi->media->flags & KWMEDIA_OFFLINE);

    // Another name: the track moves onto the new file; an audio track is refused.
    g_saveAsPath = dir + "/other.mid";
    ASSERT_EQ(TrackProps_SaveMidiMedia(nullptr, midi, TRUE), S_OK);
    EXPECT_EQ(std::string(midi->media->fileName), g_saveAsPath);
    EXPECT_EQ(Bytes(g_saveAsPath).size() > 14, true);
    EXPECT_EQ(TrackProps_SaveMidiMedia(nullptr, audio, TRUE), E_UNEXPECTED);
}

TEST_F(TrackMediaTest, ReloadTakesTheLengthTheFileHasNow) {
    EXPECT_EQ(audio->mediaLength, 40000000);
    ASSERT_TRUE(kwtest::SoxMake(loopPath, "-n -r 44100 -c 2 -b 16", "synth 2.5 sine 330"));
    p->ownChangeFlags = 0;
    ASSERT_EQ(TrackProps_ReloadMedia(audio), S_OK);
    EXPECT_EQ(audio->mediaLength, 25000000);
    EXPECT_EQ(Media_GetFirstStreamOfType(audio->media, KWSTREAM_AUDIO)->lengthFrames, 110250);
    EXPECT_TRUE(p->ownChangeFlags & 0x4000000);
}

// Whether the track's media file was open at each hold and release of the transport.
struct HoldLog {
    static inline tKWTRACK* track = nullptr;
    static inline std::vector<std::string> events;
    static HRESULT Client(IKWTransport*, UINT code, DWORD*, ULONG_PTR, LONGLONG*, LONG) {
        if (code != TN_SUSPEND && code != TN_RESUME) return S_OK;
        const bool open = track && track->media && !(track->media->flags & KWMEDIA_OFFLINE);
        events.push_back(std::string(code == TN_SUSPEND ? "hold" : "release") + (open ? " open" : " closed"));
        return S_OK;
    }
};

// Saving into the media's own file and reloading it close its streams and open them again:
// the transport is held from before the close until the operation is done, so play never
// reads a stream as it goes.
TEST_F(TrackMediaTest, TheTransportIsHeldWhileTheFileIsClosed) {
    struct Case {
        const char* name;
        tKWTRACK* track;
        std::function<HRESULT()> act;
    } cases[] = {
        {"save", audio, [this] { return TrackProps_SaveAudioMedia(audio, FALSE); }},
        {"reload", audio, [this] { return TrackProps_ReloadMedia(audio); }},
        {"MIDI save in place", midi,
         [this] {
             g_saveAsPath = midiPath;
             return TrackProps_SaveMidiMedia(nullptr, midi, TRUE);
         }},
    };
    for (const Case& c : cases) {
        HoldLog::track = c.track;
        HoldLog::events.clear();
        Transport_SetClientContext(HoldLog::Client, 0);
        EXPECT_EQ(c.act(), S_OK) << c.name;
        Transport_SetClientContext(nullptr, 0);
        // Released only once the file is as the operation leaves it.
        const char* after = c.track->media->flags & KWMEDIA_OFFLINE ? "release closed" : "release open";
        EXPECT_EQ(HoldLog::events, (std::vector<std::string>{"hold open", after})) << c.name;
    }
    HoldLog::track = nullptr;
}

TEST_F(TrackMediaTest, ReplaceGivesTheTrackAnotherFile) {
    const std::string other = dir + "/other.wav";
    ASSERT_TRUE(kwtest::SoxMake(other, "-n -r 44100 -c 1 -b 16", "synth 1 sine 220"));
    ASSERT_EQ(ExtEditor_ReplaceTrackMedia(audio, other.c_str()), S_OK);
    EXPECT_EQ(std::string(audio->media->fileName), other);
    EXPECT_EQ(audio->mediaLength, 10000000);
    EXPECT_TRUE(FAILED(ExtEditor_ReplaceTrackMedia(audio, (dir + "/missing.wav").c_str())));
    EXPECT_EQ(std::string(audio->media->fileName), other);
}

}  // namespace
