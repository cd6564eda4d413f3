// Audio proxies over a real WAV made by sox: built on the worker as Wave64 with the private
// chunk, played from, taken up again without a rebuild, rebuilt when the media changes or the
// proxy is damaged, refreshed in place, and found in the proxy folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/mediaproxy.h"
#include "app/project/media/tests/mediaio.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/media/chunks/riff64.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/sync.h"
#include "testing/tools.h"

namespace {

namespace fs = std::filesystem;

std::vector<BYTE> ReadFrames(tKWMEDIASTREAM* s, DWORD frames) {
    IKwReadAudioStream* as = nullptr;
    EXPECT_EQ(Media_GetAudioStreamInterface(s, &as), S_OK);
    if (!as) return {};
    WAVEFORMATEX wfx{};
    as->GetFormat(&wfx);
    std::vector<BYTE> buf(size_t(frames) * wfx.nBlockAlign);
    DWORD got = 0;
    EXPECT_EQ(as->ReadFrames(0, frames, buf.data(), DWORD(buf.size()), &got), S_OK);
    as->Release();
    buf.resize(size_t(got) * wfx.nBlockAlign);
    return buf;
}

class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        Prefs_SetDefaults(Prefs_Get());
        Prefs_SetDefaults(Prefs_Get());
        ASSERT_NO_FATAL_FAILURE(io.Start());
        dir = kwtest::MakeTempDir("proxy");
        path = dir + "/tone.wav";
        ASSERT_TRUE(kwtest::SoxMake(path, "-n -r 22050 -c 2 -b 16", "synth 0.5 sine 300"));
        p = Project_Create();
        ASSERT_NE(p, nullptr);
    }
    void TearDown() override {
        BgOps_WaitUntilIdle();
        if (p) Project_Destroy(p, FALSE);
        MediaPool_DestroyGlobal();
        Prefs_SetDefaults(Prefs_Get());
        io.Stop();
    }
    // Opens the media in the project and marks its stream as one that wants a proxy (the hint
    // a slow reader gives; the WAV reader never needs one).
    tKWMEDIASTREAM* OpenWanting(tKWMEDIA** out) {
        tKWMEDIA* m = nullptr;
        EXPECT_EQ(MediaPool_OpenMedia(&p->mediaPool, path.c_str(), &m, 0, nullptr), S_OK);
        *out = m;
        if (!m) return nullptr;
        MediaPool_AddRef(&p->mediaPool, m);
        tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
        s->flags |= KWSTREAM_ADVISEPROXY;
        return s;
    }
    void Reopen() {
        BgOps_WaitUntilIdle();
        Project_Destroy(p, FALSE);
        MediaPool_DestroyGlobal();
        p = Project_Create();
    }
    std::string Proxy() const { return path + ".kwap0"; }

    mediatest::MediaIO io{"proxyplugins"};
    std::string dir;
    std::string path;
    tKWPROJECT* p = nullptr;
};

