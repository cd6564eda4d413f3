// The status bar (see statusbar.h).
#include "app/shell/statusbar.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "app/project/media/bgops.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/shell/shell.h"
#include "app/shell/standins.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/printf.h"
#include "kernel/foundation/uilook.h"
#include "kernel/foundation/winutil.h"
#include "platform/commctrl.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/gdi.h"

namespace {

// Draws the frame's status bar and keeps all of its state in the single record g_bar.
// StatusBar_Create registers the class and makes the window; its WM_CREATE builds the job
// controls, indicator panes and tooltip, and WM_SIZE places them. The text area shows either help
// text or, in job mode, progress with a Cancel button, and StatusBar_SetJobText switches between
// the two. StatusBar_UpdateIndicators takes fresh buffer, overload and memory readings, stores
// them in the panes and invalidates what changed, and WM_PAINT then draws from the record alone.
constexpr const char* kClass = "KwStatusBar";
constexpr int kMaxPanes = 32;

// The values start at 1 because 0 stands for "no pane" in hoverKind and in StatusBar_PaneKindAt.
enum PaneKind { kPaneBuffer = 1, kPaneOverload = 2, kPaneMemory = 4 };

struct IndicatorPane {
    int kind;
    RECT rect;
    int barValue;  // filled width in pixels
    int width;
    char text[48];
    COLORREF barColor;
};

// Zero at program start and not tied to the window's life: text set while no window exists is kept
// and painted once there is one. The window handles are null whenever the window is gone, and the
// functions below test them before use.
struct StatusBarRecord {
    HWND window;
    int height;
    int jobWidth;
    char helpText[340];
    char jobText[260];
    char queueText[64];
    BOOL jobMode;
    HWND cancel;
    HWND doneBar;
    LONG progress;
    IndicatorPane panes[kMaxPanes];
    int paneCount;
    HWND tooltip;
    int hoverKind;  // kind of the pane under the mouse, 0 none
    // Latched: one dry reading sets it, and it stays set until StatusBar_ClearOverload.
    BOOL overload;
    LONG physicalMB;
    BOOL classRegistered;
};
StatusBarRecord g_bar;

// Answers an empty string while no language is loaded, so callers can use the result without a
// null check.
const char* Text(UINT id) {
    return g_app.lang ? KwGetString(g_app.lang, id) : "";
}

int TextWidth(const char* text) {
    SIZE size{};
    KwGetTextExtent(KwGetUIFont(100), text, static_cast<int>(std::strlen(text)), &size);
    return size.cx;
}

LONG PhysicalMB() {
    // Zero means not read yet. The result can't be zero, even when sysconf fails, so the system is
    // asked only once.
    if (!g_bar.physicalMB) {
        const long long pages = sysconf(_SC_PHYS_PAGES);
        const long long pageSize = sysconf(_SC_PAGESIZE);
        const long long bytes = pages > 0 && pageSize > 0 ? pages * pageSize : 0;
        // Adds 1152 KB before the division truncates: exactly 1024 MB gives 1025, and a failed
        // query with 0 bytes gives 1.
        g_bar.physicalMB = static_cast<LONG>((bytes + 640 * 1024 + 512 * 1024) / (1024 * 1024));
    }
    return g_bar.physicalMB;
}

// Places the panes from the right edge leftwards with 3 pixels between them. In a client area 400
// wide, a first pane of width 80 spans 319 to 399 and the next one ends at 316. Must run again
// whenever the size or the job mode changes.
void Layout() {
    RECT rc;
    GetClientRect(g_bar.window, &rc);
    rc.left += 1;
    rc.right -= 1;
    rc.top += 2;
    rc.bottom -= 1;
    int right = rc.right;
    // In job mode the left part belongs to the Cancel button and progress bar, so panes are cut
    // short there instead of covering them.
    const int minLeft = g_bar.jobMode ? rc.left + g_bar.jobWidth : rc.left;
    for (int i = 0; i < g_bar.paneCount; ++i) {
        IndicatorPane& p = g_bar.panes[i];
        int left = right - p.width;
        if (left < minLeft) left = minLeft;
        SetRect(&p.rect, left, rc.top, right, rc.bottom);
        right = left - 3;
    }
    if (g_bar.cancel) {
        RECT b;
        GetWindowRect(g_bar.cancel, &b);
        const int bw = b.right - b.left;
        // The bar starts 4 pixels after the button and ends 5 pixels before jobWidth, where the
        // job text begins.
        MoveWindow(g_bar.doneBar, 3 + bw + 4, 3, g_bar.jobWidth - bw - 12, rc.bottom - rc.top - 3, TRUE);
    }
    InvalidateRect(g_bar.window, nullptr, TRUE);
}

// An empty ExtTextOutA with ETO_OPAQUE serves as a solid fill in the current background colour.
// DrawEdge shrinks r to the inside of the border, so neither the fills nor the text touch the
// edge.
void PaintPane(HDC dc, const IndicatorPane& p) {
    RECT r = p.rect;
    DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
    if (p.barValue > 0) {
        RECT bar = r;
        bar.right = bar.left + p.barValue;
        // barValue is measured against the full pane width, while r has lost its border and may
        // have been squeezed by Layout, so a full bar would overrun without this limit.
        if (bar.right > r.right) bar.right = r.right;
        SetBkColor(dc, p.barColor);
        ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &bar, nullptr, 0, nullptr);
    }
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, p.barValue > 0 ? RGB(255, 255, 255) : GetSysColor(COLOR_BTNTEXT));
    DrawTextA(dc, p.text, -1, &r, DT_SINGLELINE | DT_VCENTER | DT_RIGHT | DT_NOPREFIX);
}

