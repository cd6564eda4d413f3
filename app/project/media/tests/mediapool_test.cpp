// The media pools: sharing one media object by file name across pools, use counts and the
// release cascade, removal, renaming and the tree's order under inserts and erasures.
// Files here are absent on purpose (pooled offline); real files are opened in media_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "platform/text.h"

namespace {

// Each test starts from default preferences and ends with the global pool destroyed, so no media
// or count carries over to the next. Tests that create projects destroy them in their own body,
// before TearDown takes the global pool away.
struct PoolFixture : ::testing::Test {
    void SetUp() override { Prefs_SetDefaults(Prefs_Get()); }
    void TearDown() override { MediaPool_DestroyGlobal(); }

    // Pools an absent file as an offline media. Opening adds no use: the first MediaPool_AddRef
    // after it returns 1. A failed open is recorded but does not stop the test, so callers check
    // the pointer where they go on to use it.
    static tKWMEDIA* Open(tKWMEDIAPOOL* pool, const char* name) {
        tKWMEDIA* m = nullptr;
        EXPECT_EQ(MediaPool_OpenMedia(pool, name, &m, KWPOOL_OPEN_KEEPOFFLINE, nullptr), S_OK) << name;
        return m;
    }
    static std::vector<std::string> Names(tKWMEDIAPOOL* pool) {
        // The walk ends at an end node that MediaPool_IsEnd recognises, not at a null pointer, so
        // an empty pool gives an empty vector.
        std::vector<std::string> v;
        for (MediaPoolNode* n = MediaPool_FirstNode(pool); !MediaPool_IsEnd(n); n = MediaPool_NextNode(n))
            v.push_back(n->key);
        return v;
    }
};

// Black height of a subtree, or -1 when a red node has a red child or the heights differ.
int BlackHeight(const MediaPoolNode* n) {
    // Flag 0x2 marks the end node below the leaves, which counts as one black level and stops the
    // recursion. Flag 0x1 marks a black node.
    if (n->flags & 0x2) return 1;
    const bool red = !(n->flags & 0x1);
    // The children's colour is read even when they are end nodes, so the end node must carry 0x1
    // as well, or a red leaf would count as broken.
    if (red && (!(n->left->flags & 0x1) || !(n->right->flags & 0x1))) return -1;
    // Parent links are compared for real nodes only; an end node need not point back.
    if (!(n->left->flags & 0x2) && n->left->parent != n) return -1;
    if (!(n->right->flags & 0x2) && n->right->parent != n) return -1;
    const int l = BlackHeight(n->left);
    const int r = BlackHeight(n->right);
    // A broken left side shows as l < 0. A broken right side gives r = -1, which then differs from
    // any valid l.
    if (l < 0 || l != r) return -1;
    // Only black nodes add a level: with two end nodes below it, a black node gives 2 and a red
    // one gives 1.
    return l + (red ? 0 : 1);
}

TEST_F(PoolFixture, NamesDifferingInCaseAreOneMedia) {
    tKWMEDIAPOOL* global = MediaPool_GetGlobal();
    ASSERT_NE(global, nullptr);
    tKWMEDIA* a = Open(global, "/nowhere/Loop A.wav");
    tKWMEDIA* b = Open(global, "/NOWHERE/loop a.WAV");
    EXPECT_EQ(a, b);
    EXPECT_EQ(MediaPool_GetCount(global), 1);
    EXPECT_TRUE(a->flags & KWMEDIA_OFFLINE);

    // Without the keep-offline flag a missing file is an error and nothing is pooled.
    tKWMEDIA* m = reinterpret_cast<tKWMEDIA*>(1);
    // The pointer starts as a non-null dummy, so the null check after this call proves that a
    // failed open clears it.
    EXPECT_EQ(MediaPool_OpenMedia(global, "/nowhere/other.wav", &m, 0, nullptr), KWMEDIA_E_MISSING);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(MediaPool_GetCount(global), 1);
}

TEST_F(PoolFixture, TwoProjectsShareOneMediaUntilTheLastReleases) {
    tKWPROJECT* p1 = Project_Create();
    tKWPROJECT* p2 = Project_Create();
    ASSERT_TRUE(p1 && p2);
    BOOL inserted = FALSE;
    tKWMEDIA* m1 = nullptr;
    tKWMEDIA* m2 = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(&p1->mediaPool, "/nowhere/drums.wav", &m1, KWPOOL_OPEN_KEEPOFFLINE, &inserted), S_OK);
    EXPECT_TRUE(inserted);
    ASSERT_EQ(MediaPool_OpenMedia(&p2->mediaPool, "/nowhere/DRUMS.wav", &m2, KWPOOL_OPEN_KEEPOFFLINE, &inserted), S_OK);
    // The flag tells of the pool that was asked: the media is new to the second project's pool
    // although the object already exists.
    EXPECT_TRUE(inserted);
    ASSERT_EQ(m1, m2);
    tKWMEDIA* g = nullptr;
    EXPECT_EQ(MediaPool_FindMedia(MediaPool_GetGlobal(), "/nowhere/drums.wav", &g), S_OK);
    EXPECT_EQ(g, m1);

