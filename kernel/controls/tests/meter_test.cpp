// The level meter as the console holds it: windowless instances in a host window, levels set
// through the private messages, pictures read back row by row. Times come from the held test
// clock so that hold lines can be checked at exact milliseconds, across the tick wrap too.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/controls/meter.h"
#include "kernel/controls/meterdraw.h"
#include "kernel/controls/tests/ctlhost.h"
#include "kernel/foundation/langres.h"
#include "platform/clock.h"
#include "platform/menu.h"
#include "platform/module.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

using ctltest::Host;

struct Picture {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    uint32_t At(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFF; }
};

LONG FloatBits(float f) {
    LONG v = 0;
    std::memcpy(&v, &f, sizeof v);
    return v;
}

struct MeterFixture : ::testing::Test {
    std::unique_ptr<Host> host;
    tKWMETER* m = nullptr;
    RECT rect{10, 10, 30, 210};  // 20 x 200

    void SetUp() override {
        kwplat::ClockHoldForTest(TRUE);
        kwplat::ClockSetTickForTest(500);
        ASSERT_EQ(KwControls_Initialize(GetModuleHandleA(nullptr)), 1);
        host = std::make_unique<Host>(260, 230);
    }
    void Make(DWORD style, RECT r) {
        Drop();
        rect = r;
        m = static_cast<tKWMETER*>(std::calloc(1, MeterInst_GetSize()));
        ASSERT_TRUE(MeterInst_Init(m, style, &rect, host->hwnd, 5));
        MeterInst_Move(m, &rect);
        host->paint = [this](HDC dc) { MeterInst_Draw(m, dc, nullptr, nullptr); };
    }
    void Make(DWORD style) { Make(style, RECT{10, 10, 30, 210}); }
    void Drop() {
        if (!m) return;
        host->paint = nullptr;
        MeterInst_Deinit(m);
        std::free(m);
        m = nullptr;
    }
    void TearDown() override {
        Drop();
        host.reset();
        KwControls_Terminate(GetModuleHandleA(nullptr));
        kwplat::ClockHoldForTest(FALSE);
    }
    LRESULT Send(UINT msg, WPARAM w, LPARAM l) { return MeterInst_Message(m, msg, w, l); }
    void Level(LONG v) { Send(KWMTR_SETLEVELS, 0, v); }
    void Levels(std::vector<LONG> v) { Send(KWMTR_SETLEVELS, MAKEWPARAM(0, WORD(v.size())), LPARAM(v.data())); }
    // Draws at the tick `t` and reads the host back.
    Picture DrawAt(DWORD t) {
        kwplat::ClockSetTickForTest(t);
        InvalidateRect(host->hwnd, nullptr, FALSE);
        kwtest::PumpMessages();
        Picture p;
        EXPECT_TRUE(kwplat::WinReadWindowPixels(host->hwnd, p.px, p.w, p.h));
        return p;
    }
    // The meter's column x, rows 0 to height - 1.
    std::vector<uint32_t> Column(const Picture& p, int x) const {
        std::vector<uint32_t> out;
        for (int y = rect.top; y < rect.bottom; ++y) out.push_back(p.At(rect.left + x, y));
        return out;
    }
};

// The rows of a bar against pictures of the same meter fully lit and fully unlit.
struct BarRows {
    std::vector<uint32_t> lit, unlit;
    // -1 black, 1 lit, 0 unlit, 2 neither
    std::vector<int> Classify(const std::vector<uint32_t>& col) const {
        std::vector<int> out;
        for (size_t y = 0; y < col.size(); ++y) {
            if (col[y] == 0) out.push_back(-1);
            else if (col[y] == lit[y] && col[y] != unlit[y]) out.push_back(1);
            else if (col[y] == unlit[y] && col[y] != lit[y]) out.push_back(0);
            else out.push_back(col[y] == lit[y] ? 3 : 2);  // 3: the edge, the same in both copies
        }
        return out;
    }
};

