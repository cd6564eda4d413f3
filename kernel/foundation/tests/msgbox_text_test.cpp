// Tests of the text helpers beside the message boxes on the headless back end: boxes by string
// id through the answering hook, window and item texts formatted only when they hold format
// characters, lines appended to a multi-line edit, insert composition, edit fonts and the
// two ellipsis cuts measured with a real font.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/foundation/lang.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/uilook.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/module.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

// The zeroed buffer makes the result an empty string when the call writes nothing. Text beyond
// 4095 characters would be cut, so the tests keep theirs far shorter.
std::string Text(HWND w) {
    char buffer[4096] = {};
    GetWindowTextA(w, buffer, sizeof buffer);
    return buffer;
}

// Each test gets its own parent window. Destroying the parent also destroys its child windows, so
// no test destroys the controls it makes through Child.
class Owner : public ::testing::Test {
protected:
    void SetUp() override {
        parent = CreateWindowExA(0, "Static", "owner", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent, nullptr);
    }
    void TearDown() override { DestroyWindow(parent); }
    // For a WS_CHILD window the menu argument carries the control id, hence the cast. Calls that
    // look a control up by id, such as KwSetDlgItemText(parent, 55, ...), depend on it.
    HWND Child(const char* cls, int id, DWORD style = 0) {
        return CreateWindowExA(0, cls, "", WS_CHILD | style, 0, 0, 200, 100, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    }
    HWND parent = nullptr;
};

// Owns copies of both texts, so the checks can read them after the hook has returned, whatever the
// lifetime of the pointers it was given.
struct HookSeen {
    std::string text, caption;
    unsigned flags = 0;
};
// Stands in for the user's answer: the 7 returned here comes back as the result of KwMsgBoxId. A
// null caption is recorded as "(default)", so a test can tell it apart from a caption passed as
// text.
int RecordingHook(void* data, HWND, const char* text, const char* caption, unsigned flags) {
    auto* seen = static_cast<HookSeen*>(data);
    seen->text = text ? text : "";
    seen->caption = caption ? caption : "(default)";
    seen->flags = flags;
    return 7;
}

}  // namespace

TEST(MsgBoxText, BoxByStringIdIsFormattedAndShownWithTheDefaultCaption) {
    HKWLANG lang = nullptr;
    ASSERT_EQ(KwLang_Open(&lang, GetModuleHandleA(nullptr), 0, 0), S_OK);
    // The caption set here is not what the hook sees. The hook is handed a null caption, which it
    // records as "(default)".
    KwMsgBoxSetAppData(nullptr, nullptr, "Trel Studio");
    HookSeen seen;
    ASSERT_EQ(KwMsgBoxSetHook(RecordingHook, &seen), 1);
    // 48027 holds a "%s" insert; 48308 has no format characters and stays as it is.
    EXPECT_EQ(KwMsgBoxId(lang, nullptr, 0x24, 48027, "song%.wav"), 7);
    // The argument holds a '%' of its own and must arrive unchanged, so inserted text is not read
    // as a format again.
    EXPECT_NE(seen.text.find("The file 'song%.wav' is in use"), std::string::npos) << seen.text;
    EXPECT_EQ(seen.caption, "(default)");
    EXPECT_EQ(seen.flags, 0x24u);
    KwMsgBoxId(lang, nullptr, 0, 48308);
    EXPECT_EQ(seen.text, "OK");
    // The application data outlives this test, so it is cleared for the tests that follow.
    KwMsgBoxSetAppData(nullptr, nullptr, nullptr);
    KwLang_Close(lang);
}

