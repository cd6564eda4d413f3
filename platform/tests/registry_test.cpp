// Tests of the registry store: value round trips through the file, the size-query rules,
// keys and enumeration, delete rules, handle checks, volatile keys, and the store's
// persistence under a crash mid-save, a damaged file and several processes writing at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/src/registry_internal.h"
#include "testing/testenv.h"

namespace fs = std::filesystem;

namespace {

// Takes ints so that bytes above 0x7f can be listed without narrowing errors. The string is built
// byte by byte, so zeros inside the list are kept and counted in its size.
std::string Bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

// The second number may be left out: a format with a single %d ignores the extra argument. A
// result of 64 characters or more would be cut to fit buf, so formats here must stay short.
std::string Numbered(const char* format, int a, int b = 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, a, b);
    return buf;
}

// Binary mode keeps line ends and zero bytes as they are on disk. A file that can't be opened
// comes back as an empty string, with no error.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces the whole content. The stream is flushed and closed when it goes out of scope, so the
// store can read the new file as soon as this returns.
void WriteFile(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Matches only at the start of the name, since rfind with position 0 can't look further on. It
// returns bare names, so callers put the folder in front again.
std::vector<std::string> FilesStartingWith(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0) out.push_back(name);
    }
    return out;
}

// Every test gets a store folder of its own.
class Registry : public ::testing::Test {
protected:
    // The variable has to be set before the first registry call, because that call already creates
    // keys in the store folder. The key made here is three levels deep (Software, Vantorel, Test),
    // and the nesting test counts on that.
    void SetUp() override {
        dir_ = kwtest::MakeTempDir("registry");
        setenv("VANTOREL_REGISTRY_DIR", dir_.c_str(), 1);
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vantorel\\Test", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key_, nullptr),
                  ERROR_SUCCESS);
    }
    // key_ is null when a test closed it itself. The save hook is process-wide, so one left in
    // place would go on counting or acting in the tests that follow.
    void TearDown() override {
        if (key_) RegCloseKey(key_);
        kwplat::reg::SetSaveHookForTesting(nullptr);
    }

    // Passes exactly data.size() bytes and adds no terminator. A test that wants one stored must
    // put it in the string, which is why so many strings here are built with an explicit length.
    LONG Set(HKEY key, const char* name, DWORD type, const std::string& data) {
        return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                              static_cast<DWORD>(data.size()));
    }
    // The value's type and bytes, read with a size query first.
    LONG Get(HKEY key, const char* name, DWORD* type, std::string* data) {
        DWORD size = 0;
        LONG rc = RegQueryValueExA(key, name, nullptr, type, nullptr, &size);
        if (rc != ERROR_SUCCESS) return rc;
        // The spare byte keeps the pointer non-null for an empty value, since a null buffer would
        // make this a second size query. It also leaves room for the terminator a string read may
        // add. That terminator isn't counted in size, so "abc" comes back as three bytes.
        std::vector<BYTE> buf(size + 1);
        rc = RegQueryValueExA(key, name, nullptr, type, buf.data(), &size);
        data->assign(reinterpret_cast<const char*>(buf.data()), size);
        return rc;
    }
    // The file behind HKEY_CURRENT_USER, the root under which the fixture creates its key.
    std::string HiveFile() const { return dir_ + "/current-user.txt"; }

    std::string dir_;
    // Stays open across ForgetHivesForTesting. Tests go on using it after the tree is dropped, so
    // a handle must find its key again in the reloaded tree.
    HKEY key_ = nullptr;
};

TEST_F(Registry, EveryValueTypeRoundTripsByteExactThroughTheFile) {
    struct Case {
        const char* name;
        DWORD type;
        std::string data;
    };
    // The lengths count embedded zeros: "one\0two\0\0" is 4 + 4 + 1 = 9 bytes. The "not utf8"
    // bytes cover an impossible byte (ff), a lead byte without its follower (c3 28), a cut
    // sequence (e2 82), a surrogate (ed a0 80), an overlong form (c0 af) and a stray continuation
    // byte (80). "short dword" has three bytes where its type suggests four, so the store must
    // keep the length as given and not derive it from the type.
    const Case cases[] = {
        {"text", REG_SZ, std::string("hello world\0", 12)},
        {"", REG_SZ, std::string("default value\0", 14)},
        {"no terminator", REG_SZ, "abc"},
        {"empty", REG_SZ, ""},
        {"escapes", REG_SZ, std::string("quote\" percent% back\\slash\nnew\ttab\r\x7f\0", 38)},
        {"utf8 \xc3\xa9t\xc3\xa9", REG_SZ, std::string("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5\0", 15)},
        {"not utf8", REG_SZ, Bytes({0xff, 0xc3, 0x28, 0xe2, 0x82, 0xed, 0xa0, 0x80, 0xc0, 0xaf, 0x80, 0})},
        {"expand", REG_EXPAND_SZ, std::string("%HOME%/music\0", 13)},
        {"multi", REG_MULTI_SZ, std::string("one\0two\0\0", 9)},
        {"dword", REG_DWORD, Bytes({0x78, 0x56, 0x34, 0x12})},
        {"short dword", REG_DWORD, Bytes({1, 2, 3})},
        {"qword", REG_QWORD, Bytes({1, 2, 3, 4, 5, 6, 7, 0x88})},
        {"binary", REG_BINARY, Bytes({0, 1, 0x7f, 0x80, 0xff, 0, 0})},
        {"empty binary", REG_BINARY, ""},
        {"none", REG_NONE, Bytes({9, 8})},
        {"big endian", REG_DWORD_BIG_ENDIAN, Bytes({0x12, 0x34, 0x56, 0x78})},
        {"odd type", 0xFFFFFFFFu, "x"},
        {"na\"me%with\nodd bytes \x01", REG_SZ, std::string("v\0", 2)},
    };
    // All values are stored before any is read back, so they have to live side by side in one key
    // and one file without disturbing each other.
    for (const Case& c : cases) ASSERT_EQ(Set(key_, c.name, c.type, c.data), ERROR_SUCCESS) << c.name;

    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) kwplat::reg::ForgetHivesForTesting();  // the second pass reads the file
        for (const Case& c : cases) {
            DWORD type = 0;
            std::string data;
            ASSERT_EQ(Get(key_, c.name, &type, &data), ERROR_SUCCESS) << c.name;
            EXPECT_EQ(type, c.type) << c.name;
            EXPECT_EQ(data, c.data) << c.name << " pass " << pass;
        }
    }
    // The file is plain text that a person can read and diff.
    std::string text = ReadFile(HiveFile());
    EXPECT_NE(text.find("key \"Software\\Vantorel\\Test\"\n"), std::string::npos);
    // A dword is written as a number, not as its bytes: 78 56 34 12 is little-endian for
    // 0x12345678. In quoted text a zero byte appears as %00, as the next line checks.
    EXPECT_NE(text.find("value \"dword\" dword 0x12345678\n"), std::string::npos);
    EXPECT_NE(text.find("value \"multi\" multi_sz \"one%00two%00%00\"\n"), std::string::npos);
}

