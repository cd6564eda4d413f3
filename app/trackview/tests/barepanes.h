// A pane table that takes no room, ignores the mouse and draws nothing: tests of one pane give
// it to all the others.
#pragma once

#include "app/trackview/trackview.h"

namespace barepanes {

inline int NoLayout(TrackViewWnd*, TrackViewPane* p, RECT*) {
    p->height = 0;
    return 0;
}
inline LRESULT NoMouse(TrackViewWnd*, TrackViewPane*, UINT, WPARAM, LPARAM) {
    return 0;
}
inline void NoDraw(TrackViewWnd*, TrackViewPane*, HDC, RECT*) {}
inline const TrackViewPaneOps kBare = {nullptr, NoLayout, nullptr, NoMouse, NoDraw, nullptr, nullptr, nullptr, nullptr};

}  // namespace barepanes
