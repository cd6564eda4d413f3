// Tests of the settings store over the private registry of the test program: per-user and
// per-machine ids, defaults and limits, binary and string values, sub keys, deletes, and the
// registry helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/foundation/locale.h"
#include "kernel/foundation/metric.h"
#include "platform/registry.h"

namespace {

// The top byte is the major and the next byte the minor number: paths contain "4.1" for this value
// and "4.0" for the 0x04000000 used with the kernel's settings.
constexpr DWORD kVersion = 0x04010000;  // 4.1

struct MetricFixture : ::testing::Test {
    HKWMETRIC h = nullptr;
    void SetUp() override { ASSERT_EQ(S_OK, KwMetric_Open(&h, "X", kVersion, "A")); }
    // Closes the handle before its keys are deleted. Removing everything under "X" lets each test
    // start from an empty store.
    void TearDown() override {
        KwMetric_Close(h);
        KwMetric_DeleteAll("X", kVersion);
    }
};

// Reads the registry past the store, to check where a value really lands. -12345 stands for every
// failure, whether the key or the value is missing, so no test should store that number.
LONG ReadRaw(HKEY root, const char* path, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyA(root, path, &key) != ERROR_SUCCESS) return -12345;
    DWORD v = 0, size = 4, type = 0;
    const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? static_cast<LONG>(v) : -12345;
}

}  // namespace

TEST_F(MetricFixture, NumbersPerUserAndPerMachine) {
    EXPECT_STREQ("Software\\Vantorel\\X\\4.1\\Metrics\\A", KwMetric_UserPath(h));
    ASSERT_EQ(S_OK, KwSetMetric(h, 5, 11));
    // The sign of the id picks the root: 5 goes to the current user, -5 to the local machine. Both
    // are stored under the name "5", so the two never overwrite each other.
    ASSERT_EQ(S_OK, KwSetMetric(h, -5, 22));
    EXPECT_EQ(11, KwGetMetric(h, 5));
    EXPECT_EQ(22, KwGetMetric(h, -5));
    EXPECT_EQ(11, ReadRaw(HKEY_CURRENT_USER, "Software\\Vantorel\\X\\4.1\\Metrics\\A", "5"));
    EXPECT_EQ(22, ReadRaw(HKEY_LOCAL_MACHINE, "Software\\Vantorel\\X\\4.1\\Metrics\\A", "5"));
    // A missing value and a null handle both read as 0, just like a stored 0; KwDoesMetricExist is
    // what tells them apart.
    EXPECT_EQ(0, KwGetMetric(h, 6));
    EXPECT_EQ(0, KwGetMetric(nullptr, 5));

    // Equal limits switch the limiting off: 99 passes with 5 and 5. Otherwise the default is
    // limited as well: a missing value with default 50 and limits 1 to 10 gives 10.
    const struct {
        LONG stored;
        bool present;
        LONG min, max, def, want;
    } cases[] = {
        {0, false, 0, 0, 7, 7}, {0, false, 1, 10, 50, 10}, {-3, true, 1, 10, 50, 1}, {4, true, 1, 10, 50, 4},
        {99, true, 5, 5, 0, 99},
    };
    for (const auto& c : cases) {
        // Removes the value of the previous row. The first time there is nothing to delete, so the
        // result is not checked.
        KwDeleteMetric(h, 9, KWMETRIC_DWORD);
        if (c.present) {
            ASSERT_EQ(S_OK, KwSetMetric(h, 9, c.stored));
        }
        EXPECT_EQ(c.want, KwGetMetricEx(h, 9, c.min, c.max, c.def));
    }
    // Without a handle the default comes back as given: 7, although the upper limit is 1.
    EXPECT_EQ(7, KwGetMetricEx(nullptr, 9, 0, 1, 7));
    EXPECT_TRUE(KwGetMetricBool(h, 77, TRUE));
    EXPECT_EQ(TRUE, KwGetMetricBool(h, 77, 5));  // a missing value gives (default != 0)
    EXPECT_EQ(5, KwGetMetricBool(nullptr, 77, 5));  // no handle: the default as it is
    // A stored 0 is a value, not a missing one, so it wins over the default TRUE.
    KwSetMetric(h, 77, 0);
    EXPECT_FALSE(KwGetMetricBool(h, 77, TRUE));

    // A value of the right name but another type reads as missing.
    ASSERT_EQ(S_OK, KwSetMetricString(h, 3, "text"));
    EXPECT_EQ(S_OK, KwDoesMetricExist(h, 3, KWMETRIC_STRING));
    EXPECT_EQ(S_FALSE, KwDoesMetricExist(h, 3, KWMETRIC_DWORD));
    EXPECT_EQ(S_OK, KwDeleteMetric(h, 3, KWMETRIC_STRING));
    // Deleting a value that is already gone is an error, while a null handle gives S_FALSE, which
    // is a success code.
    EXPECT_EQ(E_FAIL, KwDeleteMetric(h, 3, KWMETRIC_STRING));
    EXPECT_EQ(S_FALSE, KwDeleteMetric(nullptr, 3, KWMETRIC_STRING));
}

