// Cut, copy and paste between two running programs, each the real frame with its main view:
// the other program is this test program started again in a helper role (they share the
// clipboard's store). A copies T1's event with envelopes following events, so T1 travels as a
// track item; B pastes it onto its own track on the same WAV file, or makes the track from the
// copied data, also after A has ended; a third program's damaged clip pastes nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/project/media/mediapool.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "app/shell/tests/mainviewrig.h"
#include "app/trackview/tvclip.h"
#include "app/trackview/tvcommands.h"
#include "app/trackview/tvtypes.h"
#include "kernel/foundation/bytefields.h"
#include "platform/clipboard.h"
#include "platform/memory.h"

extern char** environ;

namespace {

using mainviewtest::kBeat;

const char* Role() {
    const char* role = std::getenv("KW_CLIP_ROLE");
    return role ? role : "";
}

// Starts this program in a helper role with the extra environment and waits for it, answering
// the clipboard's requests meanwhile (a render is asked of the owner's window). 0 when the
// helper's tests passed.
int RunHelper(const std::string& role, const std::vector<std::string>& extra) {
    std::string filter = "--gtest_filter=ClipHelper.*";
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, filter.data(), nullptr};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.emplace_back("KW_TEST_SHARE_RUNTIME_DIR=1");
    env.emplace_back("KW_CLIP_ROLE=" + role);
    for (const std::string& e : extra) env.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, exe, nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    for (int waited = 0;; waited += 5) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) return -1;
        if (waited > 60000) {  // a helper that hangs fails the test instead of the run
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        kwtest::PumpMessages();
        usleep(5000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ClipInstances : public mainviewtest::MainView {
protected:
    void SetUp() override {
        if (*Role()) GTEST_SKIP() << "helper run";
        MainView::SetUp();
    }
    // T1's first event ([2, 4) beats) selected and copied with Ctrl+C.
    void CopyT1() {
        Prefs_Get()->setting10222 = 1;  // envelopes follow events: the track travels too
        Track_GetEvent(tracks[1], 0)->flags |= KWEVENT_FLAG_SELECTED;
        TvEdit_RebuildSelectedEvents(view);
        TvEdit_OnEditMessage(view, WM_COPY, 0, 0);
        ASSERT_EQ(GetClipboardOwner(), hwnd);
    }
    std::string WavOf(int track) const { return dir_ + "/T" + std::to_string(track) + ".wav"; }
};

// B has a track on the same WAV file at index 0: the paste lands there at B's cursor. Without
// it B makes the track from the copied data. A stays the owner and renders on request.
TEST_F(ClipInstances, BPastesWhatACopied) {
    ASSERT_NO_FATAL_FAILURE(CopyT1());
    EXPECT_EQ(RunHelper("match", {"KW_CLIP_WAV=" + WavOf(1)}), 0);
    EXPECT_EQ(RunHelper("create", {}), 0);
    // A's own project is as it was.
    EXPECT_EQ(Project_GetTrackCount(p), 3);
    EXPECT_EQ(Track_GetEventCount(tracks[1]), 3);
}

// A ends before B pastes: its clip was rendered as its view's window went and still pastes, on
// a track made from the copied data.
TEST_F(ClipInstances, BPastesAfterTheCopierEnded) {
    EXPECT_EQ(RunHelper("copy-and-exit", {"KW_KEEP_TEST_DIR=1"}), 0);
    EXPECT_EQ(GetClipboardOwner(), nullptr);
    ASSERT_TRUE(IsClipboardFormatAvailable(TvEdit_ClipFormat()));
    EXPECT_EQ(RunHelper("create", {}), 0);
}

// A third program puts a damaged clip on the clipboard (a count of 0x7FFFFFFF items, then an
// item naming 2^31 bytes without its zero): the paste takes nothing and the program goes on.
TEST_F(ClipInstances, ADamagedClipFromAThirdProgramPastesNothing) {
    EXPECT_EQ(RunHelper("hostile", {}), 0);
    ASSERT_TRUE(IsClipboardFormatAvailable(TvEdit_ClipFormat()));
    const LONG events = Track_GetEventCount(tracks[0]) + Track_GetEventCount(tracks[1]);
    view->cursor = 14 * kBeat;
    TvEdit_OnEditMessage(view, WM_PASTE, 0, 0);
    EXPECT_EQ(Project_GetTrackCount(p), 3);
    EXPECT_EQ(Track_GetEventCount(tracks[0]) + Track_GetEventCount(tracks[1]), events);
}

// A copied whole track and ended: its clip says so, and this program offers and runs "Paste
// into New Track" (from the lanes' menu and the frame's command) as it would for its own copy.
TEST_F(ClipInstances, WholeTracksFromAnotherProgramPasteIntoNewTracks) {
    EXPECT_EQ(RunHelper("tracks-and-exit", {"KW_KEEP_TEST_DIR=1"}), 0);
    ASSERT_EQ(GetClipboardOwner(), nullptr);
    int kind = 0;
    ASSERT_EQ(TvEdit_CanPaste(view, &kind), 1);
    EXPECT_EQ(kind, KWCLIP_TRACK);
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, 40205, "&Paste");
    AppendMenuA(menu, MF_STRING, 41169, "Paste into New &Track");
    TrackView_BuildContextMenu(view, nullptr, menu, 1);
    EXPECT_EQ(GetMenuState(menu, 40205, MF_BYCOMMAND) & MF_GRAYED, 0u);
    EXPECT_EQ(GetMenuState(menu, 41169, MF_BYCOMMAND) & MF_GRAYED, 0u);
    DestroyMenu(menu);
    SetFocus(hwnd);
    SendMessageA(frame_, WM_COMMAND, 41169, 0);
    kwtest::PumpMessages();
    ASSERT_EQ(Project_GetTrackCount(p), 4);
    tKWTRACK* made = nullptr;
    for (LONG i = 0; i < Project_GetTrackCount(p); ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        if (t != tracks[0] && t != tracks[1] && t != tracks[2]) made = t;
    }
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(Track_GetEventCount(made), 3);  // T1's three events came with it
    EXPECT_EQ(Track_GetEventCount(tracks[1]), 3);
}

// Events copied by another program are no tracks: the command stays greyed.
TEST_F(ClipInstances, EventsFromAnotherProgramKeepPasteIntoNewTrackGreyed) {
    EXPECT_EQ(RunHelper("copy-and-exit", {"KW_KEEP_TEST_DIR=1"}), 0);
    int kind = 0;
    ASSERT_EQ(TvEdit_CanPaste(view, &kind), 1);
    EXPECT_EQ(kind, KWCLIP_EVENT);
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, 40205, "&Paste");
    AppendMenuA(menu, MF_STRING, 41169, "Paste into New &Track");
    TrackView_BuildContextMenu(view, nullptr, menu, 1);
    EXPECT_EQ(GetMenuState(menu, 40205, MF_BYCOMMAND) & MF_GRAYED, 0u);
    EXPECT_NE(GetMenuState(menu, 41169, MF_BYCOMMAND) & MF_GRAYED, 0u);
    DestroyMenu(menu);
}

