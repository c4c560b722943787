// The batch flows --pgm and --ppm: read, limits, grid, preprocessing,
// transform, image file, one report line. The output file is opened only
// once the image is computed, so a failure leaves no file behind.
#include <stdexcept>
#include <string>

#include "app/app.h"
#include "render/render.h"

namespace sorvane {

namespace {

// std::stod is strtod with its failures raised; both carry the text "stod".
double toLimit(const std::string &text) {
    try {
        return std::stod(text);
    } catch (const std::logic_error &) {
        throw std::runtime_error("stod");
    }
}

}  // namespace

AnalysisParams batchLimits(const Seg2Data &record, const std::vector<std::string> &limitTexts) {
    AnalysisParams limits = defaultParams(record.sampleInterval);
    if (limitTexts.size() == 4) {
        const double fmin = toLimit(limitTexts[0]);
        const double fmax = toLimit(limitTexts[1]);
        const double vmin = toLimit(limitTexts[2]);
        const double vmax = toLimit(limitTexts[3]);
        limits = AnalysisParams{fmin, fmax, vmin, vmax};
    }
    if (!validParams(limits, record.sampleInterval))
        throw std::runtime_error("Invalid frequency or velocity limits");
    return limits;
}

BatchImage batchImage(const Seg2Data &record, bool colour, const std::vector<std::string> &limitTexts) {
    const Analysis analysis = analyse(record, batchLimits(record, limitTexts));
    BatchImage image;
    image.grid = analysis.grid;
    image.decimation = analysis.prepared.decimation;
    image.bytes = colour ? encodePpm(analysis.dispersion, PaletteType::Turbo, ContrastType::Enhanced)
                         : encodePgm(analysis.dispersion);
    return image;
}

int runBatch(bool colour, int argc, char **argv, std::ostream &out) {
    const std::string output = argv[1];
    const Seg2Data record = readSeg2(argv[2]);
    const BatchImage image = batchImage(record, colour, std::vector<std::string>(argv + 3, argv + argc));
    writeOutputFile(image.bytes, output);
    out << "Wrote " << output << " using " << (colour ? "Turbo/Enhanced display, grid " : "grid ")
        << image.grid.frequencyCount << "x" << image.grid.velocityCount << ", decimation "
        << image.decimation << "x\n";
    return 0;
}

}  // namespace sorvane
