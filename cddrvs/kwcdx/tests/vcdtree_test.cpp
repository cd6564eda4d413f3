// The Video CD file system in memory: the fixed folders and files, segment items and MPEG
// tracks with their numbering, the composed LOT, PSD, INFO and ENTRIES images, and the
// formats' limits.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "cddrvs/kwcdx/readpool/readpool.h"
#include "cddrvs/kwcdx/layout/vcdtree.h"
#include "testing/testenv.h"
#include "testing/tools.h"

namespace {

// Runs when a VcdTreePtr goes out of scope, also when an ASSERT leaves a test early. The records
// are reached from t->root, so they are freed first and CdTree_Destroy comes last. unique_ptr
// skips the deleter for a null pointer, so t is never null here.
struct VcdTreeDeleter {
    void operator()(tKWCDTREE* t) const {
        VcdTree_FreeRecords(t->root);
        CdTree_DetachClient(t);
        CdTree_Destroy(t);
    }
};
using VcdTreePtr = std::unique_ptr<tKWCDTREE, VcdTreeDeleter>;

// EXPECT does not stop the caller: if the creation fails and leaves t null, the result is an empty
// pointer, which a test must check before it uses the tree.
VcdTreePtr VcdMakeTree() {
    tKWCDTREE* t = nullptr;
    EXPECT_EQ(VcdTree_Create(&t, "MOVIES"), S_OK);
    return VcdTreePtr(t);
}

// A file that exists but holds only 12 bytes of text. The tests pass lengths to the Add calls
// themselves, so the size on disk need not match. The temporary stream closes the file before the
// path is returned.
std::string VcdSource(const std::string& name) {
    const std::string path = kwtest::MakeTempDir("vcdtree") + "/" + name;
    std::ofstream(path, std::ios::binary) << "not a stream";
    return path;
}

// Big-endian reads, independent of the host's byte order: bytes 12 34 (hex) give 0x1234, and 00 00
// 08 00 give 2048.
DWORD BE16(const BYTE* p) { return DWORD(p[0]) << 8 | p[1]; }
DWORD BE32(const BYTE* p) { return BE16(p) << 16 | BE16(p + 2); }

// Joins the names in the order the folder holds its children, so the expected strings pin that
// order as well as the names. The folder must exist and have a child list.
std::string NamesOf(tKWCDNODE* folder) {
    std::string s;
    for (tKWCDNODE* c : *folder->children) s += std::string(s.empty() ? "" : " ") + c->name;
    return s;
}

TEST(VcdTree, ANewTreeHasTheFixedFilesAndEmptyPlaybackControl) {
    VcdTreePtr tree = VcdMakeTree();
    ASSERT_TRUE(tree);
    EXPECT_EQ(NamesOf(tree->root), "CDI EXT MPEGAV SEGMENT VCD");
    EXPECT_EQ(NamesOf(CdTree_FindChild(tree->root, "VCD")), "ENTRIES.VCD INFO.VCD LOT.VCD PSD.VCD");
    ASSERT_EQ(VcdTree_BuildFiles(tree->root), S_OK);

    const tKWVCDLOT* lot = VcdTree_GetLot(tree->root);
    ASSERT_NE(lot, nullptr);
    EXPECT_EQ(BE16(lot->image), 0u);
    // Word i belongs to list i, and 0xFFFF marks a list that does not exist. Word 0 stands for no
    // list and stays zero, so the loop starts at 1.
    for (DWORD i = 1; i < KWVCD_LOT_BYTES / 2; ++i) ASSERT_EQ(BE16(lot->image + 2 * i), 0xFFFFu) << i;

    const tKWVCDPSD* psd = VcdTree_GetPsd(tree->root);
    // Even without descriptors the image takes one whole block of zeros, which is why INFO gives a
    // PSD size of 2,048 below and not 0.
    EXPECT_EQ(psd->image, std::vector<BYTE>(2048, 0));

    const BYTE* info = VcdTree_GetInfo(tree->root)->image;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info), 8), "VIDEO_CD");
    EXPECT_EQ(info[8], 2);
    EXPECT_EQ(info[9], 0);
    // The name passed to VcdTree_Create does not appear here: the field stays sixteen spaces.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info + 10), 16), std::string(16, ' '));
    EXPECT_EQ(BE16(info + 26), 1u);
    EXPECT_EQ(BE16(info + 28), 1u);
    EXPECT_EQ(BE32(info + 44), 2048u);  // the PSD size
    // The unit of the list offsets in bytes: offset 3 means byte 24 of the PSD.
    EXPECT_EQ(info[51], 8);
    EXPECT_EQ(BE16(info + 52), 0u);  // maximum list ID
    EXPECT_EQ(BE16(info + 54), 0u);  // segments

    const BYTE* entries = VcdTree_GetEntries(tree->root)->image;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entries), 8), "ENTRYVCD");
    EXPECT_EQ(entries[8], 2);
    EXPECT_EQ(BE16(entries + 10), 0u);
}

