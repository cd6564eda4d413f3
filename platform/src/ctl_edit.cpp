// The "Edit" class: single- and multi-line text fields over UTF-8 text (offsets are byte
// offsets that always fall on character boundaries), multi-line fields wrapped at word
// boundaries unless they scroll horizontally, with selection by keyboard and mouse,
// one level of undo (undoing again redoes), password, number, read-only and case styles, a
// text limit, scrolling to the caret, the clipboard commands and the EN_* notifications.
// Input (keys, characters, mouse press and capture) is handled by the Input routine; WM_PAINT
// only draws. Load: a message per key press; texts of a few kilobytes.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/memory.h"
#include "platform/src/ctl_common.h"
#include "platform/src/utf8.h"

namespace kwplat::dlg {

namespace {

// The clipboard commands go through the user's clipboard as CF_TEXT. Failing to open it (held
// by another window) leaves the field and the clipboard as they were.
bool ClipboardPut(HWND hwnd, const std::string& text) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    if (!block) return false;
    void* p = GlobalLock(block);
    if (!p) {
        GlobalFree(block);
        return false;
    }
    memcpy(p, text.c_str(), text.size() + 1);
    GlobalUnlock(block);
    if (!OpenClipboard(hwnd)) {
        GlobalFree(block);
        return false;
    }
    EmptyClipboard();
    bool ok = SetClipboardData(CF_TEXT, block) != nullptr;
    if (!ok) GlobalFree(block);
    CloseClipboard();
    return ok;
}

std::string ClipboardGet(HWND hwnd) {
    std::string text;
    if (!OpenClipboard(hwnd)) return text;
    if (HANDLE block = GetClipboardData(CF_TEXT)) {
        const char* p = static_cast<const char*>(GlobalLock(block));
        if (p) {
            // The block need not be terminated: read no further than its size.
            size_t size = GlobalSize(block);
            text.assign(p, strnlen(p, size));
            GlobalUnlock(block);
        }
    }
    CloseClipboard();
    return text;
}

}  // namespace

namespace {

constexpr size_t kMaxLimit = 0x7FFFFFFE;

struct Line {
    size_t start, length;  // without the line break
};

struct Edit {
    std::string text;
    size_t anchor = 0, caret = 0;  // the selection runs between them
    size_t limit = kMaxLimit;
    bool modified = false;
    bool canUndo = false;
    std::string undoText;
    size_t undoAnchor = 0, undoCaret = 0;
    char password = 0;
    HFONT font = nullptr;
    int lineHeight = 13;
    int scrollX = 0;        // pixels
    size_t firstLine = 0;   // multi-line
    bool focused = false;
    bool tracking = false;  // the mouse selects (capture)
    // The line breaks of the last layout: word wrap measures every character, so the breaks
    // are kept until the text, the width or the font changes.
    mutable std::vector<Line> layout;
    mutable std::string layoutText;
    mutable int layoutWidth = -1;
    mutable HFONT layoutFont = nullptr;
    mutable bool layoutValid = false;
};

DWORD Style(HWND hwnd) { return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)); }
bool Multi(HWND hwnd) { return (Style(hwnd) & ES_MULTILINE) != 0; }

size_t NextChar(const std::string& s, size_t i) {
    if (i >= s.size()) return s.size();
    auto d = kwplat::utf8::Decode(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i);
    return std::min(s.size(), i + std::max<size_t>(1, d.len));
}
size_t PrevChar(const std::string& s, size_t i) {
    if (i == 0) return 0;
    --i;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}