// The helper roles; they do nothing in a normal run.
class ClipHelper : public mainviewtest::MainView {
protected:
    void SetUp() override {
        if (!*Role()) GTEST_SKIP() << "not a helper run";
        const std::string role = Role();
        if (role == "hostile") return;  // needs no program
        MainView::SetUp();
    }
    void TearDown() override {
        if (*Role() && std::string(Role()) != "hostile") MainView::TearDown();
    }
};

TEST_F(ClipHelper, Role) {
    const std::string role = Role();
    if (role == "hostile") {
        std::vector<BYTE> bytes(KWCLIP_HEADER_BYTES + KWCLIP_ITEM_BYTES + 4, 0);
        kwbytes::PutLE32(bytes.data(), KWCLIP_HEADER);
        kwbytes::PutLE32(bytes.data() + 4, KWCLIP_EVENT);
        kwbytes::PutLE32(bytes.data() + 8, 0x7FFFFFFFu);
        BYTE* item = bytes.data() + KWCLIP_HEADER_BYTES;
        kwbytes::PutLE32(item, KWCLIP_TRACK);
        kwbytes::PutLE32(item + 104, 0x80000000u);  // the name's size
        std::memcpy(item + KWCLIP_ITEM_BYTES, "abcd", 4);
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
        std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
        GlobalUnlock(block);
        ASSERT_TRUE(OpenClipboard(nullptr));
        EmptyClipboard();
        EXPECT_NE(SetClipboardData(TvEdit_ClipFormat(), block), nullptr);
        CloseClipboard();
        return;
    }
    if (role == "copy-and-exit") {
        Prefs_Get()->setting10222 = 1;
        Track_GetEvent(tracks[1], 0)->flags |= KWEVENT_FLAG_SELECTED;
        TvEdit_RebuildSelectedEvents(view);
        TvEdit_OnEditMessage(view, WM_COPY, 0, 0);
        ASSERT_EQ(GetClipboardOwner(), hwnd);
        return;  // the program ends in TearDown
    }
    if (role == "tracks-and-exit") {
        tracks[1]->flags |= KWTRACK_FLAG_SELECTED;
        view->focusArea = KWTV_PANE_TRACKLIST;  // a copy in the track list takes whole tracks
        TvEdit_OnEditMessage(view, WM_COPY, 0, 0);
        ASSERT_EQ(GetClipboardOwner(), hwnd);
        return;
    }
    // B: the paste at 14 beats on the focus track 0.
    if (role == "match") {
        tKWMEDIA* media = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, std::getenv("KW_CLIP_WAV"), &media, 0, nullptr), S_OK);
        ASSERT_EQ(Cmd_ReplaceTrackMedia(tracks[0], media, KWTRACKTYPE_LOOP, nullptr, FALSE, FALSE), S_OK);
        BgOps_WaitUntilIdle();
    }
    view->cursor = 14 * kBeat;
    view->focusTrack = 0;
    ASSERT_EQ(TvEdit_OnEditMessage(view, TVM_CANPASTE, 0, 0), 1);
    TvEdit_OnEditMessage(view, WM_PASTE, 0, 0);
    kwtest::PumpMessages();
    if (role == "match") {
        EXPECT_EQ(Project_GetTrackCount(p), 3);
        ASSERT_EQ(Track_GetEventCount(tracks[0]), 5);
        tKWEVENT* pasted = Track_GetEvent(tracks[0], 4);
        EXPECT_EQ(pasted->start, 14 * kBeat);
        EXPECT_EQ(Event_GetLengthTicks(pasted), 2 * kBeat);
        EXPECT_TRUE(pasted->flags & KWEVENT_FLAG_SELECTED);
        TrackView_Redraw(view, 1);
        kwtest::PumpMessages();
        kwtest::SaveScreenPng(kwtest::ScreenshotDir("shell") + "/clip_instance_b_after_paste.png");
    } else {
        ASSERT_EQ(Project_GetTrackCount(p), 4);
        tKWTRACK* made = Project_GetTrack(p, 0);
        EXPECT_NE(made, tracks[0]);
        ASSERT_EQ(Track_GetEventCount(made), 1);
        EXPECT_EQ(Track_GetEvent(made, 0)->start, 14 * kBeat);
    }
}

}  // namespace
