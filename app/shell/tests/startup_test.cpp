// The program's start-up: its composition root fills every table through which a lower layer
// calls up (a table left empty is a call that answers as if its layer were absent, which only a
// user would notice), and the running program has the file-format manager, the engine and the
// track view's transport that its tests used to install for themselves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/base/prefs.h"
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
#include "app/project/media/bgops.h"
#include "app/project/model/event.h"
#include "app/project/model/view_services.h"
#include "app/shell/shell.h"
#include "app/shell/shellpanes.h"
#include "app/shell/tests/shellrig.h"
#include "app/trackprops/trackprops.h"
#include "app/trackview/busrows/envcmds.h"
#include "app/trackview/trackview.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/envelopes/envelope.h"
#include "app/project/document/current.h"
#include "app/render/mixer/midimonitor.h"
#include "app/render/mixer/projmixer.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/tests/fakeopener.h"
#include "platform/clipboard.h"
#include "platform/menu.h"
#include "platform/prsht.h"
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

// --- The wiring check: every command the frame carries out is sent by something the user has
// (a menu, a toolbar button, a key, or a caller the program has), and every enabled item of the
// menu bar changes something the user can see.

// The ids of a resource menu's items and its sub-menus', as the resources hold them.
void ResourceMenuCommands(HMENU menu, std::set<UINT>* out) {
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        if (HMENU sub = GetSubMenu(menu, i)) {
            ResourceMenuCommands(sub, out);
            continue;
        }
        const UINT id = GetMenuItemID(menu, i);
        if (id != 0 && id != static_cast<UINT>(-1)) out->insert(id);
    }
}

// Commands sent by windows that build their menus or buttons in code, or by the program itself,
// each with who sends it.
struct Caller {
    UINT first, last;
    const char* who;
};
constexpr Caller kOtherCallers[] = {
    {2, 2, "Esc on the progress overlay and a job box's Cancel"},
    {40118, 40127, "the recent files the File menu lists once there are some"},
    // Made when their menus open, one for each bus or effect there is (the test has a few).
    {41475, 41505, "View > Show Envelopes, an item per FX bus"},
    {41550, 41574, "View > Show Envelopes, an item per bus"},
    {41675, 41706, "Insert > Envelopes, an item per FX bus"},
    {41750, 41775, "Insert > Envelopes, an item per bus"},
    {51010, 51010, "Insert > Envelopes on a track with automatable effects"},
};

std::set<UINT> CommandsTheUserHas(HWND frame) {
    std::set<UINT> sent;
    // Every menu of the resources.
    std::vector<int> names;
    HMODULE module = GetModuleHandleA(nullptr);
    EnumResourceNamesA(module, RT_MENU, CollectMenuName, reinterpret_cast<LONG_PTR>(&names));
    for (int name : names)
        if (HMENU menu = LoadMenuA(module, MAKEINTRESOURCEA(name))) {
            ResourceMenuCommands(menu, &sent);
            DestroyMenu(menu);
        }
    // The menu bar as it opens (the items made when a menu opens: editors, buses).
    if (HMENU bar = GetMenu(frame))
        for (UINT id : MenuCommands(bar, [&](HMENU sub, int index) {
                 SendMessageA(frame, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), index);
             }))
            sent.insert(id);
    // The toolbar buttons the customise dialog offers, and the bars' default layouts.
    const TBBUTTON* buttons = nullptr;
    int buttonCount = 0;
    Toolbar_GetMainButtons(&buttons, &buttonCount);
    for (int i = 0; i < kToolbarOfferedRows; ++i)
        if (buttons[i].idCommand) sent.insert(static_cast<UINT>(buttons[i].idCommand));
    for (int id = kToolbarFirst; id <= kToolbarLast; ++id) {
        ToolbarLayoutEntry entries[kToolbarMaxEntries];
        const int n = Toolbar_DefaultLayout(id, entries, kToolbarMaxEntries);
        for (int i = 0; i < n; ++i)
            if (entries[i].row > 0) sent.insert(static_cast<UINT>(buttons[entries[i].row].idCommand));
    }
    // The keys.
    for (int k = 0; k < kKeyContexts; ++k) {
        const KeyContext* keys = Keys_GetContext(k);
        for (int i = 0; i < kKeyTableSize && keys->table[i].command; ++i)
            if (keys->table[i].defaultKey >> 8) sent.insert(keys->table[i].command);
    }
    for (const Caller& c : kOtherCallers)
        for (UINT id = c.first; id <= c.last; ++id) sent.insert(id);
    return sent;
}