using VerticalMeter = MeterFixture;

TEST_F(VerticalMeter, BarsFollowTheLevelToPixelRule) {
    Make(KWMS_VERTICAL);
    Level(32767);
    BarRows ref;
    ref.lit = Column(DrawAt(600), 10);
    Level(0);
    ref.unlit = Column(DrawAt(700), 10);
    EXPECT_EQ(m->barLength, 200);
    ASSERT_NE(m->background, nullptr);
    Send(WM_SYSCOLORCHANGE, 0, 0);  // new colours: the images are built again at the next draw
    EXPECT_EQ(m->background, nullptr);
    const struct {
        LONG level;
        int blackRow;
    } cases[] = {{16423, 13}, {3277, 44}, {1, 197}, {32767, 0}};
    for (const auto& c : cases) {
        Level(c.level);
        const std::vector<int> rows = ref.Classify(Column(DrawAt(800), 10));
        EXPECT_EQ(rows[size_t(c.blackRow)], -1) << c.level;
        for (int y = 0; y < c.blackRow; ++y) ASSERT_EQ(rows[size_t(y)] == 0 || rows[size_t(y)] == 3, true) << c.level << " row " << y;
        for (int y = c.blackRow + 1; y < 200; ++y) ASSERT_EQ(rows[size_t(y)] == 1 || rows[size_t(y)] == 3, true) << c.level << " row " << y;
        EXPECT_EQ(m->ch[0].barPixels, 200 - c.blackRow) << c.level;
    }
    // The black line spans the strip one pixel in from each side.
    Level(16423);
    const Picture p = DrawAt(900);
    EXPECT_NE(p.At(rect.left, rect.top + 13), 0u);
    for (int x = 1; x < 19; ++x) EXPECT_EQ(p.At(rect.left + x, rect.top + 13), 0u) << x;
    EXPECT_NE(p.At(rect.left + 19, rect.top + 13), 0u);
}

TEST_F(VerticalMeter, APeakLineHoldsForItsTimeThenFalls) {
    Make(KWMS_VERTICAL | KWMS_HOLDPEAKS);
    Level(0);
    const std::vector<uint32_t> unlit = Column(DrawAt(900), 10);
    Level(16423);
    DrawAt(1000);
    Level(3277);
    for (DWORD t : {1100u, 1500u, 1700u}) {
        const std::vector<uint32_t> col = Column(DrawAt(t), 10);
        EXPECT_EQ(col[44], 0u) << t;                   // the bar's own top
        EXPECT_NE(col[13], unlit[13]) << t;           // the peak line, from the lit copy
        EXPECT_EQ(col[12], unlit[12]) << t;
        EXPECT_EQ(col[14], unlit[14]) << t;
    }
    const std::vector<uint32_t> after = Column(DrawAt(1701), 10);
    EXPECT_EQ(after[13], unlit[13]);
    EXPECT_EQ(after[44], 0u);
    EXPECT_EQ(m->ch[0].peakLine, m->ch[0].barPixels);
}

TEST_F(VerticalMeter, APeakLineFallsAcrossTheTickWrap) {
    Make(KWMS_VERTICAL | KWMS_HOLDPEAKS);
    Level(0);
    const std::vector<uint32_t> unlit = Column(DrawAt(900), 10);
    Level(16423);
    DrawAt(0xFFFFFD00u);
    Level(3277);
    EXPECT_NE(Column(DrawAt(0xFFFFFF00u), 10)[13], unlit[13]);  // 512 ms later: still held
    // 784 ms after the peak, with the count wrapped past zero.
    EXPECT_EQ(Column(DrawAt(0x00000010u), 10)[13], unlit[13]);
}

