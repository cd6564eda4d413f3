// The Video CD volume and its unit stream: the sectors of track 1 with its fixed places, the
// directory records with their CD-XA fields, segment items, the MPEG track with its margins
// and entry point, and the layouts that cannot be made. MPEG sources are made by ffmpeg.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cddrvs/kwcdx/layout/vcdfs.h"
#include "cddrvs/kwcdx/burners/vcdmpeg.h"
#include "cddrvs/kwcdx/layout/vcdtree.h"
#include "testing/testenv.h"
#include "testing/tools.h"

namespace {

struct VcdFsTreeDeleter {
    void operator()(tKWCDTREE* t) const {
        CdTree_Reset(t);
        VcdTree_FreeRecords(t->root);
        CdTree_DetachClient(t);
        CdTree_Destroy(t);
    }
};
using VcdFsTree = std::unique_ptr<tKWCDTREE, VcdFsTreeDeleter>;

VcdFsTree VcdFsMakeTree() {
    tKWCDTREE* t = nullptr;
    EXPECT_EQ(VcdTree_Create(&t, "MOVIES"), S_OK);
    return VcdFsTree(t);
}

std::string VcdFsReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

DWORD VcdFsBE16(const BYTE* p) { return DWORD(p[0]) << 8 | p[1]; }
DWORD VcdFsLE32(const BYTE* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }

// Lays the tree out and reads the whole stream (units of track 1 and the tracks).
std::vector<BYTE> VcdFsImage(tKWCDTREE* tree, DWORD units) {
    EXPECT_EQ(CdTree_Layout(tree, FALSE, FALSE), S_OK);
    std::vector<BYTE> image(size_t(units) * KWVCD_UNIT_BYTES);
    DWORD done = 0;
    while (done < image.size()) {
        const DWORD want = DWORD(std::min<size_t>(image.size() - done, 27 * KWVCD_UNIT_BYTES));
        const DWORD got = tree->client.Read(tree->clientContext, image.data() + done, want);
        EXPECT_EQ(got, want);
        if (got != want) break;
        done += got;
    }
    return image;
}

const BYTE* Unit(const std::vector<BYTE>& image, DWORD n) { return image.data() + size_t(n) * KWVCD_UNIT_BYTES; }

std::vector<BYTE> Sub(const BYTE* unit) { return std::vector<BYTE>(unit, unit + 4); }

bool UnitDataZero(const BYTE* unit) {
    for (DWORD i = 8; i < KWVCD_UNIT_BYTES; ++i)
        if (unit[i] != 0) return false;
    return true;
}

// A directory record by identifier within a directory's units.
const BYTE* FindRecord(const BYTE* dir, DWORD sectors, const std::string& id) {
    for (DWORD s = 0; s < sectors; ++s) {
        const BYTE* p = dir + size_t(s) * KWVCD_UNIT_BYTES + 8;
        for (DWORD at = 0; at < 2048 && p[at] != 0; at += p[at])
            if (p[at + 32] == id.size() && std::string(reinterpret_cast<const char*>(p + at + 33), id.size()) == id)
                return p + at;
    }
    return nullptr;
}

class VcdFs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = kwtest::MakeTempDir("vcdfs");
        if (!kwtest::HaveTool("ffmpeg")) return;
        made_ = kwtest::RunTool("ffmpeg -v error -y -f lavfi -i testsrc=size=352x240:rate=30000/1001 -f lavfi -i "
                                "sine=sample_rate=44100 -t 4 -target ntsc-vcd " +
                                kwtest::Quote(dir_ + "/in.mpg"));
    }
    void SetUp() override {
        if (!kwtest::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
        ASSERT_TRUE(made_);
        ASSERT_EQ(VcdMpeg_CountPacks((dir_ + "/in.mpg").c_str(), &packs_), S_OK);
    }
    static std::string dir_;
    static bool made_;
    UINT packs_ = 0;
};
std::string VcdFs::dir_;
bool VcdFs::made_ = false;

