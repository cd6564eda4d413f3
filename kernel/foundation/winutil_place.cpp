// Window placements kept in the settings store (44 bytes, little-endian, field by field),
// restored onto the visible desktop; centring windows; the real client rectangle; class
// registration, the previous instance, OLE set-up once for the kernel and copies of global
// memory. Not monitors (winutil_monitor.cpp) nor dialog helpers (winutil_dialog.cpp).
// Load: a few calls when a window opens or closes.
#include <cstring>

#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/winutil.h"
#include "platform/com.h"
#include "platform/gdi.h"
#include "platform/memory.h"

using namespace kwbytes;

namespace {

// Eleven fields of 4 bytes, fixed by the stored form and not by the size or padding of the
// structure in memory.
constexpr DWORD kPlacementSize = 44;

// Going through int32_t restores the sign, so 0xFFFFFFFF becomes -1 even where LONG is wider than
// 32 bits.
LONG GetSigned(const BYTE* p) {
    return static_cast<LONG>(static_cast<int32_t>(GetLE32(p)));
}

// The order here is the stored format. Decode reads the same fields by fixed offsets, so the two
// must change together or saved placements are misread.
void Encode(const WINDOWPLACEMENT& wp, BYTE* out) {
    const uint32_t fields[11] = {kPlacementSize,
                                 wp.flags,
                                 wp.showCmd,
                                 static_cast<uint32_t>(wp.ptMinPosition.x),
                                 static_cast<uint32_t>(wp.ptMinPosition.y),
                                 static_cast<uint32_t>(wp.ptMaxPosition.x),
                                 static_cast<uint32_t>(wp.ptMaxPosition.y),
                                 static_cast<uint32_t>(wp.rcNormalPosition.left),
                                 static_cast<uint32_t>(wp.rcNormalPosition.top),
                                 static_cast<uint32_t>(wp.rcNormalPosition.right),
                                 static_cast<uint32_t>(wp.rcNormalPosition.bottom)};
    for (int i = 0; i < 11; ++i) PutLE32(out + 4 * i, fields[i]);
}

void Decode(const BYTE* in, WINDOWPLACEMENT* wp) {
    // The stored length is not read; SetWindowPlacement needs the size of the structure in memory.
    // The coordinates are taken unchecked, so KwFixWindowPlacement has to run before they are used
    // on a window.
    wp->length = sizeof(WINDOWPLACEMENT);
    wp->flags = GetLE32(in + 4);
    wp->showCmd = GetLE32(in + 8);
    wp->ptMinPosition = POINT{GetSigned(in + 12), GetSigned(in + 16)};
    wp->ptMaxPosition = POINT{GetSigned(in + 20), GetSigned(in + 24)};
    wp->rcNormalPosition = RECT{GetSigned(in + 28), GetSigned(in + 32), GetSigned(in + 36), GetSigned(in + 40)};
}

// True while the kernel holds one successful OleInitialize that still has to be balanced.
bool g_oleByKernel = false;

}  // namespace

ATOM KwRegisterClass(const WNDCLASSA* wc) {
    return wc ? RegisterClassA(wc) : 0;
}

BOOL KwUnregisterClass(const char* className, HINSTANCE instance) {
    if (!className) return FALSE;
    WNDCLASSA wc{};
    if (!GetClassInfoA(instance, className, &wc)) return FALSE;
    return UnregisterClassA(className, instance);
}

HWND KwActivatePrevAppInstance(const char* className) {
    HWND found = FindWindowA(className, nullptr);
    if (!found) return nullptr;
    // If the earlier instance has a dialog open, that pop-up must get the activation, not the
    // window behind it. The caller still receives the main window.
    HWND popup = GetLastActivePopup(found);
    if (!popup) popup = found;
    if (IsIconic(popup)) {
        ShowWindow(popup, SW_RESTORE);
    } else {
        BringWindowToTop(found);
        SetForegroundWindow(popup);
    }
    return found;
}

int KwOleInit(int flag) {
    if (flag) {
        // Calls don't nest: however often flag is set, one initialization is held and one call
        // with 0 releases it. S_FALSE, meaning OLE was already initialized on this thread, also
        // counts as success and needs its own OleUninitialize.
        if (!g_oleByKernel) g_oleByKernel = SUCCEEDED(OleInitialize(nullptr));
        return g_oleByKernel ? 1 : 0;
    }
    if (g_oleByKernel) OleUninitialize();
    g_oleByKernel = false;
    return 0;
}

// The caller owns the returned block and the source stays as it was. Null is returned for a null
// source or when locking or allocation fails.
HGLOBAL KwCopyHandle(HGLOBAL memory) {
    if (!memory) return nullptr;
    const SIZE_T size = GlobalSize(memory);
    const void* from = GlobalLock(memory);
    if (!from) return nullptr;
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
    void* to = copy ? GlobalLock(copy) : nullptr;
    if (to) {
        std::memcpy(to, from, size);
        GlobalUnlock(copy);
    } else if (copy) {
        // A copy that can't be locked would hold no data, so it is freed instead of being
        // returned.
        GlobalFree(copy);
        copy = nullptr;
    }
    GlobalUnlock(memory);
    return copy;
}

void KwFixWindowPlacement(WINDOWPLACEMENT* placement) {
    if (!placement) return;
    // A window closed while minimized would otherwise come back minimized.
    if (placement->showCmd == SW_SHOWMINIMIZED) placement->showCmd = SW_SHOWNORMAL;
    // The position changes only when too little of the caption shows to grab; a window partly off
    // the desktop with a usable caption stays where the user left it.
    if (!KwIsWindowCaptionVisible(&placement->rcNormalPosition))
        KwForceRectOntoDesktop(&placement->rcNormalPosition, 0, 0);
}

