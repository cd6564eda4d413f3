// Two tracks played through the engine over the virtual sound card: the audio system makes
// the mixer on the wave driver, the wave port's worker pulls the master on its own thread,
// and the card's captured float output is the tracks' mix, frame for frame.
#include <gtest/gtest.h>

#include "app/render/engine/tests/playrig.h"
#include "kernel/engine/system/audiosystem.h"
#include "platform/mmvirtual.h"

namespace {

using namespace playrig;

template <typename Pred>
bool WaitFor(Pred done) {
    for (int i = 0; i < 10000 && !done(); ++i) Sleep(1);
    return done();
}

TEST(EngineVirtualDevice, TwoTracksPlayThroughTheVirtualSoundCard) {
    CoInitialize(nullptr);
    ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Card A;formats=float"));
    IKWAudioSystem* root = nullptr;
    ASSERT_EQ(AudioSys_Create(nullptr, IID_IKWAudioSystem, reinterpret_cast<void**>(&root), 0), S_OK);
    root->SetSettings(nullptr);
    ASSERT_EQ(root->Init(0x1 | 0x2 | 0x51000), S_OK);
    IMixerDriverModel* mapper = nullptr;
    ASSERT_EQ(root->GetDriverModel(AUDIODRV_SOUNDMAPPER, "", &mapper), S_OK);
    IKWMixer* made = nullptr;
    ASSERT_EQ(mapper->CreateMixer(&made, 1, 2, 0), S_OK);
    {
        PlayRig rig(256, false);
        rig.mixer = static_cast<KwMixer*>(made);
        tKWMEDIA* a = rig.Media(Signal(30000, 441.0));
        tKWMEDIA* b = rig.Media(Signal(30000, 97.0, 0.25f));
        tKWTRACK* ta = rig.Track(a, 0.5f);
        tKWTRACK* tb = rig.Track(b, 0.8f, -0.5f);
        rig.Event(ta, 0, 1);
        rig.Event(tb, 1, 1);
        Layout layout;
        layout.parts.push_back({rig.streams[0], 0, kQuarterFrames, 0.5f, 0.0f});
        layout.parts.push_back({rig.streams[1], kQuarterFrames, kQuarterFrames, 0.8f, -0.5f});

        KwMixer* mixer = rig.mixer;
        mixer->InstallCallbacks(&Engine_MixerCallback, Engine_GetClientContext(), &Engine_MixBusCallback);
        const WAVEFORMATEX deviceFormat = TestFloatFormat(2, kRate);
        ASSERT_EQ(mixer->SetDeviceAudioFormat(&deviceFormat, FALSE), S_OK);
        WAVEFORMATEX f = deviceFormat;
        ASSERT_EQ(mixer->PreparePlay(&Engine_MixerCallback, &f, Engine_GetClientContext()), S_OK);
        ASSERT_EQ(mixer->OpenPlay(0), S_OK);
        ASSERT_EQ(mixer->CuePlay(0), S_OK);
        ASSERT_EQ(mixer->StartPlay(0), S_OK);
        ASSERT_FALSE(mixer->HardwareBuses().empty());
        KwHardwareBus* hw = mixer->HardwareBuses()[0];
        IKWAudioOutPort* port = nullptr;
        ASSERT_EQ(hw->GetOutputPort(&port), S_OK);
        DWORD bufferFrames = 0;
        ASSERT_EQ(port->GetProperty(KWPORTPROP_BUFFER_FRAMES, &bufferFrames), S_OK);
        port->Release();
        ASSERT_GT(bufferFrames, 0u);
        // Play a buffer at a time, letting the port's worker refill each before the next.
        const LONGLONG total = 3 * kQuarterFrames;
        for (LONGLONG played = 0; played < total; played += bufferFrames) {
            const LONGLONG before = hw->ReadPosition();
            VirtualAudio_Advance(bufferFrames);
            ASSERT_TRUE(WaitFor([&] { return hw->ReadPosition() >= before + LONGLONG(bufferFrames); }));
        }
        ASSERT_EQ(mixer->StopPlay(), S_OK);
        ASSERT_EQ(mixer->ClosePlay(), S_OK);

        WAVEFORMATEX captured{};
        ASSERT_TRUE(VirtualAudio_CaptureFormat(&captured));
        ASSERT_EQ(captured.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
        const SIZE_T bytes = VirtualAudio_ReadCapture(0, nullptr, 0);
        std::vector<float> out(bytes / sizeof(float));
        ASSERT_EQ(VirtualAudio_ReadCapture(0, out.data(), bytes), bytes);
        // The card may play silence before the first buffer: the mix starts where the first
        // track's right channel (a cosine) begins.
        size_t first = 0;
        while (first < out.size() / 2 && out[first * 2 + 1] == 0.0f) ++first;
        ASSERT_LT(first, out.size() / 2);
        ASSERT_GE(out.size() / 2 - first, size_t(2 * kQuarterFrames));
        const std::vector<float> heard(out.begin() + LONGLONG(first) * 2, out.end());
        for (LONGLONG fr = 0; fr < 2 * kQuarterFrames; ++fr)
            for (int c = 0; c < 2; ++c)
                ASSERT_NEAR(heard[size_t(fr) * 2 + c], float(layout.At(fr, c)), 2e-7 * layout.At(fr, c, true))
                    << "frame " << fr << " channel " << c;
        EXPECT_EQ(Engine_GetMixState()->mediaShortage, 0);
        rig.mixer->UnprepareAll();
        rig.mixer = nullptr;
    }
    made->Release();
    mapper->Release();
    root->Release();
    VirtualAudio_Configure("");
    CoUninitialize();
}

}  // namespace
