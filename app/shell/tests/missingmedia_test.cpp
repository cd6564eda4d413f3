// A project whose media moved or broke, reopened in the running program: the missing-file dialog
// names the file, its search over the volumes of a mount table of the test's own finds the moved
// copies breadth-first and OK relinks the project to the first, which then plays; "leave all
// offline" opens the project with its media offline and Cancel cancels the open; a file whose
// header the reader refuses gets the media error dialog, whose replacement the project then uses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/output/mediadlgs.h"
#include "app/project/document/current.h"
#include "app/project/document/projopen.h"
#include "app/project/document/projsave.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/tests/mediaio.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/view_services.h"
#include "app/project/undo/undostore.h"
#include "kernel/foundation/errors.h"
#include "app/shell/shell.h"
#include "app/shell/tests/shellrig.h"
#include "kernel/engine/transport/engineapi.h"
#include "platform/commctrl_views.h"
#include "platform/commdlg.h"
#include "platform/controls.h"
#include "platform/mmvirtual.h"
#include "platform/module.h"
#include "platform/spacefault.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/tools.h"
#include "testing/wintest.h"

namespace {

namespace fs = std::filesystem;
using shelltest::PumpUntil;

// Event positions and lengths are counted in ticks of this size: the event SaveProject makes is 2
// * kBeat = 49152 ticks long.
constexpr LONGLONG kBeat = 24576;

// Resolves links so that whole paths can be compared with those the program reports. If realpath
// fails, for instance because the path does not exist, the input comes back unchanged.
std::string RealPath(const std::string& path) {
    char canon[PATH_MAX];
    return realpath(path.c_str(), canon) ? canon : path;
}

// Steps run in order from a timer while the program's dialogs are up; a step answers true once
// it has done its part.
std::vector<std::function<bool()>> g_mmSteps;
// Index of the step whose turn it is. It moves on only when that step answers true, so a step that
// finds its dialog not up yet is simply called again at the next tick.
size_t g_mmNext = 0;
// Runs at most one step a tick. The index advances after the step has returned, so a step that
// entered a nested message loop could be called again by the timer from inside itself; steps that
// close a dialog therefore use MmPost. Once the index has reached the end, further ticks do
// nothing.
void MmRunSteps(HWND, UINT, UINT_PTR, DWORD) {
    if (g_mmNext < g_mmSteps.size() && g_mmSteps[g_mmNext]()) ++g_mmNext;
}
// Owns the timer and fills the two globals above, so only one script may exist at a time.
// Construct it before the call that brings up the dialogs, and after the locals its steps capture
// by reference, so that it is destroyed before they are.
struct MmScript {
    explicit MmScript(std::vector<std::function<bool()>> steps) {
        g_mmSteps = std::move(steps);
        g_mmNext = 0;
        // With no window the id passed in is ignored, and the returned one is needed for
        // KillTimer. The callback is run by message dispatch on this thread, which is why it also
        // fires inside a dialog's modal loop.
        timer = SetTimer(nullptr, 0, 20, MmRunSteps);
    }
    ~MmScript() {
        KillTimer(nullptr, timer);
        g_mmSteps.clear();
    }
    bool Done() const { return g_mmNext == g_mmSteps.size(); }
    UINT_PTR timer;
};

// Recognises a dialog by a control it contains, not by its title. Null means that another window,
// or none, is active, and the calling step then answers false and waits.
HWND MmActive(int control) {
    HWND w = GetActiveWindow();
    return w && GetDlgItem(w, control) ? w : nullptr;
}

// Text longer than 1023 characters is cut, and a failed read gives an empty string.
std::string MmText(HWND w) {
    char text[1024] = "";
    GetWindowTextA(w, text, sizeof text);
    return text;
}

// Posted, not sent: the step returns and the index moves on before the dialog handles the button.
// The button may open another dialog, as the media error dialog's OK does, and the next step has
// to run while that one is up.
void MmPost(HWND dialog, int id) {
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(GetDlgItem(dialog, id)));
}

