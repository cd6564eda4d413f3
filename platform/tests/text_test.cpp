// UTF-8 as the ANSI code page: conversions with invalid input, character stepping on mixed
// text, comparisons, case mapping and the small printf.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text.h"

namespace {

// Exercises the text layer with UTF-8 as the ANSI code page. The conversion tests push table rows
// through ToWide and ToNarrow, which make a sizing call, then a filling call, and expect both to
// report the same count. The remaining tests call the stepping, copying, comparing, case-mapping,
// searching and printf functions directly on byte strings and check offsets, contents or return
// values. Tests that read the last error set it to 0 first, so a stale code cannot pass for a
// fresh one.
std::u16string ToWide(const std::string& s, DWORD flags = 0) {
    int n = MultiByteToWideChar(CP_ACP, flags, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::u16string w(static_cast<std::size_t>(n), u'\0');
    if (n > 0) {
        EXPECT_EQ(MultiByteToWideChar(CP_ACP, flags, s.data(), static_cast<int>(s.size()), w.data(), n), n);
    }
    return w;
}

// Works in two passes like ToWide. The used pointer goes to both calls, so after non-empty output
// the caller sees the flag as the filling call left it.
std::string ToNarrow(const std::u16string& w, BOOL* used = nullptr, const char* def = nullptr) {
    int n = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, def, used);
    std::string s(static_cast<std::size_t>(n), '\0');
    // A destination size of 0 would be taken as another sizing request, so the filling call is
    // skipped and the empty string returned.
    if (n > 0) {
        EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), s.data(), n, def, used), n);
    }
    return s;
}

}  // namespace

TEST(TextConversion, ValidTextRoundTripsThroughUtf16) {
    // The samples cover sequences of one to four bytes. EF BF BF is U+FFFF, the last code point
    // that fits in three bytes, and the explicit length 3 keeps the embedded null inside the
    // string.
    const std::string samples[] = {"plain", "Caf\xC3\xA9 \xE2\x82\xAC", "\xF0\x9F\x8E\xB5 note", "\xEF\xBF\xBF",
                                   std::string("a\0b", 3)};
    for (const std::string& s : samples) {
        std::u16string w = ToWide(s);
        EXPECT_EQ(ToNarrow(w), s) << s;
    }
    // Above U+FFFF one character becomes two UTF-16 units: 1F3B5 minus 10000 is F3B5, whose top
    // and low ten bits give D83C DFB5.
    EXPECT_EQ(ToWide("\xF0\x9F\x8E\xB5"), std::u16string(u"\U0001F3B5"));
    EXPECT_EQ(ToWide("\xF4\x8F\xBF\xBF"), std::u16string(u"\U0010FFFF"));
}

TEST(TextConversion, InvalidUtf8BecomesReplacementPerMaximalSubpartOrFailsWhenAsked) {
    struct Case {
        const char* name;
        std::string in;
        std::u16string out;
    };
    // A truncated but so far valid prefix gives one U+FFFD: E2 82 before A is one replacement, and
    // A survives. Where the second byte is already impossible, as in E0 80 AF, each byte gives its
    // own. The split literals stop the hex escape from swallowing the following A or b as another
    // digit.
    const Case cases[] = {
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"truncated three-byte",
         "\xE2\x82"
         "A",
         u"\uFFFD"
         "A"},
        {"truncated at end", "x\xF0\x9F\x8E", u"x\uFFFD"},
        {"lone continuation",
         "a\x80"
         "b",
         u"a\uFFFD"
         "b"},
        {"surrogate encoded in UTF-8", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid bytes", "\xFE\xFF", u"\uFFFD\uFFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToWide(c.in), c.out) << c.name;
        SetLastError(0);
        // With the strict flag even the sizing call must fail, so a caller learns about bad input
        // before allocating anything.
        EXPECT_EQ(
            MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.in.data(), static_cast<int>(c.in.size()), nullptr, 0),
            0)
            << c.name;
        EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION) << c.name;
    }
}

