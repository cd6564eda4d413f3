// The mixer's stream records: bus state records (layout, every field group back, the older
// soft-synth form, versions, settings-only records, truncation and hostile lengths), the mixer
// data record (layout, counts and routing words from hostile files, bus sections) and the
// defaults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/project/files/streamio.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/render/mixer/busstate.h"
#include "app/render/mixer/mixerdata.h"
#include "app/render/mixer/projmixer.h"
#include "app/render/mixer/tests/mixerrig.h"
#include "app/render/mixer/tests/mixerstreams.h"
#include "platform/memory.h"

namespace {

using Bytes = std::vector<BYTE>;

// The top byte is widened to DWORD before the shift, because a byte of 0x80 or more moved up by 24
// would not fit a signed int. The caller must make sure that at + 3 lies inside the vector.
DWORD U32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<DWORD>(b[at + 3]) << 24;
}
// Overwrites four bytes that must already exist; it does not grow the vector. The tests use it to
// patch one field of a record that is otherwise good.
void Put32(Bytes& b, size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<BYTE>(v >> (8 * i));
}
// Collects the bytes from the highest down to the lowest, then copies the bit pattern into the
// double with memcpy, since reading it through a cast pointer would break the aliasing rules.
double F64(const Bytes& b, size_t at) {
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i) u = u << 8 | b[at + i];
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}
// Gives the stored bit pattern rather than a converted number: 1.0f becomes 0x3F800000, not 1.
DWORD FloatBits(float f) {
    DWORD u;
    std::memcpy(&u, &f, 4);
    return u;
}

using mixertest::BytesOf;
using mixertest::Position;
using mixertest::NewStream;
using mixertest::StreamOf;

// GPTR asks for fixed, zeroed memory, so the result of GlobalAlloc is itself the pointer and needs
// no lock. The extra byte holds the terminator.
char* HeapText(const char* text) {
    auto* t = static_cast<char*>(GlobalAlloc(GPTR, std::strlen(text) + 1));
    std::strcpy(t, text);
    return t;
}

// A soft-synth bus with a value in every field group.
void FillSynthBus(BusStateRecord* r) {
    ProjMixer_InitBusState(r);
    r->kind = KWBUS_SYNTH;
    r->number = 3;
    r->index = 3;
    r->routing = 2;
    std::strcpy(r->outputName, "Out 3/4");
    std::strcpy(r->busName, "Synth 4");
    std::strcpy(r->busLabel, "Pads \xC3\xA9");  // non-ASCII survives UTF-16
    r->gains[0] = 0.5;
    r->gains[1] = 0.75;
    for (int p = 0; p < 3; ++p) {
        // The pairs become 0.1/0.2, 0.2/0.4 and 0.3/0.6, so a reader or writer that mixes up the
        // pairs or their two sides is noticed.
        r->channelGains[p][0] = 0.1 * (p + 1);
        r->channelGains[p][1] = 0.2 * (p + 1);
    }
    r->option = 1;
    r->mute = 1;
    r->solo = 1;
    for (int i = 0; i < 7; ++i) r->pan[i] = 0x1000 + i;
    // The slots are raw 32-bit words. This one holds the bits of a float, which must come back
    // unchanged and not be converted to an integer.
    r->pan[2] = FloatBits(1.0f);
    IStream* client = StreamOf({2, 0, 0, 0, 9, 9});
    KwList_CreateExZ(&r->clientStreams, sizeof(void*), 0, 0, KWLIST_ANYTHREAD, 0, 0, 0);
    void* words[2] = {client, nullptr};  // a client and an empty slot
    // The null slot goes in on purpose: it has to be written as a zero length and read back as
    // null, so that the clients behind an empty slot would keep their positions.
    KwList_InsertList(r->clientStreams, 0, words, 2);
    r->synthChoice.synthKind = 7;
    r->synthChoice.strings[1] = HeapText("Class");
    r->synthChoice.strings[3] = HeapText("Preset");
    // 2 is 1 << 1 and 8 is 1 << 3, the two string slots filled above.
    r->synthChoice.flags = 2 | 8;
    r->synthChoice.words[0] = 11;
    // A negative value shows that the word keeps its sign through the stream.
    r->synthChoice.words[1] = -12;
    r->synthState = StreamOf({1, 2, 3});
    r->fxGraph = 1;
    r->fxGraphStream = StreamOf({0xAA, 0xBB, 0xCC, 0xDD, 0xEE});
    r->trackData = StreamOf({4, 0, 0, 0});
}

