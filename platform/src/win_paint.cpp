// Painting bookkeeping: update regions, WM_PAINT selection, BeginPaint/EndPaint (with
// WM_NCPAINT and WM_ERASEBKGND), GetDC/ReleaseDC over the top-level windows' backing surfaces,
// the visible area of a window and the system colours of the frame. GDI draws; this unit
// decides where a DC may draw. Load: a few paints per window per second, one UI thread.
#include <algorithm>
#include <unordered_map>

#include "platform/gdi.h"
#include "platform/src/win_internal.h"
#include "platform/winsys.h"

namespace kwplat::win {
namespace {

// What is needed to work out a DC's area again when windows move or change size. The window is
// kept by handle, so a destroyed one is noticed through FromHandle. limited is separate from limit
// because an empty limit means that nothing may be drawn, not that there is no limit.
struct OpenDc {
    HWND hwnd;
    bool client;
    bool limited;
    RectList limit;  // client coordinates (BeginPaint's update region)
    POINT origin{};  // surface coordinates of the DC's (0, 0)
    RectList clip;   // surface coordinates
};

// Holds the window DCs made by OpenDC, but not the screen DCs of GetDC. The map is never
// destroyed, so it stays usable while other statics are torn down at exit. Callers hold WinLock.
std::unordered_map<HDC, OpenDc>& OpenDcs() {
    static auto* dcs = new std::unordered_map<HDC, OpenDc>();
    return *dcs;
}

// The area of a window (client or whole) in its root surface's coordinates, and its clip.
void ComputeArea(Window* w, bool client, const RectList* limit, POINT* origin, RectList* clip) {
    // Everything is expressed relative to the root's top left corner, the (0, 0) of its surface. A
    // root at (100, 50) and a child at (130, 90) give o = (30, 40).
    Window* root = Root(w);
    POINT ro = WindowOrigin(root);
    POINT wo = WindowOrigin(w);
    POINT o{wo.x - ro.x, wo.y - ro.y};
    RECT area = client ? RcOffset(w->client, o.x, o.y)
                       : RECT{o.x, o.y, o.x + (w->rect.right - w->rect.left), o.y + (w->rect.bottom - w->rect.top)};
    *origin = client ? POINT{o.x + w->client.left, o.y + w->client.top} : o;
    clip->clear();
    // The origin is already set, so a hidden window still gets a valid DC, with an empty clip
    // through which nothing is drawn.
    if (!ReallyVisible(w) || RcEmpty(area)) return;
    clip->push_back(area);
    // Ancestors' client areas and siblings above each level (when clipped).
    for (Window* x = w; x->parent; x = x->parent) {
        // Each level cuts the clip by the parent's client area, so a grandchild cannot draw
        // outside any ancestor.
        Window* p = x->parent;
        POINT pc = ClientOrigin(p);
        RECT pclient = RcOffset(RECT{0, 0, p->client.right - p->client.left, p->client.bottom - p->client.top},
                                pc.x - ro.x, pc.y - ro.y);
        *clip = RlIntersect(*clip, pclient);
        if (x->style & WS_CLIPSIBLINGS) {
            for (Window* s : p->children) {
                // Children are listed topmost first, so the windows before x lie above it and
                // cover it; those after it do not count.
                if (s == x) break;
                if (s->style & WS_VISIBLE) RlSubtract(*clip, RcOffset(s->rect, pc.x - ro.x, pc.y - ro.y));
            }
        }
    }
    // Children are cut out for client DCs only. Their rectangles are relative to the parent's
    // client origin, hence the shift by co and not by the window origin.
    if (client && (w->style & WS_CLIPCHILDREN)) {
        POINT co = ClientOrigin(w);
        for (Window* c : w->children)
            if (c->style & WS_VISIBLE) RlSubtract(*clip, RcOffset(c->rect, co.x - ro.x, co.y - ro.y));
    }
    // The limit is in client coordinates and moves by the origin to reach the surface. Doing this
    // last confines BeginPaint's DC to the visible part of the update region.
    if (limit) {
        RectList limited;
        for (const RECT& r : *limit) {
            RectList part = RlIntersect(*clip, RcOffset(r, origin->x, origin->y));
            limited.insert(limited.end(), part.begin(), part.end());
        }
        clip->swap(limited);
    }
}

RECT ClientBox(Window* w) { return RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top}; }

// Takes rects, in w's client coordinates, out of the update region; null means all of it.
// internalPaint stays as it is, so a window may still need painting afterwards.
void ValidateTree(Window* w, const RectList* rects, bool children) {
    if (rects)
        for (const RECT& r : *rects) RlSubtract(w->update, r);
    else
        w->update.clear();
    // With nothing left to paint there is nothing to erase either; a stale flag would make a
    // later, non-erasing invalidation erase.
    if (w->update.empty()) w->erasePending = false;
    if (!children) return;
    for (Window* c : w->children) {
        // The child's client origin in the parent's client coordinates: with rect.left 20 and
        // client.left 2, x = 25 in the parent becomes 3 in the child.
        POINT off{c->rect.left + c->client.left, c->rect.top + c->client.top};
        if (rects) {
            RectList sub = *rects;
            RlOffset(sub, -off.x, -off.y);
            ValidateTree(c, &sub, true);
        } else {
            ValidateTree(c, nullptr, true);
        }
    }
}

// Depth first, with a parent before its children, so that children paint over what the parent
// drew. A hidden or minimized window rules out its whole subtree, while a window of another queue
// is passed over but its children are still searched.
HWND FindPaintIn(Window* w, Queue* q, HWND filter) {
    if (!(w->style & WS_VISIBLE) || w->minimized) return nullptr;
    if (w->queue == q && NeedsPaint(w) && (!filter || filter == w->hwnd)) return w->hwnd;
    for (Window* c : w->children)
        if (HWND h = FindPaintIn(c, q, filter)) return h;
    return nullptr;
}

// Paints a window now (RDW_UPDATENOW, UpdateWindow): its own thread calls the procedure,
// another thread's window is sent the message.
void PaintNow(HWND hwnd, bool children) {
    // Handles are collected under the lock and the messages sent after it is released, since a
    // window procedure may create, move or destroy windows, which would leave Window pointers
    // dangling.
    std::vector<HWND> order;
    {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        if (!w) return;
        std::vector<Window*> stack{w};
        while (!stack.empty()) {
            Window* x = stack.back();
            stack.pop_back();
            order.push_back(x->hwnd);
            // Pushed in reverse so that the first child is popped first, giving parents before
            // children and siblings in list order.
            if (children)
                for (auto it = x->children.rbegin(); it != x->children.rend(); ++it) stack.push_back(*it);
        }
    }
    for (HWND h : order) {
        bool needs;
        {
            Lock lock(WinLock());
            Window* x = FromHandle(h);
            // Checked again for each window, as an earlier WM_PAINT may have destroyed, hidden or
            // already painted this one.
            needs = x && ReallyVisible(x) && NeedsPaint(x);
        }
        if (needs) Send(h, WM_PAINT, 0, 0);
    }
}

// Declared ahead because the two functions refer to each other: ScreenScratch registers
// ComposeScreenScratch, which fills the surface ScreenScratch returns.
Surface& ScreenScratch();

// Reads of the screen DC see the top-level windows composed over the desktop.
void ComposeScreenScratch() {
    std::vector<uint32_t> composed;
    int width = 0, height = 0;
    kwplat::WinReadScreenPixels(composed, width, height);
    Surface& s = ScreenScratch();
    // The scratch surface keeps the size of its first use. If the composed picture differs in size
    // the copy is skipped, as it would overrun the pixels or shear the rows.
    if (width != s.width || height != s.height) return;
    std::copy(composed.begin(), composed.end(), s.pixels);
}

Surface& ScreenScratch() {
    static Surface s{nullptr, 0, 0, 0};
    static std::vector<uint32_t> pixels;
    if (!s.pixels) {
        SIZE size = TheBackend().ScreenSize();
        pixels.assign(static_cast<size_t>(size.cx) * static_cast<size_t>(size.cy), 0);
        // The surface is filled in before the callback is registered, so a call back into
        // ScreenScratch finds pixels set and does not start over.
        s = Surface{pixels.data(), static_cast<int>(size.cx), static_cast<int>(size.cy), static_cast<int>(size.cx)};
        GdiSetScreenSource(s.pixels, ComposeScreenScratch);
    }
    return s;
}

}  // namespace

