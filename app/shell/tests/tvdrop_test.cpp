// Files dropped on the main view through the track view pane's drop slot: the drag set and the
// track list's mark while they hover, the pool uses the hover takes and gives back, the tracks a
// drop makes in one undo step (named and typed from the file), the right button's Add-as
// choice, refused drops, the layout over lanes of other kinds, hostile names and files, and
// the same drop arriving from the desktop at the cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/medialoop.h"
#include "app/project/media/videoservices.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "app/project/model/event.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/render/loopinfo.h"
#include "app/chopper/chopper.h"
#include "app/shell/openlist.h"
#include "app/shell/shell.h"
#include "app/shell/tests/mainviewrig.h"
#include "app/shell/tvdrop.h"
#include "app/tracklist/pane/tlpane.h"
#include "kernel/foundation/kwlist.h"
#include "app/trackview/tvmouse.h"
#include "app/fxchain/fxchainwnd.h"
#include "app/fxchain/plugintree.h"
#include "app/project/model/trackfx.h"
#include "kernel/plugins/fxpackages.h"
#include "kernel/plugins/tests/fxtest.h"
#include "platform/shellapi.h"
#include "platform/tests/cdlg_test_util.h"

namespace {

using mainviewtest::kBeat;
using shelltest::Boxes;

UINT g_addAs = 0;
HMENU LoadMenu(UINT, int) {
    return CreatePopupMenu();
}
UINT AnswerMenu(HWND, HMENU menu, const POINT*, UINT) {
    DestroyMenu(menu);
    return g_addAs;
}
const TrackViewMenuServices kAddAs = {LoadMenu, AnswerMenu};

// Boxes answered with a test's choice (-1: their default button), recorded as the shell's are.
int g_boxAnswer = -1;
int AnswerBox(void*, HWND, const char* text, const char*, unsigned flags) {
    Boxes().emplace_back(text);
    return g_boxAnswer >= 0 ? g_boxAnswer : KwMsgBox_UnattendedAnswer(flags);
}

// The undo transactions as they open and close, nested, each "name{" or "}".
std::vector<std::string> g_transactions;
HRESULT SpyBegin(tKWPROJECT* p, LONG action, const char* name) {
    g_transactions.push_back(std::string(name ? name : std::to_string(action)) + "{");
    return UndoStore_Begin(p, action, name);
}
HRESULT SpyEnd(tKWPROJECT* p, BOOL failed) {
    g_transactions.push_back(failed ? "}failed" : "}");
    return UndoStore_End(p, failed);
}
const tKWUNDOSERVICES kSpiedUndo = {
    &UndoStore_CreateStore,     &UndoStore_DestroyStore,        &UndoStore_GetModifiedCount, &UndoStore_IsAwayFromSaved,
    &UndoStore_IsAutoSaveDirty, &UndoStore_ClearAutoSaveDirty, &UndoStore_Suspend,          &SpyBegin,
    &SpyEnd,                    &UndoStore_SetChanged,          &UndoStore_SaveTrack,        &UndoStore_SaveEvent,
    &UndoStore_SaveProject,     &UndoStore_SaveMarkers,         &UndoStore_SaveTrackMarkers, &UndoStore_SaveTempoMap,
    &UndoStore_SaveMidiEvents,  &UndoStore_SaveMidiTrack,
};

class TrackDrops : public mainviewtest::MainView {
protected:
    void SetUp() override {
        MainView::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        shell_ = TrackView_GetMenuServices();
        TrackView_SetMenuServices(&kAddAs);
        Undo_Reset(Project_GetUndoStore(p));
    }
    void TearDown() override {
        if (shell_) TrackView_SetMenuServices(shell_);
        OpenList_Free(list_);
        g_app.flags &= ~kAppDropsRefused;
        g_boxAnswer = -1;
        Undo_InstallServices();
        MainView::TearDown();
    }
    // Leaves T0 alone: one audio track.
    void OneAudioTrack() {
        {
            ProjectWriteLock lock(p);
            Project_RemoveTrack(p, tracks[2], TRUE);
            Project_RemoveTrack(p, tracks[1], TRUE);
        }
        TrackView_OnUiChange(view, 0, 0x1 | 0x40000);
        kwtest::PumpMessages();
        Undo_Reset(Project_GetUndoStore(p));
    }
    // A one-second WAV; `beats` > 0 writes loop information of that many beats.
    std::string Wav(const std::string& name, uint32_t beats, const char* format = "-r 44100 -c 2 -b 16") {
        const std::string path = dir_ + "/" + name;
        EXPECT_TRUE(kwtest::SoxMake(path, std::string("-n ") + format, "synth 1 sine 330"));
        if (beats) {
            tKWMEDIA* m = nullptr;
            EXPECT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
            tKWLOOPCHUNK head{KWLOOP_ROOTNOTE, 60, 0x8000, 0.0f, beats, 4, 4, 120.0f};
            EXPECT_EQ(Media_SaveLoopInfo(m, &head, nullptr), S_OK);
            MediaPool_Release(MediaPool_GetGlobal(), m, TRUE);
        }
        return path;
    }
    std::string Midi(const std::string& name) {
        const std::string path = dir_ + "/" + name;
        static const unsigned char kSmf[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                                             'M', 'T', 'r', 'k', 0, 0, 0, 12, 0, 0x90, 60, 100,
                                             0x60, 0x80, 60, 0, 0, 0xFF, 0x2F, 0};
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(kSmf, 1, sizeof kSmf, f);
        std::fclose(f);
        return path;
    }
    // The list the frame's drop target builds (classification opens media in the process-wide
    // pool, as a desktop drag's entry does).
    OpenList* List(const std::vector<std::string>& paths) {
        OpenList_Free(list_);
        list_ = nullptr;
        for (const std::string& path : paths) OpenList_AddFile(&list_, path.c_str());
        return list_;
    }
    LONG_PTR Slot(OpenList* list, POINT client, int phase) {
        POINT s = client;
        ClientToScreen(hwnd, &s);
        return TvDrop_OnDrop(view, list, s.x, s.y, phase);
    }
    POINT Below(LONG track, int dy) {
        const TrackViewLane* lane = TrackView_GetLane(view, track);
        return POINT{TrackView_TimeToX(view, 4 * kBeat) + 3, lane ? lane->lane.bottom + dy : 0};
    }
    POINT On(LONG track) {
        const TrackViewLane* lane = TrackView_GetLane(view, track);
        return POINT{TrackView_TimeToX(view, 4 * kBeat) + 3, lane ? (lane->lane.top + lane->lane.bottom) / 2 : 0};
    }
    DragSetItem* Item(int i) { return DragSet_Items(view->dragSet) + i; }
    TrackListState* Marks() { return TrackList_State(view); }
    LONG GlobalPoolCount() { return MediaPool_GetCount(MediaPool_GetGlobal()); }
    std::string TopRecordName() {
        char name[128] = "";
        Undo_GetRecordName(&Project_GetUndoStore(p)->undo, 0, name, sizeof name);
        return name;
    }
    DWORD Records() { return Undo_GetRecordCount(&Project_GetUndoStore(p)->undo); }
    void Settle() {
        ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy(); }));
    }
    // An in-program drag's list: one entry of the kind per description.
    OpenList* DragList(LONG kind, const std::vector<const void*>& descriptions) {
        OpenList_Free(list_);
        list_ = nullptr;
        for (const void* d : descriptions) {
            EXPECT_EQ(OpenList_AddFile(&list_, "dragged", 0, 0, -1, 0, -1, kind), S_OK);
            list_->entries.back().description = d;
        }
        return list_;
    }
    // The plug-in host's gain and DC test effects, installed as plain (no track) effects.
    void TestEffects() {
        TestFx_Register(kFxGain, "gain");
        TestFx_ListAsEffect(TestFx_ClassId(kFxGain), "gain");
        TestFx_Register(kFxDc, "dc");
        TestFx_ListAsEffect(TestFx_ClassId(kFxDc), "dc");
    }
    std::vector<CLSID> Chain(tKWTRACK* t) {
        std::vector<CLSID> out;
        for (LONG i = 0; i < Track_GetFxCount(t); ++i) {
            CLSID id{};
            Track_GetFxClsid(t, i, &id);
            out.push_back(id);
        }
        return out;
    }
    const TrackViewMenuServices* shell_ = nullptr;
    OpenList* list_ = nullptr;
};

