// The project's tempo, key and time signature under the track headers: the bottom row's layout
// and drawing, the tempo slider (one undo step per drag; while the transport runs only the
// default position is written), the typed tempo, and the refresh when the edit position or
// the tempo map changes. Main view only. UI thread.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/base/prefs.h"
#include "app/project/model/musictext.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/pane/tlprivate.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvtempobar.h"
#include "kernel/foundation/numparse.h"
#include "kernel/foundation/uilook.h"
#include "platform/gdi.h"

namespace {

// Shows and edits the tempo, key and time signature in force at the view's edit position. The
// slider's callback and the typed text both convert BPM to the stored tempo, 60000000 / BPM, and
// hand it to TlPane_WriteTempoEntry; the refresh then compares the map with the values last shown.
// Painting creates the slider if needed and recomputes the layout, whose rectangles in
// TrackListState also serve the in-place edit and the repaints. An empty rectangle there means the
// field is not shown. g_drag carries a slider drag's state from one callback to the next.
constexpr DWORD kSliderStyle = 1548;
constexpr LONG kUndoTempo = 19;
constexpr UINT kTempoEditId = 41606;
constexpr int kFont = 100;
constexpr LONG kNoRowHeight = 32;  // a bottom row this high or lower shows nothing
constexpr LONG kKeyButton = 23;
constexpr LONG kMinSlider = 35;
constexpr DWORD kUiTempoFields = 0x4000;
constexpr UINT kKeyMenu = 934;
constexpr UINT kTimeSigMenu = 5303;
constexpr LONG kFirstKey = 48;           // C; the keys run to B (59)
constexpr UINT kKeyCommandBase = 41758;  // + key: 41806..41817
constexpr UINT kKeyNone = 41805;
constexpr UINT kTimeSigFirstCommand = 50855;
constexpr UINT kTimeSigDialog = 50875;

// Scroll codes of the slider.
constexpr int kCodeRelease = 4;
constexpr int kCodeEnd = 8;
constexpr int kCodeDragStart = 9;

struct TempoDragState {
    // Holds the slider's position at the start of a drag until the first change; -1 afterwards
    // means that the drag has moved.
    LONG lastPosition = -1;
    LONGLONG position = 0;  // where the change began
    bool dragging = false;
    bool ending = false;  // a tempo change is being ended: the write goes to its position
};
TempoDragState g_drag;

tKWPROJECT* TpProject(TrackViewWnd* view) {
    return TlPane_Project(view);
}

DWORD TpTempoAt(TrackViewWnd* view, LONGLONG position) {
    tKWPROJECT* p = TpProject(view);
    return p ? TempoMap_GetTempoAt(&p->tempoMap, position) : 0;
}

// The slider's whole BPM: the BPM rounded to three decimals, then truncated.
LONG TpSliderBpm(DWORD tempo) {
    // The rounding before the truncation matters: 70 BPM is stored as 857143, which divides back
    // to 69.99999 and would otherwise show as 69. A tempo of 0 stands for no project and must not
    // reach the division.
    return tempo ? LONG(std::trunc(TempoMap_BpmOf(tempo))) : 0;
}

void TpRange(TrackViewWnd* view, LONG* low, LONG* high) {
    LONG projectLow = 0, projectHigh = 0;
    tKWPROJECT* p = TpProject(view);
    // On failure both ends become 0, which leaves the preferred range below unchanged. The project
    // can only widen that range: 70 to 200 with a project spanning 60 to 180 gives 60 to 200.
    if (!p || FAILED(TempoMap_GetBpmRange(&p->tempoMap, &projectLow, &projectHigh))) projectLow = projectHigh = 0;
    const AppPrefs* prefs = Prefs_Get();
    const LONG setLow = prefs->minTempo > 0 ? prefs->minTempo : 70;
    const LONG setHigh = prefs->maxTempo > 0 ? prefs->maxTempo : 200;
    *low = projectLow > 0 ? std::min(setLow, projectLow) : setLow;
    *high = std::max(setHigh, projectHigh);
}

SIZE TpFontSize() {
    const SIZE* font = KwGetUIFontSize(kFont);
    return font ? *font : SIZE{7, 13};
}

bool TpRunning(TrackViewWnd* view) {
    return TrackView_IsPlaying(view) != 0;
}

void TpInvalidate(TrackViewWnd* view, const RECT& r) {
    // The window is tested because InvalidateRect with a null handle would invalidate every window
    // on the desktop.
    if (view->hwnd && r.right > r.left) InvalidateRect(view->hwnd, &r, FALSE);
}

// Every header shows (or stops showing) the stretch against its own tempo.
void TpRepaintHeaders(TrackViewWnd* view) {
    TrackListState* s = TrackList_State(view);
    if (s) TpInvalidate(view, s->headerColumn);
}

}  // namespace

