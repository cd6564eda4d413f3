// Saving a range of a track's media as a new file, over loop.wav (4 s, 44.1 kHz, 16-bit
// stereo, 8 beats at 120 BPM) on a loop track: the samples against sox's own cut, the loop
// information, the unique names, conversions of rate and channel count read back by ffprobe
// and sox, and the faults (a failing write, a cancelled dialog) that must leave no file.
#include "app/beatmap/choprange.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediajobs.h"
#include "app/project/media/medialoop.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/tests/mediaio.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/render/loopinfo.h"
#include "platform/files.h"
#include "testing/testenv.h"
#include "testing/tools.h"

namespace {

namespace fs = std::filesystem;

std::vector<char> Bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The file's samples as 16-bit raw through sox.
std::vector<int16_t> Samples(const std::string& path, const std::string& dir) {
    // Every call overwrites this one scratch file, so the samples are copied into memory before
    // returning. Its .raw extension keeps it out of the listing Files() makes.
    const std::string raw = dir + "/samples.raw";
    EXPECT_TRUE(kwtest::RunTool("sox " + kwtest::Quote(path) + " -t raw -e signed -b 16 " + kwtest::Quote(raw)));
    const std::vector<char> b = Bytes(raw);
    // An odd trailing byte is dropped by the division, and the copy below is sized from the
    // vector, so it never reads past the bytes that were loaded.
    std::vector<int16_t> v(b.size() / 2);
    std::memcpy(v.data(), b.data(), v.size() * 2);
    return v;
}

WAVEFORMATEX Pcm(WORD channels, DWORD rate, WORD bits = 16) {
    WAVEFORMATEX f{};
    f.wFormatTag = 1;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    // For 2 channels at 24 bits this gives 6 bytes a frame, and the next line then gives 288,000
    // bytes a second at 48 kHz.
    f.nBlockAlign = WORD(channels * bits / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    return f;
}

// The save hook is a plain function with no context argument, so a test steers it through these
// globals. SetUp clears both flags; the format may stay stale because it is read only while its
// flag is set.
WAVEFORMATEX g_chosenFormat{};
bool g_useChosenFormat = false;
bool g_cancel = false;

// Stands in for the save dialog. It leaves the path and the file class as it was handed them, and
// without a chosen format the offered one stands too. FALSE plays the user's cancel.
BOOL Choose(HWND, char*, int, WAVEFORMATEX* format, IKwRenderFileClass**) {
    if (g_cancel) return FALSE;
    if (g_useChosenFormat) *format = g_chosenFormat;
    return TRUE;
}
const ChopperSaveHooks kHooks{Choose};

class SaveRangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        Prefs_SetDefaults(Prefs_Get());
        ASSERT_NO_FATAL_FAILURE(io.Start());
        dir = kwtest::MakeTempDir("saverange");
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        Project_SetRecordFolder(p, (dir + "/").c_str());
        previous = Project_GetCurrent();
        ProjectModel_SetCurrent(p);
        g_useChosenFormat = g_cancel = false;
        Chopper_InstallSaveHooks(&kHooks);
        loopPath = dir + "/loop.wav";
        ASSERT_TRUE(kwtest::SoxMake(loopPath, "-n -r 44100 -c 2 -b 16", "synth 4 pinknoise"));
        loop = MakeTrack(loopPath, "loop");
    }
    // Runs even when SetUp skipped or stopped early, hence the null check on the project. The
    // write fault goes first because a failed assertion can leave it set. Background work must be
    // idle and the current project switched back before the project and the pool are destroyed.
    void TearDown() override {
        PlatformFiles_SetWriteFault(nullptr, 0, 0);
        Chopper_InstallSaveHooks(nullptr);
        BgOps_WaitUntilIdle();
        ProjectModel_SetCurrent(previous);
        if (p) Project_Destroy(p, FALSE);
        MediaPool_DestroyGlobal();
        Prefs_SetDefaults(Prefs_Get());
        io.Stop();
    }
    // Every source file lasts 4 s, which is 8 beats at 120 BPM, so the values set here match the
    // audio. The checks are EXPECTs because the fatal ASSERT forms need a function that returns
    // void.
    tKWTRACK* MakeTrack(const std::string& path, const char* name) {
        tKWMEDIA* m = nullptr;
        EXPECT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
        tKWTRACK* t = nullptr;
        EXPECT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, name), S_OK);
        EXPECT_EQ(Track_ReplaceMedia(t, m, KWTRACKTYPE_LOOP), S_OK);
        LoopInfo_InitChunkDefaults(&t->loopInfo.chunk);
        LoopInfo_SetLoop(&t->loopInfo.chunk);
        t->loopInfo.chunk.beats = 8;
        t->loopInfo.chunk.tempo = 120.0f;
        return t;
    }
    std::vector<std::string> Files() const {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() != ".raw") v.push_back(e.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted to make two listings
        // comparable.
        std::sort(v.begin(), v.end());
        return v;
    }
    // Offset and time are in 100 ns units, and a beat is 24,576 ticks: 20,000,000 is 2 s, or 4
    // beats at 120 BPM. The buffer starts zeroed, so a save that writes no path returns an empty
    // string.
    std::string Save(tKWTRACK* t, LONGLONG offset, LONGLONG time, LONGLONG ticks, HRESULT expect = S_OK) {
        char path[KW_NAME_MAX] = {};
        EXPECT_EQ(Chopper_SaveRangeAsFile(nullptr, t, offset, time, ticks, path, int(sizeof path)), expect);
        return path;
    }

    mediatest::MediaIO io{"saverangeplugins"};
    std::string dir, loopPath;
    tKWPROJECT* p = nullptr;
    tKWPROJECT* previous = nullptr;
    tKWTRACK* loop = nullptr;
};