TEST_F(TrackDrops, ALoopBelowTheOnlyLaneHoversLeavesAndDropsAsTheSecondTrack) {
    OneAudioTrack();
    const std::string kick = Wav("Kick Loop 01.wav", 4);
    const LONG pooled = GlobalPoolCount();  // the lanes' own media
    const POINT at = Below(0, 20);

    // Over: one item aimed at a new track 1, files draw no frame, the insertion mark at 1.
    EXPECT_EQ(Slot(List({kick}), at, kTvDropOver), kTvDropTaken);
    ASSERT_NE(view->dragSet, nullptr);
    EXPECT_EQ(view->dragSet->count, 1);
    EXPECT_EQ(view->dragSet->thickness, 0);
    EXPECT_EQ(Item(0)->targetIndex, 1);
    EXPECT_EQ(Item(0)->targetTrack, nullptr);
    EXPECT_TRUE(Marks()->dropMarkShown);
    EXPECT_FALSE(Marks()->dropOnTrack);
    EXPECT_EQ(Marks()->dropIndex, 1);
    EXPECT_EQ(GlobalPoolCount(), pooled + 1);

    // Leave: the set goes, the mark goes, and the hover's use of the pool is given back.
    EXPECT_EQ(Slot(nullptr, at, kTvDropLeave), 0);
    EXPECT_EQ(view->dragSet, nullptr);
    EXPECT_FALSE(Marks()->dropMarkShown);
    EXPECT_EQ(GlobalPoolCount(), pooled);

    // Over again and drop: track 1 "Kick Loop 01", a loop from the file, no event, one step.
    EXPECT_EQ(Slot(List({kick}), at, kTvDropOver), kTvDropTaken);
    EXPECT_EQ(Slot(list_, at, kTvDropLeft), 1);
    Settle();
    EXPECT_EQ(view->dragSet, nullptr);
    ASSERT_EQ(Project_GetTrackCount(p), 2);
    tKWTRACK* t = Project_GetTrack(p, 1);
    EXPECT_STREQ(t->name, "Kick Loop 01");
    EXPECT_EQ(t->kind, KWTRACK_AUDIO);
    EXPECT_EQ(t->trackType, KWTRACKTYPE_LOOP);
    EXPECT_EQ(t->loopInfo.chunk.beats, 4u);  // the file's loop length
    EXPECT_NE(t->media, nullptr);
    EXPECT_EQ(Track_GetEventCount(t), 0);
    EXPECT_EQ(Records(), 1u);
    EXPECT_EQ(TopRecordName(), "Media Drop in Tracks");
    EXPECT_TRUE(Boxes().empty());
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(Project_GetTrackCount(p), 1);
}

