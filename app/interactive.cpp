// The interactive driver. The display is opened before any file is looked at;
// the first dispersion is computed behind a busy window, then the viewer runs.
#include <X11/Xlib.h>

#include <exception>
#include <stdexcept>

#include "analysis/analysis.h"
#include "app/app.h"
#include "seg2/seg2.h"
#include "ui/ui.h"
#include "viewer/viewer.h"

int runInteractive(const std::string *argument) {
    Display *display = XOpenDisplay(nullptr);
    if (!display) throw std::runtime_error("Cannot open X display");

    const std::string path = argument ? *argument : chooseFile(display);
    if (path.empty()) {
        XCloseDisplay(display);
        return 0;
    }

    Seg2Data record;
    try {
        record = readSeg2(path);
    } catch (const std::exception &e) {
        messageBox(display, "Sorvane error", {e.what()});
        XCloseDisplay(display);
        return 2;
    }
    if (record.traces.size() < 2) {
        messageBox(display, "Sorvane error", {"At least two traces are required"});
        XCloseDisplay(display);
        return 2;
    }

    AnalysisParams limits = defaultParams(record.sampleInterval);
    const GridSize grid = gridSizeFor(record.traces.size());
    if (!askParameters(display, record, path, limits, grid)) {
        XCloseDisplay(display);
        return 0;
    }

    Window busy = showBusy(display, "Calculating phase-shift dispersion...",
                           record.traces.size() < 25
                               ? "Fast field-QC mode"
                               : "Reduced-resolution fast mode for multi-channel data");
    PreparedData prepared = prepareData(record, limits.fmax);
    Dispersion dispersion = phaseShift(prepared, limits, grid.frequencyCount, grid.velocityCount);
    XDestroyWindow(display, busy);

    const int status = runViewer(display, path, record, limits, grid, prepared, dispersion);
    XCloseDisplay(display);
    return status;
}
