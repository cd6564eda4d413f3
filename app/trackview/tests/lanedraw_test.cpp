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
#include "app/project/model/midi_services.h"
#include "app/project/model/miditracks.h"
#include "app/project/model/timeline.h"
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
    void Paint(LONGLONG span, int width, int laneHeight, int height = 0, LONGLONG scroll = 0) {
        const int h = height ? height : laneHeight + 20;
        ASSERT_LE(kL + width, canvas_.w);
        view.trackArea.pane.rect = {kL, 0, kL + width, h};
        view.scrollStart = scroll;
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

// A one-bar Standard MIDI File (96 ticks a quarter): note 127 on beat 1, note 0 on beat 2, and
// note 60 on beat 3 with no length.
void WriteMidi(const std::string& path) {
    const unsigned char track[] = {0x00, 0x90, 0x7F, 0x64, 0x60, 0x80, 0x7F, 0x00, 0x00, 0x90, 0x00, 0x64,
                                   0x60, 0x80, 0x00, 0x00, 0x00, 0x90, 0x3C, 0x64, 0x00, 0x80, 0x3C, 0x00,
                                   0x81, 0x40, 0xFF, 0x2F, 0x00};
    std::ofstream f(path, std::ios::binary);
    const unsigned char head[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0,
                                  static_cast<unsigned char>(sizeof track)};
    f.write(reinterpret_cast<const char*>(head), sizeof head);
    f.write(reinterpret_cast<const char*>(track), sizeof track);
}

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

// A MIDI track's event draws its notes through a view of the track's sequence: note 127 on the
// segment's top row, note 0 on its bottom row, a note of no length 2 pixels wide, all in the
// track colour; the event of two bars repeats the one-bar sequence.
TEST_F(LaneDraw, MidiEventsDrawTheirNotesAndRepeatTheSequence) {
    const std::string path = dir_ + "/notes.mid";
    WriteMidi(path);
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, path.c_str(), &m, 0, nullptr), S_OK);
    ASSERT_NE(Media_GetFirstStreamOfType(m, KWSTREAM_MIDI), nullptr);
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_InsertMidiFileTrack(p, m, -1, &t), S_OK);
    Prefs_Get()->eventOutlineColor = 0xFFFFFFFFu;  // no edge lines over the top and bottom rows
    Add(t, 0, 8 * kBeat);
    // 100 pixels a beat; the segment spans rows 2..129 of a 132-pixel lane.
    ASSERT_NO_FATAL_FAILURE(Paint(8 * kBeat, 800, 132));
    const COLORREF note = 0xA87359;
    for (int bar = 0; bar < 2; ++bar) {
        SCOPED_TRACE(bar);
        const int x = kL + 400 * bar;
        EXPECT_EQ(Rows(x + 50, note, 0, 140), std::make_pair(2, 2));
        EXPECT_EQ(Rows(x + 150, note, 0, 140), std::make_pair(129, 129));
        EXPECT_EQ(Rows(x + 250, note, 0, 140).first, -1);
        const int mid = Rows(x + 200, note, 0, 140).first;
        EXPECT_GT(mid, 60);
        EXPECT_LT(mid, 70);
        EXPECT_EQ(At(x + 201, mid), note);
        EXPECT_NE(At(x + 202, mid), note);
    }
    // Kept in the screenshot folder: the notes in a lane.
    std::vector<uint32_t> px(canvas_.bits, canvas_.bits + canvas_.w * canvas_.h);
    EXPECT_TRUE(kwtest::SavePng(kwtest::ScreenshotDir("trackview") + "/lanes_midi_notes.png", px, canvas_.w, 160));
}