COLORREF SysColor(int index) { return GetSysColor(index); }

void ClientSurfaceArea(Window* w, POINT* origin, RectList* clip) { ComputeArea(w, true, nullptr, origin, clip); }

// A pending frame alone does not count, which is why RedrawWindow also sets internalPaint when
// only the frame is to be redrawn.
bool NeedsPaint(Window* w) { return !w->update.empty() || w->internalPaint; }

// Only wakes the queue. Which window is painted is worked out from the windows' state by
// FindPaintWindow, so repeated invalidations add up in one region instead of piling up as
// messages.
void MarkPaintChanged(Window* w) {
    if (w->queue && NeedsPaint(w)) SignalQueue(w->queue, QS_PAINT);
}

HWND FindPaintWindow(Queue* q, HWND filter) {
    for (Window* t : TopLevels())
        if (HWND h = FindPaintIn(t, q, filter)) return h;
    return nullptr;
}

// Adds rects, in w's client coordinates, to the update region and, if children is set, passes them
// down the tree. Parts outside the client area are dropped, and erasePending is set only if
// something was really added.
void InvalidateClient(Window* w, const RectList& rects, bool erase, bool children) {
    if (!ReallyVisible(w)) return;  // hidden windows are repainted whole when shown
    RECT box = ClientBox(w);
    bool any = false;
    for (const RECT& r : rects) {
        RECT c = RcIntersect(r, box);
        if (RcEmpty(c)) continue;
        RlAdd(w->update, c);
        any = true;
    }
    if (any && erase) w->erasePending = true;
    if (any) MarkPaintChanged(w);
    if (!children) return;
    for (Window* c : w->children) {
        if (!(c->style & WS_VISIBLE)) continue;
        POINT off{c->rect.left + c->client.left, c->rect.top + c->client.top};
        RectList sub;
        for (const RECT& r : rects) {
            RECT in = RcIntersect(r, c->rect);  // the child's window rectangle, frame included
            // Parts over the child's frame turn negative and are cut off in the recursive call. A
            // child at (10, 10) with client offset 2 and the area {0,0,20,20} gives {-2,-2,8,8},
            // then {0,0,8,8}.
            if (!RcEmpty(in)) sub.push_back(RcOffset(in, -off.x, -off.y));
        }
        if (sub.empty()) continue;
        // True when the child has any frame, as its client area then differs from its whole
        // rectangle; the exposed frame needs WM_NCPAINT too.
        if (c->client.left || c->client.top || c->client.right != c->rect.right - c->rect.left ||
            c->client.bottom != c->rect.bottom - c->rect.top)
            c->ncPaintPending = true;
        InvalidateClient(c, sub, erase, true);
    }
}

