// Dialogs on the headless back end: a dialog from a template navigated with Tab, Shift+Tab
// and arrow keys, the default push button following the focus, Enter and Escape, mnemonics,
// the modal loop with its disabled owner, dialog units and the item helpers.
#include <gtest/gtest.h>

#include "platform/tests/ctl_test_util.h"
#include "platform/tests/win_log.h"

using namespace ctltest;

namespace {

std::vector<int> g_commands;

INT_PTR RecordingProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_INITDIALOG) return TRUE;
    if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        g_commands.push_back(LOWORD(wParam));
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

Template NavigationTemplate() {
    Template t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 200, 120, "Navigation");
    t.Item(0x82, "&Name:", 10, SS_LEFT, 5, 5, 40, 8)
        .Item(0x81, "text", 11, WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 50, 5, 100, 12)
        .Item(0x80, "&Check", 12, BS_AUTOCHECKBOX | WS_TABSTOP, 5, 20, 60, 10)
        .Item(0x80, "One", 13, BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP, 5, 35, 60, 10)
        .Item(0x80, "Two", 14, BS_AUTORADIOBUTTON, 5, 47, 60, 10)
        .Item(0x80, "Three", 15, BS_AUTORADIOBUTTON, 5, 59, 60, 10)
        .Item(0x80, "Off", 16, WS_TABSTOP | WS_DISABLED | WS_GROUP, 5, 75, 40, 14)
        .Item(0x80, "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 90, 100, 50, 14)
        .Item(0x80, "Cancel", IDCANCEL, WS_TABSTOP, 145, 100, 50, 14);
    return t;
}

// Runs the messages of a modeless dialog through the dialog manager.
void PumpDialog(HWND dialog) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (!IsDialogMessageA(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}

void DialogKey(HWND dialog, UINT vk, UINT modifier = 0) {
    if (modifier) kwplat::WinInjectKey(modifier, true, g_time += 10);
    kwplat::WinInjectKey(vk, true, g_time += 10);
    kwplat::WinInjectKey(vk, false, g_time += 10);
    if (modifier) kwplat::WinInjectKey(modifier, false, g_time += 10);
    PumpDialog(dialog);
}

UINT ButtonKind(HWND dialog, int id) { return static_cast<UINT>(GetWindowLongA(GetDlgItem(dialog, id), GWL_STYLE)) & 0xF; }

TEST(Dialog, TemplateNavigatedWithTabArrowsAndMnemonics) {
    Template t = NavigationTemplate();
    g_commands.clear();
    HWND dialog = CreateDialogIndirectParamA(nullptr, t.Get(), nullptr, RecordingProc, 0);
    ASSERT_NE(dialog, nullptr);
    ShowWindow(dialog, SW_SHOW);
    PumpDialog(dialog);
    // WM_INITDIALOG answered TRUE: the first tab stop has the keyboard, its text selected.
    ASSERT_EQ(GetFocus(), GetDlgItem(dialog, 11));
    DWORD from = 9, to = 9;
    SendDlgItemMessageA(dialog, 11, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    EXPECT_EQ(from, 0u);
    EXPECT_EQ(to, 4u);

    // Tab visits tab stops in template order, skipping disabled ones and wrapping around.
    for (int id : {12, 13, IDOK, IDCANCEL, 11}) {
        DialogKey(dialog, VK_TAB);
        EXPECT_EQ(GetDlgCtrlID(GetFocus()), id);
    }
    for (int id : {IDCANCEL, IDOK}) {
        DialogKey(dialog, VK_TAB, VK_SHIFT);
        EXPECT_EQ(GetDlgCtrlID(GetFocus()), id);
    }
    // Focus on Cancel: it shows as the default button and Enter presses it; elsewhere OK does.
    DialogKey(dialog, VK_TAB);
    EXPECT_EQ(ButtonKind(dialog, IDCANCEL), BS_DEFPUSHBUTTON);
    EXPECT_EQ(ButtonKind(dialog, IDOK), BS_PUSHBUTTON);
    DialogKey(dialog, VK_TAB);  // back to the edit field
    EXPECT_EQ(ButtonKind(dialog, IDOK), BS_DEFPUSHBUTTON);
    EXPECT_EQ(ButtonKind(dialog, IDCANCEL), BS_PUSHBUTTON);

    // Arrow keys move within the radio group (wrapping) and check what they reach.
    SetFocus(GetDlgItem(dialog, 13));
    for (int id : {14, 15, 13}) {
        DialogKey(dialog, VK_DOWN);
        EXPECT_EQ(GetDlgCtrlID(GetFocus()), id);
        EXPECT_EQ(IsDlgButtonChecked(dialog, id), BST_CHECKED);
    }
    DialogKey(dialog, VK_UP);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), 15);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 13), BST_UNCHECKED);

    // A label's mnemonic hands the keyboard to the next control; a check box's clicks it.
    DialogKey(dialog, 'N', VK_MENU);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), 11);
    DialogKey(dialog, 'C', VK_MENU);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), 12);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 12), BST_CHECKED);
    // Without Alt a mnemonic works too where the focus takes no characters (a button).
    DialogKey(dialog, 'C');
    EXPECT_EQ(IsDlgButtonChecked(dialog, 12), BST_UNCHECKED);

    g_commands.clear();
    SetFocus(GetDlgItem(dialog, 11));
    DialogKey(dialog, VK_RETURN);
    DialogKey(dialog, VK_ESCAPE);
    EXPECT_EQ(g_commands, (std::vector<int>{IDOK, IDCANCEL}));
    DestroyWindow(dialog);
}

