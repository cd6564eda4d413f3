// Plug-ins dropped on the console: a strip's chain takes what it has room for as one undo step
// and reports the rest; the insert bar makes one assignable FX bus of the first 32 that load;
// a folder is refused while it is dragged; strips that take nothing refuse; and every drop,
// refused or failed, leaves the transport resumed and no undo step open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/console/tests/consoletest.h"
#include "app/fxchain/plugintree.h"
#include "app/render/mixer/tests/testsynth.h"
#include "kernel/engine/transport/enginestate.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/plugins/tests/fxtest.h"
#include "testing/testenv.h"

namespace {

using namespace contest;

const CLSID kNotInstalled = {0x0BADF00D, 0x1234, 0x5678, {9, 9, 9, 9, 9, 9, 9, 9}};

// Suspends minus resumes of the transport, and the boxes shown.
int g_held = 0;
std::vector<std::string> g_boxes;

HRESULT CountHolds(IKWTransport*, UINT code, DWORD*, ULONG_PTR, LONGLONG*, LONG) {
    if (code == TN_SUSPEND) ++g_held;
    if (code == TN_RESUME) --g_held;
    return S_OK;
}

int Answer(void*, HWND, const char* text, const char*, unsigned) {
    g_boxes.emplace_back(text);
    return IDOK;
}

struct DropFixture : ConsoleFixture {
    DropFixture() : ConsoleFixture(4) {}
    std::vector<PlugInNodeInfo> infos;
    TransportNotifyProc oldClient = nullptr;

    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ConsoleFixture::SetUp();
        TestFx_RegisterAll();
        OpenMixer({KWMIXER_SURROUND, 7, 3, 2});
        auto* synth = new TestSynth(0, TestSynthOffer{"", "Built-in GM Synth", "Example Synths", 1, 1});
        synth->AddRef();
        ASSERT_EQ(ProjMixer_AddBus(p, KWBUS_SYNTH, nullptr, static_cast<IKWSoftSynth*>(synth), FALSE), S_OK);
        synth->Release();
        OpenConsole(1280, 600);
        MixerWnd_ToggleFx(c);
        MixerWnd_LayoutStrips(c);
        Paint();
        g_held = 0;
        g_boxes.clear();
        oldClient = KwEngine_State().clientCallback.exchange(&CountHolds);
        KwMsgBoxSetAppData(nullptr, nullptr, "drops");
        KwMsgBoxSetHook(Answer, nullptr);
    }
    void TearDown() override {
        KwMsgBoxSetHook(nullptr, nullptr);
        KwEngine_State().clientCallback.store(oldClient);
        // The chains go before the effects' library may: the engine mixer outlives the test.
        if (tKWLIST* list = ProjMixer_GetBusList(p))
            for (LONG i = 0; i < list->nItems; ++i)
                static_cast<KwBusNode*>(static_cast<IKWMixerIn*>(KwList_Word(list, i)))->SetEffectGraph(nullptr);
        ConsoleFixture::TearDown();
        CoUninitialize();
    }
    static PlugInNodeInfo Item(REFCLSID clsid, const char* name, DWORD flags = 0) {
        PlugInNodeInfo info{};
        info.classId = clsid;
        KwStrCopyN(info.name, name, sizeof info.name);
        info.flags = flags;
        return info;
    }
    // Drops the items (each a plug-in unless flagged) in `phase` at a point of the console.
    LRESULT Drop(const std::vector<PlugInNodeInfo>& items, int phase, POINT at, bool insertBar = false) {
        infos = items;
        std::vector<const PlugInNodeInfo*> pointers;
        DWORD kinds = 0;
        for (const PlugInNodeInfo& i : infos) {
            pointers.push_back(&i);
            kinds |= (i.flags & PIN_PACKAGE) ? KWCON_DROP_PACKAGES : KWCON_DROP_PLUGINS;
        }
        const MixerDropPayload payload{kinds, LONG(pointers.size()), pointers.data()};
        return insertBar ? MixerWnd_InsertBarDragDrop(c, &payload, at.x, at.y, phase)
                         : MixerWnd_DragDrop(c, &payload, at.x, at.y, phase);
    }
    static std::vector<PlugInNodeInfo> Gains(int n) {
        std::vector<PlugInNodeInfo> out;
        for (int i = 0; i < n; ++i)
            out.push_back(Item(TestFx_ClassId(kFxGain), ("Gain " + std::to_string(i + 1)).c_str()));
        return out;
    }
    static POINT On(MixerStrip* s) { return POINT{(s->nameRect.left + s->nameRect.right) / 2, s->nameRect.top + 2}; }
    LONG ChainCount(IKWMixerIn* bus) {
        LONG count = 0;
        static_cast<KwBusNode*>(bus)->GetCaptureInfo(&count);
        return count;
    }
    void SetChainLimit(IKWMixerIn* bus, LONG limit) {
        IKWGraphBuilder* graph = nullptr;
        ASSERT_EQ(static_cast<KwBusNode*>(bus)->GetCaptureStream(reinterpret_cast<void**>(&graph)), S_OK);
        graph->SetProperty(KWGRAPHPROP_MAXFILTERS, &limit);
        graph->Release();
    }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    LONG Depth() { return Project_GetUndoStore(p)->depth; }
};

