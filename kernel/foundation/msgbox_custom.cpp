// The kernel's own drawn message box: a small dialog template in memory that is laid out at
// run time for its text, with the button sets the system box lacks (Yes to All, No to All,
// Delete), a details area the user unfolds and a check box. Owns the template, the layout and
// the box's commands; the routing (owner, hooks, formatting) stays in msgbox.cpp.
// Load: rare, user-facing; one box at a time per UI thread.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/uilook.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/resource.h"
#include "platform/window.h"

// The kernel's UI fonts, when the look-of-the-UI unit is linked in.

namespace {

// The icon, model button and text ids belong to controls the template creates; Layout adds the
// controls with the ids below at run time. The details button's id must stay clear of every result
// id, because BoxProc tells a toggle from a closing button by the id alone.
constexpr int kIconId = 1001;
constexpr int kModelButtonId = 1002;
constexpr int kTextId = 1003;
constexpr int kDetailsButtonId = 200;
constexpr int kDetailsEditId = 201;
constexpr int kCheckId = 300;

// Ids of the box's words in the kernel's texts.
constexpr UINT kStrOk = 48308;
constexpr UINT kStrCheck = 48319;
constexpr UINT kStrDetails = 48318;
constexpr UINT kStrNoDetails = 48320;

struct Button {
    int id;
    UINT text;
};

// Left to right, per button set; unknown sets are OK only.
std::vector<Button> ButtonsOf(unsigned set) {
    // The order in each list is also the order the default button index counts in, so reordering a
    // set changes which button Enter presses.
    const Button ok{IDOK, kStrOk}, cancel{IDCANCEL, 48309}, abort{IDABORT, 48310}, retry{IDRETRY, 48311},
        ignore{IDIGNORE, 48312}, yes{IDYES, 48313}, no{IDNO, 48314}, yesAll{KWID_YESTOALL, 48315},
        noAll{KWID_NOTOALL, 48316}, del{KWID_DELETE, 48317};
    switch (set) {
        case 1:
            return {ok, cancel};
        case 2:
            return {abort, retry, ignore};
        case 3:
            return {yes, no, cancel};
        case 4:
            return {yes, no};
        case 5:
            return {retry, cancel};
        case 10:
            return {yes, yesAll, no, cancel};
        case 11:
            return {yes, no, del};
        case 12:
            return {yes, no, noAll, cancel};
        case 13:
            return {yes, yesAll, no, noAll, cancel};
        default:
            return {ok};
    }
}

// Maps the gaps 6 to 9 and the values 14 and 15 to set 0. Flags 0x0007 therefore give an OK box,
// and BoxProc then treats Escape in it as OK.
unsigned KnownSet(unsigned flags) {
    const unsigned set = flags & KWMB_BUTTONMASK;
    return (set <= 5 || (set >= 10 && set <= 13)) ? set : 0;
}

// Sets without a way to cancel: Escape and Close do nothing there.
bool HasNoCancel(unsigned set) {
    // These are abort/retry/ignore, yes/no and yes/no/delete. A new set without IDCANCEL in
    // ButtonsOf must be added here, or Escape would return a result that no button offers.
    return set == 2 || set == 4 || set == 11;
}

// The template, written field by field (16-bit little-endian words, items on 4-byte bounds).
class TemplateBytes {
public:
    void Word(unsigned v) { kwbytes::AppendLE16(bytes_, static_cast<uint16_t>(v)); }
    void Dword(DWORD v) { kwbytes::AppendLE32(bytes_, v); }
    // Widens each byte to one 16-bit unit and ends with a zero word, which is correct for plain
    // ASCII only.
    void Ascii(const char* text) {
        for (; *text; ++text) Word(static_cast<unsigned char>(*text));
        Word(0);
    }
    // Pads relative to the start of the buffer, so the header and every item must go through the
    // same object in order.
    void Align() {
        while (bytes_.size() % 4) bytes_.push_back(0);
    }
    // Writes one item in the field order the dialog manager reads. The 0xFFFF word says that a
    // predefined class number follows instead of a class name: 0x80 is a button, 0x82 a static.
    void Item(DWORD style, int x, int y, int cx, int cy, int id, unsigned cls) {
        Align();
        Dword(style);
        Dword(0);
        Word(static_cast<unsigned>(x));
        Word(static_cast<unsigned>(y));
        Word(static_cast<unsigned>(cx));
        Word(static_cast<unsigned>(cy));
        Word(static_cast<unsigned>(id));
        Word(0xFFFF);
        Word(cls);
        Word(0);  // no title
        Word(0);  // no creation data
    }
    // The pointer is into the vector, so it holds only while this object lives and nothing more is
    // appended.
    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data()); }

