// The interactive driver, built as the module main loads for the interactive
// mode. The display is opened before any file is looked at; the first
// dispersion is computed behind a busy window, then the viewer runs. The
// display closes when the driver returns, whichever way it ends; an error
// reaches main's handler as the entry point's message.
#include <X11/Xlib.h>

#include <exception>
#include <string>
#include <utility>

#include "analysis/analysis.h"
#include "app/app.h"
#include "seg2/seg2.h"
#include "ui/ui.h"
#include "viewer/viewer.h"

namespace sorvane {

int runInteractive(const std::string *argument) {
    const DisplayConnection connection = openDisplay();
    Display *display = connection.get();

    const std::string path = argument ? *argument : chooseFile(display);
    if (path.empty()) return 0;

    Seg2Data record;
    try {
        record = readSeg2(path);
        requireTwoTraces(record);
    } catch (const std::exception &e) {
        messageBox(display, "Sorvane error", {e.what()});
        return 2;
    }

    AnalysisParams limits = defaultParams(record.sampleInterval);
    if (!askParameters(display, record, path, limits, gridSizeFor(record.traces.size()))) return 0;

    Window busy = showBusy(display, "Calculating phase-shift dispersion...",
                           record.traces.size() <= fullGridTraces
                               ? "Fast field-QC mode"
                               : "Reduced-resolution fast mode for multi-channel data");
    Analysis analysis = analyse(record, limits);
    XDestroyWindow(display, busy);
    return runViewer(display, path, record, std::move(analysis));
}

// The one symbol the module exports.
extern "C" __attribute__((visibility("default"))) int sorvaneInteractive(const char *path, char *message,
                                                                         std::size_t messageSize) {
    try {
        const std::string given = path ? path : "";
        return runInteractive(path ? &given : nullptr);
    } catch (const std::exception &e) {
        return moduleFailure(e.what(), message, messageSize);
    } catch (...) {
        return moduleFailure("unknown error", message, messageSize);
    }
}

}  // namespace sorvane
