// Scrolling a window's client area: moves the pixels on the top-level surface, moves the
// invalid region with them, and reports or invalidates what was uncovered; optionally moves
// the children. GetUpdateRgn lives here too. Load: a scroll per wheel notch or key press.
#include <vector>

#include "platform/gdi.h"
#include "platform/src/win_internal.h"

using namespace kwplat::win;
using namespace kwplat;

namespace {

// Judges by the count alone, so two rectangles that together form one box still give
// COMPLEXREGION.
int RegionKind(const RectList& list) {
    if (list.empty()) return NULLREGION;
    return list.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

}  // namespace

extern "C" {

// Replaces the contents of the caller's existing region and returns the kind that CombineRgn
// reports; a null region or unknown window gives ERROR.
int GetUpdateRgn(HWND hwnd, HRGN region, BOOL erase) {
    RectList update;
    {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        if (!w || !region) return ERROR;
        // Copied under the lock, so the result is the update region as it stood before the erase
        // below, which sends a message and so runs after the lock is released.
        update = w->update;
    }
    if (erase) GetUpdateRect(hwnd, nullptr, TRUE);  // sends the pending WM_ERASEBKGND
    HRGN made = GdiCreateRegionFromRects(update.data(), static_cast<int>(update.size()));
    if (!made) return ERROR;
    int kind = CombineRgn(region, made, nullptr, RGN_COPY);
    DeleteObject(made);
    return kind;
}

// Works in client coordinates, adding origin only for the surface. The result, updateRect and
// update all describe the uncovered area, whether or not SW_INVALIDATE is set.
int ScrollWindowEx(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update, LPRECT updateRect,
                   UINT flags) {
    RectList uncovered;
    std::vector<HWND> movedChildren;
    CaretSuspend(hwnd);
    {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            CaretResume(hwnd);
            return ERROR;
        }
        RECT box{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
        RECT area = scroll ? RcIntersect(*scroll, box) : box;
        RECT limit = clip ? RcIntersect(*clip, box) : box;
        RECT src = RcIntersect(area, limit);
        // For a 100x100 client and dy = -20, src is (0,0,100,100) and dst (0,0,100,80). A shift as
        // large as src leaves dst empty: nothing is copied and all of src counts as uncovered.
        RECT dst = RcIntersect(RcOffset(src, dx, dy), src);
        // Copy what is visible; a destination pixel whose source lies hidden is repainted.
        POINT origin;
        RectList visible;
        ClientSurfaceArea(w, &origin, &visible);
        RectList copied;
        if (!RcEmpty(dst) && !visible.empty()) {
            RectList dstVisible = RlIntersect(visible, RcOffset(dst, origin.x, origin.y));
            for (const RECT& d : dstVisible) {
                // Shifts each visible destination piece back to its source and keeps what is
                // visible there too; shifted forward again, that is what may be copied.
                RectList fromVisible = RlIntersect(visible, RcOffset(d, -dx, -dy));
                for (const RECT& s : fromVisible) {
                    RECT to = RcOffset(s, dx, dy);
                    copied.push_back(RcOffset(to, -origin.x, -origin.y));
                }
            }
            Window* root = Root(w);
            EnsureSurface(root);
            RECT whole = RcOffset(RcOffset(dst, -dx, -dy), origin.x, origin.y);
            std::vector<RECT> clipRects;
            for (const RECT& c : copied) clipRects.push_back(RcOffset(c, origin.x, origin.y));
            if (!clipRects.empty())
                GdiCopySurfaceRect(&root->surface, whole.left + dx, whole.top + dy, &root->surface, whole,
                                   clipRects.data(), static_cast<int>(clipRects.size()));
            MarkDirty(w);
        }
        uncovered.push_back(src);
        if (RcEmpty(src)) uncovered.clear();
        // What remains is the strip the scroll exposed, (0,80,100,100) in the example above, plus
        // destinations whose source was hidden.
        for (const RECT& c : copied) RlSubtract(uncovered, c);
        // The invalid part inside the scrolled area moves along with its pixels.
        RectList inside = RlIntersect(w->update, src);
        // All old pieces go before any moved one is added; in a single pass, a later subtraction
        // could cut away a piece just moved into its place.
        for (const RECT& r : inside) RlSubtract(w->update, r);
        for (const RECT& r : inside) {
            // Parts pushed out of src are dropped.
            RECT moved = RcIntersect(RcOffset(r, dx, dy), src);
            if (!RcEmpty(moved)) RlAdd(w->update, moved);
        }
        // Only handles are kept, because the children are moved after the lock is released.
        if (flags & SW_SCROLLCHILDREN)
            for (Window* c : w->children)
                if (!scroll || !RcEmpty(RcIntersect(c->rect, area))) movedChildren.push_back(c->hwnd);
        if (flags & SW_INVALIDATE) InvalidateClient(w, uncovered, (flags & SW_ERASE) != 0, false);
        else if (!w->update.empty())
            MarkPaintChanged(w);
    }
    // SetWindowPos takes a child's position in parent client coordinates, hence the conversion
    // from the screen rectangle before adding the shift.
    for (HWND c : movedChildren) {
        RECT r;
        GetWindowRect(c, &r);
        POINT p{r.left, r.top};
        ScreenToClient(hwnd, &p);
        SetWindowPos(c, nullptr, p.x + dx, p.y + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    CaretResume(hwnd);
    if (updateRect) *updateRect = RlBounds(uncovered);
    if (update) {
        HRGN made = GdiCreateRegionFromRects(uncovered.data(), static_cast<int>(uncovered.size()));
        if (made) {
            CombineRgn(update, made, nullptr, RGN_COPY);
            DeleteObject(made);
        }
    }
    return RegionKind(uncovered);
}

// Children move along only when the whole client area scrolls. A scroll that uncovers nothing
// returns NULLREGION, which still counts as success.
BOOL ScrollWindow(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip) {
    UINT flags = SW_INVALIDATE | SW_ERASE | (scroll ? 0u : SW_SCROLLCHILDREN);
    return ScrollWindowEx(hwnd, dx, dy, scroll, clip, nullptr, nullptr, flags) != ERROR;
}

}  // extern "C"