private:
    std::vector<uint8_t> bytes_;
};

// Shared by the template and by AdjustWindowRectEx in Layout; if the two differed, the client area
// would not come out at the computed size. DS_SETFONT obliges the template to carry a point size
// and a face name after the caption.
constexpr DWORD kBoxStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;

TemplateBytes BoxTemplate() {
    TemplateBytes t;
    t.Dword(kBoxStyle);
    t.Dword(0);
    // The item count; it must equal the number of Item calls below.
    t.Word(3);
    t.Word(0), t.Word(0), t.Word(107), t.Word(55);
    t.Word(0);  // no menu
    t.Word(0);  // the dialog class
    t.Word(0);  // caption set at run time
    t.Word(8);
    t.Ascii("MS Sans Serif");
    t.Item(WS_CHILD | WS_VISIBLE | SS_ICON, 6, 6, 21, 20, kIconId, 0x82);
    // Left without WS_VISIBLE because it is never shown. Layout reads its rectangle to learn, in
    // pixels, how large a button is in the dialog's font.
    t.Item(WS_CHILD | BS_PUSHBUTTON, 39, 35, 30, 14, kModelButtonId, 0x80);
    t.Item(WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 31, 6, 70, 19, kTextId, 0x82);
    return t;
}

// Lives on the stack of KwMsgBox_RunCustomBox and is reached through DWLP_USER. The growth is the
// pixel height the details add, set once by Layout and left at 0 for a box without them.
struct BoxState {
    const KWCUSTOMBOX* params;
    unsigned set;
    bool check;
    bool detailsShown = false;
    int growth = 0;
};

// Gives the child's rectangle in client pixels, or all zeros when there is no such child.
RECT ChildRect(HWND dialog, int id) {
    RECT r{};
    HWND child = GetDlgItem(dialog, id);
    if (!child) return r;
    GetWindowRect(child, &r);
    POINT tl{r.left, r.top}, br{r.right, r.bottom};
    ScreenToClient(dialog, &tl);
    ScreenToClient(dialog, &br);
    return RECT{tl.x, tl.y, br.x, br.y};
}

SIZE TextSize(HDC dc, const std::string& text) {
    SIZE s{0, 0};
    if (!text.empty()) GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &s);
    return s;
}

// The result goes to LoadIconA with a null instance, so it has to be a system icon id; 0 means the
// box has no icon and its column is dropped.
WORD IconOf(unsigned flags) {
    switch (flags & KWMB_ICONMASK) {
        case 0x10:
            return 32513;
        case 0x20:
            return 32514;
        case 0x30:
            return 32515;
        case 0x40:
            return 32516;
        default:
            return 0;
    }
}

