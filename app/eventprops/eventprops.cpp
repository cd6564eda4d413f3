// The event properties pane (eventprops.h): the pane's descriptor, its header and placeholder
// texts, the page with its three value fields and the fast fade box, and the selection it
// follows. UI thread.
#include "app/eventprops/eventprops.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/chrome/chromeshell.h"
#include "app/chrome/dock.h"
#include "app/project/model/modeltypes.h"
#include "app/tracklist/props/eventedits.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvtransport.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/controls/spinner.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/numparse.h"
#include "kernel/foundation/printf.h"
#include "platform/dialog.h"
#include "platform/gdi.h"

namespace {

constexpr DWORD kPaneFlags = 0x10301;
constexpr UINT kMsgFitPane = 1565;
constexpr UINT kTextTitle = 1966, kTextMultiple = 1967, kTextNone = 1968;
constexpr UINT kTextOffsetSamples = 1969, kTextOffsetTicks = 1970;
constexpr UINT kIdFastFade = 1135;
constexpr UINT kIdCancel = 2;
constexpr int kSbEndScroll = 8, kSbEditDone = 9;

EventPropsPane* g_pane = nullptr;

// One value field of the page: label, edit and spinner.
enum FieldKind { kOffset, kPitch, kRate, kFieldCount };
struct Field {
    UINT label, edit, spin;
};
constexpr Field kFields[kFieldCount] = {{1615, 1611, 1612}, {1638, 1613, 1614}, {1637, 1597, 1598}};

bool IsMidi(const EventPropsPane* s) {
    return s->track && s->track->kind == KWTRACK_MIDI;
}

// Thousandths shown with three decimals: the audio transpose and the rate.
bool InThousandths(const EventPropsPane* s, int field) {
    return field == kRate || (field == kPitch && !IsMidi(s));
}

EventPropsValue ValueOf(const EventPropsPane* s, int field) {
    switch (field) {
        case kOffset: return EventProps_OffsetValue(s->event);
        case kPitch: return EventProps_PitchValue(s->event);
        default: return EventProps_RateValue(s->event);
    }
}

void Steps(const EventPropsPane* s, int field, int* line, int* page) {
    if (field == kOffset) {
        *line = 1;
        *page = 10000;
    } else if (field == kPitch) {
        *line = IsMidi(s) ? 1 : 1000;
        *page = IsMidi(s) ? 4 : 4000;
    } else {
        *line = 1;
        *page = 1000;
    }
}

int ToInt(LONGLONG v) {
    return int(std::clamp<LONGLONG>(v, INT_MIN, INT_MAX));
}

void ShowValue(EventPropsPane* s, int field, LONGLONG value) {
    char text[64];
    KwPrintFN(text, sizeof text, InThousandths(s, field) ? "%.3z" : "$d", ToInt(value));
    SetDlgItemTextA(s->page, int(kFields[field].edit), text);
    SendDlgItemMessageA(s->page, int(kFields[field].spin), KWCM_SETPOS, TRUE, ToInt(value));
}

// The typed text of a field in its control's unit (thousandths for the three-decimal fields),
// held to the range; the current value when nothing readable was typed.
LONGLONG TypedValue(EventPropsPane* s, int field) {
    const EventPropsValue now = ValueOf(s, field);
    char text[64] = "";
    GetDlgItemTextA(s->page, int(kFields[field].edit), text, sizeof text);
    const double scale = InThousandths(s, field) ? 1000.0 : 1.0;
    const char* end = nullptr;
    const double typed = KwTextToDoubleTokenEx(text, double(now.value) / scale, double(now.low) / scale,
                                               double(now.high) / scale, &end);
    return std::clamp<LONGLONG>(std::llround(typed * scale), now.low, now.high);
}

void EnableControl(HWND page, UINT id, bool on) {
    EnableWindow(GetDlgItem(page, int(id)), on ? TRUE : FALSE);
}
void ShowControl(HWND page, UINT id, bool on) {
    ShowWindow(GetDlgItem(page, int(id)), on ? SW_SHOW : SW_HIDE);
}

// The page's controls for the selected event: every control with `full` (enabled states,
// labels, ranges), else only the values the spinners do not hold yet.
void FillPage(EventPropsPane* s, bool full) {
    HWND page = s->page;
    if (!page) return;
    const EventPropsShown shown = EventProps_WhatIsShown(s->event);
    if (full) {
        const bool any = s->event != nullptr;
        const bool enabled[kFieldCount] = {any && shown.offset != FALSE, any && shown.transpose != FALSE, any};
        for (int f = 0; f < kFieldCount; ++f) {
            EnableControl(page, kFields[f].label, enabled[f]);
            EnableControl(page, kFields[f].edit, enabled[f]);
            EnableControl(page, kFields[f].spin, enabled[f]);
        }
        EnableControl(page, kIdFastFade, any);
        for (UINT id : {kFields[kRate].label, kFields[kRate].edit, kFields[kRate].spin}) ShowControl(page, id, shown.rate);
        ShowControl(page, kIdFastFade, !shown.midi);
        SetDlgItemTextA(page, int(kFields[kOffset].label), App_GetString(shown.midi ? kTextOffsetTicks : kTextOffsetSamples));
        CheckDlgButton(page, int(kIdFastFade), EventProps_HasFastFade(s->event) ? BST_CHECKED : BST_UNCHECKED);
        if (!any) return;
    }
    if (!s->event) return;
    for (int f = 0; f < kFieldCount; ++f) {
        const EventPropsValue v = ValueOf(s, f);
        HWND spin = GetDlgItem(page, int(kFields[f].spin));
        if (full) {
            SendMessageA(spin, KWCM_SETRANGEMIN, FALSE, ToInt(v.low));
            SendMessageA(spin, KWCM_SETRANGEMAX, FALSE, ToInt(v.high));
        } else if (SendMessageA(spin, KWCM_GETPOS, 0, 0) == ToInt(v.value)) {
            continue;
        }
        ShowValue(s, f, v.value);
    }
    if (!full) CheckDlgButton(page, int(kIdFastFade), EventProps_HasFastFade(s->event) ? BST_CHECKED : BST_UNCHECKED);
}

// The page below the header bar, shown while an event is selected.
void LayoutPage(EventPropsPane* s) {
    if (!s->page || !s->window) return;
    RECT client{};
    GetClientRect(s->window, &client);
    const int top = Dock_HeaderBarHeight(0);
    SetWindowPos(s->page, nullptr, 0, top, client.right, std::max(0, int(client.bottom) - top),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(s->page, s->event ? SW_SHOWNA : SW_HIDE);
}

void Close() {
    if (g_pane) Dock_DestroyPane(g_pane->pane);
}

// A spinner's report: typed text at the end of an edit, a step otherwise; then the event's edit.
void OnSpin(EventPropsPane* s, UINT message, int code, HWND spin) {
    if (!s->event) return;
    int field = -1;
    for (int f = 0; f < kFieldCount; ++f)
        if (GetDlgItem(s->page, int(kFields[f].spin)) == spin) field = f;
    if (field < 0) return;
    LONGLONG value = ValueOf(s, field).value;
    if (code == kSbEndScroll || code == kSbEditDone) value = TypedValue(s, field);
    int line = 1, page = 1;
    Steps(s, field, &line, &page);
    value = Spinner_DefScrollProc(message, code, spin, line, page, ToInt(value));
    switch (field) {
        case kOffset: EventProps_ChangeStartOffset(s->event, value); break;
        case kPitch: EventProps_ChangePitch(s->event, value); break;
        default: EventProps_ChangeRate(s->event, value); break;
    }
    // What the event holds now, also when the edit was refused or held to the range.
    ShowValue(s, field, ValueOf(s, field).value);
    FillPage(s, false);
}

INT_PTR CALLBACK PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    EventPropsPane* s = g_pane && g_pane->page == page ? g_pane : nullptr;
    switch (message) {
        case WM_INITDIALOG:
            for (const Field& f : kFields)
                SendDlgItemMessageA(page, int(f.spin), KWSPM_SETBUDDY, WPARAM(GetDlgItem(page, int(f.edit))), 16);
            return FALSE;
        case WM_COMMAND: {
            if (!s) return FALSE;
            const UINT id = LOWORD(wParam);
            if (id == kIdCancel) {
                Close();
                return TRUE;
            }
            if (id == kIdFastFade && HIWORD(wParam) == BN_CLICKED && s->event) {
                EventProps_SetFastFade(s->event, IsDlgButtonChecked(page, int(id)) == BST_CHECKED);
                FillPage(s, false);
                return TRUE;
            }
            return FALSE;
        }
        case WM_VSCROLL:
        case WM_HSCROLL:
            if (s && lParam) OnSpin(s, message, LOWORD(wParam), reinterpret_cast<HWND>(lParam));
            return TRUE;
        case WM_MENUSELECT:
            if (Chrome_Frame()) SendMessageA(Chrome_Frame(), message, wParam, lParam);
            return TRUE;
        default: return FALSE;
    }
}

void MakePage(EventPropsPane* s) {
    if (s->page || !s->window) return;
    s->page = KwCreateDialogParam(Chrome_Lang(), MAKEINTRESOURCEA(kEventPropsPage), s->window, PageProc, 0);
    if (!s->page) return;
    GetClientRect(s->page, &s->pageRect);
    // The first fill runs with the record known to the page.
    LayoutPage(s);
}

void Paint(EventPropsPane* s) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(s->window, &ps);
    RECT client{};
    GetClientRect(s->window, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    RECT label{};
    Dock_LayoutHeaderBar(s->pane, nullptr, nullptr, nullptr, &label, nullptr, kHeaderNoCombo);
    Dock_DrawHeaderText(s->pane, dc, nullptr, nullptr, nullptr, &label, App_GetString(kTextTitle),
                        s->track && s->track->name ? s->track->name : "", nullptr);
    if (!s->event) Dock_DrawPlaceholderText(s->pane, dc, App_GetString(s->multiple ? kTextMultiple : kTextNone));
    EndPaint(s->window, &ps);
}

HRESULT PaneCreate(const PaneDescriptor*, PaneRecord* pane, WINDOWPLACEMENT* placement, LPARAM) {
    auto* s = static_cast<EventPropsPane*>(Pane_Extra(pane));
    *s = EventPropsPane{};
    s->pane = pane;
    g_pane = s;
    if (placement) Dock_LoadPanePlacement(pane, kEventPropsPlacement, placement);
    return S_OK;
}

// The pane's window, handed over when made and again when it docks or floats: the page moves
// along before the old window goes.
void PaneAttach(PaneRecord* pane, HWND window) {
    auto* s = static_cast<EventPropsPane*>(Pane_Extra(pane));
    s->window = window;
    if (!window) {
        if (s->page && IsWindow(s->page)) DestroyWindow(s->page);
        s->page = nullptr;
        return;
    }
    if (s->page) {
        SetParent(s->page, window);
        LayoutPage(s);
        return;
    }
    EventProps_Refresh(TRUE);
}

void PaneDestroy(PaneRecord* pane) {
    auto* s = static_cast<EventPropsPane*>(Pane_Extra(pane));
    Dock_SavePanePlacement(pane, kEventPropsPlacement);
    if (s->page && IsWindow(s->page)) DestroyWindow(s->page);
    s->page = nullptr;
    if (g_pane == s) g_pane = nullptr;
}

const PaneDescriptor kEventPropsPane = {
    EventProps_WndProc,
    PaneAttach,
    PaneCreate,
    PaneDestroy,
    nullptr,
    nullptr,
    nullptr,
    [](PaneRecord*, DWORD ui, DWORD project) { EventProps_OnUiChange(ui, project); },
    nullptr};

}  // namespace

