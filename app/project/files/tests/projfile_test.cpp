// Project files end to end: a project with tracks, events, markers, tempo changes and media
// saved and read back field by field, written twice byte-identically, moved projects finding
// their media, damaged files giving error codes, and saves that fail leaving the old file.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/project/files/tests/filestest.h"
#include "app/project/files/tests/projcheck.h"
#include "app/project/files/projreader.h"
#include "app/project/files/projrecords.h"
#include "app/project/files/projwriter.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/dlscollections.h"
#include "app/project/model/event.h"
#include "app/project/model/fxblocks.h"
#include "app/project/model/markers.h"
#include "app/project/model/plugin_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/tests/testplugin.h"
#include "app/project/model/track.h"
#include "app/project/model/trackfx.h"
#include "app/project/model/trackmedia.h"
#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/errors.h"
#include "kernel/media/chunks/riff64.h"
#include "kernel/media/fileio/tests/fiotesthelp.h"
#include "platform/files.h"
#include "testing/testenv.h"

namespace {

using kwtest::Slurp;
using kwtest::Spit;



// Built from the same number 1 under which SetUp registers the Echo plug-in; the two must agree,
// or adding the effect by this id would not find it.
const CLSID kEchoClsid = kwtest::TestPlugInClsid(1);
// Returns a reference, so the tests both read and assign the setting through it. The index is the
// effect's place in the track's chain.
DWORD& EchoSetting(tKWTRACK* t, LONG index) {
    return kwtest::PlugInSetting(t, index);
}

// A WAV of 4 frames of 16-bit stereo silence, which the media opens through the WAV plug-in.
std::vector<char> TinyWav() {
    std::vector<char> b;
    // Appends the lowest n bytes of the value, low byte first, as RIFF files store their numbers.
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(char((v >> (8 * i)) & 0xFF));
    };
    auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
    tag("RIFF");
    // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the fmt chunk, 8 for the
    // data header and 16 of samples make 52, in a file of 60 bytes.
    put(36 + 16, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);
    put(2, 2);
    put(44100, 4);
    // Bytes per second: 44100 frames of 4 bytes, two channels of 2 bytes each. The next field is
    // that frame size.
    put(44100 * 4, 4);
    put(4, 2);
    put(16, 2);
    tag("data");
    put(16, 4);
    b.resize(b.size() + 16, 0);
    return b;
}