TEST(TextConversion, LoneSurrogatesInUtf16UseTheDefaultCharacter) {
    struct Case {
        const char* name;
        std::u16string in;
        const char* def;
        std::string out;
    };
    // Without a default character a lone surrogate becomes U+FFFD, which is EF BF BD in UTF-8.
    // Surrogates in the wrong order do not pair up, so DE00 D83D counts as two errors and gives
    // two default characters.
    const Case cases[] = {
        {"lone high at end", u"a\xD800", nullptr, "a\xEF\xBF\xBD"},
        {"lone low", u"\xDC00z", nullptr, "\xEF\xBF\xBDz"},
        {"high then non-low", u"\xD83Dx", "?", "?x"},
        {"reversed pair", u"\xDE00\xD83D", "#", "##"},
    };
    for (const Case& c : cases) {
        // Starts as FALSE so that TRUE can only come from the call; the valid string further down
        // starts from TRUE to prove the flag is also cleared.
        BOOL used = FALSE;
        EXPECT_EQ(ToNarrow(c.in, &used, c.def), c.out) << c.name;
        EXPECT_TRUE(used) << c.name;
        SetLastError(0);
        EXPECT_EQ(WideCharToMultiByte(CP_ACP, WC_ERR_INVALID_CHARS, c.in.data(), static_cast<int>(c.in.size()), nullptr,
                                      0, nullptr, nullptr),
                  0);
        EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION) << c.name;
    }
    BOOL used = TRUE;
    ToNarrow(u"\U0001F3B5 fine", &used);
    EXPECT_FALSE(used);
}

TEST(TextConversion, SizesTerminatorAndBufferRules) {
    // -1 counts the terminator, a given length does not add one.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "h\xC3\xA9", -1, nullptr, 0), 3);
    // Three bytes in, two units out: h and the e-acute.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "h\xC3\xA9", 3, nullptr, 0), 2);
    char16_t w[8];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, "h\xC3\xA9", -1, w, 8), 3);
    EXPECT_EQ(std::u16string(w), u"h\u00E9");
    // One byte for h, two for the e-acute and one for the terminator.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"h\u00E9", -1, nullptr, 0, nullptr, nullptr), 4);

    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xF0\x9F\x8E\xB5", 4, w, 1), 0);  // needs a pair
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char n[3];
    SetLastError(0);
    // The euro needs three bytes. The array has room for them, but the size passed is 2, and that
    // argument sets the limit.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u20AC", 1, n, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    SetLastError(0);
    // A length of 0 is an error, not an empty conversion, so a caller with an empty string gets 0
    // together with a last error.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "x", 0, w, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, -1, w, 8), 0);
    // Code page 1252 is refused; GetACP reports 65001, the number of UTF-8.
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "x", -1, w, 8), 0);
    EXPECT_EQ(GetACP(), 65001u);
}

TEST(TextStepping, CharNextAndPrevWalkWholeCharactersOfMixedText) {
    // a, e-acute (2), euro (3), note (4), invalid byte, lone continuation, z
    const char text[] = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5\xFF\x80z";
    // Byte offsets where characters begin, with the terminator at 13. The invalid FF and the lone
    // 80 each count as a one-byte character.
    const std::vector<int> starts = {0, 1, 3, 6, 10, 11, 12, 13};
    std::vector<int> forward;
    for (const char* p = text; *p; p = CharNextA(p)) forward.push_back(static_cast<int>(p - text));
    forward.push_back(static_cast<int>(sizeof text - 1));
    EXPECT_EQ(forward, starts);
    EXPECT_EQ(CharNextA(text + 13), text + 13);  // stays on the terminator

    std::vector<int> backward;
    // Walks from the terminator down and stops on reaching 0, which is therefore added by hand.
    // Reversed, the list must equal the forward one, so both directions agree on every boundary.
    for (const char* p = text + 13; p > text; p = CharPrevA(text, p)) backward.push_back(static_cast<int>(p - text));
    backward.push_back(0);
    EXPECT_EQ(std::vector<int>(backward.rbegin(), backward.rend()), starts);
    EXPECT_EQ(CharPrevA(text, text), text);

    // A lead byte right before the terminator is a character of its own.
    const char cut[] = "x\xE2\x82";
    // Stepping takes the cut sequence E2 82 one byte at a time in both directions, whereas
    // conversion turns a truncated prefix into a single replacement.
    EXPECT_EQ(CharNextA(cut + 1), cut + 2);
    EXPECT_EQ(CharPrevA(cut, cut + 3), cut + 2);
    EXPECT_TRUE(IsDBCSLeadByte(0xC3));
    EXPECT_TRUE(IsDBCSLeadByte(0xF4));
    EXPECT_FALSE(IsDBCSLeadByte(0x80));
    // C0 could only start an overlong form, so it is no lead byte.
    EXPECT_FALSE(IsDBCSLeadByte(0xC0));
    EXPECT_FALSE(IsDBCSLeadByte('a'));
}

