// The MPEG reader over small files made here: start codes anywhere (also split across two
// windows), short reads at the end of the file, skips, and the byte swaps.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cddrvs/kwcdx/readpool/mpegreader.h"
#include "testing/testenv.h"

namespace {

// The temporary stream is destroyed at the end of its statement, so the bytes are flushed and the
// file closed before the path goes back. Writing a std::string uses its length, so zero bytes
// inside it reach the file too.
std::string MpegWriteBytes(const std::string& name, const std::string& bytes) {
    const std::string path = kwtest::MakeTempDir("mpegreader") + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Every start code the reader finds, with the file offset just after it.
std::vector<std::pair<DWORD, ULONGLONG>> MpegAllCodes(const std::string& path, HRESULT* last) {
    std::vector<std::pair<DWORD, ULONGLONG>> codes;
    tKWMPEGREADER r;
    EXPECT_EQ(MpegReader_Open(&r, path.c_str()), S_OK);
    // Declared outside the loop because the result that ended the search is handed back through
    // last; the callers check it apart from the codes found.
    HRESULT hr;
    while ((hr = MpegReader_NextStartCode(&r)) == S_OK) codes.emplace_back(r.startCode, MpegReader_Tell(&r));
    *last = hr;
    MpegReader_Close(&r);
    return codes;
}

// The literals carry explicit lengths since they hold zero bytes. The filler in w has no zero
// byte, so it cannot add to a prefix. With W for the window size, "prefix split" puts its two
// zeros at W-2 and W-1, the 1 at W and the code byte at W+1, so the offset just after it is W+2.
// The last three cases show that an unfinished prefix gives no code.
TEST(MpegReader, StartCodesAreFoundWhereverTheyLie) {
    const std::string w(KWMPEGREADER_BUFFER, 'x');
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::pair<DWORD, ULONGLONG>> codes;
    } cases[] = {
        {"extra zero", std::string("\0\0\0\1\xBA", 5), {{0x1BA, 5}}},
        {"two codes", std::string("\x7\0\0\1\xB3\x9\0\0\1\xE0", 10), {{0x1B3, 5}, {0x1E0, 10}}},
        {"false starts", std::string("\0\1\0\2\0\0\2\0\0\1\0", 11), {{0x100, 11}}},
        {"prefix split", w.substr(0, w.size() - 2) + std::string("\0\0\1\xB3", 4), {{0x1B3, w.size() + 2}}},
        {"code byte in the next window", w.substr(0, w.size() - 3) + std::string("\0\0\1\xE0", 4),
         {{0x1E0, w.size() + 1}}},
        {"ends inside a prefix", std::string("\0\0\1\xBA\0\0", 6), {{0x1BA, 4}}},
        {"ends after a prefix", std::string("ab\0\0\1", 5), {}},
        {"empty", std::string(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HRESULT last = S_OK;
        EXPECT_EQ(MpegAllCodes(MpegWriteBytes("codes.bin", c.bytes), &last), c.codes);
        EXPECT_EQ(last, E_FAIL);
    }
}

TEST(MpegReader, ReadsAndSkipsCrossWindowsAndStopAtTheEnd) {
    // Five bytes past three whole windows, so the end of the file is not a window boundary.
    std::string data(3 * KWMPEGREADER_BUFFER + 5, '\0');
    // i * 7 alone repeats every 256 bytes; the i / 251 term breaks that period, so data read from
    // a wrong offset does not match by chance.
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + i / 251);
    const std::string path = MpegWriteBytes("data.bin", data);
    tKWMPEGREADER r;
    ASSERT_EQ(MpegReader_Open(&r, path.c_str()), S_OK);
    EXPECT_EQ(r.size, data.size());
    std::vector<char> buf(2 * KWMPEGREADER_BUFFER - 100);
    DWORD got = 0;
    ASSERT_EQ(MpegReader_Read(&r, buf.data(), 10, &got), S_OK);
    EXPECT_EQ(std::string(buf.data(), got), data.substr(0, 10));
    ASSERT_EQ(MpegReader_Skip(&r, KWMPEGREADER_BUFFER), S_OK);
    EXPECT_EQ(MpegReader_Tell(&r), KWMPEGREADER_BUFFER + 10u);
    // A read longer than a window spans three fills.
    ASSERT_EQ(MpegReader_Read(&r, buf.data(), DWORD(buf.size()), &got), S_OK);
    EXPECT_EQ(got, buf.size());
    EXPECT_EQ(std::string(buf.data(), got), data.substr(KWMPEGREADER_BUFFER + 10, buf.size()));
    // The long read ended 90 bytes short of three windows. This skip covers those 90 and leaves
    // exactly 5 bytes, fewer than the 8 asked for next.
    ASSERT_EQ(MpegReader_Skip(&r, DWORD(data.size() - MpegReader_Tell(&r) - 5)), S_OK);
    ASSERT_EQ(MpegReader_Read(&r, buf.data(), 8, &got), S_OK);
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(std::string(buf.data(), got), data.substr(data.size() - 5));
    // At the end of the file a read still succeeds and says so only through a count of 0, whereas
    // the start code search returns E_FAIL.
    ASSERT_EQ(MpegReader_Read(&r, buf.data(), 8, &got), S_OK);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(MpegReader_NextStartCode(&r), E_FAIL);
    EXPECT_EQ(MpegReader_Close(&r), S_OK);
    // A second close of the same reader must succeed as well.
    EXPECT_EQ(MpegReader_Close(&r), S_OK);
}

TEST(MpegReader, AFileThatCannotBeOpenedLeavesNothingOpen) {
    tKWMPEGREADER r;
    EXPECT_TRUE(FAILED(MpegReader_Open(&r, (kwtest::MakeTempDir("mpegreader-missing") + "/none.mpg").c_str())));
    EXPECT_EQ(r.window, nullptr);
    // Starts at 1 so that the 0 checked below must have been written by the refused read.
    DWORD got = 1;
    char b[4];
    EXPECT_EQ(MpegReader_Read(&r, b, 4, &got), E_INVALIDARG);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(MpegReader_Close(&r), S_OK);
}

// The count is in values, not bytes: 3 covers all six bytes of a, while 2 covers eight of the nine
// in b. The ninth byte must keep its 9, which shows that the swap stops where it should.
TEST(MpegReader, SwapsReverseEachValueInPlace) {
    BYTE a[6] = {1, 2, 3, 4, 5, 6};
    Cd_SwapBytes16(a, 3);
    EXPECT_EQ(std::vector<BYTE>(a, a + 6), (std::vector<BYTE>{2, 1, 4, 3, 6, 5}));
    BYTE b[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    Cd_SwapBytes32(b, 2);
    EXPECT_EQ(std::vector<BYTE>(b, b + 9), (std::vector<BYTE>{4, 3, 2, 1, 8, 7, 6, 5, 9}));
}

}  // namespace