struct ProjFileFixture : ::testing::Test {
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        // Clears out plug-ins that an earlier test may have registered, before the registry is set
        // up anew for this one.
        kwtest::RemovePlugIns();
        fiotest::ClearStores();  // before the plug-in is registered: it empties the registry
        kwtest::AddSettingPlugIn(1, "Echo");
        plugins.AddWav();
        FileIOManager_SetPluginFolderForTests(plugins.Dir().c_str());
        manager = fiotest::MakeManager();
        ASSERT_TRUE(manager);
        // Media opened from here on goes through this manager, so TearDown has to take the pointer
        // back before the manager is freed.
        Media_SetFileIOManager(manager.get());
        dir = kwtest::MakeTempDir("projfile");
        path = dir + "/song.trd";
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        // Gives the source project the name it is saved under; the read-back test compares it with
        // the name the loaded project takes from its path.
        Project_SetFileName(p, path.c_str());
        q = Project_Create();
        ASSERT_NE(q, nullptr);
    }
    void TearDown() override {
        // Both projects are destroyed without a check, so a test that destroys q itself has to put
        // a new project in its place. They go while the file manager is still installed.
        Project_Destroy(p, FALSE);
        Project_Destroy(q, FALSE);
        MediaPool_DestroyGlobal();
        // The media code lets go of the manager before reset frees it, so it never holds a pointer
        // to a freed object.
        Media_SetFileIOManager(nullptr);
        manager.reset();
        FileIOManager_SetPluginFolderForTests(nullptr);
        kwtest::RemovePlugIns();
    }
    fiotest::PluginFolder plugins{"projplugins"};
    fiotest::ManagerPtr manager;

    // Builds the full project the round-trip and damage tests work on: tracks 0 to 3 are Drums,
    // Keys, an unnamed one and Hit, in that order, and tests address them by these indexes. A
    // failed ASSERT leaves just this helper.
    void Populate() {
        Spit(dir + "/loop.wav", TinyWav());
        tKWMEDIA* media = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, (dir + "/loop.wav").c_str(), &media, 0, nullptr), S_OK);
        Media_SetSourcePath(media, (dir + "/loop.wav").c_str());
        tKWTRACK* audio = nullptr;
        ASSERT_EQ(Project_CreateTrack(&audio, p, KWTRACK_AUDIO, -1, "Drums"), S_OK);
        audio->media = media;
        // Storing the pointer in the track takes no reference by itself, so the pool's count is
        // raised by hand for the track's use.
        MediaPool_AddRef(&p->mediaPool, media);
        audio->trackType = KWTRACKTYPE_LOOP;
        audio->pitch = -3.5f;
        audio->colourIndex = 5;
        audio->volume = 0.75f;
        // One slot well inside each send array is changed, so a send written to the wrong index
        // shows up in the whole-array comparison.
        audio->fxSends[3].level = 0.25f;
        audio->busSends[2].flags = 7;
        audio->loopInfo.chunk.beats = 8;
        audio->loopInfo.chunk.tempo = 98.5f;
        audio->flags |= KWTRACK_FLAG_MUTE;
        tKWEVENT* e = nullptr;
        ASSERT_EQ(Event_Create(&e, p, audio, 24576, 98304, 1234, FALSE), S_OK);
        e->fades.fadeIn = 500;
        e->fades.fadeOut = 700;
        e->fades.gain = 0.5f;
        e->fades.curveIn = 2;
        e->fades.curveOut = -2;
        e->pitch = 1.5f;
        e->rate = 1.25f;
        e->flags = KWEVENT_FLAG_SELECTED | KWEVENT_FLAG_REVERSE | KWEVENT_FLAG_NEWSWITCH;
        // Starts at 196608, well after the first event ends at 24576 + 98304 = 122880, so the two
        // neither overlap nor change order.
        ASSERT_EQ(Event_Create(&e, p, audio, 196608, 24576, 0, FALSE), S_OK);
        ASSERT_EQ(Marker_Insert(audio->markers, -1, 4096, 0, 1, 0, "hit", nullptr, nullptr), S_OK);
        ASSERT_EQ(Track_AddFxByClsid(p, audio, kEchoClsid), S_OK);
        // The same plug-in is added twice, and the settings below differ, so settings handed to
        // the wrong instance are noticed.
        ASSERT_EQ(Track_AddFxByClsid(p, audio, kEchoClsid), S_OK);
        EchoSetting(audio, 0) = 0x1234;
        EchoSetting(audio, 1) = 0x5678;
        // Just the second effect is bypassed, which shows whether the bypass state follows its own
        // entry.
        ASSERT_EQ(Track_SetFxBypass(audio, 1, TRUE), S_OK);
        // Adds a third Echo as well, so the track ends with three effects.
        AddEnvelopes(audio);

        tKWTRACK* midi = nullptr;
        ASSERT_EQ(Project_CreateTrack(&midi, p, KWTRACK_MIDI, -1, "Keys"), S_OK);
        tKWTRACK* unnamed = nullptr;
        // The name is null, the case of a track that was never given one.
        ASSERT_EQ(Project_CreateTrack(&unnamed, p, KWTRACK_AUDIO, -1, nullptr), S_OK);
        unnamed->trackType = KWTRACKTYPE_BEATMAPPED;
        tKWTRACK* hit = nullptr;
        ASSERT_EQ(Project_CreateTrack(&hit, p, KWTRACK_AUDIO, -1, "Hit"), S_OK);
        hit->trackType = KWTRACKTYPE_ONESHOT;
        hit->mediaLength = 12345678;
        ASSERT_EQ(Envelope_InsertDefault(p, &unnamed->envelopes, 2, KWENV_ID_PAN), S_OK);
        // The find result is used without a check, which holds because the pan envelope was
        // inserted on the line before.
        Envelope_Find(&unnamed->envelopes, KWENV_ID_PAN)->flags = KWENV_FLAG_HIDDEN;

        ASSERT_EQ(Marker_Insert(p->markers, -1, 98304, 0, 1, 0, "Verse", "first", nullptr), S_OK);
        // A region with a length and no comment, next to a plain marker with a comment and no
        // length, so both forms pass through the file.
        ASSERT_EQ(Marker_Insert(p->markers, -1, 196608, 49152, 2, KWMARKER_REGION, "Chorus", nullptr, nullptr), S_OK);
        ASSERT_EQ(Marker_Insert(p->timeMarkers, -1, 300, 0, 3, 0, "t", nullptr, nullptr), S_OK);
        // The change sits at tick 393216. Its time signature packs 3 in the low half and 4 in the
        // high half, 0x00040003.
        ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 98304 * 4, 400000, 50, 3u | (4u << 16)), S_OK);
        ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 98304 * 8, 600000, 0, 0), S_OK);
        // Brings the stored times up to date with the finished list, since the read-back test
        // compares each change's time as well as its tick.
        TempoMap_RecomputeTimes(&p->tempoMap);
        p->selectionStart = 1000;
        p->selectionEnd = 90000;
        p->stretchQuality = 3;
        p->lfeCutoffHz = 80;
        p->nextObjectId = 77;
        std::strcpy(p->recordFolder, "/rec/here");
        p->projectVideo.start = 11;
        p->projectVideo.length = 22;
        p->projectVideo.mediaOffset = 33;
        ASSERT_EQ(KwSummary_SetItem(&p->summary, KwFourCC("INAM"), "Song title"), S_OK);
        // The two bytes after the space are one UTF-8 character, so text beyond ASCII has to come
        // back byte for byte.
        ASSERT_EQ(KwSummary_SetItem(&p->summary, KwFourCC("IART"), "Artist \xC3\xA9"), S_OK);
    }

    // Volume and pan with points of every curve, and an effect-parameter envelope bound to a
    // plug-in parameter, with the set's view state.
    void AddEnvelopes(tKWTRACK* t) {
        // Braces zero the fields that are not set here. The local q is an envelope point and hides
        // the fixture's project of the same name.
        auto point = [](LONGLONG time, float value, LONG curve) {
            EnvelopePoint q{};
            q.time = time;
            q.value = value;
            q.curve = curve;
            return q;
        };
        // Six points 24576 apart, one per curve type, with values reaching both ends of the range
        // 0 to 2 given to the envelope.
        const EnvelopePoint vol[] = {point(0, 1.0f, KWENV_CURVE_LINEAR),    point(24576, 1.8f, KWENV_CURVE_FAST),
                                     point(49152, 0.5f, KWENV_CURVE_SLOW),  point(73728, 1.25f, KWENV_CURVE_SMOOTH),
                                     point(98304, 0.0f, KWENV_CURVE_SHARP), point(122880, 2.0f, KWENV_CURVE_HOLD)};
        // The point count is passed separately from the array, so the 6 has to change along with
        // the points above.
        ASSERT_EQ(Envelope_AddNew(&t->envelopes, 0, KWENV_SPAN_ALL, 0, 2, 1, KWENV_ID_VOLUME, 6, vol), S_OK);
        const EnvelopePoint pan[] = {point(0, -1.0f, KWENV_CURVE_SMOOTH), point(30000, 0.75f, KWENV_CURVE_LINEAR)};
        ASSERT_EQ(Envelope_AddNew(&t->envelopes, 0, KWENV_SPAN_ALL, -1, 1, 0, KWENV_ID_PAN, 2, pan), S_OK);
        const EnvelopePoint fx[] = {point(0, 20.0f, KWENV_CURVE_HOLD), point(4096, 80.5f, KWENV_CURVE_LINEAR)};
        ASSERT_EQ(Envelope_AddNew(&t->envelopes, 0, KWENV_SPAN_ALL, 0, 100, 50, 131, 2, fx), S_OK);
        ASSERT_EQ(Track_AddFxByClsid(p, t, kEchoClsid), S_OK);
        // The envelope with id 131 must already be in the set, as the find result is used without
        // a check. The read-back test expects it to refer to plug-in index 0.
        Envelope_SetParamRef(Envelope_Find(&t->envelopes, 131), 5, 0, kEchoClsid);
        t->envelopes.current = 0;
        t->envelopes.viewStart = 12288;
        t->envelopes.viewLength = 196608;
        t->envelopes.lane = RECT{0, 20, 640, 84};
        t->envelopes.fxSelection = -2;
    }

    std::string dir, path;
    tKWPROJECT* p = nullptr;
    tKWPROJECT* q = nullptr;
};


void ExpectMarkersEqual(tKWLIST* a, tKWLIST* b) {
    // Stops before the loop if the counts differ, so neither list is indexed past its end.
    ASSERT_EQ(a->nItems, b->nItems);
    for (LONG i = 0; i < a->nItems; ++i) {
        const _kwtrelmarker* x = Marker_Get(a, i);
        const _kwtrelmarker* y = Marker_Get(b, i);
        EXPECT_EQ(x->position, y->position);
        EXPECT_EQ(x->length, y->length);
        EXPECT_EQ(x->number, y->number);
        EXPECT_EQ(x->flags, y->flags);
        // EXPECT_STREQ takes two null pointers as equal and a null against a text as different, so
        // markers without a name need no case of their own.
        EXPECT_STREQ(x->name, y->name);
        EXPECT_STREQ(Marker_GetComment(x), Marker_GetComment(y));
    }
}

