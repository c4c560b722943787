// The --figure flow: the figure's options checked before the record is read,
// then read, limits, geometry, the image and the picked curve, one figure
// file, one report line. The file is written only once it is whole in
// memory, so a failure leaves no file behind.
#include <cctype>
#include <exception>
#include <stdexcept>

#include "app/app.h"
#include "base/base.h"
#include "analysis/analysis.h"
#include "figure/figure.h"

namespace sorvane {

namespace {

struct NamedPalette {
    const char *name;
    PaletteType palette;
};
constexpr NamedPalette paletteNames[] = {{"turbo", PaletteType::Turbo},
                                         {"viridis", PaletteType::Viridis},
                                         {"inferno", PaletteType::Inferno},
                                         {"grey", PaletteType::Greyscale}};

struct NamedContrast {
    const char *name;
    ContrastType contrast;
};
constexpr NamedContrast contrastNames[] = {{"normal", ContrastType::Normal},
                                           {"enhanced", ContrastType::Enhanced},
                                           {"strong", ContrastType::Strong}};

PaletteType paletteOption(const std::string &text) {
    for (const NamedPalette &p : paletteNames)
        if (text == p.name) return p.palette;
    throw std::runtime_error("Unknown colour map \"" + text + "\": use turbo, viridis, inferno or grey");
}

ContrastType contrastOption(const std::string &text) {
    for (const NamedContrast &c : contrastNames)
        if (text == c.name) return c.contrast;
    throw std::runtime_error("Unknown contrast \"" + text + "\": use normal, enhanced or strong");
}

// One side of --size: decimal digits only, so that "1e3", "+800" and
// " 800" are refused rather than read as something the user did not mean.
bool sideInRange(const std::string &text, int &side) {
    if (text.empty() || text.size() > 5) return false;
    side = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        side = side * 10 + (c - '0');
    }
    return side >= minFigureSide && side <= maxFigureSide;
}

void sizeOption(const std::string &text, FigureOptions &options) {
    const std::size_t x = text.find('x');
    if (x == std::string::npos || !sideInRange(text.substr(0, x), options.width) ||
        !sideInRange(text.substr(x + 1), options.height))
        throw std::runtime_error("--size needs WxH in pixels, each side " +
                                 std::to_string(minFigureSide) + " to " + std::to_string(maxFigureSide) +
                                 ": " + text);
}

}  // namespace

// The output's format first of all, then every option's value, before
// anything is read.
FigureArguments figureArguments(const ModeArguments &arguments) {
    const std::vector<std::string> &positional = arguments.positional;
    FigureArguments figure;
    figure.output = positional[0];
    figure.input = positional[1];
    FigureOptions &options = figure.figure;
    options.format = figureFormat(figure.output);
    if (const std::vector<std::string> *map = givenOption(arguments, OptionId::Map))
        options.palette = paletteOption(map->front());
    if (const std::vector<std::string> *contrast = givenOption(arguments, OptionId::Contrast))
        options.contrast = contrastOption(contrast->front());
    if (const std::vector<std::string> *size = givenOption(arguments, OptionId::Size))
        sizeOption(size->front(), options);
    options.traces = givenOption(arguments, OptionId::Traces) != nullptr;
    figure.geometry = geometryOptions(arguments);
    figure.limits = limitOptions({positional.begin() + 2, positional.end()});
    refuseRecordOutput(figure.output, figure.input);
    return figure;
}

int runFigure(const FigureArguments &arguments, std::ostream &out) {
    const std::string &output = arguments.output;
    const std::string &input = arguments.input;
    const FigureOptions &options = arguments.figure;

    Seg2Data record = readSeg2(input, ShortTrace::OwnMessage);
    const AnalysisParams limits = recordLimits(record, arguments.limits);
    requireTwoTraces(record);
    const std::string origin = useGeometry(record, arguments.geometry);

    // The image and the pick each prepare their own spectra and share
    // nothing but the record, so the pick runs beside the transform (in
    // turn on one thread).
    DispersionCurve curve;
    Analysis analysis;
    std::exception_ptr failures[2];
    forEachIndex(2, transformThreads(), [&](std::size_t i) {
        try {
            if (i == 0)
                analysis = analyse(record, limits);
            else
                curve = pickCurve(record, limits);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    });
    for (const std::exception_ptr &failure : failures)
        if (failure) std::rethrow_exception(failure);

    writeOutputFile(
        renderFigure(FigureInput{baseName(input), origin, record, analysis, &curve}, options), output);
    out << "Wrote " << terminalSafe(output) << " (" << figureSizeText(options) << ")\n";
    return 0;
}

}  // namespace sorvane
