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

// Applies the geometry options to the record and refuses a geometry in which
// every offset coincides; returns where the geometry came from.
std::string useGeometry(Seg2Data &record, const GeometryOptions &geometry);

// The one-line usage error of a mode: the problem, its form and a pointer
// to --help.
void modeUsage(const ModeForm &form, const std::string &problem, std::ostream &err);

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

// Defaults or the four limit texts (fmin fmax vmin vmax), validity, grid,
// preprocessing, transform and encoding; no file is touched.
BatchImage batchImage(const Seg2Data &record, bool colour, const std::vector<std::string> &limits);

// The interactive mode: without a path (nullptr) the file chooser picks the
// record; an empty path, given or chosen, ends the mode at once with 0.
int runInteractive(const std::string *path);

}  // namespace sorvane