EventPropsPane* EventProps_GetPane() {
    return g_pane;
}

namespace {

// The page becomes the program's active modeless dialog (so Tab and Esc work in it) with the
// keyboard in its first field. A floating pane's window is a child of the float window, which
// is the one activated: the pane takes the keyboard when it is shown and when it gets the focus.
void TakeKeyboard(EventPropsPane* s) {
    if (!s || !s->page || !IsWindowVisible(s->page)) return;
    Chrome_Shell().setActiveDialog(s->page);
    SendMessageA(s->page, WM_NEXTDLGCTL, WPARAM(GetDlgItem(s->page, int(kFields[kOffset].edit))), TRUE);
}

}  // namespace

BOOL EventProps_ShowPane(void*, BOOL destroy) {
    if (g_pane) {
        if (destroy) {
            Close();
            return FALSE;
        }
        Dock_ActivatePane(g_pane->pane);
        TakeKeyboard(g_pane);
        return TRUE;
    }
    PaneRecord* pane = Dock_CreatePane(kPaneFlags, 0, &kEventPropsPane, App_GetString(kTextTitle), nullptr,
                                       kEventPropsPaneId, sizeof(EventPropsPane), 0);
    if (!pane) return FALSE;
    Dock_ActivatePane(pane);
    TakeKeyboard(g_pane);
    return g_pane ? TRUE : FALSE;
}

