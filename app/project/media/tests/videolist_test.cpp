// The project video list: one entry per video output, selection and rebuilds that size the
// caches from the entry format, format changes from several holders rebuilt by the last one,
// and a media's video stream made the project video (with the question when one exists).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/videolist.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "kernel/foundation/msgbox.h"

namespace {

struct VideoListFixture : ::testing::Test {
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        App_SetUiThreadId(GetCurrentThreadId());
        KwMsgBoxSetAppData(nullptr, nullptr, nullptr);
        static const VideoModelServices twoOutputs{[](LONG) { return LONG(2); }, nullptr, nullptr};
        Video_InstallModelServices(&twoOutputs);
        p = Project_Create();
        ASSERT_NE(p, nullptr);
    }
    void TearDown() override {
        Project_Destroy(p, FALSE);
        Video_InstallModelServices(nullptr);
        MediaPool_DestroyGlobal();
        KwMsgBoxSetHook(nullptr, nullptr);
    }
    tKWPROJECT* p = nullptr;
};

TEST_F(VideoListFixture, EntriesAreMadeWithTheProjectAndSelectedWithinRange) {
    ASSERT_EQ(Project_GetVideoCount(p, 0), 2);
    EXPECT_EQ(Project_GetVideoCount(p, 1), 0);
    EXPECT_EQ(Project_GetActiveVideoIndex(p, 0), -1);
    EXPECT_EQ(Project_SelectVideo(p, 5, 0), 1);
    EXPECT_EQ(Project_SelectVideo(p, 0, 1), -1);
    tKWVIDEOSTREAM* e = Project_LockVideo(p, 1, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->cachesBuilt, 1);
    EXPECT_EQ(e->entryFormat.reducedWidth, 4);
    Project_UnlockVideo(p, e, 0, FALSE);
    EXPECT_EQ(Project_LockVideo(p, 2, 0), nullptr);

    // Selecting the other entry frees the caches of the first.
    EXPECT_EQ(Project_SelectVideo(p, 0, 0), 0);
    EXPECT_EQ(Project_LockVideo(p, 1, 0)->cachesBuilt, 0);
}

TEST_F(VideoListFixture, RebuildSizesTheOutputFromTheEntryFormat) {
    tKWVIDEOENTRYFORMAT f;
    Project_InitVideoFormat(&f);
    f.frameWidth = 720;
    f.frameHeight = 480;
    f.previewDivisorX = 2;
    f.previewDivisorY = 3;
    f.reducedSizeSwitch = 1;
    f.reducedSizeMode = 1;  // halves in both directions on top of the divisors
    f.videoFormat.frameRate = 30.0;
    f.rateDivisor = 2;
    f.lookAheadSwitch = 1;
    f.lookAheadSeconds = 0.5;
    ASSERT_EQ(Project_RebuildVideo(p, &f, 0), S_OK);
    tKWVIDEOSTREAM* e = Project_LockVideo(p, 0, 0);
    EXPECT_EQ(e->entryFormat.modeInForce, 1);
    EXPECT_EQ(e->entryFormat.reducedWidth, 180);
    EXPECT_EQ(e->entryFormat.reducedHeight, 80);
    EXPECT_DOUBLE_EQ(e->entryFormat.effectiveFrameRate, 15.0);
    EXPECT_EQ(e->frameSets[0].count, 10);  // ceil(0.5 x 15) + 2
    EXPECT_EQ(e->frameSets[1].count, 0);  // the resample set is sized on demand
    EXPECT_EQ(e->pools[VIDEOSTREAM_POOL_FRAME].width, 180);
    EXPECT_EQ(e->pools[VIDEOSTREAM_POOL_FRAME].countHint, 10);
    EXPECT_EQ(e->pools[VIDEOSTREAM_POOL_WORK].countHint, 7);
    EXPECT_EQ(e->pools[VIDEOSTREAM_POOL_FOREIGN].width, 0);  // records only
    EXPECT_EQ(e->pools[VIDEOSTREAM_POOL_OUTPUT].countHint, 4);
    Project_UnlockVideo(p, e, 0, FALSE);

    POINT d{};
    LONG mode = 0, sw = 0;
    Project_GetVideoEntryInfo(p, 0, &d, &mode, &sw);
    EXPECT_EQ(d.x, 4);
    EXPECT_EQ(d.y, 6);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(sw, 1);
}

