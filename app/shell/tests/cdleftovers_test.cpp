// What CD extraction leaves behind: Tools > Extract Audio from CD... rips a track of the disc in
// the disc-image drive, and the drive's tracks show as TrackNN.cda files while the program runs.
// They are made in the temporary folder the environment names (TMPDIR) when the user has no
// runtime folder, and in the runtime folder when there is one; once the program has ended,
// neither holds anything the program made, nor what earlier runs of it left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "app/base/prefs.h"
#include "app/project/media/bgops.h"
#include "app/project/model/project.h"
#include "app/shell/tests/shellrig.h"
#include "cddrvs/kwcdi/kwcdi.h"
#include "cddrvs/kwcdi/tests/mixeddisc.h"
#include "platform/commctrl_views.h"
#include "platform/controls_list.h"
#include "testing/testenv.h"
#include "testing/tools.h"

namespace {

namespace fs = std::filesystem;

std::function<void(HWND)> g_leftoverScript;
void LeftoverExtractTick(HWND, UINT, UINT_PTR id, DWORD) {
    HWND dlg = FindWindowA(nullptr, "Extract Audio from CD");
    if (!dlg) return;
    KillTimer(nullptr, id);
    auto script = std::move(g_leftoverScript);
    g_leftoverScript = nullptr;
    if (script) script(dlg);
}

// Every path below `folder`, relative to it, sorted; the clipboard the platform shares between
// the user's programs is no extraction's and is meant to outlast them.
std::vector<std::string> Contents(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = fs::relative(it->path(), folder).string();
        if (name.rfind("vantorel-clipboard", 0) != 0) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += "\n  " + n;
    return s.empty() ? " (nothing)" : s;
}

struct Environment {
    const char* name;
    bool runtimeFolder;  // XDG_RUNTIME_DIR set, as on a desktop session; unset as under a plain su or sudo
};

class CdLeftovers : public shelltest::RunningShell, public ::testing::WithParamInterface<Environment> {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        Keep("TMPDIR", &tmpdir_);
        Keep("XDG_RUNTIME_DIR", &runtime_);
        disc_ = cdmixed::MakeMixedDisc("cdleftovers");
        cdmixed::InsertDisc(disc_);
        media_ = kwtest::MakeTempDir("cdleftoversmedia");
        // The program's temporary folders, empty before it starts; nothing else of the test's
        // goes into them.
        temp_ = kwtest::MakeTempDir("systemtemp");
        setenv("TMPDIR", temp_.c_str(), 1);
        if (GetParam().runtimeFolder) {
            run_ = kwtest::MakeTempDir("runtime");
            fs::permissions(run_, fs::perms::owner_all, fs::perm_options::replace);
            setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        // What earlier runs left there: the folder all runs once shared, and the folder of a
        // run that ended without removing its own; and the folder of a run still going.
        const std::string uid = std::to_string(unsigned(getuid()));
        const pid_t child = fork();
        if (child == 0) _exit(0);
        ASSERT_GT(child, 0);
        ASSERT_EQ(waitpid(child, nullptr, 0), child);
        const std::string shared = "kwcdi-" + uid + "-cdtracks";
        const std::string ended = "kwcdi-" + uid + "-" + std::to_string(child) + "-cdtracks";
        for (const std::string& name : {shared, ended}) {
            stale_.push_back(Expected() + "/" + name);
            fs::create_directories(stale_.back() + "/4b570001--1--1");
            std::ofstream(stale_.back() + "/4b570001--1--1/Track01.cda") << "RIFF";
        }
        running_ = Expected() + "/kwcdi-" + uid + "-" + std::to_string(getppid()) + "-cdtracks";
        fs::create_directories(running_);
        RunningShell::SetUp();
        if (HasFatalFailure()) return;
        Prefs_Get()->autonameCdTracks = TRUE;
        std::snprintf(Prefs_Get()->renderFolder, sizeof Prefs_Get()->renderFolder, "%s", media_.c_str());
    }
    void TearDown() override {
        RunningShell::TearDown();
        KwCdiImage_Reset();
        unsetenv("VANTOREL_VIRTUAL_CD");
        Restore("TMPDIR", tmpdir_);
        Restore("XDG_RUNTIME_DIR", runtime_);
    }
    static void Keep(const char* name, std::string* value) {
        const char* v = std::getenv(name);
        *value = v ? v : std::string("\x01");
    }
    static void Restore(const char* name, const std::string& value) {
        if (value == "\x01") unsetenv(name);
        else setenv(name, value.c_str(), 1);
    }
    // The folder the program's CD files are to go to in this environment.
    std::string Expected() const { return GetParam().runtimeFolder ? run_ : temp_; }

