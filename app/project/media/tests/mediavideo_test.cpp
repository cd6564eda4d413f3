// Video media over files made by ffmpeg, opened through the FileIO manager with the video
// plug-in beside the WAV one: the stream list and the video stream's frame count, rate, picture
// format and format record, frames read in and out of order with the pixels each frame was
// made with, the stream opened again after the media was closed, and the reader leaving files
// without video to others.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/tests/mediaio.h"
#include "app/project/media/videoservices.h"
#include "app/project/model/shell_services.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "testing/tools.h"

namespace {

class MediaVideoTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
        Prefs_SetDefaults(Prefs_Get());
        io.AddPlugin("videofile", VIDEOFILE_PLUGIN);
        ASSERT_NO_FATAL_FAILURE(io.Start());
        dir = kwtest::MakeTempDir("mediavideo");
    }
    void TearDown() override {
        BgOps_WaitUntilIdle();
        MediaPool_DestroyGlobal();
        io.Stop();
    }
    // Runs ffmpeg quietly; whether it made the file.
    bool Ffmpeg(const std::string& args, const std::string& path) {
        const std::string command = "ffmpeg -v error -y " + args + " '" + path + "' >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
    // Ten 32x24 frames at 10 fps, lossless, frame n all of red n * 20, green 128, blue 255 - n * 20.
    std::string MakeClip(const std::string& name) {
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(Ffmpeg("-f lavfi -i \"nullsrc=s=32x24:r=10:d=1,geq=r='N*20':g=128:b='255-N*20'\" -c:v ffv1 "
                           "-pix_fmt gbrp",
                           path))
            << path;
        return path;
    }

    mediatest::MediaIO io{"videoplugins"};
    std::string dir;
};

// The colour frame n was made with, as the stream hands it out (blue, green, red, alpha).
std::vector<BYTE> PixelOf(int n) {
    return {BYTE(255 - n * 20), 128, BYTE(n * 20), 255};
}

