// Mouse-wheel routing and wheel-button auto-scroll (see kwwheel.h): pass-to-hover, wheel notches
// as scroll-bar messages, the auto-scroll record with its timer, direction cursors and shaped
// origin mark, and the mouse driver's exception entry.
#include "kernel/controls/kwwheel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/langres.h"
#include "platform/controls.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/sync.h"

namespace {

// Turns wheel notches into scroll-bar messages, passes them to the window under the pointer, and
// runs auto-scroll from a marked origin. For a managed record KwWheel_AutoScrollInit picks the
// directions, shows the mark, captures the mouse and starts a timer. On each tick MarkProc calls
// OnTimerTick, which scrolls by the pointer's distance from the origin; a key, a notch, a click or
// lost capture leads to KwWheel_AutoScrollTerminate. That call zeroes the caller's record. The
// settings and counters are shared by all windows without a lock. KwWheel_Initialize also enters
// the program in the mouse driver's exception list.
DWORD g_wheelSetting = 1;
int g_passNesting = -1;
HWND g_linesWindow = nullptr;
UINT g_linesPerNotch = 0;
// Ticks since the last horizontal step: with the default divider of 3 and period of 75 ms, one
// step comes every 225 ms.
int g_horizontalTicks = 0;

// Bars as the wheel functions and the scroll callback number them.
constexpr int kWheelHorizontal = 1;
// These are not the system's numbers: BarUsable takes SB_HORZ (0) and SB_VERT (1), so passing it
// one of these would test the wrong bar.
constexpr int kWheelVertical = 2;
constexpr int kWheelMarkSize = 32;
constexpr COLORREF kWheelMarkKey = RGB(255, 0, 255);
constexpr char kWheelMarkClass[] = "KW.OriginIcon";
constexpr char kWheelExceptions[] = "Control Panel\\Microsoft Input Devices\\Mouse\\Exceptions";

bool BarUsable(HWND window, int bar) {
    const LONG style = GetWindowLongA(window, GWL_STYLE);
    if (!(style & (bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL))) return false;
    int lo = 0, hi = 0;
    return GetScrollRange(window, bar, &lo, &hi) && lo != hi;
}

bool ShiftHeld() { return GetKeyState(VK_SHIFT) < 0; }

POINT PointerInClient(HWND window) {
    POINT p{};
    GetCursorPos(&p);
    ScreenToClient(window, &p);
    return p;
}

// A parameter the owner left at 9191 (or 0, which would mean no zone, no timer or a division
// by zero) takes its default.
void ApplyDefault(int& field, int value) {
    if (field == KWWHEEL_DEFAULT || field <= 0) field = value;
}

// How many lines the pointer's distance beyond the rest zone asks for, and which way.
int Steps(int pos, int low, int high, int pixelsPerStep, int& direction) {
    // With low 100 and 25 pixels per step, position 30 gives direction 1 and 70 / 25 = 2 lines;
    // position 90 gives 0, raised to 1. From low to high, both included, direction and count are
    // 0.
    direction = 0;
    int count = 0;
    if (pos < low) {
        direction = 1;
        count = (low - pos) / pixelsPerStep;
    } else if (pos > high) {
        direction = 2;
        count = (pos - high) / pixelsPerStep;
    } else {
        return 0;
    }
    return count == 0 ? 1 : count;
}

void OnTimerTick(tKWAUTOSCROLL* r) {
    const POINT p = PointerInClient(r->window);
    if (PtInRect(&r->origin, p)) return;
    if (r->horizontal) {
        int direction = 0;
        const int count = Steps(p.x, r->origin.left, r->origin.right, r->pixelsPerStep, direction);
        // The callback also runs for an axis on which the pointer is level with the origin; it
        // then gets direction 0 and count 0 and must accept that.
        if (r->scroll) {
            r->scroll(r->window, 1, direction, count);
        } else if (++g_horizontalTicks >= r->horizontalDivider) {
            // Sent line by line, so the limit of 5 per call in KwWheel_ScrollWindow does not cut
            // the count here as it does for the vertical bar.
            for (int i = 0; i < count; ++i) {
                if (r->invalidateOrigin) InvalidateRect(r->window, &r->origin, TRUE);
                KwWheel_ScrollWindow(r->window, kWheelHorizontal, direction, 1);
            }
            g_horizontalTicks = 0;
        }
    }
    if (r->vertical) {
        int direction = 0;
        const int count = Steps(p.y, r->origin.top, r->origin.bottom, r->pixelsPerStep, direction);
        if (r->scroll)
            r->scroll(r->window, 2, direction, count);
        else if (count > 0)
            KwWheel_ScrollWindow(r->window, kWheelVertical, direction, count);
    }
    if (r->horizontal && !r->scroll && r->invalidateOrigin) UpdateWindow(r->window);
}

bool IsButtonMessage(UINT message) {
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP: return true;
    default: return false;
    }
}

