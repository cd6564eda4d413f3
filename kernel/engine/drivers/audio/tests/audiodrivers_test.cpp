// The driver manager and the wave classes: registration order and names, the plug-in scan
// (good, missing entry point, failing and faulting entry points, a file that is no library),
// enumerators, device acquisition counts, the class's open/start/stop callbacks, the
// multimedia error mapping and the detail lines of a device that would not open.
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/engine/drivers/audio/tests/drvtesthelp.h"
#include "kernel/foundation/errors.h"

using namespace drvtest;

namespace {

struct Manager {
    IKWAudioDriverManager* m = nullptr;
    explicit Manager(DWORD flags, HRESULT* registered = nullptr) {
        EXPECT_EQ(DrvMgr_Create(&m), S_OK);
        m->SetSettings(nullptr);
        const HRESULT hr = m->RegisterDrivers(flags);
        if (registered) *registered = hr;
    }
    ~Manager() { m->Release(); }
    std::vector<std::string> ClassNames() {
        std::vector<std::string> names;
        IEnumKWAudioDriverClass* e = nullptr;
        EXPECT_EQ(m->EnumDriverClasses(&e), S_OK);
        IKWAudioDriverClass* c = nullptr;
        while (e->Next(1, &c, nullptr) == S_OK) {
            char name[260] = {};
            c->GetName(name, sizeof name);
            AUDIODRVMODEL model = -1;
            c->GetModel(&model);
            names.push_back(std::to_string(model) + ":" + name);
            c->Release();
        }
        e->Release();
        return names;
    }
    std::vector<std::string> OutPortNames() {
        IEnumKWAudioOutPort* ports = nullptr;
        EXPECT_EQ(m->EnumOutPorts(&ports), S_OK);
        auto names = PortNames(ports);
        ports->Release();
        return names;
    }
};

constexpr DWORD kAllBuiltIn = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x100;

TEST(AudioDriverManager, ListsTheBuiltInClassesInOrderThenTheGoodPlugInOnly) {
    VirtualAudio audio;
    HRESULT hr = E_FAIL;
    Manager manager(kAllBuiltIn, &hr);
    EXPECT_EQ(hr, S_OK);
    // No WDM or multi-channel device here; the surround mapper plays the wave mapper. The
    // plug-in was initialised once and the libraries without a usable entry point (or no
    // library at all) are left out.
    EXPECT_EQ(manager.ClassNames(),
              (std::vector<std::string>{"0:Microsoft Sound Mapper", "11:Surround Mapper",
                                        "1:Windows Classic Wave Driver", "6:", "3:Test Audio Driver #1"}));
    // The plug-in's ports fail to enumerate: it contributes none. The surround class, being
    // a mapper class too, lists the mapper's port besides its device.
    EXPECT_EQ(manager.OutPortNames(), (std::vector<std::string>{"Wave Mapper", "Wave Mapper", "Card A", "Card A"}));
}

TEST(AudioDriverManager, AFaultingPlugInIsRememberedAndTheNextScanStillWorks) {
    VirtualAudio audio;
    Manager first(0);
    Manager second(0);
    EXPECT_EQ(second.ClassNames(), (std::vector<std::string>{"3:Test Audio Driver #1"}));
    const char* faults = std::getenv("KW_TESTDRIVER_FAULTS");
    ASSERT_NE(faults, nullptr) << "the faulting entry point was called";
    EXPECT_STREQ(faults, "1") << "and only once in this process";
}

TEST(AudioDriverManager, WithoutAnyDeviceTheMapperPlaysThroughTheNullPort) {
    NoAudio none;
    HRESULT hr = E_FAIL;
    Manager manager(0x1 | 0x2 | 0x8 | 0x10, &hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(manager.ClassNames(),
              (std::vector<std::string>{"0:Microsoft Sound Mapper", "3:Test Audio Driver #1"}));
    EXPECT_EQ(manager.OutPortNames(), (std::vector<std::string>{"Null Wave Mapper"}));
}

// The mapper's port keeps its name for the settings; the user is shown the device behind it.
// Other ports, and every port on a machine without devices, have no second name.
TEST(AudioDriverManager, TheMapperIsShownByItsDeviceWhileKeepingItsName) {
    struct Case {
        const char* port;
        BOOL input;
        BOOL shown;
        const char* text;
    };
    const Case cases[] = {
        {"Wave Mapper", FALSE, TRUE, "Default (Card A)"},
        {"Wave Mapper", TRUE, TRUE, "Default (Card A)"},
        {"Card A", FALSE, FALSE, "untouched"},
        {"Null Wave Mapper", FALSE, FALSE, "untouched"},
        {"", FALSE, FALSE, "untouched"},
    };
    {
        VirtualAudio audio;
        Manager manager(0x1);
        EXPECT_EQ(manager.OutPortNames(), (std::vector<std::string>{"Wave Mapper"}));
        for (const Case& c : cases) {
            char text[64] = "untouched";
            EXPECT_EQ(KwWaveMapper_GetDisplayName(c.port, c.input, text, sizeof text), c.shown) << c.port;
            EXPECT_STREQ(text, c.text) << c.port;
        }
        // A short buffer gets what fits, terminated.
        char small[9] = {};
        EXPECT_TRUE(KwWaveMapper_GetDisplayName("Wave Mapper", FALSE, small, sizeof small));
        EXPECT_STREQ(small, "Default ");
    }
    NoAudio none;
    char text[64] = "untouched";
    EXPECT_FALSE(KwWaveMapper_GetDisplayName("Wave Mapper", FALSE, text, sizeof text));
    EXPECT_STREQ(text, "untouched");
}

TEST(AudioDriverManager, EnumeratorsWalkEveryClassAndSkipByTakingItems) {
    VirtualAudio audio;
    Manager manager(0x1 | 0x2);
    IEnumKWAudioDriverClass* classes = nullptr;
    ASSERT_EQ(manager.m->EnumDriverClasses(&classes), S_OK);
    EXPECT_EQ(classes->Skip(0), S_FALSE);
    EXPECT_EQ(classes->Skip(2), S_OK);
    EXPECT_EQ(classes->Skip(3), S_FALSE);  // the plug-in, then nothing
    IEnumKWAudioDriverClass* clone = nullptr;
    EXPECT_EQ(classes->Clone(&clone), E_NOTIMPL);
    classes->Reset();
    IKWAudioDriverClass* c = nullptr;
    ASSERT_EQ(classes->Next(1, &c, nullptr), S_OK);
    AUDIODRVMODEL model = -1;
    c->GetModel(&model);
    EXPECT_EQ(model, AUDIODRV_SOUNDMAPPER);
    c->Release();
    classes->Release();

    IEnumKWAudioOutPort* ports = nullptr;
    ASSERT_EQ(manager.m->EnumOutPorts(&ports), S_OK);
    EXPECT_EQ(ports->Skip(1), S_OK);
    IKWAudioOutPort* p = nullptr;
    ASSERT_EQ(ports->Next(1, &p, nullptr), S_OK);
    char name[64] = {};
    p->GetName(name, sizeof name);
    EXPECT_STREQ(name, "Card A");
    p->Release();
    EXPECT_EQ(ports->Next(1, &p, nullptr), S_FALSE);
    ports->Reset();
    EXPECT_EQ(PortNames(ports), (std::vector<std::string>{"Wave Mapper", "Card A"}));
    ports->Release();

    IEnumKWAudioInPort* inputs = nullptr;
    ASSERT_EQ(manager.m->EnumInPorts(&inputs), S_OK);
    IKWAudioInPort* in = nullptr;
    EXPECT_EQ(inputs->Next(1, &in, nullptr), S_FALSE);
    inputs->Release();
}

TEST(AudioDriverManager, AnswersOnlyItsOwnInterfaces) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(DrvMgr_Construct(nullptr, IID_IKWAudioDriverClass, &out, 0), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(DrvMgr_Construct(nullptr, IID_IUnknown, &out, 0), S_OK);
    auto* unknown = static_cast<IUnknown*>(out);
    IKWAudioDriverManager* m = nullptr;
    EXPECT_EQ(unknown->QueryInterface(IID_IKWAudioDriverManager, reinterpret_cast<void**>(&m)), S_OK);
    EXPECT_EQ(m->Reserved7(), E_NOTIMPL);
    m->Release();
    EXPECT_EQ(unknown->Release(), 0u);
}

// --- the wave classes ----------------------------------------------------------------------

struct ClassCase {
    HRESULT (*create)(REFIID, void**);
    const char* name;
};

IKWAudioDriverClass* MakeClass(HRESULT (*create)(REFIID, void**)) {
    IKWAudioDriverClass* c = nullptr;
    if (FAILED(create(IID_IKWAudioDriverClass, reinterpret_cast<void**>(&c)))) return nullptr;
    return c;
}

TEST(WaveDriverClass, ClassesWithNothingToCoverAreNotMade) {
    VirtualAudio audio;
    for (auto create : {WaveDrvClass_CreateEmulatedWdm, WaveDrvClass_CreateMultiPort}) {
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(create(IID_IKWAudioDriverClass, &out), E_OUTOFMEMORY);
        EXPECT_EQ(out, nullptr);
    }
    NoAudio none;
    for (auto create : {WaveDrvClass_CreateClassic, WaveDrvClass_CreateStereo, WaveDrvClass_CreateSurroundMapper})
        EXPECT_EQ(MakeClass(create), nullptr);
    IKWAudioDriverClass* mapper = MakeClass(WaveDrvClass_CreateSoundMapper);
    ASSERT_NE(mapper, nullptr);
    mapper->Release();
}

TEST(WaveDriverClass, CountsComeFromTheDevicesUntilThePortsAreMade) {
    VirtualAudio audio("channels=4");
    IKWAudioDriverClass* classic = MakeClass(WaveDrvClass_CreateClassic);
    ASSERT_NE(classic, nullptr);
    // A four-channel card is the classic class's, not the stereo class's.
    EXPECT_EQ(MakeClass(WaveDrvClass_CreateStereo), nullptr);
    int outs = -1, ins = -1;
    EXPECT_EQ(classic->GetDeviceCounts(&outs, &ins), S_OK);
    EXPECT_EQ(outs, 1);
    EXPECT_EQ(ins, 1);
    EXPECT_EQ(classic->GetDeviceCounts(nullptr, nullptr), S_OK);
    ASSERT_EQ(classic->AcquireDevices(), S_OK);
    EXPECT_EQ(classic->GetDeviceCounts(&outs, &ins), S_OK);
    EXPECT_EQ(outs, 1);
    EXPECT_EQ(ins, 1);  // one input port per input device
    IEnumKWAudioDevice* devices = reinterpret_cast<IEnumKWAudioDevice*>(1);
    EXPECT_EQ(classic->EnumDevices(&devices), E_NOINTERFACE);
    EXPECT_EQ(devices, nullptr);
    EXPECT_EQ(classic->ReleaseDevices(), S_OK);
    EXPECT_EQ(classic->Release(), 0u);
}

HRESULT RecordClassCall(IKWAudioDriverClass*, DWORD code, void* context, DWORD_PTR, DWORD_PTR) {
    static_cast<std::vector<DWORD>*>(context)->push_back(code);
    return S_OK;
}

// The ports a class holds now, read through a fresh enumerator.
int PortCount(IKWAudioDriverClass* c) {
    return int(WaveDrvClass_OutPortList(c).size());
}

TEST(WaveDriverClass, DevicesStayWhileAnyUseIsLeftAndWhileTheClassIsOpen) {
    VirtualAudio audio;
    IKWAudioDriverClass* c = MakeClass(WaveDrvClass_CreateClassic);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->AcquireDevices(), S_OK);
    ASSERT_EQ(c->AcquireDevices(), S_OK);
    c->ReleaseDevices();
    EXPECT_EQ(PortCount(c), 1);
    c->ReleaseDevices();
    EXPECT_EQ(PortCount(c), 0);
    EXPECT_EQ(c->ReleaseDevices(), S_OK);  // nothing left to release

    // While open: an acquire counts, and the release that balances it keeps the ports; the
    // last use released while open gives them up when the class closes.
    std::vector<DWORD> calls;
    const WAVEFORMATEX f = Pcm16();
    ASSERT_EQ(c->AcquireDevices(), S_OK);
    ASSERT_EQ(c->Open(&f, &RecordClassCall, &calls), S_OK);
    ASSERT_EQ(c->AcquireDevices(), S_OK);
    c->ReleaseDevices();
    EXPECT_EQ(PortCount(c), 1);
    c->ReleaseDevices();
    EXPECT_EQ(PortCount(c), 1);
    EXPECT_EQ(c->Close(), S_OK);
    EXPECT_EQ(PortCount(c), 0);
    EXPECT_EQ(c->Open(&f, &RecordClassCall, &calls), E_UNEXPECTED);  // not acquired
    c->Release();
}

TEST(WaveDriverClass, OpenStartAndStopCallTheClientInOrderWithAndWithoutTheWorker) {
    VirtualAudio audio;
    IKWAudioDriverClass* c = MakeClass(WaveDrvClass_CreateClassic);
    ASSERT_NE(c, nullptr);
    const WAVEFORMATEX f = Pcm16();
    std::vector<DWORD> calls;
    EXPECT_EQ(c->Start(), E_UNEXPECTED);
    ASSERT_EQ(c->AcquireDevices(), S_OK);
    EXPECT_EQ(c->GetClassFlag(), 1);
    ASSERT_EQ(c->Open(&f, &RecordClassCall, &calls), S_OK);
    EXPECT_EQ(c->Start(), S_OK);
    KWNANOTIME t = -1;
    EXPECT_EQ(c->GetTime(&t), S_OK);  // no port in use
    EXPECT_EQ(t, 0);
    EXPECT_EQ(c->Stop(), S_OK);
    EXPECT_EQ(calls, (std::vector<DWORD>{0, 1, 2, 3, 4}));

    // Turning the worker on reopens the open class with the same client.
    calls.clear();
    EXPECT_EQ(c->SetUseClassThread(-1), S_OK);
    EXPECT_EQ(c->GetClassFlag(), 0);
    EXPECT_EQ(c->SetUseClassThread(-1), S_OK);  // no change
    EXPECT_EQ(c->Start(), S_OK);
    EXPECT_EQ(c->Stop(), S_OK);
    EXPECT_EQ(calls, (std::vector<DWORD>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(c->Close(), S_OK);
    c->ReleaseDevices();
    c->Release();
}

TEST(WaveDriverClass, ClientValuesAndUnknownPropertiesAnswerAsTheContractSays) {
    VirtualAudio audio;
    IKWAudioDriverClass* c = MakeClass(WaveDrvClass_CreateSoundMapper);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->SetClientValues(7, 9), S_OK);
    DWORD values[2] = {};
    EXPECT_EQ(c->GetClientValues(values), S_OK);
    EXPECT_EQ(values[0], 7u);
    EXPECT_EQ(values[1], 9u);
    int v = 0;
    EXPECT_EQ(c->GetProperty(1, &v), S_FALSE);
    EXPECT_EQ(c->SetProperty(1, 1), S_FALSE);
    char name[8] = {};
    EXPECT_EQ(c->GetName(name, sizeof name), S_OK);
    EXPECT_STREQ(name, "Microso");
    c->Release();
}

// --- multimedia errors ---------------------------------------------------------------------

TEST(WaveMmeErrors, MapsEveryResultByTheTable) {
    const struct {
        MMRESULT in;
        DWORD out;
    } rows[] = {{0, 0},           {1, 0x80040964u}, {2, 0x800404B0u}, {3, 0x8000FFFFu}, {4, 0x80040964u},
                {5, 0x8000FFFFu}, {6, 0x80040037u}, {7, 0x8007000Eu}, {8, 0x8004E000u}, {9, 0x8000FFFFu},
                {31, 0x8000FFFFu}, {32, 0x8004E000u}, {33, 0x8000FFFFu}};
    for (const auto& r : rows) EXPECT_EQ(DWORD(WaveMme_MmResultToHResult(r.in)), r.out) << r.in;
}

TEST(WaveMmeErrors, AddsTheDeviceLineUnderTheMappedCode) {
    const struct {
        MMRESULT in;
        const char* line;
    } rows[] = {
        {2, "The playback device Card %s could not be opened."},
        {4, "The playback device Card %s is in use by another application."},
        {6, "The playback device Card %s does not exist."},
        {7, "The playback device Card %s could not allocate memory."},
        {32, "The playback device Card %s does not support the current output format."},
    };
    for (const auto& r : rows) {
        KwErrorHandler_DetailsInit();
        WaveMme_AddErrorDetails(r.in, "Card %s");  // a name is never taken as a format
        EXPECT_EQ(KwErrorHandler_GetLastError(), WaveMme_MmResultToHResult(r.in));
        const std::string text = KwErrorHandler_Details().text;
        EXPECT_NE(text.find(r.line), std::string::npos) << text;
    }
}

}  // namespace