TEST_F(MediaVideoTest, AVideoFileOpensWithItsVideoStreamAndReadsEveryFrameInAnyOrder) {
    for (const char* name : {"clip.avi", "clip.mkv"}) {
        SCOPED_TRACE(name);
        const std::string path = MakeClip(name);
        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
        EXPECT_FALSE(m->flags & KWMEDIA_OFFLINE);
        ASSERT_EQ(Media_GetStreamCount(m), 1);
        tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_VIDEO);
        ASSERT_EQ(s, Media_GetStream(m, 0));
        EXPECT_FALSE(Media_IsStreamOffline(s));
        EXPECT_EQ(s->frameRate, 10.0);
        EXPECT_EQ(s->lengthFrames, 10);
        EXPECT_EQ(s->length, 10000000);
        BITMAPINFOHEADER bih{};
        std::memcpy(&bih, s->format, sizeof(bih));
        EXPECT_EQ(bih.biWidth, 32);
        EXPECT_EQ(bih.biHeight, -24);
        EXPECT_EQ(bih.biBitCount, 32);
        VideoFormatInfo info{};
        std::memcpy(&info, s->videoFormat, sizeof(info));
        EXPECT_EQ(info.size, 64u);
        EXPECT_EQ(info.frameRate, 10.0);
        EXPECT_EQ(info.fieldOrder, 0) << "undefined field order is progressive";
        EXPECT_EQ(info.pixelAspect, 1.0);
        char text[200];
        ASSERT_EQ(Media_DescribeStreams(m, text, sizeof(text)), S_OK);
        EXPECT_EQ(std::strncmp(text, "Video: ", 7), 0) << text;
        EXPECT_NE(std::strstr(text, "fps"), nullptr) << text;
        EXPECT_NE(std::strstr(text, "32x24"), nullptr) << text;

        IKwReadVideoStream* vs = nullptr;
        ASSERT_EQ(Media_GetVideoStreamInterface(s, &vs), S_OK);
        ASSERT_NE(vs, nullptr);
        std::vector<BYTE> frame(32 * 24 * 4);
        // In order, then out of order (backwards, far ahead, the same frame twice).
        for (int n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 7, 2, 9, 0, 5, 5, 1}) {
            SCOPED_TRACE(n);
            std::fill(frame.begin(), frame.end(), BYTE(0));
            ASSERT_EQ(vs->ReadFrame(ULONGLONG(n), frame.data(), DWORD(frame.size())), S_OK);
            for (size_t at : {size_t(0), frame.size() - 4, size_t(13 * 32 + 17) * 4})
                EXPECT_EQ(std::vector<BYTE>(frame.begin() + long(at), frame.begin() + long(at) + 4), PixelOf(n)) << at;
        }
        // Into a bottom-up DIB's bits, 32 or 24 bits a pixel, at full or half size, rows padded.
        for (WORD bits : {WORD(32), WORD(24)})
            for (LONG w : {LONG(32), LONG(16)}) {
                SCOPED_TRACE(testing::Message() << bits << " bits, width " << w);
                BITMAPINFOHEADER dib{};
                dib.biSize = sizeof(dib);
                dib.biWidth = w;
                dib.biHeight = w * 3 / 4;
                dib.biBitCount = bits;
                const LONG stride = (w * bits / 8 + 3) & ~3;
                std::vector<BYTE> image(size_t(stride) * size_t(dib.biHeight) + 8, BYTE(0xEE));
                ASSERT_EQ(vs->ReadFrameBits(6, &dib, image.data(), 0), S_OK);
                const std::vector<BYTE> want = PixelOf(6);
                for (LONG y : {LONG(0), dib.biHeight - 1})
                    for (LONG x : {LONG(0), w - 1})
                        for (int c = 0; c < bits / 8; ++c)
                            EXPECT_EQ(image[size_t(y * stride + x * (bits / 8) + c)], want[size_t(c)]) << x << "," << y;
                EXPECT_EQ(image[image.size() - 1], 0xEE) << "nothing written past the last row";
            }
        // Rows upwards: a picture whose green grows by 20 a row from the top has its top row last.
        const std::string ramp = dir + "/ramp.mkv";
        ASSERT_TRUE(Ffmpeg("-f lavfi -i \"nullsrc=s=16x12:r=10:d=0.1,geq=r=0:g='Y*20':b=0\" -c:v ffv1 -pix_fmt gbrp",
                           ramp));
        tKWMEDIA* rm = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), ramp.c_str(), &rm, 0, nullptr), S_OK);
        IKwReadVideoStream* rs = nullptr;
        ASSERT_EQ(Media_GetVideoStreamInterface(Media_GetFirstStreamOfType(rm, KWSTREAM_VIDEO), &rs), S_OK);
        BITMAPINFOHEADER up{};
        up.biSize = sizeof(up);
        up.biWidth = 16;
        up.biHeight = 12;
        up.biBitCount = 32;
        std::vector<BYTE> rows(16 * 4 * 12);
        ASSERT_EQ(rs->ReadFrameBits(0, &up, rows.data(), 0), S_OK);
        for (int memoryRow = 0; memoryRow < 12; ++memoryRow)
            EXPECT_EQ(rows[size_t(memoryRow * 64 + 1)], (11 - memoryRow) * 20) << memoryRow;
        rs->Release();
        BITMAPINFOHEADER odd{};
        odd.biWidth = 32;
        odd.biHeight = 24;
        odd.biBitCount = 16;
        EXPECT_EQ(vs->ReadFrameBits(0, &odd, frame.data(), 0), E_INVALIDARG);
        const std::vector<BYTE> before = frame;
        EXPECT_EQ(vs->ReadFrame(10, frame.data(), DWORD(frame.size())), S_FALSE);
        EXPECT_EQ(frame, before) << "nothing written past the last frame";
        EXPECT_EQ(vs->ReadFrame(0, frame.data(), DWORD(frame.size() - 1)), E_INVALIDARG);
        vs->Release();

        // Closed and asked again: the stream opens again and reads.
        ASSERT_EQ(Media_CloseFile(m, TRUE), S_OK);
        EXPECT_EQ(s->iface, nullptr);
        ASSERT_EQ(Media_GetVideoStreamInterface(s, &vs), S_OK);
        ASSERT_EQ(vs->ReadFrame(3, frame.data(), DWORD(frame.size())), S_OK);
        EXPECT_EQ(std::vector<BYTE>(frame.begin(), frame.begin() + 4), PixelOf(3));
        vs->Release();

        IKwReadAudioStream* as = nullptr;
        EXPECT_EQ(Media_GetAudioStreamInterface(s, &as), KWMEDIA_E_BADTYPE);
        EXPECT_EQ(as, nullptr);
    }
}

