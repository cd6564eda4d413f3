// The UDF bridge builder and its image stream: DVD-Video order, the fixed places of the
// volume, File Entries and their extents (also for files past the 30-bit extent length), the
// ISO 9660 bridge sharing every file's data, name repairs, the stream read in any piece size
// and with the pregap, and the volume read back by udfinfo and isoinfo.
#include <algorithm>
#include <set>

#include "cddrvs/kwcdx/tests/dvdrig.h"

using dvdrig::UdfTree;
using isorig::Le32;

namespace {

// Builds small folder trees, lays them out as a UDF volume bridged with ISO 9660, and checks the
// resulting bytes at the places where both formats expect them. Apart from the test of sorting
// alone, a test adds its nodes, calls CdTree_Layout and only then reads the stream into a string,
// because the checks look up the laid-out block numbers through UdfFs_Rec. File Entry, FID and
// data blocks count from partitionStart, while isoDir is a sector of the whole image. External
// readers such as isoinfo and 7z are asked only when they are installed.
std::vector<std::string> Names(const tKWCDNODE* folder) {
    std::vector<std::string> n;
    for (const tKWCDNODE* c : *folder->children) n.emplace_back(c->name);
    return n;
}

// The names of a folder's FIDs as laid out in the image (the parent entry left out).
std::vector<std::string> FidNames(const std::string& image, const tKWCDUDFVOL* vol, const tKWCDNODE* folder) {
    // fidBlock is relative to the partition, so partitionStart must be added before it becomes a
    // byte offset. The image must already be laid out and must reach past the FID area.
    const tKWCDUDFREC* r = UdfFs_Rec(folder);
    const std::string area = image.substr(size_t(vol->partitionStart + r->fidBlock) * 2048, r->fidBytes);
    std::vector<std::string> names;
    for (size_t at = 0; at + 38 <= area.size();) {
        EXPECT_EQ(dvdrig::Le16(area, at), 257u);
        // The cast matters for names of 128 bytes or more: a signed char would turn the length
        // negative, and then huge as a size_t.
        const size_t nameLen = static_cast<unsigned char>(area[at + 19]);
        // Names of one byte a character as they are; others (UTF-16) as their raw bytes.
        if (nameLen) names.push_back(area.substr(at + 39, nameLen - 1));
        // A FID is 38 fixed bytes plus the name field, rounded up to a multiple of 4. "AUDIO_TS"
        // has a field of 9 bytes, its first byte giving the character width, so the step is (38 +
        // 9 + 3) & ~3 = 48. Even an empty name advances by 40, so the loop ends on damaged data
        // too.
        at += (38 + nameLen + 3) & ~size_t(3);
    }
    return names;
}

// Returns the one sector holding the node's File Entry. A partly read image is enough if it
// reaches that sector, which the tests with very large files rely on.
std::string FileEntry(const std::string& image, const tKWCDUDFVOL* vol, const tKWCDNODE* node) {
    return dvdrig::Sector(image, vol->partitionStart + UdfFs_Rec(node)->feBlock);
}

}  // namespace

