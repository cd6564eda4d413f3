// Extracting songs from an audio CD as a new user does: Tools > Extract Audio from CD... on a
// mixed disc in the disc-image drive (a data track, then four audio tracks), two tracks chosen
// in the library's dialog, ripped to wave files named by the disc id in the media folder and
// opened as tracks; the proposed names count up and stop at 999.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "app/base/prefs.h"
#include "app/project/media/bgops.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/shell/cdui.h"
#include "app/shell/shell.h"
#include "app/shell/tests/shellrig.h"
#include "cddrvs/kwcdi/tests/mixeddisc.h"
#include "cddrvs/kwcdx/kwcdx.h"
#include "platform/commctrl_views.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/menu.h"
#include "platform/commdlg.h"
#include "platform/tests/cdlg_test_util.h"
#include "testing/testenv.h"
#include "testing/tools.h"
#include "testing/wintest.h"

namespace {

std::string WaveData(const std::string& path) {
    const std::string b = cdmixed::ReadBytes(path);
    for (size_t at = 12; at + 8 <= b.size();) {
        uint32_t size = 0;
        std::memcpy(&size, b.data() + at + 4, 4);
        if (b.compare(at, 4, "data") == 0) return b.substr(at + 8, size);
        at += 8 + size + (size & 1);
    }
    return {};
}

std::function<void(HWND)> g_extractScript;
void ExtractTick(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    HWND dlg = FindWindowA(nullptr, "Extract Audio from CD");
    if (!dlg) return;
    auto script = std::move(g_extractScript);
    g_extractScript = nullptr;
    if (script) script(dlg);
}

// The user picks the drive (none is chosen before the first extraction) and the tracks' rows.
void ChooseImageDriveAndRows(HWND dlg, std::initializer_list<int> rows) {
    HWND drives = GetDlgItem(dlg, 3702);
    for (int i = 0, n = int(SendMessageA(drives, CB_GETCOUNT, 0, 0)); i < n; ++i) {
        char text[128] = {};
        SendMessageA(drives, CB_GETLBTEXT, WPARAM(i), LPARAM(text));
        if (std::strcmp(text, "Disc Image Recorder") == 0) SendMessageA(drives, CB_SETCURSEL, WPARAM(i), 0);
    }
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(3702, CBN_SELCHANGE), LPARAM(drives));
    for (int row : rows) {
        LVITEMA item{};
        item.stateMask = LVIS_SELECTED;
        item.state = LVIS_SELECTED;
        SendDlgItemMessageA(dlg, 3710, LVM_SETITEMSTATE, WPARAM(row), LPARAM(&item));
    }
    kwtest::PumpMessages();
}

bool MenuOffers(HMENU menu, UINT id) {
    for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
        if (GetMenuItemID(menu, i) == id) return (GetMenuState(menu, id, MF_BYCOMMAND) & MF_GRAYED) == 0;
        if (HMENU sub = GetSubMenu(menu, i); sub && MenuOffers(sub, id)) return true;
    }
    return false;
}

class CdExtractRun : public shelltest::RunningShell {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        disc_ = cdmixed::MakeMixedDisc("cdextract");
        cdmixed::InsertDisc(disc_);
        RunningShell::SetUp();
        if (HasFatalFailure()) return;
        media_ = kwtest::MakeTempDir("cdextractmedia");
        Prefs_Get()->autonameCdTracks = TRUE;
        std::snprintf(Prefs_Get()->renderFolder, sizeof Prefs_Get()->renderFolder, "%s", media_.c_str());
    }
    void TearDown() override {
        RunningShell::TearDown();
        KwCdiImage_Reset();
        unsetenv("VANTOREL_VIRTUAL_CD");
    }
    cdmixed::MixedDisc disc_;
    std::string media_;
};

