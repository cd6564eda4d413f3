// Markers and regions with their stream record, and the musical texts: note and key names,
// time-signature commands, measure:beat.tick positions and semitone ratios.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/project/model/markers.h"
#include "app/project/model/musictext.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "kernel/foundation/locale.h"
#include "platform/memory.h"

namespace {

// Checks marker storage and the music-text helpers. The fixture gives each stream test an empty
// memory stream and an empty marker list: markers inserted into the list are written to the stream
// one after another, the stream is rewound, and the records are read back either as new items or
// over an existing one. Hand-built records then show which error a broken size or a missing byte
// gives. The music-text tests need no fixture, but they share one interface-language setting, so
// each check of a key name depends on the language set last.
struct StreamFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
        ASSERT_EQ(KwList_CreateExZ(&list, sizeof(void*), 0, 0, KWLIST_HEAPITEMS | KWLIST_ANYTHREAD, 0, 0, 0), S_OK);
    }
    void TearDown() override {
        // Comments are global allocations of their own, so they are freed while the list can still
        // reach its items.
        for (LONG i = 0; i < list->nItems; ++i)
            if (Marker_Get(list, i)->comment) GlobalFree(Marker_Get(list, i)->comment);
        KwList_Destroy(list);
        stream->Release();
    }
    void Rewind() {
        LARGE_INTEGER zero{};
        stream->Seek(zero, 0, nullptr);
    }
    ULONGLONG Size() {
        STATSTG st{};
        // The flag 1 is STATFLAG_NONAME: no name string is returned that would have to be freed
        // here.
        stream->Stat(&st, 1);
        return st.cbSize.QuadPart;
    }
    IStream* stream = nullptr;
    tKWLIST* list = nullptr;
};

TEST_F(StreamFixture, MarkersAndRegionsRoundTrip) {
    ASSERT_EQ(Marker_Insert(list, -1, 1000, 0, 1, 0x12345, "Verse", nullptr, nullptr), S_OK);
    // With 24576 ticks to a quarter note, this region starts after one 4/4 measure and lasts two
    // quarters. The last name character is two bytes in UTF-8 and must come back unchanged.
    ASSERT_EQ(Marker_Insert(list, -1, 98304, 49152, 2, KWMARKER_REGION, "Chorus \xC3\xA9", "loud part", nullptr), S_OK);
    ASSERT_EQ(Marker_Insert(list, -1, 5, 0, 3, 0, "", nullptr, nullptr), S_OK);
    for (LONG i = 0; i < 3; ++i) ASSERT_EQ(Marker_Persist(Marker_Get(list, i), stream, FALSE), S_OK);
    // Writing leaves the stream position behind the last record, so reading from there would find
    // nothing.
    Rewind();
    tKWLIST* back = nullptr;
    ASSERT_EQ(KwList_CreateExZ(&back, sizeof(void*), 0, 0, KWLIST_HEAPITEMS, 0, 0, 0), S_OK);
    for (LONG i = 0; i < 3; ++i) ASSERT_EQ(Marker_Create(stream, FALSE, back, -1), S_OK);
    const _kwtrelmarker* m = Marker_Get(back, 0);
    EXPECT_EQ(m->position, 1000);
    EXPECT_EQ(m->flags, 0x2345u);  // only the low 16 bits are kept
    EXPECT_STREQ(m->name, "Verse");
    EXPECT_EQ(m->comment, nullptr);
    m = Marker_Get(back, 1);
    EXPECT_EQ(m->length, 49152);
    EXPECT_EQ(m->flags, KWMARKER_REGION);
    EXPECT_STREQ(m->name, "Chorus \xC3\xA9");
    EXPECT_STREQ(Marker_GetComment(m), "loud part");
    EXPECT_STREQ(Marker_Get(back, 2)->name, "");
    for (LONG i = 0; i < back->nItems; ++i)
        if (Marker_Get(back, i)->comment) GlobalFree(Marker_Get(back, i)->comment);
    KwList_Destroy(back);
}

