// The DVD burners on the disc-image drive with DVD media and into a folder: a one-title
// DVD-Video authored from a VOB that ffmpeg and dvdauthor made, read back by lsdvd, udfinfo,
// isoinfo and ffmpeg; a DVD folder burned as it is with the gaps its information files
// declare; and the refusals: bogus information files, long paths, links.
#include <unistd.h>

#include "cddrvs/kwcdx/layout/cdtree.h"
#include "cddrvs/kwcdx/burners/dvdburn.h"
#include "cddrvs/kwcdx/tests/burnrig.h"
#include "cddrvs/kwcdx/tests/dvdrig.h"

using cdrig::ImageDisc;
using isorig::Be32;

namespace {

// The disc holds 2295104 blocks of 2048 bytes, about 4.7 GB, and can be written once.
constexpr const char* kDvdMedia = "blocks=2295104;dvd=yes;rewritable=no";

// The caller owns the returned burner and must Release it. The stream and VOB arrays are static,
// and the fixture lives as long as the program, so the pointers in the title stay valid after this
// function returns.
IKwCDBurnDVDBasic* Authored(const dvdrig::Fixture& f) {
    IKwCDBurnDVDBasic* b = nullptr;
    EXPECT_EQ(KwCDGetIKwCDBurnDVDBasic(&b), S_OK);
    static const KWDVDAUDIOSTREAM audio = {KWDVDAUDIO_AC3, 0, 0, 2, 0, 0};
    static const char* vobs[1];
    vobs[0] = f.vob.c_str();
    KWDVDTITLEDESC t{};
    t.mpeg2 = 1;
    t.audio = &audio;
    t.audioCount = 1;
    t.vobs = vobs;
    t.vobCount = 1;
    t.seconds = 4;
    EXPECT_EQ(b->AddTitle(&t), S_OK);
    EXPECT_EQ(b->AddTitle(&t), E_INVALIDARG);  // one title only
    return b;
}

// The lines of lsdvd's summary that describe titles.
std::string Titles(const std::string& path) {
    // The newline in front of the search text keeps the "Disc Title:" line out, as only a line
    // that starts with "Title: " matches. Stopping at the line's end, not past it, leaves that
    // newline to introduce the next title. An unterminated last line gives npos, which takes the
    // rest and ends the loop.
    const std::string out = kwtest::ToolOutput("lsdvd " + kwtest::Quote(path));
    std::string titles;
    size_t at = 0;
    while ((at = out.find("\nTitle: ", at)) != std::string::npos) {
        ++at;
        const size_t end = out.find('\n', at);
        titles += out.substr(at, end - at) + "\n";
        at = end;
    }
    return titles;
}

// Stores the highest byte first, the order of DVD information files: 17 becomes 00 00 00 11. It
// overwrites in place, so the string must already reach at + 4.
void PutBe32(std::string& s, size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char(v >> (8 * (3 - i)));
}

// A video manager information file of `sectors` sectors whose menu VOB starts at sector
// `menu` and whose cell table (at sector 1) ends its one cell at `lastCell`; `setLast` is the
// VMG set's last sector.
std::string VmgIfo(DWORD sectors, DWORD setLast, DWORD menu, DWORD lastCell, DWORD tableEnd = 19, DWORD table = 1) {
    std::string s(size_t(sectors) * 2048, '\0');
    s.replace(0, 12, "DVDVIDEO-VMG");
    PutBe32(s, 12, setLast);
    PutBe32(s, 28, sectors - 1);
    PutBe32(s, 192, menu);
    PutBe32(s, 216, table);
    // A table sector past the end leaves only the pointer at 216 and writes no table, which lets a
    // test name sector 40 in a 2-sector file. Otherwise the table is an 8-byte header and one
    // 12-byte cell entry, so its last byte is 8 + 12 - 1 = 19, the default of tableEnd.
    if (size_t(table) * 2048 + 20 <= s.size()) {
        const size_t t = size_t(table) * 2048;
        // The cell count is a big-endian 16-bit value, so writing 1 to its second byte makes it 1.
        s[t + 1] = 1;
        PutBe32(s, t + 4, tableEnd);
        PutBe32(s, t + 16, lastCell);
    }
    return s;
}

IKwDVDBurnFolder* NewFolderBurner() {
    IKwDVDBurnFolder* b = nullptr;
    EXPECT_EQ(KwDVDGetIKwDVDBurnFolder(&b), S_OK);
    return b;
}

KWDVDFOLDERSETTINGS FolderSettings(HKWCD device, const std::string& folder, const char* label = "FOLDER") {
    KWDVDFOLDERSETTINGS s{};
    s.device = device;
    s.speed = 0xFFFF;
    std::snprintf(s.label, sizeof s.label, "%s", label);
    std::snprintf(s.folder, sizeof s.folder, "%s", folder.c_str());
    return s;
}

}  // namespace

