// The DV device playing into the virtual DV deck through the source filter: frames arrive in
// the deck's file with silence packs, delivery refusals, time stamps behind the clock, and a
// deck that stops taking frames.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/dshowgraph.h"
#include "testing/testenv.h"
#include "videodrvs/vidout/dvdevice.h"
#include "videodrvs/vidout/tests/vidouttest.h"

namespace {

using vidouttest::ReadAll;

template <typename Pred>
bool WaitFor(Pred pred, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class DvDeckTest : public vidouttest::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        dir_ = kwtest::MakeTempDir("dvdeck");
        out_ = dir_ + "/out.dv";
        ASSERT_TRUE(VirtualDV_Configure(("output=file:" + out_ + ";clock=manual").c_str()));
        dev_ = new CKwDVOutDevice();
        ASSERT_EQ(dev_->Init(), S_OK);
    }
    void TearDown() override {
        VirtualDV_SetStalled(FALSE);
        if (dev_) dev_->Release();
        VirtualDV_Configure("");
        ComTest::TearDown();
    }
    // A 24-bit frame of the output's size in one grey level.
    std::vector<BYTE> Frame(BYTE level) { return std::vector<BYTE>(size_t(720) * 480 * 3, level); }
    const BITMAPINFOHEADER rgb_{40, 720, 480, 1, 24, BI_RGB, 720 * 480 * 3, 0, 0, 0, 0};
    std::string dir_, out_;
    CKwDVOutDevice* dev_ = nullptr;
};

TEST_F(DvDeckTest, FramesReachTheDeckWithSilencePacks) {
    EXPECT_EQ(dev_->CheckHardware(), S_OK);
    ASSERT_EQ(dev_->Open(&dev_->OutputHeader()), S_OK);
    EXPECT_EQ(dev_->Open(&dev_->OutputHeader()), S_OK);  // already open
    std::vector<BYTE> f = Frame(128);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(dev_->DrawFrame(&rgb_, f.data(), int(f.size()), 1.0, TRUE), S_OK);
    ASSERT_TRUE(WaitFor([] { return VirtualDV_FramesReceived() == 3; }));
    EXPECT_EQ(dev_->Close(), S_OK);
    EXPECT_EQ(dev_->Close(), S_FALSE);
    const std::vector<BYTE> dv = ReadAll(out_);
    ASSERT_EQ(dv.size(), 360000u);
    // Silence: AAUX source pack of the first sequence with AF_SIZE 1600 - 1580 on frame 0.
    EXPECT_EQ(dv[480 + 1280 * 3 + 3], 0x50);
    EXPECT_EQ(dv[480 + 1280 * 3 + 4] & 0x3F, 20);
    EXPECT_EQ(dv[120000 + 480 + 1280 * 3 + 4] & 0x3F, 22);  // frame 1: 1602 samples
    // Not open: refused.
    EXPECT_EQ(dev_->DrawFrame(&rgb_, f.data(), int(f.size()), 1.0, TRUE), E_UNEXPECTED);
}

TEST_F(DvDeckTest, DeliveryRefusalsAndQueueLimits) {
    CKwMiniFilter* source = dev_->SourceFilter();
    std::vector<BYTE> dv(DV_FRAME525, 0);
    // Stopped: nothing is queued.
    EXPECT_EQ(source->DeliverFrame(dv.data(), int(dv.size()), DVDELIVER_SILENCE, nullptr, nullptr, nullptr, nullptr, 0,
                                   0),
              VFW_E_WRONG_STATE);
    ASSERT_EQ(dev_->Open(&dev_->OutputHeader()), S_OK);
    EXPECT_EQ(source->DeliverFrame(dv.data(), 1000, 0, nullptr, nullptr, nullptr, nullptr, 0, 0),
              static_cast<HRESULT>(0x8004020D));
    // Queued without waking the thread: the samples run out and a no-wait delivery answers
    // S_FALSE at once.
    int queued = 0;
    HRESULT hr = S_OK;
    while ((hr = dev_->DrawFrameNoWait(&dev_->OutputHeader(), dv.data(), int(dv.size()), 1.0, TRUE)) == S_OK)
        ++queued;
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_EQ(queued, 4);  // the deck asks for four samples
    EXPECT_EQ(VirtualDV_FramesReceived(), 0);
    ASSERT_EQ(dev_->FlushFrames(), S_OK);
    EXPECT_EQ(dev_->DrawFrameNoWait(&dev_->OutputHeader(), dv.data(), int(dv.size()), 1.0, TRUE), S_OK);
}

