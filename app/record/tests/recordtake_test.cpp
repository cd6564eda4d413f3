// A finished take made into a track: the file joins the project's pool, the track is named
// after it with the type the option asks for, one event covers the take (a quarter note at the
// least), and the regions written into the file follow the loop passes or the measures. A file
// that cannot join the pool adds nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/project/media/bgops.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/tests/mediaio.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/record/recorddlg.h"
#include "app/record/takerecord.h"
#include "kernel/engine/enginetypes.h"
#include "testing/tools.h"

namespace {

constexpr LONGLONG kTakeSecond = 10000000;
constexpr LONGLONG kTakeQuarter = 24576;  // at the default 120 BPM a beat lasts half a second

bool TakeFileHolds(const std::string& path, const std::string& text) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.find(text) != std::string::npos;
}

class RecordTakeTrack : public ::testing::Test {
protected:
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        ASSERT_NO_FATAL_FAILURE(io.Start());
        dir = kwtest::MakeTempDir("recordtake");
        p = Project_Create();
        ASSERT_NE(p, nullptr);
    }
    void TearDown() override {
        BgOps_WaitUntilIdle();
        if (p) Project_Destroy(p, FALSE);
        MediaPool_DestroyGlobal();
        io.Stop();
    }
    // A take of `tenths` tenths of a second written by the take writer.
    std::string Record(const std::string& name, int tenths) {
        const WAVEFORMATEX f = KwEngine_Format(WAVE_FORMAT_PCM, 1, 8000, 16);
        EXPECT_EQ(TakeRecord_StartWithFormat((dir + "/" + name).c_str(), KWTAKE_AS_RECORDED, &f, {}), S_OK);
        const std::vector<BYTE> data(size_t(tenths) * 800 * 2, 0x11);
        TakeRecord_OnData(data.data(), DWORD(data.size()), 0);
        EXPECT_EQ(TakeRecord_Stop(), S_OK);
        return TakeRecord_FileName();
    }
    mediatest::MediaIO io{"recordtakeplugins"};
    std::string dir;
    tKWPROJECT* p = nullptr;
};

TEST_F(RecordTakeTrack, ATakeBecomesATrackWithOneEventAndItsRegions) {
    const struct {
        const char* what;
        int tenths;
        LONGLONG start;
        BOOL beatMapped, looping;
        LONGLONG loopLength;
        DWORD type;
        LONGLONG eventLength;  // ticks; a one-shot event keeps its length as time
        const char* region;  // written into the file
        const char* notRegion;
    } cases[] = {
        {"a quarter second: a quarter note's event", 2, 0, TRUE, FALSE, 0, KWTRACKTYPE_BEATMAPPED, kTakeQuarter, nullptr,
         "Record Take"},
        {"two seconds one-shot from the second beat", 20, kTakeSecond / 2, FALSE, FALSE, 0, KWTRACKTYPE_ONESHOT, 2 * kTakeSecond,
         nullptr, "Record Take"},
        {"four seconds over a two-second loop: two passes", 40, 0, TRUE, TRUE, 2 * kTakeSecond, KWTRACKTYPE_BEATMAPPED,
         8 * kTakeQuarter, "Record Take 2", "Record Measure"},
        {"four seconds inside an eight-second loop: one pass, measures", 40, 0, TRUE, TRUE, 8 * kTakeSecond,
         KWTRACKTYPE_BEATMAPPED, 8 * kTakeQuarter, "Record Measure 2", "Record Take"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "Record Take " + std::to_string(++n);
        const std::string path = Record(name + ".wav", c.tenths);
        const LONG tracks = Project_GetTrackCount(p);
        tKWRECORDTAKE take{};
        take.project = p;
        take.path = path.c_str();
        take.start = c.start;
        take.length = LONGLONG(c.tenths) * kTakeSecond / 10;
        take.beatMapped = c.beatMapped;
        take.looping = c.looping;
        take.loopStart = 0;
        take.loopLength = c.loopLength;
        ASSERT_EQ(RecordDlg_MakeTracksFromTakes(&take), S_OK);
        ASSERT_EQ(Project_GetTrackCount(p), tracks + 1);
        tKWTRACK* t = Project_GetTrack(p, tracks);
        EXPECT_EQ(take.track, t);
        EXPECT_STREQ(t->name, name.c_str());
        EXPECT_EQ(t->trackType, c.type);
        ASSERT_NE(t->media, nullptr);
        ASSERT_EQ(Track_GetEventCount(t), 1);
        const tKWEVENT* e = Track_GetEvent(t, 0);
        EXPECT_EQ(e->start, c.start ? kTakeQuarter : 0);
        EXPECT_EQ(e->length, c.eventLength);
        if (c.region) {
            EXPECT_TRUE(TakeFileHolds(path, c.region)) << c.region;
        }
        EXPECT_FALSE(TakeFileHolds(path, c.notRegion)) << c.notRegion;
    }
}

TEST_F(RecordTakeTrack, AFileThatCannotJoinThePoolAddsNothing) {
    const LONG pool = MediaPool_GetCount(&p->mediaPool);
    const std::string missing = dir + "/gone.wav";
    tKWRECORDTAKE take{};
    take.project = p;
    take.path = missing.c_str();
    take.length = kTakeSecond;
    EXPECT_EQ(RecordDlg_MakeTracksFromTakes(&take), static_cast<HRESULT>(0x8004E007u));
    EXPECT_EQ(Project_GetTrackCount(p), 0);
    EXPECT_EQ(MediaPool_GetCount(&p->mediaPool), pool);
    EXPECT_EQ(take.track, nullptr);
}

}  // namespace
