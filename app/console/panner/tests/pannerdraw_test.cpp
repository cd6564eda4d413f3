// The panner's field drawing: colour blends, the speakers' gains under every law (a stored law
// outside 0..4 draws and sounds as law 0), the pies whose inner slice grows with the gain, the
// trail's cursor position among the pan points, and a picture of the field with pies, grid and
// trail.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>

#include "app/console/panner/pannerdraw.h"
#include "app/trackview/envelopes/envelope.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

TEST(PannerDraw, BlendColor) {
    const struct {
        COLORREF a, b;
        double t;
        COLORREF expected;
    } cases[] = {
        {0x000000, 0xFFFFFF, 0.0, 0x000000},  {0x000000, 0xFFFFFF, 1.0, 0xFEFEFE},
        {0x000000, 0xFFFFFF, 0.5, 0x7E7E7E},  {0xFFFFFF, 0x000000, 0.5, 0x818181},  // truncated toward zero
        {0x808C76, 0x808C76, 0.3, 0x808C76},  {0x102030, 0x102030, 2.0, 0x102030},
    };
    for (const auto& c : cases) EXPECT_EQ(Panner_BlendColor(c.a, c.b, c.t), c.expected) << c.t;
}

TEST(PannerDraw, SpeakerGainsFollowThePositionAndTheLaw) {
    SurroundPanState front{-1.0f, 1.0f, 1.0f, 0.0f, 0x3F, 0};
    double g[KWPANSPK_COUNT] = {};
    Panner_ComputeSpeakerGains(&front, 0, g);
    EXPECT_GT(g[KWPANSPK_FL], 0.9);
    EXPECT_LT(g[KWPANSPK_BR], 0.01);
    // A law the data should not hold is law 0 for the drawing as it is for the mix.
    for (LONG law : {7L, -1L, 5L}) {
        double other[KWPANSPK_COUNT] = {};
        Panner_ComputeSpeakerGains(&front, law, other);
        for (int i = 0; i < KWPANSPK_COUNT; ++i) EXPECT_EQ(other[i], g[i]) << law << " speaker " << i;
    }
    // A muted speaker gets nothing.
    SurroundPanState muted = front;
    muted.speakerMask = 0x3E;
    Panner_ComputeSpeakerGains(&muted, 0, g);
    EXPECT_EQ(g[KWPANSPK_FL], 0.0);
}

EnvelopeSet PanSet(std::initializer_list<std::pair<LONGLONG, float>> points) {
    EnvelopeSet set{};
    Envelope_InitSet(&set, nullptr);
    std::vector<EnvelopePoint> pts;
    for (auto [t, v] : points) pts.push_back(EnvelopePoint{t, v, KWENV_CURVE_LINEAR, 0, 0, 1, 0});
    EXPECT_EQ(Envelope_AddNew(&set, 0, 100000, -1, 1, 0, 1, LONG(pts.size()), pts.data()), S_OK);
    for (auto& p : pts) p.value = p.value > 0 ? 0.5f : -0.5f;
    EXPECT_EQ(Envelope_AddNew(&set, 0, 100000, -1, 1, 0, 2, LONG(pts.size()), pts.data()), S_OK);
    return set;
}

