// Tree view input: the mouse (expand buttons, caret selection, check boxes, drag start, click
// notifications, the delayed label edit), the keyboard (TVN_KEYDOWN first, then navigation,
// expand and collapse, type-ahead), scrolling, and label editing with TVN_BEGINLABELEDIT and
// TVN_ENDLABELEDIT. The only place where the user changes the tree's state.
// Load: a message per user action.
#include <algorithm>
#include <cstdlib>

#include "platform/src/cc_treeview_internal.h"
#include "platform/text.h"

namespace kwplat::views::tv {

namespace {
constexpr UINT_PTR kEditTimer = 1;
constexpr DWORD kTypeAheadMs = 1000;

// Index 2 is checked and goes to 1; both 1 and 0 go to 2, so an item that had no state image yet
// becomes checked.
void ToggleCheck(Tree& t, Node* n) {
    UINT idx = (n->state & TVIS_STATEIMAGEMASK) >> 12;
    n->state = (n->state & ~UINT(TVIS_STATEIMAGEMASK)) | INDEXTOSTATEIMAGEMASK(idx == 2 ? 1 : 2);
    InvalidateNode(t, n);
}

// Clamps the row, so callers may step past either end: Up on row 0 asks for -1 and stays on 0.
// Null comes back only when there are no rows.
Node* RowAt(Tree& t, int row) {
    Rows(t);
    if (t.rows.empty()) return nullptr;
    return t.rows[size_t(std::clamp(row, 0, int(t.rows.size()) - 1))];
}
}  // namespace

void CancelMouse(Tree& t) { t.pressTracking = false; }

void OnButtonDown(Tree& t, POINT p, WPARAM keys, bool right, bool dbl) {
    (void)keys;
    HWND hwnd = t.hwnd;
    if (t.edit) EndEdit(t, true);
    // A new press calls off the label edit that an earlier click scheduled, so the second half of
    // a double click does not open the editor.
    KillTimer(hwnd, kEditTimer);
    t.editPending = false;
    // Read before SetFocus, because a click that merely brings the focus to the tree must not
    // count as the second click that starts an edit.
    bool wasFocused = GetFocus() == hwnd;
    if (!wasFocused) SetFocus(hwnd);
    if (Get(hwnd) != &t) return;
    UINT flags = 0;
    Node* n = HitTest(t, p, &flags);
    bool onItem = n && ((flags & TVHT_ONITEM) || ((t.style & TVS_FULLROWSELECT) && (flags & TVHT_ONITEMRIGHT)));
    if (dbl) {
        if (right) {
            SendSimpleNotify(hwnd, NM_RDBLCLK);
            return;
        }
        if (n && (flags & TVHT_ONITEMBUTTON)) {
            Expand(t, n, TVE_TOGGLE, true);
            return;
        }
        // The parent may take the double click; otherwise it opens or closes the item.
        if (!SendSimpleNotify(hwnd, NM_DBLCLK) && Get(hwnd) == &t && onItem && t.live.count(n))
            Expand(t, n, TVE_TOGGLE, true);
        return;
    }
    if (n && !right && (flags & TVHT_ONITEMBUTTON)) {
        Expand(t, n, TVE_TOGGLE, true);
        return;
    }
    // A press beside the items is still tracked, so its release reports a click, but without a
    // node it cannot start a drag.
    if (!onItem) n = nullptr;
    if (n && !right) {
        if ((flags & TVHT_ONITEMSTATEICON) && (t.style & TVS_CHECKBOXES)) {
            ToggleCheck(t, n);
        } else {
            // The caret is compared before SelectCaret moves it; afterwards n could be the caret
            // on the very first click.
            if (n == t.caret && wasFocused && (t.style & TVS_EDITLABELS) && (flags & TVHT_ONITEMLABEL))
                t.editPending = true;
            SelectCaret(t, n, TVC_BYMOUSE);
        }
    }
    if (Get(hwnd) != &t) return;
    // With the capture held, the release arrives here even when the pointer has left the window.
    SetCapture(hwnd);
    t.pressTracking = true;
    t.pressNode = n && t.live.count(n) ? n : nullptr;
    t.pressRight = right;
    t.pressPoint = p;
}

void OnMouseMove(Tree& t, POINT p) {
    if (!t.pressTracking || !t.pressNode || (t.style & TVS_DISABLEDRAGDROP)) return;
    // Either axis alone can start the drag, and the distance must exceed the system value: if that
    // is 4, a move of 4 pixels is still a click and 5 is a drag.
    if (std::abs(p.x - t.pressPoint.x) <= GetSystemMetrics(SM_CXDRAG) &&
        std::abs(p.y - t.pressPoint.y) <= GetSystemMetrics(SM_CYDRAG))
        return;
    // Tracking ends before the parent is told, so further moves send no second drag notification
    // and the release is not reported as a click.
    t.pressTracking = false;
    t.editPending = false;
    if (GetCapture() == t.hwnd) ReleaseCapture();
    NotifyTree(t, t.pressRight ? TVN_BEGINRDRAGA : TVN_BEGINDRAGA, 0, nullptr, t.pressNode, t.pressPoint);
}

void OnButtonUp(Tree& t, POINT p, bool right) {
    (void)p;
    if (!t.pressTracking || t.pressRight != right) return;
    t.pressTracking = false;
    HWND hwnd = t.hwnd;
    if (GetCapture() == hwnd) ReleaseCapture();
    LRESULT handled = SendSimpleNotify(hwnd, right ? NM_RCLICK : NM_CLICK);
    if (Get(hwnd) != &t) return;
    // A right click the parent did not handle becomes a context menu request, placed at the point
    // of the press, in screen coordinates.
    if (right && !handled) {
        POINT s = t.pressPoint;
        ClientToScreen(hwnd, &s);
        SendMessageA(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(s.x, s.y));
        return;
    }
    // Waits for the double-click time, within which a second press can still cancel the edit.
    if (t.editPending) SetTimer(hwnd, kEditTimer, GetDoubleClickTime(), nullptr);
}

void OnKeyDown(Tree& t, UINT vk) {
    HWND hwnd = t.hwnd;
    NMTVKEYDOWN kd{};
    kd.wVKey = WORD(vk);
    SendNotify(hwnd, TVN_KEYDOWN, &kd.hdr);
    if (Get(hwnd) != &t) return;
    Rows(t);
    if (t.rows.empty()) return;
    Node* cur = t.caret;
    // Without a caret row is -1, so Down lands on row 0; Up and the page keys guard against the
    // negative value themselves.
    int row = cur ? RowOf(t, cur) : -1;
    Node* to = nullptr;
    int page = RowsPerPage(t);
    switch (vk) {
        case VK_UP: to = RowAt(t, row < 0 ? 0 : row - 1); break;
        case VK_DOWN: to = RowAt(t, row + 1); break;
        case VK_HOME: to = RowAt(t, 0); break;
        case VK_END: to = RowAt(t, int(t.rows.size()) - 1); break;
        // Moves one row less than a page to keep a row of context, but at least one: with 10 rows
        // per page, row 25 goes to 16.
        case VK_PRIOR: to = RowAt(t, std::max(0, row) - std::max(1, page - 1)); break;
        case VK_NEXT: to = RowAt(t, std::max(0, row) + std::max(1, page - 1)); break;
        case VK_LEFT:
        case VK_BACK:
            if (!cur) break;
            // Left first closes an open item and only then moves to the parent, while Backspace
            // goes to the parent directly. Top items stay put, since their parent is the hidden
            // t.root.
            if (vk == VK_LEFT && (cur->state & TVIS_EXPANDED) && cur->first) Expand(t, cur, TVE_COLLAPSE, true);
            else if (cur->parent != &t.root) to = cur->parent;
            break;
        case VK_RIGHT:
            if (!cur) break;
            // The first press opens the item; a further press on an open item steps to its first
            // child.
            if (!(cur->state & TVIS_EXPANDED)) Expand(t, cur, TVE_EXPAND, true);
            else if (cur->first) to = cur->first;
            break;
        case VK_ADD:
            if (cur) Expand(t, cur, TVE_EXPAND, true);
            break;
        case VK_SUBTRACT:
            if (cur) Expand(t, cur, TVE_COLLAPSE, true);
            break;
        case VK_MULTIPLY:
            // Opens the whole branch below the caret, level by level.
            if (cur) {
                // Used as a stack: the last child pushed is opened next, together with its own
                // branch, before its earlier siblings. Nodes can vanish while they wait here,
                // hence the lookup in t.live before each is used.
                std::vector<Node*> todo{cur};
                while (!todo.empty() && Get(hwnd) == &t) {
                    Node* n = todo.back();
                    todo.pop_back();
                    if (!t.live.count(n)) continue;
                    Expand(t, n, TVE_EXPAND, true);
                    if (Get(hwnd) != &t || !t.live.count(n)) break;
                    for (Node* c = n->first; c; c = c->next) todo.push_back(c);
                }
            }
            break;
        case VK_SPACE:
            if (cur && (t.style & TVS_CHECKBOXES)) ToggleCheck(t, cur);
            break;
        case VK_RETURN: SendSimpleNotify(hwnd, NM_RETURN); break;
        default: break;
    }
    if (to && Get(hwnd) == &t && t.live.count(to)) SelectCaret(t, to, TVC_BYKEYBOARD);
}

void OnChar(Tree& t, char c) {
    // The cast matters where char is signed: letters above 127 would be negative and be dropped
    // along with the control characters.
    if (static_cast<unsigned char>(c) <= ' ') return;
    Rows(t);
    if (t.rows.empty()) return;
    DWORD now = DWORD(GetMessageTime());
    // Unsigned subtraction gives the right interval even when the message clock wraps past zero.
    if (now - t.typedAt > kTypeAheadMs) t.typed.clear();
    t.typedAt = now;
    t.typed.push_back(c);
    // The same letter typed again steps through the items that start with it: "aaa" searches for
    // "a" from the row after the caret. With "ab" the search starts at the caret itself, so an
    // item that still matches the longer text keeps it.
    bool repeat = t.typed.size() > 1 && t.typed.find_first_not_of(t.typed[0]) == std::string::npos;
    std::string want = repeat ? t.typed.substr(0, 1) : t.typed;
    int row = t.caret ? RowOf(t, t.caret) : -1;
    int start = t.typed.size() == 1 || repeat ? row + 1 : std::max(row, 0);
    int count = int(t.rows.size());
    for (int k = 0; k < count; ++k) {
        // Wraps around the end: with 5 rows and start 4 the order is 4, 0, 1, 2, 3.
        Node* n = t.rows[size_t((start + k) % count)];
        std::string s = NodeText(t, n);
        if (s.size() >= want.size() && lstrcmpiA(s.substr(0, want.size()).c_str(), want.c_str()) == 0) {
            SelectCaret(t, n, TVC_BYKEYBOARD);
            return;
        }
    }
}

void OnScroll(Tree& t, bool vertical, int code) {
    // The thumb position is taken from the scroll bar because the scroll message carries only 16
    // bits of it, too few for a long tree.
    SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
    GetScrollInfo(t.hwnd, vertical ? SB_VERT : SB_HORZ, &si);
    if (vertical) {
        int page = RowsPerPage(t);
        switch (code) {
            case SB_LINEUP: SetTop(t, t.top - 1); break;
            case SB_LINEDOWN: SetTop(t, t.top + 1); break;
            case SB_PAGEUP: SetTop(t, t.top - page); break;
            case SB_PAGEDOWN: SetTop(t, t.top + page); break;
            case SB_TOP: SetTop(t, 0); break;
            case SB_BOTTOM: SetTop(t, 1 << 30); break;
            case SB_THUMBTRACK:
            case SB_THUMBPOSITION: SetTop(t, si.nTrackPos); break;
            default: break;
        }
    } else {
        RECT c;
        GetClientRect(t.hwnd, &c);
        switch (code) {
            // The horizontal codes for left and right have the same values as the up and down ones
            // used here.
            case SB_LINEUP: SetScrollX(t, t.scrollX - t.indent); break;
            case SB_LINEDOWN: SetScrollX(t, t.scrollX + t.indent); break;
            case SB_PAGEUP: SetScrollX(t, t.scrollX - int(c.right)); break;
            case SB_PAGEDOWN: SetScrollX(t, t.scrollX + int(c.right)); break;
            case SB_THUMBTRACK:
            case SB_THUMBPOSITION: SetScrollX(t, si.nTrackPos); break;
            default: break;
        }
    }
}

// ---- Label editing ----------------------------------------------------------------------

HWND BeginEdit(Tree& t, Node* n) {
    if (!n) return nullptr;
    if (t.edit) EndEdit(t, true);
    HWND hwnd = t.hwnd;
    if (GetFocus() != hwnd) SetFocus(hwnd);
    if (Get(hwnd) != &t || !t.live.count(n)) return nullptr;
    SelectCaret(t, n, TVC_UNKNOWN);
    if (Get(hwnd) != &t || !t.live.count(n)) return nullptr;
    EnsureVisible(t, n);
    std::string text = NodeText(t, n);
    NMTVDISPINFOA di{};
    di.item.mask = TVIF_HANDLE | TVIF_TEXT | TVIF_PARAM | TVIF_STATE;
    di.item.hItem = H(n);
    di.item.pszText = text.data();
    di.item.cchTextMax = int(text.size()) + 1;
    di.item.lParam = n->lParam;
    di.item.state = n->state;
    // A nonzero answer from the parent forbids the edit.
    if (SendNotify(hwnd, TVN_BEGINLABELEDITA, &di.hdr)) return nullptr;
    if (Get(hwnd) != &t || !t.live.count(n)) return nullptr;
    RECT r = LabelRect(t, n);
    r.right = std::max(r.right, r.left + 80);
    // Set before the editor is created, so that a paint in between already leaves out the label's
    // text; taken back if creation fails.
    t.editNode = n;
    t.edit = CreateLabelEditor(hwnd, r, text, t.font);
    if (!t.edit) t.editNode = nullptr;
    return t.edit;
}

// Both fields are cleared before anything else, because moving the focus and destroying the editor
// may lead back into this method; the nested call then returns at its first line. The text is read
// while the window still exists.
void EndEdit(Tree& t, bool keep) {
    if (!t.edit) return;
    HWND edit = t.edit, hwnd = t.hwnd;
    Node* n = t.editNode;
    t.edit = nullptr;
    t.editNode = nullptr;
    std::string text = EditorText(edit);
    if (GetFocus() == edit) SetFocus(hwnd);
    DestroyWindow(edit);
    if (Get(hwnd) != &t || !t.live.count(n)) return;
    NMTVDISPINFOA di{};
    di.item.mask = TVIF_HANDLE | TVIF_TEXT | TVIF_PARAM;
    di.item.hItem = H(n);
    // A null text tells the parent that the edit was cancelled.
    di.item.pszText = keep ? text.data() : nullptr;
    di.item.cchTextMax = keep ? int(text.size()) + 1 : 0;
    di.item.lParam = n->lParam;
    LRESULT accepted = SendNotify(hwnd, TVN_ENDLABELEDITA, &di.hdr);
    if (Get(hwnd) != &t || !t.live.count(n)) return;
    // The new text is stored only if the parent accepts it, and not for items whose text comes
    // from a callback. The width held for the old text is dropped before the scroll bars are
    // updated.
    if (keep && accepted && !n->callbackText) {
        n->text = text;
        n->textWidth = -1;
        UpdateScrollBars(t);
    }
    InvalidateNode(t, n);
}

}  // namespace kwplat::views::tv
