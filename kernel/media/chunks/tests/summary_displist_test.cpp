// Tests of summary items and display lists: item editing, the INFO list and "DISP" chunk forms
// written and read back, the Wave64 display chunk with its padding, the stream records of
// both, refusals of damaged records, and the bitmap made from a file's picture item.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/media/chunks/summary.h"
#include "kernel/media/chunks/tests/metasource.h"
#include "platform/gdi.h"
#include "testing/testenv.h"

using namespace chunktest;

namespace {

// Edits summaries and display lists in memory, writes them to a file or stream, and compares the
// raw bytes and the reloaded items with values worked out by hand. Records are then cut or altered
// to check that a failed load leaves no half-filled items behind. File tests start from an empty
// "WAVE" form, save chunks at offset 12 and add the written total to the RIFF size before a search
// relies on it. Loads work within a byte budget and from the current position, so tests seek or
// rewind first.
constexpr FOURCC kINAM = KwFourCC("INAM");
constexpr FOURCC kIART = KwFourCC("IART");

// Takes the length from Stat, then rewinds and reads the whole stream. The position is left at the
// end, so a test that loads from the same stream afterwards must rewind it.
Bytes StreamBytes(IStream* s) {
    STATSTG st{};
    s->Stat(&st, STATFLAG_NONAME);
    Bytes b(size_t(st.cbSize.QuadPart));
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG got = 0;
    if (!b.empty()) s->Read(b.data(), ULONG(b.size()), &got);
    return b;
}

// The TRUE argument ties the memory to the stream, so the last Release frees both. The caller owns
// the returned reference.
IStream* NewStream() {
    IStream* s = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &s);
    return s;
}

// A RIFF file "WAVE" whose form holds the given chunks.
std::string RiffWith(const std::string& path, const Bytes& chunks) {
    Bytes b;
    Append(b, "RIFF");
    // The size counts the form type and the chunks, not the 8 bytes before them. With no chunks it
    // is 4, and the file is 12 bytes long, which is why the tests start writing at offset 12.
    AppendLE32(b, uint32_t(4 + chunks.size()));
    Append(b, "WAVE");
    b.insert(b.end(), chunks.begin(), chunks.end());
    WriteFileBytes(path, b);
    return path;
}

TEST(Summary, ItemsAreEditedAndCompared) {
    _summarylisttag a{0, nullptr}, b{0, nullptr};
    EXPECT_EQ(KwSummary_GetItemIndex(&a, kINAM), KWERR_NOTFOUND);
    // An empty text and a null text are different states: the first reads back as "", the second
    // as a null pointer.
    ASSERT_EQ(KwSummary_SetItem(&a, kINAM, ""), S_OK);
    ASSERT_EQ(KwSummary_SetItem(&a, kIART, "Band"), S_OK);
    EXPECT_STREQ(KwSummary_GetItemText(&a, kINAM), "");
    EXPECT_EQ(KwSummary_GetItemIndex(&a, kIART), 1);
    // Setting null removes the text but keeps the item, so the count stays 2 and later indexes
    // don't shift.
    ASSERT_EQ(KwSummary_SetItem(&a, kIART, nullptr), S_OK);
    EXPECT_EQ(a.count, 2u);
    EXPECT_EQ(KwSummary_GetItemText(&a, kIART), nullptr);

    ASSERT_EQ(KwSummary_Copy(&b, &a), S_OK);
    // Items are compared by place, and two null texts count as equal: both lists have one at index
    // 1.
    EXPECT_TRUE(KwSummary_Compare(&a, &b));
    // Ids are not compared, texts are.
    b.items[0].id = KwFourCC("ICMT");
    EXPECT_TRUE(KwSummary_Compare(&a, &b));
    // A text against a null text is a difference.
    ASSERT_EQ(KwSummary_SetItem(&b, kIART, "x"), S_OK);
    EXPECT_FALSE(KwSummary_Compare(&a, &b));
    KwSummary_Free(&a);
    KwSummary_Free(&b);
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(a.items, nullptr);
}