TEST(UdfBridge, VideoTsFilesSortInDvdVideoOrderWhateverTheOrderAdded) {
    // The wanted order: VIDEO_TS files first, then title set by title set, with IFO before the
    // VOBs and BUP last. A name outside this pattern comes after them all.
    const std::vector<std::string> sorted = {"VIDEO_TS.IFO", "VIDEO_TS.VOB", "VIDEO_TS.BUP", "VTS_01_0.IFO",
                                             "VTS_01_1.VOB", "VTS_01_2.VOB", "VTS_01_0.BUP", "VTS_02_0.IFO",
                                             "VTS_02_1.VOB", "VTS_02_0.BUP", "extra.txt"};
    // The numbers are indexes into sorted, so the first row adds VTS_01_0.BUP first. The rows
    // cover a mixed, a fully reversed and an already sorted order.
    const std::vector<std::vector<int>> orders = {
        {6, 4, 3, 0, 10, 2, 1, 9, 8, 7, 5}, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
    for (const auto& order : orders) {
        UdfTree t;
        tKWCDNODE* video = t.Folder(nullptr, "VIDEO_TS");
        tKWCDNODE* other = t.Folder(nullptr, "OTHER");
        t.Folder(nullptr, "AUDIO_TS");
        // An empty source path will do, since nothing here is laid out or read.
        for (int i : order) t.File(video, sorted[size_t(i)].c_str(), "", 0);
        EXPECT_EQ(Names(video), sorted);
        EXPECT_EQ(Names(t.tree->root), (std::vector<std::string>{"AUDIO_TS", "VIDEO_TS", "OTHER"}));
        // Inserting into the middle of a folder moves later nodes, so their stored index has to be
        // brought up to date as well.
        for (size_t i = 0; i < video->children->size(); ++i) EXPECT_EQ((*video->children)[i]->index, LONG(i));
        // Other folders keep the order they were given.
        t.File(other, "b", "", 0);
        t.File(other, "a", "", 0);
        EXPECT_EQ(Names(other), (std::vector<std::string>{"b", "a"}));
    }
}

TEST(UdfBridge, AnEmptyDvdPutsTheRootAtBlockTwoAndAudioTsFirstInBothFileSystems) {
    UdfTree t(KWUDF_MODE_DVDVIDEO, "MY_MOVIE");
    t.Folder(nullptr, "VIDEO_TS");
    t.Folder(nullptr, "AUDIO_TS");
    ASSERT_EQ(CdTree_Layout(t.tree, TRUE, FALSE), S_OK);
    const std::string image = t.Image();
    ASSERT_EQ(image.size(), size_t(t.tree->imageSize) * 2048);
    // A UDF descriptor starts with its tag, whose first two bytes are the little-endian identifier
    // that tells the descriptor's kind.
    auto tagAt = [&](DWORD sector) { return dvdrig::Le16(dvdrig::Sector(image, sector), 0); };
    // The fixed places: ISO 9660 at 16 and 17, recognition at 18-20, both sequences, the
    // integrity sequence, the anchors at 256 and at the last sector.
    EXPECT_EQ(image.substr(16 * 2048, 6), std::string("\x01" "CD001", 6));
    // The literal is split because a hex escape takes in every hex digit after it, and C, D, 0 and
    // 1 are all hex digits.
    EXPECT_EQ(image.substr(17 * 2048, 6), std::string("\xff" "CD001", 6));
    // The byte skipped by the + 1 is the structure type, which comes before the identifier.
    EXPECT_EQ(image.substr(18 * 2048 + 1, 5), "BEA01");
    EXPECT_EQ(image.substr(19 * 2048 + 1, 5), "NSR02");
    EXPECT_EQ(image.substr(20 * 2048 + 1, 5), "TEA01");
    const DWORD sequence[6] = {1, 4, 5, 6, 7, 8};
    for (DWORD i = 0; i < 6; ++i) {
        // The main sequence at 32 and the reserve sequence at 48 must list the same descriptors in
        // the same order, so that a reader can fall back on the second.
        EXPECT_EQ(tagAt(32 + i), sequence[i]) << i;
        EXPECT_EQ(tagAt(48 + i), sequence[i]) << i;
    }
    EXPECT_EQ(tagAt(64), 9u);
    EXPECT_EQ(tagAt(65), 8u);
    EXPECT_EQ(tagAt(256), 2u);
    // imageSize counts sectors, so the last one is imageSize - 1.
    EXPECT_EQ(tagAt(t.tree->imageSize - 1), 2u);
    // The partition: file set, its terminator, the root's File Entry at block 2, its FIDs at 3.
    const DWORD p = t.vol->partitionStart;
    EXPECT_EQ(tagAt(p), 256u);
    EXPECT_EQ(tagAt(p + 1), 8u);
    EXPECT_EQ(UdfFs_Rec(t.tree->root)->feBlock, 2u);
    EXPECT_EQ(tagAt(p + 2), 261u);
    EXPECT_EQ(UdfFs_Rec(t.tree->root)->fidBlock, 3u);
    EXPECT_EQ(tagAt(p + 3), 257u);
    // VIDEO_TS was added first, so this also shows that the FIDs follow the tree's sorted order
    // and not the order of adding.
    EXPECT_EQ(FidNames(image, t.vol, t.tree->root), (std::vector<std::string>{"AUDIO_TS", "VIDEO_TS"}));
    // The root File Entry counts itself and its two folders.
    EXPECT_EQ(dvdrig::Le16(FileEntry(image, t.vol, t.tree->root), 48), 3u);

    const std::string iso = kwtest::MakeTempDir("udf-empty") + "/empty.iso";
    isorig::Write(iso, image);
    if (kwtest::HaveTool("udfinfo")) {
        const std::string info = kwtest::ToolOutput("udfinfo " + kwtest::Quote(iso));
        EXPECT_NE(info.find("label=MY_MOVIE"), std::string::npos) << info;
        EXPECT_NE(info.find("udfrev=1.02"), std::string::npos) << info;
        EXPECT_NE(info.find("blocksize=2048"), std::string::npos) << info;
    }
    if (kwtest::HaveTool("isoinfo")) {
        const std::string d = kwtest::ToolOutput("isoinfo -d -i " + kwtest::Quote(iso));
        EXPECT_NE(d.find("Volume id: MY_MOVIE"), std::string::npos) << d;
        const std::string l = kwtest::ToolOutput("isoinfo -l -i " + kwtest::Quote(iso));
        const size_t audio = l.find("AUDIO_TS"), video = l.find("VIDEO_TS");
        ASSERT_NE(audio, std::string::npos) << l;
        ASSERT_NE(video, std::string::npos) << l;
        // The listing prints records in directory order, so comparing the two positions checks
        // that ISO 9660 has the same order as UDF.
        EXPECT_LT(audio, video) << l;
    }
}

TEST(UdfBridge, BothFileSystemsShareEachFilesDataAndAnEmptyFileRecordsLengthZero) {
    const std::string src = kwtest::MakeTempDir("udf-files");
    // One size leaves a partial sector and one does not: 5000 bytes need three sectors with 1144
    // bytes of fill, while 4096 bytes fill exactly two.
    const std::string body = isorig::Bytes(5000, 3), whole = isorig::Bytes(4096, 4);
    isorig::Write(src + "/a.bin", body);
    isorig::Write(src + "/b.bin", whole);
    isorig::Write(src + "/empty", "");
    UdfTree t(KWUDF_MODE_DVDVIDEO, "FILES");
    tKWCDNODE* folder = t.Folder(nullptr, "DATA");
    tKWCDNODE* a = t.File(folder, "a.bin", src + "/a.bin", body.size());
    tKWCDNODE* b = t.File(folder, "b.bin", src + "/b.bin", whole.size());
    tKWCDNODE* e = t.File(nullptr, "empty", src + "/empty", 0);
    ASSERT_EQ(CdTree_Layout(t.tree, TRUE, FALSE), S_OK);
    const std::string image = t.Image();
    const DWORD p = t.vol->partitionStart;
    struct Case {
        tKWCDNODE* node;
        std::string bytes;
    } cases[] = {{a, body}, {b, whole}, {e, ""}};
    for (const Case& c : cases) {
        const std::string fe = FileEntry(image, t.vol, c.node);
        EXPECT_EQ(dvdrig::Le16(fe, 0), 261u);
        EXPECT_EQ(static_cast<unsigned char>(fe[27]), 5u);
        EXPECT_EQ(Le32(fe, 56), c.bytes.size());
        const auto ads = dvdrig::ShortAds(fe);
        // This has to stop the test, because ads[0] is read next. The empty file must have a
        // descriptor too, with length 0.
        ASSERT_EQ(ads.size(), 1u) << c.node->name;
        EXPECT_EQ(ads[0].first, c.bytes.size());
        EXPECT_EQ(image.substr(size_t(p + ads[0].second) * 2048, c.bytes.size()), c.bytes);
        // A whole-sector file is followed by the next file at once, with no zero bytes.
        if (c.node == b) {
            // 4096 / 2048 is exactly 2; a rounding that always added a sector would give 3.
            EXPECT_EQ(UdfFs_Rec(c.node)->dataSectors, 2u);
        }
    }
    // GTEST_SKIP leaves the test at once, so it comes after the checks that need no tool.
    if (!kwtest::HaveTool("isoinfo")) GTEST_SKIP() << "isoinfo (genisoimage) is not installed";
    const std::string iso = kwtest::MakeTempDir("udf-files-iso") + "/files.iso";
    isorig::Write(iso, image);
    EXPECT_EQ(kwtest::ToolOutput("isoinfo -i " + kwtest::Quote(iso) + " -x '/DATA/A.BIN;1'"), body);
    EXPECT_EQ(kwtest::ToolOutput("isoinfo -i " + kwtest::Quote(iso) + " -x '/DATA/B.BIN;1'"), whole);
    const std::string l = kwtest::ToolOutput("isoinfo -l -i " + kwtest::Quote(iso));
    char line[64];
    // isoinfo prints the extent as a sector of the whole image. Building the expected line from
    // the UDF block plus the partition start proves that both file systems point at the same data.
    std::snprintf(line, sizeof line, "[%7u 00]  A.BIN;1", unsigned(p + dvdrig::ShortAds(FileEntry(image, t.vol, a))[0].second));
    EXPECT_NE(l.find(line), std::string::npos) << l;
    EXPECT_NE(l.find("               0 "), std::string::npos) << l;  // the empty file's size
}

TEST(UdfBridge, OneSectorACallWalksEveryStepAndThePregapMovesNothing) {
    const std::string src = kwtest::MakeTempDir("udf-steps");
    isorig::Write(src + "/x.vob", isorig::Bytes(3 * 2048 + 7, 8));
    // Builds the same tree for three separate streams. The VOB is added before the IFO, yet the
    // IFO sorts ahead of it, so the IFO's padding lies between the two files.
    auto build = [&](UdfTree& t) {
        tKWCDNODE* v = t.Folder(nullptr, "VIDEO_TS");
        t.Folder(nullptr, "AUDIO_TS");
        t.File(v, "VTS_01_1.VOB", src + "/x.vob", 3 * 2048 + 7);
        tKWCDNODE* f = t.File(v, "VIDEO_TS.IFO", src + "/x.vob", 3 * 2048 + 7);
        f->flags |= KWCDNODE_PADDED;
        f->extraPadding = 5;
    };
    UdfTree whole, bySector, pregap;
    build(whole);
    build(bySector);
    build(pregap);
    ASSERT_EQ(CdTree_Layout(whole.tree, TRUE, FALSE), S_OK);
    ASSERT_EQ(CdTree_Layout(bySector.tree, TRUE, FALSE), S_OK);
    // With FALSE as the second argument the stream begins with 150 extra sectors of pregap.
    ASSERT_EQ(CdTree_Layout(pregap.tree, FALSE, FALSE), S_OK);
    // The three streams are read in pieces of 512 sectors, one sector and three sectors, so steps
    // of the stream are cut at different points.
    const std::string a = whole.Image(1 << 20);
    std::string b = bySector.Image(2048);
    const std::string c = pregap.Image(6144);
    // Recording times differ by the second at most between the three layouts.
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(c.size(), a.size() + 150 * 2048);
    EXPECT_EQ(c.substr(0, 150 * 2048), std::string(150 * 2048, '\0'));
    // The pregap is not counted in imageSize and shifts no address inside the volume; it only
    // comes ahead of it in the stream.
    EXPECT_EQ(pregap.tree->imageSize, whole.tree->imageSize);
    EXPECT_EQ(pregap.vol->partitionStart, whole.vol->partitionStart);
    size_t differ = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) ++differ;
    }
    // Only time stamps (and the tag checksums and CRCs over them) may differ.
    EXPECT_LT(differ, 600u);
    // The padding follows the padded file: five zero sectors, then the VOB.
    const tKWCDNODE* ifo = (*CdTree_FindChild(whole.tree->root, "VIDEO_TS")->children)[0];
    const tKWCDNODE* vob = (*CdTree_FindChild(whole.tree->root, "VIDEO_TS")->children)[1];
    // The IFO's 6151 bytes take four sectors and its padding five, so the VOB starts nine blocks
    // after it.
    EXPECT_EQ(UdfFs_Rec(vob)->dataBlock, UdfFs_Rec(ifo)->dataBlock + 4 + 5);
    const size_t vobAt = size_t(whole.vol->partitionStart + UdfFs_Rec(vob)->dataBlock) * 2048;
    EXPECT_EQ(a.substr(vobAt, 3 * 2048 + 7), isorig::Bytes(3 * 2048 + 7, 8));
    EXPECT_EQ(c.substr(150 * 2048 + vobAt, 3 * 2048 + 7), isorig::Bytes(3 * 2048 + 7, 8));
    EXPECT_EQ(a.substr(vobAt - 5 * 2048, 5 * 2048), std::string(5 * 2048, '\0'));
    // Past the image's end nothing more comes.
    char extra[2048];
    // This relies on whole.Image having already read the stream to its end.
    EXPECT_EQ(whole.tree->client.Read(whole.tree->clientContext, extra, sizeof extra), 0u);
}

