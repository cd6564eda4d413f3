// The track list's commands through the shell's track commands, on the main view in the real
// frame: the frame's focus track, pitch with Shift and Ctrl, colours for the selection or one track (and the colour
// commands past the menu's eight), the focus after a delete, and the tempo row: its range, its
// text, typed tempos, a slider drag as one undo step (nothing written while playing unless the
// default is reached), matching a track's tempo, and no fields in a row of 32 pixels. A MIDI
// track's plug-in chain through the chain dialog, the track properties pane from a double
// click on a track's icon, and the header menu's Envelopes submenu used with the pointer.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/midi/midichaindlg.h"
#include "app/midi/midiplugchain.h"
#include "app/midi/miditrackhost.h"
#include "app/project/model/midi_services.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/projmixer.h"
#include "app/chrome/menus.h"
#include "app/shell/cmddispatch.h"
#include "app/shell/tests/headermenu.h"
#include "app/shell/tests/mainviewrig.h"
#include "app/trackprops/trackprops.h"
#include "app/trackview/envelopes/envelope.h"
#include "kernel/controls/menuman.h"
#include "kernel/foundation/langres.h"
#include "kernel/plugins/tests/plugins/miditranspose.h"
#include "platform/commctrl_views.h"
#include "platform/tests/cdlg_test_util.h"

namespace {

using mainviewtest::MainView;

class TrackListCommands : public MainView {
protected:
    LRESULT Run(UINT command, tKWTRACK* track = nullptr) {
        return TrackList_OnCommand(view, nullptr, command, 0, track);
    }
    // Keys held down for the command, as the message that carried it saw them.
    void Hold(std::initializer_list<UINT> keys, bool down) {
        for (UINT k : keys) kwplat::WinInjectKey(k, down, 0);
        kwtest::PumpMessages();
    }
    std::vector<float> Pitches() {
        std::vector<float> out;
        for (tKWTRACK* t : tracks) out.push_back(t->pitch);
        return out;
    }
    std::vector<DWORD> Colours() {
        std::vector<DWORD> out;
        for (tKWTRACK* t : tracks) out.push_back(t->colourIndex);
        return out;
    }
    DWORD Steps() { return Undo_GetRecordCount(&Project_GetUndoStore(p)->undo); }
    double Bpm() { return TempoMap_BpmOf(TempoMap_GetTempoAt(&p->tempoMap, TrackView_GetEditPosition(view))); }
    void SetBpm(double bpm) {
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, DWORD(std::lround(60000000.0 / bpm)), KW_KEY_NONE, 4u | (4u << 16)),
                  S_OK);
    }
    // One slider gesture over the positions given; the first is where it starts.
    void Drag(std::initializer_list<LONG> positions) {
        TrackListState* s = TrackList_State(view);
        tKWTRACKBAR* bar = &s->tempoSlider;
        bool first = true;
        for (LONG at : positions) {
            bar->position = int(at);
            TrackList_OnTempoSlider(bar, 0, reinterpret_cast<LPARAM>(view), first ? 9 : 5, int(at));
            first = false;
        }
        TrackList_OnTempoSlider(bar, 0, reinterpret_cast<LPARAM>(view), 4, bar->position);
    }
};

// The frame's commands act on the track the list focuses; a focus past the tracks is none.
TEST_F(TrackListCommands, TheFramesFocusTrackIsTheListsFocus) {
    TrackList_SelectTrack(view, 2, 0, FALSE);
    EXPECT_EQ(Cmd_GetFocusTrack(), tracks[2]);
    TrackList_SelectTrack(view, 1, 0, FALSE);
    EXPECT_EQ(Cmd_GetFocusTrack(), tracks[1]);
    view->focusTrack = 3;
    EXPECT_EQ(Cmd_GetFocusTrack(), nullptr);
    view->focusTrack = -1;
    EXPECT_EQ(Cmd_GetFocusTrack(), nullptr);
}

