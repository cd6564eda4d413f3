// The mixer's preparation for play and its play and preview channels: the format it hands
// back, the preview port and the metronome bus, the preview end, and the channel steps that
// must leave the other channel alone.
#include <gtest/gtest.h>

#include <algorithm>

#include "kernel/engine/tests/enginerig.h"

namespace {

// Sixteen-bit stereo PCM, so a frame is 2 channels times 2 bytes, or 4 bytes, and 44100 Hz gives
// 176400 bytes a second. Being integer PCM, it differs from the float format the mixer hands back,
// so a test can tell whether the structure was rewritten.
WAVEFORMATEX Pcm16(DWORD rate) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 4;
    f.nAvgBytesPerSec = 4 * rate;
    return f;
}

// Searches the messages the client has gathered so far, so it tells that a message came at least
// once, not when or how often. A test that cares only about later messages has to clear the list
// first.
bool Sent(const TestClient& c, LONG message) {
    return std::find(c.messages.begin(), c.messages.end(), message) != c.messages.end();
}

TEST(MixerPrepare, PlayHandsBackTheFloatFormatItMixesIn) {
    EngineRig rig;
    WAVEFORMATEX f = Pcm16(44100);
    // The format goes in by address and is rewritten in place, so the checks below read the
    // mixer's answer from the same variable.
    ASSERT_EQ(rig.mixer->PreparePlay(&TestClient::Callback, &f, &rig.client), S_OK);
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
    EXPECT_EQ(f.wBitsPerSample, 32);
    EXPECT_EQ(f.nBlockAlign, 8);
    // Two channels of 4-byte floats make an 8-byte frame, and 8 times 44100 is 352800; the rate
    // itself is kept.
    EXPECT_EQ(f.nAvgBytesPerSec, 352800u);
    EXPECT_EQ(rig.mixer->IsPlayPrepared(), S_OK);
    EXPECT_TRUE(Sent(rig.client, MIXCB_PREPARE));
    EXPECT_TRUE(rig.mixer->PreviewBus()->Has(KWBUS_PREPARED));
    EXPECT_EQ(rig.mixer->UnprepareAll(), S_OK);
    // S_FALSE is also a success code, so the answer has to be compared exactly; SUCCEEDED would be
    // true both before and after the unprepare.
    EXPECT_EQ(rig.mixer->IsPlayPrepared(), S_FALSE);
    EXPECT_FALSE(rig.mixer->PreviewBus()->Has(KWBUS_PREPARED));
}

TEST(MixerPrepare, RefusalsLeaveTheMixerUnprepared) {
    EngineRig rig;
    WAVEFORMATEX f = Pcm16(44100);
    // The three calls leave out the play callback, then the format, then both the play and the
    // record callback. They share one mixer, so the single check after them covers all three
    // refusals.
    EXPECT_EQ(rig.mixer->PreparePlay(nullptr, &f, nullptr), E_UNEXPECTED);
    EXPECT_EQ(rig.mixer->PreparePlay(&TestClient::Callback, nullptr, &rig.client), E_UNEXPECTED);
    EXPECT_EQ(rig.mixer->PreparePlayAndRecord(&f, nullptr, nullptr, nullptr, nullptr), E_UNEXPECTED);
    EXPECT_EQ(rig.mixer->IsPlayPrepared(), S_FALSE);
    // Only a record callback: no bus is prepared and the client hears no prepare message.
    auto record = [](IKWMixer*, LONG, void*, const WAVEFORMATEX*, void*, LONG, DWORD, LONGLONG, DWORD, DWORD) -> LONG {
        return 0;
    };
    rig.client.messages.clear();
    EXPECT_EQ(rig.mixer->PreparePlayAndRecord(&f, nullptr, nullptr, record, nullptr), S_OK);
    EXPECT_FALSE(rig.Master()->Has(KWBUS_PREPARED));
    EXPECT_FALSE(Sent(rig.client, MIXCB_PREPARE));
}

LONG IgnoreRecord(IKWMixer*, LONG, void*, const WAVEFORMATEX*, void*, LONG, DWORD, LONGLONG, DWORD, DWORD) {
    return 0;
}

