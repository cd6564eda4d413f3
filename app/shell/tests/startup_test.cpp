// The program's start-up: its composition root fills every table through which a lower layer
// calls up (a table left empty is a call that answers as if its layer were absent, which only a
// user would notice), and the running program has the file-format manager, the engine and the
// track view's transport that its tests used to install for themselves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/console/console.h"
#include "app/fxchain/fxchainwnd.h"
#include "app/prefsui/prefsheet.h"
#include "app/project/files/mixerlink.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/media_services.h"
#include "app/project/model/midi_services.h"
#include "app/project/model/plugin_services.h"
#include "app/project/model/undo_services.h"
#include "app/project/model/view_services.h"
#include "app/shell/shell.h"
#include "app/shell/standins.h"
#include "app/shell/tests/shellrig.h"
#include "platform/registry.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/strips/stripmenus.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvcommands.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvtimebox.h"
#include "app/output/transportui.h"
#include "app/midi/midisched.h"
#include "app/shell/cmddispatch.h"
#include "app/shell/dragdrop.h"
#include "app/shell/keys.h"
#include "kernel/foundation/langres.h"
#include "kernel/imaging/vfx/kwvideoplugin.h"
#include "app/trackview/busarea/busarea.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/busrows/envcmds.h"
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

// The indexes of a table's slots that are empty or reach a stand-in (every member is a
// pointer); {-1} when no table is there.
template <class Table>
std::vector<int> EmptySlots(const Table* table) {
    static_assert(sizeof(Table) % sizeof(void*) == 0, "a table of pointers");
    if (!table) return {-1};
    std::vector<int> empty;
    for (size_t i = 0; i < sizeof(Table) / sizeof(void*); ++i) {
        void* slot = nullptr;
        std::memcpy(&slot, reinterpret_cast<const char*>(table) + i * sizeof(void*), sizeof slot);
        if (!slot || IsStandIn(slot)) empty.push_back(static_cast<int>(i));
    }
    return empty;
}

struct Seam {
    const char* name;
    std::vector<int> empty;
    // Slots left empty on purpose: the forwarder's own answer stands (see each entry).
    std::vector<int> left;
};

TEST(StartUp, InstallsWhatTheLayersCallUpThrough) {
    // The model's tables emptied, as in a program whose start-up installed nothing: what is
    // there afterwards is the composition root's doing.
    ViewServices_Install(nullptr);
    UndoServices_Install(nullptr);
    UndoServices_InstallMidiHandlers(nullptr);
    MediaServices_Install(nullptr);
    MidiServices_Install(nullptr);
    MixerServices_Install(nullptr);
    EngineServices_Install(nullptr);
    FxAutoServices_Install(nullptr);
    ProjFile_InstallMixerServices(nullptr);
    BusRows_InstallViewAccess(nullptr);
    App_InstallServices();

    tKWFXCHAINHOOKS fxChain{};
    FxChain_GetHooks(&fxChain);
    const Seam seams[] = {
        {"view services", EmptySlots(ViewServices_Installed()), {}},
        {"undo store", EmptySlots(UndoServices_Installed()), {}},
        {"MIDI undo handlers", EmptySlots(UndoServices_MidiHandlers()), {}},
        {"media pools", EmptySlots(MediaServices_Installed()), {}},
        {"MIDI track objects", EmptySlots(MidiServices_Installed()), {}},
        {"project mixer", EmptySlots(MixerServices_Installed()), {}},
        {"engine side", EmptySlots(EngineServices_Installed()), {}},
        {"effect automation", EmptySlots(FxAutoServices_Installed()), {}},
        {"project file's mixer", EmptySlots(ProjFile_GetMixerServices()), {}},
        {"track view commands", EmptySlots(TrackView_GetCommandHooks()), {}},
        {"track list commands", EmptySlots(TrackList_GetCommandHooks()), {}},
        {"strip menus", EmptySlots(TrackList_GetStripHooks()), {}},
        {"track view chrome", EmptySlots(TrackView_GetChromeHooks()), {}},
        {"track view's track list", EmptySlots(TrackView_GetTrackListHooks()), {}},
        {"track view menus", EmptySlots(TrackView_GetMenuServices()), {}},
        {"track view envelopes", EmptySlots(TrackView_GetEnvelopeHooks()), {}},
        {"track view bus scroll", EmptySlots(TrackView_GetBusScrollHooks()), {}},
        {"bus rows' view", EmptySlots(BusRows_GetViewAccess()), {}},
        {"FX chain window", EmptySlots(&fxChain), {}},
        {"console", EmptySlots(&MixerWnd_GetHooks()), {}},
        // Left empty where absence is the answer: every run keeps its preferences (0); the
        // tempo dialogs read their range each time (10); one menu layout (13).
        {"preferences apply", EmptySlots(Prefs_GetApplyHooks()), {0, 10, 13}},
        {"MIDI output ports", EmptySlots(Midi_PortServices()), {}},
        {"transport front end", EmptySlots(TransportUI_GetShellHooks()), {}},
        {"bus area", EmptySlots(BusArea_GetShellHooks()), {}},
        {"envelope commands", EmptySlots(Envelope_GetCommandHooks()), {}},
        {"frame's panes", EmptySlots(Frame_GetPaneHooks()), {}},
    };
    for (const Seam& s : seams) EXPECT_EQ(s.empty, s.left) << s.name;
}

// The program as `trel40` starts it: what the tests of the media, the engine and the track
// view once installed for themselves is the program's own.
class RunningProgram : public shelltest::RunningShell {};

// Every command of the program's main menu and of its keyboard shortcuts reaches a handler of
// the frame's; the few the frame greys wait for subsystems built later.
TEST_F(RunningProgram, EveryMenuItemAndKeyReachesAHandler) {
    // The main menu as the program's resources hold it, less the items the frame always culls
    // (which the user never sees), and the keys the frame's accelerator table holds.
    int culledCount = 0;
    const UINT* culled = Frame_CulledCommands(&culledCount);
    std::vector<UINT> ids;
    HMENU main = KwLoadMenu(g_app.lang, MAKEINTRESOURCEA(100));
    ASSERT_NE(main, nullptr);
    std::vector<HMENU> menus{main};
    while (!menus.empty()) {
        HMENU menu = menus.back();
        menus.pop_back();
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
            if (HMENU sub = GetSubMenu(menu, i)) {
                menus.push_back(sub);
                continue;
            }
            const UINT id = GetMenuItemID(menu, i);
            if (id != 0 && id != static_cast<UINT>(-1) && std::find(culled, culled + culledCount, id) == culled + culledCount)
                ids.push_back(id);
        }
    }
    DestroyMenu(main);
    const KeyContext* keys = Keys_GetContext(0);
    for (int i = 0; i < kKeyTableSize && keys->table[i].command; ++i)
        for (WORD key : keys->table[i].keys)
            if ((key >> 8) && !(key & kKeyElsewhere)) ids.push_back(keys->table[i].command);
    ASSERT_GT(ids.size(), 50u);  // the resources were read
    // Greyed until their subsystems come: the disc component's CD extraction commands (50674,
    // 50704) and the network host's web pages (40908).
    const std::vector<UINT> later = {40908, 50674, 50704};
    std::vector<UINT> unhandled;
    for (UINT id : ids)
        if (!Cmd_IsSupported(id) && std::find(later.begin(), later.end(), id) == later.end()) unhandled.push_back(id);
    std::sort(unhandled.begin(), unhandled.end());
    unhandled.erase(std::unique(unhandled.begin(), unhandled.end()), unhandled.end());
    EXPECT_EQ(unhandled, std::vector<UINT>{});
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