void EventProps_Refresh(BOOL full) {
    EventPropsPane* s = g_pane;
    if (!s || !s->window) return;
    TrackViewWnd* view = TrackView_GetMainView();
    const LONG count = view ? TvEdit_CountSelectedEvents(view) : 0;
    tKWEVENT* event = count == 1 ? static_cast<tKWEVENT*>(KwList_Word(TrackView_GetSelectedEvents(view), 0)) : nullptr;
    tKWTRACK* track = event ? event->track : nullptr;
    // Only audio and MIDI events have a page.
    if (track && track->kind != KWTRACK_AUDIO && track->kind != KWTRACK_MIDI) event = nullptr, track = nullptr;
    const bool changed = event != s->event || track != s->track || (count > 1) != (s->multiple != FALSE);
    s->event = event;
    s->track = track;
    s->multiple = count > 1 ? TRUE : FALSE;
    // Filling the page ends the undo history's run of steps, also when the steps kept the
    // same event selected and only its values are filled again.
    EventProps_EditGuard = FALSE;
    if (!changed && !full) {
        FillPage(s, false);
        return;
    }
    if (event) MakePage(s);
    FillPage(s, true);
    LayoutPage(s);
    if (!event && !full && Prefs_Get()->autoHideEventProperties) Close();
}

