#include "tools/xwindow.h"

namespace sorvane {

std::string windowTitle(Display *display, Window window) {
    char *name = nullptr;
    std::string title;
    if (XFetchName(display, window, &name) && name) title = name;
    if (name) XFree(name);
    return title;
}

Window findWindow(Display *display, const std::string &title) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = None;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && found == None; ++i)
            if (windowTitle(display, children[i]) == title) found = children[i];
    }
    if (children) XFree(children);
    return found;
}

}  // namespace sorvane
