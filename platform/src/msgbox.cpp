// MessageBoxA: a modal dialog of our own, built as a template in memory and sized to its
// text: an optional system icon, the text, and a row of buttons for the button set, with the
// default button chosen by MB_DEFBUTTON*. Escape answers Cancel only when there is a way to
// cancel. Load: rare, user-facing.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/resource.h"
#include "platform/src/ctl_common.h"
#include "platform/src/utf8.h"

namespace kwplat::dlg {
namespace {

// Turns the arguments of one message box call into a dialog template, creates the dialog from it
// and waits for the answer. ShowMessageBox picks the buttons and icon, measures the text in
// pixels, lays everything out in dialog units and lets TemplateWriter write it as bytes. BoxProc
// then sets the icon and ends the dialog with the id of the chosen button. The ids from ButtonsFor
// tie the steps together: each is a control id in the template and also the value the caller gets
// back.
constexpr int kTextId = 0xFFFF;
constexpr int kIconId = 20;

struct BoxButton {
    int id;
    const char* text;
};

// The order matters twice: it is the order on screen, and the default button is picked by its
// index here. An unknown button set falls back to a lone OK.
std::vector<BoxButton> ButtonsFor(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
        case MB_ABORTRETRYIGNORE: return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
        case MB_YESNOCANCEL: return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
        case MB_YESNO: return {{IDYES, "&Yes"}, {IDNO, "&No"}};
        case MB_RETRYCANCEL: return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
        default: return {{IDOK, "OK"}};
    }
}

// Gives the id that BoxProc loads as a system icon. 0 means no icon, and the layout then reserves
// no room for one.
WORD IconFor(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND: return 32513;
        case MB_ICONQUESTION: return 32514;
        case MB_ICONEXCLAMATION: return 32515;
        case MB_ICONASTERISK: return 32516;
        default: return 0;
    }
}

// Writes a plain dialog template field by field, little-endian.
class TemplateWriter {
public:
    void U16(unsigned v) {
        bytes_.push_back(static_cast<uint8_t>(v & 0xFF));
        bytes_.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
    void U32(DWORD v) {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void Text(const std::string& utf8) {
        for (size_t i = 0; i < utf8.size();) {
            auto d = kwplat::utf8::Decode(reinterpret_cast<const unsigned char*>(utf8.data()) + i, utf8.size() - i);
            // A sequence that does not decode becomes U+FFFD, so bad bytes still show up in the
            // box.
            char32_t cp = d.ok ? d.cp : 0xFFFD;
            // Moves on by at least one byte; a decode length of 0 would otherwise loop forever.
            i += std::max<size_t>(1, d.len);
            if (cp >= 0x10000) {
                // Characters beyond 16 bits become a surrogate pair: U+1F600 leaves 0xF600, which
                // gives 0xD83D and 0xDE00.
                cp -= 0x10000;
                U16(0xD800 + static_cast<unsigned>(cp >> 10));
                U16(0xDC00 + static_cast<unsigned>(cp & 0x3FF));
            } else {
                U16(static_cast<unsigned>(cp));
            }
        }
        U16(0);
    }
    // Item records start on a 4-byte boundary counted from the start of the template, so the
    // header must go into this same buffer first.
    void Align4() {
        while (bytes_.size() % 4) bytes_.push_back(0);
    }
    // Field order is fixed by the template format: style, extended style, rectangle, id, class,
    // text, then a zero length for creation data. The 0xFFFF before cls says that a class number
    // follows instead of a class name.
    void Item(DWORD style, int x, int y, int cx, int cy, int id, WORD cls, const std::string& text) {
        Align4();
        U32(style);
        U32(0);
        U16(static_cast<unsigned>(x)), U16(static_cast<unsigned>(y)), U16(static_cast<unsigned>(cx)),
            U16(static_cast<unsigned>(cy));
        U16(static_cast<unsigned>(id));
        U16(0xFFFF);
        U16(cls);
        Text(text);
        U16(0);
    }
    std::vector<uint8_t>& Bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Handed to BoxProc through the creation parameter. It lives on the stack of ShowMessageBox and is
// read only during WM_INITDIALOG.
struct BoxParams {
    UINT type;
    WORD icon;
};

INT_PTR BoxProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: {
            auto* p = reinterpret_cast<const BoxParams*>(lParam);
            if (p && p->icon)
                SendDlgItemMessageA(dialog, kIconId, STM_SETICON,
                                    reinterpret_cast<WPARAM>(LoadIconA(nullptr, MAKEINTRESOURCEA(p->icon))), 0);
            return TRUE;
        }
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED) {
                int id = LOWORD(wParam);
                // Escape or Close without a Cancel button does nothing (there is no way out but a choice).
                if (id == IDCANCEL && !GetDlgItem(dialog, IDCANCEL)) {
                    HWND only = GetDlgItem(dialog, IDOK);
                    // Yes/No and Abort/Retry/Ignore have no OK button, so they stop here and the
                    // box stays open.
                    if (!only || GetDlgItem(dialog, IDNO) || GetDlgItem(dialog, IDRETRY)) return TRUE;
                    id = IDOK;  // a lone OK box answers Escape with OK
                }
                // Only an id that has a control in this box may end it, so the caller never gets
                // an answer that was not offered.
                if (GetDlgItem(dialog, id)) EndDialog(dialog, id);
                return TRUE;
            }
            return FALSE;
        default: return FALSE;
    }
}

}  // namespace