void TrackList_SetTempoSliderRange(TrackViewWnd* view, LONG minimum, LONG maximum, LONG def) {
    TrackListState* s = TrackList_State(view);
    if (!s || !s->tempoSlider.owner) return;
    TrackbarInst_Message(&s->tempoSlider, KWCM_SETRANGEMIN, FALSE, minimum);
    TrackbarInst_Message(&s->tempoSlider, KWCM_SETRANGEMAX, FALSE, maximum);
    TrackbarInst_Message(&s->tempoSlider, KWCM_SETDEFPOS, FALSE, def);
    TrackbarInst_Message(&s->tempoSlider, KWTBM_SETVALUEFILL, TRUE, 0);
}

void TrackList_UpdateTempoSliderRange(TrackViewWnd* view, LONG* minimum, LONG* maximum, LONG* def) {
    LONG low = 0, high = 0;
    TpRange(view, &low, &high);
    const double preferred = Prefs_Get()->defaultTempo;
    // A preferred tempo outside the range gives way to the middle of it: 70 to 200 yields 70 + 130
    // / 2 = 135. One inside loses its fraction, so 120.5 becomes 120.
    const LONG d = preferred >= low && preferred <= high ? LONG(preferred) : low + (high - low) / 2;
    if (minimum) *minimum = low;
    if (maximum) *maximum = high;
    if (def) *def = d;
    TrackList_SetTempoSliderRange(view, low, high, d);
}

void TrackList_SyncTempoSlider(TrackViewWnd* view) {
    TrackListState* s = TrackList_State(view);
    if (!s) return;
    // A null owner marks a slider not yet made. It starts with an empty rectangle, since its place
    // is known only once the row has been laid out for painting, and it gets the view as callback
    // data, which TrackList_OnTempoSlider casts back.
    if (!s->tempoSlider.owner) {
        const RECT none{};
        TrackbarInst_Init(&s->tempoSlider, kSliderStyle, &none, view->hwnd, 0, TrackList_OnTempoSlider,
                          reinterpret_cast<LPARAM>(view));
    }
    TrackList_UpdateTempoSliderRange(view, nullptr, nullptr, nullptr);
    // The owner is tested again because it may still be null after the attempt to create the
    // slider.
    if (s->tempoSlider.owner)
        TrackbarInst_Message(&s->tempoSlider, KWCM_SETPOS, TRUE,
                             TpSliderBpm(TpTempoAt(view, TrackView_GetEditPosition(view))));
}

int TrackList_FormatTempoText(TrackViewWnd* view, char* text, int size) {
    // Without a tempo the text is "0.000", which TrackList_ApplyTempoText later reads as no
    // change.
    const DWORD tempo = TpTempoAt(view, TrackView_GetEditPosition(view));
    return std::snprintf(text, size_t(size), "%.3f", tempo ? TempoMap_BpmOf(tempo) : 0.0);
}

void TrackList_RefreshTempoFields(TrackViewWnd* view) {
    TrackListState* s = TrackList_State(view);
    tKWPROJECT* p = TpProject(view);
    if (!s || !p) return;
    const LONGLONG at = TrackView_GetEditPosition(view);
    const LONG bpm = TpSliderBpm(TpTempoAt(view, at));
    const LONG key = TempoMap_GetKeyAt(&p->tempoMap, at);
    const LONG sig = LONG(TempoMap_GetTimeSigAt(&p->tempoMap, at, nullptr));
    bool changed = false;
    // Only whole BPM are compared. Going from 120.2 to 120.4 leaves the slider and the change flag
    // alone, while the unconditional repaint below still updates the decimals.
    if (bpm != s->shownBpm) {
        if (s->tempoSlider.owner) TrackbarInst_Message(&s->tempoSlider, KWCM_SETPOS, FALSE, bpm);
        s->shownBpm = bpm;
        changed = true;
    }
    if (key != s->shownKey || sig != s->shownTimeSig) changed = true;
    s->shownKey = key;
    s->shownTimeSig = sig;
    // The text shows three decimals: repaint whenever the row is there.
    TpInvalidate(view, s->bottomArea);
    if (changed) TlPane_SetUiChanged(kUiTempoFields);
}

