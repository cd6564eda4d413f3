// Tests of web pages and mail: product-information addresses from settings (escaped, an unusable
// host refused), addresses and files handed to a fake opener as single arguments, mail through
// a fake composer with the caller's window re-enabled, and the paths without those programs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/foundation/tests/fakeopener.h"
#include "kernel/foundation/webmail.h"
#include "platform/registry.h"
#include "platform/window.h"

namespace {

// Drives the web page and mail calls with settings written to the current user's registry and with
// fakes in place of the desktop programs. After the calls a test compares the recorded argument
// lists word for word, so an argument split at a space or shell character would show. Settings
// outlive a single test: whoever writes one removes it again, and tests that expect a default
// address rely on that. A null value deletes the setting, which is how the defaults are brought
// back.
void SetShared(const char* name, const char* value) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vantorel\\Shared Information", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    if (value) {
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                       static_cast<DWORD>(std::strlen(value) + 1));
    } else {
        RegDeleteValueA(key, name);
    }
    RegCloseKey(key);
}

// Passes a small place number through the address parameter, so the call must tell numbers from
// real text pointers before reading any characters.
const char* Place(UINT_PTR place) {
    return reinterpret_cast<const char*>(place);
}

}  // namespace

TEST(WebPages, PlacesFromSettings) {
    // Both settings are removed first, since a left-over host or product name would change the
    // default addresses below.
    SetShared(KW_SETTING_WEBHOST, nullptr);
    SetShared(KW_SETTING_ENCODER, nullptr);
    const struct {
        UINT_PTR place;
        const char* address;
    } defaults[] = {
        {101, "https://www.vantorel.example/productinfo.asp?Place=News"},
        {102, "https://www.vantorel.example/productinfo.asp?Place=FAQ"},
        {103, "https://www.vantorel.example/productinfo.asp?Place=Support"},
        {104, "https://www.vantorel.example/productinfo.asp?Place=Home"},
        {105, "https://www.vantorel.example/productinfo.asp?Product=Vantorel%20Encoder"},
    };
    for (const auto& d : defaults) EXPECT_EQ(d.address, Internet_PlaceAddress(d.place)) << d.place;

    SetShared(KW_SETTING_WEBHOST, "shop.maker.test");
    SetShared(KW_SETTING_ENCODER, "Ultra & Co/2?x=1#y");
    // Everything that has a meaning in an address is escaped: the space becomes %20, & becomes
    // %26, / becomes %2F, ? becomes %3F, = becomes %3D and # becomes %23.
    EXPECT_EQ("https://shop.maker.test/productinfo.asp?Product=Ultra%20%26%20Co%2F2%3Fx%3D1%23y",
              Internet_PlaceAddress(105));
    // A host that is more than a host name is refused rather than opened.
    for (const char* host : {"evil.test/x?", "a b", "-x", "host:8080@other", ""}) {
        SetShared(KW_SETTING_WEBHOST, host);
        // An empty host counts as not set and gives the default address; the other four give an
        // empty address.
        EXPECT_EQ(host[0] ? "" : "https://www.vantorel.example/productinfo.asp?Place=Home", Internet_PlaceAddress(104))
            << host;
    }
    SetShared(KW_SETTING_WEBHOST, nullptr);
    SetShared(KW_SETTING_ENCODER, nullptr);
}

