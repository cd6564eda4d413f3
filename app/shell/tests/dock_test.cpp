// Tests of the docking panes and the frame layout: the stored pane layout's byte form, the
// built-in layout and hostile settings read back (wrong sizes, damaged rows, rectangles off the
// screen, foreign open commands); and on the headless screen the running frame: panes that
// dock, float, join groups as tabs, follow the gripper drag and dock again, collapse the bottom
// area with the splitter, close in one pass, and reopen as stored at the next start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/project/media/mediapool.h"
#include "app/chrome/dock.h"
#include "app/shell/dragdrop.h"
#include "app/shell/frame.h"
#include "app/shell/shell.h"
#include "app/shell/standins.h"
#include "app/shell/tests/shellrig.h"
#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/msgbox.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/module.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/tools.h"
#include "testing/wintest.h"

namespace {

RECT Screen() {
    return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

// Docked rows are kept inside a maximised frame's dock host, floating ones on the screen.
RECT Bounds(DWORD flags) {
    RECT r = Screen();
    if ((flags & kPaneKindMask) == kPaneDocked) {
        r.right = std::max(r.right, GetSystemMetrics(SM_CXMAXIMIZED));
        r.bottom = std::max(r.bottom, GetSystemMetrics(SM_CYMAXIMIZED));
    }
    return r;
}

std::vector<BYTE> Encode(const PaneLayout& layout) {
    std::vector<BYTE> bytes(kPaneLayoutSize);
    Dock_EncodeLayout(layout, bytes.data());
    return bytes;
}

std::vector<BYTE> StoredLayout(HKWMETRIC settings) {
    std::vector<BYTE> bytes(kPaneLayoutSize + 16);
    bytes.resize(KwGetMetricBinary(settings, kSetPaneLayout, bytes.data(), static_cast<DWORD>(bytes.size())));
    return bytes;
}

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VANTOREL_REGISTRY_DIR", kwtest::MakeTempDir("registry").c_str(), 1);
        ASSERT_EQ(KwMetric_Open(&settings_, "TREL", kAppVersion, nullptr), S_OK);
        Dock_BuildDefaultLayout(&builtIn_, 1280, 400, 64, FALSE);
    }
    void TearDown() override { KwMetric_Close(settings_); }
    PaneLayout Read() {
        PaneLayout out{};
        stored_ = Dock_ReadLayout(settings_, kSetPaneLayout, builtIn_, Screen(), &out);
        return out;
    }
    HKWMETRIC settings_ = nullptr;
    PaneLayout builtIn_{};
    BOOL stored_ = FALSE;
};

TEST_F(Settings, RowsAreStoredFieldByFieldLittleEndian) {
    PaneRow row{};
    row.openCommand = 40413;
    row.flags = 0x00100023;
    row.position = 0x0190211C;
    row.dockedWidth = -2;
    row.dockedHeight = 320;
    row.placement.length = 44;
    row.placement.showCmd = SW_SHOWNORMAL;
    row.placement.ptMinPosition = POINT{-1, -1};
    row.placement.rcNormalPosition = RECT{10, 20, 410, 220};
    BYTE bytes[kPaneRowSize];
    Dock_EncodeRow(row, bytes);
    using kwbytes::GetLE32;
    EXPECT_EQ(GetLE32(bytes + 0), 40413u);
    EXPECT_EQ(GetLE32(bytes + 4), 0x00100023u);
    EXPECT_EQ(GetLE32(bytes + 8), 0x0190211Cu);
    EXPECT_EQ(GetLE32(bytes + 12), 0xFFFFFFFEu);
    EXPECT_EQ(GetLE32(bytes + 16), 320u);
    EXPECT_EQ(GetLE32(bytes + 20), 44u);                   // the placement's length
    EXPECT_EQ(GetLE32(bytes + 28), 1u);                    // its show command
    EXPECT_EQ(GetLE32(bytes + 32), 0xFFFFFFFFu);           // the minimised position
    EXPECT_EQ(GetLE32(bytes + 48), 10u);                   // the normal rectangle
    EXPECT_EQ(GetLE32(bytes + 60), 220u);
    PaneRow back{};
    Dock_DecodeRow(bytes, &back);
    BYTE again[kPaneRowSize];
    Dock_EncodeRow(back, again);
    EXPECT_EQ(0, std::memcmp(bytes, again, sizeof bytes));
}

TEST_F(Settings, BuiltInLayoutPlacesExplorerAndMixerGroups) {
    const PaneRow* r = builtIn_.rows;
    EXPECT_EQ(r[1].openCommand, 40411u);
    EXPECT_EQ(r[1].position, 0x3Du);
    EXPECT_EQ(r[2].openCommand, 0u);
    EXPECT_EQ(r[3].openCommand, 40413u);
    const LONG x = 1280 - 15 - 64 - 11;
    EXPECT_EQ(r[3].position, 0x12Du | static_cast<DWORD>(x) << 16);
    EXPECT_EQ(r[3].placement.rcNormalPosition.left, x);
    EXPECT_EQ(r[3].placement.rcNormalPosition.bottom, 400);
    EXPECT_EQ(r[5].flags, 1u);
    for (int id : {0, 6, 7, 8, 9, 10}) EXPECT_EQ(r[id].flags, 0u) << id;
    for (const PaneRow& row : builtIn_.rows) EXPECT_EQ(row.placement.length, 44u);
    PaneLayout extra{};
    Dock_BuildDefaultLayout(&extra, 1280, 400, 64, TRUE);
    EXPECT_EQ(extra.rows[9].position, 0x211Du);
    EXPECT_EQ(extra.rows[10].position, 0x0190211Cu);
}

TEST_F(Settings, AStoredLayoutReadsBackByteForByte) {
    PaneLayout layout = builtIn_;
    layout.rows[3].flags = 1;  // the mixer floats
    layout.rows[3].placement.rcNormalPosition = RECT{200, 150, 640, 470};
    layout.rows[2].openCommand = 40412;
    ASSERT_EQ(Dock_WriteLayout(settings_, kSetPaneLayout, layout), S_OK);
    const std::vector<BYTE> written = StoredLayout(settings_);
    ASSERT_EQ(written.size(), kPaneLayoutSize);
    EXPECT_EQ(written, Encode(layout));
    const PaneLayout back = Read();
    EXPECT_TRUE(stored_);
    EXPECT_EQ(Encode(back), written);
}

TEST_F(Settings, ALayoutOfAnyOtherSizeIsTheBuiltInOne) {
    for (DWORD size : {0u, 1u, 63u, 703u, 705u, 1408u}) {
        std::vector<BYTE> junk(size, 0x5A);
        if (size) {
            ASSERT_EQ(KwSetMetricBinary(settings_, kSetPaneLayout, junk.data(), size), S_OK);
        }
        const PaneLayout back = Read();
        EXPECT_FALSE(stored_) << size;
        EXPECT_EQ(Encode(back), Encode(builtIn_)) << size;
    }
}

TEST_F(Settings, DamagedRowsTakeTheBuiltInRowAndRectanglesStayOnTheScreen) {
    const RECT screen = Screen();
    PaneLayout layout = builtIn_;
    layout.rows[1].placement.length = 43;                                // damaged
    layout.rows[2].placement.length = 0xFFFFFFFF;                        // damaged
    layout.rows[4].placement.showCmd = 0x7FFFFFFF;                       // damaged
    layout.rows[5].placement.rcNormalPosition = RECT{300, 300, 100, 100};  // inverted
    layout.rows[3].flags = 1;
    layout.rows[3].placement.rcNormalPosition = RECT{-90000, 80000, -89600, 80300};  // far off the screen
    layout.rows[6] = builtIn_.rows[1];
    layout.rows[6].flags = 3;
    layout.rows[6].openCommand = 40113;  // not this pane's command: it would end the program
    layout.rows[6].placement.rcNormalPosition = RECT{0, 0, 2000000000, 2000000000};
    layout.rows[6].dockedWidth = -7;
    layout.rows[6].dockedHeight = 1 << 30;
    layout.rows[7] = layout.rows[6];
    layout.rows[7].openCommand = 40417;  // its own: kept
    ASSERT_EQ(Dock_WriteLayout(settings_, kSetPaneLayout, layout), S_OK);
    const PaneLayout back = Read();
    ASSERT_TRUE(stored_);
    for (int id : {1, 2, 4, 5}) {
        BYTE a[kPaneRowSize], b[kPaneRowSize];
        Dock_EncodeRow(back.rows[id], a);
        Dock_EncodeRow(builtIn_.rows[id], b);
        EXPECT_EQ(0, std::memcmp(a, b, sizeof a)) << id;
    }
    const RECT& floating = back.rows[3].placement.rcNormalPosition;
    EXPECT_EQ(floating.right - floating.left, 400);
    EXPECT_EQ(floating.bottom - floating.top, 300);
    EXPECT_GE(floating.left, screen.left);
    EXPECT_LE(floating.right, screen.right);
    EXPECT_LE(floating.bottom, screen.bottom);
    const PaneRow& huge = back.rows[6];
    const RECT bounds = Bounds(huge.flags);
    EXPECT_EQ(huge.openCommand, 0u);
    EXPECT_EQ(huge.placement.rcNormalPosition.right, bounds.right);
    EXPECT_EQ(huge.placement.rcNormalPosition.bottom, bounds.bottom);
    EXPECT_EQ(huge.dockedWidth, 0);
    EXPECT_EQ(huge.dockedHeight, bounds.bottom);
    EXPECT_EQ(back.rows[7].openCommand, 40417u);
}

TEST_F(Settings, RandomLayoutsReadWithoutHarm) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<BYTE> junk(kPaneLayoutSize);
        for (BYTE& b : junk) b = static_cast<BYTE>(rng());
        // Half the rounds with plausible lengths, so that the rows' checks are reached.
        if (round % 2)
            for (int i = 0; i < kPaneLayoutRows; ++i) kwbytes::PutLE32(junk.data() + i * kPaneRowSize + 20, 44);
        ASSERT_EQ(KwSetMetricBinary(settings_, kSetPaneLayout, junk.data(), kPaneLayoutSize), S_OK);
        const PaneLayout back = Read();
        for (int id = 0; id < kPaneLayoutRows; ++id) {
            const PaneRow& row = back.rows[id];
            EXPECT_TRUE(row.openCommand == 0 || row.openCommand == Dock_OpenCommand(id));
            if (row.placement.length == 0) continue;
            ASSERT_EQ(row.placement.length, 44u);
            const RECT screen = Bounds(row.flags);
            const RECT& r = row.placement.rcNormalPosition;
            EXPECT_LE(r.right - r.left, screen.right);
            EXPECT_LE(r.bottom - r.top, screen.bottom);
            EXPECT_GE(r.right - r.left, 0);
            EXPECT_GE(r.left, 0);
            EXPECT_LE(r.right, screen.right);
            EXPECT_LE(row.dockedHeight, screen.bottom);
        }
    }
}

