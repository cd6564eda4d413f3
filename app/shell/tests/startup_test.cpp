// The program's start-up: its composition root fills every table through which a lower layer
// calls up (a table left empty is a call that answers as if its layer were absent, which only a
// user would notice), and the running program has the file-format manager, the engine and the
// track view's transport that its tests used to install for themselves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/chrome/chromeshell.h"
#include "app/chrome/dock.h"
#include "app/chrome/toolbars.h"
#include "app/output/transportui.h"
#include "app/prefsui/prefsheet.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/shell/cmddispatch.h"
#include "app/shell/frame.h"
#include "app/shell/keys.h"
#include "app/shell/shell.h"
#include "app/shell/shellpanes.h"
#include "app/shell/tests/shellrig.h"
#include "app/trackprops/trackprops.h"
#include "app/trackview/busrows/envcmds.h"
#include "kernel/foundation/installcheck.h"
#include "kernel/imaging/vfx/kwvideoplugin.h"
#include "platform/registry.h"
#include "platform/resource.h"
#include "testing/testenv.h"
#include "testing/tools.h"

// The stand-ins' bodies share one section (the stand-in files mark them); absent when there
// are none.
extern "C" {
extern const char __start_kw_standins[] __attribute__((weak));
extern const char __stop_kw_standins[] __attribute__((weak));
}

namespace {

bool IsStandIn(const void* code) {
    const char* at = static_cast<const char*>(code);
    return __start_kw_standins && at >= __start_kw_standins && at < __stop_kw_standins;
}

// What the started program leaves empty of the tables its layers call up through (each table
// lists itself where it is declared): "name: slots", "name: all" when no table is there. A slot
// that reaches a stand-in counts as empty; slots a table leaves empty on purpose do not.
std::vector<std::string> TablesLeftEmpty() {
    std::vector<std::string> empty;
    for (int t = 0; t < KwInstallCheck_Count(); ++t) {
        const KwInstallTable* table = KwInstallCheck_Get(t);
        const void* slots[256] = {};
        const int n = table->probe(slots, 256);
        if (n < 0) {
            if (table->leftEmpty != kKwInstallLeftAll) empty.push_back(std::string(table->name) + ": all");
            continue;
        }
        std::string missing;
        for (int i = 0; i < n && i < 256; ++i) {
            const bool left = i < 64 && (table->leftEmpty >> i & 1);
            if ((!slots[i] || IsStandIn(slots[i])) && !left) missing += (missing.empty() ? " " : ", ") + std::to_string(i);
        }
        if (!missing.empty()) empty.push_back(std::string(table->name) + ":" + missing);
    }
    return empty;
}

// The program as `trel40` starts it: what the tests of the media, the engine and the track
// view once installed for themselves is the program's own.
class RunningProgram : public shelltest::RunningShell {};

// Every table a lower layer declares for its calls up is filled once the program has started.
TEST_F(RunningProgram, FillsEveryTableTheLayersCallUpThrough) {
    // The tables of the window chrome, the panes and the model are all listed.
    std::vector<std::string> names;
    for (int t = 0; t < KwInstallCheck_Count(); ++t) names.emplace_back(KwInstallCheck_Get(t)->name);
    for (const char* listed : {"window chrome's calls into the program", "panes opened by id", "Chopper's drags",
                               "track properties' Replace dialog", "view services", "model's shell hooks"})
        EXPECT_NE(std::find(names.begin(), names.end(), listed), names.end()) << listed;
    EXPECT_EQ(TablesLeftEmpty(), std::vector<std::string>{});
}

// A start-up that skipped a table, or one slot of it, fails the check, which names what it
// left out and nothing else; the composition root fills it again.
TEST_F(RunningProgram, TheInstallCheckNamesWhatAStartUpSkipped) {
    ASSERT_EQ(TablesLeftEmpty(), std::vector<std::string>{});
    struct Case {
        void (*skip)();
        std::string named;
    };
    static tKWPREFSAPPLYHOOKS prefs{};
    const Case cases[] = {
        {[] { Envelope_InstallCommandHooks(nullptr); }, "envelope commands: all"},
        {[] { Chrome_InstallShell(nullptr); }, "window chrome's calls into the program: all"},
        {[] { TrackProps_ChooseReplaceFile = nullptr; }, "track properties' Replace dialog: 0"},
        {[] { Dock_RegisterPane(kMixerPaneId, nullptr); }, "panes opened by id: " + std::to_string(kMixerPaneId)},
        {[] {
             prefs = *Prefs_GetApplyHooks();
             std::memset(reinterpret_cast<char*>(&prefs) + sizeof(void*), 0, sizeof(void*));
             Prefs_InstallApplyHooks(&prefs);
         },
         "preferences apply: 1"},
    };
    for (const Case& c : cases) {
        c.skip();
        EXPECT_EQ(TablesLeftEmpty(), std::vector<std::string>{c.named});
        App_InstallServices();
        EXPECT_EQ(TablesLeftEmpty(), std::vector<std::string>{}) << c.named;
    }
}

// The ids of a menu's items and its sub-menus' items, each menu first brought up to date by
// `init` (null: as loaded); separators and the items the frame always culls left out.
std::vector<UINT> MenuCommands(HMENU root, const std::function<void(HMENU, int)>& init) {
    int culledCount = 0;
    const UINT* culled = Frame_CulledCommands(&culledCount);
    std::vector<UINT> ids;
    std::vector<HMENU> menus{root};
    while (!menus.empty()) {
        HMENU menu = menus.back();
        menus.pop_back();
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
            if (HMENU sub = GetSubMenu(menu, i)) {
                if (init) init(sub, i);
                menus.push_back(sub);
                continue;
            }
            const UINT id = GetMenuItemID(menu, i);
            if (id != 0 && id != static_cast<UINT>(-1) && std::find(culled, culled + culledCount, id) == culled + culledCount)
                ids.push_back(id);
        }
    }
    return ids;
}

