// The peak object on WAV files made by sox: building, reading back at several resolutions
// against min/max computed straight from the samples, updates after the media changed,
// stale and damaged peak files (also when one changes while closed), the temporary-folder
// fallback, and readers that misbehave.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kernel/foundation/paths.h"
#include "kernel/media/peaks/audiopeak.h"
#include "platform/files.h"
#include "testing/testenv.h"
#include "testing/tools.h"

namespace {

bool HaveSox() {
    return kwtest::HaveTool("sox");
}

// A stereo 44.1 kHz WAV of exactly frames frames, made by sox with fixed arguments.
bool MakeWav(const std::string& path, const std::string& encoding, long frames, const std::string& tones) {
    return kwtest::SoxMake(path, "-r 44100 -c 2 -n -r 44100 -c 2 " + encoding,
                           "synth " + std::to_string(frames) + "s " + tones);
}

std::vector<BYTE> FileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
void PutBytes(const std::string& path, const std::vector<BYTE>& b) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
void Touch(const std::string& path, int secondsLater) {
    struct stat st{};
    stat(path.c_str(), &st);
    utimbuf t{st.st_atime, st.st_mtime + secondsLater};
    utime(path.c_str(), &t);
}

// A sample as a 16-bit peak value, straight from the conversion rules.
int Peak16(int type, const BYTE* p) {
    switch (type) {
    case KWST_PCM8: return (int(p[0]) - 128) * 256;
    case KWST_PCM16: return int16_t(uint16_t(p[0] | p[1] << 8));
    case KWST_PCM24: return int16_t(uint16_t(p[1] | p[2] << 8));
    case KWST_PCM32: return int16_t(uint16_t(p[2] | p[3] << 8));
    case KWST_FLOAT32:
    case KWST_FLOAT64: {
        double v;
        if (type == KWST_FLOAT32) { float f; std::memcpy(&f, p, 4); v = f; } else std::memcpy(&v, p, 8);
        return int(std::max(-32768.0, std::min(32767.0, std::trunc(v * 32768.0))));
    }
    }
    return 0;
}

// Every sample of a WAV as 16-bit peak values, frames x channels, read by the kernel's reader.
struct Audio {
    int type = 0, channels = 0;
    std::vector<int> v;
    long frames() const { return long(v.size()) / channels; }
    // Direct min/max of channel c over frames [a, b).
    std::pair<int, int> MinMax(long a, long b, int c) const {
        int mn = 32767, mx = -32768;
        for (long f = std::max(0L, a); f < b; ++f) {
            mn = std::min(mn, v[size_t(f) * channels + c]);
            mx = std::max(mx, v[size_t(f) * channels + c]);
        }
        return {mn, mx};
    }
};

Audio ReadAudio(const std::string& path) {
    Audio a;
    CKwAudioPeakReader* r = nullptr;
    EXPECT_EQ(KwAudio_CreateWaveFileStreamReader(&r, path.c_str()), S_OK);
    const WAVEFORMATEX* f = r->GetFormat();
    a.type = KwAudio_GetSampleType(f);
    a.channels = f->nChannels;
    std::vector<BYTE> raw(size_t(r->GetLength()) * f->nBlockAlign);
    LONG got = 0;
    EXPECT_EQ(r->Open(), S_OK);
    EXPECT_EQ(r->Read(0, 0, raw.data(), LONG(r->GetLength()), &got), S_OK);
    EXPECT_EQ(got, r->GetLength());
    const int bytes = f->wBitsPerSample / 8;
    for (size_t i = 0; i < raw.size(); i += bytes) a.v.push_back(Peak16(a.type, raw.data() + i));
    KwAudio_DestroyWaveFileStreamReader(r);
    return a;
}

class AudioPeakTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
        dir = kwtest::MakeTempDir("peaks");
    }
    std::string dir;
};