TEST(VcdTree, SegmentItemsCountWholeSegmentsWithContinuations) {
    VcdTreePtr tree = VcdMakeTree();
    const std::string src = VcdSource("still.dat");
    WORD item = 0;
    // A segment is 150 sectors: 150 fill exactly one, and the 151 of the next item need a second.
    ASSERT_EQ(VcdTree_AddSegmentItem(tree.get(), src.c_str(), 150, 1, 0, &item), S_OK);
    EXPECT_EQ(item, 1);
    ASSERT_EQ(VcdTree_AddSegmentItem(tree.get(), src.c_str(), 151, 7, 3, &item), S_OK);
    EXPECT_EQ(item, 2);
    EXPECT_EQ(NamesOf(CdTree_FindChild(tree->root, "SEGMENT")), "ITEM0001.DAT ITEM0002.DAT");
    const tKWVCDINFO* info = VcdTree_GetInfo(tree->root);
    // One entry per segment, not per item. The first number given lands from bit 2 up and the
    // second in the low bits: 1 and 0 give 0x04, 7 and 3 give 28 + 3 = 0x1F. A continuation
    // segment repeats its item's value with 0x20 added, hence 0x3F.
    EXPECT_EQ(info->segmentContents, (std::vector<DWORD>{0x04, 0x1F, 0x3F}));
    const auto* rec = static_cast<const tKWVCDITEM*>(CdTree_FindChild(tree->root, "SEGMENT")->children->at(1)->vcdRecord);
    EXPECT_EQ(rec->segments, 2u);
    ASSERT_EQ(VcdTree_BuildFiles(tree->root), S_OK);
    EXPECT_EQ(BE16(info->image + 54), 3u);
    EXPECT_EQ(info->image[56], 0x04);
    // The image holds one byte per segment from byte 56, so byte 58 is the third segment, the
    // second item's continuation.
    EXPECT_EQ(info->image[58], 0x3F);
    EXPECT_EQ(VcdTree_AddSegmentItem(tree.get(), (src + ".none").c_str(), 10, 1, 0, &item), KWERR_CDX_NOFILE);
}

TEST(VcdTree, TracksAreNumberedFromTwoInTheOrderAdded) {
    VcdTreePtr tree = VcdMakeTree();
    const std::string src = VcdSource("movie.mpg");
    WORD track = 0;
    // Track 1 of a Video CD holds the file system, so MPEG tracks start at 2 while their file
    // names start at 01: track 2 is AVSEQ01.DAT.
    for (WORD want = 2; want <= 4; ++want) {
        ASSERT_EQ(VcdTree_AddSequence(tree.get(), src.c_str(), 100, 1, &track), S_OK);
        EXPECT_EQ(track, want);
    }
    EXPECT_EQ(NamesOf(CdTree_FindChild(tree->root, "MPEGAV")), "AVSEQ01.DAT AVSEQ02.DAT AVSEQ03.DAT");
    EXPECT_EQ(VcdTree_AddSequence(tree.get(), (src + ".none").c_str(), 100, 1, &track), KWERR_CDX_NOFILE);
}

