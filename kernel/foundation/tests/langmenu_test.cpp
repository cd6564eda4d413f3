// Tests of the menu editing helpers on menus built in place: removing and greying commands,
// tidying separators and empty pop-ups, and token replacement in item texts with their
// states kept. Menus are written as "Open:101,-,File[Save:102]" and read back the same way.
#include <gtest/gtest.h>

#include <string>

#include "kernel/foundation/langres.h"
#include "kernel/foundation/printf.h"
#include "platform/menu.h"

namespace {

// Appends the items of 'spec' from 'at' up to the closing ']' or the end.
void Fill(HMENU menu, const std::string& spec, size_t& at) {
    // The closing ']' ends this level but is not consumed here; the caller that opened the pop-up
    // steps over it. The position is shared by reference, so after the recursion the outer level
    // goes on exactly behind the inner one.
    while (at < spec.size() && spec[at] != ']') {
        size_t end = spec.find_first_of(",[]", at);
        if (end == std::string::npos) end = spec.size();
        const std::string item = spec.substr(at, end - at);
        at = end;
        if (at < spec.size() && spec[at] == '[') {
            // Filled first and attached afterwards. Once appended, the pop-up belongs to its
            // parent and is destroyed with it.
            HMENU sub = CreatePopupMenu();
            ++at;
            Fill(sub, spec, at);
            ++at;  // the ']'
            AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), item.c_str());
        } else if (item == "-") {
            AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        } else {
            // A command must contain a colon with a number behind it. The text ends at the first
            // colon, so item texts cannot contain one.
            const size_t colon = item.find(':');
            AppendMenuA(menu, MF_STRING, std::stoul(item.substr(colon + 1)), item.substr(0, colon).c_str());
        }
        if (at < spec.size() && spec[at] == ',') ++at;
    }
}

// The caller owns the menu and must destroy it, which frees the attached pop-ups too.
HMENU Build(const std::string& spec) {
    HMENU menu = CreateMenu();
    size_t at = 0;
    Fill(menu, spec, at);
    return menu;
}

std::string Dump(HMENU menu) {
    std::string s;
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        if (i) s += ',';
        // Cleared for each item, so one without text gives an empty string.
        char text[100] = "";
        GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
        // The pop-up test comes before the separator test because Win32 reports a pop-up's item
        // count in the high byte of its state. That can set the MF_SEPARATOR bit, for example with
        // eight items.
        if (HMENU sub = GetSubMenu(menu, i)) {
            s += std::string(text) + "[" + Dump(sub) + "]";
        } else if (GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR) {
            s += '-';
        } else {
            s += std::string(text) + ":" + std::to_string(GetMenuItemID(menu, i));
        }
    }
    return s;
}

}  // namespace

TEST(MenuEditing, CleaningDropsStraySeparatorsAndEmptyPopups) {
    // empty is the expected return value, TRUE when nothing remains. The nested case shows why
    // pop-ups are cleaned from the inside out: B loses its separator and goes, that empties A, and
    // then the separator behind A leads the menu and goes too.
    const struct {
        const char* before;
        const char* after;
        BOOL empty;
    } cases[] = {
        {"Open:1,-,-,Save:2,-", "Open:1,-,Save:2", FALSE},
        {"-,Open:1,-,-,-,Save:2", "Open:1,-,Save:2", FALSE},
        {"Open:1,A[-,-],Save:2", "Open:1,Save:2", FALSE},
        {"Open:1,-,A[-]", "Open:1", FALSE},  // the separator left last goes with the pop-up
        {"A[B[-],-],-,Open:1,-,C[Two:2]", "Open:1,-,C[Two:2]", FALSE},
        {"Open:1,-,A[X:3],-,Save:2", "Open:1,-,A[X:3],-,Save:2", FALSE},  // a pop-up is no separator
        {"-,-,-", "", TRUE},
        {"", "", TRUE},
    };
    for (const auto& c : cases) {
        HMENU menu = Build(c.before);
        // Reading the menu back before the call proves that Build and Dump agree, so a later
        // difference comes from the cleaning.
        ASSERT_EQ(c.before, Dump(menu));
        EXPECT_EQ(c.empty, KwCleanMenu(menu, nullptr, -1)) << c.before;
        EXPECT_EQ(c.after, Dump(menu)) << c.before;
        DestroyMenu(menu);
    }
    EXPECT_FALSE(KwCleanMenu(nullptr, nullptr, -1));
}

