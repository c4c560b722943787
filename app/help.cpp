// The complete help of --help and -h, on standard output. The short usage
// text of a usage error stays as it is; this is where every mode, option,
// key and status is listed. The lists of modes and options come from their
// tables; the prose around them is written here.
#include "app/app.h"
#include "version.h"

namespace sorvane {

namespace {

constexpr std::size_t helpWidth = 78;

// lead, then text from column indent, its words wrapped at helpWidth; the
// text starts on the next line when lead leaves less than two spaces.
void entry(std::ostream &out, std::string lead, std::size_t indent, const std::string &text) {
    // A lead too long for the line is broken outside its brackets.
    while (lead.size() > helpWidth) {
        std::size_t cut = 0;
        int depth = 0;
        for (std::size_t i = 0; i < helpWidth; ++i) {
            depth += lead[i] == '[' ? 1 : lead[i] == ']' ? -1 : 0;
            if (lead[i] == ' ' && depth == 0 && i > 0 && lead[i - 1] != ' ') cut = i;
        }
        if (cut == 0) break;
        out << lead.substr(0, cut) << "\n";
        lead = "      " + lead.substr(cut + 1);
    }
    std::string line = lead;
    if (!lead.empty() &&
        (lead.size() + 2 > indent || lead[0] != ' ' || lead.compare(0, 3, "   ") == 0)) {
        out << line << "\n";
        line.clear();
    }
    line.resize(indent, ' ');
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        if (line.size() > indent && line.size() + 1 + word.size() > helpWidth) {
            out << line << "\n";
            line.assign(indent, ' ');
        }
        if (line.size() > indent) line += ' ';
        line += word;
    }
    out << line << "\n";
}

// "--curve, --figure, --line": the modes that take option.
std::string modesTaking(OptionId option) {
    std::string names;
    for (const ModeInfo &mode : modeTable())
        if (mode.options & optionBit(option))
            names += (names.empty() ? "" : ", ") + std::string(mode.name);
    return names;
}

// A group of options under a heading that names the modes taking them.
void optionGroup(std::ostream &out, const std::string &title, const std::vector<OptionId> &group,
                 const std::string &after) {
    entry(out, "", 0,
          title + " (" + modesTaking(group.front()) +
              "; anywhere after the mode's name, up to a -- that ends them). " + after);
    for (OptionId id : group)
        for (const OptionInfo &option : optionTable())
            if (option.id == id)
                entry(out,
                      std::string("  ") + option.name + (*option.valueNames ? " " : "") +
                          option.valueNames,
                      22, option.description);
}

// "--curve, --figure, --line": the modes whose limits must be numbers in full.
std::string strictLimitModes() {
    std::string names;
    for (const ModeInfo &mode : modeTable())
        if (mode.limits > 0 || (mode.options & optionBit(OptionId::Limits)))
            names += (names.empty() ? "" : ", ") + std::string(mode.name) +
                     (mode.limits > 0 ? "" : " (--limits)");
    return names;
}

}  // namespace