TEST_F(TrackListCommands, PitchFollowsShiftAndCtrl) {
    TrackList_SelectAllTracks(view);
    struct Case {
        std::initializer_list<UINT> keys;
        UINT command;
        float want;
    } cases[] = {
        {{VK_SHIFT}, 50666, 4.0f},              // up by four with Shift
        {{VK_SHIFT}, 50666, 8.0f},
        {{VK_CONTROL, VK_SHIFT}, 50666, 0.0f},  // Ctrl+Shift resets
        {{VK_CONTROL}, 50667, -12.0f},          // down by twelve with Ctrl
        {{}, 50666, -11.0f},
        {{}, 43220, 4.0f},  // the menu's values: command - 43216
        {{}, 50668, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.command << " to " << c.want);
        Hold(c.keys, true);
        EXPECT_EQ(Run(c.command), 0);
        Hold(c.keys, false);
        EXPECT_EQ(Pitches(), std::vector<float>(3, c.want));
    }
}

TEST_F(TrackListCommands, AColourGoesToTheSelectionOrToTheTrackAlone) {
    for (tKWTRACK* t : tracks) t->colourIndex = 0;
    TrackList_SelectTrack(view, 0, 0, FALSE);
    TrackList_SelectTrack(view, 1, KWTL_SELECT_KEEP, FALSE);
    struct Case {
        UINT command;
        int track;
        std::vector<DWORD> want;
        DWORD steps;
    } cases[] = {
        {7030, 0, {3, 3, 0}, 1},  // a selected track: every selected one
        {7029, 2, {3, 3, 2}, 1},  // an unselected one: that one alone
        {7034, 1, {7, 7, 2}, 1},
        // Past the menu's eight the range names no colour: nothing changes, no step.
        {7035, 0, {7, 7, 2}, 0},
        {7282, 2, {7, 7, 2}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const DWORD before = Steps();
        EXPECT_EQ(Run(c.command, tracks[size_t(c.track)]), 0);
        EXPECT_EQ(Colours(), c.want);
        EXPECT_EQ(Steps() - before, c.steps);
    }
}

TEST_F(TrackListCommands, DeletingTheFocusTrackKeepsTheFocusInPlace) {
    TrackList_SelectTrack(view, 1, 0, FALSE);
    EXPECT_EQ(Run(41152, tracks[1]), 0);
    ASSERT_EQ(Project_GetTrackCount(p), 2);
    EXPECT_EQ(TrackView_GetFocusTrack(view), 1);  // the track after it moved up
    EXPECT_EQ(Project_GetTrack(p, 1), tracks[2]);
    EXPECT_EQ(Run(41152, tracks[2]), 0);
    ASSERT_EQ(Project_GetTrackCount(p), 1);
    EXPECT_EQ(TrackView_GetFocusTrack(view), 0);  // moved back from past the end
}

TEST_F(TrackListCommands, TheTempoRowShowsReadsAndWritesTheTempo) {
    // A tempo below the lower bound widens the range; the default stays "Default Tempo".
    SetBpm(60.0);
    LONG low = 0, high = 0, def = 0;
    TrackList_UpdateTempoSliderRange(view, &low, &high, &def);
    EXPECT_EQ(low, 60);
    EXPECT_EQ(high, 200);
    EXPECT_EQ(def, 120);
    // Three decimals, rounded.
    ASSERT_EQ(TempoMap_Reset(&p->tempoMap, DWORD(std::lround(60000000.0 / 119.9996)), KW_KEY_NONE, 4u | (4u << 16)),
              S_OK);
    char text[32];
    TrackList_FormatTempoText(view, text, sizeof text);
    EXPECT_STREQ(text, "120.000");
    SetBpm(100.0);
    struct Typed {
        const char* text;
        double want;
    } typed[] = {{"0", 100.0}, {"abc", 100.0}, {"90", 90.0}, {"500", 200.0}, {"12", 70.0}};
    for (const Typed& t : typed) {
        SCOPED_TRACE(t.text);
        TrackList_ApplyTempoText(view, t.text);
        EXPECT_DOUBLE_EQ(Bpm(), t.want);
    }
}

TEST_F(TrackListCommands, ASliderDragIsOneUndoStepAndPlayWritesOnlyTheDefault) {
    SetBpm(100.0);
    TrackList_SyncTempoSlider(view);  // made with the range and the position at the cursor
    ASSERT_NE(TrackList_State(view)->tempoSlider.owner, nullptr);
    DWORD before = Steps();
    Drag({100, 104, 110, 112});
    EXPECT_DOUBLE_EQ(Bpm(), 112.0);
    EXPECT_EQ(Steps(), before + 1);
    DWORD mask = 0;
    ASSERT_EQ(Project_Undo(p, &mask), S_OK);  // the whole drag at once
    EXPECT_DOUBLE_EQ(Bpm(), 100.0);
    ASSERT_EQ(Project_Redo(p, &mask), S_OK);
    EXPECT_DOUBLE_EQ(Bpm(), 112.0);
    // While the transport runs, only the slider's default position is written.
    view->stateFlags |= KWTV_FOLLOWING;
    before = Steps();
    Drag({112, 115, 118});
    EXPECT_DOUBLE_EQ(Bpm(), 112.0);
    EXPECT_EQ(Steps(), before);
    Drag({118, 120});
    EXPECT_DOUBLE_EQ(Bpm(), 120.0);
    view->stateFlags &= ~KWTV_FOLLOWING;
}

TEST_F(TrackListCommands, MatchingATrackHoldsItsTempoTo40Through300) {
    SetBpm(120.0);
    struct Case {
        double own, want;
    } cases[] = {{25.0, 40.0}, {96.0, 96.0}, {400.0, 300.0}};
    // A beat-mapped track's own tempo is its loop information's.
    const DWORD type = tracks[0]->trackType;
    tracks[0]->trackType = KWTRACKTYPE_BEATMAPPED;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.own);
        tracks[0]->loopInfo.chunk.tempo = float(c.own);
        EXPECT_EQ(Run(50669, tracks[0]), 0);
        EXPECT_NEAR(Bpm(), c.want, 0.001);
    }
    tracks[0]->trackType = type;
}

