// Skins: a test skins.ini with its own bitmaps (resources by number, files beside it), BMP files
// that are short or lie about their sizes, the headers painted from a background file, the
// colourising, glyph strips cut into image lists and hostile glyph widths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/chrome/skins.h"
#include "app/shell/tests/shellrig.h"
#include "app/chrome/toolbars.h"
#include "platform/gdi.h"
#include "testing/testenv.h"

namespace {

using shelltest::RunningShell;

void Put32(std::vector<BYTE>& b, size_t at, DWORD v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<BYTE>(v >> (8 * k));
}

// A bottom-up BMP file: 8 bits with a grey ramp palette (magenta at 255), or 24 bits.
std::vector<BYTE> Bmp(int width, int height, int bits, BYTE fill = 100) {
    const int colors = bits == 8 ? 256 : 0;
    const int stride = ((bits * width + 31) / 32) * 4;
    const size_t off = 14 + 40 + 4 * colors;
    std::vector<BYTE> b(off + static_cast<size_t>(stride) * height, fill);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<DWORD>(b.size()));
    Put32(b, 6, 0);
    Put32(b, 10, static_cast<DWORD>(off));
    Put32(b, 14, 40);
    Put32(b, 18, static_cast<DWORD>(width));
    Put32(b, 22, static_cast<DWORD>(height));
    b[26] = 1, b[27] = 0, b[28] = static_cast<BYTE>(bits), b[29] = 0;
    for (size_t i = 30; i < 54; ++i) b[i] = 0;
    for (int i = 0; i < colors; ++i) {
        BYTE* e = &b[54 + 4 * i];
        e[0] = e[1] = e[2] = static_cast<BYTE>(i), e[3] = 0;
    }
    if (colors) b[54 + 4 * 255 + 1] = 0;  // entry 255 magenta (255, 0, 255)
    return b;
}

