// An output and its port: mix buffer sizing and its diagnostics, the lead-in before the mix,
// mix channels repeated over a wider device, the combined start, stop and seek of the
// mixer, and the relays of the callback record.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>
#include <thread>
#include <vector>

#include "kernel/engine/tests/enginerig.h"
#include "kernel/foundation/errors.h"

namespace {

// Preparation multiplies the frames of one device buffer by the port's buffer count: 512 x 2 gives
// a ring of 1024. The output and the master both report that full ring as their block.
TEST(Outputs, TheRingHoldsOneDeviceBufferPerPortBuffer) {
    EngineRig rig(1, 512, 2, 0);
    // The count has to be in place before Prepare, which sizes the ring from it.
    rig.Port()->SetBufferCount(2);
    rig.Prepare();
    EXPECT_EQ(rig.Hw()->Preroll(), 512);
    EXPECT_EQ(rig.Hw()->RingFrames(), 1024);
    EXPECT_EQ(rig.Hw()->GetOutputBlockFrames(), 1024);
    EXPECT_EQ(rig.Master()->BlockFrames(), 1024);
    // The buffer time covers a single device buffer, 512 frames, not the 1024 of the ring.
    LONGLONG t = 0;
    ASSERT_EQ(rig.mixer->GetBufferTime(&t), S_OK);
    EXPECT_EQ(t, SamplesToTime(512));
}

// A port with zero buffers leaves no ring to size, so the whole preparation fails: neither the
// output nor the master may keep its prepared flag, and the error details name the output
// concerned.
TEST(Outputs, APortWithoutBuffersFailsPreparationWithItsReason) {
    EngineRig rig;
    rig.Port()->SetBufferCount(0);
    KwErrorHandler_DetailsInit();
    EXPECT_EQ(rig.mixer->PrepareBuses(), E_UNEXPECTED);
    EXPECT_FALSE(rig.Hw()->Has(KWBUS_PREPARED));
    EXPECT_FALSE(rig.Master()->Has(KWBUS_PREPARED));
    const std::string details = KwErrorHandler_Details().text;
    EXPECT_NE(details.find("AllocateMixBuffer(Test Out 1) : pAudioOut has 0 buffers allocated!"), std::string::npos)
        << details;
}

TEST(Outputs, RemovingAnInputUnpreparesTheOutputAndTheNextOnePreparesItAgain) {
    EngineRig rig(1, 256, 2, 1);
    // A word without the high bit routes the sub bus to the output of that index instead of to
    // another bus, so the output has two inputs: the master and sub bus 1.
    const DWORD toOutput[] = {0};
    ASSERT_EQ(rig.mixer->SetSubBusRouting(toOutput, 1), S_OK);
    rig.Prepare();
    ASSERT_EQ(rig.Hw()->Inputs().size(), 2u);
    // Taking one input down drops the output's preparation too. Preparing that input again brings
    // the output back without another call to PrepareBuses.
    ASSERT_EQ(rig.Sub(1)->Unprepare(), S_OK);
    EXPECT_FALSE(rig.Hw()->Has(KWBUS_PREPARED));
    const WAVEFORMATEX f = rig.mixer->RenderFormat();
    ASSERT_EQ(rig.Sub(1)->Prepare(&f, FALSE), S_OK);
    EXPECT_TRUE(rig.Hw()->Has(KWBUS_PREPARED));
    EXPECT_EQ(rig.Hw()->RingFrames(), 1024);
}

// An offset of 300 frames puts 600 zero floats (two channels) ahead of the mix. Of the 768 frames
// pulled, 468 are left for the mix, which still begins at its frame 0: the lead-in delays the mix
// and cuts nothing from it.
TEST(Outputs, ALeadInPlaysSilenceFirst) {
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Prepare();
    rig.Hw()->SetPositionOffset(300);
    rig.Start(0);
    const std::vector<float> heard = rig.Pull(256, 3);
    std::vector<float> want(600, 0.0f);
    const std::vector<float> mix = Expected(Range(0, 768 - 300), 1.0f);
    want.insert(want.end(), mix.begin(), mix.end());
    EXPECT_EQ(heard, want);
}

TEST(Outputs, TheMixersStartDelayIsSilenceBeforeTheMixAndMovesWhileItPlays) {
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Prepare();
    // 300 frames at the mix rate; a negative delay is none.
    ASSERT_EQ(rig.mixer->SetStartDelay(-1), S_OK);
    ASSERT_EQ(rig.mixer->SetStartDelay(SamplesToTime(300)), S_OK);
    rig.Start(0);
    std::vector<float> heard = rig.Pull(100);
    EXPECT_EQ(heard, std::vector<float>(200, 0.0f));
    // While the silence plays the delay grows by 100 frames: 300 more before the mix.
    ASSERT_EQ(rig.mixer->SetStartDelay(SamplesToTime(400)), S_OK);
    heard = rig.Pull(256, 2);
    // Of the first 300 frames 100 have played, so 200 remain; the longer delay adds 100, which
    // makes 300 frames or 600 floats. The 512 frames pulled then end with mix frames 0 to 211, and
    // so the last pull starts at 212.
    std::vector<float> want(600, 0.0f);
    const std::vector<float> mix = Expected(Range(0, 512 - 300), 1.0f);
    want.insert(want.end(), mix.begin(), mix.end());
    EXPECT_EQ(heard, want);
    // Shortening it once the mix is heard takes nothing back: no silence, no skipped frame.
    ASSERT_EQ(rig.mixer->SetStartDelay(0), S_OK);
    EXPECT_EQ(PositionsOf(rig.Pull(128)), Range(212, 340));
}

// The negative value is accepted with S_OK rather than refused, and the first frame pulled is
// already frame 0 of the mix.
TEST(Outputs, ANegativeStartDelayIsNone) {
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Prepare();
    ASSERT_EQ(rig.mixer->SetStartDelay(-1), S_OK);
    rig.Start(0);
    EXPECT_EQ(PositionsOf(rig.Pull(128)), Range(0, 128));
}

TEST(Outputs, AStereoMixRepeatsOverAWiderDevice) {
    EngineRig rig;
    const WAVEFORMATEX six = TestFloatFormat(6);
    // The device format is set before Play, which prepares the buses with it.
    rig.mixer->SetDeviceAudioFormat(&six, FALSE);
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Play(0);
    const std::vector<float> heard = rig.Pull(256);
    ASSERT_EQ(heard.size(), 256u * 6);
    // Device channel c carries mix channel c % 2, so channels 0, 2 and 4 all repeat the left one.
    for (size_t f = 0; f < 256; ++f)
        for (int c = 0; c < 6; ++c) ASSERT_EQ(heard[f * 6 + c], TestSignal(LONGLONG(f), c % 2, 1.0f)) << f << " " << c;
}

// Output k takes channels 2k and 2k + 1 of the six-channel master; the third output, for example,
// plays channels 4 and 5 as its own left and right.
TEST(Outputs, EachPairOfASurroundMasterPlaysThroughItsOwnOutput) {
    EngineRig rig(3, 256, 6, 0, MIXERTYPE_SURROUND);
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Play(0);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(rig.Master()->FindOutput(KWMIXER_PAIR_MASKS[k]), rig.Hw(k));
        // The ports are pulled one after another, yet each must hear frames 0 to 255: pulling the
        // first output may not use up the master's frames for the other two.
        const std::vector<float> heard = rig.Pull(256, 1, k);
        ASSERT_EQ(heard.size(), 512u);
        for (size_t f = 0; f < 256; ++f) {
            ASSERT_EQ(heard[2 * f], TestSignal(LONGLONG(f), int(2 * k), 1.0f)) << k << " " << f;
            ASSERT_EQ(heard[2 * f + 1], TestSignal(LONGLONG(f), int(2 * k + 1), 1.0f)) << k << " " << f;
        }
        EXPECT_FALSE(rig.Port(k)->Overran());
    }
}

