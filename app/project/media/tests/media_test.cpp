// Media objects over real files made by sox, opened through the FileIO manager and the WAV
// plug-in: the stream list and its format, peaks and loop information, the MIDI reader tried
// first, a media shared by two projects that stays open for the second, and a file that
// vanishes or changes on disk.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/project/media/bgops.h"
#include "app/project/media/loopfile.h"
#include "app/project/media/media.h"
#include "app/project/media/medialoop.h"
#include "app/project/media/mediamemory.h"
#include "app/project/media/mediapeaks.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/mediaprefs.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "kernel/foundation/comobject.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "kernel/media/fileio/tests/fiotesthelp.h"
#include "kernel/media/peaks/audiopeak.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/memory.h"
#include "platform/sync.h"
#include "testing/tools.h"

namespace {

namespace fs = std::filesystem;

class MediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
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
        BgOps_WaitUntilIdle();
        MediaPool_DestroyGlobal();
        MediaPrefs_SetDefaults(MediaPrefs_Get());
        Media_SetMidiFileReader(nullptr);
        Media_SetFileIOManager(nullptr);
        manager.reset();
        FileIOManager_SetPluginFolderForTests(nullptr);
    }
    std::string MakeWav(const std::string& name, const char* rate, const char* channels, const char* bits,
                        const char* seconds) {
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(kwtest::SoxMake(path, std::string("-n -r ") + rate + " -c " + channels + " -b " + bits,
                                    std::string("synth ") + seconds + " sine 440"))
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
    ASSERT_TRUE(kwtest::SoxMake(path, "-n -r 44100 -c 1 -b 16", "synth 1 sine 440"));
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

// The 24 bytes of a loop chunk head: flags, root note, reserved, beats, meter, tempo.
struct Head {
    uint32_t flags;
    uint16_t rootNote;
    uint16_t reservedWord;
    float reserved;
    uint32_t beats;
    uint16_t beatsPerMeasure;
    uint16_t beatUnit;
    float tempo;
};
static_assert(sizeof(Head) == 24);

void AddLoopChunk(const std::string& path, uint32_t flags, uint32_t beats) {
    Head h{flags, 60, 0, 0.0f, beats, 4, 4, 96.0f};
    BYTE bytes[24];
    std::memcpy(bytes, &h, sizeof(bytes));
    EXPECT_EQ(MediaLoopFile_WriteHead(path.c_str(), bytes), S_OK);
}

TEST_F(MediaTest, WavOpensWithPeaksAndLoopInformation) {
    const std::string path = MakeWav("loop.wav", "44100", "2", "16", "1");
    AddLoopChunk(path, 0, 8);
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
    ASSERT_EQ(Media_ReadLoopInfo(m), S_OK);
    tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
    ASSERT_TRUE(s->loopValid);
    Head head;
    std::memcpy(&head, s->loopHead, sizeof(head));
    EXPECT_EQ(head.beats, 8u);
    EXPECT_FLOAT_EQ(head.tempo, 96.0f);
    LONG type = -1;
    BOOL noLoop = TRUE;
    EXPECT_EQ(Media_GetDefaultTrackType(m, &type, &noLoop), S_OK);
    EXPECT_EQ(type, KWMEDIA_TYPE_LOOP);
    EXPECT_FALSE(noLoop);

    // Peaks: built on the worker, the peak file written beside the media and valid.
    EXPECT_FALSE(Media_ArePeaksReady(m));
    ASSERT_EQ(Media_BuildPeaks(s), S_OK);
    BgOps_WaitUntilIdle();
    ASSERT_NE(s->peak, nullptr);
    EXPECT_TRUE(Media_ArePeaksReady(m));
    EXPECT_TRUE(s->peak->IsPeakFileValid());
    char peakFile[MAX_PATH];
    KwAudioPeak_MakeFileName(path.c_str(), -1, peakFile, MAX_PATH);
    EXPECT_TRUE(fs::exists(peakFile)) << peakFile;
    EXPECT_EQ(Media_BuildPeaks(s), S_OK);  // already there: nothing more
    EXPECT_FALSE(BgOps_IsBusy());

    // The kinds the loop head gives.
    struct Kind {
        uint32_t flags;
        uint32_t beats;
        LONG type;
    };
    const Kind kinds[] = {{0x1, 8, KWMEDIA_TYPE_ONESHOT},
                          {0x4, 8, KWMEDIA_TYPE_BEATMAPPED},
                          {0x8, 8, KWMEDIA_TYPE_ONESHOT},
                          {0x4 | 0x8, 8, KWMEDIA_TYPE_BEATMAPPED},
                          {0, 0, KWMEDIA_TYPE_ONESHOT}};
    for (const Kind& k : kinds) {
        head.flags = k.flags;
        head.beats = k.beats;
        std::memcpy(s->loopHead, &head, sizeof(head));
        EXPECT_EQ(Media_GetDefaultTrackType(m, &type, nullptr), S_OK);
        EXPECT_EQ(type, k.type) << k.flags;
    }
}

TEST_F(MediaTest, FileWithoutLoopInformationGetsASuggestedType) {
    const std::string path = MakeWav("plain.wav", "44100", "1", "16", "0.5");
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
    EXPECT_EQ(Media_ReadLoopInfo(m), S_FALSE);
    LONG type = -1;
    BOOL noLoop = FALSE;
    EXPECT_EQ(Media_GetDefaultTrackType(m, &type, &noLoop), S_OK);
    EXPECT_EQ(type, KWMEDIA_TYPE_ONESHOT);
    EXPECT_TRUE(noLoop);
    EXPECT_EQ(Media_GetSuggestedTrackType(m, &type), S_OK);
    EXPECT_EQ(type, KWMEDIA_TYPE_ONESHOT);  // 500 ms: below the loop threshold
    MediaPrefs_Get()->loopThresholdMs = 100;
    EXPECT_EQ(Media_GetSuggestedTrackType(m, &type), S_OK);
    EXPECT_EQ(type, KWMEDIA_TYPE_LOOP);
    MediaPrefs_Get()->beatmapThresholdMs = 400;
    EXPECT_EQ(Media_GetSuggestedTrackType(m, &type), S_OK);
    EXPECT_EQ(type, KWMEDIA_TYPE_BEATMAPPED);
}

// A MIDI file reader that takes only files ending in ".mid", with one MIDI stream.
class FakeMidiFile final : public KwComObject<IKwMediaFile> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* count) override {
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamInfo(DWORD, DWORD* type, WAVEFORMATEX*) override {
        *type = KWFIO_STREAM_MIDI;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenStream(DWORD, REFIID, void** out) override {
        *out = nullptr;
        return E_NOTIMPL;
    }
};

int g_midiTries = 0;
HRESULT FakeMidiReader(const char* path, IKwMediaFile** out) {
    ++g_midiTries;
    *out = nullptr;
    const std::string p = path;
    if (p.size() < 4 || p.substr(p.size() - 4) != ".mid") return S_FALSE;
    *out = new FakeMidiFile;
    (*out)->AddRef();
    return S_OK;
}

TEST_F(MediaTest, MidiReaderIsTriedFirstAndOtherFilesFallThrough) {
    Media_SetMidiFileReader(FakeMidiReader);
    g_midiTries = 0;
    const std::string wav = MakeWav("through.wav", "44100", "1", "16", "0.1");
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), wav.c_str(), &m, 0, nullptr), S_OK);
    EXPECT_EQ(g_midiTries, 1);
    EXPECT_EQ(Media_GetPrimaryKind(m), 2u);

    const std::string mid = dir + "/song.mid";
    std::fclose(std::fopen(mid.c_str(), "wb"));
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), mid.c_str(), &m, 0, nullptr), S_OK);
    EXPECT_EQ(g_midiTries, 2);
    ASSERT_EQ(Media_GetStreamCount(m), 1);
    EXPECT_EQ(Media_GetStream(m, 0)->type, KWSTREAM_MIDI);
    EXPECT_EQ(Media_GetPrimaryKind(m), 4u);
    LONG type = -1;
    EXPECT_EQ(Media_GetDefaultTrackType(m, &type, nullptr), S_OK);
    EXPECT_EQ(type, KWMEDIA_TYPE_MIDI);
}