// Client streams, synth state and track data are not compared here; a test that needs them checks
// them itself. Pass FALSE for a settings-only record, which ends before the synth choice and the
// graph.
void ExpectSameBus(const BusStateRecord& a, const BusStateRecord& b, bool withSynthAndGraph) {
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(a.number, b.number);
    EXPECT_EQ(a.routing, b.routing);
    EXPECT_STREQ(a.outputName, b.outputName);
    EXPECT_STREQ(a.busName, b.busName);
    EXPECT_STREQ(a.busLabel, b.busLabel);
    EXPECT_EQ(a.gains[0], b.gains[0]);
    EXPECT_EQ(a.gains[1], b.gains[1]);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(a.channelGains[p][0], b.channelGains[p][0]);
        EXPECT_EQ(a.channelGains[p][1], b.channelGains[p][1]);
    }
    EXPECT_EQ(a.option, b.option);
    EXPECT_EQ(a.mute, b.mute);
    EXPECT_EQ(a.solo, b.solo);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(a.pan[i], b.pan[i]) << i;
    if (!withSynthAndGraph) return;
    EXPECT_EQ(a.fxGraph, b.fxGraph);
    // The negations compare presence only: both streams must be there or both missing. A failed
    // ASSERT leaves just this helper, which is enough to keep BytesOf from getting a single null
    // stream.
    ASSERT_EQ(!a.fxGraphStream, !b.fxGraphStream);
    if (a.fxGraphStream) {
        EXPECT_EQ(BytesOf(a.fxGraphStream), BytesOf(b.fxGraphStream));
    }
    EXPECT_EQ(a.synthChoice.synthKind, b.synthChoice.synthKind);
    EXPECT_TRUE(ProjMixer_SameSynthChoice(&a.synthChoice, &b.synthChoice));
}

struct MixerFixture : ::testing::Test {
    // The preferences are reset before the project is created, because a new project takes its
    // mixer properties from them. The other way round, values left by an earlier test would end up
    // in p.
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        MixerPrefs_SetDefaults(MixerPrefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
    }
    void TearDown() override { Project_Destroy(p, FALSE); }
    tKWPROJECT* p = nullptr;
};