void Paint(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT rc;
    GetClientRect(window, &rc);
    // Covers the whole client area, which is needed because WM_ERASEBKGND leaves the background
    // alone.
    FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
    HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(100));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    RECT text = rc;
    text.top += 2;
    text.left += g_bar.jobMode ? g_bar.jobWidth : 4;
    // The last pane added is the leftmost one, so the text has to stop just before it.
    text.right = g_bar.paneCount ? g_bar.panes[g_bar.paneCount - 1].rect.left - 3 : rc.right;
    char line[400];
    if (g_bar.jobMode) {
        KwPrintFN(line, sizeof line, "$d %%  %s ", static_cast<int>(g_bar.progress), g_bar.jobText);
        if (g_bar.queueText[0]) {
            const size_t used = std::strlen(line);
            KwPrintFN(line + used, static_cast<int>(sizeof line - used), "  %s", g_bar.queueText);
        }
    } else {
        KwStrCopyN(line, g_bar.helpText, sizeof line);
    }
    // Works on the local copy, so the stored help or job text keeps its full length for the next,
    // perhaps wider, paint.
    KwCalcStringEllipsis(dc, line, sizeof line, text.right - text.left);
    DrawTextA(dc, line, -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    for (int i = 0; i < g_bar.paneCount; ++i) PaintPane(dc, g_bar.panes[i]);
    // The old font goes back before EndPaint releases the device context.
    SelectObject(dc, oldFont);
    EndPaint(window, &ps);
}

// Does nothing once kMaxPanes is reached. The new pane starts with empty text and no bar, and has
// no position until Layout runs.
void AddPane(int kind, int width) {
    if (g_bar.paneCount >= kMaxPanes) return;
    IndicatorPane& p = g_bar.panes[g_bar.paneCount++];
    std::memset(&p, 0, sizeof p);
    p.kind = kind;
    p.width = width;
}

IndicatorPane* FindPane(int kind) {
    for (int i = 0; i < g_bar.paneCount; ++i)
        if (g_bar.panes[i].kind == kind) return &g_bar.panes[i];
    return nullptr;
}

