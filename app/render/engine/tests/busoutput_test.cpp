// A bus's output processing and an FX bus's input gains on blocks of every width: each
// channel takes its own gain, a block narrower or wider than stereo is neither overrun nor
// left half done, and a silenced bus gives silence.
#include <gtest/gtest.h>

#include <vector>

#include "app/render/engine/busoutput.h"
#include "app/render/engine/tests/playrig.h"

namespace {

using namespace playrig;

_tmixercb RecordFor(PlayRig& rig, WORD channels, LONG extra = 0) {
    _tmixercb r{};
    r.size = sizeof r;
    r.mixer = rig.mixer;
    r.bus = rig.mixer->MasterBuses()[0];
    r.busKind = BUSTYPE_MASTER;
    r.extra = extra;
    r.format = TestFloatFormat(channels, kRate);
    return r;
}

TEST(BusOutput, EveryChannelOfABlockTakesItsOwnChannelGain) {
    struct Case {
        const char* name;
        WORD channels;
        LONG extra;                   // the block's channel mask
        std::vector<double> expected;  // gain of each channel
    };
    // Gains by speaker: front 0.5 / 0.25, centre 2, LFE 4, rear 0.125 / 8.
    const Case cases[] = {
        {"stereo front pair", 2, 0x3, {0.5, 0.25}},
        {"stereo block of the rear pair", 2, 0x30, {0.125, 8.0}},
        {"surround block", 6, 0, {0.5, 0.25, 2.0, 4.0, 0.125, 8.0}},
        {"mono block", 1, 0, {0.5}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PlayRig rig(256);
        IKWMixerIn* bus = rig.mixer->MasterBuses()[0];
        const double front[2] = {0.5, 0.25}, centre[2] = {2.0, 4.0}, rear[2] = {0.125, 8.0};
        ASSERT_EQ(bus->SetChannelGains(front, 0x3), S_OK);
        ASSERT_EQ(bus->SetChannelGains(centre, 0xC), S_OK);
        ASSERT_EQ(bus->SetChannelGains(rear, 0x30), S_OK);
        _tmixercb r = RecordFor(rig, k.channels, k.extra);
        const LONG frames = 100;
        std::vector<float> block(size_t(frames) * k.channels);
        for (size_t i = 0; i < block.size(); ++i) block[i] = float(i % 7) * 0.0625f + 0.03125f;
        const std::vector<float> source = block;
        EXPECT_EQ(Engine_ProcessBusOutput(&r, block.data(), frames, 0), KWMIXCB_INPLACE);
        for (size_t i = 0; i < block.size(); ++i)
            ASSERT_FLOAT_EQ(block[i], float(source[i] * k.expected[i % k.channels])) << "sample " << i;
    }
}

TEST(BusOutput, ASilencedBusGivesSilenceAndAnEmptyBlockNothing) {
    PlayRig rig(256);
    IKWMixerIn* bus = rig.mixer->MasterBuses()[0];
    _tmixercb r = RecordFor(rig, 2);
    std::vector<float> block(64, 0.5f);
    EXPECT_EQ(Engine_ProcessBusOutput(&r, block.data(), 0, 0), 0);
    EXPECT_EQ(block[0], 0.5f);
    ASSERT_EQ(bus->SetMute(TRUE), S_OK);
    EXPECT_EQ(Engine_ProcessBusOutput(&r, block.data(), 32, 0), KWMIXCB_NOTHING);
    for (float v : block) EXPECT_EQ(v, 0.0f);
}

TEST(BusOutput, AnFxBusScalesBlocksOfAnyWidthByItsTwoGains) {
    PlayRig rig(256);
    IKWMixerIn* bus = rig.mixer->MasterBuses()[0];
    const double gains[2] = {0.5, 2.0};
    ASSERT_EQ(bus->SetGains(gains), S_OK);
    for (const WORD channels : {WORD(1), WORD(2), WORD(6)}) {
        SCOPED_TRACE(channels);
        const WAVEFORMATEX format = TestFloatFormat(channels, kRate);
        const LONG frames = 37;
        // Exactly the block: a kernel that took every block for stereo would read and write
        // past the end of a mono one.
        std::vector<float> block(size_t(frames) * channels, 0.25f);
        EXPECT_EQ(Engine_ScaleFxBus(bus, &format, block.data(), frames), KWMIXCB_INPLACE);
        for (size_t i = 0; i < block.size(); ++i)
            ASSERT_FLOAT_EQ(block[i], 0.25f * float(gains[(i % channels) & 1])) << "sample " << i;
    }
}

}  // namespace
