// The wave ports' stored hardware settings: stored when a class gives its devices up, loaded
// into the new ports when it acquires them again, per port name; values that are not stored
// leave the port's own.
#include <string>

#include "kernel/engine/drivers/audio/tests/drvtesthelp.h"
#include "kernel/foundation/metric.h"

using namespace drvtest;

namespace {

class HardwareSettings : public ::testing::Test {
protected:
    void SetUp() override {
        // An application of its own per test: the store lasts for the whole test program.
        const std::string app = std::string("AudioDrvTest") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(KwMetric_Open(&settings_, app.c_str(), 0x10000, "Drivers"), S_OK);
        ASSERT_EQ(WaveDrvClass_CreateClassic(IID_IKWAudioDriverClass, reinterpret_cast<void**>(&class_)), S_OK);
        class_->Init(settings_);
    }
    void TearDown() override {
        class_->Release();
        KwMetric_Close(settings_);
    }
    IKWAudioOutPort* Port() {
        auto ports = WaveDrvClass_OutPortList(class_);
        return ports.empty() ? nullptr : ports[0];
    }
    LONG Get(DWORD id) {
        LONG v = 99;
        Port()->GetProperty(id, &v);
        return v;
    }
    HKWMETRIC PortKey() {
        HKWMETRIC key = nullptr;
        EXPECT_EQ(KwMetric_OpenSubKey(&key, settings_, "Audio Hardware\\Outputs\\Card A"), S_OK);
        return key;
    }

    VirtualAudio audio_;
    HKWMETRIC settings_ = nullptr;
    IKWAudioDriverClass* class_ = nullptr;
};

TEST_F(HardwareSettings, AreStoredOnReleaseAndLoadedOnTheNextAcquire) {
    ASSERT_EQ(class_->AcquireDevices(), S_OK);
    const LONG on = 1, bias = -12;
    Port()->SetProperty(KWPORTPROP_EXTRAPOLATE, &on);
    Port()->SetProperty(KWPORTPROP_NO_PREROLL, &on);
    Port()->SetProperty(KWPORTPROP_POSITION_BIAS, &bias);
    class_->ReleaseDevices();
    HKWMETRIC key = PortKey();
    EXPECT_EQ(KwGetMetric(key, 1004), -1);
    EXPECT_EQ(KwGetMetric(key, 1005), -1);
    EXPECT_EQ(KwGetMetric(key, 1006), -12);
    KwMetric_Close(key);

    ASSERT_EQ(class_->AcquireDevices(), S_OK);
    EXPECT_EQ(Get(KWPORTPROP_EXTRAPOLATE), -1);
    EXPECT_EQ(Get(KWPORTPROP_NO_PREROLL), -1);
    EXPECT_EQ(Get(KWPORTPROP_POSITION_BIAS), -12);
    class_->ReleaseDevices();
}

TEST_F(HardwareSettings, OnlyWhatIsStoredChanges) {
    HKWMETRIC key = PortKey();
    KwSetMetric(key, 1006, 7);
    KwMetric_Close(key);
    ASSERT_EQ(class_->AcquireDevices(), S_OK);
    EXPECT_EQ(Get(KWPORTPROP_POSITION_BIAS), 7);
    EXPECT_EQ(Get(KWPORTPROP_EXTRAPOLATE), 0);  // the sample-accurate device's own
    EXPECT_EQ(Get(KWPORTPROP_NO_PREROLL), 0);
    class_->ReleaseDevices();
}

// The settings page edits input ports too: their interpolation and bias are stored under
// "Inputs" and come back at the next acquire.
TEST_F(HardwareSettings, InputPortsKeepTheirSettingsToo) {
    ASSERT_EQ(class_->AcquireDevices(), S_OK);
    auto firstInput = [&] {
        IEnumKWAudioInPort* ports = nullptr;
        EXPECT_EQ(class_->EnumInPorts(&ports), S_OK);
        IKWAudioInPort* port = nullptr;
        EXPECT_EQ(ports->Next(1, &port, nullptr), S_OK);
        ports->Release();
        return port;
    };
    IKWAudioInPort* in = firstInput();
    ASSERT_NE(in, nullptr);
    const LONG on = 1, bias = 5;
    in->SetProperty(KWPORTPROP_EXTRAPOLATE, &on);
    in->SetProperty(KWPORTPROP_POSITION_BIAS, &bias);
    char name[64] = {};
    in->GetName(name, sizeof name);
    in->Release();
    class_->ReleaseDevices();
    HKWMETRIC key = nullptr;
    ASSERT_EQ(KwMetric_OpenSubKey(&key, settings_, (std::string("Audio Hardware\\Inputs\\") + name).c_str()), S_OK);
    EXPECT_EQ(KwGetMetric(key, 1004), 1);
    EXPECT_EQ(KwGetMetric(key, 1006), 5);
    EXPECT_NE(KwDoesMetricExist(key, 1005, KWMETRIC_DWORD), S_OK) << "no pre-roll setting for an input";
    KwMetric_Close(key);

    ASSERT_EQ(class_->AcquireDevices(), S_OK);
    in = firstInput();
    ASSERT_NE(in, nullptr);
    LONG value = 0;
    in->GetProperty(KWPORTPROP_EXTRAPOLATE, &value);
    EXPECT_EQ(value, 1);
    in->GetProperty(KWPORTPROP_POSITION_BIAS, &value);
    EXPECT_EQ(value, 5);
    in->Release();
    class_->ReleaseDevices();
}

}  // namespace
