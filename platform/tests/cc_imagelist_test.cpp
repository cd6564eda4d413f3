// Image lists: masks from a colour, transparent and background draws, mask raster
// operations, blending, list editing, bitmap and icon resources, hostile .bmp files, and
// the drag image over a window. Pixels are read back from memory DCs and the window.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "platform/commctrl.h"
#include "platform/module.h"
#include "platform/src/resource_objects.h"
#include "platform/tests/gdi_canvas.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

// Colours are 0xRRGGBB, as a 32-bit DIB pixel stores them and as At() results are compared. A
// COLORREF from RGB() has red in the low byte instead: RGB(0, 0, 255) is 0xFF0000, numerically
// equal to kRed. So API calls take RGB(...) and pixel checks take these constants; the two must
// not be mixed.
constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kMagenta = 0xFF00FF, kWhite = 0xFFFFFF;

// A bitmap of `n` 4 x 4 images: image i in colours[i], the left column magenta.
HBITMAP Strip(const std::vector<uint32_t>& colours) {
    int w = 4 * static_cast<int>(colours.size());
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    // A negative height makes the rows run top-down, so px[y * w + x] is the pixel at (x, y). At
    // 32 bits per pixel the rows need no padding.
    bi.bmiHeader.biHeight = -4;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bm = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* px = static_cast<uint32_t*>(bits);
    // For x = 4 the remainder is 0, giving magenta; x = 5 to 7 give colours[1].
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < w; ++x) px[y * w + x] = x % 4 == 0 ? kMagenta : colours[size_t(x / 4)];
    // The caller owns the bitmap and has to delete it.
    return bm;
}

// Gives each test a fresh list holding red (0), green (1) and blue (2), every image with a
// see-through left column. A test may edit the list but must not destroy it, since TearDown does.
struct MaskedList : ::testing::Test {
    HIMAGELIST list = ImageList_Create(4, 4, ILC_COLOR32 | ILC_MASK, 4, 4);
    void SetUp() override {
        HBITMAP bm = Strip({kRed, kGreen, kBlue});
        // One call adds all three images, because the 12-pixel strip is cut into 4-pixel cells.
        // The result is the index of the first new image, hence 0.
        ASSERT_EQ(0, ImageList_AddMasked(list, bm, RGB(255, 0, 255)));
        DeleteObject(bm);
    }
    void TearDown() override { ImageList_Destroy(list); }
};

TEST_F(MaskedList, TransparentDrawLeavesTheMaskColourOut) {
    EXPECT_EQ(3, ImageList_GetImageCount(list));
    GdiCanvas c(8, 8);
    // The cell covers x and y from 2 to 5, so (5, 5) is its last pixel and (6, 6) the first one
    // beyond it.
    ASSERT_TRUE(ImageList_Draw(list, 1, c.dc, 2, 2, ILD_TRANSPARENT));
    EXPECT_EQ(kWhite, c.At(2, 3));  // the magenta column shows the target
    EXPECT_EQ(kGreen, c.At(3, 3));
    EXPECT_EQ(kGreen, c.At(5, 5));
    EXPECT_EQ(kWhite, c.At(6, 6));  // nothing outside the cell
}

TEST_F(MaskedList, BackgroundColourFillsTheMaskedPartUnlessTransparentIsAsked) {
    ImageList_SetBkColor(list, RGB(0, 0, 0));
    GdiCanvas c(4, 4);
    ImageList_Draw(list, 0, c.dc, 0, 0, ILD_NORMAL);
    EXPECT_EQ(0u, c.At(0, 1));
    EXPECT_EQ(kRed, c.At(1, 1));
    c.Clear(kWhite);
    ImageList_Draw(list, 0, c.dc, 0, 0, ILD_TRANSPARENT);
    EXPECT_EQ(kWhite, c.At(0, 1));
    c.Clear(kWhite);
    // The colour passed here takes precedence over the list's black background. A width and height
    // of 0 stand for the full image size.
    ImageList_DrawEx(list, 0, c.dc, 0, 0, 0, 0, RGB(0, 0, 255), CLR_DEFAULT, ILD_NORMAL);
    EXPECT_EQ(kBlue, c.At(0, 1));
}

