// Agreement with independent tools: WAV, Wave64, AIFF and AIFC files made by sox and ffmpeg
// are probed (format, frame count, sample bytes compared with the tool's own decoding), and
// files that our writers make are decoded by the tools to the same samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kernel/audio/sampletype.h"
#include "kernel/media/chunks/iff.h"
#include "kernel/media/chunks/tests/chunkfiles.h"
#include "kernel/media/chunks/wavsetup.h"
#include "testing/testenv.h"
#include "testing/tools.h"

using namespace chunktest;
using kwtest::HaveTool;
using kwtest::Quote;
using kwtest::RunTool;
using kwtest::ToolOutput;

namespace {

// Checks the chunk code against sox and ffmpeg in both directions. In the first, a table of
// commands makes files, which are probed for format, frame count and data offset; the sample bytes
// found there must equal the tool's raw decoding. In the other, known samples are written behind a
// provisional header, the header is rewritten with the final size, and the tools must give back
// the same bytes. The fixture supplies the temp directory and skips the tests unless both tools
// are installed.
struct Made {
    const char* name;     // file name, its extension tells the tools the container
    const char* command;  // %s is replaced by the output path
    WORD tag;             // expected tag (after the extensible wrapper, its sub-format)
    WORD channels;
    WORD bits;
    DWORD rate;
    // Applies to samples wider than a byte; the 8-bit AIFF row sets it too, but there is nothing
    // to swap.
    bool bigEndian;
};

// The values are what the probe must report, so a change to a command's rate, channel count or
// sample format has to be repeated in the fields after it. Each command needs exactly one %s.
const Made kMade[] = {
    {"u8.wav", "sox -n -r 8000 -e unsigned -b 8 -c 1 %s synth 0.25 sine 440", WAVE_FORMAT_PCM, 1, 8, 8000, false},
    {"s16.wav", "sox -n -r 44100 -e signed -b 16 -c 2 %s synth 0.2 sine 440 sine 660", WAVE_FORMAT_PCM, 2, 16, 44100,
     false},
    {"s24.wav", "ffmpeg -y -f lavfi -i sine=f=440:d=0.2:r=48000 -ac 2 -c:a pcm_s24le -rf64 never %s", WAVE_FORMAT_PCM,
     2, 24, 48000, false},
    {"s32.wav", "sox -n -r 48000 -e signed -b 32 -c 1 %s synth 0.2 sine 300", WAVE_FORMAT_PCM, 1, 32, 48000, false},
    {"f32.wav", "sox -n -r 44100 -e floating-point -b 32 -c 2 %s synth 0.2 sine 440 sine 880", WAVE_FORMAT_IEEE_FLOAT,
     2, 32, 44100, false},
    {"f64.wav", "ffmpeg -y -f lavfi -i sine=f=440:d=0.2:r=22050 -c:a pcm_f64le %s", WAVE_FORMAT_IEEE_FLOAT, 1, 64,
     22050, false},
    {"ext6.wav", "ffmpeg -y -f lavfi -i sine=f=440:d=0.2:r=48000 -ac 6 -c:a pcm_s16le %s", WAVE_FORMAT_PCM, 6, 16,
     48000, false},
    {"ext4.wav", "sox -n -r 44100 -e signed -b 24 -c 4 %s synth 0.2 sine 200 sine 300 sine 400 sine 500",
     WAVE_FORMAT_PCM, 4, 24, 44100, false},
    {"s16.w64", "sox -n -r 44100 -e signed -b 16 -c 2 %s synth 0.2 sine 440 sine 550", WAVE_FORMAT_PCM, 2, 16, 44100,
     false},
    {"f32.w64", "ffmpeg -y -f lavfi -i sine=f=440:d=0.2:r=44100 -ac 3 -c:a pcm_f32le %s", WAVE_FORMAT_IEEE_FLOAT, 3,
     32, 44100, false},
    {"s16.aiff", "sox -n -r 44100 -e signed -b 16 -c 2 %s synth 0.2 sine 440 sine 660", KW_WAVE_FORMAT_PCMBE, 2, 16,
     44100, true},
    {"s24.aiff", "ffmpeg -y -f lavfi -i sine=f=440:d=0.2:r=96000 -c:a pcm_s24be %s", KW_WAVE_FORMAT_PCMBE, 1, 24, 96000,
     true},
    {"s8.aiff", "sox -n -r 11025 -e signed -b 8 -c 1 %s synth 0.2 sine 440", KW_WAVE_FORMAT_PCM8S, 1, 8, 11025, true},
    {"none.aifc", "sox -n -r 32000 -e signed -b 16 -c 1 -t aifc %s synth 0.2 sine 440", KW_WAVE_FORMAT_PCMBE, 1, 16,
     32000, true},
};

// Replaces the first %s with the quoted path. A command without one makes find return npos, and
// replace then throws std::out_of_range.
std::string Fill(const char* command, const std::string& path) {
    std::string c = command;
    const size_t at = c.find("%s");
    return c.replace(at, 2, Quote(path));
}

// The cast is valid only behind the tag check, because just the extensible form has the larger
// structure in memory. A sub-format other than IEEE float is reported as PCM, so this can't tell
// further encodings apart.
WORD EffectiveTag(const WAVEFORMATEX* w) {
    if (w->wFormatTag != WAVE_FORMAT_EXTENSIBLE) return w->wFormatTag;
    const auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(w);
    return x->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
}

class ToolFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the bodies can call both tools
        // without checking again.
        if (!HaveTool("sox") || !HaveTool("ffmpeg")) GTEST_SKIP() << "sox and ffmpeg are not installed";
    }
    std::string dir = kwtest::MakeTempDir("tools");
};

