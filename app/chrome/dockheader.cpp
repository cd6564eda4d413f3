// Header bars of docked panes that show a track's name and value above their content: the bar's
// layout (combo or button, label, toolbar), the caption and value text shortened to fit, the
// placeholder text of an empty pane and the small button edges. Painting only; the panes own
// their controls. UI thread, called on every paint of a pane.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/chrome/chromeshell.h"
#include "app/chrome/dock.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/uilook.h"
#include "kernel/foundation/winutil.h"
#include "platform/commctrl_views.h"
#include "platform/controls_list.h"
#include "platform/gdi.h"

namespace {

constexpr int kCaptionFont = 146;
constexpr int kValueFont = 145;
constexpr int kMinBarHeight = 26;

// A drop-down "ComboBoxEx32" as the window system makes it, measured once.
int ComboHeight() {
    static int height = -1;
    if (height < 0) {
        height = 0;
        HWND combo = CreateWindowExA(0, WC_COMBOBOXEXA, "", WS_POPUP | CBS_DROPDOWNLIST, 0, 0, 100, 200, nullptr,
                                     nullptr, Chrome_Instance(), nullptr);
        if (combo) {
            RECT r;
            GetWindowRect(combo, &r);
            height = r.bottom - r.top;
            DestroyWindow(combo);
        }
    }
    return height;
}

SIZE ButtonSize(DWORD options) {
    if (options & kHeaderButtonTall) return SIZE{34, 27};
    if (options & kHeaderButtonWide) return SIZE{34, 18};
    return SIZE{22, 18};
}

bool HeaderInDock(const PaneRecord* pane) {
    return (pane->flags & kPaneKindMask) == kPaneDocked;
}

int HeaderTextWidth(HDC dc, HFONT font, const char* text) {
    SIZE s{};
    HGDIOBJ old = SelectObject(dc, font);
    GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &s);
    SelectObject(dc, old);
    return s.cx;
}

void CaptionText(const char* caption, char* out, size_t size) {
    std::snprintf(out, size, "%s: ", caption ? caption : "");
}

}  // namespace

int Dock_HeaderBarHeight(DWORD options) {
    if (options & kHeaderSmall) return ButtonSize(options).cy + 6;
    return std::max(kMinBarHeight, ComboHeight() + 6);
}

int Dock_MeasureHeaderText(PaneRecord* pane, const char* caption, const char* value) {
    if (!pane || !pane->window) return 0;
    HDC dc = GetDC(pane->window);
    if (!dc) return 0;
    int width = 0;
    // Floating panes carry the caption in their title bar.
    if (caption && (HeaderInDock(pane) || (pane->flags & kPaneGripperOnly))) {
        char text[160];
        CaptionText(caption, text, sizeof text);
        width += HeaderTextWidth(dc, KwGetUIFont(kCaptionFont), text);
    }
    if (value) width += HeaderTextWidth(dc, KwGetUIFont(kValueFont), value);
    ReleaseDC(pane->window, dc);
    return width;
}

void Dock_LayoutHeaderBar(PaneRecord* pane, HWND toolbar, RECT* bar, RECT* combo, RECT* label, RECT* toolbarRect,
                          DWORD options) {
    RECT client{};
    if (pane && pane->window) GetClientRect(pane->window, &client);
    const int height = Dock_HeaderBarHeight(options);
    const RECT b{client.left, client.top, client.right, client.top + height};
    auto centred = [&](int left, int width, int h) {
        const int top = b.top + (height - h) / 2;
        return RECT{left, top, left + width, top + h};
    };
    // Docked panes sit beside their gripper and need no more room on the left.
    const int left = b.left + ((pane && HeaderInDock(pane)) ? 2 : 4);
    const SIZE button = ButtonSize(options);
    const RECT c = (options & kHeaderNoCombo) ? RECT{left, b.top, left, b.bottom}
                                              : centred(left, button.cx, button.cy);
    SIZE tb{};
    if (toolbar && KwGetToolbarSize(toolbar, &tb)) tb.cx = std::min<LONG>(tb.cx, std::max<LONG>(0, b.right - c.right));
    const RECT t = centred(b.right - tb.cx, tb.cx, tb.cy);
    // A pane too narrow for the label gets an empty one at the bar's right end.
    const int labelLeft = std::min<int>(b.right, c.right + (c.right > left ? 4 : 0));
    const int labelHeight = std::min(height, std::max(button.cy, static_cast<int>(KwGetUIFontSize(kCaptionFont)->cy) + 4));
    RECT l = centred(labelLeft, std::max(0, static_cast<int>(t.left - 4 - labelLeft)), labelHeight);
    if (bar) *bar = b;
    if (combo) *combo = c;
    if (label) *label = l;
    if (toolbarRect) *toolbarRect = t;
}