TEST_F(MetricFixture, BinaryValues) {
    const BYTE ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(S_OK, KwSetMetricBinary(h, -2, ten, sizeof ten));
    BYTE four[4] = {9, 9, 9, 9};
    // A value that does not fit is not cut: the call returns 0 and the old bytes of the buffer are
    // cleared.
    EXPECT_EQ(0u, KwGetMetricBinary(h, -2, four, sizeof four));
    EXPECT_EQ(0, four[0] | four[3]);
    DWORD size = 0;
    // The extended form tells "too small" from "missing" and gives the size needed, so a caller
    // can retry with 10 bytes.
    EXPECT_EQ(KWERR_BUFFERTOOSMALL, KwGetMetricBinaryEx(h, -2, four, sizeof four, &size));
    EXPECT_EQ(10u, size);
    BYTE big[16];
    // Filled with a pattern so that the zero in byte 15 proves that the part behind the ten bytes
    // is cleared.
    std::memset(big, 0xEE, sizeof big);
    EXPECT_EQ(10u, KwGetMetricBinary(h, -2, big, sizeof big));
    EXPECT_EQ(10, big[9]);
    EXPECT_EQ(0, big[15]);
    EXPECT_EQ(S_OK, KwGetMetricBinaryEx(h, -2, big, sizeof big, &size));
    EXPECT_EQ(10u, size);
    EXPECT_EQ(S_FALSE, KwGetMetricBinaryEx(h, 40, big, sizeof big, &size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(E_INVALIDARG, KwGetMetricBinaryEx(h, 40, big, sizeof big, nullptr));
    EXPECT_EQ(KWERR_NOKEY, KwGetMetricBinaryEx(nullptr, 40, big, sizeof big, &size));
    // The kernel's handle refuses binary values, and strings in the next test, though it takes
    // numbers.
    EXPECT_EQ(E_FAIL, KwSetMetricBinary(KWMETRIC_KERNEL, 1, ten, 4));
    EXPECT_EQ(S_OK, KwDoesMetricExist(h, -2, KWMETRIC_BINARY));
}

TEST_F(MetricFixture, StringsAndMultiStrings) {
    char buf[16];
    EXPECT_EQ(5, KwGetMetricStringEx(h, 1, buf, sizeof buf, "dflt!", FALSE));
    EXPECT_STREQ("dflt!", buf);
    EXPECT_EQ(0, KwGetMetricStringEx(h, 1, buf, sizeof buf, nullptr, FALSE));
    EXPECT_STREQ("", buf);
    ASSERT_EQ(S_OK, KwSetMetricString(h, 1, ""));
    // The last argument decides whether a stored empty string counts: TRUE returns it with length
    // 0, FALSE treats it as missing and gives the default.
    EXPECT_EQ(0, KwGetMetricStringEx(h, 1, buf, sizeof buf, "dflt", TRUE));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(4, KwGetMetricStringEx(h, 1, buf, sizeof buf, "dflt", FALSE));
    ASSERT_EQ(S_OK, KwSetMetricString(h, 1, "hello"));
    EXPECT_EQ(5, KwGetMetricStringEx(h, 1, buf, sizeof buf, "dflt", FALSE));
    EXPECT_STREQ("hello", buf);
    // "hello" needs 6 bytes and the buffer has 4. The stored text is dropped in favour of the
    // default, and the length returned is that of the cut default, 3.
    EXPECT_EQ(3, KwGetMetricStringEx(h, 1, buf, 4, "abcdef", FALSE));  // too large: default, cut
    EXPECT_STREQ("abc", buf);
    EXPECT_EQ(E_FAIL, KwSetMetricString(KWMETRIC_KERNEL, 1, "x"));

    // The literal adds its own zero to the two written, giving the double zero that ends a
    // multi-string: 9 bytes, of which the read below counts 8.
    const char multi[] = "one\0two\0";
    ASSERT_EQ(S_OK, KwSetMetricMultiString(h, -8, multi, sizeof multi));
    char mbuf[32];
    EXPECT_EQ(static_cast<int>(sizeof multi - 1), KwGetMetricMultiStringEx(h, -8, mbuf, sizeof mbuf, nullptr, FALSE));
    EXPECT_STREQ("two", mbuf + 4);
    // A plain default becomes a list of one: "dd", its terminator, then the zero that ends the
    // list. The length counts the characters only.
    EXPECT_EQ(2, KwGetMetricMultiStringEx(h, -9, mbuf, sizeof mbuf, "dd", FALSE));
    EXPECT_EQ(0, mbuf[3]);  // one-element multi-string
}

TEST_F(MetricFixture, SubKeysNamedSettingsAndDeletes) {
    HKWMETRIC sub = nullptr;
    // The new name replaces the last part of the path: "B" lies beside "A", not below it.
    ASSERT_EQ(S_OK, KwMetric_OpenSubKey(&sub, h, "B"));
    EXPECT_STREQ("Software\\Vantorel\\X\\4.1\\Metrics\\B", KwMetric_UserPath(sub));
    EXPECT_STREQ("Software\\Vantorel\\X\\4.1\\Metrics\\B", KwMetric_MachinePath(sub));
    // Starts as a non-null value to prove that a failed open resets the caller's handle.
    HKWMETRIC none = reinterpret_cast<HKWMETRIC>(1);
    EXPECT_EQ(E_FAIL, KwMetric_OpenSubKey(&none, nullptr, "B"));
    EXPECT_EQ(nullptr, none);
    ASSERT_EQ(S_OK, KwSetMetricUsingName(sub, "Volume", 80));
    EXPECT_EQ(80, KwGetMetricUsingName(sub, "Volume"));
    EXPECT_EQ(0, KwGetMetricUsingName(sub, "Missing"));
    EXPECT_EQ(0, KwMetric_CloseAndDeleteKey(sub));
    // -1 means that the key itself cannot be opened; a key without sub keys would give 0.
    EXPECT_EQ(-1, KwRegGetSubKeyCount(HKEY_CURRENT_USER, "Software\\Vantorel\\X\\4.1\\Metrics\\B", nullptr));
    EXPECT_EQ(E_FAIL, KwMetric_CloseAndDeleteKey(nullptr));

    HKWMETRIC service = nullptr;
    // Without a sub key the path ends at Metrics. In a service's store even the positive id 1 goes
    // to the local machine.
    ASSERT_EQ(S_OK, KwMetric_OpenService(&service, "Svc", kVersion, nullptr));
    ASSERT_EQ(S_OK, KwSetMetric(service, 1, 5));
    EXPECT_EQ(5, ReadRaw(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Svc\\4.1\\Metrics", "1"));
    KwMetric_Close(service);
    KwMetric_DeleteAllService("Svc", kVersion);
    EXPECT_EQ(-1, KwRegGetSubKeyCount(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Svc\\4.1\\Metrics",
                                      nullptr));
}

TEST(MetricKernel, KernelHandleAndDeleteAll) {
    // No open call is needed: the kernel's handle is a fixed value whose store opens on first use.
    ASSERT_EQ(S_OK, KwSetMetric(KWMETRIC_KERNEL, 12, 34));
    EXPECT_EQ(34, KwGetMetric(KWMETRIC_KERNEL, 12));
    EXPECT_STREQ("Software\\Vantorel\\TREL\\4.0\\Metrics\\Kernel", KwMetric_UserPath(KWMETRIC_KERNEL));
    // Closed before its keys are deleted. The read further down opens it again, which is why the
    // test closes it a second time.
    KwMetric_CloseKernel();
    KwMetric_DeleteAll("TREL", 0x04000000);
    EXPECT_EQ(-1, KwRegGetSubKeyCount(HKEY_CURRENT_USER, "Software\\Vantorel\\TREL\\4.0\\Metrics", nullptr));
    EXPECT_EQ(0, KwGetMetric(KWMETRIC_KERNEL, 12));  // reopened empty
    KwMetric_CloseKernel();
}

TEST(RegistryHelpers, RecursiveDeleteAndCounts) {
    HKEY key = nullptr;
    for (const char* p : {"Software\\T\\a\\x", "Software\\T\\a\\y\\z", "Software\\T\\b", "Software\\T\\c"}) {
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CURRENT_USER, p, &key));
        RegCloseKey(key);
    }
    DWORD longest = 0;
    // Only direct children count, a, b and c, not x, y or z. The longest name is given with room
    // for the terminator: one character makes 2, and the failed query below leaves 1.
    EXPECT_EQ(3, KwRegGetSubKeyCount(HKEY_CURRENT_USER, "Software\\T", &longest));
    EXPECT_EQ(2u, longest);
    EXPECT_EQ(ERROR_SUCCESS, KwRegDeleteKey(HKEY_CURRENT_USER, "Software\\T"));
    EXPECT_EQ(-1, KwRegGetSubKeyCount(HKEY_CURRENT_USER, "Software\\T", &longest));
    EXPECT_EQ(1u, longest);
    EXPECT_NE(ERROR_SUCCESS, KwRegDeleteKey(HKEY_CURRENT_USER, "Software\\T"));
    EXPECT_TRUE(KwIsPowerUser());
}

TEST(RegistryHelpers, GuidTextAndServerKeys) {
    const GUID g = {0x39D2F261, 0x7655, 0x11D3, {0xA4, 0x83, 0x00, 0x10, 0x5A, 0x24, 0xAA, 0x37}};
    char text[64];
    EXPECT_EQ(0, KwGuidToString(g, text, sizeof text));
    EXPECT_STREQ("39d2f261-7655-11d3-a483-00105a24aa37", text);
    // Room for the first group of eight digits and the terminator.
    char cut[9];
    KwGuidToString(g, cut, sizeof cut);
    EXPECT_STREQ("39d2f261", cut);
    GUID back{};
    // Either letter case is read back, while the text written is lower case without braces.
    EXPECT_EQ(S_OK, KwGuidFromString("39D2F261-7655-11d3-A483-00105a24AA37", &back));
    EXPECT_TRUE(back == g);
    EXPECT_EQ(E_FAIL, KwGuidFromString("39d2f261-7655-11d3-a483", &back));
    EXPECT_EQ(E_FAIL, KwGuidFromString(nullptr, &back));

    // The last argument chooses between registering and removing. The key name has braces and
    // capitals, unlike the output of KwGuidToString.
    ASSERT_EQ(S_OK, KwRegisterServer(nullptr, g, "Test object", TRUE));
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyA(HKEY_CLASSES_ROOT, "CLSID\\{39D2F261-7655-11D3-A483-00105A24AA37}\\InProcServer32", &key));
    char model[16];
    DWORD size = sizeof model, type = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "ThreadingModel", nullptr, &type, reinterpret_cast<BYTE*>(model), &size));
    EXPECT_STREQ("Both", model);
    RegCloseKey(key);
    ASSERT_EQ(S_OK, KwRegisterServer(nullptr, g, nullptr, FALSE));
    // Removal takes the whole class key, not just the server key below it.
    EXPECT_EQ(-1, KwRegGetSubKeyCount(HKEY_CLASSES_ROOT, "CLSID\\{39D2F261-7655-11D3-A483-00105A24AA37}", nullptr));
}

TEST(RegistryHelpers, SystemLocaleFromTheRegistry) {
    EXPECT_EQ(0u, KwLang_GetSystemLocale());
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Nls\\Locale", &key));
    // The locale is the key's unnamed value, hexadecimal text: "00000407" becomes 0x407. An id
    // that is not known, as 0x47F below, reads as 0, the same as a missing key.
    const char german[] = "00000407";
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(german), sizeof german));
    EXPECT_EQ(0x407u, KwLang_GetSystemLocale());
    const char unknown[] = "0000047F";
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(unknown), sizeof unknown);
    EXPECT_EQ(0u, KwLang_GetSystemLocale());
    RegCloseKey(key);
}
