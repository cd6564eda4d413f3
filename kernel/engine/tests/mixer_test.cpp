// The mixer's buses: ids, names, kinds and counts, creation and removal with renumbering,
// routing words and their refusals, type changes and the small configuration operations.
#include <gtest/gtest.h>

#include <string>

#include "kernel/engine/record.h"
#include "kernel/engine/tests/enginerig.h"

namespace {

std::string NameOf(IKWMixerIn* bus) {
    char name[260];
    bus->GetName(name, sizeof(name));
    return name;
}

// Ids are counted per kind: output 1 and sub bus 1 both answer 1, and the first output and the
// master sit at 0. An id therefore names a bus only together with its kind. The preview bus stands
// outside these ranges at -3.
TEST(Mixer, InitBuildsOutputsMasterAndSubBusesWithIdsAndNames) {
    EngineRig rig(2, 256, 2, 3);
    EXPECT_EQ(rig.mixer->NumBusTypePorts(BUSTYPE_HARDWARE), 2);
    EXPECT_EQ(rig.mixer->NumBusTypePorts(BUSTYPE_SUB), 3);
    EXPECT_EQ(NameOf(rig.Hw(0)), "Test Out 1");
    EXPECT_EQ(rig.Hw(1)->GetId(), 1);
    EXPECT_EQ(NameOf(rig.Master()), "Master");
    EXPECT_EQ(rig.Master()->GetId(), 0);
    // The sub buses' ids start at 1 because 0 is the master, hence names[k - 1]; their letters
    // start at C.
    const char* names[] = {"BUS C", "BUS D", "BUS E"};
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(rig.Sub(k)->GetId(), k);
        EXPECT_EQ(NameOf(rig.Sub(k)), names[k - 1]);
        EXPECT_EQ(rig.Sub(k)->GetKind(), BUSTYPE_SUB);
    }
    EXPECT_EQ(rig.mixer->PreviewBus()->GetId(), -3);
    char name[260];
    rig.mixer->GetName(name, sizeof(name));
    EXPECT_STREQ(name, "Hardware Mixer");
    // A stereo master plays into the first output under the front pair.
    EXPECT_EQ(rig.Master()->FindOutput(0x3), rig.Hw(0));
    // A routing word with the high bit set names a bus by the id in its low bits, and one without
    // it names an output by position. 0x80000000 is thus bus 0, the master, where new sub buses
    // play.
    DWORD words[8], count = 0;
    ASSERT_EQ(rig.mixer->GetSubBusRouting(words, &count), S_OK);
    ASSERT_EQ(count, 3u);
    for (DWORD i = 0; i < count; ++i) EXPECT_EQ(words[i], 0x80000000u);
}

TEST(Mixer, RemovingABusRenumbersAndMovesItsFeedersToTheMaster) {
    EngineRig rig(1, 256, 2, 3);
    IKWMixerIn* fx = nullptr;
    // The FX bus takes the next id after the three sub buses, 4, and is told to feed sub bus 2.
    // The reference returned here is the test's own and is released at the end.
    ASSERT_EQ(rig.mixer->AddFXBus(2, &fx), S_OK);
    EXPECT_EQ(fx->GetId(), 4);
    EXPECT_EQ(NameOf(fx), "FX");
    LONG target = 0;
    ASSERT_EQ(rig.mixer->GetFXBusAssignment(4, &target), S_OK);
    EXPECT_EQ(target, 2);
    // With sub 2 gone, the old sub 3 becomes 2 and the FX bus moves from 4 to 3, so ids read
    // before a removal must not be used after it.
    ASSERT_EQ(rig.mixer->RemoveBus(2), S_OK);
    EXPECT_EQ(rig.Sub(1)->GetId(), 1);
    EXPECT_EQ(rig.Sub(2)->GetId(), 2);
    EXPECT_EQ(fx->GetId(), 3);
    // The FX bus must be asked for under its new id. Its target has to become 0, the master: a 2
    // left in place would now name the former sub 3, a bus it was never routed to.
    ASSERT_EQ(rig.mixer->GetFXBusAssignment(3, &target), S_OK);
    EXPECT_EQ(target, 0);
    // An unknown id gives S_FALSE, which the SUCCEEDED macro counts as success, so a caller has to
    // compare the code to notice that nothing was removed.
    EXPECT_EQ(rig.mixer->RemoveBus(99), S_FALSE);
    ASSERT_EQ(rig.mixer->RemoveBus(-3), S_OK);
    EXPECT_EQ(rig.mixer->PreviewBus(), nullptr);
    ASSERT_EQ(rig.mixer->RemoveAllBuses(BUSTYPE_SUB), S_OK);
    EXPECT_EQ(rig.mixer->NumBusTypePorts(BUSTYPE_SUB), 0);
    // The master cannot be removed by kind; it is where feeders of a removed bus are sent.
    EXPECT_EQ(rig.mixer->RemoveAllBuses(BUSTYPE_MASTER), E_UNEXPECTED);
    fx->Release();
}