void Dock_DrawHeaderText(PaneRecord* pane, HDC dc, const TrackFaderInfo* fader, const RECT* combo, const RECT* faderRect,
                         const RECT* label, const char* caption, const char* value, const char* shortValue) {
    if (!pane || !dc || !label) return;
    // The combo is a window of its own and paints itself; the fader value is the track list's
    // drawing, which the panes hand over once the track list draws it.
    (void)combo;
    (void)fader;
    (void)faderRect;
    FillRect(dc, label, GetSysColorBrush(COLOR_BTNFACE));
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColour = SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(kCaptionFont));
    RECT r = *label;
    if (caption && (HeaderInDock(pane) || (pane->flags & kPaneGripperOnly))) {
        char text[160];
        CaptionText(caption, text, sizeof text);
        // A text that cannot be shortened to its room is left out, not cut through a letter.
        if (!KwCalcStringEllipsis(dc, text, sizeof text, r.right - r.left)) text[0] = 0;
        DrawTextA(dc, text, -1, &r, DT_LEFT | DT_BOTTOM | DT_SINGLELINE | DT_NOPREFIX);
        r.left = std::min(r.right, r.left + HeaderTextWidth(dc, KwGetUIFont(kCaptionFont), text));
    }
    if (value && r.right > r.left) {
        SelectObject(dc, KwGetUIFont(kValueFont));
        const int room = r.right - r.left;
        char text[260];
        const char* chosen = value;
        if (HeaderTextWidth(dc, KwGetUIFont(kValueFont), value) > room && shortValue && *shortValue) chosen = shortValue;
        std::snprintf(text, sizeof text, "%s", chosen);
        if (HeaderTextWidth(dc, KwGetUIFont(kValueFont), text) > room && !KwCalcStringEllipsis(dc, text, sizeof text, room))
            text[0] = 0;
        DrawTextA(dc, text, -1, &r, DT_LEFT | DT_BOTTOM | DT_SINGLELINE | DT_NOPREFIX);
    }
    SelectObject(dc, oldFont);
    SetTextColor(dc, oldColour);
    SetBkMode(dc, oldMode);
}

void Dock_DrawPlaceholderText(PaneRecord* pane, HDC dc, const char* text) {
    if (!pane || !pane->window || !dc || !text) return;
    RECT client;
    GetClientRect(pane->window, &client);
    const int top = client.top + Dock_HeaderBarHeight(0);
    HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(kValueFont));
    SIZE s{};
    GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &s);
    const int free = std::max(0, static_cast<int>(client.bottom - top - s.cy));
    RECT r{client.left, top + free / 3, client.right, top + free / 3 + s.cy};
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColour = SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    DrawTextA(dc, text, -1, &r, DT_CENTER | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
    SetTextColor(dc, oldColour);
    SetBkMode(dc, oldMode);
    SelectObject(dc, oldFont);
}

void Dock_DrawButtonEdge(HDC dc, const RECT* rect, BOOL pressed, BOOL fill) {
    if (!dc || !rect) return;
    RECT r = *rect;
    DrawEdge(dc, &r, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | (fill ? BF_MIDDLE : 0));
}

void Dock_PaintTrackPane(PaneRecord* pane, HWND toolbar, const char* caption, const char* name,
                         const char* placeholder) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(pane->window, &ps);
    RECT rc;
    GetClientRect(pane->window, &rc);
    FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
    if (name) {
        RECT bar{}, label{};
        Dock_LayoutHeaderBar(pane, toolbar, &bar, nullptr, &label, nullptr, 0);
        Dock_DrawHeaderText(pane, dc, nullptr, nullptr, nullptr, &label, caption, name, name);
    }
    if (placeholder && placeholder[0]) Dock_DrawPlaceholderText(pane, dc, placeholder);
    EndPaint(pane->window, &ps);
}
