// Undo round trips of the envelope tool's edits on tracks and bus rows, of a point dragged on a bus
// row, and of range edits with
// the envelopes following, in the running program: each edit is one undo step; undo gives back the whole project exactly as it was (tracks, events,
// the envelopes of tracks and buses, markers, tempo map: the project file's bytes), redo the
// edit, and the history before the edit stays.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>

#include "app/project/files/projwriter.h"
#include "app/render/mixer/busclient.h"
#include "app/shell/tests/mainviewrig.h"
#include "app/shell/undohist.h"
#include "app/trackview/busarea/busarea.h"
#include "app/trackview/busrows/envcmds.h"
#include "app/trackview/envedit.h"
#include "app/trackview/envelopes/envelope.h"
#include "app/trackview/tvclip.h"
#include "app/trackview/tvenvtool.h"
#include "app/trackview/tvmouse.h"

namespace {

using mainviewtest::kBeat;

class UndoTrips : public mainviewtest::MainView {
protected:
    void SetUp() override {
        MainView::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        snapDir_ = kwtest::MakeTempDir("undotrips");
        // The mixing console's pane is closed: its strips are not what these cases look at.
        Command(40413);
        shelltest::PumpUntil([] { return true; });
        Prefs_Get()->setting10222 = 1;  // envelopes follow their events
        Prefs_Get()->setting10019 = 0;  // range deletes do not ripple unless a case says so
        // A volume envelope on T0 and on the first bus row, points at beats 2, 3, 6, 7, 10, 11.
        ASSERT_EQ(Envelope_InsertDefault(p, &tracks[0]->envelopes, 2, KWENV_ID_VOLUME), S_OK);
        Envelope* trackVolume = Envelope_Find(&tracks[0]->envelopes, KWENV_ID_VOLUME);
        ASSERT_NE(trackVolume, nullptr);
        IKWMixerIn* bus = TrackView_GetBus(view, 0);
        EnvelopeSet* busSet = BusSet();
        ASSERT_TRUE(bus && busSet) << "the main view shows no bus row";
        ASSERT_EQ(Envelope_AddBusEnvelope(p, bus, busSet, KWENV_ID_VOLUME), S_OK);
        Envelope* busVolume = Envelope_Find(busSet, KWENV_ID_VOLUME);
        ASSERT_NE(busVolume, nullptr);
        for (LONGLONG beat : {2, 3, 6, 7, 10, 11}) {
            Envelope_InsertPointAt(&tracks[0]->envelopes, trackVolume, beat * kBeat, trackVolume->maximum * 0.5f, 1);
            Envelope_InsertPointAt(busSet, busVolume, beat * kBeat, busVolume->maximum * 0.25f, 1);
        }
        ASSERT_EQ(ProjMixer_GetBusEnvelopes(bus), busSet);
        // One step of the user's before the cases: it must outlive each case's undo.
        Undo_Reset(Project_GetUndoStore(p));
        Undo_Begin(p, 1, "earlier edit");
        Undo_SaveTrack(p, tracks[1], KWUNDO_TRACKHEADER, FALSE);
        tracks[1]->flags |= KWTRACK_FLAG_MUTE;
        Undo_SetChanged(p);
        Undo_End(p, FALSE);
        Undo_SetModified(p, 0);
        ASSERT_EQ(Undos(), 1u);
    }
    // The whole project as its file holds it.
    std::string Snapshot() {
        // The renderer's rebuild mark, the view's time selection and the id counter (ids are
        // never given twice, so an undo does not wind it back) are no part of what an edit
        // changes.
        for (LONG i = 0; i < Project_GetTrackCount(p); ++i) Project_GetTrack(p, i)->flags &= ~KWTRACK_FLAG_REBUILD;
        const auto selection = std::make_pair(p->selectionStart, p->selectionEnd);
        const auto nextId = p->nextObjectId;
        p->selectionStart = p->selectionEnd = 0;
        p->nextObjectId = 0;
        const std::string path = snapDir_ + "/snapshot.trd";
        EXPECT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr, FALSE), S_OK);
        p->nextObjectId = nextId;
        std::tie(p->selectionStart, p->selectionEnd) = selection;
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    DWORD Undos() { return Undo_GetRecordCount(&Project_GetUndoStore(p)->undo); }
    DWORD Redos() { return Undo_GetRecordCount(&Project_GetUndoStore(p)->redo); }
    void History(UINT command) {
        Command(command);
        shelltest::PumpUntil([] { return !BgOps_IsBusy(); });
    }
    // The envelope tool with a time selection over [from, to) on the focus track or bus row.
    void EnvelopeSelection(bool onBus, LONGLONG from, LONGLONG to) {
        TrackView_SetEditTool(view, KWTV_TOOL_ENVELOPE);
        view->busAreaFocus = onBus ? 1 : 0;
        view->busFocusRow = onBus ? 0 : -1;
        view->focusTrack = 0;
        Envelope_SetCurrent(onBus ? BusSet() : &tracks[0]->envelopes, 0);
        TrackView_SetSelection(view, from, to - from, 0);
        TvEdit_SyncEnvelopeSelection(view);
    }
    // The time selection tool over [from, to) with no event selected.
    void RangeSelection(LONGLONG from, LONGLONG to) {
        TrackView_SetEditTool(view, KWTV_TOOL_TIMESELECT);
        view->busAreaFocus = 0;
        TvEdit_DeselectAllEvents(view);
        TvEdit_RebuildSelectedEvents(view);
        TrackView_SetSelection(view, from, to - from, 0);
    }
    // The first bus row's envelopes as they are now (an undo may have rebuilt them).
    EnvelopeSet* BusSet() {
        TrackViewBusClient* row = TrackView_GetBusViewClient(view, 0);
        return row ? &row->envelopes : nullptr;
    }
    // A press, two moves and a release of the left button in a window's client coordinates.
    static void PointerDrag(HWND window, POINT from, POINT to) {
        SendMessageA(window, WM_MOUSEMOVE, 0, MAKELPARAM(from.x, from.y));
        SendMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(from.x, from.y));
        SendMessageA(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM((from.x + to.x) / 2, (from.y + to.y) / 2));
        SendMessageA(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(to.x, to.y));
        SendMessageA(window, WM_LBUTTONUP, 0, MAKELPARAM(to.x, to.y));
    }
    std::string snapDir_;
};

