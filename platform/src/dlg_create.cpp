// Making dialogs from templates: the dialog font and its base units, the frame sized from
// dialog units, the controls created in template order (which is the tab order), WM_SETFONT
// and WM_INITDIALOG; the modal loop that disables the owner; EndDialog; DefDlgProcA and the
// "#32770" class. Navigation by keyboard is the dialog manager's (dlg_manager.cpp).
// Load: one creation per dialog shown; DefDlgProcA sees every message of every dialog.
#include <algorithm>
#include <cstring>

#include "platform/resource.h"
#include "platform/src/cc_internal.h"
#include "platform/src/cc_views_internal.h"
#include "platform/src/dlg_internal.h"
#include "platform/src/win_internal.h"

namespace kwplat::dlg {
namespace {

// The dialog being created on this thread: DefDlgProcA adopts it on the first message.
thread_local DialogInfo* t_creating = nullptr;
// Set and cleared together with t_creating in the adoption, so DWLP_DLGPROC is filled before the
// first message is offered to the procedure.
thread_local DLGPROC t_creatingProc = nullptr;

LONG_PTR Extra(HWND hwnd, int offset) { return GetWindowLongPtrA(hwnd, offset); }

// A dialog without a procedure gets FALSE here, which DefDlgProcA reads as "not handled", so its
// messages go on to the default handling.
INT_PTR CallDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto proc = reinterpret_cast<DLGPROC>(Extra(dialog, DWLP_DLGPROC));
    return proc ? proc(dialog, msg, wParam, lParam) : FALSE;
}

// A null control matches no entry of the tab order, so the search begins at its head. The result
// is null when no control is a visible, enabled tab stop.
HWND FirstTabStop(HWND dialog) { return GetNextDlgTabItem(dialog, nullptr, FALSE); }

// Messages whose answer a dialog procedure gives as its return value, not DWLP_MSGRESULT.
bool AnswersDirectly(UINT msg) {
    // These answers are a brush or the focus decision of WM_INITDIALOG. Read through
    // DWLP_MSGRESULT they would be lost, since DefDlgProcA zeroes that slot before it calls the
    // procedure.
    switch (msg) {
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSCROLLBAR:
        case 0x0134:  // WM_CTLCOLORLISTBOX
        case WM_INITDIALOG:
            return true;
        default: return false;
    }
}

}  // namespace

// Null for a handle that is no window, for a window with too few extra bytes, and for a dialog
// whose slot is still empty or was zeroed at WM_NCDESTROY. Callers must test the result.
DialogInfo* InfoOf(HWND dialog) {
    kwplat::win::Lock lock(kwplat::win::WinLock());
    kwplat::win::Window* w = kwplat::win::FromHandle(dialog);
    if (!w || w->extra.size() < DLGWINDOWEXTRA) return nullptr;
    DialogInfo* info;
    // The slot lies in a plain byte buffer, so the pointer is copied out rather than read through
    // a cast, which would need alignment and a matching type.
    memcpy(&info, w->extra.data() + kInfoOffset, sizeof info);
    return info;
}

void BaseUnitsOf(HFONT font, int* cx, int* cy) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(SYSTEM_FONT));
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    SIZE size{};
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // The width is the mean of the 52 letters, rounded to the nearest pixel: an extent of 338
    // gives 338 / 26 = 13 and (13 + 1) / 2 = 7, while 312 gives 12 and then 6. Both units are held
    // at 1 or more, so a failed measurement cannot collapse the layout to nothing.
    GetTextExtentPoint32A(dc, kAlphabet, 52, &size);
    SelectObject(dc, old);
    DeleteDC(dc);
    *cx = std::max(1, static_cast<int>((size.cx / 26 + 1) / 2));
    *cy = std::max(1, static_cast<int>(tm.tmHeight));
}

