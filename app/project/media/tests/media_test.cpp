// Media objects over real files made by sox, opened through the FileIO manager and the WAV
// plug-in: the stream list and its format, peaks and loop information, the MIDI reader tried
// first, a media shared by two projects that stays open for the second, and a file that
// vanishes or changes on disk.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/project/media/bgops.h"
#include "app/project/media/loopfile.h"
#include "app/project/media/media.h"
#include "app/project/media/medialoop.h"
#include "app/project/media/mediamemory.h"
#include "app/project/media/mediapeaks.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/tests/mediaio.h"
#include "app/project/model/markers.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "app/render/mediastream.h"
#include "app/render/stretchmarkers.h"
#include "kernel/media/chunks/fmmeta.h"
#include "kernel/media/chunks/tests/metasource.h"
#include "kernel/foundation/comobject.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "kernel/media/peaks/audiopeak.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/memory.h"
#include "platform/sync.h"
#include "testing/tools.h"

namespace {

namespace fs = std::filesystem;

// Shared state for the tests is the default preferences, a started io and a fresh temporary
// directory. Preferences, the global pool and the MIDI reader hook are process-wide, so TearDown
// puts them back; otherwise a test that lowers a preference or installs the fake reader would
// change the outcome of those run after it.
class MediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, but googletest still
        // calls TearDown. TearDown therefore also has to work with io not started and dir empty.
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        Prefs_SetDefaults(Prefs_Get());
        // A fatal failure inside a helper ends just the helper. The macro passes it on, so that
        // SetUp stops here instead of going on without the plug-ins.
        ASSERT_NO_FATAL_FAILURE(io.Start());
        dir = kwtest::MakeTempDir("media");
    }
    void TearDown() override {
        // The order matters: background jobs work on streams that belong to media, so the queue
        // has to drain before the global pool is destroyed. The media hold readers obtained
        // through io, so the pool goes before io stops.
        BgOps_WaitUntilIdle();
        MediaPool_DestroyGlobal();
        Prefs_SetDefaults(Prefs_Get());
        Media_SetMidiFileReader(nullptr);
        io.Stop();
    }
    // The numbers arrive as strings because they are pasted into the sox command line: rate
    // "44100", channels "2", bits "16" and seconds "0.5" become "-n -r 44100 -c 2 -b 16" and
    // "synth 0.5 sine 440". The extension in the name picks the container, which is how other
    // tests get a .w64 file. The path comes back even when sox fails; the failure is recorded by
    // the EXPECT.
    std::string MakeWav(const std::string& name, const char* rate, const char* channels, const char* bits,
                        const char* seconds) {
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(kwtest::SoxMake(path, std::string("-n -r ") + rate + " -c " + channels + " -b " + bits,
                                    std::string("synth ") + seconds + " sine 440"))
            << path;
        return path;
    }

    mediatest::MediaIO io{"mediaplugins"};
    std::string dir;
};

// Opens one file per format and checks the stream against what sox was asked for, then reads
// through the audio interface. The flag, index and format checks come before the read, because the
// buffer size is taken from the stream's own format.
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
        // The bit depth goes into the name so that the two cases use different paths. A pool finds
        // media by path, so a repeated name would hand back the first case's media.
        const std::string path = MakeWav(std::string("tone") + c.bits + ".wav", c.rate, c.channels, c.bits, "0.5");
        tKWMEDIA* m = nullptr;
        // Opening puts the media in the global pool, which keeps it. The test gives nothing back;
        // TearDown destroys that pool with what is left in it.
        ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK) << path;
        EXPECT_FALSE(m->flags & KWMEDIA_OFFLINE);
        ASSERT_EQ(Media_GetStreamCount(m), 1);
        // The kind is 2 for a media with one audio stream; the MIDI test further down gets 4 for a
        // media with one MIDI stream.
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
        // Half a second is half the sample rate in frames: 22050 for the 44100 Hz case and 24000
        // for the 48000 Hz one. The other length, 5000000, is the same half second in units of 100
        // ns and so does not depend on the rate.
        EXPECT_EQ(s->lengthFrames, static_cast<LONGLONG>(c.sampleRate / 2));
        EXPECT_EQ(s->length, 5000000);

        IKwReadAudioStream* as = nullptr;
        ASSERT_EQ(Media_GetAudioStreamInterface(s, &as), S_OK);
        // Room for exactly the 64 frames asked for: 64 * 4 = 256 bytes for 16-bit stereo, 64 * 3 =
        // 192 bytes for 24-bit mono.
        std::vector<BYTE> buf(64 * wfx->nBlockAlign);
        DWORD got = 0;
        EXPECT_EQ(as->ReadFrames(0, 64, buf.data(), static_cast<DWORD>(buf.size()), &got), S_OK);
        EXPECT_EQ(got, 64u);
        // The interface was handed out with a reference that belongs to the caller, so it must be
        // released before the media goes away.
        as->Release();
        IKwReadAudioStream* none = nullptr;
        tKWMEDIASTREAM* other = nullptr;
        // A stream added by hand, of a kind that has no audio to read. Asking it for the audio
        // interface has to fail on the type, so nothing is put in `none` that would need a
        // release.
        ASSERT_EQ(Media_AddStream(m, KWSTREAM_MIDI, &other), S_OK);
        EXPECT_EQ(Media_GetAudioStreamInterface(other, &none), KWMEDIA_E_BADTYPE);
    }
}

// Two project pools open the same path and get one media object. Destroying the first project may
// take back its own use but must leave the reader open for the second; destroying the second
// removes the media altogether.
TEST_F(MediaTest, MediaSharedByTwoProjectsStaysOpenForTheSecond) {
    const std::string path = MakeWav("shared.wav", "44100", "2", "16", "0.25");
    tKWPROJECT* p1 = Project_Create();
    tKWPROJECT* p2 = Project_Create();
    ASSERT_TRUE(p1 && p2);
    tKWMEDIA* m1 = nullptr;
    tKWMEDIA* m2 = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(&p1->mediaPool, path.c_str(), &m1, 0, nullptr), S_OK);
    ASSERT_EQ(MediaPool_OpenMedia(&p2->mediaPool, path.c_str(), &m2, 0, nullptr), S_OK);
    // Both pools lead to the same object, which is what makes the use count below common to the
    // two projects.
    ASSERT_EQ(m1, m2);
    tKWTRACK* t1 = nullptr;
    tKWTRACK* t2 = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t1, p1, KWTRACK_AUDIO, -1, "a"), S_OK);
    ASSERT_EQ(Project_CreateTrack(&t2, p2, KWTRACK_AUDIO, -1, "b"), S_OK);
    // The media is assigned straight to the tracks, which counts no use. The two AddRef calls
    // below supply one use per track, each through the pool of the track's own project, giving a
    // count of 2.
    t1->media = t2->media = m1;
    MediaPool_AddRef(&p1->mediaPool, m1);
    MediaPool_AddRef(&p2->mediaPool, m1);

    Project_Destroy(p1, FALSE);
    // One of the two uses went with the first project: 2 - 1 = 1. With a use left, the file must
    // still be open and the second track must still find its stream.
    EXPECT_EQ(m1->useCount, 1);
    EXPECT_FALSE(m1->flags & KWMEDIA_OFFLINE);
    EXPECT_NE(m1->reader, nullptr);
    EXPECT_EQ(Track_FindMediaStream(t2, KWSTREAM_AUDIO), Media_GetStream(m1, 0));

    Project_Destroy(p2, FALSE);
    tKWMEDIA* g = nullptr;
    // The last use has gone, so the global pool no longer knows the path. From here on m1 points
    // to a destroyed media and must not be read.
    EXPECT_EQ(MediaPool_FindMedia(MediaPool_GetGlobal(), path.c_str(), &g), KWMEDIA_E_NOTFOUND);
}

// A project pool may hold a media it has no use of yet (opened, its tracks not made): the last
// use going in another project, or the process-wide pool purged, must leave that media alive
// for it. Only when no pool holds it any more is it destroyed.
TEST_F(MediaTest, MediaHeldByAnotherProjectsPoolOutlivesTheLastUseElsewhere) {
    const std::string path = MakeWav("held.wav", "44100", "1", "16", "0.25");
    tKWPROJECT* p1 = Project_Create();
    tKWPROJECT* p2 = Project_Create();
    ASSERT_TRUE(p1 && p2);
    tKWMEDIA* m = nullptr;
    tKWMEDIA* held = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(&p1->mediaPool, path.c_str(), &m, 0, nullptr), S_OK);
    // AddRef returns the new use count. Opening counted nothing, so the first use gives 1; the
    // second project opens the media below without taking a use, and the count stays at 1.
    ASSERT_EQ(MediaPool_AddRef(&p1->mediaPool, m), 1);
    ASSERT_EQ(MediaPool_OpenMedia(&p2->mediaPool, path.c_str(), &held, 0, nullptr), S_OK);
    ASSERT_EQ(held, m);
    tKWMEDIAPOOL* global = MediaPool_GetGlobal();

    // This drops the count to 0 while the second project's pool still lists the media. The purge
    // that follows is the harder check, since a media without uses is just what it looks for.
    EXPECT_EQ(MediaPool_Release(&p1->mediaPool, m), S_OK);
    EXPECT_EQ(MediaPool_PurgeUnused(global), S_OK);
    tKWMEDIA* found = nullptr;
    // The pool that gave back the last use drops its entry, while the second project's pool and
    // the global one keep theirs.
    EXPECT_EQ(MediaPool_FindMedia(&p1->mediaPool, path.c_str(), &found), KWMEDIA_E_NOTFOUND);
    ASSERT_EQ(MediaPool_FindMedia(&p2->mediaPool, path.c_str(), &found), S_OK);
    ASSERT_EQ(found, m);
    ASSERT_EQ(MediaPool_FindMedia(global, path.c_str(), &found), S_OK);
    EXPECT_EQ(found, m);
    // Reads through the object itself, not just the pool entries, to show that its name and stream
    // list are still alive.
    EXPECT_STREQ(m->fileName, path.c_str());
    EXPECT_EQ(Media_GetStreamCount(m), 1);

    // The second project can still take it into use and give it back.
    EXPECT_EQ(MediaPool_AddRef(&p2->mediaPool, m), 1);
    EXPECT_EQ(MediaPool_Release(&p2->mediaPool, m), S_OK);
    // Now no use is left and no project holds it unused, so it is gone from the global pool as
    // well. The projects are destroyed afterwards and must not touch it again.
    EXPECT_EQ(MediaPool_FindMedia(global, path.c_str(), &found), KWMEDIA_E_NOTFOUND);
    Project_Destroy(p1, FALSE);
    Project_Destroy(p2, FALSE);
}

