// A bus's effect chain heard through the engine on the test driver: the master's and a sub
// bus's chains of test gain effects play the chain's output sample for sample, with nothing
// joined by hand; a chain set while the bus plays is heard from the next block, and taking it
// away leaves the bus dry from the next block.
#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <thread>

#include "app/render/engine/tests/playrig.h"
#include "kernel/plugins/tests/fxtest.h"

namespace {

using namespace playrig;

// A new chain holding one test gain effect at `gain`, as a bus's chain is kept: never joined.
IKWGraphBuilder* GainChain(float gain) {
    IKWGraphBuilder* graph = nullptr;
    EXPECT_EQ(KwAudio_CreateGraphObject(&graph), S_OK);
    if (!graph) return nullptr;
    EXPECT_EQ(graph->InitNew(), S_OK);
    IKWFilterWrapper* wrapper = nullptr;
    EXPECT_EQ(graph->AddFilter(TestFx_ClassId(kFxGain), u"gain", &wrapper), S_OK);
    if (wrapper) {
        ITestFx* fx = nullptr;
        EXPECT_EQ(wrapper->QueryFilterInterface(IID_ITestFx, reinterpret_cast<void**>(&fx)), S_OK);
        if (fx) {
            fx->SetGain(gain);
            fx->Release();
        }
        wrapper->Release();
    }
    return graph;
}

// Every frame of `out` is the source from `first` through the gains in order, each one float
// product as the effect computes it.
void ExpectGained(const std::vector<float>& out, const MemStream& source, LONGLONG first,
                  std::initializer_list<float> gains) {
    for (size_t f = 0; f < out.size() / 2; ++f)
        for (int c = 0; c < 2; ++c) {
            float want = source.At(first + LONGLONG(f), c);
            for (const float g : gains) want *= g;
            ASSERT_EQ(out[f * 2 + c], want) << "frame " << first + LONGLONG(f) << " channel " << c;
        }
}

struct BusCase {
    const char* name;
    LONG trackBus;      // the bus the track plays into: 0 the master, 1 the sub bus
    float masterGain;   // the master's chain (0: none)
    float subGain;      // the sub bus's chain (0: none)
};

TEST(BusFx, ABusChainPlaysItsEffectsOutputSampleForSample) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    TestFx_RegisterAll();
    const BusCase cases[] = {
        {"the master's chain", 0, 0.25f, 0.0f},
        {"a sub bus's chain", 1, 0.0f, 0.5f},
        {"a sub bus's chain into the master's", 1, 0.25f, 0.5f},
    };
    for (const BusCase& k : cases) {
        SCOPED_TRACE(k.name);
        PlayRig rig(256, true, 1);
        ASSERT_EQ(rig.mixer->MasterBuses().size(), 2u);
        const LONGLONG n = kQuarterFrames;
        tKWTRACK* t = rig.Track(rig.Media(Signal(n, 441.0)));
        t->outputBus = k.trackBus;
        rig.Event(t, 0, 1);
        const float gains[2] = {k.masterGain, k.subGain};
        for (size_t b = 0; b < 2; ++b) {
            if (gains[b] == 0.0f) continue;
            IKWGraphBuilder* chain = GainChain(gains[b]);
            ASSERT_NE(chain, nullptr);
            EXPECT_EQ(rig.mixer->MasterBuses()[b]->SetEffectGraph(chain), S_OK);
            chain->Release();
        }
        rig.Play();
        const std::vector<float> out = rig.Pull(n);
        // The sub bus's chain first, then the master's (a bus without one leaves it alone).
        ExpectGained(out, *rig.streams[0], 0, {k.subGain != 0.0f ? k.subGain : 1.0f,
                                               k.masterGain != 0.0f ? k.masterGain : 1.0f});
        EXPECT_NE(out[2000], 0.0f);
        EXPECT_EQ(Engine_GetMixState()->resyncs, 0);
    }
    CoUninitialize();
}

