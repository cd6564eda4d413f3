// The clipboard within a process (ownership, blocks, text in both forms, registered formats,
// delayed rendering with its messages) and between two processes: this test program started
// again as a helper that reads or writes the same clipboard, with the owner rendering on demand.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clipboard.h"
#include "platform/memory.h"
#include "platform/src/clipboard_internal.h"
#include "platform/tests/win_log.h"
#include "testing/wintest.h"

extern char** environ;

namespace kwplat::clip {
const std::string& StoreDir();
}

namespace {

HGLOBAL Block(const void* p, size_t n) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, n);
    memcpy(GlobalLock(h), p, n);
    GlobalUnlock(h);
    return h;
}
HGLOBAL TextBlock(const std::string& s) { return Block(s.c_str(), s.size() + 1); }

std::string BlockText(HANDLE h) {
    if (!h) return "<null>";
    std::string s(static_cast<const char*>(GlobalLock(h)), GlobalSize(h));
    GlobalUnlock(h);
    return std::string(s.c_str());
}
std::u16string BlockWide(HANDLE h) {
    if (!h) return u"<null>";
    std::u16string s(static_cast<const char16_t*>(GlobalLock(h)), GlobalSize(h) / 2);
    GlobalUnlock(h);
    return std::u16string(s.c_str());
}

// An owner window that renders "rendered" on request and logs the clipboard messages.
std::string g_renderWith = "rendered";
UINT g_trelFormat = 0;
LRESULT OwnerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_RENDERFORMAT) SetClipboardData(UINT(wParam), TextBlock(g_renderWith));
    if (msg == WM_RENDERALLFORMATS) {
        EXPECT_TRUE(OpenClipboard(hwnd));
        EXPECT_TRUE(EmptyClipboard());
        SetClipboardData(g_trelFormat, TextBlock("at exit"));
        EXPECT_TRUE(CloseClipboard());
    }
    return wintest::LoggingProc(hwnd, msg, wParam, lParam);
}

