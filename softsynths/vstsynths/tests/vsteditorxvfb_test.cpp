// The instance's page with the plug-in's own editor, on an X display of the test's own with the
// SDL back end: the editor opens in a native window below the line, the page takes its size, a
// resize the plug-in asks for sizes the host window at once, and the editor closes with the
// page. The archive's instrument shows its page there (its own editor when the build has one)
// and keeps a program it saves.
// Skipped without Xvfb, xdpyinfo and ImageMagick's import.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/commdlg.h"
#include "platform/proppage.h"
#include "platform/tests/cdlg_test_util.h"
#include "platform/window.h"
#include "platform/winsys.h"
#include "softsynths/vstsynths/tests/vstinstrument.h"
#include "softsynths/vstsynths/vstprograms.h"
#include "softsynths/vstsynths/vstsynth.h"
#include "testing/testenv.h"
#include "testing/tools.h"

namespace vsteditorxvfbtest {
namespace {

using namespace vsti;

const char kArchiveInstrument[] = "/usr/lib/vst/ZynAddSubFX.so";

// Runs a command through the shell and returns all it wrote to its standard output. The exit
// status is not looked at, and a popen that fails gives an empty string. Callers therefore end a
// command with "&& echo word" and search the result for that word: it is there just when every
// part before it succeeded.
std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        // A line longer than 511 characters comes in several pieces, which the append joins again.
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
    }
    return out;
}

// Keeps this thread's windows alive for about ms milliseconds: it empties the message queue,
// sleeps 10 ms and repeats. Just the sleeps are counted, so time spent in handlers comes on top,
// and Pump(0) dispatches nothing.
void Pump(int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        Sleep(10);
    }
}

