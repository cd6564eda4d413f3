// The tip-of-the-day dialog: built in memory, shows the caller's tips one at a time in a
// painted panel, steps through them and keeps the show-at-start-up choice in the caller's
// record. Not the tips themselves (the caller's string table). Load: once per session.
#include <cstring>

#include "kernel/foundation/aboutbox.h"
#include "kernel/foundation/dlgtemplate.h"
#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/uilook.h"
#include "kernel/foundation/winutil.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/memory.h"
#include "platform/resource.h"
#include "platform/window.h"

namespace {

// Control ids of the four dialog items. They stay clear of IDOK and IDCANCEL, which TipProc
// handles in the same switch.
constexpr int kClose = 1001;
constexpr int kNext = 1002;
constexpr int kShow = 1003;
constexpr int kPanel = 1004;

// Steps through the inclusive range firstTip to lastTip and wraps. With tips 10 to 12, 11 gives 12
// and 12 gives 10; a number beyond lastTip also lands on firstTip.
UINT NextTip(const tKWTIPOFDAY& tip, UINT current) {
    return current >= tip.lastTip ? tip.firstTip : current + 1;
}

// The caller's record, kept in the dialog's user slot. Null until WM_INITDIALOG has stored it, so
// both window procedures test for that.
tKWTIPOFDAY* TipOf(HWND dialog) {
    return reinterpret_cast<tKWTIPOFDAY*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

// Puts the current tip into the panel as its window text; PanelProc then repaints and PaintPanel
// reads the text back. KwGetString2 is tried first, KwGetString when it gives null or an empty
// string. Without a string table the panel text is empty.
void ShowTip(HWND dialog, const tKWTIPOFDAY& tip) {
    const char* text = tip.lang ? KwGetString2(tip.lang, tip.currentTip) : nullptr;
    if ((!text || !*text) && tip.lang) text = KwGetString(tip.lang, tip.currentTip);
    SetDlgItemTextA(dialog, kPanel, text ? text : "");
}

// Restores the previous pen because the pens passed in belong to the kernel's cache and must not
// stay selected in the DC.
void Line(HDC dc, int x0, int y0, int x1, int y1, HPEN pen) {
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
    SelectObject(dc, old);
}

// Paints the whole panel: a left band an eighth of the width, a heading strip a quarter of the
// height, and the tip below it. A 400 by 200 panel gets a band 50 wide and a strip 50 high. Each
// pixel of rc is covered by the first fill, so no erased background is needed.
void PaintPanel(HWND panel, HDC dc, const RECT& rc, HBITMAP bitmap) {
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    const int band = w / 8, top = h / 4;
    FillRect(dc, &rc, KwGetUIBrush(5));
    RECT bandRect{rc.left, rc.top, rc.left + band, rc.bottom};
    FillRect(dc, &bandRect, KwGetUIBrush(3));
    Line(dc, rc.left, rc.top + top, rc.right, rc.top + top, KwGetUIPen(3));
    Line(dc, rc.left, rc.top, rc.right, rc.top, KwGetUIPen(16));
    Line(dc, rc.left, rc.top, rc.left, rc.bottom, KwGetUIPen(16));
    // The right and bottom of a RECT lie outside it, so the last visible row and column are at
    // minus 1.
    Line(dc, rc.left, rc.bottom - 1, rc.right, rc.bottom - 1, KwGetUIPen(20));
    Line(dc, rc.right - 1, rc.top, rc.right - 1, rc.bottom, KwGetUIPen(20));

    if (bitmap) {
        BITMAP bm{};
        HDC bitmapDc = CreateCompatibleDC(dc);
        if (bitmapDc && GetObjectA(bitmap, sizeof bm, &bm)) {
            HGDIOBJ old = SelectObject(bitmapDc, bitmap);
            // Recolours the bitmap's background to colour 3, the band's own index, so the picture
            // blends in. This changes the bitmap itself; on later paints the first pixel already
            // has that colour and the call returns early.
            KwBitmapColorTranslate(bitmapDc, &bm, KwGetUIColor(3));
            BitBlt(dc, rc.left + (band - bm.bmWidth) / 2, rc.top + 16, bm.bmWidth, bm.bmHeight, bitmapDc, 0, 0,
                   SRCCOPY);
            SelectObject(bitmapDc, old);
        }
        if (bitmapDc) DeleteDC(bitmapDc);
    }

    const char* heading = kwf::KernelString(48198);
    // Only this first font selection is remembered; the second one below would return font 134,
    // not the DC's original.
    HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(134));
    const SIZE* zero = KwGetUIFontSize(134);
    const int lineHeight = zero ? zero->cy : 0;
    RECT headRect{rc.left + band, rc.top + 1, rc.right - 1, rc.top + top - 1};
    SetBkColor(dc, KwGetUIColor(5));
    SetTextColor(dc, KwGetUIColor(8));
    // Fills the strip with the background colour and centres the heading vertically. With top 50
    // and a line height of 16 the text starts 1 + (48 - 16) / 2 = 17 pixels below the panel's top.
    ExtTextOutA(dc, rc.left + band + 8, rc.top + 1 + (top - 2 - lineHeight) / 2, ETO_OPAQUE | ETO_CLIPPED, &headRect,
                heading, static_cast<UINT>(std::strlen(heading)), nullptr);

    // Tips longer than 1024 characters are cut here; the last byte holds the terminator.
    char text[1025] = {};
    GetWindowTextA(panel, text, sizeof text);
    SelectObject(dc, KwGetUIFont(130));
    SetBkMode(dc, TRANSPARENT);
    RECT textRect{rc.left + band + 8, rc.top + top + 9, rc.right - 9, rc.bottom - 1};
    DrawTextA(dc, text, -1, &textRect, DT_WORDBREAK | DT_EXPANDTABS);
    SelectObject(dc, oldFont);
}

// Replaces the group box's own procedure. The original is found through the parent dialog's
// record.
LRESULT CALLBACK PanelProc(HWND panel, UINT msg, WPARAM wParam, LPARAM lParam) {
    tKWTIPOFDAY* tip = TipOf(GetParent(panel));
    const auto previous = tip ? reinterpret_cast<WNDPROC>(tip->panelProc) : nullptr;
    if (!previous) return DefWindowProcA(panel, msg, wParam, lParam);
    switch (msg) {
        case WM_SETTEXT: {
            const LRESULT r = CallWindowProcA(previous, panel, msg, wParam, lParam);
            // The original procedure has stored the new text by now. No erase is requested, as
            // PaintPanel covers everything.
            InvalidateRect(panel, nullptr, FALSE);
            return r;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(panel, &ps);
            RECT rc;
            GetClientRect(panel, &rc);
            // Through a memory bitmap to avoid flicker; directly when that cannot be made.
            HDC memory = CreateCompatibleDC(dc);
            // Made compatible with the window's DC, not the memory DC: a new memory DC holds a
            // monochrome bitmap and would yield a monochrome canvas.
            HBITMAP canvas = memory ? CreateCompatibleBitmap(dc, rc.right, rc.bottom) : nullptr;
            if (canvas) {
                HGDIOBJ old = SelectObject(memory, canvas);
                PaintPanel(panel, memory, rc, tip->panelBitmap);
                BitBlt(dc, 0, 0, rc.right, rc.bottom, memory, 0, 0, SRCCOPY);
                // The canvas must be out of the DC before it can be deleted.
                SelectObject(memory, old);
                DeleteObject(canvas);
            } else {
                PaintPanel(panel, dc, rc, tip->panelBitmap);
            }
            if (memory) DeleteDC(memory);
            EndPaint(panel, &ps);
            return 0;
        }
        case WM_DESTROY:
            // Hands the window back to its original procedure, so messages after WM_DESTROY no
            // longer come through here.
            SetWindowLongPtrA(panel, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
            return CallWindowProcA(previous, panel, msg, wParam, lParam);
    }
    return CallWindowProcA(previous, panel, msg, wParam, lParam);
}

INT_PTR CALLBACK TipProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    tKWTIPOFDAY* tip = TipOf(dialog);
    switch (msg) {
        case WM_INITDIALOG: {
            tip = reinterpret_cast<tKWTIPOFDAY*>(lParam);
            // Must come before the panel is subclassed, since PanelProc reaches the record through
            // this slot.
            SetWindowLongPtrA(dialog, DWLP_USER, lParam);
            KwWndCenter(dialog, GetParent(dialog), POINT{0, 0}, 0x8001);
            CheckDlgButton(dialog, kShow, tip->showAtStartup ? BST_CHECKED : BST_UNCHECKED);
            HWND panel = GetDlgItem(dialog, kPanel);
            tip->panelProc =
                reinterpret_cast<void*>(SetWindowLongPtrA(panel, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PanelProc)));
            tip->panelBitmap = KwLoadBitmap(kwf::KernelLang(), MAKEINTRESOURCEA(2));
            // Catches a stored position beyond the last tip; KwTipOfDay has already raised one
            // below the first.
            if (tip->currentTip > tip->lastTip) tip->currentTip = tip->firstTip;
            ShowTip(dialog, *tip);
            return TRUE;
        }
        case WM_COMMAND:
            if (!tip) return FALSE;
            switch (LOWORD(wParam)) {
                case kNext:
                    tip->currentTip = NextTip(*tip, tip->currentTip);
                    ShowTip(dialog, *tip);
                    return TRUE;
                case kShow:
                    // An automatic check box has toggled before it notifies, so this reads the new
                    // state and records it at once, without waiting for the dialog to close.
                    tip->showAtStartup = IsDlgButtonChecked(dialog, kShow) == BST_CHECKED;
                    return TRUE;
                case kClose:
                case IDOK:
                // Esc and the caption's close box arrive as IDCANCEL.
                case IDCANCEL:
                    EndDialog(dialog, kClose);
                    return TRUE;
            }
            return FALSE;
        case WM_DESTROY:
            if (tip && tip->panelBitmap) {
                DeleteObject(tip->panelBitmap);
                // The record outlives the dialog, and the panel, destroyed after its parent gets
                // this message, still refers to it.
                tip->panelBitmap = nullptr;
            }
            return FALSE;
    }
    return FALSE;
}