TEST_F(VerticalMeter, AValleyLineShowsInsideTheBar) {
    Make(KWMS_VERTICAL | KWMS_HOLDVALLEYS);
    Level(32767);
    const std::vector<uint32_t> lit = Column(DrawAt(900), 10);
    Level(3277);
    DrawAt(1000);
    Level(16423);
    const std::vector<uint32_t> col = Column(DrawAt(1200), 10);
    EXPECT_EQ(col[13], 0u);
    EXPECT_NE(col[44], lit[44]);  // the valley line, from the unlit copy
    EXPECT_EQ(col[45], lit[45]);
    EXPECT_EQ(Column(DrawAt(1701), 10)[44], lit[44]);
}

TEST(MeterScale, TicksEveryThreeDecibelsLabelsEverySixForUsualDigits) {
    for (int digitHeight = 5; digitHeight <= 11; ++digitHeight) {
        const std::vector<MeterTick> ticks = Meter_ScaleTicks(90, 200, digitHeight);
        ASSERT_EQ(ticks.size(), 29u) << digitHeight;
        for (size_t i = 0; i < ticks.size(); ++i) {
            EXPECT_EQ(ticks[i].k, int(i) + 1);  // 3 to 87 dB, none at 0 dB
            EXPECT_EQ(ticks[i].labelled, ticks[i].k % 2 == 1) << digitHeight << " at " << 3 * ticks[i].k << " dB";
        }
    }
    // Taller digits on a shorter scale space the labels further.
    const std::vector<MeterTick> sparse = Meter_ScaleTicks(90, 100, 11);
    ASSERT_FALSE(sparse.empty());
    int labels = 0;
    for (const MeterTick& t : sparse) labels += t.labelled;
    EXPECT_LT(labels, 15);
    EXPECT_TRUE(Meter_ScaleTicks(0, 200, 8).empty());
    EXPECT_TRUE(Meter_ScaleTicks(90, 0, 8).empty());
}

TEST_F(VerticalMeter, TheScaleDrawsItsTicksOnTheLevelRows) {
    Make(KWMS_VERTICAL | KWMS_LABELS);
    Level(0);
    const Picture p = DrawAt(900);
    std::vector<int> expected;
    for (int k = 1; k <= 29; ++k) expected.push_back(200 - Meter_LevelToPixels(m, std::pow(10.0, -3.0 * k / 20.0)));
    EXPECT_EQ(std::vector<int>(expected.begin(), expected.begin() + 6), (std::vector<int>{7, 13, 20, 27, 33, 40}));
    EXPECT_EQ(expected.back(), 193);
    // Unlit: the ticks are white, at the outer edge one pixel in; labelled ones two long.
    const std::vector<uint32_t> col18 = Column(p, 18), col17 = Column(p, 17);
    std::vector<int> white;
    for (int y = 1; y < 199; ++y)
        if (col18[size_t(y)] == 0xFFFFFF) white.push_back(y);
    EXPECT_EQ(white, expected);
    for (int k = 1; k <= 29; ++k)
        EXPECT_EQ(col17[size_t(expected[size_t(k - 1)])] == 0xFFFFFF, k % 2 == 1) << 3 * k << " dB";
    // Lit, they are black.
    Level(32767);
    const std::vector<uint32_t> lit = Column(DrawAt(1000), 18);
    for (int row : expected) EXPECT_EQ(lit[size_t(row)], 0u) << row;
}

