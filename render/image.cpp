// PGM and PPM files of a dispersion grid: one pixel per cell, the highest
// velocity row first, every column scaled to its own peak.
#include <cmath>
#include <stdexcept>

#include "render/render.h"

namespace sorvane {

namespace {

std::string header(const char *magic, const Dispersion &dispersion) {
    return std::string(magic) + "\n" + std::to_string(dispersion.frequencyCount) + " " +
           std::to_string(dispersion.velocityCount) + "\n255\n";
}

// Calls pixel(q) for every cell in file order with its column-scaled value.
template <typename Pixel>
void forEachCell(const Dispersion &dispersion, Pixel pixel) {
    const std::vector<double> peaks = columnPeaks(dispersion);
    const int nf = dispersion.frequencyCount;
    for (int r = dispersion.velocityCount - 1; r >= 0; --r)
        for (int c = 0; c < nf; ++c) {
            const double norm = peaks[c] > 1e-12 ? peaks[c] : 1.0;
            pixel(dispersion.amplitude[static_cast<std::size_t>(r) * nf + c] / norm);
        }
}

}  // namespace

std::string encodePgm(const Dispersion &dispersion) {
    std::string out = header("P5", dispersion);
    out.reserve(out.size() + dispersion.amplitude.size());
    forEachCell(dispersion, [&out](double q) {
        const double p = q < 1.0 ? (q > 0.0 ? q : 0.0) : 1.0;
        const int s = static_cast<int>(255.0 * std::pow(p, 0.72));
        out.push_back(static_cast<char>(255 - s));
    });
    return out;
}

std::string encodePpm(const Dispersion &dispersion, PaletteType palette, ContrastType contrast) {
    std::string out = header("P6", dispersion);
    out.reserve(out.size() + 3 * dispersion.amplitude.size());
    forEachCell(dispersion, [&](double q) {
        std::uint8_t red, green, blue;
        paletteRgb(palette, applyContrast(q, contrast), red, green, blue);
        out.push_back(static_cast<char>(red));
        out.push_back(static_cast<char>(green));
        out.push_back(static_cast<char>(blue));
    });
    return out;
}

void writePgm(const Dispersion &dispersion, const std::string &path) {
    writeOutputFile(encodePgm(dispersion), path);
}

void writePpm(const Dispersion &dispersion, const std::string &path, PaletteType palette,
              ContrastType contrast) {
    writeOutputFile(encodePpm(dispersion, palette, contrast), path);
}

}  // namespace sorvane