size_t Snap(const std::string& s, size_t i) {
    i = std::min(i, s.size());
    while (i > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}
size_t CharCount(const std::string& s, size_t from, size_t to) {
    size_t n = 0;
    for (size_t i = from; i < to; i = NextChar(s, i)) ++n;
    return n;
}

RECT TextArea(HWND hwnd);

// A multi-line field without horizontal scrolling wraps its lines at word boundaries.
bool Wraps(HWND hwnd) {
    DWORD style = Style(hwnd);
    return (style & ES_MULTILINE) && !(style & (ES_AUTOHSCROLL | WS_HSCROLL));
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Breaks one hard line [start, start + length) into lines no wider than `width`: a line ends
// after the blanks that follow its last whole word (the blanks need not fit); a word longer
// than the width is cut between characters, keeping at least one character per line.
void WrapLine(HDC dc, const std::string& text, size_t start, size_t length, int width, std::vector<Line>* out) {
    if (length == 0) {
        out->push_back(Line{start, 0});
        return;
    }
    std::vector<INT> dx(length);
    SIZE size{};
    GetTextExtentExPointA(dc, text.data() + start, static_cast<int>(length), 0, nullptr, dx.data(), &size);
    size_t pos = 0;
    while (pos < length) {
        int base = pos ? dx[pos - 1] : 0;
        size_t k = pos;
        while (k < length && dx[k] - base <= width) ++k;
        if (k >= length) {
            out->push_back(Line{start + pos, length - pos});
            return;
        }
        size_t cut;
        if (IsBlank(text[start + k])) {
            cut = k;
            while (cut < length && IsBlank(text[start + cut])) ++cut;
        } else {
            size_t j = k;
            while (j > pos && !IsBlank(text[start + j - 1])) --j;
            cut = j > pos ? j : std::max(k, NextChar(text, start + pos) - start);
        }
        out->push_back(Line{start + pos, cut - pos});
        pos = cut;
    }
}

std::vector<Line> Lines(HWND hwnd, const Edit& e) {
    if (!Multi(hwnd)) return {Line{0, e.text.size()}};
    bool wrap = Wraps(hwnd);
    int width = 0;
    if (wrap) {
        RECT area = TextArea(hwnd);
        width = std::max(1, static_cast<int>(area.right - area.left) - 1);  // room for the caret
    }
    if (e.layoutValid && e.layoutWidth == width && e.layoutFont == e.font && e.layoutText == e.text) return e.layout;
    std::vector<Line> lines;
    HDC dc = wrap ? GetDC(hwnd) : nullptr;
    HGDIOBJ old = dc ? SelectObject(dc, ControlFont(e.font)) : nullptr;
    auto hardLine = [&](size_t from, size_t to) {
        if (wrap && dc) WrapLine(dc, e.text, from, to - from, width, &lines);
        else
            lines.push_back(Line{from, to - from});
    };
    size_t start = 0;
    for (size_t i = 0; i < e.text.size(); ++i) {
        if (e.text[i] != '\n') continue;
        hardLine(start, i > start && e.text[i - 1] == '\r' ? i - 1 : i);
        start = i + 1;
    }
    hardLine(start, e.text.size());
    if (dc) {
        SelectObject(dc, old);
        ReleaseDC(hwnd, dc);
    }
    e.layout = lines;
    e.layoutText = e.text;
    e.layoutWidth = width;
    e.layoutFont = e.font;
    e.layoutValid = true;
    return lines;
}

// True when the line ends at a line break of the text (not at a wrap).
bool EndsHard(const Edit& e, const Line& line) {
    size_t end = line.start + line.length;
    return end < e.text.size() && (e.text[end] == '\r' || e.text[end] == '\n');
}

size_t LineOf(const std::vector<Line>& lines, size_t offset) {
    for (size_t i = lines.size(); i-- > 0;)
        if (offset >= lines[i].start) return i;
    return 0;
}

// What is drawn for a line: the text, or the password character once per character.
std::string Shown(const Edit& e, const std::string& part) {
    if (!e.password) return part;
    return std::string(CharCount(part, 0, part.size()), e.password);
}

class Measure {
public:
    Measure(HWND hwnd, const Edit& e) : hwnd_(hwnd), dc_(GetDC(hwnd)) { old_ = SelectObject(dc_, ControlFont(e.font)); }
    ~Measure() {
        SelectObject(dc_, old_);
        ReleaseDC(hwnd_, dc_);
    }
    int Width(const std::string& s) {
        SIZE size{};
        GetTextExtentPoint32A(dc_, s.c_str(), static_cast<int>(s.size()), &size);
        return size.cx;
    }

private:
    HWND hwnd_;
    HDC dc_;
    HGDIOBJ old_;
};

int XOf(HWND hwnd, const Edit& e, const Line& line, size_t offset) {
    Measure m(hwnd, e);
    return m.Width(Shown(e, e.text.substr(line.start, offset - line.start)));
}

// The offset in a line nearest to x (pixels from the text's start).
size_t HitInLine(HWND hwnd, const Edit& e, const Line& line, int x) {
    Measure m(hwnd, e);
    size_t end = line.start + line.length;
    int prevX = 0;
    for (size_t i = line.start; i < end;) {
        size_t next = NextChar(e.text, i);
        int nx = m.Width(Shown(e, e.text.substr(line.start, next - line.start)));
        if (x < (prevX + nx) / 2) return i;
        prevX = nx;
        i = next;
    }
    return end;
}

RECT TextArea(HWND hwnd) {
    RECT r;
    GetClientRect(hwnd, &r);
    InflateRect(&r, -1, -1);
    if (!Multi(hwnd)) r.left += 1;
    return r;
}

size_t VisibleLines(HWND hwnd, const Edit& e) {
    RECT r = TextArea(hwnd);
    return static_cast<size_t>(std::max(1, static_cast<int>((r.bottom - r.top) / std::max(1, e.lineHeight))));
}

// The width of the widest line, in pixels.
int WidestLine(HWND hwnd, const Edit& e) {
    int widest = 0;
    for (const Line& line : Lines(hwnd, e)) widest = std::max(widest, XOf(hwnd, e, line, line.start + line.length));
    return widest;
}

int TextWidth(HWND hwnd) {
    RECT area = TextArea(hwnd);
    return std::max(1, static_cast<int>(area.right - area.left));
}

void UpdateScrollBars(HWND hwnd, Edit& e) {
    // The bars stay, disabled, while everything fits.
    if (Style(hwnd) & WS_VSCROLL) {
        SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL, 0,
                      static_cast<int>(Lines(hwnd, e).size()) - 1, static_cast<UINT>(VisibleLines(hwnd, e)),
                      static_cast<int>(e.firstLine), 0};
        SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
    }
    if (Multi(hwnd) && (Style(hwnd) & WS_HSCROLL)) {
        // In pixels: the widest line and a caret's room after it.
        SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL, 0, WidestLine(hwnd, e) + 1,
                      static_cast<UINT>(TextWidth(hwnd)), e.scrollX, 0};
        SetScrollInfo(hwnd, SB_HORZ, &si, TRUE);
    }
}

