// The dialog manager: IsDialogMessageA's keyboard interface (Tab and Shift+Tab over
// WS_TABSTOP controls, arrow keys within WS_GROUP groups, Enter for the default button,
// Escape for Cancel, mnemonics), the default push button's look, and the item helpers
// (texts, numbers, check states, base units, MapDialogRect).
// Load: every message of a dialog's loop passes here; walks a few dozen controls at most.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/src/dlg_internal.h"
#include "platform/src/utf8.h"

namespace kwplat::dlg {
namespace {


// Judged by the control's own styles, so that a dialog not shown yet can be navigated.
bool Usable(HWND c) {
    DWORD style = static_cast<DWORD>(GetWindowLongA(c, GWL_STYLE));
    return (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

bool IsControlParent(HWND c) { return (GetWindowLongA(c, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) != 0; }

// The dialog's controls in tab order. A child dialog (WS_EX_CONTROLPARENT: a property page, a
// file dialog's panel) stands for its own controls, so Tab and mnemonics reach into it; a
// hidden one stands for nothing.
void Collect(HWND parent, std::vector<HWND>& list, int depth) {
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        // Nesting is followed eight levels down; beyond that the container is listed as if it were
        // an ordinary control, which bounds the recursion.
        if (IsControlParent(c) && depth < 8) {
            if (Usable(c)) Collect(c, list, depth + 1);
        } else {
            list.push_back(c);
        }
    }
}

// The list is a snapshot of handles, so callers can send messages while walking it even if a
// control reorders its siblings.
std::vector<HWND> Children(HWND dialog) {
    std::vector<HWND> list;
    Collect(dialog, list, 0);
    return list;
}

// The entry of Children(dialog) that holds `control`.
HWND DirectChild(HWND dialog, HWND control) {
    // Climbs from an inner window, such as the edit inside a combo box, to the control that the
    // list holds. The climb also stops below a nested child dialog, whose controls are listed
    // themselves. A window outside the dialog ends as null.
    while (control && GetParent(control) != dialog) {
        HWND parent = GetParent(control);
        if (parent && IsControlParent(parent) && IsChild(dialog, parent)) return control;
        control = parent;
    }
    return control;
}

std::string TextOf(HWND hwnd) {
    int n = GetWindowTextLengthA(hwnd);
    // One byte more than the length leaves room for the terminator; the string is then cut at the
    // first null byte.
    std::string s(static_cast<size_t>(n) + 1, '\0');
    GetWindowTextA(hwnd, s.data(), n + 1);
    s.resize(strlen(s.c_str()));
    return s;
}

// The control whose mnemonic is `ch`, searching from the one after the focus around.
HWND FindMnemonic(HWND dialog, char32_t ch) {
    std::vector<HWND> list = Children(dialog);
    if (list.empty()) return nullptr;
    HWND focus = DirectChild(dialog, GetFocus());
    size_t start = 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == focus) start = i + 1;
    // With five controls and the focus at index 2, start is 3 and the order is 3, 4, 0, 1, 2.
    // Controls sharing a mnemonic thus take turns, and the focused one is tried last.
    for (size_t k = 0; k < list.size(); ++k) {
        HWND c = list[(start + k) % list.size()];
        if (!Usable(c)) continue;
        UINT code = DlgCode(c);
        // A label with SS_NOPREFIX shows '&' as it is. The button test is needed because the same
        // style bit has another meaning for a button, such as a group box.
        if ((code & DLGC_STATIC) && (GetWindowLongA(c, GWL_STYLE) & SS_NOPREFIX) && !(code & DLGC_BUTTON)) continue;
        // Other controls hold user text, where an '&' marks nothing.
        if (!(code & (DLGC_STATIC | DLGC_BUTTON))) continue;
        if (MnemonicOf(TextOf(c)) == ch) return c;
    }
    return nullptr;
}

void ActivateMnemonic(HWND dialog, HWND c) {
    UINT code = DlgCode(c);
    if (code & DLGC_STATIC) {
        // A label (or group box) hands the keyboard to the control after it.
        std::vector<HWND> list = Children(dialog);
        bool after = false;
        for (HWND x : list) {
            // Labels are passed over, as are hidden and disabled controls; if nothing usable
            // follows, the focus stays where it is.
            if (after && Usable(x) && !(DlgCode(x) & DLGC_STATIC)) {
                FocusControl(dialog, x);
                UpdateDefaultLook(dialog, x);
                return;
            }
            if (x == c) after = true;
        }
        return;
    }
    FocusControl(dialog, c);
    UpdateDefaultLook(dialog, c);
    // The click comes after the focus has moved, so the button's handler sees it as the focused
    // control.
    if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON | DLGC_RADIOBUTTON) || (code & DLGC_BUTTON))
        SendMessageA(c, BM_CLICK, 0, 0);
}

void PressDefault(HWND dialog, WORD id) {
    HWND button = GetDlgItem(dialog, id);
    // Only a button that exists and is disabled blocks the command. With no such button WM_COMMAND
    // is sent all the same, with a null handle, so Enter and Escape work in dialogs without one.
    if (button && !IsWindowEnabled(button)) {
        MessageBeep(0);
        return;
    }
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

}  // namespace

// A doubled '&' is a literal one and is stepped over: "R&&D &Save" gives 's'. The first real
// mnemonic wins, and an '&' at the very end marks nothing.
char32_t MnemonicOf(const std::string& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.c_str());
    size_t n = text.size();
    for (size_t i = 0; i + 1 < n; ++i) {
        if (s[i] != '&') continue;
        if (s[i + 1] == '&') {
            ++i;
            continue;
        }
        // Decodes a whole UTF-8 character, so a mnemonic outside ASCII is not cut to its first
        // byte.
        auto d = kwplat::utf8::Decode(s + i + 1, n - i - 1);
        return d.ok ? kwplat::utf8::ToLower(d.cp) : 0;
    }
    return 0;
}