TEST_F(CdExtractRun, TwoTracksBecomeWaveFilesAndTracksOfTheProject) {
    ASSERT_TRUE(MenuOffers(GetMenu(frame_), 50704));
    tKWPROJECT* p = Project_GetCurrent();
    ASSERT_NE(p, nullptr);
    const LONG before = Project_GetTrackCount(p);
    const std::string shots = kwtest::ScreenshotDir("cdextract");
    g_extractScript = [&](HWND dlg) {
        ChooseImageDriveAndRows(dlg, {0, 1});
        EXPECT_TRUE(kwtest::SaveWindowPng(dlg, shots + "/cdextract_dialog.png"));
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(GetDlgItem(dlg, IDOK)));
    };
    SetTimer(nullptr, 0, 20, ExtractTick);
    EXPECT_EQ(Command(50704), 0);
    for (const std::string& box : shelltest::Boxes()) ADD_FAILURE() << "a box: " << box;
    BgOps_WaitUntilIdle();
    ASSERT_TRUE(shelltest::PumpUntil([&] { return Project_GetTrackCount(p) == before + 2; }));

    // The disc id by the usual rule: digit sums of the start seconds (with the 2-second
    // lead-in), the playing time, the track count.
    DWORD sum = 0;
    for (DWORD start : disc_.starts)
        for (DWORD v = (start + 150) / 75; v; v /= 10) sum += v % 10;
    const DWORD end = disc_.starts.back() + disc_.lengths.back();
    const int id = int(((sum % 255) << 24) | (((end + 150) / 75 - 2) << 8) | DWORD(disc_.starts.size()));

    for (int k = 0; k < 2; ++k) {
        char name[64];
        std::snprintf(name, sizeof name, "/CD%d-Track%02d-1.wav", id, k + 2);
        const std::string wav = media_ + name;
        SCOPED_TRACE(wav);
        EXPECT_TRUE(WaveData(wav) == disc_.Slice(disc_.starts[k + 1], disc_.lengths[k + 1]));
        const tKWTRACK* t = Project_GetTrack(p, before + k);
        ASSERT_NE(t, nullptr);
        ASSERT_NE(t->media, nullptr);
        EXPECT_NE(std::string(t->media->fileName).find(name + 1), std::string::npos) << t->media->fileName;
    }
    BgOps_WaitUntilIdle();
    for (int i = 0; i < 50; ++i) {
        kwtest::PumpMessages();
        App_FlushUiChanges();
        Sleep(10);
    }
    kwtest::PumpMessages();
    EXPECT_TRUE(kwtest::SaveWindowPng(frame_, shots + "/cdextract_tracks.png"));
}

// The first extraction of a run opens on the drive there is, with its disc's audio tracks
// listed, and no placeholder text where the preview's position goes.
TEST_F(CdExtractRun, TheDialogOpensOnTheDriveThereIsWithItsTracks) {
    const std::string shots = kwtest::ScreenshotDir("cdextract");
    std::string drive, status;
    LRESULT rows = -1;
    g_extractScript = [&](HWND dlg) {
        char text[128] = {};
        GetDlgItemTextA(dlg, 3702, text, sizeof text);
        drive = text;
        GetDlgItemTextA(dlg, 3705, text, sizeof text);
        status = text;
        rows = SendDlgItemMessageA(dlg, 3710, LVM_GETITEMCOUNT, 0, 0);
        kwtest::PumpMessages();
        EXPECT_TRUE(kwtest::SaveWindowPng(dlg, shots + "/cdextract_first.png"));
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), LPARAM(GetDlgItem(dlg, IDCANCEL)));
    };
    SetTimer(nullptr, 0, 20, ExtractTick);
    Command(50704);
    EXPECT_EQ(drive, "Disc Image Recorder");
    EXPECT_EQ(status, "");
    EXPECT_EQ(rows, 4);  // the four audio tracks of the mixed disc
}

// Cue sheets that break readers, left beside the image drive's raw image: Extract Audio from
// CD says the image cannot be read, lists nothing, and the program runs on to the next one.
TEST_F(CdExtractRun, AHostileCueSheetIsRefusedAndTheProgramRunsOn) {
    std::string hundred = "FILE \"disc.bin\" BINARY\n";
    for (int n = 1; n <= 100; ++n) hundred += "TRACK " + std::to_string(n) + " AUDIO\nINDEX 01 00:00:" + std::to_string(n % 75) + "\n";
    const struct {
        const char* what;
        std::string cue;
    } cases[] = {
        {"more than 99 tracks", hundred},
        {"a wrapped time", "FILE \"disc.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:75:00\n"},
        {"an index past the image", "FILE \"disc.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 70:00:00\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CdUI_Terminate();  // the next command scans the drives again
        std::ofstream(disc_.cue, std::ios::binary | std::ios::trunc) << c.cue;
        cdmixed::InsertDisc(disc_);
        shelltest::Boxes().clear();
        LRESULT rows = -1;
        g_extractScript = [&](HWND dlg) {
            kwtest::PumpMessages();
            rows = SendDlgItemMessageA(dlg, 3710, LVM_GETITEMCOUNT, 0, 0);
            SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), LPARAM(GetDlgItem(dlg, IDCANCEL)));
        };
        SetTimer(nullptr, 0, 20, ExtractTick);
        Command(50704);
        EXPECT_EQ(rows, 0);
        EXPECT_EQ(shelltest::Boxes(), std::vector<std::string>{KwCdi_ErrorText(KWERR_CDI_BADIMAGE)});
    }
    EXPECT_TRUE(IsWindow(frame_));
}