// Takes one media through close, reopen, loss and replacement of its file. The media object and
// its stream list persist throughout; what changes is the offline and changed flags, the stored
// error and the length.
TEST_F(MediaTest, VanishedAndChangedFilesAreNoticed) {
    const std::string path = MakeWav("change.wav", "44100", "1", "16", "0.5");
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
    // The first use gives 1, so opening on its own had counted none. The use is given back at the
    // end of the test.
    EXPECT_EQ(MediaPool_AddRef(MediaPool_GetGlobal(), m), 1);

    // Reopening an unchanged file keeps it unchanged.
    EXPECT_EQ(Media_CloseFile(m, FALSE), S_OK);
    // Closing alone makes a media offline, even though its file is still there; the flag says that
    // no file is open, not that the file is lost.
    EXPECT_TRUE(m->flags & KWMEDIA_OFFLINE);
    EXPECT_EQ(Media_Open(m), S_OK);
    EXPECT_FALSE(m->flags & KWMEDIA_CHANGED);

    // A vanished file: not located, the message stored, the streams kept.
    Media_CloseFile(m, FALSE);
    // Renamed while the media is closed, so that the old path no longer exists when Media_Open
    // looks for it.
    fs::rename(path, path + ".away");
    EXPECT_EQ(Media_Open(m), KWMEDIA_E_MISSING);
    char text[100];
    HRESULT status = S_OK;
    EXPECT_EQ(Media_GetLastError(m, &status, text, sizeof(text)), S_OK);
    EXPECT_EQ(status, KWMEDIA_E_MISSING);
    EXPECT_STREQ(text, "The media file could not be located.");
    // The message has 36 characters and cannot fit in 5 bytes. This call refuses a short buffer,
    // unlike Media_ReadStreamName and Media_DescribeStreams, which cut their text to the buffer.
    EXPECT_EQ(Media_GetLastError(m, &status, text, 5), E_INVALIDARG);
    // Losing the file must not empty the stream list, since tracks refer to these streams and the
    // reopened file is matched against them.
    EXPECT_EQ(Media_GetStreamCount(m), 1);

    // It comes back longer and newer: reopened, marked changed, with the new length.
    ASSERT_TRUE(kwtest::SoxMake(path, "-n -r 44100 -c 1 -b 16", "synth 1 sine 440"));
    fs::remove(path + ".away");
    // The new file could carry nearly the same time as the old one because the test runs quickly.
    // Five seconds more make the difference certain, and with it the changed flag checked below.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
    EXPECT_EQ(Media_Open(m), S_OK);
    EXPECT_TRUE(m->flags & KWMEDIA_CHANGED);
    EXPECT_FALSE(m->flags & KWMEDIA_OFFLINE);
    // One second at 44100 Hz, up from the 22050 frames of the first file, so the length was read
    // afresh on reopening.
    EXPECT_EQ(Media_GetStream(m, 0)->lengthFrames, 44100);

    // An unavailable media refuses to open or close.
    m->flags |= KWMEDIA_UNAVAILABLE;
    EXPECT_EQ(Media_Open(m), KWMEDIA_E_UNAVAILABLE);
    EXPECT_EQ(Media_CloseFile(m, FALSE), KWMEDIA_E_UNAVAILABLE);
    // Close has just been refused while the flag was set, so it is cleared before the media is
    // given back.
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
    // Without the keep-offline option a file that cannot be opened gives an error and a null
    // pointer. With it, the same path below gives a media that is offline and carries the reason
    // as its last error.
    const HRESULT hr = MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(m, nullptr);
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, KWPOOL_OPEN_KEEPOFFLINE, nullptr), S_OK);
    EXPECT_TRUE(m->flags & KWMEDIA_OFFLINE);
    HRESULT status = S_OK;
    // The text pointer may be null with size 0 when just the status is wanted.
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
// The fields add up without padding: 4 + 2 + 2 + 4 + 4 + 2 + 2 + 4 = 24. The tests copy this
// struct to and from raw bytes with memcpy, so padding or a changed field order would shift the
// values.
static_assert(sizeof(Head) == 24);

// Writes the chunk straight into the file, without a media object, so it must run before the file
// is opened for the test. Root note 60, a 4/4 meter and 96 BPM are fixed; callers choose the flags
// and the beats.
void AddLoopChunk(const std::string& path, uint32_t flags, uint32_t beats) {
    Head h{flags, 60, 0, 0.0f, beats, 4, 4, 96.0f};
    BYTE bytes[24];
    std::memcpy(bytes, &h, sizeof(bytes));
    EXPECT_EQ(MediaLoopFile_WriteHead(path.c_str(), bytes), S_OK);
}

// The loop head comes from the file first, then the peaks are built on the worker, and last the
// in-memory head is altered to try the other kinds. No second file is needed for that, because the
// default track type is taken from the stream's copy.
TEST_F(MediaTest, WavOpensWithPeaksAndLoopInformation) {
    const std::string path = MakeWav("loop.wav", "44100", "2", "16", "1");
    AddLoopChunk(path, 0, 8);
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
    // Opening alone is not relied on for the loop information; it is read by this call, which
    // gives S_OK for a file with the chunk and S_FALSE for one without.
    ASSERT_EQ(Media_ReadLoopInfo(m), S_OK);
    tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
    ASSERT_TRUE(s->loopValid);
    Head head;
    std::memcpy(&head, s->loopHead, sizeof(head));
    EXPECT_EQ(head.beats, 8u);
    EXPECT_FLOAT_EQ(head.tempo, 96.0f);
    LONG type = -1;
    // Both results start with values the call must replace: -1 is no track type here and noLoop is
    // expected to turn FALSE.
    BOOL noLoop = TRUE;
    EXPECT_EQ(Media_GetDefaultTrackType(m, &type, &noLoop), S_OK);
    EXPECT_EQ(type, KWMEDIA_TYPE_LOOP);
    EXPECT_FALSE(noLoop);

    // Peaks: built on the worker, the peak file written beside the media and valid.
    EXPECT_FALSE(Media_ArePeaksReady(m));
    ASSERT_EQ(Media_BuildPeaks(s), S_OK);
    // Media_BuildPeaks just queues the work. Until the queue is idle the stream's peak pointer may
    // still be null, so it must not be used before this wait.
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
    // With flags 0 and 8 beats the file was a loop above. Bit 0x1 or bit 0x8 alone makes it a
    // one-shot, bit 0x4 makes it beat-mapped and wins over 0x8 when both are set, and no flags
    // with 0 beats is a one-shot again.
    const Kind kinds[] = {{0x1, 8, KWMEDIA_TYPE_ONESHOT},
                          {0x4, 8, KWMEDIA_TYPE_BEATMAPPED},
                          {0x8, 8, KWMEDIA_TYPE_ONESHOT},
                          {0x4 | 0x8, 8, KWMEDIA_TYPE_BEATMAPPED},
                          {0, 0, KWMEDIA_TYPE_ONESHOT}};
    for (const Kind& k : kinds) {
        head.flags = k.flags;
        head.beats = k.beats;
        // Changes the stream's copy in memory; the file keeps its chunk with 8 beats.
        std::memcpy(s->loopHead, &head, sizeof(head));
        EXPECT_EQ(Media_GetDefaultTrackType(m, &type, nullptr), S_OK);
        EXPECT_EQ(type, k.type) << k.flags;
    }
}

// Without a loop chunk the type depends on the length measured against two preferences in
// milliseconds: below the minimum a one-shot, between the two a loop, above the maximum
// beat-mapped.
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
    // The file lasts 500 ms, so lowering the minimum to 100 moves it from one-shot to loop.
    Prefs_Get()->loopOpenMinimum = 100;
    EXPECT_EQ(Media_GetSuggestedTrackType(m, &type), S_OK);
    EXPECT_EQ(type, KWMEDIA_TYPE_LOOP);
    // Now 500 ms lies above the maximum of 400, which takes the same file on to beat-mapped.
    Prefs_Get()->loopOpenMaximum = 400;
    EXPECT_EQ(Media_GetSuggestedTrackType(m, &type), S_OK);
    EXPECT_EQ(type, KWMEDIA_TYPE_BEATMAPPED);
}

// A MIDI file reader that takes only files ending in ".mid", with one MIDI stream.
class FakeMidiFile final : public KwComObject<IKwMediaFile> {
public:
    // Refusing every interface is part of the fake's role: the media finds neither a format nor a
    // stream name interface, which is what the test of a reader without names depends on.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* count) override {
        *count = 1;
        return S_OK;
    }
    // The index and the format argument are ignored: one stream is reported, and a MIDI stream has
    // no wave format to fill in.
    HRESULT STDMETHODCALLTYPE GetStreamInfo(DWORD, DWORD* type, WAVEFORMATEX*) override {
        *type = KWFIO_STREAM_MIDI;
        return S_OK;
    }
    // No stream can be opened from this reader. Opening a media on it still succeeds, as the tests
    // show, because the stream list needs just the count and the type.
    HRESULT STDMETHODCALLTYPE OpenStream(DWORD, REFIID, void** out) override {
        *out = nullptr;
        return E_NOTIMPL;
    }
};

