// The current project's media files: when they may be closed and closing them, handing the
// selected tracks' files to external editors, relinking tracks to another media, the media
// error dialog's answers while missing media are resolved, and the re-check of files that
// went missing on disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/project/document/current.h"
#include "app/project/document/projmedia.h"
#include "app/project/document/tests/doctest.h"
#include "app/project/media/mediajobs.h"
#include "app/project/model/track.h"
#include "kernel/foundation/errors.h"
#include "platform/clock.h"
#include "testing/testenv.h"

namespace {

namespace fs = std::filesystem;

// The playing transport of the case that needs one.
std::unique_ptr<doctest::PlayingTransport> playing;

// Works on real WAV files in a temporary folder, opened into the media pool of a current project
// and put on tracks, and then closes, replaces, breaks or moves them. The commands under test look
// at shared state, such as the busy count, the frame's time stamp, the transport and the worker,
// so each test brings that to a known value first. Dialogs and the editor launcher are replaced by
// plain functions that record the call and give a prepared answer. Where a command may leave work
// to the background worker, the test waits for it to be idle before it looks at tracks and media.
class MediaFilesTest : public doctest::DocTest {
protected:
    // The base set-up comes first because UseMedia and the teardown rely on it. The skip returns
    // from here, so dir and p stay unset and the test body does not run. The project is freed by
    // the base teardown, being the current one.
    void SetUp() override {
        doctest::DocTest::SetUp();
        if (!UseMedia()) GTEST_SKIP() << "sox is not installed";
        dir = kwtest::MakeTempDir("projmedia");
        p = MakeCurrent();
    }
    // The result code is dropped; m starts as null, so a call that sets nothing hands back null.
    tKWMEDIA* Open(const std::string& path, DWORD flags = 0) {
        tKWMEDIA* m = nullptr;
        MediaPool_OpenMedia(&p->mediaPool, path.c_str(), &m, flags, nullptr);
        return m;
    }
    // A null media leaves the track without any, which the selection test uses.
    tKWTRACK* TrackOn(tKWMEDIA* m, DWORD type = KWTRACKTYPE_ONESHOT) {
        tKWTRACK* t = nullptr;
        EXPECT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "t"), S_OK);
        if (m) {
            EXPECT_EQ(Track_ReplaceMedia(t, m, type), S_OK);
        }
        return t;
    }
    // Looks the pool entry up by file name, so the media must still be in the project's pool.
    LONG Uses(tKWMEDIA* m) { return MediaPool_GetNodeUseCount(MediaPool_FindNode(&p->mediaPool, m->fileName)); }

    std::string dir;
    tKWPROJECT* p = nullptr;
};

TEST_F(MediaFilesTest, MediaAreReleasedOnlyWhenNothingHoldsThem) {
    // Puts the last frame activity ten seconds back, so that the frame counts as idle and each
    // case below has only its own obstacle.
    Frame_LastTimeStamp = timeGetTime() - 10000;
    EXPECT_EQ(Project_CanReleaseMedia(p), 1);
    EXPECT_EQ(Project_CanReleaseMediaNow(p), 1);
    struct Case {
        const char* what;
        void (*set)();
        void (*reset)();
    };
    // Each row sets one obstacle and takes it away again before the next. The lambdas capture
    // nothing, as plain function pointers require, so they reach only globals; that is why the
    // playing transport lives outside the test.
    const Case cases[] = {
        {"a render holds the media", [] { InterlockedIncrement(&MediaBusyCount); },
         [] { InterlockedDecrement(&MediaBusyCount); }},
        {"the frame was active just now", [] { Frame_LastTimeStamp = timeGetTime(); },
         [] { Frame_LastTimeStamp = timeGetTime() - 10000; }},
        {"the transport plays", [] { playing = std::make_unique<doctest::PlayingTransport>(); }, [] { playing.reset(); }},
    };
    for (const Case& c : cases) {
        c.set();
        EXPECT_EQ(Project_CanReleaseMedia(p), 0) << c.what;
        EXPECT_EQ(Project_CanReleaseMediaNow(p), 0) << c.what;
        c.reset();
    }
    // A busy worker is no obstacle to the general question, only to releasing at this moment.
    QueueBlocker();
    EXPECT_EQ(Project_CanReleaseMedia(p), 1);
    EXPECT_EQ(Project_CanReleaseMediaNow(p), 0);  // the worker is busy
    // The blocker does not end by itself, so waiting without cancelling first would never return.
    BgOps_CancelAll();
    BgOps_WaitUntilIdle();

    // Releasing: the files of used media are closed, unused media leave the pool.
    tKWMEDIA* used = Open(Wav(dir + "/used.wav", "0.1"));
    TrackOn(used);
    tKWMEDIA* unused = nullptr;
    // Opened in the global pool and given no track, so nothing holds it.
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), Wav(dir + "/unused.wav", "0.1").c_str(), &unused, 0, nullptr),
              S_OK);
    ASSERT_FALSE(used->flags & KWMEDIA_OFFLINE);
    // Cleared so that the bits checked at the end can only come from the release.
    UiDirtyFlags = {};
    ASSERT_EQ(Project_ReleaseMediaFiles(p), S_OK);
    // Media with a track stay in the pool with their file closed and are marked offline.
    EXPECT_TRUE(used->flags & KWMEDIA_OFFLINE);
    EXPECT_TRUE(MediaPool_IsEnd(MediaPool_FindNode(MediaPool_GetGlobal(), (dir + "/unused.wav").c_str())));
    EXPECT_EQ(UiDirtyFlags.ui & 0x300, 0x300u);
}

