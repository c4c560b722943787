// The interactive driver. The display is opened before any file is looked at.
#include <X11/Xlib.h>

#include <stdexcept>

#include "app/app.h"

int runInteractive(const std::string *path) {
    (void)path;
    Display *display = XOpenDisplay(nullptr);
    if (!display) throw std::runtime_error("Cannot open X display");
    XCloseDisplay(display);
    throw std::runtime_error("Interactive mode is not available in this build");
}
