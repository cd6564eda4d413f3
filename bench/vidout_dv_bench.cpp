// DV output: a 720 x 480 RGB24 frame encoded by the video compression manager's DV compressor
// (colour conversion and DV encoding) and assembled for the deck (48 kHz stereo audio, the
// recording clock's packs, the VAUX override), beside the anchor: libavcodec's dvvideo encoder
// alone on a frame already in its own pixel format. Frames a second (real time is 29.97).
// Gates: the assembled frame decodes (FFmpeg's decoder) with its luma PSNR printed and above
// 30 dB, and ffmpeg's demuxer reads back exactly the audio samples written into it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "bench/harness.h"
#include "platform/mmreg.h"
#include "platform/vfw.h"
#include "videodrvs/vidout/dvframe.h"

namespace {

constexpr int kW = 720, kH = 480;

// The picture has a blue ramp across, a green ramp up the rows and red stripes 45 pixels wide, so
// it holds both smooth areas and hard edges. The audio is one frame's share at 48 kHz: 48000 x
// 1001 / 30000 = 1601.6, rounded up to 1,602.
struct Fixture {
    std::vector<BYTE> rgb;     // bottom-up BGR
    std::vector<short> audio;  // 1,602 stereo frames
    Fixture() : rgb(size_t(kW) * kH * 3), audio(2 * 1602) {
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // A row is 720 x 3 = 2,160 bytes, already a multiple of 4, so the DIB needs no row
                // padding.
                BYTE* p = &rgb[(size_t(y) * kW + x) * 3];
                p[0] = BYTE(x * 255 / kW);
                p[1] = BYTE(y * 255 / kH);
                p[2] = BYTE(((x / 45) % 2) ? 220 : 40);
            }
        for (size_t k = 0; k < 1602; ++k) {
            // The left channel is a tone of about 438 Hz, the right one a ramp that reaches 1601 x
            // 19 = 30,419 and so does not wrap. With different channels, a swap or a shift changes
            // the samples read back.
            audio[2 * k] = short(int(std::lround(12000 * std::sin(k * 0.0573))));
            audio[2 * k + 1] = short(k * 19 % 32768);
        }
        // The fault switch moves one sample: the audio gate must catch it.
    }
};
Fixture& F() {
    static Fixture f;
    return f;
}

