// A mixer on the test driver: the device hears exactly what the client rendered, through
// sub buses, FX buses, gains, mute and solo, at any pull size; broken replies of the client
// end in counted silence, never in a spin or an overrun.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kernel/engine/tests/enginerig.h"

namespace {

TEST(Playback, DeviceHearsTheClientSampleExactlyAtEveryPullSize) {
    for (DWORD pull : {256u, 512u, 1024u}) {
        EngineRig rig;
        rig.client.weights[rig.Master()] = 1.0f;
        rig.Play(0);
        const std::vector<float> heard = rig.Pull(pull, int(8192 / pull));
        EXPECT_EQ(heard, Expected(Range(0, 8192), 1.0f)) << pull;
        EXPECT_FALSE(rig.Port()->Overran());
        EXPECT_EQ(rig.Hw()->Underruns(), 0);
    }
}

TEST(Playback, StartsAtTheCuedPosition) {
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Play(12345);
    EXPECT_EQ(rig.Pull(300, 3), Expected(Range(12345, 12345 + 900), 1.0f));
}

TEST(Playback, PositionsBeyondThirtyTwoBitsStayExact) {
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    const LONGLONG far = (LONGLONG(1) << 32) + 777;
    rig.Prepare();
    _tag_looppoint loop = TestLoop(far + 100, 400);
    rig.mixer->SetLoopPoints(SamplesToTime(far), &loop);
    rig.Start(far);
    std::vector<LONGLONG> want;
    for (LONGLONG i = 0; i < 1024; ++i) want.push_back(i < 500 ? far + i : far + 100 + (i - 100) % 400);
    EXPECT_EQ(rig.Pull(256, 4), Expected(want, 1.0f));
    for (const TestRenderCall& c : rig.client.calls) EXPECT_GE(c.position, far);
}

TEST(Playback, PullsLargerThanTheRingAndPartialRepliesStayExact) {
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    rig.client.partial = 100;  // the client delivers in pieces
    rig.Play(0);
    ASSERT_EQ(rig.Hw()->RingFrames(), 1024);
    EXPECT_EQ(rig.Pull(3000, 2), Expected(Range(0, 6000), 1.0f));
    EXPECT_FALSE(rig.Port()->Overran());
}

TEST(Playback, SubAndFxBusesSumInAFixedOrder) {
    auto run = [] {
        EngineRig rig(1, 256, 2, 3);
        IKWMixerIn* fx = nullptr;
        EXPECT_EQ(rig.mixer->AddFXBus(2, &fx), S_OK);  // the FX bus plays into sub bus 2
        rig.client.weights[rig.Sub(1)] = 1.0f;
        rig.client.weights[rig.Sub(2)] = 2.0f;
        rig.client.weights[rig.Sub(3)] = 4.0f;
        rig.client.weights[fx] = 8.0f;
        rig.Play(0);
        std::vector<float> heard = rig.Pull(512, 4);
        fx->Release();
        return heard;
    };
    const std::vector<float> first = run();
    EXPECT_EQ(first, Expected(Range(0, 2048), 15.0f));
    const std::vector<float> second = run();
    ASSERT_EQ(first.size(), second.size());
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(float)), 0);
}

TEST(Playback, SubBusIntoSubBusReachesTheMasterOnce) {
    EngineRig rig(1, 256, 2, 2);
    const DWORD words[] = {0x80000002u, 0x80000000u};  // sub 1 into sub 2, sub 2 into the master
    ASSERT_EQ(rig.mixer->SetSubBusRouting(words, 2), S_OK);
    rig.client.weights[rig.Sub(1)] = 1.0f;
    rig.client.weights[rig.Sub(2)] = 2.0f;
    rig.Play(0);
    EXPECT_EQ(rig.Pull(256, 4), Expected(Range(0, 1024), 3.0f));
}

TEST(Playback, MuteSoloAndSoloGroupsDecideWhatIsHeard) {
    EngineRig rig(1, 256, 2, 3);
    rig.client.weights[rig.Sub(1)] = 1.0f;
    rig.client.weights[rig.Sub(2)] = 2.0f;
    rig.client.weights[rig.Sub(3)] = 4.0f;
    rig.Play(0);
    rig.Sub(2)->SetSolo(TRUE);
    EXPECT_EQ(rig.Sub(1)->IsSilenced(), S_OK);
    EXPECT_EQ(rig.Sub(3)->IsSilenced(), S_OK);
    EXPECT_EQ(rig.Pull(256), Expected(Range(0, 256), 2.0f));
    rig.Sub(3)->SetSolo(TRUE);  // two soloed buses of one group both play
    EXPECT_EQ(rig.Pull(256), Expected(Range(256, 512), 6.0f));
    rig.Sub(2)->SetSolo(FALSE);
    rig.Sub(3)->SetSolo(FALSE);  // the last solo gone: everybody plays again
    EXPECT_EQ(rig.Sub(1)->IsSilenced(), S_FALSE);
    EXPECT_EQ(rig.Pull(256), Expected(Range(512, 768), 7.0f));
    rig.Sub(1)->SetMute(TRUE);
    EXPECT_EQ(rig.Pull(256), Expected(Range(768, 1024), 6.0f));
    // A muted bus is still rendered and processed: its position keeps up with the others.
    EXPECT_EQ(rig.Sub(1)->RenderPosition(), 1024);
    rig.Sub(1)->SetSolo(TRUE);  // soloing clears its own mute
    EXPECT_EQ(rig.Sub(1)->IsMuted(), S_FALSE);
    EXPECT_EQ(rig.Pull(256), Expected(Range(1024, 1280), 1.0f));
}