LRESULT CALLBACK MarkProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* r = reinterpret_cast<tKWAUTOSCROLL*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    // Messages that arrive before ShowMark stores the record, or after the mark is detached from
    // it, get the default handling.
    if (!r) return DefWindowProcA(hwnd, message, wParam, lParam);
    const bool captured = GetCapture() == hwnd;
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (r->memoryDC) BitBlt(dc, 0, 0, kWheelMarkSize, kWheelMarkSize, r->memoryDC, 0, 0, SRCCOPY);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_SETCURSOR: KwWheel_AutoScrollSetCursor(r); return 0;
    case WM_TIMER:
        if (wParam == UINT_PTR(KWWHEEL_DEFAULT)) OnTimerTick(r);
        return 0;
    case WM_KEYDOWN:
    case WM_MOUSEWHEEL:
        if (r->managed && captured) KwWheel_AutoScrollTerminate(r);
        return 0;
    case WM_CAPTURECHANGED:
        // Another window took the mouse, so the click that should end the run would no longer
        // arrive here.
        if (r->managed) KwWheel_AutoScrollTerminate(r);
        return 0;
    default: break;
    }
    if (message == WM_MOUSEMOVE || IsButtonMessage(message)) {
        // Points are the mark's client coordinates: to the scrolled window's.
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        MapWindowPoints(hwnd, r->window, &p, 1);
        if (r->managed && message == WM_MOUSEMOVE) {
            KwWheel_AutoScrollSetCursor(r);
            return 0;
        }
        if (r->managed && captured) {
            // On the spot the wheel button's release keeps it going; anything else ends it.
            if (PtInRect(&r->origin, p) && message == WM_MBUTTONUP) return 0;
            // The record is all zero after this call, so the handler returns without using r
            // again.
            KwWheel_AutoScrollTerminate(r);
            return 0;
        }
        // An unmanaged record, or a mark without the capture, leaves the mouse to the scrolled
        // window. The position goes along in that window's client coordinates, as signed 16-bit
        // halves so that negative values survive.
        PostMessageA(r->window, message, wParam, MAKELPARAM(WORD(SHORT(p.x)), WORD(SHORT(p.y))));
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Rows stand for the pointer above, level with and below the origin, columns for left, level and
// right. With one direction active the other axis does not matter, so the two tables below repeat
// along it.
const int kCursorsBoth[3][3] = {{45, 39, 43}, {42, 49, 40}, {46, 41, 44}};
const int kCursorsHorizontal[3][3] = {{42, 48, 40}, {42, 48, 40}, {42, 48, 40}};
const int kCursorsVertical[3][3] = {{39, 39, 39}, {47, 47, 47}, {41, 41, 41}};

HCURSOR KernelCursor(int id) { return KwLoadCursor(nullptr, MAKEINTRESOURCEA(id)); }

void ShowMark(tKWAUTOSCROLL* r) {
    WNDCLASSA known{};
    if (!GetClassInfoA(r->instance, kWheelMarkClass, &known)) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = MarkProc;
        wc.hInstance = r->instance;
        wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
        wc.lpszClassName = kWheelMarkClass;
        RegisterClassA(&wc);
    }
    POINT at{r->x, r->y};
    ClientToScreen(r->window, &at);
    r->markWindow = CreateWindowExA(WS_EX_WINDOWEDGE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOPARENTNOTIFY,
                                    kWheelMarkClass, "", WS_POPUP, at.x - 16, at.y - 16, kWheelMarkSize,
                                    kWheelMarkSize, r->window, nullptr, r->instance, nullptr);
    if (!r->markWindow) return;
    SetWindowLongPtrA(r->markWindow, GWLP_USERDATA, LONG_PTR(r));
    const int id = r->horizontal && r->vertical ? 52 : r->horizontal ? 51 : 50;
    r->markCursor = KernelCursor(id);
    r->windowDC = GetDC(r->window);
    // Made from the window's DC: a new memory DC holds a one-pixel monochrome bitmap, and a bitmap
    // compatible with that would have no colours.
    r->markBitmap = CreateCompatibleBitmap(r->windowDC, kWheelMarkSize, kWheelMarkSize);
    r->memoryDC = CreateCompatibleDC(r->windowDC);
    r->previousBitmap = SelectObject(r->memoryDC, r->markBitmap);
    const RECT all{0, 0, kWheelMarkSize, kWheelMarkSize};
    HBRUSH key = CreateSolidBrush(kWheelMarkKey);
    FillRect(r->memoryDC, &all, key);
    DeleteObject(key);
    DrawIconEx(r->memoryDC, 0, 0, r->markCursor, kWheelMarkSize, kWheelMarkSize, 0, nullptr, DI_NORMAL);
    // RegionFromBitmap asks for these dimensions. Creating a bitmap does not set them, and without
    // them it would return null.
    SetBitmapDimensionEx(r->markBitmap, kWheelMarkSize, kWheelMarkSize, nullptr);
    // The region needs the bitmap out of the memory DC to read it.
    SelectObject(r->memoryDC, r->previousBitmap);
    HRGN shape = kwwheel::RegionFromBitmap(r->markBitmap, kWheelMarkKey);
    SelectObject(r->memoryDC, r->markBitmap);
    if (!shape) {
        // A mark without transparent pixels: a white disc with the cursor on it.
        FillRect(r->memoryDC, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        HGDIOBJ oldPen = SelectObject(r->memoryDC, GetStockObject(BLACK_PEN));
        HGDIOBJ oldBrush = SelectObject(r->memoryDC, GetStockObject(WHITE_BRUSH));
        Ellipse(r->memoryDC, 0, 0, 31, 31);
        SelectObject(r->memoryDC, oldBrush);
        SelectObject(r->memoryDC, oldPen);
        DrawIconEx(r->memoryDC, 0, 0, r->markCursor, kWheelMarkSize, kWheelMarkSize, 0, nullptr, DI_NORMAL);
        shape = CreateEllipticRgn(0, 0, kWheelMarkSize, kWheelMarkSize);
    }
    // The system owns the region once it is set, so shape must not be used or deleted afterwards.
    SetWindowRgn(r->markWindow, shape, FALSE);
    ShowWindow(r->markWindow, SW_SHOWNA);
    UpdateWindow(r->markWindow);
    // Key presses go to the focus window, so the mark takes the focus to let MarkProc end the run
    // on one; RemoveMark gives it back.
    if (r->managed) {
        r->previousFocus = GetFocus();
        SetFocus(r->markWindow);
    }
}

void RemoveMark(tKWAUTOSCROLL* r) {
    if (r->managed && r->previousFocus && IsWindow(r->previousFocus)) SetFocus(r->previousFocus);
    HWND mark = r->markWindow;
    r->markWindow = nullptr;
    if (mark) {
        // Detached before it is destroyed, so the messages of its destruction do not reach the
        // record through MarkProc.
        SetWindowLongPtrA(mark, GWLP_USERDATA, 0);
        DestroyWindow(mark);
    }
    if (r->memoryDC) {
        // A bitmap cannot be deleted while it is selected in a DC, so the first one goes back
        // before markBitmap is freed.
        SelectObject(r->memoryDC, r->previousBitmap);
        DeleteDC(r->memoryDC);
    }
    if (r->markBitmap) DeleteObject(r->markBitmap);
    if (r->windowDC) ReleaseDC(r->window, r->windowDC);
    r->markBitmap = nullptr;
    r->windowDC = nullptr;
    r->memoryDC = nullptr;
    r->previousBitmap = nullptr;
    r->markCursor = nullptr;
}

}  // namespace

