// Older project files: small "TREL" files built field by field here are parsed and converted;
// header forms, defaults, clamps, track types, envelopes, embedded media taken from the wave
// pool, truncated and hostile files, and cancelling.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "app/project/files/legacy.h"
#include "app/project/files/legacy_services.h"
#include "app/project/files/tests/projcheck.h"
#include "app/project/files/trackrecords.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/tests/mediaio.h"
#include "app/project/model/event.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/render/mixer/busstate.h"
#include "app/render/mixer/tests/mixerrig.h"
#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/kwstring.h"
#include "platform/files.h"
#include "testing/testenv.h"
#include "testing/tools.h"

namespace {

using Bytes = std::vector<BYTE>;

// ---- a little RIFF writer, little-endian, field by field ----

constexpr auto& U32 = kwbytes::AppendLE32;
// The float's bits are copied into an integer, so the value goes through the same little-endian
// writer as the other fields and NaN and infinity keep their exact pattern.
void F32(Bytes& b, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    U32(b, v);
}
// Writes exactly four characters and no terminator, so an id shorter than four must be padded with
// spaces by the caller, as in "fmt " or "rgn ".
void Tag(Bytes& b, const char* t) {
    b.insert(b.end(), t, t + 4);
}
// Writes 16-bit characters, each made from one byte of the string, and fills the rest with zeros.
// A string of `chars` characters or more is cut and gets no terminator.
void Wide(Bytes& b, const std::string& s, size_t chars) {  // chars includes the terminator
    for (size_t i = 0; i < chars; ++i) {
        kwbytes::AppendLE16(b, i < s.size() ? static_cast<BYTE>(s[i]) : 0);
    }
}
// Overwrites four bytes in place; the buffer must already reach to at + 4, so the builders size
// their records before calling this.
void Set32(Bytes& b, size_t at, uint32_t v) {
    kwbytes::PutLE32(&b[at], v);
}
// The size field counts the data without its padding. An odd body gets one zero byte that the size
// leaves out: five bytes of text give size 5 and a chunk of 8 + 5 + 1 = 14 bytes. Readers that
// step from chunk to chunk have to allow for that byte.
Bytes Chunk(const char* id, const Bytes& data) {
    Bytes b;
    Tag(b, id);
    U32(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() & 1) b.push_back(0);
    return b;
}
// The four-character type is part of the counted body, so the first inner chunk starts 12 bytes
// into the list.
Bytes List(const char* type, const std::vector<Bytes>& chunks) {
    Bytes body;
    Tag(body, type);
    for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
    return Chunk("LIST", body);
}
// Same layout as List, but with "RIFF" as the outer id. The type can be replaced so that a test
// can build a well-formed file of the wrong form.
Bytes Form(const std::vector<Bytes>& chunks, const char* type = "TREL") {
    Bytes body;
    Tag(body, type);
    for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
    return Chunk("RIFF", body);
}

// Selection positions are in the older file's units; the reader multiplies them by 32, so 768 here
// is expected as 24576 in the project. An end of 0 asks for the default end.
struct HeadSpec {
    std::string savedPath;
    uint32_t flags = 0;
    int32_t selStart = 0;
    int32_t selEnd = 0;
};
// The record has a fixed size and starts zeroed, so fields not set here read as 0. The path takes
// 260 wide characters, 520 bytes from offset 36, and therefore ends exactly where the selection
// start begins, at 556.
Bytes Head(const HeadSpec& h) {
    Bytes b(KWLEGACY_HEAD_SIZE, 0);
    Set32(b, 24, h.flags);
    Bytes path;
    Wide(path, h.savedPath, 260);
    std::memcpy(b.data() + 36, path.data(), 520);
    Set32(b, 556, static_cast<uint32_t>(h.selStart));
    Set32(b, 560, static_cast<uint32_t>(h.selEnd));
    return Chunk("fmt ", b);
}

// Writes a 20-byte head, then 20 bytes for each change: two zero words, the position, the tempo
// and a third value that these tests leave at 0. Tempo is in microseconds per beat, so 500000
// means 120 BPM. The change count is taken from the vector, so it matches what follows.
Bytes Tmap(uint32_t tempo, int32_t key, const std::vector<std::array<int32_t, 3>>& changes) {
    Bytes b;
    U32(b, 0);
    U32(b, 0);
    U32(b, tempo);
    U32(b, static_cast<uint32_t>(key));
    U32(b, static_cast<uint32_t>(changes.size()));
    for (auto& c : changes) {
        U32(b, 0);
        U32(b, 0);
        U32(b, static_cast<uint32_t>(c[0]));
        U32(b, static_cast<uint32_t>(c[1]));
        U32(b, static_cast<uint32_t>(c[2]));
    }
    return Chunk("tmap", b);
}

// The tests fill this by position, as in {false, 1, 3, 5, 3, path, name}, so a field added or
// moved before the last one would silently change what they build.
struct TrackSpec {
    bool oldForm = false;
    uint32_t kind = 0;
    int32_t colour = 0;
    int32_t pitch = 0;
    uint32_t flags = 0;
    std::string path;
    std::string name;
    uint32_t pathChars = 0;  // 0: the path's length plus the terminator
};
// Builds either of the two header forms. The older one is a single fixed record with the path
// inside it at offset 8, and colour, flags and name of the spec are not written. The current one
// is a 52-byte record followed by strings whose lengths the record states.
Bytes TrackHeader(const TrackSpec& t) {
    Bytes b;
    if (t.oldForm) {
        b.assign(KWLEGACY_OLDTRACKHEAD_SIZE, 0);
        Set32(b, 0, t.kind);
        Bytes path;
        Wide(path, t.path, 260);
        std::memcpy(b.data() + 8, path.data(), 520);
        Set32(b, 536, static_cast<uint32_t>(t.pitch));
        return Chunk("trkh", b);
    }
    b.assign(KWLEGACY_TRACKHEAD_SIZE, 0);
    // Counts include the terminator. An explicit pathChars replaces the true length, which lets a
    // test state a length that the path does not have.
    const uint32_t pathChars = t.pathChars ? t.pathChars : static_cast<uint32_t>(t.path.size() + 1);
    const uint32_t nameChars = t.name.empty() ? 0 : static_cast<uint32_t>(t.name.size() + 1);
    Set32(b, 4, t.kind);
    Set32(b, 8, static_cast<uint32_t>(t.colour));
    Set32(b, 20, static_cast<uint32_t>(t.pitch));
    Set32(b, 32, t.flags);
    // The three counts at 40, 44 and 48 add up to the wide characters appended below: the path,
    // the name and one lone terminator. An empty name has count 0 and takes no space at all.
    Set32(b, 40, pathChars);
    Set32(b, 44, 1);
    Set32(b, 48, nameChars);
    // For a path count above 260 the strings are left out: the reader is expected to refuse the
    // file on the count alone, so there is no need to supply that many characters.
    if (pathChars <= 260) {
        Wide(b, t.path, pathChars);
        Wide(b, t.name, nameChars);
        Wide(b, "", 1);
    }
    return Chunk("trkh", b);
}

// After a 20-byte head each point takes 12 bytes: position, value, curve. Positions count from the
// start of the region that holds the item, in the older units, so position 10 in a region at 3072
// lands at 98304 + 320.
Bytes EnvItem(uint32_t kind, const std::vector<std::tuple<int32_t, float, int32_t>>& points) {
    Bytes b;
    Tag(b, " env");
    U32(b, 0);
    U32(b, 0);
    U32(b, kind);
    U32(b, static_cast<uint32_t>(points.size()));
    for (auto& [pos, value, curve] : points) {
        U32(b, static_cast<uint32_t>(pos));
        F32(b, value);
        U32(b, static_cast<uint32_t>(curve));
    }
    return Chunk("item", b);
}

// The region header starts with its own size, 36, which is the nine words written here; adding a
// field means changing that number too. `frames` is the offset into the media in sample frames.
// Without items the "xlst" list is left out altogether instead of being written empty.
Bytes Region(int32_t start, int32_t end, uint32_t frames, uint32_t flags, int32_t pitch,
             const std::vector<Bytes>& items = {}) {
    Bytes h;
    U32(h, 36);
    U32(h, static_cast<uint32_t>(start));
    U32(h, static_cast<uint32_t>(end));
    U32(h, 0);
    U32(h, frames);
    U32(h, flags);
    U32(h, 0);  // no attached block
    U32(h, static_cast<uint32_t>(pitch));
    U32(h, 0);
    std::vector<Bytes> parts{Chunk("rgnh", h)};
    if (!items.empty()) parts.push_back(List("xlst", items));
    return List("rgn ", parts);
}

// The flags and the beat count are what decide the track type on reading; LoopHeadDecidesTrackType
// goes through the combinations.
Bytes LoopHead(uint32_t flags, uint32_t beats, float tempo) {
    Bytes b;
    U32(b, flags);
    U32(b, 0x3C);
    F32(b, 0);
    U32(b, beats);
    U32(b, 0x00040004);
    F32(b, tempo);
    return Chunk("trel", b);
}

// `extra` is appended as raw bytes after the regions, so it must already be one or more whole
// chunks; Cat joins two of them for this purpose.
Bytes Track(const TrackSpec& t, const std::vector<Bytes>& regions = {}, const Bytes& extra = {}) {
    std::vector<Bytes> parts{TrackHeader(t)};
    if (!regions.empty()) parts.push_back(List("rlst", regions));
    if (!extra.empty()) parts.push_back(extra);
    return List("trak", parts);
}

// The name follows the 28-byte record, and its count at offset 24 includes the terminator, so even
// an empty name has count 1.
Bytes Marker(int32_t pos, int32_t len, int32_t number, const std::string& name) {
    Bytes b(28, 0);
    Set32(b, 4, static_cast<uint32_t>(pos));
    Set32(b, 12, static_cast<uint32_t>(len));
    Set32(b, 20, static_cast<uint32_t>(number));
    Set32(b, 24, static_cast<uint32_t>(name.size() + 1));
    Wide(b, name, name.size() + 1);
    return Chunk("mark", b);
}

// `nameChars` is stated apart from the name itself: 5 is the true count for "Echo" and its
// terminator. Above 260 the name is left out and just the false count remains, which is what the
// refusal test needs. The two FX data bytes come last, after the name.
Bytes FxItem(uint32_t bus, uint32_t nameChars) {
    Bytes b;
    Tag(b, "fxdx");
    U32(b, 0);
    U32(b, 0);
    U32(b, 0);
    U32(b, 3);  // both switches
    F32(b, 0.5f);
    F32(b, 0.25f);
    U32(b, 0);
    U32(b, nameChars);
    U32(b, bus);
    U32(b, 2);  // FX data bytes
    Wide(b, "Echo", nameChars <= 260 ? nameChars : 0);
    b.push_back(0xAB);
    b.push_back(0xCD);
    return Chunk("fxdx", b);
}

// A file that does not exist gives an empty vector, so comparing its contents with an expected
// entry fails the check instead of stopping the test.
std::vector<char> Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Replaces whatever the file held before. The stream is closed on return, so the bytes are on file
// when the caller opens the path through the platform call.
void Spit(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The chunks of a RIFF WAVE file as one LIST "wave" of a wave pool. The older program stored its
// formats as 18-byte records, so a 16-byte PCM format gets its zero extra-size word.
Bytes WaveEntry(const std::vector<char>& wav) {
    Bytes body;
    Tag(body, "wave");
    // Skips the "RIFF" id, the size and the "WAVE" type; the chunks start right after them.
    size_t at = 12;
    while (at + 8 <= wav.size()) {
        const BYTE* h = reinterpret_cast<const BYTE*>(wav.data() + at);
        const uint32_t size = Legacy_U32(h, 8, 4);
        // The end is held to the file's length, so a stated size that runs past the end copies
        // what is there and does not read outside the buffer.
        Bytes data(wav.begin() + static_cast<std::ptrdiff_t>(at + 8),
                   wav.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(at + 8 + size, wav.size())));
        std::string id(wav.data() + at, 4);
        if (id == "fmt " && data.size() == 16) data.insert(data.end(), {0, 0});
        const Bytes c = Chunk(id.c_str(), data);
        body.insert(body.end(), c.begin(), c.end());
        // Steps by the size stored in the source, plus its padding byte, and not by data.size():
        // the format may have grown from 16 to 18 bytes just above, and stepping by that would
        // land inside the next chunk.
        at += 8 + size + (size & 1);
    }
    return Chunk("LIST", body);
}

// What an entry written out holds after its RIFF header: the entry's chunks.
std::vector<char> EntryChunks(const Bytes& entry) {
    // Drops "LIST", the size and "wave". AfterHeader drops the matching 12 bytes of a written
    // file, so the two compare equal even though the outer ids and the case of the type differ.
    return std::vector<char>(entry.begin() + 12, entry.end());
}
std::vector<char> AfterHeader(const std::vector<char>& file) {
    return file.size() < 12 ? std::vector<char>{} : std::vector<char>(file.begin() + 12, file.end());
}

// Each test gets a fresh project, a load job and a temporary folder. Load writes the built bytes
// to `path` and runs the reader on them; the results are then read from `p` and `job`. A test that
// loads more than once calls NewProject in between, so that nothing from the former file is left
// in either.
struct LegacyFixture : ::testing::Test {
    void SetUp() override {
        // Preferences are shared by the tests in one run, so they are put back to defaults before
        // anything reads them.
        Prefs_SetDefaults(Prefs_Get());
        ASSERT_NO_FATAL_FAILURE(io.Start());
        dir = kwtest::MakeTempDir("legacy");
        path = dir + "/old.trl";
        NewProject();
    }
    // Destroys the former project before making the next one and clears the job's flags and
    // results. Because job.flags is cleared here, a test that wants to cancel has to set it after
    // this call and before Load.
    void NewProject() {
        FreeProject();
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        Project_SetLockOwnerThread(p, GetCurrentThreadId());
        job.flags = 0;
        job.resolveMedia = job.olderFormat = job.pitchClamped = FALSE;
        // The reader is given an open handle, which does not carry the name, so the project's
        // location travels in the job.
        KwStrCopyN(job.path, path.c_str(), sizeof(job.path));
    }
    // Clearing the pointer lets this be called again without destroying twice; both NewProject and
    // TearDown rely on that.
    void FreeProject() {
        if (!p) return;
        Project_Destroy(p, FALSE);
        p = nullptr;
    }
    // The project goes first because its tracks point at media; the media pool and then the media
    // services follow.
    void TearDown() override {
        FreeProject();
        MediaPool_DestroyGlobal();
        io.Stop();
    }
    // The project lock is held for the whole read and released before the handle is closed. The
    // handle is closed on return, so a test can open `path` again and parse the same bytes
    // directly. The result comes back unchanged, including success codes other than S_OK.
    HRESULT Load(const Bytes& file) {
        Spit(path, file);
        HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE) return E_FAIL;
        Project_Lock(p, 1);
        const HRESULT hr = LegacyProj_Read(f, p, &job);
        Project_Unlock(p, 1);
        CloseHandle(f);
        return hr;
    }
    // Makes a 16-bit mono sine at 44,100 Hz, so "0.5" gives 22050 frames. An empty result means
    // sox could not make the file, and callers skip on it. A folder within `name` has to exist
    // already.
    std::string MakeWav(const std::string& name, const char* seconds) {
        const std::string out = dir + "/" + name;
        if (!kwtest::SoxMake(out, "-n -r 44100 -b 16 -c 1", std::string("synth ") + seconds + " sine 440")) return {};
        return out;
    }
    Envelope* EnvelopeOf(tKWTRACK* t, LONG id) { return Envelope_Find(&t->envelopes, id); }
    // The converted points, after the envelope's own first point at time 0.
    static std::vector<EnvelopePoint> Converted(const Envelope* e) {
        const EnvelopePoint* p = Envelope_GetPoints(e);
        EXPECT_GE(Envelope_GetPointCount(e), 1);
        EXPECT_EQ(p[0].time, 0);
        EXPECT_EQ(p[0].value, e->defaultValue);
        return std::vector<EnvelopePoint>(p + 1, p + Envelope_GetPointCount(e));
    }

