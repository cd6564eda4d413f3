// The console's input: the mouse on strips (controls, buttons that act on release, click
// selection), its keys, its two context menus and the command handler they share with the
// buttons, and its focus (see console.h). UI thread.
#include <algorithm>
#include <vector>

#include "app/base/appbase.h"
#include "app/console/console.h"
#include "app/project/model/project.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/projmixer.h"
#include "app/render/mixer/softsynth.h"
#include "kernel/engine/bus.h"
#include "platform/gdi.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Sends console input to what it acts on. A mouse message is first offered to the control under
// the pointer; if none takes it, it drives the press state in c->pressState, which runs a button's
// command on release. Buttons and menu choices meet in MixerWnd_OnCommand, which separates strip
// commands from console-wide ones. The strip and part under the pointer are read from
// c->tipStripIndex, c->hotCode and c->tipRect, so these must be current before a mouse message
// arrives. Selection, focus and range anchor are separate flags on the strips. Dialogs, popups and
// forwarded keys go through g_hooks.
tKWCONSOLEHOOKS g_hooks{};

constexpr WPARAM kNumpad1 = 0x61, kNumpad9 = 0x69;

// Limits applied when the background menu is built: an insert item is grayed once its count is
// reached. The insert commands themselves do not check them here.
constexpr LONG kMaxSubBuses = 26, kMaxFxBuses = 32, kMaxSynthBuses = 32;
// These ids share one switch with the KWHIT_ part codes in StripCommand, so a new id must not
// equal a part code.
constexpr UINT kCmdRename = 51039, kCmdDelete = 40598, kCmdSynthProps = 51019, kCmdFocusRow = 51020;
constexpr UINT kCmdAudioProps = KWCON_CMD_AUDIOPROPS, kCmdShowPreview = 42920, kCmdShowFx = 42921,
               kCmdInsertFx = KWCON_CMD_INSERTFX, kCmdInsertFxAlt = 40599, kCmdInsertBus = KWCON_CMD_INSERTBUS,
               kCmdInsertSynth = KWCON_CMD_INSERTSYNTH, kCmdPrefs = 51038, kCmdMute = 41153, kCmdSolo = 41154;