    // A track in each project holds a use through its project's pool.
    tKWTRACK* t1 = nullptr;
    tKWTRACK* t2 = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t1, p1, KWTRACK_AUDIO, -1, "a"), S_OK);
    ASSERT_EQ(Project_CreateTrack(&t2, p2, KWTRACK_AUDIO, -1, "b"), S_OK);
    // Setting the field counts nothing, so the uses are added by hand below. Destroying a project
    // gives its track's use back.
    t1->media = m1;
    t2->media = m1;
    // The return value is the count in that pool alone, 1 for each project, while useCount on the
    // media sums both to 2.
    EXPECT_EQ(MediaPool_AddRef(&p1->mediaPool, m1), 1);
    EXPECT_EQ(MediaPool_AddRef(&p2->mediaPool, m1), 1);
    EXPECT_EQ(m1->useCount, 2);

    // Closing the first project keeps the media for the second.
    Project_Destroy(p1, FALSE);
    EXPECT_EQ(m1->useCount, 1);
    EXPECT_EQ(MediaPool_FindMedia(MediaPool_GetGlobal(), "/nowhere/drums.wav", &g), S_OK);
    EXPECT_EQ(g, m1);
    EXPECT_EQ(MediaPool_FindMedia(&p2->mediaPool, "/nowhere/drums.wav", &g), S_OK);

    // The last release erases it everywhere and destroys it.
    Project_Destroy(p2, FALSE);
    // From here m1, m2 and g point to a destroyed media, so the checks go by name.
    EXPECT_EQ(MediaPool_FindMedia(MediaPool_GetGlobal(), "/nowhere/drums.wav", &g), KWMEDIA_E_NOTFOUND);
    EXPECT_EQ(MediaPool_GetCount(MediaPool_GetGlobal()), 0);
}