class MissingMedia : public ::testing::Test {
protected:
    // The order matters: the sound card, registry folder and mount table are all in place before a
    // test calls Start. Without sox the test is skipped before any of them is touched.
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Test Card;formats=s16;extensible=no"));
        setenv("VANTOREL_REGISTRY_DIR", kwtest::MakeTempDir("registry").c_str(), 1);
        // The resolved path goes into the mount table and into the expected strings, so both agree
        // with what the program shows even if the temporary folder is reached through a link.
        v_ = RealPath(kwtest::MakeTempDir("moved"));
        // V is the one fixed volume; the kernel's file systems are beside it.
        const std::string table = v_ + "-mountinfo";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the table before its path is handed over. The table lies beside V, not inside it, so it
        // is not among the files of the searched volume.
        std::ofstream(table) << "30 1 8:17 / " << v_ << " rw - ext4 /dev/nosuchdisk1 rw\n"
                             << "31 1 0:21 / /proc rw - proc proc rw\n";
        PlatformFiles_SetMountTable(table.c_str(), nullptr);
        MediaDlg_ResetMissingChoice();
        ASSERT_NO_FATAL_FAILURE(io_.Start());
    }
    // gtest calls this after a skipped or failed SetUp as well, so frame_ may be null. The program
    // is shut down first, while the message box hook, media pool and I/O it may use still exist;
    // the mount table and sound card settings are put back last.
    void TearDown() override {
        if (frame_) Exit();
        App_SetMsgBoxHook(nullptr, nullptr);
        MediaPool_DestroyGlobal();
        io_.Stop();
        PlatformFiles_SetMountTable(nullptr, nullptr);
        VirtualAudio_Configure("");
    }
    // Starts the program and returns once the frame has started and background work is idle. A
    // project named in `extra` is opened during these waits, so a script answering its dialogs
    // must already exist. A failed ASSERT leaves only this function, hence the
    // ASSERT_NO_FATAL_FAILURE around the calls.
    void Start(std::vector<std::string> extra = {}) {
        shelltest::Boxes().clear();
        App_SetMsgBoxHook(shelltest::RecordBox, nullptr);
        std::vector<std::string> args = {"trel40", "/NOLOGO"};
        args.insert(args.end(), extra.begin(), extra.end());
        App_SetArguments(args);
        frame_ = App_Init(GetModuleHandleA(nullptr), SW_SHOWNORMAL);
        ASSERT_NE(frame_, nullptr);
        ASSERT_TRUE(PumpUntil([] { return (g_app.flags & kAppFrameStarted) != 0; }));
        ASSERT_TRUE(PumpUntil([] { return !BgOps_IsBusy(); }));
        kwtest::PumpMessages();
    }
    void Exit() {
        // Clearing the modified mark keeps the exit from stopping at a question about unsaved
        // changes.
        if (tKWPROJECT* p = Project_GetCurrent()) Undo_SetModified(p, 0);
        // A job still running (peaks of the file just opened) would make the frame ask, and the
        // unattended answer keeps the program running.
        PumpUntil([] { return !BgOps_IsBusy(); });
        // Posted because the loop that handles it only starts on the next line; the loop's result
        // is passed on to the shutdown. Resetting frame_ afterwards keeps TearDown from exiting a
        // second time.
        PostMessageA(frame_, WM_COMMAND, kCmdIdExit, 0);
        App_Shutdown(GetModuleHandleA(nullptr), App_RunMessageLoop());
        frame_ = nullptr;
    }
    // Saves V/project/Song.trd with a one-shot track playing V/project/<name> from the start.
    void SaveProject(const std::string& name) {
        // The caller must have created V/project and set project_ beforehand.
        ASSERT_TRUE(kwtest::SoxMake(v_ + "/project/" + name, "-n -r 44100 -c 2 -b 16", "synth 1 sine 330 gain -6"));
        ASSERT_NO_FATAL_FAILURE(Start());
        tKWPROJECT* p = Project_GetCurrent();
        tKWTRACK* t = nullptr;
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "Loop"), S_OK);
        tKWMEDIA* media = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, (v_ + "/project/" + name).c_str(), &media, 0, nullptr), S_OK);
        ASSERT_EQ(Cmd_ReplaceTrackMedia(t, media, KWTRACKTYPE_ONESHOT, nullptr, FALSE, FALSE), S_OK);
        BgOps_WaitUntilIdle();
        tKWEVENT* e = nullptr;
        ASSERT_EQ(Event_Create(&e, p, t, 0, 2 * kBeat, 0, FALSE), S_OK);
        Project_UpdateLength(p, TRUE);
        // The result of this call is not taken as the outcome of the save: Save_GetLastResult is
        // read only after the background work has finished.
        ASSERT_EQ(Save_SaveProjectFile(p, project_.c_str(), FALSE, FALSE), S_OK);
        BgOps_WaitUntilIdle();
        kwtest::PumpMessages();
        ASSERT_EQ(Save_GetLastResult(), S_OK);
        // The program is closed so that the test's next Start reads the project back from disk.
        Exit();
    }
    // The saved project's loop moved two folders down, a copy one folder down, in other letters.
    void MoveLoop() {
        // The folders tell the search orders apart: going depth-first by name would reach a/b
        // before c, while breadth-first reaches c, one level down, before a/b at two. The copy
        // comes before the rename, which takes the source away.
        fs::create_directories(v_ + "/a/b");
        fs::create_directories(v_ + "/c");
        fs::copy_file(v_ + "/project/Loop.wav", v_ + "/c/LOOP.WAV");
        fs::rename(v_ + "/project/Loop.wav", v_ + "/a/b/Loop.wav");
        // Neither a link back to V nor /proc is searched.
        fs::create_directory_symlink(v_, v_ + "/a/back");
        fs::create_directory_symlink("/proc", v_ + "/proc");
    }
    // Returns the 16-bit samples of the first data chunk, channels interleaved, or an empty vector
    // if the file can't be read or has no such chunk. The walk starts at 12, past the RIFF header,
    // and the loop condition ensures that a whole 8-byte chunk header is there to read.
    static std::vector<int16_t> Samples(const std::string& wav) {
        std::ifstream in(wav, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<int16_t> out;
        for (size_t at = 12; at + 8 <= bytes.size();) {
            uint32_t size = 0;
            std::memcpy(&size, &bytes[at + 4], 4);
            if (std::memcmp(&bytes[at], "data", 4) == 0) {
                // A stated size larger than what is left of the file is cut to the bytes present,
                // and an odd last byte is dropped.
                out.resize(std::min<size_t>(size, bytes.size() - at - 8) / 2);
                std::memcpy(out.data(), &bytes[at + 8], out.size() * 2);
                break;
            }
            // Chunks are padded to even length: one of 25 bytes takes 8 + 25 + 1 = 34.
            at += 8 + size + (size & 1);
        }
        return out;
    }
    // Each press and release gets a time stamp 5 later than the one before, so injected input
    // never goes back in time. The key has been pumped through by the time this returns.
    void Tap(UINT vk) {
        kwplat::WinInjectKey(vk, true, time_ += 5);
        kwplat::WinInjectKey(vk, false, time_ += 5);
        kwtest::PumpMessages();
    }
    mediatest::MediaIO io_{"missingplugins"};
    HWND frame_ = nullptr;
    std::string v_;
    std::string project_;
    DWORD time_ = 1000;
};