// Both setters return the length of the text after formatting: "%d takes" with 3 gives "3 takes"
// and 7, and "50%% done" gives 8. For "plain text" the extra argument is simply unused.
TEST_F(Owner, WindowAndItemTextsAreFormattedOnlyWithFormatCharacters) {
    HWND item = Child("Static", 55);
    struct Case {
        const char* format;
        const char* expected;
    } cases[] = {{"%d takes", "3 takes"}, {"plain text", "plain text"}, {"50%% done", "50% done"}};
    for (const Case& c : cases) {
        EXPECT_EQ(KwSetDlgItemText(parent, 55, c.format, 3), static_cast<int>(std::strlen(c.expected))) << c.format;
        EXPECT_EQ(Text(item), c.expected);
        EXPECT_EQ(KwSetWindowText(parent, c.format, 3), static_cast<int>(std::strlen(c.expected)));
        EXPECT_EQ(Text(parent), c.expected);
    }
    // A null format leaves the control alone; a missing control fails.
    EXPECT_EQ(KwSetDlgItemText(parent, 55, nullptr), 0);
    // This is the result of the last table row, still in place after the null format.
    EXPECT_EQ(Text(item), "50% done");
    EXPECT_EQ(KwSetDlgItemText(parent, 999, "x"), 0);

    HKWLANG lang = nullptr;
    ASSERT_EQ(KwLang_Open(&lang, GetModuleHandleA(nullptr), 0, 0), S_OK);
    // The 11 counts the ampersand, since "Yes to &All" is stored in the item with its mnemonic
    // mark intact.
    EXPECT_EQ(KwSetDlgItemTextId(lang, parent, 55, 48315), 11);
    EXPECT_EQ(Text(item), "Yes to &All");
    // The full wording of this string is not repeated here, so the returned length is compared
    // with the text read back from the window.
    const int length = KwSetWindowTextId(lang, parent, 48027, "a.wav");
    EXPECT_EQ(length, static_cast<int>(Text(parent).size()));
    EXPECT_NE(Text(parent).find("'a.wav'"), std::string::npos);
    KwLang_Close(lang);
}

// A call ends its line with "\r\n" unless the text begins with "~~", which leaves the line open
// for the next call. The results count neither the line end nor the mark: "Rate 44100" gives 10,
// "~~open " gives 5.
TEST_F(Owner, MultiLineEditLinesAndTheOpenLineMark) {
    HWND edit = Child("Edit", 10, ES_MULTILINE);
    EXPECT_EQ(KwMEditPrintF(edit, "Rate %d", 44100), 10);
    EXPECT_EQ(KwMEditPrintF(edit, "~~open "), 5);
    EXPECT_EQ(KwMEditPrintF(edit, "%s", "end"), 3);
    EXPECT_EQ(Text(edit), "Rate 44100\r\nopen end\r\n");
    // A null format empties the edit rather than appending a blank line.
    EXPECT_EQ(KwMEditPrintF(edit, nullptr), 0);
    EXPECT_EQ(Text(edit), "");
}

TEST(MsgBoxText, ComposeFillsNumberedInserts) {
    char out[64];
    // Inserts are picked by number, not by order, and are strings unless a printf specification
    // stands between exclamation marks. So %3!d! prints 42, %4!04X! turns 255 into 00FF, and %%
    // gives one percent sign, 26 characters in all.
    EXPECT_EQ(KwComposeStr(out, sizeof out, "%2 before %1, %3!d! (%4!04X!)%%", "one", "two", 42, 255u), 26);
    EXPECT_STREQ(out, "two before one, 42 (00FF)%");
    // %n becomes "\r\n" and %0 ends the text, so "ignored" is dropped and four characters remain:
    // a, CR, LF, b.
    EXPECT_EQ(KwComposeStr(out, sizeof out, "a%nb%0ignored"), 4);
    EXPECT_STREQ(out, "a\r\nb");
    // A text that does not fit is refused whole rather than cut.
    EXPECT_EQ(KwComposeStr(out, 5, "%1", "too long"), 0);
    EXPECT_STREQ(out, "");
}

