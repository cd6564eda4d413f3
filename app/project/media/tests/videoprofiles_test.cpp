// Video media profiles: the canonical key and attribute texts and malformed ones parsed, the
// profiles file read and the highest-numbered matching entry applied to a stream's undefined
// video format attributes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "app/project/media/videoprofiles.h"
#include "testing/testenv.h"

namespace {

// Checks the text form of video profiles at two levels: single key and attribute strings passed
// straight to the parser, and whole files searched for an entry that fits a stream. The file tests
// share a fixture that points the module at a path in a temporary directory and restores the
// default afterwards. Nothing exists at that path until a test calls Write, which is how the
// missing-file case is made. The expected numbers also fix how the texts map to codes, such as
// "Lower First" to 2.
TEST(VideoProfiles, ParsesCanonicalAndRefusesMalformedValues) {
    VideoMediaProfile p;
    ASSERT_EQ(VideoProfiles_Parse("{01020304-0506-0708-090A-0B0C0D0E0F10}, \"DV, PAL\", 720, 576, 25.000000, 24",
                                  "\"Lower First\", 1.066667, \"Premultiplied Dirty\", 0.450000", &p),
              S_OK);
    EXPECT_EQ(p.formatId.Data1, 0x01020304u);
    EXPECT_EQ(p.formatId.Data4[7], 0x10);
    EXPECT_STREQ(p.name, "DV, PAL");
    EXPECT_EQ(p.width, 720);
    EXPECT_EQ(p.height, 576);
    EXPECT_DOUBLE_EQ(p.frameRate, 25.0);
    EXPECT_EQ(p.bitsPerPixel, 24);
    EXPECT_EQ(p.fieldOrder, 2);
    EXPECT_DOUBLE_EQ(p.pixelAspect, 1.066667);
    EXPECT_EQ(p.alphaMode, 3);
    EXPECT_DOUBLE_EQ(p.gamma, 0.45);

    // Tabs, line ends, spaces and commas all separate fields, and the doubled comma counts as one
    // separator, so six fields are read. Zeros pass the range checks as wildcards, and NONE in
    // capitals gives an empty name.
    ASSERT_EQ(VideoProfiles_Parse("0\tNONE\r\n0,0,,0.000000 0", "\"one field doubled\" 2 none 0", &p), S_OK);
    EXPECT_EQ(p.name[0], 0);
    EXPECT_EQ(p.fieldOrder, 4);
    EXPECT_EQ(p.alphaMode, 0);

    struct Bad {
        const char* key;
        const char* attributes;
    };
    // Each row breaks one rule and keeps the rest valid, so a failure can be put down to that
    // rule. A null half is left out of the parse; 2.5 appears twice because pixel aspect and gamma
    // are checked separately.
    const Bad bad[] = {
        {"0, None, 4, 576, 25, 24", nullptr},      // width below 8
        {"0, None, 720, 9000, 25, 24", nullptr},   // height above 8192
        {"0, None, 720, 576, 101, 24", nullptr},   // frame rate above 100
        {"0, None, 720, 576, 0.01, 24", nullptr},  // frame rate below 0.05
        {"0, None, 720, 576, 25, 33", nullptr},    // depth above 32
        {"0, None, 720, 576, 25", nullptr},        // a field missing
        {"0, \"None, 720, 576, 25, 24", nullptr},  // unclosed quote: the rest is missing
        {"0, None, 72x0, 576, 25, 24", nullptr},   // not a number
        {"{not-a-guid}, None, 720, 576, 25, 24", nullptr},
        {nullptr, "\"Sideways\", 1.0, \"None\", 1.0"},  // unknown field order
        {nullptr, "\"Progressive\", 2.5, \"None\", 1.0"},
        {nullptr, "\"Progressive\", 1.0, \"Opaque\", 1.0"},
        {nullptr, "\"Progressive\", 1.0, \"None\", 2.5"},
    };
    for (const Bad& b : bad)
        EXPECT_TRUE(FAILED(VideoProfiles_Parse(b.key, b.attributes, &p))) << (b.key ? b.key : b.attributes);
}

struct ProfilesFile : ::testing::Test {
    void SetUp() override {
        path = kwtest::MakeTempDir("profiles") + "/Trel Video.Profiles";
        // The string is a member, so its characters outlive the override that TearDown removes.
        VideoProfiles_SetPathForTests(path.c_str());
    }
    void TearDown() override { VideoProfiles_SetPathForTests(nullptr); }
    void Write(const std::string& body) {
        // The stream closes when Write returns, so the text is on disk before a test reads it.
        std::ofstream out(path, std::ios::trunc);
        out << "[Video Media Profiles]\n" << body;
    }
    std::string path;
};

TEST_F(ProfilesFile, HighestMatchingEntryFillsUndefinedAttributes) {
    Write(
        "Key1=0, None, 0, 0, 0.000000, 0\n"
        "Attributes1=\"Progressive\", 1.000000, \"None\", 1.000000\n"
        "Key2=0, None, 720, 480, 29.970000, 0\n"
        "Attributes2=\"Lower First\", 0.900000, \"Straight\", 0.450000\n"
        "Key3=0, None, 720, 480, broken, 0\n"
        "Attributes3=\"Upper First\", 1.2, \"None\", 1.0\n"
        "Key5=0, None, 0, 0, 0, 0\n");
    // Entry 3 is counted although its frame rate does not parse; the missing Key4 is what hides
    // Key5.
    EXPECT_EQ(VideoProfiles_Count(), 3);  // numbering stops at the first gap
    VideoMediaProfile read;
    EXPECT_EQ(VideoProfiles_Read(2, &read), S_OK);
    EXPECT_EQ(VideoProfiles_Read(4, &read), static_cast<HRESULT>(0x8004E008));

    // 720x480 at 29.97 (within 0.005): entry 3 does not parse, entry 2 matches.
    VideoFormatInfo info;
    // Field order -1 is undefined, and an aspect of 1.0 is treated as undefined too: it becomes
    // 0.9 here, while 1.25 further down is kept.
    VideoFormat_Init(&info, 29.97, -1, 1.0);
    // Filled with a pattern to show that taking over an alpha mode also clears the extra alpha
    // bytes.
    std::memset(info.alphaExtra, 0xAB, sizeof(info.alphaExtra));
    VideoProfiles_Apply(&info, nullptr, nullptr, 720, 480, 29.973, 24);
    EXPECT_EQ(info.fieldOrder, 2);
    EXPECT_DOUBLE_EQ(info.pixelAspect, 0.9);
    EXPECT_EQ(info.alphaMode, 1);
    EXPECT_EQ(info.alphaExtra[0], 0);
    EXPECT_DOUBLE_EQ(info.gamma, 0.45);

    // Defined attributes stay; another size falls to the wildcard entry 1.
    VideoFormat_Init(&info, 25.0, 1, 1.25);
    info.alphaMode = 2;
    VideoProfiles_Apply(&info, nullptr, nullptr, 640, 360, 25.0, 24);
    EXPECT_EQ(info.fieldOrder, 1);
    EXPECT_DOUBLE_EQ(info.pixelAspect, 1.25);
    EXPECT_EQ(info.alphaMode, 2);
    EXPECT_DOUBLE_EQ(info.gamma, 1.0);
}

TEST_F(ProfilesFile, MissingOrEmptyFileMatchesNothing) {
    VideoFormatInfo info;
    VideoFormat_Init(&info, 25.0, -1, 0.0);
    VideoProfiles_Apply(&info, nullptr, nullptr, 720, 576, 25.0, 24);
    EXPECT_EQ(info.fieldOrder, -1);
    EXPECT_EQ(VideoProfiles_Count(), 0);
    Write("Key1=\n");
    LONG n = 9;
    VideoMediaProfile q{};
    // The result 1 is not a failure code, so FAILED() does not catch it; a caller has to compare
    // with S_OK to know that a profile was found.
    EXPECT_EQ(VideoProfiles_Find(&q, &n), 1);
}

}  // namespace
