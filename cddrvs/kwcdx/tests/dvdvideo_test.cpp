// DVD-Video information: the video manager's and the title set's tables, the one-title program
// chain, the navigation pack scan and the VOB limits, and the pre-layout step that places the
// VIDEO_TS files at 0, 32 and 64.
#include "cddrvs/kwcdx/dvdvideo/dvdvideo.h"

#include "cddrvs/kwcdx/tests/dvdrig.h"

using dvdrig::Be16;
using isorig::Be32;

namespace {

// A DVD-Video skeleton as the burner makes it: AUDIO_TS, VIDEO_TS, VIDEO_TS.IFO and .BUP.
struct Skeleton {
    Skeleton() : t(KWUDF_MODE_DVDVIDEO) {
        EXPECT_EQ(DvdVideo_Create(&video, t.tree), S_OK);
        t.Folder(nullptr, "AUDIO_TS");
        videoTs = t.Folder(nullptr, "VIDEO_TS");
        tKWCDNODE* ifo = t.File(videoTs, "VIDEO_TS.IFO", "", 0);
        tKWDVDVMG* vmg = nullptr;
        EXPECT_EQ(DvdVmg_Init(video, &vmg), S_OK);
        UdfFs_Rec(ifo)->dvdKind = KWDVDKIND_VMGIFO;
        UdfFs_Rec(ifo)->model = vmg;
        UdfFs_Rec(t.File(videoTs, "VIDEO_TS.BUP", "", 0))->dvdKind = KWDVDKIND_VMGBUP;
        EXPECT_EQ(DvdVts_AddTitleSet(video, &vts), S_OK);
    }
    ~Skeleton() { DvdVideo_Destroy(video); }
    std::string Vob(const std::string& name, DWORD sectors, DWORD every) {
        if (folder.empty()) folder = kwtest::MakeTempDir("dvdvideo-vobs");
        const std::string path = folder + "/" + name;
        isorig::Write(path, dvdrig::VobBytes(sectors, every));
        return path;
    }
    HRESULT Title() {
        const BYTE time[4] = {0x00, 0x00, 0x04, 0xC0};
        return DvdVts_AddSimpleTitle(video, vts, time);
    }
    std::string Built(const char* name) {
        const tKWCDUDFREC* r = UdfFs_Rec(CdTree_FindChild(videoTs, name));
        return r && r->inMemory ? std::string(reinterpret_cast<const char*>(r->memData), size_t(r->memLength))
                                : std::string();
    }

    dvdrig::UdfTree t;
    tKWDVDVIDEO* video = nullptr;
    tKWDVDVTS* vts = nullptr;
    tKWCDNODE* videoTs = nullptr;
    std::string folder;
};

}  // namespace

