// Test helper for the window test under Xvfb (no window manager there):
//   x11_tool wait NAME SECONDS          wait until a window titled NAME... maps
//   x11_tool pixel NAME X Y             print "R G B" of a pixel of that window
//   x11_tool close NAME                 send it WM_DELETE_WINDOW, as a close box does
#include <X11/Xlib.h>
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
    if (cmd == "wait") {
        const int tenths = (argc > 3 ? std::atoi(argv[3]) : 10) * 10;
        for (int i = 0; i < tenths; ++i) {
            if (FindWindow(d, DefaultRootWindow(d), name))
                return 0;
            usleep(100000);
        }
        return 1;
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
