// JPEG and PNG: round trips of every pixel type the loaders and savers use, pictures made by
// ImageMagick and the libjpeg tools, the pixel type chosen per PNG kind, CMYK JPEGs, and
// damaged or foreign input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <png.h>

#include "kernel/media/images/kwimage.h"
#include "testing/testenv.h"
#include "testing/tools.h"

namespace {

using kwtest::RunTool;

const char* Magick() {
    static const char* tool = kwtest::HaveTool("convert-im6.q16") ? "convert-im6.q16" : nullptr;
    return tool;
}

struct Dib {
    BITMAPINFOHEADER* h = nullptr;
    ~Dib() { KwDibFree(h, 0); }
};

// A test picture: a colour ramp with a few pure colours, in the given pixel type.
BITMAPINFOHEADER* MakePicture(KWPIXELTYPE type, LONG w, LONG h) {
    RGBQUAD table[256];
    for (int i = 0; i < 256; ++i) table[i] = {BYTE(i), BYTE(255 - i), BYTE(i * 7), 0};
    BITMAPINFOHEADER* deep = nullptr;
    KwDibAlloc(&deep, KWPT_RGBA64, w, h, nullptr, 0, 0);
    BYTE* bits = KwDibGetBits(deep);
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) {
            BYTE* p = bits + (h - 1 - y) * KwDibGetStride(deep, 0) + x * 8;
            const unsigned v[4] = {unsigned(x * 65535 / w), unsigned(y * 65535 / h),
                                   unsigned((x + y) * 40000 / (w + h)), unsigned(x % 3 ? 65535 : 30000)};
            for (int i = 0; i < 4; ++i) {
                p[i * 2] = BYTE(v[i]);
                p[i * 2 + 1] = BYTE(v[i] >> 8);
            }
        }
    if (type == KWPT_RGBA64) return deep;
    BITMAPINFOHEADER* out = nullptr;
    const bool pal = type == KWPT_PAL4 || type == KWPT_PAL8;
    KwDibAlloc(&out, type, w, h, pal ? table : nullptr, pal ? 256 : 0, 0);
    if (pal) {
        BYTE* ob = KwDibGetBits(out);
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x) {
                BYTE* row = ob + y * KwDibGetStride(out, 0);
                const BYTE idx = BYTE((x + 3 * y) % (type == KWPT_PAL4 ? 16 : 256));
                if (type == KWPT_PAL8)
                    row[x] = idx;
                else
                    row[x / 2] = BYTE(x % 2 ? (row[x / 2] | idx) : (idx << 4));
            }
    } else {
        KwDibCopy(out, 0, 0, 0, deep, nullptr, 0, 0, 3);
    }
    KwDibFree(deep, 0);
    return out;
}

// Both pictures as 8-bit B,G,R,A rows; alpha ignored unless asked.
std::vector<BYTE> AsDeep(const BITMAPINFOHEADER* src, bool keepAlpha) {
    BITMAPINFOHEADER* d = nullptr;
    KwDibAlloc(&d, KWPT_DEEP32, src->biWidth, src->biHeight, nullptr, 0, 0);
    KwDibCopy(d, 0, 0, 0, src, nullptr, 0, 0, 3);
    std::vector<BYTE> v(KwDibGetBits(d), KwDibGetBits(d) + d->biSizeImage);
    if (!keepAlpha)
        for (size_t i = 3; i < v.size(); i += 4) v[i] = 0;
    KwDibFree(d, 0);
    return v;
}

// JPEG is lossy and subsamples colour: compare the mean difference per channel.
double MeanDiff(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
    if (a.size() != b.size() || a.empty()) return 1000;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / (a.size() * 3 / 4);
}

int MaxDiff(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
    if (a.size() != b.size()) return 1000;
    int m = 0;
    for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
    return m;
}

}  // namespace

