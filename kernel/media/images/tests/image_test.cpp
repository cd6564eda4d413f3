// JPEG and PNG: round trips of every pixel type the loaders and savers use, pictures made by
// ImageMagick and the libjpeg tools, the pixel type chosen per PNG kind, CMYK JPEGs, and
// damaged or foreign input.
#include <gtest/gtest.h>

#include <cstdio>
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

// The test picture. Pixel (x, y), y counted from the top, holds in each pixel type's own layout
// values made from x and y; Want gives the same pixel as 8-bit blue, green, red, alpha by the
// layouts' widening rules (sub-byte greys times 255 / their maximum, 16-bit samples their high
// byte, palette entries as they stand, alpha 255 where the layout has none), worked out here
// without the imaging library, so that what a saved file holds is checked against the picture
// itself.
int Pal(int i, int c) {
    const int v[3] = {i, 255 - i, (i * 7) & 255};  // blue, green, red of entry i
    return v[c];
}
std::vector<int> Want(KWPIXELTYPE t, LONG x, LONG y) {
    // Ramps, so that the lossy JPEG stays close too (the pictures here are at most 40 x 24).
    const int b = int(x * 6) & 255, g = int(y * 10) & 255, r = int((x + y) * 4 + 10) & 255;
    const int a = x % 3 ? 255 : 120;
    switch (t) {
        case KWPT_GRAY1: { const int v = int((x + y) & 1) * 255; return {v, v, v, 255}; }
        case KWPT_GRAY2: { const int v = int((x + 2 * y) & 3) * 85; return {v, v, v, 255}; }
        case KWPT_GRAY4: { const int v = int((x + 3 * y) & 15) * 17; return {v, v, v, 255}; }
        case KWPT_GRAY8:
        case KWPT_GRAY16: return {g, g, g, 255};
        case KWPT_PAL4: { const int i = int((x + 3 * y) % 16); return {Pal(i, 0), Pal(i, 1), Pal(i, 2), 255}; }
        case KWPT_PAL8: { const int i = int((x + 3 * y) % 256); return {Pal(i, 0), Pal(i, 1), Pal(i, 2), 255}; }
        case KWPT_RGB24: return {b, g, r, 255};
        default: return {b, g, r, a};  // 32 and 64 bits with alpha
    }
}
// Packs the pixels of Want into the type's layout (the low byte of a 16-bit sample is noise
// the saved 8 bits must drop).
BITMAPINFOHEADER* MakePicture(KWPIXELTYPE type, LONG w, LONG h) {
    RGBQUAD table[256];
    for (int i = 0; i < 256; ++i) table[i] = {BYTE(Pal(i, 0)), BYTE(Pal(i, 1)), BYTE(Pal(i, 2)), 0};
    const bool pal = type == KWPT_PAL4 || type == KWPT_PAL8;
    BITMAPINFOHEADER* out = nullptr;
    if (FAILED(KwDibAlloc(&out, type, w, h, pal ? table : nullptr, pal ? 256 : 0, KWDIBALLOC_ZEROINIT))) return nullptr;
    const LONG stride = KwDibGetStride(out, 0);
    for (LONG y = 0; y < h; ++y) {
        BYTE* row = KwDibGetBits(out) + (h - 1 - y) * stride;
        for (LONG x = 0; x < w; ++x) {
            const std::vector<int> v = Want(type, x, y);
            const BYTE noise = BYTE(x * 3 + y);
            auto put = [&](int bits, unsigned value) {  // sub-byte, from the high bits down
                const int at = int(x) * bits;
                row[at / 8] = BYTE(row[at / 8] | (value << (8 - bits - at % 8)));
            };
            switch (type) {
                case KWPT_GRAY1: put(1, unsigned(v[0] / 255)); break;
                case KWPT_GRAY2: put(2, unsigned(v[0] / 85)); break;
                case KWPT_GRAY4: put(4, unsigned(v[0] / 17)); break;
                case KWPT_GRAY8: row[x] = BYTE(v[0]); break;
                case KWPT_GRAY16: row[2 * x] = noise; row[2 * x + 1] = BYTE(v[0]); break;
                case KWPT_PAL4: put(4, unsigned((x + 3 * y) % 16)); break;
                case KWPT_PAL8: row[x] = BYTE((x + 3 * y) % 256); break;
                case KWPT_RGB24: for (int c = 0; c < 3; ++c) row[3 * x + c] = BYTE(v[size_t(c)]); break;
                case KWPT_RGBA64:
                    for (int c = 0; c < 4; ++c) {
                        row[8 * x + 2 * c] = noise;
                        row[8 * x + 2 * c + 1] = BYTE(v[size_t(c)]);
                    }
                    break;
                default: for (int c = 0; c < 4; ++c) row[4 * x + c] = BYTE(v[size_t(c)]); break;
            }
        }
    }
    return out;
}

