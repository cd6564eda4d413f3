// The mixer's driver source: a mixer over a whole driver class runs its play steps through
// the class, and a mixer moves onto other hardware that its audio system names, with its
// buses routed afresh and the old source let go.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "kernel/engine/system/audiosystem.h"
#include "kernel/engine/tests/fakeaudiosystem.h"
#include "kernel/engine/tests/enginerig.h"

namespace {

// One choice of hardware: it answers its device or its class.
class FakeDriverModel : public KwComObject<IMixerDriverModel> {
public:
    FakeDriverModel(IKWAudioDevice* device, IKWAudioDriverClass* driverClass)
        : device_(device), class_(driverClass) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IMixerDriverModel);
    }
    HRESULT STDMETHODCALLTYPE QueryAudioInterface(REFIID iid, void** out) override {
        *out = nullptr;
        IUnknown* found = iid == IID_IKWAudioDevice ? static_cast<IUnknown*>(device_)
                          : iid == IID_IKWAudioDriverClass ? static_cast<IUnknown*>(class_)
                                                           : nullptr;
        if (!found) return E_NOINTERFACE;
        found->AddRef();
        *out = found;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetName(char*, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetEnabled(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsDisabled() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetModel(AUDIODRVMODEL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPortCounts(int*, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved10(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved11(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved12(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved13(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPreviewPort(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPreviewPort(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPortName(LONG, BOOL, char*, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindPortIndex(LONG*, BOOL, const char*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SelectMIDIDriver(EMIDIDRVMODEL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSelectedMIDIDriver(EMIDIDRVMODEL*, char*, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMIDIDriver(LONG, EMIDIDRVMODEL*, char*, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateMixer(IKWMixer**, LONG, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumInPorts(IEnumKWAudioInPort**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumOutPorts(IEnumKWAudioOutPort**) override { return E_NOTIMPL; }

private:
    IKWAudioDevice* device_;
    IKWAudioDriverClass* class_;
};

// An audio system that knows a few driver models by name.
class FakeAudioSystem : public KwFakeAudioSystemBase {
public:
    std::map<std::string, std::pair<IKWAudioDevice*, IKWAudioDriverClass*>> models;
    HRESULT STDMETHODCALLTYPE GetDriverModel(AUDIODRVMODEL, const char* name, IMixerDriverModel** out) override {
        *out = nullptr;
        auto it = models.find(name ? name : "");
        if (it == models.end()) return static_cast<HRESULT>(0x8004E00Au);
        auto* m = new FakeDriverModel(it->second.first, it->second.second);
        m->AddRef();
        *out = m;
        return S_OK;
    }
};

// A reference count as it stands (one taken and given back).
ULONG RefsOf(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

IKWAudioOutPort* PortOf(KwHardwareBus* bus) {
    IKWAudioOutPort* port = nullptr;
    bus->GetOutputPort(&port);
    if (port) port->Release();
    return port;
}

TEST(MixerSource, AClassMixerRunsItsPlayStepsThroughTheClass) {
    auto* driverClass = new KwTestDriverClass(1);
    driverClass->AddRef();
    KwMixer* mixer = KwMixer::ConstructForClass(driverClass);
    mixer->AddRef();
    ASSERT_EQ(mixer->Init(MIXERTYPE_STEREO, 2, 0), S_OK);
    const WAVEFORMATEX device = TestFloatFormat(2);
    mixer->SetDeviceAudioFormat(&device, FALSE);
    LONGLONG latency = 256 * 10000000LL / 44100 + 1;  // one device buffer of 256 frames
    mixer->SetPref(6, &latency);
    TestClient client;
    client.weights[mixer->MasterBuses()[0]] = 1.0f;
    WAVEFORMATEX f = TestFloatFormat(2);
    ASSERT_EQ(mixer->PreparePlay(&TestClient::Callback, &f, &client), S_OK);
    const LONGLONG at = SamplesToTime(1000);
    ASSERT_EQ(mixer->OpenPlay(at), S_OK);
    ASSERT_EQ(mixer->CuePlay(at), S_OK);
    ASSERT_EQ(mixer->StartPlay(at), S_OK);
    KwTestOutPort* port = driverClass->Port(0);
    port->ClearCaptured();
    port->Advance(256);
    EXPECT_EQ(port->Captured(), Expected(Range(1000, 1256), 1.0f));
    ASSERT_EQ(mixer->StopPlay(), S_OK);
    ASSERT_EQ(mixer->ClosePlay(), S_OK);
    const std::string time = std::to_string(at);
    EXPECT_EQ(driverClass->steps,
              (std::vector<std::string>{"Start", "PauseOutput@" + time, "StartOutput@" + time, "StopOutput", "Stop"}));

    // The combined play and record steps start and stop the class as well.
    driverClass->steps.clear();
    ASSERT_EQ(mixer->StartPlayRecord(0), S_OK);
    ASSERT_EQ(mixer->StopPlayRecord(), S_OK);
    EXPECT_EQ(driverClass->steps, (std::vector<std::string>{"StartOutput@0", "StopOutput"}));
    mixer->UnprepareAll();
    EXPECT_EQ(mixer->Release(), 0u);
    EXPECT_EQ(driverClass->Release(), 0u);
}

struct SourceRig : EngineRig {
    FakeAudioSystem* system;
    KwTestAudioDevice* other;  // two outputs

    SourceRig() : EngineRig(1, 256, 4, 2, MIXERTYPE_SURROUND) {
        system = new FakeAudioSystem();
        system->AddRef();
        other = new KwTestAudioDevice(2, 256);
        other->AddRef();
        system->models["Other"] = {other, nullptr};
        mixer->SetAudioSystem(system);
    }
    ~SourceRig() {
        system->Release();
        other->Release();
    }
};

TEST(MixerSource, MovingToAnotherDeviceRebuildsTheOutputsAndRoutesAfresh) {
    SourceRig rig;
    IKWMixerIn* fx = nullptr;
    ASSERT_EQ(rig.mixer->AddFXBus(2, &fx), S_OK);
    const DWORD subs[2] = {0, 0x80000000u};  // sub bus 1 straight to the output
    ASSERT_EQ(rig.mixer->SetSubBusRouting(subs, 2), S_OK);
    ASSERT_EQ(RefsOf(rig.device), 2u);  // the rig's and the mixer's

    ASSERT_EQ(rig.mixer->SetDriverModelandName(AUDIODRV_CLASSIC, "Other", 0), S_OK);
    ASSERT_EQ(rig.mixer->HardwareBuses().size(), 2u);
    EXPECT_EQ(PortOf(rig.Hw(0)), rig.other->Port(0));
    EXPECT_EQ(PortOf(rig.Hw(1)), rig.other->Port(1));
    EXPECT_EQ(rig.Hw(1)->GetId(), 1);
    DWORD routing[8] = {}, count = 0;
    ASSERT_EQ(rig.mixer->GetMainBusRouting(routing, &count), S_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(routing[0], 0u);
    EXPECT_EQ(routing[1], 1u);
    ASSERT_EQ(rig.mixer->GetSubBusRouting(routing, &count), S_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(routing[0], 0x80000000u);
    EXPECT_EQ(routing[1], 0x80000000u);
    EXPECT_EQ(rig.mixer->GetPreviewPort(), 0);
    EXPECT_TRUE(rig.Hw(0)->CarriesPreview());
    LONG target = -1;
    EXPECT_EQ(rig.mixer->GetFXBusAssignment(fx->GetId(), &target), S_OK);
    EXPECT_EQ(target, 2);  // FX buses keep their outputs
    fx->Release();
    AUDIODRVMODEL model = 0;
    char name[32] = {};
    EXPECT_EQ(rig.mixer->GetDriverModelandName(&model, name, sizeof name), S_OK);
    EXPECT_STREQ(name, "Test Device");
    // The old device is let go: released and no longer held.
    EXPECT_EQ(RefsOf(rig.device), 1u);
    EXPECT_EQ(rig.device->IsFree(), 1);
    EXPECT_EQ(rig.other->IsFree(), 0);

    // The new outputs play.
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Play(300);
    rig.other->Port(0)->ClearCaptured();
    rig.other->Port(0)->Advance(256);
    EXPECT_EQ(rig.other->Port(0)->Captured(), Expected(Range(300, 556), 1.0f));
}

// The MIDI outputs' workers ask the mixer where play is while the control thread moves it to
// another device and back: they never read a bus or record port that the move let go.
TEST(MixerSource, ThePlayTimeIsReadWhileTheMixerMovesBetweenDevices) {
    SourceRig rig;
    rig.system->models["Home"] = {rig.device, nullptr};
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            LONGLONG time = -1;
            const HRESULT hr = rig.mixer->GetPlayTime(&time);
            if (hr != S_OK && hr != S_FALSE) ADD_FAILURE() << "GetPlayTime failed: " << hr;
            reads.fetch_add(1);
        }
    });
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(rig.mixer->SetDriverModelandName(AUDIODRV_CLASSIC, i % 2 ? "Home" : "Other", 0), S_OK) << i;
        const long seen = reads.load();
        // Each move overlaps the reader's calls.
        for (int wait = 0; wait < 2000 && reads.load() < seen + 2; ++wait) std::this_thread::yield();
    }
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 60);
    ASSERT_EQ(rig.mixer->HardwareBuses().size(), 1u);  // back on the rig's own device
}

TEST(MixerSource, AMoveThatCannotBeMadeLeavesTheMixerAsItWas) {
    SourceRig rig;
    KwHardwareBus* before = rig.Hw(0);
    // Refused before the mixer is initialised and while it is prepared.
    KwMixer* fresh = KwMixer::ConstructForDevice(rig.other);
    fresh->AddRef();
    fresh->SetAudioSystem(rig.system);
    EXPECT_EQ(fresh->SetDriverModelandName(AUDIODRV_CLASSIC, "Other", 0), E_UNEXPECTED);
    fresh->Release();
    rig.Prepare();
    EXPECT_EQ(rig.mixer->SetDriverModelandName(AUDIODRV_CLASSIC, "Other", 0), E_UNEXPECTED);
    rig.mixer->UnprepareBuses();
    // A name the system does not know: its answer.
    EXPECT_EQ(rig.mixer->SetDriverModelandName(AUDIODRV_CLASSIC, "Nowhere", 0), static_cast<HRESULT>(0x8004E00Au));
    // A device without outputs: nothing to route the master into.
    auto* empty = new KwTestAudioDevice(0, 256);
    empty->AddRef();
    rig.system->models["Empty"] = {empty, nullptr};
    EXPECT_EQ(rig.mixer->SetDriverModelandName(AUDIODRV_CLASSIC, "Empty", 0), E_UNEXPECTED);
    EXPECT_EQ(empty->IsFree(), 1);
    EXPECT_EQ(RefsOf(empty), 1u);
    empty->Release();
    ASSERT_EQ(rig.mixer->HardwareBuses().size(), 1u);
    EXPECT_EQ(rig.Hw(0), before);
    EXPECT_EQ(rig.Master()->FindOutput(0x3), before);
    EXPECT_EQ(rig.device->IsFree(), 0);
}

TEST(MixerSource, TheSurroundModelGivesTheDeviceItsBufferTimeAndSpeakerMask) {
    SourceRig rig;  // four channels
    ASSERT_EQ(rig.mixer->SetDriverModelandName(AUDIODRV_SURROUND, "Other", 0), S_OK);
    EXPECT_EQ(rig.other->GetDeviceValue(), 0x33u);
}

TEST(MixerSource, NotificationsRunDownTheBusesToTheOutputs) {
    SourceRig rig;
    // A mixer on a device: the device contract has no notification to hand it to.
    EXPECT_EQ(rig.mixer->NotifyNodes(1, FALSE, 2), E_NOTIMPL);
    auto* driverClass = new KwTestDriverClass(2);
    driverClass->AddRef();
    KwMixer* mixer = KwMixer::ConstructForClass(driverClass);
    mixer->AddRef();
    ASSERT_EQ(mixer->Init(MIXERTYPE_STEREO, 2, 2), S_OK);
    EXPECT_EQ(mixer->NotifyNodes(1, FALSE, 2), S_OK);
    EXPECT_EQ(mixer->NotifyNodes(1, TRUE, 2), E_NOTIMPL);
    // With the program's notification callback the hardware buses at the end of the way hand
    // it over, with the stored context, and its answer comes back.
    struct Heard {
        std::vector<std::pair<IUnknown*, ULONG_PTR>> calls;
        static HRESULT Callback(IUnknown* from, DWORD code, void* context, ULONG_PTR a, ULONG_PTR) {
            auto* self = static_cast<Heard*>(context);
            self->calls.emplace_back(from, a);
            return code == 7 ? S_FALSE : S_OK;
        }
    } heard;
    ASSERT_EQ(mixer->SetNotifyCallback(&Heard::Callback, &heard), S_OK);
    EXPECT_EQ(mixer->NotifyNodes(1, FALSE, 2), S_OK);
    ASSERT_FALSE(heard.calls.empty());
    for (const auto& [from, value] : heard.calls) {
        EXPECT_EQ(static_cast<IKWMixerIn*>(from)->GetKind(), BUSTYPE_HARDWARE);
        EXPECT_EQ(value, 2u);
    }
    EXPECT_EQ(mixer->NotifyNodes(7, FALSE, 0), S_FALSE);
    ASSERT_EQ(mixer->SetNotifyCallback(nullptr, nullptr), S_OK);
    heard.calls.clear();
    EXPECT_EQ(mixer->NotifyNodes(1, FALSE, 2), S_OK);
    EXPECT_TRUE(heard.calls.empty());
    EXPECT_EQ(mixer->Release(), 0u);
    EXPECT_EQ(driverClass->Release(), 0u);
}

}  // namespace