TEST_F(MaskedList, MaskAndRasterOperationDrawTheEmbossedLook) {
    GdiCanvas c(4, 4, 0x123456);
    // Draws the mask itself: white where the image is see-through, black where it is opaque.
    ImageList_Draw(list, 2, c.dc, 0, 0, ILD_MASK);
    EXPECT_EQ(kWhite, c.At(0, 0));
    EXPECT_EQ(0u, c.At(1, 0));
    // 0xB8074A paints the brush where the image is opaque and keeps the target elsewhere.
    c.Clear(0x123456);
    HBRUSH brush = CreateSolidBrush(RGB(0, 255, 0));
    HGDIOBJ old = SelectObject(c.dc, brush);
    // The text and background colours decide how a monochrome mask turns into colours: 0 bits take
    // the text colour, 1 bits the background. Black and white make the mask all zeros or all ones,
    // which the raster operation below relies on.
    SetTextColor(c.dc, 0);
    SetBkColor(c.dc, RGB(255, 255, 255));
    IMAGELISTDRAWPARAMS p{};
    p.cbSize = sizeof p;
    p.himl = list;
    p.i = 0;
    p.hdcDst = c.dc;
    p.fStyle = ILD_MASK | ILD_ROP;
    // The operation computes ((brush ^ target) & source) ^ brush. A black, opaque source pixel
    // leaves the brush, so (2, 2) is green; a white one cancels the brush and leaves the target,
    // so (0, 2) stays 0x123456.
    p.dwRop = 0x00B8074A;
    ASSERT_TRUE(ImageList_DrawIndirect(&p));
    // The brush has to leave the DC before it is deleted.
    SelectObject(c.dc, old);
    DeleteObject(brush);
    EXPECT_EQ(0x123456u, c.At(0, 2));
    EXPECT_EQ(kGreen, c.At(2, 2));
}

TEST_F(MaskedList, SelectedDrawBlendsOnlyTheOpaquePixels) {
    GdiCanvas c(4, 4);
    // CLR_NONE keeps the masked column free of any background, while blue is the colour to blend
    // in.
    ImageList_DrawEx(list, 0, c.dc, 0, 0, 0, 0, CLR_NONE, RGB(0, 0, 255), ILD_SELECTED);
    EXPECT_EQ(kWhite, c.At(0, 0));
    uint32_t mixed = c.At(2, 2);
    EXPECT_NE(kRed, mixed);
    // An even mix of red and blue has about 0x7F in both channels. The looser bound accepts other
    // ratios and rounding, but not a pure colour.
    EXPECT_GT(mixed & 0xFF, 0x40u);  // blue came in
    EXPECT_GT((mixed >> 16) & 0xFF, 0x40u);
}

TEST_F(MaskedList, EditingKeepsTheRestInOrderAndCopiesAreIndependent) {
    HIMAGELIST copy = ImageList_Duplicate(list);
    ASSERT_NE(nullptr, copy);
    // Removing image 0 moves the later ones down, so green becomes image 0 here while the copy
    // still starts with red.
    ASSERT_TRUE(ImageList_Remove(list, 0));
    EXPECT_EQ(2, ImageList_GetImageCount(list));
    EXPECT_EQ(3, ImageList_GetImageCount(copy));
    GdiCanvas c(4, 4);
    ImageList_Draw(list, 0, c.dc, 0, 0, ILD_TRANSPARENT);
    EXPECT_EQ(kGreen, c.At(2, 2));
    ImageList_Draw(copy, 0, c.dc, 0, 0, ILD_TRANSPARENT);
    EXPECT_EQ(kRed, c.At(2, 2));
    IMAGEINFO info{};
    ASSERT_TRUE(ImageList_GetImageInfo(copy, 2, &info));
    // Pins the storage layout: images are stacked downwards, so image 2 of height 4 starts at row
    // 8.
    EXPECT_EQ(8, info.rcImage.top);
    EXPECT_EQ(4, info.rcImage.right - info.rcImage.left);
    EXPECT_FALSE(ImageList_GetImageInfo(copy, 3, &info));
    // Two images are left, so index 2 is one past the end.
    EXPECT_FALSE(ImageList_Draw(list, 2, c.dc, 0, 0, 0));
    ASSERT_TRUE(ImageList_RemoveAll(list));
    EXPECT_EQ(0, ImageList_GetImageCount(list));
    EXPECT_TRUE(ImageList_Destroy(copy));
    EXPECT_FALSE(ImageList_Destroy(copy));  // a destroyed handle is refused, not used
    EXPECT_EQ(0, ImageList_GetImageCount(copy));
}

