// Showing and tracking menus: pop-up windows that list a menu's items, the modal loop that
// follows mouse and keyboard while a pop-up menu or the menu bar is active (selection, opening
// pop-ups, mnemonics, choosing, dismissing, help for an item), the notifications it sends to the
// owner, and the drawing of items (owner-drawn ones through WM_DRAWITEM). Input handling is the
// loop's; WM_PAINT only draws the state it left. Load: one tracked menu at a time on the UI thread.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/menu.h"
#include "platform/src/menu_internal.h"
#include "platform/src/resource_objects.h"

namespace kwplat::menu {
namespace {

constexpr int kItemHeight = 20;
constexpr int kSeparatorHeight = 8;
constexpr int kTextLeft = 22;
constexpr int kBitmapMargin = 2;

struct Level {
    HMENU menu = nullptr;
    HWND wnd = nullptr;
    std::vector<RECT> rects;  // client coordinates (the bar: window coordinates)
    int sel = -1;
    bool bar = false;
};

struct Tracker {
    HWND owner = nullptr;
    UINT flags = 0;
    std::vector<Level> levels;
    bool done = false;
    UINT chosen = 0;
    bool notify = true;
    // The bar item whose pop-up a click on its title opened (-1: none). A click on that title
    // again closes the menu; a title whose pop-up came up as the pointer passed over it opens
    // for good with a click, as it does when another title is clicked.
    int clickedBarItem = -1;
};

Tracker* g_active = nullptr;

const kwplat::res::MenuItem* ItemAt(HMENU menu, int i) {
    const kwplat::res::MenuRecord* m = kwplat::res::MenuOf(menu);
    if (!m || i < 0 || size_t(i) >= m->items.size()) return nullptr;
    return &m->items[size_t(i)];
}
int Count(HMENU menu) {
    const kwplat::res::MenuRecord* m = kwplat::res::MenuOf(menu);
    return m ? int(m->items.size()) : 0;
}
bool Selectable(const kwplat::res::MenuItem* it) { return it && !(it->type & MFT_SEPARATOR); }
bool Enabled(const kwplat::res::MenuItem* it) { return it && (it->state & MFS_GRAYED) == 0; }

// The mnemonic of an item's text: the character after a single '&'.
char Mnemonic(const std::string& text) {
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        return char(tolower(static_cast<unsigned char>(text[i + 1])));
    }
    return 0;
}

LRESULT PopupProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

void RegisterPopupClass() {
    static bool done = false;
    if (done) return;
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_SAVEBITS;
    wc.lpfnWndProc = PopupProc;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<UINT_PTR>(COLOR_MENU + 1));
    wc.lpszClassName = "KwMenuPopup";
    RegisterClassExA(&wc);
    done = true;
}

void Notify(Tracker& t, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (t.notify && IsWindow(t.owner)) SendMessageA(t.owner, msg, wParam, lParam);
}

void SendSelect(Tracker& t, Level& l) {
    const kwplat::res::MenuItem* it = ItemAt(l.menu, l.sel);
    if (!it) return;
    UINT f = (it->state & (MF_GRAYED | MF_DISABLED | MF_CHECKED)) | MF_HILITE | (it->sub ? MF_POPUP : 0u);
    UINT idOrPos = it->sub ? UINT(l.sel) : it->id;
    Notify(t, WM_MENUSELECT, MAKEWPARAM(idOrPos, f), reinterpret_cast<LPARAM>(l.menu));
}

