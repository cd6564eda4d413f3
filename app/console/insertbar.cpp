// The console's insert bar (see console.h): a header with the caption "Mixer", the device
// format and a toolbar of insert commands whose labels give way, level by level, before the
// caption is cut. The header's measuring, layout and drawing and the toolbar itself are the
// frame's (through the console's hooks). UI thread.
#include <algorithm>
#include <cstring>

#include "app/console/console.h"
#include "kernel/foundation/uilook.h"
#include "platform/gdi.h"

namespace {

constexpr int kToolbarId = 42914;
// The highest threshold in LabelAt is 3, so levels 4 and 3 show the same labels, and level 0 shows
// none.
constexpr LONG kTopLevel = 4;
constexpr int kCaptionFont = 146;
constexpr UINT kHelpTopic = 40000;
const char kCaption[] = "Mixer";

// The order here is the order on the toolbar. No label is given here; MixerInsertBar_SetLabels
// sends them later. BTNS_AUTOSIZE makes a button's width follow its text, which is what lets a
// shorter label free room for the caption.
const TBBUTTON kButtons[] = {
    {7, int(KWCON_CMD_AUDIOPROPS), TBSTATE_ENABLED, BTNS_AUTOSIZE, {}, 0, 0},
    {0, 0, TBSTATE_ENABLED, BTNS_SEP, {}, 0, 0},
    {85, int(KWCON_CMD_INSERTFX), TBSTATE_ENABLED, BTNS_AUTOSIZE, {}, 0, 0},
    {105, int(KWCON_CMD_INSERTBUS), TBSTATE_ENABLED, BTNS_AUTOSIZE, {}, 0, 0},
    {50, int(KWCON_CMD_INSERTSYNTH), TBSTATE_ENABLED, BTNS_AUTOSIZE, {}, 0, 0},
};

// The label of a button at a level (empty below the button's own level).
const char* LabelAt(UINT command, LONG level) {
    // Going down from 3, "Insert FX..." goes first, then "Insert Bus", then "Insert Soft
    // Synth...". The audio properties command falls to the default and has no label at any level;
    // its name appears only in the tooltip.
    switch (command) {
        case KWCON_CMD_INSERTFX: return level >= 3 ? "Insert FX..." : "";
        case KWCON_CMD_INSERTBUS: return level >= 2 ? "Insert Bus" : "";
        case KWCON_CMD_INSERTSYNTH: return level >= 1 ? "Insert Soft Synth..." : "";
        default: return "";
    }
}

}  // namespace

// Null texts are stored as empty ones. Nothing is repainted here: Layout measures the full text
// and Draw passes both on, so a change shows with the next layout and paint.
void MixerInsertBar_SetFormatText(MixerConsole* c, const char* text, const char* shortText) {
    if (!c) return;
    MixerWnd_CopyName(c->insertBar.formatText, sizeof c->insertBar.formatText, text ? text : "");
    MixerWnd_CopyName(c->insertBar.shortText, sizeof c->insertBar.shortText, shortText ? shortText : "");
}

// TB_SETSTATE replaces the whole state of a button, so anything but "enabled" is cleared as well.
// The audio properties button is left with the state it has.
void MixerInsertBar_EnableButtons(MixerConsole* c) {
    if (!c || !c->insertBar.toolbar) return;
    for (UINT command : {KWCON_CMD_INSERTBUS, KWCON_CMD_INSERTFX, KWCON_CMD_INSERTSYNTH})
        SendMessageA(c->insertBar.toolbar, TB_SETSTATE, command, MAKELONG(TBSTATE_ENABLED, 0));
}