BOOL CollectMenuName(HMODULE, LPCSTR, LPSTR name, LONG_PTR param) {
    if (IS_INTRESOURCE(name)) reinterpret_cast<std::vector<int>*>(param)->push_back(static_cast<int>(reinterpret_cast<uintptr_t>(name)));
    return TRUE;
}

// Every command a user reaches through the frame (its menu bar, the buttons the toolbars offer
// and the main keyboard shortcuts) reaches a handler of the frame's: none is left for the frame
// to grey or to answer with "not implemented". Every other menu the program's resources hold
// is a pop-up of the window that opens it and handles its commands (forwarding some to the
// frame).
TEST_F(RunningProgram, EveryMenuItemButtonAndKeyReachesAHandler) {
    std::vector<std::pair<std::string, UINT>> reached;
    // The menu bar as the user opens it (the resources' menu 100): each pop-up prepared by the
    // frame first.
    HMENU bar = GetMenu(frame_);
    ASSERT_NE(bar, nullptr);
    for (UINT id : MenuCommands(bar, [&](HMENU sub, int index) {
             SendMessageA(frame_, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), index);
         }))
        reached.emplace_back("menu bar", id);
    // Every button a toolbar can be given.
    const TBBUTTON* buttons = nullptr;
    int buttonCount = 0;
    Toolbar_GetMainButtons(&buttons, &buttonCount);
    ASSERT_GE(buttonCount, kToolbarOfferedRows);
    for (int i = 0; i < kToolbarOfferedRows; ++i)
        if (buttons[i].idCommand) reached.emplace_back("toolbar button", static_cast<UINT>(buttons[i].idCommand));
    // The main keys.
    const KeyContext* keys = Keys_GetContext(0);
    for (int i = 0; i < kKeyTableSize && keys->table[i].command; ++i)
        for (WORD key : keys->table[i].keys)
            if ((key >> 8) && !(key & kKeyElsewhere)) reached.emplace_back("key", keys->table[i].command);
    ASSERT_GT(reached.size(), 100u);  // the resources were read

    std::vector<std::string> unhandled;
    for (const auto& [where, id] : reached)
        if (!Cmd_IsSupported(id)) unhandled.push_back(where + " " + std::to_string(id));
    std::sort(unhandled.begin(), unhandled.end());
    unhandled.erase(std::unique(unhandled.begin(), unhandled.end()), unhandled.end());
    EXPECT_EQ(unhandled, std::vector<std::string>{});

    // The other menus of the resources, by the window that opens them and handles their
    // commands; a new menu is placed here when it comes.
    const std::map<int, std::string> popUps = {
        {131, "time display"},    {125, "track view"},      {126, "envelopes and keyframes"}, {886, "undo history"},
        {832, "panner"},          {934, "track list's key"},        {5303, "track list's time signature"},
        {958, "Chopper's arrow"}, {959, "Chopper"},                 {162, "kernel"},
    };
    std::vector<int> names;
    EnumResourceNamesA(GetModuleHandleA(nullptr), RT_MENU, CollectMenuName, reinterpret_cast<LONG_PTR>(&names));
    ASSERT_FALSE(names.empty());
    for (int name : names)
        EXPECT_TRUE(name == 100 || popUps.count(name)) << "menu " << name << " has no place";
}

