// Takes beside the media pools: a take a crash cut short is finished when the media layer
// opens it, from whichever path it is opened; a take is deleted only when it is discarded on
// purpose and no pool still holds it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/tests/mediaio.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/record/takerecord.h"
#include "kernel/engine/enginetypes.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/files.h"
#include "testing/tools.h"

namespace {

constexpr DWORD kFrameBytes = 4;  // 16-bit stereo

WAVEFORMATEX Stereo16() { return KwEngine_Format(WAVE_FORMAT_PCM, 2, 48000, 16); }

std::vector<BYTE> Ramp(LONGLONG frames) {
    std::vector<BYTE> out(size_t(frames) * kFrameBytes);
    for (LONGLONG i = 0; i < frames; ++i) {
        const SHORT v[2] = {SHORT(i % 30000), SHORT(-(i % 30000))};
        std::memcpy(out.data() + size_t(i) * kFrameBytes, v, kFrameBytes);
    }
    return out;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

LONGLONG FileSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? LONGLONG(in.tellg()) : -1;
}

DWORD HeaderWord(const std::string& path, size_t offset) {
    std::ifstream in(path, std::ios::binary);
    BYTE b[4] = {};
    in.seekg(std::streamoff(offset));
    in.read(reinterpret_cast<char*>(b), 4);
    return DWORD(b[0]) | DWORD(b[1]) << 8 | DWORD(b[2]) << 16 | DWORD(b[3]) << 24;
}

class TakePool : public ::testing::Test {
protected:
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        ASSERT_NO_FATAL_FAILURE(io.Start());
        dir = kwtest::MakeTempDir("takepool");
    }
    void TearDown() override {
        MediaPool_DestroyGlobal();
        io.Stop();
    }
    // A finished take of `frames` frames; its file name.
    std::string Record(const std::string& name, LONGLONG frames) {
        const WAVEFORMATEX f = Stereo16();
        EXPECT_EQ(TakeRecord_StartWithFormat((dir + "/" + name).c_str(), KWTAKE_AS_RECORDED, &f, {}), S_OK);
        const std::vector<BYTE> data = Ramp(frames);
        TakeRecord_OnData(data.data(), DWORD(data.size()), 0);
        EXPECT_EQ(TakeRecord_Stop(), S_OK);
        return TakeRecord_FileName();
    }
    // A take whose process died while recording: its header still marks the length unknown.
    std::string CutShort(const std::string& name) {
        const std::string path = dir + "/" + name;
        const pid_t child = fork();
        if (child == 0) {
            const WAVEFORMATEX f = Stereo16();
            if (TakeRecord_StartWithFormat(path.c_str(), KWTAKE_AS_RECORDED, &f, {}) != S_OK) _exit(2);
            const std::vector<BYTE> data = Ramp(60000);  // three of the default 49,152-byte buffers and more
            TakeRecord_OnData(data.data(), DWORD(data.size()), 0);
            for (int i = 0; i < 5000; ++i) {
                if (FileSize(path) >= LONGLONG(512 + 2 * 49152)) _exit(0);  // the writer never finishes
                usleep(1000);
            }
            _exit(3);
        }
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(HeaderWord(path, 508), 0xFFFFFFFFu);
        return path;
    }

    mediatest::MediaIO io{"takeplugins"};
    std::string dir;
};

TEST_F(TakePool, ATakeCutShortIsRecoveredWhenTheMediaLayerOpensIt) {
    const std::string path = CutShort("cut.wav");
    const LONGLONG frames = (FileSize(path) - 512) / kFrameBytes;
    ASSERT_GT(frames, 0);

    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
    // The file is whole again: its header carries the data that reached the disk.
    EXPECT_EQ(HeaderWord(path, 508), DWORD(frames * kFrameBytes));
    EXPECT_EQ(HeaderWord(path, 4), DWORD(frames * kFrameBytes + 504));
    tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->lengthFrames, frames);
    IKwReadAudioStream* as = nullptr;
    ASSERT_EQ(Media_GetAudioStreamInterface(s, &as), S_OK);
    std::vector<BYTE> got(size_t(frames) * kFrameBytes);
    DWORD n = 0;
    EXPECT_EQ(as->ReadFrames(0, DWORD(frames), got.data(), DWORD(got.size()), &n), S_OK);
    EXPECT_EQ(n, DWORD(frames));
    EXPECT_EQ(got, Ramp(frames));
    as->Release();
}