void OnCreate(HWND window) {
    // Set first because StatusBar_UpdateIndicators, called at the end, returns at once without a
    // window handle.
    g_bar.window = window;
    g_bar.height = StatusBar_GetHeight();
    char sample[80];
    KwPrintFN(sample, sizeof sample, "$d %% (MMMMMMMMMMMMMMMMMMMMMMMMMM)", 100);
    const char* cancelText = Text(2023)[0] ? Text(2023) : "Cancel";
    const int buttonWidth = TextWidth(cancelText) + 12;
    const SIZE* font = KwGetUIFontSize(100);
    int buttonHeight = (font ? font->cy : 13) + 6;
    if (buttonHeight > g_bar.height - 2) buttonHeight = g_bar.height - 2;
    // Room for the button, its margins and the progress bar: a 50 pixel button gives 158, of which
    // Layout leaves 96 for the bar.
    g_bar.jobWidth = buttonWidth + 8 + 100;
    // Created hidden, like the progress bar; StatusBar_SetJobText shows both. The IDCANCEL id is
    // what WM_COMMAND looks for on a click.
    g_bar.cancel = CreateWindowExA(0, "BUTTON", cancelText, WS_CHILD | BS_CENTER | BS_VCENTER | BS_PUSHBUTTON, 3, 1,
                                   buttonWidth, buttonHeight, window, reinterpret_cast<HMENU>(IDCANCEL),
                                   g_app.instance, nullptr);
    g_bar.doneBar = CreateWindowExA(WS_EX_CLIENTEDGE, PROGRESS_CLASSA, "", WS_CHILD, 0, 0, 0, 0, window, nullptr,
                                    g_app.instance, nullptr);
    // With a range of 0 to 100, job progress can be passed on directly as the position.
    if (g_bar.doneBar) SendMessageA(g_bar.doneBar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    g_bar.paneCount = 0;
    // Panes are placed from the right edge leftwards in the order added.
    char memory[64];
    // Measures the pane with large sample numbers, so its width is fixed now and needn't change as
    // readings grow.
    KwPrintFN(memory, sizeof memory, Text(2024), 9999, static_cast<int>(PhysicalMB()));
    AddPane(kPaneMemory, TextWidth(memory) + 30);
    // The overload and buffer panes depend on this preference as it stands at creation, so
    // FindPane can answer null for them and callers must check.
    if (Prefs_Get()->showStatusBarCircbuf) {
        AddPane(kPaneOverload, TextWidth(Text(2031)) + 7);
        char circ[32];
        KwPrintFN(circ, sizeof circ, Text(1050), 99);
        AddPane(kPaneBuffer, TextWidth(circ) + 7);
    }
    g_bar.tooltip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, "", WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, window,
                                    nullptr, g_app.instance, nullptr);
    if (g_bar.tooltip) {
        TOOLINFOA tool{};
        tool.cbSize = sizeof tool;
        tool.hwnd = window;
        tool.uId = 1;
        // The text is requested through TTN_GETDISPINFOA when needed, which lets one tool serve
        // all panes according to hoverKind.
        tool.lpszText = LPSTR_TEXTCALLBACKA;
        SendMessageA(g_bar.tooltip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
        // Starts switched off to match hoverKind 0; TrackHover turns it on over a pane.
        SendMessageA(g_bar.tooltip, TTM_ACTIVATE, FALSE, 0);
    }
    g_bar.hoverKind = 0;
    StatusBar_UpdateIndicators();
}

// The tooltip follows the pane under the mouse; it is off over the text area.
void TrackHover(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!g_bar.tooltip) return;
    MSG m{window, message, wParam, lParam, static_cast<DWORD>(GetMessageTime()), {}};
    SendMessageA(g_bar.tooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
    if (message != WM_MOUSEMOVE) return;
    // The casts to short keep the sign: LOWORD alone would turn -1 into 65535.
    const POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    const int kind = StatusBar_PaneKindAt(pt);
    // Sends an activation only when the pane under the mouse changes, not on each mouse move.
    if (kind == g_bar.hoverKind) return;
    g_bar.hoverKind = kind;
    SendMessageA(g_bar.tooltip, TTM_ACTIVATE, kind != 0, 0);
}

LRESULT CALLBACK StatusBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            OnCreate(window);
            return 0;
        case WM_SIZE:
            Layout();
            return 0;
        case WM_ERASEBKGND:
            // Claims the background is erased, since Paint fills it itself; this avoids a flash
            // between erasing and drawing.
            return 1;
        case WM_PAINT:
            Paint(window);
            return 0;
        case WM_LBUTTONDOWN: {
            TrackHover(window, message, wParam, lParam);
            POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            IndicatorPane* p = FindPane(kPaneOverload);
            // A click on the overload pane acknowledges the warning. The test uses the exact pane,
            // without the margin that StatusBar_PaneKindAt allows.
            if (p && PtInRect(&p->rect, pt)) StatusBar_ClearOverload();
            return 0;
        }
        case WM_MOUSEMOVE:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
            TrackHover(window, message, wParam, lParam);
            return 0;
        case WM_NOTIFY: {
            auto* info = reinterpret_cast<NMTTDISPINFOA*>(lParam);
            if (info && info->hdr.code == TTN_GETDISPINFOA) {
                KwStrCopyN(info->szText, StatusBar_TooltipText(g_bar.hoverKind), sizeof info->szText);
                // Points into the notification structure itself, so the text outlives this call.
                info->lpszText = info->szText;
            }
            return 0;
        }
        case WM_COMMAND:
            // Ignored outside job mode and once a cancel is pending, so repeated clicks send one
            // request.
            if (LOWORD(wParam) == IDCANCEL && g_bar.jobMode && !BgOps_IsCancelRequested()) BgOps_CancelCurrentJob();
            return 0;
        case WM_DESTROY:
            if (g_bar.tooltip) DestroyWindow(g_bar.tooltip);
            // Clearing the handles turns later drawing and control updates into no-ops, while the
            // stored texts remain readable.
            g_bar.window = g_bar.cancel = g_bar.doneBar = g_bar.tooltip = nullptr;
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

void InvalidateText() {
    if (g_bar.window) InvalidateRect(g_bar.window, nullptr, FALSE);
}

}  // namespace

