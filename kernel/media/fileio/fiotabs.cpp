// The kernel tab control class used by the template frame: tabs laid out left to right with
// their text width, the selected one drawn raised; a left click selects a tab and sends the
// parent WM_COMMAND with the control's id and the tab's id. Registered on first use, and not
// at all when the kernel's full control set registered the class already. UI thread only.
#include "kernel/media/fileio/fiotabs.h"

#include <cstring>

#include "platform/gdi.h"
#include "platform/resource.h"

namespace {

// Draws and runs a strip of text tabs as a window class. Each window owns one TabState, made in
// WM_NCCREATE, kept in the window's user data and deleted in WM_NCDESTROY. Layout turns text
// widths into the right edges that both Paint and the click test read, so it has to run whenever
// the texts or the font change. The selection is -1 or an index below count. A click changes it
// and tells the parent; KWTAB_SELECT changes it silently.
struct TabState {
    DWORD count = 0;
    int selected = -1;
    tKWTABENTRY tabs[KWTAB_CAPACITY] = {};
    int right[KWTAB_CAPACITY] = {};  // right edge of each tab after the last layout
    HFONT font = nullptr;
};

TabState* StateOf(HWND hwnd) {
    return reinterpret_cast<TabState*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
}

// Measures with the font that Paint draws with, and adds 12 pixels to each text. Texts 30 and 50
// pixels wide give the right edges 42 and 104.
void Layout(HWND hwnd, TabState* s) {
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, s->font ? static_cast<HGDIOBJ>(s->font) : GetStockObject(DEFAULT_GUI_FONT));
    int x = 0;
    for (DWORD i = 0; i < s->count; ++i) {
        SIZE size{};
        GetTextExtentPoint32A(dc, s->tabs[i].text, int(std::strlen(s->tabs[i].text)), &size);
        x += size.cx + 12;
        s->right[i] = x;
    }
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
}

// Fills the whole client area itself, because WM_ERASEBKGND is answered without erasing.
void Paint(HWND hwnd, TabState* s) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client;
    GetClientRect(hwnd, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    HGDIOBJ old = SelectObject(dc, s->font ? static_cast<HGDIOBJ>(s->font) : GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    int left = 0;
    for (DWORD i = 0; i < s->count; ++i) {
        RECT tab{left, 0, s->right[i], client.bottom};
        if (int(i) == s->selected) FillRect(dc, &tab, GetSysColorBrush(COLOR_WINDOW));
        DrawEdge(dc, &tab, int(i) == s->selected ? EDGE_RAISED : BDR_RAISEDINNER, BF_LEFT | BF_RIGHT | BF_BOTTOM);
        DrawTextA(dc, s->tabs[i].text, -1, &tab, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        left = s->right[i];
    }
    SelectObject(dc, old);
    EndPaint(hwnd, &ps);
}

LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    TabState* s = StateOf(hwnd);
    switch (msg) {
        case WM_NCCREATE:
            // Goes on to DefWindowProcA, whose answer lets the window creation continue.
            SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new TabState));
            break;
        case WM_NCDESTROY:
            delete s;
            // Messages that arrive after this find a null state, which the cases above and below
            // test for.
            SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
            break;
        case KWTAB_SETTABS: {
            if (!s) return 0;
            const auto* record = reinterpret_cast<const tKWTABRECORD*>(lParam);
            DWORD n = 0;
            if (record && record->size >= 8) {
                n = record->count;
                // Trusts the smaller of count and what size has room for: a size of 88 holds (88 -
                // 8) / 40 = 2 entries, so a count of 5 gives 2.
                if (n > (record->size - 8) / 40) n = (record->size - 8) / 40;
                if (n > KWTAB_CAPACITY) n = KWTAB_CAPACITY;
                for (DWORD i = 0; i < n; ++i) {
                    s->tabs[i] = record->entries[i];
                    // Layout and Paint read the text up to its terminator, so one is forced into
                    // the last byte.
                    s->tabs[i].text[31] = 0;
                }
            }
            s->count = n;
            // Keeps the selection if that index still exists, else takes the first tab, or -1 for
            // an empty strip. A null record empties the strip.
            if (s->selected >= int(n) || s->selected < 0) s->selected = n ? 0 : -1;
            Layout(hwnd, s);
            InvalidateRect(hwnd, nullptr, TRUE);
            return LRESULT(n);
        }
        case KWTAB_SELECT: {
            if (!s) return -1;
            const int previous = s->selected;
            // An index out of range changes nothing, and the return value is then still the
            // current selection.
            if (wParam < s->count) s->selected = int(wParam);
            InvalidateRect(hwnd, nullptr, TRUE);
            return previous;
        }
        case WM_SETFONT:
            if (s) {
                // The font is borrowed: the control does not delete it, so the sender must keep it
                // while the control uses it.
                s->font = reinterpret_cast<HFONT>(wParam);
                Layout(hwnd, s);
            }
            return 0;
        case WM_LBUTTONDOWN: {
            if (!s) break;
            // The cast keeps the sign, since client coordinates can be negative.
            const int x = short(LOWORD(lParam));
            int left = 0;
            for (DWORD i = 0; i < s->count; ++i) {
                // A tab includes its left edge but not its right one, so neighbours do not
                // overlap. A click beyond the last tab selects nothing and sends nothing.
                if (x >= left && x < s->right[i]) {
                    s->selected = int(i);
                    InvalidateRect(hwnd, nullptr, TRUE);
                    // Sent after the selection has changed, and also when the tab was already
                    // selected. The state is not touched again after this call returns.
                    SendMessageA(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), s->tabs[i].id),
                                 reinterpret_cast<LPARAM>(hwnd));
                    break;
                }
                left = s->right[i];
            }
            return 0;
        }
        case WM_PAINT:
            if (s) {
                Paint(hwnd, s);
                return 0;
            }
            break;
        case WM_ERASEBKGND:
            return 1;
        default:
            break;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

namespace kwfio {

bool RegisterTabControlClass() {
    WNDCLASSA existing{};
    // A class already registered under this name is used as it is, so a second call registers
    // nothing.
    if (GetClassInfoA(nullptr, KWTAB_CLASSNAME, &existing)) return true;
    WNDCLASSA wc{};
    // Lets other modules of the process create windows of this class.
    wc.style = CS_GLOBALCLASS;
    wc.lpfnWndProc = Proc;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = KWTAB_CLASSNAME;
    return RegisterClassA(&wc) != 0;
}

}  // namespace kwfio
