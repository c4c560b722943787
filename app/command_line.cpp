// The command line of the newer modes: options may stand anywhere after the
// mode's name, so that a long command can be edited in any order. The values
// shared by several modes (geometry, limits, the output path) are checked
// here, once for all of them.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "app/app.h"
#include "base/base.h"

namespace sorvane {

ModeArguments parseMode(const ModeInfo &mode, int argc, char **argv) {
    ModeArguments arguments;
    const std::vector<OptionInfo> options = optionTable();
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--" && !optionsEnded) {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded || word.compare(0, 2, "--") != 0) {
            arguments.positional.push_back(word);
            continue;
        }
        const auto option = std::find_if(options.begin(), options.end(), [&](const OptionInfo &o) {
            return word == o.name && (mode.options & optionBit(o.id));
        });
        if (option == options.end()) {
            struct stat file;
            arguments.problem = "Unknown option " + word;
            if (stat(word.c_str(), &file) == 0)
                arguments.problem += " (a file of that name goes after --, which ends the options)";
            return arguments;
        }
        if (givenOption(arguments, option->id)) {
            arguments.problem = "Option " + word + " given twice";
            return arguments;
        }
        const std::size_t values = optionValues(*option);
        if (static_cast<std::size_t>(argc - 1 - i) < values) {
            arguments.problem = "Option " + word + " needs " + std::to_string(values) +
                                (values == 1 ? " value" : " values");
            return arguments;
        }
        GivenOption given{option->id, {}};
        for (std::size_t v = 0; v < values; ++v) given.values.push_back(argv[++i]);
        arguments.options.push_back(given);
    }
    const std::size_t count = arguments.positional.size();
    const bool fits = count == mode.positional ||
                      (mode.limits > 0 && count == mode.positional + mode.limits) ||
                      (mode.repeats && count > mode.positional);
    if (!fits) arguments.problem = "Wrong number of arguments";
    return arguments;
}

const std::vector<std::string> *givenOption(const ModeArguments &arguments, OptionId id) {
    for (const GivenOption &option : arguments.options)
        if (option.id == id) return &option.values;
    return nullptr;
}

bool readMode(const ModeInfo &mode, int argc, char **argv, std::ostream &err, ModeArguments &arguments) {
    arguments = parseMode(mode, argc, argv);
    if (arguments.problem.empty()) return true;
    err << terminalLine(arguments.problem) << ". Usage: " << synopsisLine(mode)
        << " (see sorvane --help)\n";
    return false;
}

int runOneLine(const std::function<int()> &run) {
    try {
        return run();
    } catch (const std::exception &e) {
        throw std::runtime_error(terminalLine(e.what()));
    }
}

GeometryOptions geometryOptions(const ModeArguments &arguments) {
    GeometryOptions geometry;
    if (const std::vector<std::string> *values = givenOption(arguments, OptionId::Spread)) {
        Vec3 x1, dx;
        // A point of one coordinate is one finite number.
        const std::vector<std::string> &v = *values;
        if (v[0].find(',') != std::string::npos || v[1].find(',') != std::string::npos ||
            !parsePoint(v[0], x1) || !parsePoint(v[1], dx))
            throw std::runtime_error("--spread needs two finite numbers: X1 DX");
        geometry.spread = true;
        geometry.firstOffset = x1.x;
        geometry.spacing = dx.x;
    }
    if (const std::vector<std::string> *values = givenOption(arguments, OptionId::Positions))
        geometry.positionsFile = values->front();
    if (const std::vector<std::string> *values = givenOption(arguments, OptionId::Source)) {
        if (!parsePoint(values->front(), geometry.sourcePosition))
            throw std::runtime_error("--source needs X[,Y[,Z]] as finite numbers");
        geometry.source = true;
    }
    return geometry;
}

namespace {

// The length of the decimal number that text starts with (sign, digits with
// at most one point, an exponent); 0 when it starts with none.
std::size_t decimalLength(const std::string &text) {
    std::size_t i = text.size() > 0 && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    std::size_t digits = 0;
    auto digit = [&](std::size_t at) {
        return at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]));
    };
    for (; digit(i); ++i) ++digits;
    if (i < text.size() && text[i] == '.')
        for (++i; digit(i); ++i) ++digits;
    if (digits == 0) return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t e = i + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        if (digit(e)) {
            for (i = e; digit(i); ++i) {
            }
        }
    }
    return i;
}

bool sameLetters(const std::string &a, const std::string &b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

double limitValue(const std::string &text, const char *name, const char *unit) {
    const std::size_t length = decimalLength(text);
    const std::string rest = text.substr(length);
    double value = 0.0;
    if (length > 0 && (rest.empty() || sameLetters(rest, unit))) {
        errno = 0;
        value = std::strtod(text.substr(0, length).c_str(), nullptr);
        if (errno == 0 && std::isfinite(value)) return value;
    }
    throw std::runtime_error(std::string(name) + " must be a finite number, optionally followed by " +
                             unit + ": \"" + text + "\"");
}

}  // namespace

std::optional<AnalysisParams> limitOptions(const std::vector<std::string> &texts) {
    if (texts.empty()) return std::nullopt;
    AnalysisParams limits;
    limits.fmin = limitValue(texts[0], "fmin", "Hz");
    limits.fmax = limitValue(texts[1], "fmax", "Hz");
    limits.vmin = limitValue(texts[2], "vmin", "m/s");
    limits.vmax = limitValue(texts[3], "vmax", "m/s");
    return limits;
}

double numberOption(const std::string &text, const char *option) {
    const std::size_t length = decimalLength(text);
    if (length > 0 && length == text.size()) {
        errno = 0;
        const double value = std::strtod(text.c_str(), nullptr);
        if (errno == 0 && std::isfinite(value)) return value;
    }
    throw std::runtime_error(std::string(option) + " must be a finite number: \"" + text + "\"");
}

long long wholeOption(const std::string &text, const char *option, long long low, long long high) {
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
    if (digits && text.size() <= 18) {
        const long long value = std::stoll(text);
        if (value >= low && value <= high) return value;
    }
    throw std::runtime_error(std::string(option) + " must be a whole number from " +
                             std::to_string(low) + " to " + std::to_string(high) + ": \"" + text + "\"");
}

void refuseRecordOutput(const std::string &output, const std::string &input) {
    struct stat out, in;
    if (stat(output.c_str(), &out) != 0) return;
    if (stat(input.c_str(), &in) == 0 && out.st_dev == in.st_dev && out.st_ino == in.st_ino)
        throw std::runtime_error(output + " is the input record: name another output file");
    if (isSeg2File(output))
        throw std::runtime_error(output + " is a SEG-2 record: give the output file first");
}

}  // namespace sorvane
