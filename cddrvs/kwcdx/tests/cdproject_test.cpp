// The CD project file: a round trip that writes the same bytes again, and hostile files refused
// with nothing half-read.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "cddrvs/kwcdx/burners/cdproject.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "testing/testenv.h"

namespace {

// Reads in binary mode so that no byte is translated and the result's length equals the file's
// size. A file that cannot be opened gives an empty string.
std::string ProjectBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The share mode is 0, so a handle must be closed before the same file is opened again. With
// create set, an existing file is emptied; without it, a missing file fails.
HANDLE OpenProject(const std::string& path, bool create) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, create ? CREATE_ALWAYS : OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Fills in names, a region, extras and a summary item, so the round trip has something to lose in
// each. The caller must release the result with CDProject_Free.
KWCDPROJECT Sample() {
    KWCDPROJECT p;
    p.format[0] = 0x02;  // not the ANSI version: names as UTF-16
    p.format[543] = 0x7F;
    p.files = {"/music/one.wav", "/music/zwei \xC3\xA4.wav"};
    KWCDPROJTRACK t{};
    for (int i = 0; i < 12; ++i) t.header[i] = BYTE(i + 1);
    KWCDPROJREGION r{};
    r.header[0] = 9;
    r.name = "Intro";
    r.extras = {std::string("abcd\x01\x02\x03", 7)};
    // The second region is left at its defaults, so an empty name and no extras must survive as
    // well.
    t.regions = {r, KWCDPROJREGION{}};
    t.extras = {std::string("wxyz", 4)};
    p.tracks = {t};
    EXPECT_EQ(KwSummary_SetItem(&p.summary, KwFourCC("INAM"), "Album"), S_OK);
    p.summaryPresent = TRUE;
    return p;
}

TEST(CdProjectTest, RoundTripWritesTheSameBytes) {
    const std::string dir = kwtest::MakeTempDir("cdproj");
    KWCDPROJECT p = Sample();
    HANDLE f = OpenProject(dir + "/a.kwpj", true);
    DWORD written = 0;
    ASSERT_EQ(CDProject_Write(f, &p, &written), S_OK);
    CloseHandle(f);
    const std::string a = ProjectBytes(dir + "/a.kwpj");
    EXPECT_EQ(written, a.size());
    DWORD size = 0;
    // Bytes 4 to 7 hold the form's size, which leaves out the 8 bytes of id and size before its
    // contents. The copy takes the host's byte order.
    std::memcpy(&size, a.data() + 4, 4);
    EXPECT_EQ(size, a.size() - 8);

    KWCDPROJECT back;
    f = OpenProject(dir + "/a.kwpj", false);
    DWORD budget = 0;
    ASSERT_EQ(CDProject_Read(f, &back, &budget), S_OK);
    CloseHandle(f);
    EXPECT_EQ(back.flags, 1u);
    EXPECT_EQ(back.files, p.files);
    ASSERT_EQ(back.tracks.size(), 1u);
    ASSERT_EQ(back.tracks[0].regions.size(), 2u);
    EXPECT_EQ(back.tracks[0].regions[0].name, "Intro");
    EXPECT_EQ(back.tracks[0].regions[0].extras, p.tracks[0].regions[0].extras);
    EXPECT_EQ(back.tracks[0].extras, p.tracks[0].extras);
    EXPECT_STREQ(KwSummary_GetItemText(&back.summary, KwFourCC("INAM")), "Album");
    f = OpenProject(dir + "/b.kwpj", true);
    ASSERT_EQ(CDProject_Write(f, &back, &written), S_OK);
    CloseHandle(f);
    // This also covers what is not compared singly above, such as the format block and the region
    // header. EXPECT_TRUE keeps a mismatch from printing both binary files.
    EXPECT_TRUE(ProjectBytes(dir + "/b.kwpj") == a);
    CDProject_Free(&p);
    CDProject_Free(&back);
}

TEST(CdProjectTest, HostileFilesAreRefusedWithNothingRead) {
    const std::string dir = kwtest::MakeTempDir("cdprojbad");
    KWCDPROJECT p = Sample();
    HANDLE f = OpenProject(dir + "/good.kwpj", true);
    ASSERT_EQ(CDProject_Write(f, &p, nullptr), S_OK);
    CloseHandle(f);
    CDProject_Free(&p);
    const std::string good = ProjectBytes(dir + "/good.kwpj");
    const size_t rgnh = good.find("rgnh");
    const size_t trkh = good.find("trkh");
    ASSERT_NE(rgnh, std::string::npos);
    // Works on its own copy, so the good bytes serve every case. The value goes in low byte first:
    // 5000 is 0x1388 and becomes 88 13 00 00.
    auto patch32 = [](std::string s, size_t at, DWORD v) {
        for (int i = 0; i < 4; ++i) s[at + i] = char(BYTE(v >> (8 * i)));
        return s;
    };
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"name past its chunk", patch32(good, rgnh + 8 + 28, 5000)},
        {"chunk past its list", patch32(good, trkh + 4, 100000)},
        {"form past the file", patch32(good, 4, DWORD(good.size() + 1000))},
        {"cut short", good.substr(0, good.size() / 2)},
        {"not a project", patch32(good, 8, KwFourCC("WAVE"))},
    };
    for (const auto& c : cases) {
        const std::string path = dir + "/bad.kwpj";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before OpenProject needs it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        // A new project for each case, so that anything found in it below was left by this read.
        KWCDPROJECT back;
        f = OpenProject(path, false);
        const HRESULT hr = CDProject_Read(f, &back, nullptr);
        CloseHandle(f);
        EXPECT_TRUE(FAILED(hr)) << c.what << " " << std::hex << hr;
        EXPECT_TRUE(back.files.empty() && back.tracks.empty() && !back.summaryPresent) << c.what;
    }
}

}  // namespace