// rect is in the parent's client coordinates. A null parent is accepted and does nothing.
void ExposeArea(Window* parent, const RECT& rect) {
    if (!parent) return;
    InvalidateClient(parent, RectList{rect}, true, true);
}

// Makes the top-level window's surface match its size, at least 1 by 1, and returns at once when
// it already does. Called before drawing, so a resize costs an allocation at the next drawing and
// not at every step.
void EnsureSurface(Window* top) {
    int w = top->rect.right - top->rect.left;
    int h = top->rect.bottom - top->rect.top;
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    if (top->surface.pixels && top->surface.width == w && top->surface.height == h) return;
    // A new store: a DC another thread draws through keeps the old one until its area moves.
    auto store = std::make_shared<SurfaceStore>();
    store->pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), SysColor(15) & 0xFFFFFF);
    {
        // Keep what was drawn where the old and new sizes overlap (what a resized window shows
        // until it repaints).
        SurfaceLock old(&top->surface);
        for (int y = 0; y < std::min(h, top->surface.height); ++y)
            for (int x = 0; x < std::min(w, top->surface.width); ++x)
                store->pixels[static_cast<size_t>(y) * w + x] =
                    top->surface.pixels[static_cast<size_t>(y) * top->surface.stride + x];
    }
    // The surface holds the store by shared pointer, which keeps the raw pixel pointer beside it
    // valid.
    top->surface = Surface{store->pixels.data(), w, h, w, store};
    // Open DCs still refer to the former pixels and clip, so they are pointed at the new surface
    // at once.
    RefreshOpenDCs();
}

