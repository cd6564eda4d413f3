// The UI look: the colour table and its tags, HSL conversions, cached brushes, pens, fonts
// and cursors with their stock fallbacks, recolouring, masks and marker flags (pixels).
#include <gtest/gtest.h>

#include <set>

#include "kernel/foundation/uilook.h"
#include "platform/resource.h"
#include "platform/tests/gdi_canvas.h"

namespace {

// The tests share one colour table and one set of cached objects. Reset(1) puts the default
// colours back, while Reset(0) empties the caches and keeps the colours, so both are needed to
// stop one test's colours from reaching the next through a cached brush.
class UILook : public ::testing::Test {
protected:
    void SetUp() override { KwUIColors_Reset(1); }
    void TearDown() override {
        KwUIColors_Reset(0);
        KwUIColors_Reset(1);
    }
};

// The colour is read from the GDI object and not from the table, which is how a brush that kept an
// older colour can be told apart.
COLORREF BrushColour(HBRUSH b) {
    LOGBRUSH lb{};
    GetObjectA(b, sizeof lb, &lb);
    return lb.lbColor;
}

TEST_F(UILook, ColourTableTagsDefaultsAndRange) {
    EXPECT_EQ(KwGetUIColorAbsolute(105), RGB(0, 0, 0));
    EXPECT_EQ(KwGetUIColorAbsolute(158), RGB(33, 97, 255));
    EXPECT_EQ(KwGetUIColorAbsolute(130), RGB(219, 142, 87));
    EXPECT_TRUE(KwSetUIColor(105, RGB(1, 2, 3)));
    EXPECT_EQ(KwGetUIColorAbsolute(105), RGB(1, 2, 3));
    EXPECT_EQ(KwGetUIColorAbsolute(-105), RGB(0, 0, 0));  // negative: the defaults
    // 158 is the last colour of the table. Beyond it the answer has all bits set, a value that
    // RGB() cannot produce.
    EXPECT_EQ(KwGetUIColorAbsolute(159), 0xFFFFFFFFu);
    EXPECT_EQ(KwGetUIColorAbsolute(5), GetSysColor(5));
    EXPECT_EQ(KwGetUIColorAbsolute(-5), GetSysColor(5));
    EXPECT_FALSE(KwSetUIColor(99, 0));
    EXPECT_FALSE(KwSetUIColor(159, 0));
    // A table entry may point to a system colour: 4 in the top byte means the rest is an index to
    // look up, and 5 means the same with the adjustment applied to the colour found. The getter
    // resolves the tag, so callers receive a real colour.
    EXPECT_TRUE(KwSetUIColor(140, 0x04000000u | COLOR_BTNFACE));
    EXPECT_EQ(KwGetUIColorAbsolute(140), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(KwGetUIColor(140), GetSysColor(COLOR_BTNFACE));
    // Adjusted system colours: a mid grey is pushed darker (lightness 120 -> 90), a light one stays.
    ASSERT_EQ(GetSysColor(3), RGB(128, 128, 128));
    EXPECT_EQ(KwAdjustSysColor(3), RGB(95, 95, 95));
    EXPECT_EQ(KwAdjustSysColor(0), GetSysColor(0));
    EXPECT_TRUE(KwSetUIColor(141, 0x05000000u | 3));
    EXPECT_EQ(KwGetUIColorAbsolute(141), RGB(95, 95, 95));
    KwUIColors_Reset(1);
    EXPECT_EQ(KwGetUIColorAbsolute(105), RGB(0, 0, 0));
    EXPECT_EQ(KwGetUIColorAbsolute(141), RGB(255, 0, 0));
}

TEST(UILookColours, HslConversionsAndLightening) {
    // The result is packed with the hue in the lowest byte, then the saturation, then the
    // lightness. Black has no hue, and 160 is reported for it.
    EXPECT_EQ(KwRGBtoHSL(RGB(0, 0, 0)), 0x0000A0u);
    EXPECT_EQ((KwRGBtoHSL(RGB(255, 255, 255)) >> 16) & 0xFF, 239u);
    DWORD red = KwRGBtoHSL(RGB(255, 0, 0));
    EXPECT_EQ(red & 0xFF, 0u);
    EXPECT_EQ((red >> 8) & 0xFF, 240u);
    EXPECT_EQ((red >> 16) & 0xFF, 120u);
    // The hue circle is 240 steps long, so red, green and blue lie 80 apart, at 0, 80 and 160.
    EXPECT_EQ(KwRGBtoHSL(RGB(0, 255, 0)) & 0xFF, 80u);
    EXPECT_EQ(KwRGBtoHSL(RGB(0, 0, 255)) & 0xFF, 160u);
    // Without saturation the result is grey: 120 * 255 / 240 is 127.5, cut to 127.
    EXPECT_EQ(KwHSLtoRGB(120u << 16), RGB(127, 127, 127));
    // Pure hues go back to themselves.
    for (COLORREF c : {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 0)})
        EXPECT_EQ(KwHSLtoRGB(KwRGBtoHSL(c)), c) << std::hex << c;
    COLORREF c = RGB(0, 0, 0);
    KwLightenColor(&c);
    EXPECT_EQ(c, RGB(64, 64, 64));
    c = RGB(255, 0, 0);
    KwLightenColor(&c);
    // Each channel becomes the mean of three values: the colour's average brightness, the channel
    // itself and 192. For pure red the average is 85, which gives 177 for red and 92 for the other
    // two.
    EXPECT_EQ(c, RGB((85 + 255 + 192) / 3, (85 + 192) / 3, (85 + 192) / 3));
}

TEST_F(UILook, BrushesAndPensAreCachedWithStockFallbacks) {
    HBRUSH b = KwGetUIBrush(105);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(KwGetUIBrush(105), b);
    EXPECT_EQ(BrushColour(b), RGB(0, 0, 0));
    EXPECT_EQ(BrushColour(KwGetUIBrush(COLOR_WINDOW)), GetSysColor(COLOR_WINDOW));
    // A cached brush keeps its colour until the caches are emptied.
    KwSetUIColor(105, RGB(255, 0, 0));
    EXPECT_EQ(BrushColour(KwGetUIBrush(105)), RGB(0, 0, 0));
    KwUIColors_Reset(0);
    EXPECT_EQ(BrushColour(KwGetUIBrush(105)), RGB(255, 0, 0));
    // Ids without a brush give the stock black brush and not null, so callers can pass the result
    // straight to a drawing call. Pens behave the same way for an unknown style or id.
    EXPECT_EQ(KwGetUIBrush(25), GetStockObject(BLACK_BRUSH));
    EXPECT_EQ(KwGetUIBrush(10017), GetStockObject(BLACK_BRUSH));

    EXPECT_EQ(KwGetUIPenWithStyle(101, 3), GetStockObject(BLACK_PEN));
    EXPECT_EQ(KwGetUIPenWithStyle(99, 0), GetStockObject(BLACK_PEN));
    HPEN solid = KwGetUIPenWithStyle(101, 0);
    EXPECT_EQ(KwGetUIPen(101), solid);
    LOGPEN lp{};
    GetObjectA(KwGetUIPenWithStyle(125, 2), sizeof lp, &lp);
    EXPECT_EQ(lp.lopnColor, RGB(64, 64, 64));  // lightened black
    GetObjectA(KwGetUIPenWithStyle(125, 1), sizeof lp, &lp);
    EXPECT_EQ(static_cast<int>(lp.lopnStyle), PS_DOT);
}

TEST_F(UILook, PatternBrushesRepeatTheirRows) {
    GdiCanvas c(16, 8);
    RECT all{0, 0, 16, 8};
    // The pattern brushes have no colours of their own: GDI paints their clear bits in the text
    // colour and their set bits in the background colour of the DC. Both must be set before the
    // fills for the counts to mean anything.
    SetTextColor(c.dc, RGB(0, 0, 0));
    SetBkColor(c.dc, RGB(255, 255, 255));
    FillRect(c.dc, &all, KwGetUIBrush(10002));  // every bit set
    EXPECT_EQ(c.Count(0xFFFFFF), 16 * 8);
    FillRect(c.dc, &all, KwGetUIBrush(10003));  // no bit set
    EXPECT_EQ(c.Count(0x000000), 16 * 8);
    FillRect(c.dc, &all, KwGetUIBrush(10001));  // checkerboard
    // In a checkerboard the neighbour to the side differs and the diagonal one is the same.
    EXPECT_NE(c.At(0, 0), c.At(1, 0));
    EXPECT_EQ(c.At(0, 0), c.At(1, 1));
    EXPECT_EQ(c.At(0, 0), c.At(8, 0));          // repeats every 8 pixels
    FillRect(c.dc, &all, KwGetUIBrush(10008));  // four rows set, four clear
    EXPECT_NE(c.At(0, 3), c.At(0, 4));
    EXPECT_EQ(c.At(0, 0), c.At(7, 3));
}

TEST_F(UILook, FontsAndTheirSizes) {
    // Fonts differ from brushes and pens here: an id without a font gives null, so callers have to
    // check.
    EXPECT_EQ(KwGetUIFont(15), nullptr);
    EXPECT_EQ(KwGetUIFont(99), nullptr);
    EXPECT_EQ(KwGetUIFont(11), GetStockObject(ANSI_FIXED_FONT));
    for (int id : {100, 102, 104, 110, 112, 120, 129, 130, 134, 140, 141, 142, 143, 144, 145, 146}) {
        HFONT f = KwGetUIFont(id);
        ASSERT_NE(f, nullptr) << id;
        EXPECT_EQ(KwGetUIFont(id), f) << id;
        const SIZE* size = KwGetUIFontSize(id);
        ASSERT_NE(size, nullptr) << id;
        EXPECT_GT(size->cx, 0) << id;
        EXPECT_GT(size->cy, 0) << id;
    }
    LOGFONTA bold{};
    GetObjectA(KwGetUIFont(104), sizeof bold, &bold);
    EXPECT_EQ(bold.lfWeight, FW_BOLD);
    LOGFONTA title{};
    GetObjectA(KwGetUIFont(146), sizeof title, &title);
    // The title font may be heavier than bold, so the check sets a lower limit.
    EXPECT_GE(title.lfWeight, FW_BOLD);
    EXPECT_NE(KwGetUIFontSize(ANSI_FIXED_FONT), nullptr);
    // WHITE_BRUSH is a valid stock object, so it is not enough for the size lookup that an object
    // exists; it has to be a font.
    EXPECT_EQ(KwGetUIFontSize(WHITE_BRUSH), nullptr);  // not a font
    EXPECT_EQ(KwGetUIFontSize(99), nullptr);
    char face[LF_FACESIZE] = "";
    int points = 0;
    int height = KwGetUIFontMetrics(DEFAULT_GUI_FONT, face, sizeof face, &points);
    // By the GDI convention a negative height is the height of the characters without internal
    // leading.
    EXPECT_LT(height, 0);
    EXPECT_GT(points, 0);
    EXPECT_STRNE(face, "");
    SIZE ext{};
    // A length of 0 makes the function measure the whole string. Three zeros come out three times
    // as wide as the stored cx.
    EXPECT_TRUE(KwGetTextExtent(KwGetUIFont(100), "000", 0, &ext));
    EXPECT_EQ(ext.cx, 3 * KwGetUIFontSize(100)->cx);
    KwUIFonts_Free();
    // Freeing the fonts is not final: the next request makes them again, though handles obtained
    // earlier must not be used any more.
    EXPECT_NE(KwGetUIFont(100), nullptr);
}

TEST(UILookCursors, SystemProgramAndKernelCursors) {
    // The plain arrow is what the lookups below fall back on, whether the system, the program or
    // the kernel lacks the cursor.
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    EXPECT_EQ(KwGetUICursor(32649), LoadCursorA(nullptr, IDC_HAND));
    EXPECT_EQ(KwGetUICursor(32514), LoadCursorA(nullptr, IDC_WAIT));
    EXPECT_EQ(KwGetUICursor(32600), arrow);  // no such system cursor
    EXPECT_EQ(KwGetUICursor(60), arrow);
    EXPECT_EQ(KwGetUICursor(120), arrow);  // the program has none
    EXPECT_EQ(KwGetUICursor(8), arrow);    // nor the kernel
    // The track area's cursors of the kernel: each its own shape, loaded once.
    std::set<HCURSOR> shapes;
    for (int id : {4, 5, 7, 13}) {
        HCURSOR c = KwGetUICursor(id);
        EXPECT_NE(c, arrow) << id;
        EXPECT_EQ(KwGetUICursor(id), c) << id;
        shapes.insert(c);
    }
    // Four different handles prove that none of the four ids shares a shape with another.
    EXPECT_EQ(shapes.size(), 4u);
    KwFreeUICursors();
    EXPECT_EQ(KwGetUICursor(32649), LoadCursorA(nullptr, IDC_HAND));
}

TEST(UILookBitmaps, RecolourMaskAndMarker) {
    GdiCanvas c(4, 2);
    c.Clear(0xFF0000);  // red background
    c.bits[1] = 0x0000FF;
    // The canvas is four pixels wide, so index 6 is column 2 of row 1, the place checked below as
    // At(2, 1).
    c.bits[6] = 0x0000FF;
    BITMAP bm{};
    GetObjectA(c.bitmap, sizeof bm, &bm);
    // The call names just the new colour; the red to be replaced is not passed in but has to come
    // from the bitmap.
    EXPECT_TRUE(KwBitmapColorTranslate(c.dc, &bm, RGB(0, 255, 0)));
    EXPECT_EQ(c.At(0, 0), 0x00FF00u);
    EXPECT_EQ(c.At(3, 1), 0x00FF00u);
    EXPECT_EQ(c.At(1, 0), 0x0000FFu);  // other colours stay
    EXPECT_EQ(c.At(2, 1), 0x0000FFu);

    // The mask marks the transparent colour and blackens it in the bitmap.
    SelectObject(c.dc, c.old);
    HBITMAP mask = KwCreateBitmapMask(nullptr, c.bitmap, RGB(0, 0, 255));
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(c.At(1, 0), 0x000000u);
    EXPECT_EQ(c.At(0, 0), 0x00FF00u);
    HDC m = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(m, mask);
    EXPECT_EQ(GetPixel(m, 1, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(m, 0, 0), RGB(0, 0, 0));
    // GDI does not delete a bitmap that is still selected, so the mask comes out of the DC first.
    SelectObject(m, old);
    DeleteDC(m);
    DeleteObject(mask);
    c.old = SelectObject(c.dc, c.bitmap);

    // A black marker flag: dark edges black, the light edge 85, 85, 85.
    GdiCanvas f(20, 20);
    // The right side of a RECT is exclusive, so the flag's last column is 11. The light edge of 85
    // is not what KwLightenColor gives for black, which is 64.
    RECT r{2, 2, 12, 18};
    EXPECT_EQ(KwMarker_Create(f.dc, &r, 0, RGB(0, 0, 0), static_cast<COLORREF>(-1), static_cast<COLORREF>(-1)), 0);
    EXPECT_EQ(f.At(2, 8), 0x555555u);   // the left edge, drawn light
    EXPECT_EQ(f.At(6, 2), 0x555555u);   // the top edge
    EXPECT_EQ(f.At(11, 4), 0x000000u);  // the right edge, dark
    EXPECT_EQ(f.At(6, 4), 0x000000u);   // inside, the flag's colour
    EXPECT_EQ(f.At(15, 4), 0xFFFFFFu);  // beyond it
}

}  // namespace