// Right and bottom edges are outside, as with PtInRect, so a point on the border of two touching
// rectangles belongs to one of them.
bool InRect(const RECT& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// The high bit is the pressed state. GetKeyState gives it as of the message being handled, so it
// matches the key or click in progress even if the user has let go since.
bool KeyHeld(int vk) {
    return (GetKeyState(vk) & 0x8000) != 0;
}

// Parts in this range arm on press, highlight under the pointer and run their command on release.
bool IsButton(LONG part) {
    return part >= 128 && part <= 149;
}

void Redraw(MixerConsole* c, const RECT& r) {
    if (c->window && !IsRectEmpty(&r)) InvalidateRect(c->window, &r, FALSE);
}

void RedrawAll(MixerConsole* c) {
    if (c->window) InvalidateRect(c->window, nullptr, FALSE);
}

// The rectangle of a button part of a strip (empty for others).
RECT ButtonRect(const MixerStrip* s, LONG part) {
    // The empty rectangle for other parts is harmless to pass on, since Redraw ignores empty ones.
    switch (part) {
        case KWHIT_MUTE: return s->muteRect;
        case KWHIT_SOLO: return s->soloRect;
        case KWHIT_FX: return s->fxRect;
        case KWHIT_OUTPUT: return s->outputRect;
        case KWHIT_LOCK: return s->lockRect;
        case KWHIT_INLOCK: return s->inputLockRect;
        default:
            if (part >= KWHIT_GROUPLOCK && part < KWHIT_GROUPLOCK + 4) return s->groups[part - KWHIT_GROUPLOCK].lockRect;
            return RECT{};
    }
}

// The code carries the strip as well as the part: part 130 on strip 2 is 130 | 2 << 8 = 642.
// Moving to the same button of another strip is thus seen as a change, and both the old and the
// new rectangle are repainted.
void SetHighlight(MixerConsole* c, LONG code, const RECT& r) {
    if (c->highlightCode == code && EqualRect(&c->highlight, &r)) return;
    Redraw(c, c->highlight);
    c->highlightCode = code;
    c->highlight = r;
    Redraw(c, r);
}

void ClearHighlight(MixerConsole* c) {
    SetHighlight(c, 0, RECT{});
}

// Strips a user can reach with the keys: the ones that take room.
std::vector<LONG> ShownStrips(MixerConsole* c) {
    std::vector<LONG> shown;
    // The result holds strip indexes, so a position in it is not a strip index. Key handling
    // counts in positions and converts back through this vector before it calls the strip
    // functions.
    for (LONG i = 0; i < MixerWnd_StripCount(c); ++i)
        if (MixerStrip* s = MixerWnd_StripAt(c, i); s && s->stripWidth > 0) shown.push_back(i);
    return shown;
}

// Passed-on keys go to the frame's keyboard target.
void PassOn(UINT message, WPARAM key, LPARAM data) {
    // Without a hook or a target window the key is dropped.
    HWND target = g_hooks.keyTarget ? g_hooks.keyTarget() : nullptr;
    if (target) SendMessageA(target, message == WM_KEYUP ? WM_KEYUP : WM_KEYDOWN, key, data);
}

void Enable(HMENU menu, UINT id, bool on) {
    EnableMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
}

// Keys of a fader step: the channel letter first, then the key.
void StepFader(tKWFADER* f, char channel, WPARAM key, LPARAM data) {
    if (!f) return;
    FaderInst_Message(f, WM_KEYDOWN, WPARAM(channel), 0);
    FaderInst_Message(f, WM_KEYDOWN, key, data);
}

// Where a key move lands, and the selection that follows it.
void MoveFocusTo(MixerConsole* c, LONG index, bool shift, bool ctrl) {
    MixerStrip* s = MixerWnd_StripAt(c, index);
    if (!s) return;
    // Shift extends the selection from the anchor and leaves the anchor where it is, so a
    // following shift move starts from the same strip. Without modifiers the strip becomes the
    // only selected one and the new anchor. Ctrl alone moves the focus and leaves the selection
    // untouched.
    if (shift) {
        MixerWnd_SelectRange(c, index, ctrl ? TRUE : FALSE);
    } else if (!ctrl) {
        MixerWnd_SetSelected(c, s, TRUE, TRUE);
        MixerWnd_SetAnchor(c, s);
    }
    MixerWnd_SetFocusStrip(c, s);
    MixerWnd_ScrollStripIntoView(c, index);
}

// The stored bit means unlocked, so it is inverted for the fader, whose gang setting is 1 when
// both thumbs move together. The same bits decide in a group move whether a strip's sides move
// apart or by their average.
void RunLockCommand(MixerConsole* c, MixerStrip* s, LONG command) {
    if (command == KWHIT_LOCK || command == KWHIT_INLOCK) {
        const DWORD bit = command == KWHIT_LOCK ? KWSTRIP_UNLOCKED : KWSTRIP_INUNLOCKED;
        s->stored.flags ^= bit;
        tKWFADER* f = command == KWHIT_LOCK ? s->fader : s->inputFader;
        if (f) FaderInst_Message(f, KWFDM_SETGANGTHUMBS, 0, (s->stored.flags & bit) ? 0 : 1);
    } else {
        // The caller passes only KWHIT_GROUPLOCK to KWHIT_GROUPLOCK + 3, which keeps the index
        // within 0 to 3.
        MixerStripGroup& g = s->groups[command - KWHIT_GROUPLOCK];
        g.channelsUnlocked = !g.channelsUnlocked;
        if (g.fader) FaderInst_Message(g.fader, KWFDM_SETGANGTHUMBS, 0, g.channelsUnlocked ? 0 : 1);
    }
    RedrawAll(c);
}

void ShowOutput(MixerConsole* c, MixerStrip* s) {
    const POINT at{s->outputRect.left + 16, s->outputRect.bottom};
    POINT screen = at;
    // Menus are placed in screen coordinates, while the strip's rectangles are relative to the
    // console window.
    if (c->window) ClientToScreen(c->window, &screen);
    if (s->busKind == KWBUS_MASTER && s->mixerType == KWMIXER_SURROUND)
        MixerWnd_OutputMenu(c, s);
    else if (g_hooks.showOutputMenu)
        g_hooks.showOutputMenu(c->window, s->base.bus, &screen);
    Project_SetChanged(c->project, 0x1000);
    // The output button shows released again, whatever the menu did meanwhile.
    if (c->window) SendMessageA(c->window, KWCON_MSG_BUTTONSTATE, KWHIT_OUTPUT, TBSTATE_ENABLED);
}

// The strip commands; false when the command is not one of them.
bool StripCommand(MixerConsole* c, MixerStrip* s, LONG command) {
    const bool preview = s->busKind == KWBUS_PREVIEW;
    switch (command) {
        case KWHIT_NAME:
        case kCmdRename:
            // The preview strip cannot be renamed, but the command still counts as handled.
            if (!preview && g_hooks.renameBus) g_hooks.renameBus(c->window, &s->nameRect, s->base.bus);
            return true;
        case KWHIT_MUTE:
        // Ctrl is looked up when the command runs, so a button click and a menu choice both become
        // exclusive if it is held at that moment.
        case kCmdMute: MixerWnd_ToggleMute(c, s, KeyHeld(VK_CONTROL) ? TRUE : FALSE); return true;
        case KWHIT_SOLO:
        case kCmdSolo: MixerWnd_ToggleSolo(c, s, KeyHeld(VK_CONTROL) ? TRUE : FALSE); return true;
        case KWHIT_FX: {
            RECT r = s->fxRect;
            // MapWindowPoints treats the rectangle as two points, hence the count of 2; a null
            // target window means the screen.
            if (c->window) MapWindowPoints(c->window, nullptr, reinterpret_cast<POINT*>(&r), 2);
            // The flag is set only while the hook runs. The repaint before the call shows the held
            // state and the one after it takes that away.
            s->stateFlags |= KWSTRIP_FXHELD;
            Redraw(c, s->fxRect);
            if (g_hooks.showFxChain) g_hooks.showFxChain(s->base.bus, &r);
            s->stateFlags &= ~KWSTRIP_FXHELD;
            Redraw(c, s->fxRect);
            return true;
        }
        case KWHIT_OUTPUT: ShowOutput(c, s); return true;
        case KWHIT_LOCK:
        case KWHIT_INLOCK:
        case KWHIT_GROUPLOCK:
        case KWHIT_GROUPLOCK + 1:
        case KWHIT_GROUPLOCK + 2:
        case KWHIT_GROUPLOCK + 3: RunLockCommand(c, s, command); return true;
        // Works on the selection or the focus strip as MixerWnd_DeleteSelection chooses, not on
        // the strip passed in.
        case kCmdDelete: MixerWnd_DeleteSelection(c); return true;
        case kCmdSynthProps:
            if (s->busKind == KWBUS_SYNTH && g_hooks.showSynthProps) g_hooks.showSynthProps(s->base.bus);
            return true;
        case kCmdFocusRow:
            if (g_hooks.focusBusRow) g_hooks.focusBusRow(s->base.bus);
            return true;
        default: return false;
    }
}

// The control of a strip a mouse message goes to, by part.
LRESULT ControlMouse(MixerConsole* c, MixerStrip* s, LONG part, UINT message, WPARAM keys, LPARAM position) {
    // Faders take no mouse input while their bus is missing or silenced. The message is still
    // consumed with 0, so it does not turn into a click that selects the strip.
    const auto audible = [s] { return s->base.bus && s->base.bus->IsSilenced() != S_OK; };
    if (part == KWHIT_FADER || part == KWHIT_INFADER || (part >= KWHIT_GROUPFADER && part < KWHIT_GROUPFADER + 5)) {
        ClearHighlight(c);
        tKWFADER* f = part == KWHIT_FADER ? s->fader : part == KWHIT_INFADER ? s->inputFader : nullptr;
        // The range test relies on the group fader codes being numbered above KWHIT_FADER and
        // KWHIT_INFADER. The check above admits five codes but there are four groups, so the fifth
        // ends with no fader and returns 0.
        if (part >= KWHIT_GROUPFADER) {
            if (s->busKind != KWBUS_MASTER || s->mixerType != KWMIXER_SURROUND) return 0;
            const LONG g = part - KWHIT_GROUPFADER;
            f = g < 4 ? s->groups[g].fader : nullptr;
        }
        if (!f || !audible()) return 0;
        return FaderInst_Message(f, message, keys, position);
    }
    tKWMETER* m = part == KWHIT_METER ? s->meter : part == KWHIT_INMETER ? s->inputMeter : nullptr;
    if (part >= KWHIT_GROUPMETER && part < KWHIT_GROUPMETER + 4) m = s->groups[part - KWHIT_GROUPMETER].meter;
    if (m) {
        ClearHighlight(c);
        // The meter opens its menu on WM_CONTEXTMENU, which carries the window in WPARAM and a
        // screen position, so the release of the right button is rebuilt into that form.
        if (message == WM_RBUTTONUP) {
            POINT pt{GET_X_LPARAM(position), GET_Y_LPARAM(position)};
            if (c->window) ClientToScreen(c->window, &pt);
            message = WM_CONTEXTMENU;
            keys = reinterpret_cast<WPARAM>(c->window);
            position = MAKELPARAM(pt.x, pt.y);
        }
        // Range and display bits are noted before the meter gets the message, because its menu
        // changes the meter directly. Comparing afterwards is how the console learns what was
        // chosen.
        const LONG range = c->meterRange;
        const DWORD options = DWORD(MeterInst_Message(m, KWMTR_GETSTYLE, 0, 0)) & 0x700;
        const LRESULT r = MeterInst_Message(m, message, keys, position);
        if (message == WM_CONTEXTMENU) {
            // What the meter's own menu changed, every meter of the console takes.
            const LONG now = LONG(MeterInst_Message(m, KWMTR_GETRANGE, 0, 0));
            if (now != range) MixerWnd_SetMeterRange(c, now);
            const DWORD nowOptions = DWORD(MeterInst_Message(m, KWMTR_GETSTYLE, 0, 0)) & 0x700;
            if (nowOptions != options) MixerWnd_SetMeterOptions(c, options, nowOptions);
        }
        return r;
    }
    if (part == KWHIT_PAN && s->pan) {
        // Returning 0 and not -1 consumes the message, so a click on an inactive pan control does
        // not select the strip.
        if (!ProjMixer_IsBusRoutedToMaster(s->project, s->base.bus)) return 0;
        // The pan menu opens on the press of the right button, unless the left one is held and a
        // drag may be running.
        if (message == WM_RBUTTONDOWN && !(keys & MK_LBUTTON)) {
            POINT pt{GET_X_LPARAM(position), GET_Y_LPARAM(position)};
            if (c->window) ClientToScreen(c->window, &pt);
            if (g_hooks.panMenu) g_hooks.panMenu(c->window, s->base.bus, &pt);
            Redraw(c, s->panRect);
            return 0;
        }
        const LRESULT r = PanInst_Message(s->pan, message, keys, position);
        // The panner window opens only if the pan control returned 0 for the double click; any
        // other result means the control used it itself.
        if (message == WM_LBUTTONDBLCLK && !r && g_hooks.openPanner) {
            RECT screen = s->panRect;
            if (c->window) MapWindowPoints(c->window, nullptr, reinterpret_cast<POINT*>(&screen), 2);
            g_hooks.openPanner(s->base.bus, &screen);
        }
        return r;
    }
    // -1 tells MixerWnd_StripMouse that no control took the message and that it should handle the
    // press itself.
    return -1;
}

}  // namespace

