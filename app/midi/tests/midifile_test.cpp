// The MIDI file reader: hostile and damaged files refused (each with a small crafted file),
// what a file turns into (tracks per format, times at other divisions, notes folded with
// their note-offs, the conductor completed), a file made by an independent tool, RMID
// wrapping, refusal of other media, and the stream and editable copy a file hands out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/midi/midifilereader.h"
#include "app/midi/midifilestream.h"
#include "app/midi/miditrackhost.h"
#include "app/midi/tests/midihost.h"
#include "app/midi/tests/smfbytes.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/view_services.h"

namespace {

using namespace miditest;

struct Reader {
    MidiFileReader* r = nullptr;
    Reader() { EXPECT_EQ(MidiFileReader::Create(&r), S_OK); }
    ~Reader() { r->Release(); }
    MidiFileReader* operator->() const { return r; }
};

std::string TempPath(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::to_string(getpid()) + "_" + name)).string();
}

void WriteFile(const std::string& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

const KWMIDIEVENT& Ev(const MidiFileReader* r, size_t track, size_t index) {
    return *(*r->tracks.at(track)->events).at(index)->event;
}

// Events of a track that came from the file (the conductor's added meta events left out).
std::vector<const KWMIDIEVENT*> FileEvents(const MidiSeqTrack* t) {
    std::vector<const KWMIDIEVENT*> out;
    for (const MidiEventEntry* e : *t->events) {
        const KWMIDIEVENT& ev = *e->event;
        if (KwMidiEvent_IsLong(ev) && KwMidiEvent_Bytes(&ev)[0] == 0xFF) {
            const BYTE type = KwMidiEvent_Bytes(&ev)[1];
            if (type == 0x58 || type == 0x59 || type == 0x7F || type == 0x51) continue;
        }
        out.push_back(&ev);
    }
    return out;
}

Bytes Cut(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

// Damage is 0x8004E041; a format this reader does not play (format 2, a time-code division)
// is 0x8004E042.
TEST(MidiFileReader, DamagedAndHostileFilesAreRefused) {
    const Bytes note = {0x00, 0x90, 0x3C, 0x64, 0x10, 0x80, 0x3C, 0x40};
    struct Case {
        const char* what;
        Bytes smf;
        HRESULT expected;
    };
    const Case cases[] = {
        {"not a header", Cat({{'M', 'T', 'r', 'k', 0, 0, 0, 6}, Header(1, 1, 96)}), KWMIDI_E_NOTMIDI},
        {"header length 7", Cat({Header(1, 1, 96, 7), {0}, Track(kEnd)}), KWMIDI_E_DAMAGED},
        {"header cut short", Cut(Header(1, 1, 96), 11), KWMIDI_E_DAMAGED},
        {"division 0", Cat({Header(1, 1, 0), Track(kEnd)}), KWMIDI_E_DAMAGED},
        {"time-code division", Cat({Header(1, 1, 0xE728), Track(kEnd)}), KWMIDI_E_FORMAT},
        {"time-code division, format 0", Cat({Header(0, 1, 0xE250), Track(kEnd)}), KWMIDI_E_FORMAT},
        {"format 2", Cat({Header(2, 1, 96), Track(kEnd)}), KWMIDI_E_FORMAT},
        {"format 1 of no tracks", Header(1, 0, 96), KWMIDI_E_DAMAGED},
        {"no end of track", Cat({Header(1, 1, 96), Track(note)}), KWMIDI_E_DAMAGED},
        {"delta past the end", Cat({Header(1, 1, 96), Track({0x81, 0x80})}), KWMIDI_E_DAMAGED},
        {"five-byte delta", Cat({Header(1, 1, 96), Track({0x81, 0x81, 0x81, 0x81, 0x00, 0xFF, 0x2F, 0x00})}),
         KWMIDI_E_DAMAGED},
        {"no status after a delta", Cat({Header(1, 1, 96), Track({0x00})}), KWMIDI_E_DAMAGED},
        {"sysex past the end", Cat({Header(1, 1, 96), Track({0x00, 0xF0, 0x7F, 0x01, 0xF7})}), KWMIDI_E_DAMAGED},
        {"sysex length past the end",
         Cat({Header(1, 1, 96), Track({0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0xFF, 0x2F, 0x00})}),
         KWMIDI_E_DAMAGED},
        {"meta past the end", Cat({Header(1, 1, 96), Track({0x00, 0xFF, 0x01, 0x09, 'a'})}), KWMIDI_E_DAMAGED},
        {"note cut after its key", Cat({Header(1, 1, 96), Track({0x00, 0x90, 0x3C})}), KWMIDI_E_DAMAGED},
        // 4 * 0x0FFFFFFF ticks at division 1 are more than 32-bit program ticks.
        {"time past 32 bits",
         Cat({Header(1, 1, 1), Track({0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x01, 'a', 0xFF, 0xFF, 0xFF, 0x7F, 0xFF,
                                      0x2F, 0x00})}),
         KWMIDI_E_DAMAGED},
        // The chunk says it is longer than the data: its end is the data's end.
        {"chunk longer than the file", Cat({Header(1, 1, 96), {'M', 'T', 'r', 'k', 0x7F, 0xFF, 0xFF, 0xFF}, note}),
         KWMIDI_E_DAMAGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reader r;
        EXPECT_EQ(r->Parse(c.smf.data(), c.smf.size()), c.expected);
    }
}

TEST(MidiFileReader, ChunksAreSteppedByTheirStatedLength) {
    // Junk after the first track's end of track (inside its chunk), a chunk of another kind,
    // then the second track: both tracks load.
    const Bytes first = Cat({{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, kEnd, {0x12, 0x34, 0x56}});
    const Bytes second = Cat({{0x00, 0x91, 0x40, 0x50, 0x60, 0x81, 0x40, 0x00}, kEnd});
    const Bytes smf = Cat({Header(1, 2, 96), Track(first), Track({1, 2, 3}, "XTRA"), Track(second)});
    Reader r;
    ASSERT_EQ(r->Parse(smf.data(), smf.size()), S_OK);
    ASSERT_EQ(r->tracks.size(), 2u);
    EXPECT_EQ(r->tracks[1]->sourceTrack, 1);
    EXPECT_EQ(r->tracks[1]->channel, 1);
    EXPECT_EQ(Ev(r.r, 1, 0).duration, 24576u);
}

TEST(MidiFileReader, FormatZeroSplitsIntoConductorAndOneTrackPerChannel) {
    const Bytes events = Cat({{0x00, 0xFF, 0x03, 0x04, 'S', 'o', 'n', 'g'},
                              {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
                              {0x00, 0x99, 0x24, 0x64},   // drums: channel 10
                              {0x00, 0x90, 0x3C, 0x50},   // channel 1
                              {0x30, 0x89, 0x24, 0x00},   // note-off, channel 10
                              {0x00, 0x80, 0x3C, 0x22},  // note-off, channel 1
                              kEnd});
    const Bytes smf = Cat({Header(0, 1, 96), Track(events)});
    Reader r;
    ASSERT_EQ(r->Parse(smf.data(), smf.size()), S_OK);
    ASSERT_EQ(r->tracks.size(), 3u);
    const LONG channels[] = {-1, 0, 9}, sources[] = {0, 1, 10};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r->tracks[i]->channel, channels[i]);
        EXPECT_EQ(r->tracks[i]->sourceTrack, sources[i]);
        EXPECT_EQ(r->tracks[i]->index, i);
    }
    EXPECT_STREQ(r->title, "Song");
    EXPECT_EQ(r->flags & KWMIDIFILE_GMON, KWMIDIFILE_GMON);
    const KWMIDIEVENT& c1 = Ev(r.r, 1, 0);
    EXPECT_EQ(c1.message, 0x22503C90u);  // release velocity in the top byte
    EXPECT_EQ(c1.duration, 12288u);
    EXPECT_EQ(c1.owner2, 1u);
    EXPECT_EQ(c1.flags, 1u);
    EXPECT_EQ(Ev(r.r, 2, 0).message & 0xFFFFFF, 0x642499u);
    char text[64];
    EXPECT_EQ(r->InfoText(2, text, sizeof text), S_OK);
    EXPECT_STREQ(text, "Type 0, 1 Tracks");
}

TEST(MidiFileReader, TimesNotesAndRunningStatus) {
    struct Case {
        const char* what;
        WORD division;
        Bytes events;
        std::vector<std::pair<DWORD, DWORD>> timeAndDuration;  // of the track's stored events
    };
    const Case cases[] = {
        {"division 96: 48 file ticks", 96, Cat({{0x30, 0xB0, 0x07, 0x64}, kEnd}), {{12288, 0}}},
        {"division 480: one tick rounds to 51", 480, Cat({{0x01, 0xB0, 0x07, 0x64}, kEnd}), {{51, 0}}},
        {"a note without its note-off keeps no duration", 96, Cat({{0x00, 0x90, 0x3C, 0x64}, kEnd}), {{0, 0}}},
        {"a second note-on of the key ends the first", 96,
         Cat({{0x00, 0x90, 0x3C, 0x64, 0x60, 0x90, 0x3C, 0x50, 0x60, 0x3C, 0x00}, kEnd}),
         {{0, 24576}, {24576, 24576}}},
        {"running status carries data bytes", 96, Cat({{0x00, 0xB0, 0x07, 0x64, 0x00, 0x0A, 0x40}, kEnd}),
         {{0, 0}, {0, 0}}},
        {"running status does not cross a meta event", 96,
         Cat({{0x00, 0xB0, 0x07, 0x64, 0x00, 0xFF, 0x01, 0x01, 'x', 0x00, 0x0A, 0x00, 0xB0, 0x0B, 0x01}, kEnd}),
         {{0, 0}, {0, 0}, {0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Track 0 takes the conductor's added events; the case's events are in track 1.
        const Bytes smf = Cat({Header(1, 2, c.division), Track(Cat({{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, kEnd})),
                               Track(c.events)});
        Reader r;
        ASSERT_EQ(r->Parse(smf.data(), smf.size()), S_OK);
        ASSERT_EQ(r->tracks.size(), 2u);
        const auto got = FileEvents(r->tracks[1]);
        ASSERT_EQ(got.size(), c.timeAndDuration.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i]->time, c.timeAndDuration[i].first) << i;
            const bool note = !KwMidiEvent_IsLong(*got[i]) && (KwMidiEvent_Status(*got[i]) & 0xF0) == 0x90;
            if (note) {
                EXPECT_EQ(got[i]->duration, c.timeAndDuration[i].second) << i;
            }
        }
    }
}

// The length text is in the meter of the current project (the kernel's default separators):
// a note of five quarters makes a file of two 4/4 bars, eight quarters.
TEST(MidiFileReader, LengthTextIsInTheCurrentProjectsMeter) {
    const Bytes smf = Cat({Header(1, 1, 96), Track(Cat({{0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x80, 0x3C, 0x00}, kEnd}))});
    Reader r;
    ASSERT_EQ(r->Parse(smf.data(), smf.size()), S_OK);
    ASSERT_EQ(r->length, 2 * 98304);
    tKWPROJECT* p = Project_Create();
    ASSERT_NE(p, nullptr);
    tKWPROJECT* previous = Project_GetCurrent();
    ProjectModel_SetCurrent(p);
    struct Case {
        DWORD timeSig;  // beats low, beat value high
        DWORD size;
        const char* text;
    };
    const Case cases[] = {
        {4 | 4 << 16, 64, "2.0.000"},
        {3 | 4 << 16, 64, "2.2.000"},
        {5 | 4 << 16, 64, "1.3.000"},
        {5 | 4 << 16, 4, "1.3"},  // cut to the buffer, terminated
        {0, 64, "2.0.000"},       // no meter: 4/4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        p->posFormat.timeSig = c.timeSig;
        char text[64];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(r->InfoText(1, text, c.size), S_FALSE);
        EXPECT_STREQ(text, c.text);
    }
    ProjectModel_SetCurrent(previous);
    Project_Destroy(p, FALSE);
}

TEST(MidiFileReader, ConductorGetsWhatIsMissingButNoSecondTempo) {
    const Bytes smf = Cat({Header(1, 2, 96), Track(Cat({{0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}, kEnd})),
                           Track(Cat({{0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00}, kEnd}))});
    Reader r;
    ASSERT_EQ(r->Parse(smf.data(), smf.size()), S_OK);
    ASSERT_EQ(r->tracks.size(), 2u);
    EXPECT_EQ(r->tempo, 1000000u);
    const MidiSeqTrack* t0 = r->tracks[0];
    EXPECT_EQ(t0->channel, -1);
    ASSERT_EQ(t0->eventCount, 4);
    const BYTE types[] = {0x51, 0x58, 0x59, 0x7F};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(KwMidiEvent_Bytes(&Ev(r.r, 0, i))[1], types[i]) << i;
    EXPECT_EQ(KwMidiEvent_ByteCount(Ev(r.r, 0, 3)), 2 + KWMIDI_SOURCEMETA_BYTES);
    EXPECT_EQ(std::memcmp(KwMidiEvent_Bytes(&Ev(r.r, 0, 1)) + 2, "\x04\x02\x18\x04", 4), 0);
    char text[64];
    r->InfoText(3, text, sizeof text);
    EXPECT_STREQ(text, "60.000 BPM");
    // All tracks empty: no track, one bar.
    const Bytes empty = Cat({Header(1, 2, 96), Track(kEnd), Track(kEnd)});
    Reader e;
    ASSERT_EQ(e->Parse(empty.data(), empty.size()), S_OK);
    EXPECT_TRUE(e->tracks.empty());
    EXPECT_EQ(e->length, 98304);
}

// A file written by an independent tool from its text form.
TEST(MidiFileReader, ReadsAFileTheTextToolMade) {
    const std::string csv = TempPath("tool.csv"), mid = TempPath("tool.mid"), rmid = TempPath("tool.rmi");
    std::ofstream(csv) << "0, 0, Header, 1, 2, 96\n"
                          "1, 0, Start_track\n1, 0, Tempo, 500000\n1, 96, End_track\n"
                          "2, 0, Start_track\n2, 0, Note_on_c, 0, 60, 100\n2, 48, Note_off_c, 0, 60, 64\n"
                          "2, 96, End_track\n0, 0, End_of_file\n";
    ASSERT_EQ(std::system(("csvmidi " + csv + " " + mid).c_str()), 0);
    IKwMediaFile* file = nullptr;
    ASSERT_EQ(MidiFile_OpenReader(mid.c_str(), &file, TRUE, TRUE), S_OK);
    auto* r = static_cast<MidiFileReader*>(file);
    EXPECT_EQ(r->flags & (KWMIDIFILE_OPEN | KWMIDIFILE_LOADED | KWMIDIFILE_RMID), KWMIDIFILE_OPEN | KWMIDIFILE_LOADED);
    ASSERT_EQ(r->tracks.size(), 2u);
    const KWMIDIEVENT& n = Ev(r, 1, 0);
    EXPECT_EQ(n.duration, 12288u);
    EXPECT_EQ(n.message >> 24, 64u);
    EXPECT_EQ(r->length, 98304);
    char text[64];
    r->InfoText(3, text, sizeof text);
    EXPECT_STREQ(text, "120.000 BPM");
    DWORD streams = 0;
    EXPECT_EQ(file->GetStreamCount(&streams), S_OK);
    EXPECT_EQ(streams, 1u);
    // The source-file record names the file and its size.
    const KWMIDIEVENT& own = Ev(r, 0, 3);
    EXPECT_STREQ(reinterpret_cast<const char*>(KwMidiEvent_Bytes(&own) + 7), mid.c_str());
    std::ifstream in(mid, std::ios::binary);
    const Bytes smf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(KwMidiEvent_Bytes(&own)[2 + 268], BYTE(smf.size()));
    file->Release();

    // The same data wrapped as RMID loads alike and is marked so; an odd size gets its pad.
    WriteFile(rmid, Rmid(smf, static_cast<uint32_t>(smf.size())));
    ASSERT_EQ(MidiFile_OpenReader(rmid.c_str(), &file, FALSE, TRUE), S_OK);
    r = static_cast<MidiFileReader*>(file);
    EXPECT_EQ(r->flags & (KWMIDIFILE_OPEN | KWMIDIFILE_RMID), KWMIDIFILE_RMID);
    ASSERT_EQ(r->tracks.size(), 2u);
    EXPECT_EQ(Ev(r, 1, 0).duration, 12288u);
    file->Release();
    std::remove(csv.c_str());
    std::remove(mid.c_str());
    std::remove(rmid.c_str());
}

TEST(MidiFileReader, ContainersThatAreNotMidiOrLieAboutTheirSize) {
    const Bytes smf = Cat({Header(1, 1, 96), Track(Cat({{0x00, 0x90, 0x3C, 0x64}, kEnd}))});
    Bytes wav = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0};
    wav.resize(44, 0);
    Bytes huge = Rmid(smf, 1u << 30);  // "data" of 1 GiB in a file of a few dozen bytes
    huge.resize(100, 0);
    struct Case {
        const char* what;
        Bytes file;
        HRESULT expected;
        size_t tracks;
    };
    const Case cases[] = {
        {"a WAV file", wav, KWMIDI_E_NOREADER, 0},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, KWMIDI_E_NOREADER, 0},
        {"an empty file", Bytes{}, KWMIDI_E_NOREADER, 0},
        {"RMID without a data chunk", Bytes{'R', 'I', 'F', 'F', 12, 0, 0, 0, 'R', 'M', 'I', 'D', 'L', 'I', 'S', 'T', 0, 0,
                                            0, 0},
         KWMIDI_E_NOREADER, 0},
        {"RMID whose data size is past the file", huge, S_OK, 1},
    };
    const std::string path = TempPath("container.mid");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path, c.file);
        IKwMediaFile* file = nullptr;
        EXPECT_EQ(MidiFile_OpenReader(path.c_str(), &file, FALSE, TRUE), c.expected);
        if (file) {
            EXPECT_EQ(static_cast<MidiFileReader*>(file)->tracks.size(), c.tracks);
            file->Release();
        }
    }
    std::remove(path.c_str());
    IKwMediaFile* file = nullptr;
    EXPECT_EQ(MidiFile_OpenReader(path.c_str(), &file, FALSE, TRUE), KWMIDI_E_OPEN);
}

TEST(MidiFileStream, PlaysTheReadersTracksAndDerivesAnEditableCopy) {
    const Bytes smf =
        Cat({Header(1, 2, 96), Track(Cat({{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, kEnd})),
             Track(Cat({{0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00, 0x00, 0x90, 0x3E, 0x64, 0x60, 0x80, 0x3E, 0x00},
                        kEnd}))});
    Reader r;
    ASSERT_EQ(r->Parse(smf.data(), smf.size()), S_OK);
    IKwMidiSequence* s = nullptr;
    ASSERT_EQ(r->CreateStream(-1, &s), S_OK);
    LONG n = 0;
    s->GetTrackCount(&n);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(s->IsNotLooping(), S_FALSE);  // a file plays once
    DWORD format = 9;
    EXPECT_EQ(s->GetFileFormat(&format), S_OK);
    EXPECT_EQ(format, 1u);
    // Channel events only, once through: the two notes in order, then nothing.
    s->Seek(0, KWMIDIKIND_CHANNEL);
    const KWMIDIEVENT* e = nullptr;
    LONGLONG offset = -1;
    ASSERT_EQ(s->NextEvent(&e, &offset, TRUE, KWMIDIKIND_CHANNEL), S_OK);
    EXPECT_EQ((e->message >> 8) & 0xFF, 0x3Cu);
    EXPECT_EQ(offset, 0);
    ASSERT_EQ(s->NextEvent(&e, &offset, TRUE, KWMIDIKIND_CHANNEL), S_OK);
    EXPECT_EQ((e->message >> 8) & 0xFF, 0x3Eu);
    EXPECT_EQ(e->time, 24576u);
    EXPECT_EQ(s->NextEvent(&e, &offset, TRUE, KWMIDIKIND_CHANNEL), S_FALSE);

    IKwMediaStream* copy = nullptr;
    ASSERT_EQ(s->Derive(&copy), S_OK);
    auto* seq = static_cast<MidiSeqData*>(static_cast<IKwMidiSequence*>(copy));
    EXPECT_EQ(MidiSeq_GetTrackCount(seq), 2);
    EXPECT_EQ(seq->fromFile, 1u);
    EXPECT_FALSE(seq->play.loop);
    EXPECT_EQ(seq->play.windowStart, 0);
    EXPECT_EQ(seq->play.windowEnd, 98304);
    EXPECT_EQ(seq->fileStream, s);
    EXPECT_EQ(seq->IsNotFileData(), S_OK);
    copy->Release();
    s->Release();
}

// A file of the most tracks a header can count (65,535, one note each at times that repeat
// and interleave) plays through once in time order, equal times in track order, both as the
// file's stream and as the editable copy the track host plays, and then a looping window
// plays its second pass the same way.
TEST(MidiFileStream, TheMostTracksAHeaderCountsPlayInOrder) {
    constexpr DWORD kTracks = 65535;
    Bytes smf = Header(1, WORD(kTracks), 96);
    smf.reserve(smf.size() + size_t(kTracks) * 20);
    for (DWORD k = 0; k < kTracks; ++k) {
        const BYTE delta = BYTE((k * 37) % 96);  // within the first quarter note, many equal
        const BYTE key = BYTE(k % 128);
        const Bytes t = Track({delta, 0x90, key, 0x64, 0x10, 0x80, key, 0x00, 0x00, 0xFF, 0x2F, 0x00});
        smf.insert(smf.end(), t.begin(), t.end());
    }
    Reader r;
    ASSERT_EQ(r->Parse(smf.data(), smf.size()), S_OK);
    ASSERT_EQ(r->tracks.size(), size_t(kTracks));
    IKwMidiSequence* s = nullptr;
    ASSERT_EQ(r->CreateStream(-1, &s), S_OK);
    IKwMediaStream* copy = nullptr;
    ASSERT_EQ(s->Derive(&copy), S_OK);
    auto* seq = static_cast<MidiSeqData*>(static_cast<IKwMidiSequence*>(copy));
    // Every note's (time, source track) in the order a merge must give them.
    std::vector<std::pair<DWORD, DWORD>> want;
    for (DWORD k = 0; k < kTracks; ++k) want.push_back({((k * 37) % 96) * 256, k});
    std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto walk = [&](IKwMidiSequence* q, LONGLONG from) {
        std::vector<std::pair<DWORD, DWORD>> got;
        q->Seek(from, KWMIDIKIND_CHANNEL);
        const KWMIDIEVENT* e = nullptr;
        LONGLONG offset = 0;
        while (got.size() < kTracks && q->NextEvent(&e, &offset, TRUE, KWMIDIKIND_CHANNEL) == S_OK)
            got.push_back({DWORD(e->time), e->owner2});
        return got;
    };
    for (IKwMidiSequence* q : {s, static_cast<IKwMidiSequence*>(seq)}) {
        std::vector<std::pair<DWORD, DWORD>> got = walk(q, 0);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].first, want[i].first) << i;
            ASSERT_EQ(got[i].second, want[i].second) << i;  // the source track number
        }
        const KWMIDIEVENT* e = nullptr;
        LONGLONG offset = 0;
        EXPECT_EQ(q->NextEvent(&e, &offset, TRUE, KWMIDIKIND_CHANNEL), S_FALSE);
    }
    // Looping over the first bar: the second pass comes in the same order, one bar later.
    const LONGLONG start = 0, length = 98304;
    seq->SetWindow(TRUE, &start, &length);
    std::vector<std::pair<DWORD, DWORD>> both;
    seq->Seek(0, KWMIDIKIND_CHANNEL);
    const KWMIDIEVENT* e = nullptr;
    LONGLONG offset = 0;
    std::vector<LONGLONG> offsets;
    while (both.size() < 2 * size_t(kTracks) && seq->NextEvent(&e, &offset, TRUE, KWMIDIKIND_CHANNEL) == S_OK) {
        both.push_back({DWORD(e->time), e->owner2});
        offsets.push_back(offset);
    }
    ASSERT_EQ(both.size(), 2 * size_t(kTracks));
    for (size_t i = 0; i < size_t(kTracks); ++i) {
        ASSERT_EQ(both[i], both[i + kTracks]) << i;
        ASSERT_EQ(offsets[i], 0) << i;
        ASSERT_EQ(offsets[i + kTracks], 98304) << i;
    }
    copy->Release();
    s->Release();
}