// Counts the calls, including those that refuse the file. It lives as long as the process, so a
// test that checks it sets it to 0 first.
int g_midiTries = 0;
// Follows the contract of the reader hook: S_FALSE with a null pointer means the file is not for
// this reader and the plug-ins get their turn; S_OK hands the caller a referenced object. It looks
// at the name and not at the content, so an empty file will do.
HRESULT FakeMidiReader(const char* path, IKwMediaFile** out) {
    ++g_midiTries;
    *out = nullptr;
    const std::string p = path;
    // The length is tested first because substr would otherwise get a start computed from size -
    // 4, which wraps round for a shorter path and makes substr throw. The comparison is
    // case-sensitive.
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
    // One open asks the hook once, also when the hook declines and a plug-in takes the file.
    EXPECT_EQ(g_midiTries, 1);
    EXPECT_EQ(Media_GetPrimaryKind(m), 2u);

    const std::string mid = dir + "/song.mid";
    // Creates an empty file. It has to exist, since opening a path that cannot be found fails, but
    // its bytes do not matter to the fake reader.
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

// A memory copy comes as 16-bit PCM or 32-bit float whatever the file holds: 16-bit stays as it
// is, 8-bit is widened to 16, and 24-bit becomes float.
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
        // A quarter of a second at 8000 Hz is 2000 frames. Stereo in 16 bits takes 4 bytes a
        // frame, so 8000 bytes; stereo float takes 8, so 16000. The size is thus that of the
        // converted data, not of the file.
        EXPECT_EQ(mem.size, 2000u * mem.format.nBlockAlign) << c.bits;
        EXPECT_TRUE(m->memHeld);
        // The tone survives the conversion: the copy is not silence.
        const BYTE* data = static_cast<const BYTE*>(GlobalLock(mem.block));
        bool nonzero = false;
        for (DWORD i = 0; i < mem.size && !nonzero; ++i) nonzero = data[i] != 0;
        // Unlocks without freeing: the block belongs to the media, which goes on holding it.
        GlobalUnlock(mem.block);
        EXPECT_TRUE(nonzero) << c.bits;
    }
}

// Two threads ask for one media's memory copy at once (the background job and the UI thread
// meet so): the copy is loaded or kept once, both get the same block, and neither block is
// freed under the other reader.
TEST_F(MediaTest, TwoAtOnceAskingForTheMemoryCopyGetOneBlock) {
    const std::string path = MakeWav("twice.wav", "44100", "2", "16", "2");
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
    // Whether two threads really collide depends on timing, so one round proves little; twenty
    // give the collision more chances.
    for (int round = 0; round < 20; ++round) {
        // Drops the copy left by the round before. Otherwise both threads would find a finished
        // block and the loading itself would not be contested.
        Media_FreeMemoryData(m);
        std::atomic<int> ready{0};
        tKWMEDIAMEMORY got[2]{};
        unsigned long sums[2] = {};
        // Both threads count themselves in and spin until the count is 2, so that the two requests
        // start as close together as possible. An ASSERT in here ends just the lambda; the
        // comparisons after the join still run.
        auto ask = [&](int i) {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            ASSERT_EQ(Media_GetMemoryData(m, &got[i], nullptr), S_OK);
            const BYTE* data = static_cast<const BYTE*>(GlobalLock(got[i].block));
            ASSERT_NE(data, nullptr);
            // Reads the whole block, so one freed or replaced meanwhile is likely to show. Each
            // thread adds to its own element, so the sums need no lock, and 352800 bytes of at
            // most 255 stay below 90 million, which fits in 32 bits.
            for (DWORD k = 0; k < got[i].size; ++k) sums[i] += data[k];
            GlobalUnlock(got[i].block);
        };
        std::thread other(ask, 1);
        ask(0);
        // The join has to come before the comparisons: it makes the other thread's block and sum
        // visible here.
        other.join();
        EXPECT_EQ(got[0].block, got[1].block) << round;
        // The block handed out is the media's own, so it is not freed by the readers; the
        // FreeMemoryData of the next round does that.
        EXPECT_EQ(got[0].block, m->memData) << round;
        EXPECT_EQ(sums[0], sums[1]) << round;
    }
}

TEST_F(MediaTest, StreamsChangedInNumberGiveTheConflictMessage) {
    const std::string path = dir + "/later.wav";
    tKWMEDIA* m = nullptr;
    // Known from a project with two audio streams while the file was away.
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, KWPOOL_OPEN_KEEPOFFLINE, nullptr), S_OK);
    // The streams are entered by hand, as the file does not exist yet. Opening compares this list
    // with the file that appears later, which has one audio stream against the two expected.
    ASSERT_EQ(Media_AddStream(m, KWSTREAM_AUDIO), S_OK);
    ASSERT_EQ(Media_AddStream(m, KWSTREAM_AUDIO), S_OK);
    MakeWav("later.wav", "44100", "1", "16", "0.1");
    EXPECT_EQ(Media_Open(m), KWMEDIA_E_OPEN);
    char text[300];
    HRESULT status = S_OK;
    ASSERT_EQ(Media_GetLastError(m, &status, text, sizeof(text)), S_OK);
    EXPECT_EQ(status, KWMEDIA_E_OPEN);
    // Searching backwards from position 0 can match at the very start only, so this is a
    // starts-with test; the rest of the message is left open.
    EXPECT_EQ(std::string(text).rfind("The format of the media file conflicts", 0), 0u) << text;
    // The refused open must not adjust the list to the file: both expected streams remain.
    EXPECT_EQ(Media_GetStreamCount(m), 2);
}

TEST_F(MediaTest, FileOpenForWritingElsewhereIsCheckedReadOnly) {
    const std::string path = MakeWav("busy.wav", "44100", "1", "16", "0.1");
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
    // The media lets go of the file first, so that its own handle does not stand in the way of the
    // writer opened below.
    Media_CloseFile(m, FALSE);
    EXPECT_TRUE(m->writable);
    // Sharing just reading makes the system refuse a second open for writing while this handle
    // lives, but still allow one for reading. The check can then find the file and its time and
    // has to note that it is not writable.
    HANDLE writer =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Media_CheckFileTime(m), 1);  // still found, same time
    EXPECT_FALSE(m->writable);
    CloseHandle(writer);
    // The writable state is worked out anew at the check: once the other handle is closed, the
    // same call turns it back to TRUE.
    EXPECT_EQ(Media_CheckFileTime(m), 1);
    EXPECT_TRUE(m->writable);
}

// A build that is queued counts as use of the file, so the media cannot be closed under it. When
// the build is cancelled the stream remembers the failure, which keeps later requests from
// queueing it again.
TEST_F(MediaTest, PeakBuildKeepsTheFileOpenAndACancelledBuildIsNotRetried) {
    const std::string path = MakeWav("peaky.wav", "44100", "2", "16", "0.5");
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
    tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
    // A job ahead of the build keeps it queued until the cancel.
    BackgroundJob* blocker = BgOps_AllocJob(sizeof(BackgroundJob));
    // Phase 0 is the work itself: it sleeps in short steps until the job is cancelled, which holds
    // up the queue for that time. A call with another phase returns at once.
    blocker->work = [](BackgroundJob* j, LONG phase) {
        while (phase == 0 && !BgOps_IsCancelled(j)) Sleep(1);
        return KWBGJOB_E_CANCELLED;
    };
    ASSERT_EQ(BgOps_QueueJob(blocker), S_OK);
    ASSERT_EQ(Media_BuildPeaks(s), S_OK);
    // The job pointer is set as soon as the build is queued and cleared when the job has ended,
    // cancelled or not run to its end; the close below is refused while it is set.
    EXPECT_NE(s->peakJob, nullptr);
    EXPECT_EQ(Media_CloseFile(m, FALSE), KWMEDIA_E_INUSE);
    EXPECT_FALSE(m->flags & KWMEDIA_OFFLINE);
    // Cancels the blocker and the peak build behind it. Without this the blocker would not end and
    // the wait would hang.
    BgOps_CancelAll();
    BgOps_WaitUntilIdle();
    EXPECT_EQ(s->peakJob, nullptr);
    EXPECT_EQ(s->peak, nullptr);
    EXPECT_TRUE(s->peakFailed);
    // A result of 1 with no job queued tells the caller that the build failed before. A stream
    // whose peaks are already there gets S_OK instead.
    EXPECT_EQ(Media_BuildPeaks(s), 1);
    EXPECT_EQ(Media_CloseFile(m, FALSE), S_OK);
}

TEST_F(MediaTest, StreamIsOfflineWhileItsMediaIsClosed) {
    const std::string path = MakeWav("offline.wav", "44100", "1", "16", "0.1");
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
    tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
    EXPECT_FALSE(Media_IsStreamOffline(s));
    ASSERT_EQ(Media_CloseFile(m, FALSE), S_OK);
    // The close leaves the stream's own flags alone; the stream is offline because its media is.
    // Reopening therefore brings it back without resetting anything on the stream.
    EXPECT_FALSE(s->flags & KWSTREAM_UNUSABLE);
    EXPECT_TRUE(Media_IsStreamOffline(s));
    ASSERT_EQ(Media_Open(m), S_OK);
    EXPECT_FALSE(Media_IsStreamOffline(s));
    // The other way round: the media is open, but a stream marked unusable is offline on its own
    // account. A null stream also counts as offline, so callers may pass on a failed lookup.
    s->flags |= KWSTREAM_UNUSABLE;
    EXPECT_TRUE(Media_IsStreamOffline(s));
    EXPECT_TRUE(Media_IsStreamOffline(nullptr));
}