TEST(Mixer, BusesAreNotAddedOrRemovedWhileStreaming) {
    EngineRig rig(1, 256, 2, 1);
    // The bit is set by hand, with no stream running, so the refusals below depend on the state
    // word alone. It is cleared again before the rig is torn down.
    rig.mixer->SetStateBits(KWMIXER_STREAMING, true);
    EXPECT_EQ(rig.mixer->AddMainBus(0x80000000u, nullptr), S_FALSE);
    EXPECT_EQ(rig.mixer->RemoveBus(1), S_FALSE);
    EXPECT_EQ(rig.mixer->NumBusTypePorts(BUSTYPE_SUB), 1);
    rig.mixer->SetStateBits(KWMIXER_STREAMING, false);
}

TEST(Mixer, LookupsByKindIdAndPosition) {
    EngineRig rig(2, 256, 2, 2);
    IKWMixerIn* bus = nullptr;
    // GetBus takes an id and EnumBus a position within the kind. For sub buses the two differ by
    // one, since their ids start at 1. Both return a reference that the caller must release.
    ASSERT_EQ(rig.mixer->GetBus(&bus, BUSTYPE_SUB, 2), S_OK);
    EXPECT_EQ(bus, rig.Sub(2));
    bus->Release();
    ASSERT_EQ(rig.mixer->EnumBus(&bus, BUSTYPE_HARDWARE, 1), S_OK);
    EXPECT_EQ(bus, rig.Hw(1));
    bus->Release();
    EXPECT_EQ(rig.mixer->GetBus(&bus, BUSTYPE_SUB, 7), E_NOINTERFACE);
    // The pointer still held the output released above; a failed lookup has to overwrite it with
    // null so that a caller cannot use the old one.
    EXPECT_EQ(bus, nullptr);
    EXPECT_EQ(rig.mixer->GetBus(&bus, 6, 0), E_NOINTERFACE);
    EXPECT_EQ(rig.mixer->EnumBus(&bus, BUSTYPE_FX, 0), E_NOINTERFACE);
    EXPECT_EQ(rig.mixer->GetOutDevice(nullptr, 1, 0), E_NOINTERFACE);
}

TEST(Mixer, TheBusEnumeratorWalksEveryBusInOrder) {
    EngineRig rig(2, 256, 2, 2);
    IKWMixerIn* fx = nullptr;
    ASSERT_EQ(rig.mixer->AddFXBus(0, &fx), S_OK);
    IEnumKWMixerIn* walk = nullptr;
    ASSERT_EQ(rig.mixer->EnumFXPortAssignments(&walk), S_OK);
    // The order is outputs, master, sub buses, FX buses, then the preview bus.
    const std::vector<IKWMixerIn*> want = {rig.Hw(0), rig.Hw(1), rig.Master(), rig.Sub(1), rig.Sub(2), fx,
                                           rig.mixer->PreviewBus()};
    // The second round shows that Reset goes back to the first bus after the walk has run off its
    // end.
    for (int round = 0; round < 2; ++round) {
        std::vector<IKWMixerIn*> got;
        IKWMixerIn* bus = nullptr;
        ULONG n = 0;
        while (walk->Next(1, &bus, &n) == S_OK) {
            got.push_back(bus);
            // The reference can go at once because the mixer still holds the bus, and the list is
            // used only to compare addresses.
            bus->Release();
        }
        // The call that ends the loop must write 0 to the count and not leave the 1 of the call
        // before it.
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(got, want);
        walk->Reset();
    }
    IKWMixerIn* three[3] = {};
    ULONG n = 0;
    EXPECT_EQ(walk->Next(3, three, &n), S_OK);
    EXPECT_EQ(n, 3u);
    for (IKWMixerIn* b : three) b->Release();
    walk->Release();
    fx->Release();
}

