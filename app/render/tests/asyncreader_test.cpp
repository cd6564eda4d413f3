// The asynchronous reader and the stage chains over WAV, Wave64 and AIFF files made by sox:
// every stage kind, seeking, purge and cancel, late blocks, and truncated or corrupt files
// ending in the error path rather than silence or a hang.
#include <gtest/gtest.h>

#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/render/asyncreader.h"
#include "app/render/mediastream.h"
#include "platform/realtime.h"
#include "platform/sync.h"
#include "testing/rtalloc.h"
#include "testing/testenv.h"

namespace {

std::string Sox(const std::string& dir, const std::string& name, const std::string& args,
                const std::string& tones = "sine 441 sine 882") {
    const std::string path = dir + "/" + name;
    const std::string cmd = "sox -n " + args + " '" + path + "' synth 2 " + tones + " 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return path;
}

WAVEFORMATEX Mix(WORD ch, DWORD rate) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    f.nChannels = ch;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 32;
    f.nBlockAlign = static_cast<WORD>(4 * ch);
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    return f;
}

class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = kwtest::MakeTempDir("asyncreader");
        tKWREADERSETTINGS s;
        s.blockBytes = 16384;
        s.poolMinBytes = 1 << 20;
        s.lateWaitMs = 10000;  // tests read what the worker delivers
        ASSERT_EQ(AsyncRead_Create(&reader_, &s), S_OK);
        g_pAsyncReader = reader_;
        AudioChain_Construct(&chain_);
    }
    void TearDown() override {
        AudioChain_Destruct(&chain_);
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
    // Reads `frames` frames in blocks from the chain.
    std::vector<float> ReadChain(LONGLONG from, LONGLONG frames, int block, HRESULT* hr = nullptr) {
        std::vector<float> all;
        const int ch = chain_.outFormat.nChannels;
        for (LONGLONG p = from; p < from + frames; p += block) {
            const LONGLONG n = std::min<LONGLONG>(block, from + frames - p);
            BYTE* buf = nullptr;
            const HRESULT r = AudioChain_Read(&chain_, p, n, &buf);
            if (hr) *hr = r;
            if (FAILED(r)) return all;
            const float* f = reinterpret_cast<const float*>(buf);
            all.insert(all.end(), f, f + size_t(n) * ch);
        }
        return all;
    }
    std::string dir_;
    tKWASYNCREADER* reader_ = nullptr;
    AudioChain chain_;
    std::vector<IKwReadAudioStream*> streams_;
};

// The same two-tone signal in every container and sample type reads back alike at unity rate,
// and alike whether the frames come through the reader's blocks or straight from the file.
TEST_F(ReaderTest, ContainersReadBackTheSameSignal) {
    struct Case {
        const char* name;
        const char* args;
    };
    const Case cases[] = {
        {"f32.wav", "-r 44100 -c 2 -e floating-point -b 32"},
        {"s16.wav", "-r 44100 -c 2 -b 16"},  {"s24.wav", "-r 44100 -c 2 -b 24"},
        {"s16.w64", "-r 44100 -c 2 -b 16 -t w64"}, {"s16.aiff", "-r 44100 -c 2 -b 16"},
        {"s24.aiff", "-r 44100 -c 2 -b 24"},
    };
    const WAVEFORMATEX mix = Mix(2, 44100);
    std::vector<float> reference;
    for (const Case& c : cases) {
        IKwReadAudioStream* s = Open(Sox(dir_, c.name, c.args));
        ASSERT_TRUE(s);
        EXPECT_EQ(KwAudioStream_Length(s), 88200) << c.name;
        ASSERT_EQ(AudioChain_Build(&chain_, 1, s, nullptr, 0, 0, 0, 1.0, 0.0, 0, FALSE, &mix, KWREAD_PLAYBACK), S_OK)
            << c.name;
        EXPECT_EQ(chain_.stageCount, 1);
        const std::vector<float> got = ReadChain(1000, 20000, 512);
        ASSERT_EQ(got.size(), size_t(20000 * 2));
        if (reference.empty()) {
            // The float file straight from the stream is the reference.
            reference.resize(got.size());
            DWORD n = 0;
            ASSERT_EQ(s->ReadFrames(1000, 20000, reference.data(), DWORD(reference.size() * sizeof(float)), &n), S_OK);
            ASSERT_EQ(n, 20000u);
            float peak = 0;
            for (float v : reference) peak = std::max(peak, std::fabs(v));
            ASSERT_GT(peak, 0.5f);
        }
        double err = 0;
        for (size_t i = 0; i < got.size(); ++i) err = std::max(err, double(std::fabs(got[i] - reference[i])));
        EXPECT_LT(err, 2e-3) << c.name;
        AudioChain_Reset(&chain_);
        AsyncRead_CancelOwnerRequests(reader_, s);
    }
}

