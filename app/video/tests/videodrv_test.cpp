// The video output device manager over the test driver libraries, each test with a driver folder
// of its own: what is listed and what is unloaded, selecting and feeding a device, a failing
// open, an unknown selection, a faulting library, an unterminated name, the device checks, the
// settings and the latency of a held device in a loop.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/base/appbase.h"
#include "app/video/tests/testvideodrv/testvideodrv.h"
#include "app/video/videodrv.h"
#include "kernel/engine/drivers/driverscan.h"
#include "kernel/foundation/metric.h"
#include "testing/testenv.h"

namespace {

constexpr char kDeviceOne[] = "{7E57D000-0000-4000-8000-000000000011}";
constexpr char kDeviceTwo[] = "{7E57D001-0000-4000-8000-000000000011}";

class VideoDrvTest : public ::testing::Test {
protected:
    void TearDown() override {
        VideoDrv_Cleanup(&manager);
        VideoDrv_FolderForTests().clear();
    }
    // A driver folder of the test's own holding copies of these shapes, each under a name of
    // the test's own (the copies are distinct libraries to the loader).
    std::string Folder(const std::vector<std::string>& shapes) {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        folder = kwtest::MakeTempDir("videodrv_" + name) + "/Video Hardware Drivers/";
        std::filesystem::create_directories(folder);
        chmod(folder.c_str(), 0755);
        for (const std::string& shape : shapes) {
            const std::string target = folder + name + "_" + shape + ".so";
            std::filesystem::copy_file(std::string(TESTVDRV_DIR) + "/testvideodrv_" + shape + ".so", target,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        VideoDrv_FolderForTests() = folder;
        return folder;
    }
    std::string Library(const std::string& shape) const {
        return folder + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + shape + ".so";
    }
    // The state of a loaded copy (null when it is not loaded).
    TestVideoDrvState* State(const std::string& shape) const {
        void* handle = dlopen(Library(shape).c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!handle) return nullptr;
        auto state = reinterpret_cast<TestVideoDrvStateFn>(dlsym(handle, "TestVideoDrv_State"));
        dlclose(handle);
        return state ? state() : nullptr;
    }
    static BITMAPINFOHEADER Header(LONG w, LONG h) {
        BITMAPINFOHEADER header{};
        header.biSize = sizeof header;
        header.biWidth = w;
        header.biHeight = h;
        header.biPlanes = 1;
        header.biBitCount = 32;
        header.biSizeImage = DWORD(w * h * 4);
        return header;
    }

    VideoOutputManager manager;
    std::string folder;
};

TEST_F(VideoDrvTest, ListsTheDevicesOfCompleteLibrariesAndUnloadsTheOthers) {
    Folder({"full", "three"});
    manager.language = 1031;
    ASSERT_EQ(VideoDrv_Init(&manager, nullptr, nullptr), S_OK);
    ASSERT_EQ(VideoDrv_CountDevices(&manager), 3);
    const char* names[] = {"Test Monitor One", "Test Monitor Two (hot plug)", "Test Monitor Three"};
    const DWORD flags[] = {VDEV_FLAG1 | VDEV_AVAILABLE, VDEV_CHECKPRESENCE, VDEV_AVAILABLE};
    for (LONG i = 0; i < 3; ++i) {
        VideoOutputDevice* d = VideoDrv_GetDevice(&manager, i);
        char name[kVideoDeviceNameChars];
        EXPECT_EQ(VideoDrv_GetDeviceName(d, name, sizeof name), LONG(std::strlen(names[i]) + 1));
        EXPECT_STREQ(name, names[i]);
        DWORD id = 0;
        EXPECT_EQ(VideoDrv_GetDeviceId(d, &id), 0);
        EXPECT_EQ(id, flags[i]) << i;
        EXPECT_NE(VideoDrv_GetDeviceObject(d), nullptr);
    }
    // A short buffer is filled and terminated.
    char shortName[5];
    EXPECT_EQ(VideoDrv_GetDeviceName(VideoDrv_GetDevice(&manager, 0), shortName, sizeof shortName), 5);
    EXPECT_STREQ(shortName, "Test");
    EXPECT_EQ(VideoDrv_GetDeviceName(nullptr, shortName, sizeof shortName), -1);
    // The library without all four entry points is gone again; the other keeps its devices.
    EXPECT_EQ(State("three"), nullptr);
    ASSERT_NE(State("full"), nullptr);
    EXPECT_EQ(State("full")->language, 1031u);
    EXPECT_EQ(State("full")->devices[1].checks, 1);  // only the device that must be checked
    EXPECT_EQ(State("full")->devices[0].checks, 0);
}

TEST_F(VideoDrvTest, NothingIsLoadedFromAFolderAnyoneMayWriteInto) {
    Folder({"full"});
    chmod(folder.c_str(), 0777);
    VideoDrv_Init(&manager, nullptr, nullptr);
    EXPECT_EQ(VideoDrv_CountDevices(&manager), 0);
    EXPECT_EQ(State("full"), nullptr);
}

TEST_F(VideoDrvTest, TheSelectedDeviceOpensOnceAndReceivesTheFramesBytes) {
    Folder({"full"});
    ASSERT_EQ(VideoDrv_Init(&manager, nullptr, kDeviceOne), S_OK);
    EXPECT_EQ(manager.selected, 0);
    TestVideoDrvDevice& device = State("full")->devices[0];
    const BITMAPINFOHEADER header = Header(4, 2);
    std::vector<unsigned char> bits(32);
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<unsigned char>(i * 7 + 1);
    for (int frame = 0; frame < 2; ++frame) {
        BOOL unavailable = TRUE;
        VideoOutputDevice* d = VideoDrv_LockSelected(&manager, &unavailable);
        ASSERT_NE(d, nullptr);
        EXPECT_FALSE(unavailable);
        EXPECT_EQ(VideoDrv_SendFrame(d, &header, 1.0, FALSE, bits.data(), 16, TRUE), 0);
        VideoDrv_Unlock(&manager, d);
    }
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.draws, 2);
    EXPECT_EQ(device.lastFrame, bits);
    EXPECT_EQ(device.lastWidth, 4);

    // Held while the program is away: closed and not opened again until the hold is released.
    VideoDrv_SetOutputActive(&manager, TRUE);
    EXPECT_EQ(VideoDrv_CloseSelected(&manager), 0);
    EXPECT_EQ(device.closes, 1);
    VideoOutputDevice* d = VideoDrv_LockSelected(&manager, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(VideoDrv_SendFrame(d, &header, 1.0, FALSE, bits.data(), 16, TRUE), 1);
    VideoDrv_Unlock(&manager, d);
    EXPECT_EQ(device.opens, 1);
    VideoDrv_SetOutputActive(&manager, FALSE);
    d = VideoDrv_LockSelected(&manager, nullptr);
    EXPECT_EQ(VideoDrv_SendFrame(d, &header, 1.0, FALSE, bits.data(), 16, TRUE), 0);
    VideoDrv_Unlock(&manager, d);
    EXPECT_EQ(device.opens, 2);

    // A new frame size closes the device that answers so; selecting another closes the open one.
    const SIZE size{720, 480};
    EXPECT_EQ(VideoDrv_SetFormat(&manager, &size, 0.9), 0);
    EXPECT_EQ(device.formats, 1);
    GUID two{};
    ASSERT_EQ(KwGuidFromString(kDeviceTwo + 1, &two), S_OK);
    EXPECT_EQ(VideoDrv_SelectDevice(&manager, &two), 1);
    EXPECT_EQ(manager.selected, 1);
    EXPECT_EQ(device.closes, 2);
    // Shutdown closes nothing more (nothing is open) and releases every device.
    VideoDrv_Cleanup(&manager);
    EXPECT_EQ(device.closes, 2);
    EXPECT_EQ(VideoDrv_CountDevices(&manager), 0);
}

TEST_F(VideoDrvTest, AFailingOpenMarksTheDeviceFailedUntilTheHoldIsReleased) {
    Folder({"full"});
    ASSERT_EQ(VideoDrv_Init(&manager, nullptr, kDeviceOne), S_OK);
    TestVideoDrvDevice& device = State("full")->devices[0];
    device.openResult = HRESULT(0x8004E015);
    const BITMAPINFOHEADER header = Header(2, 2);
    const unsigned char bits[16] = {};
    VideoOutputDevice* d = VideoDrv_LockSelected(&manager, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(VideoDrv_SendFrame(d, &header, 1.0, FALSE, bits, 8, TRUE), 1);
    VideoDrv_Unlock(&manager, d);
    EXPECT_TRUE(VideoDrv_IsFailed(VideoDrv_GetDevice(&manager, 0)));
    EXPECT_EQ(VideoDrv_GetDeviceFormat(VideoDrv_GetDevice(&manager, 0)), nullptr);
    // Busy now: the frame path is refused without another open.
    BOOL unavailable = FALSE;
    EXPECT_EQ(VideoDrv_LockSelected(&manager, &unavailable), nullptr);
    EXPECT_TRUE(unavailable);
    EXPECT_EQ(device.opens, 1);
    // An open that answers 1 leaves the device closed but not failed.
    device.openResult = S_FALSE;
    VideoDrv_SetOutputActive(&manager, FALSE);
    EXPECT_FALSE(VideoDrv_IsFailed(VideoDrv_GetDevice(&manager, 0)));
    d = VideoDrv_LockSelected(&manager, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(VideoDrv_SendFrame(d, &header, 1.0, FALSE, bits, 8, TRUE), 1);
    VideoDrv_Unlock(&manager, d);
    EXPECT_FALSE(VideoDrv_IsFailed(d));
    EXPECT_EQ(device.opens, 2);
    EXPECT_EQ(device.draws, 0);
    const KwVideoOutInfo* info = VideoDrv_GetDeviceFormat(d);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->size, 72u);
    EXPECT_EQ(info->width, 720);
}

TEST_F(VideoDrvTest, AnUnknownOrUnavailableSelectionLeavesFramesNowhereAndSaysSo) {
    Folder({"full"});
    ASSERT_EQ(VideoDrv_Init(&manager, nullptr, "{01234567-89AB-CDEF-0123-456789ABCDEF}"), S_OK);
    EXPECT_EQ(manager.selected, -1);
    UiDirtyFlags.ui = 0;
    EXPECT_EQ(VideoDrv_LockSelected(&manager, nullptr), nullptr);
    EXPECT_EQ(UiDirtyFlags.ui & 0x4u, 0x4u);
    UiDirtyFlags.ui = 0;
    const SIZE size{64, 48};
    EXPECT_EQ(VideoDrv_SetFormat(&manager, &size, 1.0), 1);
    EXPECT_EQ(UiDirtyFlags.ui & 0x4u, 0x4u);
    const BITMAPINFOHEADER header = Header(2, 2);
    EXPECT_EQ(VideoDrv_SendFrame(nullptr, &header, 1.0, FALSE, nullptr, 8, TRUE), VIDEODRV_E_UNAVAILABLE);

    // The absent hot-plugged device is selected but refused until a check finds it present.
    GUID two{};
    ASSERT_EQ(KwGuidFromString(kDeviceTwo + 1, &two), S_OK);
    VideoDrv_SelectDevice(&manager, &two);
    EXPECT_EQ(manager.selected, 1);
    BOOL unavailable = FALSE;
    EXPECT_EQ(VideoDrv_LockSelected(&manager, &unavailable), nullptr);
    EXPECT_TRUE(unavailable);
    State("full")->devices[1].present = 1;
    UiDirtyFlags.ui = 0;
    const LONG checks = manager.checks;
    EXPECT_EQ(VideoDrv_CheckDevices(&manager), 1);
    EXPECT_EQ(manager.checks, checks + 1);
    EXPECT_EQ(UiDirtyFlags.ui & 0x800u, 0x800u);
    VideoOutputDevice* d = VideoDrv_LockSelected(&manager, nullptr);
    ASSERT_NE(d, nullptr);
    VideoDrv_Unlock(&manager, d);
    UiDirtyFlags.ui = 0;
}

TEST_F(VideoDrvTest, ALibraryThatFaultsIsSkippedNowAndNotLoadedInTheNextRun) {
    Folder({"faulting", "full"});
    manager.language = 1036;
    ASSERT_EQ(VideoDrv_Init(&manager, nullptr, nullptr), S_OK);
    EXPECT_EQ(VideoDrv_CountDevices(&manager), 3);  // the other library's
    TestVideoDrvState* faulting = State("faulting");
    ASSERT_NE(faulting, nullptr);  // left loaded: its state after the fault is unknown
    EXPECT_EQ(faulting->language, 1036u);
    const std::string mark =
        "Video Hardware Drivers/" + Library("faulting").substr(folder.size());
    EXPECT_EQ(kwdrv::DriverMarks().Get(mark), kwdrv::DriverFileStamp(Library("faulting")));
    // The next run leaves it alone: it is not even asked for its language again.
    faulting->language = 0;
    VideoDrv_Cleanup(&manager);
    manager.language = 1040;
    ASSERT_EQ(VideoDrv_Init(&manager, nullptr, nullptr), S_OK);
    EXPECT_EQ(VideoDrv_CountDevices(&manager), 3);
    EXPECT_EQ(faulting->language, 0u);
    EXPECT_EQ(State("full")->language, 1040u);
}

TEST_F(VideoDrvTest, AnUnterminatedNameIsCutAt259Characters) {
    Folder({"longname"});
    ASSERT_EQ(VideoDrv_Init(&manager, nullptr, nullptr), S_OK);
    ASSERT_EQ(VideoDrv_CountDevices(&manager), 1);
    char name[kVideoDeviceNameChars + 8];
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(VideoDrv_GetDeviceName(VideoDrv_GetDevice(&manager, 0), name, sizeof name), 260);
    ASSERT_EQ(std::strlen(name), 259u);
    for (int i = 0; i < 259; ++i) ASSERT_EQ(name[i], 'a' + i % 26) << i;
}

TEST_F(VideoDrvTest, SettingsPassThroughTheDeviceAndNeedOne) {
    Folder({"full"});
    ASSERT_EQ(VideoDrv_Init(&manager, nullptr, nullptr), S_OK);
    VideoOutputDevice* d = VideoDrv_GetDevice(&manager, 0);
    void* block = nullptr;
    ASSERT_EQ(VideoDrv_GetDeviceSettings(d, &block), S_OK);
    EXPECT_EQ(static_cast<int*>(block)[3], 4);
    static_cast<int*>(block)[0] = 42;
    EXPECT_EQ(VideoDrv_SetDeviceSettings(d, block), S_OK);
    EXPECT_EQ(VideoDrv_SetDeviceSettings(d, nullptr), E_POINTER);
    EXPECT_EQ(State("full")->devices[0].settings[0], 42);
    EXPECT_EQ(VideoDrv_ResetDeviceSettings(d), S_OK);
    ASSERT_EQ(VideoDrv_GetDeviceSettings(d, &block), S_OK);  // frees the earlier block
    EXPECT_EQ(static_cast<int*>(block)[0], 0);
    CoTaskMemFree(block);
    block = nullptr;
    EXPECT_EQ(VideoDrv_GetDeviceSettings(nullptr, &block), E_NOINTERFACE);
    EXPECT_EQ(VideoDrv_SetDeviceSettings(nullptr, &block), E_NOINTERFACE);
    EXPECT_EQ(VideoDrv_ShowDeviceSettings(nullptr, 0, nullptr), E_NOINTERFACE);
    EXPECT_EQ(VideoDrv_HasSettings(nullptr), 0);
    EXPECT_EQ(VideoDrv_GetDeviceId(nullptr, nullptr), -1);
    State("full")->devices[0].latency = 5;
    EXPECT_EQ(VideoDrv_GetLatency(d), 5);
    EXPECT_EQ(VideoDrv_GetLatency(nullptr), 0);
    EXPECT_TRUE(VideoDrv_DeviceFlag1(d));
    EXPECT_FALSE(VideoDrv_DeviceFlag1(VideoDrv_GetDevice(&manager, 2)));
}

// A held device gets the frame its latency ahead, wrapped into the loop: start + (f - start)
// mod (end - start), so the loop's first frame follows its last.
TEST(VideoDrvLatency, TheFrameAheadWrapsIntoTheLoop) {
    constexpr LONGLONG kSecond = 10000000;
    struct Case {
        LONGLONG frame;
        LONG latency;
        BOOL loop;
        LONGLONG start, length;
        LONGLONG expected;
    } cases[] = {
        {297, 5, TRUE, 0, 10 * kSecond, 2},        // 302 is two frames into the loop
        {295, 5, TRUE, 0, 10 * kSecond, 0},        // the end frame is the first again
        {290, 5, TRUE, 0, 10 * kSecond, 295},      // inside the loop
        {297, 5, FALSE, 0, 10 * kSecond, 302},     // no loop
        {125, 5, TRUE, 2 * kSecond, 2 * kSecond, 70},  // loop 60..120: 130 -> 70
        {10, 0, TRUE, 0, 0, 10},                   // an empty loop does nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(VideoDrv_LatencyFrame(c.frame, c.latency, c.loop, c.start, c.length, 30.0), c.expected)
            << c.frame << " " << c.start;
}

TEST(VideoDrvNotify, OnlyADeviceInterfaceArrivingOrLeavingCounts) {
    DWORD header[3] = {sizeof header, DBT_DEVTYP_DEVICEINTERFACE, 0};
    const LPARAM data = reinterpret_cast<LPARAM>(header);
    EXPECT_TRUE(VideoDrv_IsInterfaceChange(DBT_DEVICEARRIVAL, data));
    EXPECT_TRUE(VideoDrv_IsInterfaceChange(DBT_DEVICEREMOVECOMPLETE, data));
    EXPECT_FALSE(VideoDrv_IsInterfaceChange(0x8001, data));
    EXPECT_FALSE(VideoDrv_IsInterfaceChange(DBT_DEVICEARRIVAL, 0));
    header[1] = 2;  // a volume
    EXPECT_FALSE(VideoDrv_IsInterfaceChange(DBT_DEVICEARRIVAL, data));
    header[1] = DBT_DEVTYP_DEVICEINTERFACE;
    header[0] = 8;  // too short to say
    EXPECT_FALSE(VideoDrv_IsInterfaceChange(DBT_DEVICEARRIVAL, data));
}

}  // namespace
