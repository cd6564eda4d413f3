// The page view against a server on 127.0.0.1: a page with title, text, image alt text,
// links, a noscript part and a form; the events of a navigation (announce, cancel, progress,
// complete); following links; url-encoded and multipart form posts; file: pages and the error
// navigation of a page that cannot be fetched, or that is an error, no page, or too large;
// very long pages cut; remote pages kept from local files; the address of a redirected page.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/controls.h"
#include "platform/pageview.h"
#include "testing/http/httpserver.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

using kwtest::HttpRequest;
using kwtest::HttpResponse;
using kwtest::HttpServer;

const char* kPage =
    "<html><head><title>Acme Loops</title><script>document.write('scripted');</script></head>"
    "<body><h1>Fresh loops</h1><p>Pick a <b>loop</b> below.</p>"
    "<img src='logo.gif' alt='Acme logo'>"
    "<p><a href='get.php?filename=Loop1.WAV'>Loop one</a> <a href='/next.html'>More</a></p>"
    "<noscript>Scripts are off.</noscript>"
    "<form action='/search' method='post'><input type='hidden' name='h' value='1'>"
    "<input type='text' name='q' value='drums'><input type='submit' value='Find'></form>"
    "<form action='/upload' method='post' enctype='multipart/form-data'>"
    "<input type='text' name='title' value='My song'><input type='submit' name='go' value='Send'></form>"
    "</body></html>";

struct Events : IPageViewEvents {
    void BeforeNavigate2(HWND, const char* url, const void* post, DWORD postSize, const char*, BOOL* cancel) override {
        navigations.push_back(url);
        posts.push_back(post ? std::string(static_cast<const char*>(post), postSize) : std::string());
        if (cancelContaining.size() && std::string(url).find(cancelContaining) != std::string::npos) *cancel = TRUE;
    }
    void DocumentComplete(HWND, const char* url) override { completed.push_back(url); }
    void ProgressChange(HWND, LONG progress, LONG max) override {
        if (progress > 0 && progress <= max) ++progressSteps;
    }
    std::vector<std::string> navigations, posts, completed;
    std::string cancelContaining;
    int progressSteps = 0;
};

bool PumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        kwtest::PumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string Text(HWND view, UINT msg) {
    std::vector<char> buf(8192);
    SendMessageA(view, msg, buf.size(), reinterpret_cast<LPARAM>(buf.data()));
    return buf.data();
}