// Each stage kind the builder makes, with what its output must show.
TEST_F(ReaderTest, ChainsBuildEveryStageKind) {
    IKwReadAudioStream* stereo = Open(Sox(dir_, "st.wav", "-r 44100 -c 2 -b 16"));
    IKwReadAudioStream* mono = Open(Sox(dir_, "mono.aiff", "-r 44100 -c 1 -b 16", "sine 441"));
    ASSERT_TRUE(stereo && mono);
    using K = AudioStageKind;
    struct Case {
        IKwReadAudioStream* stream;
        DWORD outRate;
        WORD outCh;
        double divisor, stretch;
        std::vector<K> kinds;  // from the source on
        double toneLeft;       // the left channel's frequency in the output
    };
    const Case cases[] = {
        {stereo, 44100, 2, 1.0, 0.0, {K::Source}, 441},
        {stereo, 44100, 2, 1.0, 1.0, {K::Source}, 441},
        {stereo, 48000, 2, 1.0, 0.0, {K::Source, K::Resample}, 441},
        {stereo, 44100, 2, 2.0, 0.0, {K::Source, K::Resample}, 882},
        {stereo, 44100, 2, 1.0, 1.25, {K::Source, K::OverlapAdd}, 441},
        {stereo, 44100, 2, 0.5, 1.25, {K::Source, K::OverlapAdd, K::Resample}, 220.5},
        {stereo, 44100, 2, -1.0, 0.0, {K::Source, K::Reverse}, 441},
        {mono, 44100, 2, 1.0, 0.0, {K::Source, K::Split}, 441},
        {mono, 22050, 2, 1.0, 0.8, {K::Source, K::Resample, K::OverlapAdd, K::Split}, 441},
    };
    for (const Case& c : cases) {
        const WAVEFORMATEX mix = Mix(c.outCh, c.outRate);
        ASSERT_EQ(AudioChain_Build(&chain_, 7, c.stream, nullptr, 0, 0, 0, c.divisor, c.stretch, 0, FALSE, &mix,
                                   KWREAD_PLAYBACK),
                  S_OK);
        ASSERT_EQ(chain_.stageCount, int(c.kinds.size()));
        for (size_t i = 0; i < c.kinds.size(); ++i) EXPECT_EQ(chain_.kinds[i], c.kinds[i]) << i;
        const LONGLONG from = c.divisor < 0 ? -60000 : 0;
        const std::vector<float> got = ReadChain(from, 30000, 1024);
        ASSERT_EQ(got.size(), size_t(30000) * c.outCh);
        // Frequency of the left channel over the middle of the read, from zero crossings.
        double first = -1, last = -1;
        long n = 0;
        for (size_t i = 8001; i < 30000; ++i) {
            const float a = got[(i - 1) * c.outCh], b = got[i * c.outCh];
            if (a < 0 && b >= 0) {
                const double t = double(i - 1) + a / double(a - b);
                if (first < 0) first = t;
                last = t;
                ++n;
            }
        }
        ASSERT_GT(n, 10);
        const double freq = (n - 1) / (last - first) * c.outRate;
        EXPECT_NEAR(freq, c.toneLeft, c.toneLeft * 0.002) << "case divisor " << c.divisor << " stretch " << c.stretch;
        if (c.outCh == 2 && c.stream == mono) {
            for (size_t i = 0; i < 30000; ++i) ASSERT_EQ(got[i * 2], got[i * 2 + 1]);
        }
        AudioChain_Reset(&chain_);
    }
}

TEST_F(ReaderTest, SeekingAndStartOffsetsLandOnTheSameFrames) {
    IKwReadAudioStream* s = Open(Sox(dir_, "seek.w64", "-r 44100 -c 2 -b 16 -t w64"));
    const WAVEFORMATEX mix = Mix(2, 44100);
    ASSERT_EQ(AudioChain_Build(&chain_, 1, s, nullptr, 0, 0, 0, 1.0, 0.0, 0, FALSE, &mix, KWREAD_PLAYBACK), S_OK);
    const std::vector<float> whole = ReadChain(0, 88200, 441);
    const std::vector<float> jump = ReadChain(50000, 4410, 441);  // a seek back after the end
    for (size_t i = 0; i < jump.size(); ++i) ASSERT_EQ(jump[i], whole[50000 * 2 + i]) << i;
    // Past the end: silence, not an error.
    HRESULT hr = E_FAIL;
    const std::vector<float> tail = ReadChain(88000, 1000, 500, &hr);
    EXPECT_EQ(hr, S_OK);
    for (size_t i = 400; i < tail.size(); ++i) ASSERT_EQ(tail[i], 0.0f);
    // A start time of 0.5 s (in 100 ns) moves the source by 22050 frames; negative positions are silence.
    ASSERT_EQ(AudioChain_Build(&chain_, 2, s, nullptr, 0, 5000000, 0, 1.0, 0.0, 0, FALSE, &mix, KWREAD_PLAYBACK),
              S_OK);
    const std::vector<float> moved = ReadChain(-1000, 2000, 1000);
    for (size_t i = 0; i < 2000; ++i) ASSERT_EQ(moved[2000 + i], whole[22050 * 2 + i]);
    // Wrapping continues from the start within the same block.
    ASSERT_EQ(AudioChain_Build(&chain_, 3, s, nullptr, 0, 0, 0, 1.0, 0.0, 0, TRUE, &mix, KWREAD_PLAYBACK), S_OK);
    const std::vector<float> wrapped = ReadChain(88000, 400, 400);
    for (size_t i = 0; i < 400; ++i) ASSERT_EQ(wrapped[i], whole[88000 * 2 + i]);
    for (size_t i = 400; i < 800; ++i) ASSERT_EQ(wrapped[i], whole[i - 400]);
    // A seek in an overlap-add chain restarts it at the new place: the same output as a fresh chain.
    ASSERT_EQ(AudioChain_Build(&chain_, 4, s, nullptr, 0, 0, 0, 1.0, 1.25, 2, FALSE, &mix, KWREAD_PLAYBACK), S_OK);
    ReadChain(0, 30000, 1000);
    const std::vector<float> afterSeek = ReadChain(12500, 3000, 1000);
    ASSERT_EQ(AudioChain_Build(&chain_, 5, s, nullptr, 0, 0, 0, 1.0, 1.25, 2, FALSE, &mix, KWREAD_PLAYBACK), S_OK);
    const std::vector<float> fresh = ReadChain(12500, 3000, 1000);
    EXPECT_EQ(afterSeek, fresh);
}