// A plug-in's page: a child dialog inside a page site window (WS_EX_CONTROLPARENT) inside a
// pane that runs as the modeless dialog. Tab from the pane's own button reaches into the page
// and comes back round; Shift+Tab goes the other way.
INT_PTR PageProc(HWND, UINT msg, WPARAM, LPARAM) {
    return msg == WM_INITDIALOG ? TRUE : FALSE;
}

TEST(Dialog, TabReachesIntoAChildDialogInAPageSite) {
    wintest::RegisterOnce("PageSiteTest", DefWindowProcA);
    HWND pane = CreateWindowExA(WS_EX_CONTROLPARENT, "PageSiteTest", "Pane", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300,
                                nullptr, nullptr, nullptr, nullptr);
    HWND button = CreateWindowExA(0, "BUTTON", "Edit", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 5, 5, 60, 20, pane,
                                  reinterpret_cast<HMENU>(410), nullptr, nullptr);
    HWND site = CreateWindowExA(WS_EX_CONTROLPARENT, "PageSiteTest", "", WS_CHILD | WS_VISIBLE, 5, 40, 300, 200, pane,
                                reinterpret_cast<HMENU>(200), nullptr, nullptr);
    Template t(WS_CHILD | WS_VISIBLE | DS_CONTROL, 150, 80, "");
    t.Item(0x81, "1.0", 21, WS_TABSTOP | WS_BORDER, 5, 5, 60, 12)
        .Item(0x80, "&Bypass", 22, BS_AUTOCHECKBOX | WS_TABSTOP, 5, 25, 60, 10);
    HWND page = CreateDialogIndirectParamA(nullptr, t.Get(), site, PageProc, 0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(GetParent(page), site);
    SetFocus(button);
    const HWND edit = GetDlgItem(page, 21), check = GetDlgItem(page, 22);
    for (HWND expected : {edit, check, button, edit}) {
        DialogKey(pane, VK_TAB);
        EXPECT_EQ(GetFocus(), expected);
    }
    for (HWND expected : {button, check}) {
        DialogKey(pane, VK_TAB, VK_SHIFT);
        EXPECT_EQ(GetFocus(), expected);
    }
    DestroyWindow(pane);
}

TEST(Dialog, DefaultIdMovesTheDefaultLook) {
    Template t = NavigationTemplate();
    HWND dialog = CreateDialogIndirectParamA(nullptr, t.Get(), nullptr, RecordingProc, 0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(SendMessageA(dialog, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));
    SendMessageA(dialog, DM_SETDEFID, IDCANCEL, 0);
    EXPECT_EQ(LOWORD(SendMessageA(dialog, DM_GETDEFID, 0, 0)), IDCANCEL);
    EXPECT_EQ(ButtonKind(dialog, IDCANCEL), BS_DEFPUSHBUTTON);
    EXPECT_EQ(ButtonKind(dialog, IDOK), BS_PUSHBUTTON);
    // A disabled default button is not pressed by Enter.
    EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
    ShowWindow(dialog, SW_SHOW);
    SetFocus(GetDlgItem(dialog, 11));
    g_commands.clear();
    DialogKey(dialog, VK_RETURN);
    EXPECT_TRUE(g_commands.empty());
    DestroyWindow(dialog);
}

// The modal loop: keys queued at WM_INITDIALOG run inside DialogBoxIndirectParamA.
std::vector<UINT> g_script;
bool g_ownerDisabledInside = false;
HWND g_owner = nullptr;

// Types the script once the modal loop runs; gives up on the dialog (result -2) rather than
// hanging when the keys went astray.
int g_ticks = 0;
void ScriptTimer(HWND, UINT, UINT_PTR id, DWORD) {
    if (g_ticks++ == 0) {
        for (UINT vk : g_script) {
            kwplat::WinInjectKey(vk, true, g_time += 10);
            kwplat::WinInjectKey(vk, false, g_time += 10);
        }
    } else if (g_ticks > 400) {
        KillTimer(nullptr, id);
        EndDialog(GetActiveWindow(), -2);
    }
}
UINT_PTR g_scriptTimer = 0;
void StartScript(const std::vector<UINT>& keys) {
    if (g_scriptTimer) KillTimer(nullptr, g_scriptTimer);
    g_script = keys;
    g_ticks = 0;
    g_scriptTimer = SetTimer(nullptr, 0, 5, ScriptTimer);
}
void StopScript() {
    if (g_scriptTimer) KillTimer(nullptr, g_scriptTimer);
    g_scriptTimer = 0;
}

INT_PTR ScriptedProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) return TRUE;
    // The button's command, not the notifications of the focus leaving as the dialog ends.
    if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) g_ownerDisabledInside = g_owner && !IsWindowEnabled(g_owner);
    return RecordingProc(dialog, msg, wParam, lParam);
}