// Returns the chosen command id, or 0 when nothing was picked. The menu is given up with the call:
// callers build a new one each time and do not use it afterwards.
UINT MixerWnd_TrackMenu(MixerConsole* c, HMENU menu, const POINT& at) {
    if (!menu) return 0;
    if (g_hooks.trackPopupMenu) return g_hooks.trackPopupMenu(c->window, menu, &at, TPM_LEFTALIGN | TPM_RIGHTBUTTON);
    // TPM_RETURNCMD makes the id come back as the result and not as a WM_COMMAND message, which
    // lets the caller decide which strip the command is for.
    const UINT chosen =
        UINT(TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD, at.x, at.y, 0, c->window, nullptr));
    DestroyMenu(menu);
    return chosen;
}

// Copies the table, so the caller's structure need not stay alive. Null empties every entry, which
// is why each call through g_hooks tests its pointer first.
void MixerWnd_InstallHooks(const tKWCONSOLEHOOKS* hooks) {
    g_hooks = hooks ? *hooks : tKWCONSOLEHOOKS{};
}
KW_INSTALL_TABLE("console", &g_hooks);

// The reference is to the live table, so a holder sees the hooks of a later install.
const tKWCONSOLEHOOKS& MixerWnd_GetHooks() {
    return g_hooks;
}