// Scrolls the text sideways to `x` pixels, kept within the widest line.
void ScrollColumns(HWND hwnd, Edit& e, long x) {
    const long most = std::max(0L, static_cast<long>(WidestLine(hwnd, e)) + 2 - TextWidth(hwnd));
    const int to = static_cast<int>(std::clamp(x, 0L, most));
    if (to == e.scrollX) return;
    e.scrollX = to;
    UpdateScrollBars(hwnd, e);
    InvalidateRect(hwnd, nullptr, TRUE);
    if (e.focused) {
        auto lines = Lines(hwnd, e);
        RECT area = TextArea(hwnd);
        const size_t li = LineOf(lines, e.caret);
        SetCaretPos(area.left + XOf(hwnd, e, lines[li], e.caret) - e.scrollX,
                    area.top + static_cast<int>(li - std::min(li, e.firstLine)) * e.lineHeight);
    }
    Notify(hwnd, EN_HSCROLL);
}

void PlaceCaret(HWND hwnd, Edit& e) {
    if (!e.focused) return;
    auto lines = Lines(hwnd, e);
    size_t li = LineOf(lines, e.caret);
    RECT area = TextArea(hwnd);
    int x = area.left + XOf(hwnd, e, lines[li], e.caret) - e.scrollX;
    int y = area.top + static_cast<int>(li - std::min(li, e.firstLine)) * e.lineHeight;
    SetCaretPos(x, y);
}

// Scrolls so that the caret is visible; true when the view moved.
bool ScrollToCaret(HWND hwnd, Edit& e) {
    auto lines = Lines(hwnd, e);
    size_t li = LineOf(lines, e.caret);
    bool moved = false;
    if (Multi(hwnd)) {
        size_t visible = VisibleLines(hwnd, e);
        if (li < e.firstLine) e.firstLine = li, moved = true;
        if (li >= e.firstLine + visible) e.firstLine = li - visible + 1, moved = true;
    }
    DWORD style = Style(hwnd);
    if ((style & ES_AUTOHSCROLL) || (Multi(hwnd) && !Wraps(hwnd))) {
        RECT area = TextArea(hwnd);
        int width = std::max(1, static_cast<int>(area.right - area.left - 1));
        int x = XOf(hwnd, e, lines[li], e.caret);
        if (x < e.scrollX) e.scrollX = std::max(0, x - width / 4), moved = true;
        if (x > e.scrollX + width) e.scrollX = x - width + width / 4, moved = true;
    }
    if (moved) UpdateScrollBars(hwnd, e);
    return moved;
}

void Refresh(HWND hwnd, Edit& e) {
    ScrollToCaret(hwnd, e);
    InvalidateRect(hwnd, nullptr, TRUE);
    PlaceCaret(hwnd, e);
}

void SyncWindowText(HWND hwnd, const Edit& e) {
    DefWindowProcA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(e.text.c_str()));
}

void SetSelection(HWND hwnd, Edit& e, size_t anchor, size_t caret) {
    e.anchor = Snap(e.text, anchor);
    e.caret = Snap(e.text, caret);
    Refresh(hwnd, e);
}

// Filters text the way the style asks: one line for single-line fields, letter case.
std::string Filter(HWND hwnd, std::string in) {
    DWORD style = Style(hwnd);
    if (!(style & ES_MULTILINE)) {
        size_t cut = in.find_first_of("\r\n");
        if (cut != std::string::npos) in.resize(cut);
    }
    if (style & ES_UPPERCASE)
        for (char& c : in) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (style & ES_LOWERCASE)
        for (char& c : in) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return in;
}