TEST(BusStateRecordTest, LayoutIsByteExact) {
    BusStateRecord r;
    FillSynthBus(&r);
    IStream* s = NewStream();
    // The first flag asks for the track data, the second for the settings-only form.
    ASSERT_EQ(ProjMixer_PersistBusState(&r, s, TRUE, FALSE), S_OK);
    const Bytes b = BytesOf(s);
    // The low part is version 2. 0x40000000 goes with the extended synth choice: the older form
    // further down carries a plain 2. A settings-only record adds 0x80000000.
    EXPECT_EQ(U32(b, 0), 0x40000002u);
    // Four less than the 144 bytes of the fixed part, which ends with R at offset 140.
    EXPECT_EQ(U32(b, 4), 140u);
    EXPECT_EQ(U32(b, 8), 5u);
    EXPECT_EQ(U32(b, 12), 2u);
    EXPECT_EQ(U32(b, 16), 3u);
    // Gain i of pair p lies at 20 + 16 * p + 8 * i, so the second gain of the last pair is at 20 +
    // 32 + 8 = 60. The two bus gains follow at 68 and 76.
    EXPECT_DOUBLE_EQ(F64(b, 20), 0.1);  // front pair
    EXPECT_DOUBLE_EQ(F64(b, 36), 0.2);  // rear pair
    EXPECT_DOUBLE_EQ(F64(b, 60), 0.6);  // centre/LFE pair, second gain
    EXPECT_DOUBLE_EQ(F64(b, 68), 0.5);
    EXPECT_DOUBLE_EQ(F64(b, 76), 0.75);
    EXPECT_EQ(U32(b, 84), 1u);
    // Word i of the pan block lies at 96 + 4 * i: the float is word 2 at 104, the last is word 6
    // at 120.
    EXPECT_EQ(U32(b, 96), 0x1000u);
    EXPECT_EQ(U32(b, 104), FloatBits(1.0f));
    EXPECT_EQ(U32(b, 120), 0x1006u);
    EXPECT_EQ(U32(b, 124), 16u);  // "Out 3/4" + terminator in UTF-16
    EXPECT_EQ(U32(b, 128), 16u);
    // The label has six characters but seven bytes, since its last letter takes two in UTF-8. The
    // size comes from the bytes, so it is 16 where the characters would need only 14.
    EXPECT_EQ(U32(b, 132), 16u);  // sized by the text's bytes: 2 x (7 + 1)
    EXPECT_EQ(U32(b, 136), 2u);
    EXPECT_EQ(U32(b, 140), b.size() - 144);  // R counts everything behind it
    EXPECT_EQ(b[144], 'O');
    EXPECT_EQ(b[145], 0);
    // From here on there are no fixed offsets; at walks the parts in the order they were written.
    // It starts at 192 behind the three texts and ends at 300, where the track data begins, in a
    // record of 312 bytes with R = 168.
    size_t at = 144 + 16 + 16 + 16;
    EXPECT_EQ(U32(b, at), 6u);  // first client: 64-bit length and bytes
    EXPECT_EQ(U32(b, at + 4), 0u);
    at += 8 + 6;
    EXPECT_EQ(U32(b, at), 0u);  // the empty slot
    at += 8;
    // The size stands here twice: once as a prefix of four bytes and once as the first of the
    // record's own seven words (7 * 4 = 28).
    EXPECT_EQ(U32(b, at), 28u);  // choice record: size, kind, three string lengths, two words
    EXPECT_EQ(U32(b, at + 4), 28u);
    EXPECT_EQ(U32(b, at + 8), 7u);
    // Lengths are in bytes with the terminator: "Class" takes 6 * 2 = 12 and "Preset" 7 * 2 = 14.
    // The unset slot 2 between them is written as 0.
    EXPECT_EQ(U32(b, at + 12), 12u);
    EXPECT_EQ(U32(b, at + 16), 0u);
    EXPECT_EQ(U32(b, at + 20), 14u);
    EXPECT_EQ(U32(b, at + 24), 11u);
    EXPECT_EQ(U32(b, at + 28), static_cast<DWORD>(-12));
    // Skips prefix and record (4 + 28), then the two texts. The empty string adds no bytes.
    at += 32 + 12 + 14;
    EXPECT_EQ(U32(b, at), 3u);  // synth state
    at += 8 + 3;
    // The graph word comes first, then a 64-bit length, so the data starts 4 + 8 = 12 bytes on.
    EXPECT_EQ(U32(b, at), 1u);  // graph word, then the graph data
    EXPECT_EQ(U32(b, at + 4), 5u);
    EXPECT_EQ(b[at + 12], 0xAA);
    at += 12 + 5;
    EXPECT_EQ(U32(b, at), 4u);  // track data
    // Nothing may follow the track data: its 8 length bytes and 4 data bytes end the record.
    EXPECT_EQ(at + 8 + 4, b.size());
    s->Release();
    ProjMixer_ClearBusState(&r);
}

