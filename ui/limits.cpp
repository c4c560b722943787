// The analysis-limits dialog: four edit fields for the frequency and velocity
// limits, checked before they are handed back. Nothing is computed here.

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ui/ui.h"
#include "version.h"

namespace sorvane {

namespace {

const char *const kLabels[4] = {"Minimum frequency (Hz)", "Maximum frequency (Hz)",
                                "Minimum velocity (m/s)", "Maximum velocity (m/s)"};
const std::size_t kFieldBytes = 18;

struct LimitsDialog {
    Display *display;
    Window window;
    GC gc;
    std::string fileLine;
    std::string infoLine;
    std::string fields[4];
    int active = 0;
    std::string error;
};

void drawString(const LimitsDialog &dialog, int x, int y, const std::string &text) {
    XDrawString(dialog.display, dialog.window, dialog.gc, x, y, text.data(), int(text.size()));
}

void drawDialog(const LimitsDialog &dialog) {
    Display *display = dialog.display;
    XClearWindow(display, dialog.window);
    XSetForeground(display, dialog.gc, BlackPixel(display, DefaultScreen(display)));
    drawString(dialog, 18, 25, "Choose the phase-shift analysis limits");
    drawString(dialog, 18, 48, dialog.fileLine);
    drawString(dialog, 18, 70, dialog.infoLine);
    drawString(dialog, 18, 91,
               "DC removal, cosine taper and adaptive anti-alias decimation are applied.");
    for (int i = 0; i < 4; ++i) {
        int y = 145 + 50 * i;
        bool active = i == dialog.active;
        drawString(dialog, 28, y, kLabels[i]);
        XSetLineAttributes(display, dialog.gc, active ? 2 : 1, LineSolid, CapButt, JoinMiter);
        XDrawRectangle(display, dialog.window, dialog.gc, 300, y - 20, 220, 31);
        drawString(dialog, 310, y + 1, dialog.fields[i] + (active ? "_" : ""));
    }
    XSetLineAttributes(display, dialog.gc, 1, LineSolid, CapButt, JoinMiter);
    drawString(dialog, 18, 340, "Tab/Up/Down: change field | Enter: calculate | Esc: cancel");
    if (!dialog.error.empty()) drawString(dialog, 18, 365, dialog.error);
    XFlush(display);
}

// The error text for these fields, or "" when they are acceptable (values
// then holds fmin, fmax, vmin, vmax).
std::string checkFields(const LimitsDialog &dialog, double nyquist, double values[4]) {
    for (int i = 0; i < 4; ++i)
        if (!parsePositive(dialog.fields[i], values[i])) return "All values must be positive numbers.";
    if (values[1] <= values[0] || values[3] <= values[2])
        return "Each minimum must be less than its maximum.";
    if (values[1] >= nyquist)
        return "Maximum frequency must be below Nyquist (" + formatGeneral(nyquist) + " Hz).";
    return "";
}

void typeBytes(LimitsDialog &dialog, const char *bytes, int count) {
    std::string &field = dialog.fields[dialog.active];
    for (int i = 0; i < count; ++i) {
        char c = bytes[i];
        bool allowed = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' ||
                       c == 'E';
        if (allowed && field.size() < kFieldBytes) field += c;
    }
}

}  // namespace

std::string formatNumber(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.8g", value);
    return text;
}

bool parsePositive(const std::string &text, double &value) {
    const char *begin = text.c_str();
    char *end = nullptr;
    errno = 0;
    double parsed = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE) return false;
    if (end != begin + text.size() || !std::isfinite(parsed) || !(parsed > 0)) return false;
    value = parsed;
    return true;
}

bool askParameters(Display *display, const Seg2Data &record, const std::string &path,
                   AnalysisParams &limits, const GridSize &grid) {
    int screen = DefaultScreen(display);
    double nyquist = 0.5 / record.sampleInterval;
    LimitsDialog dialog;
    dialog.display = display;
    dialog.window = XCreateSimpleWindow(display, RootWindow(display, screen), 90, 90, 620, 390, 1,
                                        BlackPixel(display, screen), WhitePixel(display, screen));
    dialog.fileLine = "File: " + shortenPath(path, 80);
    dialog.infoLine = std::to_string(record.traces.size()) + " channels, Nyquist " +
                      formatGeneral(nyquist) + " Hz, fast grid " + std::to_string(grid.frequencyCount) +
                      " x " + std::to_string(grid.velocityCount);
    dialog.fields[0] = formatNumber(limits.fmin);
    dialog.fields[1] = formatNumber(limits.fmax);
    dialog.fields[2] = formatNumber(limits.vmin);
    dialog.fields[3] = formatNumber(limits.vmax);

    XStoreName(display, dialog.window, (std::string(programVersion) + " - Analysis limits").c_str());
    XSelectInput(display, dialog.window,
                 KeyPressMask | ButtonPressMask | ExposureMask | StructureNotifyMask);
    Atom close = enableWindowClose(display, dialog.window);
    XMapWindow(display, dialog.window);
    dialog.gc = XCreateGC(display, dialog.window, 0, nullptr);
    drawDialog(dialog);

    bool accepted = false;
    for (bool open = true; open;) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
        case Expose: drawDialog(dialog); break;
        case ClientMessage:
            if (Atom(event.xclient.data.l[0]) == close) open = false;
            break;
        case ButtonPress:
            for (int i = 0; i < 4; ++i) {
                int top = 125 + 50 * i;
                if (event.xbutton.button == Button1 && event.xbutton.y >= top &&
                    event.xbutton.y <= top + 31) {
                    dialog.active = i;
                    drawDialog(dialog);
                }
            }
            break;
        case KeyPress: {
            char bytes[16];
            KeySym key = NoSymbol;
            int count = XLookupString(&event.xkey, bytes, sizeof bytes, &key, nullptr);
            if (key == XK_Escape) {
                open = false;
            } else if (key == XK_Tab || key == XK_Down) {
                dialog.active = (dialog.active + 1) % 4;
                drawDialog(dialog);
            } else if (key == XK_ISO_Left_Tab || key == XK_Up) {
                dialog.active = (dialog.active + 3) % 4;
                drawDialog(dialog);
            } else if (key == XK_BackSpace) {
                std::string &field = dialog.fields[dialog.active];
                if (!field.empty()) field.pop_back();
                drawDialog(dialog);
            } else if (key == XK_Return || key == XK_KP_Enter) {
                double values[4];
                dialog.error = checkFields(dialog, nyquist, values);
                if (dialog.error.empty()) {
                    limits.fmin = values[0];
                    limits.fmax = values[1];
                    limits.vmin = values[2];
                    limits.vmax = values[3];
                    accepted = true;
                    open = false;
                } else {
                    drawDialog(dialog);
                }
            } else if (count > 0) {
                typeBytes(dialog, bytes, count);
                drawDialog(dialog);
            }
            break;
        }
        }
    }
    XFreeGC(display, dialog.gc);
    XDestroyWindow(display, dialog.window);
    return accepted;
}

}  // namespace sorvane
