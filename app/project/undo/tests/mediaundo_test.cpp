// Undo steps of the media pool and the project video: one media changed, added and removed,
// the whole pool (media removed as unused, media added) and the video's media and placement,
// each undone and redone back to the same persisted bytes and pool use counts; nested
// transactions, roll-back, the save rules and their errors, and damaged media data refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/project/files/mediaref.h"
#include "app/project/files/persist.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/videolist.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/memstream.h"
#include "app/project/undo/undostore.h"

namespace {

constexpr LONG kMediaChanged = 870;  // "Media Stream Properties Change"
constexpr LONG kMediaAdded = 871;
constexpr LONG kMediaRemoved = 872;
constexpr LONG kRemoveUnused = 869;
constexpr LONG kAddFiles = 883;

std::vector<BYTE> Bytes(CKwMemStream* s) {
    BYTE* data = nullptr;
    DWORD size = 0;
    s->GetBuffer(&data, &size);
    return std::vector<BYTE>(data, data + size);
}

// The project's pool as the undo store and the project file see it: each media's reference
// record, in pool order, with the node's use count.
std::vector<BYTE> PoolBytes(tKWPROJECT* p) {
    CKwMemStream s;
    std::vector<BYTE> out;
    for (MediaPoolNode* n = MediaPool_FirstNode(&p->mediaPool); n && !MediaPool_IsEnd(n); n = MediaPool_NextNode(n)) {
        EXPECT_EQ(Media_Persist(n->media, p, &s), S_OK);
        const LONG uses = MediaPool_GetNodeUseCount(n);
        ULONG put = 0;
        s.Write(&uses, sizeof(uses), &put);
    }
    return Bytes(&s);
}

std::vector<BYTE> VideoBytes(tKWPROJECT* p) {
    CKwMemStream s;
    EXPECT_EQ(Project_PersistObject(&p->projectVideo, KWPERSIST_VIDEO, nullptr, &s, TRUE, nullptr), S_OK);
    return Bytes(&s);
}

struct MediaUndoFixture : ::testing::Test {
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        App_SetUiThreadId(GetCurrentThreadId());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        store = Project_GetUndoStore(p);
        ASSERT_NE(store, nullptr);
    }
    void TearDown() override {
        Undo_SetErrorReporter(nullptr);
        Project_Destroy(p, FALSE);
        MediaPool_DestroyGlobal();
    }
    // A media of the project pool whose file is gone, with an audio and a video stream.
    tKWMEDIA* Open(const char* path) {
        tKWMEDIA* m = nullptr;
        EXPECT_EQ(MediaPool_OpenMedia(&p->mediaPool, path, &m, KWPOOL_OPEN_KEEPOFFLINE, nullptr), S_OK);
        if (!m) return nullptr;
        tKWMEDIASTREAM* s = nullptr;
        EXPECT_EQ(Media_AddStream(m, KWSTREAM_AUDIO, &s), S_OK);
        s->flags |= KWSTREAM_ENABLED;
        EXPECT_EQ(Media_AddStream(m, KWSTREAM_VIDEO, &s), S_OK);
        return m;
    }
    // One kept step: begin, the saves, the edit, end.
    template <typename Saves, typename Edit>
    void Step(LONG action, Saves saves, Edit edit) {
        ASSERT_EQ(Undo_Begin(p, action, nullptr), S_OK);
        saves();
        edit();
        Undo_SetChanged(p);
        ASSERT_EQ(Undo_End(p, FALSE), S_OK);
    }
    // Undo gives back `before`, redo `after`, twice over.
    template <typename Snap>
    void ExpectUndoRedo(Snap snap, const std::vector<BYTE>& before, const std::vector<BYTE>& after) {
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
            EXPECT_EQ(snap(), before) << "undo, round " << round;
            ASSERT_EQ(Project_Redo(p, nullptr), S_OK);
            EXPECT_EQ(snap(), after) << "redo, round " << round;
        }
    }
    DWORD UndoCount() const { return Undo_GetRecordCount(&store->undo); }
    tKWPROJECT* p = nullptr;
    tKWUNDOSTORE* store = nullptr;
};

