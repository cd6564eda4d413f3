// The console window: its procedure, layout and scrolling, hover with the tooltip, the hit
// test that names every part of a strip, context-menu requests and painting (see console.h).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/console/console.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/projmixer.h"
#include "kernel/engine/bus.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/uilook.h"
#include "platform/commctrl.h"
#include "platform/gdi.h"

namespace {

// The private edit messages the frame sends its focus window.
constexpr UINT kEditFirst = 0x7F00, kEditLast = 0x7F09;
constexpr int kInsertToolbarId = 42914;
// The insert bar's buttons and their popup help topics.
const DWORD kToolbarHelp[] = {KWCON_CMD_INSERTBUS, 40560, KWCON_CMD_INSERTFX, 40570, KWCON_CMD_AUDIOPROPS, 40580,
                              KWCON_CMD_INSERTSYNTH, 40590, 0, 0};

constexpr UINT kMsgFitPane = 1565;

// The right and bottom edges are outside: with left 10 and right 20, x = 19 hits and x = 20
// doesn't. An empty rectangle is therefore never hit.
bool PanIn(const RECT& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Only records the wish for a tip. MixerPanel_UpdateHover compares tipWanted with tipActive after
// the hit test and then tells the tooltip window.
void PanSetTip(MixerConsole* c, const char* text) {
    MixerWnd_CopyName(c->tipText, sizeof c->tipText, text ? text : "");
    c->tipWanted = TRUE;
    c->tipChanged = TRUE;
}

}  // namespace

void MixerConsole::OnSetFocus() {
    MixerWnd_OnSetFocus(this);
}

void MixerConsole::OnKillFocus() {
    MixerWnd_OnKillFocus(this);
}

// Drag thresholds are read from the system at each press, and the console keeps no palette.
LRESULT MixerConsole::OnSettingChange() {
    return 0;
}

LRESULT MixerConsole::OnPaletteMessage(UINT) {
    return 0;
}

LRESULT MixerConsole::OnEditMessage(UINT message) {
    MixerWnd_OnEditMessage(this, message);
    return 0;
}

// Returns nonzero when help was shown; on 0 the window procedure passes WM_HELP on to the default
// handling.
LONG MixerConsole::OnContextHelp(const HELPINFO* info) {
    if (!info || !window) return 0;
    // A button of the insert bar's toolbar shows its own popup help.
    const HWND item = static_cast<HWND>(info->hItemHandle);
    if (item != window) {
        if (!insertBar.toolbar || item != insertBar.toolbar || info->iCtrlId != kInsertToolbarId) return 0;
        // The caller's structure is const, so the toolbar test works on a copy, whose iCtrlId then
        // picks the topic from the table.
        HELPINFO hit = *info;
        if (!KwHelp_HitTestToolbar(insertBar.toolbar, &hit)) return 0;
        KwHelp_ContextPopupHelp(0, window, 0, hit.iCtrlId, kToolbarHelp, nullptr);
        return 1;
    }
    POINT pt = info->MousePos;
    ScreenToClient(window, &pt);
    if (PanIn(insertBar.rect, pt.x, pt.y)) return insertBar.OnHelp(this, pt.x, pt.y);
    return 0;
}

void MixerConsole::SetExtent(LONG extent) {
    MixerPanel_SetExtent(this, extent);
}

// Runs at WM_CREATE and again when the console moves to another window. Without a window or a
// tooltip it leaves quietly, and the other code checks c->tooltip before sending to it.
void MixerPanel_CreateTooltip(MixerConsole* c) {
    if (!c) return;
    c->tipActive = FALSE;
    if (!c->window) return;
    c->tooltip = CreateWindowExA(WS_EX_NOPARENTNOTIFY, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0,
                                 c->window, nullptr, nullptr, nullptr);
    if (!c->tooltip) return;
    SendMessageA(c->tooltip, TTM_SETDELAYTIME, TTDT_AUTOPOP, 60000);
    SendMessageA(c->tooltip, TTM_ACTIVATE, c->tipActive, 0);
    TOOLINFOA ti{};
    ti.cbSize = 44;
    ti.hwnd = c->window;
    // The window and this id together identify the tool. PanToolMessage must send the same pair,
    // or its updates find no tool.
    ti.uId = 1;
    ti.lpszText = c->tipText;
    GetClientRect(c->window, &ti.rect);
    // No flags are set, so the tooltip doesn't subclass the window to see the mouse by itself.
    // MixerWnd_ConsoleWndProc has to relay the mouse messages to it.
    SendMessageA(c->tooltip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
    SendMessageA(c->tooltip, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
}

namespace {

// Fills in the tool's identity and current text for one tooltip message. rect matters only to
// messages that move the tool; a null one leaves it zero.
void PanToolMessage(MixerConsole* c, UINT message, const RECT* rect) {
    TOOLINFOA ti{};
    ti.cbSize = 44;
    ti.hwnd = c->window;
    ti.uId = 1;
    ti.lpszText = c->tipText;
    if (rect) ti.rect = *rect;
    SendMessageA(c->tooltip, message, 0, reinterpret_cast<LPARAM>(&ti));
}

// The strip's part of a hit test after its first stage: the table of the second.
struct SecondStage {
    const RECT* rect;
    LONG code;
    const char* text;
    bool tip;  // the part's rectangle becomes the tip rectangle
};

}  // namespace

void MixerPanel_AttachWindow(MixerConsole* c, HWND window) {
    if (!c) return;
    const HWND old = c->window;
    c->window = window;
    // The handover runs only when one window replaces another. A first attach just stores the
    // handle, and so does a detach with null.
    if (old && window && old != window) {
        // Every control draws and notifies through its owner window.
        for (LONG i = 0; i < MixerWnd_StripCount(c); ++i) {
            MixerStrip* s = MixerWnd_StripAt(c, i);
            if (!s) continue;
            if (s->fader) FaderInst_SetOwnerHwnd(s->fader, window);
            if (s->inputFader) FaderInst_SetOwnerHwnd(s->inputFader, window);
            if (s->meter) MeterInst_SetOwnerHwnd(s->meter, window);
            if (s->inputMeter) MeterInst_SetOwnerHwnd(s->inputMeter, window);
            if (s->pan) PanInst_SetOwnerHwnd(s->pan, window);
            for (MixerStripGroup& g : s->groups) {
                if (g.fader) FaderInst_SetOwnerHwnd(g.fader, window);
                if (g.meter) MeterInst_SetOwnerHwnd(g.meter, window);
            }
        }
        if (c->tooltip) {
            // The tooltip is owned by the old window and its tool is registered under that handle,
            // so it is built anew for the new window instead of being updated.
            DestroyWindow(c->tooltip);
            c->tooltip = nullptr;
            MixerPanel_CreateTooltip(c);
        }
    }
    c->insertBar.OnWindowAttached(c, old && window && old != window ? TRUE : FALSE);
}

// A minimised or empty size is ignored, so the last real layout survives until the window is
// restored.
void MixerPanel_Layout(MixerConsole* c, int type, int width, int height) {
    if (!c || type == SIZE_MINIMIZED || (width == 0 && height == 0)) return;
    const int oldWidth = c->content.right - c->content.left;
    c->clientWidth = width;
    c->clientHeight = height;
    // The scroll bar takes its row off the bottom, the insert bar the top; the strips the rest.
    RECT rest{0, 0, width, height};
    // The high word of a hit code names the region: 1 is the scroll bar, 3 the insert bar. The low
    // word is left free for the part within it, and mouse input is routed by the high word.
    c->scrollBar.code = 0x10000;
    c->insertBar.code = 0x30000;
    c->scrollBar.Layout(c, &rest);
    c->insertBar.Layout(c, &rest);
    // The content keeps at least one pixel each way even when the bars use up the whole client
    // area, so the width division in the scaling below has a nonzero divisor.
    c->content = RECT{rest.left, rest.top, std::max<LONG>(rest.right, rest.left + 1),
                      std::max<LONG>(rest.bottom, rest.top + 1)};
    const int newWidth = c->content.right - c->content.left;
    // The visible span grows with the pane so the zoom looks the same: 800 units in 400 pixels
    // become 1000 in 500. MixerPanel_SetScroll may lay out again to show or hide the bar; with the
    // width then unchanged, this test ends the round trip.
    if (oldWidth > 0 && oldWidth != newWidth && c->extent > 0)
        MixerPanel_SetScroll(c, c->scroll, LONG(double(c->visible) * newWidth / oldWidth), 1);
}

// Turns a visible span into a zoom step, two steps per doubling of the content width. At 400
// pixels, 600 units give n = 3 and step 1, 800 give n = 4 and step 2, 1200 give n = 6 and step 3.
// A span equal to the whole extent gets one step more, which sets the full view apart from a near
// one.
LONG MixerPanel_ScaleFromExtent(const MixerConsole* c, LONG width) {
    if (!c) return 0;
    const double u = std::max<LONG>(1, c->content.right - c->content.left);
    LONG n = LONG(std::lround(2.0 * double(width) / u));
    if (n < 2) return 0;
    LONG step = 0;
    while (n > 3) {
        n /= 2;
        step += 2;
    }
    if (n == 3) ++step;
    if (width == c->extent) ++step;
    return step;
}

// Each step is worth half the content width, capped at the extent: at 400 pixels, step 5 gives
// 1000 units. The product is formed in 64 bits so a large step can't overflow before the cap.
LONG MixerPanel_ExtentFromScale(const MixerConsole* c, LONG step) {
    if (!c) return 0;
    const LONGLONG u = std::max<LONG>(1, c->content.right - c->content.left);
    return LONG(std::min<LONGLONG>(c->extent, LONGLONG(step) * u / 2));
}

// Returns 1 when the step changed and 0 otherwise. Three extreme values of request are commands
// for an end of the range; other values are added to the current step and held between 0 and the
// step of the whole extent.
LONG MixerPanel_ScrollToScale(MixerConsole* c, LONG request) {
    if (!c || request == 0) return 0;
    const LONG most = MixerPanel_ScaleFromExtent(c, c->extent);
    LONG step;
    if (request == LONG(0x80000001))
        step = most;
    else if (request == 0x7FFFFFFF)
        step = 0;
    else if (request == LONG(0x80000000))
        step = most;  // the program keeps no default step of its own: the whole extent
    else
        step = std::clamp<LONG>(c->zoomStep + request, 0, most);
    if (step == c->zoomStep) return 0;
    c->zoomStep = step;
    const LONG visible = std::max<LONG>(MixerPanel_ExtentFromScale(c, step), c->content.right - c->content.left);
    // The console's zoom anchor is its left end.
    const LONG position = std::clamp<LONG>(0 - visible / 2, 0, std::max<LONG>(0, c->extent));
    MixerPanel_SetScroll(c, position, visible, 1);
    // MixerPanel_SetScroll has just recomputed the step from the span, and that may differ from
    // the one asked for. At 400 pixels with an extent of 1600, step 2 gives a span of 400, which
    // it reads as step 0. The requested step is put back so the next relative request counts from
    // it.
    c->zoomStep = step;
    c->scrollBar.slider = step;
    return 1;
}

void MixerPanel_OnTimer(MixerConsole* c, UINT_PTR id) {
    // Timers count only while the console holds the mouse. The hot code isn't updated by hovering
    // during a capture, so it still names the part that was pressed.
    if (!c || !c->window || GetCapture() != c->window || !c->captured) return;
    if ((c->hotCode >> 16) == 1) c->scrollBar.OnTimer(c, id);
}

// FALSE sends WM_SETCURSOR on to the default handling, which picks the sizing cursors over the
// frame.
BOOL MixerPanel_SetCursor(MixerConsole* c, HWND window, UINT hitTest) {
    if (!c || hitTest != HTCLIENT) return FALSE;
    LPCSTR id = IDC_ARROW;
    if (window == c->window && (c->hotCode >> 16) == 1) id = c->scrollBar.GetCursor(c, c->hotCode & 0xFFFF);
    // The IDC_ values are small integers dressed as string pointers; the cast gets the number back
    // for the lookup.
    const auto number = reinterpret_cast<ULONG_PTR>(id);
    HCURSOR cursor = KwGetUICursor(int(number));
    if (!cursor) cursor = LoadCursorA(nullptr, IDC_ARROW);
    if (GetCursor() != cursor) SetCursor(cursor);
    return TRUE;
}

// The other scrolling and zoom functions end here, so this is where the limits are kept: visible
// lies between the content width and the extent, and position + visible doesn't pass the extent.
// An extent of 0 clears both.
void MixerPanel_SetScroll(MixerConsole* c, LONG position, LONG visible, DWORD flags) {
    if (!c) return;
    position = std::max<LONG>(position, 0);
    visible = std::max<LONG>(visible, 0);
    if (c->extent > 0) {
        const LONG area = std::max<LONG>(1, c->content.right - c->content.left);
        // The extent is applied last and wins when it is narrower than the pane. With an extent of
        // 1000 and a pane of 400, a request for position 900 and span 300 becomes span 400 at
        // position 600.
        visible = std::min(std::max(visible, area), c->extent);
        position = std::max<LONG>(0, std::min(position, c->extent - visible));
    } else {
        position = visible = 0;
    }
    c->zoomStep = MixerPanel_ScaleFromExtent(c, visible);
    c->scrollBar.slider = c->zoomStep;
    // Flag 2 lets a caller skip the repaint when nothing moved. The step and slider above are
    // refreshed even then.
    if ((flags & 2) && position == c->scroll && visible == c->visible) return;
    c->scroll = position;
    c->visible = visible;
    if (c->window) InvalidateRect(c->window, nullptr, FALSE);
    // The bar that hides while everything fits comes and goes with the need for it.
    const bool needed = !(c->scrollBar.flags & 0x100) || position != 0 || visible < c->extent;
    // An empty rectangle means the bar is hidden now. Only a difference from the need causes a new
    // layout, and only after a first size is known, since the layout works from the stored client
    // size.
    if (needed != (c->scrollBar.rect.bottom > c->scrollBar.rect.top) && c->clientWidth > 0 && c->clientHeight > 0)
        MixerPanel_Layout(c, SIZE_RESTORED, c->clientWidth, c->clientHeight);
}

void MixerPanel_SetExtent(MixerConsole* c, LONG extent) {
    if (!c) return;
    extent = std::clamp<LONG>(extent, 0, 0x1000000);
    if (extent == c->extent) return;
    const LONG old = c->extent;
    c->extent = extent;
    LONG position = 0, visible = 0;
    if (extent > 0) {
        // A view that fitted the old extent keeps its span and, where it can, its position. With
        // position 600 and span 400, shrinking to 800 moves the position to 400. Otherwise, as
        // with the first extent set, the whole width is shown.
        if (c->visible > 0 && old >= c->visible) {
            visible = c->visible;
            position = c->scroll + visible <= extent ? c->scroll : (visible < extent ? extent - visible : 0);
        } else {
            visible = extent;
        }
    }
    MixerPanel_SetScroll(c, position, visible, 1);
}

LONG MixerPanel_ScrollBy(MixerConsole* c, LONG delta) {
    if (!c) return 0;
    // A step past the left end stops at 0: -50 from position 30 gives 0. The next line does the
    // same at the right end, where the last position is extent - visible.
    LONG position = delta < 0 && -delta >= c->scroll ? 0 : c->scroll + delta;
    position = std::min(position, c->visible >= c->extent ? 0 : c->extent - c->visible);
    // Returning 0 tells the caller that the view was already at its end and nothing was repainted.
    if (position == c->scroll) return 0;
    MixerPanel_SetScroll(c, position, c->visible, 0);
    return 1;
}

// Returns the code of the part under a client point, or 0 off the strips, and leaves the strip's
// index, the tip text and for some parts the tip rectangle in the console. The first stage tries
// fader, pan and the surround master's groups; the table after it can still replace a fader or pan
// code.
LONG MixerWnd_HitTest(MixerConsole* c, int x, int y) {
    if (!c) return 0;
    c->tipStripIndex = -1;
    const POINT pt{x, y};
    const LONG index = MixerWnd_StripIndexAt(c, &pt);
    MixerStrip* s = MixerWnd_StripAt(c, index);
    if (!s) return 0;
    c->tipStripIndex = index;
    LONG code = KWHIT_STRIP;
    const char* text = nullptr;
    char formatted[KWCON_TIP_MAX];
    // The bus pan is a target only while the bus is routed to the master; otherwise its rectangle
    // falls through to the later tests.
    const bool feeds = ProjMixer_IsBusRoutedToMaster(s->project, s->base.bus) != FALSE;
    if (PanIn(s->faderRect, x, y)) {
        code = KWHIT_FADER;
        text = "Output Fader";
    } else if (feeds && PanIn(s->panRect, x, y)) {
        code = KWHIT_PAN;
        text = s->mixerType == KWMIXER_SURROUND ? "Surround Pan" : "Bus Pan";
    } else if (s->busKind == KWBUS_MASTER && s->mixerType == KWMIXER_SURROUND) {
        // Group parts end the hit test: they lie inside the strip's wider rectangles.
        for (LONG g = 0; g < s->groupCount; ++g) {
            const MixerStripGroup& grp = s->groups[g];
            const char* format = nullptr;
            if (PanIn(grp.faderRect, x, y)) {
                code = KWHIT_GROUPFADER + g;
                format = "%s Output Fader";
            } else if (PanIn(grp.meterRect, x, y)) {
                code = KWHIT_GROUPMETER + g;
                // Only a pair has a lock, as a single channel has nothing to be locked to.
                format = "%s Output Meter";
            } else if (grp.count == 2 && PanIn(grp.lockRect, x, y)) {
                code = KWHIT_GROUPLOCK + g;
                format = grp.channelsUnlocked ? "Lock %s Fader Channels" : "Unlock %s Fader Channels";
                c->tipRect = grp.lockRect;
            }
            if (format) {
                std::snprintf(formatted, sizeof formatted, format, grp.name);
                PanSetTip(c, formatted);
                return code;
            }
        }
    }
    // Stays null for a kind of bus not listed here. Its FX button then returns a code but sets no
    // tip.
    const char* fxText = nullptr;
    switch (s->busKind) {
        case KWBUS_MASTER: fxText = "Master FX..."; break;
        case KWBUS_SUB: fxText = "Bus FX..."; break;
        case KWBUS_FX: fxText = "Assignable FX..."; break;
        case KWBUS_SYNTH: fxText = "Synth FX..."; break;
        default: break;
    }
    char output[KWCON_TIP_MAX] = {};
    if (s->base.bus) s->base.bus->GetLabel(output, sizeof output);
    output[sizeof output - 1] = 0;
    const char* name = s->name[0] ? s->name : "Bus Name";
    LONG titleCode = 0x60;
    switch (s->busKind) {
        case KWBUS_MASTER: titleCode = 0x61; break;
        case KWBUS_SUB: titleCode = 0x62; break;
        case KWBUS_FX: titleCode = 0x63; break;
        case KWBUS_PREVIEW: titleCode = 0x64; break;
        case KWBUS_SYNTH: titleCode = 0x65; break;
        default: break;
    }
    const bool fxStrip = s->busKind == KWBUS_FX;
    // The first match wins, so the order decides between overlapping parts. A match also overrides
    // the first stage, which lets a small button lying inside the fader's rectangle be hit.
    const SecondStage stages[] = {
        {fxStrip ? &s->inputFaderRect : nullptr, KWHIT_INFADER, "Input Fader", false},
        {&s->meterRect, KWHIT_METER, "Output Meter", false},
        {fxStrip ? &s->inputMeterRect : nullptr, KWHIT_INMETER, "Input Meter", false},
        {&s->outputRect, KWHIT_OUTPUT, output, true},
        {&s->muteRect, KWHIT_MUTE, "Mute (Z)", true},
        {&s->soloRect, KWHIT_SOLO, "Solo (X)", true},
        {&s->fxRect, KWHIT_FX, fxText, true},
        {&s->nameRect, KWHIT_NAME, name, true},
        {&s->titleRect, titleCode, name, true},
        {&s->lockRect, KWHIT_LOCK,
         (s->stored.flags & KWSTRIP_UNLOCKED) ? "Lock Fader Channels" : "Unlock Fader Channels", true},
        {&s->inputLockRect, KWHIT_INLOCK,
         (s->stored.flags & KWSTRIP_INUNLOCKED) ? "Lock Input Fader Channels" : "Unlock Input Fader Channels", true},
    };
    for (const SecondStage& st : stages) {
        if (!st.rect || !PanIn(*st.rect, x, y)) continue;
        code = st.code;
        text = st.text;
        if (st.tip) c->tipRect = *st.rect;
        break;
    }
    // Without a text the tip flags stay as MixerPanel_UpdateHover cleared them, and a tip still
    // showing is switched off.
    if (text) PanSetTip(c, text);
    return code;
}

// Sets the hot code that mouse input, cursor, timer and context menu go by. An unchanged point
// returns at once and keeps the code, so the repeated calls for one mouse position do the hit test
// once.
void MixerPanel_UpdateHover(MixerConsole* c, int x, int y) {
    if (!c || (x == c->lastPoint.x && y == c->lastPoint.y)) return;
    // Cleared before the hit test, which sets it again only over a part with a text.
    c->tipWanted = FALSE;
    c->hotCode = 0;
    if (PanIn(c->content, x, y))
        c->hotCode = MixerWnd_HitTest(c, x, y);
    else if (PanIn(c->scrollBar.rect, x, y))
        c->hotCode = c->scrollBar.code | c->scrollBar.HitTest(c, x, y);
    else if (PanIn(c->insertBar.rect, x, y))
        c->hotCode = c->insertBar.code;
    c->lastPoint = POINT{x, y};
    if (c->tooltip) {
        // Switching the tip on also sends the tool's rectangle and text, since the content may
        // have been laid out anew while it was off. A tip that stays on needs just the new text.
        if (c->tipWanted != c->tipActive) {
            c->tipActive = c->tipWanted;
            SendMessageA(c->tooltip, TTM_ACTIVATE, c->tipActive, 0);
            if (c->tipActive) {
                PanToolMessage(c, TTM_NEWTOOLRECT, &c->content);
                PanToolMessage(c, TTM_UPDATETIPTEXT, nullptr);
            }
        } else if (c->tipChanged) {
            PanToolMessage(c, TTM_UPDATETIPTEXT, nullptr);
        }
    }
    c->tipChanged = FALSE;
}

// Stores the request for MixerWnd_ShowContextMenu, which the window procedure calls next. The
// point is in screen coordinates. A keyboard request has no mouse position, so it gets a point 16
// pixels inside the content and the code 0 for no particular part.
void MixerPanel_RequestContextMenu(MixerConsole* c, int x, int y, BOOL fromMouse) {
    if (!c) return;
    POINT pt{x, y};
    LONG code = c->hotCode;
    if (!fromMouse) {
        pt = POINT{std::min<LONG>(c->content.left + 16, c->content.right), c->content.top + 16};
        if (c->window) ClientToScreen(c->window, &pt);
        code = 0;
    }
    c->menuCode = code;
    c->menuFromMouse = fromMouse;
    c->menuPoint = pt;
}

// A font height of 13 and a header of 20 ask for 20 * 13 + 20 = 280 pixels down.
SIZE MixerWnd_FitSize(MixerConsole* c, int fontHeight, int headerHeight) {
    // The strips' total width across, twenty lines of text down.
    return SIZE{MixerWnd_GetTotalWidth(c), 20 * fontHeight + headerHeight};
}

void MixerPanel_Paint(MixerConsole* c, HDC dc, const RECT* rect) {
    if (!c || !dc || c->clientWidth <= 0 || c->clientHeight <= 0) return;
    RECT area = rect && !IsRectEmpty(rect) ? *rect : RECT{0, 0, c->clientWidth, c->clientHeight};
    // Drawing goes to a bitmap and reaches the screen in one copy, which avoids flicker. The
    // bitmap has the full client size so that window coordinates work unchanged; if it can't be
    // made, the parts are drawn straight to dc.
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bitmap = mem ? CreateCompatibleBitmap(dc, c->clientWidth, c->clientHeight) : nullptr;
    HDC target = bitmap ? mem : dc;
    HGDIOBJ oldBitmap = bitmap ? SelectObject(mem, bitmap) : nullptr;
    HGDIOBJ oldFont = SelectObject(target, KwGetUIFont(100));
    RECT clip{};
    if (IntersectRect(&clip, &area, &c->content)) MixerWnd_DrawConsole(c, target, &clip);
    // Drops any clip region left by the strips' drawing, which would otherwise cut off the two
    // bars.
    SelectClipRgn(target, nullptr);
    if (c->scrollBar.rect.bottom > c->scrollBar.rect.top && IntersectRect(&clip, &area, &c->scrollBar.rect))
        c->scrollBar.Draw(c, target, &clip);
    if (c->insertBar.rect.bottom > c->insertBar.rect.top && IntersectRect(&clip, &area, &c->insertBar.rect))
        c->insertBar.Draw(c, target, &clip);
    SelectObject(target, oldFont);
    if (bitmap) {
        BitBlt(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, mem, area.left, area.top,
               SRCCOPY);
        // The bitmap must be out of the device context before it can be deleted.
        SelectObject(mem, oldBitmap);
        DeleteObject(bitmap);
    }
    if (mem) DeleteDC(mem);
}

namespace {

// The messages of a frozen console: its picture from before the freeze, a size kept for the
// thaw, and nothing that reaches a strip (focus, input, timers and menus wait or go).
LRESULT FrozenMessage(MixerConsole* c, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            HDC mem = c->frozenPicture ? CreateCompatibleDC(dc) : nullptr;
            if (mem) {
                HGDIOBJ old = SelectObject(mem, c->frozenPicture);
                BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
                       ps.rcPaint.bottom - ps.rcPaint.top, mem, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
                SelectObject(mem, old);
                DeleteDC(mem);
            } else {
                FillRect(dc, &ps.rcPaint, GetSysColorBrush(COLOR_BTNFACE));
            }
            EndPaint(window, &ps);
            return 1;
        }
        case WM_SIZE:
            // The size is only noted, not laid out, because a layout would touch the console's
            // parts while it is frozen.
            c->frozenSizeType = int(wParam);
            c->frozenWidth = LOWORD(lParam);
            c->frozenHeight = HIWORD(lParam);
            return 0;
        case WM_ERASEBKGND: return 0;
        case WM_GETDLGCODE: return 4;
        // Destruction can come during a freeze, so the insert bar gets its call here just as in
        // the live procedure.
        case WM_DESTROY: c->insertBar.OnDestroy(c); return 0;
        default: break;
    }
    if (message >= WM_MOUSEFIRST && message <= WM_MOUSEWHEEL) return 0;
    if (message >= kEditFirst && message <= kEditLast) return 0;
    switch (message) {
        case WM_TIMER:
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_COMMAND:
        case WM_CONTEXTMENU:
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_NOTIFY:
        case WM_CANCELMODE:
        case WM_MOUSELEAVE:
        case WM_CUT:
        case WM_COPY:
        case WM_PASTE:
        case WM_CLEAR:
        case WM_UNDO:
        case kMsgFitPane: return 0;
        default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace

LRESULT MixerWnd_ConsoleWndProc(MixerConsole* c, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!c) return DefWindowProcA(window, message, wParam, lParam);
    // This test must stay ahead of the other handling, or a message could reach a strip during a
    // freeze.
    if (c->frozen) return FrozenMessage(c, window, message, wParam, lParam);
    if (message >= WM_MOUSEFIRST && message <= WM_MOUSEWHEEL) {
        if ((message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN) && c->tipActive) {
            // A press hides the tip. As the hover update skips an unchanged point, the tip stays
            // away until the mouse moves.
            c->tipActive = c->tipWanted = FALSE;
            if (c->tooltip) SendMessageA(c->tooltip, TTM_ACTIVATE, FALSE, 0);
        }
        if (message == WM_MOUSEMOVE) {
            // While the mouse is captured the hot code stays with the part that took the press, so
            // a drag keeps going to it wherever the pointer is.
            if (GetCapture() != window) MixerPanel_UpdateHover(c, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            // Leave tracking ends once WM_MOUSELEAVE has been sent, so it is asked for again with
            // each move.
            TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, window, 0};
            TrackMouseEvent(&tme);
        }
        if (c->tipActive && c->tooltip) {
            MSG msg{window, message, wParam, lParam, 0, {}};
            SendMessageA(c->tooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
        }
        // The wheel's coordinates are relative to the screen, so it must not reach the client
        // tests below.
        if (message == WM_MOUSEWHEEL) return 0;
        const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
        const bool captured = GetCapture() == window;
        // A press names its part where it happens, even without a move before it.
        if (!captured && message != WM_MOUSEMOVE) MixerPanel_UpdateHover(c, x, y);
        // The region of the hot code takes it.
        switch (c->hotCode >> 16) {
            case 1: return c->scrollBar.OnMessage(c, message, wParam, lParam);
            case 3: return c->insertBar.OnMessage(c, message, wParam, lParam);
            default: break;
        }
        // A captured mouse goes to the strips even outside the content, so a drag gets its moves
        // and its release there too.
        if (captured || PanIn(c->content, x, y)) return MixerWnd_StripMouse(c, message, wParam, lParam);
        return 0;
    }
    if (message >= kEditFirst && message <= kEditLast) return c->OnEditMessage(message);
    switch (message) {
        case WM_CREATE:
            MixerPanel_CreateTooltip(c);
            c->insertBar.OnCreate(c);
            return 0;
        case WM_DESTROY: c->insertBar.OnDestroy(c); return 0;
        case WM_TIMER: MixerPanel_OnTimer(c, wParam); return 0;
        case WM_SETCURSOR:
            if (MixerPanel_SetCursor(c, reinterpret_cast<HWND>(wParam), LOWORD(lParam))) return 1;
            break;
        case WM_NOTIFY: return MixerWnd_OnNotify(c, wParam, lParam);
        case WM_ERASEBKGND: return 0;
        case WM_SIZE: MixerPanel_Layout(c, int(wParam), LOWORD(lParam), HIWORD(lParam)); return 0;
        case WM_SETFOCUS: c->OnSetFocus(); return 0;
        case WM_KILLFOCUS: c->OnKillFocus(); return 0;
        case WM_SYSCOLORCHANGE:
        case WM_WININICHANGE: return c->OnSettingChange();
        case WM_QUERYNEWPALETTE:
        case WM_PALETTEISCHANGING:
        case WM_PALETTECHANGED: return c->OnPaletteMessage(message);
        case WM_HELP:
            if (c->OnContextHelp(reinterpret_cast<const HELPINFO*>(lParam))) return 0;
            break;
        case WM_KEYDOWN:
        case WM_KEYUP: MixerWnd_OnMessage(c, message, wParam, lParam); return 0;
        case WM_COMMAND: MixerWnd_OnCommand(c, LOWORD(wParam), nullptr); return 0;
        case WM_CUT:
        case WM_COPY:
        case WM_PASTE:
        case WM_CLEAR:
        case WM_UNDO: return c->OnEditMessage(message);
        case WM_CANCELMODE:
            // A cancelled drag is told to the region that owns the hot code, the same choice as
            // for mouse input, so that region can end it.
            switch (c->hotCode >> 16) {
                case 1: c->scrollBar.OnMessage(c, message, 0, 0); break;
                case 3: c->insertBar.OnMessage(c, message, 0, 0); break;
                default: MixerWnd_StripMouse(c, message, 0, 0); break;
            }
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            MixerPanel_Paint(c, dc, &ps.rcPaint);
            EndPaint(window, &ps);
            return 1;
        }
        // Windows sends this ahead of WM_SETCURSOR and the mouse message. Updating the hover here
        // means the cursor is already chosen for the part now under the pointer.
        case WM_NCHITTEST: {
            const LRESULT hit = DefWindowProcA(window, message, wParam, lParam);
            if (GetCapture() != window) {
                POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                ScreenToClient(window, &pt);
                MixerPanel_UpdateHover(c, pt.x, pt.y);
            }
            return hit;
        }
        case WM_CONTEXTMENU: {
            // Windows sends -1 in lParam for a menu opened by key, which would otherwise be read
            // as the point (-1, -1).
            const bool keyboard = wParam == 0 || lParam == -1;
            MixerPanel_RequestContextMenu(c, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), keyboard ? FALSE : TRUE);
            MixerWnd_ShowContextMenu(c);
            return 0;
        }
        case WM_GETDLGCODE: return 4;
        case WM_MOUSELEAVE:
            c->highlightCode = 0;
            c->highlight = RECT{};
            return 0;
        case WM_SYSCHAR:
            // Character 8 is Backspace, which arrives as WM_SYSCHAR with Alt held. It is turned
            // into WM_UNDO and comes back through this procedure as an edit message.
            if (wParam == 8) {
                SendMessageA(window, WM_UNDO, 0, 0);
                return 0;
            }
            break;
        case kMsgFitPane: return 0;
        case KWCON_MSG_BUTTONSTATE:
            // Only the release of the button that was recorded as pressed clears the mark; a state
            // message for another button changes nothing.
            if (!(lParam & TBSTATE_PRESSED) && c->pressedCode == LONG(wParam)) {
                c->pressedCode = 0;
                InvalidateRect(window, nullptr, FALSE);
            }
            return 0;
        default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Passes a drag to the region under the client point. A frozen console or a point outside both
// regions refuses it, with 32648 in phase 0 and 0 in the other phases.
LRESULT MixerPanel_DragDropAt(MixerConsole* c, const MixerDropPayload* payload, int x, int y, int phase) {
    if (!c || c->frozen) return phase == 0 ? 32648 : 0;
    if (PanIn(c->insertBar.rect, x, y)) return MixerWnd_InsertBarDragDrop(c, payload, x, y, phase);
    if (PanIn(c->content, x, y)) return MixerWnd_DragDrop(c, payload, x, y, phase);
    // The scroll bar and the corner take no drops.
    return phase == 0 ? 32648 : 0;
}
