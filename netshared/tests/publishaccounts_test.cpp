// Accounts of the publishing providers: the by-name operations and their result codes, the
// current-account index as accounts come and go, the record round trip through the settings
// with sealed passwords, the id list keeping the records in step, the record's room, stored
// passwords that cannot be opened (kept and reported), the desktop's keyring on a session bus
// started by the test, and the external object the providers' pages call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <memory>

#include <algorithm>
#include <string>
#include <vector>

#include "netshared/neterrors.h"
#include "netshared/publishaccounts.h"
#include "netshared/secretservice.h"
#include "netshared/webexternal.h"
#include "testing/testenv.h"

namespace {

class PublishSettings : public ::testing::Test {
protected:
    void SetUp() override {
        root = kwtest::MakeTempDir("publish");
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        ASSERT_EQ(KwMetric_Open(&settings, "PublishAccountsTest", 0x40000, "KwPublish"), S_OK);
        ASSERT_EQ(KwMetric_OpenSubKey(&idKey, settings, kPublishProvidersSubKey), S_OK);
        for (LONG n = 1; n <= 1 + kPublishMaxAccountRecords; ++n) KwDeleteMetric(idKey, n, KWMETRIC_STRING);
        KwDeleteMetric(idKey, kPublishRecordFormat, KWMETRIC_STRING);
        shown.clear();
        PublishAccounts_ShowError = [](const char* text) { shown.push_back(text); };
    }
    void TearDown() override {
        if (idKey) KwMetric_Close(idKey);
        if (settings) KwMetric_Close(settings);
    }
    std::string Record(LONG n) {
        std::vector<char> buf(kPublishRecordMax);
        if (KwGetMetricStringEx(idKey, n, buf.data(), static_cast<DWORD>(buf.size()), "", FALSE) <= 0) return "";
        return buf.data();
    }