// The three steps run inside Start: choose the search, start it, then read the results and accept.
// What they saw is kept in locals and checked afterwards, outside the dialogs.
TEST_F(MissingMedia, SearchFindsTheMovedLoopAndTheProjectPlaysIt) {
    fs::create_directories(v_ + "/project");
    project_ = v_ + "/project/Song.trd";
    ASSERT_NO_FATAL_FAILURE(SaveProject("Loop.wav"));
    MoveLoop();

    std::string named, title, lookIn;
    std::vector<std::string> folders;
    int selected = -1;
    MmScript script({
        [&] {
            HWND d = MmActive(kMissingPath);
            if (!d) return false;
            named = MmText(GetDlgItem(d, kMissingPath));
            title = MmText(d);
            kwtest::SaveWindowPng(d, kwtest::ScreenshotDir("shell") + "/missing_file_dialog.png");
            CheckRadioButton(d, kMissingSearch, kMissingSkipAll, kMissingSearch);
            MmPost(d, IDOK);
            return true;
        },
        [&] {
            HWND d = MmActive(kSearchLookIn);
            if (!d) return false;
            char text[512] = "";
            SendMessageA(GetDlgItem(d, kSearchLookIn), CB_GETLBTEXT, 0, LPARAM(text));
            lookIn = text;
            // Sent, not posted, so the click has been handled before the next step looks at
            // whether this button is enabled.
            SendMessageA(d, WM_COMMAND, MAKEWPARAM(kSearchNow, BN_CLICKED), LPARAM(GetDlgItem(d, kSearchNow)));
            return true;
        },
        [&] {
            HWND d = MmActive(kSearchLookIn);
            // Both buttons must be enabled before the list is read; until then the step answers
            // false and is tried again, so a running search is not read half filled.
            if (!d || !IsWindowEnabled(GetDlgItem(d, kSearchNow)) || !IsWindowEnabled(GetDlgItem(d, IDOK))) return false;
            HWND list = GetDlgItem(d, kSearchResults);
            for (int i = 0; i < int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)); ++i) {
                char text[MAX_PATH] = "";
                LVITEMA it{};
                // Column 1 holds the folder of each hit, not its file name.
                it.iSubItem = 1;
                it.pszText = text;
                it.cchTextMax = sizeof text;
                SendMessageA(list, LVM_GETITEMTEXTA, WPARAM(i), LPARAM(&it));
                folders.emplace_back(text);
            }
            // Starting from -1 searches from the first row; the answer is -1 if nothing is
            // selected.
            selected = int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
            kwtest::SaveWindowPng(d, kwtest::ScreenshotDir("shell") + "/missing_file_search.png");
            MmPost(d, IDOK);
            return true;
        },
    });
    ASSERT_NO_FATAL_FAILURE(Start({project_}));
    // Shows that no dialog was left out; otherwise the strings checked below would still be empty.
    ASSERT_TRUE(script.Done());
    EXPECT_EQ(named, v_ + "/project/Loop.wav");
    EXPECT_EQ(title, "TREL");
    EXPECT_EQ(lookIn, "Local Hard Drives (" + v_ + ")");
    EXPECT_EQ(folders, (std::vector<std::string>{v_ + "/c", v_ + "/a/b"})) << "breadth-first; no link followed";
    EXPECT_EQ(selected, 0);
    tKWPROJECT* p = Project_GetCurrent();
    ASSERT_STREQ(Project_GetFileName(p), project_.c_str());
    tKWTRACK* t = Project_GetTrack(p, 0);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->media, nullptr);
    EXPECT_EQ(std::string(t->media->fileName), v_ + "/c/LOOP.WAV");
    EXPECT_FALSE(t->media->flags & KWMEDIA_OFFLINE);

    // Space plays the relinked file: the card hears its samples.
    SetFocus(g_app.context->trackViewWindow);
    // Called without a buffer, this gives the number of bytes captured so far, which marks where
    // the playback begins.
    size_t from = VirtualAudio_ReadCapture(0, nullptr, 0);
    Tap(VK_SPACE);
    ASSERT_TRUE(PumpUntil([] { return Transport_IsPlaying() != FALSE; }));
    // A smaller count than before means the capture began anew, so the old mark no longer applies.
    if (VirtualAudio_ReadCapture(0, nullptr, 0) < from) from = 0;
    // 44100 * 4 bytes are one second of 16-bit stereo. The guard ends the loop if the capture
    // stops growing.
    for (int guard = 0; VirtualAudio_ReadCapture(0, nullptr, 0) < from + 44100 * 4 && guard < 4000; ++guard) {
        VirtualAudio_Advance(256);
        kwtest::PumpMessages();
    }
    Tap(VK_SPACE);
    // The card's clock is manual, so it has to be advanced while waiting for the transport to
    // stop.
    EXPECT_TRUE(PumpUntil([] {
        VirtualAudio_Advance(512);
        return !Transport_IsPlaying();
    }));
    std::vector<int16_t> heard((VirtualAudio_ReadCapture(0, nullptr, 0) - from) / 2);
    VirtualAudio_ReadCapture(from, heard.data(), heard.size() * 2);
    const std::vector<int16_t> file = Samples(v_ + "/c/LOOP.WAV");
    ASSERT_GT(file.size(), 8192u);
    size_t first = 0;
    while (first < heard.size() && heard[first] == 0) ++first;
    // Samples alternate left and right, so an odd index is moved back to its frame's left sample,
    // 7 to 6 for instance. That way left is compared with left.
    first -= first % 2;
    ASSERT_LT(first + 8192, heard.size()) << "nothing was heard";
    // The track plays at the mix's fixed gain for a centred track: every sample is the file's,
    // scaled by it, to the rounding of 16 bits.
    double hf = 0, ff = 0;
    // The quotient of the two sums is the least-squares gain: if every heard sample were 0.7 times
    // the file's, it would come out as 0.7. The 8192 samples are 4096 stereo frames.
    for (size_t i = 0; i < 8192; ++i) {
        hf += double(heard[first + i]) * file[i];
        ff += double(file[i]) * file[i];
    }
    const double gain = ff > 0 ? hf / ff : 0;
    EXPECT_GT(gain, 0.4);
    EXPECT_LE(gain, 1.0);
    size_t differ = 0;
    for (size_t i = 0; i < 8192; ++i) differ += std::abs(heard[first + i] - file[i] * gain) > 1.0;
    EXPECT_EQ(differ, 0u) << "the card played the file's own samples (gain " << gain << ")";
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(shelltest::Boxes().empty()) << shelltest::Boxes().front();
}