TEST_F(Owner, EditFontGoesOnlyToEditsAndComboBoxes) {
    HWND edit = Child("Edit", 1);
    HWND combo = Child("ComboBox", 2);
    HWND button = Child("Button", 3);
    // Taken before any font is set, so the later comparison proves that the button was passed
    // over.
    const LRESULT buttonFont = SendMessageA(button, WM_GETFONT, 0, 0);
    HFONT font = KwGetUIFont(102);
    // With ANSI code page 1252 KwSetEditCtrlFont reports 0, and the test ends here. The remaining
    // checks, including those of KwSetDlgFont, run only under other code pages.
    if (GetACP() == 1252) {
        EXPECT_EQ(KwSetEditCtrlFont(parent, font), 0);
        return;
    }
    EXPECT_EQ(KwSetEditCtrlFont(parent, font), 1);
    EXPECT_EQ(SendMessageA(edit, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(font));
    EXPECT_EQ(SendMessageA(combo, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(font));
    EXPECT_EQ(SendMessageA(button, WM_GETFONT, 0, 0), buttonFont);
    // KwSetDlgFont reaches every child; null means the default GUI font.
    EXPECT_EQ(KwSetDlgFont(parent, nullptr), 1);
    EXPECT_EQ(SendMessageA(button, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(GetStockObject(DEFAULT_GUI_FONT)));
}

TEST(MsgBoxText, EllipsisCutsToTheWidthFromEitherEnd) {
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    // Both the helper lambda and the ellipsis functions measure through this device context, so
    // the font has to be selected before any width is taken.
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    auto width = [&](const char* s) {
        SIZE size{};
        GetTextExtentPoint32A(dc, s, static_cast<int>(std::strlen(s)), &size);
        return static_cast<int>(size.cx);
    };
    const char* full = "/home/user/Music/Loops/Drums/Brushed kit 92 bpm.wav";
    const int fullWidth = width(full);
    // Half of this width is used as the narrow limit below, which must still leave room for the
    // dots and some text.
    ASSERT_GT(fullWidth, 40);

    char text[128];
    std::strcpy(text, full);
    // The cut keeps a margin of 2 pixels inside the given width. A text 300 pixels wide therefore
    // needs a limit of 302 to stay whole.
    EXPECT_TRUE(KwCalcStringEllipsis(dc, text, sizeof text, fullWidth + 2));
    EXPECT_STREQ(text, full);

    const int narrow = fullWidth / 2;
    EXPECT_TRUE(KwCalcStringEllipsis(dc, text, sizeof text, narrow));
    const std::string cut = text;
    // Guards the subtractions below: size() is unsigned, so a result shorter than three characters
    // would wrap around.
    ASSERT_GT(cut.size(), 3u);
    EXPECT_EQ(cut.substr(cut.size() - 3), "...");
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // kept part is a prefix of the full path.
    EXPECT_EQ(std::string(full).rfind(cut.substr(0, cut.size() - 3), 0), 0u);
    EXPECT_LE(width(text), narrow - 2);

    // The functions cut in place, so the full path is restored before each new case.
    std::strcpy(text, full);
    EXPECT_TRUE(KwCalcStringEllipsisFromEnd(dc, text, sizeof text, narrow));
    const std::string tail = text;
    EXPECT_EQ(tail.substr(0, 3), "...");
    // What follows the dots must equal the same number of characters at the end of the full path.
    EXPECT_EQ(std::string(full).substr(std::strlen(full) - (tail.size() - 3)), tail.substr(3));
    EXPECT_LE(width(text), narrow - 2);

    // Too narrow for even "..." plus one character: unchanged and FALSE.
    std::strcpy(text, full);
    EXPECT_FALSE(KwCalcStringEllipsis(dc, text, sizeof text, 3));
    EXPECT_STREQ(text, full);
    // The buffer size also bounds the result.
    char small[8];
    // "abcdWWW" and "abcd..." both take seven characters plus the terminator, so the result fills
    // the 8-byte buffer exactly. The width limit is likewise exact once the 2-pixel margin is
    // taken off.
    std::strcpy(small, "abcdWWW");
    EXPECT_TRUE(KwCalcStringEllipsis(dc, small, sizeof small, width("abcd...") + 2));
    EXPECT_STREQ(small, "abcd...");
    DeleteDC(dc);
}
