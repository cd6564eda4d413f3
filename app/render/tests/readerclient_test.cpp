// The reader's overlapped, sector-aligned file reads (against the stream's own reads, with
// cancel in flight and the worker fallback), the read client over sox-made files (sync and
// read-ahead modes, end of stream, truncated file), its scaled reads of recorded speech
// against an interpolation of sox's own decoding, page touching of memory-resident media,
// and the signal helpers kept with the reader.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/render/asyncreader.h"
#include "app/render/readersignal.h"
#include "platform/sync.h"
#include "testing/testenv.h"

namespace {

std::string Sox(const std::string& dir, const std::string& name, const std::string& args) {
    const std::string path = dir + "/" + name;
    const std::string cmd = "sox -n " + args + " '" + path + "' synth 2 sine 441 sine 882 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return path;
}

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("sox --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
        dir_ = kwtest::MakeTempDir("readerclient");
        Make(FALSE);
    }
    void Make(BOOL disableOverlapped) {
        if (reader_) {
            g_pAsyncReader = nullptr;
            AsyncRead_Destroy(reader_);
        }
        tKWREADERSETTINGS s;
        s.blockBytes = 16384;
        s.poolMinBytes = 1 << 20;
        s.disableOverlapped = disableOverlapped;
        ASSERT_EQ(AsyncRead_Create(&reader_, &s), S_OK);
        g_pAsyncReader = reader_;
    }
    void TearDown() override {
        AsyncRead_SetRenderPrepared(FALSE);
        g_pAsyncReader = nullptr;
        AsyncRead_Destroy(reader_);
        for (IKwReadAudioStream* s : streams_) KwAudioStream_Close(s);
    }
    IKwReadAudioStream* Open(const std::string& path) {
        IKwReadAudioStream* s = nullptr;
        EXPECT_EQ(KwAudioStream_OpenFile(path.c_str(), &s), S_OK) << path;
        if (s) streams_.push_back(s);
        return s;
    }
    std::vector<BYTE> Frames(IKwReadAudioStream* s, LONGLONG from, DWORD n) {
        const WORD align = KwAudioStream_Format(s).nBlockAlign;
        std::vector<BYTE> b(size_t(n) * align);
        DWORD got = 0;
        EXPECT_EQ(s->ReadFrames(ULONGLONG(from), n, b.data(), DWORD(b.size()), &got), S_OK);
        b.resize(size_t(got) * align);
        return b;
    }
    std::string dir_;
    tKWASYNCREADER* reader_ = nullptr;
    std::vector<IKwReadAudioStream*> streams_;
};

// 24-bit stereo frames (6 bytes) never fall on sector boundaries: each block starts at the
// sector below the asked frame and still hands out whole frames equal to the stream's.
TEST_F(ClientTest, OverlappedReadsAreSectorAlignedAndHoldTheStreamsFrames) {
    IKwReadAudioStream* s = Open(Sox(dir_, "s24.wav", "-r 44100 -c 2 -b 24"));
    ASSERT_TRUE(s);
    auto* file = dynamic_cast<IKwAudioStreamFileAccess*>(s);
    ASSERT_TRUE(file && file->OverlappedFile() != INVALID_HANDLE_VALUE);
    const WORD align = KwAudioStream_Format(s).nBlockAlign;
    for (LONGLONG p : {0LL, 1LL, 1000LL, 12345LL, 88199LL}) {
        HRESULT hr = E_FAIL;
        tKWREADBLOCK* b = AsyncRead_Request(KWREAD_PLAYBACK, reader_, s, KWREAD_IO_ASYNC, p, &hr);
        ASSERT_TRUE(b) << p;
        ASSERT_TRUE(AsyncRead_WaitBlock(b, 10000));
        ASSERT_EQ(b->result, S_OK);
        EXPECT_LE(b->firstFrame, p);
        EXPECT_LT(p, b->firstFrame + b->frameCount);
        const ULONGLONG readAt =
            file->DataOffset() + ULONGLONG(b->firstFrame) * align - ULONGLONG(b->validData - b->data);
        EXPECT_EQ(readAt % 2048, 0u) << p;
        const DWORD n = DWORD(std::min<LONGLONG>(b->firstFrame + b->frameCount, KwAudioStream_Length(s)) - b->firstFrame);
        const std::vector<BYTE> want = Frames(s, b->firstFrame, n);
        ASSERT_EQ(want.size(), size_t(n) * align);
        EXPECT_EQ(std::memcmp(b->validData, want.data(), want.size()), 0) << p;
        // Past the stream's end the block holds silence.
        for (DWORD k = n * align; k < b->byteCount; ++k) ASSERT_EQ(b->validData[k], 0);
        AsyncRead_Release(b);
    }
    // With overlapped reads disabled the worker reads blocks that start at the asked frame.
    Make(TRUE);
    HRESULT hr = E_FAIL;
    tKWREADBLOCK* b = AsyncRead_Request(KWREAD_PLAYBACK, reader_, s, KWREAD_IO_ASYNC, 12345, &hr);
    ASSERT_TRUE(b);
    EXPECT_EQ(hr, 1);
    ASSERT_TRUE(AsyncRead_WaitBlock(b, 10000));
    EXPECT_EQ(b->firstFrame, 12345);
    EXPECT_EQ(b->validData, b->data);
    AsyncRead_Release(b);
}