// Must be called with WinLock held and be matched by CloseDC. The limit is copied into the record,
// so the caller may pass a local list or the update region itself and change it afterwards.
HDC OpenDC(Window* w, bool client, const RectList* limitClient) {
    Window* root = Root(w);
    // Comes first because the DC is created on the root's surface, which has to exist in its
    // current size.
    EnsureSurface(root);
    OpenDc rec{w->hwnd, client, limitClient != nullptr, limitClient ? *limitClient : RectList{}, {}, {}};
    ComputeArea(w, client, limitClient, &rec.origin, &rec.clip);
    HDC dc = GdiCreateSurfaceDC(&root->surface, rec.origin, rec.clip.data(), static_cast<int>(rec.clip.size()));
    if (!dc) return nullptr;
    GdiSetDCWindow(dc, w->hwnd);
    OpenDcs()[dc] = std::move(rec);
    return dc;
}

// An unknown or null DC is ignored. The window counts as changed whether or not anything was
// drawn, because drawing through the DC is not tracked here.
void CloseDC(HDC dc) {
    auto it = OpenDcs().find(dc);
    if (it == OpenDcs().end()) return;
    if (Window* w = FromHandle(it->second.hwnd)) MarkDirty(w);
    OpenDcs().erase(it);
    GdiDeleteSurfaceDC(dc);
}

// Null means either an unknown DC or one whose window is gone; ReleaseDC looks in the table itself
// to tell these apart.
Window* WindowOfDC(HDC dc) {
    auto it = OpenDcs().find(dc);
    return it == OpenDcs().end() ? nullptr : FromHandle(it->second.hwnd);
}

void RefreshOpenDCs() {
    for (auto& [dc, rec] : OpenDcs()) {
        Window* w = FromHandle(rec.hwnd);
        // The DC of a destroyed window loses its surface but stays in the table, so that its owner
        // can still release it.
        if (!w) {
            rec.clip.clear();
            GdiSetSurfaceDCArea(dc, nullptr, rec.origin, nullptr, 0);
            continue;
        }
        ComputeArea(w, rec.client, rec.limited ? &rec.limit : nullptr, &rec.origin, &rec.clip);
        GdiSetSurfaceDCArea(dc, &Root(w)->surface, rec.origin, rec.clip.data(), static_cast<int>(rec.clip.size()));
    }
}

// The flag sits on the root, because child windows share its surface.
void MarkDirty(Window* w) {
    Window* root = Root(w);
    if (root && root != Desktop()) root->dirty = true;
}

void FillBackground(Window* w, HDC dc, const RECT& rect) {
    if (!w->cls->background) return;
    // A window DC is filled straight on the surface within its recorded clip. rec.origin is passed
    // along so that a patterned brush lines up with the DC's own (0, 0).
    auto it = OpenDcs().find(dc);
    if (it == OpenDcs().end()) {
        FillRect(dc, &rect, w->cls->background);  // a DC of the caller's own (memory, printing)
        return;
    }
    const OpenDc& rec = it->second;
    Window* root = Root(w);
    RECT r = RcOffset(rect, rec.origin.x, rec.origin.y);
    HBRUSH brush = w->cls->background;
    if (!GdiFillRectSurfaceBrush(&root->surface, r, brush, rec.origin, rec.clip.data(),
                                 static_cast<int>(rec.clip.size()))) {
        // A system colour index + 1 in place of a brush, as classes register it.
        UINT_PTR v = reinterpret_cast<UINT_PTR>(brush);
        // Reached when the value was not accepted as a brush. The stored number is one above the
        // index, so 16 means SysColor(15); values outside 1 to 31 draw nothing.
        if (v >= 1 && v <= 31)
            GdiFillRectSurface(&root->surface, r, SysColor(static_cast<int>(v - 1)), rec.clip.data(),
                               static_cast<int>(rec.clip.size()));
    }
    root->dirty = true;
}

