// The tree view control ("SysTreeView32"): its node store (insert first, last, sorted or after
// a sibling; delete a subtree), expansion with TVN_ITEMEXPANDING/EXPANDED, the caret selection
// with TVN_SELCHANGING/CHANGED, the drop highlight, item queries (TVM_GETNEXTITEM and its TVGN_*
// relations, TVM_GETITEM/SETITEM with callback fields), geometry, hit tests and scrolling.
// Load: trees of some thousands of nodes filled with redraw off; a message per user action.
#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/src/cc_treeview_internal.h"
#include "platform/text.h"

namespace kwplat::views::tv {

namespace {
constexpr int kCheckWidth = 16;
// Upper bound on how much of a caller's string is read, so the read ends there even if no
// terminator is found.
constexpr int kTextMax = 4096;

std::string TextFrom(LPCSTR p) {
    if (!p || p == LPSTR_TEXTCALLBACKA) return {};
    return std::string(p, strnlen(p, kTextMax));
}
// cap includes the terminator: with cap 4, "abcdef" is copied as "abc". With no buffer or no room,
// nothing is written.
void CopyOut(const std::string& s, LPSTR out, int cap) {
    if (!out || cap <= 0) return;
    size_t n = std::min(s.size(), size_t(cap - 1));
    memcpy(out, s.data(), n);
    out[n] = '\0';
}
}  // namespace

// Gives null before WM_NCCREATE and after WM_NCDESTROY. Code that has just notified the owner
// compares the result with its own tree to learn whether the window was destroyed meanwhile.
Tree* Get(HWND hwnd) { return reinterpret_cast<Tree*>(GetWindowLongPtrA(hwnd, 0)); }

// An item handle is the node's address. It is looked up in the live set before anything is read
// through it, so handles of deleted items and special values such as TVI_ROOT give null.
Node* Lookup(Tree& t, HTREEITEM h) {
    auto* n = reinterpret_cast<Node*>(h);
    return n && t.live.count(n) ? n : nullptr;
}

// Does nothing while redraw is off; WM_SETREDRAW repaints the whole window when it is turned on
// again.
void Invalidate(Tree& t) {
    if (t.redraw) InvalidateRect(t.hwnd, nullptr, TRUE);
}

void InvalidateNode(Tree& t, Node* n) {
    if (!t.redraw || !n) return;
    RECT r = RowRect(t, n);
    // A node inside a collapsed branch has no row and gets an empty rectangle, so nothing is
    // repainted for it.
    if (r.bottom > r.top) InvalidateRect(t.hwnd, &r, TRUE);
}

// Rebuilds the list of rows, meaning every node whose ancestors are all expanded, in display
// order. Changes to the tree just set rowsDirty, so filling a large tree with redraw off does not
// rebuild the list for each insert.
void Rows(Tree& t) {
    if (!t.rowsDirty) return;
    t.rowsDirty = false;
    // A new generation makes all earlier row numbers stale at once. Nodes not reached below keep
    // an old rowGen, which RowOf reports as -1.
    ++t.gen;
    t.rows.clear();
    // Depth-first over expanded nodes, without recursion so deep trees cannot exhaust the stack.
    Node* n = t.root.first;
    while (n) {
        n->row = int(t.rows.size());
        n->rowGen = t.gen;
        t.rows.push_back(n);
        if (n->first && (n->state & TVIS_EXPANDED)) {
            n = n->first;
            continue;
        }
        // After a last child, climb to the nearest ancestor that has a next sibling. For an
        // expanded A with children B and C, followed by D, the rows are A 0, B 1, C 2, and then
        // the climb from C through A leads to D 3.
        while (n && !n->next) {
            n = n->parent;
            if (n == &t.root) n = nullptr;
        }
        if (n) n = n->next;
    }
    // Fewer rows may leave the old top out of range. With 100 rows and 20 to a page, top is at
    // most 80.
    t.top = std::clamp(t.top, 0, std::max(0, int(t.rows.size()) - RowsPerPage(t)));
}

int RowOf(Tree& t, Node* n) {
    Rows(t);
    return n && n->rowGen == t.gen ? n->row : -1;
}

// Callback fields from the parent (TVN_GETDISPINFO), kept with TVIF_DI_SETITEM.
static void AskDispInfo(Tree& t, Node* n, UINT mask, std::string* text, int* image, int* selImage, int* children) {
    char buf[CBEMAXSTRLEN + 4] = {};
    NMTVDISPINFOA di{};
    di.item.mask = mask;
    di.item.hItem = H(n);
    di.item.state = n->state;
    di.item.lParam = n->lParam;
    di.item.pszText = buf;
    di.item.cchTextMax = CBEMAXSTRLEN;
    di.item.iImage = n->image;
    di.item.iSelectedImage = n->selImage;
    // Copied beforehand because the owner may destroy the window, and the tree with it, while it
    // handles the notification.
    HWND hwnd = t.hwnd;
    SendNotify(hwnd, TVN_GETDISPINFOA, &di.hdr);
    // If the tree or the node is gone, the outputs keep the values the caller gave them and the
    // node is not touched.
    if (Get(hwnd) != &t || !t.live.count(n)) return;
    if ((mask & TVIF_TEXT) && text) {
        // The owner may write into buf or point pszText at a string of its own, so the length
        // limit depends on which was used. A null pointer or the callback marker counts as empty.
        const char* s = di.item.pszText && di.item.pszText != LPSTR_TEXTCALLBACKA ? di.item.pszText : "";
        *text = std::string(s, strnlen(s, di.item.pszText == buf ? CBEMAXSTRLEN : kTextMax));
    }
    if ((mask & TVIF_IMAGE) && image) *image = di.item.iImage;
    if ((mask & TVIF_SELECTEDIMAGE) && selImage) *selImage = di.item.iSelectedImage;
    if ((mask & TVIF_CHILDREN) && children) *children = di.item.cChildren;
    // The owner asks for its answer to be kept. The stored values replace the callback markers, so
    // these fields are not asked for again, and the cached width is dropped along with the old
    // text.
    if (di.item.mask & TVIF_DI_SETITEM) {
        if ((mask & TVIF_TEXT) && text) n->text = *text, n->callbackText = false, n->textWidth = -1;
        if ((mask & TVIF_IMAGE) && image) n->image = *image;
        if ((mask & TVIF_SELECTEDIMAGE) && selImage) n->selImage = *selImage;
        if ((mask & TVIF_CHILDREN) && children) n->children = *children;
    }
}

// For a callback text this runs the owner's code, which may delete n. Callers that use n
// afterwards check the live set first.
std::string NodeText(Tree& t, Node* n) {
    if (!n->callbackText) return n->text;
    std::string s;
    AskDispInfo(t, n, TVIF_TEXT, &s, nullptr, nullptr, nullptr);
    return s;
}

int NodeImage(Tree& t, Node* n, bool selected) {
    int v = selected ? n->selImage : n->image;
    // If the node vanishes while the owner is asked, v still holds I_IMAGECALLBACK and that is
    // returned.
    if (v != I_IMAGECALLBACK) return v;
    if (selected)
        AskDispInfo(t, n, TVIF_SELECTEDIMAGE, nullptr, nullptr, &v, nullptr);
    else
        AskDispInfo(t, n, TVIF_IMAGE, nullptr, &v, nullptr, nullptr);
    return v;
}

// Real children decide first, then the count declared by the owner, and the owner is asked last. A
// declared count lets a node show a button and be expanded before its children have been inserted.
bool HasChildren(Tree& t, Node* n) {
    if (n->first) return true;
    if (n->children != I_CHILDRENCALLBACK) return n->children > 0;
    int c = 0;
    AskDispInfo(t, n, TVIF_CHILDREN, nullptr, nullptr, nullptr, &c);
    return c != 0;
}

// Notifications carry the handle, state and lParam of an item but no text, so building them does
// not ask the owner for callback text.
static void Describe(Node* n, TVITEMA* out) {
    out->mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM;
    out->hItem = H(n);
    out->state = n ? n->state : 0;
    out->stateMask = 0xFFFF;
    out->lParam = n ? n->lParam : 0;
}

// Returns the owner's answer; SelectCaret and Expand take a non-zero answer to the "changing" and
// "expanding" codes as a refusal. The owner's handler may delete nodes or the window, so callers
// that go on must check both again.
LRESULT NotifyTree(Tree& t, UINT code, UINT action, Node* oldNode, Node* newNode, POINT pt) {
    NMTREEVIEWA nm{};
    nm.action = action;
    if (oldNode) Describe(oldNode, &nm.itemOld);
    if (newNode) Describe(newNode, &nm.itemNew);
    nm.ptDrag = pt;
    return SendNotify(t.hwnd, code, &nm.hdr);
}

// ---- Geometry -------------------------------------------------------------------------------

int RowsPerPage(Tree& t) {
    RECT c;
    GetClientRect(t.hwnd, &c);
    // Counts whole rows: 100 pixels at 16 per row give 6. The result is at least 1, which keeps
    // paging and the limits on top meaningful in a tiny window.
    return std::max(1, int(c.bottom) / std::max(1, t.itemHeight));
}

int StateWidth(Tree& t) {
    if (t.style & TVS_CHECKBOXES) return kCheckWidth;
    int cx, cy;
    ImageSize(t.images[TVSIL_STATE], &cx, &cy);
    return cx;
}

int ImageWidth(Tree& t) {
    int cx, cy;
    ImageSize(t.images[TVSIL_NORMAL], &cx, &cy);
    return cx ? cx + 2 : 0;
}

// Left edge of an item after its button column. With level 2, an indent of 19, buttons at the root
// and no scrolling it is (2 + 1) * 19 + 2 = 59.
int ItemX(Tree& t, Node* n) {
    bool rootButtons = (t.style & TVS_LINESATROOT) && (t.style & (TVS_HASLINES | TVS_HASBUTTONS));
    return (n->level + (rootButtons ? 1 : 0)) * t.indent + 2 - t.scrollX;
}

static int MeasureText(Tree& t, Node* n) {
    // The width is cached for stored texts. A callback text is measured each time, since the owner
    // may answer differently.
    if (n->textWidth >= 0 && !n->callbackText) return n->textWidth;
    HDC dc = GetDC(t.hwnd);
    HGDIOBJ old = SelectObject(dc, ViewFont(t.font));
    int w = TextWidth(dc, NodeText(t, n)) + 6;
    SelectObject(dc, old);
    ReleaseDC(t.hwnd, dc);
    // NodeText may have let the owner delete the node, so the cache is written just for a live
    // one.
    if (t.live.count(n)) n->textWidth = w;
    return w;
}

// In client coordinates, so rows above the first visible one come out negative. Row 12 with top 10
// and a height of 16 spans 32 to 48. A hidden node gives an empty rectangle.
RECT LabelRect(Tree& t, Node* n) {
    int row = RowOf(t, n);
    if (row < 0) return RECT{0, 0, 0, 0};
    int y = (row - t.top) * t.itemHeight;
    int x = ItemX(t, n) + StateWidth(t) + ImageWidth(t);
    return RECT{x, y, x + MeasureText(t, n), y + t.itemHeight};
}

RECT RowRect(Tree& t, Node* n) {
    int row = RowOf(t, n);
    if (row < 0) return RECT{0, 0, 0, 0};
    RECT c;
    GetClientRect(t.hwnd, &c);
    int y = (row - t.top) * t.itemHeight;
    return RECT{0, y, c.right, y + t.itemHeight};
}

Node* HitTest(Tree& t, POINT p, UINT* flags) {
    RECT c;
    GetClientRect(t.hwnd, &c);
    *flags = 0;
    // Points outside the client area collect one flag per side, so above and to the left can be
    // set together.
    if (p.y < 0) *flags |= TVHT_ABOVE;
    if (p.y >= c.bottom) *flags |= TVHT_BELOW;
    if (p.x < 0) *flags |= TVHT_TOLEFT;
    if (p.x >= c.right) *flags |= TVHT_TORIGHT;
    if (*flags) return nullptr;
    Rows(t);
    // Turns pixels into a row: y 40 at 16 per row is 2 rows down, which is row 12 when top is 10.
    int row = t.top + p.y / std::max(1, t.itemHeight);
    if (row < 0 || row >= int(t.rows.size())) {
        *flags = TVHT_NOWHERE;
        return nullptr;
    }
    Node* n = t.rows[size_t(row)];
    int x = ItemX(t, n);
    int stateRight = x + StateWidth(t), iconRight = stateRight + ImageWidth(t);
    RECT label = LabelRect(t, n);
    // The button lies in the strip one indent wide directly left of the item.
    bool buttonColumn = p.x >= x - t.indent && p.x < x;
    // Nodes at level 0 have a button just when TVS_LINESATROOT reserves a column for it.
    bool hasButton = (t.style & TVS_HASBUTTONS) && (n->level > 0 || (t.style & TVS_LINESATROOT));
    if (p.x < x)
        *flags = buttonColumn && hasButton && HasChildren(t, n) ? TVHT_ONITEMBUTTON : TVHT_ONITEMINDENT;
    else if (p.x < stateRight)
        *flags = TVHT_ONITEMSTATEICON;
    else if (p.x < iconRight)
        *flags = TVHT_ONITEMICON;
    else if (p.x < label.right)
        *flags = TVHT_ONITEMLABEL;
    else
        *flags = TVHT_ONITEMRIGHT;
    return n;
}

// Widest row independent of the scroll position, since adding scrollX cancels the subtraction in
// ItemX. Labels not yet measured count as 0, so this asks the owner for no texts.
static int ContentWidth(Tree& t) {
    Rows(t);
    int w = 0;
    for (Node* n : t.rows)
        w = std::max(w, ItemX(t, n) + t.scrollX + StateWidth(t) + ImageWidth(t) + (n->textWidth > 0 ? n->textWidth : 0));
    return w;
}

void UpdateScrollBars(Tree& t) {
    // SetScrollInfo can show or hide a bar, which resizes the client area and brings WM_SIZE back
    // here; updatingBars stops that recursion.
    if (t.updatingBars || !t.redraw || (t.style & TVS_NOSCROLL)) return;
    t.updatingBars = true;
    Rows(t);
    // A bar that appears takes space from the other direction and can change its page size. A
    // second pass settles this, and the loop ends early when the client area did not change.
    for (int pass = 0; pass < 2; ++pass) {
        RECT before, after;
        GetClientRect(t.hwnd, &before);
        // The range ends at the last row index. For 100 rows and a page of 20 it is 0 to 99, and
        // the bar stops at 80, the same limit SetTop uses.
        SCROLLINFO v{sizeof v, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, int(t.rows.size()) - 1),
                     UINT(RowsPerPage(t)), t.top, 0};
        SetScrollInfo(t.hwnd, SB_VERT, &v, TRUE);
        if (!(t.style & TVS_NOHSCROLL)) {
            SCROLLINFO h{sizeof h, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, ContentWidth(t) - 1),
                         UINT(std::max(0, int(before.right))), t.scrollX, 0};
            SetScrollInfo(t.hwnd, SB_HORZ, &h, TRUE);
        }
        GetClientRect(t.hwnd, &after);
        if (EqualRect(&before, &after)) break;
    }
    t.updatingBars = false;
}

