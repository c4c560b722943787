// Colour and image output: colour maps, contrast curves, the PGM and PPM
// files and the screen palette of X pixel values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/analysis.h"

typedef struct _XDisplay Display;  // as Xlib declares it

enum PaletteType { Turbo = 0, Viridis = 1, Inferno = 2, Greyscale = 3 };
enum ContrastType { Normal = 0, Enhanced = 1, Strong = 2 };

struct RGBAnchor {
    double position;
    int red;
    int green;
    int blue;
};

// --- colour maps and contrast curves

// Display names; out-of-range values show as "Greyscale" and "Strong".
const char *paletteName(int palette);
const char *contrastName(int contrast);

// Clamps to [0, 1] (NaN gives 1) and raises to the curve's exponent.
double applyContrast(double value, ContrastType contrast);

void paletteRgb(PaletteType palette, double value, std::uint8_t &red, std::uint8_t &green,
                std::uint8_t &blue);

void interpolateAnchors(const RGBAnchor *table, int count, double value, std::uint8_t &red,
                        std::uint8_t &green, std::uint8_t &blue);

// --- image files

// Whole files in memory: "P5"/"P6" header and raster, highest velocity first.
std::string encodePgm(const Dispersion &dispersion);
std::string encodePpm(const Dispersion &dispersion, PaletteType palette, ContrastType contrast);

// Writes a whole encoded image; throws "Cannot create <path>" when the file
// cannot be opened and "Cannot write <path>" when writing or closing fails,
// removing the incomplete file when it is a regular one.
void writeImageFile(const std::string &bytes, const std::string &path);

void writePgm(const Dispersion &dispersion, const std::string &path);
void writePpm(const Dispersion &dispersion, const std::string &path, PaletteType palette,
              ContrastType contrast);

// --- screen palette

// The bits of one 8-bit channel value inside a visual's channel mask.
unsigned long componentToMask(unsigned value, unsigned long mask);

// levels X pixel values of the map, entry i for the value i / (levels - 1).
std::vector<unsigned long> makePalette(Display *display, int screen, PaletteType palette, int levels);