// A plain 16-bit mono PCM WAVE file of `frames` frames claiming `rate`.
void WriteWavAtRate(const std::string& path, uint32_t rate, uint32_t frames) {
    // Appends the low n bytes of v, lowest first, whatever the byte order of the machine: the
    // value 1000 in 4 bytes becomes E8 03 00 00.
    auto le = [](std::vector<unsigned char>& b, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    std::vector<unsigned char> b;
    // Two bytes per mono 16-bit frame: 4000 frames make 8000 bytes of samples.
    const uint32_t data = frames * 2;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 8 + 16 for the fmt chunk
    // and 8 for the data chunk header make 36, plus the samples. For 4000 frames that is 8036.
    le(b, 36 + data, 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // The fmt chunk has 16 bytes: format 1 (PCM), one channel, the rate, rate * 2 bytes a second,
    // 2 bytes a frame and 16 bits. The second and the fifth value must agree with the data, or a
    // reader could refuse the file for a reason other than its rate.
    le(b, 16, 4);
    le(b, 1, 2);
    le(b, 1, 2);
    le(b, rate, 4);
    le(b, rate * 2, 4);
    le(b, 2, 2);
    le(b, 16, 2);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    le(b, data, 4);
    // A sawtooth of 50 frames from -10000 up to 49 * 400 - 10000 = 9600. The subtraction is
    // unsigned and wraps for the lower half; the cast to int16_t turns the result into the
    // negative sample, and the mask leaves its 16 bits.
    for (uint32_t i = 0; i < frames; ++i) le(b, uint32_t(int16_t((i % 50) * 400 - 10000)) & 0xFFFF, 2);
    FILE* f = std::fopen(path.c_str(), "wb");
    // This ends just the helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_NE(f, nullptr);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

// A file at a rate the renderer refuses (100 Hz, 1 MHz) is offline with the reason as its last
// error, both when first opened and when opened again; a file at the edge of the range opens.
TEST_F(MediaTest, AFileAtARateTheRendererRefusesIsOfflineWithItsReason) {
    for (const uint32_t rate : {100u, 1000000u}) {
        SCOPED_TRACE(rate);
        const std::string path = dir + "/rate" + std::to_string(rate) + ".wav";
        ASSERT_NO_FATAL_FAILURE(WriteWavAtRate(path, rate, 4000));
        tKWMEDIA* m = nullptr;
        // A plain open gives the error and no media. The keep-offline open after it must then
        // start from nothing and arrive at the same status, stored in the media.
        EXPECT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), KW_E_UNPLAYABLE);
        EXPECT_EQ(m, nullptr);
        ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, KWPOOL_OPEN_KEEPOFFLINE, nullptr), S_OK);
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(m->flags & KWMEDIA_OFFLINE);
        HRESULT status = S_OK;
        char text[300] = {};
        EXPECT_EQ(Media_GetLastError(m, &status, text, sizeof(text)), S_OK);
        EXPECT_EQ(status, KW_E_UNPLAYABLE);
        // The message has to name the file's own rate, for example "(100 Hz)", so that the user
        // can see what is wrong with it.
        EXPECT_NE(std::strstr(text, ("(" + std::to_string(rate) + " Hz)").c_str()), nullptr) << text;
        std::printf("%u Hz file: offline, \"%s\"\n", rate, text);
        EXPECT_TRUE(Media_IsStreamOffline(Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO)));
        // Opening again repeats the refusal and keeps the status; the file is readable, and it is
        // the rate check that stops it.
        EXPECT_EQ(Media_Open(m), KW_E_UNPLAYABLE);
        EXPECT_TRUE(m->flags & KWMEDIA_OFFLINE);
        EXPECT_EQ(Media_GetLastError(m, &status, nullptr, 0), S_OK);
        EXPECT_EQ(status, KW_E_UNPLAYABLE);
    }
    // 1000 Hz is still accepted, so the lower limit lies above 100 Hz and not above 1000 Hz.
    const std::string edge = dir + "/rate1000.wav";
    ASSERT_NO_FATAL_FAILURE(WriteWavAtRate(edge, 1000, 4000));
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), edge.c_str(), &m, 0, nullptr), S_OK);
    EXPECT_FALSE(m->flags & KWMEDIA_OFFLINE);
}

// Media whose rate is more than 256 times the mix rate or less than a 256th of it goes
// offline with the reason when checked at that rate, and plays again when checked at a rate it
// suits; ratios of exactly 256 play. A project's check marks only the tracks' media that do
// not play and leaves the others online.
TEST_F(MediaTest, MediaBeyondTheResamplingRatioOfTheMixRateIsOfflineWithItsReason) {
    struct Case {
        uint32_t mediaRate;
        DWORD mixRate;
        bool plays;
        const char* reason;
    };
    // The limits worked out: 384000 / 256 = 1500, so a media at 1000 Hz is too slow and one at
    // 1500 Hz just plays. 768000 / 256 = 3000, so a mix at 2000 Hz is too slow for that media and
    // one at 3000 Hz just works.
    const Case cases[] = {
        {1000, 384000, false, "less than a 256th"},    {1500, 384000, true, nullptr},
        {768000, 2000, false, "more than 256 times"},  {768000, 3000, true, nullptr},
        {44100, 48000, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mediaRate) + " Hz at " + std::to_string(c.mixRate) + " Hz");
        // Both rates go into the name, because 768000 Hz occurs twice and a path already in the
        // pool would give back the media of the earlier case.
        const std::string path = dir + "/ratio" + std::to_string(c.mediaRate) + "_" + std::to_string(c.mixRate) + ".wav";
        ASSERT_NO_FATAL_FAILURE(WriteWavAtRate(path, c.mediaRate, 4000));
        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
        tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(AudioChain_IsPlayableRatio(c.mediaRate, c.mixRate), c.plays ? TRUE : FALSE);
        // The media opens normally first, as its rate is within the renderer's range. The refusal
        // comes from comparing it with the mix rate, and must agree with what
        // AudioChain_IsPlayableRatio says.
        EXPECT_EQ(Media_CheckMixRate(m, c.mixRate), c.plays ? S_OK : KW_E_UNPLAYABLE);
        HRESULT status = S_OK;
        char text[300] = {};
        EXPECT_EQ(Media_GetLastError(m, &status, text, sizeof(text)), S_OK);
        if (c.plays) {
            EXPECT_FALSE(m->flags & KWMEDIA_OFFLINE);
            EXPECT_FALSE(Media_IsStreamOffline(s));
            EXPECT_EQ(status, S_OK);
            continue;
        }
        EXPECT_TRUE(m->flags & KWMEDIA_OFFLINE);
        EXPECT_TRUE(Media_IsStreamOffline(s));
        EXPECT_EQ(s->iface, nullptr) << "nothing reads a stream that does not play";
        EXPECT_EQ(status, KW_E_UNPLAYABLE);
        EXPECT_NE(std::strstr(text, c.reason), nullptr) << text;
        EXPECT_NE(std::strstr(text, ("(" + std::to_string(c.mediaRate) + " Hz)").c_str()), nullptr) << text;
        EXPECT_NE(std::strstr(text, ("at " + std::to_string(c.mixRate) + " Hz").c_str()), nullptr) << text;
        std::printf("%u Hz media at %u Hz: offline, \"%s\"\n", c.mediaRate, unsigned(c.mixRate), text);
        IKwReadAudioStream* as = nullptr;
        // The media is already offline at this point. The check must recognise its own earlier
        // refusal and repeat it, and not report it as offline for some other reason, which would
        // give S_FALSE.
        EXPECT_EQ(Media_CheckMixRate(m, c.mixRate), KW_E_UNPLAYABLE) << "checked again, still refused";
        // At a rate it suits it opens again and plays.
        EXPECT_EQ(Media_CheckMixRate(m, 44100), S_OK);
        EXPECT_FALSE(m->flags & KWMEDIA_OFFLINE);
        EXPECT_FALSE(Media_IsStreamOffline(s));
        EXPECT_EQ(Media_GetLastError(m, &status, nullptr, 0), S_OK);
        EXPECT_EQ(status, S_OK);
        // The stream's interface was dropped on going offline, so getting one here shows that it
        // was made again. The reference belongs to the test and is released at once.
        ASSERT_EQ(Media_GetAudioStreamInterface(s, &as), S_OK);
        as->Release();
    }

    // A missing file is offline for its own reason: a mix rate check leaves it so.
    const std::string gone = dir + "/gone.wav";
    ASSERT_NO_FATAL_FAILURE(WriteWavAtRate(gone, 44100, 4000));
    tKWMEDIA* missing = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), gone.c_str(), &missing, 0, nullptr), S_OK);
    ASSERT_EQ(Media_CloseFile(missing, TRUE), S_OK);
    fs::remove(gone);
    EXPECT_EQ(Media_Open(missing), KWMEDIA_E_MISSING);
    // S_FALSE stands for offline for a reason the mix rate has nothing to do with. The status read
    // next must still be the missing file, or the user would be told the wrong cause.
    EXPECT_EQ(Media_CheckMixRate(missing, 48000), S_FALSE);
    HRESULT status = S_OK;
    EXPECT_EQ(Media_GetLastError(missing, &status, nullptr, 0), S_OK);
    EXPECT_EQ(status, KWMEDIA_E_MISSING);

    // A project of two tracks at a 384 kHz mix: only the 1 kHz track's media goes offline.
    tKWPROJECT* p = Project_Create();
    ASSERT_NE(p, nullptr);
    const std::string low = dir + "/low.wav", plain = dir + "/plain.wav";
    ASSERT_NO_FATAL_FAILURE(WriteWavAtRate(low, 1000, 4000));
    ASSERT_NO_FATAL_FAILURE(WriteWavAtRate(plain, 44100, 4000));
    tKWMEDIA* media[2] = {};
    tKWTRACK* tracks[2] = {};
    const std::string* paths[2] = {&low, &plain};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, paths[i]->c_str(), &media[i], 0, nullptr), S_OK);
        ASSERT_EQ(Project_CreateTrack(&tracks[i], p, KWTRACK_AUDIO, -1, "t"), S_OK);
        // Assigned by hand, so the use is counted by hand as well; destroying the project at the
        // end gives it back.
        tracks[i]->media = media[i];
        MediaPool_AddRef(&p->mediaPool, media[i]);
    }
    // 384000 / 256 = 1500 puts the 1000 Hz media out of range and leaves the 44100 Hz one in. The
    // result is 1 with one of the two refused, and 0 at 48000 Hz, where 1000 * 256 = 256000 is
    // enough and the first media comes back online.
    EXPECT_EQ(Media_CheckProjectMixRate(p, 384000), 1);
    EXPECT_TRUE(media[0]->flags & KWMEDIA_OFFLINE);
    EXPECT_FALSE(media[1]->flags & KWMEDIA_OFFLINE);
    EXPECT_TRUE(Media_IsStreamOffline(Track_FindMediaStream(tracks[0], KWSTREAM_AUDIO)));
    EXPECT_FALSE(Media_IsStreamOffline(Track_FindMediaStream(tracks[1], KWSTREAM_AUDIO)));
    EXPECT_EQ(Media_CheckProjectMixRate(p, 48000), 0);
    EXPECT_FALSE(media[0]->flags & KWMEDIA_OFFLINE);
    Project_Destroy(p, FALSE);
}