TEST(BusStateRecordTest, EveryFieldGroupReadsBack) {
    BusStateRecord r;
    FillSynthBus(&r);
    // Writer and reader get the same flag. Without it the record ends after the graph, and the
    // position check below must hold for both lengths.
    for (BOOL withTrackData : {FALSE, TRUE}) {
        SCOPED_TRACE(withTrackData);
        IStream* s = NewStream();
        ASSERT_EQ(ProjMixer_PersistBusState(&r, s, withTrackData, FALSE), S_OK);
        ASSERT_EQ(ProjMixer_Rewind(s), S_OK);
        BusStateRecord back;
        ProjMixer_InitBusState(&back);
        ASSERT_EQ(ProjMixer_CreateBusState(s, withTrackData, &back), S_OK);
        // Taken before BytesOf touches the stream, so the comparison does not depend on where that
        // call leaves it.
        const ULONGLONG end = Position(s);
        EXPECT_EQ(end, BytesOf(s).size());
        ExpectSameBus(r, back, true);
        ASSERT_NE(back.clientStreams, nullptr);
        ASSERT_EQ(back.clientStreams->nItems, 2);
        EXPECT_EQ(BytesOf(static_cast<IStream*>(KwList_Word(back.clientStreams, 0))), (Bytes{2, 0, 0, 0, 9, 9}));
        EXPECT_EQ(KwList_Word(back.clientStreams, 1), nullptr);
        ASSERT_NE(back.synthState, nullptr);
        EXPECT_EQ(BytesOf(back.synthState), (Bytes{1, 2, 3}));
        EXPECT_EQ(back.synthChoice.flags, 2u | 8u);
        EXPECT_EQ(back.trackData != nullptr, withTrackData != FALSE);
        ProjMixer_ClearBusState(&back);
        s->Release();
    }
    ProjMixer_ClearBusState(&r);
}

TEST(BusStateRecordTest, SettingsOnlyRecordEndsAfterItsTexts) {
    BusStateRecord r;
    FillSynthBus(&r);
    IStream* s = NewStream();
    // Track data is asked for as well, but the settings-only form wins: nothing behind the three
    // texts is written.
    ASSERT_EQ(ProjMixer_PersistBusState(&r, s, TRUE, TRUE), S_OK);
    const Bytes b = BytesOf(s);
    EXPECT_EQ(U32(b, 0), 0xC0000002u);
    // The client count is 0 although the bus has two slots, because the count must match what the
    // record really carries.
    EXPECT_EQ(U32(b, 136), 0u);
    EXPECT_EQ(U32(b, 140), 16u + 16 + 16);
    EXPECT_EQ(b.size(), 144u + 48);
    BusStateRecord back;
    ProjMixer_InitBusState(&back);
    ASSERT_EQ(ProjMixer_CreateBusState(s, TRUE, &back), S_OK);
    EXPECT_TRUE(back.settingsOnly);
    // FALSE stops the comparison before the graph and the synth choice, which this record does not
    // hold.
    ExpectSameBus(r, back, false);
    EXPECT_EQ(back.fxGraphStream, nullptr);
    EXPECT_EQ(back.clientStreams, nullptr);
    ProjMixer_ClearBusState(&back);
    ProjMixer_ClearBusState(&r);
    s->Release();
}

// A hand-made record of the form without the extended synth choice: synth kind, a name length
// in characters and the name, then the synth state and the graph.
TEST(BusStateRecordTest, OlderSoftSynthFormIsRead) {
    // The fixed part starts as zeros, so the three text lengths and the client count are 0 and the
    // synth data follows directly at offset 144.
    Bytes b(144, 0);
    // A plain 2, without 0x40000000, is what selects the older synth layout.
    Put32(b, 0, 2);
    Put32(b, 4, 140);
    Put32(b, 8, KWBUS_SYNTH);
    Put32(b, 16, 1);
    auto add32 = [&](DWORD v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(v >> (8 * i)));
    };
    add32(9);  // synth kind
    // This length counts characters without a terminator, unlike the extended form, where "DLS"
    // would be stored as 8 bytes.
    add32(3);  // "DLS"
    for (char c : std::string("DLS")) b.insert(b.end(), {static_cast<BYTE>(c), 0});
    // Two zero words make up the 64-bit length of the synth state.
    add32(0);
    add32(0);  // no synth state
    // With a graph word of 0 no graph length follows.
    add32(0);  // no graph
    // R is patched last, when the size is known: 4 + 4 + 6 + 8 + 4 = 26 bytes behind the fixed
    // part.
    Put32(b, 140, static_cast<DWORD>(b.size() - 144));
    IStream* s = StreamOf(b);
    BusStateRecord r;
    ProjMixer_InitBusState(&r);
    ASSERT_EQ(ProjMixer_CreateBusState(s, FALSE, &r), S_OK);
    EXPECT_EQ(r.index, 1);
    EXPECT_EQ(r.synthChoice.synthKind, 9);
    ASSERT_NE(r.synthChoice.strings[1], nullptr);
    // The single name of the older form lands in slot 1, the one that holds "Class" in the
    // extended form.
    EXPECT_STREQ(r.synthChoice.strings[1], "DLS");
    EXPECT_EQ(r.synthState, nullptr);
    EXPECT_EQ(r.fxGraph, 0);
    ProjMixer_ClearBusState(&r);
    s->Release();
}

