// The file chooser: one folder at a time as a single list with a scrollbar,
// browsed with keys, the wheel and the mouse. The selection, the first shown
// row and the last click carry over when the folder changes, so the same row
// index stays selected in the new folder.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ui/ui.h"
#include "version.h"

namespace sorvane {

namespace {

const int rowHeight = 23;
const int listTop = 64;                     // top of the first row's band and of the track
const std::uint32_t doubleClickTime = 449;  // milliseconds, inclusive

struct Chooser {
    SimpleWindow window;

    std::string folder;
    std::vector<FileEntry> entries;
    int selection = 0;
    int top = 0;
    std::string chosen;
    int width = 760;
    int height = 540;
    bool dragging = false;
    int grabOffset = 0;
    int lastClickRow = -1;
    Time lastClickTime = 0;

    // layout, recomputed before each wait for an event
    int visible = 1;
    int maxTop = 0;
    int scrollbarX = 0;
    int trackHeight = 0;
    int thumbY = 0;
    int thumbHeight = 0;
};

int count(const Chooser &c) {
    return static_cast<int>(c.entries.size());
}

std::string entryPath(const std::string &folder, const std::string &name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// A folder that cannot be listed sends the user home; if home fails too the
// error leaves the chooser.
void listFolder(Chooser &c) {
    try {
        c.entries = listDataDirectory(c.folder);
    } catch (const std::exception &) {
        c.folder = homeDirectory();
        c.entries = listDataDirectory(c.folder);
    }
    c.selection = c.entries.empty() ? -1 : std::min(c.selection, count(c) - 1);
}

void layout(Chooser &c) {
    const int n = count(c);
    c.visible = std::max((c.height - 117) / rowHeight, 1);
    c.maxTop = std::max(n - c.visible, 0);
    c.top = std::clamp(c.top, 0, c.maxTop);
    if (c.selection >= 0) {
        if (c.selection < c.top) c.top = c.selection;
        if (c.selection >= c.top + c.visible) c.top = std::min(c.selection - c.visible + 1, c.maxTop);
    }
    c.scrollbarX = std::max(c.width - 25, 20);
    c.trackHeight = std::max(c.visible * rowHeight, rowHeight);
    if (c.maxTop == 0) {
        c.thumbY = listTop;
        c.thumbHeight = c.trackHeight;
        return;
    }
    c.thumbHeight = static_cast<int>(static_cast<double>(c.visible) / n * c.trackHeight);
    c.thumbHeight = std::min(std::max(c.thumbHeight, 30), c.trackHeight);
    const int range = std::max(c.trackHeight - c.thumbHeight, 1);
    c.thumbY = static_cast<int>(std::floor(static_cast<double>(c.top) / c.maxTop * range + 0.5)) +
               listTop;
}

void draw(const Chooser &c) {
    const SimpleWindow &w = c.window;
    Display *d = w.display;
    const int screen = DefaultScreen(d);
    const unsigned long black = BlackPixel(d, screen), white = WhitePixel(d, screen);
    XClearWindow(d, w.id);
    XSetForeground(d, w.gc, black);
    // Fixed text: kept exactly as first released.
    drawText(w, 15, 25, "Select a seismic SEG-2 file (.sg2 or .dat)");
    drawText(w, 15, 47, shortenPath(c.folder, 100));
    // Fixed text: kept exactly as first released.
    drawText(
        w, 15, 68,
        "Enter/double-click: open | Backspace: parent | mouse wheel/scrollbar: browse | Esc: cancel");
    const int rowWidth = std::max(c.scrollbarX - 7, 50) - 10;
    for (int i = 0; i < c.visible && c.top + i < count(c); ++i) {
        const FileEntry &entry = c.entries[c.top + i];
        // Fixed text: kept exactly as first released.
        const std::string text = entry.isFolder ? "[Folder] " + entry.name : entry.name;
        const int y = 82 + rowHeight * i;
        if (c.top + i == c.selection) {
            XFillRectangle(d, w.id, w.gc, 10, y - 16, rowWidth, rowHeight);
            XSetForeground(d, w.gc, white);
            drawText(w, 18, y, text);
            XSetForeground(d, w.gc, black);
        } else {
            drawText(w, 18, y, text);
        }
    }
    // Fixed text: kept exactly as first released.
    if (c.entries.empty()) drawText(w, 18, 102, "No .sg2 or .dat files in this folder");
    XDrawRectangle(d, w.id, w.gc, c.scrollbarX, listTop, 14, c.trackHeight);
    if (c.maxTop > 0)
        XFillRectangle(d, w.id, w.gc, c.scrollbarX + 2, c.thumbY + 2, 11,
                       std::max(c.thumbHeight - 3, 1));
    else
        XDrawRectangle(d, w.id, w.gc, c.scrollbarX + 2, listTop + 2, 10, std::max(c.trackHeight - 4, 1));
    XFlush(d);
}

// A folder is entered and listed; a file ends the chooser with its path.
void openRow(Chooser &c, int row) {
    const FileEntry &entry = c.entries[row];
    const std::string path = entryPath(c.folder, entry.name);
    if (entry.isFolder) {
        c.folder = path;
        listFolder(c);
    } else {
        c.chosen = path;
    }
}

void goToParent(Chooser &c) {
    if (c.folder != "/") {
        c.folder = parentFolder(c.folder);
    }
    listFolder(c);
}

// Returns true when the chooser is cancelled.
bool handleKey(Chooser &c, XKeyEvent &event) {
    const int n = count(c);
    const bool selected = c.selection >= 0;
    switch (XLookupKeysym(&event, 0)) {
    case XK_Escape: return true;
    case XK_BackSpace: goToParent(c); break;
    case XK_Home:
        if (selected) c.selection = c.top = 0;
        break;
    case XK_End:
        if (selected) {
            c.selection = n - 1;
            c.top = c.maxTop;
        }
        break;
    case XK_Up:
        if (c.selection > 0) --c.selection;
        break;
    case XK_Down:
        if (c.selection + 1 < n) ++c.selection;
        break;
    case XK_Prior:
        if (selected) c.selection = std::max(c.selection - c.visible, 0);
        break;
    case XK_Next:
        if (selected) c.selection = std::min(c.selection + c.visible, n - 1);
        break;
    case XK_Return:
    case XK_KP_Enter:
        if (selected) openRow(c, c.selection);
        break;
    default: break;
    }
    return false;
}

void pressScrollbar(Chooser &c, int y) {
    if (y < listTop || y > c.trackHeight + listTop || c.maxTop < 1) return;
    if (y < c.thumbY) {
        c.top = std::max(c.top - c.visible, 0);
        if (c.selection >= 0) c.selection = std::max(c.selection - c.visible, c.top);
    } else if (y > c.thumbY + c.thumbHeight) {
        c.top = std::min(c.top + c.visible, c.maxTop);
        if (c.selection >= 0) c.selection = std::min(c.selection + c.visible, count(c) - 1);
    } else {
        c.dragging = true;
        c.grabOffset = y - c.thumbY;
    }
}

void dragThumb(Chooser &c, int y) {
    const int range = std::max(c.trackHeight - c.thumbHeight, 1);
    const int p = std::clamp(y - c.grabOffset - listTop, 0, range);
    c.top = static_cast<int>(std::floor(static_cast<double>(p) / range * c.maxTop + 0.5));
    if (c.selection >= 0) {
        c.selection = std::max(c.selection, c.top);
        if (c.selection >= c.top + c.visible)
            c.selection = std::min(c.top + c.visible - 1, count(c) - 1);
    }
}

// Two presses on the same row index within the double-click time open it.
// Server time is 32 bits and wraps, so the difference is taken on 32 bits.
void pressList(Chooser &c, int x, int y, Time time) {
    if (y < listTop || x >= c.scrollbarX - 3) return;
    const int row = (y - listTop) / rowHeight + c.top;
    if (row >= count(c)) return;
    const bool doubleClick = row == c.lastClickRow &&
                             static_cast<std::uint32_t>(time - c.lastClickTime) <= doubleClickTime;
    c.lastClickTime = time;
    c.lastClickRow = row;
    c.selection = row;
    if (doubleClick) openRow(c, row);
}

void handleButton(Chooser &c, const XButtonEvent &event) {
    const int n = count(c);
    switch (event.button) {
    case Button4:
        if (c.selection >= 0) c.selection = std::max(c.selection - 3, 0);
        break;
    case Button5:
        if (c.selection >= 0) c.selection = std::min(c.selection + 3, n - 1);
        break;
    case Button1:
        if (event.x >= c.scrollbarX - 2 && event.x <= c.scrollbarX + 16)
            pressScrollbar(c, event.y);
        else
            pressList(c, event.x, event.y, event.time);
        break;
    default: break;
    }
}

// Runs the loop until a file is opened (chosen path set) or the user cancels.
void browse(Chooser &c) {
    listFolder(c);
    bool redraw = true;
    for (bool open = true; open;) {
        layout(c);
        if (redraw) draw(c);
        redraw = false;
        XEvent event;
        XNextEvent(c.window.display, &event);
        switch (event.type) {
        case ClientMessage: open = !isCloseRequest(c.window, event.xclient); break;
        case ConfigureNotify:
            c.width = event.xconfigure.width;
            c.height = event.xconfigure.height;
            redraw = true;
            break;
        case Expose: redraw = true; break;
        case KeyPress:
            open = !handleKey(c, event.xkey);
            redraw = true;
            break;
        case ButtonPress:
            handleButton(c, event.xbutton);
            redraw = true;
            break;
        case ButtonRelease:
            if (event.xbutton.button == Button1) c.dragging = false;
            break;
        case MotionNotify:
            if (c.dragging && c.maxTop > 0) {
                dragThumb(c, event.xmotion.y);
                redraw = true;
            }
            break;
        default: break;
        }
        if (!c.chosen.empty()) open = false;
    }
}

}  // namespace

std::string chooseFile(Display *display) {
    Chooser c;
    // Fixed text: kept exactly as first released.
    c.window = openWindow(display, 60, 60, 760, 540,
                          std::string(programVersion) + " - Select SEG-2 file",
                          KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                              ExposureMask | StructureNotifyMask,
                          true);
    c.folder = readLastFolder();
    browse(c);
    if (!c.chosen.empty()) writeLastFolder(c.chosen);
    return c.chosen;
}

}  // namespace sorvane