// A file with a picture and sound: the picture becomes the project's video and the sound a
// one-shot track with one event from the start over the whole file, in the drop's one step;
// undo takes both back.
TEST_F(TrackDrops, AFileWithPictureAndSoundGivesTheProjectItsVideoAndAOneShotTrack) {
    OneAudioTrack();
    const std::string clip = Wav("Clip.wav", 4);  // loop information that the video overrides
    // A WAV whose pooled media gains a video stream, as a video file's reader would give it,
    // stands for a file with both.
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), clip.c_str(), &m, 0, nullptr), S_OK);
    tKWMEDIASTREAM* video = nullptr;
    ASSERT_EQ(Media_AddStream(m, KWSTREAM_VIDEO, &video), S_OK);
    video->flags = (video->flags | KWSTREAM_ENABLED) & ~KWSTREAM_UNUSABLE;
    video->frameRate = 25.0;
    video->length = 10000000;
    const int32_t size[2] = {320, -240};  // the picture a reader gives (rows from the top)
    std::memcpy(video->format + 4, size, sizeof size);
    ASSERT_EQ(p->projectVideo.media, nullptr);

    const POINT at = Below(0, 20);
    EXPECT_EQ(Slot(List({clip}), at, kTvDropOver), kTvDropTaken);
    EXPECT_EQ(Slot(list_, at, kTvDropLeft), 1);
    Settle();
    EXPECT_EQ(p->projectVideo.media, m);
    EXPECT_EQ(p->projectVideo.stream, video);
    ASSERT_EQ(Project_GetTrackCount(p), 2);
    tKWTRACK* t = Project_GetTrack(p, 1);
    EXPECT_STREQ(t->name, "Clip");
    EXPECT_EQ(t->trackType, KWTRACKTYPE_ONESHOT);
    ASSERT_EQ(Track_GetEventCount(t), 1);
    EXPECT_EQ(Records(), 1u);
    EXPECT_EQ(TopRecordName(), "Media Drop in Tracks");
    EXPECT_TRUE(Boxes().empty());
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(Project_GetTrackCount(p), 1);
    EXPECT_EQ(p->projectVideo.media, nullptr);
    MediaPool_Release(MediaPool_GetGlobal(), m, FALSE);
}

// A video file made by ffmpeg, dropped: the program's video reader gives its media a video
// stream (its frame rate, length and picture size), which becomes the project's video;
// a file of video alone makes no track. Its frames read through the stream's interface.
TEST_F(TrackDrops, AVideoFileDroppedGivesTheProjectItsVideoAtTheFilesRateAndSize) {
    if (!kwtest::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    OneAudioTrack();
    const std::string clip = dir_ + "/Clip.avi";
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=s=64x48:r=25:d=2 -c:v ffv1 '" + clip +
                           "' >/dev/null 2>&1")
                              .c_str()),
              0);
    ASSERT_EQ(p->projectVideo.media, nullptr);
    const POINT at = Below(0, 20);
    EXPECT_EQ(Slot(List({clip}), at, kTvDropOver), kTvDropTaken);
    Slot(list_, at, kTvDropLeft);
    Settle();
    ASSERT_NE(p->projectVideo.media, nullptr);
    tKWMEDIASTREAM* s = p->projectVideo.stream;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, KWSTREAM_VIDEO);
    EXPECT_EQ(s->frameRate, 25.0);
    EXPECT_EQ(s->lengthFrames, 50);
    EXPECT_EQ(p->projectVideo.length, 20000000);
    BITMAPINFOHEADER picture{};
    std::memcpy(&picture, s->format, sizeof(picture));
    EXPECT_EQ(picture.biWidth, 64);
    EXPECT_EQ(picture.biHeight, -48);
    VideoFormatInfo info{};
    std::memcpy(&info, s->videoFormat, sizeof(info));
    EXPECT_EQ(info.frameRate, 25.0);
    EXPECT_EQ(info.fieldOrder, 0);
    EXPECT_EQ(Project_GetTrackCount(p), 1);
    IKwReadVideoStream* vs = nullptr;
    ASSERT_EQ(Media_GetVideoStreamInterface(s, &vs), S_OK);
    std::vector<BYTE> frame(64 * 48 * 4);
    EXPECT_EQ(vs->ReadFrame(49, frame.data(), DWORD(frame.size())), S_OK);
    EXPECT_EQ(vs->ReadFrame(50, frame.data(), DWORD(frame.size())), S_FALSE);
    vs->Release();
}

