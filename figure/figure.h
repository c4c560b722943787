// Figures of a dispersion analysis for people: the image on labelled axes
// with a colour bar, the picked curve, the array's wavelength limits, a
// title and optionally the traces, drawn by cairo as PNG, SVG or PDF.
//
// Nothing here needs a display, and no header outside figure/ sees cairo:
// the files are returned whole in memory, for writeOutputFile to write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "composite/composite.h"
#include "inversion/inversion.h"
#include "render/render.h"
#include "seg2/seg2.h"

namespace sorvane {

enum class FigureFormat { Png, Svg, Pdf };

struct FigureOptions {
    FigureFormat format = FigureFormat::Png;
    // The figure in pixels; SVG and PDF pages show the same layout at
    // 200 pixels per inch, so 1600 x 1000 gives 576 x 360 points.
    int width = 1600;
    int height = 1000;
    PaletteType palette = PaletteType::Turbo;
    ContrastType contrast = ContrastType::Enhanced;
    bool traces = false;  // the wiggle traces beside the image
};

struct FigureInput {
    std::string fileName;  // shown in the title, usually the path's last part
    std::string geometry;  // where the offsets came from, e.g. "headers"
    const Seg2Data &record;
    const Analysis &analysis;
    // None: no curve and no legend, and the limit lines come from the
    // analysis's offsets.
    const DispersionCurve *curve = nullptr;
};

// A composite curve with the shots it was made from.
struct CompositeFigureInput {
    const CompositeCurve &composite;
    const std::vector<ShotCurve> &shots;
};

// An inversion's result with the curves of a sample of its accepted models.
struct InversionFigureInput {
    const InversionResult &result;
    std::string name;  // the input, in the title
    std::vector<double> curveFrequencies_hz;
    std::vector<std::vector<double>> sampleCurves_mps;  // one row per model, NaN where none
};

// Figure sizes accepted, in pixels per side.
constexpr int minFigureSide = 320;
constexpr int maxFigureSide = 8000;

// --- figures

// The format named by the file name's extension, in any letter case; throws
// a one-line error naming .png, .svg and .pdf for any other name.
FigureFormat figureFormat(const std::string &path);

// The figure's size as the format measures it: "1600x1000 pixels" for PNG,
// "576x360 points" for SVG and PDF.
std::string figureSizeText(const FigureOptions &options);

// The whole file. Throws for a size outside minFigureSide..maxFigureSide
// and when cairo fails.
std::string renderFigure(const FigureInput &input, const FigureOptions &options);

// The composite figure: each shot's curve in a light colour, the composite
// with its +-1 standard deviation band, the shared limit lines and a legend
// naming the shots. Throws as renderFigure.
std::string renderCompositeFigure(const CompositeFigureInput &input, const FigureOptions &options);

// The inversion figure in three panels: (a) the data with its error bars,
// the sample of accepted models faint and the median model bold; (b) Vs
// against depth, the 5-95 % and 16-84 % bands and the median, shaded below
// the depth of investigation; (c) the histogram of the accepted models'
// Vs30 with the class boundaries of ASCE 7-22 and EC8. Throws as
// renderFigure.
std::string renderInversionFigure(const InversionFigureInput &input, const FigureOptions &options);

// --- PNG files

// An 8-bit RGB PNG file of width x height pixels given as cairo's RGB24
// words (0xRRGGBB, the top byte ignored), row by row, rows rowPixels words
// apart. isa picks the instruction set of the row filter (the same bytes
// with any). Throws for an empty size and when the deflate fails.
std::string encodePng(const std::uint32_t *pixels, int width, int height, std::size_t rowPixels,
                      PhaseIsa isa = phaseIsa());

// --- internals, declared for the tests

// encodePng with the deflate stream's state in the caller's memory, which
// holds pngStreamStateBytes() bytes aligned to 16: the file is the same
// wherever that memory lies.
std::size_t pngStreamStateBytes();
std::string encodePngWithState(void *state, const std::uint32_t *pixels, int width, int height,
                               std::size_t rowPixels, PhaseIsa isa = phaseIsa());

// As cairo.h declares them, so that this header does not need cairo.
typedef struct _cairo cairo_t;
typedef struct _cairo_font_face cairo_font_face_t;

// The files of Debian's fonts-dejavu-core.
constexpr char regularFontFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr char boldFontFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// A white page in units of a reference layout, scale device units each.
// Unhinted metrics: text measures the same turned or not, and the PNG is
// laid out exactly as the SVG and PDF.
void beginPage(cairo_t *cr, double scale);

// DejaVu Sans, bold or not, from the font file at path, read by FreeType;
// when that file cannot be read, the face of that name through fontconfig.
// The caller destroys it; cairo releases the FreeType face with it.
cairo_font_face_t *figureFontFace(const std::string &path, bool bold);

// An RGB24 image surface of width x height pixels, cleared. From 2 MiB up
// its pixels are a mapping of their own, in huge pages where the system
// allows, unmapped when cairo destroys the surface; otherwise (or when
// mapping fails) cairo allocates them.
typedef struct _cairo_surface cairo_surface_t;
cairo_surface_t *imageSurface(int width, int height);

// Text helpers of the figures, in the current font of cr. textWidth is the
// advance of the text; capHeight the height of its digits and capitals.
// drawText anchors the text at (x, y): across, 0 at its start, 0.5 at its
// middle, 1 at its end; down, 0 at the baseline, 0.5 at the middle of the
// capitals, 1 at their top; turned by angle (radians, counter-clockwise on
// the page) about the anchor. The text must be valid UTF-8.
typedef struct _cairo cairo_t;
double textWidth(cairo_t *cr, const std::string &text);
double capHeight(cairo_t *cr);
void drawText(cairo_t *cr, double x, double y, const std::string &text, double across, double down,
              double angle = 0.0);

// The one drawing routine behind every format: the figure on a surface of
// width x height device units (pixels, or points for SVG and PDF).
void drawFigure(cairo_t *cr, const FigureInput &input, const FigureOptions &options, double width,
                double height);

// The drawing of renderCompositeFigure.
void drawCompositeFigure(cairo_t *cr, const CompositeFigureInput &input, const FigureOptions &options,
                         double width, double height);

// The drawing of renderInversionFigure.
void drawInversionFigure(cairo_t *cr, const InversionFigureInput &input, const FigureOptions &options,
                         double width, double height);

// The traces panel's time axis in seconds: from the earliest trace start
// to the latest trace end. Each trace starts at its own DELAY keyword (0
// when absent or unreadable) and ends (NS - 1) sample intervals later.
struct TimeSpan {
    double start, end;
};
TimeSpan traceTimeSpan(const Seg2Data &record);

// Tick values at round numbers (1, 2 or 5 times a power of ten) inside
// [low, high], ascending: the most of them up to maxCount (at least 2);
// step receives their spacing (0 and no ticks for an empty range).
std::vector<double> niceTicks(double low, double high, int maxCount, double &step);

// A tick value written with the decimals its step needs: "20", "0.2", "2.5".
std::string tickLabel(double value, double step);

// The text with every byte that does not start a valid UTF-8 sequence
// replaced by U+FFFD.
std::string validUtf8(const std::string &text);

}  // namespace sorvane