TEST_F(ProjFileFixture, SavedProjectReadsBackEqualFieldByField) {
    Populate();
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
    tKWLOADJOB job{};
    ASSERT_EQ(ProjFile_ReadFromPath(q, path.c_str(), &job), S_OK);
    EXPECT_FALSE(job.olderFormat);
    // The audio file still lies where it was when the project was saved, so no media is left to
    // look for.
    EXPECT_FALSE(job.resolveMedia);
    EXPECT_EQ(BgOps_GetProgress(), 100);

    EXPECT_STREQ(q->fileName, p->fileName);
    EXPECT_STREQ(q->recordFolder, "/rec/here");
    EXPECT_EQ(q->selectionStart, 1000);
    EXPECT_EQ(q->selectionEnd, 90000);
    EXPECT_EQ(q->stretchQuality, 3);
    EXPECT_EQ(q->lfeCutoffHz, 80);
    EXPECT_GE(q->nextObjectId, 77);  // ids given to the events read grow it further
    EXPECT_EQ(std::memcmp(&q->posFormat, &p->posFormat, sizeof p->posFormat), 0);
    EXPECT_EQ(q->projectVideo.start, 11);
    EXPECT_EQ(q->projectVideo.length, 22);
    EXPECT_EQ(q->projectVideo.mediaOffset, 33);

    ASSERT_EQ(TempoMap_GetChangeCount(&q->tempoMap), TempoMap_GetChangeCount(&p->tempoMap));
    for (LONG i = 0; i < TempoMap_GetChangeCount(&p->tempoMap); ++i) {
        const KwTrel_TempoEvent* a = TempoMap_GetChange(&p->tempoMap, i);
        const KwTrel_TempoEvent* b = TempoMap_GetChange(&q->tempoMap, i);
        EXPECT_EQ(a->tick, b->tick);
        EXPECT_EQ(a->time, b->time);
        EXPECT_EQ(a->tempo, b->tempo);
        EXPECT_EQ(a->key, b->key);
        EXPECT_EQ(a->timeSig, b->timeSig);
    }
    EXPECT_EQ(q->tempoMap.defaultTempo, p->tempoMap.defaultTempo);
    EXPECT_EQ(q->tempoMap.defaultTimeSig, p->tempoMap.defaultTimeSig);
    ExpectMarkersEqual(p->markers, q->markers);
    ExpectMarkersEqual(p->timeMarkers, q->timeMarkers);
    ASSERT_EQ(q->summary.count, 2u);
    EXPECT_STREQ(KwSummary_GetItemText(&q->summary, KwFourCC("INAM")), "Song title");
    EXPECT_STREQ(KwSummary_GetItemText(&q->summary, KwFourCC("IART")), "Artist \xC3\xA9");

    ASSERT_EQ(Project_GetTrackCount(q), Project_GetTrackCount(p));
    for (LONG i = 0; i < Project_GetTrackCount(p); ++i) {
        tKWTRACK* a = Project_GetTrack(p, i);
        tKWTRACK* b = Project_GetTrack(q, i);
        // Adds the track index to failure messages, as the same checks run for four tracks.
        SCOPED_TRACE(i);
        EXPECT_EQ(b->kind, a->kind);
        EXPECT_EQ(b->trackType, a->trackType);
        EXPECT_EQ(b->colourIndex, a->colourIndex);
        EXPECT_FLOAT_EQ(b->pitch, a->pitch);
        // The rebuild flag is masked out on both sides: it may differ after a load without
        // anything in the file being wrong.
        EXPECT_EQ(b->flags & ~KWTRACK_FLAG_REBUILD, a->flags & ~KWTRACK_FLAG_REBUILD);
        // Compares the names as displayed, which also covers the track whose stored name is null.
        EXPECT_STREQ(Track_GetDisplayName(b), Track_GetDisplayName(a));
        EXPECT_EQ(b->mediaLength, a->mediaLength);
        EXPECT_EQ(b->height, a->height);
        // The two projects hold separate media objects, so the pointers can't be compared;
        // presence is checked here and the file name below.
        EXPECT_EQ(b->media != nullptr, a->media != nullptr);
        if (a->media) {
            EXPECT_STREQ(b->media->fileName, a->media->fileName);
        }
        if (a->kind == KWTRACK_AUDIO) {
            EXPECT_FLOAT_EQ(b->volume, a->volume);
            EXPECT_EQ(std::memcmp(b->fxSends, a->fxSends, sizeof a->fxSends), 0);
            EXPECT_EQ(std::memcmp(b->busSends, a->busSends, sizeof a->busSends), 0);
            EXPECT_EQ(b->loopInfo.chunk.beats, a->loopInfo.chunk.beats);
            EXPECT_FLOAT_EQ(b->loopInfo.chunk.tempo, a->loopInfo.chunk.tempo);
            EXPECT_EQ(LoopHead_RootWord(b->loopInfo.chunk), LoopHead_RootWord(a->loopInfo.chunk));
            ASSERT_EQ(Track_GetFxCount(b), Track_GetFxCount(a));
            for (LONG k = 0; k < Track_GetFxCount(a); ++k) {
                EXPECT_EQ(Track_GetFxEntry(b, k)->clsid, Track_GetFxEntry(a, k)->clsid);
                EXPECT_EQ(Track_IsFxBypassed(Track_GetFxEntry(b, k)), Track_IsFxBypassed(Track_GetFxEntry(a, k)));
                EXPECT_EQ(EchoSetting(b, k), EchoSetting(a, k));  // the plug-in's own settings come back
            }
        }
        ASSERT_EQ(Track_GetEventCount(b), Track_GetEventCount(a));
        for (LONG k = 0; k < Track_GetEventCount(a); ++k) {
            const tKWEVENT* x = Track_GetEvent(a, k);
            const tKWEVENT* y = Track_GetEvent(b, k);
            EXPECT_EQ(y->start, x->start);
            EXPECT_EQ(y->length, x->length);
            EXPECT_EQ(y->mediaOffset, x->mediaOffset);
            // The mask keeps bits 0 to 16 except 0x20: the file is not expected to bring back that
            // bit or anything above 0x1FFFF.
            EXPECT_EQ(y->flags, x->flags & 0x1FFDFu);
            EXPECT_FLOAT_EQ(y->pitch, x->pitch);
            EXPECT_FLOAT_EQ(y->rate, x->rate);
            EXPECT_EQ(y->fades.fadeIn, x->fades.fadeIn);
            EXPECT_EQ(y->fades.fadeOut, x->fades.fadeOut);
            EXPECT_FLOAT_EQ(y->fades.gain, x->fades.gain);
            EXPECT_EQ(y->fades.curveIn, x->fades.curveIn);
            EXPECT_EQ(y->fades.curveOut, x->fades.curveOut);
        }
        ExpectMarkersEqual(a->markers, b->markers);
        kwtest::ExpectEnvelopeSetsEqual(a->envelopes, b->envelopes);
    }
    // Volume, pan and the effect parameter on the first track.
    ASSERT_EQ(Envelope_GetCount(&Project_GetTrack(q, 0)->envelopes), 3);
    EXPECT_EQ(Envelope_Find(&Project_GetTrack(q, 0)->envelopes, 131)->plugInIndex, 0);
    EXPECT_EQ(Envelope_GetCount(&Project_GetTrack(q, 2)->envelopes), 1);
}