TEST_F(ReaderTest, CacheHitsPurgeAndCancel) {
    IKwReadAudioStream* a = Open(Sox(dir_, "a.wav", "-r 44100 -c 2 -b 16"));
    IKwReadAudioStream* b = Open(Sox(dir_, "b.aiff", "-r 44100 -c 2 -b 16"));
    HRESULT hr;
    tKWREADBLOCK* first = AsyncRead_Request(KWREAD_PLAYBACK, reader_, a, KWREAD_IO_WORKER, 0, &hr);
    ASSERT_TRUE(first);
    EXPECT_EQ(hr, 1);  // queued for the worker
    tKWREADBLOCK* again = AsyncRead_Request(KWREAD_PLAYBACK, reader_, a, KWREAD_IO_WORKER, 100, &hr);
    EXPECT_EQ(again, first);
    EXPECT_EQ(hr, S_OK);  // a hit does not repeat "in flight"
    ASSERT_TRUE(AsyncRead_WaitBlock(first, 10000));
    EXPECT_EQ(first->result, S_OK);
    AsyncRead_Release(again);
    AsyncRead_Release(first);
    for (LONGLONG p = 0; p < 88200; p += 4096) {
        for (IKwReadAudioStream* s : {a, b}) {
            // With every request slot in flight a request comes back empty: try again shortly.
            tKWREADBLOCK* blk = nullptr;
            for (int tries = 0; !blk && tries < 10000; ++tries) {
                blk = AsyncRead_Request(KWREAD_PLAYBACK, reader_, s, KWREAD_IO_WORKER, p, &hr);
                if (!blk) Sleep(1);
            }
            ASSERT_TRUE(blk);
            AsyncRead_Release(blk);
        }
    }
    tKWREADERSTATS st;
    AsyncRead_WaitIdle(reader_, 10000);
    AsyncRead_PurgeRequests(reader_, a);
    AsyncRead_GetStats(reader_, &st);
    EXPECT_EQ(st.cachedBlocks, 22u);  // b's blocks stay
    EXPECT_EQ(st.freeBlocks + st.cachedBlocks, st.blocks);
    // Cancel while reads are queued: every block comes back, none stays in flight, nothing hangs.
    for (LONGLONG p = 0; p < 88200; p += 4096) {
        tKWREADBLOCK* blk = AsyncRead_Request(KWREAD_PLAYBACK, reader_, a, KWREAD_IO_WORKER, p, &hr);
        EXPECT_TRUE(blk || hr == S_OK);
        AsyncRead_Release(blk);
    }
    AsyncRead_CancelOwnerRequests(reader_, nullptr);
    AsyncRead_GetStats(reader_, &st);
    EXPECT_EQ(st.cachedBlocks, 0u);
    EXPECT_EQ(st.freeBlocks, st.blocks);
    // A block held across a purge is freed on its last release.
    tKWREADBLOCK* held = AsyncRead_Request(KWREAD_PLAYBACK, reader_, b, KWREAD_IO_SYNC, 0, &hr);
    ASSERT_TRUE(held);
    AsyncRead_PurgeRequests(reader_, b);
    AsyncRead_GetStats(reader_, &st);
    EXPECT_EQ(st.freeBlocks, st.blocks - 1);
    AsyncRead_Release(held);
    AsyncRead_GetStats(reader_, &st);
    EXPECT_EQ(st.freeBlocks, st.blocks);
}

