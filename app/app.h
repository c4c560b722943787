// Program entry and modes: the command line, the information report, the
// batch export flows and the interactive driver. Each mode returns the exit
// status; failures are thrown as std::runtime_error and reach main's handler.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "seg2/seg2.h"

namespace sorvane {

// The batch image of a record, encoded in memory.
struct BatchImage {
    std::string bytes;  // the whole PGM or PPM file
    GridSize grid;
    int decimation = 1;
};

// The eight usage lines.
void usage(std::ostream &err);

// Dispatches on the arguments (without the program name); returns the status.
int runCommandLine(int argc, char **argv, std::ostream &out, std::ostream &err);

// --info: the nine-line report.
int runInfo(const std::string &path, std::ostream &out);

// --pgm / --ppm with 2 or 6 further arguments.
int runBatch(bool colour, int argc, char **argv, std::ostream &out);

// The defaults, or the four limit texts (fmin fmax vmin vmax) converted as
// stod does ("stod" on failure), all four before the validity rule
// ("Invalid frequency or velocity limits").
AnalysisParams batchLimits(const Seg2Data &record, const std::vector<std::string> &limitTexts);

// Defaults or the four limit texts (fmin fmax vmin vmax), validity, grid,
// preprocessing, transform and encoding; no file is touched.
BatchImage batchImage(const Seg2Data &record, bool colour, const std::vector<std::string> &limits);

// The interactive mode: without a path (nullptr) the file chooser picks the
// record; an empty path, given or chosen, ends the mode at once with 0. It
// lives in interactiveModule, which exports it as sorvaneInteractive (a name
// dlsym can look up); main reaches it through moduleEntry, and its exceptions
// reach main's handler as any other's.
int runInteractive(const std::string *path);
extern "C" int sorvaneInteractive(const std::string *path);
constexpr const char *interactiveModule = "sorvane_interactive.so";
constexpr const char *interactiveEntry = "sorvaneInteractive";

// --- modules

// The address of entry in one of the program's modules, loading the module
// the first time; throws "Cannot load <module>: <reason>" when the module or
// the entry is missing.
void *moduleEntry(const std::string &module, const std::string &entry);

}  // namespace sorvane
