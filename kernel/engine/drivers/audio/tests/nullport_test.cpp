// The null output port on a machine without wave devices: its name and sizes, pre-roll,
// start, pause and stop, a position paced by the millisecond clock, a two-second range that
// ends only after it has played, failing and empty clients, and buffers it did not hand out.
#include <string>
#include <vector>

#include "kernel/engine/drivers/audio/tests/drvtesthelp.h"
#include "kernel/foundation/timers.h"
#include "kernel/foundation/timetext.h"

using namespace drvtest;

namespace {

constexpr KWNANOTIME k100ms = 1000000;

class NullPort : public ::testing::Test {
protected:
    void SetUp() override { port_ = NullOutPort_Create(WAVE_MAPPER); }
    void TearDown() override {
        port_->Close();
        EXPECT_EQ(port_->Release(), 0u);
    }
    HRESULT Open(KWNANOTIME latency = k100ms) {
        WAVEFORMATEX f = Pcm16();
        latency_ = latency;
        return port_->Open(&f, nullptr, nullptr, nullptr, &latency_, &PortClient::Callback, &client_);
    }
    LONGLONG Position() {
        LONGLONG p = -1;
        EXPECT_EQ(port_->GetPosition(&p), S_OK);
        return p;
    }
    LONG Property(DWORD id) {
        LONG v = -1;
        port_->GetProperty(id, &v);
        return v;
    }