TEST(ImageList, PlainListsDrawEveryPixelAndBadSizesAreRefused) {
    // Without ILC_MASK there is nothing to leave out, so ILD_TRANSPARENT still draws the magenta
    // column.
    HIMAGELIST plain = ImageList_Create(4, 4, ILC_COLOR32, 1, 1);
    HBITMAP bm = Strip({kBlue});
    EXPECT_EQ(0, ImageList_Add(plain, bm, nullptr));
    DeleteObject(bm);
    GdiCanvas c(4, 4);
    ImageList_Draw(plain, 0, c.dc, 0, 0, ILD_TRANSPARENT);
    EXPECT_EQ(kMagenta, c.At(0, 0));
    ImageList_Destroy(plain);
    EXPECT_EQ(nullptr, ImageList_Create(0, 4, ILC_MASK, 1, 1));
    EXPECT_EQ(nullptr, ImageList_Create(4, -1, ILC_MASK, 1, 1));
}

TEST(ImageList, LoadsBitmapResourcesWithTheCornerAsMaskColour) {
    HINSTANCE self = GetModuleHandleA(nullptr);
    // Only the cell width is passed. The height of 4 comes from the bitmap and the image count
    // from its width.
    HIMAGELIST list = ImageList_LoadImageA(self, MAKEINTRESOURCEA(300), 4, 1, CLR_DEFAULT, IMAGE_BITMAP, 0);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(3, ImageList_GetImageCount(list));
    int cx = 0, cy = 0;
    ImageList_GetIconSize(list, &cx, &cy);
    EXPECT_EQ(4, cx);
    EXPECT_EQ(4, cy);
    GdiCanvas c(4, 4);
    ImageList_Draw(list, 2, c.dc, 0, 0, ILD_TRANSPARENT);
    EXPECT_EQ(kWhite, c.At(0, 3));
    EXPECT_EQ(kBlue, c.At(3, 3));
    ImageList_Destroy(list);
    // Resource 301 is an icon, as the next test loads it, so asking for it as a bitmap fails.
    EXPECT_EQ(nullptr, ImageList_LoadImageA(self, MAKEINTRESOURCEA(301), 4, 1, CLR_NONE, IMAGE_BITMAP, 0));
}

TEST(ImageList, IconsKeepTheirSeeThroughPixelsAndFitTheCell) {
    HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(301));
    ASSERT_NE(nullptr, icon);
    HIMAGELIST list = ImageList_Create(2, 2, ILC_COLOR32 | ILC_MASK, 1, 1);
    EXPECT_EQ(0, ImageList_AddIcon(list, icon));
    GdiCanvas c(2, 2);
    ImageList_Draw(list, 0, c.dc, 0, 0, ILD_TRANSPARENT);
    EXPECT_EQ(kWhite, c.At(0, 0));
    EXPECT_EQ(0x28323Cu, c.At(1, 0));
    EXPECT_EQ(0x46505Au, c.At(0, 1));
    EXPECT_EQ(kWhite, c.At(1, 1));
    // Replacing in place, and a system icon without pixels still gives an image.
    EXPECT_EQ(0, ImageList_ReplaceIcon(list, 0, LoadIconA(nullptr, IDI_APPLICATION)));
    EXPECT_EQ(1, ImageList_GetImageCount(list));
    // The list has one image, so index 5 is refused rather than appended.
    EXPECT_EQ(-1, ImageList_ReplaceIcon(list, 5, icon));
    ImageList_Destroy(list);
    HIMAGELIST big = ImageList_Create(4, 4, ILC_COLOR32 | ILC_MASK, 1, 1);
    EXPECT_EQ(0, ImageList_AddIcon(big, icon));
    GdiCanvas d(4, 4);
    ImageList_Draw(big, 0, d.dc, 0, 0, ILD_TRANSPARENT);
    EXPECT_EQ(kWhite, d.At(1, 1));
    // The 2 x 2 icon is stretched to the 4 x 4 cell, each source pixel covering a 2 x 2 block: (3,
    // 0) comes from source (1, 0), and (1, 1) from the see-through (0, 0).
    EXPECT_EQ(0x28323Cu, d.At(3, 0));
    ImageList_Destroy(big);
}