TEST_F(Registry, SizeQueriesShortBuffersAndStringTerminators) {
    ASSERT_EQ(Set(key_, "s", REG_SZ, std::string("abcd\0", 5)), ERROR_SUCCESS);
    // "raw" and "bin" hold the same three bytes and differ only in type, so the cases below show
    // that the type decides whether a terminator is added.
    ASSERT_EQ(Set(key_, "raw", REG_SZ, "xyz"), ERROR_SUCCESS);
    ASSERT_EQ(Set(key_, "bin", REG_BINARY, "xyz"), ERROR_SUCCESS);

    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExA(key_, "s", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 5u);  // the terminator counts

    char buf[16];
    std::memset(buf, '#', sizeof buf);
    // Three bytes are too few for the stored five. The call fails but still reports 5, so a caller
    // can allocate that much and try again.
    size = 3;
    EXPECT_EQ(RegQueryValueExA(key_, "s", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 5u);

    // expect always spells out eight characters, because the check compares eight bytes of the
    // buffer and not just the part that was returned.
    struct Case {
        const char* name;
        DWORD bufferSize;
        const char* expect;  // buffer contents after the call, '#' untouched
        DWORD expectSize;
    };
    const Case cases[] = {
        {"s", 5, "abcd\0###", 5},
        {"raw", 3, "xyz#####", 3},   // no room: no terminator added
        {"raw", 4, "xyz\0####", 3},  // room: terminated, size stays the stored one
        {"bin", 8, "xyz#####", 3},   // binary values are never terminated
    };
    for (const Case& c : cases) {
        // Refilled before each case, so any byte that is no longer '#' was written by this call.
        // This catches a terminator placed beyond the given buffer size, as well as one that is
        // missing.
        std::memset(buf, '#', sizeof buf);
        size = c.bufferSize;
        ASSERT_EQ(RegQueryValueExA(key_, c.name, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS)
            << c.name;
        EXPECT_EQ(size, c.expectSize) << c.name;
        EXPECT_EQ(std::string(buf, 8), std::string(c.expect, 8)) << c.name << " in " << c.bufferSize;
    }

    EXPECT_EQ(RegQueryValueExA(key_, "missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // A buffer without a size can't be filled safely and is refused, although a size without a
    // buffer is a valid size query.
    EXPECT_EQ(RegQueryValueExA(key_, "s", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), nullptr),
              ERROR_INVALID_PARAMETER);
    // A null data pointer is an error only when the length says there is something to read; the
    // same call with length 0 stores an empty value.
    EXPECT_EQ(RegSetValueExA(key_, "null data", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
    EXPECT_EQ(RegSetValueExA(key_, "empty ok", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    // A null name and the empty name are the same default value.
    ASSERT_EQ(Set(key_, nullptr, REG_SZ, std::string("d\0", 2)), ERROR_SUCCESS);
    std::string data;
    EXPECT_EQ(Get(key_, "", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, std::string("d\0", 2));
}

TEST_F(Registry, KeysAreFoundWithoutRegardToCaseAndKeepTheirCase) {
    HKEY k = nullptr;
    DWORD disposition = 0;
    // One call creates Deep, Er and MixedCase. The disposition describes the last key of the path.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vantorel\\Test\\Deep\\Er\\MixedCase", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &k, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    ASSERT_EQ(Set(k, "Value", REG_SZ, std::string("v\0", 2)), ERROR_SUCCESS);
    RegCloseKey(k);

    // A single trailing backslash is accepted, unlike the leading and doubled ones in the table
    // further down.
    ASSERT_EQ(RegCreateKeyExA(key_, "DEEP\\er\\mixedcase\\", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    DWORD type = 0;
    std::string data;
    EXPECT_EQ(Get(k, "VALUE", &type, &data), ERROR_SUCCESS);
    RegCloseKey(k);

    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\VANTOREL\\test\\deep", 0, KEY_READ, &k), ERROR_SUCCESS);
    char name[32];
    DWORD size = sizeof name;
    // Enumerates the children of Deep, because a key's stored spelling shows in its parent's
    // listing and not through the path used to open it.
    ASSERT_EQ(RegEnumKeyExA(k, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Er");  // the case it was created with
    RegCloseKey(k);

    // Repeats the check from disk: the file must hold the spelling used at creation, and the
    // lookup must still ignore case after loading.
    kwplat::reg::ForgetHivesForTesting();
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\vantorel\\TEST\\deep\\ER", 0, KEY_READ, &k), ERROR_SUCCESS);
    size = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(k, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "MixedCase");
    RegCloseKey(k);

    struct Bad {
        const char* path;
        LONG expect;
    };
    // Must outlive the table below, which keeps only a pointer to its characters.
    const std::string longName(256, 'n');
    const Bad bad[] = {
        {"Missing", ERROR_FILE_NOT_FOUND},  {"Deep\\Missing", ERROR_FILE_NOT_FOUND},     {"\\Deep", ERROR_BAD_PATHNAME},
        {"Deep\\\\Er", ERROR_BAD_PATHNAME}, {longName.c_str(), ERROR_INVALID_PARAMETER},
    };
    for (const Bad& b : bad) {
        // Starts from a non-null junk value, so the check that k is null proves that the failing
        // open cleared the output handle.
        k = reinterpret_cast<HKEY>(1);
        EXPECT_EQ(RegOpenKeyExA(key_, b.path, 0, KEY_READ, &k), b.expect) << b.path;
        EXPECT_EQ(k, nullptr) << b.path;
    }
    // A refused create leaves nothing behind.
    EXPECT_EQ(RegCreateKeyA(key_, "New\\\\Bad", &k), ERROR_BAD_PATHNAME);
    // "New" is a valid first part of the refused path. Its absence shows that the whole path is
    // checked before any key is created.
    EXPECT_EQ(RegOpenKeyA(key_, "New", &k), ERROR_FILE_NOT_FOUND);
    // Nesting is bounded: the test key is 3 deep, so 509 more reach the limit of 512.
    std::string deep = "New";
    // "New" is the first level and the loop adds 508 more, which makes 509. With the three above
    // it that is exactly 512, so one further "\n" part is refused.
    for (int i = 1; i < 509; ++i) deep += "\\n";
    ASSERT_EQ(RegCreateKeyA(key_, deep.c_str(), &k), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(RegCreateKeyA(key_, (deep + "\\n").c_str(), &k), ERROR_INVALID_PARAMETER);
    kwplat::reg::ForgetHivesForTesting();
    ASSERT_EQ(RegOpenKeyA(key_, deep.c_str(), &k), ERROR_SUCCESS);  // the file holds it too
    RegCloseKey(k);
}

TEST_F(Registry, EnumerationAndKeyInformation) {
    // Created out of order and with mixed case on purpose. The expected order ignores case:
    // comparing plain bytes would put "Delta-longest" before "beta".
    for (const char* sub : {"beta", "Alpha", "gamma", "Delta-longest"}) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyA(key_, sub, &k), ERROR_SUCCESS);
        RegCloseKey(k);
    }
    ASSERT_EQ(Set(key_, "zeta", REG_DWORD, Bytes({1, 0, 0, 0})), ERROR_SUCCESS);
    ASSERT_EQ(Set(key_, "a-long-value-name", REG_BINARY, std::string(40, 'b')), ERROR_SUCCESS);
    ASSERT_EQ(Set(key_, "mid", REG_SZ, std::string("t\0", 2)), ERROR_SUCCESS);

    // Sub keys come in name order, values in the order they were created; both stay the same
    // after the store is read back from its file.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) kwplat::reg::ForgetHivesForTesting();
        std::vector<std::string> keys, values;
        char name[64];
        for (DWORD i = 0;; ++i) {
            // Set anew on every round, because the call replaces it with the length of the name.
            // Otherwise the next name would be offered a buffer only as long as the last one.
            DWORD size = sizeof name;
            LONG rc = RegEnumKeyExA(key_, i, name, &size, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS) break;
            ASSERT_EQ(rc, ERROR_SUCCESS);
            // The returned length leaves out the terminator, although the buffer must have room
            // for it.
            EXPECT_EQ(size, std::strlen(name));
            keys.push_back(name);
        }
        for (DWORD i = 0;; ++i) {
            DWORD size = sizeof name, type = 0;
            // Passes no data buffer and no data size, which is allowed: name and type can be
            // listed without fetching the contents.
            LONG rc = RegEnumValueA(key_, i, name, &size, nullptr, &type, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS) break;
            ASSERT_EQ(rc, ERROR_SUCCESS);
            values.push_back(name);
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "beta", "Delta-longest", "gamma"}));
        EXPECT_EQ(values, (std::vector<std::string>{"zeta", "a-long-value-name", "mid"}));
    }

    char small[5];
    DWORD size = sizeof small;
    // Index 2 is "Delta-longest", 13 characters against a buffer of 5. The indexes used from here
    // on follow the orders checked above.
    EXPECT_EQ(RegEnumKeyExA(key_, 2, small, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(RegEnumKeyA(key_, 0, small, 5), ERROR_MORE_DATA);  // "Alpha" needs 6 with its terminator
    char six[6];
    EXPECT_EQ(RegEnumKeyA(key_, 0, six, 6), ERROR_SUCCESS);
    EXPECT_STREQ(six, "Alpha");
    size = sizeof small;
    EXPECT_EQ(RegEnumValueA(key_, 1, small, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

    char name[64];
    BYTE data[8];
    DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
    // Here the name fits and only the data is too long: 40 bytes against 8. The call fails but
    // sets dataSize to the size needed.
    EXPECT_EQ(RegEnumValueA(key_, 1, name, &nameSize, nullptr, &type, data, &dataSize), ERROR_MORE_DATA);
    EXPECT_EQ(dataSize, 40u);
    // Both sizes are in-out arguments that the previous call changed, so they are restored before
    // the next one. Without this dataSize would claim 40 bytes for an 8-byte array.
    nameSize = sizeof name;
    dataSize = sizeof data;
    EXPECT_EQ(RegEnumValueA(key_, 0, name, &nameSize, nullptr, &type, data, &dataSize), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(dataSize, 4u);

    // The longest name lengths leave out the terminator, 13 for the sub key and 17 for the value,
    // so a caller must add one when sizing a buffer. The longest data size is a plain byte count.
    DWORD subKeys = 0, maxSubKey = 0, values = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(RegQueryInfoKeyA(key_, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values, &maxName,
                               &maxData, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 4u);
    EXPECT_EQ(maxSubKey, std::strlen("Delta-longest"));
    EXPECT_EQ(values, 3u);
    EXPECT_EQ(maxName, std::strlen("a-long-value-name"));
    EXPECT_EQ(maxData, 40u);
}

TEST_F(Registry, DeleteRules) {
    HKEY parent = nullptr, child = nullptr, other = nullptr;
    ASSERT_EQ(RegCreateKeyA(key_, "Parent\\Child", &child), ERROR_SUCCESS);
    // The create above returned a handle to Child alone, so Parent, which it made on the way,
    // needs an open of its own.
    ASSERT_EQ(RegOpenKeyA(key_, "Parent", &parent), ERROR_SUCCESS);
    ASSERT_EQ(Set(child, "v", REG_DWORD, Bytes({1, 0, 0, 0})), ERROR_SUCCESS);

    EXPECT_EQ(RegDeleteKeyA(key_, "Parent"), ERROR_ACCESS_DENIED);  // it has a sub key
    EXPECT_EQ(RegDeleteKeyA(key_, "Nothing"), ERROR_FILE_NOT_FOUND);
    // An empty sub key name means the key of the handle itself, here a root, and a root can't be
    // deleted.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(child, "absent"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueA(child, "v"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(child, "v"), ERROR_FILE_NOT_FOUND);

    // Deletes the key while child is still open on it, and with other letter case, to show that
    // open handles don't block a delete.
    ASSERT_EQ(RegDeleteKeyA(parent, "CHILD"), ERROR_SUCCESS);
    // The handle of a deleted key stays a handle, but every use of it fails.
    DWORD size = 0;
    EXPECT_EQ(Set(child, "v", REG_DWORD, Bytes({1, 0, 0, 0})), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryValueExA(child, "v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCreateKeyA(child, "Again", &other), ERROR_KEY_DELETED);
    // Closing has to work even for a deleted key, or its handle could never be released.
    EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);

    // The same call was refused above; it succeeds now because the only sub key is gone.
    EXPECT_EQ(RegDeleteKeyA(key_, "Parent"), ERROR_SUCCESS);
    kwplat::reg::ForgetHivesForTesting();
    EXPECT_EQ(RegOpenKeyA(key_, "Parent", &other), ERROR_FILE_NOT_FOUND);
    RegCloseKey(parent);
}

TEST_F(Registry, BadHandlesAndMissingRightsAreRefused) {
    HKEY closed = nullptr;
    // A null sub key name opens the same key again under a second handle, so closing it leaves
    // key_ usable.
    ASSERT_EQ(RegOpenKeyA(key_, nullptr, &closed), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    int local = 0;
    // Covers null, a handle already closed, the address of something that is no key, and two plain
    // numbers. The store has to recognise these without reading through them, since such a read
    // could crash or hit released memory.
    const HKEY bad[] = {nullptr, closed, reinterpret_cast<HKEY>(&local), reinterpret_cast<HKEY>(0x80000010u),
                        reinterpret_cast<HKEY>(static_cast<LONG_PTR>(-1))};
    for (HKEY k : bad) {
        HKEY out = nullptr;
        DWORD size = 0;
        char name[8];
        EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegOpenKeyA(k, "x", &out), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegCreateKeyA(k, "x", &out), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegQueryValueExA(k, "x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
        EXPECT_EQ(Set(k, "x", REG_BINARY, "x"), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegDeleteKeyA(k, "x"), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegDeleteValueA(k, "x"), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegEnumKeyA(k, 0, name, sizeof name), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegFlushKey(k), ERROR_INVALID_HANDLE);
    }
    // Closing a root succeeds without closing anything, so callers may treat roots and opened keys
    // alike.
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);  // the predefined roots stay usable
    EXPECT_EQ(RegFlushKey(key_), ERROR_SUCCESS);

    HKEY readOnly = nullptr, sub = nullptr;
    // Rights belong to the handle and not to the key: key_ may still write to the key that this
    // handle can only read.
    ASSERT_EQ(RegOpenKeyExA(key_, nullptr, 0, KEY_READ, &readOnly), ERROR_SUCCESS);
    EXPECT_EQ(Set(readOnly, "x", REG_BINARY, "x"), ERROR_ACCESS_DENIED);
    // The right that counts is the one on the parent handle. Asking only for read access to the
    // new key doesn't help.
    EXPECT_EQ(RegCreateKeyExA(readOnly, "Sub", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), ERROR_ACCESS_DENIED);
    RegCloseKey(readOnly);
}

TEST_F(Registry, OlderCallsUseTheDefaultValueOfASubKey) {
    // The length is given as 0, yet the whole text is stored: the call measures the string itself.
    // The reads below return 5, which is "text" plus its terminator. Missing keys on the path are
    // created.
    ASSERT_EQ(RegSetValueA(key_, "Old\\Style", REG_SZ, "text", 0), ERROR_SUCCESS);
    char buf[16];
    LONG size = sizeof buf;
    ASSERT_EQ(RegQueryValueA(key_, "Old\\Style", buf, &size), ERROR_SUCCESS);
    EXPECT_STREQ(buf, "text");
    EXPECT_EQ(size, 5);
    size = 2;
    EXPECT_EQ(RegQueryValueA(key_, "Old\\Style", buf, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 5);
    size = sizeof buf;
    // "Old" exists only because it was created on the way to "Style". A key without a default
    // value reads as empty text of size 1, the terminator, whereas a key that doesn't exist is an
    // error.
    ASSERT_EQ(RegQueryValueA(key_, "Old", buf, &size), ERROR_SUCCESS);  // no default value: empty text
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(size, 1);
    size = sizeof buf;
    EXPECT_EQ(RegQueryValueA(key_, "Nowhere", buf, &size), ERROR_FILE_NOT_FOUND);
    // The older call accepts only REG_SZ, even when the length fits the data.
    EXPECT_EQ(RegSetValueA(key_, "Old", REG_BINARY, "x", 1), ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, VolatileKeysLiveOnlyInThisProcess) {
    HKEY vol = nullptr, child = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(
        RegCreateKeyExA(key_, "Session", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &vol, &disposition),
        ERROR_SUCCESS);
    ASSERT_EQ(Set(vol, "pid", REG_DWORD, Bytes({1, 2, 3, 4})), ERROR_SUCCESS);
    // A lasting key below a volatile one would have no parent in the file, so the create is
    // refused.
    EXPECT_EQ(RegCreateKeyA(vol, "Lasting", &child), ERROR_CHILD_MUST_BE_VOLATILE);
    // Saves the hive after the volatile key was filled. This gives the next check a file written
    // while "Session" was in the tree.
    ASSERT_EQ(Set(key_, "persistent", REG_DWORD, Bytes({1, 0, 0, 0})), ERROR_SUCCESS);
    EXPECT_EQ(ReadFile(HiveFile()).find("Session"), std::string::npos);

    // Another process's save is read back without losing this process's volatile key.
    pid_t pid = fork();
    // The child leaves through _exit, so it runs neither the test framework's cleanup nor exit
    // handlers and doesn't flush output buffers copied from the parent. The exit status is its
    // only report.
    if (pid == 0) _exit(Set(key_, "from child", REG_DWORD, Bytes({2, 0, 0, 0})) == ERROR_SUCCESS ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    DWORD type = 0;
    std::string data;
    // No ForgetHivesForTesting here: the read itself has to notice that the file changed and load
    // it again. The next line then checks that the volatile value outlived that reload.
    EXPECT_EQ(Get(key_, "from child", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(Get(vol, "pid", &type, &data), ERROR_SUCCESS);
    RegCloseKey(vol);

    kwplat::reg::ForgetHivesForTesting();  // a new process: the volatile key is gone
    EXPECT_EQ(RegOpenKeyA(key_, "Session", &vol), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Get(key_, "persistent", &type, &data), ERROR_SUCCESS);
}

TEST_F(Registry, TheHivesAreSeparateFilesInTheStoreFolder) {
    // HKEY_CURRENT_USER is left out because the check below needs a hive in which "OnlyHere" was
    // never created.
    const HKEY roots[] = {HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE, HKEY_USERS};
    for (HKEY root : roots) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyA(root, "OnlyHere", &k), ERROR_SUCCESS);
        RegCloseKey(k);
    }
    for (const char* file : {"classes-root.txt", "local-machine.txt", "users.txt"})
        EXPECT_NE(ReadFile(dir_ + "/" + file).find("key \"OnlyHere\""), std::string::npos) << file;
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "OnlyHere", &k), ERROR_FILE_NOT_FOUND);

    // Without the variable the store lives under the XDG configuration folder.
    std::string config = kwtest::MakeTempDir("xdg");
    // The variable takes precedence, so it must be removed for the other location to apply. SetUp
    // sets it again for the next test.
    unsetenv("VANTOREL_REGISTRY_DIR");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // Writes to the root itself, as the fixture's key was created in the other folder. The store
    // changes location without ForgetHivesForTesting, so the folder isn't fixed at the first call.
    EXPECT_EQ(Set(HKEY_CURRENT_USER, "where", REG_DWORD, Bytes({1, 0, 0, 0})), ERROR_SUCCESS);
    EXPECT_TRUE(fs::exists(config + "/vantorel/registry/current-user.txt"));
}

TEST_F(Registry, HandWrittenFileIsRead) {
    // Closed before the file is replaced, and set to null so that TearDown doesn't close the
    // handle a second time.
    RegCloseKey(key_);
    key_ = nullptr;
    // Shows what a reader must accept beyond what the store writes: comments and blank lines
    // before the header, a key whose parent has no line of its own, and a repeated value name,
    // where the last one counts. An empty key name stands for the root, and type:9 carries a type
    // that has no word.
    WriteFile(HiveFile(),
              "# comment\n\nvantorel-registry 1\nkey \"\"\nvalue \"top\" dword 0x00000007\n"
              "key \"A\\B\"\nvalue \"s\" sz \"x%0ay\"\nvalue \"q\" qword 0x0000000100000002\n"
              "value \"n\" none hex:\nvalue \"t\" type:9 hex:0aff\nvalue \"s\" sz \"later wins\"\n");
    kwplat::reg::ForgetHivesForTesting();
    DWORD type = 0;
    std::string data;
    HKEY k = nullptr;
    ASSERT_EQ(Get(HKEY_CURRENT_USER, "top", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, Bytes({7, 0, 0, 0}));
    ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "a\\b", &k), ERROR_SUCCESS);
    ASSERT_EQ(Get(k, "S", &type, &data), ERROR_SUCCESS);
    // The text in the file is the exact content: no terminator is added when loading, so only the
    // ten visible characters are stored.
    EXPECT_EQ(data, "later wins");
    ASSERT_EQ(Get(k, "q", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_QWORD);
    // The number is turned back into little-endian bytes. The low half of 0x0000000100000002 gives
    // 02 00 00 00 and the high half 01 00 00 00.
    EXPECT_EQ(data, Bytes({2, 0, 0, 0, 1, 0, 0, 0}));
    ASSERT_EQ(Get(k, "t", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, 9u);
    EXPECT_EQ(data, Bytes({0x0a, 0xff}));
    RegCloseKey(k);
}

TEST_F(Registry, DamagedFileIsReportedAndSetAsideNotEmptiedInPlace) {
    RegCloseKey(key_);
    key_ = nullptr;
    // Each text breaks one rule, among them header, version, path, quoting, escapes, digit count,
    // type word, trailing text and line ends. Many have a valid line for key "A" before the fault.
    // Since "A" must not be found afterwards, a damaged file is rejected as a whole and not loaded
    // up to the error.
    const char* damaged[] = {
        "",
        "some other file\n",
        "vantorel-registry 2\n",
        "vantorel-registry 1\nkey \"A\\\\B\"\n",
        "vantorel-registry 1\nkey \"A\nvalue \"x\" sz \"y\"\n",
        "vantorel-registry 1\nkey \"A\"\nvalue \"x\" sz \"bad escape %zz\"\n",
        "vantorel-registry 1\nkey \"A\"\nvalue \"x\" sz \"cut %4\"\n",
        "vantorel-registry 1\nkey \"A\"\nvalue \"x\" dword 0x123\n",
        "vantorel-registry 1\nkey \"A\"\nvalue \"x\" binary hex:abc\n",
        "vantorel-registry 1\nkey \"A\"\nvalue \"x\" type:zz hex:\n",
        "vantorel-registry 1\nkey \"A\"\nvalue \"x\" float 1.5\n",
        "vantorel-registry 1\nkey \"A\"\nvalue \"x\" sz \"ok\" extra\n",
        "vantorel-registry 1\nkey \"A\"\ndelete \"x\"\n",
        "vantorel-registry 1\r\nkey \"A\"\r\n",
    };
    std::string deep = "vantorel-registry 1\nkey \"";
    // Builds a path of 100000 levels, far above the limit of 512. The reader has to refuse it like
    // any other damage and must not run out of stack on it.
    for (size_t i = 0; i < 100000; ++i) deep += i ? "\\k" : "k";
    deep += "\"\n";
    std::vector<std::string> all(std::begin(damaged), std::end(damaged));
    all.push_back(deep);
    for (const std::string& text : all) {
        // Removes the copy set aside in the previous round, so that finding exactly one afterwards
        // means this round made it.
        for (const auto& name : FilesStartingWith(dir_, "current-user.txt.corrupt")) fs::remove(dir_ + "/" + name);
        WriteFile(HiveFile(), text);
        kwplat::reg::ForgetHivesForTesting();
        // Only the start goes into failure messages, as the deep path is about 200000 characters
        // long.
        const std::string shown = text.substr(0, 80);

        ::testing::internal::CaptureStderr();
        HKEY k = nullptr;
        // Opening a key is what makes the store load the file, so the report on stderr has to
        // appear within this call. The caller itself only sees a missing key.
        EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "A", &k), ERROR_FILE_NOT_FOUND) << shown;
        std::string report = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(report.find(HiveFile()), std::string::npos) << shown;

        auto kept = FilesStartingWith(dir_, "current-user.txt.corrupt-");
        ASSERT_EQ(kept.size(), 1u) << shown;
        // The kept copy must match byte for byte so that a person can still recover data from it.
        // With the original name gone as well, the file was moved and not copied.
        EXPECT_EQ(ReadFile(dir_ + "/" + kept[0]), text);
        EXPECT_FALSE(fs::exists(HiveFile())) << shown;
    }
    // The hive starts afresh and saves normally.
    EXPECT_EQ(Set(HKEY_CURRENT_USER, "fresh", REG_DWORD, Bytes({1, 0, 0, 0})), ERROR_SUCCESS);
    kwplat::reg::ForgetHivesForTesting();
    DWORD type = 0;
    std::string data;
    EXPECT_EQ(Get(HKEY_CURRENT_USER, "fresh", &type, &data), ERROR_SUCCESS);
}

// A save that never reaches its rename (the process dies there) leaves the old content.
TEST_F(Registry, CrashMidSaveKeepsTheOldContent) {
    ASSERT_EQ(Set(key_, "state", REG_SZ, std::string("old\0", 4)), ERROR_SUCCESS);
    const std::string before = ReadFile(HiveFile());

    pid_t pid = fork();
    if (pid == 0) {
        // Installed in the child only, so the parent's own saves are unaffected. The hook runs
        // after the temporary file is created and before it replaces the hive, as the checks on
        // both files below show.
        kwplat::reg::SetSaveHookForTesting([](const char*) { _exit(7); });
        Set(key_, "state", REG_SZ, std::string("new\0", 4));
        _exit(0);  // not reached when the hook ran
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Status 7 can only come from the hook. A status of 0 would mean that the save finished and
    // the test proved nothing.
    ASSERT_EQ(WEXITSTATUS(status), 7);  // it died inside the save
    EXPECT_EQ(FilesStartingWith(dir_, "current-user.txt.tmp-").size(), 1u);
    EXPECT_EQ(ReadFile(HiveFile()), before);

    // Drops the tree in memory, so the value below has to come from the file.
    kwplat::reg::ForgetHivesForTesting();
    DWORD type = 0;
    std::string data;
    ASSERT_EQ(Get(key_, "state", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, std::string("old\0", 4));
    // The next save clears the leftover.
    ASSERT_EQ(Set(key_, "state", REG_SZ, std::string("newer\0", 6)), ERROR_SUCCESS);
    EXPECT_TRUE(FilesStartingWith(dir_, "current-user.txt.tmp-").empty());
    EXPECT_TRUE(FilesStartingWith(dir_, "current-user.txt.corrupt").empty());
}

// A process killed at an arbitrary point while it saves again and again leaves a file that
// reads back whole, holding one of the values it wrote.
TEST_F(Registry, ProcessKilledWhileSavingLeavesAWholeFile) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        // Runs until killed. Each text is one repeated letter plus a terminator, and both letter
        // and length change with i: 1001 times 'b', then 1002 times 'c'. A file mixed from two
        // saves would show up as a second letter or a wrong end.
        for (int i = 1;; ++i) {
            std::string text(static_cast<size_t>(1000 + i % 5000), static_cast<char>('a' + i % 26));
            text += '\0';
            if (Set(key_, "big", REG_SZ, text) != ERROR_SUCCESS) _exit(1);
            // Reports after the third finished save, so the parent never kills the child before a
            // value exists.
            if (i == 3 && write(ready[1], "r", 1) != 1) _exit(1);
        }
    }
    // With the parent's write end closed, the read below returns 0 if the child dies early, where
    // it would otherwise wait forever.
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Being ended by the signal shows that the child was still in its loop; a failed Set would
    // have made it exit with 1.
    ASSERT_TRUE(WIFSIGNALED(status));

    kwplat::reg::ForgetHivesForTesting();
    ::testing::internal::CaptureStderr();
    DWORD type = 0;
    std::string data;
    ASSERT_EQ(Get(key_, "big", &type, &data), ERROR_SUCCESS);
    // Empty stderr means the file loaded without a damage report.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The shortest text the child can write is 1000 letters plus the terminator.
    ASSERT_GE(data.size(), 1001u);
    EXPECT_EQ(data.back(), '\0');
    // The first byte that differs from the first letter must be the terminator at the very end.
    // For 1001 letters 'b' and a terminator the size is 1002 and the position found is 1001.
    EXPECT_EQ(data.find_first_not_of(data[0]), data.size() - 1);
    EXPECT_TRUE(FilesStartingWith(dir_, "current-user.txt.corrupt").empty());
}

TEST_F(Registry, SeveralProcessesWritingLoseNothing) {
    constexpr int kProcesses = 4;
    constexpr int kValues = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        // Children use the key_ they inherited through the fork. Each change must start from what
        // the others saved last, because writing back an older tree would drop their values.
        if (pid == 0) {
            for (int i = 0; i < kValues; ++i) {
                std::string name = Numbered("p%d_%d", p, i);
                std::string sub = Numbered("Proc%d\\Item%d", p, i);
                HKEY k = nullptr;
                // Every failing step has its own exit code, so the status tells which call was
                // refused.
                if (Set(key_, name.c_str(), REG_DWORD, Bytes({p, i, 0, 0})) != ERROR_SUCCESS) _exit(1);
                if (RegCreateKeyA(key_, sub.c_str(), &k) != ERROR_SUCCESS) _exit(2);
                RegCloseKey(k);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    // This process writes at the same time.
    for (int i = 0; i < kValues; ++i)
        ASSERT_EQ(Set(key_, Numbered("parent_%d", i).c_str(), REG_BINARY, "x"), ERROR_SUCCESS);
    // All children must have finished before counting, or values still being written would look
    // lost.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // Checked first through this process's tree (refreshed from the file), then from disk.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) kwplat::reg::ForgetHivesForTesting();
        DWORD values = 0, subKeys = 0;
        ASSERT_EQ(RegQueryInfoKeyA(key_, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                                   nullptr, nullptr, nullptr),
                  ERROR_SUCCESS);
        // Four children and the parent write 40 values each, 200 in all. There are only four
        // direct sub keys, since the Item keys lie one level further down, under each Proc key.
        EXPECT_EQ(values, static_cast<DWORD>((kProcesses + 1) * kValues));
        EXPECT_EQ(subKeys, static_cast<DWORD>(kProcesses));
        for (int p = 0; p < kProcesses; ++p) {
            for (int i = 0; i < kValues; ++i) {
                DWORD type = 0;
                std::string data;
                std::string name = Numbered("p%d_%d", p, i);
                ASSERT_EQ(Get(key_, name.c_str(), &type, &data), ERROR_SUCCESS) << name;
                EXPECT_EQ(data, Bytes({p, i, 0, 0}));
                HKEY k = nullptr;
                std::string sub = Numbered("Proc%d\\Item%d", p, i);
                ASSERT_EQ(RegOpenKeyA(key_, sub.c_str(), &k), ERROR_SUCCESS) << sub;
                RegCloseKey(k);
            }
        }
    }
}

}  // namespace

// A write group saves each changed hive once at its end, with every value of the group; the
// file on disk keeps the old content until then, so a crash inside the group (or inside its
// one save) leaves the old store whole.
TEST_F(Registry, WriteGroupSavesOnceAtItsEndAndKeepsTheOldFileUntilThen) {
    ASSERT_EQ(Set(key_, "before", REG_SZ, std::string("old\0", 4)), ERROR_SUCCESS);
    const std::string before = ReadFile(HiveFile());
    // Static so that the lambda can count without capturing, as the hook takes a plain function.
    // It keeps its value when the test is repeated in one process, hence the reset below.
    static int saves;
    saves = 0;
    kwplat::reg::SetSaveHookForTesting([](const char*) { ++saves; });

    RegBeginWriteGroup();
    RegBeginWriteGroup();  // nested: only the outermost end saves
    for (int i = 0; i < 300; ++i) ASSERT_EQ(Set(key_, Numbered("v%d", i).c_str(), REG_SZ, "x"), ERROR_SUCCESS);
    ASSERT_EQ(Set(key_, "before", REG_SZ, std::string("new\0", 4)), ERROR_SUCCESS);
    DWORD type = 0;
    std::string data;
    ASSERT_EQ(Get(key_, "v299", &type, &data), ERROR_SUCCESS);  // this process sees its changes at once
    EXPECT_EQ(RegEndWriteGroup(), ERROR_SUCCESS);
    EXPECT_EQ(saves, 0);
    // Ending the inner group succeeds but writes nothing: more than 300 changes are visible to
    // this process while the file is still the old one.
    EXPECT_EQ(ReadFile(HiveFile()), before);

    EXPECT_EQ(RegEndWriteGroup(), ERROR_SUCCESS);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(RegEndWriteGroup(), static_cast<LONG>(ERROR_INVALID_FUNCTION));  // no group open

    kwplat::reg::ForgetHivesForTesting();
    ASSERT_EQ(Get(key_, "before", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, std::string("new\0", 4));
    ASSERT_EQ(Get(key_, "v0", &type, &data), ERROR_SUCCESS);

    // Outside a group every change is durable on its own again.
    ASSERT_EQ(Set(key_, "after", REG_SZ, "y"), ERROR_SUCCESS);
    // The counter was at 1 after the group, so exactly one save was made for this single change.
    EXPECT_EQ(saves, 2);
}

// A value written back as it already is costs no save (settings written unchanged at every
// start and exit would otherwise flush the disk each time); a new type or new bytes still do,
// and what another process reads is the same either way.
TEST_F(Registry, RewritingAValueUnchangedSavesNothing) {
    // Stored before the hook is installed, so this first save isn't counted.
    ASSERT_EQ(Set(key_, "same", REG_SZ, std::string("abc\0", 4)), ERROR_SUCCESS);
    static int saves;
    saves = 0;
    kwplat::reg::SetSaveHookForTesting([](const char*) { ++saves; });
    const std::string before = ReadFile(HiveFile());
    ASSERT_EQ(Set(key_, "same", REG_SZ, std::string("abc\0", 4)), ERROR_SUCCESS);
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(ReadFile(HiveFile()), before);
    struct Case {
        DWORD type;
        std::string data;
    };
    // The cases build on each other, each compared with what the one before it stored: first SZ
    // becomes EXPAND_SZ, then abc becomes abd, then the terminator is dropped. Changing their
    // order would make a case differ in more than one respect.
    const Case changes[] = {{REG_EXPAND_SZ, std::string("abc\0", 4)},  // type only
                            {REG_EXPAND_SZ, std::string("abd\0", 4)},  // data only
                            {REG_EXPAND_SZ, std::string("abd", 3)}};    // length only
    for (const Case& c : changes) {
        const int was = saves;
        ASSERT_EQ(Set(key_, "same", c.type, c.data), ERROR_SUCCESS);
        EXPECT_EQ(saves, was + 1);
        kwplat::reg::ForgetHivesForTesting();  // as another process sees the file
        DWORD type = 0;
        std::string data;
        ASSERT_EQ(Get(key_, "same", &type, &data), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(data, c.data);
    }
    kwplat::reg::SetSaveHookForTesting(nullptr);
}

// Another process that writes while a group is open waits for the group's one save and then
// adds its change to the new file: nothing of either is lost.
TEST_F(Registry, WriteGroupHoldsOtherProcessesBackAndLosesNothing) {
    RegBeginWriteGroup();
    // The group needs a pending change in this hive, so that the child below has something to wait
    // for.
    ASSERT_EQ(Set(key_, "grouped", REG_SZ, "g"), ERROR_SUCCESS);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(go[1]);
        char c;
        if (read(go[0], &c, 1) != 1) _exit(3);
        // The fork copied the open group into the child. Forgetting the hives makes it behave like
        // a process of its own, whose Set has to wait for the lock and then save by itself, since
        // the child never ends a group.
        kwplat::reg::ForgetHivesForTesting();
        _exit(Set(key_, "other", REG_SZ, "o") == ERROR_SUCCESS ? 0 : 4);
    }
    close(go[0]);
    ASSERT_EQ(write(go[1], "x", 1), 1);
    close(go[1]);
    usleep(100 * 1000);  // give the child time to block on the hive lock
    int status = 0;
    // With WNOHANG a result of 0 means the child hasn't exited yet. Had its write gone through
    // during the group, its process id would come back here.
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);  // still waiting for the group
    // Saves the group's change and lets the child go on; only after this may the parent wait
    // without WNOHANG, or both would wait for each other.
    EXPECT_EQ(RegEndWriteGroup(), ERROR_SUCCESS);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    kwplat::reg::ForgetHivesForTesting();
    DWORD type = 0;
    std::string data;
    // Both values must be in the one file: the child was blocked before the group's save, so it
    // had to read the new content before adding its own value.
    EXPECT_EQ(Get(key_, "grouped", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(Get(key_, "other", &type, &data), ERROR_SUCCESS);
}
