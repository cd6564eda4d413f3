// The stored pane layout (setting 101: eleven 64-byte rows) and the single-pane placements:
// the built-in layout, the rows' byte form, and reading them back from settings the user can
// edit (damaged rows take the built-in row, rectangles stay on the screen, a row reopens only
// its own pane). Called at frame creation and destruction and when a pane closes.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "app/base/prefs.h"
#include "app/chrome/chromeshell.h"
#include "app/chrome/dock.h"
#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/winutil.h"
#include "platform/gdi.h"

using kwbytes::GetLE32;
using kwbytes::PutLE32;

namespace {

void EncodePlacement(const WINDOWPLACEMENT& p, BYTE* out) {
    PutLE32(out + 0, p.length);
    PutLE32(out + 4, p.flags);
    PutLE32(out + 8, p.showCmd);
    PutLE32(out + 12, static_cast<uint32_t>(p.ptMinPosition.x));
    PutLE32(out + 16, static_cast<uint32_t>(p.ptMinPosition.y));
    PutLE32(out + 20, static_cast<uint32_t>(p.ptMaxPosition.x));
    PutLE32(out + 24, static_cast<uint32_t>(p.ptMaxPosition.y));
    PutLE32(out + 28, static_cast<uint32_t>(p.rcNormalPosition.left));
    PutLE32(out + 32, static_cast<uint32_t>(p.rcNormalPosition.top));
    PutLE32(out + 36, static_cast<uint32_t>(p.rcNormalPosition.right));
    PutLE32(out + 40, static_cast<uint32_t>(p.rcNormalPosition.bottom));
}

LONG Signed(const BYTE* p) {
    return static_cast<LONG>(static_cast<int32_t>(GetLE32(p)));
}

void DecodePlacement(const BYTE* in, WINDOWPLACEMENT* p) {
    p->length = GetLE32(in + 0);
    p->flags = GetLE32(in + 4);
    p->showCmd = GetLE32(in + 8);
    p->ptMinPosition = POINT{Signed(in + 12), Signed(in + 16)};
    p->ptMaxPosition = POINT{Signed(in + 20), Signed(in + 24)};
    p->rcNormalPosition = RECT{Signed(in + 28), Signed(in + 32), Signed(in + 36), Signed(in + 40)};
}

void SetRow(PaneRow* row, DWORD command, DWORD flags, DWORD position, LONG width, LONG height, RECT normal) {
    row->openCommand = command;
    row->flags = flags;
    row->position = position;
    row->dockedWidth = width;
    row->dockedHeight = height;
    row->placement.rcNormalPosition = normal;
}

// A rectangle no larger than the screen, inside it for a docked pane (its parent's
// coordinates), with its caption reachable for a floating one.
void KeepOnScreen(RECT* r, const RECT& screen, bool floating) {
    // 64-bit: the stored edges may be anything, and so their differences.
    const int64_t sw = screen.right - screen.left, sh = screen.bottom - screen.top;
    const int64_t w = std::clamp<int64_t>(int64_t(r->right) - r->left, 0, sw);
    const int64_t h = std::clamp<int64_t>(int64_t(r->bottom) - r->top, 0, sh);
    const int64_t x = std::clamp<int64_t>(r->left, floating ? screen.left : 0, floating ? screen.right - w : sw - w);
    const int64_t y = std::clamp<int64_t>(r->top, floating ? screen.top : 0, floating ? screen.bottom - h : sh - h);
    *r = RECT{LONG(x), LONG(y), LONG(x + w), LONG(y + h)};
}

}  // namespace

DWORD Dock_OpenCommand(int id) {
    if (id < 0 || id >= kPaneLayoutRows) return 0;
    return id == 10 ? 4 : static_cast<DWORD>(40410 + id);
}

void Dock_EncodeRow(const PaneRow& row, BYTE* out) {
    PutLE32(out + 0, row.openCommand);
    PutLE32(out + 4, row.flags);
    PutLE32(out + 8, row.position);
    PutLE32(out + 12, static_cast<uint32_t>(row.dockedWidth));
    PutLE32(out + 16, static_cast<uint32_t>(row.dockedHeight));
    EncodePlacement(row.placement, out + 20);
}

void Dock_DecodeRow(const BYTE* in, PaneRow* row) {
    row->openCommand = GetLE32(in + 0);
    row->flags = GetLE32(in + 4);
    row->position = GetLE32(in + 8);
    row->dockedWidth = Signed(in + 12);
    row->dockedHeight = Signed(in + 16);
    DecodePlacement(in + 20, &row->placement);
}

void Dock_EncodeLayout(const PaneLayout& layout, BYTE* out) {
    for (int i = 0; i < kPaneLayoutRows; ++i) Dock_EncodeRow(layout.rows[i], out + i * kPaneRowSize);
}

void Dock_BuildDefaultLayout(PaneLayout* layout, int w, int d, int mixerStripWidth, BOOL extraRows) {
    *layout = PaneLayout{};
    for (PaneRow& row : layout->rows) {
        row.placement.length = kPlacementSize;
        row.placement.showCmd = SW_SHOWNORMAL;
    }
    const LONG x = w - 15 - mixerStripWidth - 11;
    const DWORD high = static_cast<DWORD>(x) << 16;
    PaneRow* r = layout->rows;
    SetRow(&r[1], 40411, 3, 0x3D, 500, 300, RECT{0, 0, w, d});
    SetRow(&r[2], 0, 3, 0x101D, 500, 300, RECT{0, 0, w, d});
    SetRow(&r[3], 40413, 3, 0x12D | high, 240, 320, RECT{x, 0, w, d});
    SetRow(&r[4], 0, 3, 0x111D | high, 400, 340, RECT{x, 0, w, d});
    SetRow(&r[5], 0, 1, 0x301D, 446, 151, RECT{100, 100, 110, 110});
    if (extraRows) {
        SetRow(&r[9], 0, 3, 0x211D, 446, 151, RECT{0, 0, w, d});
        SetRow(&r[10], 0, 1, 0x0190211C, 446, 151, RECT{0, 0, 400, 200});
    }
}

