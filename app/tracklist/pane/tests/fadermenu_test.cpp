// The fader's menus: the label's mode menu (its items, the radio check, the checked item's
// submenu, the choice switching every header of the kind), the pan type and pre/post choices
// with their undo steps for one track or the selection, the right-click menus, and a picture of
// the headers in each mode with the mode menu open.
#include "app/tracklist/pane/tests/tlfixture.h"

#include <string>
#include <vector>

#include "app/project/undo/undostore.h"
#include "app/trackview/tvmouse.h"
#include "platform/menu.h"
#include "platform/resource.h"
#include "testing/testenv.h"

namespace {

using tltest::TrackListPane;

// What the fake menu table saw, and what it answers.
struct Shown {
    std::vector<std::string> items;  // text, "*" appended when checked, "(grey)" when greyed
    std::vector<std::string> subItems;
};
std::vector<Shown> g_shown;
UINT (*g_choose)(HMENU menu) = nullptr;

std::vector<std::string> Items(HMENU menu) {
    std::vector<std::string> out;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        char text[128] = {};
        GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
        std::string s = text;
        const UINT st = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
        if (st & MF_CHECKED) s += "*";
        if (st & MF_GRAYED) s += "(grey)";
        out.push_back(s);
    }
    return out;
}

UINT FakeTrack(HWND, HMENU menu, const POINT*, UINT) {
    Shown s;
    s.items = Items(menu);
    for (int i = 0; i < GetMenuItemCount(menu); ++i)
        if (HMENU sub = GetSubMenu(menu, i)) s.subItems = Items(sub);
    g_shown.push_back(s);
    const UINT chosen = g_choose ? g_choose(menu) : 0;
    DestroyMenu(menu);
    return chosen;
}
HMENU FakeLoad(UINT, int) {
    return nullptr;
}
const TrackViewMenuServices kFakeMenus = {FakeLoad, FakeTrack};

template <UINT C>
UINT Pick(HMENU) {
    return C;
}

class FaderMenu : public TrackListPane {
protected:
    void SetUp() override {
        TrackListPane::SetUp();
        if (HasFatalFailure()) return;
        // Two buses and an assignable FX bus give the mode menu its send items.
        p->mixerProps.busCount = 2;
        p->mixerProps.fxBusCount = 1;
        for (tKWTRACK* t : tracks) TrackList_SetTrackHeight(view, t, 80);
        TrackList_LayoutHeaders(view);
        Undo_Reset(Project_GetUndoStore(p));
        g_shown.clear();
        g_choose = nullptr;
        TrackView_SetMenuServices(&kFakeMenus);
    }
    void TearDown() override {
        TrackView_SetMenuServices(nullptr);
        TrackListPane::TearDown();
    }
    LONG Steps() { return static_cast<LONG>(Undo_GetTotalCount(Project_GetUndoStore(p))); }
    LONG TopAction() {
        LONG a = 0;
        Undo_GetTopActionId(Project_GetUndoStore(p), &a);
        return a;
    }
    // The right-click on track i's fader.
    HRESULT RightClick(LONG i) {
        view->hit.trackIndex = i;
        return TrackList_OnFaderContextMenu(view, 100, 100);
    }
};

