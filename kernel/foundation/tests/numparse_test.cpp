// Tests of the typed-number readers under English-like and German-like separators, and of
// the small text helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/foundation/locale.h"
#include "kernel/foundation/numparse.h"

namespace {
class NumParse : public ::testing::Test {
protected:
    // The separators are shared state that a test may replace, so each test starts again from the
    // default items, under which ',' groups digits and '.' marks the decimals.
    void SetUp() override { KwLocale_RefreshFrom(KWLOCALEITEMS{}); }
};
}  // namespace

TEST_F(NumParse, DecimalReadersAndEndPositions) {
    const char* end = nullptr;
    const char* t = "  -1,234";
    // Leading spaces are skipped, the sign is taken and the grouping comma is passed over, so the
    // end position lands on the terminator.
    EXPECT_EQ(-1234, KwTextToLongToken(t, &end));
    EXPECT_EQ(t + std::strlen(t), end);
    // The unsigned reader does not accept a minus sign, so it finds no digits and gives 0 rather
    // than a wrapped value.
    EXPECT_EQ(0u, KwTextToDWordToken("-5", nullptr));
    const char* t2 = "12abc";
    EXPECT_EQ(12u, KwTextToDWordToken(t2, &end));
    EXPECT_EQ(t2 + 2, end);
    EXPECT_EQ(5000000000LL, KwTextToLongLongToken("5,000,000,000", nullptr));
    // This is the largest 64-bit value, 2^64 - 1, so no digit may be lost to a signed or floating
    // step.
    EXPECT_EQ(18446744073709551615ull, KwTextToDWordLongToken("18446744073709551615", nullptr));
    EXPECT_DOUBLE_EQ(1234.5, KwTextToDoubleToken("1,234.5", nullptr));
    EXPECT_DOUBLE_EQ(1.5, KwTextToDoubleToken("1.5.7", nullptr));  // a second point stops the number
    const char* t3 = "3-4";
    // A minus counts as a sign only before the digits. Here it ends the number, and the end
    // position points at it.
    EXPECT_EQ(3, KwTextToLongToken(t3, &end));
    EXPECT_EQ(t3 + 1, end);

    // With the two separators swapped, "1.234,5" reads as 1234.5: the point now groups and the
    // comma starts the fraction.
    KWLOCALEITEMS german;
    german.thousandSep = ".";
    german.decimalSep = ",";
    KwLocale_RefreshFrom(german);
    EXPECT_DOUBLE_EQ(3.5, KwTextToDoubleToken("3,5", nullptr));
    EXPECT_DOUBLE_EQ(1234.5, KwTextToDoubleToken("1.234,5", nullptr));

    KWLOCALEITEMS noGroup;
    noGroup.thousandSep = "";
    KwLocale_RefreshFrom(noGroup);
    const char* t4 = "12,5";
    EXPECT_EQ(12, KwTextToLongToken(t4, &end));  // an empty separator never matches
    EXPECT_EQ(t4 + 2, end);
}

TEST_F(NumParse, ExFormsDefaultAndClamp) {
    struct Case {
        const char* text;
        DWORD want;
    };
    // The calls below use default 7 and range 0 to 10. "abc" and "0x" hold no usable number and
    // take the default, "99" is clamped to 10, and an empty text gives 0, not the default.
    const Case cases[] = {{"abc", 7}, {"0", 0}, {"0x", 7}, {"99", 10}, {"  4  ", 4}, {"", 0}};
    for (const Case& c : cases) EXPECT_EQ(c.want, KwTextToDWordTokenEx(c.text, 7, 0, 10, nullptr)) << c.text;
    EXPECT_EQ(5000000000LL, KwTextToLongLongTokenEx("5000000000", 1, 0, 10000000000LL, nullptr));
    EXPECT_EQ(-10, KwTextToLongTokenEx("-50", 0, -10, 10, nullptr));
    EXPECT_DOUBLE_EQ(0.5, KwTextToDoubleTokenEx("x", 0.5, 0.0, 1.0, nullptr));
    EXPECT_EQ(0xFFu, KwHexToDWordTokenEx("zz", 0xFF, 0, 0x100, nullptr));
    // 0xfff is 4095, above the upper limit of 0x100, so the limit comes back. "zz" in the line
    // before has no hex digits and gives its default.
    EXPECT_EQ(0x100u, KwHexToDWordTokenEx("fff", 0, 0, 0x100, nullptr));
    EXPECT_EQ(0x123456789ull, KwHexToDWordLongTokenEx("0x123456789", 0, 0, ~0ull, nullptr));
}