// Holds the open compressor and the state that goes into each frame. Make can be called repeatedly
// and overwrites the same buffer each time.
struct Assembler {
    HIC hic = nullptr;
    BITMAPINFOHEADER in{40, kW, kH, 1, 24, BI_RGB, DWORD(kW * kH * 3), 0, 0, 0, 0};
    BITMAPINFOHEADER out{40, kW, kH, 1, 24, mmioFOURCC('d', 'v', 's', 'd'), DWORD(DV_FRAME525), 0, 0, 0, 0};
    DvClock clock{};
    DvVauxOverride vaux{10, 0xFFC0FFFFu, 0xFFFCC83Fu, DV_AAUX_SOURCE, DV_AAUX_CONTROL, 0, 0x00580000u};
    std::vector<BYTE> frame = std::vector<BYTE>(DV_FRAME525);
    // 2 channels x 2 bytes = 4 bytes a sample frame, and 48,000 x 4 = 192,000 bytes a second.
    WAVEFORMATEX wf{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    // A compressor that cannot be opened leaves hic null; main tests that before it calls Make.
    Assembler() {
        hic = ICOpen(ICTYPE_VIDEO, mmioFOURCC('d', 'v', 's', 'd'), ICMODE_COMPRESS);
        if (hic) ICCompressBegin(hic, &in, &out);
        DvClock_Init(&clock, FALSE);
    }
    ~Assembler() {
        if (hic) {
            ICCompressEnd(hic);
            ICClose(hic);
        }
    }
    // Compression comes first because it fills the frame buffer; the later steps write the clock's
    // packs, the VAUX override and the audio into that encoded frame. False if the compressor or
    // either audio step fails.
    bool Make(const Fixture& f) {
        DWORD flags = 0;
        // The cast is there because ICCompress takes a non-const input pointer. No previous frame
        // is passed.
        if (ICCompress(hic, 0, &out, frame.data(), &in, const_cast<BYTE*>(f.rgb.data()), nullptr, &flags, 0, 0, 0,
                       nullptr, nullptr) != DWORD(ICERR_OK))
            return false;
        DvFrame_WriteDateTime(&clock, frame.data());
        DvFrame_OverrideVaux(&vaux, frame.data());
        const short* samples = f.audio.data();
        std::vector<short> shifted;
        if (kwbench::Fault("audio-shift")) {
            // Drops the first left and right pair and fills the end with zeros, so the length
            // still matches and only the comparison of samples can fail.
            shifted.assign(f.audio.begin() + 2, f.audio.end());
            shifted.resize(f.audio.size());
            samples = shifted.data();
        }
        DvAudioBuffer bufs[2];
        // Both buffers are needed by the write below, so any other count is a failure.
        if (DvFrame_PrepareAudio(&wf, reinterpret_cast<const BYTE*>(samples), 1602, bufs) != 2) return false;
        return DvFrame_WriteAudio(&bufs[0], &bufs[1], frame.data(), DV_FRAME525) == S_OK;
    }
};

// Returns -1 when the frame cannot be decoded or has the wrong size, which also fails the 30 dB
// gate.
double LumaPsnr(const std::vector<BYTE>& dv, const Fixture& f) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* pic = av_frame_alloc();
    std::vector<BYTE> copy = dv;
    // The packet only borrows this memory, so av_packet_free leaves it to the vector.
    pkt->data = copy.data();
    pkt->size = int(copy.size());
    double psnr = -1;
    if (avcodec_open2(dec, codec, nullptr) == 0 && avcodec_send_packet(dec, pkt) == 0 &&
        avcodec_receive_frame(dec, pic) == 0 && pic->width == kW && pic->height == kH) {
        double se = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // The decoder's rows run from the top and the fixture's from the bottom: picture
                // row 0 is compared with fixture row 479.
                const BYTE* p = &f.rgb[(size_t(kH - 1 - y) * kW + x) * 3];
                // BT.601 luma in video range, from bytes in B, G, R order: black gives 16 and
                // white 16 + 219 = 235, the scale of the decoded plane.
                const double yy = 16 + (65.481 * p[2] + 128.553 * p[1] + 24.966 * p[0]) / 255.0;
                const double d = pic->data[0][y * pic->linesize[0] + x] - yy;
                se += d * d;
            }
        // The peak is 255, so the 30 dB limit corresponds to a mean squared error of about 65.
        psnr = 10 * std::log10(255.0 * 255.0 / (se / (double(kW) * kH)));
    }
    av_frame_free(&pic);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    return psnr;
}

// The assembled frame, written out and read back by ffmpeg: its audio must be the samples.
bool AudioGate(const std::vector<BYTE>& dv, const Fixture& f, std::string& why) {
    char dir[] = "/tmp/kwdvbenchXXXXXX";
    // The comma expression stores the reason and then returns false; the other failures below do
    // the same.
    if (!mkdtemp(dir)) return why = "no temporary folder", false;
    const std::string in = std::string(dir) + "/f.dv", out = std::string(dir) + "/a.raw";
    if (FILE* fp = std::fopen(in.c_str(), "wb")) {
        std::fwrite(dv.data(), 1, dv.size(), fp);
        std::fclose(fp);
    }
    const std::string cmd = "ffmpeg -v error -y -f dv -i '" + in + "' -f s16le '" + out + "' 2>&1";
    if (std::system(cmd.c_str()) != 0) return why = "ffmpeg could not read the frame", false;
    std::vector<BYTE> got;
    if (FILE* fp = std::fopen(out.c_str(), "rb")) {
        BYTE buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) got.insert(got.end(), buf, buf + n);
        std::fclose(fp);
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
    // 3,204 samples of 2 bytes make 6,408 bytes.
    const size_t want = f.audio.size() * 2;
    if (got.size() != want) return why = "read back " + std::to_string(got.size()) + " bytes", false;
    // An exact match can be asked for because DV stores 16-bit 48 kHz audio uncompressed.
    if (std::memcmp(got.data(), f.audio.data(), want) != 0) return why = "samples differ", false;
    return true;
}

