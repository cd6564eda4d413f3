// The strip menus on a real project mixer: what each bus kind's output menu offers and that a
// choice routes the bus (the current one changes nothing), the pan menu's pan types and LFE
// mode as undo steps, the FX menu's greyed items and Delete All on an empty FX bus, and the
// in-place bus rename as one undo step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/document/current.h"
#include "app/project/model/project.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/projmixer.h"
#include "app/render/mixer/tests/mixerrig.h"
#include "app/tracklist/busnames.h"
#include "app/tracklist/strips/stripmenus.h"
#include "platform/menu.h"

namespace {

struct Item {
    UINT id;
    std::string text;
    bool grey, checked;
};

// What the last tracked menu held, and the command the next one answers.
std::vector<Item> g_items;
UINT g_choose = 0;
char g_typed[128];
bool g_accept = true;

UINT RecordMenu(HWND, HMENU menu, const POINT*, UINT) {
    g_items.clear();
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        const UINT id = GetMenuItemID(menu, i);
        char text[128] = {};
        GetMenuStringA(menu, UINT(i), text, sizeof text, MF_BYPOSITION);
        const UINT state = GetMenuState(menu, UINT(i), MF_BYPOSITION);
        g_items.push_back({id, text, (state & MF_GRAYED) != 0, (state & MF_CHECKED) != 0});
    }
    DestroyMenu(menu);
    return g_choose;
}

int TypeName(HWND, UINT, const RECT*, int, char* text, int size) {
    if (!g_accept) return 1;
    std::snprintf(text, size_t(size), "%s", g_typed);
    return 0;
}

struct StripMenus : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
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
        fx = ProjMixer_GetFxBus(p, 0);
        ASSERT_TRUE(a && fx);
        static const TrackListStripHooks hooks{RecordMenu, TypeName, nullptr, nullptr};
        TrackList_InstallStripHooks(&hooks);
        Undo_Reset(Project_GetUndoStore(p));
        g_choose = 0;
        g_accept = true;
    }
    void TearDown() override {
        TrackList_InstallStripHooks(nullptr);
        Project_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
        CoUninitialize();
    }
    std::vector<UINT> Ids() {
        std::vector<UINT> ids;
        for (const Item& i : g_items) ids.push_back(i.id);
        return ids;
    }
    const Item* Find(UINT id) {
        for (const Item& i : g_items)
            if (i.id == id) return &i;
        return nullptr;
    }
    LONG Steps() { return LONG(Undo_GetTotalCount(Project_GetUndoStore(p))); }

    MixerRig engine{2};
    tKWPROJECT* p = nullptr;
    IKWMixerIn* a = nullptr;
    IKWMixerIn* fx = nullptr;
};

constexpr UINT kSep = 0;

TEST_F(StripMenus, ASubBusOffersBusesOnlyWithIndirection) {
    IKWMixer* mixer = nullptr;
    ASSERT_EQ(Mixer_QueryAudioInterface(IID_IKWMixer, reinterpret_cast<void**>(&mixer)), S_OK);
    const LONG ports = mixer->NumBusTypePorts(BUSTYPE_HARDWARE);
    mixer->Release();
    ASSERT_EQ(ports, 2);
    struct Case {
        DWORD indirection;
        std::vector<UINT> ids;
    } cases[] = {
        {1, {6000, kSep, 6001, 6002}},              // the master and the outputs only
        {2, {6000, 6001, 6002, kSep, 6003, 6004}},  // the master, buses A and B, the outputs
    };
    for (const Case& c : cases) {
        Prefs_Get()->maxLevelOfBusIndirection = c.indirection;
        TrackList_ShowOutputMenu(p, a, nullptr, 0, 0);
        EXPECT_EQ(Ids(), c.ids) << c.indirection;
        EXPECT_TRUE(Find(6000)->checked);  // routed to the mix
    }
    // The current choice changes nothing; a hardware output routes the bus there.
    g_choose = 6000;
    TrackList_ShowOutputMenu(p, a, nullptr, 0, 0);
    EXPECT_EQ(ProjMixer_GetBusOutput(p, 0), KWMIXER_TO_MASTER);
    EXPECT_EQ(Steps(), 0);
    g_choose = 6004;  // the second output, behind three bus entries
    TrackList_ShowOutputMenu(p, a, nullptr, 0, 0);
    EXPECT_EQ(ProjMixer_GetBusOutput(p, 0), 1);
    TrackList_ShowOutputMenu(p, a, nullptr, 0, 0);
    EXPECT_TRUE(Find(6004)->checked);
    EXPECT_FALSE(Find(6000)->checked);
}

