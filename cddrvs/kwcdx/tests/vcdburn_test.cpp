// The Video CD burner up to the burn: its two interfaces, movies played in order, playback
// control turned into PSD descriptors and LOT offsets, the table of contents, and what it
// refuses. The MPEG sources are made by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cddrvs/kwcdx/engine/burnsession.h"
#include "cddrvs/kwcdx/tests/burnrig.h"
#include "cddrvs/kwcdx/burners/vcdburn.h"
#include "cddrvs/kwcdx/layout/vcdfs.h"
#include "cddrvs/kwcdx/layout/vcdtree.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/media/cd/cdtoc.h"
#include "testing/testenv.h"
#include "testing/tools.h"

namespace {

DWORD BurnBE16(const BYTE* p) { return DWORD(p[0]) << 8 | p[1]; }
DWORD BurnBE32(const BYTE* p) { return BurnBE16(p) << 16 | BurnBE16(p + 2); }
DWORD BurnLE32(const BYTE* p) { return DWORD(p[3]) << 24 | DWORD(p[2]) << 16 | DWORD(p[1]) << 8 | p[0]; }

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

// ---- An independent check of raw Mode 2 sectors -----------------------------------------------
// The EDC is the CRC of the polynomial (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1), bits taken
// least significant first; Form 1's P and Q parities make both syndromes of every column and
// diagonal zero (GF(2^8) over x^8 + x^4 + x^3 + x^2 + 1, weights alpha^(n-1-i)), with the
// header counted as zeros.
DWORD ReferenceEdcPolynomial() {
    ULONGLONG product = 0;
    const ULONGLONG a = (1ull << 16) | (1ull << 15) | (1ull << 2) | 1, b = (1ull << 16) | (1ull << 2) | (1ull << 1) | 1;
    for (int i = 0; i <= 16; ++i)
        if (b >> i & 1) product ^= a << i;
    DWORD reflected = 0;  // the low 32 coefficients, mirrored
    for (int i = 0; i < 32; ++i)
        if (product >> i & 1) reflected |= 1u << (31 - i);
    return reflected;
}

DWORD ReferenceEdc(const BYTE* p, size_t n) {
    static const DWORD poly = ReferenceEdcPolynomial();
    DWORD crc = 0;
    for (size_t i = 0; i < n; ++i)
        for (int bit = 0; bit < 8; ++bit) {
            const bool out = ((crc ^ (p[i] >> bit)) & 1) != 0;
            crc = (crc >> 1) ^ (out ? poly : 0);
        }
    return crc;
}

BYTE GfMul(BYTE x, BYTE y) {
    DWORD r = 0, a = x;
    for (int i = 0; i < 8; ++i, a <<= 1) {
        if (y >> i & 1) r ^= a;
    }
    for (int i = 15; i >= 8; --i)
        if (r >> i & 1) r ^= 0x11Du << (i - 8);
    return BYTE(r);
}

BYTE GfPow2(DWORD n) {
    BYTE r = 1;
    while (n--) r = GfMul(r, 2);
    return r;
}

// Whether the 2-byte-syndromes of a code word of `n` bytes (taken by `at`) are zero.
template <class At>
bool SyndromesZero(DWORD n, At at) {
    BYTE s0 = 0, s1 = 0;
    for (DWORD i = 0; i < n; ++i) {
        s0 ^= at(i);
        s1 ^= GfMul(GfPow2(n - 1 - i), at(i));
    }
    return s0 == 0 && s1 == 0;
}

// What is wrong with raw sector `lba` of a Mode 2 image (empty when nothing is).
std::string CheckMode2Sector(const BYTE* s, DWORD lba) {
    static const BYTE sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    if (std::memcmp(s, sync, 12) != 0) return "sync";
    const DWORD a = lba + 150;
    const auto bcd = [](DWORD v) { return BYTE(v / 10 * 16 + v % 10); };
    if (s[12] != bcd(a / 4500) || s[13] != bcd(a / 75 % 60) || s[14] != bcd(a % 75) || s[15] != 2) return "header";
    if (std::memcmp(s + 16, s + 20, 4) != 0) return "subheader copies";
    if (s[18] & 0x20) return ReferenceEdc(s + 16, 2332) == BurnLE32(s + 2348) ? "" : "form 2 EDC";
    if (ReferenceEdc(s + 16, 2056) != BurnLE32(s + 2072)) return "form 1 EDC";
    const auto byte = [&](DWORD word, DWORD plane) { return word < 2 ? BYTE(0) : s[12 + 2 * word + plane]; };
    for (DWORD plane = 0; plane < 2; ++plane) {
        for (DWORD c = 0; c < 43; ++c)
            if (!SyndromesZero(26, [&](DWORD r) { return byte(c + 43 * r, plane); })) return "P parity";
        for (DWORD d = 0; d < 26; ++d)
            if (!SyndromesZero(45, [&](DWORD k) {
                    return byte(k < 43 ? (43 * d + 44 * k) % 1118 : 1118 + 26 * (k - 43) + d, plane);
                }))
                return "Q parity";
    }
    return "";
}

// Check 3: AddMovies with one movie burned track-at-once onto the disc-image drive. The drive
// frames the 2,332-byte units as raw Mode 2 sectors and writes TAO's run-out blocks, so that
// ENTRIES (track 2 at 00:08:37) and the drive's table of contents agree; Video CD readers and
// ffmpeg read the result.
TEST_F(VcdBurn, ABurnOntoTheImageDriveReadsBackAsAVideoCd) {
    const std::string movie = dir_ + "/in.mpg";
    cdrig::ImageDisc disc("vcdburn-disc");
    KWCDVCDSETTINGS s{};
    s.device = disc.device;
    s.speed = cdr_SpeedIndexToDataRate(CDR_SPEED_MAX);
    std::snprintf(s.label, sizeof s.label, "MOVIES");
    ASSERT_EQ(basic_->Init(&s), S_OK);
    BurnList paths({const_cast<char*>(movie.c_str())});
    ASSERT_EQ(basic_->AddMovies(paths.list), S_OK);
    ASSERT_EQ(basic_->Start(), S_OK);
    const KWCDBURNSTATUS st = cdrig::WaitFinished(basic_);
    ASSERT_EQ(st.state, KWCDSTATE_FINISHED);
    ASSERT_EQ(st.result, S_OK);
    basic_->Release();  // before the drive closes
    basic_ = nullptr;

    // The drive's table: track 1 of 335 blocks at 0; track 2 after two run-out blocks and a
    // pause of 150, at 487; the same after the drive reads its cue sheet back.
    const auto checkToc = [&](HKWCD device, const char* when) {
        _toc toc{};
        ASSERT_EQ(cdr_ReadTOC(device, &toc, 0, nullptr), S_OK) << when;
        ASSERT_EQ(toc.trackList.count, 2u) << when;
        const _track& t1 = toc.trackList.tracks[0];
        const _track& t2 = toc.trackList.tracks[1];
        EXPECT_EQ(t1.start, 0u) << when;
        EXPECT_EQ(t1.length, 335u) << when;
        EXPECT_EQ(t2.pregapStart, 337u) << when;
        EXPECT_EQ(t2.start, 487u) << when;
        EXPECT_TRUE(t1.flags & CDRTRACK_FLAG_DATA) << when;
        EXPECT_TRUE(t2.flags & CDRTRACK_FLAG_DATA) << when;
        cdr_FreeTOC(&toc);
    };
    checkToc(disc.device, "after the burn");
    EXPECT_EQ(cdrig::ReadAll(disc.Cue()), "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                          "  TRACK 02 MODE2/2352\n    INDEX 00 00:04:37\n    INDEX 01 00:06:37\n");

    const std::string bin = cdrig::ReadAll(disc.Bin());
    const auto* raw = reinterpret_cast<const BYTE*>(bin.data());
    ASSERT_EQ(bin.size() % 2352, 0u);
    const DWORD sectors = DWORD(bin.size() / 2352);
    ASSERT_GT(sectors, 487u);
    // Every sector, the pause and run-out blocks too, is a sound Mode 2 sector of its form.
    DWORD form1 = 0, form2 = 0;
    for (DWORD lba = 0; lba < sectors; ++lba) {
        const BYTE* sector = raw + size_t(lba) * 2352;
        ASSERT_EQ(CheckMode2Sector(sector, lba), "") << "sector " << lba;
        ++((sector[18] & 0x20) ? form2 : form1);
    }
    EXPECT_GT(form1, 300u);
    EXPECT_GT(form2, 150u);
    EXPECT_EQ(std::string(bin, 150 * 2352 + 24, 8), "VIDEO_CD");  // INFO
    // ENTRIES (sector 151) puts track 2 at 00:08:37, the block the table gives.
    const BYTE* entries = raw + 151 * 2352 + 24;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entries), 8), "ENTRYVCD");
    EXPECT_EQ(std::vector<BYTE>(entries + 12, entries + 16), (std::vector<BYTE>{0x02, 0x00, 0x08, 0x37}));
    // Track 2's non-empty Form 2 payloads are the movie, byte for byte.
    std::string payloads;
    for (DWORD lba = 487; lba < sectors; ++lba) {
        const BYTE* sector = raw + size_t(lba) * 2352;
        if (!(sector[18] & 0x20)) continue;
        if (std::all_of(sector + 24, sector + 24 + 2324, [](BYTE b) { return b == 0; })) continue;
        payloads.append(reinterpret_cast<const char*>(sector + 24), 2324);
    }
    EXPECT_EQ(payloads, cdrig::ReadAll(movie));

    // The drive reads its own cue sheet back to the same table.
    const std::string again = "folder=" + disc.folder + ";blank=no";
    setenv("VANTOREL_VIRTUAL_CD", again.c_str(), 1);
    KwCdiImage_Reset();
    HKWCD reopened = nullptr;
    ASSERT_EQ(cdr_Open(&disc.des, &reopened), S_OK);
    checkToc(reopened, "read back");
    cdr_Close(reopened);
    // KW_ISO_KEEP names a folder to keep the image in, for a look at it with other tools.
    if (const char* keep = std::getenv("KW_ISO_KEEP"))
        std::system(("cp " + disc.Cue() + " " + disc.Bin() + " " + keep + "/").c_str());

    if (kwtest::HaveTool("cd-info")) {
        const std::string ci = kwtest::ToolOutput("cd-info --no-device-info --no-cddb --cue-file " + kwtest::Quote(disc.Cue()) + " 2>&1");
        EXPECT_NE(ci.find("XA sectors"), std::string::npos) << ci;
        EXPECT_NE(ci.find("Video CD"), std::string::npos) << ci;
    }
    if (!kwtest::HaveTool("vcd-info")) GTEST_SKIP() << "vcd-info is not installed";
    const std::string info = kwtest::ToolOutput("vcd-info -B -c " + kwtest::Quote(disc.Cue()) + " -f -I -E -L -p 2>&1");
    EXPECT_NE(info.find("VCD 2.0 detected"), std::string::npos) << info;
    EXPECT_NE(info.find("psd size: 2048"), std::string::npos) << info;
    EXPECT_NE(info.find("maximum lid: 2"), std::string::npos) << info;
    EXPECT_NE(info.find("ENTRY[00]: track#  1 (SEQUENCE[0]), LSN    487 (MSF 00:08:37)"), std::string::npos) << info;
    EXPECT_NE(info.find("LID[2]: offset = 16 (0x0002)"), std::string::npos) << info;
    EXPECT_NE(info.find("play-item[0]: SEQUENCE[0]"), std::string::npos) << info;
    if (kwtest::HaveTool("vcdxrip")) {
        // A Video CD ripper gives the movie back from the image.
        const std::string rip = kwtest::MakeTempDir("vcdburn-rip");
        ASSERT_TRUE(kwtest::RunTool("cd " + kwtest::Quote(rip) + " && vcdxrip --cue-file=" + kwtest::Quote(disc.Cue()) +
                                    " --nofiles --nosegments -q >/dev/null 2>&1"));
        EXPECT_EQ(cdrig::ReadAll(rip + "/avseq01.mpg"), cdrig::ReadAll(movie));
    }
    const DWORD track2 = 487;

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

