// A bus's own operations: names, channel gain masks, properties, solo groups.
#include <gtest/gtest.h>

#include <string>

#include "kernel/engine/tests/enginerig.h"

namespace {

TEST(Bus, NamesAreCutAndAlwaysTerminated) {
    EngineRig rig(1, 256, 2, 1);
    KwBusNode* bus = rig.Sub(1);
    EXPECT_EQ(bus->SetName(nullptr), E_POINTER);
    const std::string longName(300, 'n');
    ASSERT_EQ(bus->SetName(longName.c_str()), S_OK);
    char out[400];
    bus->GetName(out, sizeof(out));
    EXPECT_EQ(std::strlen(out), 259u);
    bus->GetName(out, 1);
    EXPECT_STREQ(out, "");
    bus->SetLabel("drums");
    bus->GetLabel(out, 4);
    EXPECT_STREQ(out, "dru");
}

TEST(Bus, ChannelGainsMoveThroughTheirMasks) {
    EngineRig rig(1, 256, 2, 1);
    KwBusNode* bus = rig.Sub(1);
    const double in[] = {0.5, 0.25};
    ASSERT_EQ(bus->SetChannelGains(in, 192), S_OK);
    EXPECT_EQ(bus->ChannelGainArray()[4], 0.5);
    EXPECT_EQ(bus->ChannelGainArray()[6], 0.25);
    EXPECT_EQ(bus->ChannelGainArray()[5], 1.0);
    EXPECT_EQ(bus->SetChannelGains(in, 64), S_FALSE);
    double out[2] = {};
    ASSERT_EQ(bus->GetChannelGains(out, 12), S_OK);
    EXPECT_EQ(out[0], 0.5);
    EXPECT_EQ(out[1], 1.0);
}

TEST(Bus, PropertiesAndFlags) {
    EngineRig rig(1, 256, 2, 1);
    KwBusNode* bus = rig.Sub(1);
    LONG v = 77;
    EXPECT_EQ(bus->SetProperty(KWBUSPROP_64, &v), S_OK);
    LONG back = 0;
    EXPECT_EQ(bus->GetProperty(KWBUSPROP_64, &back), S_OK);
    EXPECT_EQ(back, 77);
    EXPECT_EQ(bus->SetProperty(KWBUSPROP_IGNORED, &v), S_OK);
    EXPECT_EQ(bus->SetProperty(5, &v), E_NOTIMPL);
    bus->SetHold(TRUE);
    EXPECT_TRUE(bus->Has(KWBUS_HOLD_B));
    bus->SetPass(TRUE);  // passing clears both holds
    EXPECT_FALSE(bus->Has(KWBUS_HOLD_B));
    EXPECT_EQ(bus->IsPass(), S_OK);
    bus->SetOptionFlag(TRUE);
    EXPECT_EQ(bus->IsOptionFlag(), S_OK);
    EXPECT_EQ(bus->SetLoopPointsIfIdle(0, 0, nullptr), E_NOTIMPL);
}

TEST(Bus, SoloGroupsFollowTheKindOfTheirOutput) {
    EngineRig rig(2, 256, 2, 3);
    // Three sub buses sharing an output: soloing one silences the other two.
    const DWORD toOutput[] = {1, 1, 1};
    ASSERT_EQ(rig.mixer->SetSubBusRouting(toOutput, 3), S_OK);
    rig.Sub(1)->SetSolo(TRUE);
    EXPECT_TRUE(rig.Sub(2)->Has(KWBUS_SOLO_MUTED));
    EXPECT_TRUE(rig.Sub(3)->Has(KWBUS_SOLO_MUTED));
    EXPECT_FALSE(rig.Sub(1)->Has(KWBUS_SOLO_MUTED));
    // Re-routing the soloed bus into a bus leaves no solo among the outputs' group.
    ASSERT_EQ(rig.Sub(1)->SetOutput(0x80000000u, 0x3), S_OK);
    EXPECT_FALSE(rig.Sub(2)->Has(KWBUS_SOLO_MUTED));
    EXPECT_FALSE(rig.Sub(3)->Has(KWBUS_SOLO_MUTED));
    // A muted bus stays muted when another is soloed and then unsoloed.
    rig.Sub(2)->SetMute(TRUE);
    rig.Sub(3)->SetSolo(TRUE);
    rig.Sub(3)->SetSolo(FALSE);
    EXPECT_EQ(rig.Sub(2)->IsMuted(), S_OK);
    // An output takes no part in solo groups.
    rig.Hw(0)->SetSolo(TRUE);
    EXPECT_FALSE(rig.Hw(1)->Has(KWBUS_SOLO_MUTED));
}

TEST(Bus, FxBusesFormTheirOwnSoloGroup) {
    EngineRig rig(1, 256, 2, 1);
    IKWMixerIn* a = nullptr;
    IKWMixerIn* b = nullptr;
    ASSERT_EQ(rig.mixer->AddFXBus(0, &a), S_OK);
    ASSERT_EQ(rig.mixer->AddFXBus(0, &b), S_OK);
    a->SetSolo(TRUE);
    EXPECT_EQ(b->IsSilenced(), S_OK);
    EXPECT_EQ(rig.Sub(1)->IsSilenced(), S_FALSE);
    a->SetSolo(FALSE);
    EXPECT_EQ(b->IsSilenced(), S_FALSE);
    // A bus added while another of its group is soloed starts silenced.
    a->SetSolo(TRUE);
    IKWMixerIn* c = nullptr;
    ASSERT_EQ(rig.mixer->AddFXBus(0, &c), S_OK);
    EXPECT_EQ(c->IsSilenced(), S_OK);
    a->Release();
    b->Release();
    c->Release();
}

}  // namespace
