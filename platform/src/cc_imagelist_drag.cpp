// The drag image: one image of a list carried over a locked window while something is
// dragged. The window's pixels under the image are saved and put back on every move, so
// the window itself need not repaint. Not here: the lists themselves (cc_imagelist.cpp).
// Load: one drag at a time on the UI thread, a move per mouse move.
#include "platform/src/cc_internal.h"

namespace {

struct DragState {
    HIMAGELIST list = nullptr;  // a private copy of the dragged image
    int hotX = 0, hotY = 0;
    HWND lock = nullptr;
    bool entered = false;
    bool shown = false;
    POINT at{};               // the image's top-left in the lock window
    HBITMAP saved = nullptr;  // the window's pixels under the image
};
DragState g_drag;

HDC LockDC() { return g_drag.lock ? GetWindowDC(g_drag.lock) : GetDC(nullptr); }
void FreeDC(HDC dc) { ReleaseDC(g_drag.lock, dc); }

void Hide() {
    if (!g_drag.shown || !g_drag.saved) return;
    int cx, cy;
    ImageList_GetIconSize(g_drag.list, &cx, &cy);
    HDC dc = LockDC();
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, g_drag.saved);
    BitBlt(dc, g_drag.at.x, g_drag.at.y, cx, cy, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
    FreeDC(dc);
    g_drag.shown = false;
}

void Show(int x, int y) {
    int cx, cy;
    ImageList_GetIconSize(g_drag.list, &cx, &cy);
    g_drag.at = POINT{x - g_drag.hotX, y - g_drag.hotY};
    HDC dc = LockDC();
    if (!g_drag.saved) g_drag.saved = CreateCompatibleBitmap(dc, cx, cy);
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, g_drag.saved);
    BitBlt(mem, 0, 0, cx, cy, dc, g_drag.at.x, g_drag.at.y, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
    ImageList_Draw(g_drag.list, 0, dc, g_drag.at.x, g_drag.at.y, ILD_TRANSPARENT);
    FreeDC(dc);
    g_drag.shown = true;
}

}  // namespace

extern "C" {

BOOL ImageList_BeginDrag(HIMAGELIST list, int index, int dxHotspot, int dyHotspot) {
    if (index < 0 || index >= ImageList_GetImageCount(list)) return FALSE;
    ImageList_EndDrag();
    int cx, cy;
    ImageList_GetIconSize(list, &cx, &cy);
    HIMAGELIST copy = ImageList_Create(cx, cy, ILC_COLOR32 | ILC_MASK, 1, 1);
    if (!copy) return FALSE;
    ImageList_SetImageCount(copy, 1);
    ImageList_Copy(copy, 0, list, index, 0);
    g_drag.list = copy;
    g_drag.hotX = dxHotspot;
    g_drag.hotY = dyHotspot;
    return TRUE;
}

void ImageList_EndDrag() {
    if (g_drag.entered) ImageList_DragLeave(g_drag.lock);
    if (g_drag.list) ImageList_Destroy(g_drag.list);
    if (g_drag.saved) DeleteObject(g_drag.saved);
    g_drag = DragState{};
}

BOOL ImageList_DragEnter(HWND lock, int x, int y) {
    if (!g_drag.list || g_drag.entered) return FALSE;
    g_drag.lock = lock;
    g_drag.entered = true;
    Show(x, y);
    return TRUE;
}

BOOL ImageList_DragMove(int x, int y) {
    if (!g_drag.list || !g_drag.entered) return FALSE;
    bool visible = g_drag.shown;
    Hide();
    if (visible) Show(x, y);
    else g_drag.at = POINT{x - g_drag.hotX, y - g_drag.hotY};
    return TRUE;
}

BOOL ImageList_DragLeave(HWND lock) {
    if (!g_drag.entered || lock != g_drag.lock) return FALSE;
    Hide();
    g_drag.entered = false;
    return TRUE;
}

BOOL ImageList_DragShowNolock(BOOL show) {
    if (!g_drag.entered) return FALSE;
    if (show && !g_drag.shown) Show(g_drag.at.x + g_drag.hotX, g_drag.at.y + g_drag.hotY);
    if (!show) Hide();
    return TRUE;
}

}  // extern "C"