HRESULT TrackList_SetTempoFromSlider(TrackViewWnd* view, double bpm) {
    tKWPROJECT* p = TpProject(view);
    if (!p || bpm <= 0) return E_INVALIDARG;
    // Stays -1 without an undo store, which matches no action, so the write then takes the path
    // that passes TRUE.
    LONG top = -1;
    if (tKWUNDOSTORE* store = Project_GetUndoStore(p)) Undo_GetTopActionId(store, &top);
    // The edit position can move with playback during a drag, so the final write goes to where the
    // drag began.
    const LONGLONG at = g_drag.ending ? g_drag.position : TrackView_GetEditPosition(view);
    // Rounded to the nearest whole unit: 120 BPM gives 500000 and 130 BPM gives 461538.
    const DWORD tempo = DWORD(std::lround(60000000.0 / bpm));
    if (top != kUndoTempo) return TlPane_WriteTempoEntry(view, at, tempo, 0, 0, TRUE);
    // One drag is one undo step: the step of its first write holds the map from before the
    // drag, so the later writes record nothing (the model's edits would make steps of their own).
    Undo_Suspend(p, TRUE);
    const HRESULT hr = TlPane_WriteTempoEntry(view, at, tempo, 0, 0, FALSE);
    // Resumed before the result is looked at, so a failed write cannot leave undo recording
    // suspended.
    Undo_Suspend(p, FALSE);
    return hr;
}

LRESULT TrackList_OnTempoSlider(void* bar, UINT, LPARAM data, int code, int) {
    auto* view = reinterpret_cast<TrackViewWnd*>(data);
    TrackListState* s = TrackList_State(view);
    if (!s) return 0;
    auto* slider = static_cast<tKWTRACKBAR*>(bar);
    // The release sets the drag state too, so the last write and refresh below still run under it;
    // the end of this same call clears it again.
    if (code == kCodeDragStart || code == kCodeRelease) {
        s->flags |= KWTL_TEMPODRAG;
        TempoSlider_DragActive = TRUE;
        TpRepaintHeaders(view);
    }
    if (code == kCodeDragStart) {
        // Remembering the starting position keeps a press without movement from writing anything.
        // Starting at 120, a callback at 120 is ignored, 121 is written and sets -1, and a return
        // to 120 is then written as well.
        g_drag.lastPosition = slider->position;
        g_drag.dragging = true;
        g_drag.position = TrackView_GetEditPosition(view);
        TransportUI_BeginTempoChange(g_drag.position);
    }
    const LONG now = TrackbarInst_DefScrollProc(slider, code, 0, 1, 10);
    if (now != g_drag.lastPosition) {
        // While the transport runs only the default position is written.
        if (!TpRunning(view) || g_drag.ending || now == slider->defaultPosition) {
            TrackList_SetTempoFromSlider(view, double(now));
            TrackList_RefreshTempoKeyTimeSig(view);
        }
        g_drag.lastPosition = -1;  // every later position counts as changed
    }
    // The end code counts only while a drag is open. After a release has closed the drag, an end
    // code that follows takes the repaint branch instead of ending the change twice.
    if (code == kCodeRelease || (code == kCodeEnd && g_drag.dragging)) {
        const bool moved = g_drag.lastPosition == -1;
        g_drag.dragging = false;
        if (moved) {
            // Set around the call so that a tempo write made from inside it passes the
            // running-transport test and uses the drag's starting position. It must be cleared
            // straight after, or later writes would go to that old position.
            g_drag.ending = true;
            TransportUI_EndTempoChange();
            g_drag.ending = false;
        }
        s->flags &= ~KWTL_TEMPODRAG;
        TempoSlider_DragActive = FALSE;
        TpRepaintHeaders(view);
    } else if (code != kCodeDragStart) {
        // Header stretch depends on the tempo, so the headers repaint for intermediate codes too,
        // not just at the two ends of a drag.
        TpRepaintHeaders(view);
    }
    return 0;
}

