// The Video CD burner up to the burn: its two interfaces, movies played in order, playback
// control turned into PSD descriptors and LOT offsets, the table of contents, and what it
// refuses. The MPEG sources are made by ffmpeg.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cddrvs/kwcdx/burnsession.h"
#include "cddrvs/kwcdx/vcdburn.h"
#include "cddrvs/kwcdx/vcdfs.h"
#include "cddrvs/kwcdx/vcdtree.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/media/cd/cdtoc.h"
#include "testing/testenv.h"
#include "testing/tools.h"

namespace {

DWORD BurnBE16(const BYTE* p) { return DWORD(p[0]) << 8 | p[1]; }
DWORD BurnBE32(const BYTE* p) { return BurnBE16(p) << 16 | BurnBE16(p + 2); }

// A pointer list of the given items.
struct BurnList {
    tKWLIST* list = nullptr;
    explicit BurnList(std::vector<void*> items) {
        EXPECT_EQ(KwList_CreateExZ(&list, sizeof(void*), 0, 16, KWLIST_ARRAY, 0, 0, 0), S_OK);
        for (void* p : items) KwList_InsertList(list, list->nItems, &p, 1);
    }
    ~BurnList() { KwList_Destroy(list); }
};

class VcdBurn : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = kwtest::MakeTempDir("vcdburn");
        if (!kwtest::HaveTool("ffmpeg")) return;
        made_ = kwtest::RunTool("ffmpeg -v error -y -f lavfi -i testsrc=size=352x240:rate=30000/1001 -f lavfi -i "
                                "sine=sample_rate=44100 -t 4 -target ntsc-vcd " + kwtest::Quote(dir_ + "/in.mpg"));
        std::ofstream(dir_ + "/text.mpg") << "not a stream";
    }
    void SetUp() override {
        if (!kwtest::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
        ASSERT_TRUE(made_);
        ASSERT_EQ(KwCDGetIKwCDBurnVCDBasic(&basic_), S_OK);
        KWCDVCDSETTINGS s{};
        std::snprintf(s.label, sizeof s.label, "MOVIES");
        ASSERT_EQ(basic_->Init(&s), S_OK);
    }
    void TearDown() override {
        if (basic_ != nullptr) basic_->Release();
    }
    tKWCDNODE* Root() { return VcdBurn_GetTree(basic_)->root; }
    static std::string dir_;
    static bool made_;
    IKwCDBurnVCDBasic* basic_ = nullptr;
};
std::string VcdBurn::dir_;
bool VcdBurn::made_ = false;