// Measures the items of a pop-up (owner-drawn ones ask the owner) and lays them out: an item
// with a menu break starts a new column (a bar break draws a line before it), and a bitmap item
// is as large as its bitmap.
SIZE Layout(Tracker& t, Level& l, HDC dc) {
    kwplat::res::MenuRecord* m = kwplat::res::MenuEdit(l.menu);
    l.rects.clear();
    struct Column {
        size_t first;
        int x, width, bottom;
    };
    std::vector<Column> columns;
    int y = 2, x = 2;
    for (auto& it : m->items) {
        if (columns.empty() || (it.type & (MFT_MENUBREAK | MFT_MENUBARBREAK))) {
            if (!columns.empty()) x = columns.back().x + columns.back().width + ((it.type & MFT_MENUBARBREAK) ? 3 : 0);
            columns.push_back(Column{l.rects.size(), x, 80, 2});
            y = 2;
        }
        int w = 0, h = kItemHeight;
        if (it.type & MFT_OWNERDRAW) {
            // Owner-drawn items (separators too) are measured once, until the item changes;
            // the system adds the check-mark column to the owner's width.
            if (it.measuredWidth < 0) {
                MEASUREITEMSTRUCT mi{ODT_MENU, 0, it.id, 0, 0, it.data};
                SendMessageA(t.owner, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&mi));
                it.measuredWidth = int(std::min<UINT>(mi.itemWidth, 0x7FFF));
                it.measuredHeight = int(std::min<UINT>(mi.itemHeight, 0x7FFF));
            }
            w = it.measuredWidth + GetSystemMetrics(SM_CXMENUCHECK);
            h = std::max(1, it.measuredHeight);
        } else if (it.type & MFT_SEPARATOR) {
            h = kSeparatorHeight;
        } else if ((it.type & MFT_BITMAP) && it.bitmap) {
            BITMAP bm{};
            GetObjectA(it.bitmap, sizeof bm, &bm);
            w = int(bm.bmWidth) + 2 * kBitmapMargin;
            h = int(bm.bmHeight) + 2 * kBitmapMargin;
        } else {
            std::string label = it.text, accel;
            if (size_t tab = label.find_first_of("\t\b"); tab != std::string::npos) {
                accel = label.substr(tab + 1);
                label.resize(tab);
            }
            SIZE a{}, b{};
            GetTextExtentPoint32A(dc, label.c_str(), int(label.size()), &a);
            GetTextExtentPoint32A(dc, accel.c_str(), int(accel.size()), &b);
            w = kTextLeft + a.cx + (accel.empty() ? 0 : 24 + b.cx) + 24;
        }
        Column& c = columns.back();
        // Columns of bitmaps are as narrow as their pictures; text keeps the usual minimum.
        if (c.first == l.rects.size() && (it.type & MFT_BITMAP) && it.bitmap) c.width = 0;
        c.width = std::max(c.width, w);
        l.rects.push_back(RECT{c.x, y, 0, y + h});
        y += h;
        c.bottom = y;
    }
    int height = 2;
    for (size_t k = 0; k < columns.size(); ++k) {
        const size_t end = k + 1 < columns.size() ? columns[k + 1].first : l.rects.size();
        for (size_t i = columns[k].first; i < end; ++i) l.rects[i].right = columns[k].x + columns[k].width;
        height = std::max(height, columns[k].bottom);
    }
    if (columns.size() <= 1) {
        // One column: a two-pixel edge on either side of the items.
        const int width = columns.empty() ? 80 : columns[0].width;
        for (RECT& r : l.rects) r.right = width - 2;
        return SIZE{width + 2, height + 2};
    }
    return SIZE{columns.back().x + columns.back().width + 2, height + 2};
}

