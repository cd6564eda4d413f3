// Musical time text: measures across time-signature changes (a broken measure counts whole),
// text back to ticks, the plain tick text without a project, and envelope point tips.
#include <gtest/gtest.h>

#include <string>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/trackview/envelopes/envelope.h"
#include "app/trackview/trackview.h"
#include "app/base/musictext.h"

namespace {

// Ticks in a quarter note. The last field of the texts below counts 768 to the quarter, so one
// shown unit is 32 ticks and half a quarter reads 384.
constexpr LONGLONG kQuarter = 24576;
constexpr LONGLONG kMeasure44 = 4 * kQuarter;

struct TimeText : ::testing::Test {
    TrackViewWnd view;
    tKWPROJECT* p = nullptr;
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        // The tempo is in microseconds per quarter, 500000 being 120 BPM; the signature packs the
        // beats into the low word and the beat unit into the high word.
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
        TrackView_InitObject(&view, nullptr);
        view.project = p;
    }
    void TearDown() override {
        Project_Destroy(p, FALSE);
    }
    // With these arguments measures and beats count from 1, so tick 0 reads 1.1.000.
    std::string Text(LONGLONG tick) {
        char out[64] = "";
        TrackView_TimeToText(&view, out, tick, 1, 0);
        return out;
    }
};

TEST_F(TimeText, MeasuresAcrossAMidMeasureSignatureChange) {
    // 3/4 from the middle of the third 4/4 measure: the broken measure counts as a whole one,
    // so the change starts measure 4.
    const LONGLONG change = 2 * kMeasure44 + 2 * kQuarter;
    // Measures 1 and 2 cover quarters 0 to 8 and the broken measure 3 only 8 to 10. The 3/4
    // measures then start at quarters 10, 13 and 16 as measures 4, 5 and 6, so quarter 18 is
    // 6.3.000.
    ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, change, 0, 0, 3u | (4u << 16)), S_OK);
    struct Case {
        LONGLONG tick;
        const char* text;
    };
    const Case cases[] = {
        {0, "1.1.000"},
        {kMeasure44 + kQuarter, "2.2.000"},
        {change - kQuarter, "3.2.000"},
        {change, "4.1.000"},
        {change + 3 * kQuarter + kQuarter / 2, "5.1.384"},
        {change + 2 * 3 * kQuarter + 2 * kQuarter, "6.3.000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(c.tick), c.text) << c.tick;
        // Typing the text shown gives the position back.
        EXPECT_EQ(TrackView_TextToTime(&view, c.text, 1), c.tick) << c.text;
    }
}

TEST_F(TimeText, TextBeforeTheFirstChangeUsesTheDefaultSignature) {
    // Measures 1 to 8 stay 4/4 and measure 9 is the first in 7/8, seven eighths or 3.5 quarters
    // long. The typed texts use a colon after the measure, which has to parse like the dot the
    // view writes.
    ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 8 * kMeasure44, 0, 0, 7u | (8u << 16)), S_OK);
    EXPECT_EQ(TrackView_TextToTime(&view, "2:3.000", 1), kMeasure44 + 2 * kQuarter);
    EXPECT_EQ(TrackView_TextToTime(&view, "1:1.000", 1), 0);
    EXPECT_EQ(TrackView_TextToTime(&view, "8:4.000", 1), 7 * kMeasure44 + 3 * kQuarter);
    // From the change on, 7/8 measures.
    EXPECT_EQ(TrackView_TextToTime(&view, "10:1.000", 1), 8 * kMeasure44 + 7 * kQuarter / 2);
}

TEST_F(TimeText, WithoutAProjectThePlainTickText) {
    // The plain text is expected only with neither a view project nor a current one, so a leftover
    // current project skips the test.
    if (Project_GetCurrent()) GTEST_SKIP() << "the environment keeps a current project";
    view.project = nullptr;
    char out[64] = "";
    char plain[64] = "";
    TrackView_TimeToText(&view, out, 5 * kQuarter + 7, 1, 0);
    MusicTextFormat f{24576, 4, 4, 120.0};
    MusicText_Ticks(plain, f, 5 * kQuarter + 7, 1, 0);
    EXPECT_STREQ(out, plain);
    // Both buffers start empty and would compare equal if nothing were written, so this rules that
    // out.
    EXPECT_STRNE(out, "");
}

TEST_F(TimeText, SnapOffsetLabel) {
    char out[64] = "";
    ASSERT_GT(TrackView_FormatTimeLabel(out, sizeof out, 0), 0);
    EXPECT_EQ(std::string(out).rfind("Snap offset: ", 0), 0u) << out;
}

TEST(EnvelopeTips, NamesAndValues) {
    Envelope env{};
    EnvelopePoint point{};
    char out[256];
    struct Case {
        LONG id;
        float value;
        bool withPoint;
        const char* expectEnd;
    };
    // Pan and front/rear values are fractions whose negative side is right and rear; 0.004 is
    // under half a percent and reads Center. Volume is a linear gain: 20 * log10(0.5) gives -6.0
    // dB. Without a point the tip ends in the envelope's name.
    const Case cases[] = {
        {1, 0.004f, true, "is Center"},
        {1, -0.25f, true, "is 25 % Right"},
        {2, -0.5f, true, "is 50 % Rear"},
        {2, 0.5f, true, "is 50 % Front"},
        {0, 0.0f, true, "is -Inf. dB"},
        {0, 1.0f, true, "is 0.0 dB"},
        {0, 0.5f, true, "is -6.0 dB"},
        {30, 0.5f, true, "50%"},
        {5, 1.0f, false, "Send Bus B"},
        {66, 1.0f, false, "Send FX 2"},
        {0, 1.0f, false, "Volume"},
    };
    for (const Case& c : cases) {
        env.id = c.id;
        point.value = c.value;
        TvEdit_EnvelopePointTip(out, nullptr, c.withPoint ? &point : nullptr, &env);
        const std::string s = out;
        const std::string end = c.expectEnd;
        // A tip shorter than the expected ending would wrap the unsigned subtraction below and
        // make substr throw, so the test stops here first.
        ASSERT_GE(s.size(), end.size()) << s;
        EXPECT_EQ(s.substr(s.size() - end.size()), end) << c.id << ": " << s;
    }
    // The table compares only endings; this checks how a point's tip begins.
    env.id = 1;
    point.value = 0;
    TvEdit_EnvelopePointTip(out, nullptr, &point, &env);
    EXPECT_EQ(std::string(out).rfind("Pan at ", 0), 0u) << out;
}

}  // namespace
