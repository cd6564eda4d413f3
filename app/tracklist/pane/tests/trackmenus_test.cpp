// The track list's menus and per-kind commands: outputs for the selection change only tracks
// that differ (one step), the match-tempo item's three decimals and its absence on one-shots,
// the FX button menu greyed without FX, the context menu's rename greyed on a header too narrow
// for a name, a stored colour past the eight drawing and checking the last one, the in-place
// rename as one step, a MIDI track's mute through its own command, the envelope menus, the
// surround pan menu and a MIDI track's plug-in chain handed to the chain editor.
#include "app/tracklist/pane/tests/tlfixture.h"

#include <cstring>
#include <string>
#include <vector>

#include "app/project/model/midi_services.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/projmixer.h"
#include "app/trackview/busrows/envcmds.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvtempobar.h"
#include "app/project/model/tempomap.h"
#include "kernel/controls/pan.h"
#include "kernel/controls/trackbar.h"
#include "kernel/foundation/langres.h"
#include "platform/menu.h"
#include "platform/winsys.h"
#include "testing/testenv.h"

namespace {

using tltest::TrackListPane;

struct Item {
    UINT id;
    std::string text;
    bool grey, checked;
};
std::vector<Item> g_items;
UINT g_choose = 0;
std::vector<std::string> g_calls;

void Record(HMENU menu) {
    g_items.clear();
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        char text[128] = {};
        GetMenuStringA(menu, UINT(i), text, sizeof text, MF_BYPOSITION);
        const UINT state = GetMenuState(menu, UINT(i), MF_BYPOSITION);
        g_items.push_back({GetMenuItemID(menu, i), text, (state & MF_GRAYED) != 0, (state & MF_CHECKED) != 0});
    }
}

UINT RecordMenu(HWND, HMENU menu, const POINT*, UINT) {
    Record(menu);
    DestroyMenu(menu);
    return g_choose;
}

const Item* Find(UINT id) {
    for (const Item& i : g_items)
        if (i.id == id) return &i;
    return nullptr;
}

class TrackMenus : public TrackListPane {
protected:
    void SetUp() override {
        TrackListPane::SetUp();
        if (HasFatalFailure()) return;
        hooks.trackPopupMenu = RecordMenu;
        hooks.setTrackMute = [](tKWPROJECT*, tKWTRACK* t, BOOL on) {
            g_calls.push_back(std::string("mute ") + t->name + (on ? " on" : " off"));
        };
        hooks.showFxChain = [](tKWTRACK* t, const RECT*, BOOL chooser) {
            g_calls.push_back(std::string("fx ") + t->name + (chooser ? " chooser" : ""));
        };
        TrackList_InstallCommandHooks(&hooks);
        g_items.clear();
        g_calls.clear();
        g_choose = 0;
        Layout(0);
        Undo_Reset(Project_GetUndoStore(p));
    }
    void TearDown() override {
        TrackList_InstallCommandHooks(nullptr);
        TrackView_SetEditTextProc(nullptr);
        TrackListPane::TearDown();
    }
    LRESULT Run(UINT command, LONG track) {
        return TrackList_OnCommand(view, nullptr, command, 0, tracks[size_t(track)]);
    }
    LONG Steps() { return LONG(Undo_GetTotalCount(Project_GetUndoStore(p))); }

    TrackListCommandHooks hooks{};
};

