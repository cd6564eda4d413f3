// Track media over real WAV files made by sox and opened through the media pool: assigning a
// media (type from its loop information, refused without a stream of the track's kind),
// loop/one-shot conversions keeping event lengths in the right unit, the loop memory
// question, taking the media's loop information, and media gone offline on disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/base/prefs.h"
#include "app/project/media/bgops.h"
#include "app/project/media/loopfile.h"
#include "app/project/media/media.h"
#include "app/project/media/medialoop.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/tests/mediaio.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "app/project/model/trackmedia.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/dialog.h"
#include "testing/tools.h"

namespace {

constexpr LONGLONG Q = 24576;        // a quarter note
constexpr LONGLONG QTIME = 5000000;  // its time at 120 BPM

struct Asked {
    int count = 0;
    int answer = IDNO;
    std::string text;
};

int AnswerBox(void* data, HWND, const char* text, const char*, unsigned) {
    auto* a = static_cast<Asked*>(data);
    ++a->count;
    a->text = text;
    return a->answer;
}

class TrackMediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        Prefs_SetDefaults(Prefs_Get());
        Prefs_SetDefaults(Prefs_Get());
        ASSERT_NO_FATAL_FAILURE(io.Start());
        dir = kwtest::MakeTempDir("trackmedia");
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        // Questions are answered by the test on this (the UI) thread.
        KwMsgBoxSetAppData(nullptr, nullptr, "trackmedia");
        ASSERT_EQ(KwMsgBoxSetHook(AnswerBox, &asked), 1);
    }
    void TearDown() override {
        KwMsgBoxSetHook(nullptr, nullptr);
        BgOps_WaitUntilIdle();
        BgOps_RunCompletions();
        if (p) Project_Destroy(p, FALSE);
        MediaPool_DestroyGlobal();
        Prefs_SetDefaults(Prefs_Get());
        io.Stop();
    }
    // A sine WAV of the given rate, channels and seconds, opened in the project's pool.
    tKWMEDIA* Wav(const std::string& name, const char* rate, const char* channels, const char* seconds,
                  const tKWLOOPCHUNK* head = nullptr) {
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(kwtest::SoxMake(path, std::string("-n -r ") + rate + " -c " + channels + " -b 16",
                                    std::string("synth ") + seconds + " sine 200"));
        if (head) {
            BYTE bytes[24];
            std::memcpy(bytes, head, sizeof(bytes));
            EXPECT_EQ(MediaLoopFile_WriteHead(path.c_str(), bytes), S_OK);
        }
        tKWMEDIA* m = nullptr;
        EXPECT_EQ(MediaPool_OpenMedia(&p->mediaPool, path.c_str(), &m, 0, nullptr), S_OK);
        if (m && head) {
            EXPECT_EQ(Media_ReadLoopInfo(m), S_OK);
        }
        return m;
    }
    tKWTRACK* Track(DWORD kind = KWTRACK_AUDIO) {
        tKWTRACK* t = nullptr;
        EXPECT_EQ(Project_CreateTrack(&t, p, kind, -1, "media"), S_OK);
        return t;
    }

    mediatest::MediaIO io{"trackmediaplugins"};
    std::string dir;
    tKWPROJECT* p = nullptr;
    Asked asked;
};

