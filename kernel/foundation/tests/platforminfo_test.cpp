// Tests of the version and display answers and of the text conversion primitives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/platforminfo.h"

namespace {
// The braces leave the service pack field zeroed before the copy. The text passed in must fit that
// field, because strcpy does not check.
KWOSVERSION Ver(DWORD platform, DWORD major, DWORD minor, const char* sp) {
    KWOSVERSION v{platform, major, minor, {}};
    std::strcpy(v.servicePack, sp);
    return v;
}
}  // namespace

TEST(PlatformInfo, OsNamesByVersion) {
    struct Case {
        KWOSVERSION v;
        const char* name;
        BOOL known;
    };
    // Version 4.10 is told apart by its service pack text, where "A" counts even between blanks.
    // An unknown platform returns FALSE but still fills the buffer with "Unknown".
    const Case cases[] = {
        {Ver(KW_PLATFORM_WIN9X, 3, 95, ""), "Windows 95", TRUE},
        {Ver(KW_PLATFORM_WIN9X, 4, 0, ""), "Windows 95", TRUE},
        {Ver(KW_PLATFORM_WIN9X, 4, 10, " A "), "Windows 98 SE", TRUE},
        {Ver(KW_PLATFORM_WIN9X, 4, 10, ""), "Windows 98", TRUE},
        {Ver(KW_PLATFORM_WIN9X, 4, 90, ""), "Windows Me", TRUE},
        {Ver(KW_PLATFORM_NT, 4, 0, ""), "Windows NT", TRUE},
        {Ver(KW_PLATFORM_NT, 5, 0, ""), "Windows 2000", TRUE},
        {Ver(KW_PLATFORM_NT, 5, 1, ""), "Windows XP", TRUE},
        {Ver(0, 5, 1, ""), "Unknown", FALSE},
    };
    for (const Case& c : cases) {
        char buf[32];
        EXPECT_EQ(c.known, KwPlatform_NameOS(c.v, buf, sizeof buf));
        EXPECT_STREQ(c.name, buf);
    }
    char small[6];
    // A name cut to fit still returns TRUE, so success does not mean that the whole name was
    // stored.
    EXPECT_TRUE(KwGetOS(small, sizeof small));
    EXPECT_STREQ("Windo", small);  // cut and terminated
}

TEST(PlatformInfo, VersionRequirements) {
    const KWOSVERSION win98se = Ver(KW_PLATFORM_WIN9X, 4, 10, "Service Pack 1");
    const KWOSVERSION win95 = Ver(KW_PLATFORM_WIN9X, 4, 0, "");
    const KWOSVERSION xp = Ver(KW_PLATFORM_NT, 5, 1, "");
    const KWOSVERSION w2k = Ver(KW_PLATFORM_NT, 5, 0, "Service Pack 4");
    // For these two systems the codes split by platform: 4 to 6 are met only by the NT one, and 0
    // to 3 and 7 only by the 9x one.
    for (int code = 0; code <= 7; ++code) {
        const bool nt = code >= 4 && code <= 6;
        EXPECT_EQ(nt ? FALSE : TRUE, KwPlatform_VersionOK(win98se, code)) << code;
        EXPECT_EQ(nt ? TRUE : FALSE, KwPlatform_VersionOK(xp, code)) << code;
    }
    EXPECT_TRUE(KwPlatform_VersionOK(win95, 3));
    EXPECT_FALSE(KwPlatform_VersionOK(win95, 1));
    EXPECT_FALSE(KwPlatform_VersionOK(Ver(KW_PLATFORM_WIN9X, 4, 1, ""), 2));  // needs service pack 1
    EXPECT_TRUE(KwPlatform_VersionOK(w2k, 5));
    // Code 6 needs more than Windows 2000 with its service pack 4, while XP, checked above, meets
    // it.
    EXPECT_FALSE(KwPlatform_VersionOK(w2k, 6));
    // This system answers as the newest version known.
    EXPECT_FALSE(KwIsWin95());
    EXPECT_TRUE(KwOSVersionOK(6));
    EXPECT_FALSE(KwOSVersionOK(3));
}

TEST(PlatformInfo, ColourDepthAnswers) {
    EXPECT_TRUE(KwIsHighColor());
    EXPECT_TRUE(KwIsAllMonitorsHighColor());
    // Refreshing takes the answer anew, and it must agree with the one given before.
    KwPlatform_RefreshColorDepth();
    EXPECT_TRUE(KwIsHighColor());
}