    cdmixed::MixedDisc disc_;
    std::string media_, temp_, run_, tmpdir_, runtime_, running_;
    std::vector<std::string> stale_;
};

TEST_P(CdLeftovers, AnExtractionLeavesNothingInTheTemporaryFoldersAfterExit) {
    tKWPROJECT* p = Project_GetCurrent();
    ASSERT_NE(p, nullptr);
    const LONG before = Project_GetTrackCount(p);
    g_leftoverScript = [](HWND dlg) {
        HWND drives = GetDlgItem(dlg, 3702);
        for (int i = 0, n = int(SendMessageA(drives, CB_GETCOUNT, 0, 0)); i < n; ++i) {
            char text[128] = {};
            SendMessageA(drives, CB_GETLBTEXT, WPARAM(i), LPARAM(text));
            if (std::strcmp(text, "Disc Image Recorder") == 0) SendMessageA(drives, CB_SETCURSEL, WPARAM(i), 0);
        }
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(3702, CBN_SELCHANGE), LPARAM(drives));
        LVITEMA item{};
        item.stateMask = LVIS_SELECTED;
        item.state = LVIS_SELECTED;
        SendDlgItemMessageA(dlg, 3710, LVM_SETITEMSTATE, 0, LPARAM(&item));
        kwtest::PumpMessages();
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(GetDlgItem(dlg, IDOK)));
    };
    SetTimer(nullptr, 0, 20, LeftoverExtractTick);
    EXPECT_EQ(Command(50704), 0);
    for (const std::string& box : shelltest::Boxes()) ADD_FAILURE() << "a box: " << box;
    BgOps_WaitUntilIdle();
    ASSERT_TRUE(shelltest::PumpUntil([&] { return Project_GetTrackCount(p) == before + 1; }));

    // While the program runs the drive's tracks are files in the folder the environment names.
    const std::vector<std::string> running = Contents(Expected());
    std::string cda;
    for (const std::string& name : running)
        if (name.size() > 12 && name.compare(name.size() - 12, 12, "/Track02.cda") == 0) cda = Expected() + "/" + name;
    EXPECT_FALSE(cda.empty()) << "no track file of the disc in " << Expected() << ":" << Joined(running);
    if (GetParam().runtimeFolder) {
        EXPECT_EQ(Contents(temp_), std::vector<std::string>{}) << Joined(Contents(temp_));
    }

    Exit();
    // The running instance's folder stays; what earlier runs left has gone too.
    EXPECT_TRUE(fs::exists(running_));
    fs::remove(running_);
    for (const std::string& folder : stale_) EXPECT_FALSE(fs::exists(folder)) << folder;
    EXPECT_EQ(Contents(temp_), std::vector<std::string>{}) << "left in TMPDIR:" << Joined(Contents(temp_));
    if (GetParam().runtimeFolder) {
        std::vector<std::string> ours;
        for (const std::string& name : Contents(run_))
            if (name.rfind("kwcdi", 0) == 0) ours.push_back(name);
        EXPECT_EQ(ours, std::vector<std::string>{}) << "left in the runtime folder:" << Joined(ours);
    }
    if (!cda.empty()) {
        EXPECT_FALSE(fs::exists(fs::path(cda).parent_path().parent_path())) << cda;
    }
    // The extracted song itself is the user's and stays.
    size_t waves = 0;
    for (const auto& f : fs::directory_iterator(media_)) waves += f.path().extension() == ".wav";
    EXPECT_EQ(waves, 1u);
}

INSTANTIATE_TEST_SUITE_P(Sessions, CdLeftovers,
                         ::testing::Values(Environment{"WithoutRuntimeFolder", false},
                                           Environment{"WithRuntimeFolder", true}),
                         [](const ::testing::TestParamInfo<Environment>& info) { return info.param.name; });

}  // namespace