// File records of exactly 256 frames: output record i of a read covering whole file records
// [j0, j1) is the min/max of frames j0 x 256 - 1 (the carry) to j1 x 256.
TEST_F(AudioPeakTest, SoxFilesOfEveryTypeReadBackAtSeveralResolutions) {
    const char* encodings[] = {"-e unsigned-integer -b 8", "-e signed-integer -b 16", "-e signed-integer -b 24",
                               "-e signed-integer -b 32", "-e floating-point -b 32", "-e floating-point -b 64"};
    const long frames = 256 * 300;
    for (const char* enc : encodings) {
        SCOPED_TRACE(enc);
        const std::string wav = dir + "/tone.wav";
        ASSERT_TRUE(MakeWav(wav, enc, frames, "sine 300 whitenoise vol 0.95"));
        const Audio audio = ReadAudio(wav);
        ASSERT_EQ(audio.frames(), frames);

        IKwAudioPeak* peak = nullptr;
        ASSERT_EQ(KwAudioPeak_CreateInstance(&peak, nullptr, wav.c_str(), nullptr, 256, 2048, KWAUDIOPEAK_READONLY),
                  S_FALSE);
        ASSERT_EQ(peak->BuildPeaks(KWAUDIOPEAKBUILD_16BIT, nullptr), S_OK);
        char name[MAX_PATH];
        ASSERT_EQ(peak->GetPeakFileName(name, MAX_PATH), S_OK);
        EXPECT_EQ(std::string(name), dir + "/tone.kwk");
        const auto file = FileBytes(name);
        ASSERT_EQ(file.size(), 64u + 300u * 8u);
        EXPECT_EQ(std::memcmp(file.data(), "KWPK", 4), 0);
        EXPECT_EQ(file[16], 16);  // bits
        EXPECT_EQ(file[20], 2);   // channels

        // Every file record against the samples.
        for (int j = 0; j < 300; ++j)
            for (int c = 0; c < 2; ++c) {
                const auto mm = audio.MinMax(j * 256L - 1, (j + 1) * 256L, c);
                const BYTE* rec = file.data() + 64 + j * 8 + c * 4;
                ASSERT_EQ(int16_t(rec[0] | rec[1] << 8), mm.first) << "record " << j;
                ASSERT_EQ(int16_t(rec[2] | rec[3] << 8), mm.second) << "record " << j;
            }

        // From the file (several file records an output), from the audio (100 frames an output,
        // and one frame an output) and from memory (8-bit, 2,048 frames a peak).
        struct Res {
            long start, span, count, framesPer;
        };
        const Res res[] = {{0, frames, 60, 1280}, {2560, 25600, 20, 1280}, {512, 256 * 8, 8, 256}, {1000, 5000, 50, 100}};
        for (const Res& r : res) {
            std::vector<int16_t> out(size_t(r.count) * 4, 0x5555);
            LONG written = 0;
            ASSERT_EQ(peak->GetPeaks16(r.start, r.span, out.data(), LONG(r.count), &written), S_OK);
            ASSERT_EQ(written, r.count);
            for (long i = 0; i < r.count; ++i)
                for (int c = 0; c < 2; ++c) {
                    const long a = r.start + i * r.framesPer;
                    // Records from the audio start at the range; file records carry one frame.
                    const long from = (i == 0 && r.framesPer < 256) ? a : a - 1;
                    const auto mm = audio.MinMax(from, a + r.framesPer, c);
                    EXPECT_EQ(out[size_t(i) * 4 + c * 2], mm.first) << "start " << r.start << " record " << i;
                    EXPECT_EQ(out[size_t(i) * 4 + c * 2 + 1], mm.second) << "start " << r.start << " record " << i;
                }
        }
        std::vector<float> single(40);
        LONG written = 0;
        ASSERT_EQ(peak->GetPeaks(777, 10, KWPEAKTYPE_FLOAT, single.data(), 20, &written), S_OK);
        ASSERT_EQ(written, 10);  // fewer frames than records: one record a frame
        for (int i = 0; i < 10; ++i) EXPECT_EQ(single[size_t(i) * 4], single[size_t(i) * 4 + 1]);

        LONG memSpp = 0;
        int memType = 0;
        peak->GetInfo(nullptr, nullptr, nullptr, &memSpp, &memType);
        EXPECT_EQ(memSpp, 2048);
        EXPECT_EQ(memType, KWPEAKTYPE_8);
        std::vector<int8_t> coarse(size_t(9) * 4);
        ASSERT_EQ(peak->GetPeaks(0, 2048L * 36, KWPEAKTYPE_8, coarse.data(), 9, &written), S_OK);
        ASSERT_EQ(written, 9);
        // Memory records spread the stream evenly (37 of about 2,076 frames here), and coarser
        // records are joined from them: each output lies within the extremes of its range
        // widened by two memory records on each side.
        for (int i = 0; i < 9; ++i)
            for (int c = 0; c < 2; ++c) {
                const auto wide = audio.MinMax(i * 8192L - 4200, (i + 1) * 8192L + 4200, c);
                const int mn = coarse[size_t(i) * 4 + c * 2], mx = coarse[size_t(i) * 4 + c * 2 + 1];
                EXPECT_GE(mn, wide.first >> 8) << i;
                EXPECT_LE(mx, wide.second >> 8) << i;
                EXPECT_LT(mn, mx) << i;
            }

        // Aligned reads land on the grid: from 1,050 at 100 frames a record (finer than the
        // file, so from the audio), records start at 1,000.
        std::vector<int16_t> al(size_t(4) * 4);
        ASSERT_EQ(peak->GetAlignedPeaks(1050, 100, KWPEAKTYPE_16, al.data(), 4, &written), S_OK);
        ASSERT_EQ(written, 4);
        for (int i = 0; i < 4; ++i) {
            const auto mm = audio.MinMax(1000 + i * 100L - (i ? 1 : 0), 1000 + (i + 1) * 100L, 0);
            EXPECT_EQ(al[size_t(i) * 4], mm.first) << i;
            EXPECT_EQ(al[size_t(i) * 4 + 1], mm.second) << i;
        }
        // From the file at 512 frames a record: four records out of whole file records.
        ASSERT_EQ(peak->GetAlignedPeaks(1000, 512, KWPEAKTYPE_16, al.data(), 4, &written), S_OK);
        EXPECT_EQ(written, 4);
        const auto span = audio.MinMax(0, frames, 0);
        for (int i = 0; i < 4; ++i) {
            EXPECT_LE(al[size_t(i) * 4], 0);
            EXPECT_GE(al[size_t(i) * 4], span.first);
            EXPECT_LE(al[size_t(i) * 4 + 1], span.second);
        }
        peak->Release();

        // The valid file is taken as it is by the next object.
        ASSERT_EQ(KwAudioPeak_CreateInstance(&peak, nullptr, wav.c_str(), nullptr, 256, 2048, KWAUDIOPEAK_READONLY), S_OK);
        EXPECT_EQ(peak->BuildPeaks(KWAUDIOPEAKBUILD_16BIT, nullptr), KWS_PEAK_KEPT);
        peak->Release();
        std::remove(name);
    }
}