// A stream of another type has no video interface; files without video are not the video
// reader's: an audio WAV stays the WAV reader's, an audio-only Matroska file and a lone
// picture are not opened as video.
TEST_F(MediaVideoTest, OnlyVideoStreamsAnswerAndFilesWithoutVideoAreNotTakenAsVideo) {
    const std::string wav = dir + "/tone.wav";
    ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.2 -c:a pcm_s16le", wav));
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), wav.c_str(), &m, 0, nullptr), S_OK);
    tKWMEDIASTREAM* audio = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(Media_GetFirstStreamOfType(m, KWSTREAM_VIDEO), nullptr);
    IKwReadVideoStream* vs = nullptr;
    EXPECT_EQ(Media_GetVideoStreamInterface(audio, &vs), KWMEDIA_E_BADTYPE);
    EXPECT_EQ(vs, nullptr);
    EXPECT_EQ(Media_GetVideoStreamInterface(nullptr, &vs), E_POINTER);

    const std::string audioOnly = dir + "/tone.mkv", still = dir + "/still.png";
    ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.2 -c:a flac", audioOnly));
    ASSERT_TRUE(Ffmpeg("-f lavfi -i color=c=red:s=16x16:d=0.1 -frames:v 1", still));
    for (const std::string& path : {audioOnly, still}) {
        SCOPED_TRACE(path);
        tKWMEDIA* other = nullptr;
        const HRESULT hr = MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &other, 0, nullptr);
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        if (SUCCEEDED(hr) && other) {
            EXPECT_EQ(Media_GetFirstStreamOfType(other, KWSTREAM_VIDEO), nullptr);
        }
    }
}

// The film the pipeline is measured with: lossless RGB, 720 x 480 at pixel aspect 9:10, 30 fps,
// 300 frames, frame n blue n and green 255 - n (both held to 0..255), red 128. Frames read out
// of order are exact; a copy cut short reads what it holds and refuses the rest.
TEST_F(MediaVideoTest, ALosslessFilmReadsFrameExactOutOfOrderAndACutCopyRefusesWhatItLacks) {
    const std::string film = dir + "/film.mkv";
    ASSERT_TRUE(Ffmpeg("-f lavfi -i \"nullsrc=s=720x480:r=30:d=10,geq=r=128:g='max(255-N,0)':b='min(N,255)',"
                       "setsar=9/10\" -frames:v 300 -c:v ffv1 -pix_fmt gbrp",
                       film));
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), film.c_str(), &m, 0, nullptr), S_OK);
    tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_VIDEO);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->lengthFrames, 300);
    EXPECT_EQ(s->frameRate, 30.0);
    VideoFormatInfo info{};
    std::memcpy(&info, s->videoFormat, sizeof(info));
    EXPECT_DOUBLE_EQ(info.pixelAspect, 0.9);
    IKwReadVideoStream* vs = nullptr;
    ASSERT_EQ(Media_GetVideoStreamInterface(s, &vs), S_OK);
    BITMAPINFOHEADER dib{};
    dib.biSize = sizeof(dib);
    dib.biWidth = 720;
    dib.biHeight = 480;
    dib.biBitCount = 32;
    std::vector<BYTE> bits(720 * 4 * 480);
    for (int n : {10, 299, 3, 10}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(vs->ReadFrameBits(ULONGLONG(n), &dib, bits.data(), 0), S_OK);
        const BYTE want[4] = {BYTE(std::min(n, 255)), BYTE(std::max(255 - n, 0)), 128, 255};
        size_t wrong = 0;
        for (size_t at = 0; at < bits.size(); at += 4) wrong += std::memcmp(&bits[at], want, 4) != 0;
        EXPECT_EQ(wrong, 0u);
    }
    vs->Release();

    // A copy cut to a quarter: what it holds still reads, beyond that nothing is made up.
    const std::string cut = dir + "/cut.mkv";
    {
        std::FILE* in = std::fopen(film.c_str(), "rb");
        std::FILE* out = std::fopen(cut.c_str(), "wb");
        ASSERT_TRUE(in && out);
        std::fseek(in, 0, SEEK_END);
        const long size = std::ftell(in);
        std::fseek(in, 0, SEEK_SET);
        std::vector<char> head(size_t(size / 4));
        ASSERT_EQ(std::fread(head.data(), 1, head.size(), in), head.size());
        std::fwrite(head.data(), 1, head.size(), out);
        std::fclose(in);
        std::fclose(out);
    }
    tKWMEDIA* c = nullptr;
    const HRESULT opened = MediaPool_OpenMedia(MediaPool_GetGlobal(), cut.c_str(), &c, 0, nullptr);
    if (SUCCEEDED(opened)) {
        tKWMEDIASTREAM* cs = Media_GetFirstStreamOfType(c, KWSTREAM_VIDEO);
        IKwReadVideoStream* cv = nullptr;
        if (cs && SUCCEEDED(Media_GetVideoStreamInterface(cs, &cv))) {
            EXPECT_EQ(cv->ReadFrameBits(3, &dib, bits.data(), 0), S_OK);
            EXPECT_EQ(bits[0], 3);
            const HRESULT last = cv->ReadFrameBits(299, &dib, bits.data(), 0);
            EXPECT_NE(last, S_OK) << "the last frame is not in the cut copy";
            cv->Release();
        }
    }
}

