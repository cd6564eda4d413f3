// The MIDI file writer: the new empty file byte for byte (and as an independent tool reads
// it), note-offs from durations, running status, long deltas, RMID wrapping, round trips
// through the reader, range exports, the host's save, and a write that fails half-way.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/midi/midiengine.h"
#include "app/midi/midifilereader.h"
#include "app/midi/midifilewriter.h"
#include "app/midi/miditrackhost.h"
#include "app/midi/tests/midievents.h"
#include "app/midi/tests/midistreams.h"
#include "app/midi/tests/smfbytes.h"

namespace {

using miditest::Bytes;

// The process id in the name keeps two runs of the test program at the same time off each other's
// files. Within one run the same name gives the same path, so each test picks a name of its own.
std::string TempPath(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::to_string(getpid()) + "_w_" + name)).string();
}

// Reads in binary so that no byte is translated. A file that can't be opened gives an empty
// result, which then fails the comparison in the calling test.
Bytes Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a command through the shell and gathers what it prints on standard output. If the command
// can't be started the result is empty, and the exit status is not looked at, so callers must
// check the text itself.
std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// The message packs its bytes from the lowest up: status, first data byte, second data byte.
// 0x643C90 is thus 90 3C 64, a note-on of key 0x3C with velocity 0x64. A fourth byte, as in
// 0x40643C90, comes out as the velocity of the note-off written for the duration. Fields not set
// here are zero.
KWMIDIEVENT Short(DWORD time, DWORD message, DWORD duration = 0) {
    KWMIDIEVENT e{};
    e.time = time;
    e.message = message;
    e.duration = duration;
    return e;
}

// Owns one reference to a new sequence for the length of a test. The destructor gives it back, so
// a host or writer that is handed the sequence must be released separately.
struct Seq {
    MidiSeqData* s = nullptr;
    Seq() { EXPECT_EQ(MidiSeq_Create(&s), S_OK); }
    ~Seq() { MidiSeq_Release(s); }
    // The ASSERT macros return from the function they stand in, so a failure here ends this call
    // but not the test that made it.
    void Add(LONG track, const KWMIDIEVENT& e) {
        MidiSeqTrack* t = nullptr;
        ASSERT_EQ(MidiSeq_GetTrack(s, track, &t), S_OK);
        LONG at = -1;
        ASSERT_EQ(MidiSeq_InsertEvent(s, &at, t, &e), S_OK);
    }
    // Runs one writer over the sequence: the settings go in first, since Build works from them. A
    // start and length of -1 mean the whole sequence. The bytes land in a vector owned here, so
    // the writer can be released before they are returned.
    Bytes Build(DWORD type = KWMIDIWRITE_SMF1, BOOL noteOffs = TRUE, LONGLONG start = -1, LONGLONG length = -1) {
        MidiFileWriter* w = nullptr;
        EXPECT_EQ(MidiFileWriter::Create(&w), S_OK);
        w->SetFileType(type);
        w->SetNoteOffsFromDurations(noteOffs);
        w->SetSource(s, start, length);
        Bytes b;
        EXPECT_EQ(w->Build(&b), S_OK);
        w->Release();
        return b;
    }
};

// The bytes of track `n` (0-based) of an SMF, after its chunk header.
Bytes TrackData(const Bytes& smf, int n) {
    // The first track chunk follows the file header: 8 bytes of chunk header and 6 of data.
    size_t at = 14;
    // Each chunk has a 4-byte name and a 4-byte length, high byte first, so the next one starts 8
    // plus that length further on. In the empty file below, track 1 starts at 14 + 8 + 24 = 46.
    // The caller must ask for a track the file has, as nothing stops the walk at the end.
    for (int i = 0; i < n; ++i) at += 8 + ((smf[at + 4] << 24) | (smf[at + 5] << 16) | (smf[at + 6] << 8) | smf[at + 7]);
    const size_t len = (smf[at + 4] << 24) | (smf[at + 5] << 16) | (smf[at + 6] << 8) | smf[at + 7];
    return Bytes(smf.begin() + at + 8, smf.begin() + at + 8 + len);
}