TEST_F(ClientTest, CancelWithOverlappedReadsInFlightReturnsEveryBlock) {
    IKwReadAudioStream* s = Open(Sox(dir_, "c.wav", "-r 44100 -c 2 -b 16"));
    ASSERT_TRUE(s);
    for (int round = 0; round < 20; ++round) {
        for (LONGLONG p = 0; p < 88200; p += 4096) {
            HRESULT hr = E_FAIL;
            tKWREADBLOCK* b = AsyncRead_Request(KWREAD_PLAYBACK, reader_, s, KWREAD_IO_ASYNC, p, &hr);
            EXPECT_TRUE(b || SUCCEEDED(hr));
            AsyncRead_Release(b);
        }
        AsyncRead_CancelOwnerRequests(reader_, s);
        tKWREADERSTATS st;
        AsyncRead_GetStats(reader_, &st);
        ASSERT_EQ(st.cachedBlocks, 0u);
        ASSERT_EQ(st.freeBlocks, st.blocks);
    }
}

TEST_F(ClientTest, ClientReadsTheStreamInBothModes) {
    const std::string path = Sox(dir_, "cl.aiff", "-r 44100 -c 2 -b 16");
    IKwReadAudioStream* s = Open(path);
    ASSERT_TRUE(s);
    const std::vector<BYTE> whole = Frames(s, 0, 88200);
    for (BOOL prepared : {FALSE, TRUE}) {
        AsyncRead_SetRenderPrepared(prepared);
        CKwReadClient* client = nullptr;
        ASSERT_EQ(AsyncRead_InitClient(&client, s), S_OK);
        EXPECT_EQ(client->StreamIndex(), -1);
        EXPECT_EQ(client->LengthFrames(), 88200);
        EXPECT_EQ(client->Format()->nBlockAlign, 4);
        char name[512];
        ASSERT_EQ(client->GetFileName(name, sizeof name), S_OK);
        EXPECT_EQ(std::string(name), path);
        std::vector<BYTE> got;
        LONGLONG p = 0;
        while (p < 88200) {
            BYTE buf[1000 * 4];
            DWORD n = 0;
            ASSERT_EQ(client->Read(p, 8000, buf, 1000, &n, 1.0, 0.0), S_OK) << p;
            ASSERT_GT(n, 0u);
            got.insert(got.end(), buf, buf + n * 4);
            p += n;
        }
        EXPECT_TRUE(got == whole) << "prepared " << prepared;
        DWORD n = 7;
        BYTE one[4];
        EXPECT_EQ(client->Read(88200, 10, one, 1, &n, 1.0, 0.0), S_OK);
        EXPECT_EQ(n, 0u);
        delete client;
        AsyncRead_CancelOwnerRequests(reader_, s);
    }
    // The file cut short: the client's read fails instead of handing out silence.
    ASSERT_EQ(truncate(path.c_str(), 100000), 0);
    CKwReadClient* client = nullptr;
    ASSERT_EQ(AsyncRead_InitClient(&client, s), S_OK);
    BYTE buf[4096];
    DWORD n = 0;
    EXPECT_EQ(client->Read(60000, 1024, buf, 1024, &n, 1.0, 0.0), KW_E_READFAILED);
    delete client;
}