TEST(TextStrings, CopyNeverBreaksACharacterAndAlwaysTerminates) {
    char buf[8];
    // The filler makes a missing terminator show up as trailing X characters.
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(lstrcpynA(buf, "abcdefghij", 5), buf);
    EXPECT_STREQ(buf, "abcd");
    lstrcpynA(buf, "ab\xE2\x82\xAC", 5);  // euro does not fit in the 4 bytes left
    EXPECT_STREQ(buf, "ab");
    // Two letters, three euro bytes and the terminator fill the size of 6 exactly.
    lstrcpynA(buf, "ab\xE2\x82\xAC", 6);
    EXPECT_STREQ(buf, "ab\xE2\x82\xAC");
    // A size of 1 leaves room for the terminator alone.
    lstrcpynA(buf, "abc", 1);
    EXPECT_STREQ(buf, "");
    lstrcpynA(buf, nullptr, 4);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(lstrlenA(nullptr), 0);
    EXPECT_EQ(lstrlenW(u"abc"), 3);
    char cat[16] = "ab";
    EXPECT_STREQ(lstrcatA(cat, "cd"), "abcd");
    // Appends to the result of the previous call, in the same buffer.
    EXPECT_STREQ(reinterpret_cast<char*>(_mbscat(reinterpret_cast<unsigned char*>(cat),
                                                 reinterpret_cast<const unsigned char*>("\xC3\xA9"))),
                 "abcd\xC3\xA9");
}

TEST(TextStrings, ComparisonsOrderByCodePointAndFoldCase) {
    struct Case {
        const char* a;
        const char* b;
        int cmp;
        int cmpi;
    };
    // Results are exactly -1, 0 or 1, not just a sign. Zebra sorts before apple by code point (5A
    // against 61) but after it once folded. In the last row the stray FF must not tie with U+00FF,
    // although the numbers are equal.
    const Case cases[] = {
        {"abc", "abc", 0, 0},
        {"ABC", "abc", -1, 0},
        {"abc", "abd", -1, -1},
        {"ab", "abc", -1, -1},
        {"Zebra", "apple", -1, 1},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", -1, 0},                // Ete / ete with accents
        {"\xD0\x9C\xD0\x98\xD0\xA0", "\xD0\xBC\xD0\xB8\xD1\x80", -1, 0},  // Cyrillic MIR / mir
        {"\xCE\xA3", "\xCF\x82", -1, 0},                                  // sigma and final sigma
        {"\xC5\xBD", "\xC5\xBE", -1, 0},                                  // Z caron
        {"a\xFF", "a\xC3\xBF", 1, 1},                                     // invalid byte after characters
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lstrcmpA(c.a, c.b), c.cmp) << c.a << " / " << c.b;
        // Swapping the arguments must negate the result, otherwise sorting with this function
        // would be inconsistent.
        EXPECT_EQ(lstrcmpA(c.b, c.a), -c.cmp) << c.a << " / " << c.b;
        EXPECT_EQ(lstrcmpiA(c.a, c.b), c.cmpi) << c.a << " / " << c.b;
        EXPECT_EQ(lstrcmpiA(c.b, c.a), -c.cmpi) << c.a << " / " << c.b;
    }
    EXPECT_EQ(lstrcmpiA(nullptr, nullptr), 0);
    // Null equals null but sorts before the empty string.
    EXPECT_EQ(lstrcmpiA(nullptr, ""), -1);
    EXPECT_EQ(lstrcmpA("", nullptr), 1);
}

