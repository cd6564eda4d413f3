// The Save As hook page: the type list's choice sets the save kind (nothing without a
// selection), and the kind sets the copy-media check box: enabled and as chosen for a plain
// project, forced on for a project with embedded media, checked and disabled for an archive.
#include <gtest/gtest.h>

#include "app/shell/openlist.h"
#include "app/shell/saveas.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/window.h"

namespace {

class SaveAsPage : public ::testing::Test {
protected:
    void SetUp() override {
        parent = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
        combo = CreateWindowExA(0, "COMBOBOX", "", WS_CHILD | CBS_DROPDOWNLIST, 0, 0, 200, 100, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kSaveAsTypeCombo)), nullptr, nullptr);
        page = CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 100, 400, 100, parent, nullptr, nullptr, nullptr);
        box = CreateWindowExA(0, "BUTTON", "Copy", WS_CHILD | BS_AUTOCHECKBOX, 0, 0, 100, 20, page,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(kSaveAsCopyMedia)), nullptr, nullptr);
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Project (*.trd)"));
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Project Zip (*.trd-zip)"));
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Other"));
    }
    void TearDown() override {
        DestroyWindow(parent);
        OpenList_EmbeddedMedia = FALSE;
    }
    void Select(int i) { SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(i), 0); }
    bool Checked() const { return IsDlgButtonChecked(page, kSaveAsCopyMedia) == BST_CHECKED; }
    HWND parent = nullptr, combo = nullptr, page = nullptr, box = nullptr;
};

}  // namespace

TEST_F(SaveAsPage, TheTypeSetsTheKindAndTheKindTheCopyBox) {
    SaveAsOptions o{{0, 1}, 0, 16};
    EXPECT_EQ(Save_OnSaveTypeChanged(page, &o), E_UNEXPECTED) << "nothing selected";
    EXPECT_EQ(o.saveKind, 16u);

    Select(1);
    EXPECT_EQ(Save_OnSaveTypeChanged(page, &o), E_NOINTERFACE);
    EXPECT_EQ(o.saveKind, 32u);
    Save_UpdateCopyMediaOption(page, &o);
    EXPECT_TRUE(Checked());
    EXPECT_FALSE(IsWindowEnabled(box));

    Select(0);
    Save_OnSaveTypeChanged(page, &o);
    EXPECT_EQ(o.saveKind, 16u);
    Save_UpdateCopyMediaOption(page, &o);
    EXPECT_FALSE(Checked()) << "as the options say";
    EXPECT_TRUE(IsWindowEnabled(box));
    o.copyAllMedia = 1;
    Save_UpdateCopyMediaOption(page, &o);
    EXPECT_TRUE(Checked());
    o.copyAllMedia = 0;
    OpenList_EmbeddedMedia = TRUE;
    Save_UpdateCopyMediaOption(page, &o);
    EXPECT_TRUE(Checked()) << "embedded media are always copied";

    Select(2);  // an entry without a code keeps the kind
    Save_OnSaveTypeChanged(page, &o);
    EXPECT_EQ(o.saveKind, 16u);
    o.saveKind = 0;
    Save_UpdateCopyMediaOption(page, &o);
    EXPECT_FALSE(Checked());
    EXPECT_FALSE(IsWindowEnabled(box));
}