auto Pool(tKWPROJECT* p) {
    return [p] { return PoolBytes(p); };
}

// One media changed, added or removed: undo gives the pool back as it was and redo as the
// edit left it, the media with its id, paths and stream properties.
TEST_F(MediaUndoFixture, OneMediaStepsUndoAndRedoExactly) {
    Open("/nowhere/kept.wav");
    Open("/nowhere/other.wav");
    struct Case {
        const char* what;
        LONG action;
        LONG type;
        const char* path;
        LONG count;  // media in the pool after the edit
    };
    const Case cases[] = {
        {"changed", kMediaChanged, KWUNDO_MEDIA, "/nowhere/kept.wav", 2},
        {"added", kMediaAdded, KWUNDO_MEDIAADDED, "/nowhere/new.wav", 3},
        {"removed", kMediaRemoved, KWUNDO_MEDIAREMOVED, "/nowhere/new.wav", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Undo_Reset(store);
        const std::vector<BYTE> before = PoolBytes(p);
        tKWMEDIA* m = nullptr;
        Step(
            c.action,
            [&] {
                if (c.type == KWUNDO_MEDIAADDED)
                    m = Open(c.path);
                else
                    MediaPool_FindMedia(&p->mediaPool, c.path, &m);
                ASSERT_EQ(Undo_SaveMedia(p, c.type, m), S_OK);
            },
            [&] {
                if (c.type == KWUNDO_MEDIA) {
                    Media_GetStream(m, 0)->flags &= ~KWSTREAM_ENABLED;
                    Media_GetStream(m, 1)->flags |= KWSTREAM_ENABLED;
                } else if (c.type == KWUNDO_MEDIAREMOVED) {
                    ASSERT_EQ(MediaPool_RemoveMedia(&p->mediaPool, m), S_OK);
                }
            });
        const LONG id = c.type == KWUNDO_MEDIAREMOVED ? 0 : m->id;
        const std::vector<BYTE> after = PoolBytes(p);
        ASSERT_NE(after, before);
        ASSERT_EQ(MediaPool_GetCount(&p->mediaPool), c.count);
        ExpectUndoRedo(Pool(p), before, after);
        if (id) {
            EXPECT_EQ(MediaPool_FindMediaById(&p->mediaPool, id, nullptr), S_OK);
        }
    }
}

// The pool recorded as a whole: unused media removed and media added both come and go with
// undo and redo; a media still in use stays pooled whatever the record says.
TEST_F(MediaUndoFixture, WholePoolFollowsUndoAndRedo) {
    tKWMEDIA* used = Open("/nowhere/used.wav");
    Open("/nowhere/unused1.wav");
    Open("/nowhere/unused2.wav");
    ASSERT_EQ(MediaPool_AddRef(&p->mediaPool, used), 1);  // a track's use
    Undo_Reset(store);

    const std::vector<BYTE> full = PoolBytes(p);
    Step(kRemoveUnused, [&] { ASSERT_EQ(Undo_SaveMedia(p, KWUNDO_MEDIAPOOL, nullptr), S_OK); },
         [&] { ASSERT_EQ(MediaPool_PurgeUnused(&p->mediaPool), S_OK); });
    const std::vector<BYTE> purged = PoolBytes(p);
    ASSERT_EQ(MediaPool_GetCount(&p->mediaPool), 1);
    ExpectUndoRedo(Pool(p), full, purged);

    Step(kAddFiles, [&] { ASSERT_EQ(Undo_SaveMedia(p, KWUNDO_MEDIAPOOL, nullptr), S_OK); },
         [&] {
             Open("/nowhere/added1.wav");
             Open("/nowhere/added2.wav");
         });
    const std::vector<BYTE> added = PoolBytes(p);
    ASSERT_EQ(MediaPool_GetCount(&p->mediaPool), 3);
    ExpectUndoRedo(Pool(p), purged, added);
    // Nothing is left marked by the restores.
    for (MediaPoolNode* n = MediaPool_FirstNode(&p->mediaPool); !MediaPool_IsEnd(n); n = MediaPool_NextNode(n))
        EXPECT_EQ(n->media->flags & KWMEDIA_UNDOMARK, 0u);

    // Back before both steps: the used media never left.
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(PoolBytes(p), full);
}

TEST_F(MediaUndoFixture, NestedSavesMakeOneStepAndThePoolIsTakenOnce) {
    tKWMEDIA* a = Open("/nowhere/a.wav");
    Undo_Reset(store);
    const std::vector<BYTE> before = PoolBytes(p);
    ASSERT_EQ(Undo_Begin(p, kAddFiles, nullptr), S_OK);
    ASSERT_EQ(Undo_SaveMedia(p, KWUNDO_MEDIAPOOL, nullptr), S_OK);
    ASSERT_EQ(Undo_Begin(p, kMediaChanged, nullptr), S_OK);  // adds to the outer record
    ASSERT_EQ(Undo_SaveMedia(p, KWUNDO_MEDIAPOOL, nullptr), S_OK);
    ASSERT_EQ(Undo_SaveMedia(p, KWUNDO_MEDIA, a), S_OK);
    ASSERT_EQ(Undo_SaveMedia(p, KWUNDO_MEDIA, a), S_OK);  // a media's saves are never skipped
    Media_GetStream(a, 0)->flags &= ~KWSTREAM_ENABLED;
    ASSERT_EQ(Undo_End(p, FALSE), S_OK);
    EXPECT_EQ(UndoCount(), 0u);
    Open("/nowhere/b.wav");
    Undo_SetChanged(p);
    ASSERT_EQ(Undo_End(p, FALSE), S_OK);
    ASSERT_EQ(UndoCount(), 1u);
    EXPECT_EQ(store->undo.top.entryCount, 3u);  // "medp" once, "med " twice
    char name[128];
    ASSERT_EQ(Undo_GetRecordName(&store->undo, 0, name, sizeof(name)), S_OK);
    EXPECT_STREQ(name, "Add Files");
    const std::vector<BYTE> after = PoolBytes(p);
    ExpectUndoRedo(Pool(p), before, after);
}

TEST_F(MediaUndoFixture, FailedEditRollsThePoolBack) {
    tKWMEDIA* m = Open("/nowhere/a.wav");
    Undo_Reset(store);
    const std::vector<BYTE> before = PoolBytes(p);
    ASSERT_EQ(Undo_Begin(p, kMediaRemoved, nullptr), S_OK);
    ASSERT_EQ(Undo_SaveMedia(p, KWUNDO_MEDIAREMOVED, m), S_OK);
    ASSERT_EQ(MediaPool_RemoveMedia(&p->mediaPool, m), S_OK);
    Undo_SetChanged(p);
    ASSERT_EQ(Undo_End(p, TRUE), S_OK);
    EXPECT_EQ(PoolBytes(p), before);
    EXPECT_EQ(UndoCount(), 0u);
    EXPECT_EQ(Undo_GetRecordCount(&store->redo), 0u);
}

// Saves that cannot be taken fail, are reported once and reset the store; the edit goes on.
TEST_F(MediaUndoFixture, BadSavesFailAndResetTheStore) {
    tKWMEDIA* m = Open("/nowhere/a.wav");
    tKWMEDIA* elsewhere = nullptr;  // in the process-wide pool only: no part of this project
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), "/nowhere/other.wav", &elsewhere, KWPOOL_OPEN_KEEPOFFLINE,
                                  nullptr),
              S_OK);
    Undo_Reset(store);
    Step(kMediaChanged, [&] { Undo_SaveMedia(p, KWUNDO_MEDIA, m); }, [] {});
    ASSERT_EQ(UndoCount(), 1u);  // a step the failures below must clear

    static std::vector<HRESULT> reports;
    Undo_SetErrorReporter([](HRESULT hr) { reports.push_back(hr); });
    struct Case {
        const char* what;
        LONG type;
        tKWMEDIA* media;
        HRESULT expected;
    };
    const Case cases[] = {
        {"unknown change type", KWUNDO_TEMPOLIST, m, E_FAIL},
        {"no media", KWUNDO_MEDIA, nullptr, E_POINTER},
        {"media outside the project", KWUNDO_MEDIA, elsewhere, KWMEDIA_E_NOTFOUND},
    };
    for (const Case& c : cases) {
        reports.clear();
        ASSERT_EQ(Undo_Begin(p, kMediaChanged, nullptr), S_OK);
        EXPECT_EQ(Undo_SaveMedia(p, c.type, c.media), c.expected) << c.what;
        EXPECT_EQ(Undo_SaveProjectVideo(p, KWUNDO_VIDEOMEDIA), S_OK) << c.what;  // nothing recorded now
        Undo_SetChanged(p);
        Undo_End(p, FALSE);
        EXPECT_EQ(reports, std::vector<HRESULT>{c.expected}) << c.what;
        EXPECT_EQ(UndoCount(), 0u) << c.what;
        EXPECT_EQ(store->depth, 0) << c.what;
    }
    // Outside a transaction, and a video change type that does not exist.
    reports.clear();
    EXPECT_EQ(Undo_SaveMedia(p, KWUNDO_MEDIAPOOL, nullptr), E_FAIL);
    EXPECT_EQ(Undo_SaveProjectVideo(p, KWUNDO_VIDEOMEDIA), E_FAIL);
    ASSERT_EQ(Undo_Begin(p, kMediaChanged, nullptr), S_OK);
    EXPECT_EQ(Undo_SaveProjectVideo(p, KWUNDO_TEMPOHEADER), E_FAIL);
    Undo_End(p, FALSE);
    EXPECT_EQ(reports, (std::vector<HRESULT>{E_FAIL, E_FAIL, E_FAIL}));
    // Recording works again afterwards.
    Step(kMediaChanged, [&] { ASSERT_EQ(Undo_SaveMedia(p, KWUNDO_MEDIA, m), S_OK); }, [] {});
    EXPECT_EQ(UndoCount(), 1u);
}