TEST_F(MediaTest, FileFormatAndStreamNamesComeFromTheReader) {
    const std::string wav = MakeWav("named.wav", "44100", "2", "16", "0.1");
    const std::string w64 = MakeWav("named.w64", "48000", "1", "24", "0.1");
    struct Case {
        std::string path;
        const char* format;
        DWORD flags;
        const char* stream;
    };
    // The two containers differ in more than the name: the Wave reader says that it can hold loop
    // information, the Wave64 reader does not. That difference decides later whether a save is
    // possible.
    const Case cases[] = {{wav, "Wave Audio", KWFIO_FORMAT_LOOPINFO, "44100 Hz, 16 Bit, Stereo"},
                          {w64, "Wave64 Audio", 0, "48000 Hz, 24 Bit, Mono"}};
    for (const Case& c : cases) {
        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), c.path.c_str(), &m, 0, nullptr), S_OK) << c.path;
        EXPECT_TRUE(m->readerHasFormat);
        tKWMEDIASTREAM* s = Media_GetStream(m, 0);
        char name[100];
        EXPECT_EQ(Media_ReadStreamName(s, name, sizeof(name)), S_OK);
        EXPECT_STREQ(name, c.stream);
        // A size of 6 leaves 5 characters and the terminator, so "44100 Hz, ..." becomes "44100".
        // A size of 0 leaves no room even for the terminator and is refused.
        EXPECT_EQ(Media_ReadStreamName(s, name, 6), S_OK);  // cut to the buffer
        EXPECT_STREQ(name, std::string(c.stream).substr(0, 5).c_str());
        EXPECT_EQ(Media_ReadStreamName(s, name, 0), E_INVALIDARG);

        // An open reader stays open; one opened only for a question is closed again, so that
        // the file can be written.
        for (bool open : {true, false}) {
            if (!open) {
                ASSERT_EQ(Media_CloseFile(m, FALSE), S_OK);
            }
            IKwMediaFileFormat* format = nullptr;
            char text[8];
            ASSERT_EQ(Media_QueryFileFormat(m, &format, text, sizeof(text)), S_OK);
            // Eight bytes hold 7 characters and the terminator: "Wave Au" for Wave Audio and
            // "Wave64 " for Wave64 Audio.
            EXPECT_EQ(std::string(text), std::string(c.format).substr(0, 7));
            EXPECT_EQ(m->reader != nullptr, open);
            // Starts with bits set so that the expected 0 of the Wave64 file has to be written by
            // the call. In the closed pass m->reader is already null here, so the format interface
            // must keep alive what it needs.
            DWORD flags = 0xFFFF;
            EXPECT_EQ(format->GetFlags(&flags), S_OK);
            EXPECT_EQ(flags, c.flags);
            // The caller owns this reference. Releasing it before the next question matters in the
            // closed pass, where the file should be free again.
            format->Release();
            EXPECT_EQ(Media_ReadStreamName(s, name, sizeof(name)), S_OK);
            EXPECT_STREQ(name, c.stream);
            EXPECT_EQ(m->reader != nullptr, open);
        }
        IKwMediaFileFormat* format = nullptr;
        char text[100];
        ASSERT_EQ(Media_QueryFileFormat(m, &format, text, sizeof(text)), S_OK);
        EXPECT_STREQ(text, c.format);
        format->Release();
    }
}

TEST_F(MediaTest, ReaderWithoutNamesOrFormatIsAnsweredSo) {
    Media_SetMidiFileReader(FakeMidiReader);
    const std::string mid = dir + "/plain.mid";
    std::fclose(std::fopen(mid.c_str(), "wb"));
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), mid.c_str(), &m, 0, nullptr), S_OK);
    EXPECT_FALSE(m->readerHasFormat);
    // Starts non-empty, so that the empty string expected after the failure shows that the call
    // clears the buffer and leaves no stale text.
    char name[32] = "x";
    EXPECT_EQ(Media_ReadStreamName(Media_GetStream(m, 0), name, sizeof(name)), E_NOINTERFACE);
    EXPECT_STREQ(name, "");
    // A pointer that is neither null nor usable: the failing call must replace it with null, or a
    // caller that tests just the pointer would use it.
    IKwMediaFileFormat* format = reinterpret_cast<IKwMediaFileFormat*>(1);
    EXPECT_EQ(Media_QueryFileFormat(m, &format, name, sizeof(name)), E_NOINTERFACE);
    EXPECT_EQ(format, nullptr);

    // A file that is gone cannot be asked at all.
    const std::string wav = MakeWav("gone.wav", "44100", "1", "16", "0.1");
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), wav.c_str(), &m, 0, nullptr), S_OK);
    // Closed before the removal, so the questions below have to reopen the file and cannot be
    // answered by a reader still open.
    Media_CloseFile(m, FALSE);
    fs::remove(wav);
    EXPECT_TRUE(FAILED(Media_QueryFileFormat(m, &format, nullptr, 0)));
    EXPECT_EQ(format, nullptr);
    EXPECT_TRUE(FAILED(Media_ReadStreamName(Media_GetStream(m, 0), name, sizeof(name))));
}

// A marker list stream as metadata sources hand it out: {_, _, count}, then per record
// {28, position, length, region flag, name bytes} and the UTF-16 name with its terminator.
struct MarkerRecord {
    int64_t position;
    int64_t length;
    uint32_t region;
    std::u16string name;
    // The fixed part of a record: size 4, position 8, length 8, region 4 and name bytes 4 make 28.
    // It can be set to another value to build a damaged record.
    uint32_t recordSize = 28;
};

using chunktest::Bytes;
using kwbytes::AppendLE16;
using kwbytes::AppendLE32;
using kwbytes::AppendLE64;

// Builds the byte stream in memory. A negative count writes the true number of records; another
// value is written as given, so that the header can claim records that do not follow.
Bytes MarkerStream(const std::vector<MarkerRecord>& records, int64_t count = -1) {
    Bytes b;
    AppendLE32(b, 12);
    AppendLE32(b, 0);
    AppendLE32(b, uint32_t(count < 0 ? records.size() : size_t(count)));
    for (const MarkerRecord& r : records) {
        AppendLE32(b, r.recordSize);
        AppendLE64(b, uint64_t(r.position));
        AppendLE64(b, uint64_t(r.length));
        AppendLE32(b, r.region);
        // The length is in bytes and includes the terminator: "fine" gives 2 * (4 + 1) = 10. The
        // loop below appends the terminator to the name so that the bytes written match.
        AppendLE32(b, uint32_t(2 * (r.name.size() + 1)));
        for (char16_t c : r.name + u'\0') AppendLE16(b, c);
    }
    return b;
}

