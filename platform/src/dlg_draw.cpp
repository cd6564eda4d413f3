// Drawing shared by the standard controls and the message box: a control's background from
// its parent's WM_CTLCOLOR* answer, labels with '&' prefixes in the normal or disabled look,
// and the system icons (drawn, since no icon images ship with the layer).
// Load: every control paint.
#include <algorithm>

#include "platform/resource.h"
#include "platform/src/ctl_common.h"
#include "platform/src/dlg_internal.h"

namespace kwplat::dlg {

HBRUSH ParentBrush(HWND control, HDC dc, UINT ctlColorMsg) {
    HWND parent = GetParent(control);
    SetTextColor(dc, GetSysColor(ctlColorMsg == WM_CTLCOLOREDIT ? COLOR_WINDOWTEXT : COLOR_BTNTEXT));
    SetBkColor(dc, GetSysColor(ctlColorMsg == WM_CTLCOLOREDIT ? COLOR_WINDOW : COLOR_BTNFACE));
    LRESULT r = parent ? SendMessageA(parent, ctlColorMsg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control))
                       : 0;
    if (r) return reinterpret_cast<HBRUSH>(r);
    return GetSysColorBrush(ctlColorMsg == WM_CTLCOLOREDIT ? COLOR_WINDOW : COLOR_BTNFACE);
}

void DrawLabel(HDC dc, const std::string& text, RECT rect, UINT format, bool enabled) {
    SetBkMode(dc, TRANSPARENT);
    if (enabled) {
        DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &rect, format);
        return;
    }
    // The engraved look of disabled text: a highlight copy below right, then the shadow.
    COLORREF old = SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
    RECT shifted = rect;
    OffsetRect(&shifted, 1, 1);
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &shifted, format);
    SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &rect, format);
    SetTextColor(dc, old);
}

std::string WindowText(HWND hwnd) {
    int n = GetWindowTextLengthA(hwnd);
    std::string s(static_cast<size_t>(n) + 1, '\0');
    int got = GetWindowTextA(hwnd, s.data(), n + 1);
    s.resize(static_cast<size_t>(std::max(0, got)));
    return s;
}

void DrawStockIcon(HDC dc, int x, int y, int size, WORD id) {
    // Stop: red disc with a white cross; question and information: blue disc with a white
    // mark; exclamation: yellow triangle with a black mark; anything else: a framed window.
    COLORREF body, mark;
    const char* glyph;
    bool triangle = false;
    switch (id) {
        case 32513: body = RGB(200, 30, 30), mark = RGB(255, 255, 255), glyph = "X"; break;
        case 32514: body = RGB(30, 80, 200), mark = RGB(255, 255, 255), glyph = "?"; break;
        case 32515: body = RGB(240, 200, 30), mark = RGB(0, 0, 0), glyph = "!", triangle = true; break;
        case 32516: body = RGB(30, 80, 200), mark = RGB(255, 255, 255), glyph = "i"; break;
        default: body = RGB(255, 255, 255), mark = RGB(0, 0, 128), glyph = ""; break;
    }
    HBRUSH brush = CreateSolidBrush(body);
    HPEN pen = CreatePen(PS_SOLID, 1, triangle ? RGB(120, 100, 0) : RGB(0, 0, 0));
    HGDIOBJ oldBrush = SelectObject(dc, brush), oldPen = SelectObject(dc, pen);
    if (triangle) {
        POINT pts[3] = {{x + size / 2, y + 1}, {x + size - 1, y + size - 2}, {x, y + size - 2}};
        Polygon(dc, pts, 3);
    } else if (*glyph) {
        Ellipse(dc, x, y, x + size, y + size);
    } else {
        Rectangle(dc, x + 2, y + 4, x + size - 2, y + size - 4);
    }
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(brush);
    DeleteObject(pen);
    if (*glyph) {
        HFONT font = CreateFontA(-(size * 2 / 3), 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0,
                                 VARIABLE_PITCH | FF_SWISS, "MS Sans Serif");
        HGDIOBJ oldFont = SelectObject(dc, font);
        SetBkMode(dc, TRANSPARENT);
        COLORREF oldText = SetTextColor(dc, mark);
        RECT r{x, y + (triangle ? size / 8 : 0), x + size, y + size};
        DrawTextA(dc, glyph, 1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        SetTextColor(dc, oldText);
        SelectObject(dc, oldFont);
        DeleteObject(font);
    }
}

}  // namespace kwplat::dlg