// Returns the id of the chosen button, or 0 when the dialog cannot be created or the modal loop
// reports a negative result. Null text shows as empty, and a null caption becomes "Error".
int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT type) {
    std::string body = text ? text : "";
    std::string title = caption ? caption : "Error";
    std::vector<BoxButton> buttons = ButtonsFor(type);
    WORD icon = IconFor(type);
    UINT defIndex = (type & MB_DEFMASK) >> 8;
    // An index past the last button falls back to the first: MB_DEFBUTTON3 gives 2, which a Yes/No
    // box does not have.
    if (defIndex >= buttons.size()) defIndex = 0;

    // Measure in dialog units of the dialog font (8 point "MS Sans Serif").
    HFONT font = CreateFontA(-MulDivPoints(8), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0,
                             VARIABLE_PITCH | FF_SWISS, "MS Sans Serif");
    int bx, by;
    BaseUnitsOf(font, &bx, &by);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    // Lines wrap at a reading width (278 dialog units, about 60 characters); only a text that
    // would then stand taller than the screen allows widens towards five eighths of the screen.
    const int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
    const int widest = std::max(screenW * 5 / 8, 100);
    int maxText = std::min(widest, 278 * bx / 4);
    // Lines that fit keep their own width; only longer ones wrap.
    RECT calc{0, 0, 0, 0};
    DrawTextA(dc, body.c_str(), static_cast<int>(body.size()), &calc, DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
    const UINT measure = DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS;
    if (calc.right > maxText) {
        calc = RECT{0, 0, maxText, 0};
        DrawTextA(dc, body.c_str(), static_cast<int>(body.size()), &calc, measure);
    }
    // Each round widens by a quarter and measures again, for example 417, 521, 651 pixels, until
    // the text fits half the screen height or the width reaches its cap.
    while (calc.bottom > screenH / 2 && maxText < widest) {
        maxText = std::min(widest, maxText + maxText / 4);
        calc = RECT{0, 0, maxText, 0};
        DrawTextA(dc, body.c_str(), static_cast<int>(body.size()), &calc, measure);
    }
    // The font must be out of the device context before it is deleted.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(font);
    // Both conversions round up, so the control is not narrower than the measured text: with bx 6,
    // 101 pixels become 68 units, not 67.
    auto toDuX = [&](int px) { return (px * 4 + bx - 1) / bx; };
    auto toDuY = [&](int px) { return (px * 8 + by - 1) / by; };

    const int margin = 8, iconSize = 21, buttonW = 50, buttonH = 14, gap = 6;
    int textX = margin + (icon ? iconSize + 8 : 0);
    int textW = std::max(toDuX(calc.right) + 2, 20);
    int textH = std::max(toDuY(calc.bottom), icon ? iconSize : 8);
    int rowW = static_cast<int>(buttons.size()) * buttonW + (static_cast<int>(buttons.size()) - 1) * gap;
    // Wide enough for the text or the button row, whichever needs more; three buttons take 162
    // units plus margins.
    int width = std::max(textX + textW + margin, rowW + 2 * margin);
    int buttonsY = margin + std::max(textH, icon ? iconSize : 0) + 10;
    int height = buttonsY + buttonH + margin;
    int textY = margin + (icon && textH < iconSize ? (iconSize - textH) / 2 : 0);

    TemplateWriter w;
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
    w.U32(style);
    w.U32(0);
    // Must equal the number of Item calls below, since the reader relies on this count.
    int items = static_cast<int>(buttons.size()) + 1 + (icon ? 1 : 0);
    w.U16(static_cast<unsigned>(items));
    w.U16(0), w.U16(0), w.U16(static_cast<unsigned>(width)), w.U16(static_cast<unsigned>(height));
    w.U16(0);
    w.U16(0);
    w.Text(title);
    // DS_SETFONT makes the size and face part of the header. Keep them equal to the font measured
    // above, or the text will not fit its control.
    w.U16(8);
    w.Text("MS Sans Serif");
    if (icon) w.Item(WS_CHILD | WS_VISIBLE | SS_ICON, margin, margin, iconSize, iconSize, kIconId, 0x82, "");
    w.Item(WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, textX, textY, textW, textH, kTextId, 0x82, body);
    int x = (width - rowW) / 2;
    for (size_t i = 0; i < buttons.size(); ++i) {
        DWORD bs = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == 0 ? WS_GROUP : 0u) |
                   (i == defIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        w.Item(bs, x, buttonsY, buttonW, buttonH, buttons[i].id, 0x80, buttons[i].text);
        x += buttonW + gap;
    }
    BoxParams params{type, icon};
    HWND dialog = CreateIndirect(nullptr, w.Bytes().data(), w.Bytes().size(), owner, BoxProc,
                                 reinterpret_cast<LPARAM>(&params), true);
    if (!dialog) return 0;
    // The default button has the keyboard.
    HWND def = GetDlgItem(dialog, buttons[defIndex].id);
    // Creation runs WM_INITDIALOG first; the default id and focus are set afterwards, before the
    // modal loop starts.
    SendMessageA(dialog, DM_SETDEFID, static_cast<WPARAM>(buttons[defIndex].id), 0);
    FocusControl(dialog, def);
    INT_PTR r = RunModal(dialog, owner);
    return r < 0 ? 0 : static_cast<int>(r);
}

}  // namespace kwplat::dlg

extern "C" {

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    return kwplat::dlg::ShowMessageBox(owner, text, caption, type);
}


}  // extern "C"