TEST(TextStrings, CaseMappingKeepsLengthsAndSingleCharacterForm) {
    // Mapping happens in place, so a letter changes only if its counterpart takes as many bytes.
    // U+00FF becomes U+0178, and both take two; the upper case of the dotless i is a one-byte I.
    char text[] = "abc \xC3\xA9\xC3\xBF \xD0\xB6 \xC4\xB1 \xFF!";
    CharUpperA(text);
    // The dotless i has no same-length upper case and the invalid byte stays.
    EXPECT_STREQ(text, "ABC \xC3\x89\xC5\xB8 \xD0\x96 \xC4\xB1 \xFF!");
    CharLowerA(text);
    EXPECT_STREQ(text, "abc \xC3\xA9\xC3\xBF \xD0\xB6 \xC4\xB1 \xFF!");
    char part[] = "abc\xC3\xA9";
    // The count is in bytes: 4 covers abc and the first half of the e-acute.
    EXPECT_EQ(CharUpperBuffA(part, 4), 4u);  // the cut e-acute is left alone
    EXPECT_STREQ(part, "ABC\xC3\xA9");
    // A pointer argument that holds just a small character value is treated as that character, and
    // the mapped character comes back in the same form.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(CharUpperA(reinterpret_cast<LPSTR>(static_cast<std::uintptr_t>('q')))),
              static_cast<std::uintptr_t>('Q'));
    // This function takes a code point, not UTF-8 bytes: E9 is the e-acute itself.
    EXPECT_EQ(_mbctoupper(0xE9), 0xC9u);
    EXPECT_EQ(_mbctoupper('a'), static_cast<unsigned>('A'));
    EXPECT_EQ(_mbctoupper('1'), static_cast<unsigned>('1'));
    EXPECT_TRUE(IsCharAlphaA('x'));
    // Half of a two-byte sequence is not a letter.
    EXPECT_FALSE(IsCharAlphaA('\xC3'));
    EXPECT_TRUE(IsCharAlphaNumericA('7'));
    EXPECT_TRUE(IsCharUpperA('Q'));
    EXPECT_FALSE(IsCharLowerA('Q'));
    EXPECT_TRUE(_ismbcspace('\t'));
    EXPECT_FALSE(_ismbcspace(0xA0));
}

TEST(TextStrings, MultibyteSearchesMatchWholeCharactersOnly) {
    // 0xA9 is the trail byte of e-acute; it must not be found as a character.
    const auto* t = reinterpret_cast<const unsigned char*>("x\xC3\xA9y/z");
    EXPECT_EQ(_mbschr(t, 0xA9), nullptr);
    EXPECT_EQ(_mbschr(t, 0xE9), t + 1);
    EXPECT_EQ(_mbschr(t, '/'), t + 4);
    // Searching for 0 finds the terminator, as strchr does.
    EXPECT_EQ(_mbschr(t, 0), t + 6);
    // The earliest match in the text wins, whatever the order of the set: y comes before the
    // slash.
    EXPECT_EQ(_mbspbrk(t, reinterpret_cast<const unsigned char*>("/y")), t + 3);
    EXPECT_EQ(_mbspbrk(t, reinterpret_cast<const unsigned char*>("\xA9")), nullptr);
    EXPECT_EQ(_mbspbrk(t, reinterpret_cast<const unsigned char*>("q")), nullptr);
}

TEST(TextFormat, PrintfSubsetAndOutputLimit) {
    char out[1024];
    struct Case {
        std::string got;
        const char* want;
    };
    const char* volatile none = nullptr;  // hidden from the compiler's format check
    // Returns a copy because each call overwrites the shared buffer, and the whole table is
    // formatted before the first row is compared.
    auto fmt = [&](auto... args) {
        wsprintfA(out, args...);
        return std::string(out);
    };
    // %hd keeps the low 16 bits: 70000 minus 65536 is 4464. In %05d the sign counts towards the
    // width and the zeros follow it, giving -0042.
    const Case cases[] = {
        {fmt("%d|%i|%u", -5, 7, 4000000000u), "-5|7|4000000000"},
        {fmt("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042"},
        {fmt("%x|%X|%08lX", 255u, 255u, 0xABCDul), "ff|FF|0000ABCD"},
        {fmt("%s|%.2s|%6s|%-4s|", "text", "abc", "r", "l"), "text|ab|     r|l   |"},
        {fmt("%c%c%%", 'o', 'k'), "ok%"},
        {fmt("%hd|%lld", 70000, -9000000000ll), "4464|-9000000000"},
        {fmt("%s", none), "(null)"},
        {fmt("100%"), "100%"},  // a lone % at the end is shown as written
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);

    std::string longText(3000, 'a');
    // Output stops at 1024 bytes including the terminator, and the return value counts what was
    // stored, not the 3004 characters asked for.
    EXPECT_EQ(wsprintfA(out, "%s%s", longText.c_str(), "tail"), 1023);
    EXPECT_EQ(std::string(out), std::string(1023, 'a'));
}