TEST_F(ProjFileFixture, EffectsThatDoNotLoadAreLeftOutAndReported) {
    Populate();
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
    kwtest::RemovePlugIns();  // the plug-in is no longer installed
    // Empties the collected messages, so the text searched below comes from this load and not from
    // the save before it.
    KwErrorHandler_DetailsInit();
    ASSERT_EQ(ProjFile_ReadFromPath(q, path.c_str(), nullptr), S_OK);
    ASSERT_EQ(Project_GetTrackCount(q), Project_GetTrackCount(p));
    // All three effects on the track are the removed plug-in, so none is left.
    EXPECT_EQ(Track_GetFxCount(Project_GetTrack(q, 0)), 0);
    const std::string details = KwErrorHandler_Details().text;
    // The message counts tracks from one, so index 0 is reported as track #1.
    EXPECT_NE(details.find("The FX plug-in \"Echo\" on track #1 was not found or did not load properly."),
              std::string::npos)
        << details;
    // The read itself returned S_OK; the lost effect is reported through the last error alone.
    EXPECT_EQ(KwErrorHandler_GetLastError(), KWERR_FXLOAD);
}

// A plug-in whose own save fails: the save succeeds and says so, and the file opens with every
// track, event and effect, that one with its default settings.
TEST_F(ProjFileFixture, PlugInThatCannotSaveIsKeptWithoutItsSettingsAndReported) {
    Populate();
    tKWTRACK* audio = Project_GetTrack(p, 0);
    // With this setting the second Echo refuses to save itself, while the first keeps 0x1234 and
    // saves normally.
    EchoSetting(audio, 1) = 0x5AD;
    KwErrorHandler_DetailsInit();
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
    // The function returns plain S_OK, so a caller learns about the lost settings from the error
    // handler.
    EXPECT_EQ(KwErrorHandler_GetLastError(), KWFX_S_SETTINGSNOTSAVED);
    EXPECT_NE(std::string(KwErrorHandler_Details().text)
                  .find("The settings of FX plug-in 'Echo' on track #1 could not be saved."),
              std::string::npos)
        << KwErrorHandler_Details().text;

    KwErrorHandler_DetailsInit();
    ASSERT_EQ(ProjFile_ReadFromPath(q, path.c_str(), nullptr), S_OK);
    ASSERT_EQ(Project_GetTrackCount(q), Project_GetTrackCount(p));
    tKWTRACK* back = Project_GetTrack(q, 0);
    ASSERT_EQ(Track_GetFxCount(back), Track_GetFxCount(audio));
    EXPECT_EQ(EchoSetting(back, 0), 0x1234u);
    EXPECT_EQ(EchoSetting(back, 1), 0u);  // its defaults
    // The bypass state belongs to the track's effect entry and not to the plug-in's own data, so
    // it survives although the settings did not.
    EXPECT_TRUE(Track_IsFxBypassed(Track_GetFxEntry(back, 1)));
    EXPECT_EQ(Track_GetEventCount(back), Track_GetEventCount(audio));
    EXPECT_EQ(Envelope_GetCount(&back->envelopes), Envelope_GetCount(&audio->envelopes));
}

// A kind-specific list whose object cannot be written is left out whole: the rest of the
// track and the project follow it, and the file still opens.
TEST_F(ProjFileFixture, TrackListThatFailsIsLeftOutWholeAndReported) {
    Populate();
    tKWTRACK* audio = Project_GetTrack(p, 0);
    tKWTRACKFX* fx = Track_GetFxEntry(audio, 1);
    // Keeps the pointer so it can be put back: with the entry left empty, the project could no
    // longer release the plug-in.
    IUnknown* held = fx->plugIn;
    fx->plugIn = nullptr;  // an entry nothing can be saved from
    KwErrorHandler_DetailsInit();
    // The result is stored and asserted after the pointer is restored, because a failed ASSERT
    // would leave the test at once.
    const HRESULT saved = ProjFile_SaveToPath(p, path.c_str(), 0, nullptr);
    fx->plugIn = held;
    ASSERT_EQ(saved, S_OK);
    EXPECT_NE(std::string(KwErrorHandler_Details().text)
                  .find("The effects of track #1 could not be saved and were left out."),
              std::string::npos)
        << KwErrorHandler_Details().text;

    ASSERT_EQ(ProjFile_ReadFromPath(q, path.c_str(), nullptr), S_OK);
    ASSERT_EQ(Project_GetTrackCount(q), Project_GetTrackCount(p));
    tKWTRACK* back = Project_GetTrack(q, 0);
    // The first and third effects could have been saved, but the list is dropped as a whole, so
    // none of them returns.
    EXPECT_EQ(Track_GetFxCount(back), 0);
    EXPECT_FLOAT_EQ(back->loopInfo.chunk.tempo, 98.5f);
    EXPECT_EQ(Track_GetEventCount(back), Track_GetEventCount(audio));
    EXPECT_EQ(TempoMap_GetChangeCount(&q->tempoMap), TempoMap_GetChangeCount(&p->tempoMap));
}

TEST_F(ProjFileFixture, OlderHeaderVersionIsReadAndNoted) {
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
    std::vector<char> bytes = Slurp(path);
    const uint32_t older = 0x00010002;
    // The form header takes 40 bytes (GUID 16, size 8, form type 16) and the chunk header 24 (GUID
    // 16, size 8). With the 4-byte size field the version stands at byte 68.
    std::memcpy(bytes.data() + 40 + 24 + 4, &older, 4);  // header chunk data: size, then version
    Spit(path, bytes);
    KwErrorHandler_DetailsInit();
    tKWLOADJOB job{};
    ASSERT_EQ(ProjFile_ReadFromPath(q, path.c_str(), &job), S_OK);
    // An older version is accepted, with the note in the job and in the last error and not in the
    // return value.
    EXPECT_TRUE(job.olderFormat);
    EXPECT_EQ(KwErrorHandler_GetLastError(), KWS_OLDERFORMAT);
    EXPECT_NE(std::string(KwErrorHandler_Details().text).find("not be readable by older versions"), std::string::npos);
}