TEST_F(VcdBurn, OneObjectAnswersBothInterfaces) {
    IKwCDBurnVCDAdvanced* adv = nullptr;
    ASSERT_EQ(basic_->QueryInterface(IID_IKwCDBurnVCDAdvanced, reinterpret_cast<void**>(&adv)), S_OK);
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    ASSERT_EQ(adv->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
    ASSERT_EQ(basic_->QueryInterface(IID_IKwCDBurnVCDBasic, reinterpret_cast<void**>(&b)), S_OK);
    EXPECT_EQ(a, b);
    void* none = &a;
    EXPECT_EQ(adv->QueryInterface(IID_IKwCDBurnDataBasic, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    a->Release();
    b->Release();
    KWCDBURNSTATUS st{};
    EXPECT_EQ(adv->GetStatus(&st), S_OK);
    EXPECT_EQ(st.state, KWCDSTATE_TRACKDONE);
    EXPECT_EQ(adv->Release(), 1u);
}

TEST_F(VcdBurn, MoviesPlayInOrderFromOnePlayList) {
    const std::string movie = dir_ + "/in.mpg";
    BurnList paths({const_cast<char*>(movie.c_str())});
    ASSERT_EQ(basic_->AddMovies(paths.list), S_OK);
    KWCDSESSIONPARAMS p{};
    ASSERT_EQ(basic_->PrepareBurn(&p), S_OK);
    EXPECT_EQ(p.mode, 2u);
    EXPECT_EQ(p.flags & KWCDBURN_TRACKATONCE, KWCDBURN_TRACKATONCE);

    const BYTE* info = VcdTree_GetInfo(Root())->image;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info), 8), "VIDEO_CD");
    EXPECT_EQ(BurnBE32(info + 44), 2048u);  // PSD size
    EXPECT_EQ(BurnBE16(info + 52), 2u);     // maximum list ID
    EXPECT_EQ(info[30], 0);                 // NTSC
    const std::vector<BYTE>& psd = VcdTree_GetPsd(Root())->image;
    EXPECT_EQ(psd[0], 0x10);
    EXPECT_EQ(psd[1], 1);
    EXPECT_EQ(BurnBE16(&psd[2]), 1u);       // list ID
    EXPECT_EQ(BurnBE16(&psd[4]), 0xFFFFu);  // previous
    EXPECT_EQ(BurnBE16(&psd[6]), 2u);       // next: the end list
    EXPECT_EQ(BurnBE16(&psd[8]), 0u);       // return
    EXPECT_EQ(BurnBE16(&psd[14]), 2u);      // track 2
    EXPECT_EQ(psd[16], 0x1F);
    const tKWVCDLOT* lot = VcdTree_GetLot(Root());
    EXPECT_EQ(BurnBE16(lot->image + 2), 0u);
    EXPECT_EQ(BurnBE16(lot->image + 4), 2u);
    EXPECT_EQ(BurnBE16(lot->image + 6), 0xFFFFu);

    // Track 1 holds the file system; the movie's track follows with its margins.
    _toc* toc = p.toc;
    ASSERT_EQ(toc->trackList.count, 2u);
    const _track& t1 = toc->trackList.tracks[0];
    const _track& t2 = toc->trackList.tracks[1];
    const UINT packs = DWORD(std::ifstream(movie, std::ios::binary | std::ios::ate).tellg()) / KWVCD_PACK_BYTES;
    EXPECT_EQ(t1.start, 150u);
    EXPECT_EQ(t1.length, 335u);
    EXPECT_EQ(t2.pregapStart, 485u);
    EXPECT_EQ(t2.start, 635u);
    EXPECT_EQ(t2.length, packs + 75);
    EXPECT_EQ(toc->leadOut, 635u + packs + 75 + 150);
    // ENTRIES names the sector after the recorder's 2 run-out blocks of track 1: 637.
    const BYTE* entries = VcdTree_GetEntries(Root())->image;
    EXPECT_EQ(std::vector<BYTE>(entries + 12, entries + 16), (std::vector<BYTE>{0x02, 0x00, 0x08, 0x37}));
    EXPECT_EQ(t2.start + 2, 637u);
}

// One Mode 2 sector of a .bin from a unit: sync, the header with its address, the unit (the
// error codes are left zero; the readers below do not check them).
std::string BurnSector(const BYTE* unit, DWORD lba) {
    std::string sector(2352, '\0');
    std::memset(&sector[1], 0xFF, 10);
    const DWORD a = lba + 150;
    const auto bcd = [](DWORD v) { return char(v / 10 * 16 + v % 10); };
    sector[12] = bcd(a / 75 / 60);
    sector[13] = bcd(a / 75 % 60);
    sector[14] = bcd(a % 75);
    sector[15] = 2;
    if (unit != nullptr) std::memcpy(&sector[16], unit, KWVCD_UNIT_BYTES);
    return sector;
}