class Skins : public RunningShell {
protected:
    void SetUp() override {
        RunningShell::SetUp();
        folder_ = kwtest::MakeTempDir("skins") + "/";
        ini_ = folder_ + "skins.ini";
    }
    void TearDown() override {
        Skin_Free(&set_);
        RunningShell::TearDown();
    }
    void File(const std::string& name, const std::vector<BYTE>& bytes) {
        FILE* f = std::fopen((folder_ + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    void Ini(const std::string& text) { File("skins.ini", std::vector<BYTE>(text.begin(), text.end())); }
    void Load(LONG id) { ASSERT_EQ(Skin_LoadFrom(&set_, id, ini_.c_str()), S_OK); }
    std::vector<RGBQUAD> Table(int slot) {
        const BITMAPINFOHEADER* dib = set_.slots[slot].dib;
        const auto* t = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(dib) + dib->biSize);
        return std::vector<RGBQUAD>(t, t + 256);
    }
    std::string folder_, ini_;
    SkinSet set_{};
};

bool Same(const std::vector<RGBQUAD>& a, const std::vector<RGBQUAD>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(RGBQUAD)) == 0;
}

TEST_F(Skins, BaseSkinReplacesSkinsOneToThreeOnly) {
    Ini("[skins]\nBaseSkin=2\n");
    const struct {
        LONG chosen;
        int settled;
    } cases[] = {{0, 0}, {1, 2}, {3, 2}, {7, 0}};
    for (const auto& c : cases) {
        Load(c.chosen);
        EXPECT_EQ(set_.skinId, c.settled) << c.chosen;
    }
    // Another section named by UseSection holds the skin.
    Ini("[skins]\nUseSection=mine\nBaseSkin=3\n[mine]\nBaseSkin=1\n");
    Load(2);
    EXPECT_EQ(set_.skinId, 1);
}

TEST_F(Skins, BitmapKeysNameResourcesByThreeDigitsAndFilesOtherwise) {
    File("050", Bmp(4, 4, 24));
    File("99", Bmp(6, 2, 24));
    Ini("[skins]\nBackground=150\nTrackHeader=050\nSelectedTrackHeader=99\nBusBackground=151\n"
        "ScribblePad=nothere.bmp\nTileBackground=0\n");
    Load(1);
    const SkinBitmap* s = set_.slots;
    ASSERT_NE(s[kSkinBackground].dib, nullptr);
    EXPECT_EQ(s[kSkinBackground].dib->biWidth, 8);  // resource 150
    EXPECT_TRUE(s[kSkinBackground].flags & kSkinResource);
    EXPECT_FALSE(s[kSkinBackground].flags & kSkinTile);  // the slot's own key, read for a given bitmap
    ASSERT_NE(s[kSkinTrackHeader].dib, nullptr);
    EXPECT_EQ(s[kSkinTrackHeader].dib->biWidth, 4);  // the file "050" beside skins.ini
    EXPECT_FALSE(s[kSkinTrackHeader].flags & kSkinResource);
    ASSERT_NE(s[kSkinSelectedTrackHeader].dib, nullptr);
    EXPECT_EQ(s[kSkinSelectedTrackHeader].dib->biWidth, 6);  // "99"
    EXPECT_EQ(s[kSkinBusBackground].dib, nullptr);  // no resource 151, no such file: skin 1 has none
    EXPECT_TRUE(s[kSkinBusBackground].flags & kSkinTile);
    EXPECT_EQ(s[kSkinScribblePad].dib, nullptr);  // its default, resource 143, is not built in
    ASSERT_NE(s[kSkinMainButtonGlyphs].dib, nullptr);  // the built-in strip
    EXPECT_GT(set_.mainButtons.count, 60);
}

TEST_F(Skins, ShortHeaderlessOrLyingBmpFilesFallBackToTheDefault) {
    std::vector<BYTE> good = Bmp(4, 4, 8);
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"54 bytes", std::vector<BYTE>(good.begin(), good.begin() + 54)});
    std::vector<BYTE> noMagic = good;
    noMagic[0] = 'X';
    cases.push_back({"no BM", noMagic});
    std::vector<BYTE> longer = good;
    Put32(longer, 2, static_cast<DWORD>(good.size() + 1));
    cases.push_back({"file size past the end", longer});
    std::vector<BYTE> offset = good;
    Put32(offset, 10, static_cast<DWORD>(good.size() - 4));
    cases.push_back({"bits offset near the end", offset});
    std::vector<BYTE> header = good;
    Put32(header, 14, 0x7FFFFFF0);
    cases.push_back({"header size past the end", header});
    std::vector<BYTE> wide = good;
    Put32(wide, 18, 4000);
    cases.push_back({"rows past the end", wide});
    std::vector<BYTE> colors = Bmp(4, 4, 8);
    colors.resize(14 + 40 + 100);
    Put32(colors, 2, static_cast<DWORD>(colors.size()));
    cases.push_back({"colour table past the end", colors});
    std::vector<BYTE> packed = good;
    packed[30] = 1;  // run-length packed
    cases.push_back({"compressed", packed});
    for (const Case& c : cases) {
        File("bad.bmp", c.bytes);
        Ini("[skins]\nBackground=bad.bmp\nScrubSetThumb=bad.bmp\n");
        Load(0);
        EXPECT_EQ(set_.slots[kSkinBackground].dib, nullptr) << c.what;
        EXPECT_TRUE(set_.slots[kSkinBackground].flags & kSkinBrush) << c.what;  // a button-face fill
        EXPECT_EQ(set_.slots[kSkinScrubSetThumb].dib, nullptr) << c.what;
    }
    File("good.bmp", good);
    Ini("[skins]\nBackground=good.bmp\n");
    Load(0);
    ASSERT_NE(set_.slots[kSkinBackground].dib, nullptr);
}