// ---- The running frame --------------------------------------------------------------------

int AnswerBox(void* data, HWND, const char* text, const char*, unsigned flags) {
    static_cast<std::vector<std::string>*>(data)->emplace_back(text);
    return KwMsgBox_UnattendedAnswer(flags);
}

using shelltest::PumpUntil;

// A pane of a test type: it counts its routines and may refuse to close.
struct Probe {
    int attached = 0;
    int detached = 0;
    int destroyed = 0;
    int changing = 0;
    int cancels = 0;
    bool refuseClose = false;
    bool failCreate = false;     // the window's WM_CREATE fails
    HRESULT createResult = S_OK; // the descriptor's create routine
    int closeAlso = 0;           // a pane id the probe closes along with itself
    std::vector<UINT> seen;      // the key and cursor messages its procedure got
};
Probe g_probe;

LRESULT ProbeProc(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE && g_probe.failCreate) return -1;
    if (message == WM_CLOSE && g_probe.closeAlso && g_app.context->panes[g_probe.closeAlso])
        Dock_DestroyPane(g_app.context->panes[g_probe.closeAlso]);
    if (message == WM_CLOSE && g_probe.refuseClose) return 0;
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) ++g_probe.cancels;
    if ((message >= WM_KEYDOWN && message <= WM_KEYLAST) || message == WM_SETCURSOR) g_probe.seen.push_back(message);
    return DefWindowProcA(pane->window, message, wParam, lParam);
}
void ProbeAttach(PaneRecord*, HWND window) {
    ++(window ? g_probe.attached : g_probe.detached);
}
void ProbeDestroy(PaneRecord*) {
    ++g_probe.destroyed;
}
HRESULT ProbeCreate(const PaneDescriptor*, PaneRecord*, WINDOWPLACEMENT*, LPARAM) {
    return g_probe.createResult;
}
void ProbeChanging(PaneRecord*, BOOL, BOOL) {
    ++g_probe.changing;
}
const PaneDescriptor kProbe = {ProbeProc, ProbeAttach,   ProbeCreate, ProbeDestroy, nullptr,
                               nullptr,   ProbeChanging, nullptr,     nullptr};

// A pane type whose drag routine records the codes it is given.
std::vector<int> g_dragCodes;
LRESULT DropProbeDrag(PaneRecord*, OpenList*, int, int, int code) {
    g_dragCodes.push_back(code);
    return code == 0 ? 32512 : 1;  // the arrow: the drop is welcome
}
const PaneDescriptor kDropProbe = {ProbeProc,     nullptr, nullptr, nullptr, nullptr,
                                   DropProbeDrag, nullptr, nullptr, nullptr};

// Pane types that record what the frame tells them; one closes itself, or the pane `closeAlso`
// names, when told of a change.
struct Told {
    std::vector<int> changes;  // pane ids, in the order told
    std::vector<int> skins;
    int closeAlso = -1;
};
Told g_told;
void TellChange(PaneRecord* pane, DWORD, DWORD) {
    g_told.changes.push_back(pane->id);
    if (g_told.closeAlso >= 0 && g_app.context->panes[g_told.closeAlso]) {
        Dock_DestroyPane(g_app.context->panes[g_told.closeAlso]);
        g_told.closeAlso = -1;
    }
}
void TellSkin(PaneRecord* pane, LONG) {
    g_told.skins.push_back(pane->id);
}
void CloseWhenTold(PaneRecord* pane, DWORD ui, DWORD project) {
    TellChange(pane, ui, project);
    Dock_DestroyPane(pane);
}
const PaneDescriptor kToldProbe = {ProbeProc, nullptr, nullptr,    nullptr, nullptr,
                                   nullptr,   nullptr, TellChange, TellSkin};
const PaneDescriptor kClosingProbe = {ProbeProc, nullptr, nullptr,       nullptr, nullptr,
                                      nullptr,   nullptr, CloseWhenTold, TellSkin};

int TimesTold(const std::vector<int>& told, int id) {
    return static_cast<int>(std::count(told.begin(), told.end(), id));
}

class Docking : public ::testing::Test {
protected:
    void SetUp() override {
        registry_ = kwtest::MakeTempDir("registry");
        setenv("VANTOREL_REGISTRY_DIR", registry_.c_str(), 1);
        g_probe = Probe{};
    }
    void Start() {
        App_SetMsgBoxHook(AnswerBox, &boxes_);
        App_SetArguments({"trel40", "/NOLOGO"});
        frame_ = App_Init(GetModuleHandleA(nullptr), SW_SHOWNORMAL);
        ASSERT_NE(frame_, nullptr) << (boxes_.empty() ? "" : boxes_[0]);
        ASSERT_TRUE(PumpUntil([] { return (g_app.flags & kAppFrameStarted) != 0; }));
        c_ = g_app.context;
        d_ = c_->dock;
        ASSERT_NE(d_, nullptr);
        ASSERT_NE(d_->host, nullptr);
    }
    int Close() {
        PostMessageA(frame_, WM_COMMAND, kCmdIdExit, 0);
        const int code = App_RunMessageLoop();
        App_Shutdown(GetModuleHandleA(nullptr), code);
        frame_ = nullptr;
        return code;
    }
    void TearDown() override {
        if (frame_) {
            DestroyWindow(frame_);
            App_Shutdown(GetModuleHandleA(nullptr), 0);
        }
        App_SetMsgBoxHook(nullptr, nullptr);
    }
    PaneRecord* Pane(int id) { return c_->panes[id]; }
    bool InHost(PaneRecord* p) { return DockHost_GroupOf(d_->host, p) >= 0; }
    static bool Floating(PaneRecord* p) { return (p->flags & kPaneKindMask) == kPaneFloating; }
    void Command(UINT command, UINT notification = 0) {
        SendMessageA(frame_, WM_COMMAND, MAKEWPARAM(command, notification), 0);
    }
    RECT WindowRect(HWND w) {
        RECT r;
        GetWindowRect(w, &r);
        return r;
    }
    // A client point of `w` as the lParam of its mouse messages.
    static LPARAM At(int x, int y) { return MAKELPARAM(x, y); }

    std::string registry_;
    std::vector<std::string> boxes_;
    HWND frame_ = nullptr;
    FrameContext* c_ = nullptr;
    DockFrame* d_ = nullptr;
};

TEST_F(Docking, StartUpOpensTheBuiltInPanesDockedInTheirGroups) {
    Start();
    PaneRecord* explorer = Pane(1);
    PaneRecord* mixer = Pane(3);
    ASSERT_NE(explorer, nullptr);
    ASSERT_NE(mixer, nullptr);
    EXPECT_EQ(Pane(2), nullptr);
    EXPECT_EQ(DockHost_GroupCount(d_->host), 2);
    EXPECT_EQ(DockHost_GroupOf(d_->host, explorer), 0);
    EXPECT_EQ(DockHost_GroupOf(d_->host, mixer), 1);
    EXPECT_EQ(GetParent(explorer->window), d_->host->window);
    EXPECT_TRUE(IsWindowVisible(explorer->window));
    EXPECT_EQ(Frame_PaneFromWindow(explorer->window), explorer);
    EXPECT_EQ(Frame_FindPane(3), mixer);
    // The layout: track view above, the dock host under it, the status bar at the bottom.
    RECT client;
    GetClientRect(frame_, &client);
    const RECT tv = WindowRect(c_->trackViewWindow), host = WindowRect(d_->host->window),
               status = WindowRect(c_->statusBar);
    EXPECT_LT(tv.bottom, host.top);
    EXPECT_LE(host.bottom, status.top);
    EXPECT_EQ(host.bottom - host.top, d_->bottomHeight - 2);
    // The explorer's group keeps its docked width, the mixer's takes the rest.
    const RECT e = WindowRect(explorer->window), m = WindowRect(mixer->window);
    EXPECT_EQ(e.right - e.left, 500);
    EXPECT_EQ(m.left, e.right + 7);
    EXPECT_EQ(m.right, host.right - 1);
    for (int i = 0; i < 20; ++i, Sleep(5)) kwtest::PumpMessages();
    EXPECT_TRUE(kwtest::SaveWindowPng(frame_, (kwtest::TestRoot() + "/trel40_dock_docked.png").c_str()));
    EXPECT_EQ(Close(), 0);
    EXPECT_TRUE(boxes_.empty()) << boxes_[0];
}

