#include "xsupport.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace sorvane;

namespace {

int tolerantErrorHandler(Display *display, XErrorEvent *error) {
    if (error->error_code == BadWindow || error->error_code == BadDrawable ||
        error->error_code == BadMatch)
        return 0;
    char text[256];
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "X error: %s (request %d.%d)\n", text, error->request_code, error->minor_code);
    std::abort();
}

// Keycode of the keysym and whether Shift is needed to reach it.
KeyCode keycodeOf(Display *display, unsigned long keysym, bool &shift) {
    KeyCode code = XKeysymToKeycode(display, keysym);
    if (code == 0) throw std::runtime_error("no keycode for keysym " + std::to_string(keysym));
    shift = XkbKeycodeToKeysym(display, code, 0, 0) != keysym &&
            XkbKeycodeToKeysym(display, code, 0, 1) == keysym;
    return code;
}

}  // namespace

Display *openTestDisplay() {
    if (!std::getenv("DISPLAY"))
        throw std::runtime_error("DISPLAY is not set: run this test through with_xvfb.sh");
    XInitThreads();
    Display *display = XOpenDisplay(nullptr);
    if (!display) throw std::runtime_error(std::string("cannot open display ") + std::getenv("DISPLAY"));
    XSetErrorHandler(tolerantErrorHandler);
    return display;
}

bool waitUntil(const std::function<bool()> &condition, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

Window waitForWindow(Display *display, const std::string &title, double seconds) {
    Window found = None;
    waitUntil([&] { return (found = findWindow(display, title)) != None; }, seconds);
    return found;
}

WindowGeometry windowGeometry(Display *display, Window window) {
    WindowGeometry geometry;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return geometry;
    geometry.x = attributes.x;
    geometry.y = attributes.y;
    geometry.width = attributes.width;
    geometry.height = attributes.height;
    geometry.exists = true;
    geometry.viewable = attributes.map_state == IsViewable;
    return geometry;
}

bool waitViewable(Display *display, Window window, double seconds) {
    return waitUntil([&] { return windowGeometry(display, window).viewable; }, seconds);
}

bool waitGone(Display *display, Window window, double seconds) {
    return waitUntil([&] { return !windowGeometry(display, window).viewable; }, seconds);
}

int Pixels::countOther(int x0, int y0, int x1, int y1, unsigned long background) const {
    int count = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, width); ++x)
            if (pixel(x, y) != background) ++count;
    return count;
}

Pixels grabWindow(Display *display, Window window) {
    Pixels result;
    WindowGeometry geometry = windowGeometry(display, window);
    if (!geometry.viewable) return result;
    XImage *image = XGetImage(display, window, 0, 0, geometry.width, geometry.height, AllPlanes,
                              ZPixmap);
    if (!image) return result;
    result.width = geometry.width;
    result.height = geometry.height;
    result.pixels.reserve(std::size_t(result.width) * result.height);
    for (int y = 0; y < result.height; ++y)
        for (int x = 0; x < result.width; ++x) result.pixels.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return result;
}

FontBand defaultFontBand(Display *display) {
    FontBand band;
    GC gc = DefaultGC(display, DefaultScreen(display));
    if (XFontStruct *font = XQueryFont(display, XGContextFromGC(gc))) {
        band.ascent = font->ascent;
        band.descent = font->descent;
        XFreeFontInfo(nullptr, font, 1);
    }
    return band;
}

bool showsText(Display *display, const Pixels &shot, int x, int baseline, const std::string &text,
               int width) {
    FontBand band = defaultFontBand(display);
    int height = band.ascent + band.descent;
    int screen = DefaultScreen(display);
    Window root = RootWindow(display, screen);
    Pixmap pixmap = XCreatePixmap(display, root, unsigned(width), unsigned(height),
                                  unsigned(DefaultDepth(display, screen)));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XSetForeground(display, gc, WhitePixel(display, screen));
    XFillRectangle(display, pixmap, gc, 0, 0, unsigned(width), unsigned(height));
    XSetForeground(display, gc, BlackPixel(display, screen));
    XDrawString(display, pixmap, gc, 0, band.ascent, text.data(), int(text.size()));
    XImage *image = XGetImage(display, pixmap, 0, 0, unsigned(width), unsigned(height), AllPlanes,
                              ZPixmap);
    bool same = image != nullptr;
    int top = baseline - band.ascent;
    for (int y = 0; same && y < height; ++y)
        for (int i = 0; same && i < width; ++i) {
            int sx = x + i, sy = top + y;
            same = sx >= 0 && sy >= 0 && sx < shot.width && sy < shot.height &&
                   shot.pixel(sx, sy) == XGetPixel(image, i, y);
        }
    if (image) XDestroyImage(image);
    XFreeGC(display, gc);
    XFreePixmap(display, pixmap);
    return same;
}

void sendKey(Display *display, Window window, unsigned long keysym, unsigned state) {
    bool shift = false;
    KeyCode code = keycodeOf(display, keysym, shift);
    XKeyEvent key = {};
    key.display = display;
    key.window = window;
    key.root = DefaultRootWindow(display);
    key.subwindow = None;
    key.time = CurrentTime;
    key.x = key.y = key.x_root = key.y_root = 1;
    key.state = state | (shift ? ShiftMask : 0);
    key.keycode = code;
    key.same_screen = True;
    XEvent event;
    key.type = KeyPress;
    event.xkey = key;
    XSendEvent(display, window, False, KeyPressMask, &event);
    key.type = KeyRelease;
    event.xkey = key;
    XSendEvent(display, window, False, KeyReleaseMask, &event);
    XFlush(display);
}

void typeKey(Display *display, Window window, unsigned long keysym, bool shift) {
    bool needShift = false;
    KeyCode code = keycodeOf(display, keysym, needShift);
    shift = shift || needShift;
    WindowGeometry geometry = windowGeometry(display, window);
    XWarpPointer(display, None, window, 0, 0, 0, 0, geometry.width / 2, geometry.height / 2);
    KeyCode shiftCode = XKeysymToKeycode(display, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(display, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(display, shiftCode, False, CurrentTime);
    XSync(display, False);
}

void sendButton(Display *display, Window window, int x, int y, unsigned button, Time time, bool press) {
    XEvent event = {};
    XButtonEvent &b = event.xbutton;
    b.type = press ? ButtonPress : ButtonRelease;
    b.display = display;
    b.window = window;
    b.root = DefaultRootWindow(display);
    b.subwindow = None;
    b.time = time;
    b.x = x;
    b.y = y;
    b.x_root = x;
    b.y_root = y;
    b.button = button;
    b.state = press ? 0 : (Button1Mask << (button - 1));
    b.same_screen = True;
    XSendEvent(display, window, False, press ? ButtonPressMask : ButtonReleaseMask, &event);
    XFlush(display);
}

void sendClick(Display *display, Window window, int x, int y, Time time, unsigned button) {
    sendButton(display, window, x, y, button, time, true);
    sendButton(display, window, x, y, button, time + 50, false);
}

void sendClose(Display *display, Window window) {
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}
