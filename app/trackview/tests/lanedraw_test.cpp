// The track area's picture read back pixel by pixel: a one-shot waveform from real peaks (audio
// and 8-bit memory peaks, forward and reversed), loop repetitions from the image cache and
// from per-repetition reads with their notches and level bar, the band geometry of stereo and
// many-channel columns, MIDI note rows, and notices that never divide by a zero length or span.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/media/bgops.h"
#include "app/project/media/mediajobs.h"
#include "app/project/media/mediapeaks.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/tests/mediaio.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/tvlanedraw.h"
#include "platform/gdi.h"
#include "platform/tests/gdi_canvas.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

constexpr LONGLONG kBeat = 24576;
constexpr int kL = 10;  // the track area's left edge

// A 16-bit PCM WAV file; channels above two as an extensible format.
void WriteWav(const std::string& path, int channels, int rate, const std::vector<int16_t>& samples) {
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const bool ext = channels > 2;
    const uint32_t fmtSize = ext ? 40 : 16, data = static_cast<uint32_t>(samples.size() * 2);
    f.write("RIFF", 4);
    u32(4 + 8 + fmtSize + 8 + data);
    f.write("WAVEfmt ", 8);
    u32(fmtSize);
    u16(ext ? 0xFFFE : 1);
    u16(static_cast<uint16_t>(channels));
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate * channels * 2));
    u16(static_cast<uint16_t>(channels * 2));
    u16(16);
    if (ext) {
        u16(22);
        u16(16);
        u32(0);
        // KSDATAFORMAT_SUBTYPE_PCM
        const unsigned char guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        f.write(reinterpret_cast<const char*>(guid), 16);
    }
    f.write("data", 4);
    u32(data);
    f.write(reinterpret_cast<const char*>(samples.data()), data);
}

class LaneDraw : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(io_.Start());
        saved_ = *Prefs_Get();
        Prefs_SetDefaults(Prefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ProjectModel_SetCurrent(p);
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
        dir_ = kwtest::MakeTempDir("lanedraw");
        TrackView_InitObject(&view, nullptr);
        view.project = p;
        view.cursor = -100 * kBeat;  // off the picture
    }
    void TearDown() override {
        TrackDraw_FreeDrawList(&view);
        TrackView_FreeLanes(&view);
        ProjectModel_SetCurrent(nullptr);
        if (p) Project_Destroy(p, FALSE);
        *Prefs_Get() = saved_;
        MediaPool_DestroyGlobal();
        io_.Stop();
    }
    // A track of the type on a media written from the samples, with its peaks built.
    tKWTRACK* TrackOn(DWORD type, int channels, const std::vector<int16_t>& samples, const char* name) {
        const std::string path = dir_ + "/" + name + ".wav";
        WriteWav(path, channels, 48000, samples);
        tKWTRACK* t = nullptr;
        EXPECT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, name), S_OK);
        tKWMEDIA* media = nullptr;
        EXPECT_EQ(MediaPool_OpenMedia(&p->mediaPool, path.c_str(), &media, 0, nullptr), S_OK);
        if (!t || !media) return t;
        EXPECT_EQ(Track_ReplaceMedia(t, media, type), S_OK);
        tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(media, KWSTREAM_AUDIO);
        EXPECT_NE(s, nullptr);
        if (s) Media_BuildPeaks(s);
        BgOps_WaitUntilIdle();
        EXPECT_TRUE(s && s->peak);
        return t;
    }
    tKWEVENT* Add(tKWTRACK* t, LONGLONG start, LONGLONG length) {
        tKWEVENT* e = nullptr;
        EXPECT_EQ(Event_Create(&e, p, t, start, length, 0, FALSE), S_OK);
        Project_UpdateLength(p, TRUE);
        return e;
    }
    // Lanes of `laneHeight` pixels, `span` ticks from 0 over `width` pixels.
    void Paint(LONGLONG span, int width, int laneHeight, int height = 0) {
        const int h = height ? height : laneHeight + 20;
        ASSERT_LE(kL + width, canvas_.w);
        view.trackArea.pane.rect = {kL, 0, kL + width, h};
        view.scrollStart = 0;
        view.visibleSpan = span;
        view.spanPixels = width;
        double perPixel = 512.0 / laneHeight;
        while (512.0 / perPixel < laneHeight) perPixel = std::nextafter(perPixel, 0.0);
        view.vUnitsPerPixel = perPixel;
        view.vScrollPos = 0;
        view.firstVisibleTrack = 0;
        RECT all{0, 0, canvas_.w, canvas_.h};
        FillRect(canvas_.dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        TrackArea_Draw(&view, &view.trackArea.pane, canvas_.dc, nullptr);
    }
    COLORREF At(int x, int y) { return GetPixel(canvas_.dc, x, y); }
    // The rows of column x painted in colour c, as [first, last]; {-1, -1} when none.
    std::pair<int, int> Rows(int x, COLORREF c, int top, int bottom) {
        int first = -1, last = -1;
        for (int y = top; y < bottom; ++y)
            if (At(x, y) == c) {
                if (first < 0) first = y;
                last = y;
            }
        return {first, last};
    }

    mediatest::MediaIO io_{"lanedrawplugins"};
    std::string dir_;
    tKWPROJECT* p = nullptr;
    TrackViewWnd view{};
    AppPrefs saved_{};
    GdiCanvas canvas_{1290, 800, 0};
};