// ---- Selection and focus ----

void MixerWnd_SetSelected(MixerConsole* c, MixerStrip* strip, BOOL on, BOOL exclusive) {
    if (!c) return;
    for (LONG i = 0; i < MixerWnd_StripCount(c); ++i) {
        MixerStrip* s = MixerWnd_StripAt(c, i);
        if (!s) continue;
        // Kept to repaint only the titles whose state really changes. With exclusive set, a null
        // strip clears the whole selection.
        const DWORD was = s->stored.flags & KWSTRIP_SELECTED;
        if (s == strip)
            s->stored.flags = on ? s->stored.flags | KWSTRIP_SELECTED : s->stored.flags & ~KWSTRIP_SELECTED;
        else if (exclusive)
            s->stored.flags &= ~KWSTRIP_SELECTED;
        if ((s->stored.flags & KWSTRIP_SELECTED) != was) Redraw(c, s->titleRect);
    }
}

// Takes the focus flag from its old holder first, so one strip has it at a time; null leaves none.
// The selection is not changed.
void MixerWnd_SetFocusStrip(MixerConsole* c, MixerStrip* strip) {
    if (!c) return;
    MixerStrip* old = MixerWnd_FocusStrip(c);
    if (old == strip) return;
    if (old) {
        old->stateFlags &= ~KWSTRIP_FOCUS;
        Redraw(c, old->titleRect);
    }
    if (strip) {
        strip->stateFlags |= KWSTRIP_FOCUS;
        Redraw(c, strip->titleRect);
    }
}

// Selects from the anchor to index, both included, in either direction: anchor 5 and index 2 cover
// 2 to 5. Without an anchor only index is covered. Strips outside the range are deselected unless
// adding is set, and the anchor itself is not moved.
void MixerWnd_SelectRange(MixerConsole* c, LONG index, BOOL adding) {
    MixerStrip* anchor = MixerWnd_AnchorStrip(c);
    const LONG from = anchor ? MixerWnd_StripIndex(c, anchor) : index;
    const LONG lo = std::min(from, index), hi = std::max(from, index);
    for (LONG i = 0; i < MixerWnd_StripCount(c); ++i) {
        MixerStrip* s = MixerWnd_StripAt(c, i);
        if (!s) continue;
        if (i >= lo && i <= hi)
            MixerWnd_SetSelected(c, s, TRUE, FALSE);
        else if (!adding)
            MixerWnd_SetSelected(c, s, FALSE, FALSE);
    }
}

void MixerWnd_ClickSelect(MixerConsole* c, UINT, LONG index, WPARAM keys) {
    MixerStrip* s = MixerWnd_StripAt(c, index);
    if (!s) return;
    const bool shift = (keys & MK_SHIFT) != 0, ctrl = (keys & MK_CONTROL) != 0;
    // Shift needs an anchor to span from; without one the click falls through and acts like a
    // plain click, even with Ctrl held.
    if (shift && MixerWnd_AnchorStrip(c)) {
        MixerWnd_SelectRange(c, index, ctrl ? TRUE : FALSE);
        MixerWnd_SetFocusStrip(c, s);
        return;
    }
    if (ctrl && !shift)
        MixerWnd_SetSelected(c, s, (s->stored.flags & KWSTRIP_SELECTED) ? FALSE : TRUE, FALSE);
    else
        MixerWnd_SetSelected(c, s, TRUE, TRUE);
    // Ctrl-click moves the anchor too, also when it has just deselected the strip, so the next
    // shift-click spans from the strip last clicked.
    MixerWnd_SetAnchor(c, s);
    MixerWnd_SetFocusStrip(c, s);
}

