// PQ lists (numbering, names, the table of contents) and the PQ list file: round trips,
// sizes, and hostile files refused with nothing half-read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "cddrvs/kwcdx/burners/pqlist.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "testing/testenv.h"

namespace {

// Ties one list to a scope: the destructor frees it even when an ASSERT leaves the test early. The
// index operator gives read-only entries by list position, counted from 0; tests that change an
// entry go through PQList_Entry.
struct PqList {
    tKWLIST* list = nullptr;
    PqList() { EXPECT_EQ(PQList_Create(&list), S_OK); }
    ~PqList() { PQList_Destroy(list); }
    const KWPQENTRY* operator[](LONG i) const { return PQList_Entry(list, i); }
};

// Share mode 0 asks for sole use of the file, so the tests close one handle before they read the
// bytes or open the file again. With create set, an existing file is emptied.
HANDLE Open(const std::string& path, bool create) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, create ? CREATE_ALWAYS : OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Stream buffer iterators copy raw bytes; formatted extraction would drop those that look like
// white space.
std::string Bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Least significant byte first, as RIFF stores its numbers: 17 becomes 11 00 00 00 in hex.
void Put(std::string& s, DWORD v) {
    for (int i = 0; i < 4; ++i) s += char(BYTE(v >> (8 * i)));
}

// One "indx" chunk: header size, ten words, then units of UTF-16 name (nameUnits may lie).
std::string Indx(DWORD type, DWORD number, DWORD start, DWORD length, DWORD nameUnits, const std::u16string& name,
                 DWORD chunkSize = 0) {
    std::string body;
    // 44 is this size word itself plus the ten words that follow, 4 + 10 * 4.
    Put(body, 44);
    for (DWORD w : {type, number, start, length, DWORD(0), DWORD(0), DWORD(0), DWORD(0), DWORD(0), nameUnits}) Put(body, w);
    // UTF-16 with the low byte first. Two bytes a unit keep the body even, so the chunk needs no
    // pad byte.
    for (char16_t c : name) {
        body += char(c & 0xFF);
        body += char(c >> 8);
    }
    std::string chunk = "indx";
    // A chunkSize of 0 means the true size; any other value is written as it is, to forge a chunk
    // that lies. "Track 1" with its terminator is 8 units, so its true size is 44 + 16 = 60.
    Put(chunk, chunkSize ? chunkSize : DWORD(body.size()));
    return chunk + body;
}

// Builds a whole PQ file in memory: the form header, a zeroed "fmt " chunk, then the list of
// entries. As in Indx, a size argument of 0 means the true size and any other value is a forged
// one. With one "Track 1" entry of 68 bytes the list size is 72, the form size 110 and the file
// 118 bytes.
std::string Form(const std::string& entries, DWORD idxlSize = 0, DWORD formSize = 0) {
    std::string fmt = "fmt ";
    Put(fmt, 17);
    fmt += std::string(17, '\0');
    // RIFF pads a chunk of odd length to an even offset. The pad byte is left out of the chunk's
    // own size of 17 but counts in the form size.
    fmt += '\0';
    std::string idxl = "LIST";
    Put(idxl, idxlSize ? idxlSize : DWORD(4 + entries.size()));
    idxl += "idxl" + entries;
    std::string form = "RIFF";
    Put(form, formSize ? formSize : DWORD(4 + fmt.size() + idxl.size()));
    return form + "KWPQ" + fmt + idxl;
}

TEST(PqListTest, HundredthTrackIsRefused) {
    PqList pq;
    // Positions and lengths go in as samples, 588 to a CD frame, so each track here is 300 frames
    // long. The return value is the new entry's list position, 0 to 98, and -1 once the list is
    // full.
    for (DWORD i = 0; i < 99; ++i) ASSERT_EQ(PQList_AddTrack(pq.list, nullptr, i * 588 * 300, 588 * 300, 0), LONG(i));
    EXPECT_EQ(PQList_AddTrack(pq.list, nullptr, 99 * 588 * 300, 588 * 300, 0), -1);
    EXPECT_EQ(pq.list->nItems, 99);
    EXPECT_EQ(PQList_CountTracks(pq.list), 99u);
    EXPECT_STREQ(pq[98]->name, "Track 99");
}

TEST(PqListTest, DefaultNamesFollowRenumbering) {
    PqList pq;
    PQList_AddTrack(pq.list, nullptr, 0, 588 * 300, 0);
    PQList_AddTrack(pq.list, nullptr, 588 * 600, 588 * 300, 0);
    PQList_AddTrack(pq.list, "My Song", 588 * 1200, 588 * 300, 0);
    // Inserted before track 2: the old 2 becomes 3 with the new default name; "My Song" keeps its own.
    ASSERT_EQ(PQList_AddTrack(pq.list, nullptr, 588 * 400, 588 * 100, 0), 1);
    EXPECT_STREQ(pq[1]->name, "Track 2");
    EXPECT_EQ(pq[1]->number, 2u);
    EXPECT_EQ(pq[2]->number, 3u);
    EXPECT_STREQ(pq[2]->name, "Track 3");
    EXPECT_EQ(pq[3]->number, 4u);
    EXPECT_STREQ(pq[3]->name, "My Song");
    // Track numbers count from 1 and list positions from 0, so track 3 sits at position 2.
    EXPECT_EQ(PQList_FindTrack(pq.list, 3), 2);
    // Track 3 starts at frame 600 and the inserted track 2 covers 400 to 500, so the pregap of
    // track 3 begins where track 2 ends, at 500.
    EXPECT_EQ(PQList_PregapStart(pq.list, 3), 500u);
    EXPECT_EQ(PQList_TrackEnd(pq.list), 1500u);
}

TEST(PqListTest, TocCarriesFlagsIsrcIndexesAndLeadOut) {
    PqList pq;
    PQList_AddTrack(pq.list, nullptr, 0, 588 * 750, 0);
    const LONG second = PQList_AddTrack(pq.list, nullptr, 588 * 750, 588 * 750, 0);
    KWPQENTRY* e = PQList_Entry(pq.list, second);
    e->flags = PQFLAG_COPY | PQFLAG_PREEMPHASIS | PQFLAG_ISRC;
    // The twelve characters fill the code without a terminator, which is why the check below
    // builds its string with an explicit length.
    std::memcpy(e->isrc, "USRC17607839", 12);
    KWPQENTRY index{};
    index.type = PQTYPE_INDEX;
    index.number = 2;
    // Entries hold their start in frames, unlike the sample positions given to PQList_AddTrack.
    // 900 falls inside the second track, which runs from 750 to 1500, so the entry sorts in behind
    // it at position 2.
    index.start = 900;
    ASSERT_EQ(PQList_InsertSorted(pq.list, &index, "Index 2"), 2);
    EXPECT_EQ(PQList_CountIndexes(pq.list, 1), 1u);
    _toc toc{};
    ASSERT_EQ(PQList_BuildToc(pq.list, &toc), S_OK);
    ASSERT_EQ(toc.trackList.count, 2u);
    // A reference into the table, so the checks made through it must come before PQList_FreeToc.
    const _track& t = toc.trackList.tracks[1];
    EXPECT_EQ(t.pregapStart, 750u);
    EXPECT_EQ(t.flags, CDRTRACK_FLAG_COPY | CDRTRACK_FLAG_PREEMPHASIS);
    EXPECT_EQ(std::string(t.isrc, 12), "USRC17607839");
    ASSERT_EQ(t.indexList.count, 2u);
    // Index numbers count from 1 and the array from 0, so index 2 is found in slot 1.
    EXPECT_EQ(t.indexList.indexes[1], 900u);
    EXPECT_EQ(toc.leadOut, 1500u);
    // The first table is released before the same variable is handed to PQList_BuildToc again.
    PQList_FreeToc(&toc);
    // Numbers that do not run 1, 2, 3 cannot index the table.
    PQList_Entry(pq.list, 0)->number = 0;
    EXPECT_EQ(PQList_BuildToc(pq.list, &toc), KWERR_CDR_BADTOC);
}

TEST(PqFileTest, RoundTripsWithExactSizes) {
    const std::string dir = kwtest::MakeTempDir("pqfile");
    // An empty list must make a valid file too. Only the layout of three tracks has a second track
    // with a name of its own; its last letter takes two bytes in UTF-8, so the name must survive
    // the way to UTF-16 and back.
    for (int n : {0, 1, 3}) {
        PqList pq;
        for (int i = 0; i < n; ++i) PQList_AddTrack(pq.list, i == 1 ? "Zweite Spur \xC3\xA4" : nullptr, DWORD(i) * 588 * 400, 588 * 400, 0);
        const std::string path = dir + "/layout" + std::to_string(n) + ".pq";
        HANDLE f = Open(path, true);
        KWPQCATALOG catalog{"0123456789012"};
        ASSERT_EQ(PQFile_Write(f, TRUE, &catalog, pq.list, FALSE), S_OK);
        CloseHandle(f);
        const std::string bytes = Bytes(path);
        ASSERT_GE(bytes.size(), 8u);
        DWORD size = 0;
        // The form size is the second word of the file, right after "RIFF".
        std::memcpy(&size, bytes.data() + 4, 4);
        EXPECT_EQ(size, bytes.size() - 8) << n;  // the form size counts every byte after it

        PqList back;
        // Starts FALSE so that the TRUE checked below must come from the file.
        BOOL present = FALSE;
        KWPQCATALOG read{};
        f = Open(path, false);
        ASSERT_EQ(PQFile_Read(f, &present, &read, back.list, FALSE, 0), S_OK) << n;
        CloseHandle(f);
        EXPECT_TRUE(present);
        EXPECT_STREQ(read.text, "0123456789012");
        // An ASSERT, because the loop below indexes both lists up to n.
        ASSERT_EQ(back.list->nItems, n);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(back[i]->start, pq[i]->start);
            EXPECT_EQ(back[i]->number, pq[i]->number);
            EXPECT_STREQ(back[i]->name, pq[i]->name);
        }
    }
}