TEST(BusStateRecordTest, VersionsSizesTruncationAndHostileLengths) {
    BusStateRecord r;
    FillSynthBus(&r);
    IStream* s = NewStream();
    ASSERT_EQ(ProjMixer_PersistBusState(&r, s, TRUE, FALSE), S_OK);
    const Bytes good = BytesOf(s);
    s->Release();
    ProjMixer_ClearBusState(&r);

    struct Case {
        const char* what;
        size_t at;
        DWORD value;
        HRESULT result;
        // ~0ull means that the position is not checked for that row. 0 means that the stream must
        // stand where the record began, so the version word does not count as read.
        ULONGLONG position;  // where the stream is left on refusal
    };
    // The patched offsets follow the layout test: 144 + 48 = 192 is the length of the first client
    // and 192 + 14 + 8 = 214 the size prefix of the choice record. The high-word row makes a
    // length of 0xFFFFFFFF00000006; cut down to 32 bits it would look like the correct 6, so the
    // check against R has to use 64 bits.
    const Case cases[] = {
        {"version 1: nothing read", 0, 1, S_OK, 0},
        {"version 3", 0, 0x40000003u, KWERR_MIXERVERSION, 0},
        {"header of another size", 4, 136, KWERR_BADLENGTH, ~0ull},
        {"R beyond the stream", 140, 0x7FFFFFFFu, KWERR_READFAILED, ~0ull},
        {"text longer than R", 124, 0x100000u, KWERR_READFAILED, ~0ull},
        {"client count beyond R", 136, 0xFFFFFFFFu, KWERR_READFAILED, ~0ull},
        {"client length beyond R (low word)", 144 + 48, 0xFFFFFFF0u, KWERR_READFAILED, ~0ull},
        {"client length beyond R (high word)", 144 + 48 + 4, 0xFFFFFFFFu, KWERR_READFAILED, ~0ull},
        {"choice record smaller than 28", 144 + 48 + 14 + 8, 8, KWERR_BADLENGTH, ~0ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = good;
        Put32(b, c.at, c.value);
        IStream* st = StreamOf(b);
        BusStateRecord back;
        ProjMixer_InitBusState(&back);
        EXPECT_EQ(ProjMixer_CreateBusState(st, TRUE, &back), c.result);
        if (c.position != ~0ull) {
            EXPECT_EQ(Position(st), c.position);
        }
        // The kind in the stream is 5 and is read early, so 0 here shows that fields taken in
        // before the failure are dropped again.
        EXPECT_EQ(back.kind, 0);  // a refused record leaves nothing behind
        EXPECT_EQ(back.clientStreams, nullptr);
        ProjMixer_ClearBusState(&back);
        st->Release();
    }
    // Every cut short of the whole record fails; the record never reads past the stream.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        // R still claims 168 bytes, so even a cut of one byte at the very end has to fail, as does
        // a cut inside the fixed part.
        IStream* st = StreamOf(Bytes(good.begin(), good.begin() + static_cast<long>(cut)));
        BusStateRecord back;
        ProjMixer_InitBusState(&back);
        EXPECT_TRUE(FAILED(ProjMixer_CreateBusState(st, TRUE, &back))) << cut;
        ProjMixer_ClearBusState(&back);
        st->Release();
    }
    // A smaller R ends the record after any field: what was read is kept, the rest defaults.
    Bytes shortR = good;
    // 48 covers just the three texts. The header still says two clients, but reaching the end of R
    // between fields is a normal end and not an error.
    Put32(shortR, 140, 16 + 16 + 16);
    IStream* st = StreamOf(shortR);
    BusStateRecord back;
    ProjMixer_InitBusState(&back);
    EXPECT_EQ(ProjMixer_CreateBusState(st, TRUE, &back), S_OK);
    EXPECT_STREQ(back.busName, "Synth 4");
    EXPECT_EQ(back.clientStreams, nullptr);
    EXPECT_EQ(back.fxGraphStream, nullptr);
    ProjMixer_ClearBusState(&back);
    st->Release();
}

