// Takes written in every mode and sample type are read back by sox and libsndfile with the
// right format and content; mono takes hold exactly their channel, with no gaps; a take never
// replaces a file; an empty take is deleted; a take whose writer was killed is finished on
// its next open.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/record/takerecord.h"
#include "kernel/engine/enginetypes.h"
#include "platform/files.h"
#include "testing/tools.h"

#if KW_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace {

// The process id keeps test programs running at the same time out of each other's folder. Each
// call asks for the folder again and ignores the result, so a folder that already exists does no
// harm. Nothing here empties it, which is why the tests delete their own files.
std::string TempDir() {
    char path[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, path);
    std::string dir = std::string(path) + "takes_" + std::to_string(getpid()) + "/";
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

// The input is stereo at 48 kHz in every test; a mono take comes from the take's mode, not from
// the format handed in.
WAVEFORMATEX Format(WORD tag, WORD bits) { return KwEngine_Format(tag, 2, 48000, bits); }

// The recorded signal as values in [-1, 1): channel 0 rises, channel 1 falls, both exact in
// every sample type used here (multiples of 2^-15).
double Value(LONGLONG frame, int channel) {
    // k stays within 0 to 15999, so each channel keeps below half of full scale and the sum of
    // both cannot clip. For k = 5 the channels hold 5/32768 and -6/32768.
    const LONGLONG k = frame % 16000;
    return (channel == 0 ? double(k) : -double(k + 1)) / 32768.0;
}

// frames frames of the signal in format f.
std::vector<BYTE> Signal(const WAVEFORMATEX& f, LONGLONG frames) {
    std::vector<BYTE> out(size_t(frames) * f.nBlockAlign);
    BYTE* p = out.data();
    for (LONGLONG i = 0; i < frames; ++i)
        for (int c = 0; c < f.nChannels; ++c) {
            const double v = Value(i, c);
            if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
                const float s = float(v);
                std::memcpy(p, &s, 4);
            } else {
                // Scales to the sample's full range: 1/32768 becomes 1 at 16 bits and 256 at 24
                // bits. The products are whole numbers already, so the rounding loses nothing and
                // the readers can be compared for equality.
                const LONG s = LONG(std::lround(v * double(1LL << (f.wBitsPerSample - 1))));
                std::memcpy(p, &s, f.wBitsPerSample / 8);  // little-endian low bytes
            }
            p += f.wBitsPerSample / 8;
        }
    return out;
}

// What a take of mode holds for frame i (one value per channel it keeps).
std::vector<double> Expected(LONG mode, LONGLONG frames) {
    std::vector<double> out;
    for (LONGLONG i = 0; i < frames; ++i) {
        switch (mode) {
        case KWTAKE_AS_RECORDED:
            out.push_back(Value(i, 0));
            out.push_back(Value(i, 1));
            break;
        case KWTAKE_FIRST_CHANNEL: out.push_back(Value(i, 0)); break;
        case KWTAKE_SECOND_CHANNEL: out.push_back(Value(i, 1)); break;
        // The mix is the plain sum, not the average. As k - (k + 1) is -1, each mixed frame must
        // be exactly -1/32768, and a halved or shifted channel shows at once.
        default: out.push_back(Value(i, 0) + Value(i, 1)); break;
        }
    }
    return out;
}

// A file that cannot be opened gives an empty vector, so a missing take shows up as a wrong size
// in the caller's check.
std::vector<BYTE> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// Writes a take of frames frames in blocks of 1,000 frames.
HRESULT WriteTake(const std::string& path, LONG mode, const WAVEFORMATEX& f, LONGLONG frames,
                  const KwTakeSettings& settings = {}) {
    EXPECT_EQ(TakeRecord_StartWithFormat(path.c_str(), mode, &f, settings), S_OK);
    const std::vector<BYTE> data = Signal(f, frames);
    for (LONGLONG at = 0; at < frames; at += 1000) {
        // The last block may be shorter: 100,500 frames end with a block of 500.
        const LONGLONG n = std::min<LONGLONG>(1000, frames - at);
        // Positions count on from 96000 block by block, so a test can tell the first block's
        // position from zero and from a later one's.
        TakeRecord_OnData(data.data() + size_t(at) * f.nBlockAlign, DWORD(n * f.nBlockAlign), 96000 + at);
    }
    return TakeRecord_Stop();
}

// The name serves as file name and as test name, so it must be unique and hold only letters,
// digits or underscores. soxEncoding is compared with the text soxi prints, letter for letter.
struct TakeCase {
    const char* name;
    LONG mode;
    WAVEFORMATEX format;
    bool wave64;
    const char* soxEncoding;
};

