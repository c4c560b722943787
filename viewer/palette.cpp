// The screen palette: sampled colour-map levels turned into X pixel values of
// the default visual, by mask arithmetic on true-colour visuals or by
// allocating colour cells on colormapped ones.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>

#include "render/render.h"
#include "viewer/viewer.h"

namespace sorvane {

unsigned long componentToMask(unsigned value, unsigned long mask) {
    if (mask == 0) return 0;
    unsigned shift = 0;
    while (((mask >> shift) & 1UL) == 0) ++shift;
    unsigned width = 0;
    while (shift + width < 64 && ((mask >> (shift + width)) & 1UL) != 0) ++width;
    std::uint64_t top = width >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << width) - 1;
    std::uint64_t scaled = (std::uint64_t(value) * top + 127) / 255;
    return (static_cast<unsigned long>(scaled) << shift) & mask;
}

std::vector<unsigned long> makePalette(Display *display, int screen, PaletteType palette, int levels) {
    Visual *visual = DefaultVisual(display, screen);
    bool trueColour = visual->c_class == TrueColor || visual->c_class == DirectColor;
    Colormap colormap = DefaultColormap(display, screen);
    std::vector<unsigned long> pixels;
    pixels.reserve(levels > 0 ? std::size_t(levels) : 0);
    for (int i = 0; i < levels; ++i) {
        double x = double(i) / double(levels - 1);
        std::uint8_t r = 0, g = 0, b = 0;
        paletteRgb(palette, x, r, g, b);
        if (trueColour) {
            pixels.push_back(componentToMask(r, visual->red_mask) |
                             componentToMask(g, visual->green_mask) |
                             componentToMask(b, visual->blue_mask));
            continue;
        }
        XColor colour = {};
        colour.red = static_cast<unsigned short>(r * 257);
        colour.green = static_cast<unsigned short>(g * 257);
        colour.blue = static_cast<unsigned short>(b * 257);
        colour.flags = DoRed | DoGreen | DoBlue;
        if (XAllocColor(display, colormap, &colour))
            pixels.push_back(colour.pixel);
        else if (r + g + b > 383)
            pixels.push_back(WhitePixel(display, screen));
        else
            pixels.push_back(BlackPixel(display, screen));
    }
    return pixels;
}

}  // namespace sorvane