TEST(Dialog, ModalLoopClosesWithEnterOrEscapeAndDisablesTheOwner) {
    HWND owner = MakeParent();
    g_owner = owner;
    Template t = NavigationTemplate();
    struct Case {
        std::vector<UINT> keys;
        INT_PTR result;
    } cases[] = {
        {{VK_RETURN}, IDOK},                        // from the edit field: the default button
        {{VK_ESCAPE}, IDCANCEL},                    // Escape is Cancel
        {{VK_TAB, VK_TAB, VK_TAB, VK_TAB, VK_RETURN}, IDCANCEL},  // Enter on a focused push button
    };
    for (const Case& c : cases) {
        StartScript(c.keys);
        g_ownerDisabledInside = false;
        INT_PTR r = DialogBoxIndirectParamA(nullptr, t.Get(), owner, ScriptedProc, 0);
        EXPECT_EQ(r, c.result);
        EXPECT_TRUE(g_ownerDisabledInside);
        EXPECT_TRUE(IsWindowEnabled(owner));
    }
    StopScript();
    DestroyWindow(owner);
}

TEST(Dialog, DialogUnitsFollowTheFont) {
    Template t = NavigationTemplate();
    HWND dialog = CreateDialogIndirectParamA(nullptr, t.Get(), nullptr, RecordingProc, 0);
    ASSERT_NE(dialog, nullptr);
    RECT r{90, 100, 140, 114};  // the OK button in dialog units
    ASSERT_TRUE(MapDialogRect(dialog, &r));
    RECT ok;
    GetWindowRect(GetDlgItem(dialog, IDOK), &ok);
    POINT tl{ok.left, ok.top};
    ScreenToClient(dialog, &tl);
    EXPECT_EQ(tl.x, r.left);
    EXPECT_EQ(tl.y, r.top);
    RECT size{0, 0, 50, 14};  // sizes map on their own, as creation maps them
    MapDialogRect(dialog, &size);
    EXPECT_EQ(ok.right - ok.left, size.right);
    EXPECT_EQ(ok.bottom - ok.top, size.bottom);
    EXPECT_GT(r.right - r.left, 50);  // an 8 point font's units are wider than a pixel
    RECT client;
    GetClientRect(dialog, &client);
    RECT whole{0, 0, 200, 120};
    MapDialogRect(dialog, &whole);
    EXPECT_EQ(client.right, whole.right);
    EXPECT_EQ(client.bottom, whole.bottom);
    EXPECT_GT(LOWORD(GetDialogBaseUnits()), 0);
    DestroyWindow(dialog);
}

