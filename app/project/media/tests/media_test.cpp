// Media objects over real files made by sox, opened through the FileIO manager and the WAV
// plug-in: the stream list and its format, a media shared by two projects that stays open
// for the second, and a file that vanishes or changes on disk.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "kernel/media/fileio/tests/fiotesthelp.h"

namespace {

namespace fs = std::filesystem;

bool Sox(const std::string& args) {
    return std::system(("sox " + args + " >/dev/null 2>&1").c_str()) == 0;
}

class MediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
        Prefs_SetDefaults(Prefs_Get());
        fiotest::ClearStores();
        plugins.AddWav();
        FileIOManager_SetPluginFolderForTests(plugins.Dir().c_str());
        manager = fiotest::MakeManager();
        ASSERT_TRUE(manager);
        Media_SetFileIOManager(manager.get());
        dir = kwtest::MakeTempDir("media");
    }
    void TearDown() override {
        MediaPool_DestroyGlobal();
        Media_SetFileIOManager(nullptr);
        manager.reset();
        FileIOManager_SetPluginFolderForTests(nullptr);
    }
    std::string MakeWav(const std::string& name, const char* rate, const char* channels, const char* bits,
                        const char* seconds) {
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(Sox(std::string("-n -r ") + rate + " -c " + channels + " -b " + bits + " \"" + path + "\" synth " +
                        seconds + " sine 440"))
            << path;
        return path;
    }

    fiotest::PluginFolder plugins{"mediaplugins"};
    fiotest::ManagerPtr manager;
    std::string dir;
};

TEST_F(MediaTest, WavOpensWithItsAudioStream) {
    struct Case {
        const char* rate;
        const char* channels;
        const char* bits;
        DWORD sampleRate;
        WORD channelCount;
        WORD bitCount;
    };
    const Case cases[] = {{"44100", "2", "16", 44100, 2, 16}, {"48000", "1", "24", 48000, 1, 24}};
    for (const Case& c : cases) {
        const std::string path = MakeWav(std::string("tone") + c.bits + ".wav", c.rate, c.channels, c.bits, "0.5");
        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK) << path;
        EXPECT_FALSE(m->flags & KWMEDIA_OFFLINE);
        ASSERT_EQ(Media_GetStreamCount(m), 1);
        EXPECT_EQ(Media_GetPrimaryKind(m), 2u);
        tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
        ASSERT_EQ(s, Media_GetStream(m, 0));
        EXPECT_EQ(s->fileIndex, 0);
        EXPECT_EQ(s->typeIndex, 0);
        EXPECT_FALSE(Media_IsStreamOffline(s));
        EXPECT_TRUE(s->flags & KWSTREAM_ENABLED);
        const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(s->format);
        EXPECT_EQ(wfx->nSamplesPerSec, c.sampleRate);
        EXPECT_EQ(wfx->nChannels, c.channelCount);
        EXPECT_EQ(wfx->wBitsPerSample, c.bitCount);
        EXPECT_EQ(s->lengthFrames, static_cast<LONGLONG>(c.sampleRate / 2));
        EXPECT_EQ(s->length, 5000000);

        IKwReadAudioStream* as = nullptr;
        ASSERT_EQ(Media_GetAudioStreamInterface(s, &as), S_OK);
        std::vector<BYTE> buf(64 * wfx->nBlockAlign);
        DWORD got = 0;
        EXPECT_EQ(as->ReadFrames(0, 64, buf.data(), static_cast<DWORD>(buf.size()), &got), S_OK);
        EXPECT_EQ(got, 64u);
        as->Release();
        IKwReadAudioStream* none = nullptr;
        tKWMEDIASTREAM* other = nullptr;
        ASSERT_EQ(Media_AddStream(m, KWSTREAM_MIDI, &other), S_OK);
        EXPECT_EQ(Media_GetAudioStreamInterface(other, &none), KWMEDIA_E_BADTYPE);
    }
}

