// The surround panner's pane (see pannerwnd.h). The pane record's value is unused: there is
// one panner per program, kept in g_pn while its pane exists; the model (app/console/panner)
// sees it through the view record installed with Panner_SetView.
#include "app/pannerwnd/pannerwnd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/base/prefs.h"
#include "app/chrome/chromeshell.h"
#include "app/chrome/dock.h"
#include "app/chrome/menus.h"
#include "app/chrome/skins.h"
#include "app/chrome/toolbars.h"
#include "app/chrome/uidraw.h"
#include "app/console/panner/pannerdraw.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/render/mixer/busclient.h"
#include "app/render/mixer/projmixer.h"
#include "app/tracklist/strips/strips.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "kernel/controls/pan.h"
#include "kernel/controls/trackbar.h"
#include "kernel/engine/bus.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/uilook.h"
#include "kernel/foundation/winutil.h"
#include "platform/commctrl.h"
#include "platform/gdi.h"
#include "platform/menu.h"

// The kernel's labelled number text (its header's position format clashes with the model's).
KWAPI const char* KwGetLabeledStringFixed(int value, int decimals, int limit, const char* label);

namespace {

constexpr DWORD kPaneFlags = 0x10001;  // floating
constexpr UINT kMsgDefaultSize = 0x61D;
constexpr const char* kCaption = "Surround Panner";
constexpr UINT kPanLawMenu = 832;
constexpr UINT kStrNoPanner = 2312;
constexpr UINT kStrNoSurround = 2313;
// Tenths of a decibel, as the label text shows one decimal: -600 is -60.0 dB. It is the lower end
// of the centre bar and the limit handed to both gain conversions, so the three must keep using
// the same value.
constexpr LONG kCentreFloor = -600;
constexpr int kBandHeight = 25;
constexpr DWORD kHelpDefault = 47005;
constexpr UINT kStateShown = TBSTATE_ENABLED;                     // 4
constexpr UINT kStateHidden = TBSTATE_ENABLED | TBSTATE_HIDDEN;   // 12
constexpr UINT kStateChecked = TBSTATE_ENABLED | TBSTATE_CHECKED; // 5

// State of the one panner. Panner_InitPane allocates it before a window exists, OnCreate fills in
// the controls, and PaneDestroy frees it. The embedded view is what the model reaches through
// Panner_SetView, so its address must stay valid until that pointer is withdrawn.
struct PannerPane {
    PaneRecord* pane = nullptr;
    BOOL pendingRedraw = FALSE;
    HWND toolbar = nullptr;  // the toolbar's host
    HWND tooltip = nullptr;
    HWND controls[7] = {};  // 2000 to 2006, moved from window to window as the pane docks
    HIMAGELIST speakerIcons = nullptr;  // the pan control's pictures; ours, the control never frees them
    int bandHeight = kBandHeight, rowHeight = kBandHeight, controlHeight = 2 * kBandHeight;
    PannerView view{};
};

PannerPane* g_pn = nullptr;

constexpr BYTE kButtonStyle = BTNS_BUTTON | BTNS_AUTOSIZE | BTNS_SHOWTEXT;
// The buttons start hidden, so a fresh toolbar shows none until Panner_UpdateToolbar picks one
// mode button and one LFE button. The two LFE entries share a picture but have separate commands,
// one for the plain and one for the checked look.
const TBBUTTON kButtons[6] = {
    {117, int(kPannerCmdMoveFree), TBSTATE_HIDDEN, kButtonStyle, {}, 0, 0},
    {115, int(kPannerCmdMoveX), TBSTATE_HIDDEN, kButtonStyle, {}, 0, 0},
    {116, int(kPannerCmdMoveY), TBSTATE_HIDDEN, kButtonStyle, {}, 0, 0},
    {0, 0, 0, BTNS_SEP, {}, 0, 0},
    {119, int(kPannerCmdLfeOn), TBSTATE_HIDDEN, kButtonStyle, {}, 0, 0},
    {119, int(kPannerCmdLfeOff), TBSTATE_HIDDEN, kButtonStyle, {}, 0, 0},
};
// Short labels beside the images: a skin whose strip lacks the panner's glyphs still shows
// which mode is on.
const struct {
    UINT command;
    const char* text;
} kButtonTexts[] = {{kPannerCmdMoveFree, "Free"}, {kPannerCmdMoveX, "X"}, {kPannerCmdMoveY, "Y"},
                    {kPannerCmdLfeOn, "LFE"},     {kPannerCmdLfeOff, "LFE"}};

// Gives an empty string instead of null for an unknown command, so the tooltip handler can copy
// the result without a test.
const char* TooltipOf(UINT command) {
    switch (command) {
        case kPannerCmdMoveFree: return "Move Freely (X or Y)";
        case kPannerCmdMoveX: return "Move left/right only (X)";
        case kPannerCmdMoveY: return "Move front/back only (Y)";
        case kPannerCmdLfeOn:
        case kPannerCmdLfeOff: return "LFE Only";
        default: return "";
    }
}

// Control or command id to help topic, ended by a zero pair.
const DWORD kHelpTable[] = {kPannerCmdMoveFree, 47010, kPannerCmdMoveX, 47010, kPannerCmdMoveY, 47010,
                            kPannerCmdLfeOn, 47015, kPannerCmdLfeOff, 47015, kPannerCentreLabelId, 47020,
                            kPannerCentreBarId, 47020, kPannerCentreTextId, 47020, kPannerSmoothLabelId, 47025,
                            kPannerSmoothBarId, 47025, kPannerSmoothTextId, 47025, 0, 0};

// The array slot is the id minus kPannerPanId: id 2004 gives slot 4. The seven ids must therefore
// stay consecutive and in this order. An id outside them, a missing panner or a control not yet
// created gives null, which callers have to expect.
HWND Child(UINT id) {
    return g_pn && id >= kPannerPanId && id <= kPannerSmoothTextId ? g_pn->controls[id - kPannerPanId] : nullptr;
}

// Dereferences g_pn unchecked, so a caller must already know that the panner exists.
PannerTarget& Target() {
    return g_pn->view.target;
}

bool HasTarget() {
    return Target().kind != KWPANTARGET_NONE && Target().object;
}

// A failed mixer query counts as 0 channels.
LONG ActiveChannelCount() {
    LONG type = 0;
    DWORD channels = 0;
    return SUCCEEDED(Mixer_GetConfiguration(&type, &channels, nullptr, nullptr, nullptr)) ? LONG(channels) : 0;
}

LONG ProjectMixerType() {
    tKWPROJECT* p = Project_GetCurrent();
    return p ? ProjMixer_GetMixerType(p) : 0;
}

// The target's pan envelopes: a track's own set, a bus's that of its track view record.
const EnvelopeSet* TargetEnvelopes() {
    if (!g_pn || !Target().object) return nullptr;
    if (Target().kind == KWPANTARGET_TRACK) return &static_cast<tKWTRACK*>(Target().object)->envelopes;
    if (Target().kind == KWPANTARGET_BUS) return ProjMixer_GetBusEnvelopes(static_cast<IKWMixerIn*>(Target().object));
    return nullptr;
}

bool HasPanEnvelopes() {
    const EnvelopeSet* set = TargetEnvelopes();
    return set && Envelope_HasPanEnvelopes(set);
}

// An LFE-only target has no position to edit: the field and both rows are hidden, and
// Panner_PlaceholderText supplies a text in their place.
bool PanShown() {
    return HasTarget() && !Target().lfeOnly;
}

LONGLONG Cursor() {
    TrackViewWnd* view = TrackView_GetMainView();
    return view ? TrackView_GetCursor(view) : 0;
}

int FontHeight() {
    const SIZE* s = KwGetUIFontSize(100);
    return s && s->cy > 0 ? int(s->cy) : 13;
}
int CharWidth() {
    const SIZE* s = KwGetUIFontSize(100);
    return s && s->cx > 0 ? int(s->cx) : 7;
}
int TextWidth(const char* text) {
    SIZE s{};
    KwGetTextExtent(KwGetUIFont(100), text, int(std::strlen(text)), &s);
    return int(s.cx);
}
int HeaderHeight() {
    return Dock_HeaderBarHeight(0);
}

// Mode 0 moves freely, 1 only left and right, 2 only front and back. The record is written as well
// as the control, because the mode may be set or read while no control exists.
void SetMoveMode(int mode) {
    g_pn->view.moveMode = mode;
    if (HWND pan = Child(kPannerPanId)) SendMessageA(pan, KWPNM_SETLOCK, 0, mode);
}
// The pan control is the authority once it exists, since it can change its lock by itself and
// reports that with KWN_LOCKCHANGE. The record only answers before that.
int MoveMode() {
    HWND pan = Child(kPannerPanId);
    return pan ? int(SendMessageA(pan, KWPNM_GETLOCK, 0, 0)) : g_pn->view.moveMode;
}

void Invalidate(bool erase) {
    if (!g_pn || !g_pn->pane || !g_pn->pane->window) return;
    g_pn->pendingRedraw = FALSE;
    InvalidateRect(g_pn->pane->window, nullptr, erase ? TRUE : FALSE);
    // The field's pies, grid and trail are drawn inside the pan control.
    if (HWND pan = Child(kPannerPanId)) InvalidateRect(pan, nullptr, FALSE);
}

// ---- The model's view of the pane ----

void ViewSync(void*) {
    if (!g_pn || !g_pn->pane) return;
    // Re-pointing resets the move mode in the record, and it or a new channel configuration
    // brings a speaker layout; the control keeps both.
    if (HWND pan = Child(kPannerPanId)) {
        SendMessageA(pan, KWPNM_SETLOCK, 0, g_pn->view.moveMode);
        // The layout uses speaker mask bits while the control numbers its ring, hence the
        // conversion. Only the low eight bits are compared, and the channels are sent again only
        // when they differ.
        const UINT ring = Panner_SpeakerMaskToRingBits(g_pn->view.speakerLayout);
        if (UINT(SendMessageA(pan, KWPNM_GETCHANNELS, 0, 0)) != (ring & 0xFFu)) SendMessageA(pan, KWPNM_SETCHANNELS, 0, LPARAM(ring));
    }
    // Sender 0 names no control, so the pan control is refreshed along with the bars and texts.
    Panner_SyncControls(g_pn->pane, 0);
}
void ViewToolbar(void*) {
    if (g_pn) Panner_UpdateToolbar(g_pn->pane);
}
void ViewRelayout(void*) {
    Panner_RelayoutAndRedraw();
}
void ViewInvalidate(void*) {
    Invalidate(true);
}
void ViewAnimate(void*, const RECT* screen) {
    if (g_pn && g_pn->pane && g_pn->pane->window && screen) UiDraw_AnimateWindowRect(g_pn->pane->window, kCaption, screen);
}
void ViewActivate(void*) {
    if (g_pn && g_pn->pane) Dock_ActivatePane(g_pn->pane);
}
// The entries are matched by position with the members of PannerViewOps, so their order must
// follow that declaration.
const PannerViewOps kViewOps = {ViewSync, ViewToolbar, ViewRelayout, ViewInvalidate, ViewAnimate, ViewActivate};

// ---- Layout ----

void Layout() {
    PaneRecord* pane = g_pn->pane;
    HWND window = pane ? pane->window : nullptr;
    if (!window) return;
    RECT client;
    GetClientRect(window, &client);
    RECT bar{}, label{}, tbRect{};
    Dock_LayoutHeaderBar(pane, g_pn->toolbar, &bar, nullptr, &label, &tbRect, 0);
    if (g_pn->toolbar) {
        SetWindowPos(g_pn->toolbar, nullptr, tbRect.left, tbRect.top, tbRect.right - tbRect.left,
                     tbRect.bottom - tbRect.top, SWP_NOZORDER | SWP_NOACTIVATE);
        ShowWindow(g_pn->toolbar, HasTarget() ? SW_SHOWNA : SW_HIDE);
    }
    const int header = HeaderHeight(), f = g_pn->rowHeight, ch = CharWidth();
    const int labelWidth = std::max(TextWidth("Smoothness:"), TextWidth("Center:"));
    const int valueWidth = std::max(TextWidth("-99.9 dB"), TextWidth("100 %"));
    const int minimum = std::max(labelWidth + valueWidth + 7 * ch, 8 * ch);
    // The field takes the smaller of the width and the height left after header and rows. With a
    // 300 by 400 client, a header of 24 and rows of 25, that is min(300, 400 - 50 - 24 = 326), so
    // 300. The minimum then wins in a small pane, whose window clips the excess.
    int side = std::min<int>(client.right, client.bottom - 2 * f - header);
    side = std::max(side, minimum);
    const int left = std::max(0, (int(client.right) - side) / 2);
    const bool panShown = PanShown();
    if (HWND pan = Child(kPannerPanId)) {
        SetWindowPos(pan, nullptr, left, header, side, side, SWP_NOZORDER | SWP_NOACTIVATE);
        ShowWindow(pan, panShown ? SW_SHOWNA : SW_HIDE);
    }
    // Rows stick to the bottom edge but never overlap the field. In the 300 by 400 example the
    // field ends at 324 and the rows start at 350; in a low pane they start right under the field.
    const int rowsTop = std::max(header + side, int(client.bottom) - 2 * f);
    const int right = std::max<int>(client.right, side) - 2;
    // The centre row needs bit 0x4 in the target's speaker mask, the smoothness row a target with
    // pan envelopes. A hidden row keeps its space, so the field does not jump when a row appears.
    const bool rowShown[2] = {panShown && (g_pn->view.state.speakerMask & 0x4) != 0, panShown && HasPanEnvelopes()};
    const UINT ids[2][3] = {{kPannerCentreLabelId, kPannerCentreBarId, kPannerCentreTextId},
                            {kPannerSmoothLabelId, kPannerSmoothBarId, kPannerSmoothTextId}};
    for (int row = 0; row < 2; ++row) {
        const int top = rowsTop + row * f, bottom = top + f;
        const int textTop = top + (f - FontHeight()) / 2;
        const int valueLeft = right - (valueWidth + ch);
        const int barLeft = labelWidth + ch + 4;
        // Label, bar and value from left to right, with two pixels between neighbours. The inner
        // maximum keeps the bar's width from going negative when the pane is narrow.
        const RECT boxes[3] = {{2, textTop, 2 + labelWidth + ch, textTop + FontHeight()},
                               {barLeft, (top + bottom - g_pn->bandHeight) / 2, std::max(barLeft, valueLeft - 2),
                                (top + bottom - g_pn->bandHeight) / 2 + f},
                               {valueLeft, textTop, right, textTop + FontHeight()}};
        for (int i = 0; i < 3; ++i)
            if (HWND w = Child(ids[row][i])) {
                const RECT& r = boxes[i];
                SetWindowPos(w, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
                ShowWindow(w, rowShown[row] ? SW_SHOWNA : SW_HIDE);
            }
    }
}

// Alternates between two sizes, told apart by the present client width. With a font height of 13
// the small width is 18 * 13 + 8 = 242; a pane exactly that wide grows to 27 * 13 + 8 = 359, and
// one of another width becomes 242 wide. The height adds header and rows to the square field.
void SetDefaultSize() {
    PaneRecord* pane = g_pn->pane;
    if (!pane || !pane->window) return;
    RECT client;
    GetClientRect(pane->window, &client);
    const int h = FontHeight();
    const int s = client.right == 18 * h + 8 ? 27 * h : 18 * h;
    Dock_SetPaneClientSize(pane, SIZE{s + 8, HeaderHeight() + 2 * g_pn->rowHeight + s});
}

// Replaces an existing toolbar with a new one on the given parent. The tooltip handle is cleared
// first, as it belonged to the old toolbar. The new buttons are hidden, so the caller has to
// follow up with Panner_UpdateToolbar.
void CreateToolbar(HWND parent) {
    if (g_pn->toolbar) Toolbar_Destroy(g_pn->toolbar);
    g_pn->tooltip = nullptr;
    g_pn->toolbar = Toolbar_Create(parent, int(kPannerToolbarId), kButtons, 6, &g_pn->tooltip);
    if (!g_pn->toolbar) return;
    for (const auto& b : kButtonTexts) {
        TBBUTTONINFOA info{};
        info.cbSize = sizeof info;
        info.dwMask = TBIF_TEXT;
        info.pszText = const_cast<char*>(b.text);
        SendMessageA(g_pn->toolbar, TB_SETBUTTONINFOA, b.command, reinterpret_cast<LPARAM>(&info));
    }
}

// ---- Edits ----

void ToggleLfeOnly() {
    if (!HasTarget()) return;
    PannerTarget& t = Target();
    const AppPrefs* prefs = Prefs_Get();
    Panner_SetTargetLfeOnly(&t, t.lfeOnly ? FALSE : TRUE, prefs ? prefs->setting10425 : 0x37);
    // The field shows the new speakers at once; the broadcast refreshes the rest.
    if (t.ops.getState) t.ops.getState(&t, &g_pn->view.state);
    Panner_SyncControls(g_pn->pane, 0);
    Panner_RelayoutAndRedraw();
}

// Only the current mode's button is visible, so a click on it means "next mode": 0 to 1, 1 to 2,
// and 2 back to 0 through the remainder. The range test relies on the three mode commands being
// consecutive.
void OnCommand(UINT id) {
    if (id >= kPannerCmdMoveFree && id <= kPannerCmdMoveY) {
        SetMoveMode((MoveMode() + 1) % 3);
    } else if (id == kPannerCmdLfeOn || id == kPannerCmdLfeOff) {
        ToggleLfeOnly();
    } else {
        return;
    }
    Panner_UpdateToolbar(g_pn->pane);
}

// Handles both bars: asks for the new position, leaves if nothing moved, then updates text, record
// and target in that order. The target is written only when it exists and offers the operation;
// the record changes either way.
void OnTrackbar(HWND bar, int code) {
    PannerView& v = g_pn->view;
    PannerTarget& t = v.target;
    const UINT id = UINT(GetDlgCtrlID(bar));
    char text[32];
    if (id == kPannerCentreBarId) {
        const int p = Trackbar_DefScrollProc(0, code, bar, 1, 10);
        // The comparison is made in bar units, not in gain, so scroll messages that leave the bar
        // where it was do not write to the target again.
        if (p == Panner_GainToDbTenths(v.state.centre, kCentreFloor)) return;
        SetWindowTextA(Child(kPannerCentreTextId), KwGetLabeledStringFixed(p, 1, kCentreFloor, " dB"));
        v.state.centre = float(Panner_DbTenthsToGain(p, kCentreFloor));
        if (t.ops.setCenter && HasTarget()) t.ops.setCenter(&t, v.state.centre);
    } else if (id == kPannerSmoothBarId) {
        const int p = Trackbar_DefScrollProc(0, code, bar, 1, 10);
        if (p == int(v.state.smoothness * 100)) return;
        std::snprintf(text, sizeof text, "%d %%", p);
        SetWindowTextA(Child(kPannerSmoothTextId), text);
        // The small addition guards against truncation when the value is read back as
        // int(smoothness * 100). A position of 57 is stored as about 0.570005 and comes back as
        // 57.0005, cut to 57; a product a hair under 0.57 could come back as 56.
        v.state.smoothness = float(p) * 0.01f + 0.000005f;
        if (t.ops.setSmoothness && HasTarget()) t.ops.setSmoothness(&t, v.state.smoothness);
    } else {
        return;
    }
    Panner_SyncControls(g_pn->pane, 0);
}

// The pan control moved the position or switched a speaker: the LFE bit is not the control's.
LRESULT OnPanChanged() {
    PannerView& v = g_pn->view;
    KWPANPOS pos{};
    SendMessageA(Child(kPannerPanId), KWPNM_GETPOS, 0, reinterpret_cast<LPARAM>(&pos));
    v.state.x = float(pos.x);
    v.state.y = float(pos.y);
    v.state.speakerMask = (v.state.speakerMask & KWSPEAKER_LFE) | Panner_RingBitsToSpeakerMask(pos.active);
    v.state.extra = pos.mode;
    // Naming the pan control as sender keeps its position from being sent back to it while it is
    // reporting a move. The rest is still refreshed, since switching a speaker can show or hide
    // the centre row.
    Panner_SyncControls(g_pn->pane, kPannerPanId);
    PannerTarget& t = v.target;
    if (HasTarget()) {
        if (t.ops.setPosition) t.ops.setPosition(&t, v.state.x, v.state.y);
        if (t.ops.setSpeakerMask) t.ops.setSpeakerMask(&t, v.state.speakerMask);
    }
    return 1;
}

// Fills the drawing input from the record and paints into the control's own device context.
// Returns 1 when it has drawn and 0 when there was nothing to draw on.
LRESULT DrawField(const KWPANCUSTOMDRAW* n) {
    if (!n || !n->dc) return 0;
    PannerFieldInput in{};
    in.state = g_pn->view.state;
    in.law = Panner_GetTargetLaw(&Target());
    in.ringMask = Panner_SpeakerMaskToRingBits(g_pn->view.speakerLayout);
    const EnvelopeSet* set = TargetEnvelopes();
    const Envelope* pan = set ? Envelope_Find(set, 1) : nullptr;
    // The envelope set is passed on only if the pan envelope exists and has at least one point; an
    // empty envelope counts as none.
    in.set = pan && Envelope_GetPointCount(pan) > 0 ? set : nullptr;
    in.cursor = Cursor();
    Panner_DrawField(n->dc, &n->lines, &in);
    return 1;
}

// The focus sits in the pan control, so these keys would not reach the track view by themselves.
// Return, Escape and Space are replayed there as key presses, with repeat count and flags packed
// as in a normal message. Ctrl+Z becomes WM_UNDO, with 1 as its parameter while Shift is held.
void OnPanKey(const KWKEYNOTIFY* k) {
    HWND trackView = Chrome_Context() ? Chrome_Context()->trackViewWindow : nullptr;
    if (!k || !trackView) return;
    if (k->virtualKey == VK_RETURN || k->virtualKey == VK_ESCAPE || k->virtualKey == VK_SPACE) {
        SendMessageA(trackView, WM_KEYDOWN, k->virtualKey, MAKELPARAM(k->repeat, k->flags));
    } else if (k->virtualKey == 'Z' && GetKeyState(VK_CONTROL) < 0) {
        SendMessageA(trackView, WM_UNDO, GetKeyState(VK_SHIFT) < 0 ? 1 : 0, 0);
    }
}

LRESULT OnNotify(const NMHDR* n) {
    if (!n) return 0;
    if (n->idFrom == kPannerPanId) {
        switch (int(n->code)) {
            case KWN_SCROLL: return OnPanChanged();
            case KWN_CUSTOMDRAW: return DrawField(reinterpret_cast<const KWPANCUSTOMDRAW*>(n));
            case KWN_LOCKCHANGE:
                // The control changed its lock on its own, so the mode is copied into the record
                // before the toolbar is matched to it.
                g_pn->view.moveMode = MoveMode();
                Panner_UpdateToolbar(g_pn->pane);
                return 0;
            case KWN_KEY: OnPanKey(reinterpret_cast<const KWKEYNOTIFY*>(n)); return 0;
            default: return 0;
        }
    }
    // A toolbar tooltip asks with the button's command as the id. With no tooltip handle known, a
    // request from another window is accepted as well.
    if (n->code == TTN_GETDISPINFOA && (!g_pn->tooltip || n->hwndFrom == g_pn->tooltip)) {
        auto* info = reinterpret_cast<NMTTDISPINFOA*>(const_cast<NMHDR*>(n));
        KwStrCopyN(info->szText, TooltipOf(UINT(n->idFrom)), std::min<int>(80, int(sizeof info->szText)));
        // The text is placed in the notification's own buffer, so it outlives this call without a
        // separate allocation.
        info->lpszText = info->szText;
    }
    return 0;
}

void OnHelp(HWND window, HELPINFO* info) {
    if (!info) return;
    HWND toolbar = Panner_GetToolbar();
    // The hit test gets the same record whose control id is read on the next line, so it has to
    // come first.
    if (toolbar && info->hItemHandle == toolbar) KwHelp_HitTestToolbar(toolbar, info);
    KwHelp_ContextPopupHelp(KWHELP_WINHELP, window, kHelpDefault, info->iCtrlId, kHelpTable, nullptr);
}

// Each key toggles its own mode and replaces the other's: X in mode 2 gives 1, X again gives 0.
// Other keys leave the toolbar alone.
void OnKeyUp(WPARAM key) {
    const int m = MoveMode();
    if (key == 'X') SetMoveMode(m == 1 ? 0 : 1);
    else if (key == 'Y') SetMoveMode(m == 2 ? 0 : 2);
    else return;
    Panner_UpdateToolbar(g_pn->pane);
}

// Paints the whole client area, because WM_ERASEBKGND is answered without erasing. Both fills must
// come before the text and icon they lie under. Without a target the name stays empty and only the
// caption is drawn.
void PaintHeader(PaneRecord* pane, HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT rc;
    GetClientRect(window, &rc);
    RECT bar{}, label{};
    Dock_LayoutHeaderBar(pane, g_pn->toolbar, &bar, nullptr, &label, nullptr, 0);
    FillRect(dc, &bar, GetSysColorBrush(COLOR_BTNFACE));
    char name[260] = "";
    const PannerTarget& t = Target();
    if (t.kind == KWPANTARGET_TRACK && t.object) {
        KwStrCopyN(name, Track_GetDisplayName(static_cast<tKWTRACK*>(t.object)), sizeof name);
    } else if (t.kind == KWPANTARGET_BUS && t.object) {
        static_cast<IKWMixerIn*>(t.object)->GetName(name, sizeof name);
    }
    Dock_DrawHeaderText(pane, dc, nullptr, nullptr, nullptr, &label, kCaption, name, name);
    if (t.kind == KWPANTARGET_BUS && t.object) {
        auto* bus = static_cast<IKWMixerIn*>(t.object);
        TrackList_DrawKindIcon(dc, POINT{bar.left + 2, bar.top + 2}, bus, bus->GetKind());
    }
    RECT below{rc.left, bar.bottom, rc.right, rc.bottom};
    FillRect(dc, &below, GetSysColorBrush(COLOR_BTNFACE));
    if (const char* text = Panner_PlaceholderText(); text[0]) Dock_DrawPlaceholderText(pane, dc, text);
    EndPaint(window, &ps);
}

// The pan control's pictures: a copy of the skin's speaker strip (the puck, the focus shape,
// then per speaker of the ring its switched-off and its sounding picture), so that a skin
// reload never leaves the control drawing from a freed list. A strip too short for the whole
// ring leaves the control's own drawn shapes.
void SendSpeakerIcons() {
    HWND pan = Child(kPannerPanId);
    if (!pan) return;
    constexpr int kIconCount = 2 + 2 * 8;
    SkinSet* skin = Skin_Get();
    SkinGlyphList strip{};
    strip.width = skin->panSpeakers.width;
    if (strip.width > 0) Skin_MakeGlyphList(&skin->slots[kSkinPanSpeakers], &strip, 0);
    HIMAGELIST icons = strip.lists[0];
    if (icons && ImageList_GetImageCount(icons) < kIconCount) {
        ImageList_Destroy(icons);
        icons = nullptr;
    }
    // The previous list is kept until the control has received the new pictures or been told to
    // drop them, and is destroyed only at the end. Freeing it earlier would leave the control with
    // a dead handle. When there is neither a new nor an old list, nothing needs to be sent.
    HIMAGELIST old = g_pn->speakerIcons;
    g_pn->speakerIcons = icons;
    if (icons) {
        int cx = 0, cy = 0;
        ImageList_GetIconSize(icons, &cx, &cy);
        const int extent = std::max(cx, cy);
        KWPANIMAGES images{nullptr, nullptr, icons, extent, extent, cx, cy, 0, 0};
        SendMessageA(pan, KWPNM_SETIMAGES, 0, reinterpret_cast<LPARAM>(&images));
    } else if (old) {
        SendMessageA(pan, KWPNM_SETIMAGES, 0, 0);
    }
    if (old) ImageList_Destroy(old);
}

// Runs once per pane, for its first window. A child that cannot be created gives FALSE, which
// WM_CREATE turns into -1 and so cancels the window. Ranges are set before Panner_SyncControls
// sends positions, since centre values can lie below zero.
BOOL OnCreate(PaneRecord* pane, HWND window) {
    Panner_SetView(&g_pn->view);
    struct ChildSpec {
        UINT id;
        const char* cls;
        const char* text;
        DWORD style;
    };
    const ChildSpec children[7] = {
        {kPannerPanId, KWPAN_CLASSNAME, "", WS_TABSTOP | 0x59},
        {kPannerCentreLabelId, KWSTATIC_CLASSNAME, "&Center:", WS_CLIPSIBLINGS},
        {kPannerCentreBarId, KWTRACKBAR_CLASSNAME, nullptr, WS_CLIPSIBLINGS | WS_TABSTOP | 0x680},
        {kPannerCentreTextId, KWSTATIC_CLASSNAME, "0", WS_CLIPSIBLINGS | SS_RIGHT},
        {kPannerSmoothLabelId, KWSTATIC_CLASSNAME, "&Smoothness:", WS_CLIPSIBLINGS},
        {kPannerSmoothBarId, KWTRACKBAR_CLASSNAME, nullptr, WS_CLIPSIBLINGS | WS_TABSTOP | 0x600},
        {kPannerSmoothTextId, KWSTATIC_CLASSNAME, "0", WS_CLIPSIBLINGS | SS_RIGHT},
    };
    for (const ChildSpec& c : children) {
        // The children are born with no size; Layout places them when the first WM_SIZE arrives.
        HWND w = CreateWindowExA(WS_EX_NOPARENTNOTIFY, c.cls, c.text, WS_CHILD | WS_VISIBLE | c.style, 0, 0, 0, 0,
                                 window, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(c.id)), nullptr, nullptr);
        if (!w) return FALSE;
        g_pn->controls[c.id - kPannerPanId] = w;
        if (std::strcmp(c.cls, KWSTATIC_CLASSNAME) == 0) SendMessageA(w, WM_SETFONT, WPARAM(KwGetUIFont(100)), FALSE);
    }
    // The two limits travel as signed 16-bit halves, so -600 goes as 0xFDA8 in the low word. The
    // bar thus runs from -60.0 to +12.0 dB.
    SendMessageA(Child(kPannerCentreBarId), KWCM_SETRANGE, 0, MAKELONG(WORD(kCentreFloor), WORD(120)));
    SendMessageA(Child(kPannerSmoothBarId), KWCM_SETRANGE, 0, MAKELONG(0, 100));
    SendMessageA(Child(kPannerPanId), KWPNM_SETCHANNELS, 0, LPARAM(Panner_SpeakerMaskToRingBits(g_pn->view.speakerLayout)));
    SendSpeakerIcons();
    const int h = FontHeight();
    g_pn->bandHeight = kBandHeight;
    // Rows keep the standard 25 pixels until the font needs more: a height of 22 gives 25, 23 also
    // gives 25, and 30 gives 32.
    g_pn->rowHeight = h >= 23 ? h + 2 : kBandHeight;
    g_pn->controlHeight = 2 * g_pn->rowHeight;
    SetMoveMode(0);
    Panner_SyncControls(pane, 0);
    // Pairs with the call passing 0 in PaneDestroy.
    if (Target().ops.activate) Target().ops.activate(&Target(), 1);
    CreateToolbar(window);
    Panner_UpdateToolbar(pane);
    // Catches the empty rectangle that Panner_InitPane sets for a pane without a stored placement.
    // The resize is posted, not done here, because the window is still being created.
    if ((pane->flags & kPaneKindMask) == kPaneFloating) {
        RECT client;
        GetClientRect(window, &client);
        if (client.right < 20 || client.bottom < 20) PostMessageA(window, kMsgDefaultSize, 0, 0);
    }
    return TRUE;
}

// The pane goes: the target is let go, the toolbar freed, the placement kept.
void PaneDestroy(PaneRecord* pane) {
    if (!g_pn) return;
    if (Target().ops.activate) Target().ops.activate(&Target(), 0);
    if (g_pn->toolbar) Toolbar_Destroy(g_pn->toolbar);
    g_pn->toolbar = nullptr;
    for (HWND& w : g_pn->controls) {
        // The parent window may already have taken its children with it, so each handle is checked
        // before use.
        if (w && IsWindow(w)) DestroyWindow(w);
        w = nullptr;
    }
    // The pan control has gone with the other children: nothing draws from the list now.
    if (g_pn->speakerIcons) ImageList_Destroy(g_pn->speakerIcons);
    // The model must not keep a pointer into the record about to be deleted. If another view has
    // been installed meanwhile, that one is left in place.
    if (Panner_GetView() == &g_pn->view) Panner_SetView(nullptr);
    Dock_SavePanePlacement(pane, kPannerPlacementSetting);
    delete g_pn;
    g_pn = nullptr;
}

HRESULT PaneCreate(const PaneDescriptor*, PaneRecord* pane, WINDOWPLACEMENT* placement, LPARAM record) {
    return Panner_InitPane(pane, placement, reinterpret_cast<const PannerCreateRecord*>(record));
}

void PaneAttach(PaneRecord* pane, HWND window) {
    Panner_Reparent(pane, window);
}

// Callbacks are matched by position, so the null entries hold places and cannot be dropped.
const PaneDescriptor kPannerPane = {Panner_WndProc,
                                    PaneAttach,
                                    PaneCreate,
                                    PaneDestroy,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    [](PaneRecord*, DWORD ui, DWORD project) { Panner_OnUiChange(ui, project); },
                                    [](PaneRecord*, LONG skin) { Panner_OnDisplaySettingsChange(skin); }};

}  // namespace