// The state at a window start inside the file: handed out first at the start of every pass,
// skipped by a seek into the window.
TEST(MidiFileStream, ChaseListAtTheWindowStartAndAfterEachWrap) {
    const Bytes events = Cat({{0x00, 0xB0, 0x07, 0x0A},              // volume 10 at 0
                              {0x60, 0xB0, 0x07, 0x14, 0x00, 0xC0, 0x05},  // volume 20, program 5 at a quarter
                              {0x60, 0xE0, 0x00, 0x50},              // bend at two quarters
                              {0x00, 0xF0, 0x03, 0x7E, 0x01, 0xF7},  // sysex
                              {0x00, 0x90, 0x3C, 0x64, 0x30, 0x80, 0x3C, 0x00},  // a note: never chased
                              {0x30, 0xB0, 0x79, 0x00},              // controller 121: never chased
                              {0x81, 0x00, 0xB0, 0x07, 0x7F},        // volume 127 inside the window
                              {0x82, 0x60, 0xFF, 0x2F, 0x00}});      // end at two bars
    const Bytes smf = Cat({Header(1, 2, 96), Track(Cat({{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, kEnd})),
                           Track(events)});
    Reader r;
    ASSERT_EQ(r->Parse(smf.data(), smf.size()), S_OK);
    ASSERT_EQ(r->length, 196608);
    IKwMidiSequence* s = nullptr;
    ASSERT_EQ(r->CreateStream(-1, &s), S_OK);
    auto* fs = static_cast<MidiFileStream*>(s);
    const LONGLONG start = 98304, length = 98304;
    ASSERT_EQ(s->SetWindow(TRUE, &start, &length), S_OK);
    std::vector<DWORD> chased;
    for (const KWMIDIEVENT* e : fs->Chase()) chased.push_back(e->message);
    EXPECT_EQ(chased, (std::vector<DWORD>{0x1407B0, 0x05C0, 0x5000E0, KWMIDIEVENT_LONG | 4}));

    const DWORD kinds = KWMIDIKIND_CHANNEL | KWMIDIKIND_SYSEX;
    auto walk = [&](LONGLONG from, int n) {
        std::vector<std::pair<DWORD, LONGLONG>> out;  // status word, place on the looped time line
        s->Seek(from, kinds);
        for (int i = 0; i < n; ++i) {
            const KWMIDIEVENT* e = nullptr;
            LONGLONG off = 0;
            if (s->NextEvent(&e, &off, TRUE, kinds) != S_OK) break;
            out.push_back({e->message, static_cast<LONGLONG>(e->time) + off});
        }
        return out;
    };
    using Walk = std::vector<std::pair<DWORD, LONGLONG>>;
    const DWORD sysex = KWMIDIEVENT_LONG | 4;
    EXPECT_EQ(walk(0, 10), (Walk{{0x1407B0, 0},
                                 {0x05C0, 0},
                                 {0x5000E0, 0},
                                 {sysex, 0},
                                 {0x7F07B0, 8192},
                                 {0x1407B0, 98304},
                                 {0x05C0, 98304},
                                 {0x5000E0, 98304},
                                 {sysex, 98304},
                                 {0x7F07B0, 106496}}));
    // A seek inside the window skips the list until the next pass.
    EXPECT_EQ(walk(1000, 3), (Walk{{0x7F07B0, 8192}, {0x1407B0, 98304}, {0x05C0, 98304}}));
    // A window at the file's start has nothing to chase.
    const LONGLONG zero = 0;
    s->SetWindow(FALSE, &zero, &length);
    EXPECT_TRUE(fs->Chase().empty());
    s->Release();
}

}  // namespace

