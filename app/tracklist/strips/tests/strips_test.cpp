// The bus strip rules on a real project mixer: mute and solo with the exclusive rule, the bus
// names and an assignable FX bus's chain caption, the output choice and the output button's
// image by routing word.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/document/current.h"
#include "app/project/model/plugin_services.h"
#include "app/project/model/project.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/projmixer.h"
#include "app/render/mixer/tests/mixerrig.h"
#include "app/tracklist/busnames.h"
#include "app/tracklist/strips/strips.h"
#include "kernel/plugins/tests/fxtest.h"

namespace {

// Sub buses A and B and one assignable FX bus on a stereo mixer.
struct StripFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        TestFx_RegisterAll();
        Prefs_SetDefaults(Prefs_Get());
        MixerPrefs_SetDefaults(MixerPrefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        p->mixerProps.busCount = 2;
        p->mixerProps.busRouting[0] = p->mixerProps.busRouting[1] = KWMIXER_TO_MASTER;
        ASSERT_EQ(MixerRig::Open(p), S_OK);
        Project_SetCurrent(p);
        ASSERT_EQ(ProjMixer_AddBus(p, KWBUS_FX, nullptr, nullptr, FALSE), S_OK);
        a = ProjMixer_GetBus(p, 0);
        b = ProjMixer_GetBus(p, 1);
        fx = ProjMixer_GetFxBus(p, 0);
        preview = ProjMixer_GetPreviewBus(p);
        ASSERT_TRUE(a && b && fx && preview);
        savedList = PlugInList_Get();
    }
    void TearDown() override {
        PlugInList_Set(savedList);
        if (fx) static_cast<KwBusNode*>(fx)->SetEffectGraph(nullptr);
        Project_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
        CoUninitialize();
    }
    void AddGains(int count) {
        IKWGraphBuilder* graph = nullptr;
        ASSERT_EQ(static_cast<KwBusNode*>(fx)->GetCaptureStream(reinterpret_cast<void**>(&graph)), S_OK);
        const LONG most = 32;  // the test preferences leave a chain no room for plug-ins
        ASSERT_EQ(graph->SetProperty(KWGRAPHPROP_MAXFILTERS, &most), S_OK);
        for (int i = 0; i < count; ++i) {
            IKWFilterWrapper* w = nullptr;
            ASSERT_EQ(graph->AddFilter(TestFx_ClassId(kFxGain), u"Gain", &w), S_OK);
            w->Release();
        }
        graph->Release();
    }
    // The program's plug-in list holding the gain effect under a name (none: an empty list).
    void ListGainAs(const char* name) {
        node = tKWPLUGIN_LIST_NODE{};
        node.type = KWPLUGIN_TYPE_AUDIOFX;
        node.clsid = TestFx_ClassId(kFxGain);
        if (name) std::strncpy(node.name, name, sizeof node.name - 1);
        PlugInList_Set(name ? &node : nullptr);
    }
    std::string Caption(int size) {
        std::vector<char> text(size_t(size), '#');
        TrackList_GetBusDisplayName(fx, text.data(), size);
        return text.data();
    }
    // Mute and solo of A, B and the preview bus as two three-bit words (bit 0 A, 1 B, 2 preview).
    void Set(DWORD mutes, DWORD solos) {
        IKWMixerIn* buses[] = {a, b, preview};
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(buses[i]->SetMute((mutes >> i) & 1), S_OK);
            ASSERT_EQ(buses[i]->SetSolo((solos >> i) & 1), S_OK);
        }
    }
    std::pair<DWORD, DWORD> Get() {
        IKWMixerIn* buses[] = {a, b, preview};
        DWORD mutes = 0, solos = 0;
        for (int i = 0; i < 3; ++i) {
            if (buses[i]->IsMuted() == S_OK) mutes |= 1u << i;
            if (buses[i]->IsSolo() == S_OK) solos |= 1u << i;
        }
        return {mutes, solos};
    }

    MixerRig engine{2};
    tKWPROJECT* p = nullptr;
    IKWMixerIn* a = nullptr;
    IKWMixerIn* b = nullptr;
    IKWMixerIn* fx = nullptr;
    IKWMixerIn* preview = nullptr;
    tKWPLUGIN_LIST_NODE node{};
    tKWPLUGIN_LIST_NODE* savedList = nullptr;
};