// A film with sound: its audio is a second stream of 16-bit samples at the film's rate, the
// same samples ffmpeg decodes, read in any order; a third channel and more are mixed to two.
TEST_F(MediaVideoTest, AFilmsSoundIsASecondStreamReadSampleExactInAnyOrder) {
    struct Case {
        const char* name;
        const char* layout;
        WORD channels;
    };
    const Case cases[] = {{"stereo", "stereo", 2}, {"mono", "mono", 1}, {"surround", "5.1", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string film = dir + "/" + c.name + ".mkv";
        const std::string raw = dir + "/" + c.name + ".raw";
        // Two seconds of a sweep, so that every sample differs from its neighbours.
        const std::string sound = std::string("-f lavfi -i \"aevalsrc=sin(400*t*t)|sin(300*t*t+1)|sin(200*t*t+2)|"
                                              "sin(100*t*t+3)|sin(50*t*t+4)|sin(25*t*t+5):s=44100:d=2,"
                                              "aformat=channel_layouts=") +
                                  c.layout + "\"";
        ASSERT_TRUE(Ffmpeg("-f lavfi -i \"nullsrc=s=32x24:r=10:d=2\" " + sound +
                               " -c:v ffv1 -pix_fmt gbrp -c:a pcm_s16le -shortest",
                           film));
        ASSERT_TRUE(Ffmpeg("-i '" + film + "' -map 0:a -f s16le -ac " + std::to_string(c.channels), raw));
        std::vector<int16_t> want;
        {
            std::FILE* in = std::fopen(raw.c_str(), "rb");
            ASSERT_NE(in, nullptr);
            int16_t sample = 0;
            while (std::fread(&sample, sizeof sample, 1, in) == 1) want.push_back(sample);
            std::fclose(in);
        }
        const size_t wantFrames = want.size() / c.channels;
        ASSERT_GT(wantFrames, 80000u);

        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), film.c_str(), &m, 0, nullptr), S_OK);
        ASSERT_EQ(Media_GetStreamCount(m), 2);
        ASSERT_NE(Media_GetFirstStreamOfType(m, KWSTREAM_VIDEO), nullptr);
        tKWMEDIASTREAM* a = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
        ASSERT_NE(a, nullptr);
        EXPECT_FALSE(Media_IsStreamOffline(a));
        IKwReadAudioStream* as = nullptr;
        ASSERT_EQ(Media_GetAudioStreamInterface(a, &as), S_OK);
        WAVEFORMATEX f{};
        ASSERT_EQ(as->GetFormat(&f), S_OK);
        EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(f.nChannels, c.channels);
        EXPECT_EQ(f.nSamplesPerSec, 44100u);
        EXPECT_EQ(f.wBitsPerSample, 16);
        ULONGLONG length = 0;
        ASSERT_EQ(as->GetLength(&length), S_OK);
        EXPECT_NEAR(double(length), double(wantFrames), 441.0);
        // Blocks out of order, one across the stream's middle, and the first again.
        const ULONGLONG firsts[] = {60000, 1000, 44000, 0, 79000};
        std::vector<int16_t> got(4096 * size_t(c.channels));
        for (ULONGLONG first : firsts) {
            SCOPED_TRACE(first);
            DWORD read = 0;
            ASSERT_EQ(as->ReadFrames(first, 4096, got.data(), DWORD(got.size() * sizeof(int16_t)), &read), S_OK);
            ASSERT_EQ(read, 4096u);
            size_t wrong = 0;
            for (size_t i = 0; i < got.size(); ++i) wrong += got[i] != want[size_t(first) * c.channels + i];
            EXPECT_EQ(wrong, 0u);
        }
        // Past the end nothing is read.
        DWORD read = 1;
        EXPECT_EQ(as->ReadFrames(length, 16, got.data(), DWORD(got.size() * sizeof(int16_t)), &read), S_FALSE);
        EXPECT_EQ(read, 0u);
        as->Release();
    }
}

}  // namespace