// "Leave all missing files offline" opens the project with its media offline; Cancel ends the
// open, and the project the user had stays.
TEST_F(MissingMedia, AllOfflineOpensTheProjectAndCancelEndsTheOpen) {
    fs::create_directories(v_ + "/project");
    project_ = v_ + "/project/Song.trd";
    ASSERT_NO_FATAL_FAILURE(SaveProject("Loop.wav"));
    fs::remove(v_ + "/project/Loop.wav");
    {
        // The inner block destroys this script before the second one is made; its destructor would
        // otherwise clear the steps they share.
        MmScript script({[&] {
            HWND d = MmActive(kMissingPath);
            if (!d) return false;
            CheckRadioButton(d, kMissingSearch, kMissingSkipAll, kMissingSkipAll);
            MmPost(d, IDOK);
            return true;
        }});
        ASSERT_NO_FATAL_FAILURE(Start({project_}));
        ASSERT_TRUE(script.Done());
    }
    tKWPROJECT* p = Project_GetCurrent();
    ASSERT_STREQ(Project_GetFileName(p), project_.c_str());
    ASSERT_NE(Project_GetTrack(p, 0)->media, nullptr);
    // An offline medium keeps its object on the track and is marked by this flag, so a null test
    // alone would not find it.
    EXPECT_TRUE(Project_GetTrack(p, 0)->media->flags & KWMEDIA_OFFLINE);

    // Cancel: the open of the same project again ends cancelled, the open project stays.
    Undo_SetModified(p, 0);
    int dialogs = 0;
    MmScript script({[&] {
        HWND d = MmActive(kMissingPath);
        if (!d) return false;
        ++dialogs;
        MmPost(d, IDCANCEL);
        return true;
    }});
    tKWPROJECT* before = Project_GetCurrent();
    // S_OK does not mean the project was opened: the cancellation shows up only in the background
    // status, read once the work is idle.
    ASSERT_EQ(Project_OpenProjectFile(project_.c_str(), 0), S_OK);
    ASSERT_TRUE(PumpUntil([] { return !BgOps_IsBusy(); }));
    EXPECT_EQ(dialogs, 1);
    HRESULT last = S_OK;
    BgOps_GetStatus(nullptr, nullptr, nullptr, nullptr, &last);
    EXPECT_EQ(last, KWERR_CANCELLED);
    EXPECT_EQ(Project_GetCurrent(), before);
}

