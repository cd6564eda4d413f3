// MPEG inspection over program streams that ffmpeg makes at test time: Video CD material for
// NTSC and PAL, a DVD stream, and copies altered in one field (the bit rate, one pack's size).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "cddrvs/kwcdx/burners/vcdmpeg.h"
#include "testing/testenv.h"
#include "testing/tools.h"

namespace {

std::string VcdReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string VcdWriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

class VcdMpeg : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = kwtest::MakeTempDir("vcdmpeg");
        if (!kwtest::HaveTool("ffmpeg")) return;
        const auto make = [](const char* size, const char* rate, const char* target, const char* seconds,
                             const std::string& out) {
            return kwtest::RunTool(std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=") + size + ":rate=" + rate +
                                   " -f lavfi -i sine=sample_rate=44100 -t " + seconds + " -target " + target + " " +
                                   kwtest::Quote(out));
        };
        // The DVD stream carries Layer II audio so that only its MPEG-2 video sets it apart.
        made_ = make("352x240", "30000/1001", "ntsc-vcd", "4", dir_ + "/in.mpg") &&
                make("352x288", "25", "pal-vcd", "1", dir_ + "/pal.mpg") &&
                make("720x480", "30000/1001", "ntsc-dvd -c:a mp2 -b:a 224k", "1", dir_ + "/dvd.mpg");
    }

    void SetUp() override {
        if (!kwtest::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
        ASSERT_TRUE(made_);
    }

    static tagKWVCD_VIDEO_TYPE TypeOf(const std::string& path, UINT* packs = nullptr) {
        tagKWVCD_VIDEO_TYPE type = KWVCD_VIDEO_PAL;
        UINT n = 0;
        EXPECT_EQ(KwVCD_GetFileInfo(const_cast<char*>(path.c_str()), &type, &n), S_OK);
        if (packs != nullptr) *packs = n;
        return type;
    }

    static std::string dir_;
    static bool made_;
};

std::string VcdMpeg::dir_;
bool VcdMpeg::made_ = false;

TEST_F(VcdMpeg, NtscPalAndDvdStreamsAreToldApart) {
    UINT packs = 0;
    EXPECT_EQ(TypeOf(dir_ + "/in.mpg", &packs), KWVCD_VIDEO_NTSC);
    const size_t size = VcdReadAll(dir_ + "/in.mpg").size();
    EXPECT_EQ(size % KWVCD_PACK_BYTES, 0u);
    EXPECT_EQ(packs, size / KWVCD_PACK_BYTES);
    EXPECT_EQ(TypeOf(dir_ + "/pal.mpg", &packs), KWVCD_VIDEO_PAL);
    EXPECT_EQ(packs, VcdReadAll(dir_ + "/pal.mpg").size() / KWVCD_PACK_BYTES);
    EXPECT_EQ(TypeOf(dir_ + "/dvd.mpg", &packs), KWVCD_VIDEO_NONE);
    EXPECT_GT(packs, 0u);

    KWVCDMPEGHEADER h;
    ASSERT_EQ(VcdMpeg_ParseHeaders((dir_ + "/in.mpg").c_str(), &h), S_OK);
    EXPECT_EQ(h.mpeg2, 0);
    EXPECT_EQ(h.mpeg1Sequence, 0);
    EXPECT_EQ(h.width, 352);
    EXPECT_EQ(h.height, 240);
    EXPECT_EQ(h.frameRate, 4);
    EXPECT_EQ(h.bitRate, 2875);  // 1,150,000 bit/s
    EXPECT_EQ(h.audioLayer, 2);
    EXPECT_EQ(h.audioSampling, 0);
    EXPECT_EQ(h.audioBitRate, 11);  // 224 kbit/s
    ASSERT_EQ(VcdMpeg_ParseHeaders((dir_ + "/dvd.mpg").c_str(), &h), S_OK);
    EXPECT_EQ(h.mpeg2, 1);
    EXPECT_EQ(h.width, 720);
}