// A film with sound made by ffmpeg, dropped: its picture becomes the project's video and its
// sound, read by the video reader, a one-shot track playing the whole film from the start.
TEST_F(TrackDrops, AFilmWithSoundDroppedGivesTheProjectItsVideoAndATrackOfItsSound) {
    if (!kwtest::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    OneAudioTrack();
    const std::string film = dir_ + "/Harbour.mkv";
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=s=64x48:r=25:d=2 -f lavfi -i "
                           "sine=frequency=440:sample_rate=48000:duration=2 -c:v ffv1 -c:a pcm_s16le -shortest '" +
                           film + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    const POINT at = Below(0, 20);
    EXPECT_EQ(Slot(List({film}), at, kTvDropOver), kTvDropTaken);
    Slot(list_, at, kTvDropLeft);
    Settle();
    ASSERT_NE(p->projectVideo.media, nullptr);
    EXPECT_EQ(p->projectVideo.stream->type, KWSTREAM_VIDEO);
    ASSERT_EQ(Project_GetTrackCount(p), 2);
    tKWTRACK* t = Project_GetTrack(p, 1);
    EXPECT_STREQ(t->name, "Harbour");
    EXPECT_EQ(t->trackType, KWTRACKTYPE_ONESHOT);
    EXPECT_EQ(t->media, p->projectVideo.media);
    ASSERT_EQ(Track_GetEventCount(t), 1);
    tKWMEDIASTREAM* sound = Media_GetFirstStreamOfType(t->media, KWSTREAM_AUDIO);
    ASSERT_NE(sound, nullptr);
    IKwReadAudioStream* as = nullptr;
    ASSERT_EQ(Media_GetAudioStreamInterface(sound, &as), S_OK);
    WAVEFORMATEX f{};
    ASSERT_EQ(as->GetFormat(&f), S_OK);
    EXPECT_EQ(f.nSamplesPerSec, 48000u);
    // The sine (an eighth of full scale) sounds in the middle of the film.
    std::vector<int16_t> samples(4800);
    DWORD read = 0;
    ASSERT_EQ(as->ReadFrames(48000, 4800 / f.nChannels, samples.data(), DWORD(samples.size() * 2), &read), S_OK);
    int peak = 0;
    for (int16_t v : samples) peak = std::max(peak, std::abs(int(v)));
    EXPECT_GT(peak, 3000);
    as->Release();
}

TEST_F(TrackDrops, TheRightButtonAddsAsChosenAndDropsNothingWithoutAudio) {
    OneAudioTrack();
    const std::string kick = Wav("Kick Loop 01.wav", 4);
    struct Case {
        const char* what;
        UINT answer;
        LONG tracks;  // after the drop
        LONG_PTR result;
    };
    const Case cases[] = {
        {"one-shot", kCmdAddAsOneShot, 2, 1},
        {"cancelled", 0, 2, 0},
        {"loop", kCmdAddAsLoop, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_addAs = c.answer;
        const POINT at = Below(Project_GetTrackCount(p) - 1, 20);  // a new last track
        EXPECT_EQ(Slot(List({kick}), at, kTvDropOver), kTvDropTaken);
        EXPECT_EQ(Slot(list_, at, kTvDropRight), c.result);
        Settle();
        EXPECT_EQ(view->dragSet, nullptr);
        ASSERT_EQ(Project_GetTrackCount(p), c.tracks);
    }
    EXPECT_EQ(Project_GetTrack(p, 1)->trackType, KWTRACKTYPE_ONESHOT);
    EXPECT_EQ(Project_GetTrack(p, 2)->trackType, KWTRACKTYPE_LOOP);

    // MIDI files alone: no menu, nothing dropped.
    g_addAs = kCmdAddAsLoop;
    const POINT at = Below(2, 20);
    const std::string tune = Midi("tune.mid");
    EXPECT_EQ(Slot(List({tune}), at, kTvDropOver), kTvDropTaken);
    EXPECT_EQ(Slot(list_, at, kTvDropRight), 0);
    EXPECT_EQ(Project_GetTrackCount(p), 3);
    EXPECT_EQ(view->dragSet, nullptr);
}

TEST_F(TrackDrops, WhileTheProgramRefusesDropsEveryPhaseSaysNo) {
    OneAudioTrack();
    const std::string kick = Wav("Kick Loop 01.wav", 4);
    g_app.flags |= kAppDropsRefused;
    const POINT at = Below(0, 20);
    ChopperDropInfo chop{tracks[0], 0, kBeat};
    for (int phase : {kTvDropOver, kTvDropLeave, kTvDropRight, kTvDropLeft}) {
        EXPECT_EQ(Slot(List({kick}), at, phase), kTvDropRefused) << phase;
        EXPECT_EQ(Slot(DragList(kOpenKindChopper, {&chop}), On(0), phase), kTvDropRefused) << phase;
    }
    EXPECT_EQ(view->dragSet, nullptr);
    EXPECT_EQ(Project_GetTrackCount(p), 1);
    EXPECT_EQ(Track_GetEventCount(tracks[0]), 4);
}

TEST_F(TrackDrops, ThreeFilesOverTheSecondLaneAimAtTheLanesBelowOrANewTrackBeforeAnotherKind) {
    const std::string a = Wav("a.wav", 4), b = Wav("b.wav", 4), c = Wav("c.wav", 4);
    // T0 and T1 audio, T2 MIDI: the third file makes a new track above T2, a 5-pixel bar 3
    // pixels above its lane.
    EXPECT_EQ(Slot(List({a, b, c}), On(1), kTvDropOver), kTvDropTaken);
    ASSERT_NE(view->dragSet, nullptr);
    ASSERT_EQ(view->dragSet->count, 3);
    EXPECT_EQ(Item(0)->targetIndex, 1);
    EXPECT_EQ(Item(1)->targetIndex, 2);
    EXPECT_EQ(Item(2)->targetIndex, 3);
    EXPECT_EQ(Item(0)->targetTrack, tracks[1]);
    const TrackViewLane* l1 = TrackView_GetLane(view, 1);
    EXPECT_EQ(Item(0)->outline.top, l1->lane.top + 3);
    EXPECT_EQ(Item(0)->outline.bottom, l1->lane.bottom - 4);
    const TrackViewLane* l2 = TrackView_GetLane(view, 2);
    EXPECT_EQ(Item(1)->targetTrack, nullptr);
    EXPECT_EQ(Item(1)->outline.top, l2->lane.top - 3);
    EXPECT_EQ(Item(1)->outline.bottom - Item(1)->outline.top, 5);
    // Past the last track: a virtual row of the default height.
    EXPECT_EQ(Item(2)->targetTrack, nullptr);
    EXPECT_EQ(Item(2)->outline.top, l2->lane.bottom + 3);
    EXPECT_EQ(Item(2)->outline.bottom, l2->lane.bottom + 3 + Prefs_Get()->trackHeight - 4);
    // A point just left of the track area counts as its left edge.
    const POINT edge{view->trackArea.pane.rect.left - 2, On(1).y};
    EXPECT_EQ(Slot(list_, edge, kTvDropOver), kTvDropTaken);
    EXPECT_EQ(Item(0)->outline.left, view->trackArea.pane.rect.left);
    EXPECT_EQ(Slot(nullptr, edge, kTvDropLeave), 0);
}

TEST_F(TrackDrops, HostileNamesAndFilesAreTakenSafely) {
    OneAudioTrack();
    const POINT at = Below(0, 20);
    // A long name with a format and a newline: a bounded, literal track name.
    {
        SCOPED_TRACE("hostile name");
        const std::string stem = "%n$s%s%x\nname" + std::string(180, 'x');
        const std::string path = dir_ + "/" + stem + ".wav";
        std::filesystem::rename(Wav("plain.wav", 4), path);  // sox reads % in output names
        EXPECT_EQ(Slot(List({path}), at, kTvDropOver), kTvDropTaken);
        EXPECT_EQ(Slot(list_, at, kTvDropLeft), 1);
        Settle();
        ASSERT_EQ(Project_GetTrackCount(p), 2);
        const std::string name = Project_GetTrack(p, 1)->name;
        EXPECT_EQ(name, ("%n$s%s%xname" + std::string(180, 'x')).substr(0, KWTRACK_NAME_MAX - 1));
    }
    // A path of a thousand characters: more than media names may be, so the drop says it
    // could not be read, and nothing is made.
    {
        SCOPED_TRACE("long path");
        std::string folder = dir_;
        while (folder.size() < 800) folder += "/" + std::string(200, 'd');
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/" + std::string(190, 'n') + ".wav";
        std::filesystem::copy_file(Wav("plain2.wav", 4), path);
        Boxes().clear();
        EXPECT_EQ(Slot(List({path}), at, kTvDropOver), kTvDropRefused);
        EXPECT_EQ(Slot(list_, at, kTvDropLeft), kTvDropRefused);
        EXPECT_EQ(Project_GetTrackCount(p), 2);
        EXPECT_EQ(Boxes().size(), 1u);
    }
    // A file that is no audio under an audio name: no track, the error box, the pool empty.
    {
        SCOPED_TRACE("garbage");
        const std::string path = dir_ + "/garbage.wav";
        FILE* f = std::fopen(path.c_str(), "wb");
        for (int i = 0; i < 4096; ++i) std::fputc((i * 7919) & 0xFF, f);
        std::fclose(f);
        Boxes().clear();
        const LONG pooled = GlobalPoolCount();
        EXPECT_EQ(Slot(List({path}), at, kTvDropOver), kTvDropRefused);
        EXPECT_EQ(Slot(list_, at, kTvDropLeft), kTvDropRefused);
        EXPECT_EQ(Project_GetTrackCount(p), 2);
        EXPECT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(GlobalPoolCount(), pooled);
    }
    // A file gone between the hover and the drop: the drop adds nothing, says so and fails.
    {
        SCOPED_TRACE("gone at the drop");
        const std::string path = Wav("gone.wav", 4);
        EXPECT_EQ(Slot(List({path}), at, kTvDropOver), kTvDropTaken);
        std::remove(path.c_str());
        Boxes().clear();
        const DWORD records = Records();
        EXPECT_EQ(Slot(list_, at, kTvDropLeft), 0);
        EXPECT_EQ(Project_GetTrackCount(p), 2);
        EXPECT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Records(), records);
    }
    // Sixty-four channels: a track that draws.
    {
        SCOPED_TRACE("64 channels");
        const std::string path = Wav("wide.wav", 0, "-r 8000 -c 64 -b 16");
        EXPECT_EQ(Slot(List({path}), at, kTvDropOver), kTvDropTaken);
        EXPECT_EQ(Slot(list_, at, kTvDropLeft), 1);
        Settle();
        ASSERT_EQ(Project_GetTrackCount(p), 3);
        tKWEVENT* e = nullptr;
        ASSERT_EQ(Event_Create(&e, p, Project_GetTrack(p, 2), 0, 2 * kBeat, 0, FALSE), S_OK);
        TrackView_OnUiChange(view, 0, 0x1 | 0x40000);
        FullRepaint();
    }
    // Only local files are taken.
    EXPECT_FALSE(TvDrop_IsLocalPath("http://host/a.wav"));
    EXPECT_FALSE(TvDrop_IsLocalPath("//server/share/a.wav"));
    EXPECT_FALSE(TvDrop_IsLocalPath("relative/a.wav"));
    EXPECT_TRUE(TvDrop_IsLocalPath("/home/u/a.wav"));
}

TEST_F(TrackDrops, TrackNamesAreThePrintableStemOfTheFileName) {
    struct Case {
        const char* path;
        const char* name;
        int size;
    };
    const Case cases[] = {
        {"/a/b/Kick Loop 01.wav", "Kick Loop 01", 128},
        {"/a/.hidden", ".hidden", 128},
        {"/a/tab\there\x7f.wav", "tabhere", 128},
        {"/a/bad\xff\xfe utf.wav", "bad?? utf", 128},
        {"/a/cut\xc3\xa9.wav", "cut", 5},  // no half character at the end
        {"/a/\xc3\xa9t\xc3\xa9.aif", "\xc3\xa9t\xc3\xa9", 128},
    };
    for (const Case& c : cases) {
        char out[128];
        TvDrop_TrackNameFromPath(c.path, out, c.size);
        EXPECT_STREQ(out, c.name) << c.path;
    }
}

TEST_F(TrackDrops, ADragShowsItsMarkAndInvertedOutlinesThatDrawingAgainErases) {
    const std::string a = Wav("a.wav", 4), b = Wav("b.wav", 4);
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    auto at = [&](const std::vector<uint32_t>& v, int x, int y) { return v[static_cast<size_t>(y) * w + x]; };
    ASSERT_TRUE(kwplat::WinReadWindowPixels(hwnd, px, w, h));
    const std::vector<uint32_t> plain = FullRepaint();
    const TrackViewLane* l1 = TrackView_GetLane(view, 1);
    ASSERT_NE(l1, nullptr);
    const RECT col = TrackList_State(view)->headerColumn;
    const int markX = (col.left + col.right) / 2, markY = l1->lane.top;

    // Two files over T1: new lanes go in above T1, where the track list shows the mark.
    EXPECT_EQ(Slot(List({a, b}), On(1), kTvDropOver), kTvDropTaken);
    UpdateWindow(hwnd);
    EXPECT_NE(at(Pixels(), markX, markY), at(plain, markX, markY));
    EXPECT_TRUE(kwtest::SaveWindowPng(frame_, kwtest::ScreenshotDir("trackview") + "/drop_files_hover.png"));
    EXPECT_EQ(Slot(nullptr, On(1), kTvDropLeave), 0);
    UpdateWindow(hwnd);
    EXPECT_EQ(at(Pixels(), markX, markY), at(plain, markX, markY));

    // Dragged events: two-pixel inverted frames a beat to the right of T0's first events.
    tKWLIST* events = nullptr;
    ASSERT_EQ(KwList_CreateExZ(&events, sizeof(void*), 0, 16, 0, 0, 0, 0), S_OK);
    for (LONG i = 0; i < 2; ++i) {
        void* word = Track_GetEvent(tracks[0], i);
        KwList_InsertList(events, -1, &word, 1);
    }
    view->dragSet = TvPaint_BuildDragSet(view, events);
    ASSERT_NE(view->dragSet, nullptr);
    const TrackViewLane* l0 = TrackView_GetLane(view, 0);
    for (int i = 0; i < TvPaint_DragSetCount(view->dragSet); ++i) {
        tKWEVENT* e = TvPaint_DragSetEvent(view->dragSet, i);
        const RECT r = {TrackView_TimeToX(view, e->start + kBeat), l0->lane.top,
                        TrackView_TimeToX(view, Event_GetEndTicks(e) + kBeat), l0->lane.bottom};
        TvPaint_SetDragOutline(view->dragSet, i, &r);
    }
    const RECT first = TvPaint_DragOutline(view->dragSet, 0);
    const int fx = first.left, fy = (first.top + first.bottom) / 2;
    TvPaint_RedrawDragOutlines(view, view->dragSet, nullptr);
    const std::vector<uint32_t> shown = Pixels();
    EXPECT_EQ((at(shown, fx, fy) ^ at(plain, fx, fy)) & 0xFFFFFFu, 0xFFFFFFu);
    EXPECT_EQ(at(shown, fx + 5, fy), at(plain, fx + 5, fy));  // inside the frame: untouched
    // A repaint wipes the lanes and draws the showing outlines again.
    EXPECT_EQ(FullRepaint(), shown);
    EXPECT_TRUE(kwtest::SaveWindowPng(frame_, kwtest::ScreenshotDir("trackview") + "/drop_event_outlines.png"));
    // Inverting is its own undoing.
    TvPaint_DrawDragOutlines(view, view->dragSet, nullptr);
    EXPECT_EQ(Pixels(), plain);
    TvPaint_FreeDragSet(&view->dragSet);
    EXPECT_EQ(view->dragSet, nullptr);
    KwList_Destroy(events);
}

TEST_F(TrackDrops, ADropIsOneStepWithEachNewTrackInANestedOne) {
    OneAudioTrack();
    const std::string a = Wav("a.wav", 4), b = Wav("b.wav", 4);
    std::vector<std::string> opened;  // depth and name of each named transaction
    UndoServices_Install(&kSpiedUndo);
    g_transactions.clear();
    const POINT at = Below(0, 20);
    EXPECT_EQ(Slot(List({a, b}), at, kTvDropOver), kTvDropTaken);
    EXPECT_EQ(Slot(list_, at, kTvDropLeft), 1);
    Settle();
    int depth = 0;
    for (const std::string& t : g_transactions) {
        if (t.back() == '{') {
            if (t == "DropOpDrop{" || t == "DDSMakeDropTrack{") opened.push_back(std::to_string(depth) + " " + t);
            ++depth;
        } else {
            --depth;
        }
    }
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(opened, (std::vector<std::string>{"0 DropOpDrop{", "1 DDSMakeDropTrack{", "1 DDSMakeDropTrack{"}));
    EXPECT_EQ(Project_GetTrackCount(p), 3);
    EXPECT_EQ(Records(), 1u);

    // Audio beside a project video becomes one event from 0 over the whole media.
    tKWTRACK* t = Project_GetTrack(p, 1);
    ASSERT_EQ(Cmd_SetTrackType(t, KWTRACKTYPE_ONESHOT, nullptr, FALSE), S_OK);
    Settle();
    ASSERT_EQ(TrkDropFile_AddOneShotEvent(p, t), S_OK);
    ASSERT_EQ(Track_GetEventCount(t), 1);
    EXPECT_EQ(Track_GetEvent(t, 0)->start, 0);
    EXPECT_NEAR(static_cast<double>(Event_GetEndTicks(Track_GetEvent(t, 0))), 2.0 * kBeat, 2.0);  // a second
}

TEST_F(TrackDrops, PlugInsDroppedOnAnAudioTrackJoinItsChainInOneStep) {
    TestEffects();
    PlugInNodeInfo gain{TestFx_ClassId(kFxGain), "Gain", 0, nullptr};
    PlugInNodeInfo dc{TestFx_ClassId(kFxDc), "Dc", 0, nullptr};
    PlugInNodeInfo folder{GUID_NULL, "Folder", PIN_FOLDER, nullptr};
    // Taken over an audio lane, refused over the MIDI track's.
    EXPECT_EQ(Slot(DragList(kOpenKindPlugIn, {&gain, &dc}), On(0), kTvDropOver), kTvDropTaken);
    EXPECT_EQ(Slot(list_, On(2), kTvDropOver), kTvDropRefused);
    EXPECT_EQ(Slot(list_, On(0), kTvDropLeft), 1);
    EXPECT_EQ(Chain(tracks[0]), (std::vector<CLSID>{gain.classId, dc.classId}));
    EXPECT_EQ(Records(), 1u);
    EXPECT_EQ(TopRecordName(), "Track FX Change");
    ASSERT_NE(FxChain_GetWindow(), nullptr);
    EXPECT_EQ(FxChain_GetWindow()->track, tracks[0]);
    EXPECT_EQ(FxChain_GetWindow()->tabCount, 2);
    if (HWND fx = FxChain_GetWindow()->pane) {
        kwtest::PumpMessages();
        RedrawWindow(fx, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        EXPECT_TRUE(kwtest::SaveWindowPng(fx, kwtest::ScreenshotDir("reach") + "/fx_window_after_drop.png"));
    }
    EXPECT_TRUE(Boxes().empty());
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(Track_GetFxCount(tracks[0]), 0);

    // A chain one short of full: the first goes on, the second is refused, and the box says so.
    for (int i = 0; i < 31; ++i) ASSERT_EQ(Track_AddFxByClsid(p, tracks[1], dc.classId), S_OK);
    Undo_Reset(Project_GetUndoStore(p));
    EXPECT_EQ(Slot(DragList(kOpenKindPlugIn, {&gain, &dc}), On(1), kTvDropOver), kTvDropTaken);
    EXPECT_EQ(Slot(list_, On(1), kTvDropLeft), 1);
    EXPECT_EQ(Track_GetFxCount(tracks[1]), 32);
    EXPECT_EQ(Chain(tracks[1])[31], gain.classId);
    EXPECT_EQ(Records(), 1u);
    EXPECT_EQ(Boxes().size(), 1u);

    // While only track plug-ins may go on tracks, plain effects are refused and add nothing.
    Prefs_Get()->allowAnyFXAsTrackInsert = 0;
    EXPECT_EQ(Slot(DragList(kOpenKindPlugIn, {&gain}), On(0), kTvDropOver), kTvDropRefused);
    Boxes().clear();
    EXPECT_EQ(Slot(list_, On(0), kTvDropLeft), 1);
    EXPECT_EQ(Track_GetFxCount(tracks[0]), 0);
    EXPECT_EQ(Records(), 1u);
    EXPECT_EQ(Boxes().size(), 1u);
    Prefs_Get()->allowAnyFXAsTrackInsert = 1;
    // A folder of the plug-in explorer is no plug-in.
    EXPECT_EQ(Slot(DragList(kOpenKindPlugIn, {&folder}), On(0), kTvDropOver), kTvDropRefused);
    EXPECT_EQ(Slot(list_, On(0), kTvDropLeft), 0);
    EXPECT_EQ(Track_GetFxCount(tracks[0]), 0);
}

TEST_F(TrackDrops, APackageReplacesATracksChainAndAsksWhenPartOfItFails) {
    TestEffects();
    App_SetMsgBoxHook(AnswerBox, nullptr);
    const CLSID gain = TestFx_ClassId(kFxGain), dc = TestFx_ClassId(kFxDc);
    IKWGraphBuilder* graph = nullptr;
    ASSERT_EQ(KwAudio_CreateGraphObject(&graph), S_OK);
    graph->Init(0, nullptr, nullptr);
    EXPECT_EQ(graph->AddFilter(gain, u"Gain", nullptr), S_OK);
    EXPECT_EQ(graph->AddFilter(dc, u"Dc", nullptr), S_OK);
    tKWFXPACKAGEINFO package{};
    package.Guid = GUID{0x0D70B68A, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    std::strcpy(package.Name, "Vocal Chain");
    package.Type = 4;
    const HRESULT saved = FXPackage_SavePackage(graph, &package);
    graph->Release();
    ASSERT_EQ(saved, S_OK);
    PlugInNodeInfo info{package.Guid, "Vocal Chain", PIN_PACKAGE, nullptr};
    ASSERT_EQ(Track_AddFxByClsid(p, tracks[0], dc), S_OK);
    Undo_Reset(Project_GetUndoStore(p));

    EXPECT_EQ(Slot(DragList(kOpenKindPackage, {&info}), On(0), kTvDropOver), kTvDropTaken);
    EXPECT_EQ(Slot(list_, On(2), kTvDropOver), kTvDropRefused);
    EXPECT_EQ(Slot(list_, On(0), kTvDropLeft), 1);
    EXPECT_EQ(Chain(tracks[0]), (std::vector<CLSID>{gain, dc}));
    EXPECT_EQ(Records(), 1u);
    EXPECT_EQ(TopRecordName(), "Track FX Chain Change");
    ASSERT_NE(FxChain_GetWindow(), nullptr);
    EXPECT_EQ(FxChain_GetWindow()->track, tracks[0]);
    EXPECT_TRUE(Boxes().empty());
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(Chain(tracks[0]), std::vector<CLSID>{dc});
    // Only track plug-ins on tracks: a package not marked as holding only those is refused.
    Prefs_Get()->allowAnyFXAsTrackInsert = 0;
    EXPECT_EQ(Slot(list_, On(0), kTvDropOver), kTvDropRefused);
    Prefs_Get()->allowAnyFXAsTrackInsert = 1;

    // The DC effect no longer installed: the package does not load whole, and the box asks.
    char key[120];
    std::snprintf(key, sizeof key, "%s\\", KWPLUGIN_CACHE_KEY);
    PlatformGuidToStringA(dc, key + std::strlen(key), CHARS_IN_GUID);
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, key), ERROR_SUCCESS);
    struct Case {
        const char* what;
        int answer;
        std::vector<CLSID> chain;
        bool packageKept;
    };
    const Case cases[] = {
        {"no: nothing changes", IDNO, {dc}, true},
        {"yes: what loads replaces the chain", IDYES, {gain}, true},
        {"delete: the package goes", KWID_DELETE, {gain}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_boxAnswer = c.answer;
        Boxes().clear();
        EXPECT_EQ(Slot(DragList(kOpenKindPackage, {&info}), On(0), kTvDropLeft), 1);
        EXPECT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Chain(tracks[0]), c.chain);
        tKWFXPACKAGEINFO stored{};
        EXPECT_EQ(FXPackage_GetPackageInfo(package.Guid, &stored) == S_OK, c.packageKept);  // 1: none stored
    }
}

TEST_F(TrackDrops, AChopperSelectionBecomesAnEventOnALaneOrANewTrackOnTheHeaders) {
    ChopperDropInfo chop{tracks[0], kBeat / 2, kBeat};
    Prefs_Get()->disableQuickfadesOnEventsCreatedInChopper = 1;
    // Over T1's lane the outline stays on the chopper's own track, a two-pixel frame.
    const POINT at{TrackView_TimeToX(view, 9 * kBeat) + 1, On(1).y};
    EXPECT_EQ(Slot(DragList(kOpenKindChopper, {&chop}), at, kTvDropOver), kTvDropTaken);
    ASSERT_NE(view->dragSet, nullptr);
    EXPECT_EQ(view->dragSet->thickness, 2);
    EXPECT_EQ(Item(0)->targetTrack, tracks[0]);
    EXPECT_FALSE(Marks()->dropMarkShown);
    const LONG before = Track_GetEventCount(tracks[0]);  // two beats at 0, 4, 8 and 12
    EXPECT_EQ(Slot(list_, at, kTvDropLeft), 1);
    EXPECT_EQ(view->dragSet, nullptr);
    ASSERT_EQ(Track_GetEventCount(tracks[0]), before + 1);
    tKWEVENT* made = nullptr;
    for (LONG i = 0; i < Track_GetEventCount(tracks[0]); ++i)
        if (Track_GetEvent(tracks[0], i)->start == 9 * kBeat) made = Track_GetEvent(tracks[0], i);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->length, kBeat);
    EXPECT_EQ(made->mediaOffset, kBeat / 2);
    EXPECT_NE(made->flags & KWEVENT_FLAG_NEWSWITCH, 0u);
    EXPECT_EQ(Event_GetEndTicks(Track_GetEvent(tracks[0], 2)), 9 * kBeat);  // the one it landed on gave way
    EXPECT_EQ(Records(), 1u);
    EXPECT_EQ(TopRecordName(), "Add Event");
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    ASSERT_EQ(Track_GetEventCount(tracks[0]), before);
    EXPECT_EQ(Event_GetEndTicks(Track_GetEvent(tracks[0], 2)), 10 * kBeat);

    // Over the headers: the Chopper's selection saved as a file becomes a new track where the
    // mark is, and the track that had the focus keeps it. The Chopper follows the focus track,
    // so T0 has the focus; the display changes the focus and the pane post run before the
    // selection is made (a track change resets it).
    TrackList_SelectTrack(view, 0, 0, FALSE);
    ASSERT_NE(Chopper_ShowPane(g_app.context, FALSE), nullptr);
    ASSERT_TRUE(shelltest::PumpUntil([] { return true; }));
    ASSERT_EQ(Chopper_GetTrack(), tracks[0]);
    Chopper_SetSelection(0, 5000000);  // the first half second of T0's media
    const RECT col = TrackList_State(view)->headerColumn;
    const POINT header{(col.left + col.right) / 2, On(1).y};
    EXPECT_EQ(Slot(DragList(kOpenKindChopper, {&chop}), header, kTvDropOver), kTvDropTaken);
    EXPECT_TRUE(Marks()->dropMarkShown);
    EXPECT_EQ(Marks()->dropIndex, 1);
    // The save dialog takes the proposed name.
    cdtest::Script({[] { cdtest::Keys({VK_RETURN}); }});
    EXPECT_EQ(Slot(list_, header, kTvDropLeft), 1);
    cdtest::StopScript();
    EXPECT_FALSE(cdtest::g_gaveUp);
    Settle();
    ASSERT_EQ(Project_GetTrackCount(p), 4);
    const std::string made1 = Project_GetTrack(p, 1)->name;
    EXPECT_EQ(made1.rfind("T0 - Chopped", 0), 0u) << made1;
    EXPECT_EQ(view->focusTrack, 0);
    EXPECT_FALSE(Marks()->dropMarkShown);
    Chopper_ShowPane(g_app.context, TRUE);
}

}  // namespace