TEST(ReaderSettings, Clamping) {
    struct Case {
        DWORD block, limit, grow, min, slots;
        DWORD wantBlock, wantMax, wantGrow, wantMin, wantSlots;
    };
    const Case cases[] = {
        {1000, 67108864, 3145728, 4194304, 32, 4096, 16384, 768, 1536, 32},
        {5000000, 67108864, 3145728, 4194304, 100, 1048576, 64, 3, 6, 64},
        {98304, 67108864, 3145728, 4194304, 32, 98304, 682, 32, 64, 32},
        {98304, 1000, 0, 0, 0, 98304, 16, 1, 1, 1},
    };
    for (const Case& c : cases) {
        tKWREADERSETTINGS s;
        s.blockBytes = c.block;
        s.poolLimitBytes = c.limit;
        s.poolGrowBytes = c.grow;
        s.poolMinBytes = c.min;
        s.maxOutstanding = c.slots;
        AsyncRead_ApplySettings(&s);
        EXPECT_EQ(s.blockBytes, c.wantBlock);
        EXPECT_EQ(s.maxBlocks, c.wantMax);
        EXPECT_EQ(s.growBlocks, c.wantGrow);
        EXPECT_EQ(s.minBlocks, c.wantMin);
        EXPECT_EQ(s.maxOutstanding, c.wantSlots);
    }
}

// A file cut short while it plays ends the chain with the read error, not with silence or a
// hang; a header that claims more data than the file holds is bounded by the file.
TEST_F(ReaderTest, TruncatedAndCorruptFilesGiveTheErrorPath) {
    struct Case {
        const char* name;
        const char* args;
        long keepBytes;  // the file is cut to this size while playing
    };
    const Case cases[] = {
        {"cut.wav", "-r 44100 -c 2 -b 16", 100000},
        {"cut.w64", "-r 44100 -c 2 -b 16 -t w64", 150000},
        {"cut.aiff", "-r 44100 -c 2 -b 16", 120000},
    };
    const WAVEFORMATEX mix = Mix(2, 44100);
    for (const Case& c : cases) {
        const std::string path = Sox(dir_, c.name, c.args);
        IKwReadAudioStream* s = Open(path);
        ASSERT_TRUE(s);
        for (double stretch : {0.0, 1.25}) {
            ASSERT_EQ(AudioChain_Build(&chain_, 1, s, nullptr, 0, 0, 0, 1.0, stretch, 0, FALSE, &mix,
                                       KWREAD_PLAYBACK),
                      S_OK);
            HRESULT hr = E_FAIL;
            ReadChain(0, 4096, 512, &hr);
            ASSERT_EQ(hr, S_OK);
            ASSERT_EQ(truncate(path.c_str(), c.keepBytes), 0);
            ReadChain(4096, 84000, 512, &hr);
            EXPECT_EQ(hr, KW_E_READFAILED) << c.name;
            // The failed block is not cached: the next read goes to the file again and fails again.
            tKWREADERSTATS before, after;
            AsyncRead_GetStats(reader_, &before);
            ReadChain(80000, 512, 512, &hr);
            AsyncRead_GetStats(reader_, &after);
            EXPECT_EQ(hr, KW_E_READFAILED) << c.name;
            EXPECT_EQ(after.cachedBlocks, before.cachedBlocks);
            AudioChain_Reset(&chain_);
            AsyncRead_CancelOwnerRequests(reader_, s);
            Sox(dir_, c.name, c.args);  // whole again for the next chain
        }
    }
    // A header that claims a huge data chunk: the length is bounded by the file.
    const std::string path = Sox(dir_, "huge.wav", "-r 44100 -c 2 -b 16");
    FILE* f = fopen(path.c_str(), "r+b");
    ASSERT_TRUE(f);
    const unsigned char big[4] = {0xF0, 0xFF, 0xFF, 0x7F};
    fseek(f, 40, SEEK_SET);
    fwrite(big, 1, 4, f);
    fclose(f);
    IKwReadAudioStream* s = nullptr;
    if (SUCCEEDED(KwAudioStream_OpenFile(path.c_str(), &s))) {
        streams_.push_back(s);
        EXPECT_LE(KwAudioStream_Length(s), 88200);
        ASSERT_EQ(AudioChain_Build(&chain_, 1, s, nullptr, 0, 0, 0, 1.0, 1.25, 0, FALSE, &mix, KWREAD_PLAYBACK),
                  S_OK);
        HRESULT hr = E_FAIL;
        ReadChain(0, 200000, 4096, &hr);
        EXPECT_EQ(hr, S_OK);
    }
}

