// The DV device's format choice, settings and the fitting of frames into the DV picture,
// checked by decoding the encoded frames with FFmpeg's own DV decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "kernel/controls/kwcontrols.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/metric.h"
#include "kernel/foundation/tests/fakeopener.h"
#include "kernel/controls/trackbar.h"
#include "platform/clock.h"
#include "platform/controls_list.h"
#include "platform/module.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "videodrvs/vidout/tests/vidouttest.h"
#include "testing/wintest.h"
#include "videodrvs/vidout/dvdevice.h"

namespace {

using DvDeviceFit = vidouttest::ComTest;
using DvDeviceFormat = vidouttest::ComTest;

constexpr DWORD kDvn = KwFourCC('_', 'd', 'v', 'n');
constexpr DWORD kDvp = KwFourCC('_', 'd', 'v', 'p');

struct DecodedFrame {
    int width = 0, height = 0;
    std::vector<BYTE> luma;
    BYTE Y(int x, int y) const { return luma[size_t(y) * size_t(width) + size_t(x)]; }
};

DecodedFrame DecodeDv(const BYTE* dv, int size) {
    DecodedFrame out;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    std::vector<BYTE> copy(dv, dv + size);
    pkt->data = copy.data();
    pkt->size = size;
    if (avcodec_open2(dec, codec, nullptr) == 0 && avcodec_send_packet(dec, pkt) == 0 &&
        avcodec_receive_frame(dec, f) == 0) {
        out.width = f->width;
        out.height = f->height;
        for (int y = 0; y < f->height; ++y)
            out.luma.insert(out.luma.end(), f->data[0] + size_t(y) * f->linesize[0],
                            f->data[0] + size_t(y) * f->linesize[0] + f->width);
    }
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    return out;
}

// Bottom-up 24-bit frame, light grey with a darker diagonal band so the scaling shows.
std::vector<BYTE> Picture(int w, int h) {
    const int stride = (w * 3 + 3) & ~3;
    std::vector<BYTE> px(size_t(stride) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool band = std::abs(x - y * w / h) < w / 16;
            BYTE* p = &px[size_t(y) * stride + 3 * x];
            p[0] = band ? 40 : 200;
            p[1] = band ? 160 : 200;
            p[2] = band ? 40 : 200;
        }
    return px;
}

TEST_F(DvDeviceFit, SquarePixelsAreLetterboxedToTheDvPicture) {
    // 320 x 240 of square pixels on NTSC DV (10/11): 704 x 480 with 8 black columns a side.
    const DvFit fit = DvFrame_FitRect(320, 240, 1.0, 720, 480, 10.0 / 11.0);
    EXPECT_DOUBLE_EQ(fit.left, 8);
    EXPECT_DOUBLE_EQ(fit.right, 712);
    EXPECT_DOUBLE_EQ(fit.top, 0);
    EXPECT_DOUBLE_EQ(fit.bottom, 480);
    // A wide picture spans the width and gets bands above and below.
    const DvFit wide = DvFrame_FitRect(1280, 720, 1.0, 720, 480, 10.0 / 11.0);
    EXPECT_DOUBLE_EQ(wide.left, 0);
    EXPECT_NEAR(wide.bottom - wide.top, 720.0 * 720 / (1280 / (10.0 / 11.0)), 1e-9);

    CKwDVOutDevice* dev = new CKwDVOutDevice();
    ASSERT_EQ(dev->Init(), S_OK);
    std::vector<BYTE> pic = Picture(320, 240);
    BITMAPINFOHEADER in{40, 320, 240, 1, 24, BI_RGB, DWORD(pic.size()), 0, 0, 0, 0};
    BYTE* dv = nullptr;
    int size = 0;
    ASSERT_EQ(dev->EncodeFrame(&dv, &size, &in, pic.data(), int(pic.size()), 1.0), S_OK);
    ASSERT_EQ(size, 120000);
    const DecodedFrame f = DecodeDv(dv, size);
    ASSERT_EQ(f.width, 720);
    ASSERT_EQ(f.height, 480);
    for (int y = 0; y < 480; y += 7) {
        for (int x : {0, 3, 7, 712, 716, 719}) ASSERT_LE(f.Y(x, y), 24) << x << "," << y;
        for (int x : {12, 360, 706}) {
            const BYTE v = f.Y(x, y);
            ASSERT_GE(v, 60) << x << "," << y;
        }
    }
    std::vector<uint32_t> px;
    for (BYTE v : f.luma) px.push_back(uint32_t(v) << 16 | uint32_t(v) << 8 | v);
    EXPECT_TRUE(kwtest::SavePng(kwtest::ScreenshotDir("vidout") + "/letterbox_dvn.png", px, 720, 480));
    dev->Release();
}

TEST_F(DvDeviceFormat, ProjectFormatAndSettingsChooseTheDvRow) {
    CKwDVOutDevice* dev = new CKwDVOutDevice();
    ASSERT_EQ(dev->Init(), S_OK);
    EXPECT_EQ(dev->CurrentFormat(), kDvn);
    // A PAL project selects PAL DV; a project of no DV shape returns to the configured format.
    const SIZE pal{720, 576}, vga{640, 480};
    EXPECT_EQ(dev->SetFrameFormat(&pal, 1.0926), 0);
    EXPECT_EQ(dev->CurrentFormat(), kDvp);
    EXPECT_EQ(dev->OutputHeader().biHeight, 576);
    EXPECT_EQ(dev->OutputHeader().biSizeImage, 144000u);
    EXPECT_EQ(dev->SetFrameFormat(&vga, 1.0), 0);
    EXPECT_EQ(dev->CurrentFormat(), kDvn);

    // Settings: the defaults; a changed configured format becomes current while the project
    // does not match a DV row.
    KwDVOutSettings s{};
    void* p = &s;
    ASSERT_EQ(dev->GetSettings(&p), S_OK);
    EXPECT_EQ(s.format, kDvn);
    EXPECT_EQ(s.syncOffset, 4);
    s.format = KwFourCC('w', 'd', 'v', 'p');
    s.syncOffset = 6;
    ASSERT_EQ(dev->SetSettings(&s), S_OK);
    EXPECT_EQ(dev->CurrentFormat(), KwFourCC('w', 'd', 'v', 'p'));
    int delay = 0, maximum = 0;
    dev->GetOutputDelay(&delay, &maximum);
    EXPECT_EQ(delay, 6);
    // While the project matches a DV row, a settings change keeps the project's row.
    EXPECT_EQ(dev->SetFrameFormat(&pal, 59.0 / 54.0), 0);
    s.format = kDvn;
    ASSERT_EQ(dev->SetSettings(&s), S_OK);
    EXPECT_EQ(dev->CurrentFormat(), kDvp);
    ASSERT_EQ(dev->ResetSettings(), S_OK);
    ASSERT_EQ(dev->GetSettings(&p), S_OK);
    EXPECT_EQ(s.format, kDvn);
    EXPECT_EQ(s.syncOffset, 6);  // kept by a reset

    // Frames that fit: any uncompressed frame; DV frames of the output's width and a DV height.
    const BITMAPINFOHEADER rgb{40, 123, 45, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    const BITMAPINFOHEADER dvFrame{40, 720, 480, 1, 24, KwFourCC('d', 'v', 's', 'd'), 120000, 0, 0, 0, 0};
    const BITMAPINFOHEADER mjpg{40, 720, 480, 1, 24, KwFourCC('M', 'J', 'P', 'G'), 0, 0, 0, 0, 0};
    EXPECT_TRUE(dev->FrameFits(&rgb));
    EXPECT_TRUE(dev->FrameFits(&dvFrame));
    EXPECT_FALSE(dev->FrameFits(&mjpg));
    // Closed output: drawing is refused.
    EXPECT_EQ(dev->DrawFrame(&rgb, nullptr, 0, 1.0, TRUE), E_UNEXPECTED);
    dev->Release();
}

}  // namespace

namespace {

// The DV page in a window of the test's own, as a page site shows it.
class DvDevicePage : public vidouttest::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        // The trackbar class the library registers at load, registered here as its load would.
        TrackbarInitialize(GetModuleHandleA(nullptr), "Extmon_Trackbar_Class");
        dev = new CKwDVOutDevice();
        ASSERT_EQ(dev->Init(), S_OK);
        ASSERT_EQ(dev->GetPropertyPage(0, &page), S_OK);
        IUnknown* obj = static_cast<IKwVideoOutDevice*>(dev);
        ASSERT_EQ(page->SetObjects(1, &obj), S_OK);
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "DvPageHost";
        wc.hbrBackground = HBRUSH(UINT_PTR(COLOR_BTNFACE + 1));
        RegisterClassA(&wc);
        host = CreateWindowExA(0, "DvPageHost", "Video", WS_POPUP | WS_VISIBLE, 0, 0, 460, 130, nullptr, nullptr,
                               nullptr, nullptr);
        const RECT r{0, 0, 460, 130};
        ASSERT_EQ(page->Activate(host, &r, FALSE), S_OK);
        pageWindow = GetWindow(host, GW_CHILD);
        combo = GetDlgItem(pageWindow, 2003);
        bar = GetDlgItem(pageWindow, 1013);
        value = GetDlgItem(pageWindow, 1015);
        ASSERT_TRUE(combo && bar && value);
        kwtest::PumpMessages();
    }
    void TearDown() override {
        if (page) {
            page->Deactivate();
            page->Release();
        }
        if (host) DestroyWindow(host);
        if (dev) dev->Release();
        TrackbarTerminate(GetModuleHandleA(nullptr), "Extmon_Trackbar_Class");
        ComTest::TearDown();
    }
    // The left edge of the trackbar's thumb as drawn (its black frame across the middle row);
    // -1 when nothing of it shows.
    int DrawnThumb() {
        std::vector<uint32_t> px;
        int w = 0, h = 0;
        if (!kwplat::WinReadWindowPixels(bar, px, w, h) || w <= 0 || h <= 0) return -1;
        for (int x = 0; x < w; ++x)
            if ((px[size_t(h / 2) * size_t(w) + size_t(x)] & 0xFFFFFF) == 0) return x;
        return -1;
    }

