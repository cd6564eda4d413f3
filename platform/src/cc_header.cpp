// The header control ("SysHeader32"): a row of column captions above a report list. Owns its
// items (text, width, format, data), their display order, dragging a divider to resize a column
// (HDN_BEGINTRACK, HDN_TRACK, HDN_ITEMCHANGING/CHANGED, HDN_ENDTRACK) and clicks on captions
// (HDN_ITEMCLICK). Mouse input changes the state in OnMouse*; WM_PAINT only draws.
// Load: a handful of columns; a message per mouse move while dragging.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/src/cc_views_internal.h"

namespace kwplat::views {
namespace {

// State lives in one Header per window, reached through the window's extra bytes; HeaderProc
// creates it on WM_NCCREATE and frees it on WM_NCDESTROY. Items keep their index while a separate
// order list says where each is shown, so painting, hit testing and rectangles all walk that list
// and add up widths. A press starts either a divider drag or a caption press, moves update it
// under mouse capture, and release or loss of capture ends it. The parent is asked through
// notifications before a change is applied and told afterwards.
constexpr int kDividerGrip = 4;  // pixels either side of a divider that grab it

struct Item {
    std::string text;
    int width = 0;
    int fmt = HDF_LEFT | HDF_STRING;
    LPARAM lParam = 0;
    int image = -1;
};

// The list in order holds each item index exactly once, and whatever adds, removes or moves an
// item must keep it so. The fields tracking and pressed also hold item indices, not display
// positions, with -1 for none.
struct Header {
    HWND hwnd = nullptr;
    DWORD style = 0;
    std::vector<Item> items;
    std::vector<int> order;  // display position -> item index
    HFONT font = nullptr;
    int pressed = -1;        // caption held down
    bool pressedIn = false;  // ... with the mouse still over it
    int tracking = -1;       // divider being dragged (its item)
    // Mouse position and width at the start of the drag. Each move is measured from these, so
    // clamping or a refused step leaves no accumulated error.
    int trackStartX = 0, trackStartWidth = 0;

