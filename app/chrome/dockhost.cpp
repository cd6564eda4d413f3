// The dock host: the container pane of the frame's bottom dock area. Docked panes sit in groups
// laid out left to right with 7-pixel splitters; a group of several panes shows a tab strip at
// its bottom and one visible pane; a maximised group takes all room but its neighbours' least.
// Groups and tabs are rebuilt from each pane's stored position word. UI thread; a few groups.
#include <algorithm>
#include <cstring>
#include <new>

#include "app/chrome/chromeshell.h"
#include "app/chrome/dock.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/uilook.h"
#include "platform/gdi.h"

namespace {

// Layout adds this gap after each group, and SplitterAt and Paint measure from the same right
// edge, so a splitter is drawn and caught where the layout left room for it.
constexpr int kGroupSplitter = 7;
// Floor for a group's own width, from a stored pane or from dragging a splitter, and also the
// strip that each neighbour of a maximised group keeps.
constexpr int kMinGroupWidth = 24;
// The narrowest a group is laid out when others crowd it: its pane stays usable.
constexpr int kUsableGroupWidth = 160;
// Added to the x of a drop before it is tested against the groups: a drop at 80 is tested at 108
// and joins a group spanning 107 to 300.
constexpr int kDropShift = 28;
constexpr int kDragAnswerSelected = 15;
constexpr int kTabPadding = 12;

// One column of the host. The order of tabs is the order of the strip, and visible is one of them.
// The panes are only pointed to; a group is erased as soon as its last tab leaves, so no group
// stays empty.
struct Group {
    std::vector<PaneRecord*> tabs;
    PaneRecord* visible = nullptr;
    RECT rect{};
    RECT remembered{};
    // The wanted width, not the one on screen. Layout may give less when groups crowd each other,
    // but does not write that back, so the group regains its width when the room returns.
    int width = 0;
    int storedIndex = -1;  // the group index of the stored rows that built it
    int storedLeft = 0;
    bool maximized = false;
};

// The state behind one host pane, allocated in HostCreate and freed in HostDestroy. dragSplitter
// is an index into groups and can outlive a change of the vector, so it is checked against the
// size before use.
struct HostData {
    std::vector<Group> groups;
    int dragSplitter = -1;  // the group left of the splitter being dragged
    int dragStartX = 0;
    int dragStartWidth = 0;
    PaneRecord* dragTab = nullptr;  // the tab held down: dragging it along the strip reorders
};

// The host's extra bytes hold just this pointer. HostDestroy sets it to null, after which the
// DockHost functions find no data and do nothing.
HostData* Data(PaneRecord* host) {
    return host ? *static_cast<HostData**>(Pane_Extra(host)) : nullptr;
}

// TabRects places the strip with this height and Layout keeps the visible pane above it, so both
// must use the same figure. Without a font size it is 13 + 7 = 20.
int TabStripHeight() {
    const SIZE* s = KwGetUIFontSize(104);
    return (s ? s->cy : 13) + 7;
}

// Compares pointers without reading the pane, so a null or an already removed pane simply gives
// -1.
int FindGroup(HostData* h, PaneRecord* pane) {
    for (size_t g = 0; g < h->groups.size(); ++g)
        for (PaneRecord* p : h->groups[g].tabs)
            if (p == pane) return static_cast<int>(g);
    return -1;
}

// The tabs of a group's strip in host client coordinates.
std::vector<RECT> TabRects(const Group& g) {
    std::vector<RECT> rects;
    // A lone pane has no strip, so it can be neither hit nor dragged by a tab here.
    if (g.tabs.size() < 2) return rects;
    HFONT font = KwGetUIFont(104);
    int x = g.rect.left + 2;
    const int top = g.rect.bottom - TabStripHeight();
    for (PaneRecord* p : g.tabs) {
        char text[128] = "";
        if (p->window) GetWindowTextA(p->window, text, sizeof text);
        SIZE size{40, 0};
        KwGetTextExtent(font, text, static_cast<int>(std::strlen(text)), &size);
        // Text 50 wide gives a tab of 62; text 20 wide would give 32 and is raised to 40, so a
        // pane with a short or empty title can still be clicked.
        const int w = std::max<int>(size.cx + kTabPadding, 40);
        rects.push_back(RECT{x, top, x + w, g.rect.bottom});
        x += w;
    }
    return rects;
}

// The pane of the tab under a host client point.
PaneRecord* TabAt(HostData* h, POINT p) {
    for (Group& g : h->groups) {
        const std::vector<RECT> rects = TabRects(g);
        for (size_t i = 0; i < rects.size(); ++i)
            if (PtInRect(&rects[i], p)) return g.tabs[i];
    }
    return nullptr;
}

// Gives the index of the group to the left of the splitter; the last group has none. Only x
// counts: with a right edge at 200, 200 to 206 hit and 207 belongs to the next group. As y is
// ignored, a button press tests the tabs first.
int SplitterAt(HostData* h, int x) {
    for (size_t g = 0; g + 1 < h->groups.size(); ++g)
        if (x >= h->groups[g].rect.right && x < h->groups[g].rect.right + kGroupSplitter) return static_cast<int>(g);
    return -1;
}

void Paint(PaneRecord* host, HWND window) {
    HostData* h = Data(host);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT rc;
    GetClientRect(window, &rc);
    FillRect(dc, &rc, GetSysColorBrush(h->groups.empty() ? COLOR_APPWORKSPACE : COLOR_BTNFACE));
    DrawEdge(dc, &rc, EDGE_SUNKEN, BF_RECT);
    HFONT font = KwGetUIFont(104);
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    for (size_t g = 0; g < h->groups.size(); ++g) {
        const Group& group = h->groups[g];
        if (g + 1 < h->groups.size()) {
            // One pixel is left free on either side, so the raised bar is 5 wide within the gap of
            // 7.
            RECT split{group.rect.right + 1, group.rect.top, group.rect.right + kGroupSplitter - 1, group.rect.bottom};
            DrawEdge(dc, &split, EDGE_RAISED, BF_RECT);
        }
        const std::vector<RECT> tabs = TabRects(group);
        for (size_t i = 0; i < tabs.size(); ++i) {
            RECT t = tabs[i];
            const bool selected = group.tabs[i] == group.visible;
            // Unselected tabs end two pixels higher, and no tab gets a top edge, so the selected
            // one looks joined to the pane above it.
            if (!selected) t.bottom -= 2;
            FillRect(dc, &t, GetSysColorBrush(selected ? COLOR_WINDOW : COLOR_BTNFACE));
            DrawEdge(dc, &t, BDR_RAISEDOUTER, BF_LEFT | BF_BOTTOM | BF_RIGHT);
            char text[128] = "";
            if (group.tabs[i]->window) GetWindowTextA(group.tabs[i]->window, text, sizeof text);
            SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
            DrawTextA(dc, text, -1, &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
        }
    }
    SelectObject(dc, oldFont);
    EndPaint(window, &ps);
}

// Hides the other tabs but does not show the visible one: the caller does that after the layout,
// when the window has its new place.
void ShowOnly(Group& g) {
    for (PaneRecord* p : g.tabs)
        if (p->window && p != g.visible) ShowWindow(p->window, SW_HIDE);
}

// The point comes in screen coordinates. Code 0 asks about the place: off the tabs the answer is
// the "no" cursor, over a tab that pane is brought to the front. Codes 2 and 3 go on to the pane
// of the tab, with the screen point unchanged.
LRESULT HostDrag(PaneRecord* host, OpenList* list, int x, int y, int code) {
    HostData* h = Data(host);
    if (!h || !host->window) return 0;
    POINT p{x, y};
    ScreenToClient(host->window, &p);
    PaneRecord* pane = TabAt(h, p);
    if (code == 0) {
        if (!pane) return reinterpret_cast<LRESULT>(IDC_NO);
        // Selecting also lays out the host and moves the focus, so it is skipped when the tab
        // already shows.
        if (DockHost_VisiblePane(host, DockHost_GroupOf(host, pane)) != pane) DockHost_SelectTab(host, pane);
        return kDragAnswerSelected;
    }
    if ((code == 2 || code == 3) && pane && pane->descriptor && pane->descriptor->drag)
        return pane->descriptor->drag(pane, list, x, y, code);
    return 0;
}


// A held tab moved over another tab of its group takes that tab's place in the strip.
void MoveTabTo(PaneRecord* host, PaneRecord* tab, POINT p) {
    HostData* h = Data(host);
    PaneRecord* under = TabAt(h, p);
    const int g = FindGroup(h, tab);
    // Tabs are reordered within their own group only. A held pane that has meanwhile left the host
    // is not found and ends here, before anything reads it.
    if (!under || under == tab || g < 0 || FindGroup(h, under) != g) return;
    std::vector<PaneRecord*>& tabs = h->groups[static_cast<size_t>(g)].tabs;
    // Both places are taken before the erase. With A, B, C and A held over C, "to" is 2; after the
    // erase, inserting at 2 gives B, C, A. Held the other way, C over A goes to 0 and gives C, A,
    // B.
    const auto to = std::find(tabs.begin(), tabs.end(), under) - tabs.begin();
    const auto from = std::find(tabs.begin(), tabs.end(), tab) - tabs.begin();
    tabs.erase(std::find(tabs.begin(), tabs.end(), tab));
    tabs.insert(tabs.begin() + to, tab);
    // Tabs of different widths: a move that leaves the mouse off the held tab would swap back
    // on the next move, so it is not made.
    if (TabAt(h, p) != tab) {
        // With a strip starting at 0, a tab 40 wide dragged to 50 over a neighbour 100 wide would
        // land at 100 to 140, away from the mouse, so the move is refused. With the widths
        // exchanged, a mouse at 105 would be on the moved tab at 40 to 140.
        tabs.erase(tabs.begin() + to);
        tabs.insert(std::find(tabs.begin(), tabs.end(), under) + (from > to ? 1 : 0), tab);
        return;
    }
    InvalidateRect(host->window, nullptr, TRUE);
}

LRESULT HostProc(PaneRecord* host, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND window = host->window;
    HostData* h = Data(host);
    switch (message) {
        case WM_PAINT:
            Paint(host, window);
            return 0;
        case WM_ERASEBKGND:
            // Paint fills the whole client area itself; erasing first would only make it flicker.
            return 1;
        case WM_SIZE:
            DockHost_Layout(host);
            return 0;
        case WM_SETCURSOR:
            // Child windows pass this message up to their parent, so the test on wParam keeps the
            // host from replacing the cursor of a pane.
            if (LOWORD(lParam) == HTCLIENT && reinterpret_cast<HWND>(wParam) == window) {
                POINT p;
                GetCursorPos(&p);
                ScreenToClient(window, &p);
                if (SplitterAt(h, p.x) >= 0) {
                    SetCursor(KwGetUICursor(11));
                    return TRUE;
                }
            }
            break;
        case WM_LBUTTONDOWN: {
            const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            if (PaneRecord* tab = TabAt(h, p)) {
                DockHost_SelectTab(host, tab);
                h->dragTab = tab;
                SetCapture(window);
                return 0;
            }
            const int split = SplitterAt(h, p.x);
            if (split >= 0) {
                h->dragSplitter = split;
                h->dragStartX = p.x;
                // Taken from the laid-out rectangle, not from the wanted width, which may be
                // larger in a crowded host; otherwise the splitter would jump at the first move.
                h->dragStartWidth = h->groups[static_cast<size_t>(split)].rect.right -
                                    h->groups[static_cast<size_t>(split)].rect.left;
                SetCapture(window);
            }
            return 0;
        }
        case WM_MOUSEMOVE:
            if (h->dragTab && GetCapture() == window) {
                MoveTabTo(host, h->dragTab, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
                return 0;
            }
            if (h->dragSplitter >= 0 && GetCapture() == window &&
                static_cast<size_t>(h->dragSplitter) < h->groups.size()) {
                Group& g = h->groups[static_cast<size_t>(h->dragSplitter)];
                // Counted from the start of the drag, so rounding and limits do not add up: a
                // width of 150 grabbed at 200 and moved to 230 becomes 180.
                g.width = std::max(kMinGroupWidth, h->dragStartWidth + GET_X_LPARAM(lParam) - h->dragStartX);
                // The width is kept in each pane too, because InsertPane reads it from there when
                // the pane next starts a group of its own.
                for (PaneRecord* p : g.tabs) p->dockedWidth = g.width;
                DockHost_Layout(host);
            }
            return 0;
        case WM_LBUTTONUP:
        case WM_CAPTURECHANGED:
            // The drag state is cleared before the release, since ReleaseCapture sends
            // WM_CAPTURECHANGED back into this case. That second pass finds nothing to do and, by
            // the message test, does not release again.
            h->dragSplitter = -1;
            h->dragTab = nullptr;
            if (message == WM_LBUTTONUP && GetCapture() == window) ReleaseCapture();
            return 0;
        case WM_COMMAND:
            if (LOWORD(wParam) == kCmdPaneMaximize) {
                DockHost_ToggleMaximize(host, Dock_PaneFromHandle(reinterpret_cast<HWND>(lParam)));
                return 0;
            }
            // Everything else is the frame's.
            return SendMessageA(host->context->frame, WM_COMMAND, wParam, lParam);
        default:
            break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HRESULT HostCreate(const PaneDescriptor*, PaneRecord* host, WINDOWPLACEMENT*, LPARAM) {
    // A failed allocation becomes an error code for the pane's creator instead of an exception
    // passing through it.
    auto* data = new (std::nothrow) HostData;
    if (!data) return E_OUTOFMEMORY;
    *static_cast<HostData**>(Pane_Extra(host)) = data;
    return S_OK;
}

// Drops reach the pane under the mouse: the track view keeps its own routine, any other window
// belongs to the dock pane holding it (the host itself only where no pane does, over its tabs).
// The track view's own hooks; without a program around the chrome, none of its windows is a pane.
const FramePaneHooks* TrackViewHooks() {
    static const FramePaneHooks kNone = {[](FrameContext*, HWND) -> void* { return nullptr; },
                                         [](void*) -> LONG { return 0; },
                                         [](void*, OpenList*, int, int, int, BOOL* has) -> LONG_PTR {
                                             *has = FALSE;
                                             return 0;
                                         }};
    const FramePaneHooks* own = Chrome_Shell().trackViewPaneHooks();
    return own ? own : &kNone;
}
// The hooks carry panes as untyped pointers of two kinds. This test compares addresses only and
// must come before a cast to PaneRecord, which the track view's pane is not.
bool IsTrackViewPane(const void* pane) {
    return Chrome_Context() && pane && pane == static_cast<const void*>(Chrome_Context()->trackViewWindow);
}
void* DockPaneFromWindow(FrameContext* c, HWND window) {
    if (void* tv = TrackViewHooks()->paneFromWindow(c, window)) return tv;
    return Frame_PaneFromWindow(window);
}
LONG DockPaneId(void* pane) {
    if (IsTrackViewPane(pane)) return TrackViewHooks()->paneId(pane);
    return static_cast<PaneRecord*>(pane)->id;
}
// "has" tells the caller whether the pane takes part in dragging at all, which a result of 0 alone
// could not say.
LONG_PTR DockPaneDrag(void* pane, OpenList* list, int x, int y, int code, BOOL* has) {
    if (IsTrackViewPane(pane)) return TrackViewHooks()->drag(pane, list, x, y, code, has);
    auto* p = static_cast<PaneRecord*>(pane);
    *has = p->descriptor && p->descriptor->drag;
    return *has ? p->descriptor->drag(p, list, x, y, code) : 0;
}
constexpr FramePaneHooks kDockPaneHooks = {DockPaneFromWindow, DockPaneId, DockPaneDrag};

void HostDestroy(PaneRecord* host) {
    // The hooks are withdrawn only if they are still the host's own, so a set registered by
    // someone else since then stays in place.
    if (Chrome_Shell().dropPaneHooks() == &kDockPaneHooks) Chrome_Shell().setDropPaneHooks(nullptr);
    delete Data(host);
    *static_cast<HostData**>(Pane_Extra(host)) = nullptr;
}

const PaneDescriptor kHostDescriptor = {HostProc, nullptr, HostCreate, HostDestroy, nullptr,
                                        HostDrag, nullptr, nullptr,    nullptr};

}  // namespace

PaneRecord* Dock_CreateHost(FrameContext* context, int id) {
    if (!context || !context->dock) return nullptr;
    const char* title = Chrome_Lang() ? KwGetString(Chrome_Lang(), 1314) : "";
    WINDOWPLACEMENT placement{};
    placement.length = kPlacementSize;
    placement.showCmd = SW_SHOWNORMAL;
    placement.rcNormalPosition = RECT{0, 0, 1, 1};
    // The extra size is that of one pointer, which HostCreate fills and Data reads. The placement
    // of 1 by 1 is only a start: WM_SIZE lays out the groups whenever the host gets another size.
    PaneRecord* host = Dock_CreatePane(66, 0, &kHostDescriptor, title, &placement, id, sizeof(HostData*), 0);
    if (!host) return nullptr;
    context->dock->host = host;
    Chrome_Shell().setDropPaneHooks(&kDockPaneHooks);
    ShowWindow(host->window, SW_SHOWNA);
    return host;
}

// Two ways in: x of 0 or more is a drop at that place in the host, a negative x restores the pane
// from its position word. A pane already in a group is left where it is.
void DockHost_InsertPane(PaneRecord* host, PaneRecord* pane, int x) {
    HostData* h = Data(host);
    if (!h || !pane || FindGroup(h, pane) >= 0) return;
    // The window must be the host's child before the layout, which places it in host client
    // coordinates.
    if (pane->window && GetParent(pane->window) != host->window) SetParent(pane->window, host->window);
    int target = -1;
    if (x >= 0) {
        // Dropped: the group under the point a little to the right takes it as a tab.
        for (size_t g = 0; g < h->groups.size(); ++g)
            if (x + kDropShift >= h->groups[g].rect.left && x + kDropShift < h->groups[g].rect.right)
                target = static_cast<int>(g);
        if (target >= 0) {
            h->groups[static_cast<size_t>(target)].tabs.push_back(pane);
        }
    } else if (pane->position & kPosTabbed) {
        // If no group has the stored index yet, a new one is made below and keeps that index, so
        // the later tabs of the same stored group find it, whichever comes first.
        for (size_t g = 0; g < h->groups.size(); ++g)
            if (h->groups[g].storedIndex == Pos_Group(pane->position)) target = static_cast<int>(g);
        if (target >= 0) {
            // Tabs in their stored order.
            std::vector<PaneRecord*>& tabs = h->groups[static_cast<size_t>(target)].tabs;
            // Goes before the first tab with a higher stored index: with 0 and 2 present, 1 lands
            // between them, and an equal index goes behind.
            auto at = std::find_if(tabs.begin(), tabs.end(), [&](PaneRecord* p) {
                return Pos_Tab(p->position) > Pos_Tab(pane->position);
            });
            tabs.insert(at, pane);
        }
    }
    if (target < 0) {
        Group g;
        g.tabs.push_back(pane);
        g.width = std::max(kMinGroupWidth, pane->dockedWidth);
        // A dropped group gets -1, so that no pane restored later takes it for its stored group.
        g.storedIndex = x >= 0 ? -1 : Pos_Group(pane->position);
        g.storedLeft = x >= 0 ? x : Pos_Left(pane->position);
        // Groups stay ordered from left to right. A drop compares with where the groups are now, a
        // restored pane with the stored lefts, as the present rectangles do not reflect the stored
        // layout. With lefts 0 and 400, 200 goes between.
        auto at = std::find_if(h->groups.begin(), h->groups.end(), [&](const Group& o) {
            return (x >= 0 ? o.rect.left : o.storedLeft) > g.storedLeft;
        });
        target = static_cast<int>(at - h->groups.begin());
        h->groups.insert(at, g);
    }
    // Taken only now, because inserting into the vector can move the groups and leave an earlier
    // reference dangling.
    Group& g = h->groups[static_cast<size_t>(target)];
    // A dropped pane and a stored visible tab show; otherwise the first pane of a group does.
    if (!g.visible || x >= 0 || (pane->position & kPosVisibleTab)) g.visible = pane;
    ShowOnly(g);
    DockHost_Layout(host);
    if (pane->window && g.visible == pane) ShowWindow(pane->window, SW_SHOWNA);
    InvalidateRect(host->window, nullptr, TRUE);
}

// Only the host's record of the pane changes; the window of the removed pane is neither hidden nor
// given another parent here.
void DockHost_RemovePane(PaneRecord* host, PaneRecord* pane) {
    HostData* h = Data(host);
    if (!h) return;
    const int gi = FindGroup(h, pane);
    if (gi < 0) return;
    Group& g = h->groups[static_cast<size_t>(gi)];
    g.tabs.erase(std::find(g.tabs.begin(), g.tabs.end(), pane));
    if (g.tabs.empty()) {
        // This destroys the group that g refers to, so g must not be used after it.
        h->groups.erase(h->groups.begin() + gi);
    } else if (g.visible == pane) {
        g.visible = g.tabs.front();
        if (g.visible->window) ShowWindow(g.visible->window, SW_SHOWNA);
    }
    DockHost_Layout(host);
    InvalidateRect(host->window, nullptr, TRUE);
    if (h->groups.empty()) Frame_SetBottomAreaCollapsed(host->context, TRUE);
}

void DockHost_ShowTab(PaneRecord* host, PaneRecord* pane) {
    HostData* h = Data(host);
    if (!h) return;
    const int gi = FindGroup(h, pane);
    if (gi < 0) return;
    Group& g = h->groups[static_cast<size_t>(gi)];
    PaneRecord* previous = g.visible;
    g.visible = pane;
    // Layout sizes only the visible pane, so the new one must be set first and shown after. The
    // previous one is hidden last, so that the host's background does not show through between the
    // two.
    DockHost_Layout(host);
    if (pane->window) ShowWindow(pane->window, SW_SHOWNA);
    if (previous && previous != pane && previous->window) ShowWindow(previous->window, SW_HIDE);
}

void DockHost_SelectTab(PaneRecord* host, PaneRecord* pane) {
    if (DockHost_GroupOf(host, pane) < 0) return;
    DockHost_ShowTab(host, pane);
    // Only ids within the pane table are reported to the frame; a pane with another id still gets
    // the keyboard focus below.
    if (pane->id >= 0 && pane->id < kPaneCount) Frame_SetFocusPane(host->context, pane->id);
    if (pane->window) SetFocus(pane->window);
}

void DockHost_Layout(PaneRecord* host) {
    HostData* h = Data(host);
    if (!h || !host->window) return;
    RECT rc;
    GetClientRect(host->window, &rc);
    InflateRect(&rc, -1, -1);
    const int n = static_cast<int>(h->groups.size());
    int maximized = -1;
    for (int g = 0; g < n; ++g)
        if (h->groups[static_cast<size_t>(g)].maximized) maximized = g;
    // The widths the groups get side by side: each its own, the last the rest. When they do
    // not fit, the wider groups give way first and none goes below a usable width (all share
    // the room alike when even that does not fit), so a group opened later never pushes one
    // off the edge.
    std::vector<int> widths(static_cast<size_t>(n), 0);
    if (maximized < 0 && n > 0) {
        // The splitters are taken off first: three groups in 1000 pixels share 1000 - 14 = 986.
        const int room = std::max(0, static_cast<int>(rc.right - rc.left) - (n - 1) * kGroupSplitter);
        for (int g = 0; g < n; ++g)
            widths[static_cast<size_t>(g)] = std::max(kMinGroupWidth, h->groups[static_cast<size_t>(g)].width);
        // The last group takes whatever is left over, so it is counted with at least the usable
        // width to make the others leave that much.
        widths.back() = std::max(widths.back(), kUsableGroupWidth);
        int total = 0;
        for (int w : widths) total += w;
        if (total > room) {
            // Three groups need 480 at the usable width; in a room of 450 each gets 150 instead.
            if (n * kUsableGroupWidth >= room) {
                for (int& w : widths) w = room / n;
            } else {
                // Take the excess from what each has above the usable width, in proportion,
                // until it fits (a group held at the usable width passes its share on).
                while (total > room) {
                    int spare = 0;
                    for (int w : widths) spare += std::max(0, w - kUsableGroupWidth);
                    if (spare <= 0) break;
                    const int excess = total - room;
                    total = 0;
                    for (int& w : widths) {
                        const int above = std::max(0, w - kUsableGroupWidth);
                        // Rounded up, so that the cut is not short of the excess. Widths 500, 200
                        // and 160 in a room of 600: the excess is 260, the spare 340 + 40 = 380,
                        // the cuts 233 and 28, leaving 267, 172 and 160, together 599.
                        w -= static_cast<int>((static_cast<long long>(above) * excess + spare - 1) / spare);
                        // This also raises a group that was below the usable width, which can push
                        // the total up again and is why the loop repeats. Widths 24 and 700 in 600
                        // become 160 and 576, then 160 and 440.
                        w = std::max(w, kUsableGroupWidth);
                        total += w;
                    }
                }
            }
        }
    }
    int x = rc.left;
    for (int g = 0; g < n; ++g) {
        Group& group = h->groups[static_cast<size_t>(g)];
        const int remaining = std::max<int>(0, rc.right - x);
        // With the first of three groups maximised in 1000 pixels, it gets 1000 - 2 * (24 + 7) =
        // 938. Otherwise the last group fills up to the edge, whatever its own width.
        int w;
        if (maximized >= 0)
            w = g == maximized ? std::max(0, remaining - (n - 1 - g) * (kMinGroupWidth + kGroupSplitter))
                               : kMinGroupWidth;
        else
            w = g == n - 1 ? remaining : std::min(widths[static_cast<size_t>(g)], remaining);
        group.rect = RECT{x, rc.top, x + w, rc.bottom};
        if (maximized < 0) group.remembered = group.rect;
        x += w + kGroupSplitter;
        RECT area = group.rect;
        // Only the pane's area is shortened; the group's rectangle keeps the strip, because
        // TabRects measures up from its bottom.
        if (group.tabs.size() > 1) area.bottom = std::max(area.top, area.bottom - TabStripHeight());
        for (PaneRecord* p : group.tabs) {
            if (!p->window) continue;
            if (p == group.visible)
                SetWindowPos(p->window, nullptr, area.left, area.top, area.right - area.left, area.bottom - area.top,
                             SWP_NOZORDER | SWP_NOACTIVATE);
            // Hidden tabs get the flag as well, so it is right when they come to the front. With
            // no group maximised the index is -1 and the flag is cleared everywhere.
            if (maximized == g)
                p->flags |= kPaneMaximized;
            else
                p->flags &= ~kPaneMaximized;
        }
    }
    InvalidateRect(host->window, nullptr, TRUE);
}

void DockHost_ToggleMaximize(PaneRecord* host, PaneRecord* pane) {
    HostData* h = Data(host);
    if (!h || !pane) return;
    const int gi = FindGroup(h, pane);
    if (gi < 0) return;
    // Read before all groups are cleared, so a second call restores the side-by-side layout, and
    // at most one group is ever maximised.
    const bool on = !h->groups[static_cast<size_t>(gi)].maximized;
    for (Group& g : h->groups) g.maximized = false;
    h->groups[static_cast<size_t>(gi)].maximized = on;
    DockHost_Layout(host);
    // The flag changed in the layout affects the panes' frames, which a plain resize need not
    // repaint; 1 asks for the whole non-client area.
    for (Group& g : h->groups)
        for (PaneRecord* p : g.tabs)
            if (p->window) SendMessageA(p->window, WM_NCPAINT, 1, 0);
}

int DockHost_GroupOf(PaneRecord* host, PaneRecord* pane) {
    HostData* h = Data(host);
    return h ? FindGroup(h, pane) : -1;
}

// Returns a copy, so the caller can insert or remove panes while walking through it.
std::vector<PaneRecord*> DockHost_GroupPanes(PaneRecord* host, int group) {
    HostData* h = Data(host);
    if (!h || group < 0 || static_cast<size_t>(group) >= h->groups.size()) return {};
    return h->groups[static_cast<size_t>(group)].tabs;
}

int DockHost_GroupCount(PaneRecord* host) {
    HostData* h = Data(host);
    return h ? static_cast<int>(h->groups.size()) : 0;
}

PaneRecord* DockHost_VisiblePane(PaneRecord* host, int group) {
    HostData* h = Data(host);
    if (!h || group < 0 || static_cast<size_t>(group) >= h->groups.size()) return nullptr;
    return h->groups[static_cast<size_t>(group)].visible;
}

// Builds the word that InsertPane reads back. Group 1, tab 2 and left 300 give 0x012C2100 plus the
// flags. A pane outside the host keeps the position it had stored.
DWORD DockHost_PositionOf(PaneRecord* host, PaneRecord* pane) {
    HostData* h = Data(host);
    const int gi = h ? FindGroup(h, pane) : -1;
    if (gi < 0) return pane ? pane->position : 0;
    const Group& g = h->groups[static_cast<size_t>(gi)];
    const int tab = static_cast<int>(std::find(g.tabs.begin(), g.tabs.end(), pane) - g.tabs.begin());
    // Group and tab indices have four bits each; a sixteenth group or tab shares the last.
    DWORD position = kPosStored | kPosPane | static_cast<DWORD>(std::min(gi, 15)) << 8 |
                     static_cast<DWORD>(std::min(tab, 15)) << 12 |
                     static_cast<DWORD>(std::clamp<LONG>(g.rect.left, 0, 0xFFFF)) << 16;
    if (g.tabs.size() > 1) position |= kPosTabbed;
    if (g.visible == pane) position |= kPosVisibleTab;
    return position;
}
