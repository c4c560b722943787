// The batch flows --pgm and --ppm: read, limits, grid, preprocessing,
// transform, image file, one report line. The output file is opened only
// once the image is computed, so a failure leaves no file behind; an output
// path that names a record is refused before anything is read.
#include <string>

#include "app/app.h"
#include "render/render.h"

namespace sorvane {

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
    refuseRecordOutput(output, argv[2]);
    const Seg2Data record = readSeg2(argv[2]);
    const BatchImage image = batchImage(record, colour, std::vector<std::string>(argv + 3, argv + argc));
    writeOutputFile(image.bytes, output);
    out << "Wrote " << output << " using " << (colour ? "Turbo/Enhanced display, grid " : "grid ")
        << image.grid.frequencyCount << "x" << image.grid.velocityCount << ", decimation "
        << image.decimation << "x\n";
    return 0;
}

}  // namespace sorvane