// Kinds and numbers are collected in full before anything is removed, so no strip pointer is
// needed once the removals begin. The order of removal is set in MixerWnd_RemoveBuses.
void MixerWnd_DeleteSelection(MixerConsole* c) {
    if (!c || !MixerWnd_CanDeleteSelection(c)) return;
    std::vector<MixerBusItem> items;
    const auto add = [&items](MixerStrip* s) {
        if (s->base.bus) items.push_back(MixerBusItem{s->busKind, s->base.bus->GetNumber()});
    };
    MixerStrip* focus = MixerWnd_FocusStrip(c);
    if (focus && !(focus->stored.flags & KWSTRIP_SELECTED)) {
        add(focus);
    } else {
        for (LONG i = 0; i < MixerWnd_StripCount(c); ++i)
            if (MixerStrip* s = MixerWnd_StripAt(c, i); s && (s->stored.flags & KWSTRIP_SELECTED)) add(s);
    }
    MixerWnd_RemoveBuses(c, items.data(), LONG(items.size()));
}

void MixerWnd_OnSetFocus(MixerConsole* c) {
    if (!c) return;
    c->hasFocus = 1;
    // A strip that already has the focus keeps it. Otherwise the first selected strip gets it,
    // then the first shown one, so the keys have a place to start from; with no strips it stays
    // empty.
    if (!MixerWnd_FocusStrip(c)) {
        MixerStrip* first = nullptr;
        for (LONG i = 0; i < MixerWnd_StripCount(c) && !first; ++i)
            if (MixerStrip* s = MixerWnd_StripAt(c, i); s && (s->stored.flags & KWSTRIP_SELECTED)) first = s;
        const std::vector<LONG> shown = ShownStrips(c);
        MixerWnd_SetFocusStrip(c, first ? first : shown.empty() ? nullptr : MixerWnd_StripAt(c, shown.front()));
    }
    RedrawAll(c);
}

void MixerWnd_OnKillFocus(MixerConsole* c) {
    if (!c || !c->hasFocus) return;
    // The focus strip's flag is left alone, so when the window gets the focus back the keys go on
    // from the same strip.
    c->hasFocus = 0;
    RedrawAll(c);
}

// ---- Mouse ----

