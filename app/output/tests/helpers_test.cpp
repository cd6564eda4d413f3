// The front end's answers that need no running engine: the mixer's preference questions from
// the preferences record, the project tempo as beats a minute, and the track kind a loop record
// calls for.
#include <gtest/gtest.h>

#include <cstring>

#include "app/base/prefs.h"
#include "app/output/explorerhelpers.h"
#include "app/output/transportui.h"
#include "app/project/model/tempomap.h"
#include "app/render/loopinfo.h"

namespace {

class MixerPrefQuery : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = *Prefs_Get();
        Prefs_SetDefaults(Prefs_Get());
    }
    void TearDown() override { *Prefs_Get() = saved_; }
    AppPrefs saved_{};
};

TEST_F(MixerPrefQuery, AnswersFromThePreferences) {
    AppPrefs* p = Prefs_Get();
    LONGLONG wide = 0;
    ASSERT_EQ(TransportUI_OnMixerPrefQuery(nullptr, 0, 6, &wide), 0);
    EXPECT_EQ(wide, 3500000);
    // The ring: the buffer times the multiplier over two, kept as setting 10163 as well.
    p->playbackBuffer = 3500000;
    p->mixerCircbufMultiplier = 4;
    p->mixerStreamBuffer = 2500000;
    ASSERT_EQ(TransportUI_OnMixerPrefQuery(nullptr, 0, 7, &wide), 0);
    EXPECT_EQ(wide, 7000000);
    EXPECT_EQ(p->mixerStreamBuffer, 7000000);
    // Without a project the rate of new projects.
    LONG narrow = 0;
    ASSERT_EQ(TransportUI_OnMixerPrefQuery(nullptr, 0, 18, &narrow), 0);
    EXPECT_EQ(narrow, 44100);
    // 130 asks whether idle ports close: the inverse of "Keep Audio Ports Open".
    struct Case {
        BOOL keepOpen;
        LONG answer;
    };
    for (const Case& c : {Case{TRUE, 0}, Case{FALSE, 1}}) {
        p->keepAudioPortsOpen = c.keepOpen;
        narrow = -5;
        ASSERT_EQ(TransportUI_OnMixerPrefQuery(nullptr, 0, 130, &narrow), 0);
        EXPECT_EQ(narrow, c.answer) << c.keepOpen;
    }
}

TEST_F(MixerPrefQuery, AnUnknownCodeWritesNothing) {
    LONGLONG untouched = 0x1234567890LL;
    for (DWORD code : {0u, 8u, 99u, 132u, 146u}) {
        EXPECT_EQ(TransportUI_OnMixerPrefQuery(nullptr, 0, code, &untouched), 1) << code;
        EXPECT_EQ(untouched, 0x1234567890LL) << code;
    }
    EXPECT_EQ(TransportUI_OnMixerPrefQuery(nullptr, 0, 6, nullptr), 1);
}

TEST(MediaExplorerHelpers, TempoInBeatsAMinuteToAThousandth) {
    KwTrel_TempoMap map{};
    map.ticksPerQuarter = 24576;
    struct Case {
        DWORD tempo;
        double bpm;
    };
    for (const Case& c : {Case{500000, 120.0}, Case{600000, 100.0}, Case{476190, 126.0}, Case{333333, 180.0}}) {
        ASSERT_EQ(TempoMap_Reset(&map, c.tempo, 0, 0x00040004), S_OK);
        EXPECT_DOUBLE_EQ(MediaExplorer_TempoBpmAt(&map, 0), c.bpm) << c.tempo;
    }
    // A map that answers no tempo gives 0, not a division by it.
    KwTrel_TempoMap empty{};
    EXPECT_EQ(MediaExplorer_TempoBpmAt(&empty, 0), 0.0);
    EXPECT_EQ(MediaExplorer_TempoBpmAt(nullptr, 0), 0.0);
    TempoMap_FreeChanges(&map);
}

TEST(MediaExplorerHelpers, TrackKindOfALoopRecord) {
    struct Case {
        uint32_t flags;
        uint32_t beats;
        LONG kind;
    };
    const Case cases[] = {
        {0x1, 4, 1},   // one-shot bit
        {0x8, 4, 1},   // bit 3 alone
        {0xC, 4, 2},   // bits 2 and 3: beat-mapped
        {0x4, 4, 2},   // bit 2
        {0x0, 4, 0},   // a loop with beats
        {0x0, 0, 1},   // no beats: one-shot
        {0x5, 4, 1},   // the one-shot bit wins
    };
    for (const Case& c : cases) {
        tKWLOOPINFO info{};
        info.chunk.flags = c.flags;
        info.chunk.beats = c.beats;
        EXPECT_EQ(MediaExplorer_LoopTrackKind(&info), c.kind) << std::hex << c.flags << " beats " << c.beats;
    }
}

TEST(MediaExplorerHelpers, APathThatIsNoShortcutIsCopiedAsItStands) {
    char out[260] = "x";
    EXPECT_EQ(MediaExplorer_ResolveShortcut("/media/Loop.wav", out), 0);
    EXPECT_STREQ(out, "/media/Loop.wav");
    EXPECT_EQ(MediaExplorer_ResolveShortcut(nullptr, out), 0);
    EXPECT_STREQ(out, "");
}

}  // namespace