// Replaces the selection with `in` (limited to the text limit); false when nothing could go in.
bool ReplaceSelection(HWND hwnd, Edit& e, std::string in, bool undoable) {
    in = Filter(hwnd, std::move(in));
    size_t from = std::min(e.anchor, e.caret), to = std::max(e.anchor, e.caret);
    size_t room = e.limit > e.text.size() - (to - from) ? e.limit - (e.text.size() - (to - from)) : 0;
    bool cut = false;
    if (in.size() > room) {
        in.resize(Snap(in, room));
        cut = true;
    }
    if (cut && in.empty() && from == to) {
        Notify(hwnd, EN_MAXTEXT);
        return false;
    }
    if (undoable) {
        e.undoText = e.text;
        e.undoAnchor = e.anchor;
        e.undoCaret = e.caret;
        e.canUndo = true;
    }
    e.text.replace(from, to - from, in);
    e.anchor = e.caret = from + in.size();
    e.modified = true;
    SyncWindowText(hwnd, e);
    Notify(hwnd, EN_UPDATE);
    Refresh(hwnd, e);
    Notify(hwnd, EN_CHANGE);
    if (cut) Notify(hwnd, EN_MAXTEXT);
    return true;
}

bool ReadOnly(HWND hwnd) { return (Style(hwnd) & ES_READONLY) != 0; }

void Undo(HWND hwnd, Edit& e) {
    if (!e.canUndo) return;
    std::swap(e.text, e.undoText);
    std::swap(e.anchor, e.undoAnchor);
    std::swap(e.caret, e.undoCaret);
    e.anchor = Snap(e.text, e.anchor);
    e.caret = Snap(e.text, e.caret);
    e.modified = true;
    SyncWindowText(hwnd, e);
    Notify(hwnd, EN_UPDATE);
    Refresh(hwnd, e);
    Notify(hwnd, EN_CHANGE);
}

std::string Selected(const Edit& e) {
    size_t from = std::min(e.anchor, e.caret), to = std::max(e.anchor, e.caret);
    return e.text.substr(from, to - from);
}

bool Copy(HWND hwnd, const Edit& e) {
    if (e.password || e.anchor == e.caret) return false;  // a password never leaves the field
    return ClipboardPut(hwnd, Selected(e));
}

void Cut(HWND hwnd, Edit& e) {
    if (e.password || ReadOnly(hwnd) || e.anchor == e.caret) return;
    if (Copy(hwnd, e)) ReplaceSelection(hwnd, e, "", true);  // never lose text the clipboard refused
}

void Paste(HWND hwnd, Edit& e) {
    if (ReadOnly(hwnd)) return;
    std::string clip = ClipboardGet(hwnd);
    if (!clip.empty()) ReplaceSelection(hwnd, e, clip, true);
}

void Clear(HWND hwnd, Edit& e) {
    if (ReadOnly(hwnd) || e.anchor == e.caret) return;
    ReplaceSelection(hwnd, e, "", true);
}

bool IsWordChar(char c) { return !(c == ' ' || c == '\t' || c == '\r' || c == '\n'); }

size_t WordLeft(const std::string& s, size_t i) {
    while (i > 0 && !IsWordChar(s[i - 1])) --i;
    while (i > 0 && IsWordChar(s[i - 1])) --i;
    return i;
}
size_t WordRight(const std::string& s, size_t i) {
    while (i < s.size() && IsWordChar(s[i])) ++i;
    while (i < s.size() && !IsWordChar(s[i])) ++i;
    return i;
}

// The offset under a client point.
size_t HitTest(HWND hwnd, const Edit& e, POINT pt) {
    auto lines = Lines(hwnd, e);
    RECT area = TextArea(hwnd);
    int row = (pt.y - area.top) / std::max(1, e.lineHeight);
    long li = static_cast<long>(e.firstLine) + std::max(0, row);
    if (pt.y < area.top && e.firstLine > 0) li = static_cast<long>(e.firstLine) - 1;
    li = std::min<long>(li, static_cast<long>(lines.size()) - 1);
    return HitInLine(hwnd, e, lines[static_cast<size_t>(li)], pt.x - area.left + e.scrollX);
}