TEST_F(TrackListCommands, ARowOf32PixelsShowsNoFields) {
    HDC dc = GetDC(hwnd);
    const RECT pane{0, 0, 150, 400};
    TrackListState* s = TrackList_State(view);
    TrackList_LayoutBottomArea(view, pane, 400 - 32, dc);
    EXPECT_TRUE(IsRectEmpty(&s->bottomArea));
    EXPECT_TRUE(IsRectEmpty(&s->tempoText));
    TrackList_LayoutBottomArea(view, pane, 400 - 33, dc);
    EXPECT_FALSE(IsRectEmpty(&s->bottomArea));
    EXPECT_FALSE(IsRectEmpty(&s->tempoText));
    ReleaseDC(hwnd, dc);
}

// The list's MIDI plug-in command ends in the chain dialog over the track's own chain, named
// after the track: OK after an add connects the plug-in, Cancel keeps the chain, OK after a
// remove takes it out again.
TEST_F(TrackListCommands, AMidiTracksPlugInsAreEditedInTheChainDialog) {
    ASSERT_TRUE(MidiTranspose_Register(MIDI_TRANSPOSE_PLUGIN));
    tKWMIDIOBJECT* object = Track_GetMidiObject(tracks[2]);
    ASSERT_NE(object, nullptr);
    MidiTrackHost* midi = MidiTrackHost_FromObject(object);
    auto Chain = [&] {
        std::vector<std::string> names;
        MidiPlugInDesc* d = nullptr;
        for (LONG i = 0; MidiTrackHost_GetPlugIn(midi, i, &d) == S_OK; ++i)
            names.push_back(std::string(d->info.name) + (d->info.kind == KWMIDIPI_FX ? "" : " (other kind)"));
        return names;
    };
    auto Dialog = [] { return GetActiveWindow(); };
    auto Press = [=](int id) { PostMessageA(Dialog(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); };
    auto SelectRow = [=](int list) {
        LVITEMA item{};
        item.stateMask = item.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageA(GetDlgItem(Dialog(), list), LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&item));
    };
    std::string title;
    struct Case {
        const char* what;
        int list, button, end;
        HRESULT want;
        std::vector<std::string> chain;
    } cases[] = {
        {"add", KWMIDICHAIN_AVAILABLE, KWMIDICHAIN_ADD, IDOK, S_OK, {kMidiTransposeName}},
        {"remove, cancelled", KWMIDICHAIN_CONNECTED, KWMIDICHAIN_REMOVE, IDCANCEL, S_FALSE, {kMidiTransposeName}},
        {"remove", KWMIDICHAIN_CONNECTED, KWMIDICHAIN_REMOVE, IDOK, S_OK, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        title.clear();
        cdtest::Script({[&] {
                            char text[128] = {};
                            GetWindowTextA(Dialog(), text, sizeof text);
                            title = text;
                            SelectRow(c.list);
                            Press(c.button);
                        },
                        [&] { Press(c.end); }});
        EXPECT_EQ(TrackList_OpenPlugInProperties(frame_, tracks[2], KWMIDIPI_FX), c.want);
        cdtest::StopScript();
        EXPECT_FALSE(cdtest::g_gaveUp);
        EXPECT_EQ(title, "OPT MIDI FX Plug-In Chooser - T2");
        EXPECT_EQ(Chain(), c.chain);
    }
    object->ops->release(object);
    MidiTranspose_Unregister();
}

// A double click on a track's icon opens the track properties pane on that track; the click
// before it only selects.
TEST_F(TrackListCommands, ADoubleClickOnATracksIconOpensItsProperties) {
    if (context_->panes[kTrackPropsPaneId]) TrackProps_ShowPane(context_, TRUE);  // closed first
    ASSERT_EQ(context_->panes[kTrackPropsPaneId], nullptr);
    TrackList_LayoutHeaders(view);
    const TrackHeader* h = TrackList_GetHeader(view, 1);
    ASSERT_NE(h, nullptr);
    ASSERT_FALSE(IsRectEmpty(&h->icon));
    TrackViewPane* pane = view->panes[KWTV_PANE_TRACKLIST];
    const LPARAM icon = MAKELPARAM((h->icon.left + h->icon.right) / 2, (h->icon.top + h->icon.bottom) / 2);
    TrackList_PaneMouse(view, pane, WM_LBUTTONDOWN, MK_LBUTTON, icon);
    TrackList_PaneMouse(view, pane, WM_LBUTTONUP, 0, icon);
    kwtest::PumpMessages();
    EXPECT_EQ(context_->panes[kTrackPropsPaneId], nullptr);  // a single click selects only
    TrackList_PaneMouse(view, pane, WM_LBUTTONDBLCLK, MK_LBUTTON, icon);
    TrackList_PaneMouse(view, pane, WM_LBUTTONUP, 0, icon);
    kwtest::PumpMessages();
    ASSERT_NE(context_->panes[kTrackPropsPaneId], nullptr);
    TrackPropsState state{};
    ASSERT_TRUE(TrackProps_GetState(&state));
    EXPECT_EQ(state.track, tracks[1]);
    TrackProps_ShowPane(context_, TRUE);
}

// A right click on an audio track's header shows its envelope commands in the Envelopes
// submenu: volume and pan for the track, a column of bus sends and one of FX sends; volume is
// checked once the track has its envelope. Choosing Volume there gives the track its volume
// envelope, shown on its lane; a MIDI track's menu has no envelope commands at all.
TEST_F(TrackListCommands, TheHeaderMenusEnvelopesSubmenuListsAndTogglesTheTracksEnvelopes) {
    Command(42912);  // a bus and an FX bus, each with its send item
    ASSERT_EQ(ProjMixer_AddBus(p, KWBUS_FX, nullptr, nullptr, FALSE), S_OK);
    kwtest::PumpMessages();
    TrackList_LayoutHeaders(view);
    const LONG buses = ProjMixer_GetNumBuses(p);
    const LONG fxBuses = ProjMixer_GetNumFxBuses(p);
    ASSERT_GT(buses, 0);
    ASSERT_GT(fxBuses, 0);
    headermenu::HeaderMenu watch;
    headermenu::g_headerMenu = &watch;
    const auto viewProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(headermenu::WatchMenus)));
    watch.viewProc = viewProc;
    auto open = [&](int track) {
        ASSERT_NE(TrackList_GetHeader(view, track), nullptr);
        headermenu::RightClickHeader(view, frame_, track, &watch);
        ASSERT_TRUE(shelltest::PumpUntil([&] { return !watch.opened.empty() && !App_IsTrackingMenu(); }));
    };
    // The pixels of a track's lane.
    auto lane = [&](int track) {
        std::vector<uint32_t> px, out;
        int w = 0, h = 0;
        InvalidateRect(hwnd, nullptr, FALSE);
        UpdateWindow(hwnd);
        EXPECT_TRUE(kwplat::WinReadWindowPixels(hwnd, px, w, h));
        const TrackViewLane* l = TrackView_GetLane(view, track);
        if (!l) return out;
        for (int y = std::max(0, int(l->lane.top)); y < std::min(h, int(l->lane.bottom)); ++y)
            for (int x = std::max(0, int(l->lane.left)); x < std::min(w, int(l->lane.right)); ++x)
                out.push_back(px[size_t(y) * size_t(w) + size_t(x)]);
        return out;
    };
    ASSERT_EQ(Envelope_Find(&tracks[0]->envelopes, KWENV_ID_VOLUME), nullptr);
    const std::vector<uint32_t> bare = lane(0), other = lane(1);
    ASSERT_FALSE(bare.empty());
    ASSERT_NO_FATAL_FAILURE(open(0));
    ASSERT_TRUE(watch.hasEnvelopes);
    // Opened once under the pointer and kept open while the pointer moves on over its item.
    EXPECT_TRUE(watch.stayedOpen);
    ASSERT_TRUE(watch.chose) << "popups opened: " << watch.opened.size() << ", submenu items: " << watch.envelopes.size();
    ASSERT_GE(watch.envelopes.size(), size_t(2 + buses + fxBuses));
    EXPECT_EQ(watch.envelopes[0].text, "&Volume");
    EXPECT_EQ(watch.envelopes[1].id, 41651u);
    EXPECT_EQ(watch.envelopes[1].text.substr(0, 4), "&Pan");
    for (size_t i = 0; i < watch.envelopes.size(); ++i) {
        const headermenu::HeaderMenu::Item& item = watch.envelopes[i];
        SCOPED_TRACE(item.text);
        EXPECT_FALSE(item.state & MF_GRAYED);
        EXPECT_FALSE(item.state & MF_CHECKED);  // the track has no envelope yet
        if (i >= 2 && i < size_t(2 + buses)) {
            EXPECT_EQ(item.id, 41750u + UINT(i - 2));
        } else if (i >= size_t(2 + buses) && i < size_t(2 + buses + fxBuses)) {
            EXPECT_EQ(item.id, 41675u + UINT(i - 2 - buses));
        }
    }
    // Volume chosen: the track has its envelope and its lane shows it.
    kwtest::PumpMessages();
    ASSERT_NE(Envelope_Find(&tracks[0]->envelopes, KWENV_ID_VOLUME), nullptr);
    EXPECT_EQ(Envelope_Find(&tracks[1]->envelopes, KWENV_ID_VOLUME), nullptr);
    EXPECT_NE(lane(0), bare);
    EXPECT_EQ(lane(1), other);
    // Opened again, the submenu checks Volume; choosing it again takes the envelope away.
    ASSERT_NO_FATAL_FAILURE(open(0));
    ASSERT_TRUE(watch.chose);
    EXPECT_TRUE(watch.envelopes[0].state & MF_CHECKED);
    EXPECT_FALSE(watch.envelopes[1].state & MF_CHECKED);
    kwtest::PumpMessages();
    EXPECT_EQ(Envelope_Find(&tracks[0]->envelopes, KWENV_ID_VOLUME), nullptr);
    EXPECT_EQ(lane(0), bare);
    // A MIDI track's header menu offers no envelopes.
    ASSERT_NO_FATAL_FAILURE(open(2));
    EXPECT_FALSE(watch.hasEnvelopes);
    SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(viewProc));
    headermenu::g_headerMenu = nullptr;
    EXPECT_TRUE(shelltest::Boxes().empty()) << shelltest::Boxes()[0];
}

}  // namespace