// A slow tempo change at the far end of the ticks a file may hold: its time lies beyond the
// 64-bit range and saturates, on saving and again when the load recomputes the map.
TEST_F(ProjFileFixture, TempoChangesFarOutSaveAndLoadWithSaturatedTimes) {
    constexpr LONGLONG kFarTick = 1ll << 56;
    ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 98304, 500000, 0, 0), S_OK);
    ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, kFarTick, 0xFFFFFFFFu, 0, 0), S_OK);
    // Before the first change 98304 ticks are expected to last 20000000 units. At that rate 2^56
    // ticks come to about 1.47e19, past the signed 64-bit maximum of about 9.22e18, so the time
    // has to stop at that maximum.
    EXPECT_EQ(TempoMap_GetChange(&p->tempoMap, 1)->time, 0x7FFFFFFFFFFFFFFFll);
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
    ASSERT_EQ(ProjFile_ReadFromPath(q, path.c_str(), nullptr), S_OK);
    ASSERT_EQ(TempoMap_GetChangeCount(&q->tempoMap), 2);
    EXPECT_EQ(TempoMap_GetChange(&q->tempoMap, 0)->time, 20000000);
    EXPECT_EQ(TempoMap_GetChange(&q->tempoMap, 1)->tick, kFarTick);
    EXPECT_EQ(TempoMap_GetChange(&q->tempoMap, 1)->time, 0x7FFFFFFFFFFFFFFFll);
    // One tick past the last change: adding its duration to a time already at the maximum must not
    // wrap to a negative value.
    EXPECT_EQ(TempoMap_TickToTime(&q->tempoMap, kFarTick + 1), 0x7FFFFFFFFFFFFFFFll);
}

// One track list written by the track list writer reads back through the track list reader on
// its own, and the chunk tables refuse chunks that hold no record of theirs.
TEST_F(ProjFileFixture, TrackListWriterAndReaderMeetOnTheirOwn) {
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "Bass"), S_OK);
    tKWEVENT* e = nullptr;
    ASSERT_EQ(Event_Create(&e, p, t, 0, 24576, 0, FALSE), S_OK);
    ASSERT_EQ(Event_Create(&e, p, t, 49152, 24576, 0, FALSE), S_OK);
    ASSERT_EQ(Marker_Insert(t->markers, -1, 4096, 0, 1, 0, "cue", nullptr, nullptr), S_OK);
    const std::string file = dir + "/track.bin";
    // Opened for both reading and writing, since the same handle writes the track list and then
    // reads it back.
    HANDLE f = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CKwFileStream s(f);
    ASSERT_EQ(ProjFile_WriteTrack(f, &s, t), S_OK);

    LARGE_INTEGER zero{};
    // The write left the file position at the end, so it goes back to the start before the header
    // is read.
    ASSERT_TRUE(SetFilePointerEx(f, zero, nullptr, FILE_BEGIN));
    GUID id{};
    ULONGLONG size = 0;
    ASSERT_EQ(riff64_ReadChunkHeader(f, &id, &size), S_OK);
    BYTE type[16];
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(f, type, 16, &got, nullptr) && got == 16);
    // The chunk size counts the 16-byte list type, which has just been read here, so the reader is
    // told how many bytes are left after it.
    ASSERT_EQ(ProjFile_ReadTrack(f, &s, q, size - 16, nullptr), S_OK);
    ASSERT_EQ(Project_GetTrackCount(q), 1);
    tKWTRACK* back = Project_GetTrack(q, 0);
    EXPECT_STREQ(back->name, "Bass");
    ASSERT_EQ(Track_GetEventCount(back), 2);
    EXPECT_EQ(Track_GetEvent(back, 1)->start, 49152);
    ExpectMarkersEqual(t->markers, back->markers);

    EXPECT_EQ(ProjFile_PersistChunkObject(&s, KWPF_MEDIA, t), E_UNEXPECTED);
    EXPECT_EQ(ProjFile_PersistChunkObject(&s, KWPF_FORM, t), E_UNEXPECTED);
    EXPECT_EQ(ProjFile_CreateChunkObject(&s, KWPF_MEDIA, q, nullptr), E_UNEXPECTED);
    EXPECT_EQ(ProjFile_CreateChunkObject(&s, KWPF_TRACKLIST, q, nullptr), E_UNEXPECTED);
    // None of the refused calls added anything to the project.
    EXPECT_EQ(Project_GetTrackCount(q), 1);
    // The stream works on the handle, so it is taken down before the handle is closed.
    ProjFile_FileStreamDestroy(&s);
    CloseHandle(f);
}

TEST_F(ProjFileFixture, LoopTracksReadFromAFileLoadTheirAudioIntoMemory) {
    Populate();
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
    ASSERT_EQ(ProjFile_ReadFromPath(q, path.c_str(), nullptr), S_OK);
    tKWTRACK* loop = Project_GetTrack(q, 0);
    ASSERT_EQ(loop->trackType, KWTRACKTYPE_LOOP);
    ASSERT_NE(loop->media, nullptr);
    EXPECT_TRUE(loop->mediaLoadPending);
    // The other tracks of the project are not loops, so none of them may be marked for loading.
    for (LONG i = 1; i < Project_GetTrackCount(q); ++i) EXPECT_FALSE(Project_GetTrack(q, i)->mediaLoadPending) << i;
    EXPECT_EQ(Project_LoadPendingMedia(q), S_OK);
    // The load runs in the background, so the flags below are settled only once that work is done.
    BgOps_WaitUntilIdle();
    EXPECT_FALSE(loop->mediaLoadPending);
    EXPECT_TRUE(loop->media->memHeld);
}

TEST_F(ProjFileFixture, WritingTwiceGivesTheSameBytes) {
    Populate();
    const std::string second = dir + "/again.trd";
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
    // Saved under another name on purpose: equal bytes also show that the path of the file being
    // written does not get into it.
    ASSERT_EQ(ProjFile_SaveToPath(p, second.c_str(), 0, nullptr), S_OK);
    const std::vector<char> first = Slurp(path);
    ASSERT_GT(first.size(), 40u);
    EXPECT_EQ(Slurp(second), first);
    // The form size covers the whole file.
    ULONGLONG form = 0;
    // The 64-bit size follows the 16-byte GUID at the start. Unlike a RIFF size it counts its own
    // header too, so it equals the file length.
    std::memcpy(&form, first.data() + 16, 8);
    EXPECT_EQ(form, first.size());
}

TEST_F(ProjFileFixture, FailedSaveLeavesThePreviousFileAndKeepsABackup) {
    Populate();
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
    const std::vector<char> before = Slurp(path);
    // A cancel at each progress step stops the write part-way.
    for (LONG step = 0; step < 3; ++step) {
        tKWLOADJOB job{};
        // The job is marked before the save starts, so the save finds the request as soon as it
        // looks for one.
        job.flags = 1;
        EXPECT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, &job), KWERR_CANCELLED);
        EXPECT_EQ(Slurp(path), before);
        // The new file is written beside the old one under a temporary name; a stopped save has to
        // remove that as well.
        EXPECT_EQ(GetFileAttributesA((path + ".tmp").c_str()), INVALID_FILE_ATTRIBUTES);
    }
    // A bad save kind, and a folder that cannot take the temporary file.
    EXPECT_EQ(ProjFile_SaveToPath(p, path.c_str(), 7, nullptr), E_INVALIDARG);
    EXPECT_EQ(Slurp(path), before);
    EXPECT_TRUE(FAILED(ProjFile_SaveToPath(p, (dir + "/nope/x.trd").c_str(), 0, nullptr)));
    // A successful save keeps the previous file as the backup.
    p->selectionEnd = 5;
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
    EXPECT_EQ(Slurp(dir + "/song.trd-bak"), before);
    EXPECT_NE(Slurp(path), before);
}

}  // namespace