TEST_F(MixerFixture, DefaultsFollowThePreferences) {
    struct Case {
        const char* what;
        LONG type, driver, buses;
        DWORD flags;
        DWORD channels;
        LONG wantDriver, wantBuses;
    };
    // The surround preference works both ways: driver 0 becomes 11 for a surround mixer, and 11
    // becomes 0 for a stereo one. Without it the driver stays as set, while the channel count
    // still follows the mixer type (6 or 2). A count of 40 buses is cut to 26.
    const Case cases[] = {
        {"stereo", KWMIXER_STEREO, 0, 3, 0, 2, 0, 3},
        {"surround picks the surround driver", KWMIXER_SURROUND, 0, 0, KWMIXPREF_SURROUND, 6, 11, 0},
        {"stereo leaves the surround driver", KWMIXER_STEREO, 11, 0, KWMIXPREF_SURROUND, 2, 0, 0},
        {"without the preference nothing changes", KWMIXER_SURROUND, 0, 0, 0, 6, 0, 0},
        {"bus count limited", KWMIXER_STEREO, 0, 40, 0, 2, 0, 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tKWMIXERPREFS* prefs = MixerPrefs_Get();
        prefs->mixerType = c.type;
        prefs->driverModel = c.driver;
        prefs->busCount = c.buses;
        prefs->flags = c.flags;
        prefs->defaultOutput = 4;
        prefs->rearOutput = 6;
        _tmixerprops m{};
        ProjMixer_InitMixerProps(&m);
        EXPECT_EQ(m.channelCount, c.channels);
        EXPECT_EQ(m.driverModel, c.wantDriver);
        EXPECT_EQ(m.busCount, c.wantBuses);
        EXPECT_EQ(m.midiDriverOption, 1);
        EXPECT_EQ(m.formatTag, 1);
        // The default output 4 serves the first master pair and the preview; the rear output 6
        // goes to master word 2.
        EXPECT_EQ(m.masterOutputs[0], 4);
        EXPECT_EQ(m.masterOutputs[2], 6);
        EXPECT_EQ(m.previewOutput, 4);
        // Walks the whole routing array, not just the buses in use: with 26 buses, words 0 to 25
        // go to the master and the rest must be 0.
        for (LONG i = 0; i < KWMIXER_BUS_WORDS; ++i)
            EXPECT_EQ(m.busRouting[i], i < c.wantBuses ? KWMIXER_TO_MASTER : 0) << i;
    }
    // A new project starts from them.
    MixerPrefs_SetDefaults(MixerPrefs_Get());
    // The fixture's project was created before this change, so a second one is needed to see the
    // new rate.
    MixerPrefs_Get()->sampleRate = 96000;
    tKWPROJECT* fresh = Project_Create();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->mixerProps.sampleRate, 96000);
    Project_Destroy(fresh, FALSE);
}