namespace kwwheel {

// Returns the region of the pixels that differ from the key, which the caller then owns, or null
// when no pixel has the key colour. GetDIBits needs a bitmap that is not selected in a DC. Black
// is refused as a key.
HRGN RegionFromBitmap(HBITMAP bitmap, COLORREF key) {
    SIZE size{};
    if (!bitmap || key == 0 || !GetBitmapDimensionEx(bitmap, &size) || size.cx < 1 || size.cy < 1) return nullptr;
    // The rows, top-down, as 32-bit pixels (blue in the low byte).
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = size.cx;
    info.bmiHeader.biHeight = -size.cy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<DWORD> pixels(size_t(size.cx) * size_t(size.cy));
    HDC screen = GetDC(nullptr);
    const int rows = GetDIBits(screen, bitmap, 0, UINT(size.cy), pixels.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    if (rows <= 0) return nullptr;
    // A COLORREF has red in its low byte, a 32-bit pixel has blue there: RGB(1, 2, 3) is 0x030201
    // as a COLORREF and 0x010203 in the row.
    const DWORD keyPixel = (DWORD(GetRValue(key)) << 16) | (DWORD(GetGValue(key)) << 8) | GetBValue(key);
    // Every run of key-coloured pixels of a row is a rectangle one pixel high.
    std::vector<RECT> runs;
    for (int y = 0; y < size.cy; ++y) {
        const DWORD* row = pixels.data() + size_t(y) * size_t(size.cx);
        int start = -1;
        // Goes one past the last column so that a run touching the right edge is closed too: key,
        // key, other, key gives 0 to 2 and 3 to 4.
        for (int x = 0; x <= size.cx; ++x) {
            const bool isKey = x < size.cx && (row[x] & 0xFFFFFF) == keyPixel;
            if (isKey && start < 0) start = x;
            if (!isKey && start >= 0) {
                runs.push_back(RECT{start, y, x, y + 1});
                start = -1;
            }
        }
    }
    if (runs.empty()) return nullptr;
    HRGN keyed = CreateRectRgn(0, 0, 0, 0);
    for (const RECT& r : runs) {
        HRGN one = CreateRectRgnIndirect(&r);
        CombineRgn(keyed, keyed, one, RGN_OR);
        DeleteObject(one);
    }
    // What is left of the whole picture: its opaque pixels.
    HRGN whole = CreateRectRgn(0, 0, size.cx, size.cy);
    // The keyed region lies wholly inside the picture, so XOR takes it away.
    CombineRgn(keyed, keyed, whole, RGN_XOR);
    DeleteObject(whole);
    return keyed;
}

}  // namespace kwwheel

// The setting is kept whatever the registry step returns; the result is that step's error code, 0
// for success.
LONG KwWheel_Initialize(HINSTANCE, DWORD wheelSetting) {
    g_wheelSetting = wheelSetting;
    return KwWheel_ExcludeIntelliPointScrolling();
}

DWORD KwWheel_UpdatePrefs(DWORD wheelSetting) {
    g_wheelSetting = wheelSetting;
    return wheelSetting;
}

void KwWheel_Terminate(HINSTANCE) {}
int KwWheel_CreateKwGlobalSubclasses() { return 0; }
void KwWheel_DeleteKwGlobalSubclasses() {}

BOOL KwWheel_PassToHover(HWND window, WPARAM wParam, LPARAM lParam) {
    // The notch stays with the window when the setting is 0, a window of this thread has the mouse
    // captured, the notch was already passed, or the window lacks the focus.
    if (!g_wheelSetting || GetCapture() || (wParam & KWWHEEL_PASSED) || window != GetFocus()) return FALSE;
    if (++g_passNesting > 0) {
        g_passNesting = -1;
        return FALSE;
    }
    BOOL passed = FALSE;
    const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    HWND under = WindowFromPoint(p);
    DWORD process = 0;
    if (under) GetWindowThreadProcessId(under, &process);
    if (under && under != window && process == GetCurrentProcessId()) {
        // The flag makes a receiver's own call to this function return FALSE, so the notch is not
        // passed on again.
        SendMessageA(under, WM_MOUSEWHEEL, wParam | KWWHEEL_PASSED, lParam);
        passed = TRUE;
    }
    --g_passNesting;
    return passed;
}

HWND KwWheel_GetControlWindow(WPARAM wParam, LPARAM lParam, int* id) {
    if (!(wParam & KWWHEEL_FROMCHILD)) return nullptr;
    HWND under = WindowFromPoint(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    if (under && id) *id = GetDlgCtrlID(under);
    return under;
}

// Direction 1 is up or left, any other value down or right. KWWHEEL_DEFAULT as bar picks a usable
// one, and as count takes the amount for one notch.
void KwWheel_ScrollWindow(HWND window, int bar, int direction, int count) {
    if (count == 0 || !window) return;
    if (bar == KWWHEEL_DEFAULT) {
        const bool vertical = BarUsable(window, SB_VERT), horizontal = BarUsable(window, SB_HORZ);
        // The vertical bar wins unless Shift is held and the horizontal one is usable too. With no
        // usable bar nothing is sent.
        if (vertical && !(horizontal && ShiftHeld()))
            bar = kWheelVertical;
        else if (horizontal)
            bar = kWheelHorizontal;
        else
            return;
    }
    bool page = false;
    if (count == KWWHEEL_DEFAULT) {
        // The system setting is read again when a different window scrolls. A 0, from the setting
        // or a failed call, counts as 3 lines.
        if (window != g_linesWindow || g_linesPerNotch == 0) {
            UINT lines = 0;
            SystemParametersInfoA(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
            g_linesWindow = window;
            g_linesPerNotch = lines == 0 ? 3 : lines;
        }
        if (bar == kWheelHorizontal) {
            count = 1;
        } else if (g_linesPerNotch == WHEEL_PAGESCROLL) {
            // WHEEL_PAGESCROLL is the largest UINT and would become -1 as an int, so that nothing
            // is sent; it is caught before the conversion.
            page = true;
            count = 1;
        } else {
            count = int(g_linesPerNotch);
        }
    }
    // Holds for counts passed in as well: 3 lines send 3 messages, 10 lines send 5.
    if (count > 5) count = 5;
    const UINT message = bar == kWheelHorizontal ? WM_HSCROLL : WM_VSCROLL;
    // The left and right scroll codes have the same values as up and down, so one choice serves
    // WM_HSCROLL too.
    const WPARAM code = page ? (direction == 1 ? SB_PAGEUP : SB_PAGEDOWN) : (direction == 1 ? SB_LINEUP : SB_LINEDOWN);
    for (int i = 0; i < count; ++i) SendMessageA(window, message, code, 0);
}

// Looks for the program's file name in the subkeys numbered 1001 to 1999 and, when it is not
// there, adds a key one above the largest: after 1001 and 1004 comes 1005, in an empty list 1001.
// Returns 0 or the first error met while writing.
LONG KwWheel_ExcludeIntelliPointScrolling() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    LONG result = 0;
    int largest = 1000;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kWheelExceptions, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        for (DWORD index = 0;; ++index) {
            char sub[64] = {};
            DWORD subSize = sizeof sub;
            if (RegEnumKeyExA(key, index, sub, &subSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            const int number = std::atoi(sub);
            if (number <= 1000 || number >= 2000) continue;
            HKEY entry = nullptr;
            if (RegOpenKeyExA(key, sub, 0, KEY_READ, &entry) == ERROR_SUCCESS) {
                char file[257] = {};
                // One byte less than the buffer, which is zeroed: a registry text can come without
                // its ending zero, as those written below do, and the last byte then ends it.
                DWORD type = 0, size = 256;
                const LONG read = RegQueryValueExA(entry, "Filename", nullptr, &type, reinterpret_cast<BYTE*>(file), &size);
                RegCloseKey(entry);
                if (read == ERROR_SUCCESS && KwStrCompareNoCase(file, name) == 0) {
                    RegCloseKey(key);
                    return ERROR_SUCCESS;
                }
            }
            if (number > largest) largest = number;
        }
        RegCloseKey(key);
    }
    char sub[MAX_PATH];
    std::snprintf(sub, sizeof sub, "%s\\%d", kWheelExceptions, largest + 1);
    HKEY entry = nullptr;
    result = RegCreateKeyExA(HKEY_CURRENT_USER, sub, 0, nullptr, 0, KEY_WRITE, nullptr, &entry, nullptr);
    if (result != ERROR_SUCCESS) return result;
    static const char kDescription[] = "Vantorel Application";
    const LONG a = RegSetValueExA(entry, "Filename", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), DWORD(std::strlen(name)));
    result = RegSetValueExA(entry, "Description", 0, REG_SZ, reinterpret_cast<const BYTE*>(kDescription),
                            DWORD(sizeof kDescription - 1));
    if (a == ERROR_SUCCESS && result == ERROR_SUCCESS) {
        const DWORD version = 0xFFFFFFFF;
        result = RegSetValueExA(entry, "Version", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&version), sizeof version);
    } else if (a != ERROR_SUCCESS) {
        result = a;
    }
    RegCloseKey(entry);
    return result;
}

// FALSE when the window or instance is missing or no direction is active, though the numbers are
// filled in even then. markWindow is not cleared here and a new mark is made just while it is
// null, so the record must start with it zero.
BOOL KwWheel_AutoScrollInit(tKWAUTOSCROLL* r) {
    if (!r) return FALSE;
    bool ok = IsWindow(r->window) && r->instance;
    if (ok && r->managed) {
        if (BarUsable(r->window, SB_HORZ)) r->horizontal = 1;
        if (BarUsable(r->window, SB_VERT)) r->vertical = 1;
        if (r->horizontal && r->vertical && ShiftHeld()) r->vertical = 0;
    }
    if (!r->horizontal && !r->vertical) ok = false;
    ApplyDefault(r->halfSize, 16);
    ApplyDefault(r->period, 75);
    ApplyDefault(r->pixelsPerStep, 25);
    ApplyDefault(r->horizontalDivider, 3);
    // Must follow the defaults because it uses halfSize: x 200, y 150 and 16 give 184 to 216
    // across and 134 to 166 down, in the scrolled window's client coordinates.
    r->origin = RECT{r->x - r->halfSize, r->y - r->halfSize, r->x + r->halfSize, r->y + r->halfSize};
    r->markBitmap = nullptr;
    r->windowDC = nullptr;
    r->memoryDC = nullptr;
    r->previousBitmap = nullptr;
    r->markCursor = nullptr;
    if (ok && r->managed) {
        KwWheel_AutoScrollOriginIcon(r, 1);
        KwWheel_AutoScrollSetCursor(r);
        if (r->markWindow) {
            // The capture lets MarkProc see moves and clicks outside the small mark; its button
            // handling relies on holding it.
            SetCapture(r->markWindow);
            SetTimer(r->markWindow, UINT_PTR(KWWHEEL_DEFAULT), UINT(r->period), nullptr);
        }
    }
    return ok ? TRUE : FALSE;
}

// Action 1 makes the mark, 2 destroys it, 3 hides it and 4 shows it again without activating it. A
// second action 1 does nothing while a mark exists, so the first one's handles are not lost.
void KwWheel_AutoScrollOriginIcon(tKWAUTOSCROLL* r, int action) {
    if (!r) return;
    switch (action) {
    case 1:
        if (!r->markWindow && (r->horizontal || r->vertical) && IsWindow(r->window)) ShowMark(r);
        break;
    case 2: RemoveMark(r); break;
    case 3:
        if (r->markWindow) {
            ShowWindow(r->markWindow, SW_HIDE);
            UpdateWindow(r->markWindow);
        }
        break;
    case 4:
        if (r->markWindow) {
            ShowWindow(r->markWindow, SW_SHOWNA);
            UpdateWindow(r->markWindow);
        }
        break;
    default: break;
    }
}

HCURSOR KwWheel_AutoScrollSetCursor(tKWAUTOSCROLL* r) {
    if (!r) return nullptr;
    const POINT p = PointerInClient(r->window);
    // Right and bottom edges count as outside, as in PtInRect. With an origin of 184 to 216 and
    // 134 to 166, a pointer at 230, 100 gives column 2 and row 0: cursor 43 with both directions
    // active, 40 with horizontal alone.
    const int column = p.x < r->origin.left ? 0 : p.x < r->origin.right ? 1 : 2;
    const int row = p.y < r->origin.top ? 0 : p.y < r->origin.bottom ? 1 : 2;
    const int(*table)[3] = r->horizontal && !r->vertical   ? kCursorsHorizontal
                           : r->vertical && !r->horizontal ? kCursorsVertical
                                                           : kCursorsBoth;
    return SetCursor(KernelCursor(table[row][column]));
}

BOOL KwWheel_AutoScrollPtInOrigin(tKWAUTOSCROLL* r, int x, int y) {
    return r && PtInRect(&r->origin, POINT{x, y}) ? TRUE : FALSE;
}

BOOL KwWheel_AutoScrollInProgress(tKWAUTOSCROLL* r) {
    return r && r->managed && r->markWindow && GetCapture() == r->markWindow ? TRUE : FALSE;
}

// A second call on the same record is harmless, as managed is then 0 and the memset alone runs. An
// unmanaged record needs its mark removed with action 2 first, because its handles are wiped here
// without being freed.
int KwWheel_AutoScrollTerminate(tKWAUTOSCROLL* r) {
    if (!r) return 0;
    if (r->managed) {
        HWND mark = r->markWindow;
        if (mark) {
            KillTimer(mark, UINT_PTR(KWWHEEL_DEFAULT));
            // Detached first: losing the capture must not end it a second time.
            SetWindowLongPtrA(mark, GWLP_USERDATA, 0);
        }
        RemoveMark(r);
        if (mark && GetCapture() == mark) ReleaseCapture();
    }
    std::memset(r, 0, sizeof *r);
    return 0;
}