TEST(Playback, OutputChannelGainsAndBusPanReachTheSamples) {
    EngineRig rig(1, 256, 2, 1);
    rig.client.weights[rig.Sub(1)] = 1.0f;
    const double gains[] = {0.5, 2.0};
    ASSERT_EQ(rig.Hw()->SetChannelGains(gains, 3), S_OK);
    rig.Sub(1)->SetPan(0.25f, 1, 2, 3, 4, 5, 6);
    rig.Play(0);
    const std::vector<float> heard = rig.Pull(256);
    std::vector<float> want = Expected(Range(0, 256), 1.0f);
    for (size_t i = 0; i < want.size(); i += 2) {
        want[i] *= 0.25f * 0.5f;
        want[i + 1] *= 2.0f;
    }
    EXPECT_EQ(heard, want);
    EXPECT_GT(rig.client.outputs[rig.Sub(1)], 0);
}

TEST(Playback, BrokenRepliesEndInCountedSilence) {
    struct Case {
        const char* what;
        LONG message;
        std::function<LONG(LONG)> reply;
    } cases[] = {
        {"zero frames", MIXCB_RENDERBUS, [](LONG) { return 0; }},
        {"more than asked", MIXCB_RENDERBUS, [](LONG f) { return f + 5; }},
        {"failure", MIXCB_RENDERBUS, [](LONG) { return -7; }},
    };
    for (const Case& c : cases) {
        EngineRig rig;
        rig.client.weights[rig.Master()] = 1.0f;
        rig.client.faultMessage = c.message;
        rig.client.faultReply = c.reply;
        rig.Play(0);
        const std::vector<float> heard = rig.Pull(512, 4);
        EXPECT_EQ(heard, std::vector<float>(4096, 0.0f)) << c.what;
        EXPECT_GT(rig.mixer->ClientFaults(), 0) << c.what;
        EXPECT_FALSE(rig.Port()->Overran()) << c.what;
    }
}

TEST(Playback, AClientTimeoutOfTheOutputIsAnUnderrunNotASpin) {
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    rig.client.faultMessage = MIXCB_RENDERHARDWARE;
    rig.client.faultReply = [](LONG) { return KWMIXCB_TIMEOUT; };
    rig.Play(0);
    EXPECT_EQ(rig.Pull(256, 3), std::vector<float>(1536, 0.0f));
    EXPECT_EQ(rig.Hw()->Underruns(), 3);
    // The client recovers: play goes on from where the device stood.
    rig.client.faultMessage = 0;
    EXPECT_EQ(rig.Pull(256), Expected(Range(0, 256), 1.0f));
}

// A render stalled in the client (a plug-in stuck for longer than any bound a stop might give
// up after) while the output is stopped: the stop returns only once the render has, so what
// the render reads and writes is never reset or freed under it.
TEST(Playback, AStopWaitsForARenderStalledInTheClient) {
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Play(0);
    rig.Pull(256, 2);
    std::atomic<bool> inRender{false};
    rig.client.faultMessage = MIXCB_RENDERHARDWARE;
    rig.client.faultReply = [&](LONG frames) {
        inRender = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        inRender = false;
        return frames;
    };
    std::thread device([&] { rig.Port()->Advance(256); });
    while (!inRender) std::this_thread::yield();
    rig.Hw()->Stop();
    EXPECT_FALSE(inRender.load()) << "the stop returned while the render still ran";
    device.join();
    rig.client.faultMessage = 0;
}

TEST(Playback, TheRelayTellsTheKindOfBusInItsMessage) {
    EngineRig rig(1, 256, 2, 1);
    IKWMixerIn* fx = nullptr;
    ASSERT_EQ(rig.mixer->AddFXBus(0, &fx), S_OK);
    rig.Play(0);
    rig.Pull(256);
    bool hardware = false, bus = false, fxSeen = false;
    for (const TestRenderCall& c : rig.client.calls) {
        hardware |= c.message == MIXCB_RENDERHARDWARE && c.kind == BUSTYPE_HARDWARE;
        bus |= c.message == MIXCB_RENDERBUS && c.kind == BUSTYPE_SUB;
        fxSeen |= c.message == MIXCB_RENDERFX && c.kind == BUSTYPE_FX;
    }
    EXPECT_TRUE(hardware);
    EXPECT_TRUE(bus);
    EXPECT_TRUE(fxSeen);
    fx->Release();
}