TEST(CdExtractNames, NamesCountUpAndStopAtTheThousandth) {
    const std::string folder = kwtest::MakeTempDir("cdnames");
    tKWCDRIPITEM item{};
    item.discId = 0x8A02F305;  // negative as a signed number
    item.kind = KWCDRIP_TRACK;
    item.trackIndex = 0;
    char path[MAX_PATH];
    const std::string stem = folder + "/CD" + std::to_string(int(item.discId));
    const struct {
        DWORD kind;
        const char* text;
    } kinds[] = {{KWCDRIP_TRACK, "-Track01-1.wav"}, {KWCDRIP_DISC, "-Entire Disc-1.wav"}, {KWCDRIP_RANGE, "-Range-1.wav"}};
    for (const auto& k : kinds) {
        item.kind = k.kind;
        ASSERT_EQ(CdUI_MakeTrackFileName(folder.c_str(), &item, path, sizeof path), S_OK);
        EXPECT_EQ(path, stem + k.text);
    }
    item.kind = KWCDRIP_TRACK;
    for (int n = 1; n <= 999; ++n) {
        ASSERT_EQ(CdUI_MakeTrackFileName(folder.c_str(), &item, path, sizeof path), S_OK);
        ASSERT_EQ(path, stem + "-Track01-" + std::to_string(n) + ".wav");
        std::ofstream(path) << "";
    }
    EXPECT_EQ(CdUI_MakeTrackFileName(folder.c_str(), &item, path, sizeof path), E_FAIL);
}

// Without automatic naming each chosen track asks for its file; a name that does not exist yet
// is taken, and cancelling the next one stops the extraction there.
TEST_F(CdExtractRun, WithoutAutomaticNamingEachTrackAsksAndCancellingStopsTheRest) {
    Prefs_Get()->autonameCdTracks = FALSE;
    tKWPROJECT* p = Project_GetCurrent();
    ASSERT_NE(p, nullptr);
    const LONG before = Project_GetTrackCount(p);
    // The save dialog whose proposed name is the given track's.
    static auto saveDialogFor = [](const char* track) -> HWND {
        HWND d = GetActiveWindow();
        if (!d || !GetDlgItem(d, edt1)) return nullptr;
        return cdtest::ItemText(d, edt1).find(track) != std::string::npos ? d : nullptr;
    };
    static std::vector<std::string> asked;
    asked.clear();
    cdtest::Script({
        [] {
            HWND d = saveDialogFor("-Track02-1.wav");
            if (!d) return void(--cdtest::g_next);
            asked.push_back(cdtest::ItemText(d, edt1));
            SetDlgItemTextA(d, edt1, "first");
            SetFocus(GetDlgItem(d, edt1));
            cdtest::Keys({VK_RETURN});
        },
        [] {
            HWND d = saveDialogFor("-Track03-1.wav");
            if (!d) return void(--cdtest::g_next);
            asked.push_back(cdtest::ItemText(d, edt1));
            PostMessageA(d, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            cdtest::StopScript();
        },
    });
    g_extractScript = [](HWND dlg) {
        ChooseImageDriveAndRows(dlg, {0, 1, 2});
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(GetDlgItem(dlg, IDOK)));
    };
    SetTimer(nullptr, 0, 20, ExtractTick);
    Command(50704);
    cdtest::StopScript();
    EXPECT_FALSE(cdtest::g_gaveUp);
    EXPECT_EQ(asked.size(), 2u);
    BgOps_WaitUntilIdle();
    ASSERT_TRUE(shelltest::PumpUntil([&] { return Project_GetTrackCount(p) >= before + 1; }));
    EXPECT_EQ(Project_GetTrackCount(p), before + 1);
    EXPECT_TRUE(WaveData(media_ + "/first.wav") == disc_.Slice(disc_.starts[1], disc_.lengths[1]));
    size_t waves = 0;
    for (const auto& f : std::filesystem::directory_iterator(media_)) waves += f.path().extension() == ".wav";
    EXPECT_EQ(waves, 1u);
    for (const std::string& box : shelltest::Boxes()) ADD_FAILURE() << "a box: " << box;
}

