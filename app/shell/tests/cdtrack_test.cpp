// CD track files: the image drive shows its disc's audio tracks as Track01.cda, Track02.cda, ...
// in a folder of its own; opening one extracts the track into a wave file in the media folder
// and opens that as a track. Files that are not track records, tracks the disc lacks and files
// outside a drive's folder are refused; with automatic naming off the user names the file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/media/bgops.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/shell/cdui.h"
#include "app/shell/openlist.h"
#include "app/shell/shell.h"
#include "app/shell/tests/cdaudiodisc.h"
#include "app/shell/tests/shellrig.h"
#include "cddrvs/kwcdx/kwcdx.h"
#include "platform/commdlg.h"
#include "platform/tests/cdlg_test_util.h"
#include "testing/testenv.h"
#include "testing/tools.h"
#include "testing/wintest.h"

namespace {

constexpr HRESULT kCdNotATrack = static_cast<HRESULT>(0x8004E016u);
constexpr HRESULT kCdCancelled = static_cast<HRESULT>(0x8004E00Cu);

void CdaPutWord(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }

// A track record as a drive's folder holds it: RIFF "CDDA" with a 24-byte "fmt " chunk.
std::string CdaRecord(uint16_t version, uint16_t track, uint32_t fmtSize = 24, const char* form = "CDDA") {
    std::string fmt;
    CdaPutWord(fmt, version | uint32_t(track) << 16);
    for (int i = 0; i < 5; ++i) CdaPutWord(fmt, 0);
    std::string s = "RIFF";
    CdaPutWord(s, 36);
    s += form;
    s += "fmt ";
    CdaPutWord(s, fmtSize);
    s += fmt.substr(0, fmtSize < 24 ? fmtSize : 24);
    return s;
}

void WriteBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(CdTrackRecord, OnlyAudioTrackRecordsGiveATrackNumber) {
    const std::string dir = kwtest::MakeTempDir("cdarecords");
    std::string listFirst = "RIFF";
    CdaPutWord(listFirst, 48);
    listFirst += "CDDALIST";
    CdaPutWord(listFirst, 3);
    listFirst += "abc";
    listFirst += '\0';
    listFirst += CdaRecord(1, 7).substr(12);
    const struct {
        const char* name;
        std::string bytes;
        HRESULT hr;
        DWORD track;
    } cases[] = {
        {"track 2", CdaRecord(1, 2), S_OK, 2},
        {"track 99", CdaRecord(1, 99), S_OK, 99},
        {"a chunk before fmt", listFirst, S_OK, 7},
        {"track 0", CdaRecord(1, 0), E_FAIL, 0},
        {"track 100", CdaRecord(1, 100), E_FAIL, 0},
        {"version 2", CdaRecord(2, 2), E_FAIL, 0},
        {"fmt of 20 bytes", CdaRecord(1, 2, 20), E_FAIL, 0},
        {"fmt cut short", CdaRecord(1, 2).substr(0, 30), E_FAIL, 0},
        {"wave form", CdaRecord(1, 2, 24, "WAVE"), E_FAIL, 0},
        {"empty", "", E_FAIL, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/t.cda";
        WriteBytes(path, c.bytes);
        DWORD track = 1234;
        EXPECT_EQ(CdUI_ReadCdaFile(path.c_str(), &track), c.hr);
        EXPECT_EQ(track, c.track);
    }
    DWORD track = 0;
    EXPECT_EQ(CdUI_ReadCdaFile((dir + "/missing.cda").c_str(), &track), E_FAIL);
}

class CdTrackOpen : public shelltest::RunningShell {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        disc_ = cdaudio::MakeAudioDisc("cdtrackdisc");
        cdmixed::InsertDisc(disc_);
        tracks_ = cdaudio::TrackFolder();
        ASSERT_FALSE(tracks_.empty());
        RunningShell::SetUp();
        if (HasFatalFailure()) return;
        media_ = kwtest::MakeTempDir("cdtrackmedia");
        Prefs_Get()->autonameCdTracks = TRUE;
        std::snprintf(Prefs_Get()->renderFolder, sizeof Prefs_Get()->renderFolder, "%s", media_.c_str());
        project_ = Project_GetCurrent();
        ASSERT_NE(project_, nullptr);
    }
    void TearDown() override {
        cdtest::StopScript();
        RunningShell::TearDown();
        KwCdiImage_Reset();
        unsetenv("VANTOREL_VIRTUAL_CD");
    }
    std::string Named(int track, int counter) const {
        char name[64];
        std::snprintf(name, sizeof name, "/CD%d-Track%02d-%d.wav", cdaudio::DiscId(disc_), track, counter);
        return media_ + name;
    }
    // The file of the project's last track.
    std::string LastTrackFile() const {
        const LONG n = Project_GetTrackCount(project_);
        const tKWTRACK* t = n ? Project_GetTrack(project_, n - 1) : nullptr;
        return t && t->media ? t->media->fileName : "";
    }
    HRESULT OpenDirect(const std::string& file, std::string* wave) {
        OpenListEntry e{};
        std::snprintf(e.path, sizeof e.path, "%s", file.c_str());
        char out[MAX_PATH] = "junk";
        const HRESULT hr = CdUI_OpenCdTrackFile(frame_, &e, out, sizeof out);
        if (wave) *wave = out;
        return hr;
    }
    size_t MediaFiles() const {
        size_t n = 0;
        for (const auto& f : std::filesystem::directory_iterator(media_)) n += f.path().extension() == ".wav";
        return n;
    }
    cdmixed::MixedDisc disc_;
    std::string tracks_, media_;
    tKWPROJECT* project_ = nullptr;
};

TEST_F(CdTrackOpen, OpeningATrackFileExtractsItIntoTheProject) {
    // The names carry the disc id as cd-info works it out from the same cue sheet.
    if (kwtest::HaveTool("cd-info")) {
        EXPECT_EQ(DWORD(cdaudio::DiscId(disc_)), cdaudio::CdInfoDiscId(disc_.cue));
    }
    const LONG before = Project_GetTrackCount(project_);
    ASSERT_EQ(OpenList_OpenFile((tracks_ + "/Track01.cda").c_str()), S_OK);
    BgOps_WaitUntilIdle();
    ASSERT_EQ(Project_GetTrackCount(project_), before + 1);
    EXPECT_EQ(LastTrackFile(), Named(1, 1));
    const std::string one = cdaudio::WaveData(Named(1, 1));
    EXPECT_EQ(one.size(), size_t(88200) * 4);
    EXPECT_TRUE(one == disc_.Slice(disc_.starts[0], disc_.lengths[0]));

    ASSERT_EQ(OpenList_OpenFile((tracks_ + "/Track02.cda").c_str()), S_OK);
    BgOps_WaitUntilIdle();
    EXPECT_EQ(LastTrackFile(), Named(2, 1));
    const std::string two = cdaudio::WaveData(Named(2, 1));
    EXPECT_EQ(two.size(), size_t(44100) * 4);
    EXPECT_TRUE(two == disc_.Slice(disc_.starts[1], disc_.lengths[1]));

    // The same track again is a second file beside the first.
    ASSERT_EQ(OpenList_OpenFile((tracks_ + "/Track01.cda").c_str()), S_OK);
    BgOps_WaitUntilIdle();
    EXPECT_EQ(LastTrackFile(), Named(1, 2));
    EXPECT_TRUE(cdaudio::WaveData(Named(1, 2)) == one);
    EXPECT_EQ(Project_GetTrackCount(project_), before + 3);
    // The drives were looked for once, at the first open.
    BOOL quiet = TRUE;
    EXPECT_EQ(CdUI_ScanDevices(frame_, &quiet), 1);
    for (const std::string& box : shelltest::Boxes()) ADD_FAILURE() << "a box: " << box;

    for (int i = 0; i < 30; ++i) {
        kwtest::PumpMessages();
        App_FlushUiChanges();
        Sleep(10);
    }
    EXPECT_TRUE(kwtest::SaveWindowPng(frame_, kwtest::ScreenshotDir("cdtrack") + "/cdtrack_opened.png"));
}

TEST_F(CdTrackOpen, FilesThatNameNoTrackOfADriveAreRefused) {
    const LONG before = Project_GetTrackCount(project_);
    const std::string elsewhere = kwtest::MakeTempDir("cdtrackelsewhere");
    // A faithful copy of a track record outside the drive's folder names no drive.
    std::filesystem::copy_file(tracks_ + "/Track01.cda", elsewhere + "/Track01.cda");
    WriteBytes(elsewhere + "/Track01.wav", "RIFF");
    const struct {
        std::string path;
        HRESULT hr;
    } cases[] = {
        {elsewhere + "/Track01.cda", E_FAIL},
        {tracks_ + "/Track07.cda", E_FAIL},  // no such file
        {elsewhere + "/Track01.wav", kCdNotATrack},
        {elsewhere + "/Track01", kCdNotATrack},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string wave;
        EXPECT_EQ(OpenDirect(c.path, &wave), c.hr);
        EXPECT_EQ(wave, "");
    }
    // Records in the drive's folder for tracks the disc lacks, or a cut one.
    const struct {
        const char* name;
        std::string bytes;
    } bad[] = {{"/Track99.cda", CdaRecord(1, 99)}, {"/Track00.cda", CdaRecord(1, 0)}, {"/Track03.cda", CdaRecord(1, 1).substr(0, 30)}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        WriteBytes(tracks_ + b.name, b.bytes);
        EXPECT_EQ(OpenDirect(tracks_ + b.name, nullptr), E_FAIL);
        ::unlink((tracks_ + b.name).c_str());
    }
    EXPECT_EQ(Project_GetTrackCount(project_), before);
    EXPECT_EQ(MediaFiles(), 0u);
}

TEST_F(CdTrackOpen, WithoutAutomaticNamingTheUserNamesANewFileOrCancels) {
    Prefs_Get()->autonameCdTracks = FALSE;
    // A name that does not exist yet is taken (".wav" added).
    cdtest::Script({
        [] {},
        [] {
            HWND d = GetActiveWindow();
            SetDlgItemTextA(d, edt1, "my track");
            SetFocus(GetDlgItem(d, edt1));
            cdtest::Keys({VK_RETURN});
            cdtest::StopScript();
        },
    });
    std::string wave;
    EXPECT_EQ(OpenDirect(tracks_ + "/Track02.cda", &wave), S_OK);
    cdtest::StopScript();
    EXPECT_FALSE(cdtest::g_gaveUp);
    EXPECT_EQ(wave, media_ + "/my track.wav");
    EXPECT_TRUE(cdaudio::WaveData(media_ + "/my track.wav") == disc_.Slice(disc_.starts[1], disc_.lengths[1]));

    // Cancelled: nothing is made.
    cdtest::Script({
        [] {},
        [] {
            PostMessageA(GetActiveWindow(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            cdtest::StopScript();
        },
    });
    EXPECT_EQ(OpenDirect(tracks_ + "/Track01.cda", &wave), kCdCancelled);
    cdtest::StopScript();
    EXPECT_EQ(wave, "");
    EXPECT_EQ(MediaFiles(), 1u);
}

}  // namespace