// The picture's pixels as Want gives them, rows from the top, alpha 0 unless kept.
std::vector<BYTE> WantAll(KWPIXELTYPE t, LONG w, LONG h, bool keepAlpha) {
    std::vector<BYTE> out;
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) {
            const std::vector<int> v = Want(t, x, y);
            for (int c = 0; c < 4; ++c) out.push_back(BYTE(c == 3 && !keepAlpha ? 0 : v[size_t(c)]));
        }
    return out;
}

// What a loader returned (8-bit B,G,R with or without A), rows from the top, read from its
// bits as they lie; alpha 0 unless kept, 255 for 24 bits.
std::vector<BYTE> Loaded(const BITMAPINFOHEADER* d, bool keepAlpha) {
    const int bytes = d->biBitCount / 8;
    const LONG h = d->biHeight, stride = KwDibGetStride(d, 0);
    std::vector<BYTE> out;
    for (LONG y = 0; y < h; ++y) {
        const BYTE* row = KwDibGetBits(d) + (h - 1 - y) * stride;
        for (LONG x = 0; x < d->biWidth; ++x) {
            for (int c = 0; c < 3; ++c) out.push_back(row[x * bytes + c]);
            out.push_back(!keepAlpha ? 0 : bytes == 4 ? row[x * bytes + 3] : 255);
        }
    }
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
            EXPECT_EQ(MaxDiff(Loaded(back.h, true), WantAll(t, 37, 21, true)), 0);

            KWJPEGFILEOPTIONS jo{100, interlace};
            const std::string jpg = dir + "/p.jpg";
            ASSERT_EQ(KwSaveDiskJpegDib(jpg.c_str(), src.h, nullptr, &jo), S_OK);
            Dib jback;
            ASSERT_EQ(KwLoadDiskJpegDibEx(jpg.c_str(), &jback.h), S_OK);
            EXPECT_EQ(KwGetPixelType(jback.h), KWPT_RGB24);
            EXPECT_LE(MeanDiff(Loaded(jback.h, false), WantAll(t, 37, 21, false)), 8.0);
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
    EXPECT_EQ(MaxDiff(Loaded(back.h, false), WantAll(KWPT_RGB24, 9, 5, false)), 0);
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
        const std::vector<BYTE> want = WantAll(t, 23, 11, true);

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

// A picture the imaging library's copy cannot read (a bit count or masks that name no pixel
// type, more colours than a header holds, no width) is refused by both savers before anything
// is made: no file appears, and an older file of that name stays as it was.
TEST(ImageErrors, UnreadablePicturesAreNotSaved) {
    const std::string dir = kwtest::MakeTempDir("imgunreadable");
    struct Case {
        const char* name;
        WORD bits;
        DWORD compression, colours, masks[3];
        LONG width;
    };
    const Case cases[] = {
        {"seven bits", 7, BI_RGB, 0, {}, 4},
        {"masks of 5, 6, 6 bits", 16, BI_BITFIELDS, 0, {0xF800, 0x07E0, 0x003F}, 4},
        {"300 colours", 8, BI_RGB, 300, {}, 4},
        {"no width", 32, BI_RGB, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DWORD> block(4096, 0x77777777u);  // header, table or masks, rows
        auto* h = reinterpret_cast<BITMAPINFOHEADER*>(block.data());
        *h = {};
        h->biSize = 40;
        h->biWidth = c.width;
        h->biHeight = 4;
        h->biPlanes = 1;
        h->biBitCount = c.bits;
        h->biCompression = c.compression;
        h->biClrUsed = c.colours;
        if (c.compression == BI_BITFIELDS) std::memcpy(h + 1, c.masks, sizeof c.masks);
        const std::string png = dir + "/u.png", jpg = dir + "/u.jpg";
        EXPECT_EQ(KwSaveDiskPngDib(png.c_str(), h, nullptr, nullptr), E_INVALIDARG);
        EXPECT_EQ(KwSaveDiskJpegDib(jpg.c_str(), h, nullptr, nullptr), E_INVALIDARG);
        EXPECT_FALSE(std::ifstream(png).good());
        EXPECT_FALSE(std::ifstream(jpg).good());
        std::ofstream(png) << "older";
        EXPECT_EQ(KwSaveDiskPngDib(png.c_str(), h, nullptr, nullptr), E_INVALIDARG);
        std::ifstream kept(png);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "older");
        std::remove(png.c_str());
    }
}