TEST(WebPages, OpenedWithTheDesktopOpener) {
    FakeOpeners fake({"xdg-open"});
    // A result above 32 means the page was handed over; the failures in these tests give 2 and 31.
    EXPECT_GT(Internet_BrowseWebPage(nullptr, Place(103)), 32);
    EXPECT_GT(Internet_BrowseWebPage(nullptr, "https://example.test/a b;$(id)"), 32);
    EXPECT_GT(Internet_BrowseWebPage(nullptr, "/home/u/My Song.trd"), 32);
    EXPECT_GT(Internet_BrowseWebPage(nullptr, "-rel;ative.txt"), 32);  // a relative file is made absolute
    // Empty and null addresses fail before an opener is started, which is why only four calls are
    // recorded below.
    EXPECT_EQ(2, Internet_BrowseWebPage(nullptr, ""));
    EXPECT_EQ(2, Internet_BrowseWebPage(nullptr, nullptr));
    const auto calls = fake.Calls();
    ASSERT_EQ(4u, calls.size());
    EXPECT_EQ((std::vector<std::string>{"xdg-open", "https://www.vantorel.example/productinfo.asp?Place=Support"}),
              calls[0]);
    EXPECT_EQ((std::vector<std::string>{"xdg-open", "https://example.test/a b;$(id)"}), calls[1]);
    EXPECT_EQ((std::vector<std::string>{"xdg-open", "/home/u/My Song.trd"}), calls[2]);
    // The leading slash keeps a file name that begins with a dash from being read as an option of
    // the opener.
    EXPECT_EQ('/', calls[3][1][0]);
    EXPECT_NE(std::string::npos, calls[3][1].find("/-rel;ative.txt"));
}

TEST(WebPages, NoOpenerNoPage) {
    FakeOpeners fake({});
    EXPECT_EQ(31, Internet_BrowseWebPage(nullptr, Place(101)));
}

TEST(Mail, ComposedByTheDesktopComposer) {
    FakeOpeners fake({"xdg-email"});
    SetShared(KW_SETTING_FEEDBACK, nullptr);
    HWND window = CreateWindowExA(0, "Static", "owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(S_OK, Internet_MailFile(window, "/tmp/mix 1.wav", "mix 1.wav", "My mix; $(id)"));
    EXPECT_TRUE(IsWindowEnabled(window));
    // The SMTP: prefix is removed before the address is passed on, and the recipient's name does
    // not appear among the arguments.
    EXPECT_EQ(S_OK, Internet_SendMail(window, "Hello", "Ann", "SMTP:ann@example.test"));
    // The subject of 300 characters arrives cut to 254, and the recipient is the default one
    // because the setting was removed above.
    EXPECT_EQ(S_OK, Internet_SendFeedback(nullptr, std::string(300, 's').c_str()));
    // Addresses that could be taken for options or several recipients are refused.
    for (const char* bad : {"", "-x@example.test", "a@b.test,c@d.test", "no-at-sign", "a b@c.test", "a@b.test\n"})
        EXPECT_EQ(E_FAIL, Internet_SendMail(window, "x", "x", bad)) << bad;
    const auto calls = fake.Calls();
    // Three calls for three accepted mails: none of the refused addresses reached the composer.
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ((std::vector<std::string>{"xdg-email", "--subject", "My mix; $(id)", "--attach", "/tmp/mix 1.wav"}),
              calls[0]);
    EXPECT_EQ((std::vector<std::string>{"xdg-email", "--subject", "Hello", "ann@example.test"}), calls[1]);
    EXPECT_EQ((std::vector<std::string>{"xdg-email", "--subject", std::string(254, 's'), "feedback@vantorel.example"}),
              calls[2]);
    DestroyWindow(window);
}

// The first fake lives in its own scope, so it is gone before the second one is set up.
TEST(Mail, FailuresOfTheComposerAndNoComposer) {
    {
        FakeOpeners failing({"xdg-email"}, 4);
        EXPECT_EQ(E_FAIL, Internet_SendMail(nullptr, "x", "x", "a@b.test"));
    }
    FakeOpeners none({"xdg-open"});  // a browser but no composer
    EXPECT_EQ(E_FAIL, Internet_MailFile(nullptr, "/tmp/a.wav", "a.wav", "x"));
    EXPECT_EQ(E_FAIL, Internet_SendFeedback(nullptr, "x"));
    // Mail does not fall back on the browser opener when the composer is absent.
    EXPECT_TRUE(none.Calls().empty());
}
