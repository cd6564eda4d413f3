// The main view's pane as the frame's dock pane runs it (the shell's tests show the view in
// the real frame): attach, reparent and detach.
#include <gtest/gtest.h>

#include "app/trackview/trackview.h"
#include "app/trackview/tests/mainpanehost.h"
#include "platform/module.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

LRESULT CALLBACK FrameProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

int RefuseCreate(TrackViewWnd*, TrackViewPane*, int destroy) {
    return destroy;
}

}  // namespace

// The main view's pane: attached before it has a window (panes made), handed each window it
// gets (the track list's child, the tooltip and the envelope editor follow), detached at its end.
TEST(MainPane, AttachReparentAndDetach) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    ASSERT_NE(TrackView_RegisterClass(instance), 0);
    WNDCLASSA wc{};
    wc.lpfnWndProc = FrameProc;
    wc.lpszClassName = "MainPaneTestFrame";
    RegisterClassA(&wc);
    HWND frame = CreateWindowExA(0, "MainPaneTestFrame", "frame", WS_POPUP | WS_VISIBLE, 0, 0, 640, 400, nullptr,
                                 nullptr, instance, nullptr);
    ASSERT_NE(frame, nullptr);
    {
        kwtest::MainPaneHost pane;
        ASSERT_EQ(pane.Open(frame, 640, 400), 0);
        TrackViewWnd* view = pane.View();
        // The track area was created (its lists), the view is the main one with the frame as owner.
        EXPECT_NE(view->selectedEvents, nullptr);
        EXPECT_NE(view->clipList, nullptr);
        EXPECT_TRUE(TrackView_IsMainView(view));
        EXPECT_EQ(*static_cast<HWND*>(view->ownerInfo), frame);
        EXPECT_EQ(view->hwnd, pane.window);
        ASSERT_NE(view->tooltipWnd, nullptr);
        EXPECT_EQ(view->toolInfo.hwnd, pane.window);
        EXPECT_EQ(view->dropTarget.window, pane.window);
        EXPECT_NE(view->dropTarget.tipText, nullptr);
        EXPECT_NE(view->dropTarget.getCurrent, nullptr);

        // Floating or docking gives the pane a new window: the list's child and the tooltip move.
        HWND child = CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 10, 10, pane.window, nullptr, instance, nullptr);
        view->panes[KWTV_PANE_TRACKLIST]->paneWord = static_cast<LONG_PTR>(reinterpret_cast<INT_PTR>(child));
        HWND tooltip = view->tooltipWnd;
        HWND old = pane.window;
        pane.Redock(frame, 500, 300);
        ASSERT_NE(pane.window, old);
        EXPECT_EQ(view->hwnd, pane.window);
        EXPECT_EQ(GetParent(child), pane.window);
        EXPECT_EQ(view->tooltipWnd, tooltip);
        EXPECT_EQ(view->toolInfo.hwnd, pane.window);
        EXPECT_EQ(view->dropTarget.window, pane.window);
        view->panes[KWTV_PANE_TRACKLIST]->paneWord = 0;
        DestroyWindow(child);

        // The window goes: the view lets go of it and of the envelope editor.
        TrackView_OnPaneReparent(pane.record, nullptr);
        EXPECT_EQ(view->hwnd, nullptr);
        EXPECT_EQ(view->dropTarget.window, nullptr);
        EXPECT_EQ(view->dropTarget.getCurrent, nullptr);
        SetWindowLongPtrA(pane.window, GWLP_USERDATA, 0);
        DestroyWindow(pane.window);
        pane.window = nullptr;
        // Detach destroys the panes (the track area's lists) and the tooltip.
        TrackView_OnPaneDetach(pane.record);
        EXPECT_EQ(view->selectedEvents, nullptr);
        EXPECT_EQ(view->clipList, nullptr);
        EXPECT_EQ(view->tooltipWnd, nullptr);
        EXPECT_FALSE(IsWindow(tooltip));

        // The set-up of the panes fails as soon as one slot 0 refuses.
        static const TrackViewPaneOps kRefusing = {RefuseCreate, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr,      nullptr, nullptr, nullptr};
        view->panes[5]->ops = &kRefusing;
        EXPECT_EQ(TrackView_CreatePanes(view, 0), 0);
        view->panes[5]->ops = TrackView_DefaultPaneOps();
        TrackView_CreatePanes(view, 1);
    }
    DestroyWindow(frame);
    kwtest::PumpMessages();
    TrackView_CleanupClasses(instance);
}