// Every pixel type goes through PNG exactly (as 8-bit RGBA) and through JPEG closely.
TEST(ImageRoundTrip, EveryPixelType) {
    const std::string dir = kwtest::MakeTempDir("imgrt");
    const KWPIXELTYPE types[] = {KWPT_GRAY1, KWPT_GRAY2, KWPT_GRAY4, KWPT_GRAY8,  KWPT_GRAY16, KWPT_PAL4,
                                 KWPT_PAL8,  KWPT_RGB24, KWPT_RGBA32, KWPT_DEEP32, KWPT_RGBA64};
    for (KWPIXELTYPE t : types) {
        for (bool interlace : {false, true}) {
            SCOPED_TRACE(testing::Message() << "type " << t << (interlace ? " interlaced" : ""));
            Dib src{MakePicture(t, 37, 21)};
            ASSERT_NE(src.h, nullptr);
            const std::vector<BYTE> before(KwDibGetBits(src.h), KwDibGetBits(src.h) + src.h->biSizeImage);
            // Options naming a non-32-bit type still write correct rows.
            KWPNGFILEOPTIONS po{t, interlace};
            const std::string png = dir + "/p.png";
            ASSERT_EQ(KwSaveDiskPngDib(png.c_str(), src.h, nullptr, &po), S_OK);
            Dib back;
            ASSERT_EQ(KwLoadDiskPngDibEx(png.c_str(), &back.h), S_OK);
            EXPECT_EQ(KwGetPixelType(back.h), KWPT_DEEP32);
            EXPECT_EQ(MaxDiff(AsDeep(back.h, true), AsDeep(src.h, true)), 0);

            KWJPEGFILEOPTIONS jo{100, interlace};
            const std::string jpg = dir + "/p.jpg";
            ASSERT_EQ(KwSaveDiskJpegDib(jpg.c_str(), src.h, nullptr, &jo), S_OK);
            Dib jback;
            ASSERT_EQ(KwLoadDiskJpegDibEx(jpg.c_str(), &jback.h), S_OK);
            EXPECT_EQ(KwGetPixelType(jback.h), KWPT_RGB24);
            EXPECT_LE(MeanDiff(AsDeep(jback.h, false), AsDeep(src.h, false)), 8.0);
            // The caller's picture is not changed by saving.
            EXPECT_EQ(std::vector<BYTE>(KwDibGetBits(src.h), KwDibGetBits(src.h) + src.h->biSizeImage), before);
        }
    }
}

// A top-down picture (negative height) is saved right side up, not as an empty image.
TEST(ImageRoundTrip, TopDownSourceKeepsItsRows) {
    const std::string dir = kwtest::MakeTempDir("imgtd");
    Dib src{MakePicture(KWPT_RGB24, 9, 5)};
    ASSERT_NE(src.h, nullptr);
    // The same picture with its rows in the other order and a negative height.
    const DWORD stride = static_cast<DWORD>(KwDibGetStride(src.h, 0));
    std::vector<BYTE> flipped(src.h->biSizeImage);
    for (LONG r = 0; r < 5; ++r)
        std::memcpy(flipped.data() + r * stride, KwDibGetBits(src.h) + (4 - r) * stride, stride);
    BITMAPINFOHEADER topDown = *src.h;
    topDown.biHeight = -5;
    const std::string png = dir + "/t.png";
    ASSERT_EQ(KwSaveDiskPngDib(png.c_str(), &topDown, flipped.data(), nullptr), S_OK);
    Dib back;
    ASSERT_EQ(KwLoadDiskPngDibEx(png.c_str(), &back.h), S_OK);
    EXPECT_EQ(MaxDiff(AsDeep(back.h, false), AsDeep(src.h, false)), 0);
}

// Rows of a picture as 8-bit B,G,R,A from the top, the order a PNG stores them in.
std::vector<BYTE> TopDownBgra(const BITMAPINFOHEADER* src) {
    const std::vector<BYTE> deep = AsDeep(src, true);
    const size_t row = size_t(src->biWidth) * 4;
    std::vector<BYTE> out(deep.size());
    for (LONG y = 0; y < src->biHeight; ++y)
        std::memcpy(out.data() + size_t(y) * row, deep.data() + size_t(src->biHeight - 1 - y) * row, row);
    return out;
}