// The fallback is a stock font, so a caller must not count the result as a font it has to delete.
HFONT ControlFont(HFONT set) { return set ? set : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

// Selecting before the focus moves makes typing replace the old text of an edit. The control is
// also recorded, so that WM_ACTIVATE and WM_SETFOCUS can return to it later.
void FocusControl(HWND dialog, HWND control) {
    if (!control) return;
    if (DlgCode(control) & DLGC_HASSETSEL) SendMessageA(control, EM_SETSEL, 0, -1);
    SetFocus(control);
    if (DialogInfo* info = InfoOf(dialog)) info->focus = control;
}

bool IsClass(HWND hwnd, const char* name) {
    char cls[64];
    return GetClassNameA(hwnd, cls, sizeof cls) > 0 && strcasecmp(cls, name) == 0;
}

// With a key and its message the control can decide about that one key, as IsDialogMessageA needs;
// with the defaults the answer describes the control in general, such as what kind of button it
// is.
UINT DlgCode(HWND control, WPARAM key, MSG* msg) {
    return static_cast<UINT>(SendMessageA(control, WM_GETDLGCODE, key, reinterpret_cast<LPARAM>(msg)));
}

// Adding 36, half of 72, rounds to the nearest pixel: 8 points give (768 + 36) / 72 = 11, where
// plain division would give 10.
int MulDivPoints(int points) { return (points * 96 + 36) / 72; }

namespace {

// Builds the window hidden, then its controls, then sends WM_INITDIALOG, and shows it last. The
// record belongs to this function until DefDlgProcA adopts it; from then on the window owns it and
// WM_NCDESTROY frees it, so the later failure paths only destroy the window.
HWND CreateFromDesc(HINSTANCE instance, const DialogDesc& d, HWND owner, DLGPROC proc, LPARAM param, bool modal) {
    auto* info = new DialogInfo();
    info->modal = modal;
    if (d.style & DS_SETFONT) {
        // A negative height asks for the character height without internal leading, which is what
        // a point size means; 8 points become -11.
        int height = -MulDivPoints(d.pointSize);
        info->font = CreateFontA(height, 0, 0, 0, d.weight, d.italic, 0, 0, d.charset, 0, 0, 0, VARIABLE_PITCH | FF_SWISS,
                                 d.face.c_str());
        // When the font cannot be made the record keeps a null font, and the measuring and the
        // controls fall back to stock fonts.
        info->ownsFont = info->font != nullptr;
    }
    BaseUnitsOf(info->font, &info->baseX, &info->baseY);
    // Four horizontal units make one average character width and eight vertical units one
    // character height. With base units 6 and 13, a 50 by 14 button becomes 75 by 22 pixels, the
    // fraction of 22.75 being cut off.
    auto toX = [&](int v) { return v * info->baseX / 4; };
    auto toY = [&](int v) { return v * info->baseY / 8; };

    // The window stays hidden until its controls exist and WM_INITDIALOG has run, so the user does
    // not watch it being filled. The template's own wish is still in d.style and is looked at near
    // the end.
    DWORD style = d.style & ~WS_VISIBLE;
    DWORD exStyle = d.exStyle;
    if (d.style & DS_MODALFRAME) exStyle |= WS_EX_DLGMODALFRAME;
    // WS_EX_CONTROLPARENT lets the tab order of the outer dialog reach these controls. The caption
    // must be gone before AdjustWindowRectEx, or the window would be sized for one.
    if (style & DS_CONTROL) style = (style & ~(WS_CAPTION | WS_SYSMENU | WS_POPUP)) | WS_CHILD, exStyle |= WS_EX_CONTROLPARENT;
    // The template gives the size of the client area; the frame is added around it.
    RECT r{0, 0, toX(d.cx), toY(d.cy)};
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
    int width = r.right - r.left, height = r.bottom - r.top;
    int x = toX(d.x), y = toY(d.y);
    // A popup's template position counts from the owner's client area, so it is turned into screen
    // coordinates. A child's position is relative to its parent already, and DS_ABSALIGN means the
    // template holds screen coordinates.
    if (!(style & WS_CHILD) && owner && !(d.style & DS_ABSALIGN)) {
        POINT o{0, 0};
        ClientToScreen(owner, &o);
        x += o.x;
        y += o.y;
    }
    // Centering replaces the template position. Over an owner spanning 100 to 500, a dialog 300
    // wide starts at 100 + (400 - 300) / 2 = 150. A hidden or absent owner leaves the screen as
    // the reference.
    if (d.style & DS_CENTER) {
        RECT ref{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        if (owner && IsWindowVisible(owner)) GetWindowRect(owner, &ref);
        x = ref.left + (ref.right - ref.left - width) / 2;
        y = ref.top + (ref.bottom - ref.top - height) / 2;
    }
    if (!(style & WS_CHILD)) {
        // A dialog is kept on its monitor (the screen): wholly when it fits, else its top-left
        // corner with the caption.
        const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
        if (sw > 0 && sh > 0) {
            // The outer max has the last word, so an oversized dialog starts at 0. On a screen
            // 1024 wide, a 300 wide dialog at 900 moves to 724, while a 1200 wide one gets min(x,
            // -176) and then 0.
            x = std::max(0, std::min(x, sw - width));
            y = std::max(0, std::min(y, sh - height));
        }
    }
    std::string cls =
        d.cls.present ? (d.cls.isId ? std::string("#").append(std::to_string(d.cls.id)) : d.cls.name) : "#32770";
    // Set directly before the call: the first message handled by DefDlgProcA during
    // CreateWindowExA takes both. Creating another dialog window in between would hand the record
    // to the wrong one.
    t_creating = info;
    t_creatingProc = proc;
    HWND dialog = CreateWindowExA(exStyle, cls.c_str(), d.caption.c_str(), style, x, y, width, height, owner, nullptr,
                                  instance, reinterpret_cast<LPVOID>(param));
    // The record is still owned here in this case, including when creation failed before a message
    // arrived, so it and its font are freed by hand.
    if (t_creating) {  // never adopted: not a dialog class
        t_creating = nullptr;
        if (dialog) DestroyWindow(dialog);
        if (info->ownsFont) DeleteObject(info->font);
        delete info;
        return nullptr;
    }
    // Past adoption the record is no longer this function's to delete, even though there is no
    // window to return.
    if (!dialog) return nullptr;

    HFONT font = ControlFont(info->font);
    for (const ItemDesc& it : d.items) {
        std::string title;
        if (it.title.present)
            title = it.title.isId ? std::string("#").append(std::to_string(it.title.id)) : it.title.name;
        const void* data = it.data.empty() ? nullptr : it.data.data();
        // WS_EX_NOPARENTNOTIFY spares the dialog procedure a WM_PARENTNOTIFY for the creation of
        // this control, before it has seen WM_INITDIALOG.
        HWND c = CreateWindowExA(it.exStyle | WS_EX_NOPARENTNOTIFY, it.cls.c_str(), title.c_str(), it.style | WS_CHILD,
                                 toX(it.x), toY(it.y), toX(it.cx), toY(it.cy), dialog,
                                 reinterpret_cast<HMENU>(static_cast<UINT_PTR>(it.id)), instance,
                                 const_cast<void*>(data));
        if (!c) {
            // With DS_NOFAILCREATE a control that cannot be made is left out; otherwise one
            // failure gives up the whole dialog, and destroying it also releases the record.
            if (d.style & DS_NOFAILCREATE) continue;
            DestroyWindow(dialog);
            return nullptr;
        }
        SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    // Messages sent while the controls were made may have led to the dialog's destruction. The
    // record would be gone with it, so this test must come before info is used again.
    if (!IsWindow(dialog)) return nullptr;
    if (d.style & DS_SETFONT) SendMessageA(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(info->font), 0);
    // The default push button of the template is the dialog's default id.
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (DlgCode(c) & DLGC_DEFPUSHBUTTON) {
            // The first marked button in the order wins; with none, defId keeps its initial IDOK.
            info->defId = static_cast<WORD>(GetDlgCtrlID(c));
            break;
        }
    HWND first = FirstTabStop(dialog);
    // A non-zero answer asks for the focus to go to the first tab stop. Zero means that the
    // procedure chose for itself, so whichever control of the dialog has the focus is recorded
    // instead.
    LRESULT focusIt = SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
    // The procedure may destroy the dialog from WM_INITDIALOG, which also deletes info.
    if (!IsWindow(dialog)) return nullptr;
    if (focusIt && first) {
        info->focus = first;
        if (DlgCode(first) & DLGC_HASSETSEL) SendMessageA(first, EM_SETSEL, 0, -1);
    } else if (HWND f = GetFocus(); f && IsChild(dialog, f)) {
        info->focus = f;
    }
    // A modal dialog is shown even without WS_VISIBLE, since its loop would otherwise wait on a
    // window the user cannot see. The focus is set after showing, and tested again because showing
    // runs the procedure.
    if ((d.style & WS_VISIBLE) || modal) {
        ShowWindow(dialog, SW_SHOWNORMAL);
        if (info->focus && IsWindow(info->focus)) SetFocus(info->focus);
        UpdateWindow(dialog);
    }
    return dialog;
}

}  // namespace

// The template is parsed completely before a window or record is made, so a malformed one fails
// with ERROR_INVALID_DATA and leaves nothing to undo.
HWND CreateIndirect(HINSTANCE instance, const void* tmpl, size_t size, HWND owner, DLGPROC proc, LPARAM param,
                    bool modal) {
    DialogDesc d;
    if (!ParseTemplate(static_cast<const uint8_t*>(tmpl), size, &d)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    return CreateFromDesc(instance, d, owner, proc, param, modal);
}

HWND CreateChildIndirect(HINSTANCE instance, const void* tmpl, size_t size, HWND parent, DLGPROC proc, LPARAM param) {
    DialogDesc d;
    if (!ParseTemplate(static_cast<const uint8_t*>(tmpl), size, &d)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    // WS_VISIBLE goes so that the caller decides when the child appears, DS_CENTER so that it
    // stays at (0, 0), and WS_DISABLED because the tab order skips the controls of a disabled
    // child dialog.
    d.style &=
        ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME | DS_CENTER | WS_VISIBLE | WS_DISABLED);
    d.style |= WS_CHILD | DS_CONTROL;
    d.exStyle &= ~(WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE | WS_EX_STATICEDGE);
    d.x = d.y = 0;
    return CreateFromDesc(instance, d, parent, proc, param, false);
}

// Returns what EndDialog stored, or -1 when the dialog was destroyed without waiting for the loop
// to end it. The window is destroyed here, so the handle is dead after the call.
INT_PTR RunModal(HWND dialog, HWND owner) {
    // The owner passed in may itself be a child window; input is blocked at its top-level window.
    HWND ownerRoot = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
    // An owner that was disabled already, for instance by an outer modal dialog, is left that way
    // at the end.
    bool reEnable = ownerRoot && IsWindowEnabled(ownerRoot);
    if (reEnable) EnableWindow(ownerRoot, FALSE);
    DialogInfo* info = InfoOf(dialog);
    if (info && reEnable) info->disabledOwner = ownerRoot;
    MSG msg;
    bool quit = false;
    int quitCode = 0;
    // IsWindow comes first because the record is deleted with the window. If EndDialog was called
    // during WM_INITDIALOG, ended is already set and the loop is skipped, yet the result still
    // counts.
    while (IsWindow(dialog) && info && !info->ended) {
        // The peek leaves the message in the queue; an empty queue is reported to the owner before
        // GetMessageA blocks.
        if (!PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE) && ownerRoot)
            SendMessageA(ownerRoot, WM_ENTERIDLE, MSGF_DIALOGBOX, reinterpret_cast<LPARAM>(dialog));
        if (!GetMessageA(&msg, nullptr, 0, 0)) {
            quit = true;
            quitCode = static_cast<int>(msg.wParam);
            break;
        }
        // Messages for the dialog and its controls are dispatched inside IsDialogMessageA; those
        // for other windows of the thread are left to this loop.
        if (!IsDialogMessageA(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    // Read before DestroyWindow, which deletes the record. After WM_QUIT it is 0 unless EndDialog
    // had set something else.
    INT_PTR result = info && IsWindow(dialog) ? info->result : -1;
    // The owner takes activation back before the dialog goes.
    if (reEnable) EnableWindow(ownerRoot, TRUE);
    if (IsWindow(dialog)) {
        // EndDialog hid the dialog while its owner was still disabled, which may have left no
        // window active: the owner takes it back (a nested box's owner is another dialog).
        HWND active = GetActiveWindow();
        // Activation is moved only if the dialog has it or nobody does, so another window
        // activated in the meantime keeps it.
        if (ownerRoot && (active == dialog || !active)) SetActiveWindow(ownerRoot);
        DestroyWindow(dialog);
    }
    // GetMessageA took WM_QUIT out of the queue; posting it again lets the loop outside this one
    // end as well.
    if (quit) PostQuitMessage(quitCode);
    return result;
}

HWND CreateFromResource(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param, bool modal) {
    HMODULE module = reinterpret_cast<HMODULE>(instance);
    HRSRC r = FindResourceA(module, name, RT_DIALOG);
    if (!r) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const void* data = LockResource(LoadResource(module, r));
    if (!data) return nullptr;
    // Here the true size of the resource limits how far the parser reads.
    return CreateIndirect(instance, data, SizeofResource(module, r), owner, proc, param, modal);
}

// Dialogs are adopted here: the record and procedure of the dialog being created.
bool AdoptCreating(HWND hwnd) {
    // With no creation under way the caller falls back to DefWindowProcA, as for messages arriving
    // after WM_NCDESTROY.
    if (!t_creating) return false;
    {
        kwplat::win::Lock lock(kwplat::win::WinLock());
        kwplat::win::Window* w = kwplat::win::FromHandle(hwnd);
        // t_creating stays set on this path, which is how CreateFromDesc learns that it must free
        // the record.
        if (!w || w->extra.size() < DLGWINDOWEXTRA) return false;
        DialogInfo* info = t_creating;
        memcpy(w->extra.data() + kInfoOffset, &info, sizeof info);
    }
    SetWindowLongPtrA(hwnd, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(t_creatingProc));
    // Cleared before the procedure first runs, so a dialog which that procedure creates in turn
    // cannot pick up this record.
    t_creating = nullptr;
    t_creatingProc = nullptr;
    return true;
}

}  // namespace kwplat::dlg

using namespace kwplat::dlg;

extern "C" {

HWND CreateDialogIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA tmpl, HWND owner, DLGPROC proc, LPARAM param) {
    // The caller's template carries no size: it is trusted to be whole, and read up to 1 MiB.
    return CreateIndirect(instance, tmpl, 1u << 20, owner, proc, param, false);
}

INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA tmpl, HWND owner, DLGPROC proc, LPARAM param) {
    HWND dialog = CreateIndirect(instance, tmpl, 1u << 20, owner, proc, param, true);
    // -1 reports a dialog that could not be created, the same value RunModal gives for one
    // destroyed early.
    return dialog ? RunModal(dialog, owner) : -1;
}

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
    return CreateFromResource(instance, name, owner, proc, param, false);
}

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
    HWND dialog = CreateFromResource(instance, name, owner, proc, param, true);
    return dialog ? RunModal(dialog, owner) : -1;
}

// Only marks the dialog as finished, so a procedure can call it in the middle of a message;
// RunModal destroys the window once control is back in its loop. A modeless dialog is neither
// hidden nor destroyed here.
BOOL EndDialog(HWND dialog, INT_PTR result) {
    DialogInfo* info = InfoOf(dialog);
    if (!info) return FALSE;
    info->ended = true;
    info->result = result;
    if (info->modal) {
        // The owner is enabled before the dialog hides so that activation passes to it: with
        // no window to take it the program would hear that the user left it.
        if (info->disabledOwner) {
            EnableWindow(info->disabledOwner, TRUE);
            info->disabledOwner = nullptr;
        }
        ShowWindow(dialog, SW_HIDE);
        PostMessageA(dialog, WM_NULL, 0, 0);  // wakes the modal loop
    }
    return TRUE;
}

LRESULT DefDlgProcA(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!InfoOf(dialog) && !AdoptCreating(dialog)) return DefWindowProcA(dialog, msg, wParam, lParam);
    // Cleared so that a procedure returning TRUE without setting a result answers 0, not the
    // leftover of an earlier message.
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
    INT_PTR handled = CallDlgProc(dialog, msg, wParam, lParam);
    if (handled) {
        if (AnswersDirectly(msg)) return handled;
        return GetWindowLongPtrA(dialog, DWLP_MSGRESULT);
    }
    // Looked up only after the procedure has run, since it may have destroyed the dialog and the
    // record with it.
    DialogInfo* info = InfoOf(dialog);
    switch (msg) {
        case WM_NCDESTROY: {
            if (info) {
                if (info->ownsFont) DeleteObject(info->font);
                delete info;
                kwplat::win::Lock lock(kwplat::win::WinLock());
                // With the slot zeroed, InfoOf returns null for later messages instead of a
                // pointer to the deleted record.
                if (kwplat::win::Window* w = kwplat::win::FromHandle(dialog)) memset(w->extra.data() + kInfoOffset, 0, 8);
            }
            return DefWindowProcA(dialog, msg, wParam, lParam);
        }
        case WM_ERASEBKGND: {
            RECT r;
            GetClientRect(dialog, &r);
            FillRect(reinterpret_cast<HDC>(wParam), &r, GetSysColorBrush(COLOR_BTNFACE));
            return 1;
        }
        // The record keeps the font and base units chosen at creation; the dialog procedure has
        // already had its chance to act on the message.
        case WM_SETFONT: return 0;
        case WM_GETFONT: return info ? reinterpret_cast<LRESULT>(info->font) : 0;
        case WM_ACTIVATE:
            if (!info) return 0;
            // Losing activation remembers the focused control, and regaining it gives the focus
            // back. A focus already inside the dialog is left alone, and a remembered control that
            // no longer exists gives way to the first tab stop.
            if (LOWORD(wParam) == WA_INACTIVE) {
                HWND f = GetFocus();
                if (f && IsChild(dialog, f)) info->focus = f;
            } else {
                HWND f = GetFocus();
                if (!f || !IsChild(dialog, f)) {
                    HWND target = info->focus && IsWindow(info->focus) && IsChild(dialog, info->focus)
                                      ? info->focus
                                      : GetNextDlgTabItem(dialog, nullptr, FALSE);
                    if (target) SetFocus(target);
                }
            }
            return 0;
        case WM_SETFOCUS: {
            // The dialog window passes the focus on to a control; it keeps it only when there is
            // none to take it.
            HWND target = info && info->focus && IsWindow(info->focus) ? info->focus : GetNextDlgTabItem(dialog, nullptr, FALSE);
            if (target && IsChild(dialog, target)) SetFocus(target);
            return 0;
        }
        case WM_CLOSE: {
            // As pressing Cancel, when there is such a button and it is enabled.
            HWND cancel = GetDlgItem(dialog, IDCANCEL);
            // Without a Cancel button the command is still posted, with a null control handle, so
            // the procedure can close on IDCANCEL alone.
            if (!cancel || IsWindowEnabled(cancel))
                PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
            return 0;
        }
        case DM_GETDEFID:
            // DC_HASDEFID in the high word marks the low word as valid; a plain 0 makes the Enter
            // key fall back to IDOK.
            return info && info->defId ? static_cast<LRESULT>(MAKELONG(info->defId, DC_HASDEFID)) : 0;
        case DM_SETDEFID: {
            if (!info) return FALSE;
            WORD old = info->defId;
            info->defId = static_cast<WORD>(wParam);
            // Only one button shows itself as the default one.
            HWND oldButton = old ? GetDlgItem(dialog, old) : nullptr;
            // The old button gives up the look before the new one takes it. The WM_GETDLGCODE
            // tests keep BM_SETSTYLE away from controls that are not push buttons or already look
            // right.
            if (oldButton && (DlgCode(oldButton) & DLGC_DEFPUSHBUTTON) && old != info->defId)
                SendMessageA(oldButton, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
            HWND newButton = wParam ? GetDlgItem(dialog, static_cast<int>(wParam)) : nullptr;
            if (newButton && (DlgCode(newButton) & DLGC_UNDEFPUSHBUTTON))
                SendMessageA(newButton, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
            return TRUE;
        }
        case WM_NEXTDLGCTL: {
            HWND target;
            // A non-zero lParam means wParam is the control's handle; otherwise wParam is a
            // direction, non-zero going backwards from the focus.
            if (lParam) target = reinterpret_cast<HWND>(wParam);
            else
                target = GetNextDlgTabItem(dialog, GetFocus(), wParam != 0);
            if (target) FocusControl(dialog, target);
            return 0;
        }
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
            // The text background gets the same colour as the returned brush, so labels blend into
            // the dialog. The brush is a system one, and the control must not delete it.
            SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNTEXT));
            SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        case WM_INITDIALOG: return 0;
        default: return DefWindowProcA(dialog, msg, wParam, lParam);
    }
}

}  // extern "C"