TEST(Mixer, RoutingWordsNamingNoBusOrALoopAreRefused) {
    EngineRig rig(2, 256, 2, 3);
    struct Case {
        const char* what;
        DWORD words[3];
    } refused[] = {
        {"an output that does not exist", {5, 0x80000000u, 0x80000000u}},
        {"a bus that does not exist", {0x80000009u, 0x80000000u, 0x80000000u}},
        {"a bus into itself", {0x80000001u, 0x80000000u, 0x80000000u}},
        {"two buses into each other", {0x80000002u, 0x80000001u, 0x80000000u}},
        {"a loop of three", {0x80000002u, 0x80000003u, 0x80000001u}},
    };
    // A refusal must leave the whole table as it was. In the loop of three, each word names an
    // existing bus and none names itself; 1 to 2 to 3 and back to 1 shows only when the path is
    // followed through.
    for (const Case& c : refused) {
        EXPECT_EQ(rig.mixer->SetSubBusRouting(c.words, 3), E_INVALIDARG) << c.what;
        DWORD now[3], count = 0;
        rig.mixer->GetSubBusRouting(now, &count);
        for (DWORD w : now) EXPECT_EQ(w, 0x80000000u) << c.what << ": nothing changed";
    }
    // The array needs one word for each sub bus. The word 1 is a valid output here, so it is the
    // count, 1 against 3, that is refused.
    const DWORD tooFew[] = {1};
    EXPECT_EQ(rig.mixer->SetSubBusRouting(tooFew, 1), E_INVALIDARG);
    // The accepted form: sub 1 to output 1, sub 2 into sub 1, sub 3 into the master.
    const DWORD good[] = {1, 0x80000001u, 0x80000000u};
    ASSERT_EQ(rig.mixer->SetSubBusRouting(good, 3), S_OK);
    EXPECT_EQ(rig.Sub(1)->FindOutput(0x3), rig.Hw(1));
    EXPECT_EQ(rig.Sub(2)->FindOutput(0x3), rig.Sub(1));
    DWORD now[3], count = 0;
    rig.mixer->GetSubBusRouting(now, &count);
    EXPECT_EQ(now[0], 1u);
    EXPECT_EQ(now[1], 0x80000001u);
    // A bus's own routing operation refuses the same things.
    EXPECT_EQ(rig.Sub(1)->SetOutput(0x80000002u, 0x3), E_INVALIDARG);
    EXPECT_EQ(rig.Sub(3)->SetOutput(0x80000011u, 0x3), E_INVALIDARG);
    EXPECT_EQ(rig.Sub(3)->SetOutput(7, 0x3), E_INVALIDARG);
    // This is accepted because the chain ends at an output: 3 feeds 2, 2 feeds 1 and 1 plays into
    // output 1. The refused calls above would have made sub 1 feed its own feeder, or named bus 17
    // or output 7, which do not exist.
    EXPECT_EQ(rig.Sub(3)->SetOutput(0x80000002u, 0x3), S_OK);
    // New buses must name an existing target.
    EXPECT_EQ(rig.mixer->AddMainBus(0x80000007u, nullptr), E_INVALIDARG);
    EXPECT_EQ(rig.mixer->AddMainBus(3, nullptr), E_INVALIDARG);
    // Output 4 is past the two outputs of the rig, and a count of 0 is refused as well.
    const DWORD master[] = {4};
    EXPECT_EQ(rig.mixer->SetMainBusRouting(master, 1), E_INVALIDARG);
    EXPECT_EQ(rig.mixer->SetMainBusRouting(master, 0), E_INVALIDARG);
}

