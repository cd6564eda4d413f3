// The reader's overlapped, sector-aligned file reads (against the stream's own reads, with
// cancel in flight and the worker fallback), the read client over sox-made files (sync and
// read-ahead modes, end of stream, truncated file), page touching of memory-resident media,
// and the signal helpers kept with the reader.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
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
        EXPECT_EQ(client->Read(0, 10, one, 1, &n, 2.0, 0.0), E_NOTIMPL);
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