void MixerInsertBar_SetLabels(MixerConsole* c, LONG level) {
    if (!c) return;
    // The level is kept even while there is no toolbar to send it to.
    c->insertBar.labelLevel = level;
    if (!c->insertBar.toolbar) return;
    for (UINT command : {KWCON_CMD_AUDIOPROPS, KWCON_CMD_INSERTFX, KWCON_CMD_INSERTBUS, KWCON_CMD_INSERTSYNTH}) {
        TBBUTTONINFOA info{};
        info.cbSize = sizeof info;
        // With only the text flagged, the button's image, command and state stay as they are.
        info.dwMask = TBIF_TEXT;
        char text[64];
        std::strncpy(text, LabelAt(command, level), sizeof text - 1);
        // strncpy writes no terminator when the source fills the count, so the last byte is set by
        // hand.
        text[sizeof text - 1] = 0;
        info.pszText = text;
        SendMessageA(c->insertBar.toolbar, TB_SETBUTTONINFOA, command, reinterpret_cast<LPARAM>(&info));
    }
}

LONG MixerInsertBar::Prepare(MixerConsole*, BOOL release) {
    if (!release) pressed = 0;
    return 1;
}

// Takes the bar's height off the top of the remaining area. The rectangle starts out empty, so an
// early return leaves the bar with no size and the area untouched.
void MixerInsertBar::Layout(MixerConsole* c, RECT* remaining) {
    rect = RECT{remaining->left, remaining->top, remaining->left, remaining->top};
    wantWidth = wantHeight = 0;
    // A missing hasMixerPane hook counts as having the pane; only a hook that answers no ends the
    // layout here.
    if (!MixerWnd_GetHooks().layoutHeaderBar || (MixerWnd_GetHooks().hasMixerPane && !MixerWnd_GetHooks().hasMixerPane())) return;
    MixerInsertBar_EnableButtons(c);
    // Hidden while label levels are tried, so the widths in between are not seen.
    if (toolbar) ShowWindow(toolbar, SW_HIDE);
    LONG level = kTopLevel;
    MixerInsertBar_SetLabels(c, level);
    // Without a measuring hook the wanted width is 0 and the labels normally stay at the top
    // level.
    const int wanted = MixerWnd_GetHooks().measureHeaderText ? MixerWnd_GetHooks().measureHeaderText(c->window, kCaption, formatText) : 0;
    RECT bar{}, toolRect{};
    MixerWnd_GetHooks().layoutHeaderBar(c->window, toolbar, &bar, &label, &toolRect);
    // The labels give way before the caption does.
    while (label.right - label.left < wanted && level > 0) {
        // The header must be laid out again after each step, since only the hook updates the
        // label's width. The loop ends at level 0 even if the caption still does not fit; Draw
        // then leaves the text out.
        MixerInsertBar_SetLabels(c, --level);
        MixerWnd_GetHooks().layoutHeaderBar(c->window, toolbar, &bar, &label, &toolRect);
    }
    if (toolbar) {
        SetWindowPos(toolbar, nullptr, toolRect.left, toolRect.top, toolRect.right - toolRect.left,
                     toolRect.bottom - toolRect.top, SWP_NOZORDER | SWP_NOACTIVATE);
        ShowWindow(toolbar, SW_SHOWNOACTIVATE);
    }
    rect = bar;
    wantWidth = bar.right - bar.left;
    wantHeight = bar.bottom - bar.top;
    // The top edge only ever moves down, even if the bar ends above it.
    remaining->top = std::max(remaining->top, bar.bottom);
}

void MixerInsertBar::Draw(MixerConsole* c, HDC dc, const RECT*) {
    FillRect(dc, &rect, GetSysColorBrush(COLOR_BTNFACE));
    RECT text = label;
    // A label narrower than the caption shows nothing rather than a cut caption.
    SIZE caption{};
    HGDIOBJ old = SelectObject(dc, KwGetUIFont(kCaptionFont));
    GetTextExtentPoint32A(dc, kCaption, int(sizeof kCaption - 1), &caption);
    SelectObject(dc, old);
    // Only the copy is narrowed, so the label from Layout stays valid for the next paint.
    if (text.right - text.left < caption.cx) text.right = text.left;
    if (MixerWnd_GetHooks().drawHeaderText) MixerWnd_GetHooks().drawHeaderText(c->window, dc, &text, kCaption, formatText, shortText);
}

