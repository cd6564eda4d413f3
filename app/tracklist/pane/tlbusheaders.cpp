// The track list's bus headers beside the bus track area: the row's layout record with its
// header, the header's layout and drawing (kind icon, minimise and maximise, mute, solo, output
// and FX buttons, the surround pan control, the name), the hit codes with their tips, the mouse
// (buttons acting on release, the area's and the rows' height drags, the context menu) and the
// keys. The commands are the bus area's. UI thread.
#include "app/tracklist/pane/tlbusheaders.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/console/panner/panner.h"
#include "app/project/model/currentproject.h"
#include "app/render/mixer/busclient.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/projmixer.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/pane/tlprivate.h"
#include "app/tracklist/strips/stripmenus.h"
#include "app/tracklist/strips/strips.h"
#include "app/trackview/busrows/envcmds.h"
#include "app/trackview/busrows/panlane.h"
#include "app/trackview/tvmouse.h"
#include "kernel/controls/pan.h"
#include "kernel/engine/bus.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/uilook.h"
#include "platform/memory.h"

namespace {

constexpr LONG kSurroundMixer = 2;
// The header must be at least this wide before TlPane_LayoutMinMax is told there is room for the
// minimise and maximise buttons.
constexpr LONG kSmallButton = 15;
// Upper limit of the width kept for the pan control, also used when the list's panControlSize is
// not positive.
constexpr LONG kPanMax = 75;
constexpr DWORD kPanStyle = 5;
constexpr DWORD kPaneBits = 0x10000;
// The list's drag states used by the bus headers (the list's own: 0 idle, 1 pressed, 3 a button
// held): the area's height and a row's height, pending and running.
constexpr int kIdle = 0;
constexpr int kPressed = 1;
constexpr int kButtonHeld = 3;
// A pending drag becomes a running one once the mouse passes the drag threshold, so a plain click
// on an edge changes no height.
constexpr int kAreaPending = 40, kAreaDrag = 41, kRowPending = 42, kRowDrag = 43;

// The last hit test was on the bus headers (one main view).
bool g_lastHitOnBuses = false;
// A drag's start: the height and the y, and the row a row drag sizes.
struct DragStart {
    // The height a cancel puts back: the area's height, or the row height stored in the bus's
    // client. An area drag also measures from it.
    LONG height = 0;
    // The row's height as laid out at the press, from which a row drag measures. It can differ
    // from the stored one, for instance in a minimised row.
    LONG origin = 0;
    int y = 0;
    LONG row = -1;
    // Kept from the press because each hit test overwrites the view's hovered bus.
    IKWMixerIn* bus = nullptr;
} g_drag;

// The layout hides an item by collapsing its rectangle, for example to {R, T, R, T}. The drawing
// tests for that here.
bool Empty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

// Right and bottom are exclusive, so a collapsed rectangle is not hit and two touching items do
// not both match.
bool In(const RECT& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

tKWPROJECT* ProjectOf(TrackViewWnd* view) {
    return view->project ? view->project : Project_GetCurrent();
}

bool Surround(tKWPROJECT* p) {
    return p && ProjMixer_GetMixerType(p) == kSurroundMixer;
}

TrackViewBusLane* Layout(TrackViewWnd* view, LONG row) {
    return TrackView_BusRowLayout(view, row);
}

TrackHeader* Header(TrackViewWnd* view, LONG row) {
    TrackViewBusLane* l = Layout(view, row);
    return l ? l->header : nullptr;
}

// An unknown id gives an empty string, which the hit test takes as no tip.
const char* Text(UINT id) {
    switch (id) {
    case 1183: return "Assignable FX...";
    case 1184: return "Bus FX...";
    case 1185: return "Bus Name";
    case 1195: return "Master FX...";
    case 1393: return "Track Name";
    case 1395: return "Mute (Z)";
    case 1396: return "Solo (X)";
    case 1397: return "Surround Pan";
    case 1399: return "Restore Track Height";
    case 1400: return "Minimize Track Height";
    case 1401: return "Maximize Track Height";
    case 1428: return "Playback Device Selector";
    case 2357: return "Synth FX...";
    default: return "";
    }
}

// Hit codes are compared in their low 16 bits, so 82006 is cut to 16470 here and in LeftDown. Both
// places must list the same icon codes, or a double-click on the icon stops working for that kind.
DWORD IconCode(LONG kind) {
    switch (kind) {
    case KWBUS_MASTER: return 4182;
    case KWBUS_SUB: return 82006 & 0xFFFF;
    case KWBUS_FX: return 12374;
    case KWBUS_SYNTH: return 20566;
    default: return KWTL_BUSHIT_NAME;
    }
}

UINT FxTip(LONG kind) {
    switch (kind) {
    case KWBUS_MASTER: return 1195;
    case KWBUS_FX: return 1183;
    case KWBUS_SYNTH: return 2357;
    default: return 1184;
    }
}

void Repaint(TrackViewWnd* view, const RECT& r) {
    if (view->hwnd) InvalidateRect(view->hwnd, &r, FALSE);
}

// The state goes idle first because ReleaseCapture sends WM_CAPTURECHANGED before it returns, and
// a handler must not find a drag still running.
void EndDrag(TrackViewWnd* view) {
    view->dragKind = kIdle;
    if (view->hwnd && GetCapture() == view->hwnd) ReleaseCapture();
}

void DrawButton(HDC dc, const RECT& r, const char* glyph, bool down) {
    if (Empty(r)) return;
    RECT b = r;
    DrawFrameControl(dc, &b, DFC_BUTTON, DFCS_BUTTONPUSH | (down ? DFCS_PUSHED : 0));
    RECT t = r;
    if (down) OffsetRect(&t, 1, 1);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    DrawTextA(dc, glyph, -1, &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void DrawCaption(HDC dc, const RECT& r, UINT kind) {
    if (Empty(r)) return;
    RECT b = r;
    DrawFrameControl(dc, &b, DFC_CAPTION, kind);
}

// The pan control calls this with the values given to PanInst_Init: the row as id and the view as
// data. The position is read back from the control, then written to the bus's envelopes at the
// cursor, followed by the mode. A row that has lost its bus, header or control is ignored.
LRESULT OnBusPanChanged(void*, UINT id, LPARAM data, int, int*, UINT) {
    auto* view = reinterpret_cast<TrackViewWnd*>(data);
    IKWMixerIn* bus = TrackView_GetBus(view, static_cast<LONG>(id));
    TrackHeader* h = Header(view, static_cast<LONG>(id));
    if (!bus || !h || !h->panControl) return 0;
    KWPANPOS pos{};
    PanInst_Message(h->panControl, KWPNM_GETPOS, 0, reinterpret_cast<LPARAM>(&pos));
    Envelope_SetBusPanAtCursor(bus, static_cast<float>(pos.x), static_cast<float>(pos.y));
    Envelope_SetBusPanMode(bus, pos.mode);
    return 0;
}

// The control's memory comes from calloc, unlike the header's, hence free. Clearing the pointer
// lets TrackList_UpdateBusSurroundPan create a new control later and makes a second call harmless.
void FreePan(TrackHeader* h) {
    if (!h->panControl) return;
    PanInst_Deinit(h->panControl);
    std::free(h->panControl);
    h->panControl = nullptr;
}

HRESULT AllocHeaderHook(void* a, void* b, TrackViewBusLane** out) {
    return TrackList_AllocBusHeader(a, b, out);
}

LONG NextZoomLevel(LONG page, LONG reference, int step) {
    return TrackList_NextZoomLevel(page, reference, step);
}

// The bus's FX automation menu on its envelope set, or the item greyed without automatable FX.
void AttachFxEnvelopeMenu(TrackViewWnd* view, IKWMixerIn* bus, HMENU menu) {
    EnvelopeSet* set = bus ? ProjMixer_GetBusEnvelopes(bus) : nullptr;
    // The set is null for a null bus, so the && also keeps a null bus away from
    // Envelope_BusHasAutomatableFx.
    TlPane_AttachFxEnvelopeMenu(view, set, set && Envelope_BusHasAutomatableFx(bus), menu);
}

// The installer passes on this table's address, so it has to live as long as the program.
const BusAreaHeaderHooks kHooks = {AllocHeaderHook, TrackList_FreeBusHeader, AttachFxEnvelopeMenu, NextZoomLevel};

// Row -2 stands for the last row: with four buses it becomes 3, with none -1. A negative row
// leaves the focused row as it is, but the bus area still takes the focus.
void FocusRow(TrackViewWnd* view, LONG row) {
    if (row == -2) row = TrackView_GetBusCount(view) - 1;
    if (row >= 0) TrackView_SetFocusBusRow(view, row);
    TrackView_SetBusAreaFocus(view, 1);
}

void ContextMenu(TrackViewWnd* view, TrackViewPane* pane) {
    // Bit 0 of menuFlags picks the bus under the pointer; without it the menu is for the focused
    // row.
    IKWMixerIn* bus = (view->menuFlags & 1) ? view->busHoverBus : TrackView_GetBus(view, view->busFocusRow);
    if (!bus) return;
    tKWPROJECT* p = ProjectOf(view);
    const TrackViewMenuServices* svc = TrackView_GetMenuServices();
    // Over the FX button the FX menu replaces the general one, placed by the button's rectangle
    // when the row has a header.
    if ((view->menuFlags & 1) && (view->hitCode & 0xFFFF) == 218) {
        TrackHeader* h = Header(view, TrackView_BusRowOfBus(bus));
        const UINT id = TrackList_FxMenu(p, bus, view->hwnd, view->menuPoint, h ? &h->fx : nullptr);
        // A result of 1 from TrackView_BusCommand sends the id on to the window as WM_COMMAND;
        // other results end here.
        if (id && TrackView_BusCommand(view, pane, id, 1, bus) == 1 && view->hwnd)
            SendMessageA(view->hwnd, WM_COMMAND, id, 0);
        return;
    }
    HMENU menu = svc && svc->loadPopup ? svc->loadPopup(KWTV_MENU_CONTEXT, 8) : nullptr;
    if (!menu) return;
    if (HMENU sub = KwGetSubmenuByID(menu, 41650, nullptr)) TrackView_BuildBusEnvelopeMenu(view, bus, sub);
    TrackView_AttachBusFxEnvelopeMenu(view, bus, menu);
    // 51019 is also what a double-click on the kind icon sends, so a synth bus shows it as the
    // default item. For other kinds it is deleted and the menu tidied afterwards.
    if (bus->GetKind() == KWBUS_SYNTH) {
        SetMenuDefaultItem(menu, 51019, FALSE);
    } else {
        DeleteMenu(menu, 51019, MF_BYCOMMAND);
        KwCleanMenu(menu, nullptr, 0);
    }
    // The Delete key sends this same command; in the menu it is available for user buses only.
    EnableMenuItem(menu, 40598, MF_BYCOMMAND | (ProjMixer_IsUserBus(bus) ? MF_ENABLED : MF_GRAYED));
    // svc needs no test of its own here, since a menu can only have come from it.
    const UINT id = svc->track ? svc->track(view->hwnd, menu, &view->menuPoint, 0) : 0;
    if (id && TrackView_BusCommand(view, pane, id, 1, bus) == 1 && view->hwnd)
        SendMessageA(view->hwnd, WM_COMMAND, id, 0);
}

// Notes the press and turns the hit code into a drag state, which MouseMove and LeftUp then
// follow. Edges start a pending height drag, buttons are held until release, and the rest moves
// the focus. The paths that finish their work at once return before the capture is taken and leave
// the state idle.
void LeftDown(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM keys, int x, int y) {
    // A second press during a drag would overwrite the start values that a cancel needs.
    if (view->dragKind != kIdle) return;
    TrackListState* s = TrackList_State(view);
    const bool dbl = msg == WM_LBUTTONDBLCLK;
    view->pressX = x;
    view->pressY = y;
    if (s) s->pressDouble = dbl;
    // The hit test also sets busHoverRow and busHoverBus, which the branches below read, so it has
    // to run first.
    const DWORD code = TrackList_BusHeaderHitTest(view, pane, x, y, nullptr) & 0xFFFF;
    if (s) s->pressCode = code;
    g_drag = DragStart{};
    g_drag.y = y;
    if (code == KWTL_BUSHIT_TOPEDGE) {
        if (dbl) {
            // A double-click on the top edge fits the area to its first row: 31 for a minimised
            // row, otherwise the row height plus 7, so a row of 80 gives 87.
            if (TrackViewBusClient* c = TrackView_GetBusViewClient(view, 0))
                TrackView_SetBusAreaHeight(view, (c->minimized & 1) ? 31 : c->rowHeight + 7, 0);
            return;
        }
        g_drag.height = view->busAreaPane.pane.height;
        view->dragKind = kAreaPending;
    } else if (code == KWTL_BUSHIT_BOTTOMEDGE) {
        TrackViewBusClient* c = TrackView_GetBusViewClient(view, view->busHoverRow);
        if (!c) return;
        g_drag.row = view->busHoverRow;
        g_drag.bus = c->base.bus;
        g_drag.origin = TrackView_BusRowHeight(view, g_drag.row);
        g_drag.height = c->rowHeight;
        view->dragKind = kRowPending;
    } else if (code >= 213 && code <= 216) {
        // Codes 213 to 216, which include mute, solo and output, are held without moving the focus
        // to their row.
        if (s) s->pressedCode = code;
        view->dragKind = kButtonHeld;
        if (TrackHeader* h = Header(view, view->busHoverRow)) Repaint(view, h->mute), Repaint(view, h->solo);
    } else {
        // On empty space, where the hovered row is -1, a plain click still focuses the bus area,
        // while a Ctrl click leaves the focus alone.
        if (view->busHoverRow >= 0 || !(keys & MK_CONTROL)) FocusRow(view, view->busHoverRow);
        const bool icon = code == 4182 || code == (82006 & 0xFFFF) || code == 12374 || code == 20566;
        TrackHeader* h = Header(view, view->busHoverRow);
        // The right 10 pixels of the FX button act as its menu arrow, the same 10 that
        // TrackList_LayoutBusHeader adds for automatable FX. With fx.right at 200, x from 190 to
        // 199 opens the envelope menu. The two numbers must change together.
        const bool dropDown = code == 218 && h && x >= h->fx.right - 10 && Envelope_BusHasAutomatableFx(view->busHoverBus);
        if (icon && dbl) {
            TrackView_BusCommand(view, pane, 51019, 0, view->busHoverBus);
            return;
        }
        if (dropDown) {
            IKWMixerIn* bus = view->busHoverBus;
            const UINT id = TrackList_FxEnvelopeMenu(view, ProjMixer_GetBusEnvelopes(bus), h);
            if (id) TrackView_BusCommand(view, pane, id, 1, bus);
            return;
        }
        // The remaining button codes, such as 209 minimise, 210 maximise and 218 FX, have moved
        // the focus above and also act on release.
        if (code >= 208 && code <= 255) {
            if (s) s->pressedCode = code;
            view->dragKind = kButtonHeld;
        } else {
            // A plain press; on release it matters only after a double-click on the name.
            view->dragKind = kPressed;
        }
    }
    // With the capture, moves and the release arrive even outside the window;
    // TrackList_BusHeaderMouse drops moves without it.
    if (view->hwnd) SetCapture(view->hwnd);
}

// Advances the drag that LeftDown began. Heights are computed from the press position rather than
// step by step, so skipped or repeated moves add no error.
void MouseMove(TrackViewWnd* view, TrackViewPane* pane, WPARAM keys, int x, int y) {
    TrackListState* s = TrackList_State(view);
    const int threshold = view->dragThreshold * ((keys & MK_RBUTTON) ? 2 : 1);
    // The distance must exceed the threshold on one axis: with a threshold of 4, a move of 4
    // pixels does nothing and 5 starts the drag.
    const bool moved = std::abs(x - view->pressX) > threshold || std::abs(y - view->pressY) > threshold;
    if (keys & MK_RBUTTON) return;
    switch (view->dragKind) {
    case kAreaPending:
        if (!moved) return;
        view->dragKind = kAreaDrag;
        // Falling through applies the distance already covered at once, instead of waiting for the
        // next move.
        [[fallthrough]];
    case kAreaDrag:
        // The dragged edge is the area's top, so moving up makes it taller: height 120, pressed at
        // y 500 and now at 470, gives 150.
        TrackView_SetBusAreaHeight(view, g_drag.height + g_drag.y - y, 1);
        return;
    case kRowPending:
        if (!moved) return;
        view->dragKind = kRowDrag;
        [[fallthrough]];
    case kRowDrag: {
        // Keeps the row's lower edge at least 2 pixels above the bottom of the bus area.
        const int limit = view->busAreaPane.pane.rect.bottom - 2;
        // This edge is at the row's bottom, so moving down adds height: origin 80, pressed at 400
        // and now at 430, gives 110.
        const LONG h = g_drag.origin + std::min(y, limit) - g_drag.y;
        // Under 36 the row stays at its last accepted height while the drag runs. LeftUp takes
        // such a release as minimising.
        if (h >= 36) TrackView_SetBusRowHeight(view, g_drag.bus, KWBUS_RESET_HEIGHT, h, TRUE);
        return;
    }
    case kButtonHeld: {
        const DWORD code = TrackList_BusHeaderHitTest(view, pane, x, y, nullptr) & 0xFFFF;
        // pressCode keeps the button that was pressed, while pressedCode is what gets drawn. It
        // drops to 0 when the pointer leaves the button and returns when the pointer does.
        if (s) s->pressedCode = code == s->pressCode ? code : 0;
        return;
    }
    default:
        return;
    }
}

// Finishes what LeftDown began: settles a dragged height, sends a held button's command or opens
// the name, then ends the drag. A pending drag that never passed the threshold ends without a
// change.
void LeftUp(TrackViewWnd* view, TrackViewPane* pane, int x, int y) {
    TrackListState* s = TrackList_State(view);
    const int kind = view->dragKind;
    const DWORD pressed = s ? s->pressCode : 0;
    if (kind == kRowDrag) {
        const int limit = view->busAreaPane.pane.rect.bottom - 2;
        // Worked out again from the release point, as MouseMove does not apply heights under 36
        // and the last move may lie elsewhere.
        const LONG h = g_drag.origin + std::min(y, limit) - g_drag.y;
        // The client is looked up again by bus; if it is gone, no height is set.
        auto* c = reinterpret_cast<TrackViewBusClient*>(ProjMixer_FindBusClient(g_drag.bus, KWBUSCLIENT_TRACKVIEW));
        if (c && h < 36) {
            // Dragged under 36 pixels: minimised, keeping the height it had for restoring.
            c->minimized |= 1;
            // The moves may have changed the stored height, so the one from before the drag goes
            // back.
            c->rowHeight = g_drag.height;
            TrackView_SetBusRowHeight(view, g_drag.bus, KWBUS_RESET_HEIGHT, g_drag.height, FALSE);
        } else if (c) {
            // Dragging a minimised row to 36 pixels or more restores it. Only bit 0 is cleared;
            // the flag's other bits stay.
            c->minimized &= ~1;
            TrackView_SetBusRowHeight(view, g_drag.bus, KWBUS_RESET_HEIGHT, h, FALSE);
        }
    } else if (kind == kAreaDrag) {
        // The height is already in place from the last move; it is set again with the final
        // argument 0, which was 1 during the drag.
        TrackView_SetBusAreaHeight(view, view->busAreaPane.pane.height, 0);
    } else if (kind == kButtonHeld) {
        // The command goes out only if the release is over the code that was pressed, so sliding
        // off a button before letting go calls it off.
        const DWORD over = TrackList_BusHeaderHitTest(view, pane, x, y, nullptr) & 0xFFFF;
        if (over == pressed) TrackView_BusCommand(view, pane, pressed, 0, view->busHoverBus);
        if (s) s->pressedCode = 0;
        TrackView_Invalidate(view, 0x7FFF);
    } else if (kind == kPressed && pressed == KWTL_BUSHIT_NAME && s && s->pressDouble) {
        TrackView_BusCommand(view, pane, KWTL_BUSHIT_NAME, 0, view->busHoverBus);
    }
    EndDrag(view);
}

// Puts back the height from before a running drag. Pending drags have changed nothing, and the
// minimised flag needs no undoing because a drag changes it only in LeftUp.
void CancelMode(TrackViewWnd* view) {
    if (view->dragKind == kAreaDrag) TrackView_SetBusAreaHeight(view, g_drag.height, 0);
    if (view->dragKind == kRowDrag) TrackView_SetBusRowHeight(view, g_drag.bus, KWBUS_RESET_HEIGHT, g_drag.height, FALSE);
    if (TrackListState* s = TrackList_State(view)) s->pressedCode = 0;
    EndDrag(view);
}

}  // namespace

void TrackList_InstallBusHeaders() {
    BusArea_InstallHeaderHooks(&kHooks);
}

// Allocates the row record and its header together, or neither: on failure the caller gets
// E_OUTOFMEMORY and a null pointer.
HRESULT TrackList_AllocBusHeader(void*, void*, TrackViewBusLane** out) {
    *out = nullptr;
    // GPTR zeroes the memory, so a new header starts with empty rectangles and a null panControl,
    // which FreePan and the drawing test for.
    auto* r = static_cast<TrackViewBusLane*>(GlobalAlloc(GPTR, sizeof(TrackViewBusLane)));
    if (!r) return E_OUTOFMEMORY;
    r->header = static_cast<TrackHeader*>(GlobalAlloc(GPTR, sizeof(TrackHeader)));
    if (!r->header) {
        GlobalFree(r);
        return E_OUTOFMEMORY;
    }
    *out = r;
    return S_OK;
}

void TrackList_FreeBusHeader(TrackViewBusLane* r) {
    if (!r) return;
    if (r->header) {
        // The pan control goes first, as its only pointer is in the header.
        FreePan(r->header);
        GlobalFree(r->header);
    }
    GlobalFree(r);
}

// Creates or removes the row's pan control to suit the project and the bus. It runs for each row
// at each drawing of the headers, so it does nothing more once the control exists.
void TrackList_UpdateBusSurroundPan(const BusHeaderRow* ref) {
    TrackViewWnd* view = ref->view;
    TrackHeader* h = Header(view, ref->row);
    IKWMixerIn* bus = TrackView_GetBus(view, ref->row);
    if (!h || !bus) return;
    tKWPROJECT* p = ProjectOf(view);
    // A control needs a surround project, a bus routed to the master and a pannable bus. When one
    // of these ends, the existing control is freed and its rectangle collapsed.
    if (!Surround(p) || !ProjMixer_IsBusRoutedToMaster(p, bus) || !Envelope_IsBusPannable(bus)) {
        h->pan = {h->pan.right, h->pan.top, h->pan.right, h->pan.top};
        FreePan(h);
        return;
    }
    if (h->panControl) return;
    // The pan code supplies the size of its own structure. If the allocation fails, the row has no
    // control and the next drawing tries again.
    h->panControl = static_cast<tKWPAN*>(std::calloc(1, PanInst_GetSize()));
    if (!h->panControl) return;
    // The row and the view passed here come back as OnBusPanChanged's id and data. The rectangle
    // may still be empty; TrackList_LayoutBusHeader moves the control into place afterwards.
    PanInst_Init(h->panControl, kPanStyle, &h->pan, view->hwnd, static_cast<UINT>(ref->row), OnBusPanChanged,
                 reinterpret_cast<LPARAM>(view));
    PanInst_Message(h->panControl, 10, 1, 0);
    PanInst_Message(h->panControl, KWPNM_SETCHANNELS, 0, 0x3F);
    // Gives the new control the bus's current position instead of its default one.
    TrackList_RefreshBusPanControl(view, bus);
}

void TrackList_RefreshBusPanControl(TrackViewWnd* view, IKWMixerIn* bus) {
    TrackHeader* h = Header(view, TrackView_BusRowOfBus(bus));
    if (!h || !h->panControl) return;
    PannerMixState state{};
    // Without a mix value the control keeps the position it shows.
    if (FAILED(Envelope_GetBusMixAt(bus, &state))) return;
    KWPANPOS pos{state.x, state.y, 0, 0x3F};
    PanInst_Message(h->panControl, KWPNM_SETPOS, 0, reinterpret_cast<LPARAM>(&pos));
    Repaint(view, h->pan);
}

void TrackList_RefreshBusPanControls(TrackViewWnd* view) {
    // Starts at the first scrolled-in row; a first row below zero counts as 0.
    for (LONG row = std::max<LONG>(view->busFirstRow, 0), n = TrackView_GetBusCount(view); row < n; ++row)
        TrackList_RefreshBusPanControl(view, TrackView_GetBus(view, row));
}

// Places the header's items from both ends. The minimise and maximise buttons and the icon go in
// from the left; pan, solo and mute, FX and output go in from the right. The name gets what is
// left. l->row must already be set by TrackView_LayoutBusRows.
void TrackList_LayoutBusHeader(TrackViewWnd* view, LONG row) {
    TrackListState* s = TrackList_State(view);
    TrackViewBusLane* l = Layout(view, row);
    IKWMixerIn* bus = TrackView_GetBus(view, row);
    TrackHeader* h = l ? l->header : nullptr;
    if (!s || !h || !bus) return;
    tKWPROJECT* p = ProjectOf(view);
    const TrackViewPane& pane = view->trackListPane;
    const SIZE* font = KwGetUIFontSize(100);
    const LONG Fh = font ? font->cy : 13;
    const LONG L = pane.rect.left + 4;
    // Keeps the right edge from passing the left one in a very narrow list.
    LONG R = std::max(L, pane.rect.right - KWTL_PANE_SPLITTER - 5);
    const LONG T = l->row.top + 2;
    const LONG B = l->row.bottom - 2;
    const LONG S = TrackList_ButtonSize();
    const LONG kind = bus->GetKind();
    const bool surround = Surround(p);
    const bool surroundMaster = surround && kind == KWBUS_MASTER;

    const LONG L2 = TlPane_LayoutMinMax(h, L, T, B, R - L >= kSmallButton);
    h->icon = {L2, T, L2 + KWTL_KIND_ICON + 2, std::min(T + KWTL_KIND_ICON + 2, B)};
    const LONG X = std::min(h->icon.right + 4, R);

    // The pan control's width is reserved in a surround project even where the bus has none.
    if (surround) {
        // The smallest of 75, the list's pan size and the free width, less 2: a pan size of 60
        // with plenty of room gives 58. It can go negative in a narrow list, so it is clamped
        // before it is taken from R.
        const LONG v = std::min({kPanMax, s->panControlSize > 0 ? s->panControlSize : kPanMax, R - X}) - 2;
        if (ProjMixer_IsBusRoutedToMaster(p, bus)) {
            // The square also has to fit the row's height, and | 1 makes its side odd so that it
            // has a middle pixel. With B - T at 50 and v at 58, 48 becomes 49. With R at 300, the
            // centre is 271 and the square spans 247 to 296.
            const LONG size = std::max<LONG>(0, std::min(B - T - 2, v)) | 1;
            const LONG centre = R - v / 2;
            h->pan = {centre - size / 2, T + 1, centre - size / 2 + size, T + 1 + size};
            if (h->panControl) PanInst_Move(h->panControl, &h->pan);
        } else {
            h->pan = {R, T, R, T};
        }
        // Taken off whether or not this bus has a control, so that the buttons of different rows
        // line up.
        R -= std::max<LONG>(v, 0);
    } else {
        h->pan = {R, T, R, T};
    }
    const LONG R5 = R;
    LONG sz = 0;
    // E becomes the right edge still free for the next item, and sz the button size, where 0
    // leaves the FX button without width.
    LONG E = TlPane_LayoutSoloMute(h, R, X, S, T, &sz);
    const bool automatable = Envelope_BusHasAutomatableFx(bus) != 0;
    if (surroundMaster) {
        // The master of a surround project gets neither an FX nor an output button.
        h->fx = {E, T, E, T};
    } else {
        // With E at 200 and sz at 15, automatable FX give a button from 175 to 200, and E moves to
        // 161 after the gap of 14. Without them it runs from 185 to 200 and E becomes 171.
        h->fx = {E - sz - (automatable && sz ? 10 : 0), T, E, T + sz};
        E -= sz + (automatable && sz ? 10 : 0) + 14;
    }
    E = TlPane_LayoutOutput(h, !surroundMaster && TrackList_HasOutputChoice(p, bus), E, X, sz, T);
    // Centres the name, which is two pixels taller than the font, on the button row: S 20 and Fh
    // 13 give an offset of 2.
    const LONG nameTop = T + (S - Fh - 2) / 2;
    // With no room left the name shrinks to zero width instead of turning inside out.
    h->name = {X, nameTop, std::max(X, E), nameTop + Fh + 2};
    h->faderLabel = h->fader = RECT{};
    const LONG T2 = T + S + 2;
    // This strip lies under the buttons and shows only if its whole height fits in the row, so a
    // low row leaves it empty.
    h->fxAutomation = automatable && T2 + S <= B ? RECT{h->icon.right, T2, R5, T2 + S} : RECT{};
}

// Paints one row from the rectangles TrackList_LayoutBusHeader left behind; the layout has to be
// current before this runs.
void TrackList_DrawBusHeader(TrackViewWnd* view, LONG row, HDC dc, const RECT*) {
    TrackListState* s = TrackList_State(view);
    TrackViewBusLane* l = Layout(view, row);
    TrackViewBusClient* c = TrackView_GetBusViewClient(view, row);
    IKWMixerIn* bus = TrackView_GetBus(view, row);
    TrackHeader* h = l ? l->header : nullptr;
    if (!s || !h || !c || !bus || l->row.bottom <= l->row.top) return;
    tKWPROJECT* p = ProjectOf(view);
    const TrackViewPane& pane = view->trackListPane;
    // The pressed code does not say which row it belongs to, so only the hovered row may show it.
    // Bits 16 to 19 of hitCode hold the pane.
    const bool hotRow = view->busHoverRow == row && ((view->hitCode >> 16) & 0xF) == KWTV_PANE_TRACKLIST;
    const DWORD pressed = hotRow ? s->pressedCode : 0;
    RECT frame = {pane.rect.left + 1, l->row.top, pane.rect.right - KWTL_PANE_SPLITTER - 1, l->row.bottom};
    HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    FillRect(dc, &frame, face);
    DeleteObject(face);
    TrackList_DrawKindIcon(dc, POINT{h->icon.left + 1, h->icon.top + 1}, bus, bus->GetKind());
    // A line under the icon marks the focused row while the bus area has the focus.
    if (row == view->busFocusRow && view->busAreaFocus) {
        HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNTEXT));
        HGDIOBJ old = SelectObject(dc, pen);
        MoveToEx(dc, h->icon.left, h->icon.bottom, nullptr);
        LineTo(dc, h->icon.right, h->icon.bottom);
        SelectObject(dc, old);
        DeleteObject(pen);
    }
    const bool maximised = view->busRowMaximised != 0;
    // While a row is maximised the restore sign moves to the maximise button, even if this row is
    // flagged as minimised. The hit test picks its tips by the same rule.
    DrawCaption(dc, h->minimize, (c->minimized & 1) && !maximised ? DFCS_CAPTIONRESTORE : DFCS_CAPTIONMIN);
    DrawCaption(dc, h->maximize, maximised ? DFCS_CAPTIONRESTORE : DFCS_CAPTIONMAX);
    HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(100));
    const int bk = SetBkMode(dc, TRANSPARENT);
    // IsMuted and IsSolo answer with an HRESULT, and S_OK is 0, so they are compared rather than
    // used as truth values.
    DrawButton(dc, h->mute, "M", bus->IsMuted() == S_OK || pressed == 213);
    DrawButton(dc, h->solo, "S", bus->IsSolo() == S_OK || pressed == 214);
    if (!Empty(h->output)) {
        LONG set = 0;
        const LONG image = TrackList_GetOutputButtonImage(p, bus, &set);
        if (image >= 0) {
            // Image 0 reads A, image 2 reads C and the master image M; a negative image draws no
            // button.
            char out[4] = {image == KWTL_IMAGE_MASTER ? 'M' : static_cast<char>('A' + image), 0};
            DrawButton(dc, h->output, out, pressed == 216 || (h->flags & KWTH_OUTPUTMENUOPEN));
        }
    }
    if (!Empty(h->fx)) {
        const bool automatable = Envelope_BusHasAutomatableFx(bus) != 0;
        DrawButton(dc, h->fx, automatable ? "FX" : "fx",
                   pressed == 218 || (h->flags & (KWTH_FXBUTTONPRESSED | KWTH_FXAUTOMENUOPEN)));
    }
    if (h->panControl) {
        PanInst_Draw(h->panControl, dc);
    } else if (!Empty(h->pan) && Panner_IsBusLfeOnly(bus)) {
        RECT r = h->pan;
        DrawTextA(dc, "LFE", 3, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    SetBkMode(dc, bk);
    if (!Empty(h->name)) {
        char name[128];
        // Works on a copy, so that shortening the text to fit leaves the bus's own name whole.
        KwStrCopyN(name, c->name[0] ? c->name : Text(1185), sizeof name);
        KwCalcStringEllipsis(dc, name, sizeof name, h->name.right - h->name.left - 2);
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        RECT r = h->name;
        ExtTextOutA(dc, r.left + 2, r.top + 1, ETO_OPAQUE | ETO_CLIPPED, &r, name, static_cast<UINT>(std::strlen(name)),
                    nullptr);
    }
    SelectObject(dc, oldFont);
    DrawEdge(dc, &frame, BDR_RAISEDINNER, BF_RECT);
}

// Brings the layout of all rows up to date, then paints those that show. The hit test relies on
// the rectangles left here.
void TrackList_DrawBusHeaders(TrackViewWnd* view, HDC dc, const RECT* clip) {
    const TrackViewPane& bus = view->busAreaPane.pane;
    const LONG n = TrackView_GetBusCount(view);
    if (bus.height <= 0 || n <= 0) return;
    TrackView_LayoutBusRows(view);
    for (LONG row = 0; row < n; ++row) {
        const BusHeaderRow ref = {view, row};
        // The control must exist before the layout, which moves it to its place; the other order
        // would leave a new control where it was created.
        TrackList_UpdateBusSurroundPan(&ref);
        TrackList_LayoutBusHeader(view, row);
    }
    const TrackViewPane& pane = view->trackListPane;
    // The project's tempo row keeps its place at the list's bottom.
    LONG bottom = bus.rect.bottom;
    if (const TrackListState* s = TrackList_State(view))
        for (const RECT* r : {&s->tempoText, &s->bottomArea})
            if (!Empty(*r)) bottom = std::min<LONG>(bottom, r->top - 1);
    const int saved = SaveDC(dc);
    // Keeps partly scrolled rows from painting over the area's top splitter, the list's own
    // splitter or the tempo row.
    IntersectClipRect(dc, pane.rect.left, bus.rect.top + KWBUS_SPLITTER, pane.rect.right - KWTL_PANE_SPLITTER, bottom);
    for (LONG row = std::max<LONG>(view->busFirstRow, 0); row < n; ++row) {
        const TrackViewBusLane* l = Layout(view, row);
        if (!l) continue;
        // Rows run from top to bottom, so the first one below the clip ends the loop, while those
        // above it are just skipped.
        if (clip && l->row.top >= clip->bottom) break;
        if (clip && l->row.bottom <= clip->top) continue;
        TrackList_DrawBusHeader(view, row, dc, clip);
    }
    // The clip has to go before the frame is drawn, as the frame's edge lies partly outside it.
    RestoreDC(dc, saved);
    RECT edge = {pane.rect.left, bus.rect.top + 5, pane.rect.right - 6, bottom};
    DrawEdge(dc, &edge, EDGE_SUNKEN, BF_RECT);
}

// The 2 pixels above the area belong to it because the hit test counts them as its top edge. The
// list's right 8 pixels are left out.
BOOL TrackList_InBusHeaders(TrackViewWnd* view, TrackViewPane* pane, int x, int y) {
    const TrackViewPane& bus = view->busAreaPane.pane;
    return bus.height > 0 && y >= bus.rect.top - 2 && y < bus.rect.bottom && x < pane->rect.right - 8;
}

// The hit test sets the flag and does not clear it, so a hit elsewhere in the list has to be
// reported through this call.
void TrackList_ForgetBusHeaderHit() {
    g_lastHitOnBuses = false;
}

// A height drag keeps the mouse here even after a hit test elsewhere has cleared the flag. With
// the area closed the headers claim nothing.
BOOL TrackList_BusHeadersOwnMouse(TrackViewWnd* view) {
    if (view->busAreaPane.pane.height <= 0) return FALSE;
    return g_lastHitOnBuses || view->dragKind == kAreaPending || view->dragKind == kAreaDrag ||
           view->dragKind == kRowPending || view->dragKind == kRowDrag;
}

// Besides returning the code, this renews the hovered row and bus, the hit item and the tip.
// Callers read those right after it, so it is not a plain query.
DWORD TrackList_BusHeaderHitTest(TrackViewWnd* view, TrackViewPane*, int x, int y, const void*) {
    TrackListState* s = TrackList_State(view);
    g_lastHitOnBuses = true;
    view->busHoverRow = -1;
    view->busHoverBus = nullptr;
    view->hit = {-2, nullptr, -1, nullptr, -1};
    const TrackViewPane& area = view->busAreaPane.pane;
    const char* tip = "";
    RECT item{};
    DWORD code = KWTL_BUSHIT_ROW;
    // The band is 8 pixels high: with the area's top at 500 it covers y 498 to 505. It is tested
    // before any row.
    if (y >= area.rect.top - 2 && y <= area.rect.top + 5) {
        code = KWTL_BUSHIT_TOPEDGE;
    } else {
        const LONG row = TrackView_BusRowAtY(view, y);
        IKWMixerIn* bus = row >= 0 ? TrackView_GetBus(view, row) : nullptr;
        if (bus) {
            view->busHoverRow = row;
            view->busHoverBus = bus;
        }
        TrackViewBusClient* c = TrackView_GetBusViewClient(view, row);
        TrackViewBusLane* l = bus && c ? Layout(view, row) : nullptr;
        TrackHeader* h = l ? l->header : nullptr;
        if (h) {
            const bool maximised = view->busRowMaximised != 0;
            const LONG kind = bus->GetKind();
            // The row's lower edge takes 5 pixels and comes before the items, which it would
            // otherwise lose to. A maximised row cannot be dragged, so there the band counts as
            // plain row.
            if (y >= l->row.bottom - 2 && y <= l->row.bottom + 2) {
                code = maximised ? KWTL_BUSHIT_ROW : KWTL_BUSHIT_BOTTOMEDGE;
            } else if (In(h->name, x, y)) {
                code = KWTL_BUSHIT_NAME, tip = Text(1393), item = h->name;
            } else if (In(h->icon, x, y)) {
                code = IconCode(kind), tip = c->name[0] ? c->name : Text(1185), item = h->icon;
            } else if (In(h->pan, x, y)) {
                code = 219, tip = Text(1397), item = h->pan;
            } else if (In(h->mute, x, y)) {
                code = 213, tip = Text(1395), item = h->mute;
            } else if (In(h->solo, x, y)) {
                code = 214, tip = Text(1396), item = h->solo;
            } else if (In(h->minimize, x, y)) {
                code = 209, tip = Text((c->minimized & 1) && !maximised ? 1399 : 1400), item = h->minimize;
            } else if (In(h->maximize, x, y)) {
                code = 210, tip = Text(maximised ? 1399 : 1401), item = h->maximize;
            } else if (In(h->output, x, y)) {
                code = 216, tip = Text(1428), item = h->output;
            } else if (In(h->fx, x, y)) {
                code = 218, tip = Text(FxTip(kind)), item = h->fx;
            }
        }
    }
    if (s) s->hitItem = item;
    if (tip[0]) {
        KwStrCopyN(view->tipText, tip, sizeof view->tipText);
        view->stateFlags |= KWTV_TIPWANTED | KWTV_TIPCHANGED;
    } else if (s && s->trackingTip) {
        TrackView_CancelTooltip(view);
        s->trackingTip = FALSE;
        view->stateFlags &= ~KWTV_TIPSHOWN;
    }
    return code;
}

LRESULT TrackList_BusHeaderMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM keys, LPARAM position) {
    // The casts to short keep the sign: with the capture held the pointer may be left of or above
    // the window, and 0xFFFB must read as -5.
    const int x = static_cast<short>(LOWORD(position));
    const int y = static_cast<short>(HIWORD(position));
    const DWORD hot = view->hitCode & 0xFFFF;
    // Over a pan control the mouse goes straight to that control, unless a header drag is running.
    // Context menu and cancel messages still take the normal way below.
    if (hot == 219 && msg != WM_CONTEXTMENU && msg != WM_CANCELMODE && view->dragKind == kIdle) {
        TrackHeader* h = Header(view, view->busHoverRow);
        if (h && h->panControl) {
            tKWPROJECT* p = ProjectOf(view);
            if (msg == WM_RBUTTONDOWN && !(keys & MK_LBUTTON)) {
                if (ProjMixer_IsBusRoutedToMaster(p, view->busHoverBus)) {
                    POINT pt = {x, y};
                    if (view->hwnd) ClientToScreen(view->hwnd, &pt);
                    TrackList_PanMenu(p, view->busHoverBus, view->hwnd, pt, &h->pan);
                    Repaint(view, h->pan);
                }
                return 0;
            }
            // A double-click that the control does not use itself becomes command 219 for the bus.
            const LRESULT used = PanInst_Message(h->panControl, msg, keys, position);
            if (msg == WM_LBUTTONDBLCLK && !used) TrackView_BusCommand(view, pane, 219, 0, view->busHoverBus);
            return 0;
        }
    }
    switch (msg) {
    case WM_CANCELMODE:
        CancelMode(view);
        return 0;
    case WM_CONTEXTMENU:
        ContextMenu(view, pane);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        LeftDown(view, pane, msg, keys, x, y);
        return 0;
    case WM_MOUSEMOVE:
        if (!view->hwnd || GetCapture() == view->hwnd) MouseMove(view, pane, keys, x, y);
        return 0;
    case WM_LBUTTONUP:
        LeftUp(view, pane, x, y);
        return 0;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
        // A right press is ignored while the left button is busy, so it cannot replace the running
        // drag state.
        if (view->dragKind != kIdle || (keys & MK_LBUTTON)) return 0;
        view->pressX = x;
        view->pressY = y;
        // Renews the hovered row before FocusRow uses it, so that the menu opens for the row under
        // the pointer.
        TrackList_BusHeaderHitTest(view, pane, x, y, nullptr);
        FocusRow(view, view->busHoverRow);
        view->dragKind = kPressed;
        if (view->hwnd) SetCapture(view->hwnd);
        return 0;
    case WM_RBUTTONUP: {
        if (keys & MK_LBUTTON) return 0;
        // The menu opens only if the right press was taken here too. The drag ends first, so the
        // capture is free before the menu takes over the mouse.
        const bool menu = view->dragKind == kPressed;
        EndDrag(view);
        if (menu) TrackView_PaneContextMenu(view, x, y, kPaneBits, 1);
        return 0;
    }
    default:
        return 0;
    }
}

// Returns 1 for the keys it uses and 0 for other key presses and key releases.
int TrackList_BusHeaderKeys(void*, TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM key, LPARAM flags) {
    if (msg == WM_KEYUP) return 0;
    if (msg != WM_KEYDOWN) return 1;
    const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    const bool alt = (GetKeyState(VK_MENU) & 0x8000) != 0;
    IKWMixerIn* bus = TrackView_GetBus(view, view->busFocusRow);
    switch (key) {
    case VK_TAB:
        // Shift+Tab moves the focus to the bus area's own pane; Tab alone takes it off the buses.
        if (shift) {
            TrackView_SetFocusPane(view, KWTV_PANE_BUSAREA);
        } else {
            TrackView_SetBusAreaFocus(view, 0);
            TrackView_Invalidate(view, 0x7FFF);
        }
        return 1;
    case VK_UP:
    case VK_DOWN:
        // Ctrl+Shift zooms the row heights, with Alt passed on as a further choice; otherwise the
        // arrows move the focused row.
        if (ctrl && shift)
            TrackView_ZoomBusRowHeights(view, key == VK_UP ? 1 : -1, alt);
        else
            TrackView_MoveBusFocus(view, key == VK_UP ? -1 : 1);
        return 1;
    case VK_DELETE:
        TrackView_BusCommand(view, pane, 40598, 0, bus);
        return 1;
    case VK_F2:
        TrackView_BusCommand(view, pane, KWTL_BUSHIT_NAME, 0, bus);
        return 1;
    default:
        // Digits 1 to 9 of the number pad, but not 0, go to the focused row's pan control. They
        // count as used even when the row has none.
        if (key > VK_NUMPAD0 && key <= VK_NUMPAD0 + 9) {
            TrackHeader* h = Header(view, view->busFocusRow);
            if (h && h->panControl) PanInst_Message(h->panControl, msg, key, flags);
            return 1;
        }
        return 0;
    }
}