TEST_F(MediaTest, MediaSharedByTwoProjectsStaysOpenForTheSecond) {
    const std::string path = MakeWav("shared.wav", "44100", "2", "16", "0.25");
    tKWPROJECT* p1 = Project_Create();
    tKWPROJECT* p2 = Project_Create();
    ASSERT_TRUE(p1 && p2);
    tKWMEDIA* m1 = nullptr;
    tKWMEDIA* m2 = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(&p1->mediaPool, path.c_str(), &m1, 0, nullptr), S_OK);
    ASSERT_EQ(MediaPool_OpenMedia(&p2->mediaPool, path.c_str(), &m2, 0, nullptr), S_OK);
    ASSERT_EQ(m1, m2);
    tKWTRACK* t1 = nullptr;
    tKWTRACK* t2 = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t1, p1, KWTRACK_AUDIO, -1, "a"), S_OK);
    ASSERT_EQ(Project_CreateTrack(&t2, p2, KWTRACK_AUDIO, -1, "b"), S_OK);
    t1->media = t2->media = m1;
    MediaPool_AddRef(&p1->mediaPool, m1);
    MediaPool_AddRef(&p2->mediaPool, m1);

    Project_Destroy(p1, FALSE);
    EXPECT_EQ(m1->useCount, 1);
    EXPECT_FALSE(m1->flags & KWMEDIA_OFFLINE);
    EXPECT_NE(m1->reader, nullptr);
    EXPECT_EQ(Track_FindMediaStream(t2, KWSTREAM_AUDIO), Media_GetStream(m1, 0));

    Project_Destroy(p2, FALSE);
    tKWMEDIA* g = nullptr;
    EXPECT_EQ(MediaPool_FindMedia(MediaPool_GetGlobal(), path.c_str(), &g), KWMEDIA_E_NOTFOUND);
}

TEST_F(MediaTest, VanishedAndChangedFilesAreNoticed) {
    const std::string path = MakeWav("change.wav", "44100", "1", "16", "0.5");
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
    EXPECT_EQ(MediaPool_AddRef(MediaPool_GetGlobal(), m), 1);

    // Reopening an unchanged file keeps it unchanged.
    EXPECT_EQ(Media_CloseFile(m, FALSE), S_OK);
    EXPECT_TRUE(m->flags & KWMEDIA_OFFLINE);
    EXPECT_EQ(Media_Open(m), S_OK);
    EXPECT_FALSE(m->flags & KWMEDIA_CHANGED);

    // A vanished file: not located, the message stored, the streams kept.
    Media_CloseFile(m, FALSE);
    fs::rename(path, path + ".away");
    EXPECT_EQ(Media_Open(m), KWMEDIA_E_MISSING);
    char text[100];
    HRESULT status = S_OK;
    EXPECT_EQ(Media_GetLastError(m, &status, text, sizeof(text)), S_OK);
    EXPECT_EQ(status, KWMEDIA_E_MISSING);
    EXPECT_STREQ(text, "The media file could not be located.");
    EXPECT_EQ(Media_GetLastError(m, &status, text, 5), E_INVALIDARG);
    EXPECT_EQ(Media_GetStreamCount(m), 1);

    // It comes back longer and newer: reopened, marked changed, with the new length.
    ASSERT_TRUE(Sox("-n -r 44100 -c 1 -b 16 \"" + path + "\" synth 1 sine 440"));
    fs::remove(path + ".away");
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
    EXPECT_EQ(Media_Open(m), S_OK);
    EXPECT_TRUE(m->flags & KWMEDIA_CHANGED);
    EXPECT_FALSE(m->flags & KWMEDIA_OFFLINE);
    EXPECT_EQ(Media_GetStream(m, 0)->lengthFrames, 44100);

    // An unavailable media refuses to open or close.
    m->flags |= KWMEDIA_UNAVAILABLE;
    EXPECT_EQ(Media_Open(m), KWMEDIA_E_UNAVAILABLE);
    EXPECT_EQ(Media_CloseFile(m, FALSE), KWMEDIA_E_UNAVAILABLE);
    m->flags &= ~KWMEDIA_UNAVAILABLE;
    MediaPool_Release(MediaPool_GetGlobal(), m, TRUE);
}

TEST_F(MediaTest, FileThatIsNotMediaIsRefused) {
    const std::string path = dir + "/junk.wav";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("RIFF\x10\x00\x00\x00WAVEjunkjunkjunk", f);
    std::fclose(f);
    tKWMEDIA* m = nullptr;
    const HRESULT hr = MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(m, nullptr);
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, KWPOOL_OPEN_KEEPOFFLINE, nullptr), S_OK);
    EXPECT_TRUE(m->flags & KWMEDIA_OFFLINE);
    HRESULT status = S_OK;
    EXPECT_EQ(Media_GetLastError(m, &status, nullptr, 0), S_OK);
    EXPECT_EQ(status, KWMEDIA_E_OPEN);
}

}  // namespace