// Damaged media data in a record: every cut of a valid reference is refused with an error,
// and a negative pool count before anything is read.
TEST_F(MediaUndoFixture, DamagedMediaDataIsRefused) {
    tKWMEDIA* m = Open("/nowhere/a.wav");
    Open("/nowhere/b.wav");
    CKwMemStream whole;
    UndoEntry e{};
    e.id = UndoId("med ");
    e.key[0] = m->id;
    DWORD bytes = 0;
    ASSERT_EQ(Undo_CaptureState(p, &e, &whole, &bytes), S_OK);
    const std::vector<BYTE> data = Bytes(&whole);
    ASSERT_EQ(bytes, data.size());
    ASSERT_EQ(MediaPool_RemoveMedia(&p->mediaPool, m), S_OK);
    e.kind = 1;
    for (size_t cut = 0; cut < data.size(); ++cut) {
        std::vector<BYTE> part(data.begin(), data.begin() + static_cast<long>(cut));
        CKwMemStream s;
        ULONG put = 0;
        s.Write(part.data(), static_cast<ULONG>(part.size()), &put);
        LARGE_INTEGER origin{};
        s.Seek(origin, STREAM_SEEK_SET, nullptr);
        EXPECT_TRUE(FAILED(Undo_RestoreState(p, &e, &s, nullptr))) << "cut at " << cut;
    }
    const std::vector<BYTE> pool = PoolBytes(p);
    UndoEntry pe{};
    pe.id = UndoId("medp");
    pe.key[0] = -1;
    CKwMemStream empty;
    EXPECT_EQ(Undo_RestoreState(p, &pe, &empty, nullptr), KWERR_UNDOCORRUPT);
    EXPECT_EQ(PoolBytes(p), pool);
}