TEST(BusFx, AChainSetWhilePlayingIsHeardFromTheNextBlockAndTakingItAwayLeavesTheBusDry) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    TestFx_RegisterAll();
    for (const LONG bus : {0, 1}) {
        SCOPED_TRACE(bus == 0 ? "the master" : "a sub bus");
        PlayRig rig(256, true, 1);
        const LONGLONG block = rig.blockFrames;
        tKWTRACK* t = rig.Track(rig.Media(Signal(kQuarterFrames, 441.0)));
        t->outputBus = bus;
        rig.Event(t, 0, 1);
        KwBusNode* node = rig.mixer->MasterBuses()[size_t(bus)];
        rig.Play();
        const MemStream& source = *rig.streams[0];
        LONGLONG at = 0;
        auto next = [&](float gain) {
            ExpectGained(rig.Pull(block), source, at, {gain});
            at += block;
        };
        next(1.0f);
        IKWGraphBuilder* chain = GainChain(0.5f);
        ASSERT_NE(chain, nullptr);
        ASSERT_EQ(node->SetEffectGraph(chain), S_OK);
        next(0.5f);
        next(0.5f);
        ASSERT_EQ(node->SetEffectGraph(nullptr), S_OK);
        next(1.0f);
        // Set again, the same chain is heard again.
        ASSERT_EQ(node->SetEffectGraph(chain), S_OK);
        next(0.5f);
        chain->Release();
        EXPECT_EQ(Engine_GetMixState()->resyncs, 0);
    }
    CoUninitialize();
}

// Effects added, moved and removed on the master's chain 100 times while the engine plays: the
// device gets every block whole and in time (a block that meets an edit passes dry), nothing
// is counted short, and the chain plays on afterwards.
TEST(BusFx, EditingAChainWhileItPlaysNeverCostsABlock) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    TestFx_RegisterAll();
    PlayRig rig(256, true, 0);
    const LONGLONG n = kQuarterFrames * 32;
    tKWTRACK* t = rig.Track(rig.Media(Signal(n, 441.0)));
    rig.Event(t, 0, 32);
    IKWGraphBuilder* chain = GainChain(0.5f);
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(rig.mixer->MasterBuses()[0]->SetEffectGraph(chain), S_OK);
    rig.Play();
    KwTestOutPort* port = rig.device->Port(0);
    port->ClearCaptured();
    std::atomic<bool> editing{true};
    std::atomic<int> edits{0};
    std::thread editor([&] {
        CoInitialize(nullptr);
        for (int i = 0; i < 100; ++i) {
            IKWFilterWrapper* added = nullptr;
            if (chain->AddFilter(TestFx_ClassId(kFxGain), u"gain", &added) != S_OK || !added) break;
            chain->MoveFilter(added, -1);
            chain->RemoveFilter(added);
            added->Release();
            ++edits;
        }
        editing = false;
        CoUninitialize();
    });
    LONGLONG pulled = 0;
    int shortBlocks = 0;
    while (editing.load() || pulled < 64 * rig.blockFrames) {
        if (port->Advance(DWORD(rig.blockFrames)) != rig.blockFrames) ++shortBlocks;
        pulled += rig.blockFrames;
        if (pulled + 4 * rig.blockFrames >= n) break;  // the source runs out
    }
    editor.join();
    EXPECT_EQ(edits.load(), 100);
    EXPECT_EQ(shortBlocks, 0);
    EXPECT_EQ(port->Captured().size(), size_t(pulled) * 2);
    EXPECT_EQ(Engine_GetMixState()->mediaShortage, 0);
    EXPECT_EQ(Engine_GetMixState()->resyncs, 0);
    EXPECT_EQ(Engine_GetMixState()->fxStalls, 0);
    // The chain as it was plays on, from the next block.
    const LONGLONG at = pulled + rig.blockFrames;
    rig.Pull(rig.blockFrames);
    ExpectGained(rig.Pull(rig.blockFrames), *rig.streams[0], at, {0.5f});
    chain->Release();
    CoUninitialize();
}

}  // namespace