// Gives a part's rectangle in window coordinates, or false when the window does not show it.
// PaintNonClient draws from the same rectangles, so a change here moves the drawn boxes as well.
bool CaptionPartRect(const Window* w, CaptionPart part, RECT* out) {
    // WS_CAPTION is made of two bits, one of them WS_BORDER, so testing for nonzero would take a
    // plain bordered window for one with a caption.
    if ((w->style & WS_CAPTION) != WS_CAPTION || !(w->style & WS_SYSMENU)) return false;
    RECT in;
    NonClientInsets(w->style, w->exStyle, &in);
    const int W = w->rect.right - w->rect.left;
    // The right inset includes the vertical scroll bar; taking it off lets the caption run above
    // the bar to the frame's edge.
    const int frameRight = in.right - ((w->style & WS_VSCROLL) ? kScrollBarSize : 0);
    const RECT cap{in.left, in.top - kCaptionHeight, W - frameRight, in.top - 1};
    // Width and height both come to kCaptionHeight - 5, so the box is square: a caption height of
    // 18 would give 13 by 13.
    const RECT close{cap.right - kCaptionHeight + 3, cap.top + 2, cap.right - 2, cap.bottom - 2};
    // Either style brings both boxes; PaintNonClient greys the one whose own style bit is missing.
    // Tool windows have the close box only.
    const bool boxes = (w->style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) && !(w->exStyle & WS_EX_TOOLWINDOW);
    const int boxW = close.right - close.left;
    switch (part) {
        case CaptionPart::Close: *out = close; return true;
        case CaptionPart::Maximize:
            if (!boxes) return false;
            *out = RECT{close.left - 2 - boxW, close.top, close.left - 2, close.bottom};
            return true;
        case CaptionPart::Minimize:
            // This box ends exactly where Maximize begins, while Maximize keeps a gap of 2 pixels
            // from Close.
            if (!boxes) return false;
            *out = RECT{close.left - 2 - 2 * boxW, close.top, close.left - 2 - boxW, close.bottom};
            return true;
        case CaptionPart::SysMenu:
            if (!boxes) return false;
            *out = RECT{cap.left + 2, cap.top + 1, cap.left + 2 + (cap.bottom - cap.top - 2), cap.bottom - 1};
            return true;
    }
    return false;
}