TEST(PqFileTest, EmbeddedListGrowsTheOuterForm) {
    const std::string path = kwtest::MakeTempDir("pqembed") + "/song.riff";
    HANDLE f = Open(path, true);
    DWORD written = 0;
    // A complete outer form with nothing in it: its size of 4 counts only the type "TEST". The
    // handle then stands at offset 12, where the list is written.
    const char header[12] = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'T', 'E', 'S', 'T'};
    ASSERT_TRUE(WriteFile(f, header, 12, &written, nullptr));
    PqList pq;
    PQList_AddTrack(pq.list, nullptr, 0, 588 * 400, 0);
    // The last TRUE marks a list inside another form, and PQFile_Read is given the same flag
    // below. The write has to go back and correct the size at offset 4, which would otherwise
    // still say 4.
    ASSERT_EQ(PQFile_Write(f, FALSE, nullptr, pq.list, TRUE), S_OK);
    CloseHandle(f);
    const std::string bytes = Bytes(path);
    DWORD size = 0;
    std::memcpy(&size, bytes.data() + 4, 4);
    EXPECT_EQ(size, bytes.size() - 8);
    PqList back;
    // Starts TRUE, so a file written without a catalog has to clear it.
    BOOL present = TRUE;
    KWPQCATALOG catalog{};
    f = Open(path, false);
    EXPECT_EQ(PQFile_Read(f, &present, &catalog, back.list, TRUE, 0), S_OK);
    CloseHandle(f);
    EXPECT_FALSE(present);
    EXPECT_EQ(back.list->nItems, 1);
}

