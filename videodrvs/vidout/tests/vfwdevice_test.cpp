// The Video for Windows device on the headless screen: no draw handler opens, frames of
// another format are not drawn, an unchanged frame size closes until the next frame, and the
// page stores the chosen format in the settings block.
#include <cstring>

#include "platform/controls_list.h"
#include "platform/vfw.h"
#include "platform/window.h"
#include "testing/testenv.h"
#include "testing/wintest.h"
#include "videodrvs/vidout/tests/vidouttest.h"
#include "videodrvs/vidout/vidoutdrv.h"

namespace {

using VfwDevice = vidouttest::ComTest;

IKwVideoOutDevice* NewVfw() {
    void* d = nullptr;
    EXPECT_EQ(VfwOut_CreateInstance(&d, &IID_IKwVideoOutDevice), S_OK);
    return static_cast<IKwVideoOutDevice*>(d);
}

TEST_F(VfwDevice, HeadlessOpenFailsAndOtherFramesAreNotDrawn) {
    IKwVideoOutDevice* dev = NewVfw();
    ASSERT_NE(dev, nullptr);
    const BITMAPINFOHEADER mjpg{40, 720, 486, 1, 24, KwFourCC('M', 'J', 'P', 'G'), 1555200, 0, 0, 0, 0};
    EXPECT_EQ(dev->Open(&mjpg), VIDOUT_E_NODRAW);
    EXPECT_EQ(dev->CheckHardware(), S_FALSE);
    // Another size or compression: not this device's frames.
    const BITMAPINFOHEADER rgb{40, 720, 486, 1, 24, BI_RGB, 720 * 486 * 3, 0, 0, 0, 0};
    std::vector<BYTE> px(720 * 486 * 3);
    EXPECT_EQ(dev->Open(&rgb), S_FALSE);
    EXPECT_EQ(dev->DrawFrame(&rgb, px.data(), int(px.size()), 1.0, TRUE), S_FALSE);
    EXPECT_EQ(dev->DrawFrame(&mjpg, px.data(), 100, 1.0, TRUE), S_OK);  // closed: nothing drawn
    const SIZE same{720, 486};
    EXPECT_EQ(dev->SetFrameFormat(&same, 1.0), S_FALSE);
    EXPECT_EQ(dev->DrawFrameNoWait(&mjpg, px.data(), 100, 1.0, TRUE), E_NOTIMPL);
    EXPECT_EQ(dev->FlushFrames(), E_NOTIMPL);
    EXPECT_EQ(dev->Close(), S_OK);
    dev->Release();
}

TEST_F(VfwDevice, PageStoresTheChosenFormat) {
    IKwVideoOutDevice* dev = NewVfw();
    ASSERT_NE(dev, nullptr);
    IPropertyPage* page = nullptr;
    ASSERT_EQ(dev->GetPropertyPage(0, &page), S_OK);
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "VfwPageHost";
    wc.hbrBackground = HBRUSH(UINT_PTR(COLOR_BTNFACE + 1));
    RegisterClassA(&wc);
    HWND host = CreateWindowExA(0, "VfwPageHost", "Host", WS_POPUP | WS_VISIBLE, 0, 0, 460, 130, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(host, nullptr);
    const RECT r{0, 0, 460, 130};
    ASSERT_EQ(page->Activate(host, &r, FALSE), S_OK);
    HWND combo = GetDlgItem(GetWindow(host, GW_CHILD), 1007);
    ASSERT_NE(combo, nullptr);
    kwtest::PumpMessages();
    EXPECT_TRUE(kwtest::SaveWindowPng(host, kwtest::ScreenshotDir("vidout") + "/vfw_page.png"));
    // "Uncompressed", then the installed compressors; the device's "MJPG" is no compressor.
    EXPECT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 2);
    char text[64] = {};
    SendMessageA(combo, CB_GETLBTEXT, 0, LPARAM(text));
    EXPECT_STREQ(text, "Uncompressed");
    SendMessageA(combo, CB_SETCURSEL, 1, 0);
    SendMessageA(GetParent(combo), WM_COMMAND, MAKEWPARAM(1007, CBN_SELCHANGE), LPARAM(combo));
    SendMessageA(combo, CB_SETCURSEL, 0, 0);
    SendMessageA(GetParent(combo), WM_COMMAND, MAKEWPARAM(1007, CBN_SELCHANGE), LPARAM(combo));
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    BYTE block[20];
    std::memset(block, 0xCC, sizeof block);
    void* p = block;
    ASSERT_EQ(dev->GetSettings(&p), S_OK);
    EXPECT_EQ(std::memcmp(block + 8, "DIB ", 4), 0);
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15, 16, 17, 18, 19}) EXPECT_EQ(block[i], 0) << i;
    KwVideoOutInfo info{};
    dev->GetOutputInfo(&info, nullptr);
    EXPECT_EQ(info.fourCC, KwFourCC('D', 'I', 'B', ' '));
    // A reset returns to "MJPG" and the open page shows it again.
    ASSERT_EQ(dev->ResetSettings(), S_OK);
    dev->GetOutputInfo(&info, nullptr);
    EXPECT_EQ(info.fourCC, KwFourCC('M', 'J', 'P', 'G'));
    EXPECT_EQ(page->Show(99), E_INVALIDARG);
    page->Deactivate();
    page->Release();
    DestroyWindow(host);
    dev->Release();
}

}  // namespace