// No command the frame carries out is left without a menu item, a button, a key or a caller.
TEST_F(RunningProgram, EveryCommandTheFrameCarriesOutIsSentBySomething) {
    std::snprintf(Prefs_Get()->editor1Name, sizeof Prefs_Get()->editor1Name, "%s", "Sound Editor");
    std::snprintf(Prefs_Get()->editor2Name, sizeof Prefs_Get()->editor2Name, "%s", "Viewer");
    std::snprintf(Prefs_Get()->editor3Name, sizeof Prefs_Get()->editor3Name, "%s", "Player");
    tKWPROJECT* p = Project_GetCurrent();
    ASSERT_NE(p, nullptr);
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "T"), S_OK);
    // Buses, so that the envelope menus list theirs; the focus on the track.
    Command(42912);
    Command(42912);
    TrackList_SelectTrack(TrackView_GetMainView(), 0, 0, TRUE);
    SetFocus(context_->trackViewWindow);
    App_FlushUiChanges();
    const std::set<UINT> sent = CommandsTheUserHas(frame_);
    ASSERT_GT(sent.size(), 200u);
    // Runs of ids, "first-last".
    std::string unsent;
    for (UINT id = 1; id < 0x10000; ++id) {
        if (!Cmd_IsSupported(id) || sent.count(id)) continue;
        UINT last = id;
        while (last + 1 < 0x10000 && Cmd_IsSupported(last + 1) && !sent.count(last + 1)) ++last;
        unsent += std::to_string(id) + (last > id ? "-" + std::to_string(last) : "") + " ";
        id = last;
    }
    EXPECT_EQ(unsent, "");
    for (char* name : {Prefs_Get()->editor1Name, Prefs_Get()->editor2Name, Prefs_Get()->editor3Name}) name[0] = 0;
}

// Each menu of the bar gives every item its own access letter, so that a letter reaches one item.
TEST_F(RunningProgram, EveryMenuOfTheBarHasDistinctAccessLetters) {
    std::vector<std::string> repeated;
    std::function<void(HMENU, const std::string&)> walk = [&](HMENU menu, const std::string& path) {
        std::map<char, std::string> seen;
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
            char text[128] = "";
            GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
            for (const char* at = text; *at; ++at) {
                if (*at != '&') continue;
                if (at[1] == '&') {
                    ++at;
                    continue;
                }
                const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(at[1])));
                if (seen.count(letter)) repeated.push_back(path + seen[letter] + " / " + text);
                seen[letter] = text;
                break;
            }
            if (HMENU sub = GetSubMenu(menu, i)) walk(sub, path + text + " > ");
        }
    };
    walk(GetMenu(frame_), "");
    EXPECT_EQ(repeated, std::vector<std::string>{});
}

// What a user sees of the program, as a text: a command that changes none of it did nothing.
std::vector<std::string> g_modals;
HWND g_frame = nullptr;

