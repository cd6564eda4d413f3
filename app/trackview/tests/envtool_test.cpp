// The envelope tool's clipboard: a copy needs a time selection, a volume span pasted onto a pan
// envelope is converted to the pan range and shows pan envelopes, a destination without a
// current envelope gets the default one first (nothing pasted when none can be made), the
// tool's entry and exit move the point selection, and the tool's own context menu.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "app/trackview/envedit.h"
#include "app/trackview/envelopes/envelope.h"
#include "app/trackview/envelopes/envelope_services.h"
#include "app/trackview/busrows/envcmds.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvclip.h"
#include "app/trackview/tvcommands.h"
#include "app/trackview/tvenvtool.h"
#include "app/trackview/tvmouse.h"
#include "kernel/foundation/kwlist.h"
#include "platform/menu.h"
#include "platform/module.h"

namespace {

constexpr LONGLONG kBeat = 24576;

// What reached the view window, the track list and the menus.
std::vector<std::string> g_calls;

LRESULT CALLBACK PlainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND) g_calls.push_back("view " + std::to_string(LOWORD(wParam)));
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The envelope commands the shell installs through the bus area; a failing one for the case
// where no envelope can be made.
HRESULT FailInsert(tKWPROJECT*, tKWTRACK*, LONG) {
    return E_OUTOFMEMORY;
}
const TrackViewEnvelopeHooks kEnvelopes = {nullptr, Envelope_InsertOnSelection, Envelope_AddBusEnvelope};
const TrackViewEnvelopeHooks kFailing = {nullptr, FailInsert, nullptr};
const TrackViewBusAreaHooks kBusArea = {nullptr, nullptr, nullptr, &kEnvelopes};
const TrackViewBusAreaHooks kFailingBusArea = {nullptr, nullptr, nullptr, &kFailing};

struct EnvTool : ::testing::Test {
    tKWPROJECT* p = nullptr;
    tKWTRACK* source = nullptr;
    tKWTRACK* dest = nullptr;
    TrackViewWnd view;
    HWND window = nullptr;

    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        Prefs_Get()->setting10103 = 0;
        Envelope_SetDefaultPrefs(Envelope_GetPrefs());
        WNDCLASSA wc{};
        wc.lpfnWndProc = PlainProc;
        wc.lpszClassName = "EnvToolView";
        RegisterClassA(&wc);
        window = CreateWindowExA(0, "EnvToolView", "", WS_POPUP, 0, 0, 400, 100, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(window, nullptr);
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ProjectModel_SetCurrent(p);
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
        ASSERT_EQ(Project_CreateTrack(&source, p, KWTRACK_AUDIO, -1, "source"), S_OK);
        ASSERT_EQ(Project_CreateTrack(&dest, p, KWTRACK_AUDIO, -1, "dest"), S_OK);
        TrackView_InitObject(&view, nullptr);
        view.project = p;
        view.hwnd = window;
        TrackView_BindEnvelopeEditor(&view);
        view.trackArea.editTool = KWTV_TOOL_ENVELOPE;
        TrackView_SetTimeExtent(&view, 64 * kBeat);
        // The source's volume: full at one beat, silent at two.
        ASSERT_EQ(Envelope_InsertDefault(p, &source->envelopes, 2, KWENV_ID_VOLUME), S_OK);
        Envelope* volume = Envelope_Find(&source->envelopes, KWENV_ID_VOLUME);
        ASSERT_NE(volume, nullptr);
        Envelope_InsertPointAt(&source->envelopes, volume, kBeat, volume->maximum, 1);
        Envelope_InsertPointAt(&source->envelopes, volume, 2 * kBeat, volume->minimum, 1);
        Envelope_SetCurrent(&source->envelopes, 0);
        Undo_Reset(Project_GetUndoStore(p));
        TrackView_InstallBusArea(&kBusArea);
    }
    void TearDown() override {
        TrackView_InstallBusArea(nullptr);
        TrackView_UnbindEnvelopeEditor(&view);
        if (view.clipList) {
            TvEdit_FreeClipList(view.clipList);
            KwList_Destroy(view.clipList);
        }
        ProjectModel_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
        DestroyWindow(window);
    }
    LONG ClipItems() const { return view.clipList ? view.clipList->nItems : 0; }
    // The points of the source's volume between its two edits, copied with the tool.
    void CopyVolumeSpan() {
        view.focusTrack = 0;
        TrackView_SetSelection(&view, kBeat - 100, kBeat + 200, 0);
        TvEdit_SyncEnvelopeSelection(&view);
        ASSERT_EQ(TvEdit_CanCopyEnvelope(&view), 1);
        TvEdit_EnvelopeEditMessage(&view, WM_COPY, 0, 0);
        ASSERT_EQ(ClipItems(), 2);
    }
    static LONG EnvelopeCountOf(const tKWTRACK* t) {
        return t->envelopes.envelopes ? t->envelopes.envelopes->nItems : 0;
    }
    static std::vector<float> Values(const Envelope* e) {
        std::vector<float> v;
        for (LONG i = 0; i < Envelope_GetPointCount(e); ++i) v.push_back(Envelope_GetPoints(e)[i].value);
        return v;
    }
};