void BM_DvAssembleOurs(benchmark::State& state) {
    if (kwbench::SkipIfFailed(state, "BM_DvAssembleOurs")) return;
    Assembler a;
    for (auto _ : state) {
        // The result is not checked here: main has already gated one frame made from the same
        // input.
        a.Make(F());
        benchmark::DoNotOptimize(a.frame.data());
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DvEncodeLibavcodec(benchmark::State& state) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->width = kW;
    enc->height = kH;
    // The 525-line DV format is 4:1:1: chroma has full height but a quarter of the width, 180
    // samples a row, hence kW / 4 below.
    enc->pix_fmt = AV_PIX_FMT_YUV411P;
    enc->time_base = AVRational{1001, 30000};
    if (avcodec_open2(enc, codec, nullptr) < 0) {
        state.SkipWithError("no dvvideo encoder");
        return;
    }
    AVFrame* pic = av_frame_alloc();
    pic->format = enc->pix_fmt;
    pic->width = kW;
    pic->height = kH;
    av_frame_get_buffer(pic, 0);
    // Stays within video range: 16 + 219 = 235 at most.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) pic->data[0][y * pic->linesize[0] + x] = BYTE(16 + (x + y) % 220);
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW / 4; ++x) pic->data[p][y * pic->linesize[p] + x] = BYTE(64 + x % 128);
    AVPacket* pkt = av_packet_alloc();
    // DV frames are coded independently, so each frame sent gives its packet at once. The picture
    // is filled outside the loop to time the encoder alone.
    for (auto _ : state) {
        avcodec_send_frame(enc, pic);
        avcodec_receive_packet(enc, pkt);
        benchmark::DoNotOptimize(pkt->data);
        av_packet_unref(pkt);
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    av_packet_free(&pkt);
    av_frame_free(&pic);
    avcodec_free_context(&enc);
}

// Begins with an arrow because it is appended to a BENCHMARK(...) expression. The millisecond unit
// matters to main, which computes frames a second as 1000 / median.
#define KW_REPS ->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_DvAssembleOurs) KW_REPS;
BENCHMARK(BM_DvEncodeLibavcodec) KW_REPS;

}  // namespace

int main(int argc, char** argv) {
    if (!kwbench::Initialize(&argc, argv, {{"audio-shift", "the assembled audio starts one sample late"}})) return 2;
    {
        // The inner scope closes this compressor before the benchmarks open their own.
        Assembler a;
        // The null test comes first, so Make is not run without a compressor.
        const bool made = a.hic && a.Make(F());
        kwbench::Gate("BM_DvAssembleOurs", made, "the frame was not made");
        if (made) {
            const double psnr = LumaPsnr(a.frame, F());
            std::printf("assembled frame: luma PSNR %.2f dB\n", psnr);
            kwbench::Gate("BM_DvAssembleOurs", psnr > 30, "decoded luma PSNR " + std::to_string(psnr));
            std::string why;
            kwbench::Gate("BM_DvAssembleOurs", AudioGate(a.frame, F(), why), why);
        }
    }
    kwbench::MedianReporter rep;
    kwbench::Run(&rep);
    if (kwbench::GatesOnly()) return kwbench::Finish();
    const double ours = rep.Get("BM_DvAssembleOurs"), anchor = rep.Get("BM_DvEncodeLibavcodec");
    std::printf("\nDV output, 720 x 480 (medians):\n");
    // The test skips a benchmark that has no median and avoids dividing by zero. A median of 10 ms
    // would print 100 frames a second, 3.3x real time.
    if (ours > 0) std::printf("  ours: %.1f frames a second (%.1fx real time)\n", 1000 / ours, 1000 / ours / 29.97);
    if (anchor > 0)
        std::printf("  libavcodec dvvideo alone: %.1f frames a second\n", 1000 / anchor);
    rep.PrintRatio("BM_DvAssembleOurs", "BM_DvEncodeLibavcodec", "x libavcodec dvvideo encoder alone");
    benchmark::Shutdown();
    return kwbench::Finish();
}