// The mode chosen on one audio header switches every audio header; MIDI headers keep theirs.
TEST_F(FaderMenu, ModeMenuListsTheModesAndSwitchesTheKind) {
    g_choose = Pick<7283 + 1>;
    TrackList_OnFaderLabelClick(view, tracks[3]);
    ASSERT_EQ(g_shown.size(), 1u);
    ASSERT_GE(g_shown[0].items.size(), 2u);
    EXPECT_EQ(g_shown[0].items[0].rfind("Vol: ", 0), 0u) << g_shown[0].items[0];
    EXPECT_EQ(g_shown[0].items[0].back(), '*');
    EXPECT_EQ(g_shown[0].items[1], "Pan: Center");
    for (LONG i : {0, 1, 3, 4}) EXPECT_EQ(TrackList_GetHeader(view, i)->faderMode, KWFADERMODE_PAN) << i;
    EXPECT_EQ(TrackList_GetHeader(view, 2)->faderMode, KWFADERMODE_VOLUME);
    EXPECT_EQ(TrackList_GetHeader(view, 3)->flags & KWTH_FADERLABELPRESSED, 0u);

    // In pan mode the pan item carries the pan type menu, the track's type checked.
    tracks[0]->mixPrefs2[1] = 1;
    g_choose = nullptr;
    TrackList_OnFaderLabelClick(view, tracks[0]);
    ASSERT_EQ(g_shown.size(), 2u);
    EXPECT_EQ(g_shown[1].items[1], "Pan: Center*");
    EXPECT_EQ(g_shown[1].subItems,
              (std::vector<std::string>{"Add Channels (0 dB Center)", "Balance (0 dB Center)", "Balance (-3 dB Center)",
                                        "Balance (-6 dB Center)", "Constant Power*"}));

    // The MIDI header's menu: volume and pan only.
    TrackList_OnFaderLabelClick(view, tracks[2]);
    ASSERT_EQ(g_shown.size(), 3u);
    EXPECT_EQ(g_shown[2].items.size(), 2u);

    EXPECT_EQ(g_shown[1].items.size(), 5u);  // volume, pan, FX 1, bus A, bus B

    // Surround output: no pan item, and the pan mode falls back to volume.
    p->mixerProps.mixerType = 2;
    TrackList_ResetFaderMode(view);
    TrackList_OnFaderLabelClick(view, tracks[0]);
    ASSERT_EQ(g_shown.size(), 4u);
    EXPECT_EQ(g_shown[3].items.size(), 4u);
    for (const std::string& item : g_shown[3].items) EXPECT_EQ(item.find("Pan"), std::string::npos) << item;
    EXPECT_EQ(TrackList_GetHeader(view, 0)->faderMode, KWFADERMODE_VOLUME);
}

// A send level mode's item carries that send's pre/post menu.
TEST_F(FaderMenu, SendModeItemCarriesItsPrePostMenu) {
    tracks[0]->busSends[1].flags = KWTL_SEND_POST;
    TrackList_SetAudioFaderMode(view, tracks[0], 256);
    TrackList_OnFaderLabelClick(view, tracks[0]);
    ASSERT_EQ(g_shown.size(), 1u);
    EXPECT_EQ(g_shown[0].subItems, (std::vector<std::string>{"Pre-Fader Volume", "Post-Fader Volume*"}));
}

// Pan types: a selected track changes the whole selection under one step 91; an unselected one
// only itself; a command outside the laws changes nothing.
TEST_F(FaderMenu, PanTypeForTheTrackOrTheSelection) {
    TrackList_SelectTrack(view, 0, 0, FALSE);
    TrackList_SelectTrack(view, 3, KWTL_SELECT_KEEP, FALSE);
    TrackList_SetAudioFaderMode(view, tracks[0], KWFADERMODE_PAN);
    g_choose = Pick<50624>;
    EXPECT_EQ(RightClick(0), S_OK);
    EXPECT_EQ(tracks[0]->mixPrefs2[1], 3u);
    EXPECT_EQ(tracks[3]->mixPrefs2[1], 3u);
    EXPECT_EQ(tracks[4]->mixPrefs2[1], 0u);
    EXPECT_EQ(Steps(), 1);
    EXPECT_EQ(TopAction(), 91);
    EXPECT_EQ(TrackList_SetPanType(view, tracks[4], KWFADERMODE_PAN, 50622), S_OK);
    EXPECT_EQ(tracks[4]->mixPrefs2[1], 1u);
    EXPECT_EQ(tracks[0]->mixPrefs2[1], 3u);
    EXPECT_EQ(TrackList_SetPanType(view, tracks[4], KWFADERMODE_PAN, 40000), S_FALSE);
    EXPECT_EQ(Steps(), 2);
    // A bus send's pan type: its own step (244 + n) and the send's word.
    EXPECT_EQ(TrackList_SetPanType(view, tracks[4], 512 + 1, 50625), S_OK);
    EXPECT_EQ(tracks[4]->busSends[2].reserved[1], 4u);
    EXPECT_EQ(TopAction(), 245);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(tracks[0]->mixPrefs2[1], 0u);
    EXPECT_EQ(tracks[3]->mixPrefs2[1], 0u);
}