TEST_F(ToolFiles, ProbeAgreesWithToolOnFormatLengthAndSamples) {
    for (const Made& m : kMade) {
        SCOPED_TRACE(m.name);
        const std::string path = dir + "/" + m.name;
        ASSERT_TRUE(RunTool(Fill(m.command, path))) << Fill(m.command, path);
        ULONGLONG frames = 0, offset = 0;
        // The returned format is released with std::free at the end of the loop, so it must not
        // outlive the round.
        WAVEFORMATEX* w = KwGetFileWfx(path.c_str(), &frames, &offset);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(EffectiveTag(w), m.tag);
        EXPECT_EQ(w->nChannels, m.channels);
        EXPECT_EQ(w->wBitsPerSample, m.bits);
        EXPECT_EQ(w->nSamplesPerSec, m.rate);
        // Bytes per frame: 6 channels of 16 bits give 6 * 16 / 8 = 12.
        EXPECT_EQ(w->nBlockAlign, m.channels * m.bits / 8);
        // The tool prints its frame count as text, so ours is turned into text as well; empty
        // output then counts as a mismatch.
        EXPECT_EQ(std::to_string(frames), ToolOutput("soxi -s " + Quote(path)));

        // The tool's decoding to raw samples of the same encoding, little-endian.
        const std::string raw = path + ".raw";
        ASSERT_TRUE(RunTool("sox " + Quote(path) + " -L -t raw " + Quote(raw)));
        const Bytes decoded = ReadFileBytes(raw);
        const Bytes file = ReadFileBytes(path);
        const size_t n = size_t(frames) * w->nBlockAlign;
        ASSERT_EQ(decoded.size(), n);
        // Must stay ahead of the copy below, which would run past the end of the buffer if offset
        // and length didn't fit the file.
        ASSERT_LE(offset + n, file.size());
        Bytes ours(file.begin() + long(offset), file.begin() + long(offset + n));
        if (m.bigEndian && m.bits > 8) {
            // The tool's raw output is little-endian, so the bytes of each sample are reversed in
            // place. At 24 bits the width is 3, and bytes 0, 1, 2 become 2, 1, 0.
            const size_t width = m.bits / 8;
            for (size_t i = 0; i + width <= ours.size(); i += width) std::reverse(ours.begin() + long(i), ours.begin() + long(i + width));
        }
        EXPECT_TRUE(ours == decoded);
        std::free(w);
    }
}

TEST_F(ToolFiles, LittleEndianAifcIsNotTakenForPlainAiff) {
    const std::string path = dir + "/sowt.aifc";
    // With this codec ffmpeg stores little-endian samples in an AIFC container, and both calls
    // below must refuse the file instead of reporting big-endian PCM. The probe's two output
    // pointers may be null.
    ASSERT_TRUE(RunTool("ffmpeg -y -f lavfi -i sine=f=440:d=0.1 -c:a pcm_s16le " + Quote(path)));
    EXPECT_FALSE(KwFileIsAiff(path.c_str()));
    EXPECT_EQ(KwGetFileWfx(path.c_str(), nullptr, nullptr), nullptr);
}