// Starts from a blank record, with no controls, which is how WM_CREATE knows it has to build them.
// The target, operations and title are copied, so the create record need not outlive the call; the
// object itself is only pointed to.
HRESULT Panner_InitPane(PaneRecord* pane, WINDOWPLACEMENT* placement, const PannerCreateRecord* record) {
    delete g_pn;
    g_pn = new PannerPane;
    g_pn->pane = pane;
    g_pn->view.ops = &kViewOps;
    g_pn->view.view = g_pn;
    // Never placed before: an empty window that sizes itself once it exists.
    if (placement && Dock_LoadPanePlacement(pane, kPannerPlacementSetting, placement) != 0)
        placement->rcNormalPosition = RECT{60, 60, 60, 60};
    if (record) {
        PannerView& v = g_pn->view;
        v.channelCount = ActiveChannelCount();
        v.speakerLayout = record->configMask;
        v.target.kind = record->target ? record->target->kind : KWPANTARGET_NONE;
        v.target.object = record->target ? record->target->object : nullptr;
        v.target.lfeOnly = record->target ? record->target->lfeOnly : 0;
        v.target.ops = record->ops ? *record->ops : PannerTargetOps{};
        if (record->title) KwStrCopyN(v.title, record->title, sizeof v.title);
        // The state is read last, because the operation needs the target's kind and object in
        // place.
        if (v.target.ops.getState) v.target.ops.getState(&v.target, &v.state);
    }
    return S_OK;
}