class TakeFormats : public ::testing::TestWithParam<TakeCase> {};

TEST_P(TakeFormats, AreReadBackBySoxAndLibsndfile) {
    const TakeCase& c = GetParam();
    const std::string path = TempDir() + c.name + (c.wave64 ? ".w64" : ".wav");
    // A take never replaces a file: with one left from an earlier run the new take would get a
    // numbered name, and the checks below would read the old file.
    DeleteFileA(path.c_str());
    KwTakeSettings settings;
    // The unit is 100 ns. At 48 kHz such a buffer holds 9,600 frames, so 100,500 frames fill ten
    // and leave a part that must still reach the file on stop.
    settings.bufferTime = 2000000;  // 200 ms buffers: the take spans many of them
    // Lowers the size limit far below the take's 603,000 data bytes, so a short take already needs
    // a Wave64 header.
    if (c.wave64) settings.riff64Bytes = 1000;
    constexpr LONGLONG kFrames = 100500;
    ASSERT_EQ(WriteTake(path, c.mode, c.format, kFrames, settings), S_OK);
    EXPECT_EQ(TakeRecord_FirstPosition(), 96000);
    EXPECT_FALSE(TakeRecord_HasWriteFault());
    const int channels = c.mode == KWTAKE_AS_RECORDED ? 2 : 1;
    const std::vector<double> expected = Expected(c.mode, kFrames);

    // The file itself: 512 header bytes and exactly the data.
    const std::vector<BYTE> file = ReadAll(path);
    // For every case this is a multiple of 8 (201,000 for 16-bit mono, 603,000 for 24-bit stereo),
    // so neither WAV nor Wave64 calls for padding and the size can be checked exactly.
    const size_t dataBytes = size_t(kFrames) * channels * c.format.wBitsPerSample / 8;
    ASSERT_EQ(file.size(), 512 + dataBytes);
    if (!c.wave64) {
        EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
        DWORD size = 0;
        // The data chunk's size is the last field of the 512-byte header, directly before the
        // first sample.
        std::memcpy(&size, file.data() + 508, 4);
        EXPECT_EQ(size, dataBytes);
    }

    // Without the tool these checks are skipped, not failed; the size checks above still hold the
    // take to its length.
    if (kwtest::HaveTool("soxi")) {
        const std::string q = kwtest::Quote(path);
        EXPECT_EQ(kwtest::ToolOutput("soxi -c " + q), std::to_string(channels));
        EXPECT_EQ(kwtest::ToolOutput("soxi -r " + q), "48000");
        EXPECT_EQ(kwtest::ToolOutput("soxi -s " + q), std::to_string(kFrames));
        EXPECT_EQ(kwtest::ToolOutput("soxi -b " + q), std::to_string(c.format.wBitsPerSample));
        EXPECT_EQ(kwtest::ToolOutput("soxi -e " + q), c.soxEncoding);
        const std::string raw = path + ".f64";
        // Raw 64-bit floats have no header, so the output is eight bytes per sample, interleaved
        // in the order Expected uses.
        ASSERT_TRUE(kwtest::RunTool("sox " + q + " -t f64 " + kwtest::Quote(raw)));
        const std::vector<BYTE> bytes = ReadAll(raw);
        ASSERT_EQ(bytes.size(), expected.size() * 8);
        std::vector<double> got(expected.size());
        std::memcpy(got.data(), bytes.data(), bytes.size());
        EXPECT_EQ(got, expected);
        DeleteFileA(raw.c_str());
    }
#if KW_HAVE_SNDFILE
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.channels, channels);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.frames, kFrames);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.wave64 ? SF_FORMAT_W64 : SF_FORMAT_WAV);
    std::vector<double> got(expected.size());
    // Makes libsndfile scale integer samples to [-1, 1) as it does for the expected values; the
    // read below counts frames, not single samples.
    sf_command(sf, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    EXPECT_EQ(sf_readf_double(sf, got.data(), kFrames), kFrames);
    EXPECT_EQ(got, expected);
    sf_close(sf);
#endif
    DeleteFileA(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Take, TakeFormats,
    ::testing::Values(TakeCase{"stereo16", KWTAKE_AS_RECORDED, Format(WAVE_FORMAT_PCM, 16), false, "Signed Integer PCM"},
                      TakeCase{"first", KWTAKE_FIRST_CHANNEL, Format(WAVE_FORMAT_PCM, 16), false, "Signed Integer PCM"},
                      TakeCase{"second", KWTAKE_SECOND_CHANNEL, Format(WAVE_FORMAT_PCM, 16), false,
                               "Signed Integer PCM"},
                      TakeCase{"mix", KWTAKE_MIX_TO_MONO, Format(WAVE_FORMAT_PCM, 16), false, "Signed Integer PCM"},
                      TakeCase{"firstfloat", KWTAKE_FIRST_CHANNEL, Format(WAVE_FORMAT_IEEE_FLOAT, 32), false,
                               "Floating Point PCM"},
                      TakeCase{"pcm24", KWTAKE_AS_RECORDED, Format(WAVE_FORMAT_PCM, 24), false, "Signed Integer PCM"},
                      TakeCase{"float", KWTAKE_AS_RECORDED, Format(WAVE_FORMAT_IEEE_FLOAT, 32), false,
                               "Floating Point PCM"},
                      TakeCase{"wave64", KWTAKE_AS_RECORDED, Format(WAVE_FORMAT_PCM, 24), true, "Signed Integer PCM"}),
    [](const ::testing::TestParamInfo<TakeCase>& info) { return std::string(info.param.name); });

// Builds headers in memory only, so sizes around two billion bytes need no such file. The limit
// itself still gives RIFF; one byte more gives Wave64.
TEST(Take, TheHeaderIsRiffUpToTheLimitAndWave64Beyond) {
    const WAVEFORMATEX f = Format(WAVE_FORMAT_PCM, 16);
    BYTE h[512];
    TakeRecord_BuildHeader(h, f, 2000000000ull, 2000000000ull);
    EXPECT_EQ(std::memcmp(h, "RIFF", 4), 0);
    DWORD riff = 0;
    std::memcpy(&riff, h + 4, 4);
    // A RIFF size leaves out its own first eight bytes: 512 - 8 = 504 header bytes plus the data.
    EXPECT_EQ(riff, 2000000000u + 504);
    TakeRecord_BuildHeader(h, f, 2000000001ull, 2000000000ull);
    const BYTE riffId[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                             0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(h, riffId, 16), 0);
    ULONGLONG size = 0;
    std::memcpy(&size, h + 16, 8);
    // Wave64 sizes are 64 bits wide and include their own header, so the whole file is counted
    // here, and the data chunk adds its 24 bytes of id and size.
    EXPECT_EQ(size, 2000000001ull + 512);
    std::memcpy(&size, h + 504, 8);
    EXPECT_EQ(size, 2000000001ull + 24);
}

TEST(Take, NeverReplacesAFileButTakesTheNextFreeNumber) {
    const std::string dir = TempDir();
    const std::string path = dir + "Take.wav";
    // The third name must be free as well, or the take would move on to a fourth.
    for (const std::string& name : {path, dir + "Take (2).wav", dir + "Take (3).wav"}) DeleteFileA(name.c_str());
    std::ofstream(path) << "not a take";
    std::ofstream(dir + "Take (2).wav") << "not a take either";
    const WAVEFORMATEX f = Format(WAVE_FORMAT_PCM, 16);
    ASSERT_EQ(WriteTake(path, KWTAKE_AS_RECORDED, f, 4000), S_OK);
    EXPECT_EQ(TakeRecord_FileName(), dir + "Take (3).wav");
    EXPECT_EQ(ReadAll(path).size(), std::string("not a take").size());
    EXPECT_EQ(ReadAll(dir + "Take (3).wav").size(), 512u + 4000 * 4);
    for (const std::string& name : {path, dir + "Take (2).wav", dir + "Take (3).wav"}) DeleteFileA(name.c_str());
}

TEST(Take, ATakeWithoutDataIsDeletedAndAnUncreatableOneFails) {
    const std::string path = TempDir() + "empty.wav";
    const WAVEFORMATEX f = Format(WAVE_FORMAT_PCM, 16);
    ASSERT_EQ(TakeRecord_StartWithFormat(path.c_str(), KWTAKE_AS_RECORDED, &f, {}), S_OK);
    // Dropping an empty take counts as success; only the second stop, with no take left, answers
    // differently.
    EXPECT_EQ(TakeRecord_Stop(), S_OK);
    EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(TakeRecord_Stop(), KWTAKE_S_NOTAKE);

    const std::string nowhere = TempDir() + "no such folder/take.wav";
    // The start succeeds even though the folder is missing. The failure comes out at the stop and
    // in the write fault flag, so a caller cannot rely on the start's result alone.
    ASSERT_EQ(TakeRecord_StartWithFormat(nowhere.c_str(), KWTAKE_AS_RECORDED, &f, {}), S_OK);
    const std::vector<BYTE> data = Signal(f, 1000);
    TakeRecord_OnData(data.data(), DWORD(data.size()), 0);
    EXPECT_EQ(TakeRecord_Stop(), KWTAKE_E_NOFILE);
    EXPECT_TRUE(TakeRecord_HasWriteFault());
}

// The mix writes one channel where two arrive, so counting written bytes would go wrong. At 24
// bits a second arrives as 288,000 bytes; taken as 4-byte frames it would give 72,000 instead of
// 48,000.
TEST(Take, ElapsedTimeCountsTheFramesReceivedAtTheirOwnWidth) {
    const std::string path = TempDir() + "elapsed.wav";
    DeleteFileA(path.c_str());
    for (WORD bits : {16, 24}) {
        const WAVEFORMATEX f = Format(WAVE_FORMAT_PCM, bits);
        ASSERT_EQ(TakeRecord_StartWithFormat(path.c_str(), KWTAKE_MIX_TO_MONO, &f, {}), S_OK);
        const std::vector<BYTE> data = Signal(f, 48000);
        TakeRecord_OnData(data.data(), DWORD(data.size()), 0);
        EXPECT_EQ(TakeRecord_OnPosition(), 48000);
        EXPECT_EQ(TakeRecord_GetElapsed(), 10000000);
        EXPECT_EQ(TakeRecord_Stop(), S_OK);
        DeleteFileA(TakeRecord_FileName().c_str());
    }
}

TEST(Take, ATakeCutOffByKillingTheWriterIsFinishedOnItsNextOpen) {
    const std::string path = TempDir() + "killed.wav";
    DeleteFileA(path.c_str());
    const WAVEFORMATEX f = Format(WAVE_FORMAT_PCM, 16);
    const KwTakeSettings settings;  // buffers of 49,152 bytes
    // The writer runs in a child process because the kill would otherwise end the test program
    // too.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Three buffers' worth, then the process dies once two of them reached the disk.
        if (TakeRecord_StartWithFormat(path.c_str(), KWTAKE_AS_RECORDED, &f, settings) != S_OK) _exit(2);
        const std::vector<BYTE> data = Signal(f, 60000);
        TakeRecord_OnData(data.data(), DWORD(data.size()), 0);
        for (int i = 0; i < 5000; ++i) {
            std::ifstream in(path, std::ios::binary | std::ios::ate);
            // SIGKILL cannot be caught, so no cleanup runs and the header stays as it was during
            // recording. The size waited for is 512 + 98,304 = 98,816 bytes.
            if (in && in.tellg() >= std::streamoff(512 + 2 * 49152)) raise(SIGKILL);
            usleep(1000);
        }
        // Reached when the data did not arrive in 5,000 polls of about a millisecond; a normal
        // exit then fails the parent's check for a signal.
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    // Taken before the recovery, so the frame count expected below comes from what reached the
    // disk and not from the repaired header.
    const size_t before = ReadAll(path).size();
    ASSERT_GT(before, 512u);
    ASSERT_EQ(TakeRecord_RecoverTake(path.c_str()), S_OK);
    EXPECT_EQ(TakeRecord_RecoverTake(path.c_str()), S_FALSE);  // finished now
    const LONGLONG frames = LONGLONG(before - 512) / 4;
#if KW_HAVE_SNDFILE
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr);
    EXPECT_EQ(info.frames, frames);
    std::vector<double> got(size_t(frames) * 2);
    sf_command(sf, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    EXPECT_EQ(sf_readf_double(sf, got.data(), frames), frames);
    EXPECT_EQ(got, Expected(KWTAKE_AS_RECORDED, frames));
    sf_close(sf);
#endif
    if (kwtest::HaveTool("soxi")) {
        EXPECT_EQ(kwtest::ToolOutput("soxi -s " + kwtest::Quote(path)), std::to_string(frames));
    }
    DeleteFileA(path.c_str());
}

TEST(Take, RecoveryLeavesOtherFilesAlone) {
    const std::string path = TempDir() + "other.wav";
    // 600 bytes are more than a take's header, so the content has to rule the file out, not its
    // length. The temporary stream closes at the end of the statement, before the recovery opens
    // the file.
    std::ofstream(path, std::ios::binary) << std::string(600, 'x');
    EXPECT_EQ(TakeRecord_RecoverTake(path.c_str()), S_FALSE);
    EXPECT_EQ(ReadAll(path), std::vector<BYTE>(600, 'x'));
    // Now the start looks right but the file is far shorter than a header: still left alone, while
    // a missing file is an error.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "RIFF";
    EXPECT_EQ(TakeRecord_RecoverTake(path.c_str()), S_FALSE);
    DeleteFileA(path.c_str());
    EXPECT_EQ(TakeRecord_RecoverTake(path.c_str()), KWTAKE_E_NOFILE);
}

}  // namespace