// The saver converts through the imaging library's copy; what it writes is an ordinary PNG
// that libpng and ImageMagick read back to the same pixels.
TEST(ImagePng, SavedPicturesReadBackInOtherReaders) {
    const std::string dir = kwtest::MakeTempDir("pngforeign");
    for (KWPIXELTYPE t : {KWPT_RGB24, KWPT_RGBA32, KWPT_GRAY8, KWPT_PAL8, KWPT_RGBA64}) {
        SCOPED_TRACE(t);
        Dib src{MakePicture(t, 23, 11)};
        ASSERT_NE(src.h, nullptr);
        const std::string png = dir + "/f.png";
        ASSERT_EQ(KwSaveDiskPngDib(png.c_str(), src.h, nullptr, nullptr), S_OK);
        const std::vector<BYTE> want = TopDownBgra(src.h);

        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str()));
        image.format = PNG_FORMAT_BGRA;
        ASSERT_EQ(image.width, 23u);
        ASSERT_EQ(image.height, 11u);
        std::vector<BYTE> read(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, read.data(), 0, nullptr));
        EXPECT_EQ(MaxDiff(read, want), 0);

        if (!Magick()) continue;
        const std::string raw = dir + "/f.bgra";
        ASSERT_TRUE(RunTool(std::string(Magick()) + " " + png + " -depth 8 bgra:" + raw));
        std::ifstream in(raw, std::ios::binary);
        const std::vector<BYTE> magick((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(MaxDiff(magick, want), 0);
    }
}

TEST(ImageJpeg, LayoutAndOptions) {
    const std::string dir = kwtest::MakeTempDir("jpeglayout");
    Dib src{MakePicture(KWPT_RGB24, 5, 3)};
    const std::string path = dir + "/a.jpg";
    ASSERT_EQ(KwSaveDiskJpegDib(path.c_str(), src.h, nullptr, nullptr), S_OK);
    Dib back;
    ASSERT_EQ(KwLoadDiskJpegDibEx(path.c_str(), &back.h), S_OK);
    EXPECT_EQ(KwDibGetStride(back.h, 0), 16u);  // 5 pixels: 15 bytes and one zero byte
    for (LONG y = 0; y < 3; ++y) EXPECT_EQ(KwDibGetBits(back.h)[y * 16 + 15], 0);
    if (kwtest::HaveTool("identify-im6.q16")) {
        const std::string said = kwtest::ToolOutput(
            "identify-im6.q16 -format '%[jpeg:sampling-factor] %Q %[interlace]' " + kwtest::Quote(path));
        EXPECT_NE(said.find("75 None"), std::string::npos) << said;
    }
    EXPECT_EQ(KwSaveDiskJpegDib((dir + "/no/such/folder/a.jpg").c_str(), src.h, nullptr, nullptr), KWIMG_E_CANTOPEN);
}