TEST_F(VcdFs, OneTrackDiscHasTrackOneInItsFixedPlacesAndTheTrackAfterIt) {
    VcdFsTree tree = VcdFsMakeTree();
    const std::string src = dir_ + "/in.mpg";
    WORD track = 0;
    ASSERT_EQ(VcdTree_AddSequence(tree.get(), src.c_str(), packs_, 1, &track), S_OK);
    ASSERT_EQ(VcdTree_BuildFiles(tree->root), S_OK);
    const DWORD units = 335 + 30 + packs_ + 45;
    const std::vector<BYTE> img = VcdFsImage(tree.get(), units);
    ASSERT_EQ(tree->imageSize, 335u);

    for (DWORD s = 0; s < 16; ++s) {
        EXPECT_EQ(Sub(Unit(img, s)), (std::vector<BYTE>{0, 0, 0x08, 0})) << s;
        EXPECT_TRUE(UnitDataZero(Unit(img, s))) << s;
    }
    const BYTE* pvd = Unit(img, 16) + 8;
    EXPECT_EQ(Sub(Unit(img, 16)), (std::vector<BYTE>{0, 0, 0x09, 0}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 1), 5), "CD001");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 8), 32), "CD-RTOS CD-BRIDGE               ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 40), 6), "MOVIES");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 1024), 8), "CD-XA001");
    EXPECT_EQ(VcdFsLE32(pvd + 80), 335u);
    EXPECT_EQ(VcdFsLE32(pvd + 140), 24u);        // L path table
    EXPECT_EQ(VcdFsBE16(pvd + 150), 25u);        // M path table (low half of a big-endian word)
    EXPECT_EQ(VcdFsLE32(pvd + 156 + 2), 18u);    // the root directory
    EXPECT_EQ(Sub(Unit(img, 17)), (std::vector<BYTE>{0, 0, 0x89, 0}));
    EXPECT_EQ(Unit(img, 17)[8], 0xFF);

    // Directories 18-23 in order root, CDI, EXT, MPEGAV, SEGMENT, VCD; only the last is marked.
    const char* const folders[] = {"CDI", "EXT", "MPEGAV", "SEGMENT", "VCD"};
    for (DWORD i = 0; i < 5; ++i) {
        const BYTE* rec = FindRecord(Unit(img, 18), 1, folders[i]);
        ASSERT_NE(rec, nullptr) << folders[i];
        EXPECT_EQ(VcdFsLE32(rec + 2), 19 + i) << folders[i];
        EXPECT_EQ(VcdFsBE16(rec + rec[0] - 14 + 4), 0x8D55u);
    }
    const BYTE* mpegavRec = FindRecord(Unit(img, 18), 1, "MPEGAV");
    EXPECT_EQ(mpegavRec[0], 54);
    for (DWORD s = 18; s < 23; ++s) EXPECT_EQ(Unit(img, s)[2], 0x08) << s;
    EXPECT_EQ(Sub(Unit(img, 23)), (std::vector<BYTE>{0, 0, 0x89, 0}));
    EXPECT_EQ(Sub(Unit(img, 25)), (std::vector<BYTE>{0, 0, 0x89, 0}));
    // The path table: root, then the five folders; MPEGAV's record is 14 bytes.
    const BYTE* pt = Unit(img, 24) + 8;
    EXPECT_EQ(pt[0], 1);
    EXPECT_EQ(VcdFsLE32(pt + 2), 18u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pt + 10 + 12 + 12 + 8), 6), "MPEGAV");

    // The track's file in MPEGAV: CD-XA attributes for MPEG data and file number 1.
    const BYTE* seq = FindRecord(Unit(img, 21), 1, "AVSEQ01.DAT;1");
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(seq[0], 60);
    EXPECT_EQ(VcdFsLE32(seq + 2), 487u);
    EXPECT_EQ(VcdFsLE32(seq + 10), (packs_ + 45) * 2048);
    EXPECT_EQ(VcdFsBE16(seq + 46 + 4), 0x1555u);
    EXPECT_EQ(seq[46 + 8], 1);
    const BYTE* info = FindRecord(Unit(img, 23), 1, "INFO.VCD;1");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(VcdFsLE32(info + 2), 150u);
    EXPECT_EQ(VcdFsBE16(info + info[0] - 14 + 4), 0x0D55u);
    EXPECT_EQ(info[info[0] - 14 + 8], 0);

    for (DWORD s = 26; s < 150; ++s) ASSERT_TRUE(UnitDataZero(Unit(img, s))) << s;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Unit(img, 150) + 8), 8), "VIDEO_CD");
    EXPECT_EQ(Sub(Unit(img, 150)), (std::vector<BYTE>{0, 0, 0x88, 0}));
    const BYTE* entries = Unit(img, 151) + 8;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entries), 8), "ENTRYVCD");
    EXPECT_EQ(VcdFsBE16(entries + 10), 1u);
    EXPECT_EQ(std::vector<BYTE>(entries + 12, entries + 16), (std::vector<BYTE>{0x02, 0x00, 0x08, 0x37}));
    EXPECT_EQ(VcdFsBE16(Unit(img, 152) + 8), 0u);
    EXPECT_EQ(VcdFsBE16(Unit(img, 152) + 10), 0xFFFFu);
    EXPECT_EQ(Unit(img, 182)[2], 0x08);
    EXPECT_EQ(Unit(img, 183)[2], 0x88);  // LOT's last unit
    EXPECT_EQ(Unit(img, 184)[2], 0x88);  // PSD, one unit
    for (DWORD s = 185; s < 335; ++s) {
        ASSERT_TRUE(UnitDataZero(Unit(img, s))) << s;
        ASSERT_EQ(Sub(Unit(img, s)), (std::vector<BYTE>{0, 0, 0, 0})) << s;
    }

    // The track: 30 front margin units, one pack a unit, 45 rear margin units.
    for (DWORD s = 335; s < 365; ++s) ASSERT_EQ(Sub(Unit(img, s)), (std::vector<BYTE>{1, 0, 0x60, 0})) << s;
    std::string payloads;
    for (DWORD s = 365; s < 365 + packs_; ++s) {
        const BYTE* u = Unit(img, s);
        ASSERT_EQ(std::vector<BYTE>(u, u + 4), std::vector<BYTE>(u + 4, u + 8)) << s;
        ASSERT_EQ(u[0], 1);
        ASSERT_EQ(u[1], 1);
        ASSERT_EQ(u[2] & 0x60, 0x60);
        payloads.append(reinterpret_cast<const char*>(u + 8), KWVCD_PACK_BYTES);
    }
    EXPECT_EQ(payloads, VcdFsReadAll(src));
    EXPECT_EQ(Sub(Unit(img, 365)), (std::vector<BYTE>{1, 1, 0x62, 0x0F}));  // system header, video
    const DWORD rear = 365 + packs_;
    for (DWORD s = rear; s < rear + 44; ++s) ASSERT_EQ(Sub(Unit(img, s)), (std::vector<BYTE>{1, 0, 0x60, 0})) << s;
    EXPECT_EQ(Sub(Unit(img, rear + 44)), (std::vector<BYTE>{1, 0, 0xE1, 0}));

    // The stream starts over after its end: a second pass gives the same image.
    EXPECT_EQ(VcdFsImage(tree.get(), units), img);
}