// Needs no window, so the height can be asked for before creation. A text height of 13 gives 20.
// OnCreate uses the same result to limit the button's height.
int StatusBar_GetHeight() {
    const char* cancel = g_app.lang && KwGetString(g_app.lang, 2023)[0] ? KwGetString(g_app.lang, 2023) : "Cancel";
    SIZE size{};
    KwGetTextExtent(KwGetUIFont(100), cancel, static_cast<int>(std::strlen(cancel)), &size);
    return size.cy + 7;
}

HWND StatusBar_Create(HWND frame, UINT id) {
    if (!g_bar.classRegistered) {
        WNDCLASSA wc{};
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = StatusBarProc;
        wc.hInstance = g_app.instance;
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
        wc.lpszClassName = kClass;
        WNDCLASSA existing{};
        // A class whose unregistration was refused (a window of it still existed) is reused.
        if (!KwRegisterClass(&wc) && !GetClassInfoA(g_app.instance, kClass, &existing)) return nullptr;
        g_bar.classRegistered = TRUE;
    }
    // Created with zero size; the WM_SIZE that follows when it is given its real size runs Layout.
    // WS_CLIPCHILDREN keeps Paint from drawing over the button and progress bar.
    return CreateWindowExA(WS_EX_NOPARENTNOTIFY, kClass, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                           0, 0, 0, 0, frame, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), g_app.instance,
                           &g_bar);
}

// The window goes first because Windows refuses to unregister a class that still has windows. On
// refusal the flag stays set, and the next StatusBar_Create skips registration.
void StatusBar_Destroy(HWND window) {
    if (window) DestroyWindow(window);
    if (g_bar.classRegistered && KwUnregisterClass(kClass, g_app.instance)) g_bar.classRegistered = FALSE;
}

void StatusBar_SetHelpText(const char* text) {
    // Help text arriving during a job is dropped, not queued; the text passed when job mode ends
    // takes its place.
    if (g_bar.jobMode) return;
    KwStrCopyN(g_bar.helpText, text ? text : "", sizeof g_bar.helpText);
    InvalidateText();
}