TEST(DvdVideoBurner, WritesAOneTitleFolderThatLsdvdAndFfmpegRead) {
    const dvdrig::Fixture& f = dvdrig::DvdFixture();
    if (f.vob.empty()) GTEST_SKIP() << "ffmpeg or dvdauthor is not installed";
    IKwCDBurnDVDBasic* fresh = nullptr;
    ASSERT_EQ(KwCDGetIKwCDBurnDVDBasic(&fresh), S_OK);
    KWDVDSTARTSETTINGS none{};
    // Neither way out works before a title is added. Both calls must leave the burner usable,
    // because the same object takes a title below.
    EXPECT_EQ(fresh->Start(&none), E_FAIL);
    EXPECT_EQ(fresh->WriteToFolder("/nonexistent"), E_FAIL);
    // A title that fails leaves nothing behind: the next one makes the only title set.
    const char* missing[] = {f.vob.c_str(), "/nonexistent.vob"};
    // The first VOB exists and the second does not, so the failure comes from the list's second
    // entry. The retry changes only the count.
    KWDVDTITLEDESC bad{};
    bad.vobs = missing;
    bad.vobCount = 2;
    EXPECT_EQ(fresh->AddTitle(&bad), KWERR_CDX_NOFILE);
    bad.vobCount = 1;
    EXPECT_EQ(fresh->AddTitle(&bad), S_OK);
    // The tree belongs to the burner, so the names are copied out before Release.
    const tKWCDNODE* videoTs = CdTree_FindChild(DvdBurn_GetTree(fresh)->root, "VIDEO_TS");
    std::vector<std::string> names;
    for (const tKWCDNODE* c : *videoTs->children) names.emplace_back(c->name);
    // Had the failed title used up a number or left nodes, VTS_02 names or extra entries would
    // show up here. The order counts too: the title's VOB stands between its IFO and its BUP.
    EXPECT_EQ(names, (std::vector<std::string>{"VIDEO_TS.IFO", "VIDEO_TS.BUP", "VTS_01_0.IFO", "VTS_01_1.VOB",
                                                "VTS_01_0.BUP"}));
    fresh->Release();

    IKwCDBurnDVDBasic* b = Authored(f);
    // The "disc" folder is not made here; WriteToFolder has to create it.
    const std::string out = kwtest::MakeTempDir("dvdburn-folder") + "/disc";
    ASSERT_EQ(b->WriteToFolder(out.c_str()), S_OK);
    b->Release();
    const std::string v = out + "/VIDEO_TS/";
    // The trailing "/." resolves only if AUDIO_TS is a directory, so a plain file of that name
    // would fail.
    EXPECT_TRUE(cdrig::Exists(out + "/AUDIO_TS/."));
    // 6144 bytes are 3 sectors of 2048; the title set's 10240 bytes below are 5.
    EXPECT_EQ(isorig::Slurp(v + "VIDEO_TS.IFO").size(), 6144u);
    EXPECT_EQ(isorig::Slurp(v + "VIDEO_TS.BUP"), isorig::Slurp(v + "VIDEO_TS.IFO"));
    EXPECT_EQ(isorig::Slurp(v + "VTS_01_0.IFO").size(), 10240u);
    EXPECT_EQ(isorig::Slurp(v + "VTS_01_0.BUP"), isorig::Slurp(v + "VTS_01_0.IFO"));
    EXPECT_EQ(isorig::Slurp(v + "VTS_01_1.VOB"), isorig::Slurp(f.vob));
    // The audio attributes as the title set declares them: AC-3, two channels, 48 kHz.
    const std::string ifo = isorig::Slurp(v + "VTS_01_0.IFO");
    EXPECT_EQ(ifo[0x203], 1);
    // The low three bits hold the channel count less one, so stereo gives 1 in 0xC1. Without the
    // cast a signed char would compare as a negative number.
    EXPECT_EQ(static_cast<unsigned char>(ifo[0x205]), 0xC1u);

    if (kwtest::HaveTool("lsdvd")) {
        const std::string titles = Titles(out);
        EXPECT_EQ(titles, "Title: 01, Length: 00:00:04.000 Chapters: 01, Cells: 01, Audio streams: 01, "
                          "Subpictures: 00\n")
            << kwtest::ToolOutput("lsdvd -x " + kwtest::Quote(out));
    }
    // What a player shows and plays: frame 60 of the title, and its sound as the fixture's.
    const std::string shots = kwtest::ScreenshotDir("dvdburn");
    // Frames count from 0 at 30000/1001 per second, so frame 60 lies about two seconds into the
    // four. The comma in the filter is escaped because ffmpeg would otherwise read it as the start
    // of another filter.
    const std::string png = shots + "/dvd-title-frame60.png";
    ASSERT_TRUE(kwtest::RunTool("ffmpeg -nostdin -loglevel error -y -i " + kwtest::Quote(v + "VTS_01_1.VOB") +
                                " -vf 'select=eq(n\\,60)' -frames:v 1 " + kwtest::Quote(png)));
    EXPECT_EQ(kwtest::ToolOutput("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + kwtest::Quote(png)),
              "720,480");
    const std::string ours = shots + "/dvd-title.wav", theirs = shots + "/dvd-fixture.wav";
    ASSERT_TRUE(kwtest::RunTool("ffmpeg -nostdin -loglevel error -y -i " + kwtest::Quote(v + "VTS_01_1.VOB") +
                                " -vn " + kwtest::Quote(ours)));
    ASSERT_TRUE(kwtest::RunTool("ffmpeg -nostdin -loglevel error -y -i " + kwtest::Quote(f.mpg) + " -vn " +
                                kwtest::Quote(theirs)));
    const std::string a = isorig::Slurp(ours), c = isorig::Slurp(theirs);
    EXPECT_EQ(a.size(), c.size());
    // Two empty or truncated files would also compare equal, so a minimum length is needed. A
    // 16-bit stereo sample takes 4 bytes, which makes the bound 576000 bytes.
    EXPECT_GT(a.size(), 48000u * 4 * 3);  // more than 3 s of 48 kHz stereo
    // A plain truth check keeps a mismatch from printing both sound files into the test log.
    EXPECT_TRUE(a == c);
}

TEST(DvdVideoBurner, BurnsOntoDvdMediaWithoutPregapInDvdVideoOrder) {
    const dvdrig::Fixture& f = dvdrig::DvdFixture();
    if (f.vob.empty()) GTEST_SKIP() << "ffmpeg or dvdauthor is not installed";
    // Only bit 31 asks for a test write: flags 1 write the disc, bit 31 alone writes nothing.
    struct Case {
        DWORD flags;
        bool written;
    } cases[] = {{0x80000000u, false}, {1, true}};
    for (const Case& c : cases) {
        // Each case gets its own disc, so an image found afterwards can only come from that case's
        // burn.
        ImageDisc disc("dvdburn-disc", kDvdMedia);
        IKwCDBurnDVDBasic* b = Authored(f);
        KWDVDSTARTSETTINGS s{};
        s.device = disc.device;
        s.speed = 0xFFFF;
        s.flags = c.flags;
        std::snprintf(s.label, sizeof s.label, "MY_DVD");
        ASSERT_EQ(b->Start(&s), S_OK);
        // Start returns while the burn is still running; its outcome is known only once the status
        // says finished. A test write must finish with S_OK as well.
        const KWCDBURNSTATUS st = cdrig::WaitFinished(b);
        EXPECT_EQ(st.state, KWCDSTATE_FINISHED);
        EXPECT_EQ(st.result, S_OK);
        // Read before Release, since the tree goes with the burner.
        const DWORD imageSize = DvdBurn_GetTree(b)->imageSize;
        b->Release();
        const std::string iso = disc.folder + "/disc.iso";
        ASSERT_EQ(cdrig::Exists(iso), c.written) << c.flags;
        if (!c.written) continue;
        // KW_ISO_KEEP names a folder to keep the image in, for a look at it with other tools.
        if (const char* keep = std::getenv("KW_ISO_KEEP")) std::system(("cp " + iso + " " + keep + "/dvd.iso").c_str());
        const std::string image = isorig::Slurp(iso);
        ASSERT_EQ(image.size(), size_t(imageSize) * 2048);  // no pregap
        // Sector 16 holds the first ISO 9660 volume descriptor, which is type 1 followed by
        // "CD001". The literal is split because C would otherwise take the "C" as a further hex
        // digit of the escape.
        EXPECT_EQ(image.substr(16 * 2048, 6), std::string("\x01" "CD001", 6));

        if (kwtest::HaveTool("udfinfo")) {
            const std::string info = kwtest::ToolOutput("udfinfo " + kwtest::Quote(iso));
            EXPECT_NE(info.find("label=MY_DVD"), std::string::npos) << info;
            EXPECT_NE(info.find("udfrev=1.02"), std::string::npos) << info;
        }
        if (kwtest::HaveTool("7z")) {
            // Read through the UDF side: the VOB as it was given, the backup as its IFO.
            const std::string udf = "7z x -tudf -so " + kwtest::Quote(iso) + " ";
            EXPECT_EQ(kwtest::ToolOutput(udf + "VIDEO_TS/VTS_01_1.VOB"), isorig::Slurp(f.vob));
            EXPECT_EQ(kwtest::ToolOutput(udf + "VIDEO_TS/VTS_01_0.BUP"), kwtest::ToolOutput(udf + "VIDEO_TS/VTS_01_0.IFO"));
        }
        if (kwtest::HaveTool("isoinfo")) {
            const std::string l = kwtest::ToolOutput("isoinfo -l -i " + kwtest::Quote(iso));
            ASSERT_LT(l.find("AUDIO_TS"), l.find("VIDEO_TS")) << l;
            // Gets a file's first sector from isoinfo's long listing, where the bracketed extent
            // stands just before the name: it finds the name, goes back to the nearest '[' and
            // reads the number after it. A missing name gives 0, which the check on the first file
            // catches; for the others the unsigned subtraction wraps and the comparison fails.
            auto extent = [&](const char* name) {
                const size_t at = l.find(std::string("]  ") + name);
                return at == std::string::npos ? 0ul : std::stoul(l.substr(l.rfind('[', at) + 1));
            };
            const unsigned long first = extent("VIDEO_TS.IFO;1");
            ASSERT_NE(first, 0ul) << l;
            // The 3-sector IFO fills sectors 0 to 2 and its backup starts at 32, so the two never
            // share a 16-sector error-correction block. The title set starts another 32 sectors
            // on, at 64.
            EXPECT_EQ(extent("VIDEO_TS.BUP;1") - first, 32ul) << l;
            EXPECT_EQ(extent("VTS_01_0.IFO;1") - first, 64ul) << l;
            const std::string vmg = image.substr(first * 2048, 6144);
            // Follows the video manager's own pointer: 0xC4 gives the sector of the title table,
            // whose header takes 8 bytes, and the title set's start sector is 8 bytes into the
            // first entry. It must agree with the distance of 64 that the directory shows.
            EXPECT_EQ(Be32(vmg, size_t(Be32(vmg, 0xC4)) * 2048 + 8 + 8), 64u);
        }
        if (kwtest::HaveTool("lsdvd")) {
            const std::string folder = kwtest::MakeTempDir("dvdburn-disc-folder") + "/disc";
            // A second burner with the same title writes a folder, so that disc and folder can be
            // compared through the same tool.
            IKwCDBurnDVDBasic* again = Authored(f);
            ASSERT_EQ(again->WriteToFolder(folder.c_str()), S_OK);
            again->Release();
            const std::string titles = Titles(iso);
            EXPECT_NE(titles.find("Length: 00:00:04.000 Chapters: 01, Cells: 01"), std::string::npos) << titles;
            EXPECT_EQ(titles, Titles(folder));
            // Titles drops the disc title line, so the label is looked for in the full output.
            EXPECT_NE(kwtest::ToolOutput("lsdvd " + kwtest::Quote(iso)).find("Disc Title: MY_DVD"), std::string::npos);
        }
    }
}

TEST(DvdFolderBurner, BurnsAnAuthoredFolderAsItIsWithItsLabel) {
    const dvdrig::Fixture& f = dvdrig::DvdFixture();
    if (f.vob.empty()) GTEST_SKIP() << "ffmpeg or dvdauthor is not installed";
    ImageDisc disc("dvdburn-asis", kDvdMedia);
    IKwDVDBurnFolder* b = NewFolderBurner();
    const KWDVDFOLDERSETTINGS s = FolderSettings(disc.device, f.dvd, "HOLIDAY");
    ASSERT_EQ(b->Init(&s), S_OK);
    DWORD times[3] = {};
    EXPECT_EQ(b->GetTimes(times), S_OK);
    EXPECT_GT(times[0], 0u);
    EXPECT_GT(times[1], 0u);
    EXPECT_EQ(s.speed, 0xFFFFu);  // the caller's settings are its own
    // Each backup starts where its information file says the set's last sectors begin.
    tKWCDNODE* v = CdTree_FindChild(DvdBurn_GetTree(b)->root, "VIDEO_TS");
    // Init has already laid the disc out, so the positions can be checked before Start. Only
    // differences between blocks are compared, which makes the place of the folder on the disc
    // irrelevant.
    for (const char* name : {"VIDEO_TS", "VTS_01_0"}) {
        const std::string ifo = isorig::Slurp(f.dvd + "/VIDEO_TS/" + name + ".IFO");
        // The backup is as long as the information file and ends on the set's last sector. With a
        // last sector of 17 and a 2-sector file, whose offset 28 holds 1, it starts at 16.
        const DWORD backupAt = Be32(ifo, 12) - Be32(ifo, 28);  // last sector - (IFO sectors - 1)
        const DWORD first = std::string(name) == "VIDEO_TS" ? UdfFs_Rec(CdTree_FindChild(v, "VIDEO_TS.IFO"))->dataBlock
                                                           : UdfFs_Rec(CdTree_FindChild(v, "VTS_01_0.IFO"))->dataBlock;
        const DWORD bup = UdfFs_Rec(CdTree_FindChild(v, (std::string(name) + ".BUP").c_str()))->dataBlock;
        EXPECT_EQ(bup - first, backupAt) << name;
    }
    ASSERT_EQ(b->Start(), S_OK);
    EXPECT_EQ(cdrig::WaitFinished(b).result, S_OK);
    b->Release();
    const std::string iso = disc.folder + "/disc.iso";
    if (kwtest::HaveTool("udfinfo")) {
        const std::string info = kwtest::ToolOutput("udfinfo " + kwtest::Quote(iso));
        EXPECT_NE(info.find("label=HOLIDAY"), std::string::npos) << info;
    }
    if (kwtest::HaveTool("lsdvd")) {
        EXPECT_EQ(Titles(iso), Titles(f.dvd));
    }
}

TEST(DvdFolderBurner, AGapTheVideoManagerDeclaresIsPaddedAfterItsMenuVob) {
    ImageDisc disc("dvdburn-gap", kDvdMedia);
    const std::string root = kwtest::MakeTempDir("dvdburn-gap-src");
    ::mkdir((root + "/VIDEO_TS").c_str(), 0755);
    ::mkdir((root + "/AUDIO_TS").c_str(), 0755);
    // A 2-sector IFO, a 4-sector menu VOB from sector 2, the backup at 16: a gap of 10.
    const std::string ifo = VmgIfo(2, 17, 2, 3);
    isorig::Write(root + "/VIDEO_TS/VIDEO_TS.IFO", ifo);
    isorig::Write(root + "/VIDEO_TS/VIDEO_TS.BUP", ifo);
    isorig::Write(root + "/VIDEO_TS/VIDEO_TS.VOB", dvdrig::VobBytes(4, 4));
    IKwDVDBurnFolder* b = NewFolderBurner();
    const KWDVDFOLDERSETTINGS s = FolderSettings(disc.device, root);
    ASSERT_EQ(b->Init(&s), S_OK);
    tKWCDTREE* tree = DvdBurn_GetTree(b);
    tKWCDNODE* v = CdTree_FindChild(tree->root, "VIDEO_TS");
    const tKWCDNODE* vob = CdTree_FindChild(v, "VIDEO_TS.VOB");
    // The IFO takes sectors 0 and 1, and the menu VOB 2 to 5. The backup takes 16 and 17, so
    // sectors 6 to 15 are left over: 10 of padding, hung on the VOB because it is the file before
    // the gap.
    EXPECT_EQ(vob->extraPadding, 10u);
    const DWORD start = UdfFs_Rec(CdTree_FindChild(v, "VIDEO_TS.IFO"))->dataBlock;
    EXPECT_EQ(UdfFs_Rec(vob)->dataBlock - start, 2u);
    EXPECT_EQ(UdfFs_Rec(CdTree_FindChild(v, "VIDEO_TS.BUP"))->dataBlock - start, 16u);
    b->Release();
}

TEST(DvdFolderBurner, AnInformationFileThatLiesIsRefusedInsteadOfPadded) {
    ImageDisc disc("dvdburn-bogus", kDvdMedia);
    // The cases are built around VmgIfo(2, 17, 2, 3), which the gap test accepts. A set ending at
    // sector 5 has room for 6 sectors, but 2 + 4 + 2 are needed; without a menu VOB, two 2-sector
    // files need the set to end at sector 3 or later, not 1. With 0x7FFFFFFF the gap would run to
    // about two thousand million sectors.
    struct Case {
        const char* what;
        std::string ifo;
    } cases[] = {
        {"a cell table past the file's end", VmgIfo(2, 17, 2, 3, 0x00FFFFF3)},
        {"a cell table sector past the file", VmgIfo(2, 17, 2, 3, 19, 40)},
        {"a set shorter than its parts", VmgIfo(2, 5, 2, 3)},
        {"no menu VOB and a set shorter than two IFOs", VmgIfo(2, 1, 0, 0)},
        {"a set that ends at the last sector there is", VmgIfo(2, 0x7FFFFFFF, 2, 3)},
        {"no menu VOB and a set that ends at the last sector there is", VmgIfo(2, 0x7FFFFFFF, 0, 0)},
    };
    for (const Case& c : cases) {
        const std::string root = kwtest::MakeTempDir("dvdburn-bogus-src");
        ::mkdir((root + "/VIDEO_TS").c_str(), 0755);
        // The IFO and the BUP get the same bytes, so a difference between them cannot be what Init
        // refuses.
        isorig::Write(root + "/VIDEO_TS/VIDEO_TS.IFO", c.ifo);
        isorig::Write(root + "/VIDEO_TS/VIDEO_TS.VOB", dvdrig::VobBytes(4, 4));
        isorig::Write(root + "/VIDEO_TS/VIDEO_TS.BUP", c.ifo);
        IKwDVDBurnFolder* b = NewFolderBurner();
        const KWDVDFOLDERSETTINGS s = FolderSettings(disc.device, root);
        // Init must fail by itself: nothing is burned, which is why all cases can share one disc.
        // A burner whose Init failed still has to be released.
        EXPECT_EQ(b->Init(&s), KWERR_CDX_BADIFO) << c.what;
        b->Release();
    }
}

TEST(DvdFolderBurner, TakesAnyFolderWholeButRefusesLinksAndLongPaths) {
    ImageDisc disc("dvdburn-any", kDvdMedia);
    const std::string root = kwtest::MakeTempDir("dvdburn-any-src");
    isorig::Write(root + "/.hidden", "dot");
    isorig::Write(root + "/notes.IFO", "not a DVD's");  // only VIDEO_TS holds information files
    dvdrig::Sparse(root + "/big.bin", 3ull << 29);  // 1.5 GiB, a hole on disk
    IKwDVDBurnFolder* b = NewFolderBurner();
    KWDVDFOLDERSETTINGS s = FolderSettings(disc.device, root);
    ASSERT_EQ(b->Init(&s), S_OK);
    tKWCDTREE* tree = DvdBurn_GetTree(b);
    ASSERT_NE(CdTree_FindChild(tree->root, ".hidden"), nullptr);
    // The large file's extents, read back from its File Entry, cover it whole.
    const tKWCDNODE* big = CdTree_FindChild(tree->root, "big.bin");
    ASSERT_NE(big, nullptr);
    const tKWCDUDFVOL* vol = UdfFs_Vol(tree);
    // feBlock counts from the start of the partition, so partitionStart is added to get a sector
    // of the image.
    const DWORD feAt = vol->partitionStart + UdfFs_Rec(big)->feBlock;
    // Read takes no position and delivers the image from its start, so everything up to and
    // including the File Entry's sector is pulled in.
    std::string head(size_t(feAt + 1) * 2048, '\0');
    ASSERT_EQ(tree->client.Read(tree->clientContext, head.data(), DWORD(head.size())), head.size());
    const std::string fe = dvdrig::Sector(head, feAt);
    // The length in a UDF allocation descriptor has 30 bits, so one extent stays below 1 GiB and
    // this file needs at least two. The sum comes out right only if the extents leave nothing out
    // and their two type bits are zero.
    ULONGLONG covered = 0;
    for (const auto& ad : dvdrig::ShortAds(fe)) covered += ad.first;
    EXPECT_EQ(covered, 3ull << 29);
    b->Release();

    // A link is refused, never followed.
    const std::string linked = kwtest::MakeTempDir("dvdburn-link-src");
    isorig::Write(linked + "/real", "x");
    // The link's target exists, so the refusal is due to the link and not to a missing file.
    ASSERT_EQ(::symlink("/etc/passwd", (linked + "/link").c_str()), 0);
    b = NewFolderBurner();
    s = FolderSettings(disc.device, linked);
    EXPECT_EQ(b->Init(&s), E_INVALIDARG);
    b->Release();

    // A path past 260 characters.
    const std::string deep = kwtest::MakeTempDir("dvdburn-deep-src");
    const std::string sub = deep + "/" + std::string(200, 'd');
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    // Both names stay under the file system's usual limit of 255, so the file can be created.
    // Together, 200 + 80 characters and two slashes already exceed 260, before the temporary
    // folder's own path is added.
    isorig::Write(sub + "/" + std::string(80, 'f'), "x");
    b = NewFolderBurner();
    s = FolderSettings(disc.device, deep);
    EXPECT_EQ(b->Init(&s), KWERR_CDX_PATHTOOLONG);
    b->Release();
}

TEST(DvdVideoBurner, TitleAttributesTakeTheirBitsInTheInformationFiles) {
    // The expected word is a sum of bit fields. For PAL 16:9, 0x4000 for MPEG-2, 0x1000 for PAL,
    // 0x0C00 for wide and 1 for film give 0x5C01. In the last row, resolution 3 shifted left by 3
    // is 0x18 and letterboxing adds 4, which makes 0x1C.
    struct Video {
        DWORD mpeg2, pal, wide, display, resolution, letterboxed, film;
        WORD bits;
    } video[] = {
        {1, 0, 0, 2, 0, 0, 0, 0x4300},  // NTSC 4:3: no automatic pan-scan or letterbox
        {1, 1, 1, 2, 0, 0, 1, 0x5C01},  // PAL 16:9, both, film
        {1, 0, 1, 0, 0, 0, 0, 0x4D00},  // 16:9 pan-scan only
        {1, 0, 1, 1, 0, 0, 0, 0x4E00},  // 16:9 letterbox only
        {0, 0, 0, 0, 3, 1, 1, 0x031C},  // MPEG-1 4:3 letterboxed, 352x240; film only counts on PAL
    };
    for (const Video& v : video) {
        KWDVDTITLEDESC t{};
        t.mpeg2 = v.mpeg2;
        t.pal = v.pal;
        t.wide = v.wide;
        t.displayMode = v.display;
        t.resolution = v.resolution;
        t.letterboxed = v.letterboxed;
        t.film = v.film;
        EXPECT_EQ(DvdBurn_VideoAttributes(&t), v.bits) << std::hex << v.bits;
    }
    // The coding sits in the top three bits of b0, and the channel count less one in the low three
    // of b1. In the LPCM row the last value, 2, gives 0x80, the third, 1, gives 0x10, and six
    // channels add 5: 0x95.
    struct Audio {
        KWDVDAUDIOSTREAM stream;
        BYTE b0, b1;
    } audio[] = {
        {{KWDVDAUDIO_AC3, 0, 0, 2, 0, 0}, 0x00, 0xC1},
        {{KWDVDAUDIO_LPCM, 0, 1, 6, 0, 2}, 0x80, 0x95},
        {{KWDVDAUDIO_MPEG1, 0, 0, 2, 1, 0}, 0x40, 0x41},
        {{KWDVDAUDIO_MPEG2, 0, 0, 2, 0, 0}, 0x60, 0x01},
        {{KWDVDAUDIO_DTS, 0, 0, 6, 0, 0}, 0xC0, 0xC5},
        {{KWDVDAUDIO_SDDS, 0, 0, 8, 0, 0}, 0xE0, 0xC7},
    };
    for (const Audio& a : audio) {
        // The buffer is left uninitialised, so the function itself has to write the six zero bytes
        // checked at the end.
        BYTE out[8];
        DvdBurn_AudioAttributes(&a.stream, out);
        EXPECT_EQ(out[0], a.b0) << a.stream.coding;
        EXPECT_EQ(out[1], a.b1) << a.stream.coding;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out + 2), 6), std::string(6, '\0'));
    }
}