TEST(Summary, InfoListRoundTripSkipsItemsWithoutText) {
    const std::string dir = kwtest::MakeTempDir("summary");
    const std::string path = RiffWith(dir + "/s.wav", {});
    _summarylisttag s{0, nullptr};
    ASSERT_EQ(KwSummary_SetItem(&s, kINAM, "Loop"), S_OK);
    // An item without text takes no room in the INFO list, so two of the three items come back.
    // The stream record, by contrast, keeps such an item.
    ASSERT_EQ(KwSummary_SetItem(&s, kIART, nullptr), S_OK);
    ASSERT_EQ(KwSummary_SetItem(&s, KwFourCC("ICMT"), "odd"), S_OK);
    DWORD total = 0;
    {
        File f(path);
        f.Seek(12);
        ASSERT_EQ(KwSummary_Save(f.get(), &s, &total), S_OK);
        // The argument is added to the size already in the header: 4 + 38 = 42, which matches the
        // file of 50 bytes less 8.
        ASSERT_EQ(riff_UpdateRIFFSize(f.get(), LONG(total)), S_OK);
    }
    // "LIST" size "INFO" + INAM (8 + 5 + pad) + ICMT (8 + 4).
    EXPECT_EQ(total, 12u + 14u + 12u);
    const Bytes b = ReadFileBytes(path);
    EXPECT_EQ(GetLE32(b, 4), b.size() - 8);
    {
        File f(path);
        DWORD size = 0;
        ASSERT_EQ(riff_FindListChunkFromStart(f.get(), KwFourCC("INFO"), &size), S_OK);
        _summarylisttag back{0, nullptr};
        // The reported size leaves out the list type, so the budget covers just the two items, 14
        // + 12 = 26 bytes.
        LONG budget = LONG(size);
        ASSERT_EQ(KwSummary_Load(f.get(), &back, &budget), S_OK);
        ASSERT_EQ(back.count, 2u);
        EXPECT_STREQ(KwSummary_GetItemText(&back, kINAM), "Loop");
        EXPECT_STREQ(KwSummary_GetItemText(&back, KwFourCC("ICMT")), "odd");
        KwSummary_Free(&back);
        char text[3];
        // The lookup goes through the chunks from the current position, so it has to begin at the
        // first chunk of the form. The 3-byte buffer cuts "Loop" to two characters and a
        // terminator.
        f.Seek(12);
        ASSERT_EQ(KwSummary_GetStringFromFile(f.get(), kINAM, text, sizeof text, nullptr), S_OK);
        EXPECT_STREQ(text, "Lo");
    }
    // A list whose item claims more bytes than the file holds leaves an empty summary.
    Bytes broken = b;
    // Six bytes take away the 4 data bytes of ICMT and half of its size field. INAM before it is
    // still whole, but it must not survive the failed load.
    broken.resize(broken.size() - 6);
    WriteFileBytes(path, broken);
    {
        File f(path);
        DWORD size = 0;
        ASSERT_EQ(riff_FindListChunkFromStart(f.get(), KwFourCC("INFO"), &size), S_OK);
        _summarylisttag back{0, nullptr};
        LONG budget = LONG(size);
        EXPECT_TRUE(FAILED(KwSummary_Load(f.get(), &back, &budget)));
        EXPECT_EQ(back.count, 0u);
        EXPECT_EQ(back.items, nullptr);
    }
    KwSummary_Free(&s);
}

TEST(Summary, StreamRecordRoundTrip) {
    _summarylisttag empty{0, nullptr};
    IStream* s = NewStream();
    // A summary without items writes no bytes at all, not even a count of 0.
    ASSERT_EQ(empty.Persist(s, FALSE), S_OK);
    EXPECT_TRUE(StreamBytes(s).empty());
    s->Release();

    _summarylisttag one{0, nullptr};
    ASSERT_EQ(KwSummary_SetItem(&one, kINAM, "Loop"), S_OK);
    ASSERT_EQ(KwSummary_SetItem(&one, kIART, nullptr), S_OK);
    s = NewStream();
    ASSERT_EQ(one.Persist(s, FALSE), S_OK);
    const Bytes b = StreamBytes(s);
    // An 8-byte head, then id, byte count and text for each item: 8 + (4 + 4 + 10) + (4 + 4) = 34.
    // "Loop" takes 10 bytes because its 5 characters, terminator included, are stored in two bytes
    // each.
    ASSERT_EQ(b.size(), 8u + 4 + 4 + 10 + 4 + 4);
    EXPECT_EQ(GetLE32(b, 4), 2u);
    EXPECT_EQ(GetLE32(b, 12), 10u);
    // The first item's text fills bytes 16 to 25 and the second id 26 to 29, so the second byte
    // count is at 30.
    EXPECT_EQ(GetLE32(b, 30), 0u);  // no text: byte count 0

    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    // StreamBytes left the stream at its end, and Create reads from the current position.
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    _summarylisttag back{0, nullptr};
    ASSERT_EQ(_summarylisttag::Create(s, FALSE, &back), S_OK);
    ASSERT_EQ(back.count, 2u);
    EXPECT_STREQ(KwSummary_GetItemText(&back, kINAM), "Loop");
    EXPECT_EQ(KwSummary_GetItemText(&back, kIART), nullptr);
    EXPECT_EQ(_summarylisttag::Create(s, FALSE, nullptr), E_INVALIDARG);
    s->Release();

    // A record cut inside its text is refused.
    Bytes cut(b.begin(), b.begin() + 20);
    IStream* c = MemStream(cut);
    _summarylisttag partial{0, nullptr};
    EXPECT_TRUE(FAILED(_summarylisttag::Create(c, FALSE, &partial)));
    c->Release();
    // The target is freed after the failed Create as well, so the test doesn't depend on how much
    // was filled in before the refusal.
    KwSummary_Free(&partial);
    KwSummary_Free(&back);
    KwSummary_Free(&one);
}