// A media with a video stream that a track also uses (so releasing the video's use does not
// end the media).
struct VideoUndoFixture : MediaUndoFixture {
    void SetUp() override {
        MediaUndoFixture::SetUp();
        m = Open("/nowhere/clip.avi");
        ASSERT_NE(m, nullptr);
        stream = Media_GetStreamOfType(m, KWSTREAM_VIDEO, 0);
        m->flags &= ~KWMEDIA_OFFLINE;
        stream->flags &= ~KWSTREAM_UNUSABLE;
        stream->frameRate = 25.0;
        stream->length = 40000000;
        const int32_t size[2] = {320, -240};  // the picture a reader gives (rows from the top)
        std::memcpy(stream->format + 4, size, sizeof size);
        ASSERT_EQ(MediaPool_AddRef(&p->mediaPool, m), 1);
        Undo_Reset(store);
    }
    LONG Uses() { return MediaPool_GetNodeUseCount(MediaPool_FindNode(&p->mediaPool, m->fileName)); }
    tKWMEDIA* m = nullptr;
    tKWMEDIASTREAM* stream = nullptr;
};

TEST_F(VideoUndoFixture, VideoMediaComesAndGoesWithItsPoolUse) {
    const std::vector<BYTE> none = VideoBytes(p);
    Step(46, [&] { ASSERT_EQ(Undo_SaveProjectVideo(p, KWUNDO_VIDEOMEDIA), S_OK); },
         [&] { ASSERT_EQ(Project_SetVideoFromMedia(p, m, 0, stream, nullptr, nullptr, FALSE), 0); });
    const std::vector<BYTE> video = VideoBytes(p);
    ASSERT_NE(video, none);
    ASSERT_EQ(Uses(), 2);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
        EXPECT_EQ(VideoBytes(p), none);
        EXPECT_FALSE(Project_GetVideoInfo(p, nullptr));
        EXPECT_EQ(p->projectVideo.stream, nullptr);
        EXPECT_EQ(Uses(), 1);
        ASSERT_EQ(Project_Redo(p, nullptr), S_OK);
        EXPECT_EQ(VideoBytes(p), video);
        EXPECT_EQ(p->projectVideo.media, m);
        EXPECT_EQ(p->projectVideo.stream, stream);
        EXPECT_EQ(Uses(), 2);
    }
    // Removing the video is undone the same way.
    Step(46, [&] { ASSERT_EQ(Undo_SaveProjectVideo(p, KWUNDO_VIDEOMEDIA), S_OK); },
         [&] { ASSERT_EQ(Project_SetVideoFromMedia(p, nullptr, 0, nullptr, nullptr, nullptr, FALSE), 0); });
    ASSERT_EQ(Uses(), 1);
    ExpectUndoRedo([&] { return VideoBytes(p); }, video, none);
}