// Switches the mode if needed and stores the text in the field for that mode. Null text counts as
// empty.
void StatusBar_SetJobText(BOOL jobMode, const char* text) {
    // Reduced to TRUE or FALSE so that the comparison below sees 1 and 5 as the same mode.
    jobMode = jobMode ? TRUE : FALSE;
    if (jobMode != g_bar.jobMode) {
        g_bar.jobMode = jobMode;
        if (g_bar.cancel) ShowWindow(g_bar.cancel, jobMode ? SW_SHOWNA : SW_HIDE);
        if (g_bar.doneBar) {
            if (!jobMode) SendMessageA(g_bar.doneBar, PBM_SETPOS, 0, 0);
            ShowWindow(g_bar.doneBar, jobMode ? SW_SHOWNA : SW_HIDE);
        }
        if (!jobMode) {
            // Progress and queue text are cleared with the control's position, so the next job
            // doesn't begin with the old figures.
            g_bar.progress = 0;
            g_bar.queueText[0] = 0;
        }
        // The left limit for the panes depends on the mode, so they have to be placed again.
        if (g_bar.window) Layout();
    }
    if (jobMode)
        KwStrCopyN(g_bar.jobText, text ? text : "", sizeof g_bar.jobText);
    else
        KwStrCopyN(g_bar.helpText, text ? text : "", sizeof g_bar.helpText);
    InvalidateText();
}

void StatusBar_SetJobProgress(LONG progress, LONG done, LONG queued) {
    if (progress != g_bar.progress) {
        g_bar.progress = progress;
        if (g_bar.doneBar) SendMessageA(g_bar.doneBar, PBM_SETPOS, static_cast<WPARAM>(progress), 0);
    }
    // A queue is mentioned only from two jobs up. done counts finished jobs, so done 0 with queued
    // 3 puts 1 and 3 into the text.
    if (queued >= 2)
        KwPrintFN(g_bar.queueText, sizeof g_bar.queueText, Text(2022), static_cast<int>(done + 1),
                  static_cast<int>(queued));
    else
        g_bar.queueText[0] = 0;
    InvalidateText();
}

namespace {

// Only a change of text causes a repaint, which spares the pane needless redrawing. Callers
// therefore set the bar's value and colour first and rely on the text changing with them.
void SetPaneText(IndicatorPane* p, const char* text) {
    if (std::strcmp(text, p->text) == 0) return;
    KwStrCopyN(p->text, text, sizeof p->text);
    if (g_bar.window) InvalidateRect(g_bar.window, &p->rect, FALSE);
}

void ShowOverload(IndicatorPane* p) {
    p->barValue = g_bar.overload ? p->width : 0;
    p->barColor = RGB(255, 0, 0);
    SetPaneText(p, g_bar.overload ? Text(2031) : "");
}

}  // namespace

// Turns fill ratios into a whole percentage from 0 to 100. A valid select picks one ratio; any
// other value, such as -1, takes the average. Ratios 0.5 and 1.0 give 75 with select -1 and 100
// with select 1. No ratios give 0.
LONG StatusBar_BufferPercent(const double* ratios, DWORD count, LONG select) {
    if (!ratios || count == 0) return 0;
    double fill = 0;
    if (select >= 0 && static_cast<DWORD>(select) < count) {
        fill = ratios[select];
    } else {
        for (DWORD i = 0; i < count; ++i) fill += ratios[i];
        fill /= count;
    }
    const double percent = fill * 100.0;
    if (!(percent > 0)) return 0;  // NaN too
    // The upper limit is tested before the cast, so an oversized ratio can't overflow LONG.
    // Fractions are cut off: 99.9 becomes 99.
    return percent >= 100 ? 100 : static_cast<LONG>(percent);
}

// Updates the buffer pane and then the overload pane, as one reading can affect both. While
// stopped the reading counts as 0 and doesn't set the overload flag.
void StatusBar_ShowBufferReading(BOOL playing, LONG percent) {
    IndicatorPane* p = FindPane(kPaneBuffer);
    if (!p) return;
    if (!playing) percent = 0;
    // An output ring that ran dry while playing means the processor could not keep up.
    if (playing && percent < 1) g_bar.overload = TRUE;
    char text[48];
    KwPrintFN(text, sizeof text, Text(1050), static_cast<int>(percent));
    // Multiplying before dividing keeps the precision: width 60 at 45 percent gives 27, whereas 45
    // / 100 first would give 0.
    p->barValue = p->width * percent / 100;
    p->barColor = RGB(0, 0, 255);
    SetPaneText(p, text);
    if (IndicatorPane* o = FindPane(kPaneOverload)) ShowOverload(o);
}

BOOL StatusBar_IsOverloaded() {
    return g_bar.overload;
}