TEST(VcdTree, ThePalBitmapMarksOnlyPalTracks) {
    if (!kwtest::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string dir = kwtest::MakeTempDir("vcdtree-pal");
    const auto make = [&](const char* size, const char* rate, const char* target, const std::string& out) {
        return kwtest::RunTool(std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=") + size + ":rate=" + rate +
                               " -f lavfi -i sine=sample_rate=44100 -t 1 -target " + target + " " + kwtest::Quote(out));
    };
    ASSERT_TRUE(make("352x240", "30000/1001", "ntsc-vcd", dir + "/ntsc.mpg"));
    ASSERT_TRUE(make("352x288", "25", "pal-vcd", dir + "/pal.mpg"));
    VcdTreePtr tree = VcdMakeTree();
    ASSERT_EQ(VcdTree_AddSequence(tree.get(), (dir + "/ntsc.mpg").c_str(), 10, 1, nullptr), S_OK);
    ASSERT_EQ(VcdTree_AddSequence(tree.get(), (dir + "/pal.mpg").c_str(), 10, 0, nullptr), S_OK);
    ASSERT_EQ(VcdTree_BuildFiles(tree->root), S_OK);
    const BYTE* info = VcdTree_GetInfo(tree->root)->image;
    // The bitmap takes bytes 30 to 42, one bit per MPEG track from the lowest bit up. Track 2 is
    // bit 0 and NTSC; track 3 is bit 1 and PAL, which gives 0x02.
    EXPECT_EQ(info[30], 0x02);
    for (int i = 31; i < 43; ++i) EXPECT_EQ(info[i], 0) << i;
}

// Descriptors as the burner adds them: a play list of `items` items, then `ends` end lists.
void VcdAddDescriptors(tKWCDTREE* tree, int items, int ends) {
    // Appends to the descriptor list directly, so repeated calls add up in order; the image
    // changes only with the next VcdTree_BuildFiles.
    tKWVCDPSD* psd = VcdTree_GetPsd(tree->root);
    if (items > 0) {
        tKWVCDPSDENTRY play{};
        play.kind = KWVCDPSD_PLAY;
        play.listId = 1;
        // In units of 8 bytes. It points at the first end list only when the play list has three
        // items: 14 + 3 * 2 = 20 bytes, rounded to 24, which is 3 units.
        play.nextOffset = 3;
        for (int i = 0; i < items; ++i) play.items.push_back(WORD(2 + i));
        psd->descriptors.push_back(play);
    }
    for (int i = 0; i < ends; ++i) {
        tKWVCDPSDENTRY end{};
        end.kind = KWVCDPSD_END;
        psd->descriptors.push_back(end);
    }
}

TEST(VcdTree, DescriptorsArePackedWithoutCrossingABlock) {
    {
        VcdTreePtr tree = VcdMakeTree();
        VcdAddDescriptors(tree.get(), 3, 100);
        ASSERT_EQ(VcdTree_BuildFiles(tree->root), S_OK);
        const std::vector<BYTE>& img = VcdTree_GetPsd(tree->root)->image;
        ASSERT_EQ(img.size(), 2048u);
        EXPECT_EQ(img[0], 0x10);
        EXPECT_EQ(img[1], 3);
        EXPECT_EQ(BE16(&img[2]), 1u);
        EXPECT_EQ(BE16(&img[6]), 3u);
        EXPECT_EQ(BE16(&img[14]), 2u);
        EXPECT_EQ(BE16(&img[18]), 4u);
        EXPECT_EQ(img[20], 0);  // the rounding to 24 bytes
        // The 100 end lists take one unit of 8 bytes each, from unit 3 to unit 102; unit 103 is
        // the first unused one.
        for (int off = 3; off <= 102; ++off) ASSERT_EQ(img[off * 8], 0x1F) << off;
        EXPECT_EQ(img[103 * 8], 0);
    }
    {
        VcdTreePtr tree = VcdMakeTree();
        // 256 end lists of 8 bytes fill the first block exactly, so the 257th starts the second
        // one at byte 2,048.
        VcdAddDescriptors(tree.get(), 0, 257);
        ASSERT_EQ(VcdTree_BuildFiles(tree->root), S_OK);
        const std::vector<BYTE>& img = VcdTree_GetPsd(tree->root)->image;
        ASSERT_EQ(img.size(), 4096u);
        EXPECT_EQ(img[2040], 0x1F);
        EXPECT_EQ(img[2048], 0x1F);
        EXPECT_EQ(img[2056], 0);
        EXPECT_EQ(BE32(VcdTree_GetInfo(tree->root)->image + 44), 4096u);
    }
    {
        // A play list of 20 items (56 bytes) starting at 2,040 moves to the next block.
        VcdTreePtr tree = VcdMakeTree();
        VcdAddDescriptors(tree.get(), 0, 255);
        VcdAddDescriptors(tree.get(), 20, 0);
        ASSERT_EQ(VcdTree_BuildFiles(tree->root), S_OK);
        const std::vector<BYTE>& img = VcdTree_GetPsd(tree->root)->image;
        // The 8 bytes left at the end of the first block stay zero, as the list is moved whole and
        // not split.
        EXPECT_EQ(img[2040], 0);
        EXPECT_EQ(img[2048], 0x10);
        EXPECT_EQ(img[2049], 20);
    }
}

TEST(VcdTree, TheLotListsEachListsOffset) {
    VcdTreePtr tree = VcdMakeTree();
    tKWVCDLOT* lot = VcdTree_GetLot(tree->root);
    // Lists count from 1, so offsets[0] goes to word 1. Its value 0 is a real offset, the start of
    // the PSD, unlike the 0xFFFF of the unused word 4.
    lot->offsets = {0, 3, 0x1234};
    ASSERT_EQ(VcdTree_BuildFiles(tree->root), S_OK);
    EXPECT_EQ(BE16(lot->image + 0), 0u);
    EXPECT_EQ(BE16(lot->image + 2), 0u);
    EXPECT_EQ(BE16(lot->image + 4), 3u);
    EXPECT_EQ(BE16(lot->image + 6), 0x1234u);
    EXPECT_EQ(BE16(lot->image + 8), 0xFFFFu);
    EXPECT_EQ(BE16(VcdTree_GetInfo(tree->root)->image + 52), 3u);
}

// Each limit overruns a fixed table of the disc; the call past it is refused and the tree
// keeps what it had.
TEST(VcdTree, PastTheFormatsLimitsIsRefused) {
    const std::string src = VcdSource("any.dat");
    {
        VcdTreePtr tree = VcdMakeTree();
        for (DWORD i = 0; i < KWVCD_MAX_TRACKS; ++i)
            ASSERT_EQ(VcdTree_AddSequence(tree.get(), src.c_str(), 10, 1, nullptr), S_OK) << i;
        // The refused call must leave no node behind, and the full tree must still build.
        EXPECT_EQ(VcdTree_AddSequence(tree.get(), src.c_str(), 10, 1, nullptr), E_INVALIDARG);
        EXPECT_EQ(CdTree_FindChild(tree->root, "MPEGAV")->children->size(), KWVCD_MAX_TRACKS);
        EXPECT_EQ(VcdTree_BuildFiles(tree->root), S_OK);
    }
    {
        VcdTreePtr tree = VcdMakeTree();
        // Fills 1,979 segments and leaves one. 151 sectors need two and are refused, 150 take the
        // last one, and then even a single sector has no segment left.
        ASSERT_EQ(VcdTree_AddSegmentItem(tree.get(), src.c_str(), 1979 * 150, 1, 0, nullptr), S_OK);
        EXPECT_EQ(VcdTree_AddSegmentItem(tree.get(), src.c_str(), 151, 1, 0, nullptr), E_INVALIDARG);
        EXPECT_EQ(VcdTree_AddSegmentItem(tree.get(), src.c_str(), 150, 1, 0, nullptr), S_OK);
        EXPECT_EQ(VcdTree_AddSegmentItem(tree.get(), src.c_str(), 1, 1, 0, nullptr), E_INVALIDARG);
        EXPECT_EQ(VcdTree_GetInfo(tree->root)->segmentContents.size(), KWVCD_MAX_SEGMENTS);
        EXPECT_EQ(CdTree_FindChild(tree->root, "SEGMENT")->children->size(), 2u);
    }
    {
        VcdTreePtr tree = VcdMakeTree();
        VcdTree_GetLot(tree->root)->offsets.assign(KWVCD_MAX_LISTS, 1);
        EXPECT_EQ(VcdTree_BuildFiles(tree->root), S_OK);
        EXPECT_EQ(BE16(VcdTree_GetInfo(tree->root)->image + 52), KWVCD_MAX_LISTS);
        // The test fills the vector itself, so the limit on lists shows only when the files are
        // built.
        VcdTree_GetLot(tree->root)->offsets.push_back(1);
        EXPECT_EQ(VcdTree_BuildFiles(tree->root), E_INVALIDARG);
    }
    {
        // 8,191 end lists end at byte 65,528; one more would pass 65,535.
        VcdTreePtr tree = VcdMakeTree();
        VcdAddDescriptors(tree.get(), 0, 8191);
        EXPECT_EQ(VcdTree_BuildFiles(tree->root), S_OK);
        // The 65,528 bytes used are rounded up to 32 whole blocks; the limit concerns where the
        // descriptors end, not the image's size.
        EXPECT_EQ(VcdTree_GetPsd(tree->root)->image.size(), 65536u);
        VcdAddDescriptors(tree.get(), 0, 1);
        EXPECT_EQ(VcdTree_BuildFiles(tree->root), E_INVALIDARG);
    }
}

}  // namespace
