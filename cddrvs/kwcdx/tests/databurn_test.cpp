// The data disc burner on the disc-image drive: the written image read back by independent
// ISO 9660 readers (isoinfo, xorriso), its sector layout, the search over the laid-out tree
// and the refusal of an unknown file system.
#include <fstream>

#include "cddrvs/kwcdx/tests/burnrig.h"
#include "cddrvs/kwcdx/tests/isorig.h"

using namespace cdrig;

namespace {

// Returns a burner that is set up but has no items yet, and the caller has to Release it. A burn
// then goes through AddItem, Start and a wait for the finished state before the image is read. A
// failed Init is reported, but the burner is still returned. The snprintf cuts a label that is too
// long for the field.
IKwCDBurnDataBasic* NewDataBurner(HKWCD device, DWORD fileSystem, const char* label) {
    IKwCDBurnDataBasic* b = nullptr;
    EXPECT_EQ(KwCDGetIKwCDBurnDataBasic(&b), S_OK);
    KWCDDATASETTINGS s{};
    s.device = device;
    s.speed = cdr_SpeedIndexToDataRate(CDR_SPEED_MAX);
    s.fileSystem = fileSystem;
    std::snprintf(s.label, sizeof s.label, "%s", label);
    EXPECT_EQ(b->Init(&s), S_OK);
    return b;
}

TEST(DataBurner, OneSmallFileMakesAPaddedJolietImageOtherToolsRead) {
    ImageDisc disc("databurn-one");
    const std::string src = kwtest::MakeTempDir("databurn-one-src");
    const std::string body = isorig::Bytes(100, 11);
    isorig::Write(src + "/a.txt", body);
    IKwCDBurnDataBasic* b = NewDataBurner(disc.device, KWCDFS_JOLIET, "TESTVOL");
    ASSERT_EQ(b->AddItem((src + "/a.txt").c_str(), "\\a.txt"), S_OK);
    ASSERT_EQ(b->Start(), S_OK);
    // Start returns while the burn is still running, so the image may be read only after this
    // wait.
    const KWCDBURNSTATUS st = WaitFinished(b);
    EXPECT_EQ(st.state, KWCDSTATE_FINISHED);
    EXPECT_EQ(st.result, S_OK);
    b->Release();

    const std::string iso = disc.folder + "/disc.iso";
    const std::string image = isorig::Slurp(iso);
    // The content ends in sector 26; the rest is padding up to 300 sectors, which at 75 a second
    // is the shortest track of four seconds.
    ASSERT_EQ(image.size(), 614400u);  // 300 sectors, no pregap
    auto sector = [&](int n) { return image.substr(size_t(n) * 2048, 2048); };
    // The literal is split because C and D are hex digits and would otherwise be read as part of
    // the \x escape. The first byte is the descriptor type: 1 primary, 2 supplementary, 255
    // terminator.
    EXPECT_EQ(sector(16).substr(0, 6), std::string("\x01" "CD001", 6));
    // The primary descriptor is written twice.
    EXPECT_EQ(sector(17), sector(16));
    EXPECT_EQ(sector(18).substr(0, 6), std::string("\x02" "CD001", 6));
    // This escape sequence at offset 88 marks the descriptor as Joliet with UCS-2 level 1, the
    // level isoinfo names below.
    EXPECT_EQ(sector(18).substr(88, 3), "%/@");
    EXPECT_EQ(sector(19).substr(0, 6), std::string("\xff" "CD001", 6));
    // Path tables at 20-23, the ISO root at 24, the Joliet root at 25, the file at 26.
    EXPECT_EQ(isorig::Le32(sector(16), 140), 20u);
    // Offset 140 holds the little-endian path table's sector and 148 the big-endian one's. Two
    // trees with two tables each fill sectors 20 to 23.
    EXPECT_EQ(isorig::Be32(sector(16), 148), 21u);
    EXPECT_EQ(isorig::Le32(sector(18), 140), 22u);
    EXPECT_EQ(isorig::Be32(sector(18), 148), 23u);
    // The root directory's record starts at offset 156 of the descriptor, and its sector number is
    // 2 bytes into the record.
    EXPECT_EQ(isorig::Le32(sector(16), 156 + 2), 24u);
    EXPECT_EQ(isorig::Le32(sector(18), 156 + 2), 25u);
    EXPECT_EQ(sector(26).substr(0, 100), body);

    // KW_ISO_KEEP names a folder to keep the image in, for a look at it with other tools.
    if (const char* keep = std::getenv("KW_ISO_KEEP")) std::system(("cp " + iso + " " + keep + "/check1.iso").c_str());
    // The skip ends the test here, so the checks that need no tool come before it.
    if (!kwtest::HaveTool("isoinfo")) GTEST_SKIP() << "isoinfo (genisoimage) is not installed";
    const std::string d = kwtest::ToolOutput("isoinfo -d -i " + kwtest::Quote(iso));
    EXPECT_NE(d.find("Volume id: TESTVOL"), std::string::npos) << d;
    EXPECT_NE(d.find("Volume size is: 300"), std::string::npos) << d;
    EXPECT_NE(d.find("Joliet with UCS level 1"), std::string::npos) << d;
    const std::string l = kwtest::ToolOutput("isoinfo -l -i " + kwtest::Quote(iso));
    // The ISO tree points to the same sector 26 that was read above, under an upper-case name with
    // a version number.
    EXPECT_NE(l.find("[     26 00]  A.TXT;1"), std::string::npos) << l;
    EXPECT_EQ(kwtest::ToolOutput("isoinfo -J -i " + kwtest::Quote(iso) + " -x /a.txt"), body);
    const std::string jl = kwtest::ToolOutput("isoinfo -J -l -i " + kwtest::Quote(iso));
    EXPECT_NE(jl.find("a.txt"), std::string::npos) << jl;
}

TEST(DataBurner, AnIsoOnlyDiscHasNoJolietPartAndALabelOfAtMost32Characters) {
    ImageDisc disc("databurn-isoonly");
    const std::string src = kwtest::MakeTempDir("databurn-isoonly-src");
    isorig::Write(src + "/Long Report.doc", "report");
    const std::string label = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";  // 36 characters
    IKwCDBurnDataBasic* b = NewDataBurner(disc.device, KWCDFS_ISO, label.c_str());
    // The folder is never added by itself; it comes from the target path.
    ASSERT_EQ(b->AddItem((src + "/Long Report.doc").c_str(), "\\Reports\\Long Report.doc"), S_OK);
    ASSERT_EQ(b->Start(), S_OK);
    EXPECT_EQ(WaitFinished(b).result, S_OK);
    b->Release();
    const std::string iso = disc.folder + "/disc.iso";
    const std::string image = isorig::Slurp(iso);
    ASSERT_EQ(image.size(), 614400u);
    // Descriptors at 16 and 17, the terminator at 18, path tables from 19.
    EXPECT_EQ(image.substr(18 * 2048, 6), std::string("\xff" "CD001", 6));
    // Without a Joliet descriptor the terminator and everything after it move up by one sector, so
    // the first path table is at 19 and not at 20.
    EXPECT_EQ(isorig::Le32(image, 16 * 2048 + 140), 19u);
    // The volume label field at offset 40 is 32 bytes wide, so the last four of the 36 characters
    // are dropped.
    EXPECT_EQ(image.substr(16 * 2048 + 40, 32), label.substr(0, 32));
    if (!kwtest::HaveTool("isoinfo")) GTEST_SKIP() << "isoinfo (genisoimage) is not installed";
    const std::string d = kwtest::ToolOutput("isoinfo -d -i " + kwtest::Quote(iso));
    EXPECT_NE(d.find("NO Joliet present"), std::string::npos) << d;
    const std::string l = kwtest::ToolOutput("isoinfo -l -i " + kwtest::Quote(iso));
    // The space is dropped, the letters become capitals, and the first six are kept with ~1 behind
    // them to fit the 8.3 form.
    EXPECT_NE(l.find("LONGRE~1.DOC;1"), std::string::npos) << l;
    EXPECT_NE(l.find("/REPORTS/"), std::string::npos) << l;
    EXPECT_EQ(kwtest::ToolOutput("isoinfo -i " + kwtest::Quote(iso) + " -x '/REPORTS/LONGRE~1.DOC;1'"), "report");
}

// A cancel ends the burn after the buffer being written; the burner then lets go of its tree
// only once the session's threads have stopped reading it.
TEST(DataBurner, ACancelledBurnLeavesTheDiscBlank) {
    ImageDisc disc("databurn-cancel", "capacity=80;rewritable=yes;pace=1");
    const std::string src = kwtest::MakeTempDir("databurn-cancel-src");
    // 3 MiB are 1536 sectors, about 20 seconds at pace 1, which leaves ample time for the cancel
    // to arrive during the writing.
    isorig::Write(src + "/big.bin", isorig::Bytes(3 << 20, 5));
    IKwCDBurnDataBasic* b = NewDataBurner(disc.device, KWCDFS_JOLIET, "CANCEL");
    ASSERT_EQ(b->AddItem((src + "/big.bin").c_str(), "\\big.bin"), S_OK);
    ASSERT_EQ(b->Start(), S_OK);
    KWCDBURNSTATUS st{};
    // Waits until data has really been written, so that the cancel meets a running write and not
    // the preparation.
    EXPECT_TRUE(WaitFor([&] {
        b->GetStatus(&st);
        return st.state == KWCDSTATE_WRITING && st.done > 0;
    }));
    EXPECT_EQ(b->Cancel(), S_OK);
    st = WaitFinished(b);
    // A cancelled burn also ends in the finished state; only the result tells it from a successful
    // one.
    EXPECT_EQ(st.state, KWCDSTATE_FINISHED);
    EXPECT_EQ(st.result, KWERR_CDX_CANCELLED);
    b->Release();
    EXPECT_TRUE(disc.Media().flags & CDRMEDIA_PRESENT);
    EXPECT_FALSE(disc.Media().flags & CDRMEDIA_NOTBLANK);
}

TEST(DataBurner, SearchesGiveEachMatchOnceThroughTheirHandle) {
    ImageDisc disc("databurn-find");
    const std::string src = kwtest::MakeTempDir("databurn-find-src");
    // Each file holds its own name, so its size is the length of that name.
    for (const char* n : {"one.txt", "two.doc", "three.txt", "four.txt"}) isorig::Write(src + "/" + n, n);
    IKwCDBurnDataBasic* b = NewDataBurner(disc.device, KWCDFS_JOLIET, "FIND");
    KWCDFINDRESULT r{};
    HKWCDFIND h = 0;
    // Before a burn there is no tree to search.
    EXPECT_FALSE(SUCCEEDED(b->FindFirst("ROOT\\*.txt", &r, &h)));
    for (const char* n : {"one.txt", "two.doc", "three.txt", "four.txt"})
        ASSERT_EQ(b->AddItem((src + "/" + n).c_str(), (std::string("\\docs\\") + n).c_str()), S_OK);
    ASSERT_EQ(b->Start(), S_OK);
    EXPECT_EQ(WaitFinished(b).result, S_OK);

    ASSERT_EQ(b->FindFirst("ROOT\\docs\\*.txt", &r, &h), S_OK);
    ASSERT_NE(h, 0u);
    std::vector<std::string> found{r.name};
    EXPECT_STREQ(r.folder, "ROOT\\docs");
    EXPECT_EQ(r.sizeLow, 7u);  // "one.txt"
    HRESULT hr;
    while ((hr = b->FindNext(h, &r)) == S_OK) found.push_back(r.name);
    EXPECT_EQ(hr, KWS_CDX_NOMOREFILES);
    // Asking again after the end gives the same answer: the handle remains valid until FindClose.
    EXPECT_EQ(b->FindNext(h, &r), KWS_CDX_NOMOREFILES);
    // Matches come in the order the files were added; sorted by name, "four.txt" would be first.
    EXPECT_EQ(found, (std::vector<std::string>{"one.txt", "three.txt", "four.txt"}));
    EXPECT_EQ(b->FindClose(h), S_OK);
    EXPECT_EQ(b->FindNext(h, &r), KWERR_CDX_NOTFOUND);
    EXPECT_EQ(b->FindClose(h), KWERR_CDX_NOTFOUND);
    // A folder that does not exist is an error, not a search without matches.
    EXPECT_EQ(b->FindFirst("ROOT\\nothere\\*", &r, &h), E_INVALIDARG);
    // A removed file is no longer found.
    EXPECT_EQ(b->RemovePath("ROOT\\docs\\three.txt"), S_OK);
    // The pattern fits "two.doc" and "three.txt", so it would give two matches had the removal not
    // worked.
    ASSERT_EQ(b->FindFirst("ROOT\\docs\\t*.*", &r, &h), S_OK);
    EXPECT_STREQ(r.name, "two.doc");
    EXPECT_EQ(b->FindNext(h, &r), KWS_CDX_NOMOREFILES);
    b->Release();
}

TEST(DataBurner, RefusesAnUnknownFileSystemAndReportsLayoutErrorsBeforeBurning) {
    ImageDisc disc("databurn-refuse");
    IKwCDBurnDataBasic* b = nullptr;
    ASSERT_EQ(KwCDGetIKwCDBurnDataBasic(&b), S_OK);
    KWCDDATASETTINGS s{};
    s.device = disc.device;
    s.fileSystem = 2;
    EXPECT_EQ(b->Init(&s), E_INVALIDARG);
    // After the refused Init the burner counts as not set up, and Start says so.
    EXPECT_EQ(b->Start(), E_UNEXPECTED);
    KWCDBURNSTATUS st{};
    // A value GetStatus has to overwrite, so that the 0 below cannot be left over from the
    // initialisation.
    st.state = 99;
    EXPECT_EQ(b->GetStatus(&st), S_OK);
    EXPECT_EQ(st.state, 0u);
    b->Release();
    EXPECT_FALSE(Exists(disc.folder + "/disc.iso"));

    // A missing source stops the burn before any session exists.
    b = NewDataBurner(disc.device, KWCDFS_ISO, "X");
    // AddItem accepts a path that does not exist; the error comes from Start.
    ASSERT_EQ(b->AddItem("/nonexistent/file.txt", "\\file.txt"), S_OK);
    EXPECT_EQ(b->Start(), KWERR_CDX_NOFILE);
    EXPECT_EQ(b->GetStatus(&st), S_OK);
    EXPECT_EQ(st.state, 0u);
    b->Release();
    EXPECT_FALSE(Exists(disc.folder + "/disc.iso"));
}

TEST(DataBurner, TheTableOfContentsIsOneDataTrackAfterTheTwoSecondPregap) {
    IKwCDBurnDataBasic* b = nullptr;
    ASSERT_EQ(KwCDGetIKwCDBurnDataBasic(&b), S_OK);
    _toc toc{};
    // Works on a burner that has neither settings nor items.
    ASSERT_EQ(b->BuildToc(&toc), S_OK);
    ASSERT_EQ(toc.trackList.count, 1u);
    const _track& t = toc.trackList.tracks[0];
    EXPECT_EQ(t.flags, CDRTRACK_FLAG_DATA);
    EXPECT_EQ(t.mode, 1u);
    EXPECT_EQ(t.pregapStart, 0u);
    // Two seconds of 75 sectors each. Nothing has been laid out yet, so the track has no length
    // and the lead-out below is at 150 as well.
    EXPECT_EQ(t.start, 150u);
    EXPECT_EQ(t.indexList.count, 1u);
    EXPECT_EQ(t.indexList.indexes[0], 150u);
    EXPECT_EQ(toc.leadOut, 150u);
    // The track list belongs to the caller once the table is built, and is freed here.
    cdrtoc_FreeTrackList(&toc.trackList);
    b->Release();
}

}  // namespace