namespace {

// One line per event as the independent library's dump prints them.
std::string Describe(const MidiSeqTrack* t, const KWMIDIEVENT& e) {
    char line[1200];
    const DWORD m = e.message;
    int n = std::snprintf(line, sizeof line, "%d %u ", t->sourceTrack, e.time);
    if (!KwMidiEvent_IsLong(e) && (m & 0xF0) == 0x90) {
        std::snprintf(line + n, sizeof line - n, "note %u %u %u dur %u rel %u", m & 0xF, (m >> 8) & 0xFF,
                      (m >> 16) & 0xFF, e.duration, m >> 24);
        return line;
    }
    std::string out = std::string(line) + "bytes";
    auto hex = [&](BYTE b) {
        char h[4];
        std::snprintf(h, sizeof h, " %02X", b);
        out += h;
    };
    if (!KwMidiEvent_IsLong(e)) {
        hex(BYTE(m));
        hex(BYTE(m >> 8));
        if ((m & 0xF0) != 0xC0 && (m & 0xF0) != 0xD0) hex(BYTE(m >> 16));
        return out;
    }
    const BYTE* b = KwMidiEvent_Bytes(&e);
    const DWORD count = KwMidiEvent_ByteCount(e);
    if (b[0] == 0xFF) {
        hex(b[0]);
        hex(b[1]);
        hex(BYTE(count - 2));
        for (DWORD i = 2; i < count; ++i) hex(b[i]);
    } else {
        for (DWORD i = 0; i < count; ++i) hex(b[i]);
    }
    return out;
}

// A .mid dropped on the project becomes a MIDI track whose host plays a copy of the file's
// data, equal event for event to what an independent library reads from the same file.
TEST(MidiFileDrop, DroppedFileBecomesATrackWithTheFilesEvents) {
    Prefs_SetDefaults(Prefs_Get());
    const std::string mid = TempPath("dropped.mid"), dump = TempPath("dropped.txt");
    const std::string script = std::string(MIDI_TEST_DATA) + "/mido_dump.py";
    ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + mid + " > " + dump).c_str()), 0);
    std::vector<std::string> expected;
    std::ifstream in(dump);
    for (std::string line; std::getline(in, line);) expected.push_back(line);
    ASSERT_FALSE(expected.empty());

    tKWPROJECT* p = Project_Create();
    ASSERT_NE(p, nullptr);
    tKWTRACK* t = nullptr;
    ASSERT_EQ(TrkDropFile_MakeNewTrackFromFile(p, mid.c_str(), &t), S_OK);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind, KWTRACK_MIDI);
    MidiTrackHost* h = MidiTrackHost_FromObject(static_cast<tKWMIDIOBJECT*>(t->midiObject));
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->sequence, nullptr);
    std::vector<std::string> got;
    for (const MidiSeqTrack* track : *h->sequence->tracks)
        for (const MidiEventEntry* e : *track->events) {
            const KWMIDIEVENT& ev = *e->event;
            // The conductor's completions are the reader's, not the file's.
            if (KwMidiEvent_IsLong(ev) && KwMidiEvent_Bytes(&ev)[0] == 0xFF) {
                const BYTE type = KwMidiEvent_Bytes(&ev)[1];
                if (type == 0x58 || type == 0x59 || type == 0x7F) continue;
            }
            got.push_back(Describe(track, ev));
        }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(h->sequence->fromFile, 1u);
    EXPECT_EQ(MidiSeq_GetUsedChannels(h->sequence), 0x4);
    Project_Destroy(p, FALSE);
    std::remove(mid.c_str());
    std::remove(dump.c_str());
}

}  // namespace