// The note enumeration's filter: the exclusion word by kind, the channel and controller masks.
TEST_F(LaneDraw, MidiNoteFilterKeepsOnlyWhatItIsNotToldToDrop) {
    auto shortEvent = [](DWORD message) {
        KWMIDIEVENT e{};
        e.message = message;
        return e;
    };
    KWMIDIEVENT meta{}, sysex{};
    meta.message = KWMIDIEVENT_LONG | 3;
    KwMidiEvent_Bytes(&meta)[0] = 0xFF;
    sysex.message = KWMIDIEVENT_LONG | 3;
    KwMidiEvent_Bytes(&sysex)[0] = 0xF0;
    struct Case {
        const char* what;
        KWMIDIEVENT event;
        DWORD exclude, channels;
        BOOL controllersOn;
        int kept;
    };
    const Case cases[] = {
        {"note on, notes only", shortEvent(0x403C91), 0x3FE, 0, FALSE, 1},
        {"note off, notes only", shortEvent(0x003C81), 0x3FE, 0, FALSE, 1},
        {"poly pressure", shortEvent(0x103CA0), 0x3FE, 0, FALSE, 0},
        {"controller 7", shortEvent(0x6407B0), 0x3FE, 0, FALSE, 0},
        {"channel mode 123", shortEvent(0x007BB0), 0x3BE, 0, FALSE, 1},
        {"channel mode 123 dropped", shortEvent(0x007BB0), 0x40, 0, FALSE, 0},
        {"program", shortEvent(0x05C0), 0x8, 0, FALSE, 0},
        {"pitch bend", shortEvent(0x4000E0), 0x20, 0, FALSE, 0},
        {"song position", shortEvent(0xF2), 0x100, 0, FALSE, 0},
        {"clock", shortEvent(0xF8), 0x200, 0, FALSE, 0},
        {"meta", meta, 0x80, 0, FALSE, 0},
        {"system exclusive", sysex, 0x100, 0, FALSE, 0},
        {"nothing excluded", shortEvent(0x6407B0), 0, 0, FALSE, 1},
        {"channel 2 masked", shortEvent(0x403C92), 0, 0x4, FALSE, 0},
        {"channel 3 not masked", shortEvent(0x403C93), 0, 0x4, FALSE, 1},
        {"controller 7 masked", shortEvent(0x6407B0), 0, 0, TRUE, 0},
    };
    for (const Case& c : cases) {
        TrackDrawMidiFilter f{c.exclude, c.channels, c.controllersOn, {c.controllersOn ? 0x80u : 0u, 0, 0, 0}};
        EXPECT_EQ(TrackDraw_MidiNoteFilter(&c.event, &f), c.kept) << c.what;
    }
}