// +a/-a alternating, a = 8,192 before frame 24,000 and 32,767 from it.
std::vector<int16_t> CheckDSamples() {
    std::vector<int16_t> s(48000);
    for (size_t i = 0; i < s.size(); ++i) {
        const int16_t a = i < 24000 ? 8192 : 32767;
        s[i] = static_cast<int16_t>(i % 2 ? -a : a);
    }
    return s;
}

}  // namespace

// 100 frames a column (the peaks read the audio) and 4,800 (8-bit memory peaks): the first half
// covers rows c-12..c+12 of the 100-pixel band, the second the whole band, in track colour 0;
// reversed, column k lands at L+479-k.
TEST_F(LaneDraw, OneShotColumnsPerPixelForwardAndReversed) {
    Prefs_Get()->eventOutlineColor = 0xFFFFFFFFu;
    tKWTRACK* t = TrackOn(KWTRACKTYPE_ONESHOT, 1, CheckDSamples(), "checkd");
    ASSERT_NE(t, nullptr);
    tKWEVENT* e = Add(t, 0, 2 * kBeat);
    ASSERT_NE(e, nullptr);
    const COLORREF wave = 0xA87359;
    struct Case {
        bool reversed;
        LONGLONG span;  // ticks over 480 pixels
        int slack;      // rows of tolerance
    };
    for (const Case& c : {Case{false, 2 * kBeat, 0}, Case{true, 2 * kBeat, 0}, Case{false, 96 * kBeat, 1}}) {
        SCOPED_TRACE(testing::Message() << "reversed " << c.reversed << " span " << c.span);
        if (c.reversed != ((e->flags & KWEVENT_FLAG_REVERSE) != 0)) e->flags ^= KWEVENT_FLAG_REVERSE;
        Project_UpdateLength(p, TRUE);
        ASSERT_NO_FATAL_FAILURE(Paint(c.span, 480, 104));
        const int top = 2, centre = top + 50;
        const int columns = static_cast<int>(480 * 2 * kBeat / c.span);
        for (int k = 0; k < columns; ++k) {
            const int x = c.reversed ? kL + columns - 1 - k : kL + k;
            // The columns at frame 24,000 share an 8-bit peak block of both levels.
            if (c.slack && (k == columns / 2 || k == columns / 2 - 1)) continue;
            const auto rows = Rows(x, wave, top, top + 100);
            const bool loud = k >= columns / 2;
            const int want0 = loud ? top : centre - 12, want1 = loud ? top + 99 : centre + 12;
            EXPECT_NEAR(rows.first, want0, c.slack) << "column " << k;
            EXPECT_NEAR(rows.second, want1, c.slack) << "column " << k;
        }
        // Nothing of the wave right of the event.
        EXPECT_EQ(Rows(kL + columns + 1, wave, top, top + 100).first, -1);
    }
}