// Interleaved 32-bit float frames of a file as sox decodes it: an independent reading of the
// same samples the reader serves.
std::vector<float> SoxDecode(const std::string& path) {
    const std::string raw = path + ".f32";
    const std::string cmd = "sox '" + path + "' -t raw -e floating-point -b 32 '" + raw + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<float> v;
    if (FILE* f = fopen(raw.c_str(), "rb")) {
        float buf[4096];
        size_t n;
        while ((n = fread(buf, sizeof(float), 4096, f)) > 0) v.insert(v.end(), buf, buf + n);
        fclose(f);
    }
    return v;
}

// What a scaled read must give, computed in double from the decoded frames: output frame q
// of the stream stretched by `scale` lies at stream position q / scale, between frames i and
// i + 1 (silence after the last), for every q below length x scale.
std::vector<double> Interpolated(const std::vector<float>& s, int ch, double scale) {
    const int64_t len = int64_t(s.size()) / ch;
    std::vector<double> out;
    for (int64_t q = 0; double(q) < double(len) * scale; ++q) {
        const double x = double(q) / scale;
        const auto i = int64_t(x);
        if (i >= len) break;
        const double t = x - double(i);
        for (int c = 0; c < ch; ++c) {
            const double a = s[size_t(i * ch + c)];
            const double b = i + 1 < len ? s[size_t((i + 1) * ch + c)] : 0.0;
            out.push_back(a + (b - a) * t);
        }
    }
    return out;
}