TEST_F(MediaTest, MemoryCopiesAreNormalised) {
    struct Case {
        const char* bits;
        WORD tag;
        WORD outBits;
    };
    const Case cases[] = {{"16", WAVE_FORMAT_PCM, 16}, {"24", WAVE_FORMAT_IEEE_FLOAT, 32}, {"8", WAVE_FORMAT_PCM, 16}};
    for (const Case& c : cases) {
        const std::string path = MakeWav(std::string("mem") + c.bits + ".wav", "8000", "2", c.bits, "0.25");
        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
        Media_CloseFile(m, FALSE);  // loaded on demand, reopening first
        tKWMEDIAMEMORY mem{};
        ASSERT_EQ(Media_GetMemoryData(m, &mem, nullptr), S_OK) << c.bits;
        EXPECT_EQ(mem.format.wFormatTag, c.tag) << c.bits;
        EXPECT_EQ(mem.format.wBitsPerSample, c.outBits) << c.bits;
        EXPECT_EQ(mem.size, 2000u * mem.format.nBlockAlign) << c.bits;
        EXPECT_TRUE(m->memHeld);
        // The tone survives the conversion: the copy is not silence.
        const BYTE* data = static_cast<const BYTE*>(GlobalLock(mem.block));
        bool nonzero = false;
        for (DWORD i = 0; i < mem.size && !nonzero; ++i) nonzero = data[i] != 0;
        GlobalUnlock(mem.block);
        EXPECT_TRUE(nonzero) << c.bits;
    }
}