void SetTop(Tree& t, int top) {
    Rows(t);
    top = std::clamp(top, 0, std::max(0, int(t.rows.size()) - RowsPerPage(t)));
    // Callers may pass the current top just to have it brought back into range; nothing is redrawn
    // if it already fits.
    if (top == t.top) return;
    // A label edit is ended before the rows move under it.
    if (t.edit) EndEdit(t, true);
    t.top = top;
    UpdateScrollBars(t);
    Invalidate(t);
}

void SetScrollX(Tree& t, int x) {
    RECT c;
    GetClientRect(t.hwnd, &c);
    // With content 500 wide in a client area of 300, x stays within 0 to 200.
    x = std::clamp(x, 0, std::max(0, ContentWidth(t) - int(c.right)));
    if (x == t.scrollX) return;
    if (t.edit) EndEdit(t, true);
    t.scrollX = x;
    UpdateScrollBars(t);
    Invalidate(t);
}

void EnsureVisible(Tree& t, Node* n) {
    if (!n) return;
    // A node has a row just when all its ancestors are expanded, so each collapsed one is opened,
    // from the innermost outwards.
    for (Node* p = n->parent; p && p != &t.root; p = p->parent)
        if (!(p->state & TVIS_EXPANDED)) Expand(t, p, TVE_EXPAND, false);
    int row = RowOf(t, n);
    // The owner may have refused an expansion, which leaves the node hidden and nothing to scroll
    // to.
    if (row < 0) return;
    // Scrolls no further than needed. A row above the page becomes its first; one below becomes
    // its last, so row 30 with 20 rows to a page gives top 11.
    if (row < t.top) SetTop(t, row);
    else if (row >= t.top + RowsPerPage(t)) SetTop(t, row - RowsPerPage(t) + 1);
}

