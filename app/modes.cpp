// The table of modes and options: the one place their names, synopses and
// one-line descriptions are written. The usage errors, --help and the manual
// are made from it (the manual at build time, by sorvane_manpage).
#include <stdexcept>

#include "app/app.h"

namespace sorvane {

namespace {

constexpr unsigned geometryBits = optionBit(OptionId::Spread) | optionBit(OptionId::Positions) |
                                  optionBit(OptionId::Source);
constexpr unsigned figureBits = optionBit(OptionId::Map) | optionBit(OptionId::Contrast) |
                                optionBit(OptionId::Size) | optionBit(OptionId::Traces);

constexpr ModeHome program = ModeHome::Program;

}  // namespace

std::vector<ModeInfo> modeTable() {
    return {
        {Mode::Chooser, ModeHome::InteractiveModule, "", "", "", "open the graphical file chooser", 0, 0,
         false, 0},
        {Mode::Open, ModeHome::InteractiveModule, "", "", "file.sg2",
         "open a record, then ask the analysis limits", 0, 0, false, 0},
        {Mode::Help, program, "--help", "-h", "--help | -h", "print this help", 0, 0, false, 0},
        {Mode::Version, program, "--version", "", "--version", "print the version", 0, 0, false, 0},
        {Mode::Info, program, "--info", "", "--info file.sg2", "print the interpreted SEG-2 header", 0,
         0, false, 0},
        {Mode::Pgm, program, "--pgm", "", "--pgm out.pgm file.sg2 [fmin fmax vmin vmax]",
         "write the dispersion image as greyscale PGM", 0, 0, false, 0},
        {Mode::Ppm, program, "--ppm", "", "--ppm out.ppm file.sg2 [fmin fmax vmin vmax]",
         "write it as colour PPM (Turbo, Enhanced)", 0, 0, false, 0},
        {Mode::Curve, program, "--curve", "",
         "--curve out.csv file.sg2 [fmin fmax vmin vmax] [geometry options]",
         "write the fundamental-mode dispersion curve as CSV", 2, 4, false, geometryBits},
        {Mode::Figure, ModeHome::FigureModule, "--figure", "",
         "--figure out.png|svg|pdf file.sg2 [fmin fmax vmin vmax] [options]",
         "draw the image, the picked curve and the array's limits as a figure (PNG, SVG or PDF)", 2, 4,
         false, geometryBits | figureBits},
        {Mode::Combine, ModeHome::FigureModule, "--combine", "",
         "--combine out.csv INPUT INPUT... [--limits fmin fmax vmin vmax] [geometry options] "
         "[--figure FILE] [--target FILE]",
         "one composite curve with its standard deviation from several shots of a site (records or "
         "--curve tables)",
         3, 0, true,
         geometryBits | optionBit(OptionId::Limits) | optionBit(OptionId::FigureFile) |
             optionBit(OptionId::Target)},
        {Mode::Line, ModeHome::FigureModule, "--line", "",
         "--line OUTDIR INPUT... [--limits fmin fmax vmin vmax] [geometry options]",
         "quality control of a whole line: each record's figure, curve and image, a summary and a "
         "report",
         2, 0, true, geometryBits | optionBit(OptionId::Limits) | optionBit(OptionId::Invert)},
        {Mode::Report, ModeHome::FigureModule, "--report", "", "--report OUTDIR DIR...",
         "one report from the folders of several --line runs", 2, 0, true, 0},
        {Mode::Dispersion, program, "--dispersion", "",
         "--dispersion out.csv model.csv [--modes N] [--fmin F] [--fmax F] [--df F] "
         "[--frequencies FILE]",
         "the Rayleigh-wave modes of a layered model as CSV", 2, 0, false,
         optionBit(OptionId::Modes) | optionBit(OptionId::Fmin) | optionBit(OptionId::Fmax) |
             optionBit(OptionId::Df) | optionBit(OptionId::Frequencies)},
        {Mode::Invert, ModeHome::FigureModule, "--invert", "",
         "--invert OUTDIR INPUT [--figure png|svg|pdf] [--use-flagged] [--reversals] "
         "[--water-table M] [--threads N] [--seed N]",
         "layered Vs models that fit a curve, composite or record: Vs profile, Vs30 and site class", 2,
         0, false,
         optionBit(OptionId::FigureType) | optionBit(OptionId::UseFlagged) |
             optionBit(OptionId::Reversals) | optionBit(OptionId::WaterTable) |
             optionBit(OptionId::Threads) | optionBit(OptionId::Seed)},
    };
}

std::vector<OptionInfo> optionTable() {
    return {
        {OptionId::Map, "--map", "NAME", "colour map: turbo (default), viridis, inferno or grey"},
        {OptionId::Contrast, "--contrast", "NAME",
         "contrast curve: normal, enhanced (default) or strong"},
        {OptionId::Size, "--size", "WxH",
         "PNG size in pixels, each side 320 to 8000 (default 1600x1000); SVG and PDF pages show the "
         "same layout at 200 pixels per inch (576x360 points by default)"},
        {OptionId::Traces, "--traces", "", "draw the traces beside the image"},
        {OptionId::Spread, "--spread", "X1 DX",
         "receiver i (1, 2, ... in file order) at offset X1 + (i-1) DX from the shot, on a line "
         "through it; DX < 0 for a reverse shot (receiver 1 farthest), X1 <= 0 for a split spread or "
         "a receiver at the shot"},
        {OptionId::Positions, "--positions", "FILE",
         "CSV of receiver_x[,receiver_y[,receiver_z]] in metres, one row per trace in file order (an "
         "optional first line starting receiver_x, \"#\" lines and blank lines are skipped)"},
        {OptionId::Source, "--source", "X[,Y[,Z]]",
         "the shot position (with --positions or the header receivers)"},
        {OptionId::Limits, "--limits", "fmin fmax vmin vmax",
         "the analysis limits of every record, all four"},
        {OptionId::FigureFile, "--figure", "FILE",
         "also draw the composite with each shot's curve, PNG, SVG or PDF by the extension"},
        {OptionId::Target, "--target", "FILE",
         "also write the composite as a text target for an inversion: frequency, slowness "
         "and slowness standard deviation"},
        {OptionId::Modes, "--modes", "N", "the number of modes, 1 to 100 (default 1, the fundamental)"},
        {OptionId::Fmin, "--fmin", "F", "the first frequency, Hz (default 1)"},
        {OptionId::Fmax, "--fmax", "F", "the last frequency, Hz (default 100)"},
        {OptionId::Df, "--df", "F", "the frequency step, Hz (default 0.5)"},
        {OptionId::Frequencies, "--frequencies", "FILE",
         "the frequencies instead, one in Hz a line, increasing (\"#\" lines and blank lines are "
         "skipped)"},
        {OptionId::FigureType, "--figure", "png|svg|pdf",
         "the format of the figure inversion.png, .svg or .pdf (default png)"},
        {OptionId::UseFlagged, "--use-flagged", "",
         "fit the flagged points of the curve too (default: only the unflagged ones)"},
        {OptionId::Reversals, "--reversals", "", "allow Vs to decrease with depth"},
        {OptionId::WaterTable, "--water-table", "M",
         "depth of the water table in metres: Vp of at least 1500 m/s below it"},
        {OptionId::Threads, "--threads", "N",
         "threads of the search, 1 to 1024 (default: every core); the result is the same for any "
         "count"},
        {OptionId::Seed, "--seed", "N", "seed of the search, 0 to 4294967295 (default 1)"},
        {OptionId::Invert, "--invert", "",
         "also invert each spread's composite (or a spread's one good record): Vs30 in "
         "summary.csv, a Vs section in the report"},
    };
}

ModeInfo modeInfo(Mode mode) {
    for (const ModeInfo &m : modeTable())
        if (m.mode == mode) return m;
    throw std::logic_error("mode missing from the table");
}

std::optional<ModeInfo> modeNamed(const std::string &argument) {
    for (const ModeInfo &m : modeTable())
        if (!argument.empty() && (argument == m.name || argument == m.alias)) return m;
    return std::nullopt;
}

std::size_t optionValues(const OptionInfo &option) {
    std::size_t words = 0;
    bool inWord = false;
    for (const char *c = option.valueNames; *c; ++c) {
        if (*c != ' ' && !inWord) ++words;
        inWord = *c != ' ';
    }
    return words;
}

std::string synopsisLine(const ModeInfo &mode) {
    return *mode.synopsis ? std::string("sorvane ") + mode.synopsis : "sorvane";
}

namespace {

// A synopsis in roff: option names bold, placeholders italic, brackets,
// bars and ellipses roman.
std::string roffSynopsis(const std::string &synopsis) {
    std::string roff;
    char font = 'R';
    auto setFont = [&](char wanted) {
        if (wanted != font) roff += std::string("\\f") + wanted;
        font = wanted;
    };
    for (std::size_t i = 0; i < synopsis.size();) {
        const char c = synopsis[i];
        if (c != ' ' && (i == 0 || synopsis[i - 1] == ' ')) roff += "\\%";  // never hyphenated
        if (c == ' ') {
            roff += ' ';
            ++i;
        } else if (c == '[' || c == ']' || c == '|' || synopsis.compare(i, 3, "...") == 0) {
            setFont('R');
            const std::size_t length = c == '.' ? 3 : 1;
            roff += synopsis.substr(i, length);
            i += length;
        } else {
            setFont(c == '-' ? 'B' : 'I');
            for (; i < synopsis.size() && std::string(" []|").find(synopsis[i]) == std::string::npos &&
                   synopsis.compare(i, 3, "...") != 0;
                 ++i)
                roff += synopsis[i] == '-' ? std::string("\\-") : std::string(1, synopsis[i]);
        }
    }
    setFont('R');
    return roff;
}

}  // namespace

std::string manSynopsis() {
    std::string roff;
    for (const ModeInfo &mode : modeTable()) {
        roff += "\\fBsorvane\\fR";
        if (*mode.synopsis) roff += " " + roffSynopsis(mode.synopsis);
        roff += "\n.br\n";
    }
    return roff;
}

std::string manTag(const ModeInfo &mode) {
    return *mode.synopsis ? roffSynopsis(mode.synopsis) : "\\fB(no arguments)\\fR";
}

}  // namespace sorvane