LRESULT MixerWnd_StripMouse(MixerConsole* c, UINT message, WPARAM keys, LPARAM position) {
    if (!c) return 0;
    const int x = GET_X_LPARAM(position), y = GET_Y_LPARAM(position);
    if ((message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK) && c->window && GetFocus() != c->window)
        SetFocus(c->window);
    const LONG index = c->tipStripIndex;
    MixerStrip* s = MixerWnd_StripAt(c, index);
    const LONG part = c->hotCode & 0xFFFF;
    // Controls see the message only while no press of the console's own is running, so sliding off
    // a held button onto a fader does not move the fader.
    if (s && c->pressState == 0) {
        const LRESULT r = ControlMouse(c, s, part, message, keys, position);
        if (r != -1) return r;
    }
    switch (message) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            // The press state is 0 when idle, 1 after a press that could become a drag, 3 while a
            // button or title is armed, and 4 once the pointer has moved past the drag distance. A
            // second press during any of these is ignored.
            if (c->pressState != 0) return 0;
            c->doubleClick = message == WM_LBUTTONDBLCLK;
            c->pressPoint = POINT{x, y};
            if (!s) {
                c->pressState = 1;
            } else if (part == KWHIT_NAME) {
                MixerWnd_ClickSelect(c, message, index, keys);
                c->pressState = 1;
                // A double click on the name is armed like a button, so the rename starts on
                // release by the same path and not while the mouse is still down.
                if (c->doubleClick) {
                    c->pressState = 3;
                    c->pressedCode = KWHIT_NAME;
                }
            } else if ((part & 0x60) && !IsButton(part) && c->doubleClick && part != KWHIT_NAME) {
                // A double click on the strip's background or title.
                MixerWnd_OnCommand(c, kCmdSynthProps, s);
                // The press state stays 0 on this path, so the coming release gives back the
                // capture and runs no command.
                ClearHighlight(c);
                if (c->window) SetCapture(c->window);
                return 0;
            } else if (IsButton(part)) {
                c->pressState = 3;
                c->pressedCode = part;
                Redraw(c, ButtonRect(s, part));
            } else {
                MixerWnd_ClickSelect(c, message, index, keys);
                c->pressState = 1;
            }
            // The highlight goes away for the length of the press, and the capture brings in the
            // release even when it happens outside the window.
            ClearHighlight(c);
            if (c->window) SetCapture(c->window);
            return 0;
        }
        case WM_MOUSEMOVE:
            if (c->window && GetCapture() == c->window) {
                // Small movements within the system's drag distance still count as a click. State
                // 4 has no command attached, so a release after a drag does nothing more.
                if (c->pressState == 1 && (std::abs(x - c->pressPoint.x) > GetSystemMetrics(SM_CXDRAG) ||
                                           std::abs(y - c->pressPoint.y) > GetSystemMetrics(SM_CYDRAG)))
                    c->pressState = 4;
                if (c->pressState == 3 && s) {
                    // Leaving the rectangle sets the pressed code to 0 and coming back restores
                    // it. A release outside therefore runs nothing, which lets the user call off a
                    // press.
                    const LONG now = InRect(c->tipRect, x, y) ? part : 0;
                    if (now != c->pressedCode) {
                        c->pressedCode = now;
                        Redraw(c, c->tipRect);
                    }
                }
            } else if (s && IsButton(part)) {
                SetHighlight(c, part | index << 8, c->tipRect);
            } else {
                ClearHighlight(c);
            }
            return 0;
        case WM_LBUTTONUP: {
            const LONG state = c->pressState;
            const LONG code = c->pressedCode;
            // State and capture are cleared before the command runs, because a command may open a
            // menu or dialog that handles messages of its own; a new press would otherwise be
            // refused as a second one.
            c->pressState = 0;
            c->pressedCode = 0;
            if (c->window && GetCapture() == c->window) ReleaseCapture();
            if (state == 3 && code && s) {
                Redraw(c, c->tipRect);
                if (IsButton(part) && InRect(c->tipRect, x, y)) SetHighlight(c, part | index << 8, c->tipRect);
                MixerWnd_OnCommand(c, code, s);
            }
            return 0;
        }
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK:
            if (c->window && GetFocus() != c->window) SetFocus(c->window);
            // A right click selects as a left click does. Without modifiers the selection shrinks
            // to this strip, so Delete in the menu that follows concerns this strip alone.
            if (s) MixerWnd_ClickSelect(c, message, index, keys);
            if (!(keys & MK_LBUTTON) && c->window) {
                SetCapture(c->window);
                c->rightCapture = TRUE;
            }
            return 0;
        case WM_RBUTTONUP:
            // The menu opens only if the capture taken on the press is still held; a press
            // cancelled in between opens none. The capture is released first so that the menu can
            // take the mouse.
            if (!(keys & MK_LBUTTON) && c->window && GetCapture() == c->window) {
                ReleaseCapture();
                c->rightCapture = FALSE;
                POINT pt{x, y};
                ClientToScreen(c->window, &pt);
                // MixerWnd_ShowContextMenu works from the menu fields of c and not from arguments,
                // so the request with the screen point has to come before it.
                MixerPanel_RequestContextMenu(c, pt.x, pt.y, TRUE);
                MixerWnd_ShowContextMenu(c);
            }
            return 0;
        // Drops the press without running its command, as when a modal window takes over.
        case WM_CANCELMODE:
            c->pressedCode = 0;
            c->pressState = 0;
            if (c->window && GetCapture() == c->window) ReleaseCapture();
            RedrawAll(c);
            return 0;
        default: return 0;
    }
}

// ---- Menus ----

HMENU MixerWnd_BuildStripMenu(MixerConsole* c, const MixerStrip* s) {
    HMENU menu = CreatePopupMenu();
    if (!menu || !c || !s) return menu;
    if (s->busKind == KWBUS_PREVIEW) {
        AppendMenuA(menu, MF_STRING | (c->showPreview ? MF_CHECKED : 0), kCmdShowPreview, "Show Preview Fader");
    } else {
        AppendMenuA(menu, MF_STRING, kCmdRename, "Rename\tF2");
        AppendMenuA(menu, MF_STRING, kCmdDelete, "Delete");
        // Asks about the whole selection, not only this strip, because that is what the command
        // deletes.
        Enable(menu, kCmdDelete, MixerWnd_CanDeleteSelection(c) != 0);
        if (s->busKind == KWBUS_SYNTH) {
            AppendMenuA(menu, MF_STRING, kCmdSynthProps, "Soft Synth Properties");
            // The last argument FALSE means the item is named by command id and not by position.
            SetMenuDefaultItem(menu, kCmdSynthProps, FALSE);
        }
    }
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, kCmdAudioProps, "Project Audio Properties...");
    return menu;
}

HMENU MixerWnd_BuildBackgroundMenu(MixerConsole* c) {
    HMENU menu = CreatePopupMenu();
    if (!menu || !c) return menu;
    AppendMenuA(menu, MF_STRING, kCmdInsertFx, "Insert Assignable FX...");
    AppendMenuA(menu, MF_STRING, kCmdInsertBus, "Insert Bus");
    AppendMenuA(menu, MF_STRING, kCmdInsertSynth, "Insert Soft Synth...");
    AppendMenuA(menu, MF_STRING, kCmdDelete, "Delete");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING | (c->showPreview ? MF_CHECKED : 0), kCmdShowPreview, "Show Preview Fader");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, kCmdAudioProps, "Project Audio Properties...");
    // The item is open while there is room: with 25 sub buses it is enabled, with 26 it is grayed.
    Enable(menu, kCmdInsertBus, ProjMixer_GetNumBuses(c->project) < kMaxSubBuses);
    Enable(menu, kCmdInsertFx, ProjMixer_GetNumFxBuses(c->project) < kMaxFxBuses);
    Enable(menu, kCmdInsertSynth, ProjMixer_GetNumSynthBuses(c->project) < kMaxSynthBuses);
    Enable(menu, kCmdDelete, MixerWnd_CanDeleteSelection(c) != 0);
    return menu;
}

