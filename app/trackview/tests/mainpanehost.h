// A stand-in for the frame's dock pane around the main view, as the pane contract runs it:
// the record is attached before the pane has a window, every message of the pane's window goes
// to the view's pane procedure, each new window is handed over (reparent) after its WM_CREATE,
// and the pane's end reparents to null and detaches. Tests of the track view alone use it.
#pragma once

#include <cstdlib>

#include "app/trackview/trackview.h"
#include "platform/module.h"
#include "platform/winsys.h"

namespace kwtest {

struct MainPaneHost {
    void* record = nullptr;
    HWND window = nullptr;

    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        if (msg == WM_NCCREATE) {
            const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        }
        void* record = reinterpret_cast<void*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        if (!record) return DefWindowProcA(hwnd, msg, wParam, lParam);
        if (msg == WM_MOUSEMOVE) TrackView_PaneHoverAt(record, static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
        const LRESULT r = TrackView_PaneWndProc(record, hwnd, msg, wParam, lParam);
        if (msg == WM_CREATE && r != -1) TrackView_OnPaneReparent(record, hwnd);
        return r;
    }

    // The attach result; the window is made only when the attach succeeded.
    int Open(HWND parent, int width, int height) {
        WNDCLASSA wc{};
        if (!GetClassInfoA(GetModuleHandleA(nullptr), "MainPaneTestHost", &wc)) {
            wc.lpfnWndProc = Proc;
            wc.hInstance = GetModuleHandleA(nullptr);
            wc.lpszClassName = "MainPaneTestHost";
            RegisterClassA(&wc);
        }
        record = std::calloc(1, TrackView_MainPaneRecordSize());
        const int attached = TrackView_OnPaneAttach(record, parent);
        if (attached < 0) return attached;
        window = NewWindow(parent, width, height);
        return attached;
    }
    HWND NewWindow(HWND parent, int width, int height) {
        return CreateWindowExA(0, "MainPaneTestHost", "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, width, height,
                               parent, nullptr, GetModuleHandleA(nullptr), record);
    }
    // The pane's window for another dock state: the new one is handed over, the old one goes.
    void Redock(HWND parent, int width, int height) {
        HWND old = window;
        SetWindowLongPtrA(old, GWLP_USERDATA, 0);
        window = NewWindow(parent, width, height);
        DestroyWindow(old);
    }
    void Close() {
        if (!record) return;
        if (window) {
            TrackView_OnPaneReparent(record, nullptr);
            SetWindowLongPtrA(window, GWLP_USERDATA, 0);
            DestroyWindow(window);
        }
        window = nullptr;
        TrackView_OnPaneDetach(record);
        std::free(record);
        record = nullptr;
    }
    TrackViewWnd* View() const { return TrackView_MainPaneView(record); }
    ~MainPaneHost() { Close(); }
};

}  // namespace kwtest