TEST(Mixer, ChannelCountsBeyondTheSpeakerTableAreRefused) {
    KwTestAudioDevice* device = new KwTestAudioDevice(2, 256);
    device->AddRef();
    // Each count gets a mixer of its own, so one refused Init cannot influence the next. The
    // test's reference keeps the device alive between them.
    for (LONG channels : {0, 15, 16, -2}) {
        KwMixer* mixer = KwMixer::ConstructForDevice(device);
        mixer->AddRef();
        EXPECT_EQ(mixer->Init(MIXERTYPE_SURROUND, channels, 0), E_INVALIDARG) << channels;
        mixer->Release();
    }
    EngineRig rig(2, 256, 2, 0);
    // The limit also holds for a mixer that is already set up, and an unknown type is refused even
    // with a valid channel count.
    EXPECT_EQ(rig.mixer->SetMixerType(MIXERTYPE_SURROUND, 16), E_INVALIDARG);
    EXPECT_EQ(rig.mixer->SetMixerType(9, 2), E_INVALIDARG);
    device->Release();
}

TEST(Mixer, TypeChangesSpreadThePairsOverTheOutputs) {
    EngineRig rig(2, 256, 2, 0);
    EXPECT_EQ(rig.mixer->SetMixerType(MIXERTYPE_STEREO, 2), KWE_NOCHANGE);
    // Six channels make three pairs, with masks 0x3, 0xC and 0x30. Over two outputs the first pair
    // takes output 0, the second output 1, and the third, having no output of its own, shares the
    // last one.
    ASSERT_EQ(rig.mixer->SetMixerType(MIXERTYPE_SURROUND, 6), S_OK);
    EXPECT_EQ(rig.Master()->FindOutput(0x3), rig.Hw(0));
    EXPECT_EQ(rig.Master()->FindOutput(0xC), rig.Hw(1));
    EXPECT_EQ(rig.Master()->FindOutput(0x30), rig.Hw(1));
    // The master has one routing word for each pair, so the count is 3 and routing[2] belongs to
    // mask 0x30.
    DWORD routing[7], count = 0;
    ASSERT_EQ(rig.mixer->GetMainBusRouting(routing, &count), S_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(routing[2], 1u);
    ASSERT_EQ(rig.mixer->SetMixerType(MIXERTYPE_STEREO, 2), S_OK);
    // Going back to stereo must drop the routes of the pairs that no longer exist, not just stop
    // using them.
    EXPECT_EQ(rig.Master()->FindOutput(0xC), nullptr);
    EXPECT_EQ(rig.Master()->FindOutput(0x30), nullptr);
    // The type cannot change once audio is prepared. The bit is set by hand, so this tests the
    // check itself and not a real preparation.
    rig.mixer->SetStateBits(KWMIXER_AUDIO_PREPARED, true);
    EXPECT_EQ(rig.mixer->SetMixerType(MIXERTYPE_SURROUND, 6), E_UNEXPECTED);
    rig.mixer->SetStateBits(KWMIXER_AUDIO_PREPARED, false);
}

TEST(Mixer, SmallConfigurationOperations) {
    EngineRig rig;
    EXPECT_EQ(rig.mixer->GetMetronomeMute(), S_FALSE);
    rig.mixer->SetMetronomeMute(TRUE);
    EXPECT_EQ(rig.mixer->GetMetronomeMute(), S_OK);
    rig.mixer->SetMetronomeMute(FALSE);
    EXPECT_EQ(rig.mixer->GetMetronomeMute(), S_FALSE);
    LONGLONG v = 0;
    EXPECT_EQ(rig.mixer->GetPref(12, &v), S_FALSE);
    LONG big = 4096;
    // Setting and getting do not mirror each other: this preference is accepted by SetPref while
    // GetPref answers E_NOTIMPL for the same number.
    EXPECT_EQ(rig.mixer->SetPref(4096, &big), S_OK);
    EXPECT_EQ(rig.mixer->GetPref(4096, &big), E_NOTIMPL);
    rig.mixer->SetLength(-1);
    EXPECT_EQ(rig.mixer->GetLength(), -1);
    rig.mixer->SetLength(10000000);
    EXPECT_EQ(rig.mixer->GetLength(), 10000000);
    double rate = 0;
    // The rate is written even though the answer is S_FALSE, so the output value is valid with
    // either code.
    EXPECT_EQ(rig.mixer->GetPlaybackRate(&rate), S_FALSE);
    EXPECT_EQ(rate, 1.0);
    // The read buffer has room for all 300 characters, so the cut to 259 comes from the mixer,
    // whose names take 260 bytes with the terminator.
    std::string longName(300, 'x');
    rig.mixer->SetName(longName.c_str());
    char name[400];
    rig.mixer->GetName(name, sizeof(name));
    EXPECT_EQ(std::strlen(name), 259u);
}

// A driver manager whose ports are a test device's: the mixer's third kind of source.
class ManagerOverDevice : public KwComObject<IKWAudioDriverManager> {
public:
    // The manager holds the device until its protected destructor runs, so it must be created on
    // the heap and ended through Release. Apart from QueryInterface and the two port enumerations,
    // its own methods answer E_NOTIMPL, and the mixer's Init has to succeed regardless.
    explicit ManagerOverDevice(KwTestAudioDevice* device) : device_(device) { device_->AddRef(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWAudioDriverManager);
    }
    HRESULT STDMETHODCALLTYPE SetSettings(HKWMETRIC) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RegisterDrivers(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved1() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved2() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved7() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved11() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved12() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved13() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOutPortsClock(IKWClock*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetNotify(KWAUDIODRVNOTIFY, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumDriverClasses(IEnumKWAudioDriverClass**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved14() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumInPorts(IEnumKWAudioInPort** out) override { return device_->EnumInPorts(out); }
    HRESULT STDMETHODCALLTYPE EnumOutPorts(IEnumKWAudioOutPort** out) override { return device_->EnumOutPorts(out); }

protected:
    ~ManagerOverDevice() override { device_->Release(); }

private:
    KwTestAudioDevice* device_;
};

TEST(Mixer, AMixerOverADriverManagerTakesEveryPortAndAnswersForItsSource) {
    auto* device = new KwTestAudioDevice(2, 256, 2);
    device->AddRef();
    auto* manager = new ManagerOverDevice(device);
    manager->AddRef();
    KwMixer* mixer = MixerObj_ConstructWithDriverManager(nullptr, manager, nullptr);
    ASSERT_NE(mixer, nullptr);
    ASSERT_EQ(MixerObj_Init(mixer, MIXERTYPE_STEREO, 2, 0), S_OK);
    EXPECT_EQ(mixer->HardwareBuses().size(), 2u);
    EXPECT_EQ(mixer->RecordPorts().size(), 2u);
    // Its source by interface; what it does not hold is the audio system's to answer (none here).
    IUnknown* got = nullptr;
    ASSERT_EQ(mixer->QueryAudioInterface(IID_IKWAudioDriverManager, reinterpret_cast<void**>(&got)), S_OK);
    EXPECT_EQ(got, static_cast<IUnknown*>(manager));
    got->Release();
    // A non-null start value shows that a failed query really writes null.
    got = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(mixer->QueryAudioInterface(IID_IKWAudioDevice, reinterpret_cast<void**>(&got)), E_NOINTERFACE);
    EXPECT_EQ(got, nullptr);

    // The input ports one by one, skipped, from the start again and cloned at the start.
    IEnumKWMixerOut* ports = nullptr;
    ASSERT_EQ(mixer->EnumInputPorts(&ports), S_OK);
    IKWMixerOut* items[3] = {};
    ULONG fetched = 9;
    // Asking for three of two ports still gives S_OK, so the caller must go by the fetched count;
    // S_FALSE comes only when nothing is left, as in the next call.
    EXPECT_EQ(ports->Next(3, items, &fetched), S_OK);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(items[0], static_cast<IKWMixerOut*>(mixer->RecordPorts()[0]));
    EXPECT_EQ(items[1], static_cast<IKWMixerOut*>(mixer->RecordPorts()[1]));
    items[0]->Release();
    items[1]->Release();
    EXPECT_EQ(ports->Next(1, items, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    ports->Reset();
    ports->Skip(1);
    ASSERT_EQ(ports->Next(1, items, nullptr), S_OK);
    EXPECT_EQ(items[0], static_cast<IKWMixerOut*>(mixer->RecordPorts()[1]));
    items[0]->Release();
    // The original has just been read to its end. The clone must still deliver port 0, so it
    // starts afresh and does not copy the position.
    IEnumKWMixerOut* copy = nullptr;
    ASSERT_EQ(ports->Clone(&copy), S_OK);
    ASSERT_EQ(copy->Next(1, items, nullptr), S_OK);
    EXPECT_EQ(items[0], static_cast<IKWMixerOut*>(mixer->RecordPorts()[0]));
    items[0]->Release();
    copy->Release();
    ports->Release();
    MixerObj_Destroy(mixer);
    manager->Release();
    device->Release();
}

TEST(Mixer, StateQueriesSyncSourceAndTheCachedClockPosition) {
    EngineRig rig;
    // Started satisfies just the combined test, monitoring satisfies that and its own, and the
    // preview bit answers to the third test alone.
    struct {
        DWORD bits;
        HRESULT s80or100, s100, s1000;
    } const cases[] = {
        {0, S_FALSE, S_FALSE, S_FALSE},
        {KWMIXER_STARTED, S_OK, S_FALSE, S_FALSE},
        {KWMIXER_MONITORING, S_OK, S_OK, S_FALSE},
        {KWMIXER_PREVIEW_HOLDS, S_FALSE, S_FALSE, S_OK},
    };
    for (const auto& c : cases) {
        // SetStateBits changes only the bits it is given, so the previous case's bits have to be
        // cleared first or they would add up.
        rig.mixer->SetStateBits(KWMIXER_STARTED | KWMIXER_MONITORING | KWMIXER_PREVIEW_HOLDS, false);
        rig.mixer->SetStateBits(c.bits, true);
        EXPECT_EQ(rig.mixer->TestState80or100(), c.s80or100) << c.bits;
        EXPECT_EQ(rig.mixer->TestState100(), c.s100) << c.bits;
        EXPECT_EQ(rig.mixer->TestState1000(), c.s1000) << c.bits;
    }
    rig.mixer->SetStateBits(KWMIXER_STARTED | KWMIXER_MONITORING | KWMIXER_PREVIEW_HOLDS, false);
    IUnknown* device = nullptr;
    ASSERT_EQ(rig.mixer->QueryAudioInterface(IID_IKWAudioDevice, reinterpret_cast<void**>(&device)), S_OK);
    EXPECT_EQ(device, static_cast<IUnknown*>(rig.device));
    device->Release();

    void* source = reinterpret_cast<void*>(1);
    EXPECT_EQ(rig.mixer->QuerySyncSource(&source), E_NOINTERFACE);
    EXPECT_EQ(source, nullptr);
    EXPECT_EQ(rig.mixer->SetSyncSource(rig.device), S_OK);  // kept with a reference, let go with the mixer
    EXPECT_EQ(rig.mixer->ServiceTimer(), S_OK);              // no timer: nothing to do

    // The clock follows the first output whose play path is open; its position is cached.
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Play(0);
    rig.Pull(256, 2);
    void* sync = nullptr;
    ASSERT_EQ(rig.mixer->CreateSyncObject(&sync), S_OK);
    // The call may succeed and still return no object, hence the null check before the release.
    if (sync) static_cast<IUnknown*>(sync)->Release();
    EXPECT_EQ(rig.mixer->ClockBus(), rig.Hw());
    LONGLONG now = -1, cached = -1;
    ASSERT_EQ(rig.mixer->GetClockPosition(&now), S_OK);
    EXPECT_GT(now, 0);
    // The cached value is the one the call just above stored, so the order matters. Nothing is
    // pulled in between, which is why the two must be equal.
    ASSERT_EQ(rig.mixer->GetClockPositionCached(&cached), S_OK);
    EXPECT_EQ(cached, now);
}

TEST(Mixer, TheDriverModelAndNameComeFromTheDevice) {
    EngineRig rig;
    AUDIODRVMODEL model = 0;
    // Eight bytes hold seven characters and the terminator, so a longer name arrives cut but still
    // terminated.
    char name[8] = {};
    ASSERT_EQ(rig.mixer->GetDriverModelandName(&model, name, sizeof name), S_OK);
    EXPECT_EQ(model, 99);
    EXPECT_STREQ(name, "Test De");
}

// A mixer over a whole driver class holds and opens the class, plays through its ports,
// answers every class event with 0, and lets the class go when it is destroyed.
TEST(Mixer, AMixerOverADriverClassPlaysThroughItsPortsAndLetsItGo) {
    auto* driverClass = new KwTestDriverClass(2);
    driverClass->AddRef();
    KwMixer* mixer = KwMixer::ConstructForClass(driverClass);
    mixer->AddRef();
    ASSERT_EQ(mixer->Init(MIXERTYPE_STEREO, 4, 1), S_OK);
    EXPECT_EQ(driverClass->Held(), 1);
    EXPECT_EQ(driverClass->Opens(), 1);
    ASSERT_EQ(mixer->HardwareBuses().size(), 2u);
    EXPECT_EQ(mixer->NumBusTypePorts(BUSTYPE_SUB), 1);
    AUDIODRVMODEL model = 0;
    char name[32] = {};
    EXPECT_EQ(mixer->GetDriverModelandName(&model, name, sizeof name), S_OK);
    EXPECT_EQ(model, AUDIODRV_MULTIPORT);
    EXPECT_STREQ(name, "Test Class");
    for (DWORD code : {0u, 1u, 13u, 15u, 16u, 0xFFFFFFFFu}) EXPECT_EQ(driverClass->Fire(code, 0x1234), S_OK) << code;
    // The last reference destroys the mixer, which must close the class and drop its hold. The
    // final Release returning 0 then proves that no reference was left behind.
    EXPECT_EQ(mixer->Release(), 0u);
    EXPECT_EQ(driverClass->Held(), 0);
    EXPECT_EQ(driverClass->Opens(), 0);
    EXPECT_EQ(driverClass->Release(), 0u);
}

// A class that will not open fails Init with its answer and is not left held.
TEST(Mixer, AClassThatWillNotOpenIsNotLeftHeld) {
    auto* driverClass = new KwTestDriverClass(1, E_FAIL);
    driverClass->AddRef();
    KwMixer* mixer = KwMixer::ConstructForClass(driverClass);
    mixer->AddRef();
    EXPECT_EQ(mixer->Init(MIXERTYPE_STEREO, 2, 0), E_FAIL);
    // This is checked while the mixer still exists, so it is the failed Init that lets the class
    // go, not the destructor.
    EXPECT_EQ(driverClass->Held(), 0);
    EXPECT_TRUE(mixer->HardwareBuses().empty());
    EXPECT_EQ(mixer->Release(), 0u);
    EXPECT_EQ(driverClass->Release(), 0u);
}

TEST(Mixer, TheDevicesInputPortsAreKeptInOrderAndRecordOnTheTestClock) {
    EngineRig rig(1, 256, 2, 0, MIXERTYPE_STEREO, 2);
    ASSERT_EQ(rig.mixer->InputPorts().size(), 2u);
    char name[32] = {};
    // The name is chosen by either of two indexes, with -1 for the one not used. Index 2 is past
    // the two ports and gives S_FALSE.
    ASSERT_EQ(rig.mixer->GetInputPortName(name, sizeof name, 1, -1), S_OK);
    EXPECT_STREQ(name, "Test In 2");
    ASSERT_EQ(rig.mixer->GetInputPortName(name, sizeof name, -1, 0), S_OK);
    EXPECT_STREQ(name, "Test In 1");
    EXPECT_EQ(rig.mixer->GetInputPortName(name, sizeof name, 2, 2), S_FALSE);

    // The port hands recorded blocks of at most one buffer to its client, at contiguous positions.
    struct Recorder {
        std::vector<float> samples;
        std::vector<DWORD> blocks;
        static LONG Callback(IKWAudioInPort*, DWORD code, void* context, DWORD, void* data, DWORD frames) {
            auto* r = static_cast<Recorder*>(context);
            if (code != KWINPORTCB_BLOCK) return 1;
            const float* s = static_cast<const float*>(data);
            // Frames are interleaved stereo, so a block holds frames * 2 floats. They are copied
            // because the block is handed back for reuse by the return value.
            r->samples.insert(r->samples.end(), s, s + frames * 2);
            r->blocks.push_back(frames);
            return KWINPORTCB_REQUEUE;
        }
    } recorder;
    IKWAudioInPort* port = rig.mixer->InputPorts()[1];
    const WAVEFORMATEX format = TestFloatFormat(2, 44100);
    // The length is in 100-ns units: 100000 is 10 ms, or 441 frames at 44,100 a second.
    ASSERT_EQ(port->Open(&format, 100000, &Recorder::Callback, &recorder), S_OK);  // 10 ms
    ASSERT_EQ(port->Start(), S_OK);
    // The blocks are delivered inside this call, so no wait is needed before checking. 1000 frames
    // come as 441, 441 and a remainder of 118, which is handed over without waiting for a full
    // buffer.
    rig.device->InPort(1)->Advance(1000);
    EXPECT_EQ(recorder.blocks, (std::vector<DWORD>{441, 441, 118}));
    ASSERT_EQ(recorder.samples.size(), 2000u);
    for (LONGLONG i = 0; i < 1000; ++i) {
        ASSERT_EQ(recorder.samples[size_t(i) * 2], KwTestInPort::Source(i, 0));
        ASSERT_EQ(recorder.samples[size_t(i) * 2 + 1], KwTestInPort::Source(i, 1));
    }
    EXPECT_EQ(rig.device->InPort(1)->Requeued(), 3);
    LONGLONG at = 0;
    port->GetPosition(&at);
    EXPECT_EQ(at, 1000);
    EXPECT_EQ(port->Close(), S_OK);
}

TEST(Mixer, TheMetronomeMovesToThePreviewWhateverTheFlagSays) {
    EngineRig rig(1, 256, 2, 2);
    rig.Sub(1)->SetMetronomeCarrier(TRUE);
    ASSERT_EQ(rig.mixer->SetMetronomeOnPreview(FALSE), S_OK);
    EXPECT_TRUE(rig.mixer->PreviewBus()->Has(KWBUS_METRONOME));
    // The carrier set on sub 1 must be cleared as well, so that the metronome is not heard on two
    // buses.
    for (KwBusNode* b : rig.mixer->MasterBuses()) EXPECT_FALSE(b->Has(KWBUS_METRONOME));
}

TEST(Mixer, LoopPointsAreRaisedToTheShortestLoopAndReachTheOutputs) {
    EngineRig rig;
    rig.Prepare();
    _tag_looppoint loop = TestLoop(1000, 0);
    // 5000 units are 0.5 ms, below the shortest loop of 10000, or 1 ms. The raised length is
    // written back into the caller's structure as well as stored.
    loop.timeLength = 5000;
    ASSERT_EQ(rig.mixer->SetLoopPoints(0, &loop), S_OK);
    EXPECT_EQ(loop.timeLength, 10000);
    _tag_looppoint got{};
    rig.mixer->GetLoopPoints(&got);
    EXPECT_EQ(got.timeLength, 10000);
    EXPECT_EQ(got.sampleStart, 1000);
    rig.Hw()->GetLoopPoints(&got);
    EXPECT_EQ(got.sampleStart, 1000);
    // At 44,100 frames a second 1 ms is 44.1 frames, which is kept as 44.
    EXPECT_EQ(got.sampleLength, 44);
    // A bus reports the loop of the output it plays through.
    rig.Master()->GetLoopPoints(&got);
    EXPECT_EQ(got.sampleLength, 44);
    bool told = false;
    for (LONG m : rig.client.messages) told |= m == MIXCB_LOOP;
    EXPECT_TRUE(told);
}

TEST(Mixer, FillRatiosNeverPassTheCallersCapacity) {
    // Three open outputs, room for two: the third slot is the caller's and stays untouched.
    EngineRig rig(3, 256, 2, 2);
    // The master plays into output 0, so sending the sub buses to outputs 1 and 2 puts all three
    // outputs in use.
    const DWORD toOutputs[] = {1, 2};
    ASSERT_EQ(rig.mixer->SetSubBusRouting(toOutputs, 2), S_OK);
    rig.Play();
    // -1 cannot be mistaken for a fill ratio, so a slot that was written can be told from one that
    // was not.
    double ratios[3] = {-1.0, -1.0, -1.0};
    DWORD count = 99;
    ASSERT_EQ(rig.mixer->GetCirbufFillRatios(ratios, 2, &count), S_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_GE(ratios[0], 0.0);
    EXPECT_GE(ratios[1], 0.0);
    EXPECT_EQ(ratios[2], -1.0);
    ASSERT_EQ(rig.mixer->GetCirbufFillRatios(ratios, 3, &count), S_OK);
    EXPECT_EQ(count, 3u);
    // A capacity of zero is a valid request: it succeeds with a count of 0.
    ASSERT_EQ(rig.mixer->GetCirbufFillRatios(ratios, 0, &count), S_OK);
    EXPECT_EQ(count, 0u);
}

}  // namespace