// Has the loaded sine instrument ask its host for a new editor size. The ASSERTs leave this
// function and not the test that called it, so a failure here is recorded and the caller goes on.
void AskSize(int width, int height) {
    // RTLD_NOLOAD finds the copy the synth has already loaded and gives null instead of loading
    // another, so the request comes from the instance whose editor is open.
    void* library = dlopen(vstitest::Instrument("sine").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto ask = reinterpret_cast<void (*)(int, int)>(dlsym(library, "TestInstrument_AskSize"));
    ASSERT_NE(ask, nullptr);
    ask(width, height);
    // Even with RTLD_NOLOAD a successful dlopen takes a reference, which is given back here.
    dlclose(library);
}

TEST(VstEditorOnX, TheEditorOpensBelowTheLineAndTakesTheSizeItAsksFor) {
    if (Shell("command -v Xvfb >/dev/null && command -v xdpyinfo >/dev/null && command -v import >/dev/null && "
              "echo found")
            .find("found") == std::string::npos)
        GTEST_SKIP() << "needs Xvfb, xdpyinfo and import";
    const std::string display = kwtest::FreeDisplay(200, 230);
    ASSERT_FALSE(display.empty());
    // The server is a child process, so the test knows its pid and can end it. If execlp fails,
    // _exit leaves the child without running the exit handlers or flushing the stdio buffers it
    // inherited from the test.
    const pid_t server = fork();
    if (server == 0) {
        execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    bool up = false;
    // Up to 100 tries with 100 ms between them, so the server gets about ten seconds, plus the
    // time xdpyinfo itself takes.
    for (int i = 0; i < 100 && !up; ++i) {
        up = Shell("xdpyinfo -display " + display + " >/dev/null 2>&1 && echo up").find("up") != std::string::npos;
        if (!up) usleep(100 * 1000);
    }
    // The waitpid after the signal collects the child, so no zombie process stays behind.
    auto stop = [&] {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    };
    if (!up) {
        stop();
        FAIL() << "Xvfb did not start on " << display;
    }
    // Both variables have to be set before the back end is asked for its name. If something
    // earlier in this process already made the choice, the name is not "sdl" and the test is
    // skipped.
    setenv("DISPLAY", display.c_str(), 1);
    setenv("VANTOREL_BACKEND", "sdl", 1);
    if (std::string(kwplat::WinBackendName()) != "sdl") {
        stop();
        GTEST_SKIP() << "the back end was chosen before the display was up";
    }
    {
        VstSynthEntry entry{};
        // The entry starts zeroed and the copy stops one byte short of the array, so the path is
        // terminated whatever its length.
        std::strncpy(entry.path, vstitest::Instrument("sine").c_str(), sizeof entry.path - 1);
        VstSynth* synth = nullptr;
        ASSERT_EQ(VstSynth_Create(&entry, &synth), S_OK);
        // The record can be found just after the synth has loaded the library. Clearing it here
        // makes the editor counts below start from zero.
        TestInstrumentRecord* record = vstitest::RecordOf("sine");
        ASSERT_NE(record, nullptr);
        std::memset(record, 0, sizeof *record);
        IPropertyPage* page = nullptr;
        ASSERT_EQ(VstEditorPage_Create(IID_IPropertyPage, reinterpret_cast<void**>(&page)), S_OK);
        IUnknown* object = VstSynth_AsSoftSynth(synth);
        ASSERT_EQ(page->SetObjects(1, &object), S_OK);
        page->SetPageSite(nullptr);
        HWND top = CreateWindowExA(0, "STATIC", "Editor Page", WS_POPUP | WS_VISIBLE, 0, 0, 1280, 800, nullptr, nullptr,
                                   nullptr, nullptr);
        Pump(200);
        const RECT at{20, 20, 700, 500};
        ASSERT_EQ(page->Activate(top, &at, FALSE), S_OK);
        page->Show(SW_SHOWNORMAL);
        Pump(300);
        EXPECT_EQ(record->editOpens, 1);
        // The page's dialog is the one child of this bare window, so the first child is the dialog
        // that holds the line and the host.
        HWND dialog = GetWindow(top, GW_CHILD);
        HWND host = GetDlgItem(dialog, kEditHost), line = GetDlgItem(dialog, kEditLine);
        ASSERT_NE(host, nullptr);
        EXPECT_TRUE(IsWindowVisible(host));
        RECT hostRect{}, lineRect{};
        // Both rectangles are in screen coordinates, so the host's top can be compared directly
        // with the line's bottom.
        GetWindowRect(host, &hostRect);
        GetWindowRect(line, &lineRect);
        EXPECT_GE(hostRect.top, lineRect.bottom) << "the editor sits below the line";
        // 320 by 200 is the editor's size before it has asked for another; the area given to the
        // page, 680 by 480, is larger and must not stretch it.
        EXPECT_EQ(hostRect.right - hostRect.left, 320);
        EXPECT_EQ(hostRect.bottom - hostRect.top, 200);
        PROPPAGEINFO info{};
        info.cb = sizeof info;
        ASSERT_EQ(page->GetPageInfo(&info), S_OK);
        // The title was allocated for the caller, who has to free it.
        CoTaskMemFree(info.pszTitle);
        // The page's height has to hold the 200 rows of the editor and at least 14 more for the
        // row above it.
        EXPECT_GE(info.size.cy, 200 + 14);

        const std::string shots = kwtest::ScreenshotDir("vstsynths");
        // The picture is for people to look at: its result is not checked, and a failing import
        // does not fail the test.
        Shell("import -display " + display + " -window root '" + shots + "/vsti_editor_page_x11.png' 2>/dev/null");

        AskSize(400, 300);
        Pump(200);
        GetWindowRect(host, &hostRect);
        EXPECT_EQ(hostRect.right - hostRect.left, 400);
        EXPECT_EQ(hostRect.bottom - hostRect.top, 300);
        Shell("import -display " + display + " -window root '" + shots +
              "/vsti_editor_page_x11_resized.png' 2>/dev/null");
        // Asked from another thread (a plug-in may ask while it renders): the page takes the
        // request on its own thread.
        std::thread([] { AskSize(360, 240); }).join();
        // The join has returned while this thread dispatched nothing, so the request did not wait
        // for the page's thread. The new size can show once this pump lets the page handle it.
        Pump(300);
        GetWindowRect(host, &hostRect);
        EXPECT_EQ(hostRect.right - hostRect.left, 360);
        EXPECT_EQ(hostRect.bottom - hostRect.top, 240);

        page->Deactivate();
        // Deactivating alone must close the editor, so the count is read before the page and the
        // synth are released.
        EXPECT_EQ(record->editCloses, 1);
        page->SetObjects(0, nullptr);
        page->Release();
        DestroyWindow(top);
        VstSynth_Release(synth);
        Pump(100);
    }
    // The archive's instrument as a user meets it: its page, a program saved with the page's
    // button and opened again.
    if (access(kArchiveInstrument, R_OK) == 0) {
        VstSynthEntry entry{};
        std::strncpy(entry.path, kArchiveInstrument, sizeof entry.path - 1);
        VstSynth* synth = nullptr;
        ASSERT_EQ(VstSynth_Create(&entry, &synth), S_OK);
        IPropertyPage* page = nullptr;
        ASSERT_EQ(VstEditorPage_Create(IID_IPropertyPage, reinterpret_cast<void**>(&page)), S_OK);
        IUnknown* object = VstSynth_AsSoftSynth(synth);
        ASSERT_EQ(page->SetObjects(1, &object), S_OK);
        HWND top = CreateWindowExA(0, "STATIC", "Archive Editor Page", WS_POPUP | WS_VISIBLE, 0, 0, 1280, 800, nullptr,
                                   nullptr, nullptr, nullptr);
        Pump(200);
        const RECT at{20, 20, 1260, 780};
        ASSERT_EQ(page->Activate(top, &at, FALSE), S_OK);
        page->Show(SW_SHOWNORMAL);
        Pump(1500);
        HWND dialog = GetWindow(top, GW_CHILD);
        // The archive's build has no editor of its own: then the page is the program row alone.
        const bool hasEditor = (VstSynth_Plug(synth)->Effect()->flags & effFlagsHasEditor) != 0;
        // IsWindowVisible gives a BOOL; the comparison with FALSE makes it a bool that can be
        // matched with hasEditor.
        EXPECT_EQ(IsWindowVisible(GetDlgItem(dialog, kEditHost)) != FALSE, hasEditor);
        const std::string shots = kwtest::ScreenshotDir("vstsynths");
        Shell("import -display " + display + " -window root '" + shots + "/vsti_editor_page_archive.png' 2>/dev/null");
        const std::string dir = kwtest::MakeTempDir("vsteditorxvfb");
        const std::string preset = dir + "/Archive Program.fxp";
        // Queues the answers to the next file dialog: put the path in its name box, then press OK.
        // The steps run after choose has returned, so the path is captured by value.
        auto choose = [](const std::string& path) {
            cdtest::Script({[path] { SetDlgItemTextA(GetActiveWindow(), edt1, path.c_str()); },
                            [] { PostMessageA(GetActiveWindow(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }});
        };
        choose(preset);
        // SendMessage returns when the command is done, file dialog included, so the script must
        // be queued before it.
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(kEditCmdSavePreset, 0), 0);
        cdtest::StopScript();
        EXPECT_FALSE(cdtest::g_gaveUp);
        FILE* f = std::fopen(preset.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char head[12] = {};
        EXPECT_EQ(std::fread(head, 1, sizeof head, f), sizeof head);
        std::fclose(f);
        // The first four bytes are enough to show that a program file was written; its fields are
        // checked in the program tests.
        EXPECT_EQ(std::string(head, 4), "CcnK");
        choose(preset);
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(kEditCmdOpenPreset, 0), 0);
        cdtest::StopScript();
        EXPECT_FALSE(cdtest::g_gaveUp) << "no error box";
        // A null image of zero bytes is refused with the same code as a foreign file.
        EXPECT_EQ(VstSynth_ReadProgramImage(synth, nullptr, 0), kVstNotForThis);
        page->Deactivate();
        page->SetObjects(0, nullptr);
        page->Release();
        DestroyWindow(top);
        VstSynth_Release(synth);
        Pump(100);
    }
    stop();
}

}  // namespace
}  // namespace vsteditorxvfbtest