// A stream whose reads block until released: the audio side renders silence and counts it.
class SlowStream final : public IKwReadAudioStream {
public:
    SlowStream() {
        wfx_ = Mix(2, 44100);
        gate_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~SlowStream() { CloseHandle(gate_); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* f) override {
        *f = wfx_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLength(ULONGLONG* n) override {
        *n = 100000;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReadFrames(ULONGLONG, DWORD frames, void* dst, DWORD, DWORD* got) override {
        WaitForSingleObject(gate_, INFINITE);
        float* f = static_cast<float*>(dst);
        for (DWORD i = 0; i < frames * 2; ++i) f[i] = 0.25f;
        *got = frames;
        return S_OK;
    }
    void Open() { SetEvent(gate_); }

private:
    WAVEFORMATEX wfx_;
    HANDLE gate_;
};

TEST(ReaderLate, LateBlocksRenderAsSilenceAndAreCounted) {
    tKWREADERSETTINGS st;
    st.blockBytes = 16384;
    st.poolMinBytes = 1 << 20;
    st.lateWaitMs = 0;
    tKWASYNCREADER* reader = nullptr;
    ASSERT_EQ(AsyncRead_Create(&reader, &st), S_OK);
    g_pAsyncReader = reader;
    SlowStream slow;
    AudioChain chain;
    AudioChain_Construct(&chain);
    const WAVEFORMATEX mix = Mix(2, 44100);
    ASSERT_EQ(AudioChain_Build(&chain, 1, &slow, nullptr, 0, 0, 0, 1.0, 0.0, 0, FALSE, &mix, KWREAD_PLAYBACK), S_OK);
    BYTE* buf = nullptr;
    ASSERT_EQ(AudioChain_Read(&chain, 0, 1024, &buf), S_OK);
    for (int i = 0; i < 2048; ++i) ASSERT_EQ(reinterpret_cast<float*>(buf)[i], 0.0f);
    tKWREADERSTATS stats;
    AsyncRead_GetStats(reader, &stats);
    EXPECT_GE(stats.lateBlocks, 1);
    slow.Open();
    HRESULT hr;
    tKWREADBLOCK* blk = AsyncRead_Request(KWREAD_PLAYBACK, reader, &slow, 0, 1024, &hr);
    ASSERT_TRUE(blk);
    EXPECT_TRUE(AsyncRead_WaitBlock(blk, 10000));
    AsyncRead_Release(blk);
    ASSERT_EQ(AudioChain_Read(&chain, 1024, 1024, &buf), S_OK);
    EXPECT_EQ(reinterpret_cast<float*>(buf)[0], 0.25f);
    AudioChain_Destruct(&chain);
    g_pAsyncReader = nullptr;
    AsyncRead_Destroy(reader);
}

// The play preparation asks for its first reads and waits for the reader to be idle: that
// wait must cover reads the worker has not picked up yet.
TEST(ReaderLate, AWaitForIdlenessRightAfterARequestWaitsForItsRead) {
    tKWREADERSETTINGS st;
    st.blockBytes = 16384;
    st.poolMinBytes = 1 << 20;
    tKWASYNCREADER* reader = nullptr;
    ASSERT_EQ(AsyncRead_Create(&reader, &st), S_OK);
    SlowStream slow;
    HRESULT hr;
    tKWREADBLOCK* block = AsyncRead_Request(KWREAD_PLAYBACK, reader, &slow, KWREAD_IO_WORKER, 0, &hr);
    ASSERT_TRUE(block);
    std::thread opener([&] {
        Sleep(50);
        slow.Open();
    });
    EXPECT_TRUE(AsyncRead_WaitIdle(reader, 10000));
    EXPECT_TRUE(AsyncRead_IsComplete(block));
    opener.join();
    AsyncRead_Release(block);
    AsyncRead_Destroy(reader);
}

TEST(ReaderLate, BusySlotsNeverReadOnTheCallersThread) {
    tKWREADERSETTINGS st;
    st.blockBytes = 16384;
    st.poolMinBytes = 1 << 20;
    st.maxOutstanding = 1;
    tKWASYNCREADER* reader = nullptr;
    ASSERT_EQ(AsyncRead_Create(&reader, &st), S_OK);
    SlowStream slow;
    HRESULT hr;
    tKWREADBLOCK* first = AsyncRead_Request(KWREAD_PLAYBACK, reader, &slow, KWREAD_IO_WORKER, 0, &hr);
    ASSERT_TRUE(first);
    // The only slot is in flight (the stream blocks): the next request comes back empty at once.
    tKWREADBLOCK* second = AsyncRead_Request(KWREAD_PLAYBACK, reader, &slow, KWREAD_IO_WORKER, 50000, &hr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(hr, S_OK);
    slow.Open();
    EXPECT_TRUE(AsyncRead_WaitBlock(first, 10000));
    AsyncRead_Release(first);
    second = AsyncRead_Request(KWREAD_PLAYBACK, reader, &slow, KWREAD_IO_WORKER, 50000, &hr);
    ASSERT_TRUE(second);
    EXPECT_TRUE(AsyncRead_WaitBlock(second, 10000));
    AsyncRead_Release(second);
    AsyncRead_Destroy(reader);
}

// The pool starts at its minimum in whole growth steps and grows a step at a time while every
// block is held, up to its limit (the last step cut to fit); a project with many tracks lets it
// grow further, six blocks a track and 24 more. Blocks given back are reused before it grows.
TEST(ReaderPool, GrowsStepByStepToItsLimit) {
    struct ProjectTracks {
        explicit ProjectTracks(LONG n) { AsyncRead_SetProjectTracks(n); }
        ~ProjectTracks() { AsyncRead_SetProjectTracks(-1); }
    };
    tKWREADERSETTINGS st;
    st.blockBytes = 4096;
    st.poolLimitBytes = 20 * 4096;
    st.poolGrowBytes = 8 * 4096;
    st.poolMinBytes = 12 * 4096;  // two whole steps: 16 blocks
    tKWASYNCREADER* reader = nullptr;
    ASSERT_EQ(AsyncRead_Create(&reader, &st), S_OK);
    SlowStream slow;  // float stereo: 512 frames a block
    slow.Open();
    std::vector<tKWREADBLOCK*> held;
    auto blocks = [&] {
        tKWREADERSTATS stats;
        AsyncRead_GetStats(reader, &stats);
        return stats.blocks;
    };
    auto hold = [&] {
        HRESULT hr = E_FAIL;
        tKWREADBLOCK* b =
            AsyncRead_Request(KWREAD_PLAYBACK, reader, &slow, KWREAD_IO_SYNC, LONGLONG(held.size()) * 512, &hr);
        if (b) held.push_back(b);
        return std::make_pair(b != nullptr, hr);
    };
    EXPECT_EQ(blocks(), 16u);
    const struct {
        DWORD held, blocks;
    } steps[] = {{16, 16}, {17, 20}, {20, 20}};
    for (const auto& step : steps) {
        while (held.size() < step.held) ASSERT_TRUE(hold().first) << held.size();
        EXPECT_EQ(blocks(), step.blocks) << step.held;
    }
    // At the limit with every block held: nothing now, no error (try later).
    EXPECT_EQ(hold(), std::make_pair(false, HRESULT(S_OK)));
    {
        ProjectTracks tracks(2);  // 6 x 2 + 24 = 36 blocks
        for (DWORD want : {28u, 36u}) {
            for (DWORD n = 0; n < 8; ++n) ASSERT_TRUE(hold().first) << held.size();
            EXPECT_EQ(blocks(), want);
        }
        EXPECT_EQ(hold(), std::make_pair(false, HRESULT(S_OK)));
    }
    // Given back, blocks are reused: the pool does not grow for them.
    AsyncRead_Release(held.back());
    held.pop_back();
    HRESULT hr = E_FAIL;
    tKWREADBLOCK* again = AsyncRead_Request(KWREAD_PLAYBACK, reader, &slow, KWREAD_IO_SYNC, 90000, &hr);
    ASSERT_TRUE(again);
    EXPECT_EQ(blocks(), 36u);
    AsyncRead_Release(again);
    for (tKWREADBLOCK* b : held) AsyncRead_Release(b);
    tKWREADERSTATS stats;
    AsyncRead_GetStats(reader, &stats);
    EXPECT_EQ(stats.freeBlocks + stats.cachedBlocks, 36u);
    AsyncRead_Destroy(reader);
}

TEST(AudioChainState, UnbuiltAndFailedChainsAreNotRead) {
    AudioChain chain;
    AudioChain_Construct(&chain);
    BYTE* buf = nullptr;
    EXPECT_EQ(AudioChain_Read(&chain, 0, 10, &buf), E_UNEXPECTED);
    SlowStream slow;
    slow.Open();
    const WAVEFORMATEX mix = Mix(2, 44100);
    // A tempo-following loop needs the project tempo (checked before the record is touched);
    // a bad stretch preset fails the build.
    const auto* loop = reinterpret_cast<const tKWLOOPINFO*>(&mix);
    EXPECT_EQ(AudioChain_Build(&chain, 1, &slow, loop, 0, 0, 0, 1.0, 0.0, 0, FALSE, &mix, 1), E_INVALIDARG);
    EXPECT_EQ(AudioChain_Read(&chain, 0, 10, &buf), E_UNEXPECTED);
    EXPECT_EQ(AudioChain_Build(&chain, 1, &slow, nullptr, 0, 0, 0, 1.0, 1.5, 40, FALSE, &mix, 1), E_FAIL);
    EXPECT_EQ(AudioChain_Read(&chain, 0, 10, &buf), E_UNEXPECTED);
    AudioChain_Destruct(&chain);
}

}  // namespace

namespace {

// Float frames in memory under whatever format a file may claim: channel c holds (c + 1) / 16
// times a sine of 100 frames' period when bit c of `fed` is set, else silence.
class ClaimStream final : public IKwReadAudioStream {
public:
    ClaimStream(WORD channels, DWORD rate, ULONGLONG frames, DWORD fed = 0xFFFFFFFFu) : frames_(frames), fed_(fed) {
        wfx_ = Mix(channels, rate);
        wfx_.nAvgBytesPerSec = DWORD(std::min<ULONGLONG>(ULONGLONG(wfx_.nBlockAlign) * rate, 0xFFFFFFFFull));
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* f) override {
        *f = wfx_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLength(ULONGLONG* n) override {
        *n = frames_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReadFrames(ULONGLONG first, DWORD count, void* dst, DWORD size, DWORD* got) override {
        const DWORD ch = wfx_.nChannels;
        const DWORD n = DWORD(std::min<ULONGLONG>({count, first < frames_ ? frames_ - first : 0, size / (4 * ch)}));
        float* f = static_cast<float*>(dst);
        for (DWORD i = 0; i < n; ++i)
            for (DWORD c = 0; c < ch; ++c) f[i * ch + c] = (fed_ >> c) & 1 ? Sample(first + i, c) : 0.0f;
        *got = n;
        return S_OK;
    }
    static float Sample(ULONGLONG frame, DWORD channel) {
        return float(channel + 1) / 16.0f * float(std::sin(2.0 * M_PI * double(frame % 100) / 100.0));
    }

private:
    WAVEFORMATEX wfx_;
    ULONGLONG frames_;
    DWORD fed_;
};

// A file of more than two channels folds down to the stereo mix: a 7.1 file whose tone sits
// in its centre channel alone plays at -3 dB on both sides (also resampled), and a 5.1 file
// with every channel fed gives front + 0.7071 x (centre + its surround) on each side, the LFE
// left out; a 3.0 file adds its centre at -3 dB.
TEST_F(ReaderTest, AWideFileFoldsDownToStereo) {
    const double g = std::sqrt(0.5);
    for (const DWORD outRate : {44100u, 48000u}) {
        SCOPED_TRACE(outRate);
        ClaimStream centre(8, 44100, 50000, 1u << 2);
        const WAVEFORMATEX mix = Mix(2, outRate);
        ASSERT_EQ(AudioChain_Build(&chain_, 1, &centre, nullptr, 0, 0, 0, 1.0, 0.0, 0, FALSE, &mix, KWREAD_PLAYBACK),
                  S_OK);
        EXPECT_EQ(chain_.kinds[1], AudioStageKind::FoldDown);
        ASSERT_EQ(chain_.outFormat.nChannels, 2);
        const std::vector<float> got = ReadChain(0, 20000, 1024);
        double sl = 0, sr = 0, want = 0;
        for (size_t i = 2000; i < 18000; ++i) {
            sl += double(got[2 * i]) * got[2 * i];
            sr += double(got[2 * i + 1]) * got[2 * i + 1];
            const double c = ClaimStream::Sample(i, 2);
            want += c * c;
        }
        const double left = 10 * std::log10(sl / want), right = 10 * std::log10(sr / want);
        std::printf("7.1 centre-only tone in a %u Hz mix: left %.3f dB, right %.3f dB\n", outRate, left, right);
        EXPECT_NEAR(left, -3.01, 0.05);
        EXPECT_NEAR(right, -3.01, 0.05);
        if (outRate == 44100) {
            for (size_t i = 0; i < 20000; ++i) ASSERT_NEAR(got[2 * i], g * ClaimStream::Sample(i, 2), 1e-6) << i;
        }
        AudioChain_Reset(&chain_);
        AsyncRead_CancelOwnerRequests(reader_, nullptr);
    }
    struct Case {
        WORD channels;
        double left[8], right[8];
    };
    const Case cases[] = {{6, {1, 0, g, 0, g, 0}, {0, 1, g, 0, 0, g}}, {3, {1, 0, g}, {0, 1, g}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        ClaimStream all(c.channels, 44100, 50000);
        const WAVEFORMATEX mix = Mix(2, 44100);
        ASSERT_EQ(AudioChain_Build(&chain_, 2, &all, nullptr, 0, 0, 0, 1.0, 0.0, 0, FALSE, &mix, KWREAD_PLAYBACK), S_OK);
        const std::vector<float> got = ReadChain(0, 5000, 1024);
        for (size_t i = 0; i < 5000; ++i) {
            double l = 0, r = 0;
            for (WORD k = 0; k < c.channels; ++k) {
                l += c.left[k] * ClaimStream::Sample(i, k);
                r += c.right[k] * ClaimStream::Sample(i, k);
            }
            ASSERT_NEAR(got[2 * i], l, 1e-6) << i;
            ASSERT_NEAR(got[2 * i + 1], r, 1e-6) << i;
        }
        AudioChain_Reset(&chain_);
        AsyncRead_CancelOwnerRequests(reader_, nullptr);
    }
}

// The sample rate a file claims is bounded: beyond what audio files hold it is refused (no
// chain to read), and at the bounds themselves the output stays finite and no louder than
// the file.
TEST_F(ReaderTest, ClaimedSampleRatesAreBounded) {
    const WAVEFORMATEX mix = Mix(2, 44100);
    for (const DWORD rate : {1u, 999u, 768001u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(rate);
        ClaimStream s(2, rate, 50000);
        EXPECT_EQ(AudioChain_Build(&chain_, 1, &s, nullptr, 0, 0, 0, 1.0, 0.0, 0, FALSE, &mix, KWREAD_PLAYBACK),
                  KW_E_UNPLAYABLE);
        BYTE* buf = nullptr;
        EXPECT_TRUE(FAILED(AudioChain_Read(&chain_, 0, 512, &buf)));
    }
    for (const DWORD rate : {KWCHAIN_MIN_RATE, KWCHAIN_MAX_RATE}) {
        SCOPED_TRACE(rate);
        ClaimStream s(2, rate, 400000);
        ASSERT_EQ(AudioChain_Build(&chain_, 1, &s, nullptr, 0, 0, 0, 1.0, 0.0, 0, FALSE, &mix, KWREAD_PLAYBACK), S_OK);
        const std::vector<float> got = ReadChain(0, 8192, 1024);
        ASSERT_EQ(got.size(), size_t(8192 * 2));
        for (const float v : got) {
            ASSERT_TRUE(std::isfinite(v));
            ASSERT_LE(std::fabs(v), 0.25f);
        }
        AudioChain_Reset(&chain_);
        AsyncRead_CancelOwnerRequests(reader_, nullptr);
    }
}

}  // namespace

namespace {

// The pool grown ahead, off the audio threads: an audio thread's requests for that many
// blocks then allocate nothing; a reserve never passes the pool's limit.
TEST(ReaderPool, AReserveMakesTheBlocksTheAudioThreadsAskFor) {
    tKWREADERSETTINGS st;
    st.blockBytes = 4096;
    st.poolLimitBytes = 48 * 4096;
    st.poolGrowBytes = 8 * 4096;
    st.poolMinBytes = 8 * 4096;
    st.maxOutstanding = 48;  // every request's read may be in flight at once
    tKWASYNCREADER* reader = nullptr;
    ASSERT_EQ(AsyncRead_Create(&reader, &st), S_OK);
    EXPECT_EQ(AsyncRead_Reserve(reader, 40), 40u);
    SlowStream slow;
    slow.Open();
    std::vector<tKWREADBLOCK*> held;
    held.reserve(40);
    const long long before = kwtest::RealTimeAllocations();
    {
        KwRealTimeScope realTime;
        for (int i = 0; i < 40; ++i) {
            HRESULT hr = E_FAIL;
            if (tKWREADBLOCK* b = AsyncRead_Request(KWREAD_PLAYBACK, reader, &slow, KWREAD_IO_WORKER, i * 512, &hr))
                held.push_back(b);
        }
    }
    EXPECT_EQ(kwtest::RealTimeAllocations() - before, 0);
    EXPECT_EQ(held.size(), 40u);
    for (tKWREADBLOCK* b : held) {
        AsyncRead_WaitBlock(b, 10000);
        AsyncRead_Release(b);
    }
    EXPECT_EQ(AsyncRead_Reserve(reader, 1000), 48u);
    AsyncRead_Destroy(reader);
}

// An audio thread that finds every block held gets none: it allocates nothing and counts the
// shortage. The next reserve off the audio threads grows the pool by a step for it (once for
// the shortages met since the last), beside the six blocks a track it keeps for the project.
TEST(ReaderPool, AnAudioThreadFindingNoBlockCountsAShortageInsteadOfGrowingThePool) {
    tKWREADERSETTINGS st;
    st.blockBytes = 4096;
    st.poolLimitBytes = 64 * 4096;
    st.poolGrowBytes = 8 * 4096;
    st.poolMinBytes = 24 * 4096;
    tKWASYNCREADER* reader = nullptr;
    ASSERT_EQ(AsyncRead_Create(&reader, &st), S_OK);
    SlowStream slow;
    slow.Open();
    std::vector<tKWREADBLOCK*> held;
    auto request = [&](bool audioThread, HRESULT* hr) {
        std::optional<KwRealTimeScope> realTime;
        if (audioThread) realTime.emplace();
        return AsyncRead_Request(KWREAD_PLAYBACK, reader, &slow, KWREAD_IO_SYNC, LONGLONG(held.size()) * 512, hr);
    };
    auto stats = [&] {
        tKWREADERSTATS s;
        AsyncRead_GetStats(reader, &s);
        return s;
    };
    HRESULT hr = E_FAIL;
    while (held.size() < 24) held.push_back(request(false, &hr));
    ASSERT_EQ(stats().blocks, 24u);
    for (int i = 0; i < 2; ++i) {
        const long long before = kwtest::RealTimeAllocations();
        hr = E_FAIL;
        EXPECT_EQ(request(true, &hr), nullptr);
        EXPECT_EQ(hr, S_OK);  // try later, not an error
        EXPECT_EQ(kwtest::RealTimeAllocations() - before, 0);
    }
    EXPECT_EQ(stats().blocks, 24u);
    EXPECT_EQ(stats().shortages, 2);
    // No track needs more than there are; the shortages make one step, and only once.
    EXPECT_EQ(AsyncRead_ReserveForTracks(reader, 0), 32u);
    EXPECT_EQ(AsyncRead_ReserveForTracks(reader, 0), 32u);
    tKWREADBLOCK* b = request(true, &hr);
    ASSERT_NE(b, nullptr);
    held.push_back(b);
    // Ten tracks: 84 blocks, past the pool limit (the last step cut to fit).
    EXPECT_EQ(AsyncRead_ReserveForTracks(reader, 10), 84u);
    AsyncRead_SetProjectTracks(-1);
    for (tKWREADBLOCK* h : held) AsyncRead_Release(h);
    AsyncRead_Destroy(reader);
}

}  // namespace