TEST_F(AudioPeakTest, StaleAndDamagedPeakFilesAreRebuilt) {
    const std::string wav = dir + "/loop.WAV";
    ASSERT_TRUE(MakeWav(wav, "-b 16", 1000, "sine 200 sine 900"));
    const std::string kwk = dir + "/loop.kwk";
    IKwAudioPeak* peak = nullptr;
    ASSERT_EQ(KwAudioPeak_CreateInstance(&peak, nullptr, wav.c_str(), nullptr, 256, -1, 0), S_FALSE);
    ASSERT_EQ(peak->BuildPeaks(0, nullptr), S_OK);  // 8-bit
    peak->Release();
    const auto good = FileBytes(kwk);
    ASSERT_EQ(good.size(), 64u + 4u * 4u);

    struct Damage {
        const char* what;
        std::function<void(std::vector<BYTE>&)> apply;
    };
    const Damage damages[] = {
        {"truncated", [](std::vector<BYTE>& b) { b.pop_back(); b.pop_back(); b.pop_back(); }},
        {"shorter than a header", [](std::vector<BYTE>& b) { b.erase(b.begin() + 40, b.end()); }},
        {"magic", [](std::vector<BYTE>& b) { b[0] = 'X'; }},
        {"version 2", [](std::vector<BYTE>& b) { b[4] = 2; }},
        {"header size 32", [](std::vector<BYTE>& b) { b[8] = 32; }},
        {"bits 12", [](std::vector<BYTE>& b) { b[16] = 12; }},
        {"channels", [](std::vector<BYTE>& b) { b[20] = 1; }},
        {"length", [](std::vector<BYTE>& b) { b[28] ^= 1; }},
        {"length -1", [](std::vector<BYTE>& b) { std::memset(b.data() + 28, 0xFF, 8); }},
        {"samples per peak 0", [](std::vector<BYTE>& b) { std::memset(b.data() + 24, 0, 4); }},
        {"media date", [](std::vector<BYTE>& b) { b[12] ^= 0x04; }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        auto bytes = good;
        d.apply(bytes);
        PutBytes(kwk, bytes);
        ASSERT_EQ(KwAudioPeak_CreateInstance(&peak, nullptr, wav.c_str(), nullptr, 256, -1, 0), S_FALSE);
        EXPECT_FALSE(peak->IsPeakFileValid());
        ASSERT_EQ(peak->BuildPeaks(0, nullptr), S_OK);
        peak->Release();
        EXPECT_EQ(FileBytes(kwk), good);
    }

    // A header of 128 bytes is honoured: its records start there.
    auto wide = good;
    wide[8] = 128;
    wide.insert(wide.begin() + 64, 64, 0xEE);
    PutBytes(kwk, wide);
    ASSERT_EQ(KwAudioPeak_CreateInstance(&peak, nullptr, wav.c_str(), nullptr, 256, -1, 0), S_OK);
    std::vector<int8_t> r(4 * 4);
    LONG written = 0;
    ASSERT_EQ(peak->GetPeaks(0, 1024, KWPEAKTYPE_8, r.data(), 4, &written), S_OK);  // 256 a record: the file
    ASSERT_EQ(written, 4);
    EXPECT_EQ(std::memcmp(r.data(), good.data() + 64, 16), 0);
    peak->Release();

    // The media touched by two seconds: stale. Within the DOS time resolution: still valid.
    PutBytes(kwk, good);
    Touch(wav, 2);
    ASSERT_EQ(KwAudioPeak_CreateInstance(&peak, nullptr, wav.c_str(), nullptr, 256, -1, 0), S_FALSE);
    ASSERT_EQ(peak->BuildPeaks(0, nullptr), S_OK);
    peak->Release();
    ASSERT_EQ(KwAudioPeak_CreateInstance(&peak, nullptr, wav.c_str(), nullptr, 256, -1, 0), S_OK);
    peak->Release();
}

TEST_F(AudioPeakTest, ChangedMediaIsRebuiltAndUpdatedRangesFollowNewSamples) {
    const std::string wav = dir + "/take.wav";
    ASSERT_TRUE(MakeWav(wav, "-b 16", 256 * 40, "sine 200 sine 900 vol 0.2"));
    IKwAudioPeak* peak = nullptr;
    ASSERT_EQ(KwAudioPeak_CreateInstance(&peak, nullptr, wav.c_str(), nullptr, 256, -1, 0), S_FALSE);
    ASSERT_EQ(peak->BuildPeaks(KWAUDIOPEAKBUILD_16BIT, nullptr), S_OK);
    peak->Release();

    // New content of the same length, a later date: the old peaks must not be used.
    ASSERT_TRUE(MakeWav(wav, "-b 16", 256 * 40, "square 50 square 70 vol 0.9"));
    Touch(wav, 4);
    const Audio audio = ReadAudio(wav);
    ASSERT_EQ(KwAudioPeak_CreateInstance(&peak, nullptr, wav.c_str(), nullptr, 256, -1, 0), S_FALSE);
    ASSERT_EQ(peak->BuildPeaks(KWAUDIOPEAKBUILD_16BIT, nullptr), S_OK);
    std::vector<int16_t> out(40 * 4);
    LONG written = 0;
    ASSERT_EQ(peak->GetPeaks16(0, 256 * 40, out.data(), 40, &written), S_OK);
    for (int i = 0; i < 40; ++i) {
        const auto mm = audio.MinMax(i * 256L - 1, (i + 1) * 256L, 1);
        EXPECT_EQ(out[size_t(i) * 4 + 2], mm.first);
        EXPECT_EQ(out[size_t(i) * 4 + 3], mm.second);
    }

    // Two adjacent updates (frames 0..299, then 300..599): record 1 covers frames 255..511,
    // its start coming from the first call's cached partial record.
    std::vector<int16_t> samples(600 * 2);
    for (int f = 0; f < 600; ++f) {
        samples[size_t(f) * 2] = int16_t(f == 280 ? -30000 : f == 400 ? 31000 : (f % 7) * 10);
        samples[size_t(f) * 2 + 1] = int16_t(-f);
    }
    ASSERT_EQ(peak->AddSamples(samples.data(), 0, 300, 0), S_OK);
    ASSERT_EQ(peak->AddSamples(samples.data() + 600, 300, 300, 0), S_OK);
    ASSERT_EQ(peak->GetPeaks16(0, 768, out.data(), 3, &written), S_OK);
    ASSERT_EQ(written, 3);
    EXPECT_EQ(out[4], -30000);  // record 1, channel 0 minimum: frame 280 from the first call
    EXPECT_EQ(out[5], 31000);
    EXPECT_EQ(out[6], -511);    // channel 1: frames 255..511
    EXPECT_EQ(out[7], -255);
    // Record 2 ends past the update: the rest comes from the file's audio.
    const auto tail = audio.MinMax(600, 768, 0);
    EXPECT_EQ(out[8], std::min<int>(tail.first, 0));
    EXPECT_EQ(out[9], std::max<int>(tail.second, 60));
    peak->Release();
}

TEST_F(AudioPeakTest, UnwritableMediaFolderFallsBackToATemporaryFile) {
    // Tests run as root, for whom permissions do not stop a write. What does, deterministically:
    // a folder already standing where the peak file would go.
    const std::string wav = dir + "/drum.wav";
    ASSERT_TRUE(MakeWav(wav, "-b 16", 5000, "sine 100 sine 200"));
    ASSERT_TRUE(CreateDirectoryA((dir + "/drum.kwk").c_str(), nullptr));
    const std::string tmp = kwtest::MakeTempDir("peaktemp") + "/";
    IKwAudioPeak* peak = nullptr;
    ASSERT_EQ(KwAudioPeak_CreateInstance(&peak, nullptr, wav.c_str(), tmp.c_str(), 256, -1, 0), S_FALSE);
    ASSERT_EQ(peak->BuildPeaks(KWAUDIOPEAKBUILD_16BIT, nullptr), S_OK);
    char name[MAX_PATH];
    ASSERT_EQ(peak->GetPeakFileName(name, MAX_PATH), S_OK);
    const std::string n = name;
    ASSERT_EQ(n.substr(0, tmp.size()), tmp);
    EXPECT_EQ(n.size(), tmp.size() + 11);
    EXPECT_EQ(n.substr(tmp.size(), 3), "KWK");
    EXPECT_EQ(n.substr(n.size() - 4), ".TMP");
    EXPECT_EQ(FileBytes(n).size(), 64u + 20u * 8u);
    std::vector<int16_t> out(4);
    LONG written = 0;
    ASSERT_EQ(peak->GetPeaks16(0, 5000, out.data(), 1, &written), S_OK);
    EXPECT_EQ(written, 1);
    peak->Release();
    EXPECT_FALSE(KwDoesFileExist(n.c_str()));  // deleted with its object

    // A temporary folder that is missing too: nothing can be created.
    ASSERT_EQ(KwAudioPeak_CreateInstance(&peak, nullptr, wav.c_str(), (dir + "/missing/").c_str(), 256, -1, 0), S_FALSE);
    EXPECT_EQ(peak->BuildPeaks(0, nullptr), KWERR_PEAK_CANTCREATE);
    peak->Release();

    // With every temporary name taken, naming answers S_FALSE.
    KwAudioPeak_SetTempCounter(9999);
    PutBytes(tmp + "KWK9999.TMP", {1});
    ASSERT_EQ(KwAudioPeak_CreateInstance(&peak, nullptr, wav.c_str(), tmp.c_str(), 256, -1, KWAUDIOPEAK_TEMPFILE),
              S_FALSE);
    EXPECT_EQ(peak->GetPeakFileName(name, MAX_PATH), S_FALSE);
    peak->Release();
    KwAudioPeak_SetTempCounter(0);
}

TEST_F(AudioPeakTest, ForcedRebuildOfAFileOpenForReading) {
    const std::string wav = dir + "/pad.wav";
    ASSERT_TRUE(MakeWav(wav, "-b 24", 3000, "sine 100 sine 300"));
    IKwAudioPeak* peak = nullptr;
    ASSERT_EQ(KwAudioPeak_CreateInstance(&peak, nullptr, wav.c_str(), nullptr, 256, -1, 0), S_FALSE);
    ASSERT_EQ(peak->BuildPeaks(0, nullptr), S_OK);
    peak->Release();
    ASSERT_EQ(KwAudioPeak_CreateInstance(&peak, nullptr, wav.c_str(), nullptr, 256, -1, KWAUDIOPEAK_READONLY), S_OK);
    // 16-bit asked without the upgrade flag keeps the 8-bit file; with it, or forced, rebuilds.
    EXPECT_EQ(peak->BuildPeaks(KWAUDIOPEAKBUILD_16BIT, nullptr), KWS_PEAK_KEPT);
    ASSERT_EQ(peak->BuildPeaks(KWAUDIOPEAKBUILD_16BIT | KWAUDIOPEAKBUILD_FORCE, nullptr), S_OK);
    BYTE header[64];
    peak->GetHeader(header, sizeof header);
    EXPECT_EQ(header[16], 16);
    EXPECT_TRUE(peak->IsPeakFileValid());
    peak->Release();
    EXPECT_EQ(FileBytes(dir + "/pad.kwk").size(), 64u + 12u * 8u);
    ASSERT_EQ(KwAudioPeak_CreateInstance(&peak, nullptr, wav.c_str(), nullptr, 256, -1, KWAUDIOPEAK_READONLY), S_OK);
    EXPECT_EQ(peak->SetLength(10), E_FAIL);  // read-only
    GUID unknown{};
    unknown.Data4[0] = 0xC0;
    unknown.Data4[7] = 0x46;
    void* p = &unknown;
    EXPECT_EQ(peak->QueryInterface(unknown, &p), E_NOINTERFACE);
    EXPECT_EQ(p, &unknown);
    ASSERT_EQ(peak->QueryInterface(IID_IKwAudioPeak, &p), S_OK);
    EXPECT_EQ(peak->Release(), 1u);
    int16_t out[4];
    LONG written = 0;
    EXPECT_EQ(peak->GetPeaks(0, 100, 18, out, 1, &written), E_UNEXPECTED);
    EXPECT_EQ(KwAudioPeak_HandleMediaRename(peak, (dir + "/renamed.wav").c_str(), 0), E_NOTIMPL);
    EXPECT_TRUE(KwDoesFileExist((dir + "/pad.kwk").c_str()));
    EXPECT_EQ(peak->Release(), 0u);
}

// A valid peak file, closed, then replaced by one claiming more channels: opening it again
// must not trust that count, or reads would copy its records past the caller's buffer.
TEST_F(AudioPeakTest, PeakFileOpenedAgainIsCheckedAgain) {
    const std::string wav = dir + "/again.wav";
    ASSERT_TRUE(MakeWav(wav, "-b 16", 256 * 40, "sine 200 sine 900"));
    const std::string kwk = dir + "/again.kwk";
    constexpr LONG kCount = 4;
    constexpr size_t kGuard = 64;
    // The peaks as the audio gives them (no peak file yet), to compare with.
    IKwAudioPeak* peak = nullptr;
    ASSERT_EQ(KwAudioPeak_CreateInstance(&peak, nullptr, wav.c_str(), nullptr, 256, -1, 0), S_FALSE);
    std::vector<int16_t> fromAudio(kCount * 4);
    LONG written = 0;
    ASSERT_EQ(peak->GetPeaks16(0, 256 * 40, fromAudio.data(), kCount, &written), S_OK);
    ASSERT_EQ(written, kCount);

    ASSERT_EQ(peak->BuildPeaks(KWAUDIOPEAKBUILD_16BIT, nullptr), S_OK);
    ASSERT_EQ(peak->SetKeepOpen(FALSE, FALSE), S_OK);  // closed: the next read opens it again
    std::vector<BYTE> bytes = FileBytes(kwk);
    ASSERT_EQ(bytes.size(), 64u + 40u * 8u);
    bytes[20] = 8;  // eight channels: records four times as large as the stream's
    bytes.resize(64u + 40u * 32u, 0);  // and as many of them
    PutBytes(kwk, bytes);

    std::vector<int16_t> out(kCount * 4 + kGuard, 0x5A5A);
    written = 0;
    EXPECT_EQ(peak->GetPeaks16(0, 256 * 40, out.data(), kCount, &written), S_OK);
    EXPECT_EQ(written, kCount);
    for (size_t i = kCount * 4; i < out.size(); ++i) ASSERT_EQ(out[i], 0x5A5A) << "written past the peaks at " << i;
    out.resize(kCount * 4);
    EXPECT_EQ(out, fromAudio);  // the damaged file was not read
    EXPECT_FALSE(peak->IsPeakFileValid());
    EXPECT_EQ(peak->SetKeepOpen(TRUE, TRUE), KWERR_PEAK_NOFORMAT);
    // Nor is it written to with the stream's layout.
    std::vector<int16_t> samples(300 * 2, 1000);
    EXPECT_TRUE(FAILED(peak->AddSamples(samples.data(), 0, 300, 0)));
    EXPECT_EQ(FileBytes(kwk), bytes);
    peak->Release();

    // A new object finds the file invalid and rebuilds it for the stream.
    ASSERT_EQ(KwAudioPeak_CreateInstance(&peak, nullptr, wav.c_str(), nullptr, 256, -1, 0), S_FALSE);
    ASSERT_EQ(peak->BuildPeaks(KWAUDIOPEAKBUILD_16BIT, nullptr), S_OK);
    EXPECT_EQ(FileBytes(kwk)[20], 2);
    peak->Release();
}

// A reader that answers success but never gives a frame.
class EmptyReader final : public CKwAudioPeakReader {
public:
    EmptyReader() {
        fmt.wFormatTag = 1;
        fmt.nChannels = 2;
        fmt.nSamplesPerSec = 44100;
        fmt.wBitsPerSample = 16;
        fmt.nBlockAlign = 4;
        fmt.nAvgBytesPerSec = 44100 * 4;
    }
    HRESULT Open() override { return S_OK; }
    HRESULT Read(LONGLONG, LONGLONG, void*, LONG, LONG* read) override {
        *read = 0;
        ++reads;
        return S_OK;
    }
    HRESULT ReadAs(LONGLONG, LONGLONG, void*, LONG, LONG* read, const WAVEFORMATEX*) override {
        *read = 0;
        return E_NOTIMPL;
    }
    HRESULT Close() override { return S_OK; }
    const WAVEFORMATEX* GetFormat() override { return &fmt; }
    LONG GetStreamIndex() override { return 3; }
    LONGLONG GetLength() override { return 50000; }
    HRESULT GetFileName(char* b, int size) override {
        std::strncpy(b, path.c_str(), size_t(size) - 1);
        b[size - 1] = 0;
        return S_OK;
    }
    WAVEFORMATEX fmt{};
    std::string path;
    int reads = 0;
};

TEST_F(AudioPeakTest, ReaderWithoutFramesNeverStallsBuildOrReads) {
    EmptyReader reader;
    reader.path = dir + "/movie.avi";
    PutBytes(reader.path, {0});
    IKwAudioPeak* peak = nullptr;
    ASSERT_EQ(KwAudioPeak_CreateInstance(&peak, &reader, reader.path.c_str(), nullptr, 256, -1, 0), S_FALSE);
    ASSERT_EQ(peak->BuildPeaks(KWAUDIOPEAKBUILD_16BIT, nullptr), S_OK);  // silence where nothing came
    char name[MAX_PATH];
    peak->GetPeakFileName(name, MAX_PATH);
    EXPECT_EQ(std::string(name), dir + "/movie.avi.kwk3");
    std::vector<int16_t> out(100 * 4, 7);
    LONG written = 0;
    EXPECT_EQ(peak->GetPeaks16(0, 1000, out.data(), 100, &written), S_OK);  // from the audio
    EXPECT_EQ(written, 0);
    std::vector<BYTE> samples(1000 * 8);
    LONG read = 0;
    EXPECT_EQ(peak->ReadSamples(0, KWST_PCM8, samples.data(), 1000, &read), S_OK);  // piece by piece
    EXPECT_EQ(read, 0);
    EXPECT_LT(reader.reads, 1000);
    peak->Release();
}

class CancelAfter final : public CKwAudioPeakProgress {
public:
    explicit CancelAfter(int steps) : left(steps) {}
    BOOL Begin(const char*, LONGLONG range) override { return range == 10000; }
    BOOL Step(LONGLONG position) override {
        last = position;
        return --left > 0;
    }
    void End(HRESULT hr) override { ended = hr; }
    int left;
    LONGLONG last = -1;
    HRESULT ended = 1;
};

TEST_F(AudioPeakTest, CancelledBuildLeavesNoFileAndProgressReachesTheEnd) {
    const std::string wav = dir + "/long.wav";
    ASSERT_TRUE(MakeWav(wav, "-b 16", 300000, "sine 100 sine 200"));
    IKwAudioPeak* peak = nullptr;
    ASSERT_EQ(KwAudioPeak_CreateInstance(&peak, nullptr, wav.c_str(), nullptr, 256, -1, 0), S_FALSE);
    CancelAfter cancel(2);
    EXPECT_EQ(peak->BuildPeaks(KWAUDIOPEAKBUILD_CANCELMARK, &cancel), KWERR_PEAK_CANCELLED);
    EXPECT_EQ(cancel.ended, KWERR_PEAK_CANCELLED);
    EXPECT_FALSE(KwDoesFileExist((dir + "/long.kwk").c_str()));
    CancelAfter all(1000000);
    ASSERT_EQ(peak->BuildPeaks(0, &all), S_OK);
    EXPECT_EQ(all.last, 10000);
    EXPECT_EQ(all.ended, S_OK);
    peak->Release();
}

TEST(AudioPeakMemory, PeaksOfSamplesInMemory) {
    WAVEFORMATEX f{};
    f.wFormatTag = 3;
    f.nChannels = 1;
    f.wBitsPerSample = 32;
    f.nBlockAlign = 4;
    f.nSamplesPerSec = 48000;
    std::vector<float> s(1000);
    for (int i = 0; i < 1000; ++i) s[size_t(i)] = (i % 250 == 100) ? -0.5f : (i % 250 == 200 ? 0.75f : 0.0f);
    IKwAudioPeak* peak = nullptr;
    ASSERT_EQ(KwAudioPeak_CreateMemoryInstance(&peak, nullptr, &f, s.data(), 1000, 250, 0), S_FALSE);
    char name[8];
    EXPECT_EQ(peak->GetPeakFileName(name, 8), E_FAIL);
    ASSERT_EQ(peak->BuildPeaks(0, nullptr), S_OK);
    EXPECT_TRUE(peak->IsPeakFileValid());
    LONG memSpp = 0;
    peak->GetInfo(nullptr, nullptr, nullptr, &memSpp, nullptr);
    EXPECT_EQ(memSpp, 250);
    int8_t out[8];
    LONG written = 0;
    ASSERT_EQ(peak->GetPeaks(0, 1000, KWPEAKTYPE_8, out, 4, &written), S_OK);
    ASSERT_EQ(written, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out[i * 2], -64);
        EXPECT_EQ(out[i * 2 + 1], 96);
    }
    EXPECT_EQ(peak->BuildPeaks(0, nullptr), KWS_PEAK_KEPT);
    peak->Release();
}