TEST(PannerDraw, TrailPositionAmongThePanPoints) {
    EnvelopeSet set = PanSet({{0, -1.0f}, {1000, 1.0f}, {3000, -0.5f}, {3001, 0.5f}});
    const struct {
        LONGLONG cursor;
        double pos;
    } cases[] = {{-5, 0.0}, {0, 0.25 * 0 + 0.0}, {500, 0.5}, {2000, 1.5}, {3000, 2.0}, {5000, 3.0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(Panner_TrailPosition(&set, c.cursor), c.pos) << c.cursor;
    Envelope_FreeAll(&set);
    EnvelopeSet empty{};
    Envelope_InitSet(&empty, nullptr);
    EXPECT_EQ(Panner_TrailPosition(&empty, 10), 0.0);
}

// The field drawn into a bitmap: a louder speaker's inner slice reaches further; a law of 7
// draws exactly as law 0.
struct Canvas {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp;
    HGDIOBJ old;
    explicit Canvas(int side) {
        HDC screen = GetDC(nullptr);
        bmp = CreateCompatibleBitmap(screen, side, side);
        ReleaseDC(nullptr, screen);
        old = SelectObject(dc, bmp);
        RECT r{0, 0, side, side};
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    }
    ~Canvas() {
        SelectObject(dc, old);
        DeleteObject(bmp);
        DeleteDC(dc);
    }
};

TEST(PannerDraw, PiesGrowWithTheGainAndOddLawsDrawAsLawZero) {
    const RECT field{0, 0, 300, 300};
    PannerFieldInput in{{-1.0f, 1.0f, 1.0f, 0.0f, 0x3F, 0}, 0, 0x57, nullptr, 0};
    Canvas law0(300), law7(300);
    Panner_DrawField(law0.dc, &field, &in);
    in.law = 7;
    Panner_DrawField(law7.dc, &field, &in);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const COLORREF outer = Panner_BlendColor(face, 0x808C76, 0.125);
    const COLORREF inner = Panner_BlendColor(outer, 0x808C76, 0.2);
    double g[KWPANSPK_COUNT] = {};
    Panner_ComputeSpeakerGains(&in.state, 0, g);
    ASSERT_GT(g[KWPANSPK_FL], 0.5);
    ASSERT_LT(g[KWPANSPK_BR], g[KWPANSPK_FL] / 2);
    // Along each corner's diagonal the inner slice ends where its area is the gain's share of
    // the whole pie (radius 60): just inside it the inner colour, just outside the outer one.
    for (auto [speaker, corner, sign] : {std::tuple{KWPANSPK_FL, POINT{0, 0}, 1}, {KWPANSPK_BR, POINT{300, 300}, -1}}) {
        const double r2 = std::sqrt(60.0 * 60.0 * g[speaker]);
        auto at = [&, corner = corner, sign = sign](double d) {
            const int step = int(d / std::sqrt(2.0));
            return GetPixel(law0.dc, corner.x + sign * step - (sign < 0), corner.y + sign * step - (sign < 0));
        };
        if (r2 > 8) {
            EXPECT_EQ(at(r2 - 6), inner) << speaker;
        }
        if (r2 < 50) {
            EXPECT_EQ(at(r2 + 6), outer) << speaker;
        }
    }
    int differ = 0;
    for (int y = 0; y < 300; y += 3)
        for (int x = 0; x < 300; x += 3) differ += GetPixel(law0.dc, x, y) != GetPixel(law7.dc, x, y);
    EXPECT_EQ(differ, 0);
}

LRESULT CALLBACK FieldProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m != WM_PAINT) return DefWindowProcA(w, m, wp, lp);
    static EnvelopeSet set = PanSet({{0, -0.8f}, {1000, 0.6f}, {2000, 0.9f}, {3000, -0.2f}, {4000, -0.9f}});
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    RECT rc;
    GetClientRect(w, &rc);
    FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
    const int side = std::min(rc.right, rc.bottom) - 40;
    const RECT field{(rc.right - side) / 2, 20, (rc.right - side) / 2 + side, 20 + side};
    PannerFieldInput in{{0.3f, 0.4f, 0.7f, 0.2f, 0x3F, 0}, 3, 0x57, &set, 1600};
    Panner_DrawField(dc, &field, &in);
    EndPaint(w, &ps);
    return 0;
}

TEST(PannerDraw, PictureOfTheFieldWithPiesGridAndTrail) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = FieldProc;
    wc.lpszClassName = "PannerFieldTest";
    RegisterClassExA(&wc);
    HWND w = CreateWindowExA(0, "PannerFieldTest", "", WS_POPUP | WS_VISIBLE, 0, 0, 1280, 800, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    UpdateWindow(w);
    const std::string png = kwtest::ScreenshotDir("pannerfield") + "/panner_field.png";
    EXPECT_TRUE(kwtest::SaveWindowPng(w, png)) << png;
    std::printf("panner field picture: %s\n", png.c_str());
    DestroyWindow(w);
}

}  // namespace