TEST_F(TrackMenus, OutputsGoToTheSelectedTracksThatDiffer) {
    for (tKWTRACK* t : tracks) t->outputBus = 0;
    tracks[1]->outputBus = 1;
    TrackList_SelectTrack(view, 0, 0, FALSE);
    TrackList_SelectTrack(view, 1, KWTL_SELECT_KEEP, FALSE);
    TrackList_SelectTrack(view, 3, KWTL_SELECT_KEEP, FALSE);
    auto Outputs = [&] {
        std::vector<LONG_PTR> out;
        for (tKWTRACK* t : tracks)
            if (t->kind == KWTRACK_AUDIO) out.push_back(t->outputBus);
        return out;
    };
    EXPECT_EQ(Run(6513, 0), 0);  // bus A, for a selected track
    EXPECT_EQ(Outputs(), (std::vector<LONG_PTR>{1, 1, 1, 0}));
    EXPECT_EQ(Steps(), 1);
    LONG action = 0;
    Undo_GetTopActionId(Project_GetUndoStore(p), &action);
    EXPECT_EQ(action, 86);
    EXPECT_EQ(Run(6512, 4), 0);  // the master, for an unselected one: it alone
    tracks[4]->outputBus = 2;
    EXPECT_EQ(Run(6512, 4), 0);
    EXPECT_EQ(Outputs(), (std::vector<LONG_PTR>{1, 1, 1, 0}));
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(Outputs(), (std::vector<LONG_PTR>{0, 1, 0, 2}));
}

TEST_F(TrackMenus, TheMatchTempoItemShowsThreeDecimalsAndNoneForOneShots) {
    for (LONG i : {0, 1}) {
        HMENU menu = CreatePopupMenu();
        AppendMenuA(menu, MF_STRING, 50669, "&Match Tempo");
        TrackList_SetMatchTempoItem(menu, tracks[size_t(i)]);
        Record(menu);
        if (i == 0) {
            char want[64];
            std::snprintf(want, sizeof want, "&Match Tempo (%.3f BPM)", Track_GetTempo(tracks[0]));
            ASSERT_EQ(g_items.size(), 1u);
            EXPECT_EQ(g_items[0].text, want);
        } else {
            EXPECT_TRUE(g_items.empty());  // the one-shot
        }
        DestroyMenu(menu);
    }
}

TEST_F(TrackMenus, TheFxMenuIsGreyWithoutFx) {
    POINT at{0, 0};
    g_choose = 42931;
    TrackList_FxButtonMenu(view, at.x, at.y, tracks[0]);
    for (UINT id : {42931u, 42932u, 42933u}) EXPECT_TRUE(Find(id)->grey) << id;
    EXPECT_FALSE(Find(42938)->grey);
    EXPECT_EQ(Steps(), 0);
    g_choose = 42938;
    TrackList_FxButtonMenu(view, at.x, at.y, tracks[0]);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"fx Loop chooser"}));
}

TEST_F(TrackMenus, TheContextMenuGreysWhatCannotAct) {
    // A wide header: rename offered; a header with no room for the name: grey.
    for (bool narrow : {false, true}) {
        if (narrow) {
            TrackList_SetPaneWidth(view, 40, FALSE);
            Layout(0);
        }
        HMENU menu = TrackList_LoadContextMenu(tracks[0]);
        int paste = -1;
        TrackListMenuContext c{view, nullptr, menu, &paste, tracks[0]};
        TrackList_InitContextMenu(&c);
        Record(menu);
        EXPECT_EQ(Find(41159)->grey, narrow);
        EXPECT_TRUE(Find(41169)->grey);  // nothing to paste
        EXPECT_EQ(paste, 0);
        EXPECT_EQ(GetMenuDefaultItem(menu, FALSE, 0), 41151u);
        DestroyMenu(menu);
    }
}

TEST_F(TrackMenus, AStoredColourPastTheEightIsTheLast) {
    tracks[0]->colourIndex = 200;
    HMENU menu = TrackList_TrackColorMenu(view, nullptr, tracks[0]);
    Record(menu);
    DestroyMenu(menu);
    ASSERT_EQ(g_items.size(), 8u);
    EXPECT_TRUE(g_items[7].checked);
    // It draws as the last colour does.
    auto Icon = [&](DWORD colour) {
        tracks[0]->colourIndex = colour;
        InvalidateRect(host.window, nullptr, TRUE);
        UpdateWindow(host.window);
        kwtest::PumpMessages();
        std::vector<uint32_t> px;
        int w = 0, h = 0;
        EXPECT_TRUE(kwplat::WinReadWindowPixels(view->hwnd, px, w, h));
        const RECT r = Layout(0)->icon;
        std::vector<uint32_t> icon;
        for (LONG y = r.top; y < r.bottom; ++y)
            for (LONG x = r.left; x < r.right; ++x) icon.push_back(px[size_t(y) * size_t(w) + size_t(x)]);
        return icon;
    };
    const std::vector<uint32_t> last = Icon(7);
    EXPECT_EQ(Icon(200), last);
    EXPECT_NE(Icon(6), last);
    // 7035 names no colour and changes nothing.
    EXPECT_EQ(Run(7035, 0), 0);
    EXPECT_EQ(tracks[0]->colourIndex, 6u);
}