class PageView : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(PageView_Register());
        server = std::make_unique<HttpServer>([](const HttpRequest& r) {
            HttpResponse resp;
            resp.headers.push_back({"Content-Type", "text/html"});
            if (r.target == "/index.html") {
                resp.body = kPage;
            } else if (r.target == "/error.html") {
                resp.status = 500;
                resp.body = "<html><head><title>Server Error</title></head><body>trace</body></html>";
            } else if (r.target == "/picture.png") {
                resp.headers[0].second = "image/png";
                resp.body = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(2000, '\x01');
            } else if (r.target == "/huge.html" || r.target == "/huge-nolength.html") {
                resp.body = "<html><body>";
                resp.fillBytes = 1024ull * 1024 * 1024;
                resp.contentLength = r.target == "/huge.html";
            } else if (r.target == "/trickle.html") {
                resp.body = "<html><body>" + std::string(600, 't');
                resp.chunk = 1;
                resp.chunkDelayMs = 1000;
            } else if (r.target == "/long.html") {
                resp.body = "<html><body><p>first</p>";
                for (int i = 0; i < 60000; ++i) resp.body += "w" + std::to_string(i) + " ";
                resp.body += "<p>last</p></body></html>";
            } else if (r.target == "/local.html") {
                resp.body = "<html><body><a href='file:///etc/passwd'>passwords</a> <a href='res://" +
                            std::string("/proc/self/exe") + "/106'>program page</a> <a href='/next.html'>More</a>" +
                            "<form action='file:///etc/passwd' method='post'><input type='submit' value='Go'></form>" +
                            "</body></html>";
            } else if (r.target == "/next.html") {
                resp.body = "<html><head><title>Next</title></head><body>Page two</body></html>";
            } else {
                resp.body = "<html><body>posted " + std::to_string(r.body.size()) + "</body></html>";
            }
            resp.chunk = 200;
            return resp;
        });
        view = CreateWindowExA(0, WC_PAGEVIEWA, "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                               nullptr, nullptr);
        ASSERT_NE(view, nullptr);
        SendMessageA(view, PVM_SETEVENTS, 0, reinterpret_cast<LPARAM>(&events));
    }
    void TearDown() override {
        DestroyWindow(view);
        server.reset();
    }
    void Open(const std::string& url) {
        const size_t before = events.completed.size();
        PageViewNavigate n{url.c_str(), nullptr, 0, nullptr};
        ASSERT_TRUE(SendMessageA(view, PVM_NAVIGATE, 0, reinterpret_cast<LPARAM>(&n)));
        ASSERT_TRUE(PumpUntil([&] { return events.completed.size() > before; }));
    }
    // The link whose text is given; its index, or -1.
    int FindLink(const std::string& text) {
        const int count = static_cast<int>(SendMessageA(view, PVM_GETLINKCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            PageViewLink l{};
            SendMessageA(view, PVM_GETLINK, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&l));
            if (text == l.text) return i;
        }
        return -1;
    }

    std::unique_ptr<HttpServer> server;
    HWND view = nullptr;
    Events events;
};