TEST_F(VideoListFixture, FormatChangesAreRebuiltByTheLastHolder) {
    tKWVIDEOSTREAM* held = Project_LockVideo(p, 0, 1);
    VideoFormatInfo info;
    VideoFormat_Init(&info, 25.0, 0, 1.0);
    const SIZE size{640, 360};
    Project_SetVideoFormat(p, 0, 32, &info, &size, 50.0);
    EXPECT_EQ(held->cachesBuilt, 0);  // still held: no rebuild yet
    EXPECT_DOUBLE_EQ(held->entryFormat.effectiveFrameRate, 50.0);
    Project_UnlockVideo(p, held, 1, TRUE);
    EXPECT_EQ(held->cachesBuilt, 1);
    EXPECT_EQ(held->entryFormat.reducedWidth, 640);
    EXPECT_EQ(held->pools[VIDEOSTREAM_POOL_FRAME].pixelType, 32);
    EXPECT_EQ(held->useCount, 0);
    EXPECT_DOUBLE_EQ(Project_GetVideoFrameRate(p, 0), 50.0);
}

int AnswerNo(void*, HWND, const char*, const char*, unsigned) {
    return 7;
}

TEST_F(VideoListFixture, VideoStreamBecomesTheProjectVideo) {
    Project_SelectVideo(p, 0, 0);
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, "/nowhere/clip.avi", &m, KWPOOL_OPEN_KEEPOFFLINE, nullptr), S_OK);
    tKWMEDIASTREAM* s = nullptr;
    ASSERT_EQ(Media_AddStream(m, KWSTREAM_VIDEO, &s), S_OK);
    m->flags &= ~KWMEDIA_OFFLINE;
    s->flags &= ~KWSTREAM_UNUSABLE;
    s->frameRate = 24.0;
    s->length = 50000000;
    const int32_t w = 320, h = 240;
    std::memcpy(s->format + 4, &w, 4);
    std::memcpy(s->format + 8, &h, 4);

    EXPECT_EQ(Project_SetVideoFromMedia(p, m, 0, s, nullptr, nullptr, FALSE), 0);
    tKWPROJECTVIDEO* v = nullptr;
    ASSERT_TRUE(Project_GetVideoInfo(p, &v));
    EXPECT_EQ(v->media, m);
    EXPECT_EQ(v->length, 50000000);
    EXPECT_EQ(MediaPool_GetNodeUseCount(MediaPool_FindNode(&p->mediaPool, m->fileName)), 1);
    LONG pixel = 0;
    SIZE size{};
    EXPECT_DOUBLE_EQ(Project_GetVideoFormat(p, 0, &pixel, nullptr, &size), 24.0);
    EXPECT_EQ(size.cx, 320);
    EXPECT_EQ(size.cy, 240);

    // A second video asks first; No leaves everything as it was.
    KwMsgBoxSetHook(AnswerNo, nullptr);
    BOOL ask = TRUE, answer = TRUE;
    EXPECT_EQ(Project_SetVideoFromMedia(p, nullptr, 0, nullptr, &ask, &answer, FALSE), 1);
    EXPECT_FALSE(ask);
    EXPECT_FALSE(answer);
    EXPECT_EQ(p->projectVideo.media, m);

    // Removing the video gives its pool use back.
    EXPECT_EQ(Project_SetVideoFromMedia(p, nullptr, 0, nullptr, nullptr, nullptr, FALSE), 0);
    EXPECT_FALSE(Project_GetVideoInfo(p, nullptr));
    EXPECT_EQ(MediaPool_GetNodeUseCount(MediaPool_FindNode(&p->mediaPool, "/nowhere/clip.avi")), 0);
}

// A usable video stream of 320 x 240 at 24 fps in a media of the project's pool.
tKWMEDIASTREAM* PoolVideo(tKWPROJECT* p, const char* path, LONGLONG length) {
    tKWMEDIA* m = nullptr;
    if (MediaPool_OpenMedia(&p->mediaPool, path, &m, KWPOOL_OPEN_KEEPOFFLINE, nullptr) != S_OK) return nullptr;
    tKWMEDIASTREAM* s = nullptr;
    if (Media_AddStream(m, KWSTREAM_VIDEO, &s) != S_OK) return nullptr;
    m->flags &= ~KWMEDIA_OFFLINE;
    s->flags &= ~KWSTREAM_UNUSABLE;
    s->frameRate = 24.0;
    s->length = length;
    const int32_t w = 320, h = 240;
    std::memcpy(s->format + 4, &w, 4);
    std::memcpy(s->format + 8, &h, 4);
    return s;
}