namespace {

// Writes that fail part-way (a full disk): the file size limit makes every write past a given
// byte fail, as a full disk would, at several places in the file.
TEST_F(ProjFileFixture, WritesFailingPartWayLeaveThePreviousFile) {
    Populate();
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
    const std::vector<char> before = Slurp(path);
    ASSERT_GT(before.size(), 512u);
    p->selectionEnd = 5;  // the next save differs
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the size limit. Ignored, it lets the
    // write fail with an error that the save can handle.
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    // The limits stop the save at the very first byte, after 24 and after 100 bytes, halfway
    // through, and 8 bytes before the end, where nearly everything has been written.
    for (const rlim_t limit :
         {rlim_t(0), rlim_t(24), rlim_t(100), rlim_t(before.size() / 2), rlim_t(before.size() - 8)}) {
        SCOPED_TRACE(limit);
        struct rlimit low = saved;
        // Lowers the soft limit and leaves the hard one alone, so that the process may raise it
        // again afterwards.
        low.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
        const HRESULT hr = ProjFile_SaveToPath(p, path.c_str(), 0, nullptr);
        // The limit is lifted before anything is checked, since it holds for every file the
        // process writes, including those of the checks that follow.
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        EXPECT_EQ(hr, static_cast<HRESULT>(0x8004E002u));  // the disk is full
        EXPECT_EQ(Slurp(path), before);
        EXPECT_EQ(GetFileAttributesA((path + ".tmp").c_str()), INVALID_FILE_ATTRIBUTES);
        ASSERT_EQ(ProjFile_ReadFromPath(q, path.c_str(), nullptr), S_OK);  // still a whole project
        Project_Destroy(q, FALSE);
        // A new project for the next round, and for TearDown, which destroys q in any case.
        q = Project_Create();
        ASSERT_NE(q, nullptr);
    }
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
    // The failed saves must not have touched the backup chain: the backup is the last file that
    // was saved whole.
    EXPECT_EQ(Slurp(dir + "/song.trd-bak"), before);
}

// Damaged and hostile bytes: a failed read returns one of the reader's codes, and failed or
// not, the project is left whole (no track, event or media half-added), for the caller to use
// or destroy.
struct DamagedFileFixture : ProjFileFixture {
    void SetUp() override {
        // The base fixture comes first, as it creates the project, the folder and the path used
        // below.
        ProjFileFixture::SetUp();
        Populate();
        ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
        good = Slurp(path);
    }
    // Reads the bytes into a project of its own, so damage from one call can't carry over to the
    // next. Whole-model checks run whether the read failed or not, and the final destroy runs on
    // whatever the read left behind.
    HRESULT Read(const std::vector<char>& bytes) {
        const std::string bad = dir + "/bad.trd";
        Spit(bad, bytes);
        tKWPROJECT* r = Project_Create();
        EXPECT_NE(r, nullptr);
        // A plain return is needed next to the EXPECT, since ASSERT can't be used in a function
        // with a result.
        if (!r) return E_OUTOFMEMORY;
        const HRESULT hr = ProjFile_ReadFromPath(r, bad.c_str(), nullptr);
        if (FAILED(hr)) {
            EXPECT_TRUE(kwtest::IsProjectReadFailure(hr)) << std::hex << hr;
        }
        EXPECT_EQ(kwtest::ProjectProblem(r), "");
        Project_Destroy(r, FALSE);
        return hr;
    }
    std::vector<char> good;
};

TEST_F(DamagedFileFixture, FilesCutShortGiveErrorCodesAndLeaveTheProjectWhole) {
    // Cut short at every 8-byte boundary and at odd places: only the final padding may be
    // missing.
    for (size_t cut = 0; cut < good.size(); cut += (cut < 200 ? 1 : 8)) {
        SCOPED_TRACE(cut);
        const HRESULT hr = Read(std::vector<char>(good.begin(), good.begin() + static_cast<long>(cut)));
        // At most 7 bytes may be missing for the read to succeed. In a file of 1000 bytes a cut at
        // 992 must fail, while one at 993 would be allowed.
        EXPECT_EQ(SUCCEEDED(hr), cut + 7 >= good.size());
    }
}

// Every 32-bit word replaced by a hostile value, one at a time; one test per value, so that the
// reads of each are an entry of their own.
struct HostileWordFixture : DamagedFileFixture, ::testing::WithParamInterface<DWORD> {};

TEST_P(HostileWordFixture, EveryWordReplacedGivesAnErrorCodeAndLeavesTheProjectWhole) {
    const DWORD v = GetParam();
    for (size_t at = 0; at + 4 <= good.size(); at += 4) {
        SCOPED_TRACE(testing::Message() << "word at " << at << " = " << std::hex << v);
        // Starts from the good bytes each time, so exactly one word is wrong in each read.
        std::vector<char> copy = good;
        std::memcpy(copy.data() + at, &v, 4);
        // The result is not looked at, because a changed word may be harmless, in a name for
        // example; the checks are inside Read.
        Read(copy);
    }
}

// As signed numbers these are -1, the largest positive value, the most negative one, 0 and 24, so
// sizes, counts and offsets are tried at their extremes and at small values.
INSTANTIATE_TEST_SUITE_P(Damaged, HostileWordFixture,
                         ::testing::Values(0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0u, 0x18u),
                         [](const ::testing::TestParamInfo<DWORD>& info) {
                             char name[16];
                             // Test names may hold only letters, digits and underscores and must
                             // differ from each other. The value 0x18 gives x00000018, which fits
                             // the buffer with room to spare.
                             std::snprintf(name, sizeof name, "x%08X", static_cast<unsigned>(info.param));
                             return std::string(name);
                         });

TEST_F(ProjFileFixture, MissingFinalPaddingIsToleratedAndOtherFilesAreRefused) {
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
    const std::vector<char> bytes = Slurp(path);
    ASSERT_GT(bytes.size(), 40u);
    // The tempo map header chunk (20 bytes of data) ends the file with 4 bytes of padding.
    Spit(path, std::vector<char>(bytes.begin(), bytes.end() - 4));
    EXPECT_EQ(ProjFile_ReadFromPath(q, path.c_str(), nullptr), S_OK);

    // These 12 bytes are fewer than the 40 of a form header, so the file is refused as a short
    // read, not as a file of the wrong kind.
    Spit(dir + "/plain.bin", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
    tKWPROJECT* r = Project_Create();
    EXPECT_EQ(ProjFile_ReadFromPath(r, (dir + "/plain.bin").c_str(), nullptr), KWERR_READFAILED);
    Project_Destroy(r, FALSE);
}

TEST_F(ProjFileFixture, MovedProjectFindsItsMediaInTheNewFolder) {
    Populate();
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
    const std::string moved = kwtest::MakeTempDir("moved");
    Spit(moved + "/song.trd", Slurp(path));
    Spit(moved + "/loop.wav", TinyWav());
    // An open media file cannot be deleted: the saved project's media is closed first.
    MediaPool_CloseAllFiles(&p->mediaPool);
    // With the original gone, the path stored in the project leads nowhere and the media can be
    // found only beside the moved project.
    ASSERT_TRUE(DeleteFileA((dir + "/loop.wav").c_str()));
    tKWLOADJOB job{};
    ASSERT_EQ(ProjFile_ReadFromPath(q, (moved + "/song.trd").c_str(), &job), S_OK);
    EXPECT_FALSE(job.resolveMedia);
    // The loaded project is named after the path it was opened from, not the one it was saved
    // under.
    EXPECT_EQ(std::string(q->fileName), moved + "/song.trd");
    tKWTRACK* t = Project_GetTrack(q, 0);
    ASSERT_NE(t->media, nullptr);
    EXPECT_EQ(std::string(t->media->fileName), moved + "/loop.wav");
    EXPECT_FALSE(t->media->flags & KWMEDIA_OFFLINE);

    // With the media gone everywhere the project still loads, the media offline.
    MediaPool_CloseAllFiles(&q->mediaPool);
    ASSERT_TRUE(DeleteFileA((moved + "/loop.wav").c_str()));
    tKWPROJECT* r = Project_Create();
    tKWLOADJOB job2{};
    ASSERT_EQ(ProjFile_ReadFromPath(r, (moved + "/song.trd").c_str(), &job2), S_OK);
    EXPECT_TRUE(job2.resolveMedia);
    // The track keeps a media object even though its file is missing, marked offline, so the
    // reference is not lost.
    ASSERT_NE(Project_GetTrack(r, 0)->media, nullptr);
    EXPECT_TRUE(Project_GetTrack(r, 0)->media->flags & KWMEDIA_OFFLINE);
    Project_Destroy(r, FALSE);
}

// The DLS synth as the project file sees it: the sets it lists, and its answers to the loads
// it is asked for.
struct FakeDlsSynth final : IKwDlsCollections {
    // What GetCollection hands out, and so what a save finds, while the next list records what a
    // load asks for.
    std::vector<tKWDLSCOLLECTION> sets;
    std::vector<tKWDLSCOLLECTION> loads;
    std::string missing;  // a path answered as a file that cannot be opened
    HRESULT failure = S_OK;  // the answer to every other load
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The fixture owns this object, so the counts are fixed values and Release never deletes it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE AddCollection(tKWDLSCOLLECTION* r) override {
        // Recorded before the answer is chosen, so refused loads appear in the list as well.
        loads.push_back(*r);
        if (r->path == missing) return static_cast<HRESULT>(0x88781182u);
        return failure;
    }
    HRESULT STDMETHODCALLTYPE RemoveCollection(const tKWDLSCOLLECTION*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReplaceCollection(const tKWDLSCOLLECTION*, const tKWDLSCOLLECTION*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetDefaultCollection(const tKWDLSCOLLECTION*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDefaultCollection(tKWDLSCOLLECTION*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCollection(LONG index, tKWDLSCOLLECTION* out) override {
        // The end of the list is answered with S_FALSE, which SUCCEEDED accepts, so a caller has
        // to compare with S_OK to stop there.
        if (index < 0 || size_t(index) >= sets.size()) return S_FALSE;
        *out = sets[size_t(index)];
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FindCollection(LONG*, const tKWDLSCOLLECTION*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInstrumentInfo(LONG, LONG, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved1(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved2(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }

    void Add(const std::string& name, const std::string& file, DWORD uses, DWORD isDefault = 0) {
        tKWDLSCOLLECTION r{};
        r.size = sizeof r;
        r.isDefault = isDefault;
        r.useCount = uses;
        // Copies at most one byte less than the field holds; the record was zeroed above, so even
        // a cut text stays terminated.
        std::strncpy(r.name, name.c_str(), sizeof r.name - 1);
        std::strncpy(r.path, file.c_str(), sizeof r.path - 1);
        r.streamWord = 0xFEEDFACE;
        r.collectionWord = 0xDEADBEEF;  // pointers of the synth's process
        sets.push_back(r);
    }
};

// The installed callback is a lambda without captures, so it reaches the fixture's synth through
// this pointer.
FakeDlsSynth* g_dlsSynth = nullptr;

struct DlsRefsFixture : ProjFileFixture {
    void SetUp() override {
        ProjFileFixture::SetUp();
        g_dlsSynth = &synth;
        DlsServices_Install([](void** out) {
            *out = static_cast<IKwDlsCollections*>(g_dlsSynth);
            return S_OK;
        });
        // Three cases for the save: a default set without a file, a set in use that has one, and a
        // set with a file that nothing uses. The second alone is expected in the loads.
        synth.Add("GM", "", 1, 1);
        synth.Add("Piano Set", dir + "/piano.dls", 2);
        synth.Add("Unused Set", dir + "/unused.dls", 0);
    }
    void TearDown() override {
        // Uninstalled before the pointer is cleared and the synth goes away with the fixture, so
        // no later call can reach it.
        DlsServices_Install(nullptr);
        g_dlsSynth = nullptr;
        // A test that stops at a failed ASSERT can leave the flag set, and the saves of later
        // tests would then run as archives.
        Save_ArchiveFlag = FALSE;
        ProjFileFixture::TearDown();
    }
    FakeDlsSynth synth;
};

// The file keeps the sets a synth plays from a file, without the synth's pointers, and a
// reopened project has the synth load them again, paths saved bare completed from its folder.
TEST_F(DlsRefsFixture, TheSetsSynthsPlayAreKeptAndLoadedAgain) {
    for (const BOOL bare : {FALSE, TRUE}) {
        SCOPED_TRACE(bare ? "saved as an archive" : "saved");
        Save_ArchiveFlag = bare;
        ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
        Save_ArchiveFlag = FALSE;
        const std::vector<char> file = Slurp(path);
        // Built from iterators, so the zero bytes in the file are kept and the searches cover all
        // of it.
        const std::string bytes(file.begin(), file.end());
        EXPECT_EQ(bytes.find("Unused Set"), std::string::npos);
        // These are the bytes of 0xDEADBEEF in little-endian order, the word the fake put into its
        // records in place of a pointer.
        EXPECT_EQ(bytes.find("\xEF\xBE\xAD\xDE"), std::string::npos);
        // The full path must be in an ordinary file and missing from an archive, which stores the
        // bare file name.
        EXPECT_EQ(bytes.find(dir + "/piano.dls") == std::string::npos, bare == TRUE);
        synth.loads.clear();
        tKWLOADJOB job{};
        ASSERT_EQ(ProjFile_ReadFromPath(q, path.c_str(), &job), S_OK);
        ASSERT_EQ(synth.loads.size(), 1u);
        EXPECT_STREQ(synth.loads[0].name, "Piano Set");
        EXPECT_EQ(std::string(synth.loads[0].path), dir + "/piano.dls");
        EXPECT_EQ(synth.loads[0].size, 560u);
        EXPECT_EQ(synth.loads[0].collectionWord, 0u);
        EXPECT_EQ(synth.loads[0].streamWord, 0u);
        EXPECT_FALSE(job.resolveMedia);
        EXPECT_EQ(job.missingDls, nullptr);
        Project_Destroy(q, FALSE);
        // The next pass reads into a new project, so it can't build on tracks or sets of the
        // first.
        q = Project_Create();
    }
}

// Files of older versions list their sets as 548-byte records: each is handed to the synth as
// the 560-byte record of today (name, the four words and the path moved to their places, the
// use count left 0), its bare path completed from the project's folder; a set whose file is
// gone is kept for the load's end as with the current list.
TEST_F(DlsRefsFixture, TheOlderListOfSetsIsLoadedAsTodaysRecords) {
    synth.sets.erase(synth.sets.begin() + 2);  // the piano set alone is written
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
    std::vector<char> b = Slurp(path);
    auto find = [&](const GUID& id) {
        BYTE g[16];
        kwbytes::GuidToBytes(id, g);
        // Gives the first match, or npos if the GUID is not there; the asserts below check for
        // that before the offset is used.
        for (size_t i = 0; i + 16 <= b.size(); ++i)
            if (std::memcmp(&b[i], g, 16) == 0) return i;
        return std::string::npos;
    };
    auto put = [&](size_t at, const GUID& id) { kwbytes::GuidToBytes(id, reinterpret_cast<BYTE*>(&b[at])); };
    // Both places are looked up before either GUID is overwritten.
    const size_t list = find(KWPF_SYNTHREFS), chunk = find(KWPF_SYNTHREF);
    ASSERT_NE(list, std::string::npos);
    ASSERT_NE(chunk, std::string::npos);
    // The older list in the newer one's place: its chunk holds the older record.
    put(list, KWPF_SYNTHREFS_OLD);
    put(chunk, KWPF_SYNTHREF_OLD);
    // Skips the 24-byte chunk header, 16 for the GUID and 8 for the size, to reach the record
    // itself.
    BYTE* r = reinterpret_cast<BYTE*>(&b[chunk + 24]);
    std::memset(r, 0, 560);
    // The record claims 548 bytes while its chunk keeps the 560 it was written with, so nothing
    // after it in the file has to move.
    kwbytes::PutLE32(r, 548);
    std::strcpy(reinterpret_cast<char*>(r + 8), "Old Piano");
    // The four words lie between name and path, at 264 to 279, and get 0x11111111 to 0x44444444,
    // so a word moved to the wrong place is recognised.
    for (int i = 0; i < 4; ++i) kwbytes::PutLE32(r + 264 + 4 * i, 0x11111111u * static_cast<uint32_t>(i + 1));
    std::strcpy(reinterpret_cast<char*>(r + 280), "piano.dls");
    const std::string older = dir + "/older.trd";
    Spit(older, b);

    struct Case {
        const char* what;
        bool missing;
    };
    for (const Case c : {Case{"the file is there", false}, Case{"the file is gone", true}}) {
        SCOPED_TRACE(c.what);
        synth.loads.clear();
        synth.missing = c.missing ? dir + "/piano.dls" : "";
        tKWPROJECT* o = Project_Create();
        tKWLOADJOB job{};
        ASSERT_EQ(ProjFile_ReadFromPath(o, older.c_str(), &job), S_OK);
        ASSERT_EQ(synth.loads.size(), 1u);
        const tKWDLSCOLLECTION& got = synth.loads[0];
        EXPECT_EQ(got.size, 560u);
        EXPECT_STREQ(got.name, "Old Piano");
        EXPECT_EQ(got.useCount, 0u);
        BYTE words[16];
        // The four words stand together in today's record from objectId on, so they are copied out
        // as one run of 16 bytes.
        std::memcpy(words, &got.objectId, 16);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(kwbytes::GetLE32(words + 4 * i), 0x11111111u * uint32_t(i + 1)) << i;
        EXPECT_EQ(std::string(got.path), dir + "/piano.dls");
        EXPECT_EQ(job.resolveMedia, c.missing ? TRUE : FALSE);
        EXPECT_EQ(job.missingDls != nullptr, c.missing);
        // The job owns the list of missing sets, which has to be freed by hand before the job goes
        // out of scope.
        ProjFile_FreeLoadJobLists(&job);
        Project_Destroy(o, FALSE);
    }
}

// A set whose file is gone does not stop the project: its record is kept for the load's end,
// which reports it; any other refusal of the synth stops the load with the file named.
TEST_F(DlsRefsFixture, AMissingSetIsKeptAndReportedAndOtherFailuresStopTheLoad) {
    Populate();
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
    synth.missing = dir + "/piano.dls";
    KwErrorHandler_DetailsInit();
    tKWLOADJOB job{};
    ASSERT_EQ(ProjFile_ReadFromPath(q, path.c_str(), &job), S_OK);
    // The rest of the project was read although the synth could not open the file.
    EXPECT_EQ(Project_GetTrackCount(q), Project_GetTrackCount(p));
    EXPECT_TRUE(job.resolveMedia);
    ASSERT_NE(job.missingDls, nullptr);
    ASSERT_EQ(job.missingDls->nItems, 1);
    const auto* kept = static_cast<const tKWDLSCOLLECTION*>(KwList_ItemPtr(job.missingDls, 0));
    EXPECT_STREQ(kept->name, "Piano Set");
    EXPECT_EQ(std::string(kept->path), dir + "/piano.dls");
    // The load just collects the missing sets; the message is produced by this call, and it names
    // the file without its folder.
    ProjFile_ReportMissingDls(&job);
    ProjFile_FreeLoadJobLists(&job);
    EXPECT_EQ(job.missingDls, nullptr);
    std::string details = KwErrorHandler_Details().text;
    EXPECT_NE(details.find("Unable to load DLS file, piano.dls."), std::string::npos) << details;

    synth.missing.clear();
    synth.failure = E_FAIL;
    // Clears the message of the first part, since the same text is searched for again below.
    KwErrorHandler_DetailsInit();
    tKWPROJECT* r = Project_Create();
    // The synth's own E_FAIL is not passed on: the load ends with E_UNEXPECTED, and the details
    // name the file.
    EXPECT_EQ(ProjFile_ReadFromPath(r, path.c_str(), nullptr), E_UNEXPECTED);
    details = KwErrorHandler_Details().text;
    EXPECT_NE(details.find("Unable to load DLS file, piano.dls."), std::string::npos) << details;
    Project_Destroy(r, FALSE);
}

}  // namespace