    int Count() const { return int(items.size()); }
    bool Valid(int i) const { return i >= 0 && i < Count(); }
};

// Gives null before WM_NCCREATE has stored the pointer and after WM_NCDESTROY has cleared it.
Header* Get(HWND hwnd) { return reinterpret_cast<Header*>(GetWindowLongPtrA(hwnd, 0)); }

// An item's left edge is the sum of the widths shown before it, so it is computed on demand and
// never stored. An item not in the order gives an empty rectangle.
RECT ItemRect(const Header& h, int item) {
    RECT c;
    GetClientRect(h.hwnd, &c);
    int x = 0;
    for (int idx : h.order) {
        int w = h.items[size_t(idx)].width;
        if (idx == item) return RECT{x, 0, x + w, c.bottom};
        x += w;
    }
    return RECT{0, 0, 0, 0};
}

// Fills a record from an item for the fields `mask` asks.
void Describe(const Header& h, int i, UINT mask, HDITEMA* out) {
    const Item& it = h.items[size_t(i)];
    if (mask & HDI_WIDTH) out->cxy = it.width;
    if (mask & HDI_FORMAT) out->fmt = it.fmt;
    if (mask & HDI_LPARAM) out->lParam = it.lParam;
    if (mask & HDI_IMAGE) out->iImage = it.image;
    // Searches for the display position, since items do not store it.
    if (mask & HDI_ORDER) out->iOrder = int(std::find(h.order.begin(), h.order.end(), i) - h.order.begin());
    // Text is cut to leave room for the terminator: with cchTextMax 5, "Amount" is returned as
    // "Amou".
    if ((mask & HDI_TEXT) && out->pszText && out->cchTextMax > 0) {
        size_t n = std::min(it.text.size(), size_t(out->cchTextMax - 1));
        memcpy(out->pszText, it.text.data(), n);
        out->pszText[n] = '\0';
    }
}

// Returns the parent's answer. For the begin-track, track and changing codes the callers treat a
// non-zero answer as a refusal.
LRESULT Notify(Header& h, UINT code, int item, HDITEMA* rec, int button = 0) {
    NMHEADERA nm{};
    nm.iItem = item;
    nm.iButton = button;
    nm.pitem = rec;
    return SendNotify(h.hwnd, code, &nm.hdr);
}

void Redraw(Header& h) { InvalidateRect(h.hwnd, nullptr, TRUE); }

// The position counts after the item has been taken out: moving item 0 to position 2 in {0, 1, 2}
// leaves {1, 2} and then gives {1, 2, 0}. Insert also uses this for an item not yet listed, so a
// failed search is normal. Clamping comes after the removal, so the largest position means last.
void MoveOrder(Header& h, int item, int pos) {
    auto at = std::find(h.order.begin(), h.order.end(), item);
    if (at != h.order.end()) h.order.erase(at);
    pos = std::clamp(pos, 0, int(h.order.size()));
    h.order.insert(h.order.begin() + pos, item);
}

int Insert(Header& h, int at, const HDITEMA* rec) {
    if (!rec) return -1;
    // An index past the end appends, and a negative one inserts at the front.
    at = std::clamp(at, 0, h.Count());
    Item it;
    if (rec->mask & HDI_WIDTH) it.width = std::max(0, rec->cxy);
    // LPSTR_TEXTCALLBACKA is a marker value and not a string address, so it must not be read; the
    // caption then stays empty.
    if ((rec->mask & HDI_TEXT) && rec->pszText && rec->pszText != LPSTR_TEXTCALLBACKA) it.text = rec->pszText;
    if (rec->mask & HDI_FORMAT) it.fmt = rec->fmt;
    if (rec->mask & HDI_LPARAM) it.lParam = rec->lParam;
    if (rec->mask & HDI_IMAGE) it.image = rec->iImage;
    h.items.insert(h.items.begin() + at, std::move(it));
    // Items at or after the new one have moved up by one, so their entries follow before the new
    // index is placed. Inserting at 1 with order {1, 0} gives {2, 0}, and then {2, 0, 1} when no
    // position was asked for.
    for (int& o : h.order)
        if (o >= at) ++o;
    MoveOrder(h, at, (rec->mask & HDI_ORDER) ? rec->iOrder : int(h.order.size()));
    Redraw(h);
    return at;
}

bool Delete(Header& h, int i) {
    if (!h.Valid(i)) return false;
    h.items.erase(h.items.begin() + i);
    // The entry goes first, while i still names the deleted item; lowering the others first could
    // create a second i. Deleting item 1 from {2, 0, 1} leaves {2, 0}, renumbered to {1, 0}.
    h.order.erase(std::find(h.order.begin(), h.order.end(), i));
    for (int& o : h.order)
        if (o > i) --o;
    Redraw(h);
    return true;
}

// Applies a change with HDN_ITEMCHANGING (which may refuse it) and HDN_ITEMCHANGED.
bool Change(Header& h, int i, const HDITEMA* rec) {
    if (!h.Valid(i) || !rec) return false;
    // The parent gets a copy, so the caller's record stays untouched. The values stored below come
    // from rec, and edits a handler makes to the copy have no effect on them.
    HDITEMA copy = *rec;
    if (Notify(h, HDN_ITEMCHANGINGA, i, &copy)) return false;
    // Taken only after the notification, because a handler that inserts an item could move the
    // vector's storage.
    Item& it = h.items[size_t(i)];
    if (rec->mask & HDI_WIDTH) it.width = std::max(0, rec->cxy);
    if ((rec->mask & HDI_TEXT) && rec->pszText && rec->pszText != LPSTR_TEXTCALLBACKA) it.text = rec->pszText;
    if (rec->mask & HDI_FORMAT) it.fmt = rec->fmt;
    if (rec->mask & HDI_LPARAM) it.lParam = rec->lParam;
    if (rec->mask & HDI_IMAGE) it.image = rec->iImage;
    if (rec->mask & HDI_ORDER) MoveOrder(h, i, rec->iOrder);
    // Sent once the new values are stored, so a handler that queries the control sees the result.
    Notify(h, HDN_ITEMCHANGEDA, i, &copy);
    Redraw(h);
    return true;
}

// The item whose right edge (divider) lies under x, else -1. Dividers of zero-width columns
// further right win, so a collapsed column can be pulled open again.
int DividerAt(const Header& h, int x) {
    int found = -1, edge = 0;
    for (int idx : h.order) {
        edge += h.items[size_t(idx)].width;
        // The search goes on after a match so that the last one wins. With widths 50, 0 and 30 the
        // edges are 50, 50 and 80, and x = 52 finds the second item, the collapsed one.
        if (x >= edge - kDividerGrip && x <= edge + kDividerGrip) found = idx;
    }
    return found;
}

int ItemAt(const Header& h, POINT p) {
    RECT c;
    GetClientRect(h.hwnd, &c);
    if (p.y < 0 || p.y >= c.bottom) return -1;
    int x = 0;
    for (int idx : h.order) {
        int w = h.items[size_t(idx)].width;
        // Spans include their left edge and exclude their right, so neighbours never both match
        // and a zero-width item cannot be hit.
        if (p.x >= x && p.x < x + w) return idx;
        x += w;
    }
    return -1;
}

// ---- Input ------------------------------------------------------------------------------

void OnButtonDown(Header& h, POINT p, bool dbl) {
    // Dividers are tested before captions because the grip zone reaches into the captions on both
    // sides.
    int div = DividerAt(h, p.x);
    if (div >= 0) {
        if (dbl) {
            Notify(h, HDN_DIVIDERDBLCLICKA, div, nullptr);
            return;
        }
        HDITEMA rec{};
        rec.mask = HDI_WIDTH;
        rec.cxy = h.items[size_t(div)].width;
        // Nothing has been changed yet, so a refusal needs no undoing.
        if (Notify(h, HDN_BEGINTRACKA, div, &rec)) return;
        h.tracking = div;
        h.trackStartX = p.x;
        h.trackStartWidth = h.items[size_t(div)].width;
        // Capture keeps moves and the release coming when the mouse leaves the narrow strip.
        SetCapture(h.hwnd);
        return;
    }
    int i = ItemAt(h, p);
    // Without HDS_BUTTONS captions do not react to the mouse, while dividers above still do.
    if (i < 0 || !(h.style & HDS_BUTTONS)) return;
    // A double click also starts a press, so its release can send HDN_ITEMCLICK as well.
    if (dbl) Notify(h, HDN_ITEMDBLCLICKA, i, nullptr);
    h.pressed = i;
    h.pressedIn = true;
    SetCapture(h.hwnd);
    Redraw(h);
}

void OnMouseMove(Header& h, POINT p) {
    if (h.tracking >= 0) {
        HDITEMA rec{};
        rec.mask = HDI_WIDTH;
        // A drag begun at x = 200 on an 80-pixel column gives 30 at x = 150, and at x = 100 the
        // result of -20 becomes 0.
        rec.cxy = std::max(0, h.trackStartWidth + p.x - h.trackStartX);
        // Moves that leave the width as it is, such as purely vertical ones, send nothing.
        if (rec.cxy == h.items[size_t(h.tracking)].width) return;
        // A refusal skips this step only; the drag goes on and the next move asks again.
        if (Notify(h, HDN_TRACKA, h.tracking, &rec)) return;
        // The column resizes live, so each accepted step also sends the changing and changed
        // notifications, and the parent can still refuse it there.
        Change(h, h.tracking, &rec);
        return;
    }
    if (h.pressed >= 0) {
        bool in = ItemAt(h, p) == h.pressed;
        // Repaints only when the mouse crosses the caption's border, not on each move.
        if (in != h.pressedIn) {
            h.pressedIn = in;
            Redraw(h);
        }
    }
}

void OnButtonUp(Header& h) {
    if (h.tracking >= 0) {
        int item = h.tracking;
        // Cleared before the capture is released: ReleaseCapture brings WM_CAPTURECHANGED, whose
        // handler would otherwise take this for an interrupted drag. The press below follows the
        // same order.
        h.tracking = -1;
        if (GetCapture() == h.hwnd) ReleaseCapture();
        HDITEMA rec{};
        rec.mask = HDI_WIDTH;
        rec.cxy = h.items[size_t(item)].width;
        Notify(h, HDN_ENDTRACKA, item, &rec);
        return;
    }
    if (h.pressed >= 0) {
        int item = h.pressed;
        bool in = h.pressedIn;
        h.pressed = -1;
        if (GetCapture() == h.hwnd) ReleaseCapture();
        Redraw(h);
        // Releasing away from the caption cancels the click. The notification comes last, when the
        // press has already been cleared.
        if (in) Notify(h, HDN_ITEMCLICKA, item, nullptr);
    }
}

// ---- Painting -----------------------------------------------------------------------------

void Paint(Header& h) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h.hwnd, &ps);
    RECT c;
    GetClientRect(h.hwnd, &c);
    // The background is painted here because WM_ERASEBKGND only reports that it was handled.
    FillRect(dc, &c, GetSysColorBrush(COLOR_BTNFACE));
    HGDIOBJ oldFont = SelectObject(dc, ViewFont(h.font));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    int x = 0;
    for (int idx : h.order) {
        const Item& it = h.items[size_t(idx)];
        RECT r{x, 0, x + it.width, c.bottom};
        // Advanced before zero-width items are skipped, so x always ends at the right edge of the
        // last column.
        x = r.right;
        if (it.width <= 0) continue;
        bool down = idx == h.pressed && h.pressedIn;
        RECT edge = r;
        DrawEdge(dc, &edge, down ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_SOFT);
        // A pressed caption shifts its text by one pixel right and down; 6 pixels stay free on
        // either side.
        RECT tr{r.left + 6 + (down ? 1 : 0), r.top + (down ? 1 : 0), r.right - 6, r.bottom};
        UINT just = (it.fmt & HDF_JUSTIFYMASK) == HDF_RIGHT    ? DT_RIGHT
                    : (it.fmt & HDF_JUSTIFYMASK) == HDF_CENTER ? DT_CENTER
                                                               : DT_LEFT;
        DrawTextA(dc, it.text.c_str(), int(it.text.size()), &tr,
                  just | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
    // The space right of the last column is drawn as one blank raised caption.
    if (x < c.right) {
        RECT rest{x, 0, c.right, c.bottom};
        DrawEdge(dc, &rest, EDGE_RAISED, BF_RECT | BF_SOFT);
    }
    SelectObject(dc, oldFont);
    EndPaint(h.hwnd, &ps);
}

// ---- Messages -----------------------------------------------------------------------------

LRESULT HeaderProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Header* h = Get(hwnd);
    // Allocates the state and stores it before default handling continues, so later messages find
    // it.
    if (msg == WM_NCCREATE) {
        h = new Header();
        h->hwnd = hwnd;
        h->style = DWORD(GetWindowLongPtrA(hwnd, GWL_STYLE));
        SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(h));
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    // Messages outside the life of the state, such as those sent before WM_NCCREATE, get default
    // handling.
    if (!h) return DefWindowProcA(hwnd, msg, wParam, lParam);
    // Unpacked for every message, but meaningful only in the mouse cases.
    const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (msg) {
        case WM_NCDESTROY:
            // The slot is emptied before the delete so that later messages find null and not a
            // dangling pointer.
            SetWindowLongPtrA(hwnd, 0, 0);
            delete h;
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        case WM_PAINT: Paint(*h); return 0;
        case WM_ERASEBKGND: return 1;
        case WM_STYLECHANGED: h->style = DWORD(GetWindowLongPtrA(hwnd, GWL_STYLE)); return 0;
        case WM_SETFONT:
            h->font = reinterpret_cast<HFONT>(wParam);
            if (LOWORD(lParam)) Redraw(*h);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(h->font);
        case WM_LBUTTONDOWN: OnButtonDown(*h, pt, false); return 0;
        case WM_LBUTTONDBLCLK: OnButtonDown(*h, pt, true); return 0;
        case WM_MOUSEMOVE: OnMouseMove(*h, pt); return 0;
        case WM_LBUTTONUP: OnButtonUp(*h); return 0;
        case WM_CAPTURECHANGED:
            // lParam names the window gaining capture. If another takes it mid-action, the drag or
            // press is dropped without a click, and a dragged column keeps the width it has
            // reached.
            if (reinterpret_cast<HWND>(lParam) != hwnd && (h->tracking >= 0 || h->pressed >= 0)) {
                h->tracking = h->pressed = -1;
                Redraw(*h);
            }
            return 0;
        case WM_SETCURSOR: {
            POINT p;
            // WM_SETCURSOR carries no mouse position, so it is fetched and converted to client
            // coordinates.
            GetCursorPos(&p);
            ScreenToClient(hwnd, &p);
            // During a drag the sizing cursor stays even when the mouse is away from the divider.
            if (h->tracking >= 0 || DividerAt(*h, p.x) >= 0) {
                SetCursor(LoadCursorA(nullptr, IDC_SIZEWE));
                return TRUE;
            }
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        }

        case HDM_GETITEMCOUNT: return h->Count();
        case HDM_INSERTITEMA: return Insert(*h, int(wParam), reinterpret_cast<const HDITEMA*>(lParam));
        case HDM_DELETEITEM: return Delete(*h, int(wParam));
        case HDM_GETITEMA: {
            auto* rec = reinterpret_cast<HDITEMA*>(lParam);
            if (!rec || !h->Valid(int(wParam))) return FALSE;
            Describe(*h, int(wParam), rec->mask, rec);
            return TRUE;
        }
        case HDM_SETITEMA: return Change(*h, int(wParam), reinterpret_cast<const HDITEMA*>(lParam));
        case HDM_LAYOUT: {
            auto* lay = reinterpret_cast<HDLAYOUT*>(lParam);
            if (!lay || !lay->prc || !lay->pwpos) return FALSE;
            int height = (h->style & HDS_HIDDEN) ? 0 : RowHeightFor(h->font) + 4;
            // The record is filled from the old top before the rectangle shrinks. With {0, 0, 300,
            // 200} and height 20 the header goes to 0, 0 at 300 by 20, and the caller's rectangle
            // is left as {0, 20, 300, 200}. A hidden header takes no height, so the rectangle
            // stays whole.
            RECT& r = *lay->prc;
            *lay->pwpos = WINDOWPOS{hwnd, nullptr, r.left, r.top, r.right - r.left, height, 0};
            r.top += height;
            return TRUE;
        }
        case HDM_HITTEST: {
            auto* hi = reinterpret_cast<HDHITTESTINFO*>(lParam);
            if (!hi) return -1;
            RECT c;
            GetClientRect(hwnd, &c);
            hi->iItem = -1;
            hi->flags = 0;
            // Outside flags can combine, for example above and to the left; any of them ends the
            // test with -1.
            if (hi->pt.y < 0) hi->flags |= HHT_ABOVE;
            if (hi->pt.y >= c.bottom) hi->flags |= HHT_BELOW;
            if (hi->pt.x < 0) hi->flags |= HHT_TOLEFT;
            if (hi->pt.x >= c.right) hi->flags |= HHT_TORIGHT;
            if (hi->flags) return -1;
            // Same precedence as OnButtonDown, so the answer agrees with what a press at that
            // point would do.
            int div = DividerAt(*h, hi->pt.x);
            if (div >= 0) {
                hi->iItem = div;
                hi->flags = HHT_ONDIVIDER;
            } else if ((hi->iItem = ItemAt(*h, hi->pt)) >= 0) {
                hi->flags = HHT_ONHEADER;
            } else {
                hi->flags = HHT_NOWHERE;
            }
            return hi->iItem;
        }
        case HDM_GETITEMRECT: {
            auto* r = reinterpret_cast<RECT*>(lParam);
            if (!r || !h->Valid(int(wParam))) return FALSE;
            *r = ItemRect(*h, int(wParam));
            return TRUE;
        }
        case HDM_ORDERTOINDEX:
            // A position out of range is returned unchanged.
            return int(wParam) >= 0 && int(wParam) < int(h->order.size()) ? h->order[wParam] : int(wParam);
        case HDM_GETORDERARRAY: {
            auto* out = reinterpret_cast<int*>(lParam);
            // The caller's count must match exactly, because the copy below writes one int for
            // each item.
            if (!out || int(wParam) != h->Count()) return FALSE;
            std::copy(h->order.begin(), h->order.end(), out);
            return TRUE;
        }
        case HDM_SETORDERARRAY: {
            auto* in = reinterpret_cast<const int*>(lParam);
            if (!in || int(wParam) != h->Count()) return FALSE;
            // Only a permutation of the items is accepted.
            std::vector<int> next(in, in + wParam), sorted = next;
            // Sorted, a permutation reads 0, 1, 2 and so on. A duplicate such as {0, 0, 2} fails
            // at k = 1, and the current order stays as it was.
            std::sort(sorted.begin(), sorted.end());
            for (int k = 0; k < h->Count(); ++k)
                if (sorted[size_t(k)] != k) return FALSE;
            h->order = std::move(next);
            Redraw(*h);
            return TRUE;
        }
        default: return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

void RegisterHeaderClass() {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    // CS_DBLCLKS is needed for WM_LBUTTONDBLCLK to arrive at all; CS_GLOBALCLASS lets other
    // modules in the process create the control.
    wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
    wc.lpfnWndProc = HeaderProc;
    // Room for the Header pointer that Get reads at offset 0.
    wc.cbWndExtra = sizeof(void*);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = WC_HEADERA;
    RegisterClassExA(&wc);
}

}  // namespace kwplat::views
