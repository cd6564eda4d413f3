// The metronome: its built-in clicks from the program's WAVE resources, accent and normal
// clicks on the tempo's beat grid at 100 and 137 BPM at two output rates, silence inside a
// loop shorter than a beat, the start offset, and the user's click files (one that cannot be
// used keeps its place and the built-in click stands in).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/record/metronome.h"
#include "platform/files.h"
#include "platform/realtime.h"
#include "testing/rtalloc.h"
#include "testing/tools.h"

namespace {

WAVEFORMATEX Float2(DWORD rate) { return KwEngine_FloatFormat(2, rate); }

struct MetronomeFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(Metronome_Create(), 1);
        Metronome_SetMixType(WAVE_FORMAT_IEEE_FLOAT, 32);
    }
    void TearDown() override { Metronome_Destroy(); }

    // frames frames from position in blocks of block frames (silent blocks as zeros).
    static std::vector<float> Render(LONGLONG position, LONGLONG frames, DWORD rate, LONG block = 1000) {
        const WAVEFORMATEX f = Float2(rate);
        std::vector<float> out(size_t(frames) * 2, 0.0f);
        for (LONGLONG at = 0; at < frames; at += block) {
            const LONG n = LONG(std::min<LONGLONG>(block, frames - at));
            const LONG r = Metronome_Render(position + at, out.data() + size_t(at) * 2, n, &f, nullptr);
            EXPECT_TRUE(r == n || r == KWMIXCB_NOTHING);
        }
        return out;
    }
};

std::vector<float> Slice(const std::vector<float>& v, LONGLONG from, LONGLONG frames) {
    return std::vector<float>(v.begin() + from * 2, v.begin() + (from + frames) * 2);
}

bool Silent(const std::vector<float>& v, LONGLONG from, LONGLONG to) {
    for (LONGLONG i = from * 2; i < to * 2; ++i)
        if (v[size_t(i)] != 0.0f) return false;
    return true;
}

TEST_F(MetronomeFixture, TheBuiltInClicksComeFromTheProgramsResources) {
    const WAVEFORMATEX f = Float2(44100);
    std::vector<BYTE> normal;
    std::vector<BYTE> accent;
    EXPECT_EQ(Metronome_LoadClicks(KWMETRONOME_NORMAL_CLICK, &normal, &f), 1323);
    EXPECT_EQ(Metronome_LoadClicks(KWMETRONOME_ACCENT_CLICK, &accent, &f), 1323);
    ASSERT_EQ(normal.size(), 1323u * 8);
    EXPECT_NE(normal, accent);
    std::vector<BYTE> none;
    EXPECT_EQ(Metronome_LoadClicks(12345, &none, &f), 0);
    EXPECT_TRUE(none.empty());
}

TEST_F(MetronomeFixture, AccentAndNormalClicksFallOnTheBeatGrid) {
    for (double bpm : {100.0, 137.0}) {
        for (DWORD rate : {44100u, 48000u}) {
            ASSERT_EQ(Metronome_SetClickTempo(bpm, 4, 0, FALSE), S_OK);
            constexpr int kBeats = 10;
            auto start = [&](LONGLONG b) { return std::llround(double(b) * 60.0 * rate / bpm); };
            const std::vector<float> out = Render(0, start(kBeats), rate, 997);
            const LONGLONG click = LONGLONG(std::llround(1323.0 * rate / 44100.0));
            const std::vector<float> accent = Slice(out, 0, click);
            const std::vector<float> normal = Slice(out, start(1), click);
            EXPECT_NE(accent, normal);
            EXPECT_FALSE(Silent(accent, 0, click));
            for (LONGLONG b = 0; b < kBeats; ++b) {
                EXPECT_EQ(Metronome_BeatStart(b, rate), start(b));
                EXPECT_EQ(Slice(out, start(b), click), b % 4 == 0 ? accent : normal) << bpm << " " << rate << " " << b;
                EXPECT_TRUE(Silent(out, start(b) + click, start(b + 1))) << bpm << " " << rate << " " << b;
            }
            if (rate == 44100) {
                std::vector<BYTE> builtIn;
                const WAVEFORMATEX f = Float2(44100);
                Metronome_LoadClicks(KWMETRONOME_ACCENT_CLICK, &builtIn, &f);
                std::vector<float> asFloat(builtIn.size() / 4);
                std::memcpy(asFloat.data(), builtIn.data(), builtIn.size());
                EXPECT_EQ(accent, asFloat);
            }
        }
    }
}