namespace {

LONG EventCount(MidiSeqData* seq) {
    LONG n = 0;
    for (const MidiSeqTrack* t : *seq->Root()->tracks) n += t->eventCount;
    return n;
}

// After the media were checked on disk, a changed file gives the track's host a fresh copy
// of its data (the host's own edit is gone); media unchanged, unused or offline keep it.
TEST(MidiFileDrop, RecheckTakesAFreshCopyOfAChangedFile) {
    Prefs_SetDefaults(Prefs_Get());
    const std::string mid = TempPath("recheck.mid");
    WriteFile(mid, Cat({Header(0, 1, 96), Track(Cat({{0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00}, kEnd}))}));
    tKWPROJECT* p = Project_Create();
    ASSERT_NE(p, nullptr);
    tKWTRACK* t = nullptr;
    ASSERT_EQ(TrkDropFile_MakeNewTrackFromFile(p, mid.c_str(), &t), S_OK);
    MidiTrackHost* h = MidiTrackHost_FromObject(static_cast<tKWMIDIOBJECT*>(t->midiObject));
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->sequence, nullptr);
    ASSERT_NE(t->media, nullptr);
    const LONG fileEvents = EventCount(h->sequence);
    const DWORD savedFlags = t->media->flags;
    const DWORD mask = KWMEDIA_USED | KWMEDIA_OFFLINE | KWMEDIA_CHANGED;