// A dialog stays on the screen: centred over an owner that hangs off the screen's top-left or
// bottom-right corner, or placed by its template beyond the edge, it is moved wholly onto it.
TEST(Dialog, ADialogIsKeptOnTheScreen) {
    wintest::RegisterOnce("DlgOwnerOffScreen", DefWindowProcA, 0, nullptr);
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    const struct {
        const char* what;
        RECT owner;
        DWORD center;
        int x, y;  // template position (dialog units, from the owner's client origin)
    } cases[] = {
        {"centred over an owner off the top-left", RECT{-200, -60, 0, 40}, DS_CENTER, 0, 0},
        {"centred over an owner off the bottom-right", RECT{sw - 50, sh - 30, sw + 250, sh + 170}, DS_CENTER, 0, 0},
        {"placed left of the screen", RECT{0, 0, 200, 100}, 0, -400, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HWND owner = CreateWindowExA(0, "DlgOwnerOffScreen", "", WS_POPUP | WS_VISIBLE, c.owner.left, c.owner.top,
                                     c.owner.right - c.owner.left, c.owner.bottom - c.owner.top, nullptr, nullptr,
                                     nullptr, nullptr);
        Template t(WS_POPUP | WS_CAPTION | DS_MODALFRAME | c.center, 200, 100, "Replace with New File");
        t.At(c.x, c.y);
        HWND dialog = CreateDialogIndirectParamA(nullptr, t.Get(), owner, RecordingProc, 0);
        ASSERT_NE(dialog, nullptr);
        RECT r;
        GetWindowRect(dialog, &r);
        EXPECT_GE(r.left, 0);
        EXPECT_GE(r.top, 0);
        EXPECT_LE(r.right, sw);
        EXPECT_LE(r.bottom, sh);
        DestroyWindow(dialog);
        DestroyWindow(owner);
    }
}

// The font a template names (DS_SETFONT: point size and face) is the font of the dialog and of
// every control in it, made at 96 dots per inch whatever the screen's default font is, so that a
// layout in dialog units comes out the same pixels everywhere.
TEST(Dialog, TheTemplateFontIsTheControlsFont) {
    auto make = [](int points) {
        Template t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 300, 180, "Debug", points);
        t.Item(0x82, "", 1002, SS_LEFT, 6, 6, 288, 8);
        t.Item(0x82, "", 1001, SS_LEFT, 6, 15, 288, 140);
        t.Item(0x80, "&Apply", IDOK, WS_TABSTOP | BS_DEFPUSHBUTTON, 190, 160, 50, 14);
        t.Item(0x80, "&Cancel", IDCANCEL, WS_TABSTOP | BS_PUSHBUTTON, 244, 160, 50, 14);
        return t;
    };
    struct Case {
        int points;
        LONG height;  // -(points * 96 / 72), rounded
    } cases[] = {{8, -11}, {10, -13}};
    SIZE clients[2] = {};
    for (int i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        Template t = make(c.points);
        HWND dialog = CreateDialogIndirectParamA(nullptr, t.Get(), nullptr, RecordingProc, 0);
        ASSERT_NE(dialog, nullptr) << c.points;
        HFONT font = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0));
        ASSERT_NE(font, nullptr) << c.points;
        EXPECT_NE(font, GetStockObject(DEFAULT_GUI_FONT)) << c.points;
        LOGFONTA lf{};
        ASSERT_EQ(GetObjectA(font, sizeof lf, &lf), static_cast<int>(sizeof lf));
        EXPECT_EQ(lf.lfHeight, c.height) << c.points;
        EXPECT_STREQ(lf.lfFaceName, "MS Sans Serif");
        for (int id : {1002, 1001, IDOK, IDCANCEL})
            EXPECT_EQ(reinterpret_cast<HFONT>(SendDlgItemMessageA(dialog, id, WM_GETFONT, 0, 0)), font)
                << c.points << " " << id;
        // The placeholder that a view replaces sits where its dialog units say, in this font's units.
        RECT place{6, 15, 6 + 288, 15 + 140};
        MapDialogRect(dialog, &place);
        RECT got;
        GetWindowRect(GetDlgItem(dialog, 1001), &got);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&got), 2);
        EXPECT_EQ(got.left, place.left) << c.points;
        EXPECT_EQ(got.top, place.top) << c.points;
        EXPECT_EQ(got.right, place.right) << c.points;
        EXPECT_EQ(got.bottom, place.bottom) << c.points;
        RECT client;
        GetClientRect(dialog, &client);
        clients[i] = SIZE{client.right, client.bottom};
        DestroyWindow(dialog);
        // Made again, the same template gives the same pixels.
        HWND again = CreateDialogIndirectParamA(nullptr, t.Get(), nullptr, RecordingProc, 0);
        ASSERT_NE(again, nullptr);
        GetClientRect(again, &client);
        EXPECT_EQ(client.right, clients[i].cx) << c.points;
        EXPECT_EQ(client.bottom, clients[i].cy) << c.points;
        DestroyWindow(again);
    }
    EXPECT_GT(clients[1].cx, clients[0].cx);  // a bigger font, bigger units
    EXPECT_GT(clients[1].cy, clients[0].cy);
}

