// The chrome before the program fills its table, and after the table is taken away: every slot
// answers as if there were no program, and the tooltips that name the program's hosts fall back
// to nothing instead of reading what is not there.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "app/chrome/chromeshell.h"
#include "app/chrome/dock.h"
#include "app/chrome/toolbars.h"

namespace {

HWND FakeFrame() { return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234)); }

void ExpectAbsent() {
    const ChromeShell& s = Chrome_Shell();
    EXPECT_EQ(Chrome_Instance(), nullptr);
    EXPECT_EQ(Chrome_Settings(), nullptr);
    EXPECT_EQ(Chrome_Lang(), nullptr);
    EXPECT_EQ(Chrome_Frame(), nullptr);
    EXPECT_EQ(Chrome_Context(), nullptr);
    EXPECT_FALSE(s.programActive());
    // Without a program nothing is stored.
    EXPECT_TRUE(s.windowless());
    EXPECT_FALSE(s.setActiveDialog(nullptr));
    LRESULT result = 7;
    EXPECT_FALSE(s.handleMenuMessage(nullptr, 0, 0, 0, &result));
    EXPECT_EQ(s.statusBarHeight(), 0);
    EXPECT_EQ(s.mixerStripWidth(), 0);
    EXPECT_EQ(s.trackViewPaneHooks(), nullptr);
    EXPECT_EQ(s.dropPaneHooks(), nullptr);
    char target[8] = "stale";
    EXPECT_FALSE(s.publishTarget(target, sizeof target));
    EXPECT_STREQ(target, "");
    // The slots that only tell the program something do nothing.
    s.endModalPopup();
    s.setHoverWindow(nullptr);
    s.setUiChanged(kUiToolbar);
    s.enablePanes(nullptr, FALSE);
    s.setDropPaneHooks(nullptr);
    s.showHistoryDropDown(0, nullptr);
}

TEST(ChromeShell, WithoutTheProgramEverySlotAnswersAsIfThereWereNone) {
    ExpectAbsent();
    // The publish button's tip names the publishing target only when a host gives one.
    const char* tip = Toolbar_GetCommandText(40129);
    ASSERT_NE(tip, nullptr);
    EXPECT_STREQ(tip, "");
    EXPECT_EQ(Toolbar_GetCommandText(0), nullptr);
    // No owner registered: no pane opens by id, with or without a frame.
    EXPECT_EQ(Dock_OpenPaneById(nullptr, 1, FALSE), nullptr);
}

TEST(ChromeShell, AnInstalledTableAnswersUntilItIsTakenAway) {
    ChromeShell mine = Chrome_Shell();
    mine.frame = [] { return FakeFrame(); };
    mine.publishTarget = [](char* out, int size) {
        std::snprintf(out, static_cast<size_t>(size), "%s", "Site");
        return BOOL{TRUE};
    };
    Chrome_InstallShell(&mine);
    EXPECT_EQ(Chrome_Frame(), FakeFrame());
    char target[8] = "";
    EXPECT_TRUE(Chrome_Shell().publishTarget(target, sizeof target));
    EXPECT_STREQ(target, "Site");
    Chrome_InstallShell(nullptr);
    ExpectAbsent();
}

}  // namespace