    CKwDVOutDevice* dev = nullptr;
    IPropertyPage* page = nullptr;
    HWND host = nullptr, pageWindow = nullptr, combo = nullptr, bar = nullptr, value = nullptr;
};

TEST_F(DvDevicePage, PageShowsFormatAndSyncOffsetAndApplies) {
    EXPECT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 4);
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 0);
    char text[64] = {};
    SendMessageA(combo, CB_GETLBTEXT, 3, LPARAM(text));
    EXPECT_STREQ(text, "PAL DV Widescreen");
    GetWindowTextA(value, text, sizeof text);
    EXPECT_STREQ(text, "4");
    EXPECT_EQ(SendMessageA(bar, KWCM_GETPOS, 0, 0), 4);
    // The trackbar shows its thumb at 4 of 0 to 8, half way along (the page painted after it
    // once covered it).
    RECT barRect{};
    GetClientRect(bar, &barRect);
    const int at4 = DrawnThumb();
    EXPECT_GT(at4, barRect.right / 3);
    EXPECT_LT(at4, barRect.right * 2 / 3);
    // The library's picture at the bottom right: its red lamp in the page's corner.
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(kwplat::WinReadWindowPixels(pageWindow, px, w, h));
    int lamps = 0;
    for (int y = h - 40; y < h; ++y)
        for (int x = w - 70; x < w; ++x) lamps += (px[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFF) == 0xE02020;
    EXPECT_GT(lamps, 4);
    EXPECT_TRUE(kwtest::SaveWindowPng(host, kwtest::ScreenshotDir("vidout") + "/dv_page.png"));

    // One step right and PAL DV: the thumb follows, and the page applies them through the
    // device's settings.
    SendMessageA(pageWindow, WM_HSCROLL, MAKEWPARAM(SB_LINEDOWN, 0), LPARAM(bar));
    GetWindowTextA(value, text, sizeof text);
    EXPECT_STREQ(text, "5");
    kwtest::PumpMessages();
    EXPECT_GT(DrawnThumb(), at4);
    SendMessageA(combo, CB_SETCURSEL, 2, 0);
    SendMessageA(pageWindow, WM_COMMAND, MAKEWPARAM(2003, CBN_SELCHANGE), LPARAM(combo));
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    ASSERT_EQ(page->Apply(), S_OK);
    KwDVOutSettings s{};
    void* p = &s;
    dev->GetSettings(&p);
    EXPECT_EQ(s.format, kDvp);
    EXPECT_EQ(s.syncOffset, 5);
}