TEST(Dialog, MalformedTemplatesAreRefused) {
    // An item with an unknown predefined class ordinal, and a resource that does not exist.
    Template t(WS_POPUP, 50, 50, "x");
    t.Item(0x99, "?", 1, 0, 0, 0, 10, 10);
    EXPECT_EQ(CreateDialogIndirectParamA(nullptr, t.Get(), nullptr, RecordingProc, 0), nullptr);
    EXPECT_EQ(CreateDialogParamA(nullptr, MAKEINTRESOURCEA(4242), nullptr, RecordingProc, 0), nullptr);
    EXPECT_EQ(DialogBoxParamA(nullptr, "missing", nullptr, RecordingProc, 0), -1);
}

TEST(Dialog, ItemHelpers) {
    Template t = NavigationTemplate();
    HWND dialog = CreateDialogIndirectParamA(nullptr, t.Get(), nullptr, RecordingProc, 0);
    ASSERT_NE(dialog, nullptr);
    struct Case {
        const char* text;
        BOOL isSigned;
        BOOL ok;
        UINT value;
    } cases[] = {
        {"42", FALSE, TRUE, 42},        {" 7 ", FALSE, TRUE, 7},          {"-5", TRUE, TRUE, static_cast<UINT>(-5)},
        {"-5", FALSE, FALSE, 0},        {"12abc", FALSE, FALSE, 0},       {"", FALSE, FALSE, 0},
        {"4294967295", FALSE, TRUE, 0xFFFFFFFFu}, {"4294967296", FALSE, FALSE, 0}, {"2147483648", TRUE, FALSE, 0},
    };
    for (const Case& c : cases) {
        SetDlgItemTextA(dialog, 11, c.text);
        BOOL ok = -1;
        UINT v = GetDlgItemInt(dialog, 11, &ok, c.isSigned);
        EXPECT_EQ(ok, c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    SetDlgItemInt(dialog, 11, static_cast<UINT>(-12), TRUE);
    char buf[16];
    EXPECT_EQ(GetDlgItemTextA(dialog, 11, buf, sizeof buf), 3u);
    EXPECT_STREQ(buf, "-12");
    CheckRadioButton(dialog, 13, 15, 14);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 13), BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 14), BST_CHECKED);
    CheckDlgButton(dialog, 12, BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 12), BST_CHECKED);
    EXPECT_EQ(GetNextDlgGroupItem(dialog, GetDlgItem(dialog, 15), FALSE), GetDlgItem(dialog, 13));
    EXPECT_EQ(GetNextDlgTabItem(dialog, nullptr, TRUE), GetDlgItem(dialog, IDCANCEL));
    SetWindowLongPtrA(dialog, DWLP_USER, 77);
    EXPECT_EQ(GetWindowLongPtrA(dialog, DWLP_USER), 77);
    DestroyWindow(dialog);
}

