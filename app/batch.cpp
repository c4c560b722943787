// The batch flows --pgm and --ppm: read, limits, grid, preprocessing,
// transform, image file, one report line.
#include <stdexcept>
#include <string>

#include "analysis/analysis.h"
#include "app/app.h"
#include "render/render.h"
#include "seg2/seg2.h"

namespace {

// std::stod is strtod with its failures raised; both carry the text "stod".
double toLimit(const char *text) {
    try {
        return std::stod(text);
    } catch (const std::logic_error &) {
        throw std::runtime_error("stod");
    }
}

}  // namespace

int runBatch(bool colour, int argc, char **argv, std::ostream &out) {
    const std::string output = argv[1];
    const Seg2Data record = readSeg2(argv[2]);
    AnalysisParams limits = defaultParams(record.sampleInterval);
    if (argc == 7) {
        const double fmin = toLimit(argv[3]);
        const double fmax = toLimit(argv[4]);
        const double vmin = toLimit(argv[5]);
        const double vmax = toLimit(argv[6]);
        limits = AnalysisParams{fmin, fmax, vmin, vmax};
    }
    if (!validParams(limits, record.sampleInterval))
        throw std::runtime_error("Invalid frequency or velocity limits");
    const GridSize grid = gridSizeFor(record.traces.size());
    const PreparedData prepared = prepareData(record, limits.fmax);
    const Dispersion dispersion =
        phaseShift(prepared, limits, grid.frequencyCount, grid.velocityCount);
    if (colour) {
        writePpm(dispersion, output, Turbo, Enhanced);
        out << "Wrote " << output << " using Turbo/Enhanced display, grid " << grid.frequencyCount
            << "x" << grid.velocityCount << ", decimation " << prepared.decimation << "x\n";
    } else {
        writePgm(dispersion, output);
        out << "Wrote " << output << " using grid " << grid.frequencyCount << "x"
            << grid.velocityCount << ", decimation " << prepared.decimation << "x\n";
    }
    return 0;
}