TEST_F(DropFixture, AStripsChainTakesWhatItHasRoomForAsOneStep) {
    MixerStrip* b1 = Strip(KWBUS_SUB, 1);
    ASSERT_TRUE(b1);
    SetChainLimit(b1->base.bus, 2);
    // While dragged: the chain must have room for every item.
    EXPECT_EQ(Drop(Gains(3), 0, On(b1)), 32648);
    EXPECT_EQ(Drop(Gains(2), 0, On(b1)), 16);
    EXPECT_EQ(Drop(Gains(3), 2, On(b1)), 1);
    const DWORD steps = Steps();
    const LONG drops = b1->stored.fxDropCount;
    EXPECT_EQ(Drop(Gains(3), 3, On(b1)), 1);
    EXPECT_EQ(ChainCount(b1->base.bus), 2);
    EXPECT_EQ(Steps(), steps + 1);
    EXPECT_EQ(Depth(), 0);
    EXPECT_EQ(g_held, 0);
    EXPECT_EQ(b1->stored.fxDropCount, drops + 1);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_NE(g_boxes[0].find("2 plug-in(s) were successfully added to the chain."), std::string::npos) << g_boxes[0];
    // One undo takes both away.
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(ChainCount(Bus(KWBUS_SUB, 1)), 0);
}

TEST_F(DropFixture, TheInsertBarMakesOneFxBusOfTheFirst32ThatLoad) {
    std::vector<PlugInNodeInfo> items = Gains(40);
    items.insert(items.begin() + 5, Item(kNotInstalled, "Not Installed"));
    const LONG fxBuses = ProjMixer_GetNumFxBuses(p);
    const POINT bar{20, 5};
    EXPECT_EQ(Drop(items, 0, bar, true), 16);
    EXPECT_EQ(Drop(items, 3, bar, true), 1);
    ASSERT_EQ(ProjMixer_GetNumFxBuses(p), fxBuses + 1);
    IKWMixerIn* made = ProjMixer_FindBusByKind(p, KWBUS_FX, fxBuses);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(ChainCount(made), 32);
    ASSERT_EQ(g_boxes.size(), 1u);
    const std::string& box = g_boxes[0];
    EXPECT_EQ(Count(box, "failed to load because the FX send can take no more plug-ins."), 8u) << box;
    EXPECT_NE(box.find("Plug-in: 'Gain 33' failed to load because"), std::string::npos) << box;
    EXPECT_NE(box.find("Plug-in: 'Not Installed' failed to load. Make sure this plug-in is installed properly."),
              std::string::npos)
        << box;
    EXPECT_NE(box.find("32 plug-in(s) were successfully added to the chain."), std::string::npos) << box;
    EXPECT_EQ(Depth(), 0);
    EXPECT_EQ(g_held, 0);
    // Picture of the console after the drop: the new FX bus's strip, its FX button lit.
    MoveWindow(window, 0, 0, 1280, 800, TRUE);
    SendMessageA(window, WM_SIZE, 0, MAKELPARAM(1280, 800));
    MixerWnd_LayoutStrips(c);
    Paint();
    MixerStrip* strip = MixerWnd_StripOf(made);
    ASSERT_NE(strip, nullptr);
    EXPECT_GT(strip->stripWidth, 0);
    EXPECT_TRUE(kwtest::SaveScreenPng(kwtest::ScreenshotDir("app_console") + "/console_plugins_dropped_fx_bus.png"));
}

