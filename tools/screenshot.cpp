// Screenshots of Sorvane's windows for the documentation, and the few
// synthetic key presses a script needs to get there:
//
//   sorvane_screenshot key TITLE KEYSYM   send one key stroke to the window
//   sorvane_screenshot grab TITLE OUT.png write the window's contents
//
// Both wait (up to 20 s) for a top-level window with exactly that title. A
// grab waits until two successive reads of the window agree, so that a
// repaint in progress is not captured. The PNG is written without a
// compression library: stored deflate blocks inside a zlib stream.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tools/xwindow.h"

using namespace sorvane;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds waitLimit(20);

std::uint32_t crc32(const unsigned char *data, std::size_t size, std::uint32_t crc = 0) {
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::uint32_t adler32(const std::vector<unsigned char> &data) {
    std::uint32_t a = 1, b = 0;
    for (unsigned char byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

void putBig32(std::vector<unsigned char> &out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

void chunk(std::vector<unsigned char> &out, const char *type, const std::vector<unsigned char> &data) {
    putBig32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    putBig32(out, crc32(out.data() + start, out.size() - start));
}

// An 8-bit RGB PNG of width x height pixels, rgb holding 3 bytes per pixel.
std::vector<unsigned char> encodePng(int width, int height, const std::vector<unsigned char> &rgb) {
    std::vector<unsigned char> raw;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // filter: none
        const auto row = rgb.begin() +
                         static_cast<std::ptrdiff_t>(rowBytes * static_cast<std::size_t>(y));
        raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(rowBytes));
    }
    std::vector<unsigned char> zlib{0x78, 0x01};
    std::size_t done = 0;
    do {
        const std::size_t size = std::min<std::size_t>(65535, raw.size() - done);
        const bool last = done + size == raw.size();
        zlib.push_back(last ? 1 : 0);  // stored block
        zlib.push_back(static_cast<unsigned char>(size & 0xff));
        zlib.push_back(static_cast<unsigned char>(size >> 8));
        zlib.push_back(static_cast<unsigned char>(~size & 0xff));
        zlib.push_back(static_cast<unsigned char>((~size >> 8) & 0xff));
        zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(done),
                    raw.begin() + static_cast<std::ptrdiff_t>(done + size));
        done += size;
    } while (done < raw.size());
    putBig32(zlib, adler32(raw));

    std::vector<unsigned char> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<unsigned char> header;
    putBig32(header, static_cast<std::uint32_t>(width));
    putBig32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", zlib);
    chunk(png, "IEND", {});
    return png;
}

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

// The window's pixels as RGB; only TrueColor and DirectColor visuals.
std::vector<unsigned char> readRgb(Display *display, Window window, int &width, int &height) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) throw std::runtime_error("window vanished");
    if (attributes.visual->c_class != TrueColor && attributes.visual->c_class != DirectColor)
        throw std::runtime_error("only TrueColor screens are supported");
    width = attributes.width;
    height = attributes.height;
    XImage *image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) throw std::runtime_error("cannot read the window");
    std::vector<unsigned char> rgb;
    rgb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            rgb.push_back(channel(pixel, attributes.visual->red_mask));
            rgb.push_back(channel(pixel, attributes.visual->green_mask));
            rgb.push_back(channel(pixel, attributes.visual->blue_mask));
        }
    XDestroyImage(image);
    return rgb;
}

void grab(Display *display, Window window, const std::string &output) {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb = readRgb(display, window, width, height);
    const auto deadline = Clock::now() + waitLimit;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        int w = 0, h = 0;
        std::vector<unsigned char> again = readRgb(display, window, w, h);
        if (again == rgb && w == width && h == height) break;
        if (Clock::now() > deadline) throw std::runtime_error("the window does not settle");
        rgb.swap(again);
        width = w;
        height = h;
    }
    const std::vector<unsigned char> png = encodePng(width, height, rgb);
    std::ofstream out(output, std::ios::binary);
    out.write(reinterpret_cast<const char *>(png.data()), static_cast<std::streamsize>(png.size()));
    if (!out.flush()) throw std::runtime_error("Cannot write " + output);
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