void OpenLevel(Tracker& t, HMENU menu, int x, int y, UINT align, int posInParent) {
    RegisterPopupClass();
    Notify(t, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(posInParent, FALSE));
    if (!kwplat::res::MenuOf(menu)) return;
    t.levels.push_back(Level{menu, nullptr, {}, -1, false});
    Level& l = t.levels.back();
    l.wnd = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, "KwMenuPopup", "", WS_POPUP | WS_BORDER,
                            x, y, 1, 1, nullptr, nullptr, nullptr, nullptr);
    HDC dc = GetDC(l.wnd);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SIZE s = Layout(t, l, dc);
    SelectObject(dc, old);
    ReleaseDC(l.wnd, dc);
    s.cx += 2;  // the border
    s.cy += 2;
    if (align & TPM_RIGHTALIGN) x -= s.cx;
    else if (align & TPM_CENTERALIGN) x -= s.cx / 2;
    if (align & TPM_BOTTOMALIGN) y -= s.cy;
    else if (align & TPM_VCENTERALIGN) y -= s.cy / 2;
    // Keep the pop-up on the screen.
    int sw = GetSystemMetrics(0), sh = GetSystemMetrics(1);
    if (sw > 0) x = std::clamp(x, 0, std::max(0, sw - int(s.cx)));
    if (sh > 0) y = std::clamp(y, 0, std::max(0, sh - int(s.cy)));
    SetWindowLongPtrA(l.wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&t));
    SetWindowPos(l.wnd, HWND_TOPMOST, x, y, s.cx, s.cy, SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

void CloseDeepest(Tracker& t) {
    Level l = t.levels.back();
    t.levels.pop_back();
    if (l.bar) {
        if (l.sel >= 0) RepaintBar(l.wnd);
        return;
    }
    DestroyWindow(l.wnd);
    Notify(t, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(l.menu), 0);
}

int LevelIndex(Tracker& t, HWND wnd) {
    for (size_t i = 0; i < t.levels.size(); ++i)
        if (t.levels[i].wnd == wnd) return int(i);
    return -1;
}

void DrawOwnerItem(Tracker& t, Level& l, HDC dc, int i, UINT action);

// A pop-up's selection moves: owner-drawn items are drawn again at once with ODA_SELECT (the
// owner paints their background), the others repaint.
void RedrawSelection(Tracker& t, Level& l, int before) {
    if (l.bar) {
        RepaintBar(l.wnd);
        return;
    }
    HDC dc = nullptr;
    HGDIOBJ oldFont = nullptr;
    for (int i : {before, l.sel}) {
        const kwplat::res::MenuItem* it = ItemAt(l.menu, i);
        if (!it || size_t(i) >= l.rects.size()) continue;
        if (!(it->type & MFT_OWNERDRAW)) {
            InvalidateRect(l.wnd, &l.rects[size_t(i)], TRUE);
            continue;
        }
        if (!dc) {
            dc = GetDC(l.wnd);
            oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        }
        DrawOwnerItem(t, l, dc, i, ODA_SELECT);
    }
    if (dc) {
        SelectObject(dc, oldFont);
        ReleaseDC(l.wnd, dc);
    }
}

void Select(Tracker& t, size_t depth, int sel) {
    // The item already selected keeps its open pop-up: the pointer moving on over it (and the
    // moves a new window brings) must not close the pop-up and open a fresh, unpainted one.
    if (t.levels[depth].sel == sel) {
        while (t.levels.size() > depth + 2) CloseDeepest(t);
        return;
    }
    while (t.levels.size() > depth + 1) CloseDeepest(t);
    Level& l = t.levels[depth];
    const int before = l.sel;
    l.sel = sel;
    RedrawSelection(t, l, before);
    SendSelect(t, l);
}

// Opens the selected item's pop-up below (bar) or beside (pop-up) it.
void OpenSelected(Tracker& t, bool selectFirst) {
    size_t depth = t.levels.size() - 1;
    Level& l = t.levels[depth];
    const kwplat::res::MenuItem* it = ItemAt(l.menu, l.sel);
    if (!it || !it->sub || !Enabled(it)) return;
    RECT r = l.rects[size_t(l.sel)];
    POINT p{l.bar ? r.left : r.right, l.bar ? r.bottom : r.top};
    if (l.bar) {
        RECT wr;
        GetWindowRect(l.wnd, &wr);
        p.x += wr.left;
        p.y += wr.top;
    } else {
        ClientToScreen(l.wnd, &p);
    }
    OpenLevel(t, it->sub, p.x, p.y, 0, l.sel);
    if (selectFirst && t.levels.size() > depth + 1) {
        Level& sub = t.levels.back();
        for (int i = 0; i < Count(sub.menu); ++i)
            if (Selectable(ItemAt(sub.menu, i))) {
                Select(t, t.levels.size() - 1, i);
                break;
            }
    }
}

void Choose(Tracker& t, size_t depth, int index) {
    Select(t, depth, index);
    const kwplat::res::MenuItem* it = ItemAt(t.levels[depth].menu, index);
    if (!it || !Enabled(it)) return;
    if (it->sub) {
        OpenSelected(t, true);
        return;
    }
    t.chosen = it->id;
    t.done = true;
}

void Step(Tracker& t, int dir) {
    size_t depth = t.levels.size() - 1;
    Level& l = t.levels[depth];
    int n = Count(l.menu);
    for (int k = 1; k <= n; ++k) {
        int i = ((l.sel < 0 ? (dir > 0 ? -1 : 0) : l.sel) + dir * k % n + n * 2) % n;
        if (Selectable(ItemAt(l.menu, i))) {
            Select(t, depth, i);
            return;
        }
    }
}

// Left and right on the bar, or in a pop-up opened from it, move along the bar.
void StepBar(Tracker& t, int dir) {
    if (t.levels.empty() || !t.levels[0].bar) return;
    bool wasOpen = t.levels.size() > 1;
    while (t.levels.size() > 1) CloseDeepest(t);
    Step(t, dir);
    if (wasOpen) OpenSelected(t, true);
}

void OnKey(Tracker& t, UINT vk) {
    Level& l = t.levels.back();
    switch (vk) {
        case VK_UP:
        case VK_DOWN:
            if (l.bar)
                OpenSelected(t, true);
            else
                Step(t, vk == VK_DOWN ? 1 : -1);
            break;
        case VK_RIGHT: {
            const kwplat::res::MenuItem* it = ItemAt(l.menu, l.sel);
            if (l.bar)
                StepBar(t, 1);
            else if (it && it->sub)
                OpenSelected(t, true);
            else
                StepBar(t, 1);
            break;
        }
        case VK_LEFT:
            if (l.bar || (t.levels.size() == 2 && t.levels[0].bar))
                StepBar(t, -1);
            else if (t.levels.size() > 1)
                CloseDeepest(t);
            break;
        case VK_RETURN:
            if (l.sel >= 0) Choose(t, t.levels.size() - 1, l.sel);
            break;
        case VK_ESCAPE:
            if (t.levels.size() == 1) {
                t.done = true;
            } else {
                CloseDeepest(t);
            }
            break;
        case VK_MENU:
        case VK_F10: t.done = true; break;
        default: break;
    }
}

void OnChar(Tracker& t, char c) {
    size_t depth = t.levels.size() - 1;
    Level& l = t.levels[depth];
    c = char(tolower(static_cast<unsigned char>(c)));
    std::vector<int> hits;
    for (int i = 0; i < Count(l.menu); ++i) {
        const kwplat::res::MenuItem* it = ItemAt(l.menu, i);
        if (Selectable(it) && Mnemonic(it->text) == c) hits.push_back(i);
    }
    if (hits.size() == 1) {
        Choose(t, depth, hits[0]);
        return;
    }
    if (hits.size() > 1) {  // several: step through them
        auto next = std::upper_bound(hits.begin(), hits.end(), l.sel);
        Select(t, depth, next == hits.end() ? hits[0] : *next);
        return;
    }
    LRESULT r = 0;
    if (IsWindow(t.owner))
        r = SendMessageA(t.owner, WM_MENUCHAR, MAKEWPARAM(static_cast<unsigned char>(c), l.bar ? 0 : MF_POPUP),
                         reinterpret_cast<LPARAM>(l.menu));
    switch (HIWORD(r)) {
        case MNC_CLOSE: t.done = true; break;
        case MNC_EXECUTE: Choose(t, depth, LOWORD(r)); break;
        case MNC_SELECT: Select(t, depth, LOWORD(r)); break;
        default: break;
    }
}

// The level and item under a screen point (deepest pop-up first).
bool HitItem(Tracker& t, POINT screen, int& depth, int& item) {
    for (int d = int(t.levels.size()) - 1; d >= 0; --d) {
        Level& l = t.levels[size_t(d)];
        RECT wr;
        GetWindowRect(l.wnd, &wr);
        if (!PtInRect(&wr, screen)) continue;
        POINT p = screen;
        if (l.bar) {
            p.x -= wr.left;
            p.y -= wr.top;
        } else {
            ScreenToClient(l.wnd, &p);
        }
        depth = d;
        item = -1;
        for (size_t i = 0; i < l.rects.size(); ++i)
            if (PtInRect(&l.rects[i], p)) item = int(i);
        if (l.bar && item < 0) continue;  // the frame around the bar is not the menu
        return true;
    }
    return false;
}

void OnMouse(Tracker& t, const MSG& m) {
    POINT p{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
    ClientToScreen(m.hwnd, &p);
    int depth = -1, item = -1;
    bool over = HitItem(t, p, depth, item);
    const bool right = (t.flags & TPM_RIGHTBUTTON) != 0;
    switch (m.message) {
        case WM_MOUSEMOVE:
            if (over && item >= 0 && Selectable(ItemAt(t.levels[size_t(depth)].menu, item))) {
                bool bar = t.levels[size_t(depth)].bar;
                if (bar && t.levels.size() == 1) break;  // the bar follows the mouse only while open
                if (bar && t.levels[size_t(depth)].sel != item) t.clickedBarItem = -1;
                Select(t, size_t(depth), item);
                if (t.levels.size() == size_t(depth) + 1) OpenSelected(t, false);
            }
            break;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
            if (!over) {
                t.done = true;  // a click elsewhere dismisses the menu
            } else if (item >= 0 && t.levels[size_t(depth)].bar) {
                const bool open = t.levels.size() > size_t(depth) + 1 && t.levels[size_t(depth)].sel == item;
                if (open && t.clickedBarItem == item) {
                    t.done = true;  // a second click on the title it opened closes the menu
                } else {
                    Select(t, size_t(depth), item);
                    if (t.levels.size() == size_t(depth) + 1) OpenSelected(t, false);
                    t.clickedBarItem = item;
                }
            }
            break;
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
            if (m.message == WM_RBUTTONUP && !right) break;
            if (over && item >= 0 && !t.levels[size_t(depth)].bar) {
                const kwplat::res::MenuItem* it = ItemAt(t.levels[size_t(depth)].menu, item);
                if (Selectable(it) && !it->sub) Choose(t, size_t(depth), item);
            }
            break;
        default: break;
    }
}

// F1 while a menu is up asks the owner for the help of the selected item.
void OnHelpKey(Tracker& t) {
    const Level& l = t.levels.back();
    const kwplat::res::MenuItem* it = ItemAt(l.menu, l.sel);
    if (!IsWindow(t.owner)) return;
    HELPINFO info{};
    info.cbSize = sizeof info;
    info.iContextType = HELPINFO_MENUITEM;
    info.iCtrlId = it && !it->sub ? int(it->id) : 0;
    info.hItemHandle = l.menu;
    GetCursorPos(&info.MousePos);
    SendMessageA(t.owner, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
}

UINT RunLoop(Tracker& t) {
    Tracker* outer = g_active == &t ? nullptr : g_active;  // the bar's tracker is active already
    g_active = &t;
    HWND capture = t.levels.empty() ? nullptr : t.levels[0].wnd;
    SetCapture(capture);
    while (!t.done && !t.levels.empty()) {
        MSG m;
        if (!GetMessageA(&m, nullptr, 0, 0)) {
            PostQuitMessage(int(m.wParam));  // leave the quit for the outer loop
            break;
        }
        if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) {
            OnKey(t, UINT(m.wParam));
        } else if (m.message == WM_CHAR || m.message == WM_SYSCHAR) {
            OnChar(t, char(m.wParam));
        } else if (m.message == WM_KEYUP || m.message == WM_SYSKEYUP) {
            // eaten: keys belong to the menu while it is up
        } else if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) {
            OnMouse(t, m);
        } else if (m.message == WM_KEYF1) {
            OnHelpKey(t);
        } else {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) TranslateMessage(&m);
    }
    if (GetCapture() == capture) ReleaseCapture();
    while (!t.levels.empty()) CloseDeepest(t);
    g_active = outer;
    return t.chosen;
}

void DrawSubmenuArrow(HDC dc, const RECT& item, bool selected) {
    RECT arrow{item.right - 14, item.top + 4, item.right - 4, item.bottom - 4};
    if (!selected) {
        DrawFrameControl(dc, &arrow, DFC_MENU, DFCS_MENUARROW);
        return;
    }
    // On the highlight the arrow takes the highlighted text's colour: the same triangle, one
    // column at a time from its base to its tip.
    const int w = arrow.right - arrow.left, h = arrow.bottom - arrow.top;
    const int size = std::max(2, (std::min(w, h) + 7) / 4);
    const int cx = arrow.left + (w - 1) / 2, cy = arrow.top + (h - 1) / 2, x0 = cx - size / 2;
    HBRUSH ink = GetSysColorBrush(COLOR_HIGHLIGHTTEXT);
    for (int i = 0; i < size; ++i) {
        const int half = size - 1 - i;
        RECT column{x0 + i, cy - half, x0 + i + 1, cy + half + 1};
        FillRect(dc, &column, ink);
    }
}

void DrawOwnerItem(Tracker& t, Level& l, HDC dc, int i, UINT action) {
    const kwplat::res::MenuItem* it = ItemAt(l.menu, i);
    if (!it || size_t(i) >= l.rects.size()) return;
    const bool sel = l.sel == i && Selectable(it);
    const bool gray = !Enabled(it);
    UINT state = (sel ? ODS_SELECTED : 0u) | (gray ? ODS_GRAYED | ODS_DISABLED : 0u) |
                 ((it->state & MFS_CHECKED) ? ODS_CHECKED : 0u);
    DRAWITEMSTRUCT di{ODT_MENU, 0, it->id, action, state, reinterpret_cast<HWND>(l.menu), dc, l.rects[size_t(i)], it->data};
    SendMessageA(t.owner, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&di));
    // The arrow of an item that opens a submenu is the system's, drawn over what the owner drew.
    if (it->sub) DrawSubmenuArrow(dc, l.rects[size_t(i)], sel);
}