// Pre/post: the right-click in a send mode; the whole selection in one step 88 (bus) or 87 (FX).
TEST_F(FaderMenu, PrePostForTheTrackOrTheSelection) {
    TrackList_SelectTrack(view, 0, 0, FALSE);
    TrackList_SelectTrack(view, 4, KWTL_SELECT_KEEP, FALSE);
    TrackList_SetAudioFaderMode(view, tracks[0], 256 + 1);
    g_choose = Pick<42935>;
    EXPECT_EQ(RightClick(4), S_OK);
    ASSERT_EQ(g_shown.size(), 1u);
    EXPECT_EQ(g_shown[0].items, (std::vector<std::string>{"Pre-Fader Volume*", "Post-Fader Volume"}));
    EXPECT_TRUE(tracks[0]->busSends[2].flags & KWTL_SEND_POST);
    EXPECT_TRUE(tracks[4]->busSends[2].flags & KWTL_SEND_POST);
    EXPECT_FALSE(tracks[3]->busSends[2].flags & KWTL_SEND_POST);
    EXPECT_EQ(TopAction(), 88);
    EXPECT_EQ(Steps(), 1);
    // The same choice again changes nothing and records nothing.
    EXPECT_EQ(TrackList_SetPrePost(view, tracks[0], KWTL_SEND_BUS, 1, 42935), S_FALSE);
    EXPECT_EQ(Steps(), 1);
    // An FX send the other way round (a new track's FX sends start post-fader).
    const bool fxPost = (tracks[3]->fxSends[0].flags & KWTL_SEND_POST) != 0;
    EXPECT_EQ(TrackList_SetPrePost(view, tracks[3], KWTL_SEND_FX, 0, fxPost ? 42934 : 42935), S_OK);
    EXPECT_NE((tracks[3]->fxSends[0].flags & KWTL_SEND_POST) != 0, fxPost);
    EXPECT_EQ(TopAction(), 87);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_FALSE(tracks[0]->busSends[2].flags & KWTL_SEND_POST);
    EXPECT_FALSE(tracks[4]->busSends[2].flags & KWTL_SEND_POST);
    EXPECT_EQ((tracks[3]->fxSends[0].flags & KWTL_SEND_POST) != 0, fxPost);

    // Volume has no right-click menu; a MIDI track's pre/post menu needs a send mode.
    TrackList_SetAudioFaderMode(view, tracks[0], KWFADERMODE_VOLUME);
    g_shown.clear();
    EXPECT_EQ(RightClick(0), E_INVALIDARG);
    view->hit.trackIndex = 2;
    EXPECT_EQ(TrackList_MidiPrePostMenu(view, 10, 10), 1);
    EXPECT_TRUE(g_shown.empty());
    // The greyed MIDI form of the menu, pre checked.
    HMENU menu = TrackList_PrePostMenu(tracks[2], KWTL_SEND_BUS | KWTL_SEND_POST);
    EXPECT_EQ(Items(menu), (std::vector<std::string>{"Pre-Fader Volume*(grey)", "Post-Fader Volume(grey)"}));
    DestroyMenu(menu);
}

TEST_F(FaderMenu, MidiPrePostInASendMode) {
    TrackList_SetMidiFaderMode(view, nullptr, 320 + 2);
    view->hit.trackIndex = 2;
    g_choose = Pick<42935>;
    EXPECT_EQ(TrackList_MidiPrePostMenu(view, 10, 10), 0);
    EXPECT_TRUE(tracks[2]->fxSends[2].flags & KWTL_SEND_POST);
    EXPECT_EQ(TopAction(), 87);
    EXPECT_EQ(TrackList_MidiPrePostMenu(view, 10, 10), 1);  // already post
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_FALSE(tracks[2]->fxSends[2].flags & KWTL_SEND_POST);
}