TEST(Outputs, TheMixersCombinedStepsStartStopAndSeek) {
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Prepare();
    ASSERT_EQ(rig.Hw()->Open(0), S_OK);
    // The output is opened and cued by hand here; the combined start then sets the port running.
    ASSERT_EQ(rig.Hw()->Cue(0), S_OK);
    ASSERT_EQ(rig.mixer->StartPlayRecord(0), S_OK);
    EXPECT_EQ(rig.mixer->TestState10(), S_OK);
    EXPECT_TRUE(rig.Port()->IsStarted());
    EXPECT_EQ(rig.Pull(256), Expected(Range(0, 256), 1.0f));
    // Any success code will do, S_FALSE included.
    ASSERT_TRUE(SUCCEEDED(rig.mixer->SeekPlayRecord(SamplesToTime(9000))));
    // The running port moves on: the new place fades in (220 frames) from what play would have
    // gone on with (frame 256 on), then plays as rendered.
    const std::vector<float> moved = rig.Pull(256);
    EXPECT_EQ(moved[0], TestSignal(256, 0, 1.0f));
    // The 220 faded frames are 440 floats in stereo. The new position advances during the fade, so
    // the remaining 36 frames are 9220 to 9255, not 9000 onwards.
    EXPECT_EQ(std::vector<float>(moved.begin() + 440, moved.end()), Expected(Range(9220, 9256), 1.0f));
    ASSERT_EQ(rig.mixer->StopPlayRecord(), S_OK);
    EXPECT_EQ(rig.mixer->TestState10(), S_FALSE);
    EXPECT_FALSE(rig.Port()->IsStarted());
    // Only the presence of both messages is checked, not their order or number.
    bool started = false, stopped = false;
    for (LONG m : rig.client.messages) {
        started |= m == MIXCB_PLAYSTARTED;
        stopped |= m == MIXCB_STOP;
    }
    EXPECT_TRUE(started);
    EXPECT_TRUE(stopped);
}