// The prepared disc as the recorder would lay it down (track 2 after 150 sectors of pregap and
// TAO's 2 run-out blocks), read back by a Video CD reader and decoded by ffmpeg.
TEST_F(VcdBurn, ThePreparedDiscReadsBackAsAVideoCd) {
    if (!kwtest::HaveTool("vcd-info")) GTEST_SKIP() << "vcd-info is not installed";
    const std::string movie = dir_ + "/in.mpg";
    BurnList paths({const_cast<char*>(movie.c_str())});
    ASSERT_EQ(basic_->AddMovies(paths.list), S_OK);
    KWCDSESSIONPARAMS p{};
    ASSERT_EQ(basic_->PrepareBurn(&p), S_OK);
    const _track& t1 = p.toc->trackList.tracks[0];
    const _track& t2 = p.toc->trackList.tracks[1];
    std::string bin;
    std::vector<BYTE> units(KWVCD_UNIT_BYTES);
    DWORD lba = 0;
    const auto pull = [&](DWORD count) {
        for (DWORD i = 0; i < count; ++i, ++lba) {
            ASSERT_EQ(p.read(p.context, units.data(), KWVCD_UNIT_BYTES), KWVCD_UNIT_BYTES);
            bin += BurnSector(units.data(), lba);
        }
    };
    pull(t1.length);
    for (; lba < t2.start - 150 + 2; ++lba) bin += BurnSector(nullptr, lba);
    const DWORD track2 = lba;
    pull(t2.length);
    EXPECT_EQ(track2, 487u);
    const std::string base = dir_ + "/disc";
    std::ofstream(base + ".bin", std::ios::binary) << bin;
    std::ofstream(base + ".cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                    "  TRACK 02 MODE2/2352\n    INDEX 00 00:04:35\n    INDEX 01 00:06:37\n";
    const std::string info = kwtest::ToolOutput("vcd-info -B -c " + kwtest::Quote(base + ".cue") + " -f -I -E -L -p 2>&1");
    EXPECT_NE(info.find("VCD 2.0 detected"), std::string::npos) << info;
    EXPECT_NE(info.find("psd size: 2048"), std::string::npos) << info;
    EXPECT_NE(info.find("maximum lid: 2"), std::string::npos) << info;
    EXPECT_NE(info.find("ENTRY[00]: track#  1 (SEQUENCE[0]), LSN    487 (MSF 00:08:37)"), std::string::npos) << info;
    EXPECT_NE(info.find("LID[2]: offset = 16 (0x0002)"), std::string::npos) << info;
    EXPECT_NE(info.find("play-item[0]: SEQUENCE[0]"), std::string::npos) << info;

    // What a viewer gets: track 2's sectors as they lie on the disc, decoded.
    const std::string track = dir_ + "/track2.bin";
    std::ofstream(track, std::ios::binary) << bin.substr(size_t(track2) * 2352);
    const std::string shots = kwtest::ScreenshotDir("vcdburn");
    const std::string frame = shots + "/vcd-track2-frame60.png";
    ASSERT_TRUE(kwtest::RunTool("ffmpeg -v error -y -f mpeg -i " + kwtest::Quote(track) +
                                " -vf 'select=eq(n\\,60)' -frames:v 1 " + kwtest::Quote(frame)));
    EXPECT_EQ(kwtest::ToolOutput("ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 " +
                                 kwtest::Quote(frame)),
              "352,240");
    // The sound: the same number of samples as the source's and the same level.
    const std::string wav = dir_ + "/track2.wav", ref = dir_ + "/in.wav";
    ASSERT_TRUE(kwtest::RunTool("ffmpeg -v error -y -f mpeg -i " + kwtest::Quote(track) + " -vn " + kwtest::Quote(wav)));
    ASSERT_TRUE(kwtest::RunTool("ffmpeg -v error -y -i " + kwtest::Quote(movie) + " -vn " + kwtest::Quote(ref)));
    const auto rms = [](const std::string& f) {
        return std::atof(kwtest::ToolOutput("sox " + kwtest::Quote(f) + " -n stat 2>&1 | grep 'RMS     amplitude' | "
                                            "awk '{print $3}'").c_str());
    };
    const auto samples = [](const std::string& f) { return kwtest::ToolOutput("soxi -s " + kwtest::Quote(f)); };
    EXPECT_EQ(samples(wav), samples(ref));
    EXPECT_NEAR(rms(wav), rms(ref), 0.001);
    EXPECT_GT(rms(wav), 0.05);
}

TEST_F(VcdBurn, SelectionListsLinkTheirPlayLists) {
    IKwCDBurnVCDAdvanced* adv = nullptr;
    ASSERT_EQ(basic_->QueryInterface(IID_IKwCDBurnVCDAdvanced, reinterpret_cast<void**>(&adv)), S_OK);
    KWVCDSEGMENTITEM seg{KWVCDITEM_SEGMENT, {}, 10, 1, 1, 0};
    std::snprintf(seg.path, sizeof seg.path, "%s/in.mpg", dir_.c_str());
    KWVCDMOVIEITEM movie{KWVCDITEM_MOVIE, {}};
    std::snprintf(movie.path, sizeof movie.path, "%s/in.mpg", dir_.c_str());
    BurnList aItems({&seg});
    BurnList bItems({&movie});
    KWVCDPLAYLISTITEM a{KWVCDITEM_PLAYLIST, 5, 2, aItems.list, -1, -1};
    KWVCDPLAYLISTITEM b{KWVCDITEM_PLAYLIST, 0, 0, bItems.list, -1, -1};
    BurnList children({&a, &b});
    KWVCDSELECTIONITEM sel{};
    sel.type = KWVCDITEM_SELECTION;
    sel.background = seg;
    sel.loopCount = 3;
    sel.jumpTiming = 1;
    sel.waitTime = 0x105;
    sel.defaultTarget = &b;
    sel.children = children.list;
    BurnList top({&sel});
    ASSERT_EQ(adv->SetPlaybackControl(top.list), S_OK);
    adv->Release();

    EXPECT_EQ(sel.psdOffset, 0);  // 24 bytes
    EXPECT_EQ(a.psdOffset, 3);    // 16 bytes
    EXPECT_EQ(b.psdOffset, 5);
    const tKWVCDPSD* psd = VcdTree_GetPsd(Root());
    ASSERT_EQ(psd->descriptors.size(), 4u);
    const tKWVCDPSDENTRY& s = psd->descriptors[0];
    EXPECT_EQ(s.listId, 1);
    EXPECT_EQ(s.items, (std::vector<WORD>{3, 5}));
    EXPECT_EQ(s.playItem, 1000);  // ITEM0001
    EXPECT_EQ(s.loopCount, 0x83);
    EXPECT_EQ(s.waitTime, 0x05);
    EXPECT_EQ(s.prevOffset, 0xFFFF);
    EXPECT_EQ(s.nextOffset, 7);  // the end list
    EXPECT_EQ(s.returnOffset, 0xFFFF);
    EXPECT_EQ(s.defaultOffset, 5);
    EXPECT_EQ(s.timeoutOffset, 0xFFFF);
    const tKWVCDPSDENTRY& pa = psd->descriptors[1];
    EXPECT_EQ(pa.listId, 2);
    EXPECT_EQ(pa.items, (std::vector<WORD>{1001}));
    EXPECT_EQ(pa.prevOffset, 0xFFFF);
    EXPECT_EQ(pa.nextOffset, 5);
    EXPECT_EQ(pa.returnOffset, 0);
    const tKWVCDPSDENTRY& pb = psd->descriptors[2];
    EXPECT_EQ(pb.items, (std::vector<WORD>{2}));
    EXPECT_EQ(pb.prevOffset, 3);
    EXPECT_EQ(pb.nextOffset, 0);  // back to the selection list
    EXPECT_EQ(psd->descriptors[3].kind, KWVCDPSD_END);
    EXPECT_EQ(VcdTree_GetLot(Root())->offsets, (std::vector<DWORD>{0, 3, 5, 7}));
}

TEST_F(VcdBurn, WhatCannotMakeAVideoCdIsRefused) {
    {
        const std::string text = dir_ + "/text.mpg";
        BurnList paths({const_cast<char*>(text.c_str())});
        EXPECT_EQ(basic_->AddMovies(paths.list), E_INVALIDARG);
    }
    {
        const std::string none = dir_ + "/none.mpg";
        BurnList paths({const_cast<char*>(none.c_str())});
        EXPECT_TRUE(FAILED(basic_->AddMovies(paths.list)));
    }
    {
        DWORD odd = 7;
        BurnList items({&odd});
        KWVCDPLAYLISTITEM play{KWVCDITEM_PLAYLIST, 0, 0, items.list, -1, -1};
        BurnList top({&play});
        IKwCDBurnVCDAdvanced* adv = nullptr;
        ASSERT_EQ(basic_->QueryInterface(IID_IKwCDBurnVCDAdvanced, reinterpret_cast<void**>(&adv)), S_OK);
        EXPECT_EQ(adv->SetPlaybackControl(top.list), E_INVALIDARG);
        // 4,095 empty play lists take 65,520 bytes; the next would pass the 16-bit counter.
        std::vector<KWVCDPLAYLISTITEM> lists(4096, KWVCDPLAYLISTITEM{KWVCDITEM_PLAYLIST, 0, 0, nullptr, -1, -1});
        std::vector<void*> ptrs;
        for (auto& l : lists) ptrs.push_back(&l);
        BurnList many(std::vector<void*>(ptrs.begin(), ptrs.end() - 1));
        EXPECT_EQ(adv->SetPlaybackControl(many.list), S_OK);
        BurnList tooMany(ptrs);
        EXPECT_EQ(adv->SetPlaybackControl(tooMany.list), E_INVALIDARG);
        adv->Release();
    }
}

}  // namespace