TEST_F(VerticalMeter, TheLevelRuleKeepsClipsAndOvers) {
    Make(KWMS_VERTICAL);
    Send(KWMTR_SETCHANNELS, 0, 2);
    Levels({40000, 1000});
    LONG out[2] = {};
    EXPECT_EQ(Send(KWMTR_GETLEVELS, MAKEWPARAM(0, 2), LPARAM(out)), 2);
    EXPECT_EQ(out[0], 32767);  // an over shows a full bar
    EXPECT_EQ(Send(KWMTR_GETCLIPS, MAKEWPARAM(0, 2), LPARAM(out)), 2);
    EXPECT_EQ(out[0], 40000);  // and stays an over until reset
    Level(0);                  // zero keeps the clip
    EXPECT_EQ(Send(KWMTR_GETCLIPS, 0, 0), 40000);
    Level(-1);                 // negative clears it too
    EXPECT_EQ(Send(KWMTR_GETCLIPS, 0, 0), 0);
    // More values than channels: as many as there are; fewer: the rest keep theirs.
    std::vector<LONG> four{1, 2, 3, 4};
    EXPECT_EQ(Send(KWMTR_SETLEVELS, MAKEWPARAM(0, 4), LPARAM(four.data())), 2);
    std::vector<LONG> one{9};
    EXPECT_EQ(Send(KWMTR_SETLEVELS, MAKEWPARAM(0, 1), LPARAM(one.data())), 1);
    EXPECT_EQ(Send(KWMTR_GETLEVELS, MAKEWPARAM(0, 2), LPARAM(out)), 2);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(Send(KWMTR_SETCHANNELS, 0, 8), 6);
    EXPECT_EQ(Send(KWMTR_SETOFF, 0, 1), 0);
    EXPECT_EQ(Send(KWMTR_SETOFF, 0, 1), -1);
    // Switching to floating-point levels clears every level.
    Send(KWMTR_SETFULLSCALE, MAKEWPARAM(0, 1), 1048576);
    EXPECT_EQ(Send(KWMTR_GETLEVELS, MAKEWPARAM(0, 2), LPARAM(out)), 2);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    Level(FloatBits(-1.0f));  // the host's reset
    EXPECT_EQ(Send(KWMTR_GETLEVELS, 0, 0), 0);
}

TEST_F(VerticalMeter, AFullScaleBelowTwoBecomesTwo) {
    Make(KWMS_VERTICAL);
    EXPECT_EQ(Send(KWMTR_SETFULLSCALE, MAKEWPARAM(0, 1), 1), 2);
    EXPECT_EQ(Send(KWMTR_GETFULLSCALE, 0, 0), 2);
    Level(FloatBits(1.0f));
    DrawAt(900);
    EXPECT_EQ(m->ch[0].barPixels, m->barLength);  // full scale is a full bar, not a division by zero
    Level(FloatBits(0.5f));
    DrawAt(1000);
    EXPECT_EQ(m->ch[0].barPixels, 2);  // the smallest level
    EXPECT_EQ(Send(KWMTR_SETFULLSCALE, 0, 0), 2);
}

TEST_F(VerticalMeter, OnlyDecimalFormatsAreTaken) {
    Make(KWMS_VERTICAL);
    const struct {
        const char* format;
        const char* kept;
    } cases[] = {{"$.2f", "$.2f"}, {"%s", "$.2f"}, {"$.1f%s", "$.2f"}, {"$s", "$.2f"},
                 {"$.1z", "$.2f"}, {"$.12f", "$.2f"}, {"", "$.2f"},     {"$.0f", "$.0f"}};
    for (const auto& c : cases) {
        Send(KWMTR_SETFORMAT, 0, LPARAM(c.format));
        char buf[16] = {};
        EXPECT_EQ(Send(KWMTR_GETFORMAT, sizeof buf, LPARAM(buf)), LRESULT(sizeof buf));
        EXPECT_STREQ(buf, c.kept) << c.format;
    }
    Send(KWMTR_SETFORMAT, 0, 0);  // null: nothing to take
    char small[3] = {};
    Send(KWMTR_GETFORMAT, sizeof small, LPARAM(small));
    EXPECT_STREQ(small, "$.");
}

uint32_t Red() { return 0xFF0000; }