void MixerWnd_ShowContextMenu(MixerConsole* c) {
    if (!c) return;
    MixerStrip* s = nullptr;
    // From the mouse the strip under the pointer counts, and a code of 0 means the background.
    // From the keyboard there is no pointer position to go by, so the focus strip is taken.
    if (c->menuFromMouse) {
        s = c->menuCode ? MixerWnd_StripAt(c, c->tipStripIndex) : nullptr;
    } else {
        s = MixerWnd_FocusStrip(c);
    }
    // The FX button has a menu of its own, supplied by a hook, and the strip menu is not shown for
    // it even if that hook is not set.
    if (s && c->menuFromMouse && (c->menuCode & 0xFFFF) == KWHIT_FX) {
        if (g_hooks.fxMenu) g_hooks.fxMenu(c->window, s->base.bus, &c->menuPoint);
        return;
    }
    if (!s) {
        const UINT chosen = MixerWnd_TrackMenu(c, MixerWnd_BuildBackgroundMenu(c), c->menuPoint);
        if (chosen) MixerWnd_OnCommand(c, LONG(chosen), nullptr);
        return;
    }
    const UINT chosen = MixerWnd_TrackMenu(c, MixerWnd_BuildStripMenu(c, s), c->menuPoint);
    if (!chosen) return;
    // These commands concern the whole console. Passed with a strip they would go to StripCommand,
    // which does not know them, and nothing would happen.
    const bool global = chosen == kCmdShowPreview || chosen == kCmdAudioProps || chosen == kCmdPrefs;
    MixerWnd_OnCommand(c, LONG(chosen), global ? nullptr : s);
}

// ---- Commands ----

void MixerWnd_InsertBus(MixerConsole* c) {
    if (!c) return;
    // Only S_OK marks the project as changed; any other result, including other success codes,
    // leaves it as it was.
    if (ProjMixer_AddBus(c->project, KWBUS_SUB, nullptr, nullptr, TRUE) == S_OK) Project_SetChanged(c->project, 0x1000);
}

LONG MixerWnd_OpenFxOfSelection() {
    MixerConsole* c = MixerWnd_GetConsole();
    MixerStrip* only = nullptr;
    LONG selected = 0, index = -1;
    for (LONG i = 0; i < MixerWnd_StripCount(c); ++i) {
        MixerStrip* s = MixerWnd_StripAt(c, i);
        if (!s || !(s->stored.flags & KWSTRIP_SELECTED)) continue;
        ++selected;
        only = s;
        index = i;
    }
    // The count is tested first because only is null when nothing is selected. With several strips
    // selected there is no single chain to open, so the answer is 0.
    if (selected != 1 || only->busKind == KWBUS_PREVIEW || !MixerWnd_BusHasFx(only->base.bus)) return 0;
    MixerWnd_ScrollStripIntoView(c, index);
    c->tipRect = only->fxRect;
    StripCommand(c, only, KWHIT_FX);
    return 1;
}

void MixerWnd_OnCommand(MixerConsole* c, LONG command, MixerStrip* strip) {
    if (!c) return;
    // A strip can disappear between the press or the menu and this call, so its pointer is looked
    // up among the current strips before it is used. With a strip given, console-wide commands are
    // not tried.
    if (strip) {
        // Only a strip still on one of the project's buses.
        if (MixerWnd_StripIndex(c, strip) < 0) return;
        StripCommand(c, strip, command);
        return;
    }
    switch (command) {
        case kCmdAudioProps:
            // Set only while the hook runs, with a repaint on either side, so the display can
            // follow the state.
            c->propertiesHeld = 1;
            RedrawAll(c);
            if (g_hooks.showProjectProperties) g_hooks.showProjectProperties();
            c->propertiesHeld = 0;
            RedrawAll(c);
            break;
        case kCmdShowFx:
            MixerWnd_ToggleFx(c);
            // Toggling changes which strips take room, so they are laid out again straight away.
            MixerWnd_LayoutStrips(c);
            break;
        case kCmdShowPreview:
            MixerWnd_TogglePreview(c);
            MixerWnd_LayoutStrips(c);
            break;
        case kCmdDelete: MixerWnd_DeleteSelection(c); break;
        case kCmdInsertFx:
        case kCmdInsertFxAlt:
            if (g_hooks.insertAssignableFx) g_hooks.insertAssignableFx(TRUE);
            UiDirty_Or(0x4);
            break;
        case kCmdInsertBus: MixerWnd_InsertBus(c); break;
        case kCmdInsertSynth: ProjMixer_InsertSoftSynth(c->project, TRUE); break;
        case kCmdPrefs:
            if (g_hooks.showPreferences) g_hooks.showPreferences(1675);
            break;
        default: break;
    }
}

