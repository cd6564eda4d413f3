// The ALSA back end, on ALSA's null device (the one every ALSA installation has): listed by
// name, a format query, and a stream each way opened, moved and closed. Where ALSA cannot
// open even that device the test is skipped with the reason.
#include <cstdlib>

#include "platform/sync.h"
#include "wave_test_util.h"

using namespace wavetest;

namespace {

class WaveAlsa : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The device list is read once per process, so the variables are set before any call.
        unsetenv("VANTOREL_VIRTUAL_AUDIO");
        setenv("VANTOREL_ALSA_DEVICES", "null", 1);
    }
    void SetUp() override {
        if (waveOutGetNumDevs() == 0) GTEST_SKIP() << "ALSA lists no device here (no ALSA configuration)";
        const WAVEFORMATEX f = Pcm(2, 44100, 16);
        MMRESULT r = waveOutOpen(nullptr, 0, &f, 0, 0, WAVE_FORMAT_QUERY);
        if (r == MMSYSERR_NODRIVER) GTEST_SKIP() << "ALSA cannot open its null device here";
        ASSERT_EQ(r, MMSYSERR_NOERROR);
    }
};

TEST_F(WaveAlsa, NullDeviceQueriesOpensPlaysAndCloses) {
    WAVEOUTCAPSA caps{};
    ASSERT_EQ(waveOutGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "null");
    WAVEFORMATEX bad = Pcm(2, 44100, 16);
    bad.nBlockAlign = 5;
    EXPECT_EQ(waveOutOpen(nullptr, 0, &bad, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
    const WAVEFORMATEX f = Pcm(2, 48000, 32, WAVE_FORMAT_IEEE_FLOAT);
    EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &f, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);

    HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HWAVEOUT out = nullptr;
    ASSERT_EQ(waveOutOpen(&out, 0, &f, reinterpret_cast<DWORD_PTR>(ev), 0, CALLBACK_EVENT), MMSYSERR_NOERROR);
    Buffer a(size_t(f.nBlockAlign) * 480);
    ASSERT_EQ(waveOutPrepareHeader(out, &a.header, sizeof a.header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(out, &a.header, sizeof a.header), MMSYSERR_NOERROR);
    for (int i = 0; i < 100 && !(FlagsOf(a.header) & WHDR_DONE); ++i) WaitForSingleObject(ev, 100);
    EXPECT_TRUE(FlagsOf(a.header) & WHDR_DONE);
    EXPECT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutUnprepareHeader(out, &a.header, sizeof a.header), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);

    ASSERT_GE(waveInGetNumDevs(), 1u);
    HWAVEIN in = nullptr;
    ASSERT_EQ(waveInOpen(&in, 0, &f, reinterpret_cast<DWORD_PTR>(ev), 0, CALLBACK_EVENT), MMSYSERR_NOERROR);
    Buffer b(size_t(f.nBlockAlign) * 480, 0x55);
    ASSERT_EQ(waveInPrepareHeader(in, &b.header, sizeof b.header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(in, &b.header, sizeof b.header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
    for (int i = 0; i < 100 && !(FlagsOf(b.header) & WHDR_DONE); ++i) WaitForSingleObject(ev, 100);
    EXPECT_TRUE(FlagsOf(b.header) & WHDR_DONE);
    EXPECT_EQ(b.header.dwBytesRecorded, b.header.dwBufferLength);
    EXPECT_EQ(b.data[0], 0) << "the null device records silence";
    EXPECT_EQ(waveInStop(in), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInUnprepareHeader(in, &b.header, sizeof b.header), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    CloseHandle(ev);
}

}  // namespace