HRESULT TrackList_ApplyTempoText(TrackViewWnd* view, const char* text) {
    const DWORD old = TpTempoAt(view, TrackView_GetEditPosition(view));
    const char* end = nullptr;
    double bpm = text ? KwTextToDoubleToken(text, &end) : 0.0;
    // Nothing read (or 0) keeps the tempo.
    if (!(bpm > 0) || end == text) return S_FALSE;
    LONG low = 0, high = 0;
    TpRange(view, &low, &high);
    // Typed values obey the slider's range: with 70 to 200, typing 500 applies 200, stored as
    // 300000.
    bpm = std::clamp(bpm, double(low), double(high));
    const DWORD tempo = DWORD(std::lround(60000000.0 / bpm));
    // Compared in stored units, so retyping the shown tempo usually ends here, without a tempo
    // change or an undo step.
    if (tempo == old) return S_FALSE;
    TransportUI_BeginTempoChange(TrackView_GetEditPosition(view));
    const HRESULT hr = TlPane_WriteTempoEntry(view, TrackView_GetEditPosition(view), tempo, 0, 0, TRUE);
    TransportUI_EndTempoChange();
    TrackList_RefreshTempoKeyTimeSig(view);
    return hr;
}

HRESULT TrackList_EditTempoText(TrackViewWnd* view) {
    TrackListState* s = TrackList_State(view);
    if (!s) return S_FALSE;
    const SIZE font = TpFontSize();
    char text[41];
    TrackList_FormatTempoText(view, text, sizeof text);
    // One text line high and about eight average characters wide, enough for a tempo such as
    // 9999.999.
    RECT box{s->tempoText.left + 1, s->tempoText.top, s->tempoText.left + 1 + 8 * font.cx + 2,
             s->tempoText.top + font.cy + 2};
    // Any nonzero result drops the typed text and keeps the tempo.
    if (TrackView_EditTextInPlace(view, kTempoEditId, &box, kFont, text, sizeof text) != 0) return S_FALSE;
    const HRESULT hr = TrackList_ApplyTempoText(view, text);
    // Hands the keyboard back to the view once the edit is done, even if the text changed nothing.
    if (view->hwnd) SetFocus(view->hwnd);
    return hr;
}

// Places the fields from right to left: key text, key button, time signature, tempo text, and the
// slider in what remains. With a pane from 0 to 200, a 7 pixel font and a tempo text 49 wide, the
// key text gets 150 to 185, its button 127 to 150, the time signature 101 to 122, the tempo 52 to
// 101 and the slider 3 to 46.
void TrackList_LayoutBottomArea(TrackViewWnd* view, const RECT& pane, LONG trackAreaBottom, HDC dc) {
    TrackListState* s = TrackList_State(view);
    if (!s) return;
    const SIZE font = TpFontSize();
    const LONG W = font.cx, H = font.cy, L = pane.left, R = pane.right, B = pane.bottom;
    // Emptied before the height test, so a row that is too low leaves no stale rectangles behind
    // for drawing or repainting.
    s->tempoText = s->tempoSliderRect = s->keyField = s->keyButton = s->timeSigField = s->bottomArea = RECT{};
    s->keyText = RECT{};
    if (B - trackAreaBottom <= kNoRowHeight) return;
    // Two text lines plus a 2 pixel gap, ending 5 above the pane's bottom; in a low row the top is
    // held 2 below the track area instead.
    const LONG y1 = std::max(trackAreaBottom + 2, B - 5 - 2 * H - 2), y2 = B - 5;
    char widest[32];
    // Measuring a fixed wide number keeps the fields from shifting as the tempo changes. The font
    // has to be in the DC first, because the extent depends on it.
    std::snprintf(widest, sizeof widest, "%.3f", 9999.999);
    SIZE textSize{};
    HGDIOBJ old = SelectObject(dc, KwGetUIFont(kFont));
    GetTextExtentPoint32A(dc, widest, int(std::strlen(widest)), &textSize);
    SelectObject(dc, old);
    const LONG m = 0;  // the skin's corner margin; no skin draws here
    LONG x = R - m - 15;
    // A key field that doesn't fit gets no width, and its button and frame vanish with it; the
    // time signature below follows the same rule.
    const LONG keyWidth = x < 5 * W + L ? 0 : 5 * W;
    s->keyText = RECT{x - keyWidth, y1, x, y2};
    x -= keyWidth;
    s->keyButton = keyWidth ? RECT{x - kKeyButton, y1, x, y2} : RECT{x, y1, x, y2};
    if (keyWidth) x -= kKeyButton;
    x -= 5;
    const LONG sigWidth = x < 3 * W + L ? 0 : 3 * W;
    s->timeSigField = RECT{x - sigWidth, y1, x, y2};
    x -= sigWidth;
    s->tempoText = RECT{x - textSize.cx, y1, x, y2};
    x -= textSize.cx + 4;
    if (keyWidth) {
        s->keyField = RECT{s->keyButton.left - 4, y1 - 1, s->keyText.right + 4, y2 + 1};
        x -= 2;
    }
    const LONG left = L + W / 2 + m;
    const LONG v = x - left;
    // Under the minimum width the slider becomes an empty rectangle, which the drawing code skips.
    s->tempoSliderRect = v < m + kMinSlider ? RECT{left, y1, left, y2} : RECT{left, y1, left + v - m, y2};
    s->bottomArea = RECT{L, keyWidth ? s->keyField.top : y1, R, keyWidth ? s->keyField.bottom : y2};
}

