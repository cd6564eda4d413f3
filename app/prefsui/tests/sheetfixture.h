// The Preferences sheet's test harness: the sheet opened inside its own loop with a timer
// script, message boxes counted instead of shown, and helpers over its tabs, list views and
// spreads (the option check list and the Internal page's field view).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/appbase.h"
#include "app/prefsui/prefsheet.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/controls/spread.h"
#include "kernel/foundation/msgbox.h"
#include "platform/commctrl.h"
#include "platform/commctrl_views.h"
#include "platform/prsht.h"
#include "platform/tests/cdlg_test_util.h"
#include "testing/wintest.h"

namespace prefstest {

using namespace cdtest;

inline HWND Sheet() {
    return GetActiveWindow();
}
inline HWND Page() {
    return reinterpret_cast<HWND>(SendMessageA(Sheet(), PSM_GETCURRENTPAGEHWND, 0, 0));
}
inline void Press(int button) {
    SendMessageA(Sheet(), PSM_PRESSBUTTON, static_cast<WPARAM>(button), 0);
}
// The texts of a tab control's tabs (the sheet's own without one).
inline std::vector<std::string> Tabs(HWND tab = nullptr) {
    if (!tab) tab = reinterpret_cast<HWND>(SendMessageA(Sheet(), PSM_GETTABCONTROL, 0, 0));
    std::vector<std::string> out;
    const LRESULT n = SendMessageA(tab, TCM_GETITEMCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        char text[64] = {};
        TCITEMA item{};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = sizeof text;
        SendMessageA(tab, TCM_GETITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        out.push_back(text);
    }
    return out;
}
inline std::string CurrentTab() {
    HWND tab = reinterpret_cast<HWND>(SendMessageA(Sheet(), PSM_GETTABCONTROL, 0, 0));
    const auto tabs = Tabs();
    const LRESULT i = SendMessageA(tab, TCM_GETCURSEL, 0, 0);
    return i >= 0 && static_cast<size_t>(i) < tabs.size() ? tabs[static_cast<size_t>(i)] : "";
}
inline bool Checked(HWND list, int item) {
    const LRESULT state = SendMessageA(list, LVM_GETITEMSTATE, static_cast<WPARAM>(item), LVIS_STATEIMAGEMASK);
    return ((state & LVIS_STATEIMAGEMASK) >> 12) == 2;
}
inline void SetChecked(HWND list, int item, bool on) {
    LVITEMA it{};
    it.stateMask = LVIS_STATEIMAGEMASK;
    it.state = INDEXTOSTATEIMAGEMASK(on ? 2 : 1);
    SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
}
inline void SelectRow(HWND list, int item) {
    LVITEMA it{};
    it.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    it.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
}
inline std::string RowText(HWND list, int item, int sub) {
    char text[260] = {};
    LVITEMA it{};
    it.iSubItem = sub;
    it.pszText = text;
    it.cchTextMax = sizeof text;
    SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
    return text;
}

// The spread's own answer for a cell (its data source asked as painting asks it).
inline tKWSPREADCELL SpreadCell(HWND spread, DWORD row, DWORD column) {
    tKWSPREADDATA data{};
    SendMessageA(spread, KWSPRM_GETDATA, 0, reinterpret_cast<LPARAM>(&data));
    tKWSPREADCELL* cell = data.GetCellText(&data, row, column, 0);
    return cell ? *cell : tKWSPREADCELL{};
}
inline std::string SpreadText(HWND spread, DWORD row, DWORD column) {
    tKWSPREADCELLINFO info{};
    info.row = row;
    info.column = column;
    SendMessageA(spread, KWSPRM_GETCELLINFO, 0, reinterpret_cast<LPARAM>(&info));
    return info.text ? info.text : "";
}
inline bool SpreadChecked(HWND spread, DWORD row) {
    return (SpreadCell(spread, row, 0).state & KWSPCS_CHECKED) != 0;
}
// Clicks the row's check box as a user does: row current, then Space.
inline void SpreadSetChecked(HWND spread, DWORD row, bool on) {
    if (SpreadChecked(spread, row) == on) return;
    SendMessageA(spread, KWSPRM_SETCURCELL, row, 0);
    SetFocus(spread);
    SendMessageA(spread, WM_KEYDOWN, VK_SPACE, 0);
}

inline std::vector<std::string> g_boxes;
inline int CountBox(void*, HWND, const char* text, const char*, unsigned) {
    g_boxes.push_back(text);
    return IDOK;
}

// The boxes the code shows are counted, not shown (the hook answers on the thread that set
// the kernel's application data).
inline void CountBoxes() {
    KwMsgBoxSetAppData(nullptr, nullptr, "TREL");
    ASSERT_EQ(KwMsgBoxSetHook(CountBox, nullptr), 1);
}

inline bool g_shift = false;

struct SheetFixture : ::testing::Test {
    HWND owner = nullptr;
    AppPrefs live{};

    void SetUp() override {
        KwControls_Initialize(nullptr);
        Prefs_SetDefaults(&live);
        Prefs_Validate(&live);
        owner = ctltest::MakeParent();
        g_boxes.clear();
        g_shift = false;
        Prefs_ShiftHeld = [] { return g_shift ? TRUE : FALSE; };
        CountBoxes();
        Prefs_InstallApplyHooks(nullptr);
    }
    void TearDown() override {
        StopScript();
        EXPECT_FALSE(g_gaveUp) << "the sheet had to be cancelled by the script";
        EXPECT_FALSE(Prefs_IsSheetOpen());
        KwMsgBoxSetHook(nullptr, nullptr);
        DestroyWindow(owner);
    }
    // Opens the sheet on `pageId`, runs `steps` and presses Cancel unless a step closed it.
    void Run(UINT pageId, std::vector<Step> steps) {
        steps.push_back([] {
            if (Page()) Press(PSBTN_CANCEL);
        });
        Script(std::move(steps));
        EXPECT_EQ(Prefs_ShowSheet(owner, &live, pageId), 1);
        StopScript();
    }
};

}  // namespace prefstest