TEST_F(ProxyTest, BuiltAsWave64WithItsChunkAndPlayedFrom) {
    tKWMEDIA* m = nullptr;
    tKWMEDIASTREAM* s = OpenWanting(&m);
    ASSERT_NE(s, nullptr);
    const std::vector<BYTE> original = ReadFrames(s, 1000);
    ASSERT_EQ(Media_BuildAudioProxy(p, m, FALSE), S_OK);
    EXPECT_TRUE(s->flags & KWSTREAM_PROXYBUILD);
    BgOps_WaitUntilIdle();
    EXPECT_FALSE(s->flags & (KWSTREAM_PROXYBUILD | KWSTREAM_PROXYFAILED | KWSTREAM_UNUSABLE));
    EXPECT_TRUE(s->flags & KWSTREAM_ONPROXY);
    ASSERT_TRUE(fs::exists(Proxy()));

    // The file: Wave64 WAVE form, and the 20-byte chunk with the media's time and format.
    HANDLE f = CreateFileA(Proxy().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    GUID form{};
    EXPECT_EQ(riff64_ReadFileID(f, nullptr, &form), S_OK);
    EXPECT_TRUE(form == KWGUID_W64_WAVE);
    ULONGLONG size = 0;
    ASSERT_EQ(riff64_FindChunkHeaderInRIFF(f, KWGUID_PROXY_CHUNK, &size, nullptr), S_OK);
    BYTE chunk[20];
    ASSERT_EQ(riff64_ReadData(f, chunk, 20), S_OK);
    CloseHandle(f);
    EXPECT_EQ(chunk[0], 1);
    uint32_t low = 0;
    std::memcpy(&low, chunk + 4, 4);
    EXPECT_EQ(low, m->fileTime.dwLowDateTime);
    EXPECT_EQ(chunk[12], 2);  // channels
    uint32_t rate = 0;
    std::memcpy(&rate, chunk + 14, 4);
    EXPECT_EQ(rate, 22050u);
    EXPECT_EQ(chunk[18], 16);
    EXPECT_EQ(fs::file_size(Proxy()) % 8, 0u);

    // The stream now reads the proxy, which holds the same samples.
    EXPECT_EQ(ReadFrames(s, 1000), original);
    char name[KW_NAME_MAX];
    EXPECT_EQ(Media_GetProxyName(s, name, sizeof(name)), S_OK);
    EXPECT_EQ(std::string(name), Proxy());
    EXPECT_EQ(Media_CheckProxy(s, 0, m, name), 0);
    EXPECT_EQ(Media_CheckAudioProxies(m), 1);
}

TEST_F(ProxyTest, MatchingProxyIsTakenUpAndStaleOrDamagedOnesRebuilt) {
    tKWMEDIA* m = nullptr;
    tKWMEDIASTREAM* s = OpenWanting(&m);
    ASSERT_EQ(Media_BuildAudioProxy(p, m, FALSE), S_OK);
    BgOps_WaitUntilIdle();
    ASSERT_TRUE(s->flags & KWSTREAM_ONPROXY);
    const auto built = fs::last_write_time(Proxy());

    // A new session: the matching proxy is switched to at once, no job.
    Reopen();
    s = OpenWanting(&m);
    ASSERT_EQ(Media_BuildAudioProxy(p, m, FALSE), S_OK);
    EXPECT_FALSE(BgOps_IsBusy());
    EXPECT_TRUE(s->flags & KWSTREAM_ONPROXY);
    EXPECT_EQ(fs::last_write_time(Proxy()), built);

    // The media changes on disk (new content, new time): the proxy is stale and rendered again.
    Reopen();
    ASSERT_TRUE(kwtest::SoxMake(path, "-n -r 22050 -c 2 -b 16", "synth 0.5 square 500"));
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
    s = OpenWanting(&m);
    char name[KW_NAME_MAX];
    EXPECT_EQ(Media_CheckProxy(s, 0, m, name), 1);
    const std::vector<BYTE> changed = ReadFrames(s, 500);
    ASSERT_EQ(Media_BuildAudioProxy(p, m, FALSE), S_OK);
    EXPECT_TRUE(s->flags & KWSTREAM_PROXYBUILD);  // not played while stale
    BgOps_WaitUntilIdle();
    EXPECT_TRUE(s->flags & KWSTREAM_ONPROXY);
    EXPECT_EQ(Media_CheckProxy(s, 0, m, name), 0);
    EXPECT_EQ(ReadFrames(s, 500), changed);

    // A damaged proxy is not a proxy: rebuilt, never used.
    Reopen();
    {
        std::ofstream out(Proxy(), std::ios::binary | std::ios::trunc);
        out << "RIFF....WAVEjunk";
    }
    s = OpenWanting(&m);
    EXPECT_EQ(Media_CheckProxy(s, 0, m, name), KWPROXY_E_NOTPROXY);
    ASSERT_EQ(Media_BuildAudioProxy(p, m, FALSE), S_OK);
    EXPECT_FALSE(s->flags & KWSTREAM_ONPROXY);
    BgOps_WaitUntilIdle();
    EXPECT_EQ(Media_CheckProxy(s, 0, m, name), 0);
    EXPECT_TRUE(s->flags & KWSTREAM_ONPROXY);
}

TEST_F(ProxyTest, RefreshRewritesTheStoredTimeWithoutRebuilding) {
    tKWMEDIA* m = nullptr;
    tKWMEDIASTREAM* s = OpenWanting(&m);
    ASSERT_EQ(Media_BuildAudioProxy(p, m, FALSE), S_OK);
    BgOps_WaitUntilIdle();
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(7));
    Media_CheckFileTime(m);
    char name[KW_NAME_MAX];
    EXPECT_EQ(Media_CheckProxy(s, 0, m, name), 1);
    EXPECT_EQ(Media_CheckAudioProxies(m), 0);
    ASSERT_EQ(Media_RefreshAudioStreams(m), S_OK);
    EXPECT_EQ(Media_CheckProxy(s, 0, m, name), 0);
    EXPECT_TRUE(s->flags & KWSTREAM_ONPROXY);
    EXPECT_FALSE(ReadFrames(s, 100).empty());
}

