// Burning the song as a new user does: Tools > Burn Track-at-Once Audio CD... on a project of
// two loops, the dialog's Start with the disc-image drive, and the track on the disc compared
// with the same project rendered to a 44.1 kHz 16-bit file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "app/base/prefs.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/document/current.h"
#include "app/project/model/engine_services.h"
#include "app/shell/cdui.h"
#include "app/shell/renderas.h"
#include "app/shell/shell.h"
#include "app/shell/tests/shellrig.h"
#include "app/shell/trackcmds.h"
#include "cddrvs/kwcdx/kwcdx.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/menu.h"
#include "platform/mmvirtual.h"
#include "testing/testenv.h"
#include "testing/tools.h"
#include "testing/wintest.h"

namespace {

constexpr LONGLONG kBeat = 24576;

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The data chunk of a RIFF WAVE file.
std::string WavData(const std::string& path) {
    const std::string b = ReadAll(path);
    for (size_t at = 12; at + 8 <= b.size();) {
        uint32_t size = 0;
        std::memcpy(&size, b.data() + at + 4, 4);
        if (b.compare(at, 4, "data") == 0) return b.substr(at + 8, size);
        at += 8 + size + (size & 1);
    }
    return {};
}

std::function<void(HWND)> g_script;
void ScriptTick(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    HWND dlg = FindWindowA(nullptr, "Burn Track-at-Once Audio CD");
    if (!dlg) return;
    auto script = std::move(g_script);
    g_script = nullptr;
    if (script) script(dlg);
    if (IsWindow(dlg)) SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(2, BN_CLICKED), 0);
}

bool MenuHas(HMENU menu, UINT id) {
    for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
        if (GetMenuItemID(menu, i) == id) return (GetMenuState(menu, id, MF_BYCOMMAND) & MF_GRAYED) == 0;
        if (HMENU sub = GetSubMenu(menu, i); sub && MenuHas(sub, id)) return true;
    }
    return false;
}

class CdBurnRun : public shelltest::RunningShell {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Test Card;formats=s16;extensible=no"));
        disc_ = kwtest::MakeTempDir("cdimage");
        setenv("VANTOREL_VIRTUAL_CD", ("folder=" + disc_ + ";capacity=80;blank=yes").c_str(), 1);
        KwCdiImage_Reset();
        RunningShell::SetUp();
        if (HasFatalFailure()) return;
        Prefs_Get()->closeRenderDialogOnComplete = TRUE;
        p = Project_GetCurrent();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
        dir_ = kwtest::MakeTempDir("cdburn");
        tKWTRACK* a = AddAudioTrack("LoopA", "synth 1 sine 440 gain -6");
        tKWTRACK* b = AddAudioTrack("LoopB", "synth 1 sine 660 gain -9");
        for (int k = 0; k < 4; ++k) Add(a, k * 2 * kBeat, 2 * kBeat);
        for (int k = 0; k < 3; ++k) Add(b, (2 + k * 2) * kBeat, 2 * kBeat);
        Project_UpdateLength(p, TRUE);
        ASSERT_TRUE(shelltest::PumpUntil([] { return true; }));
    }
    void TearDown() override {
        RunningShell::TearDown();
        MediaPool_DestroyGlobal();
        VirtualAudio_Configure("");
        KwCdiImage_Reset();
        unsetenv("VANTOREL_VIRTUAL_CD");
    }
    tKWTRACK* AddAudioTrack(const char* name, const char* synth) {
        tKWTRACK* t = nullptr;
        EXPECT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, name), S_OK);
        const std::string path = dir_ + "/" + name + ".wav";
        EXPECT_TRUE(kwtest::SoxMake(path, "-n -r 44100 -c 2 -b 16", synth));
        tKWMEDIA* media = nullptr;
        EXPECT_EQ(MediaPool_OpenMedia(&p->mediaPool, path.c_str(), &media, 0, nullptr), S_OK);
        EXPECT_EQ(Cmd_ReplaceTrackMedia(t, media, KWTRACKTYPE_LOOP, nullptr, FALSE, FALSE), S_OK);
        BgOps_WaitUntilIdle();
        return t;
    }
    void Add(tKWTRACK* t, LONGLONG start, LONGLONG length) {
        tKWEVENT* e = nullptr;
        EXPECT_EQ(Event_Create(&e, p, t, start, length, 0, FALSE), S_OK);
    }
    // The project rendered through the WAV writer's 44,100 Hz 16-bit stereo template.
    std::string RenderedPcm() {
        IKwFileIOManager* m = Media_GetFileIOManager();
        IKwRenderFileClass* r = nullptr;
        EXPECT_EQ(m->FindRendererByExtension(&r, u"wav"), S_OK);
        if (!r) return {};
        EXPECT_EQ(r->SelectBuiltinTemplate(0), S_OK);
        RenderSetup s{};
        std::snprintf(s.path, sizeof s.path, "%s/song.wav", dir_.c_str());
        EXPECT_EQ(Render_GetOutputFormat(p, &s), S_OK);
        tKWFIOFORMAT* record = nullptr;
        EXPECT_EQ(r->GetFormat(&record), S_OK);
        if (record && record->audio) s.format = record->audio->wfx;
        s.format.cbSize = 0;
        if (record) r->FreeFormat(record);
        s.renderer = r;
        s.audio = TRUE;
        s.streams = 1;
        EXPECT_EQ(Render_Start(p, &s), S_OK);
        RenderSetup_Clear(&s);
        BgOps_WaitUntilIdle();
        return WavData(dir_ + "/song.wav");
    }
    std::string disc_, dir_;
    tKWPROJECT* p = nullptr;
};