// ---- Changes ----------------------------------------------------------------------------

static bool Contains(Node* ancestor, Node* n) {
    for (; n; n = n->parent)
        if (n == ancestor) return true;
    return false;
}

// Moves the caret to n, or clears it when n is null. Returns false if the owner refuses in
// TVN_SELCHANGING or if the tree or n is gone afterwards.
bool SelectCaret(Tree& t, Node* n, UINT action) {
    if (n == t.caret) {
        if (n) EnsureVisible(t, n);
        return true;
    }
    HWND hwnd = t.hwnd;
    Node* old = t.caret;
    if (NotifyTree(t, TVN_SELCHANGINGA, action, old, n)) return false;
    if (Get(hwnd) != &t || (n && !t.live.count(n))) return false;
    // The owner may have deleted the old caret item in its handler, so its state is changed just
    // if it is still live.
    old = t.live.count(old) ? old : nullptr;
    if (old) old->state &= ~UINT(TVIS_SELECTED), InvalidateNode(t, old);
    t.caret = n;
    if (n) {
        n->state |= TVIS_SELECTED;
        EnsureVisible(t, n);
        InvalidateNode(t, n);
    }
    // Sent last, so the owner's handler already sees the new caret and state.
    NotifyTree(t, TVN_SELCHANGEDA, action, old, n);
    return true;
}