TEST_F(UndoTrips, EveryEditIsOneStepThatUndoAndRedoRestoreExactly) {
    const std::string first = Snapshot();
    ASSERT_TRUE(Snapshot() == first) << "the snapshot itself is not stable";
    // Each case readies the view (what the user selects is no edit), then edits.
    struct Case {
        const char* name;
        std::function<void()> ready, edit;
    } cases[] = {
        {"envelope tool cut on a track", [&] { EnvelopeSelection(false, kBeat * 11 / 2, kBeat * 15 / 2); },
         [&] { SendMessageA(hwnd, WM_CUT, 0, 0); }},
        {"envelope tool paste on a track",
         [&] {
             EnvelopeSelection(false, kBeat * 3 / 2, kBeat * 7 / 2);
             SendMessageA(hwnd, WM_COPY, 0, 0);
             TrackView_SetCursorAt(view, 13 * kBeat, 0);
         },
         [&] { SendMessageA(hwnd, WM_PASTE, 0, 0); }},
        {"envelope tool delete on a track", [&] { EnvelopeSelection(false, kBeat * 19 / 2, kBeat * 23 / 2); },
         [&] { SendMessageA(hwnd, WM_CLEAR, 0, 0); }},
        {"envelope tool cut on a bus row", [&] { EnvelopeSelection(true, kBeat * 11 / 2, kBeat * 15 / 2); },
         [&] { SendMessageA(hwnd, WM_CUT, 0, 0); }},
        {"envelope tool paste on a bus row",
         [&] {
             EnvelopeSelection(true, kBeat * 3 / 2, kBeat * 7 / 2);
             SendMessageA(hwnd, WM_COPY, 0, 0);
             TrackView_SetCursorAt(view, 13 * kBeat, 0);
         },
         [&] { SendMessageA(hwnd, WM_PASTE, 0, 0); }},
        {"envelope tool delete on a bus row", [&] { EnvelopeSelection(true, kBeat * 19 / 2, kBeat * 23 / 2); },
         [&] { SendMessageA(hwnd, WM_CLEAR, 0, 0); }},
        {"point drag on a bus row",
         [&] {
             TrackView_SetEditTool(view, KWTV_TOOL_DRAW);
             Prefs_Get()->busTrackRulerVisible = TRUE;  // the bus rows shown
             TrackView_SetBusAreaHeight(view, 160, 0);
             // The row's envelopes learn their lane and editor when they are drawn.
             InvalidateRect(view->hwnd, nullptr, FALSE);
             UpdateWindow(view->hwnd);
         },
         [&] {
             EnvelopeSet* set = BusSet();
             ASSERT_NE(set, nullptr);
             Envelope* volume = Envelope_Find(set, KWENV_ID_VOLUME);
             ASSERT_NE(volume, nullptr);
             int x = 0, y = 0;
             Envelope_PointToPixel(set, volume, 2, &x, &y, 0);
             ASSERT_NE(set->editor, nullptr) << "the row was not drawn";
             PointerDrag(view->hwnd, POINT{x, y}, POINT{x + 24, y + 6});
         }},
        {"range delete with envelopes following", [&] { RangeSelection(5 * kBeat, 7 * kBeat); },
         [&] { TvEdit_Delete(view, 0); }},
        {"range cut with envelopes following", [&] { RangeSelection(5 * kBeat, 7 * kBeat); },
         [&] { TvEdit_Cut(view, 0); }},
        {"ripple delete with envelopes following",
         [&] {
             Prefs_Get()->setting10019 = 1;
             RangeSelection(kBeat * 5 / 2, kBeat * 9 / 2);
         },
         [&] {
             TvEdit_Delete(view, 0);
             Prefs_Get()->setting10019 = 0;
         }},
        {"insert time with envelopes following", [&] { RangeSelection(1 * kBeat, 1 * kBeat); },
         [&] {
             Undo_Begin(p, 58, nullptr);
             if (TvEdit_InsertTime(view, 0, 1 * kBeat, 2 * kBeat, 1, 0) > 0) Undo_SetChanged(p);
             Undo_End(p, FALSE);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.ready();
        shelltest::PumpUntil([] { return !BgOps_IsBusy(); });
        const std::string before = Snapshot();
        const DWORD undos = Undos();
        c.edit();
        shelltest::PumpUntil([] { return !BgOps_IsBusy(); });
        const std::string edited = Snapshot();
        ASSERT_FALSE(edited == before) << "the edit changed nothing";
        EXPECT_EQ(Undos(), undos + 1) << "not one undo step";
        EXPECT_TRUE(Project_IsModified(p));
        History(kCmdHistoryUndo);
        EXPECT_TRUE(Snapshot() == before) << "undo did not restore the project";
        EXPECT_EQ(Undos(), undos);
        History(kCmdHistoryRedo);
        EXPECT_TRUE(Snapshot() == edited) << "redo did not restore the edit";
        History(kCmdHistoryUndo);
        EXPECT_TRUE(Snapshot() == before);
        EXPECT_EQ(Undos(), undos) << "the history before the edit";
    }
    // The earlier edit is still the first step of the history, and undoes.
    EXPECT_EQ(Undos(), 1u);
    History(kCmdHistoryUndo);
    EXPECT_EQ(Undos(), 0u);
}

}  // namespace