void EventProps_OnUiChange(DWORD a, DWORD b) {
    EventPropsPane* s = g_pane;
    if (!s) return;
    // The main view's selection announces itself with the toolbar bit of the UI word.
    if (!(a & (0x20 | 0x100 | kUiToolbar)) && !(b & (0x4A00000 | 0xE))) return;
    const bool full = (a & 0x100) || (b & 0x8) || (b & 0x4000000);
    tKWEVENT* before = s->event;
    const BOOL multipleBefore = s->multiple;
    EventProps_Refresh(full ? TRUE : FALSE);
    s = g_pane;  // auto hide may have closed it
    if (s && s->window && (full || s->event != before || s->multiple != multipleBefore))
        InvalidateRect(s->window, nullptr, TRUE);
}

LRESULT EventProps_WndProc(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND window = pane->window;
    LRESULT handled = 0;
    if (window && Chrome_Shell().handleMenuMessage(window, message, wParam, lParam, &handled)) return handled;
    auto* s = static_cast<EventPropsPane*>(Pane_Extra(pane));
    switch (message) {
        case WM_PAINT:
            if (!s->window) break;
            Paint(s);
            return 0;
        case WM_ERASEBKGND: return 1;
        case WM_SIZE: {
            LayoutPage(s);
            InvalidateRect(window, nullptr, TRUE);
            // A floating pane too small to use takes the page's size.
            if ((pane->flags & kPaneKindMask) == kPaneFloating && (LOWORD(lParam) < 20 || HIWORD(lParam) < 20))
                PostMessageA(window, kMsgFitPane, 0, 0);
            break;
        }
        case kMsgFitPane:
            if (s->page)
                Dock_SetPaneClientSize(pane, SIZE{s->pageRect.right - s->pageRect.left,
                                                  s->pageRect.bottom - s->pageRect.top + Dock_HeaderBarHeight(0)});
            return 0;
        case WM_ACTIVATE:
            if (LOWORD(wParam) != WA_INACTIVE) TakeKeyboard(s);
            break;
        case WM_SETFOCUS:
            TakeKeyboard(s);
            return 0;
        default: break;
    }
    return window ? DefWindowProcA(window, message, wParam, lParam) : 0;
}
