// The screen palette: channel-mask arithmetic without a display, and
// makePalette on a true-colour and on an 8-bit colormapped X screen. The
// colormapped cases run in a second ctest entry on an 8-bit Xvfb screen and
// skip elsewhere.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "render/render.h"
#include "viewer/viewer.h"
#include "xsupport.h"

using namespace sorvane;

namespace {

const PaletteType kPalettes[] = {PaletteType::Turbo, PaletteType::Viridis, PaletteType::Inferno,
                                 PaletteType::Greyscale};

TEST(ComponentToMask, ScalesTheByteToTheFieldAndShiftsItIntoPlace) {
    struct Case {
        unsigned value;
        unsigned long mask;
        unsigned long expected;
    };
    const Case cases[] = {
        // 8-bit fields pass bytes unchanged.
        {0x12, 0xff0000, 0x120000},
        {0xab, 0x00ff00, 0x00ab00},
        {0xff, 0x0000ff, 0x0000ff},
        {0, 0xff0000, 0},
        // 5/6/5: 128 is 16 of 31 and 32 of 63; 255 fills the field.
        {128, 0xf800, 16UL << 11},
        {128, 0x07e0, 32UL << 5},
        {128, 0x001f, 16},
        {255, 0xf800, 0xf800},
        {255, 0x07e0, 0x07e0},
        {255, 0x001f, 0x001f},
        {1, 0xf800, 0},
        {4, 0x001f, 0},
        {5, 0x001f, 1},
        {37, 0x001f, 4},
        {37, 0xf800, 4UL << 11},  // 4.996 rounds down
        // 10-bit fields.
        {1, 0x3ff00000, 4UL << 20},
        {128, 0x3ff00000, 514UL << 20},
        {255, 0x3ff00000, 0x3ff00000},
        {255, 0x3ff, 0x3ff},
        // no field at all
        {255, 0, 0},
        {0, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(componentToMask(c.value, c.mask), c.expected)
            << c.value << " in mask 0x" << std::hex << c.mask;
}

// One entry of a 64-level palette beside the colour it stands for.
struct Level {
    unsigned long pixel;
    unsigned r, g, b;
};

std::vector<Level> paletteLevels(Display *display, PaletteType palette) {
    std::vector<unsigned long> pixels = makePalette(display, DefaultScreen(display), palette, 64);
    EXPECT_EQ(pixels.size(), 64u);
    std::vector<Level> levels;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        std::uint8_t r, g, b;
        paletteRgb(palette, double(i) / 63.0, r, g, b);
        levels.push_back({pixels[i], r, g, b});
    }
    return levels;
}

int visualClass(Display *display) {
    return DefaultVisual(display, DefaultScreen(display))->c_class;
}

TEST(MakePalette, TrueColourEntriesComeFromTheMasks) {
    TestDisplay display;
    if (visualClass(display) != TrueColor) GTEST_SKIP() << "needs a TrueColor default visual";
    int screen = DefaultScreen(display.display);
    Visual *visual = DefaultVisual(display.display, screen);
    ASSERT_EQ(visual->red_mask, 0xff0000UL);
    ASSERT_EQ(visual->green_mask, 0x00ff00UL);
    ASSERT_EQ(visual->blue_mask, 0x0000ffUL);
    for (PaletteType palette : kPalettes) {
        SCOPED_TRACE(paletteName(palette));
        std::vector<Level> levels = paletteLevels(display, palette);
        for (std::size_t i = 0; i < levels.size(); ++i) {
            const Level &l = levels[i];
            EXPECT_EQ(l.pixel, (unsigned long)l.r << 16 | (unsigned long)l.g << 8 | l.b) << i;
        }
    }
    std::vector<unsigned long> grey = makePalette(display, screen, PaletteType::Greyscale, 64);
    EXPECT_EQ(grey.front(), WhitePixel(display.display, screen));
    EXPECT_EQ(grey.back(), BlackPixel(display.display, screen));
}

// Runs only on an 8-bit PseudoColor screen (the palette_pseudocolor_test entry).
class ColormappedScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        if (visualClass(display) != PseudoColor) GTEST_SKIP() << "needs an 8-bit PseudoColor screen";
    }
    TestDisplay display;
    int screen = DefaultScreen(display.display);
    Colormap colormap = DefaultColormap(display.display, screen);
};

TEST_F(ColormappedScreen, AllocatedCellsHoldTheLevelColours) {
    for (PaletteType palette : {PaletteType::Turbo, PaletteType::Greyscale}) {
        SCOPED_TRACE(paletteName(palette));
        std::vector<Level> levels = paletteLevels(display, palette);
        for (std::size_t i = 0; i < levels.size(); ++i) {
            XColor colour = {};
            colour.pixel = levels[i].pixel;
            XQueryColor(display, colormap, &colour);
            EXPECT_EQ(colour.red >> 8, levels[i].r) << i;
            EXPECT_EQ(colour.green >> 8, levels[i].g) << i;
            EXPECT_EQ(colour.blue >> 8, levels[i].b) << i;
        }
    }
}

TEST_F(ColormappedScreen, FullColormapFallsBackToWhiteOrBlack) {
    // Take every free cell as private read-write: nothing new can be shared.
    unsigned long cell = 0;
    int taken = 0;
    while (taken < 1 << 16 && XAllocColorCells(display, colormap, False, nullptr, 0, &cell, 1)) ++taken;
    ASSERT_GT(taken, 0);
    unsigned long white = WhitePixel(display.display, screen);
    unsigned long black = BlackPixel(display.display, screen);

    // Viridis level 46, (91, 194, 98), sums to 383: the last sum that gives black.
    for (PaletteType palette : {PaletteType::Turbo, PaletteType::Viridis, PaletteType::Inferno}) {
        SCOPED_TRACE(paletteName(palette));
        std::vector<Level> levels = paletteLevels(display, palette);
        for (std::size_t i = 0; i < levels.size(); ++i) {
            unsigned sum = levels[i].r + levels[i].g + levels[i].b;
            EXPECT_EQ(levels[i].pixel, sum > 383 ? white : black) << i << ": sum " << sum;
        }
    }
    std::vector<unsigned long> turbo = makePalette(display, screen, PaletteType::Turbo, 64);
    EXPECT_EQ(turbo[0], black) << "(48, 18, 59)";
    EXPECT_EQ(turbo[31], white) << "(35, 233, 169), next to 0.5";
    std::vector<unsigned long> viridis = makePalette(display, screen, PaletteType::Viridis, 64);
    EXPECT_EQ(viridis[46], black);

    // Greyscale 255 and 0 still find the server's own white and black cells;
    // the levels between fall back by their sum: 130 x 3 to white, 125 x 3 to black.
    std::vector<Level> grey = paletteLevels(display, PaletteType::Greyscale);
    EXPECT_EQ(grey[0].pixel, white);
    EXPECT_EQ(grey[63].pixel, black);
    EXPECT_EQ(grey[31].r, 130u);
    EXPECT_EQ(grey[31].pixel, white);
    EXPECT_EQ(grey[32].r, 125u);
    EXPECT_EQ(grey[32].pixel, black);
}

}  // namespace