// Every pane of the program opens and closes by its id through the owners the start-up
// registered; an open pane is brought back, not made twice.
TEST_F(Docking, EveryPaneOpensAndClosesByItsId) {
    Start();
    struct Case {
        int id;
        const char* name;
    };
    const Case cases[] = {{1, "explorer"},       {2, "chopper"},         {3, "mixer"},   {4, "video"},
                          {5, "plug-in window"}, {6, "track properties"}, {7, "panner"}, {8, "soft synth"},
                          {9, "plug-in explorer"}, {10, "time display"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PaneRecord* opened = Dock_OpenPaneById(c_, k.id, FALSE);
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(Pane(k.id), opened);
        EXPECT_NE(opened->window, nullptr);
        EXPECT_EQ(Dock_OpenPaneById(c_, k.id, FALSE), opened);
        Dock_OpenPaneById(c_, k.id, TRUE);
        kwtest::PumpMessages();
        EXPECT_EQ(Pane(k.id), nullptr);
    }
    // The MIDI FX pane opens only on a track; by its id it is not made.
    EXPECT_EQ(Dock_OpenPaneById(c_, 11, FALSE), nullptr);
    EXPECT_EQ(Pane(11), nullptr);
    // Ids without an owner or outside the table open nothing and take no owner.
    EXPECT_EQ(Dock_OpenPaneById(c_, 0, FALSE), nullptr);
    EXPECT_EQ(Dock_OpenPaneById(c_, -1, FALSE), nullptr);
    EXPECT_EQ(Dock_OpenPaneById(c_, kPaneCount, FALSE), nullptr);
    EXPECT_EQ(Dock_OpenPaneById(nullptr, 1, FALSE), nullptr);
    EXPECT_FALSE(Dock_RegisterPane(-1, [](FrameContext*, BOOL) -> PaneRecord* { return nullptr; }));
    EXPECT_FALSE(Dock_RegisterPane(kPaneCount, [](FrameContext*, BOOL) -> PaneRecord* { return nullptr; }));
    EXPECT_EQ(Close(), 0);
    EXPECT_TRUE(boxes_.empty()) << boxes_[0];
}

TEST_F(Docking, PanesFloatDockAndJoinGroupsAsTabs) {
    Start();
    PaneRecord* explorer = Pane(1);
    PaneRecord* mixer = Pane(3);
    ASSERT_TRUE(explorer && mixer);
    // The chopper's stored row puts it in the explorer's group as a second tab; opened from
    // the menu it is the visible one.
    Command(40412);
    PaneRecord* chopper = Pane(2);
    ASSERT_NE(chopper, nullptr);
    EXPECT_EQ(DockHost_GroupPanes(d_->host, 0), (std::vector<PaneRecord*>{explorer, chopper}));
    EXPECT_EQ(DockHost_VisiblePane(d_->host, 0), chopper);
    EXPECT_FALSE(IsWindowVisible(explorer->window));
    EXPECT_EQ(DockHost_PositionOf(d_->host, chopper) & 0xFFFF, 0x1000u | kPosStored | kPosPane | kPosTabbed | kPosVisibleTab);
    // Files dragged over a tab select it; elsewhere the host refuses them.
    const RECT strip = WindowRect(chopper->window);
    const PaneDescriptor* host = d_->host->descriptor;
    ASSERT_NE(host->drag, nullptr);
    EXPECT_EQ(host->drag(d_->host, nullptr, strip.left + 6, strip.bottom + 4, 0), 15);
    EXPECT_EQ(DockHost_VisiblePane(d_->host, 0), explorer);
    EXPECT_EQ(host->drag(d_->host, nullptr, strip.left + 200, strip.top + 40, 0), reinterpret_cast<LRESULT>(IDC_NO));
    DockHost_SelectTab(d_->host, chopper);
    // A click on the first tab of the strip under the group.
    const RECT group = WindowRect(chopper->window);
    POINT tab{group.left + 6, group.bottom + 4};
    ScreenToClient(d_->host->window, &tab);
    SendMessageA(d_->host->window, WM_LBUTTONDOWN, MK_LBUTTON, At(tab.x, tab.y));
    EXPECT_EQ(DockHost_VisiblePane(d_->host, 0), explorer);
    EXPECT_TRUE(IsWindowVisible(explorer->window));
    EXPECT_FALSE(IsWindowVisible(chopper->window));

    // The system menu's "Floating": the same record in a floating tool window.
    const int attachedBefore = g_probe.attached;
    (void)attachedBefore;
    SendMessageA(mixer->window, WM_SYSCOMMAND, kCmdPaneFloating, 0);
    ASSERT_EQ(Pane(3), mixer);
    EXPECT_TRUE(Floating(mixer));
    EXPECT_FALSE(InHost(mixer));
    EXPECT_EQ(GetWindowLongA(mixer->window, GWL_STYLE) & WS_CHILD, 0);
    EXPECT_EQ(Frame_PaneFromWindow(mixer->window), mixer);
    EXPECT_EQ(DockHost_GroupCount(d_->host), 1);
    EXPECT_TRUE(IsWindowVisible(mixer->window));
    // A tool window's caption and frame round its client area.
    RECT mc;
    GetClientRect(mixer->window, &mc);
    const RECT mw = WindowRect(mixer->window);
    EXPECT_GE(mw.bottom - mw.top - mc.bottom, 20);
    SetWindowPos(mixer->window, nullptr, 640, 120, 420, 260, SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_EQ(mixer->floating.left, 640);  // where it floats is remembered
    for (int i = 0; i < 20; ++i, Sleep(5)) kwtest::PumpMessages();
    EXPECT_TRUE(kwtest::SaveScreenPng((kwtest::TestRoot() + "/trel40_dock_floating.png").c_str()));

    // Moved by its caption to the dock host's top-left corner, it docks when the move ends.
    const RECT hostRect = WindowRect(d_->host->window);
    RECT away = WindowRect(mixer->window);
    OffsetRect(&away, 100 - away.left, 100 - away.top);
    SendMessageA(mixer->window, WM_ENTERSIZEMOVE, 0, 0);
    SendMessageA(mixer->window, WM_MOVING, 0, reinterpret_cast<LPARAM>(&away));
    SendMessageA(mixer->window, WM_EXITSIZEMOVE, 0, 0);
    EXPECT_TRUE(Floating(mixer));  // nowhere near
    RECT corner = away;
    OffsetRect(&corner, hostRect.left + 3 - corner.left, hostRect.top - 4 - corner.top);
    SendMessageA(mixer->window, WM_ENTERSIZEMOVE, 0, 0);
    SendMessageA(mixer->window, WM_MOVING, 0, reinterpret_cast<LPARAM>(&corner));
    SetWindowPos(mixer->window, nullptr, corner.left, corner.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SendMessageA(mixer->window, WM_EXITSIZEMOVE, 0, 0);
    ASSERT_EQ(Pane(3), mixer);
    EXPECT_EQ(mixer->flags & kPaneKindMask, kPaneDocked);
    // Dropped at the host's left edge, it joined the first group as a tab and shows.
    EXPECT_EQ(DockHost_GroupOf(d_->host, mixer), 0);
    EXPECT_EQ(DockHost_GroupPanes(d_->host, 0).size(), 3u);
    EXPECT_EQ(DockHost_VisiblePane(d_->host, 0), mixer);
    for (int i = 0; i < 20; ++i, Sleep(5)) kwtest::PumpMessages();
    EXPECT_TRUE(kwtest::SaveWindowPng(frame_, (kwtest::TestRoot() + "/trel40_dock_tabbed.png").c_str()));

    // "Docking" from the menu of a floating pane, dropped on no group: a group of its own.
    SendMessageA(mixer->window, WM_SYSCOMMAND, kCmdPaneFloating, 0);
    ASSERT_TRUE(Floating(mixer));
    SendMessageA(mixer->window, WM_SYSCOMMAND, kCmdPaneDocking, 0);
    EXPECT_EQ(mixer->flags & kPaneKindMask, kPaneDocked);
    EXPECT_EQ(DockHost_GroupCount(d_->host), 2);
    EXPECT_EQ(Close(), 0);
}

TEST_F(Docking, TheGripperFloatsAPaneDraggedBeyondTwentyFourPixels) {
    Start();
    PaneRecord* mixer = Pane(3);
    ASSERT_NE(mixer, nullptr);
    const RECT w = WindowRect(mixer->window);
    const POINT press{w.left + 7, w.top + 60};  // the gripper's bar
    EXPECT_EQ(SendMessageA(mixer->window, WM_NCHITTEST, 0, At(press.x, press.y)), HTCAPTION);
    EXPECT_EQ(SendMessageA(mixer->window, WM_NCHITTEST, 0, At(w.left + 7, w.top + 6)), HTCLOSE);
    EXPECT_EQ(SendMessageA(mixer->window, WM_NCHITTEST, 0, At(w.left + 7, w.top + 22)), HTMAXBUTTON);
    EXPECT_EQ(SendMessageA(mixer->window, WM_NCHITTEST, 0, At(w.left + 40, w.top + 40)), HTCLIENT);
    auto moveTo = [&](int dx, int dy) {
        POINT p{press.x + dx, press.y + dy};
        ScreenToClient(mixer->window, &p);
        SendMessageA(mixer->window, WM_MOUSEMOVE, MK_LBUTTON, At(p.x, p.y));
    };
    SendMessageA(mixer->window, WM_NCLBUTTONDOWN, HTCAPTION, At(press.x, press.y));
    EXPECT_EQ(GetCapture(), mixer->window);
    moveTo(20, 0);
    moveTo(0, -20);
    EXPECT_EQ(mixer->flags & kPaneKindMask, kPaneDocked);
    moveTo(25, 0);
    ASSERT_EQ(Pane(3), mixer);
    EXPECT_TRUE(Floating(mixer));
    // The move goes on in the new window: a caption press waits for it, under the cursor.
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, mixer->window, WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_REMOVE));
    EXPECT_EQ(msg.wParam, static_cast<WPARAM>(HTCAPTION));
    const RECT f = WindowRect(mixer->window);
    EXPECT_TRUE(PtInRect(&f, POINT{press.x + 25, press.y}));
    // A release over the close button of a docked pane closes it (the explorer).
    PaneRecord* explorer = Pane(1);
    const RECT e = WindowRect(explorer->window);
    SendMessageA(explorer->window, WM_NCLBUTTONDOWN, HTCLOSE, At(e.left + 7, e.top + 6));
    EXPECT_EQ(explorer->pressedButton, HTCLOSE);
    POINT up{e.left + 7, e.top + 6};
    ScreenToClient(explorer->window, &up);
    SendMessageA(explorer->window, WM_LBUTTONUP, 0, At(up.x, up.y));
    kwtest::PumpMessages();
    EXPECT_EQ(Pane(1), nullptr);
    // No docked pane is left: the bottom area collapses to 3 pixels, and opening one expands it.
    EXPECT_EQ(DockHost_GroupCount(d_->host), 0);
    EXPECT_EQ(d_->bottomHeight, kCollapsedHeight);
    Command(40411, 1);
    ASSERT_NE(Pane(1), nullptr);
    EXPECT_EQ(d_->bottomHeight, d_->rememberedBottom);
    EXPECT_EQ(c_->focusPane, 1);
    EXPECT_EQ(Close(), 0);
}

TEST_F(Docking, TheSplitterSizesAndCollapsesTheBottomArea) {
    Start();
    const int before = d_->bottomHeight;
    const int hostTop = c_->trackViewRect.bottom + 1;
    SendMessageA(frame_, WM_LBUTTONDOWN, MK_LBUTTON, At(300, hostTop - 2));
    EXPECT_EQ(GetCapture(), frame_);
    // The track view ends at the mouse.
    SendMessageA(frame_, WM_MOUSEMOVE, MK_LBUTTON, At(300, hostTop - 52));
    const int dragged = d_->usableHeight - (hostTop - 52);
    EXPECT_EQ(dragged, before + 51);
    EXPECT_EQ(d_->bottomHeight, dragged);
    EXPECT_EQ(c_->trackViewRect.bottom, hostTop - 52);
    SendMessageA(frame_, WM_LBUTTONUP, 0, At(300, hostTop - 52));
    EXPECT_EQ(d_->rememberedBottom, dragged);
    const RECT host = WindowRect(d_->host->window);
    EXPECT_EQ(host.bottom - host.top, d_->bottomHeight - 2);
    // Dragged to the bottom it collapses, and the remembered height stays.
    const int top = c_->trackViewRect.bottom + 1;
    SendMessageA(frame_, WM_LBUTTONDOWN, MK_LBUTTON, At(300, top - 1));
    SendMessageA(frame_, WM_MOUSEMOVE, MK_LBUTTON, At(300, d_->usableHeight - 4));
    SendMessageA(frame_, WM_LBUTTONUP, 0, At(300, d_->usableHeight - 4));
    EXPECT_EQ(d_->bottomHeight, kCollapsedHeight);
    EXPECT_EQ(d_->rememberedBottom, dragged);
    // Never higher than what leaves the track view its least height.
    SendMessageA(frame_, WM_LBUTTONDOWN, MK_LBUTTON, At(300, c_->trackViewRect.bottom));
    SendMessageA(frame_, WM_MOUSEMOVE, MK_LBUTTON, At(300, -500));
    SendMessageA(frame_, WM_LBUTTONUP, 0, At(300, -500));
    EXPECT_GE(c_->trackViewRect.bottom - c_->trackViewRect.top, kMinTrackViewHeight + kSplitterThickness);
    // Without the status bar the usable height reaches the bottom of the client area.
    RECT client;
    GetClientRect(frame_, &client);
    Frame_ToggleStatusBar(c_);
    EXPECT_EQ(d_->usableHeight, client.bottom);
    EXPECT_FALSE(IsWindowVisible(c_->statusBar));
    Frame_ToggleStatusBar(c_);
    EXPECT_EQ(d_->usableHeight, client.bottom - c_->statusHeight);
    // A double click on the splitter toggles the collapsed state.
    Frame_SetBottomAreaCollapsed(c_, TRUE);
    SendMessageA(frame_, WM_LBUTTONDBLCLK, MK_LBUTTON, At(300, c_->trackViewRect.bottom));
    EXPECT_GT(d_->bottomHeight, kCollapsedHeight);
    // Collapsing while a docked pane has the focus hands it to the track view.
    Command(40413, 1);
    EXPECT_EQ(c_->focusPane, 3);
    Frame_ToggleBottomArea();
    EXPECT_EQ(d_->bottomHeight, kCollapsedHeight);
    EXPECT_EQ(c_->focusPane, 0);
    EXPECT_EQ(GetFocus(), c_->trackViewWindow);
    EXPECT_EQ(Close(), 0);
}

TEST_F(Docking, ClosingDockedPanesIsOnePassAndARefusingPaneStays) {
    Start();
    g_probe.refuseClose = true;
    PaneRecord* probe = Dock_CreatePane(kPaneDocked, 0, &kProbe, "Probe", nullptr, 8, 16, 0);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(g_probe.attached, 1);
    EXPECT_TRUE(InHost(probe));
    Command(kCmdCloseDockedPanes);  // returns although the probe refuses
    EXPECT_EQ(Pane(1), nullptr);
    EXPECT_EQ(Pane(3), nullptr);
    EXPECT_EQ(Pane(8), probe);
    EXPECT_EQ(d_->docked, std::vector<PaneRecord*>{probe});
    // The pane's own routines around a change of state and its end.
    SendMessageA(probe->window, WM_SYSCOMMAND, kCmdPaneFloating, 0);
    EXPECT_EQ(g_probe.changing, 2);
    EXPECT_EQ(g_probe.attached, 2);
    g_probe.refuseClose = false;
    SendMessageA(probe->window, WM_CLOSE, 0, 0);
    EXPECT_EQ(Pane(8), nullptr);
    EXPECT_EQ(g_probe.destroyed, 1);
    EXPECT_EQ(g_probe.detached, 1);
    EXPECT_EQ(d_->layout.rows[8].flags & kPaneKindMask, kPaneFloating);  // remembered

    // A pane whose close takes another docked pane with it: the pass goes on safely.
    Command(40411, 1);
    Command(40413, 1);
    g_probe = Probe{};
    g_probe.closeAlso = 3;
    ASSERT_NE(Dock_CreatePane(kPaneDocked, 0, &kProbe, "Probe", nullptr, 7, 0, 0), nullptr);
    ASSERT_EQ(d_->docked.size(), 3u);
    std::swap(d_->docked[0], d_->docked[2]);  // the probe first, the mixer after it
    Command(kCmdCloseDockedPanes);
    EXPECT_TRUE(d_->docked.empty());
    EXPECT_EQ(Pane(7), nullptr);
    EXPECT_EQ(Pane(3), nullptr);
    EXPECT_EQ(d_->bottomHeight, kCollapsedHeight);

    // A pane that cannot be made is freed once and leaves nothing behind.
    for (const bool windowFails : {false, true}) {
        g_probe = Probe{};
        g_probe.createResult = windowFails ? S_OK : E_FAIL;
        g_probe.failCreate = windowFails;
        EXPECT_EQ(Dock_CreatePane(kPaneDocked, 0, &kProbe, "Probe", nullptr, 6, 0, 0), nullptr) << windowFails;
        EXPECT_EQ(Pane(6), nullptr);
        EXPECT_EQ(g_probe.destroyed, windowFails ? 1 : 0);
        EXPECT_EQ(d_->panes.size(), 2u);  // the host and the track view's
    }
    EXPECT_EQ(Close(), 0);
}

TEST_F(Docking, FocusWalksTheOpenPanesAndWrapsToTheTrackView) {
    Start();
    Command(kCmdFocusTrackView);
    EXPECT_EQ(c_->focusPane, 0);
    Frame_FocusNextPane(c_);
    EXPECT_EQ(c_->focusPane, 1);
    Frame_FocusNextPane(c_);
    EXPECT_EQ(c_->focusPane, 3);
    EXPECT_EQ(GetFocus(), Pane(3)->window);
    Frame_FocusNextPane(c_);
    EXPECT_EQ(c_->focusPane, 0);
    EXPECT_EQ(GetFocus(), c_->trackViewWindow);
    Frame_FocusPreviousPane(c_);
    EXPECT_EQ(c_->focusPane, 3);
    // Escape goes to the focus pane.
    PaneRecord* probe = Dock_CreatePane(kPaneDocked, 0, &kProbe, "Probe", nullptr, 8, 0, 0);
    ASSERT_NE(probe, nullptr);
    Frame_FocusNextPane(c_);
    EXPECT_EQ(c_->focusPane, 8);
    MSG escape{};
    escape.hwnd = frame_;
    escape.message = WM_KEYDOWN;
    escape.wParam = VK_ESCAPE;
    App_PreTranslateMessage(&escape);
    EXPECT_EQ(g_probe.cancels, 1);
    EXPECT_EQ(Close(), 0);
}

// Pending paint of every pane and of the frame is done at once; a message for the track view
// reaches its window.
TEST_F(Docking, UpdatePanesPaintsEveryPaneNowAndTheTrackViewTakesItsMessages) {
    Start();
    std::vector<HWND> windows{frame_};
    for (PaneRecord* p : d_->panes)
        if (p->window && (p->flags & kPaneKindMask) != kPaneContainer && IsWindowVisible(p->window))
            windows.push_back(p->window);
    ASSERT_GT(windows.size(), 2u);
    for (HWND w : windows) InvalidateRect(w, nullptr, FALSE);
    Frame_UpdatePanes(c_);
    for (HWND w : windows) EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE)) << w;
    EXPECT_TRUE(Frame_SendToTrackView(WM_SETTEXT, 0, reinterpret_cast<LPARAM>("Tracks here")));
    char text[32] = "";
    GetWindowTextA(c_->trackViewWindow, text, sizeof text);
    EXPECT_STREQ(text, "Tracks here");
    Close();
}