TEST_F(TrackMenus, RenameIsOneStepAndOnlyWhenTheNameChanged) {
    static std::string typed;
    TrackView_SetEditTextProc([](HWND, UINT, const RECT*, int, char* text, int size) {
        std::snprintf(text, size_t(size), "%s", typed.c_str());
        return 0;
    });
    typed = "Loop";
    EXPECT_EQ(Run(41159, 0), 0);
    EXPECT_EQ(Steps(), 0);
    typed = "Drums";
    EXPECT_EQ(Run(70, 0), 0);
    EXPECT_STREQ(tracks[0]->name, "Drums");
    EXPECT_EQ(Steps(), 1);
    LONG action = 0;
    Undo_GetTopActionId(Project_GetUndoStore(p), &action);
    EXPECT_EQ(action, 22);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_STREQ(tracks[0]->name, "Loop");
}

TEST_F(TrackMenus, AMidiPortGoesToTheSelectedMidiTracksThatDiffer) {
    auto Port = [&](LONG i) {
        tKWMIDIOBJECT* o = Track_GetMidiObject(tracks[size_t(i)]);
        const LONG port = o ? o->port : -99;
        if (o) o->ops->release(o);
        return port;
    };
    ASSERT_NE(Port(2), -99);
    const LONG before = Port(2);
    TrackList_SelectTrack(view, 2, 0, FALSE);
    TrackList_SelectTrack(view, 0, KWTL_SELECT_KEEP, FALSE);  // an audio track: no port
    EXPECT_EQ(Run(6256 + 3, 2), 0);
    EXPECT_EQ(Port(2), 3);
    EXPECT_EQ(Steps(), 1);
    EXPECT_EQ(Run(6256 + 3, 2), 0);  // the same port: no step
    EXPECT_EQ(Steps(), 1);
    EXPECT_NE(before, 3);
}

TEST_F(TrackMenus, AMidiTrackSwitchesItsOwnMute) {
    tracks[2]->flags |= KWTRACK_FLAG_MUTE;
    EXPECT_EQ(Run(197, 2), 0);
    EXPECT_EQ(Run(202, 2), 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"mute MIDI off", "fx MIDI"}));
}

TEST_F(TrackMenus, TheEnvelopeMenuListsTheSendsOfTheProjectsBuses) {
    p->mixerProps.busCount = 2;
    p->mixerProps.fxBusCount = 11;
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, 41650, "&Volume");
    AppendMenuA(menu, MF_STRING, 41651, "&Pan");
    Envelope_ToggleTrackEnvelope(p, tracks[0], 5, 0);  // bus B's send
    ASSERT_NE(Envelope_Find(&tracks[0]->envelopes, 5), nullptr);
    // Built twice: the sends of the first build go before the second adds its own.
    TrackList_BuildTrackEnvelopeMenu(view, tracks[0], menu, FALSE);
    TrackList_BuildTrackEnvelopeMenu(view, tracks[0], menu, TRUE);
    Record(menu);
    DestroyMenu(menu);
    ASSERT_EQ(g_items.size(), 2u + 2u + 11u);
    EXPECT_EQ(Find(41651)->text, "&Pan\tShift+P");
    EXPECT_FALSE(Find(41650)->checked);
    EXPECT_EQ(Find(41750)->text, "Bus &A Envelope");
    EXPECT_FALSE(Find(41750)->checked);
    EXPECT_TRUE(Find(41751)->checked);
    EXPECT_EQ(Find(41675)->text, "FX &1 Envelope");
    EXPECT_EQ(Find(41684)->text, "FX 1&0 Envelope");
    EXPECT_EQ(Find(41685)->text, "FX 11 Envelope");
    EXPECT_EQ(Find(51010), nullptr);  // no FX to automate
    // A surround mixer names pan by its keyframes; the send commands toggle their envelopes.
    p->mixerProps.mixerType = KWMIXER_SURROUND;
    menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, 41651, "&Pan");
    TrackList_BuildTrackEnvelopeMenu(view, tracks[0], menu, FALSE);
    Record(menu);
    DestroyMenu(menu);
    EXPECT_EQ(Find(41651)->text, "Surround &Pan Keyframes\tShift+P");
    EXPECT_EQ(Find(41750)->text, "Bus &A");
    EXPECT_EQ(Run(41750, 0), 0);
    EXPECT_NE(Envelope_Find(&tracks[0]->envelopes, 4), nullptr);
    EXPECT_EQ(Run(41675, 0), 0);
    EXPECT_NE(Envelope_Find(&tracks[0]->envelopes, 65), nullptr);
}

