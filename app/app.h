// Program entry and modes: the command line, the information report, the
// batch export flows and the interactive driver. Each mode returns the exit
// status; failures are thrown as std::runtime_error and reach main's handler.
#pragma once

#include <cstddef>
#include <map>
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

// The command line of a mode added after the first five: its name, then
// positional arguments and options in any order. An option is an exact name
// beginning with "--" followed by a fixed number of values; every other
// argument is positional, "-5" included.
struct OptionForm {
    std::string name;        // "--spread"
    std::size_t values = 0;  // arguments taken after it, whatever they look like
};

struct ModeForm {
    std::string synopsis;                       // "sorvane --curve out.csv file.sg2 [...]"
    std::vector<std::size_t> positionalCounts;  // the accepted counts
    std::vector<OptionForm> options;
    std::size_t atLeast = 0;  // any count from this one up is accepted too; 0: none
};

struct ModeArguments {
    std::vector<std::string> positional;
    std::map<std::string, std::vector<std::string>> options;  // given options only
    std::string problem;                                      // "" when the arguments fit the form
};

// The eight usage lines.
void usage(std::ostream &err);

// The complete help, for --help and -h.
void help(std::ostream &out);

// Sorts the arguments after a mode's name into positional ones and options.
ModeArguments parseMode(const ModeForm &form, int argc, char **argv);

// --spread X1 DX, --positions FILE and --source X[,Y[,Z]], for every new mode.
std::vector<OptionForm> geometryOptionForms();

// The geometry options given; throws a one-line error for values that are
// not finite numbers.
GeometryOptions geometryOptions(const ModeArguments &arguments);

// The one-line usage error of a mode: the problem, its form and a pointer
// to --help.
void modeUsage(const ModeForm &form, const std::string &problem, std::ostream &err);

// parseMode, then, when the arguments do not fit the form, the usage error
// on err and false.
bool readMode(const ModeForm &form, int argc, char **argv, std::ostream &err, ModeArguments &arguments);

// Dispatches on the arguments (without the program name); returns the status.
int runCommandLine(int argc, char **argv, std::ostream &out, std::ostream &err);

// --info: the nine-line report.
int runInfo(const std::string &path, std::ostream &out);

// --pgm / --ppm with 2 or 6 further arguments.
int runBatch(bool colour, int argc, char **argv, std::ostream &out);

// --curve out.csv file.sg2 [fmin fmax vmin vmax].
ModeForm curveForm();

// --curve with its arguments sorted by parseMode.
int runCurve(const ModeArguments &arguments, std::ostream &out);

// --figure out.png|svg|pdf file.sg2 [fmin fmax vmin vmax] with the figure's
// options and the geometry options. Built into its own library, the only
// one of app/ that needs cairo.
ModeForm figureForm();

// --figure with its arguments sorted by parseMode: the format and every
// option's value are checked before the record is read.
int runFigure(const ModeArguments &arguments, std::ostream &out);

// --line OUTDIR INPUT... [--limits fmin fmax vmin vmax] [geometry options].
ModeForm lineForm();

// --line with its arguments sorted by parseMode: every record of the inputs
// processed on transformThreads() workers; a progress line on standard
// error when it is a terminal, one summary line on out. Returns 0 when
// every record succeeded, 3 when some failed, 2 when none did.
int runLineMode(const ModeArguments &arguments, std::ostream &out, std::ostream &err);

// --combine out.csv INPUT... [--limits ...] [geometry options]
// [--figure out.png|svg|pdf] [--target out.txt].
ModeForm combineForm();

// --combine with its arguments sorted by parseMode: records and curve
// tables in any mix, one composite curve out; status 1 for fewer than two
// inputs.
int runCombine(const ModeArguments &arguments, std::ostream &out, std::ostream &err);

// --report OUTDIR DIR...
ModeForm reportForm();

// --report with its arguments sorted by parseMode: the folders of line runs
// merged into one report; one summary line on out, status 0.
int runReportMode(const ModeArguments &arguments, std::ostream &out, std::ostream &err);

// --figure, --combine, --line and --report, the modes that may draw with cairo:
// argv[0] names the mode. They live in figureModesModule, which exports this
// as sorvaneFigureModes; main reaches it through moduleEntry, so that no
// other mode loads cairo.
int runFigureModes(int argc, char **argv, std::ostream &out, std::ostream &err);
extern "C" int sorvaneFigureModes(int argc, char **argv, std::ostream &out, std::ostream &err);
constexpr const char *figureModesModule = "sorvane_figures.so";
constexpr const char *figureModesEntry = "sorvaneFigureModes";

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
