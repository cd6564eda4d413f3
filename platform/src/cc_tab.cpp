// The tab control ("SysTabControl32"): a row of tabs above a framed display area, chosen with
// the mouse or the arrow keys (TCN_SELCHANGING may refuse, TCN_SELCHANGE follows), and the
// display-area arithmetic of TCM_ADJUSTRECT. A row wider than the control scrolls by a pair
// of arrows at its right end. The pages themselves belong to the owner.
// Load: a few per dialog with up to a dozen tabs; repaint on selection changes only.
#include <algorithm>
#include <cstring>

#include "platform/src/cc_internal.h"
#include "platform/src/ctl_common.h"

namespace kwplat::cc {
namespace {

// Blank space on each side of a tab's text. A text 40 pixels wide without an image gives a tab of
// 40 + 2 * 6 = 52 pixels, and Paint starts the image at the same distance from the left edge.
constexpr int kPadX = 6;
constexpr int kInset = 2;  // the frame around the display area
constexpr int kArrow = 16;  // each of the two scroll arrows

// One tab as the owner described it, plus the rectangle Layout computed for it. An image of -1
// means no picture.
struct TabItem {
    std::string text;
    int image = -1;
    LPARAM param = 0;
    DWORD state = 0;
    // In client coordinates and valid from the last Layout. A tab scrolled out to the left keeps a
    // rectangle that starts at a negative x.
    RECT rect{};
};

// The state of one control, allocated at WM_NCCREATE and deleted at WM_NCDESTROY. The selection is
// -1 exactly while there are no tabs; the insert, delete and select messages keep it that way.
struct Tab {
    std::vector<TabItem> items;
    int sel = -1;
    // Null selects the default GUI font. The control does not own the font or the image list and
    // deletes neither.
    HFONT font = nullptr;
    HIMAGELIST images = nullptr;
    int rowHeight = 0;
    int first = 0;          // the first tab shown when the row scrolls
    bool scrolls = false;   // the row is wider than the control: the arrows show
    RECT arrows{};          // both arrows, left one first
};

Tab* TabOf(HWND hwnd) {
    return kwplat::dlg::StateOf<Tab>(hwnd);
}
HFONT FontOf(const Tab* t) {
    return t->font ? t->font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// Measures the tabs, decides whether the row scrolls, corrects the first shown tab and then places
// the rectangles, in that order because each step uses the one before. Whatever changes a text,
// the font, the images, the size or the first tab has to call it before the next paint or hit
// test.
void Layout(HWND hwnd, Tab* t) {
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, FontOf(t));
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    int imgW = 0, imgH = 0;
    if (t->images) ImageList_GetIconSize(t->images, &imgW, &imgH);
    // The taller of text and image plus 6: a 13-pixel font alone gives 19, the same font with
    // 16-pixel images gives 22. TCM_ADJUSTRECT uses this height too.
    t->rowHeight = std::max(static_cast<int>(tm.tmHeight), imgH) + 6;
    std::vector<int> widths;
    int total = kInset;
    for (TabItem& it : t->items) {
        SIZE s{};
        GetTextExtentPoint32A(dc, it.text.c_str(), static_cast<int>(it.text.size()), &s);
        // Text, padding on both sides and, for a tab with a picture, the image and a gap of 3. A
        // 40-pixel text with a 16-pixel image makes 40 + 12 + 16 + 3 = 71.
        widths.push_back(s.cx + 2 * kPadX + (it.image >= 0 && t->images ? imgW + 3 : 0));
        total += widths.back();
    }
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    RECT client;
    GetClientRect(hwnd, &client);
    // The sum already holds the left inset, so one more is added for the right side. Four tabs of
    // 52 give 2 + 208 + 2 = 212, which scrolls in a client area 200 wide. A row that scrolls
    // therefore has at least one tab.
    t->scrolls = total + kInset > client.right && !t->items.empty();
    // The x where the tabs must end. At a width of 200 with arrows it is 200 - 34 = 166, so the
    // arrows cover 166 to 198 and an inset of 2 stays at the right.
    const int room = client.right - (t->scrolls ? 2 * kArrow + kInset : 0);
    t->arrows = RECT{room, kInset, room + 2 * kArrow, kInset + std::min(t->rowHeight, kArrow + 2)};
    if (!t->scrolls) t->first = 0;
    // Never further than the last tab needs to show whole.
    t->first = std::clamp(t->first, 0, std::max(0, int(t->items.size()) - 1));
    // Steps back while the tabs from the one before the first still fit, so no gap stays at the
    // right after the control grew or tabs were deleted. With four tabs of 52, room 166 and first
    // 3, the tails are 106, 158 and 210; the last is too wide and first ends at 1.
    while (t->first > 0) {
        int tail = kInset;
        for (size_t i = size_t(t->first) - 1; i < widths.size(); ++i) tail += widths[i];
        if (tail > room) break;
        --t->first;
    }
    // Starts left of the client area by the width of the skipped tabs, which puts the first shown
    // tab at the inset. With first 1 and a width of 52, x begins at -50 and tab 1 at 2.
    int x = kInset;
    for (int i = 0; i < t->first; ++i) x -= widths[size_t(i)];
    for (size_t i = 0; i < t->items.size(); ++i) {
        t->items[i].rect = RECT{x, kInset, x + widths[i], kInset + t->rowHeight};
        x += widths[i];
    }
}

// Scrolls the row so that tab `index` shows whole (when the row scrolls).
void ShowTab(HWND hwnd, Tab* t, int index) {
    // A row that fits shows its tabs whole already. Returning here also means no repaint is
    // requested, so callers that changed the selection invalidate the window themselves.
    if (!t->scrolls || index < 0 || index >= int(t->items.size())) return;
    if (index < t->first) {
        t->first = index;
    } else {
        // Layout must run after each step because the test reads the moved rectangle. It cannot
        // undo the step: the tabs from the old first one up to the index were already wider than
        // the room. The loop stops at the index itself, so a tab wider than the room is shown from
        // its left edge.
        while (t->first < index && t->items[size_t(index)].rect.right > t->arrows.left) {
            ++t->first;
            Layout(hwnd, t);
        }
    }
    Layout(hwnd, t);
    InvalidateRect(hwnd, nullptr, TRUE);
}

void Changed(HWND hwnd, Tab* t) {
    Layout(hwnd, t);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Returns the index of the tab under a client point, or -1. The arrow area is ruled out first
// because rectangles of tabs that run under the arrows still reach into it.
int HitTest(const Tab* t, POINT pt) {
    if (t->scrolls && pt.x >= t->arrows.left) return -1;
    // Starts at the first shown tab, as Paint does, so tabs that are not drawn cannot be hit.
    for (size_t i = size_t(t->first); i < t->items.size(); ++i)
        if (PtInRect(&t->items[i].rect, pt)) return static_cast<int>(i);
    return -1;
}

// A user's choice: asks the owner first, then tells it.
void Choose(HWND hwnd, Tab* t, int index) {
    // The arrow keys pass the selection minus or plus one unchecked, so this test is what stops
    // them at both ends of the row. Choosing the selected tab again sends nothing.
    if (index < 0 || index >= int(t->items.size()) || index == t->sel) return;
    NMHDR h{};
    // A nonzero answer from the owner refuses the change, and the selection stays as it was.
    if (SendNotify(hwnd, TCN_SELCHANGING, &h)) return;
    // The owner may have destroyed the control or deleted tabs while it handled the notification,
    // so the state is fetched and the index tested again.
    t = TabOf(hwnd);
    if (!t || index >= int(t->items.size())) return;
    // Stored before TCN_SELCHANGE goes out, so an owner that asks for TCM_GETCURSEL in its handler
    // gets the new tab.
    t->sel = index;
    ShowTab(hwnd, t, index);
    InvalidateRect(hwnd, nullptr, TRUE);
    SendNotify(hwnd, TCN_SELCHANGE, &h);
}

// Draws back to front: background, frame of the display area, unselected tabs, selected tab,
// arrows. It relies on the rectangles of the last Layout and changes no state.
void Paint(HWND hwnd, Tab* t, HDC dc) {
    RECT client;
    GetClientRect(hwnd, &client);
    HBRUSH face = kwplat::dlg::ParentBrush(hwnd, dc, WM_CTLCOLORDLG);
    FillRect(dc, &client, face ? face : GetSysColorBrush(COLOR_BTNFACE));
    RECT body = client;
    // Without tabs the frame takes the whole client area; with a row height of 19 it starts at 2 +
    // 19 = 21.
    body.top = t->items.empty() ? 0 : kInset + t->rowHeight;
    DrawEdge(dc, &body, EDGE_RAISED, BF_RECT);
    HGDIOBJ old = SelectObject(dc, FontOf(t));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    bool focus = GetFocus() == hwnd;
    // Tabs scrolled out to the left are not drawn; those under the arrows are cut there.
    const int saved = SaveDC(dc);
    if (t->scrolls) ExcludeClipRect(dc, t->arrows.left, 0, client.right, kInset + t->rowHeight + 2);
    // The selected tab last: it stands taller and opens into the display area.
    std::vector<size_t> order;
    for (size_t i = size_t(t->first); i < t->items.size(); ++i)
        if (int(i) != t->sel) order.push_back(i);
    // A selection of -1 fails the first test, since the first shown tab is never below 0. A
    // selected tab scrolled out to the left is left out as well.
    if (t->sel >= t->first && t->sel < int(t->items.size())) order.push_back(size_t(t->sel));
    for (size_t i : order) {
        const TabItem& it = t->items[i];
        bool sel = int(i) == t->sel;
        RECT r = it.rect;
        if (sel)
            InflateRect(&r, 2, 0), r.top -= 2, r.bottom += 2;
        else
            r.top += 1;
        // For a selected tab at 54..106 by 2..21 the grown rectangle is 52..108 by 0..23. Its fill
        // covers the top edge of the display frame at 21, and the border drawn next has no bottom
        // side, so the tab looks open below.
        RECT fill = r;
        FillRect(dc, &fill, GetSysColorBrush(COLOR_BTNFACE));
        DrawEdge(dc, &r, EDGE_RAISED, BF_LEFT | BF_TOP | BF_RIGHT | BF_SOFT);
        // Starts again from the laid-out rectangle, so the growth of the selected tab does not
        // shift its text; it only moves up by one pixel.
        RECT tr = it.rect;
        if (sel) OffsetRect(&tr, 0, -1);
        if (it.image >= 0 && t->images) {
            int iw, ih;
            ImageList_GetIconSize(t->images, &iw, &ih);
            ImageList_Draw(t->images, it.image, dc, tr.left + kPadX, (tr.top + tr.bottom - ih) / 2, ILD_TRANSPARENT);
            // Leaves the text the part right of the image. In a tab 71 wide with a 16-pixel image,
            // 52 remain and a 40-pixel text is centred with 6 on each side.
            tr.left += iw + 3;
        }
        DrawTextA(dc, it.text.c_str(), -1, &tr, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        if (sel && focus) {
            RECT f = it.rect;
            InflateRect(&f, -2, -2);
            DrawFocusRect(dc, &f);
        }
    }
    RestoreDC(dc, saved);
    if (t->scrolls) {
        RECT left = t->arrows, right = t->arrows;
        // Splits the pair in the middle: arrows at 166..198 meet at 182. The mouse handler divides
        // them at the same x.
        left.right = right.left = t->arrows.left + kArrow;
        const int last = int(t->items.size()) - 1;
        DrawFrameControl(dc, &left, DFC_SCROLL, DFCS_SCROLLLEFT | (t->first > 0 ? 0 : DFCS_INACTIVE));
        const bool more = last >= 0 && t->items[size_t(last)].rect.right > t->arrows.left;
        DrawFrameControl(dc, &right, DFC_SCROLL, DFCS_SCROLLRIGHT | (more ? 0 : DFCS_INACTIVE));
    }
    SelectObject(dc, old);
}

void CopyOut(const TabItem& it, TCITEMA* out) {
    if ((out->mask & TCIF_TEXT) && out->pszText && out->cchTextMax > 0) {
        // Cuts the text so that the closing zero fits: with cchTextMax 8 a text of 12 characters
        // gives 7 and the zero.
        size_t n = std::min(it.text.size(), size_t(out->cchTextMax) - 1);
        std::memcpy(out->pszText, it.text.data(), n);
        out->pszText[n] = 0;
    }
    if (out->mask & TCIF_IMAGE) out->iImage = it.image;
    if (out->mask & TCIF_PARAM) out->lParam = it.param;
    // State bits outside the caller's dwStateMask come back as zero.
    if (out->mask & TCIF_STATE) out->dwState = it.state & out->dwStateMask;
}

// Changes just the fields named in the mask, so TCM_SETITEMA can alter one and keep the others.
// The text is copied into the tab; a null pointer or the callback marker gives an empty text.
void CopyIn(TabItem& it, const TCITEMA* in) {
    if (in->mask & TCIF_TEXT) it.text = in->pszText && in->pszText != LPSTR_TEXTCALLBACKA ? in->pszText : "";
    if (in->mask & TCIF_IMAGE) it.image = in->iImage;
    if (in->mask & TCIF_PARAM) it.param = in->lParam;
    // Bits outside dwStateMask keep their value: state 3 with mask 2 and new bits 0 becomes 1.
    if (in->mask & TCIF_STATE) it.state = (it.state & ~in->dwStateMask) | (in->dwState & in->dwStateMask);
}

LRESULT CALLBACK TabProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Tab* t = TabOf(hwnd);
    // Some messages arrive before WM_NCCREATE, when there is no state yet, and others after it was
    // deleted; these get the default handling.
    if (!t && msg != WM_NCCREATE) return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
        case WM_NCCREATE:
            SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(new Tab()));
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        case WM_CREATE:
            Layout(hwnd, t);
            return 0;
        case WM_NCDESTROY:
            delete t;
            // Zeroed after the delete so that a later message finds no state instead of a dangling
            // pointer.
            SetWindowLongPtrA(hwnd, 0, 0);
            return 0;
        case WM_SETFONT:
            t->font = reinterpret_cast<HFONT>(wParam);
            Changed(hwnd, t);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(t->font);
        case WM_SIZE:
            Changed(hwnd, t);
            return 0;
        case WM_ERASEBKGND:
            // Paint fills the whole client area, so erasing it first would only cause flicker.
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            Paint(hwnd, t, dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_GETDLGCODE:
            // Without this a dialog would take the arrow keys to move between controls and
            // WM_KEYDOWN would not see them.
            return DLGC_WANTARROWS;
        case WM_LBUTTONDOWN: {
            POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            if (t->scrolls && PtInRect(&t->arrows, pt)) {
                // Not negative here, because a row scrolls only when it has tabs.
                const int last = int(t->items.size()) - 1;
                if (pt.x < t->arrows.left + kArrow && t->first > 0)
                    --t->first;
                else if (pt.x >= t->arrows.left + kArrow && t->items[size_t(last)].rect.right > t->arrows.left)
                    ++t->first;
                // Layout moves the rectangles to the new first tab and pulls it back if the step
                // went further than the last tab needs.
                Changed(hwnd, t);
                return 0;
            }
            int hit = HitTest(t, pt);
            if (hit < 0) return 0;
            if (!(GetWindowLongA(hwnd, GWL_STYLE) & TCS_FOCUSNEVER)) SetFocus(hwnd);
            Choose(hwnd, TabOf(hwnd), hit);
            return 0;
        }
        case WM_KEYDOWN: {
            NMKEY k{};
            k.nVKey = static_cast<UINT>(wParam);
            SendNotify(hwnd, TCN_KEYDOWN, &k.hdr);
            // The owner may have destroyed the control while it handled the key notification.
            if (!(t = TabOf(hwnd))) return 0;
            if (wParam == VK_LEFT)
                Choose(hwnd, t, t->sel - 1);
            else if (wParam == VK_RIGHT)
                Choose(hwnd, t, t->sel + 1);
            return 0;
        }
        case TCM_GETITEMCOUNT:
            return static_cast<LRESULT>(t->items.size());
        case TCM_INSERTITEMA: {
            auto* in = reinterpret_cast<const TCITEMA*>(lParam);
            if (!in || static_cast<int>(wParam) < 0) return -1;
            // An index past the end appends.
            size_t at = std::min(size_t(wParam), t->items.size());
            TabItem it;
            CopyIn(it, in);
            t->items.insert(t->items.begin() + static_cast<ptrdiff_t>(at), it);
            // The first tab inserted becomes the selected one. A tab inserted at or before the
            // selection pushes it up, so the same tab stays selected: selection 1 with an insert
            // at 1 becomes 2. No notification is sent.
            if (t->sel < 0)
                t->sel = 0;
            else if (int(at) <= t->sel)
                ++t->sel;
            Changed(hwnd, t);
            return static_cast<LRESULT>(at);
        }
        case TCM_GETITEMA:
        case TCM_SETITEMA: {
            auto* item = reinterpret_cast<TCITEMA*>(lParam);
            if (!item || wParam >= t->items.size()) return FALSE;
            if (msg == TCM_GETITEMA)
                CopyOut(t->items[wParam], item);
            else
                CopyIn(t->items[wParam], item), Changed(hwnd, t);
            return TRUE;
        }
        case TCM_DELETEITEM:
            if (wParam >= t->items.size()) return FALSE;
            t->items.erase(t->items.begin() + static_cast<ptrdiff_t>(wParam));
            // With tab 2 of four selected, deleting tab 0 moves the selection to 1, still the same
            // tab. Deleting tab 2 leaves the index, which now names the next tab. When the
            // selected last tab goes, its left neighbour takes over.
            if (int(wParam) < t->sel || t->sel >= int(t->items.size())) --t->sel;
            if (t->sel < 0 && !t->items.empty()) t->sel = 0;
            Changed(hwnd, t);
            return TRUE;
        case TCM_DELETEALLITEMS:
            t->items.clear();
            t->sel = -1;
            Changed(hwnd, t);
            return TRUE;
        case TCM_GETITEMRECT:
            if (wParam >= t->items.size() || !lParam) return FALSE;
            *reinterpret_cast<RECT*>(lParam) = t->items[wParam].rect;
            return TRUE;
        case TCM_GETCURSEL:
        case TCM_GETCURFOCUS:
            return t->sel;
        case TCM_SETCURSEL:
        case TCM_SETCURFOCUS: {
            // Set by the program: no notifications.
            int old = t->sel;
            // An index that is out of range leaves the selection alone and returns -1.
            if (static_cast<int>(wParam) < 0 || wParam >= t->items.size()) return -1;
            t->sel = static_cast<int>(wParam);
            ShowTab(hwnd, t, t->sel);
            InvalidateRect(hwnd, nullptr, TRUE);
            return old;
        }
        case TCM_HITTEST: {
            auto* info = reinterpret_cast<TCHITTESTINFO*>(lParam);
            if (!info) return -1;
            int hit = HitTest(t, info->pt);
            info->flags = hit < 0 ? TCHT_NOWHERE : TCHT_ONITEMLABEL;
            return hit;
        }
        case TCM_SETIMAGELIST: {
            HIMAGELIST old = t->images;
            t->images = reinterpret_cast<HIMAGELIST>(lParam);
            Changed(hwnd, t);
            return reinterpret_cast<LRESULT>(old);
        }
        case TCM_GETIMAGELIST:
            return reinterpret_cast<LRESULT>(t->images);
        case TCM_GETROWCOUNT:
            return 1;
        case TCM_ADJUSTRECT: {
            // FALSE: window rectangle to display area; TRUE: display area to window rectangle.
            auto* r = reinterpret_cast<RECT*>(lParam);
            if (!r) return 0;
            // With a row height of 19 the margins are 23 at the top and 4 on the other sides, so a
            // window rectangle 0,0,200,150 gives a display area 4,23,196,146. The TRUE branch adds
            // the same margins back, so the two are exact inverses.
            int top = kInset + t->rowHeight + kInset, side = kInset + 2, bottom = kInset + 2;
            if (wParam)
                r->left -= side, r->right += side, r->top -= top, r->bottom += bottom;
            else
                r->left += side, r->right -= side, r->top += top, r->bottom -= bottom;
            return 0;
        }
        default:
            return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

void RegisterTabClass() {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = TabProc;
    // Room for the pointer to the Tab, kept at offset 0.
    wc.cbWndExtra = sizeof(void*);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = WC_TABCONTROLA;
    RegisterClassExA(&wc);
}

}  // namespace kwplat::cc
