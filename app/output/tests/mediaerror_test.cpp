// The dialog for a media file that cannot be opened: the message and the path shortened to fit,
// a long message growing the dialog by the lines it needs, and each answer with the replacement
// chosen through the Open dialog.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/output/mediadlgs.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

// Look is a plain timer callback with no room for a context pointer, so the answering function and
// its done flag live here. The function returns true once it has answered; false has it called
// again on a later tick.
std::function<bool(HWND)> g_look;
bool g_done = false;
void Look(HWND, UINT, UINT_PTR, DWORD) {
    HWND d = GetActiveWindow();
    // A tick can come while no window is active or another one is, so the dialog is recognised by
    // its message control.
    if (g_done || !d || !GetDlgItem(d, kMediaErrorMessage)) return;
    g_done = g_look(d);
}

// A copy of what the dialog showed, for checks made after it has closed. The rectangles are in
// screen coordinates, so two runs compare only by sizes or by offsets from the dialog's top.
struct Shown {
    std::string message, path;
    RECT dialog{}, text{}, ok{}, cancel{}, pathField{}, offline{};
    int lineHeight = 0;
    bool offlineChecked = false, replaceChecked = false;
};

// An id of 0 means the dialog itself.
RECT ScreenRect(HWND dialog, int id) {
    RECT r{};
    GetWindowRect(id ? GetDlgItem(dialog, id) : dialog, &r);
    return r;
}

Shown Read(HWND d) {
    Shown s;
    char text[2048] = "";
    GetDlgItemTextA(d, kMediaErrorMessage, text, sizeof text);
    s.message = text;
    GetDlgItemTextA(d, kMediaErrorPath, text, sizeof text);
    s.path = text;
    s.dialog = ScreenRect(d, 0);
    s.text = ScreenRect(d, kMediaErrorMessage);
    s.ok = ScreenRect(d, IDOK);
    s.cancel = ScreenRect(d, IDCANCEL);
    s.pathField = ScreenRect(d, kMediaErrorPath);
    s.offline = ScreenRect(d, kMediaErrorOffline);
    HWND t = GetDlgItem(d, kMediaErrorMessage);
    HDC dc = GetDC(t);
    // A fresh DC holds the default font, so the static's own font is selected before measuring;
    // otherwise lineHeight would not be that of the text shown.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(t, WM_GETFONT, 0, 0)));
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(t, dc);
    s.lineHeight = tm.tmHeight + tm.tmExternalLeading;
    s.offlineChecked = IsDlgButtonChecked(d, kMediaErrorOffline) == BST_CHECKED;
    s.replaceChecked = IsDlgButtonChecked(d, kMediaErrorReplace) == BST_CHECKED;
    return s;
}

// SendMessageA returns after the dialog has handled the click, so a caller can look at the outcome
// on its next line.
void Press(HWND d, int id) {
    SendMessageA(d, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(GetDlgItem(d, id)));
}

// Runs the dialog with `look` answering it from a timer.
LONG RunErrorDialog(const std::string& message, std::string* path, std::function<bool(HWND)> look) {
    g_look = std::move(look);
    g_done = false;
    // MediaDlg_MediaError blocks until it is answered, so the timer must be running first. With no
    // window given, SetTimer picks the id, and KillTimer needs that one.
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, Look);
    char buffer[MAX_PATH];
    std::snprintf(buffer, sizeof buffer, "%s", path->c_str());
    const LONG r = MediaDlg_MediaError(nullptr, message.c_str(), buffer, sizeof buffer);
    KillTimer(nullptr, timer);
    *path = buffer;
    return r;
}

std::vector<std::string> g_titles, g_exts;
std::vector<std::string> g_answers;
// Takes the next entry of g_answers: a path is written out and returns 0, while an empty entry or
// an exhausted list returns 1, as a cancel. `path` must have room for MAX_PATH bytes.
LONG FakeOpen(HWND, char* path, KWFILE_DLG_PARAMS* params, KWFILETYPEINFO*) {
    g_titles.push_back(params->title ? params->title : "");
    g_exts.push_back(params->defaultExt ? params->defaultExt : "");
    const std::string a = g_answers.empty() ? "" : g_answers.front();
    if (!g_answers.empty()) g_answers.erase(g_answers.begin());
    if (a.empty()) return 1;
    std::snprintf(path, MAX_PATH, "%s", a.c_str());
    return 0;
}

class MediaErrorDialog : public ::testing::Test {
protected:
    void SetUp() override {
        MediaDlg_SetOpenDialog(FakeOpen);
        g_titles.clear();
        g_exts.clear();
        g_answers.clear();
    }
    void TearDown() override { MediaDlg_SetOpenDialog(nullptr); }
};