TEST_F(DvDevicePage, F1OverTheFormatOrTheSyncOffsetShowsItsPopUpHelp) {
    FakeOpeners fake({"xdg-open"});
    const std::string help = kwtest::MakeTempDir("vidouthelp") + "/vidoutdrv.html";
    std::ofstream(help) << "<html></html>";
    KwHelp_SetHelpFilePath(KWHELP_HTMLHELP, help.c_str());
    SetForegroundWindow(host);
    struct {
        HWND control;
        const char* topic;
    } cases[] = {{combo, "#500"}, {bar, "#510"}};
    for (const auto& c : cases) {
        SetFocus(c.control);
        kwplat::WinInjectKey(VK_F1, true, GetTickCount());
        kwplat::WinInjectKey(VK_F1, false, GetTickCount() + 10);
        std::vector<std::vector<std::string>> calls;
        for (int i = 0; i < 200 && calls.empty(); ++i) {
            kwtest::PumpMessages();
            calls = fake.Calls();
        }
        ASSERT_EQ(calls.size(), 1u) << c.topic;
        ASSERT_EQ(calls[0].size(), 2u);
        EXPECT_NE(calls[0][1].find("vidoutdrv.html" + std::string(c.topic)), std::string::npos) << calls[0][1];
    }
    KwHelp_SetHelpFilePath(KWHELP_HTMLHELP, "");
}

}  // namespace

