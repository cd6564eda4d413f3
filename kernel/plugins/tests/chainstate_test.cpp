// Tests of the chain state block: a chain copied out and rebuilt in another graph keeps its
// plug-ins, settings and bypass flags; the callback form hands the items over; a plug-in that
// cannot be made is reported by name while the rest are imported.
#include <cstring>
#include <string>
#include <vector>

#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/plugins/fxgraphobj.h"
#include "kernel/plugins/tests/fxtest.h"

namespace {

const WAVEFORMATEX kFloat48 = TestFx_Format(WAVE_FORMAT_IEEE_FLOAT, 48000, 32, 2);

// Owns the graphs the tests make and catches message boxes through a hook. The tests copy a chain
// out of one graph, look at or change the block, and put it into another.
struct ChainState : ::testing::Test {
    std::vector<IKWGraphBuilder*> graphs;
    std::vector<std::string> boxes;

    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        TestFx_RegisterAll();
        KwMsgBoxSetAppData(nullptr, nullptr, "chain state");
        // With the hook in place a failed import records its text and does not stop the run
        // waiting for a user. It gets the fixture's address, so TearDown has to remove it before
        // the fixture is gone.
        ASSERT_EQ(KwMsgBoxSetHook(&ChainState::Box, this), 1);
    }
    void TearDown() override {
        KwMsgBoxSetHook(nullptr, nullptr);
        // A count of 0 shows that the tests gave back all the wrappers and that no import or
        // export kept the graph. This has to happen before COM is closed.
        for (IKWGraphBuilder* g : graphs) EXPECT_EQ(g->Release(), 0u);
        CoUninitialize();
    }
    // Stores flags and text as one string, such as "48:The Plug-in ...", so one comparison covers
    // both, and answers as if OK was pressed.
    static int Box(void* data, HWND, const char* text, const char*, unsigned flags) {
        static_cast<ChainState*>(data)->boxes.push_back(std::to_string(flags) + ":" + text);
        return IDOK;
    }
    // The fixture releases the graph in TearDown, so a test must not do it. The default limit of
    // -1 is what an exported block then reports as maxFilters.
    IKWGraphBuilder* NewGraph(LONG most = -1) {
        IKWGraphBuilder* g = nullptr;
        EXPECT_EQ(KwAudio_CreateGraphObject(&g), S_OK);
        graphs.push_back(g);
        EXPECT_EQ(g->Init(0, nullptr, nullptr), S_OK);
        EXPECT_EQ(g->SetFormat(&kFloat48, FALSE), S_OK);
        EXPECT_EQ(g->SetProperty(KWGRAPHPROP_MAXFILTERS, &most), S_OK);
        return g;
    }
    // A negative gain means leave the effect's setting alone, for effects where gain plays no
    // part. The ASSERTs end only this helper and not the test that called it.
    static void Add(IKWGraphBuilder* g, int mode, const char16_t* name, float gain, BOOL bypass) {
        IKWFilterWrapper* w = nullptr;
        ASSERT_EQ(g->AddFilter(TestFx_ClassId(mode), name, &w), S_OK);
        ITestFx* fx = nullptr;
        if (gain >= 0 && SUCCEEDED(w->QueryFilterInterface(IID_ITestFx, reinterpret_cast<void**>(&fx))) && fx) {
            fx->SetGain(gain);
            fx->Release();
        }
        ASSERT_EQ(w->SetBypass(bypass), S_OK);
        w->Release();
    }
    // Points into the list and is no copy, so it is valid only until the block is freed.
    static const tKWCHAINSTATEITEM* Item(const tKWCHAINSTATE* s, LONG i) {
        return static_cast<const tKWCHAINSTATEITEM*>(KwList_Word(s->items, i));
    }
    static std::u16string Name(IKWGraphBuilder* g) {
        WCHAR name[KWGRAPH_NAME_SIZE];
        g->GetName(name);
        return name;
    }
};

TEST_F(ChainState, AChainCopiedOutAndImportedKeepsPlugInsSettingsAndBypass) {
    IKWGraphBuilder* g = NewGraph(6);
    Add(g, kFxGain, u"Lead", 0.3f, TRUE);
    // Added without a name, which must come out as an empty string in the block.
    Add(g, kFxGain, nullptr, 0.75f, FALSE);
    Add(g, kFxHoldBack, u"Tail", -1, FALSE);

    void* block = nullptr;
    ASSERT_EQ(g->GetChainState(&block), S_OK);
    auto* state = static_cast<tKWCHAINSTATE*>(block);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->maxFilters, 6);
    ASSERT_EQ(state->count, 3);
    ASSERT_EQ(state->items->nItems, 3);
    const struct {
        int mode;
        const char* name;
        DWORD bypass;
    } expected[] = {{kFxGain, "Lead", 1}, {kFxGain, "", 0}, {kFxHoldBack, "Tail", 0}};
    for (LONG i = 0; i < 3; ++i) {
        const tKWCHAINSTATEITEM* item = Item(state, i);
        SCOPED_TRACE(i);
        EXPECT_TRUE(item->clsid == TestFx_ClassId(expected[i].mode));
        EXPECT_STREQ(item->name, expected[i].name);
        ASSERT_EQ(item->flagsSize, 4u);
        DWORD flags = 0;
        // The flags are kept as raw bytes with a size of their own, so they are copied out and not
        // read through a cast pointer.
        std::memcpy(&flags, item->flags, 4);
        EXPECT_EQ(flags, expected[i].bypass);
    }
    // The state is what the plug-in saved of itself: the gain effect stores its gain.
    ASSERT_EQ(Item(state, 0)->stateSize, 4u);
    float saved = 0;
    std::memcpy(&saved, Item(state, 0)->state, 4);
    EXPECT_FLOAT_EQ(saved, 0.3f);

    IKWGraphBuilder* other = NewGraph();
    // Must be gone after the import: three wrappers, and not four, show that the chain is replaced
    // and not extended.
    Add(other, kFxDc, u"Replaced", -1, FALSE);
    ASSERT_EQ(other->SetChainState(state), S_OK);
    const std::vector<IKWFilterWrapper*> ws = TestFx_Wrappers(other);
    ASSERT_EQ(ws.size(), 3u);
    EXPECT_FLOAT_EQ(TestFx_GainOf(ws[0]), 0.3f);
    EXPECT_FLOAT_EQ(TestFx_GainOf(ws[1]), 0.75f);
    EXPECT_EQ(ws[0]->GetBypass(), S_OK);
    EXPECT_NE(ws[1]->GetBypass(), S_OK);
    CLSID last{};
    ws[2]->GetClassID(&last);
    EXPECT_TRUE(last == TestFx_ClassId(kFxHoldBack));
    // TestFx_Wrappers hands out references, and one kept here would make the graph's last Release
    // return more than 0.
    for (IKWFilterWrapper* w : ws) w->Release();
    // The chain takes its name from the last item, and the block stays the caller's.
    EXPECT_EQ(Name(other), u"Tail");
    EXPECT_EQ(state->count, 3);
    EXPECT_TRUE(boxes.empty());
    KwGraph_FreeChainState(block);
}