// The single owner of keyboard and mouse behaviour.
bool Input(HWND hwnd, Edit& e, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            if (GetFocus() != hwnd) SetFocus(hwnd);
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            size_t at = HitTest(hwnd, e, pt);
            if (msg == WM_LBUTTONDBLCLK) {
                size_t from = at, to = at;
                while (from > 0 && IsWordChar(e.text[from - 1])) --from;
                while (to < e.text.size() && IsWordChar(e.text[to])) ++to;
                SetSelection(hwnd, e, from, to);
                return true;
            }
            SetCapture(hwnd);
            e.tracking = true;
            SetSelection(hwnd, e, (wParam & MK_SHIFT) ? e.anchor : at, at);
            return true;
        }
        case WM_MOUSEMOVE:
            if (e.tracking) {
                size_t at = HitTest(hwnd, e, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
                if (at != e.caret) SetSelection(hwnd, e, e.anchor, at);
            }
            return true;
        case WM_LBUTTONUP:
            if (e.tracking) {
                e.tracking = false;
                ReleaseCapture();
            }
            return true;
        case WM_CAPTURECHANGED:
            e.tracking = false;
            return true;
        case WM_KEYDOWN: {
            bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
            auto lines = Lines(hwnd, e);
            size_t li = LineOf(lines, e.caret);
            size_t to = e.caret;
            bool move = true;
            switch (wParam) {
                case VK_LEFT:
                    if (!shift && e.anchor != e.caret && !ctrl) to = std::min(e.anchor, e.caret);
                    else
                        to = ctrl ? WordLeft(e.text, e.caret) : PrevChar(e.text, e.caret);
                    if (to > 0 && e.text[to] == '\n' && e.text[to - 1] == '\r') --to;
                    break;
                case VK_RIGHT:
                    if (!shift && e.anchor != e.caret && !ctrl) to = std::max(e.anchor, e.caret);
                    else if (ctrl)
                        to = WordRight(e.text, e.caret);
                    else if (e.caret + 1 < e.text.size() && e.text[e.caret] == '\r' && e.text[e.caret + 1] == '\n')
                        to = e.caret + 2;
                    else
                        to = NextChar(e.text, e.caret);
                    break;
                case VK_HOME: to = ctrl ? 0 : lines[li].start; break;
                case VK_END:
                    to = ctrl ? e.text.size() : lines[li].start + lines[li].length;
                    // At a wrap the end of the line is before its last blank, so the caret stays on it.
                    if (!ctrl && li + 1 < lines.size() && !EndsHard(e, lines[li]) && to > lines[li].start && IsBlank(e.text[to - 1]))
                        --to;
                    break;
                case VK_UP:
                case VK_DOWN:
                case VK_PRIOR:
                case VK_NEXT: {
                    if (!Multi(hwnd)) {
                        move = false;
                        break;
                    }
                    long step = (wParam == VK_UP || wParam == VK_DOWN) ? 1 : static_cast<long>(VisibleLines(hwnd, e));
                    long target = static_cast<long>(li) + ((wParam == VK_UP || wParam == VK_PRIOR) ? -step : step);
                    target = std::clamp<long>(target, 0, static_cast<long>(lines.size()) - 1);
                    int x = XOf(hwnd, e, lines[li], e.caret);
                    to = HitInLine(hwnd, e, lines[static_cast<size_t>(target)], x);
                    break;
                }
                case VK_DELETE:
                    move = false;
                    if (shift) Cut(hwnd, e);
                    else if (!ReadOnly(hwnd)) {
                        if (e.anchor == e.caret) {
                            size_t next = e.caret + 1 < e.text.size() && e.text[e.caret] == '\r' &&
                                                  e.text[e.caret + 1] == '\n'
                                              ? e.caret + 2
                                              : NextChar(e.text, e.caret);
                            if (next == e.caret) return true;
                            e.anchor = next;
                        }
                        ReplaceSelection(hwnd, e, "", true);
                    }
                    return true;
                case VK_INSERT:
                    if (ctrl) Copy(hwnd, e);
                    else if (shift)
                        Paste(hwnd, e);
                    return true;
                default: return false;
            }
            if (move) SetSelection(hwnd, e, shift ? e.anchor : to, to);
            return true;
        }
        case WM_CHAR: {
            UINT ch = static_cast<UINT>(wParam);
            switch (ch) {
                case 3: Copy(hwnd, e); return true;         // Ctrl+C
                case 22: Paste(hwnd, e); return true;  // Ctrl+V
                case 24: Cut(hwnd, e); return true;    // Ctrl+X
                case 26: Undo(hwnd, e); return true;   // Ctrl+Z
                case 1: SetSelection(hwnd, e, 0, e.text.size()); return true;  // Ctrl+A
                default: break;
            }
            if (ReadOnly(hwnd)) {
                if (ch >= ' ') MessageBeep(0);
                return true;
            }
            if (ch == 8) {
                if (e.anchor == e.caret) {
                    if (e.caret == 0) return true;
                    size_t prev = PrevChar(e.text, e.caret);
                    if (prev > 0 && e.text[prev] == '\n' && e.text[prev - 1] == '\r') --prev;
                    e.anchor = prev;
                }
                ReplaceSelection(hwnd, e, "", true);
                return true;
            }
            if (ch == '\r' || ch == '\n') {
                if (Multi(hwnd)) ReplaceSelection(hwnd, e, "\r\n", true);
                return true;
            }
            if (ch == '\t' && Multi(hwnd)) {
                ReplaceSelection(hwnd, e, "\t", true);
                return true;
            }
            if (ch < ' ' || ch == 127) return true;
            if ((Style(hwnd) & ES_NUMBER) && !(ch >= '0' && ch <= '9')) {
                MessageBeep(0);
                return true;
            }
            unsigned char buf[4];
            size_t n = kwplat::utf8::Encode(ch, buf);
            ReplaceSelection(hwnd, e, std::string(reinterpret_cast<char*>(buf), n), true);
            return true;
        }
        default: return false;
    }
}

