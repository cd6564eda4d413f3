// BSTR strings: the length prefix is authoritative (embedded NULs, odd byte lengths),
// every string is NUL-terminated, and reallocation from a part of itself is safe.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/oleauto.h"

namespace {

// Checks the BSTR allocation calls through the lengths they report and the characters they store.
// The tests go from plain allocation through odd, null and oversized requests to reallocation.
// Each string is freed by its test, and a reallocation replaces the pointer in place, so only the
// latest value may be used or freed.
TEST(Bstr, LengthsCountEmbeddedNulsAndTheTextIsTerminated) {
    const OLECHAR text[] = {u'a', 0, u'b', 0, u'c'};
    BSTR s = SysAllocStringLen(text, 5);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 5u);
    EXPECT_EQ(SysStringByteLen(s), 10u);
    EXPECT_EQ(std::u16string(s, 5), std::u16string(text, 5));
    EXPECT_EQ(s[5], 0);
    SysFreeString(s);

    s = SysAllocString(u"hello");
    EXPECT_EQ(SysStringLen(s), 5u);
    EXPECT_EQ(std::u16string(s), u"hello");
    SysFreeString(s);

    s = SysAllocString(u"");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 0u);
    EXPECT_EQ(s[0], 0);
    SysFreeString(s);
}

TEST(Bstr, ByteLengthsMayBeOddAndNullSourcesGiveZeroedRoom) {
    BSTR s = SysAllocStringByteLen("abc", 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringByteLen(s), 3u);
    EXPECT_EQ(SysStringLen(s), 1u);
    // Five bytes are compared: the three of data and a full two-byte terminator, even after an odd
    // length.
    EXPECT_EQ(std::memcmp(s, "abc\0\0", 5), 0);
    SysFreeString(s);

    s = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 4u);
    // The bound includes index 4, the terminator after the four zeroed characters.
    for (int i = 0; i <= 4; ++i) EXPECT_EQ(s[i], 0);
    SysFreeString(s);

    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
    // A length that cannot be represented is refused, not wrapped.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(Bstr, ReallocationReplacesAndMayReadFromTheOldString) {
    BSTR s = SysAllocString(u"abcdef");
    // s + 2 points at "cdef" inside the block being replaced, so the three characters must be
    // copied before that block is released.
    ASSERT_TRUE(SysReAllocStringLen(&s, s + 2, 3));  // source inside the old string
    EXPECT_EQ(std::u16string(s), u"cde");
    EXPECT_EQ(SysStringLen(s), 3u);
    ASSERT_TRUE(SysReAllocString(&s, u"a longer replacement"));
    EXPECT_EQ(std::u16string(s), u"a longer replacement");
    ASSERT_TRUE(SysReAllocString(&s, s + 2));
    EXPECT_EQ(std::u16string(s), u"longer replacement");
    EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
    SysFreeString(s);

    BSTR none = nullptr;
    // A null old string is accepted, whereas a null pointer to the string is refused above.
    ASSERT_TRUE(SysReAllocString(&none, u"from nothing"));
    EXPECT_EQ(SysStringLen(none), 12u);
    SysFreeString(none);
}

}  // namespace