TEST(DisplayList, DispChunksRoundTripAndForeignFormatsAreSkipped) {
    const std::string dir = kwtest::MakeTempDir("displist");
    const std::string path = RiffWith(dir + "/d.wav", {});
    DisplayList* list = displist_Create();
    ASSERT_NE(list, nullptr);
    // Setting an item gives 0 on success and -1 for a format the list has no item for. A list from
    // displist_Create holds two items, CF_TEXT and CF_DIB.
    EXPECT_EQ(displist_SetItem(list, KW_CF_TEXT, 5, "Text"), 0);
    const BYTE dib[7] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(displist_SetItem(list, KW_CF_DIB, sizeof dib, dib), 0);
    EXPECT_EQ(displist_SetItem(list, 99, 1, dib), -1);
    DWORD total = 0;
    {
        File f(path);
        f.Seek(12);
        ASSERT_EQ(displist_Save(f.get(), list, &total), S_OK);
        ASSERT_EQ(riff_UpdateRIFFSize(f.get(), LONG(total)), S_OK);
    }
    // A chunk costs 8 bytes of header and 4 of format, then its data padded to even: 5 becomes 6
    // and 7 becomes 8, 38 in total.
    EXPECT_EQ(total, (12u + 6u) + (12u + 8u));
    displist_Destroy(list);

    // A list holding only CF_DIB steps over the CF_TEXT chunk.
    DisplayListItem item{KW_CF_DIB, 0, nullptr};
    // This list and its item live on the stack, so it is emptied with displist_Free;
    // displist_Destroy is kept for lists that displist_Create made.
    DisplayList only{1, &item};
    {
        File f(path);
        f.Seek(12);
        LONG budget = LONG(total);
        ASSERT_EQ(displist_Load(f.get(), &only, &budget), S_OK);
        // Loading must put the position back where it began, so that another reader can search the
        // same chunks.
        EXPECT_EQ(f.Pos(), 12);
    }
    // The size is that of the data alone, without the format field and the pad byte.
    ASSERT_EQ(item.size, 7u);
    EXPECT_EQ(std::memcmp(item.data, dib, 7), 0);
    displist_Free(&only);
    EXPECT_EQ(item.data, nullptr);

    // Data cut short: the items are left without data.
    Bytes b = ReadFileBytes(path);
    // The picture keeps 4 of its 7 bytes. The text chunk before it is complete, but its item must
    // end up without data too.
    b.resize(b.size() - 4);
    WriteFileBytes(path, b);
    DisplayList* again = displist_Create();
    {
        File f(path);
        f.Seek(12);
        LONG budget = LONG(total);
        EXPECT_TRUE(FAILED(displist_Load(f.get(), again, &budget)));
    }
    EXPECT_EQ(displist_GetItem(again, KW_CF_TEXT)->data, nullptr);
    EXPECT_EQ(displist_GetItem(again, KW_CF_DIB)->data, nullptr);
    displist_Destroy(again);
}