// A metadata source with a marker stream only (none when `bytes` is empty).
class MarkerSource final : public IKwReadMeta {
public:
    explicit MarkerSource(Bytes b) : bytes(std::move(b)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The tests hold this object on the stack, so the counts are constant and a Release by the
    // reader under test deletes nothing.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // Makes a new stream at each call, so one source can be read several times from the beginning;
    // the marker test reads the same source twice.
    HRESULT STDMETHODCALLTYPE GetMarkerStream(IStream** out) override {
        *out = bytes.empty() ? nullptr : chunktest::MemStream(bytes);
        return *out ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetCommandMarkerStream(IStream** out) override { return None(out); }
    HRESULT STDMETHODCALLTYPE GetExtraStream(IStream** out) override { return None(out); }
    HRESULT STDMETHODCALLTYPE GetSummaryText(FOURCC, WCHAR*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSummaryStream(IStream** out) override { return None(out); }
    Bytes bytes;

private:
    // Clears the output before failing, so that a caller does not find an old pointer there.
    static HRESULT None(IStream** out) {
        *out = nullptr;
        return E_NOTIMPL;
    }
};

class MarkerList {
public:
    MarkerList() { KwList_CreateExZ(&list, sizeof(void*), 0, 0, KWLIST_HEAPITEMS | KWLIST_ANYTHREAD, 0, 0, 0); }
    ~MarkerList() {
        // The comments are separate global blocks owned by the items. They must be freed while the
        // items can still be reached, so before the list is destroyed.
        for (LONG i = 0; i < list->nItems; ++i)
            if (HGLOBAL c = Marker_Get(list, i)->comment) GlobalFree(c);
        KwList_Destroy(list);
    }
    tKWLIST* list = nullptr;
};

TEST_F(MediaTest, MarkersAreReadFromTheMetadataSource) {
    std::vector<MarkerRecord> records;
    // Twelve records: the odd ones are regions of length 500, the even ones plain points of length
    // 0. Twelve is enough to pass the tenth record, after which markers get no number.
    for (int i = 0; i < 12; ++i)
        records.push_back({1000 * i, i % 2 ? 500 : 0, uint32_t(i % 2 ? 1 : 0), u"M" + std::u16string(1, u'a' + i)});
    records[1].name = u"Gr\u00f6\u00dfe";  // kept as UTF-8
    MarkerSource source(MarkerStream(records));
    MarkerList markers;
    // An item already there goes, with its comment.
    ASSERT_EQ(Marker_Insert(markers.list, -1, 7, 0, 0, 0, "old", "note", nullptr), S_OK);

    struct Case {
        BOOL all;
        std::vector<int> kept;  // indices of the records that become markers
    };
    // With FALSE just the regions become markers, which are the 6 odd records; with TRUE all 12
    // do. The second read also shows that the list is replaced and not extended.
    const Case cases[] = {{FALSE, {1, 3, 5, 7, 9, 11}}, {TRUE, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}};
    for (const Case& c : cases) {
        ASSERT_EQ(Media_ReadMarkers(&source, markers.list, c.all), S_OK);
        ASSERT_EQ(markers.list->nItems, LONG(c.kept.size()));
        for (size_t k = 0; k < c.kept.size(); ++k) {
            const int i = c.kept[k];
            const _kwtrelmarker* m = Marker_Get(markers.list, LONG(k));
            EXPECT_EQ(m->position, records[i].position);
            EXPECT_EQ(m->length, records[i].length);
            EXPECT_EQ(m->flags, records[i].region ? 1u : 0u);
            // The first ten records of the file number their markers; later ones have none.
            EXPECT_EQ(m->number, i < 10 ? DWORD(i + 1) : 0u) << i;
            EXPECT_EQ(m->comment, nullptr);
        }
    }
    // The list still holds the result of the second case, so index 1 is record 1. The literal is
    // split because a hex escape takes in every hex digit after it, and the "e" would be read as
    // one.
    EXPECT_STREQ(Marker_Get(markers.list, 1)->name,
                 "Gr\xc3\xb6\xc3\x9f"
                 "e");

    // A long name keeps what a marker holds.
    MarkerSource longName(MarkerStream({{5, 6, 1, std::u16string(1000, u'x')}}));
    ASSERT_EQ(Media_ReadMarkers(&longName, markers.list, FALSE), S_OK);
    ASSERT_EQ(markers.list->nItems, 1);
    // The name of 1000 characters is cut, not refused, and one place of the fixed field stays for
    // the terminator.
    EXPECT_EQ(std::strlen(Marker_Get(markers.list, 0)->name), size_t(KW_NAME_MAX - 1));

    // No marker stream: the list is emptied and nothing read.
    MarkerSource none({});
    EXPECT_EQ(Media_ReadMarkers(&none, markers.list, TRUE), S_FALSE);
    EXPECT_EQ(markers.list->nItems, 0);
    // Null arguments are told apart from a source without markers: an error here, S_FALSE above.
    EXPECT_EQ(Media_ReadMarkers(nullptr, markers.list, TRUE), E_POINTER);
    EXPECT_EQ(Media_ReadMarkers(&source, nullptr, TRUE), E_POINTER);
}

// The first record is sound in several of these streams, yet the list must end empty: a damaged
// stream is rejected as a whole and not read as far as it goes.
TEST_F(MediaTest, DamagedMarkerStreamsLeaveTheListEmpty) {
    const MarkerRecord good{10, 0, 1, u"fine"};
    MarkerRecord badSize = good;
    badSize.recordSize = 32;
    Bytes cutName = MarkerStream({good, good});
    // Takes 3 of the 10 name bytes of the second record, so the stream ends in the middle of a
    // character while the length still says 10.
    cutName.erase(cutName.end() - 3, cutName.end());
    Bytes hugeName = MarkerStream({good});
    // The name length sits 24 bytes into the record (4 + 8 + 8 + 4), after the 12-byte header.
    // Setting its lowest byte to FF and its highest to 7F turns 10 into 0x7F0000FF, about 2.1
    // billion, which is still positive as a signed number.
    hugeName[12 + 24] = 0xFF;  // name bytes far past the stream
    hugeName[12 + 27] = 0x7F;
    const std::vector<Bytes> streams = {
        MarkerStream({good}, 0x10000000),  // more records than the stream can hold
        MarkerStream({good, badSize}),     // a record of another size
        cutName,
        hugeName,
        Bytes(7, 0),  // not even a header
    };
    // The claimed 0x10000000 records of the first stream would need more than 7 GB, and that
    // product does not fit in 32 bits, so the reader must compare the count with the stream before
    // it multiplies or allocates.
    for (size_t i = 0; i < streams.size(); ++i) {
        MarkerSource source(streams[i]);
        MarkerList markers;
        EXPECT_EQ(Media_ReadMarkers(&source, markers.list, TRUE), KWMEDIA_E_READ) << i;
        EXPECT_EQ(markers.list->nItems, 0) << i;
    }
}

TEST_F(MediaTest, DescriptionNamesWhatEachStreamHolds) {
    const std::string path = MakeWav("describe.wav", "44100", "2", "16", "2");
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
    ASSERT_EQ(Media_ReadLoopInfo(m), S_FALSE);
    tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
    char text[300];
    // Without a loop chunk: what the length suggests, a loop of estimated beats or a one-shot.
    ASSERT_EQ(Media_DescribeStreams(m, text, sizeof(text)), S_OK);
    // The tempo follows from beats and length: 4 beats in 2 seconds are 4 * 60 / 2 = 120 BPM.
    EXPECT_STREQ(text, "Audio: Loop, 4 beats at 120.0 BPM, Root note: None, 44100 Hz, 16 Bit, Stereo");
    // With a minimum of 5000 ms the 2-second file no longer suggests a loop, and the description
    // falls back to the plain length.
    Prefs_Get()->loopOpenMinimum = 5000;
    ASSERT_EQ(Media_DescribeStreams(m, text, sizeof(text)), S_OK);
    EXPECT_STREQ(text, "Audio: 0:00:02.000, 44100 Hz, 16 Bit, Stereo");

    struct Case {
        uint32_t flags;
        uint32_t beats;
        float tempo;
        const char* text;
    };
    // A tempo of 0 in the head is worked out from the beats: 4 in 2 seconds give 120 BPM, 8 give
    // 240. Bit 0x2 makes the root note count, so 60 shows as C; without it the same 60 shows as
    // None. The beat-mapped row uses its own tempo of 96.
    const Case cases[] = {
        {0x2, 4, 0.0f, "Audio: Loop, 4 beats at 120.0 BPM, Root note: C, 44100 Hz, 16 Bit, Stereo"},
        {0x0, 8, 0.0f, "Audio: Loop, 8 beats at 240.0 BPM, Root note: None, 44100 Hz, 16 Bit, Stereo"},
        {0x1C, 0, 96.0f, "Audio: Beatmapped, 0:00:02.000 at 96.0 BPM, Root note: None, 44100 Hz, 16 Bit, Stereo"},
        {0x1, 4, 0.0f, "Audio: One-Shot, 0:00:02.000, 44100 Hz, 16 Bit, Stereo"},
    };
    for (const Case& c : cases) {
        Head head{c.flags, 60, 0x8000, 0.0f, c.beats, 4, 4, c.tempo};
        std::memcpy(s->loopHead, &head, sizeof(head));
        // The file has no loop chunk, so the head is put in by hand and marked valid; the
        // description then trusts it over the length.
        s->loopValid = TRUE;
        ASSERT_EQ(Media_DescribeStreams(m, text, sizeof(text)), S_OK);
        EXPECT_STREQ(text, c.text);
    }
    // Takes the invented head out again, so that the mixed description below shows the audio
    // stream by its plain length.
    s->loopValid = FALSE;

    // Streams the file cannot describe, and a video stream, which comes first.
    tKWMEDIASTREAM* odd = nullptr;
    ASSERT_EQ(Media_AddStream(m, KWSTREAM_NONE, &odd), S_OK);
    tKWMEDIASTREAM* video = nullptr;
    ASSERT_EQ(Media_AddStream(m, KWSTREAM_VIDEO, &video), S_OK);
    video->frameRate = 25.0;
    // 250 frames at 25 a second are the 10 seconds in the text. The video stream is added last and
    // described first, while the unknown stream is named by its place in the file, 1.
    video->lengthFrames = 250;
    ASSERT_EQ(Media_DescribeStreams(m, text, sizeof(text)), S_OK);
    EXPECT_STREQ(text,
                 "Video: 0:00:10.000, 25.000 fps, Audio: 0:00:02.000, 44100 Hz, 16 Bit, Stereo, "
                 "Unknown or corrupt stream (stream 1 in file).");
    video->flags |= KWSTREAM_CANNOTOPEN;
    // Forty bytes leave 39 characters and the terminator, which ends the text after the "d".
    ASSERT_EQ(Media_DescribeStreams(m, text, 40), S_OK);  // cut to the buffer
    EXPECT_STREQ(text, "Video: Stream attributes could not be d");
    EXPECT_EQ(Media_DescribeStreams(m, text, 0), E_INVALIDARG);
}

// How many chunks of a four-character id the RIFF form holds, walked chunk by chunk.
int CountChunks(const std::vector<BYTE>& b, const char* id) {
    int n = 0;
    // Starts at 12, after the RIFF id, its size and the form type. The condition keeps a whole
    // 8-byte chunk header within the data before it is read.
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = chunktest::GetLE32(b, at + 4);
        if (std::memcmp(&b[at], id, 4) == 0) ++n;
        // Chunks begin at even offsets, so an odd size is followed by a pad byte that the size
        // does not count: a chunk of 5 bytes takes 8 + 5 + 1 = 14. Without this the walk would
        // lose its place.
        at += 8 + size + (size & 1);
    }
    return n;
}

// Reads the whole audio stream as raw bytes, so that two states of a file can be compared exactly.
// If the stream cannot be had, the failure is recorded and the result is empty. The interface is
// released before returning, so that it does not keep the file in use for a later save.
std::vector<BYTE> AudioFrames(tKWMEDIA* m) {
    IKwReadAudioStream* as = nullptr;
    EXPECT_EQ(Media_GetAudioStreamInterface(Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO), &as), S_OK);
    if (!as) return {};
    WAVEFORMATEX wfx{};
    ULONGLONG frames = 0;
    as->GetFormat(&wfx);
    as->GetLength(&frames);
    std::vector<BYTE> out(size_t(frames) * wfx.nBlockAlign);
    DWORD got = 0;
    EXPECT_EQ(as->ReadFrames(0, DWORD(frames), out.data(), DWORD(out.size()), &got), S_OK);
    as->Release();
    return out;
}

class MarkerSet {
public:
    // Fills a set with values that differ from the detection defaults seen elsewhere, such as 25
    // for paramA against 65, so that a set which was not really read back cannot pass for this
    // one. The beat points come through the engine's own call; the marker list is created here.
    MarkerSet() {
        set.paramA = 25;
        set.paramB = 10;
        set.stretchMode = 3;
        set.sensitivity = 40;
        set.gridResolution = 2;
        Stretch_AddBeatPoint(&set, 1000, 1.5f);
        Stretch_AddBeatPoint(&set, 22050, 2.0f);
        KwList_CreateExZ(&set.markers, sizeof(StretchMarker), 0, 16, KWLIST_ANYTHREAD | KWLIST_ARRAY, 0, 0, 0);
        const StretchMarker marker{44100, 2, 0, 7};
        LoopList_Append(set.markers, &marker);
    }
    // Frees the beat point and marker lists, both of which belong to the set.
    ~MarkerSet() { Stretch_FreeMarkerLists(&set); }
    tKWSTRETCHMARKERS set{};
};

// Compares contents and not list pointers, as the two sets own separate lists. The counts are
// asserted before the loops, since an index past the shorter list would be out of range.
void ExpectSameSet(const tKWSTRETCHMARKERS& a, const tKWSTRETCHMARKERS& b) {
    EXPECT_EQ(a.paramA, b.paramA);
    EXPECT_EQ(a.paramB, b.paramB);
    EXPECT_EQ(a.stretchMode, b.stretchMode);
    EXPECT_EQ(a.sensitivity, b.sensitivity);
    EXPECT_EQ(a.gridResolution, b.gridResolution);
    ASSERT_TRUE(a.beatPoints && b.beatPoints && a.markers && b.markers);
    ASSERT_EQ(a.beatPoints->nItems, b.beatPoints->nItems);
    for (LONG i = 0; i < a.beatPoints->nItems; ++i) {
        EXPECT_EQ(LoopList_At<BeatPoint>(a.beatPoints, i)->position, LoopList_At<BeatPoint>(b.beatPoints, i)->position);
        EXPECT_EQ(LoopList_At<BeatPoint>(a.beatPoints, i)->strength, LoopList_At<BeatPoint>(b.beatPoints, i)->strength);
    }
    ASSERT_EQ(a.markers->nItems, b.markers->nItems);
    for (LONG i = 0; i < a.markers->nItems; ++i) {
        EXPECT_EQ(LoopList_At<StretchMarker>(a.markers, i)->position,
                  LoopList_At<StretchMarker>(b.markers, i)->position);
        EXPECT_EQ(LoopList_At<StretchMarker>(a.markers, i)->kind, LoopList_At<StretchMarker>(b.markers, i)->kind);
    }
}

// Saving has to rewrite the file under an open media, reopen it and refresh the in-memory copies,
// without disturbing the samples or the peaks. The audio and the peak object are noted first, so
// that both can be compared after the save.
TEST_F(MediaTest, LoopInformationIsSavedIntoTheFileAndReadBack) {
    const std::string path = MakeWav("save.wav", "44100", "2", "16", "2");
    // Older than the save by far more than the peak file's 2-second date steps.
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::minutes(1));
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
    tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
    const std::vector<BYTE> audio = AudioFrames(m);
    ASSERT_EQ(Media_BuildPeaks(s), S_OK);
    BgOps_WaitUntilIdle();
    ASSERT_NE(s->peak, nullptr);
    // Kept to show later that the save leaves this very peak object in place and does not build
    // another.
    IKwAudioPeak* peak = s->peak;