// Without a time selection a copy does nothing, however many points are selected.
TEST_F(EnvTool, CopyWithoutATimeSelectionDoesNothing) {
    view.focusTrack = 0;
    TrackView_SetSelection(&view, kBeat - 100, kBeat + 200, 0);
    TvEdit_SyncEnvelopeSelection(&view);
    ASSERT_GT(source->envelopes.selCount, 0);
    const LONG points = Envelope_GetPointCount(Envelope_Find(&source->envelopes, KWENV_ID_VOLUME));
    TrackView_SetSelection(&view, kBeat, 0, 0);
    source->envelopes.selFirst = 0;
    source->envelopes.selCount = 2;
    EXPECT_EQ(TvEdit_CanCopyEnvelope(&view), 0);
    TvEdit_EnvelopeEditMessage(&view, WM_COPY, 0, 0);
    TvEdit_EnvelopeEditMessage(&view, WM_CUT, 0, 0);
    EXPECT_EQ(ClipItems(), 0);
    EXPECT_EQ(Envelope_GetPointCount(Envelope_Find(&source->envelopes, KWENV_ID_VOLUME)), points);
}

// A volume span pasted where the current envelope is pan: the values come in the pan range and
// pan envelopes are shown.
TEST_F(EnvTool, VolumeSpanPastedOntoPanIsConvertedAndPanShows) {
    ASSERT_EQ(Envelope_InsertDefault(p, &dest->envelopes, 2, KWENV_ID_PAN), S_OK);
    Envelope_SetCurrent(&dest->envelopes, 0);
    Envelope* pan = Envelope_Find(&dest->envelopes, KWENV_ID_PAN);
    ASSERT_NE(pan, nullptr);
    Envelope_SetKindShown(KWENV_ID_PAN, FALSE);
    CopyVolumeSpan();
    const LONG before = Envelope_GetPointCount(pan);
    view.focusTrack = 1;
    TrackView_SetSelection(&view, 4 * kBeat, 0, 0);
    TvEdit_EnvelopeEditMessage(&view, WM_PASTE, 0, 0);
    ASSERT_GT(Envelope_GetPointCount(pan), before);
    for (float v : Values(pan)) {
        EXPECT_GE(v, pan->minimum);
        EXPECT_LE(v, pan->maximum);
    }
    EXPECT_TRUE(Envelope_IsKindShown(KWENV_ID_PAN));
    EXPECT_EQ(Envelope_Find(&dest->envelopes, KWENV_ID_VOLUME), nullptr);
}

// No current envelope: the default (volume) one is made and takes the span; when none can be
// made nothing is pasted.
TEST_F(EnvTool, AMissingDestinationEnvelopeIsMadeFirst) {
    CopyVolumeSpan();
    view.focusTrack = 1;
    TrackView_SetSelection(&view, 4 * kBeat, 0, 0);
    TvEdit_EnvelopePaste(&view, 0, 1);
    Envelope* made = Envelope_Find(&dest->envelopes, KWENV_ID_VOLUME);
    ASSERT_NE(made, nullptr);
    EXPECT_GE(Envelope_GetPointCount(made), 2);
    // When the envelope cannot be made the paste ends with nothing changed.
    tKWTRACK* third = nullptr;
    ASSERT_EQ(Project_CreateTrack(&third, p, KWTRACK_AUDIO, -1, "third"), S_OK);
    TrackView_InstallBusArea(&kFailingBusArea);
    view.focusTrack = 2;
    const DWORD records = Undo_GetRecordCount(&Project_GetUndoStore(p)->undo);
    TvEdit_EnvelopePaste(&view, 0, 1);
    EXPECT_EQ(EnvelopeCountOf(third), 0);
    EXPECT_EQ(Undo_GetRecordCount(&Project_GetUndoStore(p)->undo), records);
}

// The tool's right-button menu over an audio track: "Track Envelopes" with the track's envelope
// items (sends named "... Envelope"), the FX envelope menu and the shown buses; the clipboard
// items follow what can be copied and pasted. Elsewhere the area's menu. Send commands and the
// FX automation items go to the track list with the one selected track, the envelope
// insertions without a track, everything else to the view.
struct MenuState {
    UINT id = 0;
    int position = -1;
    bool cut = false, copy = false, paste = false, erase = false;  // enabled
};
MenuState g_menu;
UINT g_choose = 0;