// Records what the relays handed the program.
struct RelayProbe {
    // Both counters are atomic because two threads run the callback on the same probe at once.
    std::atomic<int> mismatches{0};
    std::atomic<int> calls{0};
    // The position and frame count arrive both as arguments and in the record. The arguments
    // belong to this call, so a record shared between threads would show up as a difference;
    // reading it 50 times gives the other thread time to interfere.
    static LONG Callback(_tmixercb* record, LONG, void* context, ULONG_PTR, void*, LONG frames, LONGLONG position) {
        auto* p = static_cast<RelayProbe*>(context);
        ++p->calls;
        // Another thread relaying at the same time must not have changed this record.
        for (int i = 0; i < 50; ++i)
            if (record->position != position || record->extra != frames) ++p->mismatches;
        return 0;
    }
};

TEST(Relays, EveryRelayingThreadHasItsOwnRecord) {
    EngineRig rig;
    RelayProbe probe;
    rig.mixer->InstallCallbacks(&RelayProbe::Callback, &probe, nullptr);
    // Each call carries one number in all its varying arguments. The bases keep the threads apart,
    // 0 to 1999 against 1000000 to 1001999, so a value from the other thread can never match by
    // chance.
    auto relay = [&](LONGLONG base) {
        for (int i = 0; i < 2000; ++i)
            rig.mixer->CallClient(rig.Master(), MIXCB_BUSDONE, nullptr, 0, LONG(base + i), 1.0, base + i, LONG(base + i));
    };
    std::thread a(relay, 0), b(relay, 1000000);
    a.join();
    b.join();
    EXPECT_EQ(probe.calls.load(), 4000);
    EXPECT_EQ(probe.mismatches.load(), 0);
}

// With no callbacks installed the two relays answer differently: the client relay returns -1, the
// bus-mix relay 1.
TEST(Relays, WithoutACallbackEveryRenderAnswersMinusOne) {
    EngineRig rig;
    rig.mixer->InstallCallbacks(nullptr, nullptr, nullptr);
    EXPECT_EQ(rig.mixer->CallClient(rig.Master(), MIXCB_RENDERBUS, nullptr, 0, 0, 1.0, 0, 64), -1);
    EXPECT_EQ(rig.mixer->CallBusMix(rig.Master(), 3, 0, 64, nullptr, nullptr), 1);
}