TEST_F(StripMenus, AnFxBusFeedsTheMasterOrABus) {
    TrackList_ShowOutputMenu(p, fx, nullptr, 0, 0);
    ASSERT_EQ(Ids(), (std::vector<UINT>{6000, 6001, 6002}));
    EXPECT_EQ(g_items[1].text, "Bus A");
    EXPECT_TRUE(Find(6000)->checked);
    g_choose = 6002;
    TrackList_ShowOutputMenu(p, fx, nullptr, 0, 0);
    EXPECT_EQ(ProjMixer_GetFxBusOutput(p, 0), 2);
    // The surround master has no menu of its own here.
    p->mixerProps.mixerType = KWMIXER_SURROUND;
    g_items.clear();
    TrackList_ShowOutputMenu(p, ProjMixer_GetMasterBus(p), nullptr, 0, 0);
    EXPECT_TRUE(g_items.empty());
    p->mixerProps.mixerType = KWMIXER_STEREO;
}

TEST_F(StripMenus, ThePanMenuSetsTypeAndLfeModeAsUndoSteps) {
    auto Pan = [&](int word) {
        float x = 0;
        LONG v[6] = {};
        a->GetPan(&x, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        return v[word];
    };
    g_choose = 50624;  // Balance (-3 dB Center)
    TrackList_PanMenu(p, a, nullptr, {0, 0}, nullptr);
    EXPECT_EQ(Pan(5), 3);
    EXPECT_EQ(Steps(), 1);
    LONG action = 0;
    Undo_GetTopActionId(Project_GetUndoStore(p), &action);
    EXPECT_EQ(action, 860);
    TrackList_PanMenu(p, a, nullptr, {0, 0}, nullptr);  // the same type again: no step
    EXPECT_EQ(Steps(), 1);

    g_choose = 51023;  // LFE Only
    TrackList_PanMenu(p, a, nullptr, {0, 0}, nullptr);
    EXPECT_EQ(Pan(4), 8);
    // In LFE mode the pan type and the panner are grey and LFE Only is checked.
    g_choose = 0;
    TrackList_PanMenu(p, a, nullptr, {0, 0}, nullptr);
    EXPECT_TRUE(Find(51024)->grey);
    EXPECT_TRUE(Find(51025)->grey);
    EXPECT_TRUE(Find(51023)->checked);
    g_choose = 51022;
    TrackList_PanMenu(p, a, nullptr, {0, 0}, nullptr);
    EXPECT_EQ(DWORD(Pan(4)), Prefs_Get()->busChannelMask);
    EXPECT_EQ(Pan(5), 3);  // the type is kept
    EXPECT_EQ(Steps(), 3);
}

TEST_F(StripMenus, TheFxMenuGreysWhatAnEmptyChainCannotDo) {
    TrackList_FxMenu(p, a, nullptr, {0, 0}, nullptr);
    EXPECT_TRUE(Find(KWTL_CMD_BYPASS_ALL)->grey);
    EXPECT_TRUE(Find(KWTL_CMD_ENABLE_ALL)->grey);
    EXPECT_TRUE(Find(KWTL_CMD_DELETE_ALL)->grey);
    EXPECT_FALSE(Find(KWTL_CMD_PLUGIN_CHOOSER)->grey);
    // An assignable FX bus is its chain: Delete All removes the bus even when it is empty.
    TrackList_FxMenu(p, fx, nullptr, {0, 0}, nullptr);
    EXPECT_FALSE(Find(KWTL_CMD_DELETE_ALL)->grey);
    g_choose = KWTL_CMD_DELETE_ALL;
    TrackList_FxMenu(p, fx, nullptr, {0, 0}, nullptr);
    EXPECT_EQ(ProjMixer_GetNumFxBuses(p), 0);
}

TEST_F(StripMenus, RenamingABusIsOneStep) {
    const RECT box{0, 0, 80, 16};
    char out[64] = {};
    std::snprintf(g_typed, sizeof g_typed, "Bus A");  // unchanged
    EXPECT_EQ(TrackList_RenameBus(a, p, nullptr, &box, out, sizeof out), 0);
    EXPECT_EQ(Steps(), 0);
    g_accept = false;
    std::snprintf(g_typed, sizeof g_typed, "Drums");
    EXPECT_EQ(TrackList_RenameBus(a, p, nullptr, &box, out, sizeof out), 0);
    g_accept = true;
    EXPECT_EQ(TrackList_RenameBus(a, p, nullptr, &box, out, sizeof out), S_OK);
    EXPECT_STREQ(out, "Drums");
    char name[64];
    TrackList_GetBusDisplayName(a, name, sizeof name);
    EXPECT_STREQ(name, "Drums");
    EXPECT_EQ(Steps(), 1);
    LONG action = 0;
    Undo_GetTopActionId(Project_GetUndoStore(p), &action);
    EXPECT_EQ(action, 300);  // "Bus A Name Change"
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    TrackList_GetBusDisplayName(a, name, sizeof name);
    EXPECT_STREQ(name, "Bus A");
}

}  // namespace