// Changes only how the buttons look; defId stays, so the template's default returns once the focus
// leaves the push buttons.
void UpdateDefaultLook(HWND dialog, HWND focus) {
    DialogInfo* info = InfoOf(dialog);
    if (!info) return;
    UINT code = focus ? DlgCode(focus) : 0;
    bool focusIsPush = (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0;
    HWND def = info->defId ? GetDlgItem(dialog, info->defId) : nullptr;
    for (HWND c : Children(dialog)) {
        UINT cc = DlgCode(c);
        if (!(cc & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) continue;
        bool shouldBeDefault = focusIsPush ? c == focus : c == def;
        // BM_SETSTYLE goes only to buttons whose look has to change, which avoids needless
        // redrawing.
        if (shouldBeDefault && (cc & DLGC_UNDEFPUSHBUTTON)) SendMessageA(c, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        if (!shouldBeDefault && (cc & DLGC_DEFPUSHBUTTON)) SendMessageA(c, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    }
}

}  // namespace kwplat::dlg

using namespace kwplat::dlg;

extern "C" {

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    std::vector<HWND> list = Children(dialog);
    auto tabbable = [](HWND c) { return Usable(c) && (GetWindowLongA(c, GWL_STYLE) & WS_TABSTOP); };
    const size_t n = list.size();
    if (!n) return nullptr;
    HWND from = DirectChild(dialog, control);
    // n stands for "not found", as it can be no index.
    size_t at = n;
    for (size_t i = 0; i < n; ++i)
        if (list[i] == from) at = i;
    if (at == n) {  // no control: the first (or last) tab stop
        for (size_t k = 0; k < n; ++k) {
            HWND c = list[previous ? n - 1 - k : k];
            if (tabbable(c)) return c;
        }
        return nullptr;
    }
    // The starting control is reached last, at k = n. Adding n before subtracting keeps the
    // unsigned index from wrapping: backwards from 0 among five, k = 1 gives (0 + 5 - 1) % 5 = 4.
    for (size_t k = 1; k <= n; ++k) {
        HWND c = list[previous ? (at + n - k) % n : (at + k) % n];
        if (tabbable(c)) return c;
    }
    return control;
}

// A group runs from a WS_GROUP control up to the one before the next WS_GROUP; without such marks
// it is the whole list. Null comes back when the control is not in the dialog.
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
    std::vector<HWND> list = Children(dialog);
    HWND from = DirectChild(dialog, control);
    const size_t n = list.size();
    size_t at = n;
    for (size_t i = 0; i < n; ++i)
        if (list[i] == from) at = i;
    if (at == n) return nullptr;
    auto starts = [](HWND c) { return (GetWindowLongA(c, GWL_STYLE) & WS_GROUP) != 0; };
    size_t first = at;
    while (first > 0 && !starts(list[first])) --first;
    size_t last = at;
    while (last + 1 < n && !starts(list[last + 1])) ++last;
    const size_t size = last - first + 1;
    for (size_t k = 1; k <= size; ++k) {
        // Wraps within the group: with first 2 and size 3, going back from index 2 gives 2 + (0 +
        // 3 - 1) % 3 = 4.
        size_t i = previous ? first + (at - first + size - k) % size : first + (at - first + k) % size;
        if (Usable(list[i])) return list[i];
    }
    return control;
}

// TRUE means the message is used up, either as navigation or by being dispatched here, so the
// caller must not dispatch it again. FALSE leaves it untouched.
BOOL IsDialogMessageA(HWND dialog, LPMSG msg) {
    if (!dialog || !msg || !IsWindow(dialog)) return FALSE;
    if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
    HWND focus = GetFocus();
    HWND target = msg->hwnd;
    switch (msg->message) {
        case WM_KEYDOWN: {
            // The control that would receive the key is asked first, with the message itself, so
            // it can claim that key; a claimed key goes on to the dispatch at the end.
            UINT code = DlgCode(target, msg->wParam, msg);
            if (code & DLGC_WANTALLKEYS) break;
            switch (msg->wParam) {
                case VK_TAB: {
                    // Leaves only the inner switch, so the Tab reaches the control as ordinary
                    // input.
                    if (code & DLGC_WANTTAB) break;
                    bool back = GetKeyState(VK_SHIFT) < 0;
                    HWND next = GetNextDlgTabItem(dialog, focus, back);
                    if (next) {
                        FocusControl(dialog, next);
                        UpdateDefaultLook(dialog, next);
                    }
                    return TRUE;
                }
                case VK_LEFT:
                case VK_RIGHT:
                case VK_UP:
                case VK_DOWN: {
                    if (code & DLGC_WANTARROWS) break;
                    bool back = msg->wParam == VK_LEFT || msg->wParam == VK_UP;
                    HWND next = focus ? GetNextDlgGroupItem(dialog, focus, back) : nullptr;
                    if (next && next != focus) {
                        FocusControl(dialog, next);
                        UpdateDefaultLook(dialog, next);
                        // Arrowing onto a radio button also clicks it, so the choice follows the
                        // focus.
                        if (DlgCode(next) & DLGC_RADIOBUTTON) SendMessageA(next, BM_CLICK, 0, 0);
                    }
                    return TRUE;
                }
                case VK_RETURN: {
                    UINT fc = focus ? DlgCode(focus) : 0;
                    // A focused push button takes Enter itself, ahead of the dialog's default.
                    if (fc & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
                        PressDefault(dialog, static_cast<WORD>(GetDlgCtrlID(focus)));
                        return TRUE;
                    }
                    // Asked by message rather than read from the record, so the dialog procedure
                    // can give its own answer.
                    LRESULT def = SendMessageA(dialog, DM_GETDEFID, 0, 0);
                    PressDefault(dialog, HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK);
                    return TRUE;
                }
                case VK_ESCAPE:
                    PressDefault(dialog, IDCANCEL);
                    return TRUE;
                default: break;
            }
            break;
        }
        case WM_CHAR: {
            UINT code = DlgCode(target, msg->wParam, msg);
            if (code & (DLGC_WANTALLKEYS | DLGC_WANTCHARS)) break;
            WPARAM ch = msg->wParam;
            if (ch == '\t' || ch == '\r' || ch == 27) return TRUE;  // handled as keys already
            // A bare letter acts as a mnemonic only when the control does not want characters, as
            // with a focused button.
            if (ch > ' ') {
                if (HWND c = FindMnemonic(dialog, kwplat::utf8::ToLower(static_cast<char32_t>(ch)))) {
                    ActivateMnemonic(dialog, c);
                    return TRUE;
                }
            }
            break;
        }
        case WM_SYSCHAR: {
            // Alt with a letter works even from a control that takes characters; without a match
            // the message is dispatched as usual.
            if (HWND c = FindMnemonic(dialog, kwplat::utf8::ToLower(static_cast<char32_t>(msg->wParam)))) {
                ActivateMnemonic(dialog, c);
                return TRUE;
            }
            break;
        }
        default: break;
    }
    TranslateMessage(msg);
    DispatchMessageA(msg);
    return TRUE;
}

LONG GetDialogBaseUnits() {
    static int cx = 0, cy = 0;
    // Measured once, for the system font; BaseUnitsOf gives at least 1, so a zero cx can only mean
    // "not measured yet".
    if (!cx) BaseUnitsOf(nullptr, &cx, &cy);
    return MAKELONG(cx, cy);
}

BOOL MapDialogRect(HWND dialog, LPRECT rect) {
    DialogInfo* info = InfoOf(dialog);
    if (!info || !rect) return FALSE;
    // The same truncating arithmetic as in the dialog's creation, so mapped positions line up with
    // the template's controls: with baseX 6, 50 units become 75 pixels.
    rect->left = rect->left * info->baseX / 4;
    rect->right = rect->right * info->baseX / 4;
    rect->top = rect->top * info->baseY / 8;
    rect->bottom = rect->bottom * info->baseY / 8;
    return TRUE;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SetWindowTextA(c, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) {
        // An empty string is left behind, so the caller does not read stale text for a missing
        // control.
        if (buffer && size > 0) buffer[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextA(c, buffer, size));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    // The longest text, "-2147483648", takes 11 characters and the terminator.
    char text[16];
    if (isSigned) snprintf(text, sizeof text, "%d", static_cast<int>(value));
    else
        snprintf(text, sizeof text, "%u", value);
    return SetDlgItemTextA(dialog, id, text);
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
    // Cleared first, so each early return reports failure; without this flag a failed 0 looks like
    // a typed 0.
    if (translated) *translated = FALSE;
    char text[64];
    HWND c = GetDlgItem(dialog, id);
    if (!c) return 0;
    GetWindowTextA(c, text, sizeof text);
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    // A sign is read only for signed values; an unsigned "-5" or "+5" fails at the digit test.
    if (isSigned && (*p == '-' || *p == '+')) negative = *p++ == '-';
    if (*p < '0' || *p > '9') return 0;
    unsigned long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + static_cast<unsigned>(*p - '0');
        // Tested after each digit, so v stays far below the 64-bit limit however long the text is.
        if (v > 0xFFFFFFFFull) return 0;  // out of range: not translated
    }
    while (*p == ' ' || *p == '\t') ++p;
    // After trailing blanks the text must end, so "12px" is refused as a whole.
    if (*p) return 0;
    if (isSigned) {
        // The negative side reaches one further: -2147483648 is accepted, 2147483648 is not.
        if ((!negative && v > 0x7FFFFFFFull) || (negative && v > 0x80000000ull)) return 0;
        if (translated) *translated = TRUE;
        return static_cast<UINT>(negative ? -static_cast<long long>(v) : static_cast<long long>(v));
    }
    if (translated) *translated = TRUE;
    return static_cast<UINT>(v);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) return FALSE;
    SendMessageA(c, BM_SETCHECK, check, 0);
    // TRUE says only that the control exists, not that it took the check state.
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND c = GetDlgItem(dialog, id);
    return c ? static_cast<UINT>(SendMessageA(c, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId) {
    if (firstId > lastId) return FALSE;
    for (HWND c : Children(dialog)) {
        int id = GetDlgCtrlID(c);
        // The controls in the range are set one by one, so a checkId outside it clears them all.
        // The message goes out by id alone, whatever the control's class.
        if (id >= firstId && id <= lastId) SendMessageA(c, BM_SETCHECK, id == checkId ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    return TRUE;
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND c = GetDlgItem(dialog, id);
    // A missing control gives 0, which a caller cannot tell from a control that answered 0.
    return c ? SendMessageA(c, msg, wParam, lParam) : 0;
}

}  // extern "C"