namespace {

// --- films whose headers or demuxers mislead, read against ffmpeg's own decode ---

// What ffmpeg decodes of a film: every picture as 32-bit BGRA rows from the top, with its time.
struct DecodedFilm {
    int width = 0, height = 0;
    double start = 0;  // the video stream's start time, seconds
    std::vector<double> times;
    std::vector<std::vector<BYTE>> pictures;
};

bool ReadLines(const std::string& command, std::vector<std::string>* lines) {
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) lines->push_back(line);
    return pclose(pipe) == 0;
}

bool DecodeWithFfmpeg(const std::string& film, const std::string& raw, DecodedFilm* out) {
    std::vector<std::string> lines;
    if (!ReadLines("ffprobe -v error -select_streams v:0 -show_entries stream=width,height,start_time -of "
                   "default=nw=1 '" + film + "'",
                   &lines))
        return false;
    for (const std::string& l : lines) {
        if (l.rfind("width=", 0) == 0) out->width = std::atoi(l.c_str() + 6);
        if (l.rfind("height=", 0) == 0) out->height = std::atoi(l.c_str() + 7);
        if (l.rfind("start_time=", 0) == 0) out->start = std::atof(l.c_str() + 11);
    }
    lines.clear();
    if (!ReadLines("ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time -of "
                   "csv=p=0 '" + film + "'",
                   &lines))
        return false;
    for (const std::string& l : lines)
        if (!l.empty() && l[0] != '\n') out->times.push_back(std::atof(l.c_str()));
    const std::string command = "ffmpeg -v error -y -i '" + film + "' -map 0:v:0 -fps_mode passthrough -pix_fmt bgra "
                                "-f rawvideo '" + raw + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 || out->width <= 0 || out->height <= 0) return false;
    std::FILE* in = std::fopen(raw.c_str(), "rb");
    if (!in) return false;
    std::vector<BYTE> picture(size_t(out->width) * size_t(out->height) * 4);
    while (std::fread(picture.data(), 1, picture.size(), in) == picture.size()) out->pictures.push_back(picture);
    std::fclose(in);
    return !out->pictures.empty() && out->pictures.size() == out->times.size();
}

// Peak signal to noise of two pictures' colours (alpha left out), in dB; every third pixel is
// plenty to tell pictures apart.
double Psnr(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 12) {
        for (size_t c = i; c < i + 3; ++c) {
            const double d = double(a[c]) - double(b[c]);
            sum += d * d;
        }
        n += 3;
    }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// Every frame asked for, in a jumping order, is the picture ffmpeg decodes on screen at that
