// The progress of a project archive job: whole entries plus the running entry's bytes, totals
// of 0 guarded, an entry counted once although the writer reports its end twice, and the job's
// cancel bit stopping the writer.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/project/document/archprogress.h"
#include "kernel/foundation/errors.h"
#include "kernel/media/archives/zipwriter.h"
#include "testing/testenv.h"

namespace {

TEST(ArchiveProgress, PercentOfEntriesAndBytes) {
    struct Case {
        ULONGLONG entriesDone, entries, position, total;
        LONG percent;
    } cases[] = {
        {0, 4, 0, 100, 0},   {0, 4, 50, 100, 12},  // half of the first of four: 50 x 25 / 100
        {1, 4, 50, 100, 37}, {4, 4, 0, 0, 100},    // all done
        {0, 0, 0, 0, 0},     {0, 0, 5, 10, 50},    // no entries counts as one
        {0, 2, 0, 0, 0},     {1, 2, 7, 0, 50},     // an empty entry adds nothing before its end
        {0, 1, 20, 10, 100}, {9, 4, 0, 0, 100},    // positions and counts past the end clamp
    };
    for (const Case& c : cases)
        EXPECT_EQ(ArchiveProgress_Percent(c.entriesDone, c.entries, c.position, c.total), c.percent)
            << c.entriesDone << "/" << c.entries << " at " << c.position << "/" << c.total;
}

struct ArchiveSinkRun : ::testing::Test {
    void SetUp() override {
        dir = kwtest::MakeTempDir("archprogress");
        small = dir + "/small.bin";
        big = dir + "/big.bin";
        std::ofstream(small) << "tiny";
        std::ofstream b(big, std::ios::binary);
        for (int i = 0; i < 300000; ++i) b.put(char(i * 7));
    }
    std::string dir, small, big;
};

// The writer reports an entry's last block and then its end: each entry is counted once, and
// the job reaches 100 % with the last.
TEST_F(ArchiveSinkRun, EachEntryCountsOnceAndTheJobEndsAtAHundred) {
    BackgroundJob job{};
    IKwProgress* sink = ArchiveProgress_Create(&job, 2);
    ASSERT_NE(sink, nullptr);
    CArchive zip;
    ASSERT_EQ(zip.Open((dir + "/a.zip").c_str(), 6), S_OK);
    ASSERT_EQ(zip.AddEntryToArchive(big.c_str(), sink), S_OK);
    EXPECT_EQ(ArchiveProgress_EntriesDone(sink), 1u);
    EXPECT_EQ(BgOps_GetProgress(), 50);
    ASSERT_EQ(zip.AddEntryToArchive(small.c_str(), sink), S_OK);
    EXPECT_EQ(ArchiveProgress_EntriesDone(sink), 2u);
    EXPECT_EQ(BgOps_GetProgress(), 100);
    EXPECT_EQ(zip.AddCentralDirectory(), S_OK);
    EXPECT_EQ(zip.Close(), S_OK);
    EXPECT_EQ(sink->Release(), 0u);
}

TEST_F(ArchiveSinkRun, TheJobsCancelBitStopsTheWriter) {
    BackgroundJob job{};
    IKwProgress* sink = ArchiveProgress_Create(&job, 2);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->IsCancelled(), S_OK);
    job.flags.store(KWBGJOB_CANCEL);
    EXPECT_EQ(sink->IsCancelled(), KWERR_CANCELLED);
    EXPECT_EQ(sink->SetPos(1), KWERR_CANCELLED);
    CArchive zip;
    ASSERT_EQ(zip.Open((dir + "/b.zip").c_str(), 6), S_OK);
    EXPECT_TRUE(FAILED(zip.AddEntryToArchive(big.c_str(), sink)));
    zip.Close();
    sink->Release();
}

}  // namespace
