// Colour maps and contrast curves: a displayed value in [0, 1] is bent by a
// power curve and mapped to 8-bit RGB by linear interpolation between anchors.
#include <cmath>

#include "render/render.h"

namespace sorvane {

namespace {

const RGBAnchor turboTable[] = {
    {0.0, 48, 18, 59},   {0.1, 65, 70, 172},  {0.2, 71, 119, 239}, {0.3, 62, 155, 254},
    {0.4, 28, 207, 212}, {0.5, 36, 236, 166}, {0.6, 97, 252, 108}, {0.7, 164, 252, 59},
    {0.8, 217, 233, 28}, {0.9, 249, 186, 56}, {1.0, 198, 37, 3},
};

const RGBAnchor viridisTable[] = {
    {0.0, 68, 1, 84},    {0.2, 65, 68, 135},  {0.4, 42, 120, 142},
    {0.6, 34, 168, 132}, {0.8, 122, 209, 81}, {1.0, 253, 231, 37},
};

const RGBAnchor infernoTable[] = {
    {0.0, 0, 0, 4},       {0.17, 50, 10, 94},   {0.34, 120, 28, 109}, {0.51, 187, 55, 84},
    {0.68, 237, 105, 37}, {0.84, 251, 182, 26}, {1.0, 252, 255, 164},
};

// A value of 1 or more, or NaN, gives 1; below 0 gives 0.
double clampUnit(double value) {
    return value < 1.0 ? (value > 0.0 ? value : 0.0) : 1.0;
}

std::uint8_t channel(int lower, int upper, double t) {
    const double c = lower + static_cast<double>(upper - lower) * t;
    if (c >= 255.0) return 255;
    if (c > 0.0) return static_cast<std::uint8_t>(c);
    return 0;
}

}  // namespace

const char *paletteName(PaletteType palette) {
    switch (palette) {
    case PaletteType::Turbo: return "Turbo";
    case PaletteType::Viridis: return "Viridis";
    case PaletteType::Inferno: return "Inferno";
    default: return "Greyscale";
    }
}

const char *contrastName(ContrastType contrast) {
    switch (contrast) {
    case ContrastType::Normal: return "Normal";
    case ContrastType::Enhanced: return "Enhanced";
    default: return "Strong";
    }
}

ContrastType nextContrast(ContrastType contrast) {
    return static_cast<ContrastType>((static_cast<int>(contrast) + 1) % 3);
}

double applyContrast(double value, ContrastType contrast) {
    const double exponent = contrast == ContrastType::Enhanced ? 0.65
                            : contrast == ContrastType::Strong ? 0.45
                                                               : 1.0;
    return std::pow(clampUnit(value), exponent);
}

void interpolateAnchors(const RGBAnchor *table, int count, double value, std::uint8_t &red,
                        std::uint8_t &green, std::uint8_t &blue) {
    const double x = clampUnit(value);
    int upper = count - 1;
    for (int i = 1; i < count; ++i)
        if (!(table[i].position < x)) {
            upper = i;
            break;
        }
    const int lower = upper > 0 ? upper - 1 : 0;
    const double span = table[upper].position - table[lower].position;
    const double t = span > 0.0 ? (x - table[lower].position) / span : 0.0;
    red = channel(table[lower].red, table[upper].red, t);
    green = channel(table[lower].green, table[upper].green, t);
    blue = channel(table[lower].blue, table[upper].blue, t);
}

void paletteRgb(PaletteType palette, double value, std::uint8_t &red, std::uint8_t &green,
                std::uint8_t &blue) {
    if (palette == PaletteType::Greyscale) {
        std::uint8_t grey;
        if (!(value < 1.0)) {
            grey = 0;
        } else if (value <= 0.0) {
            grey = 255;
        } else {
            double g = std::trunc(255.0 * (1.0 - value) + 0.5);
            grey = static_cast<std::uint8_t>(g < 0.0 ? 0.0 : (g > 255.0 ? 255.0 : g));
        }
        red = green = blue = grey;
        return;
    }
    const double x = clampUnit(value);
    if (palette == PaletteType::Viridis) {
        interpolateAnchors(viridisTable, 6, x, red, green, blue);
    } else if (palette == PaletteType::Inferno) {
        interpolateAnchors(infernoTable, 7, x, red, green, blue);
    } else {
        interpolateAnchors(turboTable, 11, x, red, green, blue);
    }
}

}  // namespace sorvane