TEST(Playback, ADeviceFormatChangeIsLeftToTheHooksOwnerWhoPreparesAgain) {
    EngineRig rig;
    int calls = 0;
    rig.mixer->SetFormatChangeHook([](void* ctx) { ++*static_cast<int*>(ctx); }, &calls);
    WAVEFORMATEX wider = TestFloatFormat(2, 48000);
    ASSERT_EQ(rig.device->Fire(KWDEVCB_FORMATCHANGED, ULONG_PTR(&wider)), S_OK);
    EXPECT_EQ(calls, 1);
    // Nothing prepared: applying only keeps the format.
    EXPECT_EQ(rig.mixer->ApplyFormatChange(nullptr, nullptr), S_OK);
    EXPECT_EQ(rig.mixer->ApplyFormatChange(nullptr, nullptr), S_FALSE);  // nothing waits
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Play(0);
    rig.Pull(256, 2);
    WAVEFORMATEX changed = TestFloatFormat(2, 44100);
    changed.wBitsPerSample = 32;
    ASSERT_EQ(rig.device->Fire(KWDEVCB_FORMATCHANGED, ULONG_PTR(&changed)), S_OK);
    EXPECT_EQ(calls, 2);
    // The device's thread touched nothing: play still runs until the owner applies it.
    EXPECT_TRUE(rig.Hw()->Has(KWBUS_PLAY_RUNNING));
    BOOL playing = FALSE;
    LONGLONG position = -1;
    ASSERT_EQ(rig.mixer->ApplyFormatChange(&playing, &position), S_OK);
    EXPECT_TRUE(playing);
    EXPECT_EQ(position, 512);
    EXPECT_EQ(rig.mixer->IsPlayPrepared(), S_OK);
    EXPECT_TRUE(rig.Hw()->Has(KWBUS_PREPARED));
    EXPECT_FALSE(rig.Hw()->Has(KWBUS_PLAY_RUNNING));
    WAVEFORMATEX now{};
    rig.Hw()->GetDeviceFormat(&now);
    EXPECT_EQ(now.nSamplesPerSec, 44100u);

    // Without a hook the change is applied at once.
    rig.mixer->SetFormatChangeHook(nullptr, nullptr);
    ASSERT_EQ(rig.device->Fire(KWDEVCB_FORMATCHANGED, ULONG_PTR(&wider)), S_OK);
    EXPECT_EQ(calls, 2);
    rig.Hw()->GetDeviceFormat(&now);
    EXPECT_EQ(now.nSamplesPerSec, 48000u);
}

// The test port itself: what a client writes past the frames it was asked for is caught, and
// what it wrote within them is kept in order, period after period.
TEST(Playback, TestPortCatchesAWriteBeyondTheBlockAndKeepsTheBlocks) {
    struct Case {
        const char* what;
        DWORD extraBytes;  // written past the block
        bool overran;
    };
    for (const Case& c : {Case{"exactly the block", 0, false}, Case{"one byte more", 1, true},
                          Case{"nearly the whole guard", 4095, true}}) {
        static DWORD s_extra;
        static float s_next;
        s_extra = c.extraBytes;
        s_next = 0.0f;
        auto fill = [](IKWAudioOutPort*, DWORD code, void*, DWORD, void* out, DWORD frames, DWORD) -> LONG {
            if ((code & 0xFFu) != KWPORTCB_FILL) return 0;
            auto* f = static_cast<float*>(out);
            for (DWORD i = 0; i < frames * 2; ++i) f[i] = (s_next += 1.0f) / 65536.0f;
            std::memset(f + frames * 2, 0x5A, s_extra);
            return LONG(frames);
        };
        auto* held = new KwTestOutPort("guarded");
        held->AddRef();
        KwTestOutPort& port = *held;
        WAVEFORMATEX format = TestFloatFormat(2, 44100);
        KWNANOTIME latency = 0;
        ASSERT_EQ(port.Open(&format, nullptr, nullptr, nullptr, &latency, fill, nullptr), S_OK) << c.what;
        port.Advance(100);
        port.Advance(28);
        EXPECT_EQ(port.Overran(), c.overran) << c.what;
        ASSERT_EQ(port.Captured().size(), size_t(128 * 2)) << c.what;
        for (size_t i = 0; i < port.Captured().size(); ++i)
            ASSERT_EQ(port.Captured()[i], float(i + 1) / 65536.0f) << c.what << " sample " << i;
        port.Close();
        held->Release();
    }
}

}  // namespace
