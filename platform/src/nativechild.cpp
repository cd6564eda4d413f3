// Native child windows: the layer side. The window's place is worked out here in the layer's
// terms (client rectangle in its top-level window, cut by every parent's client area, shown
// only while the window and all its parents are); the native calls are in nativechild_x11.cpp.
#include "platform/nativechild.h"

#include <algorithm>
#include <new>

#include "platform/gdi.h"
#include "platform/src/win_internal.h"
#include "platform/window.h"

// nativechild_x11.cpp
unsigned long KwX11Child_Create(void* display, unsigned long parent);
void KwX11Child_Place(void* display, unsigned long child, int x, int y, int width, int height, bool shown);
void KwX11Child_Destroy(void* display, unsigned long child);
void KwX11Child_Reparent(void* display, unsigned long child, unsigned long parent);

struct NativeChild {
    HWND window;
    HWND top;  // the top-level window whose native window holds the child
    void* display;
    unsigned long parent;
    unsigned long child;
    RECT rect;
    BOOL shown;
    bool placed;  // rect and shown were sent to the window system
};

namespace {

bool NativeOf(HWND top, void** display, unsigned long* parent) {
    std::lock_guard<std::recursive_mutex> lock(kwplat::win::WinLock());
    kwplat::win::Window* w = kwplat::win::FromHandle(top);
    return w && kwplat::win::TheBackend().NativeTopLevel(w, display, parent) && *display && *parent;
}

}  // namespace

extern "C" {

NativeChild* NativeChild_Create(HWND window) {
    if (!IsWindow(window)) return nullptr;
    HWND top = GetAncestor(window, GA_ROOT);
    void* display = nullptr;
    unsigned long parent = 0;
    if (!NativeOf(top, &display, &parent)) return nullptr;
    const unsigned long id = KwX11Child_Create(display, parent);
    if (!id) return nullptr;
    auto* child = new (std::nothrow) NativeChild{window, top, display, parent, id, RECT{}, FALSE, false};
    if (!child) {
        KwX11Child_Destroy(display, id);
        return nullptr;
    }
    NativeChild_Update(child);
    return child;
}

void* NativeChild_Handle(NativeChild* child) {
    return child ? reinterpret_cast<void*>(child->child) : nullptr;
}

void NativeChild_Update(NativeChild* child) {
    if (!child) return;
    // In screen pixels, then relative to the top-level window's own rectangle, which its
    // native window shows whole (frame included).
    HWND top = GetAncestor(child->window, GA_ROOT);
    if (top != child->top) {
        // Moved to another top-level window (a pane floated or docked): into its native window.
        void* display = nullptr;
        unsigned long parent = 0;
        if (NativeOf(top, &display, &parent) && display == child->display) {
            KwX11Child_Reparent(display, child->child, parent);
            child->parent = parent;
            child->placed = false;
        }
        child->top = top;
    }
    RECT client{};
    GetClientRect(child->window, &client);
    MapWindowPoints(child->window, nullptr, reinterpret_cast<POINT*>(&client), 2);
    // Cut by each parent's client area; hidden when any of them is.
    RECT visible = client;
    bool shown = IsWindowVisible(child->window) != FALSE;
    for (HWND p = GetParent(child->window); p && shown; p = GetParent(p)) {
        RECT area{};
        GetClientRect(p, &area);
        MapWindowPoints(p, nullptr, reinterpret_cast<POINT*>(&area), 2);
        if (!IntersectRect(&visible, &visible, &area)) shown = false;
        if (p == top) break;
    }
    RECT origin{};
    GetWindowRect(top, &origin);
    OffsetRect(&visible, -origin.left, -origin.top);
    if (visible.right <= visible.left || visible.bottom <= visible.top) shown = false;
    const RECT rect = shown ? visible : RECT{};
    if (child->placed && EqualRect(&rect, &child->rect) && child->shown == (shown ? TRUE : FALSE)) return;
    child->rect = rect;
    child->shown = shown ? TRUE : FALSE;
    child->placed = true;
    KwX11Child_Place(child->display, child->child, visible.left, visible.top,
                     std::max<LONG>(visible.right - visible.left, 1), std::max<LONG>(visible.bottom - visible.top, 1),
                     shown);
}

void NativeChild_Destroy(NativeChild* child) {
    if (!child) return;
    KwX11Child_Destroy(child->display, child->child);
    delete child;
}

BOOL NativeChild_GetPlacement(NativeChild* child, RECT* rect, BOOL* shown) {
    if (!child) return FALSE;
    if (rect) *rect = child->rect;
    if (shown) *shown = child->shown;
    return TRUE;
}

}  // extern "C"
