// The ISO 9660 / Joliet builder: names and their repairs, the order of directory records,
// the zone of the volume's dates, sources that changed after the layout, limits, and a tree of
// two hundred files extracted again by an independent reader.
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <functional>
#include <map>

#include "cddrvs/kwcdx/tests/burnrig.h"
#include "cddrvs/kwcdx/tests/isorig.h"

namespace {

using isorig::IsoTree;

// Reads the identifier from the node's builder record, not from the node's name; the two can
// differ, as "MY.DIR" against "MY" for a folder shows. The tests call it after the layout.
std::string IsoIdOf(tKWCDNODE* n) { return static_cast<tKWCDISOREC*>(n->builderRecord)->iso; }

std::string JolietIdOf(tKWCDNODE* n) {
    std::string s;
    for (char16_t u : static_cast<tKWCDISOREC*>(n->builderRecord)->joliet) s += u < 0x80 ? char(u) : '?';
    return s;
}

// The extent is a sector number and the length a byte count, both as the directory record states
// them; multiply the extent by 2048 to index the image.
struct DirEntry {
    std::string id;  // Joliet decoded to ASCII ('?' beyond)
    DWORD extent, length;
    bool folder;
};

// The records of the directory at `extent` (the "." and ".." records left out).
std::vector<DirEntry> ReadDirectory(const std::string& image, DWORD extent, DWORD length, bool joliet) {
    std::vector<DirEntry> out;
    for (size_t pos = size_t(extent) * 2048, end = pos + length; pos < end;) {
        const BYTE len = BYTE(image[pos]);
        // A record does not cross a sector boundary, so a zero length byte means that the next
        // record, if there is one, starts on the next sector. From offset 100 of sector 20 the
        // position moves to 21 * 2048. Without this step pos would stay put and the loop would not
        // end.
        if (len == 0) {  // the rest of the sector is padding
            pos = (pos / 2048 + 1) * 2048;
            continue;
        }
        const BYTE idLen = BYTE(image[pos + 32]);
        std::string id = image.substr(pos + 33, idLen);
        // Joliet identifiers are big-endian 16-bit units, so the low byte is kept where the high
        // byte is zero. The one-byte identifiers 0 and 1 stand for "." and ".." in both trees and
        // must not be decoded as pairs.
        if (joliet && !(idLen == 1 && BYTE(id[0]) <= 1)) {
            std::string ascii;
            for (size_t i = 0; i + 1 < id.size(); i += 2) ascii += id[i] == 0 ? id[i + 1] : '?';
            id = ascii;
        }
        // Offsets 2 and 10 are the little-endian halves of fields recorded in both byte orders,
        // and bit 1 of the flags at 25 marks a directory.
        if (!(idLen == 1 && BYTE(id[0]) <= 1))
            out.push_back({id, isorig::Le32(image, pos + 2), isorig::Le32(image, pos + 10), (image[pos + 25] & 2) != 0});
        pos += len;
    }
    return out;
}

// Identifier order: the name part, then the extension (version left out).
bool IdBefore(const std::string& a, const std::string& b) {
    // Comparing name and extension as a pair keeps the dot out of the order. As whole strings
    // "A-B.C" would come before "A.C", since '-' is less than '.'; as pairs "A" comes before
    // "A-B". A name without a dot gets an empty extension.
    auto parts = [](const std::string& s) {
        const std::string bare = s.substr(0, s.find(';'));
        const size_t dot = bare.rfind('.');
        return std::make_pair(bare.substr(0, dot), dot == std::string::npos ? std::string() : bare.substr(dot + 1));
    };
    // Strictly less, so two siblings that differ only in their version also fail the order check.
    return parts(a) < parts(b);
}

// Walks every directory of one tree; returns the number of directories checked.
int CheckSorted(const std::string& image, DWORD extent, DWORD length, bool joliet) {
    // Neighbours are compared pairwise, so a directory with no entry or one entry passes. The
    // count includes the directory itself, which lets the caller notice a folder that the walk did
    // not reach.
    const std::vector<DirEntry> entries = ReadDirectory(image, extent, length, joliet);
    int dirs = 1;
    for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_TRUE(IdBefore(entries[i - 1].id, entries[i].id))
            << (joliet ? "Joliet: " : "ISO: ") << entries[i - 1].id << " before " << entries[i].id;
    // The recursion goes by the extents in the image, not by the tree in memory. It ends because
    // ReadDirectory drops "." and "..", which would lead back to the same directories.
    for (const DirEntry& e : entries)
        if (e.folder) dirs += CheckSorted(image, e.extent, e.length, joliet);
    return dirs;
}

TEST(IsoNames, RepairsOfOneTable) {
    // The identifiers and the node's name are checked separately because they are repaired
    // separately: for "ab.txt" beside "a b.txt" the identifier is AB.TXT;1 while the name becomes
    // AB~1.TXT. The long cases pin the cut: 59 + 2 + 4 and 2 + 63 both give 65 Joliet characters,
    // and 2 + 29 gives 31 for an ISO name.
    struct Case {
        DWORD mode;
        std::vector<std::string> names;  // siblings, in order
        size_t which;
        std::string iso, joliet, name;  // expected; empty: not checked
    } cases[] = {
        {KWISO_MODE_ISO, {"Long Report.doc"}, 0, "LONGRE~1.DOC;1", "", "LONGREPORT.DOC"},
        {KWISO_MODE_ISO, {"a b.txt", "ab.txt"}, 1, "AB.TXT;1", "", "AB~1.TXT"},
        {KWISO_MODE_JOLIET, {"a:b?.txt"}, 0, "", "a_b_.txt", "a_b_.txt"},
        {KWISO_MODE_JOLIET, {"a:b.txt", "a_b.txt"}, 0, "", "a_b~0.txt", ""},
        {KWISO_MODE_JOLIET,
         {std::string(66, 'n') + "1.txt", std::string(66, 'n') + "2.txt"},
         1,
         "",
         std::string(59, 'n') + "~1.txt",
         ""},
        {KWISO_MODE_JOLIET, {"a." + std::string(70, 'x')}, 0, "", "0." + std::string(63, 'x'), ""},
        {KWISO_MODE_ISO, {"a." + std::string(70, 'x')}, 0, "", "", "0." + std::string(29, 'x')},
        {KWISO_MODE_JOLIET, {"README"}, 0, "README.;1", "README", ""},
        {KWISO_MODE_JOLIET, {"Grüße.txt"}, 0, "GR__E~1.TXT;1", "Gr??e.txt", "Grüße.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names[c.which]);
        // A fresh tree for each case, so names from one case cannot clash with those of the next.
        IsoTree t(c.mode);
        std::vector<tKWCDNODE*> nodes;
        // All siblings go in before the layout, so the checked node is judged with its rivals
        // present. Empty files need no source on disk.
        for (const std::string& n : c.names) nodes.push_back(t.File(nullptr, n.c_str(), "", 0));
        ASSERT_EQ(CdTree_Layout(t.tree, TRUE, FALSE), S_OK);
        tKWCDNODE* n = nodes[c.which];
        if (!c.iso.empty()) {
            EXPECT_EQ(IsoIdOf(n), c.iso);
        }
        if (!c.joliet.empty()) {
            EXPECT_EQ(JolietIdOf(n), c.joliet);
        }
        if (!c.name.empty()) {
            EXPECT_EQ(n->name, c.name);
        }
    }
}

TEST(IsoNames, FoldersAndLimits) {
    IsoTree t(KWISO_MODE_ISO);
    tKWCDNODE* folder = t.Folder(nullptr, "my.dir");
    t.File(folder, "inner.txt", "", 0);
    ASSERT_EQ(CdTree_Layout(t.tree, TRUE, FALSE), S_OK);
    EXPECT_STREQ(folder->name, "MY");  // no extension on an ISO folder
    // The identifier keeps the extension that the name loses, and a folder's identifier has no
    // ";1" version.
    EXPECT_EQ(IsoIdOf(folder), "MY.DIR");
    // A file of 4 GiB cannot be recorded: the tree keeps its old counts.
    tKWCDNODE* big = nullptr;
    const DWORD files = t.tree->fileCount;
    // The size is passed as low and high halves: 0 and 1 make 2^32 bytes, one more than a 32-bit
    // length field can hold. The source does not exist either, but the size is what gets it
    // refused.
    EXPECT_EQ(CdTree_AddNode(t.tree, t.tree->root, nullptr, "big.bin", "/nowhere", 0, 1, 0, FALSE, &big), E_INVALIDARG);
    EXPECT_EQ(big, nullptr);
    EXPECT_EQ(t.tree->fileCount, files);
    EXPECT_EQ(t.tree->root->children->size(), 1u);
}

TEST(IsoVolume, DirectoryRecordsComeInIdentifierOrderInBothTrees) {
    const std::string dir = kwtest::MakeTempDir("iso-order");
    IsoTree t(KWISO_MODE_JOLIET);
    // Tree order differs from identifier order, and the two trees order differently
    // ("b" sorts after "B_" as ISO but "_" sorts after "b" ... as Joliet bytes do).
    for (const char* n : {"zeta.txt", "Beta.txt", "alpha.txt", "b_x.txt", "ab", "a.b.c"}) {
        // Each file in the root holds its own name, which lets the check at the end compare the
        // data at an extent with the record's identifier.
        isorig::Write(dir + "/" + n, n);
        t.File(nullptr, n, dir + "/" + n, std::strlen(n));
    }
    tKWCDNODE* sub = t.Folder(nullptr, "Middle");
    for (const char* n : {"z", "y", "x"}) {
        isorig::Write(dir + "/" + n, n);
        t.File(sub, n, dir + "/" + n, 1);
    }
    ASSERT_EQ(CdTree_Layout(t.tree, TRUE, FALSE), S_OK);
    // A piece of 10,000 bytes is not a multiple of 2048, so the reads begin and end inside
    // sectors.
    const std::string image = t.Image(10000);
    const std::string pvd = image.substr(16 * 2048, 2048), svd = image.substr(18 * 2048, 2048);
    // The root's directory record starts at 156 in the descriptor, which puts its extent at 158
    // and its length at 166. Two directories are expected, the root and "Middle".
    EXPECT_EQ(CheckSorted(image, isorig::Le32(pvd, 158), isorig::Le32(pvd, 166), false), 2);
    EXPECT_EQ(CheckSorted(image, isorig::Le32(svd, 158), isorig::Le32(svd, 166), true), 2);
    const std::vector<DirEntry> iso = ReadDirectory(image, isorig::Le32(pvd, 158), 2048, false);
    ASSERT_EQ(iso.size(), 7u);
    EXPECT_EQ(iso[0].id, "AB.;1");  // "ab"; "a.b.c" is AB~1.C
    // Every file's data sits at its record's extent.
    for (const DirEntry& e : ReadDirectory(image, isorig::Le32(svd, 158), 2048, true)) {
        if (!e.folder) {
            EXPECT_EQ(image.substr(size_t(e.extent) * 2048, e.length), e.id);
        }
    }
    // The image can be read a second time, from its start.
    EXPECT_EQ(t.Image(4096), image);
}

TEST(IsoVolume, DatesCarryTheZoneInForceAtTheirTime) {
    const char* old = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv; afterwards the pointer serves
    // only to tell whether TZ was set at all.
    const std::string saved = old ? old : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    struct Case {
        std::time_t when;
        // In quarters of an hour from UTC, so 8 means two hours and 4 means one.
        int zone;
    } cases[] = {
        {1783080000, 8},  // 2026-07-03 12:00 UTC: summer time, UTC+2
        {1768392000, 4},  // 2026-01-14 12:00 UTC: UTC+1
    };
    for (const Case& c : cases) {
        IsoTree t(KWISO_MODE_JOLIET);
        IsoFs_SetVolumeTime(t.vol, c.when);
        ASSERT_EQ(CdTree_Layout(t.tree, TRUE, FALSE), S_OK);
        const std::string image = t.Image();
        const std::string pvd = image.substr(16 * 2048, 2048);
        // A descriptor date is 16 digits followed by the zone byte, hence 813 + 16. The date in a
        // directory record has 7 bytes with the zone last, hence 156 + 18 + 6 below.
        EXPECT_EQ(int(pvd[813 + 16]), c.zone);  // creation date
        EXPECT_EQ(int(pvd[156 + 18 + 6]), c.zone);  // the root's recording date
        EXPECT_EQ(int(image[18 * 2048 + 813 + 16]), c.zone);
        EXPECT_EQ(pvd.substr(813, 8), c.zone == 8 ? "20260703" : "20260114");
        // The expiry date is the third of the 17-byte dates that start at 813: 813 + 2 * 17 = 847.
        EXPECT_EQ(pvd.substr(847, 4), "2036");  // expiry ten years on
    }
    // An unset TZ and an empty one mean different things, so the variable is removed if it was not
    // there before.
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST(IsoVolume, SourcesChangedAfterTheLayoutKeepLaterFilesInPlace) {
    const std::string dir = kwtest::MakeTempDir("iso-changed");
    const std::string big = isorig::Bytes(200000, 21), shrinking = isorig::Bytes(300000, 22),
                      small = isorig::Bytes(5000, 23), last = isorig::Bytes(100, 24);
    isorig::Write(dir + "/big", big);
    isorig::Write(dir + "/shrinking", shrinking);
    isorig::Write(dir + "/small", small);
    isorig::Write(dir + "/last", last);
    IsoTree t(KWISO_MODE_JOLIET);
    tKWCDNODE* a = t.File(nullptr, "big", dir + "/big", big.size());
    tKWCDNODE* s = t.File(nullptr, "shrinking", dir + "/shrinking", shrinking.size());
    tKWCDNODE* b = t.File(nullptr, "small", dir + "/small", small.size());
    tKWCDNODE* c = t.File(nullptr, "last", dir + "/last", last.size());
    ASSERT_EQ(CdTree_Layout(t.tree, TRUE, FALSE), S_OK);
    // Extents and the image size are fixed from here on; whatever happens to the sources, the read
    // must deliver exactly this many sectors.
    const DWORD size = t.tree->imageSize;
    // Grown, shrunk and rewritten after the layout.
    std::ofstream(dir + "/big", std::ios::binary | std::ios::app) << std::string(70000, 'G');
    isorig::Write(dir + "/shrinking", shrinking.substr(0, 1000));
    isorig::Write(dir + "/small", std::string(9000, 'S'));  // already copied at the layout
    const std::string image = t.Image(50000);
    ASSERT_EQ(image.size(), size_t(size) * 2048);
    // Looks a file up at the extent recorded in the layout, so data that had slid forward or back
    // would not match.
    auto at = [&](tKWCDNODE* n, size_t bytes) {
        return image.substr(size_t(static_cast<tKWCDISOREC*>(n->builderRecord)->extent) * 2048, bytes);
    };
    EXPECT_EQ(at(a, big.size()), big);
    // The 299,000 bytes that the source no longer has are read as zeros, which keeps "last" at its
    // extent.
    EXPECT_EQ(at(s, shrinking.size()), shrinking.substr(0, 1000) + std::string(shrinking.size() - 1000, '\0'));
    EXPECT_EQ(at(b, small.size()), small);
    EXPECT_EQ(at(c, last.size()), last);
    // The grown and the shrunk file count; the small one does not, as its source is not needed
    // again after the layout.
    EXPECT_EQ(t.vol->changedSources, 2u);
    char text[512];
    CdTree_GetErrorText(t.tree, text, sizeof text);
    EXPECT_NE(std::string(text).find(dir), std::string::npos) << text;
}

TEST(IsoVolume, AMissingSourceCutsTheReadShort) {
    const std::string dir = kwtest::MakeTempDir("iso-missing");
    isorig::Write(dir + "/big", isorig::Bytes(200000, 25));
    IsoTree t(KWISO_MODE_ISO);
    t.File(nullptr, "big", dir + "/big", 200000);
    ASSERT_EQ(CdTree_Layout(t.tree, TRUE, FALSE), S_OK);
    std::remove((dir + "/big").c_str());
    // One request for the whole image, so the shortfall shows in a single return value.
    std::string buf(size_t(t.tree->imageSize) * 2048, '\0');
    const DWORD got = t.tree->client.Read(t.tree->clientContext, buf.data(), DWORD(buf.size()));
    EXPECT_LT(got, buf.size());
    EXPECT_EQ(got % 2048, 0u);  // everything before the file's data
    // A small file that disappeared before the layout fails the layout, naming it.
    IsoTree u(KWISO_MODE_ISO);
    u.File(nullptr, "gone", dir + "/gone", 10);
    EXPECT_EQ(CdTree_Layout(u.tree, TRUE, FALSE), KWERR_CDX_NOFILE);
    // A failed layout must leave neither the cache nor the read pool open.
    EXPECT_EQ(u.vol->cache, KWFILECACHE_INVALID);
    EXPECT_EQ(u.vol->pool, KWREADPOOL_INVALID);
}

// Path table records of one table: identifier, extent, parent number.
struct PathRecord {
    std::string id;
    // Parent numbers count from 1 in table order, so record p is element p - 1 of the vector.
    DWORD extent, parent;
};
std::vector<PathRecord> ReadPathTable(const std::string& image, DWORD sector, DWORD bytes, bool bigEndian) {
    std::vector<PathRecord> out;
    for (size_t pos = size_t(sector) * 2048, end = pos + bytes; pos < end;) {
        const BYTE len = BYTE(image[pos]);
        PathRecord r;
        r.id = image.substr(pos + 8, len);
        r.extent = bigEndian ? isorig::Be32(image, pos + 2) : isorig::Le32(image, pos + 2);
        const BYTE* p = reinterpret_cast<const BYTE*>(image.data() + pos + 6);
        r.parent = bigEndian ? DWORD(p[0] << 8 | p[1]) : DWORD(p[1] << 8 | p[0]);
        out.push_back(r);
        // Identifiers of odd length are followed by a padding byte: the root's one-byte identifier
        // makes a record of 8 + 1 + 1 = 10 bytes.
        pos += 8 + len + (len & 1);
    }
    return out;
}

TEST(IsoVolume, APregapOf150SectorsPrecedesTheVolumeWithoutMovingIt) {
    const std::string dir = kwtest::MakeTempDir("iso-pregap");
    isorig::Write(dir + "/a.txt", "pregap");
    std::string plain;
    {
        IsoTree t(KWISO_MODE_JOLIET);
        // Both volumes get the same time, as otherwise their dates could differ and the images
        // could not be compared byte for byte.
        IsoFs_SetVolumeTime(t.vol, 1783080000);
        t.File(nullptr, "a.txt", dir + "/a.txt", 6);
        ASSERT_EQ(CdTree_Layout(t.tree, TRUE, FALSE), S_OK);
        plain = t.Image();
    }
    IsoTree t(KWISO_MODE_JOLIET);
    IsoFs_SetVolumeTime(t.vol, 1783080000);
    t.File(nullptr, "a.txt", dir + "/a.txt", 6);
    // FALSE as the second argument asks for the pregap; the other layouts here pass TRUE and start
    // at the volume's sector 0.
    ASSERT_EQ(CdTree_Layout(t.tree, FALSE, FALSE), S_OK);
    EXPECT_EQ(t.tree->imageSize, 300u);  // the pregap is not counted
    // Filled with ones so that the zeros expected in the pregap must come from Read. The Image
    // helper does not fit here, as it takes its length from imageSize, which leaves out the 150
    // sectors.
    std::string image((300 + 150) * 2048, '\1');
    ASSERT_EQ(t.tree->client.Read(t.tree->clientContext, image.data(), DWORD(image.size())), image.size());
    EXPECT_EQ(image.substr(0, 150 * 2048), std::string(150 * 2048, '\0'));
    EXPECT_EQ(image.substr(150 * 2048), plain);
}

// A tree twelve folders deep: both path tables agree with the directories, and xorriso brings
// every level back.
TEST(IsoVolume, DeepTreesKeepTheirPathTablesAndComeBack) {
    const std::string src = kwtest::MakeTempDir("iso-deep-src");
    IsoTree t(KWISO_MODE_JOLIET, "DEEP");
    tKWCDNODE* folder = nullptr;
    std::string rel;
    for (int level = 0; level < 12; ++level) {
        const std::string name = "Level " + std::to_string(level);
        // Each round descends into the folder just made; the null parent of the first round stands
        // for the root.
        folder = t.Folder(folder, name.c_str());
        t.Folder(folder, ("side " + std::to_string(level)).c_str());
        rel += (rel.empty() ? "" : "/") + name;
        // The empty side folders are made on disk too, as diff -r would otherwise report them as
        // extra in the extracted tree.
        std::filesystem::create_directories(src + "/" + rel + "/side " + std::to_string(level));
        const std::string file = src + "/" + rel + "/file.txt";
        isorig::Write(file, rel);
        t.File(folder, "file.txt", file, rel.size());
    }
    ASSERT_EQ(CdTree_Layout(t.tree, TRUE, FALSE), S_OK);
    const std::string iso = t.Save(kwtest::MakeTempDir("iso-deep") + "/deep.iso");
    const std::string image = isorig::Slurp(iso);
    // First the primary descriptor, then the Joliet one. In each, 132 holds the path table's size
    // in bytes, 140 the sector of the little-endian table and 148 that of the big-endian one.
    for (int d = 0; d < 2; ++d) {
        const std::string vd = image.substr((d ? 18 : 16) * 2048, 2048);
        const DWORD bytes = isorig::Le32(vd, 132);
        const std::vector<PathRecord> l = ReadPathTable(image, isorig::Le32(vd, 140), bytes, false);
        const std::vector<PathRecord> m = ReadPathTable(image, isorig::Be32(vd, 148), bytes, true);
        ASSERT_EQ(l.size(), 25u);  // the root, twelve levels, twelve side folders
        for (size_t i = 0; i < l.size(); ++i) {
            EXPECT_EQ(l[i].id, m[i].id);
            EXPECT_EQ(l[i].extent, m[i].extent);
            EXPECT_EQ(l[i].parent, m[i].parent);
            // With i counting from 0, record i has number i + 1: a parent comes before its
            // children, and only the root may name itself.
            EXPECT_LE(l[i].parent, i + 1);
            // The record's extent is the folder's directory: its "." points at itself, its ".."
            // at the parent's directory.
            EXPECT_EQ(isorig::Le32(image, size_t(l[i].extent) * 2048 + 2), l[i].extent);
            // The "." record is 34 bytes long, 33 fixed and a one-byte identifier, so ".." starts
            // at 34 and its extent is 2 further on.
            EXPECT_EQ(isorig::Le32(image, size_t(l[i].extent) * 2048 + 34 + 2), l[l[i].parent - 1].extent);
            if (i > 0) {
                // Level by level, then by parent number.
                EXPECT_GE(l[i].parent, l[i - 1].parent);
            }
        }
    }
    // The skip comes after the path table checks, so those run on machines without the tool too.
    if (!kwtest::HaveTool("xorriso")) GTEST_SKIP() << "xorriso is not installed";
    const std::string out = kwtest::MakeTempDir("iso-deep-out") + "/x";
    ASSERT_TRUE(kwtest::RunTool("xorriso -osirrox on -indev " + kwtest::Quote(iso) + " -extract / " +
                                kwtest::Quote(out) + " >/dev/null 2>&1"));
    EXPECT_TRUE(kwtest::RunTool("diff -r " + kwtest::Quote(src) + " " + kwtest::Quote(out)));
}

// Two hundred files of 1 byte to 300 KiB in three levels and one of 40 MiB, burned, then
// extracted by xorriso and compared with diff.
TEST(IsoVolume, ATreeOfFilesComesBackWhole) {
    cdrig::ImageDisc disc("iso-tree");
    const std::string src = kwtest::MakeTempDir("iso-tree-src");
    // A fixed seed gives the same file sizes on every run.
    std::mt19937 rng(7);
    IKwCDBurnDataBasic* b = nullptr;
    ASSERT_EQ(KwCDGetIKwCDBurnDataBasic(&b), S_OK);
    KWCDDATASETTINGS s{};
    s.device = disc.device;
    s.fileSystem = KWCDFS_JOLIET;
    std::snprintf(s.label, sizeof s.label, "Tree");
    ASSERT_EQ(b->Init(&s), S_OK);
    // "Music/Live" gets no files of its own and exists only on the way to "2024". With it and the
    // root the tree has six directories, the number CheckSorted must return below.
    const char* folders[] = {"", "Docs", "Docs/Old Stuff", "Music", "Music/Live/2024"};
    for (int i = 0; i < 200; ++i) {
        const std::string folder = folders[i % 5];
        const std::string rel = (folder.empty() ? "" : folder + "/") + "File " + std::to_string(i) + (i % 3 ? ".dat" : ".TXT");
        std::filesystem::create_directories(src + "/" + folder);
        // File 0 has the smallest size, 1 byte; the others range from 1 to 307,200 bytes.
        const size_t size = i == 0 ? 1 : 1 + rng() % (300 * 1024);
        isorig::Write(src + "/" + rel, isorig::Bytes(size, unsigned(i)));
        // Destinations are absolute and use backslashes: file 2 goes to "\Docs\Old Stuff\File
        // 2.dat". No folder is added by itself, so AddItem has to supply those on the path.
        std::string dest = "\\" + rel;
        for (char& c : dest)
            if (c == '/') c = '\\';
        ASSERT_EQ(b->AddItem((src + "/" + rel).c_str(), dest.c_str()), S_OK);
    }
    isorig::Write(src + "/Music/large.bin", isorig::Bytes(40 << 20, 99));
    ASSERT_EQ(b->AddItem((src + "/Music/large.bin").c_str(), "\\Music\\large.bin"), S_OK);
    ASSERT_EQ(b->Start(), S_OK);
    // Start returning S_OK does not settle the burn; its outcome is the result in the final
    // status.
    const KWCDBURNSTATUS st = cdrig::WaitFinished(b, 120);
    ASSERT_EQ(st.result, S_OK);
    b->Release();
    const std::string iso = disc.folder + "/disc.iso";
    const std::string image = isorig::Slurp(iso);
    const std::string pvd = image.substr(16 * 2048, 2048), svd = image.substr(18 * 2048, 2048);
    EXPECT_EQ(CheckSorted(image, isorig::Le32(pvd, 158), isorig::Le32(pvd, 166), false), 6);
    EXPECT_EQ(CheckSorted(image, isorig::Le32(svd, 158), isorig::Le32(svd, 166), true), 6);

    if (!kwtest::HaveTool("xorriso")) GTEST_SKIP() << "xorriso is not installed";
    const std::string out = kwtest::MakeTempDir("iso-tree-out") + "/x";
    ASSERT_TRUE(kwtest::RunTool("xorriso -osirrox on -indev " + kwtest::Quote(iso) + " -extract / " +
                                kwtest::Quote(out) + " >/dev/null 2>&1"));
    EXPECT_TRUE(kwtest::RunTool("diff -r " + kwtest::Quote(src) + " " + kwtest::Quote(out)))
        << kwtest::ToolOutput("diff -rq " + kwtest::Quote(src) + " " + kwtest::Quote(out) + " | head");
    // With KW_ISO_KEEP set, the image is copied to that folder for a look by hand. Without xorriso
    // the test has already left at the skip, so no copy is made.
    if (const char* keep = std::getenv("KW_ISO_KEEP")) std::system(("cp " + iso + " " + keep + "/tree.iso").c_str());
}

}  // namespace
