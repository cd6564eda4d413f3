// Toolbars: stored layouts (kept only when they differ from the default, hostile ones refused),
// the main toolbar's pane with the customise dialog's reset, the held skip buttons' command
// codes and the edit buttons' states with the focus outside the main view.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/chrome/dock.h"
#include "app/shell/netpubhost.h"
#include "app/shell/standins.h"
#include "app/shell/tests/shellrig.h"
#include "app/chrome/toolbars.h"
#include "app/base/prefs.h"
#include "kernel/foundation/metric.h"
#include "kwpublish/ikwpublish.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/commctrl.h"
#include "platform/controls_list.h"
#include "platform/menu.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

using shelltest::RunningShell;

// Writes each entry as two 32-bit values, row then flags, low byte first, so an entry takes 8
// bytes: {22, 3} becomes 22 0 0 0 3 0 0 0. The cast to DWORD before the shift makes a row of -1
// come out as four FF bytes.
std::vector<BYTE> Bytes(const std::vector<ToolbarLayoutEntry>& entries) {
    std::vector<BYTE> out;
    for (const ToolbarLayoutEntry& e : entries)
        for (LONG v : {e.row, e.flags})
            for (int k = 0; k < 4; ++k) out.push_back(static_cast<BYTE>(static_cast<DWORD>(v) >> (8 * k)));
    return out;
}

// Any result but S_OK counts as not stored. The key is the base metric plus the toolbar's id, the
// same one Store writes, so the toolbars do not share a value.
bool Stored(int id) {
    return KwDoesMetricExist(g_app.settings, kToolbarLayoutMetric + id, KWMETRIC_BINARY) == S_OK;
}

// Writes the bytes straight to the settings, past Toolbar_SaveLayout, so that a test can plant
// contents of its own choosing. A failed ASSERT leaves only this helper; the calling test runs on.
void Store(int id, const std::vector<BYTE>& bytes) {
    ASSERT_EQ(KwSetMetricBinary(g_app.settings, kToolbarLayoutMetric + id, bytes.data(), static_cast<DWORD>(bytes.size())),
              S_OK);
}

// The buffer starts at the largest size and is then cut to the count returned, so size() and
// back() refer to real entries.
std::vector<ToolbarLayoutEntry> Default(int id) {
    std::vector<ToolbarLayoutEntry> e(kToolbarMaxEntries);
    e.resize(static_cast<size_t>(Toolbar_DefaultLayout(id, e.data(), kToolbarMaxEntries)));
    return e;
}

TEST_F(RunningShell, OnlyLayoutsThatDifferFromTheDefaultAreStored) {
    for (int id = kToolbarFirst; id <= kToolbarLast; ++id) {
        std::vector<ToolbarLayoutEntry> layout = Default(id);
        // Three bytes are no whole entry. Planting them first means that a value missing after the
        // save was really deleted, not just never written.
        Store(id, {1, 2, 3});
        Toolbar_SaveLayout(id, layout.data(), static_cast<int>(layout.size()));
        // 105 and 106 count as default only when empty.
        EXPECT_EQ(Stored(id), id >= 105) << id;
        // A count of 0 removes the value for every toolbar, including the one that 105 and 106
        // have just been given by the save above.
        Toolbar_SaveLayout(id, layout.data(), 0);
        EXPECT_FALSE(Stored(id)) << id;
        // Flipping one flag bit keeps the count and all the rows, so a difference in the flags
        // alone has to be enough for the layout to be stored.
        layout.back().flags ^= 1;
        Toolbar_SaveLayout(id, layout.data(), static_cast<int>(layout.size()));
        EXPECT_TRUE(Stored(id)) << id;
        std::vector<ToolbarLayoutEntry> back(kToolbarMaxEntries);
        // The count must match before the last entry is compared; otherwise that index could point
        // at an entry the load never filled.
        ASSERT_EQ(Toolbar_LoadLayout(id, back.data(), kToolbarMaxEntries), static_cast<int>(layout.size()));
        EXPECT_EQ(back[layout.size() - 1].flags, layout.back().flags);
    }
}