// Returns 0 when the stored placement was used and 1 when it wasn't. Outside mode 2, an absent or
// wrongly sized value leaves out untouched.
HRESULT KwLoadWindowPlacement(HKWMETRIC settings, LONG id, int mode, WINDOWPLACEMENT* out) {
    if (!out) return E_POINTER;
    // Room beyond 44 bytes, so that a longer stored value is seen as the wrong size.
    BYTE stored[kPlacementSize + 20] = {};
    const DWORD got = KwGetMetricBinary(settings, id, stored, sizeof stored);
    const bool whole = got == kPlacementSize;
    if (whole) Decode(stored, out);
    if (mode != 2) return whole ? 0 : 1;
    // In mode 2 a stored placement is accepted only if both maximized coordinates are negative,
    // such as (-1, -1); any other one is replaced by the default below.
    if (whole && out->ptMaxPosition.x < 0 && out->ptMaxPosition.y < 0) return 0;
    RECT work{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    // The default leaves a sixteenth of the work area free on each side: 1600 by 800 gives margins
    // of 100 and 50, so the window spans 100, 50 to 1500, 750.
    const LONG dx = (work.right - work.left) / 16, dy = (work.bottom - work.top) / 16;
    *out = WINDOWPLACEMENT{};
    out->length = sizeof(WINDOWPLACEMENT);
    out->showCmd = SW_SHOWNORMAL;
    out->ptMinPosition = POINT{-1, -1};
    out->ptMaxPosition = POINT{-1, -1};
    out->rcNormalPosition = RECT{work.left + dx, work.top + dy, work.right - dx, work.bottom - dy};
    return 1;
}

// Mode 0 saves, mode 1 restores only what was stored, and mode 2 restores or falls back to the
// default placement. In mode 2 a result of 1 is therefore still a success: the default was
// applied.
HRESULT KwWindowPlacement(HWND hwnd, HKWMETRIC settings, LONG id, int mode) {
    WINDOWPLACEMENT wp{};
    wp.length = sizeof wp;
    switch (mode) {
        case 0: {
            if (!GetWindowPlacement(hwnd, &wp)) return E_FAIL;
            BYTE bytes[kPlacementSize];
            Encode(wp, bytes);
            return KwSetMetricBinary(settings, id, bytes, kPlacementSize);
        }
        case 1:
        case 2: {
            HRESULT loaded = KwLoadWindowPlacement(settings, id, mode, &wp);
            // With nothing usable stored, wp is still empty, so the window must be left alone.
            if (mode == 1 && loaded != 0) return loaded;
            KwFixWindowPlacement(&wp);
            wp.length = sizeof wp;
            if (!SetWindowPlacement(hwnd, &wp)) return E_FAIL;
            return loaded;
        }
        default:
            return E_FAIL;
    }
}

BOOL KwWndCenter(HWND hwnd, HWND reference, POINT point, UINT flags) {
    RECT own;
    if (!GetWindowRect(hwnd, &own)) return FALSE;
    const LONG w = own.right - own.left, h = own.bottom - own.top;
    RECT ref{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    HWND used = nullptr;
    // With this bit the parent replaces the reference argument, which is then ignored; a minimized
    // parent is passed over in favour of the screen.
    if (flags & 0x8000) {
        HWND parent = GetParent(hwnd);
        if (parent && !IsIconic(parent)) used = parent;
    } else {
        used = reference;
    }
    // A hidden window's place says nothing about where the user looks: the screen instead.
    if (used && !IsWindowVisible(used)) used = nullptr;
    if (used) {
        if (flags & 0x1000) {
            RECT c;
            GetClientRect(used, &c);
            // The client rectangle starts at 0, 0, so it must be mapped to the screen before it
            // can stand in for a window rectangle.
            MapWindowPoints(used, nullptr, reinterpret_cast<POINT*>(&c), 2);
            ref = c;
        } else {
            GetWindowRect(used, &ref);
        }
    }
    LONG left, top;
    switch (flags & 15) {
        case 1:
            left = (ref.left + ref.right - w) / 2;
            // A third of the spare height goes above the window, placing it higher than centred:
            // with a reference 900 high and a window 300 high, the offset is 300 - 100 = 200
            // instead of 300.
            top = ref.top + (ref.bottom - ref.top) / 3 - h / 3;
            break;
        case 2: {
            POINT cursor{};
            GetCursorPos(&cursor);
            left = cursor.x - w / 2;
            top = cursor.y - h / 2;
            break;
        }
        case 3:
            left = point.x - w / 2;
            top = point.y - h / 2;
            break;
        default:
            left = (ref.left + ref.right - w) / 2;
            top = (ref.top + ref.bottom - h) / 2;
            break;
    }
    RECT placed{left, top, left + w, top + h};
    if (used && used == GetParent(hwnd) && (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD))
        OffsetRect(&placed, -ref.left, -ref.top);
    KwForceRectOntoDesktop(&placed, 0, 0);
    return SetWindowPos(hwnd, nullptr, placed.left, placed.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL KwGetRealClientRect(HWND hwnd, RECT* out) {
    if (!out || !GetClientRect(hwnd, out)) return FALSE;
    const LONG style = GetWindowLongA(hwnd, GWL_STYLE);
    // GetClientRect leaves out the scroll bars, so their thickness is added back: the horizontal
    // bar takes height, the vertical one width.
    if (style & WS_HSCROLL) out->bottom += GetSystemMetrics(SM_CYHSCROLL);
    if (style & WS_VSCROLL) out->right += GetSystemMetrics(SM_CXVSCROLL);
    return TRUE;
}