TEST_F(VerticalMeter, AnOverReadsClipOnRedUntilReset) {
    Make(KWMS_VERTICAL | KWMS_READOUT | KWMS_TEXTREADOUT, RECT{10, 10, 60, 210});
    Level(16423);
    Picture p = DrawAt(900);
    ASSERT_GT(m->readoutHeight, 4);
    const int y = rect.top + m->readoutHeight / 2;
    int red = 0;
    for (int x = rect.left; x < rect.right; ++x) red += p.At(x, y) == Red();
    EXPECT_EQ(red, 0);
    Level(40000);
    p = DrawAt(1000);
    for (int x = rect.left; x < rect.right; ++x) red += p.At(x, y) == Red();
    EXPECT_GT(red, 10);
    // A click on the readout band resets it.
    MeterInst_Message(m, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(rect.left + 5, rect.top + 2));
    EXPECT_EQ(Send(KWMTR_GETCLIPS, 0, 0), 32767);
    Level(16423);
    Send(KWMTR_RESETCLIPS, 0, 0);
    p = DrawAt(1100);
    red = 0;
    for (int x = rect.left; x < rect.right; ++x) red += p.At(x, y) == Red();
    EXPECT_EQ(red, 0);
}

TEST_F(VerticalMeter, AClipPatchLightsOnlyAfterAnOver) {
    Make(KWMS_VERTICAL | KWMS_READOUT);
    Level(16423);
    Picture p = DrawAt(900);
    ASSERT_GT(m->readoutHeight, 2);
    const uint32_t face = p.At(rect.left + 10, rect.top + m->readoutHeight / 2);
    EXPECT_EQ(face, 0xFFFFFF & ((GetSysColor(COLOR_BTNFACE) & 0xFF) << 16 | (GetSysColor(COLOR_BTNFACE) & 0xFF00) |
                                (GetSysColor(COLOR_BTNFACE) >> 16 & 0xFF)));
    Level(40000);
    p = DrawAt(1000);
    const uint32_t patch = p.At(rect.left + 10, rect.top + m->readoutHeight / 2);
    EXPECT_GT(patch >> 16, 0xC0u) << std::hex << patch;  // the loudest colour: red
    EXPECT_LT(patch >> 8 & 0xFF, 0x80u) << std::hex << patch;
    Send(KWMTR_RESETCLIPS, 0, 0);
    Level(16423);
    p = DrawAt(1100);
    EXPECT_EQ(p.At(rect.left + 10, rect.top + m->readoutHeight / 2), face);
}

TEST_F(VerticalMeter, AHorizontalMeterMirrorsTheBar) {
    Make(0, RECT{10, 10, 210, 30});
    EXPECT_EQ(m->barLength, 0);  // nothing built before the first draw
    Level(16423);
    const Picture p = DrawAt(900);
    const int L = m->barLength;
    EXPECT_EQ(L, 198);  // the windowless horizontal bar is two pixels shorter
    const int column = 199 - (L - m->ch[0].barPixels);
    EXPECT_EQ(p.At(rect.left + column, rect.top + 10), 0u);
    EXPECT_NE(p.At(rect.left + column - 1, rect.top + 10), 0u);
    EXPECT_NE(p.At(rect.left + column + 1, rect.top + 10), 0u);
}