TEST_F(TrackMenus, TheFxEnvelopeMenuChecksTheSelectionAndAMidiMenuHasNoEnvelopes) {
    // Without effect-parameter envelopes only the chooser; the selection "none" checks nothing listed.
    HMENU menu = TrackList_BuildFxEnvelopeMenu(view, &tracks[0]->envelopes);
    Record(menu);
    DestroyMenu(menu);
    ASSERT_EQ(g_items.size(), 1u);
    EXPECT_EQ(g_items[0].id, 51010u);
    // The selection commands of an audio track.
    EXPECT_EQ(Run(51001, 0), 0);
    EXPECT_EQ(tracks[0]->envelopes.fxSelection, -1);
    EXPECT_EQ(Run(51002, 0), 0);
    EXPECT_EQ(tracks[0]->envelopes.fxSelection, -2);
    // The chooser item opens the shell's chooser on the track's own set, focused on its first
    // plug-in.
    hooks.chooseFxParams = [](HWND, tKWTRACK* t, EnvelopeSet* set, LONG focus) {
        g_calls.push_back(std::string("choose ") + t->name + (set == &t->envelopes ? " own set " : " other set ") +
                          std::to_string(focus));
        return S_OK;
    };
    TrackList_InstallCommandHooks(&hooks);
    EXPECT_EQ(Run(51010, 0), 0);
    EXPECT_EQ(g_calls, std::vector<std::string>{std::string("choose ") + tracks[0]->name + " own set 0"});
    // A MIDI track's context menu has no envelope items; an audio track without automatable FX
    // has its FX automation item grey.
    for (LONG i : {2, 0}) {
        HMENU context = TrackList_LoadContextMenu(tracks[size_t(i)]);
        int paste = 0;
        TrackListMenuContext c{view, nullptr, context, &paste, tracks[size_t(i)]};
        TrackList_InitContextMenu(&c);
        Record(context);
        EXPECT_EQ(KwGetSubmenuByID(context, 41650, nullptr) != nullptr, i == 0);
        if (i == 2) {
            EXPECT_EQ(Find(51017), nullptr);
        } else {
            ASSERT_NE(Find(51017), nullptr);
            EXPECT_TRUE(Find(51017)->grey);
        }
        DestroyMenu(context);
    }
}

TEST_F(TrackMenus, TheSurroundPanMenuSwitchesLfeOnlyAndClosesThePannerThen) {
    tracks[0]->mixPrefs2[0] = 55;
    g_choose = 51023;
    EXPECT_EQ(TrackList_SurroundPanMenu(view, 0, 0, tracks[0]), 51023u);
    EXPECT_TRUE(Find(51022)->checked);
    EXPECT_FALSE(Find(51025)->grey);
    EXPECT_EQ(tracks[0]->mixPrefs2[0], 8u);
    EXPECT_TRUE(state->flags & KWTL_RELAYOUT);
    g_choose = 51022;
    TrackList_SurroundPanMenu(view, 0, 0, tracks[0]);
    EXPECT_TRUE(Find(51023)->checked);
    EXPECT_TRUE(Find(51025)->grey);
    ASSERT_NE(Find(51024), nullptr);
    EXPECT_TRUE(Find(51024)->grey);
    EXPECT_EQ(tracks[0]->mixPrefs2[0], Prefs_Get()->setting10425);
}