TEST_F(ProxyTest, CancelledBuildDeletesThePartialFileAndMarksTheStream) {
    tKWMEDIA* m = nullptr;
    tKWMEDIASTREAM* s = OpenWanting(&m);
    // A job ahead of it keeps the worker busy until the cancel, so the proxy job is cancelled
    // whatever the timing.
    BackgroundJob* blocker = BgOps_AllocJob(sizeof(BackgroundJob));
    blocker->work = [](BackgroundJob* j, LONG phase) {
        while (phase == 0 && !BgOps_IsCancelled(j)) Sleep(1);
        return KWBGJOB_E_CANCELLED;
    };
    ASSERT_EQ(BgOps_QueueJob(blocker), S_OK);
    ASSERT_EQ(Media_BuildAudioProxy(p, m, FALSE), S_OK);
    EXPECT_TRUE(fs::exists(Proxy()));  // created before the job is queued
    BgOps_CancelAll();
    BgOps_WaitUntilIdle();
    EXPECT_FALSE(s->flags & KWSTREAM_ONPROXY);
    EXPECT_TRUE(s->flags & KWSTREAM_PROXYFAILED);
    EXPECT_FALSE(fs::exists(Proxy()));
    // Only advisable: the stream plays on from the media.
    EXPECT_FALSE(s->flags & KWSTREAM_UNUSABLE);
    EXPECT_FALSE(ReadFrames(s, 100).empty());
    // A failed build is not retried unless asked.
    ASSERT_EQ(Media_BuildAudioProxy(p, m, FALSE), S_OK);
    EXPECT_FALSE(BgOps_IsBusy());
    ASSERT_EQ(Media_BuildAudioProxy(p, m, TRUE), S_OK);
    BgOps_WaitUntilIdle();
    EXPECT_TRUE(s->flags & KWSTREAM_ONPROXY);
}

TEST_F(ProxyTest, ProxyInTheProxyFolderIsFoundByItsName) {
    const std::string folder = kwtest::MakeTempDir("proxies") + "/";
    KwStrCopyN(Prefs_Get()->proxyFolder, folder.c_str(), KW_NAME_MAX);
    tKWMEDIA* m = nullptr;
    tKWMEDIASTREAM* s = OpenWanting(&m);
    ASSERT_EQ(Media_BuildAudioProxy(p, m, FALSE), S_OK);
    BgOps_WaitUntilIdle();
    const std::string moved = folder + "tone.wav.kwap0";
    fs::rename(Proxy(), moved);
    char name[KW_NAME_MAX];
    EXPECT_EQ(Media_CheckProxy(s, 0, m, name), 0);
    EXPECT_EQ(std::string(name), moved);
    fs::remove(moved);
    EXPECT_EQ(Media_CheckProxy(s, 0, m, name), static_cast<HRESULT>(0x8004E00A));
    EXPECT_EQ(name[0], 0);
}

}  // namespace
