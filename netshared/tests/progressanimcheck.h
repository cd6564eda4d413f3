// What a network progress window shows of its animation and end picture, for the tests of
// both components.
#pragma once

#include <string>

#include "platform/commctrl.h"
#include "platform/controls.h"
#include "platform/window.h"

namespace netanimtest {

inline RECT ChildRect(HWND dialog, HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// "playing" while the animation runs; "ended" once it gave way to a picture whose right edge is
// the animation's, with the end text (when given) visible and clear of the bar; else what is wrong.
inline std::string State(HWND dialog, int animation, int picture, int text, int bar) {
    HWND anim = GetDlgItem(dialog, animation), still = GetDlgItem(dialog, picture);
    if (!anim || !still) return "controls missing";
    if (IsWindowVisible(anim)) {
        if (!SendMessageA(anim, ACM_ISPLAYING, 0, 0)) return "animation shown but still";
        return IsWindowVisible(still) ? "picture over the animation" : "playing";
    }
    if (!IsWindowVisible(still)) return "neither animation nor picture";
    if (!SendMessageA(still, STM_GETIMAGE, IMAGE_BITMAP, 0)) return "picture without an image";
    if (ChildRect(dialog, still).right != ChildRect(dialog, anim).right) return "picture off the animation's edge";
    if (text) {
        HWND t = GetDlgItem(dialog, text);
        if (!t || !IsWindowVisible(t)) return "end text hidden";
        RECT overlap{}, tr = ChildRect(dialog, t), br = ChildRect(dialog, GetDlgItem(dialog, bar));
        if (IntersectRect(&overlap, &tr, &br)) return "end text under the bar";
        RECT pr = ChildRect(dialog, still);
        if (IntersectRect(&overlap, &tr, &pr)) return "end text under the picture";
    }
    return "ended";
}

}  // namespace netanimtest