// Reads coarser than the 8-bit memory records join them: a stretch whose samples are all
// negative keeps a negative maximum (and an all-positive one a positive minimum) rather than a
// range stretched to 0, which would draw a bar through the centre line.
TEST(AudioPeakMemory, JoinedMemoryRecordsKeepTheirSign) {
    WAVEFORMATEX f{};
    f.wFormatTag = 1;
    f.nChannels = 2;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 4;
    f.nSamplesPerSec = 48000;
    std::vector<int16_t> s(4000 * 2);
    for (int i = 0; i < 4000; ++i) {
        s[size_t(i) * 2] = int16_t(i % 2 ? -16384 : -8192);
        s[size_t(i) * 2 + 1] = int16_t(i % 2 ? 16384 : 8192);
    }
    IKwAudioPeak* peak = nullptr;
    ASSERT_EQ(KwAudioPeak_CreateMemoryInstance(&peak, nullptr, &f, s.data(), 4000, 250, 0), S_FALSE);
    ASSERT_EQ(peak->BuildPeaks(0, nullptr), S_OK);
    // 16 memory records into 4 and 3 columns (whole and uneven groups), 8- and 16-bit.
    for (LONG count : {4, 3}) {
        int8_t p8[4 * 4];
        int16_t p16[4 * 4];
        LONG written = 0;
        ASSERT_EQ(peak->GetPeaks(0, 4000, KWPEAKTYPE_8, p8, count, &written), S_OK);
        ASSERT_EQ(written, count);
        LONG written16 = 0;
        ASSERT_EQ(peak->GetPeaks16(0, 4000, p16, count, &written16), S_OK);
        ASSERT_EQ(written16, count);
        for (LONG i = 0; i < count; ++i) {
            const int8_t want8[4] = {-64, -32, 32, 64};
            const int16_t want16[4] = {-16384, -8192, 8192, 16384};
            for (int v = 0; v < 4; ++v) {
                EXPECT_EQ(p8[i * 4 + v], want8[v]) << count << " columns, column " << i << " value " << v;
                EXPECT_EQ(p16[i * 4 + v], want16[v]) << count << " columns, column " << i << " value " << v;
            }
        }
    }
    peak->Release();
}