// Opens or closes a branch. Returns true if the node ends up in, or already was in, the wanted
// state, and false if there is nothing to open, the owner refuses, or the node disappears.
bool Expand(Tree& t, Node* n, UINT code, bool user) {
    if (!n) return false;
    UINT action = code & TVE_ACTIONMASK;
    bool expanded = n->state & TVIS_EXPANDED;
    if (action == TVE_TOGGLE) action = expanded ? TVE_COLLAPSE : TVE_EXPAND;
    if (action == TVE_EXPAND) {
        if (expanded) return true;
        if (!HasChildren(t, n)) return false;
    } else if (action == TVE_COLLAPSE) {
        // Collapsing a closed node is already done, but with TVE_COLLAPSERESET its children still
        // have to be deleted.
        if (!expanded && !(code & TVE_COLLAPSERESET)) return true;
    } else {
        return false;
    }
    HWND hwnd = t.hwnd;
    // User actions notify every time. An expansion by the program notifies until the node has been
    // expanded once, which gives the owner its chance to insert children on demand.
    bool notify = user || (action == TVE_EXPAND && !(n->state & TVIS_EXPANDEDONCE));
    if (notify && NotifyTree(t, TVN_ITEMEXPANDINGA, action, nullptr, n)) return false;
    if (Get(hwnd) != &t || !t.live.count(n)) return false;
    if (t.edit) EndEdit(t, true);
    if (action == TVE_EXPAND) {
        n->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
    } else {
        n->state &= ~UINT(TVIS_EXPANDED);
        // The caret may not stay hidden inside a collapsed branch.
        if (t.caret && t.caret != n && Contains(n, t.caret)) SelectCaret(t, n, TVC_UNKNOWN);
        if (code & TVE_COLLAPSERESET) {
            while (n->first) SendMessageA(hwnd, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(H(n->first)));
            // With the children gone, the next expansion must notify again so that the owner can
            // refill the branch.
            n->state &= ~UINT(TVIS_EXPANDEDONCE);
        }
    }
    t.rowsDirty = true;
    UpdateScrollBars(t);
    Invalidate(t);
    if (notify) NotifyTree(t, TVN_ITEMEXPANDEDA, action, nullptr, n);
    return true;
}