void Dock_DefaultLayoutForScreen(HKWMETRIC settings, PaneLayout* layout) {
    // One monitor here: the maximised width is the frame's width on it.
    const int w = GetSystemMetrics(SM_CXMAXIMIZED);
    (void)settings;
    const AppPrefs* prefs = Prefs_Get();
    const int d = std::clamp<LONG>(prefs->setting10063, 0, 32767);
    Dock_BuildDefaultLayout(layout, w, d, Chrome_Shell().mixerStripWidth(), prefs->showTimePExploreWindowsMustRestart);
}

BOOL Dock_CheckRow(PaneRow* row, int id, const RECT& screen) {
    WINDOWPLACEMENT& p = row->placement;
    if (p.length == 0) return TRUE;  // never stored
    // Show commands end at SW_FORCEMINIMIZE (11).
    if (p.length != kPlacementSize || p.showCmd > 11) return FALSE;
    if (p.rcNormalPosition.right < p.rcNormalPosition.left || p.rcNormalPosition.bottom < p.rcNormalPosition.top)
        return FALSE;
    // A row reopens its own pane and nothing else: the command is sent to the frame.
    if (row->openCommand != 0 && row->openCommand != Dock_OpenCommand(id)) row->openCommand = 0;
    const bool floating = (row->flags & kPaneKindMask) != kPaneDocked;
    // A docked pane's rectangle is in the dock host, which may be as wide as a maximised frame.
    RECT bounds = screen;
    if (!floating) {
        bounds.right = std::max<LONG>(bounds.right, bounds.left + GetSystemMetrics(SM_CXMAXIMIZED));
        bounds.bottom = std::max<LONG>(bounds.bottom, bounds.top + GetSystemMetrics(SM_CYMAXIMIZED));
    }
    KeepOnScreen(&p.rcNormalPosition, bounds, floating);
    if (p.showCmd == SW_SHOWMINIMIZED) p.showCmd = SW_SHOWNORMAL;
    row->dockedWidth = std::clamp<LONG>(row->dockedWidth, 0, bounds.right - bounds.left);
    row->dockedHeight = std::clamp<LONG>(row->dockedHeight, 0, bounds.bottom - bounds.top);
    return TRUE;
}

BOOL Dock_ReadLayout(HKWMETRIC settings, LONG id, const PaneLayout& builtIn, const RECT& screen, PaneLayout* out) {
    // Room beyond 704 bytes, so that a longer value reads as the wrong size.
    BYTE stored[kPaneLayoutSize + 4] = {};
    if (KwGetMetricBinary(settings, id, stored, sizeof stored) != kPaneLayoutSize) {
        *out = builtIn;
        return FALSE;
    }
    for (int i = 0; i < kPaneLayoutRows; ++i) {
        Dock_DecodeRow(stored + i * kPaneRowSize, &out->rows[i]);
        if (!Dock_CheckRow(&out->rows[i], i, screen)) out->rows[i] = builtIn.rows[i];
    }
    return TRUE;
}

HRESULT Dock_WriteLayout(HKWMETRIC settings, LONG id, const PaneLayout& layout) {
    BYTE bytes[kPaneLayoutSize];
    Dock_EncodeLayout(layout, bytes);
    return KwSetMetricBinary(settings, id, bytes, kPaneLayoutSize);
}

HRESULT Dock_SavePanePlacement(PaneRecord* pane, LONG id) {
    if (!pane) return E_POINTER;
    PaneRow row{};
    row.flags = pane->flags;
    // A docked pane's place is its group and tab in the dock now, as the layout row keeps it:
    // the position it was made with would put it back in front of the others.
    DockFrame* d = pane->context ? pane->context->dock : nullptr;
    row.position = (pane->flags & kPaneKindMask) == kPaneDocked && d && d->host ? DockHost_PositionOf(d->host, pane)
                                                                                 : pane->position;
    row.dockedWidth = pane->dockedWidth;
    row.dockedHeight = pane->dockedHeight;
    row.placement.length = kPlacementSize;
    if (!pane->window || !GetWindowPlacement(pane->window, &row.placement)) return E_FAIL;
    row.placement.length = kPlacementSize;
    BYTE bytes[kPaneRowSize];
    Dock_EncodeRow(row, bytes);
    return KwSetMetricBinary(Chrome_Settings(), id, bytes, kPaneRowSize);
}

LONG Dock_LoadPanePlacement(PaneRecord* pane, LONG id, WINDOWPLACEMENT* placement) {
    if (!pane || !placement) return 1;
    BYTE bytes[kPaneRowSize + 4] = {};
    if (KwGetMetricBinary(Chrome_Settings(), id, bytes, sizeof bytes) != kPaneRowSize) return 1;
    PaneRow row{};
    Dock_DecodeRow(bytes, &row);
    const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    row.openCommand = 0;
    if (row.placement.length == 0 || !Dock_CheckRow(&row, -1, screen)) return 1;
    const DWORD kinds = kPaneKindMask | ((pane->flags & kPaneMayBeToolbar) ? kPaneToolbar : 0);
    pane->flags = (pane->flags & ~kinds) | (row.flags & kinds);
    pane->dockedWidth = row.dockedWidth;
    pane->dockedHeight = row.dockedHeight;
    pane->position = row.position;
    *placement = row.placement;
    return 0;
}