TEST(DvdVideoInfo, OneTitleMakesTheTablesTheirStatedSizesAndAddresses) {
    Skeleton s;
    ASSERT_EQ(DvdVts_AddVob(s.video, s.vts, s.Vob("a.vob", 200, 10).c_str()), S_OK);
    ASSERT_EQ(s.Title(), S_OK);
    // The same title again leaves one title search pointer.
    ASSERT_EQ(DvdVmg_AddTitle(&s.video->vmg, s.vts, &s.vts->titles.back()), S_OK);
    ASSERT_EQ(s.video->vmg.titles.size(), 1u);
    s.video->vmg.firstPlay = 1;
    s.video->vmg.firstPlayPgc->pre.push_back(KWDVDCMD{0x30, 0x02, 0, 0, 0, 0x01, 0, 0});
    ASSERT_EQ(DvdIfo_UpdateTree(s.video, s.t.tree->root), S_OK);

    const std::string vmg = s.Built("VIDEO_TS.IFO");
    ASSERT_EQ(vmg.size(), 6144u);
    EXPECT_EQ(vmg.substr(0, 12), "DVDVIDEO-VMG");
    EXPECT_EQ(Be32(vmg, 0x0C), 34u);  // last sector of the set
    EXPECT_EQ(Be32(vmg, 0x1C), 2u);   // last sector of the IFO
    EXPECT_EQ(Be32(vmg, 0x84), 1024u);
    EXPECT_EQ(Be32(vmg, 0x80), 1024u + 252 - 1);
    const size_t tt = size_t(Be32(vmg, 0xC4)) * 2048;
    EXPECT_EQ(Be16(vmg, tt), 1u);
    EXPECT_EQ(Be32(vmg, tt + 4), 19u);
    EXPECT_EQ(static_cast<unsigned char>(vmg[tt + 8]), 0x14u);  // playback type
    EXPECT_EQ(vmg[tt + 9], 1);                                  // angles
    EXPECT_EQ(Be16(vmg, tt + 10), 1u);                          // chapters
    EXPECT_EQ(Be32(vmg, tt + 16), 64u);                         // the title set's start sector
    const size_t atrt = size_t(Be32(vmg, 0xD0)) * 2048;
    EXPECT_EQ(Be32(vmg, atrt + 4), 787u);
    EXPECT_EQ(Be32(vmg, atrt + 8), 12u);

    const std::string vtsIfo = s.Built("VTS_01_0.IFO");
    ASSERT_EQ(vtsIfo.size(), 10240u);
    EXPECT_EQ(vtsIfo.substr(0, 12), "DVDVIDEO-VTS");
    EXPECT_EQ(Be32(vtsIfo, 0x1C), 4u);
    EXPECT_EQ(Be32(vtsIfo, 0x0C), 2u * 5 + 200 - 1);
    EXPECT_EQ(Be32(vtsIfo, 0xC4), 5u);
    // The program chain table: one search pointer, the PGC at 16, 282 bytes.
    const size_t pgcit = size_t(Be32(vtsIfo, 0xCC)) * 2048;
    EXPECT_EQ(Be16(vtsIfo, pgcit), 1u);
    EXPECT_EQ(Be32(vtsIfo, pgcit + 4), 297u);
    EXPECT_EQ(vtsIfo.substr(pgcit + 8, 4), std::string("\x81\0\0\0", 4));
    EXPECT_EQ(Be32(vtsIfo, pgcit + 12), 16u);
    const size_t pgc = pgcit + 16;
    EXPECT_EQ(Be16(vtsIfo, pgc + 228), 236u);
    EXPECT_EQ(Be16(vtsIfo, pgc + 230), 252u);
    EXPECT_EQ(Be16(vtsIfo, pgc + 232), 254u);
    EXPECT_EQ(Be16(vtsIfo, pgc + 234), 278u);
    EXPECT_EQ(vtsIfo.substr(pgc + 236 + 8 + 0, 2), std::string("\x30\x01", 2));  // the post command
    // VOBU addresses 0, 10, ..., 190 and the cell ending at the last sector.
    const size_t admap = size_t(Be32(vtsIfo, 0xE4)) * 2048;
    EXPECT_EQ(Be32(vtsIfo, admap), 4u * 20 + 3);
    for (DWORD i = 0; i < 20; ++i) EXPECT_EQ(Be32(vtsIfo, admap + 4 + 4 * i), 10 * i);
    EXPECT_EQ(Be32(vtsIfo, pgc + 254 + 16), 190u);
    EXPECT_EQ(Be32(vtsIfo, pgc + 254 + 20), 199u);

    // Backups hold their information file's bytes; the step run again gives the same bytes.
    EXPECT_EQ(s.Built("VIDEO_TS.BUP"), vmg);
    EXPECT_EQ(s.Built("VTS_01_0.BUP"), vtsIfo);
    ASSERT_EQ(DvdIfo_UpdateTree(s.video, s.t.tree->root), S_OK);
    EXPECT_EQ(s.Built("VIDEO_TS.IFO"), vmg);
    EXPECT_EQ(s.Built("VTS_01_0.IFO"), vtsIfo);

    // Laid out: VIDEO_TS.IFO, .BUP and VTS_01_0.IFO at relative sectors 0, 32 and 64.
    ASSERT_EQ(CdTree_Layout(s.t.tree, TRUE, FALSE), S_OK);
    const DWORD first = UdfFs_Rec(CdTree_FindChild(s.videoTs, "VIDEO_TS.IFO"))->dataBlock;
    const char* names[] = {"VIDEO_TS.IFO", "VIDEO_TS.BUP", "VTS_01_0.IFO", "VTS_01_1.VOB", "VTS_01_0.BUP"};
    const DWORD at[] = {0, 32, 64, 69, 269};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(UdfFs_Rec(CdTree_FindChild(s.videoTs, names[i]))->dataBlock - first, at[i]) << names[i];
}

TEST(DvdVideoInfo, TheProgramChainHasItsStatedSizeAndAnswersASmallBuffer) {
    Skeleton s;
    ASSERT_EQ(DvdVts_AddVob(s.video, s.vts, s.Vob("a.vob", 1000, 500).c_str()), S_OK);
    ASSERT_EQ(DvdVts_AddVob(s.video, s.vts, s.Vob("b.vob", 500, 500).c_str()), S_OK);
    ASSERT_EQ(s.Title(), S_OK);
    const tKWDVDPGC* pgc = s.vts->pgcs.at(0);
    DWORD size = 0;
    ASSERT_EQ(DvdPgc_GetSize(pgc, &size), S_OK);
    EXPECT_EQ(size, 282u);
    BYTE small[100];
    BYTE* p = small;
    DWORD n = sizeof small;
    EXPECT_EQ(DvdPgc_Write(pgc, &p, &n), TYPE_E_BUFFERTOOSMALL);
    EXPECT_EQ(n, 282u);
    EXPECT_EQ(DvdPgc_GetSize(nullptr, &size), E_INVALIDARG);
    // Two VOB files of 1,000 and 500 sectors: the cell ends at 1,499 in both tables.
    EXPECT_EQ(Be32(std::string(reinterpret_cast<const char*>(pgc->cellPlayback[0].data()), 24), 20), 1499u);
    EXPECT_EQ(Be32(std::string(reinterpret_cast<const char*>(s.vts->cells[0].data()), 12), 8), 1499u);
    EXPECT_EQ(s.vts->vobu, (std::vector<DWORD>{0, 500, 1000}));
    EXPECT_EQ(s.vts->cellVobIds, 2u);
    EXPECT_NE(CdTree_FindChild(s.videoTs, "VTS_01_2.VOB"), nullptr);
}

