// Tests of the formatter: printf conversions, '$' locale conversions, separators, print
// tokens, bounds, and the locale number texts, under fixed English-like and German-like items.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/foundation/locale.h"
#include "kernel/foundation/printf.h"

namespace {

// Compares formatted text with exact expected strings, first under the default KWLOCALEITEMS and,
// in some tests, again under the German-like items built here. Fmt runs one format through
// KwPrintF, checks the returned length and hands back the text. The locale items and the print
// tokens outlive the call that sets them, so a line depends on the last refresh or token change
// before it. The PrintF fixture puts the default items back before its tests but leaves tokens
// alone; the two plain tests at the end set their own items.
KWLOCALEITEMS German() {
    KWLOCALEITEMS it;
    it.thousandSep = ".";
    it.decimalSep = ",";
    it.listSep = ";";
    return it;
}

template <class... A>
std::string Fmt(const char* format, A... args) {
    // KwPrintF is not told a size and may fill KW_PRINTF_MAXTEXT bytes, terminator included, so a
    // smaller buffer here could be overrun.
    char out[KW_PRINTF_MAXTEXT];
    const int n = KwPrintF(out, format, args...);
    // The returned count leaves out the terminator. A mismatch is reported without stopping, so
    // the caller still compares the text.
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(out));
    return out;
}

class PrintF : public ::testing::Test {
protected:
    void SetUp() override { KwLocale_RefreshFrom(KWLOCALEITEMS{}); }
};

}  // namespace

TEST_F(PrintF, EscapesAndUnfinishedConversions) {
    EXPECT_EQ("a%b", Fmt("a%%b"));
    EXPECT_EQ("a$b", Fmt("a$$b"));
    EXPECT_EQ("a%b", Fmt("a$%b"));
    // A conversion cut off by the end of the format is written back with a percent sign even when
    // it began with '$', so "$5" gives "%5".
    EXPECT_EQ("abc %", Fmt("abc $"));
    EXPECT_EQ("abc %", Fmt("abc %"));
    EXPECT_EQ("abc %5", Fmt("abc $5"));
    // The list separator takes no width: the 5 is read and dropped, and a single comma comes out.
    EXPECT_EQ(",", Fmt("$5,"));
    EXPECT_EQ("plain text", Fmt("plain text"));
}

TEST_F(PrintF, IntegerConversions) {
    EXPECT_EQ("-1,234,567", Fmt("$d", -1234567));
    EXPECT_EQ("-1234567", Fmt("%d", -1234567));
    EXPECT_EQ("ff", Fmt("$x", 255));
    EXPECT_EQ("4,294,967,295", Fmt("$u", 0xFFFFFFFFu));
    EXPECT_EQ("-2,147,483,648", Fmt("$i", INT_MIN));
    EXPECT_EQ("1,000,000,000,000", Fmt("$I64d", 1000000000000LL));
    EXPECT_EQ("1000000000000", Fmt("%I64d", 1000000000000LL));
    EXPECT_EQ("   42", Fmt("%5d", 42));
    // The width is applied before grouping: 1234 in 7 columns is three spaces and four digits, and
    // the added comma makes the result 8 characters long.
    EXPECT_EQ("   1,234", Fmt("$7d", 1234));  // the padding stays, the digits are grouped
    // Zeros that come from padding are not grouped, or this would read 00,042.
    EXPECT_EQ("00042", Fmt("$05d", 42));
    EXPECT_EQ("7 and 8", Fmt("%ld and %hd", 7, 8));  // size prefixes of 32-bit arguments
}