// frame's time (the last one whose time stamp falls on it or before), and the length is what
// plays: program and transport streams whose demuxers land after the key frame before a time,
// an MP4 cut with an edit list that hides 33 of its 150 frames, a film of variable frame rate
// and an interlaced one. The pictures differ only by the colour conversion.
TEST_F(MediaVideoTest, EveryFrameReadIsTheOneFfmpegDecodesAtItsTimeAndTheLengthIsWhatPlays) {
    // Each frame's hue turns, so that every picture differs plainly from its neighbours.
    const std::string source = "-f lavfi -i \"testsrc2=s=128x96:r=25:d=6,hue=H=t*5\" ";
    struct Film {
        const char* name;
        std::string make;  // ffmpeg's arguments before the output
        std::string then;  // arguments of a second pass over the first output, or empty
    };
    const std::string full = dir + "/full.mp4";
    const Film films[] = {
        {"ps.mpg", source + "-c:v mpeg2video -g 12 -bf 2 -q:v 3 -f vob", ""},
        {"ts.ts", source + "-c:v mpeg2video -g 24 -bf 2 -q:v 3", ""},
        {"cut.mp4", source + "-c:v libx264 -g 250 -pix_fmt yuv420p", "-ss 1.3 -i '" + full + "' -c copy"},
        {"vfr.mkv", source + "-vf \"select='not(between(n,20,29)+between(n,61,63))'\" -fps_mode vfr -c:v libx264 "
                              "-g 30 -pix_fmt yuv420p",
         ""},
        {"interlaced.ts", source + "-c:v mpeg2video -flags +ilme+ildct -top 1 -g 15 -q:v 3", ""},
    };
    for (const Film& f : films) {
        SCOPED_TRACE(f.name);
        const std::string path = dir + "/" + f.name;
        if (f.then.empty()) {
            ASSERT_TRUE(Ffmpeg(f.make, path));
        } else {
            ASSERT_TRUE(Ffmpeg(f.make, full));
            ASSERT_TRUE(Ffmpeg(f.then, path));
        }
        DecodedFilm want;
        ASSERT_TRUE(DecodeWithFfmpeg(path, dir + "/decoded.raw", &want));

        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
        tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_VIDEO);
        ASSERT_NE(s, nullptr);
        ASSERT_GT(s->frameRate, 0.0);
        // The frame each decoded picture falls on at the stream's rate, as the reader counts.
        std::vector<long long> at;
        for (double t : want.times) at.push_back(std::llround((t - want.start) * s->frameRate));
        EXPECT_EQ(s->lengthFrames, at.back() + 1);
        if (std::string(f.name) == "cut.mp4") {
            EXPECT_EQ(want.pictures.size(), 117u) << "ffmpeg plays the cut from 1.32 s";
            EXPECT_EQ(s->lengthFrames, 117);
        }
        const long long last = s->lengthFrames - 1;
        IKwReadVideoStream* vs = nullptr;
        ASSERT_EQ(Media_GetVideoStreamInterface(s, &vs), S_OK);
        std::vector<BYTE> got(size_t(want.width) * size_t(want.height) * 4);
        const long long order[] = {0, 1, 2, 3, 5, 10, 11, 12, 13, 24, 23, 25, 60, 2, 100, last, last - 1, 47, 48, 36,
                                   35, 14, last - 13, last - 2, 0, 71, 70, 20, 21, 22};
        for (long long n : order) {
            SCOPED_TRACE(n);
            size_t k = 0;  // the picture on screen at frame n
            while (k + 1 < at.size() && at[k + 1] <= n) ++k;
            ASSERT_EQ(vs->ReadFrame(ULONGLONG(n), got.data(), DWORD(got.size())), S_OK);
            // The picture it matches best among those two key frame distances around.
            size_t best = 0;
            double bestPsnr = -1;
            for (size_t j = k > 50 ? k - 50 : 0; j < want.pictures.size() && j <= k + 50; ++j) {
                const double p = Psnr(got, want.pictures[j]);
                if (p > bestPsnr) bestPsnr = p, best = j;
            }
            EXPECT_EQ(best, k) << "read frame " << n << " gave the picture at " << at[best] << ", not at " << at[k];
            EXPECT_GT(Psnr(got, want.pictures[k]), 30.0);
        }
        EXPECT_EQ(vs->ReadFrame(ULONGLONG(last + 1), got.data(), DWORD(got.size())), S_FALSE);
        vs->Release();
        ASSERT_EQ(Media_CloseFile(m, TRUE), S_OK);
    }
}

// Overwrites `count` bytes at `offset` after each place `tag` occurs in the file; how many.
int PatchAfter(const std::string& path, const char* tag, size_t offset, const std::vector<BYTE>& bytes) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return 0;
    std::vector<BYTE> data;
    int c = 0;
    while ((c = std::fgetc(in)) != EOF) data.push_back(BYTE(c));
    std::fclose(in);
    int patched = 0;
    const size_t tagLength = std::strlen(tag);
    for (size_t at = 0; at + tagLength <= data.size(); ++at) {
        if (std::memcmp(&data[at], tag, tagLength) != 0 || at + offset + bytes.size() > data.size()) continue;
        std::copy(bytes.begin(), bytes.end(), data.begin() + long(at + offset));
        ++patched;
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return 0;
    std::fwrite(data.data(), 1, data.size(), out);
    std::fclose(out);
    return patched;
}

