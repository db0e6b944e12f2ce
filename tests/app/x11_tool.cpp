// Test helper for the window tests under Xvfb (most without a window manager):
//   x11_tool wait NAME SECONDS          wait until a window titled NAME... maps
//   x11_tool pixel NAME X Y             print "R G B" of a pixel of that window
//   x11_tool place NAME                 print "X Y W H": its inside on the screen
//   x11_tool close NAME                 send it WM_DELETE_WINDOW, as a close box does
//   x11_tool wm SECONDS                 wait until a window manager runs
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

Window FindWindow(Display* d, Window w, const char* prefix)
{
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        bool match = std::strncmp(name, prefix, std::strlen(prefix)) == 0;
        XFree(name);
        XWindowAttributes a;
        if (match && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable)
            return w;
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i)
            found = FindWindow(d, children[i], prefix);
        if (children)
            XFree(children);
    }
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "x11_tool: no display\n");
        return 2;
    }
    const std::string cmd = argv[1];
    const char* name = argv[2];
    if (cmd == "wm") {
        // A running manager names a window of its own on the root window, and
        // that window names itself. A name left by a manager that ended is
        // a window gone: its error is an answer, not the end of this tool.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
        auto named = [&](Window w, Window* out) {
            Atom type;
            int format;
            unsigned long n = 0, left = 0;
            unsigned char* data = nullptr;
            bool ok = XGetWindowProperty(d, w, check, 0, 1, False, XA_WINDOW, &type, &format, &n, &left, &data) ==
                          Success && data && n == 1;
            if (ok)
                *out = *reinterpret_cast<Window*>(data);
            if (data)
                XFree(data);
            return ok;
        };
        const int tenths = std::atoi(name) * 10;
        int status = 1;
        for (int i = 0; i < tenths && status; ++i) {
            Window wm = 0, self = 0;
            if (named(DefaultRootWindow(d), &wm) && named(wm, &self) && self == wm)
                status = 0;
            else
                usleep(100000);
        }
        XCloseDisplay(d); // run before the leak check is off
        return status;
    }
    if (cmd == "wait") {
        // 0 seconds: whether it is shown now.
        const int tenths = (argc > 3 ? std::atoi(argv[3]) : 10) * 10;
        for (int i = 0;; ++i) {
            if (FindWindow(d, DefaultRootWindow(d), name))
                return 0;
            if (i >= tenths)
                return 1;
            usleep(100000);
        }
    }
    Window w = FindWindow(d, DefaultRootWindow(d), name);
    if (!w) {
        std::fprintf(stderr, "x11_tool: no window \"%s\"\n", name);
        return 1;
    }
    if (cmd == "pixel" && argc > 4) {
        XImage* img = XGetImage(d, w, std::atoi(argv[3]), std::atoi(argv[4]), 1, 1, AllPlanes, ZPixmap);
        if (!img)
            return 1;
        unsigned long p = XGetPixel(img, 0, 0);
        std::printf("%lu %lu %lu\n", (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
        XDestroyImage(img);
        return 0;
    }
    if (cmd == "place") {
        XWindowAttributes a;
        Window child;
        int x = 0, y = 0;
        if (!XGetWindowAttributes(d, w, &a) ||
            !XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child))
            return 1;
        std::printf("%d %d %d %d\n", x, y, a.width, a.height);
        return 0;
    }
    if (cmd == "close") {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &e);
        XFlush(d);
        XCloseDisplay(d);
        return 0;
    }
    return 2;
}