// Track 1 read back by independent readers: its Form 1 data as an ISO 9660 image for isoinfo,
// and as Mode 2 sectors of a .bin (sync, header, subheader, data; the error codes left zero,
// which the reader does not check) for cd-info, which shows the CD-XA attributes.
TEST_F(VcdFs, TrackOneReadsBackWithIndependentReaders) {
    if (!kwtest::HaveTool("isoinfo") || !kwtest::HaveTool("cd-info")) GTEST_SKIP() << "isoinfo or cd-info missing";
    VcdFsTree tree = VcdFsMakeTree();
    const std::string src = dir_ + "/in.mpg";
    ASSERT_EQ(VcdTree_AddSequence(tree.get(), src.c_str(), packs_, 1, nullptr), S_OK);
    ASSERT_EQ(VcdTree_BuildFiles(tree->root), S_OK);
    const std::vector<BYTE> img = VcdFsImage(tree.get(), 335);
    std::string iso, bin;
    for (DWORD s = 0; s < 335; ++s) {
        const BYTE* u = Unit(img, s);
        iso.append(reinterpret_cast<const char*>(u + 8), 2048);
        std::string sector(2352, '\0');
        std::memset(&sector[1], 0xFF, 10);
        const DWORD lba = s + 150;
        sector[12] = char((lba / 75 / 60) / 10 * 16 + (lba / 75 / 60) % 10);
        sector[13] = char((lba / 75 % 60) / 10 * 16 + (lba / 75 % 60) % 10);
        sector[14] = char((lba % 75) / 10 * 16 + (lba % 75) % 10);
        sector[15] = 2;
        std::memcpy(&sector[16], u, KWVCD_UNIT_BYTES);
        bin += sector;
    }
    std::ofstream(dir_ + "/t1.iso", std::ios::binary) << iso;
    std::ofstream(dir_ + "/t1.bin", std::ios::binary) << bin;
    std::ofstream(dir_ + "/t1.cue") << "FILE \"t1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    const std::string d = kwtest::ToolOutput("isoinfo -d -i " + kwtest::Quote(dir_ + "/t1.iso") + " 2>&1");
    const std::string l = kwtest::ToolOutput("isoinfo -l -i " + kwtest::Quote(dir_ + "/t1.iso") + " 2>&1");
    EXPECT_NE(d.find("Volume id: MOVIES"), std::string::npos) << d;
    EXPECT_NE(d.find("Volume size is: 335"), std::string::npos) << d;
    EXPECT_NE(l.find("[    150 00]  INFO.VCD;1"), std::string::npos) << l;
    EXPECT_NE(l.find("[    487 00]  AVSEQ01.DAT;1"), std::string::npos) << l;
    const std::string c = kwtest::ToolOutput("cd-info --no-device-info --iso9660 --cue-file " +
                                             kwtest::Quote(dir_ + "/t1.cue") + " 2>&1");
    // The reader knows the disc for a Video CD from its sectors and files.
    EXPECT_NE(c.find("XA sectors   Video CD"), std::string::npos) << c;
    EXPECT_NE(c.find("System     : CD-RTOS CD-BRIDGE"), std::string::npos) << c;
    // MPEG data in Form 2 sectors, file number 1; information files in Form 1.
    EXPECT_NE(c.find("---2-xrxrxr 0 0 [fn 01] [LSN    487]"), std::string::npos) << c;
    EXPECT_NE(c.find("----1xrxrxr 0 0 [fn 00] [LSN    150]      2048"), std::string::npos) << c;
}