namespace {

class DvDeviceSettings : public vidouttest::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        ASSERT_EQ(KwMetric_Open(&metric_, "VidOutTest", 0x10000, "Video"), S_OK);
        ASSERT_TRUE(KwVideoDriver_SetParentMetric(metric_));
    }
    void TearDown() override {
        KwVideoDriver_SetParentMetric(nullptr);
        KwMetric_Close(metric_);
        ComTest::TearDown();
    }
    KwDVOutSettings Stored() {
        KwDVOutSettings s{};
        HKWMETRIC key = nullptr;
        if (SUCCEEDED(KwMetric_OpenSubKey(&key, metric_, "IEEE 1394 v2.0"))) {
            KwGetMetricBinary(key, 0, &s, sizeof s);
            KwMetric_Close(key);
        }
        return s;
    }
    void Store(const void* bytes, DWORD size) {
        HKWMETRIC key = nullptr;
        ASSERT_EQ(KwMetric_OpenSubKey(&key, metric_, "IEEE 1394 v2.0"), S_OK);
        KwSetMetricBinary(key, 0, bytes, size);
        KwMetric_Close(key);
    }
    HKWMETRIC metric_ = nullptr;
};

TEST_F(DvDeviceSettings, ChangesAreStoredUnderTheHostsSettingsAndLoadedAgain) {
    CKwDVOutDevice* dev = new CKwDVOutDevice();
    ASSERT_EQ(dev->Init(), S_OK);
    KwDVOutSettings s{kDvn, 0, 0, 4};
    // Unchanged values store nothing.
    ASSERT_EQ(dev->SetSettings(&s), S_OK);
    EXPECT_EQ(Stored().format, 0u);
    // A changed sync offset is stored.
    s.syncOffset = 7;
    ASSERT_EQ(dev->SetSettings(&s), S_OK);
    KwDVOutSettings stored = Stored();
    EXPECT_EQ(stored.format, kDvn);
    EXPECT_EQ(stored.syncOffset, 7);
    dev->Release();

    // A new device starts from them; a shorter stored value keeps the defaults for the rest.
    const DWORD pal = kDvp;
    Store(&pal, sizeof pal);
    dev = new CKwDVOutDevice();
    ASSERT_EQ(dev->Init(), S_OK);
    KwDVOutSettings loaded{};
    void* p = &loaded;
    dev->GetSettings(&p);
    EXPECT_EQ(loaded.format, kDvp);
    EXPECT_EQ(loaded.syncOffset, 4);
    EXPECT_EQ(dev->CurrentFormat(), kDvp);
    dev->Release();
}

}  // namespace