namespace {

// Builds a node, links it among its siblings and returns it, or returns null for a missing record
// or an unknown parent.
Node* Insert(Tree& t, const TVINSERTSTRUCTA* ins) {
    if (!ins) return nullptr;
    Node* parent = &t.root;
    // A null parent or TVI_ROOT means the hidden root node, which is part of the tree structure
    // but not of the live set.
    if (ins->hParent && ins->hParent != TVI_ROOT) {
        parent = Lookup(t, ins->hParent);
        if (!parent) return nullptr;
    }
    auto* n = new Node();
    const TVITEMA& it = ins->item;
    if (it.mask & TVIF_TEXT) n->callbackText = it.pszText == LPSTR_TEXTCALLBACKA, n->text = TextFrom(it.pszText);
    if (it.mask & TVIF_IMAGE) n->image = it.iImage;
    if (it.mask & TVIF_SELECTEDIMAGE) n->selImage = it.iSelectedImage;
    if (it.mask & TVIF_PARAM) n->lParam = it.lParam;
    if (it.mask & TVIF_CHILDREN) n->children = it.cChildren;
    // The selected bit is dropped because it has to follow the caret, which SelectCaret moves
    // together with the bit.
    if (it.mask & TVIF_STATE) n->state = it.state & it.stateMask & ~UINT(TVIS_SELECTED);
    // State image 1 is the unchecked box, so new items start unchecked unless the caller gave them
    // a state image.
    if ((t.style & TVS_CHECKBOXES) && !(n->state & TVIS_STATEIMAGEMASK)) n->state |= INDEXTOSTATEIMAGEMASK(1);
    n->parent = parent;
    n->level = parent->level + 1;
    // Find the sibling to follow (null: first).
    Node* after = parent->last;
    if (ins->hInsertAfter == TVI_FIRST) {
        after = nullptr;
    } else if (ins->hInsertAfter == TVI_SORT) {
        after = nullptr;
        // Stops at the first sibling that compares greater, so equal texts keep insertion order
        // and the siblings are expected to be sorted already. Inserting "b" between "a" and "c"
        // stops at "c" and follows "a".
        for (Node* s = parent->first; s; s = s->next) {
            if (lstrcmpiA(NodeText(t, s).c_str(), n->text.c_str()) > 0) break;
            after = s;
        }
    } else if (ins->hInsertAfter != TVI_LAST) {
        Node* s = Lookup(t, ins->hInsertAfter);
        // An unknown sibling, or one under another parent, is ignored and the node goes last.
        if (s && s->parent == parent) after = s;
    }
    n->prev = after;
    n->next = after ? after->next : parent->first;
    if (n->prev) n->prev->next = n;
    else parent->first = n;
    if (n->next) n->next->prev = n;
    else parent->last = n;
    t.live.insert(n);
    // Children of a collapsed parent have no rows, so adding one leaves the row list valid.
    if (parent == &t.root || (parent->state & TVIS_EXPANDED)) t.rowsDirty = true;
    UpdateScrollBars(t);
    if (parent == &t.root || (parent->state & TVIS_EXPANDED) || !parent->next) Invalidate(t);
    else InvalidateNode(t, parent);
    return n;
}

// Takes n out of its sibling list but leaves its own parent and sibling pointers as they were. The
// caller sees to marking the rows dirty.
void Unlink(Node* n) {
    Node* p = n->parent;
    if (n->prev) n->prev->next = n->next;
    else p->first = n->next;
    if (n->next) n->next->prev = n->prev;
    else p->last = n->prev;
}

void Free(Tree& t, Node* n) {
    // The tree's own pointers to the node are cleared before the owner is told, so queries made
    // from its handler do not return the dying item as caret or drop target.
    if (t.caret == n) t.caret = nullptr;
    if (t.dropHi == n) t.dropHi = nullptr;
    if (t.pressNode == n) t.pressNode = nullptr, t.pressTracking = false;
    // Sent while the node is still live, so the owner can use the handle and lParam to release
    // what it attached to the item.
    NotifyTree(t, TVN_DELETEITEMA, 0, n, nullptr);
    t.live.erase(n);
    delete n;
}

// Notifies and frees an unlinked subtree, children before their parent, without recursion so
// that a deep tree cannot exhaust the stack.
void Destroy(Tree& t, Node* top) {
    // The caller must have unlinked top already. For A with children B and C, where C holds D, the
    // order is B, D, C, A.
    Node* n = top;
    for (;;) {
        while (n->first) n = n->first;
        Node* parent = n == top ? nullptr : n->parent;
        if (parent) Unlink(n);
        Free(t, n);
        if (!parent) return;
        n = parent;
    }
}

// Deletes one subtree, or all items for a null handle or TVI_ROOT. Returns false for an unknown
// handle, or if the owner destroyed the tree or the item during a notification.
bool Delete(Tree& t, HTREEITEM h) {
    HWND hwnd = t.hwnd;
    if (t.edit) EndEdit(t, false);
    if (Get(hwnd) != &t) return false;
    if (!h || h == TVI_ROOT) {
        t.caret = nullptr;
        // Takes the first item afresh each round, because the owner's handlers may change the list
        // in between.
        while (t.root.first) {
            Node* c = t.root.first;
            Unlink(c);
            Destroy(t, c);
        }
        t.top = t.scrollX = 0;
    } else {
        Node* n = Lookup(t, h);
        if (!n) return false;
        if (t.caret && Contains(n, t.caret)) {
            // The caret leaves the doomed branch first: to the next sibling, else the previous
            // one, else the parent, else nowhere.
            Node* next = n->next ? n->next : n->prev ? n->prev : n->parent != &t.root ? n->parent : nullptr;
            // A refusal cannot keep the caret on an item that is about to be freed, so it is
            // cleared without the owner's consent.
            if (!SelectCaret(t, next, TVC_UNKNOWN) && t.live.count(t.caret) && Contains(n, t.caret)) {
                t.caret->state &= ~UINT(TVIS_SELECTED);
                t.caret = nullptr;
            }
            if (Get(hwnd) != &t || !t.live.count(n)) return false;
        }
        // Must precede Destroy, which does not unlink the top node itself.
        Unlink(n);
        Destroy(t, n);
    }
    t.rowsDirty = true;
    UpdateScrollBars(t);
    SetTop(t, t.top);
    Invalidate(t);
    return true;
}

bool GetItem(Tree& t, TVITEMA* it) {
    if (!it) return false;
    Node* n = Lookup(t, it->hItem);
    if (!n) return false;
    if (it->mask & TVIF_TEXT) CopyOut(NodeText(t, n), it->pszText, it->cchTextMax);
    // Fetching a callback text may have run owner code that deleted the item.
    if (!t.live.count(n)) return false;
    // Images are returned as stored, so a callback field comes back as I_IMAGECALLBACK without
    // asking the owner.
    if (it->mask & TVIF_IMAGE) it->iImage = n->image;
    if (it->mask & TVIF_SELECTEDIMAGE) it->iSelectedImage = n->selImage;
    if (it->mask & TVIF_STATE) it->state = n->state & it->stateMask;
    if (it->mask & TVIF_PARAM) it->lParam = n->lParam;
    // Existing children report 1 whatever count was declared; otherwise the declared value is
    // returned, which may be I_CHILDRENCALLBACK.
    if (it->mask & TVIF_CHILDREN) it->cChildren = n->first ? 1 : n->children;
    return true;
}

bool SetItem(Tree& t, const TVITEMA* it) {
    if (!it) return false;
    Node* n = Lookup(t, it->hItem);
    if (!n) return false;
    // Resetting textWidth makes the new text be measured when its label is next needed.
    if (it->mask & TVIF_TEXT) n->callbackText = it->pszText == LPSTR_TEXTCALLBACKA, n->text = TextFrom(it->pszText), n->textWidth = -1;
    if (it->mask & TVIF_IMAGE) n->image = it->iImage;
    if (it->mask & TVIF_SELECTEDIMAGE) n->selImage = it->iSelectedImage;
    if (it->mask & TVIF_PARAM) n->lParam = it->lParam;
    if (it->mask & TVIF_CHILDREN) n->children = it->cChildren;
    if (it->mask & TVIF_STATE) {
        UINT old = n->state;
        // Bits outside stateMask are kept: state 0x22 with mask 0x20 and new value 0 becomes 0x02.
        n->state = (old & ~it->stateMask) | (it->state & it->stateMask);
        // Changing the expanded bit this way alters the rows but sends no expansion notifications.
        if ((old ^ n->state) & TVIS_EXPANDED) t.rowsDirty = true, Invalidate(t);
    }
    InvalidateNode(t, n);
    return true;
}

Node* NextOf(Tree& t, UINT code, HTREEITEM h) {
    Node* n = Lookup(t, h);
    // Brings the row list up to date before the relations that index into it.
    Rows(t);
    switch (code) {
        case TVGN_ROOT: return t.root.first;
        case TVGN_CARET: return t.caret;
        case TVGN_DROPHILITE: return t.dropHi;
        case TVGN_FIRSTVISIBLE: return t.top < int(t.rows.size()) ? t.rows[size_t(t.top)] : nullptr;
        // "Visible" here means having a row, so this is the last row of the whole tree even when
        // it is scrolled out of view.
        case TVGN_LASTVISIBLE: return t.rows.empty() ? nullptr : t.rows.back();
        case TVGN_CHILD:
            if (!h || h == TVI_ROOT) return t.root.first;
            return n ? n->first : nullptr;
        default: break;
    }
    if (!n) return nullptr;
    switch (code) {
        case TVGN_NEXT: return n->next;
        case TVGN_PREVIOUS: return n->prev;
        // The hidden root is not handed out; items at the top level have no parent for the caller.
        case TVGN_PARENT: return n->parent == &t.root ? nullptr : n->parent;
        case TVGN_NEXTVISIBLE: {
            int r = RowOf(t, n);
            // An item in a collapsed branch has row -1 and therefore no visible neighbours.
            return r >= 0 && r + 1 < int(t.rows.size()) ? t.rows[size_t(r) + 1] : nullptr;
        }
        case TVGN_PREVIOUSVISIBLE: {
            int r = RowOf(t, n);
            return r > 0 ? t.rows[size_t(r) - 1] : nullptr;
        }
        default: return nullptr;
    }
}

void SortChildren(Tree& t, Node* parent, const std::function<bool(Node*, Node*)>& less, bool recurse) {
    std::vector<Node*> kids;
    for (Node* c = parent->first; c; c = c->next) kids.push_back(c);
    // A stable sort leaves items that compare equal in their present order. less must be a
    // consistent strict ordering, as the standard sort requires.
    std::stable_sort(kids.begin(), kids.end(), less);
    parent->first = kids.empty() ? nullptr : kids.front();
    parent->last = kids.empty() ? nullptr : kids.back();
    for (size_t k = 0; k < kids.size(); ++k) {
        // Nodes stay where they are in memory and just their links are rewritten, so item handles
        // remain valid after sorting.
        kids[k]->prev = k ? kids[k - 1] : nullptr;
        kids[k]->next = k + 1 < kids.size() ? kids[k + 1] : nullptr;
    }
    if (recurse)
        for (Node* c : kids) SortChildren(t, c, less, true);
    t.rowsDirty = true;
}

// Passing null removes the highlight. At most one node carries it through this path, since the old
// one loses the bit first.
void SetDropHighlight(Tree& t, Node* n) {
    if (t.dropHi == n) return;
    if (t.dropHi) t.dropHi->state &= ~UINT(TVIS_DROPHILITED), InvalidateNode(t, t.dropHi);
    t.dropHi = n;
    if (n) n->state |= TVIS_DROPHILITED, InvalidateNode(t, n);
}

LRESULT TreeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Tree* t = Get(hwnd);
    if (msg == WM_NCCREATE) {
        t = new Tree();
        t->hwnd = hwnd;
        t->style = DWORD(GetWindowLongPtrA(hwnd, GWL_STYLE));
        SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(t));
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    // Before WM_NCCREATE and after WM_NCDESTROY there is no tree, and messages get default
    // handling.
    if (!t) return DefWindowProcA(hwnd, msg, wParam, lParam);
    const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (msg) {
        case WM_CREATE: t->itemHeight = RowHeightFor(nullptr); return 0;
        // Items are deleted while the window still exists, so the owner gets TVN_DELETEITEM for
        // each of them; WM_NCDESTROY then frees the emptied tree.
        case WM_DESTROY: Delete(*t, TVI_ROOT); return 0;
        case WM_NCDESTROY:
            // The slot is cleared before the delete so that Get does not return a freed tree.
            SetWindowLongPtrA(hwnd, 0, 0);
            delete t;
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            Paint(*t, dc, ps.rcPaint);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND: return 1;
        case WM_SIZE:
            UpdateScrollBars(*t);
            // A taller window shows more rows, so top may have to drop: with 100 rows and top 80,
            // a page growing from 20 to 30 gives 70.
            SetTop(*t, t->top);
            return 0;
        case WM_SETREDRAW:
            t->redraw = wParam != 0;
            // Scroll bar updates and repaints were skipped while redraw was off and are made up
            // for here in one go.
            if (t->redraw) UpdateScrollBars(*t), InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_STYLECHANGED:
            if (wParam == WPARAM(GWL_STYLE)) t->style = DWORD(GetWindowLongPtrA(hwnd, GWL_STYLE)), Invalidate(*t);
            return 0;
        case WM_SETFONT:
            t->font = reinterpret_cast<HFONT>(wParam);
            if (!t->customHeight) t->itemHeight = RowHeightFor(t->font);
            // Cached label widths belong to the old font, including those of nodes that have no
            // row at present.
            for (Node* n : t->live) n->textWidth = -1;
            UpdateScrollBars(*t);
            if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(t->font);
        case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_SETFOCUS:
            t->focused = true;
            InvalidateNode(*t, t->caret);
            SendSimpleNotify(hwnd, NM_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            t->focused = false;
            InvalidateNode(*t, t->caret);
            SendSimpleNotify(hwnd, NM_KILLFOCUS);
            return 0;
        case WM_LBUTTONDOWN: OnButtonDown(*t, pt, wParam, false, false); return 0;
        case WM_LBUTTONDBLCLK: OnButtonDown(*t, pt, wParam, false, true); return 0;
        case WM_RBUTTONDOWN: OnButtonDown(*t, pt, wParam, true, false); return 0;
        case WM_MOUSEMOVE: OnMouseMove(*t, pt); return 0;
        case WM_LBUTTONUP: OnButtonUp(*t, pt, false); return 0;
        case WM_RBUTTONUP: OnButtonUp(*t, pt, true); return 0;
        case WM_CAPTURECHANGED:
            if (reinterpret_cast<HWND>(lParam) != hwnd) CancelMouse(*t);
            return 0;
        case WM_TIMER:
            if (wParam == 1) {
                // The timer is used as a one-shot. editPending may have been cleared since it was
                // started, in which case no edit begins.
                KillTimer(hwnd, 1);
                if (t->editPending) t->editPending = false, BeginEdit(*t, t->caret);
                return 0;
            }
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        case WM_KEYDOWN: OnKeyDown(*t, UINT(wParam)); return 0;
        case WM_CHAR: OnChar(*t, char(wParam)); return 0;
        case WM_VSCROLL:
        case WM_HSCROLL: OnScroll(*t, msg == WM_VSCROLL, LOWORD(wParam)); return 0;
        // One wheel notch of 120 scrolls 3 rows: turning up lowers top by 3, and a delta of -240
        // raises it by 6.
        case WM_MOUSEWHEEL: SetTop(*t, t->top - GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA * 3); return 0;
        case WM_COMMAND: return 0;
        case kLabelEditDone: EndEdit(*t, wParam != 0); return 0;

        case TVM_INSERTITEMA: return reinterpret_cast<LRESULT>(H(Insert(*t, reinterpret_cast<const TVINSERTSTRUCTA*>(lParam))));
        case TVM_DELETEITEM: return Delete(*t, reinterpret_cast<HTREEITEM>(lParam));
        case TVM_EXPAND: return Expand(*t, Lookup(*t, reinterpret_cast<HTREEITEM>(lParam)), UINT(wParam), false);
        case TVM_GETITEMRECT: {
            auto* r = reinterpret_cast<RECT*>(lParam);
            if (!r) return FALSE;
            HTREEITEM h;
            // The caller passes the item handle in the first bytes of the rectangle that receives
            // the answer, so it has to be copied out before the result is written.
            memcpy(&h, r, sizeof h);
            Node* n = Lookup(*t, h);
            if (!n || RowOf(*t, n) < 0) return FALSE;
            *r = wParam ? LabelRect(*t, n) : RowRect(*t, n);
            return TRUE;
        }
        case TVM_GETCOUNT: return LRESULT(t->live.size());
        case TVM_GETINDENT: return t->indent;
        case TVM_SETINDENT:
            t->indent = std::clamp(int(wParam), 8, 200);
            Invalidate(*t);
            return 0;
        case TVM_GETIMAGELIST: return wParam <= 2 ? reinterpret_cast<LRESULT>(t->images[wParam]) : 0;
        case TVM_SETIMAGELIST: {
            // There are three slots, 0 to 2, and a higher index would reach past the array.
            if (wParam > 2) return 0;
            void* old = t->images[wParam];
            t->images[wParam] = reinterpret_cast<void*>(lParam);
            int cx, cy;
            ImageSize(t->images[TVSIL_NORMAL], &cx, &cy);
            // Rows grow to fit the images plus one pixel, unless the program has set a height of
            // its own.
            if (!t->customHeight) t->itemHeight = std::max(RowHeightFor(t->font), cy + 1);
            UpdateScrollBars(*t);
            Invalidate(*t);
            return reinterpret_cast<LRESULT>(old);
        }
        case TVM_GETNEXTITEM: return reinterpret_cast<LRESULT>(H(NextOf(*t, UINT(wParam), reinterpret_cast<HTREEITEM>(lParam))));
        case TVM_SELECTITEM: {
            auto h = reinterpret_cast<HTREEITEM>(lParam);
            Node* n = Lookup(*t, h);
            // A null handle is valid and clears the caret or the drop highlight; a handle that is
            // not null but unknown fails.
            if (h && !n) return FALSE;
            switch (wParam) {
                case TVGN_CARET: return SelectCaret(*t, n, TVC_UNKNOWN);
                case TVGN_DROPHILITE: SetDropHighlight(*t, n); return TRUE;
                case TVGN_FIRSTVISIBLE:
                    if (!n) return FALSE;
                    EnsureVisible(*t, n);
                    // EnsureVisible has opened the ancestors, so the item has a row unless the
                    // owner refused. SetTop limits the result, so an item near the end may not
                    // reach the top line.
                    SetTop(*t, RowOf(*t, n));
                    return TRUE;
                default: return FALSE;
            }
        }
        case TVM_GETITEMA: return GetItem(*t, reinterpret_cast<TVITEMA*>(lParam));
        case TVM_SETITEMA: return SetItem(*t, reinterpret_cast<const TVITEMA*>(lParam));
        case TVM_EDITLABELA: return reinterpret_cast<LRESULT>(BeginEdit(*t, Lookup(*t, reinterpret_cast<HTREEITEM>(lParam))));
        case TVM_GETEDITCONTROL: return reinterpret_cast<LRESULT>(t->edit);
        case TVM_ENDEDITLABELNOW:
            if (!t->edit) return FALSE;
            // A non-zero wParam asks for the edit to be cancelled, hence the inversion.
            EndEdit(*t, wParam == 0);
            return TRUE;
        case TVM_GETVISIBLECOUNT: return RowsPerPage(*t);
        case TVM_HITTEST: {
            auto* hi = reinterpret_cast<TVHITTESTINFO*>(lParam);
            if (!hi) return 0;
            hi->hItem = H(HitTest(*t, hi->pt, &hi->flags));
            if (!(hi->flags & (TVHT_ONITEM | TVHT_ONITEMBUTTON | TVHT_ONITEMINDENT | TVHT_ONITEMRIGHT))) hi->hItem = nullptr;
            return reinterpret_cast<LRESULT>(hi->hItem);
        }
        case TVM_CREATEDRAGIMAGE: return 0;
        case TVM_SORTCHILDREN:
        case TVM_SORTCHILDRENCB: {
            Node* parent = &t->root;
            PFNTVCOMPARE cmp = nullptr;
            LPARAM data = 0;
            HTREEITEM h = reinterpret_cast<HTREEITEM>(lParam);
            if (msg == TVM_SORTCHILDRENCB) {
                auto* sc = reinterpret_cast<const TVSORTCB*>(lParam);
                if (!sc || !sc->lpfnCompare) return FALSE;
                h = sc->hParent, cmp = sc->lpfnCompare, data = sc->lParam;
            }
            // The assignment in the condition is intended: parent stays at the hidden root for a
            // null handle or TVI_ROOT and is looked up otherwise.
            if (h && h != TVI_ROOT && !(parent = Lookup(*t, h))) return FALSE;
            // The program's callback compares the lParam values of the items, and this form sorts
            // direct children only.
            if (cmp)
                SortChildren(*t, parent, [&](Node* a, Node* b) { return cmp(a->lParam, b->lParam, data) < 0; }, false);
            else
                SortChildren(*t, parent, [&](Node* a, Node* b) { return lstrcmpiA(a->text.c_str(), b->text.c_str()) < 0; },
                             msg == TVM_SORTCHILDREN && wParam);
            Invalidate(*t);
            return TRUE;
        }
        case TVM_ENSUREVISIBLE: {
            Node* n = Lookup(*t, reinterpret_cast<HTREEITEM>(lParam));
            if (!n) return FALSE;
            EnsureVisible(*t, n);
            return TRUE;
        }
        case TVM_SETITEMHEIGHT: {
            int old = t->itemHeight;
            // The low word is signed, so -1 arrives as a negative height; zero and negative values
            // go back to the height derived from the font.
            int h = int(short(LOWORD(wParam)));
            t->customHeight = h > 0;
            t->itemHeight = h > 0 ? h : RowHeightFor(t->font);
            UpdateScrollBars(*t);
            Invalidate(*t);
            return old;
        }
        case TVM_GETITEMHEIGHT: return t->itemHeight;
        case TVM_GETITEMSTATE: {
            Node* n = Lookup(*t, reinterpret_cast<HTREEITEM>(wParam));
            return n ? LRESULT(n->state & UINT(lParam)) : 0;
        }
        default: return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

}  // namespace kwplat::views::tv

namespace kwplat::views {

void RegisterTreeViewClass() {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    // CS_DBLCLKS is needed to receive WM_LBUTTONDBLCLK. CS_GLOBALCLASS lets other modules of the
    // process create the control by name.
    wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
    wc.lpfnWndProc = tv::TreeProc;
    // Holds the Tree pointer that Get reads at offset 0.
    wc.cbWndExtra = sizeof(void*);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = WC_TREEVIEWA;
    RegisterClassExA(&wc);
}

}  // namespace kwplat::views