// A drive the user may not open: the first CD command warns once, over the "Scanning for CD
// Devices..." box, and the user's "Do not show this message again" is kept; the next command
// scans no more and warns no more.
struct NoAccessSeen {
    bool scanBox = false;
    int warnings = 0;
};
NoAccessSeen g_noAccess;

// The picture is written with the runner's own rights (the command runs with a user's).
void SaveShot(HWND w, const char* name) {
    const uid_t user = geteuid();
    if (user != 0 && seteuid(0) != 0) return;
    EXPECT_TRUE(kwtest::SaveWindowPng(w, kwtest::ScreenshotDir("cdextract") + name));
    if (user != 0) {
        EXPECT_EQ(seteuid(user), 0);
    }
}

BOOL CALLBACK LookAtTopWindow(HWND w, LPARAM) {
    if (!IsWindowVisible(w)) return TRUE;
    char text[128] = {};
    if (GetDlgItem(w, 1001) && GetDlgItemTextA(w, 1001, text, sizeof text) &&
        std::strcmp(text, "Scanning for CD Devices...") == 0) {
        g_noAccess.scanBox = true;
        SaveShot(w, "/cdscan_box.png");
    }
    return TRUE;
}

void AnswerWarningTick(HWND, UINT, UINT_PTR id, DWORD) {
    HWND box = GetActiveWindow();
    if (!box || !GetDlgItem(box, 300)) return;  // the warning's check box
    KillTimer(nullptr, id);
    ++g_noAccess.warnings;
    EnumWindows(LookAtTopWindow, 0);
    SaveShot(box, "/cdnoaccess_warning.png");
    CheckDlgButton(box, 300, BST_CHECKED);
    SendMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(GetDlgItem(box, IDOK)));
}

int LetTheRealBoxShow(void*, HWND, const char*, const char*, unsigned) { return -1; }

// The extraction command (`run` sends it), cancelled in its dialog, with the warning answered
// when it shows. Root opens every file: the command runs as an ordinary user would.
void RunCancelledExtractionAsAUser(const std::function<void()>& run) {
    const bool asRoot = geteuid() == 0;
    SetTimer(nullptr, 0, 20, AnswerWarningTick);
    g_extractScript = [](HWND dlg) {
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), LPARAM(GetDlgItem(dlg, IDCANCEL)));
    };
    SetTimer(nullptr, 0, 40, ExtractTick);
    if (asRoot) {
        ASSERT_EQ(seteuid(65534), 0);
    }
    run();
    if (asRoot) {
        ASSERT_EQ(seteuid(0), 0);
    }
}

TEST_F(CdExtractRun, ADriveTheUserMayNotOpenIsWarnedOfOnceOverTheScanningBox) {
    char made[] = "/tmp/cdnoaccess-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string nodes = made;
    ASSERT_EQ(chmod(nodes.c_str(), 0755), 0);
    std::ofstream(nodes + "/sr0") << "";
    ASSERT_EQ(chmod((nodes + "/sr0").c_str(), geteuid() == 0 ? 0600 : 0), 0);
    setenv("VANTOREL_CD_NODES", (nodes + "/sr[0-9]*").c_str(), 1);
    Prefs_Get()->dontWarnIfNotAdminstrator = FALSE;
    g_noAccess = {};
    App_SetMsgBoxHook(LetTheRealBoxShow, nullptr);

    RunCancelledExtractionAsAUser([this] { Command(50704); });
    EXPECT_EQ(g_noAccess.warnings, 1);
    EXPECT_TRUE(g_noAccess.scanBox);
    EXPECT_TRUE(Prefs_Get()->dontWarnIfNotAdminstrator) << "the check box is kept in the preferences";

    // Another command: the devices are known, nothing is scanned or said again.
    Prefs_Get()->dontWarnIfNotAdminstrator = FALSE;
    g_noAccess = {};
    RunCancelledExtractionAsAUser([this] { Command(50704); });
    EXPECT_EQ(g_noAccess.warnings, 0);
    EXPECT_FALSE(g_noAccess.scanBox);
    App_SetMsgBoxHook(shelltest::RecordBox, nullptr);
    unsetenv("VANTOREL_CD_NODES");
    std::filesystem::remove_all(nodes);
}

}  // namespace
