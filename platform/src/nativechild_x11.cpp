// Native child windows: the Xlib calls (kept apart from the layer's headers, whose names the
// X11 headers would clash with). A child dies with its native parent when the top-level window
// is hidden, so errors about windows that are gone are expected: they are waited for and
// dropped here instead of reaching the default handler, which would end the process.
#include <X11/Xlib.h>

namespace {

int IgnoreError(Display*, XErrorEvent*) {
    return 0;
}

class Quiet {
public:
    explicit Quiet(Display* d) : display_(d), old_(XSetErrorHandler(&IgnoreError)) {}
    ~Quiet() {
        XSync(display_, False);
        XSetErrorHandler(old_);
    }

private:
    Display* display_;
    XErrorHandler old_;
};

}  // namespace

unsigned long KwX11Child_Create(void* display, unsigned long parent) {
    auto* d = static_cast<Display*>(display);
    Quiet quiet(d);
    return XCreateSimpleWindow(d, ::Window(parent), 0, 0, 1, 1, 0, 0, BlackPixel(d, DefaultScreen(d)));
}

void KwX11Child_Place(void* display, unsigned long child, int x, int y, int width, int height, bool shown) {
    auto* d = static_cast<Display*>(display);
    Quiet quiet(d);
    XMoveResizeWindow(d, ::Window(child), x, y, unsigned(width), unsigned(height));
    if (shown) {
        XMapRaised(d, ::Window(child));
    } else {
        XUnmapWindow(d, ::Window(child));
    }
}

void KwX11Child_Destroy(void* display, unsigned long child) {
    auto* d = static_cast<Display*>(display);
    Quiet quiet(d);
    XDestroyWindow(d, ::Window(child));
}

void KwX11Child_Reparent(void* display, unsigned long child, unsigned long parent) {
    auto* d = static_cast<Display*>(display);
    Quiet quiet(d);
    XReparentWindow(d, ::Window(child), ::Window(parent), 0, 0);
}