TEST_F(StreamFixture, EmptyMarkerIsFortyTwoBytesAndReplacesInPlace) {
    ASSERT_EQ(Marker_Insert(list, -1, 7, 0, 9, 0, "", nullptr, nullptr), S_OK);
    ASSERT_EQ(Marker_Persist(Marker_Get(list, 0), stream, FALSE), S_OK);
    // The header takes 40 bytes and the empty name 2 more; a missing comment adds none.
    EXPECT_EQ(Size(), 42u);
    ASSERT_EQ(Marker_Insert(list, -1, 1, 0, 1, 0, "old", "old comment", nullptr), S_OK);
    Rewind();
    // The stream holds only the first marker, and index 1 names the item to overwrite. The count
    // therefore stays at 2, and the old comment must give way to a null one.
    ASSERT_EQ(Marker_Create(stream, FALSE, list, 1), S_OK);
    EXPECT_EQ(list->nItems, 2);
    EXPECT_EQ(Marker_Get(list, 1)->position, 7);
    EXPECT_STREQ(Marker_Get(list, 1)->name, "");
    EXPECT_EQ(Marker_Get(list, 1)->comment, nullptr);
}

TEST_F(StreamFixture, DamagedRecordsGiveErrors) {
    // The two sizes are what the header claims, while bytes is how much of the buffer really
    // reaches the stream.
    struct Case {
        const char* what;
        ULONG bytes;
        DWORD nameSize, commentSize;
        HRESULT expected;
    };
    // A header or name that ends early is a read failure. The huge name also has no data behind it
    // but gives the bad-stream error, so its size is judged before any reading. An odd comment
    // size is refused the same way.
    const Case cases[] = {{"short header", 20, 2, 0, KWERR_READFAILED},
                          {"name cut short", 40, 20, 0, KWERR_READFAILED},
                          {"huge name", 40, 0x7FFFFFF0u, 0, KWERR_BADSTREAM},
                          {"odd comment", 42, 2, 3, KWERR_BADSTREAM}};
    for (const Case& c : cases) {
        IStream* s = nullptr;
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
        BYTE data[64] = {40};
        // The name size lies at offset 32 and the comment size at 36, the last eight bytes of the
        // header.
        std::memcpy(data + 32, &c.nameSize, 4);
        std::memcpy(data + 36, &c.commentSize, 4);
        s->Write(data, c.bytes, nullptr);
        LARGE_INTEGER zero{};
        s->Seek(zero, 0, nullptr);
        EXPECT_EQ(Marker_Create(s, FALSE, list, -1), c.expected) << c.what;
        s->Release();
    }
    // A failed read must not leave a half-filled marker in the list.
    EXPECT_EQ(list->nItems, 0);
}

TEST(MusicText, PositionsSignaturesAndNames) {
    char text[64], mb[16], bt[16];
    KwGetInat(120, mb);  // the locale's music-time separators
    KwGetInat(121, bt);
    // Measures and beats count from 1, ticks from 0 with three digits.
    TempoMap_FormatTicksAsMbt(0, text, sizeof(text));
    EXPECT_EQ(std::string(text), std::string("1") + mb + "1" + bt + "000");
    // 98304 ticks fill the first measure and 24576 the first beat of the second, which gives 2 and
    // 2. The remaining 64 ticks print as 002, so the printed tick is coarser than the stored one.
    TempoMap_FormatTicksAsMbt(98304 + 24576 + 64, text, sizeof(text));
    EXPECT_EQ(std::string(text), std::string("2") + mb + "2" + bt + "002");
    // A time signature packs the beats into the low 16 bits and the note value into the high 16
    // bits.
    EXPECT_EQ(TempoMap_CommandFromTimeSig(4u | (3u << 16)), 50875u);
    EXPECT_EQ(TempoMap_CommandFromTimeSig(6u | (8u << 16)), 50862u);
    EXPECT_EQ(TempoMap_TimeSigFromCommand(50865), 4u | (4u << 16));
    EXPECT_EQ(TempoMap_TimeSigFromCommand(50864), 9u | (8u << 16));
    TempoMap_FormatTimeSig(text, sizeof(text), 7u | (8u << 16));
    EXPECT_STREQ(text, "7/8");
    struct Note {
        LONG note;
        BOOL octave, flat;
        const char* expected;
        HRESULT hr;
    };
    // The octave is the note divided by 12, less one: 70 gives 5 - 1 = 4 with remainder 10, hence
    // Bb4. Note 0 reads as no note instead of a low C, and 128 lies past the MIDI range, yet still
    // fills the buffer.
    const Note notes[] = {{60, TRUE, FALSE, "C4", S_OK},
                          {61, FALSE, TRUE, "Db", S_OK},
                          {70, TRUE, TRUE, "Bb4", S_OK},
                          {0, TRUE, FALSE, "None", S_OK},
                          {128, TRUE, FALSE, "Error", E_FAIL}};
    for (const Note& n : notes) {
        EXPECT_EQ(TempoMap_FormatNoteName(text, sizeof(text), n.note, n.octave, n.flat), n.hr);
        EXPECT_STREQ(text, n.expected);
    }
    EXPECT_EQ(TempoMap_FormatKey(text, sizeof(text), 49), 2);
    EXPECT_STREQ(text, "C#");
    EXPECT_EQ(TempoMap_FormatKey(text, sizeof(text), 127), 4);
    // Key 12 is refused although it is a multiple of 12 like 48; the text is replaced even on
    // failure, so no earlier name stays behind.
    EXPECT_EQ(TempoMap_FormatKey(text, sizeof(text), 12), E_FAIL);
    EXPECT_STREQ(text, "???");
}

