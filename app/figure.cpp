// The --figure flow: the figure's options checked before the record is read,
// then read, limits, geometry, the image and the picked curve, one figure
// file, one report line. The file is written only once it is whole in
// memory, so a failure leaves no file behind.
//
// This is the one mode that draws with cairo; it lives in its own library so
// that the other modes never need to load cairo.
#include <cctype>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "app/app.h"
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

// The output's format and every option's value, before anything is read.
FigureOptions figureOptions(const ModeArguments &arguments) {
    FigureOptions options;
    options.format = figureFormat(arguments.positional[0]);
    const auto &given = arguments.options;
    if (const auto map = given.find("--map"); map != given.end())
        options.palette = paletteOption(map->second[0]);
    if (const auto contrast = given.find("--contrast"); contrast != given.end())
        options.contrast = contrastOption(contrast->second[0]);
    if (const auto size = given.find("--size"); size != given.end())
        sizeOption(size->second[0], options);
    options.traces = given.count("--traces") > 0;
    return options;
}

}  // namespace

ModeForm figureForm() {
    std::vector<OptionForm> options = geometryOptionForms();
    options.insert(options.end(), {{"--map", 1}, {"--contrast", 1}, {"--size", 1}, {"--traces", 0}});
    return ModeForm{
        "sorvane --figure out.png|svg|pdf file.sg2 [fmin fmax vmin vmax] [options]", {2, 6}, options};
}

int runFigure(const ModeArguments &arguments, std::ostream &out) {
    const std::vector<std::string> &positional = arguments.positional;
    const std::string &output = positional[0];
    const std::string &input = positional[1];
    const FigureOptions options = figureOptions(arguments);
    const GeometryOptions geometry = geometryOptions(arguments);

    Seg2Data record = readSeg2(input);
    const AnalysisParams limits = batchLimits(
        record, std::vector<std::string>(positional.begin() + 2, positional.end()));
    requireTwoTraces(record);
    const std::string origin = useGeometry(record, geometry);

    // The image and the pick each prepare their own spectra and share
    // nothing but the record, so the pick runs beside the transform (in
    // turn when no thread can be started).
    DispersionCurve curve;
    std::exception_ptr pickFailure;
    auto pick = [&] {
        try {
            curve = pickCurve(record, limits);
        } catch (...) {
            pickFailure = std::current_exception();
        }
    };
    std::thread picker;
    try {
        picker = std::thread(pick);
    } catch (const std::system_error &) {
        pick();
    }
    Analysis analysis;
    try {
        analysis = analyse(record, limits);
    } catch (...) {
        if (picker.joinable()) picker.join();
        throw;
    }
    if (picker.joinable()) picker.join();
    if (pickFailure) std::rethrow_exception(pickFailure);

    writeOutputFile(
        renderFigure(FigureInput{baseName(input), origin, record, analysis, &curve}, options), output);
    out << "Wrote " << output << " (" << figureSizeText(options) << ")\n";
    return 0;
}

}  // namespace sorvane