const char* StatusBar_GetBufferText() {
    const IndicatorPane* p = FindPane(kPaneBuffer);
    return p ? p->text : "";
}

int StatusBar_PaneKindAt(POINT pt) {
    for (int i = 0; i < g_bar.paneCount; ++i) {
        RECT r = g_bar.panes[i].rect;
        // Growing each pane by 2 pixels closes the 3 pixel gaps, so the tooltip doesn't drop out
        // between neighbours. Where the grown areas overlap, the pane added earlier, on the right,
        // wins.
        InflateRect(&r, 2, 2);
        if (PtInRect(&r, pt)) return g_bar.panes[i].kind;
    }
    return 0;
}

const char* StatusBar_TooltipText(int kind) {
    switch (kind) {
        case kPaneBuffer:
            return Text(2025);
        case kPaneOverload:
            return Text(2026);
        case kPaneMemory:
            return Text(2027);
        default:
            return "";
    }
}

// Answers FALSE and leaves out untouched if there is no such pane.
BOOL StatusBar_PaneRect(int kind, RECT* out) {
    const IndicatorPane* p = FindPane(kind);
    if (!p || !out) return FALSE;
    *out = p->rect;
    return TRUE;
}

// Needs both an open project and a window; without either, the panes keep their last contents.
// Readings are taken at the moment of the call, so it must be called repeatedly to stay current.
void StatusBar_UpdateIndicators() {
    if (!Project_GetCurrent() || !g_bar.window) return;
    if (FindPane(kPaneBuffer)) {
        const BOOL playing = TransportUI_IsEngineRunning() && Transport_IsPlaying();
        LONG percent = 0;
        if (playing) {
            double ratios[256];
            DWORD count = 0;
            // The preference is limited to -1 to 25; -1, or an index beyond the count, makes
            // StatusBar_BufferPercent average the ratios.
            if (SUCCEEDED(Mixer_GetCirbufFillRatios(ratios, 256, &count)))
                percent = StatusBar_BufferPercent(ratios, count, std::clamp<LONG>(Prefs_Get()->setting10175, -1, 25));
        }
        StatusBar_ShowBufferReading(playing, percent);
    } else if (IndicatorPane* p = FindPane(kPaneOverload)) {
        ShowOverload(p);
    }
    if (IndicatorPane* p = FindPane(kPaneMemory)) {
        const LONG physical = PhysicalMB();
        const LONG used = MediaPool_SumMemoryMB(&Project_GetCurrent()->mediaPool) + 3;
        char text[48];
        KwPrintFN(text, sizeof text, Text(2024), static_cast<int>(used), static_cast<int>(physical));
        p->barColor = RGB(255, 0, 0);
        p->barValue = 0;
        // The bar is a warning, either full or absent. With 1025 MB physical, it is red from 1015
        // MB used, in the highlight colour from 1009 to 1014, and missing below that.
        if (used + 10 >= physical) {
            p->barValue = p->width;
        } else if (used + 16 >= physical) {
            p->barValue = p->width;
            p->barColor = GetSysColor(COLOR_HIGHLIGHT);
        }
        if (std::strcmp(text, p->text) != 0) {
            KwStrCopyN(p->text, text, sizeof p->text);
            InvalidateRect(g_bar.window, &p->rect, FALSE);
        }
    }
}

// The update after the reset can set the flag again at once if playback is still running dry.
// UpdateWindow paints right away instead of waiting for the message queue.
void StatusBar_ClearOverload() {
    g_bar.overload = FALSE;
    StatusBar_UpdateIndicators();
    if (g_bar.window) UpdateWindow(g_bar.window);
}

BOOL StatusBar_IsJobMode() {
    return g_bar.jobMode;
}

// The pointer leads into the shared record, so its contents change with the next text set; copy it
// to keep it.
const char* StatusBar_GetText() {
    return g_bar.jobMode ? g_bar.jobText : g_bar.helpText;
}
const char* StatusBar_GetQueueText() {
    return g_bar.queueText;
}
const char* StatusBar_GetMemoryText() {
    const IndicatorPane* p = FindPane(kPaneMemory);
    return p ? p->text : "";
}