HWND MakeOwner(const char* name) {
    wintest::RegisterOnce("ClipOwner", OwnerProc);
    HWND w = CreateWindowExA(0, "ClipOwner", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    wintest::Name(w, name);
    wintest::g_watch = {WM_RENDERFORMAT, WM_RENDERALLFORMATS, WM_DESTROYCLIPBOARD};
    wintest::TakeLog();
    return w;
}

std::vector<wintest::Entry> Log(std::initializer_list<std::pair<const char*, UINT>> l) {
    std::vector<wintest::Entry> out;
    for (auto& [who, m] : l) out.push_back(wintest::Entry{who, m});
    return out;
}

TEST(Clipboard, OpenIsExclusiveAndDataNeedsIt) {
    EXPECT_EQ(SetClipboardData(CF_TEXT, nullptr), nullptr);  // not open
    EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
    EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
    ASSERT_TRUE(OpenClipboard(nullptr));
    BOOL otherOpened = TRUE;
    std::thread([&] { otherOpened = OpenClipboard(nullptr); }).join();
    EXPECT_FALSE(otherOpened);
    EXPECT_TRUE(CloseClipboard());
    EXPECT_FALSE(CloseClipboard());
}

TEST(Clipboard, TextInBothFormsAndBlocksOwnedByTheClipboard) {
    struct Case {
        UINT set;
        bool wide;
    } cases[] = {{CF_TEXT, false}, {CF_UNICODETEXT, true}};
    for (const Case& c : cases) {
        ASSERT_TRUE(OpenClipboard(nullptr));
        ASSERT_TRUE(EmptyClipboard());
        DWORD seq = GetClipboardSequenceNumber();
        HGLOBAL h = c.wide ? Block(u"Grüße", sizeof(u"Grüße")) : TextBlock("Grüße");
        EXPECT_EQ(SetClipboardData(c.set, h), h);
        EXPECT_NE(GetClipboardSequenceNumber(), seq);
        EXPECT_EQ(GetClipboardData(c.set), h);  // the very block handed over
        EXPECT_EQ(BlockText(GetClipboardData(CF_TEXT)), "Grüße") << c.set;
        EXPECT_EQ(BlockWide(GetClipboardData(CF_UNICODETEXT)), u"Grüße") << c.set;
        EXPECT_EQ(CountClipboardFormats(), 3);  // the one set, and both other text forms
        EXPECT_EQ(EnumClipboardFormats(0), c.set);
        EXPECT_TRUE(CloseClipboard());
        EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
        EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
        EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
    }
    // Emptying drops everything (the blocks are freed by the clipboard: ASan would see a leak).
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
    EXPECT_EQ(EnumClipboardFormats(0), 0u);
    EXPECT_TRUE(CloseClipboard());
}

TEST(Clipboard, RegisteredFormats) {
    UINT a = RegisterClipboardFormatA("Vantorel TREL 3");
    EXPECT_GE(a, 0xC000u);
    EXPECT_EQ(RegisterClipboardFormatA("vantorel trel 3"), a);
    EXPECT_NE(RegisterClipboardFormatA("Other"), a);
    EXPECT_EQ(RegisterClipboardFormatA(""), 0u);
    EXPECT_EQ(RegisterClipboardFormatA(std::string(300, 'x').c_str()), 0u);
    char name[64];
    EXPECT_EQ(GetClipboardFormatNameA(a, name, sizeof name), 15);
    EXPECT_STREQ(name, "Vantorel TREL 3");
    EXPECT_EQ(GetClipboardFormatNameA(a, name, 5), 4);  // cut and terminated
    EXPECT_STREQ(name, "Vant");
    EXPECT_EQ(GetClipboardFormatNameA(CF_TEXT, name, sizeof name), 0);
}

TEST(Clipboard, DelayedRenderingAndOwnership) {
    g_trelFormat = RegisterClipboardFormatA("Vantorel TREL 3");
    HWND owner = MakeOwner("owner");
    ASSERT_TRUE(OpenClipboard(owner));
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_EQ(SetClipboardData(g_trelFormat, nullptr), nullptr);
    EXPECT_TRUE(CloseClipboard());
    EXPECT_EQ(GetClipboardOwner(), owner);
    EXPECT_TRUE(IsClipboardFormatAvailable(g_trelFormat));
    EXPECT_TRUE(wintest::TakeLog().empty());  // nothing rendered before it is asked for

    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_EQ(BlockText(GetClipboardData(g_trelFormat)), "rendered");
    EXPECT_EQ(BlockText(GetClipboardData(g_trelFormat)), "rendered");  // once only
    EXPECT_EQ(wintest::TakeLog(), Log({{"owner", WM_RENDERFORMAT}}));
    // Whoever empties the clipboard next takes it from the owner.
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_EQ(wintest::TakeLog(), Log({{"owner", WM_DESTROYCLIPBOARD}}));
    EXPECT_TRUE(CloseClipboard());
    EXPECT_EQ(GetClipboardOwner(), nullptr);

    // An owner destroyed with formats still announced renders them all first.
    ASSERT_TRUE(OpenClipboard(owner));
    ASSERT_TRUE(EmptyClipboard());
    SetClipboardData(g_trelFormat, nullptr);
    ASSERT_TRUE(CloseClipboard());
    wintest::TakeLog();
    DestroyWindow(owner);
    // (The log shows a message when its handler returns: the owner emptied the clipboard
    // while rendering everything.)
    EXPECT_EQ(wintest::TakeLog(), Log({{"owner", WM_DESTROYCLIPBOARD}, {"owner", WM_RENDERALLFORMATS}}));
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_EQ(BlockText(GetClipboardData(g_trelFormat)), "at exit");
    EXPECT_TRUE(CloseClipboard());
    EXPECT_EQ(GetClipboardOwner(), nullptr);
}

TEST(Clipboard, DamagedStoreReadsAsEmpty) {
    // Whatever another program left in the store, reading it never goes out of bounds.
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    SetClipboardData(CF_TEXT, TextBlock("keep"));
    ASSERT_TRUE(CloseClipboard());
    std::string path = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/vantorel-clipboard/clip";
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<char> bytes(4096);
    bytes.resize(fread(bytes.data(), 1, bytes.size(), f));
    fclose(f);
    for (size_t cut : {size_t(3), size_t(20), bytes.size() - 2}) {
        f = fopen(path.c_str(), "wb");
        fwrite(bytes.data(), 1, cut, f);
        fclose(f);
        ASSERT_TRUE(OpenClipboard(nullptr));
        EXPECT_EQ(CountClipboardFormats(), 0) << cut;
        EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr) << cut;
        EXPECT_TRUE(CloseClipboard());
    }
}

// ---- Between processes ---------------------------------------------------------------------

// Runs one helper test of this program in a new process sharing this one's clipboard.
pid_t StartHelper(const char* role) {
    std::string filter = std::string("--gtest_filter=ClipboardHelper.") + role;
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, filter.data(), nullptr};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.emplace_back("KW_TEST_SHARE_RUNTIME_DIR=1");
    env.emplace_back(std::string("KW_CLIP_ROLE=") + role);
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, exe, nullptr, nullptr, argv, envp.data()) != 0) return -1;
    return pid;
}

