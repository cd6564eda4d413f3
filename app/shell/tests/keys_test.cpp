// Keyboard shortcuts: the default table and stored overrides as accelerators, the keys in the
// main menu's texts, the overrides written back at exit, hostile override records and key names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/shell/keys.h"
#include "app/shell/tests/shellrig.h"
#include "kernel/foundation/metric.h"
#include "platform/menu.h"
#include "platform/resource.h"

namespace {

using shelltest::RunningShell;

// {entry 36 (OptionsEnableSnap), F9 with FVIRTKEY | FNOINVERT, no further keys}
const BYTE kF9Override[kKeyRecordSize] = {36, 0, 0x03, 0x78, 0, 0, 0, 0, 0, 0};

std::vector<BYTE> StoredOverrides(LONG metric, bool* exists) {
    HKWMETRIC settings = nullptr;
    std::vector<BYTE> bytes(2000);
    DWORD size = 0;
    *exists = false;
    if (KwMetric_Open(&settings, "TREL", kAppVersion, nullptr) != S_OK) return {};
    *exists = KwDoesMetricExist(settings, metric, KWMETRIC_BINARY) == S_OK;
    if (*exists) KwGetMetricBinaryEx(settings, metric, bytes.data(), static_cast<DWORD>(bytes.size()), &size);
    KwMetric_Close(settings);
    bytes.resize(*exists ? size : 0);
    return bytes;
}

std::vector<ACCEL> Accelerators() {
    HACCEL table = Keys_GetContext(0)->accelerators;
    const int n = table ? CopyAcceleratorTableA(table, nullptr, 0) : 0;
    std::vector<ACCEL> list(static_cast<size_t>(n));
    if (n) CopyAcceleratorTableA(table, list.data(), n);
    return list;
}

std::string MenuText(UINT command) {
    char text[260] = "";
    GetMenuStringA(GetMenu(g_app.frame), command, text, sizeof text, MF_BYCOMMAND);
    return text;
}

// As the main loop translates: through the frame's menu manager.
bool Translates(HWND frame, UINT vk) {
    MSG m{frame, WM_KEYDOWN, vk, 1, 0, {}};
    return Frame_TranslateAccelerator(g_app.context, &m) != 0;
}

class StoredShortcut : public RunningShell {
protected:
    void SeedSettings() override {
        HKWMETRIC settings = nullptr;
        ASSERT_EQ(KwMetric_Open(&settings, "TREL", kAppVersion, nullptr), S_OK);
        ASSERT_EQ(KwSetMetricBinary(settings, kKeyOverrideMetric, kF9Override, sizeof kF9Override), S_OK);
        KwMetric_Close(settings);
    }
};

TEST_F(StoredShortcut, AnOverrideMovesTheKeyIntoTableAndMenuAndIsKeptAtExit) {
    EXPECT_EQ(Accelerators().size(), 41u);
    const DWORD snapping = Prefs_Get()->setting10103;
    EXPECT_TRUE(Translates(frame_, VK_F9));
    kwtest::PumpMessages();
    EXPECT_NE(Prefs_Get()->setting10103, snapping);
    EXPECT_FALSE(Translates(frame_, VK_F8));
    const std::string text = MenuText(40503);
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(text.substr(text.size() - 3), "\bF9") << text;
    EXPECT_EQ(text, "Enable &Snapping\bF9");
    Exit();
    bool exists = false;
    const std::vector<BYTE> stored = StoredOverrides(kKeyOverrideMetric, &exists);
    EXPECT_TRUE(exists);
    EXPECT_EQ(stored, std::vector<BYTE>(kF9Override, kF9Override + sizeof kF9Override));
}

TEST_F(RunningShell, DefaultShortcutsBuildTheTableAndMenuTextsAndStoreNothing) {
    const std::vector<ACCEL> list = Accelerators();
    EXPECT_EQ(list.size(), 41u);
    // Keys handled elsewhere stay out; reserved ones are in, without their mark.
    bool cut = false, playToggle = false;
    for (const ACCEL& a : list) {
        cut = cut || a.cmd == 40203;
        if (a.cmd == 40316 && a.key == VK_F12) playToggle = a.fVirt == (FVIRTKEY | FNOINVERT);
        EXPECT_EQ(a.fVirt & kKeyReserved, 0) << a.cmd;
    }
    EXPECT_FALSE(cut);
    EXPECT_TRUE(playToggle);
    const struct {
        UINT command;
        const char* text;
    } items[] = {
        {40104, "Save &As..."},               // no key: no shortcut text
        {40100, "&New...\tCtrl+N"},          // reserved keys keep the resource's text
        {40201, "&Redo\bCtrl+Shift+Z"},      // the table's key replaces the resource's
        {40503, "Enable &Snapping\bF8"},
        {40504, "Snap to &Grid Only\bCtrl+F8"},
        {40413, "&Mixer\bAlt+3"},
        {40203, "Cu&t\tCtrl+X"},             // handled elsewhere: left as it was
    };
    for (const auto& item : items) EXPECT_EQ(MenuText(item.command), item.text) << item.command;
    Exit();
    for (LONG m = kKeyOverrideMetric; m < kKeyOverrideMetric + kKeyContexts; ++m) {
        bool exists = true;
        StoredOverrides(m, &exists);
        EXPECT_FALSE(exists) << m;
    }
}

TEST_F(RunningShell, KeyNames) {
    const struct {
        BYTE flags;
        UINT vk;
        const char* text;
    } cases[] = {
        {FCONTROL | FSHIFT, VK_F7, "Ctrl+Shift+F7"},
        {FALT | FCONTROL | FSHIFT, 'Q', "Ctrl+Shift+Alt+Q"},
        {FALT, VK_OEM_3, "Alt+`"},
        {0, 0x87, "F24"},
        {0, 0x0C, "Num 5"},
        {0, 0x65, "Num 5"},
        {0, 0x69, "Num 9"},
        {0, 0x6E, "Num Del"},
        {0, VK_NEXT, "Page Down"},
        {0, VK_DOWN, "Down"},
        {0, 0xDC, "\\"},
        {0, 0xBC, ","},
        {0, 0x92, "Unknown!"},
    };
    for (const auto& c : cases) {
        char out[64];
        Keys_GetKeyName(c.flags, out, c.vk);
        EXPECT_STREQ(out, c.text) << c.vk;
    }
}

TEST(KeyOverrides, RecordsPastTheTableOrCutShortAreSkipped) {
    // One entry more than the table so that a write past it shows.
    std::vector<KeyCommand> table(kKeyTableSize + 1, KeyCommand{1, "x", 0x7003, {0x7003, 0, 0, 0}});
    const BYTE bytes[] = {
        0xC8, 0x00, 1, 2, 3, 4, 5, 6, 7, 8,  // entry 200
        0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8,  // entry 65535
        0x05, 0x00, 0x03, 0x78, 0x07, 0x78, 0, 0, 0, 0,  // entry 5: F9, Shift+F9
        0x06, 0x00, 0x03, 0x78,              // cut short: ignored
    };
    Keys_ApplyOverrides(bytes, sizeof bytes, table.data());
    EXPECT_EQ(table[kKeyTableSize].keys[0], 0x7003);
    EXPECT_EQ(table[kKeyTableSize].keys[1], 0);
    EXPECT_EQ(table[5].keys[0], 0x7803);
    EXPECT_EQ(table[5].keys[1], 0x7807);
    EXPECT_EQ(table[6].keys[0], 0x7003);
}

}  // namespace
