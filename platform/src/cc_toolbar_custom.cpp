// Toolbar customisation: the Customize Toolbar dialog (available and current buttons, add,
// remove, move, reset, help) driven by the owner's TBN_* answers, and the layout saved to and
// restored from a registry value. Not here: the control itself (cc_toolbar.cpp).
// Load: rare, user-started; a layout is at most a few hundred buttons.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/src/cc_toolbar.h"

namespace kwplat::cc {
namespace {

// ---- Saved layout: "u32 version 1, u32 count, then per button i32 command, i32 image,
// u8 state, u8 style, u16 zero", little-endian, field by field.
constexpr uint32_t kLayoutVersion = 1;
// Two 4-byte numbers, two single bytes and two zero bytes make 12. Save and Restore both rely on
// this size, so a changed record needs a new layout version too.
constexpr size_t kRecord = 12;
constexpr uint32_t kMaxSaved = 4096;

void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
// Each byte is widened to 32 bits before it is shifted, so a top byte of 0x80 or more cannot
// overflow a signed int. Bytes 02 01 00 00 give 258.
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The buttons the owner offers in the customise list (TBN_GETBUTTONINFOA until it says no), and
// the names it gives them for the list (`names`: by command). A name is the list's only: a
// button put on the toolbar keeps the text it has of its own.
std::vector<TbButton> Offered(HWND hwnd, Toolbar* tb, std::vector<std::pair<int, std::string>>* names = nullptr) {
    std::vector<TbButton> out;
    // The limit ends the loop even if the owner answers yes to every index.
    for (int i = 0; i < 1000; ++i) {
        char text[128] = {};
        NMTOOLBARA nm{};
        nm.iItem = i;
        nm.pszText = text;
        nm.cchText = sizeof text;
        if (!ToolbarNotify(hwnd, TBN_GETBUTTONINFOA, &nm.hdr)) break;
        TbButton b = ToolbarButtonFrom(tb, nm.tbButton);
        // The owner writes into this buffer, so the last byte is forced to zero in case it filled
        // all 128.
        text[sizeof text - 1] = 0;
        if (names && text[0]) names->emplace_back(b.command, text);
        out.push_back(b);
    }
    return out;
}

// Builds the whole value in memory, then writes it in one call. Texts, item data and set widths
// are not stored; Restore takes texts and data from buttons with the same command.
BOOL Save(HWND hwnd, Toolbar* tb, const TBSAVEPARAMSA* p) {
    std::vector<uint8_t> data;
    Put32(data, kLayoutVersion);
    Put32(data, static_cast<uint32_t>(tb->buttons.size()));
    for (const TbButton& b : tb->buttons) {
        Put32(data, static_cast<uint32_t>(b.command));
        Put32(data, static_cast<uint32_t>(b.bitmap));
        // A button held down during the save must not come back pressed: state 0x06 (enabled and
        // pressed) is stored as 0x04.
        data.push_back(b.state & static_cast<BYTE>(~TBSTATE_PRESSED));
        data.push_back(b.style);
        data.push_back(0);
        data.push_back(0);
    }
    HKEY key = nullptr;
    if (RegCreateKeyExA(p->hkr, p->pszSubKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return FALSE;
    LONG r = RegSetValueExA(key, p->pszValueName, 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    (void)hwnd;
    return r == ERROR_SUCCESS;
}

// Checks the whole value before it touches the toolbar, builds the new buttons aside and swaps
// them in at the end, so each FALSE return leaves the buttons as they were.
BOOL Restore(HWND hwnd, Toolbar* tb, const TBSAVEPARAMSA* p) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(p->hkr, p->pszSubKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return FALSE;
    DWORD type = 0, size = 0;
    // The first query passes no buffer and only fetches type and size, so both can be checked
    // before memory is allocated.
    LONG r = RegQueryValueExA(key, p->pszValueName, nullptr, &type, nullptr, &size);
    std::vector<uint8_t> data;
    // The value needs at least its 8-byte header and may hold at most 8 + 12 * 4096 = 49160 bytes.
    if (r == ERROR_SUCCESS && type == REG_BINARY && size >= 8 && size <= 8 + kRecord * kMaxSaved) {
        data.resize(size);
        r = RegQueryValueExA(key, p->pszValueName, nullptr, &type, data.data(), &size);
    } else {
        r = ERROR_INVALID_DATA;
    }
    RegCloseKey(key);
    // A damaged value leaves the toolbar as it is.
    if (r != ERROR_SUCCESS || size != data.size() || Get32(data.data()) != kLayoutVersion) return FALSE;
    uint32_t count = Get32(data.data() + 4);
    // The count must match the length exactly: 3 buttons need 36 bytes after the header, 44 in
    // all. This keeps the record reads below inside the buffer.
    if (count > kMaxSaved || size_t(count) * kRecord != data.size() - 8) return FALSE;
    std::vector<TbButton> known = tb->buttons;
    std::vector<TbButton> offered = Offered(hwnd, tb);
    // Offered runs the owner's code through notifications, so the record is looked up again before
    // it is used.
    tb = ToolbarOf(hwnd);
    if (!tb) return FALSE;
    std::vector<TbButton> next;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* rec = data.data() + 8 + kRecord * i;
        TbButton b;
        b.command = static_cast<int>(Get32(rec));
        b.bitmap = static_cast<int>(Get32(rec + 4));
        b.state = rec[8];
        b.style = rec[9];
        // A separator needs only the four stored fields. Other buttons look first among those on
        // the toolbar, then among the offered ones; with no match the text stays empty and the
        // string index -1.
        if (!(b.style & TBSTYLE_SEP)) {
            // Texts and item data come from the live or offered button of the same command.
            auto match = [&](const TbButton& k) { return !(k.style & TBSTYLE_SEP) && k.command == b.command; };
            auto it = std::find_if(known.begin(), known.end(), match);
            if (it == known.end()) it = std::find_if(offered.begin(), offered.end(), match);
            if (it != known.end() && it != offered.end()) {
                b.text = it->text;
                b.string = it->string;
                b.data = it->data;
            }
        }
        next.push_back(std::move(b));
    }
    tb->buttons = std::move(next);
    // The hot item is an index into the old buttons and could now point at another button or past
    // the end.
    tb->hotItem = -1;
    ToolbarRelayout(hwnd);
    return TRUE;
}

// ---- The customise dialog -------------------------------------------------------------------
enum : int {
    kAvail = 201,
    kCurrent = 202,
    kAdd = 203,
    kRemove = 204,
    kReset = 205,
    kHelp = 206,
    kUp = 207,
    kDown = 208
};

// Lives on the stack of ToolbarCustomize and reaches the dialog procedure as a pointer, which
// holds because the dialog is modal.
struct Session {
    HWND toolbar;
    std::vector<TbButton> initial;  // for Reset
    std::vector<TbButton> avail;    // offered and not on the toolbar; [0] is the separator
    std::vector<std::pair<int, std::string>> names;  // the owner's names of its buttons, by command
};

// Builds a dialog template in memory in the layout Windows expects: the constructor writes the
// header, then each Item call appends one control. The order of the writes is the format, so none
// may be moved.
class TemplateWriter {
public:
    TemplateWriter(int cx, int cy, const char* caption) {
        // DS_SETFONT promises a point size and a font name after the caption; the last two writes
        // of the constructor supply them.
        U32(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT);
        U32(0);
        // The number of controls is not known yet, so its position is kept and Item fills it in.
        countAt_ = bytes_.size();
        U16(0);
        U16(0), U16(0), U16(static_cast<unsigned>(cx)), U16(static_cast<unsigned>(cy));
        // Two zero words: no menu, and the standard dialog class.
        U16(0), U16(0);
        Text(caption);
        U16(8);
        Text("MS Sans Serif");
    }
    // Each control must start on a 4-byte boundary, hence the padding first: 30 bytes grow to 32.
    void Item(WORD cls, const char* text, int id, DWORD style, int x, int y, int cx, int cy) {
        while (bytes_.size() % 4) bytes_.push_back(0);
        U32(style | WS_CHILD | WS_VISIBLE);
        U32(0);
        U16(static_cast<unsigned>(x)), U16(static_cast<unsigned>(y)), U16(static_cast<unsigned>(cx)),
            U16(static_cast<unsigned>(cy));
        U16(static_cast<unsigned>(id));
        // 0xFFFF says that a predefined class number follows instead of a name: 0x0080 is a
        // button, 0x0082 a static text, 0x0083 a list box.
        U16(0xFFFF), U16(cls);
        Text(text);
        U16(0);
        // Only the low byte of the count is updated, which is enough for up to 255 controls.
        bytes_[countAt_] = static_cast<uint8_t>(++count_);
    }
    // The pointer is into the vector, so a later Item call may invalidate it; take it once all
    // controls are added.
    LPCDLGTEMPLATEA Get() const { return reinterpret_cast<LPCDLGTEMPLATEA>(bytes_.data()); }

private:
    void U16(unsigned v) {
        bytes_.push_back(static_cast<uint8_t>(v));
        bytes_.push_back(static_cast<uint8_t>(v >> 8));
    }
    void U32(DWORD v) { U16(v & 0xFFFF), U16(v >> 16); }
    // Widens each byte to a 16-bit character without conversion, which is right for the plain
    // ASCII texts used here.
    void Text(const char* s) {
        for (; *s; ++s) U16(static_cast<unsigned char>(*s));
        U16(0);
    }
    std::vector<uint8_t> bytes_;
    size_t countAt_ = 0;
    int count_ = 0;
};

// A button by its own text, else by the name its owner offers it under (as a button already on
// the toolbar has no text of its own), else by its command.
std::string Label(Toolbar* tb, const TbButton& b, const Session* s) {
    if (b.style & TBSTYLE_SEP) return "Separator";
    std::string t = ToolbarText(tb, b);
    if (t.empty())
        for (const auto& [command, name] : s->names)
            if (command == b.command) {
                t = name;
                break;
            }
    return t.empty() ? "Button " + std::to_string(b.command) : t;
}

// Refills both lists so that row i is avail[i] on the left and buttons[i] on the right. OnCommand
// uses row numbers as indexes, so the list boxes must stay unsorted.
void Fill(HWND dlg, Session* s) {
    Toolbar* tb = ToolbarOf(s->toolbar);
    HWND avail = GetDlgItem(dlg, kAvail), cur = GetDlgItem(dlg, kCurrent);
    // Selections are read before the reset clears them; no selection (-1) becomes row 0.
    int availSel = std::max(0, static_cast<int>(SendMessageA(avail, LB_GETCURSEL, 0, 0)));
    int curSel = std::max(0, static_cast<int>(SendMessageA(cur, LB_GETCURSEL, 0, 0)));
    SendMessageA(avail, LB_RESETCONTENT, 0, 0);
    SendMessageA(cur, LB_RESETCONTENT, 0, 0);
    for (const TbButton& b : s->avail)
        SendMessageA(avail, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Label(tb, b, s).c_str()));
    for (const TbButton& b : tb->buttons)
        SendMessageA(cur, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Label(tb, b, s).c_str()));
    SendMessageA(cur, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(""));  // the insert point at the end
    // Clamped because the list may have shrunk: with row 3 selected and only 3 rows left, row 2 is
    // selected.
    SendMessageA(avail, LB_SETCURSEL, std::min(availSel, int(s->avail.size()) - 1), 0);
    SendMessageA(cur, LB_SETCURSEL, std::min(curSel, int(tb->buttons.size())), 0);
}

// Rebuilds the available list and the names from the owner's answers, leaving out commands already
// on the toolbar.
void Collect(Session* s) {
    Toolbar* tb = ToolbarOf(s->toolbar);
    s->avail.clear();
    TbButton sep;
    sep.style = TBSTYLE_SEP;
    s->avail.push_back(sep);
    s->names.clear();
    for (const TbButton& b : Offered(s->toolbar, tb, &s->names)) {
        tb = ToolbarOf(s->toolbar);
        bool onBar = std::any_of(tb->buttons.begin(), tb->buttons.end(),
                                 [&](const TbButton& k) { return !(k.style & TBSTYLE_SEP) && k.command == b.command; });
        // Offered separators are dropped, since entry 0 already stands for any number of them.
        if (!onBar && !(b.style & TBSTYLE_SEP)) s->avail.push_back(b);
    }
}

// Runs after every edit. Fill keeps the selected row number, so a caller that wants another row
// selected sets it before this call.
void Changed(HWND dlg, Session* s) {
    ToolbarRelayout(s->toolbar);
    NMHDR h{};
    ToolbarNotify(s->toolbar, TBN_TOOLBARCHANGE, &h);
    Fill(dlg, s);
}

void OnCommand(HWND dlg, Session* s, int id, int code) {
    Toolbar* tb = ToolbarOf(s->toolbar);
    if (!tb) return;
    int a = static_cast<int>(SendDlgItemMessageA(dlg, kAvail, LB_GETCURSEL, 0, 0));
    int c = static_cast<int>(SendDlgItemMessageA(dlg, kCurrent, LB_GETCURSEL, 0, 0));
    // Without a selection the position is the end: an added button is appended, while remove and
    // move find no button there and return.
    if (c < 0) c = static_cast<int>(tb->buttons.size());
    if ((id == kAvail && code == LBN_DBLCLK) || (id == kAdd && code == BN_CLICKED)) {
        if (a < 0 || a >= int(s->avail.size())) return;
        TbButton b = s->avail[size_t(a)];
        // The owner may refuse by answering zero; nothing has changed up to this point.
        if (!ToolbarNotifyButton(s->toolbar, TBN_QUERYINSERT, c, &b)) return;
        tb = ToolbarOf(s->toolbar);
        tb->buttons.insert(tb->buttons.begin() + c, b);
        // The separator in row 0 stays available, so it can be added again and again.
        if (a > 0) s->avail.erase(s->avail.begin() + a);
        SendDlgItemMessageA(dlg, kCurrent, LB_SETCURSEL, c + 1, 0);
        Changed(dlg, s);
    } else if ((id == kCurrent && code == LBN_DBLCLK) || (id == kRemove && code == BN_CLICKED)) {
        if (c >= int(tb->buttons.size())) return;
        // Copied because the button is erased below but still has to go back to the available
        // list.
        TbButton b = tb->buttons[size_t(c)];
        if (!ToolbarNotifyButton(s->toolbar, TBN_QUERYDELETE, c, &b)) return;
        tb = ToolbarOf(s->toolbar);
        tb->buttons.erase(tb->buttons.begin() + c);
        if (!(b.style & TBSTYLE_SEP)) s->avail.push_back(b);
        Changed(dlg, s);
    } else if ((id == kUp || id == kDown) && code == BN_CLICKED) {
        // With 5 buttons, moving row 4 down gives 5, which the check below rejects; moving row 0
        // up gives -1, also rejected.
        int to = id == kUp ? c - 1 : c + 1;
        if (c >= int(tb->buttons.size()) || to < 0 || to >= int(tb->buttons.size())) return;
        std::swap(tb->buttons[size_t(c)], tb->buttons[size_t(to)]);
        SendDlgItemMessageA(dlg, kCurrent, LB_SETCURSEL, to, 0);
        Changed(dlg, s);
    } else if (id == kReset && code == BN_CLICKED) {
        // The starting buttons go back first, then the owner is told and may adjust them, and only
        // then does Collect work out what is left to offer.
        tb->buttons = s->initial;
        NMHDR h{};
        ToolbarNotify(s->toolbar, TBN_RESET, &h);
        Collect(s);
        Changed(dlg, s);
    } else if (id == kHelp && code == BN_CLICKED) {
        NMHDR h{};
        ToolbarNotify(s->toolbar, TBN_CUSTHELP, &h);
    } else if ((id == IDCANCEL || id == IDOK) && code == BN_CLICKED) {
        // Edits were applied to the toolbar as they were made, so closing has nothing to commit or
        // undo.
        EndDialog(dlg, IDOK);
    }
}

INT_PTR CALLBACK CustomizeProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* s = reinterpret_cast<Session*>(GetWindowLongPtrA(dlg, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG:
            SetWindowLongPtrA(dlg, DWLP_USER, lParam);
            s = reinterpret_cast<Session*>(lParam);
            Collect(s);
            Fill(dlg, s);
            return TRUE;
        case WM_COMMAND:
            // Messages can arrive before WM_INITDIALOG has stored the session, so the pointer may
            // still be null.
            if (s) OnCommand(dlg, s, LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void ToolbarCustomize(HWND hwnd) {
    Toolbar* tb = ToolbarOf(hwnd);
    if (!tb) return;
    // The buttons are copied before the owner hears TBN_BEGINADJUST, so Reset returns to the state
    // before any change it makes there.
    Session s{hwnd, tb->buttons, {}, {}};
    NMHDR h{};
    ToolbarNotify(hwnd, TBN_BEGINADJUST, &h);
    // The owner may refuse every insertion: then there is nothing to customise.
    if (ToolbarNotifyButton(hwnd, TBN_QUERYINSERT, 0, nullptr)) {
        TemplateWriter t(270, 140, "Customize Toolbar");
        t.Item(0x0082, "A&vailable toolbar buttons:", -1, 0, 5, 5, 100, 9);
        t.Item(0x0083, "", kAvail, WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY, 5, 16, 100, 118);
        t.Item(0x0080, "&Add ->", kAdd, WS_TABSTOP, 110, 40, 45, 14);
        t.Item(0x0080, "<- &Remove", kRemove, WS_TABSTOP, 110, 60, 45, 14);
        t.Item(0x0082, "&Toolbar buttons:", -1, 0, 160, 5, 60, 9);
        t.Item(0x0083, "", kCurrent, WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY, 160, 16, 60, 118);
        // With the id IDCANCEL, the button, the Esc key and the caption's close box all end in the
        // same branch of OnCommand.
        t.Item(0x0080, "&Close", IDCANCEL, WS_TABSTOP | BS_DEFPUSHBUTTON, 225, 16, 40, 14);
        t.Item(0x0080, "R&eset", kReset, WS_TABSTOP, 225, 34, 40, 14);
        t.Item(0x0080, "&Help", kHelp, WS_TABSTOP, 225, 52, 40, 14);
        t.Item(0x0080, "Move &Up", kUp, WS_TABSTOP, 225, 84, 40, 14);
        t.Item(0x0080, "Move &Down", kDown, WS_TABSTOP, 225, 102, 40, 14);
        DialogBoxIndirectParamA(nullptr, t.Get(), hwnd, CustomizeProc, reinterpret_cast<LPARAM>(&s));
    }
    // The owner's code ran during the dialog and may have destroyed the toolbar, so the window is
    // checked first.
    if (IsWindow(hwnd)) ToolbarNotify(hwnd, TBN_ENDADJUST, &h);
}

BOOL ToolbarSaveRestore(HWND hwnd, bool save, const TBSAVEPARAMSA* params) {
    Toolbar* tb = ToolbarOf(hwnd);
    if (!tb || !params || !params->pszSubKey) return FALSE;
    return save ? Save(hwnd, tb, params) : Restore(hwnd, tb, params);
}

}  // namespace kwplat::cc