TEST_F(MetronomeFixture, ALoopShorterThanABeatIsSilentAndTheOffsetClampsToTheStart) {
    ASSERT_EQ(Metronome_SetClickTempo(120, 4, 0, FALSE), S_OK);
    const WAVEFORMATEX f = Float2(44100);
    std::vector<float> block(2000, 1.0f);
    _tag_looppoint loop{};
    loop.sampleStart = 0;
    loop.sampleLength = 11025;  // half a beat
    loop.enabled = 1;
    EXPECT_EQ(Metronome_Render(0, block.data(), 1000, &f, &loop), KWMIXCB_NOTHING);
    loop.sampleLength = 44100;  // two beats: clicks as usual
    EXPECT_EQ(Metronome_Render(0, block.data(), 1000, &f, &loop), 1000);

    // Beat 0 lies 5,000 frames after the block's start: the block is taken as beat 0's start.
    ASSERT_EQ(Metronome_SetClickTempo(120, 4, LONGLONG(5000) * 10000000 / 44100, FALSE), S_OK);
    const std::vector<float> early = Render(1000, 1000, 44100);
    ASSERT_EQ(Metronome_SetClickTempo(120, 4, 0, FALSE), S_OK);
    EXPECT_EQ(early, Render(0, 1000, 44100));
    // Off: nothing is written.
    ASSERT_EQ(Metronome_SetClickTempo(120, 4, 0, TRUE), S_OK);
    EXPECT_EQ(Metronome_Render(0, block.data(), 1000, &f, nullptr), KWMIXCB_NOTHING);
}

TEST_F(MetronomeFixture, AUsersClickReplacesTheBuiltInOneAndAFailedOneKeepsItsPlace) {
    if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    const std::string user = std::string(temp) + "user_click.wav";
    const std::string missing = std::string(temp) + "no such click.wav";
    ASSERT_TRUE(kwtest::SoxMake(user, "-n -r 44100 -c 1 -b 16", "synth 0.01 square 500 vol 0.25"));
    Metronome_SetClickFiles(user, missing);
    ASSERT_EQ(Metronome_SetClickTempo(120, 4, 0, FALSE), S_OK);
    std::string normal;
    std::string accent;
    Metronome_GetClickFiles(&normal, &accent);
    EXPECT_EQ(normal, user);
    EXPECT_EQ(accent, missing);
    const std::vector<float> out = Render(0, 44100, 44100);
    // Beat 1 plays the user's 441 frames, beat 0 the built-in accent.
    EXPECT_FALSE(Silent(out, 22050, 22050 + 441));
    EXPECT_TRUE(Silent(out, 22050 + 441, 44100));
    std::vector<BYTE> builtIn;
    const WAVEFORMATEX f = Float2(44100);
    Metronome_LoadClicks(KWMETRONOME_ACCENT_CLICK, &builtIn, &f);
    std::vector<float> asFloat(builtIn.size() / 4);
    std::memcpy(asFloat.data(), builtIn.data(), builtIn.size());
    EXPECT_EQ(Slice(out, 0, 1323), asFloat);
    DeleteFileA(user.c_str());
}

}  // namespace