TEST(PqFileTest, HostileFilesAreRefusedWithNothingRead) {
    const std::u16string name = u"Track 1";
    // A valid first track. Most cases put a broken second entry behind it, so a reader that kept
    // what it had read before the fault would leave one item in the list. Units are 8 for "Track
    // 1" and its terminator.
    const std::string good = Indx(3, 1, 0, 300, 8, name + u'\0');
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"track 0", Form(good + Indx(3, 0, 300, 300, 8, name + u'\0'))},
        {"track 100", Form(good + Indx(3, 100, 300, 300, 8, name + u'\0'))},
        {"numbers out of order", Form(good + Indx(3, 3, 300, 300, 8, name + u'\0'))},
        {"name past its chunk", Form(good + Indx(3, 2, 300, 300, 4000, name + u'\0'))},
        {"entry past its list", Form(good + Indx(3, 2, 300, 300, 8, name + u'\0', 5000))},
        {"list past the file", Form(good, 100000, 100000)},
        {"header below its size", Form(good + Indx(3, 2, 300, 300, 8, name + u'\0', 20))},
        {"other form", [&] {
             std::string s = Form(good);
             // The form type is the four bytes after "RIFF" and the size. Everything else stays
             // valid, so only the type can cause the refusal.
             s.replace(8, 4, "WAVE");
             return s;
         }()},
    };
    const std::string dir = kwtest::MakeTempDir("pqhostile");
    for (const auto& c : cases) {
        const std::string path = dir + "/hostile.pq";
        std::ofstream(path, std::ios::binary) << c.bytes;
        PqList back;
        // The two outputs start out filled; a refused file must still set present to FALSE.
        BOOL present = TRUE;
        KWPQCATALOG catalog{"x"};
        HANDLE f = Open(path, false);
        const HRESULT hr = PQFile_Read(f, &present, &catalog, back.list, FALSE, 0);
        // Closed before the checks, as the next case writes the same path again.
        CloseHandle(f);
        EXPECT_TRUE(FAILED(hr)) << c.what;
        EXPECT_EQ(back.list->nItems, 0) << c.what;
        EXPECT_FALSE(present) << c.what;
    }
}

}  // namespace