void DrawItem(Tracker& t, Level& l, HDC dc, int i) {
    const kwplat::res::MenuItem* it = ItemAt(l.menu, i);
    if (!it) return;
    RECT r = l.rects[size_t(i)];
    const bool sel = l.sel == i && Selectable(it);
    const bool gray = !Enabled(it);
    if (it->type & MFT_OWNERDRAW) {
        DrawOwnerItem(t, l, dc, i, ODA_DRAWENTIRE);
        return;
    }
    if (it->type & MFT_SEPARATOR) {
        RECT line{r.left + 1, (r.top + r.bottom) / 2 - 1, r.right - 1, (r.top + r.bottom) / 2 + 1};
        DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
        return;
    }
    if (!l.bar && i > 0 && (it->type & MFT_MENUBARBREAK)) {
        // The bar of a column break runs down the whole pop-up, left of the column.
        RECT client{};
        GetClientRect(l.wnd, &client);
        RECT line{r.left - 2, client.top + 1, r.left, client.bottom - 1};
        DrawEdge(dc, &line, EDGE_ETCHED, BF_LEFT);
    }
    FillRect(dc, &r, GetSysColorBrush(sel ? COLOR_HIGHLIGHT : (l.bar ? COLOR_MENUBAR : COLOR_MENU)));
    if ((it->type & MFT_BITMAP) && it->bitmap) {
        BITMAP bm{};
        GetObjectA(it->bitmap, sizeof bm, &bm);
        HDC src = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(src, it->bitmap);
        BitBlt(dc, r.left + kBitmapMargin, r.top + kBitmapMargin, bm.bmWidth, bm.bmHeight, src, 0, 0,
               sel ? NOTSRCCOPY : SRCCOPY);
        SelectObject(src, old);
        DeleteDC(src);
        return;
    }
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(gray ? COLOR_GRAYTEXT : sel ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
    std::string label = it->text, accel;
    if (size_t tab = label.find_first_of("\t\b"); tab != std::string::npos) {
        accel = label.substr(tab + 1);
        label.resize(tab);
    }
    RECT tr = r;
    if (l.bar) {
        DrawTextA(dc, label.c_str(), int(label.size()), &tr, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        return;
    }
    if (it->state & MFS_CHECKED) {
        RECT box{r.left + 4, r.top + 4, r.left + kTextLeft - 4, r.bottom - 4};
        DrawFrameControl(dc, &box, DFC_MENU, (it->type & MFT_RADIOCHECK) ? DFCS_MENUBULLET : DFCS_MENUCHECK);
    }
    tr.left += kTextLeft;
    tr.right -= 16;
    DrawTextA(dc, label.c_str(), int(label.size()), &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    if (!accel.empty()) DrawTextA(dc, accel.c_str(), int(accel.size()), &tr, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    if (it->sub) DrawSubmenuArrow(dc, r, sel);
}

LRESULT PopupProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        auto* t = reinterpret_cast<Tracker*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        int d = t ? LevelIndex(*t, hwnd) : -1;
        if (d >= 0) {
            // A raised edge inside the border lifts the pop-up off what lies under it.
            RECT edge;
            GetClientRect(hwnd, &edge);
            DrawEdge(dc, &edge, EDGE_RAISED, BF_RECT);
            HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
            Level& l = t->levels[size_t(d)];
            for (int i = 0; i < int(l.rects.size()); ++i) DrawItem(*t, l, dc, i);
            SelectObject(dc, old);
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

// ---- The menu bar's side ------------------------------------------------------------------

void LayoutBar(HMENU menu, HDC dc, const RECT& barRect, std::vector<RECT>& rects) {
    rects.clear();
    int x = barRect.left;
    for (int i = 0; i < Count(menu); ++i) {
        const kwplat::res::MenuItem* it = ItemAt(menu, i);
        SIZE s{};
        GetTextExtentPoint32A(dc, it->text.c_str(), int(it->text.size()), &s);
        int w = s.cx + 16;
        rects.push_back(RECT{x, barRect.top, x + w, barRect.bottom});
        x += w;
    }
}

int BarSelection(HWND frame) {
    if (!g_active || g_active->levels.empty() || !g_active->levels[0].bar || g_active->levels[0].wnd != frame)
        return -1;
    return g_active->levels[0].sel;
}

void DrawBar(HWND frame, HMENU menu, HDC dc, const RECT& barRect) {
    Tracker t;
    Level l{menu, frame, {}, BarSelection(frame), true};
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    LayoutBar(menu, dc, barRect, l.rects);
    FillRect(dc, &barRect, GetSysColorBrush(COLOR_MENUBAR));
    for (int i = 0; i < int(l.rects.size()); ++i) DrawItem(t, l, dc, i);
    SelectObject(dc, old);
}

void TrackBar(HWND frame, HMENU menu, int item, bool open, bool byKeyboard) {
    if (g_active) return;
    Tracker t;
    t.owner = frame;
    Notify(t, WM_ENTERMENULOOP, FALSE, 0);
    Notify(t, WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
    Level l{menu, frame, {}, -1, true};
    HDC dc = GetWindowDC(frame);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    LayoutBar(menu, dc, BarRect(frame), l.rects);
    SelectObject(dc, old);
    ReleaseDC(frame, dc);
    t.levels.push_back(l);
    // Active before the first selection, so that the bar draws its selected title from the start.
    g_active = &t;
    if (item < 0 || !Selectable(ItemAt(menu, item))) {
        item = -1;
        for (int i = 0; i < Count(menu) && item < 0; ++i)
            if (Selectable(ItemAt(menu, i))) item = i;
    }
    if (item >= 0) {
        Select(t, 0, item);
        if (open) OpenSelected(t, byKeyboard);
        if (open && !byKeyboard) t.clickedBarItem = item;
    }
    UINT chosen = RunLoop(t);
    RepaintBar(frame);
    Notify(t, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    Notify(t, WM_EXITMENULOOP, FALSE, 0);
    if (chosen) PostMessageA(frame, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
}

int BarItemForChar(HMENU menu, char c) {
    c = char(tolower(static_cast<unsigned char>(c)));
    for (int i = 0; i < Count(menu); ++i) {
        const kwplat::res::MenuItem* it = ItemAt(menu, i);
        if (Selectable(it) && Mnemonic(it->text) == c) return i;
    }
    return -1;
}

}  // namespace kwplat::menu

using namespace kwplat::menu;

extern "C" {

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, const TPMPARAMS*) {
    if (!kwplat::res::MenuOf(menu) || !IsWindow(owner)) {
        SetLastError(!IsWindow(owner) ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (g_active) {
        SetLastError(ERROR_ACCESS_DENIED);  // one menu at a time
        return FALSE;
    }
    Tracker t;
    t.owner = owner;
    t.flags = flags;
    t.notify = !(flags & TPM_NONOTIFY);
    Notify(t, WM_ENTERMENULOOP, TRUE, 0);
    Notify(t, WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
    OpenLevel(t, menu, x, y, flags, 0);
    UINT chosen = RunLoop(t);
    Notify(t, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    Notify(t, WM_EXITMENULOOP, TRUE, 0);
    if (flags & TPM_RETURNCMD) return BOOL(chosen);
    if (chosen) PostMessageA(owner, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    return TRUE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
    return TrackPopupMenuEx(menu, flags, x, y, owner, nullptr);
}

BOOL EndMenu() {
    if (!g_active) return FALSE;
    g_active->done = true;
    PostMessageA(nullptr, WM_NULL, 0, 0);  // wake the loop
    return TRUE;
}

}  // extern "C"
