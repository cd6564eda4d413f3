// System sounds played through the wave devices (the virtual device, real-time clock): a file
// played synchronously lands in the capture, an alias is found through the registry store
// (also by MessageBeep), unknown sounds and unsupported sources are refused.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/dialog.h"
#include "platform/registry.h"
#include "testing/testenv.h"
#include "wave_test_util.h"

using namespace wavetest;

namespace {

// Checks system sounds from request to device output. Each test starts with a fresh WAV file whose
// bytes are also kept in memory, plays it by path or through a registry alias, and then searches
// the virtual device's capture for those bytes. The device must be configured before anything
// plays.
class Sounds : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(VirtualAudio_Configure("clock=realtime;alsa=no"));
        path_ = kwtest::MakeTempDir("sounds") + "/ding.wav";
        // 50 ms of 16-bit stereo at 8 kHz with a pattern no silence contains.
        std::ofstream o(path_, std::ios::binary);
        auto u32 = [&](uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); };
        // 50 ms at 32000 bytes per second is 1600 bytes. The values cycle through 1 to 250, so
        // zero never occurs.
        for (int i = 0; i < 1600; ++i) pattern_.push_back(BYTE(1 + i % 250));
        o.write("RIFF", 4);
        // The RIFF size leaves out its own first 8 bytes: 36 header bytes plus 1600 of data gives
        // 1636.
        u32(36 + uint32_t(pattern_.size()));
        o.write("WAVEfmt ", 8);
        u32(16);
        u16(1);
        u16(2);
        u32(8000);
        // Bytes per second: 8000 frames of 4 bytes, each frame being two 16-bit samples.
        u32(32000);
        u16(4);
        u16(16);
        o.write("data", 4);
        u32(uint32_t(pattern_.size()));
        o.write(reinterpret_cast<const char*>(pattern_.data()), std::streamsize(pattern_.size()));
    }
    void TearDown() override {
        // Stops a sound still playing asynchronously before the device is reconfigured.
        PlaySoundA(nullptr, nullptr, 0);
        VirtualAudio_Configure("");
    }
    bool CaptureHoldsPattern() {
        std::vector<BYTE> cap = Capture();
        // The pattern must appear whole and unbroken, but may start at any offset in the capture.
        return std::search(cap.begin(), cap.end(), pattern_.begin(), pattern_.end()) != cap.end();
    }
    bool WaitForPattern() {
        // Polls for about 5 seconds at most (200 rounds of 25 ms), returning as soon as the
        // pattern shows up.
        for (int i = 0; i < 200; ++i) {
            if (CaptureHoldsPattern()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    void SetAlias(const char* alias, const std::string& file) {
        HKEY key = nullptr;
        std::string sub = std::string("AppEvents\\Schemes\\Apps\\.Default\\") + alias + "\\.Current";
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // A null value name writes the key's default value; the size counts the terminating null.
        ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(file.c_str()),
                                 DWORD(file.size() + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    std::string path_;
    std::vector<BYTE> pattern_;
};

TEST_F(Sounds, FilePlayedSynchronouslyReachesTheDevice) {
    EXPECT_TRUE(PlaySoundA(path_.c_str(), nullptr, SND_FILENAME | SND_SYNC));
    // No polling here: SND_SYNC returns only once the sound has finished.
    EXPECT_TRUE(CaptureHoldsPattern());
    WAVEFORMATEX f{};
    ASSERT_TRUE(VirtualAudio_CaptureFormat(&f));
    EXPECT_EQ(f.nSamplesPerSec, 8000u);
}

TEST_F(Sounds, AliasesComeFromTheRegistryStore) {
    SetAlias("SystemAsterisk", path_);
    EXPECT_FALSE(PlaySoundA("SystemAsterisk", nullptr, SND_FILENAME)) << "not a file name";
    EXPECT_TRUE(MessageBeep(MB_ICONASTERISK));
    // MessageBeep does not wait for the sound to end, so the capture is polled.
    EXPECT_TRUE(WaitForPattern());
    EXPECT_TRUE(sndPlaySoundA("SystemAsterisk", SND_ASYNC));
    EXPECT_TRUE(PlaySoundA(nullptr, nullptr, 0)) << "stopping is always possible";
}

TEST_F(Sounds, UnknownOrUnsupportedSoundsAreRefused) {
    EXPECT_FALSE(sndPlaySoundA("NoSuchSoundAnywhere", SND_ASYNC));
    EXPECT_FALSE(PlaySoundA(path_.c_str(), nullptr, SND_ALIAS)) << "a path is no alias";
    EXPECT_FALSE(PlaySoundA(path_.c_str(), nullptr, SND_FILENAME | SND_LOOP | SND_ASYNC));
    EXPECT_FALSE(PlaySoundA(path_.c_str(), nullptr, SND_MEMORY));
    EXPECT_TRUE(MessageBeep(0)) << "an alias without a file is silent, not an error";
}

}  // namespace