TEST(ImageList, HostileBmpFilesAreRefused) {
    std::string dir = kwtest::MakeTempDir("ccbmp");
    auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string path = dir + "/" + name;
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before its path is used. Binary mode keeps the bytes unchanged.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    };
    // A good 2 x 1 24-bit file, then damaged copies of it.
    std::vector<uint8_t> good = {'B', 'M', 62, 0, 0, 0, 0, 0,  0, 0, 54, 0, 0, 0, 40,  0, 0, 0,   2, 0, 0,
                                 0,   1,   0,  0, 0, 1, 0, 24, 0, 0, 0,  0, 0, 8, 0,   0, 0, 0,   0, 0, 0,
                                 0,   0,   0,  0, 0, 0, 0, 0,  0, 0, 0,  0, 0, 0, 255, 0, 0, 255, 0, 0};
    // The undamaged file has to load first; otherwise the refusals below would prove nothing about
    // the damage.
    HIMAGELIST ok =
        ImageList_LoadImageA(nullptr, write("good.bmp", good).c_str(), 1, 1, CLR_NONE, IMAGE_BITMAP, LR_LOADFROMFILE);
    ASSERT_NE(nullptr, ok);
    EXPECT_EQ(2, ImageList_GetImageCount(ok));
    ImageList_Destroy(ok);
    // Each case sets the byte at `at` to `value`, then shortens the file to `cut` bytes unless
    // that is 0. Byte 10 moves the pixel offset from 54 to 240 in a 62-byte file; byte 21 is the
    // top byte of the width, giving 0x7F000002; byte 15 makes the header size 0x1028. The
    // truncated case rewrites 'B' unchanged and keeps 4 of the 8 pixel bytes.
    struct Case {
        const char* name;
        size_t at;
        uint8_t value;
        size_t cut;
    } cases[] = {
        {"pixels-offset-past-end.bmp", 10, 0xF0, 0},
        {"huge-width.bmp", 21, 0x7F, 0},
        {"header-size-past-end.bmp", 15, 0x10, 0},
        {"truncated-pixels.bmp", 0, 'B', 58},
        {"not-a-bitmap.bmp", 0, 'X', 0},
    };
    for (const Case& k : cases) {
        std::vector<uint8_t> bad = good;
        bad[k.at] = k.value;
        if (k.cut) bad.resize(k.cut);
        EXPECT_EQ(nullptr, ImageList_LoadImageA(nullptr, write(k.name, bad).c_str(), 1, 1, CLR_NONE, IMAGE_BITMAP,
                                                LR_LOADFROMFILE))
            << k.name;
    }
}

TEST_F(MaskedList, DragImageIsDrawnAndTheTargetPutBackOnLeave) {
    HWND w = CreateWindowExA(0, "Static", "", WS_POPUP | WS_VISIBLE, 0, 0, 20, 20, nullptr, nullptr, nullptr, nullptr);
    // Pending painting has to finish before the first snapshot, or it would show up later as a
    // difference.
    kwtest::PumpMessages();
    std::vector<uint32_t> before, during, after;
    int pw, ph;
    kwplat::WinReadWindowPixels(w, before, pw, ph);
    EXPECT_FALSE(ImageList_DragMove(3, 3));  // no drag yet
    ASSERT_TRUE(ImageList_BeginDrag(list, 2, 1, 1));
    EXPECT_FALSE(ImageList_DragMove(3, 3));  // not entered yet
    // The hot spot (1, 1) is subtracted from the position, so entering at (6, 6) covers 5 to 8 on
    // both axes, and moving to (11, 11) covers 10 to 13. That puts (7, 7) in the first place only,
    // (12, 12) in blue and (10, 12) in the masked column.
    ASSERT_TRUE(ImageList_DragEnter(w, 6, 6));
    ASSERT_TRUE(ImageList_DragMove(11, 11));
    kwplat::WinReadWindowPixels(w, during, pw, ph);
    EXPECT_EQ(kBlue, during[size_t(12 * pw + 12)] & 0xFFFFFF);
    EXPECT_EQ(before[size_t(7 * pw + 7)], during[size_t(7 * pw + 7)]);      // the first place was put back
    EXPECT_EQ(before[size_t(12 * pw + 10)], during[size_t(12 * pw + 10)]);  // masked column
    ASSERT_TRUE(ImageList_DragLeave(w));
    kwplat::WinReadWindowPixels(w, after, pw, ph);
    EXPECT_EQ(before, after);
    // Ending the drag first means the refusal below is due to index 7 in a list of three, not to a
    // drag still running.
    ImageList_EndDrag();
    EXPECT_FALSE(ImageList_BeginDrag(list, 7, 0, 0));
    DestroyWindow(w);
}

}  // namespace

