// Drag and drop routing on the running frame: files dragged in from the desktop (the window
// system's injected phases) reach stub panes with the drag codes 0 to 4 (over, leave when the
// drag moves on, right and left drops, in-program drags), files that can only be opened and the
// frame's own background, a project dropped with media (opened, the rest offered to the pane),
// WM_DROPFILES with its message when nothing takes the files, long names kept whole, and media
// dropped on the track view becoming a track.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/project/files/projwriter.h"
#include "app/project/media/bgops.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/shell_services.h"
#include "app/shell/dragdrop.h"
#include "app/shell/tests/shellrig.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "platform/shellapi.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/tools.h"

namespace {

using shelltest::Boxes;
using shelltest::PumpUntil;
using shelltest::RunningShell;

// Two stub panes side by side over the frame's top-left corner; each logs its drag calls.
struct StubPane {
    const char* name;
    LONG id;
    HWND window;
    bool hasDrag;
};
std::vector<StubPane> g_panes;
std::vector<std::string> g_log;

void* StubFromWindow(FrameContext*, HWND window) {
    for (StubPane& p : g_panes)
        if (p.window == window) return &p;
    return nullptr;
}
LONG StubId(void* pane) {
    return static_cast<StubPane*>(pane)->id;
}
LONG_PTR StubDrag(void* pane, OpenList* list, int x, int y, int code, BOOL* has) {
    auto* p = static_cast<StubPane*>(pane);
    *has = p->hasDrag;
    if (!p->hasDrag) return 0;
    std::string entry = std::string(p->name) + " " + std::to_string(code);
    if (list) {
        entry += " [";
        for (const OpenListEntry& e : list->entries) {
            const std::string f = e.path;
            entry += f.substr(f.find_last_of('/') + 1) + ";";
        }
        entry += "]";
    }
    if (code != 1) entry += " @" + std::to_string(x) + "," + std::to_string(y);
    g_log.push_back(entry);
    return code == 0 ? 32512 : 1;
}
constexpr FramePaneHooks kStubHooks = {StubFromWindow, StubId, StubDrag};

class Drops : public RunningShell {
protected:
    void SetUp() override {
        // Files are classified by what they hold: media are sine waves through the WAV reader.
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        RunningShell::SetUp();
        if (HasFatalFailure()) return;
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "StubPane";
        RegisterClassA(&wc);
        g_panes = {{"A", 5, nullptr, true}, {"B", 6, nullptr, true}, {"C", 7, nullptr, false}};
        for (size_t i = 0; i < g_panes.size(); ++i) {
            g_panes[i].window = CreateWindowExA(0, "StubPane", "", WS_CHILD | WS_VISIBLE, 100 + 200 * int(i), 100, 150,
                                                150, frame_, nullptr, nullptr, nullptr);
            SetWindowPos(g_panes[i].window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        }
        shellHooks_ = Frame_GetPaneHooks();
        Frame_SetPaneHooks(&kStubHooks);
        g_log.clear();
        dir_ = kwtest::MakeTempDir("drops");
        for (const char* name : {"loop.wav", "beat.wav", "a.wav", "b.wav", "tune.wav"}) Wav(M(name));
        Write("notes.xyz", "nothing a reader takes");
        Write("readme.xyz", "nothing a reader takes");
        tKWPROJECT* p = Project_Create();
        ASSERT_EQ(ProjFile_SaveToPath(p, M("song.trd").c_str(), 0, nullptr), S_OK);
        Project_Destroy(p, FALSE);
    }
    void Write(const char* name, const char* text) { std::ofstream(M(name)) << text; }
    static void Wav(const std::string& path) {
        ASSERT_TRUE(kwtest::SoxMake(path, "-n -r 8000 -c 1 -b 16", "synth 0.1 sine 200")) << path;
    }
    std::string M(const std::string& name) const { return dir_ + "/" + name; }
    void TearDown() override {
        Frame_SetPaneHooks(shellHooks_);
        for (StubPane& p : g_panes) DestroyWindow(p.window);
        g_panes.clear();
        RunningShell::TearDown();
        MediaPool_DestroyGlobal();
    }
    // The screen point at (x, y) inside stub pane `i`.
    POINT At(int i, int x = 20, int y = 20) {
        POINT pt{x, y};
        ClientToScreen(g_panes[static_cast<size_t>(i)].window, &pt);
        return pt;
    }
    DWORD Drag(int phase, POINT pt, DWORD keys = MK_LBUTTON, const std::vector<std::string>& files = {}) {
        const DWORD effect = kwplat::WinInjectFileDrag(phase, files, pt.x, pt.y, keys);
        kwtest::PumpMessages();
        return effect;
    }
    std::string At(POINT pt) { return "@" + std::to_string(pt.x) + "," + std::to_string(pt.y); }
    const FramePaneHooks* shellHooks_ = nullptr;  // the dock host's, installed with the frame
    std::string dir_;
};

TEST_F(Drops, PanesSeeOverLeaveAndDropCodesAsTheDragMoves) {
    const std::vector<std::string> files = {M("loop.wav"), M("beat.wav")};
    const POINT a = At(0), a2 = At(0, 30, 40), b = At(1);
    EXPECT_EQ(Drag(kwplat::kFileDragEnter, a, MK_LBUTTON, files), DROPEFFECT_COPY);
    EXPECT_EQ(Drag(kwplat::kFileDragOver, a2), DROPEFFECT_COPY);
    EXPECT_EQ(Drag(kwplat::kFileDragOver, b), DROPEFFECT_COPY);  // A is told it lost the drag first
    EXPECT_EQ(Drag(kwplat::kFileDragDrop, b, MK_RBUTTON), DROPEFFECT_COPY);
    const std::vector<std::string> expect = {
        "A 0 [loop.wav;beat.wav;] " + At(a),  "A 0 [loop.wav;beat.wav;] " + At(a2),
        "A 1",                                "B 0 [loop.wav;beat.wav;] " + At(b),
        "B 2 [loop.wav;beat.wav;] " + At(b),  // the right button: the pane shows its menu
    };
    EXPECT_EQ(g_log, expect);
    EXPECT_EQ(context_->dragPane, nullptr);
    EXPECT_EQ(context_->dragSourcePane, 0);
    // The left button gives code 3; leaving tells the pane code 1.
    g_log.clear();
    Drag(kwplat::kFileDragEnter, a, MK_LBUTTON, files);
    Drag(kwplat::kFileDragDrop, a);
    EXPECT_EQ(g_log.back(), "A 3 [loop.wav;beat.wav;] " + At(a));
    g_log.clear();
    Drag(kwplat::kFileDragEnter, a, MK_LBUTTON, files);
    Drag(kwplat::kFileDragLeave, a);
    EXPECT_EQ(g_log, (std::vector<std::string>{"A 0 [loop.wav;beat.wav;] " + At(a), "A 1"}));
}

TEST_F(Drops, NothingTakesDragsOverTheFrameOrAPaneWithoutADragRoutine) {
    const std::vector<std::string> files = {M("loop.wav")};
    // A pane without a drag routine, then the frame's own background beside the panes.
    EXPECT_EQ(Drag(kwplat::kFileDragEnter, At(2), MK_LBUTTON, files), DROPEFFECT_NONE);
    POINT background{1, 1};
    ClientToScreen(frame_, &background);
    const HWND under = WindowFromPoint(background);
    if (under == frame_) {
        EXPECT_EQ(Drag(kwplat::kFileDragOver, background), DROPEFFECT_NONE);
    }
    EXPECT_EQ(Drag(kwplat::kFileDragDrop, At(2)), DROPEFFECT_COPY);  // accepted at entry, taken by nobody
    EXPECT_TRUE(g_log.empty());
    // Files that can only be opened show the open cursor everywhere and never reach a pane.
    EXPECT_EQ(Frame_RouteDragOver(context_, nullptr, -100000, -100000), kCursorNo);
    OpenList* list = nullptr;
    OpenList_AddFile(&list, M("song.trd").c_str());
    ASSERT_EQ(Frame_EvaluateDraggedFiles(context_, list, kDragSourceOutside, FALSE), 1);
    EXPECT_TRUE(context_->dragOpenOnly);
    const POINT a = At(0);
    EXPECT_EQ(Frame_RouteDragOver(context_, list, a.x, a.y), kCursorOpenOnly);
    Frame_RouteDragLeave(context_);
    OpenList_Free(list);
    EXPECT_TRUE(g_log.empty());
    // Files of no kind the program knows are refused at entry.
    EXPECT_EQ(Drag(kwplat::kFileDragEnter, a, MK_LBUTTON, {M("notes.xyz")}), DROPEFFECT_NONE);
    Drag(kwplat::kFileDragLeave, a);
    EXPECT_TRUE(g_log.empty());
}

TEST_F(Drops, AProjectDroppedWithMediaIsOpenedAndTheRestGoesToThePane) {
    const POINT a = At(0);
    Write("fx.dll", "MZ");
    Drag(kwplat::kFileDragEnter, a, MK_LBUTTON, {M("a.wav"), M("song.trd"), M("fx.dll"), M("b.wav")});
    Drag(kwplat::kFileDragDrop, a);
    ASSERT_TRUE(PumpUntil([] { return !BgOps_IsBusy(); }));
    EXPECT_EQ(std::string(Project_GetFileName(Project_GetCurrent())), M("song.trd"));
    EXPECT_EQ(g_log.back(), "A 3 [a.wav;fx.dll;b.wav;] " + At(a));
}

TEST_F(Drops, InProgramDragsAskThePaneUnderThePoint) {
    const POINT a = At(0), c = At(2);
    EXPECT_EQ(Frame_RouteInternalDrag(context_, a.x, a.y), 1);
    EXPECT_EQ(Frame_RouteInternalDrag(context_, c.x, c.y), 0);  // no drag routine
    POINT background{1, 1};
    ClientToScreen(frame_, &background);
    if (WindowFromPoint(background) == frame_) {
        EXPECT_EQ(Frame_RouteInternalDrag(context_, background.x, background.y), 0);
    }
    EXPECT_EQ(g_log, (std::vector<std::string>{"A 4 " + At(a)}));
}

TEST_F(Drops, WmDropFilesRoutesTheFilesAndSaysWhenNothingCouldBeOpened) {
    const std::string wav = M("a.wav");
    const char* files[] = {wav.c_str()};
    POINT client = At(1);
    ScreenToClient(frame_, &client);
    SendMessageA(frame_, WM_DROPFILES, reinterpret_cast<WPARAM>(DragCreateDropBlock(files, 1, client, FALSE)), 0);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0], "B 3 [a.wav;] " + At(At(1)));
    EXPECT_TRUE(Boxes().empty());
    const std::string readme = M("readme.xyz");
    const char* unknown[] = {readme.c_str()};
    SendMessageA(frame_, WM_DROPFILES, reinterpret_cast<WPARAM>(DragCreateDropBlock(unknown, 1, client, FALSE)), 0);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], "None of the files dropped on TREL could be opened.");
    // A name longer than media names may be (260 bytes in all) is not cut into another file's
    // name: it stays whole and cannot be opened.
    const std::string fileName = std::string(200, 'y') + ".wav";
    const std::string longName = M(std::string(200, 'x') + "/" + fileName);
    std::filesystem::create_directories(M(std::string(200, 'x')));
    Wav(longName);
    const char* longFiles[] = {longName.c_str()};
    g_log.clear();
    SendMessageA(frame_, WM_DROPFILES, reinterpret_cast<WPARAM>(DragCreateDropBlock(longFiles, 1, client, FALSE)), 0);
    EXPECT_EQ(Boxes().size(), 2u);
    for (const std::string& entry : g_log) EXPECT_NE(entry.find(fileName), std::string::npos) << "the whole name";
}

TEST_F(Drops, MediaDroppedOnTheTrackViewReachItsDragRoutine) {
    Frame_SetPaneHooks(shellHooks_);  // among the dock's panes the track view keeps its own routine
    ASSERT_NE(shellHooks_, Frame_TrackViewPaneHooks());
    // Over the track area, near its bottom right corner (the view's bars lie below and beside it).
    TrackViewWnd* view = TrackView_GetMainView();
    ASSERT_NE(view, nullptr);
    const RECT area = view->trackArea.pane.rect;
    POINT pt{area.right - 40, area.bottom - 40};
    ClientToScreen(context_->trackViewWindow, &pt);
    EXPECT_EQ(Drag(kwplat::kFileDragEnter, pt, MK_LBUTTON, {M("tune.wav")}), DROPEFFECT_COPY);
    EXPECT_EQ(Drag(kwplat::kFileDragDrop, pt), DROPEFFECT_COPY);
    ASSERT_TRUE(PumpUntil([] { return !BgOps_IsBusy(); }));
    tKWPROJECT* p = Project_GetCurrent();
    ASSERT_EQ(Project_GetTrackCount(p), 1);
    EXPECT_STREQ(Project_GetTrack(p, 0)->name, "tune");
}

}  // namespace