TEST_F(ChainState, AnEmptyChainGivesAnEmptyBlock) {
    IKWGraphBuilder* g = NewGraph();
    void* block = nullptr;
    ASSERT_EQ(g->GetChainState(&block), S_OK);
    auto* state = static_cast<tKWCHAINSTATE*>(block);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->count, 0);
    // The list exists even without items, so a reader can go through it without a null check.
    ASSERT_NE(state->items, nullptr);
    EXPECT_EQ(state->items->nItems, 0);
    EXPECT_EQ(state->maxFilters, -1);
    KwGraph_FreeChainState(block);
    EXPECT_EQ(g->GetChainState(nullptr), E_POINTER);
    EXPECT_EQ(g->SetChainState(nullptr), E_POINTER);
}

TEST_F(ChainState, TheCallbackGetsTheBlockAndKeepsItsItems) {
    IKWGraphBuilder* g = NewGraph();
    Add(g, kFxGain, u"One", 0.5f, FALSE);
    Add(g, kFxGain, u"Two", 0.25f, TRUE);
    // The callback captures nothing, so its findings travel through the context pointer into this
    // struct.
    struct Seen {
        LONG count = 0;
        tKWLIST* items = nullptr;
    } seen;
    auto callback = [](void* context, void* block) -> HRESULT {
        auto* s = static_cast<tKWCHAINSTATE*>(block);
        auto* out = static_cast<Seen*>(context);
        out->count = s->count;
        out->items = s->items;
        return 0x00000007;  // passed back unchanged
    };
    EXPECT_EQ(g->CallWithChainState(callback, &seen, 0, 0), 0x00000007);
    EXPECT_EQ(seen.count, 2);
    ASSERT_NE(seen.items, nullptr);
    ASSERT_EQ(seen.items->nItems, 2);
    EXPECT_STREQ(static_cast<tKWCHAINSTATEITEM*>(KwList_Word(seen.items, 1))->name, "Two");
    // The items outlive the header; the callback's owner frees them (the leak checker watches).
    KwGraph_FreeChainStateItems(seen.items);
    EXPECT_EQ(g->CallWithChainState(nullptr, nullptr, 0, 0), E_POINTER);
}

TEST_F(ChainState, APlugInThatCannotBeMadeIsNamedAndTheRestImported) {
    IKWGraphBuilder* g = NewGraph();
    Add(g, kFxGain, u"Kept", 0.4f, FALSE);
    void* block = nullptr;
    ASSERT_EQ(g->GetChainState(&block), S_OK);
    auto* state = static_cast<tKWCHAINSTATE*>(block);

    // Put an item of a class nobody registered in front of the real one.
    tKWCHAINSTATEITEM missing{};
    missing.clsid = {0x1234ABCD, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    std::strcpy(missing.name, "Gone Reverb");
    ASSERT_EQ(KwList_AllocAndInsertItem(state->items, &missing, sizeof missing, 0, nullptr), S_OK);
    // The block keeps its own count beside the list's nItems, so an item inserted by hand has to
    // be added to both.
    ++state->count;

    IKWGraphBuilder* other = NewGraph();
    // The error of the failed plug-in is still returned although the rest of the chain was
    // imported, so a failure code does not mean that the graph was left unchanged.
    EXPECT_EQ(other->SetChainState(state), REGDB_E_CLASSNOTREG);
    ASSERT_EQ(boxes.size(), 1u);
    // 48 is MB_ICONWARNING with a plain OK button. The name in the text is the one stored in the
    // item, as a class that cannot be made has no other source for it.
    EXPECT_EQ(boxes[0],
              "48:The Plug-in 'Gone Reverb' failed to load.  Please make sure the plug-in is properly installed.");
    const std::vector<IKWFilterWrapper*> ws = TestFx_Wrappers(other);
    ASSERT_EQ(ws.size(), 1u);
    EXPECT_FLOAT_EQ(TestFx_GainOf(ws[0]), 0.4f);
    for (IKWFilterWrapper* w : ws) w->Release();
    KwGraph_FreeChainState(block);
}

}  // namespace