TEST_F(TrackMediaTest, AssignedMediaTakesTheTypeOfItsLoopInformation) {
    tKWMEDIA* plain = Wav("plain.wav", "8000", "1", "1");
    const tKWLOOPCHUNK loop{0, 60, 0, 0.0f, 4, 4, 4, 120.0f};
    tKWMEDIA* looped = Wav("loop.wav", "8000", "1", "2", &loop);
    ASSERT_TRUE(plain && looped);

    // Without loop information the length decides, by the preference's bounds: one second is
    // a loop between the default half second and thirty seconds, a one-shot below two seconds.
    tKWTRACK* a = Track();
    EXPECT_EQ(Track_AssignMedia(a, plain, 0, 0, FALSE), S_OK);
    EXPECT_EQ(a->media, plain);
    EXPECT_EQ(a->trackType, KWTRACKTYPE_LOOP);
    EXPECT_EQ(a->mediaLength, 10000000);
    Prefs_Get()->loopOpenMinimum = 2000;
    tKWTRACK* shot = Track();
    EXPECT_EQ(Track_AssignMedia(shot, plain, 0, 0, FALSE), S_OK);
    EXPECT_EQ(shot->trackType, KWTRACKTYPE_ONESHOT);
    Prefs_Get()->loopOpenMinimum = 500;

    tKWTRACK* b = Track();
    EXPECT_EQ(Track_AssignMedia(b, looped, 0, 0, FALSE), S_OK);
    EXPECT_EQ(b->trackType, KWTRACKTYPE_LOOP);
    EXPECT_EQ(b->mediaLength, 20000000);

    // Loaded: a loop's audio is held in memory once the call returns.
    tKWTRACK* c = Track();
    EXPECT_EQ(Track_AssignMedia(c, looped, TRUE, 0, TRUE), S_OK);
    BgOps_RunCompletions();
    EXPECT_EQ(c->trackType, KWTRACKTYPE_LOOP);
    EXPECT_TRUE(looped->memHeld);

    // A MIDI track cannot take a media without a MIDI stream; nothing changes.
    tKWTRACK* midi = Track(KWTRACK_MIDI);
    EXPECT_EQ(Track_AssignMedia(midi, plain, 0, 0, FALSE), KWERR_NOMEDIASTREAM);
    EXPECT_EQ(midi->media, nullptr);
    // The project pool counts the two tracks that use it; the global pool's use while the
    // media was prepared is gone again.
    EXPECT_EQ(MediaPool_GetNodeUseCount(MediaPool_FindNode(&p->mediaPool, plain->fileName)), 2);
    EXPECT_EQ(MediaPool_FindNode(MediaPool_GetGlobal(), plain->fileName) ? 0 : -1, 0);
}

TEST_F(TrackMediaTest, ConversionsKeepEventLengthsInTheUnitOfTheType) {
    Prefs_Get()->loopOpenMinimum = 5000;  // files under five seconds open as one-shots
    tKWMEDIA* m = Wav("conv.wav", "8000", "1", "2");
    tKWTRACK* t = Track();
    ASSERT_EQ(Track_AssignMedia(t, m, 0, 0, FALSE), S_OK);
    ASSERT_EQ(t->trackType, KWTRACKTYPE_ONESHOT);
    tKWEVENT* e = nullptr;
    ASSERT_EQ(Event_Create(&e, p, t, Q, 2 * Q, 0, FALSE), S_OK);
    EXPECT_EQ(e->length, 2 * QTIME);  // one-shots keep time

    EXPECT_EQ(Track_ConvertToLoop(t), S_OK);
    EXPECT_EQ(t->trackType, KWTRACKTYPE_LOOP);
    EXPECT_EQ(e->length, 2 * Q);
    EXPECT_EQ(t->media, m);
    EXPECT_EQ(Track_ConvertToOneShot(t), S_OK);
    EXPECT_EQ(t->trackType, KWTRACKTYPE_ONESHOT);
    EXPECT_EQ(e->length, 2 * QTIME);
    EXPECT_EQ(Track_ConvertToOneShot(t), E_INVALIDARG);

    // From beat-mapped the beat-mapped offset moves into the events' own offsets.
    t->trackType = KWTRACKTYPE_BEATMAPPED;
    Track_EventLengthsToTicks(t);
    Track_SetBeatmapOffset(t, 3000000, FALSE);
    e->mediaOffset = 1000000;
    EXPECT_EQ(Track_ConvertToLoop(t), S_OK);
    EXPECT_EQ(e->mediaOffset, 4000000);
    EXPECT_EQ(e->length, 2 * Q);
}

