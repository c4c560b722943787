// Program entry and modes. Three binaries share this folder, and each section
// below says which one a declaration belongs to:
//   sorvane                 main, the table of modes, the command line, --help,
//                           --version, --info, --pgm, --ppm and --curve;
//   sorvane_interactive.so  the interactive mode (X11), loaded by main;
//   sorvane_figures.so      --figure, --combine, --line and --report (cairo),
//                           loaded by main.
// The modules are separate so that no mode loads the libraries of another.
// Each mode returns the exit status; failures are thrown as
// std::runtime_error and reach main's handler, from a module through its
// entry point's message buffer.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "figure/figure.h"
#include "inversion/inversion.h"
#include "seg2/seg2.h"

namespace sorvane {

// ======== the table of modes (every binary)

enum class Mode {
    Chooser,
    Open,
    Help,
    Version,
    Info,
    Pgm,
    Ppm,
    Curve,
    Figure,
    Combine,
    Line,
    Report,
    Dispersion,
    Invert
};

// The binary that runs a mode.
enum class ModeHome { Program, InteractiveModule, FigureModule };

enum class OptionId {
    Spread,
    Positions,
    Source,
    Limits,
    Map,
    Contrast,
    Size,
    Traces,
    FigureFile,
    Target,
    Modes,
    Fmin,
    Fmax,
    Df,
    Frequencies,
    FigureType,
    UseFlagged,
    Reversals,
    WaterTable,
    Threads,
    Seed,
    Invert
};

constexpr unsigned optionBit(OptionId id) {
    return 1u << static_cast<unsigned>(id);
}

// One option of the newer modes: its name, then one word per value it takes.
struct OptionInfo {
    OptionId id;
    const char *name;         // "--spread"
    const char *valueNames;   // "X1 DX": the option takes one value per word
    const char *description;  // --help's text, wrapped when printed
};

// One mode. The newer modes (those with options) take positional arguments
// and options in any order after their name; an option is an exact name
// beginning with "--" followed by its fixed number of values, and every other
// argument is positional, "-5" included. After "--" every argument is
// positional.
struct ModeInfo {
    Mode mode;
    ModeHome home;
    const char *name;         // the first argument, "--curve"; "" when none chooses it
    const char *alias;        // another first argument, or ""
    const char *synopsis;     // the words after "sorvane"
    const char *description;  // one line of --help's list of modes
    std::size_t positional;   // arguments required after the name
    std::size_t limits;       // 4 when fmin fmax vmin vmax may follow them, else 0
    bool repeats;             // more arguments of the last kind may follow
    unsigned options;         // optionBit of each option taken
};

// Every mode, in the order --help and the manual list them.
std::vector<ModeInfo> modeTable();

// Every option, in the order --help lists them.
std::vector<OptionInfo> optionTable();

ModeInfo modeInfo(Mode mode);

// The mode whose name or alias is argument exactly, or none.
std::optional<ModeInfo> modeNamed(const std::string &argument);

// The number of values an option takes.
std::size_t optionValues(const OptionInfo &option);

// "sorvane" and the mode's synopsis.
std::string synopsisLine(const ModeInfo &mode);

// The manual's SYNOPSIS lines and the tag of a mode's entry, in roff.
std::string manSynopsis();
std::string manTag(const ModeInfo &mode);

// ======== the command line of the newer modes (every binary)

struct GivenOption {
    OptionId id;
    std::vector<std::string> values;
};

struct ModeArguments {
    std::vector<std::string> positional;
    std::vector<GivenOption> options;  // given options only, in the order given
    std::string problem;               // "" when the arguments fit the mode
};

// Sorts the arguments after a mode's name into positional ones and options.
ModeArguments parseMode(const ModeInfo &mode, int argc, char **argv);

// The values of an option given, or nullptr.
const std::vector<std::string> *givenOption(const ModeArguments &arguments, OptionId id);

// parseMode; when the arguments do not fit, the one-line usage error (the
// problem, the mode's synopsis and a pointer to --help) on err and false.
bool readMode(const ModeInfo &mode, int argc, char **argv, std::ostream &err, ModeArguments &arguments);

// run(), the work of a newer mode; its failure reaches main's handler as
// terminalLine of its message, since the names and file lines a message
// quotes come from the user.
int runOneLine(const std::function<int()> &run);

// The geometry options given; throws a one-line error for values that are
// not finite numbers.
GeometryOptions geometryOptions(const ModeArguments &arguments);

// fmin fmax vmin vmax of the newer modes, or none. Each is a finite decimal
// number, optionally followed by its unit (Hz, m/s) in any letter case;
// anything else throws a one-line error naming the value.
std::optional<AnalysisParams> limitOptions(const std::vector<std::string> &texts);

// The value of an option as a finite decimal number, or as a whole number
// from low to high; anything else throws a one-line error naming the option
// and the value.
double numberOption(const std::string &text, const char *option);
long long wholeOption(const std::string &text, const char *option, long long low, long long high);

// Throws when output names the input itself or an existing SEG-2 record, so
// that a command with its paths swapped replaces no record.
void refuseRecordOutput(const std::string &output, const std::string &input);

// ======== sorvane, the program

// The eight usage lines.
void usage(std::ostream &err);

// The complete help, for --help and -h.
void help(std::ostream &out);

// Dispatches on the arguments (without the program name); returns the status.
// The figure modes write to standard output and error, not to out and err.
int runCommandLine(int argc, char **argv, std::ostream &out, std::ostream &err);

// --info: the nine-line report.
int runInfo(const std::string &path, std::ostream &out);

// --pgm / --ppm with 2 or 6 further arguments.
int runBatch(bool colour, int argc, char **argv, std::ostream &out);

// The batch image of a record, encoded in memory.
struct BatchImage {
    std::string bytes;  // the whole PGM or PPM file
    GridSize grid;
    int decimation = 1;
};

// Defaults or the four limit texts (fmin fmax vmin vmax), validity, grid,
// preprocessing, transform and encoding; no file is touched.
BatchImage batchImage(const Seg2Data &record, bool colour, const std::vector<std::string> &limits);

struct CurveArguments {
    std::string output;
    std::string input;
    std::optional<AnalysisParams> limits;  // none: the record's defaults
    GeometryOptions geometry;
};

// --curve's values checked, before the record is read.
CurveArguments curveArguments(const ModeArguments &arguments);
int runCurve(const CurveArguments &arguments, std::ostream &out);

struct DispersionArguments {
    std::string output;
    std::string model;
    int modes = 1;
    std::vector<double> frequencies_hz;  // increasing
};

// --dispersion's values checked and its frequencies made (or read from
// --frequencies), before the model is read.
DispersionArguments dispersionArguments(const ModeArguments &arguments);

// --dispersion: the model's modes at the frequencies, one CSV file, one
// report line.
int runDispersion(const DispersionArguments &arguments, std::ostream &out);

// The address of entry in one of the program's modules, loading the module
// the first time; throws "Cannot load <module>: <reason>" when the module or
// the entry is missing.
void *moduleEntry(const std::string &module, const std::string &entry);

// ======== the modules' entry points (each module)

// A module's entry point passes only C types: no exception, string or
// stream crosses it, so that a module may carry a C++ runtime of its own
// (a static libstdc++). It returns the mode's exit status; a mode that fails
// with an error leaves the error's one line in the caller's message buffer
// (messageSize bytes, cut short to fit, always terminated), which the caller
// empties beforehand, and main reports it as any other error (status 2).
// This is the entry's side: text into the buffer, and the status 2.
inline int moduleFailure(const char *text, char *message, std::size_t messageSize) {
    if (messageSize > 0) std::snprintf(message, messageSize, "%s", text);
    return 2;
}

// The caller's message buffer, room for any error line a path can make.
constexpr std::size_t moduleMessageSize = 65536;  // bytes

// ======== sorvane_interactive.so

// The interactive mode: without a path (nullptr) the file chooser picks the
// record; an empty path, given or chosen, ends the mode at once with 0. The
// module exports it as sorvaneInteractive (a name dlsym can look up), with
// the path as a C string and its failures as a message (moduleFailure).
int runInteractive(const std::string *path);
extern "C" int sorvaneInteractive(const char *path, char *message, std::size_t messageSize);
constexpr const char *interactiveModule = "sorvane_interactive.so";
constexpr const char *interactiveEntry = "sorvaneInteractive";

// ======== sorvane_figures.so

// --figure, --combine, --line and --report: argv[0] names the mode. The module exports
// this as sorvaneFigureModes, writing to standard output and error itself.
int runFigureModes(int argc, char **argv, std::ostream &out, std::ostream &err);
extern "C" int sorvaneFigureModes(int argc, char **argv, char *message, std::size_t messageSize);
constexpr const char *figureModesModule = "sorvane_figures.so";
constexpr const char *figureModesEntry = "sorvaneFigureModes";

struct FigureArguments {
    std::string output;  // its extension gives the format
    std::string input;
    std::optional<AnalysisParams> limits;  // none: the record's defaults
    GeometryOptions geometry;
    FigureOptions figure;
};

// --figure's format and every option's value checked, before the record is
// read.
FigureArguments figureArguments(const ModeArguments &arguments);
int runFigure(const FigureArguments &arguments, std::ostream &out);

struct CombineArguments {
    std::string output;
    std::vector<std::string> inputs;       // records and --curve tables, at least two
    std::optional<AnalysisParams> limits;  // --limits for the records; none: each record's defaults
    GeometryOptions geometry;              // for the records
    std::string figureOutput;              // --figure; "" when none
    FigureOptions figure;                  // its format from the extension
    std::string targetOutput;              // --target; "" when none
};

// --combine's values checked (the figure's format among them), before any
// input is read.
CombineArguments combineArguments(const ModeArguments &arguments);

// --combine: the records picked side by side on transformThreads() workers,
// the curve tables read, one composite; its table, figure and target are
// written only once all of them are in memory.
int runCombine(const CombineArguments &arguments, std::ostream &out);

struct LineArguments {
    std::string outputDir;
    std::vector<std::string> inputs;       // files and folders, as given
    std::optional<AnalysisParams> limits;  // --limits; none: each record's defaults
    GeometryOptions geometry;
    bool invert = false;  // --invert
};

LineArguments lineArguments(const ModeArguments &arguments);

// --line: every record of the inputs processed on transformThreads()
// workers; a progress line on standard error when it is a terminal, one
// summary line on out. Returns 0 when every record succeeded, 3 when some
// failed, 2 when none did.
int runLineMode(const LineArguments &arguments, std::ostream &out, std::ostream &err);

struct ReportArguments {
    std::string outputDir;
    std::vector<std::string> dirs;  // folders of line runs, in the order given
};

struct InvertArguments {
    std::string outputDir;
    std::string input;  // a --curve table, a --combine table or a SEG-2 record
    FigureFormat figure = FigureFormat::Png;
    bool useFlagged = false;
    InversionOptions options;
};

// --invert's values checked, before the input is read.
InvertArguments invertArguments(const ModeArguments &arguments);

// --invert: the input's curve inverted, the result's files written into
// the output folder, the Vs30 line on out.
int runInvert(const InvertArguments &arguments, std::ostream &out);

// --report: the folders of line runs merged into one report; one summary
// line on out, status 0.
int runReportMode(const ReportArguments &arguments, std::ostream &out, std::ostream &err);

}  // namespace sorvane