    MarkerSet markers;
    tKWLOOPCHUNK head{KWLOOP_ROOTNOTE, 62, 0x8000, 0.0f, 4, 4, 4, 120.0f};
    // Saved twice: the second save replaces the chunks of the first.
    for (uint32_t beats : {4u, 8u}) {
        head.beats = beats;
        ASSERT_EQ(Media_SaveLoopInfo(m, &head, &markers.set), S_OK);
    }
    EXPECT_FALSE(m->flags & KWMEDIA_OFFLINE);
    ASSERT_TRUE(s->loopValid);
    Head stored;
    std::memcpy(&stored, s->loopHead, sizeof(stored));
    EXPECT_EQ(stored.flags, KWLOOP_ROOTNOTE);
    EXPECT_EQ(stored.rootNote, 62);
    EXPECT_EQ(stored.beats, 8u);
    EXPECT_FLOAT_EQ(stored.tempo, 120.0f);
    ASSERT_TRUE(s->stretchValid);
    ExpectSameSet(s->stretch, markers.set);
    const std::vector<BYTE> bytes = chunktest::ReadFileBytes(path);
    EXPECT_EQ(CountChunks(bytes, "trel"), 1);
    EXPECT_EQ(CountChunks(bytes, "strc"), 1);

    // The audio is untouched, another tool still reads the file, and the peaks were kept valid.
    EXPECT_EQ(AudioFrames(m), audio);
    EXPECT_TRUE(kwtest::RunTool("sox --i \"" + path + "\""));
    EXPECT_EQ(s->peak, peak);
    // The save gives the file a new date, which on its own would make the peak file look out of
    // date. Staying valid means that the save brought the two back into line.
    EXPECT_TRUE(peak->IsPeakFileValid());
    // The media's own save must not be taken for a change made from outside.
    EXPECT_FALSE(m->flags & KWMEDIA_CHANGED);

    // Without a marker set only the loop chunk is written; the old marker chunk stays.
    head.beats = 16;
    ASSERT_EQ(Media_SaveLoopInfo(m, &head, nullptr), S_OK);
    std::memcpy(&stored, s->loopHead, sizeof(stored));
    EXPECT_EQ(stored.beats, 16u);
    EXPECT_TRUE(s->stretchValid);
    EXPECT_EQ(CountChunks(chunktest::ReadFileBytes(path), "trel"), 1);
}

TEST_F(MediaTest, LoopInformationIsNotSavedWhereItCannotGo) {
    const std::string w64 = MakeWav("save.w64", "44100", "1", "16", "0.5");
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), w64.c_str(), &m, 0, nullptr), S_OK);
    const std::vector<BYTE> before = chunktest::ReadFileBytes(w64);
    // A head that would be fine for a WAV file, so the refusal comes from the container, whose
    // reader reports no loop information.
    const tKWLOOPCHUNK head{0, 60, 0x8000, 0.0f, 4, 4, 4, 120.0f};
    EXPECT_EQ(Media_SaveLoopInfo(m, &head, nullptr), KWMEDIA_E_UNSUPPORTED);
    EXPECT_EQ(chunktest::ReadFileBytes(w64), before);
    EXPECT_FALSE(m->flags & KWMEDIA_OFFLINE);  // opened again
    EXPECT_EQ(Media_SaveLoopInfo(m, nullptr, nullptr), E_POINTER);

    // A peak build reading the file keeps it from being closed, so nothing is written.
    const std::string wav = MakeWav("busy.wav", "44100", "1", "16", "0.5");
    tKWMEDIA* busy = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), wav.c_str(), &busy, 0, nullptr), S_OK);
    const std::vector<BYTE> wavBefore = chunktest::ReadFileBytes(wav);
    // Holds up the queue, so that the peak build behind it is still pending when the save tries to
    // close the file. The save then gives up before it writes.
    BackgroundJob* blocker = BgOps_AllocJob(sizeof(BackgroundJob));
    blocker->work = [](BackgroundJob* j, LONG phase) {
        while (phase == 0 && !BgOps_IsCancelled(j)) Sleep(1);
        return KWBGJOB_E_CANCELLED;
    };
    ASSERT_EQ(BgOps_QueueJob(blocker), S_OK);
    ASSERT_EQ(Media_BuildPeaks(Media_GetFirstStreamOfType(busy, KWSTREAM_AUDIO)), S_OK);
    EXPECT_EQ(Media_SaveLoopInfo(busy, &head, nullptr), KWMEDIA_E_INUSE);
    BgOps_CancelAll();
    BgOps_WaitUntilIdle();
    EXPECT_EQ(chunktest::ReadFileBytes(wav), wavBefore);

    // A media without an audio stream has no loop information to save.
    Media_SetMidiFileReader(FakeMidiReader);
    const std::string mid = dir + "/loopless.mid";
    std::fclose(std::fopen(mid.c_str(), "wb"));
    tKWMEDIA* midi = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), mid.c_str(), &midi, 0, nullptr), S_OK);
    EXPECT_EQ(Media_SaveLoopInfo(midi, &head, nullptr), E_FAIL);
}