TEST_F(VcdFs, SegmentItemsFillWholeSegmentsFromASecondBoundary) {
    VcdFsTree tree = VcdFsMakeTree();
    const std::string src = dir_ + "/in.mpg";
    ASSERT_EQ(VcdTree_AddSegmentItem(tree.get(), src.c_str(), 200, 3, 2, nullptr), S_OK);
    ASSERT_EQ(VcdTree_BuildFiles(tree->root), S_OK);
    const std::vector<BYTE> img = VcdFsImage(tree.get(), 675);
    EXPECT_EQ(tree->imageSize, 675u);  // 225 + 300 + the postgap
    const BYTE* info = Unit(img, 150) + 8;
    EXPECT_EQ(std::vector<BYTE>(info + 48, info + 51), (std::vector<BYTE>{0x00, 0x05, 0x00}));
    for (DWORD s = 185; s < 225; ++s) ASSERT_EQ(Sub(Unit(img, s)), (std::vector<BYTE>{0, 0, 0x08, 0})) << s;
    for (DWORD s = 225; s < 425; ++s) {
        ASSERT_EQ(Unit(img, s)[0], 1) << s;
        ASSERT_EQ(Unit(img, s)[2] & 0x60, 0x60) << s;
        ASSERT_EQ(Unit(img, s)[8 + 3], 0xBA) << s;
    }
    EXPECT_EQ(Sub(Unit(img, 225)), (std::vector<BYTE>{1, 2, 0x62, 0x1F}));  // a system header of video: a still
    for (DWORD s = 425; s < 525; ++s) {
        ASSERT_EQ(Sub(Unit(img, s)), (std::vector<BYTE>{1, 0, 0x60, 0x1F})) << s;
        ASSERT_TRUE(UnitDataZero(Unit(img, s))) << s;
    }
    const BYTE* item = FindRecord(Unit(img, 22), 1, "ITEM0001.DAT;1");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(VcdFsLE32(item + 2), 225u);
    EXPECT_EQ(VcdFsLE32(item + 10), 300u * 2048);
}