TEST_F(VerticalMeter, TheWindowClassDrawsTheSameBars) {
    HWND w = CreateWindowExA(0, KWMETER_CLASSNAME, "", WS_CHILD | WS_VISIBLE | KWMS_VERTICAL, 100, 10, 20, 200,
                             host->hwnd, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    SendMessageA(w, KWMTR_SETLEVELS, 0, 3277);
    EXPECT_EQ(SendMessageA(w, KWMTR_GETSTYLE, 0, 0), LRESULT(KWMS_VERTICAL));
    EXPECT_EQ(SendMessageA(w, WM_GETDLGCODE, 0, 0), LRESULT(DLGC_STATIC));
    const Picture p = DrawAt(900);
    EXPECT_EQ(p.At(110, 10 + 44), 0u);
    EXPECT_NE(p.At(110, 10 + 43), 0u);
    DestroyWindow(w);
}

TEST_F(VerticalMeter, TheMenuOffersTheRangesTheFullScaleSpans) {
    Make(KWMS_VERTICAL | KWMS_MENU);
    ASSERT_NE(Meter_Lang(), nullptr);
    const auto load = [&] {
        HMENU menu = KwLoadMenu(Meter_Lang(), MAKEINTRESOURCEA(KWMTR_MENU));
        EXPECT_NE(menu, nullptr);
        return menu;
    };
    const auto state = [](HMENU popup, UINT id) { return GetMenuState(popup, id, MF_BYCOMMAND); };
    HMENU menu = load();
    HMENU popup = GetSubMenu(menu, 0);
    Meter_InitMenu(m, popup);
    EXPECT_NE(GetMenuItemID(popup, 0), KWMTR_IDM_RESETCLIP);  // no readout, no reset item
    for (UINT id = 40001; id <= 40006; ++id) EXPECT_NE(state(popup, id), UINT(-1)) << id;
    EXPECT_EQ(state(popup, 40007), UINT(-1));
    EXPECT_EQ(state(popup, 40008), UINT(-1));
    EXPECT_TRUE(state(popup, 40006) & MF_CHECKED);
    EXPECT_FALSE(state(popup, 40005) & MF_CHECKED);
    DestroyMenu(menu);

    Send(KWMTR_SETFULLSCALE, 0, 1048576);
    menu = load();
    popup = GetSubMenu(menu, 0);
    Meter_InitMenu(m, popup);
    EXPECT_TRUE(state(popup, 40007) & MF_CHECKED);
    EXPECT_EQ(state(popup, 40008), UINT(-1));
    DestroyMenu(menu);

    // A range picked tells the host, even when it is the one already set.
    std::vector<int> codes;
    host->forward = [&](UINT msg, WPARAM, LPARAM l, LRESULT&) {
        if (msg == WM_NOTIFY) codes.push_back(int(reinterpret_cast<NMHDR*>(l)->code));
        return false;
    };
    Meter_OnMenuCommand(m, 40004);
    EXPECT_EQ(Send(KWMTR_GETRANGE, 0, 0), 1024);
    Meter_OnMenuCommand(m, 40004);
    EXPECT_EQ(codes, (std::vector<int>{KWMN_RANGE, KWMN_RANGE}));
    Meter_OnMenuCommand(m, KWMTR_IDM_LABELS);
    EXPECT_TRUE(Send(KWMTR_GETSTYLE, 0, 0) & KWMS_LABELS);
    host->forward = nullptr;
}

TEST_F(VerticalMeter, MenuHelpNamesTheItemUnderThePointer) {
    Make(KWMS_VERTICAL | KWMS_MENU);
    std::vector<std::string> texts;
    host->forward = [&](UINT msg, WPARAM, LPARAM l, LRESULT&) {
        const auto* h = reinterpret_cast<const tKWMETERMENUHELP*>(l);
        if (msg == WM_NOTIFY && int(h->hdr.code) == KWN_MENUHELP) texts.emplace_back(h->text);
        return false;
    };
    HMENU menu = CreatePopupMenu();
    Send(WM_MENUSELECT, MAKEWPARAM(KWMTR_IDM_RESETCLIP, 0), LPARAM(menu));
    Send(WM_MENUSELECT, MAKEWPARAM(KWMTR_IDM_HOLDPEAKS, MF_DISABLED), LPARAM(menu));
    Send(WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    EXPECT_EQ(texts, (std::vector<std::string>{"Resets Clip", "", ""}));
    DestroyMenu(menu);
    host->forward = nullptr;
}

void PaintMagenta(tKWMETER*, HDC dc, const RECT* r, int part, void* calls) {
    EXPECT_EQ(part, 1);
    ++*static_cast<int*>(calls);
    HBRUSH b = CreateSolidBrush(RGB(255, 0, 255));
    FillRect(dc, r, b);
    DeleteObject(b);
}

TEST_F(VerticalMeter, ThePainterFillsTheGapsBehindTheScaleAndTheWells) {
    Make(KWMS_VERTICAL | KWMS_LABELS | KWMS_CHANNELREADOUTS | KWMS_READOUT | KWMS_TEXTREADOUT, RECT{10, 10, 130, 210});
    Send(KWMTR_SETCHANNELS, 0, 2);
    MeterInst_Move(m, &rect);
    int calls = 0;
    bool withPainter = true;
    host->paint = [&](HDC dc) { MeterInst_Draw(m, dc, withPainter ? PaintMagenta : nullptr, &calls); };
    Levels({16423, 16423});
    RECT c0{}, c1{};
    Send(KWMTR_GETCHANNELRECT, MAKEWPARAM(2, 0), LPARAM(&c0));
    Send(KWMTR_GETCHANNELRECT, MAKEWPARAM(2, 1), LPARAM(&c1));
    ASSERT_LT(c0.right, c1.left);
    EXPECT_EQ(c1.left - c0.left, m->stripPitch);
    const uint32_t face = [] {
        const COLORREF c = GetSysColor(COLOR_BTNFACE);
        return uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c);
    }();
    const auto gapColours = [&](const Picture& p, int& magenta, int& black, int& faces, int& total) {
        magenta = black = faces = total = 0;
        for (int y = rect.top + c0.top; y < rect.bottom; ++y)
            for (int x = rect.left + c0.right; x < rect.left + c1.left; ++x, ++total) {
                magenta += p.At(x, y) == 0xFF00FF;
                black += p.At(x, y) == 0;
                faces += p.At(x, y) == face;
            }
    };
    int magenta = 0, black = 0, faces = 0, total = 0;
    gapColours(DrawAt(900), magenta, black, faces, total);
    EXPECT_GT(calls, 0);
    EXPECT_GT(magenta, total / 2);
    EXPECT_GT(black, 0);  // the ticks
    EXPECT_EQ(faces, 0);
    // Without a painter the same gap stands on the button face, frame after frame.
    withPainter = false;
    for (DWORD t : {1000u, 1100u}) {
        gapColours(DrawAt(t), magenta, black, faces, total);
        EXPECT_EQ(magenta, 0) << t;
        EXPECT_GT(faces, total / 2) << t;
        EXPECT_GT(black, 0) << t;
    }
    // A meter switched off shows empty wells with what lies behind them.
    withPainter = true;
    Send(KWMTR_SETOFF, 0, 1);
    const Picture off = DrawAt(1200);
    EXPECT_EQ(off.At(rect.left + (c0.left + c0.right) / 2, rect.top + 100), 0xFF00FFu);
    // The meter keeps itself as wide as its channels and readouts need.
    const int need = int(Send(KWMTR_GETTHICKNESS, 0, 0));
    RECT narrow{10, 10, 20, 210};
    MeterInst_Move(m, &narrow);
    EXPECT_EQ(m->rect.right - m->rect.left, need);
}

TEST_F(VerticalMeter, AWindowHitTestsItsReadoutBandOrItsMenu) {
    HWND w = CreateWindowExA(0, KWMETER_CLASSNAME, "", WS_CHILD | WS_VISIBLE | KWMS_VERTICAL | KWMS_READOUT, 100, 10,
                             20, 200, host->hwnd, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    DrawAt(900);  // lays out the readout band
    POINT band{5, 2}, bar{5, 100};
    ClientToScreen(w, &band);
    ClientToScreen(w, &bar);
    EXPECT_EQ(SendMessageA(w, WM_NCHITTEST, 0, MAKELPARAM(band.x, band.y)), LRESULT(HTCLIENT));
    EXPECT_EQ(SendMessageA(w, WM_NCHITTEST, 0, MAKELPARAM(bar.x, bar.y)), LRESULT(HTTRANSPARENT));
    SendMessageA(w, KWMTR_SETSTYLEBITS, KWMS_MENU, 1);
    EXPECT_EQ(SendMessageA(w, WM_NCHITTEST, 0, MAKELPARAM(bar.x, bar.y)), LRESULT(HTCLIENT));
    DestroyWindow(w);
}

}  // namespace

namespace {

// A surface of its own to draw a meter on, read back pixel by pixel.
struct Canvas {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr, old = nullptr;
    uint32_t* bits = nullptr;
    int w = 0, h = 0;
    Canvas(int width, int height) : w(width), h(height) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = -h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        dc = CreateCompatibleDC(nullptr);
        void* p = nullptr;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint32_t*>(p);
        old = static_cast<HBITMAP>(SelectObject(dc, bitmap));
        RECT all{0, 0, w, h};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    }
    ~Canvas() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    std::vector<uint32_t> Pixels() const {
        return std::vector<uint32_t>(bits, bits + size_t(w) * size_t(h));
    }
};

}  // namespace