// Play alone is for a stereo mixer: a surround one refuses it, leaving nothing prepared, and
// prepares play together with record.
TEST(MixerPrepare, ASurroundMixerPreparesPlayOnlyTogetherWithRecord) {
    EngineRig rig(3, 256, 6, 0, MIXERTYPE_SURROUND);
    WAVEFORMATEX f = Pcm16(44100);
    EXPECT_EQ(rig.mixer->PreparePlay(&TestClient::Callback, &f, &rig.client), E_UNEXPECTED);
    EXPECT_EQ(rig.mixer->IsPlayPrepared(), S_FALSE);
    EXPECT_FALSE(rig.Master()->Has(KWBUS_PREPARED));
    EXPECT_FALSE(Sent(rig.client, MIXCB_PREPARE));
    // The structure refused above is used again, now with six channels, and the count must come
    // back unchanged rather than reduced to stereo.
    f.nChannels = 6;
    ASSERT_EQ(rig.mixer->PreparePlayAndRecord(&f, &TestClient::Callback, &rig.client, &IgnoreRecord, nullptr), S_OK);
    EXPECT_EQ(rig.mixer->IsPlayPrepared(), S_OK);
    EXPECT_TRUE(rig.Master()->Has(KWBUS_PREPARED));
    EXPECT_EQ(f.nChannels, 6);
    EXPECT_EQ(rig.mixer->UnprepareAll(), S_OK);
}

// The format handed back is the mix sample type of preferences 16 and 17; the buses mix in
// float, so any other sample type is refused instead of being reported.
TEST(MixerPrepare, TheMixSampleTypeComesFromPreferences16And17) {
    // The pair 0/0 is accepted and yields the same 32-bit float format as the explicit float pair.
    // The 64-bit float case shows that the tag alone does not decide: the bit count is checked
    // too.
    const struct {
        LONG tag, bits;
        HRESULT result;
    } cases[] = {{WAVE_FORMAT_IEEE_FLOAT, 32, S_OK}, {0, 0, S_OK}, {WAVE_FORMAT_PCM, 16, E_INVALIDARG},
                 {WAVE_FORMAT_IEEE_FLOAT, 64, E_INVALIDARG}};
    for (const auto& c : cases) {
        // A new rig for each case keeps preferences and prepared state from carrying over into the
        // next one.
        EngineRig rig;
        LONG tag = c.tag, bits = c.bits;
        ASSERT_EQ(rig.mixer->SetPref(16, &tag), S_OK);
        ASSERT_EQ(rig.mixer->SetPref(17, &bits), S_OK);
        WAVEFORMATEX f = Pcm16(44100);
        EXPECT_EQ(rig.mixer->PreparePlay(&TestClient::Callback, &f, &rig.client), c.result) << c.tag << "/" << c.bits;
        if (c.result == S_OK) {
            EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
            EXPECT_EQ(f.wBitsPerSample, 32);
            EXPECT_EQ(f.nBlockAlign, 8);
            EXPECT_EQ(f.nAvgBytesPerSec, 352800u);
        } else {
            EXPECT_EQ(rig.mixer->IsPlayPrepared(), S_FALSE);
            EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM) << "the caller's format is kept on a refusal";
        }
        rig.mixer->UnprepareAll();
    }
}

TEST(MixerPreview, PreviewPortMovesAndIsRefusedWhilePlayIsOpen) {
    // Two outputs, so ports 0 and 1 exist and 7 does not.
    EngineRig rig(2);
    EXPECT_EQ(rig.mixer->GetPreviewPort(), 0);
    EXPECT_EQ(rig.mixer->SetPreviewPort(1), S_OK);
    EXPECT_EQ(rig.mixer->GetPreviewPort(), 1);
    EXPECT_FALSE(rig.Hw(0)->CarriesPreview());
    EXPECT_TRUE(rig.Hw(1)->CarriesPreview());
    char name[32] = {};
    rig.mixer->PreviewBus()->GetName(name, sizeof(name));
    EXPECT_STREQ(name, "Preview");
    EXPECT_EQ(rig.mixer->PreviewBus()->GetId(), -3);
    EXPECT_EQ(rig.mixer->SetPreviewPort(7), S_FALSE);  // no such output
    WAVEFORMATEX f = Pcm16(44100);
    ASSERT_EQ(rig.mixer->PreparePlay(&TestClient::Callback, &f, &rig.client), S_OK);
    ASSERT_EQ(rig.mixer->OpenPlay(0), S_OK);
    EXPECT_EQ(rig.mixer->SetPreviewPort(0), S_FALSE);
    // Still 1, which shows that neither the unknown port 7 nor the move tried while play was open
    // took effect.
    EXPECT_EQ(rig.mixer->GetPreviewPort(), 1);
    rig.mixer->ClosePlay();
    // The metronome goes to the preview bus on request.
    EXPECT_EQ(rig.mixer->GetMetronomeOnPreview(), 1);
    rig.mixer->SetMetronomeBus(-1);
    EXPECT_EQ(rig.mixer->GetMetronomeOnPreview(), 0);
}