// A plain file of `size` bytes under EXT, named by number, without re-sorting.
void VcdFsAddPlain(tKWCDTREE* tree, int n, const std::string& source, DWORD size) {
    char name[16];
    std::snprintf(name, sizeof name, "F%07d.DAT", n);
    ASSERT_EQ(CdTree_AddNode(tree, CdTree_FindChild(tree->root, "EXT"), name, name, source.c_str(), size, 0, 0, FALSE,
                             nullptr),
              S_OK);
}

TEST_F(VcdFs, ARecordThatWouldCrossASectorStartsTheNext) {
    VcdFsTree tree = VcdFsMakeTree();
    const std::string src = dir_ + "/plain.bin";
    std::string body(3000, 'p');
    for (size_t i = 0; i < body.size(); ++i) body[i] = char('a' + i % 23);
    std::ofstream(src, std::ios::binary) << body;
    // 96 + 31 records of 62 bytes = 2,018: the 32nd starts at 2,048.
    for (int i = 0; i < 32; ++i) VcdFsAddPlain(tree.get(), i, src, DWORD(body.size()));
    ASSERT_EQ(VcdTree_BuildFiles(tree->root), S_OK);
    ASSERT_EQ(CdTree_Layout(tree.get(), FALSE, FALSE), S_OK);
    // EXT takes 2 sectors: 18 root, 19 CDI, 20-21 EXT, ..., 24 VCD, 25-26 the path tables.
    const std::vector<BYTE> img = VcdFsImage(tree.get(), 185 + 32 * 2 + 150);
    const BYTE* ext = Unit(img, 20) + 8;
    EXPECT_EQ(ext[96 + 30 * 62], 62);
    EXPECT_EQ(ext[96 + 31 * 62], 0);  // the rest of the first sector is empty
    const BYTE* moved = FindRecord(Unit(img, 20), 2, "F0000031.DAT;1");
    EXPECT_EQ(moved, Unit(img, 21) + 8);
    EXPECT_EQ(Unit(img, 20)[2], 0x08);
    EXPECT_EQ(VcdFsLE32(Unit(img, 16) + 8 + 140), 25u);
    // Files follow PSD.VCD as Form 1 data, the last unit of each marked as the end of a file.
    const BYTE* first = FindRecord(Unit(img, 20), 2, "F0000000.DAT;1");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(VcdFsLE32(first + 2), 185u);
    EXPECT_EQ(VcdFsLE32(first + 10), body.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Unit(img, 185) + 8), 2048), body.substr(0, 2048));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Unit(img, 186) + 8), 952), body.substr(2048));
    EXPECT_EQ(Sub(Unit(img, 186)), (std::vector<BYTE>{0, 0, 0x88, 0}));
}