TEST_F(PrintF, FloatingAndFixedPoint) {
    EXPECT_EQ("1,234.500000", Fmt("$f", 1234.5));
    // $g takes the locale's decimal separator but does not group, unlike $f above; the German case
    // below gives 1234,5 for the same reason.
    EXPECT_EQ("1234.5", Fmt("$g", 1234.5));
    EXPECT_EQ("1e+20", Fmt("$g", 1e20));
    EXPECT_EQ("1.5e+00", Fmt("$.1e", 1.5));
    // The z conversion takes an integer and puts the decimal separator in front of its last
    // digits, as many as the precision says: 123456 with .2 is 1234.56. Without a precision, or
    // with .0, no separator is written.
    EXPECT_EQ("1,234.56", Fmt("$.2z", 123456));
    EXPECT_EQ("1234.56", Fmt("%.2z", 123456));
    // The whole part is 0 here, so the sign has to be kept apart from it, and the 5 needs a zero
    // in front to fill two places.
    EXPECT_EQ("-0.05", Fmt("$.2z", -5));
    EXPECT_EQ("   42", Fmt("%5z", 42));
    EXPECT_EQ("1,234", Fmt("$.0z", 1234));
    KwLocale_RefreshFrom(German());
    EXPECT_EQ("1.234,500000", Fmt("$f", 1234.5));
    EXPECT_EQ("1234,56", Fmt("%.2z", 123456));
    EXPECT_EQ("1234,5", Fmt("$g", 1234.5));
}

TEST_F(PrintF, SeparatorConversions) {
    // The star stands for the decimal separator, not for a width taken from the arguments: none is
    // passed, and the 5 has no effect.
    EXPECT_EQ(".", Fmt("%5*"));
    EXPECT_EQ(",", Fmt("$,"));
    EXPECT_EQ(":", Fmt("%:"));
    EXPECT_EQ(":", Fmt("$!:"));
    EXPECT_EQ(".", Fmt("$!."));
    EXPECT_EQ(",", Fmt("$!,"));
    EXPECT_EQ("x", Fmt("$!x"));
    // Both forms give a dot under these items, so the colon in the format is not copied. The next
    // line uses them to join 1, 2 and 003.
    EXPECT_EQ("..", Fmt("$&:$&."));
    EXPECT_EQ("1.2.003", Fmt("$u$&:%u$&.%03u", 1u, 2u, 3u));
    KwLocale_RefreshFrom(German());
    EXPECT_EQ(",", Fmt("%*"));
    EXPECT_EQ(";", Fmt("%,"));
}

TEST_F(PrintF, TextConversions) {
    EXPECT_EQ("[abc  ]", Fmt("[%-5s]", "abc"));
    EXPECT_EQ("x=Q", Fmt("x=%c", 'Q'));
    EXPECT_EQ("(null)", Fmt("%s", static_cast<const char*>(nullptr)));
    // The argument is char16_t text, so %ls cannot be left to a C library whose wchar_t is 32 bits
    // wide.
    EXPECT_EQ("wide", Fmt("%ls", u"wide"));
    EXPECT_EQ("$(AppName)", Fmt("%s", "$(AppName)"));  // arguments are not formatted again
}

TEST_F(PrintF, UnsafeDirectivesAreWrittenAsText) {
    // A directive that would write through an argument never reaches the C library, and the
    // argument it would have taken is still consumed so that later ones stay in place.
    EXPECT_EQ("%nd then 7", Fmt("%nd then %d", 5, 7));
    // The second percent sign ends the conversion, so %5% is written back whole, the d after it is
    // plain text and the 1 is not shown.
    EXPECT_EQ("%5%d", Fmt("%5%d", 1));
}