namespace {

// Appends the low 16 bits, low byte first, whatever the host's byte order: 0x1234 becomes 34 12.
// Put32 builds on this by writing the low half first.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}

// A classic 32-bit icon image of one colour: header of twice the height, rows, AND mask.
std::vector<uint8_t> IconDib(int size, uint32_t rgb, uint8_t alpha = 0xFF, uint8_t firstMaskByte = 0) {
    std::vector<uint8_t> d;
    Put32(d, 40);
    Put32(d, uint32_t(size));
    // The doubled height counts the colour rows and the mask rows together.
    Put32(d, uint32_t(size * 2));
    Put16(d, 1);
    Put16(d, 32);
    // Six zero fields bring the header to the 40 bytes declared at its start.
    for (int i = 0; i < 6; ++i) Put32(d, 0);
    for (int i = 0; i < size * size; ++i) {
        d.push_back(uint8_t(rgb));
        d.push_back(uint8_t(rgb >> 8));
        d.push_back(uint8_t(rgb >> 16));
        d.push_back(alpha);
    }
    const size_t maskAt = d.size();
    // Mask rows hold one bit per pixel, padded to 4 bytes: size 4 needs 16 bytes, size 2 needs 8.
    // The size must be above 0, or the write to d[maskAt] would be out of bounds.
    d.insert(d.end(), size_t(((size + 31) / 32) * 4 * size), 0);
    d[maskAt] = firstMaskByte;
    return d;
}

// Builds an icon file: a 6-byte header, a 16-byte entry per image, then the images in entry order.
// Sizes are stored in one byte, so they must stay below 256.
std::vector<uint8_t> IcoFile(const std::vector<std::pair<int, uint32_t>>& images, uint8_t alpha = 0xFF,
                             uint8_t firstMaskByte = 0) {
    std::vector<uint8_t> f;
    Put16(f, 0);
    Put16(f, 1);
    Put16(f, uint32_t(images.size()));
    std::vector<std::vector<uint8_t>> dibs;
    // Image data starts after all entries. For sizes 2 and 4 the first offset is 6 + 32 = 38; the
    // first image takes 40 + 16 + 8 = 64 bytes, so the second starts at 102.
    uint32_t offset = uint32_t(6 + 16 * images.size());
    for (auto& [size, rgb] : images) {
        dibs.push_back(IconDib(size, rgb, alpha, firstMaskByte));
        f.push_back(uint8_t(size));
        f.push_back(uint8_t(size));
        Put16(f, 0);
        Put16(f, 1);
        Put16(f, 32);
        Put32(f, uint32_t(dibs.back().size()));
        Put32(f, offset);
        offset += uint32_t(dibs.back().size());
    }
    for (auto& d : dibs) f.insert(f.end(), d.begin(), d.end());
    return f;
}

}  // namespace