void MixerWnd_OnEditMessage(MixerConsole* c, UINT message) {
    if (message == WM_CLEAR) MixerWnd_DeleteSelection(c);
}

// ---- Keyboard ----

void MixerWnd_KeyFaderStep(MixerConsole* c, WPARAM key, LPARAM data) {
    MixerStrip* focus = MixerWnd_FocusStrip(c);
    if (!focus) return;
    const bool shift = KeyHeld(VK_SHIFT), ctrl = KeyHeld(VK_CONTROL);
    // Shift alone picks the left channel and Ctrl alone the right; neither or both give 'S'.
    // StepFader sends this letter ahead of the arrow key.
    const char channel = shift && !ctrl ? 'L' : ctrl && !shift ? 'R' : 'S';
    // The controls are created first, since StepFader does nothing for a strip that has no fader
    // yet.
    MixerWnd_CreateStripControls(c, focus, UINT(MixerWnd_StripIndex(c, focus)));
    // The focus fader's step is a gesture like a drag: when the focus strip is selected the
    // gesture moves every selected strip with it under one undo step.
    StepFader(focus->fader, channel, key, data);
}

void MixerWnd_OnMessage(MixerConsole* c, UINT message, WPARAM key, LPARAM data) {
    if (!c) return;
    if (message != WM_KEYDOWN) {
        PassOn(message, key, data);
        return;
    }
    // The low word holds how many repeats the message stands for. They are applied as one larger
    // step, and a count of 0 is treated as 1.
    const LONG repeat = std::max<LONG>(1, LOWORD(data));
    const bool shift = KeyHeld(VK_SHIFT), ctrl = KeyHeld(VK_CONTROL);
    const std::vector<LONG> shown = ShownStrips(c);
    const LONG n = LONG(shown.size());
    MixerStrip* focus = MixerWnd_FocusStrip(c);
    const LONG focusIndex = focus ? MixerWnd_StripIndex(c, focus) : -1;
    const auto at = std::find(shown.begin(), shown.end(), focusIndex);
    // The place of the focus among the shown strips, or -1 when no strip has the focus or the one
    // that has it is hidden.
    const LONG pos = at == shown.end() ? -1 : LONG(at - shown.begin());
    switch (key) {
        case VK_TAB: {
            if (ctrl) break;
            if (n == 0) return;
            // Tab wraps around. With five strips and no focus, Tab starts at 0 and Shift+Tab at 5
            // - 1 = 4.
            LONG next = pos < 0 ? (shift ? n - repeat % n : repeat - 1) : pos + (shift ? -repeat : repeat);
            // The remainder of a negative number is negative in C++, so n is added before the
            // second one: from position 0, Shift+Tab gives -1, which becomes 4 of five strips.
            next = ((next % n) + n) % n;
            MixerStrip* s = MixerWnd_StripAt(c, shown[size_t(next)]);
            MixerWnd_SetSelected(c, s, TRUE, TRUE);
            MixerWnd_SetAnchor(c, s);
            MixerWnd_SetFocusStrip(c, s);
            MixerWnd_ScrollStripIntoView(c, shown[size_t(next)]);
            return;
        }
        case VK_LEFT:
        case VK_RIGHT:
        case VK_HOME:
        case VK_END: {
            if (n == 0) return;
            // Arrows stop at the ends and do not wrap: at position 6 of eight strips, three
            // repeats to the right give 9, held at 7. Without a focus the first arrow key goes to
            // the first shown strip and takes no step.
            LONG next = key == VK_HOME ? 0 : key == VK_END ? n - 1 : std::max<LONG>(pos, 0);
            if (key == VK_LEFT) next -= pos < 0 ? 0 : repeat;
            if (key == VK_RIGHT) next += pos < 0 ? 0 : repeat;
            next = std::clamp<LONG>(next, 0, n - 1);
            MoveFocusTo(c, shown[size_t(next)], shift, ctrl);
            return;
        }
        case VK_UP:
        case VK_DOWN: MixerWnd_KeyFaderStep(c, key, data); return;
        case VK_DELETE: MixerWnd_DeleteSelection(c); return;
        case 'Z':
        case 'X':
            // With Shift or Ctrl these keys are not the console's and are passed on, so Ctrl+Z can
            // still reach the frame.
            if (shift || ctrl) break;
            if (focus) (key == 'Z' ? MixerWnd_ToggleMute : MixerWnd_ToggleSolo)(c, focus, FALSE);
            return;
        case VK_APPS: DefWindowProcA(c->window, message, key, data); return;
        case VK_F2:
            if (focus && focus->busKind != KWBUS_PREVIEW) MixerWnd_OnCommand(c, kCmdRename, focus);
            return;
        default:
            // The numeric pad digits 1 to 9 belong to the pan control. They are consumed even when
            // the focus strip has none, so they do not trigger something in the frame.
            if (key >= kNumpad1 && key <= kNumpad9) {
                if (focus && focus->pan) PanInst_Message(focus->pan, message, key, data);
                return;
            }
            break;
    }
    // Reached by keys with no case here and by those that broke out above because of a modifier,
    // such as Ctrl+Tab.
    PassOn(message, key, data);
}