TEST(MenuEditing, CullingRemovesListedCommandsAndEmptiedPopups) {
    // With count -1 the list ends at the first 0, so 101 is removed and 102 behind the 0 stays.
    const UINT stopsAtZero[] = {101, 0, 102};
    const UINT wholePopup[] = {101, 102, 0};
    // An id that is not in the menu is passed over, and 102 after it is still removed.
    const UINT withMissing[] = {999, 102, 0};
    const struct {
        const UINT* ids;
        int count;
        BOOL clean;
        const char* after;
    } cases[] = {
        {stopsAtZero, -1, FALSE, "Top:100,File[-,Save:102],Edit[Cut:201]"},
        {wholePopup, -1, TRUE, "Top:100,Edit[Cut:201]"},
        {wholePopup, 1, TRUE, "Top:100,File[Save:102],Edit[Cut:201]"},
        {wholePopup, -1, FALSE, "Top:100,File[-],Edit[Cut:201]"},
        {withMissing, -1, FALSE, "Top:100,File[Open:101,-],Edit[Cut:201]"},
        {nullptr, -1, TRUE, "Top:100,File[Open:101,-,Save:102],Edit[Cut:201]"},
    };
    for (const auto& c : cases) {
        // Built anew for each case because culling changes the menu. A count of 1 uses only the
        // first id, and clean decides whether the leftover separator and the emptied File pop-up
        // go as well.
        HMENU menu = Build("Top:100,File[Open:101,-,Save:102],Edit[Cut:201]");
        KwCullMenu(menu, c.ids, c.count, c.clean);
        EXPECT_EQ(c.after, Dump(menu)) << c.after;
        DestroyMenu(menu);
    }
}

TEST(MenuEditing, GreyingListedCommands) {
    HMENU menu = Build("Top:100,File[Open:101,Save:102]");
    // 101 lies in a pop-up and is still reached by its id, 999 is skipped, and 102 stays enabled
    // because the 0 before it ends the list.
    const UINT ids[] = {101, 100, 999, 0, 102};
    KwGrayMenu(menu, ids, -1);
    const struct {
        UINT id;
        bool grey;
    } cases[] = {{100, true}, {101, true}, {102, false}};
    for (const auto& c : cases) EXPECT_EQ(c.grey, (GetMenuState(menu, c.id, MF_BYCOMMAND) & MF_GRAYED) != 0) << c.id;
    // Greying must change only the state, so texts, ids and order read back unchanged.
    EXPECT_EQ("Top:100,File[Open:101,Save:102]", Dump(menu));
    DestroyMenu(menu);
}

TEST(MenuEditing, TokensReplacedInTextsWithStatesKept) {
    ASSERT_TRUE(KwPrintF_AddToken("MenuApp", "Loops"));
    HMENU menu = Build("About $(MenuApp):1,$(MenuApp)[Quit $(MenuApp):2,-,100% $d %s $$:3],Plain:4");
    // One item is checked and another greyed before the replacement, so the state checks below
    // have something that could be lost.
    CheckMenuItem(menu, 2, MF_BYCOMMAND | MF_CHECKED);
    EnableMenuItem(menu, 3, MF_BYCOMMAND | MF_GRAYED);
    // Counts the changed texts: the About item, the pop-up's title and the Quit item.
    EXPECT_EQ(3, KwMenuReplaceTokens(menu));
    // Conversions in a text stay as they are written: no argument is ever read for them.
    EXPECT_EQ("About Loops:1,Loops[Quit Loops:2,-,100% $d %s $$:3],Plain:4", Dump(menu));
    EXPECT_TRUE(GetMenuState(menu, 2, MF_BYCOMMAND) & MF_CHECKED);
    EXPECT_TRUE(GetMenuState(menu, 3, MF_BYCOMMAND) & MF_GRAYED);
    // The title was replaced as well, and the item must still open its pop-up afterwards.
    ASSERT_NE(nullptr, GetSubMenu(menu, 1));
    EXPECT_EQ(-1, KwMenuReplaceTokens(nullptr));
    DestroyMenu(menu);
    // Tokens are kept outside the menu, so this one is deleted to stay out of other tests.
    KwPrintF_DeleteToken("MenuApp");
}