    std::string root;
    HKWMETRIC settings = nullptr;
    HKWMETRIC idKey = nullptr;
    static std::vector<std::string> shown;
};
std::vector<std::string> PublishSettings::shown;

PublishProvider Provider(const char* id, std::vector<const char*> names) {
    PublishProvider p;
    p.id = id;
    p.longName = std::string("Long ") + id;
    for (const char* n : names) EXPECT_EQ(PublishProvider_AddAccount(&p, n), S_OK) << n;
    return p;
}

TEST(PublishAccounts, ByNameOperationsAndReaders) {
    PublishProvider p = Provider("acme", {"alice"});
    EXPECT_EQ(p.currentAccount, 0) << "the first account becomes current";
    EXPECT_EQ(PublishProvider_AddAccount(&p, "ALICE"), KWNET_E_ACCOUNTEXISTS) << "names differ only in case";
    EXPECT_EQ(PublishProvider_AddAccount(&p, "bob"), S_OK);
    EXPECT_EQ(p.currentAccount, 0) << "a later account does not take over";
    EXPECT_EQ(PublishProvider_AccountCount(p), 2);

    EXPECT_EQ(PublishProvider_SetCurrentAccount(&p, "BOB"), S_OK);
    EXPECT_STREQ(PublishProvider_CurrentAccountName(p), "bob");
    EXPECT_EQ(PublishProvider_SetCurrentAccount(&p, "carol"), KWNET_E_NOTFOUND);
    EXPECT_EQ(PublishProvider_DeleteAccount(&p, "carol"), KWNET_E_NOTFOUND);
    EXPECT_EQ(PublishProvider_SetAccountPassword(&p, "carol", "x"), KWNET_E_NOTFOUND);
    EXPECT_EQ(PublishProvider_SetAccountUrl(&p, "carol", "x"), KWNET_E_NOTFOUND);
    EXPECT_EQ(PublishProvider_SetAccountMediaRestrictions(&p, "carol", "x"), KWNET_E_NOTFOUND);

    // Empty values read as their markers, an empty password as empty text.
    EXPECT_STREQ(PublishProvider_AccountUrl(p, "alice"), "NO URL");
    EXPECT_STREQ(PublishProvider_AccountMediaRestrictions(p, "alice"), "NO MEDIA RESTRICTIONS");
    EXPECT_STREQ(PublishProvider_AccountPassword(p, "alice"), "");
    EXPECT_EQ(PublishProvider_SetAccountUrl(&p, "Alice", "https://acme/alice"), S_OK);
    EXPECT_STREQ(PublishProvider_AccountUrl(p, "alice"), "https://acme/alice");
    EXPECT_STREQ(PublishProvider_AccountName(p, 1), "bob");
    EXPECT_EQ(PublishProvider_AccountName(p, 2), nullptr);
    EXPECT_EQ(PublishProvider_AccountUrl(p, "nobody"), nullptr);
}

TEST(PublishAccounts, CurrentIndexAfterDelete) {
    struct Case {
        int current;
        const char* removed;
        int expected;
    };
    // Accounts a, b, c: an index at or after the removed one moves down when it is above 0.
    const Case cases[] = {
        {2, "a", 1}, {2, "c", 1}, {2, "b", 1}, {1, "c", 1}, {1, "b", 0}, {0, "a", 0}, {0, "b", 0},
    };
    for (const Case& c : cases) {
        PublishProvider p = Provider("x", {"a", "b", "c"});
        p.currentAccount = c.current;
        EXPECT_EQ(PublishProvider_DeleteAccount(&p, c.removed), S_OK);
        EXPECT_EQ(p.currentAccount, c.expected) << c.current << " minus " << c.removed;
    }
    PublishProvider p = Provider("x", {"only"});
    EXPECT_EQ(PublishProvider_DeleteAccount(&p, "ONLY"), S_OK);
    EXPECT_EQ(p.currentAccount, -1);
    EXPECT_EQ(PublishProvider_CurrentAccountName(p), nullptr);
}

TEST_F(PublishSettings, AccountsRoundTripWithSealedPasswords) {
    ASSERT_EQ(PublishProviderList_StoreIds(settings, {"acme", "beta"}), S_OK);
    EXPECT_EQ(Record(1), "acme|beta|");
    EXPECT_EQ(Record(2), "acme|");
    EXPECT_EQ(Record(3), "beta|");

    PublishProvider p = Provider("ACME", {"alice", "bob"});
    PublishProvider_SetAccountPassword(&p, "alice", "hunter2");
    PublishProvider_SetAccountMediaRestrictions(&p, "bob", "<mr/>");
    PublishProvider_SetCurrentAccount(&p, "bob");
    ASSERT_EQ(PublishProvider_SaveAccounts(settings, p), S_OK);

    const std::string stored = Record(2);
    EXPECT_EQ(stored.find("hunter2"), std::string::npos) << stored;
    EXPECT_EQ(stored.rfind("ACME|2|bob|alice|s1:", 0), 0u) << stored;
    EXPECT_NE(stored.find("|NO MEDIA RESTRICTIONS|NO URL|bob|s1:"), std::string::npos) << stored;
    EXPECT_NE(stored.find("|<mr/>|NO URL|"), std::string::npos) << stored;
    EXPECT_EQ(Record(3), "beta|") << "another provider's record is untouched";

    struct stat st {};
    ASSERT_EQ(stat((root + "/data/Publish Providers/account.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    PublishProvider back;
    back.id = "acme";
    back.accounts.push_back({"stale", "", "", ""});
    ASSERT_EQ(PublishProvider_LoadAccounts(settings, &back), S_OK);
    ASSERT_EQ(PublishProvider_AccountCount(back), 2);
    EXPECT_STREQ(PublishProvider_AccountPassword(back, "alice"), "hunter2");
    EXPECT_STREQ(PublishProvider_AccountPassword(back, "bob"), "") << "an empty password comes back empty";
    EXPECT_STREQ(PublishProvider_AccountMediaRestrictions(back, "bob"), "<mr/>");
    EXPECT_STREQ(PublishProvider_AccountUrl(back, "alice"), "NO URL");
    EXPECT_STREQ(PublishProvider_CurrentAccountName(back), "bob");

    // Removing every account stores the id alone; loading it gives none.
    PublishProvider_DeleteAccount(&p, "alice");
    PublishProvider_DeleteAccount(&p, "bob");
    ASSERT_EQ(PublishProvider_SaveAccounts(settings, p), S_OK);
    EXPECT_EQ(Record(2), "ACME|");
    ASSERT_EQ(PublishProvider_LoadAccounts(settings, &back), S_OK);
    EXPECT_EQ(PublishProvider_AccountCount(back), 0);
    EXPECT_EQ(back.currentAccount, -1);
}

TEST_F(PublishSettings, LoadFaults) {
    ASSERT_EQ(PublishProviderList_StoreIds(settings, {"acme"}), S_OK);
    PublishProvider p;
    p.id = "acme";
    // The current account named by the record is not among its accounts.
    KwSetMetricString(idKey, 2, "acme|1|ghost|alice|plain|NO MEDIA RESTRICTIONS|NO URL|");
    EXPECT_EQ(PublishProvider_LoadAccounts(settings, &p), KWNET_E_NOTFOUND);
    // A plain password of a record written before passwords were protected is taken over and
    // sealed at once; a sealed one that was tampered with is not taken, but kept and reported.
    KwSetMetricString(idKey, 2, "acme|2|alice|alice|plain|NO MEDIA RESTRICTIONS|NO URL|bob|s1:AAAAAAAA|m|u|");
    ASSERT_EQ(PublishProvider_LoadAccounts(settings, &p), S_OK);
    EXPECT_STREQ(PublishProvider_AccountPassword(p, "alice"), "plain");
    EXPECT_STREQ(PublishProvider_AccountPassword(p, "bob"), "");
    EXPECT_EQ(Record(2).rfind("acme|2|alice|alice|s1:", 0), 0u) << Record(2);
    EXPECT_NE(Record(2).find("|bob|s1:AAAAAAAA|m|u|"), std::string::npos) << Record(2);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("'bob'"), std::string::npos) << shown[0];
    // A count larger than the groups that follow.
    KwSetMetricString(idKey, 2, "acme|3|alice|alice|pw|m|u|");
    EXPECT_TRUE(FAILED(PublishProvider_LoadAccounts(settings, &p)));
    // A provider without a record can neither load anything nor be saved.
    PublishProvider other = Provider("other", {"x"});
    EXPECT_EQ(PublishProvider_LoadAccounts(settings, &other), S_OK);
    EXPECT_EQ(PublishProvider_AccountCount(other), 0);
    PublishProvider_AddAccount(&other, "x");
    EXPECT_EQ(PublishProvider_SaveAccounts(settings, other), KWNET_E_NOTFOUND);
}

TEST_F(PublishSettings, IdListKeepsRecordsInStep) {
    ASSERT_EQ(PublishProviderList_StoreIds(settings, {"x", "y", "z"}), S_OK);
    KwSetMetricString(idKey, 3, "y|1|u|u|pw|m|l|");
    KwSetMetricString(idKey, 4, "z|1|v|v|pw|m|l|");
    // y goes, z closes up to setting 2, w gets a new record.
    ASSERT_EQ(PublishProviderList_StoreIds(settings, {"Z", "w"}), S_OK);
    EXPECT_EQ(Record(1), "Z|w|");
    EXPECT_EQ(Record(2), "z|1|v|v|pw|m|l|");
    EXPECT_EQ(Record(3), "w|");
    EXPECT_EQ(Record(4), "");
    // An empty list deletes nothing.
    ASSERT_EQ(PublishProviderList_StoreIds(settings, {}), S_OK);
    EXPECT_EQ(Record(2), "z|1|v|v|pw|m|l|");
    // Limits of the stored list.
    EXPECT_EQ(PublishProviderList_StoreIds(settings, {std::string(300, 'a')}), E_INVALIDARG);
    EXPECT_EQ(PublishProviderList_StoreIds(settings, {"a|b"}), E_INVALIDARG);
}

TEST_F(PublishSettings, RecordRoomAndFieldLimits) {
    ASSERT_EQ(PublishProviderList_StoreIds(settings, {"acme"}), S_OK);
    PublishProvider p = Provider("acme", {});
    // Each group is about 570 characters: 130 accounts pass the record's room.
    for (int i = 0; i < 130; ++i) {
        const std::string name = "user" + std::to_string(i);
        PublishProvider_AddAccount(&p, name.c_str());
        PublishProvider_SetAccountUrl(&p, name.c_str(), std::string(259, 'u').c_str());
        PublishProvider_SetAccountMediaRestrictions(&p, name.c_str(), std::string(259, 'm').c_str());
    }
    const std::string before = Record(2);
    EXPECT_EQ(PublishProvider_SaveAccounts(settings, p), E_OUTOFMEMORY);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "No more room for adding accounts");
    EXPECT_EQ(Record(2), before) << "a refused save leaves the stored record";

    struct Case {
        const char* what;
        std::string name, url;
    };
    const Case cases[] = {
        {"url past its buffer", "a", std::string(260, 'u')},
        {"name past its buffer once escaped", std::string(200, '|'), ""},
    };
    for (const Case& c : cases) {
        shown.clear();
        PublishProvider q = Provider("acme", {});
        q.accounts.push_back({c.name, "", c.url, ""});
        q.currentAccount = 0;
        EXPECT_EQ(PublishProvider_SaveAccounts(settings, q), E_INVALIDARG) << c.what;
        EXPECT_EQ(shown.size(), 1u) << c.what << ": refused with a message";
    }
    EXPECT_EQ(Record(2), before);
}

TEST_F(PublishSettings, SeparatorsInFieldsRoundTrip) {
    ASSERT_EQ(PublishProviderList_StoreIds(settings, {"acme", "beta"}), S_OK);
    PublishProvider p = Provider("acme", {});
    PublishProvider_AddAccount(&p, "al|ice");
    PublishProvider_AddAccount(&p, "bob%7C");
    PublishProvider_SetAccountUrl(&p, "al|ice", "https://x/|y");
    PublishProvider_SetAccountMediaRestrictions(&p, "bob%7C", "<a>|</a>");
    PublishProvider_SetAccountPassword(&p, "al|ice", "p|w");
    PublishProvider_SetCurrentAccount(&p, "bob%7C");
    ASSERT_EQ(PublishProvider_SaveAccounts(settings, p), S_OK);
    PublishProvider back = Provider("acme", {});
    ASSERT_EQ(PublishProvider_LoadAccounts(settings, &back), S_OK);
    ASSERT_EQ(PublishProvider_AccountCount(back), 2);
    EXPECT_STREQ(PublishProvider_AccountName(back, 0), "al|ice");
    EXPECT_STREQ(PublishProvider_AccountName(back, 1), "bob%7C");
    EXPECT_STREQ(PublishProvider_CurrentAccountName(back), "bob%7C");
    EXPECT_STREQ(PublishProvider_AccountUrl(back, "al|ice"), "https://x/|y");
    EXPECT_STREQ(PublishProvider_AccountPassword(back, "al|ice"), "p|w");
    EXPECT_STREQ(PublishProvider_AccountMediaRestrictions(back, "bob%7C"), "<a>|</a>");
    // The other provider's record is untouched.
    EXPECT_EQ(Record(3), "beta|");
}

TEST_F(PublishSettings, HundredAndFirstRecordRefusedAloud) {
    // 101 one-character ids: short enough joined, one too many for the record settings.
    std::vector<std::string> ids;
    for (int c = 33; ids.size() < 101; ++c)
        if (c != '|') ids.push_back(std::string(1, static_cast<char>(c)));
    EXPECT_EQ(PublishProviderList_StoreIds(settings, ids), E_INVALIDARG);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("100"), std::string::npos) << shown[0];
    EXPECT_EQ(Record(1), "") << "nothing stored";
    ids.pop_back();
    EXPECT_EQ(PublishProviderList_StoreIds(settings, ids), S_OK);
}

TEST_F(PublishSettings, SealedTextsDifferAndNeedTheKey) {
    std::string a, b, back;
    ASSERT_TRUE(AccountSecret_Seal("secret", &a));
    ASSERT_TRUE(AccountSecret_Seal("secret", &b));
    EXPECT_NE(a, b) << "every seal takes a fresh nonce";
    EXPECT_EQ(a.find('|'), std::string::npos);
    ASSERT_TRUE(AccountSecret_Unseal(a, &back));
    EXPECT_EQ(back, "secret");
    // Another user's data folder has another key.
    setenv("XDG_DATA_HOME", (root + "/other").c_str(), 1);
    EXPECT_FALSE(AccountSecret_Unseal(a, &back));
    // A key file others can read is not used.
    const std::string key = root + "/other/Publish Providers/account.key";
    ASSERT_EQ(chmod(key.c_str(), 0644), 0);
    EXPECT_FALSE(AccountSecret_Seal("x", &back));
}

// The stored password field of an account in a record (id|count|current|then groups of four).
std::string SealedField(const std::string& record, const std::string& name) {
    std::vector<std::string> f;
    for (size_t pos = 0; pos <= record.size();) {
        const size_t bar = std::min(record.find('|', pos), record.size());
        f.push_back(record.substr(pos, bar - pos));
        pos = bar + 1;
    }
    for (size_t i = 3; i + 1 < f.size(); i += 4)
        if (f[i] == name) return f[i + 1];
    return "";
}

// A stored password that cannot be opened (damaged, sealed with another key, of an unknown
// kind, in the clear after protection, or behind an unusable key file) reads as empty, is
// reported to the user, and is kept as it was stored through the next save. A key file that
// cannot be used refuses to seal new passwords aloud, and is never replaced.
TEST_F(PublishSettings, PasswordsThatCannotBeOpenedAreKeptAndReported) {
    const std::string keyFile = root + "/data/Publish Providers/account.key";
    enum Damage { ChangedChar, CutShort, KeyLost, KeyRecreated, UnknownKind, ClearText, KeyShared, KeyLink, KeyShort };
    struct Case {
        const char* what;
        Damage damage;
        bool keyUnusable;  // new passwords cannot be sealed either
        const char* told;  // in what the user is told
    };
    const Case cases[] = {
        {"one character changed", ChangedChar, false, "'alice'"},
        {"cut short", CutShort, false, "'alice'"},
        {"key file lost", KeyLost, false, "another key"},
        {"key file made anew", KeyRecreated, false, "another key"},
        {"unknown kind", UnknownKind, false, "does not know"},
        {"clear text in a protected record", ClearText, false, "in the clear"},
        {"key file others can read", KeyShared, true, "read by other users"},
        {"key file is a link", KeyLink, true, "is a link"},
        {"key file of 5 bytes", KeyShort, true, "5 bytes"},
    };
    for (const Case& c : cases) {
        unlink(keyFile.c_str());
        ASSERT_EQ(PublishProviderList_StoreIds(settings, {"acme"}), S_OK);
        PublishProvider p = Provider("acme", {"alice"});
        PublishProvider_SetAccountPassword(&p, "alice", "hunter2");
        ASSERT_EQ(PublishProvider_SaveAccounts(settings, p), S_OK) << c.what;
        std::string field = SealedField(Record(2), "alice");
        ASSERT_EQ(field.rfind("s1:", 0), 0u) << c.what;
        switch (c.damage) {
            case ChangedChar:
                field[field.size() / 2] = field[field.size() / 2] == 'A' ? 'B' : 'A';
                break;
            case CutShort:
                field.resize(field.size() - 8);
                break;
            case KeyLost:
                unlink(keyFile.c_str());
                break;
            case KeyRecreated: {
                unlink(keyFile.c_str());
                FILE* f = fopen(keyFile.c_str(), "wb");
                fwrite(std::string(32, '\x5a').data(), 1, 32, f);
                fclose(f);
                chmod(keyFile.c_str(), 0600);
                break;
            }
            case UnknownKind:
                field = "z9:" + field.substr(3);
                break;
            case ClearText:
                field = "hunter2";
                break;
            case KeyShared:
                chmod(keyFile.c_str(), 0644);
                break;
            case KeyLink: {
                const std::string real = root + "/real.key";
                rename(keyFile.c_str(), real.c_str());
                ASSERT_EQ(symlink(real.c_str(), keyFile.c_str()), 0);
                break;
            }
            case KeyShort:
                ASSERT_EQ(truncate(keyFile.c_str(), 5), 0);
                break;
        }
        const std::string stored = "acme|1|alice|alice|" + field + "|NO MEDIA RESTRICTIONS|NO URL|";
        KwSetMetricString(idKey, 2, stored.c_str());
        shown.clear();
        PublishProvider back = Provider("acme", {});
        ASSERT_EQ(PublishProvider_LoadAccounts(settings, &back), S_OK) << c.what;
        EXPECT_STREQ(PublishProvider_AccountPassword(back, "alice"), "") << c.what;
        ASSERT_EQ(shown.size(), 1u) << c.what;
        EXPECT_NE(shown[0].find(c.told), std::string::npos) << c.what << ": " << shown[0];
        EXPECT_EQ(Record(2), stored) << c.what << ": loading changes nothing";
        // Loading again tells nothing new.
        ASSERT_EQ(PublishProvider_LoadAccounts(settings, &back), S_OK);
        EXPECT_EQ(shown.size(), 1u) << c.what;

        // A save keeps the value as it was, never an empty password in its place.
        PublishProvider_SetAccountUrl(&back, "alice", "https://acme/alice");
        ASSERT_EQ(PublishProvider_SaveAccounts(settings, back), S_OK) << c.what;
        EXPECT_EQ(SealedField(Record(2), "alice"), field) << c.what;
        // A new account's password needs the key file: refused aloud when it is unusable.
        PublishProvider_AddAccount(&back, "bob");
        PublishProvider_SetAccountPassword(&back, "bob", "pw");
        const std::string before = Record(2);
        shown.clear();
        EXPECT_EQ(SUCCEEDED(PublishProvider_SaveAccounts(settings, back)), !c.keyUnusable) << c.what;
        if (c.keyUnusable) {
            ASSERT_EQ(shown.size(), 1u) << c.what;
            EXPECT_NE(shown[0].find("account.key"), std::string::npos) << shown[0];
            EXPECT_EQ(Record(2), before) << c.what;
        } else {
            EXPECT_EQ(SealedField(Record(2), "bob").rfind("s1:", 0), 0u) << c.what;
            EXPECT_EQ(SealedField(Record(2), "alice"), field) << c.what;
        }
        // The unusable key file is left as the user has it.
        if (c.damage == KeyShort) {
            struct stat st {};
            ASSERT_EQ(stat(keyFile.c_str(), &st), 0);
            EXPECT_EQ(st.st_size, 5);
        }
        // Setting the password anew replaces the kept value.
        if (!c.keyUnusable) {
            PublishProvider_SetAccountPassword(&back, "alice", "new one");
            ASSERT_EQ(PublishProvider_SaveAccounts(settings, back), S_OK);
            PublishProvider again = Provider("acme", {});
            ASSERT_EQ(PublishProvider_LoadAccounts(settings, &again), S_OK);
            EXPECT_STREQ(PublishProvider_AccountPassword(again, "alice"), "new one") << c.what;
        }
        chmod(keyFile.c_str(), 0600);
        unlink(keyFile.c_str());
    }
}

// A session bus and a keyring of the test's own: dbus-daemon with no service activation, and
// gnome-keyring-daemon unlocked with a password given on its input.
class SessionKeyring {
public:
    // keyring: false for a bus alone, whose keyring StartKeyring starts later.
    explicit SessionKeyring(const std::string& dir, bool keyring = true) {
        const std::string config = dir + "/bus.conf";
        FILE* f = fopen(config.c_str(), "w");
        fprintf(f,
                "<busconfig><type>session</type><listen>unix:dir=%s</listen><auth>EXTERNAL</auth>"
                "<policy context='default'><allow send_destination='*' eavesdrop='true'/><allow eavesdrop='true'/>"
                "<allow own='*'/></policy></busconfig>",
                dir.c_str());
        fclose(f);
        int out[2];
        // Close-on-exec: a daemon must not hold the other end of its own pipe.
        if (pipe2(out, O_CLOEXEC) != 0) return;
        bus_ = Spawn({"dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + config}, -1, out[1]);
        close(out[1]);
        char line[512] = "";
        FILE* in = fdopen(out[0], "r");
        if (bus_ > 0 && fgets(line, sizeof line, in)) {
            address_ = line;
            while (!address_.empty() && address_.back() == '\n') address_.pop_back();
        }
        fclose(in);
        if (address_.empty()) return;
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        if (keyring) StartKeyring();
    }
    void StartKeyring() {
        if (address_.empty()) return;
        int input[2];
        if (pipe2(input, O_CLOEXEC) != 0) return;
        keyring_ = Spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, input[0], -1);
        close(input[0]);
        if (write(input[1], "test keyring", 12) != 12) keyring_ = -1;
        close(input[1]);
        // Up when the keyring owns its name on the bus.
        const std::string ask =
            "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
            "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'";
        for (int i = 0; i < 400 && keyring_ > 0 && !up_; ++i) {
            up_ = system(ask.c_str()) == 0;
            if (!up_) usleep(25000);
        }
    }
    ~SessionKeyring() {
        Stop();
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    bool Up() const { return up_; }
    // Ends both daemons; the bus address stays, naming a bus that no longer answers.
    void Stop() {
        for (pid_t* p : {&keyring_, &bus_}) {
            if (*p > 0) {
                kill(*p, SIGTERM);
                waitpid(*p, nullptr, 0);
                *p = -1;
            }
        }
    }

private:
    static pid_t Spawn(const std::vector<std::string>& args, int in, int out) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (in >= 0) dup2(in, 0);
            if (out >= 0) dup2(out, 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            if (out < 0) dup2(null, 1);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }
    pid_t bus_ = -1, keyring_ = -1;
    std::string address_;
    bool up_ = false;
};

// What an independent tool finds in the keyring for an account.
std::string KeyringLookup(const std::string& account) {
    FILE* p = popen(("secret-tool lookup provider acme account " + account + " 2>/dev/null").c_str(), "r");
    if (!p) return "";
    char buf[256] = "";
    const size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    return std::string(buf, n);
}

// With a session keyring the password is kept there and the record holds no secret; an account
// deleted takes its entry along; a keyring that stops answering leaves the value kept and the
// user told. Without a bus the record seals the password (the round trip above).
TEST_F(PublishSettings, PasswordsInTheSessionKeyring) {
    if (system("command -v dbus-daemon gnome-keyring-daemon secret-tool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no dbus-daemon, gnome-keyring-daemon or secret-tool here";
    SessionKeyring keyring(kwtest::MakeTempDir("keyring"));
    ASSERT_TRUE(keyring.Up());
    ASSERT_EQ(PublishProviderList_StoreIds(settings, {"acme"}), S_OK);
    PublishProvider p = Provider("acme", {"alice", "bob"});
    PublishProvider_SetAccountPassword(&p, "alice", "hunter2");
    PublishProvider_SetAccountPassword(&p, "bob", "swordfish");
    ASSERT_EQ(PublishProvider_SaveAccounts(settings, p), S_OK);
    const std::string record = Record(2);
    EXPECT_EQ(SealedField(record, "alice"), "k1:") << record;
    EXPECT_EQ(SealedField(record, "bob"), "k1:") << record;
    EXPECT_EQ(record.find("hunter2"), std::string::npos);
    EXPECT_EQ(KeyringLookup("alice"), "hunter2");
    EXPECT_EQ(KeyringLookup("bob"), "swordfish");
    PublishProvider back = Provider("acme", {});
    ASSERT_EQ(PublishProvider_LoadAccounts(settings, &back), S_OK);
    EXPECT_STREQ(PublishProvider_AccountPassword(back, "alice"), "hunter2");
    EXPECT_STREQ(PublishProvider_AccountPassword(back, "bob"), "swordfish");
    EXPECT_TRUE(shown.empty());

    PublishProvider_DeleteAccount(&back, "bob");
    ASSERT_EQ(PublishProvider_SaveAccounts(settings, back), S_OK);
    EXPECT_EQ(KeyringLookup("bob"), "");
    EXPECT_EQ(KeyringLookup("alice"), "hunter2");

    // The keyring stops answering: the value is kept, the user told, and a save keeps it.
    keyring.Stop();
    const std::string kept = Record(2);
    PublishProvider later = Provider("acme", {});
    ASSERT_EQ(PublishProvider_LoadAccounts(settings, &later), S_OK);
    EXPECT_STREQ(PublishProvider_AccountPassword(later, "alice"), "");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("keyring did not answer"), std::string::npos) << shown[0];
    ASSERT_EQ(PublishProvider_SaveAccounts(settings, later), S_OK);
    EXPECT_EQ(Record(2), kept);
}

// One case of the test below, run by it in a process of its own (the desktop's bus connection is
// the process's, and each case starts its own bus): KW_LATE_KEYRING "bus" starts a bus without a
// keyring first, anything else names a bus that is not there yet.
TEST_F(PublishSettings, DISABLED_LateKeyringCase) {
    const char* which = getenv("KW_LATE_KEYRING");
    const bool busFirst = which && std::string(which) == "bus";
    ASSERT_EQ(PublishProviderList_StoreIds(settings, {"acme"}), S_OK);
    PublishProvider p = Provider("acme", {"alice"});
    std::unique_ptr<SessionKeyring> keyring;
    if (busFirst) {
        keyring = std::make_unique<SessionKeyring>(kwtest::MakeTempDir("keyring"), false);
    } else {
        const std::string early = kwtest::MakeTempDir("nokeyring");
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + early + "/bus").c_str(), 1);
    }
    std::string found;
    EXPECT_EQ(SecretService_Lookup("acme", "alice", &found), SecretLookup::NoAnswer);
    PublishProvider_SetAccountPassword(&p, "alice", "hunter2");
    ASSERT_EQ(PublishProvider_SaveAccounts(settings, p), S_OK);
    EXPECT_EQ(SealedField(Record(2), "alice").rfind("s1:", 0), 0u) << "sealed while no keyring answers";
    if (busFirst) {
        keyring->StartKeyring();
    } else {
        keyring = std::make_unique<SessionKeyring>(kwtest::MakeTempDir("keyring"));
    }
    ASSERT_TRUE(keyring->Up());
    PublishProvider_SetAccountPassword(&p, "alice", "swordfish");
    ASSERT_EQ(PublishProvider_SaveAccounts(settings, p), S_OK);
    EXPECT_EQ(SealedField(Record(2), "alice"), "k1:");
    EXPECT_EQ(KeyringLookup("alice"), "swordfish");
    PublishProvider back = Provider("acme", {});
    ASSERT_EQ(PublishProvider_LoadAccounts(settings, &back), S_OK);
    EXPECT_STREQ(PublishProvider_AccountPassword(back, "alice"), "swordfish");
    EXPECT_TRUE(shown.empty()) << shown.front();
}

// A keyring that starts only after the program first looked for one is reached by the next save
// and load (no failed connection is kept): started with its bus (no bus answered at first), or
// on a bus that was already there without it.
TEST(PublishKeyring, AKeyringThatAppearsLaterIsUsed) {
    if (system("command -v dbus-daemon gnome-keyring-daemon secret-tool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no dbus-daemon, gnome-keyring-daemon or secret-tool here";
    char self[4096] = "";
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    const std::string log = kwtest::MakeTempDir("latekeyring") + "/case.log";
    for (const char* which : {"nobus", "bus"}) {
        const std::string command = "KW_LATE_KEYRING=" + std::string(which) + " '" + self +
                                    "' --gtest_also_run_disabled_tests "
                                    "--gtest_filter=PublishSettings.DISABLED_LateKeyringCase >'" +
                                    log + "' 2>&1";
        const int status = system(command.c_str());
        std::ifstream in(log);
        const std::string output((std::istreambuf_iterator<char>(in)), {});
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << which << "\n" << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << which << "\n" << output;
    }
}

// ---- the pages' external object ----

struct FakeSite : IPublishExternalSite {
    PublishProvider* provider = nullptr;
    HWND dialog = nullptr;
    int reports = 0;
    std::vector<std::string> mails;
    HRESULT mailResult = S_OK;
    PublishProvider* CurrentProvider() override { return provider; }
    HWND OpenDialog() override { return dialog; }
    void ReportAccountCreated(const PublishProvider&) override { ++reports; }
    HRESULT ShowEmailWizard(HWND, const char* url, const char* to, const char* subject, const char* message) override {
        mails.push_back(std::string(url) + "," + to + "," + subject + "," + message);
        return mailResult;
    }
};

VARIANT Text(const char16_t* text) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = SysAllocString(text);
    return v;
}

TEST(PublishExternal, PagesManageAccountsByDispatchId) {
    PublishProvider p = Provider("acme", {"alice"});
    FakeSite site;
    site.provider = &p;
    IKwWebBrowserExternal* ext = nullptr;
    ASSERT_EQ(PublishBrowserExternal_Create(&site, &ext), S_OK);
    IUnknown* unk = nullptr;
    ASSERT_EQ(ext->QueryInterface(IID_IKwWebBrowserExternal, reinterpret_cast<void**>(&unk)), S_OK);
    unk->Release();

    VARIANT created[2] = {Text(u"bob"), Text(u"the page's password")};
    EXPECT_EQ(PublishBrowserExternal_Invoke(ext, 1, created, 2), S_OK);
    EXPECT_STREQ(PublishProvider_AccountPassword(p, "bob"), kPublishNoPassword) << "the given password is not kept";
    EXPECT_EQ(site.reports, 1);
    // An existing name is not added again nor reported.
    VARIANT again[2] = {Text(u"BOB"), Text(u"x")};
    EXPECT_EQ(PublishBrowserExternal_Invoke(ext, 1, again, 2), S_OK);
    EXPECT_EQ(PublishProvider_AccountCount(p), 2);
    EXPECT_EQ(site.reports, 1);

    VARIANT bob = Text(u"bob"), ghost = Text(u"ghost");
    EXPECT_EQ(PublishBrowserExternal_Invoke(ext, 4, &bob, 1), S_OK);
    EXPECT_STREQ(PublishProvider_CurrentAccountName(p), "bob");
    EXPECT_EQ(PublishBrowserExternal_Invoke(ext, 4, &ghost, 1), S_OK) << "failures are only logged";
    EXPECT_EQ(PublishBrowserExternal_Invoke(ext, 5, &ghost, 1), S_OK);
    EXPECT_EQ(PublishBrowserExternal_Invoke(ext, 5, &bob, 1), S_OK);
    EXPECT_EQ(PublishProvider_AccountCount(p), 1);
    EXPECT_STREQ(PublishProvider_CurrentAccountName(p), "alice");

    VARIANT mail[4] = {Text(u"https://acme/f"), Text(u"a@b"), Text(u"Hi"), Text(u"Look")};
    EXPECT_EQ(PublishBrowserExternal_Invoke(ext, 6, mail, 4), S_OK);
    ASSERT_EQ(site.mails.size(), 1u);
    EXPECT_EQ(site.mails[0], "https://acme/f,a@b,Hi,Look");
    site.mailResult = E_FAIL;
    EXPECT_EQ(PublishBrowserExternal_Invoke(ext, 6, mail, 4), E_FAIL) << "the mail failure is returned";

    // No wizard open: ending one does nothing.
    EXPECT_EQ(PublishBrowserExternal_Invoke(ext, 2, nullptr, 0), S_OK);
    EXPECT_EQ(PublishBrowserExternal_Invoke(ext, 3, nullptr, 0), S_OK);
    EXPECT_EQ(PublishBrowserExternal_Invoke(ext, 7, nullptr, 0), KWNET_DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(PublishBrowserExternal_Invoke(ext, 4, nullptr, 0), KWNET_DISP_E_BADPARAMCOUNT);
    // Without a current provider nothing happens.
    site.provider = nullptr;
    EXPECT_EQ(PublishBrowserExternal_Invoke(ext, 1, created, 2), S_OK);
    EXPECT_EQ(site.reports, 1);

    for (VARIANT* v :
         {&created[0], &created[1], &again[0], &again[1], &bob, &ghost, &mail[0], &mail[1], &mail[2], &mail[3]})
        VariantClear(v);
    EXPECT_EQ(ext->Release(), 0u);
}

}  // namespace