TEST(MessageBox, ButtonSetsDefaultsAndEscape) {
    struct Case {
        UINT type;
        std::vector<UINT> keys;
        int result;
    } cases[] = {
        {MB_OK, {VK_RETURN}, IDOK},
        {MB_OK, {VK_ESCAPE}, IDOK},
        {MB_YESNO | MB_ICONQUESTION, {VK_RETURN}, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, {VK_RETURN}, IDNO},
        {MB_YESNO, {VK_ESCAPE, VK_RIGHT, VK_RETURN}, IDNO},  // no Cancel: Escape does nothing
        {MB_YESNOCANCEL | MB_DEFBUTTON3 | MB_ICONEXCLAMATION, {VK_RETURN}, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_ICONERROR, {VK_TAB, VK_RETURN}, IDRETRY},
        {MB_RETRYCANCEL | MB_TOPMOST, {VK_ESCAPE}, IDCANCEL},
        {MB_OKCANCEL | MB_ICONINFORMATION, {VK_TAB, VK_RETURN}, IDCANCEL},
    };
    for (const Case& c : cases) {
        StartScript(c.keys);
        EXPECT_EQ(MessageBoxA(nullptr, "Something happened.\nSecond line.", "Box", c.type), c.result) << c.type;
    }
    StopScript();
    EXPECT_TRUE(MessageBeep(0));
}

}  // namespace

namespace {

RECT g_boxRect{}, g_boxText{};
void CALLBACK MeasureBox(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND box = FindWindowA(nullptr, "Wide");
    if (!box) return;
    KillTimer(nullptr, timer);
    GetWindowRect(box, &g_boxRect);
    GetWindowRect(GetDlgItem(box, 0xFFFF), &g_boxText);
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

// A long sentence wraps at a reading width, as message boxes do, instead of one line as wide
// as most of the screen.
TEST(MessageBox, LongTextWrapsAtAReadingWidth) {
    std::string text = "An error occurred while loading the project file /home/someone/music/projects/summer "
                       "session/take three of the bass line.trd. The file could not be opened. Make sure the file "
                       "exists and that you have access to it.";
    SetTimer(nullptr, 0, 5, MeasureBox);
    EXPECT_EQ(MessageBoxA(nullptr, text.c_str(), "Wide", MB_OK | MB_ICONEXCLAMATION), IDOK);
    const int width = g_boxRect.right - g_boxRect.left;
    EXPECT_GT(width, 200);
    EXPECT_LE(width, 640);  // far from most of the screen (800 of 1280 pixels before)
    EXPECT_GT(g_boxText.bottom - g_boxText.top, 3 * 12);  // several lines
    // A short text gives a small box.
    SetTimer(nullptr, 0, 5, MeasureBox);
    EXPECT_EQ(MessageBoxA(nullptr, "Done.", "Wide", MB_OK), IDOK);
    EXPECT_LT(g_boxRect.right - g_boxRect.left, 200);
}

}  // namespace

// Ending a modal dialog hands activation straight back to its owner: the program never looks
// left by the user in between (no WM_ACTIVATEAPP FALSE), which would make it let go of files
// and devices it holds only while active.
std::vector<std::pair<HWND, BOOL>> g_appActivations;
LRESULT CALLBACK ActivationLoggingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_ACTIVATEAPP) g_appActivations.emplace_back(hwnd, static_cast<BOOL>(wParam));
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST(Dialog, EndingAModalDialogActivatesTheOwnerWithoutLeavingTheProgram) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ActivationLoggingProc;
    wc.lpszClassName = "DlgActivationOwner";
    RegisterClassExA(&wc);
    HWND owner = CreateWindowExA(0, "DlgActivationOwner", "Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300,
                                 nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    SetActiveWindow(owner);
    kwtest::PumpMessages();
    g_owner = owner;
    Template t = NavigationTemplate();
    for (UINT key : {VK_ESCAPE, VK_RETURN}) {
        g_appActivations.clear();
        StartScript({key});
        EXPECT_GT(DialogBoxIndirectParamA(nullptr, t.Get(), owner, ScriptedProc, 0), 0);
        kwtest::PumpMessages();
        EXPECT_EQ(GetActiveWindow(), owner);
        for (const auto& [hwnd, active] : g_appActivations) EXPECT_TRUE(active) << "the program was deactivated";
    }
    StopScript();
    DestroyWindow(owner);
}
