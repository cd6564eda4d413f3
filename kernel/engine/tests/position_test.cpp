// What an output reports about itself: the position the listener hears (not what was last
// handed to the port, which still holds some of it in its own buffers), the play time, the
// formats its port plays, its pass bit and the properties it passes to its port.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "kernel/engine/tests/enginerig.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/timetext.h"

namespace {

// The play position where the port plays next: the frame at that index of everything it was
// handed, as its samples say. Backwards the position is the boundary above the frame.
LONGLONG HeardAt(const std::vector<float>& all, LONGLONG queued, bool backward) {
    const std::vector<LONGLONG> at = PositionsOf(all);
    return at[at.size() - size_t(queued)] + (backward ? 1 : 0);
}

struct HeardCase {
    const char* name;
    double rate;
    LONGLONG start;
    LONGLONG loopStart, loopLength;  // no loop when the length is 0
    DWORD pull;
    int pulls;
    LONGLONG queued;
};

TEST(Position, ThePlayPositionIsWhatThePortPlaysNotWhatItWasHanded) {
    const HeardCase cases[] = {
        {"straight, small pulls", 1.0, 0, 0, 0, 256, 8, 512},
        {"straight, large pulls", 1.0, 7000, 0, 0, 1024, 3, 1000},
        {"nothing queued", 1.0, 0, 0, 0, 512, 4, 1},
        {"across the loop end", 1.0, 0, 1000, 1000, 256, 10, 300},
        {"queued across a wrap", 1.0, 0, 1000, 1000, 256, 9, 400},
        {"backwards over the loop start", -1.0, 1500, 1000, 1000, 256, 4, 24},
    };
    for (const HeardCase& c : cases) {
        EngineRig rig;
        rig.client.weights[rig.Master()] = 1.0f;
        rig.Prepare();
        if (c.loopLength) {
            _tag_looppoint loop = TestLoop(c.loopStart, c.loopLength);
            rig.mixer->SetLoopPoints(SamplesToTime(c.start), &loop);
        }
        if (c.rate != 1.0) {
            ASSERT_EQ(rig.mixer->SetRate(c.rate, 0), S_OK);
        }
        rig.Port()->SetQueuedFrames(c.queued);
        rig.Start(c.start);
        const std::vector<float> all = rig.Pull(c.pull, c.pulls);
        LONGLONG position = -1;
        ASSERT_EQ(rig.Hw()->GetPlayPosition(&position), S_OK) << c.name;
        EXPECT_EQ(position, HeardAt(all, c.queued, c.rate < 0)) << c.name;
        LONGLONG time = -1;
        ASSERT_EQ(rig.Hw()->GetPlayTime(&time), S_OK) << c.name;
        EXPECT_EQ(time, KwSamplesToNanoTime(position, 44100)) << c.name;
    }
}

TEST(Position, VarispeedPositionsAdvanceByTheRateFromWhatThePortPlayed) {
    for (double rate : {0.5, 2.0, 3.0}) {
        EngineRig rig;
        rig.client.weights[rig.Master()] = 1.0f;
        rig.Prepare();
        ASSERT_EQ(rig.mixer->SetRate(rate, 0), S_OK);
        rig.Port()->SetQueuedFrames(512);
        rig.Start(0);
        rig.Pull(256, 8);
        LONGLONG position = -1;
        ASSERT_EQ(rig.Hw()->GetPlayPosition(&position), S_OK);
        EXPECT_LE(std::llabs(position - LONGLONG((2048 - 512) * rate)), 1) << rate;
    }
}

TEST(Position, DuringTheLeadInThePlayStartIsHeard) {
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Prepare();
    rig.Hw()->SetPositionOffset(300);
    rig.Start(4000);
    rig.Pull(256);
    LONGLONG position = -1;
    ASSERT_EQ(rig.Hw()->GetPlayPosition(&position), S_OK);
    EXPECT_EQ(position, 4000);
    rig.Pull(256);
    rig.Port()->SetQueuedFrames(100);
    ASSERT_EQ(rig.Hw()->GetPlayPosition(&position), S_OK);
    EXPECT_EQ(position, 4000 + 512 - 100 - 300);
}

TEST(Position, TheEndOfThePlayRangeReportsTheStoredEndTime) {
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Prepare();
    // Not a whole number of samples: the time must come back as given, not rounded.
    const LONGLONG end = SamplesToTime(600) + 37;
    ASSERT_EQ(rig.Hw()->SetEndTime(end), S_OK);
    rig.Start(0);
    rig.Pull(256, 4);
    LONGLONG time = 0;
    ASSERT_EQ(rig.Hw()->GetPlayTime(&time), S_OK);
    EXPECT_EQ(time, end);
}

TEST(Position, TheReadPositionIsSafeToAskWhileThePortPulls) {
    // Pulls of a whole ring empty it every time, so the port's thread keeps moving through the
    // list of queued chunks while another thread asks; every answer must be a position the
    // port really reached, never a stale or half-updated one.
    EngineRig rig(1, 256);
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Play(0);
    const DWORD pull = DWORD(rig.Hw()->RingFrames());
    const int pulls = 3000;
    std::atomic<bool> done{false};
    std::thread port([&] {
        for (int i = 0; i < pulls; ++i) rig.Port()->Advance(pull);
        done.store(true);
    });
    LONGLONG last = 0;
    LONGLONG backwards = 0;
    while (!done.load()) {
        const LONGLONG at = rig.Hw()->ReadPosition();
        if (at < last) ++backwards;
        last = at;
    }
    port.join();
    EXPECT_EQ(backwards, 0);
    EXPECT_EQ(rig.Hw()->ReadPosition(), LONGLONG(pull) * pulls);
}

TEST(Position, AnOutputWithoutAPortHasNoPosition) {
    EngineRig rig;
    KwHardwareBus* bare = new KwHardwareBus(rig.mixer);
    bare->AddRef();
    LONGLONG value = 0;
    EXPECT_EQ(bare->GetPlayPosition(&value), E_UNEXPECTED);
    EXPECT_EQ(bare->GetPlayTime(&value), E_UNEXPECTED);
    const WAVEFORMATEX f = TestFloatFormat();
    EXPECT_EQ(bare->CheckDeviceFormat(&f, TRUE), E_UNEXPECTED);
    bare->Release();
}

// A stereo 48 kHz format of the given tag and width, with extra bytes the check must drop.
WAVEFORMATEX Pcm(WORD tag, WORD bits) {
    WAVEFORMATEX f = KwEngine_FloatFormat(2, 48000);
    f.wFormatTag = tag;
    f.wBitsPerSample = bits;
    f.nBlockAlign = WORD(2 * bits / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
    f.cbSize = 22;
    return f;
}

TEST(DeviceFormat, ThePortDecidesAndOnlyARefusedPcmFormatIsExplained) {
    struct Case {
        const char* name;
        WAVEFORMATEX format;
        WORD refused;
        BOOL report;
        HRESULT result;
        WORD askedTag, askedBits;
        bool line;
    } cases[] = {
        {"pcm played", Pcm(WAVE_FORMAT_PCM, 24), 16, TRUE, S_OK, WAVE_FORMAT_PCM, 24, false},
        {"pcm refused, reported", Pcm(WAVE_FORMAT_PCM, 16), 16, TRUE, E_FAIL, WAVE_FORMAT_PCM, 16, true},
        {"pcm refused, quiet", Pcm(WAVE_FORMAT_PCM, 16), 16, FALSE, E_FAIL, WAVE_FORMAT_PCM, 16, false},
        {"float asked as 16-bit", Pcm(WAVE_FORMAT_IEEE_FLOAT, 32), 24, TRUE, S_OK, WAVE_FORMAT_PCM, 16, false},
        {"float refused", Pcm(WAVE_FORMAT_IEEE_FLOAT, 32), 16, TRUE, E_FAIL, WAVE_FORMAT_PCM, 16, false},
        {"24 in 32 asked as pcm", Pcm(0xFE00, 32), 32, TRUE, E_FAIL, WAVE_FORMAT_PCM, 32, false},
        {"other tag", Pcm(2, 16), 0, TRUE, E_FAIL, 0, 0, false},
    };
    for (const Case& c : cases) {
        EngineRig rig;
        rig.Port()->RefuseBits(c.refused);
        KwErrorHandler_DetailsInit();
        EXPECT_EQ(rig.Hw()->CheckDeviceFormat(&c.format, c.report), c.result) << c.name;
        const WAVEFORMATEX& asked = rig.Port()->Checked();
        EXPECT_EQ(asked.wFormatTag, c.askedTag) << c.name;
        EXPECT_EQ(asked.wBitsPerSample, c.askedBits) << c.name;
        if (c.askedTag) {
            EXPECT_EQ(asked.nChannels, 2) << c.name;
            EXPECT_EQ(asked.nSamplesPerSec, 48000u) << c.name;
            EXPECT_EQ(asked.nBlockAlign, 2 * c.askedBits / 8) << c.name;
            EXPECT_EQ(asked.nAvgBytesPerSec, asked.nBlockAlign * 48000u) << c.name;
            EXPECT_EQ(asked.cbSize, 0) << c.name;
        }
        const std::string details = KwErrorHandler_Details().text;
        const bool line = details.find("Test Out 1 does not support 48000 Hz at 16 bits.") != std::string::npos;
        EXPECT_EQ(line, c.line) << c.name << ": " << details;
    }
}

TEST(OutputBus, ThePassBitAloneChangesAndAChangeIsNotImplemented) {
    EngineRig rig;
    KwHardwareBus* hw = rig.Hw();
    ASSERT_EQ(hw->SetHold(TRUE), S_OK);
    EXPECT_EQ(hw->SetPass(TRUE), E_NOTIMPL);
    EXPECT_EQ(hw->IsPass(), S_OK);
    EXPECT_TRUE(hw->Has(KWBUS_HOLD_B));  // an output keeps its hold
    EXPECT_EQ(hw->SetPass(TRUE), S_OK);
    EXPECT_EQ(hw->SetPass(FALSE), E_NOTIMPL);
    EXPECT_EQ(hw->IsPass(), S_FALSE);
    EXPECT_EQ(hw->SetPass(FALSE), S_OK);
}

TEST(OutputBus, LatencyAndPortPropertiesReachThePort) {
    EngineRig rig;
    rig.Prepare();
    KwHardwareBus* hw = rig.Hw();
    const LONGLONG latency = 50000;
    // The latency only while the play path is open.
    EXPECT_EQ(hw->SetProperty(KWBUSPROP_LATENCY, &latency), E_NOTIMPL);
    EXPECT_EQ(rig.Port()->Latency(), 0);
    ASSERT_EQ(hw->Open(0), S_OK);
    EXPECT_EQ(hw->SetProperty(KWBUSPROP_LATENCY, &latency), S_OK);
    EXPECT_EQ(rig.Port()->Latency(), latency);
    const LONGLONG buffer = 80000;
    EXPECT_EQ(hw->SetProperty(KWBUSPROP_DEVICEBUFFERTIME, &buffer), S_OK);
    EXPECT_EQ(rig.Port()->Latency(), buffer);
    // The port's own answers come back.
    const LONG on = 1;
    EXPECT_EQ(hw->SetProperty(KWBUSPROP_PACKED24, &on), S_FALSE);
    EXPECT_EQ(hw->SetProperty(KWBUSPROP_PORT68, &on), S_FALSE);
    EXPECT_EQ(rig.Port()->PropertiesSet(), (std::vector<DWORD>{KWPORTPROP_PREFER_PACKED24, KWPORTPROP_RESERVED68}));
    // The device buffer time is the mixer's.
    LONGLONG pref = 0, asked = -1;
    ASSERT_EQ(rig.mixer->GetPref(6, &pref), S_OK);
    ASSERT_EQ(hw->GetProperty(KWBUSPROP_DEVICEBUFFERTIME, &asked), S_OK);
    EXPECT_EQ(asked, pref);
}

TEST(OutputBus, ABusNamesThePortAtTheEndOfItsOutputChain) {
    EngineRig rig(2, 256, 2, 1);
    const DWORD toSecond[] = {1};
    ASSERT_EQ(rig.mixer->SetSubBusRouting(toSecond, 1), S_OK);
    char name[64] = {};
    ASSERT_EQ(rig.Sub(1)->GetDevicePortName(name, sizeof name), S_OK);
    EXPECT_STREQ(name, "Test Out 2");
    ASSERT_EQ(rig.Hw(0)->GetDevicePortName(name, 6), S_OK);
    EXPECT_STREQ(name, "Test ");
}

TEST(OutputBus, ABusReportsThePositionOfTheOutputItPlaysInto) {
    EngineRig rig(1, 256, 2, 1);
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Play(2000);
    rig.Pull(256, 3);
    // Through the master into the output: what the port played.
    LONGLONG samples = -1, time = -1;
    ASSERT_EQ(rig.Sub(1)->GetOutputPositionSamples(&samples), S_OK);
    EXPECT_EQ(samples, 2768);
    ASSERT_EQ(rig.Sub(1)->GetOutputPositionTime(&time), S_OK);
    EXPECT_EQ(time, KwSamplesToNanoTime(2768, 44100));
    // An FX bus without a route has no output to ask.
    IKWMixerIn* fx = nullptr;
    ASSERT_EQ(rig.mixer->AddFXBus(-1, &fx), S_OK);
    static_cast<KwBusNode*>(fx)->SetOutputEntry(nullptr, 0x3);
    samples = -1;
    EXPECT_EQ(fx->GetOutputPositionSamples(&samples), S_FALSE);
    EXPECT_EQ(samples, 0);
    fx->Release();
}

}  // namespace