// One bad entry refuses the whole layout. In the first case row 22 is good and only row 68 is not,
// yet the full default comes back rather than a toolbar with one button. The short case has 7
// bytes, one less than a single entry.
TEST_F(RunningShell, StoredLayoutsThatAddressNoButtonOrRepeatOneGiveTheDefault) {
    const struct {
        const char* what;
        std::vector<BYTE> bytes;
    } cases[] = {
        {"row 68", Bytes({{22, 0}, {68, 0}})},
        {"negative row", Bytes({{22, 0}, {-1, 0}})},
        {"huge row", Bytes({{0x7FFFFFFF, 0}})},
        {"row twice", Bytes({{22, 0}, {0, 0}, {22, 0}})},
        {"short", {22, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Store(kToolbarMain, c.bytes);
        std::vector<ToolbarButtonRecord> buttons(kToolbarMaxEntries);
        const int n = Toolbar_BuildButtons(kToolbarMain, buttons.data(), kToolbarMaxEntries);
        // None of the planted layouts has more than three entries, so 26 buttons can only be the
        // default.
        EXPECT_EQ(n, 26) << c.what;
        EXPECT_EQ(buttons[0].command, 40128) << c.what;
        EXPECT_TRUE(Stored(kToolbarMain)) << c.what;  // loading does not delete it
    }
    // Separators may repeat; the rest of the row's entry is passed on.
    Store(103, Bytes({{31, 3}, {0, 3}, {0, 0}, {27, 0}}));
    std::vector<ToolbarButtonRecord> buttons(8);
    ASSERT_EQ(Toolbar_BuildButtons(103, buttons.data(), 8), 4);
    // The entry's flags reach the button unchanged, while the command comes from the row: row 31
    // gives 40314 and row 27 gives 40307.
    EXPECT_EQ(buttons[0].flags, 3);
    EXPECT_EQ(buttons[0].command, 40314);
    EXPECT_EQ(buttons[3].command, 40307);
    EXPECT_EQ(buttons[3].image, 48);
}

// The program starts with its main toolbar showing: docked at the top with the default
// buttons, the track view below it. It is not among the stored pane rows.
TEST_F(RunningShell, TheMainToolbarShowsAtStartUp) {
    PaneRecord* pane = Toolbar_MainPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(Frame_FindPane(kToolbarMain), pane);
    ASSERT_NE(pane->window, nullptr);
    EXPECT_TRUE(IsWindowVisible(pane->window));
    HWND toolbar = Toolbar_PaneToolbar(pane);
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(SendMessageA(toolbar, TB_BUTTONCOUNT, 0, 0), 26);
    RECT bar{}, view{};
    // Both rectangles are in screen coordinates, so the view's top can be compared with the bar's
    // bottom directly.
    GetWindowRect(pane->window, &bar);
    EXPECT_GT(bar.right - bar.left, 100);
    EXPECT_GE(bar.bottom - bar.top, 21);
    ASSERT_NE(context_->trackViewWindow, nullptr);
    GetWindowRect(context_->trackViewWindow, &view);
    EXPECT_GE(view.top, bar.bottom);
}

class MainToolbar : public RunningShell {
protected:
    // Opens the main toolbar afresh, so that it shows the layout stored since start-up.
    HWND Open() {
        // The command toggles the pane. An open one is closed first, or the single command below
        // would close it instead of building it anew from the stored layout.
        if (Toolbar_MainPane()) Command(kCmdToolbarFirst);
        Command(kCmdToolbarFirst);
        PaneRecord* pane = Toolbar_MainPane();
        // An ASSERT cannot be used in a function that returns a value, so a missing pane is
        // reported here and execution goes on.
        EXPECT_NE(pane, nullptr);
        return Toolbar_PaneToolbar(pane);
    }
};

WNDPROC g_frameProc = nullptr;
// The nonzero notification codes of command 40307, in order of arrival.
std::vector<UINT> g_codes;
// Stands in for the frame's window procedure while the button is held. It records the nonzero
// codes of 40307 and swallows them, so the frame does not act on them; everything else goes on to
// the frame's own procedure.
LRESULT CALLBACK RecordSkipProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Code 0 is the click the toolbar sends after the release, as for any button.
    if (message == WM_COMMAND && LOWORD(wParam) == 40307 && HIWORD(wParam)) {
        g_codes.push_back(HIWORD(wParam));
        return 0;
    }
    return CallWindowProcA(g_frameProc, window, message, wParam, lParam);
}

TEST_F(MainToolbar, HoldingSkipForwardSendsCodeTwoWhileHeldAndThreeAtRelease) {
    // Row 27, the button with command 40307, sits between two others. The layout has to be stored
    // before Open, which builds the toolbar from it.
    Store(kToolbarMain, Bytes({{22, 0}, {27, 0}, {24, 0}}));
    HWND toolbar = Open();
    ASSERT_NE(toolbar, nullptr);
    ASSERT_EQ(SendMessageA(toolbar, TB_BUTTONCOUNT, 0, 0), 3);
    g_frameProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(frame_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecordSkipProc)));
    g_codes.clear();
    RECT r{};
    // TB_GETRECT takes the command, not the position, and answers in the toolbar's client
    // coordinates; the injected mouse needs screen coordinates, hence the conversion below.
    ASSERT_TRUE(SendMessageA(toolbar, TB_GETRECT, 40307, reinterpret_cast<LPARAM>(&r)));
    POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(toolbar, &at);
    // If another window covered the button, the injected press would go there and no code would
    // arrive.
    ASSERT_EQ(WindowFromPoint(at), toolbar);
    kwplat::WinInjectMouseMove(at.x, at.y, GetTickCount());
    kwplat::WinInjectMouseButton(0, true, at.x, at.y, GetTickCount());
    kwtest::PumpMessages();
    UpdateWindow(toolbar);
    // Forces a paint at once, while the button is still down. It has to come before the release,
    // since the check of the second code below counts on a repeat.
    RedrawWindow(toolbar, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    kwplat::WinInjectMouseButton(0, false, at.x, at.y, GetTickCount());
    kwtest::PumpMessages();
    // The frame gets its own procedure back before the codes are checked, as a failed ASSERT there
    // would leave the test with the recorder still installed.
    SetWindowLongPtrA(frame_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_frameProc));
    // Three is the least that can come: one at the press, one from the forced repaint and one at
    // the release. It also makes the index 1 below valid.
    ASSERT_GE(g_codes.size(), 3u);
    EXPECT_EQ(g_codes.front(), 2u);
    EXPECT_EQ(g_codes.back(), 3u);
    // Repaints while held repeat code 2; from the release on only 3 comes.
    EXPECT_EQ(g_codes[1], 2u);
    // Looks from the first 3 to the end: 2 2 3 3 passes, 2 2 3 2 3 does not.
    const auto firstThree = std::find(g_codes.begin(), g_codes.end(), 3u);
    EXPECT_EQ(std::count(firstThree, g_codes.end(), 2u), 0);
}