// Recorded speech (broadband, with silences and onsets) in several layouts, read scaled in
// pieces of awkward sizes that cross every block boundary, with and without read-ahead, and
// compared frame by frame with the independent interpolation.
TEST_F(ClientTest, ScaledReadsMatchAnInterpolationOfTheDecodedFile) {
    if (std::system("espeak-ng --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "espeak-ng is not installed";
    const std::string speech = dir_ + "/speech.wav";
    ASSERT_EQ(std::system(("espeak-ng -w '" + speech + "' 'Scaled reads of recorded speech, seven times over.'")
                              .c_str()),
              0);
    struct Case {
        const char* name;
        const char* layout;  // sox output options and effects applied to the speech
        int channels;
        double factor, second;
    } cases[] = {
        {"up.wav", "-r 44100 -c 2 -b 16 %s remix 1 1v-0.7", 2, 48000.0 / 44100.0, 0.0},
        {"down.wav", "-r 48000 -c 1 -b 24 %s", 1, 0.5, 0.0},
        {"three.w64", "-r 22050 -b 16 %s remix 1 1v-0.5 1v0.25", 3, 1.25, 0.8},  // scale 1: float frames as they are
        // sox decodes float WAVE files as they are (its Wave64 reader scales float to the peak).
        {"float.wav", "-r 32000 -c 2 -e floating-point -b 32 %s remix 1v0.5 1", 2, 0.6, 2.5},
        {"slow.aiff", "-r 11025 -c 2 -b 16 %s remix 1 1v0.3", 2, 3.3, 0.0},
    };
    for (const Case& c : cases) {
        char effects[256];
        std::snprintf(effects, sizeof effects, c.layout, ("'" + dir_ + "/" + c.name + "'").c_str());
        const std::string cmd = "sox '" + speech + "' " + effects + " 2>/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        IKwReadAudioStream* s = Open(dir_ + "/" + c.name);
        ASSERT_TRUE(s) << c.name;
        ASSERT_EQ(KwAudioStream_Format(s).nChannels, c.channels) << c.name;
        const double scale = c.factor * (c.second != 0.0 ? c.second : 1.0);
        const std::vector<double> want = Interpolated(SoxDecode(dir_ + "/" + c.name), c.channels, scale);
        ASSERT_GT(want.size(), 20000u) << c.name;
        for (BOOL prepared : {FALSE, TRUE}) {
            AsyncRead_SetRenderPrepared(prepared);
            CKwReadClient* client = nullptr;
            ASSERT_EQ(AsyncRead_InitClient(&client, s), S_OK);
            std::vector<float> got;
            const DWORD pieces[] = {1000, 1, 4093, 517, 2};
            std::vector<float> buf(4096 * c.channels);
            LONGLONG p = 0;
            HRESULT hr = S_OK;
            for (int k = 0; hr == S_OK; ++k) {
                const DWORD ask = pieces[k % 5];
                DWORD n = 0;
                hr = client->Read(p, 2 * ask, buf.data(), ask, &n, c.factor, c.second);
                if (n == 0) break;
                ASSERT_LE(n, ask);
                got.insert(got.end(), buf.begin(), buf.begin() + n * c.channels);
                p += n;
            }
            ASSERT_EQ(hr, S_OK) << c.name;
            ASSERT_EQ(got.size(), want.size()) << c.name << " prepared " << prepared;
            size_t worst = 0;
            for (size_t k = 0; k < got.size(); ++k)
                if (std::fabs(got[k] - want[k]) > std::fabs(got[worst] - want[worst])) worst = k;
            // One rounding to float of values within [-1, 1].
            EXPECT_NEAR(got[worst], want[worst], 1e-6) << c.name << " sample " << worst << " prepared " << prepared;
            // At and past the scaled end: nothing, and no error.
            DWORD n = 9;
            EXPECT_EQ(client->Read(p, 10, buf.data(), 10, &n, c.factor, c.second), S_OK);
            EXPECT_EQ(n, 0u);
            delete client;
            AsyncRead_CancelOwnerRequests(reader_, s);
        }
        AsyncRead_SetRenderPrepared(FALSE);
    }
}

TEST_F(ClientTest, ScaledReadsRefuseScalesThatAreNotPositive) {
    IKwReadAudioStream* s = Open(Sox(dir_, "f.wav", "-r 44100 -c 2 -b 16"));
    ASSERT_TRUE(s);
    CKwReadClient* client = nullptr;
    ASSERT_EQ(AsyncRead_InitClient(&client, s), S_OK);
    float buf[64];
    const struct {
        double factor, second;
    } bad[] = {{0.0, 0.0}, {-2.0, 0.0}, {2.0, -1.0}, {NAN, 0.0}, {1.0, INFINITY}, {1e-320, 1e-10}};
    for (const auto& b : bad) {
        DWORD n = 5;
        EXPECT_EQ(client->Read(0, 16, buf, 16, &n, b.factor, b.second), E_INVALIDARG) << b.factor << " " << b.second;
        EXPECT_EQ(n, 0u);
    }
    // A tiny but valid scale leaves a stream of a few frames (88,200 x 1e-4 = 8.82: positions
    // 0 to 8), each from its own block, read like any other.
    LONGLONG p = 0;
    for (DWORD n = 1; n > 0; p += n) ASSERT_EQ(client->Read(p, 16, buf + 2 * p, 16, &n, 1e-4, 0.0), S_OK) << p;
    EXPECT_EQ(p, 9);
    delete client;
}

TEST_F(ClientTest, TouchJobsReadReadOnlyMemory) {
    const size_t bytes = 64 * 4096;
    void* map = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    const BYTE* start = static_cast<const BYTE*>(map);
    EXPECT_EQ(AsyncRead_QueueTouch(reader_, start, start + bytes), S_OK);
    EXPECT_EQ(AsyncRead_QueueTouch(reader_, start + 100, start + 5000), S_OK);
    EXPECT_EQ(AsyncRead_QueueTouch(reader_, start + 10, start), E_INVALIDARG);
    AsyncRead_TouchPages(start, start + bytes);
    // The mapping must outlive the queued jobs.
    tKWREADERSTATS st{};
    for (int i = 0; i < 10000 && st.touches < 2; ++i) {
        Sleep(1);
        AsyncRead_GetStats(reader_, &st);
    }
    EXPECT_EQ(st.touches, 2);
    munmap(map, bytes);
}

TEST(ReaderSignal, InterpolationAndCrossfade) {
    // A ramp: linear and cubic B-spline walks both reproduce straight lines exactly.
    std::vector<float> ramp(64), stereo(128);
    for (int i = 0; i < 64; ++i) ramp[i] = float(i), stereo[2 * i] = float(i), stereo[2 * i + 1] = float(-i);
    float out[40];
    Reader_InterpolateLinear(out, ramp.data(), 40, 1, 1.0, 0.75);
    for (int k = 0; k < 40; ++k) EXPECT_NEAR(out[k], 1.0 + 0.75 * k, 1e-5) << k;
    Reader_InterpolateCubic(out, ramp.data(), 40, 1, 1.25, 0.5);
    for (int k = 0; k < 40; ++k) EXPECT_NEAR(out[k], 1.25 + 0.5 * k, 1e-4) << k;
    Reader_InterpolateLinear(out, stereo.data(), 20, 2, 2.5, 1.0);
    EXPECT_NEAR(out[0], 2.5f, 1e-6);
    EXPECT_NEAR(out[1], -2.5f, 1e-6);
    // Whole positions copy the sample even where the B-spline would smooth it.
    std::vector<float> spike(8, 0.0f);
    spike[3] = 1.0f;
    Reader_InterpolateCubic(out, spike.data(), 1, 1, 3.0, 1.0);
    EXPECT_EQ(out[0], 1.0f);
    out[0] = 42.0f;
    Reader_InterpolateLinear(out, ramp.data(), 1, 3, 0.0, 1.0);
    EXPECT_EQ(out[0], 42.0f);

    // Equal power: total 100, fade 20 centred on 50: frames with f <= 0.4 are a, f >= 0.6 are b,
    // and in between the two gains keep a^2 + b^2 = 1.
    std::vector<float> a(100, 1.0f), b(100, 0.5f), x(100);
    Reader_EqualPowerCrossfade(x.data(), a.data(), b.data(), 0, 100, 20, 100, 1);
    EXPECT_EQ(x[38], 1.0f);  // f = 0.39
    EXPECT_EQ(x[59], 0.5f);  // f = 0.60
    const double xm = (0.5 - 0.4) / 0.2;
    EXPECT_NEAR(x[49], std::sqrt(1 - xm) + 0.5 * std::sqrt(xm), 1e-6);
    std::vector<float> ones(100, 1.0f), zeros(100, 0.0f), y(100), z(100);
    Reader_EqualPowerCrossfade(y.data(), ones.data(), zeros.data(), 0, 100, 20, 100, 1);
    Reader_EqualPowerCrossfade(z.data(), zeros.data(), ones.data(), 0, 100, 20, 100, 1);
    for (int i = 0; i < 100; ++i) EXPECT_NEAR(double(y[i]) * y[i] + double(z[i]) * z[i], 1.0, 1e-6) << i;
}

TEST(ReaderSignal, AntiAliasFilterPassesLowAndStopsHigh) {
    for (double ratio : {0.5, 2.0}) {
        tKWIIR_FILTER f[2] = {};
        ASSERT_EQ(Reader_DesignAntiAlias(ratio, &f[0]), 0);
        // Cut-off at 0.225 of the rate for both: 0.05 passes, 0.4 is stopped.
        auto level = [&](double freq) {
            tKWIIR_FILTER g = f[0];
            std::vector<float> in(8000), out(8000);
            for (int i = 0; i < 8000; ++i) in[i] = float(std::sin(2 * M_PI * freq * i));
            KwIIR_ProcessFloat(out.data(), in.data(), 8000, 1, &g);
            double peak = 0;
            for (int i = 4000; i < 8000; ++i) peak = std::max(peak, std::fabs(double(out[i])));
            return peak;
        };
        EXPECT_NEAR(level(0.05), 1.0, 0.05) << ratio;
        EXPECT_LT(level(0.4), 0.01) << ratio;
    }
}

}  // namespace
