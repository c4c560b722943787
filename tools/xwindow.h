// Finding top-level windows by title, for the X tests and the screenshot tool.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace sorvane {

// The window's WM_NAME, or "" when it has none or is gone.
std::string windowTitle(Display *display, Window window);

// The first child of the root window with exactly this title, or None.
Window findWindow(Display *display, const std::string &title);

}  // namespace sorvane