TEST_F(PrintF, Tokens) {
    ASSERT_TRUE(KwPrintF_AddToken("AppName", "Loop Studio"));
    EXPECT_EQ("Welcome to Loop Studio!", Fmt("Welcome to $(AppName)!"));
    EXPECT_EQ("Loop Studio", Fmt("$(appname)"));
    EXPECT_EQ("$(No.Such.Token)", Fmt("$(No.Such.Token)"));
    EXPECT_EQ("tail $(", Fmt("tail $("));
    EXPECT_EQ("$(Open", Fmt("$(Open"));
    // A number in the parentheses is not looked up as a token: it is written grouped, with its
    // sign and decimals kept.
    EXPECT_EQ("-1,234", Fmt("$(-1234)"));
    EXPECT_EQ("1,234.5", Fmt("$(1234.5)"));
    EXPECT_EQ("$(12", Fmt("$(12"));
    ASSERT_TRUE(KwPrintF_AddToken("APPNAME", "Other"));  // same name, any case: replaced
    EXPECT_EQ("Other", Fmt("$(AppName)"));
    // A token with an empty value counts as found and leaves nothing behind, while an unknown name
    // stays in the text as typed.
    ASSERT_TRUE(KwPrintF_AddToken("Empty", ""));
    EXPECT_EQ("[]", Fmt("[$(Empty)]"));
    EXPECT_TRUE(KwPrintF_DeleteToken("appNAME"));
    EXPECT_FALSE(KwPrintF_DeleteToken("AppName"));
    EXPECT_EQ("$(AppName)", Fmt("$(AppName)"));
    // Many names stay sorted and found.
    for (int i = 0; i < 200; ++i) {
        char name[16], value[16];
        // 37 and 200 share no factor, so i * 37 % 200 gives each number from 0 to 199 once but out
        // of order: 0, 37, 74, 111, 148, 185, 22. Insertion therefore cannot rely on sorted input.
        std::snprintf(name, sizeof name, "T%03d", (i * 37) % 200);
        std::snprintf(value, sizeof value, "v%d", (i * 37) % 200);
        ASSERT_TRUE(KwPrintF_AddToken(name, value));
    }
    for (int i = 0; i < 200; i += 13) {
        char ref[24];
        // The lower-case t must find names stored with a capital T, so the sort order and the
        // search have to ignore case alike.
        std::snprintf(ref, sizeof ref, "$(t%03d)", i);
        EXPECT_EQ("v" + std::to_string(i), Fmt(ref));
    }
}

// This test adds none of these names itself. The labels are built with the separators listed
// before them: the drop label differs from the non-drop one just in the comma before fr.
TEST_F(PrintF, KernelTokensFollowTheSeparators) {
    const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"SMPTE.Whole", ":"},
        {"SMPTE.NonDrop", "."},
        {"SMPTE.Drop", ","},
        {"SMPTE.Label.NonDrop", "hr:mn:sc.fr"},
        {"SMPTE.Label.Drop", "hr:mn:sc,fr"},
        {"SMPTE.Label.Drop.Full", "hours:minutes:seconds,frames"},
        {"m.b", "."},
        {"b.t", "."},
        {"MusicTime.Label", "ms.bt.tk"},
        {"MusicTime.Label.Full", "measures.beats.ticks"},
    };
    for (const auto& c : cases) {
        char value[64];
        EXPECT_TRUE(KwPrintF_GetToken(c.name, value, sizeof value)) << c.name;
        EXPECT_STREQ(c.value, value) << c.name;
    }
}

TEST_F(PrintF, OutputIsBoundedByTheBuffer) {
    char small[8];
    std::memset(small, 'x', sizeof small);
    // The result is the number of characters written, 7 plus a terminator in 8 bytes, not the full
    // length that snprintf would return.
    EXPECT_EQ(7, KwPrintFN(small, sizeof small, "%s and more", "a long text"));
    EXPECT_STREQ("a long ", small);
    // The text would be 123,456; room for 4 bytes leaves three characters and the terminator.
    EXPECT_EQ(3, KwPrintFN(small, 4, "$d", 123456));
    EXPECT_STREQ("123", small);
    EXPECT_EQ(0, KwPrintFN(small, 0, "abc"));
    std::string longText(5000, 'y');
    char out[KW_PRINTF_MAXTEXT + 16];
    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(1023, KwPrintF(out, "%s", longText.c_str()));  // one text conversion stops at 1,023
    EXPECT_EQ('z', out[KW_PRINTF_MAXTEXT]);  // nothing written past the room
    // Used as the format, the same text is plain characters, so the buffer size is the limit here
    // and not that of one conversion.
    EXPECT_EQ(KW_PRINTF_MAXTEXT - 1, KwPrintF(out, longText.c_str()));
    EXPECT_EQ('z', out[KW_PRINTF_MAXTEXT]);
}