TEST_F(NumParse, HexReader) {
    const char* end = nullptr;
    EXPECT_EQ(255u, KwHexToDWordToken(" 0XfF", nullptr));
    const char* g = "g";
    // With no digit read, the end position stays at the start, which lets a caller tell "no
    // number" from a real 0.
    EXPECT_EQ(0u, KwHexToDWordToken(g, &end));
    EXPECT_EQ(g, end);
    EXPECT_EQ(0xDEADBEEFu, KwHexToDWordToken("1deadbeef", nullptr));  // wraps in 32 bits
    EXPECT_EQ(0x1DEADBEEFull, KwHexToDWordLongToken("1deadbeef", nullptr));
}

TEST(SmallText, Helpers) {
    char buf[64];
    std::strcpy(buf, "a.b.\xC3\xA9.c");
    // The result is the length of the text in bytes, not the number of replacements: three points
    // change, but the two-byte character makes the text 8 bytes long.
    EXPECT_EQ(8, KwStringReplaceChars(buf, '.', '_'));
    EXPECT_STREQ("a_b_\xC3\xA9_c", buf);
    EXPECT_EQ(0, KwStringReplaceChars(buf + std::strlen(buf), 'a', 'b'));
    // The lowest byte comes first: 0x66, 0x6D, 0x74, 0x20 spell "fmt ". Bytes that cannot be
    // printed, as in the next value, become points.
    KwFourCCToString(0x20746D66, buf);
    EXPECT_STREQ("fmt ", buf);
    KwFourCCToString(0x0001FFFF, buf);
    EXPECT_STREQ("....", buf);
    std::strcpy(buf, " \t name  \n");
    EXPECT_EQ(4, KwStripWhiteSpace(buf));
    EXPECT_STREQ("name", buf);
    EXPECT_STREQ("ab", KwPrepareName("   ab   ", buf, sizeof buf));
    // A name that is null or only blanks gives a null pointer instead of an empty string, so the
    // result must be tested before use.
    EXPECT_EQ(nullptr, KwPrepareName("   ", buf, sizeof buf));
    EXPECT_EQ(nullptr, KwPrepareName(nullptr, buf, sizeof buf));
    // The size includes the terminator, so 4 leaves room for three characters after the leading
    // blanks are dropped.
    EXPECT_STREQ("abc", KwPrepareName("  abcdef", buf, 4));
    // Menus read a single '&' as a mnemonic mark, so it is doubled to show as itself. With a size
    // of 3 below, only two characters fit.
    EXPECT_EQ(4, KwFixNameForMenu(buf, "A&B", sizeof buf));
    EXPECT_STREQ("A&&B", buf);
    EXPECT_EQ(2, KwFixNameForMenu(buf, "A&B", 3));
    const char* t = "word  ";
    EXPECT_EQ(t + 4, KwFindTrailingWhiteSpace(t));
}

TEST(NumberFields, SplitAndRead) {
    struct Case {
        const char* text;
        const char* fields;
    };
    // A colon becomes a space, and a field with no digits is filled with "0 ". So "1:" becomes "1
    // 0 ", which is longer than its source; the work buffer must allow for growth.
    const Case cases[] = {{"1:2:3", "1 2 3"}, {"1:", "1 0 "}, {"1:  ", "1 0 "}, {"1 :", "1  0 "}, {"ab", " 0  0 "}};
    for (const Case& c : cases) {
        char work[64];
        int map[64];
        const int n = KwSplitNumberFieldsMap(c.text, work, map);
        EXPECT_STREQ(c.fields, work) << c.text;
        EXPECT_EQ(static_cast<int>(std::strlen(c.fields)), n);
        // Characters that were added, such as the filled-in zero, must also map to a position
        // inside the source text.
        for (int i = 0; i < n; ++i) EXPECT_LT(map[i], static_cast<int>(std::strlen(c.text)));
    }
    // The position carries over from call to call and moves past each field read. Runs of spaces
    // separate fields just as one does, and the fourth call finds nothing left.
    int pos = 0;
    char field[32];
    const char* w = " 12  345 6";
    EXPECT_TRUE(KwNextNumberField(w, &pos, field));
    EXPECT_STREQ("12", field);
    EXPECT_TRUE(KwNextNumberField(w, &pos, field));
    EXPECT_STREQ("345", field);
    EXPECT_TRUE(KwNextNumberField(w, &pos, field));
    EXPECT_FALSE(KwNextNumberField(w, &pos, field));
}