TEST(ImageList, ImagesLoadedFromFilesFillTheirCells) {
    std::string dir = kwtest::MakeTempDir("ccfileimg");
    auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    };
    // Two sizes in one icon file: the entry nearest to the size asked for is taken.
    const std::string ico = write("two.ico", IcoFile({{2, kRed}, {4, kGreen}}));
    struct Case {
        int cx;
        uint32_t expected;
    };
    // A size of 0 asks for no particular one, and the 4-pixel entry is expected although the
    // 2-pixel one comes first in the file.
    for (const Case& c : {Case{4, kGreen}, Case{2, kRed}, Case{0, kGreen}}) {
        HICON icon = static_cast<HICON>(LoadImageA(nullptr, ico.c_str(), IMAGE_ICON, c.cx, c.cx, LR_LOADFROMFILE));
        ASSERT_NE(nullptr, icon) << c.cx;
        HIMAGELIST list = ImageList_Create(4, 4, ILC_COLOR32 | ILC_MASK, 1, 1);
        EXPECT_EQ(0, ImageList_AddIcon(list, icon));
        GdiCanvas canvas(4, 4);
        ImageList_Draw(list, 0, canvas.dc, 0, 0, ILD_TRANSPARENT);
        // The corner also shows the scaling: a 2 x 2 red icon placed at the top left without
        // stretching would leave (3, 3) white.
        EXPECT_EQ(c.expected, canvas.At(3, 3)) << c.cx;
        ImageList_Destroy(list);
        EXPECT_TRUE(DestroyIcon(icon));
        EXPECT_EQ(nullptr, kwplat::res::ImageOf(icon)) << "an icon from a file is freed";
    }
    // Colours without opacity of their own take it from the AND mask: the first stored row is
    // the bottom one, its first pixel see-through.
    HICON masked32 = static_cast<HICON>(LoadImageA(nullptr, write("mask.ico", IcoFile({{4, kGreen}}, 0, 0x80)).c_str(),
                                                   IMAGE_ICON, 4, 4, LR_LOADFROMFILE));
    ASSERT_NE(nullptr, masked32);
    HIMAGELIST seeThrough = ImageList_Create(4, 4, ILC_COLOR32 | ILC_MASK, 1, 1);
    EXPECT_EQ(0, ImageList_AddIcon(seeThrough, masked32));
    GdiCanvas under(4, 4);
    ImageList_Draw(seeThrough, 0, under.dc, 0, 0, ILD_TRANSPARENT);
    // The mask byte 0x80 sets only the leftmost bit of the first stored row, which is y = 3 on the
    // canvas.
    EXPECT_EQ(kWhite, under.At(0, 3));
    // Every alpha byte is 0 in this file, so green here means the zeros were not taken as opacity.
    EXPECT_EQ(kGreen, under.At(1, 3));
    EXPECT_EQ(kGreen, under.At(0, 0));
    ImageList_Destroy(seeThrough);
    DestroyIcon(masked32);

    // A magenta corner in a bitmap file is masked out.
    std::vector<uint8_t> bmp = {'B', 'M', 62, 0, 0, 0, 0, 0,  0, 0, 54, 0, 0,   0, 40,  0,   0, 0, 2, 0, 0,
                                0,   1,   0,  0, 0, 1, 0, 24, 0, 0, 0,  0, 0,   8, 0,   0,   0, 0, 0, 0, 0,
                                0,   0,   0,  0, 0, 0, 0, 0,  0, 0, 0,  0, 255, 0, 255, 255, 0, 0, 0, 0};
    HBITMAP bm =
        static_cast<HBITMAP>(LoadImageA(nullptr, write("two.bmp", bmp).c_str(), IMAGE_BITMAP, 2, 1, LR_LOADFROMFILE));
    ASSERT_NE(nullptr, bm);
    HIMAGELIST masked = ImageList_Create(2, 1, ILC_COLOR32 | ILC_MASK, 1, 1);
    EXPECT_EQ(0, ImageList_AddMasked(masked, bm, RGB(255, 0, 255)));
    GdiCanvas strip(2, 1);
    ImageList_Draw(masked, 0, strip.dc, 0, 0, ILD_TRANSPARENT);
    // Pixels are stored blue, green, red: 255, 0, 255 is the magenta one and 255, 0, 0 the blue
    // one.
    EXPECT_EQ(kWhite, strip.At(0, 0));
    EXPECT_EQ(kBlue, strip.At(1, 0));
    ImageList_Destroy(masked);
    kwplat::res::DestroyImage(bm);

    // Files that hold no usable image.
    std::vector<uint8_t> badOffset = IcoFile({{2, 0}});
    // Byte 18 is the low byte of the first entry's data offset (6 + 12), which becomes 240 in a
    // file of 86 bytes.
    badOffset[18] = 0xF0;
    struct Bad {
        const char* what;
        std::string path;
        UINT type;
    };
    // The two mismatched cases reuse files that load correctly as their own kind above, so only
    // the requested type can cause the refusal.
    const Bad bad[] = {
        {"missing file", dir + "/none.ico", IMAGE_ICON},
        {"entry past the end", write("off.ico", badOffset), IMAGE_ICON},
        {"bitmap read as an icon", write("b.ico", bmp), IMAGE_ICON},
        {"icon read as a bitmap", ico, IMAGE_BITMAP},
        {"empty file", write("empty.bmp", {}), IMAGE_BITMAP},
    };
    for (const Bad& b : bad)
        EXPECT_EQ(nullptr, LoadImageA(nullptr, b.path.c_str(), b.type, 0, 0, LR_LOADFROMFILE)) << b.what;
}