TEST(PrintFNumbers, LocaleNumberTexts) {
    KwLocale_RefreshFrom(KWLOCALEITEMS{});
    char out[64];
    EXPECT_EQ(5, KwFormatNumber("  +42", out, sizeof out));
    EXPECT_STREQ("  +42", out);
    EXPECT_EQ(3, KwFormatNumber("007", out, sizeof out));
    EXPECT_STREQ("007", out);
    KwFormatNumber("-1234567", out, sizeof out);
    EXPECT_STREQ("-1,234,567", out);
    KwFormatDecimalNumber("1234567.125", out, sizeof out);
    EXPECT_STREQ("1234567.125", out);
    KwFormatGroupDecimalNumber("1234.5", out, sizeof out, 2);
    EXPECT_STREQ("1,234.50", out);
    // Rounding carries through the nines into a new whole digit: 9.995 becomes 10.00.
    KwFormatGroupDecimalNumber("9.995", out, sizeof out, 2);
    EXPECT_STREQ("10.00", out);
    // A value that rounds to zero loses its minus sign.
    KwFormatGroupDecimalNumber("-0.001", out, sizeof out, 2);
    EXPECT_STREQ("0.00", out);

    // Ties do not all go up: 2.5 without decimals gives 3, but 0.125 with two gives 0.12. A
    // request for 12 decimals yields nine.
    const struct {
        double v;
        unsigned d;
        const char* want;
    } doubles[] = {{-0.004, 2, "0.00"}, {2.5, 0, "3"}, {0.125, 2, "0.12"}, {1.05, 1, "1.1"}, {-12.5, 3, "-12.500"},
                   {3.0, 12, "3.000000000"}};
    for (const auto& c : doubles) {
        KwDoubleToText(out, c.v, c.d, FALSE);
        EXPECT_STREQ(c.want, out) << c.v;
    }
    KwDoubleToText(out, 1234567.891, 2, TRUE);
    EXPECT_STREQ("1,234,567.89", out);
    // The lowest value has no positive counterpart in its own type, so plain negation before
    // writing the digits would overflow. The LLONG_MIN case below checks the same for 64 bits.
    KwLongToText(INT32_MIN, out, FALSE);
    EXPECT_STREQ("-2147483648", out);
    KwLongLongToText(LLONG_MIN, out, TRUE);
    EXPECT_STREQ("-9,223,372,036,854,775,808", out);
    KwDWordLongToText(ULLONG_MAX, out, FALSE);
    EXPECT_STREQ("18446744073709551615", out);
    EXPECT_TRUE(KwHasFormatChars("50$"));
    EXPECT_FALSE(KwHasFormatChars("plain"));
    EXPECT_FALSE(KwHasFormatChars(nullptr));
}

TEST(Internationals, RecordAndSeparatorRules) {
    KWLOCALEITEMS same;
    same.thousandSep = ".";
    same.decimalSep = ".";
    KwLocale_RefreshFrom(same);
    char sep[16];
    // When both separators are the same, item 24 comes back as the other character: two dots give
    // a comma, and two commas give a dot.
    EXPECT_EQ(1, KwGetInat(24, sep));
    EXPECT_STREQ(",", sep);
    same.thousandSep = same.decimalSep = ",";
    KwLocale_RefreshFrom(same);
    KwGetInat(24, sep);
    EXPECT_STREQ(".", sep);
    EXPECT_EQ(0, KwGetInat(5, sep));
    EXPECT_STREQ("", sep);
    EXPECT_EQ(409, KwGetInat(1, nullptr));
    EXPECT_EQ(1033, KwGetInat(0, nullptr));

    tKWINTERNATIONAL part;
    // The fill pattern shows which bytes the call left alone. With a size of 16, cbSize reports 16
    // and not the size of the whole record.
    std::memset(&part, 0x55, sizeof part);
    KwLang_GetInternationals(&part, 16);
    EXPECT_EQ(16u, part.cbSize);
    EXPECT_EQ(1033u, part.systemLCID);
    EXPECT_EQ(0x55, part.languageName[4]);  // nothing written past the given size

    EXPECT_EQ(3, KwSetLangID(nullptr));
    tKWINTERNATIONAL full;
    KwLang_GetInternationals(&full, sizeof full);
    EXPECT_STREQ("ENU", full.langAbbrev);
    // The abbreviation is the first three letters of the name in their own case, and the result is
    // its length.
    EXPECT_EQ(3, KwSetLangID("deutsch"));
    KwLang_GetInternationals(&full, sizeof full);
    EXPECT_STREQ("deu", full.langAbbrev);
    KwLang_GetInternationals(nullptr, 0);  // refresh from the process locale clears it
    KwLang_GetInternationals(&full, sizeof full);
    EXPECT_STREQ("", full.langAbbrev);
    EXPECT_EQ(448u, full.cbSize);
}