// Our writers: a header with an empty data chunk, samples appended, the header rewritten
// with the final sizes; the tools must decode exactly the samples we wrote.
TEST_F(ToolFiles, FilesWeWriteDecodeToOurSamples) {
    struct Case {
        const char* name;
        WORD tag, channels, bits;
        bool w64;
        // The full header length to reserve, up to the first sample; 0 selects the plain header.
        DWORD junkHeader;
    } cases[] = {{"ours16.wav", WAVE_FORMAT_PCM, 2, 16, false, 0},    {"ours8.wav", WAVE_FORMAT_PCM, 1, 8, false, 0},
                 {"ours24.wav", WAVE_FORMAT_PCM, 3, 24, false, 512},  {"oursf.wav", WAVE_FORMAT_IEEE_FLOAT, 2, 32, false, 0},
                 {"ours16.w64", WAVE_FORMAT_PCM, 2, 16, true, 0},     {"oursf64.w64", WAVE_FORMAT_IEEE_FLOAT, 1, 64, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WAVEFORMATEX w{};
        w.wFormatTag = c.tag;
        w.nChannels = c.channels;
        w.wBitsPerSample = c.bits;
        w.nSamplesPerSec = 44100;
        w.nBlockAlign = WORD(c.channels * c.bits / 8);
        w.nAvgBytesPerSec = w.nBlockAlign * 44100u;
        const std::string path = dir + "/" + c.name;
        // The w64 flag is tested first, so junkHeader has an effect on WAV rows alone.
        HRESULT hr = c.w64 ? KwInitializeWav64(path.c_str(), &w, CREATE_ALWAYS)
                     : c.junkHeader ? KwInitializeWavWithJunk(path.c_str(), &w, CREATE_ALWAYS, c.junkHeader)
                                    : KwInitializeWav(path.c_str(), &w, CREATE_ALWAYS);
        ASSERT_EQ(hr, S_OK);
        const DWORD frames = 1000;
        Bytes samples(size_t(frames) * w.nBlockAlign);
        // A repeatable byte pattern: the values run 3, 10, 17 and so on, and wrap at 256 (index 36
        // gives 255, index 37 gives 6). As 7 is odd, all 256 byte values occur.
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i * 7 + 3);
        if (c.tag == WAVE_FORMAT_IEEE_FLOAT) {  // keep floats finite and inside [-1, 1]
            // The index moves by whole samples and the values run from -0.5 to just below 0.5: for
            // 32-bit floats, byte index 100 gives 100 / 200 - 0.5 = 0.
            for (size_t i = 0; i < samples.size(); i += c.bits / 8) {
                if (c.bits == 32) {
                    float v = float(i % 200) / 200.0f - 0.5f;
                    std::memcpy(&samples[i], &v, 4);
                } else {
                    double v = double(i % 300) / 300.0 - 0.5;
                    std::memcpy(&samples[i], &v, 8);
                }
            }
        }
        {
            File f(path);
            // Offset of the first sample, which must match what the initializer wrote. WAV: 12 +
            // (8 + 18) + 8 = 46, with an 18-byte WAVEFORMATEX. Wave64: 40 + (24 + 18, padded to
            // 48) + 24 = 112.
            const int64_t header = c.w64 ? 112 : (c.junkHeader ? 512 : 46);
            f.Seek(header);
            DWORD put = 0;
            ASSERT_TRUE(WriteFile(f.get(), samples.data(), DWORD(samples.size()), &put, nullptr));
            // The header written at creation describes an empty data chunk, so it is replaced once
            // the sample size is known. The same offset is passed again so that the new header
            // ends where the samples begin.
            hr = c.w64 ? KwInsertW64Header(f.get(), &w, samples.size(), ULONGLONG(header))
                       : KwInsertWavHeader(f.get(), &w, DWORD(samples.size()), DWORD(header));
            ASSERT_EQ(hr, S_OK);
        }
        EXPECT_EQ(ToolOutput("soxi -s " + Quote(path)), std::to_string(frames));
        EXPECT_EQ(ToolOutput("soxi -c " + Quote(path)), std::to_string(c.channels));
        // sox carries samples as 32-bit integers inside, so only its integer output is exact.
        if (c.tag == WAVE_FORMAT_PCM) {
            const std::string raw = path + ".raw";
            ASSERT_TRUE(RunTool("sox " + Quote(path) + " -L -t raw " + Quote(raw)));
            EXPECT_TRUE(ReadFileBytes(raw) == samples);
        }
        // ffmpeg too: decode to the same sample format and compare.
        const char* fmt = c.tag == WAVE_FORMAT_IEEE_FLOAT ? (c.bits == 32 ? "f32le" : "f64le")
                          : c.bits == 8                   ? "u8"
                          : c.bits == 16                  ? "s16le"
                                                          : "s24le";
        const std::string raw2 = path + ".ff.raw";
        ASSERT_TRUE(RunTool(std::string("ffmpeg -y -i ") + Quote(path) + " -f " + fmt + " " + Quote(raw2)));
        EXPECT_TRUE(ReadFileBytes(raw2) == samples);
    }
}

}  // namespace