// The caption is loaded once per process.
const char* Caption() {
    static const std::string caption = kwf::KernelString(48202);
    return caption.c_str();
}

}  // namespace

// Returns 0 when nothing is to be shown, otherwise the last current tip plus one, so that tip 0
// differs from "not shown". The record is then advanced for the next call: ending on tip 4 of 0 to
// 9 returns 5 and leaves 5 current.
int KwTipOfDay(HWND owner, tKWTIPOFDAY* tip, BOOL force) {
    if (!tip) return 0;
    if (!tip->showAtStartup && !force) return 0;
    if (tip->currentTip < tip->firstTip) tip->currentTip = tip->firstTip;
    HINSTANCE instance =
        owner ? reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(owner, GWLP_HINSTANCE)) : kwf::KernelModule();

    constexpr DWORD kItem = WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP;
    const auto button = reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(0x80));
    // Positions are in dialog units. The panel's right edge, 8 + 264 = 272, lines up with that of
    // the Close button, 222 + 50.
    const tKWDLGITEMDESC items[4] = {
        {kItem | BS_DEFPUSHBUTTON, WS_EX_NOPARENTNOTIFY, 222, 136, 50, 14, kClose, button, "&Close"},
        {kItem | BS_PUSHBUTTON, WS_EX_NOPARENTNOTIFY, 162, 136, 50, 14, kNext, button, "&Next Tip"},
        {kItem | BS_AUTOCHECKBOX, WS_EX_NOPARENTNOTIFY, 8, 140, 103, 10, kShow, button, "&Show tips at Startup"},
        {kItem | BS_GROUPBOX, WS_EX_NOPARENTNOTIFY, 8, 4, 264, 126, kPanel, button, nullptr},
    };
    const tKWDLGDESC desc{WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_SETFONT | DS_MODALFRAME | DS_3DLOOK,
                          0,
                          4,
                          0,
                          0,
                          280,
                          158,
                          0,
                          0,
                          Caption(),
                          0,
                          nullptr};
    DLGTEMPLATE* dialogTemplate = KwCreateDialogTemplate(kwf::KernelLang(), &desc, items);
    if (dialogTemplate) {
        // Modal: the call returns after the dialog has closed, so the template can be freed next
        // and the record has its final tip.
        DialogBoxIndirectParamA(instance, dialogTemplate, owner, TipProc, reinterpret_cast<LPARAM>(tip));
        GlobalFree(dialogTemplate);
    }
    const int result = static_cast<int>(tip->currentTip) + 1;
    tip->currentTip = NextTip(*tip, tip->currentTip);
    return result;
}
