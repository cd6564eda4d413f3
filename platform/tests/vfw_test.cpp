// The video compression manager: the DV compressor's frames decode back to the picture with
// FFmpeg's own decoder, the handler list, and the draw handler refusing the headless screen.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/vfw.h"
#include "platform/winsys.h"

namespace {

// Bottom-up 24-bit picture: eight vertical bars.
std::vector<BYTE> Bars(int w, int h) {
    static const BYTE kBars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                     {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
    const int stride = (w * 3 + 3) & ~3;
    std::vector<BYTE> px(size_t(stride) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) std::memcpy(&px[size_t(y) * stride + 3 * x], kBars[x * 8 / w], 3);
    return px;
}

// Luma PSNR of a decoded frame against the picture (top-down rows of the decoder).
double LumaPsnr(const AVFrame* f, const std::vector<BYTE>& bgr, int w, int h) {
    const int stride = (w * 3 + 3) & ~3;
    double se = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const BYTE* p = &bgr[size_t(h - 1 - y) * stride + 3 * x];
            const double yy = 16 + (65.481 * p[2] + 128.553 * p[1] + 24.966 * p[0]) / 255.0;
            const double d = f->data[0][size_t(y) * f->linesize[0] + x] - yy;
            se += d * d;
        }
    const double mse = se / (double(w) * h);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(VideoCompressionManager, DvCompressorFramesDecodeToThePicture) {
    const struct { int h; DWORD bytes; } cases[] = {{480, 120000}, {576, 144000}};
    for (const auto& c : cases) {
        HIC hic = ICOpen(ICTYPE_VIDEO, mmioFOURCC('d', 'v', 's', 'd'), ICMODE_COMPRESS);
        ASSERT_NE(hic, nullptr);
        BITMAPINFOHEADER in{40, 720, c.h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
        BITMAPINFOHEADER out{40, 720, c.h, 1, 24, mmioFOURCC('d', 'v', 's', 'd'), c.bytes, 0, 0, 0, 0};
        ASSERT_EQ(ICCompressBegin(hic, &in, &out), ICERR_OK);
        std::vector<BYTE> pic = Bars(720, c.h), dv(c.bytes);
        DWORD flags = 0;
        ASSERT_EQ(ICCompress(hic, 0, &out, dv.data(), &in, pic.data(), nullptr, &flags, 0, 0, 0, nullptr, nullptr),
                  DWORD(ICERR_OK));
        EXPECT_EQ(out.biSizeImage, c.bytes);
        // The first sequence's audio block 3 holds an AAUX source pack saying "no audio".
        EXPECT_EQ(dv[480 + 1280 * 3 + 3], 0x50);
        EXPECT_EQ(dv[480 + 1280 * 3 + 5] & 0x0F, 0x0F);
        EXPECT_EQ(dv[480 + 1280 * 4 + 3], 0x51);
        ICCompressEnd(hic);
        ICClose(hic);

        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
        AVCodecContext* dec = avcodec_alloc_context3(codec);
        ASSERT_EQ(avcodec_open2(dec, codec, nullptr), 0);
        AVPacket* pkt = av_packet_alloc();
        pkt->data = dv.data();
        pkt->size = int(dv.size());
        ASSERT_EQ(avcodec_send_packet(dec, pkt), 0);
        AVFrame* f = av_frame_alloc();
        ASSERT_EQ(avcodec_receive_frame(dec, f), 0);
        EXPECT_EQ(f->width, 720);
        EXPECT_EQ(f->height, c.h);
        const double psnr = LumaPsnr(f, pic, 720, c.h);
        std::printf("DV %dx%d luma PSNR %.1f dB\n", 720, c.h, psnr);
        EXPECT_GT(psnr, 30.0);
        av_frame_free(&f);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
    }
}

TEST(VideoCompressionManager, HandlersModesAndRefusals) {
    ICINFO info{};
    ASSERT_TRUE(ICInfo(ICTYPE_VIDEO, 0, &info));
    EXPECT_EQ(info.fccHandler, mmioFOURCC('d', 'v', 's', 'd'));
    ASSERT_TRUE(ICInfo(ICTYPE_VIDEO, 1, &info));
    EXPECT_EQ(info.fccHandler, mmioFOURCC('M', 'J', 'P', 'G'));
    EXPECT_FALSE(ICInfo(ICTYPE_VIDEO, 2, &info));
    // A handler opens only in the modes it has; an unknown code not at all.
    EXPECT_EQ(ICOpen(ICTYPE_VIDEO, mmioFOURCC('d', 'v', 's', 'd'), ICMODE_DRAW), nullptr);
    EXPECT_EQ(ICOpen(ICTYPE_VIDEO, mmioFOURCC('x', 'y', 'z', 'w'), ICMODE_COMPRESS), nullptr);
    HIC dv = ICOpen(ICTYPE_VIDEO, mmioFOURCC('d', 'v', 's', 'd'), ICMODE_COMPRESS);
    ASSERT_NE(dv, nullptr);
    EXPECT_GT(ICGetInfo(dv, &info, sizeof info), 0);
    EXPECT_EQ(info.szDescription[0], u'D');
    // Only 720-wide 480- or 576-line output, from 24-bit input.
    BITMAPINFOHEADER in{40, 320, 240, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    BITMAPINFOHEADER out{40, 720, 480, 1, 24, mmioFOURCC('d', 'v', 's', 'd'), 120000, 0, 0, 0, 0};
    EXPECT_EQ(ICCompressBegin(dv, &in, &out), ICERR_BADFORMAT);
    in.biBitCount = 24;
    out.biHeight = 500;
    EXPECT_EQ(ICCompressBegin(dv, &in, &out), ICERR_BADFORMAT);
    ICClose(dv);

    // Draw mode: on the headless screen the full-screen window cannot begin.
    ASSERT_STREQ(kwplat::WinBackendName(), "headless");
    HIC draw = ICOpen(ICTYPE_VIDEO, mmioFOURCC('M', 'J', 'P', 'G'), ICMODE_DRAW);
    ASSERT_NE(draw, nullptr);
    BITMAPINFOHEADER mj{40, 720, 486, 1, 24, mmioFOURCC('M', 'J', 'P', 'G'), 0, 0, 0, 0, 0};
    EXPECT_EQ(ICDrawQuery(draw, &mj), ICERR_OK);
    EXPECT_NE(ICDrawBegin(draw, ICDRAW_FULLSCREEN, nullptr, nullptr, nullptr, 0, 0, 720, 486, &mj, 0, 0, 720, 486,
                          30000, 1001),
              DWORD(ICERR_OK));
    ICClose(draw);
}

}  // namespace