// Runs from the timer inside the dialog's own message loop, where the dialog is the thread's
// active window. The timer belongs to no window, so it is killed by the id passed in, and first of
// all, so that it cannot fire again.
void CALLBACK ResetAndClose(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    HWND dialog = GetActiveWindow();
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(205, BN_CLICKED), 0);  // Reset
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

TEST_F(MainToolbar, ResetInTheCustomiseDialogShowsTheDefaultAndForgetsTheStoredLayout) {
    Store(kToolbarMain, Bytes({{22, 0}, {27, 0}, {24, 0}}));
    HWND toolbar = Open();
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(SendMessageA(toolbar, TB_BUTTONCOUNT, 0, 0), 3);
    // The timer must be set before the command, which does not return until the dialog has been
    // closed.
    SetTimer(nullptr, 0, 50, ResetAndClose);
    Command(40590);
    // The same window handle is asked as before the dialog, so the reset has changed the open
    // toolbar in place.
    EXPECT_EQ(SendMessageA(toolbar, TB_BUTTONCOUNT, 0, 0), 26);
    std::vector<ToolbarLayoutEntry> shown(kToolbarMaxEntries);
    ASSERT_EQ(Toolbar_PaneLayout(Toolbar_MainPane(), shown.data(), kToolbarMaxEntries), 26);
    const std::vector<ToolbarLayoutEntry> def = Default(kToolbarMain);
    for (size_t i = 0; i < def.size(); ++i) EXPECT_EQ(shown[i].row, def[i].row) << i;
    // The dialog was left with Cancel after Reset, so the reset holds without an OK.
    EXPECT_FALSE(Stored(kToolbarMain));
    // The pane closes and opens again with the default.
    Command(kCmdToolbarFirst);
    EXPECT_EQ(Toolbar_MainPane(), nullptr);
    // The pane is closed at this point, so Open sends the command only once.
    EXPECT_EQ(SendMessageA(Open(), TB_BUTTONCOUNT, 0, 0), 26);
}