TEST_F(MediaErrorDialog, AMessageLongerThanItsStaticGrowsTheDialogAndMovesTheButtonsDown) {
    // 205 characters in all: short enough to pass whole through the MAX_PATH buffer, too long for
    // the path field.
    const std::string longPath =
        "/media/" + std::string(70, 'a') + "/" + std::string(70, 'b') + "/" + std::string(40, 'c') + "/Broken Loop.wav";
    std::string path = longPath;
    Shown base;
    EXPECT_EQ(RunErrorDialog("The file's header is damaged.", &path,
                  [&](HWND d) {
                      // Read comes before the press, as the controls are gone once the dialog
                      // ends.
                      base = Read(d);
                      Press(d, IDCANCEL);
                      return true;
                  }),
              IDCANCEL);
    EXPECT_EQ(base.message, "The file's header is damaged.");
    EXPECT_NE(base.path, longPath);
    EXPECT_NE(base.path.find("..."), std::string::npos) << base.path;
    EXPECT_NE(base.path.find("Broken Loop.wav"), std::string::npos) << "the name stays when the folders are shortened";
    EXPECT_TRUE(base.offlineChecked);
    EXPECT_FALSE(base.replaceChecked);
    EXPECT_EQ(path, longPath) << "cancel changes nothing";
    ASSERT_GT(base.lineHeight, 0);

    // As many lines as the static holds, and three more.
    const int fits = (base.text.bottom - base.text.top) / base.lineHeight;
    std::string message = "line 1";
    for (int i = 2; i <= fits + 3; ++i) message += "\nline " + std::to_string(i);
    Shown tall;
    RunErrorDialog(message, &path, [&](HWND d) {
        tall = Read(d);
        kwtest::SaveWindowPng(d, kwtest::ScreenshotDir("mediaerror") + "/tall.png");
        Press(d, IDCANCEL);
        return true;
    });
    // What all the lines need less what the static already has. With a static 50 high and lines of
    // 16, fits is 3, six lines need 96, and grew is 46.
    const int grew = (fits + 3) * base.lineHeight - (base.text.bottom - base.text.top);
    // The static may have up to a line less one pixel to spare beyond its whole lines, so growth
    // is at least two lines and a pixel: 33 in that example.
    EXPECT_GE(grew, 3 * base.lineHeight - base.lineHeight + 1);
    EXPECT_EQ(tall.dialog.bottom - tall.dialog.top, base.dialog.bottom - base.dialog.top + grew);
    EXPECT_EQ(tall.text.bottom - tall.text.top, base.text.bottom - base.text.top + grew);
    for (auto [was, now] : {std::pair{base.ok, tall.ok}, std::pair{base.cancel, tall.cancel},
                            std::pair{base.pathField, tall.pathField}, std::pair{base.offline, tall.offline}})
        EXPECT_EQ((now.top - tall.dialog.top) - (was.top - base.dialog.top), grew);
}

// A replacement: the Open dialog titled after the file and filtered on its extension; cancelling
// it keeps this dialog, choosing ends it with 5001 and the new path. Offline is 5002.
TEST_F(MediaErrorDialog, TheAnswersAndTheReplacementsPath) {
    // The empty entry cancels the first Open dialog; the second press of OK gets the path.
    g_answers = {"", "/new/Fixed Loop.wav"};
    std::string path = "/old/Broken Loop.wav";
    bool stayed = false;
    EXPECT_EQ(RunErrorDialog("Cannot open.", &path,
                  [&](HWND d) {
                      // The dialog opens with the offline choice set, so replacement has to be
                      // selected before OK.
                      CheckRadioButton(d, kMediaErrorReplace, kMediaErrorOffline, kMediaErrorReplace);
                      Press(d, IDOK);
                      stayed = IsWindow(d) && g_titles.size() == 1;
                      Press(d, IDOK);
                      return true;
                  }),
              kMediaErrorReplaced);
    EXPECT_TRUE(stayed) << "cancelling the Open dialog keeps the question";
    EXPECT_EQ(path, "/new/Fixed Loop.wav");
    EXPECT_EQ(g_titles, (std::vector<std::string>{"Replace File - /old/Broken Loop.wav",
                                                  "Replace File - /old/Broken Loop.wav"}));
    EXPECT_EQ(g_exts, (std::vector<std::string>{"wav", "wav"}));

    path = "/old/Broken Loop.wav";
    EXPECT_EQ(RunErrorDialog("Cannot open.", &path,
                  [&](HWND d) {
                      // No radio button is touched here, so OK takes the offline choice the dialog
                      // opens with.
                      Press(d, IDOK);
                      return true;
                  }),
              kMediaErrorMadeOffline);
    EXPECT_EQ(path, "/old/Broken Loop.wav");
    // The two titles are those of the replacement run above, as the list is cleared only in SetUp.
    EXPECT_EQ(g_titles.size(), 2u) << "offline asks for no file";
}

}  // namespace