namespace {

// One track-at-once pass written straight to the image drive: audio (mode 0), a 2,048-byte
// data track (mode 1) or a CD-XA track (mode 8) of Form 2 units filled with `fill`.
struct DrivePass {
    HRESULT begin = E_FAIL, write = E_FAIL, end = E_FAIL;
    DWORD start = 0;
};

DrivePass WriteDriveTrack(HKWCD device, DWORD mode, DWORD frames, BYTE fill, HRESULT result = S_OK,
                          DWORD sendBytesPerFrame = 0) {
    DrivePass pass;
    _track t{};
    t.flags = mode ? CDRTRACK_FLAG_DATA : 0;
    t.mode = mode;
    t.length = frames;
    cdrtrack_FillBytesPerFrameTAO(&t);
    const DWORD bpf = sendBytesPerFrame ? sendBytesPerFrame : t.bytesPerFrame;
    std::vector<BYTE> data(size_t(frames) * bpf, fill);
    for (DWORD i = 0; mode == 8 && i < frames; ++i) {
        BYTE* unit = data.data() + size_t(i) * bpf;
        const BYTE sub[4] = {1, 1, 0x62, 0x0F};
        std::memcpy(unit, sub, 4);
        std::memcpy(unit + 4, sub, 4);
    }
    tCDRPARAMS_BEGINWRITE b{nullptr, &t, 0, frames, BYTE(mode == 8 ? 3 : mode ? 1 : 0)};
    pass.begin = cdr_SendCommand(device, CDRCMD_BEGINWRITE, &b);
    if (FAILED(pass.begin)) return pass;
    pass.start = t.start;
    tCDRPARAMS_WRITE w{data.data(), frames, bpf};
    pass.write = cdr_SendCommand(device, CDRCMD_WRITE, &w);
    tCDRPARAMS_ENDWRITE e{nullptr, &t, FAILED(pass.write) ? pass.write : result};
    pass.end = cdr_SendCommand(device, CDRCMD_ENDWRITE, &e);
    return pass;
}

}  // namespace