// The customise dialog names every button, those on the toolbar as those offered, by its
// tooltip; it offers the insert buttons the frame carries out; a button added from it shows its
// picture only, as the others do.
std::vector<std::string> g_current, g_offered;
// Reads both lists before it adds anything, so g_current holds the toolbar as the dialog found it.
// Then it adds Insert Bus, if offered, and closes the dialog.
void CALLBACK ReadAddAndClose(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    HWND dialog = GetActiveWindow();
    auto read = [&](int id) {
        std::vector<std::string> out;
        HWND list = GetDlgItem(dialog, id);
        for (int i = 0; i < static_cast<int>(SendMessageA(list, LB_GETCOUNT, 0, 0)); ++i) {
            // LB_GETTEXT is given no buffer size, so a name has to fit in 255 characters and the
            // terminator.
            char text[256] = "";
            SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
            out.emplace_back(text);
        }
        return out;
    };
    g_current = read(202);
    g_offered = read(201);
    const auto bus = std::find(g_offered.begin(), g_offered.end(), "Insert Bus");
    if (bus != g_offered.end()) {
        // The names were read in list order, so a position in the vector is also the list box
        // index.
        SendDlgItemMessageA(dialog, 201, LB_SETCURSEL, static_cast<WPARAM>(bus - g_offered.begin()), 0);
        // Selecting the first line of the current buttons makes the new one go in before it, which
        // is why the test looks for it at index 0.
        SendDlgItemMessageA(dialog, 202, LB_SETCURSEL, 0, 0);
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(203, BN_CLICKED), 0);  // Add
    }
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

TEST_F(MainToolbar, TheCustomiseDialogNamesEveryButton) {
    Store(kToolbarMain, Bytes({{1, 0}, {0, 0}, {22, 0}, {40, 0}}));
    HWND toolbar = Open();
    ASSERT_NE(toolbar, nullptr);
    g_current.clear();
    g_offered.clear();
    SetTimer(nullptr, 0, 50, ReadAddAndClose);
    Command(40590);
    EXPECT_EQ(g_current, (std::vector<std::string>{"New (Ctrl+N)", "Separator", "Play (Space)",
                                                   "Get Media", ""}));
    for (const char* offered : {"Open... (Ctrl+O)", "Insert Assignable FX...", "Insert Bus", "Insert Soft Synth..."})
        EXPECT_NE(std::find(g_offered.begin(), g_offered.end(), offered), g_offered.end()) << offered;
    for (const std::string& name : g_offered) EXPECT_EQ(name.find("Button "), std::string::npos) << name;
    // The panes' own buttons are not the main toolbar's.
    EXPECT_EQ(std::find(g_offered.begin(), g_offered.end(), "Delete Point"), g_offered.end());
    // Four stored entries and the added one. The addition stays although the dialog was closed
    // with IDCANCEL.
    ASSERT_EQ(SendMessageA(toolbar, TB_BUTTONCOUNT, 0, 0), 5);
    TBBUTTON added{};
    ASSERT_TRUE(SendMessageA(toolbar, TB_GETBUTTON, 0, reinterpret_cast<LPARAM>(&added)));
    EXPECT_EQ(added.idCommand, 42912);
    char text[128] = "";
    // The message returns the text's length, or -1 for a button without text, so both 0 and -1
    // pass.
    EXPECT_LE(SendMessageA(toolbar, TB_GETBUTTONTEXTA, 42912, reinterpret_cast<LPARAM>(text)), 0) << text;
}