TEST_F(VcdFs, TheVolumeNamesItsCopyrightFileAndRefusesHugeFiles) {
    VcdFsTree tree = VcdFsMakeTree();
    const std::string src = dir_ + "/in.mpg";
    ASSERT_EQ(CdTree_AddNode(tree.get(), tree->root, "COPYRIGH.TXT", "COPYRIGH.TXT", src.c_str(), 100, 0, 0, TRUE, nullptr),
              S_OK);
    EXPECT_EQ(CdTree_AddNode(tree.get(), tree->root, "HUGE.DAT", "HUGE.DAT", src.c_str(), 0, 1, 0, TRUE, nullptr),
              E_INVALIDARG);
    EXPECT_EQ(CdTree_FindChild(tree->root, "HUGE.DAT"), nullptr);
    ASSERT_EQ(VcdTree_BuildFiles(tree->root), S_OK);
    ASSERT_EQ(CdTree_Layout(tree.get(), FALSE, FALSE), S_OK);
    const BYTE* pvd = static_cast<tKWVCDFSCTX*>(tree->clientContext)->primary;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 702), 37), "COPYRIGH.TXT;1" + std::string(23, ' '));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 739), 37), std::string(37, ' '));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 190), 23), "MOVIES Volume Set Name ");
}

TEST_F(VcdFs, LayoutsThatCannotBeMadeAreRefused) {
    const std::string src = dir_ + "/in.mpg";
    {
        // Directories reaching INFO.VCD's sector.
        VcdFsTree tree = VcdFsMakeTree();
        for (int i = 0; i < 2000; ++i) VcdFsAddPlain(tree.get(), i, src, 10);
        ASSERT_EQ(VcdTree_BuildFiles(tree->root), S_OK);
        EXPECT_EQ(CdTree_Layout(tree.get(), FALSE, FALSE), E_INVALIDARG);
    }
    {
        // An MPEG track from a file that is no ".mpg".
        const std::string other = dir_ + "/movie.dat";
        std::ofstream(other, std::ios::binary) << VcdFsReadAll(src);
        VcdFsTree tree = VcdFsMakeTree();
        ASSERT_EQ(VcdTree_AddSequence(tree.get(), other.c_str(), packs_, 1, nullptr), S_OK);
        ASSERT_EQ(VcdTree_BuildFiles(tree->root), S_OK);
        EXPECT_EQ(CdTree_Layout(tree.get(), FALSE, FALSE), KWERR_CDX_READFAILED);
    }
    {
        // A source gone after the layout: the read ends short at its first unit.
        const std::string gone = dir_ + "/gone.mpg";
        std::ofstream(gone, std::ios::binary) << VcdFsReadAll(src);
        VcdFsTree tree = VcdFsMakeTree();
        ASSERT_EQ(VcdTree_AddSequence(tree.get(), gone.c_str(), packs_, 1, nullptr), S_OK);
        ASSERT_EQ(VcdTree_BuildFiles(tree->root), S_OK);
        ASSERT_EQ(CdTree_Layout(tree.get(), FALSE, FALSE), S_OK);
        std::remove(gone.c_str());
        std::vector<BYTE> buf(400 * KWVCD_UNIT_BYTES);
        EXPECT_EQ(tree->client.Read(tree->clientContext, buf.data(), DWORD(buf.size())), 365 * KWVCD_UNIT_BYTES);
    }
    {
        // The tenth track's entry is track 11.
        VcdFsTree tree = VcdFsMakeTree();
        for (int i = 0; i < 10; ++i) ASSERT_EQ(VcdTree_AddSequence(tree.get(), src.c_str(), 5, 1, nullptr), S_OK);
        ASSERT_EQ(VcdTree_BuildFiles(tree->root), S_OK);
        ASSERT_EQ(CdTree_Layout(tree.get(), FALSE, FALSE), S_OK);
        const BYTE* e = VcdTree_GetEntries(tree->root)->image;
        EXPECT_EQ(VcdFsBE16(e + 10), 10u);
        EXPECT_EQ(e[12 + 4 * 9], 0x11);
    }
}