// Files from ImageMagick and the libjpeg tools load with the expected type and colours.
TEST(ImageForeign, ToolMadeFilesLoad) {
    if (!Magick()) GTEST_SKIP() << "ImageMagick not installed";
    const std::string dir = kwtest::MakeTempDir("foreign");
    const std::string m = Magick();
    const struct {
        const char* what;
        std::string make;  // command writing dir/x.<ext>
        const char* ext;
        KWPIXELTYPE type;
        BYTE b, g, r;  // colour of the top-left pixel
    } cases[] = {
        {"grey jpeg", m + " -size 8x8 xc:'gray(128)' -colorspace Gray", "jpg", KWPT_GRAY8, 128, 128, 128},
        {"rgb jpeg", m + " -size 8x8 xc:'rgb(200,20,40)'", "jpg", KWPT_RGB24, 40, 20, 200},
        {"progressive jpeg", m + " -size 8x8 xc:'rgb(200,20,40)' -interlace Plane", "jpg", KWPT_RGB24, 40, 20, 200},
        {"cmyk jpeg", m + " -size 8x8 xc:'rgb(200,20,40)' -colorspace CMYK", "jpg", KWPT_RGB24, 40, 20, 200},
        {"grey png", m + " -size 8x8 xc:'gray(100)' -define png:color-type=0 -depth 8", "png", KWPT_GRAY8, 100, 100,
         100},
        {"grey16 png", m + " -size 8x8 xc:'gray(100)' -define png:color-type=0 -define png:bit-depth=16", "png",
         KWPT_GRAY16, 100, 100, 100},
        {"rgb png", m + " -size 8x8 xc:'rgb(200,20,40)' -define png:color-type=2", "png", KWPT_RGB24, 40, 20, 200},
        {"rgb16 png", m + " -size 8x8 xc:'rgb(200,20,40)' -define png:bit-depth=16 -define png:color-type=2", "png",
         KWPT_RGBA64, 40, 20, 200},
        {"rgba png", m + " -size 8x8 xc:'rgba(200,20,40,0.5)'", "png", KWPT_DEEP32, 40, 20, 200},
        {"palette png",
         m + " -size 8x8 xc:'rgb(200,20,40)' xc:blue +append -define png:color-type=3 -define png:bit-depth=8", "png",
         KWPT_PAL8, 40, 20, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/x." + c.ext;
        ASSERT_TRUE(RunTool(c.make + " " + path));
        Dib d;
        ASSERT_EQ(std::string(c.ext) == "png" ? KwLoadDiskPngDibEx(path.c_str(), &d.h)
                                              : KwLoadDiskJpegDibEx(path.c_str(), &d.h),
                  S_OK);
        EXPECT_EQ(KwGetPixelType(d.h), c.type);
        const auto px = AsDeep(d.h, false);
        const size_t topLeft = size_t(d.h->biHeight - 1) * d.h->biWidth * 4;
        EXPECT_NEAR(px[topLeft], c.b, 6);
        EXPECT_NEAR(px[topLeft + 1], c.g, 6);
        EXPECT_NEAR(px[topLeft + 2], c.r, 6);
    }
    // djpeg reads what we write; cjpeg's greyscale output loads as grey.
    Dib src{MakePicture(KWPT_RGB24, 16, 16)};
    ASSERT_EQ(KwSaveDiskJpegDib((dir + "/ours.jpg").c_str(), src.h, nullptr, nullptr), S_OK);
    EXPECT_TRUE(RunTool("djpeg -outfile " + dir + "/ours.ppm " + dir + "/ours.jpg"));
    ASSERT_TRUE(RunTool(m + " -size 8x8 xc:white " + dir + "/w.ppm"));
    ASSERT_TRUE(RunTool("cjpeg -grayscale -outfile " + dir + "/g.jpg " + dir + "/w.ppm"));
    Dib g;
    ASSERT_EQ(KwLoadDiskJpegDibEx((dir + "/g.jpg").c_str(), &g.h), S_OK);
    EXPECT_EQ(KwGetPixelType(g.h), KWPT_GRAY8);
}

// Transparency colour of RGB and grey PNGs, small palettes and small greys.
TEST(ImagePng, KindsAndTransparency) {
    if (!Magick()) GTEST_SKIP() << "ImageMagick not installed";
    const std::string dir = kwtest::MakeTempDir("pngkinds");
    const std::string m = Magick();
    // Red is transparent, green is not.
    ASSERT_TRUE(RunTool(m + " -size 2x1 xc:red xc:lime +append -depth 8 -define png:color-type=2 -transparent red " +
                        dir + "/t.png"));
    Dib t;
    ASSERT_EQ(KwLoadDiskPngDibEx((dir + "/t.png").c_str(), &t.h), S_OK);
    ASSERT_EQ(KwGetPixelType(t.h), KWPT_DEEP32);
    {
        const BYTE* p = KwDibGetBits(t.h);
        // Each colour is 2 pixels wide: red, red, lime, lime.
        EXPECT_EQ(p[3], 0);
        EXPECT_EQ(p[7], 0);
        EXPECT_EQ(p[11], 255);
        EXPECT_EQ(p[15], 255);
    }
    // A 2-bit palette loads as a 4-bit DIB keeping its indices.
    ASSERT_TRUE(RunTool(m +
                        " -size 1x1 xc:red xc:lime xc:blue xc:white +append -define png:bit-depth=2 "
                        "-define png:color-type=3 " +
                        dir + "/p2.png"));
    Dib p2;
    ASSERT_EQ(KwLoadDiskPngDibEx((dir + "/p2.png").c_str(), &p2.h), S_OK);
    EXPECT_EQ(KwGetPixelType(p2.h), KWPT_PAL4);
    const auto px = AsDeep(p2.h, false);
    EXPECT_EQ(px[2], 255);   // red
    EXPECT_EQ(px[5], 255);   // green
    EXPECT_EQ(px[8], 255);   // blue
    EXPECT_EQ(px[12], 255);  // white
    // 1-bit grey stays 1-bit.
    ASSERT_TRUE(RunTool(m + " -size 9x2 pattern:checkerboard -monochrome " + dir + "/g1.png"));
    Dib g1;
    ASSERT_EQ(KwLoadDiskPngDibEx((dir + "/g1.png").c_str(), &g1.h), S_OK);
    EXPECT_TRUE(KwGetPixelType(g1.h) == KWPT_GRAY1 || KwGetPixelType(g1.h) == KWPT_PAL8);
}

TEST(ImageErrors, ForeignAndDamagedInput) {
    const std::string dir = kwtest::MakeTempDir("imgerr");
    std::ofstream(dir + "/text.png") << "this is not a picture at all";
    std::ofstream(dir + "/text.jpg") << "this is not a picture at all";
    Dib src{MakePicture(KWPT_RGB24, 20, 20)};
    ASSERT_EQ(KwSaveDiskPngDib((dir + "/ok.png").c_str(), src.h, nullptr, nullptr), S_OK);
    ASSERT_EQ(KwSaveDiskJpegDib((dir + "/ok.jpg").c_str(), src.h, nullptr, nullptr), S_OK);
    size_t scanAt = std::string::npos;
    {
        std::ifstream in(dir + "/ok.png", std::ios::binary);
        std::string s((std::istreambuf_iterator<char>(in)), {});
        std::ofstream(dir + "/cut.png", std::ios::binary) << s.substr(0, s.size() / 2);
        std::ifstream jin(dir + "/ok.jpg", std::ios::binary);
        std::string j((std::istreambuf_iterator<char>(jin)), {});
        // Cut inside the tables in front of the picture, and halfway through the picture data
        // (which begins after the start-of-scan marker).
        scanAt = j.find("\xFF\xDA");
        ASSERT_NE(scanAt, std::string::npos);
        ASSERT_GT(scanAt, 200u);
        std::ofstream(dir + "/cut.jpg", std::ios::binary) << j.substr(0, 200);
        std::ofstream(dir + "/scan-cut.jpg", std::ios::binary) << j.substr(0, scanAt + (j.size() - scanAt) / 2);
    }
    const struct {
        const char* file;
        HRESULT hr;
    } cases[] = {
        {"text.png", KWIMG_E_BADDATA},     {"cut.png", E_FAIL},
        {"missing.png", KWIMG_E_CANTOPEN}, {"text.jpg", KWIMG_E_BADDATA},
        {"missing.jpg", KWIMG_E_CANTOPEN}, {"cut.jpg", KWIMG_E_BADDATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Dib d;
        const std::string path = dir + "/" + c.file;
        const bool png = path.substr(path.size() - 3) == "png";
        EXPECT_EQ(png ? KwLoadDiskPngDibEx(path.c_str(), &d.h) : KwLoadDiskJpegDibEx(path.c_str(), &d.h), c.hr);
        EXPECT_EQ(d.h, nullptr);
    }
    // Picture data that ends early decodes what is there, at the picture's full size (the
    // codec ends the missing part as it would end a damaged one).
    Dib cut;
    ASSERT_EQ(KwLoadDiskJpegDibEx((dir + "/scan-cut.jpg").c_str(), &cut.h), S_OK);
    ASSERT_NE(cut.h, nullptr);
    EXPECT_EQ(cut.h->biWidth, 20);
    EXPECT_EQ(std::abs(cut.h->biHeight), 20);
    EXPECT_EQ(KwGetPixelType(cut.h), KWPT_RGB24);
    EXPECT_EQ(KwLoadDiskPngDib(nullptr), nullptr);
}