TEST(DisplayList, Wave64ChunkIsPaddedAndReadBackWithThePadding) {
    const std::string dir = kwtest::MakeTempDir("displist64");
    const std::string path = dir + "/d.w64";
    WriteFileBytes(path, {});
    DisplayList* list = displist_Create();
    EXPECT_EQ(displist_SetItem(list, KW_CF_TEXT, 10, "012345678"), 0);
    ULONGLONG total = 0;
    {
        File f(path);
        ASSERT_EQ(displist64_Save(f.get(), list, &total), S_OK);
    }
    // Wave64 has a 24-byte header (a GUID and a 64-bit size) and aligns chunks to 8 bytes: format
    // and text take 4 + 10 = 14, which is padded to 16.
    EXPECT_EQ(total, 24u + 16u);
    const Bytes b = ReadFileBytes(path);
    ASSERT_EQ(b.size(), 40u);
    EXPECT_EQ(GetLE64(b, 16), 40u);  // the size field counts the header
    // Freeing drops the data but keeps the items and their formats, so the same list can be loaded
    // below.
    displist_Free(list);
    {
        File f(path);
        LONGLONG budget = LONGLONG(total);
        ASSERT_EQ(displist64_Load(f.get(), list, &budget), S_OK);
    }
    // The load takes what follows header and format, 40 - 24 - 4 = 12, so the two pad bytes count
    // as data. The text is unaffected because it ends at its own terminator.
    EXPECT_EQ(displist_GetItem(list, KW_CF_TEXT)->size, 12u);
    EXPECT_STREQ(static_cast<const char*>(displist_GetItem(list, KW_CF_TEXT)->data), "012345678");
    displist_Destroy(list);
}

TEST(DisplayList, StreamRecordFillsItemsByIndex) {
    Bytes rec;
    // The record is an item count, then format, byte count and data for each item: 4 + (8 + 3) +
    // (8 + 0) = 23 bytes.
    AppendLE32(rec, 2);
    AppendLE32(rec, KW_CF_TEXT);
    AppendLE32(rec, 3);
    Append(rec, "ab");
    rec.push_back(0);
    AppendLE32(rec, KW_CF_DIB);
    AppendLE32(rec, 0);
    // Each load gets a new stream, so a record is read from its first byte whatever an earlier
    // load consumed.
    auto load = [](DisplayList* list, const Bytes& bytes) {
        IStream* s = MemStream(bytes);
        const HRESULT hr = displist_LoadFromStream(list, s);
        s->Release();
        return hr;
    };
    auto textOf = [](DisplayList* list) {
        const DisplayListItem* item = displist_GetItem(list, KW_CF_TEXT);
        return item && item->data ? std::string(static_cast<const char*>(item->data)) : std::string("(none)");
    };
    DisplayList* list = displist_Create();
    // The picture item gets data beforehand, as a list that was empty from the start couldn't show
    // that loading clears it.
    EXPECT_EQ(displist_SetItem(list, KW_CF_DIB, 2, "zz"), 0);
    ASSERT_EQ(load(list, rec), S_OK);
    EXPECT_EQ(textOf(list), "ab");
    // An item the record gives no data keeps none of its old data either.
    EXPECT_EQ(displist_GetItem(list, KW_CF_DIB)->size, 0u);
    EXPECT_EQ(displist_GetItem(list, KW_CF_DIB)->data, nullptr);

    // A record of fewer items leaves the rest without data, and the list as large as it was.
    EXPECT_EQ(displist_SetItem(list, KW_CF_DIB, 2, "zz"), 0);
    Bytes one;
    AppendLE32(one, 1);
    AppendLE32(one, KW_CF_TEXT);
    AppendLE32(one, 2);
    Append(one, "c");
    one.push_back(0);
    ASSERT_EQ(load(list, one), S_OK);
    EXPECT_EQ(list->count, 2u);
    EXPECT_EQ(textOf(list), "c");
    ASSERT_NE(displist_GetItem(list, KW_CF_DIB), nullptr);
    EXPECT_EQ(displist_GetItem(list, KW_CF_DIB)->data, nullptr);
    EXPECT_EQ(displist_GetItem(list, KW_CF_DIB)->size, 0u);
    ASSERT_EQ(load(list, rec), S_OK);  // and still takes a record of both
    EXPECT_EQ(textOf(list), "ab");

    // Refused records (more items than the list holds, data beyond the record, a record cut
    // inside an item's header) leave every item without data and the list as it was made.
    Bytes tooMany = rec;
    // The count is little-endian, so changing its first byte turns 2 into 3.
    tooMany[0] = 3;
    Bytes shortData = rec;
    // Count and first header take 12 bytes, so 2 of the 3 text bytes are left.
    shortData.resize(14);
    Bytes cutHeader = rec;
    // The second header starts at 15 and needs 8 bytes; 21 bytes hold the format and half of the
    // byte count.
    cutHeader.resize(rec.size() - 2);
    const struct {
        const char* what;
        Bytes bytes;
        HRESULT hr;
    } bad[] = {
        {"too many items", tooMany, KWERR_BADLENGTH},
        {"data beyond the record", shortData, KWERR_READFAILED},
        {"second item's header cut", cutHeader, KWERR_READFAILED},
        {"no count", Bytes{1, 0}, KWERR_READFAILED},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.what);
        // Both items are filled before the damaged record is loaded; otherwise the checks for null
        // data would pass even if the load cleared nothing.
        ASSERT_EQ(load(list, rec), S_OK);
        EXPECT_EQ(displist_SetItem(list, KW_CF_DIB, 2, "zz"), 0);
        EXPECT_EQ(load(list, b.bytes), b.hr);
        EXPECT_EQ(list->count, 2u);
        for (DWORD i = 0; i < list->count; ++i) {
            EXPECT_EQ(list->items[i].data, nullptr) << i;
            EXPECT_EQ(list->items[i].size, 0u) << i;
        }
    }
    IStream* s = MemStream(rec);
    EXPECT_EQ(displist_LoadFromStream(nullptr, s), E_INVALIDARG);
    s->Release();
    displist_Destroy(list);
}