void help(std::ostream &out) {
    out << programVersion << ": phase-shift dispersion images and curves of SEG-2 shot records\n"
        << "\n"
        << "Usage:\n";
    for (const ModeInfo &mode : modeTable()) entry(out, "  " + synopsisLine(mode), 30, mode.description);
    out << "\n"
           "The program is also installed as sorvane_lubuntu16. The output path is\n"
           "used as given; one that names the input record or another SEG-2 record\n"
           "is refused, and any other existing file is replaced.\n"
           "\n"
           "Limits (all four or none):\n"
           "  fmin fmax   analysis band, Hz; default 5 to min(100, 0.45 / sample interval)\n"
           "  vmin vmax   phase velocity range, m/s; default 50 to 1500\n"
           "  They must satisfy 0 < fmin < fmax < Nyquist and 0 < vmin < vmax.\n";
    entry(out, "", 2,
          "For " + strictLimitModes() +
              " each is a decimal number, optionally followed by its unit in any letter case (\"10Hz\", "
              "\"10hz\", \"100m/s\"); anything else is an error. For --pgm and --ppm a number may be "
              "followed by any text (\"10Hz\" reads as 10).");
    out << "\n";
    optionGroup(out, "Figure options",
                {OptionId::Map, OptionId::Contrast, OptionId::Size, OptionId::Traces},
                "The format follows the output's extension, .png, .svg or .pdf in any letter case:");
    out << "  The title names the record, its traces, sample interval, offsets and\n"
           "  where the geometry came from. Flagged curve points are hollow; the\n"
           "  dashed lines are the wavelengths 2 x smallest spacing (aliasing), mean\n"
           "  offset (near field) and array length.\n"
           "\n";
    optionGroup(out, "Composite options", {OptionId::FigureFile, OptionId::Target},
                "The composite's own table is out.csv:");
    out << "  frequency_hz,velocity_mps,velocity_std_mps,wavelength_m,curves,flags, one\n"
           "  line per point of the grid f = 10^(k/50) Hz where a shot has an unflagged\n"
           "  point; flags: aliased, near_field, long_wavelength (of most shots there),\n"
           "  scatter (the shots' half-power bounds share no velocity), off_branch (a\n"
           "  shot on another branch was left out there).\n"
           "\n";
    optionGroup(out, "Dispersion options",
                {OptionId::Modes, OptionId::Fmin, OptionId::Fmax, OptionId::Df, OptionId::Frequencies},
                "The model is a CSV of thickness_m,vp_mps,vs_mps,density_kgm3, one layer a row, the "
                "half-space last with thickness 0:");
    out << "  out.csv is mode,frequency_hz,velocity_mps, mode 0 the fundamental; a\n"
           "  frequency below a mode's cut-off has no row.\n"
           "\n";
    optionGroup(out, "Inversion options",
                {OptionId::FigureType, OptionId::UseFlagged, OptionId::Reversals, OptionId::WaterTable,
                 OptionId::Threads, OptionId::Seed},
                "INPUT is a --curve table, a --combine table or a record (picked with its defaults):");
    out << "  OUTDIR receives profile.csv, models.csv, fit.csv, summary.txt and the\n"
           "  figure inversion.png; standard output the Vs30 line. A point's error is\n"
           "  the composite's standard deviation or half the half-power interval, at\n"
           "  least 1 % of its velocity.\n"
           "\n";
    optionGroup(out, "Line inversion", {OptionId::Invert}, "");
    out << "\n";
    optionGroup(out, "Geometry options", {OptionId::Spread, OptionId::Positions, OptionId::Source},
                "They replace the header positions for this run; the file is not changed:");
    out << "  A record whose receivers all stand at one place, or whose offsets are all\n"
           "  equal, is refused: give the geometry with one of these options.\n"
           "\n"
           "Curve file (--curve):\n"
           "  a \"#\" comment line (record, limits, geometry source, version), the header\n"
           "  frequency_hz,velocity_mps,velocity_low_mps,velocity_high_mps,wavelength_m,"
           "coherence,flags\n"
           "  and one line per spectrum bin (at most 0.5 Hz apart) with a credible peak,\n"
           "  in increasing frequency. The velocity is the peak of the phase-shift stack\n"
           "  on the strongest continuous ridge; velocity_low and velocity_high are its\n"
           "  half-power bounds, wavelength is velocity / frequency and coherence the\n"
           "  stack amplitude at the peak (0 to 1). Flags, \";\"-separated, empty when\n"
           "  none applies:\n"
           "    aliased          wavelength below twice the smallest receiver spacing\n"
           "    near_field       wavelength above the mean source-receiver offset\n"
           "    long_wavelength  wavelength above the array length\n"
           "    low_coherence    coherence below 3 x sqrt(pi / (4 N)) for N traces\n"
           "    edge             the peak or a half-power bound at vmin or vmax\n"
           "  The report line gives the number of points and the frequency span of\n"
           "  those not flagged aliased.\n"
           "\n"
           "Line (--line OUTDIR INPUT...):\n"
           "  Each INPUT is a SEG-2 file or a folder (its files ending in .sg2, .seg2 or\n"
           "  .dat in any letter case, not its sub-folders, sorted by name). OUTDIR is\n"
           "  created when missing. For every record, into OUTDIR: <name>.dispersion.png\n"
           "  (the figure with the curve), <name>.curve.csv (as --curve writes it) and\n"
           "  <name>.dispersion.ppm (as --ppm writes it), <name> being the record's file\n"
           "  name; a later record of a name already used gets <name>~2, ~3, ... Then\n"
           "  summary.csv (one row per record: status, message, trace and shot flags,\n"
           "  verdict good/check/bad and its reason), curves.csv (every curve point),\n"
           "  run.csv (program, UTC date, limits, geometry) and report.html.\n"
           "  Every file is replaced whole or not at all. --limits (all four) and the\n"
           "  geometry options hold for every record; a limit invalid for one record's\n"
           "  sampling is that record's error. Records run side by side on\n"
           "  SORVANE_THREADS workers; one that fails is an error row in summary.csv and\n"
           "  the report, and the others go on. On a terminal, standard error shows the\n"
           "  progress and each failure; otherwise the one summary line on standard\n"
           "  output is all:\n"
           "    Line of 24 records: 20 good, 2 check, 1 bad, 1 failed; report OUTDIR/report.html\n"
           "  --report OUTDIR DIR... reads the summary.csv and curves.csv of each DIR,\n"
           "  in that order, and writes OUTDIR's summary.csv, curves.csv and report.html,\n"
           "  whose links lead to the figures in the DIRs by relative paths; DIRs that\n"
           "  differ in limits or geometry, and a record twice, are warned of.\n"
           "\n"
           "Viewer keys:\n"
           "  1 2 3 4     colour map Turbo, Viridis, Inferno, Greyscale\n"
           "  C           next contrast curve (Normal, Enhanced, Strong)\n"
           "  P           new analysis limits, then recompute everything\n"
           "  R           recompute the image from the kept spectra\n"
           "  S           save the shown image as <record>.dispersion.ppm\n"
           "  K           show or hide the picked dispersion curve over the image\n"
           "  E           save the picked curve as <record>.curve.csv\n"
           "  Q, Esc      quit\n"
           "\n"
           "Environment:\n"
           "  SORVANE_THREADS  number of threads of the phase-shift transform, and of\n"
           "                   records processed at once by --line\n"
           "  DISPLAY          the X display of the interactive mode\n"
           "  HOME             folder of the remembered last folder (~/.sorvane_lastdir)\n"
           "\n"
           "Exit status:\n"
           "  0  success, also when the user cancels in the interactive mode\n"
           "  1  usage error (wrong arguments)\n"
           "  2  error, reported as one \"Error: <message>\" line on standard error;\n"
           "     --line: no record could be processed (see summary.csv)\n"
           "  3  --line: some records failed, the others were written (see summary.csv)\n";
}

}  // namespace sorvane