TEST_F(Skins, BothHeadersArePaintedFromABackgroundFileEachColouredByItsKind) {
    File("bg.bmp", Bmp(16, 16, 8, 180));
    Ini("[skins]\nBackground=bg.bmp\n");
    Load(1);
    const SkinBitmap* s = set_.slots;
    for (int slot : {kSkinTrackHeader, kSkinSelectedTrackHeader}) {
        ASSERT_NE(s[slot].dib, nullptr) << slot;
        EXPECT_NE(s[slot].dib, s[kSkinBackground].dib) << slot;  // a copy of its own
        EXPECT_TRUE(s[slot].flags & kSkinPrivateCopy) << slot;
        EXPECT_EQ(s[slot].dib->biWidth, 16) << slot;
    }
    EXPECT_FALSE(Same(Table(kSkinTrackHeader), Table(kSkinSelectedTrackHeader)));
    // Background and track header (kinds 1 and 2) share the anchors; magenta is kept.
    EXPECT_TRUE(Same(Table(kSkinBackground), Table(kSkinTrackHeader)));
    // Both draw the file's pixels (index 180 through its coloured table).
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP target = CreateCompatibleBitmap(screen, 40, 20);
    HGDIOBJ old = SelectObject(dc, target);
    const RECT a{0, 0, 20, 20}, b{20, 0, 40, 20};
    Skin_DrawBitmap(dc, &a, nullptr, &s[kSkinTrackHeader]);
    Skin_DrawBitmap(dc, &b, nullptr, &s[kSkinSelectedTrackHeader]);
    const RGBQUAD want2 = Table(kSkinTrackHeader)[180], want3 = Table(kSkinSelectedTrackHeader)[180];
    EXPECT_EQ(GetPixel(dc, 18, 18), RGB(want2.rgbRed, want2.rgbGreen, want2.rgbBlue));  // tiled past 16
    EXPECT_EQ(GetPixel(dc, 25, 5), RGB(want3.rgbRed, want3.rgbGreen, want3.rgbBlue));
    SelectObject(dc, old);
    DeleteObject(target);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
}

TEST_F(Skins, ColourisingTwiceEqualsOnceAndKeepsMagenta) {
    File("bg.bmp", Bmp(8, 8, 8));
    Ini("[skins]\nBackground=bg.bmp\nSelectedTrackHeader=bg.bmp\nMaskSelectedTrackHeader=1\n");
    Load(1);
    const std::vector<RGBQUAD> once = Table(kSkinSelectedTrackHeader), bgOnce = Table(kSkinBackground);
    Skin_Recolor(&set_);
    EXPECT_TRUE(Same(Table(kSkinSelectedTrackHeader), once));
    EXPECT_TRUE(Same(Table(kSkinBackground), bgOnce));
    const RGBQUAD m = once[255];
    EXPECT_EQ((int(m.rgbRed) << 16) | (int(m.rgbGreen) << 8) | m.rgbBlue, 0xFF00FF);
    EXPECT_NE(bgOnce[255].rgbGreen, 0);  // the background has no mask: magenta is recoloured
    // Black and white stay the ends of the ramp.
    EXPECT_EQ(once[0].rgbRed + once[0].rgbGreen + once[0].rgbBlue, 0);
}