// Waits for the helper while serving this thread's windows (the owner renders for it).
int FinishHelper(pid_t pid) {
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
        if (r < 0) return 101;
        kwtest::PumpMessages();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

bool IsHelper(const char* role) {
    const char* r = std::getenv("KW_CLIP_ROLE");
    return r && strcmp(r, role) == 0;
}

TEST(ClipboardProcesses, TextAndPrivateFormatReachAnotherProcess) {
    UINT trel = RegisterClipboardFormatA("Vantorel TREL 3");
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    SetClipboardData(CF_TEXT, TextBlock("from parent"));
    const uint8_t stream[] = {1, 0, 0, 0, 0xFE, 0, 7};
    SetClipboardData(trel, Block(stream, sizeof stream));
    ASSERT_TRUE(CloseClipboard());
    EXPECT_EQ(FinishHelper(StartHelper("Read")), 0);

    // And back: the helper writes, this process reads.
    EXPECT_EQ(FinishHelper(StartHelper("Write")), 0);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_EQ(BlockWide(GetClipboardData(CF_UNICODETEXT)), u"from helper");
    EXPECT_EQ(GetClipboardOwner(), nullptr);  // a window of the other process
    EXPECT_TRUE(CloseClipboard());
}

TEST(ClipboardProcesses, DelayedFormatRenderedByTheOwningProcess) {
    g_trelFormat = RegisterClipboardFormatA("Vantorel TREL 3");
    HWND owner = MakeOwner("owner");
    ASSERT_TRUE(OpenClipboard(owner));
    ASSERT_TRUE(EmptyClipboard());
    SetClipboardData(g_trelFormat, nullptr);
    ASSERT_TRUE(CloseClipboard());
    g_renderWith = "rendered across";
    EXPECT_EQ(FinishHelper(StartHelper("ReadDelayedThenEmpty")), 0);
    g_renderWith = "rendered";
    EXPECT_EQ(wintest::TakeLog(), Log({{"owner", WM_RENDERFORMAT}, {"owner", WM_DESTROYCLIPBOARD}}));
    DestroyWindow(owner);
    EXPECT_TRUE(wintest::TakeLog().empty());  // it owns nothing any more
}

// An owner process that stalls: it takes the request and then answers nothing, or announces a
// large answer and hands it out a byte at a time. The reader gives up within its limit while
// the owner is still at it, and keeps nothing of the partial answer.
TEST(ClipboardProcesses, ReaderGivesUpOnAnOwnerThatStalls) {
    const std::string& dir = kwplat::clip::StoreDir();
    if (dir.empty()) GTEST_SKIP() << "no shared store";
    struct Case {
        const char* name;
        bool trickle;
    };
    for (const Case& c : {Case{"silent", false}, Case{"trickling", true}}) {
        SCOPED_TRACE(c.name);
        const uint32_t fakePid = 0x7FFFFF00u + (c.trickle ? 1 : 0);
        const std::string path = dir + "/o" + std::to_string(fakePid) + ".sock";
        unlink(path.c_str());
        int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof addr.sun_path);
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        std::atomic<bool> ownerDone{false}, stop{false};
        std::thread owner([&] {
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                uint8_t request[64];
                (void)recv(fd, request, sizeof request, 0);
                if (c.trickle) {
                    const uint8_t head[9] = {1, 0, 0, 0x10, 0, 0, 0, 0, 0};  // 1 MB announced
                    (void)send(fd, head, sizeof head, MSG_NOSIGNAL);
                }
                // Up to 12 s, past the old per-call limit of 10 s.
                for (int i = 0; i < 600 && !stop; ++i) {
                    if (c.trickle) (void)send(fd, "x", 1, MSG_NOSIGNAL);
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                ownerDone = true;
                close(fd);
            }
        });
        kwplat::clip::SetRemoteAnswerLimit(300);
        std::vector<uint8_t> out{1, 2, 3};
        EXPECT_FALSE(kwplat::clip::RemoteRender(fakePid, "Vantorel TREL 3", 0, out));
        EXPECT_FALSE(ownerDone.load()) << "the reader waited for the owner to finish";
        EXPECT_TRUE(out.empty());
        kwplat::clip::SetRemoteAnswerLimit(15000);
        stop = true;
        owner.join();
        close(listener);
        unlink(path.c_str());
    }
}

// The helper's sides; they do nothing unless started as a helper.
TEST(ClipboardHelper, Read) {
    if (!IsHelper("Read")) GTEST_SKIP();
    UINT trel = RegisterClipboardFormatA("Other first");  // ids differ between the processes
    trel = RegisterClipboardFormatA("Vantorel TREL 3");
    ASSERT_TRUE(IsClipboardFormatAvailable(trel));
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_EQ(BlockText(GetClipboardData(CF_TEXT)), "from parent");
    HANDLE h = GetClipboardData(trel);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(GlobalSize(h), 7u);
    EXPECT_EQ(static_cast<const uint8_t*>(GlobalLock(h))[4], 0xFE);
    GlobalUnlock(h);
    EXPECT_TRUE(CloseClipboard());
}

TEST(ClipboardHelper, Write) {
    if (!IsHelper("Write")) GTEST_SKIP();
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    SetClipboardData(CF_TEXT, TextBlock("from helper"));
    EXPECT_TRUE(CloseClipboard());
}

TEST(ClipboardHelper, ReadDelayedThenEmpty) {
    if (!IsHelper("ReadDelayedThenEmpty")) GTEST_SKIP();
    UINT trel = RegisterClipboardFormatA("Vantorel TREL 3");
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_EQ(BlockText(GetClipboardData(trel)), "rendered across");
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_TRUE(CloseClipboard());
}

}  // namespace