TEST(DvdVideoInfo, ANavigationPackIsRecognisedOnlyWhenEveryFieldIsRight) {
    struct Case {
        const char* what;
        size_t at;
        int value;
        bool nav;
    } cases[] = {
        {"as made", 0, -1, true},
        {"nine audio streams", 23, 9 << 2, false},
        {"no pack start", 3, 0xBB, false},
        {"another mux rate", 11, 0x00, false},
        {"a video bound of 2", 24, 0xE2, false},
        {"no private stream 2 entry", 35, 0xBE, false},
        {"a stream entry without its marker bits", 27, 0x00, false},
        {"no PCI", 44, 0x01, false},
        {"a short DSI", 1029, 0x00, false},
    };
    for (const Case& c : cases) {
        std::string s = dvdrig::NavPack();
        if (c.value >= 0) s[c.at] = char(c.value);
        EXPECT_EQ(DvdVts_IsNavPack(reinterpret_cast<const BYTE*>(s.data())) == S_OK, c.nav) << c.what;
    }
    // What dvdauthor writes is recognised, sector by sector, as its own VOBU map says.
    const dvdrig::Fixture& f = dvdrig::DvdFixture();
    if (f.vob.empty()) GTEST_SKIP() << "ffmpeg or dvdauthor is not installed";
    std::vector<DWORD> vobu;
    DWORD sectors = 0;
    ASSERT_EQ(DvdVts_ScanVob(f.vob.c_str(), 0, &vobu, &sectors), S_OK);
    const std::string ifo = isorig::Slurp(f.dvd + "/VIDEO_TS/VTS_01_0.IFO");
    const size_t admap = size_t(Be32(ifo, 0xE4)) * 2048;
    std::vector<DWORD> theirs;
    for (DWORD i = 0; i < (Be32(ifo, admap) - 3) / 4; ++i) theirs.push_back(Be32(ifo, admap + 4 + 4 * i));
    EXPECT_EQ(vobu, theirs);
    EXPECT_EQ(sectors, isorig::Slurp(f.vob).size() / 2048);
}

TEST(DvdVideoInfo, VobFilesAreCheckedBeforeTheyJoinTheTitleSet) {
    Skeleton s;
    const std::string folder = kwtest::MakeTempDir("dvdvideo-limits");
    // Exactly 1 GiB is accepted, a byte more refused (holes on disk, a navigation pack first).
    dvdrig::Sparse(folder + "/gib.vob", KWDVD_MAXVOB, dvdrig::NavPack());
    dvdrig::Sparse(folder + "/over.vob", KWDVD_MAXVOB + 1, dvdrig::NavPack());
    EXPECT_EQ(DvdVts_AddVob(s.video, s.vts, (folder + "/over.vob").c_str()), E_INVALIDARG);
    EXPECT_EQ(DvdVts_AddVob(s.video, s.vts, (folder + "/gib.vob").c_str()), S_OK);
    EXPECT_EQ(s.vts->sectors, KWDVD_MAXVOB / 2048);
    // Missing, unreadable and without a navigation pack: refused, and nothing joins the set.
    isorig::Write(folder + "/plain.vob", std::string(10 * 2048, '\x22'));
    ::mkdir((folder + "/unreadable.vob").c_str(), 0755);
    struct Case {
        const char* file;
        HRESULT result;
    } cases[] = {{"/none.vob", KWERR_CDX_NOFILE}, {"/unreadable.vob", KWERR_CDX_READFAILED},
                 {"/plain.vob", E_INVALIDARG}};
    for (const Case& c : cases)
        EXPECT_EQ(DvdVts_AddVob(s.video, s.vts, (folder + c.file).c_str()), c.result) << c.file;
    EXPECT_EQ(s.vts->vobs.size(), 1u);
    EXPECT_EQ(CdTree_FindChild(s.videoTs, "VTS_01_2.VOB"), nullptr);
    // Nine parts fit the names; a tenth is refused rather than named VTS_01_10.VOB.
    const std::string small = s.Vob("small.vob", 4, 2);
    for (int i = 2; i <= 9; ++i) ASSERT_EQ(DvdVts_AddVob(s.video, s.vts, small.c_str()), S_OK) << i;
    EXPECT_NE(CdTree_FindChild(s.videoTs, "VTS_01_9.VOB"), nullptr);
    EXPECT_EQ(DvdVts_AddVob(s.video, s.vts, small.c_str()), E_INVALIDARG);
    EXPECT_EQ(s.vts->vobs.size(), 9u);
}