// A frame count the header declares as 0xFFFFFFFF (an AVI's stream headers and main header,
// an MP4's time-to-sample table) is not believed: one second of film is 25 frames and 44100
// samples of sound, and nothing past them reads.
TEST_F(MediaVideoTest, ADeclaredFrameCountIsCheckedAgainstWhatTheFileHolds) {
    struct Case {
        const char* name;
        const char* codecs;
        std::vector<std::pair<const char*, size_t>> patches;  // tag, offset of the 32-bit count after it
    };
    const Case cases[] = {
        {"strh.avi", "-c:v mpeg4 -c:a pcm_s16le", {{"strh", 8 + 32}, {"avih", 8 + 16}}},
        {"stts.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac", {{"stts", 12}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        ASSERT_TRUE(Ffmpeg(std::string("-f lavfi -i testsrc2=s=64x48:r=25:d=1 -f lavfi -i "
                                       "sine=f=440:sample_rate=44100:d=1 -shortest ") +
                               c.codecs,
                           path));
        for (const auto& [tag, offset] : c.patches)
            ASSERT_GT(PatchAfter(path, tag, offset, {0xFF, 0xFF, 0xFF, 0xFF}), 0) << tag;
        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
        tKWMEDIASTREAM* v = Media_GetFirstStreamOfType(m, KWSTREAM_VIDEO);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->lengthFrames, 25);
        IKwReadVideoStream* vs = nullptr;
        ASSERT_EQ(Media_GetVideoStreamInterface(v, &vs), S_OK);
        std::vector<BYTE> frame(64 * 48 * 4);
        EXPECT_EQ(vs->ReadFrame(24, frame.data(), DWORD(frame.size())), S_OK);
        EXPECT_EQ(vs->ReadFrame(25, frame.data(), DWORD(frame.size())), S_FALSE);
        vs->Release();
        tKWMEDIASTREAM* a = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
        ASSERT_NE(a, nullptr);
        IKwReadAudioStream* as = nullptr;
        ASSERT_EQ(Media_GetAudioStreamInterface(a, &as), S_OK);
        ULONGLONG length = 0;
        ASSERT_EQ(as->GetLength(&length), S_OK);
        EXPECT_NEAR(double(length), 44100.0, 2048.0);
        std::vector<int16_t> samples(2 * 256);
        DWORD read = 1;
        EXPECT_EQ(as->ReadFrames(10 * 44100, 256, samples.data(), DWORD(samples.size() * 2), &read), S_FALSE);
        EXPECT_EQ(read, 0u);
        as->Release();
        ASSERT_EQ(Media_CloseFile(m, TRUE), S_OK);
    }
}

// A WAV or AIFF file whose header is damaged is refused with an error, not opened as a bare
// video stream. The samples here are the bytes of an H.263 stream (made by ffmpeg, wrapped by
// sox), so that a prober that guesses takes them for one.
TEST_F(MediaVideoTest, ADamagedAudioFileIsRefusedNotOpenedAsABareVideoStream) {
    if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
    const std::string stream = dir + "/pictures.h263";
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=s=176x144:r=10:d=3 -c:v h263 -f h263", stream));
    struct Case {
        const char* name;
        const char* soxType;
        const char* tag;  // what is damaged: the first occurrence of the tag becomes `into`
        const char* into;
    };
    const Case cases[] = {
        {"riff.wav", "wav", "RIFF", "RIFQ"}, {"wave.wav", "wav", "WAVE", "WAVX"}, {"fmt.wav", "wav", "fmt ", "fmq "},
        {"form.aiff", "aiff", "FORM", "FORQ"}, {"aiff.aiff", "aiff", "AIFF", "AIFX"}, {"comm.aiff", "aiff", "COMM", "COMX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        ASSERT_TRUE(kwtest::RunTool("sox -t raw -r 8000 -e signed -b 8 -c 1 '" + stream + "' -t " + c.soxType + " '" +
                                    path + "'"));
        {
            std::FILE* in = std::fopen(path.c_str(), "rb");
            ASSERT_NE(in, nullptr);
            char head[64] = {};
            const size_t got = std::fread(head, 1, sizeof head, in);
            std::fclose(in);
            const std::string text(head, got);
            ASSERT_NE(text.find(c.tag), std::string::npos);
            std::vector<BYTE> into(c.into, c.into + 4);
            ASSERT_EQ(PatchAfter(path, c.tag, 0, into), 1);
        }
        tKWMEDIA* m = nullptr;
        const HRESULT hr = MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr);
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        if (m) {
            EXPECT_EQ(Media_GetFirstStreamOfType(m, KWSTREAM_VIDEO), nullptr);
            HRESULT status = S_OK;
            char text[256] = {};
            Media_GetLastError(m, &status, text, sizeof text);
            EXPECT_TRUE(FAILED(status));
            EXPECT_NE(text[0], 0) << "the refusal says why";
        }
    }
}

}  // namespace