namespace {

// While a burn runs, its reader walks the layout tree and the session writes by the table: both
// stay as they are until the burn has ended, then change again.
TEST(DataBurner, TheTreeAndTableStayWhileABurnRuns) {
    ImageDisc disc("databurn-busy", "capacity=80;pace=2");  // 300 sectors take two seconds
    const std::string src = kwtest::MakeTempDir("databurn-busy-src");
    isorig::Write(src + "/a.txt", isorig::Bytes(5000, 3));
    isorig::Write(src + "/b.txt", isorig::Bytes(7000, 5));
    IKwCDBurnDataBasic* b = NewDataBurner(disc.device, KWCDFS_JOLIET, "BUSY");
    ASSERT_EQ(b->AddItem((src + "/a.txt").c_str(), "\\docs\\a.txt"), S_OK);
    ASSERT_EQ(b->AddItem((src + "/b.txt").c_str(), "\\docs\\b.txt"), S_OK);
    ASSERT_EQ(b->Start(), S_OK);
    // These three calls have to arrive while the burn still runs, which the slow pace provides
    // for.
    EXPECT_EQ(b->RemovePath("ROOT\\docs\\b.txt"), E_UNEXPECTED);
    EXPECT_EQ(b->ClearToc(), E_UNEXPECTED);
    EXPECT_EQ(b->Prepare(), E_UNEXPECTED);
    const KWCDBURNSTATUS st = WaitFinished(b);
    EXPECT_EQ(st.result, S_OK);
    // The call refused during the burn succeeds once it is over.
    EXPECT_EQ(b->RemovePath("ROOT\\docs\\b.txt"), S_OK);
    EXPECT_EQ(b->ClearToc(), S_OK);
    b->Release();
    const std::string image = isorig::Slurp(disc.folder + "/disc.iso");
    // The file was removed only after the burn, so its bytes must be in the image. Had the refused
    // removal taken effect, they could be absent.
    EXPECT_NE(image.find(isorig::Bytes(7000, 5)), std::string::npos);
}

}  // namespace
