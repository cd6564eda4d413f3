// The plug-in's class over the drivers a test installs: which registry entries become devices
// and under what names, the class's fixed answers, a driver that faults during the scan, and
// what a device does with the test's own driver (positions, formats, many channels).
#include <cstdlib>
#include <mutex>

#include "audiodrvs/asio/tests/asiotest.h"

// The JACK client library keeps its metadata store (Berkeley DB) open with a few allocations of
// its own that it never frees; the stack of such a leak ends in that library.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdb-5.3.so\n";
}

namespace {

using namespace asiotest;

constexpr char kTestDriver[] = KW_ASIOTESTDRIVER;

// Class ids of the test's drivers; the one ending in FF faults in getChannels.
constexpr char kIdA[] = "{0A5A0001-1111-4222-8333-444455556601}";
constexpr char kIdB[] = "{0A5A0002-1111-4222-8333-444455556602}";
constexpr char kIdFault[] = "{0A5A00FF-1111-4222-8333-4444555566FF}";
constexpr char kExcluded[3][40] = {"{3A68A541-081F-11D1-AEC5-0060970AABAB}", "{A91EABA1-CF4C-11D3-B96A-00A0C9C7B61A}",
                                   "{E3186861-3A74-11D1-AEF8-0080AD153287}"};

// Every test runs with COM: the drivers are in-process servers.
class AsioInstalledDrivers : public ::testing::Test {
protected:
    void SetUp() override {
        Uninstall();
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    }
    void TearDown() override { CoUninitialize(); }
};
using AsioDriverClass = AsioInstalledDrivers;

TEST_F(AsioInstalledDrivers, NoDriversKeyGivesAnEmptyClass) {
    PlugIn plugIn;
    ASSERT_EQ(plugIn.Result(), S_OK);
    ASSERT_NE(plugIn.Class(), nullptr);
    EXPECT_TRUE(plugIn.Names().empty());
}

TEST_F(AsioInstalledDrivers, RegistryEntriesBecomeDevicesByTheirRules) {
    struct Entry {
        const char* key;
        const char* clsid;
        const char* path;
        const char* description;
    };
    const Entry entries[] = {
        {"A Described", kIdA, kTestDriver, "Test Device A"},
        {"B Missing Library", "{0A5A0003-1111-4222-8333-444455556603}", "/nonexistent/driver.so", "Never Listed"},
        {"C Excluded 1", kExcluded[0], kTestDriver, "Excluded 1"},
        {"D Excluded 2", kExcluded[1], kTestDriver, "Excluded 2"},
        {"E Excluded 3", kExcluded[2], kTestDriver, "Excluded 3"},
        {"F Undescribed", kIdB, kTestDriver, ""},
        {"G No Class Id Text", "not a class id", kTestDriver, "Never Listed"},
    };
    for (const Entry& e : entries) Install(e.key, e.clsid, e.path, e.description);
    PlugIn plugIn;
    ASSERT_EQ(plugIn.Result(), S_OK);
    EXPECT_EQ(plugIn.Names(), (std::vector<std::string>{"Test Device A", "F Undescribed"}));
}

TEST_F(AsioInstalledDrivers, ADriverFaultingInTheScanEndsItKeepingTheOnesBefore) {
    Install("A First", kIdA, kTestDriver, "First");
    Install("B Faulty", kIdFault, kTestDriver, "Faulty");
    Install("C After", kIdB, kTestDriver, "After");
    PlugIn plugIn;
    ASSERT_EQ(plugIn.Result(), S_OK);
    EXPECT_EQ(plugIn.Names(), (std::vector<std::string>{"First"}));
}

TEST_F(AsioDriverClass, AnswersWhatTheEngineAsks) {
    PlugIn plugIn;
    IKWAudioDriverClass* c = plugIn.Class();
    ASSERT_NE(c, nullptr);
    char name[5] = "xxxx";
    EXPECT_EQ(c->GetName(name, 5), S_OK);
    EXPECT_STREQ(name, "ASIO");
    AUDIODRVMODEL model = -1;
    EXPECT_EQ(c->GetModel(&model), S_OK);
    EXPECT_EQ(model, AUDIODRV_ASIO);
    int value = 0;
    EXPECT_EQ(c->GetProperty(1, &value), S_OK);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(c->GetProperty(2, &value), S_FALSE);
    EXPECT_EQ(c->SetProperty(0, 1), S_OK);
    EXPECT_EQ(c->GetProperty(0, &value), S_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(c->SetProperty(5, 1), S_FALSE);
    EXPECT_EQ(c->GetClassFlag(), 1);
    EXPECT_EQ(c->GetDeviceCounts(nullptr, nullptr), E_NOTIMPL);
    IEnumKWAudioOutPort* ports = nullptr;
    EXPECT_EQ(c->EnumOutPorts(&ports), E_NOTIMPL);
    IUnknown* page = nullptr;
    EXPECT_EQ(c->CreatePropertyPage(IID_IKWAudioDevice, reinterpret_cast<void**>(&page)), E_NOINTERFACE);
    ASSERT_EQ(c->CreatePropertyPage(IID_IPropertyPage, reinterpret_cast<void**>(&page)), S_OK);
    page->Release();
}

// ---- a device over the test driver ----

// Counts the fill requests of every port it serves and answers silence.
struct PortClient {
    std::atomic<int> fills{0};
    static LONG Callback(IKWAudioOutPort*, DWORD message, void* context, DWORD, void* buffer, DWORD frames, DWORD) {
        auto* self = static_cast<PortClient*>(context);
        if ((message & ~KWPORTCB_FIRST) != KWPORTCB_FILL) return 1;
        self->fills.fetch_add(1);
        std::memset(buffer, 0, frames * 8);
        return LONG(frames);
    }
};

class AsioTestDriverDevice : public ::testing::Test {
protected:
    void SetUp() override {
        Uninstall();
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        Install("Test", kIdA, kTestDriver, "Test Device");
    }
    void TearDown() override {
        unsetenv("KW_ASIOTEST_CHANNELS");
        unsetenv("KW_ASIOTEST_TYPE");
        unsetenv("KW_ASIOTEST_SIZES");
        CoUninitialize();
    }
};

TEST_F(AsioTestDriverDevice, APositionPastThirtyTwoBitsIsReportedWhole) {
    PlugIn plugIn;
    IKWAudioDevice* d = plugIn.First();
    ASSERT_NE(d, nullptr);
    DeviceClient client;
    const WAVEFORMATEX f = Float32(48000);
    ASSERT_EQ(d->Acquire(), S_OK);
    ASSERT_EQ(d->Open(&f, &DeviceClient::Callback, &client), S_OK);
    ASSERT_EQ(d->AllocateBuffers(), S_OK);
    ASSERT_EQ(d->Play(), S_OK);
    auto sw =
        ProcAddressAs<void (*)(long, unsigned long long)>(GetProcAddress(LoadLibraryA(kTestDriver), "AsioTest_Switch"));
    ASSERT_NE(sw, nullptr);
    const unsigned long long past = (1ull << 32) + 12345;
    sw(0, past);
    LONGLONG position = 0;
    EXPECT_EQ(d->GetPosition(&position), S_OK);
    EXPECT_EQ(static_cast<unsigned long long>(position), past);
    d->Stop();
    d->FreeBuffers();
    d->Close();
    d->Unacquire();
    EXPECT_EQ(d->IsFree(), 1);
    d->Release();
}

// The device's buffer sizes are the driver's half buffers doubled; a size the driver cannot
// take falls back to its preferred one. Closed, the device cannot tell.
TEST_F(AsioTestDriverDevice, BufferSizesAreTheDriversHalvesDoubled) {
    setenv("KW_ASIOTEST_SIZES", "64,2048,256,-1", 1);
    PlugIn plugIn;
    IKWAudioDevice* d = plugIn.First();
    ASSERT_NE(d, nullptr);
    int mn = 0, mx = 0, preferred = 0, granularity = 0;
    EXPECT_EQ(d->GetBufferSizes(&mn, &mx, &preferred, &granularity), E_UNEXPECTED);
    EXPECT_EQ(d->SetBufferSize(512), E_UNEXPECTED);
    ASSERT_EQ(d->Acquire(), S_OK);
    ASSERT_EQ(d->GetBufferSizes(&mn, &mx, &preferred, &granularity), S_OK);
    EXPECT_EQ(mn, 128);
    EXPECT_EQ(mx, 4096);
    EXPECT_EQ(preferred, 512);
    EXPECT_EQ(granularity, -1);
    struct Case {
        int asked;
        HRESULT result;
        int preferred;  // what the device then gives as its preferred size
    };
    const Case cases[] = {
        {2048, S_OK, 2048},                        // taken
        {8192, S_FALSE, 512},                      // above the maximum: the preferred size again
        {1000, S_OK, 1000},   {64, S_FALSE, 512},  // below the minimum
        {128, S_OK, 128},                          // the minimum itself
        {4096, S_OK, 4096},                        // the maximum itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "asked " << c.asked);
        EXPECT_EQ(d->SetBufferSize(c.asked), c.result);
        EXPECT_EQ(d->GetBufferSizes(nullptr, nullptr, &preferred, nullptr), S_OK);
        EXPECT_EQ(preferred, c.preferred);
    }
    d->Unacquire();
    d->Release();
}

// What a device answers that its driver does not decide: the buffer duration and the device
// value are not its to keep, its hardware time is 0, and its inner objects are the driver's
// own instance (while open) and its class.
TEST_F(AsioTestDriverDevice, FixedAnswersAndInnerObjects) {
    // {6A88563A-9A2F-4C7E-966A-71CDEAE0F537}: the driver instance as the device hands it out.
    const GUID driverObject = {0x6A88563A, 0x9A2F, 0x4C7E, {0x96, 0x6A, 0x71, 0xCD, 0xEA, 0xE0, 0xF5, 0x37}};
    CLSID driverId{};
    ASSERT_EQ(CLSIDFromString(u"{0A5A0001-1111-4222-8333-444455556601}", &driverId), S_OK);
    PlugIn plugIn;
    IKWAudioDevice* d = plugIn.First();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->SetBufferDuration(1000000), S_FALSE);
    EXPECT_EQ(d->SetDeviceValue(0x33), E_NOTIMPL);
    EXPECT_EQ(d->GetDeviceValue(), 0u);
    KWNANOTIME time = 12345;
    EXPECT_EQ(d->GetHardwareTime(&time), S_OK);
    EXPECT_EQ(time, 0);
    IUnknown* inner = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(d->QueryDriverObject(driverObject, reinterpret_cast<void**>(&inner)), E_NOINTERFACE)
        << "a closed device has no driver instance";
    EXPECT_EQ(inner, nullptr);
    ASSERT_EQ(d->Acquire(), S_OK);
    ASSERT_EQ(d->QueryDriverObject(driverObject, reinterpret_cast<void**>(&inner)), S_OK);
    ASSERT_NE(inner, nullptr);
    IUnknown* same = nullptr;
    EXPECT_EQ(inner->QueryInterface(driverId, reinterpret_cast<void**>(&same)), S_OK) << "not the driver's object";
    if (same) same->Release();
    inner->Release();
    IKWAudioDriverClass* owner = nullptr;
    ASSERT_EQ(d->QueryDriverObject(IID_IKWAudioDriverClass, reinterpret_cast<void**>(&owner)), S_OK);
    EXPECT_EQ(owner, plugIn.Class());
    owner->Release();
    EXPECT_EQ(d->QueryDriverObject(IID_IKWAudioOutPort, reinterpret_cast<void**>(&inner)), E_NOINTERFACE);
    EXPECT_EQ(inner, nullptr);
    // An input port's buffer length is its ring, in frames: 100 ms at 48 kHz.
    IEnumKWAudioInPort* ports = nullptr;
    ASSERT_EQ(d->EnumInPorts(&ports), S_OK);
    IKWAudioInPort* in = nullptr;
    ASSERT_EQ(ports->Next(1, &in, nullptr), S_OK);
    ports->Release();
    struct Sink {
        static LONG Callback(IKWAudioInPort*, DWORD, void*, DWORD, void*, DWORD) { return 1; }
    };
    const WAVEFORMATEX f = Float32(48000);
    ASSERT_EQ(in->Open(&f, 1000000, &Sink::Callback, nullptr), S_OK);
    LONGLONG frames = 0;
    EXPECT_EQ(in->GetBufferLength(&frames), S_OK);
    EXPECT_EQ(frames, 4800);
    EXPECT_EQ(in->Close(), S_OK);
    in->Release();
    d->Unacquire();
    d->Release();
}

// The format an output port negotiates for each sample type of the driver: float drivers are
// usable at their own width.
TEST_F(AsioTestDriverDevice, OutputPortsNegotiateTheDriversFormat) {
    struct Case {
        int type;
        WORD asked;
        HRESULT result;
        WORD tag;
        WORD bits;
        WORD align;
    };
    const Case cases[] = {
        {ASIOSTFloat32LSB, 16, S_OK, WAVE_FORMAT_IEEE_FLOAT, 32, 8},
        {ASIOSTFloat32LSB, 32, S_OK, WAVE_FORMAT_IEEE_FLOAT, 32, 8},
        {ASIOSTFloat64LSB, 32, S_OK, WAVE_FORMAT_IEEE_FLOAT, 64, 16},
        {ASIOSTInt32LSB, 24, S_OK, WAVE_FORMAT_PCM, 32, 8},
        {ASIOSTInt24LSB, 24, S_OK, WAVE_FORMAT_PCM, 24, 6},
        {ASIOSTInt16LSB, 16, S_OK, WAVE_FORMAT_PCM, 16, 4},
        {ASIOSTInt16LSB, 24, static_cast<HRESULT>(0x8004E000u), WAVE_FORMAT_PCM, 24, 6},
        {ASIOSTFloat32LSB, 64, static_cast<HRESULT>(0x8004E000u), WAVE_FORMAT_IEEE_FLOAT, 64, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", asked " << c.asked);
        setenv("KW_ASIOTEST_TYPE", std::to_string(c.type).c_str(), 1);
        PlugIn plugIn;
        IKWAudioDevice* d = plugIn.First();
        ASSERT_NE(d, nullptr);
        DeviceClient client;
        const WAVEFORMATEX mix = Float32(48000);
        ASSERT_EQ(d->Acquire(), S_OK);
        ASSERT_EQ(d->Open(&mix, &DeviceClient::Callback, &client), S_OK);
        IEnumKWAudioOutPort* ports = nullptr;
        ASSERT_EQ(d->EnumOutPorts(&ports), S_OK);
        IKWAudioOutPort* port = nullptr;
        ASSERT_EQ(ports->Next(1, &port, nullptr), S_OK);
        ports->Release();
        PortClient portClient;
        WAVEFORMATEX f = c.asked == 64 ? Pcm(48000, 64) : Pcm(48000, c.asked);
        KWNANOTIME buffering = 1000000;
        EXPECT_EQ(port->Open(&f, nullptr, nullptr, nullptr, &buffering, &PortClient::Callback, &portClient), c.result);
        EXPECT_EQ(f.wFormatTag, c.tag);
        EXPECT_EQ(f.wBitsPerSample, c.bits);
        EXPECT_EQ(f.nBlockAlign, c.align);
        if (c.result == S_OK) {
            std::lock_guard<std::mutex> hold(client.lock);
            EXPECT_TRUE(client.texts.empty());
            port->Close();
        } else {
            std::lock_guard<std::mutex> hold(client.lock);
            ASSERT_EQ(client.texts.size(), 1u);
            EXPECT_EQ(client.texts[0], "The ASIO device Test Device does not support the current bit depth.");
        }
        port->Release();
        d->Close();
        d->Unacquire();
        d->Release();
    }
}

// A driver with more channels than a fixed array of records would hold: every port opened,
// buffers made, and each started output port served by a switch.
TEST_F(AsioTestDriverDevice, BuffersForEveryChannelOfALargeDriver) {
    setenv("KW_ASIOTEST_CHANNELS", "160", 1);
    PlugIn plugIn;
    IKWAudioDevice* d = plugIn.First();
    ASSERT_NE(d, nullptr);
    int outputs = 0, inputs = 0;
    DeviceClient client;
    const WAVEFORMATEX mix = Float32(48000);
    ASSERT_EQ(d->Acquire(), S_OK);
    d->GetPortCounts(&outputs, &inputs);
    EXPECT_EQ(outputs, 80);
    EXPECT_EQ(inputs, 80);
    ASSERT_EQ(d->Open(&mix, &DeviceClient::Callback, &client), S_OK);
    std::vector<IKWAudioOutPort*> outs;
    std::vector<IKWAudioInPort*> ins;
    IEnumKWAudioOutPort* oe = nullptr;
    ASSERT_EQ(d->EnumOutPorts(&oe), S_OK);
    for (IKWAudioOutPort* p = nullptr; oe->Next(1, &p, nullptr) == S_OK;) outs.push_back(p);
    oe->Release();
    IEnumKWAudioInPort* ie = nullptr;
    ASSERT_EQ(d->EnumInPorts(&ie), S_OK);
    for (IKWAudioInPort* p = nullptr; ie->Next(1, &p, nullptr) == S_OK;) ins.push_back(p);
    ie->Release();
    ASSERT_EQ(outs.size(), 80u);
    ASSERT_EQ(ins.size(), 80u);
    PortClient portClient;
    for (IKWAudioOutPort* p : outs) {
        WAVEFORMATEX f = Float32(48000);
        KWNANOTIME buffering = 100000;
        ASSERT_EQ(p->Open(&f, nullptr, nullptr, nullptr, &buffering, &PortClient::Callback, &portClient), S_OK);
    }
    auto inCallback = [](IKWAudioInPort*, DWORD, void*, DWORD, void*, DWORD) -> LONG { return 1; };
    for (IKWAudioInPort* p : ins) ASSERT_EQ(p->Open(&mix, 1000000, inCallback, nullptr), S_OK);
    ASSERT_EQ(d->AllocateBuffers(), S_OK);
    for (IKWAudioOutPort* p : outs) p->Start(0);
    for (IKWAudioInPort* p : ins) p->Start();
    ASSERT_EQ(d->Start(0, 0), S_OK);
    auto sw =
        ProcAddressAs<void (*)(long, unsigned long long)>(GetProcAddress(LoadLibraryA(kTestDriver), "AsioTest_Switch"));
    ASSERT_NE(sw, nullptr);
    sw(0, 0);
    EXPECT_EQ(portClient.fills.load(), 80);
    d->Stop();
    for (IKWAudioOutPort* p : outs) {
        p->Stop();
        EXPECT_EQ(p->Close(), S_OK);
        p->Release();
    }
    for (IKWAudioInPort* p : ins) {
        EXPECT_EQ(p->Close(), S_OK);
        p->Release();
    }
    d->FreeBuffers();
    d->Close();
    d->Unacquire();
    d->Release();
}

}  // namespace