namespace {

// The clicks are kept in two channels: a block of any other width gets nothing, never a copy
// of frames as wide as the block out of the narrower clicks.
TEST_F(MetronomeFixture, ABlockThatIsNotStereoGetsNoClicks) {
    ASSERT_EQ(Metronome_SetClickTempo(120.0, 4, 0, FALSE), S_OK);
    for (WORD channels : {1, 6}) {
        const WAVEFORMATEX f = KwEngine_FloatFormat(channels, 44100);
        std::vector<float> out(size_t(4096) * channels, 7.0f);
        EXPECT_EQ(Metronome_Render(0, out.data(), 4096, &f, nullptr), KWMIXCB_NOTHING) << channels;
        for (float v : out) ASSERT_EQ(v, 7.0f);
    }
    EXPECT_EQ(Render(0, 4096, 44100).size(), size_t(4096) * 2);
}

}  // namespace

namespace {

// A rebuild reads the user's click files without the metronome's lock: while one waits for a
// file that does not answer (a pipe nobody writes yet), the mixing thread's render returns.
TEST_F(MetronomeFixture, ARebuildWaitingForAClickFileDoesNotHoldTheRenderUp) {
    ASSERT_EQ(Metronome_SetClickTempo(120, 4, 0, FALSE), S_OK);
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    const std::string pipe = std::string(temp) + "click_pipe";
    ::unlink(pipe.c_str());
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    Metronome_SetClickFiles(pipe, pipe);
    std::atomic<bool> rebuilt{false};
    std::thread rebuild([&] {
        Metronome_SetClickTempo(100, 4, 0, FALSE);
        rebuilt = true;
    });
    // Once the rebuild has the pipe open a writer can join; held open without writing, the
    // rebuild waits in its read.
    int writer = -1;
    for (int i = 0; i < 30000 && (writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (writer < 0) {
        rebuild.join();
        ::unlink(pipe.c_str());
        FAIL() << "the rebuild never opened the click file";
    }
    const WAVEFORMATEX f = Float2(44100);
    auto render = std::async(std::launch::async, [&] {
        std::vector<float> block(2000);
        KwRealTimeScope realTime;
        return Metronome_Render(0, block.data(), 1000, &f, nullptr);
    });
    // A guard against a hang, not a measure of speed.
    const bool returned = render.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // The file ends empty; every later open of the pipe gets a writer that closes at once.
    ::close(writer);
    while (!rebuilt) {
        if ((writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) >= 0) ::close(writer);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    rebuild.join();
    ::unlink(pipe.c_str());
    EXPECT_TRUE(returned);
    // Neither file could be used: the built-in clicks play at the new tempo.
    EXPECT_FALSE(Silent(Render(0, 26460 + 100, 44100), 26460, 26460 + 100));
}

// Play at another rate than the clicks' own: the clicks are made for it at the prepare, and
// the mixing thread's renders then allocate nothing; clicks not made for the block's format
// are not converted there.
TEST_F(MetronomeFixture, TheClicksAreMadeForThePlayAtItsPrepare) {
    ASSERT_EQ(Metronome_SetClickTempo(120, 4, 0, FALSE), S_OK);
    const WAVEFORMATEX f48 = Float2(48000);
    std::vector<float> block(2 * 2000);
    {
        KwRealTimeScope realTime;
        EXPECT_EQ(Metronome_Render(0, block.data(), 2000, &f48, nullptr), KWMIXCB_NOTHING);
    }
    const std::vector<float> want = Render(0, 48000, 48000);  // made here, off the audio thread
    Metronome_SetClickTempo(120, 4, 0, FALSE);                  // back at 48 kHz
    Metronome_Prepare(&f48);
    const long long before = kwtest::RealTimeAllocations();
    std::vector<float> got(want.size());
    {
        KwRealTimeScope realTime;
        for (LONG at = 0; at < 48000; at += 2000)
            ASSERT_EQ(Metronome_Render(at, got.data() + size_t(at) * 2, 2000, &f48, nullptr), 2000);
    }
    EXPECT_EQ(kwtest::RealTimeAllocations() - before, 0);
    EXPECT_EQ(got, want);
    EXPECT_FALSE(Silent(got, 0, 100));
}

}  // namespace