TEST_F(MixerFixture, MixerDataRecordLayoutAndBusSection) {
    // A reference, so these values go into the project itself, where MixerRig::Open(p) finds them.
    _tmixerprops& m = p->mixerProps;
    m.mixerType = KWMIXER_SURROUND;
    m.channelCount = 6;
    m.driverModel = 11;
    std::strcpy(m.deviceName, "Card \xC3\xA9");
    m.midiDriverModel = 3;
    m.busCount = 2;
    m.fxBusCount = 1;
    m.busRouting[1] = 7;
    m.fxRouting[0] = 2;
    m.synthRouting[127] = 9;
    m.previewOutput = 8;
    m.formatTag = 3;
    m.sampleRate = 48000;
    m.bitDepth = 24;
    m.masterOutputs[9] = 10;
    // On the engine: the block's device with ten outputs, its two buses and one FX bus.
    MixerRig engine(10);
    // The name must match deviceName byte for byte, including the non-ASCII letter, for the engine
    // to offer the device that the block asks for.
    engine.system->AddDevice("Card \xC3\xA9", 10);
    ASSERT_EQ(MixerRig::Open(p), S_OK);
    IKWMixerIn* fx = nullptr;
    ASSERT_EQ(MixerRig::Mixer()->AddFXBus(2, &fx), S_OK);
    fx->Release();
    // The list is rebuilt after the FX bus has been added, so that it becomes the fifth record in
    // the stream.
    ASSERT_EQ(ProjMixer_RebuildBusList(p, 0), S_OK);
    // Gives one bus a state of its own, so that the records compared below are not all alike.
    ProjMixer_GetBus(p, 1)->SetSolo(TRUE);

    IStream* s = NewStream();
    ASSERT_EQ(ProjMixer_PersistBusStates(&m, s, TRUE, FALSE), S_OK);
    const Bytes b = BytesOf(s);
    EXPECT_EQ(U32(b, 0), 5u);
    // The length leaves out the version word and itself, hence the 8.
    EXPECT_EQ(U32(b, 4), b.size() - 8);
    // The mixer record counts its own size word: it starts at 8 and ends at 8 + 1764 = 1772, where
    // the bus section begins.
    EXPECT_EQ(U32(b, 8), 1764u);
    EXPECT_EQ(U32(b, 12), 2u);
    EXPECT_EQ(U32(b, 16), 6u);
    EXPECT_EQ(U32(b, 20), 11u);
    EXPECT_EQ(b[24], 'C');
    // "Card " is five UTF-16 units, so the sixth begins at 24 + 10 = 34.
    EXPECT_EQ(b[24 + 2 * 5], 0xE9);         // U+00E9 in UTF-16
    EXPECT_EQ(U32(b, 544), 3u);             // MIDI driver model
    EXPECT_EQ(U32(b, 552), 2u);             // bus count
    // The tables lie back to back: ten master words from 564, 32 bus words from 604, then 128 FX
    // words from 732 and 128 soft-synth words from 1244, which end at 1756. The checks hit a first
    // or last word to catch a table of the wrong length.
    EXPECT_EQ(U32(b, 564 + 36), 10u);       // last master pair
    EXPECT_EQ(U32(b, 604 + 4), 7u);         // bus 2 routing
    EXPECT_EQ(U32(b, 732), 2u);             // FX 0 routing
    EXPECT_EQ(U32(b, 1244 + 127 * 4), 9u);  // last soft-synth routing word
    EXPECT_EQ(U32(b, 1756), 8u);
    EXPECT_EQ(U32(b, 1760), 3u);
    EXPECT_EQ(U32(b, 1764), 48000u);
    EXPECT_EQ(U32(b, 1768), 24u);
    EXPECT_EQ(U32(b, 1772), 5u);  // preview, master, two buses, one FX bus
    EXPECT_EQ(U32(b, 1776), 0x40000002u);

    // Read into a fresh block: the properties, and the buses as a saved bus-state stream.
    _tmixerprops back{};
    ASSERT_EQ(ProjMixer_Rewind(s), S_OK);
    ASSERT_EQ(ProjMixer_CreateBusStates(s, TRUE, &back), S_OK);
    EXPECT_EQ(Position(s), b.size());
    EXPECT_STREQ(back.deviceName, "Card \xC3\xA9");
    EXPECT_EQ(back.busRouting[1], 7);
    EXPECT_EQ(back.synthRouting[127], 9);
    EXPECT_EQ(back.masterOutputs[9], 10);
    EXPECT_EQ(back.sampleRate, 48000);
    ASSERT_NE(back.callbacks.busStates, nullptr);
    const Bytes states = BytesOf(back.callbacks.busStates);
    EXPECT_EQ(U32(states, 0), 5u);
    // Those records are the ones written, byte for byte.
    {
        // The saved stream has just a count before its records, so 4 bytes are skipped there,
        // against 1776 in the full record.
        const Bytes x(states.begin() + 4, states.end()), y(b.begin() + 1776, b.end());
        // Only serves the message: it finds the first byte that differs, which tells which field
        // is wrong.
        size_t at = 0;
        while (at < x.size() && at < y.size() && x[at] == y[at]) ++at;
        EXPECT_EQ(x, y) << "first difference at " << at << " of " << x.size() << "/" << y.size();
    }
    ProjMixer_DropMixerProps(&back);
    s->Release();

    // A settings-only write filtered to the sub buses.
    m.removedBusKind = KWBUS_SUB;
    s = NewStream();
    ASSERT_EQ(ProjMixer_PersistBusStates(&m, s, TRUE, TRUE), S_OK);
    const Bytes filtered = BytesOf(s);
    EXPECT_EQ(U32(filtered, 0), 0x80000005u);
    // Of the five buses just the two sub buses pass the filter, and the count must be that of the
    // records written, not of the list.
    EXPECT_EQ(U32(filtered, 1772), 2u);
    EXPECT_EQ(U32(filtered, 1776), 0xC0000002u);
    s->Release();
    // Done while the engine is still alive: it goes out of scope at the end of this body, before
    // TearDown destroys the project.
    ProjMixer_FreeBusLists(p, TRUE);
}

