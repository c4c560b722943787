// The analysis-limits dialog: four edit fields for the frequency and velocity
// limits, checked before they are handed back. Nothing is computed here.

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "ui/ui.h"
#include "version.h"

namespace sorvane {

namespace {

// Fixed text: kept exactly as first released.
const char *const kLabels[4] = {"Minimum frequency (Hz)", "Maximum frequency (Hz)",
                                "Minimum velocity (m/s)", "Maximum velocity (m/s)"};
const std::size_t kFieldBytes = 18;

struct LimitsDialog {
    SimpleWindow window;
    double nyquist = 0;  // Hz
    std::string fileLine;
    std::string infoLine;
    std::string fields[4];
    int active = 0;
    std::string error;
    bool accepted = false;
};

void drawDialog(const LimitsDialog &dialog) {
    const SimpleWindow &window = dialog.window;
    Display *display = window.display;
    XClearWindow(display, window.id);
    XSetForeground(display, window.gc, BlackPixel(display, DefaultScreen(display)));
    // Fixed text: kept exactly as first released.
    drawText(window, 18, 25, "Choose the phase-shift analysis limits");
    drawText(window, 18, 48, dialog.fileLine);
    drawText(window, 18, 70, dialog.infoLine);
    // Fixed text: kept exactly as first released.
    drawText(window, 18, 91, "DC removal, cosine taper and adaptive anti-alias decimation are applied.");
    for (int i = 0; i < 4; ++i) {
        int y = 145 + 50 * i;
        bool active = i == dialog.active;
        drawText(window, 28, y, kLabels[i]);
        XSetLineAttributes(display, window.gc, active ? 2 : 1, LineSolid, CapButt, JoinMiter);
        XDrawRectangle(display, window.id, window.gc, 300, y - 20, 220, 31);
        drawText(window, 310, y + 1, dialog.fields[i] + (active ? "_" : ""));
    }
    XSetLineAttributes(display, window.gc, 1, LineSolid, CapButt, JoinMiter);
    // Fixed text: kept exactly as first released.
    drawText(window, 18, 340, "Tab/Up/Down: change field | Enter: calculate | Esc: cancel");
    if (!dialog.error.empty()) drawText(window, 18, 365, dialog.error);
    XFlush(display);
}

// The error text for these fields, or "" when they are acceptable (values
// then holds fmin, fmax, vmin, vmax).
std::string checkFields(const LimitsDialog &dialog, double values[4]) {
    for (int i = 0; i < 4; ++i)
        // Fixed text: kept exactly as first released.
        if (!parsePositive(dialog.fields[i], values[i])) return "All values must be positive numbers.";
    switch (limitsFault(AnalysisParams{values[0], values[1], values[2], values[3]}, dialog.nyquist)) {
    case LimitsFault::NoFault: break;
    // Fixed text: kept exactly as first released.
    case LimitsFault::NotPositive: return "All values must be positive numbers.";
    // Fixed text: kept exactly as first released.
    case LimitsFault::MinNotBelowMax: return "Each minimum must be less than its maximum.";
    // Fixed text: kept exactly as first released.
    case LimitsFault::AboveNyquist:
        return "Maximum frequency must be below Nyquist (" + formatGeneral(dialog.nyquist) + " Hz).";
    }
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

// A button-1 press anywhere in the band of a field activates it.
void pressField(LimitsDialog &dialog, const XButtonEvent &event) {
    for (int i = 0; i < 4; ++i) {
        int top = 125 + 50 * i;
        if (event.button == Button1 && event.y >= top && event.y <= top + 31) {
            dialog.active = i;
            drawDialog(dialog);
        }
    }
}

// Returns true when the key ends the dialog; the limits are overwritten only
// when Enter finds the fields acceptable.
bool handleKey(LimitsDialog &dialog, XKeyEvent &event, AnalysisParams &limits) {
    char bytes[16];
    KeySym key = NoSymbol;
    int count = XLookupString(&event, bytes, sizeof bytes, &key, nullptr);
    if (key == XK_Escape) return true;
    if (key == XK_Tab || key == XK_Down) {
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
        dialog.error = checkFields(dialog, values);
        if (dialog.error.empty()) {
            limits.fmin = values[0];
            limits.fmax = values[1];
            limits.vmin = values[2];
            limits.vmax = values[3];
            dialog.accepted = true;
            return true;
        }
        drawDialog(dialog);
    } else if (count > 0) {
        typeBytes(dialog, bytes, count);
        drawDialog(dialog);
    }
    return false;
}

}  // namespace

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
    LimitsDialog dialog;
    // Fixed text: kept exactly as first released.
    dialog.window = openWindow(
        display, 90, 90, 620, 390, std::string(programVersion) + " - Analysis limits",
        KeyPressMask | ButtonPressMask | ExposureMask | StructureNotifyMask, true);
    dialog.nyquist = 0.5 / record.sampleInterval;
    // Fixed text: kept exactly as first released.
    dialog.fileLine = "File: " + shortenPath(path, 80);
    // Fixed text: kept exactly as first released.
    dialog.infoLine = std::to_string(record.traces.size()) + " channels, Nyquist " +
                      formatGeneral(dialog.nyquist) + " Hz, fast grid " +
                      std::to_string(grid.frequencyCount) + " x " + std::to_string(grid.velocityCount);
    dialog.fields[0] = formatEightDigits(limits.fmin);
    dialog.fields[1] = formatEightDigits(limits.fmax);
    dialog.fields[2] = formatEightDigits(limits.vmin);
    dialog.fields[3] = formatEightDigits(limits.vmax);
    drawDialog(dialog);

    for (bool open = true; open;) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
        case Expose: drawDialog(dialog); break;
        case ClientMessage: open = !isCloseRequest(dialog.window, event.xclient); break;
        case ButtonPress: pressField(dialog, event.xbutton); break;
        case KeyPress: open = !handleKey(dialog, event.xkey, limits); break;
        }
    }
    return dialog.accepted;
}

}  // namespace sorvane