void CALLBACK CloseModals(HWND, UINT, UINT_PTR, DWORD) {
    if (!g_frame) return;
    // A modal window: the frame disabled under it, or an active window that is none of the
    // frame's panes.
    HWND box = GetActiveWindow();
    if (!box || box == g_frame) return;
    if (IsWindowEnabled(g_frame) && Frame_PaneFromWindow(box)) return;
    char caption[256] = "";
    GetWindowTextA(box, caption, sizeof caption);
    g_modals.emplace_back(caption);
    if (SendMessageA(box, PSM_GETTABCONTROL, 0, 0)) SendMessageA(box, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    PostMessageA(box, WM_CLOSE, 0, 0);
}

std::string Seen(FrameContext* c, FakeOpeners& opener) {
    std::ostringstream out;
    const AppPrefs* prefs = Prefs_Get();
    const auto* bytes = reinterpret_cast<const unsigned char*>(prefs);
    size_t hash = 0;
    for (size_t i = 0; i < sizeof *prefs; ++i) hash = hash * 131 + bytes[i];
    out << "prefs " << hash << "; flags " << g_app.flags << "; boxes " << shelltest::Boxes().size() << "; modals "
        << g_modals.size() << "; opened " << opener.Calls().size() << "; help " << c->helpModeActive << "; panes";
    for (int id = 0; id < kPaneCount; ++id)
        if (PaneRecord* pane = Frame_FindPane(id)) {
            RECT r{};
            if (pane->window) GetWindowRect(pane->window, &r);
            out << " " << id << "@" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "/"
                << pane->flags;
        }
    for (int id = kToolbarFirst; id <= kToolbarLast; ++id)
        if (Frame_FindPane(id)) out << " bar" << id;
    out << "; focus " << GetFocus() << " pane " << c->focusPane;
    out << "; status " << (c->statusBar && IsWindowVisible(c->statusBar));
    if (c->dock) out << "; dock " << c->dock->bottomHeight;
    out << "; clipboard " << GetClipboardSequenceNumber();
    out << "; playing " << Transport_IsAnyPlaying() << " recording " << Transport_IsRecording();
    out << "; envelopes shown";
    for (LONG kind = 0; kind < 100; ++kind) out << (Envelope_IsKindShown(kind) ? "1" : "0");
    if (const AppPosFormat* f = Project_GetGlobalPosFormat()) out << "; format " << f->format;
    if (tKWPROJECT* p = Project_GetCurrent()) {
        if (const AppPosFormat* f = Project_GetPosFormat(p)) out << "; project format " << f->format;
        out << "; MIDI in " << ProjMixer_IsMidiInputMonitored(p);
        out << "; project " << p << " tracks " << Project_GetTrackCount(p) << " buses " << ProjMixer_GetNumBuses(p)
            << " length " << Project_GetLengthTicks(p) << " undo " << Undo_GetTotalCount(Project_GetUndoStore(p))
            << " markers " << (Project_GetMarkers(p) ? Project_GetMarkers(p)->nItems : 0) << " time markers "
            << (Project_GetTimeMarkers(p) ? Project_GetTimeMarkers(p)->nItems : 0);
        for (LONG i = 0; i < Project_GetTrackCount(p); ++i) {
            const tKWTRACK* t = Project_GetTrack(p, i);
            out << " [" << t->flags << " " << t->height << "]";
        }
    }
    if (TrackViewWnd* v = TrackView_GetMainView())
        out << "; view cursor " << v->cursor << " sel " << v->selLength << " loop " << v->loopStart << "+"
            << v->loopLength << " " << TrackView_IsLoopOn(v) << " tool " << TrackView_GetEditTool(v) << " scroll "
            << v->scrollStart << "+" << v->visibleSpan << " v " << v->vScrollPos << "+" << v->vVisibleSpan << " list "
            << TrackList_IsMinimizeAll(v) << " focus " << TrackView_GetFocusTrack(v);
    return out.str();
}

std::set<UINT> RadioGroups() {
    std::set<UINT> ids;
    for (const auto& [first, last] : std::vector<std::pair<UINT, UINT>>{
             {40226, 40232}, {40510, 40528}, {40550, 40567}, {50662, 50665}})
        for (UINT id = first; id <= last; ++id) ids.insert(id);
    return ids;
}
const std::set<UINT> kRadioGroups = RadioGroups();

// Every item of the menu bar that is enabled when its menu opens changes something the user
// sees: a setting, a pane, a window or box, the project, the view, a page opened.
TEST_F(RunningProgram, EveryEnabledItemOfTheMenuBarDoesSomething) {
    if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
    tKWPROJECT* p = Project_GetCurrent();
    ASSERT_NE(p, nullptr);
    // A loop as users have them (no loop information) on a track, in an event of four beats
    // that reaches past the cursor; and an empty track.
    const std::string wav = kwtest::MakeTempDir("wiring") + "/loop.wav";
    ASSERT_TRUE(kwtest::SoxMake(wav, "-n -r 44100 -c 2 -b 16", "synth 2 sine 220"));
    tKWTRACK* loop = nullptr;
    ASSERT_EQ(Project_CreateTrack(&loop, p, KWTRACK_AUDIO, -1, "T0"), S_OK);
    tKWMEDIA* media = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, wav.c_str(), &media, 0, nullptr), S_OK);
    ASSERT_EQ(Cmd_ReplaceTrackMedia(loop, media, KWTRACKTYPE_LOOP, nullptr, FALSE, FALSE), S_OK);
    BgOps_WaitUntilIdle();
    constexpr LONGLONG kBeat = 24576;
    tKWEVENT* event = nullptr;
    ASSERT_EQ(Event_Create(&event, p, loop, 0, 4 * kBeat, 0, FALSE), S_OK);
    Project_UpdateLength(p, TRUE);
    tKWTRACK* empty = nullptr;
    ASSERT_EQ(Project_CreateTrack(&empty, p, KWTRACK_AUDIO, -1, "T1"), S_OK);
    FakeOpeners opener({"xdg-open"});  // pages and help are recorded, never opened
    Project_SetChanged(p, 0x1000);
    App_FlushUiChanges();
    kwtest::PumpMessages();
    // Left out: the items that end the program or run what the test cannot answer.
    const std::set<UINT> notSent = {
        40113,  // Exit: the frame closes (the rig's own ending)
    };
    g_frame = frame_;
    g_modals.clear();
    const UINT_PTR closer = SetTimer(nullptr, 0, 30, CloseModals);
    std::vector<std::string> idle;
    HMENU bar = GetMenu(frame_);
    ASSERT_NE(bar, nullptr);
    // The bar's items, each found again after the one before (commands may change the bar).
    std::vector<std::pair<UINT, std::string>> items;
    std::function<void(HMENU, const std::string&)> walk = [&](HMENU menu, const std::string& path) {
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
            char text[128] = "";
            GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
            if (HMENU sub = GetSubMenu(menu, i)) {
                walk(sub, path + text + " > ");
                continue;
            }
            const UINT id = GetMenuItemID(menu, i);
            if (id && id != static_cast<UINT>(-1)) items.emplace_back(id, path + text);
        }
    };
    walk(bar, "");
    ASSERT_GT(items.size(), 100u);
    // New and Close last: the project they replace is what the others work on.
    std::stable_partition(items.begin(), items.end(), [](const auto& item) { return item.first != 40100 && item.first != 40102; });
    for (const auto& [id, name] : items) {
        if (notSent.count(id)) continue;
        // The item's state as its menu shows it now.
        bool enabled = false, checked = false;
        std::function<bool(HMENU, int)> find = [&](HMENU menu, int index) {
            SendMessageA(frame_, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), index);
            for (int i = 0; i < GetMenuItemCount(menu); ++i) {
                if (HMENU sub = GetSubMenu(menu, i)) {
                    if (find(sub, i)) return true;
                } else if (GetMenuItemID(menu, i) == id) {
                    const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
                    enabled = !(state & (MF_GRAYED | MF_DISABLED));
                    checked = (state & MF_CHECKED) != 0;
                    return true;
                }
            }
            return false;
        };
        for (int top = 0; top < GetMenuItemCount(bar) && !find(GetSubMenu(bar, top), top); ++top) {
        }
        if (!enabled) continue;
        // Choosing the chosen one of a group (a tool, a format, a skin, a grid) changes nothing.
        if (checked && kRadioGroups.count(id)) continue;
        // The cursor away from both ends, so that the moves have somewhere to go; what a
        // command works on, selected.
        if (TrackViewWnd* v = TrackView_GetMainView()) {
            TrackView_SetCursorAt(v, 2 * kBeat, 1);
            if (id == 41114) {  // Split: the events to split
                SetFocus(context_->trackViewWindow);
                SendMessageA(context_->trackViewWindow, 0x7F09, 0, 0);
            }
        }
        kwtest::PumpMessages();
        App_FlushUiChanges();
        const std::string before = Seen(context_, opener);
        Command(id);
        kwtest::PumpMessages();
        App_FlushUiChanges();
        const std::string after = Seen(context_, opener);
        if (after == before) idle.push_back(std::to_string(id) + " " + name);
        TransportUI_StopAll(1);
        kwtest::PumpMessages();
    }
    KillTimer(nullptr, closer);
    g_frame = nullptr;
    EXPECT_EQ(idle, std::vector<std::string>{});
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