// The drive's CD-XA path beside its others: an audio track then a CD-XA track share disc.bin
// (the pause between them made of empty Form 2 sectors with their own addresses), the cue
// sheet keeps each track's type when the drive reads it back and appends, a failed pass leaves
// nothing, units of the wrong size are refused, and nothing follows a disc.iso track.
TEST(VcdImageDrive, CdXaTracksShareTheRawImageWithAudio) {
    cdrig::ImageDisc disc("vcddrive-mixed");
    const DrivePass audio = WriteDriveTrack(disc.device, 0, 100, 0x11);
    ASSERT_EQ(audio.end, S_OK);
    const DrivePass xa = WriteDriveTrack(disc.device, 8, 40, 0x22);
    ASSERT_EQ(xa.end, S_OK);
    EXPECT_EQ(xa.start, 100u + 2 + 150);
    const std::string bin = cdrig::ReadAll(disc.Bin());
    ASSERT_EQ(bin.size(), size_t(252 + 40) * 2352);
    const auto* raw = reinterpret_cast<const BYTE*>(bin.data());
    EXPECT_TRUE(std::all_of(raw, raw + 100 * 2352, [](BYTE b) { return b == 0x11; }));
    for (DWORD lba = 100; lba < 292; ++lba) {
        const BYTE* s = raw + size_t(lba) * 2352;
        ASSERT_EQ(CheckMode2Sector(s, lba), "") << lba;
        ASSERT_EQ(s[18], lba < 252 ? 0x20 : 0x62) << lba;
        if (lba >= 252) {
            ASSERT_EQ(s[24 + 2323], 0x22) << lba;
        }
    }

    // Read back from the cue sheet, then one more audio track: the CD-XA track stays one.
    const std::string again = "folder=" + disc.folder + ";blank=no";
    setenv("VANTOREL_VIRTUAL_CD", again.c_str(), 1);
    KwCdiImage_Reset();
    HKWCD device = nullptr;
    ASSERT_EQ(cdr_Open(&disc.des, &device), S_OK);
    const DrivePass more = WriteDriveTrack(device, 0, 10, 0x33);
    EXPECT_EQ(more.end, S_OK);
    EXPECT_EQ(more.start, 292u + 2 + 150);
    EXPECT_EQ(cdrig::ReadAll(disc.Cue()), "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                          "  TRACK 02 MODE2/2352\n    INDEX 00 00:01:27\n    INDEX 01 00:03:27\n"
                                          "  TRACK 03 AUDIO\n    INDEX 00 00:03:69\n    INDEX 01 00:05:69\n");
    cdr_Close(device);
}

