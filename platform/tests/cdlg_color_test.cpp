// The colour chooser on the headless back end, driven by a timer script inside its modal loop:
// a swatch clicked with the mouse, values typed into the red/green/blue and luminosity
// fields, "Add to Custom Colors", the narrow form widened on request, and Cancel leaving the
// caller's colours alone.
#include <gtest/gtest.h>

#include "platform/commdlg.h"
#include "platform/tests/cdlg_test_util.h"

using namespace ctltest;
using namespace cdtest;

namespace {

// Checks what ChooseColorA leaves in the caller's record after scripted input. The fixture fills
// the record, and a test hands its steps to Script before the call, because ChooseColorA returns
// only once its dialog has closed. Steps copy what they see into locals of the test, and the
// expectations follow after the call. Queued input takes effect after the step that sends it, so a
// click and the reading of its outcome sit in separate steps.
constexpr int kRed = 706, kGreen = 707, kBlue = 708, kLum = 705, kAdd = 712, kDefine = 719;
constexpr int kFirstBasic = 720;

// Clicks the middle of the item's screen rectangle. Consecutive presses lie 10 + 700 + 700 = 1410
// apart on g_time, which keeps two calls from looking like a double click.
void ClickItem(HWND dialog, int id) {
    RECT r;
    GetWindowRect(GetDlgItem(dialog, id), &r);
    int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    kwplat::WinInjectMouseMove(x, y, g_time += 700);
    kwplat::WinInjectMouseButton(0, true, x, y, g_time += 700);
    kwplat::WinInjectMouseButton(0, false, x, y, g_time += 10);
}

struct ColorDialogTest : ::testing::Test {
    COLORREF custom[16] = {};
    CHOOSECOLORA cc{};
    HWND owner = nullptr;
    void SetUp() override {
        owner = MakeParent();
        g_gaveUp = false;
        for (int i = 0; i < 16; ++i) custom[i] = RGB(i, i, i);
        cc.lStructSize = sizeof cc;
        cc.hwndOwner = owner;
        cc.rgbResult = RGB(10, 20, 30);
        cc.lpCustColors = custom;
        cc.Flags = CC_RGBINIT | CC_FULLOPEN;
    }
    void TearDown() override {
        // Steps hold references to locals of the finished test body, so the timer must stop before
        // another message loop could run one left over.
        StopScript();
        EXPECT_FALSE(g_gaveUp);
        DestroyWindow(owner);
    }
};

TEST_F(ColorDialogTest, ClickedSwatchAndTypedValuesMakeTheResult) {
    std::string red, green, blue, afterClick;
    Script({
        [&] {
            HWND d = GetActiveWindow();
            red = ItemText(d, kRed), green = ItemText(d, kGreen), blue = ItemText(d, kBlue);
            ClickItem(d, kFirstBasic + 8);  // the second row starts with pure red
        },
        [&] {
            HWND d = GetActiveWindow();
            afterClick = ItemText(d, kRed) + "," + ItemText(d, kGreen) + "," + ItemText(d, kBlue);
            ClickItem(d, kAdd);  // into the first custom slot
        },
        [&] {
            HWND d = GetActiveWindow();
            SetFocus(GetDlgItem(d, kGreen));
            // Selecting the whole text makes the typed 128 replace the old 0 instead of being
            // inserted beside it.
            SendDlgItemMessageA(d, kGreen, EM_SETSEL, 0, -1);
            TypeKeys("128");
            Keys({VK_RETURN});
        },
    });
    ASSERT_TRUE(ChooseColorA(&cc));
    EXPECT_EQ(red + "," + green + "," + blue, "10,20,30");  // the initial colour
    EXPECT_EQ(afterClick, "255,0,0");
    // Red and blue still come from the swatch; only green was typed. Slot 0 keeps pure red because
    // it was filled before the typing.
    EXPECT_EQ(cc.rgbResult, RGB(255, 128, 0));
    EXPECT_EQ(custom[0], RGB(255, 0, 0));
    EXPECT_EQ(custom[1], RGB(1, 1, 1));
    EXPECT_EQ(CommDlgExtendedError(), 0u);
}

TEST_F(ColorDialogTest, LuminosityFieldMovesTheColour) {
    // At 240, the top of the luminosity scale, any hue and saturation give white. The second run
    // starts from that white, since rgbResult is also the input, and 0 turns it black.
    Script({[&] {
        HWND d = GetActiveWindow();
        SetDlgItemTextA(d, kLum, "240");
        Keys({VK_RETURN});
    }});
    ASSERT_TRUE(ChooseColorA(&cc));
    EXPECT_EQ(cc.rgbResult, RGB(255, 255, 255));
    Script({[&] {
        SetDlgItemTextA(GetActiveWindow(), kLum, "0");
        Keys({VK_RETURN});
    }});
    ASSERT_TRUE(ChooseColorA(&cc));
    EXPECT_EQ(cc.rgbResult, RGB(0, 0, 0));
}

TEST_F(ColorDialogTest, NarrowFormWidensAndCancelChangesNothing) {
    cc.Flags = CC_RGBINIT;
    bool hiddenAtFirst = false, shownAfter = false;
    Script({
        [&] {
            HWND d = GetActiveWindow();
            hiddenAtFirst = !IsWindowVisible(GetDlgItem(d, kRed));
            ClickItem(d, kDefine);
        },
        [&] {
            HWND d = GetActiveWindow();
            shownAfter = IsWindowVisible(GetDlgItem(d, kRed)) && !IsWindowEnabled(GetDlgItem(d, kDefine));
            // Picks another colour first, so that Escape has a change to discard.
            ClickItem(d, kFirstBasic);
        },
        [&] { Keys({VK_ESCAPE}); },
    });
    EXPECT_FALSE(ChooseColorA(&cc));
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    EXPECT_TRUE(hiddenAtFirst);
    EXPECT_TRUE(shownAfter);
    EXPECT_EQ(cc.rgbResult, RGB(10, 20, 30));
    EXPECT_EQ(custom[0], RGB(0, 0, 0));

    CHOOSECOLORA bad = cc;
    bad.lpCustColors = nullptr;
    EXPECT_FALSE(ChooseColorA(&bad));
    // Cancelling also returns FALSE, so only the error code tells a refused record from a
    // cancelled dialog.
    EXPECT_EQ(CommDlgExtendedError(), CDERR_INITIALIZATION);
}

}  // namespace