TEST_F(MediaTest, StreamsChangedInNumberGiveTheConflictMessage) {
    const std::string path = dir + "/later.wav";
    tKWMEDIA* m = nullptr;
    // Known from a project with two audio streams while the file was away.
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, KWPOOL_OPEN_KEEPOFFLINE, nullptr), S_OK);
    ASSERT_EQ(Media_AddStream(m, KWSTREAM_AUDIO), S_OK);
    ASSERT_EQ(Media_AddStream(m, KWSTREAM_AUDIO), S_OK);
    MakeWav("later.wav", "44100", "1", "16", "0.1");
    EXPECT_EQ(Media_Open(m), KWMEDIA_E_OPEN);
    char text[300];
    HRESULT status = S_OK;
    ASSERT_EQ(Media_GetLastError(m, &status, text, sizeof(text)), S_OK);
    EXPECT_EQ(status, KWMEDIA_E_OPEN);
    EXPECT_EQ(std::string(text).rfind("The format of the media file conflicts", 0), 0u) << text;
    EXPECT_EQ(Media_GetStreamCount(m), 2);
}

TEST_F(MediaTest, FileOpenForWritingElsewhereIsCheckedReadOnly) {
    const std::string path = MakeWav("busy.wav", "44100", "1", "16", "0.1");
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
    Media_CloseFile(m, FALSE);
    EXPECT_TRUE(m->writable);
    HANDLE writer =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Media_CheckFileTime(m), 1);  // still found, same time
    EXPECT_FALSE(m->writable);
    CloseHandle(writer);
    EXPECT_EQ(Media_CheckFileTime(m), 1);
    EXPECT_TRUE(m->writable);
}

TEST_F(MediaTest, PeakBuildKeepsTheFileOpenAndACancelledBuildIsNotRetried) {
    const std::string path = MakeWav("peaky.wav", "44100", "2", "16", "0.5");
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
    tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
    // A job ahead of the build keeps it queued until the cancel.
    tKWBGJOB* blocker = BgOps_AllocJob(sizeof(tKWBGJOB));
    blocker->work = [](tKWBGJOB* j) {
        while (!BgOps_IsCancelled(j)) Sleep(1);
        return KWBGJOB_E_CANCELLED;
    };
    ASSERT_EQ(BgOps_QueueJob(blocker), S_OK);
    ASSERT_EQ(Media_BuildPeaks(s), S_OK);
    EXPECT_NE(s->peakJob, nullptr);
    EXPECT_EQ(Media_CloseFile(m, FALSE), KWMEDIA_E_INUSE);
    EXPECT_FALSE(m->flags & KWMEDIA_OFFLINE);
    BgOps_CancelAll();
    BgOps_WaitUntilIdle();
    EXPECT_EQ(s->peakJob, nullptr);
    EXPECT_EQ(s->peak, nullptr);
    EXPECT_TRUE(s->peakFailed);
    EXPECT_EQ(Media_BuildPeaks(s), 1);
    EXPECT_EQ(Media_CloseFile(m, FALSE), S_OK);
}

}  // namespace