TEST_F(MainToolbar, EditButtonsAreOffWithTheFocusOutsideTheMainView) {
    Store(kToolbarMain, Bytes({{9, 0}, {10, 0}, {11, 0}, {12, 0}, {14, 0}, {15, 0}, {37, 0}}));
    HWND toolbar = Open();
    ASSERT_NE(toolbar, nullptr);
    SetFocus(frame_);
    // The change is flagged and flushed at once, so that the states read below belong to the new
    // focus.
    App_SetUiChanged(kUiToolbar);
    App_FlushUiChanges();
    for (UINT command : {40203u, 40204u, 40205u, 40206u, 40207u}) {
        const LRESULT state = SendMessageA(toolbar, TB_GETSTATE, command, 0);
        // A state of -1 means the toolbar has no such button. It has every bit set and would look
        // enabled, so it is skipped.
        if (state != -1) {
            EXPECT_EQ(state & TBSTATE_ENABLED, 0) << command;
        }
    }
    // Makes sure that the skip above hides no missing button; only 40206 may be absent.
    for (UINT command : {40203u, 40204u, 40205u, 40207u})
        EXPECT_NE(SendMessageA(toolbar, TB_GETSTATE, command, 0), -1) << command;
    // Snapping is on by default: its button shows checked, the grid-only one enabled.
    EXPECT_EQ(SendMessageA(toolbar, TB_GETSTATE, 40503, 0) & (TBSTATE_ENABLED | TBSTATE_CHECKED),
              TBSTATE_ENABLED | TBSTATE_CHECKED);
    EXPECT_EQ(SendMessageA(toolbar, TB_GETSTATE, 40901, 0) & TBSTATE_ENABLED, TBSTATE_ENABLED);
}

// A timer procedure gets no argument of the test's own, so the path goes in and the result comes
// out through these globals.
std::string g_shot;
bool g_shotSaved = false;
// Runs while TrackPopupMenuEx is in its menu loop. The popup is painted before the screen is
// saved, and EndMenu then ends the loop so that the test can go on.
void SaveMenuThenLeave(HWND window, UINT, UINT_PTR id, DWORD) {
    KillTimer(window, id);
    if (HWND popup = FindWindowA("KwMenuPopup", nullptr)) UpdateWindow(popup);
    g_shotSaved = kwtest::SaveScreenPng(g_shot);
    EndMenu();
}

