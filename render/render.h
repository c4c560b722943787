// Output files: colour maps, contrast curves, the PGM and PPM images and the
// dispersion curve table. Nothing here needs a display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/analysis.h"

namespace sorvane {

enum class PaletteType { Turbo = 0, Viridis = 1, Inferno = 2, Greyscale = 3 };
enum class ContrastType { Normal = 0, Enhanced = 1, Strong = 2 };

// What a curve table names in its comment line.
struct CurveSource {
    std::string record;                // the input path as given
    AnalysisParams limits;             // the limits the curve was picked with
    std::string geometry = "headers";  // where the offsets came from
};

constexpr char curveCsvHeader[] =
    "frequency_hz,velocity_mps,velocity_low_mps,velocity_high_mps,wavelength_m,coherence,flags";

struct RGBAnchor {
    double position;
    int red;
    int green;
    int blue;
};

// --- colour maps and contrast curves

// Display names; out-of-range values show as "Greyscale" and "Strong".
const char *paletteName(PaletteType palette);
const char *contrastName(ContrastType contrast);

// The next curve in the cycle Normal, Enhanced, Strong, Normal.
ContrastType nextContrast(ContrastType contrast);

// Clamps to [0, 1] (NaN gives 1) and raises to the curve's exponent.
double applyContrast(double value, ContrastType contrast);

void paletteRgb(PaletteType palette, double value, std::uint8_t &red, std::uint8_t &green,
                std::uint8_t &blue);

// --- image files

// Whole files in memory: "P5"/"P6" header and raster, highest velocity first.
// The rows are shared among up to `threads` threads (1: all on the caller's;
// the bytes are the same for any count), none started for a small image.
std::string encodePgm(const Dispersion &dispersion, int threads = transformThreads());
std::string encodePpm(const Dispersion &dispersion, PaletteType palette, ContrastType contrast,
                      int threads = transformThreads());

void writePgm(const Dispersion &dispersion, const std::string &path);
void writePpm(const Dispersion &dispersion, const std::string &path, PaletteType palette,
              ContrastType contrast);

// --- dispersion curve table

// The whole CSV file: one "# " comment line naming the record, the limits,
// the geometry source and the program version, the header line curveCsvHeader,
// then one line per point. Numbers are the shortest text that reads back as
// the same double. Blocks of rows are formatted on up to `threads` threads
// (the bytes are the same for any count).
std::string encodeCurveCsv(const DispersionCurve &curve, const CurveSource &source,
                           int threads = transformThreads());

// --- internals, declared for the tests

// Linear interpolation between the anchors of a colour map (paletteRgb's).
void interpolateAnchors(const RGBAnchor *table, int count, double value, std::uint8_t &red,
                        std::uint8_t &green, std::uint8_t &blue);

}  // namespace sorvane