TEST(UdfBridge, AFileOfAGibibyteOrMoreIsRecordedWholeInSeveralExtents) {
    const std::string src = kwtest::MakeTempDir("udf-large");
    // The size is 1,610,612,736 bytes, above the 2^30 - 1 that a 30-bit length can hold. The
    // longest extent of whole sectors is 1,073,739,776 bytes, which would leave 536,872,960 for a
    // second one.
    const ULONGLONG size = 3ull << 29;  // 1.5 GiB, a hole on disk
    dvdrig::Sparse(src + "/big.bin", size);
    UdfTree t(KWUDF_MODE_DVDVIDEO);
    tKWCDNODE* big = t.File(nullptr, "big.bin", src + "/big.bin", size);
    ASSERT_EQ(CdTree_Layout(t.tree, TRUE, FALSE), S_OK);
    // Only the metadata is read: the File Entry comes before any file data.
    const DWORD upTo = t.vol->partitionStart + UdfFs_Rec(big)->feBlock + 1;
    const std::string head = t.Image(65536, upTo);
    const std::string fe = FileEntry(head, t.vol, big);
    // The length is a 64-bit field read as two halves. The high half is widened before the shift,
    // since shifting a 32-bit value by 32 is undefined.
    EXPECT_EQ(Le32(fe, 56) | ULONGLONG(Le32(fe, 60)) << 32, size);
    const auto ads = dvdrig::ShortAds(fe);
    ASSERT_EQ(ads.size(), 2u);
    ULONGLONG covered = 0;
    DWORD next = UdfFs_Rec(big)->dataBlock;
    for (const auto& ad : ads) {
        EXPECT_LT(ad.first, 1u << 30);  // fits the 30-bit length
        EXPECT_EQ(ad.second, next);     // the extents follow each other
        covered += ad.first;
        next += (ad.first + 2047) / 2048;
    }
    EXPECT_EQ(covered, size);
    // Only the last extent may end inside a sector; a partial one before it would put a gap into
    // the file's data.
    EXPECT_EQ(ads[0].first % 2048, 0u);
}

