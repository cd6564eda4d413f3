// The main view driven by injected input through the program's own message pump (its
// accelerators and its Escape handling), at 96 ticks a pixel with snapping to the sixteenth,
// the time-selection tool and no events.
#pragma once

#include <string>

#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/shell/shell.h"
#include "app/shell/tests/mainviewrig.h"
#include "app/trackview/tvmouse.h"

namespace mainviewtest {

constexpr UINT kCmdUndo = 40200;

class MouseEdit : public mainviewtest::MainView {
protected:
    void SetUp() override {
        MainView::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        for (tKWTRACK* t : tracks) Track_DeleteAllEvents(p, t);
        Project_UpdateLength(p, TRUE);
        TrackView_SetEditTool(view, KWTV_TOOL_TIMESELECT);
        TrackView_SetScrollPosition(view, 0, static_cast<LONGLONG>(view->spanPixels) * 96, 1);
        ASSERT_EQ(TrackView_XToTime(view, view->trackArea.pane.rect.left + 10), 960);
        Undo_Reset(Project_GetUndoStore(p));
        Pump();
    }
    // The program's pump: accelerators and the Escape of the main loop apply.
    void Pump() {
        for (int round = 0; round < 3; ++round) {
            MSG m;
            while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) App_PreTranslateMessage(&m);
            App_FlushUiChanges();
        }
    }
    POINT Screen(int x, int y) {
        POINT pt = {x, y};
        ClientToScreen(hwnd, &pt);
        return pt;
    }
    void Button(int button, bool down, int x, int y, bool pump = true) {
        const POINT s = Screen(x, y);
        kwplat::WinInjectMouseButton(button, down, s.x, s.y, time_ += 20);
        if (pump) Pump();
    }
    void MoveTo(int x, int y) {
        const POINT s = Screen(x, y);
        kwplat::WinInjectMouseMove(s.x, s.y, time_ += 20);
        Pump();
    }
    void Key(UINT vk, bool down, bool pump = true) {
        kwplat::WinInjectKey(vk, down, time_ += 5);
        if (pump) Pump();
    }
    void Tap(UINT vk) {
        Key(vk, true);
        Key(vk, false);
    }
    void Later() { time_ += 2000; }
    // Undo through the frame, with the change broadcast that follows it.
    void UndoStep() {
        Command(kCmdUndo);
        Pump();
    }
    int LaneY(int track) {
        const TrackViewLane* l = TrackView_GetLane(view, track);
        return l ? (l->lane.top + l->lane.bottom) / 2 : -1;
    }
    tKWEVENT* First(int track) { return Track_GetEvent(tracks[track], 0); }
    DWORD Records() { return Undo_GetRecordCount(&Project_GetUndoStore(p)->undo); }
    std::string TopRecordName() {
        char name[128] = "";
        Undo_GetRecordName(&Project_GetUndoStore(p)->undo, 0, name, sizeof name);
        return name;
    }
    // A left-button drag of the body from x0 by dx, with a 3-pixel start.
    void BodyDrag(int x0, int dx, int y, bool shiftAfterStart = false, bool escape = false) {
        Later();
        MoveTo(x0, y);
        Button(0, true, x0, y);
        MoveTo(x0 + 3, y);
        EXPECT_EQ(view->dragKind, KWDRAG_MOVE);
        if (shiftAfterStart) Key(VK_SHIFT, true);
        MoveTo(x0 + dx, y);
        if (escape) Tap(VK_ESCAPE);
        Button(0, false, x0 + dx, y);
        if (shiftAfterStart) Key(VK_SHIFT, false);
    }
    DWORD time_ = 100000;
};

}  // namespace mainviewtest