// One record is filled again and again from the same file while the requested type and the stored
// chunks vary. The type decides the kind bits and how the stored beats are read; root note and
// marker set carry over from the file.
TEST_F(MediaTest, LoopInformationIsFilledForEachTrackType) {
    const std::string path = MakeWav("types.wav", "44100", "1", "16", "2");
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
    tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
    ASSERT_EQ(Media_ReadLoopInfo(m), S_FALSE);

    // The record is created once and reused, so a value left over from an earlier fill would show
    // up in the later checks. It belongs to the test until LoopInfo_Destroy.
    tKWLOOPINFO* info = nullptr;
    ASSERT_EQ(LoopInfo_Create(&info), S_OK);
    // Without a loop chunk: 2 s suggest 4 beats; the detection values are the defaults.
    ASSERT_EQ(Media_GetLoopInfoForType(m, info, KWMEDIA_TYPE_LOOP), S_OK);
    EXPECT_EQ(info->chunk.flags & (KWLOOP_ONESHOT | KWLOOP_KIND2 | KWLOOP_KIND3 | KWLOOP_KIND4), 0u);
    EXPECT_EQ(info->chunk.beats, 4u);
    EXPECT_FLOAT_EQ(info->chunk.tempo, 120.0f);
    EXPECT_EQ(info->markers.stretchMode, 1u);
    EXPECT_EQ(info->markers.paramA, 65u);
    EXPECT_EQ(info->markers.markers, nullptr);

    // With loop and marker chunks in the file.
    MarkerSet markers;
    // The stored tempo is out of line on purpose of the check: 8 beats in 2 seconds would make 240
    // BPM, the chunk says 400, and the fills below must give 120 for each type.
    const tKWLOOPCHUNK saved{KWLOOP_ROOTNOTE, 64, 0x8000, 0.0f, 8, 4, 4, 400.0f};
    ASSERT_EQ(Media_SaveLoopInfo(m, &saved, &markers.set), S_OK);
    struct Case {
        LONG type;
        uint32_t kindBits;  // one-shot and kind bits of the result
        uint32_t beats;
    };
    // A loop and a one-shot take the 8 beats as stored. For a beat-mapped track the field is an
    // offset, and since the stored chunk is not beat-mapped its 8 beats mean nothing there, so the
    // result is 0.
    const Case cases[] = {{KWMEDIA_TYPE_LOOP, 0, 8},
                          {KWMEDIA_TYPE_ONESHOT, KWLOOP_ONESHOT, 8},
                          {KWMEDIA_TYPE_BEATMAPPED, KWLOOP_KIND2 | KWLOOP_KIND3 | KWLOOP_KIND4, 0}};
    for (const Case& c : cases) {
        // The id has to change with each fill, so that whoever holds the record can tell new
        // content from old.
        const uint32_t before = info->id;
        ASSERT_EQ(Media_GetLoopInfoForType(m, info, c.type), S_OK) << c.type;
        EXPECT_EQ(info->chunk.flags & (KWLOOP_ONESHOT | KWLOOP_KIND2 | KWLOOP_KIND3 | KWLOOP_KIND4), c.kindBits);
        EXPECT_TRUE(info->chunk.flags & KWLOOP_ROOTNOTE);
        EXPECT_EQ(info->chunk.rootNote, 64);
        EXPECT_EQ(info->chunk.beats, c.beats) << c.type;
        EXPECT_FLOAT_EQ(info->chunk.tempo, 120.0f);  // 400 BPM is no loop's tempo
        EXPECT_NE(info->id, before);
        ExpectSameSet(info->markers, markers.set);
    }

    // A beat-mapped file keeps its beat-map offset as beat-mapped and gets beats as a loop.
    const tKWLOOPCHUNK mapped{KWLOOP_KIND2 | KWLOOP_KIND3 | KWLOOP_KIND4, 60, 0x8000, 0.0f, 3, 4, 4, 100.0f};
    ASSERT_EQ(Media_SaveLoopInfo(m, &mapped, nullptr), S_OK);
    ASSERT_EQ(Media_GetLoopInfoForType(m, info, KWMEDIA_TYPE_BEATMAPPED), S_OK);
    EXPECT_EQ(info->chunk.beats, 3u);
    EXPECT_FLOAT_EQ(info->chunk.tempo, 100.0f);
    ASSERT_EQ(Media_GetLoopInfoForType(m, info, KWMEDIA_TYPE_LOOP), S_OK);
    EXPECT_EQ(info->chunk.beats, 4u);

    // Refusals leave the record as it was.
    const tKWLOOPCHUNK kept = info->chunk;
    EXPECT_EQ(Media_GetLoopInfoForType(m, info, KWMEDIA_TYPE_MIDI), E_INVALIDARG);
    EXPECT_EQ(Media_GetLoopInfoForType(m, nullptr, KWMEDIA_TYPE_LOOP), E_POINTER);
    Media_SetMidiFileReader(FakeMidiReader);
    const std::string mid = dir + "/song.mid";
    std::fclose(std::fopen(mid.c_str(), "wb"));
    tKWMEDIA* midi = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), mid.c_str(), &midi, 0, nullptr), S_OK);
    EXPECT_EQ(Media_GetLoopInfoForType(midi, info, KWMEDIA_TYPE_LOOP), E_FAIL);
    EXPECT_EQ(std::memcmp(&info->chunk, &kept, sizeof(kept)), 0);
    EXPECT_TRUE(s->loopValid);
    LoopInfo_Destroy(info);
}

TEST_F(MediaTest, FlushedPeaksFollowTheFilesNewDate) {
    const std::string path = MakeWav("flush.wav", "44100", "1", "16", "0.5");
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
    EXPECT_EQ(Media_FlushPeaks(m), S_OK);  // no peaks yet: nothing to do
    tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
    ASSERT_EQ(Media_BuildPeaks(s), S_OK);
    BgOps_WaitUntilIdle();
    ASSERT_NE(s->peak, nullptr);
    ASSERT_TRUE(s->peak->IsPeakFileValid());
    // Ten seconds are well beyond the 2-second steps of the peak file's date, so the peak file
    // certainly counts as out of date until the flush stamps it with the new time. The samples
    // have not changed, so no rebuild is needed.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(10));
    EXPECT_FALSE(s->peak->IsPeakFileValid());
    EXPECT_EQ(Media_FlushPeaks(m), S_OK);
    EXPECT_TRUE(s->peak->IsPeakFileValid());
    // A new peak object finds the file valid: no build needed.
    IKwAudioPeak* again = nullptr;
    EXPECT_EQ(KwAudioPeak_CreateInstance(&again, nullptr, path.c_str(), nullptr, 256, 4096,
                                         KWAUDIOPEAK_READONLY | KWAUDIOPEAK_SHAREWRITE),
              S_OK);
    if (again) again->Release();
    EXPECT_EQ(Media_FlushPeaks(nullptr), E_POINTER);
}

// A preview follows what the file's loop information says (without it, what its length
// suggests): a loop plays from its samples in memory through the stretch engine, a beat-mapped
// file from its stream, anything else as it is.
TEST_F(MediaTest, APreviewIsDescribedByTheFilesLoopInformation) {
    const std::string path = MakeWav("preview.wav", "44100", "2", "16", "2");
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
    tKWLOOPINFO* info = nullptr;
    ASSERT_EQ(LoopInfo_Create(&info), S_OK);
    // Not a usable address, just a value that the first call must replace.
    void* samples = reinterpret_cast<void*>(1);
    LONG kind = -1;
    ASSERT_EQ(Media_ReadLoopInfo(m), S_FALSE);
    // Two seconds without loop information: a loop of four beats, as the length suggests.
    ASSERT_EQ(Media_DescribePreview(m, info, &samples, &kind), S_OK);
    // The kinds seen in this test: 0 plays the file as it is, 2 is a loop from memory, 3 is
    // beat-mapped from the stream. Samples are handed out for kind 2 and the pointer is null for
    // the others.
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(info->chunk.beats, 4u);
    EXPECT_NE(samples, nullptr);
    // Gives the samples back and clears the pointer. It has to come before the variable is used
    // for the next description, which overwrites it.
    Media_EndPreview(m, &samples);
    // Below the preference's loop length it plays as it is.
    Prefs_Get()->loopOpenMinimum = 5000;
    EXPECT_EQ(Media_DescribePreview(m, info, &samples, &kind), S_OK);
    // Put back before the checks, so that the 2-second file counts as long enough again for the
    // rest of the test.
    Prefs_Get()->loopOpenMinimum = 500;
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(samples, nullptr);

    tKWLOOPCHUNK head{0, 60, 0, 0.0f, 4, 4, 4, 120.0f};
    LoopInfo_SetBeatmapped(&head);
    ASSERT_EQ(Media_SaveLoopInfo(m, &head, nullptr), S_OK);
    EXPECT_EQ(Media_DescribePreview(m, info, &samples, &kind), S_OK);
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(samples, nullptr);
    EXPECT_FLOAT_EQ(info->chunk.tempo, 120.0f);

    LoopInfo_SetLoop(&head);
    ASSERT_EQ(Media_SaveLoopInfo(m, &head, nullptr), S_OK);
    ASSERT_EQ(Media_DescribePreview(m, info, &samples, &kind), S_OK);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(info->chunk.beats, 4u);
    ASSERT_NE(samples, nullptr);
    // The record stores the address of the caller's variable and not of the samples. That variable
    // must therefore live as long as the record is used, and EndPreview clearing it is seen
    // through the record too.
    EXPECT_EQ(info->data, &samples);
    // Two seconds at 44100 Hz are 88200 frames; 16-bit stereo takes 4 bytes each, so 352800 bytes.
    EXPECT_EQ(info->dataSize, 88200u * info->format.nBlockAlign);
    EXPECT_EQ(LoopInfo_Frames(info), 88200);
    EXPECT_EQ(std::memcmp(samples, AudioFrames(m).data(), info->dataSize), 0);  // 16-bit, as the file
    Media_EndPreview(m, &samples);
    EXPECT_EQ(samples, nullptr);
    LoopInfo_Destroy(info);
}

// Sixteen opens of one never-opened file at the same moment (as many windows or starts of the
// program opening it together): every one finds the file and its audio, round after round,
// each round on a fresh file. The file's writability is still told: a read-only file is not
// writable, an ordinary one is.
TEST_F(MediaTest, SimultaneousFirstOpensOfOneFileAllSucceed) {
    const std::string source = MakeWav("source.wav", "44100", "2", "16", "0.2");
    constexpr int kThreads = 16;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const std::string path = dir + "/first" + std::to_string(round) + ".wav";
        // A copy under a new name makes this a first open in each round; a path used before would
        // no longer test that.
        ASSERT_TRUE(fs::copy_file(source, path));
        // A start in two steps: the threads count themselves in and wait, and the main thread sets
        // `go` when all 16 are there. Without it the first threads could be done before the last
        // are created.
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        // Sized before the threads start, so the elements do not move. Each thread writes its own
        // element only, and the results are read after the joins, so no lock is needed.
        std::vector<HRESULT> results(kThreads, E_FAIL);
        std::vector<tKWMEDIA*> media(kThreads, nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                ready.fetch_add(1);
                while (!go.load()) std::this_thread::yield();
                // Calls Media_Create and not the pool, so each thread gets a media of its own and
                // the opens really compete for the file. Nobody else owns these, hence the
                // Media_Destroy for each below.
                results[size_t(i)] = Media_Create(path.c_str(), &media[size_t(i)]);
            });
        while (ready.load() < kThreads) std::this_thread::yield();
        go.store(true);
        for (std::thread& t : threads) t.join();
        for (int i = 0; i < kThreads; ++i) {
            EXPECT_TRUE(SUCCEEDED(results[size_t(i)])) << "open " << i << ": 0x" << std::hex << results[size_t(i)];
            ASSERT_NE(media[size_t(i)], nullptr);
            EXPECT_FALSE(media[size_t(i)]->flags & KWMEDIA_OFFLINE) << i;
            EXPECT_NE(Media_GetFirstStreamOfType(media[size_t(i)], KWSTREAM_AUDIO), nullptr) << i;
            // The opens must not mistake one another for a foreign writer: an ordinary file is
            // writable for all 16.
            EXPECT_TRUE(media[size_t(i)]->writable) << i;
            Media_Destroy(media[size_t(i)]);
        }
        // Leaves after the first round with a failure, so that the output shows one failing round
        // and not the same errors twenty times.
        if (HasFailure()) break;
    }
    const std::string locked = dir + "/readonly.wav";
    ASSERT_TRUE(fs::copy_file(source, locked));
    // Takes away the write permission before the first open. The media still opens, and the
    // writable field alone shows the difference.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(Media_Create(locked.c_str(), &m), S_OK);
    EXPECT_FALSE(m->writable);
    Media_Destroy(m);
}

}  // namespace