// Draws the frame, the caption with its boxes and title, and the scroll bars. A window without
// insets has no frame and returns early.
void PaintNonClient(Window* w, bool active) {
    RECT in;
    NonClientInsets(w->style, w->exStyle, &in);
    if (!in.left && !in.top && !in.right && !in.bottom) return;
    Window* root = Root(w);
    EnsureSurface(root);
    POINT origin;
    RectList clip;
    ComputeArea(w, false, nullptr, &origin, &clip);
    if (clip.empty()) return;
    int W = w->rect.right - w->rect.left, H = w->rect.bottom - w->rect.top;
    RECT whole = RcOffset(RECT{0, 0, W, H}, origin.x, origin.y);
    RectList frame = clip;
    // With the client area taken out of the clip, the fills below can use the whole window
    // rectangle without touching what the program has drawn.
    RlSubtract(frame, RcOffset(w->client, origin.x, origin.y));
    const int n = static_cast<int>(frame.size());
    GdiFillRectSurface(&root->surface, whole, SysColor(15), frame.data(), n);
    // Colour 16 goes over everything and colour 15 then over all but the outer pixel, which leaves
    // an outline one pixel wide.
    GdiFillRectSurface(&root->surface, whole, SysColor(16), frame.data(), n);
    RECT inner = RcOffset(RECT{1, 1, W - 1, H - 1}, origin.x, origin.y);
    GdiFillRectSurface(&root->surface, inner, SysColor(15), frame.data(), n);
    if ((w->style & WS_CAPTION) == WS_CAPTION) {
        const int frameRight = in.right - ((w->style & WS_VSCROLL) ? kScrollBarSize : 0);
        RECT cap{in.left, in.top - kCaptionHeight, W - frameRight, in.top - 1};
        GdiFillRectSurface(&root->surface, RcOffset(cap, origin.x, origin.y), SysColor(active ? 2 : 3), frame.data(),
                           n);
        RECT textRect{cap.left + 5, cap.top, cap.right - 4, cap.bottom};
        HDC dc = (w->style & WS_SYSMENU) || !w->text.empty() ? OpenDC(w, false, nullptr) : nullptr;
        if (dc) {
            // This DC covers the whole window, so the client area has to be cut out of it as it
            // was from the fills.
            ExcludeClipRect(dc, w->client.left, w->client.top, w->client.right, w->client.bottom);
            RECT box;
            // The boxes are taken from right to left, each pulling textRect.right to its own left
            // edge, so the title ends before the leftmost box shown.
            if (CaptionPartRect(w, CaptionPart::Close, &box)) {
                DrawFrameControl(dc, &box, DFC_CAPTION, DFCS_CAPTIONCLOSE);
                textRect.right = box.left - 2;
            }
            if (CaptionPartRect(w, CaptionPart::Maximize, &box)) {
                DrawFrameControl(dc, &box, DFC_CAPTION,
                                 (w->maximized ? DFCS_CAPTIONRESTORE : DFCS_CAPTIONMAX) |
                                     ((w->style & WS_MAXIMIZEBOX) ? 0u : static_cast<UINT>(DFCS_INACTIVE)));
                textRect.right = box.left - 2;
            }
            if (CaptionPartRect(w, CaptionPart::Minimize, &box)) {
                DrawFrameControl(dc, &box, DFC_CAPTION,
                                 DFCS_CAPTIONMIN | ((w->style & WS_MINIMIZEBOX) ? 0u : static_cast<UINT>(DFCS_INACTIVE)));
                textRect.right = box.left - 2;
            }
            if (CaptionPartRect(w, CaptionPart::SysMenu, &box)) {
                // The system menu's box: a small window glyph that opens the window's menu.
                DrawFrameControl(dc, &box, DFC_CAPTION, DFCS_CAPTIONMAX);
                textRect.left = box.right + 3;
            }
            if (!w->text.empty()) {
                // The title in a bold face of the dialog font, shortened with an ellipsis.
                static HFONT font = CreateFontA(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0,
                                                VARIABLE_PITCH | FF_SWISS, "MS Sans Serif");
                HGDIOBJ old = SelectObject(dc, font);
                SetBkMode(dc, TRANSPARENT);
                SetTextColor(dc, SysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
                DrawTextA(dc, w->text.c_str(), static_cast<int>(w->text.size()), &textRect,
                          DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
                // The font is shared by all captions and kept for good, so it is taken out of the
                // DC before the DC is deleted.
                SelectObject(dc, old);
            }
            CloseDC(dc);
        }
    }
    // After the fills, since the bars lie in the frame area and would be painted over.
    PaintWindowScrollBars(w);
    root->dirty = true;
}

}  // namespace kwplat::win

using namespace kwplat::win;
using kwplat::WaitLock;
using namespace kwplat;

extern "C" {

// The other invalidate and validate calls end up here. All state changes happen under the lock, in
// a fixed order: invalidate, internal paint, validate, then the flags that cancel; painting comes
// after them.
BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags) {
    bool updateNow = false, eraseNow = false, children = false;
    {
        Lock lock(WinLock());
        Window* w = hwnd ? FromHandle(hwnd) : nullptr;
        if (!hwnd) {
            // Without a window the call goes to each top-level window and its children, ignoring
            // rect and region. The handles are copied first because RDW_UPDATENOW runs window
            // procedures, which may change the list. The nested call takes WinLock again, so that
            // lock must be reentrant.
            std::vector<HWND> tops;
            for (Window* t : TopLevels()) tops.push_back(t->hwnd);
            for (HWND t : tops) RedrawWindow(t, nullptr, nullptr, flags | RDW_ALLCHILDREN);
            return TRUE;
        }
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        RectList rects;
        if (region) {
            // The first call only asks for the count; a negative one means the handle is no
            // region. A region takes precedence over rect, and an empty region gives an empty
            // list.
            int n = GdiGetRegionRects(region, nullptr, 0);
            if (n < 0) {
                SetLastError(ERROR_INVALID_HANDLE);
                return FALSE;
            }
            rects.resize(static_cast<size_t>(n));
            if (n) GdiGetRegionRects(region, rects.data(), n);
        } else if (rect) {
            rects.push_back(*rect);
        } else {
            rects.push_back(ClientBox(w));
        }
        // RDW_ALLCHILDREN wins over everything. Without it children are included unless
        // RDW_NOCHILDREN is given or the window has WS_CLIPCHILDREN.
        children = (flags & RDW_ALLCHILDREN) || (!(flags & RDW_NOCHILDREN) && !(w->style & WS_CLIPCHILDREN));
        if (flags & RDW_INVALIDATE) {
            InvalidateClient(w, rects, (flags & RDW_ERASE) != 0, children);
            if ((flags & RDW_FRAME) && ReallyVisible(w)) {
                w->ncPaintPending = true;
                // A frame with no update area would not satisfy NeedsPaint, so no WM_PAINT would
                // come and BeginPaint would never send WM_NCPAINT.
                if (w->update.empty()) w->internalPaint = true;
                MarkPaintChanged(w);
            }
        }
        if ((flags & RDW_INTERNALPAINT) && ReallyVisible(w)) {
            w->internalPaint = true;
            MarkPaintChanged(w);
        }
        // Null, and not the client box, is passed when the caller gave no area, so that the update
        // region is cleared completely.
        if (flags & RDW_VALIDATE) ValidateTree(w, rect || region ? &rects : nullptr, children);
        if (flags & RDW_NOERASE) w->erasePending = false;
        if (flags & RDW_NOINTERNALPAINT) w->internalPaint = false;
        if (flags & RDW_NOFRAME) w->ncPaintPending = false;
        updateNow = (flags & RDW_UPDATENOW) != 0;
        eraseNow = (flags & RDW_ERASENOW) != 0;
    }
    // RDW_ERASENOW is carried out as a full paint. PaintNow skips windows that need nothing, so
    // this is cheap after a validate.
    if (updateNow || eraseNow) PaintNow(hwnd, children);
    return TRUE;
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    return RedrawWindow(hwnd, rect, nullptr, RDW_INVALIDATE | (erase ? RDW_ERASE : 0u));
}

BOOL InvalidateRgn(HWND hwnd, HRGN region, BOOL erase) {
    if (!region) return InvalidateRect(hwnd, nullptr, erase);
    return RedrawWindow(hwnd, nullptr, region, RDW_INVALIDATE | (erase ? RDW_ERASE : 0u));
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) { return RedrawWindow(hwnd, rect, nullptr, RDW_VALIDATE | RDW_NOCHILDREN); }

BOOL ValidateRgn(HWND hwnd, HRGN region) {
    return RedrawWindow(hwnd, nullptr, region, RDW_VALIDATE | RDW_NOCHILDREN);
}

// Sends WM_PAINT directly to the window and its descendants that need it, without waiting for the
// queue to run empty.
BOOL UpdateWindow(HWND hwnd) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    PaintNow(hwnd, true);
    return TRUE;
}