TEST_F(CdBurnRun, TheSongBurnsFromTheToolsMenuAsTheRenderedAudio) {
    const std::string pcm = RenderedPcm();
    ASSERT_EQ(pcm.size(), size_t(8 * 22050) * 4);  // eight beats at 120 BPM
    ASSERT_TRUE(MenuHas(GetMenu(frame_), 50703));
    const std::string shots = kwtest::ScreenshotDir("cdburn");
    std::string available;
    g_script = [&](HWND dlg) {
        available = [&] {
            char text[128] = {};
            GetDlgItemTextA(dlg, 1142, text, sizeof text);
            return std::string(text);
        }();
        SendDlgItemMessageA(dlg, 204, CB_SETCURSEL, 0, 0);
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(204, CBN_SELCHANGE), LPARAM(GetDlgItem(dlg, 204)));
        CheckDlgButton(dlg, 215, BST_UNCHECKED);
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(215, BN_CLICKED), LPARAM(GetDlgItem(dlg, 215)));
        kwtest::PumpMessages();
        kwtest::SaveWindowPng(dlg, shots + "/cdburn_dialog.png");
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), LPARAM(GetDlgItem(dlg, 1)));
        kwtest::PumpMessages();
        kwtest::SaveWindowPng(dlg, shots + "/cdburn_done.png");
    };
    SetTimer(nullptr, 0, 20, ScriptTick);
    Command(50703);
    EXPECT_EQ(available, "80 minute(s)");
    // The one box says the burn finished.
    EXPECT_EQ(shelltest::Boxes(), std::vector<std::string>{"The disc was burned."});
    // The track is the render padded with silence to whole frames.
    std::string expected = pcm;
    expected.resize((pcm.size() + 2351) / 2352 * 2352, '\0');
    const std::string bin = ReadAll(disc_ + "/disc.bin");
    EXPECT_EQ(bin.size(), expected.size());
    EXPECT_TRUE(bin == expected);
    const std::string cue = ReadAll(disc_ + "/disc.cue");
    EXPECT_NE(cue.find("TRACK 01 AUDIO"), std::string::npos) << cue;
    // The chosen drive is kept for the next time.
    EXPECT_STREQ(Prefs_Get()->setting10271, "Disc Image Recorder");
}

