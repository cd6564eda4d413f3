// A recorded take's file gets its metadata: loop information at the project's tempo and key
// (one-shot or beat-mapped), and regions of the loop passes when the take spans more than one, else of
// the whole measures, read back from the file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/medialoop.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/tests/mediaio.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/tempomap.h"
#include "app/record/takemeta.h"
#include "app/record/takerecord.h"
#include "kernel/engine/enginetypes.h"
#include "testing/tools.h"

namespace {

constexpr LONGLONG kSecond = 10000000;

class TakeMeta : public ::testing::Test {
protected:
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        ASSERT_NO_FATAL_FAILURE(io.Start());
        dir = kwtest::MakeTempDir("takemeta");
        p = Project_Create();
        ASSERT_NE(p, nullptr);
    }
    void TearDown() override {
        BgOps_WaitUntilIdle();
        if (p) Project_Destroy(p, FALSE);
        MediaPool_DestroyGlobal();
        io.Stop();
    }
    // A take of `seconds` recorded through the take writer, opened in the project's pool.
    tKWMEDIA* Record(const std::string& name, int seconds) {
        const WAVEFORMATEX f = KwEngine_Format(WAVE_FORMAT_PCM, 1, 8000, 16);
        EXPECT_EQ(TakeRecord_StartWithFormat((dir + "/" + name).c_str(), KWTAKE_AS_RECORDED, &f, {}), S_OK);
        const std::vector<BYTE> data(size_t(seconds) * 8000 * 2, 0x11);
        TakeRecord_OnData(data.data(), DWORD(data.size()), 0);
        EXPECT_EQ(TakeRecord_Stop(), S_OK);
        tKWMEDIA* m = nullptr;
        EXPECT_EQ(MediaPool_OpenMedia(&p->mediaPool, TakeRecord_FileName().c_str(), &m, 0, nullptr), S_OK);
        return m;
    }
    mediatest::MediaIO io{"takemetaplugins"};
    std::string dir;
    tKWPROJECT* p = nullptr;
};

// At 120 BPM in 4/4 a measure lasts two seconds: a four-second take has two.
TEST_F(TakeMeta, ATakeGetsLoopInformationAndRegionsOfItsPassesOrMeasures) {
    constexpr LONG kKeyE = 52;
    const struct {
        const char* what;
        LONG type;
        BOOL looping;
        LONGLONG loopStart, loopLength;
        long regions;
        LONG key;
    } cases[] = {
        {"one-shot, not looping: the measures", KWMEDIA_TYPE_ONESHOT, FALSE, 0, 0, 2, kKeyE},
        {"beat-mapped, four passes of a one-second loop", KWMEDIA_TYPE_BEATMAPPED, TRUE, 0, kSecond, 4, kKeyE},
        {"a loop longer than the take: one pass, so the measures; no key", KWMEDIA_TYPE_ONESHOT, TRUE, 0,
         8 * kSecond, 2, KW_KEY_NONE},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, c.key, 4u | (4u << 16)), S_OK);
        tKWMEDIA* m = Record("take" + std::to_string(++n) + ".wav", 4);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(mediatest::CuePoints(m->fileName), -1);
        ASSERT_EQ(TakeRecord_WriteTakeMetadata(p, m, 0, 4 * kSecond, c.type, c.looping, c.loopStart, c.loopLength),
                  S_OK);
        EXPECT_EQ(mediatest::CuePoints(m->fileName), c.regions);
        ASSERT_EQ(Media_ReadLoopInfo(m), S_OK);
        const tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
        ASSERT_NE(s, nullptr);
        EXPECT_FALSE(Media_IsStreamOffline(s));
        tKWLOOPCHUNK head{};
        std::memcpy(&head, s->loopHead, sizeof head);
        const uint32_t kind = KWLOOP_KIND2 | KWLOOP_KIND3;
        EXPECT_EQ(head.flags & (kind | KWLOOP_ONESHOT),
                  kind | (c.type == KWMEDIA_TYPE_ONESHOT ? KWLOOP_ONESHOT : 0u));
        EXPECT_EQ(head.tempo, 120.0f);
        // The key as the root note; without a key the default root, not in use.
        if (c.key == KW_KEY_NONE) {
            EXPECT_EQ(LoopHead_RootWord(head), 0x8000003Cu);
            EXPECT_FALSE(head.flags & KWLOOP_ROOTNOTE);
        } else {
            EXPECT_EQ(LoopHead_RootWord(head), 0x80000000u | uint32_t(c.key));
            EXPECT_TRUE(head.flags & KWLOOP_ROOTNOTE);
        }
    }
}

}  // namespace