// Returns the bounding box and leaves the update region as it is; only the erase flag can be used
// up.
BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase) {
    bool eraseNow = false;
    BOOL any;
    {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        if (!w) return FALSE;
        RECT b = RlBounds(w->update);
        if (rect) *rect = b;
        any = !RcEmpty(b);
        eraseNow = erase && any && w->erasePending;
    }
    if (eraseNow) {
        HDC dc;
        {
            Lock lock(WinLock());
            Window* w = FromHandle(hwnd);
            if (!w) return any;
            // Cleared before the message goes out, so that the following BeginPaint does not erase
            // the same area again.
            w->erasePending = false;
            dc = OpenDC(w, true, &w->update);
        }
        if (dc) {
            Send(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
            // WM_ERASEBKGND is handled without the lock taken here; it is taken again because
            // CloseDC changes the DC table.
            Lock lock(WinLock());
            CloseDC(dc);
        }
    }
    return any;
}

// Works in two locked steps with WM_NCPAINT between them, then sends WM_ERASEBKGND with the new
// DC. Each call must be matched by EndPaint, which closes the DC and shows the caret hidden here.
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
    if (!ps) return nullptr;
    bool ncPaint;
    {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        ncPaint = w->ncPaintPending;
        // Cleared before WM_NCPAINT runs, so that a frame invalidated by the handler stays pending
        // for the next paint.
        w->ncPaintPending = false;
    }
    HideCaret(hwnd);
    if (ncPaint) CallProc(hwnd, WM_NCPAINT, 1, 0);
    HDC dc;
    bool erase;
    {
        Lock lock(WinLock());
        // Looked up again, as the WM_NCPAINT handler may have destroyed the window.
        Window* w = FromHandle(hwnd);
        if (!w) return nullptr;
        // Clipped once more because the window may have shrunk since the area was invalidated.
        // rcPaint is only the box around this region; the DC is confined to the region itself.
        RectList region = RlIntersect(w->update, ClientBox(w));
        *ps = PAINTSTRUCT{};
        ps->rcPaint = RlBounds(region);
        erase = w->erasePending;
        // The state is reset before the program draws, so anything invalidated during painting
        // starts a new region and brings another WM_PAINT.
        w->update.clear();
        w->erasePending = false;
        w->internalPaint = false;
        dc = OpenDC(w, true, &region);
        ps->hdc = dc;
    }
    ps->fErase = TRUE;
    // fErase tells the program to erase for itself: TRUE if the handler returned 0 or there is no
    // DC, FALSE if erasing was done or not asked for.
    if (dc && erase) ps->fErase = CallProc(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
    else if (!erase)
        ps->fErase = FALSE;
    return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    if (!ps) return FALSE;
    {
        Lock lock(WinLock());
        CloseDC(ps->hdc);
    }
    ShowCaret(hwnd);
    return TRUE;
}

HDC GetDC(HWND hwnd) {
    Lock lock(WinLock());
    if (!hwnd) {
        RECT all{0, 0, ScreenScratch().width, ScreenScratch().height};
        // A screen DC is not entered in OpenDcs and has no window, which is how ReleaseDC
        // recognises it. It works on the scratch surface, apart from the windows' own.
        return GdiCreateSurfaceDC(&ScreenScratch(), POINT{0, 0}, &all, 1);
    }
    Window* w = FromHandle(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (w == Desktop()) {
        RECT all{0, 0, ScreenScratch().width, ScreenScratch().height};
        return GdiCreateSurfaceDC(&ScreenScratch(), POINT{0, 0}, &all, 1);
    }
    return OpenDC(w, true, nullptr);
}

HDC GetWindowDC(HWND hwnd) {
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    // GetDC deals with null, the desktop and bad handles, including the error code.
    if (!w || w == Desktop()) return GetDC(hwnd);
    return OpenDC(w, false, nullptr);
}

int ReleaseDC(HWND, HDC dc) {
    Lock lock(WinLock());
    // The second test catches a DC whose window has been destroyed: WindowOfDC gives null for it,
    // yet its entry still has to be removed.
    if (WindowOfDC(dc) || OpenDcs().count(dc)) {
        CloseDC(dc);
        return 1;
    }
    if (GdiGetDCWindow(dc) == nullptr) {
        GdiDeleteSurfaceDC(dc);  // a screen DC
        return 1;
    }
    return 0;
}

// The window system here draws no opening or closing animations (as with animations turned
// off): the call checks its arguments and answers as the animation had run.
BOOL DrawAnimatedRects(HWND hwnd, int animation, const RECT* from, const RECT* to) {
    if (animation != IDANI_CAPTION || !from || !to) return FALSE;
    if (hwnd) {
        Lock lock(WinLock());
        if (!FromHandle(hwnd)) return FALSE;
    }
    return TRUE;
}

}  // extern "C"