std::string VcdFsBytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + seed * 7 + i / 2048) & 0xFF);
    return s;
}


// Other files on track 1: small ones with plain reads, those above 128 KiB through the read
// pool (2 reads in flight below 512 KiB, else 4). Each reads back whole, its last unit zero
// past the end with the end-of-file bit; a source that shrank since the layout fails the read.
TEST_F(VcdFs, OtherFilesReadWholeWithPlainReadsOrThroughThePool) {
    struct Case {
        const char* name;
        size_t size;
        DWORD readAhead;
    };
    const Case cases[] = {{"SMALL.TXT", 1000, 0}, {"EDGE.DAT", 128 * 1024, 0}, {"MID.DAT", 300 * 1024 + 5, 2},
                          {"BIG.DAT", 700 * 1024 + 1, 4}};
    VcdFsTree tree = VcdFsMakeTree();
    const std::string src = dir_ + "/in.mpg";
    ASSERT_EQ(VcdTree_AddSequence(tree.get(), src.c_str(), packs_, 1, nullptr), S_OK);
    std::vector<tKWCDNODE*> nodes;
    std::vector<std::string> bodies;
    for (const Case& c : cases) {
        bodies.push_back(VcdFsBytes(c.size, unsigned(nodes.size())));
        const std::string path = dir_ + "/" + c.name;
        std::ofstream(path, std::ios::binary) << bodies.back();
        tKWCDNODE* node = nullptr;
        ASSERT_EQ(CdTree_AddNode(tree.get(), tree->root, c.name, c.name, path.c_str(), DWORD(c.size), 0, 0, TRUE, &node),
                  S_OK);
        nodes.push_back(node);
    }
    ASSERT_EQ(VcdTree_BuildFiles(tree->root), S_OK);
    ASSERT_EQ(CdTree_Layout(tree.get(), FALSE, FALSE), S_OK);
    const DWORD units = tree->imageSize;
    const std::vector<BYTE> img = VcdFsImage(tree.get(), units);
    for (size_t i = 0; i < nodes.size(); ++i) {
        const auto* rec = static_cast<const tKWVCDFSREC*>(nodes[i]->builderRecord);
        EXPECT_EQ(rec->readAhead, cases[i].readAhead) << cases[i].name;
        const DWORD sectors = DWORD((cases[i].size + 2047) / 2048);
        ASSERT_LE(rec->extent + sectors, units) << cases[i].name;
        std::string data;
        for (DWORD s = 0; s < sectors; ++s) {
            const BYTE* u = Unit(img, rec->extent + s);
            EXPECT_EQ(Sub(u), (std::vector<BYTE>{0, 0, BYTE(s + 1 == sectors ? 0x88 : 0x08), 0})) << cases[i].name << s;
            data.append(reinterpret_cast<const char*>(u + 8), 2048);
        }
        EXPECT_EQ(data.substr(0, cases[i].size), bodies[i]) << cases[i].name;
        EXPECT_EQ(data.find_first_not_of('\0', cases[i].size), std::string::npos) << cases[i].name;
    }

    // Shrink one pooled and one plain source: the stream stops short at each.
    for (const size_t which : {size_t(0), size_t(2)}) {
        std::ofstream(dir_ + "/" + cases[which].name, std::ios::binary) << bodies[which].substr(0, cases[which].size / 2);
        ASSERT_EQ(CdTree_Layout(tree.get(), FALSE, FALSE), S_OK);
        std::vector<BYTE> again(size_t(units) * KWVCD_UNIT_BYTES);
        EXPECT_LT(tree->client.Read(tree->clientContext, again.data(), DWORD(again.size())), DWORD(again.size()))
            << cases[which].name;
        std::ofstream(dir_ + "/" + cases[which].name, std::ios::binary) << bodies[which];
    }
}

}  // namespace