// A one-bar loop on a loop track, an event of two bars at 80 pixels a bar: the second
// repetition is the first again, whether from the track's image cache (60-pixel lane) or read
// per repetition (120 pixels, over the cache's area); a notch marks the boundary, none at 5
// pixels a repetition, and a repetition of a pixel or less shows the level bar.
TEST_F(LaneDraw, LoopRepetitionsNotchesAndLevelBar) {
    std::vector<int16_t> s(96000);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(20000 * std::sin(i * 0.0005));
    tKWTRACK* t = TrackOn(KWTRACKTYPE_LOOP, 1, s, "loop");
    ASSERT_NE(t, nullptr);
    t->loopInfo.chunk.beats = 4;
    Add(t, 0, 8 * kBeat);
    const COLORREF lane = TrackDraw_ResolveColor(Prefs_Get()->emptyTrackColor);
    for (int laneHeight : {60, 120}) {
        SCOPED_TRACE(laneHeight);
        ASSERT_NO_FATAL_FAILURE(Paint(8 * kBeat, 160, laneHeight));
        const int top = 2, bottom = laneHeight - 2;
        EXPECT_EQ(t->drawCache[0] != nullptr, laneHeight == 60);
        for (int x = 1; x < 79; ++x)
            for (int y = top + 5; y < bottom - 5; ++y)
                ASSERT_EQ(At(kL + x, y), At(kL + 80 + x, y)) << x << "," << y;
        // The notch: its mark in the lane colour on the top row, around the boundary only.
        EXPECT_EQ(At(kL + 80, top), lane);
        EXPECT_EQ(At(kL + 83, top), lane);
        EXPECT_NE(At(kL + 40, top), lane);
    }
    // 32 bars in 160 pixels: 5 pixels a repetition, no notches.
    Track_GetEvent(t, 0)->length = 128 * kBeat;
    Project_UpdateLength(p, TRUE);
    ASSERT_NO_FATAL_FAILURE(Paint(128 * kBeat, 160, 60));
    for (int x = kL + 1; x < kL + 159; ++x) EXPECT_NE(At(x, 2), lane) << x;
    // 1 pixel a repetition: one level bar, the same in every column, in the track colour.
    Track_GetEvent(t, 0)->length = 640 * kBeat;
    Project_UpdateLength(p, TRUE);
    ASSERT_NO_FATAL_FAILURE(Paint(640 * kBeat, 160, 60));
    const auto bar = Rows(kL + 20, 0xA87359, 2, 58);
    EXPECT_GT(bar.second - bar.first, 10);
    for (int x = kL + 2; x < kL + 158; ++x) EXPECT_EQ(Rows(x, 0xA87359, 2, 58), bar) << x;
}

// Band geometry of the column picture: two channels in 9 pixels are two bands of 4 with a row
// between; of 64 channels the first two are drawn.
TEST_F(LaneDraw, ColumnBandsOfStereoAndManyChannels) {
    GdiCanvas canvas(40, 40);
    HDC dc = canvas.dc;
    for (int channels : {2, 64}) {
        SCOPED_TRACE(channels);
        std::vector<short> cols(static_cast<size_t>(10) * channels * 2);
        for (size_t i = 0; i < cols.size(); i += 2) {
            cols[i] = -32768;
            cols[i + 1] = 32767;
        }
        RECT all{0, 0, 40, 40};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        RECT r{5, 10, 15, 19};
        TrackDraw_DrawPeakBands(dc, &r, channels, cols.data(), 10, 0x8000, 0xFF, 0xFF, 0xFF, 0);
        // Painted rows (wave or grey centre line) stay inside bands 10..13 and 15..18.
        std::vector<int> painted;
        for (int y = 5; y < 25; ++y)
            if (GetPixel(dc, 8, y) != 0xFFFFFF) painted.push_back(y);
        ASSERT_FALSE(painted.empty());
        EXPECT_GE(painted.front(), 10);
        EXPECT_LE(painted.front(), 13);
        EXPECT_GE(painted.back(), 15);
        EXPECT_LE(painted.back(), 18);
        EXPECT_EQ(std::count(painted.begin(), painted.end(), 14), 0);
        EXPECT_EQ(GetPixel(dc, 8, 12), 0xFFu);
    }
}

// Note 127 lies on the top row, note 0 on the bottom one; a note of no length is 2 pixels wide.
TEST_F(LaneDraw, MidiNoteRows) {
    GdiCanvas canvas(200, 140);
    HDC dc = canvas.dc;
    SetBkColor(dc, 0xFF0000);
    const RECT r{0, 0, 200, 128};
    const TrackDrawNote high{0x90, 127, 10, 0}, low{0x90, 0, 10, 20}, zero{0x91, 60, 0, 50};
    for (const TrackDrawNote& n : {high, low, zero}) TrackDraw_DrawNote(dc, &r, &n, 0, 1.0, 0.0, 0, 128);
    EXPECT_EQ(GetPixel(dc, 5, 0), 0xFF0000u);
    EXPECT_EQ(GetPixel(dc, 5, 1), 0xFFFFFFu);
    EXPECT_EQ(GetPixel(dc, 25, 127), 0xFF0000u);
    EXPECT_EQ(GetPixel(dc, 25, 128), 0xFFFFFFu);
    EXPECT_EQ(GetPixel(dc, 50, 67), 0xFF0000u);
    EXPECT_EQ(GetPixel(dc, 51, 67), 0xFF0000u);
    EXPECT_EQ(GetPixel(dc, 52, 67), 0xFFFFFFu);
}