// The surround pan control takes the mouse over it: a drag of the puck pans the track (the
// moves past the control's edge included, until the release), a right-click opens the surround
// pan menu, a double-click beside the puck opens the surround panner.
TEST_F(TrackMenus, TheSurroundPanControlTakesTheMouse) {
    static int opened = 0;
    opened = 0;
    hooks.openPanner = [](tKWTRACK*, HWND, const RECT*) { ++opened; };
    TrackList_InstallCommandHooks(&hooks);
    p->mixerProps.mixerType = 2;
    TrackList_SetTrackHeight(view, tracks[0], 120);
    TrackHeader* h = Layout(0);
    ASSERT_NE(h->panControl, nullptr);
    ASSERT_FALSE(Empty(h->pan));
    const float before = tracks[0]->mixFloat2;
    auto* pane = &view->trackListPane;
    const POINT puck = Centre(h->panControl->puck);
    ASSERT_TRUE(PtInRect(&h->pan, puck));
    TrackList_PaneMouse(view, pane, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(puck.x, puck.y));
    EXPECT_NE(h->panControl->pressed, -1);
    TrackList_PaneMouse(view, pane, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(puck.x + 5, puck.y));
    TrackList_PaneMouse(view, pane, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(h->pan.right + 30, puck.y));
    TrackList_PaneMouse(view, pane, WM_LBUTTONUP, 0, MAKELPARAM(h->pan.right + 30, puck.y));
    EXPECT_EQ(h->panControl->pressed, -1);
    EXPECT_GT(tracks[0]->mixFloat2, before);  // panned to the right
    EXPECT_EQ(view->dragKind, 0);
    EXPECT_EQ(Selected(), (std::vector<int>{0, 0, 0, 0, 0}));  // the header's selection click never ran
    // The right-click: the menu of the track under the control.
    g_items.clear();
    g_choose = 0;
    TrackList_PaneMouse(view, pane, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(puck.x, puck.y));
    EXPECT_NE(Find(51022), nullptr);
    EXPECT_EQ(view->dragKind, 0);
    // A double-click where the control does nothing with it: the panner.
    const RECT& d = h->panControl->drawing;
    const POINT corner{d.left + 1, d.top + 1};
    TrackList_PaneMouse(view, pane, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(corner.x, corner.y));
    TrackList_PaneMouse(view, pane, WM_LBUTTONUP, 0, MAKELPARAM(corner.x, corner.y));
    const int openedBefore = opened;
    TrackList_PaneMouse(view, pane, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(corner.x, corner.y));
    TrackList_PaneMouse(view, pane, WM_LBUTTONUP, 0, MAKELPARAM(corner.x, corner.y));
    EXPECT_EQ(opened, openedBefore + 1);
    p->mixerProps.mixerType = 0;
    Layout(0);
}

TEST_F(TrackMenus, TheMidiPlugInChainGoesToTheEditorWithItsLists) {
    // What the editor saw while it ran (the lists and interfaces go when it returns).
    static struct {
        LONG kind;
        bool host, chain, lists;
        LONG current;
    } seen;
    static HRESULT answer;
    seen = {};
    EXPECT_EQ(TrackList_OpenPlugInProperties(nullptr, tracks[2], 2), E_NOTIMPL);  // no editor
    hooks.editMidiChain = [](HWND, TrackListMidiChainEdit* edit) {
        seen = {edit->kind, edit->host != nullptr, edit->chain != nullptr, edit->available && edit->current,
                edit->current ? edit->current->nItems : -1};
        return answer;
    };
    TrackList_InstallCommandHooks(&hooks);
    for (LONG kind : {2, 3}) {
        answer = kind == 2 ? S_OK : S_FALSE;
        EXPECT_EQ(TrackList_OpenPlugInProperties(nullptr, tracks[2], kind), answer);
        EXPECT_EQ(seen.kind, kind);
        EXPECT_TRUE(seen.host && seen.chain && seen.lists);
        EXPECT_EQ(seen.current, 0);  // the track has no plug-ins yet
    }
    EXPECT_EQ(TrackList_OpenPlugInProperties(nullptr, tracks[0], 2), E_INVALIDARG);  // an audio track
    EXPECT_EQ(TrackList_OpenPlugInProperties(nullptr, tracks[2], 4), E_INVALIDARG);
}