// Pictures: the frame with the main toolbar in skin 1's glyphs, and the Options menu with
// the same glyphs beside its commands and the shortcut keys at the right.
TEST_F(MainToolbar, PicturesOfTheToolbarAndAMenuWithGlyphs) {
    const std::string dir = kwtest::ScreenshotDir("chrome");
    ShowWindow(frame_, SW_SHOWNORMAL);
    MoveWindow(frame_, 0, 0, 1280, 800, TRUE);
    Command(50663);  // skin 1
    HWND toolbar = Open();
    ASSERT_NE(toolbar, nullptr);
    EXPECT_NE(SendMessageA(toolbar, TB_GETIMAGELIST, 0, 0), 0);
    App_SetUiChanged(kUiToolbar);
    App_FlushUiChanges();
    // Repaints the frame and its children before returning, so the picture does not catch a
    // half-drawn window.
    RedrawWindow(frame_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    kwtest::PumpMessages();
    EXPECT_TRUE(kwtest::SaveScreenPng(dir + "/trel40_toolbar_skin1.png"));
    HMENU bar = GetMenu(frame_);
    // Positions in the menu bar count from 0, so this is the sixth menu.
    const int options = 5;
    POINT at{0, 0};
    ClientToScreen(frame_, &at);
    g_shot = dir + "/trel40_menu_glyphs.png";
    // Cleared so that an earlier success cannot pass for this picture.
    g_shotSaved = false;
    SetTimer(frame_, 78, 1, SaveMenuThenLeave);
    // The popup opens 4 + 52 * 5 = 264 pixels right of the client area's left edge, at its top.
    // TPM_RETURNCMD returns a choice instead of sending it to the frame, and the result is
    // ignored.
    TrackPopupMenuEx(GetSubMenu(bar, options), TPM_RETURNCMD, at.x + 4 + 52 * options, at.y, frame_, nullptr);
    kwtest::PumpMessages();
    EXPECT_TRUE(g_shotSaved);
}

// A publishing component that only tells its target's name (none while the name is empty).
struct TargetOnly final : IKwPublish {
    std::u16string name;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The counts are fixed and nothing is deleted, because the object lives on the test's stack.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT Init(LPCWSTR, void*, LPCWSTR, DWORD) override { return S_OK; }
    HRESULT ReadConfiguration(IUnknown*) override { return E_NOTIMPL; }
    HRESULT WriteConfiguration(IUnknown*) override { return E_NOTIMPL; }
    // Fills only the first buffer; the other pairs are left untouched.
    HRESULT GetCurrentProviderInfo(LPWSTR buffer, DWORD* size, LPWSTR, DWORD*, LPWSTR, DWORD*, LPWSTR, DWORD*, LPWSTR,
                                   DWORD*) override {
        if (name.empty()) return static_cast<HRESULT>(0x8004E0AEu);
        // The size counts characters and must leave room for the terminator: the 7 characters of
        // "%s Site" are refused with a size of 7 and fit with 8.
        if (!buffer || *size <= name.size()) return static_cast<HRESULT>(0x8004E03Cu);
        std::copy(name.begin(), name.end(), buffer);
        buffer[name.size()] = 0;
        return S_OK;
    }
    HRESULT GetCurrentAccountInfo(LPWSTR, DWORD*, LPWSTR, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetCurrentAccountMediaRestrictions(HWND, DWORD*, BYTE**) override { return E_NOTIMPL; }
    HRESULT ShowPublishWizard(HWND, LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT ShowPublishSetupWizard(HWND) override { return E_NOTIMPL; }
    HRESULT ShowEmailWizard(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT ImportParentIcon(HICON) override { return S_OK; }
    HRESULT SetSetupDialogSize(SIZE) override { return S_OK; }
    HRESULT SetPublishDialogSize(SIZE) override { return S_OK; }
    HRESULT UpdateKernelLCID(LCID) override { return S_OK; }
    HRESULT InitVersionInfo(int, int, int) override { return S_OK; }
};

TEST_F(RunningShell, TooltipsComeFromTheTableAndTheEditorNames) {
    // An unknown command gives a null pointer, while Publish without a component gives an empty
    // string, so the two cases can be told apart.
    EXPECT_EQ(Toolbar_GetCommandText(0), nullptr);
    EXPECT_STREQ(Toolbar_GetCommandText(40307), "Skip Forward (Page Down)");
    EXPECT_STREQ(Toolbar_GetCommandText(40100), "New (Ctrl+N)");
    // The later rows, the insert buttons and the panes' bars' buttons, are named too.
    for (const auto& [command, text] : std::vector<std::pair<UINT, const char*>>{
             {40599, "Insert Assignable FX..."}, {42912, "Insert Bus"}, {50880, "Insert Soft Synth..."},
             {41412, "Remove Plug-In"}, {50740, "Save File"}, {50746, "Save File As..."}, {40598, "Delete Bus"},
             {51019, "Soft Synth Properties..."}, {42936, "Project Audio Properties..."},
             {42913, "Insert Assignable FX..."}, {50447, "Preview on External Monitor"},
             {1058, "Copy Frame to Clipboard"}, {41216, "Delete Point"}})
        EXPECT_STREQ(Toolbar_GetCommandText(command), text) << command;
    EXPECT_STREQ(Toolbar_GetCommandText(40141), "Edit in Audio or MIDI Editor");
    // The doubled signs leave "%s%n Wave" in the preference. The tooltip has to show it letter for
    // letter; a name used as a format would look for arguments that are not there.
    std::snprintf(Prefs_Get()->editor2Name, sizeof Prefs_Get()->editor2Name, "%%s%%n Wave");
    EXPECT_STREQ(Toolbar_GetCommandText(40142), "Edit in %s%n Wave");
    Prefs_Get()->editor2Name[0] = 0;
    // Publish: nothing without the publishing component, else its target in the text.
    NetPub_SetPublishComponentForTests(nullptr);
    EXPECT_STREQ(Toolbar_GetCommandText(40129), "");
    TargetOnly target;
    NetPub_SetPublishComponentForTests(&target);
    EXPECT_STREQ(Toolbar_GetCommandText(40129), "Publish...") << "a component that cannot tell its target";
    // The target's name holds a format sign too, and must likewise come out as plain text.
    target.name = u"%s Site";
    EXPECT_STREQ(Toolbar_GetCommandText(40129), "Publish to %s Site...");
    // The component is a local object, so its pointer is withdrawn before the test ends.
    NetPub_SetPublishComponentForTests(nullptr);
}

}  // namespace
