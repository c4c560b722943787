// Screenshots of Sorvane's windows for the documentation, and the few
// synthetic key presses a script needs to get there:
//
//   sorvane_screenshot key TITLE KEYSYM   send one key stroke to the window
//   sorvane_screenshot grab TITLE OUT.png write the window's contents
//
// Both wait (up to 20 s) for a top-level window with exactly that title. A
// grab waits until two successive reads of the window agree, so that a
// repaint in progress is not captured. The figures' PNG writer writes it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "figure/figure.h"
#include "render/render.h"
#include "tools/xwindow.h"

using namespace sorvane;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds waitLimit(20);

Window findViewable(Display *display, const std::string &wanted) {
    const Window window = findWindow(display, wanted);
    XWindowAttributes attributes;
    if (window != None && XGetWindowAttributes(display, window, &attributes) &&
        attributes.map_state == IsViewable)
        return window;
    return None;
}

Window waitForWindow(Display *display, const std::string &wanted) {
    const auto deadline = Clock::now() + waitLimit;
    for (;;) {
        Window window = findViewable(display, wanted);
        if (window != None) return window;
        if (Clock::now() > deadline) throw std::runtime_error("no window titled \"" + wanted + "\"");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void sendKey(Display *display, Window window, const std::string &name) {
    const KeySym keysym = XStringToKeysym(name.c_str());
    const KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
    if (code == 0) throw std::runtime_error("unknown key " + name);
    XEvent event = {};
    event.xkey.display = display;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(display);
    event.xkey.keycode = code;
    event.xkey.same_screen = True;
    event.xkey.type = KeyPress;
    XSendEvent(display, window, False, KeyPressMask, &event);
    event.xkey.type = KeyRelease;
    XSendEvent(display, window, False, KeyReleaseMask, &event);
    XSync(display, False);
}

int lowBit(unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

unsigned char channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    const unsigned long top = mask >> lowBit(mask);
    return static_cast<unsigned char>(((pixel & mask) >> lowBit(mask)) * 255 / top);
}

// The window's pixels as 0xRRGGBB, row by row (cairo's RGB24 pixel); only
// TrueColor and DirectColor visuals.
std::vector<std::uint32_t> readRgb(Display *display, Window window, int &width, int &height) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) throw std::runtime_error("window vanished");
    if (attributes.visual->c_class != TrueColor && attributes.visual->c_class != DirectColor)
        throw std::runtime_error("only TrueColor screens are supported");
    width = attributes.width;
    height = attributes.height;
    XImage *image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) throw std::runtime_error("cannot read the window");
    std::vector<std::uint32_t> rgb;
    rgb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            rgb.push_back(std::uint32_t{channel(pixel, attributes.visual->red_mask)} << 16 |
                          std::uint32_t{channel(pixel, attributes.visual->green_mask)} << 8 |
                          channel(pixel, attributes.visual->blue_mask));
        }
    XDestroyImage(image);
    return rgb;
}

void grab(Display *display, Window window, const std::string &output) {
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb = readRgb(display, window, width, height);
    const auto deadline = Clock::now() + waitLimit;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        int w = 0, h = 0;
        std::vector<std::uint32_t> again = readRgb(display, window, w, h);
        if (again == rgb && w == width && h == height) break;
        if (Clock::now() > deadline) throw std::runtime_error("the window does not settle");
        rgb.swap(again);
        width = w;
        height = h;
    }
    writeOutputFile(encodePng(rgb.data(), width, height, static_cast<std::size_t>(width)), output);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4 || (std::strcmp(argv[1], "key") != 0 && std::strcmp(argv[1], "grab") != 0)) {
        std::fprintf(stderr,
                     "usage: sorvane_screenshot key TITLE KEYSYM\n"
                     "       sorvane_screenshot grab TITLE OUT.png\n");
        return 1;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "sorvane_screenshot: cannot open the display\n");
        return 2;
    }
    int status = 0;
    try {
        const Window window = waitForWindow(display, argv[2]);
        if (std::strcmp(argv[1], "key") == 0)
            sendKey(display, window, argv[3]);
        else
            grab(display, window, argv[3]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "sorvane_screenshot: %s\n", e.what());
        status = 2;
    }
    XCloseDisplay(display);
    return status;
}
