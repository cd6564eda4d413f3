// The Audio page over the low-latency driver plug-in of the program folder and its JACK bridge,
// with a JACK server of the test's own: the JACK device is listed, shows the server's period as
// its buffer, and its settings (the driver's compact page) show the latency. Screenshots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/prefsui/prefspages.h"
#include "app/prefsui/tests/sheetfixture.h"
#include "audiodrvs/asio/tests/asiotest.h"
#include "kernel/engine/drivers/driverscan.h"
#include "kernel/engine/system/audiosystem.h"
#include "kernel/engine/transport/enginestate.h"
#include "platform/files.h"
#include "platform/mmvirtual.h"
#include "platform/registry.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

// The JACK client library keeps its metadata store (Berkeley DB) open with a few allocations of
// its own that it never frees; the stack of such a leak ends in that library.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdb-5.3.so\n"; }

namespace prefs_audiojack {

using namespace prefstest;

void SetValue(HKEY root, const std::string& key, const char* name, DWORD type, const void* data, DWORD size) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    RegSetValueExA(k, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(k);
}
void SetText(HKEY root, const std::string& key, const char* name, const std::string& text) {
    SetValue(root, key, name, REG_SZ, text.c_str(), DWORD(text.size() + 1));
}

std::string Text(HWND dialog, int id) {
    char text[260] = {};
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

struct AudioPageJack : SheetFixture {
    asiotest::JackServer jack;
    std::string server;
    bool started = false;
    IKWAudioSystem* root = nullptr;

    void SetUp() override {
        if (!asiotest::HaveJackd()) GTEST_SKIP() << "jackd is not installed";
        SheetFixture::SetUp();
        // Started once a client can join it, not only once its socket is there.
        ASSERT_TRUE(started = jack.Start()) << "the JACK server did not start: " << jack.Said();
        server = jack.Name();
        // The bridge as the program's start-up registers it, on the test's server.
        const std::string clsid = "{5B0F2E31-7C4A-4D6E-9A1B-3E8C2D4F6A70}";
        SetText(HKEY_LOCAL_MACHINE, "software\\asio\\JACK", "clsid", clsid);
        SetText(HKEY_CLASSES_ROOT, "CLSID\\" + clsid, "description", "JACK Audio Connection Kit");
        SetText(HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\InprocServer32", nullptr, KW_PROGRAM_DIR "/kwjackasio.so");
        SetText(HKEY_CURRENT_USER, "Software\\Vantorel\\JACK Bridge", "server", server);
        kwdrv::DriverBaseFolderForTests() = KW_PROGRAM_DIR;
        CoInitialize(nullptr);
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Card A"));
        ASSERT_EQ(AudioSys_Create(nullptr, IID_IKWAudioSystem, reinterpret_cast<void**>(&root), 0), S_OK);
        root->SetSettings(nullptr);
        ASSERT_EQ(root->Init(0x1 | 0x2 | 0x51000), S_OK);
        KwEngine_State().audioSystem = root;
        live.mixerDriverModel = 0;
        lstrcpynA(live.mixerDriverModelName, "Microsoft Sound Mapper", sizeof live.mixerDriverModelName);
    }
    void TearDown() override {
        if (!started) return;
        KwEngine_State().audioSystem = nullptr;
        if (root) root->Release();
        VirtualAudio_Configure("");
        CoUninitialize();
        kwdrv::DriverBaseFolderForTests().clear();
        SheetFixture::TearDown();
    }
};

std::vector<std::string> Items(int id) {
    std::vector<std::string> out;
    const LRESULT n = SendDlgItemMessageA(Page(), id, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        char text[260] = {};
        SendDlgItemMessageA(Page(), id, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        out.emplace_back(text);
    }
    return out;
}

TEST_F(AudioPageJack, TheJackDeviceIsChosenAndItsPageShowsTheServersLatency) {
    std::vector<std::string> types;
    std::string buffer, latency, driver;
    bool savedPage = false, savedSettings = false, bufferEnabled = true;
    const std::string shots = kwtest::ScreenshotDir("app_prefsui");
    Run(kPrefsPageAudio,
        {[&] {
             types = Items(kPrefsIdDeviceType);
             HWND combo = GetDlgItem(Page(), kPrefsIdDeviceType);
             const LRESULT i = SendMessageA(combo, CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM("JACK Audio Connection Kit"));
             ASSERT_GE(i, 0);
             SendMessageA(combo, CB_SETCURSEL, WPARAM(i), 0);
             SendMessageA(Page(), WM_COMMAND, MAKEWPARAM(kPrefsIdDeviceType, CBN_SELCHANGE), LPARAM(combo));
         },
         [&] {
             buffer = Text(Page(), kPrefsIdBufferText);
             bufferEnabled = IsWindowEnabled(GetDlgItem(Page(), kPrefsIdBufferBar)) != FALSE;
             savedPage = kwtest::SaveScreenPng(shots + "/prefs_audio_jack.png");
             PostMessageA(Page(), WM_COMMAND, MAKEWPARAM(kPrefsIdAudioAdvanced, BN_CLICKED),
                          LPARAM(GetDlgItem(Page(), kPrefsIdAudioAdvanced)));
         },
         [&] {
             // The driver's own settings dialog with its compact page.
             HWND dialog = GetActiveWindow();
             HWND page = GetWindow(dialog, GW_CHILD);
             while (page && !GetDlgItem(page, 1238)) page = GetWindow(page, GW_HWNDNEXT);
             latency = page ? Text(page, 1238) : "";
             driver = page ? Text(page, 1591) : "";
             savedSettings = kwtest::SaveScreenPng(shots + "/prefs_audio_jack_settings.png");
             SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
         },
         [] { Press(PSBTN_OK); }});
    EXPECT_NE(std::find(types.begin(), types.end(), "JACK Audio Connection Kit"), types.end());
    EXPECT_EQ(buffer, "0.005");  // the server's period, 256 frames at 48 kHz
    EXPECT_FALSE(bufferEnabled);
    EXPECT_EQ(latency, "5 ms (256 samples)");
    EXPECT_EQ(driver, "JACK Audio Connection Kit  v.1");
    EXPECT_TRUE(savedPage);
    EXPECT_TRUE(savedSettings);
    EXPECT_EQ(live.mixerDriverModel, 3);
    EXPECT_STREQ(live.mixerDriverModelName, "JACK Audio Connection Kit");
}

}  // namespace prefs_audiojack
