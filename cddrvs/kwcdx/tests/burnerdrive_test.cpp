// The recorders libburn reaches, through its "stdio:" pseudo-drive on a regular file: the drive
// in the device list, a data disc and a DVD folder burned onto it, byte for byte what the disc-
// image drive writes for the same layout and read back by isoinfo, xorriso and udfinfo, and the
// refusals (a CD-XA track, a file that holds a disc already).
#include <filesystem>

#include "cddrvs/kwcdx/burners/dvdburn.h"
#include "cddrvs/kwcdx/tests/burnrig.h"
#include "cddrvs/kwcdx/tests/dvdrig.h"
#include "cddrvs/kwcdx/tests/isorig.h"

using namespace cdrig;

namespace {

// The volumes of both drives carry one time, so that the same files make the same bytes.
class SameVolumeTime {
public:
    SameVolumeTime() { setenv("SOURCE_DATE_EPOCH", "1797552000", 1); }
    ~SameVolumeTime() { unsetenv("SOURCE_DATE_EPOCH"); }
};

// A libburn pseudo-drive writing into `file`, found in a fresh device list and opened.
class FileRecorder {
public:
    explicit FileRecorder(const std::string& file) : file_(file) {
        setenv("VANTOREL_BURN_DRIVES", ("stdio:" + file).c_str(), 1);
        EXPECT_EQ(cdr_AutoFindDevices(&list_, 2), S_OK);
        for (LONG i = 0; list_ && i < list_->nItems; ++i) {
            auto* d = static_cast<tKWCDDEVICE*>(KwList_Word(list_, i));
            if (d->kind == KWCDDEV_BURN) record = d;
        }
        if (record) {
            EXPECT_EQ(cdr_Open(&record->des, &device), S_OK);
        }
    }
    ~FileRecorder() {
        if (device) cdr_Close(device);
        cdr_KillAutoFindDevices(list_);
        unsetenv("VANTOREL_BURN_DRIVES");
    }
    tKWCDDEVICE* record = nullptr;
    HKWCD device = nullptr;

private:
    std::string file_;
    tKWLIST* list_ = nullptr;
};

IKwCDBurnDataBasic* DataBurner(HKWCD device) {
    IKwCDBurnDataBasic* b = nullptr;
    EXPECT_EQ(KwCDGetIKwCDBurnDataBasic(&b), S_OK);
    KWCDDATASETTINGS s{};
    s.device = device;
    s.speed = cdr_SpeedIndexToDataRate(CDR_SPEED_MAX);
    s.fileSystem = KWCDFS_JOLIET;
    std::snprintf(s.label, sizeof s.label, "%s", "LIBBURN");
    EXPECT_EQ(b->Init(&s), S_OK);
    return b;
}

HRESULT BurnData(HKWCD device, const std::string& src) {
    IKwCDBurnDataBasic* b = DataBurner(device);
    for (const char* name : {"a.txt", "b.bin"})
        EXPECT_EQ(b->AddItem((src + "/" + name).c_str(), (std::string("\\docs\\") + name).c_str()), S_OK);
    HRESULT hr = b->Start();
    if (SUCCEEDED(hr)) hr = WaitFinished(b).result;
    b->Release();
    return hr;
}

TEST(FileRecorder, TheDriveIsListedAsARecorderOfABlankDisc) {
    const std::string file = kwtest::MakeTempDir("lbdrive") + "/disc.img";
    FileRecorder r(file);
    ASSERT_NE(r.record, nullptr);
    EXPECT_EQ(std::string(r.record->name), "Image File " + file);
    EXPECT_TRUE(r.record->caps & CDRDEV_CAN_WRITE);
    ASSERT_NE(r.device, nullptr);
    _mediainfo m{};
    ASSERT_EQ(cdr_GetMediaInfo(r.device, &m), S_OK);
    EXPECT_TRUE(m.flags & CDRMEDIA_PRESENT);
    EXPECT_FALSE(m.flags & CDRMEDIA_NOTBLANK);
    EXPECT_FALSE(m.flags & CDRMEDIA_READONLY);
    EXPECT_GT(m.freeBlocks, 0u);
}

// The data disc on the file is the image drive's disc.iso for the same files, and outside
// readers list and extract its files.
TEST(FileRecorder, ADataDiscIsWhatTheImageDriveWrites) {
    SameVolumeTime when;
    const std::string src = kwtest::MakeTempDir("lbdata-src");
    isorig::Write(src + "/a.txt", isorig::Bytes(3000, 7));
    isorig::Write(src + "/b.bin", isorig::Bytes(70000, 13));
    ImageDisc disc("lbdata-image");
    ASSERT_EQ(BurnData(disc.device, src), S_OK);
    const std::string expected = isorig::Slurp(disc.folder + "/disc.iso");
    ASSERT_FALSE(expected.empty());

    const std::string file = kwtest::MakeTempDir("lbdata") + "/disc.img";
    {
        FileRecorder r(file);
        ASSERT_NE(r.device, nullptr);
        ASSERT_EQ(BurnData(r.device, src), S_OK);
    }
    const std::string burned = isorig::Slurp(file);
    ASSERT_GE(burned.size(), expected.size());
    EXPECT_TRUE(burned.compare(0, expected.size(), expected) == 0);
    EXPECT_TRUE(burned.find_first_not_of('\0', expected.size()) == std::string::npos);
    if (kwtest::HaveTool("isoinfo")) {
        const std::string listing = kwtest::ToolOutput("isoinfo -J -l -i " + kwtest::Quote(file));
        EXPECT_NE(listing.find("a.txt"), std::string::npos) << listing;
        EXPECT_NE(listing.find("b.bin"), std::string::npos) << listing;
    }
    if (kwtest::HaveTool("xorriso")) {
        const std::string out = kwtest::MakeTempDir("lbdata-out") + "/b.bin";
        kwtest::ToolOutput("xorriso -osirrox on -indev " + kwtest::Quote(file) + " -extract /docs/b.bin " +
                           kwtest::Quote(out) + " 2>&1");
        EXPECT_TRUE(isorig::Slurp(out) == isorig::Bytes(70000, 13));
    }
}

// A DVD folder burned onto the file is the image drive's DVD image, which udfinfo reads.
TEST(FileRecorder, ADvdFolderIsWhatTheImageDriveWrites) {
    const dvdrig::Fixture& f = dvdrig::DvdFixture();
    if (f.vob.empty()) GTEST_SKIP() << "ffmpeg or dvdauthor is not installed";
    SameVolumeTime when;
    auto burn = [&](HKWCD device) {
        IKwDVDBurnFolder* b = nullptr;
        EXPECT_EQ(KwDVDGetIKwDVDBurnFolder(&b), S_OK);
        KWDVDFOLDERSETTINGS s{};
        s.device = device;
        s.speed = 0xFFFF;
        std::snprintf(s.label, sizeof s.label, "%s", "HOLIDAY");
        std::snprintf(s.folder, sizeof s.folder, "%s", f.dvd.c_str());
        HRESULT hr = b->Init(&s);
        if (SUCCEEDED(hr)) hr = b->Start();
        if (SUCCEEDED(hr)) hr = WaitFinished(b).result;
        b->Release();
        return hr;
    };
    ImageDisc disc("lbdvd-image", "blocks=2295104;dvd=yes;rewritable=no");
    ASSERT_EQ(burn(disc.device), S_OK);
    const std::string expected = isorig::Slurp(disc.folder + "/disc.iso");
    ASSERT_FALSE(expected.empty());
    const std::string file = kwtest::MakeTempDir("lbdvd") + "/dvd.img";
    {
        FileRecorder r(file);
        ASSERT_NE(r.device, nullptr);
        ASSERT_EQ(burn(r.device), S_OK);
    }
    const std::string burned = isorig::Slurp(file);
    ASSERT_GE(burned.size(), expected.size());
    EXPECT_TRUE(burned.compare(0, expected.size(), expected) == 0);
    if (kwtest::HaveTool("udfinfo")) {
        const std::string info = kwtest::ToolOutput("udfinfo " + kwtest::Quote(file) + " 2>&1");
        EXPECT_NE(info.find("label=HOLIDAY"), std::string::npos) << info;
    }
}

// What the file cannot take is refused with the drive's error, and nothing is written: a
// CD-XA track (Mode 2 sectors), and a second data disc over one already there.
TEST(FileRecorder, WhatTheFileCannotTakeIsRefused) {
    const std::string file = kwtest::MakeTempDir("lbrefuse") + "/disc.img";
    FileRecorder r(file);
    ASSERT_NE(r.device, nullptr);
    _track xa{};
    xa.flags = CDRTRACK_FLAG_DATA;
    xa.mode = 2;
    xa.bytesPerFrame = 2332;
    tCDRPARAMS_BEGINWRITE begin{nullptr, &xa, 0, 300, 3};
    EXPECT_EQ(cdr_SendCommand(r.device, CDRCMD_BEGINWRITE, &begin), KWERR_CDI_BADLAYOUT);
    EXPECT_FALSE(std::filesystem::exists(file) && std::filesystem::file_size(file) > 0);
    const std::string src = kwtest::MakeTempDir("lbrefuse-src");
    isorig::Write(src + "/a.txt", isorig::Bytes(100, 1));
    isorig::Write(src + "/b.bin", isorig::Bytes(100, 2));
    ASSERT_EQ(BurnData(r.device, src), S_OK);
    const std::string first = isorig::Slurp(file);
    EXPECT_EQ(BurnData(r.device, src), KWERR_CDI_BADDISC);
    EXPECT_TRUE(isorig::Slurp(file) == first);
}

}  // namespace