TEST_F(StripFixture, MuteAndSoloFollowTheExclusiveRule) {
    struct Case {
        const char* what;
        bool mute;  // else solo
        int bus;    // 0 A, 2 preview
        BOOL exclusive;
        DWORD mutes, solos;        // before
        DWORD wantMutes, wantSolos;
    } cases[] = {
        {"mute on a soloed bus clears its solo", true, 0, FALSE, 0, 0b001, 0b001, 0},
        {"solo on a muted bus clears its mute", false, 0, FALSE, 0b001, 0, 0, 0b001},
        {"mute off keeps the solo of the others", true, 0, FALSE, 0b001, 0b010, 0, 0b010},
        {"exclusive mute unmutes the others but the preview", true, 0, TRUE, 0b110, 0b001, 0b101, 0},
        {"exclusive solo clears the other solos but the preview's", false, 0, TRUE, 0b001, 0b110, 0, 0b101},
        {"exclusive mute off unmutes every bus but the preview", true, 0, TRUE, 0b111, 0, 0b100, 0},
        {"the preview bus is never switched alone", true, 2, FALSE, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Set(c.mutes, c.solos);
        IKWMixerIn* bus = c.bus == 0 ? a : preview;
        if (c.mute)
            TrackList_ToggleBusMute(bus, c.exclusive);
        else
            TrackList_ToggleBusSolo(bus, c.exclusive);
        EXPECT_EQ(Get(), std::make_pair(c.wantMutes, c.wantSolos));
    }
    // The console's names are the same functions.
    EXPECT_EQ(&TrackList_ApplyMute, &TrackList_ToggleBusMute);
    EXPECT_EQ(&TrackList_ApplySolo, &TrackList_ToggleBusSolo);
}

// A bus of the kind without an output choice (6) takes no part in exclusive switches: an
// exclusive mute of it changes nothing; a plain one mutes it and leaves its solo.
TEST_F(StripFixture, ABusOfKindSixIsLeftOutOfExclusiveMutes) {
    auto* node = static_cast<KwBusNode*>(b);
    const LONG kind = node->GetKind();
    node->SetKind(6);
    Set(0b001, 0b010);
    TrackList_ToggleBusMute(b, TRUE);
    EXPECT_EQ(Get(), std::make_pair(DWORD(0b001), DWORD(0b010)));
    TrackList_ToggleBusMute(b, FALSE);
    EXPECT_EQ(Get(), std::make_pair(DWORD(0b011), DWORD(0b010)));
    node->SetKind(kind);
}

TEST_F(StripFixture, AnFxBusShowsItsChainAndCountsWhatDoesNotFit) {
    struct Case {
        const char* listed;  // the gain effect's name in the plug-in list; null: not listed
        int plugIns, size;
        const char* want;
    } cases[] = {
        {"Vantorel Reverb", 0, 64, "FX 1"},  // an empty chain: the default label
        {"Vantorel Reverb", 3, 64, "Reverb + Reverb + Reverb"},
        {"Vantorel ", 1, 64, "Vantorel "},  // nothing follows the prefix: kept
        {"Vantorel Reverb", 3, 20, "Reverb + (2)"},
        {"Vantorel Reverb", 3, 24, "Reverb + Reverb + (1)"},
        {"Vantorel Reverb", 3, 8, "(3)"},
        // A plug-in the list does not hold is named neutrally rather than read through a null.
        {nullptr, 2, 64, "Plug-In + Plug-In"},
    };
    int chain = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.listed ? c.listed : "(unlisted)") + " " + std::to_string(c.size));
        if (c.plugIns > chain) AddGains(c.plugIns - chain);
        if (c.plugIns < chain) {
            static_cast<KwBusNode*>(fx)->SetEffectGraph(nullptr);
            chain = 0;
            if (c.plugIns) AddGains(c.plugIns);
        }
        chain = c.plugIns;
        ListGainAs(c.listed);
        EXPECT_EQ(Caption(c.size), c.want);
    }
    // A name of its own wins over the chain; other buses show theirs or their labels.
    ASSERT_EQ(fx->SetName("Verb Return"), S_OK);
    EXPECT_EQ(Caption(64), "Verb Return");
    char name[64];
    TrackList_GetBusDisplayName(a, name, sizeof name);
    EXPECT_STREQ(name, "Bus A");
}