TEST(MixerPreview, EndPositionAndEndTimeAgree) {
    EngineRig rig;
    const WAVEFORMATEX device = TestFloatFormat(2, 48000);
    rig.mixer->SetDeviceAudioFormat(&device, FALSE);
    WAVEFORMATEX f = device;
    ASSERT_EQ(rig.mixer->PreparePlay(&TestClient::Callback, &f, &rig.client), S_OK);
    // Times count 100 ns units, so 10000000 is one second, or 48000 samples at this device rate.
    ASSERT_EQ(rig.mixer->SetPreviewEndTime(10000000), S_OK);  // one second
    LONGLONG end = 0;
    EXPECT_EQ(rig.mixer->GetPreviewEndTime(&end), S_OK);
    EXPECT_EQ(end, 10000000);
    ASSERT_EQ(rig.mixer->OpenPreview(0), S_OK);
    // A start before the cue does nothing.
    EXPECT_EQ(rig.mixer->StartPreview(0), S_OK);
    // The early start still answers S_OK, so only the state flag shows that nothing began.
    EXPECT_FALSE(rig.mixer->State() & KWMIXER_PREVIEW_RUNNING);
    // Cues the preview 100 samples before its end, with -1 leaving the end set above in force.
    ASSERT_EQ(rig.mixer->SeekPreview(KwLoop_SamplesToTime(47900, 48000), -1, nullptr), S_OK);
    rig.Pull(480, 1, 0);
    LONGLONG samples = 0, time = 0;
    rig.Hw()->GetPreviewPosition(&samples);
    // The pull asks for 480 samples from 47900, which would reach 48380, but the position stops at
    // the end, 48000. The time read next must name the same point, 10000000.
    EXPECT_EQ(samples, 48000);
    ASSERT_EQ(rig.mixer->GetPreviewTime(&time), S_OK);
    EXPECT_EQ(time, 10000000);
    rig.mixer->EndPreview();
}

TEST(MixerPlay, ALoopOnlySeekKeepsPlayRunningAndKeepsTheShortestLoop) {
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    WAVEFORMATEX f = TestFloatFormat(2, 44100);
    ASSERT_EQ(rig.mixer->PreparePlay(&TestClient::Callback, &f, &rig.client), S_OK);
    ASSERT_EQ(rig.mixer->OpenPlay(0), S_OK);
    ASSERT_EQ(rig.mixer->CuePlay(0), S_OK);
    ASSERT_EQ(rig.mixer->StartPlay(0), S_OK);
    // Two buffers of 256 frames bring play to frame 512, the point from which the last check
    // continues.
    rig.Pull(256, 2);
    _tag_looppoint loop = TestLoop(4096, 1);  // far shorter than the shortest loop
    // With -1 for both positions only the loop is handed over, so play is neither moved nor cued
    // again.
    ASSERT_EQ(rig.mixer->SeekPlay(-1, -1, &loop), S_OK);
    EXPECT_TRUE(rig.mixer->State() & KWMIXER_PLAY_RUNNING);
    _tag_looppoint now{};
    rig.mixer->GetLoopPoints(&now);
    EXPECT_EQ(now.timeLength, 10000);  // 1 ms
    // The next buffer holds frames 512 to 767, directly after the two already pulled; a seek that
    // restarted or moved play would show up as other frames here.
    EXPECT_EQ(rig.Pull(256, 1), Expected(Range(512, 768), 1.0f));
    rig.mixer->PlayStop();
}

}  // namespace
