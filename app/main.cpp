// The program's entry point: mode dispatch and the outermost error handler.
// The interactive mode and the figure modes run in modules loaded here.
#include <exception>
#include <iostream>
#include <stdexcept>

#include "app/app.h"
#include "base/base.h"
#include "version.h"

namespace sorvane {

void usage(std::ostream &err) {
    // Kept exactly as first released; it must not change.
    err << programVersion
        << "\n"
           "Usage:\n"
           "  sorvane_lubuntu16                 open graphical file selector\n"
           "  sorvane_lubuntu16 file.sg2        open file, then ask analysis limits\n"
           "  sorvane_lubuntu16 --version       print application version\n"
           "  sorvane_lubuntu16 --info file.sg2 print interpreted SEG-2 information\n"
           "  sorvane_lubuntu16 --pgm out.pgm file.sg2 [fmin fmax vmin vmax]\n"
           "  sorvane_lubuntu16 --ppm out.ppm file.sg2 [fmin fmax vmin vmax]\n";
}

namespace {

// A module's error, raised here where main's handler can catch it.
int moduleStatus(int status, const char *message) {
    if (message[0] != '\0') throw std::runtime_error(message);
    return status;
}

int startInteractive(const std::string *path) {
    const auto entry = reinterpret_cast<decltype(&sorvaneInteractive)>(
        moduleEntry(interactiveModule, interactiveEntry));
    char message[moduleMessageSize];
    message[0] = '\0';
    return moduleStatus(entry(path ? path->c_str() : nullptr, message, sizeof message), message);
}

// The module writes to standard output and error itself, after what main
// has written.
int startFigureModes(int argc, char **argv, std::ostream &out, std::ostream &err) {
    const auto entry = reinterpret_cast<decltype(&sorvaneFigureModes)>(
        moduleEntry(figureModesModule, figureModesEntry));
    out.flush();
    err.flush();
    char message[moduleMessageSize];
    message[0] = '\0';
    return moduleStatus(entry(argc, argv, message, sizeof message), message);
}

}  // namespace

int runCommandLine(int argc, char **argv, std::ostream &out, std::ostream &err) {
    if (argc == 0) return startInteractive(nullptr);
    const std::string first = argv[0];
    // Any other first argument is a record for the interactive mode.
    const std::optional<ModeInfo> mode = modeNamed(first);
    if (!mode) return startInteractive(&first);
    // The modes that analyse one record and end.
    if (mode->mode == Mode::Pgm || mode->mode == Mode::Ppm || mode->mode == Mode::Curve ||
        mode->mode == Mode::Figure)
        useHugePageHeap();
    if (mode->home == ModeHome::FigureModule) return startFigureModes(argc, argv, out, err);
    switch (mode->mode) {
    case Mode::Version: out << programVersion << "\n"; return 0;
    case Mode::Info:
        if (argc == 1) {
            usage(err);
            return 1;
        }
        return runInfo(argv[1], out);
    case Mode::Pgm:
    case Mode::Ppm:
        if (argc != 3 && argc != 7) {
            usage(err);
            return 1;
        }
        removeTemporariesOnSignals();
        return runBatch(mode->mode == Mode::Ppm, argc, argv, out);
    case Mode::Help: help(out); return 0;
    case Mode::Curve: {
        ModeArguments arguments;
        if (!readMode(*mode, argc - 1, argv + 1, err, arguments)) return 1;
        removeTemporariesOnSignals();
        return runOneLine([&] { return runCurve(curveArguments(arguments), out); });
    }
    case Mode::Dispersion: {
        ModeArguments arguments;
        if (!readMode(*mode, argc - 1, argv + 1, err, arguments)) return 1;
        removeTemporariesOnSignals();
        return runDispersion(dispersionArguments(arguments), out);
    }
    default: return startInteractive(&first);
    }
}

}  // namespace sorvane

int main(int argc, char **argv) {
    try {
        int status = sorvane::runCommandLine(argc - 1, argv + 1, std::cout, std::cerr);
        std::cout.flush();
        return status;
    } catch (const std::exception &e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 2;
    }
}