// A meter ticking in place draws only what changed, and what it leaves is, after every tick,
// exactly what full draws of the same states leave: rising and falling bars, peak and valley
// lines that come, stay and drop after their hold, an over that changes the readout, a meter
// switched off and on, and a moved meter.
TEST_F(VerticalMeter, DrawingTheChangesLeavesWhatAFullDrawGives) {
    struct Step {
        std::vector<LONG> levels;
        DWORD tick;
    };
    const std::vector<Step> steps = {
        {{3000, 20000}, 1000},  {{9000, 12000}, 1030},  {{30000, 500}, 1060},   {{800, 26000}, 1090},
        {{800, 26000}, 1120},   {{2000, 100}, 1900},    {{40000, 32767}, 1930}, {{0, 0}, 1960},
        {{16000, 16000}, 3000}, {{16001, 15999}, 3030}, {{32767, 1}, 3060},
    };
    const struct {
        const char* name;
        DWORD style;
        RECT rect;
    } meters[] = {
        {"console strip", 0x400030BD | KWMS_HOLDPEAKS | KWMS_HOLDVALLEYS, RECT{10, 10, 40, 210}},
        {"plain vertical with holds", KWMS_VERTICAL | KWMS_READOUT | KWMS_HOLDPEAKS, RECT{10, 10, 30, 210}},
        {"horizontal", KWMS_HOLDPEAKS | KWMS_HOLDVALLEYS | KWMS_READOUT | KWMS_TEXTREADOUT, RECT{10, 10, 210, 30}},
        {"inverted", KWMS_VERTICAL | KWMS_INVERTED | KWMS_HOLDPEAKS, RECT{10, 10, 30, 210}},
    };
    for (const auto& kind : meters) {
        SCOPED_TRACE(kind.name);
        Make(kind.style, kind.rect);
        Canvas ticking(240, 230), full(240, 230);
        // Both surfaces start from the same full picture (the very first draw builds the images).
        kwplat::ClockSetTickForTest(900);
        for (int k = 0; k < 2; ++k) {
            MeterInst_Draw(m, ticking.dc, nullptr, nullptr);
            MeterInst_Draw(m, full.dc, nullptr, nullptr);
        }
        for (size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE(i);
            kwplat::ClockSetTickForTest(steps[i].tick);
            Levels(steps[i].levels);
            if (i == 7) Send(KWMTR_SETOFF, 0, 1);
            if (i == 8) Send(KWMTR_SETOFF, 0, 0);
            if (i == 9) {
                RECT moved = kind.rect;
                OffsetRect(&moved, 3, 2);
                MeterInst_Move(m, &moved);
            }
            MeterInst_DrawChanges(m, ticking.dc, nullptr, nullptr);
            MeterInst_Draw(m, full.dc, nullptr, nullptr);
            // Compared over the meter (a moved meter's old place keeps its old picture).
            const std::vector<uint32_t> a = ticking.Pixels(), b = full.Pixels();
            const RECT& r = m->rect;
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x)
                    ASSERT_EQ(a[size_t(y) * 240 + size_t(x)], b[size_t(y) * 240 + size_t(x)])
                        << "at " << x - r.left << "," << y - r.top;
        }
    }
}