TEST(PeakFileNames, BesideTheMedia) {
    struct Case {
        const char* media;
        LONG stream;
        const char* peak;
    };
    const Case cases[] = {
        {"/m/Drum Loop.WAV", -1, "/m/Drum Loop.kwk"},
        {"/m/Drum Loop.wav.bak", -1, "/m/Drum Loop.wav.bak.kwk"},
        {"/m/loop.aif", -1, "/m/loop.aif.kwk"},
        {"/m/movie.avi", 1, "/m/movie.avi.kwk1"},
        {"/m/no extension", -1, "/m/no extension.kwk"},
    };
    for (const Case& c : cases) {
        char out[MAX_PATH];
        KwAudioPeak_MakeFileName(c.media, c.stream, out, MAX_PATH);
        EXPECT_STREQ(out, c.peak);
    }
    // A long path is cut between whole characters so that the name still fits.
    std::string longPath = "/";
    while (longPath.size() < 252) longPath += "\xC3\xA9";
    char out[MAX_PATH];
    KwAudioPeak_MakeFileName(longPath.c_str(), 12, out, MAX_PATH);
    const std::string s = out;
    EXPECT_LE(s.size(), 259u);
    EXPECT_EQ(s.substr(s.size() - 6), ".kwk12");
    EXPECT_NE(BYTE(s[s.size() - 7]), 0xC3);  // no half character before the suffix
}