// A WAV whose header the reader refuses: the media error dialog, a replacement chosen in the
// program's Open dialog, and the project then uses it.
TEST_F(MissingMedia, AnUnreadableFileIsReplacedThroughTheMediaErrorDialog) {
    fs::create_directories(v_ + "/project");
    project_ = v_ + "/project/Song.trd";
    ASSERT_NO_FATAL_FAILURE(SaveProject("Broken.wav"));
    ASSERT_TRUE(kwtest::SoxMake(v_ + "/Fixed.wav", "-n -r 44100 -c 2 -b 16", "synth 1 sine 440 gain -6"));
    {
        // The format chunk's tag becomes one no reader knows.
        std::fstream f(v_ + "/project/Broken.wav", std::ios::in | std::ios::out | std::ios::binary);
        // The tag sits at byte 20: 12 bytes of RIFF header and 8 of the format chunk's own header
        // come before it. Two bytes are overwritten in place, so the file keeps its length, and
        // leaving the block closes it before the program reads it.
        f.seekp(20);
        f.write("\x77\x77", 2);
    }
    std::string message, shownPath;
    bool stillUp = false;
    // The steps follow the detour of a user who backs out once: error dialog, Open dialog
    // cancelled, error dialog again, Open dialog with a file.
    MmScript script({
        [&] {
            HWND d = MmActive(kMediaErrorMessage);
            if (!d) return false;
            message = MmText(GetDlgItem(d, kMediaErrorMessage));
            shownPath = MmText(GetDlgItem(d, kMediaErrorPath));
            kwtest::SaveWindowPng(d, kwtest::ScreenshotDir("shell") + "/media_error_dialog.png");
            CheckRadioButton(d, kMediaErrorReplace, kMediaErrorOffline, kMediaErrorReplace);
            MmPost(d, IDOK);
            return true;
        },
        [&] {  // the Open dialog: cancelled first
            // The file name box, edt1, is what identifies the Open dialog.
            HWND d = MmActive(edt1);
            if (!d) return false;
            MmPost(d, IDCANCEL);
            return true;
        },
        [&] {
            HWND d = MmActive(kMediaErrorMessage);
            if (!d) return false;
            stillUp = true;
            // The replace choice is not set again here; the one made in the first step still
            // holds, and OK brings up the Open dialog a second time.
            MmPost(d, IDOK);
            return true;
        },
        [&] {
            HWND d = MmActive(edt1);
            if (!d) return false;
            // The full path is typed into the name box, so the folder the dialog happens to show
            // does not matter.
            SetDlgItemTextA(d, edt1, (v_ + "/Fixed.wav").c_str());
            MmPost(d, IDOK);
            return true;
        },
    });
    ASSERT_NO_FATAL_FAILURE(Start({project_}));
    ASSERT_TRUE(script.Done());
    EXPECT_FALSE(message.empty());
    EXPECT_NE(shownPath.find("Broken.wav"), std::string::npos) << shownPath;
    EXPECT_TRUE(stillUp) << "cancelling the Open dialog keeps the question";
    tKWPROJECT* p = Project_GetCurrent();
    ASSERT_STREQ(Project_GetFileName(p), project_.c_str());
    tKWTRACK* t = Project_GetTrack(p, 0);
    ASSERT_NE(t->media, nullptr);
    // The track now refers to the replacement in V itself, outside the project's folder.
    EXPECT_EQ(std::string(t->media->fileName), v_ + "/Fixed.wav");
    EXPECT_FALSE(t->media->flags & KWMEDIA_OFFLINE);
}

}  // namespace
