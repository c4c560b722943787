// Colour maps, contrast curves and the PGM/PPM files, without a display.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "render/render.h"
#include "support.h"

using namespace sorvane;

using testing::ThrowsMessage;

namespace {

const double notNumber = std::numeric_limits<double>::quiet_NaN();

struct Rgb {
    int red, green, blue;
    bool operator==(const Rgb &o) const { return red == o.red && green == o.green && blue == o.blue; }
};

std::ostream &operator<<(std::ostream &out, const Rgb &c) {
    return out << "(" << c.red << ", " << c.green << ", " << c.blue << ")";
}

Rgb rgbOf(PaletteType palette, double value) {
    std::uint8_t r = 1, g = 1, b = 1;
    paletteRgb(palette, value, r, g, b);
    return Rgb{r, g, b};
}

Dispersion gridOf(int nf, int nv, const std::vector<double> &amplitude) {
    Dispersion d;
    d.frequencyCount = nf;
    d.velocityCount = nv;
    d.fmin = 5;
    d.fmax = 100;
    d.vmin = 50;
    d.vmax = 1500;
    d.amplitude = amplitude;
    return d;
}

std::string raster(const std::string &file, const std::string &header) {
    EXPECT_EQ(file.substr(0, header.size()), header);
    return file.substr(header.size());
}

}  // namespace

// --- colour maps and contrast curves