TEST(PeakReaders, MemoryAndFileReadersAtTheirEnds) {
    WAVEFORMATEX f{};
    f.wFormatTag = 1;
    f.nChannels = 1;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 2;
    std::vector<int16_t> s(100);
    for (int i = 0; i < 100; ++i) s[size_t(i)] = int16_t(i);
    CKwAudioPeakReader* r = KwAudio_CreateMemoryReader(&f, s.data(), 100);
    int16_t buf[10];
    LONG got = -1;
    EXPECT_EQ(r->Read(99, 0, buf, 10, &got), S_OK);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(buf[0], 99);
    EXPECT_EQ(r->Read(100, 0, buf, 10, &got), S_OK);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(r->Read(-1, 0, buf, 10, &got), KWERR_PEAK_BADSEEK);
    char name[5];
    EXPECT_EQ(r->GetFileName(name, 5), S_FALSE);
    EXPECT_STREQ(name, "::(M");
    delete r;

    const std::string dir = kwtest::MakeTempDir("readers");
    PutBytes(dir + "/text.wav", std::vector<BYTE>(100, 'x'));
    EXPECT_EQ(KwAudio_CreateWaveFileStreamReader(&r, (dir + "/text.wav").c_str()), KWERR_PEAK_NOFORMAT);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Open(), KWERR_PEAK_NOFORMAT);
    KwAudio_DestroyWaveFileStreamReader(r);

    DWORD size = 0;
    void* a = KwThreadBuf_Get(&size);
    EXPECT_EQ(size, KWTHREADBUF_SIZE);
    EXPECT_EQ(KwThreadBuf_Get(nullptr), a);
}

}  // namespace