// The source the burn reads counts one running render from its open to its close, however often
// the library opens it.
TEST_F(CdBurnRun, TheSourceCountsOneRunningRenderFromOpenToClose) {
    const std::string pcm = RenderedPcm();
    ASSERT_FALSE(pcm.empty());
    const LONG start = MediaBusyCount;
    IKwCDAudioSource* source = CdUI_BurnSourceAdapter(p);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->GetLength(), 8 * 22050);
    EXPECT_EQ(source->Prepare(), S_OK);
    EXPECT_EQ(MediaBusyCount, start + 1);
    std::string first(4410 * 4, '\0');
    DWORD got = 0;
    EXPECT_EQ(source->Read(first.data(), 4410, &got), S_OK);
    EXPECT_EQ(got, 4410u);
    EXPECT_TRUE(first == pcm.substr(0, first.size()));
    // Opened again, the read starts over and the count does not grow.
    EXPECT_EQ(source->Prepare(), S_OK);
    EXPECT_EQ(MediaBusyCount, start + 1);
    std::string again(first.size(), '\0');
    EXPECT_EQ(source->Read(again.data(), 4410, &got), S_OK);
    EXPECT_TRUE(again == first);
    source->Release();
    EXPECT_EQ(MediaBusyCount, start);
}

// An empty song: the dialog opens with nothing to burn, and nothing is written.
TEST_F(CdBurnRun, AnEmptySongOpensTheDialogWithoutASource) {
    Undo_SetModified(p, 0);
    ASSERT_EQ(Project_New(FALSE), S_OK);
    tKWPROJECT* empty = Project_GetCurrent();
    ASSERT_NE(empty, nullptr);
    ASSERT_EQ(Project_GetLengthTime(empty), 0);
    EXPECT_EQ(CdUI_BurnSourceAdapter(empty), nullptr);
    const LONG start = MediaBusyCount;
    bool shown = false;
    g_script = [&](HWND) { shown = true; };
    SetTimer(nullptr, 0, 20, ScriptTick);
    Command(50703);
    EXPECT_TRUE(shown);
    EXPECT_EQ(MediaBusyCount, start);
    for (const std::string& box : shelltest::Boxes()) ADD_FAILURE() << "a box: " << box;
    EXPECT_TRUE(ReadAll(disc_ + "/disc.bin").empty());
}

// The user's Yes to "Are you sure you want to cancel?"; other boxes as the rig answers them.
int AnswerCancelYes(void* data, HWND owner, const char* text, const char* caption, unsigned flags) {
    const int answer = shelltest::RecordBox(data, owner, text, caption, flags);
    return (flags & 0xF) == MB_YESNO ? IDYES : answer;
}

bool g_quitInstead = false;
void InterruptTick(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    if (g_quitInstead) PostQuitMessage(3);
    else if (HWND dlg = FindWindowA(nullptr, "Burn Track-at-Once Audio CD"))
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(2, BN_CLICKED), LPARAM(GetDlgItem(dlg, 2)));
}

// A burn of the song interrupted while it writes, by Cancel (answered Yes) or by a quit message
// (the program closing): the cancel reaches the song's render, the dialog says the burn was
// cancelled, the disc keeps no track and is not closed though the close box is checked, the
// running render is ended, and a quit goes on to the program's loop.
TEST_F(CdBurnRun, AnInterruptedBurnSaysSoAndClosesNothing) {
    const LONG busy = MediaBusyCount;
    App_SetMsgBoxHook(AnswerCancelYes, nullptr);
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit" : "cancel");
        shelltest::Boxes().clear();
        const std::string folder = kwtest::MakeTempDir("cdstop");
        // At single speed the four-second song takes four seconds to write.
        setenv("VANTOREL_VIRTUAL_CD", ("folder=" + folder + ";capacity=80;blank=yes;pace=1").c_str(), 1);
        KwCdiImage_Reset();
        g_quitInstead = quit;
        g_script = [&](HWND dlg) {
            SendDlgItemMessageA(dlg, 204, CB_SETCURSEL, 0, 0);
            SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(204, CBN_SELCHANGE), LPARAM(GetDlgItem(dlg, 204)));
            CheckDlgButton(dlg, 215, BST_UNCHECKED);
            SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(215, BN_CLICKED), LPARAM(GetDlgItem(dlg, 215)));
            CheckDlgButton(dlg, 1002, BST_CHECKED);  // close the disc after writing
            SetTimer(nullptr, 0, 300, InterruptTick);
            SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), LPARAM(GetDlgItem(dlg, 1)));
        };
        SetTimer(nullptr, 0, 20, ScriptTick);
        Command(50703);
        MSG m{};
        const bool quitCame = PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
        EXPECT_EQ(quitCame, quit);
        ASSERT_FALSE(shelltest::Boxes().empty());
        EXPECT_EQ(shelltest::Boxes().back(), KwCdi_ErrorText(KWERR_CDX_CANCELLED));
        EXPECT_TRUE(ReadAll(folder + "/disc.bin").empty());
        EXPECT_EQ(ReadAll(folder + "/disc.state").find("closed=1"), std::string::npos);
        EXPECT_EQ(MediaBusyCount, busy);
    }
    App_SetMsgBoxHook(shelltest::RecordBox, nullptr);
}

