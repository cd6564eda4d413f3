// Drops files on the window under a point of the X display, as a file manager does: the drag
// source's side of the XDND protocol (enter, position, drop; the files handed over as a
// text/uri-list through the XdndSelection selection). The pointer is not moved: the caller puts
// it at the point first, as a user's drag would have.
//   xdnddrop <x> <y> <file>...      (DISPLAY names the display)
// Exit code 0 when the target took the drop and said it was finished, 1 otherwise (with why on
// standard error).
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <time.h>

namespace {

struct Atoms {
    Atom aware, enter, position, status, drop, finished, leave, selection, copy, uriList, targets;
};

std::string UriOf(const char* path) {
    std::string uri = "file://";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; ++p) {
        if (std::isalnum(*p) || std::strchr("/-_.~", *p)) {
            uri += char(*p);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", *p);
            uri += hex;
        }
    }
    return uri;
}

// The XDND version the window announces, 0 when it takes no drops.
long AwareVersion(Display* d, Window w, const Atoms& a) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long version = 0;
    if (XGetWindowProperty(d, w, a.aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        type == XA_ATOM && format == 32 && count == 1)
        version = long(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return version;
}

// The top-most window at the root point that takes drops, descending through its children.
Window TargetAt(Display* d, Window root, int x, int y, const Atoms& a, long* version) {
    Window w = root, found = None;
    for (;;) {
        int cx = 0, cy = 0;
        Window child = None;
        if (!XTranslateCoordinates(d, root, w, x, y, &cx, &cy, &child)) break;
        if (w != root) {
            if (const long v = AwareVersion(d, w, a)) {
                found = w;
                *version = v;
            }
        }
        if (child == None) break;
        w = child;
    }
    return found;
}

void Send(Display* d, Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = d;
    e.xclient.window = target;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d, target, False, NoEventMask, &e);
    XFlush(d);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: xdnddrop <x> <y> <file>...\n");
        return 2;
    }
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
    std::string list;
    for (int i = 3; i < argc; ++i) list += UriOf(argv[i]) + "\r\n";

    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "xdnddrop: no display\n");
        return 1;
    }
    const Atoms a{XInternAtom(d, "XdndAware", False),     XInternAtom(d, "XdndEnter", False),
                  XInternAtom(d, "XdndPosition", False),  XInternAtom(d, "XdndStatus", False),
                  XInternAtom(d, "XdndDrop", False),      XInternAtom(d, "XdndFinished", False),
                  XInternAtom(d, "XdndLeave", False),     XInternAtom(d, "XdndSelection", False),
                  XInternAtom(d, "XdndActionCopy", False), XInternAtom(d, "text/uri-list", False),
                  XInternAtom(d, "TARGETS", False)};
    const Window root = DefaultRootWindow(d);
    long version = 0;
    const Window target = TargetAt(d, root, x, y, a, &version);
    if (target == None) {
        std::fprintf(stderr, "xdnddrop: no window at %d,%d takes drops\n", x, y);
        return 1;
    }
    if (version > 5) version = 5;
    // The source: an unmapped window owning the selection the target reads the files from.
    const Window source = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, a.selection, source, CurrentTime);
    if (XGetSelectionOwner(d, a.selection) != source) {
        std::fprintf(stderr, "xdnddrop: could not own the drag selection\n");
        return 1;
    }

    Send(d, target, a.enter, long(source), version << 24, long(a.uriList), None, None);
    Send(d, target, a.position, long(source), 0, (long(x) << 16) | long(y), CurrentTime, long(a.copy));
    enum { kPositioned, kDropped } phase = kPositioned;
    bool accepted = false, finished = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!finished && std::chrono::steady_clock::now() < end) {
        if (!XPending(d)) {
            struct timespec pause{0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == ClientMessage && e.xclient.message_type == a.status && phase == kPositioned) {
            accepted = (e.xclient.data.l[1] & 1) != 0;
            if (!accepted) break;
            Send(d, target, a.drop, long(source), 0, CurrentTime, 0, 0);
            phase = kDropped;
        } else if (e.type == ClientMessage && e.xclient.message_type == a.finished) {
            finished = true;
        } else if (e.type == SelectionRequest) {
            // The target asks for the files (or for what they can be had as).
            const XSelectionRequestEvent& r = e.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.display = d;
            reply.xselection.requestor = r.requestor;
            reply.xselection.selection = r.selection;
            reply.xselection.target = r.target;
            reply.xselection.time = r.time;
            reply.xselection.property = None;
            const Atom property = r.property != None ? r.property : r.target;
            if (r.target == a.uriList) {
                XChangeProperty(d, r.requestor, property, a.uriList, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
                reply.xselection.property = property;
            } else if (r.target == a.targets) {
                const Atom offered[] = {a.targets, a.uriList};
                XChangeProperty(d, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered), 2);
                reply.xselection.property = property;
            }
            XSendEvent(d, r.requestor, False, NoEventMask, &reply);
            XFlush(d);
        }
    }
    if (!finished) {
        Send(d, target, a.leave, long(source), 0, 0, 0, 0);
        std::fprintf(stderr, "xdnddrop: %s\n", !accepted ? "the window refused the drop or did not answer"
                                                        : "the window did not finish the drop");
    }
    XDestroyWindow(d, source);
    XCloseDisplay(d);
    return finished ? 0 : 1;
}