// Two beats' worth saved twice: sox's own cut, a loop of 4 beats, "... 1" then "... 2".
TEST_F(SaveRangeTest, SavesTheRangeAsALoopUnderUniqueNames) {
    const std::string first = Save(loop, 0, 20000000, 4 * 24576);
    const std::string second = Save(loop, 0, 20000000, 4 * 24576);
    EXPECT_EQ(fs::path(first).filename().string(), "loop - Chopped (1.1 - 2.1) 1.wav");
    EXPECT_EQ(fs::path(second).filename().string(), "loop - Chopped (1.1 - 2.1) 2.wav");
    const std::string ref = dir + "/ref.raw.wav";
    // The s suffix makes sox count samples per channel, so the cut is exactly 2 s x 44,100 =
    // 88,200 frames with no rounding of a time.
    ASSERT_TRUE(kwtest::RunTool("sox " + kwtest::Quote(loopPath) + " " + kwtest::Quote(ref) + " trim 0s 88200s"));
    const std::vector<int16_t> want = Samples(ref, dir);
    // Checking the size of the reference keeps two empty readings from passing as equal.
    EXPECT_EQ(want.size(), 2u * 88200);
    EXPECT_EQ(Samples(first, dir), want);

    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), first.c_str(), &m, 0, nullptr), S_OK);
    ASSERT_EQ(Media_ReadLoopInfo(m), S_OK);
    const tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
    ASSERT_TRUE(s && s->loopValid);
    tKWLOOPCHUNK head{};
    std::memcpy(&head, s->loopHead, sizeof head);
    // The expected flags are worked out on a copy, so the source track's own chunk stays as it
    // was. The beats must be the 4 of the range, not the 8 of the track.
    tKWLOOPCHUNK plain = loop->loopInfo.chunk;
    LoopInfo_SetLoop(&plain);
    EXPECT_EQ(head.beats, 4u);
    EXPECT_EQ(head.flags, plain.flags);
}

