// The mixer's device-less preparation for rendering: the buses a mask names are prepared at
// the caller's rate, the caller gets the stream's stereo format back, and undoing it puts
// back the callback and the format that were there before.
#include <gtest/gtest.h>

#include <string>

#include "kernel/engine/midimixer.h"
#include "kernel/engine/tests/enginerig.h"
#include "kernel/engine/tests/midifakes.h"

namespace {

int g_otherCalls = 0;
LONG OtherCallback(_tmixercb*, LONG, void*, ULONG_PTR, void*, LONG, LONGLONG) {
    ++g_otherCalls;
    return 0;
}

TEST(RenderPreparation, TheMaskedBusesArePreparedAtTheCallersRateAndUndoneAgain) {
    EngineRig rig(1, 256, 2, 2);  // the master and two sub buses
    const WAVEFORMATEX before = rig.mixer->RenderFormat();
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 1;
    f.nSamplesPerSec = 44100;
    f.wBitsPerSample = 16;
    int context = 0;
    // Only the second main bus (index 1).
    ASSERT_EQ(rig.mixer->PrepareRendering(&OtherCallback, &f, &context, 0x2), S_OK);
    EXPECT_EQ(rig.mixer->IsRenderingPrepared(), S_OK);
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nBlockAlign, 4);
    EXPECT_EQ(f.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(rig.mixer->RenderRate(), 44100u);
    EXPECT_TRUE(rig.Sub(1)->Has(KWBUS_PREPARED));
    EXPECT_FALSE(rig.Sub(2)->Has(KWBUS_PREPARED));
    g_otherCalls = 0;
    rig.mixer->CallClient(nullptr, MIXCB_PREPARE, nullptr, 0, 0, 1.0, 0, 0);
    EXPECT_EQ(g_otherCalls, 1);

    ASSERT_EQ(rig.mixer->UnprepareRendering(), S_OK);
    EXPECT_EQ(rig.mixer->IsRenderingPrepared(), S_FALSE);
    EXPECT_FALSE(rig.Sub(1)->Has(KWBUS_PREPARED));
    EXPECT_EQ(rig.mixer->RenderFormat().nSamplesPerSec, before.nSamplesPerSec);
    // The client's own callback is back.
    rig.mixer->CallClient(nullptr, MIXCB_PREPARE, nullptr, 0, 0, 1.0, 0, 0);
    EXPECT_EQ(g_otherCalls, 1);
}

TEST(RenderPreparation, NoFormatIsRefused) {
    EngineRig rig;
    WAVEFORMATEX f = TestFloatFormat(2);
    f.nSamplesPerSec = 0;
    EXPECT_EQ(rig.mixer->PrepareRendering(&OtherCallback, &f, nullptr, 1), E_UNEXPECTED);
    EXPECT_EQ(rig.mixer->PrepareRendering(&OtherCallback, nullptr, nullptr, 1), E_UNEXPECTED);
    EXPECT_EQ(rig.mixer->IsRenderingPrepared(), S_FALSE);
}

TEST(RenderPreparation, SynthBusesRenderWhenTheBusTheyFeedIsSelected) {
    EngineRig rig(1, 256, 2, 2);
    // The program numbers its buses; the mask selects by those numbers.
    rig.Sub(1)->SetNumber(1);
    rig.Sub(2)->SetNumber(2);
    KwBusNode* synths[2] = {};
    FakeMidiPort* ports[2] = {};
    for (int i = 0; i < 2; ++i) {
        synths[i] = new KwBusNode(rig.mixer, BUSTYPE_SYNTH);
        synths[i]->AddRef();
        ASSERT_EQ(synths[i]->SetOutput(DWORD(rig.Sub(size_t(i) + 1)->GetId()), 0x3), S_OK);
        ports[i] = new FakeMidiPort("Synth " + std::to_string(i));
        ports[i]->AddRef();
        ASSERT_EQ(rig.mixer->Midi().AddSynthProxy(static_cast<IKWMIDIOutPort*>(ports[i]), synths[i], nullptr), S_OK);
    }
    ASSERT_EQ(rig.mixer->SynthBuses().size(), 2u);
    WAVEFORMATEX f = TestFloatFormat(2);
    ASSERT_EQ(rig.mixer->PrepareRendering(&OtherCallback, &f, nullptr, 0x4), S_OK);
    EXPECT_FALSE(synths[0]->Has(KWBUS_PREPARED));
    EXPECT_TRUE(synths[1]->Has(KWBUS_PREPARED));
    EXPECT_TRUE(rig.Sub(2)->Has(KWBUS_PREPARED));
    ASSERT_EQ(rig.mixer->UnprepareRendering(), S_OK);
    EXPECT_FALSE(synths[1]->Has(KWBUS_PREPARED));
    // Play prepares every synth bus, and its undo takes them all down again.
    rig.Prepare();
    EXPECT_TRUE(synths[0]->Has(KWBUS_PREPARED));
    EXPECT_TRUE(synths[1]->Has(KWBUS_PREPARED));
    ASSERT_EQ(rig.mixer->UnprepareBuses(), S_OK);
    EXPECT_FALSE(synths[0]->Has(KWBUS_PREPARED));
    EXPECT_FALSE(synths[1]->Has(KWBUS_PREPARED));
    for (int i = 0; i < 2; ++i) {
        synths[i]->Release();
        ports[i]->Release();
    }
}

}  // namespace