std::string g_shot;
bool g_shotSaved = false;

void SaveMenuShot(HWND window, UINT, UINT_PTR id, DWORD) {
    KillTimer(window, id);
    EnumWindows(
        [](HWND popup, LPARAM) -> BOOL {
            char name[32] = {};
            GetClassNameA(popup, name, sizeof name);
            if (std::strcmp(name, "KwMenuPopup") == 0) UpdateWindow(popup);
            return TRUE;
        },
        0);
    g_shotSaved = kwtest::SaveScreenPng(g_shot);
    EndMenu();
}

// The bottom row's fields: the key and time signature menus with the one in force radio-checked
// (the dialog's item for a signature outside the ten), the choice written at the cursor; the tempo
// slider takes the mouse over it and keeps it through its drag.
struct TempoWrite {
    DWORD tempo;
    LONG key;
    DWORD timeSig;
};
std::vector<TempoWrite> g_tempoWrites;

HMENU FieldMenu(UINT id, int) {
    HMENU menu = CreatePopupMenu();
    if (id == 934)
        for (UINT c = 41805; c <= 41817; ++c) AppendMenuA(menu, MF_STRING, c, "key");
    if (id == 5303) {
        for (UINT c = 50855; c <= 50864; ++c) AppendMenuA(menu, MF_STRING, c, "signature");
        AppendMenuA(menu, MF_STRING, 50875, "other");
    }
    return menu;
}