TEST_F(MediaFilesTest, SelectedTracksWithMediaGoToTheChosenEditor) {
    tKWMEDIA* a = Open(Wav(dir + "/a.wav", "0.1"));
    tKWMEDIA* b = Open(Wav(dir + "/b.wav", "0.1"));
    TrackOn(a)->flags |= KWTRACK_FLAG_SELECTED;
    TrackOn(b);  // not selected
    TrackOn(nullptr)->flags |= KWTRACK_FLAG_SELECTED;  // no media
    TrackOn(b)->flags |= KWTRACK_FLAG_SELECTED;
    EXPECT_EQ(Project_EditSelectedTrackMedia(p, 1), E_NOTIMPL);  // no launcher: nothing starts

    // Static so that the launcher, a plain function pointer without captures, can reach it;
    // cleared because it would keep its content if the test ran again in the same process.
    static std::vector<std::string> launched;
    launched.clear();
    App_SetEditorLauncher([](const char* file, LONG program, LONGLONG start, LONGLONG length) -> HRESULT {
        launched.push_back(std::string(fs::path(file).filename()) + " " + std::to_string(program) + " " +
                           std::to_string(start) + " " + std::to_string(length));
        // The command counts programs from 1 and the launcher from 0, so this fails the call made
        // with 3.
        return program == 2 ? E_FAIL : S_OK;
    });
    EXPECT_EQ(Project_EditSelectedTrackMedia(p, 1), S_OK);
    // The failure for a.wav does not end the loop: b.wav is still handed over, as the list below
    // shows.
    EXPECT_EQ(Project_EditSelectedTrackMedia(p, 3), E_FAIL);  // the last result
    // Numbers out of range are refused before anything is launched, so these two calls add nothing
    // to the list.
    EXPECT_EQ(Project_EditSelectedTrackMedia(p, 5), E_INVALIDARG);
    EXPECT_EQ(Project_EditSelectedTrackMedia(p, 0), E_INVALIDARG);
    // The fixture's teardown does not reset the launcher, so it is taken away here.
    App_SetEditorLauncher(nullptr);
    EXPECT_EQ(launched, (std::vector<std::string>{"a.wav 0 -1 -1", "b.wav 0 -1 -1", "a.wav 2 -1 -1", "b.wav 2 -1 -1"}));
}

TEST_F(MediaFilesTest, RelinkingMovesEveryTrackOfTheOldMediaAndKeepsTheirTypes) {
    tKWMEDIA* a = Open(Wav(dir + "/a.wav", "0.2"));
    tKWMEDIA* b = Open(Wav(dir + "/b.wav", "0.2"));
    tKWMEDIA* c = Open(Wav(dir + "/c.wav", "0.4"));
    tKWTRACK* t1 = TrackOn(a, KWTRACKTYPE_ONESHOT);
    tKWTRACK* t2 = TrackOn(a, KWTRACKTYPE_LOOP);
    tKWTRACK* t3 = TrackOn(b, KWTRACKTYPE_ONESHOT);
    ASSERT_EQ(Uses(a), 2);
    EXPECT_EQ(Project_RelinkMedia(p, a, c, 0, 0), S_OK);
    // The loop track needs its media loaded into memory, which the worker does; the checks on c
    // must wait for it.
    BgOps_WaitUntilIdle();
    EXPECT_EQ(t1->media, c);
    EXPECT_EQ(t2->media, c);
    EXPECT_EQ(t3->media, b);
    EXPECT_EQ(t1->trackType, KWTRACKTYPE_ONESHOT);
    EXPECT_EQ(t2->trackType, KWTRACKTYPE_LOOP);
    // Lengths are in units of 100 nanoseconds: 0.4 seconds is 4,000,000. The old file of 0.2
    // seconds would give 2,000,000.
    EXPECT_EQ(t2->mediaLength, 4000000);
    EXPECT_TRUE(c->memHeld);  // the loop track's copy was loaded
    EXPECT_EQ(Uses(c), 2);
    // The old media left the pool when its last track moved away.
    EXPECT_TRUE(MediaPool_IsEnd(MediaPool_FindNode(&p->mediaPool, (dir + "/a.wav").c_str())));
    EXPECT_EQ(Project_RelinkMedia(p, a, nullptr, 0, 0), E_POINTER);
}