// A notice over an event of no length in a view of no span draws once, dividing by neither.
TEST_F(LaneDraw, NoticeSlotsSurviveZeroLengthAndSpan) {
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "t"), S_OK);
    tKWEVENT* e = Add(t, 0, kBeat);
    GdiCanvas canvas(200, 40);
    HDC dc = canvas.dc;
    TrackDrawList list{};
    list.pixels = 100;
    list.right = 200;
    TrackDrawEntry entry{};
    entry.object = e;
    entry.layout.rect = {0, 0, 100, 30};
    for (LONGLONG span : {LONGLONG{0}, kBeat}) {
        list.span = span;
        entry.layout.length = 0;
        TrackDraw_DrawEventNotice(dc, nullptr, &list, &entry, "(Media Offline)");
    }
}

// The snap offset mark: a white triangle on the event's bottom edge at its offset, with the line
// up the event, drawn only while the marks are shown.
TEST_F(LaneDraw, SnapOffsetMarksFollowTheirPreference) {
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "t"), S_OK);
    tKWEVENT* e = Add(t, kBeat, 2 * kBeat);
    e->snapOffset = kBeat / 2;
    for (BOOL shown : {TRUE, FALSE}) {
        Prefs_Get()->showSnapMarks = shown;
        Paint(4 * kBeat, 400, 60);
        const TrackViewLane* lane = TrackView_GetLane(&view, 0);
        ASSERT_NE(lane, nullptr);
        const int x = kL + 150, bottom = lane->lane.bottom;
        // The event ends two pixels above the lane; the triangle's slope and base are black.
        EXPECT_EQ(At(x + 3, bottom - 6) == 0u && At(x + 1, bottom - 3) == 0u, shown == TRUE) << shown;
        EXPECT_EQ(At(x + 1, bottom - 6), 0xFFFFFFu) << shown;  // inside the triangle, or the event
    }
}

// The picture of a loop track (waveform repetitions with notches at each bar) and a one-shot
// event with fades, a gain of one half and a pitch of +2 semitones, part of it under the time
// selection, and the cursor; kept in the screenshot folder.
TEST_F(LaneDraw, PictureOfALoopAndAOneShot) {
    std::vector<int16_t> loop(96000), shot(96000);
    for (size_t i = 0; i < loop.size(); ++i) {
        loop[i] = static_cast<int16_t>(26000 * std::sin(i * 0.02) * std::exp(-double(i % 24000) / 9000));
        shot[i] = static_cast<int16_t>(30000 * std::sin(i * 0.013) * std::exp(-double(i) / 40000));
    }
    tKWTRACK* a = TrackOn(KWTRACKTYPE_LOOP, 1, loop, "drums");
    tKWTRACK* b = TrackOn(KWTRACKTYPE_ONESHOT, 1, shot, "hit");
    ASSERT_TRUE(a && b);
    a->loopInfo.chunk.beats = 4;
    b->colourIndex = 3;
    TrackListState lists{};
    view.trackListState = &lists;  // the main view's lanes take their tracks' colours
    Add(a, 0, 16 * kBeat);
    tKWEVENT* e = Add(b, 4 * kBeat, 4 * kBeat);
    ASSERT_NE(e, nullptr);
    tKWFADEBLOCK f = e->fades;
    f.gain = 0.5f;
    f.fadeIn = kBeat;
    f.curveIn = 4;
    f.fadeOut = kBeat;
    f.curveOut = -2;
    ASSERT_EQ(Event_SetFades(e, &f), S_OK);
    e->pitch = 2.0f;
    Project_UpdateLength(p, TRUE);
    view.cursor = 10 * kBeat;
    view.selX = kL + 560;
    view.selWidth = 200;
    ASSERT_NO_FATAL_FAILURE(Paint(20 * kBeat, 1280, 160, 800));
    view.trackListState = nullptr;
    std::vector<uint32_t> px(canvas_.bits, canvas_.bits + canvas_.w * canvas_.h);
    EXPECT_TRUE(kwtest::SavePng(kwtest::ScreenshotDir("trackview") + "/lanes_loop_and_oneshot.png", px, canvas_.w,
                                canvas_.h));
    // The cursor's black column, the "+2" label's white box at the one-shot's lower left.
    EXPECT_EQ(At(kL + 640, 400), 0u);
    EXPECT_EQ(At(kL + 640, 100), 0u);
}