TEST(UdfBridge, AFileBeyondOneIsoExtentGetsSeveralIsoRecordsOverTheSameData) {
    const std::string src = kwtest::MakeTempDir("udf-huge");
    // An ISO record's length has 32 bits, and its largest multiple of 2048 is 0xFFFFF800, or
    // 4,294,965,248. The second record is left with 536,872,965 bytes and starts 2,097,151 sectors
    // after the first.
    const ULONGLONG size = (9ull << 29) + 5;  // 4.5 GiB and 5 bytes, a hole on disk
    dvdrig::Sparse(src + "/huge.bin", size);
    UdfTree t(KWUDF_MODE_DVDVIDEO);
    tKWCDNODE* huge = t.File(nullptr, "huge.bin", src + "/huge.bin", size);
    ASSERT_EQ(CdTree_Layout(t.tree, TRUE, FALSE), S_OK);
    const tKWCDUDFREC* r = UdfFs_Rec(huge);
    const std::string head = t.Image(65536, t.vol->partitionStart + r->feBlock + 1);
    ULONGLONG covered = 0;
    for (const auto& ad : dvdrig::ShortAds(FileEntry(head, t.vol, huge))) covered += ad.first;
    EXPECT_EQ(covered, size);
    // The root's ISO directory: ".", "..", then two records of the file.
    const std::string dir = dvdrig::Sector(head, UdfFs_Rec(t.tree->root)->isoDir);
    size_t at = 80;
    const DWORD first = t.vol->partitionStart + r->dataBlock;
    // Flag 0x80 marks a record whose file goes on in the next record, so it is set on the first
    // and clear on the last.
    struct Want {
        DWORD extent, length;
        BYTE flags;
    } want[] = {{first, 0xFFFFF800u, 0x80}, {first + 0xFFFFF800u / 2048, DWORD(size - 0xFFFFF800ull), 0}};
    for (const Want& w : want) {
        ASSERT_LT(at, dir.size());
        EXPECT_EQ(Le32(dir, at + 2), w.extent);
        EXPECT_EQ(Le32(dir, at + 10), w.length);
        EXPECT_EQ(static_cast<unsigned char>(dir[at + 25]), w.flags);
        EXPECT_EQ(dir.substr(at + 33, 10), "HUGE.BIN;1");
        // A directory record starts with its own length, which leads to the next record; a zero
        // there means that the sector holds no more.
        at += static_cast<unsigned char>(dir[at]);
    }
    EXPECT_EQ(dir[at], 0);  // nothing more
}