// A 2 x 2, 24-bit packed DIB (bottom-up): blue, green / red, white.
Bytes Dib24(bool truncate) {
    Bytes d;
    // A 40-byte BITMAPINFOHEADER: size, width, height, planes, bits per pixel and six zero fields.
    // A positive height means that the bottom row comes first.
    AppendLE32(d, 40);
    AppendLE32(d, 2);
    AppendLE32(d, 2);
    AppendLE16(d, 1);
    AppendLE16(d, 24);
    for (int i = 0; i < 6; ++i) AppendLE32(d, 0);
    // Two pixels take 6 bytes and DIB rows are aligned to 4, so a row is 8 bytes long.
    const uint8_t rows[2][8] = {{255, 0, 0, 0, 255, 0, 0, 0}, {0, 0, 255, 255, 255, 255, 0, 0}};
    for (const auto& r : rows) d.insert(d.end(), r, r + 8);
    // The cut removes the last row's padding and one byte of its last pixel, while the header
    // still describes a full picture.
    if (truncate) d.resize(d.size() - 3);
    return d;
}

Bytes DispChunk(DWORD format, const Bytes& data) {
    Bytes body;
    AppendLE32(body, format);
    body.insert(body.end(), data.begin(), data.end());
    Bytes c;
    Chunk(c, "DISP", body);
    return c;
}

TEST(DisplayList, BitmapFromTheFilesPicture) {
    const std::string dir = kwtest::MakeTempDir("dispbmp");
    // The text chunk comes first, so the search has to step over a DISP chunk of another format to
    // reach the picture.
    Bytes chunks = DispChunk(KW_CF_TEXT, {'h', 'i', 0});
    const Bytes good = DispChunk(KW_CF_DIB, Dib24(false));
    chunks.insert(chunks.end(), good.begin(), good.end());
    HBITMAP bmp = displist_CreateBitmapFromFile(RiffWith(dir + "/p.wav", chunks).c_str());
    ASSERT_NE(bmp, nullptr);
    BITMAP info{};
    ASSERT_GT(GetObjectA(bmp, sizeof info, &info), 0);
    EXPECT_EQ(info.bmWidth, 2);
    EXPECT_EQ(info.bmHeight, 2);
    // The bitmap belongs to the caller, who deletes it.
    DeleteObject(bmp);

    // A picture cut short, a file with text alone and a missing file all give null.
    EXPECT_EQ(displist_CreateBitmapFromFile(RiffWith(dir + "/t.wav", DispChunk(KW_CF_DIB, Dib24(true))).c_str()),
              nullptr);
    EXPECT_EQ(displist_CreateBitmapFromFile(RiffWith(dir + "/n.wav", DispChunk(KW_CF_TEXT, {'x'})).c_str()), nullptr);
    EXPECT_EQ(displist_CreateBitmapFromFile((dir + "/missing.wav").c_str()), nullptr);
}

}  // namespace