void TrackList_DrawBottomArea(TrackViewWnd* view, TrackViewPane* pane, HDC dc) {
    TrackListState* s = TrackList_State(view);
    if (!s || !pane) return;
    // The first paint makes the slider.
    if (!s->tempoSlider.owner) TrackList_SyncTempoSlider(view);
    // Leaves out the splitter at the pane's right edge, so the fields don't run under it.
    const RECT row{pane->rect.left, pane->rect.top, pane->rect.right - KWTL_PANE_SPLITTER - 1, pane->rect.bottom};
    // Repeated on each paint because measuring the text needs a DC; the rectangles used below are
    // valid only after this call.
    TrackList_LayoutBottomArea(view, row, view->trackArea.pane.rect.bottom, dc);
    if (s->bottomArea.right <= s->bottomArea.left) return;
    HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(kFont));
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    char text[48];
    TrackList_FormatTempoText(view, text, sizeof text);
    RECT r = s->tempoText;
    DrawTextA(dc, text, -1, &r, DT_CENTER | DT_TOP | DT_SINGLELINE);
    r = s->tempoText;
    DrawTextA(dc, "BPM", -1, &r, DT_CENTER | DT_BOTTOM | DT_SINGLELINE);
    if (s->tempoSliderRect.right > s->tempoSliderRect.left) {
        // The slider is windowless here: it has to be moved to the fresh rectangle before it draws
        // itself into the same DC.
        TrackbarInst_Move(&s->tempoSlider, &s->tempoSliderRect);
        TrackbarInst_Draw(&s->tempoSlider, dc);
    }
    tKWPROJECT* p = TpProject(view);
    const LONGLONG at = TrackView_GetEditPosition(view);
    if (s->keyField.right > s->keyField.left && p) {
        RECT k = s->keyField;
        DrawFrameControl(dc, &k, DFC_BUTTON, DFCS_BUTTONPUSH);
        RECT arrow = s->keyButton;
        DrawFrameControl(dc, &arrow, DFC_SCROLL, DFCS_SCROLLDOWN | DFCS_FLAT);
        TempoMap_FormatKey(text, sizeof text, TempoMap_GetKeyAt(&p->tempoMap, at));
        RECT t{s->keyText.left + 2, s->keyText.top, s->keyText.right, s->keyText.bottom};
        DrawTextA(dc, text, -1, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    }
    if (s->timeSigField.right > s->timeSigField.left && p) {
        const DWORD sig = TempoMap_GetTimeSigAt(&p->tempoMap, at, nullptr);
        RECT t = s->timeSigField;
        // The low word is the upper number and the high word the lower one; the rule between them
        // is drawn at half height.
        std::snprintf(text, sizeof text, "%d", int(LOWORD(sig)));
        DrawTextA(dc, text, -1, &t, DT_CENTER | DT_TOP | DT_SINGLELINE);
        t = s->timeSigField;
        std::snprintf(text, sizeof text, "%d", int(HIWORD(sig)));
        DrawTextA(dc, text, -1, &t, DT_CENTER | DT_BOTTOM | DT_SINGLELINE);
        const LONG mid = (s->timeSigField.top + s->timeSigField.bottom) / 2;
        RECT line{s->timeSigField.left + 2, mid, s->timeSigField.right - 2, mid + 1};
        FillRect(dc, &line, GetSysColorBrush(COLOR_BTNTEXT));
    }
    SetBkMode(dc, oldMode);
    SelectObject(dc, oldFont);
}