TEST_F(PoolFixture, GlobalReleaseClosesOrRemovesByTheRemoveFlag) {
    tKWMEDIAPOOL* global = MediaPool_GetGlobal();
    tKWMEDIA* keep = Open(global, "/nowhere/keep.wav");
    tKWMEDIA* drop = Open(global, "/nowhere/drop.wav");
    ASSERT_TRUE(keep && drop);
    MediaPoolNode* node = MediaPool_FindNode(global, "/nowhere/keep.wav");
    EXPECT_EQ(MediaPool_AddRef(global, keep), 1);
    EXPECT_EQ(MediaPool_AddRef(global, drop), 1);

    // A used node cannot be removed and nothing changes.
    EXPECT_EQ(MediaPool_RemoveNode(global, node), E_FAIL);
    EXPECT_EQ(MediaPool_GetCount(global), 2);

    // Starting at -1 shows that the release wrote the 0.
    LONG count = -1;
    EXPECT_EQ(MediaPool_Release(global, keep, FALSE, &count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(keep->flags & KWMEDIA_OFFLINE);
    EXPECT_EQ(MediaPool_GetCount(global), 2);  // closed, still pooled
    // With TRUE the last release takes the media out of the pool, so drop must not be read after
    // this.
    EXPECT_EQ(MediaPool_Release(global, drop, TRUE, &count), S_OK);
    EXPECT_EQ(MediaPool_GetCount(global), 1);
    tKWMEDIA* gone = nullptr;
    EXPECT_EQ(MediaPool_FindMedia(global, "/nowhere/drop.wav", &gone), KWMEDIA_E_NOTFOUND);
    EXPECT_EQ(MediaPool_RemoveByName(global, "/nowhere/drop.wav"), KWMEDIA_E_NOTFOUND);
    // Unused means that no media has a use, not that the pool is empty: keep is still in it.
    EXPECT_TRUE(MediaPool_IsGlobalUnused());

    // An unbalanced release never drives a count below zero.
    EXPECT_EQ(MediaPool_AddRef(global, keep), 1);
    EXPECT_EQ(MediaPool_Release(global, keep, FALSE, &count), S_OK);
    EXPECT_EQ(MediaPool_Release(global, keep, FALSE, &count), S_OK);
    EXPECT_EQ(keep->useCount, 0);
    EXPECT_EQ(MediaPool_GetNodeUseCount(MediaPool_FindNode(global, "/nowhere/keep.wav")), 0);
}

TEST_F(PoolFixture, RenameRefusesATakenNameAndKeepsCounts) {
    tKWPROJECT* p = Project_Create();
    ASSERT_NE(p, nullptr);
    tKWMEDIA* a = Open(&p->mediaPool, "/nowhere/a.wav");
    tKWMEDIA* b = Open(&p->mediaPool, "/nowhere/b.wav");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(MediaPool_AddRef(&p->mediaPool, a), 1);
    EXPECT_EQ(MediaPool_AddRef(&p->mediaPool, a), 2);

    // The new name differs from b's only in case, so it counts as taken, and both the media and
    // the pool order stay as they were.
    EXPECT_EQ(MediaPool_RenameMedia(&p->mediaPool, a, "/NOWHERE/B.wav"), E_FAIL);
    EXPECT_STREQ(a->fileName, "/nowhere/a.wav");
    EXPECT_EQ(Names(&p->mediaPool), (std::vector<std::string>{"/nowhere/a.wav", "/nowhere/b.wav"}));

    EXPECT_EQ(MediaPool_RenameMedia(&p->mediaPool, a, "/nowhere/c.wav"), S_OK);
    EXPECT_STREQ(a->fileName, "/nowhere/c.wav");
    EXPECT_STREQ(a->sourcePath, "/nowhere/c.wav");
    // The two uses taken under the old name are found under the new one.
    EXPECT_EQ(MediaPool_GetNodeUseCount(MediaPool_FindNode(&p->mediaPool, "/nowhere/c.wav")), 2);
    tKWMEDIA* g = nullptr;
    EXPECT_EQ(MediaPool_FindMedia(MediaPool_GetGlobal(), "/nowhere/c.wav", &g), S_OK);
    EXPECT_EQ(g, a);
    EXPECT_EQ(MediaPool_FindMedia(MediaPool_GetGlobal(), "/nowhere/a.wav", &g), KWMEDIA_E_NOTFOUND);

    // A media not in the project pool is refused.
    tKWMEDIA* other = Open(MediaPool_GetGlobal(), "/nowhere/d.wav");
    // This media is in the global pool only; being there is not enough for a rename through the
    // project's pool.
    EXPECT_EQ(MediaPool_RenameMedia(&p->mediaPool, other, "/nowhere/e.wav"), KWMEDIA_E_NOTFOUND);

    EXPECT_EQ(MediaPool_Release(&p->mediaPool, a), S_OK);
    EXPECT_EQ(MediaPool_Release(&p->mediaPool, a), S_OK);  // last use: erased and destroyed
    EXPECT_EQ(MediaPool_FindMedia(MediaPool_GetGlobal(), "/nowhere/c.wav", &g), KWMEDIA_E_NOTFOUND);
    Project_Destroy(p, FALSE);
}

TEST_F(PoolFixture, TreeStaysOrderedAndBalancedThroughInsertsAndErasures) {
    tKWMEDIAPOOL* global = MediaPool_GetGlobal();
    EXPECT_TRUE(Names(global).empty());
    std::vector<std::string> names;
    // 7919 shares no factor with 1000, so the 300 numbers are all different (0, 919, 838 and so
    // on) and the count of 300 below holds.
    for (int i = 0; i < 300; ++i) names.push_back("/nowhere/m" + std::to_string(i * 7919 % 1000) + ".wav");
    std::mt19937 rng(5);
    std::shuffle(names.begin(), names.end(), rng);
    for (const std::string& n : names) ASSERT_NE(Open(global, n.c_str()), nullptr);
    EXPECT_EQ(MediaPool_GetCount(global), 300);
    ASSERT_GT(BlackHeight(global->root), 0);

    // Remove every third media while iterating: erasing the current node's successor, the
    // walk goes on with the next remaining node.
    std::vector<std::string> expect;
    int i = 0;
    // i counts visited nodes, not the original ones. Visit 0 erases its successor, visits 1 and 2
    // erase nothing, and visit 3 erases again, so one node in four goes: 75 of 300, leaving 225.
    // The current node is never erased, which keeps the step to the next one valid.
    for (MediaPoolNode* n = MediaPool_FirstNode(global); !MediaPool_IsEnd(n); n = MediaPool_NextNode(n), ++i) {
        expect.push_back(n->key);
        MediaPoolNode* next = MediaPool_NextNode(n);
        // The last node's successor is the end node, which must not be passed for removal.
        if (i % 3 == 0 && !MediaPool_IsEnd(next)) {
            ASSERT_EQ(MediaPool_RemoveNode(global, next), S_OK);
        }
    }
    std::vector<std::string> sorted = expect;
    // Sorts as the pool is expected to, by text without regard to case, so m100 comes before m20.
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string& a, const std::string& b) { return lstrcmpiA(a.c_str(), b.c_str()) < 0; });
    EXPECT_EQ(expect, sorted);
    EXPECT_EQ(Names(global), expect);
    EXPECT_EQ(MediaPool_GetCount(global), static_cast<LONG>(expect.size()));
    EXPECT_GT(BlackHeight(global->root), 0);

    // No test name was given a use, so the purge empties the pool.
    EXPECT_EQ(MediaPool_PurgeUnused(global), S_OK);
    EXPECT_EQ(MediaPool_GetCount(global), 0);
    EXPECT_TRUE(Names(global).empty());
}

TEST_F(PoolFixture, LookupsByIdAndUninitialisedPools) {
    tKWMEDIAPOOL* global = MediaPool_GetGlobal();
    tKWMEDIA* a = Open(global, "/nowhere/x.wav");
    ASSERT_NE(a, nullptr);
    tKWMEDIA* found = nullptr;
    EXPECT_EQ(MediaPool_FindMediaById(global, a->id, &found), S_OK);
    EXPECT_EQ(found, a);
    // The pool holds a single media, so no other id can match.
    EXPECT_EQ(MediaPool_FindMediaById(global, a->id + 1000, &found), KWMEDIA_E_NOTFOUND);

    // A zeroed pool has no tree yet. Each call must answer with a failure instead of following
    // null pointers, and AddRef, which returns a count, answers -1.
    tKWMEDIAPOOL blank{};
    EXPECT_EQ(MediaPool_FindMedia(&blank, "/nowhere/x.wav", &found), E_FAIL);
    EXPECT_EQ(MediaPool_AddRef(&blank, a), -1);
    EXPECT_EQ(MediaPool_InsertMedia(&blank, a), E_FAIL);
    EXPECT_EQ(MediaPool_Release(&blank, a), E_FAIL);
}

}  // namespace
