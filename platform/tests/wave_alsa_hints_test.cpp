// The ALSA device list from the name hints, on a private ALSA configuration of null PCMs with
// hints: names from the descriptions, cut to 31 characters and kept unique, hidden PCMs left
// out, and the mapper opening "default".
#include <cstdlib>
#include <fstream>
#include <string>

#include "testing/testenv.h"
#include "wave_test_util.h"

using namespace wavetest;

namespace {

class WaveAlsaHints : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // ALSA and the device list read their configuration once per process.
        const std::string conf = kwtest::MakeTempDir("alsaconf") + "/asound.conf";
        std::ofstream o(conf);
        o << "pcm.kwone { type null hint { show on description \"A sound server with a very long description\" } }\n"
             "pcm.kwtwo { type null hint { show on description \"A sound server with a very long description\" } }\n"
             "pcm.kwhidden { type null }\n"
             "pcm.!default { type null }\n";
        o.close();
        setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
        unsetenv("VANTOREL_VIRTUAL_AUDIO");
        unsetenv("VANTOREL_ALSA_DEVICES");
    }
    void SetUp() override {
        if (waveOutGetNumDevs() == 0) GTEST_SKIP() << "ALSA does not read a private configuration here";
    }
};

TEST_F(WaveAlsaHints, DescriptionsBecomeShortUniqueNames) {
    ASSERT_EQ(waveOutGetNumDevs(), 2u);
    WAVEOUTCAPSA one{}, two{};
    ASSERT_EQ(waveOutGetDevCapsA(0, &one, sizeof one), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutGetDevCapsA(1, &two, sizeof two), MMSYSERR_NOERROR);
    EXPECT_STREQ(one.szPname, "A sound server with a very long");
    EXPECT_STREQ(two.szPname, "A sound server with a very (2)");
    EXPECT_EQ(waveInGetNumDevs(), 2u);
    WAVEINCAPSA in{};
    ASSERT_EQ(waveInGetDevCapsA(1, &in, sizeof in), MMSYSERR_NOERROR);
    EXPECT_STREQ(in.szPname, two.szPname) << "input and output of one device share its name";
}

TEST_F(WaveAlsaHints, EveryListedDeviceAndTheMapperOpen) {
    const WAVEFORMATEX f = Pcm(2, 44100, 16);
    for (UINT id : {0u, 1u, WAVE_MAPPER}) {
        HWAVEOUT out = nullptr;
        ASSERT_EQ(waveOutOpen(&out, id, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR) << id;
        EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    }
}

}  // namespace