    IKWAudioOutPort* port_ = nullptr;
    PortClient client_;
    KWNANOTIME latency_ = 0;
};

TEST_F(NullPort, IsNamedAfterWhatItStandsInForAndTakesAnyFormat) {
    char name[64] = {};
    port_->GetName(name, sizeof name);
    EXPECT_STREQ(name, "Null Wave Mapper");
    IKWAudioOutPort* device = NullOutPort_Create(0);
    device->GetName(name, sizeof name);
    EXPECT_STREQ(name, "Null Wave Device");
    device->Release();
    WAVEFORMATEX wide = Pcm16(96000, 8);
    wide.wBitsPerSample = 24;
    EXPECT_EQ(port_->CheckFormat(&wide), S_OK);
    EXPECT_EQ(port_->CheckFormat(nullptr), E_POINTER);
    LONGLONG frames = 0;
    EXPECT_EQ(port_->GetDevicePosition(&frames), E_FAIL);
}

TEST_F(NullPort, SizesItsBuffersFromTheLatency) {
    ASSERT_EQ(Open(), S_OK);
    EXPECT_EQ(Property(KWPORTPROP_BUFFER_COUNT), 4);
    EXPECT_EQ(Property(KWPORTPROP_BUFFER_FRAMES), 1102);
    EXPECT_EQ(Property(KWPORTPROP_MIN_REQUEST), 1024);  // (8,192 / 2) / 4
    KWNANOTIME t = 0;
    EXPECT_EQ(port_->GetLatency(&t), S_OK);
    EXPECT_EQ(t, 1000000);  // the 4,410-frame target
    EXPECT_EQ(Open(), static_cast<HRESULT>(0x8004E004u));
}

TEST_F(NullPort, OrderAndArgumentErrors) {
    EXPECT_EQ(port_->Pause(), static_cast<HRESULT>(0x8004E001u));
    EXPECT_EQ(port_->Start(0), static_cast<HRESULT>(0x8004E001u));
    EXPECT_EQ(port_->Stop(), static_cast<HRESULT>(0x8004E001u));
    EXPECT_EQ(port_->Close(), static_cast<HRESULT>(0x8004E001u));
    LONGLONG p = 0;
    EXPECT_EQ(port_->GetPosition(&p), E_UNEXPECTED);
    EXPECT_EQ(Open(KwSamplesToNanoTime(3, 44100)), E_INVALIDARG);
    WAVEFORMATEX f = Pcm16();
    EXPECT_EQ(port_->Open(&f, nullptr, nullptr, nullptr, &latency_, nullptr, nullptr), E_POINTER);
    client_.openAnswer = 0;
    EXPECT_EQ(Open(), E_UNEXPECTED);
    client_.openAnswer = 1;
    ASSERT_EQ(Open(), S_OK);
    client_.closeAnswer = 0;
    EXPECT_EQ(port_->Close(), E_UNEXPECTED);
    client_.closeAnswer = 1;
}

TEST_F(NullPort, PreRollsToTheTargetThenRunsOnTheClock) {
    ASSERT_EQ(Open(), S_OK);
    ASSERT_EQ(port_->Pause(), S_OK);
    EXPECT_GE(client_.Rendered(), 4410);
    EXPECT_EQ(Position(), 0);
    ASSERT_EQ(port_->Start(0), S_OK);
    // The client is asked as the clock moves on, whatever it renders.
    ASSERT_TRUE(WaitFor([&] { return Position() > 4410 && client_.Rendered() > 2 * 4410; }));
    double rate = 0;
    LONGLONG frames = 0;
    EXPECT_EQ(port_->GetMeasuredRate(&rate, &frames), S_OK);
    EXPECT_EQ(rate, 44100.0);
    ASSERT_EQ(port_->Stop(), S_OK);
    EXPECT_EQ(Position(), 0);
    EXPECT_EQ(port_->GetMeasuredRate(&rate, &frames), S_FALSE);
    // A start without a pause pre-rolls on the worker and then starts by itself.
    ASSERT_EQ(port_->Start(0), S_OK);
    ASSERT_TRUE(WaitFor([&] { return Position() > 0; }));
    EXPECT_EQ(port_->Close(), S_OK);
    const std::vector<DWORD> codes = client_.Codes();
    EXPECT_EQ(codes.front(), KWPORTCB_OPEN);
    EXPECT_EQ(codes.back(), KWPORTCB_CLOSE);
}

// A start that follows the pre-roll at once must still wake the worker, however the two
// threads meet.
TEST_F(NullPort, EveryStartAfterAPauseKeepsAskingTheClient) {
    for (int run = 0; run < 40; ++run) {
        PortClient client;
        WAVEFORMATEX f = Pcm16();
        KWNANOTIME latency = KwSamplesToNanoTime(441, 44100);
        ASSERT_EQ(port_->Open(&f, nullptr, nullptr, nullptr, &latency, &PortClient::Callback, &client), S_OK);
        ASSERT_EQ(port_->Pause(), S_OK);
        const LONGLONG prerolled = client.Rendered();
        ASSERT_EQ(port_->Start(0), S_OK);
        ASSERT_TRUE(WaitFor([&] { return client.Rendered() > prerolled; })) << run;
        ASSERT_EQ(port_->Close(), S_OK);
    }
}

TEST_F(NullPort, APreRollTheClientFailsIsReportedAndLeavesThePortOpen) {
    ASSERT_EQ(Open(), S_OK);
    client_.mode = PortClient::Mode::Fail;
    EXPECT_EQ(port_->Pause(), static_cast<HRESULT>(0x8004E0A1u));
    EXPECT_EQ(Property(KWPORTPROP_STATE) & 0x7, 0x1);  // open, neither started nor paused
    client_.mode = PortClient::Mode::Signal;
    EXPECT_EQ(port_->Pause(), S_OK);
}

TEST_F(NullPort, AClientWithNoAudioEndsThePreRollWithoutBlocking) {
    ASSERT_EQ(Open(), S_OK);
    client_.mode = PortClient::Mode::Nothing;
    EXPECT_EQ(port_->Pause(), S_OK);
    ASSERT_EQ(port_->Start(0), S_OK);
    Sleep(100);
    EXPECT_LT(client_.FillCount(), 1000) << "the worker waits between questions";
}

TEST_F(NullPort, ARunningClientWithNothingToGiveIsAskedOncePerBuffer) {
    ASSERT_EQ(Open(), S_OK);
    ASSERT_EQ(port_->Pause(), S_OK);
    ASSERT_EQ(port_->Start(0), S_OK);
    client_.mode = PortClient::Mode::Nothing;
    const LONGLONG before = client_.FillCount();
    Sleep(200);
    // One question about every 24 ms; a worker that spins asks without end.
    EXPECT_LT(client_.FillCount() - before, 1000);
}

// A range of two seconds: the client renders it and then has no more; the end is seen
// (position at the range's end) no sooner than two seconds after the start.
TEST_F(NullPort, ATwoSecondRangeEndsOnlyAfterItHasPlayed) {
    client_.limit = 88200;
    ASSERT_EQ(Open(), S_OK);
    ASSERT_EQ(port_->Pause(), S_OK);
    const DWORD started = KwGetMillisec();
    ASSERT_EQ(port_->Start(0), S_OK);
    DWORD ended = 0;
    for (int i = 0; i < 1000 && !ended; ++i) {
        Sleep(10);
        if (Position() >= 88200) ended = KwGetMillisec();
    }
    ASSERT_NE(ended, 0u);
    EXPECT_GE(ended - started, 2000u);
    EXPECT_EQ(client_.Rendered(), 88200);
}

TEST_F(NullPort, WriteTakesOnlyItsOwnBuffers) {
    WAVEFORMATEX f = Pcm16();
    void* buffers[2] = {};
    DWORD frames = 512, count = 2;
    ASSERT_EQ(port_->Open(&f, buffers, &frames, &count, nullptr, &PortClient::Callback, &client_), S_OK);
    ASSERT_NE(buffers[0], nullptr);
    EXPECT_EQ(port_->Write(buffers[0], 512), S_OK);
    short foreign[1024] = {};
    EXPECT_EQ(port_->Write(foreign, 512), E_INVALIDARG);
    EXPECT_EQ(port_->Write(nullptr, 512), E_INVALIDARG);
    EXPECT_EQ(port_->Write(static_cast<BYTE*>(buffers[1]) + 4, 10), E_INVALIDARG);
    count = 1;
    port_->Close();
    EXPECT_EQ(port_->Open(&f, buffers, &frames, &count, nullptr, &PortClient::Callback, &client_), E_INVALIDARG);
}

TEST_F(NullPort, PropertiesAndSinks) {
    EXPECT_EQ(Property(KWPORTPROP_CHANNELS), 2);
    EXPECT_EQ(Property(KWPORTPROP_SAMPLE_ACCURATE), 1);
    EXPECT_EQ(Property(KWPORTPROP_MANUFACTURER), 0);
    const LONG zero = 0, two = 2;
    EXPECT_EQ(port_->SetProperty(KWPORTPROP_GRANULARITY, &zero), S_FALSE);
    EXPECT_EQ(port_->SetProperty(KWPORTPROP_GRANULARITY, &two), S_OK);
    EXPECT_EQ(Property(KWPORTPROP_GRANULARITY), 2);
    EXPECT_EQ(port_->SetProperty(KWPORTPROP_NO_PREROLL, &two), S_FALSE);
    EXPECT_EQ(port_->GetProperty(KWPORTPROP_STATE, nullptr), E_POINTER);
    EXPECT_EQ(port_->ReservedA(0), S_OK);
    EXPECT_EQ(port_->Unadvise(42), S_OK);
}

}  // namespace