namespace {

// The uses a file's media has: in the project's pool, in the process-wide pool, and in all.
struct PoolUses {
    LONG project, global, media;
    bool operator==(const PoolUses&) const = default;
};
PoolUses UsesOf(tKWPROJECT* p, const std::string& path) {
    PoolUses u{-1, -1, -1};
    MediaPoolNode* n = MediaPool_FindNode(Project_GetMediaPool(p), path.c_str());
    if (n && !MediaPool_IsEnd(n)) {
        u.project = n->useCount;
        u.media = n->media->useCount;
    }
    MediaPoolNode* g = MediaPool_FindNode(MediaPool_GetGlobal(), path.c_str());
    if (g && !MediaPool_IsEnd(g)) u.global = g->useCount;
    return u;
}

// A drop leaves the file with the uses of its tracks only, and hovering over a file a track
// already plays, then leaving, gives back no use the hover never took.
TEST_F(TrackDrops, AHoverAndADropKeepOnlyTheTracksUsesOfAFile) {
    OneAudioTrack();
    const std::string kick = Wav("Kick Loop 01.wav", 4);
    const POINT at = Below(0, 20);
    EXPECT_EQ(Slot(List({kick}), at, kTvDropOver), kTvDropTaken);
    EXPECT_EQ(Slot(list_, at, kTvDropLeft), 1);
    Settle();
    ASSERT_EQ(Project_GetTrackCount(p), 2);
    tKWTRACK* t = Project_GetTrack(p, 1);
    ASSERT_NE(t->media, nullptr);
    const PoolUses dropped = UsesOf(p, kick);
    EXPECT_EQ(dropped.project, 1) << "the track's use alone";
    EXPECT_EQ(dropped.media, 1);
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(Slot(List({kick}), Below(1, 20), kTvDropOver), kTvDropTaken);
        EXPECT_EQ(Slot(nullptr, Below(1, 20), kTvDropLeave), 0);
        const PoolUses after = UsesOf(p, kick);
        EXPECT_TRUE(after == dropped) << after.project << " " << after.global << " " << after.media;
        ASSERT_EQ(MediaPool_FindNode(Project_GetMediaPool(p), kick.c_str())->media, t->media);
    }
}

}  // namespace