TEST_F(DvDeckTest, DeliveryBehindTheClockIsStampedAtTheClock) {
    ASSERT_EQ(dev_->Open(&dev_->OutputHeader()), S_OK);
    std::vector<BYTE> dv(DV_FRAME525, 0);
    const BITMAPINFOHEADER& h = dev_->OutputHeader();
    ASSERT_EQ(dev_->DrawFrame(&h, dv.data(), int(dv.size()), 1.0, TRUE), S_OK);
    ASSERT_TRUE(WaitFor([] { return VirtualDV_FramesReceived() == 1; }));
    LONGLONG start = -1;
    BOOL discontinuity = TRUE;
    ASSERT_TRUE(VirtualDV_LastSample(&start, &discontinuity));
    EXPECT_EQ(start, 0);
    EXPECT_FALSE(discontinuity);
    ASSERT_EQ(dev_->DrawFrame(&h, dv.data(), int(dv.size()), 1.0, TRUE), S_OK);
    ASSERT_TRUE(WaitFor([] { return VirtualDV_FramesReceived() == 2; }));
    VirtualDV_LastSample(&start, &discontinuity);
    EXPECT_EQ(start, 333666);
    EXPECT_FALSE(discontinuity);
    // The clock runs ten frames ahead: the next frame is stamped at its time.
    VirtualDV_AdvanceClock(10 * 333666 + 5);
    ASSERT_EQ(dev_->DrawFrame(&h, dv.data(), int(dv.size()), 1.0, TRUE), S_OK);
    ASSERT_TRUE(WaitFor([] { return VirtualDV_FramesReceived() == 3; }));
    VirtualDV_LastSample(&start, &discontinuity);
    EXPECT_EQ(start, 10 * 333666 + 5);
    EXPECT_TRUE(discontinuity);
}

TEST_F(DvDeckTest, StalledDeckDropsFramesInsteadOfBlocking) {
    ASSERT_EQ(dev_->Open(&dev_->OutputHeader()), S_OK);
    VirtualDV_SetStalled(TRUE);
    std::vector<BYTE> dv(DV_FRAME525, 0);
    const BITMAPINFOHEADER h = dev_->OutputHeader();
    // The deck holds one sample in its input and the rest queue up; then each frame finds no
    // free sample. Every call must come back.
    auto drawMany = std::async(std::launch::async, [&] {
        std::vector<HRESULT> results;
        for (int i = 0; i < 8; ++i) results.push_back(dev_->DrawFrame(&h, dv.data(), int(dv.size()), 1.0, TRUE));
        return results;
    });
    ASSERT_EQ(drawMany.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "delivery blocked";
    const std::vector<HRESULT> results = drawMany.get();
    int dropped = 0;
    for (HRESULT r : results) {
        if (r == VIDOUT_E_FRAMEDROPPED) ++dropped;
        else EXPECT_EQ(r, S_OK);
    }
    EXPECT_GE(dropped, 3);
    EXPECT_EQ(dev_->SourceFilter()->DroppedFrames(), dropped);
    // Closing while the deck is stalled ends too.
    auto closing = std::async(std::launch::async, [&] { return dev_->Close(); });
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "close blocked";
    EXPECT_EQ(closing.get(), S_OK);
}

}  // namespace

namespace {

TEST_F(DvDeckTest, PinOffersNoTypeBeforeConnectingAndNeedsOne) {
    CKwMiniFilter* source = dev_->SourceFilter();
    IPin* out = nullptr;
    ASSERT_EQ(source->GetPin(0, &out), S_OK);
    IPin* none = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(source->GetPin(1, &none), E_NOINTERFACE);
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(out->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* t = nullptr;
    ULONG fetched = 9;
    EXPECT_EQ(types->Next(1, &t, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    types->Release();
    // The deck's input pin, bound as the device search binds it.
    ICreateDevEnum* devices = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                               reinterpret_cast<void**>(&devices)),
              S_OK);
    IEnumMoniker* list = nullptr;
    ASSERT_EQ(devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &list, 0), S_OK);
    IMoniker* m = nullptr;
    ASSERT_EQ(list->Next(1, &m, nullptr), S_OK);
    IBaseFilter* deck = nullptr;
    ASSERT_EQ(m->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&deck)), S_OK);
    IPin* in = nullptr;
    ASSERT_EQ(deck->FindPin(u"DV In", &in), S_OK);
    EXPECT_EQ(out->Connect(in, nullptr), static_cast<HRESULT>(0x80040207));
    EXPECT_EQ(out->Connect(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(out->Connect(out, nullptr), static_cast<HRESULT>(0x80040208));  // not an input pin
    AM_MEDIA_TYPE wrong{};
    EXPECT_EQ(out->Connect(in, &wrong), VFW_E_TYPE_NOT_ACCEPTED);
    IPin* peer = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(out->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(out->Disconnect(), VFW_E_NOT_CONNECTED);
    LPWSTR vendor = nullptr;
    ASSERT_EQ(source->QueryVendorInfo(&vendor), S_OK);
    EXPECT_EQ(std::u16string(vendor), u"Vantorel");
    CoTaskMemFree(vendor);
    in->Release();
    deck->Release();
    m->Release();
    list->Release();
    devices->Release();
    out->Release();
}

}  // namespace