TEST(VcdImageDrive, WhatTheCdXaPathRefuses) {
    {
        // A pass that fails leaves a blank disc and no image.
        cdrig::ImageDisc disc("vcddrive-fail");
        EXPECT_EQ(WriteDriveTrack(disc.device, 8, 20, 0x22, E_FAIL).end, S_OK);
        EXPECT_TRUE(disc.Media().flags & CDRMEDIA_PRESENT);
        EXPECT_FALSE(disc.Media().flags & CDRMEDIA_NOTBLANK);
        EXPECT_FALSE(cdrig::Exists(disc.Bin()));
    }
    {
        // Raw sectors sent where units are due are refused, and the pass is undone.
        cdrig::ImageDisc disc("vcddrive-size");
        const DrivePass p = WriteDriveTrack(disc.device, 8, 20, 0x22, S_OK, 2352);
        EXPECT_EQ(p.begin, S_OK);
        EXPECT_TRUE(FAILED(p.write));
        EXPECT_FALSE(disc.Media().flags & CDRMEDIA_NOTBLANK);
    }
    {
        // A data track written as 2,048-byte blocks lives in disc.iso: no CD-XA track after it.
        cdrig::ImageDisc disc("vcddrive-iso");
        ASSERT_EQ(WriteDriveTrack(disc.device, 1, 30, 0x44).end, S_OK);
        EXPECT_EQ(WriteDriveTrack(disc.device, 8, 20, 0x22).begin, KWERR_CDI_BADDISC);
        EXPECT_EQ(cdrig::ReadAll(disc.folder + "/disc.iso").size(), 30u * 2048);
        EXPECT_FALSE(cdrig::Exists(disc.Bin()));
    }
}
