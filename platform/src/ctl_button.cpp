// The "Button" class: push and default push buttons, check boxes (plain, automatic, three
// states), radio buttons (plain, automatic), group boxes and owner-drawn buttons. One routine
// (Track) owns press, capture and the space bar; WM_PAINT only draws the state it finds.
// Load: every dialog; a message per mouse move while a button is held.
#include <algorithm>

#include "platform/src/ctl_common.h"

namespace kwplat::dlg {
namespace {

// Runs a window class whose state is created on WM_NCCREATE, kept in the window's extra bytes and
// deleted on WM_NCDESTROY. While the state exists, ButtonProc offers messages to Track first and
// handles only those Track declines. Input changes the state and invalidates the window; the
// pixels follow when WM_PAINT calls Paint. A completed press ends in Click, which updates the
// check and notifies the parent as its last step, since the parent's handler may destroy the
// window and with it the state.
struct Button {
    // BST_UNCHECKED (0), BST_CHECKED (1) or BST_INDETERMINATE (2); BM_SETCHECK lets the last one
    // in only for the three-state kinds.
    UINT check = BST_UNCHECKED;
    bool pressed = false;   // drawn pushed in
    bool tracking = false;  // the mouse holds it (capture)
    // Set by the first space key-down and cleared by key-up or loss of focus; a key-up without it
    // does not click.
    bool spaceDown = false;
    bool focused = false;
    // Borrowed from the WM_SETFONT sender; deleting the state leaves the font alone.
    HFONT font = nullptr;
    HANDLE image = nullptr;
};

UINT Kind(HWND hwnd) { return static_cast<UINT>(GetWindowLongA(hwnd, GWL_STYLE)) & BS_TYPEMASK; }

// Covers the kinds that carry no check mark. Owner-drawn buttons and BS_PUSHLIKE check boxes are
// not included, so callers test for those separately.
bool IsPush(UINT kind) { return kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON || kind == BS_USERBUTTON; }
bool IsRadio(UINT kind) { return kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON; }

void Redraw(HWND hwnd) { InvalidateRect(hwnd, nullptr, TRUE); }

// Returns early when nothing changes, so dragging with the button held repaints only when the
// pointer crosses the edge, not on every mouse move.
void SetPressed(HWND hwnd, Button* b, bool pressed) {
    if (b->pressed == pressed) return;
    b->pressed = pressed;
    Redraw(hwnd);
}

// Clicking: what the automatic kinds change, then BN_CLICKED to the parent.
void Click(HWND hwnd, Button* b) {
    switch (Kind(hwnd)) {
        case BS_AUTOCHECKBOX: b->check = b->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED; break;
        // Cycles unchecked, checked, indeterminate: 0 to 1, 1 to 2, and 2 back to 0.
        case BS_AUTO3STATE: b->check = (b->check + 1) % 3; break;
        case BS_AUTORADIOBUTTON: {
            // Checks this one and clears the other automatic radio buttons of its group.
            HWND parent = GetParent(hwnd);
            if (parent) {
                HWND start = hwnd;
                // Walks back through the siblings to the one that opens the group. If none has
                // WS_GROUP, start ends up as the first sibling.
                for (HWND x = hwnd; x; x = GetWindow(x, GW_HWNDPREV)) {
                    start = x;
                    if (GetWindowLongA(x, GWL_STYLE) & WS_GROUP) break;
                }
                // Runs up to the next sibling with WS_GROUP, which opens another group; start is
                // exempt because it usually has that style itself. With A (WS_GROUP), B, C, D
                // (WS_GROUP) and a click on C, A and B are cleared and D ends the walk.
                for (HWND x = start; x; x = GetWindow(x, GW_HWNDNEXT)) {
                    if (x != start && (GetWindowLongA(x, GWL_STYLE) & WS_GROUP)) break;
                    if (x != hwnd && IsClass(x, "Button") && Kind(x) == BS_AUTORADIOBUTTON)
                        SendMessageA(x, BM_SETCHECK, BST_UNCHECKED, 0);
                }
            }
            b->check = BST_CHECKED;
            break;
        }
        default: break;
    }
    Redraw(hwnd);
    // Must stay last: the handler may destroy this window, so neither this method nor its callers
    // touch b afterwards.
    Notify(hwnd, BN_CLICKED);
}

// The single owner of press, capture and keyboard activation.
bool Track(HWND hwnd, Button* b, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (Kind(hwnd) == BS_GROUPBOX) return false;
    RECT client;
    GetClientRect(hwnd, &client);
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (msg) {
        case WM_LBUTTONDOWN:
        // The class has CS_DBLCLKS, so the second press of a fast pair arrives as a double click;
        // treating it as a press makes both count.
        case WM_LBUTTONDBLCLK:
            SetCapture(hwnd);
            b->tracking = true;
            if (GetFocus() != hwnd) SetFocus(hwnd);
            SetPressed(hwnd, b, true);
            return true;
        case WM_MOUSEMOVE:
            if (b->tracking) SetPressed(hwnd, b, PtInRect(&client, pt) != 0);
            return true;
        case WM_LBUTTONUP: {
            if (!b->tracking) return true;
            bool inside = PtInRect(&client, pt) != 0;
            // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; that case then
            // finds nothing to cancel.
            b->tracking = false;
            ReleaseCapture();
            SetPressed(hwnd, b, false);
            if (inside) Click(hwnd, b);
            return true;
        }
        case WM_CAPTURECHANGED:
            // lParam is the window that gains the capture. Losing it to another window drops the
            // press without a click.
            if (b->tracking && reinterpret_cast<HWND>(lParam) != hwnd) {
                b->tracking = false;
                SetPressed(hwnd, b, false);
            }
            return true;
        case WM_KEYDOWN:
            if (wParam == VK_SPACE && !b->tracking) {
                // Bit 30 is set when the key was already down. Repeats are swallowed without
                // pressing again.
                if (!(lParam & (1 << 30))) {  // not auto-repeat
                    b->spaceDown = true;
                    SetPressed(hwnd, b, true);
                }
                return true;
            }
            return false;
        case WM_KEYUP:
            if (wParam == VK_SPACE && b->spaceDown) {
                b->spaceDown = false;
                SetPressed(hwnd, b, false);
                Click(hwnd, b);
                return true;
            }
            return false;
        case WM_CHAR:
            // Plus and minus set and clear a check box held by the keyboard.
            if (Kind(hwnd) == BS_AUTOCHECKBOX && (wParam == '+' || wParam == '=' || wParam == '-')) {
                UINT want = wParam == '-' ? BST_UNCHECKED : BST_CHECKED;
                // Going through Click also notifies the parent. For a check of 0 or 1 that differs
                // from want, the toggle lands exactly on want.
                if (b->check != want) Click(hwnd, b);
                return true;
            }
            return false;
        case WM_KILLFOCUS:
            b->focused = false;
            // Losing focus abandons a press from either source without clicking; a later key-up or
            // mouse-up finds its flag cleared.
            if (b->spaceDown) {
                b->spaceDown = false;
                SetPressed(hwnd, b, false);
            }
            if (b->tracking) {
                b->tracking = false;
                ReleaseCapture();
                SetPressed(hwnd, b, false);
            }
            Redraw(hwnd);
            if (GetWindowLongA(hwnd, GWL_STYLE) & BS_NOTIFY) Notify(hwnd, BN_KILLFOCUS);
            return true;
        case WM_SETFOCUS:
            b->focused = true;
            Redraw(hwnd);
            if (HWND parent = GetParent(hwnd); parent && InfoOf(parent)) UpdateDefaultLook(parent, hwnd);
            if (GetWindowLongA(hwnd, GWL_STYLE) & BS_NOTIFY) Notify(hwnd, BN_SETFOCUS);
            return true;
        default: return false;
    }
}

UINT TextFormat(DWORD style, bool multiline) {
    // DT_VCENTER works only together with DT_SINGLELINE, so wrapped text goes without it.
    UINT f = multiline ? DT_WORDBREAK : DT_SINGLELINE | DT_VCENTER;
    // BS_CENTER is BS_LEFT and BS_RIGHT combined, so it also serves as the mask. With neither bit
    // set no flag is added, which means left, as DT_LEFT is 0.
    switch (style & BS_CENTER) {
        case BS_LEFT: f |= DT_LEFT; break;
        case BS_RIGHT: f |= DT_RIGHT; break;
        case BS_CENTER: f |= DT_CENTER; break;
        default: break;
    }
    return f;
}

// Each exit selects the old font back, because with WM_PRINTCLIENT the device context belongs to
// the sender.
void Paint(HWND hwnd, Button* b, HDC dc) {
    RECT r;
    GetClientRect(hwnd, &r);
    DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
    UINT kind = style & BS_TYPEMASK;
    bool enabled = IsWindowEnabled(hwnd) != 0;
    std::string text = WindowText(hwnd);
    HGDIOBJ oldFont = SelectObject(dc, ControlFont(b->font));

    if (kind == BS_OWNERDRAW) {
        DRAWITEMSTRUCT dis{};
        dis.CtlType = ODT_BUTTON;
        dis.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
        dis.itemAction = ODA_DRAWENTIRE;
        dis.itemState = (b->pressed ? ODS_SELECTED : 0) | (b->focused ? ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED);
        dis.hwndItem = hwnd;
        dis.hDC = dc;
        dis.rcItem = r;
        // The parent draws the entire button. SendMessageA returns only after it has finished, so
        // the structure can live on the stack.
        SendMessageA(GetParent(hwnd), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
        SelectObject(dc, oldFont);
        return;
    }
    if (IsPush(kind) || (style & BS_PUSHLIKE)) {
        HBRUSH brush = ParentBrush(hwnd, dc, WM_CTLCOLORBTN);
        FillRect(dc, &r, brush);
        RECT face = r;
        bool isDefault = kind == BS_DEFPUSHBUTTON;
        if (isDefault) {
            FrameRect(dc, &face, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
            // The black frame takes one pixel and everything later is placed relative to face. A
            // 75 by 23 default button gets a face of 1,1 to 74,22 and a text area of 4,3 to 71,20,
            // moved to 5,4 to 72,21 while down.
            InflateRect(&face, -1, -1);
        }
        // A push-like check box or radio button stays down while checked; the indeterminate state
        // looks raised.
        bool down = b->pressed || ((style & BS_PUSHLIKE) && b->check == BST_CHECKED);
        if (down) {
            FrameRect(dc, &face, GetSysColorBrush(COLOR_BTNSHADOW));
            RECT inner = face;
            InflateRect(&inner, -1, -1);
            FillRect(dc, &inner, GetSysColorBrush(COLOR_BTNFACE));
        } else {
            RECT f = face;
            DrawFrameControl(dc, &f, DFC_BUTTON, DFCS_BUTTONPUSH);
        }
        RECT textRect = face;
        InflateRect(&textRect, -3, -2);
        if (down) OffsetRect(&textRect, 1, 1);
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        // Push buttons without an alignment style are centred, unlike the labels of check boxes.
        DrawLabel(dc, text, textRect, TextFormat(style | ((style & BS_CENTER) ? 0 : BS_CENTER), style & BS_MULTILINE),
                  enabled);
        if (b->focused) {
            RECT focus = face;
            InflateRect(&focus, -3, -3);
            DrawFocusRect(dc, &focus);
        }
        SelectObject(dc, oldFont);
        return;
    }
    HBRUSH brush = ParentBrush(hwnd, dc, WM_CTLCOLORSTATIC);
    FillRect(dc, &r, brush);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    if (kind == BS_GROUPBOX) {
        // An etched frame whose top edge runs through the middle of the caption.
        RECT frame = r;
        frame.top += tm.tmHeight / 2;
        DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
        if (!text.empty()) {
            RECT calc{0, 0, 0, 0};
            DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &calc, DT_CALCRECT | DT_SINGLELINE);
            // Blanks the frame line behind the caption with two spare pixels on each side: a
            // caption 50 wide clears from 8 to 62 and its text starts at 10.
            RECT label{r.left + 8, r.top, r.left + 8 + calc.right + 4, r.top + tm.tmHeight};
            FillRect(dc, &label, brush);
            label.left += 2;
            DrawLabel(dc, text, label, DT_SINGLELINE | DT_LEFT | DT_TOP, enabled);
        }
        SelectObject(dc, oldFont);
        return;
    }
    // Check boxes and radio buttons: a 13 pixel mark, then the label.
    const int box = 13;
    bool leftText = (style & BS_LEFTTEXT) != 0;
    int top = r.top + (r.bottom - r.top - box) / 2;
    // In a control 100 by 20 the mark spans 3 to 16 vertically. It sits at 0 to 13 with the label
    // from 17, or with BS_LEFTTEXT at 87 to 100 with the label ending at 83.
    RECT mark{leftText ? r.right - box : r.left, top, (leftText ? r.right - box : r.left) + box, top + box};
    UINT state = IsRadio(kind) ? DFCS_BUTTONRADIO : (kind == BS_3STATE || kind == BS_AUTO3STATE) &&
                                                                b->check == BST_INDETERMINATE
                                                            ? DFCS_BUTTON3STATE
                                                            : DFCS_BUTTONCHECK;
    if (b->check != BST_UNCHECKED) state |= DFCS_CHECKED;
    if (b->pressed) state |= DFCS_PUSHED;
    if (!enabled) state |= DFCS_INACTIVE;
    if (IsRadio(kind)) {
        // A round mark: a sunken ring, a white (or face, when disabled) well and the dot.
        HPEN shadow = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
        HGDIOBJ oldPen = SelectObject(dc, shadow);
        HGDIOBJ oldBrush = SelectObject(dc, GetSysColorBrush(enabled && !b->pressed ? COLOR_WINDOW : COLOR_BTNFACE));
        Ellipse(dc, mark.left, mark.top, mark.right - 1, mark.bottom - 1);
        if (b->check) {
            SelectObject(dc, GetSysColorBrush(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
            SelectObject(dc, GetStockObject(NULL_PEN));
            Ellipse(dc, mark.left + 4, mark.top + 4, mark.right - 4, mark.bottom - 4);
        }
        // The original brush and pen go back first, since a pen must not be deleted while
        // selected. System brushes and stock objects are not deleted.
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldPen);
        DeleteObject(shadow);
    } else {
        DrawFrameControl(dc, &mark, DFC_BUTTON, state);
    }
    RECT textRect = r;
    if (leftText) textRect.right = mark.left - 4;
    else
        textRect.left = mark.right + 4;
    UINT format = TextFormat(style, style & BS_MULTILINE);
    DrawLabel(dc, text, textRect, format, enabled);
    if (b->focused && !text.empty()) {
        RECT calc = textRect;
        DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &calc, format | DT_CALCRECT);
        int h = calc.bottom - calc.top;
        // Surrounds the measured text by one pixel, centred vertically: text 16 high in a control
        // 20 high gives 1 to 19. The intersection keeps tall text from pushing it outside the
        // control.
        RECT focus{textRect.left - 1, r.top + (r.bottom - r.top - h) / 2 - 1, 0, 0};
        focus.right = focus.left + (calc.right - calc.left) + 2;
        focus.bottom = focus.top + h + 2;
        IntersectRect(&focus, &focus, &r);
        DrawFocusRect(dc, &focus);
    }
    SelectObject(dc, oldFont);
}

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Button* b = StateOf<Button>(hwnd);
    if (msg == WM_NCCREATE) {
        SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(new Button()));
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    // Messages that arrive before WM_NCCREATE or after WM_NCDESTROY find no state and get default
    // handling.
    if (!b) return DefWindowProcA(hwnd, msg, wParam, lParam);
    if (msg == WM_NCDESTROY) {
        // The slot is emptied before the delete, so a later message cannot reach freed state.
        SetWindowLongPtrA(hwnd, 0, 0);
        delete b;
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    if (Track(hwnd, b, msg, wParam, lParam)) return 0;
    UINT kind = Kind(hwnd);
    switch (msg) {
        case WM_NCHITTEST:
            // Lets the mouse through to the controls the group box surrounds.
            if (kind == BS_GROUPBOX) return HTTRANSPARENT;
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        case WM_GETDLGCODE:
            switch (kind) {
                case BS_PUSHBUTTON:
                case BS_USERBUTTON: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
                case BS_DEFPUSHBUTTON: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
                case BS_RADIOBUTTON:
                case BS_AUTORADIOBUTTON: return DLGC_BUTTON | DLGC_RADIOBUTTON;
                case BS_GROUPBOX: return DLGC_STATIC;
                default: return DLGC_BUTTON;
            }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            if (dc) Paint(hwnd, b, dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_PRINTCLIENT:
            Paint(hwnd, b, reinterpret_cast<HDC>(wParam));
            return 0;
        case WM_ERASEBKGND: return 1;  // painting fills the whole control
        case WM_SETFONT:
            b->font = reinterpret_cast<HFONT>(wParam);
            if (LOWORD(lParam)) Redraw(hwnd);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(b->font);
        case WM_SETTEXT:
        case WM_ENABLE: {
            // The default handling stores the new text or enabled state first, and the repaint
            // then reads it.
            LRESULT r = DefWindowProcA(hwnd, msg, wParam, lParam);
            Redraw(hwnd);
            return r;
        }
        case BM_GETCHECK: return b->check;
        case BM_SETCHECK: {
            UINT want = static_cast<UINT>(wParam);
            // Indeterminate becomes checked on two-state kinds; values above 2, and kinds without
            // a check, become 0. The parent is not notified, so it can set checks from its own
            // BN_CLICKED handler without a loop.
            if (want == BST_INDETERMINATE && kind != BS_3STATE && kind != BS_AUTO3STATE) want = BST_CHECKED;
            if (want > BST_INDETERMINATE || kind == BS_GROUPBOX || IsPush(kind) || kind == BS_OWNERDRAW) want = 0;
            if (b->check != want) {
                b->check = want;
                Redraw(hwnd);
            }
            return 0;
        }
        case BM_GETSTATE: return b->check | (b->pressed ? BST_PUSHED : 0) | (b->focused ? BST_FOCUS : 0);
        case BM_SETSTATE: SetPressed(hwnd, b, wParam != 0); return 0;
        case BM_SETSTYLE: {
            LONG style = GetWindowLongA(hwnd, GWL_STYLE);
            // Replaces the low word, which holds the BS_ bits, and keeps the WS_ bits: 0x50010000
            // with wParam 1 becomes 0x50010001. Flags such as BS_NOTIFY are lost unless wParam
            // repeats them.
            SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>((static_cast<DWORD>(style) & ~0xFFFFu) | (wParam & 0xFFFF)));
            if (lParam) Redraw(hwnd);
            return 0;
        }
        case BM_CLICK:
            if (IsWindowEnabled(hwnd) && kind != BS_GROUPBOX) {
                SetPressed(hwnd, b, false);
                Click(hwnd, b);
            }
            return 0;
        case BM_SETIMAGE: {
            // The caller gets the previous handle back; neither image is deleted here.
            HANDLE old = b->image;
            b->image = reinterpret_cast<HANDLE>(lParam);
            Redraw(hwnd);
            return reinterpret_cast<LRESULT>(old);
        }
        case BM_GETIMAGE: return reinterpret_cast<LRESULT>(b->image);
        default: return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

void RegisterButtonClass() {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS | CS_GLOBALCLASS | CS_PARENTDC | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = ButtonProc;
    // Room for the state pointer that ButtonProc stores at offset 0.
    wc.cbWndExtra = sizeof(void*);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = WC_BUTTONA;
    RegisterClassExA(&wc);
}

}  // namespace kwplat::dlg