    mediatest::MediaIO io{"legacyplugins"};
    std::string dir, path;
    tKWPROJECT* p = nullptr;
    // Kept from one Load to the next: the reader's results accumulate here until NewProject clears
    // them.
    tKWLOADJOB job{};
};

// Checks how stored settings are converted. Colour 3 becomes index 2 and colour 0 becomes index 4,
// while the older form, which has no colour written, gives index 0. Flags 3 set both solo and
// mute, and just mute may survive.
TEST_F(LegacyFixture, HeaderFormsGiveTrackSettings) {
    struct Case {
        const char* what;
        TrackSpec spec;
        const char* name;
        DWORD colour;
        float pitch;
        DWORD soloMute;
        DWORD type;
    };
    const Case cases[] = {
        {"current 52-byte form, loop kind, mute wins",
         {false, 1, 3, 5, 3, "C:\\old\\none.wav", "Bass"},
         "Bass",
         2,
         5.0f,
         KWTRACK_FLAG_MUTE,
         KWTRACKTYPE_LOOP},
        {"current form, solo, colour 0",
         {false, 0, 0, -2, 1, "C:\\old\\none.wav", "Keys"},
         "Keys",
         4,
         -2.0f,
         KWTRACK_FLAG_SOLO,
         KWTRACKTYPE_ONESHOT},
        {"older 548-byte form", {true, 0, 0, 7, 0, "C:\\old\\none.wav", ""}, nullptr, 0, 7.0f, 0, KWTRACKTYPE_ONESHOT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewProject();
        ASSERT_EQ(Load(Form({Head({}), List("tlst", {Track(c.spec)})})), S_OK);
        ASSERT_EQ(Project_GetTrackCount(p), 1);
        tKWTRACK* t = Project_GetTrack(p, 0);
        // A null name in the table means that the older form's name is not checked.
        if (c.name) {
            ASSERT_NE(t->name, nullptr);
            EXPECT_STREQ(t->name, c.name);
        }
        EXPECT_EQ(t->colourIndex, c.colour);
        EXPECT_FLOAT_EQ(t->pitch, c.pitch);
        EXPECT_EQ(t->flags & 3, c.soloMute);
        EXPECT_EQ(t->trackType, c.type);
        // The media is missing: kept offline, and the completion phase is asked to look for it.
        ASSERT_NE(t->media, nullptr);
        EXPECT_TRUE(t->media->flags & KWMEDIA_OFFLINE);
        EXPECT_TRUE(job.resolveMedia);
    }
}

// The track header has kind 0 in every case, so the type follows from the loop header alone. Beat
// count 0 gives a one-shot even with no type bits, and bit 3 without bit 2 gives a one-shot even
// with 8 beats.
TEST_F(LegacyFixture, LoopHeadDecidesTrackType) {
    struct Case {
        const char* what;
        Bytes loop;
        DWORD type;
    };
    const Case cases[] = {
        {"beat count 0 and no type bits: one-shot", LoopHead(0, 0, 120.0f), KWTRACKTYPE_ONESHOT},
        {"beat count 8: loop", LoopHead(0, 8, 120.0f), KWTRACKTYPE_LOOP},
        {"one-shot bit", LoopHead(1, 8, 120.0f), KWTRACKTYPE_ONESHOT},
        {"bit 2: beat-mapped", LoopHead(4, 8, 120.0f), KWTRACKTYPE_BEATMAPPED},
        {"bit 3 without bit 2: one-shot", LoopHead(8, 8, 120.0f), KWTRACKTYPE_ONESHOT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewProject();
        TrackSpec spec{false, 0, 0, 0, 0, "C:\\old\\none.wav", "T"};
        ASSERT_EQ(Load(Form({Head({}), List("tlst", {Track(spec, {}, c.loop)})})), S_OK);
        tKWTRACK* t = Project_GetTrack(p, 0);
        EXPECT_EQ(t->trackType, c.type);
        // A beat-mapped track drops the stored beat count, so the 8 in the file must read back as
        // 0, and it gets the preserve-pitch flag.
        if (c.type == KWTRACKTYPE_BEATMAPPED) {
            EXPECT_TRUE(t->flags & KWTRACK_FLAG_PRESERVEPITCH);
            EXPECT_EQ(t->loopInfo.chunk.beats, 0u);
        }
    }
}

// Positions in the older format are multiplied by 32: the marker at 768 with length 1536 becomes
// 24576 and 49152. The first load leaves out the tempo map and the selection end to check the
// defaults, and the second supplies both.
TEST_F(LegacyFixture, DefaultsAndPositionsTimes32) {
    // Without "tmap": 120 BPM, key 0, 4/4; selection end 0 gives 196,608 ticks.
    const Bytes info = List("INFO", {Chunk("INAM", Bytes{'S', 'o', 'n', 'g', 0})});
    ASSERT_EQ(Load(Form({Head({"", 0x100, 768, 0}), List("mkls", {Marker(768, 1536, 3, "Verse")}), info})), S_OK);
    ASSERT_NE(p->summary.items, nullptr);
    ASSERT_EQ(p->summary.count, 1u);
    EXPECT_EQ(p->summary.items[0].id, 0x4D414E49u);  // "INAM"
    EXPECT_STREQ(p->summary.items[0].text, "Song");
    KwTrel_TempoMap* map = Project_GetTempoMap(p);
    EXPECT_EQ(TempoMap_GetTempoAt(map, 0), 500000u);
    EXPECT_EQ(TempoMap_GetKeyAt(map, 0), 0);
    EXPECT_EQ(TempoMap_GetTimeSigAt(map, 0, nullptr), 0x00040004u);
    LONGLONG s = 0, e = 0;
    Project_GetSelection(p, &s, &e);
    EXPECT_EQ(s, 24576);
    EXPECT_EQ(e, 196608);
    ASSERT_EQ(p->markers->nItems, 1);
    auto* m = static_cast<_kwtrelmarker*>(KwList_Word(p->markers, 0));
    EXPECT_EQ(m->position, 24576);
    EXPECT_EQ(m->length, 49152);
    EXPECT_EQ(m->number, 3u);
    EXPECT_STREQ(m->name, "Verse");
    // Comes from the 0x100 flag in the head. The option is not held in the project, so the second
    // load below has to turn it off again, not merely leave it alone.
    EXPECT_TRUE(TrackView_GetTrackAreaOption());

    // With a tempo map: the head's tempo and key, changes at position x32.
    NewProject();
    // 600000 microseconds per beat is 100 BPM, and the change to 400000, which is 150 BPM, is
    // stored at 3072 and so expected at 3072 * 32 = 98304.
    ASSERT_EQ(Load(Form({Head({"", 0, 0, 3072}), Tmap(600000, 50, {{3072, 400000, 0}})})), S_OK);
    map = Project_GetTempoMap(p);
    EXPECT_EQ(TempoMap_GetTempoAt(map, 0), 600000u);
    EXPECT_EQ(TempoMap_GetTempoAt(map, 98304), 400000u);
    Project_GetSelection(p, &s, &e);
    EXPECT_EQ(e, 98304);
    EXPECT_FALSE(TrackView_GetTrackAreaOption());
}

// Pitch is held to -24..24 semitones: 30 becomes 24, -30 becomes -24, and 12 passes unchanged. One
// clamped region is enough to set job.pitchClamped. The top bit of the region flags becomes the
// event's new-switch flag.
TEST_F(LegacyFixture, RegionsBecomeEventsWithClampedPitch) {
    TrackSpec spec{false, 1, 0, 0, 0, "C:\\old\\none.wav", "T"};
    const Bytes file =
        Form({Head({}), List("tlst", {Track(spec, {Region(768, 1536, 44100, 0x80000000u, 30),
                                                   Region(3072, 3840, 0, 0, -30), Region(4608, 5376, 0, 0, 12)})})});
    ASSERT_EQ(Load(file), S_OK);
    tKWTRACK* t = Project_GetTrack(p, 0);
    ASSERT_EQ(Track_GetEventCount(t), 3);
    tKWEVENT* e = Track_GetEvent(t, 0);
    EXPECT_EQ(e->start, 24576);
    EXPECT_EQ(Event_GetLengthTicks(e), 24576);
    // The offset is kept in units of 100 nanoseconds: 44100 frames / 44100 per second is one
    // second, or 10,000,000 units.
    EXPECT_EQ(e->mediaOffset, 10000000);  // offline media count at 44,100 frames per second
    EXPECT_FLOAT_EQ(e->pitch, 24.0f);
    EXPECT_TRUE(e->flags & KWEVENT_FLAG_NEWSWITCH);
    EXPECT_FLOAT_EQ(Track_GetEvent(t, 1)->pitch, -24.0f);
    EXPECT_FLOAT_EQ(Track_GetEvent(t, 2)->pitch, 12.0f);
    EXPECT_FALSE(Track_GetEvent(t, 1)->flags & KWEVENT_FLAG_NEWSWITCH);
    EXPECT_TRUE(job.pitchClamped);

    // Within range nothing is reported.
    NewProject();
    // The limit itself is allowed: pitch exactly 24 must not be reported as clamped.
    ASSERT_EQ(Load(Form({Head({}), List("tlst", {Track(spec, {Region(0, 768, 0, 0, 24)})})})), S_OK);
    EXPECT_FALSE(job.pitchClamped);
}

// Each region's envelope item becomes a stretch of points on a track envelope, framed by default
// values so that the track returns to its default outside the event. The three regions cover an
// item without points, an ordinary one, and one whose point lies past the region's end.
TEST_F(LegacyFixture, EnvelopeItemsBecomeSegments) {
    TrackSpec spec{false, 1, 0, 0, 0, "C:\\old\\none.wav", "T"};
    const Bytes file = Form(
        {Head({}), List("tlst", {Track(spec, {Region(768, 1536, 0, 0, 0, {EnvItem(0, {})}),
                                              Region(3072, 3840, 0, 0, 0, {EnvItem(1, {{0, 0.5f, 2}, {10, -0.5f, 4}})}),
                                              Region(4608, 5376, 0, 0, 0, {EnvItem(5, {{1000, 1.5f, 0}})})})})});
    ASSERT_EQ(Load(file), S_OK);
    tKWTRACK* t = Project_GetTrack(p, 0);

    // No points: the default at the start, at end - 2 and at end - 1.
    Envelope* vol = EnvelopeOf(t, 0);
    ASSERT_NE(vol, nullptr);
    EXPECT_FLOAT_EQ(vol->minimum, 0.0f);
    EXPECT_FLOAT_EQ(vol->maximum, 2.0f);
    const std::vector<EnvelopePoint> v = Converted(vol);
    ASSERT_EQ(v.size(), 3u);
    // The region 768..1536 becomes 24576..49152. The last two points sit at 49150 and 49151, so
    // both stay before the event's end.
    EXPECT_EQ(v[0].time, 24576);
    EXPECT_EQ(v[1].time, 49152 - 2);
    EXPECT_EQ(v[2].time, 49152 - 1);
    for (auto& pt : v) {
        EXPECT_FLOAT_EQ(pt.value, 1.0f);
        EXPECT_EQ(pt.curve, 1);
    }

    // Pan: a point at the event start moves one tick later; the last value is held to the end.
    Envelope* pan = EnvelopeOf(t, 1);
    ASSERT_NE(pan, nullptr);
    EXPECT_FLOAT_EQ(pan->minimum, -1.0f);
    const std::vector<EnvelopePoint> q = Converted(pan);
    ASSERT_EQ(q.size(), 5u);
    // The region spans 98304..122880. Expected in order: the default 0 at the start, 0.5 one tick
    // later, -0.5 at 98624, -0.5 held at 122878, and the default again at 122879. The one-tick
    // shift keeps the first stored point from sharing a time with the default.
    EXPECT_EQ(q[0].time, 98304);
    EXPECT_FLOAT_EQ(q[0].value, 0.0f);
    EXPECT_EQ(q[1].time, 98305);
    EXPECT_EQ(q[1].curve, 2);
    EXPECT_EQ(q[2].time, 98304 + 320);
    EXPECT_EQ(q[3].time, 122880 - 2);
    EXPECT_FLOAT_EQ(q[3].value, -0.5f);
    EXPECT_EQ(q[4].time, 122880 - 1);
    EXPECT_FLOAT_EQ(q[4].value, 0.0f);
    // The converted envelope evaluates on the stored curve (fast, from 0.5 to -0.5).
    const double g = 160.0 / 319.0;
    EXPECT_NEAR(Envelope_ValueAt(pan, 98305 + 160, -1), 0.5 - (1 - (1 - g) * (1 - g)), 1e-6);

    // Other kinds get kind + 63; a point past the end keeps its time.
    Envelope* other = EnvelopeOf(t, 68);
    ASSERT_NE(other, nullptr);
    const std::vector<EnvelopePoint> o = Converted(other);
    ASSERT_EQ(o.size(), 4u);
    // The region ends at 5376 * 32 = 172032, but the point at 1000 lands at 147456 + 32000 =
    // 179456. The closing points follow it there, at 179456 and 179457, so the times stay in
    // order.
    EXPECT_EQ(o[2].time, 147456 + 32000);
    EXPECT_EQ(o[3].time, 147456 + 32001);
}

// Tracks take wave pool entries by order, not by name. Each entry is written to the project's
// temporary folder under the last part of the track's stored path, so C:\old\one.wav becomes
// one.wav there.
TEST_F(LegacyFixture, EmbeddedMediaComesFromTheWavePoolInOrder) {
    const std::string a = MakeWav("a.wav", "0.5"), b = MakeWav("b.wav", "0.25");
    if (a.empty() || b.empty()) GTEST_SKIP() << "sox is not installed";
    const Bytes ea = WaveEntry(Slurp(a)), eb = WaveEntry(Slurp(b));
    // The first entry is repeated as the third, while the second differs, so a track that took the
    // wrong neighbour would show different bytes.
    const Bytes pool = List("WVPL", {ea, eb, ea});
    TrackSpec one{false, 0, 0, 0, 0, "C:\\old\\one.wav", "One"};
    TrackSpec two{false, 0, 0, 0, 0, "C:\\old\\two.wav", "Two"};
    TrackSpec kept{false, 3, 0, 0, 0, "C:\\old\\beside.wav", "Beside"};  // kind 3 takes no entry
    TrackSpec shared1{false, 0, 0, 0, 0, "D:\\x\\same.wav", "S1"};
    ASSERT_EQ(Load(Form({Head({}), List("tlst", {Track(one), Track(two), Track(kept), Track(shared1)}), pool})), S_OK);
    ASSERT_EQ(Project_GetTrackCount(p), 4);
    const std::string temp = p->tempFolder;
    ASSERT_FALSE(temp.empty());
    // Entry 0 and entry 1, then (after the kind-3 track) entry 2.
    EXPECT_EQ(AfterHeader(Slurp(temp + "one.wav")), EntryChunks(ea));
    EXPECT_EQ(AfterHeader(Slurp(temp + "two.wav")), EntryChunks(eb));
    EXPECT_EQ(AfterHeader(Slurp(temp + "same.wav")), EntryChunks(ea));
    for (LONG i : {0, 1, 3}) {
        tKWTRACK* t = Project_GetTrack(p, i);
        ASSERT_NE(t->media, nullptr);
        EXPECT_FALSE(t->media->flags & KWMEDIA_OFFLINE) << i;
    }
    // The kind-3 track points at a file that does not exist and takes nothing from the pool, so it
    // stays offline.
    EXPECT_TRUE(Project_GetTrack(p, 2)->media->flags & KWMEDIA_OFFLINE);

    // Two tracks sharing a name each take the next entry: the track after them gets entry 2. The
    // first track's media holds the file open, so the second write is refused and entry 0 stays.
    const std::string c = MakeWav("c.wav", "0.125");
    // Sox has already worked above, so a failure here is a real error and not a reason to skip.
    ASSERT_FALSE(c.empty());
    const Bytes ec = WaveEntry(Slurp(c));
    NewProject();
    TrackSpec s1{false, 0, 0, 0, 0, "C:\\old\\loop.wav", "A"};
    TrackSpec s2{false, 0, 0, 0, 0, "C:\\old\\loop.wav", "B"};
    TrackSpec s3{false, 0, 0, 0, 0, "C:\\old\\next.wav", "C"};
    ASSERT_EQ(Load(Form({Head({}), List("tlst", {Track(s1), Track(s2), Track(s3)}), List("WVPL", {ea, eb, ec})})),
              S_OK);
    EXPECT_EQ(AfterHeader(Slurp(std::string(p->tempFolder) + "loop.wav")), EntryChunks(ea));
    // The third track gets entry 2, which shows that the second track used up entry 1 even though
    // its file was not written.
    EXPECT_EQ(AfterHeader(Slurp(std::string(p->tempFolder) + "next.wav")), EntryChunks(ec));
    ASSERT_NE(Project_GetTrack(p, 0)->media, nullptr);
    // Both tracks resolve to the same file, so they share one media object.
    EXPECT_EQ(Project_GetTrack(p, 0)->media, Project_GetTrack(p, 1)->media);
    EXPECT_FALSE(Project_GetTrack(p, 2)->media->flags & KWMEDIA_OFFLINE);
}

// The media's place relative to the old project folder is audio\kick.wav, and that is looked up
// beside the project's present location.
TEST_F(LegacyFixture, MovedProjectFindsItsMediaBesideIt) {
    // Saved as C:\songs\old.trl with media in C:\songs\audio; now opened from another folder.
    CreateDirectoryA((dir + "/audio").c_str(), nullptr);
    if (MakeWav("audio/kick.wav", "0.1").empty()) GTEST_SKIP() << "sox is not installed";
    TrackSpec spec{false, 0, 0, 0, 0, "C:\\songs\\audio\\kick.wav", "Kick"};
    ASSERT_EQ(Load(Form({Head({"C:\\songs\\old.trl"}), List("tlst", {Track(spec, {Region(0, 768, 44100, 0, 0)})})})),
              S_OK);
    tKWTRACK* t = Project_GetTrack(p, 0);
    ASSERT_NE(t->media, nullptr);
    EXPECT_FALSE(t->media->flags & KWMEDIA_OFFLINE);
    EXPECT_FALSE(job.resolveMedia);
    // The media offset follows the file's own rate.
    EXPECT_EQ(Track_GetEvent(t, 0)->mediaOffset, 10000000);
}

// In a send item the third word after the tag is the bus number. The send to bus 3 must arrive,
// and the one to bus 26 is skipped without failing the file, unlike an FX item for bus 26, which
// refuses it.
TEST_F(LegacyFixture, TrackItemsSetSendsAndGain) {
    Bytes send, gain, farSend;
    Tag(send, "send");
    for (uint32_t v : {0u, 0u, 3u}) U32(send, v);
    F32(send, 0.7f);
    Tag(farSend, "send");
    for (uint32_t v : {0u, 0u, 26u}) U32(farSend, v);  // no such bus: skipped
    F32(farSend, 0.9f);
    Tag(gain, "gain");
    for (uint32_t v : {0u, 0u}) U32(gain, v);
    F32(gain, 0.8f);
    F32(gain, -0.5f);
    TrackSpec spec{false, 0, 0, 0, 0, "C:\\old\\none.wav", "T"};
    const Bytes items = List("xlst", {Chunk("send", send), Chunk("send", farSend), Chunk("gain", gain)});
    ASSERT_EQ(Load(Form({Head({}), List("tlst", {Track(spec, {}, items)})})), S_OK);
    tKWTRACK* t = Project_GetTrack(p, 0);
    EXPECT_EQ(t->busSends[3].flags & 7, 2u);
    EXPECT_FLOAT_EQ(t->busSends[3].level, 0.7f);
    EXPECT_FLOAT_EQ(t->volume, 0.8f);
    // The stored -0.5 is converted to a logarithmic value: 0.2 * log10(0.5), about -0.0602.
    EXPECT_NEAR(t->mixFloat2, -0.2 * std::log10(2.0), 1e-6);
}

// Gains far out are held at the faders' top and bottom; a gain, send level or envelope value
// that is not a number makes the file a bad one.
TEST_F(LegacyFixture, StoredGainsAreHeldAndNonFiniteValuesRefused) {
    TrackSpec spec{false, 0, 0, 0, 0, "C:\\old\\none.wav", "T"};
    // Builds a track item list with one send, to bus 3, and one gain, so that each case can spoil
    // one value and keep the other good.
    auto items = [](float volume, float level) {
        Bytes send, gain;
        Tag(send, "send");
        for (uint32_t v : {0u, 0u, 3u}) U32(send, v);
        F32(send, level);
        Tag(gain, "gain");
        for (uint32_t v : {0u, 0u}) U32(gain, v);
        F32(gain, volume);
        F32(gain, 0.0f);
        return List("xlst", {Chunk("send", send), Chunk("gain", gain)});
    };
    // Values that are huge but finite are accepted: 1e30 is held at the top gain and -1e30 at 0,
    // and the load still succeeds.
    ASSERT_EQ(Load(Form({Head({}), List("tlst", {Track(spec, {}, items(1e30f, -1e30f))})})), S_OK);
    EXPECT_EQ(Project_GetTrack(p, 0)->volume, KWREC_GAIN_MAX);
    EXPECT_EQ(Project_GetTrack(p, 0)->busSends[3].level, 0.0f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Bytes badBus = FxItem(1, 5);
    // Replaces the item's first gain: 8 bytes of chunk header, then the tag and four words, 20
    // bytes, come before it.
    std::memcpy(badBus.data() + 8 + 20, &nan, 4);
    const Bytes cases[] = {
        Form({Head({}), List("tlst", {Track(spec, {}, items(nan, 0.5f))})}),
        Form({Head({}), List("tlst", {Track(spec, {}, items(0.5f, inf))})}),
        Form({Head({}), List("tlst", {Track(spec, {Region(0, 768, 0, 0, 0, {EnvItem(0, {{1, nan, 1}})})})})}),
        Form({Head({}), List("xlst", {badBus})}),
    };
    for (const Bytes& file : cases) {
        NewProject();
        EXPECT_EQ(Load(file), KWLEGACY_E_BADFILE);
    }
}

// Calls the extraction directly with one-entry pools. A bad entry must give an error and leave no
// output file. An entry with an empty data chunk is not an error, but no file is written for it
// either.
TEST_F(LegacyFixture, ExtractWaveChecksTheEntry) {
    Bytes fmtOk;
    // A PCM format with one channel: 44100 frames per second at 2 bytes each gives the 88200 byte
    // rate. With the extra-size word the record is 18 bytes, and the 16-byte case in the table is
    // refused as too short.
    for (uint32_t v : {0x00010001u, 44100u, 88200u}) U32(fmtOk, v);
    fmtOk.insert(fmtOk.end(), {2, 0, 16, 0, 0, 0});
    Bytes fmtNoRate = fmtOk;
    // Offset 8 of the format is the byte rate.
    Set32(fmtNoRate, 8, 0);
    const Bytes data = Chunk("data", Bytes(8, 1));
    struct Case {
        const char* what;
        Bytes entry;
        HRESULT result;
        bool written;
    };
    const Case cases[] = {
        {"a good entry", List("wave", {Chunk("fmt ", fmtOk), data}), S_OK, true},
        {"not a wave list", List("wavx", {Chunk("fmt ", fmtOk), data}), KWLEGACY_E_BADFILE, false},
        {"format without a byte rate", List("wave", {Chunk("fmt ", fmtNoRate), data}), KWLEGACY_E_BADFILE, false},
        {"short format", List("wave", {Chunk("fmt ", Bytes(16, 1)), data}), KWLEGACY_E_BADFILE, false},
        {"no data", List("wave", {Chunk("fmt ", fmtOk)}), KWLEGACY_E_BADFILE, false},
        {"empty data", List("wave", {Chunk("fmt ", fmtOk), Chunk("data", {})}), S_OK, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Spit(path, Form({Head({}), List("WVPL", {c.entry})}));
        HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        const std::string out = dir + "/x.wav";
        // The cases share one output name, so a file left by an earlier case has to go, or the
        // check for existence below would see it.
        DeleteFileA(out.c_str());
        EXPECT_EQ(LegacyProj_ExtractWave(f, out.c_str(), 0), c.result);
        EXPECT_EQ(LegacyProj_ExtractWave(f, (dir + "/y.wav").c_str(), 1), S_OK);  // past the pool: nothing
        CloseHandle(f);
        EXPECT_EQ(GetFileAttributesA(out.c_str()) != INVALID_FILE_ATTRIBUTES, c.written);
        if (c.written) {
            // The 54 bytes are the 12-byte RIFF header, the format as 8 + 18 and the data as 8 +
            // 8.
            EXPECT_EQ(Slurp(out).size(), 12u + 8 + 18 + 8 + 8);
        }
    }
}

// Each kind of damage has a fixed result. A missing head is an error with a code of its own, while
// a head that is present but empty loads with defaults.
TEST_F(LegacyFixture, DamagedFilesGiveTheirCodes) {
    TrackSpec good{false, 1, 0, 0, 0, "C:\\old\\none.wav", "T"};
    TrackSpec longPath = good;
    // One more than the limit of 260; TrackHeader then writes the count but no strings.
    longPath.pathChars = 261;
    struct Case {
        const char* what;
        Bytes file;
        HRESULT result;
    };
    const Case cases[] = {
        {"another form", Form({Head({})}, "WAVE"), KWLEGACY_E_BADFILE},
        {"not RIFF", Bytes{'J', 'U', 'N', 'K', 0, 0, 0, 0, 'T', 'R', 'E', 'L'}, KWLEGACY_E_BADFILE},
        {"string count above 260", Form({Head({}), List("tlst", {Track(longPath)})}), KWLEGACY_E_BADFILE},
        {"FX bus 26", Form({Head({}), List("xlst", {FxItem(26, 5)})}), KWLEGACY_E_BADFILE},
        {"FX name above 260", Form({Head({}), List("xlst", {FxItem(1, 261)})}), KWLEGACY_E_BADFILE},
        {"no head", Form({List("tlst", {Track(good)})}), static_cast<HRESULT>(0x8004E00Au)},
        {"empty head: all defaults", Form({Chunk("fmt ", {})}), S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewProject();
        EXPECT_EQ(Load(c.file), c.result);
    }
}

// A single item for bus 2 makes three FX buses, 0 to 2, since the count has to reach the highest
// bus used. Buses 0 and 1 must exist with default gains, no mute and no FX.
TEST_F(LegacyFixture, FxBusesGoToTheMixer) {
    ASSERT_EQ(Load(Form({Head({}), List("xlst", {FxItem(2, 5)})})), S_OK);
    // Default properties with three FX buses; the master and the FX bus states wait in the
    // block's saved stream until the buses are made.
    EXPECT_EQ(p->mixerProps.fxBusCount, 3);
    EXPECT_EQ(p->mixerProps.busCount, 0);
    ASSERT_NE(p->mixerProps.callbacks.busStates, nullptr);
    SavedStates saved(p->mixerProps);
    for (LONG i = 0; i < 2; ++i) {  // buses without an item keep the defaults
        const BusStateRecord* bus = saved.Find(KWBUS_FX, i);
        ASSERT_NE(bus, nullptr);
        EXPECT_EQ(bus->gains[0], 1.0);
        EXPECT_EQ(bus->mute, 0);
        EXPECT_EQ(bus->fxGraph, 0);
    }
    const BusStateRecord* bus = saved.Find(KWBUS_FX, 2);
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(bus->gains[0], 0.5);
    EXPECT_EQ(bus->gains[1], 0.25);
    EXPECT_EQ(bus->mute, 1);
    EXPECT_EQ(bus->solo, 1);
    EXPECT_EQ(bus->fxGraph, KWBUS_FXRAW);  // the item's FX data as a raw block: size, bytes
    ASSERT_NE(bus->fxGraphStream, nullptr);
    // Room for a 4-byte length followed by the two FX data bytes that FxItem wrote.
    BYTE raw[6] = {};
    // Puts the stream back at its start, so that the read begins with the length.
    ProjMixer_Rewind(bus->fxGraphStream);
    ULONG got = 0;
    bus->fxGraphStream->Read(raw, sizeof raw, &got);
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(Legacy_U32(raw, 6, 0), 2u);
    EXPECT_EQ(raw[4], 0xAB);
    EXPECT_EQ(raw[5], 0xCD);
    EXPECT_NE(saved.Find(KWBUS_MASTER, 0), nullptr);
}

// Chunks that came whole before the cut are kept and the result is a success code of its own. The
// track holding the cut is not added at all, not even without its region.
TEST_F(LegacyFixture, TruncatedFileKeepsWhatWasRead) {
    TrackSpec spec{false, 1, 0, 0, 0, "C:\\old\\none.wav", "T"};
    Bytes file = Form({Head({}), Tmap(400000, 0, {}), List("mkls", {Marker(768, 0, 1, "A")}),
                       List("tlst", {Track(spec, {Region(0, 768, 0, 0, 0)})})});
    // The file ends with a region header chunk of 8 + 36 bytes, so the cut leaves 16 of its 36
    // data bytes.
    file.resize(file.size() - 20);  // cut inside the track list; the form size still counts it
    ASSERT_EQ(Load(file), KWLEGACY_S_TRUNCATED);
    EXPECT_EQ(TempoMap_GetTempoAt(Project_GetTempoMap(p), 0), 400000u);
    EXPECT_EQ(p->markers->nItems, 1);
    EXPECT_EQ(Project_GetTrackCount(p), 0);

    // The parse reports it too, and the record keeps the chunks before the cut.
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD form = 0;
    // The type check fills `form`, which the parse then needs, so it has to run first on the
    // handle.
    ASSERT_EQ(LegacyProj_CheckFileType(f, &form), S_OK);
    tKWLEGACYPROJECT record{};
    EXPECT_EQ(LegacyProj_Parse(f, &record, &form), KWLEGACY_S_TRUNCATED);
    EXPECT_EQ(record.markers.size(), 1u);
    EXPECT_EQ(record.tempo, 400000u);
    // The record is filled by the parse even when the file is cut short, so it has to be freed on
    // that path too.
    LegacyProj_Free(&record);
    CloseHandle(f);
}

TEST_F(LegacyFixture, CancelStopsBetweenTracks) {
    TrackSpec spec{false, 1, 0, 0, 0, "C:\\old\\none.wav", "T"};
    // Set after SetUp, because NewProject clears the flags. With the flag already set at the
    // start, no track may be added.
    job.flags = 1;
    EXPECT_EQ(Load(Form({Head({}), List("tlst", {Track(spec), Track(spec)})})), KWLEGACY_E_CANCELLED);
    EXPECT_EQ(Project_GetTrackCount(p), 0);
}

// Every cut and every single-byte change of a full file: a failure is one of the reader's
// codes, and failed or not, the project is left whole (no track or event half-added).
TEST_F(LegacyFixture, HostileBytesGiveCodesAndLeaveTheProjectWhole) {
    TrackSpec spec{false, 1, 3, 2, 1, "C:\\old\\none.wav", "T"};
    const Bytes file =
        Form({Head({"C:\\old\\old.trl", 0, 10, 20}), Tmap(500000, 0, {{768, 400000, 0}}),
              List("flst", {Chunk("name", Bytes{'a', 0, 0, 0})}), List("mkls", {Marker(768, 0, 1, "A")}),
              List("xlst", {FxItem(1, 5)}),
              List("tlst",
                   {Track(spec, {Region(0, 768, 10, 0, 40, {EnvItem(1, {{1, 0.5f, 1}})})}, LoopHead(0, 4, 120.0f))})});
    // Loads into a new project and checks two things whatever the result: a failure carries one of
    // the reader's own codes, and the project is consistent.
    auto load = [&](const Bytes& bytes) {
        NewProject();
        const HRESULT hr = Load(bytes);
        if (FAILED(hr)) {
            EXPECT_TRUE(kwtest::IsProjectReadFailure(hr)) << std::hex << hr;
        }
        EXPECT_EQ(kwtest::ProjectProblem(p), "");
        return hr;
    };
    // The undamaged file must load first; otherwise the failures below could come from the builder
    // and not from the damage.
    ASSERT_EQ(load(file), S_OK);
    // Starts with an empty file. The odd step makes the cuts fall at different places within the
    // four-byte fields, not just on their edges.
    for (size_t cut = 0; cut < file.size(); cut += 7) {
        SCOPED_TRACE(cut);
        // A file cut short never reads as whole: a failure, or what was read before the cut.
        const HRESULT hr = load(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
        EXPECT_TRUE(FAILED(hr) || hr == KWLEGACY_S_TRUNCATED) << std::hex << hr;
    }
    for (size_t at = 0; at < file.size(); at += 3) {
        SCOPED_TRACE(at);
        Bytes bad = file;
        // Flipping all eight bits guarantees that the byte changes, whatever it held.
        bad[at] ^= 0xFF;
        // The result is not compared with one code, since a changed byte in a name or a value can
        // still give a readable file; the checks inside `load` are the ones that count.
        load(bad);
    }
}

}  // namespace

namespace {

// A "strc" body: header {28, count, five parameters}, beat points first (kind 2), then markers.
Bytes Strc(uint32_t mode, const std::vector<std::pair<int32_t, float>>& beats,
           const std::vector<std::pair<int64_t, uint32_t>>& markers, uint32_t claimedCount = 0) {
    Bytes b;
    // The header's own size: seven words, 28 bytes, counting this one.
    U32(b, 28);
    // Zero means the true number of entries; any other value is written as given, so that a test
    // can claim more than follow.
    U32(b, claimedCount ? claimedCount : static_cast<uint32_t>(beats.size() + markers.size()));
    for (uint32_t v : {25u, 10u, mode, 30u, 4u}) U32(b, v);
    for (auto& [pos, strength] : beats) {
        // Both kinds of entry take eight words, 32 bytes. A beat point stores its position in the
        // third and fourth words and its strength as a float in the seventh.
        U32(b, 2);
        U32(b, 0);
        U32(b, static_cast<uint32_t>(pos));
        // The high half of the 64-bit position: all ones for a negative one, which extends the
        // sign of the 32-bit value.
        U32(b, pos < 0 ? 0xFFFFFFFFu : 0);
        U32(b, 0);
        U32(b, 0);
        F32(b, strength);
        U32(b, 0);
    }
    for (auto& [pos, kind] : markers) {
        // A marker uses the same 32 bytes, with its own kind first and the position's low half
        // written a second time in the fifth word.
        U32(b, kind);
        U32(b, 0);
        U32(b, static_cast<uint32_t>(pos));
        U32(b, static_cast<uint32_t>(pos >> 32));
        U32(b, static_cast<uint32_t>(pos));
        U32(b, 0);
        U32(b, 0);
        U32(b, 0);
    }
    return Chunk("strc", b);
}

// Joins two finished chunks end to end, so that a loop header and a "strc" chunk can go into a
// track together.
Bytes Cat(const Bytes& a, const Bytes& b) {
    Bytes c = a;
    c.insert(c.end(), b.begin(), b.end());
    return c;
}

// Turns the loop data into one line, such as "mode 3: m0/3 m20000/5", with markers as
// position/kind and then the beat points. A list that is null adds nothing, so a track without
// loop markers gives "mode 0:".
std::string MarkersOf(const tKWTRACK* t) {
    std::string s = "mode " + std::to_string(t->loopInfo.markers.stretchMode) + ":";
    const tKWLIST* m = t->loopInfo.markers.markers;
    for (LONG i = 0; m && i < m->nItems; ++i)
        s += " m" + std::to_string(LoopList_At<StretchMarker>(m, i)->position) + "/" +
             std::to_string(LoopList_At<StretchMarker>(m, i)->kind);
    const tKWLIST* b = t->loopInfo.markers.beatPoints;
    for (LONG i = 0; b && i < b->nItems; ++i) s += " b" + std::to_string(LoopList_At<BeatPoint>(b, i)->position);
    return s;
}

}  // namespace

// The same chunk is read three ways: with the media offline it is kept as stored, on a one-shot
// track it is ignored, and with the media present it is checked against the file's length.
TEST_F(LegacyFixture, StretchChunksBecomeTheLoopTracksMarkers) {
    const Bytes strc = Strc(4, {{0, 0.0f}, {11025, 3.0f}, {30000, 2.0f}}, {{0, 3}, {20000, 5}, {25000, 4}});
    // Offline media: the markers stay as stored (no length to cut them at).
    TrackSpec loop{false, 1, 0, 0, 0, "C:\\old\\gone.wav", "Loop"};
    TrackSpec oneShot{false, 0, 0, 0, 0, "C:\\old\\gone2.wav", "Hit"};
    ASSERT_EQ(Load(Form({Head({}), List("tlst", {Track(loop, {}, Cat(LoopHead(0, 8, 120.0f), strc)),
                                                 Track(oneShot, {}, Cat(LoopHead(1, 8, 120.0f), strc))})})),
              S_OK);
    ASSERT_EQ(Project_GetTrackCount(p), 2);
    EXPECT_EQ(MarkersOf(Project_GetTrack(p, 0)), "mode 4: m0/3 m20000/5 m25000/4 b0 b11025 b30000");
    EXPECT_EQ(Project_GetTrack(p, 0)->loopInfo.markers.paramA, 25u);
    EXPECT_EQ(Project_GetTrack(p, 1)->trackType, KWTRACKTYPE_ONESHOT);
    EXPECT_EQ(MarkersOf(Project_GetTrack(p, 1)), "mode 0:");  // one-shots take none

    // Media of 22050 frames: markers at or past the end go, a beat point past it drops them all,
    // and the stretch mode is held to 1..3.
    const std::string wav = MakeWav("loop.wav", "0.5");
    if (wav.empty()) GTEST_SKIP() << "sox is not installed";
    NewProject();
    TrackSpec present{false, 1, 0, 0, 0, wav, "Loop"};
    ASSERT_EQ(Load(Form({Head({}), List("tlst", {Track(present, {}, Cat(LoopHead(0, 8, 120.0f), strc))})})), S_OK);
    tKWTRACK* t = Project_GetTrack(p, 0);
    ASSERT_NE(t->media, nullptr);
    ASSERT_FALSE(t->media->flags & KWMEDIA_OFFLINE);
    // With 22050 frames the marker at 25000 goes and those at 0 and 20000 stay. The beat point at
    // 30000 lies past the end, so the good ones at 0 and 11025 go with it. Mode 4 is held to 3.
    EXPECT_EQ(MarkersOf(t), "mode 3: m0/3 m20000/5");
}

// The chunk holds two entries but claims more. Four would need 28 + 4 * 32 = 156 bytes where there
// are 92. The larger count times 32 is 2^33, which is 0 in 32 bits, so a size worked out in 32
// bits would appear to fit. Both must give the read error.
TEST_F(LegacyFixture, DamagedStretchChunkIsAShortRead) {
    TrackSpec loop{false, 1, 0, 0, 0, "C:\\old\\gone.wav", "Loop"};
    for (uint32_t claimed : {4u, 0x10000000u}) {
        NewProject();
        const Bytes strc = Strc(1, {{0, 0.0f}}, {{0, 3}}, claimed);
        EXPECT_EQ(Load(Form({Head({}), List("tlst", {Track(loop, {}, Cat(LoopHead(0, 8, 120.0f), strc))})})),
                  KWLEGACY_E_READ)
            << claimed;
    }
}
