// PGM and PPM files of a dispersion grid: one pixel per cell, the highest
// velocity row first, every column scaled to its own peak. Every byte depends
// on its own cell and column peak alone, so rows may be encoded on any thread.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "render/render.h"

namespace sorvane {

namespace {

std::string header(const char *magic, const Dispersion &dispersion) {
    return std::string(magic) + "\n" + std::to_string(dispersion.frequencyCount) + " " +
           std::to_string(dispersion.velocityCount) + "\n255\n";
}

// The colour work (a power and an interpolation per cell, some 45
// nanoseconds) of this many cells costs about as much as waking, feeding and
// joining one more thread.
constexpr std::size_t cellsPerThread = 1024;

// The whole file: the header, then `width` bytes per cell written by
// pixel(q, bytes) with the cell's column-scaled value q, highest velocity row
// first. Rows are shared among up to `threads` threads, each writing only
// its own bytes.
template <typename Pixel>
std::string encodeImage(const char *magic, const Dispersion &dispersion, std::size_t width, int threads,
                        Pixel pixel) {
    std::string out = header(magic, dispersion);
    const int nf = dispersion.frequencyCount;
    const int nv = dispersion.velocityCount;
    if (nf <= 0 || nv <= 0) return out;
    const std::vector<double> peaks = columnPeaks(dispersion);
    const std::size_t start = out.size();
    const std::size_t rowBytes = static_cast<std::size_t>(nf) * width;
    out.resize(start + static_cast<std::size_t>(nv) * rowBytes);
    char *raster = &out[start];
    const std::size_t cells = static_cast<std::size_t>(nf) * static_cast<std::size_t>(nv);
    const int workers = usefulThreads(cells, cellsPerThread, static_cast<std::size_t>(nv), threads);
    forEachIndex(static_cast<std::size_t>(nv), workers, [&](std::size_t line) {
        const std::size_t r = static_cast<std::size_t>(nv) - 1 - line;
        char *bytes = raster + line * rowBytes;
        for (int c = 0; c < nf; ++c) {
            pixel(dispersion.amplitude[cellIndex(nf, r, c)] / columnScale(peaks[c]),
                  bytes + static_cast<std::size_t>(c) * width);
        }
    });
    return out;
}

}  // namespace

std::string encodePgm(const Dispersion &dispersion, int threads) {
    return encodeImage("P5", dispersion, 1, threads, [](double q, char *bytes) {
        const double p = q < 1.0 ? (q > 0.0 ? q : 0.0) : 1.0;
        const int s = static_cast<int>(255.0 * std::pow(p, 0.72));
        bytes[0] = static_cast<char>(255 - s);
    });
}

std::string encodePpm(const Dispersion &dispersion, PaletteType palette, ContrastType contrast,
                      int threads) {
    return encodeImage("P6", dispersion, 3, threads, [&](double q, char *bytes) {
        std::uint8_t red, green, blue;
        paletteRgb(palette, applyContrast(q, contrast), red, green, blue);
        bytes[0] = static_cast<char>(red);
        bytes[1] = static_cast<char>(green);
        bytes[2] = static_cast<char>(blue);
    });
}

void writePgm(const Dispersion &dispersion, const std::string &path) {
    writeOutputFile(encodePgm(dispersion), path);
}

void writePpm(const Dispersion &dispersion, const std::string &path, PaletteType palette,
              ContrastType contrast) {
    writeOutputFile(encodePpm(dispersion, palette, contrast), path);
}

}  // namespace sorvane