TEST_F(VideoUndoFixture, VideoPlacementIsUndoneWithoutTouchingTheMedia) {
    ASSERT_EQ(Project_SetVideoFromMedia(p, m, 0, stream, nullptr, nullptr, FALSE), 0);
    Undo_Reset(store);
    const std::vector<BYTE> before = VideoBytes(p);
    ASSERT_EQ(Undo_Begin(p, 72, nullptr), S_OK);  // "Event Video Synchronize"
    ASSERT_EQ(Undo_SaveProjectVideo(p, KWUNDO_VIDEOPLACEMENT), S_OK);
    ASSERT_EQ(Undo_SaveProjectVideo(p, KWUNDO_VIDEOPLACEMENT), S_OK);  // taken once
    p->projectVideo.start = 98304;
    p->projectVideo.length = 30000000;
    p->projectVideo.mediaOffset = 5000000;
    Undo_SetChanged(p);
    ASSERT_EQ(Undo_End(p, FALSE), S_OK);
    ASSERT_EQ(store->undo.top.entryCount, 1u);
    const std::vector<BYTE> after = VideoBytes(p);
    ASSERT_NE(after, before);
    ExpectUndoRedo([&] { return VideoBytes(p); }, before, after);
    EXPECT_EQ(p->projectVideo.media, m);
    EXPECT_EQ(p->projectVideo.stream, stream);
    EXPECT_EQ(Uses(), 2);
}

}  // namespace