TEST_F(TrackMediaTest, BigLoopsAskBeforeTheChange) {
    // 27 s of 48 kHz stereo 16-bit audio: 5,184,000 bytes, shown as 4.9 MB (tenths of 102,400).
    // Files up to thirty seconds open as one-shots here.
    Prefs_Get()->loopOpenMinimum = 30000;
    tKWMEDIA* big = Wav("big.wav", "48000", "2", "27");
    tKWMEDIA* small = Wav("small.wav", "8000", "1", "1");
    tKWTRACK* t = Track();
    ASSERT_EQ(Track_AssignMedia(t, big, 0, 0, FALSE), S_OK);
    EXPECT_EQ(Track_GetAudioBytes(t), 5184000);

    LONG_PTR out = 7;
    asked.answer = IDNO;
    EXPECT_EQ(Track_ConfirmLoopMemory(t, KWTRACKTYPE_LOOP, TRUE, &out), KWERR_CANCELLED);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(asked.count, 1);
    EXPECT_NE(asked.text.find("media"), std::string::npos);
    EXPECT_NE(asked.text.find("5.0 Megabytes"), std::string::npos) << asked.text;
    EXPECT_EQ(t->trackType, KWTRACKTYPE_ONESHOT);  // a refused change changes nothing
    asked.answer = IDYES;
    EXPECT_EQ(Track_ConfirmLoopMemory(t, KWTRACKTYPE_LOOP, TRUE, &out), S_OK);
    EXPECT_EQ(asked.count, 2);
    // The change itself: the media opened for a loop on the worker, the track a loop.
    EXPECT_EQ(t->trackType, KWTRACKTYPE_LOOP);
    EXPECT_TRUE(big->memHeld);
    // To the type it has, to another type, or without the ask flag: no question.
    EXPECT_EQ(Track_ConfirmLoopMemory(t, KWTRACKTYPE_LOOP, TRUE, &out), S_OK);
    EXPECT_EQ(Track_ConfirmLoopMemory(t, KWTRACKTYPE_ONESHOT, TRUE, &out), S_OK);
    EXPECT_EQ(t->trackType, KWTRACKTYPE_ONESHOT);
    EXPECT_EQ(Track_ConfirmLoopMemory(t, KWTRACKTYPE_LOOP, FALSE, &out), S_OK);
    EXPECT_EQ(t->trackType, KWTRACKTYPE_LOOP);
    EXPECT_EQ(asked.count, 2);
    EXPECT_EQ(Track_ConfirmLoopMemory(t, 5, TRUE, &out), E_INVALIDARG);

    tKWTRACK* s = Track();
    ASSERT_EQ(Track_AssignMedia(s, small, 0, 0, FALSE), S_OK);
    EXPECT_EQ(Track_ConfirmLoopMemory(s, KWTRACKTYPE_LOOP, TRUE, &out), S_OK);
    EXPECT_EQ(asked.count, 2);
    EXPECT_EQ(s->trackType, KWTRACKTYPE_LOOP);
}

TEST_F(TrackMediaTest, MediaLoopInformationSetsTypeAndTempo) {
    Prefs_Get()->loopOpenMinimum = 5000;  // files under five seconds open as one-shots
    tKWMEDIA* m = Wav("apply.wav", "8000", "1", "2");
    tKWTRACK* t = Track();
    ASSERT_EQ(Track_AssignMedia(t, m, 0, 0, FALSE), S_OK);
    tKWEVENT* e = nullptr;
    ASSERT_EQ(Event_Create(&e, p, t, 0, 4 * Q, 0, FALSE), S_OK);
    Track_SetOriginalTempo(t, 90.0f);
    Prefs_Get()->preservePitchBeatmapped = TRUE;
    BOOL oneShot = FALSE;
    EXPECT_EQ(Track_ApplyMediaLoopInfo(t, &oneShot), S_OK);
    EXPECT_TRUE(oneShot);
    EXPECT_EQ(t->trackType, KWTRACKTYPE_ONESHOT);
    EXPECT_FLOAT_EQ(Track_GetOriginalTempo(t), 120.0f);  // the project's tempo at tick 0
    EXPECT_EQ(e->length, 4 * QTIME);
    EXPECT_TRUE(t->flags & KWTRACK_FLAG_PRESERVEPITCH);

    t->trackType = KWTRACKTYPE_BEATMAPPED;
    EXPECT_EQ(Track_ApplyMediaLoopInfo(t, &oneShot), E_INVALIDARG);
}

TEST_F(TrackMediaTest, OfflineChangedMediaLeavesItsTrack) {
    tKWMEDIA* m = Wav("gone.wav", "8000", "1", "1");
    tKWTRACK* t = Track();
    ASSERT_EQ(Track_AssignMedia(t, m, 0, 0, FALSE), S_OK);
    tKWEVENT* e = nullptr;
    ASSERT_EQ(Event_Create(&e, p, t, 0, Q, 0, FALSE), S_OK);
    int released = 0;
    static int* counter;
    counter = &released;
    e->renderBlock.release = [](void*) { ++*counter; };
    m->flags |= KWMEDIA_CHANGED;
    t->flags &= ~KWTRACK_FLAG_REBUILD;
    Project_InvalidateChangedMediaEvents(p);
    EXPECT_EQ(released, 1);
    EXPECT_TRUE(t->flags & KWTRACK_FLAG_REBUILD);
    e->renderBlock.release = nullptr;

    m->flags |= KWMEDIA_OFFLINE;
    Project_ReloadChangedMedia(p);
    EXPECT_EQ(t->media, nullptr);
}

}  // namespace
