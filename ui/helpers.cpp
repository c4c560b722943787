// Window helpers shared by every window of the interactive mode: the close
// protocol, the modal message box, the busy window and path shortening.
//
// Each modal loop takes every event of the connection, whatever window it
// belongs to; callers repaint their own windows after a modal call.

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <sstream>
#include <stdexcept>

#include "ui/ui.h"
#include "version.h"

namespace sorvane {

void DisplayCloser::operator()(Display *display) const {
    XCloseDisplay(display);
}

DisplayConnection openDisplay() {
    DisplayConnection display(XOpenDisplay(nullptr));
    if (!display) throw std::runtime_error("Cannot open X display");
    return display;
}

std::string formatGeneral(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

Atom enableWindowClose(Display *display, Window window) {
    Atom close = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &close, 1);
    return close;
}

static void drawText(Display *display, Window window, GC gc, int x, int y, const std::string &text) {
    XDrawString(display, window, gc, x, y, text.data(), int(text.size()));
}

void messageBox(Display *display, const std::string &title, const std::vector<std::string> &lines) {
    int screen = DefaultScreen(display);
    int count = int(lines.size());
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 100, 100, 620,
                                        unsigned(22 * count + 100), 1, BlackPixel(display, screen),
                                        WhitePixel(display, screen));
    XStoreName(display, window, title.c_str());
    XSelectInput(display, window, KeyPressMask | ExposureMask | StructureNotifyMask);
    Atom close = enableWindowClose(display, window);
    XMapWindow(display, window);
    GC gc = XCreateGC(display, window, 0, nullptr);

    for (bool open = true; open;) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
        case Expose:
            XSetForeground(display, gc, BlackPixel(display, screen));
            for (int i = 0; i < count; ++i) drawText(display, window, gc, 18, 30 + 22 * i, lines[i]);
            drawText(display, window, gc, 18, 22 * count + 65, "Press Enter or Esc to close");
            break;
        case KeyPress: {
            KeySym key = XLookupKeysym(&event.xkey, 0);
            if (key == XK_Return || key == XK_KP_Enter || key == XK_Escape) open = false;
            break;
        }
        case ClientMessage:
            if (Atom(event.xclient.data.l[0]) == close) open = false;
            break;
        }
    }
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
}

Window showBusy(Display *display, const std::string &first, const std::string &second) {
    int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 130, 130, 520, 135, 1,
                                        BlackPixel(display, screen), WhitePixel(display, screen));
    XStoreName(display, window, (std::string(programVersion) + " - Calculating").c_str());
    XSelectInput(display, window, ExposureMask | StructureNotifyMask);
    XMapWindow(display, window);

    // Text drawn before the map is complete would be lost; nothing redraws it.
    XEvent event;
    do {
        XNextEvent(display, &event);
    } while (event.type != MapNotify || event.xmap.window != window);

    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, BlackPixel(display, screen));
    drawText(display, window, gc, 20, 42, first);
    drawText(display, window, gc, 20, 72, second);
    drawText(display, window, gc, 20, 104, "Please wait...");
    XFlush(display);
    XFreeGC(display, gc);
    return window;
}

std::string shortenPath(const std::string &path, unsigned maximum) {
    if (path.size() <= maximum) return path;
    return "..." + path.substr(path.size() - (maximum - 3));
}

}  // namespace sorvane
