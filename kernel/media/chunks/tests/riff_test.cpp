// Tests of the 32-bit RIFF chunk functions: searching with budgets and pad bytes, bounded
// reads, deletion, string chunks, and hostile headers (huge, zero or truncated sizes, 4 GB).
#include "kernel/media/chunks/riff.h"

#include <gtest/gtest.h>

#include "kernel/media/chunks/tests/chunkfiles.h"
#include "platform/memory.h"
#include "testing/testenv.h"

using namespace chunktest;

namespace {

// Builds small RIFF files byte by byte in temp directories, runs the riff_ functions on them
// through a file handle, and checks the result code, the reported sizes and the file position left
// behind. The fixture tests share one sample layout, while the others write their own bytes. A
// budget is the number of form bytes a search may still use; it is passed by pointer and falls as
// chunks are passed over. Several calls continue from wherever the previous one stopped, so the
// seeks between them are part of the test.
constexpr FOURCC kWAVE = KwFourCC("WAVE");

// RIFF "WAVE" with "abcd" (odd, 5 bytes), "LIST"/"INFO" holding "INAM", and "efgh" (4 bytes).
Bytes SampleFile() {
    Bytes body;
    Append(body, "WAVE");
    Chunk(body, "abcd", {1, 2, 3, 4, 5});
    // The list's content is the type plus one padded item, 4 + (8 + 5 + 1) = 18 bytes, so the
    // whole LIST chunk takes 26.
    Bytes list;
    Append(list, "INFO");
    Chunk(list, "INAM", {'L', 'o', 'o', 'p', 0});
    Chunk(body, "LIST", list);
    Chunk(body, "efgh", {9, 9, 9, 9});
    Bytes f;
    Append(f, "RIFF");
    // The size field leaves out the 8 bytes of "RIFF" and itself: 4 + 14 + 26 + 12 = 56 in a file
    // of 64 bytes.
    AppendLE32(f, uint32_t(body.size()));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// GoogleTest builds a new fixture object for each test, so the test that deletes chunks can't
// change the file another test sees.
class RiffTest : public ::testing::Test {
  protected:
    std::string path = kwtest::MakeTempDir("riff") + "/a.wav";
    void SetUp() override { WriteFileBytes(path, SampleFile()); }
};

TEST_F(RiffTest, FileHeaderAndSearchesSkipPadBytes) {
    File f(path);
    DWORD form = 0;
    FOURCC type = 0;
    ASSERT_EQ(riff_ReadFileID(f.get(), &form, &type), S_OK);
    EXPECT_EQ(type, kWAVE);
    EXPECT_EQ(form, SampleFile().size() - 12);

    // The form holds 52 bytes of chunks. Passing "abcd" costs 14 and the list 26, which leaves 12;
    // the header of "efgh" takes 8 more, so 4 remain.
    LONG budget = LONG(form);
    DWORD size = 0;
    ASSERT_EQ(riff_FindChunkHeader(f.get(), KwFourCC("efgh"), &size, &budget), S_OK);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(budget, 4);  // the found chunk's data is still counted
    BYTE data[4];
    EXPECT_EQ(riff_ReadData(f.get(), data, 4), S_OK);
    EXPECT_EQ(data[0], 9);

    // The position is now at the end of the file, so this search has to go back to the start by
    // itself. The size it reports is 18 - 4 = 14, without the list type.
    ASSERT_EQ(riff_FindListChunkFromStart(f.get(), KwFourCC("INFO"), &size), S_OK);
    EXPECT_EQ(size, 14u);
    DWORD count = 0;
    LONG listBudget = LONG(size);
    // Counting the entries reads through the list, but the position must come back to the first
    // entry so that a caller can load them next.
    const int64_t at = f.Pos();
    EXPECT_EQ(riff_GetNumListEntries(f.get(), &count, &listBudget), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(f.Pos(), at);

    DWORD fileSize = 0;
    EXPECT_EQ(riff_GetFileSize(f.get(), &fileSize), S_OK);
    EXPECT_EQ(fileSize, form + 8);
}

TEST_F(RiffTest, SearchStopsAtBudgetOrEndOfFile) {
    File f(path);
    riff_SeekDataStart(f.get());
    // A chunk header takes 8 bytes, so a budget of 7 must end the search before a read, with
    // budget and position unchanged.
    LONG budget = 7;
    EXPECT_EQ(riff_FindChunkHeader(f.get(), KwFourCC("abcd"), nullptr, &budget), KWERR_NOTFOUND);
    EXPECT_EQ(budget, 7);
    EXPECT_EQ(f.Pos(), 12);  // nothing read

    riff_SeekDataStart(f.get());
    // Without a budget the search runs to the end of the file, and the result is a read failure
    // instead of "not found".
    EXPECT_EQ(riff_FindChunkHeader(f.get(), KwFourCC("none"), nullptr, nullptr), KWERR_READFAILED);

    riff_SeekDataStart(f.get());
    // Passing "abcd" with its pad byte leaves 20 - 14 = 6, too little for another header.
    budget = 20;  // covers "abcd" only
    EXPECT_EQ(riff_FindChunkHeader(f.get(), KwFourCC("efgh"), nullptr, &budget), KWERR_NOTFOUND);
}

TEST_F(RiffTest, ListHeaderOnPlainChunkIsRefused) {
    File f(path);
    riff_SeekDataStart(f.get());
    FOURCC type;
    DWORD size;
    EXPECT_EQ(riff_ReadListHeader(f.get(), &type, &size), KWERR_NOLISTHEADER);
    // The 8 header bytes of "abcd" stay consumed after the refusal (12 + 8), so a caller that
    // wants the chunk must seek back.
    EXPECT_EQ(f.Pos(), 20);
}

TEST(RiffBounded, ReadsBoundOrChunkAndMovesAsDocumented) {
    struct Case {
        // "read" is the number of bytes expected in the buffer, the smaller of chunk and bound.
        // "end" is the expected position: in these cases the bound rounded up to even, so 5 ends
        // at 6, and a bound of 18 ends at 18 though 16 bytes were read.
        DWORD chunk, bound, read;
        int64_t end;
    } cases[] = {{16, 18, 16, 18}, {60, 52, 52, 52}, {5, 5, 5, 6}};
    const std::string path = kwtest::MakeTempDir("bounded") + "/b";
    WriteFileBytes(path, Bytes(128, 7));
    for (const Case& c : cases) {
        File f(path);
        // The file is full of sevens and the buffer of zeros, so the first zero shows where the
        // copying stopped. The buffer must stay larger than the largest read, here 52.
        BYTE buf[64] = {};
        EXPECT_EQ(riff_ReadDataBounded(f.get(), buf, c.bound, c.chunk), S_OK);
        EXPECT_EQ(buf[c.read - 1], 7);
        EXPECT_EQ(buf[c.read], 0);
        EXPECT_EQ(f.Pos(), c.end) << c.chunk << "/" << c.bound;
    }
}

TEST_F(RiffTest, DeletingChunksAndListsShrinksFileAndForm) {
    {
        File f(path);
        DWORD removed = 0;
        EXPECT_EQ(riff_DeleteChunk(f.get(), KwFourCC("INFO"), &removed, TRUE), S_OK);
        // The count includes the header: 8 + 18 bytes for the list, and below 8 + 4 for "efgh".
        EXPECT_EQ(removed, 26u);
        EXPECT_EQ(riff_DeleteChunk(f.get(), KwFourCC("efgh"), &removed, FALSE), S_OK);
        EXPECT_EQ(removed, 12u);
        EXPECT_EQ(riff_DeleteChunk(f.get(), KwFourCC("efgh"), &removed, FALSE), KWERR_NOTFOUND);
        EXPECT_EQ(removed, 0u);
    }
    const Bytes b = ReadFileBytes(path);
    ASSERT_EQ(b.size(), 12u + 14u);  // header + "abcd" with its pad byte
    EXPECT_EQ(GetLE32(b, 4), 4u + 14u);
}

TEST(RiffWrite, ChunksStringsAndSizesRoundTrip) {
    const std::string path = kwtest::MakeTempDir("riffw") + "/w";
    WriteFileBytes(path, {});
    File f(path);
    DWORD total = 0;
    // The size starts at 4, for the form type alone, and riff_UpdateRIFFSize later adds the bytes
    // of the chunks to it.
    ASSERT_EQ(riff_WriteFileID(f.get(), kWAVE, 4), S_OK);
    ASSERT_EQ(riff_WriteChunk(f.get(), KwFourCC("odd "), "abc", 3, &total), S_OK);
    EXPECT_EQ(total, 12u);
    ASSERT_EQ(riff_WriteChunkHeader(f.get(), KwFourCC("text"), 6), S_OK);
    DWORD strSize = 0;
    ASSERT_EQ(riff_WriteANSIString(f.get(), "Loop", &strSize), S_OK);
    EXPECT_EQ(strSize, 6u);  // 5 bytes with terminator, one pad byte
    // 14 is the "text" header and its 6 data bytes. The update patches the size near the start of
    // the file and must return to the end at 38.
    ASSERT_EQ(riff_UpdateRIFFSize(f.get(), LONG(total + 14)), S_OK);
    EXPECT_EQ(f.Pos(), 12 + 12 + 14);

    DWORD size = 0;
    LONG budget = 0;
    ASSERT_EQ(riff_FindChunkHeaderInRIFF(f.get(), KwFourCC("text"), &size, &budget), S_OK);
    char buf[3];
    // On input this is the chunk's size, not the buffer's. Two characters and a terminator fit the
    // buffer, yet all 6 bytes are consumed: the data starts at 32 and the position ends at 38.
    DWORD inout = size;
    EXPECT_EQ(riff_ReadANSIString(f.get(), buf, sizeof buf, &inout), S_OK);
    EXPECT_STREQ(buf, "Lo");
    EXPECT_EQ(inout, 6u);
    EXPECT_EQ(f.Pos(), 38);
}

TEST(RiffValidate, SizesAreJudged) {
    EXPECT_EQ(riff_ValidateChunkHeader(0, -1), KWERR_BADLENGTH);
    EXPECT_EQ(riff_ValidateChunkHeader(0, 0), KWERR_ZEROLENGTH);
    EXPECT_EQ(riff_ValidateChunkHeader(0, 5), S_OK);
}

// Hostile headers: each must end with a code, never a hang, crash or huge allocation.
TEST(RiffHostile, BadSizesEndWithCodes) {
    const std::string dir = kwtest::MakeTempDir("riffbad");
    struct Case {
        const char* name;
        Bytes file;
        HRESULT find;
    };
    Bytes huge, zeros, truncated, tiny;
    Append(huge, "RIFF");
    AppendLE32(huge, 0xFFFFFFF0u);
    Append(huge, "WAVE");
    Append(huge, "junk");
    AppendLE32(huge, 0xFFFFFFFFu);  // would wrap to 0 if rounded in 32 bits, or seek backwards as LONG
    Append(zeros, "RIFF");
    AppendLE32(zeros, 0x1000);
    Append(zeros, "WAVE");
    // Chunks without data still move the search on by 8 bytes. The file ends at 12 + 16 * 8 = 140,
    // long before the claimed 0x1000, so reading fails first.
    for (int i = 0; i < 16; ++i) Chunk(zeros, "zero", {});
    Append(truncated, "RIFF");
    AppendLE32(truncated, 100);
    Append(truncated, "WAVEfm");
    Append(tiny, "RIFF");
    AppendLE32(tiny, 2);  // form size below the form type
    Append(tiny, "WAVE");
    const Case cases[] = {{"huge", huge, KWERR_NOTFOUND},
                          {"zeros", zeros, KWERR_READFAILED},
                          {"truncated", truncated, KWERR_READFAILED},
                          {"tiny", tiny, KWERR_NOTFOUND}};
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.name;
        WriteFileBytes(path, c.file);
        File f(path);
        DWORD size = 0;
        LONG budget = 0;
        EXPECT_EQ(riff_FindChunkHeaderInRIFF(f.get(), KwFourCC("data"), &size, &budget), c.find) << c.name;
        riff_SeekDataStart(f.get());
        EXPECT_NE(riff_FindChunkHeader(f.get(), KwFourCC("data"), &size, nullptr), S_OK) << c.name;
        // An allocation as large as a size field claims is refused when the file is shorter.
        riff_SeekDataStart(f.get());
        // The size goes in and the pointer comes out; after a refusal the pointer must still be
        // null, so there is nothing to free.
        RiffDataBlock block{0xFFFFFFF0u, nullptr};
        EXPECT_EQ(riff_ReadDataAlloc(f.get(), &block), KWERR_READFAILED) << c.name;
        EXPECT_EQ(block.data, nullptr);
    }
}

TEST(RiffHostile, FilesOfFourGigabytesAreRefused) {
    const std::string path = kwtest::MakeTempDir("riff4g") + "/big.wav";
    Bytes head;
    Append(head, "RIFF");
    // This value plus 8 is exactly 2^32, so the header agrees with the real file size and the
    // refusal comes from the size itself.
    AppendLE32(head, 0xFFFFFFF8u);
    Append(head, "WAVE");
    WriteFileBytes(path, head);
    {
        File f(path);
        f.Seek(int64_t(1) << 32);
        ASSERT_TRUE(SetEndOfFile(f.get()));  // sparse: no disk space used
        f.Seek(0);
        DWORD form;
        FOURCC type;
        EXPECT_EQ(riff_ReadFileID(f.get(), &form, &type), KWERR_RIFFTOOLARGE);
        EXPECT_EQ(riff_DeleteChunk(f.get(), KwFourCC("data"), nullptr, FALSE), KWERR_RIFFTOOLARGE);
    }
}

TEST(RiffAlloc, BlockIsGlobalMemory) {
    const std::string path = kwtest::MakeTempDir("riffalloc") + "/a";
    WriteFileBytes(path, {1, 2, 3, 0, 5});
    File f(path);
    RiffDataBlock block{3, nullptr};
    ASSERT_EQ(riff_ReadDataAlloc(f.get(), &block), S_OK);
    ASSERT_NE(block.data, nullptr);
    EXPECT_EQ(static_cast<BYTE*>(block.data)[2], 3);
    EXPECT_EQ(f.Pos(), 4);  // pad byte skipped
    // The block belongs to the caller, who has just the pointer, so the handle is looked up before
    // unlocking and freeing. GlobalFree returns null on success.
    HGLOBAL h = GlobalHandle(block.data);
    GlobalUnlock(h);
    EXPECT_EQ(GlobalFree(h), nullptr);
}

}  // namespace