TEST_F(RunningProgram, ReadsAudioFilesAndRunsTheEngine) {
    ASSERT_NE(g_app.fileIO, nullptr);
    EXPECT_EQ(Media_GetFileIOManager(), g_app.fileIO);
    EXPECT_TRUE(TransportUI_IsEngineRunning());
    if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
    // A WAV file opens through the program's own plug-in, found in the program's folder.
    const std::string path = kwtest::MakeTempDir("startup") + "/tone.wav";
    ASSERT_TRUE(kwtest::SoxMake(path, "-n -r 44100 -c 2 -b 16", "synth 0.5 sine 440"));
    tKWMEDIA* media = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &media, 0, nullptr), S_OK);
    ASSERT_NE(media, nullptr);
    EXPECT_NE(Media_GetFirstStreamOfType(media, KWSTREAM_AUDIO), nullptr);
    MediaPool_Release(MediaPool_GetGlobal(), media, TRUE);
}

// The drivers the program folder brings are in the machine's registry once the program has
// started: the JACK bridge as its installer would register it, pointing into the folder. A value
// the machine has already (changed by its owner) is left as it is.
TEST(StartUp, RegistersTheDriversTheProgramFolderBrings) {
    auto read = [](HKEY root, const char* key, const char* name) {
        char text[512] = {};
        HKEY k = nullptr;
        if (RegOpenKeyExA(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return std::string("(no key)");
        DWORD type = 0, size = sizeof text - 1;
        RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
        RegCloseKey(k);
        return std::string(text);
    };
    const char* server = "CLSID\\{5B0F2E31-7C4A-4D6E-9A1B-3E8C2D4F6A70}\\InprocServer32";
    EXPECT_EQ(read(HKEY_LOCAL_MACHINE, "software\\asio\\JACK", "clsid"), "{5B0F2E31-7C4A-4D6E-9A1B-3E8C2D4F6A70}");
    EXPECT_EQ(read(HKEY_CLASSES_ROOT, "CLSID\\{5B0F2E31-7C4A-4D6E-9A1B-3E8C2D4F6A70}", "description"),
              "JACK Audio Connection Kit");
    EXPECT_EQ(read(HKEY_CLASSES_ROOT, server, nullptr), std::string(KW_PROGRAM_DIR) + "/kwjackasio.so");
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, server, 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    const char moved[] = "/opt/elsewhere/kwjackasio.so";
    RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(moved), sizeof moved);
    RegCloseKey(k);
    App_MergeMachineKeys();
    EXPECT_EQ(read(HKEY_CLASSES_ROOT, server, nullptr), moved);
}

// The started program discovers video plug-ins: the frei0r adapter the program folder brings
// registers the installed frei0r plug-ins before the first enumeration, which lists them.
TEST(StartUp, DiscoversTheVideoEffectsTheProgramFolderBrings) {
    constexpr const char* kInvert0r = "/usr/lib/frei0r-1/invert0r.so";
    if (access(kInvert0r, R_OK) != 0) GTEST_SKIP() << "frei0r-plugins is not installed";
    // Only the invert, so that the first scan stays short.
    const std::string folder = kwtest::MakeTempDir("frei0r");
    ASSERT_EQ(symlink(kInvert0r, (folder + "/invert0r.so").c_str()), 0);
    setenv("FREI0R_PATH", folder.c_str(), 1);
    CoInitialize(nullptr);
    tKWLIST* list = nullptr;
    ASSERT_TRUE(KwVideoPlugin_EnumeratePlugins(&list, FALSE));
    unsetenv("FREI0R_PATH");
    CoUninitialize();
    ASSERT_NE(list, nullptr);
    std::string names;
    DWORD kind = 0;
    for (LONG i = 0; i < list->nItems; ++i) {
        const auto* r = static_cast<const tKWVIDEOPLUGININFO*>(KwList_ItemPtr(list, i));
        names += std::string(r->name) + ";";
        if (std::strcmp(r->name, "frei0r invert0r") == 0) kind = r->kind;
    }
    KwList_Destroy(list);
    EXPECT_EQ(kind, 2u) << names;
}

}  // namespace