TEST_F(DropFixture, RefusedAndFailedDropsLeaveNothingOpen) {
    MixerStrip* b2 = Strip(KWBUS_SUB, 2);
    MixerStrip* synth = MixerWnd_StripOf(ProjMixer_GetSynthBus(p, 0));
    ASSERT_TRUE(b2 && synth);
    const POINT empty{MixerWnd_GetTotalWidth(c) + 20, 100};
    const LONG fxBuses = ProjMixer_GetNumFxBuses(p);
    const DWORD steps = Steps();
    struct Case {
        const char* what;
        std::vector<PlugInNodeInfo> items;
        int phase;
        POINT at;
        LRESULT answer;
        size_t boxes;
    };
    const Case cases[] = {
        {"a folder while dragged over a strip", {Item(GUID_NULL, "Folder", PIN_FOLDER)}, 0, On(b2), 32648, 0},
        {"a folder while dragged over empty space", {Item(GUID_NULL, "Folder", PIN_FOLDER)}, 0, empty, 32648, 0},
        {"plug-ins over a soft synth strip", Gains(1), 0, On(synth), 32648, 0},
        {"plug-ins dropped on a soft synth strip", Gains(1), 3, On(synth), 0, 0},
        {"nothing loads on a strip", {Item(kNotInstalled, "Not Installed")}, 3, On(b2), 0, 1},
        {"nothing loads in empty space", {Item(kNotInstalled, "Not Installed")}, 3, empty, 0, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        g_boxes.clear();
        EXPECT_EQ(Drop(k.items, k.phase, k.at), k.answer);
        EXPECT_EQ(g_boxes.size(), k.boxes);
        EXPECT_EQ(g_held, 0);
        EXPECT_EQ(Depth(), 0);
    }
    EXPECT_EQ(ProjMixer_GetNumFxBuses(p), fxBuses);
    EXPECT_EQ(ChainCount(b2->base.bus), 0);
    // The bus had no chain before: none is left behind, so its FX button does not read "fx".
    EXPECT_EQ(static_cast<KwBusNode*>(b2->base.bus)->GetCaptureInfo(nullptr), S_FALSE);
    MixerWnd_RefreshNames(c);
    EXPECT_EQ(b2->stateFlags & KWSTRIP_HASFX, 0u);
    // The strip's failed drop is still a step (plug-ins were tried), and nothing else is.
    EXPECT_EQ(Steps(), steps + 1);
    // With every assignable FX bus taken, empty space refuses while dragged.
    while (ProjMixer_GetNumFxBuses(p) < 32) ASSERT_EQ(ProjMixer_AddBus(p, KWBUS_FX, nullptr, nullptr, FALSE), S_OK);
    EXPECT_EQ(Drop(Gains(1), 0, POINT{20, 5}, true), 32648);
}

}  // namespace

namespace {

IKWMixerIn* g_fxShownFor = nullptr;
int g_fxShown = 0;

// The FX button shows effects by the chain's plug-ins: a bus whose effect stream the engine
// opened on an empty chain has none, a bus given a plug-in has one, and one whose plug-in was
// taken away again has none.
TEST_F(DropFixture, TheFxButtonShowsEffectsExactlyWhenTheChainHasPlugIns) {
    MixerStrip* b1 = Strip(KWBUS_SUB, 1);
    MixerStrip* b2 = Strip(KWBUS_SUB, 2);
    ASSERT_TRUE(b1 && b2);
    SetChainLimit(b2->base.bus, 4);  // an empty chain, its stream open
    ASSERT_EQ(ChainCount(b2->base.bus), 0);
    ASSERT_EQ(Drop(Gains(1), 3, On(b1)), 1);
    MixerWnd_RefreshNames(c);
    EXPECT_TRUE(b1->stateFlags & KWSTRIP_HASFX);
    EXPECT_FALSE(b2->stateFlags & KWSTRIP_HASFX) << "an empty chain shows as effects";
    // The undo reads the bus's strip record anew.
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    b1 = Strip(KWBUS_SUB, 1);
    ASSERT_TRUE(b1);
    ASSERT_EQ(ChainCount(b1->base.bus), 0);
    MixerWnd_RefreshNames(c);
    EXPECT_FALSE(b1->stateFlags & KWSTRIP_HASFX) << "the removed plug-in still shows";
}

TEST_F(DropFixture, TheFxOfTheSelectionOpenOnlyForOneSelectedStripWithEffects) {
    MixerStrip* b1 = Strip(KWBUS_SUB, 1);
    MixerStrip* b2 = Strip(KWBUS_SUB, 2);
    MixerStrip* preview = Strip(KWBUS_PREVIEW, 0);
    ASSERT_TRUE(b1 && b2);
    ASSERT_EQ(Drop(Gains(1), 3, On(b1)), 1);
    ASSERT_TRUE(static_cast<KwBusNode*>(b1->base.bus)->Has(KWBUS_EFFECTS));
    tKWCONSOLEHOOKS hooks = kTestHooks;
    hooks.showFxChain = [](IKWMixerIn* bus, const RECT*) {
        g_fxShownFor = bus;
        ++g_fxShown;
    };
    MixerWnd_InstallHooks(&hooks);
    struct Case {
        const char* what;
        std::vector<MixerStrip*> selected;
        LONG result;
    };
    const Case cases[] = {
        {"nothing selected", {}, 0},
        {"a strip without effects", {b2}, 0},
        {"two strips, one with effects", {b1, b2}, 0},
        {"the preview strip", {preview}, 0},
        {"the one strip with effects", {b1}, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        for (LONG i = 0; i < MixerWnd_StripCount(c); ++i) MixerWnd_StripAt(c, i)->stored.flags &= ~KWSTRIP_SELECTED;
        for (MixerStrip* s : k.selected)
            if (s) s->stored.flags |= KWSTRIP_SELECTED;
        g_fxShown = 0;
        g_fxShownFor = nullptr;
        EXPECT_EQ(MixerWnd_OpenFxOfSelection(), k.result);
        EXPECT_EQ(g_fxShown, k.result);
        EXPECT_EQ(g_fxShownFor, k.result ? b1->base.bus : nullptr);
        // The button shows released again once the window has opened.
        EXPECT_EQ(b1->stateFlags & KWSTRIP_FXHELD, 0u);
    }
    MixerWnd_InstallHooks(&kTestHooks);
}

}  // namespace