// The other views' picture of a track: 100 frames a pixel gives columns at full scale over the
// half height (rows c-12..c+12 of a 100-pixel band, then the whole band) in the view's wave
// colour, with the colours swapped inside the time selection; zoomed in past a frame a pixel
// it is a line; offline media shows the state text on the background.
TEST_F(LaneDraw, MediaForOtherViewsInTheirOwnColours) {
    tKWTRACK* t = TrackOn(KWTRACKTYPE_ONESHOT, 1, CheckDSamples(), "view");
    ASSERT_NE(t, nullptr);
    view.mediaTimeBase = 1;
    view.mediaWaveColour = 0x0000FF;
    view.mediaBackColour = 0xFFFFFF;
    view.scrollStart = 0;
    view.visibleSpan = 10000000;  // one second over 480 pixels
    view.spanPixels = 480;
    view.selX = 400;
    view.selWidth = 40;
    const RECT r{0, 0, 480, 100};
    RECT all{0, 0, canvas_.w, canvas_.h};
    FillRect(canvas_.dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(TrackDraw_DrawMediaForView(&view, t, &view.trackArea.pane, canvas_.dc, &r), 480);
    EXPECT_EQ(Rows(100, 0x0000FF, 0, 100), std::make_pair(38, 62));
    EXPECT_EQ(Rows(300, 0x0000FF, 0, 100), std::make_pair(0, 99));
    EXPECT_EQ(At(100, 10), 0xFFFFFFu);
    // Inside the selection the background takes the wave colour and the wave the background's.
    EXPECT_EQ(At(420, 50), 0xFFFFFFu);
    EXPECT_EQ(Rows(420, 0xFFFFFF, 0, 100).first, 0);
    // Ten frames over 480 pixels: a line through the samples, not filled columns.
    view.visibleSpan = 2083;
    view.selWidth = 0;
    FillRect(canvas_.dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    TrackDraw_DrawMediaForView(&view, t, &view.trackArea.pane, canvas_.dc, &r);
    int painted = 0;
    for (int y = 0; y < 100; ++y) painted += At(20, y) == 0x0000FF;
    EXPECT_GE(painted, 1);
    EXPECT_LT(painted, 20);
    // Offline media: the state text, black, on the background.
    t->media->flags |= KWMEDIA_OFFLINE;
    FillRect(canvas_.dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(TrackDraw_DrawMediaForView(&view, t, &view.trackArea.pane, canvas_.dc, &r), 480);
    int ink = 0, back = 0;
    for (int x = 0; x < 480; ++x)
        for (int y = 0; y < 100; ++y) (At(x, y) != 0xFFFFFFu ? ink : back) += 1;
    EXPECT_GT(ink, 20);
    EXPECT_EQ(At(2, 2), 0xFFFFFFu);
    t->media->flags &= ~KWMEDIA_OFFLINE;
}

// Zoomed in until one repetition is far wider than the area (98,304 pixels for a bar at a tick
// a pixel), the columns in view are those of their own time: a quarter of the way into the bar
// shows the quiet first half of the loop, three quarters of the way the loud second half, in
// either direction. (Counting columns from repetition edges clamped to the pixel range
// squeezed the bar, and the wrong half showed.)
TEST_F(LaneDraw, ZoomedInLoopShowsTheColumnsOfItsOwnTime) {
    // +a for four frames, -a for four: a run of nine columns holds both at a frame a pixel.
    std::vector<int16_t> s(96000);
    for (size_t i = 0; i < s.size(); ++i) {
        const int16_t a = i < 48000 ? 8192 : 32767;
        s[i] = static_cast<int16_t>(i % 8 < 4 ? a : -a);
    }
    tKWTRACK* t = TrackOn(KWTRACKTYPE_LOOP, 1, s, "zoomloop");
    ASSERT_NE(t, nullptr);
    t->loopInfo.chunk.beats = 4;
    tKWEVENT* e = Add(t, 0, 2 * 4 * kBeat);
    ASSERT_NE(e, nullptr);
    const COLORREF wave = 0xA87359;
    const int top = 2, centre = top + 50;
    for (bool reversed : {false, true}) {
        if (reversed != ((e->flags & KWEVENT_FLAG_REVERSE) != 0)) e->flags ^= KWEVENT_FLAG_REVERSE;
        for (int quarter : {1, 3, 5, 7}) {
            SCOPED_TRACE(testing::Message() << "reversed " << reversed << " quarter " << quarter);
            ASSERT_NO_FATAL_FAILURE(Paint(480, 480, 104, 0, quarter * kBeat));
            const bool loud = ((quarter % 4) == 3) != reversed;
            for (int x : {kL + 1, kL + 240, kL + 470}) {
                int first = top + 100, last = -1;
                for (int k = 0; k < 9; ++k) {
                    const auto rows = Rows(x + k, wave, top, top + 102);
                    if (rows.first < 0) continue;
                    first = std::min(first, rows.first);
                    last = std::max(last, rows.second);
                }
                // A column of one frame is one row: a loud negative frame falls on the band's
                // edge, so the loud half is told by its top row.
                EXPECT_NEAR(first, loud ? top : centre - 12, 1) << x;
                if (!loud) EXPECT_NEAR(last, centre + 12, 1) << x;
            }
        }
    }
}

// A loop event's picture read through a stream of unknown length (0 frames) never takes its
// first frame modulo 0: it draws what was read.
TEST_F(LaneDraw, LoopWrapOfAStreamOfUnknownLengthDrawsWhatWasRead) {
    tKWTRACK* t = TrackOn(KWTRACKTYPE_LOOP, 1, CheckDSamples(), "unknown");
    ASSERT_NE(t, nullptr);
    tKWEVENT* e = Add(t, kBeat, 4 * kBeat);
    ASSERT_NO_FATAL_FAILURE(Paint(8 * kBeat, 400, 60));
    tKWTIMELINEENTRY* en = nullptr;
    for (LONG k = 0; k < Track_GetTimelineCount(t); ++k)
        if (Track_GetTimelineEntry(t, k)->event == e) en = Track_GetTimelineEntry(t, k);
    ASSERT_NE(en, nullptr);
    ASSERT_NE(en->stream, nullptr);
    en->stream->length = 0;
    en->stream->lengthFrames = 0;
    en->rate = 1.0;  // the media at its own speed
    auto* list = static_cast<TrackDrawList*>(view.drawList);
    ASSERT_NE(list, nullptr);
    list->fullScale = 0x8000;
    TrackDrawEntry s{};
    s.object = e;
    s.track = t;
    s.entry = en;
    s.stream = en->stream;
    s.start = 2 * kBeat;
    s.length = kBeat;  // frames 24,000 to 48,000, the loud half
    // 4,800 frames a column: the peaks come from memory, not through the stream.
    s.rect = {100, 0, 105, 50};
    FillRect(canvas_.dc, &s.rect, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EXPECT_EQ(TrackDraw_DrawAudioSegment(canvas_.dc, &s, list, 0, 0, 0, 0, 0, 0), 1);
    for (int x = 100; x < 105; ++x) {
        const auto rows = Rows(x, 0xA87359, 0, 50);  // 8-bit peaks: within a row of the band's ends
        EXPECT_LE(rows.first, 1) << x;
        EXPECT_EQ(rows.second, 49) << x;
    }
}

// Zoomed in to about two pixels a frame the picture is a line through the samples (a sine of 48
// frames: every column of the line's crossing rows is painted, none of it as a filled column);
// kept in the screenshot folder.
TEST_F(LaneDraw, ZoomedInPastAFrameAPixelTheWaveIsASampleLine) {
    Prefs_Get()->eventOutlineColor = 0xFFFFFFFFu;
    std::vector<int16_t> s(48000);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(30000 * std::sin(i * 2 * M_PI / 48));
    tKWTRACK* t = TrackOn(KWTRACKTYPE_ONESHOT, 1, s, "sine");
    ASSERT_NE(t, nullptr);
    Add(t, 0, 2 * kBeat);
    ASSERT_NO_FATAL_FAILURE(Paint(246, 480, 104));  // 240 frames over 480 pixels
    int line = 0, filled = 0;
    for (int x = kL; x < kL + 480; ++x) {
        const auto rows = Rows(x, 0xA87359, 2, 102);
        if (rows.first < 0) continue;
        ++line;
        if (rows.second - rows.first > 60) ++filled;  // a column over most of the band
    }
    EXPECT_GT(line, 400);
    EXPECT_EQ(filled, 0);
    std::vector<uint32_t> px(canvas_.bits, canvas_.bits + canvas_.w * canvas_.h);
    EXPECT_TRUE(kwtest::SavePng(kwtest::ScreenshotDir("trackview") + "/lanes_sample_lines.png", px, canvas_.w, 124));
}

// A 64-channel file draws in a lane: its first two channels as two bands, the first loud, the
// second quiet.
TEST_F(LaneDraw, ASixtyFourChannelFileDrawsItsFirstTwoChannels) {
    Prefs_Get()->eventOutlineColor = 0xFFFFFFFFu;
    std::vector<int16_t> s(static_cast<size_t>(4800) * 64);
    for (size_t f = 0; f < 4800; ++f)
        for (size_t c = 0; c < 64; ++c) s[f * 64 + c] = static_cast<int16_t>((f % 2 ? -1 : 1) * (c == 0 ? 32767 : 4096));
    tKWTRACK* t = TrackOn(KWTRACKTYPE_ONESHOT, 64, s, "many");
    ASSERT_NE(t, nullptr);
    Add(t, 0, kBeat / 5);  // 4,800 frames
    ASSERT_NO_FATAL_FAILURE(Paint(kBeat / 5, 48, 45));  // 100 frames a column; a 41-pixel segment
    // Bands of 20 rows at rows 2..21 and 23..42: the first channel spans its band, the second
    // (an eighth of full scale) only rows about its centre.
    const auto first = Rows(kL + 20, 0xA87359, 2, 22), second = Rows(kL + 20, 0xA87359, 23, 43);
    EXPECT_EQ(first, std::make_pair(3, 21));  // scale 0x8000 / 9: nine rows either side of row 12
    EXPECT_GT(second.first, 23 + 5);
    EXPECT_LT(second.second, 42 - 5);
}