TEST(Colour, PaletteValues) {
    struct Case {
        PaletteType palette;
        double value;
        Rgb rgb;
    };
    const Case cases[] = {
        {PaletteType::Turbo, 0.0, {48, 18, 59}},
        {PaletteType::Turbo, 0.05, {56, 44, 115}},  // 56.5 and 115.5 are truncated
        {PaletteType::Turbo, 0.1, {65, 70, 172}},
        {PaletteType::Turbo, 0.2, {71, 119, 239}},
        {PaletteType::Turbo, 1.0, {198, 37, 3}},
        {PaletteType::Turbo, 1.5, {198, 37, 3}},
        {PaletteType::Turbo, notNumber, {198, 37, 3}},
        {PaletteType::Turbo, -1.0, {48, 18, 59}},
        {PaletteType::Viridis, 0.5, {38, 144, 137}},
        {PaletteType::Viridis, 0.2, {65, 68, 135}},
        {PaletteType::Inferno, 0.5, {183, 53, 85}},
        {PaletteType::Inferno, 0.84, {251, 182, 26}},
        {PaletteType::Inferno, 0.95, {251, 232, 120}},
        {PaletteType::Greyscale, 0.0, {255, 255, 255}},
        {PaletteType::Greyscale, 0.05, {242, 242, 242}},
        {PaletteType::Greyscale, 0.25, {191, 191, 191}},
        {PaletteType::Greyscale, 0.5, {128, 128, 128}},
        {PaletteType::Greyscale, 0.75, {64, 64, 64}},
        {PaletteType::Greyscale, 1.0, {0, 0, 0}},
        {PaletteType::Greyscale, notNumber, {0, 0, 0}},
        {PaletteType::Greyscale, -1.0, {255, 255, 255}},
        {PaletteType(7), 0.05, {56, 44, 115}},  // outside the enumeration: Turbo
        {PaletteType(-1), 1.0, {198, 37, 3}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rgbOf(c.palette, c.value), c.rgb) << paletteName(c.palette) << " " << c.value;
}

TEST(Colour, SingleAnchorTableGivesItsColour) {
    const RGBAnchor one[] = {{0.5, 10, 20, 30}};
    for (double value : {0.0, 0.5, 1.0}) {
        std::uint8_t r, g, b;
        interpolateAnchors(one, 1, value, r, g, b);
        EXPECT_EQ((Rgb{r, g, b}), (Rgb{10, 20, 30}));
    }
}

TEST(Colour, ContrastCurves) {
    struct Case {
        ContrastType contrast;
        double value, expected;
    };
    const Case cases[] = {
        {ContrastType::Normal, 0.5, 0.5},
        {ContrastType::Enhanced, 0.5, std::pow(0.5, 0.65)},
        {ContrastType::Strong, 0.5, std::pow(0.5, 0.45)},
        {ContrastType(9), 0.5, 0.5},
        {ContrastType::Normal, 1.7, 1.0},
        {ContrastType::Enhanced, 1.7, 1.0},
        {ContrastType::Strong, -0.3, 0.0},
        {ContrastType::Enhanced, notNumber, 1.0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(applyContrast(c.value, c.contrast), c.expected)
            << static_cast<int>(c.contrast) << " " << c.value;
    EXPECT_NEAR(applyContrast(0.5, ContrastType::Enhanced), 0.637, 5e-4);
    EXPECT_NEAR(applyContrast(0.5, ContrastType::Strong), 0.732, 5e-4);
}

TEST(Colour, Names) {
    EXPECT_STREQ(paletteName(PaletteType::Turbo), "Turbo");
    EXPECT_STREQ(paletteName(PaletteType::Viridis), "Viridis");
    EXPECT_STREQ(paletteName(PaletteType::Inferno), "Inferno");
    EXPECT_STREQ(paletteName(PaletteType::Greyscale), "Greyscale");
    EXPECT_STREQ(paletteName(PaletteType(7)), "Greyscale");
    EXPECT_STREQ(contrastName(ContrastType::Normal), "Normal");
    EXPECT_STREQ(contrastName(ContrastType::Enhanced), "Enhanced");
    EXPECT_STREQ(contrastName(ContrastType::Strong), "Strong");
    EXPECT_STREQ(contrastName(ContrastType(-1)), "Strong");
}

// --- image files

TEST(Image, HeaderAndSizes) {
    const Dispersion d = gridOf(110, 130, std::vector<double>(110 * 130, 0.25));
    const std::string pgm = encodePgm(d), ppm = encodePpm(d, PaletteType::Turbo, ContrastType::Enhanced);
    EXPECT_EQ(pgm.substr(0, 15), "P5\n110 130\n255\n");
    EXPECT_EQ(pgm.size(), 15u + 110 * 130);
    EXPECT_EQ(ppm.substr(0, 15), "P6\n110 130\n255\n");
    EXPECT_EQ(ppm.size(), 15u + 3 * 110 * 130);
    EXPECT_EQ(encodePgm(gridOf(1, 1, {0.0})), std::string("P5\n1 1\n255\n\xff", 12));
}

// Row 1 is the higher velocity and comes first; column 1 peaks at 0.5.
TEST(Image, RasterOrderAndColumnScaling) {
    const Dispersion d = gridOf(3, 2,
                                {0.0, 0.0, 1.0,  //
                                 1.0, 0.5, 0.0});
    EXPECT_EQ(raster(encodePgm(d), "P5\n3 2\n255\n"), std::string("\x00\x00\xff\xff\xff\x00", 6));
    EXPECT_EQ(raster(encodePpm(d, PaletteType::Greyscale, ContrastType::Normal), "P6\n3 2\n255\n"),
              std::string("\x00\x00\x00\x00\x00\x00\xff\xff\xff"
                          "\xff\xff\xff\xff\xff\xff\x00\x00\x00",
                          18));
}

TEST(Image, GreyscaleCurve) {
    struct Case {
        double q;
        unsigned char byte;
    };
    const Case cases[] = {{1.0, 0}, {0.5, 101}, {0.1, 207}, {0.0, 255}, {-0.5, 255}, {notNumber, 0}};
    for (const Case &c : cases) {
        // One column whose peak is 1, with the tested cell on top.
        const Dispersion d = gridOf(1, 2, {1.0, c.q});
        EXPECT_EQ(static_cast<unsigned char>(encodePgm(d)[11]), c.byte) << c.q;
    }
}

// Rows are encoded on several threads for a large grid; the bytes, row order
// included, are those of one thread.
TEST(Image, SameBytesOnAnyNumberOfThreads) {
    std::vector<double> amplitude(110 * 130);
    for (std::size_t i = 0; i < amplitude.size(); ++i)
        amplitude[i] = i % 97 == 0 ? notNumber : std::fabs(std::sin(0.37 * double(i)));
    const Dispersion d = gridOf(110, 130, amplitude);
    for (int threads : {2, 3, 16}) {
        EXPECT_EQ(encodePgm(d, threads), encodePgm(d, 1)) << threads;
        EXPECT_EQ(encodePpm(d, PaletteType::Inferno, ContrastType::Strong, threads),
                  encodePpm(d, PaletteType::Inferno, ContrastType::Strong, 1))
            << threads;
    }
}

// A peak not above 1e-12 divides by 1, so a faint column stays white.
TEST(Image, FaintColumnsAreNotStretched) {
    const Dispersion d = gridOf(3, 2,
                                {0.0, 0.0, 0.0,  //
                                 1e-13, 1e-12, 2e-12});
    EXPECT_EQ(raster(encodePgm(d), "P5\n3 2\n255\n"), std::string("\xff\xff\x00\xff\xff\xff", 6));
}

TEST(Image, AllZeroGrid) {
    const Dispersion d = gridOf(4, 3, std::vector<double>(12, 0.0));
    EXPECT_EQ(raster(encodePgm(d), "P5\n4 3\n255\n"), std::string(12, '\xff'));
    std::string turbo;
    for (int i = 0; i < 12; ++i) turbo += "\x30\x12\x3b";  // 48, 18, 59
    EXPECT_EQ(raster(encodePpm(d, PaletteType::Turbo, ContrastType::Enhanced), "P6\n4 3\n255\n"), turbo);
    EXPECT_EQ(raster(encodePpm(d, PaletteType::Greyscale, ContrastType::Strong), "P6\n4 3\n255\n"),
              std::string(36, '\xff'));
}

TEST(Image, FilesHoldTheEncodedBytes) {
    TempDir dir;
    const Dispersion d = gridOf(3, 2, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6});
    const std::string pgm = dir.file("out.pgm"), ppm = dir.file("out");
    writePgm(gridOf(20, 20, std::vector<double>(400, 0.5)), pgm);  // replaced below
    writePgm(d, pgm);
    writePpm(d, ppm, PaletteType::Viridis, ContrastType::Strong);
    EXPECT_EQ(readFile(pgm), encodePgm(d));
    EXPECT_EQ(readFile(ppm), encodePpm(d, PaletteType::Viridis, ContrastType::Strong));
}

TEST(Image, WriteFailures) {
    TempDir dir;
    const Dispersion d = gridOf(2, 2, {0.1, 0.2, 0.3, 0.4});
    const std::string missing = dir.file("no such folder/out.pgm");
    EXPECT_THAT([&] { writePgm(d, missing); },
                ThrowsMessage<std::runtime_error>("Cannot create " + missing));
    EXPECT_THAT([&] { writePpm(d, missing, PaletteType::Turbo, ContrastType::Enhanced); },
                ThrowsMessage<std::runtime_error>("Cannot create " + missing));
    EXPECT_FALSE(fileExists(missing));

    struct stat info;
    if (stat("/dev/full", &info) != 0 || !S_ISCHR(info.st_mode)) GTEST_SKIP() << "no /dev/full";
    EXPECT_THAT([&] { writePgm(d, "/dev/full"); },
                ThrowsMessage<std::runtime_error>("Cannot write /dev/full"));
    EXPECT_THAT([&] { writePpm(d, "/dev/full", PaletteType::Turbo, ContrastType::Enhanced); },
                ThrowsMessage<std::runtime_error>("Cannot write /dev/full"));
    ASSERT_EQ(stat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}