TEST(UdfBridge, NamesAreCutToTheFidFieldAndMadeUniqueAndIsoNamesAreDCharacters) {
    const std::string src = kwtest::MakeTempDir("udf-names");
    isorig::Write(src + "/f", "x");
    UdfTree t(KWUDF_MODE_DVDVIDEO);
    // Both names have 255 bytes and differ only in the last. The FID name field holds 255 bytes
    // including the character width byte, which leaves 254, so both cut names would be the same
    // run of "a".
    const std::string longA = std::string(254, 'a') + "1", longB = std::string(254, 'a') + "2";
    t.File(nullptr, longA.c_str(), src + "/f", 1);
    t.File(nullptr, longB.c_str(), src + "/f", 1);
    // These two differ only in case. UDF keeps them as they are, but in upper case they collide,
    // hence the ~1 and ~2 aliases looked for at the end.
    t.File(nullptr, "my file.txt", src + "/f", 1);
    t.File(nullptr, "My File.txt", src + "/f", 1);
    t.File(nullptr, "h\xc3\xa9llo+world.data", src + "/f", 1);
    // These characters need 16 bits each, so FidNames returns raw UTF-16 bytes for this entry, and
    // only the number of names covers it here.
    t.File(nullptr, "\xe6\x97\xa5\xe6\x9c\xac.txt", src + "/f", 1);
    ASSERT_EQ(CdTree_Layout(t.tree, TRUE, FALSE), S_OK);
    const std::string image = t.Image();
    const auto names = FidNames(image, t.vol, t.tree->root);
    ASSERT_EQ(names.size(), 6u);
    EXPECT_EQ(names[0], std::string(254, 'a'));
    EXPECT_EQ(names[1].size(), 254u);
    EXPECT_NE(names[0], names[1]);
    EXPECT_EQ(names[2], "my file.txt");
    EXPECT_EQ(names[3], "My File.txt");
    // The ISO 9660 identifiers: d-characters (and the alias tilde), each once.
    std::set<std::string> seen;
    for (const tKWCDNODE* c : *t.tree->root->children) {
        const std::string& id = UdfFs_Rec(c)->iso;
        EXPECT_TRUE(seen.insert(id).second) << id;
        // The version after the semicolon is left out of the check, as neither ";" nor what
        // follows belongs to the name itself.
        for (char ch : id.substr(0, id.find(';')))
            EXPECT_TRUE((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '~' || ch == '.')
                << id;
    }
    const std::string iso = kwtest::MakeTempDir("udf-names-iso") + "/names.iso";
    isorig::Write(iso, image);
    if (kwtest::HaveTool("7z")) {
        // A UDF reader finds every name as the FIDs give it.
        const std::string listing = kwtest::ToolOutput("7z l -tudf -slt " + kwtest::Quote(iso));
        for (const tKWCDNODE* c : *t.tree->root->children) {
            // The nodes still carry the uncut names, so the two long ones are swapped for what the
            // FIDs hold. The newline in the search stops a longer path from matching by its
            // beginning.
            const std::string n = c->name == longA ? names[0] : c->name == longB ? names[1] : std::string(c->name);
            EXPECT_NE(listing.find("Path = " + n + "\n"), std::string::npos) << n << "\n" << listing;
        }
    }
    if (!kwtest::HaveTool("isoinfo")) return;
    const std::string l = kwtest::ToolOutput("isoinfo -l -i " + kwtest::Quote(iso));
    EXPECT_NE(l.find("MYFILE~1.TXT;1"), std::string::npos) << l;
    EXPECT_NE(l.find("MYFILE~2.TXT;1"), std::string::npos) << l;
}

TEST(UdfBridge, ASourceThatCannotBeReadEndsTheStreamAtItsFile) {
    const std::string src = kwtest::MakeTempDir("udf-missing");
    isorig::Write(src + "/short", std::string(100, 'y'));
    // The first source does not exist, and the second has 100 bytes where 4096 are declared.
    // Layout succeeds for both because it works from the declared size; the fault shows only when
    // the data is read.
    struct Case {
        const char* file;
        ULONGLONG size;
        HRESULT error;
    } cases[] = {{"/gone", 4096, KWERR_CDX_NOFILE}, {"/short", 4096, KWERR_CDX_READFAILED}};
    for (const Case& c : cases) {
        UdfTree t(KWUDF_MODE_DVDVIDEO);
        tKWCDNODE* n = t.File(nullptr, "f", src + c.file, c.size);
        ASSERT_EQ(CdTree_Layout(t.tree, TRUE, FALSE), S_OK);
        const DWORD dataAt = t.vol->partitionStart + UdfFs_Rec(n)->dataBlock;
        std::string image(size_t(t.tree->imageSize) * 2048, '\0');
        const DWORD got = t.tree->client.Read(t.tree->clientContext, image.data(), DWORD(image.size()));
        // One read asks for the whole volume and gets just the sectors before the file's data. Not
        // even the 100 bytes present in the short file are delivered, and UdfFs_LastError then
        // tells the cause.
        EXPECT_EQ(got, dataAt * 2048u) << c.file;
        EXPECT_EQ(UdfFs_LastError(t.vol), c.error) << c.file;
    }
}

TEST(UdfBridge, DirectoriesOfManySectorsReadBackWholeThroughBothFileSystems) {
    const std::string src = kwtest::MakeTempDir("udf-many");
    UdfTree t(KWUDF_MODE_DVDVIDEO, "MANY");
    tKWCDNODE* deep = t.Folder(t.Folder(t.Folder(nullptr, "one"), "two"), "three");
    std::vector<std::string> bodies;
    for (int i = 0; i < 120; ++i) {
        const std::string name = "a rather long file name number " + std::to_string(i) + ".txt";
        // Sizes run from 100 to 4503 bytes, so files take one to three sectors, and each has its
        // own size and seed, so a mix-up between files would show.
        bodies.push_back(isorig::Bytes(size_t(100 + 37 * i), unsigned(i)));
        isorig::Write(src + "/" + std::to_string(i), bodies.back());
        // Even numbers go to the root and odd ones three folders down, 60 files in each.
        t.File(i % 2 ? deep : nullptr, name.c_str(), src + "/" + std::to_string(i), bodies.back().size());
    }
    ASSERT_EQ(CdTree_Layout(t.tree, TRUE, FALSE), S_OK);
    // 60 FIDs of about 72 bytes: the root's FID area spans three sectors, its ISO directory two.
    EXPECT_GE(UdfFs_Rec(t.tree->root)->fidBytes, 2u * 2048);
    EXPECT_GE(UdfFs_Rec(t.tree->root)->isoDirSectors, 2u);
    const std::string iso = kwtest::MakeTempDir("udf-many-iso") + "/many.iso";
    isorig::Write(iso, t.Image());
    if (kwtest::HaveTool("7z")) {
        const std::string listing = kwtest::ToolOutput("7z l -tudf -slt " + kwtest::Quote(iso));
        // The samples are the first file, one near the middle and the last of each folder: 0, 58
        // and 118 in the root, 1, 59 and 119 in the deep one.
        for (int i : {0, 1, 58, 59, 118, 119}) {
            const std::string name = (i % 2 ? "one/two/three/" : "") + std::string("a rather long file name number ") +
                                     std::to_string(i) + ".txt";
            EXPECT_NE(listing.find("Path = " + name + "\n"), std::string::npos) << name;
            EXPECT_EQ(kwtest::ToolOutput("7z x -tudf -so " + kwtest::Quote(iso) + " " + kwtest::Quote(name)),
                      bodies[size_t(i)])
                << name;
        }
    }
    if (kwtest::HaveTool("isoinfo")) {
        const std::string l = kwtest::ToolOutput("isoinfo -l -i " + kwtest::Quote(iso));
        size_t files = 0;
        // The ++at steps past the match just counted; without it the search would find the same
        // one for ever.
        for (size_t at = 0; (at = l.find(".TXT;1", at)) != std::string::npos; ++at) ++files;
        EXPECT_EQ(files, 120u) << l;
        // The path table is a separate list of folders, so the deepest folder must appear there as
        // well as in the directory records.
        const std::string paths = kwtest::ToolOutput("isoinfo -p -i " + kwtest::Quote(iso));
        EXPECT_NE(paths.find("THREE"), std::string::npos) << paths;
    }
}