// A file that exists but cannot be read shows the media error dialog; its answers.
TEST_F(MediaFilesTest, TheMediaErrorDialogsAnswers) {
    const std::string bad = dir + "/bad.wav";
    FILE* f = std::fopen(bad.c_str(), "wb");
    std::fputs("this is no sound file", f);
    std::fclose(f);
    // The flag keeps an entry for the unreadable file, marked offline, where the track can hold on
    // to it.
    tKWMEDIA* m = Open(bad, KWPOOL_OPEN_KEEPOFFLINE);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->flags & KWMEDIA_OFFLINE);
    tKWTRACK* t = TrackOn(m);
    const std::string good = Wav(dir + "/good.wav", "0.1");

    // Static because the dialog function captures nothing; the loop sets them anew for each row.
    static LONG answer;
    static std::string replacement;
    static int asked;
    Project_SetMediaDialogs(nullptr, [](HWND, const char* message, char* path, int size) -> LONG {
        ++asked;
        EXPECT_NE(std::string(message), "");
        // Only the answer 5001 brings a replacement, written into the caller's buffer within its
        // size.
        if (answer == 5001) std::snprintf(path, size_t(size), "%s", replacement.c_str());
        return answer;
    });
    struct Case {
        LONG answer;
        HRESULT result;
        bool detailed;
    };
    // Cancel ends the resolving with an error. Both 5002 and -1 go on with the media still
    // missing, but only -1 lists the file in the error details.
    const Case cases[] = {{IDCANCEL, KWERR_CANCELLED, false}, {5002, S_OK, false}, {-1, S_OK, true}};
    for (const Case& c : cases) {
        answer = c.answer;
        asked = 0;
        // Once answered, a media is not asked about again; clearing this flag makes the next row
        // ask anew.
        m->flags &= ~KWMEDIA_QUIET;
        // Empties the details, so that a path found there was written by this row.
        KwErrorHandler_DetailsInit();
        EXPECT_EQ(Project_ResolveMissingMedia(p, nullptr), c.result) << c.answer;
        EXPECT_EQ(asked, 1) << c.answer;
        const std::string details = KwErrorHandler_Details().text;
        EXPECT_EQ(details.find(bad) != std::string::npos, c.detailed) << c.answer;
        EXPECT_EQ(t->media, m);
        // Handled once: not asked again.
        EXPECT_EQ(Project_ResolveMissingMedia(p, nullptr), S_OK);
        EXPECT_EQ(asked, 1) << c.answer;
    }
    answer = 5001;
    replacement = good;
    m->flags &= ~KWMEDIA_QUIET;
    EXPECT_EQ(Project_ResolveMissingMedia(p, nullptr), S_OK);
    BgOps_WaitUntilIdle();
    ASSERT_NE(t->media, nullptr);
    EXPECT_EQ(std::string(t->media->fileName), good);
    // The track now plays the good file, while the media remembers the path it was first looked
    // for under.
    EXPECT_EQ(std::string(t->media->sourcePath), bad);
}

// A file deleted while the project is open is found offline by the re-check; the user locates
// it elsewhere and the track plays from there.
TEST_F(MediaFilesTest, TheRecheckResolvesFilesThatWentMissing) {
    tKWMEDIA* m = Open(Wav(dir + "/gone.wav", "0.1"));
    tKWTRACK* t = TrackOn(m);
    const std::string elsewhere = kwtest::MakeTempDir("elsewhere") + "/gone.wav";
    // The file is closed before it is moved, while the pool entry and the track keep the old path.
    Media_CloseFile(m, FALSE);
    fs::rename(dir + "/gone.wav", elsewhere);
    static std::string where;
    where = elsewhere;
    // Stands in for the user locating the file: it writes the new path into the buffer and returns
    // 0 to accept it.
    Project_SetMediaDialogs(
        [](HWND, char* path, int size) -> LONG {
            std::snprintf(path, size_t(size), "%s", where.c_str());
            return 0;
        },
        nullptr);
    UiDirtyFlags = {};
    // The shared flags and the project's own word both start empty, so the disk-change bit read
    // through changeFlags below must come from the check.
    p->ownChangeFlags = 0;
    ASSERT_EQ(Project_CheckMediaChanged(p), S_OK);
    BgOps_WaitUntilIdle();
    ASSERT_NE(t->media, nullptr);
    EXPECT_EQ(std::string(t->media->fileName), elsewhere);
    EXPECT_FALSE(t->media->flags & KWMEDIA_OFFLINE);
    EXPECT_EQ(UiDirtyFlags.ui & 0x300, 0x300u);
    EXPECT_TRUE(*p->changeFlags & KWCHG_MEDIADISK);
    EXPECT_TRUE(boxes.texts.empty());  // nothing went wrong: no box
}

}  // namespace