TEST_F(MixerFixture, MixerDataFromHostileFiles) {
    _tmixerprops& m = p->mixerProps;
    m.busCount = 1;
    IStream* s = NewStream();
    ASSERT_EQ(ProjMixer_PersistBusStates(&m, s, FALSE, FALSE), S_OK);
    const Bytes good = BytesOf(s);
    s->Release();
    // 8 + 1764 bytes: with FALSE for the bus states there is no bus section, not even a count.
    ASSERT_EQ(good.size(), 1772u);

    struct Case {
        const char* what;
        size_t at;
        DWORD value;
        HRESULT result;
    };
    // Wrong versions and sizes refuse the record, while a bad value in a field is brought into
    // range and the read succeeds. The valid length here is 1764, so 1765 claims exactly one byte
    // too many.
    const Case cases[] = {
        {"version 4", 0, 4, KWERR_MIXERVERSION},
        {"length beyond the stream", 4, 1765, KWERR_READFAILED},
        {"length short of the mixer record", 4, 1000, KWERR_READFAILED},
        {"mixer record of another size", 8, 1760, KWERR_BADLENGTH},
        {"bus count far beyond 26", 552, 0x7FFFFFFF, S_OK},
        {"negative FX routing word", 732, 0xFFFFFFFF, S_OK},
        {"channel count beyond the master pairs", 16, 1000, S_OK},
        {"sample rate 0", 1764, 0, S_OK},
        {"negative sample rate", 1764, 0xFFFFFFF0, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = good;
        Put32(b, c.at, c.value);
        IStream* st = StreamOf(b);
        _tmixerprops back{};
        EXPECT_EQ(ProjMixer_CreateBusStates(st, TRUE, &back), c.result);
        // These checks run for the refused rows too. The block starts zeroed, so a positive sample
        // rate there means that the call must put a usable one in even when it returns an error.
        EXPECT_LE(back.busCount, KWMIXER_MAX_BUSES);
        EXPECT_GE(back.fxRouting[0], 0);
        // Ten master pairs of two channels each give the limit of 20.
        EXPECT_LE(back.channelCount, 20u);
        EXPECT_GT(back.sampleRate, 0);
        EXPECT_EQ(back.callbacks.busStates, nullptr);
        st->Release();
    }
    // A stream that ends inside the version word.
    {
        IStream* st = StreamOf(Bytes(good.begin(), good.begin() + 2));
        _tmixerprops back{};
        EXPECT_EQ(ProjMixer_CreateBusStates(st, TRUE, &back), KWERR_READFAILED);
        st->Release();
    }
    // A bus section whose count claims more records than the bytes can hold.
    Bytes b = good;
    // Room for the count and one fixed part of 144 zero bytes. The outer length is then set to
    // match (1920 - 8 = 1912), so that the count is the lie being tested and not the length.
    b.resize(b.size() + 4 + 144, 0);
    Put32(b, 4, static_cast<DWORD>(b.size() - 8));
    Put32(b, 1772, 1000000);
    IStream* st = StreamOf(b);
    _tmixerprops back{};
    EXPECT_EQ(ProjMixer_CreateBusStates(st, TRUE, &back), KWERR_READFAILED);
    EXPECT_EQ(back.callbacks.busStates, nullptr);
    st->Release();
}

}  // namespace