TEST_F(TakePool, ATakeCutShortIsRecoveredWhenAnOfflineMediaOpensAgain) {
    // Pooled while the file was elsewhere, then put back cut short: the reopen finishes it.
    const std::string path = dir + "/later.wav";
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, KWPOOL_OPEN_KEEPOFFLINE, nullptr), S_OK);
    ASSERT_TRUE(m->flags & KWMEDIA_OFFLINE);
    ASSERT_EQ(CutShort("later.wav"), path);
    ASSERT_TRUE(SUCCEEDED(Media_Open(m)));
    const LONGLONG frames = (FileSize(path) - 512) / kFrameBytes;
    EXPECT_EQ(HeaderWord(path, 508), DWORD(frames * kFrameBytes));
    EXPECT_EQ(Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO)->lengthFrames, frames);
}

TEST_F(TakePool, ClosingATakeKeepsItUnlessTheCallerAsksForItToGo) {
    EXPECT_EQ(TakeRecord_CloseTake(TRUE), KWTAKE_S_NOTAKE);
    const WAVEFORMATEX f = Stereo16();
    const std::vector<BYTE> data = Ramp(1000);
    for (const BOOL keep : {TRUE, FALSE}) {
        const std::string path = dir + (keep ? "/kept.wav" : "/cancelled.wav");
        ASSERT_EQ(TakeRecord_StartWithFormat(path.c_str(), KWTAKE_AS_RECORDED, &f, {}), S_OK);
        TakeRecord_OnData(data.data(), DWORD(data.size()), 0);
        EXPECT_EQ(TakeRecord_CloseTake(keep), S_OK);
        EXPECT_EQ(Exists(path), bool(keep)) << path;
        if (keep) {
            EXPECT_EQ(FileSize(path), LONGLONG(512 + data.size()));
        }
    }
    // The discarded take is gone for good: nothing is left to discard.
    EXPECT_EQ(TakeRecord_DiscardTake(nullptr, FALSE), KWTAKE_S_NOTAKE);
}

TEST_F(TakePool, ADiscardLeavesATakeThatAPoolStillHolds) {
    tKWPROJECT* project = Project_Create();
    tKWPROJECT* other = Project_Create();
    ASSERT_TRUE(project && other);
    const std::string path = Record("take.wav", 2000);
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(&project->mediaPool, path.c_str(), &m, 0, nullptr), S_OK);

    // A track of the project plays it.
    EXPECT_EQ(MediaPool_AddRef(&project->mediaPool, m), 1);
    EXPECT_EQ(TakeRecord_DiscardTake(project, TRUE), KWMEDIA_E_INUSE);
    EXPECT_TRUE(Exists(path));
    EXPECT_EQ(MediaPool_FindMedia(&project->mediaPool, path.c_str(), &m), S_OK);

    // Another project plays the same file, and the first project's track lets go: still kept.
    tKWMEDIA* shared = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(&other->mediaPool, path.c_str(), &shared, 0, nullptr), S_OK);
    ASSERT_EQ(shared, m);
    EXPECT_EQ(MediaPool_AddRef(&other->mediaPool, shared), 1);
    EXPECT_EQ(MediaPool_Release(&project->mediaPool, m), S_OK);
    EXPECT_EQ(TakeRecord_DiscardTake(project, TRUE), KWMEDIA_E_INUSE);
    EXPECT_TRUE(Exists(path));

    // Nobody plays it any more: pooled again without a use, it leaves every pool and the disk.
    EXPECT_EQ(MediaPool_Release(&other->mediaPool, shared), S_OK);
    ASSERT_EQ(MediaPool_OpenMedia(&project->mediaPool, path.c_str(), &m, 0, nullptr), S_OK);
    EXPECT_EQ(TakeRecord_DiscardTake(project, TRUE), S_OK);
    EXPECT_FALSE(Exists(path));
    tKWMEDIA* gone = nullptr;
    EXPECT_EQ(MediaPool_FindMedia(&project->mediaPool, path.c_str(), &gone), KWMEDIA_E_NOTFOUND);
    EXPECT_EQ(MediaPool_FindMedia(MediaPool_GetGlobal(), path.c_str(), &gone), KWMEDIA_E_NOTFOUND);
    Project_Destroy(other, FALSE);
    Project_Destroy(project, FALSE);
}

TEST_F(TakePool, ATakeInTheProcessWidePoolIsDiscardedFromThere) {
    const std::string path = Record("explorer.wav", 1500);
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
    EXPECT_EQ(TakeRecord_DiscardTake(nullptr, FALSE), S_OK);
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(MediaPool_FindMedia(MediaPool_GetGlobal(), path.c_str(), &m), KWMEDIA_E_NOTFOUND);
}

}  // namespace
