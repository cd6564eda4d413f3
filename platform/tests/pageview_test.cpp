// The page view against a server on 127.0.0.1: a page with title, text, image alt text,
// links, a noscript part and a form; the events of a navigation (announce, cancel, progress,
// complete); following links; url-encoded and multipart form posts; file: pages and the error
// navigation of a page that cannot be fetched.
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
            if (r.target == "/index.html")
                resp.body = kPage;
            else if (r.target == "/next.html")
                resp.body = "<html><head><title>Next</title></head><body>Page two</body></html>";
            else
                resp.body = "<html><body>posted " + std::to_string(r.body.size()) + "</body></html>";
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

}  // namespace