// Replacing the project video: the preview lets go of the old one before the writer lock is
// taken (its release waits for its render thread, which may be waiting for that lock), and
// the new record is written under the lock, so a reader inside never sees it change.
TEST_F(VideoListFixture, ReplacingTheVideoReleasesThePreviewOutsideTheLockAndWritesTheRecordUnderIt) {
    Project_SelectVideo(p, 0, 0);
    tKWMEDIASTREAM* first = PoolVideo(p, "/nowhere/first.avi", 50000000);
    tKWMEDIASTREAM* second = PoolVideo(p, "/nowhere/second.avi", 70000000);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(Project_SetVideoFromMedia(p, first->media, 0, first, nullptr, nullptr, FALSE), 0);

    struct Seen {
        tKWMEDIA* media;
        LONGLONG length;
    };
    static tKWPROJECT* project;
    static std::atomic<int> releases, releasesUnderLock;
    static std::atomic<bool> inside, done;
    static std::thread reader;
    static Seen before, after;
    project = p;
    releases = releasesUnderLock = 0;
    inside = done = false;
    // The cache client goes when the video changes: a reader (the thumbnail thread) comes in
    // then and stays until the writer asks for the lock or the change is over.
    static const VideoModelServices watch{
        [](LONG) { return LONG(2); },
        [](tKWPROJECT* changed) {
            if (changed) return;
            ++releases;
            if (Project_IsWritingThread(project)) ++releasesUnderLock;
        },
        [](void*, volatile LONG*) {
            reader = std::thread([] {
                const LONG held = Project_Lock(project, 0);
                before = Seen{project->projectVideo.media, project->projectVideo.length};
                inside = true;
                while (!done && std::atomic_ref<LONG>(project->writerDepth).load() == 0) Sleep(1);
                after = Seen{project->projectVideo.media, project->projectVideo.length};
                if (held) Project_Unlock(project, 0);
            });
            while (!inside) Sleep(1);
        }};
    Video_InstallModelServices(&watch);
    static int client;
    p->projectVideo.cacheClient = &client;
    ASSERT_EQ(Project_SetVideoFromMedia(p, second->media, 0, second, nullptr, nullptr, FALSE), 0);
    done = true;
    ASSERT_TRUE(reader.joinable());
    reader.join();
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(releasesUnderLock, 0) << "the preview is let go outside the writer lock";
    EXPECT_EQ(after.media, before.media) << "the record changed under a reader";
    EXPECT_EQ(after.length, before.length);
    EXPECT_EQ(p->projectVideo.media, second->media);
    EXPECT_EQ(p->projectVideo.length, 70000000);
    EXPECT_EQ(p->projectVideo.cacheClient, nullptr);
}

TEST_F(VideoListFixture, AStreamWithoutSizeIsRefusedAndOneWithoutRateTakesTheDefault) {
    Project_SelectVideo(p, 0, 0);
    Prefs_Get()->videoFrameRate = 25.0;
    struct Case {
        int32_t width, height;
        double rate;
        LONG result;
        double entryRate;
    };
    const Case cases[] = {
        {0, 0, 30.0, 1, 0},       // refused: the project keeps no video
        {320, 0, 30.0, 1, 0},
        {320, 240, 0.0, 0, 25.0},  // a still: the default frame rate
    };
    for (const Case& c : cases) {
        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, "/nowhere/still.avi", &m, KWPOOL_OPEN_KEEPOFFLINE, nullptr),
                  S_OK);
        tKWMEDIASTREAM* s = nullptr;
        ASSERT_EQ(Media_AddStream(m, KWSTREAM_VIDEO, &s), S_OK);
        m->flags &= ~KWMEDIA_OFFLINE;
        s->flags &= ~KWSTREAM_UNUSABLE;
        s->frameRate = c.rate;
        std::memcpy(s->format + 4, &c.width, 4);
        std::memcpy(s->format + 8, &c.height, 4);
        EXPECT_EQ(Project_SetVideoFromMedia(p, m, 0, s, nullptr, nullptr, FALSE), c.result) << c.width;
        if (c.result == 0) {
            EXPECT_DOUBLE_EQ(Project_GetVideoFormat(p, 0, nullptr, nullptr, nullptr), c.entryRate);
            EXPECT_EQ(Project_SetVideoFromMedia(p, nullptr, 0, nullptr, nullptr, nullptr, FALSE), 0);
        } else {
            EXPECT_FALSE(Project_GetVideoInfo(p, nullptr)) << c.width;
        }
    }
}

}  // namespace