TEST_F(VcdMpeg, TheBitRateLimitIsOneMillionOneHundredFiftyThousandFourHundred) {
    const std::string base = VcdReadAll(dir_ + "/in.mpg");
    const struct {
        DWORD code;
        tagKWVCD_VIDEO_TYPE type;
    } cases[] = {{2875, KWVCD_VIDEO_NTSC}, {2876, KWVCD_VIDEO_NONE}, {1, KWVCD_VIDEO_NTSC}, {0, KWVCD_VIDEO_NONE},
                 {0x3FFFF, KWVCD_VIDEO_NONE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // The 18-bit rate follows width, height, aspect and frame rate in every sequence header.
        std::string bytes = base;
        int headers = 0;
        for (size_t at = bytes.find(std::string("\0\0\1\xB3", 4)); at != std::string::npos;
             at = bytes.find(std::string("\0\0\1\xB3", 4), at + 4), ++headers) {
            unsigned char* p = reinterpret_cast<unsigned char*>(&bytes[at + 8]);
            p[0] = BYTE(c.code >> 10);
            p[1] = BYTE(c.code >> 2);
            p[2] = BYTE((p[2] & 0x3F) | ((c.code & 3) << 6));
        }
        ASSERT_GT(headers, 0);
        EXPECT_EQ(TypeOf(VcdWriteAll(dir_ + "/rate.mpg", bytes)), c.type);
    }
}

// Grows the first packet of a pack by `extra` bytes (its length field and its data).
std::string VcdGrowPacket(std::string bytes, size_t pack, size_t extra) {
    const size_t at = pack * KWVCD_PACK_BYTES + 12;
    const size_t length = size_t(BYTE(bytes[at + 4])) << 8 | BYTE(bytes[at + 5]);
    bytes[at + 4] = char((length + extra) >> 8);
    bytes[at + 5] = char(length + extra);
    bytes.insert(at + 6 + length, extra, '\xFF');
    return bytes;
}

TEST_F(VcdMpeg, EveryPackMustFitOneForm2Unit) {
    const std::string base = VcdReadAll(dir_ + "/in.mpg");
    const size_t count = base.size() / KWVCD_PACK_BYTES;
    ASSERT_GT(count, 120u);
    // Pack 15 is one video packet filling its unit, pack 100 an audio packet of 2,304 bytes
    // followed by 20 zeros: both grown to 2,328 bytes, far past the first five packs.
    ASSERT_EQ(base.compare(15 * KWVCD_PACK_BYTES + 12, 4, std::string("\0\0\1\xE0", 4)), 0);
    ASSERT_EQ(base.compare(100 * KWVCD_PACK_BYTES + 12, 4, std::string("\0\0\1\xC0", 4)), 0);
    const struct {
        const char* name;
        std::string bytes;
        tagKWVCD_VIDEO_TYPE type;
    } cases[] = {
        {"video pack of 2,328", VcdGrowPacket(base, 15, 4), KWVCD_VIDEO_NONE},
        {"audio pack of 2,328", VcdGrowPacket(base, 100, 24), KWVCD_VIDEO_NONE},
        {"audio pack of 2,324", VcdGrowPacket(base, 100, 20), KWVCD_VIDEO_NTSC},
        // Four zeros before pack 3 put the second and third packs 2,328 bytes apart.
        {"early packs apart", base.substr(0, 3 * KWVCD_PACK_BYTES) + std::string(4, '\0') +
                                  base.substr(3 * KWVCD_PACK_BYTES), KWVCD_VIDEO_NONE},
        // A muxer's trailing zero unit is no pack.
        {"trailing zeros", base + std::string(KWVCD_PACK_BYTES, '\0'), KWVCD_VIDEO_NTSC},
        {"cut in the last pack", base.substr(0, base.size() - 1000), KWVCD_VIDEO_NTSC},
        {"not starting with a pack", std::string(4, '\0') + base, KWVCD_VIDEO_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UINT packs = 0;
        EXPECT_EQ(TypeOf(VcdWriteAll(dir_ + "/packs.mpg", c.bytes), &packs), c.type);
        EXPECT_EQ(packs, count);
    }
}

// The headers lie past the first 512 MiB (2^32 bits) behind padding packets: the bit reader's
// positions must not wrap. The padding's payload is left as holes of a sparse file.
TEST_F(VcdMpeg, HeadersPastHalfAGigabyteAreFound) {
    const std::string base = VcdReadAll(dir_ + "/in.mpg");
    const std::string path = dir_ + "/far.mpg";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(base.data(), 12);  // a pack header
        const char padding[6] = {0, 0, 1, char(0xBE), char(0xFF), char(0xFF)};
        std::streamoff at = 12;
        for (int i = 0; i < 8200; ++i, at += 6 + 65535) {
            out.seekp(at);
            out.write(padding, 6);
        }
        out.seekp(at);
        out.write(base.data() + KWVCD_PACK_BYTES, std::streamsize(base.size() - KWVCD_PACK_BYTES));
        ASSERT_TRUE(out.good());
        ASSERT_GT(at * 8, std::streamoff(1) << 32);
    }
    KWVCDMPEGHEADER h;
    ASSERT_EQ(VcdMpeg_ParseHeaders(path.c_str(), &h), S_OK);
    EXPECT_EQ(h.width, 352);
    EXPECT_EQ(h.height, 240);
    EXPECT_EQ(h.bitRate, 2875);
    EXPECT_EQ(h.audioLayer, 2);
    std::remove(path.c_str());
}

TEST_F(VcdMpeg, FilesThatAreNotStreams) {
    tagKWVCD_VIDEO_TYPE type = KWVCD_VIDEO_PAL;
    UINT packs = 7;
    std::string missing = dir_ + "/none.mpg";
    EXPECT_TRUE(FAILED(KwVCD_GetFileInfo(missing.data(), &type, &packs)));
    EXPECT_EQ(type, KWVCD_VIDEO_NONE);
    const std::string text = VcdWriteAll(dir_ + "/text.mpg", "not an MPEG stream\n");
    EXPECT_EQ(TypeOf(text, &packs), KWVCD_VIDEO_NONE);
    EXPECT_EQ(packs, 0u);
    // Cut inside the first packet: the parse runs off the end.
    const std::string head = VcdWriteAll(dir_ + "/head.mpg", VcdReadAll(dir_ + "/in.mpg").substr(0, 40));
    EXPECT_EQ(TypeOf(head, &packs), KWVCD_VIDEO_NONE);
    EXPECT_EQ(packs, 1u);
}

}  // namespace