TEST_F(TrackMenus, TheKeyAndTimeSignatureFieldsChooseFromTheirMenus) {
    static const TrackViewMenuServices menus = {FieldMenu, nullptr};
    TrackView_SetMenuServices(&menus);
    hooks.setTempoMapEntry = [](tKWPROJECT*, LONGLONG, DWORD tempo, LONG key, DWORD timeSig, BOOL) {
        g_tempoWrites.push_back({tempo, key, timeSig});
        return S_OK;
    };
    TrackList_InstallCommandHooks(&hooks);
    HDC dc = GetDC(view->hwnd);
    const LONG top = state->headerColumn.bottom;
    TrackList_LayoutBottomArea(view, RECT{0, 0, view->trackListPane.rect.right, top + 60}, top, dc);
    ReleaseDC(view->hwnd, dc);
    ASSERT_FALSE(Empty(state->keyField));
    ASSERT_FALSE(Empty(state->timeSigField));
    auto Press = [&](const RECT& field) {
        const POINT c = Centre(field);
        TrackList_PaneMouse(view, &view->trackListPane, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c.x, c.y));
    };
    auto Checked = [&] {
        std::vector<UINT> on;
        for (const Item& i : g_items)
            if (i.checked) on.push_back(i.id);
        return on;
    };
    struct Case {
        LONG key;
        DWORD timeSig;
        bool keyField;
        UINT checked, choose;
        LONG wantKey;
        DWORD wantSig;
    } cases[] = {
        {KW_KEY_NONE, 4u | (4u << 16), true, 41805, 41810, 52, 0},  // none checked; E chosen
        {59, 4u | (4u << 16), true, 41817, 41805, KW_KEY_NONE, 0},  // B checked; none chosen
        {48, 3u | (4u << 16), false, 50856, 50862, 0, 6u | (8u << 16)},  // 3/4 checked; 6/8 chosen
        {48, 11u | (8u << 16), false, 50875, 0, 0, 0},                  // 11/8: the dialog's item; no choice
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.checked);
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, c.key, c.timeSig), S_OK);
        g_tempoWrites.clear();
        g_items.clear();
        g_choose = c.choose;
        Press(c.keyField ? state->keyField : state->timeSigField);
        EXPECT_EQ(Checked(), std::vector<UINT>{c.checked});
        EXPECT_EQ(view->dragKind, 0);
        EXPECT_EQ(GetCapture(), nullptr);
        if (!c.choose) {
            EXPECT_TRUE(g_tempoWrites.empty());
            continue;
        }
        ASSERT_EQ(g_tempoWrites.size(), 1u);
        EXPECT_EQ(g_tempoWrites[0].key, c.wantKey);
        EXPECT_EQ(g_tempoWrites[0].timeSig, c.wantSig);
    }
    // The slider: a press on its thumb and a drag to the right raise the tempo, the moves after
    // the pointer left the slider's rectangle included; the release lets the mouse go.
    ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
    TrackList_SyncTempoSlider(view);
    ASSERT_NE(state->tempoSlider.owner, nullptr);
    ASSERT_FALSE(Empty(state->tempoSliderRect));
    TrackbarInst_Move(&state->tempoSlider, &state->tempoSliderRect);  // as the row's drawing places it
    g_tempoWrites.clear();
    const RECT thumb = TrackbarInst_GetThumbRect(&state->tempoSlider);
    const POINT from = Centre(thumb);
    auto* pane = &view->trackListPane;
    TrackList_PaneMouse(view, pane, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(from.x, from.y));
    EXPECT_EQ(GetCapture(), view->hwnd);
    const int farRight = state->tempoSliderRect.right + 40;
    TrackList_PaneMouse(view, pane, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(from.x + 6, from.y));
    TrackList_PaneMouse(view, pane, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(farRight, from.y + 30));
    TrackList_PaneMouse(view, pane, WM_LBUTTONUP, 0, MAKELPARAM(farRight, from.y + 30));
    EXPECT_NE(GetCapture(), view->hwnd);
    ASSERT_FALSE(g_tempoWrites.empty());
    EXPECT_LT(g_tempoWrites.back().tempo, 500000u);  // faster than 120 BPM
    EXPECT_EQ(state->tempoSlider.position, state->tempoSlider.maximum);
    TrackView_SetMenuServices(nullptr);
}

// The picture: the context menu of a selected audio track, opened by a right-click on its header.
TEST_F(TrackMenus, PictureOfATracksContextMenu) {
    SetWindowPos(host.window, nullptr, 0, 0, 1280, 800, SWP_NOZORDER | SWP_NOACTIVATE);
    kwtest::PumpMessages();
    TrackView_OwnerScrollTo(view, 0, view->trackArea.pane.height, 4);
    state->flags |= KWTL_RELAYOUT;
    Layout(0);
    tracks[3]->colourIndex = 3;
    hooks.trackPopupMenu = [](HWND owner, HMENU menu, const POINT* at, UINT flags) {
        SetTimer(owner, 77, 300, SaveMenuShot);
        const UINT chosen = UINT(TrackPopupMenuEx(menu, flags | TPM_RETURNCMD, at->x, at->y, owner, nullptr));
        DestroyMenu(menu);
        return chosen;
    };
    g_shot = kwtest::ScreenshotDir("tracklist") + "/track_context_menu.png";
    const POINT at = Centre(Layout(3)->icon);
    view->hitCode = 0x10000;
    TrackList_PaneMouse(view, &view->trackListPane, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(at.x, at.y));
    InvalidateRect(host.window, nullptr, TRUE);
    UpdateWindow(host.window);
    kwtest::PumpMessages();
    POINT screen = at;
    ClientToScreen(view->hwnd, &screen);
    TrackList_PaneMouse(view, &view->trackListPane, WM_CONTEXTMENU, WPARAM(view->hwnd), MAKELPARAM(screen.x, screen.y));
    kwtest::PumpMessages();
    EXPECT_TRUE(g_shotSaved);
    EXPECT_EQ(Selected(), (std::vector<int>{0, 0, 0, 1, 0}));
}

}  // namespace