// The mouse: a press on the label opens the mode menu; a drag of the fader stays the fader's
// until its release, one undo step; a right-click in pan mode opens the pan type menu.
TEST_F(FaderMenu, MouseOnTheFaderAndItsLabel) {
    InvalidateRect(host.window, nullptr, TRUE);
    UpdateWindow(host.window);
    TrackHeader* h = TrackList_GetHeader(view, 0);
    ASSERT_NE(h->faderBar, nullptr);
    auto mouse = [&](UINT msg, WPARAM keys, POINT at) {
        TrackList_PaneMouse(view, &view->trackListPane, msg, keys, MAKELPARAM(at.x, at.y));
    };
    mouse(WM_LBUTTONDOWN, MK_LBUTTON, Centre(h->faderLabel));
    EXPECT_EQ(g_shown.size(), 1u);

    const LONG before = TrackList_GetFaderValue(KWFADERMODE_VOLUME, tracks[0]);
    const RECT thumb = TrackbarInst_GetThumbRect(h->faderBar);
    const POINT grab = Centre(thumb);
    mouse(WM_LBUTTONDOWN, MK_LBUTTON, grab);
    EXPECT_EQ(state->faderDragTrack, 0);
    mouse(WM_MOUSEMOVE, MK_LBUTTON, POINT{grab.x - 20, grab.y});
    mouse(WM_MOUSEMOVE, MK_LBUTTON, POINT{grab.x - 20, grab.y + 200});  // off the header: still the drag
    mouse(WM_LBUTTONUP, 0, POINT{grab.x - 20, grab.y + 200});
    EXPECT_EQ(state->faderDragTrack, -1);
    EXPECT_LT(TrackList_GetFaderValue(KWFADERMODE_VOLUME, tracks[0]), before);
    EXPECT_EQ(Steps(), 1);
    EXPECT_EQ(TopAction(), 89);

    TrackList_SetAudioFaderMode(view, tracks[0], KWFADERMODE_PAN);
    g_shown.clear();
    mouse(WM_RBUTTONDOWN, MK_RBUTTON, Centre(h->fader));
    ASSERT_EQ(g_shown.size(), 1u);
    EXPECT_EQ(g_shown[0].items.size(), 5u);
}

// Pictures: the headers with the fader in each mode, and the mode menu open over them.
std::string g_shot;
bool g_saved = false;
void SaveThenLeave(HWND window, UINT, UINT_PTR id, DWORD) {
    KillTimer(window, id);
    g_saved = kwtest::SaveScreenPng(g_shot);
    EndMenu();
}

TEST_F(FaderMenu, PictureOfTheFaderModes) {
    TrackView_SetMenuServices(nullptr);
    SetWindowPos(host.window, nullptr, 0, 0, 1280, 800, SWP_NOZORDER | SWP_NOACTIVATE);
    kwtest::PumpMessages();
    for (tKWTRACK* t : tracks) TrackList_SetTrackHeight(view, t, 90);
    TrackView_OwnerScrollTo(view, 0, view->trackArea.pane.height, 4);
    TrackList_SetFaderValue(tracks[0], KWFADERMODE_PAN, -40);
    TrackList_SetFaderValue(tracks[0], 256, -60);
    TrackList_SetFaderValue(tracks[3], 320, 30);
    TrackList_SetMidiFaderValue(tracks[2], KWFADERMODE_PAN, 64);
    TrackList_SetMidiFaderValue(tracks[2], 384, 90);
    const struct {
        LONG audio, midi;
        const char* name;
    } modes[] = {{KWFADERMODE_VOLUME, KWFADERMODE_VOLUME, "volume"},
                 {KWFADERMODE_PAN, KWFADERMODE_PAN, "pan"},
                 {256, 448, "bus_send"},
                 {320, 384, "fx_send"},
                 {512, 320, "send_pan"}};
    const std::string dir = kwtest::ScreenshotDir("tracklist");
    for (const auto& m : modes) {
        TrackList_SetAudioFaderMode(view, tracks[0], m.audio);
        TrackList_SetMidiFaderMode(view, nullptr, m.midi);
        EXPECT_EQ(TrackList_GetHeader(view, 2)->faderMode, m.midi);
        state->flags |= KWTL_RELAYOUT;
        InvalidateRect(host.window, nullptr, TRUE);
        UpdateWindow(host.window);
        kwtest::PumpMessages();
        ASSERT_TRUE(kwtest::SaveWindowPng(host.window, dir + "/fader_mode_" + m.name + ".png"));
    }
    // The mode menu over the first header, pictured while it is up and left without a choice.
    TrackList_SetAudioFaderMode(view, tracks[0], 256);
    g_shot = dir + "/fader_mode_menu.png";
    g_saved = false;
    SetTimer(view->hwnd, 81, 1, SaveThenLeave);
    TrackList_OnFaderLabelClick(view, tracks[0]);
    kwtest::PumpMessages();
    EXPECT_TRUE(g_saved);
    EXPECT_EQ(state->audioFaderMode, 256);
}

}  // namespace