TEST_F(PageView, ShowsThePageAndAnnouncesNavigations) {
    Open(server->Url("/index.html"));
    EXPECT_EQ(Text(view, PVM_GETTITLE), "Acme Loops");
    const std::string text = Text(view, PVM_GETTEXT);
    for (const char* part :
         {"Fresh loops", "Pick a loop below.", "[Acme logo]", "Loop one", "Scripts are off.", "Find", "[drums]"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
    EXPECT_EQ(text.find("scripted"), std::string::npos);
    EXPECT_GT(events.progressSteps, 0);
    ASSERT_EQ(events.navigations.size(), 1u);
    PageViewLink l{};
    const int loop = FindLink("Loop one");
    ASSERT_GE(loop, 0);
    ASSERT_TRUE(SendMessageA(view, PVM_GETLINK, static_cast<WPARAM>(loop), reinterpret_cast<LPARAM>(&l)));
    EXPECT_EQ(std::string(l.url), server->Url("/get.php?filename=Loop1.WAV"));
    EXPECT_GT(l.rect.right, l.rect.left);
    const std::string shot = kwtest::ScreenshotDir("pageview") + "/pageview.png";
    EXPECT_TRUE(kwtest::SaveWindowPng(view, shot));

    // A cancelled navigation goes nowhere; a click on a link is announced first.
    events.cancelContaining = "get.php";
    const LPARAM at = MAKELPARAM((l.rect.left + l.rect.right) / 2, (l.rect.top + l.rect.bottom) / 2);
    SendMessageA(view, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageA(view, WM_LBUTTONUP, 0, at);
    ASSERT_TRUE(PumpUntil([&] { return events.navigations.size() == 2; }));
    EXPECT_EQ(events.navigations[1], server->Url("/get.php?filename=Loop1.WAV"));
    kwtest::PumpMessages();
    EXPECT_EQ(SendMessageA(view, PVM_BUSY, 0, 0), 0);
    EXPECT_EQ(Text(view, PVM_GETURL), server->Url("/index.html"));
    EXPECT_EQ(server->Requests().size(), 1u);

    // Following another link loads it.
    const size_t before = events.completed.size();
    ASSERT_TRUE(SendMessageA(view, PVM_FOLLOWLINK, static_cast<WPARAM>(FindLink("More")), 0));
    ASSERT_TRUE(PumpUntil([&] { return events.completed.size() > before; }));
    EXPECT_EQ(Text(view, PVM_GETTITLE), "Next");
}

TEST_F(PageView, FormsPostTheirFields) {
    Open(server->Url("/index.html"));
    // The submit buttons are children of the view: the first form, then the second.
    std::vector<HWND> buttons;
    for (HWND c = GetWindow(view, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char cls[32];
        GetClassNameA(c, cls, sizeof cls);
        if (std::string(cls) == "Button") buttons.push_back(c);
    }
    ASSERT_EQ(buttons.size(), 2u);
    size_t before = events.completed.size();
    SendMessageA(view, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(buttons[0]), BN_CLICKED),
                 reinterpret_cast<LPARAM>(buttons[0]));
    ASSERT_TRUE(PumpUntil([&] { return events.completed.size() > before; }));
    HttpRequest seen = server->Requests().back();
    EXPECT_EQ(seen.target, "/search");
    EXPECT_EQ(seen.body, "h=1&q=drums");
    EXPECT_EQ(seen.Header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(events.posts.back(), "h=1&q=drums");

    Open(server->Url("/index.html"));
    for (HWND c = GetWindow(view, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char cls[32];
        GetClassNameA(c, cls, sizeof cls);
        if (std::string(cls) == "Button") buttons.back() = c;
    }
    before = events.completed.size();
    SendMessageA(view, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(buttons.back()), BN_CLICKED),
                 reinterpret_cast<LPARAM>(buttons.back()));
    ASSERT_TRUE(PumpUntil([&] { return events.completed.size() > before; }));
    seen = server->Requests().back();
    EXPECT_EQ(seen.target, "/upload");
    EXPECT_EQ(seen.Header("content-type").rfind("multipart/form-data; boundary=", 0), 0u);
    EXPECT_NE(seen.body.find("name=\"title\"\r\n\r\nMy song\r\n"), std::string::npos) << seen.body;
    EXPECT_NE(seen.body.find("name=\"go\"\r\n\r\nSend\r\n"), std::string::npos);
}

TEST_F(PageView, FilePagesAndTheErrorNavigation) {
    const std::string dir = kwtest::MakeTempDir("pages");
    std::ofstream(dir + "/wait.htm")
        << "<html><head><title>Please wait, loading...</title></head><body>Wait</body></html>";
    Open("file://" + dir + "/wait.htm");
    EXPECT_EQ(Text(view, PVM_GETTITLE), "Please wait, loading...");
    // A page that cannot be fetched navigates to the error address, which an owner may take.
    events.cancelContaining = "shdoclc.dll";
    const size_t before = events.navigations.size();
    PageViewNavigate n{"https://127.0.0.1:1/nothing.html", nullptr, 0, nullptr};
    ASSERT_TRUE(SendMessageA(view, PVM_NAVIGATE, 0, reinterpret_cast<LPARAM>(&n)));
    ASSERT_TRUE(PumpUntil([&] { return events.navigations.size() == before + 2; }));
    EXPECT_NE(events.navigations.back().find("shdoclc.dll"), std::string::npos);
    EXPECT_EQ(Text(view, PVM_GETTITLE), "Please wait, loading...");
}

// Replies that are no page the view can show end in the error navigation, never as a page:
// a server error, a picture, a page of 1 GiB with and without its length (read no further
// than the view's limit: the process's memory stays far below the reply), and a page that
// trickles past the time limit (shortened for the test through the environment).
TEST_F(PageView, RepliesThatAreNoPageEndInTheErrorNavigation) {
    Open(server->Url("/next.html"));
    events.cancelContaining = "shdoclc.dll";
    const bool peakMeasured = kwtest::ResetPeakMemory();
    const unsigned long long base = kwtest::CurrentMemoryBytes();
    setenv("VANTOREL_NET_TIME_LIMIT_MS", "1500", 1);
    for (const char* path : {"/error.html", "/picture.png", "/huge.html", "/huge-nolength.html", "/trickle.html"}) {
        const size_t before = events.navigations.size();
        const size_t completed = events.completed.size();
        const std::string url = server->Url(path);
        PageViewNavigate n{url.c_str(), nullptr, 0, nullptr};
        ASSERT_TRUE(SendMessageA(view, PVM_NAVIGATE, 0, reinterpret_cast<LPARAM>(&n))) << path;
        ASSERT_TRUE(PumpUntil([&] { return events.navigations.size() == before + 2; })) << path;
        EXPECT_NE(events.navigations.back().find("shdoclc.dll"), std::string::npos) << path;
        EXPECT_EQ(events.completed.size(), completed) << path;
        EXPECT_EQ(Text(view, PVM_GETTITLE), "Next") << path;
        EXPECT_EQ(Text(view, PVM_GETURL), server->Url("/next.html")) << path;
    }
    unsetenv("VANTOREL_NET_TIME_LIMIT_MS");
    if (peakMeasured) {
        EXPECT_LT(kwtest::PeakMemoryBytes() - base, 256ull * 1024 * 1024);
    }
}

// A page of many words lays out no more than the view's limit: the first words are there, the
// last are not, and the view still paints.
TEST_F(PageView, AVeryLongPageIsCut) {
    Open(server->Url("/long.html"));
    std::vector<char> buf(4 * 1024 * 1024);
    const LRESULT length = SendMessageA(view, PVM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()));
    const std::string text(buf.data());
    EXPECT_NE(text.find("first"), std::string::npos);
    EXPECT_NE(text.find("w100"), std::string::npos);
    EXPECT_EQ(text.find("w59999"), std::string::npos);
    EXPECT_EQ(text.find("last"), std::string::npos);
    EXPECT_LT(length, 60000 * 6);
    RedrawWindow(view, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    EXPECT_TRUE(kwtest::SaveWindowPng(view, kwtest::ScreenshotDir("pageview") + "/long.png"));
}

// A paint draws only what its update area shows: a small area of a long page draws a word or
// two, the whole view no more than fits in it, and an area with no text none at all.
TEST_F(PageView, APaintDrawsOnlyWhatItsAreaShows) {
    Open(server->Url("/long.html"));
    UpdateWindow(view);
    RECT client;
    GetClientRect(view, &client);
    struct Case {
        const char* what;
        RECT area;
        size_t least, most;
    };
    // Words are at least a character wide and a line high: the view holds fewer than one per
    // 6 x 12 pixels.
    const size_t fits = static_cast<size_t>(client.right * client.bottom) / (6 * 12);
    const Case cases[] = {
        {"a small area", {0, 200, 40, 220}, 1, 4},
        {"the whole view", client, 100, fits},
        {"the left margin", {0, 200, 4, 400}, 0, 0},
    };
    for (const Case& c : cases) {
        InvalidateRect(view, &c.area, FALSE);
        UpdateWindow(view);
        const size_t painted = static_cast<size_t>(SendMessageA(view, PVM_GETPAINTED, 0, 0));
        EXPECT_GE(painted, c.least) << c.what;
        EXPECT_LE(painted, c.most) << c.what;
    }
}

// A page from the network reaches no local file and none of the program's own pages, by link
// or by form; its links to the network still work.
TEST_F(PageView, RemotePagesReachNoLocalFiles) {
    Open(server->Url("/local.html"));
    const size_t before = events.navigations.size();
    for (const char* text : {"passwords", "program page"}) {
        const int link = FindLink(text);
        ASSERT_GE(link, 0) << text;
        EXPECT_FALSE(SendMessageA(view, PVM_FOLLOWLINK, static_cast<WPARAM>(link), 0)) << text;
    }
    HWND button = nullptr;
    for (HWND c = GetWindow(view, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) button = c;
    ASSERT_NE(button, nullptr);
    SendMessageA(view, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED), reinterpret_cast<LPARAM>(button));
    kwtest::PumpMessages();
    EXPECT_EQ(events.navigations.size(), before);
    EXPECT_EQ(Text(view, PVM_GETURL), server->Url("/local.html"));
    EXPECT_EQ(Text(view, PVM_GETTEXT).find("root:"), std::string::npos);
    const size_t completed = events.completed.size();
    ASSERT_TRUE(SendMessageA(view, PVM_FOLLOWLINK, static_cast<WPARAM>(FindLink("More")), 0));
    ASSERT_TRUE(PumpUntil([&] { return events.completed.size() > completed; }));
    EXPECT_EQ(Text(view, PVM_GETTITLE), "Next");
}

// A redirect: the page shown keeps the address it came from, and https does not fall back to
// http.
TEST(PageViewRedirects, ThePageKeepsTheAddressItCameFrom) {
    ASSERT_TRUE(PageView_Register());
    const std::string dir = kwtest::MakeTempDir("pvtls");
    kwtest::TestAuthority ca;
    ASSERT_TRUE(kwtest::MakeTestAuthority(dir, &ca));
    setenv("VANTOREL_CA_BUNDLE", ca.caFile.c_str(), 1);
    HttpServer plain([](const HttpRequest&) {
        HttpResponse resp;
        resp.headers.push_back({"Content-Type", "text/html"});
        resp.body = "<html><head><title>Plain</title></head></html>";
        return resp;
    });
    HttpServer other(
        [](const HttpRequest&) {
            HttpResponse resp;
            resp.headers.push_back({"Content-Type", "text/html"});
            resp.body = "<html><head><title>Other</title></head></html>";
            return resp;
        },
        ca.certFile, ca.keyFile);
    HttpServer provider(
        [&](const HttpRequest& r) {
            HttpResponse resp;
            resp.status = 302;
            resp.headers.push_back({"Location", r.target == "/to-other" ? other.Url("/page") : plain.Url("/page")});
            return resp;
        },
        ca.certFile, ca.keyFile);
    HWND view =
        CreateWindowExA(0, WC_PAGEVIEWA, "", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240, nullptr, nullptr, nullptr, nullptr);
    Events events;
    events.cancelContaining = "shdoclc.dll";
    SendMessageA(view, PVM_SETEVENTS, 0, reinterpret_cast<LPARAM>(&events));
    const std::string toOther = provider.Url("/to-other");
    PageViewNavigate n{toOther.c_str(), nullptr, 0, nullptr};
    ASSERT_TRUE(SendMessageA(view, PVM_NAVIGATE, 0, reinterpret_cast<LPARAM>(&n)));
    ASSERT_TRUE(PumpUntil([&] { return !events.completed.empty(); }));
    EXPECT_EQ(Text(view, PVM_GETTITLE), "Other");
    EXPECT_EQ(Text(view, PVM_GETURL), other.Url("/page"));
    EXPECT_EQ(events.completed.back(), other.Url("/page"));

    const std::string toPlain = provider.Url("/to-plain");
    n.url = toPlain.c_str();
    ASSERT_TRUE(SendMessageA(view, PVM_NAVIGATE, 0, reinterpret_cast<LPARAM>(&n)));
    ASSERT_TRUE(PumpUntil([&] { return events.navigations.size() == 3; }));
    EXPECT_NE(events.navigations.back().find("shdoclc.dll"), std::string::npos);
    EXPECT_TRUE(plain.Requests().empty());
    EXPECT_EQ(Text(view, PVM_GETURL), other.Url("/page"));
    SendMessageA(view, PVM_SETEVENTS, 0, 0);
    DestroyWindow(view);
    unsetenv("VANTOREL_CA_BUNDLE");
}

}  // namespace