TEST(TextConversion, RoundTripsAndAlwaysTerminates) {
    const char* texts[] = {"", "plain", "Grüße", "日本語", "emoji \xF0\x9F\x8E\xB5 note"};
    for (const char* t : texts) {
        WCHAR wide[64];
        const int wn = KwMultiByteToWide(wide, t, 64);
        // The Count form includes the terminator in its result, while the plain form leaves it
        // out. The sizes passed are in units of the target buffer.
        EXPECT_EQ(wn + 1, KwMultiByteToWideCount(wide, t, 64));
        EXPECT_EQ(wn, KwWideLength(wide));
        char back[64];
        EXPECT_EQ(static_cast<int>(std::strlen(t)), KwWideToMultiByte(back, wide, 64));
        EXPECT_STREQ(t, back);
    }
    // Too small: failure, but the buffer is terminated and holds only whole characters.
    char small[4];
    // The fill makes a missing terminator show up as stray 'x' characters.
    std::memset(small, 'x', sizeof small);
    const WCHAR grusse[] = {u'G', u'r', u'\u00FC', u'\u00DF', 0};
    // After "Gr" the next character needs two bytes in UTF-8, which would use up all four and
    // leave none for the terminator. It is left out whole and the call returns 0.
    EXPECT_EQ(0, KwWideToMultiByte(small, grusse, sizeof small));
    EXPECT_STREQ("Gr", small);
    WCHAR w2[3];
    EXPECT_EQ(0, KwMultiByteToWide(w2, "abcd", 3));
    // The last of the three units must be the terminator even though the conversion failed.
    EXPECT_EQ(0, w2[2]);
    EXPECT_EQ(0, KwWideToMultiByte(small, nullptr, sizeof small));
    EXPECT_EQ(0, KwMultiByteToWideCount(w2, nullptr, 3));
    // Malformed bytes become U+FFFD instead of being dropped.
    WCHAR bad[8];
    // The literal is split because the hex escape would otherwise take the 'b' as another digit.
    EXPECT_EQ(3, KwMultiByteToWide(bad, "a\xFF" "b", 8));
    EXPECT_EQ(0xFFFD, bad[1]);
}

TEST(TextPrimitives, CopyCompareAndSkip) {
    char buf[8];
    // The count includes the terminator, so 5 copies four characters.
    KwStrCopyN(buf, "abcdefghij", 5);
    EXPECT_STREQ("abcd", buf);
    KwStrCopyN(buf, "ab\xC3\xBC", 4);  // the two-byte character does not fit whole
    EXPECT_STREQ("ab", buf);
    KwStrCopy(buf, "ab");
    KwStrCat(buf, "cd");
    EXPECT_STREQ("abcd", buf);
    EXPECT_EQ(0, KwStrNCompare("abcX", "abcY", 3));
    EXPECT_LT(KwStrNCompare("abc", "abd", 3), 0);
    // Only the first two characters are compared, which makes this a test for a hex prefix in
    // either case.
    EXPECT_EQ(0, KwStrNCompareNoCase("0Xff", "0x", 2));
    EXPECT_GT(KwStrCompareNoCase("b", "A"), 0);
    EXPECT_STREQ("x y", KwSkipSpaces(" \t\r\nx y"));
}

// KwStrChr takes a character code, not a byte: 0xFC is found at offset 1 as the two bytes C3 BC,
// while the trail byte 0xBC alone is not found. Offsets still count bytes, so 'b' is at 3, and
// code 0 finds the terminator at 6.
TEST(TextPrimitives, SearchesTakeMultibyteCharactersWhole) {
    const char* text = "a\xC3\xBC" "b&c";  // a, u-umlaut, b, &, c
    struct Row {
        unsigned int c;
        int at;  // -1: not found
    } rows[] = {{'a', 0}, {0xFC, 1}, {'b', 3}, {'&', 4}, {0, 6}, {'z', -1}, {0xBC, -1}};
    for (const Row& r : rows) {
        const char* got = KwStrChr(text, r.c);
        if (r.at < 0) {
            EXPECT_EQ(got, nullptr) << r.c;
        } else {
            EXPECT_EQ(got, text + r.at) << r.c;
        }
    }
    // The earliest match in the text wins, whatever the order of the set: '&' is at 4, before 'c'
    // at 5.
    EXPECT_EQ(KwStrPBrk(text, "&c"), text + 4);
    EXPECT_EQ(KwStrPBrk(text, "\xC3\xBC"), text + 1);
    EXPECT_EQ(KwStrPBrk(text, ""), nullptr);
    EXPECT_EQ(KwStrPBrk(text, "\xBC"), nullptr) << "a trail byte is no character of the text";
    // A copy cut at n - 1 bytes keeps a multibyte character whole or leaves it out.
    char one[1] = {'x'};
    // A count of 1 leaves room for the terminator alone, which must replace the 'x'.
    KwStrCopyN(one, "abc", 1);
    EXPECT_STREQ("", one);
}
