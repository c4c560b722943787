// Window helpers shared by every window of the interactive mode: the close
// protocol, the modal message box, the busy window and path shortening.
//
// Each modal loop takes every event of the connection, whatever window it
// belongs to; callers repaint their own windows after a modal call.

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <stdexcept>
#include <utility>

#include "ui/ui.h"
#include "version.h"

namespace sorvane {

void DisplayCloser::operator()(Display *display) const {
    XCloseDisplay(display);
}

DisplayConnection openDisplay() {
    DisplayConnection display(XOpenDisplay(nullptr));
    // Fixed text: kept exactly as first released.
    if (!display) throw std::runtime_error("Cannot open X display");
    return display;
}

SimpleWindow::SimpleWindow(SimpleWindow &&other) noexcept
    : display(other.display),
      id(std::exchange(other.id, None)),
      gc(std::exchange(other.gc, nullptr)),
      closeAtom(other.closeAtom) {}

SimpleWindow &SimpleWindow::operator=(SimpleWindow &&other) noexcept {
    if (this != &other) {
        SimpleWindow old(std::move(*this));
        display = other.display;
        id = std::exchange(other.id, None);
        gc = std::exchange(other.gc, nullptr);
        closeAtom = other.closeAtom;
    }
    return *this;
}

// Runs during cleanup, also while an exception leaves a window function, so
// it must not throw: Xlib reports a failed request later, through the error
// handler.
SimpleWindow::~SimpleWindow() {
    if (gc) XFreeGC(display, gc);
    if (id != None) XDestroyWindow(display, id);
}

// Everything up to the map; the busy window makes its context only once
// the map is complete.
static SimpleWindow mapWindow(Display *display, int x, int y, unsigned width, unsigned height,
                              const std::string &title, long eventMask, bool closeButton) {
    int screen = DefaultScreen(display);
    SimpleWindow window;
    window.display = display;
    window.id = XCreateSimpleWindow(display, RootWindow(display, screen), x, y, width, height, 1,
                                    BlackPixel(display, screen), WhitePixel(display, screen));
    XStoreName(display, window.id, title.c_str());
    XSelectInput(display, window.id, eventMask);
    if (closeButton) window.closeAtom = enableWindowClose(display, window.id);
    XMapWindow(display, window.id);
    return window;
}

SimpleWindow openWindow(Display *display, int x, int y, unsigned width, unsigned height,
                        const std::string &title, long eventMask, bool closeButton) {
    SimpleWindow window = mapWindow(display, x, y, width, height, title, eventMask, closeButton);
    window.gc = XCreateGC(display, window.id, 0, nullptr);
    return window;
}

void drawText(const SimpleWindow &window, int x, int y, const std::string &text) {
    XDrawString(window.display, window.id, window.gc, x, y, text.data(), int(text.size()));
}

bool isCloseRequest(const SimpleWindow &window, const XClientMessageEvent &message) {
    return window.closeAtom != None && Atom(message.data.l[0]) == window.closeAtom;
}

Atom enableWindowClose(Display *display, Window window) {
    Atom close = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &close, 1);
    return close;
}

static void drawMessage(const SimpleWindow &box, const std::vector<std::string> &lines) {
    int count = int(lines.size());
    XSetForeground(box.display, box.gc, BlackPixel(box.display, DefaultScreen(box.display)));
    for (int i = 0; i < count; ++i) drawText(box, 18, 30 + 22 * i, lines[i]);
    // Fixed text: kept exactly as first released.
    drawText(box, 18, 22 * count + 65, "Press Enter or Esc to close");
}

static bool closesMessage(KeySym key) {
    return key == XK_Return || key == XK_KP_Enter || key == XK_Escape;
}

void messageBox(Display *display, const std::string &title, const std::vector<std::string> &lines) {
    SimpleWindow box = openWindow(display, 100, 100, 620, unsigned(22 * lines.size() + 100), title,
                                  KeyPressMask | ExposureMask | StructureNotifyMask, true);
    for (bool open = true; open;) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
        case Expose: drawMessage(box, lines); break;
        case KeyPress: open = !closesMessage(XLookupKeysym(&event.xkey, 0)); break;
        case ClientMessage: open = !isCloseRequest(box, event.xclient); break;
        }
    }
}

// The window goes to the caller, who destroys it after the computation; the
// context is not needed once the text is drawn.
Window showBusy(Display *display, const std::string &first, const std::string &second) {
    // Fixed text: kept exactly as first released.
    SimpleWindow busy = mapWindow(display, 130, 130, 520, 135,
                                  std::string(programVersion) + " - Calculating",
                                  ExposureMask | StructureNotifyMask, false);

    // Text drawn before the map is complete would be lost; nothing redraws it.
    for (bool mapped = false; !mapped;) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
        case MapNotify: mapped = event.xmap.window == busy.id; break;
        }
    }

    busy.gc = XCreateGC(display, busy.id, 0, nullptr);
    XSetForeground(display, busy.gc, BlackPixel(display, DefaultScreen(display)));
    drawText(busy, 20, 42, first);
    drawText(busy, 20, 72, second);
    // Fixed text: kept exactly as first released.
    drawText(busy, 20, 104, "Please wait...");
    XFlush(display);
    return std::exchange(busy.id, None);
}

std::string shortenPath(const std::string &path, unsigned maximum) {
    if (path.size() <= maximum) return path;
    return "..." + path.substr(path.size() - (maximum - 3));
}

}  // namespace sorvane
