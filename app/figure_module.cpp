// The module main loads for the modes that draw figures with cairo, --figure,
// --combine, --line, --report and --invert: the other modes start without loading cairo,
// fontconfig or the libraries cairo links.
#include <exception>
#include <iostream>

#include "app/app.h"

namespace sorvane {

int runFigureModes(int argc, char **argv, std::ostream &out, std::ostream &err) {
    const ModeInfo mode = *modeNamed(argv[0]);
    ModeArguments arguments;
    if (!readMode(mode, argc - 1, argv + 1, err, arguments)) return 1;
    // The module keeps its own list of temporaries, so it installs the
    // handler that removes them.
    removeTemporariesOnSignals();
    return runOneLine([&] {
        if (mode.mode == Mode::Figure) return runFigure(figureArguments(arguments), out);
        if (mode.mode == Mode::Combine) return runCombine(combineArguments(arguments), out);
        if (mode.mode == Mode::Line) return runLineMode(lineArguments(arguments), out, err);
        if (mode.mode == Mode::Invert) return runInvert(invertArguments(arguments), out);
        ReportArguments report;
        report.outputDir = arguments.positional.front();
        report.dirs.assign(arguments.positional.begin() + 1, arguments.positional.end());
        return runReportMode(report, out, err);
    });
}

// The one symbol the module exports. Its streams are the module's own, so
// they are flushed before main writes anything more.
extern "C" __attribute__((visibility("default"))) int sorvaneFigureModes(int argc, char **argv,
                                                                         char *message,
                                                                         std::size_t messageSize) {
    int status = 2;
    try {
        status = runFigureModes(argc, argv, std::cout, std::cerr);
    } catch (const std::exception &e) {
        status = moduleFailure(e.what(), message, messageSize);
    } catch (...) {
        status = moduleFailure("unknown error", message, messageSize);
    }
    std::cout.flush();
    std::cerr.flush();
    return status;
}

}  // namespace sorvane