namespace kwplat::dlg {

void RegisterDialogClass() {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS | CS_GLOBALCLASS | CS_SAVEBITS;
    wc.lpfnWndProc = DefDlgProcA;
    // InfoOf and AdoptCreating refuse windows with fewer extra bytes than this, as the record's
    // slot lies within them.
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = "#32770";
    RegisterClassExA(&wc);
}

}  // namespace kwplat::dlg

namespace kwplat::win {

// Templates name their controls by class, so this has to run before the first dialog is created.
void RegisterSystemClasses() {
    kwplat::dlg::RegisterDialogClass();
    kwplat::dlg::RegisterButtonClass();
    kwplat::dlg::RegisterStaticClass();
    kwplat::dlg::RegisterEditClass();
    kwplat::dlg::RegisterScrollBarClass();
    kwplat::cc::RegisterTooltipClass();
    kwplat::cc::RegisterToolbarClass();
    kwplat::cc::RegisterTabClass();
    kwplat::cc::RegisterProgressClass();
    kwplat::cc::RegisterAnimateClass();
    kwplat::views::RegisterHeaderClass();
    kwplat::views::RegisterListViewClass();
    kwplat::views::RegisterTreeViewClass();
    kwplat::views::RegisterComboBoxExClass();
}

}  // namespace kwplat::win