// The program's source answers the library's cancel: a read after it gives nothing at once, and
// the next open reads again.
TEST_F(CdBurnRun, TheSourceAnswersTheLibrarysCancel) {
    IKwCDAudioSource* source = CdUI_BurnSourceAdapter(p);
    ASSERT_NE(source, nullptr);
    IKwCDSourceCancel* cancel = nullptr;
    ASSERT_EQ(source->QueryInterface(IID_IKwCDSourceCancel, reinterpret_cast<void**>(&cancel)), S_OK);
    ASSERT_NE(cancel, nullptr);
    ASSERT_EQ(source->Prepare(), S_OK);
    std::string buffer(size_t(44100) * 4, '\0');
    DWORD got = 0;
    EXPECT_EQ(cancel->CancelRead(), S_OK);
    EXPECT_EQ(source->Read(buffer.data(), 44100, &got), KWERR_CDX_CANCELLED);
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(source->Prepare(), S_OK);
    EXPECT_EQ(source->Read(buffer.data(), 44100, &got), S_OK);
    EXPECT_EQ(got, 44100u);
    cancel->Release();
    source->Release();
}

// A recorder libburn reaches (here its pseudo-drive on a file) is in the Burn dialog's drive
// list beside the disc-image drive; audio cannot go into a file, and the burn says so instead
// of finishing, leaving the file empty.
TEST_F(CdBurnRun, ALibburnRecorderIsListedAndItsRefusalReachesTheDialog) {
    const std::string file = kwtest::MakeTempDir("cdlibburn") + "/disc.img";
    setenv("VANTOREL_BURN_DRIVES", ("stdio:" + file).c_str(), 1);
    std::vector<std::string> drives;
    g_script = [&](HWND dlg) {
        HWND list = GetDlgItem(dlg, 1000);
        int chosen = -1;
        for (int i = 0, n = int(SendMessageA(list, CB_GETCOUNT, 0, 0)); i < n; ++i) {
            char text[160] = {};
            SendMessageA(list, CB_GETLBTEXT, WPARAM(i), LPARAM(text));
            drives.push_back(text);
            if (drives.back() == "Image File " + file) chosen = i;
        }
        if (chosen < 0) return;
        SendMessageA(list, CB_SETCURSEL, WPARAM(chosen), 0);
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(1000, CBN_SELCHANGE), LPARAM(list));
        SendDlgItemMessageA(dlg, 204, CB_SETCURSEL, 0, 0);
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(204, CBN_SELCHANGE), LPARAM(GetDlgItem(dlg, 204)));
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), LPARAM(GetDlgItem(dlg, 1)));
    };
    SetTimer(nullptr, 0, 20, ScriptTick);
    Command(50703);
    unsetenv("VANTOREL_BURN_DRIVES");
    EXPECT_NE(std::find(drives.begin(), drives.end(), "Image File " + file), drives.end());
    EXPECT_NE(std::find(drives.begin(), drives.end(), "Disc Image Recorder"), drives.end());
    ASSERT_FALSE(shelltest::Boxes().empty());
    EXPECT_EQ(shelltest::Boxes().back(), KwCdi_ErrorText(KWERR_CDI_BADDISC));
    EXPECT_TRUE(ReadAll(file).empty());
}

}  // namespace
