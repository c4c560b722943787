// Dialogs and file selection: window helpers, the directory listing with the
// remembered folder, the file chooser and the analysis-limits dialog.
//
// Every window is a plain Xlib window with a modal loop that takes every event
// of the connection, whatever window it belongs to.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "seg2/seg2.h"

namespace sorvane {

// --- display and text

struct DisplayCloser {
    void operator()(Display *display) const;
};
using DisplayConnection = std::unique_ptr<Display, DisplayCloser>;

// The display named by DISPLAY; throws "Cannot open X display".
DisplayConnection openDisplay();

// --- window helpers

// A top-level window and its graphics context, both freed by the owner
// (context first). Moving hands them on and leaves the source empty.
struct SimpleWindow {
    Display *display = nullptr;
    Window id = None;
    GC gc = nullptr;
    Atom closeAtom = None;  // WM_DELETE_WINDOW when it has a close button

    SimpleWindow() = default;
    SimpleWindow(SimpleWindow &&other) noexcept;
    SimpleWindow &operator=(SimpleWindow &&other) noexcept;
    SimpleWindow(const SimpleWindow &) = delete;
    SimpleWindow &operator=(const SimpleWindow &) = delete;
    ~SimpleWindow();
};

// A mapped simple window on the default screen's root: border 1, black
// border, white background, the title and the event mask given; with a
// close button it holds the close atom. Its context has the server's
// defaults (value mask 0), so the server's default font.
SimpleWindow openWindow(Display *display, int x, int y, unsigned width, unsigned height,
                        const std::string &title, long eventMask, bool closeButton);

// The text's bytes at baseline (x, y), in the context's font and colour.
void drawText(const SimpleWindow &window, int x, int y, const std::string &text);

// The close button's request: the first long data word is the close atom;
// the message type is not examined. Never true without a close button.
bool isCloseRequest(const SimpleWindow &window, const XClientMessageEvent &message);

// Makes the close button send WM_DELETE_WINDOW; returns that atom.
Atom enableWindowClose(Display *display, Window window);

// Modal box with lines of text; returns when closed by Enter, Esc or close.
void messageBox(Display *display, const std::string &title, const std::vector<std::string> &lines);

// Mapped and drawn "please wait" window; the caller destroys it.
Window showBusy(Display *display, const std::string &first, const std::string &second);

// The path, or "..." and its last maximum - 3 bytes.
std::string shortenPath(const std::string &path, unsigned maximum);

// --- directory listing and remembered folder

struct FileEntry {
    std::string name;
    bool isFolder = false;
};

bool isDirectory(const std::string &path);
std::string homeDirectory();

// Folders first, then .sg2/.dat files, in case-insensitive order.
std::vector<FileEntry> listDataDirectory(const std::string &folder);

// --- file chooser

// The chosen file's path, or "" when cancelled.
std::string chooseFile(Display *display);

// --- analysis-limits dialog

// True with limits overwritten when accepted; false when cancelled.
bool askParameters(Display *display, const Seg2Data &record, const std::string &path,
                   AnalysisParams &limits, const GridSize &grid);

// --- internals, declared for the tests

// The chooser's start folder: own file, fall-back file, then home.
std::string readLastFolder();

// Remembers the folder of a chosen file in the own last-folder file.
void writeLastFolder(const std::string &chosenPath);

// A whole-text, finite, positive number.
bool parsePositive(const std::string &text, double &value);

}  // namespace sorvane
