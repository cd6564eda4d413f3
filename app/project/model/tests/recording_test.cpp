// Recording helpers: measure regions across a time-signature change (the measure cut short by
// the change and the one running past the end are left out) and numbered file names that
// skip names already taken.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/project/model/markers.h"
#include "app/project/model/project.h"
#include "app/project/model/recording.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "testing/testenv.h"

namespace {

constexpr LONGLONG Q = 24576;        // a quarter note
constexpr LONGLONG QTIME = 5000000;  // at 120 BPM

struct RecordingFixture : ::testing::Test {
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(Track_CreateTakeList(&list), S_OK);
    }
    void TearDown() override {
        KwList_Destroy(list);
        Project_Destroy(p, FALSE);
    }
    tKWPROJECT* p = nullptr;
    tKWLIST* list = nullptr;
};

TEST_F(RecordingFixture, MeasureRegionsFollowTheTimeSignature) {
    // 4/4 from the start, 3/4 from the third quarter of the third measure.
    ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 10 * Q, 0, 0, 3u | (4u << 16)), S_OK);
    ASSERT_EQ(Track_BuildMeasureRegions(p, 4 * QTIME, Q / 2, 17 * Q, list), S_OK);
    struct Expect {
        LONGLONG position, length;
    };
    const Expect expect[] = {{0, 4 * QTIME}, {6 * QTIME, 3 * QTIME}, {9 * QTIME, 3 * QTIME}};
    ASSERT_EQ(list->nItems, 3);
    for (LONG i = 0; i < 3; ++i) {
        const _kwtrelmarker* m = Marker_Get(list, i);
        EXPECT_EQ(m->position, expect[i].position) << i;
        EXPECT_EQ(m->length, expect[i].length) << i;
        EXPECT_EQ(m->number, static_cast<DWORD>(i));
        EXPECT_EQ(m->flags, KWMARKER_REGION);
        EXPECT_EQ(std::string(m->name), "Record Measure " + std::to_string(i + 1));
    }
    // A span shorter than a measure gives none.
    KwList_DeleteList(list, 0, -1, FALSE);
    EXPECT_EQ(Track_BuildMeasureRegions(p, 0, 0, 3 * Q, list), S_OK);
    EXPECT_EQ(list->nItems, 0);
}

TEST(RecordingNames, UniqueNamesSkipExistingFiles) {
    const std::string dir = kwtest::MakeTempDir("names");
    for (int n : {2, 3}) {
        FILE* f = std::fopen((dir + "/take " + std::to_string(n) + ".wav").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    char name[260];
    EXPECT_EQ(Project_MakeUniqueFileName(name, sizeof(name), dir.c_str(), "take %d.wav"), S_OK);
    EXPECT_STREQ(name, "take 1.wav");
    EXPECT_EQ(Project_MakeUniqueFileName(name, sizeof(name), dir.c_str(), "take %d.wav"), S_OK);
    EXPECT_STREQ(name, "take 4.wav");
    const std::string longFolder(300, 'x');
    EXPECT_EQ(Project_MakeUniqueFileName(name, sizeof(name), longFolder.c_str(), "take %d.wav"), E_FAIL);
}

}  // namespace