TEST_F(Docking, TheLayoutIsStoredAtExitAndReopensAsItWas) {
    Start();
    Command(40412);                                          // the chopper joins the explorer's tabs
    SendMessageA(Pane(3)->window, WM_SYSCOMMAND, kCmdPaneFloating, 0);  // the mixer floats
    SetWindowPos(Pane(3)->window, nullptr, 150, 120, 420, 260, SWP_NOZORDER | SWP_NOACTIVATE);
    Command(40415);                                          // the plug-in window: floating by its row
    ASSERT_NE(Pane(5), nullptr);
    EXPECT_TRUE(Floating(Pane(5)));
    EXPECT_EQ(Close(), 0);

    HKWMETRIC settings = nullptr;
    ASSERT_EQ(KwMetric_Open(&settings, "TREL", kAppVersion, nullptr), S_OK);
    const std::vector<BYTE> first = StoredLayout(settings);
    ASSERT_EQ(first.size(), kPaneLayoutSize);
    PaneRow rows[kPaneLayoutRows];
    for (int i = 0; i < kPaneLayoutRows; ++i) Dock_DecodeRow(first.data() + i * kPaneRowSize, &rows[i]);
    EXPECT_EQ(rows[1].openCommand, 40411u);
    EXPECT_EQ(rows[2].openCommand, 40412u);
    EXPECT_EQ(rows[3].openCommand, 40413u);
    EXPECT_EQ(rows[5].openCommand, 40415u);
    EXPECT_EQ(rows[4].openCommand, 0u);
    EXPECT_EQ(rows[3].flags & kPaneKindMask, kPaneFloating);
    EXPECT_EQ(rows[3].placement.rcNormalPosition.left, 150);
    EXPECT_EQ(rows[3].placement.rcNormalPosition.right, 570);
    EXPECT_EQ(rows[2].position & 0xFFFF, 0x1000u | kPosStored | kPosPane | kPosTabbed | kPosVisibleTab);
    EXPECT_EQ(rows[1].position & 0xFFFF, kPosStored | kPosPane | kPosTabbed);
    KwMetric_Close(settings);

    // The next start reopens them as they were.
    Start();
    ASSERT_TRUE(Pane(1) && Pane(2) && Pane(3) && Pane(5));
    EXPECT_EQ(DockHost_GroupPanes(d_->host, 0), (std::vector<PaneRecord*>{Pane(1), Pane(2)}));
    EXPECT_EQ(DockHost_VisiblePane(d_->host, 0), Pane(2));
    EXPECT_TRUE(Floating(Pane(3)));
    const RECT m = WindowRect(Pane(3)->window);
    EXPECT_EQ(m.left, 150);
    EXPECT_EQ(m.right - m.left, 420);
    EXPECT_EQ(GetFocus(), c_->trackViewWindow);
    EXPECT_EQ(Close(), 0);
    // Unchanged, the layout is stored byte for byte as it was read.
    ASSERT_EQ(KwMetric_Open(&settings, "TREL", kAppVersion, nullptr), S_OK);
    const std::vector<BYTE> second = StoredLayout(settings);
    ASSERT_EQ(second.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(second[i], first[i]) << "row " << i / kPaneRowSize << " offset " << i % kPaneRowSize;
    KwMetric_Close(settings);
}

TEST_F(Docking, AHostileStoredLayoutStartsSafely) {
    HKWMETRIC settings = nullptr;
    ASSERT_EQ(KwMetric_Open(&settings, "TREL", kAppVersion, nullptr), S_OK);
    std::mt19937 rng(11);
    std::vector<BYTE> junk(kPaneLayoutSize);
    for (BYTE& b : junk) b = static_cast<BYTE>(rng());
    for (int i = 0; i < kPaneLayoutRows; ++i) {
        BYTE* row = junk.data() + i * kPaneRowSize;
        kwbytes::PutLE32(row + 0, i == 1 ? 40113u : Dock_OpenCommand(i));  // row 1 asks for Exit
        kwbytes::PutLE32(row + 20, 44);
        kwbytes::PutLE32(row + 28, SW_SHOWNORMAL);
        // Rectangles that read as whole, so that every row's command is looked at.
        const int32_t rect[4] = {10, 10, 300, 200};
        for (int k = 0; k < 4; ++k) kwbytes::PutLE32(row + 48 + 4 * k, static_cast<uint32_t>(rect[k]));
    }
    ASSERT_EQ(KwSetMetricBinary(settings, kSetPaneLayout, junk.data(), kPaneLayoutSize), S_OK);
    ASSERT_EQ(KwSetMetric(settings, 10063, 0x7FFFFFFF), S_OK);  // the bottom dock's height
    ASSERT_EQ(KwSetMetric(settings, 10000, 117), S_OK);         // a store of this release: no reset
    KwMetric_Close(settings);
    Start();
    EXPECT_TRUE(IsWindow(frame_));
    EXPECT_EQ(Pane(1), nullptr);  // its foreign command was not sent
    const RECT screen = Screen();
    for (PaneRecord* p : d_->panes) {
        const RECT r = WindowRect(p->window);
        EXPECT_LE(r.right - r.left, screen.right) << p->id;
        EXPECT_LE(r.bottom - r.top, screen.bottom) << p->id;
    }
    EXPECT_GE(c_->trackViewRect.bottom - c_->trackViewRect.top, kSplitterThickness + kMinTrackViewHeight);
    EXPECT_EQ(Close(), 0);
}

TEST_F(Docking, ThePaneMenuFloatsAndDocksIt) {
    Start();
    PaneRecord* mixer = Pane(3);
    ASSERT_NE(mixer, nullptr);
    // A right click on a pane reaches it as the system menu's mouse command: the pane's menu
    // comes up and the keys choose in it.
    const RECT w = WindowRect(mixer->window);
    PostMessageA(frame_, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageA(frame_, WM_KEYDOWN, VK_RETURN, 0);
    SendMessageA(frame_, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(mixer->window), MAKELPARAM(w.left + 40, w.top + 40));
    ASSERT_EQ(Pane(3), mixer);
    EXPECT_TRUE(Floating(mixer));
    PostMessageA(frame_, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageA(frame_, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageA(frame_, WM_KEYDOWN, VK_RETURN, 0);
    SendMessageA(frame_, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(mixer->window), MAKELPARAM(w.left + 40, w.top + 40));
    EXPECT_EQ(mixer->flags & kPaneKindMask, kPaneDocked);
    EXPECT_TRUE(InHost(mixer));
    EXPECT_EQ(Close(), 0);
}

TEST_F(Docking, ASinglePanePlacementRoundTrips) {
    Start();
    constexpr LONG kSetting = 20001;
    PaneRecord* probe = Dock_CreateDocWindow(&kProbe, 0, 6, "Probe", nullptr, 0, FALSE, FALSE, 0);
    ASSERT_NE(probe, nullptr);
    ASSERT_TRUE(Floating(probe));
    SetWindowPos(probe->window, nullptr, 210, 130, 330, 240, SWP_NOZORDER | SWP_NOACTIVATE);
    probe->dockedWidth = 280;
    probe->dockedHeight = 190;
    probe->position = 0x0000113D;
    ASSERT_EQ(Dock_SavePanePlacement(probe, kSetting), S_OK);
    HKWMETRIC settings = g_app.settings;
    BYTE bytes[kPaneRowSize + 4] = {};
    ASSERT_EQ(KwGetMetricBinary(settings, kSetting, bytes, sizeof bytes), kPaneRowSize);
    EXPECT_EQ(kwbytes::GetLE32(bytes), 0u);  // no open command in a single placement
    // Read back into a docked pane: the kind, the docked size, the position and the window's place.
    PaneRecord* other = Dock_CreateDocWindow(&kProbe, 0, 7, "Other", nullptr, 0, TRUE, FALSE, 0);
    ASSERT_NE(other, nullptr);
    WINDOWPLACEMENT wp{};
    ASSERT_EQ(Dock_LoadPanePlacement(other, kSetting, &wp), 0);
    EXPECT_EQ(other->flags & kPaneKindMask, kPaneFloating);
    EXPECT_EQ(other->dockedWidth, 280);
    EXPECT_EQ(other->dockedHeight, 190);
    EXPECT_EQ(other->position, 0x0000113Du);
    EXPECT_EQ(wp.rcNormalPosition.left, 210);
    EXPECT_EQ(wp.rcNormalPosition.right, 540);
    // A value of another size is no placement.
    ASSERT_EQ(KwSetMetricBinary(settings, kSetting, bytes, kPaneRowSize - 1), S_OK);
    EXPECT_EQ(Dock_LoadPanePlacement(other, kSetting, &wp), 1);
    EXPECT_EQ(Dock_LoadPanePlacement(other, kSetting + 1, &wp), 1);  // missing
    EXPECT_EQ(Close(), 0);
}

TEST_F(Docking, WhileSuspendedEveryPaneLiesUnderAnOverlay) {
    Start();
    SendMessageA(Pane(3)->window, WM_SYSCOMMAND, kCmdPaneFloating, 0);
    SetWindowPos(Pane(3)->window, nullptr, 700, 60, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE);  // off the explorer
    Frame_SuspendUi(c_, TRUE);
    for (PaneRecord* p : {Pane(1), Pane(3)}) {
        ASSERT_NE(p->overlay, nullptr) << p->id;
        RECT client;
        GetClientRect(p->window, &client);
        const POINT middle{client.right / 2, client.bottom / 2};
        POINT screen = middle;
        ClientToScreen(p->window, &screen);
        // A docked pane lies under the frame's overlay as well; a floating one stays above the
        // frame (its owner) and has only its own.
        EXPECT_EQ(WindowFromPoint(screen), Floating(p) ? p->overlay : c_->overlay) << p->id;
    }
    EXPECT_EQ(d_->host->overlay, nullptr);  // a container has none
    Frame_ResumeUi(c_);
    EXPECT_EQ(Pane(1)->overlay, nullptr);
    EXPECT_EQ(Pane(3)->overlay, nullptr);
    EXPECT_EQ(Close(), 0);
}

TEST_F(Docking, AFramePlacementOffTheScreenIsBroughtBack) {
    const RECT screen = Screen();
    struct Case {
        RECT normal;
        UINT show;
    };
    const Case cases[] = {
        {{0, 0, 2000000000, 2000000000}, SW_SHOWNORMAL},
        {{-2000000000, -2000000000, -1999999000, -1999999000}, SW_SHOWNORMAL},
        {{90000, 90000, 90800, 90600}, SW_SHOWMINIMIZED},
        {{500, 400, 100, 100}, SW_SHOWNORMAL},
    };
    for (const Case& k : cases) {
        SetUp();
        HKWMETRIC settings = nullptr;
        ASSERT_EQ(KwMetric_Open(&settings, "TREL", kAppVersion, nullptr), S_OK);
        BYTE bytes[44] = {};
        const uint32_t fields[11] = {44, 0, k.show, 0, 0, 0, 0, static_cast<uint32_t>(k.normal.left),
                                     static_cast<uint32_t>(k.normal.top), static_cast<uint32_t>(k.normal.right),
                                     static_cast<uint32_t>(k.normal.bottom)};
        for (int i = 0; i < 11; ++i) kwbytes::PutLE32(bytes + 4 * i, fields[i]);
        ASSERT_EQ(KwSetMetricBinary(settings, kSetFramePlacement, bytes, sizeof bytes), S_OK);
        ASSERT_EQ(KwSetMetric(settings, 10000, 117), S_OK);  // a store of this release: no reset
        KwMetric_Close(settings);
        Start();
        const RECT f = WindowRect(frame_);
        EXPECT_LE(f.right - f.left, screen.right - screen.left) << k.normal.left;
        EXPECT_LE(f.bottom - f.top, screen.bottom - screen.top) << k.normal.left;
        EXPECT_LT(f.left, screen.right) << k.normal.left;
        EXPECT_LT(f.top, screen.bottom) << k.normal.left;
        EXPECT_GT(f.right, screen.left) << k.normal.left;
        EXPECT_GT(f.bottom, screen.top) << k.normal.left;
        EXPECT_EQ(Close(), 0);
    }
}

// An off-screen surface of the pane's client size to draw into and read back.
struct Surface {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    int width = 0, height = 0;
    Surface(int w, int h) : width(w), height(h) {
        dc = CreateCompatibleDC(nullptr);
        HDC screen = GetDC(nullptr);
        bitmap = CreateCompatibleBitmap(screen, w, h);
        ReleaseDC(nullptr, screen);
        old = SelectObject(dc, bitmap);
        RECT all{0, 0, w, h};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
    ~Surface() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // The bounding box of the pixels of `colour` (empty when there is none).
    RECT Find(COLORREF colour) const {
        RECT box{width, height, 0, 0};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (GetPixel(dc, x, y) == colour) {
                    box.left = std::min<LONG>(box.left, x);
                    box.top = std::min<LONG>(box.top, y);
                    box.right = std::max<LONG>(box.right, x + 1);
                    box.bottom = std::max<LONG>(box.bottom, y + 1);
                }
        return box;
    }
    std::vector<COLORREF> Pixels() const {
        std::vector<COLORREF> p;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) p.push_back(GetPixel(dc, x, y));
        return p;
    }
};

TEST_F(Docking, HeaderBarsDivideThePaneTopByOption) {
    Start();
    // A docked pane without a stored size takes its window's: here a narrow one.
    WINDOWPLACEMENT slim{};
    slim.length = sizeof slim;
    slim.showCmd = SW_SHOWNORMAL;
    slim.rcNormalPosition = RECT{0, 0, 150, 120};
    PaneRecord* docked = Dock_CreateDocWindow(&kProbe, 0, 6, "Probe", &slim, 0, TRUE, FALSE, 0);
    PaneRecord* floating = Dock_CreateDocWindow(&kProbe, 0, 7, "Other", nullptr, 0, FALSE, FALSE, 0);
    ASSERT_NE(docked, nullptr);
    ASSERT_NE(floating, nullptr);
    SetWindowPos(floating->window, nullptr, 100, 100, 420, 260, SWP_NOZORDER | SWP_NOACTIVATE);
    RECT narrow;
    GetClientRect(docked->window, &narrow);
    ASSERT_GT(narrow.right, 100);  // not a sliver
    ASSERT_LT(narrow.right, 200);
    const int full = Dock_HeaderBarHeight(0);
    EXPECT_GE(full, 26);
    struct Case {
        DWORD options;
        int barHeight, width, height;
    } const cases[] = {
        {0, full, 22, 18},
        {kHeaderButtonWide, full, 34, 18},
        {kHeaderButtonTall, full, 34, 27},
        {kHeaderSmall, 24, 22, 18},
        {kHeaderSmall | kHeaderButtonTall, 33, 34, 27},
    };
    for (PaneRecord* pane : {docked, floating}) {
        RECT client;
        GetClientRect(pane->window, &client);
        const int left = pane == docked ? 2 : 4;
        for (const Case& k : cases) {
            RECT bar, combo, label, tools;
            Dock_LayoutHeaderBar(pane, nullptr, &bar, &combo, &label, &tools, k.options);
            EXPECT_EQ(bar.bottom - bar.top, k.barHeight) << k.options;
            EXPECT_EQ(bar.right, client.right) << k.options;
            EXPECT_EQ(combo.left, left) << k.options;
            EXPECT_EQ(combo.right - combo.left, k.width) << k.options;
            EXPECT_EQ(combo.bottom - combo.top, k.height) << k.options;
            // Centred: the same room above and below, to a pixel.
            EXPECT_LE(std::abs((combo.top - bar.top) - (bar.bottom - combo.bottom)), 1) << k.options;
            // After the combo where there is room; a narrow pane keeps it inside the bar.
            if (client.right > 200) {
                EXPECT_GT(label.left, combo.right - 1) << k.options;
            }
            EXPECT_LE(label.left, label.right) << k.options;
            EXPECT_LE(label.right, bar.right) << k.options;
            EXPECT_LE(std::abs((label.top - bar.top) - (bar.bottom - label.bottom)), 1) << k.options;
            EXPECT_EQ(tools.right, bar.right) << k.options;  // no toolbar: nothing at the right
            EXPECT_EQ(tools.left, tools.right) << k.options;
        }
        // Without a combo the label starts at the margin.
        RECT label;
        Dock_LayoutHeaderBar(pane, nullptr, nullptr, nullptr, &label, nullptr, kHeaderNoCombo);
        EXPECT_EQ(label.left, left);
    }
    EXPECT_EQ(Close(), 0);
}

TEST_F(Docking, HeaderTextShowsTheCaptionOnlyWhereThereIsNoTitleBar) {
    Start();
    PaneRecord* docked = Dock_CreateDocWindow(&kProbe, 0, 6, "Probe", nullptr, 0, TRUE, FALSE, 0);
    PaneRecord* floating = Dock_CreateDocWindow(&kProbe, 0, 7, "Other", nullptr, 0, FALSE, FALSE, 0);
    ASSERT_NE(docked, nullptr);
    ASSERT_NE(floating, nullptr);
    const int valueOnly = Dock_MeasureHeaderText(docked, nullptr, "Track 1");
    EXPECT_GT(valueOnly, 0);
    EXPECT_GT(Dock_MeasureHeaderText(docked, "Track", "Track 1"), valueOnly);
    EXPECT_EQ(Dock_MeasureHeaderText(floating, "Track", "Track 1"), Dock_MeasureHeaderText(floating, nullptr, "Track 1"));

    const COLORREF text = GetSysColor(COLOR_BTNTEXT), face = GetSysColor(COLOR_BTNFACE);
    const RECT label{10, 4, 150, 24};
    auto draw = [&](PaneRecord* pane, const char* caption, const char* value, const char* shortValue) {
        auto s = std::make_unique<Surface>(200, 40);
        Dock_DrawHeaderText(pane, s->dc, nullptr, nullptr, nullptr, &label, caption, value, shortValue);
        return s;
    };
    // The label is cleared and the text stays inside it, bottom-aligned.
    auto s = draw(docked, "Track", "Vocals", nullptr);
    EXPECT_EQ(GetPixel(s->dc, label.left, label.top), face);
    EXPECT_EQ(GetPixel(s->dc, label.left - 1, label.top), RGB(255, 255, 255));
    const RECT ink = s->Find(text);
    ASSERT_LT(ink.left, ink.right);
    EXPECT_GE(ink.left, label.left);
    EXPECT_LE(ink.right, label.right);
    EXPECT_GE(ink.top, label.top);
    EXPECT_LE(ink.bottom, label.bottom);
    EXPECT_GT(ink.bottom, (label.top + label.bottom) / 2);
    // A value too long for the label gives way to the short value; without one it is shortened.
    const std::string longValue(200, 'W');
    EXPECT_EQ(draw(floating, nullptr, longValue.c_str(), "Vox")->Pixels(), draw(floating, nullptr, "Vox", nullptr)->Pixels());
    const RECT cut = draw(floating, nullptr, longValue.c_str(), nullptr)->Find(text);
    EXPECT_LE(cut.right, label.right);
    EXPECT_GT(cut.right - cut.left, (label.right - label.left) / 2);
    EXPECT_EQ(Close(), 0);
}

// In a narrow docked header the caption gives way first ("Cho..."); the value then shows
// shortened or not at all, never a letter cut in two (a cut "L" reads as a stray bracket).
TEST_F(Docking, ANarrowHeaderLeavesOutWhatCannotBeShortened) {
    Start();
    PaneRecord* docked = Dock_CreateDocWindow(&kProbe, 0, 6, "Probe", nullptr, 0, TRUE, FALSE, 0);
    ASSERT_NE(docked, nullptr);
    const int shortest = Dock_MeasureHeaderText(docked, nullptr, "L...");
    ASSERT_GT(shortest, 6);
    // Smoothed text: any pixel much darker than the face is ink.
    auto inkColumns = [&](const Surface& s, std::vector<bool>& out) {
        out.assign(size_t(s.width), false);
        for (int x = 0; x < s.width; ++x)
            for (int y = 0; y < s.height; ++y) {
                const COLORREF c = GetPixel(s.dc, x, y);
                out[size_t(x)] = out[size_t(x)] || GetRValue(c) + GetGValue(c) + GetBValue(c) < 3 * 0x80;
            }
    };
    int sawCaptionOnly = 0;
    for (int width = 4; width < 140; width += 2) {
        const RECT label{4, 4, 4 + width, 24};
        Surface both(160, 30), alone(160, 30);
        Dock_DrawHeaderText(docked, both.dc, nullptr, nullptr, nullptr, &label, "Chopper", "Loop", nullptr);
        Dock_DrawHeaderText(docked, alone.dc, nullptr, nullptr, nullptr, &label, "Chopper", nullptr, nullptr);
        std::vector<bool> a, b;
        inkColumns(both, a);
        inkColumns(alone, b);
        int first = -1, last = -1;  // the value's ink: right of the caption's
        int captionEnd = -1;
        for (int x = 0; x < both.width; ++x)
            if (b[size_t(x)]) captionEnd = x;
        for (int x = captionEnd + 1; x < both.width; ++x)
            if (a[size_t(x)]) {
                if (first < 0) first = x;
                last = x;
            }
        const int valueInk = first < 0 ? 0 : last - first + 1;
        if (valueInk == 0) ++sawCaptionOnly;
        EXPECT_TRUE(valueInk == 0 || valueInk >= shortest - 4) << "width " << width << ": " << valueInk << " px of value";
        EXPECT_LE(last, label.right) << width;
    }
    EXPECT_GT(sawCaptionOnly, 0);
    EXPECT_EQ(Close(), 0);
}

// A pane that paints a header bar as the track panes do: a button, the caption and value, and
// the placeholder below.
LRESULT HeaderPaneProc(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT) return DefWindowProcA(pane->window, message, wParam, lParam);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(pane->window, &ps);
    RECT client, bar, combo, label;
    GetClientRect(pane->window, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
    Dock_LayoutHeaderBar(pane, nullptr, &bar, &combo, &label, nullptr, kHeaderButtonWide);
    FillRect(dc, &bar, GetSysColorBrush(COLOR_BTNFACE));
    Dock_DrawButtonEdge(dc, &combo, FALSE, TRUE);
    Dock_DrawHeaderText(pane, dc, nullptr, &combo, nullptr, &label, "Track", "Lead Vocals (Take 3)", "Vox");
    Dock_DrawPlaceholderText(pane, dc, "No Track Selected");
    EndPaint(pane->window, &ps);
    return 0;
}
const PaneDescriptor kHeaderPane = {HeaderPaneProc, nullptr, nullptr, nullptr, nullptr,
                                    nullptr,        nullptr, nullptr, nullptr};

TEST_F(Docking, PlaceholderTextSitsAThirdDownBelowTheBarAndButtonsShowTheirState) {
    Start();
    PaneRecord* pane = Dock_CreateDocWindow(&kProbe, 0, 7, "Other", nullptr, 0, FALSE, FALSE, 0);
    ASSERT_NE(pane, nullptr);
    SetWindowPos(pane->window, nullptr, 100, 100, 420, 330, SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client;
    GetClientRect(pane->window, &client);
    Surface s(client.right, client.bottom);
    Dock_DrawPlaceholderText(pane, s.dc, "No Track Selected");
    const RECT ink = s.Find(GetSysColor(COLOR_BTNTEXT));
    ASSERT_LT(ink.left, ink.right);
    const int bar = Dock_HeaderBarHeight(0);
    const int third = bar + (client.bottom - bar) / 3;
    EXPECT_GT(ink.top, bar);
    EXPECT_LT(std::abs(static_cast<int>(ink.top - third)), 20);
    EXPECT_LE(std::abs(static_cast<int>(ink.left - (client.right - ink.right))), 4);  // centred

    // A raised edge is light at its top left, a pressed one dark; the fill is the face colour.
    Surface b(40, 40);
    const RECT up{0, 0, 20, 20}, down{20, 20, 40, 40};
    Dock_DrawButtonEdge(b.dc, &up, FALSE, TRUE);
    Dock_DrawButtonEdge(b.dc, &down, TRUE, FALSE);
    EXPECT_NE(GetPixel(b.dc, 0, 0), GetPixel(b.dc, 20, 20));
    EXPECT_EQ(GetPixel(b.dc, 10, 10), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(GetPixel(b.dc, 30, 30), RGB(255, 255, 255));  // not filled

    // The whole bar in a pane, for the eye.
    PaneRecord* shown = Dock_CreateDocWindow(&kHeaderPane, 0, 6, "Header", nullptr, 0, FALSE, FALSE, 0);
    ASSERT_NE(shown, nullptr);
    SetWindowPos(shown->window, nullptr, 200, 150, 420, 240, SWP_NOZORDER | SWP_NOACTIVATE);
    for (int i = 0; i < 20; ++i, Sleep(5)) kwtest::PumpMessages();
    EXPECT_TRUE(kwtest::SaveWindowPng(shown->window, (kwtest::TestRoot() + "/trel40_dock_header.png").c_str()));
    EXPECT_EQ(Close(), 0);
}

// A pane shown as a dialog: what its procedure saw and the frame's state while it ran.
struct DialogProbe {
    int initCode = 0;       // the answer to the pane's first message
    int ended = 0;          // message 2 arrived
    BOOL frameEnabled = TRUE;
    RECT window{};
    std::string title;
};
DialogProbe g_dialog;

LRESULT DialogPaneProc(PaneRecord* pane, UINT message, WPARAM, LPARAM) {
    if (message == 1) {
        g_dialog.frameEnabled = IsWindowEnabled(g_app.context->frame);
        if (g_dialog.initCode != -1) PostMessageA(pane->window, WM_COMMAND, IDOK, 0);
        return g_dialog.initCode;
    }
    if (message == 2) ++g_dialog.ended;
    if (message == WM_COMMAND) {
        GetWindowRect(pane->window, &g_dialog.window);
        char title[64] = "";
        GetWindowTextA(pane->window, title, sizeof title);
        g_dialog.title = title;
        EndDialog(pane->window, 7);
        return TRUE;
    }
    return 0;
}
const PaneDescriptor kDialogPane = {DialogPaneProc, ProbeAttach, ProbeCreate, ProbeDestroy, nullptr,
                                    nullptr,        nullptr,     nullptr,     nullptr};

TEST_F(Docking, APaneDialogRunsModallyAndFreesItsRecord) {
    Start();
    WINDOWPLACEMENT wp{};
    wp.length = sizeof wp;
    wp.showCmd = SW_SHOWNORMAL;
    wp.rcNormalPosition = RECT{120, 90, 420, 290};
    g_dialog = DialogProbe{};
    const char* title = "Pan \xC3\xBC";  // one character beyond ASCII survives the wide template
    EXPECT_EQ(Dock_RunPaneDialog(frame_, kPaneFloating, 0, &kDialogPane, title, &wp, 20, 0, 0), 7);
    EXPECT_FALSE(g_dialog.frameEnabled);
    EXPECT_TRUE(IsWindowEnabled(frame_));
    EXPECT_EQ(g_dialog.ended, 1);
    EXPECT_EQ(g_dialog.title, title);
    EXPECT_EQ(g_dialog.window.left, 120);
    EXPECT_EQ(g_dialog.window.right - g_dialog.window.left, 300);
    EXPECT_EQ(g_probe.attached, 1);
    EXPECT_EQ(g_probe.destroyed, 1);

    // The pane's first answer -1 ends the dialog at once; the record still goes.
    g_dialog = DialogProbe{};
    g_dialog.initCode = -1;
    g_probe = Probe{};
    EXPECT_EQ(Dock_RunPaneDialog(frame_, kPaneFloating, 0, &kDialogPane, "Pane", &wp, 20, 0, 0), -1);
    EXPECT_EQ(g_probe.destroyed, 1);
    EXPECT_TRUE(IsWindowEnabled(frame_));

    // A failing create: no dialog at all.
    g_dialog = DialogProbe{};
    g_probe = Probe{};
    g_probe.createResult = E_FAIL;
    EXPECT_EQ(Dock_RunPaneDialog(frame_, kPaneFloating, 0, &kDialogPane, "Pane", &wp, 20, 0, 0), -1);
    EXPECT_EQ(g_probe.attached, 0);
    EXPECT_TRUE(IsWindowEnabled(frame_));
    EXPECT_EQ(Close(), 0);
}

TEST_F(Docking, TheSmallCaptionMovesSizesHoversAndDocks) {
    Start();
    PaneRecord* pane = Dock_CreateDocWindow(&kProbe, 0, 6, "Small", nullptr, 0, FALSE, TRUE, 0);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(Floating(pane));
    ASSERT_TRUE(pane->flags & kPaneSmallCaption);
    SetWindowPos(pane->window, nullptr, 300, 200, 320, 220, SWP_NOZORDER | SWP_NOACTIVATE);
    const RECT m = DockCaption_Margins();
    EXPECT_GT(m.top, m.bottom);
    RECT client;
    GetClientRect(pane->window, &client);
    EXPECT_EQ(client.right, 320 - m.left - m.right);
    EXPECT_EQ(client.bottom, 220 - m.top - m.bottom);

    auto hit = [&](int x, int y) { return SendMessageA(pane->window, WM_NCHITTEST, 0, At(x, y)); };
    const RECT w = WindowRect(pane->window);
    EXPECT_EQ(hit(w.left + 60, w.top + m.top - 2), HTCAPTION);
    EXPECT_EQ(hit(w.left, w.top + 100), HTLEFT);
    EXPECT_EQ(hit(w.right - 1, w.bottom - 1), HTBOTTOMRIGHT);
    EXPECT_EQ(hit(w.left + 1, w.top), HTTOPLEFT);
    EXPECT_EQ(hit(w.left + 100, w.top + 100), HTCLIENT);

    // Screen points reach the captured pane as client points.
    auto mouse = [&](UINT message, int x, int y) {
        POINT p{x, y};
        ScreenToClient(pane->window, &p);
        SendMessageA(pane->window, message, 0, At(p.x, p.y));
    };
    // A caption drag: 10 pixels leave it where it was, more moves it with the mouse.
    const POINT grab{w.left + 60, w.top + m.top - 2};
    SendMessageA(pane->window, WM_NCLBUTTONDOWN, HTCAPTION, At(grab.x, grab.y));
    mouse(WM_MOUSEMOVE, grab.x + 10, grab.y + 6);
    EXPECT_EQ(WindowRect(pane->window).left, w.left);
    mouse(WM_MOUSEMOVE, grab.x + 40, grab.y + 25);
    RECT moved = WindowRect(pane->window);
    EXPECT_EQ(moved.left, w.left + 40);
    EXPECT_EQ(moved.top, w.top + 25);
    EXPECT_EQ(moved.right - moved.left, 320);
    mouse(WM_LBUTTONUP, grab.x + 40, grab.y + 25);
    EXPECT_EQ(pane->mouseState, 0);
    EXPECT_NE(GetCapture(), pane->window);
    EXPECT_EQ(pane->floating.left, moved.left);  // the floating place follows

    // A corner drag sizes it; the opposite edges stay.
    const POINT corner{moved.right - 1, moved.bottom - 1};
    SendMessageA(pane->window, WM_NCLBUTTONDOWN, HTBOTTOMRIGHT, At(corner.x, corner.y));
    mouse(WM_MOUSEMOVE, corner.x + 30, corner.y + 20);
    mouse(WM_LBUTTONUP, corner.x + 30, corner.y + 20);
    const RECT sized = WindowRect(pane->window);
    EXPECT_EQ(sized.left, moved.left);
    EXPECT_EQ(sized.top, moved.top);
    EXPECT_EQ(sized.right - sized.left, 350);
    EXPECT_EQ(sized.bottom - sized.top, 240);

    // Hovering the caption marks it until the mouse leaves.
    SendMessageA(pane->window, WM_NCMOUSEMOVE, HTCAPTION, At(sized.left + 50, sized.top + 5));
    EXPECT_EQ(pane->mouseState, 3);
    SendMessageA(pane->window, WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(pane->mouseState, 0);

    // Dropped with its corner on the dock host's top-left corner, it docks.
    const RECT host = WindowRect(d_->host->window);
    const POINT from{sized.left + 50, sized.top + 5};
    SendMessageA(pane->window, WM_NCLBUTTONDOWN, HTCAPTION, At(from.x, from.y));
    mouse(WM_MOUSEMOVE, from.x + (host.left - sized.left) + 2, from.y + (host.top - sized.top) - 3);
    mouse(WM_LBUTTONUP, from.x + (host.left - sized.left) + 2, from.y + (host.top - sized.top) - 3);
    EXPECT_EQ(pane->flags & kPaneKindMask, kPaneDocked);
    EXPECT_TRUE(InHost(pane));
    EXPECT_EQ(Close(), 0);
}

TEST_F(Docking, DraggingATabAlongTheStripReordersTheGroup) {
    Start();
    PaneRecord* explorer = Pane(1);
    Command(40412);
    PaneRecord* chopper = Pane(2);
    ASSERT_TRUE(explorer && chopper);
    ASSERT_EQ(DockHost_GroupPanes(d_->host, 0), (std::vector<PaneRecord*>{explorer, chopper}));
    const RECT group = WindowRect(chopper->window);
    POINT tab{group.left + 6, group.bottom + 4};
    ScreenToClient(d_->host->window, &tab);
    HWND host = d_->host->window;
    // Held on the first tab and moved right along the strip: it passes the second tab.
    SendMessageA(host, WM_LBUTTONDOWN, MK_LBUTTON, At(tab.x, tab.y));
    EXPECT_EQ(DockHost_VisiblePane(d_->host, 0), explorer);
    for (int x = tab.x; x < tab.x + 300; x += 4) SendMessageA(host, WM_MOUSEMOVE, MK_LBUTTON, At(x, tab.y));
    SendMessageA(host, WM_LBUTTONUP, 0, At(tab.x + 300, tab.y));
    EXPECT_EQ(DockHost_GroupPanes(d_->host, 0), (std::vector<PaneRecord*>{chopper, explorer}));
    EXPECT_EQ(Pos_Tab(DockHost_PositionOf(d_->host, explorer)), 1);
    EXPECT_EQ(DockHost_VisiblePane(d_->host, 0), explorer);  // the held tab stays selected
    // Without a held tab, moving over the strip changes nothing.
    for (int x = tab.x + 300; x > tab.x; x -= 4) SendMessageA(host, WM_MOUSEMOVE, 0, At(x, tab.y));
    EXPECT_EQ(DockHost_GroupPanes(d_->host, 0), (std::vector<PaneRecord*>{chopper, explorer}));
    EXPECT_EQ(Close(), 0);
}

TEST_F(Docking, HelpTopicsFollowTheAreaAndFloatingPanesKeepTheirFrame) {
    Start();
    PaneRecord* mixer = Pane(3);
    ASSERT_NE(mixer, nullptr);
    const RECT w = WindowRect(mixer->window);
    auto topicAt = [&](PaneRecord* p, int x, int y) {
        return Dock_HelpTopic(p, static_cast<int>(SendMessageA(p->window, WM_NCHITTEST, 0, At(x, y))));
    };
    EXPECT_EQ(topicAt(mixer, w.left + 7, w.top + 6), kHelpPaneGripper);  // the close button
    EXPECT_EQ(topicAt(mixer, w.left + 7, w.top + 60), kHelpPaneGripper);
    EXPECT_EQ(topicAt(mixer, w.left + 60, w.top + 60), kHelpDockedClient);
    SendMessageA(mixer->window, WM_SYSCOMMAND, kCmdPaneFloating, 0);
    ASSERT_TRUE(Floating(mixer));
    const RECT f = WindowRect(mixer->window);
    EXPECT_EQ(topicAt(mixer, f.left + 60, f.top + mixer->margins.top / 2 + 1), kHelpPaneCaption);
    EXPECT_EQ(topicAt(mixer, (f.left + f.right) / 2, (f.top + f.bottom) / 2), kHelpPaneClient);
    // A floating pane cannot be sized below its frame.
    MINMAXINFO mm{};
    SendMessageA(mixer->window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
    EXPECT_GT(mm.ptMinTrackSize.x, mixer->margins.left + mixer->margins.right);
    EXPECT_GT(mm.ptMinTrackSize.y, mixer->margins.top + mixer->margins.bottom);
    EXPECT_EQ(Close(), 0);
}

TEST_F(Docking, FilesDraggedOverDockedAndFloatingPanesReachTheirDragRoutine) {
    // Files are classified by what they hold: a sine wave through the WAV reader.
    if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
    const std::string wav = kwtest::MakeTempDir("dockdrop") + "/loop.wav";
    ASSERT_TRUE(kwtest::SoxMake(wav, "-n -r 8000 -c 1 -b 16", "synth 0.1 sine 200"));
    Start();
    g_dragCodes.clear();
    PaneRecord* probe = Dock_CreatePane(kPaneDocked, 0, &kDropProbe, "Probe", nullptr, 8, 0, 0);
    ASSERT_NE(probe, nullptr);
    ASSERT_TRUE(InHost(probe));
    const std::vector<std::string> files = {wav};
    auto drag = [](int phase, POINT pt, const std::vector<std::string>& list = {}) {
        const DWORD effect = kwplat::WinInjectFileDrag(phase, list, pt.x, pt.y, MK_LBUTTON);
        kwtest::PumpMessages();
        return effect;
    };
    auto centre = [&](HWND w) {
        const RECT r = WindowRect(w);
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    };
    POINT inside = centre(probe->window);
    ASSERT_EQ(Frame_PaneFromWindow(WindowFromPoint(inside)), probe);
    EXPECT_EQ(drag(kwplat::kFileDragEnter, inside, files), DROPEFFECT_COPY);
    EXPECT_EQ(c_->dragPane, probe);
    EXPECT_EQ(drag(kwplat::kFileDragDrop, inside), DROPEFFECT_COPY);
    EXPECT_EQ(g_dragCodes, (std::vector<int>{0, 3}));
    EXPECT_EQ(c_->dragPane, nullptr);

    // Floating, it still takes the drop; moving on to the track view tells it it lost the drag,
    // and the track view keeps its own routine.
    SendMessageA(probe->window, WM_SYSCOMMAND, kCmdPaneFloating, 0);
    ASSERT_TRUE(Floating(probe));
    g_dragCodes.clear();
    inside = centre(probe->window);
    ASSERT_EQ(Frame_PaneFromWindow(WindowFromPoint(inside)), probe);
    drag(kwplat::kFileDragEnter, inside, files);
    EXPECT_EQ(c_->dragPane, probe);
    const RECT tv = WindowRect(c_->trackViewWindow);
    POINT overTrackView{tv.left + 20, tv.top + 20};
    if (Frame_PaneFromWindow(WindowFromPoint(overTrackView)) == probe) overTrackView = POINT{tv.right - 20, tv.top + 20};
    drag(kwplat::kFileDragOver, overTrackView);
    EXPECT_EQ(g_dragCodes, (std::vector<int>{0, 1}));
    EXPECT_EQ(c_->dragPane, static_cast<void*>(c_->trackViewWindow));
    drag(kwplat::kFileDragLeave, overTrackView);
    EXPECT_EQ(g_dragCodes, (std::vector<int>{0, 1}));
    EXPECT_EQ(Frame_GetPaneHooks()->paneId(probe), 8);
    EXPECT_EQ(Frame_GetPaneHooks()->paneId(c_->trackViewWindow), kPaneIdTrackView);
    EXPECT_EQ(Close(), 0);
    // Without the dock host only the track view takes drops.
    EXPECT_EQ(Frame_GetPaneHooks(), Frame_TrackViewPaneHooks());
}

// The messages the track view was sent, seen ahead of its own procedure.
std::vector<UINT> g_trackViewKeys;
WNDPROC g_trackViewProc = nullptr;
LRESULT CALLBACK TrackViewSpy(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= WM_KEYDOWN && message <= WM_KEYLAST) g_trackViewKeys.push_back(message);
    return CallWindowProcA(g_trackViewProc, w, message, wParam, lParam);
}

TEST_F(Docking, KeyPanesPassKeysToTheTrackViewAndGrippersShowTheArrow) {
    Start();
    g_trackViewKeys.clear();
    g_trackViewProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
        c_->trackViewWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(TrackViewSpy)));
    PaneRecord* keys = Dock_CreatePane(kPaneDocked | kPaneKeysToTrackView, 0, &kProbe, "Keys", nullptr, 8, 0, 0);
    PaneRecord* own = Dock_CreatePane(kPaneDocked, 0, &kProbe, "Own", nullptr, 9, 0, 0);
    ASSERT_TRUE(keys && own);
    g_probe.seen.clear();
    for (UINT m = WM_KEYDOWN; m <= WM_KEYLAST; ++m) SendMessageA(keys->window, m, 'A', 0);
    std::vector<UINT> passed;
    for (UINT m = WM_KEYDOWN; m <= 0x108; ++m) passed.push_back(m);
    EXPECT_EQ(g_trackViewKeys, passed);
    EXPECT_EQ(g_probe.seen, (std::vector<UINT>{WM_KEYLAST}));  // the first message past the range stays
    g_trackViewKeys.clear();
    g_probe.seen.clear();
    SendMessageA(own->window, WM_KEYDOWN, 'A', 0);
    SendMessageA(own->window, WM_CHAR, 'a', 0);
    EXPECT_TRUE(g_trackViewKeys.empty());
    EXPECT_EQ(g_probe.seen, (std::vector<UINT>{WM_KEYDOWN, WM_CHAR}));

    // Over the gripper the arrow, whatever was set; the client area is the owner's.
    const HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    const HCURSOR other = LoadCursorA(nullptr, IDC_SIZEWE);
    ASSERT_NE(other, arrow);
    const std::vector<WORD> gripperHits = {HTCAPTION, HTCLOSE, HTMAXBUTTON};
    for (WORD hit : gripperHits) {
        SetCursor(other);
        g_probe.seen.clear();
        EXPECT_EQ(SendMessageA(own->window, WM_SETCURSOR, reinterpret_cast<WPARAM>(own->window), MAKELPARAM(hit, WM_MOUSEMOVE)),
                  TRUE)
            << hit;
        EXPECT_EQ(GetCursor(), arrow) << hit;
        EXPECT_TRUE(g_probe.seen.empty()) << hit;
    }
    SetCursor(other);
    g_probe.seen.clear();
    SendMessageA(own->window, WM_SETCURSOR, reinterpret_cast<WPARAM>(own->window), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_EQ(g_probe.seen, (std::vector<UINT>{UINT(WM_SETCURSOR)}));
    SetWindowLongPtrA(c_->trackViewWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_trackViewProc));
    EXPECT_EQ(Close(), 0);
}

// A change or a new look reaches every open pane through its descriptor, each once, also when
// a pane closes itself or another one while it is told; a closed pane hears nothing.
TEST_F(Docking, ChangesAndNewLooksReachEachOpenPaneOnce) {
    ASSERT_NO_FATAL_FAILURE(Start());
    struct Case {
        const char* what;
        const PaneDescriptor* second;  // the pane opened after the first (id 8)
        int closeAlso;                 // the pane the first one closes when told (-1 none)
        int toldSecond;                // how often the second pane hears of the change
    };
    const Case cases[] = {
        {"both stay open", &kToldProbe, -1, 1},
        {"the second closes itself when told", &kClosingProbe, -1, 1},
        {"the first closes the second before it is told", &kToldProbe, 9, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        g_told = Told{};
        PaneRecord* first = Dock_CreatePane(kPaneDocked, 0, &kToldProbe, "First", nullptr, 8, 0, 0);
        PaneRecord* second = Dock_CreatePane(kPaneFloating, 0, k.second, "Second", nullptr, 9, 0, 0);
        PaneRecord* third = Dock_CreatePane(kPaneDocked, 0, &kToldProbe, "Third", nullptr, 6, 0, 0);
        PaneRecord* closed = Dock_CreatePane(kPaneDocked, 0, &kToldProbe, "Closed", nullptr, 7, 0, 0);
        ASSERT_TRUE(first && second && third && closed);
        Dock_DestroyPane(closed);
        // The panes are walked in the order they were opened: the first, the second, the third.
        g_told.closeAlso = k.closeAlso;
        Frame_BroadcastUiChanges(c_, kUiToolbar, 0, TRUE);
        EXPECT_EQ(TimesTold(g_told.changes, 8), 1);
        EXPECT_EQ(TimesTold(g_told.changes, 9), k.toldSecond);
        EXPECT_EQ(TimesTold(g_told.changes, 6), 1);
        EXPECT_EQ(TimesTold(g_told.changes, 7), 0);
        Frame_OnDisplaySettingsChange(0);
        EXPECT_EQ(TimesTold(g_told.skins, 8), 1);
        EXPECT_EQ(TimesTold(g_told.skins, 9), Pane(9) ? 1 : 0);
        EXPECT_EQ(TimesTold(g_told.skins, 6), 1);
        EXPECT_EQ(TimesTold(g_told.skins, 7), 0);
        if (Pane(9)) Dock_DestroyPane(Pane(9));
        Dock_DestroyPane(Pane(6));
        Dock_DestroyPane(Pane(8));
    }
}

// With Track Properties, Soft Synth Properties and the panner docked beside the built-in
// groups, every docked group keeps a usable width: none is squeezed to a sliver at the edge.
TEST_F(Docking, ThreeMoreDockedPanesLeaveEveryGroupUsable) {
    Start();
    SetWindowPos(frame_, nullptr, 0, 0, 1280, 800, SWP_NOZORDER | SWP_NOACTIVATE);
    for (int id : {6, 8, 7}) {
        PaneRecord* opened = Dock_OpenPaneById(c_, id, FALSE);
        ASSERT_NE(opened, nullptr) << id;
        if (!InHost(opened)) Dock_ChangeDockState(opened, kPaneFloating ^ kPaneDocked, nullptr, FALSE);
    }
    kwtest::PumpMessages();
    UpdateWindow(frame_);
    EXPECT_TRUE(kwtest::SaveWindowPng(frame_, kwtest::ScreenshotDir("docking") + "/three_more_panes.png"));
    for (int id : {1, 3, 6, 7, 8}) {
        PaneRecord* p = Pane(id);
        if (!p || !InHost(p) || !IsWindowVisible(p->window)) continue;
        const RECT r = WindowRect(p->window);
        EXPECT_GE(r.right - r.left, 120) << "pane " << id << " squeezed";
    }
    EXPECT_EQ(Close(), 0);
}

}  // namespace