LRESULT MixerInsertBar::OnMessage(MixerConsole* c, UINT message, WPARAM keys, LPARAM position) {
    switch (message) {
        case WM_LBUTTONDOWN:
            if (c->window) {
                SetFocus(c->window);
                SetCapture(c->window);
            }
            return 0;
        case WM_RBUTTONDOWN:
            if (c->window) SetFocus(c->window);
            if (!(keys & MK_LBUTTON) && c->window) SetCapture(c->window);
            return 0;
        case WM_RBUTTONUP:
            // The menu opens only if the console still holds the capture from the press; a capture
            // lost in between means no menu.
            if (!(keys & MK_LBUTTON) && c->window && GetCapture() == c->window) {
                ReleaseCapture();
                // The signed macros matter because a captured mouse can be left of or above the
                // client area, giving negative coordinates.
                POINT pt{GET_X_LPARAM(position), GET_Y_LPARAM(position)};
                ClientToScreen(c->window, &pt);
                // The bar answers with the console's background menu.
                c->hotCode = 0;
                MixerPanel_RequestContextMenu(c, pt.x, pt.y, TRUE);
                MixerWnd_ShowContextMenu(c);
            }
            return 0;
        case WM_LBUTTONUP:
            if (c->window && GetCapture() == c->window) ReleaseCapture();
            return 0;
        case WM_CANCELMODE:
            pressed = 0;
            if (c->window && GetCapture() == c->window) ReleaseCapture();
            if (c->window) InvalidateRect(c->window, &rect, FALSE);
            return 0;
        default: return 0;
    }
}

LONG MixerInsertBar::OnHelp(MixerConsole* c, int, int) {
    if (!MixerWnd_GetHooks().contextHelp) return 0;
    MixerWnd_GetHooks().contextHelp(c->window, kHelpTopic);
    return 1;
}

void MixerInsertBar::OnCreate(MixerConsole* c) {
    // A second call keeps the existing toolbar instead of making another.
    if (toolbar || !MixerWnd_GetHooks().createToolbar || !c->window) return;
    toolbar = MixerWnd_GetHooks().createToolbar(c->window, kToolbarId, kButtons, int(sizeof kButtons / sizeof kButtons[0]));
    MixerInsertBar_EnableButtons(c);
}

void MixerInsertBar::OnDestroy(MixerConsole*) {
    if (toolbar && MixerWnd_GetHooks().destroyToolbar) MixerWnd_GetHooks().destroyToolbar(toolbar);
    // Cleared even when there is no destroy hook, so that OnCreate can make a new toolbar.
    toolbar = nullptr;
}

void MixerInsertBar::OnWindowAttached(MixerConsole* c, BOOL recreated) {
    // The toolbar outlives a recreated console window and is moved to the new one.
    if (recreated && toolbar && MixerWnd_GetHooks().setToolbarParent) MixerWnd_GetHooks().setToolbarParent(toolbar, c->window);
}

LRESULT MixerWnd_OnNotify(MixerConsole* c, WPARAM, LPARAM header) {
    auto* h = reinterpret_cast<NMHDR*>(header);
    if (!c || !h || h->code != TTN_NEEDTEXTA) return 0;
    auto* tip = reinterpret_cast<NMTTDISPINFOA*>(header);
    const char* text = nullptr;
    switch (h->idFrom) {
        case KWCON_CMD_INSERTBUS: text = "Insert Bus"; break;
        case KWCON_CMD_INSERTFX: text = "Insert Assignable FX..."; break;
        case KWCON_CMD_AUDIOPROPS: text = "Project Audio Properties..."; break;
        case KWCON_CMD_INSERTSYNTH: text = "Insert Soft Synth..."; break;
        default: return 0;
    }
    // szText holds 80 characters: 79 of text and the terminator set below. Pointing lpszText at it
    // keeps the text alive as long as the structure.
    std::strncpy(tip->szText, text, 79);
    tip->szText[79] = 0;
    tip->lpszText = tip->szText;
    return 0;
}