TEST_F(StripFixture, TheOutputButtonImageFollowsTheRoutingWord) {
    struct Case {
        const char* what;
        IKWMixerIn** bus;
        LONG word;
        LONG wantSet, wantImage;
    } cases[] = {
        {"a sub bus to the mix", &a, KWMIXER_TO_MASTER, KWTL_IMAGES_BUS, KWTL_IMAGE_MASTER},
        {"a sub bus into bus B", &a, LONG(0x80000002u), KWTL_IMAGES_BUS, 1},
        {"a sub bus into a bus past Z", &a, LONG(0x80000040u), KWTL_IMAGES_BUS, KWTL_IMAGE_MASTER},
        {"a sub bus to a hardware output", &a, 1, KWTL_IMAGES_OUTPUT, KWTL_IMAGE_MASTER},
        {"an FX bus into the master", &fx, 0, KWTL_IMAGES_BUS, KWTL_IMAGE_MASTER},
        {"an FX bus into bus A", &fx, 1, KWTL_IMAGES_BUS, 0},
        // A negative word names no bus: the master's image, never a negative index.
        {"an FX bus with a negative word", &fx, LONG(0x80000000u), KWTL_IMAGES_BUS, KWTL_IMAGE_MASTER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (*c.bus == fx)
            p->mixerProps.fxRouting[0] = c.word;
        else
            p->mixerProps.busRouting[0] = c.word;
        LONG set = -1;
        EXPECT_EQ(TrackList_GetOutputButtonImage(p, *c.bus, &set), c.wantImage);
        EXPECT_EQ(set, c.wantSet);
    }
    p->mixerProps.busRouting[0] = KWMIXER_TO_MASTER;
    p->mixerProps.fxRouting[0] = 0;
    // The master of a surround project on a plain driver offers no output; buses keep theirs.
    ASSERT_GT(Mixer_GetNumHardwareBuses(nullptr), 1);
    ASSERT_GT(Mixer_GetNumFXPortAssigments(), 1);
    IKWMixerIn* master = ProjMixer_GetMasterBus(p);
    struct Choice {
        LONG type, driver;
        BOOL master, sub, fx;
    } choices[] = {
        {KWMIXER_STEREO, 0, TRUE, TRUE, TRUE},
        {KWMIXER_SURROUND, 0, FALSE, TRUE, TRUE},
        {KWMIXER_SURROUND, 11, FALSE, TRUE, TRUE},
        {KWMIXER_SURROUND, 5, TRUE, TRUE, TRUE},
        {3, 5, TRUE, FALSE, FALSE},  // neither stereo nor surround: only the master chooses
    };
    for (const Choice& c : choices) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " driver " << c.driver);
        p->mixerProps.mixerType = c.type;
        Prefs_Get()->mixerDriverModel = c.driver;
        EXPECT_EQ(TrackList_HasOutputChoice(p, master), c.master);
        EXPECT_EQ(TrackList_HasOutputChoice(p, a), c.sub);
        EXPECT_EQ(TrackList_HasOutputChoice(p, fx), c.fx);
        EXPECT_EQ(TrackList_HasOutputChoice(p, preview), c.master);
    }
    p->mixerProps.mixerType = KWMIXER_STEREO;
}

}  // namespace