TEST_F(Skins, GlyphStripsAreCutIntoRowsOfTheirGlyphWidth) {
    File("strip.bmp", Bmp(90, 54, 24, 60));
    const struct {
        const char* size;
        int width;
        int height;
        int count;
    } cases[] = {{"18", 18, 18, 5}, {"16", 16, 18, 5}, {"0", 1, 1, 90}, {"-5", 1, 1, 90}};
    for (const auto& c : cases) {
        Ini(std::string("[skins]\nMainButtonGlyphs=strip.bmp\nMainButtonGlyphSize=") + c.size + "\n");
        Load(0);
        const SkinGlyphList& g = set_.mainButtons;
        EXPECT_EQ(g.width, c.width) << c.size;
        EXPECT_EQ(g.height, c.height) << c.size;
        EXPECT_EQ(g.count, c.count) << c.size;
        for (HIMAGELIST l : g.lists) EXPECT_NE(l, nullptr) << c.size;
        int w = 0, h = 0;
        ImageList_GetIconSize(g.lists[0], &w, &h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
    // A width of 0 for a strip too low for one row gives no list.
    File("low.bmp", Bmp(90, 1, 24));
    Ini("[skins]\nMainButtonGlyphs=low.bmp\nMainButtonGlyphSize=18\n");
    Load(0);
    EXPECT_EQ(set_.mainButtons.lists[0], nullptr);
}

// The built-in strip holds a drawn glyph for every image a built toolbar or menu names; an
// unused slot is a flat square (a one-pixel ring round a plain fill), which must not show up
// on a button.
TEST_F(Skins, EveryImageTheToolbarsUseIsADrawnGlyph) {
    Load(0);
    const BITMAPINFOHEADER* dib = set_.slots[kSkinMainButtonGlyphs].dib;
    ASSERT_NE(dib, nullptr);
    ASSERT_GE(dib->biBitCount, 24);
    const int g = set_.mainButtons.width, rows = dib->biHeight < 0 ? -dib->biHeight : dib->biHeight;
    ASSERT_EQ(g, 18);
    const BYTE* bits = Skin_GetDibBits(dib);
    const int stride = Skin_DibStride(dib, 0), bytes = dib->biBitCount / 8;
    auto pixel = [&](int x, int y) -> DWORD {  // 0xRRGGBB, y from the top
        const BYTE* p = bits + static_cast<size_t>(dib->biHeight > 0 ? rows - 1 - y : y) * stride + x * bytes;
        return (DWORD(p[2]) << 16) | (DWORD(p[1]) << 8) | p[0];
    };
    // True when the normal row of `image` is a flat square.
    auto flatSquare = [&](int image) {
        int left = g, top = g, right = -1, bottom = -1;
        for (int y = 0; y < g; ++y)
            for (int x = 0; x < g; ++x)
                if (pixel(image * g + x, y) != 0xFF00FF)
                    left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
                    bottom = std::max(bottom, y);
        if (right < 0 || right - left != bottom - top || right - left < 4) return false;
        const DWORD ring = pixel(image * g + left, top), fill = pixel(image * g + left + 1, top + 1);
        for (int y = top; y <= bottom; ++y)
            for (int x = left; x <= right; ++x) {
                const bool edge = x == left || x == right || y == top || y == bottom;
                if (pixel(image * g + x, y) != (edge ? ring : fill)) return false;
            }
        return ring != fill;
    };
    EXPECT_TRUE(flatSquare(4));  // the check itself: slot 4 is free

    struct Use {
        const char* where;
        std::vector<int> images;
    };
    std::vector<Use> uses = {
        {"chopper header", {47, 48, 91, 88, 87, 89, 90}},
        {"MIDI FX header and presets", {108, 98, 2, 17, 9}},
        {"FX chain header and presets", {98, 108, 53, 2, 17, 55, 9}},
        {"plug-in chooser shift buttons", {70, 71}},
        {"soft synth properties", {39, 62, 61, 50}},
        {"track properties", {92, 7, 2, 3, 39, 62}},
        {"mixer insert bar", {7, 85, 105, 50}},
        {"surround panner", {117, 115, 116, 119}},
    };
    // The main table: the main toolbar, the time display's buttons and the menus' glyphs.
    const TBBUTTON* main = nullptr;
    int count = 0;
    Toolbar_GetMainButtons(&main, &count);
    Use menus{"main button table", {}};
    for (int i = 0; i < count; ++i)
        if (!(main[i].fsStyle & TBSTYLE_SEP)) menus.images.push_back(main[i].iBitmap);
    uses.push_back(menus);
    for (const Use& u : uses)
        for (int image : u.images) {
            ASSERT_LT(image, set_.mainButtons.count) << u.where << ": image " << image << " is past the strip";
            EXPECT_FALSE(flatSquare(image)) << u.where << ": image " << image << " is a placeholder";
        }
}

}  // namespace