void Paint(HWND hwnd, Edit& e, HDC dc) {
    RECT client;
    GetClientRect(hwnd, &client);
    bool enabled = IsWindowEnabled(hwnd) != 0;
    HBRUSH brush = ParentBrush(hwnd, dc, enabled && !ReadOnly(hwnd) ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC);
    COLORREF textColor = enabled ? GetTextColor(dc) : GetSysColor(COLOR_GRAYTEXT);
    FillRect(dc, &client, brush);
    HGDIOBJ oldFont = SelectObject(dc, ControlFont(e.font));
    RECT area = TextArea(hwnd);
    IntersectClipRect(dc, area.left, area.top, area.right, area.bottom);
    SetBkMode(dc, TRANSPARENT);
    auto lines = Lines(hwnd, e);
    size_t from = std::min(e.anchor, e.caret), to = std::max(e.anchor, e.caret);
    bool showSel = from != to && (e.focused || (Style(hwnd) & ES_NOHIDESEL));
    size_t visible = VisibleLines(hwnd, e) + 1;
    for (size_t i = e.firstLine; i < lines.size() && i < e.firstLine + visible; ++i) {
        const Line& line = lines[i];
        int y = area.top + static_cast<int>(i - e.firstLine) * e.lineHeight;
        int x0 = area.left - e.scrollX;
        std::string shown = Shown(e, e.text.substr(line.start, line.length));
        UINT align = Style(hwnd) & (ES_CENTER | ES_RIGHT);
        if (align && !(Style(hwnd) & ES_AUTOHSCROLL)) {
            SIZE size{};
            GetTextExtentPoint32A(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
            int room = area.right - area.left - size.cx;
            x0 = area.left + (align == ES_RIGHT ? room - 1 : room / 2);
        }
        SetTextColor(dc, textColor);
        TextOutA(dc, x0, y, shown.c_str(), static_cast<int>(shown.size()));
        size_t a = std::max(from, line.start), b = std::min(to, line.start + line.length);
        bool breakSelected = to > line.start + line.length && from <= line.start + line.length && EndsHard(e, line);
        if (showSel && (a < b || breakSelected)) {
            int xa = x0 + XOf(hwnd, e, line, std::max(a, line.start));
            int xb = x0 + XOf(hwnd, e, line, std::max(b, a)) + (breakSelected ? 4 : 0);
            RECT sel{xa, y, xb, y + e.lineHeight};
            FillRect(dc, &sel, GetSysColorBrush(COLOR_HIGHLIGHT));
            int save = SaveDC(dc);
            IntersectClipRect(dc, sel.left, sel.top, sel.right, sel.bottom);
            SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
            TextOutA(dc, x0, y, shown.c_str(), static_cast<int>(shown.size()));
            RestoreDC(dc, save);
        }
    }
    SelectObject(dc, oldFont);
}

void SetFont(HWND hwnd, Edit& e, HFONT font) {
    e.font = font;
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, ControlFont(font));
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    e.lineHeight = std::max(1, static_cast<int>(tm.tmHeight));
    if (e.focused) {
        CreateCaret(hwnd, nullptr, 1, e.lineHeight);
        ShowCaret(hwnd);
    }
}

void ScrollLines(HWND hwnd, Edit& e, long delta) {
    long count = static_cast<long>(Lines(hwnd, e).size());
    long visible = static_cast<long>(VisibleLines(hwnd, e));
    long first = std::clamp<long>(static_cast<long>(e.firstLine) + delta, 0, std::max(0L, count - visible));
    if (first == static_cast<long>(e.firstLine)) return;
    e.firstLine = static_cast<size_t>(first);
    UpdateScrollBars(hwnd, e);
    InvalidateRect(hwnd, nullptr, TRUE);
    PlaceCaret(hwnd, e);
    Notify(hwnd, EN_VSCROLL);
}

LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Edit* state = StateOf<Edit>(hwnd);
    if (msg == WM_NCCREATE) {
        auto* e = new Edit();
        SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(e));
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
        if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) e->text = Filter(hwnd, cs->lpszName);
        if (static_cast<DWORD>(cs ? cs->style : 0) & ES_PASSWORD) e->password = '*';
        LRESULT r = DefWindowProcA(hwnd, msg, wParam, lParam);
        SyncWindowText(hwnd, *e);
        SetFont(hwnd, *e, nullptr);
        return r;
    }
    if (!state) return DefWindowProcA(hwnd, msg, wParam, lParam);
    Edit& e = *state;
    if (msg == WM_NCDESTROY) {
        SetWindowLongPtrA(hwnd, 0, 0);
        delete state;
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    if (Input(hwnd, e, msg, wParam, lParam)) return 0;
    auto lines = [&] { return Lines(hwnd, e); };
    switch (msg) {
        case WM_GETDLGCODE: {
            UINT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
            if (Multi(hwnd) && (Style(hwnd) & ES_WANTRETURN)) code |= DLGC_WANTALLKEYS;
            auto* m = reinterpret_cast<MSG*>(lParam);
            // Escape in a multi-line field is the dialog's, not a character to insert.
            if (m && m->message == WM_KEYDOWN && m->wParam == VK_ESCAPE) code &= ~DLGC_WANTALLKEYS;
            return code;
        }
        case WM_SETFOCUS:
            e.focused = true;
            CreateCaret(hwnd, nullptr, 1, e.lineHeight);
            PlaceCaret(hwnd, e);
            ShowCaret(hwnd);
            InvalidateRect(hwnd, nullptr, TRUE);
            Notify(hwnd, EN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            e.focused = false;
            DestroyCaret();
            InvalidateRect(hwnd, nullptr, TRUE);
            Notify(hwnd, EN_KILLFOCUS);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            if (dc) Paint(hwnd, e, dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_PRINTCLIENT: Paint(hwnd, e, reinterpret_cast<HDC>(wParam)); return 0;
        case WM_ERASEBKGND: return 1;
        case WM_SIZE: Refresh(hwnd, e); UpdateScrollBars(hwnd, e); return 0;
        case WM_SETFONT:
            SetFont(hwnd, e, reinterpret_cast<HFONT>(wParam));
            if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(e.font);
        case WM_SETCURSOR:
            if (LOWORD(lParam) == HTCLIENT) {
                SetCursor(LoadCursorA(nullptr, IDC_IBEAM));
                return TRUE;
            }
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        case WM_ENABLE: InvalidateRect(hwnd, nullptr, TRUE); return 0;
        case WM_SETTEXT: {
            const char* text = reinterpret_cast<const char*>(lParam);
            std::string in = Filter(hwnd, text ? text : "");
            if (in.size() > e.limit) in.resize(Snap(in, e.limit));
            e.text = in;
            e.anchor = e.caret = 0;
            e.scrollX = 0;
            e.firstLine = 0;
            e.modified = false;
            e.canUndo = false;
            SyncWindowText(hwnd, e);
            Notify(hwnd, EN_UPDATE);
            Refresh(hwnd, e);
            UpdateScrollBars(hwnd, e);
            Notify(hwnd, EN_CHANGE);
            return TRUE;
        }
        case WM_GETTEXT: {
            char* buf = reinterpret_cast<char*>(lParam);
            if (!buf || wParam == 0) return 0;
            size_t n = Snap(e.text, std::min<size_t>(e.text.size(), wParam - 1));
            memcpy(buf, e.text.data(), n);
            buf[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH: return static_cast<LRESULT>(e.text.size());
        case WM_CUT: Cut(hwnd, e); return 0;
        case WM_COPY: Copy(hwnd, e); return 0;
        case WM_PASTE: Paste(hwnd, e); return 0;
        case WM_CLEAR: Clear(hwnd, e); return 0;
        case WM_UNDO:
        case EM_UNDO: Undo(hwnd, e); return e.canUndo;
        case EM_CANUNDO: return e.canUndo;
        case EM_EMPTYUNDOBUFFER: e.canUndo = false; e.undoText.clear(); return 0;
        case EM_GETSEL: {
            size_t from = std::min(e.anchor, e.caret), to = std::max(e.anchor, e.caret);
            if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(from);
            if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(to);
            return MAKELONG(std::min<size_t>(from, 0xFFFF), std::min<size_t>(to, 0xFFFF));
        }
        case EM_SETSEL: {
            long start = static_cast<long>(static_cast<INT>(wParam)), end = static_cast<long>(static_cast<INT>(lParam));
            if (start == -1) {
                SetSelection(hwnd, e, e.caret, e.caret);
                return 0;
            }
            size_t size = e.text.size();
            size_t a = start < 0 ? size : std::min<size_t>(static_cast<size_t>(start), size);
            size_t b = end < 0 ? size : std::min<size_t>(static_cast<size_t>(end), size);
            SetSelection(hwnd, e, a, b);
            return 0;
        }
        case EM_REPLACESEL:
            if (lParam) ReplaceSelection(hwnd, e, reinterpret_cast<const char*>(lParam), wParam != 0);
            return 0;
        case EM_LIMITTEXT: {
            size_t limit = wParam ? static_cast<size_t>(wParam) : kMaxLimit;
            e.limit = std::min(limit, kMaxLimit);
            return 0;
        }
        case EM_GETLIMITTEXT: return static_cast<LRESULT>(e.limit);
        case EM_GETLINECOUNT: return static_cast<LRESULT>(lines().size());
        case EM_LINEINDEX: {
            auto ls = lines();
            long line = static_cast<long>(static_cast<INT>(wParam));
            if (line < 0) line = static_cast<long>(LineOf(ls, e.caret));
            if (static_cast<size_t>(line) >= ls.size()) return -1;
            return static_cast<LRESULT>(ls[static_cast<size_t>(line)].start);
        }
        case EM_LINEFROMCHAR: {
            auto ls = lines();
            long at = static_cast<long>(static_cast<INT>(wParam));
            size_t offset = at < 0 ? std::min(e.anchor, e.caret) : std::min<size_t>(static_cast<size_t>(at), e.text.size());
            return static_cast<LRESULT>(LineOf(ls, offset));
        }
        case EM_LINELENGTH: {
            auto ls = lines();
            long at = static_cast<long>(static_cast<INT>(wParam));
            if (at < 0) {  // the unselected parts of the lines the selection touches
                size_t from = std::min(e.anchor, e.caret), to = std::max(e.anchor, e.caret);
                const Line& a = ls[LineOf(ls, from)];
                const Line& b = ls[LineOf(ls, to)];
                return static_cast<LRESULT>((from - a.start) + (b.start + b.length - std::min(to, b.start + b.length)));
            }
            if (static_cast<size_t>(at) > e.text.size()) return 0;
            return static_cast<LRESULT>(ls[LineOf(ls, static_cast<size_t>(at))].length);
        }
        case EM_GETLINE: {
            auto ls = lines();
            char* buf = reinterpret_cast<char*>(lParam);
            if (!buf || wParam >= ls.size()) return 0;
            WORD size;
            memcpy(&size, buf, sizeof size);  // the buffer's first word gives its size
            const Line& l = ls[wParam];
            size_t n = std::min<size_t>(l.length, size);
            memcpy(buf, e.text.data() + l.start, n);
            if (n < size) buf[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case EM_GETMODIFY: return e.modified;
        case EM_SETMODIFY: e.modified = wParam != 0; return 0;
        case EM_SETREADONLY: {
            DWORD style = Style(hwnd);
            SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(wParam ? style | ES_READONLY : style & ~ES_READONLY));
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        }
        case EM_SETPASSWORDCHAR: {
            e.password = static_cast<char>(wParam);
            DWORD style = Style(hwnd);
            SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(wParam ? style | ES_PASSWORD : style & ~ES_PASSWORD));
            Refresh(hwnd, e);
            return 0;
        }
        case EM_GETPASSWORDCHAR: return static_cast<unsigned char>(e.password);
        case EM_SCROLLCARET: Refresh(hwnd, e); return TRUE;
        case EM_GETFIRSTVISIBLELINE: return static_cast<LRESULT>(e.firstLine);
        case EM_LINESCROLL:
            if (!Multi(hwnd)) return FALSE;
            ScrollLines(hwnd, e, static_cast<INT>(lParam));
            return TRUE;
        case EM_SCROLL:
        case WM_VSCROLL: {
            long visible = static_cast<long>(VisibleLines(hwnd, e));
            long before = static_cast<long>(e.firstLine);
            switch (LOWORD(wParam)) {
                case SB_LINEUP: ScrollLines(hwnd, e, -1); break;
                case SB_LINEDOWN: ScrollLines(hwnd, e, 1); break;
                case SB_PAGEUP: ScrollLines(hwnd, e, -visible); break;
                case SB_PAGEDOWN: ScrollLines(hwnd, e, visible); break;
                case SB_TOP: ScrollLines(hwnd, e, -before); break;
                case SB_BOTTOM: ScrollLines(hwnd, e, 0x7FFFFFF); break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION: ScrollLines(hwnd, e, static_cast<long>(HIWORD(wParam)) - before); break;
                default: break;
            }
            return msg == EM_SCROLL ? MAKELONG(static_cast<long>(e.firstLine) - before, TRUE) : 0;
        }
        case WM_HSCROLL: {
            if (!Multi(hwnd)) return 0;
            const long page = TextWidth(hwnd), step = std::max(1, e.lineHeight / 2);
            switch (LOWORD(wParam)) {
                case SB_LINELEFT: ScrollColumns(hwnd, e, e.scrollX - step); break;
                case SB_LINERIGHT: ScrollColumns(hwnd, e, e.scrollX + step); break;
                case SB_PAGELEFT: ScrollColumns(hwnd, e, e.scrollX - page); break;
                case SB_PAGERIGHT: ScrollColumns(hwnd, e, e.scrollX + page); break;
                case SB_LEFT: ScrollColumns(hwnd, e, 0); break;
                case SB_RIGHT: ScrollColumns(hwnd, e, 0x7FFFFFF); break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION: ScrollColumns(hwnd, e, static_cast<long>(HIWORD(wParam))); break;
                default: break;
            }
            return 0;
        }
        case EM_GETRECT:
            if (lParam) *reinterpret_cast<RECT*>(lParam) = TextArea(hwnd);
            return 0;
        default: return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

void RegisterEditClass() {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS | CS_GLOBALCLASS | CS_PARENTDC;
    wc.lpfnWndProc = EditProc;
    wc.cbWndExtra = sizeof(void*);
    wc.hCursor = LoadCursorA(nullptr, IDC_IBEAM);
    wc.lpszClassName = WC_EDITA;
    RegisterClassExA(&wc);
}

}  // namespace kwplat::dlg
