// Native child windows: the Xlib calls (kept apart from the layer's headers, whose names the
// X11 headers would clash with).
#include <X11/Xlib.h>

unsigned long KwX11Child_Create(void* display, unsigned long parent) {
    auto* d = static_cast<Display*>(display);
    const ::Window child = XCreateSimpleWindow(d, ::Window(parent), 0, 0, 1, 1, 0, 0, BlackPixel(d, DefaultScreen(d)));
    XFlush(d);
    return child;
}

void KwX11Child_Place(void* display, unsigned long child, int x, int y, int width, int height, bool shown) {
    auto* d = static_cast<Display*>(display);
    XMoveResizeWindow(d, ::Window(child), x, y, unsigned(width), unsigned(height));
    if (shown) {
        XMapRaised(d, ::Window(child));
    } else {
        XUnmapWindow(d, ::Window(child));
    }
    XFlush(d);
}

void KwX11Child_Destroy(void* display, unsigned long child) {
    auto* d = static_cast<Display*>(display);
    XDestroyWindow(d, ::Window(child));
    XFlush(d);
}