    const struct {
        DWORD flags;
        HRESULT hr;
        bool copied;
    } cases[] = {
        {0, S_FALSE, false},
        {KWMEDIA_USED, S_OK, false},
        {KWMEDIA_OFFLINE | KWMEDIA_CHANGED, S_FALSE, false},
        {KWMEDIA_CHANGED, S_OK, true},
        {KWMEDIA_CHANGED | KWMEDIA_USED, S_OK, true},
    };
    for (const auto& c : cases) {
        // The host's own copy is edited first: one event more than the file.
        MidiSeqTrack* track = nullptr;
        ASSERT_EQ(MidiSeq_GetTrack(h->sequence->Root(), MidiSeq_GetTrackCount(h->sequence->Root()) - 1, &track), S_OK);
        KWMIDIEVENT cc{};
        cc.time = 10;
        cc.message = 0x5A07B0;
        LONG at = -1;
        ASSERT_EQ(MidiSeq_InsertEvent(h->sequence->Root(), &at, track, &cc), S_OK);
        ASSERT_EQ(EventCount(h->sequence), fileEvents + 1);
        MidiSeqData* before = h->sequence;

        t->media->flags = (savedFlags & ~mask) | c.flags;
        EXPECT_EQ(MidiTrackHost_RecheckMedia(h), c.hr) << c.flags;
        EXPECT_EQ(h->sequence != before, c.copied) << c.flags;
        EXPECT_EQ(EventCount(h->sequence), c.copied ? fileEvents : fileEvents + 1) << c.flags;
        // Back to the file's data for the next case.
        t->media->flags = (savedFlags & ~mask) | KWMEDIA_CHANGED;
        ASSERT_EQ(MidiTrackHost_RecheckMedia(h), S_OK);
        ASSERT_EQ(EventCount(h->sequence), fileEvents);
    }

    // The engine's re-check reaches the host through its list.
    MidiSeqTrack* track = nullptr;
    ASSERT_EQ(MidiSeq_GetTrack(h->sequence->Root(), 0, &track), S_OK);
    KWMIDIEVENT cc{};
    cc.message = 0x4007B0;
    LONG at = -1;
    ASSERT_EQ(MidiSeq_InsertEvent(h->sequence->Root(), &at, track, &cc), S_OK);
    t->media->flags = (savedFlags & ~mask) | KWMEDIA_CHANGED;
    ASSERT_EQ(Midi_RecheckTrackMedia(h->engine), S_OK);
    EXPECT_EQ(EventCount(h->sequence), fileEvents);

    t->media->flags = savedFlags;
    Project_Destroy(p, FALSE);
    std::remove(mid.c_str());
}

TEST(MidiFileDrop, RecheckWithoutATrackChangesNothing) {
    miditest::Host h;
    EXPECT_EQ(MidiTrackHost_RecheckMedia(h.h), S_FALSE);
}

}  // namespace