// The bus keeps its pan values as the program stored them: the position as a float, the words
// after it as float bits (and the flags and law as plain words). The bus-mix relay hands the
// program the values, not the words read as integers.
struct BusMixProbe {
    double pan[5] = {};
    LONG stage = -1;
    LONG panMode = -1;
    // The bus-mix callback is installed without a context and finds its probe here. The pointer
    // must be set before the relay is called and cleared before the probe goes out of scope.
    static inline BusMixProbe* current = nullptr;
    static LONG Callback(_tmixercb*, const WAVEFORMATEX*, void*, const WAVEFORMATEX*, const void*, LONG,
                         const double* pan, const double*, LONG stage, LONG panMode, LONG) {
        std::copy(pan, pan + 5, current->pan);
        current->stage = stage;
        current->panMode = panMode;
        // Unlike the 1 returned without a callback, so the test can tell that the program's own
        // answer came back.
        return 7;
    }
};

// Keeps the bit pattern instead of converting the number: 0.5f becomes 0x3F000000, where a plain
// cast to LONG would give 0.
LONG FloatBits(float v) {
    return std::bit_cast<LONG>(v);
}

TEST(Relays, TheBusMixGetsThePanValuesTheBusHolds) {
    EngineRig rig;
    BusMixProbe probe;
    BusMixProbe::current = &probe;
    rig.mixer->InstallCallbacks(nullptr, nullptr, &BusMixProbe::Callback);
    // A relay that took the second word for an integer would report 1056964608 instead of 0.5. All
    // the values are exact in binary, so the doubles can be compared for equality.
    ASSERT_EQ(rig.Master()->SetPan(-0.25f, FloatBits(0.5f), FloatBits(1.0f), 0, FloatBits(0.75f), 0x3F, 2), S_OK);
    EXPECT_EQ(rig.mixer->CallBusMix(rig.Master(), 3, 0, 64, nullptr, nullptr), 7);
    EXPECT_EQ(std::vector<double>(probe.pan, probe.pan + 5), (std::vector<double>{-0.25, 0.5, 1.0, 0.0, 0.75}));
    EXPECT_EQ(probe.stage, 3);
    EXPECT_EQ(probe.panMode, 0x3F);
    BusMixProbe::current = nullptr;
}

// The preview flag outranks the kind of bus: a sub bus sends MIXCB_RENDERBUS, but the program
// receives MIXCB_RENDERPREVIEW.
TEST(Relays, APreviewRenderFromAnyBusReachesTheProgramAsAPreview) {
    EngineRig rig(1, 256, 2, 1);
    LONG sent = 0;
    rig.mixer->InstallCallbacks(
        [](_tmixercb*, LONG message, void* context, ULONG_PTR, void*, LONG, LONGLONG) -> LONG {
            *static_cast<LONG*>(context) = message;
            return 0;
        },
        &sent, nullptr);
    rig.mixer->CallClient(rig.Sub(1), MIXCB_RENDERBUS, nullptr, KWMIX_PREVIEW, 0, 1.0, 0, 16);
    EXPECT_EQ(sent, MIXCB_RENDERPREVIEW);
}

TEST(Relays, ADriverErrorTextGoesToTheErrorDetails) {
    EngineRig rig;
    KwErrorHandler_DetailsInit();
    KWDEVICEERRORTEXT error = {E_FAIL, "the card went away"};
    // The device callback carries a single integer argument, so the error record travels as its
    // address and must outlive the call.
    EXPECT_EQ(rig.device->Fire(KWDEVCB_ERRORTEXT, ULONG_PTR(&error)), S_OK);
    EXPECT_NE(std::string(KwErrorHandler_Details().text).find("the card went away"), std::string::npos);
    // For this code the argument itself comes back as the answer.
    EXPECT_EQ(rig.device->Fire(40, 77), 77);
}

}  // namespace
