// Helpers the standard controls share (dlg_draw.cpp): the state record kept in a control's
// extra bytes, the parent's colours, labels and the control's text. Private to platform/src.
#pragma once

#include <string>

#include "platform/src/dlg_internal.h"

namespace kwplat::dlg {

// A control's state record lives behind the pointer in its first extra bytes.
template <class T>
T* StateOf(HWND hwnd) {
    return reinterpret_cast<T*>(GetWindowLongPtrA(hwnd, 0));
}

// Asks the parent for the control's brush (and text colours, set on `dc`).
HBRUSH ParentBrush(HWND control, HDC dc, UINT ctlColorMsg);
// DrawTextA in the normal or the disabled (engraved) look.
void DrawLabel(HDC dc, const std::string& text, RECT rect, UINT format, bool enabled);
std::string WindowText(HWND hwnd);
// Sends WM_COMMAND with a notification code to the control's parent.
inline void Notify(HWND control, int code) {
    HWND parent = GetParent(control);
    if (parent)
        SendMessageA(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code), reinterpret_cast<LPARAM>(control));
}

}  // namespace kwplat::dlg