// The key field's and the time signature field's menus (menus 934 and 5303), the one in force
// radio-checked, shown at the button-down point; the choice runs as a list command.
void TlPane_BottomFieldMenu(TrackViewWnd* view, TrackViewPane* pane, DWORD code) {
    TrackListState* s = TrackList_State(view);
    tKWPROJECT* p = TpProject(view);
    const TrackViewMenuServices* menus = TrackView_GetMenuServices();
    if (!s || !p || !menus || !menus->loadPopup) return;
    const LONGLONG at = TrackView_GetEditPosition(view);
    const bool key = code == kTlKeyField;
    HMENU menu = menus->loadPopup(key ? kKeyMenu : kTimeSigMenu, 0);
    if (menu) {
        if (key) {
            const LONG k = TempoMap_GetKeyAt(&p->tempoMap, at);
            // Keys 48 to 59 map to their own commands, so 50 checks 41758 + 50 = 41808. Any other
            // value checks the "none" item.
            const UINT checked = k >= kFirstKey && k <= kFirstKey + 11 ? UINT(kKeyCommandBase + k) : kKeyNone;
            CheckMenuRadioItem(menu, kKeyNone, kKeyNone + 12, checked, MF_BYCOMMAND);
        } else {
            // A signature without a command of its own returns 0 and checks the dialog item
            // instead.
            const UINT command = TempoMap_CommandFromTimeSig(TempoMap_GetTimeSigAt(&p->tempoMap, at, nullptr));
            CheckMenuRadioItem(menu, kTimeSigFirstCommand, kTimeSigDialog, command ? command : kTimeSigDialog,
                               MF_BYCOMMAND);
        }
        // Menus are placed in screen coordinates, while the press was stored in client ones.
        POINT screen{view->pressX, view->pressY};
        if (view->hwnd) ClientToScreen(view->hwnd, &screen);
        const UINT chosen = TlPane_TrackMenu(view, menu, screen);
        if (chosen) TrackList_OnCommand(view, pane, chosen, 0, nullptr);
    }
    // Cleared whether or not something was chosen, so the field doesn't stay pressed after the
    // menu closes; the repaint shows it released.
    s->pressedCode = 0;
    s->pressCode = 0;
    view->dragKind = 0;
    TpInvalidate(view, key ? s->keyField : s->timeSigField);
}

// The tempo slider has every mouse message over it, and all of them from its press until its
// release (it holds the view's capture meanwhile). FALSE: not the slider's.
bool TlPane_TempoSliderMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam) {
    TrackListState* s = TrackList_State(view);
    if (!s || !s->tempoSlider.owner) return false;
    // Both conditions are needed: the slider must be in a drag and the view must still hold the
    // capture. While tracking, the hit test is skipped, so the pointer may leave the slider
    // without ending the drag.
    const bool tracking = s->tempoSlider.dragMode != -1 && view->hwnd && GetCapture() == view->hwnd;
    if (!tracking) {
        // A drag of another kind keeps its mouse messages even when it crosses the slider. The
        // range ends before WM_MOUSEWHEEL, so wheel messages are left to others.
        if (msg < WM_MOUSEMOVE || msg > WM_MBUTTONDBLCLK || view->dragKind != 0) return false;
        // The cast through short keeps the sign, as client coordinates can be negative.
        const int x = static_cast<short>(LOWORD(lParam));
        const int y = static_cast<short>(HIWORD(lParam));
        if (TrackList_PaneHitTest(view, pane, x, y) != kTlTempoSlider) return false;
    } else if (msg != WM_CANCELMODE && (msg < WM_MOUSEMOVE || msg > WM_MBUTTONDBLCLK)) {
        // WM_CANCELMODE is let through during a drag so that the slider hears of the cancellation.
        return false;
    }
    TrackbarInst_Message(&s->tempoSlider, msg, wParam, lParam);
    return true;
}