TEST(MidiFileWriter, NewEmptyFileByteForByteAndAsTheToolReadsIt) {
    const std::string path = TempPath("new.mid");
    ASSERT_EQ(MidiFile_WriteEmpty(path.c_str()), S_OK);
    const Bytes file = Slurp(path);
    // Format 1, two tracks, and 0x6000 = 24576 ticks to the quarter note.
    Bytes expected = {0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1, 0, 2, 0x60, 0};
    for (int t = 0; t < 2; ++t) {
        const char* name = "New MIDI Track";
        // The chunk length of 24 is the name event, 4 bytes and 14 letters (0x0E), plus the 6
        // bytes of the end event.
        expected.insert(expected.end(), {'M', 'T', 'r', 'k', 0, 0, 0, 24, 0, 0xFF, 0x03, 0x0E});
        expected.insert(expected.end(), name, name + 14);
        // The delta 86 80 00 holds 7 bits a byte: 6 * 16384 = 98304 ticks, four quarter notes. The
        // end event stands there and not at 0, which is how an empty track still has a length.
        expected.insert(expected.end(), {0x86, 0x80, 0x00, 0xFF, 0x2F, 0x00});
    }
    EXPECT_EQ(file, expected);
    // midicsv has to be on the path. It counts tracks from 1, so its tracks 1 and 2 are the two
    // chunks above.
    const std::string csv = Output("midicsv " + path);
    EXPECT_NE(csv.find("0, 0, Header, 1, 2, 24576"), std::string::npos) << csv;
    EXPECT_NE(csv.find("1, 98304, End_track"), std::string::npos) << csv;
    EXPECT_NE(csv.find("2, 98304, End_track"), std::string::npos) << csv;

    // The same sequence as RMID: RIFF size 90, data 78.
    IKwMediaFile* file2 = nullptr;
    ASSERT_EQ(MidiFile_OpenReader(path.c_str(), &file2, FALSE, TRUE), S_OK);
    file2->Release();
    Seq q;
    // A meta event is held without its length byte: the type 03 is followed directly by the text.
    // The writer puts in the 0x0E seen in the expected bytes.
    const BYTE meta[] = {0xFF, 0x03, 'N', 'e', 'w', ' ', 'M', 'I', 'D', 'I', ' ', 'T', 'r', 'a', 'c', 'k'};
    LongMidiEvent name(0, meta);
    q.Add(0, name.event());
    q.Add(1, name.event());
    const Bytes rmid = q.Build(KWMIDIWRITE_RMID);
    // The wrapper takes 20 bytes: RIFF, its size, RMID, data, and the data size. The SMF inside is
    // 14 + 2 * (8 + 24) = 78. The RIFF size leaves out its own first 8 bytes, so it is 98 - 8 =
    // 90.
    ASSERT_EQ(rmid.size(), 20u + 78u);
    EXPECT_EQ(miditest::Le32(rmid, 4), 90u);
    EXPECT_EQ(miditest::Le32(rmid, 16), 78u);
    EXPECT_EQ(Bytes(rmid.begin() + 20, rmid.end()), expected);
    std::remove(path.c_str());
}

// An odd-sized SMF inside an RMID gets its pad byte (counted in the RIFF size, not in the data
// chunk), and the file reads back whole.
TEST(MidiFileWriter, OddSizedSmfInRmidIsPadded) {
    Seq q;
    const BYTE text[] = {0xFF, 0x01, 'a', 'b', 'c'};
    LongMidiEvent meta(0, text);
    q.Add(1, meta.event());
    q.Add(1, Short(0, 0x643C90, 100));
    const Bytes smf = q.Build(KWMIDIWRITE_SMF1);
    // Checks the premise: with an even size there would be no pad byte and the rest of the test
    // would show nothing.
    ASSERT_EQ(smf.size() % 2, 1u);
    const Bytes rmid = q.Build(KWMIDIWRITE_RMID);
    ASSERT_EQ(rmid.size(), 20 + smf.size() + 1);
    // The 12 is the RMID form name (4) and the data chunk's header (8).
    EXPECT_EQ(miditest::Le32(rmid, 4), 12 + smf.size() + 1);
    EXPECT_EQ(miditest::Le32(rmid, 16), smf.size());
    EXPECT_EQ(rmid.back(), 0);
    EXPECT_EQ(Bytes(rmid.begin() + 20, rmid.end() - 1), smf);
    const std::string path = TempPath("odd.rmi");
    // The stream is a temporary, so it is closed and flushed at the end of this statement, before
    // the reader opens the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(rmid.data()), std::streamsize(rmid.size()));
    IKwMediaFile* file = nullptr;
    ASSERT_EQ(MidiFile_OpenReader(path.c_str(), &file, FALSE, TRUE), S_OK);
    auto* r = static_cast<MidiFileReader*>(file);
    EXPECT_EQ(r->flags & KWMIDIFILE_RMID, KWMIDIFILE_RMID);
    ASSERT_EQ(r->tracks.size(), 1u);  // the empty conductor is left out
    // Entry 0 is the text event and entry 1 the note. Its duration was not stored as such but is
    // rebuilt from the distance between the note-on and the written note-off.
    EXPECT_EQ((*r->tracks[0]->events)[1]->event->duration, 100u);
    file->Release();
    std::remove(path.c_str());
}