// Creates the control with no size or position; the caller must follow with SetWindowPos. For a
// child window the menu argument carries the control id.
HWND AddControl(HWND dialog, const char* cls, const char* text, DWORD style, DWORD exStyle, int id, HFONT font) {
    HWND h = CreateWindowExA(exStyle, cls, text, style, 0, 0, 0, 0, dialog,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    if (h && font) SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return h;
}

// Centred horizontally on the owner (or the screen), a third of the way down, kept on screen.
void PlaceOnOwner(HWND box, HWND owner) {
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    RECT ref{0, 0, sw, sh};
    if (owner && IsWindow(owner) && !IsIconic(owner)) GetWindowRect(owner, &ref);
    RECT r;
    GetWindowRect(box, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    int x = ref.left + (ref.right - ref.left - w) / 2;
    int y = ref.top + (ref.bottom - ref.top - h) / 3;
    // The lower bound is applied last, so a box larger than the screen starts at 0 and keeps its
    // caption and top left corner visible.
    x = std::max(0, std::min(x, sw - w));
    y = std::max(0, std::min(y, sh - h));
    SetWindowPos(box, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Runs once, from WM_INITDIALOG. It measures with the final font, settles width and height, then
// creates and places the controls, because each position depends on the finished client size.
void Layout(HWND dialog, BoxState& st) {
    const KWCUSTOMBOX& p = *st.params;
    HFONT font = KwGetUIFont(100);
    if (!font) font = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0));
    if (font) SendDlgItemMessageA(dialog, kTextId, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SetWindowTextA(dialog, p.caption ? p.caption : "");

    HDC dc = GetDC(dialog);
    HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
    const SIZE zero = TextSize(dc, "0");
    // The width and height of "0" are the spacing units for everything below. The floor of 1 keeps
    // maxW above zero, which the row count divides by.
    const int w = std::max<int>(1, zero.cx), h = std::max<int>(1, zero.cy);

    // Icon.
    const WORD icon = IconOf(p.flags);
    // The icon's place in the template supplies both margins, so it is read even when the box
    // shows no icon.
    const RECT iconRect = ChildRect(dialog, kIconId);
    const int margin = iconRect.left, marginTop = iconRect.top;
    const int iconW = icon ? iconRect.right - iconRect.left : 0;
    if (icon) {
        SendDlgItemMessageA(dialog, kIconId, STM_SETICON,
                            reinterpret_cast<WPARAM>(LoadIconA(nullptr, MAKEINTRESOURCEA(icon))), 0);
    } else {
        ShowWindow(GetDlgItem(dialog, kIconId), SW_HIDE);
    }

    // Buttons, with the details button after them.
    struct Entry {
        int id;
        std::string text;
    };
    std::vector<Entry> entries;
    for (const Button& b : ButtonsOf(st.set)) entries.push_back({b.id, kwf::KernelString(b.text)});
    // One details bit alone is not enough, and a null details text also drops the button.
    const bool details = (p.flags & KWMB_DETAILS) == KWMB_DETAILS && p.details;
    if (details) entries.push_back({kDetailsButtonId, kwf::KernelString(kStrDetails)});
    const RECT model = ChildRect(dialog, kModelButtonId);
    int buttonW = model.right - model.left;
    const int buttonH = model.bottom - model.top;
    for (const Entry& e : entries) buttonW = std::max<int>(buttonW, TextSize(dc, e.text).cx + w);
    // ToggleDetails swaps the button's label without resizing it, so the other wording must fit
    // from the start.
    if (details) buttonW = std::max<int>(buttonW, TextSize(dc, kwf::KernelString(kStrNoDetails)).cx + w);
    const int count = static_cast<int>(entries.size());
    // All buttons share the widest width, with one unit between them: three of 80 pixels with w =
    // 8 take 3 * 80 + 2 * 8 = 256.
    const int rowW = count * buttonW + (count - 1) * w;

    // The text area.
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    // Text may take three eighths of the screen width, less the icon column. Details halve the
    // height limit to leave room for unfolding.
    const int maxW = std::max(w, sw * 3 / 8 - (icon ? iconW + margin : 0));
    const int maxH = details ? sh * 3 / 8 : sh * 3 / 4;
    const RECT textRect = ChildRect(dialog, kTextId);
    const int templateTextH = textRect.bottom - textRect.top;
    int areaW = textRect.right - textRect.left;
    int rows = 0;
    const std::string text = p.text ? p.text : "";
    for (size_t start = 0;;) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {
            ++rows;
        } else {
            const int x = TextSize(dc, line).cx;
            // Estimates the wrapped rows by rounding up, with one unit of slack for word breaks.
            // With x = 500, w = 8 and maxW = 300 this is (508 + 299) / 300 = 2 rows.
            rows += (x + w + maxW - 1) / maxW;
            areaW = std::max(areaW, std::min(x + w, maxW));
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // One spare row absorbs wrapping the estimate misses. The screen limit wins over both other
    // values, so a very long text is cut off at the bottom.
    int areaH = std::min(std::max(h * (rows + 1), templateTextH), maxH);

    // The check box.
    const bool check = st.check;
    std::string checkText;
    int checkH = 0;
    if (check) {
        checkText = p.checkText ? p.checkText : kwf::KernelString(kStrCheck);
        // The three extra units leave room for the check mark beside its label.
        areaW = std::max(areaW, std::min<int>(TextSize(dc, checkText).cx + 3 * w, maxW));
        checkH = h + h / 2;
    }
    // The measuring ends here; the previous font goes back before the DC is released.
    if (oldFont) SelectObject(dc, oldFont);
    ReleaseDC(dialog, dc);

    // The client area.
    RECT client;
    GetClientRect(dialog, &client);
    int width = std::max<int>(client.right, areaW + 2 * margin) + (icon ? iconW + margin : 0);
    width = std::max(width, rowW + 2 * margin);
    width = std::min(width, sw * 3 / 8 + 2 * margin);
    if (details) width = std::max(width, sw * 3 / 8);
    areaW = std::min(areaW, width - 2 * margin - (icon ? iconW + margin : 0));
    // Swaps the template's text height for the computed one and so keeps the template's space for
    // margins and buttons.
    int height = client.bottom - templateTextH + areaH;
    if (check) height += checkH + margin;

    // The details, below the visible part until unfolded.
    if (details) {
        // The edit follows the box's height, held between a quarter and three eighths of the
        // screen. On a 1080-pixel screen, heights of 200, 300 and 500 give 270, 300 and 405.
        int editH = sh * 3 / 8;
        if (height < sh / 4) {
            editH = sh / 4;
        } else if (height < sh * 3 / 8) {
            editH = height;
        }
        // Created without WS_VISIBLE and placed below the client area, so it stays out of sight
        // until ToggleDetails enlarges the box and shows it.
        HWND edit = AddControl(dialog, "Edit", p.details,
                               WS_CHILD | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                               WS_EX_CLIENTEDGE, kDetailsEditId, font);
        SetWindowPos(edit, nullptr, margin, height + marginTop, width - 2 * margin, editH, SWP_NOZORDER);
        st.growth = editH + 2 * marginTop;
    }

    RECT outer{0, 0, width, height};
    AdjustWindowRectEx(&outer, kBoxStyle, FALSE, 0);
    SetWindowPos(dialog, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    const int left = icon ? 2 * margin + iconW : margin;
    // Centres the text in the space right of the icon, but never lets it slide over the icon.
    const int textX = std::max(left, left + (width - left - 2 * margin - areaW) / 2);
    SetWindowPos(GetDlgItem(dialog, kTextId), nullptr, textX, marginTop, areaW, areaH, SWP_NOZORDER);
    const int buttonsY = height - margin - buttonH;
    if (check) {
        HWND box = AddControl(dialog, "Button", checkText.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
                              0, kCheckId, font);
        // Uses the checkH + margin that was added to the height above; the two must change
        // together.
        SetWindowPos(box, nullptr, textX, buttonsY - margin - checkH, areaW, checkH, SWP_NOZORDER);
        SendMessageA(box, BM_SETCHECK, p.checkState && *p.checkState ? BST_CHECKED : BST_UNCHECKED, 0);
    }

    unsigned defIndex = (p.flags & KWMB_DEFMASK) >> 8;
    // An index past the end selects the last entry, which is the details button when there is one.
    // Flags 0x0200 ask for index 2, and a plain yes/no box then takes index 1, No.
    if (defIndex >= entries.size()) defIndex = static_cast<unsigned>(entries.size() - 1);
    // With a check box the row sits at the right edge, otherwise it is centred.
    int x = check ? width - margin - rowW : (width - rowW) / 2;
    for (size_t i = 0; i < entries.size(); ++i) {
        DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == 0 ? WS_GROUP : 0u) |
                      (i == defIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        HWND b = AddControl(dialog, "Button", entries[i].text.c_str(), style, 0, entries[i].id, font);
        SetWindowPos(b, nullptr, x, buttonsY, buttonW, buttonH, SWP_NOZORDER);
        x += buttonW + w;
    }

    SetDlgItemTextA(dialog, kTextId, text.c_str());
    // Must follow the final resize, since it centres by the window's current size. For a popup
    // GetParent returns the owner.
    PlaceOnOwner(dialog, GetParent(dialog));
    const int defId = entries[defIndex].id;
    // Tells the dialog manager which button Enter presses; the button style alone changes only the
    // look.
    SendMessageA(dialog, DM_SETDEFID, static_cast<WPARAM>(defId), 0);
    SetFocus(GetDlgItem(dialog, defId));
}

// Adds or removes the same growth each time, so folding restores the earlier height. The top left
// corner stays where it is.
void ToggleDetails(HWND dialog, BoxState& st) {
    st.detailsShown = !st.detailsShown;
    RECT r;
    GetWindowRect(dialog, &r);
    const int grow = st.detailsShown ? st.growth : -st.growth;
    SetWindowPos(dialog, nullptr, 0, 0, r.right - r.left, r.bottom - r.top + grow,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(GetDlgItem(dialog, kDetailsEditId), st.detailsShown ? SW_SHOW : SW_HIDE);
    SetDlgItemTextA(dialog, kDetailsButtonId, kwf::KernelString(st.detailsShown ? kStrNoDetails : kStrDetails));
}

// Writes the check box back before ending the dialog, while the control can still be read. Without
// a shown check box the caller's state is untouched.
void Close(HWND dialog, BoxState& st, int id) {
    if (st.check && st.params->checkState)
        *st.params->checkState = IsDlgButtonChecked(dialog, kCheckId) == BST_CHECKED ? TRUE : FALSE;
    EndDialog(dialog, id);
}

INT_PTR BoxProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Null for messages that arrive before WM_INITDIALOG stores the pointer, hence the test in
    // WM_COMMAND.
    auto* st = reinterpret_cast<BoxState*>(GetWindowLongPtrA(dialog, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG:
            st = reinterpret_cast<BoxState*>(lParam);
            SetWindowLongPtrA(dialog, DWLP_USER, lParam);
            Layout(dialog, *st);
            return FALSE;  // the focus is set
        case WM_COMMAND: {
            if (!st || HIWORD(wParam) != BN_CLICKED) return FALSE;
            const int id = LOWORD(wParam);
            // The two ranges cover Abort to No (3 to 7) and the kernel's own ids 100 to 102; a new
            // result id outside them would leave its button dead.
            if (id == IDOK || (id >= IDABORT && id <= IDNO) || (id >= KWID_YESTOALL && id <= KWID_NOTOALL)) {
                Close(dialog, *st, id);
            } else if (id == IDCANCEL) {
                // Escape and the Close box arrive as IDCANCEL even when no such button exists. An
                // OK-only box answers OK and saves the check box.
                if (st->set == 0) {
                    Close(dialog, *st, IDOK);
                } else if (!HasNoCancel(st->set)) {
                    // Skips Close on purpose of the result: a cancelled box leaves the caller's
                    // check state as it was.
                    EndDialog(dialog, IDCANCEL);
                }
            } else if (id == kDetailsButtonId) {
                ToggleDetails(dialog, *st);
            }
            return TRUE;
        }
        default:
            return FALSE;
    }
}

}  // namespace

// Builds the state and the template on the stack and blocks in the modal loop, so both outlive the
// dialog, as must the strings that box points to. BoxProc receives the state through
// WM_INITDIALOG, and the id passed to EndDialog comes back as the result.
int KwMsgBox_RunCustomBox(HWND owner, const KWCUSTOMBOX& box) {
    // The check box needs bit 12 set, bit 13 clear and a state to write to; flags 0x3000 show
    // none.
    BoxState st{&box, KnownSet(box.flags), (box.flags & 0x3000u) == KWMB_CHECKBOX && box.checkState != nullptr};
    const TemplateBytes t = BoxTemplate();
    const INT_PTR r = DialogBoxIndirectParamA(box.instance, t.Get(), owner, BoxProc, reinterpret_cast<LPARAM>(&st));
    // A negative value means the dialog could not be created, and is reported as 0, which is no
    // button's id.
    return r < 0 ? 0 : static_cast<int>(r);
}
