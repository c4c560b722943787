// The --dispersion flow: a layered model in, its Rayleigh modes out as one
// CSV file, for checking an inversion's models or planning a survey. The
// table is written only once it is whole in memory.
#include <cmath>
#include <limits>
#include <stdexcept>

#include "app/app.h"
#include "base/base.h"

namespace sorvane {

namespace {

constexpr double defaultFmin = 1.0;  // Hz
constexpr double defaultFmax = 100.0;
constexpr double defaultDf = 0.5;
constexpr int maxModes = 100;
// More frequencies than anyone plots; it bounds the work a typo can ask for.
constexpr std::size_t maxFrequencies = 100000;
constexpr std::uint64_t maxFrequencyFileBytes = std::uint64_t{16} << 20;

std::vector<double> frequencyGrid(double fmin, double fmax, double df) {
    if (!(fmin > 0.0)) throw std::runtime_error("--fmin must be above 0 Hz");
    if (!(fmax >= fmin)) throw std::runtime_error("--fmax must not be below --fmin");
    if (!(df > 0.0)) throw std::runtime_error("--df must be above 0 Hz");
    // A tolerance of a millionth of a step keeps fmax when rounding misses it.
    const double steps = std::floor((fmax - fmin) / df + 1e-6);
    if (steps + 1.0 > static_cast<double>(maxFrequencies))
        throw std::runtime_error("--fmin, --fmax and --df give more than " +
                                 std::to_string(maxFrequencies) + " frequencies");
    std::vector<double> grid;
    for (long k = 0; k <= static_cast<long>(steps); ++k)
        grid.push_back(fmin + static_cast<double>(k) * df);
    return grid;
}

std::vector<double> frequencyFile(const std::string &path) {
    std::string text;
    switch (readRegularFile(path, maxFrequencyFileBytes, text)) {
    case ReadFault::NoFault: break;
    case ReadFault::TooLarge:
        throw std::runtime_error("Frequency file too large (over 16 MiB): " + path);
    case ReadFault::NotRegular:
        throw std::runtime_error("Frequency file is not a regular file: " + path);
    default: throw std::runtime_error("Cannot open frequency file: " + path);
    }
    std::vector<double> frequencies;
    std::size_t lineNumber = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        const std::size_t last = line.find_last_not_of(" \t");
        const std::string value = line.substr(first, last + 1 - first);
        const std::string where = path + " line " + std::to_string(lineNumber) + ": ";
        double f = 0.0;
        try {
            f = numberOption(value, "a frequency");
        } catch (const std::runtime_error &) {
            throw std::runtime_error(where + "not a frequency in Hz: \"" + oneLine(value) + "\"");
        }
        if (!(f > 0.0)) throw std::runtime_error(where + "a frequency must be above 0 Hz");
        if (!frequencies.empty() && !(f > frequencies.back()))
            throw std::runtime_error(where + "frequencies must increase");
        if (frequencies.size() == maxFrequencies)
            throw std::runtime_error(path + " holds more than " + std::to_string(maxFrequencies) +
                                     " frequencies");
        frequencies.push_back(f);
    }
    if (frequencies.empty()) throw std::runtime_error("No frequency in " + path);
    return frequencies;
}

}  // namespace

DispersionArguments dispersionArguments(const ModeArguments &arguments) {
    DispersionArguments dispersion;
    dispersion.output = arguments.positional[0];
    dispersion.model = arguments.positional[1];
    if (const std::vector<std::string> *modes = givenOption(arguments, OptionId::Modes))
        dispersion.modes = static_cast<int>(wholeOption(modes->front(), "--modes", 1, maxModes));
    const std::vector<std::string> *fmin = givenOption(arguments, OptionId::Fmin);
    const std::vector<std::string> *fmax = givenOption(arguments, OptionId::Fmax);
    const std::vector<std::string> *df = givenOption(arguments, OptionId::Df);
    if (const std::vector<std::string> *file = givenOption(arguments, OptionId::Frequencies)) {
        if (fmin || fmax || df)
            throw std::runtime_error(
                "--frequencies replaces --fmin, --fmax and --df: give one or the other");
        refuseRecordOutput(dispersion.output, dispersion.model);
        refuseRecordOutput(dispersion.output, file->front());
        dispersion.frequencies_hz = frequencyFile(file->front());
        return dispersion;
    }
    dispersion.frequencies_hz = frequencyGrid(fmin ? numberOption(fmin->front(), "--fmin") : defaultFmin,
                                              fmax ? numberOption(fmax->front(), "--fmax") : defaultFmax,
                                              df ? numberOption(df->front(), "--df") : defaultDf);
    refuseRecordOutput(dispersion.output, dispersion.model);
    return dispersion;
}

int runDispersion(const DispersionArguments &arguments, std::ostream &out) {
    const LayeredModel model = readModelCsv(arguments.model);
    const ModalCurves curves = rayleighDispersion(model, arguments.frequencies_hz, arguments.modes,
                                                  transformThreads());
    std::string table = "mode,frequency_hz,velocity_mps\n";
    std::size_t rows = 0;
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (std::size_t k = 0; k < curves.velocity_mps.size(); ++k)
        for (std::size_t j = 0; j < curves.frequencies_hz.size(); ++j) {
            const double v = curves.velocity_mps[k][j];
            if (!std::isfinite(v)) continue;  // below the mode's cut-off
            table += std::to_string(k) + "," + formatShortest(curves.frequencies_hz[j]) + "," +
                     formatShortest(v) + "\n";
            ++rows;
            low = std::min(low, curves.frequencies_hz[j]);
            high = std::max(high, curves.frequencies_hz[j]);
        }
    writeOutputFile(table, arguments.output);
    std::string line = "Wrote " + arguments.output + ": " + std::to_string(rows) + " points of " +
                       std::to_string(arguments.modes) + (arguments.modes == 1 ? " mode" : " modes");
    if (rows > 0) line += ", " + formatGeneral(low) + "-" + formatGeneral(high) + " Hz";
    out << line << "\n";
    return 0;
}

}  // namespace sorvane