// Other rates and channel counts: 48 kHz counted by ffprobe with a tone that runs on across
// reads, mono into stereo, and a 6-channel file kept whole or folded to stereo.
TEST_F(SaveRangeTest, ConvertsRateAndAnyChannelCount) {
    const std::string tonePath = dir + "/tone.wav";
    ASSERT_TRUE(kwtest::SoxMake(tonePath, "-n -r 44100 -c 1 -b 16", "synth 4 sine 1000 vol 0.5"));
    tKWTRACK* tone = MakeTrack(tonePath, "tone");

    g_useChosenFormat = true;
    g_chosenFormat = Pcm(1, 48000);
    const std::string at48 = Save(tone, 0, 20000000, 4 * 24576);
    if (kwtest::HaveTool("ffprobe")) {
        EXPECT_EQ(kwtest::ToolOutput("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 " +
                                     kwtest::Quote(at48)),
                  "96000");
    }
    const std::vector<int16_t> t48 = Samples(at48, dir);
    ASSERT_EQ(t48.size(), 96000u);
    // A 1 kHz sine of amplitude 0.5 moves at most 2 pi 1000 / 48000 x 0.5 of full scale a frame.
    const double step = 2 * M_PI * 1000.0 / 48000.0 * 0.5 * 32767 * 1.05 + 4;
    int worst = 0;
    // The limit is about 0.1309 x 0.5 x 32,767 = 2,145, plus 5 percent and 4 for rounding: about
    // 2,256. A break in the wave where two reads meet can show up as a larger jump.
    for (size_t i = 1; i < t48.size(); ++i) worst = std::max(worst, std::abs(t48[i] - t48[i - 1]));
    EXPECT_LT(worst, step);

    g_chosenFormat = Pcm(2, 44100);
    const std::vector<int16_t> mono = Samples(tonePath, dir);
    // The rate is unchanged here, so each mono sample must arrive unaltered on both channels. Only
    // the first second of the 4 s source is compared.
    const std::vector<int16_t> stereo = Samples(Save(tone, 0, 10000000, 2 * 24576), dir);
    ASSERT_EQ(stereo.size(), 2u * 44100);
    for (size_t i = 0; i < 44100; ++i) {
        ASSERT_EQ(stereo[2 * i], stereo[2 * i + 1]) << i;
        ASSERT_EQ(stereo[2 * i], mono[i]) << i;
    }

    const std::string sixPath = dir + "/six.wav";
    ASSERT_TRUE(kwtest::SoxMake(sixPath, "-n -r 44100 -c 6 -b 16", "synth 4 sine 300 sine 400 sine 500 sine 600 sine 700 sine 800"));
    tKWTRACK* six = MakeTrack(sixPath, "six");
    // With no chosen format the hook accepts what it is offered, so this save shows that all 6
    // channels are kept.
    g_useChosenFormat = false;
    EXPECT_EQ(Samples(Save(six, 0, 10000000, 2 * 24576), dir).size(), 6u * 44100);
    g_useChosenFormat = true;
    g_chosenFormat = Pcm(2, 48000, 24);
    const std::string folded = Save(six, 5000000, 10000000, 2 * 24576);
    // Samples() converts to 16 bits, so the 24-bit file still counts as one value per channel and
    // frame: 1 s gives 96,000.
    EXPECT_EQ(Samples(folded, dir).size(), 2u * 48000);
}

// A write that fails half-way, and a cancelled dialog, leave no file behind.
TEST_F(SaveRangeTest, AFailedOrCancelledSaveLeavesNoFile) {
    const std::vector<std::string> before = Files();
    // The range holds 88,200 frames x 4 bytes = 352,800 bytes, so a fault at 20,000 strikes while
    // samples are being written.
    PlatformFiles_SetWriteFault(".wav", ENOSPC, 20000);
    char path[KW_NAME_MAX] = {};
    // Save() compares against one exact result; this call accepts any failure code.
    EXPECT_TRUE(FAILED(Chopper_SaveRangeAsFile(nullptr, loop, 0, 20000000, 4 * 24576, path, int(sizeof path))));
    EXPECT_EQ(path[0], 0);
    PlatformFiles_SetWriteFault(nullptr, 0, 0);
    EXPECT_EQ(Files(), before);

    g_cancel = true;
    // HRESULT(1) is S_FALSE, which FAILED() does not catch, so a cancel is told from a finished
    // save by the exact value or the empty path.
    EXPECT_EQ(Save(loop, 0, 20000000, 4 * 24576, HRESULT(1)), "");
    EXPECT_EQ(Files(), before);
}

}  // namespace