TEST(MusicText, KeyNamesParseInBothLanguages) {
    struct Case {
        const char* language;
        const char* text;
        LONG key;
    };
    // Parsed keys stay within 48 to 59, so Cb wraps up to 59 and B# down to 48. Text that is no
    // key gives 0, while None is a valid answer of 127. In German H is 59 and B is 58, and the
    // language code may be in either case.
    const Case cases[] = {{"enu", "C#", 49}, {"enu", "Db", 49},    {"enu", "Cb", 59}, {"enu", "B#", 48},
                          {"enu", "G", 55},  {"enu", "None", 127}, {"enu", "", 0},    {"enu", "H", 0},
                          {"DEU", "H", 59},  {"deu", "B", 58}};
    for (const Case& c : cases) {
        MusicText_SetInterfaceLanguage(c.language);
        EXPECT_EQ(TempoMap_ParseKeyName(c.text), c.key) << c.language << " " << c.text;
    }
    MusicText_SetInterfaceLanguage("deu");
    EXPECT_STREQ(TempoMap_GetTransposedKeyName(59, 0, FALSE), "H");
    // The flat is written Bb in German too, although the parser reads a plain B as this key.
    EXPECT_STREQ(TempoMap_GetTransposedKeyName(58, 0, TRUE), "Bb");
    MusicText_SetInterfaceLanguage("enu");
    // Transposing wraps within the octave: 48 - 1 lands on B, and 48 + 13 = 61 on Db.
    EXPECT_STREQ(TempoMap_GetTransposedKeyName(48, -1, FALSE), "B");
    EXPECT_STREQ(TempoMap_GetTransposedKeyName(48, 13, TRUE), "Db");
}

TEST(MusicText, SemitoneRatios) {
    EXPECT_EQ(Track_SemitonesToRatio(0), 1.0);
    EXPECT_EQ(Track_SemitonesToRatio(12), 2.0);
    EXPECT_EQ(Track_SemitonesToRatio(-12), 0.5);
    // The renderer's conversion: within the 1/65536 steps of the stored ratio table, and an
    // octave apart for semitones twelve apart.
    EXPECT_NEAR(Track_SemitonesToRatio(1), 1.059448242188, 1.0 / 65536);
    // The expected value is 98193/65536; two to the power 7/12 is about 98193.05 of those steps.
    EXPECT_NEAR(Track_SemitonesToRatio(7), 1.498306274414, 1.0 / 65536);
    // -5 is 7 - 12 and 19 is 7 + 12, so the ratios are half and double that of 7.
    EXPECT_DOUBLE_EQ(Track_SemitonesToRatio(-5), Track_SemitonesToRatio(7) / 2);
    EXPECT_DOUBLE_EQ(Track_SemitonesToRatio(19), 2 * Track_SemitonesToRatio(7));
    EXPECT_NEAR(Track_RatioToSemitones(2.0), 12.0, 1e-12);
    // Fractions must survive the round trip to 1e-9, far finer than a table step of 1/65536.
    for (double s : {-24.0, -7.5, -0.25, 0.5, 3.0, 23.75})
        EXPECT_NEAR(Track_RatioToSemitones(Track_SemitonesToRatio(s)), s, 1e-9);
}

}  // namespace
