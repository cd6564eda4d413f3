// Tests of plug-in discovery: which registered filters count as audio effects, the probing
// process (a plug-in that crashes it or hangs it is marked and never probed again, the caller
// never waits on a dead or hung child and leaves none behind), the flags and names of the
// finished list, the probing entry's command line and the progress window.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

#include "kernel/foundation/lang.h"
#include "kernel/plugins/tests/pluginlisttest.h"
#include "platform/windows.h"
#include "testing/testenv.h"

namespace {

class PlugInDiscovery : public ListTestFixture {
protected:
    void SetUp() override {
        ListTestFixture::SetUp();
        KwPlugIn_SetProbeHost(KW_PROBE_HOST, 0);
    }
    void TearDown() override { KwPlugIn_SetProbeHost(nullptr, 0); }
};

// Processes whose parent is this one.
int ChildCount() {
    int n = 0;
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    while (dirent* e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == getpid()) ++n;
    }
    closedir(proc);
    return n;
}

struct Listed {
    std::vector<ListTestNode> nodes;
    LONG count = 0;
};

Listed CreateList(DWORD request) {
    Listed out;
    tKWPLUGIN_LIST_NODE* list = KwPlugIn_CreateList(&out.count, request, 0);
    out.nodes = ListTest_Nodes(list);
    KwPlugIn_FreeList(list);
    return out;
}

std::vector<std::string> Names(const Listed& l) {
    std::vector<std::string> names;
    for (const ListTestNode& n : l.nodes) names.push_back(n.name);
    return names;
}

DWORD FlagsOf(const Listed& l, int mode) {
    for (const ListTestNode& n : l.nodes)
        if (n.name == ProbeFx_Name(mode)) return n.flags;
    ADD_FAILURE() << ProbeFx_Name(mode) << " not listed";
    return 0;
}

constexpr DWORD kProbeBits = KWPLUGIN_F_TRACK | KWPLUGIN_F_AUTOMATION | KWPLUGIN_F_DXI | KWPLUGIN_F_NOQUERY;