HMENU LoadTestPopup(UINT id, int position) {
    g_menu = {id, position};
    HMENU menu = CreatePopupMenu();
    if (id == 126 && position == 2) {
        for (UINT item : {40203u, 40204u, 40205u, 40207u}) AppendMenuA(menu, MF_STRING, item, "edit");
        HMENU insert = CreatePopupMenu();
        AppendMenuA(insert, MF_STRING, 41650, "&Volume");
        AppendMenuA(insert, MF_STRING, 41651, "&Pan");
        AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(insert), "&Insert/Remove Envelope");
        AppendMenuA(menu, MF_STRING, 51017, "FX &Automation Envelopes");
        HMENU shown = CreatePopupMenu();
        AppendMenuA(shown, MF_STRING, 41450, "Show &Volume Envelopes");
        AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(shown), "&Show Envelopes");
    } else {
        AppendMenuA(menu, MF_STRING, 40101, "&Open...");
    }
    return menu;
}

UINT TrackTestPopup(HWND, HMENU menu, const POINT*, UINT) {
    auto on = [&](UINT id) { return !(GetMenuState(menu, id, MF_BYCOMMAND) & MF_GRAYED); };
    g_menu.cut = on(40203);
    g_menu.copy = on(40204);
    g_menu.paste = on(40205);
    g_menu.erase = on(40207);
    DestroyMenu(menu);
    return g_choose;
}

const TrackViewMenuServices kTestMenus = {LoadTestPopup, TrackTestPopup};
const TrackViewCommandHooks kMenuHooks = {
    [](TrackViewWnd*, UINT id, tKWTRACK* track) -> LRESULT {
        g_calls.push_back("list " + std::to_string(id) + " " + (track ? track->name : "-"));
        return 0;
    },
    nullptr,
    nullptr,
    [](TrackViewWnd*, tKWTRACK* track, HMENU submenu, BOOL withEnvelope) {
        const bool right = GetMenuItemID(submenu, 0) == 41650;
        g_calls.push_back(std::string("envelopes ") + track->name + (withEnvelope ? " named" : "") +
                          (right ? "" : " (wrong submenu)"));
    },
    [](TrackViewWnd*, tKWTRACK* track, HMENU) { g_calls.push_back(std::string("fx ") + track->name); },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [](HMENU submenu, tKWPROJECT*) {
        g_calls.push_back(GetMenuItemID(submenu, 0) == 41450 ? "buses" : "buses (wrong submenu)");
    },
};

TEST_F(EnvTool, TheRightButtonMenuIsTheToolsOwn) {
    TrackView_SetMenuServices(&kTestMenus);
    TrackView_InstallCommandHooks(&kMenuHooks);
    auto Menu = [&](tKWTRACK* hit, UINT choose, LPARAM at = MAKELPARAM(30, 40)) {
        g_calls.clear();
        g_menu = {};
        g_choose = choose;
        view.hit.track = hit;
        view.hit.trackIndex = hit == source ? 0 : hit == dest ? 1 : -1;
        EXPECT_EQ(TvEdit_EnvelopeToolMouse(&view, nullptr, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window), at), 0);
    };
    // Points selected inside a time selection: the clipboard items are live.
    CopyVolumeSpan();
    ASSERT_TRUE(TvEdit_CanPaste(&view, nullptr));
    Menu(source, 41650);
    EXPECT_EQ(g_menu.id, 126u);
    EXPECT_EQ(g_menu.position, 2);
    EXPECT_TRUE(g_menu.cut && g_menu.copy && g_menu.erase && g_menu.paste);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"envelopes source named", "fx source", "buses", "list 41650 -"}));
    // Without a time selection nothing can be copied.
    TrackView_SetSelection(&view, kBeat, 0, 0);
    struct Case {
        std::vector<tKWTRACK*> selected;
        UINT choose;
        std::string call;
    } cases[] = {
        {{source}, 50890, "list 50890 source"},   // a send envelope: the one selected track
        {{source, dest}, 50890, "list 50890 -"},  // several selected: none
        {{dest}, 51001, "list 51001 dest"},
        {{dest}, 41651, "list 41651 -"},
        {{dest}, 40204, "view 40204"},  // the rest go to the view
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        for (tKWTRACK* t : {source, dest}) t->flags &= ~KWTRACK_FLAG_SELECTED;
        for (tKWTRACK* t : c.selected) t->flags |= KWTRACK_FLAG_SELECTED;
        Menu(dest, c.choose);
        EXPECT_EQ(g_menu.id, 126u);
        EXPECT_FALSE(g_menu.cut || g_menu.copy || g_menu.erase);
        EXPECT_TRUE(g_menu.paste);
        ASSERT_FALSE(g_calls.empty());
        EXPECT_EQ(g_calls.back(), c.call);
    }
    // Away from the tracks: the area's menu, nothing of the track's.
    Menu(nullptr, 0);
    EXPECT_EQ(g_menu.id, 125u);
    EXPECT_EQ(g_menu.position, 1);
    EXPECT_TRUE(g_calls.empty());
    // From the keyboard: the focus track's.
    view.focusTrack = 1;
    Menu(nullptr, 0, -1);
    EXPECT_EQ(g_menu.id, 126u);
    EXPECT_EQ(g_calls.front(), "envelopes dest named");
    TrackView_InstallCommandHooks(nullptr);
    TrackView_SetMenuServices(nullptr);
}

}  // namespace
