// Private state of the tree view ("SysTreeView32"), shared by its units: the node store and
// messages (cc_treeview.cpp), mouse, keys and label editing (cc_treeview_input.cpp) and
// painting (cc_treeview_draw.cpp). Nodes are linked siblings under their parent; the rows on
// screen are a vector of the expanded nodes, rebuilt once after a batch of changes, so row
// lookups and hit tests are constant time. Handles given out are checked against the live set.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "platform/src/cc_views_internal.h"

namespace kwplat::views::tv {

struct Node {
    Node* parent = nullptr;
    Node* first = nullptr;
    Node* last = nullptr;
    Node* next = nullptr;
    Node* prev = nullptr;
    std::string text;
    bool callbackText = false;
    int image = 0, selImage = 0;  // I_IMAGECALLBACK: asked with TVN_GETDISPINFO
    UINT state = 0;
    LPARAM lParam = 0;
    int children = 0;  // cChildren as the caller gave it (I_CHILDRENCALLBACK: ask)
    int level = -1;    // 0 for top items
    int row = -1;      // index in the visible rows when rowGen matches
    unsigned rowGen = 0;
    int textWidth = -1;  // measured label width, -1 unknown
};

struct Tree {
    HWND hwnd = nullptr;
    DWORD style = 0;
    Node root;
    std::unordered_set<Node*> live;
    std::vector<Node*> rows;  // expanded nodes in display order
    bool rowsDirty = true;
    unsigned gen = 1;
    Node* caret = nullptr;
    Node* dropHi = nullptr;
    int top = 0;
    int scrollX = 0;
    int indent = 19;
    int itemHeight = 16;
    bool customHeight = false;
    HFONT font = nullptr;
    void* images[3] = {nullptr, nullptr, nullptr};
    bool focused = false;
    bool redraw = true;
    bool updatingBars = false;
    HWND edit = nullptr;
    Node* editNode = nullptr;
    Node* pressNode = nullptr;
    bool pressRight = false;
    bool pressTracking = false;
    bool editPending = false;
    POINT pressPoint{0, 0};
    std::string typed;
    DWORD typedAt = 0;
};

Tree* Get(HWND hwnd);
inline HTREEITEM H(Node* n) { return reinterpret_cast<HTREEITEM>(n); }
// The node of a handle the caller gave; null unless it is alive (TVI_ROOT and null: none).
Node* Lookup(Tree& t, HTREEITEM h);

// ---- Store and notifications (cc_treeview.cpp) ----
void Rows(Tree& t);  // rebuilds the visible rows when needed
int RowOf(Tree& t, Node* n);  // -1 when not visible
bool HasChildren(Tree& t, Node* n);
std::string NodeText(Tree& t, Node* n);
int NodeImage(Tree& t, Node* n, bool selected);
LRESULT NotifyTree(Tree& t, UINT code, UINT action, Node* oldNode, Node* newNode, POINT pt = POINT{0, 0});
// Expands, collapses or toggles; `user` sends the notifications every time.
bool Expand(Tree& t, Node* n, UINT code, bool user);
bool SelectCaret(Tree& t, Node* n, UINT action);
void Invalidate(Tree& t);
void InvalidateNode(Tree& t, Node* n);

// ---- Geometry (cc_treeview.cpp) ----
int RowsPerPage(Tree& t);
int ItemX(Tree& t, Node* n);  // left of the state image (or icon) in client coordinates
int StateWidth(Tree& t);
int ImageWidth(Tree& t);
RECT LabelRect(Tree& t, Node* n);
RECT RowRect(Tree& t, Node* n);
Node* HitTest(Tree& t, POINT p, UINT* flags);
void SetTop(Tree& t, int top);
void SetScrollX(Tree& t, int x);
void EnsureVisible(Tree& t, Node* n);
void UpdateScrollBars(Tree& t);

// ---- Input and editing (cc_treeview_input.cpp) ----
void OnButtonDown(Tree& t, POINT p, WPARAM keys, bool right, bool dbl);
void OnMouseMove(Tree& t, POINT p);
void OnButtonUp(Tree& t, POINT p, bool right);
void OnKeyDown(Tree& t, UINT vk);
void OnChar(Tree& t, char c);
void OnScroll(Tree& t, bool vertical, int code);
void CancelMouse(Tree& t);
HWND BeginEdit(Tree& t, Node* n);
void EndEdit(Tree& t, bool keep);

// ---- Painting (cc_treeview_draw.cpp) ----
void Paint(Tree& t, HDC dc, const RECT& update);

}  // namespace kwplat::views::tv