TEST(MidiFileWriter, EventsRunningStatusNoteOffsAndLongDeltas) {
    const BYTE text[] = {0xFF, 0x01, 'x'};
    LongMidiEvent between(0, text);
    struct Case {
        const char* what;
        std::vector<KWMIDIEVENT> events;
        BOOL noteOffs;
        Bytes starts;  // what track 1's data begins with
    };
    // Worked deltas: 24576 = 1 * 16384 + 64 * 128 gives 81 C0 00. The largest delta four bytes can
    // hold is 0x0FFFFFFF, so 0x10000001 becomes an empty text event at that limit and then a delta
    // of 2. In the last case the duration of 500 is ignored because note-offs from durations are
    // switched off; the note-off at 10 is the recorded one.
    const Case cases[] = {
        {"note-off from the duration, status written again",
         {Short(0, 0x40643C90, 24576)},
         TRUE,
         {0x00, 0x90, 0x3C, 0x64, 0x81, 0xC0, 0x00, 0x80, 0x3C, 0x40}},
        {"two note-ons of a channel at one time write one status",
         {Short(0, 0x643C90), Short(0, 0x643E90)},
         FALSE,
         {0x00, 0x90, 0x3C, 0x64, 0x00, 0x3E, 0x64}},
        {"a delta of 0x0FFFFFFF", {Short(0x0FFFFFFF, 0x07B0)}, FALSE, {0xFF, 0xFF, 0xFF, 0x7F, 0xB0, 0x07, 0x00}},
        {"a longer delta is split with an empty text event",
         {Short(0x10000001, 0x07B0)},
         FALSE,
         {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x00, 0x02, 0xB0, 0x07, 0x00}},
        {"recorded note-offs are kept and none added",
         {Short(0, 0x643C90, 500), Short(10, 0x403C80)},
         FALSE,
         {0x00, 0x90, 0x3C, 0x64, 0x0A, 0x80, 0x3C, 0x40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Seq q;
        for (const KWMIDIEVENT& e : c.events) q.Add(1, e);
        // Track 0 is the conductor, so the events added to track 1 are in the second chunk. Just
        // the beginning is compared, since the end event's delta depends on the sequence's length.
        const Bytes track = TrackData(q.Build(KWMIDIWRITE_SMF1, c.noteOffs), 1);
        ASSERT_GE(track.size(), c.starts.size());
        EXPECT_EQ(Bytes(track.begin(), track.begin() + c.starts.size()), c.starts);
    }
    // A text event between two note-ons cancels running status.
    Seq q;
    q.Add(1, Short(0, 0x643C90));
    q.Add(1, between.event());
    q.Add(1, Short(0, 0x643E90));
    const Bytes track = TrackData(q.Build(KWMIDIWRITE_SMF1, FALSE), 1);
    // The second note-on has the same status as the first, but 90 is written again: a meta event
    // ends running status, and a reader could not tell what a bare 3E 64 belonged to.
    const Bytes want = {0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x01, 0x01, 'x', 0x00, 0x90, 0x3E, 0x64};
    EXPECT_EQ(Bytes(track.begin(), track.begin() + want.size()), want);
}

TEST(MidiFileWriter, MulDivRoundsHalfAwayFromZero) {
    // 24576 / 480 = 51.2 gives 51, while 1.5 gives 2 and 5 / -2 = -2.5 gives -3. Dividing by 0
    // gives 0, and a result too large for a LONG stops at 0x7FFFFFFF.
    const LONG cases[][4] = {{1, 24576, 480, 51}, {-1, 24576, 480, -51}, {3, 1, 2, 2}, {-3, 1, 2, -2},
                             {5, 1, -2, -3},      {7, 1, 0, 0},          {0x7FFFFFFF, 4, 1, 0x7FFFFFFF}};
    for (const auto& c : cases) EXPECT_EQ(Midi_MulDivRound(c[0], c[1], c[2]), c[3]) << c[0] << "*" << c[1] << "/" << c[2];
}

// Events of every track but the reader's own record of the source file. Source track numbers
// are left out: a format-0 file's channel tracks come back as the tracks of a format-1 file.
std::vector<std::vector<Bytes>> Events(const MidiFileReader* r) {
    std::vector<std::vector<Bytes>> out;
    for (const MidiSeqTrack* t : r->tracks) {
        out.emplace_back();
        for (const MidiEventEntry* e : *t->events) {
            const KWMIDIEVENT& ev = *e->event;
            // Type 7F is the sequencer's own meta event. The test compares the second byte alone,
            // so system exclusive data used here must not have 7F in that place; the message below
            // has 7E.
            if (KwMidiEvent_IsLong(ev) && KwMidiEvent_Bytes(&ev)[1] == 0x7F) continue;
            const BYTE* p = reinterpret_cast<const BYTE*>(&ev);
            // Events are compared as raw memory: a long one is 28 fixed bytes and then its data, a
            // short one is 32 bytes.
            out.back().emplace_back(p, p + (KwMidiEvent_IsLong(ev) ? 28 + KwMidiEvent_ByteCount(ev) : 32));
            // Bytes 12 to 15 hold the source track number. They are cleared in the copy, so the
            // reader's event stays as it was.
            std::fill(out.back().back().begin() + 12, out.back().back().begin() + 16, 0);
        }
    }
    return out;
}

TEST(MidiFileWriter, ReadWriteReadGivesTheSameEvents) {
    using miditest::Cat;
    using miditest::Header;
    using miditest::kEnd;
    using miditest::Track;
    // Covers tempo, time signature, program, running status, overlapping notes, system exclusive
    // and pitch bend. The note 3C lasts 0x30 + 0x10 = 64 ticks and ends with release velocity
    // 0x22, which must survive the trip as well.
    const Bytes format1 = Cat(
        {Header(1, 2, 96),
         Track(Cat({{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08}, kEnd})),
         Track(Cat({{0x00, 0xC1, 0x05, 0x00, 0x91, 0x3C, 0x64, 0x30, 0x3E, 0x70, 0x10, 0x81, 0x3C, 0x22, 0x00, 0xF0,
                     0x03, 0x7E, 0x01, 0xF7, 0x20, 0x81, 0x3E, 0x00, 0x05, 0xE1, 0x00, 0x40},
                    kEnd}))});
    // Two channels share the one track. Both notes last 83 60 = 3 * 128 + 96 = 480 ticks, a
    // quarter note here. One ends with a note-off of velocity 0 and the other with 0x22.
    const Bytes format0 = Cat({Header(0, 1, 480), Track(Cat({{0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x00, 0x99,
                                                               0x24, 0x64, 0x00, 0x90, 0x3C, 0x50, 0x83, 0x60, 0x89,
                                                               0x24, 0x00, 0x00, 0x80, 0x3C, 0x22},
                                                              kEnd}))});
    for (const Bytes* smf : {&format1, &format0}) {
        MidiFileReader* first = nullptr;
        ASSERT_EQ(MidiFileReader::Create(&first), S_OK);
        ASSERT_EQ(first->Parse(smf->data(), smf->size()), S_OK);
        IKwMidiSequence* stream = nullptr;
        ASSERT_EQ(first->CreateStream(-1, &stream), S_OK);
        IKwMediaStream* copy = nullptr;
        ASSERT_EQ(stream->Derive(&copy), S_OK);
        MidiFileWriter* w = nullptr;
        // No file type or note-off setting is made, so this runs on the writer's defaults. They
        // have to write note-offs, or the durations read back would differ.
        ASSERT_EQ(MidiFileWriter::Create(&w), S_OK);
        w->SetSource(static_cast<MidiSeqData*>(static_cast<IKwMidiSequence*>(copy)));
        Bytes written;
        ASSERT_EQ(w->Build(&written), S_OK);
        MidiFileReader* second = nullptr;
        ASSERT_EQ(MidiFileReader::Create(&second), S_OK);
        ASSERT_EQ(second->Parse(written.data(), written.size()), S_OK);
        // The events are compared and not the file bytes, since the same music can be written with
        // another division or other use of running status.
        EXPECT_EQ(Events(second), Events(first));
        EXPECT_EQ(second->length, first->length);
        second->Release();
        w->Release();
        copy->Release();
        stream->Release();
        first->Release();
    }
}

TEST(MidiFileWriter, RangeExportStartsAtZeroAndEndsAtItsLength) {
    Seq q;
    const BYTE tempo[] = {0xFF, 0x51, 0x07, 0xA1, 0x20};
    LongMidiEvent conductor(0, tempo);
    q.Add(0, conductor.event());
    q.Add(1, Short(0, 0x3C6490, 1000));   // a note before the range: left out
    q.Add(1, Short(10000, 0x5A07B0));     // a controller before it: written at 0
    // The range runs from 40000 to 40000 + 49152 = 89152. This note would end at 110000, so it is
    // cut there: in the file it starts at 10000 and lasts 39152.
    q.Add(1, Short(50000, 0x3E6490, 60000));  // inside, lasting past its end
    q.Add(1, Short(120000, 0x406490, 10));    // after it: left out
    const std::string path = TempPath("range.mid");
    tKWMIDIOBJECT* o = nullptr;
    ASSERT_EQ(Midi_CreateTrackHost(Midi_GetEngine(), &o), S_OK);
    MidiTrackHost* h = MidiTrackHost_FromObject(o);
    ASSERT_EQ(MidiTrackHost_SetSequence(h, q.s), S_OK);
    ASSERT_EQ(MidiTrackHost_SaveMidiFile(h, path.c_str(), 1, 40000, 49152), S_OK);
    IKwMediaFile* file = nullptr;
    ASSERT_EQ(MidiFile_OpenReader(path.c_str(), &file, FALSE, TRUE), S_OK);
    auto* r = static_cast<MidiFileReader*>(file);
    // The conductor with the tempo, and the track with the notes.
    ASSERT_EQ(r->tracks.size(), 2u);
    const MidiSeqTrack* t = r->tracks[1];
    ASSERT_EQ(t->eventCount, 2);
    EXPECT_EQ((*t->events)[0]->event->time, 0u);
    // The mask leaves out the fourth byte, which is not part of a controller message.
    EXPECT_EQ((*t->events)[0]->event->message & 0xFFFFFF, 0x5A07B0u);
    EXPECT_EQ((*t->events)[1]->event->time, 10000u);
    EXPECT_EQ((*t->events)[1]->event->duration, 49152u - 10000u);  // its note-off at the range's end
    EXPECT_EQ(t->length, 49152);
    file->Release();

    // The whole track, as the project saves it back.
    ASSERT_EQ(MidiTrackHost_SaveMidiFile(h, path.c_str(), 1, -1, -1), S_OK);
    ASSERT_EQ(MidiFile_OpenReader(path.c_str(), &file, FALSE, TRUE), S_OK);
    r = static_cast<MidiFileReader*>(file);
    // All four events are back, the two the range left out among them.
    EXPECT_EQ(r->tracks[1]->eventCount, 4);
    EXPECT_EQ(r->length, q.s->length);
    file->Release();
    MidiTrackHost_Release(h);
    std::remove(path.c_str());
}

// A format-1 file whose tracks hold only their end loads with no tracks; saved back through
// the track host it still holds its (empty) conductor track, so the program's own reader and
// an independent library both read it.
TEST(MidiFileWriter, AnEmptyFileSavesWithItsConductorTrack) {
    const std::string in = TempPath("emptyin.mid"), out = TempPath("emptyout.mid");
    {
        const Bytes smf = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 4, 0,
                           0xFF, 0x2F, 0, 'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0};
        // The enclosing block closes the stream, so the bytes are on disk before the reader opens
        // the file.
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(smf.data()), std::streamsize(smf.size()));
    }
    IKwMediaFile* file = nullptr;
    ASSERT_EQ(MidiFile_OpenReader(in.c_str(), &file, FALSE, TRUE), S_OK);
    auto* r = static_cast<MidiFileReader*>(file);
    EXPECT_TRUE(r->tracks.empty());
    // The editable copy the file hands the track host, as a dropped file gets it.
    IKwMidiSequence* stream = nullptr;
    ASSERT_EQ(r->CreateStream(-1, &stream), S_OK);
    IKwMediaStream* copy = nullptr;
    ASSERT_EQ(stream->Derive(&copy), S_OK);
    auto* seq = static_cast<MidiSeqData*>(static_cast<IKwMidiSequence*>(copy));
    EXPECT_EQ(MidiSeq_GetTrackCount(seq), 0);
    tKWMIDIOBJECT* o = nullptr;
    ASSERT_EQ(Midi_CreateTrackHost(Midi_GetEngine(), &o), S_OK);
    MidiTrackHost* h = MidiTrackHost_FromObject(o);
    ASSERT_EQ(MidiTrackHost_SetSequence(h, seq), S_OK);
    ASSERT_EQ(MidiTrackHost_SaveMidiFile(h, out.c_str(), 1, -1, -1), S_OK);
    MidiTrackHost_Release(h);
    copy->Release();
    stream->Release();
    file->Release();
    const Bytes saved = Slurp(out);
    // 14 bytes of file header and 8 of a first track chunk header. Bytes 10 and 11 are the track
    // count, high byte first.
    ASSERT_GE(saved.size(), 22u);
    EXPECT_EQ(saved[10], 0);
    EXPECT_EQ(saved[11], 1) << "one track: the conductor";
    ASSERT_EQ(MidiFile_OpenReader(out.c_str(), &file, FALSE, TRUE), S_OK);
    file->Release();
    // Prints the format and the number of tracks. Standard error is joined in, so a Python error
    // shows up in the failed comparison instead of being lost.
    const std::string tool =
        Output("/usr/bin/python3 -c \"import mido,sys; f=mido.MidiFile(sys.argv[1]); print(f.type, len(f.tracks))\" " +
               out + " 2>&1");
    EXPECT_EQ(tool, "1 1\n");
    std::remove(in.c_str());
    std::remove(out.c_str());
}

// A write that runs out of room half-way leaves the old file whole and no temporary file.
TEST(MidiFileWriter, AWriteFailingHalfWayLeavesTheOldFile) {
    // A directory of its own lets the test count the entries later and notice a leftover temporary
    // file.
    const std::string dir = TempPath("full");
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/song.mid";
    ASSERT_EQ(MidiFile_WriteEmpty(path.c_str()), S_OK);
    const Bytes before = Slurp(path);
    Seq q;
    // The notes are 100 ticks apart and last 50, so note-ons and note-offs alternate and no status
    // can be left out: about 4000 events of 4 bytes, far over the 4096 allowed below. Setting bits
    // under 0x40 in key 0x64 gives at most 0x7F, so it stays a valid data byte.
    for (DWORD i = 0; i < 2000; ++i) q.Add(1, Short(i * 100, 0x3C6490 | ((i % 64) << 8), 50));
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process when a write passes the size limit. Ignored, it lets
    // the write fail with an error, so it has to be set before the limit is lowered.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered; a lowered hard limit could not be raised again without
    // privileges.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    tKWMIDIOBJECT* o = nullptr;
    ASSERT_EQ(Midi_CreateTrackHost(Midi_GetEngine(), &o), S_OK);
    MidiTrackHost* h = MidiTrackHost_FromObject(o);
    MidiTrackHost_SetSequence(h, q.s);
    const HRESULT hr = MidiTrackHost_SaveMidiFile(h, path.c_str(), 1, -1, -1);
    // The limit holds for the whole process, so it is put back before the checks: the final save
    // needs the room, and so may test output going to a file.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(hr, KWMIDI_E_WRITE);
    EXPECT_EQ(Slurp(path), before);
    // One entry, song.mid itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
    // With room the same write replaces it.
    EXPECT_EQ(MidiTrackHost_SaveMidiFile(h, path.c_str(), 1, -1, -1), S_OK);
    EXPECT_GT(Slurp(path).size(), 4096u);
    MidiTrackHost_Release(h);
    std::filesystem::remove_all(dir);
}

}  // namespace
