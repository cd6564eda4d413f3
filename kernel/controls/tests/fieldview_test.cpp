// Record fields as text.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "kernel/controls/fieldview.h"

namespace {

// The members cover the storage sizes the field types use: 4 and 8 byte integers, float, double
// and a text buffer with room for 7 characters and the terminator.
struct Record {
    char text[8];
    LONG number;
    LONGLONG wide;
    DWORD count;
    DWORD mask;
    BOOL flag;
    BOOL hidden;  // shown inverted
    float ratio;
    double gain;
    LONGLONG time;
};

// Describes a member by offset, size and type: number gives offset 8, after the 8 bytes of text,
// and size 4. The Record inside sizeof is never built.
#define ROW(name, field, type) \
    tKWVIEWFIELD { name, static_cast<DWORD>(offsetof(Record, field)), sizeof(Record{}.field), type, 0, 0, 0, 0 }

TEST(FieldText, EachTypeReadsAndWritesAsText) {
    struct Case {
        tKWVIEWFIELD row;
        const char* typed;
        const char* shown;  // read back after the write
    };
    // -5000000000 needs 64 bits, and 4000000000 is above the signed 32-bit maximum of 2147483647,
    // so a narrower or signed path would show. Hex is read without a prefix but shown with one and
    // eight digits.
    const Case cases[] = {
        {ROW("text", text, KWVF_TEXT), "abcdefghij", "abcdefg"},  // cut to the field
        {ROW("number", number, KWVF_SIGNED), "-42", "-42"},
        {ROW("wide", wide, KWVF_SIGNED), "-5000000000", "-5000000000"},
        {ROW("count", count, KWVF_UNSIGNED), "4000000000", "4000000000"},
        {ROW("mask", mask, KWVF_HEX), "1f", "0x0000001F"},
        {ROW("flag", flag, KWVF_BOOL), "t", "TRUE"},
        {ROW("flag", flag, KWVF_BOOL), "0", "FALSE"},
        {ROW("hidden", hidden, KWVF_BOOL_INVERTED), "TRUE", "TRUE"},
        {ROW("ratio", ratio, KWVF_FLOAT), "0.5", "0.5"},
        {ROW("gain", gain, KWVF_DOUBLE), "1e-3", "0.001"},
        {ROW("time", time, KWVF_TIME), "123456789012", "123456789012"},
    };
    for (const Case& c : cases) {
        Record r{};
        ASSERT_TRUE(KwViewSetFieldText(&r, &c.row, c.typed)) << c.typed;
        char out[64];
        KwViewGetFieldText(&r, &c.row, out, sizeof out);
        EXPECT_STREQ(out, c.shown) << c.typed;
    }
    // The inverted boolean is stored the other way round.
    Record r{};
    const tKWVIEWFIELD hidden = ROW("hidden", hidden, KWVF_BOOL_INVERTED);
    char out[16];
    // A zeroed record stores FALSE, which must show as TRUE.
    KwViewGetFieldText(&r, &hidden, out, sizeof out);
    EXPECT_STREQ(out, "TRUE");
    ASSERT_TRUE(KwViewSetFieldText(&r, &hidden, "F"));
    EXPECT_EQ(r.hidden, TRUE);
}

TEST(FieldText, TextThatDoesNotReadLeavesTheFieldAlone) {
    // The binary row refuses text of any kind, so all three strings must fail on it too.
    const tKWVIEWFIELD rows[] = {ROW("number", number, KWVF_SIGNED), ROW("count", count, KWVF_UNSIGNED),
                                 ROW("flag", flag, KWVF_BOOL), ROW("gain", gain, KWVF_DOUBLE),
                                 ROW("block", text, KWVF_BINARY)};
    for (const tKWVIEWFIELD& row : rows) {
        for (const char* typed : {"", "12x", "maybe"}) {
            Record r{};
            // The non-zero filling reveals a field that was cleared before the text was refused.
            // Comparing the whole record also catches writes beside the field.
            std::memset(&r, 0x5A, sizeof r);
            Record before = r;
            EXPECT_FALSE(KwViewSetFieldText(&r, &row, typed)) << row.name << " " << typed;
            EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0) << row.name << " " << typed;
        }
    }
}

}  // namespace