// Moves the existing controls to another window of the same pane. Nothing happens before the
// controls exist or when they already sit on that parent. The toolbar is rebuilt instead of moved,
// so its button states have to be set again before the layout.
void Panner_Reparent(PaneRecord* pane, HWND parent) {
    if (!g_pn || !parent || !g_pn->controls[0]) return;
    HWND old = GetParent(g_pn->controls[0]);
    // The first window made them; a new one (docked or floated) takes them over.
    if (old == parent || !old || !IsWindow(old)) return;
    for (HWND w : g_pn->controls)
        if (w) SetParent(w, parent);
    CreateToolbar(parent);
    Panner_UpdateToolbar(pane);
    Layout();
}

LRESULT Panner_WndProc(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND window = pane->window;
    LRESULT handled = 0;
    // The shell sees each message first and may finish it, even when the panner's record is gone.
    if (Chrome_Shell().handleMenuMessage(window, message, wParam, lParam, &handled)) return handled;
    if (!g_pn) return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
        case WM_CREATE:
            // A pane that docks or floats gets a new window; its controls move over to it.
            if (g_pn->controls[0]) return 0;
            return OnCreate(pane, window) ? 0 : -1;
        case WM_SIZE:
            g_pn->pendingRedraw = TRUE;
            Layout();
            Invalidate(false);
            return 0;
        case WM_ACTIVATE:
            Chrome_Shell().setActiveDialog(LOWORD(wParam) != WA_INACTIVE ? window : nullptr);
            break;
        // The pane has no use for the focus itself and passes it to the pan control.
        case WM_SETFOCUS:
            if (HWND pan = Child(kPannerPanId)) SetFocus(pan);
            return 0;
        case WM_PAINT: PaintHeader(pane, window); return 0;
        case WM_ERASEBKGND: return 1;
        // The system sends these only to top-level windows, so the control learns of new colours
        // or settings only if they are passed on.
        case WM_SYSCOLORCHANGE:
        case WM_WININICHANGE:
            if (HWND pan = Child(kPannerPanId)) SendMessageA(pan, message, wParam, lParam);
            break;
        // A docked pane is a child window and is not activated by a click as a floating one is, so
        // focus and active dialog are set by hand. Setting the focus lands in WM_SETFOCUS and
        // thereby in the pan control.
        case WM_MOUSEACTIVATE:
            if ((pane->flags & kPaneKindMask) == kPaneDocked && LOWORD(lParam) == HTCLIENT) {
                SetFocus(window);
                Chrome_Shell().setActiveDialog(window);
                return MA_ACTIVATE;
            }
            break;
        case WM_NOTIFY: return OnNotify(reinterpret_cast<const NMHDR*>(lParam));
        case WM_HELP: OnHelp(window, reinterpret_cast<HELPINFO*>(lParam)); return TRUE;
        case WM_CONTEXTMENU: {
            POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            // A position of -1 means the menu was called from the keyboard, so it opens 8 pixels
            // in from the left, just under the header.
            if (lParam == -1) {
                RECT w;
                GetWindowRect(window, &w);
                at = POINT{w.left + 8, w.top + HeaderHeight() + 8};
            }
            Panner_PanLawMenu(pane, at);
            return 0;
        }
        case WM_KEYUP:
        case WM_SYSKEYUP:
            OnKeyUp(wParam);
            break;
        case WM_COMMAND: OnCommand(LOWORD(wParam)); return 0;
        case WM_HSCROLL:
        case WM_VSCROLL:
            // A scroll message without a control handle comes from a window's own scroll bar and
            // is ignored.
            if (lParam) OnTrackbar(reinterpret_cast<HWND>(lParam), LOWORD(wParam));
            return 0;
        case WM_MENUSELECT:
            if (Chrome_Frame()) SendMessageA(Chrome_Frame(), message, wParam, lParam);
            return 1;
        case kMsgDefaultSize: SetDefaultSize(); return 0;
        default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void Panner_RelayoutAndRedraw() {
    if (!g_pn || !g_pn->pane || !g_pn->pane->window) return;
    Layout();
    Invalidate(true);
}

// Carries the record's state to the controls and never calls the target's operations, so it can
// follow any change without writing to the project. The sender is the control that caused the
// change, or 0 for none.
void Panner_SyncControls(PaneRecord* pane, UINT sender) {
    if (!g_pn || !pane || !pane->window) return;
    const PannerView& v = g_pn->view;
    if (sender != kPannerPanId)
        if (HWND pan = Child(kPannerPanId)) {
            KWPANPOS pos{double(v.state.x), double(v.state.y), int(v.state.extra),
                         Panner_SpeakerMaskToRingBits(v.state.speakerMask)};
            SendMessageA(pan, KWPNM_SETPOS, 0, reinterpret_cast<LPARAM>(&pos));
        }
    const int centre = Panner_GainToDbTenths(v.state.centre, kCentreFloor);
    if (HWND bar = Child(kPannerCentreBarId)) SendMessageA(bar, KWCM_SETPOS, 1, centre);
    SetWindowTextA(Child(kPannerCentreTextId), KwGetLabeledStringFixed(centre, 1, kCentreFloor, " dB"));
    const int centreIds[3] = {int(kPannerCentreLabelId), int(kPannerCentreBarId), int(kPannerCentreTextId)};
    KwDlgShowControls(pane->window, centreIds, 3, PanShown() && (v.state.speakerMask & 0x4) ? TRUE : FALSE);
    const int smoothIds[3] = {int(kPannerSmoothLabelId), int(kPannerSmoothBarId), int(kPannerSmoothTextId)};
    // The smoothness bar and text are refreshed only while their row is shown. Whoever makes the
    // row appear has to call this again, or it shows an old value.
    if (PanShown() && HasPanEnvelopes()) {
        const int smooth = int(v.state.smoothness * 100);
        if (HWND bar = Child(kPannerSmoothBarId)) SendMessageA(bar, KWCM_SETPOS, 1, smooth);
        char text[32];
        std::snprintf(text, sizeof text, "%d %%", smooth);
        SetWindowTextA(Child(kPannerSmoothTextId), text);
        KwDlgShowControls(pane->window, smoothIds, 3, TRUE);
    } else {
        KwDlgShowControls(pane->window, smoothIds, 3, FALSE);
    }
}

// TB_SETSTATE replaces a button's whole state, so the table lists each button explicitly. In mode
// 1 with LFE on, the X button gets 4, the LFE-on button 5 and the other three 12.
void Panner_UpdateToolbar(PaneRecord* pane) {
    if (!g_pn || !pane || !g_pn->toolbar) return;
    const int m = MoveMode();
    const BOOL lfe = Target().lfeOnly ? TRUE : FALSE;
    const UINT states[5][2] = {{kPannerCmdMoveFree, m == 0 ? kStateShown : kStateHidden},
                               {kPannerCmdMoveX, m == 1 ? kStateShown : kStateHidden},
                               {kPannerCmdMoveY, m == 2 ? kStateShown : kStateHidden},
                               {kPannerCmdLfeOff, lfe ? kStateHidden : kStateShown},
                               {kPannerCmdLfeOn, lfe ? kStateChecked : kStateHidden}};
    for (const auto& s : states) SendMessageA(g_pn->toolbar, TB_SETSTATE, s[0], MAKELPARAM(s[1], 0));
}

// Gives null without a target or outside a surround project, so callers need only one test. The
// law is an offset from the first law command: law 2 marks the third item. For an LFE-only target
// the menu still opens, but its laws are greyed.
HMENU Panner_BuildPanLawMenu() {
    if (!g_pn || !HasTarget() || ProjectMixerType() != KWMIXER_SURROUND) return nullptr;
    HMENU menu = App_LoadPopupMenu(kPanLawMenu, 0);
    if (!menu) return nullptr;
    const LONG law = Panner_GetTargetLaw(&Target());
    CheckMenuRadioItem(menu, kPannerCmdLawFirst, kPannerCmdLawLast, kPannerCmdLawFirst + UINT(law), MF_BYCOMMAND);
    if (Target().lfeOnly)
        for (UINT id = kPannerCmdLawFirst; id <= kPannerCmdLawLast; ++id) EnableMenuItem(menu, id, MF_BYCOMMAND | MF_GRAYED);
    return menu;
}

void Panner_PanLawMenu(PaneRecord* pane, POINT screen) {
    HMENU menu = Panner_BuildPanLawMenu();
    if (!menu || !pane) return;
    // The choice comes back as the return value instead of as WM_COMMAND. A cancelled menu returns
    // 0, which Panner_ApplyPanLawItem rejects as out of range.
    const UINT id = App_TrackPopupMenu(pane->window, menu, &screen, TPM_RETURNCMD | TPM_NONOTIFY);
    Panner_ApplyPanLawItem(id);
}

void Panner_ApplyPanLawItem(UINT id) {
    if (!g_pn || !HasTarget() || id < kPannerCmdLawFirst || id > kPannerCmdLawLast) return;
    Panner_SetTargetLaw(&Target(), LONG(id - kPannerCmdLawFirst));
    Panner_RelayoutAndRedraw();
}

// Opens, activates or closes the single panner pane. If it is already open the record is ignored,
// so this does not point it at a new target. Returns 1 when a pane was opened, activated or
// closed, and 0 when there was nothing to close or creation failed.
LONG Panner_ShowWindow(HWND, BOOL close, const PannerCreateRecord* record) {
    FrameContext* c = Chrome_Context();
    if (!c || !Chrome_Frame()) return 0;
    if (PaneRecord* open = c->panes[kPannerPaneId]) {
        if (close) Dock_DestroyPane(open);
        else Dock_ActivatePane(open);
        return 1;
    }
    if (close) return 0;
    const PannerTarget none{};
    const PannerTargetOps noOps{};
    // Stands in for a missing record, so that the pane opens with no target and a layout taken
    // from the active mixer.
    const PannerCreateRecord fallback{Panner_ConfigToSpeakerMask(ActiveChannelCount()), &none, &noOps, "Panner"};
    PaneRecord* pane = Dock_CreatePane(kPaneFlags, 0, &kPannerPane, kCaption, nullptr, kPannerPaneId, 0,
                                       reinterpret_cast<LPARAM>(record ? record : &fallback));
    if (!pane) return 0;
    Dock_ActivatePane(pane);
    return 1;
}

// The target is checked before the relayout, so that the layout never works from an object that
// has just left the project.
void Panner_OnUiChange(DWORD a, DWORD b) {
    if (!g_pn) return;
    // A track or bus that went (deleted, an undo of its insert) takes the target with it.
    if (b & (kProjTracksRemoved | 0x1000 | 0x200000)) Panner_CheckTargetInProject(Project_GetCurrent());
    if ((a & 0x20) || (b & 0x800000)) Panner_RelayoutAndRedraw();
}

// The speaker pictures are our own copy and are made anew, while the toolbar borrows the skin's
// lists and has to be given the current handles.
void Panner_OnDisplaySettingsChange(LONG) {
    if (g_pn) SendSpeakerIcons();
    HWND toolbar = Panner_GetToolbar();
    if (!toolbar) return;
    const SkinGlyphList& glyphs = Skin_Get()->mainButtons;
    SendMessageA(toolbar, TB_SETDISABLEDIMAGELIST, 0, reinterpret_cast<LPARAM>(glyphs.lists[2]));
    SendMessageA(toolbar, TB_SETHOTIMAGELIST, 0, reinterpret_cast<LPARAM>(glyphs.lists[1]));
    SendMessageA(toolbar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(glyphs.lists[0]));
}

HWND Panner_GetToolbar() {
    return g_pn ? Toolbar_FromHost(g_pn->toolbar) : nullptr;
}

// Empty while the field is visible. A project that is not surround takes precedence over LFE, and
// LFE over a missing target. Fixed English texts step in when a string cannot be loaded. The
// result lives in a static buffer that the next call may overwrite, so it should be used at once.
const char* Panner_PlaceholderText() {
    static char text[128];
    if (!g_pn || (HasTarget() && !Target().lfeOnly)) return "";
    if (ProjectMixerType() != KWMIXER_SURROUND) {
        if (KwLoadString(Chrome_Lang(), kStrNoSurround, text, sizeof text) <= 0)
            KwStrCopyN(text, "No Surround Project", sizeof text);
    } else if (HasTarget()) {
        KwStrCopyN(text, "LFE", sizeof text);
    } else if (KwLoadString(Chrome_Lang(), kStrNoPanner, text, sizeof text) <= 0) {
        KwStrCopyN(text, "No Panner Selected", sizeof text);
    }
    return text;
}