TEST_F(PlugInDiscovery, OnlyFiltersWithAudioPinsBothWaysAndNoOtherPinAreListed) {
    const CLSID mixed{0x7E57F400, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    const CLSID pinless{0x7E57F400, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
    const CLSID inputOnly{0x7E57F400, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};
    ProbeFx_Register(kProbeOutside, "outside");
    ProbeFx_Register(kProbeVideo, "video");
    ListTest_RegisterFilter(mixed, "Mixed Pins", kListTestAudio, "");
    ListTest_AddPin(ListTest_Text(mixed), "Side", 0, kListTestVideo);
    ListTest_RegisterFilter(pinless, "No Pins", nullptr, "");
    ListTest_RegisterFilter(inputOnly, "Input Only", nullptr, "");
    ListTest_AddPin(ListTest_Text(inputOnly), "In", 0, kListTestAudio);
    // A registration that names no class id is passed over.
    ListTest_SetString(HKEY_CLASSES_ROOT, "Filter\\Not a class id", nullptr, "Stray");
    // A long registered name is cut, not lost.
    const CLSID longName{0x7E57F400, 0, 0, {0, 0, 0, 0, 0, 0, 0, 4}};
    ListTest_RegisterFilter(longName, (std::string("Long ") + std::string(80, 'n')).c_str(), kListTestAudio, "");

    const Listed l = CreateList(KWPLUGINLIST_NOCACHE | KWPLUGINLIST_INPROCESS | KWPLUGINLIST_NOTRACK |
                                KWPLUGINLIST_NOAUTOMATION);
    ASSERT_EQ(l.count, 2);
    EXPECT_EQ(l.nodes[0].name, "Long " + std::string(58, 'n'));
    EXPECT_EQ(l.nodes[1].name, "Outside Delay");
    EXPECT_EQ(l.nodes[1].flags, KWPLUGIN_F_VALID | KWPLUGIN_F_UNTESTED);
}

// The whole story of a first start with a plug-in that crashes the probing process: the first
// list is made from what the probing process left behind with the crash recorded; the next
// completes with every flag determined and never touches the crashing plug-in again.
TEST_F(PlugInDiscovery, ACrashInTheProbingProcessMarksThePlugInAndLaterRunsSkipIt) {
    ProbeFx_Register(kProbeChorus, "chorus");
    ProbeFx_Register(kProbeBooster, "booster");
    ProbeFx_Register(kProbeOutside, "outside");
    ProbeFx_Register(kProbeSynth, "synth");
    ProbeFx_Register(kProbeVideo, "video");
    ProbeFx_Register(kProbeCrash, "crash");

    const Listed first = CreateList(0x1);
    EXPECT_EQ(ChildCount(), 0);
    const std::vector<std::string> names = {"bass Booster", "Outside Delay", "Vantorel Chorus", "Vantorel Crasher",
                                            "Vantorel Synth"};
    EXPECT_EQ(Names(first), names);
    EXPECT_TRUE(ListTest_CachedFlags(ProbeFx_ClassId(kProbeCrash)) & KWPLUGIN_F_NOQUERY);
    EXPECT_FALSE(ListTest_Evaluate().trackValid);

    const Listed second = CreateList(0x1);
    EXPECT_EQ(ChildCount(), 0);
    EXPECT_EQ(Names(second), names);
    for (size_t i = 0; i < second.nodes.size(); ++i) EXPECT_EQ(second.nodes[i].index, DWORD(i));
    EXPECT_EQ(FlagsOf(second, kProbeChorus) & kProbeBits, KWPLUGIN_F_TRACK | KWPLUGIN_F_AUTOMATION);
    EXPECT_EQ(FlagsOf(second, kProbeBooster) & kProbeBits, KWPLUGIN_F_AUTOMATION);
    EXPECT_EQ(FlagsOf(second, kProbeOutside) & kProbeBits, 0u);  // another maker's: never asked
    EXPECT_EQ(FlagsOf(second, kProbeSynth), KWPLUGIN_F_VALID | KWPLUGIN_F_DXI | KWPLUGIN_F_NOQUERY |
                                                KWPLUGIN_F_EXCL_SYNTH | KWPLUGIN_F_EXCL_NOTFX);
    EXPECT_EQ(FlagsOf(second, kProbeCrash) & kProbeBits, KWPLUGIN_F_NOQUERY);
    for (const ListTestNode& n : second.nodes) EXPECT_FALSE(n.flags & KWPLUGIN_F_UNTESTED) << n.name;
    const KWPLUGINCACHESTATE state = ListTest_Evaluate();
    EXPECT_TRUE(state.valid && state.trackValid && state.automationValid);

    // The cache now answers alone; a caller that leaves out soft synths does not see one.
    KwPlugIn_SetProbeHost("/nonexistent/RunDLL32", 0);
    const Listed third = CreateList(0x1 | 0x40000000);
    EXPECT_EQ(third.count, 4);
    EXPECT_EQ(FlagsOf(third, kProbeChorus) & kProbeBits, KWPLUGIN_F_TRACK | KWPLUGIN_F_AUTOMATION);

    // A new registration makes the cache stale: the plug-in shows up on the next run.
    KwPlugIn_SetProbeHost(KW_PROBE_HOST, 0);
    ListTest_Delete(HKEY_CLASSES_ROOT, "MfxSoftSynths\\" + ListTest_Text(ProbeFx_ClassId(kProbeSynth)));
    const CLSID added{0x7E57F400, 0, 0, {0, 0, 0, 0, 0, 0, 0, 9}};
    ListTest_RegisterFilter(added, "Added Later", kListTestAudio, "");
    const Listed fourth = CreateList(0x1);
    EXPECT_EQ(fourth.count, 6);
    EXPECT_EQ(FlagsOf(fourth, kProbeCrash) & kProbeBits, KWPLUGIN_F_NOQUERY);
}

TEST_F(PlugInDiscovery, AHungProbeIsEndedAndItsPlugInMarked) {
    KwPlugIn_SetProbeHost(KW_PROBE_HOST, 5000);  // room for a slow start under load
    ProbeFx_Register(kProbeChorus, "chorus");
    ProbeFx_Register(kProbeHang, "hang");

    const Listed first = CreateList(0x1);
    EXPECT_EQ(ChildCount(), 0);
    EXPECT_EQ(first.count, 2);
    EXPECT_TRUE(ListTest_CachedFlags(ProbeFx_ClassId(kProbeHang)) & KWPLUGIN_F_NOQUERY);

    const Listed second = CreateList(0x1);
    EXPECT_EQ(ChildCount(), 0);
    EXPECT_EQ(FlagsOf(second, kProbeChorus) & kProbeBits, KWPLUGIN_F_TRACK | KWPLUGIN_F_AUTOMATION);
    EXPECT_EQ(FlagsOf(second, kProbeHang) & kProbeBits, KWPLUGIN_F_NOQUERY);
    EXPECT_TRUE(ListTest_Evaluate().trackValid);
}

// The probing process asks the user a question (after an interrupted run) and says so on its
// channel: however long the answer takes, it is not ended for its silence. The caller's thread
// goes on dispatching its messages while it waits.
TEST_F(PlugInDiscovery, AQuestionOfTheProbingProcessIsNeverTimedOutAndTheCallerKeepsPumping) {
    ProbeFx_Register(kProbeChorus, "chorus");
    const std::string clsid = ListTest_Text(ProbeFx_ClassId(kProbeChorus));
    const std::string script = kwtest::MakeTempDir("probehost") + "/RunDLL32";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nprintf 'P " << clsid << "\\nQ\\n' >&3\nsleep 1\nprintf 'A\\nE\\nD\\n' >&3\n";
    }
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    KwPlugIn_SetProbeHost(script.c_str(), 200);  // far less than the question stays up

    static int delivered = 0;
    delivered = 0;
    WNDCLASSA wc{};
    wc.lpfnWndProc = [](HWND w, UINT m, WPARAM a, LPARAM b) -> LRESULT {
        if (m == WM_APP + 7) ++delivered;
        return DefWindowProcA(w, m, a, b);
    };
    wc.lpszClassName = "ProbeWaitTest";
    RegisterClassA(&wc);
    HWND window =
        CreateWindowExA(0, "ProbeWaitTest", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    PostMessageA(window, WM_APP + 7, 0, 0);

    CreateList(0x1);
    EXPECT_EQ(ChildCount(), 0);
    EXPECT_FALSE(ListTest_CachedFlags(ProbeFx_ClassId(kProbeChorus)) & KWPLUGIN_F_NOQUERY)
        << "the probing process was ended while it waited for an answer";
    EXPECT_EQ(delivered, 1);
    DestroyWindow(window);
}

TEST_F(PlugInDiscovery, AProbingProgramThatCannotStartLeavesTheCacheAsItWas) {
    ListTest_SetString(HKEY_LOCAL_MACHINE, std::string(KWPLUGIN_CACHE_KEY) + "\\" +
                                               ListTest_Text(ProbeFx_ClassId(kProbeChorus)),
                       nullptr, "Cached Only");
    KwPlugIn_SetProbeHost("/nonexistent/RunDLL32", 0);
    const Listed l = CreateList(0x1);
    EXPECT_EQ(Names(l), std::vector<std::string>{"Cached Only"});
}

TEST_F(PlugInDiscovery, TheProbingEntryReportsOnItsOwnChannelOnly) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string line = "0 fd:" + std::to_string(fds[1]) + " ";
    EXPECT_EQ(KwPlugIn_Grovel(nullptr, nullptr, line.data(), 0), 0);
    char buffer[8] = {};
    EXPECT_EQ(read(fds[0], buffer, sizeof buffer), 2);
    EXPECT_STREQ(buffer, "D\n");
    // The probing process's run always rewrites the cache.
    EXPECT_TRUE(ListTest_Evaluate().valid);
    // No channel, or a descriptor that is no pipe: nothing is written anywhere.
    char plain[] = "0";
    EXPECT_EQ(KwPlugIn_Grovel(nullptr, nullptr, plain, 0), 0);
    char file[] = "0 fd:0";
    EXPECT_EQ(KwPlugIn_Grovel(nullptr, nullptr, file, 0), 0);
    close(fds[1]);
    EXPECT_EQ(read(fds[0], buffer, sizeof buffer), 0);
    close(fds[0]);
}

// Installed libraries print when loaded and drop files into the home folder: the probing
// process runs them with its output in the probe's log and a home folder of its own, which is
// gone afterwards; the program's settings folder (and registry store) stay its own.
TEST_F(PlugInDiscovery, TheProbingProcessKeepsItsOutputInItsLogAndLeavesTheHomeFolderAsItWas) {
    ProbeFx_Register(kProbeChorus, "chorus");
    const std::string home = kwtest::MakeTempDir("probe-home");
    const std::string config = kwtest::MakeTempDir("probe-config");
    const std::string tmp = kwtest::MakeTempDir("probe-tmp");
    struct Env {
        const char* name;
        std::string saved;
        bool had;
    } envs[] = {{"HOME", "", false}, {"XDG_CONFIG_HOME", "", false}, {"TMPDIR", "", false}};
    for (Env& e : envs) {
        const char* v = std::getenv(e.name);
        e.had = v != nullptr;
        if (v) e.saved = v;
    }
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("KW_PROBEFX_CHATTY", "1", 1);
    // This process's own output, where the child's would otherwise land.
    std::fflush(stdout);
    const int savedOut = dup(1);
    const std::string ownOut = tmp + "/../probe-own-output.txt";
    FILE* capture = std::fopen(ownOut.c_str(), "w");
    ASSERT_NE(capture, nullptr);
    dup2(fileno(capture), 1);
    const Listed listed = CreateList(0x1);
    std::fflush(stdout);
    dup2(savedOut, 1);
    close(savedOut);
    std::fclose(capture);
    unsetenv("KW_PROBEFX_CHATTY");
    for (const Env& e : envs) {
        if (e.had)
            setenv(e.name, e.saved.c_str(), 1);
        else
            unsetenv(e.name);
    }
    EXPECT_EQ(FlagsOf(listed, kProbeChorus) & kProbeBits, KWPLUGIN_F_TRACK | KWPLUGIN_F_AUTOMATION) << "not probed";
    auto read = [](const std::string& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(read(ownOut).find("chorus server running"), std::string::npos) << "the probe printed to our output";
    std::remove(ownOut.c_str());
    EXPECT_NE(read(config + "/vantorel/plugin-probe.log").find("chorus server running on 4242"), std::string::npos);
    auto entries = [](const std::string& dir) {
        std::set<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
            closedir(d);
        }
        return names;
    };
    EXPECT_EQ(entries(home), std::set<std::string>{}) << "the probe left files in the home folder";
    EXPECT_EQ(entries(tmp), std::set<std::string>{}) << "the probe's own home folder was left behind";
}

TEST_F(PlugInDiscovery, TheProgressWindowShowsEachPlugInsName) {
    HKWLANG lang = nullptr;
    ASSERT_EQ(KwLang_Open(&lang, GetModuleHandleA(nullptr), 0, 0), S_OK);  // the kernel's texts and dialog
    for (LONG templateId : {-1L, 501L}) {
        HWND window = KwPlugIn_MiniProg_Create(lang, templateId);
        ASSERT_NE(window, nullptr) << templateId;
        EXPECT_TRUE(IsWindowVisible(window));
        KwPlugIn_MiniProg_UpdateMiniProgress("Vantorel Chorus");
        char text[64] = {};
        GetDlgItemTextA(window, int(KWPLUGIN_PROGRESS_TEXT), text, sizeof text);
        EXPECT_STREQ(text, "Vantorel Chorus");
        KwPlugIn_MiniProg_Destroy();
        EXPECT_FALSE(IsWindow(window));
        KwPlugIn_MiniProg_UpdateMiniProgress("after");  // no window: nothing happens
    }
    KwLang_Close(lang);
}

}  // namespace
